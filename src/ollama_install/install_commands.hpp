#pragma once
// Bodies of the commands ollama_install_managed (async), ollama_install_cancel and ollama_install
// (both synchronous, on the main thread).

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command_result.hpp"

namespace tovane::ollama_install {

// Downloads, verifies, unpacks and swaps in the managed Ollama copy, records its version and starts
// it, sending "tovane://ollama-install-progress" on the way. Answers null, or fails with the error
// object {detail, kind}. One install runs at a time; a second is refused while one runs.
boost::asio::awaitable<framework::command_result> ollama_install_managed(framework::app& app, std::string url,
                                                                         std::string sha256);

// Sets the cancel flag and clears the staging folder (at once when no install runs, else by the
// running install as it stops). Answers null; never fails.
framework::command_result ollama_install_cancel(framework::app& app);

// How the shell opens an address in the system browser (its link allowlist applies).
using external_opener = std::function<result<void>(framework::app&, std::string_view url)>;

// Opens Ollama's download page with the shell's opener; answers null or the opener's error text.
framework::command_result ollama_install(framework::app& app, const external_opener& open_external);

}  // namespace tovane::ollama_install
