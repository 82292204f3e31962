#include "ollama/ollama_standins.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/reader.hpp"

namespace tovane::kit {

namespace fs = std::filesystem;

namespace {

std::vector<json::value> json_lines(const fs::path& file) {
  std::vector<json::value> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (auto v = json::parse_strict(line)) out.push_back(*v);
  return out;
}

}  // namespace

ollama_standins::ollama_standins(fs::path dir) : dir_(std::move(dir)) {
  // The variable set below is process-wide and inherited by children; with several objects the
  // last one made decides it.
  fs::create_directories(dir_);
  ::setenv("TOVANE_FAKE_TASKKILL_DIR", dir_.c_str(), 1);
}

void ollama_standins::install_ollama(const fs::path& path, const ollama_script& script) const {
  fs::create_directories(path.parent_path());
  fs::copy_file(TOVANE_OLLAMA_STANDIN_PATH, path, fs::copy_options::overwrite_existing);
  const json::value sidecar{{"mode", script.mode}, {"delay_ms", script.delay_ms},           {"version", script.version},
                            {"port", script.port}, {"log", (dir_ / "ollama.log").string()}, {"pid_dir", dir_.string()}};
  std::ofstream(path.string() + ".json") << sidecar.dump();
}

void ollama_standins::install_taskkill(const fs::path& bin_dir) const {
  fs::create_directories(bin_dir);
  // create_symlink() fails on an existing name; remove() takes away the link, not its target.
  fs::remove(bin_dir / "taskkill");
  fs::create_symlink(TOVANE_TASKKILL_STANDIN_PATH, bin_dir / "taskkill");
}

void ollama_standins::install_tar(const fs::path& bin_dir) const {
  fs::create_directories(bin_dir);
  const fs::path script = bin_dir / "tar.exe";
  std::ofstream(script)
      << "#!/bin/sh\n"
      << "# tar.exe stand-in: records its arguments, one a line and a blank line after, then runs bsdtar.\n"
      << "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo; } >> '" << (dir_ / "tar.log").string() << "'\n"
      << "exec bsdtar \"$@\"\n";
  // A newly written file has no execute bit; this sets mode 0750.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::vector<std::string>> ollama_standins::tar_runs() const {
  std::vector<std::vector<std::string>> runs;
  std::ifstream in(dir_ / "tar.log");
  std::vector<std::string> run;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      runs.push_back(std::move(run));
      // A moved-from vector has no specified content, so it is emptied before the next run.
      run.clear();
    } else {
      run.push_back(line);
    }
  }
  return runs;
}

std::vector<json::value> ollama_standins::ollama_runs() const { return json_lines(dir_ / "ollama.log"); }

std::vector<json::value> ollama_standins::taskkill_runs() const { return json_lines(dir_ / "taskkill.log"); }

std::vector<int> ollama_standins::registered(const std::string& image) const {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    // For the image "ollama.exe", the name "ollama.exe.1234" gives 1234: 10 characters and the dot
    // are skipped. An entry tells that the process started, not that it still runs.
    if (name.rfind(image + ".", 0) == 0) pids.push_back(std::atoi(name.c_str() + image.size() + 1));
  }
  return pids;
}

}  // namespace tovane::kit
