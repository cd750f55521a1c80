/*
 * Runs the calendar import dialog from its first load to its final count. One shared state cell is
 * changed by button and picker handlers and by finished tasks, which mostly just set fields and
 * mark the content dirty; a per-frame function then rebuilds the widgets, sets the button flags
 * and opens or closes the busy overlay. Background work goes through a single task slot guarded by
 * the busy flag, and a result is taken from the slot once and applied in one place. Overlays are
 * opened and closed from a frame through posted completions. Each frame first checks that the
 * signed-in account is still the one the dialog was opened for.
 */
#include "shell/dialogs/import_dialog/import_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/store.hpp"
#include "host/app/account_data.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::shell::import_dialog {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
namespace qcal = daxo::quorrel_widgets::calendar;
using ci::ImportTaskResult;
using TaskResult = daxo::Result<ImportTaskResult>;

// Stands in the picker's value list where a calendar id would, so import_source_picked tests for
// it before it treats the value as a source id. It must differ from whatever source_local_id can
// return.
constexpr std::string_view kNewGoogle = "new-google";
constexpr float kDescriptionHeight = 104.0f;
// The review list keeps this height however many events were excluded, so a long list cannot
// stretch the dialog, which otherwise follows the height of its content.
constexpr float kReviewListHeight = 210.0f;

std::string text(TextId id) { return ui_string(id); }

// Font and colour are fixed when the label is made. A label inside the rebuilt content therefore
// takes up a new theme at the next rebuild, not before.
std::unique_ptr<qw::quorrel_text::QuorrelText> theme_text(std::string t, float size, float line) {
  auto label = std::make_unique<qw::quorrel_text::QuorrelText>(std::move(t));
  label->font_size = size;
  label->line_height = line;
  label->colour = appthemes::current_theme().text.word;
  label->wrap = 3;
  return label;
}

// Theme colours are sRGB, while the card style built from this takes linear values. Alpha is a
// plain coverage value without a gamma curve, so it passes through unchanged.
qc::Rgba linear(const appthemes::Rgba& colour) {
  using appthemes::srgb_to_linear;
  return {srgb_to_linear(colour.r), srgb_to_linear(colour.g), srgb_to_linear(colour.b), colour.a};
}

void wake() { wake_ui_thread(); }

// Turns an enable cell on or off, waking the UI when it changed.
void set_flag(const ov::SharedFlagHandle& flag, bool on) {
  // A null handle is accepted and ignored. Returning on an equal value matters because
  // import_dialog_build sets these flags on each full pass: waking without a change would ask for
  // one frame after another.
  if (!flag || flag->get() == on) return;
  flag->set(on);
  wake();
}

// A row shorter than expected gives an empty view instead of a read past its end. The view points
// into the row's own string, so it must not outlive the row; callers that keep the text copy it.
std::string_view col(const veltan::Row& row, std::size_t i) {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}

// A session port, when set, replaces the app's own lookup entirely: if the port returns nothing,
// there is no second try with ready_session_credentials.
std::optional<zrcore::SessionCredentials> current_session(const ImportDialogPorts& ports) {
  return ports.session ? ports.session() : ready_session_credentials();
}

// The signed-in owner is still the one the dialog was opened for.
bool same_owner(const ImportDialogCell& cell) {
  // Ports and owner are copied out first, so the session port is called with local copies and does
  // not depend on the state it might itself lead back to. Being signed out counts as a different
  // owner.
  ImportDialogPorts ports;
  std::string owner;
  {
    const ImportDialogState& s = *cell.borrow();
    ports = s.ports;
    owner = s.account.user_uuid;
  }
  const std::optional<zrcore::SessionCredentials> now = current_session(ports);
  return now && now->user_uuid == owner;
}

// The pointer leads into the caller's vector and dies with any change to it, so callers copy what
// they need at once. Null means that the id is not in the list.
const ci::SourceCalendar* find_source_calendar(const std::vector<ci::SourceCalendar>& sources, std::string_view id) {
  for (const ci::SourceCalendar& s : sources)
    if (ci::source_local_id(s) == id) return &s;
  return nullptr;
}

// Gives a position instead of a pointer because build_form turns it into a dropdown position,
// which is shifted by one for the new-calendar item.
std::optional<std::size_t> find_destination_index(const std::vector<veltan::Row>& rows, std::string_view id) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (col(rows[i], 0) == id) return i;
  return std::nullopt;
}

// Callers use the result without a null check: a name missing from the catalogue stops the program
// here with the given message.
const qw::icons::CatalogueIcon* icon_or_stop(std::string_view name, const char* message) {
  const qw::icons::CatalogueIcon* icon = qw::icons::icon_catalog_lookup(name);
  if (!icon) daxo::abort_with(message);
  return icon;
}

// Gives the state's Google picker request to the picker and the connection
// start: one function, two status texts.
void start_google_connect(const ImportDialogCell& cell, std::string status) {
  // The receiver travels with the task and the sender stays in the state, where
  // cancel_google_connect finds it. Sending through it, or dropping it, is how the dialog ends the
  // wait for the browser side of the connection.
  auto [sender, receiver] = daxo::async::oneshot<std::monostate>();
  ImportDialogPorts ports;
  {
    const ImportDialogState& s = *cell.borrow();
    // Checked before the task is made, so a second press does not start building another
    // connection. start_dialog_task checks busy again, as it guards the slot for its other callers
    // too.
    if (s.busy) return;
    ports = s.ports;
  }
  daxo::async::Task<TaskResult> task =
      ports.connect ? ports.connect(std::move(receiver)) : ci::import_google_connect_task(std::move(receiver));
  // The sender is stored only once the task has started. After a failed start it is simply dropped
  // here, and wanted_progress_mode, which reads a stored sender as a running connection, does not
  // choose the Connect overlay.
  if (!start_dialog_task(cell, std::move(status), std::move(task))) return;
  // An earlier sender goes first, completing its channel.
  std::optional<daxo::async::OneshotSender<std::monostate>> earlier;
  {
    ImportDialogState& s = *cell.borrow_mut();
    earlier = std::exchange(s.connect_cancel, std::move(sender));
  }
}

// The host's work check asks this whether the dialog's slot holds a result.
class ImportSlotProbe final : public host::DialogProbe {
 public:
  // Holds the slot weakly, so the probe does not keep a closed dialog's slot alive; once the slot
  // is gone it reports no work.
  explicit ImportSlotProbe(std::weak_ptr<ClientTaskSlot<ImportTaskResult>> slot) : slot_(std::move(slot)) {}
  bool has_work() const override { return import_result_pending(slot_); }

 private:
  std::weak_ptr<ClientTaskSlot<ImportTaskResult>> slot_;
};

}  // namespace

// Moves all three arguments into a fresh state. The progress text is set here because the loading
// overlay shows it before the dialog exists, when no import_dialog_build call is there to fill it
// in.
ImportDialogCell import_dialog_state_new(zrcore::SessionCredentials session, host::HostHandles host,
                                         ImportDialogPorts ports) {
  ImportDialogCell cell;
  ImportDialogState& s = *cell.borrow_mut();
  s.account = std::move(session);
  s.host = std::move(host);
  s.ports = std::move(ports);
  s.progress_text->set(text(TextId{18, 28}), true);
  return cell;
}

// ----- the task protocol ----------------------------------------------------------

