/*
 * Holds the rules the launcher applies to a configured URL and to the reply of an engine already
 * running. A port is read from the URL's tail, and the reply's version, build and "pid" decide
 * between reuse, replacement and a fresh start. A replacement must then pass
 * may_stop_stale_engine, which ties the process id to this machine and to the bundled program.
 */
#include "engine/launch_rules.hpp"

#include <cctype>
#include <system_error>

#include <arpa/inet.h>
#include <boost/url/parse.hpp>

#include "base/app_identity.hpp"
#include "base/debug_text.hpp"
#include "base/text.hpp"
#include "engine/build_identity.hpp"
#include "json/member.hpp"

namespace tovane::engine {
namespace {

// Accepts a whole number of zero or more, whether the JSON value holds it as signed or unsigned; a
// negative, fractional or text "pid" counts as absent.
std::optional<std::uint64_t> usable_pid(const json::value& reply) {
  const json::value* pid = json::find_member(reply, "pid");
  if (pid == nullptr) return std::nullopt;
  if (pid->is_number_unsigned()) return pid->get<std::uint64_t>();
  if (pid->is_number_integer() && pid->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(pid->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::uint16_t requested_port(std::string_view engine_url) {
  const auto colon = engine_url.rfind(':');
  std::string_view tail = colon == std::string_view::npos ? engine_url : engine_url.substr(colon + 1);
  while (tail.ends_with('/')) tail.remove_suffix(1);
  if (tail.starts_with('+')) tail.remove_prefix(1);
  if (tail.empty()) return default_engine_port;
  std::uint32_t value = 0;
  for (const char c : tail) {
    if (c < '0' || c > '9') return default_engine_port;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value is at most 655359 here and cannot overflow however long
    // the tail is.
    if (value > 65535) return default_engine_port;
  }
  return static_cast<std::uint16_t>(value);
}

reuse_decision decide_reuse(const json::value& reply, const std::optional<json::value>& build_record) {
  const json::value* frozen_member = json::find_member(reply, "frozen");
  const bool frozen = frozen_member != nullptr && frozen_member->is_boolean() && frozen_member->get<bool>();
  const auto version = json::string_member(reply, "version");
  // A reply without a text "version" is not a difference by itself.
  bool differs = version && *version != app_version;
  if (build_record) {
    // An empty answer means the builds could not be compared and leaves the version's verdict
    // standing.
    if (const auto build = engine_build_differs(*build_record, reply)) differs = differs || *build;
  }
  // An engine that is not frozen is reused even when its version differs.
  if (!(frozen && differs)) return {reuse_decision::reuse, std::nullopt};
  if (const auto pid = usable_pid(reply)) return {reuse_decision::replace_stale, pid};
  return {reuse_decision::start_new, std::nullopt};
}

std::string reuse_line(std::string_view engine_url, const json::value& reply) {
  const auto status_text = json::string_member(reply, "status");
  const std::string status = debug_optional(status_text);
  std::string pid = "None";
  if (const auto p = usable_pid(reply)) pid = "Some(" + std::to_string(*p) + ")";
  return "reusing external engine at " + std::string(engine_url) + " (status=" + status + ", pid=" + pid + ")";
}

bool is_loopback_url(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  std::string host = parsed->host_address();
  if (parsed->host_type() == boost::urls::host_type::ipv6) {
    in6_addr a6{};
    if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) return false;
    return a6.s6_addr[12] == 127;
  }
  if (parsed->host_type() == boost::urls::host_type::ipv4) {
    return parsed->host_ipv4_address().to_bytes()[0] == 127;
  }
  host = ascii_lowercase(host);
  while (host.ends_with('.')) host.pop_back();
  return host == "localhost";
}

bool process_runs_program(std::uint64_t pid, const std::filesystem::path& program) {
  std::error_code ec;
  // Fails when the process has ended or its link may not be read; both count as no match.
  std::string running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (ec) return false;
  // A program file replaced by a newer install shows as "... (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (running.ends_with(deleted)) running.resize(running.size() - deleted.size());
  // The link above is already resolved, so symbolic links in the expected path must be resolved
  // before comparing.
  const auto expected = std::filesystem::weakly_canonical(program, ec);
  if (ec) return false;
  return std::filesystem::path(running) == expected;
}

bool may_stop_stale_engine(std::string_view engine_url, std::uint64_t pid, const std::filesystem::path& program) {
  return is_loopback_url(engine_url) && process_runs_program(pid, program);
}

}  // namespace tovane::engine
