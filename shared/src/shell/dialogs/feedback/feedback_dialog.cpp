/*
 * Runs the feedback dialog from opening to the handling of a send's outcome. Opening puts the
 * account's saved request, or a new one, into a shared state cell; the body builder makes the
 * widgets from that cell, and edits go back into it. Submitting validates and saves the request,
 * then starts a task whose outcome arrives in the state's task slot. The per-frame hook takes the
 * outcome from there, updates storage and state, and rebuilds the fields or closes the dialog. The
 * `pending` flag ties these steps together: while it is set, the request equals the saved record
 * and must not change.
 */
#include "shell/dialogs/feedback/feedback_dialog.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "host/app/dialog_registry.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/feedback/dialog_parts.hpp"
#include "shell/dialogs/feedback/feedback_pending.hpp"
#include "shell/dialogs/feedback/open_dialogs.hpp"

namespace daxo_app_shared::shell::feedback {

namespace {

namespace qcal = daxo::quorrel_widgets::calendar;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qtx = daxo::quorrel_widgets::quorrel_text;

constexpr std::string_view kStateName = "feedback dialog state";
// Room for a title line and a paragraph of description (the frame keeps it
// between 220 and 600).
constexpr float kFeedbackContentWidth = 420.0f;

void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }


// One list for the whole process, built at first use. open_feedback_dialog checks it and adds to
// it.
OpenDialogs& open_feedback_dialogs() {
  static OpenDialogs dialogs;
  return dialogs;
}

// Equal minimum and maximum pin the height; heights below 1 are raised to 1, so 0 gives 1.
qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  p.min_height = p.max_height = std::max(h, 1.0f);
  return p;
}

std::unique_ptr<qc::QuorrelWidget> kind_selector(const FeedbackDialogState& s, const ov::OverlayHandles& overlays) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  qib::QuorrelInputButton b;
  b.font_size = std::max(theme.font_size, 1.0f);
  b.control_height = theme.control_height;
  qcal::input_button_texts_load(b.texts);
  b.label = ui_string(TextId{12, 5});
  // Each option pairs a translated label with a fixed kind constant. The constant is what belongs
  // in the request, so the stored kind does not depend on the language.
  b = qib::input_button_with_options(std::move(b), ui_string(TextId{12, 5}),
                                     {qib::PickerOption{ui_string(TextId{12, 3}), std::string(kKindBug)},
                                      qib::PickerOption{ui_string(TextId{12, 4}), std::string(kKindFeature)}});
  b = qib::input_button_with_overlay(std::move(b), overlays);
  // The picker works on the state's own cell, not on `request.kind`; feedback_submit copies the
  // choice over when it is pressed.
  b = qib::input_button_with_text_cell(std::move(b), s.kind_cell, s.kind_changes);
  b.list_picker = 1;
  b.enabled = !s.pending;
  return std::make_unique<qib::QuorrelInputButton>(std::move(b));
}

std::unique_ptr<qc::QuorrelWidget> text_field(const FeedbackDialogCell& state, const FeedbackDialogState& s, int field) {
  // Field 0 is the title and 1 the description, the same numbering feedback_text_changed uses. The
  // texts come from the request, so a rebuilt field shows the trimmed values that were submitted.
  const bool description = field == 1;
  auto input = std::make_unique<qti::QuorrelTextInput>(
      qti::QuorrelTextInput()
          .with_placeholder(description ? ui_string(TextId{12, 7}) : ui_string(TextId{12, 6}))
          .with_text(description ? s.request.description : s.request.title)
          .with_multiline(description)
          .with_read_only(s.pending)
          .with_on_change([weak = state.weak(), field](std::string text) {
            // The callback holds the state weakly: the widget does not keep a closed dialog's
            // state alive, and a late change finds nothing to write to.
            if (std::optional<FeedbackDialogCell> live = weak.lock()) feedback_text_changed(*live, field, std::move(text));
          }));
  return input;
}

// The per-frame hook's record: the state and the widgets it updates.
struct FeedbackHook {
  FeedbackDialogCell state;
  qc::WidgetId selector = 0, title = 0, description = 0, status = 0, column = 0;
  // The `pending` value the fields were last built with. Comparing it with the state's value shows
  // when they must be rebuilt.
  bool built_pending = false;
  ov::DialogContentFit fit;
  std::shared_ptr<FeedbackSlotProbe> probe;
  // Neither the probe nor the marker is read by the hook; it holds them so that they last as long
  // as the dialog's refresher.
  OpenDialogs::Marker marker;
};

