// The engine launcher's decisions and the build identity rules, without starting processes or
// opening sockets.

#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/build_identity.hpp"
#include "engine/launch_rules.hpp"

using tovane::json::value;
using namespace tovane::engine;

TEST(requested_port, follows_the_text_after_the_last_colon) {
  struct row {
    const char* url;
    std::uint16_t port;
  };
  // clang-format off
  const row rows[] = {
      {"http://localhost:8765", 8765}, {"http://localhost:9000/", 9000}, {"http://localhost:9000//", 9000},
      {"http://localhost", 8765},      {"http://localhost:9000/api", 8765}, {"http://localhost:70000", 8765},
      {"http://[::1]:9100", 9100},     {"http://127.0.0.1:+9001", 9001},  {"http://127.0.0.1:", 8765},
      {"9002", 9002},                  {"http://h:65535", 65535},          {"http://h:65536", 8765},
      {"http://h:-1", 8765},           {"http://h:++1", 8765},             {"", 8765},
      {"http://h:0", 0},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    // 65535 is the largest port kept, while 65536 falls back to 8765.
    EXPECT_EQ(requested_port(r.url), r.port);
  }
}

namespace {
// The local build record the decisions below compare with.
const value local_build = {{"commit", "5f3c2a9e81d04b6c7a2e9f10b3d4c5e6f7a8b9c0"},
                           {"built_at", "2026-11-30T09:12:44Z"}};
}  // namespace

// An engine is kept unless its "frozen" member is the JSON value true; the text "true" does not
// count. A frozen one is stale when its version is not 2.1.15 or its build differs from the local
// record. With that version, commit "5f3c2a9" and the local build time it is reused, because the
// commit is a prefix of the local one; with commit "aaaaaaa" it is replaced. A build that cannot
// be compared counts as no difference.
TEST(decide_reuse, reuses_unless_a_frozen_engine_differs_and_stops_only_with_a_usable_pid) {
  using d = reuse_decision;
  struct row {
    const char* name;
    const char* reply;
    // False stands for a launcher without a build record of its own, which leaves only the
    // versions to compare.
    bool with_record;
    d::kind what;
    // Expected only with replace_stale. The reuse rows have a pid of 7 in their reply and still
    // expect none here.
    std::optional<std::uint64_t> pid;
  };
  // clang-format off
  const row rows[] = {
      {"not frozen, other version", R"({"status":"ok","version":"1.0.0","pid":7})", true, d::reuse, {}},
      {"no frozen member", R"({"status":"ok","version":"2.1.14","pid":7})", true, d::reuse, {}},
      {"frozen as text", R"({"status":"ok","frozen":"true","version":"2.1.14","pid":7})", true, d::reuse, {}},
      {"frozen, same version, no record", R"({"status":"ok","frozen":true,"version":"2.1.15","pid":7})", false, d::reuse, {}},
      {"frozen, same version and build", R"({"status":"ok","frozen":true,"version":"2.1.15","commit":"5f3c2a9","built_at":"2026-11-30T09:12:44Z","pid":7})", true, d::reuse, {}},
      {"frozen, same version, undecided build", R"({"status":"ok","frozen":true,"version":"2.1.15","commit":"unknown","pid":7})", true, d::reuse, {}},
      {"frozen, older version", R"({"status":"ok","frozen":true,"version":"2.1.14","pid":4242})", true, d::replace_stale, 4242},
      {"frozen, no version, other build", R"({"status":"ok","frozen":true,"commit":"5f3c2a9","built_at":"2026-12-01T00:00:00Z","pid":9})", true, d::replace_stale, 9},
      {"frozen, same version, other commit", R"({"status":"ok","frozen":true,"version":"2.1.15","commit":"aaaaaaa","built_at":"2026-11-30T09:12:44Z","pid":9})", true, d::replace_stale, 9},
      {"stale without pid", R"({"status":"ok","frozen":true,"version":"2.1.14"})", true, d::start_new, {}},
      {"stale, negative pid", R"({"status":"ok","frozen":true,"version":"2.1.14","pid":-4})", true, d::start_new, {}},
      {"stale, fractional pid", R"({"status":"ok","frozen":true,"version":"2.1.14","pid":42.5})", true, d::start_new, {}},
      {"stale, pid as text", R"({"status":"ok","frozen":true,"version":"2.1.14","pid":"42"})", true, d::start_new, {}},
      {"stale, pid zero", R"({"status":"ok","frozen":true,"version":"2.1.14","pid":0})", true, d::replace_stale, 0},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto got = decide_reuse(value::parse(r.reply), r.with_record ? std::optional(local_build) : std::nullopt);
    EXPECT_EQ(got.what, r.what);
    // A stale engine whose pid is absent, negative, fractional or text cannot be named for
    // stopping, so the decision is start_new and no pid is passed on.
    EXPECT_EQ(got.stale_pid, r.pid);
  }
}

