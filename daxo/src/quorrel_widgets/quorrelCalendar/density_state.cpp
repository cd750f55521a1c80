/*
 * Keeps, per calendar, a window of day densities: how many events a date has and whether it counts
 * as busy. Windows arrive from the service as runs and are expanded, checked and stored under the
 * store's lock; after that, changes to single events adjust the counts in place. A day whose new
 * value cannot be worked out is marked pending, and the pending days are reported as runs of
 * dates. A window's reuse token stands for exactly the service's answer, so code that makes a day
 * differ from it clears the token, and the next request then offers none. Functions taking a
 * CalendarDb take no lock themselves; those taking a CalendarStore do.
 */
#include "quorrel_widgets/quorrelCalendar/density_state.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "quorrel_widgets/quorrelCalendar/store_detail.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qt = daxo::quorrel_time;
namespace model = daxo::quorrel_calendar_model;

namespace {

// Upper bound on the days of one update: 1096 is accepted and 1097 refused, which also bounds the
// vector density_update_days allocates.
constexpr std::int64_t kMaxWindowDays = 1096;

// True for a row that carries a repeat rule but no series id. A change to such a row makes
// density_apply_event_row_change mark the whole window pending instead of adjusting counts.
bool needs_reload(const EventRow& row) {
  return !model::event_row_repeat_rule(row).empty() && model::event_row_series_id(row).empty();
}

// Zone and access must match exactly, because both influence what a day counts. The dates are
// half-open, so a stored 100..130 contains 110..130 but not 110..131.
bool window_contains(const DensityWindow& stored, std::string_view zone, std::string_view access,
                     std::int64_t first, std::int64_t end) {
  return stored.time_zone_name == zone && stored.access == access && stored.first_date <= first &&
         stored.end_date >= end;
}

}  // namespace

// The first flag says whether the entry adds to the day's event_count, the second whether it also
// adds to busy_count. The second is never set without the first.
std::pair<bool, bool> event_row_density_flags(const EventEntry& entry, std::int64_t day, std::string_view access) {
  const EventRow& row = entry.row;
  if (model::event_row_status(row) == "cancelled") return {false, false};
  if (!event_row_covers_date(entry, day)) return {false, false};
  if (access.size() == 8) {
    // Under "freebusy" a transparent event does not count at all, and no event is ever reported as
    // special.
    if (access == "freebusy" && model::event_row_availability(row) == "transparent") return {false, false};
    return {true, event_row_is_special_day(row) && access != "freebusy"};
  }
  if (!event_row_is_special_day(row)) return {true, false};
  const std::string_view privacy = model::event_row_privacy(row);
  // A reader still sees that a private or confidential special day exists, so it counts as an
  // ordinary event: {true, false}, where other access gives {true, true}.
  if (access == "reader" && (privacy == "confidential" || privacy == "private"))
    return {true, false};
  return {true, true};
}

