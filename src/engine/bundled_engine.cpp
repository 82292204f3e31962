/*
 * Locates the engine program below the folder of the running executable by testing whether the
 * expected path exists.
 */
#include "engine/bundled_engine.hpp"

#include <system_error>

#include "platform/tool_lookup.hpp"

namespace tovane::engine {

std::optional<std::filesystem::path> find_bundled_engine_in(const std::filesystem::path& resource_dir) {
  auto program = resource_dir / "tovane-engine" / "tovane-engine.exe";
  std::error_code ec;
  // With the error code overload, a path that cannot be checked counts as absent instead of
  // throwing.
  if (!std::filesystem::exists(program, ec)) return std::nullopt;
  return program;
}

std::optional<std::filesystem::path> find_bundled_engine(framework::app&) {
  const auto resources = platform::executable_dir();
  if (!resources) return std::nullopt;
  return find_bundled_engine_in(*resources);
}

}  // namespace tovane::engine
