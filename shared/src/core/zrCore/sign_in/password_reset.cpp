/*
 * Sends one password reset request, made of the trimmed address and a fresh request id, and turns
 * a reply that is not a success into an error text.
 */
#include "core/zrCore/sign_in/password_reset.hpp"

#include "core/zrCore/sign_in/sign_in.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

daxo::async::Task<daxo::Status> request_password_reset(std::string email) {
  std::string trimmed(daxo::trim_unicode_whitespace(email));
  if (trimmed.empty()) co_return daxo::make_error_owned(std::string(kEmailIsEmpty));
  daxo::Result<std::string> id = new_request_id();
  DAXO_CO_TRY_STATUS(id);
  RObj request = empty_robj();
  request.p3 = {std::move(trimmed), std::move(id).value()};
  daxo::Result<RObj> reply = co_await identity_call(std::string(kPasswordResetOperation), std::move(request));
  DAXO_CO_TRY_STATUS(reply);
  // The reply has to name this very operation as well as report success; a refusal that carries no
  // code gets the fallback text.
  if (reply->req != kPasswordResetOperation || reply->p1 != "Success")
    co_return daxo::make_error_owned(native_auth_error(*reply, ui_text(kPasswordResetFallback)));
  co_return daxo::ok_status();
}

}  // namespace daxo_app_shared::zrcore
