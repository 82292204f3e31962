/*
 * Turns the lending of this computer's models to the active team server on or off. compute_share
 * resolves the server, builds its client and reads the local engine's status; offer or withdraw
 * then continues over the same share_session, which can address either side. The steps depend on
 * each other: the status supplies what the server is told, and the server's identity supplies what
 * the engine is told to trust. In offer, the first failing step ends the chain with its error.
 */
#include "hub/compute/compute_share.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "engine/engine_urls.hpp"
#include "hub/json_reply.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "net/http_client.hpp"
#include "net/path_segment.hpp"
#include "net/url.hpp"

namespace tovane::hub {
namespace {

using framework::command_error;
using framework::command_result;

constexpr std::chrono::seconds share_timeout{20};
constexpr const char* server_unreachable = "De server is niet bereikbaar: ";

// A member of an object as it is, null when it is missing or the value is no object.
json::value member(const json::value& object, const char* name) {
  const json::value* found = json::find_member(object, name);
  return found ? *found : json::value(nullptr);
}

// The type is checked before the value is read, so a missing member, the number 1 and the string
// "true" all count as false.
bool is_true(const json::value& object, const char* name) {
  const json::value v = member(object, name);
  return v.is_boolean() && v.get<bool>();
}

// The node id a withdrawal names: a non-empty string node_id, else empty.
std::string withdrawal_node_id(const json::value& status) {
  const json::value id = member(status, "node_id");
  return id.is_string() ? id.get<std::string>() : std::string();
}

// The host comes from the address this computer uses for the server, the other members from the
// server's identity reply. A member missing there is sent as null, so the body has the same seven
// names each time.
json::value trust_body(const json::value& identity, const std::string& host) {
  json::value body = json::value::object();
  for (const char* name : {"node_id", "name", "pubkey_hex", "cert_fp", "cert_expires_at"})
    body[name] = member(identity, name);
  body["host"] = host;
  body["port"] = member(identity, "port");
  return body;
}

// Coroutines build their objects through these: GCC 12 miscompiles initializer lists in them.
json::value sharing_switch(bool enabled) {
  json::value body = json::value::object();
  body["enabled"] = enabled;
  return body;
}

// A null pointer leaves models out of the reply, as withdraw wants. A pointer to a JSON null still
// writes the member, so after an offer models is present even when the server named none.
json::value share_reply(bool on, const json::value* models) {
  json::value reply = json::value::object();
  reply["sharing"] = on;
  reply["offered"] = on;
  if (models) reply["models"] = *models;
  return reply;
}

json::value offer_body(const json::value& status) {
  json::value body = json::value::object();
  for (const char* name : {"node_id", "name", "pubkey_hex", "cert_fp", "cert_expires_at", "port"})
    body[name] = member(status, name);
  // The status nests this value: {"platform": {"os": "x"}} is sent as "platform": "x". If either
  // level is missing, null is sent.
  body["platform"] = member(member(status, "platform"), "os");
  return body;
}

// The requests of one call: the engine's plain ones and the keyed ones to the server.
class share_session {
 public:
  share_session(framework::app& app, std::string engine, pinned_client server, team_target target)
      : app_(app), engine_(std::move(engine)), server_(std::move(server)), target_(std::move(target)) {}

  // Method, path and body are taken by value because an awaitable starts only when awaited; the
  // coroutine's frame then owns them across the suspension.
  boost::asio::awaitable<result<net::http_reply>> engine(std::string method, std::string path,
                                                         std::optional<json::value> body = std::nullopt) {
    net::http_request request;
    request.method = std::move(method);
    request.url = net::join_url(engine_, path);
    request.timeout = app_.clock().real(share_timeout);
    if (body) request.json_body(*body);
    co_return co_await net::fetch_reply(app_.executor(), std::move(request));
  }

  boost::asio::awaitable<result<net::http_reply>> server(std::string method, std::string path,
                                                         std::optional<json::value> body = std::nullopt) {
    // No timeout is set here, unlike for the engine: compute_share gave share_timeout to the
    // pinned client when building it.
    auto request = team_request(server_, target_, std::move(method), path);
    if (body) request.json_body(*body);
    co_return co_await net::fetch_reply(app_.executor(), std::move(request));
  }

  const team_target& target() const { return target_; }