bool start_dialog_task(const ImportDialogCell& cell, std::string status, daxo::async::Task<TaskResult> task,
                       bool with_causes) {
  // The protocol for all of the dialog's tasks: claim busy, switch the buttons off, then spawn.
  // True means that a result will arrive through the slot; false means that nothing was started,
  // either because a task was already running or because spawning failed, and in the second case
  // the reason is left in the status.
  ci::ImportTaskSlot slot;
  std::string owner;
  ov::SharedFlagHandle flags[3];
  {
    ImportDialogState& s = *cell.borrow_mut();
    // Only one task may use the slot at a time. A refused call leaves status, flags and dirty as
    // they were, so the running task's display is not disturbed.
    if (s.busy) return false;
    s.busy = true;
    s.dirty = true;
    s.status = status;
    slot = s.slot;
    owner = s.account.user_uuid;
    flags[0] = s.close_enabled;
    flags[1] = s.primary_enabled;
    flags[2] = s.cancel_enabled;
  }
  // Switched off right away instead of at the next frame, so a second click in between finds the
  // buttons disabled. close_enabled stays off until a result is applied or the task is abandoned.
  for (const ov::SharedFlagHandle& f : flags) set_flag(f, false);
  daxo::Status started = spawn_client_task(slot, status, ci::import_task(std::move(task), owner, with_causes));
  if (started.ok()) return true;
  // Undoes the claim after a failed spawn. Only the close flag is restored by hand, because
  // import_dialog_build works out the primary and cancel flags from the state on its next pass,
  // while nothing there turns the close flag back on.
  ov::SharedFlagHandle close;
  {
    ImportDialogState& s = *cell.borrow_mut();
    s.status = std::string(started.error().message());
    s.busy = false;
    close = s.close_enabled;
  }
  set_flag(close, true);
  return false;
}

// Resume is tested first, so an unfinished import offers to continue even if a review is still
// held. Otherwise a review changes the plain import label to the one for importing the rest.
std::string import_primary_label(const ImportDialogState& state) {
  if (state.resume_available) return text(TextId{18, 3});
  return text(state.review ? kImportRestLabel : kImportLabel);
}

// The second text appears just for a review with nothing to resume, which is the same case in
// which import_cancel_start goes back to the form instead of starting a cancel task. The two
// conditions must stay matched.
std::string import_cancel_label(const ImportDialogState& state) {
  return text(!state.review || state.resume_available ? TextId{18, 5} : TextId{18, 6});
}

// ----- actions --------------------------------------------------------------------

void import_run_start(const ImportDialogCell& cell, const ov::OverlayHandles& overlays) {
  // Serves the first run, the run after a review and the resume of an unfinished import. It fills
  // a job from the state, adds the draft and the texts, and hands it to start_dialog_task. The
  // outcome comes back later through apply_import_result.
  ci::ImportRunJob job;
  std::shared_ptr<SharedDraft> draft;
  {
    ImportDialogState& s = *cell.borrow_mut();
    if (s.busy || !s.loaded || s.finished) return;
    if (s.selected_source)
      if (const ci::SourceCalendar* found = find_source_calendar(s.sources, *s.selected_source)) job.source = *found;
    // A new import needs a source, a resumed one does not. With neither, draft stays null, and
    // that null is the signal for the message further down.
    if (!job.source && !s.resume_available) {
      // Shown after the borrow ends.
    } else {
      if (s.selected_destination)
        if (auto i = find_destination_index(s.destinations, *s.selected_destination)) job.target = s.destinations[*i];
      draft = s.new_calendar_draft;
      job.account = s.account;
      // Passes back the exclusions the user has been shown, so the task can tell a confirmed run
      // from a first one. It is empty on the first run.
      job.shown_review = s.review;
      job.working_time_zone = s.working_time_zone;
      job.resume = s.resume_available;
      // Each run gets its own flag. Reusing the old one would let a cancel pressed during an
      // earlier run stop this one at once. The job holds the same pointer, which is how
      // import_cancel_start reaches a run in progress.
      s.cancel_flag = std::make_shared<std::atomic<bool>>(false);
      job.cancel_flag = s.cancel_flag;
      job.progress_counters = s.progress_counters;
      job.first_event_done = s.ports.first_event_done;
      job.resolve_workspace = s.ports.resolve_workspace;
      s.run_active = true;
    }
  }
  if (!draft) {
    (void)host::open_message_dialog(overlays, text(TextId{18, 17}), text(TextId{18, 32}));
    return;
  }
  {
    // The draft has its own lock, since text fields and the colour picker write it without going
    // through the dialog state. Its three values are copied whether or not a target calendar was
    // chosen.
    std::lock_guard g(draft->lock);
    job.new_calendar_name = draft->draft.name;
    job.new_calendar_description = draft->draft.description;
    job.new_calendar_color = draft->draft.color;
  }
  // Clears the counts of an earlier run before the new one starts. With a total of 0 the frame
  // code shows the status text, so no old numbers such as 40 of 40 appear at the start.
  ci::report_import_progress(*job.progress_counters, 0, 0);
  job.text_choose_source = text(TextId{18, 17});
  job.text_enter_name = text(TextId{18, 27});
  job.text_nothing_to_import = text(TextId{18, 18});
  const std::string status = text(job.resume ? TextId{18, 1} : TextId{18, 16});
  // run_active was set above, before the outcome of the start was known, so a refused or failed
  // start has to take it back. Otherwise the overlay would choose Import mode for a run that does
  // not exist.
  if (!start_dialog_task(cell, status, ci::calendar_import_task(std::move(job)))) cell.borrow_mut()->run_active = false;
}

// One button with three meanings: during a run it asks the run to stop, in a review it returns to
// the form, and for an unfinished import it starts a task that cancels it.
void import_cancel_start(const ImportDialogCell& cell) {
  zrcore::SessionCredentials session;
  {
    ImportDialogState& s = *cell.borrow_mut();
    if (s.busy) {
      if (s.run_active) {
        // Only a request: the run sees the flag in its own time and still delivers a result, so
        // busy stays set until then. For a busy task that is not a run, the press does nothing.
        s.cancel_flag->store(true);
        wake();
      }
      return;
    }
    if (s.review && !s.resume_available) {
      // Going back is purely local, as the review is just held in the state. The chosen source,
      // destination and draft are kept, so the form returns filled in as it was.
      s.review.reset();
      s.dirty = true;
      s.status = text(TextId{18, 17});
      wake();
      return;
    }
    // Nothing here tests that there is something to cancel; the cancel flag set in
    // import_dialog_build does, being on at this point only with a resumable import or a review.
    session = s.account;
  }
  (void)start_dialog_task(cell, text(TextId{18, 15}), ci::calendar_import_cancel_task(std::move(session)));
}

void import_source_kind_picked(const ImportDialogCell& cell, std::string_view value) {
  // Values other than the one item offered by the source dropdown are ignored.
  if (value != "google") return;
  std::vector<ci::SourceCalendar> google;
  {
    const ImportDialogState& s = *cell.borrow();
    for (const ci::SourceCalendar& c : s.sources)
      if (c.kind == ci::ec::ExternalCalendarKind::Google) google.push_back(c);
  }
  // With no Google calendar known yet there is nothing to pick from, so the connection starts
  // directly. With at least one, the list is offered first, and its last entry leads to the same
  // connection.
  if (google.empty()) {
    start_google_connect(cell, text(TextId{18, 28}));
    return;
  }
  {
    ImportDialogState& s = *cell.borrow_mut();
    // The picker is not opened here, because this handler has no overlay handles. The request
    // waits in the state until the next frame takes it and posts import_sources_handler.
    s.google_picker_request = std::move(google);
    s.status = text(TextId{18, 17});
    s.dirty = true;
  }
  wake();
}

// Shows a calendar as name and account, because two accounts may both have a calendar called Work;
// the value behind it is the id. The entry for connecting another account comes last and is there
// even for an empty list.
std::vector<qib::PickerOption> import_source_options(const std::vector<ci::SourceCalendar>& calendars) {
  std::vector<qib::PickerOption> out;
  for (const ci::SourceCalendar& c : calendars)
    out.push_back({c.name + " \u2014 " + c.account, ci::source_local_id(c)});
  out.push_back({text(TextId{18, 21}), std::string(kNewGoogle)});
  return out;
}

