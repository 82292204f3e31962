#pragma once
// Taking the team server off this machine: one elevated run that ends and deletes the scheduled
// task; data, settings and the firewall rule stay.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "json/value.hpp"

namespace tovane::service {

inline constexpr std::string_view removal_script =
    "Start-Process cmd -ArgumentList '/c schtasks /End /TN TovaneServer & schtasks /Delete /TN TovaneServer /F' "
    "-Verb RunAs -WindowStyle Hidden -Wait";

// {"data_kept": true, "steps": [the removal step]}; never an error.
boost::asio::awaitable<json::value> service_uninstall(framework::app& app);

}  // namespace tovane::service