// Compares the flags of the old and new entry for each day of the windows concerned and applies
// the difference. No old entry means an insertion, no new entry a removal. An event that moves
// between calendars touches two windows, each seeing only its own side.
void density_apply_event_row_change(CalendarDb& db, const std::optional<EventEntry>& old_entry,
                                    const std::optional<EventEntry>& new_entry, bool allow_new) {
  if (!old_entry && !new_entry) return;
  if (old_entry && new_entry && *old_entry == *new_entry) return;
  // Counts may be adjusted only if they are known to include the old entry. For an event listed in
  // density_excluded_events that is not assumed, so days it alters become pending.
  const bool incremental = !(old_entry && db.density_excluded_events.contains(std::string(model::event_row_id(old_entry->row))));
  const bool reload = (old_entry && needs_reload(old_entry->row)) || (new_entry && needs_reload(new_entry->row));
  for (auto& [calendar_id, window] : db.density_windows) {
    const bool old_taken = old_entry && model::event_row_calendar_id(old_entry->row) == calendar_id;
    const bool new_taken = new_entry && model::event_row_calendar_id(new_entry->row) == calendar_id;
    if (!old_taken && !new_taken) continue;
    for (std::size_t i = 0; i < window.days.size(); ++i) {
      const std::int64_t date = window.first_date + static_cast<std::int64_t>(i);
      DayDensity& day = window.days[i];
      const auto old_flags = old_taken ? event_row_density_flags(*old_entry, date, window.access)
                                       : std::pair<bool, bool>{false, false};
      const auto new_flags = new_taken ? event_row_density_flags(*new_entry, date, window.access)
                                       : std::pair<bool, bool>{false, false};
      // Tested before the flags are compared, so every day of the window becomes pending, even
      // those where old and new flags agree.
      if (reload) {
        window.reuse_token.clear();
        day.pending = true;
        continue;
      }
      // Days the change does not alter keep their value, and if no day differs the window keeps
      // its token too.
      if (old_flags == new_flags) continue;
      window.reuse_token.clear();
      // allow_new matters where this calendar did not hold the event before, which includes one
      // moved in from another calendar. Freebusy days are never adjusted here because they are
      // derived from the busy intervals, not from event rows.
      if (!incremental || (!old_taken && !allow_new) || window.access == "freebusy") {
        day.pending = true;
        continue;
      }
      // Computed in 64 bits so that a step below zero or past the 32-bit range is noticed rather
      // than wrapped: 0 events with one removed gives -1, and the day goes pending with its old
      // count kept.
      const std::int64_t count = static_cast<std::int64_t>(day.event_count) + new_flags.first - old_flags.first;
      if (count < 0 || count > std::numeric_limits<std::uint32_t>::max()) {
        day.pending = true;
        continue;
      }
      day.event_count = static_cast<std::uint32_t>(count);
      const int special_delta = static_cast<int>(new_flags.second) - static_cast<int>(old_flags.second);
      // With a known number of specials the flag follows exactly: 2 less 1 leaves 1 and the day
      // stays busy, 1 less 1 leaves 0 and it does not.
      if (day.busy_count) {
        const std::int64_t busy = static_cast<std::int64_t>(*day.busy_count) + special_delta;
        if (busy < 0) {
          day.pending = true;
        } else {
          day.busy_count = static_cast<std::int32_t>(std::min<std::int64_t>(busy, std::numeric_limits<std::int32_t>::max()));
          day.busy = busy != 0;
        }
      } else if (special_delta > 0) {
        // The day has no number of specials, only the busy flag. Adding one settles that flag
        // whatever the number was.
        day.busy = true;
      } else if (special_delta < 0) {
        // Removing a special from an unknown number leaves open whether another remains. With 3
        // events going to 2 the day stays busy but pending; with 1 going to 0 nothing can remain,
        // so the day is settled as not busy with a count of 0.
        day.busy = day.event_count != 0;
        day.pending = day.event_count != 0;
        if (day.event_count == 0) day.busy_count = 0;
      }
    }
  }
}

// Counts one day from what the store holds. For "freebusy" the answer is only whether some
// interval touches the day, so event_count becomes 1 however many do; otherwise the calendar's own
// rows are counted through the day index.
DayDensity local_day_density(const CalendarDb& db, std::string_view calendar_id, std::int64_t day,
                             std::string_view access) {
  DayDensity result;
  if (access == "freebusy") {
    result.busy_count = 0;
    for (const auto& interval : db.busy_intervals) {
      if (interval.calendar_id != calendar_id) continue;
      const auto start = qt::local_date_of_utc_ms(db.display_time_zone, interval.start_ms);
      // The end is exclusive, so the last covered date is that of the millisecond before it: 22:00
      // to 00:00 covers only the first day. An interval whose dates cannot be determined is
      // skipped.
      const auto end = qt::local_date_of_utc_ms(db.display_time_zone, interval.end_ms - 1);
      if (start && end && *start <= day && *end >= day) {
        result.event_count = 1;
        break;
      }
    }
    return result;
  }
  std::uint64_t rows = 0;
  std::int32_t specials = 0;
  const EventSet& set = *db.own;
  if (const auto it = set.day_index.find(day); it != set.day_index.end()) {
    std::unordered_set<std::uint32_t> seen;
    for (const auto position : it->second) {
      // Positions outside the event list are ignored, and one listed twice for the day counts
      // once.
      if (position >= set.events.size() || !seen.insert(position).second) continue;
      const EventEntry& entry = set.events[position];
      if (model::event_row_calendar_id(entry.row) != calendar_id) continue;
      const auto [counts, special] = event_row_density_flags(entry, day, access);
      rows += counts;
      specials += special;
    }
  }
  result.busy_count = specials;
  result.event_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, std::numeric_limits<std::uint32_t>::max()));
  result.busy = specials > 0;
  return result;
}

