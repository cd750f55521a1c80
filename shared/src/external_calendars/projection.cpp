/*
 * Reads the stored calendars and events from the database and flattens them into the positional
 * rows that the calendar views take. The row builder gets the calendars first, then walks the
 * events under the connection lock, decoding each with external_event_from_row and turning its
 * time into millisecond text. The coroutine runs that builder, hands the rows to
 * prepare_external_cache and returns the result together with the zone and change count it was
 * started with.
 */
#include "external_calendars/projection.hpp"

#include <mutex>

#include "external_calendars/records.hpp"
#include "quorrel_base/log.hpp"

namespace daxo_app_shared::external_calendars {

namespace {
constexpr std::string_view kLogTarget = "daxo_app_shared::external_calendars";

std::string ms_text(UtcInstant instant) { return std::to_string(instant.ms()); }
}  // namespace

daxo::Result<ExternalProjectionRows> external_calendar_projection_rows(const ExternalCalendarStore& store,
                                                                       const daxo::quorrel_time::TimeZone* zone) {
  ExternalProjectionRows out;
  // external_calendar_list takes connection.lock itself and releases it on return, so this call
  // has to stay outside the locked block below.
  auto calendars = external_calendar_list(store);
  if (!calendars) return calendars.error();
  out.calendars.reserve(calendars->size());
  for (const ExternalCalendar& c : *calendars) {
    qcal::CalendarRow row(18);
    row[0] = c.id;
    row[5] = c.name;
    row[7] = c.color_hex;
    row[15] = "owner";
    out.calendars.push_back(std::move(row));
  }
  {
    StoreConnection& connection = *store.connection;
    std::lock_guard guard(connection.lock);
    SqlStatement st;
    std::string sql = "SELECT ";
    sql += kEventColumns;
    sql += " FROM events ORDER BY COALESCE(start_date, start_utc), id";
    if (auto f = connection.db.prepare(sql, st)) return f->error();
    while (true) {
      auto step = st.step();
      if (auto* f = std::get_if<SqlFailure>(&step)) return f->error();
      if (!std::get<bool>(step)) break;
      auto event = external_event_from_row(st);
      // One undecodable event must not hide the others, so only its id is kept, or "?" when even
      // column 0 cannot be read.
      if (!event) {
        auto id = st.column_text(0);
        out.skipped.push_back(id.ok() ? *id : std::string("?"));
        continue;
      }
      qcal::EventRow row(qcal::kEventRowColumns);
      row[0] = std::move(event->id);
      row[1] = std::move(event->calendar_id);
      row[4] = "confirmed";
      row[5] = "event";
      row[6] = std::move(event->title);
      row[7] = std::move(event->description);
      row[8] = std::move(event->location);
      if (const auto* all_day = std::get_if<AllDayTime>(&event->time)) {
        // The stored end date is exclusive, so its day start is already the end instant: in UTC a
        // one-day event spans 86400000 ms.
        row[9] = ms_text(day_start_in_zone(all_day->start_date, zone));
        row[10] = ms_text(day_start_in_zone(all_day->end_date_exclusive, zone));
        row[11] = "1";
      } else {
        const auto& timed = std::get<TimedTime>(event->time);
        row[9] = ms_text(timed.start_utc);
        row[10] = ms_text(timed.end_utc);
        row[11] = "0";
      }
      out.events.push_back(std::move(row));
    }
  }
  if (!out.skipped.empty()) {
    std::string ids;
    // The comma goes before every id but the first, so "a" and "b" give "a,b".
    for (const std::string& id : out.skipped) ids += (ids.empty() ? "" : ",") + id;
    DAXO_LOG(Warn, kLogTarget, "cached connected-calendar events that do not read were left out ids=" + ids);
  }
  return out;
}

// The stores are taken by value so the coroutine frame holds its own copies; zone is a bare
// pointer that must outlive both the job and its result.
daxo::async::Task<daxo::Result<ExternalProjection>> external_calendar_projection_job(
    ExternalCalendarStore store, qcal::CalendarStore calendar_store, const daxo::quorrel_time::TimeZone* zone,
    std::uint64_t change_count) {
  auto rows = external_calendar_projection_rows(store, zone);
  if (!rows) co_return rows.error();
  ExternalProjection out;
  out.zone = zone;
  out.change_count = change_count;
  out.skipped = rows->skipped.size();
  out.prepared = qcal::prepare_external_cache(calendar_store, std::move(rows->calendars), std::move(rows->events));
  co_return out;
}

}  // namespace daxo_app_shared::external_calendars
