// One export run, the body of the export dialog's client task: the checks,
// the service windows, the load, the events that belong in the document
// (ticked calendars, the range, each once, at most 100,000, in order), the
// render on a blocking thread, the account check, and the save dialog on a
// blocking thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_export/export_loading.hpp"
#include "calendar_export/export_options.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_file_chooser/file_chooser.hpp"

namespace daxo_app_shared::calendar_export {

inline constexpr std::size_t kExportEventLimit = 100'000;
inline constexpr std::size_t kExportCalendarChunk = 200;
inline constexpr std::int64_t kExportWindowDays = 31;

struct ExportRequest {
  // The signed-in session when the dialog opened; its user UUID is the
  // account the run belongs to.
  zrcore::SessionCredentials session;
  std::vector<ExportCalendar> calendars;  // the ticked ones, in the dialog's order
  std::vector<external_calendars::ExternalCalendar> external_calendars;
  std::string file_name;  // export_file_name of the range
  ExportOptions options;
  // The busy overlay's text (the dialog's status cell).
  std::function<void(std::string)> set_status;
  // Seams; empty means the real services: the calls of export_load_calls_for
  // the session, the footer of the service settings, the desktop's save
  // dialog, the signed-in account now (none when signed out).
  std::optional<ExportLoadCalls> calls;
  std::optional<std::string> footer;
  std::function<daxo::quorrel_file_chooser::SaveOutcome(std::string name, std::string_view mime,
                                                        std::vector<std::uint8_t> bytes)>
      save;
  std::function<std::optional<std::string>()> current_account;
};

// What a run leaves: the name of the file the PDF was saved as (the one
// chosen in the save dialog), none when the dialog was closed without a file.
struct ExportSaved {
  std::optional<std::string> file_name;
};

// "Tovra-YYYY-MM-DD-YYYY-MM-DD.pdf".
std::string export_file_name(ExportDay first_day, ExportDay last_day);

// The checks of the dialog and the run, in order: 17/17, 17/18, 17/19, 17/3.
daxo::Status check_export_request(const ExportOptions& options, std::size_t ticked_calendars);

// The service request items: windows of 31 days from the first day (each
// widened by a day either side, kept within 2000-01-02 and 2099-12-31), each
// with every chunk of at most 200 service calendar ids.
daxo::Result<std::vector<ExportLoadWindow>> export_load_windows(const ExportOptions& options,
                                                                const std::vector<std::string>& service_calendar_ids);

// What the run loads for `options`: the windows of the service calendars,
// the range as load dates, the zone and language, the connected calendars
// and the calls to make.
daxo::Result<ExportLoadInput> export_load_input(const ExportOptions& options,
                                               std::vector<std::string> service_calendar_ids,
                                               std::vector<external_calendars::ExternalCalendar> external_calendars,
                                               ExportLoadCalls calls);

// The service ids of the ticked calendars (those not starting "external:").
std::vector<std::string> export_service_calendar_ids(const std::vector<ExportCalendar>& calendars);

// The merged events that belong in the document, in order; 17/20 past the
// limit.
daxo::Result<std::vector<ExportEvent>> select_export_events(std::vector<ExportEvent> merged,
                                                            const std::vector<ExportCalendar>& calendars,
                                                            const ExportOptions& options);

daxo::async::Task<daxo::Result<ExportSaved>> export_run_task(ExportRequest request);

}  // namespace daxo_app_shared::calendar_export
