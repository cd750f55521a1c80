/*
 * Brings cached events and calendar metadata in line with fetched data, and records which months
 * must be fetched again. A replacement checks its whole input and builds JSON texts first,
 * optionally compares them with the stored state, then takes the connection lock and runs metadata
 * update, delete and upsert as one transaction. The refresh update reads the pending windows, adds
 * one per event, and writes the merged list back under a single hold of the same lock. Both count
 * a commit on the store after writing, which is how a replacement given an expected counter
 * notices other writes.
 */
#include "external_calendars/replace.hpp"

#include <map>
#include <mutex>
#include <set>

#include "core/json/strict_json.hpp"
#include "external_calendars/refresh_windows.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::external_calendars {

// SQLite needs the `WHERE true`: straight after the FROM clause it would read ON as a join
// condition instead of the start of ON CONFLICT.
const std::string_view kBulkEventUpsert =
    "INSERT INTO events (id,calendar_id,remote_id,title,description,location,all_day,start_date,end_date_exclusive,"
    "start_utc,end_utc,source_time_zone,source_json) SELECT json_extract(value,'$.id'),"
    "json_extract(value,'$.calendar_id'),json_extract(value,'$.remote_id'),json_extract(value,'$.title'),"
    "json_extract(value,'$.description'),json_extract(value,'$.location'),json_extract(value,'$.all_day'),"
    "json_extract(value,'$.start_date'),json_extract(value,'$.end_date_exclusive'),json_extract(value,'$.start_utc'),"
    "json_extract(value,'$.end_utc'),json_extract(value,'$.source_time_zone'),json_extract(value,'$.source_json') "
    "FROM json_each(?1) WHERE true ON CONFLICT(id) DO UPDATE SET calendar_id=excluded.calendar_id,"
    "remote_id=excluded.remote_id,title=excluded.title,description=excluded.description,"
    "location=excluded.location,all_day=excluded.all_day,start_date=excluded.start_date,"
    "end_date_exclusive=excluded.end_date_exclusive,start_utc=excluded.start_utc,end_utc=excluded.end_utc,"
    "source_time_zone=excluded.source_time_zone,source_json=excluded.source_json";

namespace {

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

StepHook replace_step;

std::int64_t start_day_of(const ExternalEvent& event) {
  if (const auto* all_day = std::get_if<AllDayTime>(&event.time)) return all_day->start_date;
  const auto& timed = std::get<TimedTime>(event.time);
  // Division truncates toward zero, so instants before 1970 with a remainder need one day less: -1
  // second gives 0 and is corrected to -1, the last day of 1969. Adding the epoch day then turns
  // the count into the civil day number that all-day dates use.
  std::int64_t days = timed.start_utc.seconds / 86400;
  if (timed.start_utc.seconds % 86400 < 0) --days;
  return days + daxo::quorrel_time::kUnixEpochDay;
}

// Compares the two lists regardless of order. A duplicate id among the given events counts as a
// change, which leaves it to the upsert to settle. Stored ids are unique, so equal sizes with
// every stored event matched mean the sets are the same.
bool unchanged(const std::vector<ExternalEvent>& given, const std::vector<ExternalEvent>& stored) {
  std::map<std::string_view, const ExternalEvent*> by_id;
  for (const ExternalEvent& e : given) {
    if (!by_id.emplace(e.id, &e).second) return false;
  }
  if (by_id.size() != stored.size()) return false;
  for (const ExternalEvent& e : stored) {
    auto it = by_id.find(e.id);
    if (it == by_id.end() || !(*it->second == e)) return false;
  }
  return true;
}

}  // namespace

bool is_external_id(std::string_view id) { return id.size() > 8 && id.starts_with("external:"); }

std::optional<SqlFailure> external_events_upsert(StoreConnection& connection, std::string_view rows_json) {
  SqlStatement st;
  if (auto f = connection.db.prepare(kBulkEventUpsert, st)) return f;
  st.bind_text(1, rows_json);
  return st.run();
}

