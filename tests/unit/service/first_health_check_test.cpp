/*
 * Checks the exact bytes of the two requests sent to a freshly installed server: the health probe
 * and the one that closes its outbound gate. A fake team server accepts and logs both, and the
 * test compares request line, headers and body with the log.
 */
#include "service/first_health_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_app.hpp"
#include "net/fake_team_server.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::service {
namespace {

using kit::scripted_reply;

// A freshly installed server (the fake team server), answering every request with 200.
class FirstHealthCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fallback answers any path, so an odd one such as "//api/health" also gets its 200 and
    // the log alone decides.
    server.server().fallback([](const kit::logged_request&) { return scripted_reply::json(200, {{"status", "ok"}}); });
  }

  kit::fake_team_server server;
  kit::test_app app;
};

TEST_F(FirstHealthCheck, BothRequestsGoToTheAddressAsItStandsWithTheHostAndBodyFieldsAlone) {
  const std::string host = "Host: " + server.url().substr(8) + "\n";
  struct row {
    std::string url, base_path;
  };
  // A trailing slash in the address is not removed, so it doubles in the path.
  const std::vector<row> rows = {{server.url(), "/"}, {server.url() + "/", "//"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    // Without this the second row would find four requests and compare the wrong ones.
    server.server().clear_log();
    EXPECT_TRUE(kit::run_sync(app.executor(), first_health_check(app, r.url, server.pin())).ok);
    EXPECT_TRUE(kit::run_sync(app.executor(), close_outbound_gate(app, r.url, server.pin())).ok);
    const auto log = server.server().requests();
    ASSERT_EQ(log.size(), 2u);
    // head() is compared whole, so any extra header would fail the test. The 17 below is the
    // length of {"gate":"closed"}.
    EXPECT_EQ(log[0].head(), "GET " + r.base_path + "api/health\n" + host);
    EXPECT_EQ(log[1].head(), "PUT " + r.base_path + "api/v1/network/policy\n" + host +
                                 "content-type: application/json\nContent-Length: 17\n");
    EXPECT_EQ(log[1].body, R"({"gate":"closed"})");
  }
}

}  // namespace
}  // namespace tovane::service
