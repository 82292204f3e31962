/*
 * Makes minisign keys and signatures by running the minisign program, and serves packages and
 * their manifests over the download host. A test signs a package with sign(), puts the answer into
 * manifest() with the package's address, and registers both under paths of the server. Nothing
 * here checks that they belong together, so a test can announce a signature that does not fit.
 */
#include "net/update_host.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>

#include "platform/process.hpp"

namespace tovane::kit {

namespace fs = std::filesystem;

namespace {

platform::process_output run_minisign(std::vector<std::string> args) {
  platform::spawn_options options;
  options.program = "minisign";
  options.args = std::move(args);
  auto run = platform::run_captured(options, std::chrono::minutes(2));
  // Only a run that gave no result throws here. A non-zero exit is left to the callers, since for
  // minisign_verifies() it is an answer.
  if (!run) throw std::runtime_error("minisign did not run: " + run.error());
  return *run;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 5 bytes in need 4 * 2 + 1 =
  // 9, and resize() cuts to the 8 characters it reports. Empty input gives an empty string.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

minisign_key::minisign_key(const fs::path& dir) : public_file_(dir / "update.pub"), secret_file_(dir / "update.key") {
  fs::create_directories(dir);
  // -W leaves out the password, which minisign would otherwise ask for; -f replaces a pair already
  // there.
  const auto run = run_minisign({"-G", "-f", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
  if (run.exit_code != 0) throw std::runtime_error("minisign -G failed: " + run.err);
}

std::string minisign_key::public_base64() const { return base64(read_file(public_file_)); }

std::string minisign_key::sign_file(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
  std::vector<std::string> args = {"-S", "-s", secret_file_.string(), "-m", file.string(), "-t", trusted_comment};
  if (legacy) args.insert(args.begin() + 1, "-l");
  const auto run = run_minisign(args);
  if (run.exit_code != 0) throw std::runtime_error("minisign -S failed: " + run.err);
  // minisign writes the signature beside the file when no other path is given.
  return read_file(file.string() + ".minisig");
}

bool minisign_verifies(const fs::path& file, const fs::path& signature_file, const fs::path& public_file) {
  const auto run =
      run_minisign({"-V", "-q", "-x", signature_file.string(), "-p", public_file.string(), "-m", file.string()});
  return run.exit_code == 0;
}

update_host::update_host(const fs::path& dir) : dir_(dir), host_(dir), key_(dir / "keys") {}

update_host::update_host(const fs::path& dir, minisign_key key) : dir_(dir), host_(dir), key_(std::move(key)) {}

std::string update_host::sign(const std::string& package, bool legacy) const {
  // Shared by all hosts of the process, so two of them on one folder do not overwrite each other's
  // packages.
  static std::atomic<int> counter{0};
  const fs::path file = dir_ / ("package-" + std::to_string(counter++));
  std::ofstream(file, std::ios::binary) << package;
  return base64(key_.sign_file(file, legacy));
}

json::value update_host::manifest(const std::string& version, const std::string& package_url,
                                  const std::string& signature, bool platforms_form, json::value notes) {
  json::value entry{{"signature", signature}, {"url", package_url}};
  json::value out{{"version", version}, {"notes", std::move(notes)}, {"pub_date", "2026-12-01T00:00:00Z"}};
  if (platforms_form) {
    out["platforms"] = json::value{{"windows-x86_64", entry}};
  } else {
    out["url"] = package_url;
    out["signature"] = signature;
  }
  return out;
}

void update_host::serve_json(const std::string& path, const json::value& body) {
  host_.server().route("GET", path, scripted_reply::json(200, body));
}

void update_host::serve_package_in_chunks(const std::string& path, const std::string& package,
                                          const std::vector<std::size_t>& sizes, std::chrono::milliseconds pause,
                                          bool declare_length) {
  scripted_reply reply;
  reply.headers = {{"content-type", "application/octet-stream"}};
  std::size_t at = 0;
  for (const auto size : sizes) {
    // A package of 10 bytes with sizes 4, 4, 4 gives pieces of 4, 4 and 2, as substr() stops at
    // the end. A further size would start at 12 and make substr() throw; bytes beyond the sum of
    // the sizes are left out.
    reply.chunks.push_back(package.substr(at, size));
    at += size;
  }
  reply.chunk_delay = pause;
  reply.chunks_with_length = declare_length;
  host_.server().route("GET", path, std::move(reply));
}

}  // namespace tovane::kit
