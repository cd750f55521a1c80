// The "Import calendar" dialog: its shared state, the task protocol through
// its one result slot, the actions of its buttons and pickers (import,
// cancel or back, source and destination choice, the Google connection),
// the busy overlay above it in its three modes, the per-frame body that
// applies task results and shows the form or the review page, and the
// opener that the calendar drawer's import row calls.
//
// Everything here runs on the UI thread; the tasks touch only the slot, the
// progress counters and the cancel flag. Closures share the state through
// one borrow-checked cell and never hold the overlay runtime's handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_import/dialog_tasks.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/progress.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"

namespace daxo_app_shared::shell::import_dialog {

namespace ci = calendar_import;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;

inline constexpr std::string_view kDefaultCalendarColour = "#6195D2";
// "Import" and "Import rest", the primary button's two labels besides "Resume".
inline constexpr TextId kImportLabel{13, 600};
inline constexpr TextId kImportRestLabel{13, 601};

struct NewCalendarDraft {
  std::string name;
  std::string description;
  std::string color{kDefaultCalendarColour};
  // Primary, emoji, all scripts, past events created, past events edited.
  std::array<bool, 5> flags{false, true, true, true, true};
};
struct SharedDraft {
  std::mutex lock;
  NewCalendarDraft draft;
};

// Opens the colour picker at `current`; its choice goes to `chosen`.
using ColourPick = std::function<void(const ov::OverlayHandles& overlays, std::string current,
                                      std::function<void(const std::string&)> chosen)>;

// What the dialog reads from the program; each unset member is the real one
// (the colour picker, which lives with the drawer, has none: without it the
// colour button does nothing).
struct ImportDialogPorts {
  // The ready session (none when signed out or not ready).
  std::function<std::optional<zrcore::SessionCredentials>()> session;
  // The owner's connected-calendar store.
  std::function<daxo::Result<ci::ec::ExternalCalendarStore>()> open_store;
  // Marks the owner's first-event hint complete.
  std::function<void(std::string_view owner)> first_event_done;
  // A created calendar's workspace.
  std::function<daxo::async::Task<daxo::Result<std::string>>(zrcore::SessionCredentials)> resolve_workspace;
  // The Google connection task (the browser flow and the listing).
  std::function<daxo::async::Task<daxo::Result<ci::ImportTaskResult>>(daxo::async::OneshotReceiver<std::monostate>)>
      connect;
  ColourPick pick_colour;
};

// The mode of the busy overlay: 1 waiting, 2 an import (running, saved or
// ended), 3 a Google connection.
// Finished: the import has ended (imported or cancelled) and nothing waits
// to be resumed: the overlay shows the outcome with "Close" alone, as no
// further import, cancel or resume is offered.
enum class ProgressMode : std::uint8_t { None = 0, Waiting = 1, Import = 2, Connect = 3, Finished = 4 };

struct ImportDialogState {
  std::optional<ov::OverlayId> progress_overlay;
  std::optional<daxo::async::OneshotSender<std::monostate>> connect_cancel;
  zrcore::SessionCredentials account;
  std::vector<ci::SourceCalendar> sources;
  std::vector<veltan::Row> destinations;
  std::string status;
  std::optional<std::string> selected_source;
  std::optional<std::string> selected_destination;
  std::optional<std::vector<ci::ExcludedEvent>> review;
  std::uint64_t review_accepted = 0;
  std::optional<std::vector<ci::SourceCalendar>> google_picker_request;
  std::shared_ptr<SharedDraft> new_calendar_draft = std::make_shared<SharedDraft>();
  qib::TextCell colour_cell{std::string(kDefaultCalendarColour)};
  qib::CounterCell colour_changes{std::uint64_t{0}};
  ci::ImportTaskSlot slot = make_client_task_slot<ci::ImportTaskResult>();
  std::shared_ptr<ci::ImportProgressCounters> progress_counters = std::make_shared<ci::ImportProgressCounters>();
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ov::ProgressStatus> progress_text = std::make_shared<ov::ProgressStatus>();
  ov::SharedFlagHandle close_enabled = ov::shared_flag_new(true);
  ov::SharedFlagHandle primary_enabled = ov::shared_flag_new(false);
  ov::SharedFlagHandle cancel_enabled = ov::shared_flag_new(false);
  const daxo::quorrel_time::TimeZone* working_time_zone = nullptr;  // null: UTC
  bool run_active = false;
  bool progress_open_queued = false;
  bool dirty = true;
  bool loaded = false;
  bool busy = false;
  bool resume_available = false;
  bool finished = false;
  ProgressMode progress_mode = ProgressMode::None;
  host::HostHandles host;
  ImportDialogPorts ports;
  // Registered (weakly) with the host's work check while the state lives.
  std::shared_ptr<host::DialogProbe> probe;
};
using ImportDialogCell = daxo::quorrel_widgets::SharedCell<ImportDialogState>;

// A state for `session` with its shared parts as the opener makes them.
ImportDialogCell import_dialog_state_new(zrcore::SessionCredentials session, host::HostHandles host,
                                         ImportDialogPorts ports);

// ----- the task protocol ----------------------------------------------------------

// Starts `task` in the dialog's slot with `status`: refused without a trace
// while busy; else busy, dirty, the status, the three enable cells off; a
// slot still in flight fails with "task already in progress" (busy cleared,
// close enabled). True when the task was spawned.
bool start_dialog_task(const ImportDialogCell& cell, std::string status,
                       daxo::async::Task<daxo::Result<ci::ImportTaskResult>> task, bool with_causes = false);
// "Resume"; else "Import" without a review; else "Import rest".
std::string import_primary_label(const ImportDialogState& state);
// "Cancel import" without a review or with a saved import; else "Back".
std::string import_cancel_label(const ImportDialogState& state);

// ----- actions --------------------------------------------------------------------

// The primary button: nothing while busy, before loading or once finished;
// without a source or saved import the "Choose a source calendar" notice;
// else the run starts ("Import calendar" when resuming, else "Reading
// source calendar…").
void import_run_start(const ImportDialogCell& cell, const ov::OverlayHandles& overlays);
// The second button: while a run is busy only its cancel flag; while
// another task is busy nothing; with a review and no saved import "Back";
// else the cancel task ("Cancelling import…").
void import_cancel_start(const ImportDialogCell& cell);
// The source drop-down ("google" only): the known Google calendars go to the
// picker, or the connection starts at once ("Loading calendars…").
void import_source_kind_picked(const ImportDialogCell& cell, std::string_view value);
// The source picker: a chosen calendar becomes the source; "new-google"
// starts the connection ("Connecting Google Calendar…"); none does nothing.
void import_source_picked(const ImportDialogCell& cell, const std::optional<std::string>& value);
// Opens the picker over `calendars` (the signed-in owner must still be the
// dialog's), as a completion.
void import_sources_handler(std::vector<ci::SourceCalendar> calendars, const ImportDialogCell& cell,
                            const ov::OverlayHandles& overlays);
// The picker's options: "{name} — {account}" per calendar, then "new-google".
std::vector<qib::PickerOption> import_source_options(const std::vector<ci::SourceCalendar>& calendars);
void import_destination_picked(const ImportDialogCell& cell, std::string_view value);
enum class DraftField : std::uint8_t { Name, Description };
void new_calendar_field_changed(SharedDraft& draft, DraftField which, std::string text);

// ----- the busy overlay -------------------------------------------------------

ProgressMode wanted_progress_mode(const ImportDialogState& state);
// Opens the busy overlay in the state's mode over `dialog` (a completion).
void open_import_progress(const ImportDialogCell& cell, const ov::OverlayHandles& overlays, ov::OverlayId dialog);
// Gives up the task in flight; closes `overlay` while the loading still ran.
void abandon_import_task(const ImportDialogCell& cell, const ov::OverlayHandles& overlays, ov::OverlayId overlay);
// Abandons the slot first, then signals the waiting connection.
void cancel_google_connect(const ImportDialogCell& cell);

// ----- the per-frame body ----------------------------------------------------------

// Applies one task result to the state (the host's calendar list and views
// after an import).
void apply_import_result(const ImportDialogCell& cell, ci::ImportTaskResult result);

struct ImportDialogBody {
  ImportDialogCell state;
  std::uint64_t last_counter = 0;
  qc::WidgetId content = 0;
  qc::WidgetId status_label = 0;
  qc::WidgetId outer = 0;
  float last_width = 0.0f;
  std::string shown_status;
  std::optional<float> reported_height;
  float measured_width = -1.0f;
  bool status_was_visible = false;
  std::uint64_t rebuilds = 0;  // forms and review pages built
};
void import_dialog_build(ImportDialogBody& body, qc::Controller& c, const ov::DialogFrameContext& frame);

// ----- opening ----------------------------------------------------------------------

// The drawer's import row: nothing without a ready session; the store's
// error in a message; else the loading overlay, then the dialog. Returns
// the state (none when nothing opened).
std::optional<ImportDialogCell> import_dialog_open(const host::HostHandles& host, const ov::OverlayHandles& overlays,
                                                   ImportDialogPorts ports = {});
void show_import_message(const ov::OverlayHandles& overlays, std::string text);

// A live dialog whose slot holds a result (the host's work check).
bool import_result_pending(const std::weak_ptr<ClientTaskSlot<ci::ImportTaskResult>>& slot);

}  // namespace daxo_app_shared::shell::import_dialog
