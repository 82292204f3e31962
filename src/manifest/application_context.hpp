#pragma once
// The application context: the constant record the framework needs before it builds the
// application. Built once at start on the context thread; read-only afterwards, any thread.

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"
#include "manifest/asset_set.hpp"
#include "manifest/grant_table.hpp"
#include "manifest/window_icon.hpp"

namespace tovane::manifest {

struct semantic_version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const semantic_version&, const semantic_version&) = default;
};

// Reads "MAJOR.MINOR.PATCH" (no pre-release or build part); fails with a text naming the input.
tovane::result<semantic_version> parse_semantic_version(std::string_view text);

struct package_info {
  std::string name;
  semantic_version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  // Identity.
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_folder;
  // Application settings: every window is made in code; no content security policy.
  bool content_security_policy = false;
  bool global_api_injection = true;
  // Plugin configuration, one object per plugin: "deep-link" and "updater".
  json::value plugins;
  package_info package;
  window_icon_pixels default_window_icon{};
  asset_set assets;
  // The resolved grant table (also what check_access consults).
  const grant_table* grants = nullptr;

  // The deep-link plugin's desktop schemes ("tovane").
  std::vector<std::string> deep_link_schemes() const;
  // The updater's endpoint list and signature public key.
  std::vector<std::string> update_endpoints() const;
  std::string update_pubkey() const;
};

// Builds the context around the embedded asset set. Fails only when a constant is malformed
// (the version text, a grant pattern); the caller then ends the program with exit code 101.
tovane::result<std::shared_ptr<const ApplicationContext>> generate_context(asset_set assets);

}  // namespace tovane::manifest
