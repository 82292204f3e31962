/*
 * Runs a managed install as one coroutine: check the address, claim the single slot, empty the
 * staging folder, download, verify, unpack, swap and start. File work that blocks is sent to the
 * blocking pool and awaited there, so each step begins after the last has ended.
 * OllamaInstallRuntime holds the slot and the cancel flag, through which ollama_install_cancel
 * reaches a running install. Errors from fetch_verify_swap come back to one place, which clears
 * staging before answering.
 */
#include "ollama_install/install_commands.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "framework/thread_calls.hpp"
#include "ollama/ollama_daemon.hpp"
#include "ollama/ollama_locate.hpp"
#include "ollama_install/archive_checksum.hpp"
#include "ollama_install/archive_download.hpp"
#include "ollama_install/archive_extract.hpp"
#include "ollama_install/download_source.hpp"
#include "ollama_install/folder_swap.hpp"
#include "ollama_install/install_error.hpp"
#include "ollama_install/install_progress.hpp"
#include "ollama_install/install_runtime.hpp"

namespace tovane::ollama_install {

namespace fs = std::filesystem;

namespace {

using step_result = result<void, InstallError>;

framework::command_result rejected(const InstallError& error) { return fail_with(to_json(error)); }

std::optional<InstallError> fresh_staging(const fs::path& staging) {
  std::error_code ec;
  // A failed removal is not reported: create_directories decides the answer, and it accepts a
  // folder that already exists.
  fs::remove_all(staging, ec);
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return classify_io_error(ec);
  return std::nullopt;
}

// The length test keeps size() - 4 from wrapping on a short address. The match is exact, so
// "a.zip?x=1" is not a zip here; this affects only the archive's file name, as the extraction
// command is the same for both.
bool ends_with_zip(std::string_view url) { return url.size() >= 4 && url.substr(url.size() - 4) == ".zip"; }

// Steps 7 to 16 of an install: the ones after which the staging folder is removed on failure.
boost::asio::awaitable<step_result> fetch_verify_swap(framework::app& app, OllamaInstallRuntime& runtime,
                                                      const std::string& url, const std::string& sha256,
                                                      const fs::path& dir, const fs::path& archive) {
  auto downloaded = co_await download_archive(app, url, archive, runtime.cancel);
  if (!downloaded) co_return fail_with(std::move(downloaded).error());

  emit_install_progress(app, "verify", 0.0f, "sha256");
  // The digest was computed while downloading, so nothing is read back, and a mismatch ends the
  // install before anything is unpacked.
  if (auto verified = verify_digest(*downloaded, sha256); !verified) co_return verified;
  emit_install_progress(app, "verify", 100.0f, "ok");

  // This function does not read the flag again, so a cancel arriving later does not stop the
  // unpacking or the swap here.
  if (runtime.cancel.load()) co_return fail_with(perm_error("cancelled"));

  emit_install_progress(app, "extract", 0.0f, (dir / "bin").string());
  // Capturing by reference works because the coroutine waits for the pool to finish, which keeps
  // its locals and arguments alive.
  const auto unpack_and_swap = [&]() -> step_result {
    if (auto unpacked = extract_archive(archive, dir / "staging" / "bin"); !unpacked) return unpacked;
    std::error_code ignored;
    fs::remove(archive, ignored);
    if (auto moved = swap_ollama_bin(app, dir); !moved) return moved;
    // Recorded only after the swap, so a failed swap leaves version.txt naming the earlier copy.
    write_version_record(dir, url);
    return {};
  };
  auto swapped = co_await framework::on_blocking_pool(app, unpack_and_swap);
  if (!swapped) co_return swapped;
  emit_install_progress(app, "extract", 100.0f, "ok");
  co_return step_result{};
}

}  // namespace

boost::asio::awaitable<framework::command_result> ollama_install_managed(framework::app& app, std::string url,
                                                                         std::string sha256) {
  auto& runtime = app.state<OllamaInstallRuntime>();
  if (!download_url_allowed(url, runtime.sources)) co_return rejected(perm_error("url not allowed: " + url));
  install_slot slot(runtime);
  if (!slot) co_return rejected(perm_error("another Ollama install is already running"));
  // Reset only once the slot is held; otherwise a refused second install would wipe out a cancel
  // meant for the running one.
  runtime.cancel.exchange(false);

  const auto dir = ollama::managed_ollama_dir(app);
  if (!dir) co_return rejected(perm_error("no app-data dir"));
  const fs::path staging = *dir / "staging";
  const auto prepare_staging = [&] { return fresh_staging(staging); };
  if (auto error = co_await framework::on_blocking_pool(app, prepare_staging)) co_return rejected(*error);
  const fs::path archive = staging / (ends_with_zip(url) ? "download.zip" : "download.tgz");

  emit_install_progress(app, "download", 0.0f, "start");
  auto installed = co_await fetch_verify_swap(app, runtime, url, sha256, *dir, archive);
  if (!installed) {
    const auto remove_staging = [&] {
      std::error_code ignored;
      fs::remove_all(staging, ignored);
    };
    // Removal comes before the answer, and its own failure is dropped so that the page gets the
    // error that stopped the install.
    co_await framework::on_blocking_pool(app, remove_staging);
    co_return rejected(installed.error());
  }

  emit_install_progress(app, "start", 0.0f, "ollama serve");
  // The new copy is already live here, so a failed start is answered as an error but leaves bin
  // and its version record in place.
  auto started = co_await ollama::ensure_ollama_running(app);
  if (!started) co_return rejected(perm_error(started.error()));
  emit_install_progress(app, "start", 100.0f, "ready");
  co_return json::value(nullptr);
}

framework::command_result ollama_install_cancel(framework::app& app) {
  auto& runtime = app.state<OllamaInstallRuntime>();
  const auto dir = ollama::managed_ollama_dir(app);
  // Without an app-data folder the cancel request is still made, just with no folder to clear.
  runtime.request_cancel(dir ? std::optional(*dir / "staging") : std::nullopt);
  return json::value(nullptr);
}

framework::command_result ollama_install(framework::app& app, const external_opener& open_external) {
  return framework::null_or_error(open_external(app, ollama_download_page));
}

}  // namespace tovane::ollama_install
