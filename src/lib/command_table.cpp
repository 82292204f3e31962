/*
 * Ties each command name a page can call to its argument list, its run mode and the function that
 * does the work. The table is built once; the dispatcher looks up an entry by name, reads the
 * call's arguments in the entry's order, and passes them to the body as a command_call. Bodies are
 * thin: they pick arguments by position, forward them with the application, and give back a
 * command_result or a task that yields one. Where a command needs an action from another module,
 * its body hands that over as a function.
 */
#include "lib/command_table.hpp"

#include "config/config_commands.hpp"
#include "engine/engine_commands.hpp"
#include "host/host_info.hpp"
#include "lib/installer_window.hpp"
#include "lib/link_allowlist.hpp"
#include "lib/navigation.hpp"
#include "lib/setup_completion.hpp"
#include "local/local_window.hpp"
#include "local/pending_count.hpp"
#include "menu/menu_refresh.hpp"
#include "engine/engine_stop.hpp"
#include "ollama/ollama_runtime.hpp"
#include "update/update_install.hpp"
#include "update/update_service.hpp"
#include "ollama/ollama_commands.hpp"
#include "ollama_install/install_commands.hpp"
#include "config/setup_state.hpp"
#include "hub/join/code_join.hpp"
#include "hub/compute/compute_share.hpp"
#include "hub/compute/compute_status.hpp"
#include "hub/oidc/login.hpp"
#include "hub/own_server/server_activation.hpp"
#include "hub/server_fetch.hpp"
#include "hub/server_probe.hpp"
#include "hub/join/team_leave.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "hub/proxy/team_status.hpp"
#include "service/service_install.hpp"
#include "service/service_status.hpp"
#include "service/service_uninstall.hpp"

