#pragma once
// Repairs this member's display name on the team server in use: when the server knows the member
// by this computer's name while the user's name differs, it is changed to the user's name.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::hub {

// One check of the server named by active_server (10 s per request, Bearer key only); true once
// settled: nothing to ask, a readable record needing no change, or a change the server accepted.
// False when the read gets no answer or no JSON, or the change gets no answer or no 2xx. Runs on
// the app's executor; the files and the two names are read on the blocking pool. Writes nothing.
boost::asio::awaitable<bool> repair_member_display_name(framework::app& app);

}  // namespace tovane::hub
