/*
 * Sends one delete request for the picture or the banner and turns the reply into a status,
 * passing on request errors before it looks at the reply.
 */
#include "core/user_profile/profile_delete.hpp"

#include <utility>

#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::user_profile {

daxo::async::Task<daxo::Status> delete_profile_image(zrcore::SessionCredentials session, bool banner) {
  // The view refers to a constant, so it stays valid across the co_await and for the error text.
  const std::string_view operation = banner ? kProfileBannerDelete : kProfilePicDelete;
  RObj request;
  std::string name(operation);
  daxo::Result<RObj> reply =
      co_await zrcore::zrcore_request_with_session(std::move(session), std::move(request), std::move(name));
  DAXO_CO_TRY_STATUS(reply);
  if (reply->req != operation || reply->p1 != "Success")
    co_return daxo::make_error_owned(std::string(operation) + " failed: " +
                                     response_message_for_code(*reply, kProfileRequestFailed));
  co_return daxo::ok_status();
}

}  // namespace daxo_app_shared::user_profile
