#pragma once
// Choosing the engine's loopback port.

#include <cstdint>

namespace tovane::engine {

// The requested port when a listener can bind it on 127.0.0.1 now, else one the system assigns;
// the requested port regardless when neither test works. A requested 0 always gets an assigned port.
std::uint16_t choose_port(std::uint16_t requested);

}  // namespace tovane::engine
