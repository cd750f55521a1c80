/*
 * Shows a signed-in account a short survey once, sends the answers, and sends a saved but
 * unanswered request again in a later run. Opening checks the presented flag, writes it to storage
 * and only then builds the dialog. A press on submit saves the request and starts a task; the
 * dialog's frame refresher later takes the outcome from the task slot and closes the dialog or
 * shows a status. The callbacks, the refresher and the submit action share one SurveyState cell,
 * while a mutex-guarded cache holds the flags of the run.
 */
#include "shell/dialogs/feedback/feature_survey.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/json/strict_json.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/app/host_dialogs.hpp"
#include "host/app/user_metadata.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/feedback/dialog_parts.hpp"
#include "shell/dialogs/feedback/feedback_dialog.hpp"
#include "shell/dialogs/feedback/feedback_pending.hpp"
#include "shell/dialogs/feedback/open_dialogs.hpp"

namespace daxo_app_shared::shell::feedback {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qtx = daxo::quorrel_widgets::quorrel_text;
namespace qcb = daxo::quorrel_widgets::quorrel_checkbox;

constexpr std::string_view kLogTarget = "daxo_app_shared::shell::dialogs::feature_survey";
constexpr std::string_view kUnavailable = "Feature survey storage is unavailable";
constexpr std::string_view kStateName = "feature survey state";

void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// The presented flags read or written in this run (never emptied).
struct PresentedCache {
  std::mutex lock;
  std::map<std::string, bool> presented;
  // Accounts whose saved request was already looked up in this run, whether or not anything was
  // sent.
  std::set<std::string> resent;
};
PresentedCache& cache() {
  static PresentedCache c;
  return c;
}

OpenDialogs& open_surveys() {
  static OpenDialogs dialogs;
  return dialogs;
}

// One dialog's state. The refresher holds it strongly, while the widget callbacks and the submit
// action hold it weakly and do nothing once it is gone.
struct SurveyState {
  std::string account;
  std::string other_text;
  std::string status;
  // Set while a send is running and kept after an unconfirmed outcome, so the next press repeats
  // the same request. A rejection or a failed start clears it.
  std::optional<FeedbackRequest> request;
  FeedbackTaskSlot task_slot = make_client_task_slot<FeedbackSubmitOutcome>();
  ov::SharedFlagHandle submit_enabled = ov::shared_flag_new(true);
  // Indexed like the checkboxes: 0 tasks, 1 notes, 2 end-to-end encryption, 3 other.
  SurveyAnswers answers{};
};
using SurveyCell = daxo::quorrel_widgets::SharedCell<SurveyState>;

// Yields a session only while this very account is signed in. After a switch to another account it
// is empty, so one user's answers are not sent with another user's session.
std::optional<zrcore::SessionCredentials> session_for_account(const std::string& account) {
  std::optional<zrcore::SessionCredentials> s = signed_in_session_copy();
  if (!s || s->user_uuid != account) return std::nullopt;
  return s;
}

// Takes the cache lock itself, and std::mutex is not recursive, so callers must not hold it.
void set_cached(const std::string& account, bool presented) {
  std::lock_guard g(cache().lock);
  cache().presented[account] = presented;
}

// Changes just the survey key in the account's metadata record. The value is the text "true",
// which feature_survey_was_presented compares against.
daxo::Status remember_presentation(const std::string& account) {
  const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
  if (!storage) return daxo::make_error_owned(std::string(kUnavailable));
  return host::user_metadata_change(*storage, account,
                                    [](host::UserMetadataRaw& raw) { raw[std::string(kSurveyPresentedKey)] = "true"; });
}

// Runs on a press of the submit button. Each refusal leaves its reason in the status, which the
// next refresh shows; a press while a task occupies the slot changes nothing.
void feature_survey_submit(const SurveyCell& state, const ov::OverlayHandles& overlays, qc::WidgetId button) {
  {
    SurveyState& s = *state.borrow_mut_named(kStateName);
    // The lambda lets every refusal return early and still reach the command after the block,
    // which is queued once the state borrow has ended.
    [&] {
      if (!s.task_slot->is_idle()) return;
      std::optional<zrcore::SessionCredentials> session = session_for_account(s.account);
      if (!session) {
        s.status = ui_string(TextId{12, 11});
        return;
      }
      FeedbackRequest request;
      // After an unconfirmed outcome the earlier request goes out again as it was, including its
      // uuid, so boxes ticked since then are not part of it. After a rejection a new request is
      // built from the current answers.
      if (s.request) {
        request = *s.request;
      } else {
        request = feedback_request_new();
        request.kind = std::string(kKindFeature);
        request.title = std::string(kSurveyTitle);
        request.description = feature_survey_answers_json(s.answers, s.other_text);
      }
      if (std::optional<std::string> refused = feedback_request_validate(request)) {
        s.status = std::move(*refused);
        return;
      }
      // Saved before the send: a lost answer is sent again in a later run.
      const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
      if (std::optional<std::string> failed = feedback_pending_save(storage.get(), survey_pending_key(s.account), request)) {
        s.status = std::move(*failed);
        return;
      }
      // Disabled before the task starts. The refresher enables it again when it takes the outcome,
      // and the branch below does so when no task started and no outcome will come.
      set_submit_enabled(s.submit_enabled, false);
      s.status = ui_string(TextId{12, 9});
      // Stored as a copy before the request is moved into the task below.
      s.request = request;
      if (daxo::Status started = feedback_submit_start(s.task_slot, std::move(*session), std::move(request));
          !started.ok()) {
        set_submit_enabled(s.submit_enabled, true);
        s.request.reset();
        s.status = started.error().to_string();
      }
    }();
  }
  ov::overlay_enqueue_handle_command(overlays, button);
}

// What the refresher needs between frames. The refresher lambda owns it, so the state, probe and
// open marker stay alive as long as that lambda does.
struct SurveyHook {
  SurveyCell state;
  qc::WidgetId other_input = 0, status = 0, column = 0;
  ov::DialogContentFit fit;
  std::shared_ptr<FeedbackSlotProbe> probe;
  OpenDialogs::Marker marker;
};

// Runs on the dialog's frame pass: first the account check, then a finished task's outcome, then
// visibility and size. The paths that close the dialog return before the refresh.
void feature_survey_completion(SurveyHook& hook, qc::Controller& c, const ov::DialogFrameContext& f) {
  const ov::OverlayHandles& overlays = *f.handles;
  SurveyState& s = *hook.state.borrow_mut_named(kStateName);
  // Checked before the slot is read: when the account has signed out or changed, the outcome is
  // not taken and the saved request stays under that account's key for a later resend.
  if (!session_for_account(s.account)) {
    set_submit_enabled(s.submit_enabled, true);
    // The close is posted instead of called, because the state is still borrowed here.
    ov::overlay_post_completion(overlays, [dialog = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, dialog); });
    wake();
    return;
  }
  // Taking the result empties the slot, so each outcome is handled in one frame only.
  if (std::optional<FeedbackSubmitOutcome> outcome = client_task_slot_take_result(s.task_slot)) {
    set_submit_enabled(s.submit_enabled, true);
    if (outcome->kind != FeedbackOutcomeKind::Unconfirmed) {
      // A definite answer ends the saved request; a failed removal leaves it
      // for the next run's resend, which the service recognises by its uuid.
      const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
      (void)feedback_pending_remove(storage.get(), survey_pending_key(s.account));
    }
    switch (outcome->kind) {
      case FeedbackOutcomeKind::Confirmed:
        ov::overlay_post_completion(overlays,
                                    [dialog = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, dialog); });
        wake();
        return;
      case FeedbackOutcomeKind::Rejected:
        s.request.reset();
        s.status = fill_placeholder(ui_text(TextId{12, 19}), "{error}", outcome->message);
        break;
      // Nobody knows whether the service received the request, so both the saved copy and
      // s.request stay, and the user can press submit again.
      case FeedbackOutcomeKind::Unconfirmed:
        s.status = ui_string(TextId{12, 16});
        break;
    }
  }
  // Hiding the input does not clear its text. Ticking the box again brings the text back, and the
  // JSON leaves it out while the box is off.
  qc::controller_set_visible(c, hook.other_input, s.answers[3]);
  refresh_status_and_size(c, f, hook.status, s.status, hook.column, hook.fit);
}

