// Fuzz target: what the sign-in's redirect listener reads and judges, and the form decoder it uses.
// Built with clang's libFuzzer by tests/fuzz/run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "hub/oidc/callback_judging.hpp"
#include "net/form_urlencoded.hpp"

using namespace tovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The listener judges at most the head limit and one more read, and only text that is UTF-8.
  const std::string_view head = input.substr(0, hub::oidc::request_head_limit + hub::oidc::request_read_size - 1);
  if (utf8::is_valid(head)) {
    const auto outcome = hub::oidc::judge_request(head, "abcdefghijklmnopqrstuvwx");
    using kind = hub::oidc::callback_outcome::kind;
    if (outcome.verdict == kind::code && (outcome.code.empty() || outcome.code.size() > hub::oidc::max_code_size))
      std::abort();
    if (outcome.verdict == kind::status && outcome.status != 400 && outcome.status != 404 && outcome.status != 405)
      std::abort();
    if (outcome.verdict != kind::status && !head.starts_with("GET") && head.find("GET") == std::string_view::npos)
      std::abort();
    (void)hub::oidc::reply_bytes(outcome);
  }
  for (const auto& [name, value] : net::form_decode(input))
    if (!utf8::is_valid(name) || !utf8::is_valid(value)) std::abort();
  return 0;
}