TEST(reuse_line, shows_the_configured_url_status_and_pid_in_debug_form) {
  // The URL is printed as configured, with its trailing slash, and members that are present appear
  // inside Some(...).
  EXPECT_EQ(reuse_line("http://localhost:8765/", value::parse(R"({"status":"ok","pid":4242})")),
            "reusing external engine at http://localhost:8765/ (status=Some(\"ok\"), pid=Some(4242))");
  EXPECT_EQ(reuse_line("http://x", value::parse(R"({"engine":"tovane"})")),
            "reusing external engine at http://x (status=None, pid=None)");
  // Quote, backslash and newline get a backslash escape, and other control characters a
  // hexadecimal one, so the line stays a single line. A pid of -1 is shown as None, just like a
  // missing one.
  EXPECT_EQ(reuse_line("u", value::parse(R"({"status":"a\"b\\c\nd\u0001","pid":-1})")),
            "reusing external engine at u (status=Some(\"a\\\"b\\\\c\\nd\\u{1}\"), pid=None)");
  // U+0085 is a control character that takes two bytes in UTF-8. It must come out as one escape,
  // so escaping goes by character and not by byte.
  EXPECT_EQ(reuse_line("u", value::parse(R"({"status":"a\u0085b"})")),
            R"(reusing external engine at u (status=Some("a\u{85}b"), pid=None))");
}

