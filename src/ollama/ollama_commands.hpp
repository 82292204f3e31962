#pragma once
// Bodies of the commands ollama_status and ollama_start; the dispatcher spawns both on the async
// runtime.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/command_result.hpp"

namespace tovane::ollama {

// {installed, running, managed, supported, os_version, path}; never fails.
boost::asio::awaitable<framework::command_result> ollama_status(framework::app& app);

// Null once a daemon answers; else the error text of ensure_ollama_running.
boost::asio::awaitable<framework::command_result> ollama_start(framework::app& app);

}  // namespace tovane::ollama
