// The saved requests of an account in secure storage: the feedback dialog's
// pending request and the survey's unconfirmed one, each written before
// every send and removed only after a confirmation or a rejection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/error.hpp"
#include "shell/dialogs/feedback/feedback_request.hpp"

namespace daxo_app_shared::shell::feedback {

namespace ns = daxo::quorrel_app::native_services;

inline constexpr std::string_view kFeedbackPendingPrefix = "tovracal.feedback.pending.";
inline constexpr std::string_view kSurveyPendingPrefix = "tovracal.feedback.survey_pending.";

// The prefix followed by the account's user uuid exactly as the session has it.
std::string feedback_pending_key(std::string_view account);
std::string survey_pending_key(std::string_view account);

// What a read of a saved request found. `restored`: a record that reads and
// passes its checks. `offered`: a record that did not (set aside under its
// side key, logged once without content), whose kind, title and description
// still read; they come back in a fresh request with a new uuid.
struct PendingRead {
  std::optional<FeedbackRequest> restored;
  std::optional<FeedbackRequest> offered;
};

// The secure storage of the installed native services; null without them.
std::shared_ptr<ns::SecureStorage> pending_storage();

// Each failure is the storage text (12/15); none means done.
std::optional<std::string> feedback_pending_save(ns::SecureStorage* storage, std::string_view key,
                                                 const FeedbackRequest& request);
std::optional<std::string> feedback_pending_remove(ns::SecureStorage* storage, std::string_view key);
// A read failure, or a failure to set an unreadable record aside, is an
// error; the stored value then stays.
daxo::Result<PendingRead> feedback_pending_load(ns::SecureStorage* storage, std::string_view key);

}  // namespace daxo_app_shared::shell::feedback
