/*
 * Compares the program's own minisign check with the minisign tool on the same packages and
 * signature files. Real keys sign one generated package in both signature forms; the tests then
 * alter the package or the signature text and ask both for a verdict. Harmless variants must pass
 * in both, and tampered ones must fail in both, with our error text matching the kind of change.
 */
#include "update/minisign_verify.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "home/temp_home.hpp"
#include "net/update_host.hpp"
#include "update/strict_base64.hpp"

namespace tovane::update {
namespace {

namespace fs = std::filesystem;

// These texts are compared exactly, so they must stay equal to the ones the verifier returns.
const std::string verification_failed = "The signature verification failed";
const std::string other_key = "The signature was created with a different key than the one provided";
const std::string bad_encoding = "Invalid encoding in minisign data";

// A signature file taken apart into its four lines.
struct signature_lines {
  std::vector<std::string> lines;

  // Splits at line feeds only, so a carriage return would stay in its line. A last line without a
  // line feed is kept as well.
  explicit signature_lines(const std::string& text) {
    std::string rest = text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      lines.push_back(rest.substr(0, end));
      rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
  }
  // Ends every line with a line feed, even if the text that was read lacked the final one.
  std::string text() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  // Flips one bit of a byte in [from, to) of a Base64 line's decoded bytes.
  void flip_bit(std::size_t line, std::size_t from, std::size_t to, std::mt19937_64& random) {
    // The line must hold valid Base64 and `to` must be greater than `from`, since neither is
    // checked here.
    std::string bytes = *decode_base64_strict(lines[line]);
    const auto at = from + random() % (to - from);
    // Flipping a single bit always changes the byte. The result is encoded again, so the line
    // stays well formed and the refusal has to come from a later check than the decoding.
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
    lines[line] = kit::base64(bytes);
  }
};

// The keys and the package shared by the tests. `home` is declared first because the members after
// it build their paths from it.
struct signing {
  kit::temp_home home;
  kit::minisign_key key{home.path("key")};
  kit::minisign_key stranger{home.path("stranger")};
  fs::path package_file = home.path("package.bin");
  std::string package;

  signing() {
    // A fixed seed gives the same 4096 bytes in every run. They are kept both in memory, for our
    // verifier, and on disk, for the tool.
    std::mt19937_64 random(7);
    for (int i = 0; i < 4096; ++i) package.push_back(static_cast<char>(random() & 0xFF));
    kit::write_text(package_file, package);
  }
  std::string sign(bool legacy, const kit::minisign_key& by) const { return by.sign_file(package_file, legacy); }

  // Our verdict and minisign's on the same package and signature file texts.
  std::pair<tovane::result<void>, bool> verdicts(const std::string& data, const std::string& signature_file,
                                                 const std::string& name) const {
    const fs::path data_file = home.path("cases/" + name + ".bin");
    const fs::path sig_file = home.path("cases/" + name + ".minisig");
    kit::write_text(data_file, data);
    kit::write_text(sig_file, signature_file);
    // Our verifier takes the whole signature file wrapped in Base64 once more, while the tool
    // reads the plain file.
    auto ours = verify_minisign(data, kit::base64(signature_file), key.public_base64());
    const bool theirs = kit::minisign_verifies(data_file, sig_file, key.public_file());
    // Both files are removed so that a later call can use the same name without meeting old
    // content.
    fs::remove(data_file);
    fs::remove(sig_file);
    return {std::move(ours), theirs};
  }
};

TEST(MinisignVerify, SignaturesMadeByMinisignVerifyInBothFormsAndAcceptedVariantsToo) {
  signing s;
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string signature = s.sign(legacy, s.key);
    // The first two decoded bytes name the form: "Ed" signs the file itself, "ED" signs its hash.
    EXPECT_EQ(decode_base64_strict(signature_lines(signature).lines[1])->substr(0, 2), legacy ? "Ed" : "ED");
    struct variant {
      std::string name;
      std::string text;
    };
    // The first line is covered by neither signature, so changing it must not matter.
    signature_lines other_comment(signature);
    other_comment.lines[0] = "untrusted comment: anything at all";
    std::string crlf;
    for (const auto& l : signature_lines(signature).lines) crlf += l + "\r\n";
    std::string no_final_newline = signature;
    no_final_newline.pop_back();
    for (const auto& v : std::vector<variant>{{"as signed", signature},
                                              {"changed untrusted comment", other_comment.text()},
                                              {"CR LF line ends", crlf},
                                              {"no final line end", no_final_newline}}) {
      SCOPED_TRACE(v.name);
      const auto [ours, theirs] = s.verdicts(s.package, v.text, "control");
      EXPECT_TRUE(ours) << ours.error();
      EXPECT_TRUE(theirs);
    }
    signature_lines no_prefix(signature);
    // Cuts the 17 characters of "trusted comment: " and puts a shorter prefix in their place. The
    // line's form is then wrong, which must be reported as an encoding error before any signature
    // is judged.
    no_prefix.lines[2] = "trusted: " + no_prefix.lines[2].substr(17);
    const auto [ours, theirs] = s.verdicts(s.package, no_prefix.text(), "no-prefix");
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error(), bad_encoding);
    EXPECT_FALSE(theirs);
  }
  EXPECT_EQ(verify_minisign(s.package, "not base64", s.key.public_base64()).error(), bad_encoding);
  // Four Base64 characters hold at most three bytes, too few for a public key, so a malformed key
  // gives the same error as a malformed signature.
  EXPECT_EQ(verify_minisign(s.package, kit::base64(s.sign(false, s.key)), "a2V5").error(), bad_encoding);
}

