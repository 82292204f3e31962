/*
 * Runs one configured line to its end and maps the exit code to success or an error text.
 */
#include "engine/shell_command.hpp"

#include "base/text.hpp"
#include "platform/process.hpp"

namespace tovane::engine {

result<void> run_shell_command(const std::string& line) {
  auto run = platform::run_captured({.program = "cmd", .args = {"/C", line}});
  if (!run) return fail(run.error());
  if (run->exit_code == 0) return ok();
  // Output is decoded first because the trimming works on text.
  return fail(std::string(trim_unicode_space(platform::decode_output(run->err))));
}

}  // namespace tovane::engine
