/*
 * Compile-time constants for the name, version, identifier and link scheme, inline so that
 * including sources share one definition of each.
 */
#pragma once
// The application's fixed identity.

#include <string_view>

namespace tovane {

inline constexpr std::string_view app_product_name = "Tovane";
inline constexpr std::string_view app_version = "2.1.15";
inline constexpr std::string_view app_identifier = "ai.tovane.desktop";
inline constexpr std::string_view deep_link_scheme = "tovane";

}  // namespace tovane