// Builds the body and returns its refresher. texts[0] is the question, texts[1] to texts[4] label
// the four boxes, and texts[4] is also the placeholder of the text input.
ov::DialogRefresher feature_survey_content_build(const std::array<std::string, 5>& texts, const SurveyCell& state,
                                                 std::shared_ptr<FeedbackSlotProbe> probe, OpenDialogs::Marker marker,
                                                 ov::DialogContext& ctx) {
  qc::Controller& c = ctx.controller;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const auto column = [&](qc::WidgetId parent, float spacing, float side) {
    ov::FlexRecord record;
    record.spacing = spacing;
    record.padding.left = record.padding.right = side;
    record.cross_alignment = ov::kCrossStretch;
    record.vertical = true;
    return qc::controller_add_child_widget(c, parent, qc::LayoutRect{}, {}, std::make_unique<ov::QuorrelColumn>(record));
  };
  auto hook = std::make_shared<SurveyHook>();
  hook->state = state;
  hook->probe = std::move(probe);
  hook->marker = std::move(marker);
  {
    ov::FlexRecord record;
    record.spacing = 8.0f;
    record.cross_alignment = ov::kCrossStretch;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    hook->column = qc::controller_add_child_widget(c, ctx.body, qc::LayoutRect{}, fill, std::make_unique<ov::QuorrelColumn>(record));
  }
  auto question = std::make_unique<qtx::QuorrelText>(texts[0]);
  question->font_size = 16.0f;
  question->line_height = 22.0f;
  question->colour = theme.text.word;
  question->wrap = 3;  // at words, else glyphs
  qc::controller_add_child_widget(c, hook->column, {}, {}, std::move(question));
  const qc::WidgetId inner = column(hook->column, 8.0f, 16.0f);
  const qc::WidgetId options = column(inner, 2.0f, 0.0f);
  qc::LayoutParams input_height;
  // Equal minimum and maximum fix the input's height; a theme height below 1 is raised to 1.
  input_height.min_height = input_height.max_height = std::max(theme.control_height, 1.0f);
  hook->other_input = qc::controller_add_child_widget(
      c, inner, {}, input_height,
      std::make_unique<qti::QuorrelTextInput>(qti::QuorrelTextInput().with_placeholder(texts[4]).with_on_change(
          [weak = state.weak()](std::string text) {
            if (std::optional<SurveyCell> live = weak.lock()) live->borrow_mut_named(kStateName)->other_text = std::move(text);
          })));
  auto status = std::make_unique<qtx::QuorrelText>(std::string());
  status->font_size = 14.0f;
  status->line_height = 16.8f;
  status->colour = theme.text.word;
  status->wrap = 3;  // at words, else glyphs
  hook->status = qc::controller_add_child_widget(c, inner, {}, {}, std::move(status));
  std::vector<qc::WidgetId> boxes;
  // The boxes are made after the input because each callback captures the input's id. They still
  // come first in the layout, since the options column was added to its parent earlier. Box i sets
  // answers[i] and shows texts[i + 1], so box 3 is "other" with texts[4].
  for (std::size_t i = 0; i < 4; ++i) {
    std::unique_ptr<qcb::QuorrelCheckbox> box = qcb::QuorrelCheckbox::make(false);
    box->label = texts[i + 1];
    box->on_change = [weak = state.weak(), i, other = hook->other_input, handles = ctx.handles](bool checked) {
      std::optional<SurveyCell> live = weak.lock();
      if (!live) return;
      live->borrow_mut_named(kStateName)->answers[i] = checked;
      // Only the last box affects another widget. The callback just queues a command for the
      // input; feature_survey_completion sets the visibility from answers[3].
      if (i == 3) ov::overlay_enqueue_handle_command(handles, other);
    };
    boxes.push_back(qc::controller_add_child_widget(c, options, {}, {}, std::move(box)));
  }
  qc::controller_set_visible(c, hook->other_input, false);
  qc::controller_set_visible(c, hook->status, false);
  {
    auto cells = ctx.cells.borrow_mut();
    cells->content_root = hook->column;
    // Computes the focus order on each call: the four boxes, then the input if it is among the
    // focusable widgets. Layout is flushed first so that the search sees the current tree.
    cells->focus_scope = [boxes, root = hook->column, other = hook->other_input](qc::Controller& controller) {
      qc::controller_flush_layout(controller);
      const std::vector<qc::WidgetId> found = ov::controller_collect_focusable(controller, root);
      std::vector<qc::WidgetId> order = boxes;
      if (std::find(found.begin(), found.end(), other) != found.end()) order.push_back(other);
      return order;
    };
  }
  return [hook](qc::Controller& controller, const ov::DialogFrameContext& f) {
    feature_survey_completion(*hook, controller, f);
  };
}