namespace tovane::lib {
namespace {

using framework::command_result;
using framework::null_or_error;
using K = arg_kind;

// Leaves the async body empty. The dispatcher chooses by mode and then calls the matching body
// without testing it, so mode and body must be set together; building entries through these two
// helpers keeps them in step.
command_entry sync_cmd(std::string_view name, std::vector<arg_spec> args, sync_body body) {
  return {name, run_mode::sync, std::move(args), std::move(body), nullptr};
}

// The counterpart for tasks: here the sync body stays empty. The name is held as a view, so it
// must outlive the table, which the string literals below do.
command_entry async_cmd(std::string_view name, std::vector<arg_spec> args, async_body body) {
  return {name, run_mode::async, std::move(args), nullptr, std::move(body)};
}

// open_external for callers that hold the narrow handle; every command runs in the application.
tovane::result<void> open_external_link(framework::app& app, std::string_view url) {
  // The downcast is not checked at run time. It is valid only because the object behind the narrow
  // handle is an application; any other app here would be undefined behaviour.
  return open_external(static_cast<framework::application&>(app), url);
}

// Before an installer takes over: the engine and Ollama children this app started would outlive it
// and hold files that the installer replaces.
void stop_started_children(framework::application& app) {
  // Given to install_update below as a callback, so it captures nothing and gets the application
  // as its argument. The engine is stopped first, then Ollama.
  engine::stop_engine(app);
  ollama::stop_started_ollama(app);
}

// The numbers in each body are positions in the argument list beside it: in setup_state_write,
// text(0) is "name" and value(1) is "value". Reordering or inserting an argument means renumbering
// its body. The accessor must fit the declared kind too, since text and flag throw on a value of
// another JSON type. Bodies whose function returns result<void>, such as installer_attention, pass
// through null_or_error to become a command_result. service_install differs from the rest: it
// forwards args_text, the arguments as written, not the value that was read.
std::vector<command_entry> make_table() {
  return {
      // Start and stop run their command lines on the blocking pool, so a line that never ends
      // cannot freeze the window.
      async_cmd("engine_start", {}, [](command_call& c) { return engine::engine_start(c.app); }),
      async_cmd("engine_stop", {}, [](command_call& c) { return engine::engine_stop(c.app); }),
      async_cmd("engine_status", {}, [](command_call& c) { return engine::engine_status(c.app); }),
      sync_cmd("engine_url", {}, [](command_call& c) { return engine::engine_url(c.app); }),
      sync_cmd("engine_url_local", {}, [](command_call& c) { return engine::engine_url_local(c.app); }),
      async_cmd("ollama_status", {}, [](command_call& c) { return ollama::ollama_status(c.app); }),
      async_cmd("ollama_start", {}, [](command_call& c) { return ollama::ollama_start(c.app); }),
      sync_cmd("ollama_install", {},
               [](command_call& c) { return ollama_install::ollama_install(c.app, open_external_link); }),
      async_cmd("ollama_install_managed", {{"url", K::text}, {"sha256", K::text}},
                [](command_call& c) { return ollama_install::ollama_install_managed(c.app, c.text(0), c.text(1)); }),
      sync_cmd("ollama_install_cancel", {},
               [](command_call& c) { return ollama_install::ollama_install_cancel(c.app); }),
      async_cmd("hub_probe", {{"url", K::text}}, [](command_call& c) { return hub::probe_server(c.app, c.text(0)); }),
      async_cmd("hub_join", {{"url", K::text}, {"code", K::text}, {"fp", K::text}, {"kind", K::text}},
                [](command_call& c) {
                  // The last argument is the function itself, not a call to it, so the runtime is
                  // started only if and when join_with_code calls it. The four texts follow the
                  // declared order: url, code, fp, kind.
                  return hub::join_with_code(c.app, c.text(0), c.text(1), c.text(2), c.text(3),
                                             hub::start_team_runtime);
                }),
      async_cmd("hub_join_nuvaro", {{"url", K::text}, {"fp", K::text}},
                [](command_call& c) {
                  // These three functions are matched to their fields by position, so their order
                  // matters. open_external_link is used in place of open_external because it
                  // accepts the narrow handle.
                  return hub::oidc::login(c.app, c.text(0), c.text(1),
                                          {is_url_allowed, open_external_link, hub::start_team_runtime});
                }),
      async_cmd("hub_fetch", {{"method", K::text}, {"path", K::text}, {"body", K::optional_json}},
                [](command_call& c) { return hub::hub_fetch(c.app, c.text(0), c.text(1), c.optional(2)); }),
      async_cmd("compute_share", {{"on", K::flag}},
                [](command_call& c) { return hub::compute_share(c.app, c.flag(0)); }),
      async_cmd("compute_status", {}, [](command_call& c) { return hub::compute_status(c.app); }),
      async_cmd("server_activate", {{"url", K::text}, {"certFp", K::text}},
                [](command_call& c) { return hub::server_activate(c.app, c.text(0), c.text(1)); }),
      async_cmd("team_leave", {}, [](command_call& c) { return hub::team_leave(c.app); }),
      sync_cmd("team_status", {}, [](command_call& c) -> command_result { return hub::team_status(c.app); }),
      sync_cmd("open_local_window", {}, [](command_call& c) { return null_or_error(local::open_local_window(c.app)); }),
      async_cmd("local_pending_count", {}, [](command_call& c) { return local::local_pending_count(c.app); }),
      async_cmd("service_install", {{"args", K::record, "InstallArgs"}},
                [](command_call& c) { return service::service_install(c.app, c.args_text); }),
      sync_cmd("service_status", {}, [](command_call&) -> command_result { return service::service_status(); }),
      async_cmd("service_uninstall", {},
                [](command_call& c) -> boost::asio::awaitable<command_result> {
                  // This lambda is itself a coroutine: it waits for the inner task and converts
                  // its result to command_result. Returning the inner awaitable directly would
                  // compile only if it already had exactly that result type. The reference c stays
                  // valid across the wait because the dispatcher's task owns the call.
                  co_return co_await service::service_uninstall(c.app);
                }),
      sync_cmd("get_config", {}, [](command_call& c) { return config::get_config(c.caller); }),
      sync_cmd("set_config", {{"cfg", K::record, "AppConfig"}},
               [](command_call& c) { return config::set_config(c.value(0), c.caller); }),
      sync_cmd("take_cloud_credentials", {}, [](command_call&) { return config::take_cloud_credentials(); }),
      sync_cmd("stash_cloud_credentials", {{"credentials", K::any_json}},
               [](command_call& c) { return config::stash_cloud_credentials(c.value(0)); }),
      sync_cmd("navigate_to_engine", {}, [](command_call& c) { return null_or_error(navigate_to_engine(c.app)); }),
      sync_cmd("navigate_to_boot", {}, [](command_call& c) { return null_or_error(navigate_to_boot(c.app)); }),
      sync_cmd("open_external", {{"url", K::text}},
               [](command_call& c) { return null_or_error(open_external(c.app, c.text(0))); }),
      sync_cmd("pending_update", {}, [](command_call& c) -> command_result { return update::pending_update(c.app); }),
      sync_cmd("open_installer_update", {},
               [](command_call& c) -> command_result { return null_or_error(update::open_installer_update(c.app)); }),
      async_cmd("check_update", {},
                [](command_call& c) -> boost::asio::awaitable<command_result> {
                  co_return co_await update::check_update(c.app);
                }),
      async_cmd("install_update", {},
                [](command_call& c) -> boost::asio::awaitable<command_result> {
                  // stop_started_children is passed on, not run here, so the children keep running
                  // until the update code calls it. The temporary made by open_with_desktop lives
                  // until the wait is over, as both belong to one expression.
                  co_return co_await update::install_update(c.app, update::open_with_desktop(stop_started_children));
                }),
      sync_cmd("desktop_menu_sync", {{"lang", K::text}, {"admin", K::flag}},
               [](command_call& c) { return menu::desktop_menu_sync(c.app, c.text(0), c.flag(1)); }),
      async_cmd("host_info", {}, [](command_call& c) { return host::host_info(c.app); }),
      sync_cmd("installer_attention", {}, [](command_call& c) { return null_or_error(installer_attention(c.app)); }),
      sync_cmd("installer_keep_alive", {{"on", K::flag}},
               [](command_call& c) -> command_result {
                 installer_keep_alive(c.app, c.flag(0));
                 // installer_keep_alive returns nothing, so the page is answered with an explicit
                 // null, even when no InstallerRuntime is registered and the flag was not stored.
                 return json::value(nullptr);
               }),
      sync_cmd("mark_setup_complete", {}, [](command_call& c) { return mark_setup_complete(c.app); }),
      sync_cmd("open_storage_settings", {},
               [](command_call& c) { return null_or_error(open_storage_settings(c.app)); }),
      sync_cmd("setup_state_read", {{"name", K::text}},
               [](command_call& c) { return config::setup_state_read(c.text(0)); }),
      sync_cmd("setup_state_write", {{"name", K::text}, {"value", K::any_json}},
               [](command_call& c) { return config::setup_state_write(c.text(0), c.value(1)); }),
  };
}

}  // namespace

const std::vector<command_entry>& command_table() {
  // Built on the first call, and only once even if several threads arrive together. The table must
  // stay unchanged afterwards: running asynchronous tasks hold pointers to its entries, and a
  // reallocation would leave them dangling.
  static const std::vector<command_entry> table = make_table();
  return table;
}

const command_entry* find_command(const std::vector<command_entry>& table, std::string_view name) {
  // A linear scan in table order, so of two entries with the same name the later one could never
  // be reached. The returned pointer is valid as long as the caller's table is.
  for (const auto& entry : table)
    if (entry.name == name) return &entry;
  // The dispatcher turns this null into a false return, which leaves the answer to the framework.
  return nullptr;
}

}  // namespace tovane::lib
