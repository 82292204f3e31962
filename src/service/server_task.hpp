#pragma once
// Registering the team server on this machine with the system: the start script, the scheduled
// task "TovaneServer" that runs it at system start as the installing user, and the firewall rule.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "service/install_args.hpp"
#include "service/service_step.hpp"

namespace tovane::service {

// The name without the characters that cmd would read as expansion, quoting or redirection.
std::string script_name(std::string_view name);

// The six CRLF lines of "start-server.cmd"; "%" in the data and engine paths is written "%%".
std::string start_script_text(const std::filesystem::path& engine, const std::vector<std::string>& engine_args,
                              const InstallArgs& args, const std::filesystem::path& data_dir);

// The login name of the effective user from the password database, or nothing.
std::optional<std::string> installing_account();

// The schtasks line that creates the task as that account without a stored password and runs it;
// fails when the account is absent or holds a double quote or a control character.
result<std::string> task_command_line(const std::optional<std::string>& account, const std::filesystem::path& script);

// The netsh line of the inbound rule "Tovane" for the port, from the local subnet for scope "lan".
std::string firewall_command_line(const InstallArgs& args);

// Writes the start script into data_dir and registers and starts the task; always one step.
// The account is read before anything runs. Blocking work runs on the blocking pool.
boost::asio::awaitable<std::vector<ServiceStep>> register_server_task(framework::app& app, std::filesystem::path engine,
                                                                      std::vector<std::string> engine_args,
                                                                      InstallArgs args, std::filesystem::path data_dir);

// Adds the firewall rule; one step, never a failure.
boost::asio::awaitable<ServiceStep> add_firewall_rule(framework::app& app, InstallArgs args);

inline constexpr std::string_view task_label = "Tovane Server als dienst registreren";
inline constexpr std::string_view task_ok_detail = "taak TovaneServer: start bij het opstarten";
inline constexpr std::string_view task_failed_detail = "de taak kon niet worden aangemaakt (beheerdersrechten nodig)";
inline constexpr std::string_view firewall_ok_detail = "regel toegevoegd";
inline constexpr std::string_view firewall_failed_detail =
    "niet gelukt: voeg de regel zelf toe in Windows Defender Firewall";

}  // namespace tovane::service
