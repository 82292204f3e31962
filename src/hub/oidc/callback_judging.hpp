#pragma once
// Judging one request that reached the sign-in's redirect listener, and the exact bytes of each
// answer. Pure text functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovane::hub::oidc {

// The most one read takes, and the size from which no further read is made (so at most 9215 bytes).
inline constexpr std::size_t request_read_size = 1024;
inline constexpr std::size_t request_head_limit = 8192;
inline constexpr std::size_t max_code_size = 512;

// The verdict on one request.
struct callback_outcome {
  enum class kind { code, cancelled, status };
  kind verdict = kind::status;
  std::string code;     // for code
  unsigned status = 0;  // 400, 404 or 405 for status

  bool operator==(const callback_outcome&) const = default;
};

// Judges a request head (UTF-8 text) against the expected state. Pure; any thread.
callback_outcome judge_request(std::string_view request, std::string_view expected_state);

// The exact bytes answered for an outcome.
std::string reply_bytes(const callback_outcome& outcome);

}  // namespace tovane::hub::oidc
