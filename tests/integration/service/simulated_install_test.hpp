#pragma once
// The server-mode end-to-end tests' base fixture: a temporary home whose Windows tools are
// simulating stand-ins first on PATH, no variable left that steers the stand-ins, the engine
// stand-in or the app, and installs of the team server on 8443 through them with the stand-in
// engine. Skips outside the private network namespace, which gives the test port 8443.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/test_app.hpp"
#include "common/private_namespace.hpp"
#include "common/skip_or_fail.hpp"
#include "engine/engine_kit.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"
#include "service/service_install.hpp"
#include "standin/standin.hpp"

namespace tovane::service {

class simulated_install_test : public ::testing::Test {
 protected:
  // A fixture that builds on this one returns when IsSkipped() || HasFatalFailure() holds after calling it.
  void SetUp() override {
    if (!kit::in_private_namespace()) TOVANE_SKIP_OR_FAIL("needs the private namespace runner (port 8443)");
    tools.install({"cmd", "powershell", "schtasks", "netsh"});
    tools.simulate({"cmd", "powershell", "schtasks", "netsh"});
    home.set_env("PATH", tools.path_with_bin());
    for (const char* name :
         {"SystemRoot", "TOVANE_STANDIN_LOG", "TOVANE_ENGINE_STANDIN_LOG", "TOVANE_ENGINE_STANDIN_HUB_ANSWER",
          "TOVANE_ENGINE_STANDIN_EXIT", "TOVANE_DESKTOP_PROFILE", "TOVANE_PORT", "TOVANE_AUTH_MODE"}) {
      home.set_env(name, std::nullopt);
    }
  }

  // The team server "Team" on 8443 for the local network with a certificate of its own.
  static InstallArgs team_args(bool elevate = true, bool close_gate = true) {
    return {"Team", 8443, "lan", "self", std::nullopt, std::nullopt, close_gate, elevate};
  }
  framework::command_result install(const InstallArgs& a, const std::filesystem::path& data,
                                    lan_probe_target target = {}) {
    return kit::run_sync(app.executor(), install_server(app, a, {kit::engine_standin_program(), data, target}));
  }

  kit::temp_home home;
  kit::standin tools{home.path("standin")};
  kit::test_app app;
};

}  // namespace tovane::service
