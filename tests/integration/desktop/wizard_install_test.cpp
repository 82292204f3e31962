// The real program on a fresh home, through the setup wizard: the managed Ollama install downloads
// its release from a host that stands in for the release site (the name resolves to 127.0.0.1 in
// this test's own namespace and its certificate is trusted for this run only), unpacks it, starts
// it, and the run fetches one small model through the bundled (stand-in) engine. "install.json"
// holds the run while it works and is gone once it is done.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <fstream>

#include "common/private_namespace.hpp"
#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "home/temp_home.hpp"
#include "net/loopback_server.hpp"
#include "net/test_certificate.hpp"
#include "net/download_host.hpp"
#include "ollama/ollama_standins.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* release_path = "/ollama/ollama/releases/download/v0.33.2/ollama-windows-amd64.zip";
constexpr const char* model = "smollm2:135m";

class WizardInstall : public kit::desktop_test {};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points the release site's name at the loopback address for this mount namespace only; refuses
// outside a private namespace, where the bind mount would cover the machine's own file.
bool resolve_release_site_locally(const fs::path& hosts) {
  if (!kit::in_private_namespace()) return false;
  std::ofstream(hosts) << "127.0.0.1 localhost github.com\n::1 localhost\n";
  return ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// The fake engine's start-up script: one small model, and a bundle whose installer is the release.
std::string engine_script(const std::string& sha256, std::size_t archive_bytes) {
  json::value artifact{{"url", std::string("https://github.com") + release_path},
                       {"sha256", sha256},
                       {"size_mb", (archive_bytes + 999999) / 1000000}};
  json::value bundle{
      {"engine", {{"name", "ollama"}, {"version", "0.33.2"}, {"artifacts", {{"windows-x86_64", artifact}}}}},
      {"models", json::value::array({{{"id", model}, {"role", "fast"}, {"size_gb", 0.27}}})}};
  // The built-in pull lists the model as installed once it is done; its records come 1.5 s apart,
  // so the run screen and the saved record can be seen on the way.
  json::value script{
      {"state",
       {{"catalog", json::value::array({{{"id", model}, {"role", "fast"}, {"size_gb", 0.27}}})},
        {"pull_delay_ms", 1500}}},
      {"routes", json::value::array({{{"method", "GET"}, {"path", "/api/setup/bundle-manifest"}, {"body", bundle}}})}};
  return script.dump();
}

TEST_F(WizardInstall, FreshInstallOfOllamaAndOneModelThroughTheWizard) {
  // The release archive holds the stand-in Ollama, which serves a fake daemon on 11434 when started.
  kit::ollama_standins standins(home_.path("standins"));
  const fs::path pack = home_.path("release/pack");
  standins.install_ollama(pack / "ollama.exe", {.port = 11434});
  const fs::path archive = home_.path("release/ollama-windows-amd64.zip");
  kit::make_archive(pack, archive);
  const std::string bytes = read_file(archive);

  const auto certificate =
      kit::test_certificate::make({.common_name = "github.com", .dns_names = {"github.com"}, .ip_addresses = {}});
  kit::loopback_server site({.certificate = &certificate, .port = 443});
  site.route("GET", release_path,
             kit::scripted_reply{.headers = {{"content-type", "application/octet-stream"}}, .body = bytes});
  const fs::path trust = home_.path("release/site.pem");
  std::ofstream(trust) << certificate.certificate_pem();
  ASSERT_TRUE(resolve_release_site_locally(home_.path("release/hosts"))) << "cannot bind /etc/hosts here";

  const fs::path tools = home_.path("tools");
  standins.install_taskkill(tools);
  standins.install_tar(tools);
  const fs::path script = home_.path("engine-script.json");
  std::ofstream(script) << engine_script(kit::sha256_of(archive), bytes.size());

  kit::desktop_run program(home_, {.path_dirs = {tools},
                                   .env = {{"SSL_CERT_FILE", trust.string()},
                                           {"TOVANE_FAKE_ENGINE_SCRIPT", script.string()},
                                           {"SystemRoot", std::nullopt}},
                                   .name = "wizard-install"});
  ASSERT_TRUE(program.window()) << program.output();
  ASSERT_TRUE(program.wait_for_engine_request("GET", "/api/v1/models/fit")) << program.output();
  EXPECT_TRUE(program.wait_until_painted("menu", 16));

  // "Op deze computer" then "Ollama installeren"; each click waits for the screen it leads to.
  ASSERT_TRUE(program.click_colour(kit::primary_colour, 1500)) << "no primary button on the first screen";
  ASSERT_TRUE(program.wait_for_steps_done(1)) << "the engine screen did not show\n" << program.output();
  // the pointer leaves the button it pressed, whose hover colour is not the primary one
  program.click(620, 560);
  ASSERT_TRUE(program.click_colour(kit::primary_colour, 1500)) << "no primary button on the engine screen";
  ASSERT_TRUE(site.wait_for_requests(1, 60s)) << "the release was never fetched\n" << program.output();

  // The pull runs after the install: the run screen, and the record that says the engine is in.
  ASSERT_TRUE(program.wait_for_engine_request("POST", "/api/models/pull")) << program.output();
  const fs::path record = home_.path("home/.tovane/install.json");
  std::string saved;
  EXPECT_TRUE(kit::wait_for([&] { return (saved = read_file(record)).find("installer-v3") != std::string::npos; }, 60s))
      << "install.json: " << saved;
  program.screenshot("run");
  if (saved.find("installer-v3") != std::string::npos) {
    const auto value = json::value::parse(saved);
    ASSERT_FALSE(value["done"].empty());
    EXPECT_EQ(value["done"][0], "engine");
    EXPECT_EQ(value["selection"], json::value::array({model}));
  }

  const fs::path managed = home_.path("data/ai.tovane.desktop/ollama");
  EXPECT_TRUE(fs::exists(managed / "bin" / "ollama.exe"));
  EXPECT_EQ(read_file(managed / "version.txt").substr(0, 6), "0.33.2");
  EXPECT_FALSE(standins.ollama_runs().empty()) << "the installed Ollama was not started";

  // Done: the record is cleared (the shell removes the file for a null) and the wizard goes on.
  EXPECT_TRUE(kit::wait_for([&] { return !fs::exists(record); }, 120s)) << "install.json: " << read_file(record);
  EXPECT_TRUE(program.wait_for_engine_request("POST", "/api/agents")) << "the first assistant was not made";
  EXPECT_TRUE(program.wait_for_steps_done(3)) << "the assistant screen did not follow the run";
  program.screenshot("result");
}

}  // namespace
}  // namespace tovane
