/*
 * Reads an engine's build record and compares two such records by commit and build time. A missing
 * or unusable text makes the comparison answer none, which callers must keep apart from "same" and
 * "different".
 */
#include "engine/build_identity.hpp"

#include "base/text.hpp"
#include "engine/bundled_engine.hpp"
#include "engine/json_body.hpp"
#include "json/member.hpp"
#include "platform/file_io.hpp"

namespace tovane::engine {

std::optional<std::string> json_text_field(const json::value& value, std::string_view name) {
  const auto member = json::string_member(value, name);
  if (!member) return std::nullopt;
  const std::string_view text = trim_unicode_space(*member);
  // An empty text must count as missing, since it is a prefix of any commit and would match them
  // all.
  if (text.empty() || text == "unknown") return std::nullopt;
  return std::string(text);
}

std::optional<bool> engine_build_differs(const json::value& a, const json::value& b) {
  const auto commit_a = json_text_field(a, "commit");
  if (!commit_a) return std::nullopt;
  const auto commit_b = json_text_field(b, "commit");
  if (!commit_b) return std::nullopt;
  const auto built_a = json_text_field(a, "built_at");
  if (!built_a) return std::nullopt;
  const auto built_b = json_text_field(b, "built_at");
  if (!built_b) return std::nullopt;
  // Allows for shortened commits: "a1b2c3d" matches "a1b2c3d4e5". With equal build times the
  // answer is then false, with different ones true.
  const bool commits_match = commit_a->starts_with(*commit_b) || commit_b->starts_with(*commit_a);
  return !(commits_match && *built_a == *built_b);
}

std::optional<json::value> read_build_info_file(const std::filesystem::path& file) {
  const auto bytes = platform::read_file(file);
  if (!bytes) return std::nullopt;
  return parse_json_document(*bytes);
}

std::optional<json::value> read_engine_build_info(framework::app& app) {
  const auto program = find_bundled_engine(app);
  if (!program || !program->has_parent_path()) return std::nullopt;
  // The record is looked up beside the engine program found, so it describes that copy.
  return read_build_info_file(program->parent_path() / "_internal" / "build_info.json");
}

}  // namespace tovane::engine
