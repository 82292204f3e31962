#pragma once
// The machine's LAN address: the local address of a UDP socket connected towards an outside
// address, which makes the system pick the route without sending anything.

#include <optional>
#include <string>

namespace tovane::service {

// Where the probe socket is connected; the outside address in the program, another in tests.
struct lan_probe_target {
  std::string address = "8.8.8.8";
  unsigned short port = 80;
};

// The IPv4 address of the interface the system would use for the target, or nothing. Never fails.
std::optional<std::string> local_lan_address(const lan_probe_target& target = {});

}  // namespace tovane::service