void import_sources_handler(std::vector<ci::SourceCalendar> calendars, const ImportDialogCell& cell,
                            const ov::OverlayHandles& overlays) {
  // Runs as a posted completion, some time after the frame that asked for it, so the account is
  // checked again before its calendars are listed.
  if (!same_owner(cell)) return;
  std::string current;
  {
    const ImportDialogState& s = *cell.borrow();
    current = s.selected_source.value_or(std::string());
  }
  const std::string title = text(TextId{18, 17});
  // The button is never added to a widget tree. It exists to carry options, current value and
  // callback into the picker, and goes away when this function returns.
  qib::QuorrelInputButton b;
  qcal::input_button_texts_load(b.texts);
  b.label = title;
  b = qib::input_button_with_options(std::move(b), title, import_source_options(calendars));
  b = qib::input_button_with_overlay(std::move(b), overlays);
  *b.value.borrow_mut() = current;
  b.list_picker = 1;
  b.on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
      [weak = cell.weak()](qib::InputButtonEvent e) {
        // Two kinds of event carry a choice and are brought down to one value. Other events leave
        // it empty, which import_source_picked ignores.
        std::optional<std::string> value;
        if (auto* chosen = std::get_if<qib::OptionChosen>(&e)) value = chosen->value;
        if (auto* activated = std::get_if<qib::ValueActivated>(&e)) value = activated->value;
        if (std::optional<ImportDialogCell> live = weak.lock()) import_source_picked(*live, value);
      }));
  (void)qib::input_button_open_picker(b);
}

void import_source_picked(const ImportDialogCell& cell, const std::optional<std::string>& value) {
  if (!value) return;
  if (*value != kNewGoogle) {
    {
      ImportDialogState& s = *cell.borrow_mut();
      s.selected_source = *value;
      // Clears the hint or error that led here, as the choice has answered it. The chosen
      // calendar's own line appears through the rebuild that dirty brings about.
      s.status.clear();
      s.dirty = true;
    }
    wake();
    return;
  }
  start_google_connect(cell, text(TextId{18, 23}));
}

void import_destination_picked(const ImportDialogCell& cell, std::string_view value) {
  {
    ImportDialogState& s = *cell.borrow_mut();
    // The empty value belongs to the dropdown's first item, a new calendar, and is stored as no
    // selection. The rebuild then adds the fields for name, colour and description, or removes
    // them when an existing calendar was picked.
    if (value.empty()) {
      s.selected_destination.reset();
    } else {
      s.selected_destination = std::string(value);
    }
    s.dirty = true;
  }
  wake();
}

void new_calendar_field_changed(SharedDraft& draft, DraftField which, std::string typed) {
  // Writes the draft and leaves dirty alone on purpose of the frame logic: marking it would remove
  // and rebuild the text field under the user's cursor at each keystroke.
  std::lock_guard g(draft.lock);
  (which == DraftField::Name ? draft.draft.name : draft.draft.description) = std::move(typed);
}

// ----- the busy overlay -------------------------------------------------------

ProgressMode wanted_progress_mode(const ImportDialogState& s) {
  // The order decides. A connection comes first because its sender is the sole sign of it.
  // Finished needs both other flags clear, so a finished state with something to resume still gets
  // the Import buttons. Waiting is what remains, such as a cancel task in progress.
  if (s.connect_cancel) return ProgressMode::Connect;
  if (s.finished && !s.run_active && !s.resume_available) return ProgressMode::Finished;
  if (s.run_active || s.resume_available || s.finished) return ProgressMode::Import;
  return ProgressMode::Waiting;
}