// Expects the caller to have checked and stored the presented flag; nothing here does.
void open_survey_dialog(const ov::OverlayHandles& overlays, const std::string& account) {
  SurveyCell state;
  state.borrow_mut()->account = account;
  // The probe gets a weak pointer to the slot, so the host's registry does not keep a closed
  // survey's slot alive.
  auto probe = std::make_shared<FeedbackSlotProbe>(state.borrow()->task_slot);
  host::dialog_registries().feature_survey.add(std::static_pointer_cast<host::DialogProbe>(probe));
  OpenDialogs::Marker marker = open_surveys().open(account);
  std::array<std::string, 5> texts;
  const std::array<std::string_view, 5> read = feature_survey_texts(local_settings().language);
  // Copied into owned strings because the body builder keeps them beyond this call.
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::string(read[i]);

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogButtonSpec close = host::dialog_close_button(theme);
  close.is_default = false;
  ov::DialogButtonSpec submit;
  submit.label = ui_string(TextId{12, 8});
  submit.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  // The button shares this flag with the state, so set_submit_enabled acts on it directly.
  submit.enabled = state.borrow()->submit_enabled;
  submit.is_default = true;
  submit.action = [weak = state.weak()](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId button) {
    if (std::optional<SurveyCell> live = weak.lock()) feature_survey_submit(*live, h, button);
  };
  ov::DialogOptions o = host::standard_dialog_frame(ui_string(TextId{12, 1}), {std::move(close), std::move(submit)});
  o.padding = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  o.min_size = ov::Size2{280.0f, 0.0f};
  o.max_size = ov::Size2{520.0f, 0.0f};
  o.content = ov::DialogBodyBuilder([texts, state, probe, marker](ov::DialogContext& ctx) {
    return feature_survey_content_build(texts, state, probe, marker, ctx);
  });
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  wake();
}

