#include "json/colliding_names.hpp"

#include <functional>
#include <string_view>

namespace tovane::kit {

std::vector<std::string> names_colliding_without_a_key(std::size_t count, std::size_t mask) {
  static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz012345";
  std::vector<std::string> names;
  // The name is a counter in base 32, its digits kept as positions in `digits`.
  std::vector<std::size_t> counter(7, 0);
  std::string name(counter.size(), digits[0]);
  const std::size_t target = std::hash<std::string_view>{}(name)&mask;
  while (names.size() < count) {
    if ((std::hash<std::string_view>{}(name)&mask) == target) names.push_back(name);
    for (std::size_t i = 0; i < counter.size(); ++i) {
      counter[i] = (counter[i] + 1) % 32;
      name[i] = digits[counter[i]];
      if (counter[i] != 0) break;
    }
  }
  return names;
}

}  // namespace tovane::kit