void open_import_progress(const ImportDialogCell& cell, const ov::OverlayHandles& overlays, ov::OverlayId dialog) {
  host::DialogDescription description;
  ProgressMode mode;
  ov::SharedFlagHandle close, primary, cancel;
  {
    ImportDialogState& s = *cell.borrow_mut();
    // Cleared before the early return, so that a frame which later needs the overlay can queue it
    // again. The need is tested afresh because this runs after the frame, and the task may have
    // ended in between.
    s.progress_open_queued = false;
    if (!s.busy && !s.resume_available && !s.finished) return;
    mode = wanted_progress_mode(s);
    s.progress_mode = mode;
    // The overlay is given the shared text cell and not a string, so import_dialog_build can go on
    // updating the counts without reopening it.
    description.message = s.progress_text;
    close = s.close_enabled;
    primary = s.primary_enabled;
    cancel = s.cancel_enabled;
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const auto button = [&](std::string label, ov::SharedFlagHandle enabled, bool closes,
                          std::function<void(const ov::OverlayHandles&, ov::OverlayId)> act) {
    ov::DialogButtonSpec b = host::dialog_close_button(theme);
    b.label = std::move(label);
    // No flag means a button that can be pressed at any time. The Waiting and Connect buttons need
    // this: start_dialog_task has switched close_enabled off, and tied to that flag they could not
    // stop the very task they belong to.
    b.enabled = enabled ? std::move(enabled) : ov::shared_flag_new(true);
    b.closes_dialog = closes;
    b.is_default = false;
    b.action = [act = std::move(act)](const ov::OverlayHandles& h, ov::OverlayId id, qc::WidgetId) { act(h, id); };
    return b;
  };
  const auto weak = cell.weak();
  switch (mode) {
    case ProgressMode::Waiting:
      description.actions.push_back(button(text(TextId{1, 2}), nullptr, true,
                                           [weak, dialog](const ov::OverlayHandles& h, ov::OverlayId) {
                                             // The captured id is the import dialog's, not that of
                                             // this overlay, because abandon_import_task closes
                                             // the id it is given when no data was ever loaded.
                                             // The overlay itself closes through the button.
                                             if (auto live = weak.lock()) abandon_import_task(*live, h, dialog);
                                           }));
      break;
    case ProgressMode::Connect:
      description.actions.push_back(button(text(TextId{1, 2}), nullptr, true,
                                           [weak](const ov::OverlayHandles&, ov::OverlayId) {
                                             if (auto live = weak.lock()) cancel_google_connect(*live);
                                           }));
      break;
    case ProgressMode::Finished:
      // Closes the import dialog along with this overlay, since a finished import leaves no form
      // to go back to. The shared close flag keeps the button off while a task runs.
      description.actions.push_back(button(text(TextId{1, 1}), close, true,
                                           [dialog](const ov::OverlayHandles& h, ov::OverlayId) {
                                             ov::overlay_close(h, dialog);
                                           }));
      break;
    default:
      description.actions.push_back(button(text(TextId{1, 1}), close, true,
                                           [dialog](const ov::OverlayHandles& h, ov::OverlayId) {
                                             ov::overlay_close(h, dialog);
                                           }));
      // Cancel and resume leave the overlay open. Both lead to a task whose text is shown in it,
      // and import_dialog_build replaces or closes the overlay once the state calls for another
      // mode.
      description.actions.push_back(button(text(TextId{18, 5}), cancel, false,
                                           [weak](const ov::OverlayHandles&, ov::OverlayId) {
                                             if (auto live = weak.lock()) import_cancel_start(*live);
                                           }));
      description.actions.push_back(button(text(TextId{18, 3}), primary, false,
                                           [weak](const ov::OverlayHandles& h, ov::OverlayId) {
                                             if (auto live = weak.lock()) import_run_start(*live, h);
                                           }));
      break;
  }
  ov::OverlaySpec style = host::standard_dialog_spec(theme);
  // Clicking outside must not remove the overlay, or a running task would go on with nothing on
  // screen to show or stop it. The gate adds the state's own close flag to this.
  style.dismissible = false;
  style.close_gate = close;
  const ov::OverlayId id = host::overlay_open_standard_dialog(overlays, std::move(style), std::move(description));
  // Remembered so that later frames can tell the overlay is open, compare its mode and close it.
  // Without the id the next frame would queue another one.
  cell.borrow_mut()->progress_overlay = id;
  wake();
}

// Gives up on a task without waiting for it. Used by the loading overlay, where the id passed in
// is that overlay's own, and by the Waiting overlay, where it is the dialog's.
void abandon_import_task(const ImportDialogCell& cell, const ov::OverlayHandles& overlays, ov::OverlayId overlay) {
  ci::ImportTaskSlot slot = cell.borrow()->slot;
  client_task_slot_reset(*slot);
  bool loaded;
  ov::SharedFlagHandle close;
  {
    ImportDialogState& s = *cell.borrow_mut();
    s.busy = false;
    s.run_active = false;
    s.dirty = true;
    // Also tells loading_complete that its result is no longer wanted, as that function compares
    // the stored id with its own overlay.
    s.progress_overlay.reset();
    loaded = s.loaded;
    if (loaded) s.status = text(TextId{18, 17});
    close = s.close_enabled;
  }
  set_flag(close, true);
  // Without loaded data there is no form to show, so the overlay passed in is closed. After a load
  // the dialog stays open and returns to its form with the hint set above.
  if (!loaded) ov::overlay_close(overlays, overlay);
  wake();
}

void cancel_google_connect(const ImportDialogCell& cell) {
  std::optional<daxo::async::OneshotSender<std::monostate>> sender;
  ci::ImportTaskSlot slot;
  {
    ImportDialogState& s = *cell.borrow_mut();
    // Taking the sender out makes a second press harmless: it finds none and returns before it can
    // reset a slot that may by then belong to another task.
    sender = std::exchange(s.connect_cancel, std::nullopt);
    slot = s.slot;
  }
  if (!sender) return;
  // The slot first: the task's "cancelled" can then never be stored.
  client_task_slot_reset(*slot);
  (void)sender->send(std::monostate{});
  sender.reset();
  ov::SharedFlagHandle close;
  {
    ImportDialogState& s = *cell.borrow_mut();
    s.busy = false;
    s.dirty = true;
    s.status = text(TextId{18, 17});
    // The button that led here closes the overlay itself, so forgetting the id is enough. Busy is
    // already cleared, and the next frame shows the form again.
    s.progress_overlay.reset();
    close = s.close_enabled;
  }
  set_flag(close, true);
  wake();
}

// ----- applying results ---------------------------------------------------------

void apply_import_result(const ImportDialogCell& cell, ImportTaskResult result) {
  // The one place where a task's outcome changes the state. The state is updated first; the
  // channel, the close flag and the host's calendar stores follow from copies taken out of it.
  // Selections and draft are not touched, so the user's choices survive a review or a failure.
  std::optional<daxo::async::OneshotSender<std::monostate>> dropped;
  ov::SharedFlagHandle close;
  std::optional<veltan::CalendarListing> listing;
  bool after_import = false;
  host::HostHandles host;
  {
    ImportDialogState& s = *cell.borrow_mut();
    dropped = std::exchange(s.connect_cancel, std::nullopt);
    s.busy = false;
    s.run_active = false;
    s.dirty = true;
    close = s.close_enabled;
    host = s.host;
    const auto count_text = [](TextId id, std::uint64_t count) {
      return fill_placeholder(text(id), "{count}", std::to_string(count));
    };
    if (auto* loaded = std::get_if<ci::ImportLoaded>(&result)) {
      s.sources = std::move(loaded->sources);
      s.destinations = std::move(loaded->destinations);
      s.working_time_zone = loaded->working_time_zone;
      s.loaded = true;
      // A load can find an import left unfinished earlier. The dialog then opens with the Import
      // overlay on top, offering to resume or cancel, and the form stays empty until that is
      // settled.
      s.resume_available = loaded->resume_available;
      s.status = s.resume_available ? text(TextId{18, 8}) : std::string();
    } else if (auto* google = std::get_if<ci::ImportGoogleCalendars>(&result)) {
      // Merges by id: a known calendar is replaced in place, a new one appended and none removed.
      // With A and B known and B and C delivered, the list becomes A, the new B, C.
      for (const ci::SourceCalendar& c : google->calendars) {
        const std::string id = ci::source_local_id(c);
        auto same = std::find_if(s.sources.begin(), s.sources.end(),
                                 [&](const ci::SourceCalendar& known) { return ci::source_local_id(known) == id; });
        if (same != s.sources.end()) {
          *same = c;
        } else {
          s.sources.push_back(c);
        }
      }
      // Comes after the loop because it empties the delivered list, which the loop still reads.
      // The picker then offers just the calendars of this connection, not all known sources.
      s.google_picker_request = std::move(google->calendars);
      s.status = text(TextId{18, 17});
    } else if (std::holds_alternative<ci::ImportCancelledBeforeUpload>(result)) {
      // Nothing was uploaded, so this counts as finished with a count of 0 and there is nothing to
      // resume.
      s.resume_available = false;
      s.review.reset();
      s.finished = true;
      s.status = count_text(TextId{18, 11}, 0);
    } else if (auto* review = std::get_if<ci::ImportNeedsReview>(&result)) {
      // With no accepted event the status says so, and import_dialog_build keeps the primary
      // button off. With 5 accepted and 2 excluded the status stays empty and the button offers to
      // import the rest.
      s.status = review->accepted == 0 ? text(TextId{18, 9}) : std::string();
      s.review = std::move(review->excluded);
      s.review_accepted = review->accepted;
    } else if (auto* finished = std::get_if<ci::ImportFinished>(&result)) {
      s.resume_available = false;
      s.finished = true;
      s.review.reset();
      // A run that was cancelled part of the way also arrives as finished. It gets the cancelled
      // text with the number really imported, so 7 of 20 reads as 7.
      s.status = count_text(finished->job.status == "cancelled" ? TextId{18, 11} : TextId{18, 12},
                            finished->job.imported_count);
      // Moved out of the result here, and passed to the host below once the dialog's own state is
      // complete.
      listing = std::move(finished->calendars);
      after_import = true;
    } else if (auto* failed = std::get_if<ci::ImportFailed>(&result)) {
      // The ledger was read by the task before it delivered.
      s.resume_available = failed->ledger == ci::FailureLedger::Unfinished;
      s.status = s.resume_available ? fill_placeholder(text(TextId{18, 13}), "{error}", failed->text) : failed->text;
    }
  }
  dropped.reset();
  set_flag(close, true);
  if (after_import) {
    if (listing && host.session.cache) {
      host::SessionCalendarList list;
      list.owner_uuid = listing->owner_key;
      list.own_calendars = std::move(listing->own_calendars);
      list.shared_calendars = std::move(listing->shared_calendars);
      if (listing->working_time_zone)
        list.working_time_zone = std::make_pair(listing->working_time_zone->first, listing->working_time_zone->zone_name);
      // Copied before the list is moved into the store, because the push to the views needs the
      // owner afterwards.
      const std::string owner = list.owner_uuid;
      host::calendar_list_store(host.session.cache, std::move(list));
      host::calendar_list_push_to_views(host.session.cache, host.store, owner);
    }
    // Done after a finished import even when no listing came with it: the events have changed in
    // either case, and windows held in the store would not show the imported ones.
    qcal::calendar_store_clear_windows(host.store);
    if (host.calendar_change_follow_up) host.calendar_change_follow_up->store(true);
    wake();
  }
}

// ----- the per-frame body ----------------------------------------------------------

namespace {

qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  // Equal minimum and maximum fix the height. The floor of 1 keeps a zero or negative measurement
  // from producing an invalid box.
  p.min_height = p.max_height = std::max(h, 1.0f);
  return p;
}

qc::WidgetId add_text_label(qc::Controller& c, qc::WidgetId parent, std::string t, float size = 14, float line = 20) {
  return qc::controller_add_child_widget(c, parent, {}, {}, theme_text(std::move(t), size, line));
}

// The widget must already be in the tree, as it is measured by id. An empty result means that no
// height could be worked out, and each caller has its own answer to that: a fallback height, or
// trying again on a later frame.
std::optional<float> measure_height_for_width(qc::Controller& c, qc::WidgetId widget, float width) {
  qc::VisitingSet visiting;
  return qc::measure_widget_content_height(c, widget, visiting, std::max(width, 0.0f));
}

std::optional<std::array<std::uint8_t, 4>> row_colour(const veltan::Row& row) {
  // The colour is in the eighth column, so rows with fewer columns have none. Text that is not a
  // hex colour also gives none, and the calendar is then listed without a swatch.
  if (row.size() < 8) return std::nullopt;
  const auto rgb = qw::parse_hex_colour(row[7]);
  if (!rgb) return std::nullopt;
  return std::array<std::uint8_t, 4>{(*rgb)[0], (*rgb)[1], (*rgb)[2], 255};
}

std::unique_ptr<qdd::QuorrelDropdown> dropdown(const ov::OverlayHandles& overlays) {
  auto d = std::make_unique<qdd::QuorrelDropdown>();
  d->overlay = overlays;
  d->content_sized_menu = false;
  return d;
}

// Fills the caller's pointer and also returns the raw address. Ownership stays with the
// unique_ptr, which the caller then moves into the controller.
qw::quorrel_card::QuorrelCard* new_card(std::unique_ptr<qw::quorrel_card::QuorrelCard>& card, float padding,
                                        float radius) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  card = std::make_unique<qw::quorrel_card::QuorrelCard>();
  card->padding = {padding, padding, padding, padding};
  card->style.fill_tag = 1;
  card->style.fill = linear(theme.panel_fill);
  card->style.border = daxo::quorrel_renderer::solid_box_border(linear(theme.panel_border), 1.0f, std::max(radius, 0.0f));
  return card.get();
}

