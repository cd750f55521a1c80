/*
 * Runs one PDF export from request to saved file: it checks the options, loads events in windows
 * of days and chunks of calendars, filters and sorts them, renders, and hands the bytes to a save
 * function. Each stage stops the run by returning its error, so nothing is drawn or saved after a
 * failure. The request's last day is inclusive, while loading and filtering work with the day
 * after it as an exclusive end. Rendering and saving run as blocking jobs away from the coroutine,
 * and the signed-in account is compared again between them.
 */
#include "calendar_export/export_task.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "calendar_export/export_events.hpp"
#include "calendar_export/export_render.hpp"
#include "core/veltan/sync/unified_listing.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::calendar_export {

namespace qt = daxo::quorrel_time;
using daxo::async::Task;

namespace {

// For messages in the export's own language; the fixed English errors in this code use
// `make_error_static` instead.
daxo::Error text_error(AppLanguage language, std::int32_t section, std::uint32_t id) {
  return daxo::make_error_owned(std::string(translate(language, section, id)));
}


}  // namespace

// Both dates are always written, so a one-day export repeats its date.
std::string export_file_name(ExportDay first_day, ExportDay last_day) {
  return "Tovra-" + qt::format_date_text(first_day) + "-" + qt::format_date_text(last_day) + ".pdf";
}

// The range is checked first, so its error wins when no calendar is ticked either.
daxo::Status check_export_request(const ExportOptions& o, std::size_t ticked_calendars) {
  if (auto range = check_export_range(o); !range.ok()) return range;
  if (ticked_calendars == 0) return text_error(o.language, 17, 3);
  return {};
}

// Only a prefix at position 0 marks a connected calendar. Those are left out here and reach the
// loader through the request's own list of external calendars.
std::vector<std::string> export_service_calendar_ids(const std::vector<ExportCalendar>& calendars) {
  std::vector<std::string> ids;
  for (const ExportCalendar& c : calendars)
    if (c.id.rfind("external:", 0) != 0) ids.push_back(c.id);
  return ids;
}

// Produces one entry per window and chunk, window by window: 3 windows and 2 chunks give 6
// entries. Chunks are shared by pointer, so the id lists are not copied for each window. With no
// ids the result is empty, though the dates are still checked.
daxo::Result<std::vector<ExportLoadWindow>> export_load_windows(const ExportOptions& o,
                                                                const std::vector<std::string>& ids) {
  std::vector<ExportLoadWindow> out;
  const ExportDay end_date = o.last_day + 1;
  if (!qt::day_in_range(end_date)) return daxo::make_error_static("Invalid end date");
  std::vector<std::shared_ptr<const std::vector<std::string>>> chunks;
  for (std::size_t i = 0; i < ids.size(); i += kExportCalendarChunk)
    chunks.push_back(std::make_shared<const std::vector<std::string>>(
        ids.begin() + static_cast<std::ptrdiff_t>(i),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kExportCalendarChunk))));
  constexpr std::int64_t kDay = 86'400'000;
  constexpr std::int64_t kEarliest = 946'771'200'000;  // 2000-01-02 00:00 UTC
  constexpr std::int64_t kLatest = 4'102'358'400'000;  // 2099-12-31 00:00 UTC
  for (ExportDay d = o.first_day; d < end_date;) {
    const ExportDay window_end = std::min(d + kExportWindowDays, end_date);
    // Each window is widened by a day on both sides, so neighbours overlap by two days and can
    // return the same event twice; `select_export_events` drops the repeats. Clamping comes before
    // widening, which keeps the bounds within 2000-01-01 and 2100-01-01 UTC.
    const std::int64_t start_ms = std::max(local_day_start_utc(d, o.time_zone), kEarliest) - kDay;
    const std::int64_t end_ms = std::min(local_day_start_utc(window_end, o.time_zone), kLatest) + kDay;
    // A window ending at 1999-12-31 00:00 UTC gets 2000-01-01 for both bounds and is refused. One
    // such window fails the whole call.
    if (start_ms >= end_ms) return daxo::make_error_static("Export range is outside the supported calendar dates");
    for (const auto& chunk : chunks) out.push_back({chunk, start_ms, end_ms});
    d = window_end;
  }
  return out;
}

