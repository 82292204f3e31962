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
  // The position in members of the member called name, or nothing.
  std::optional<std::size_t> find(std::span<const std::pair<std::string, value>> members, std::string_view name) const;
  // Records that members.back() was added under a name not yet among the others.
  void add_last(std::span<const std::pair<std::string, value>> members);
  // How many table slots the searches and insertions looked at so far; the cost of the index.
  std::size_t probes() const { return probes_; }

 private:
  void rebuild(std::span<const std::pair<std::string, value>> members);
  void place(std::span<const std::pair<std::string, value>> members, std::size_t position);

  // Open addressing over member positions; a slot holds position + 1, and 0 when empty. Small
  // objects have no table and are searched member by member. 32 bits suffice: every member takes
  // at least four bytes of text.
  std::vector<std::uint32_t> slots_;
  mutable std::size_t probes_ = 0;
};

}  // namespace tovane::json
