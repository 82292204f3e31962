#pragma once
// Bringing the Ollama daemon up: accept one that answers, replace one older than the managed copy,
// or start the first executable found with "serve" and wait for it to answer.

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace tovane::ollama {

// Makes a daemon answer at the Ollama address. Fails with "an older Ollama is running and could
// not be stopped", "ollama not installed", "ollama serve failed: {}" or "ollama serve started but
// daemon did not answer in time". Runs on the async runtime; process waits go to the blocking pool.
boost::asio::awaitable<result<void>> ensure_ollama_running(framework::app& app);

// True when a daemon answers with a version older than the managed copy's "version.txt".
boost::asio::awaitable<bool> running_ollama_is_older(framework::app& app);

// Ends every Ollama process by image name ("ollama app.exe", then "ollama.exe") with taskkill,
// then waits (at most 12 probes) for the daemon to stop answering.
boost::asio::awaitable<void> stop_running_ollama(framework::app& app);

// The launch task: one ensure_ollama_running; a failure becomes the log line
// "[tovane] ollama auto-start skipped: {}". Spawn it on app.executor().
boost::asio::awaitable<void> auto_start_ollama(framework::app& app);

}  // namespace tovane::ollama
