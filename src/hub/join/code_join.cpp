/*
 * Chains the two halves of a join: the grant that redeem_code obtains moves into finish_join,
 * which does the storing. A refused code thus ends the command before any file is written or the
 * runtime started.
 */
#include "hub/join/code_join.hpp"

#include <utility>

#include "hub/join/code_redemption.hpp"
#include "hub/json_reply.hpp"

namespace tovane::hub {

boost::asio::awaitable<framework::command_result> join_with_code(framework::app& app, std::string url, std::string code,
                                                                 std::string fp, std::string kind,
                                                                 team_runtime_starter start) {
  auto grant = co_await redeem_code(app, std::move(url), std::move(code), std::move(fp), std::move(kind));
  if (!grant) co_return framework::command_error(grant.error());
  co_return co_await finish_join(app, std::move(*grant), std::move(start));
}

}  // namespace tovane::hub