// Tampered packages and signatures, from a seed printed for reruns: ours and minisign -V refuse
// every one, ours with the text that matches the change.
TEST(MinisignVerify, AThousandTamperedPackagesAreRefusedByUsAndByMinisign) {
  signing s;
  // Index 0 is the prehashed form and index 1 the legacy form, matching `form` below; with i % 2
  // each form gets 500 cases.
  const std::string signatures[2] = {s.sign(false, s.key), s.sign(true, s.key)};
  const std::string strangers[2] = {s.sign(false, s.stranger), s.sign(true, s.stranger)};
  const std::uint64_t seed = std::random_device{}();
  std::cout << "tamper seed: " << seed << "\n";
  std::mt19937_64 random(seed);
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    const int form = i % 2;
    const int kind = static_cast<int>(random() % 7);
    SCOPED_TRACE("case " + std::to_string(i) + " kind " + std::to_string(kind) + " seed " + std::to_string(seed));
    std::string data = s.package;
    // A fresh copy for each case, so changes never pile up from one case to the next.
    signature_lines sig(signatures[form]);
    std::vector<std::string> expected;
    switch (kind) {
      case 0: {  // a flipped bit in the package
        const auto at = random() % data.size();
        data[at] = static_cast<char>(data[at] ^ (1 << (random() % 8)));
        expected = {verification_failed};
        break;
      }
      case 1:  // a flipped bit in the signature bytes
        // The decoded line has 74 bytes: 2 for the form, 8 for the key id, then 64 of signature,
        // hence the range 10 to 73.
        sig.flip_bit(1, 10, 74, random);
        expected = {verification_failed};
        break;
      case 2:  // a flipped bit in the global signature
        sig.flip_bit(3, 0, 64, random);
        expected = {verification_failed};
        break;
      case 3:  // a changed trusted comment
        // The global signature covers the trusted comment, so one added letter is enough to break
        // it.
        sig.lines[2] += static_cast<char>('a' + random() % 26);
        expected = {verification_failed};
        break;
      case 4:  // a signature from another key
        sig = signature_lines(strangers[form]);
        expected = {other_key};
        break;
      case 5:  // a changed key id
        // Bytes 2 to 9 are the key id. It is compared before the signature is checked, so the
        // answer names a different key and not a failed verification.
        sig.flip_bit(1, 2, 10, random);
        expected = {other_key};
        break;
      default: {  // random byte changes in the Base64 text of the signature
        const std::size_t line = random() % 2 == 0 ? 1 : 3;
        const std::string before = sig.lines[line];
        const int changes = 1 + static_cast<int>(random() % 3);
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=!";
        // The last group is left alone: a change there may touch only the padding bits, which
        // minisign's lenient decoder ignores, so it would verify the same bytes.
        const std::size_t changeable = sig.lines[line].size() - 4;
        for (int c = 0; c < changes; ++c) sig.lines[line][random() % changeable] = alphabet[random() % 66];
        // A random pick can equal the character already there and leave the line as it was; this
        // forces a difference, or the untouched signature would verify.
        if (sig.lines[line] == before) sig.lines[line][0] = sig.lines[line][0] == 'A' ? 'B' : 'A';
        // Which text appears depends on where the changes land: broken Base64, the key id or the
        // signature bytes.
        expected = {bad_encoding, verification_failed, other_key};
        break;
      }
    }
    const auto [ours, theirs] = s.verdicts(data, sig.text(), "case");
    ASSERT_FALSE(ours);
    EXPECT_NE(std::find(expected.begin(), expected.end(), ours.error()), expected.end()) << ours.error();
    EXPECT_FALSE(theirs) << "minisign accepted it";
    refused += ours ? 0 : 1;
  }
  EXPECT_EQ(refused, 1000);
}

}  // namespace
}  // namespace tovane::update