// Keeps events of ticked calendars that touch the range, once each, in drawing order. The widened
// load windows bring in events from outside the range, so this filter is what enforces the exact
// dates.
daxo::Result<std::vector<ExportEvent>> select_export_events(std::vector<ExportEvent> merged,
                                                            const std::vector<ExportCalendar>& calendars,
                                                            const ExportOptions& o) {
  std::unordered_set<std::string> ticked;
  for (const ExportCalendar& c : calendars) ticked.insert(c.id);
  std::set<std::pair<std::string, std::string>> taken;
  std::vector<ExportEvent> kept;
  const ExportDay end_date = o.last_day + 1;
  for (ExportEvent& e : merged) {
    if (!ticked.contains(e.calendar_id)) continue;
    if (e.start.day >= end_date) continue;
    // Ends are exclusive: an all-day event on the day before the range ends at 00:00 of the first
    // day and is dropped, while one ending a second later stays.
    const bool ends_after_start =
        e.end.day > o.first_day ||
        (e.end.day == o.first_day && (e.end.second_of_day != 0 || e.end.nanosecond != 0));
    if (!ends_after_start) continue;
    // The first copy wins. The key includes the calendar, so the same event id in two calendars is
    // kept twice.
    if (!veltan::string_pair_set_insert(taken, e.calendar_id, e.id)) continue;
    kept.push_back(std::move(e));
  }
  // Counted after filtering and removing repeats; exactly the limit still passes.
  if (kept.size() > kExportEventLimit) return text_error(o.language, 17, 20);
  std::stable_sort(kept.begin(), kept.end(), [](const ExportEvent& a, const ExportEvent& b) {
    if (a.start.day != b.start.day) return a.start.day < b.start.day;
    if (a.start.second_of_day != b.start.second_of_day) return a.start.second_of_day < b.start.second_of_day;
    if (a.start.nanosecond != b.start.nanosecond) return a.start.nanosecond < b.start.nanosecond;
    // Date-only events start at 00:00, so this puts them ahead of timed events that begin at
    // midnight.
    if (a.all_day != b.all_day) return a.all_day;
    return a.id < b.id;
  });
  return kept;
}

daxo::Result<ExportLoadInput> export_load_input(const ExportOptions& options,
                                               std::vector<std::string> service_calendar_ids,
                                               std::vector<external_calendars::ExternalCalendar> external_calendars,
                                               ExportLoadCalls calls) {
  // Must run before the ids are moved into the input below, since it reads them by reference.
  auto windows = export_load_windows(options, service_calendar_ids);
  if (!windows.ok()) return windows.error();
  ExportLoadInput input;
  input.service_calendar_ids = std::move(service_calendar_ids);
  input.windows = std::move(windows.value());
  input.from_date = options.first_day;
  input.end_date = options.last_day + 1;
  input.time_zone = options.time_zone;
  input.language = options.language;
  input.external_calendars = std::move(external_calendars);
  input.calls = std::move(calls);
  return input;
}

// The request is taken by value, so it lives in the coroutine's frame and stays valid across every
// suspension.
Task<daxo::Result<ExportSaved>> export_run_task(ExportRequest request) {
  const ExportOptions options = request.options;
  if (auto checked = check_export_request(options, request.calendars.size()); !checked.ok()) co_return checked.error();
  auto input = export_load_input(options, export_service_calendar_ids(request.calendars), request.external_calendars,
                                 request.calls ? *request.calls : export_load_calls_for(request.session));
  if (!input.ok()) co_return input.error();
  auto loaded = co_await export_load_events(std::move(input.value()));
  if (!loaded.ok()) co_return loaded.error();
  // Service events go in first, so they win over a later event with the same calendar and id.
  std::vector<ExportEvent> merged = std::move(loaded.value().service);
  for (auto& e : loaded.value().google) merged.push_back(std::move(e));
  auto events = select_export_events(std::move(merged), request.calendars, options);
  if (!events.ok()) co_return events.error();

  // The render blocks for as long as it takes: a thread of its own.
  const std::string footer = request.footer ? *request.footer : export_footer_text(service_settings());
  // The jobs are named before they are awaited (g++ 12 destroys a closure
  // built inside a co_await expression twice).
  auto render = [options, calendars = request.calendars, list = std::move(events.value()), footer]() {
    return export_render_pdf(options, calendars, list, footer);
  };
  auto bytes = co_await daxo::async::spawn_blocking(std::move(render));
  if (!bytes.ok()) co_return bytes.error();

  // The account must still be the one the run started for.
  std::optional<std::string> account;
  if (request.current_account) {
    account = request.current_account();
  } else if (auto now = ready_session_credentials()) {
    account = now->user_uuid;
  }
  // Having no account counts as a change. The check sits after the long load and render but before
  // saving, so a PDF is not offered once another account is signed in.
  if (!account || *account != request.session.user_uuid) co_return text_error(options.language, 17, 16);

  if (request.set_status) request.set_status(std::string(translate(options.language, TextId{17, 23})));
  std::vector<std::uint8_t> data(bytes.value().begin(), bytes.value().end());
  // Swapping with an empty string releases the buffer, which `clear` need not do, so the PDF is
  // not held twice while the save runs.
  std::string().swap(bytes.value());
  auto save = request.save ? request.save : daxo::quorrel_file_chooser::save_file_with_dialog;
  // `mutable` lets the job move the name and bytes out of its captures, so it can run only once.
  auto save_job = [save, name = request.file_name, data = std::move(data)]() mutable {
    return save(std::move(name), "application/pdf", std::move(data));
  };
  auto outcome = co_await daxo::async::spawn_blocking(std::move(save_job));
  if (auto* error = std::get_if<daxo::Error>(&outcome)) co_return *error;
  // An outcome that is neither an error nor a saved file still ends in success, with the result
  // left as constructed.
  ExportSaved saved;
  // The name the user chose in the save dialog, not the one suggested.
  if (const auto* done = std::get_if<daxo::quorrel_file_chooser::Saved>(&outcome)) {
    const std::string chosen = std::filesystem::path(done->path).filename().string();
    saved.file_name = chosen.empty() ? request.file_name : chosen;
  }
  co_return saved;
}

}  // namespace daxo_app_shared::calendar_export
