// The free/busy density of the year view, kept in the calendar store: windows
// of per-day counts loaded from the calendar service, patched when single
// rows change, recomputed locally for free/busy-only calendars.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo::quorrel_widgets::calendar {

// One window of a density load result (no days yet).
struct DensityWindowUpdate {
  std::string calendar_id;
  std::string time_zone_name;
  std::string reuse_token;
  std::string access;
  std::vector<DensityRun> runs;
  std::int64_t first_date = 0;  // day numbers; end exclusive
  std::int64_t end_date = 0;
};

struct PendingDayRun {
  std::string calendar_id;
  std::int64_t first_date = 0;
  std::int64_t end_date = 0;  // exclusive
  friend bool operator==(const PendingDayRun&, const PendingDayRun&) = default;
};

enum class DensityApplyOutcome {
  Applied,
  Invalid,               // dropped whole; the store keeps its windows
  StaleGeneration,       // load again at once
  LocalChangeInFlight,   // load again once `calendar_store_has_local_changes` is false
};
// Whether the result needs no new load for staleness (applied or invalid).
inline bool density_apply_accepted(DensityApplyOutcome outcome) {
  return outcome == DensityApplyOutcome::Applied || outcome == DensityApplyOutcome::Invalid;
}

// What one row adds to one day: (counts as an event, counts as a shown
// special day).
std::pair<bool, bool> event_row_density_flags(const EventEntry& entry, std::int64_t day, std::string_view access);
// Upkeep of every density window for one changed row (under the lock).
void density_apply_event_row_change(CalendarDb& db, const std::optional<EventEntry>& old_entry,
                                    const std::optional<EventEntry>& new_entry, bool allow_new);
// A day computed from the store's own rows and busy intervals.
DayDensity local_day_density(const CalendarDb& db, std::string_view calendar_id, std::int64_t day,
                             std::string_view access);
void refresh_density_days(CalendarDb& db, std::int64_t first_day, std::int64_t end_day,
                          const std::vector<std::string>& calendar_ids);
// The two halves of the above: the windows' days (under the lock) and the
// ids of the listed calendars' rows lying wholly inside the days (computable
// from an event list alone, so outside the lock).
void refresh_density_window_days(CalendarDb& db, std::int64_t first_day, std::int64_t end_day,
                                 const std::vector<std::string>& calendar_ids);
std::vector<std::string> density_rows_inside(const EventSet& events, std::int64_t first_day, std::int64_t end_day,
                                             const std::vector<std::string>& calendar_ids);
// The days of an update, or none when it is invalid.
std::optional<std::vector<DayDensity>> density_update_days(const DensityWindowUpdate& update);

DensityApplyOutcome density_state_apply_windows(const CalendarStore& store, std::uint64_t loaded_generation,
                                                std::vector<DensityWindowUpdate> updates,
                                                std::vector<std::string> forbidden);
std::vector<PendingDayRun> density_state_pending_days(const CalendarStore& store);
// On a map whose store the caller has locked.
void density_mark_event_days(std::map<std::string, DensityWindow>& windows, const EventEntry& entry,
                             std::int64_t first_day, std::int64_t end_day);
void density_set_busy_intervals(const CalendarStore& store, std::int64_t first_day, std::int64_t end_day,
                                const std::vector<std::string>& calendar_ids, std::vector<BusyInterval> intervals);

// ----- the host's density lookups -----------------------------------------
struct DensityRequestItem {
  std::string calendar_id;
  std::string access;
  // The stored window's token when it matches the request (same days, zone
  // and access, no pending day); none otherwise.
  std::optional<std::string> reuse_token;
  friend bool operator==(const DensityRequestItem&, const DensityRequestItem&) = default;
};
// One item per calendar row with a non-empty role (column 15); appends
// "|" + id + ":" + role per item to `signature`.
std::vector<DensityRequestItem> density_request_items(const CalendarStore& store, std::int64_t first_day,
                                                      std::int64_t end_day, std::string_view zone_name,
                                                      std::string& signature);
// Whether every listed calendar has a window in `zone_name` covering the days.
bool density_entries_cover_window(const CalendarStore& store, const std::vector<DensityRequestItem>& items,
                                  std::int64_t first_day, std::int64_t end_day, std::string_view zone_name);
// Whether any window has a pending day.
bool density_state_has_pending(const CalendarStore& store);

}  // namespace daxo::quorrel_widgets::calendar
