/*
 * Builds OpenSSL client contexts from a TLS setup and keeps them for reuse. The getter works under
 * one lock, so threads that connect for the first time together still get a single shared context.
 */
#include "net/client_tls_context.hpp"

#include <algorithm>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "net/http_types.hpp"

namespace tovane::net {
namespace {

namespace ssl = boost::asio::ssl;

// Builds the wire form of the list, each name behind a length byte: "h2" and "http/1.1" give 2,
// "h2", 8, "http/1.1", 12 bytes in all. Hence the limit of 255 and the refusal of empty names.
bool set_alpn(SSL_CTX* context, const std::vector<std::string>& protocols) {
  if (protocols.empty()) return true;
  std::string wire;
  for (const auto& p : protocols) {
    if (p.empty() || p.size() > 255) return false;
    wire.push_back(static_cast<char>(p.size()));
    wire += p;
  }
  // Unlike most OpenSSL calls, this one returns 0 on success.
  return SSL_CTX_set_alpn_protos(context, reinterpret_cast<const unsigned char*>(wire.data()),
                                 static_cast<unsigned>(wire.size())) == 0;
}

}  // namespace

client_tls_context& client_tls_context::operator=(const client_tls_context& other) noexcept {
  // Assigned settings may differ, so contexts made from the old ones are dropped; self-assignment
  // keeps them.
  if (this != &other) contexts_.set({});
  return *this;
}

std::shared_ptr<ssl::context> client_tls_context::get(const tls_config& config) const {
  const auto contexts = contexts_.lock();
  if (config.context_per_thread) {
    auto& per_thread = contexts->per_thread;
    const auto thread = std::this_thread::get_id();
    const auto found =
        std::find_if(per_thread.begin(), per_thread.end(), [&](const auto& entry) { return entry.first == thread; });
    if (found != per_thread.end()) return found->second;
    // New entries go to the back, so the front one is the oldest. Connections holding its
    // shared_ptr keep it alive.
    if (per_thread.size() >= thread_capacity) per_thread.erase(per_thread.begin());
    return per_thread.emplace_back(thread, make_client_tls_context(&config)).second;
  }
  // Tests the flag and not the pointer, so a null from a failed attempt is returned again without
  // another try.
  if (!contexts->made) {
    contexts->shared = make_client_tls_context(&config);
    contexts->made = true;
  }
  return contexts->shared;
}

std::shared_ptr<ssl::context> make_client_tls_context(const tls_config* config) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* handle = context->native_handle();
  // A configure callback replaces both the choice of trusted certificates and the verify mode
  // below; returning false gives no context.
  if (config && config->configure) {
    if (!config->configure(handle)) return nullptr;
  } else {
    boost::system::error_code ec;
    if (config && !config->trusted_pem.empty())
      context->add_certificate_authority(boost::asio::buffer(config->trusted_pem), ec);
    else
      context->set_default_verify_paths(ec);
    if (ec) return nullptr;
    context->set_verify_mode(ssl::verify_peer);
  }
  // The client never offers a session back, so none is kept and no ticket is asked for.
  SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(handle, SSL_OP_NO_TICKET);
  if (config && !set_alpn(handle, config->alpn)) return nullptr;
  return context;
}

}  // namespace tovane::net
