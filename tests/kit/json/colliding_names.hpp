#pragma once
// Member names crafted to collide under the unkeyed standard hash, as a hostile sender would find them.

#include <cstddef>
#include <string>
#include <vector>

namespace tovane::kit {

// `count` seven-letter names whose unkeyed standard hash agrees in the bits under `mask`, found by
// trying names one by one: the same in every process, since that hash has a fixed seed.
std::vector<std::string> names_colliding_without_a_key(std::size_t count, std::size_t mask);

}  // namespace tovane::kit
