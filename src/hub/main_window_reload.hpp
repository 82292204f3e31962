#pragma once
// Moving the main window along after the team server on this machine was joined: it is reloaded
// from the effective engine URL only while it shows the local engine's interface.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace tovane::framework {
class application;
}

namespace tovane::hub {

// Points "main" at the effective engine URL (the shell's navigate_to_engine). Main thread.
using engine_navigator = std::function<tovane::result<void>(framework::application&)>;

// scheme "://" host ":" port (the explicit port, else 80 for http and ws, 443 for https and wss,
// 21 for ftp, else 0), with every "localhost" replaced by "127.0.0.1"; none when the text is not
// an absolute URL. Path, query and fragment play no part.
std::optional<std::string> origin_text(std::string_view url);

// The address with every trailing "/" removed and every "localhost" replaced by "127.0.0.1".
std::string base_text(std::string_view url);

// The current URL of the window "main", read on the main thread; none when the handle has no
// windows or there is no "main".
boost::asio::awaitable<std::optional<std::string>> main_window_url(framework::app& app);

// When "main" shows a page of the local engine (its origin text equals the base text of
// local_engine_url), calls navigate on the main thread; its error is dropped. Writes no line.
boost::asio::awaitable<void> reload_main_after_join(framework::app& app, engine_navigator navigate);

}  // namespace tovane::hub