// The parameters are taken by value because the coroutine goes on after the caller has returned.
daxo::async::Task<void> resend_task(zrcore::SessionCredentials session, FeedbackRequest request, std::string key) {
  veltan::VeltanClient client = veltan::veltan_client_for(std::move(session));
  FeedbackSubmitOutcome outcome = co_await veltan_submit_feedback(std::move(client), std::move(request));
  // Without a definite answer the saved request stays. The resent set blocks another try in this
  // run, so the next one comes in a later run.
  if (outcome.kind == FeedbackOutcomeKind::Unconfirmed) co_return;
  const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
  if (feedback_pending_remove(storage.get(), key))
    DAXO_LOG(Warn, kLogTarget, "Could not remove the answered survey request");
}

}  // namespace

// Writes the keys in alphabetical order, not in index order. With answers {true, false, false,
// true} and the text " maps " the result has tasks and other true, notes and end_to_end_encryption
// false, and other_text "maps". With answers[3] false, other_text is empty whatever was typed.
std::string feature_survey_answers_json(const SurveyAnswers& answers, std::string_view other_text) {
  std::string out = "{\"end_to_end_encryption\":";
  json::write_json_bool(out, answers[2]);
  out += ",\"notes\":";
  json::write_json_bool(out, answers[1]);
  out += ",\"other\":";
  json::write_json_bool(out, answers[3]);
  out += ",\"other_text\":";
  json::write_json_string(out, answers[3] ? daxo::trim_unicode_whitespace(other_text) : std::string_view());
  out += ",\"tasks\":";
  json::write_json_bool(out, answers[0]);
  out += '}';
  return out;
}

