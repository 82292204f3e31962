// A stand-in for the Windows taskkill tool: "/IM <image name> /F" ends the stand-in processes that
// registered under that image name in $TOVANE_FAKE_TASKKILL_DIR (files "<image>.<pid>"). Each run
// is recorded as one JSON line in that folder's "taskkill.log".

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "json/value.hpp"

int main(int argc, char** argv) {
  const char* dir_env = std::getenv("TOVANE_FAKE_TASKKILL_DIR");
  if (dir_env == nullptr) {
    std::cerr << "ERROR: no process registry\n";
    return 1;
  }
  const std::filesystem::path dir = dir_env;
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::ofstream log(dir / "taskkill.log", std::ios::app);
    log << tovane::json::value{{"args", args}}.dump() << "\n";
  }
  if (args.size() != 3 || args[0] != "/IM" || args[2] != "/F") {
    std::cerr << "ERROR: Invalid syntax.\n";
    return 1;
  }
  const std::string prefix = args[1] + ".";
  int ended = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + prefix.size()));
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) ++ended;
    std::filesystem::remove(entry.path(), ec);
  }
  if (ended == 0) {
    std::cerr << "ERROR: The process \"" << args[1] << "\" not found.\n";
    return 128;
  }
  std::cout << "SUCCESS: ended " << ended << " process(es) named \"" << args[1] << "\".\n";
  return 0;
}
