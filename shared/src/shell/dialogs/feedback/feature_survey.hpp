// The feature survey: once per account, after sign-in, four check boxes
// (Tasks, Notes, End-to-end Encryption, Other with a text) whose answers go
// to the maker as a feature request. The presentation is remembered in the
// account's user metadata before the dialog opens, so the survey is offered
// once whatever the user then does. Its request is saved before every send
// like the feedback dialog's; one left unconfirmed is sent again, with its
// uuid, once in a later run.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "quorrel_base/error.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "shell/dialogs/feedback/feedback_request.hpp"

namespace daxo_app_shared::shell::feedback {

namespace ov = daxo::quorrel_overlay::runtime;

inline constexpr std::string_view kSurveyTitle = "Next version feature preferences";
inline constexpr std::string_view kSurveyPresentedKey = "feature_feedback_opened";

// Tasks, notes, end-to-end encryption, other.
using SurveyAnswers = std::array<bool, 4>;

// The description's JSON: keys in byte order, `other_text` trimmed and only
// while Other is ticked.
std::string feature_survey_answers_json(const SurveyAnswers& answers, std::string_view other_text);

// Whether the account was shown the survey (a cache in front of the user
// metadata; a record that does not decode reads as not shown, a storage
// read failure is an error).
daxo::Result<bool> feature_survey_was_presented(const std::string& account);

// What the overlay pass's job did.
enum class SurveyOpening : std::uint8_t { Opened, Deferred, NotWanted };

// The job the host posts: nothing for another account or an already shown
// survey; Deferred while an overlay is open or commands wait (the host asks
// again at a later update); else the presentation is remembered and the
// dialog opens.
SurveyOpening open_feature_survey(const ov::OverlayHandles& overlays, const zrcore::SessionCredentials& session);

// Once per run per account, while no survey of the account is open: a
// saved survey request is sent again with its uuid, and removed after a
// confirmation or a rejection. Returns whether a send started.
bool resend_saved_survey_once(const std::string& account);

// Whether a live survey's slot holds an outcome not yet taken.
bool feature_survey_has_pending_result();

// Forgets the presented cache and the resend marks (tests of a new run).
void feature_survey_reset_for_tests();

}  // namespace daxo_app_shared::shell::feedback
