#pragma once
// Answers a request to the embedded pages' origin from the asset set.

#include <optional>
#include <string>
#include <string_view>

#include "framework/served_asset.hpp"
#include "manifest/asset_set.hpp"

namespace tovane::manifest {

// The file for a request path (query and fragment are ignored), with the fallbacks ".html",
// "/index.html" and finally the boot page "index.html"; decompressed into a fresh copy.
// Null only when the set has no boot page or a stored blob is corrupt. Any thread.
std::optional<framework::served_asset> find_asset(const asset_set& set, std::string_view request_path);

// The content type of a file by the extension of its path.
std::string_view content_type_for(std::string_view path);

// Decompresses one entry; null when its stream is corrupt or of another size.
std::optional<std::string> decompress(const asset_entry& entry);

}  // namespace tovane::manifest
