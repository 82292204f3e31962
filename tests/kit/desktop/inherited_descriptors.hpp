#pragma once
// What the program's web engine processes inherited from it, and what a process it starts later
// would inherit: the program's own descriptors of every kind (sockets, pipes, files, devices,
// event descriptors) that a WebKit process below it also holds, or that are not close-on-exec. Read
// from /proc; an open file counts as shared only when both hold the same open description.

#include <string>
#include <vector>

namespace tovane::kit {

// One descriptor of the program as /proc shows it.
struct program_descriptor {
  int fd = -1;
  std::string target;  // "socket:[N]", "/path/of/file", "anon_inode:[eventpoll]"
  std::string what;    // "tcp port PORT listening", "unix /path", "unix" (unnamed), "pipe", "file", "event"…
  bool close_on_exec = false;
};

// The processes below pid whose name starts with "WebKit" (the web and network processes).
std::vector<int> web_engine_processes(int pid);

// The program's own descriptors, as above; left out are its standard streams and what the web engine
// keeps open in the program's process itself: the kernel status files under /proc and /sys (its
// memory monitor's) and /dev/urandom (its random sources').
std::vector<program_descriptor> own_descriptors(int pid);

// Lines "{fd} -> {target} ({what})" for each of the program's own descriptors that is not
// close-on-exec, so that any process it starts from now on would inherit it; empty when none.
std::vector<std::string> inheritable_descriptors(int pid);

// Lines "{child name} {child pid} holds fd {fd} -> {target} ({what})" for each of the program's own
// descriptors that a web engine process also holds, but for the shared memory and unnamed Unix
// sockets that the web engine hands to its processes itself; empty when none leaked.
std::vector<std::string> descriptors_shared_with_web_engine(int pid);

// Whether a TCP connect to 127.0.0.1:port is refused (nothing listens there any more).
bool loopback_port_refuses(int port);

}  // namespace tovane::kit
