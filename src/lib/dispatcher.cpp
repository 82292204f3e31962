/*
 * Routes one page call to its table entry and sees that it is answered. Synchronous bodies run
 * right here on the calling thread; asynchronous calls are moved into a task on the application's
 * executor. Both ways read the arguments first, and a reading error is answered without running
 * the body.
 */
#include "lib/dispatcher.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/log.hpp"

namespace tovane::lib {
namespace {

namespace asio = boost::asio;

// The task of an asynchronous command: reads its arguments, runs its body and answers. The one
// catch of the task: whatever escapes the body still answers the page.
asio::awaitable<void> run_async(const command_entry* entry, framework::application& app, framework::invocation call) {
  // Taken before the try block so that the catch can answer through it too.
  const framework::reply_channel reply = call.reply;
  try {
    auto args = framework::read_arguments(call.command, call.args, entry->args);
    if (!args) {
      reply.send(framework::command_error(args.error()));
      co_return;
    }
    // The arguments were read above, before these moves empty the call. c lives in this
    // coroutine's frame, so the body's references stay valid until it finishes.
    command_call c{app,
                   std::move(call.command),
                   std::move(call.window_label),
                   std::move(call.page_url),
                   std::move(*args),
                   std::move(call.args_text),
                   call.caller};
    reply.send(co_await entry->async(c));
  } catch (const std::exception& e) {
    tovane::log_line("command " + std::string(entry->name) + " failed: " + e.what());
    reply.send(framework::command_error(e.what()));
  }
}

}  // namespace

bool dispatch(const std::vector<command_entry>& table, framework::application& app, framework::invocation call) {
  const command_entry* entry = find_command(table, call.command);
  if (entry == nullptr) return false;
  if (entry->mode == run_mode::async) {
    // The task owns the moved call but only points to entry, so the table must outlive it.
    asio::co_spawn(app.executor(), run_async(entry, app, std::move(call)), asio::detached);
    return true;
  }
  auto args = framework::read_arguments(call.command, call.args, entry->args);
  if (!args) {
    call.reply.send(framework::command_error(args.error()));
    // True means the call was handled, even though the answer is an error; false is kept for
    // unknown names.
    return true;
  }
  command_call c{app, call.command, call.window_label, call.page_url, std::move(*args), call.args_text, call.caller};
  call.reply.send(entry->sync(c));
  return true;
}

framework::invoke_handler invoke_handler() {
  return [](framework::application& app, framework::invocation call) {
    return dispatch(command_table(), app, std::move(call));
  };
}

}  // namespace tovane::lib
