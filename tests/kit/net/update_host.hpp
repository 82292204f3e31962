#pragma once
// A self-update host for tests: the kit's TLS download host with a minisign key pair made at test
// time, manifests in both forms, and packages signed by minisign.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "net/download_host.hpp"

namespace tovane::kit {

// A minisign key pair made with `minisign -G -W` in a folder of the test.
class minisign_key {
 public:
  explicit minisign_key(const std::filesystem::path& dir);
  // A pair made before (the build tree's pair of a program copy).
  minisign_key(std::filesystem::path public_file, std::filesystem::path secret_file)
      : public_file_(std::move(public_file)), secret_file_(std::move(secret_file)) {}
  const std::filesystem::path& public_file() const { return public_file_; }
  const std::filesystem::path& secret_file() const { return secret_file_; }
  // Base64 of the public key file, the form the updater's settings carry.
  std::string public_base64() const;

  // Signs a file with `minisign -S` (prehashed; `-l` for the legacy form) and answers the
  // signature file's text.
  std::string sign_file(const std::filesystem::path& file, bool legacy = false,
                        const std::string& trusted_comment = "timestamp:1700000000\tfile:package") const;

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

// Standard padded Base64.
std::string base64(const std::string& bytes);

// `minisign -V` of a file against a signature file and a public key file: whether it verifies.
bool minisign_verifies(const std::filesystem::path& file, const std::filesystem::path& signature_file,
                       const std::filesystem::path& public_file);

class update_host {
 public:
  // Writes the certificate to dir/"download-host.pem" for the client's trust store (SSL_CERT_FILE)
  // and makes a key pair in dir/"keys".
  explicit update_host(const std::filesystem::path& dir);
  // Signs with this key pair in place of a fresh one.
  update_host(const std::filesystem::path& dir, minisign_key key);

  std::string url(std::string_view path) const { return host_.url(path); }
  const std::filesystem::path& ca_file() const { return host_.ca_file(); }
  const minisign_key& key() const { return key_; }

  // Writes the package under the test's folder, signs it and answers Base64 of the signature file.
  std::string sign(const std::string& package, bool legacy = false) const;

  // A manifest announcing the version with the package's address and signature: with "url" and
  // "signature" at the top level, or under platforms["windows-x86_64"].
  static json::value manifest(const std::string& version, const std::string& package_url, const std::string& signature,
                              bool platforms_form, json::value notes = nullptr);

  // Serves a JSON body at the path.
  void serve_json(const std::string& path, const json::value& body);
  // Serves the package as chunked pieces of the given sizes, one write each, `pause` apart; with
  // `declare_length`, as plain pieces under the package's length (a download whose total is known).
  void serve_package_in_chunks(const std::string& path, const std::string& package,
                               const std::vector<std::size_t>& sizes, std::chrono::milliseconds pause,
                               bool declare_length = false);

  loopback_server& server() { return host_.server(); }
  download_host& host() { return host_; }

 private:
  std::filesystem::path dir_;
  download_host host_;
  minisign_key key_;
};

}  // namespace tovane::kit
