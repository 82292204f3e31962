#pragma once
// The server install command: from the page's arguments to a running team server on this machine,
// answered with its addresses, fingerprint and the steps taken.

#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/command_result.hpp"
#include "service/install_args.hpp"
#include "service/lan_address.hpp"

namespace tovane::service {

// What the install finds on the machine; the command fills it from the app.
struct install_site {
  std::optional<std::filesystem::path> engine;
  std::filesystem::path data_dir;
  lan_probe_target lan_target;
};

inline constexpr std::string_view no_engine_text =
    "De ingebouwde engine is niet gevonden. Installeer de server met het commando uit het venster.";

// Checks, engine initialisation, task, firewall rule, first health check, gate and LAN address;
// the answer object or one error text. Nothing is undone when a later stage fails.
boost::asio::awaitable<framework::command_result> install_server(framework::app& app, InstallArgs args,
                                                                 install_site site);

// The command: reads `args` from the call's argument text, finds the bundled engine and the
// server data folder, and installs.
boost::asio::awaitable<framework::command_result> service_install(framework::app& app, std::string args_text);

}  // namespace tovane::service
