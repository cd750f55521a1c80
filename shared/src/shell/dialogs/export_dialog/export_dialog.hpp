// The "Export calendars to PDF" dialog: its state, the "Export PDF" action
// (checks, the export run in the dialog's task slot, the busy overlay with its
// live status), the per-frame options section (From, Through, Layout, Event
// boxes; the account check; the run's outcome taken once), the completions
// that show how a run ended, and the opener the calendar bar's PDF action
// reaches through the host.
//
// Everything here runs on the UI thread except the run itself, which writes
// only the dialog's status cell and its task slot, each behind its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_export/export_task.hpp"
#include "client_task/client_task.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/progress.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::shell::export_dialog {

namespace ce = calendar_export;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;

using ExportTaskSlot = ClientTaskSlotHandle<ce::ExportSaved>;

// The option keys the two cells hold.
inline constexpr std::string_view kLayoutMonth = "month";
inline constexpr std::string_view kLayoutAgenda = "agenda";
inline constexpr std::string_view kColourKey = "colour";
inline constexpr std::string_view kColourOutlineKey = "colour_outline";
inline constexpr std::string_view kGreyscaleKey = "greyscale";
inline constexpr std::string_view kGreyOutlineKey = "grey_outline";
// The content width of the options section.
inline constexpr float kExportContentWidth = 360.0f;

// Replacements of what a run reaches, for tests; unset means the real ones
// (the service calls of the session, the footer setting, the desktop's save
// dialog, the signed-in account).
struct ExportRunSeams {
  std::optional<ce::ExportLoadCalls> calls;
  std::optional<std::string> footer;
  std::function<daxo::quorrel_file_chooser::SaveOutcome(std::string name, std::string_view mime,
                                                        std::vector<std::uint8_t> bytes)>
      save;
  std::function<std::optional<std::string>()> current_account;
};

// One open dialog's state (UI thread only; borrow-checked).
struct ExportDialogState {
  std::optional<ov::OverlayId> busy_overlay;
  zrcore::SessionCredentials session;
  // The owner key of the account the dialog was opened for.
  std::string account_key;
  std::vector<ce::ExportCalendar> calendars;
  std::vector<external_calendars::ExternalCalendar> external_calendars;
  ce::ExportDay first_day = 0;
  ce::ExportDay last_day = 0;  // inclusive
  std::uint16_t time_zone = 0;
  AppLanguage language = AppLanguage::En;
  ExportTaskSlot task_slot = make_client_task_slot<ce::ExportSaved>();
  qib::TextCell layout_cell{std::string(kLayoutMonth)};
  qib::CounterCell layout_changes{std::uint64_t{0}};
  qib::TextCell colour_cell{std::string(kColourKey)};
  qib::CounterCell colour_changes{std::uint64_t{0}};
  // The dialog's close gate and the "Export PDF" button's enable cell.
  ov::SharedFlagHandle frame_switch = ov::shared_flag_new(true);
  ov::SharedFlagHandle export_switch = ov::shared_flag_new(true);
  std::shared_ptr<ov::ProgressStatus> status = std::make_shared<ov::ProgressStatus>();
  // A run started here has not yet delivered its outcome to the dialog.
  bool busy = false;
  // Set when the fields must be built again (a picked date); the options
  // section clears it when it rebuilds.
  std::shared_ptr<bool> rebuild_requested = std::make_shared<bool>(true);
  ExportRunSeams seams;
};
using ExportDialogCell = daxo::quorrel_widgets::SharedCell<ExportDialogState>;

// The layout and colour mode the cells' keys select (exact keys; anything
// else is the month layout and colour).
std::uint8_t export_layout_from_key(std::string_view key);
std::uint8_t export_colour_mode_from_key(std::string_view key);

// The message dialog of the export: titled "Export calendars to PDF", the
// text, one "Close".
ov::OverlayId export_message_open(const ov::OverlayHandles& overlays, std::string text);

