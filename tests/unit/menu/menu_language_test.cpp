/*
 * Checks which language tags give an English menu, first by passing tags straight to is_english
 * and then by setting LANG for detect_menu_language. The second way changes the environment of the
 * whole process, so it must not overlap with threads that read it.
 */
#include "menu/menu_language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using tovane::menu::is_english;

// Leading blanks, U+00A0 included, and letter case are ignored, and what follows "nl" does not
// count: "nlx" is Dutch, "x-nl" is not.
TEST(menu_language, dutch_only_for_tags_beginning_with_nl) {
  struct row {
    std::string_view language;
    bool english;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"nl", false},          {"NL", false},     {"nl_NL.UTF-8", false}, {"nl-BE", false},
      {"  Nl", false},        {"\u00A0nL\t", false}, {"nlx", false},     {"en", true},
      {"en_US.UTF-8", true},  {"de", true},      {"fr", true},           {"es", true},
      {"n", true},            {" n ", true},     {"nederlands", true},   {"", true},
      {"   ", true},          {"C", true},       {"POSIX", true},        {"x-nl", true},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.language));
    EXPECT_EQ(is_english(r.language), r.english);
  }
}

// Sets LANG for one test and puts the old value back.
class lang_scope {
 public:
  explicit lang_scope(const char* value) {
    // Copied at once, because setenv may invalidate the text getenv points to.
    if (const char* old = std::getenv("LANG")) old_ = old;
    if (value)
      ::setenv("LANG", value, 1);
    else
      ::unsetenv("LANG");
  }
  ~lang_scope() {
    if (old_)
      ::setenv("LANG", old_->c_str(), 1);
    else
      ::unsetenv("LANG");
  }

 private:
  // Empty when LANG was unset, which the destructor restores as unset and not as "".
  std::optional<std::string> old_;
};

TEST(menu_language, detected_from_lang) {
  struct row {
    const char* lang;
    bool english;
  };
  // "nl\xff" is not valid UTF-8 and counts as English despite its first letters.
  const std::vector<row> rows = {
      {nullptr, true}, {"nl_NL.UTF-8", false}, {"en_GB.UTF-8", true}, {"de_DE", true}, {"nl\xff", true}, {"", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lang ? r.lang : "(unset)");
    lang_scope scope(r.lang);
    EXPECT_EQ(tovane::menu::detect_menu_language(), r.english);
  }
}

}  // namespace
