/*
 * Checks that join_url strips the slashes ending the base and appends the path untouched.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace tovane::net {
namespace {

TEST(join_url, drops_the_base_s_trailing_slashes_and_keeps_the_path_as_given) {
  struct row {
    std::string_view base, path, out;
  };
  const std::vector<row> rows = {
      {"http://127.0.0.1:8765", "/api/network/status", "http://127.0.0.1:8765/api/network/status"},
      {"http://127.0.0.1:8765///", "/api/x", "http://127.0.0.1:8765/api/x"},
      {"http://h/", "//a", "http://h//a"},
      {"", "/api", "/api"},
      {"///", "", ""},
      {"http://h", "", "http://h"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(join_url(r.base, r.path), r.out);
  }
}

}  // namespace
}  // namespace tovane::net
