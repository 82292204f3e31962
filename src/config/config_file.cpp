#include "config/config_file.hpp"

#include <mutex>

#include "base/utf8.hpp"
#include "config/folders.hpp"
#include "config/profile.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "platform/file_io.hpp"
#include "platform/set_aside.hpp"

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
  return !parsed || json::find_member(*parsed, "setup_completed") == nullptr;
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

// Makes way for a save: a stored file that cannot be read fails the save with the read error's
// text, and one whose text is not a record (not UTF-8, or rejected by the reading rules) is kept
// under another name, so that no save ever writes over settings.
result<void> make_way_for_save(const std::filesystem::path& path) {
  auto stored = platform::read_file(path);
  if (!stored) {
    if (stored.error().not_found()) return {};
    return fail(stored.error().text);
  }
  if (utf8::is_valid(*stored) && parse_app_config(*stored)) return {};
  if (auto kept = platform::set_aside_unreadable(path); !kept) return fail(kept.error().text);
  return {};
}

result<void> save_unlocked(const AppConfig& config) {
  if (config.read_failure.text) return fail(*config.read_failure.text);
  auto dir = config_dir();
  if (!dir) return fail("no config dir");
  const auto path = *dir / config_file_name;
  if (auto made_way = make_way_for_save(path); !made_way) return made_way;
  if (auto made = platform::create_folders(*dir); !made) return fail(made.error().text);
  if (auto written = platform::replace_file(path, config_text(config), 0600); !written) {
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
