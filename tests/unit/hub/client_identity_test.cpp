/*
 * Checks how a client presents itself to a hub: the x-tovane-client header, the user's display
 * name and the device name. The header tests build requests and confirm that a bad value stops a
 * request before a connection is opened. The name tests clear the environment first and then add
 * variables or a scripted hostname program one at a time, which shows the order in which the
 * sources are tried.
 */
#include "hub/client_identity.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

#include "home/temp_home.hpp"
#include "net/http_client.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;

// A missing and an empty device id give the same value, and the last slash stays.
TEST(client_header, value_names_version_platform_and_device_id) {
  EXPECT_EQ(client_header_value(std::nullopt), "2.1.15/windows/");
  EXPECT_EQ(client_header_value(std::string()), "2.1.15/windows/");
  EXPECT_EQ(client_header_value(std::string("dev-42")), "2.1.15/windows/dev-42");
}

// Tab and bytes above 127 pass; the other control bytes tried here and DEL do not. A refusal sets
// build_error and leaves the header list as it was.
TEST(client_header, values_with_forbidden_bytes_are_refused_before_the_header_is_added) {
  struct row {
    const char* name;
    std::string value;
    bool accepted;
  };
  // The NUL row passes a length of 3, because a string built from the bare literal would end after
  // "a".
  const std::vector<row> rows = {
      {"plain", "2.1.15/windows/dev", true},
      {"tab", "2.1.15/windows/a\tb", true},
      {"bytes above 127", "2.1.15/windows/\u00e9", true},
      {"line feed", "2.1.15/windows/a\nb", false},
      {"carriage return", "2.1.15/windows/a\rb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"DEL", "a\x7f", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    net::http_request request = with_client_header(net::http_request{}, r.value);
    EXPECT_EQ(!request.build_error, r.accepted);
    EXPECT_EQ(request.headers.size(), r.accepted ? 1u : 0u);
    if (r.accepted) {
      EXPECT_EQ(request.headers[0].name, "x-tovane-client");
      EXPECT_FALSE(request.headers[0].sensitive);
    }
  }
  // A request that already failed keeps its first error and gains no header, even though this
  // value is valid.
  net::http_request faulty;
  faulty.build_error = "earlier";
  const std::string value = "2.1.15/windows/";
  insert_client_header(faulty, value);
  EXPECT_EQ(faulty.build_error, "earlier");
  EXPECT_TRUE(faulty.headers.empty());
}

TEST(client_header, a_refused_value_fails_the_send_without_contacting_the_server) {
  kit::loopback_server server;
  boost::asio::io_context io;
  net::http_request request;
  request.url = server.url("/api/hub/status");
  // The line feed in the id marks the request as faulty here, yet the error surfaces only when
  // fetch is called.
  request = with_client_header(std::move(request), client_header_value(std::string("dev\n1")));
  auto answer = kit::run_sync(io, net::fetch(io.get_executor(), request));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "builder error for url (" + request.url + ")");
  EXPECT_EQ(server.connections(), 0u);
}

// Clears the variables that could name the user or device, so the machine running the tests cannot
// influence the outcome.
class names : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"USERNAME", "USER", "LOGNAME", "COMPUTERNAME", "HOSTNAME", "HOST"})
      home_.set_env(v, std::nullopt);
    bin_ = home_.path("bin");
    fs::create_directories(bin_);
    home_.set_env("PATH", bin_.string() + ":/usr/bin:/bin");
  }
  // Puts a `hostname` on PATH that prints the given bytes, exits with the code and leaves a mark.
  void script_hostname(const std::string& printed, int exit_code) {
    // The bytes go through a file, so output such as \xff needs no quoting in the script.
    const auto data = home_.path("hostname.out");
    kit::write_text(data, printed);
    // Uses absolute paths for touch and cat, since a test may reduce PATH to bin_ alone.
    kit::write_text(bin_ / "hostname", "#!/bin/sh\n/usr/bin/touch '" + home_.path("ran").string() + "'\n/bin/cat '" +
                                           data.string() + "'\nexit " + std::to_string(exit_code) + "\n");
    ::chmod((bin_ / "hostname").c_str(), 0755);
  }
  // The mark is not removed within a test, so it tells whether hostname ran at any moment since
  // SetUp.
  bool hostname_ran() const { return fs::exists(home_.path("ran")); }

  kit::temp_home home_;
  fs::path bin_;
};

// USERNAME comes first but is blank and skipped; USER is trimmed to "bob" and wins over LOGNAME.
TEST_F(names, the_display_name_is_the_first_usable_account_variable) {
  home_.set_env("USERNAME", "   ");
  home_.set_env("USER", " bob\t");
  home_.set_env("LOGNAME", "carol");
  EXPECT_EQ(user_display_name(), "bob");
}

TEST_F(names, without_account_variables_the_display_name_is_the_device_name) {
  home_.set_env("HOSTNAME", " desk-7 ");
  EXPECT_EQ(user_display_name(), "desk-7");
  EXPECT_EQ(user_display_name(), local_device_name());
}

// COMPUTERNAME goes before HOSTNAME, and finding it spares starting a process.
TEST_F(names, a_device_name_variable_wins_and_hostname_is_not_run) {
  script_hostname("other\n", 0);
  home_.set_env("COMPUTERNAME", "PC-1");
  home_.set_env("HOSTNAME", "ignored");
  EXPECT_EQ(local_device_name(), "PC-1");
  EXPECT_FALSE(hostname_ran());
}

TEST_F(names, the_hostname_program_names_the_device_or_the_fixed_name_serves) {
  struct row {
    const char* name;
    std::optional<std::string> printed;
    int exit_code;
    std::string expected;
  };
  // The exit status is ignored and only the printed text counts; text that is blank or not UTF-8
  // gives way to the fixed name.
  const std::vector<row> rows = {
      {"name with CR LF", "werkplek\r\n", 0, "werkplek"},
      {"failure status still counts", "werkplek\r\n", 1, "werkplek"},
      {"not UTF-8", "bad\xff\n", 0, "Tovane-apparaat"},
      {"only white space", " \r\n", 0, "Tovane-apparaat"},
      {"missing program", std::nullopt, 0, "Tovane-apparaat"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the script of the row before, otherwise the missing program row would still find
    // one.
    fs::remove(bin_ / "hostname");
    if (r.printed) script_hostname(*r.printed, r.exit_code);
    // Drops the system folders from PATH, where a real hostname program could answer for the
    // missing one.
    home_.set_env("PATH", bin_.string());
    EXPECT_EQ(local_device_name(), r.expected);
  }
}

}  // namespace
}  // namespace tovane::hub
