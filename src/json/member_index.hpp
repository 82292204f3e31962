#pragma once
// Finds a member name among the members of one object read so far, in constant time on average,
// so that reading an object stays linear in its number of members.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace tovane::json {

using member_list = std::vector<std::pair<std::string, value>>;

class member_index {
 public:
  // What a search found: the member's position, or for a name not there its hash, which add_last
  // takes so that each name is hashed once.
  struct lookup {
    std::optional<std::size_t> position;
    std::uint32_t hash = 0;
  };

  // Looks for the member called name among members.
  lookup find(std::span<const std::pair<std::string, value>> members, std::string_view name) const;
  // Records that members.back() was added under the name that missed was searched for.
  void add_last(std::span<const std::pair<std::string, value>> members, const lookup& missed);
  // How many table slots the searches and insertions looked at so far; the cost of the index.
  std::size_t probes() const { return probes_; }

 private:
  void place(std::size_t position);

  // Open addressing over member positions; a slot holds position + 1, and 0 when empty. Small
  // objects have no table and are searched member by member. 32 bits suffice: every member takes
  // at least four bytes of text, so no table reaches 2^32 slots.
  std::vector<std::uint32_t> slots_;
  // Each member's hash, kept once there is a table so that growing it hashes nothing again.
  std::vector<std::uint32_t> hashes_;
  mutable std::size_t probes_ = 0;
};

}  // namespace tovane::json
