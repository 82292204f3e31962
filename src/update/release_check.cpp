/*
 * Builds the manifest address from the updater's settings, fetches the reply under a size limit
 * and compares the release it names with the running version. The two stream handlers and the code
 * after the await share the body and a flag in the coroutine's frame, so the flag can tell a reply
 * that was too large from a complete one. An empty optional means there is nothing to install,
 * while failures travel as texts.
 */
#include "update/release_check.hpp"

#include "net/http_client.hpp"
#include "net/percent_encoding.hpp"
#include "net/web_url.hpp"
#include "update/content_length.hpp"

namespace tovane::update {
namespace {

// The version's "+", controls and bytes outside ASCII percent-encoded.
std::string encode_version(std::string_view version) {
  // A bare "+" in a query is commonly read as a space, so "1.2.0+5" goes out as "1.2.0%2B5".
  return net::percent_encode(version, [](unsigned char b) { return b == '+' || b < 0x20 || b >= 0x7F; });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value containing the pattern is not expanded
  // again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

constexpr std::string_view too_large = "the update manifest is larger than 1 MiB";

}  // namespace

std::string fill_placeholders(std::string_view endpoint, const updater& u) {
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", encode_version(u.current_version)},
      {"target", "windows"},
      {"arch", "x86_64"},
      {"bundle_type", u.bundle_type.value_or("unknown")},
  };
  std::string out(endpoint);
  for (const auto& [name, value] : values) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return out;
}

boost::asio::awaitable<tovane::result<std::optional<release>>> check_release(boost::asio::any_io_executor executor,
                                                                             const updater& u) {
  using answer = tovane::result<std::optional<release>>;
  // front() needs at least one endpoint in the updater.
  auto url = net::parse_web_url(fill_placeholders(u.endpoints.front(), u));
  if (!url) co_return tovane::fail(url.error());

  net::http_request request;
  request.url = url->text;
  request.add_header("Accept", "application/json");
  request.add_header("User-Agent", updater_user_agent(u.current_version));
  request.timeout = u.timeout;

  std::string body;
  bool oversized = false;
  const net::head_handler on_head = [&oversized](const net::http_response& head) {
    // Only a 2xx body is read.
    if (!net::is_success(head.status)) return false;
    // A length announced above the limit stops the transfer before any body is stored; without a
    // usable length, the count in on_chunk is what enforces it.
    const auto declared = announced_total(head.header("content-length"));
    oversized = declared && *declared > max_manifest_size;
    return !oversized;
  };
  const net::chunk_handler on_chunk = [&](std::string_view piece) {
    if (body.size() + piece.size() > max_manifest_size) {
      oversized = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto head = co_await net::fetch_stream(executor, std::move(request), on_head, on_chunk);
  if (!head) co_return tovane::fail(head.error());
  // This comes before the success test because 204 is itself a 2xx status, and its empty body
  // would otherwise reach the manifest reader.
  if (head->status == 204) co_return answer(std::optional<release>{});
  if (!net::is_success(head->status)) co_return tovane::fail("Could not fetch a valid release JSON from the remote");
  if (oversized) co_return tovane::fail(std::string(too_large));

  auto found = read_manifest(body, platform_keys(u.bundle_type));
  if (!found) co_return tovane::fail(found.error());
  auto running = parse_release_version(u.current_version);
  if (!running) co_return tovane::fail("the running version is not a semantic version");
  // Equal versions count as nothing new. Build identifiers do not take part, so "1.2.0+7" is not
  // offered to a running "1.2.0+5".
  if (compare(found->version, *running) <= 0) co_return answer(std::optional<release>{});
  co_return answer(std::optional<release>(std::move(*found)));
}

}  // namespace tovane::update
