#pragma once
// Streaming a release archive to disk with the project's HTTP client, hashing it as it passes,
// reporting progress and honouring the cancel flag between pieces.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "ollama_install/install_error.hpp"

namespace tovane::ollama_install {

// "404 Not Found"; a status without a standard phrase reads "599 <unknown status code>".
std::string status_text(unsigned status);

// Downloads url into file (created or emptied once the head arrives) and answers the SHA-256 of
// the bytes written (64 lowercase hex digits): 30 s to connect, 60 s for the head and between
// pieces, no overall limit, at most 10 redirects. Sends a download event
// whenever the whole percent changes (when a length is declared). Errors: net "{url}: {error}",
// net "{url}: HTTP {status}", net "stream interrupted: {error}", perm "cancelled", and
// classify_io_error for creating or writing the file. The file is closed, never deleted, here.
boost::asio::awaitable<result<std::string, InstallError>> download_archive(framework::app& app, std::string url,
                                                                           std::filesystem::path file,
                                                                           const std::atomic<bool>& cancel);

}  // namespace tovane::ollama_install