// Recounts the days of first_day..end_day (exclusive) that fall inside each listed window.
// Calendars without a window are passed over, as are freebusy ones, which
// density_set_busy_intervals recounts.
void refresh_density_window_days(CalendarDb& db, std::int64_t first_day, std::int64_t end_day,
                                 const std::vector<std::string>& calendar_ids) {
  for (const auto& id : calendar_ids) {
    auto it = db.density_windows.find(id);
    if (it == db.density_windows.end() || it->second.access == "freebusy") continue;
    DensityWindow& window = it->second;
    // Dates become indices clipped to the window: with first_date 100 and 10 days, the range
    // 95..103 gives indices 0 to 2. A range wholly outside gives an empty loop.
    const std::int64_t from = std::max<std::int64_t>(0, first_day - window.first_date);
    const std::int64_t to =
        std::min<std::int64_t>(static_cast<std::int64_t>(window.days.size()), std::max<std::int64_t>(0, end_day - window.first_date));
    for (std::int64_t i = from; i < to; ++i) {
      const DayDensity fresh = local_day_density(db, id, window.first_date + i, window.access);
      DayDensity& stored = window.days[static_cast<std::size_t>(i)];
      // busy_count is left out of the comparison because busy days from the service carry no
      // number while a local count always has one. A pending day drops the token even if the
      // recount agrees.
      if (stored.event_count != fresh.event_count || stored.busy != fresh.busy || stored.pending)
        window.reuse_token.clear();
      stored = fresh;
    }
  }
}

// Ids of the listed calendars' rows that lie wholly in the range; a row reaching over either edge
// or lacking a date is left out. The last date is inclusive and end_day is not, hence the strict
// comparison.
std::vector<std::string> density_rows_inside(const EventSet& events, std::int64_t first_day, std::int64_t end_day,
                                             const std::vector<std::string>& calendar_ids) {
  // The views point into calendar_ids, which must stay unchanged while the set is in use.
  const std::unordered_set<std::string_view> ids(calendar_ids.begin(), calendar_ids.end());
  std::vector<std::string> inside;
  for (const auto& entry : events.events) {
    if (!ids.contains(model::event_row_calendar_id(entry.row))) continue;
    const auto [first, last] = event_row_dates(entry);
    if (first && last && *first >= first_day && *last < end_day) inside.emplace_back(model::event_row_id(entry.row));
  }
  return inside;
}

// Recounts the range, then records the rows wholly inside it as excluded. A later change to one of
// them makes the days it alters pending in density_apply_event_row_change.
void refresh_density_days(CalendarDb& db, std::int64_t first_day, std::int64_t end_day,
                          const std::vector<std::string>& calendar_ids) {
  refresh_density_window_days(db, first_day, end_day, calendar_ids);
  for (auto& id : density_rows_inside(*db.own, first_day, end_day, calendar_ids))
    db.density_excluded_events.insert(std::move(id));
}

// Expands an update's runs into one entry per day, or answers nullopt if the length, the zone or
// any run is unacceptable. Days no run covers stay at zero. With 7 days, a run at offset 2 of
// length 3 and value 4 sets the days at 2, 3 and 4 to 4 events.
std::optional<std::vector<DayDensity>> density_update_days(const DensityWindowUpdate& update) {
  const std::int64_t count = update.end_date - update.first_date;
  if (count < 1 || count > kMaxWindowDays) return std::nullopt;
  if (!qt::find_time_zone(update.time_zone_name)) return std::nullopt;
  const bool freebusy = update.access == "freebusy";
  std::vector<DayDensity> days(static_cast<std::size_t>(count), DayDensity{0, 0, false, false});
  std::int64_t previous_end = 0;
  for (const auto& run : update.runs) {
    // Runs must be in ascending order without overlap, at least one day long and inside the
    // window. The last condition keeps the writes below within the vector.
    if (run.offset < previous_end || run.length < 1 || run.offset + run.length > count || run.value < 1 ||
        run.availability > 1)
      return std::nullopt;
    // A freebusy run can only say that a day is taken, matching the 0 or 1 that local_day_density
    // produces for that access.
    if (freebusy && (run.value != 1 || run.availability != 0)) return std::nullopt;
    previous_end = run.offset + run.length;
    for (std::int64_t i = run.offset; i < previous_end; ++i) {
      DayDensity& day = days[static_cast<std::size_t>(i)];
      // Availability 0 means no specials, a known 0. Availability 1 says there are some but not
      // how many, so the number stays empty and later removals take the unknown-number path.
      day.busy_count = run.availability == 0 ? std::optional<std::int32_t>(0) : std::nullopt;
      day.event_count = run.value;
      day.busy = run.availability == 1;
    }
  }
  return days;
}

