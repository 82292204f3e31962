#pragma once
// How the desktop presents itself to a team server: the user's and the device's names, and the
// x-tovane-client header of keyed requests.

#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

namespace tovane::hub {

inline constexpr std::string_view client_header_name = "x-tovane-client";

// The user's account name (USERNAME, USER, LOGNAME, trimmed), else the device name. Never empty.
// Blocking when it falls back to the device name: call it on the blocking pool.
std::string user_display_name();

// The computer's name (COMPUTERNAME, HOSTNAME, HOST, then the output of `hostname`), else
// "Tovane-apparaat". Never empty. Blocking (it may run `hostname`): call it on the blocking pool.
std::string local_device_name();

// "2.1.15/windows/" followed by the device id (nothing when it is absent or empty).
std::string client_header_value(const std::optional<std::string>& device_id);

// Appends the client header; a value with a forbidden byte is not added and the request then
// fails when sent with "builder error". A request already holding a fault is passed on unchanged.
net::http_request with_client_header(net::http_request request, std::string value);

// The same for a value the caller keeps and reuses for several requests.
net::http_request& insert_client_header(net::http_request& request, const std::string& value);

}  // namespace tovane::hub
