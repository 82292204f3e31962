#pragma once
// The update manifest: the announced release, and the package entry for this machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "update/release_version.hpp"

namespace tovane::update {

// The release that a manifest announces for this machine.
struct release {
  release_version version;
  std::string version_text;  // as the manifest writes it
  std::optional<std::string> notes;
  std::string url;        // the package's address, parsed
  std::string signature;  // Base64 of the minisign signature file
};

// The platform keys tried, in order: "windows-x86_64-{kind}" when the kind is known, then
// "windows-x86_64".
std::vector<std::string> platform_keys(const std::optional<std::string>& bundle_type);

// Reads a manifest body: a JSON object with "version", optional "notes" and "pub_date", and
// either "platforms" (looked up by the keys; entries without url or signature are passed over) or
// "url" and "signature". Fails with the JSON reader's text, a text that names the field, or
// " None of the fallback platforms `[…]` were found in the response `platforms` object". Texts
// that quote the manifest show control characters escaped and at most 200 characters.
tovane::result<release> read_manifest(std::string_view body, const std::vector<std::string>& keys);

}  // namespace tovane::update
