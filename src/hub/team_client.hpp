#pragma once
// The one door to a team server: which server a request goes to (a team_target, read from
// "config.json" and "hub-keys.json", or only an address and a fingerprint before a join) and the
// request itself (team_request: the pinned client, the server's address followed by the path, the
// device key as Bearer and the client header where the request carries them).

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "hub/pin_verifier.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {

// One team server as requests address it: its name and address, its pinned certificate, and this
// device's key and id there. A plain value.
struct team_target {
  std::string name;
  std::string url;
  std::string cert_fp;
  std::optional<std::string> key;
  std::optional<std::string> device_id;

  // A server known only by its address and pinned certificate, as before a join: no name, no key,
  // no device id.
  static team_target at_address(std::string url, std::string cert_fp);

  friend bool operator==(const team_target&, const team_target&) = default;
};

// The entry of the active server in a loaded configuration; null when no server is active or no
// entry has its id.
const config::ServerEntry* active_entry(const config::AppConfig& config);

// The target of an entry, with the key stored for its id (none when no key is stored). Any thread;
// blocking (reads "hub-keys.json").
team_target team_target_for(const config::ServerEntry& entry);

// The active server that this machine is a client of, with its key: where both compute commands
// send their requests. Reads "config.json", then "hub-keys.json". Fails with a Dutch text when
// there is no active server or it is this machine's own membership, when no entry has the active
// id, or when no key is stored for it. Any thread; blocking.
result<team_target> compute_target();

// Which of this device's headers a request to a team server carries, in the order they are added.
enum class device_headers {
  key_then_client,  // "authorization: Bearer {key}" when the target has a key, then the client header
  client_then_key,  // the client header, then "authorization" when the target has a key
  key_only,         // "authorization" when the target has a key; no client header
  none,             // neither: no key and no client header
};

// Adds the device headers to a request being built: the key with add_header's sensitive mark, the
// client header with the value of client_header_value for the target's device id.
void add_device_headers(net::http_request& request, const team_target& target, device_headers headers);

// A request to a team server through its pinned client: the method, the target's url followed
// directly by the path (nothing added, trimmed or encoded between them), then the device headers.
net::http_request team_request(const pinned_client& client, const team_target& target, std::string method,
                               std::string_view path, device_headers headers = device_headers::key_then_client);

}  // namespace tovane::hub