// Builds the form from nothing on each rebuild, so all that must survive lives in the state or the
// draft. Order of adding is order on screen: note, source, destination, then the fields for a new
// calendar.
void build_form(ImportDialogBody& body, qc::Controller& c, const ov::DialogFrameContext& f) {
  const ov::OverlayHandles& overlays = *f.handles;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const float width = f.body_size.w;
  // The encryption note: the closed lock beside its text on a card.
  {
    std::unique_ptr<qw::quorrel_card::QuorrelCard> card;
    new_card(card, 12, theme.panel_radius);
    const qc::WidgetId card_id = qc::controller_add_child_widget(c, body.content, {}, {}, std::move(card));
    ov::FlexRecord r;
    r.spacing = 8;
    const qc::WidgetId row = qc::controller_add_child_widget(c, card_id, {}, {}, std::make_unique<ov::QuorrelRow>(r));
    auto lock = std::make_unique<qw::quorrel_icon::QuorrelIcon>(
        icon_or_stop("lockclosed", "Google Material closed-lock icon must be catalogued"), theme.text.bytes());
    lock->size_mode = 1;
    lock->size = 22;
    qc::LayoutParams icon;
    icon.min_width = icon.max_width = icon.min_height = icon.max_height = 22;
    qc::controller_add_child_widget(c, row, {}, icon, std::move(lock));
    const qc::WidgetId note_id = qc::controller_add_child_widget(c, row, {}, {}, theme_text(text(TextId{18, 31}), 14, 20));
    // Leaves room for the card's padding of 12 on both sides, the icon of 22 and the gap of 8, 54
    // in all, with some to spare. A body 416 wide gives the text 346.
    const float t = std::max(width - 70.0f, 1.0f);
    const std::optional<float> measured = measure_height_for_width(c, note_id, t);
    // The text wraps, so its height depends on the width just worked out. A measured 40 gives a
    // card of 64 with its padding; if measuring fails, 100 is assumed.
    const float h = measured ? std::max(*measured, 20.0f) : 100.0f;
    qc::LayoutParams text_params;
    text_params.min_width = text_params.max_width = t;
    text_params.min_height = text_params.max_height = h;
    (void)qc::controller_set_layout(c, note_id, text_params);
    (void)qc::controller_set_layout(c, card_id, fixed_height(std::max(h, 22.0f) + 24.0f));
  }
  std::optional<std::string> selected_source, selected_destination;
  std::string chosen_line;
  std::vector<veltan::Row> destinations;
  std::shared_ptr<SharedDraft> draft;
  qib::TextCell colour{std::string()};
  qib::CounterCell colour_changes{std::uint64_t{0}};
  ColourPick pick_colour;
  {
    const ImportDialogState& s = *body.state.borrow();
    selected_source = s.selected_source;
    selected_destination = s.selected_destination;
    if (selected_source)
      if (const ci::SourceCalendar* found = find_source_calendar(s.sources, *selected_source))
        chosen_line = found->name + " \u2014 " + found->account;
    // The rows are copied, so building widgets below does not depend on the state staying
    // unchanged.
    destinations = s.destinations;
    draft = s.new_calendar_draft;
    colour = s.colour_cell;
    colour_changes = s.colour_changes;
    pick_colour = s.ports.pick_colour;
  }
  const float control = std::max(theme.control_height, 1.0f);
  const auto weak = body.state.weak();
  // Source.
  {
    auto source = dropdown(overlays);
    source->items = {qdd::DropdownItem{"google", text(TextId{18, 29})}};
    source->placeholder = text(TextId{18, 17});
    source->title = text(TextId{18, 17});
    // The dropdown acts as a button for choosing a kind of source, so it keeps no selection. What
    // was chosen is shown by the line of text beneath it.
    source->tracks_selection = false;
    source->on_select = qdd::SelectCallback([weak](const qdd::DropdownSelection& chosen) {
      if (auto live = weak.lock()) import_source_kind_picked(*live, chosen.value);
    });
    qc::controller_add_child_widget(c, body.content, {}, fixed_height(control), std::move(source));
  }
  // Stays out when no source is chosen, and also when the chosen id is no longer among the
  // sources.
  if (!chosen_line.empty()) add_text_label(c, body.content, chosen_line);
  // Destination.
  {
    auto destination = dropdown(overlays);
    destination->items.push_back(qdd::DropdownItem{"", text(TextId{18, 26})});
    for (const veltan::Row& row : destinations) {
      qdd::DropdownItem item{std::string(col(row, 0)), std::string(col(row, 5))};
      if (veltan::calendar_row_is_shared(row)) item.icon = icon_or_stop("group", "group icon must be catalogued");
      if (auto rgb = row_colour(row)) {
        item.has_colour = true;
        item.colour = *rgb;
      }
      destination->items.push_back(std::move(item));
    }
    std::int32_t selected = 0;
    if (selected_destination) {
      const std::optional<std::size_t> at = find_destination_index(destinations, *selected_destination);
      // Shifted by one because item 0 is the new calendar: the row at index 2 is dropdown item 3.
      // A chosen id that is not in the rows gives -1, so no item is marked instead of a wrong one.
      selected = at ? static_cast<std::int32_t>(*at + 1) : -1;
    }
    *destination->selected.borrow_mut() = selected;
    destination->title = text(TextId{18, 26});
    destination->on_select = qdd::SelectCallback([weak](const qdd::DropdownSelection& chosen) {
      if (auto live = weak.lock()) import_destination_picked(*live, chosen.value);
    });
    qc::controller_add_child_widget(c, body.content, {}, fixed_height(control), std::move(destination));
  }
  if (selected_destination) return;
  // A new calendar: its name, colour and description.
  NewCalendarDraft fields;
  {
    // The fields start from the draft, which is why typed text comes back after a rebuild caused
    // by a new source or a changed width.
    std::lock_guard g(draft->lock);
    fields = draft->draft;
  }
  namespace qti = qw::quorrel_text_input;
  auto name = std::make_unique<qti::QuorrelTextInput>(
      qti::QuorrelTextInput()
          .with_text(fields.name)
          .with_placeholder(text(TextId{9, 6}))
          .with_multiline(false)
          .with_on_change([draft](std::string typed) { new_calendar_field_changed(*draft, DraftField::Name, std::move(typed)); }));
  qc::controller_add_child_widget(c, body.content, {}, fixed_height(control), std::move(name));
  {
    qib::QuorrelInputButton b;
    b.caption = text(TextId{9, 11});
    b.control_height = theme.control_height;
    b = qib::input_button_with_text_cell(std::move(b), colour, colour_changes);
    b.on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
        [colour, colour_changes, draft, overlays, pick_colour](qib::InputButtonEvent e) {
          // Without a colour port a press does nothing. Other events are ignored as well, as the
          // value is changed by the port's callback alone.
          if (!std::holds_alternative<qib::ValueActivated>(e) || !pick_colour) return;
          const std::string current = *colour.borrow();
          // The callback holds the cells and the draft but not the dialog state, so a colour
          // chosen after the dialog has closed still writes to live objects. It sets the colour
          // twice: in the cell, which the button shows, and in the draft, which import_run_start
          // reads.
          pick_colour(overlays, current, [colour, colour_changes, draft](const std::string& chosen) {
            (void)qib::input_value_set_if_changed(colour, colour_changes, chosen);
            std::lock_guard g(draft->lock);
            draft->draft.color = chosen;
          });
        }));
    qc::controller_add_child_widget(c, body.content, {}, fixed_height(control),
                                    std::make_unique<qib::QuorrelInputButton>(std::move(b)));
  }
  auto description = std::make_unique<qti::QuorrelTextInput>(
      qti::QuorrelTextInput()
          .with_text(fields.description)
          .with_placeholder(text(TextId{9, 7}))
          .with_multiline(true)
          .with_on_change([draft](std::string typed) {
            new_calendar_field_changed(*draft, DraftField::Description, std::move(typed));
          }));
  qc::controller_add_child_widget(c, body.content, {}, fixed_height(kDescriptionHeight), std::move(description));
}