// Applies all updates or none: every refusal returns before the first change to the store. Revoked
// calendars are removed first, so the updates are then compared against what is left.
DensityApplyOutcome density_state_apply_windows(const CalendarStore& store, std::uint64_t loaded_generation,
                                                std::vector<DensityWindowUpdate> updates,
                                                std::vector<std::string> forbidden) {
  // Zone names are checked before the lock: a first lookup reads a file.
  std::vector<std::vector<DayDensity>> built;
  // Only remembered here, since the generation and the local changes are judged first: an invalid
  // answer that is also stale is reported as stale.
  bool valid = true;
  for (const auto& update : updates) {
    auto days = density_update_days(update);
    if (!days) {
      valid = false;
      break;
    }
    built.push_back(std::move(*days));
  }
  std::lock_guard lock(store.state().lock);
  CalendarDb& db = store.state().db;
  // Read under the same lock as the changes below, so the generation cannot move between this test
  // and the writes.
  if (db.generation != loaded_generation) return DensityApplyOutcome::StaleGeneration;
  if (!db.local_change_tickets.empty()) return DensityApplyOutcome::LocalChangeInFlight;
  if (updates.empty() && forbidden.empty()) return DensityApplyOutcome::Applied;
  if (!valid) return DensityApplyOutcome::Invalid;

  if (!forbidden.empty()) {
    // The service revoked access: that calendar's rows and windows go.
    auto events = detail::take_events(db.own);
    for (const auto& id : forbidden) {
      db.density_windows.erase(id);
      // Filters the list taken out above; rebuild_events below puts the remaining rows back before
      // the update loop reads db.own.
      std::erase_if(events, [&](const EventEntry& e) { return model::event_row_calendar_id(e.row) == id; });
      std::erase_if(db.busy_intervals, [&](const BusyInterval& b) { return b.calendar_id == id; });
      // A loaded window with an empty selector is not tied to one calendar, so it goes too
      // whichever calendar was revoked.
      if (std::erase_if(db.windows, [&](const LoadedWindow& w) { return w.selector.empty() || w.selector == id; }) != 0)
        ++db.windows_revision;
      std::erase_if(db.calendars, [&](const CalendarRow& r) { return model::calendar_row_id(r) == id; });
      db.density_refresh = true;
    }
    detail::rebuild_calendar_index(db);
    detail::rebuild_events(db, std::move(events));
  }

  for (std::size_t u = 0; u < updates.size(); ++u) {
    DensityWindowUpdate& update = updates[u];
    std::vector<DayDensity>& days = built[u];
    const std::int64_t count = static_cast<std::int64_t>(days.size());
    auto stored_it = db.density_windows.find(update.calendar_id);
    bool all_changed = true;
    std::unordered_set<std::int64_t> changed;
    // Equal tokens allow a comparison by day, and only differing dates have consequences below.
    // Otherwise all_changed stays true and the whole range counts as changed.
    if (stored_it != db.density_windows.end() && stored_it->second.reuse_token == update.reuse_token) {
      all_changed = false;
      const DensityWindow& stored = stored_it->second;
      const bool comparable = window_contains(stored, update.time_zone_name, update.access, update.first_date,
                                              update.end_date);
      for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t date = update.first_date + i;
        const std::int64_t at = date - stored.first_date;
        // The stored day is the reference if the stored window spans the update with the same zone
        // and access; otherwise the day is counted from the local rows.
        const DayDensity reference = comparable && at >= 0 && at < static_cast<std::int64_t>(stored.days.size())
                                         ? stored.days[static_cast<std::size_t>(at)]
                                         : local_day_density(db, update.calendar_id, date, update.access);
        const DayDensity& day = days[static_cast<std::size_t>(i)];
        // A pending reference counts as changed even when the numbers agree, because it was not a
        // settled value.
        if (day.event_count != reference.event_count || day.busy != reference.busy || reference.pending)
          changed.insert(date);
      }
    }
    // Both ends are inclusive here, unlike the windows' end_date; callers pass last days.
    const auto changed_within = [&](std::int64_t first, std::int64_t last) {
      if (all_changed) return true;
      return std::any_of(changed.begin(), changed.end(), [&](std::int64_t d) { return first <= d && d <= last; });
    };
    for (const auto& entry : db.own->events) {
      if (model::event_row_calendar_id(entry.row) != update.calendar_id) continue;
      const auto first = event_row_start_date(entry);
      const auto last = event_row_last_date(entry);
      // Only rows that overlap the window matter. As end_date is exclusive, its last day is
      // end_date - 1; rows without known dates are skipped.
      if (!first || !last || *last < update.first_date || *first > update.end_date - 1) continue;
      // The row spans a day on which the service disagrees with the reference, so it is not
      // certain that the new counts include it. Excluding it stops later edits from adjusting
      // them.
      if (changed_within(*first, *last)) db.density_excluded_events.insert(std::string(model::event_row_id(entry.row)));
    }
    const std::size_t before = db.windows.size();
    std::erase_if(db.windows, [&](const LoadedWindow& w) {
      if (!w.selector.empty() && w.selector != update.calendar_id) return false;
      if (w.last_day < update.first_date || w.first_day > update.end_date - 1) return false;
      return changed_within(w.first_day, w.last_day);
    });
    if (db.windows.size() != before) {
      // The loaders' freshness answers read the revision: the dropped
      // windows load again.
      ++db.windows_revision;
      db.density_refresh = true;
    }

    if (stored_it != db.density_windows.end() &&
        window_contains(stored_it->second, update.time_zone_name, update.access, update.first_date,
                        update.end_date)) {
      DensityWindow& stored = stored_it->second;
      // A narrower update overwrites just its part: stored 100..130 and update 110..117 copies 7
      // days to index 10. Their pending marks go with the old values.
      std::copy(days.begin(), days.end(), stored.days.begin() + (update.first_date - stored.first_date));
      const bool same_dates = stored.first_date == update.first_date && stored.end_date == update.end_date;
      // The token vouches for the update's own dates only. In a wider window it would also cover
      // days the service did not answer for, so it is dropped.
      stored.reuse_token = same_dates ? update.reuse_token : std::string();
    } else {
      // Replaces the calendar's window outright; a partly overlapping one is not merged. The id is
      // copied, not moved, because it is needed again as the map key.
      DensityWindow window{update.calendar_id, std::move(update.time_zone_name), std::move(update.reuse_token),
                           std::move(update.access), std::move(update.runs), update.first_date, update.end_date,
                           std::move(days)};
      db.density_windows[update.calendar_id] = std::move(window);
    }
  }
  detail::bump(db);
  return DensityApplyOutcome::Applied;
}

