/*
 * Swaps the user's folder variables for ones inside a fresh folder and puts them back afterwards.
 * Every change goes through set_env, which records the previous value in saved_ first; the
 * destructor replays that record backwards. The two file helpers are independent of this state.
 */
#include "home/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace tovane::kit {

temp_home::temp_home() : root_("home") {
  for (const char* dir : {"home", "config", "data", "cache", "runtime", "tmp"}) {
    std::filesystem::create_directories(root() / dir);
  }
  ::chmod(path("runtime").c_str(), 0700);
  set_env("HOME", path("home").string());
  set_env("XDG_CONFIG_HOME", path("config").string());
  set_env("XDG_DATA_HOME", path("data").string());
  set_env("XDG_CACHE_HOME", path("cache").string());
  set_env("XDG_RUNTIME_DIR", path("runtime").string());
  set_env("TMPDIR", path("tmp").string());
  set_env("XDG_DOCUMENTS_DIR", std::nullopt);
  set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
}

temp_home::~temp_home() {
  // Newest first matters when a variable was set twice: HOME set here and then unset by a test
  // leaves two records, and the older one, the real HOME, must be applied last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  // The folder itself goes with root_, after this: without following any link left in it.
}

std::filesystem::path temp_home::app_dir() const { return path("config/ai.tovane.desktop"); }

void temp_home::set_env(const std::string& name, std::optional<std::string> value) {
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  // A bare file name has an empty parent, which create_directories would reject.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing here exposes write errors that the stream's destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tovane::kit
