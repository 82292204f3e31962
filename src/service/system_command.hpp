#pragma once
// How the server commands run a Windows command line: directly through cmd, or elevated through a
// PowerShell Start-Process whose single-quoted argument carries the line.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "service/hidden_runner.hpp"

namespace tovane::service {

// The text with each of the five single-quote characters ' ‘ ’ ‚ ‛ doubled, as PowerShell reads
// them all as the quote of a single-quoted string.
std::string double_single_quotes(std::string_view text);

// "Start-Process cmd -ArgumentList '/c {line}' -Verb RunAs -WindowStyle Hidden -Wait", the line's
// single quotes doubled.
std::string elevation_script(std::string_view line);

// "cmd" ["/c", line], or with elevate "powershell" ["-NoProfile", "-Command", elevation_script(line)].
hidden_command system_command(std::string_view line, bool elevate);

// Runs the line so on the blocking pool; true when the tool started and ended with 0.
boost::asio::awaitable<bool> run_system_line(framework::app& app, std::string_view line, bool elevate);

}  // namespace tovane::service