void build_review(ImportDialogBody& body, qc::Controller& c, const ov::DialogFrameContext& f) {
  std::vector<ci::ExcludedEvent> excluded;
  std::uint64_t accepted = 0;
  {
    const ImportDialogState& s = *body.state.borrow();
    // Copied out of the state, so the cards are built from a list that cannot change meanwhile.
    // The review itself stays, because the next run passes it to the job.
    excluded = s.review.value_or(std::vector<ci::ExcludedEvent>{});
    accepted = s.review_accepted;
  }
  const std::string accepted_text = std::to_string(accepted), excluded_text = std::to_string(excluded.size());
  const PlaceholderValue counts[] = {{"{accepted}", accepted_text}, {"{excluded}", excluded_text}};
  add_text_label(c, body.content, fill_placeholders(text(TextId{18, 19}), counts));
  add_text_label(c, body.content, text(TextId{18, 33}));
  namespace qlv = qw::quorrel_list_view;
  auto list = std::make_unique<qlv::QuorrelListView>();
  list->item_gap = 6.0f;
  qc::LayoutParams p = fixed_height(kReviewListHeight);
  // Cards beyond the fixed height must be cut off at the list's edge, or they would be drawn over
  // what lies below it.
  p.clip = true;
  const qc::WidgetId list_id = qc::controller_add_child_widget(c, body.content, {}, p, std::move(list));
  // The cards get less than the body's width, and the text inside loses another 20 to the card's
  // padding of 10 on both sides: a body 416 wide gives cards of 360 and text measured at 340.
  const float card_width = std::max(f.body_size.w - 56.0f, 1.0f);
  for (std::size_t i = 0; i < excluded.size(); ++i) {
    const ci::ExcludedEvent& e = excluded[i];
    std::unique_ptr<qw::quorrel_card::QuorrelCard> card;
    new_card(card, 10, 6);
    const qc::WidgetId card_id = qc::controller_add_child_widget(c, list_id, {}, {}, std::move(card));
    ov::FlexRecord r;
    r.spacing = 4;
    r.cross_alignment = ov::kCrossStretch;
    const qc::WidgetId column = qc::controller_add_child_widget(c, card_id, {}, {}, std::make_unique<ov::QuorrelColumn>(r));
    add_text_label(c, column, std::to_string(i + 1) + ". " + e.title);
    add_text_label(c, column, text(TextId{8, 21}) + ": " + e.start_label, 13, 19);
    add_text_label(c, column, text(TextId{8, 22}) + ": " + e.end_label, 13, 19);
    add_text_label(c, column, e.reason);
    // Measured after all labels are in the column, since the reason may wrap over several lines.
    // The 20 added back is the same padding, so text 90 high makes a card of 110.
    const std::optional<float> h = measure_height_for_width(c, column, card_width - 20.0f);
    (void)qc::controller_set_layout(c, card_id, fixed_height(h ? *h + 20.0f : 160.0f));
  }
}

}  // namespace

