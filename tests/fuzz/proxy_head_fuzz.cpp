// Fuzz target: the team proxy's request head. The pre-scan refuses exactly the heads with a NUL, a
// bare CR or a folded line, gives the same verdict however the bytes arrive, and a head it lets
// through goes to the HTTP parser and the proxy's rules for the target and the fields as on a
// connection.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "hub/proxy/proxy_connection.hpp"
#include "hub/proxy/request_head_scan.hpp"
#include "hub/proxy/request_rules.hpp"

using namespace tovane;
namespace http = boost::beast::http;

namespace {

bool has_refused_byte(std::string_view head) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\0') return true;
    if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return true;
    if (head[i] == '\n' && i + 1 < head.size() && (head[i + 1] == ' ' || head[i + 1] == '\t')) return true;
  }
  return false;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the size of the pieces the bytes arrive in.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::size_t searched = 0;
  const hub::head_scan whole = hub::scan_request_head(input, searched);
  hub::head_scan stepwise = hub::head_scan::need_more;
  searched = 0;
  for (std::size_t have = std::min(piece, input.size());; have = std::min(have + piece, input.size())) {
    stepwise = hub::scan_request_head(input.substr(0, have), searched);
    if (stepwise != hub::head_scan::need_more || have == input.size()) break;
  }
  if (stepwise != whole) std::abort();

  const auto end = input.find("\r\n\r\n");
  if (whole == hub::head_scan::complete &&
      (end == std::string_view::npos || has_refused_byte(input.substr(0, end + 2))))
    std::abort();
  if (whole == hub::head_scan::malformed &&
      (end == std::string_view::npos || !has_refused_byte(input.substr(0, end + 2))))
    std::abort();
  if (whole != hub::head_scan::complete) return 0;

  // As the connection reads it: the parser with the proxy's limits, then its checks and rules.
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(hub::max_head_bytes));
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& head = parser.get();
  if (head.version() != 10 && head.version() != 11) return 0;
  if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > hub::max_head_fields) return 0;
  if (head.target().size() > hub::max_target_bytes) return 0;

  const std::string path = hub::path_and_query(head.target());
  if (path.empty() || path.front() != '/') std::abort();
  net::header_list fields;
  for (const auto& field : head) fields.push_back({lower(field.name_string()), std::string(field.value())});
  const auto ordered = hub::in_header_map_order(fields);
  if (ordered.size() != fields.size()) std::abort();
  for (const auto& field : fields) {
    const auto same = [&](const net::header_field& f) { return f.name == field.name && f.value == field.value; };
    if (std::count_if(ordered.begin(), ordered.end(), same) != std::count_if(fields.begin(), fields.end(), same))
      std::abort();
    for (const char c : hub::header_safe_name(field.value))
      if (c < 0x20 || c > 0x7E) std::abort();
  }
  return 0;
}
