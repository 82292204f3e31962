/*
 * Runs the engine program once to set up a server and turns its output into a fingerprint or a
 * Dutch error text. init_server_engine does the blocking work on the pool: it creates the data
 * folder, starts the program with the arguments from hub_init_arguments and passes both output
 * streams to read_engine_answer. Standard output carries the answer; standard error is used only
 * when that answer does not parse. engine_init_steps runs nothing and just words the steps to show
 * after a success.
 */
#include "service/engine_init.hpp"

#include "base/utf8.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "framework/thread_calls.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

// The last line of a program's output, decoded: the piece after the last "\n" counts only when
// it is not empty, and a "\r" before a "\n" belongs to the line break.
std::string last_line(std::string_view bytes) {
  const std::string text = platform::decode_output(bytes);
  std::string_view rest = text;
  if (rest.empty()) return {};
  // At most one line break is dropped: "a\r\nb\r\n" gives "b", but "a\n\n" gives an empty line,
  // not "a".
  if (rest.back() == '\n') {
    rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  }
  const auto start = rest.rfind('\n');
  return std::string(start == std::string_view::npos ? rest : rest.substr(start + 1));
}

// The first characters of a text (whole code points), at most n of them.
std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) (void)utf8::decode_lossy(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

std::vector<std::string> hub_init_arguments(const InstallArgs& args, const fs::path& data_dir) {
  std::vector<std::string> out = {
      "--hub-init", "--data",   data_dir.string(), "--name", args.name, "--port", std::to_string(args.port),
      "--scope",    args.scope, "--tls",           args.tls};
  // With only one of the two paths given, neither is passed on.
  if (args.tls == "own" && args.tlsCert && args.tlsKey) {
    out.insert(out.end(), {"--cert", *args.tlsCert, "--key", *args.tlsKey});
  }
  return out;
}

result<std::string> read_engine_answer(std::string_view out, std::string_view err) {
  auto answer = json::parse_strict(last_line(out));
  if (!answer) return fail("onverwacht antwoord van de engine: " + last_line(err));
  // An answer holding both members counts as failed, because "error" is looked at first.
  if (auto error = json::string_member(*answer, "error")) return fail(std::move(*error));
  if (auto fingerprint = json::string_member(*answer, "cert_fp")) return std::move(*fingerprint);
  return fail(std::string("de engine meldde geen vingerafdruk"));
}

boost::asio::awaitable<result<std::string>> init_server_engine(framework::app& app, fs::path engine, InstallArgs args,
                                                               fs::path data_dir) {
  // Capturing by reference works because the parameters were taken by value and live in the
  // coroutine frame; the await below must not resume before this lambda has ended.
  auto run = [&]() -> result<std::string> {
    if (auto made = platform::create_folders(data_dir); !made) {
      return fail("kon " + platform::decode_output(data_dir.native()) + " niet aanmaken: " + made.error().text);
    }
    platform::spawn_options options;
    options.program = engine;
    options.args = hub_init_arguments(args, data_dir);
    auto output = platform::run_captured(std::move(options));
    if (!output) return fail("de engine startte niet: " + output.error());
    return read_engine_answer(output->out, output->err);
  };
  co_return co_await framework::on_blocking_pool(app, run);
}

std::vector<ServiceStep> engine_init_steps(const InstallArgs& args, std::string_view fingerprint) {
  // Any scope but "lan" is worded as all subnets, which fits once check_install_values has let
  // only "lan" and "all" through.
  const std::string scope_word = args.scope == "lan" ? "alleen dit netwerk" : "alle subnets";
  return {
      {"Serverinstellingen vastgelegd",
       args.name + " \xC2\xB7 poort " + std::to_string(args.port) + " \xC2\xB7 " + scope_word, true},
      {args.tls == "own" ? "Eigen certificaat gebruikt" : "Certificaat aangemaakt",
       "vingerafdruk " + first_characters(fingerprint, 16) + "\xE2\x80\xA6", true},
  };
}

}  // namespace tovane::service
