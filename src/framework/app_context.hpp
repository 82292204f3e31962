#pragma once
// What the framework needs to build the application: identity, the embedded pages, the plugin
// configuration and the access check. Built once before the application, read-only afterwards.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/caller_page.hpp"
#include "framework/served_asset.hpp"

namespace tovane::framework {

// Decides whether a page may call a command: the kind of the calling page, or the refusal text that
// rejects the call. Given the window's label, the page's current URL and the command key. Called on
// the main thread.
using access_check = std::function<tovane::result<caller_page>(std::string_view window_label, std::string_view page_url,
                                                               std::string_view command)>;

struct updater_settings {
  std::vector<std::string> endpoints;  // update manifest addresses
  std::string pubkey;                  // signature public key (base64 of a minisign public key file)
};

struct app_context {
  std::string product_name;
  std::string version;
  std::string identifier;                      // keys the single-instance guard
  asset_provider assets;                       // the pages of the own origin
  std::vector<std::string> deep_link_schemes;  // registered by the deep-link plugin
  updater_settings updater;
  access_check check_access;  // every page call passes it first; unset refuses everything
};

}  // namespace tovane::framework