daxo::Result<bool> feature_survey_was_presented(const std::string& account) {
  {
    // The lock covers only the lookup: storage is read without it, and set_cached takes it again
    // afterwards.
    std::lock_guard g(cache().lock);
    if (auto it = cache().presented.find(account); it != cache().presented.end()) return it->second;
  }
  const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
  if (!storage) return daxo::make_error_owned(std::string(kUnavailable));
  // A storage failure is an error; a record that does not decode reads as
  // not shown, and the presentation write sets it aside and repairs it.
  daxo::Result<std::optional<std::string>> stored = storage->read(host::user_metadata_key(account));
  if (!stored.ok()) return std::move(stored).error();
  bool presented = false;
  if (*stored) {
    daxo::Result<std::optional<host::UserMetadataRaw>> raw = host::user_metadata_load(*storage, account);
    if (raw.ok() && *raw) {
      auto it = (*raw)->find(std::string(kSurveyPresentedKey));
      // Surrounding whitespace is ignored but case is not: " true " counts as shown, "True" does
      // not.
      presented = it != (*raw)->end() && daxo::trim_unicode_whitespace(it->second) == "true";
    }
  }
  // A missing record is cached as not shown too, so later calls skip storage. Read errors return
  // earlier and are not cached, so they are tried again.
  set_cached(account, presented);
  return presented;
}

// Deferred means that nothing was read or written and a later call may still open the survey.
// NotWanted covers a changed account, a survey already shown and storage failures.
SurveyOpening open_feature_survey(const ov::OverlayHandles& overlays, const zrcore::SessionCredentials& session) {
  if (!session_for_account(session.user_uuid)) return SurveyOpening::NotWanted;
  if (ov::overlay_has_open(overlays) || ov::has_pending_overlay_commands(overlays)) return SurveyOpening::Deferred;
  daxo::Result<bool> presented = feature_survey_was_presented(session.user_uuid);
  if (!presented.ok()) {
    DAXO_LOG(Warn, kLogTarget, "Could not read feature survey metadata: " + presented.error().to_string());
    return SurveyOpening::NotWanted;
  }
  if (*presented) return SurveyOpening::NotWanted;
  // Written before the dialog opens: if the flag cannot be stored, the survey is not shown, as it
  // would otherwise come back in every run.
  if (daxo::Status remembered = remember_presentation(session.user_uuid); !remembered.ok()) {
    DAXO_LOG(Warn, kLogTarget, "Could not remember feature survey presentation: " + remembered.error().to_string());
    return SurveyOpening::NotWanted;
  }
  set_cached(session.user_uuid, true);
  open_survey_dialog(overlays, session.user_uuid);
  return SurveyOpening::Opened;
}

// Returns true only when a resend task was started. An open survey for the account comes first,
// since its dialog may be sending the same saved request.
bool resend_saved_survey_once(const std::string& account) {
  if (open_surveys().is_open(account)) return false;
  std::optional<zrcore::SessionCredentials> session = session_for_account(account);
  if (!session) return false;
  {
    std::lock_guard g(cache().lock);
    // Marked only after the session check, so a call while signed out does not use up the single
    // try. A failed load below does use it up.
    if (!cache().resent.insert(account).second) return false;
  }
  const std::shared_ptr<ns::SecureStorage> storage = pending_storage();
  const std::string key = survey_pending_key(account);
  daxo::Result<PendingRead> read = feedback_pending_load(storage.get(), key);
  if (!read.ok()) {
    DAXO_LOG(Warn, kLogTarget, "Could not read the saved survey request: " + read.error().to_string());
    return false;
  }
  if (!read->restored) return false;
  detail::client_task_spawn(resend_task(std::move(*session), std::move(*read->restored), key));
  return true;
}

// True when a survey's slot holds an outcome that its refresher has not taken yet.
bool feature_survey_has_pending_result() {
  return host::dialog_registries().feature_survey.any_pruned([](const host::DialogProbe& p) { return p.has_work(); });
}

// Clears the in-memory flags only; stored metadata, saved requests and open markers stay.
void feature_survey_reset_for_tests() {
  std::lock_guard g(cache().lock);
  cache().presented.clear();
  cache().resent.clear();
}

}  // namespace daxo_app_shared::shell::feedback
