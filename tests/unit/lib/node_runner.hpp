#pragma once
// Runs a script in node over a JSON input and reads back the JSON it prints: how page scripts made
// by the shell are checked in a real JavaScript engine.

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "home/temp_home.hpp"
#include "json/value.hpp"
#include "platform/process.hpp"
#include "platform/tool_lookup.hpp"

namespace tovane::test {

// Whether node can be found on PATH.
inline bool node_available() { return platform::find_on_path("node").has_value(); }

// Writes the runner and the input into the home, runs `node runner input`, and answers what the
// runner printed on standard output, parsed; an error names a failed start, exit or output.
inline tovane::result<json::value> run_in_node(const kit::temp_home& home, const std::string& runner,
                                               const json::value& input) {
  const auto node = platform::find_on_path("node");
  if (!node) return tovane::fail("node is not installed");
  kit::write_text(home.path("runner.js"), runner);
  kit::write_text(home.path("input.json"), input.dump());
  platform::spawn_options o;
  o.program = *node;
  o.args = {home.path("runner.js").string(), home.path("input.json").string()};
  const auto ran = platform::run_captured(o, std::chrono::seconds(60));
  if (!ran) return tovane::fail(ran.error());
  if (ran->exit_code != 0) return tovane::fail("node exit " + std::to_string(ran->exit_code) + ": " + ran->err);
  return json::value::parse(ran->out);
}

}  // namespace tovane::test
