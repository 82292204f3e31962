/*
 * Builds the script and command texts that set the server up on Windows, and runs them.
 * register_server_task reads the account, writes the start script and then creates and starts the
 * task that points at that script, ending at the first stage that fails. add_firewall_rule stands
 * apart and needs only the arguments. The text builders run nothing themselves.
 */
#include "service/server_task.hpp"

#include <pwd.h>
#include <unistd.h>

#include "framework/thread_calls.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "service/system_command.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

// A path as text, each byte that is not UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p) { return platform::decode_output(p.native()); }

// Within a batch file cmd takes a lone "%" as the start of a variable, so a folder "50%x" is
// written "50%%x" and read back as "50%x".
std::string double_percent(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// The account is put between double quotes on a command line, where a quote would end it early.
// Bytes are compared as unsigned, so those from 0x80 up do not count as control characters and
// UTF-8 names pass.
bool fit_for_task_account(std::string_view account) {
  if (account.empty()) return false;
  for (const unsigned char c : account) {
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// Characters are dropped, not escaped: the name A&B "50%" becomes AB 50.
std::string script_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (std::string_view("%\"&<>^|").find(c) == std::string_view::npos) out += c;
  }
  return out;
}

std::string start_script_text(const fs::path& engine, const std::vector<std::string>& engine_args,
                              const InstallArgs& args, const fs::path& data_dir) {
  const std::string data = double_percent(path_text(data_dir));
  std::string command = '"' + double_percent(path_text(engine)) + '"';
  for (const auto& a : engine_args) command += " \"" + a + "\"";
  std::string text;
  text += "@echo off\r\n";
  text += "set TOVANE_AUTH_MODE=hub\r\n";
  // The quotes enclose the whole assignment, so cmd keeps them out of the value while spaces in
  // the folder are kept.
  text += "set \"TOVANE_DATA=" + data + "\"\r\n";
  text += "set TOVANE_PORT=" + std::to_string(args.port) + "\r\n";
  text += "set \"TOVANE_NODE_NAME=" + script_name(args.name) + "\"\r\n";
  // ">>" keeps the log of earlier starts, and "2>&1" must follow it for error output to reach the
  // same file.
  text += command + " >> \"" + data + "\\server.log\" 2>&1\r\n";
  return text;
}

std::optional<std::string> installing_account() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with a null found, so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

result<std::string> task_command_line(const std::optional<std::string>& account, const fs::path& script) {
  if (!account || !fit_for_task_account(*account)) return fail(std::string(task_failed_detail));
  // The escaped quotes hand the script path to schtasks with quotes of its own, so that a path
  // with spaces stays one program. "&" starts the second command whether or not the first
  // succeeded.
  return "schtasks /Create /TN TovaneServer /SC ONSTART /RU \"" + *account + "\" /NP /F /TR \\\"" + path_text(script) +
         "\\\" & schtasks /Run /TN TovaneServer";
}

std::string firewall_command_line(const InstallArgs& args) {
  return "netsh advfirewall firewall add rule name=Tovane dir=in action=allow protocol=TCP localport=" +
         std::to_string(args.port) + " remoteip=" + (args.scope == "lan" ? "LocalSubnet" : "Any");
}

boost::asio::awaitable<std::vector<ServiceStep>> register_server_task(framework::app& app, fs::path engine,
                                                                      std::vector<std::string> engine_args,
                                                                      InstallArgs args, fs::path data_dir) {
  const auto account = installing_account();
  const fs::path script = data_dir / "start-server.cmd";
  const std::string text = start_script_text(engine, engine_args, args, data_dir);
  // Captures by reference hold because script and text live in the coroutine frame until the
  // awaited write has ended.
  auto write = [&] { return platform::replace_file(script, text, 0644); };
  auto written = co_await framework::on_blocking_pool(app, write);
  if (!written) co_return std::vector<ServiceStep>{{std::string(task_label), written.error().text, false}};
  auto line = task_command_line(account, script);
  // An unfit account is noticed only here, so the script already written stays in the folder.
  if (!line) co_return std::vector<ServiceStep>{{std::string(task_label), line.error(), false}};
  const bool ok = co_await run_system_line(app, *line, args.elevate);
  co_return std::vector<ServiceStep>{
      {std::string(task_label), std::string(ok ? task_ok_detail : task_failed_detail), ok}};
}

boost::asio::awaitable<ServiceStep> add_firewall_rule(framework::app& app, InstallArgs args) {
  const bool ok = co_await run_system_line(app, firewall_command_line(args), args.elevate);
  co_return ServiceStep{"Firewall-regel voor poort " + std::to_string(args.port),
                        std::string(ok ? firewall_ok_detail : firewall_failed_detail), ok};
}

}  // namespace tovane::service
