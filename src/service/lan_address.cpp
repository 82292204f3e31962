/*
 * Opens, binds and connects one UDP socket and reads back its local address; a single error code
 * is passed along, so each of these steps is skipped once an earlier one has failed.
 */
#include "service/lan_address.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "net/cloexec_socket.hpp"

namespace tovane::service {

std::optional<std::string> local_lan_address(const lan_probe_target& target) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  auto ec = net::open_socket(socket, ip::udp::v4());
  // Port 0 lets the system pick a free port.
  if (!ec) socket.bind(ip::udp::endpoint(ip::address_v4::any(), 0), ec);
  const auto address = ec ? ip::address_v4() : ip::make_address_v4(target.address, ec);
  if (!ec) socket.connect(ip::udp::endpoint(address, target.port), ec);
  const auto local = ec ? ip::udp::endpoint() : socket.local_endpoint(ec);
  socket.close();
  if (ec) return std::nullopt;
  return local.address().to_string();
}

}  // namespace tovane::service
