#include "common/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace tovane::kit {
namespace {

namespace fs = std::filesystem;

// Gives the owner full access to every folder of the tree; anything that is not a folder (a link
// above all) is left as it is, and no link is followed into another tree.
void make_folders_writable(const fs::path& dir) noexcept {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(AT_FDCWD, dir.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) make_folders_writable(it->path());
}

}  // namespace

temp_dir::temp_dir(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  std::string pattern = (ec ? fs::path("/tmp") : base) / ("tovane-" + std::string(prefix) + "-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temp folder " + pattern);
  path_ = pattern;
}

temp_dir::~temp_dir() {
  if (std::getenv("TOVANE_KEEP_TEMP") == nullptr) remove_tree(path_);
}

void remove_tree(const fs::path& root) noexcept {
  make_folders_writable(root);
  // remove_all removes a symbolic link itself and never descends through one.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace tovane::kit
