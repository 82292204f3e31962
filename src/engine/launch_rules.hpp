#pragma once
// The launcher's decisions, kept free of I/O: which port to ask for, whether a running engine is
// reused or replaced, and the text of the reuse line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "json/value.hpp"

namespace tovane::engine {

inline constexpr std::uint16_t default_engine_port = 8765;

// The port named at the end of the configured URL (after its last ':', trailing '/' removed,
// ASCII digits with an optional '+', at most 65535), else 8765.
std::uint16_t requested_port(std::string_view engine_url);

// What to do about an engine of this product that answered at the configured address.
struct reuse_decision {
  enum kind { reuse, replace_stale, start_new } what;
  std::optional<std::uint64_t> stale_pid;  // set for replace_stale
};

// Stale (replaced) only when the reply says "frozen" true and its version or build differs from
// this app's; without a usable "pid" a stale engine is left alone and a new one started.
reuse_decision decide_reuse(const json::value& reply, const std::optional<json::value>& build_record);

// "reusing external engine at {url} (status=Some(\"ok\"), pid=Some(4242))", without the log prefix.
std::string reuse_line(std::string_view engine_url, const json::value& reply);

// Whether the URL's host is this machine's loopback (localhost, 127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);

// Whether the process runs this program (also when the file was replaced since it started).
bool process_runs_program(std::uint64_t pid, const std::filesystem::path& program);

// Whether a stale engine that answered at engine_url may be stopped: only one on this machine's
// loopback whose process runs the bundled program, never a process found through another address.
bool may_stop_stale_engine(std::string_view engine_url, std::uint64_t pid, const std::filesystem::path& program);

}  // namespace tovane::engine
