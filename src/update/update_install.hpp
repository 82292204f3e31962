#pragma once
// install_update: downloads the newer release with progress events, verifies its minisign
// signature, writes the installer and hands it to the desktop, after which the app ends.

#include <cstdint>
#include <filesystem>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/application.hpp"
#include "json/value.hpp"

namespace tovane::update {

// The largest package that is downloaded.
inline constexpr std::uint64_t max_package_size = std::uint64_t{2} * 1024 * 1024 * 1024;

// What became of a hand-off to the installer: the app is ending (the installer runs), or the
// install returned and the app restarts into the new version.
enum class handoff_outcome { app_ending, installed };

// Hands the installer file over. Fails with the text that the page receives; the file is then
// removed. Runs on the main thread.
using installer_handoff =
    std::function<tovane::result<handoff_outcome>(framework::application& app, const std::filesystem::path& installer)>;

// This platform's hand-off: fails with the desktop's text when no handler is registered for the
// file's type; else runs before_exit (stops the children the app started), opens the file's URI
// with the opener and, once it has started, ends the app with exit code 0. Main thread.
installer_handoff open_with_desktop(std::function<void(framework::application&)> before_exit);

// The command's body. Answers {"error": …, "ok": false} on every failure; on success it never
// answers (the app ends, or restarts 1400 ms after "restarting"). Async runtime.
boost::asio::awaitable<json::value> install_update(framework::application& app, installer_handoff handoff);

}  // namespace tovane::update
