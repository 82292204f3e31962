#pragma once
// The origin under which the framework serves the embedded pages (a custom scheme of our own,
// registered as secure), and how a page address is recognised as one of them.

#include <string>
#include <string_view>

#include "framework/app_origin.hpp"

namespace tovane::manifest {

// The embedded pages' origin, without a trailing "/".
inline constexpr std::string_view own_origin = framework::app_origin;

// The address of an embedded page: the own origin, "/", then `relative` (e.g. "setup/index.html#update").
std::string own_url(std::string_view relative);

// Whether a page address belongs to the embedded pages' origin (exact scheme, host and port).
bool is_embedded_page(std::string_view page_url);

}  // namespace tovane::manifest
