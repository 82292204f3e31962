#include "home/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace tovane::kit {
namespace {

std::filesystem::path make_temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/tovane-home-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

temp_home::temp_home() : root_(make_temp_root()) {
  for (const char* dir : {"home", "config", "data", "cache", "runtime", "tmp"}) {
    std::filesystem::create_directories(root_ / dir);
  }
  ::chmod((root_ / "runtime").c_str(), 0700);
  set_env("HOME", (root_ / "home").string());
  set_env("XDG_CONFIG_HOME", (root_ / "config").string());
  set_env("XDG_DATA_HOME", (root_ / "data").string());
  set_env("XDG_CACHE_HOME", (root_ / "cache").string());
  set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  set_env("TMPDIR", (root_ / "tmp").string());
  set_env("XDG_DOCUMENTS_DIR", std::nullopt);
  set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
}

temp_home::~temp_home() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  if (std::getenv("TOVANE_KEEP_TEMP") == nullptr) {
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }
}

std::filesystem::path temp_home::app_dir() const { return root_ / "config" / "ai.tovane.desktop"; }

void temp_home::set_env(const std::string& name, std::optional<std::string> value) {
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
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tovane::kit
