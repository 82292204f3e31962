/*
 * Reads lists from the local engine and posts batches of records to the team server. The list side
 * rests on fetch_engine_record and reduces the accepted JSON shapes to one vector. The import side
 * sends the same batch again until import_accepted holds or the retries are used up, then returns
 * the last outcome, which a caller can judge with the same function.
 */
#include "hub/own_server/record_import.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hub/own_server/engine_record.hpp"
#include "json/member.hpp"
#include "json/tree.hpp"
#include "net/http_client.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Counted on top of the first attempt: at most three POSTs, with two pauses of 10 s between them.
constexpr int import_retries = 2;

std::vector<json::value> elements(const json::value& v) {
  if (!v.is_array()) return {};
  return std::vector<json::value>(v.begin(), v.end());
}

}  // namespace

asio::awaitable<std::optional<std::vector<json::value>>> fetch_engine_list(asio::any_io_executor executor,
                                                                           std::shared_ptr<const engine_client> client,
                                                                           std::string url) {
  // Read as a record is: whole at any size, and a body cut off midway is no answer.
  auto list = co_await fetch_engine_record(std::move(executor), std::move(client), "GET", std::move(url));
  // None means that no JSON came; an empty vector means that JSON came without a list in it.
  if (list.kind != engine_record::outcome::record) co_return std::nullopt;
  if (list.value.is_array()) co_return elements(list.value);
  // Looked for first and final when present: if it is not an array the result is empty, and
  // "agents" is not tried.
  if (const json::value* c = json::find_member(list.value, "conversations")) co_return elements(*c);
  if (const json::value* a = json::find_member(list.value, "agents")) co_return elements(*a);
  co_return std::vector<json::value>{};
}

bool import_accepted(const result<net::http_response>& outcome) { return outcome && net::is_success(outcome->status); }

asio::awaitable<result<net::http_response>> import_records(std::shared_ptr<const pinned_client> client,
                                                           team_target server, json::value records,
                                                           tovane::clock clock) {
  const auto executor = co_await asio::this_coro::executor;
  auto attempt = [&]() -> asio::awaitable<result<net::http_response>> {
    // Built anew for each attempt, because sending moves the request away; records stays whole in
    // the coroutine's frame.
    auto request = team_request(*client, server, "POST", "/api/import/records");
    request.json_body(json::with_sorted_members(records));
    co_return co_await net::fetch_head(executor, std::move(request));
  };
  auto outcome = co_await attempt();
  asio::steady_timer pause(executor);
  // Any failure is retried, a refusal by status as much as a missing answer.
  for (int retry = 0; retry < import_retries && !import_accepted(outcome); ++retry) {
    pause.expires_after(clock.real(10s));
    co_await pause.async_wait(asio::use_awaitable);
    outcome = co_await attempt();
  }
  co_return outcome;
}

}  // namespace tovane::hub
