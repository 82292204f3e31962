#include "config/config_file.hpp"

#include <mutex>

#include "base/utf8.hpp"
#include "config/folders.hpp"
#include "config/profile.hpp"
#include "json/reader.hpp"
#include "platform/file_io.hpp"

namespace tovane::config {
namespace {

constexpr const char* config_file_name = "config.json";

std::mutex& save_lock() {
  static std::mutex lock;
  return lock;
}

// The legacy rule: a text that is not an object with a "setup_completed" member predates setup
// tracking, so its setup counts as finished.
bool predates_setup_tracking(std::string_view text) {
  auto parsed = json::parse_strict(text);
  return !parsed || !parsed->is_object() || !parsed->contains("setup_completed");
}

AppConfig read_config_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) {
    AppConfig defaults;
    if (!text.error().not_found()) defaults.read_failure.text = text.error().text;
    return defaults;
  }
  if (!utf8::is_valid(*text)) return AppConfig{};
  AppConfig config = parse_app_config(*text).value_or(AppConfig{});
  if (!config.setup_completed && predates_setup_tracking(*text)) config.setup_completed = "legacy";
  return config;
}

result<void> save_unlocked(const AppConfig& config) {
  if (config.read_failure.text) return fail(*config.read_failure.text);
  auto dir = config_dir();
  if (!dir) return fail("no config dir");
  if (auto made = platform::create_folders(*dir); !made) return fail(made.error().text);
  if (auto written = platform::replace_file(*dir / config_file_name, config_text(config), 0600); !written) {
    return fail(written.error().text);
  }
  return {};
}

}  // namespace

AppConfig load_config() {
  auto dir = config_dir();
  if (!dir) return AppConfig{};
  AppConfig config = read_config_file(*dir / config_file_name);
  if (read_profile_name()) config.reuse_external_engine = false;
  return config;
}

result<void> save_config(const AppConfig& config) {
  std::lock_guard guard(save_lock());
  return save_unlocked(config);
}

result<AppConfig> update_config(const std::function<void(AppConfig&)>& change) {
  std::lock_guard guard(save_lock());
  AppConfig config = load_config();
  change(config);
  if (auto saved = save_unlocked(config); !saved) return fail(saved.error());
  return config;
}

result<AppConfig> update_config_if(const std::function<bool(AppConfig&)>& change) {
  std::lock_guard guard(save_lock());
  AppConfig config = load_config();
  if (!change(config)) return config;
  if (auto saved = save_unlocked(config); !saved) return fail(saved.error());
  return config;
}

}  // namespace tovane::config
