#include <gtest/gtest.h>

#include "headless/headless_app.hpp"
#include "home/temp_home.hpp"
#include "json/writer.hpp"
#include "lib/dispatcher.hpp"
#include "manifest/access.hpp"
#include "service/service_install.hpp"
#include "standin_tools_test.hpp"

namespace tovane::service {
namespace {

const std::string proxy = "http://127.0.0.1:54000";
const std::string engine_page = "http://127.0.0.1:8765/";
const std::string proxy_page = proxy + "/app/server";

// The shell's dispatcher behind the real access check, with a team proxy running at `proxy`.
class ServiceCommands : public standin_tools_test {
 protected:
  ServiceCommands() : standin_tools_test({"cmd", "powershell", "schtasks", "netsh"}) {}
  void SetUp() override {
    standin_tools_test::SetUp();
    // A profile set in the developer's environment would move the server data folder, so it is
    // unset after the base has prepared the home.
    home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
  }
  static framework::builder shell() {
    framework::builder b;
    b.invoke_handler(lib::invoke_handler());
    return b;
  }
  // Wraps the manifest check so that it knows the proxy's origin; with it, pages under `proxy` are
  // judged as team proxy pages.
  static framework::access_check with_proxy() {
    return [](std::string_view label, std::string_view page, std::string_view command) {
      return manifest::check_access(label, page, command, proxy);
    };
  }
  // Sums the recorded runs over the same four tools the constructor installs. A tool added to one
  // list must be added to the other, or its runs go uncounted.
  std::size_t tool_runs() const {
    std::size_t n = 0;
    for (const char* tool : {"cmd", "powershell", "schtasks", "netsh"}) n += tools.runs(tool).size();
    return n;
  }
  // Built with the fixture, so it exists before SetUp changes the environment, and is destroyed
  // before the base's home and tools.
  kit::headless_app h{shell(), {}, with_proxy()};
};

TEST_F(ServiceCommands, ReadTheInstallArgumentsFromThePagesOwnText) {
  h.open("main");
  struct row {
    std::string name, args_text, answer;
  };
  const std::string good = R"("name":"Team","port":8443,"scope":"lan","tls":"self","closeGate":true)";
  const std::string invalid = "invalid args `args` for command `service_install`: ";
  const std::vector<row> rows = {
      {"no args", "{}", invalid + "command service_install missing required key args"},
      {"null", R"({"args":null})", invalid + "invalid type: null, expected struct InstallArgs"},
      {"number", R"({"args":5})", invalid + "invalid type: integer `5`, expected struct InstallArgs"},
      {"string", R"({"args":"x"})", invalid + "invalid type: string \"x\", expected struct InstallArgs"},
      {"six values", R"({"args":["T",8443,"lan","self",null,null]})",
       invalid + "invalid length 6, expected struct InstallArgs with 8 elements"},
      {"repeated key", R"({"args":{"port":1,)" + good + "}}", invalid + "duplicate field `port` at line 1 column 33"},
      {"fractional port", R"({"args":{"name":"T","port":8443.0,"scope":"lan","tls":"self","closeGate":true}})",
       invalid + "invalid type: floating point `8443.0`, expected u16 for `port`"},
      // The test program has no bundled engine beside it: that answer comes before every value test.
      {"good values", "{\"args\":{" + good + "}}", std::string(no_engine_text)},
      {"spaces-only name", R"({"args":{"name":"  ","port":1,"scope":"x","tls":"y","closeGate":true}})",
       std::string(no_engine_text)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The text goes in unparsed, because a repeated key or the difference between 8443.0 and 8443
    // could be lost in a JSON value built by the test.
    auto f = h.backend().invoke_text("main", engine_page, "service_install", r.args_text);
    // Stops the test after 20 seconds without an answer; get() alone would block for good.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto answer = f.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, r.answer);
  }
  EXPECT_EQ(tool_runs(), 0u);
}

TEST_F(ServiceCommands, TeamProxyPagesGetTheAclTextAndStartNothing) {
  h.open("main");
  for (const std::string command : {"service_install", "service_uninstall"}) {
    SCOPED_TRACE(command);
    // The arguments are well formed for an install, so the refusal comes from the page's origin
    // and not from their content.
    const auto answer =
        h.call("main", proxy_page, command,
               {{"args", {{"name", "T"}, {"port", 8443}, {"scope", "lan"}, {"tls", "self"}, {"closeGate", true}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Command " + command + " not allowed by ACL");
  }
  EXPECT_EQ(tool_runs(), 0u);
  // The status only reads the disk and stays open to them; the engine's own page may remove.
  const auto status = h.call("main", proxy_page, "service_status", {{"ignored", 1}});
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.value["configured"], false);
  const auto removal = h.call("main", engine_page, "service_uninstall", {{"ignored", 1}});
  EXPECT_TRUE(removal.ok);
  EXPECT_EQ(json::write_compact(removal.value),
            R"({"data_kept":true,"steps":[{"detail":"","label":"Taak TovaneServer verwijderd","ok":true}]})");
  // The count for all tools was 0 before, so this one run belongs to the engine page's removal.
  EXPECT_EQ(tools.runs("powershell").size(), 1u);
}

}  // namespace
}  // namespace tovane::service