// The close is posted rather than done in place, because the caller is still running inside this
// dialog's own frame hook.
void close_dialog(const ov::OverlayHandles& overlays, ov::OverlayId dialog) {
  ov::overlay_post_completion(overlays, [dialog](const ov::OverlayHandles& h) { ov::overlay_close(h, dialog); });
  wake();
}

// Called by the refresher for a frame. The order matters: the session is checked first, so after a
// sign-out an outcome still in the slot is not acted on and the record stays for the next opening.
// State changes come before the rebuild and the status refresh, so the same frame shows them.
void feedback_dialog_completion(FeedbackHook& hook, qc::Controller& c, const ov::DialogFrameContext& f) {
  const ov::OverlayHandles& overlays = *f.handles;
  std::string account;
  ov::SharedFlagHandle submit_enabled;
  FeedbackTaskSlot slot;
  {
    // This borrow is confined to its block because the outcome step borrows the same cell mutably.
    // The flag and the slot are shared handles and stay usable after it ends.
    const FeedbackDialogState& s = *hook.state.borrow_named(kStateName);
    account = s.account;
    submit_enabled = s.submit_enabled;
    slot = s.task_slot;
  }
  // 1. Signed out or another account: the dialog closes; the saved request stays.
  const std::optional<zrcore::SessionCredentials> session = signed_in_session_copy();
  if (!session || session->user_uuid != account) {
    set_submit_enabled(submit_enabled, true);
    close_dialog(overlays, f.id);
    return;
  }
  // 2, 3. An outcome, taken once.
  if (std::optional<FeedbackSubmitOutcome> outcome = client_task_slot_take_result(slot)) {
    // Any outcome ends the send, so the button comes back on, including for an unconfirmed one
    // that the user may retry.
    set_submit_enabled(submit_enabled, true);
    const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
    const std::string key = feedback_pending_key(account);
    FeedbackDialogState& s = *hook.state.borrow_mut_named(kStateName);
    switch (outcome->kind) {
      case FeedbackOutcomeKind::Confirmed:
        // If the record cannot be removed, `pending` stays set and the dialog stays open with the
        // error. A further Submit then sends the same request with the same uuid.
        if (std::optional<std::string> failed = feedback_pending_remove(storage.get(), key)) {
          s.status = std::move(*failed);
          break;
        }
        s.pending = false;
        // Closing and thanking share one completion, so the message opens after this dialog has
        // been closed.
        ov::overlay_post_completion(overlays, [dialog = f.id](const ov::OverlayHandles& h) {
          ov::overlay_close(h, dialog);
          (void)feedback_message_dialog_open(h, ui_string(TextId{12, 10}));
        });
        wake();
        return;
      case FeedbackOutcomeKind::Rejected:
        if (std::optional<std::string> failed = feedback_pending_remove(storage.get(), key)) {
          s.status = std::move(*failed);
          break;
        }
        // Reached only once the record is gone. Clearing `pending` earlier would make the fields
        // editable while storage still held the rejected request, which a reopened dialog would
        // restore. The new uuid makes the edited request a separate one.
        s.pending = false;
        s.request.request_uuid = new_request_uuid();
        s.status = fill_placeholder(ui_text(TextId{12, 19}), "{error}", outcome->message);
        break;
      case FeedbackOutcomeKind::Unconfirmed:
        // `pending` and the record are left alone, so a retry repeats the request unchanged.
        s.status = ui_string(TextId{12, 16});
        break;
    }
  }
  // 4. The fields again when the pending switch changed.
  bool pending = false;
  std::string status;
  {
    const FeedbackDialogState& s = *hook.state.borrow_named(kStateName);
    pending = s.pending;
    status = s.status;
  }
  if (pending != hook.built_pending) {
    // The new widgets are built under a read borrow that ends before the controller swaps them in,
    // leaving the cell free for callbacks that borrow it mutably.
    std::unique_ptr<qc::QuorrelWidget> selector, title, description;
    {
      const FeedbackDialogState& s = *hook.state.borrow_named(kStateName);
      selector = kind_selector(s, overlays);
      title = text_field(hook.state, s, 0);
      description = text_field(hook.state, s, 1);
    }
    qc::controller_replace_widget(c, hook.selector, std::move(selector));
    qc::controller_replace_widget(c, hook.title, std::move(title));
    qc::controller_replace_widget(c, hook.description, std::move(description));
    hook.built_pending = pending;
  }
  // 5, 6. The status line and the content's height for the body width.
  refresh_status_and_size(c, f, hook.status, status, hook.column, hook.fit, kFeedbackContentWidth);
}

