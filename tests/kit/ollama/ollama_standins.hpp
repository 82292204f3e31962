#pragma once
// Stand-in programs for Ollama tests: the "ollama" executable (serves a fake daemon when run with
// "serve") and the Windows tool "taskkill" (ends stand-ins by image name), installed by name.

#include <filesystem>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace tovane::kit {

// How an installed stand-in Ollama behaves when started with "serve".
struct ollama_script {
  std::string mode = "serve";  // serve, late (after delay_ms), never (runs but never answers), exit (at once)
  int delay_ms = 0;
  std::string version = "0.6.0";
  unsigned short port = 11434;
};

// A folder where stand-ins register their processes and record their runs; taskkill ends the
// registered ones. Sets TOVANE_FAKE_TASKKILL_DIR for the process (and its children).
class ollama_standins {
 public:
  explicit ollama_standins(std::filesystem::path dir);

  // Copies the stand-in Ollama program to path (e.g. ".../bin/ollama.exe") with its script beside it.
  void install_ollama(const std::filesystem::path& path, const ollama_script& script) const;
  // Puts "taskkill" into bin_dir (which the test prepends to PATH).
  void install_taskkill(const std::filesystem::path& bin_dir) const;
  // Puts "tar.exe" into bin_dir: it records its arguments and hands them to bsdtar.
  void install_tar(const std::filesystem::path& bin_dir) const;
  // Each run of a stand-in Ollama so far: {program, args, pid}.
  std::vector<json::value> ollama_runs() const;
  // Each run of taskkill so far: {args}.
  std::vector<json::value> taskkill_runs() const;
  // The arguments of each run of tar.exe so far.
  std::vector<std::vector<std::string>> tar_runs() const;
  // Processes still registered under this image name.
  std::vector<int> registered(const std::string& image) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace tovane::kit
