#pragma once
// Where the main window goes (the boot page, the engine's web interface) and which addresses the
// shell opens in the user's browser.

#include <string_view>

#include "base/result.hpp"
#include "framework/application.hpp"

namespace tovane::lib {

// Points "main" at the embedded boot page. Fails with "main window missing", "boot url: {parser
// error}" or the framework's navigation text. Main thread.
tovane::result<void> navigate_to_boot(framework::application& app);

// Points "main" at the effective engine URL (team proxy, else the engine this app started, else the
// configured engine_url) with exactly one trailing "/". Only http and https addresses are taken.
// Fails with "main window missing", "bad engine url: {parser error}" or the framework's text.
// Main thread; tasks post it there.
tovane::result<void> navigate_to_engine(framework::application& app);

// Opens the address in the user's default browser when the link allowlist admits it; fails with
// "url not in allowlist: {address}" (nothing is started) or the opener's text. Main thread.
tovane::result<void> open_external(framework::application& app, std::string_view url);

// Hands a URL to the desktop's opener without any allowlist test; fails with the opener's text.
tovane::result<void> open_with_system(framework::application& app, std::string_view url);

}  // namespace tovane::lib
