#include "engine/json_body.hpp"

#include "json/reader.hpp"

namespace tovane::engine {

std::optional<json::value> parse_json_document(std::string_view bytes) {
  // The strict reader refuses a byte-order mark and keeps the last of repeated members, in time
  // linear in the size of the reply.
  auto doc = json::parse_strict(bytes);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace tovane::engine
