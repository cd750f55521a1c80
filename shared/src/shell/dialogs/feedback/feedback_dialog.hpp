// The "Bug or feature request" dialog: the user picks the type, writes a
// title and a description and submits. The request is saved in secure
// storage as the account's pending request before every send and removed
// only after a confirmation or a rejection, so an unclear send is retried,
// here or after reopening, with the same request and uuid.
//
// Everything runs on the UI thread except the submit task, which hands its
// outcome back through the dialog's task slot.
#pragma once

#include <optional>
#include <string>

#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/feedback/feedback_request.hpp"

namespace daxo_app_shared::shell::feedback {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;

struct FeedbackDialogState {
  // The user uuid of the session the dialog was opened for.
  std::string account;
  FeedbackRequest request;
  std::string status;
  qib::TextCell kind_cell{std::string(kKindBug)};
  qib::CounterCell kind_changes{std::uint64_t{0}};
  FeedbackTaskSlot task_slot = make_client_task_slot<FeedbackSubmitOutcome>();
  ov::SharedFlagHandle submit_enabled = ov::shared_flag_new(true);
  // The request is the saved pending one: fields read-only, sent unchanged.
  bool pending = false;
};
using FeedbackDialogCell = daxo::quorrel_widgets::SharedCell<FeedbackDialogState>;

// The signed-in session's copy when its login identifier, token and user uuid are
// all set.
std::optional<zrcore::SessionCredentials> signed_in_session_copy();

// A message dialog titled "Bug or feature request" with the text and "Close".
ov::OverlayId feedback_message_dialog_open(const ov::OverlayHandles& overlays, std::string text);

// Opens the dialog for the signed-in account: restores its saved request
// (read-only, "could not be confirmed"), or starts a fresh one; a record that
// no longer reads is set aside and what still reads is offered for editing.
// Signed out, no storage or a read failure: a message dialog. Does nothing
// while a feedback dialog of the same account is open. Returns the state of
// an opened dialog.
std::optional<FeedbackDialogCell> open_feedback_dialog(const ov::OverlayHandles& overlays);

// The Submit action (see the .cpp for its steps); `overlays` redraws the
// button's widget afterwards.
void feedback_submit(const FeedbackDialogCell& state, const ov::OverlayHandles& overlays, qc::WidgetId button);
// A title (field 0) or description (field 1) change; dropped while pending.
void feedback_text_changed(const FeedbackDialogCell& state, int field, std::string text);

// Whether a live feedback dialog's slot holds an outcome not yet taken (the
// host's list, walked whole).
bool feedback_has_pending_result();

}  // namespace daxo_app_shared::shell::feedback
