#include "engine/port_choice.hpp"

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/cloexec_socket.hpp"
#include "platform/unique_fd.hpp"

namespace tovane::engine {
namespace {

// Binds and listens on 127.0.0.1:port, answers the bound port, and closes the socket at once.
std::optional<std::uint16_t> try_listen(std::uint16_t port) {
  platform::unique_fd fd;
  if (net::open_descriptor(AF_INET, SOCK_STREAM, 0, fd)) return std::nullopt;
  const int on = 1;
  // Like the engine's own listener: a port left in TIME_WAIT counts as free.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  if (::listen(fd.get(), 1) != 0) return std::nullopt;
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t choose_port(std::uint16_t requested) {
  if (requested != 0 && try_listen(requested)) return requested;
  if (const auto assigned = try_listen(0)) return *assigned;
  return requested;
}

}  // namespace tovane::engine
