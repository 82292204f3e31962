#pragma once
// What kind of machine the program runs on, as the system's management query reports it: processor,
// memory, free space on the profile's drive, the Windows edition, and the Documents folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tovane::host {

struct HostInfo {
  std::optional<std::string> chip;
  std::optional<double> ram_gb;
  std::optional<double> free_gb;
  std::optional<std::string> os;
  std::optional<std::string> documents;
};

// The query handed to PowerShell after "-Command": five lines chip=, ram=, ramtotal=, os=, free=.
extern const std::string_view host_query_script;

// {chip, ram_gb, free_gb, os, documents} in this order; an absent or non-finite value is null.
json::value to_json(const HostInfo& info);

// The trimmed rest of the first line (after any U+FEFF) that starts with "{key}="; absent when no
// line matches or the first match is empty.
std::optional<std::string> line_value(std::string_view text, std::string_view key);

// A positive unsigned 64-bit decimal ("+" allowed, white space trimmed) as a double; absent otherwise.
std::optional<double> parse_byte_count(const std::optional<std::string>& value);

// Bytes in gibibytes, rounded to one decimal with halves away from zero.
double gibibytes_one_decimal(double bytes);

// The fields of the query's output (exit code 0); documents is left as it is.
void read_query_output(std::string_view output, HostInfo& info);

// Runs the query through PowerShell (System32 under SystemRoot, else "powershell" on PATH) and waits
// for it without a time limit. A start failure, a non-zero exit or empty output leaves only
// documents. Blocking: call it on the blocking pool.
HostInfo probe_host(const std::optional<std::filesystem::path>& documents);

}  // namespace tovane::host