ov::DialogRefresher feedback_dialog_body_build(const FeedbackDialogCell& state, std::shared_ptr<FeedbackSlotProbe> probe,
                                               OpenDialogs::Marker marker, ov::DialogContext& ctx) {
  qc::Controller& c = ctx.controller;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::FlexRecord record;
  record.spacing = 8.0f;
  record.cross_alignment = ov::kCrossStretch;
  qc::LayoutParams fill;
  fill.flex = 1.0f;
  // Shared because the returned refresher keeps using and changing this record after the build
  // function has returned.
  auto hook = std::make_shared<FeedbackHook>();
  hook->state = state;
  hook->probe = std::move(probe);
  hook->marker = std::move(marker);
  hook->column = qc::controller_add_child_widget(c, ctx.body, qc::LayoutRect{}, fill, std::make_unique<ov::QuorrelColumn>(record));
  {
    const FeedbackDialogState& s = *state.borrow_named(kStateName);
    // Recorded from the same state the fields are built from, so the first frame does not rebuild
    // them. A restored request starts with true and read-only fields.
    hook->built_pending = s.pending;
    hook->selector = qc::controller_add_child_widget(c, hook->column, {}, fixed_height(theme.control_height),
                                                     kind_selector(s, ctx.handles));
    hook->title = qc::controller_add_child_widget(c, hook->column, {}, fixed_height(theme.control_height),
                                                  text_field(state, s, 0));
    hook->description = qc::controller_add_child_widget(c, hook->column, {}, fixed_height(120.0f), text_field(state, s, 1));
    auto status = std::make_unique<qtx::QuorrelText>(s.status);
    status->font_size = 14.0f;
    // 1.2 times the font size: 14 × 1.2 = 16.8.
    status->line_height = 16.8f;
    status->colour = theme.text_muted.word;
    status->wrap = 3;  // at words, else glyphs
    hook->status = qc::controller_add_child_widget(c, hook->column, {}, {}, std::move(status));
    qc::controller_set_visible(c, hook->status, !s.status.empty());
  }
  {
    auto cells = ctx.cells.borrow_mut();
    cells->content_root = hook->column;
    // Focusable widgets are collected when asked for, after pending layout is applied, so fields
    // swapped in later are found too.
    cells->focus_scope = [column = hook->column](qc::Controller& controller) {
      qc::controller_flush_layout(controller);
      return ov::controller_collect_focusable(controller, column);
    };
  }
  return [hook](qc::Controller& controller, const ov::DialogFrameContext& f) {
    feedback_dialog_completion(*hook, controller, f);
  };
}

}  // namespace

// A ready session counts as signed in only with all three values set; one empty value gives
// nullopt.
std::optional<zrcore::SessionCredentials> signed_in_session_copy() {
  std::optional<zrcore::SessionCredentials> session = ready_session_credentials();
  if (!session || session->primary_login_identifier.empty() || session->session_token.empty() || session->user_uuid.empty())
    return std::nullopt;
  return session;
}

ov::OverlayId feedback_message_dialog_open(const ov::OverlayHandles& overlays, std::string text) {
  return host::open_message_dialog(overlays, ui_string(TextId{12, 2}), std::move(text));
}

