// The password reset request: the identity service mails a reset link for
// an address. It needs no signed-in account: no identity operation, no
// sign-in generation, no credential in the envelope, so it runs beside any
// sign-in. The address is trimmed and sent in its letter case.
#pragma once

#include <string>

#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr std::string_view kPasswordResetOperation = "EAAPI_RequestPasswordReset";
inline constexpr std::string_view kEmailIsEmpty = "email is empty";
inline constexpr TextId kPasswordResetFallback{13, 351};  // "password reset request failed"

daxo::async::Task<daxo::Status> request_password_reset(std::string email);

}  // namespace daxo_app_shared::zrcore
