// A stand-in Ollama executable. Run with "serve" it reads its script from the file beside it
// ("<program>.json": mode serve, late, never or exit; delay_ms; version; port; log; pid_dir),
// records its run, and serves a fake daemon on 127.0.0.1 until it is killed.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "json/reader.hpp"
#include "ollama/fake_ollama.hpp"

namespace {

tovane::json::value read_script(const std::filesystem::path& program) {
  std::ifstream in(program.string() + ".json");
  std::stringstream text;
  text << in.rdbuf();
  auto script = tovane::json::parse_strict(text.str());
  return script && script->is_object() ? *script : tovane::json::value::object();
}

void sleep_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path program = argv[0];
  const auto script = read_script(program);
  tovane::json::value args = tovane::json::value::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);

  if (script.contains("log")) {
    std::ofstream log(script["log"].get<std::string>(), std::ios::app);
    log << tovane::json::value{{"program", program.string()}, {"args", args}, {"pid", ::getpid()}}.dump() << "\n";
  }
  if (argc != 2 || std::string_view(argv[1]) != "serve") {
    std::cerr << "usage: ollama serve\n";
    return 2;
  }
  if (script.contains("pid_dir")) {
    // Lets the taskkill stand-in end this process by its image name.
    const auto marker = std::filesystem::path(script["pid_dir"].get<std::string>()) /
                        (program.filename().string() + "." + std::to_string(::getpid()));
    std::ofstream(marker).put('\n');
  }

  const std::string mode = script.value("mode", "serve");
  if (mode == "exit") return 1;
  if (mode == "never") sleep_forever();
  if (mode == "late") std::this_thread::sleep_for(std::chrono::milliseconds(script.value("delay_ms", 0)));
  tovane::kit::fake_ollama daemon(script.value("version", "0.6.0"),
                                  static_cast<unsigned short>(script.value("port", 11434)));
  sleep_forever();
}
