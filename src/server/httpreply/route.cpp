/*
 * Looks up the caller's id and records the step's failure in the envelope without one.
 */
#include "server/httpreply/route.hpp"

#include "server/help/get_user_id.hpp"

namespace vantro::server::httpreply {

std::optional<std::int32_t> Caller::take(http::Context& c, ReplyData& reply) const {
  auto userId = help::GetUserId(c);
  if (!userId) fail(reply, failure_status, std::string(failure_message));
  // An empty result stops Route::run_from before later steps and the body.
  return userId;
}

}  // namespace vantro::server::httpreply