// Called for each frame of the open dialog. The steps depend on their order: a result is applied
// before the rebuild so that it shows in the same frame, and the flags, texts and overlay are
// worked out from the state as it stands after that.
void import_dialog_build(ImportDialogBody& body, qc::Controller& c, const ov::DialogFrameContext& f) {
  const ov::OverlayHandles& overlays = *f.handles;
  // 1. Another account (or none): the dialog and its busy overlay close.
  if (!same_owner(body.state)) {
    std::optional<ov::OverlayId> progress;
    ov::SharedFlagHandle close;
    {
      ImportDialogState& s = *body.state.borrow_mut();
      progress = std::exchange(s.progress_overlay, std::nullopt);
      close = s.close_enabled;
    }
    set_flag(close, true);
    // Closing is posted and not done here, since this code runs inside the dialog that is to go.
    // The busy overlay closes first, as it lies on top. Nothing is built for the old account after
    // this.
    ov::overlay_post_completion(overlays, [progress, dialog = f.id](const ov::OverlayHandles& h) {
      if (progress) ov::overlay_close(h, *progress);
      ov::overlay_close(h, dialog);
    });
    wake();
    return;
  }
  // 2. A delivered result.
  ci::ImportTaskSlot slot = body.state.borrow()->slot;
  // Taking the outcome empties the slot, so a result is applied once. A task that broke down
  // without a result of its own is turned into a failure and goes the same way.
  if (std::optional<ClientTaskOutcome<ImportTaskResult>> outcome = slot->take_outcome()) {
    if (auto* result = std::get_if<ImportTaskResult>(&*outcome)) {
      apply_import_result(body.state, std::move(*result));
    } else {
      apply_import_result(body.state, ci::ImportFailed{std::get<ClientTaskError>(*outcome).text});
    }
  }
  // 3-5. The content, rebuilt only when needed.
  const std::uint64_t counter = *body.state.borrow()->colour_changes.borrow();
  bool dirty, loaded, empty, with_review;
  {
    const ImportDialogState& s = *body.state.borrow();
    dirty = s.dirty;
    loaded = s.loaded;
    // While a task runs, or an import waits to be resumed or has ended, the content is removed and
    // the busy overlay speaks for the dialog.
    empty = !s.loaded || s.resume_available || s.finished || s.busy;
    with_review = s.review.has_value();
  }
  (void)loaded;
  bool rebuilt = false;
  // The width is compared with a tolerance of 0.1, so rounding alone does not rebuild the form; a
  // move from 416 to 416.05 is ignored. A real change needs the rebuild, as text heights were
  // measured for the old width.
  if (dirty || counter != body.last_counter || std::fabs(f.body_size.w - body.last_width) > 0.1f) {
    rebuilt = true;
    body.last_width = f.body_size.w;
    // Works on a copy of the child list, because removing a widget changes the list being walked.
    // The status label is a child of the outer column and is left in place.
    for (qc::WidgetId child : qc::controller_copy_child_ids(c, body.content)) qc::controller_remove_widget(c, child);
    if (!empty) {
      if (with_review) {
        build_review(body, c, f);
      } else {
        build_form(body, c, f);
      }
      ++body.rebuilds;
    }
    // Cleared after building, together with the counter value read before it, so a colour change
    // that came later is still noticed by the next frame.
    body.state.borrow_mut()->dirty = false;
    body.last_counter = counter;
  }
  // 6. The enable cells; 7. the busy overlay's text; 8. the status line.
  std::string shown;
  bool busy, status_visible;
  std::optional<std::vector<ci::SourceCalendar>> picker;
  std::vector<std::pair<ov::SharedFlagHandle, bool>> cells;
  {
    ImportDialogState& s = *body.state.borrow_mut();
    // In a review the button is on only with something left to import: 5 accepted turns it on, 0
    // keeps it off. Without a review the count does not matter.
    const bool primary = s.loaded && !s.busy && !s.finished && (!s.review || s.review_accepted != 0);
    bool cancel = false;
    if (!s.finished) {
      // A running import can be cancelled once. After that the flag is set, the second branch is
      // reached, and there busy keeps the button off until the run has ended. The flag pointer is
      // read without a null check, so the state must hold one at all times.
      if (s.run_active && !s.cancel_flag->load()) {
        cancel = true;
      } else if (s.resume_available || s.review) {
        cancel = !s.busy;
      }
    }
    cells = {{s.primary_enabled, primary}, {s.cancel_enabled, cancel}};
    std::uint64_t done = 0, total = 0;
    {
      // The import task writes the counts, so both are read under one lock; otherwise a new done
      // could be paired with an old total.
      std::lock_guard g(s.progress_counters->lock);
      done = s.progress_counters->imported;
      total = s.progress_counters->total;
    }
    // A cancel request takes precedence over the counts, so the press is seen to have worked even
    // while events still go up. Counts come next, for example 12 of 40, and until a total is known
    // the plain status is shown.
    if (s.cancel_flag->load() && s.busy) {
      shown = text(TextId{18, 15});
    } else if (total != 0 && s.busy) {
      const std::string done_text = std::to_string(done), total_text = std::to_string(total);
      const PlaceholderValue values[] = {{"{done}", done_text}, {"{total}", total_text}};
      shown = fill_placeholders(text(TextId{18, 14}), values);
    } else {
      shown = s.status;
    }
    busy = s.busy;
    // The cell wakes the UI only when the text or flag changed.
    s.progress_text->set(shown, busy);
    // The line in the form is for hints and errors while the form is in use. In the other cases
    // the overlay shows the same text.
    status_visible = !shown.empty() && !s.busy && !s.resume_available && !s.finished;
    // 9. The busy overlay.
    if (s.busy || s.resume_available || s.finished) {
      const ProgressMode mode = wanted_progress_mode(s);
      // The buttons of an overlay are fixed when it opens, so a new mode needs a new overlay.
      // Clearing the id here lets the next test queue the replacement in the same frame.
      if (s.progress_overlay && s.progress_mode != mode) {
        ov::overlay_post_completion(overlays, [old = *s.progress_overlay](const ov::OverlayHandles& h) {
          ov::overlay_close(h, old);
        });
        s.progress_overlay.reset();
      }
      if (!s.progress_overlay && !s.progress_open_queued) {
        // The overlay opens after this frame, and its id is known only then. Until that happens
        // this flag keeps further frames from queuing a second one.
        s.progress_open_queued = true;
        ov::overlay_post_completion(overlays, [weak = body.state.weak(), dialog = f.id](const ov::OverlayHandles& h) {
          if (auto live = weak.lock()) open_import_progress(*live, h, dialog);
        });
      }
    } else if (s.progress_overlay) {
      ov::overlay_post_completion(overlays, [old = *s.progress_overlay](const ov::OverlayHandles& h) {
        ov::overlay_close(h, old);
      });
      s.progress_overlay.reset();
    }
    // 10. The Google picker hand-off.
    picker = std::exchange(s.google_picker_request, std::nullopt);
  }
  // Set from a list gathered above, after the work on the state is done, because a changed flag
  // wakes the UI.
  for (auto& [flag, on] : cells) set_flag(flag, on);
  qc::controller_set_visible(c, body.status_label, status_visible);
  bool status_text_changed = false;
  // The label is touched only when its text differs from what it last showed, which saves a redraw
  // and the height measurement that follows from it.
  if (status_visible && body.shown_status != shown) {
    body.shown_status = shown;
    status_text_changed = true;
    if (qc::QuorrelWidget* w = c.widget(body.status_label);
        w && w->type_id() == qc::widget_type_id<qw::quorrel_text::QuorrelText>()) {
      static_cast<qw::quorrel_text::QuorrelText*>(w)->text = shown;
      qc::controller_invalidate_widget(c, body.status_label);
    }
  }
  if (picker) {
    ov::overlay_post_completion(overlays, [weak = body.state.weak(), list = std::move(*picker)](const ov::OverlayHandles& h) {
      // The picker opens outside the frame, and only if the dialog still lives. The request was
      // taken out of the state above, so it is not opened again by the next frame.
      if (auto live = weak.lock()) import_sources_handler(list, *live, h);
    });
    wake();
  }
  // 11. The content's height.
  if (const qc::WidgetNode* n = c.node(body.outer)) {
    const qc::LayoutRect frame{{0, 0},
                               {qc::logical_to_ndc_x(std::max(f.body_size.w, 0.0f), c.metrics),
                                qc::logical_to_ndc_y(std::max(f.body_size.h, 0.0f), c.metrics)}};
    // The frame is set only when it differs, so an unchanged dialog is not laid out again on each
    // pass.
    if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, body.outer, frame);
  }
  // Measured again only when the content or the status line may have moved.
  const bool status_changed = status_text_changed || status_visible != body.status_was_visible;
  body.status_was_visible = status_visible;
  // Measuring walks the whole content, so it is skipped while nothing that affects the height has
  // changed. As long as no height has been reported, it is tried again on each frame.
  if (!rebuilt && !status_changed && body.reported_height && body.measured_width == f.body_size.w) return;
  body.measured_width = f.body_size.w;
  const std::optional<float> height = measure_height_for_width(c, body.outer, f.body_size.w);
  if (!height || *height <= 0.0f) return;
  const float h = std::max(*height, 1.0f);
  // Reporting an equal height would tell the dialog nothing new. Stopping here also ends the round
  // in which a new height leads to a new frame, which is measured in turn.
  if (body.reported_height == h) return;
  body.reported_height = h;
  auto dialog_cells = f.cells.borrow_mut();
  dialog_cells->preferred_height = h;
  dialog_cells->fixed_height = false;
}

// ----- opening ----------------------------------------------------------------------

void show_import_message(const ov::OverlayHandles& overlays, std::string message) {
  (void)host::open_message_dialog(overlays, text(TextId{18, 1}), std::move(message));
}

// Looks without taking, so the result is still there for the dialog. A slot that no longer exists
// has nothing pending.
bool import_result_pending(const std::weak_ptr<ClientTaskSlot<ImportTaskResult>>& slot) {
  const std::shared_ptr<ClientTaskSlot<ImportTaskResult>> live = slot.lock();
  return live && live->has_outcome();
}

