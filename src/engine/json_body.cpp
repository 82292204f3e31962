#include "engine/json_body.hpp"

namespace tovane::engine {

std::optional<json::value> parse_json_document(std::string_view bytes) {
  // The JSON library skips a byte-order mark; the engine's records must not start with one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  json::value doc = json::value::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace tovane::engine
