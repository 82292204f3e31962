#pragma once
// A release download host for install tests: HTTPS on 127.0.0.1 with a certificate made at test
// time, serving archives whole, slowly, stalled or broken off midway, or behind redirects.

#include <chrono>
#include <filesystem>
#include <string>

#include "net/loopback_server.hpp"
#include "net/test_certificate.hpp"

namespace tovane::kit {

class download_host {
 public:
  // Writes the certificate to dir/"download-host.pem" for the client's trust store (SSL_CERT_FILE).
  explicit download_host(const std::filesystem::path& dir);

  // "https://127.0.0.1:PORT".
  std::string origin() const { return server_.base_url(); }
  std::string url(std::string_view path) const { return server_.url(path); }
  // The certificate file that makes a client trust this host.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Serves the bytes with their length.
  void serve(const std::string& path, std::string bytes);
  // Announces the full length, sends the first `cut` bytes and closes the connection.
  void serve_cut(const std::string& path, std::string bytes, std::size_t cut);
  // Announces the full length, sends the first `after` bytes, then sends nothing more.
  void serve_stalled(const std::string& path, std::string bytes, std::size_t after);
  // Sends the bytes in `pieces` chunked pieces (no declared length), waiting `pause` before each.
  void serve_slowly(const std::string& path, const std::string& bytes, std::size_t pieces,
                    std::chrono::milliseconds pause);
  // Answers with this status and an empty body.
  void serve_status(const std::string& path, unsigned status);
  // Redirects from one path to another (302).
  void redirect(const std::string& from, const std::string& to);

  loopback_server& server() { return server_; }

 private:
  test_certificate certificate_;
  loopback_server server_;
  std::filesystem::path ca_file_;
};

// Packs the folder's contents into an archive (".zip" or ".tgz" by the name) with bsdtar.
void make_archive(const std::filesystem::path& folder, const std::filesystem::path& archive);
// Packs an archive from an mtree description ("#mtree" lines), so a test can name entries that
// no folder holds (paths with "..", links pointing anywhere).
void make_archive_from_spec(const std::string& mtree, const std::filesystem::path& archive);
// The SHA-256 of a file as 64 lowercase hex digits, from the sha256sum program.
std::string sha256_of(const std::filesystem::path& file);
// The SHA-256 of some bytes, the same way.
std::string sha256_of_text(const std::string& bytes);

}  // namespace tovane::kit