std::optional<FeedbackDialogCell> open_feedback_dialog(const ov::OverlayHandles& overlays) {
  const std::optional<zrcore::SessionCredentials> session = signed_in_session_copy();
  if (!session) {
    (void)feedback_message_dialog_open(overlays, ui_string(TextId{12, 11}));
    return std::nullopt;
  }
  // One dialog per account: two would overwrite each other's saved request.
  if (open_feedback_dialogs().is_open(session->user_uuid)) return std::nullopt;
  const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
  daxo::Result<PendingRead> read = feedback_pending_load(storage.get(), feedback_pending_key(session->user_uuid));
  // A failed read stops here instead of starting an empty request, whose save could overwrite a
  // record that merely could not be read.
  if (!read.ok()) {
    (void)feedback_message_dialog_open(overlays, ui_string(TextId{12, 15}));
    return std::nullopt;
  }
  FeedbackDialogCell state;
  std::shared_ptr<FeedbackSlotProbe> probe;
  ov::SharedFlagHandle submit_enabled;
  {
    FeedbackDialogState& s = *state.borrow_mut();
    s.account = session->user_uuid;
    // A restored request keeps its uuid and is marked pending, so it is retried as it was. An
    // offered one leaves `pending` false and can be edited.
    if (read->restored) {
      s.request = std::move(*read->restored);
      s.pending = true;
      s.status = ui_string(TextId{12, 16});
    } else {
      s.request = read->offered ? std::move(*read->offered) : feedback_request_new();
    }
    *s.kind_cell.borrow_mut() = s.request.kind;
    probe = std::make_shared<FeedbackSlotProbe>(s.task_slot);
    submit_enabled = s.submit_enabled;
  }
  host::dialog_registries().feedback.add(std::static_pointer_cast<host::DialogProbe>(probe));
  OpenDialogs::Marker marker = open_feedback_dialogs().open(session->user_uuid);

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogButtonSpec cancel;
  cancel.label = ui_string(TextId{1, 2});
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  ov::DialogButtonSpec submit;
  submit.label = ui_string(TextId{12, 8});
  submit.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  // The button and the state share this flag, so feedback_submit and the frame hook can switch the
  // button without knowing its widget.
  submit.enabled = submit_enabled;
  submit.is_default = true;
  submit.action = [weak = state.weak()](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId button) {
    if (std::optional<FeedbackDialogCell> live = weak.lock()) feedback_submit(*live, h, button);
  };
  ov::DialogOptions o = host::standard_dialog_frame(ui_string(TextId{12, 2}), {std::move(cancel), std::move(submit)});
  o.padding = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  o.min_size = ov::Size2{220.0f, 0.0f};
  o.max_size = ov::Size2{600.0f, 0.0f};
  // The builder holds the state strongly, which keeps it alive for the weak references in the
  // Submit action and the text fields.
  o.content = ov::DialogBodyBuilder([state, probe, marker](ov::DialogContext& ctx) {
    return feedback_dialog_body_build(state, probe, marker, ctx);
  });
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  wake();
  return state;
}

void feedback_submit(const FeedbackDialogCell& state, const ov::OverlayHandles& overlays, qc::WidgetId button) {
  {
    FeedbackDialogState& s = *state.borrow_mut_named(kStateName);
    // The steps run in a lambda called on the spot: an early return leaves only the lambda, so the
    // button is still redrawn, after the borrow has ended.
    [&] {
      // 1. A send in flight: nothing more.
      if (!s.task_slot->is_idle()) return;
      // 2. Still the account the dialog was opened for.
      std::optional<zrcore::SessionCredentials> session = signed_in_session_copy();
      if (!session || session->user_uuid != s.account) {
        s.status = ui_string(TextId{12, 11});
        return;
      }
      // 3. An edited request takes the chosen type and the trimmed texts.
      if (!s.pending) {
        // Skipped for a pending request, which must go out exactly as saved. Trimming precedes the
        // checks, so a title of three spaces becomes empty and is refused.
        s.request.kind = *s.kind_cell.borrow();
        s.request.title = std::string(daxo::trim_unicode_whitespace(s.request.title));
        s.request.description = std::string(daxo::trim_unicode_whitespace(s.request.description));
      }
      // 4. The checks.
      if (std::optional<std::string> refused = feedback_request_validate(s.request)) {
        s.status = std::move(*refused);
        return;
      }
      // 5. Saved before every send, a retry included.
      const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
      if (std::optional<std::string> failed =
              feedback_pending_save(storage.get(), feedback_pending_key(s.account), s.request)) {
        // Without a saved record nothing is sent. `pending` keeps its value, so a new request
        // stays editable.
        s.status = std::move(*failed);
        return;
      }
      // 6, 7. Read-only from here; the send starts.
      s.pending = true;
      set_submit_enabled(s.submit_enabled, false);
      s.status = ui_string(TextId{12, 9});
      if (daxo::Status started = feedback_submit_start(s.task_slot, std::move(*session), s.request); !started.ok()) {
        // If the task does not start, no outcome will come to turn the button back on, so it is
        // done here. The request is already saved and stays pending for a retry.
        set_submit_enabled(s.submit_enabled, true);
        s.status = started.error().to_string();
      }
    }();
  }
  // 8. The button's new look and the status show in the next frame.
  ov::overlay_enqueue_handle_command(overlays, button);
}

void feedback_text_changed(const FeedbackDialogCell& state, int field, std::string text) {
  FeedbackDialogState& s = *state.borrow_mut_named(kStateName);
  // A change can still arrive between the press and the frame that makes the fields read-only;
  // accepting it would make the request differ from its saved record.
  if (s.pending) return;
  (field == 0 ? s.request.title : s.request.description) = std::move(text);
}

// Only asks the registered probes; taking the outcome is left to feedback_dialog_completion.
bool feedback_has_pending_result() {
  return host::dialog_registries().feedback.any_pruned([](const host::DialogProbe& p) { return p.has_work(); });
}

}  // namespace daxo_app_shared::shell::feedback
