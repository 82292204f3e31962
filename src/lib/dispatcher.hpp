#pragma once
// The invoke handler: finds a command by its exact name, reads its arguments and runs it in its
// way; synchronous commands are answered before it returns, asynchronous ones from their task.

#include <vector>

#include "framework/application.hpp"
#include "lib/command_table.hpp"

namespace tovane::lib {

// Takes a call that passed the access check; false for a name the table does not hold (the
// framework then answers "Command {name} not found"). Main thread.
bool dispatch(const std::vector<command_entry>& table, framework::application& app, framework::invocation call);

// The invoke handler over the shell's command table.
framework::invoke_handler invoke_handler();

}  // namespace tovane::lib
