#pragma once
// Opt-in simulations of the Windows tools inside the recording stand-in: PowerShell's elevated
// Start-Process, cmd's command lines and start scripts, and a small task scheduler whose tasks
// really start and end detached processes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovane::kit::sim {

// Splits a command line into arguments by the Windows rules (backslashes before quotes, "" in quotes).
std::vector<std::string> split_windows_arguments(std::string_view line);

// Splits a cmd line at "&" outside double quotes (every '"' toggles), each part trimmed.
std::vector<std::string> split_commands(std::string_view line);

// Takes the line out of "Start-Process cmd -ArgumentList '/c …' -Verb RunAs -WindowStyle Hidden -Wait",
// its doubled single quotes undone; false when the script has another form or a lone quote.
bool unwrap_elevation(std::string_view script, std::string& line);

// Runs the simulation of a tool installed in bin (folder of the stand-ins); answers the exit code.
// mode is the scripted "simulate" value ("run", or "decline" for PowerShell's prompt).
int simulate(const std::string& tool, const std::string& mode, const std::filesystem::path& bin,
             const std::vector<std::string>& args);

}  // namespace tovane::kit::sim