daxo::Status external_refresh_windows_update(const ExternalCalendarStore& store, std::string_view calendar_id,
                                             const std::optional<ExternalEvent>& changed) {
  StoreConnection& c = *store.connection;
  // Held from the read to the UPDATE, so no other user of the connection can change the pending
  // list in between and have its windows overwritten. Every failure before the UPDATE leaves the
  // stored list as it was.
  std::lock_guard guard(c.lock);
  std::vector<RefreshWindow> windows;
  {
    SqlStatement st;
    if (auto f = c.db.prepare("SELECT pending_refresh_json FROM calendars WHERE id=?1", st)) return f->error();
    st.bind_text(1, calendar_id);
    auto row = st.step();
    if (auto* f = std::get_if<SqlFailure>(&row)) return f->error();
    if (!std::get<bool>(row)) return err("Query returned no rows");
    auto text = st.column_text(0);
    if (!text) return text.error();
    auto read = refresh_windows_from_json(*text);
    if (!read) return read.error();
    windows = std::move(*read);
  }
  {
    SqlStatement st;
    // Only the start date counts, so an event running from May into June adds the May window
    // alone. The first ten characters of a timed start are its UTC date, the same day
    // `start_day_of` finds for the changed event.
    if (auto f = c.db.prepare(
            "SELECT CASE WHEN all_day=1 THEN start_date ELSE substr(start_utc,1,10) END FROM events WHERE calendar_id=?1",
            st)) {
      return f->error();
    }
    st.bind_text(1, calendar_id);
    while (true) {
      auto row = st.step();
      if (auto* f = std::get_if<SqlFailure>(&row)) return f->error();
      if (!std::get<bool>(row)) break;
      auto text = st.column_text(0);
      if (!text) return daxo::make_error_with_context(std::string(kInvalidAllDayDate), text.error());
      auto parsed = parse_date(*text);
      if (auto* kind = std::get_if<recurrence::DateParseKind>(&parsed))
        return daxo::make_error_with_context(std::string(kInvalidAllDayDate), error_from_date_parse(*kind));
      auto window = refresh_window_for_date(std::get<std::int64_t>(parsed));
      if (!window) return window.error();
      windows.push_back(*window);
    }
  }
  if (changed) {
    if (changed->calendar_id != calendar_id) return err(kRefreshEventOfOtherCalendar);
    auto window = refresh_window_for_date(start_day_of(*changed));
    if (!window) return window.error();
    windows.push_back(*window);
  }
  // Events of one month add equal windows, and those of neighbouring months overlap: May (29 April
  // to 3 June) and June (30 May to 3 July) merge into 29 April to 3 July. This step also rejects a
  // reversed window that came from the stored text.
  auto normal = normalize_refresh_windows(std::move(windows));
  if (!normal) return normal.error();
  SqlStatement st;
  if (auto f = c.db.prepare("UPDATE calendars SET pending_refresh_json=?2 WHERE id=?1", st)) return f->error();
  st.bind_text(1, calendar_id);
  st.bind_text(2, refresh_windows_to_json(*normal));
  if (auto f = st.run()) return f->error();
  store.count_commit();
  return daxo::ok_status();
}

