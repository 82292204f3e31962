/*
 * Runs the install as one fixed chain. service_install parses the call and gathers what the
 * machine offers into an install_site, and install_server works from that alone, adding to one
 * list of steps as it goes. The fingerprint from the engine initialisation ties the later stages
 * together: the health check, the gate and the answer all use it.
 */
#include "service/service_install.hpp"

#include "engine/bundled_engine.hpp"
#include "json/tree.hpp"
#include "service/engine_init.hpp"
#include "service/first_health_check.hpp"
#include "service/server_data_dir.hpp"
#include "service/server_task.hpp"

namespace tovane::service {

boost::asio::awaitable<framework::command_result> install_server(framework::app& app, InstallArgs args,
                                                                 install_site site) {
  if (!site.engine) co_return framework::command_error(std::string(no_engine_text));
  if (auto checked = check_install_values(args); !checked) co_return framework::command_error(checked.error());

  auto fingerprint = co_await init_server_engine(app, *site.engine, args, site.data_dir);
  if (!fingerprint) co_return framework::command_error(fingerprint.error());
  std::vector<ServiceStep> steps = engine_init_steps(args, *fingerprint);
  // A failed task or firewall step is recorded but does not end the install.
  for (auto& step : co_await register_server_task(app, *site.engine, {}, args, site.data_dir))
    steps.push_back(std::move(step));
  steps.push_back(co_await add_firewall_rule(app, args));

  const std::string url = "https://127.0.0.1:" + std::to_string(args.port);
  steps.push_back(co_await first_health_check(app, url, *fingerprint));
  // This check alone decides whether the server counts as started; the error text is built from
  // all steps so far, including earlier failures.
  if (!steps.back().ok) co_return framework::command_error(start_failure_text(steps));
  // The gate's step is added without being tested, so its outcome does not turn the answer into an
  // error.
  if (args.closeGate) steps.push_back(co_await close_outbound_gate(app, url, *fingerprint));
  const auto lan = local_lan_address(site.lan_target);

  json::value answer = json::value::object();
  answer["name"] = args.name;
  answer["url"] = url;
  answer["cert_fp"] = *fingerprint;
  answer["port"] = args.port;
  // The member is present either way, null when no LAN address was found.
  answer["lan_url"] = lan ? json::value("https://" + *lan + ":" + std::to_string(args.port)) : json::value(nullptr);
  answer["steps"] = steps_json(steps);
  co_return json::with_sorted_members(answer);
}

boost::asio::awaitable<framework::command_result> service_install(framework::app& app, std::string args_text) {
  auto args = read_install_call(args_text);
  if (!args) co_return framework::command_error(args.error());
  install_site site{engine::find_bundled_engine(app), server_data_dir(), {}};
  co_return co_await install_server(app, std::move(*args), std::move(site));
}

}  // namespace tovane::service