// The host is compared as a whole and without regard to case: "localhost.evil.com" only begins
// like a loopback name. Any address that starts with 127 counts, also when written as an
// IPv4-mapped IPv6 address, but of the plain IPv6 ones "::1" passes and "::2" does not. Text that
// is not a URL gives false, not an error.
TEST(is_loopback_url, accepts_only_this_machine) {
  struct row {
    const char* url;
    bool loopback;
  };
  // clang-format off
  const row rows[] = {
      {"http://localhost:8765", true},   {"http://LOCALHOST:1/", true},      {"http://127.0.0.1:8765", true},
      {"http://127.1.2.3", true},        {"http://[::1]:9100", true},        {"http://[::ffff:127.0.0.1]:1", true},
      {"http://192.168.1.20:8765", false}, {"http://example.com", false},   {"http://localhost.evil.com", false},
      {"http://[::2]:1", false},         {"not a url", false},               {"", false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(is_loopback_url(r.url), r.loopback);
  }
}

TEST(may_stop_stale_engine, only_a_loopback_engine_that_runs_the_bundled_program) {
  // This test's own process stands in for the stale engine: it runs the program named here.
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  // Using this process makes the program check succeed in every row, so the URL alone decides the
  // outcome there.
  const auto pid = static_cast<std::uint64_t>(::getpid());
  struct row {
    const char* url;
    bool stop;
  };
  // clang-format off
  const row rows[] = {
      {"http://127.0.0.1:8765", true},      {"http://localhost:8765/", true},  {"http://[::1]:8765", true},
      {"http://192.168.1.20:8765", false},  {"http://10.0.0.5:8765", false},   {"http://engine.example:8765", false},
      {"http://[2001:db8::1]:8765", false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    // A pid reported by an engine on another machine means nothing here, where the same number may
    // belong to an unrelated process. That is why the remote URLs must give false even though pid
    // and program match.
    EXPECT_EQ(may_stop_stale_engine(r.url, pid, program), r.stop);
  }
  // The reverse case: the URL is loopback, but the process runs a different program.
  EXPECT_FALSE(may_stop_stale_engine("http://127.0.0.1:8765", pid, "/usr/bin/env"));
}

TEST(json_text_field, trims_and_treats_empty_and_unknown_as_missing) {
  // Field "f" is wrapped in an em space and an ideographic space, so trimming has to cover Unicode
  // white space.
  const value v = value::parse(R"({"a":"  abc\t","b":" unknown ","c":"Unknown","d":" \n ","e":5,"f":"\u2003x\u3000"})");
  EXPECT_EQ(json_text_field(v, "a"), "abc");
  EXPECT_EQ(json_text_field(v, "b"), std::nullopt);
  // Only the lower-case word stands for a missing value, and it is compared after trimming, as "
  // unknown " above shows.
  EXPECT_EQ(json_text_field(v, "c"), "Unknown");
  EXPECT_EQ(json_text_field(v, "d"), std::nullopt);
  // A number is not turned into text.
  EXPECT_EQ(json_text_field(v, "e"), std::nullopt);
  EXPECT_EQ(json_text_field(v, "f"), "x");
  EXPECT_EQ(json_text_field(v, "missing"), std::nullopt);
  // An array has no named members, and "0" is not taken as an index.
  EXPECT_EQ(json_text_field(value::parse("[\"a\"]"), "0"), std::nullopt);
}

TEST(engine_build_differs, compares_commit_prefixes_and_exact_build_times_symmetrically) {
  const std::string long_commit = "5f3c2a9e81d04b6c7a2e9f10b3d4c5e6f7a8b9c0";
  // Makes a record with both members; the rows that need an incomplete or malformed one write it
  // out themselves.
  const auto build = [](std::string commit, std::string at) { return value{{"commit", commit}, {"built_at", at}}; };
  struct row {
    const char* name;
    value a, b;
    // Empty means that the two records cannot be compared, which is different from false, the
    // answer for the same build.
    std::optional<bool> differs;
  };
  // Commits match when one is a prefix of the other: the 7 characters "5f3c2a9" fit the
  // 40-character commit, but changing its last character from 0 to 1 makes a difference. Times are
  // compared as text, so "Z" and "+00:00" differ although they name the same moment. Both members
  // are needed before anything is decided: "abc" and "def" differ, yet the blank time leaves the
  // answer empty.
  const row rows[] = {
      {"short and long commit, same time", build("5f3c2a9", "T1"), build(long_commit, "T1"), false},
      {"equal", build(long_commit, "T1"), build(long_commit, "T1"), false},
      {"last character differs", build(long_commit, "T1"), build(long_commit.substr(0, 39) + "1", "T1"), true},
      {"time notation differs", build("abc", "2026-11-30T09:12:44Z"), build("abc", "2026-11-30T09:12:44+00:00"), true},
      {"commit case differs", build("ABC", "T1"), build("abc", "T1"), true},
      {"unknown commit", build("unknown", "T1"), build("abc", "T1"), std::nullopt},
      {"missing time", value{{"commit", "abc"}}, build("abc", "T1"), std::nullopt},
      {"record is an array", value::array({"abc", "T1"}), build("abc", "T1"), std::nullopt},
      {"commits differ, time missing", build("abc", " "), build("def", "T1"), std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(engine_build_differs(r.a, r.b), r.differs);
    // Swapping the records puts the long commit first, so the prefix test has to work in both
    // directions.
    EXPECT_EQ(engine_build_differs(r.b, r.a), r.differs);
  }
}