daxo::Result<bool> external_events_replace(const ExternalCalendarStore& store,
                                           const std::vector<std::string>& calendar_ids,
                                           const ExternalEventWindow& window, const std::vector<ExternalEvent>& events,
                                           std::optional<std::uint64_t> expected_changes,
                                           const std::vector<ExternalCalendar>& calendars) {
  if (window.start_date >= window.end_date || window.start_utc >= window.end_utc) return err(kInvalidWindowBounds);
  const std::set<std::string_view> ids(calendar_ids.begin(), calendar_ids.end());
  // The set drops duplicates, so a smaller size means an id was given twice.
  if (ids.size() != calendar_ids.size()) return err(kInvalidReplacementIds);
  for (const std::string& id : calendar_ids) {
    if (!is_external_id(id)) return err(kInvalidReplacementIds);
  }
  if (calendar_ids.empty()) return true;

  std::vector<ExternalEventColumns> rows;
  rows.reserve(events.size());
  for (const ExternalEvent& e : events) {
    if (!ids.contains(e.calendar_id) || !is_external_id(e.id)) return err(kEventOfOtherCalendar);
    // The row borrows its texts from the event, so `events` must stay unchanged until the rows are
    // written out as JSON below. An invalid interval ends the call here, before anything is
    // stored.
    auto row = external_event_interval_columns(e);
    if (!row) return row.error();
    rows.push_back(*row);
  }
  const std::string rows_json = external_event_rows_to_json(rows);
  const std::string ids_json = json_text_array(calendar_ids);
  std::string metadata_json = "[";
  for (const ExternalCalendar& c : calendars) {
    if (!is_external_id(c.id) || c.remote_id.empty() || daxo::trim_unicode_whitespace(c.name).empty())
      return err(kInvalidCalendarIdentity);
    if (!ids.contains(c.id) || c.kind != ExternalCalendarKind::Google) return err(kMetadataOfOtherSource);
    if (metadata_json.size() > 1) metadata_json.push_back(',');
    metadata_json += "{\"id\":";
    json::write_json_string(metadata_json, c.id);
    metadata_json += ",\"account\":";
    json::write_json_string(metadata_json, c.account);
    metadata_json += ",\"remote_id\":";
    json::write_json_string(metadata_json, c.remote_id);
    metadata_json += ",\"name\":";
    json::write_json_string(metadata_json, c.name);
    metadata_json += ",\"color_hex\":";
    json::write_json_string(metadata_json, c.color_hex);
    metadata_json += ",\"writable\":";
    json::write_json_bool(metadata_json, c.writable);
    metadata_json.push_back('}');
  }
  metadata_json.push_back(']');

  bool nothing_changed = false;
  if (expected_changes) {
    // The read queries take the connection lock themselves, so this comparison has to run before
    // the guard below. Events of calendars outside the request are left out of it.
    auto stored = external_events_in_window(store, window);
    if (!stored) return stored.error();
    std::vector<ExternalEvent> kept;
    for (ExternalEvent& e : *stored) {
      if (ids.contains(e.calendar_id)) kept.push_back(std::move(e));
    }
    if (unchanged(events, kept)) {
      auto listed = external_calendar_list(store);
      if (!listed) return listed.error();
      nothing_changed = true;
      for (const ExternalCalendar& c : calendars) {
        bool found = false;
        for (const ExternalCalendar& s : *listed) {
          if (s.id == c.id) {
            // A calendar that is not stored, or differs in any field, forces the write even when
            // the events are equal.
            found = s == c;
            break;
          }
        }
        if (!found) {
          nothing_changed = false;
          break;
        }
      }
    }
  }

  StoreConnection& c = *store.connection;
  std::lock_guard guard(c.lock);
  // The counter is checked before the comparison's outcome is used: that comparison ran without a
  // continuous lock, and it holds only if nothing was committed since the caller took the expected
  // value.
  if (expected_changes && store.changes() != *expected_changes) return false;
  if (nothing_changed) return true;

  auto fail = [&](const SqlFailure& f) -> daxo::Result<bool> {
    // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then fail, so the
    // state is asked first.
    if (c.db.in_transaction()) c.db.exec("ROLLBACK");
    return f.error();
  };
  if (auto f = c.db.exec("BEGIN DEFERRED")) return fail(*f);
  if (!calendars.empty()) {
    SqlStatement st;
    // Only updates existing rows: metadata whose id, account and remote id do not all match a
    // stored Google calendar changes nothing and is no error.
    if (auto f = c.db.prepare(
            "UPDATE calendars SET name=json_extract(metadata.value,'$.name'),"
            "color_hex=json_extract(metadata.value,'$.color_hex'),writable=json_extract(metadata.value,'$.writable') "
            "FROM json_each(?1) AS metadata WHERE calendars.id=json_extract(metadata.value,'$.id') AND "
            "calendars.kind='google' AND calendars.account=json_extract(metadata.value,'$.account') AND "
            "calendars.remote_id=json_extract(metadata.value,'$.remote_id')",
            st)) {
      return fail(*f);
    }
    st.bind_text(1, metadata_json);
    if (auto f = st.run()) return fail(*f);
    replace_step("metadata");
  }
  {
    SqlStatement st;
    // Removes whatever overlaps the window, also events that reach beyond it, so `events` must
    // contain those again or they are lost. For a window from 1 June to 1 July, an all-day event
    // from 31 May to 2 June goes, while one whose exclusive end is 1 June stays.
    if (auto f = c.db.prepare("DELETE FROM events WHERE calendar_id IN (SELECT value FROM json_each(?1)) AND "
                              "((all_day = 1 AND start_date < ?2 AND end_date_exclusive > ?3) OR "
                              "(all_day = 0 AND start_utc < ?4 AND end_utc > ?5))",
                              st)) {
      return fail(*f);
    }
    st.bind_text(1, ids_json);
    bind_window(st, window, 2);
    if (auto f = st.run()) return fail(*f);
    replace_step("delete");
  }
  // Must follow the delete, which would otherwise remove the new rows as well. An event moved into
  // the window from outside still has its old row, and the conflict clause updates it.
  if (auto f = external_events_upsert(c, rows_json)) return fail(*f);
  replace_step("upsert");
  if (auto f = c.db.exec("COMMIT")) return fail(*f);
  // Counted only after COMMIT, so a replacement that was rolled back does not look like a change.
  store.count_commit();
  return true;
}

void set_replace_step_hook(std::function<void(std::string_view)> hook) {
  replace_step.set(std::move(hook));
}

}  // namespace daxo_app_shared::external_calendars
