#include "common/private_namespace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/skip_or_fail.hpp"
#include "platform/process.hpp"

namespace tovane::kit {
namespace {

// What the guard answers in a child started with this command line before the probe program.
std::string probe(std::vector<std::string> prefix) {
  platform::spawn_options options;
  prefix.push_back(TOVANE_NAMESPACE_PROBE);
  options.program = prefix.front();
  options.args.assign(prefix.begin() + 1, prefix.end());
  const auto done = platform::run_captured(options, std::chrono::seconds(30));
  if (!done) return "failed: " + done.error();
  return done->out + (done->exit_code == 0 ? "" : "exit " + std::to_string(done->exit_code) + ": " + done->err);
}

bool can_unshare() {
  const auto done =
      platform::run_captured({.program = "unshare", .args = {"--net", "--mount", "true"}}, std::chrono::seconds(30));
  return done && done->exit_code == 0;
}

// This executable runs without the namespace runner: it shares process 1's namespaces, and the
// variable a runner might set proves nothing.
TEST(PrivateNamespace, RefusesInThePlainTestProcessWhateverItsEnvironmentSays) {
  ::setenv("TOVANE_PRIVATE_NAMESPACE", "1", 1);
  EXPECT_FALSE(in_private_namespace());
  ::unsetenv("TOVANE_PRIVATE_NAMESPACE");
  EXPECT_EQ(probe({}), "shared\n");
}

TEST(PrivateNamespace, AcceptsOnlyPrivateMountAndNetworkNamespacesTogether) {
  if (!can_unshare()) TOVANE_SKIP_OR_FAIL("unshare --net --mount is not available here (needs root)");
  struct row {
    const char* name;
    std::vector<std::string> prefix;
    const char* answer;
  };
  const row rows[] = {
      {"mount namespace only", {"unshare", "--mount"}, "shared\n"},
      {"network namespace only", {"unshare", "--net"}, "shared\n"},
      {"mount and network namespaces", {"unshare", "--net", "--mount"}, "private\n"},
      {"the kit's namespace runner", {TOVANE_PRIVATE_NAMESPACE_RUNNER}, "private\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(probe(r.prefix), r.answer);
  }
}

}  // namespace
}  // namespace tovane::kit
