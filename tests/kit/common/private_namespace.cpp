/*
 * Compares the namespace links of this process with those of process 1 and of the ancestors found
 * by following parent ids through /proc. Doubt counts as shared, so a caller is refused unless
 * some comparison succeeded.
 */
#include "common/private_namespace.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tovane::kit {
namespace {

// A namespace link names an inode of nsfs: two processes share a namespace when it is the same one.
using namespace_id = std::pair<dev_t, ino_t>;

struct namespaces {
  namespace_id mnt;
  namespace_id net;
};

std::optional<namespace_id> namespace_of(const std::string& process, const char* kind) {
  struct stat st {};
  if (::stat(("/proc/" + process + "/ns/" + kind).c_str(), &st) != 0) return std::nullopt;
  return namespace_id{st.st_dev, st.st_ino};
}

std::optional<namespaces> namespaces_of(const std::string& process) {
  const auto mnt = namespace_of(process, "mnt");
  const auto net = namespace_of(process, "net");
  if (!mnt || !net) return std::nullopt;
  return namespaces{*mnt, *net};
}

pid_t parent_of(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);) {
    // For "PPid:\t812" the rest after five characters is "\t812"; stol skips the tab and gives
    // 812.
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return 0;
}

}  // namespace

bool in_private_namespace() {
  const auto own = namespaces_of("self");
  if (!own) return false;
  std::vector<pid_t> others{1};
  // Process 1 is already listed, so the walk stops there, or at the 0 parent_of returns for an
  // unreadable status. The cap bounds the walk.
  for (pid_t p = ::getppid(); p > 1 && others.size() < 4096; p = parent_of(p)) others.push_back(p);
  bool compared = false;
  for (const pid_t p : others) {
    const auto theirs = namespaces_of(std::to_string(p));
    if (!theirs) continue;
    compared = true;
    // One shared namespace is enough to refuse, even if the other differs.
    if (theirs->mnt == own->mnt || theirs->net == own->net) return false;
  }
  return compared;
}

}  // namespace tovane::kit
