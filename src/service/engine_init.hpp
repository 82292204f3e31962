#pragma once
// The middle stage of the server install: the engine program run once with "--hub-init" writes
// the server's settings and certificate into the server data folder and answers the fingerprint.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "service/install_args.hpp"
#include "service/service_step.hpp"

namespace tovane::service {

// "--hub-init" and the settings: 11 arguments, 15 with "--cert"/"--key" when tls is "own" and both
// files are given.
std::vector<std::string> hub_init_arguments(const InstallArgs& args, const std::filesystem::path& data_dir);

// The fingerprint from the engine's output, or the command's error text. The exit code plays no part.
result<std::string> read_engine_answer(std::string_view out, std::string_view err);

// Creates the server data folder, runs the engine on the blocking pool and reads its answer.
boost::asio::awaitable<result<std::string>> init_server_engine(framework::app& app, std::filesystem::path engine,
                                                               InstallArgs args, std::filesystem::path data_dir);

// The settings step and the certificate step that a successful run starts the step list with.
std::vector<ServiceStep> engine_init_steps(const InstallArgs& args, std::string_view fingerprint);

}  // namespace tovane::service
