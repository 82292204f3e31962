#pragma once
// The updater's check: asks the manifest endpoint and decides whether a newer release exists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "update/update_manifest.hpp"
#include "update/updater.hpp"

namespace tovane::update {

// The largest manifest reply that is read.
inline constexpr std::uint64_t max_manifest_size = 1024 * 1024;

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" filled
// in, in their plain and their "%7B%7B…%7D%7D" form; "+", controls and bytes outside ASCII of the
// version are percent-encoded.
std::string fill_placeholders(std::string_view endpoint, const updater& u);

// Asks the first endpoint for the manifest. Answers the release when its version is newer than
// the running one, none when it is not (or the endpoint answers 204), or a failure text: the
// client's, the URL parser's, "Could not fetch a valid release JSON from the remote", "the update
// manifest is larger than 1 MiB" or the manifest reader's. No redirect is followed. Async runtime.
boost::asio::awaitable<tovane::result<std::optional<release>>> check_release(boost::asio::any_io_executor executor,
                                                                             const updater& u);

}  // namespace tovane::update
