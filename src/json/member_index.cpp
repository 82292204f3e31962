#include "json/member_index.hpp"

#include "json/keyed_hash.hpp"

namespace tovane::json {
namespace {

// Up to this many members a plain search is faster than hashing.
constexpr std::size_t linear_search_limit = 8;

// Keyed, so a sender cannot choose names that pile up in one run of slots.
std::uint32_t hash_of(std::string_view name) { return static_cast<std::uint32_t>(keyed_hash(name)); }

}  // namespace

member_index::lookup member_index::find(std::span<const std::pair<std::string, value>> members,
                                        std::string_view name) const {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == name) return {i};
    }
    return {};
  }
  const std::uint32_t hash = hash_of(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    ++probes_;
    const std::size_t held = slots_[slot];
    if (held == 0) return {std::nullopt, hash};
    if (hashes_[held - 1] == hash && members[held - 1].first == name) return {held - 1};
  }
}

void member_index::add_last(std::span<const std::pair<std::string, value>> members, const lookup& missed) {
  if (members.size() <= linear_search_limit) return;
  if (slots_.empty()) {
    // The first table: the names so far were searched without hashing.
    for (const auto& member : members) hashes_.push_back(hash_of(member.first));
  } else {
    hashes_.push_back(missed.hash);
  }
  // The table stays at most half full.
  if (members.size() * 2 > slots_.size()) {
    std::size_t size = 32;
    while (size < members.size() * 4) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < members.size(); ++i) place(i);
    return;
  }
  place(members.size() - 1);
}

void member_index::place(std::size_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashes_[position] & mask;
  for (++probes_; slots_[slot] != 0; ++probes_) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
}

}  // namespace tovane::json
