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
  fs::create_directories(dir_);
  ::setenv("TOVANE_FAKE_TASKKILL_DIR", dir_.c_str(), 1);
}

void ollama_standins::install_ollama(const fs::path& path, const ollama_script& script) const {
  fs::create_directories(path.parent_path());
  fs::copy_file(TOVANE_OLLAMA_STANDIN_PATH, path, fs::copy_options::overwrite_existing);
  const json::value sidecar{{"mode", script.mode},
                            {"delay_ms", script.delay_ms},
                            {"version", script.version},
                            {"port", script.port},
                            {"log", (dir_ / "ollama.log").string()},
                            {"pid_dir", dir_.string()}};
  std::ofstream(path.string() + ".json") << sidecar.dump();
}

void ollama_standins::install_taskkill(const fs::path& bin_dir) const {
  fs::create_directories(bin_dir);
  fs::remove(bin_dir / "taskkill");
  fs::create_symlink(TOVANE_TASKKILL_STANDIN_PATH, bin_dir / "taskkill");
}

std::vector<json::value> ollama_standins::ollama_runs() const { return json_lines(dir_ / "ollama.log"); }

std::vector<json::value> ollama_standins::taskkill_runs() const { return json_lines(dir_ / "taskkill.log"); }

std::vector<int> ollama_standins::registered(const std::string& image) const {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(image + ".", 0) == 0) pids.push_back(std::atoi(name.c_str() + image.size() + 1));
  }
  return pids;
}

}  // namespace tovane::kit
