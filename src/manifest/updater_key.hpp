#pragma once
// The built-in update signing key, alone in its translation unit (updater_key.cpp.in) so that a
// program copy with another key only relinks.

#include <string_view>

namespace tovane::manifest {

// Base64 of the minisign public key file that update packages must be signed with (TOVANE_UPDATER_PUBKEY).
std::string_view built_in_updater_pubkey();

}  // namespace tovane::manifest