// Joins neighbouring pending days into runs with an exclusive end: in a window from 100, pending
// days at index 2, 3 and 4 give one run 102..105. Runs do not cross calendars.
std::vector<PendingDayRun> density_state_pending_days(const CalendarStore& store) {
  std::lock_guard lock(store.state().lock);
  std::vector<PendingDayRun> runs;
  for (const auto& [id, window] : store.state().db.density_windows) {
    const std::size_t n = window.days.size();
    for (std::size_t i = 0; i < n;) {
      if (!window.days[i].pending) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && window.days[j].pending) ++j;
      runs.push_back({id, window.first_date + static_cast<std::int64_t>(i), window.first_date + static_cast<std::int64_t>(j)});
      // Continues behind the run; j is at least i + 1 here, so the loop advances.
      i = j;
    }
  }
  return runs;
}

// Marks the days an event covers outside first_day..end_day as pending and leaves those inside
// alone. An event on 10 to 14 with the range 12..20 marks 10 and 11. Without a window or known
// dates nothing happens.
void density_mark_event_days(std::map<std::string, DensityWindow>& windows, const EventEntry& entry,
                             std::int64_t first_day, std::int64_t end_day) {
  const auto it = windows.find(std::string(model::event_row_calendar_id(entry.row)));
  if (it == windows.end()) return;
  const auto first = event_row_start_date(entry);
  const auto last = event_row_last_date(entry);
  if (!first || !last) return;
  DensityWindow& window = it->second;
  for (std::size_t i = 0; i < window.days.size(); ++i) {
    const std::int64_t date = window.first_date + static_cast<std::int64_t>(i);
    if (date >= first_day && date < end_day) continue;
    if (*first <= date && date <= *last) {
      window.days[i].pending = true;
      window.reuse_token.clear();
    }
  }
}

