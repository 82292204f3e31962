/*
 * Runs an update from check to hand-off as one coroutine. The order carries the guarantee: the
 * package is held in memory and its signature checked before anything is written to disk or passed
 * on. Blocking file work moves to the pool and the hand-off to the main thread, while the
 * coroutine keeps the objects both refer to alive. Each step that fails ends the call with its
 * text in a JSON answer; success leaves the call waiting.
 */
#include "update/update_install.hpp"

#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/plugins/opener.hpp"
#include "framework/thread_calls.hpp"
#include "net/http_client.hpp"
#include "net/status_phrase.hpp"
#include "update/content_length.hpp"
#include "update/installer_file.hpp"
#include "update/minisign_verify.hpp"
#include "update/release_check.hpp"
#include "update/updater.hpp"

namespace tovane::update {
namespace {

namespace asio = boost::asio;

json::value failure(std::string text) { return json::value{{"error", std::move(text)}, {"ok", false}}; }

void emit_update_phase(framework::application& app, std::string_view phase) {
  app.emit("tovane://update-phase", json::value(std::string(phase)));
}

// Waits until the process ends: the call is never answered.
asio::awaitable<void> wait_forever() {
  // as_tuple delivers the wait's error code as a value instead of an exception, and the loop
  // starts a new wait should one end early.
  for (;;) {
    asio::steady_timer again(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    (void)co_await again.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// The package bytes, or the text of the download's failure.
asio::awaitable<tovane::result<std::string>> download(framework::application& app, const updater& u, const release& r) {
  net::http_request request;
  request.url = r.url;
  request.add_header("Accept", "application/octet-stream");
  request.add_header("User-Agent", updater_user_agent(u.current_version));
  request.timeout = u.timeout;

  std::string package;
  // Stays empty when no usable length is announced, and the progress events then carry null as the
  // total.
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  // Zero means no bad status was seen. The head handler records the code here, so the text after
  // the transfer can name it.
  unsigned bad_status = 0;
  bool too_large = false;
  const net::head_handler on_head = [&](const net::http_response& head) {
    if (!net::is_success(head.status)) {
      bad_status = head.status;
      return false;
    }
    total = announced_total(head.header("content-length"));
    too_large = total && *total > max_package_size;
    // Reserving follows the limit test, so an oversized announcement cannot cause a huge
    // allocation.
    if (total && !too_large) package.reserve(static_cast<std::size_t>(*total));
    return !too_large;
  };
  const net::chunk_handler on_chunk = [&](std::string_view chunk) {
    // The announced length is not relied on: the bytes that really arrive are counted too. Exactly
    // 2 GiB still passes, and one byte more stops the transfer.
    if (received + chunk.size() > max_package_size) {
      too_large = true;
      return false;
    }
    received += chunk.size();
    app.emit("tovane://update-progress",
             json::value{{"received", received}, {"total", total ? json::value(*total) : json::value(nullptr)}});
    package.append(chunk);
    return true;
  };
  auto head = co_await net::fetch_stream(app.executor(), std::move(request), on_head, on_chunk);
  if (!head) co_return tovane::fail(head.error());
  if (bad_status != 0)
    co_return tovane::fail("`Download request failed with status: " + net::status_line_text(bad_status) + "`");
  if (too_large) co_return tovane::fail("the update package is larger than 2 GiB");
  co_return std::move(package);
}

}  // namespace

installer_handoff open_with_desktop(std::function<void(framework::application&)> before_exit) {
  // The callback moves into the returned function, which therefore stays usable after this call
  // ends. It may be empty, hence the test before it is called.
  return [before_exit = std::move(before_exit)](
             framework::application& app, const std::filesystem::path& installer) -> tovane::result<handoff_outcome> {
    auto* opener = app.plugin<framework::opener_plugin>();
    if (opener == nullptr) return tovane::fail("opener not available");
    const std::string uri = "file://" + installer.string();
    // Nothing is stopped while the installer cannot be opened.
    if (auto handler = opener->find_handler(app, uri); !handler) return tovane::fail(handler.error());
    if (before_exit) before_exit(app);
    if (auto opened = opener->open_url(app, uri); !opened) return tovane::fail(opened.error());
    // Reached once the opener has accepted the file, so a failed start leaves the app running to
    // report the text.
    app.exit(0);
    return handoff_outcome::app_ending;
  };
}

asio::awaitable<json::value> install_update(framework::application& app, installer_handoff handoff) {
  const auto built = build_updater(app, std::nullopt);
  if (!built) co_return failure(built.error());
  // The result has two layers: the outer one holds a failure, the inner one is empty when there is
  // no updater to use. The check's answer below is read the same way.
  if (!*built) co_return failure("updates are turned off");
  // This refers into built, which lives in the coroutine's frame and so outlasts every await
  // below.
  const updater& u = **built;

  const auto found = co_await check_release(app.executor(), u);
  if (!found) co_return failure(found.error());
  if (!*found) co_return failure("no update available");
  const release& r = **found;

  // The release comes from the check just made, not from a stored earlier result, so the address
  // and signature belong together.
  auto package = co_await download(app, u, r);
  if (!package) co_return failure(package.error());

  // "installing" is only said of a package whose signature holds.
  if (auto verified = verify_minisign(*package, r.signature, u.pubkey); !verified) co_return failure(verified.error());
  emit_update_phase(app, "installing");

  // Writing (and unpacking a zip with the tar tool) blocks.
  auto write = [&package] { return write_installer(*package); };
  // The lambda holds the package by reference; that works because this coroutine, which owns it,
  // is suspended until the pool has finished.
  auto written = co_await framework::on_blocking_pool(app, write);
  if (!written) co_return failure(written.error());
  // The file stays owned here, so a failed hand-off removes it before the answer goes out. A
  // hand-off that worked gives it up on the main thread at once: the program may be ending by then,
  // and this task may never resume to do it.
  installer_file file = std::move(*written);
  auto hand_over = [&app, &file, handoff] {
    auto handed = handoff(app, file.path());
    if (handed) file.release();
    return handed;
  };
  const auto outcome = co_await framework::on_main_thread(app, hand_over);
  if (!outcome) co_return failure(outcome.error());
  // After app_ending the code goes straight to the endless wait. After installed, the page has
  // 1400 ms to show the new phase before the restart.
  if (*outcome == handoff_outcome::installed) {
    emit_update_phase(app, "restarting");
    co_await framework::sleep_for(app, std::chrono::milliseconds(1400));
    app.restart();
  }
  // Also reached after restart(), so no answer goes to the page while the process is winding down.
  co_await wait_forever();
  co_return json::value(nullptr);
}

}  // namespace tovane::update
