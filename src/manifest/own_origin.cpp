/*
 * Recognises embedded pages by comparing whole parsed origins, so an address that does not parse
 * is not one of them.
 */
#include "manifest/own_origin.hpp"

#include "manifest/web_origin.hpp"

namespace tovane::manifest {

std::string own_url(std::string_view relative) { return framework::app_url(relative); }

bool is_embedded_page(std::string_view page_url) {
  static const auto own = parse_origin(own_origin);
  const auto page = parse_origin(page_url);
  return own && page && *page == *own;
}

}  // namespace tovane::manifest
