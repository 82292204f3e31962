/*
 * Tests sealing short secrets with a key kept in a file that belongs to the user. protect creates
 * the key when there is none and returns marked text, and unprotect reverses that only with the
 * same key. Each test starts with its own temporary home, so keys do not carry over between tests.
 */
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "home/temp_home.hpp"

namespace tovane::platform {
namespace {

namespace fs = std::filesystem;

TEST(DataProtection, SealsAndOpensWithAnOwnerOnlyKeyOutsideTheAppFolder) {
  kit::temp_home home;
  // The explicit length keeps the embedded zero byte, where a plain conversion would stop. It
  // counts 6 bytes for "token-", 2 for the accented letter in UTF-8, the zero and the x, 10 in
  // all.
  const std::string secret = std::string("token-\u00e9\0x", 10);
  auto sealed = protect(secret);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(looks_protected(*sealed));
  EXPECT_EQ(sealed->find("token"), std::string::npos);
  auto again = protect(secret);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed) << "every seal uses a fresh nonce";
  EXPECT_EQ(unprotect(*sealed).value_or("?"), secret);
  EXPECT_EQ(unprotect(*again).value_or("?"), secret);
  // An empty secret is a valid value and must come back empty, not as an error.
  EXPECT_EQ(unprotect(protect("").value()).value_or("?"), "");

  const auto key = protection_key_path();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, home.path("data/ai.tovane.desktop/keys/user.key"));
  struct stat st {};
  ASSERT_EQ(::stat(key->c_str(), &st), 0);
  // Only the owner may read or write the key file, and the next check holds its folder to
  // owner-only access as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::file_size(*key), 32u);
  EXPECT_FALSE(fs::exists(home.app_dir()));
}

TEST(DataProtection, RefusesTamperedForeignAndMalformedValues) {
  kit::temp_home home;
  auto sealed = protect("secret");
  ASSERT_TRUE(sealed);
  std::string tampered = *sealed;
  // Swapping in B when the character is already A guarantees that the text really changes.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotect(tampered));
  // These range from no marker at all to a bare marker and a marker with an unusable body, and
  // must be refused with an error.
  for (const std::string bad : {"", "tvp1:", "tvp1:!!!!", "plain text", "tvp1:AAAA"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(unprotect(bad));
  }
  // Another user's key (here: a fresh key) cannot open it.
  fs::remove(*protection_key_path());
  auto foreign = unprotect(*sealed);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "cannot unprotect the value: it was protected for another user or is damaged");
}

TEST(DataProtection, FailsInsteadOfUsingAnExposedOrMissingKey) {
  kit::temp_home home;
  // The first call creates the key file, so there is something whose mode can be loosened.
  ASSERT_TRUE(protect("x"));
  ::chmod(protection_key_path()->c_str(), 0644);
  auto exposed = protect("x");
  ASSERT_FALSE(exposed);
  EXPECT_EQ(exposed.error(), "cannot protect the value: the protection key file is not private to this user");

  // HOME is the fallback for the data folder, so both variables must go before no place for the
  // key remains.
  home.set_env("XDG_DATA_HOME", std::nullopt);
  home.set_env("HOME", std::nullopt);
  auto nowhere = protect("x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "cannot protect the value: no folder for the protection key");
}

}  // namespace
}  // namespace tovane::platform
