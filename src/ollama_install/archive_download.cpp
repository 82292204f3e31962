/*
 * Streams an archive from a URL into a file through an archive_writer, reports progress on the way
 * and gives what the writer's finish returns. The head callback checks the status and opens the
 * file, then the chunk callback appends the pieces. Either one returns false to stop and leaves
 * its reason in a shared failure variable, which is read before the fetch result so that the
 * specific reason wins.
 */
#include "ollama_install/archive_download.hpp"

#include <charconv>
#include <chrono>
#include <optional>

#include <boost/beast/http/status.hpp>

#include "net/http_client.hpp"
#include "net/http_types.hpp"
#include "ollama_install/archive_writer.hpp"
#include "ollama_install/install_progress.hpp"

namespace tovane::ollama_install {

namespace {

constexpr std::chrono::seconds connect_timeout{30};
constexpr std::chrono::seconds read_timeout{60};
constexpr int max_redirects = 10;

// Zero stands for a length that is absent, malformed or too large, and it turns progress reports
// off.
std::uint64_t declared_length(const net::http_response& head) {
  const auto value = head.header("content-length");
  if (!value) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  return ec == std::errc{} && end == value->data() + value->size() ? n : 0;
}

}  // namespace

std::string status_text(unsigned status) {
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  // 404 gives "404 Not Found"; a code the library does not list, such as 555, gives "555 <unknown
  // status code>".
  const bool known = http::int_to_status(status) != http::status::unknown && reason != "<unknown-status>";
  return std::to_string(status) + " " + (known ? std::string(reason) : std::string("<unknown status code>"));
}

// url and file are held by value, so they stay valid while the coroutine is suspended. cancel is a
// reference, so the flag must outlive the download.
boost::asio::awaitable<result<std::string, InstallError>> download_archive(framework::app& app, std::string url,
                                                                           std::filesystem::path file,
                                                                           const std::atomic<bool>& cancel) {
  net::http_request request;
  request.method = "GET";
  request.url = url;
  request.connect_timeout = app.clock().real(connect_timeout);
  request.read_timeout = app.clock().real(read_timeout);
  request.max_redirects = max_redirects;

  std::optional<InstallError> failure;
  bool head_seen = false;
  std::optional<archive_writer> out;
  std::uint64_t written = 0;
  std::uint64_t expected = 0;
  int last_whole_percent = -1;

  auto on_head = [&](const net::http_response& head) {
    head_seen = true;
    if (!net::is_success(head.status)) {
      failure = InstallError{InstallErrorKind::net, url + ": HTTP " + status_text(head.status)};
      return false;
    }
    expected = declared_length(head);
    auto created = archive_writer::create(file);
    if (!created) {
      failure = std::move(created).error();
      return false;
    }
    out.emplace(std::move(*created));
    return true;
  };

  auto on_chunk = [&](std::string_view piece) {
    // The flag is looked at when a piece arrives, before that piece is written.
    if (cancel.load()) {
      failure = InstallError{InstallErrorKind::perm, "cancelled"};
      return false;
    }
    if (auto error = out->append(piece)) {
      failure = std::move(error);
      return false;
    }
    written += piece.size();
    if (expected != 0) {
      const float percent = static_cast<float>(written) / static_cast<float>(expected) * 100.0f;
      const int whole = static_cast<int>(percent);
      // Reports go out only when the whole percent changes. Starting from -1, 1,500 of 200,000
      // bytes (0.75) is reported as the first; 1,900 bytes (0.95) is still 0 and stays silent.
      if (whole != last_whole_percent) {
        last_whole_percent = whole;
        emit_install_progress(app, "download", percent, size_text(written) + " / " + size_text(expected));
      }
    }
    return true;
  };

  auto head = co_await net::fetch_stream(app.executor(), request, on_head, on_chunk);
  if (failure) co_return fail_with(std::move(*failure));
  if (!head) {
    // Once a head has arrived the error reads as a broken stream; before that it names the URL.
    if (head_seen) co_return fail_with(InstallError{InstallErrorKind::net, "stream interrupted: " + head.error()});
    co_return fail_with(InstallError{InstallErrorKind::net, url + ": " + head.error()});
  }
  co_return out->finish();
}

}  // namespace tovane::ollama_install
