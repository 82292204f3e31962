#include "desktop/inherited_descriptors.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace tovane::kit {
namespace {

namespace fs = std::filesystem;

std::string proc(int pid, const std::string& rest) { return "/proc/" + std::to_string(pid) + "/" + rest; }

std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::map<int, std::string> open_descriptors(int pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(proc(pid, "fd"), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    const auto target = fs::read_symlink(it->path(), link_error);
    if (!link_error) out[std::stoi(it->path().filename().string())] = target.string();
  }
  return out;
}

// Socket inode → what it is, from the program's network namespace tables.
std::map<std::string, std::string> named_sockets(int pid) {
  std::map<std::string, std::string> out;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream in(proc(pid, std::string("net/") + table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (inode.empty() || inode == "0") continue;
      const auto port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
      const bool listening = std::string(table).starts_with("tcp") && state == "0A";
      out["socket:[" + inode + "]"] =
          std::string(table) + " port " + std::to_string(port) + (listening ? " listening" : "");
    }
  }
  std::ifstream in(proc(pid, "net/unix"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, path;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
    out["socket:[" + inode + "]"] = path.empty() ? "unix" : "unix " + path;
  }
  return out;
}

// What a descriptor that is not a socket of the tables is: "pipe", "shared memory", "file",
// "folder", "device", "event", or "other".
std::string kind_of(int pid, int fd, const std::string& target) {
  if (target.starts_with("socket:")) return "socket";
  if (target.starts_with("pipe:")) return "pipe";
  if (target.starts_with("/memfd:")) return "shared memory";
  if (target.starts_with("/")) {
    struct stat st {};
    if (::stat(proc(pid, "fd/" + std::to_string(fd)).c_str(), &st) != 0) return "other";
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
    if (S_ISFIFO(st.st_mode)) return "pipe";
    return "other";
  }
  for (const char* kind : {"anon_inode:[eventpoll]", "anon_inode:[eventfd]", "anon_inode:[timerfd]",
                           "anon_inode:[signalfd]", "anon_inode:inotify", "anon_inode:[pidfd]"})
    if (target == kind) return "event";
  return "other";
}

// Kept open in the program's process by the web engine itself, without close-on-exec, and never
// opened by the shell: the kernel status files its memory monitor reads, and /dev/urandom, which the
// random sources of its allocator and of its utility library hold (the shell takes random bytes
// from OpenSSL and std::random_device, which keep no descriptor).
bool web_engine_own(const std::string& target) {
  return target.starts_with("/proc/") || target.starts_with("/sys/") || target == "/dev/urandom";
}

// What the web engine hands to its own processes on purpose, over its IPC or at their start:
// shared memory and unnamed Unix sockets. Holding one of those is no sign that a descriptor leaked;
// one of the shell's would reach a web engine process only by inheritance, which the close-on-exec
// check sees.
bool handed_on_purpose(const program_descriptor& d) { return d.what == "shared memory" || d.what == "unix"; }

// The descriptor's close-on-exec flag, which /proc shows among its open flags.
bool close_on_exec(int pid, int fd) {
  std::ifstream in(proc(pid, "fdinfo/" + std::to_string(fd)));
  std::string name;
  std::string value;
  while (in >> name >> value)
    if (name == "flags:") return (std::stoul(value, nullptr, 8) & O_CLOEXEC) != 0;
  return false;
}

bool same_open_file(int pid_a, int fd_a, int pid_b, int fd_b) {
  return ::syscall(SYS_kcmp, pid_a, pid_b, KCMP_FILE, fd_a, fd_b) == 0;
}

}  // namespace

std::vector<int> web_engine_processes(int pid) {
  std::multimap<int, int> children;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = first_line(it->path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<int> found;
  std::vector<int> todo{pid};
  while (!todo.empty()) {
    const int next = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(next); it != end; ++it) {
      todo.push_back(it->second);
      if (first_line(proc(it->second, "comm")).starts_with("WebKit")) found.push_back(it->second);
    }
  }
  return found;
}

std::vector<program_descriptor> own_descriptors(int pid) {
  const auto sockets = named_sockets(pid);
  std::vector<program_descriptor> out;
  for (const auto& [fd, target] : open_descriptors(pid)) {
    if (fd <= 2 || web_engine_own(target)) continue;
    const auto socket = sockets.find(target);
    const std::string what = socket != sockets.end() ? socket->second : kind_of(pid, fd, target);
    out.push_back({fd, target, what, close_on_exec(pid, fd)});
  }
  return out;
}

std::vector<std::string> inheritable_descriptors(int pid) {
  std::vector<std::string> out;
  for (const auto& d : own_descriptors(pid))
    if (!d.close_on_exec) out.push_back(std::to_string(d.fd) + " -> " + d.target + " (" + d.what + ")");
  return out;
}

std::vector<std::string> descriptors_shared_with_web_engine(int pid) {
  const auto own = own_descriptors(pid);
  std::vector<std::string> shared;
  for (const int child : web_engine_processes(pid)) {
    const auto name = first_line(proc(child, "comm"));
    for (const auto& [child_fd, target] : open_descriptors(child)) {
      for (const auto& d : own) {
        if (handed_on_purpose(d)) continue;
        // A socket is the same socket wherever its inode shows; a file or event descriptor must be
        // the same open description, not the same file opened twice.
        const bool same =
            target == d.target && (target.starts_with("socket:") || same_open_file(pid, d.fd, child, child_fd));
        if (same)
          shared.push_back(name + " " + std::to_string(child) + " holds fd " + std::to_string(child_fd) + " -> " +
                           target + " (" + d.what + ")");
      }
    }
  }
  return shared;
}

bool loopback_port_refuses(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool refused = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (errno == ECONNREFUSED) {
      refused = true;
    } else if (errno == EINPROGRESS) {
      // A listener whose queue is full lets the handshake hang; that is not a refusal either.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 5000) == 1) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        refused = error == ECONNREFUSED;
      }
    }
  }
  ::close(fd);
  return refused;
}

}  // namespace tovane::kit