namespace {

// Opens the real dialog once the first data is in. The body holds the state strongly and the
// buttons hold it weakly, so the open dialog alone decides how long the state lives.
void open_import_dialog_frame(const ImportDialogCell& cell, const ov::OverlayHandles& overlays) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions o;
  o.title = text(TextId{18, 1});
  o.first_value = o.second_value = 300.0f;
  o.padding = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{220, 0};
  o.max_size = ov::Size2{600, 0};
  o.explicit_size = ov::Size2{440, 0};
  o.title_font_size = 15;
  o.wrap_buttons = false;
  // The height follows the content, using the preferred height that import_dialog_build reports;
  // the size given above fixes just the width.
  o.size_mode = ov::kDialogSizeContentHeight;
  const auto weak = cell.weak();
  // The builder and then the refresher hold the state while the dialog is open.
  o.content = ov::DialogBodyBuilder([cell](ov::DialogContext& d) -> ov::DialogRefresher {
    auto body = std::make_shared<ImportDialogBody>();
    body->state = cell;
    ov::FlexRecord outer;
    outer.spacing = 10.0f;
    outer.cross_alignment = ov::kCrossStretch;
    body->outer = qc::controller_add_child_widget(d.controller, d.body, qc::LayoutRect{}, {},
                                                  std::make_unique<ov::QuorrelColumn>(outer));
    d.cells.borrow_mut()->content_root = body->outer;
    ov::FlexRecord inner = outer;
    body->content = qc::controller_add_child_widget(d.controller, body->outer, {}, {},
                                                    std::make_unique<ov::QuorrelColumn>(inner));
    // Sits in the outer column beside the content, not in it, so rebuilding the form does not
    // remove it and its id stays valid.
    body->status_label = add_text_label(d.controller, body->outer, std::string());
    return [body](qc::Controller& c, const ov::DialogFrameContext& f) { import_dialog_build(*body, c, f); };
  });
  ov::DialogButtonSpec close = host::dialog_close_button(theme);
  close.is_default = false;
  ov::DialogButtonSpec cancel = host::dialog_close_button(theme);
  // Cancel works on the import and not on the window: it may lead back to the form, so the dialog
  // must stay open.
  cancel.closes_dialog = false;
  cancel.is_default = false;
  // A function instead of a fixed text, since the wording depends on whether a review or an
  // unfinished import is at hand.
  cancel.label = std::function<std::string()>([weak] {
    auto live = weak.lock();
    return live ? import_cancel_label(*live->borrow()) : std::string();
  });
  cancel.action = [weak](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    if (auto live = weak.lock()) import_cancel_start(*live);
  };
  ov::DialogButtonSpec primary;
  primary.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  primary.is_default = true;
  primary.label = std::function<std::string()>([weak] {
    auto live = weak.lock();
    return live ? import_primary_label(*live->borrow()) : std::string();
  });
  primary.action = [weak](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
    if (auto live = weak.lock()) import_run_start(*live, h);
  };
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  {
    const ImportDialogState& s = *cell.borrow();
    // The same flag objects as in the state, so set_flag reaches these buttons directly. The close
    // gate shares its flag with the busy overlay, so neither can be closed while a task holds it
    // off.
    cancel.enabled = s.cancel_enabled;
    primary.enabled = s.primary_enabled;
    spec.close_gate = s.close_enabled;
  }
  o.buttons.push_back(std::move(close));
  o.buttons.push_back(std::move(cancel));
  o.buttons.push_back(std::move(primary));
  (void)ov::overlay_open(overlays, std::move(spec), std::move(o));
  wake();
}

// Ends the loading phase: removes the overlay, then either reports the failure or fills the state
// and opens the dialog. After a failure no dialog opens, and the state goes with its last holder.
void loading_complete(const ImportDialogCell& cell, const ov::OverlayHandles& overlays, ov::OverlayId overlay,
                      ImportTaskResult result) {
  ov::SharedFlagHandle close;
  {
    ImportDialogState& s = *cell.borrow_mut();
    // The result was taken before this completion ran, and a cancel may have come in between.
    // abandon_import_task clears the id, so the mismatch drops the result instead of opening a
    // dialog that the user gave up.
    if (!s.progress_overlay || *s.progress_overlay != overlay) return;  // cancelled meanwhile
    s.progress_overlay.reset();
    s.busy = false;
    close = s.close_enabled;
  }
  set_flag(close, true);
  ov::overlay_close(overlays, overlay);
  if (auto* failed = std::get_if<ci::ImportFailed>(&result)) {
    show_import_message(overlays, failed->text);
    return;
  }
  // Other kinds of result cannot be used here, as the dialog would open without sources or
  // destinations.
  if (!std::holds_alternative<ci::ImportLoaded>(result)) daxo::abort_with("initial import load must return calendar data");
  // Applied before opening, so the first frame already finds loaded data and builds the form, or
  // the overlay for an import to be resumed.
  apply_import_result(cell, std::move(result));
  open_import_dialog_frame(cell, overlays);
}

}  // namespace

// Starts the load and returns while it is still running; a returned cell means that loading began,
// not that the dialog is on screen. Nothing comes back without a session, silently, or when the
// store or the task cannot be started, with a message.
std::optional<ImportDialogCell> import_dialog_open(const host::HostHandles& host, const ov::OverlayHandles& overlays,
                                                   ImportDialogPorts ports) {
  const std::optional<zrcore::SessionCredentials> session = current_session(ports);
  if (!session) return std::nullopt;
  daxo::Result<ci::ec::ExternalCalendarStore> store =
      ports.open_store ? ports.open_store() : ci::ec::external_calendar_store_open(host.external_calendars);
  if (!store) {
    show_import_message(overlays, std::string(store.error().message()));
    return std::nullopt;
  }
  // The ports are moved into the state here, so the store port has to be used before this line.
  // From now on the state's copy is the one in use, same_owner included.
  ImportDialogCell cell = import_dialog_state_new(*session, host::host_handles_clone(host), std::move(ports));
  auto probe = std::make_shared<ImportSlotProbe>(cell.borrow()->slot);
  host::dialog_registries().calendar_import.add(std::static_pointer_cast<host::DialogProbe>(probe));
  // Kept in the state so that the probe lasts as long as the dialog's state does. The probe points
  // back only weakly, to the slot, so the two do not keep each other alive.
  cell.borrow_mut()->probe = probe;
  if (!start_dialog_task(cell, text(TextId{18, 28}), ci::import_destination_load_task(*session, std::move(*store)),
                         true)) {
    // start_dialog_task left the spawn error in the status, which is the text shown here.
    show_import_message(overlays, cell.borrow()->status);
    return std::nullopt;
  }
  // The loading overlay: its poll hands the result over once.
  host::DialogDescription loading;
  loading.message = cell.borrow()->progress_text;
  // Shared, so that copies of the hook agree on it. Once set, the hook stays quiet while its
  // completion waits to run, and neither a second close nor a second hand-over is posted.
  auto fired = std::make_shared<bool>(false);
  const auto weak = cell.weak();
  loading.hook = [weak, fired](const ov::OverlayHandles& h, ov::OverlayId overlay) {
    if (*fired) return;
    auto live = weak.lock();
    if (!live) return;
    // Checked before the slot is read, so data loaded for one account is not taken over after a
    // switch to another.
    if (!same_owner(*live)) {
      *fired = true;
      ov::overlay_post_completion(h, [weak, overlay](const ov::OverlayHandles& handles) {
        if (auto cell = weak.lock()) abandon_import_task(*cell, handles, overlay);
      });
      wake();
      return;
    }
    std::optional<ClientTaskOutcome<ImportTaskResult>> outcome = live->borrow()->slot->take_outcome();
    if (!outcome) return;
    *fired = true;
    ImportTaskResult result = std::holds_alternative<ImportTaskResult>(*outcome)
                                  ? std::get<ImportTaskResult>(std::move(*outcome))
                                  : ImportTaskResult(ci::ImportFailed{std::get<ClientTaskError>(*outcome).text});
    // The dialog's state rides in the completion until the dialog holds it.
    ov::overlay_post_completion(h, [cell = *live, overlay, result = std::move(result)](const ov::OverlayHandles& handles) mutable {
      loading_complete(cell, handles, overlay, std::move(result));
    });
    wake();
  };
  ov::DialogButtonSpec cancel = host::dialog_close_button(appthemes::current_theme());
  cancel.label = text(TextId{1, 2});
  cancel.enabled = ov::shared_flag_new(true);
  // The button leaves closing to abandon_import_task, which does it because nothing has been
  // loaded yet.
  cancel.closes_dialog = false;
  cancel.action = [weak](const ov::OverlayHandles& h, ov::OverlayId overlay, qc::WidgetId) {
    auto live = weak.lock();
    // Without a stored id the overlay is already being dealt with, by an earlier press or by
    // loading_complete, so the press does nothing.
    if (live && live->borrow()->progress_overlay) abandon_import_task(*live, h, overlay);
  };
  loading.actions.push_back(std::move(cancel));
  ov::OverlaySpec style = host::standard_dialog_spec(appthemes::current_theme());
  style.dismissible = false;
  // The loading overlay keeps the state alive until it closes.
  loading.hook = [inner = std::move(loading.hook), held = cell](const ov::OverlayHandles& h, ov::OverlayId id) {
    inner(h, id);
  };
  const ov::OverlayId id = host::overlay_open_standard_dialog(overlays, std::move(style), std::move(loading));
  // Needed before a result can be accepted: loading_complete compares this id with its overlay,
  // and the cancel button works only while it is set.
  cell.borrow_mut()->progress_overlay = id;
  wake();
  return cell;
}

}  // namespace daxo_app_shared::shell::import_dialog
