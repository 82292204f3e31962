#include "hub/own_server/engine_record.hpp"

#include <cstddef>
#include <limits>

#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "net/path_segment.hpp"
#include "net/percent_encoding.hpp"
#include "net/url.hpp"

namespace tovane::hub {

std::vector<std::string> record_ids(const std::vector<json::value>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    auto id = json::string_member(item, "id");
    // These would name the collection or its parent once a server resolves dot segments.
    if (!id || id->empty() || *id == "." || *id == "..") continue;
    ids.push_back(std::move(*id));
  }
  return ids;
}

std::string record_url(std::string_view base, std::string_view prefix, std::string_view id, std::string_view suffix) {
  std::string url = net::join_url(base, prefix);
  // Dots stay as they are: "/" is escaped, and the ids "." and ".." are never asked for.
  url += net::percent_encode(id, [](unsigned char c) { return !net::is_unreserved(c); });
  url += suffix;
  return url;
}

boost::asio::awaitable<engine_record> fetch_engine_record(boost::asio::any_io_executor executor,
                                                          std::shared_ptr<const engine_client> client,
                                                          std::string method, std::string url) {
  net::http_request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = client->timeout;
  // A record is read whole at any size; the copy keeps at most one batch and this record.
  request.body_limit = std::numeric_limits<std::size_t>::max();
  auto reply = co_await net::fetch_reply(executor, std::move(request));
  // A body that cannot be read whole (broken off, the time-out midway) is no answer, not a record.
  if (!reply || reply->body_error) co_return engine_record{};
  auto parsed = json::parse_strict(reply->response.body);
  if (!parsed) co_return engine_record{engine_record::outcome::unreadable, {}};
  co_return engine_record{engine_record::outcome::record, std::move(*parsed)};
}

}  // namespace tovane::hub
