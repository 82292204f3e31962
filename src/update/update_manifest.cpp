/*
 * Turns the body of an update manifest into the release to offer, or into a failure text that says
 * what was wrong. The body goes through the strict JSON parser, then version, notes and pub_date
 * are checked, then a package entry is picked either from `platforms` by key or from the top
 * level, and last its URL is parsed. Both ways of picking share one entry reader but treat null
 * differently. The first failure ends the read.
 */
#include "update/update_manifest.hpp"

#include "base/debug_text.hpp"
#include "base/utf8.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/web_url.hpp"

namespace tovane::update {
namespace {

// Manifest content quoted in a failure text: escaped, and cut so that a log line stays short.
std::string quote_manifest_text(std::string_view text) {
  constexpr std::size_t limit = 200;
  std::size_t pos = 0, count = 0;
  // The decoder moves pos past one character per call, so the limit counts characters and the cut
  // never splits one: 300 two-byte characters stop at count 200 with pos 400, and the ellipsis is
  // added.
  while (pos < text.size() && count < limit) {
    (void)utf8::decode_lossy(text, pos);
    ++count;
  }
  const bool cut = pos < text.size();
  return debug_quoted(text.substr(0, pos)) + (cut ? "…" : "");
}

std::string not_text(std::string_view field) {
  return "the `" + std::string(field) + "` field of the update manifest is not a string";
}

// A member that must be text when present; null counts as absent where allowed.
tovane::result<std::optional<std::string>> optional_text(const json::value& object, std::string_view field,
                                                         bool null_is_absent) {
  const json::value* found = json::find_member(object, field);
  if (found == nullptr) return std::optional<std::string>{};
  if (found->is_null() && null_is_absent) return std::optional<std::string>{};
  // A null that does not count as absent ends up here and is reported as not a string, not as
  // missing.
  if (!found->is_string()) return tovane::fail(not_text(field));
  return std::optional<std::string>(found->get<std::string>());
}

struct package_entry {
  std::optional<std::string> url, signature;
};

tovane::result<package_entry> read_entry(const json::value& object, bool null_is_absent) {
  auto url = optional_text(object, "url", null_is_absent);
  if (!url) return tovane::fail(url.error());
  auto signature = optional_text(object, "signature", null_is_absent);
  if (!signature) return tovane::fail(signature.error());
  return package_entry{std::move(*url), std::move(*signature)};
}

std::string key_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

}  // namespace

std::vector<std::string> platform_keys(const std::optional<std::string>& bundle_type) {
  std::vector<std::string> keys;
  if (bundle_type) keys.push_back("windows-x86_64-" + *bundle_type);
  // The general key goes last because read_manifest stops at the first usable entry.
  keys.emplace_back("windows-x86_64");
  return keys;
}

tovane::result<release> read_manifest(std::string_view body, const std::vector<std::string>& keys) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return tovane::fail(parsed.error());
  const json::value& manifest = *parsed;
  if (!manifest.is_object()) return tovane::fail("the update manifest is not a JSON object");

  auto version_text = optional_text(manifest, "version", false);
  if (!version_text) return tovane::fail(version_text.error());
  if (!*version_text) return tovane::fail("the `version` field was not set on the updater response");
  auto version = parse_release_version(**version_text);
  if (!version)
    return tovane::fail("the `version` field is not a semantic version: " + quote_manifest_text(**version_text));
  auto notes = optional_text(manifest, "notes", true);
  if (!notes) return tovane::fail(notes.error());
  auto pub_date = optional_text(manifest, "pub_date", true);
  if (!pub_date) return tovane::fail(pub_date.error());

  package_entry chosen;
  // The mere presence of `platforms`, even as null, rules out the top-level url and signature.
  if (const json::value* platforms = json::find_member(manifest, "platforms")) {
    if (!platforms->is_object()) return tovane::fail("the `platforms` field of the update manifest is not an object");
    for (const auto& key : keys) {
      const json::value* entry = json::find_member(*platforms, key);
      // An entry that is no object is passed over like a missing one, but a url or signature of
      // the wrong type fails the whole manifest, even if a later key would have matched.
      if (entry == nullptr || !entry->is_object()) continue;
      auto read = read_entry(*entry, true);
      if (!read) return tovane::fail(read.error());
      // Halves are never combined: if "windows-x86_64-nsis" has only a url, both values must come
      // from "windows-x86_64".
      if (read->url && read->signature) {
        chosen = std::move(*read);
        break;
      }
    }
    // chosen is filled only when both values are present, so testing url also covers the signature
    // dereferenced at the end.
    if (!chosen.url)
      return tovane::fail(" None of the fallback platforms `" + key_list(keys) +
                          "` were found in the response `platforms` object");
  } else {
    auto read = read_entry(manifest, false);
    if (!read) return tovane::fail(read.error());
    if (!read->url) return tovane::fail("the `url` field was not set on the updater response");
    if (!read->signature) return tovane::fail("the `signature` field was not set on the updater response");
    chosen = std::move(*read);
  }
  auto url = net::parse_web_url(*chosen.url);
  if (!url)
    return tovane::fail("the `url` field is not a URL (" + url.error() + "): " + quote_manifest_text(*chosen.url));
  return release{std::move(*version), std::move(**version_text), std::move(*notes), std::move(url->text),
                 std::move(*chosen.signature)};
}

}  // namespace tovane::update
