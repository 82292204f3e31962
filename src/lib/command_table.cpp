#include "lib/command_table.hpp"

namespace tovane::lib {
namespace {

using framework::command_result;
using K = arg_kind;

constexpr run_mode S1 = run_mode::inline_sync;
constexpr run_mode S2 = run_mode::body_sync;
constexpr callers all = callers::all;
constexpr callers main_only = callers::main_only;

command_entry sync_cmd(std::string_view name, run_mode mode, callers who, std::vector<arg_spec> args, sync_body body) {
  return {name, mode, who, std::move(args), std::move(body), nullptr};
}

command_entry async_cmd(std::string_view name, callers who, std::vector<arg_spec> args, async_body body) {
  return {name, run_mode::async, who, std::move(args), nullptr, std::move(body)};
}

// A command whose body is not in this build yet: its arguments are read, then it answers so.
command_entry pending_sync(std::string_view name, run_mode mode, callers who, std::vector<arg_spec> args = {}) {
  return sync_cmd(name, mode, who, std::move(args), not_available_sync(name));
}
command_entry pending_async(std::string_view name, callers who, std::vector<arg_spec> args = {}) {
  return async_cmd(name, who, std::move(args), not_available_async(name));
}

std::vector<command_entry> make_table() {
  return {
      pending_sync("engine_start", S1, all),
      pending_sync("engine_stop", S1, all),
      pending_async("engine_status", all),
      pending_sync("engine_url", S1, all),
      pending_sync("engine_url_local", S1, main_only),
      pending_async("ollama_status", all),
      pending_async("ollama_start", all),
      pending_sync("ollama_install", S1, all),
      pending_async("ollama_install_managed", all, {{"url", K::text}, {"sha256", K::text}}),
      pending_sync("ollama_install_cancel", S1, all),
      pending_async("hub_probe", all, {{"url", K::text}}),
      pending_async("hub_join", all, {{"url", K::text}, {"code", K::text}, {"fp", K::text}, {"kind", K::text}}),
      pending_async("hub_join_nuvaro", main_only, {{"url", K::text}, {"fp", K::text}}),
      pending_async("hub_fetch", all, {{"method", K::text}, {"path", K::text}, {"body", K::optional_json}}),
      pending_async("compute_share", all, {{"on", K::flag}}),
      pending_async("compute_status", all),
      pending_async("server_activate", all, {{"url", K::text}, {"certFp", K::text}}),
      pending_async("team_leave", all),
      pending_sync("team_status", S2, all),
      pending_sync("open_local_window", S1, all),
      pending_async("local_pending_count", all),
      pending_async("service_install", all, {{"args", K::record, "InstallArgs"}}),
      pending_sync("service_status", S2, all),
      pending_async("service_uninstall", all),
      pending_sync("get_config", S2, all),
      pending_sync("set_config", S2, all, {{"cfg", K::record, "AppConfig"}}),
      pending_sync("take_cloud_credentials", S2, all),
      pending_sync("stash_cloud_credentials", S1, main_only, {{"credentials", K::any_json}}),
      pending_sync("navigate_to_engine", S1, all),
      pending_sync("navigate_to_boot", S2, all),
      pending_sync("open_external", S2, all, {{"url", K::text}}),
      pending_sync("pending_update", S2, all),
      pending_sync("open_installer_update", S2, all),
      pending_async("check_update", all),
      pending_async("install_update", all),
      pending_sync("desktop_menu_sync", S1, all, {{"lang", K::text}, {"admin", K::flag}}),
      pending_async("host_info", main_only),
      pending_sync("installer_attention", S2, main_only),
      pending_sync("installer_keep_alive", S1, main_only, {{"on", K::flag}}),
      pending_sync("mark_setup_complete", S2, main_only),
      pending_sync("open_storage_settings", S1, main_only),
      pending_sync("setup_state_read", S2, main_only, {{"name", K::text}}),
      pending_sync("setup_state_write", S2, main_only, {{"name", K::text}, {"value", K::any_json}}),
  };
}

}  // namespace

sync_body not_available_sync(std::string_view) {
  return [](command_call& call) -> command_result {
    return framework::command_error(call.command + " is not available in this build");
  };
}

async_body not_available_async(std::string_view) {
  return [](command_call& call) -> boost::asio::awaitable<command_result> {
    co_return framework::command_error(call.command + " is not available in this build");
  };
}

const std::vector<command_entry>& command_table() {
  static const std::vector<command_entry> table = make_table();
  return table;
}

const command_entry* find_command(const std::vector<command_entry>& table, std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace tovane::lib
