// The recovery of a calendar change whose result was never confirmed. The
// change journal keeps such a change and refuses every other one until it is
// settled; here the user settles it and the host applies the outcome.
//
// - `open_unconfirmed_change_dialog`: "Unconfirmed calendar change" naming
//   the change (the event title of the recorded request) and the error, with
//   Close, "Retry saved change" (the same request with its own identity) and
//   "Keep current state" (after a confirmation: the journal entry is closed
//   without sending).
// - `check_saved_calendar_change`: starts the journal's recovery task in the
//   month page's saved-change slot, or says why it cannot.
// - The host step's first two steps: the task's result (a settled change
//   marks its events changed, reloads the windows, asks for a month sync,
//   marks the entry observed and closes the editor the change came from),
//   and the check at sign-in, once per account, when nothing shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo_app_shared::shell::handoff {

namespace ov = daxo::quorrel_overlay::runtime;

struct EventDialogHandles;

// A small notice: `title`, `body`, one Close; the busy summary's and the
// calendar change notice's presentation.
ov::DialogOptions compact_notice_options(const appthemes::ThemeSnapshot& theme, std::string title, std::string body);

// "Calendar change" with `text` and Close.
ov::OverlayId show_calendar_change_error(const ov::OverlayHandles& overlays, std::string text);

// The dialog's body: the change's name (the title of a created, patched,
// split or excepted event; "Calendar change" otherwise), the error and what
// the choices do.
std::string unconfirmed_change_body(const veltan::Operation& operation, std::string_view error);

// Opens the dialog when the waiting unconfirmed change belongs to the
// signed-in account (and takes it out of the notice); false otherwise, and
// the caller shows its own error. `editor_overlay` is the editor the change
// came from, closed once it is settled, when `close_editor` is set.
bool open_unconfirmed_change_dialog(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                                    bool close_editor, ov::OverlayId editor_overlay);

// Starts the recovery for `owner`: refused without a ready sign-in ("Sign in
// to finish this change"), for another account ("The calendar account
// changed") and while one runs ("task already in progress"). An expected
// request identity makes the task refuse a change that was replaced.
daxo::Status check_saved_calendar_change(const EventDialogHandles& handles, std::string owner,
                                         std::optional<std::string> expected_request_uuid, bool close_editor,
                                         ov::OverlayId editor_overlay, veltan::SavedChangeRecoveryMode mode);

// The host step's first step: applies a finished recovery; true when the
// views' data changed.
bool take_saved_change_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays);

// The second: the check of the signed-in account's journal, once per
// account, with native services installed and nothing on the overlay stack.
// Changes nothing the views show (false).
bool start_saved_change_check(const EventDialogHandles& handles, const ov::OverlayHandles& overlays);

}  // namespace daxo_app_shared::shell::handoff