 private:
  // Held by reference, so the app must outlive the session, which lives in compute_share's
  // coroutine frame.
  framework::app& app_;
  std::string engine_;
  pinned_client server_;
  team_target target_;
};

boost::asio::awaitable<command_result> withdraw(share_session& s, const json::value& status) {
  // Without a node id no offer can be named in the path, so the server is not asked and just the
  // local switch is turned off. The id is encoded so that a slash in it cannot split the path.
  if (const std::string node = withdrawal_node_id(status); !node.empty()) {
    // Whatever the server answers, the engine's sharing is switched off next.
    (void)co_await s.server("DELETE", "/api/hub/compute/offer/" + net::encode_path_segment(node));
  }
  auto off = co_await s.engine("PUT", "/api/network/sharing", sharing_switch(false));
  if (!off) co_return command_error(off.error());
  co_return share_reply(false, nullptr);
}

// Takes the status by value, since it is replaced when the network has to be enabled first.
boost::asio::awaitable<command_result> offer(share_session& s, json::value status) {
  if (!(is_true(status, "enabled") && is_true(status, "running"))) {
    auto enabled = co_await s.engine("POST", "/api/network/enable");
    if (!enabled) co_return command_error(enabled.error());
    if (auto read = read_json_reply(*enabled, "netwerk aanzetten"); !read) co_return read;
    // The status is read anew because the old one predates the enabling; the running check and
    // offer_body below need the current state and port.
    auto again = co_await s.engine("GET", "/api/network/status");
    if (!again) co_return command_error(again.error());
    auto read = read_json_reply(*again, "status");
    if (!read) co_return read;
    status = std::move(*read);
  }
  auto sharing = co_await s.engine("PUT", "/api/network/sharing", sharing_switch(true));
  if (!sharing) co_return command_error(sharing.error());
  // The parsed reply is dropped; it is read to stop here when the engine's answer is an error.
  if (auto read = read_json_reply(*sharing, "delen aanzetten"); !read) co_return read;

  // This can fail only after the enabling branch above, as otherwise running was already true. It
  // comes before the first request to the server, so nothing is offered while the engine reports
  // that its network is down.
  if (!is_true(status, "running")) {
    const json::value why = member(status, "bind_error");
    co_return command_error("Het netwerk van deze computer draait niet: " +
                            (why.is_string() ? why.get<std::string>() : std::string("de poort is bezet")));
  }

  auto identity_reply = co_await s.server("GET", "/api/hub/compute/identity");
  if (!identity_reply) co_return command_error(server_unreachable + identity_reply.error());
  auto identity = read_json_reply(*identity_reply, "identiteit van de server");
  if (!identity) co_return identity;
  const json::value accepts = member(*identity, "accepts_lent_models");
  // Only an explicit false refuses. A server whose identity lacks the member, or holds something
  // other than a boolean there, is taken as willing.
  if (accepts.is_boolean() && !accepts.get<bool>())
    co_return command_error("Deze server gebruikt de modellen van leden niet.");

  const auto host = net::url_host(s.target().url);
  if (!host) co_return command_error("Het adres van de server is onleesbaar.");
  // Trust comes before the offer, so the engine has been told the server's identity by the time
  // the server hears of this node.
  auto trusted = co_await s.engine("POST", "/api/network/trust", trust_body(*identity, *host));
  if (!trusted) co_return command_error(trusted.error());
  if (auto read = read_json_reply(*trusted, "de server vertrouwen"); !read) co_return read;

  auto offered = co_await s.server("POST", "/api/hub/compute/offer", offer_body(status));
  if (!offered) co_return command_error(server_unreachable + offered.error());
  auto answer = read_json_reply(*offered, "aanbieden aan de server");
  if (!answer) co_return answer;
  const json::value models = member(*answer, "models");
  co_return share_reply(true, &models);
}

}  // namespace

boost::asio::awaitable<command_result> compute_share(framework::app& app, bool on) {
  auto target = compute_target();
  if (!target) co_return command_error(target.error());
  std::string engine = engine::local_engine_url(app);
  auto server = build_pinned_client(target->cert_fp, app.clock().real(share_timeout));
  if (!server) co_return command_error(server.error());
  // The target is moved away here, so its cert_fp has to be read for the client before this line.
  share_session session(app, std::move(engine), std::move(*server), std::move(*target));

  // Both directions need this status: withdrawing takes the node id from it, offering decides from
  // it whether the network must be enabled.
  auto first = co_await session.engine("GET", "/api/network/status");
  if (!first) co_return command_error("De eigen engine is niet bereikbaar: " + first.error());
  auto status = read_json_reply(*first, "status");
  if (!status) co_return status;
  // The session and status are passed by reference, which holds because this frame stays suspended
  // until withdraw has finished.
  if (!on) co_return co_await withdraw(session, *status);
  co_return co_await offer(session, std::move(*status));
}

}  // namespace tovane::hub
