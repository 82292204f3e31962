/*
 * Keeps the device keys in one sealed file and guards it against being overwritten by mistake.
 * Reading sorts the outcome into four states: loading flattens them to a map that is empty unless
 * the read succeeded, while saving uses them to decide whether the file may be replaced. Both
 * writing calls hold one process-wide mutex from reading to replacing; plain loads take no lock.
 */
#include "hub/hub_keys.hpp"

#include <filesystem>
#include <mutex>

#include "config/folders.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/data_protection.hpp"
#include "platform/file_io.hpp"
#include "platform/set_aside.hpp"

namespace tovane::hub {
namespace {

constexpr const char* keys_file_name = "hub-keys.json";

std::mutex& keys_lock() {
  static std::mutex lock;
  return lock;
}

// What reading the file came to.
struct keys_read {
  // A missing file may simply be created. An io_failure may hide good keys, so it blocks saving;
  // unusable means the bytes were read but could not be opened or parsed.
  enum class state { missing, read, io_failure, unusable } how = state::missing;
  hub_key_map keys;
  std::string io_error;
};

// All or nothing: {"a":"x","b":1} is rejected whole, because a partial map saved back would lose
// the entry that was skipped.
std::optional<hub_key_map> parse_keys(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  hub_key_map keys;
  for (const auto& [id, key] : parsed->items()) {
    if (!key.is_string()) return std::nullopt;
    keys[id] = key.get<std::string>();
  }
  return keys;
}

keys_read read_keys(const std::filesystem::path& file) {
  keys_read out;
  auto content = platform::read_file(file);
  if (!content) {
    // Only "not found" keeps the initial state missing; any other read error must stay
    // distinguishable, or the next save would replace the file.
    if (!content.error().not_found()) {
      out.how = keys_read::state::io_failure;
      out.io_error = content.error().text;
    }
    return out;
  }
  std::string text = std::move(*content);
  // Text that does not look sealed goes to the parser as it stands; the next successful write
  // stores it sealed.
  if (platform::looks_protected(text)) {
    auto opened = platform::unprotect(text);
    if (!opened) {
      out.how = keys_read::state::unusable;
      return out;
    }
    text = std::move(*opened);
  }
  auto keys = parse_keys(text);
  if (!keys) {
    out.how = keys_read::state::unusable;
    return out;
  }
  out.how = keys_read::state::read;
  out.keys = std::move(*keys);
  return out;
}

// The caller must hold keys_lock. The file is read again here because the map alone cannot tell a
// missing file from one that could not be read.
result<void> save_unlocked(const hub_key_map& keys) {
  const auto dir = config::config_dir();
  if (!dir) return fail("geen configuratiemap");
  const auto file = *dir / keys_file_name;
  const keys_read current = read_keys(file);
  if (current.how == keys_read::state::io_failure) return fail(current.io_error);
  // Reports success without writing, so erasing a key while the file is unusable leaves that file
  // in place.
  if (current.how == keys_read::state::unusable && keys.empty()) return ok();
  // Sealed before anything is moved: a key that cannot seal leaves the file where it was.
  auto sealed = platform::protect(hub_keys_text(keys));
  if (!sealed) return fail(sealed.error());
  if (current.how == keys_read::state::unusable) {
    if (auto kept = platform::set_aside_unreadable(file); !kept) return fail(kept.error().text);
  }
  if (auto made = platform::create_folders(*dir); !made) return fail(made.error().text);
  if (auto written = platform::replace_file(file, *sealed, 0600); !written) return fail(written.error().text);
  return ok();
}

}  // namespace

std::string hub_keys_text(const hub_key_map& keys) {
  json::value object = json::value::object();
  for (const auto& [id, key] : keys) object[id] = key;
  return json::write_compact(object);
}

hub_key_map load_hub_keys() {
  const auto dir = config::config_dir();
  if (!dir) return {};
  return read_keys(*dir / keys_file_name).keys;
}

result<void> save_hub_keys(const hub_key_map& keys) {
  std::lock_guard guard(keys_lock());
  return save_unlocked(keys);
}

// The change runs with the lock held and must not call save_hub_keys or update_hub_keys: the mutex
// is not recursive.
result<void> update_hub_keys(const std::function<void(hub_key_map&)>& change) {
  std::lock_guard guard(keys_lock());
  // Loaded inside the lock, so the change starts from the last finished write and not from a map
  // another writer is about to replace.
  hub_key_map keys = load_hub_keys();
  change(keys);
  return save_unlocked(keys);
}

std::optional<std::string> hub_key_for(std::string_view id) {
  const hub_key_map keys = load_hub_keys();
  const auto it = keys.find(std::string(id));
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

}  // namespace tovane::hub
