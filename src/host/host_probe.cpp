/*
 * Asks PowerShell about the machine and turns its key=value lines into a HostInfo, then into JSON.
 * probe_host runs the process and hands the decoded output to read_query_output, which finds each
 * line by its key and converts the byte counts to gibibytes. Once the query has succeeded, a line
 * that cannot be read leaves just its own field empty.
 */
#include "host/host_probe.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/tool_lookup.hpp"

namespace tovane::host {

// The output encoding is set first, so that names with letters outside ASCII arrive as UTF-8. An
// empty $m is cast to 0, which the reader rejects in favour of ramtotal.
const std::string_view host_query_script =
    "[Console]::OutputEncoding=(New-Object Text.UTF8Encoding $false);$ProgressPreference='SilentlyContinue';"
    "$c=Get-CimInstance Win32_Processor|Select-Object -First 1;$s=Get-CimInstance Win32_ComputerSystem;"
    "$m=(Get-CimInstance Win32_PhysicalMemory|Measure-Object -Property Capacity -Sum).Sum;"
    "$o=Get-CimInstance Win32_OperatingSystem;$d=Get-PSDrive -Name ($env:USERPROFILE.Substring(0,1));"
    "'chip='+$c.Name;'ram='+[uint64]$m;'ramtotal='+[uint64]$s.TotalPhysicalMemory;'os='+$o.Caption;"
    "'free='+[uint64]$d.Free";

namespace {

json::value text_or_null(const std::optional<std::string>& text) { return text ? json::value(*text) : json::value(); }

json::value number_or_null(const std::optional<double>& number) {
  // JSON has no notation for NaN or infinity.
  return number && std::isfinite(*number) ? json::value(*number) : json::value();
}

}  // namespace

json::value to_json(const HostInfo& info) {
  json::value out = json::value::object();
  out["chip"] = text_or_null(info.chip);
  out["ram_gb"] = number_or_null(info.ram_gb);
  out["free_gb"] = number_or_null(info.free_gb);
  out["os"] = text_or_null(info.os);
  out["documents"] = text_or_null(info.documents);
  return out;
}

std::optional<std::string> line_value(std::string_view text, std::string_view key) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (true) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (line.starts_with(bom)) line.remove_prefix(bom.size());
    // The '=' must follow the key directly: for "ram", the line "ramtotal=5" has 't' there and is
    // skipped. The size test keeps that index in range.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      const auto rest = trim_unicode_space(line.substr(key.size() + 1));
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

std::optional<double> parse_byte_count(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view digits = trim_unicode_space(*value);
  // std::from_chars accepts no plus sign, so one is removed first; a second one fails the digit
  // check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // 18446744073709551616 is one too large and gives a range error. Zero counts as unknown, not as
  // a size.
  if (error != std::errc() || end != digits.data() + digits.size() || count == 0) return std::nullopt;
  return static_cast<double>(count);
}

// For example, 500107862016 bytes are about 465.76 GiB: times ten and rounded 4658, so the result
// is 465.8.
double gibibytes_one_decimal(double bytes) {
  // std::round rounds halves away from zero.
  return std::round(bytes * 9.313225746154785e-10 * 10.0) / 10.0;
}

void read_query_output(std::string_view output, HostInfo& info) {
  const std::string_view text = trim_unicode_space(output);
  if (text.empty()) return;
  auto ram = parse_byte_count(line_value(text, "ram"));
  if (!ram) ram = parse_byte_count(line_value(text, "ramtotal"));
  info.chip = line_value(text, "chip");
  if (ram) info.ram_gb = gibibytes_one_decimal(*ram);
  if (const auto free = parse_byte_count(line_value(text, "free"))) info.free_gb = gibibytes_one_decimal(*free);
  info.os = line_value(text, "os");
  constexpr std::string_view vendor = "Microsoft ";
  // "Microsoft Windows 11 Pro" becomes "Windows 11 Pro". The value is already trimmed, so text
  // follows the prefix and the result is never empty.
  if (info.os && info.os->starts_with(vendor)) info.os->erase(0, vendor.size());
}

HostInfo probe_host(const std::optional<std::filesystem::path>& documents) {
  HostInfo info;
  // Set before the process starts, so the early return below keeps it.
  if (documents) info.documents = platform::decode_output(documents->string());
  platform::spawn_options options;
  options.program =
      platform::system32_dir(platform::system_root(), "WindowsPowerShell\\v1.0\\powershell.exe", "powershell");
  options.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(host_query_script)};
  const auto run = platform::run_captured(std::move(options));
  if (!run || run->exit_code != 0) return info;
  read_query_output(platform::decode_output(run->out), info);
  return info;
}

}  // namespace tovane::host
