/*
 * Validates both inputs before touching the settings, then makes the whole change inside one
 * update_config call, so a refused address or fingerprint leaves the stored servers as they were.
 */
#include "hub/own_server/server_activation.hpp"

#include "config/config_file.hpp"
#include "framework/thread_calls.hpp"
#include "hub/server_address.hpp"

namespace tovane::hub {

result<void> activate_own_server(std::string_view url, std::string_view cert_fp) {
  auto address = validate_server_url(url);
  if (!address) return fail(std::move(address).error());
  const auto fingerprint = normalize_fingerprint(cert_fp);
  if (!fingerprint) return fail(invalid_fingerprint_text);

  config::ServerEntry own;
  // Taken from the normalized fingerprint, so activating again with the same certificate gives the
  // same id.
  own.id = fingerprint->substr(0, 12);
  own.name = "Deze machine";
  own.url = std::move(*address);
  own.cert_fp = *fingerprint;
  own.own = true;
  own.role = "operator";
  auto saved = config::update_config([&](config::AppConfig& cfg) {
    // Erasing before the append keeps a single own entry when activation is repeated; the other
    // servers keep their order.
    std::erase_if(cfg.servers, [](const config::ServerEntry& e) { return e.own; });
    cfg.servers.push_back(own);
  });
  if (!saved) return fail(std::move(saved).error());
  return ok();
}

boost::asio::awaitable<framework::command_result> server_activate(framework::app& app, std::string url,
                                                                  std::string cert_fp) {
  auto activate = [&] { return activate_own_server(url, cert_fp); };
  co_return framework::null_or_error(co_await framework::on_blocking_pool(app, activate));
}

}  // namespace tovane::hub
