#pragma once
// A fake engine (server.mjs) as a child process on 127.0.0.1: plain HTTP as a local engine, or
// with a test certificate as the own team server (--hub). It stops with this object, and by
// itself when the process that started it ends. Control requests go to its /__fake/ API.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "home/temp_home.hpp"
#include "hub/pin_verifier.hpp"
#include "json/value.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "net/test_certificate.hpp"
#include "platform/process.hpp"

namespace tovane::kit {

class fake_engine_process {
 public:
  // Starts `node server.mjs args…` with its output in {name}.log in the home's temp folder;
  // throws when it does not report its port within 20 s.
  fake_engine_process(const temp_home& home, const std::string& name, std::vector<std::string> args,
                      const test_certificate* certificate = nullptr)
      : certificate_(certificate) {
    using namespace std::chrono_literals;
    const auto log = home.path(name + ".log");
    args.insert(args.begin(), TOVANE_FAKE_ENGINE_SCRIPT);
    if (certificate != nullptr) {
      write_text(home.path(name + ".crt"), certificate->certificate_pem());
      write_text(home.path(name + ".key"), certificate->key_pem());
      args.insert(args.end(),
                  {"--tls-cert", home.path(name + ".crt").string(), "--tls-key", home.path(name + ".key").string()});
    }
    auto child = platform::spawn({.program = TOVANE_NODE_EXECUTABLE, .args = args, .log_file = log});
    if (!child) throw std::runtime_error("node did not start: " + child.error());
    process_ = std::move(*child);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until && process_.running()) {
      std::ifstream in(log);
      std::string line;
      // A line without its end may still be half written.
      if (std::getline(in, line) && !in.eof() && line.starts_with("listening ")) {
        port_ = std::stoi(line.substr(10));
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("the fake engine did not report its port");
  }

  std::string url() const {
    return std::string(certificate_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  platform::child_process& process() { return process_; }

  // A control request (TLS pinned to the certificate); the parsed answer, or null without one.
  json::value control(const std::string& method, const std::string& path, const json::value& body = nullptr) {
    using namespace std::chrono_literals;
    net::http_request request;
    if (certificate_ != nullptr) {
      request = hub::build_pinned_client(certificate_->fingerprint(), 120s)->request(method, url() + path);
    } else {
      request.method = method;
      request.url = url() + path;
      request.timeout = 120s;
    }
    request.body_limit = std::size_t(1) << 30;
    if (!body.is_null()) request.json_body(body);
    boost::asio::io_context io;
    auto answer = run_sync(io, net::fetch(io.get_executor(), std::move(request)));
    if (!answer) return nullptr;
    return json::value::parse(answer->body, nullptr, false);
  }
  // How many requests it logged (control requests excluded).
  std::size_t logged() { return control("GET", "/__fake/log").size(); }

 private:
  const test_certificate* certificate_;
  platform::child_process process_;
  int port_ = 0;
};

}  // namespace tovane::kit
