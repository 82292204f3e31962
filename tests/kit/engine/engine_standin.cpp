// The stand-in engine: records how it was started, writes to both output streams, and serves the
// fake engine on TOVANE_PORT until it is killed (the fake engine dies with it).
//
//   TOVANE_ENGINE_STANDIN_LOG   file that gets one JSON line per run: argv, env, cwd, pid, open fds
//   TOVANE_ENGINE_STANDIN_EXIT  when set, exit with this code right after recording
//   TOVANE_PORT                 when set, run `node server.mjs --port PORT` as a child and wait
//                               (again each time it ends with the restart code 75)
//   TOVANE_AUTH_MODE=hub        serve the fake engine's team server role over HTTPS with the
//                               certificate in TOVANE_DATA ("server.crt", "server.key")
//
// Run as "--hub-init --data D --name N --port P --scope S --tls T [--cert C --key K]" it writes a
// certificate made at run time (or copies C and K) and "runtime.local.yaml" into D, then prints one
// log line and {"cert_fp": SHA-256 of the certificate's DER}. With TOVANE_ENGINE_STANDIN_HUB_ANSWER
// naming a JSON file {stdout, stderr, exit_code} it writes nothing and answers that instead
// (standard error first).

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "net/test_certificate.hpp"

extern char** environ;

// The exit code of a fake engine whose restart endpoint was called (own_server_admin.mjs).
constexpr int fake_engine_restart_code = 75;

namespace {

nlohmann::json open_fds() {
  nlohmann::json fds = nlohmann::json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

void record(int argc, char** argv) {
  const char* log = std::getenv("TOVANE_ENGINE_STANDIN_LOG");
  if (log == nullptr || *log == '\0') return;
  nlohmann::json run;
  run["fds"] = open_fds();  // before this program opens anything of its own
  run["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) run["argv"].push_back(argv[i]);
  run["env"] = nlohmann::json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    run["env"][entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  std::error_code ec;
  run["cwd"] = std::filesystem::current_path(ec).string();
  run["pid"] = ::getpid();
  std::ofstream(log, std::ios::app) << run.dump() << '\n';
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The SHA-256 of a PEM certificate's DER form in lower-case hexadecimal; empty when unreadable.
std::string pem_fingerprint(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (cert == nullptr) return {};
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  X509_free(cert);
  if (size <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der, static_cast<std::size_t>(size), digest, &length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

int hub_init(int argc, char** argv) {
  if (const char* scripted = std::getenv("TOVANE_ENGINE_STANDIN_HUB_ANSWER");
      scripted != nullptr && *scripted != '\0') {
    const auto answer = nlohmann::json::parse(read_all(scripted));
    const std::string err = answer.value("stderr", "");
    const std::string out = answer.value("stdout", "");
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return answer.value("exit_code", 0);
  }
  std::map<std::string, std::string> options;
  for (int i = 2; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const std::filesystem::path data = options["--data"];
  std::string cert_pem, key_pem;
  if (options.count("--cert") != 0 && options.count("--key") != 0) {
    cert_pem = read_all(options["--cert"]);
    key_pem = read_all(options["--key"]);
  } else {
    const auto made = tovane::kit::test_certificate::self_signed();
    cert_pem = made.certificate_pem();
    key_pem = made.key_pem();
  }
  write_all(data / "server.crt", cert_pem);
  write_all(data / "server.key", key_pem);
  write_all(data / "runtime.local.yaml", "name: \"" + options["--name"] + "\"\nport: " + options["--port"] +
                                             "\nscope: " + options["--scope"] + "\ntls: " + options["--tls"] + "\n");
  std::fputs("engine stand-in: server settings written\n", stdout);
  const nlohmann::json answer = {{"cert_fp", pem_fingerprint(cert_pem)}};
  std::fputs((answer.dump() + "\n").c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  record(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--hub-init") return hub_init(argc, argv);
  std::fputs("engine stand-in: standard output\n", stdout);
  std::fflush(stdout);
  std::fputs("engine stand-in: standard error\n", stderr);
  std::fflush(stderr);

  if (const char* code = std::getenv("TOVANE_ENGINE_STANDIN_EXIT")) return std::atoi(code);
  const char* port = std::getenv("TOVANE_PORT");
  if (port == nullptr || *port == '\0') return 0;

  const pid_t self = ::getpid();
  int status = 0;
  // A fake engine that ends with the restart code (its restart endpoint) is started again.
  do {
    const pid_t server = ::fork();
    if (server < 0) return 70;
    if (server == 0) {
      // The fake engine must not outlive the stand-in when that is killed.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != self) ::_exit(0);
      const std::string script = TOVANE_FAKE_ENGINE_SCRIPT;
      const char* mode = std::getenv("TOVANE_AUTH_MODE");
      const char* data = std::getenv("TOVANE_DATA");
      if (mode != nullptr && std::string(mode) == "hub" && data != nullptr) {
        const std::string cert = (std::filesystem::path(data) / "server.crt").string();
        const std::string key = (std::filesystem::path(data) / "server.key").string();
        ::execl(TOVANE_NODE_EXECUTABLE, "node", script.c_str(), "--port", port, "--tls-cert", cert.c_str(), "--tls-key",
                key.c_str(), "--hub", static_cast<char*>(nullptr));
      }
      ::execl(TOVANE_NODE_EXECUTABLE, "node", script.c_str(), "--port", port, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    while (::waitpid(server, &status, 0) < 0) {
    }
  } while (WIFEXITED(status) && WEXITSTATUS(status) == fake_engine_restart_code);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
