#pragma once
// One attempt at joining the team server on this machine as its admin member.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::hub {

enum class own_join_outcome { joined, nothing_to_do, failed };

struct own_join_result {
  own_join_outcome outcome = own_join_outcome::nothing_to_do;
  std::string error;  // set when the attempt failed
};

// Stand-in until the join is built: there is never anything to do.
inline boost::asio::awaitable<own_join_result> own_join_attempt(framework::app&) { co_return own_join_result{}; }

}  // namespace tovane::hub
