/*
 * Loads one habit's day cells for a date window, from the stored snapshot, the caller's seed or
 * the service, in that order. The service is asked page by page, and take_page checks each reply
 * before its cursor leads to the next request. Cells reach the result only when the window is
 * complete; a failure falls back to the stored cells if there are any. Successful seed and service
 * results are written to the cache.
 */
#include "pages/habit_detail/habit_detail_load.hpp"

#include <chrono>
#include <set>
#include <utility>

#include "core/wellbeing/controller/wellbeing_sync_task.hpp"
#include "core/wellbeing/wellbeing_gate.hpp"
#include "quorrel_base/wall_clock.hpp"

namespace daxo_app_shared::habit_detail {

namespace wb = wellbeing;

namespace {

using Cells = std::map<std::string, wb::Cell>;

// One page of the window: its cells go into `cells`; the next cursor, or
// none when the window is complete; or the failure text.
struct PageOutcome {
  // When neither field is set, the page was good and the window is complete.
  std::optional<std::string> failure;
  std::optional<std::string> next_cursor;
};

// A failure can leave some of the page's cells in the map, so the caller must drop the map then.
PageOutcome take_page(const HabitDetailLoadRequest& r, wb::WellbeingGateOutcome& reply, Cells& cells,
                      std::set<std::string>& cursors) {
  if (!reply) return {"connection", {}};
  if (!reply->success) return {reply->code, {}};
  if (!reply->response) return {"missing response", {}};
  const wb::WellbeingResponse& response = *reply->response;
  if (response.generation != r.generation) return {"generation changed", {}};
  const auto& windows = response.meta.windows;
  if (windows.empty()) return {"missing window metadata", {}};
  if (windows.size() > 1 || windows[0].from_date != r.from_date || windows[0].to_date != r.to_date)
    return {"window scope changed", {}};
  for (const wb::Cell& cell : response.cells) {
    // The window includes from_date and excludes to_date: a window from 2025-03-03 to 2025-03-10
    // takes the 9th but not the 10th.
    if (cell.habit_uuid != r.habit_uuid || cell.date < r.from_date || !(cell.date < r.to_date))
      return {"out-of-scope day", {}};
    // The map spans all pages, so a day repeated on a later page is caught as well.
    if (!cells.emplace(cell.date, cell).second) return {"duplicate day", {}};
  }
  const wb::WindowPageMeta& window = windows[0];
  if (window.complete) {
    if (!window.next_cursor.empty()) return {"unexpected cursor", {}};
    return {};
  }
  // A cursor seen before would page in circles; with A, B, A the third is refused.
  if (window.next_cursor.empty() || !cursors.insert(window.next_cursor).second) return {"invalid window cursor", {}};
  return {std::nullopt, window.next_cursor};
}

}  // namespace

bool habit_detail_failure_retryable(std::string_view failure) {
  return failure == "210183" || failure == "210138" || failure == "219907" || failure == "connection";
}

daxo::async::Task<daxo::Result<HabitDetailData>> habit_detail_load_task(HabitDetailLoadRequest r) {
  // Kept even when stale or when a load is forced, as the fallback for a failed request.
  std::optional<HabitDetailData> stored;
  {
    HabitDetailPreview read =
        habit_detail_cache_read(r.environment, r.account_id, r.generation, r.habit_uuid, r.from_date, r.to_date);
    if (read && *read) stored = std::move(**read);
  }
  const std::int64_t now_ms =
      r.utc_now_ms ? r.utc_now_ms()
                   : daxo::wall_clock_ms();
  // The limit itself is already too late: at now_ms equal to valid_until_ms the window is loaded
  // again.
  if (!r.force && stored && stored->epoch == r.epoch && now_ms < stored->valid_until_ms) {
    co_return std::move(*stored);
  }
  HabitDetailData result;
  result.epoch = r.epoch;
  result.valid_until_ms = r.valid_until_ms;
  std::optional<std::string> failure;
  if (!r.force && r.seed_cells) {
    result.cells = std::move(*r.seed_cells);
  } else {
    Cells cells;
    std::set<std::string> cursors;
    std::string cursor;
    for (std::size_t pages = 0;; ++pages) {
      // Checked before sending, so 100 requests may go out and the 101st becomes a failure.
      if (pages == kMaxWindowPages) {
        failure = "window page limit";
        break;
      }
      wb::WellbeingWindowRequest window;
      window.from_date = r.from_date;
      window.to_date = r.to_date;
      window.habit_uuids = {r.habit_uuid};
      window.cursor = cursor;
      std::optional<wb::WellbeingRequest> request = wb::load_my_wellbeing_windows_request(r.generation, window);
      if (!request) {
        failure = "request";
        break;
      }
      request->write_receipt = r.write_receipt;
      // Copied for each page because the send consumes its session, and the next page needs it
      // again.
      zrcore::SessionCredentials session = r.session;
      wb::WellbeingGateOutcome reply = co_await wb::wellbeing_request_gate_send(std::move(session), std::move(*request));
      PageOutcome page = take_page(r, reply, cells, cursors);
      if (page.failure) {
        failure = std::move(page.failure);
        break;
      }
      if (!page.next_cursor) break;
      cursor = std::move(*page.next_cursor);
    }
    if (!failure) result.cells = std::move(cells);
  }
  if (failure) {
    result.retryable = habit_detail_failure_retryable(*failure);
    // The stored cells replace the error text, so the caller learns of the failure from from_cache
    // and retryable. Leaving before the write keeps the old snapshot.
    if (stored) {
      result.cells = std::move(stored->cells);
      result.from_cache = true;
    } else {
      result.cells_error = std::move(*failure);
    }
    co_return result;
  }
  habit_detail_cache_write(r.environment, r.account_id, habit_detail_snapshot_key(r.habit_uuid, r.from_date, r.to_date),
                           r.generation, result);
  co_return result;
}

daxo::async::Task<daxo::Result<HabitDetailPreview>> habit_detail_preview_task(
    ServiceEnvironment environment, std::string account_id, std::string generation, std::string habit_uuid,
    std::string from_date, std::string to_date) {
  // The read's own outcome is wrapped whole, so a failed read arrives inside the preview.
  daxo::Result<HabitDetailPreview> preview(
      habit_detail_cache_read(environment, account_id, generation, habit_uuid, from_date, to_date));
  co_return preview;
}

}  // namespace daxo_app_shared::habit_detail
