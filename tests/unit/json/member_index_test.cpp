#include "json/member_index.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "json/colliding_names.hpp"

namespace tovane::json {
namespace {

// Adds the names one by one as the reader does, each searched for first; returns the probes.
std::size_t index_probes(const std::vector<std::string>& names) {
  member_list members;
  member_index index;
  for (const auto& name : names) {
    const auto missed = index.find(members, name);
    EXPECT_FALSE(missed.position.has_value()) << name;
    members.emplace_back(name, value(members.size()));
    index.add_last(members, missed);
  }
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(index.find(members, names[i]).position, i);
  return index.probes();
}

TEST(MemberIndex, NamesCollidingUnderTheUnkeyedHashCostLikeOrdinaryOnes) {
  // 2,048 names fill a table of 4,096 slots, so names agreeing in the low 12 bits would share a
  // single run of slots at every size the table passes through.
  constexpr std::size_t count = 2048;
  const auto crafted = kit::names_colliding_without_a_key(count, 4096 - 1);
  std::vector<std::string> ordinary;
  for (std::size_t i = 0; i < count; ++i) ordinary.push_back("m" + std::to_string(1000000 + i));

  const std::size_t ordinary_probes = index_probes(ordinary);
  const std::size_t crafted_probes = index_probes(crafted);
  // Three lookups or insertions per name, each a few probes at a table at most half full; one run
  // of colliding names would cost about count * count / 2.
  EXPECT_LE(ordinary_probes, 16 * count);
  EXPECT_LE(crafted_probes, 16 * count) << "ordinary names took " << ordinary_probes << " probes";
}

TEST(MemberIndex, FindsEveryNameAmongManyAndNoOther) {
  member_list members;
  member_index index;
  for (std::size_t i = 0; i < 1000; ++i) {
    const std::string name = "k" + std::to_string(i);
    const auto missed = index.find(members, name);
    ASSERT_FALSE(missed.position.has_value()) << name;
    members.emplace_back(name, value(i));
    index.add_last(members, missed);
  }
  for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ(index.find(members, "k" + std::to_string(i)).position, i);
  EXPECT_FALSE(index.find(members, "k1000").position.has_value());
  EXPECT_FALSE(index.find(members, "").position.has_value());
}

}  // namespace
}  // namespace tovane::json