// The "Export PDF" action: does nothing while a run of the dialog is busy;
// the range checks (17/17, 17/18, 17/19) answer in the export message; else
// the run starts in the dialog's slot, the busy overlay opens over the dialog
// with the status cell, and both switches go off.
void export_pdf_start(const ExportDialogCell& state, const ov::OverlayHandles& overlays);

// Stores a date picked for From (`is_from`) or Through when it is a real
// date, and asks for the fields to be built again; anything else is ignored.
void apply_picked_export_date(const ExportDialogCell& state, const std::shared_ptr<bool>& rebuild_requested,
                              bool is_from, std::int64_t year, std::int64_t month, std::int64_t day);

// What a finished run left for the dialog to show.
struct ExportRunOutcome {
  std::optional<std::string> saved_as;  // the saved file's name; none: nothing to show
  std::optional<std::string> failure;   // the failure's text
};

// The completions of the options section, run with the overlay context.
// Closes the busy overlay, then shows the failure in the export message, or
// "Success" naming the saved file, or nothing for a closed save dialog.
void finish_export(const ov::OverlayHandles& overlays, std::optional<ov::OverlayId> progress_dialog,
                   const ExportRunOutcome& outcome, AppLanguage language);
// Closes the busy overlay (when given) and then the dialog.
void cancel_export_dialog(const ov::OverlayHandles& overlays, std::optional<ov::OverlayId> progress_dialog,
                          ov::OverlayId dialog);

// Whether the slot still exists; sets `found` when it holds an outcome.
bool export_result_pending(bool& found, const std::weak_ptr<ClientTaskSlot<ce::ExportSaved>>& slot);

// What the opener reads from the program.
struct ExportDialogSources {
  // The signed-in session; none when signed out.
  std::function<std::optional<zrcore::SessionCredentials>()> session;
  // The owner key of the signed-in account (the host's
  // `current_session_user_key`).
  std::function<std::string()> account_key;
  // The calendar pages' store: its calendars, their ticks and display zone.
  std::optional<daxo::quorrel_widgets::calendar::CalendarStore> store;
  // The signed-in owner's connected calendars.
  std::function<std::vector<external_calendars::ExternalCalendar>()> connected_calendars;
  ExportRunSeams seams;
};

// The ticked calendars: the store's own calendars that are shown (id, name,
// "#rrggbb" lower case; #466994 when unreadable), then the shown connected
// calendars. Returned with the connected calendars' records.
struct TickedCalendars {
  std::vector<ce::ExportCalendar> calendars;
  std::vector<external_calendars::ExternalCalendar> connected;
};
TickedCalendars ticked_export_calendars(const ExportDialogSources& sources);

// Opens the dialog for the ticked calendars (the export message 17/3 when
// none is ticked, nothing when signed out); the range starts as the current
// month of the display zone (UTC without one). Returns the dialog's state.
std::optional<ExportDialogCell> export_dialog_open(const ExportDialogSources& sources,
                                                   const ov::OverlayHandles& overlays);

// The per-frame work of the options section, with what the frame gives: the
// account check, the outcome taken once, the fields built on request, the
// content's size. Exposed for tests through the dialog's refresher.
struct ExportOptionsSection {
  ExportDialogCell state;
  // The owner key of the signed-in account now (empty when signed out).
  std::function<std::string()> current_account_key;
  // The state's flag.
  std::shared_ptr<bool> rebuild_requested;
  qc::WidgetId options_container = 0;
  // The height last reported to the frame, so an idle frame changes nothing.
  std::optional<float> reported_height;
  float measured_width = -1.0f;
};
void update_export_dialog_options(ExportOptionsSection& section, qc::Controller& c, const ov::DialogFrameContext& f);

// One option-list input button appended to `container`, bound to the cell
// and its counter.
qc::WidgetId add_export_option_list(qc::Controller& c, qc::WidgetId container, const ov::OverlayHandles& overlays,
                                    std::string label, const qib::TextCell& value, const qib::CounterCell& changes,
                                    const std::vector<qib::PickerOption>& options);

}  // namespace daxo_app_shared::shell::export_dialog
