/*
 * Scripts downloads by turning each serve call into a reply registered for GET on the loopback
 * server, and builds the archives and digests that such tests need by running bsdtar and
 * sha256sum. The server uses the certificate created first, whose PEM is written out for clients
 * to trust.
 */
#include "net/download_host.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/process.hpp"

namespace tovane::kit {

namespace fs = std::filesystem;

namespace {

// The options hold only a pointer, so the certificate must outlive their use.
server_options tls_with(const test_certificate& certificate) {
  server_options options;
  options.certificate = &certificate;
  return options;
}

// Returns the program's standard output. Throws both when the run itself fails, with that error's
// text, and when the exit code is not zero, with what the program wrote to standard error.
std::string run_tool(const std::string& program, std::vector<std::string> args) {
  platform::spawn_options options;
  options.program = program;
  options.args = std::move(args);
  auto run = platform::run_captured(options, std::chrono::minutes(5));
  if (!run || run->exit_code != 0) throw std::runtime_error(program + " failed: " + (run ? run->err : run.error()));
  return run->out;
}

}  // namespace

download_host::download_host(const fs::path& dir)
    : certificate_(test_certificate::self_signed()), server_(tls_with(certificate_)),
      ca_file_(dir / "download-host.pem") {
  fs::create_directories(dir);
  std::ofstream(ca_file_) << certificate_.certificate_pem();
}

void download_host::serve(const std::string& path, std::string bytes) {
  scripted_reply reply;
  reply.headers = {{"content-type", "application/octet-stream"}};
  reply.body = std::move(bytes);
  server_.route("GET", path, std::move(reply));
}

void download_host::serve_cut(const std::string& path, std::string bytes, std::size_t cut) {
  scripted_reply reply;
  // The length is taken before the body is shortened: 10 bytes with a cut of 4 announce 10 and
  // carry 4. A cut beyond the end leaves the body whole.
  reply.headers = {{"content-type", "application/octet-stream"}, {"content-length", std::to_string(bytes.size())}};
  bytes.resize(std::min(cut, bytes.size()));
  reply.body = std::move(bytes);
  reply.close_delimited = true;
  server_.route("GET", path, std::move(reply));
}

void download_host::serve_stalled(const std::string& path, std::string bytes, std::size_t after) {
  scripted_reply reply;
  reply.headers = {{"content-type", "application/octet-stream"}};
  reply.body = std::move(bytes);
  reply.stall_after = after;
  server_.route("GET", path, std::move(reply));
}

void download_host::serve_slowly(const std::string& path, const std::string& bytes, std::size_t pieces,
                                 std::chrono::milliseconds pause) {
  scripted_reply reply;
  reply.headers = {{"content-type", "application/octet-stream"}};
  // Rounds up so that no remainder is lost: 10 bytes in 4 pieces give a size of 3 and chunks of 3,
  // 3, 3 and 1. Small bodies can yield fewer chunks than asked, as 5 bytes in 4 pieces give 2, 2
  // and 1. pieces must not be 0.
  const std::size_t size = (bytes.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) reply.chunks.push_back(bytes.substr(at, size));
  reply.chunk_delay = pause;
  server_.route("GET", path, std::move(reply));
}

void download_host::serve_status(const std::string& path, unsigned status) {
  server_.route("GET", path, scripted_reply::text(status, ""));
}

void download_host::redirect(const std::string& from, const std::string& to) {
  server_.route("GET", from, scripted_reply::redirect(302, server_.url(to)));
}

void make_archive(const fs::path& folder, const fs::path& archive) {
  const bool zip = archive.extension() == ".zip";
  fs::remove(archive);
  // Changing into the folder and packing "." keeps entry names relative to it, without the
  // temporary path.
  run_tool("bsdtar", {zip ? "--format=zip" : "-z", "-cf", archive.string(), "-C", folder.string(), "."});
}

void make_archive_from_spec(const std::string& mtree, const fs::path& archive) {
  const fs::path spec = archive.string() + ".mtree";
  std::ofstream(spec) << mtree;
  const bool zip = archive.extension() == ".zip";
  fs::remove(archive);
  // The "@" makes bsdtar take its entries from the description instead of adding that file itself.
  // The description stays beside the archive.
  run_tool("bsdtar", {zip ? "--format=zip" : "-z", "-cf", archive.string(), "@" + spec.string()});
}

// sha256sum prints the digest followed by the file name; the first 64 characters are the digest.
std::string sha256_of(const fs::path& file) { return run_tool("sha256sum", {file.string()}).substr(0, 64); }

std::string sha256_of_text(const std::string& bytes) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path file = fs::path(tmp != nullptr ? tmp : "/tmp") / "tovane-sha256-XXXXXX";
  std::string pattern = file.string();
  // mkstemp replaces the X's in pattern and creates the file, so the later steps use pattern, not
  // file.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  std::ofstream(pattern, std::ios::binary) << bytes;
  const std::string digest = sha256_of(pattern);
  fs::remove(pattern);
  return digest;
}

}  // namespace tovane::kit
