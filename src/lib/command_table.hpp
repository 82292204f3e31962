#pragma once
// The shell's 43 commands: for each its arguments, the way it runs and its body. Who may call
// which is the manifest's grant table.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "framework/application.hpp"
#include "framework/command_arguments.hpp"
#include "framework/command_result.hpp"
#include "json/value.hpp"

namespace tovane::lib {

using framework::arg_kind;
using framework::arg_spec;

enum class run_mode {
  sync,   // synchronous, on the main thread
  async,  // a task on the async runtime; the dispatcher returns at once
};

// One call with its arguments read, in the table's order.
struct command_call {
  framework::application& app;
  std::string command;
  std::string window_label;
  std::string page_url;
  std::vector<std::optional<json::value>> args;
  std::string args_text;          // the arguments as the page wrote them
  framework::caller_page caller;  // the calling page's kind, as the access check found it

  const std::string& text(std::size_t i) const { return args.at(i)->get_ref<const std::string&>(); }
  bool flag(std::size_t i) const { return args.at(i)->get<bool>(); }
  const json::value& value(std::size_t i) const { return *args.at(i); }
  const std::optional<json::value>& optional(std::size_t i) const { return args.at(i); }
};

// Synchronous bodies run on the main thread. Asynchronous bodies run on the async runtime; the
// call outlives the returned coroutine, so bodies may keep references into it.
using sync_body = std::function<framework::command_result(command_call&)>;
using async_body = std::function<boost::asio::awaitable<framework::command_result>(command_call&)>;

struct command_entry {
  std::string_view name;
  run_mode mode;
  std::vector<arg_spec> args;
  sync_body sync;    // set for sync
  async_body async;  // set for async
};

// The table the shell dispatches, in the order of the command list.
const std::vector<command_entry>& command_table();

// The entry of a name, compared byte for byte; null for an unknown name.
const command_entry* find_command(const std::vector<command_entry>& table, std::string_view name);

}  // namespace tovane::lib