// Replaces the stored busy intervals and recounts the freebusy windows of the listed calendars
// within the range. Intervals of other calendars and empty or reversed ones are dropped before the
// lock is taken.
void density_set_busy_intervals(const CalendarStore& store, std::int64_t first_day, std::int64_t end_day,
                                const std::vector<std::string>& calendar_ids, std::vector<BusyInterval> intervals) {
  const std::unordered_set<std::string> selected(calendar_ids.begin(), calendar_ids.end());
  std::erase_if(intervals, [&](const BusyInterval& b) {
    return !selected.contains(b.calendar_id) || !(b.start_ms < b.end_ms);
  });
  std::lock_guard lock(store.state().lock);
  CalendarDb& db = store.state().db;
  // Copies for the comparison at the end: setting the same intervals again leaves the store
  // unbumped.
  const auto old_intervals = db.busy_intervals;
  const auto old_windows = db.density_windows;
  // Must come before the recount, which reads the intervals from db.
  db.busy_intervals = std::move(intervals);
  for (const auto& id : calendar_ids) {
    auto it = db.density_windows.find(id);
    if (it == db.density_windows.end() || it->second.access != "freebusy") continue;
    DensityWindow& window = it->second;
    const std::int64_t from = std::max<std::int64_t>(0, first_day - window.first_date);
    // May be negative when end_day lies before the window; from is at least 0, so the loop then
    // does not run.
    const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(window.days.size()), end_day - window.first_date);
    for (std::int64_t i = from; i < to; ++i) {
      const DayDensity fresh = local_day_density(db, id, window.first_date + i, "freebusy");
      DayDensity& stored = window.days[static_cast<std::size_t>(i)];
      if (stored != fresh) {
        stored = fresh;
        window.reuse_token.clear();
      }
    }
  }
  if (db.busy_intervals != old_intervals || db.density_windows != old_windows) detail::bump(db);
}

// Builds one request item per calendar that has an access role and appends "|id:access" for each
// to signature, for example "|a:reader|b:freebusy". The string is extended, not cleared, so the
// caller's prefix is kept.
std::vector<DensityRequestItem> density_request_items(const CalendarStore& store, std::int64_t first_day,
                                                      std::int64_t end_day, std::string_view zone_name,
                                                      std::string& signature) {
  std::vector<DensityRequestItem> items;
  std::lock_guard lock(store.state().lock);
  const CalendarDb& db = store.state().db;
  for (const auto& row : db.calendars) {
    const std::string_view access = model::calendar_row_access_role(row);
    if (access.empty()) continue;
    const std::string id(model::calendar_row_id(row));
    signature += "|" + id + ":";
    signature += access;
    DensityRequestItem item{id, std::string(access), std::nullopt};
    if (const auto it = db.density_windows.find(id); it != db.density_windows.end()) {
      const DensityWindow& w = it->second;
      const bool pending = std::any_of(w.days.begin(), w.days.end(), [](const DayDensity& d) { return d.pending; });
      // The token is offered only if the stored window is exactly the requested one and fully
      // settled. A wider window, a single pending day or a cleared token means the item goes out
      // without one.
      if (w.first_date == first_day && w.end_date == end_day && w.time_zone_name == zone_name &&
          w.access == access && !pending && !w.reuse_token.empty())
        item.reuse_token = w.reuse_token;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Tells whether each item has a stored window spanning the dates in this zone. Access and pending
// days are not considered, and an empty item list answers true.
bool density_entries_cover_window(const CalendarStore& store, const std::vector<DensityRequestItem>& items,
                                  std::int64_t first_day, std::int64_t end_day, std::string_view zone_name) {
  std::lock_guard lock(store.state().lock);
  const auto& windows = store.state().db.density_windows;
  return std::all_of(items.begin(), items.end(), [&](const DensityRequestItem& item) {
    const auto it = windows.find(item.calendar_id);
    return it != windows.end() && it->second.first_date <= first_day && it->second.end_date >= end_day &&
           it->second.time_zone_name == zone_name;
  });
}

// Stops at the first pending day; the cheaper question when the runs of density_state_pending_days
// are not needed.
bool density_state_has_pending(const CalendarStore& store) {
  std::lock_guard lock(store.state().lock);
  for (const auto& [id, window] : store.state().db.density_windows)
    for (const auto& day : window.days)
      if (day.pending) return true;
  return false;
}

}  // namespace daxo::quorrel_widgets::calendar
