// Fuzz target: the strict JSON reader and the writers. What the reader accepts is valid UTF-8 and
// no deeper than the limit, and writing it out and reading that back gives the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

using namespace tovane;

namespace {

int depth_of(const json::value& v) {
  int deepest = 0;
  if (v.is_structured())
    for (const auto& element : v) deepest = std::max(deepest, depth_of(element));
  return v.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_strict(input);
  auto strict = json::parse_strict(input, {.refuse_duplicate = [](auto, auto) { return true; }});
  if (!parsed) {
    if (strict) std::abort();  // refusing repeated names never lets more through
    if (parsed.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  if (!utf8::is_valid(input) || depth_of(*parsed) > json::max_depth) std::abort();
  if (strict && json::write_compact(*strict) != json::write_compact(*parsed)) std::abort();

  const std::string compact = json::write_compact(*parsed);
  const std::string pretty = json::write_pretty(*parsed);
  auto again = json::parse_strict(compact);
  auto from_pretty = json::parse_strict(pretty);
  if (!again || !from_pretty) std::abort();
  if (json::write_compact(*again) != compact || json::write_compact(*from_pretty) != compact) std::abort();
  if (json::write_pretty(*again) != pretty) std::abort();
  return 0;
}
