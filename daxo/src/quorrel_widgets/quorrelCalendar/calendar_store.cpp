#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <cstdio>
#include <limits>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelCalendar/density_state.hpp"
#include "quorrel_widgets/quorrelCalendar/store_detail.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qt = daxo::quorrel_time;

namespace detail {

void bump(CalendarDb& db) {
  if (db.generation != std::numeric_limits<std::uint64_t>::max()) ++db.generation;
}

}  // namespace detail

namespace {

using Lock = std::lock_guard<std::mutex>;
using detail::bump;

const std::shared_ptr<const EventSet>& empty_event_set() {
  static const std::shared_ptr<const EventSet> empty = std::make_shared<const EventSet>();
  return empty;
}

}  // namespace

// The entries of a bundle, moved out when this record holds the only handle
// and no handle ever left the lock (the count is exact under the lock, but a
// handle dropped on another thread does not order that thread's reads before
// our writes), copied otherwise.
std::vector<EventEntry> detail::take_events(std::shared_ptr<const EventSet>& set) {
  if (set.use_count() == 1 && !set->handed_out.load(std::memory_order_relaxed)) {
    auto& owned = const_cast<EventSet&>(*set);  // made non-const by build_event_set
    std::vector<EventEntry> events = std::move(owned.events);
    set = empty_event_set();
    return events;
  }
  return set->events;
}

namespace {

using detail::take_events;

bool starts_with_external(std::string_view id) { return id.size() > 9 && id.substr(0, 9) == "external:"; }

std::string_view calendar_role(const CalendarRow& row) { return calendar_row_access_role(row); }

}  // namespace

void detail::rebuild_calendar_index(CalendarDb& db) {
  db.calendar_index.clear();
  for (std::size_t i = 0; i < db.calendars.size(); ++i)
    if (const auto id = calendar_row_id(db.calendars[i]); !id.empty()) db.calendar_index[std::string(id)] = i;
}

namespace {

using detail::rebuild_calendar_index;

const CalendarRow* find_calendar_locked(const CalendarDb& db, std::string_view id) {
  const std::string key(id);
  if (auto it = db.calendar_index.find(key); it != db.calendar_index.end() && it->second < db.calendars.size())
    return &db.calendars[it->second];
  if (db.external) {
    const auto& ext = *db.external;
    if (auto it = ext.calendar_index.find(key); it != ext.calendar_index.end() && it->second < ext.calendars.size())
      return &ext.calendars[it->second];
  }
  return nullptr;
}

bool visible_locked(const CalendarDb& db, std::string_view id) {
  const std::string_view trimmed = trim_ascii(id);
  return !trimmed.empty() && !db.hidden_calendars.contains(std::string(trimmed));
}

}  // namespace

void detail::rebuild_events(CalendarDb& db, std::vector<EventEntry> events) {
  db.own = build_event_set(std::move(events), db.display_time_zone);
}

namespace {

using detail::rebuild_events;

bool item_less(const DayItem& a, const DayItem& b) {
  if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
  if (a.end_ms != b.end_ms) return a.end_ms < b.end_ms;
  if (a.calendar_id != b.calendar_id) return a.calendar_id < b.calendar_id;
  return a.event_id < b.event_id;  // none orders before any text
}

std::string hour_minute(const TimeZone* zone, std::int64_t utc_ms) {
  const auto local = qt::local_from_utc(zone, utc_ms);
  if (!local) return "--:--";
  const int hour = local->second_of_day / 3600, minute = (local->second_of_day / 60) % 60;
  if (hour < 0 || hour > 99 || minute < 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
  }
  // Digit by digit: this runs for every row a range query answers.
  const char text[5] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':',
                        static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10)};
  return std::string(text, sizeof text);
}

}  // namespace

std::string label_title(std::string_view title) {
  // The title's direction is that of its first strongly directed character,
  // read straight off the UTF-8 (this runs for every label a query makes).
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(title.data());
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(title.size()); i < n;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    if (c < 0) continue;
    switch (u_charDirection(c)) {
      case U_LEFT_TO_RIGHT:
        return std::string(title);
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        return "\u2068" + std::string(title) + "\u2069";
      default:
        break;
    }
  }
  return std::string(title);
}

namespace {

std::string untitled_label() { return std::string(daxo_app_shared::ui_text(8, 25)); }
std::string busy_label() { return std::string(daxo_app_shared::ui_text(8, 71)); }

// `start_ms` is the entry's start (event_row_start_ms).
std::string day_item_label(const EventEntry& entry, std::int64_t start_ms) {
  const std::string_view title = event_row_title(entry.row);
  if (title.empty()) return untitled_label();
  if (event_row_all_day(entry.row)) return std::string(title);
  std::string label = hour_minute(entry.zone, start_ms);
  label += ' ';
  label += label_title(title);
  return label;
}

// Calls `visit` with each entry of `set` covering a day from `low` to
// `high`, once, in the order the day index first names them.
template <typename Visit>
void visit_day_entries(const EventSet& set, std::int64_t low, std::int64_t high, Visit&& visit) {
  std::vector<bool> seen;
  for (std::int64_t day = low; day <= high; ++day) {
    const auto it = set.day_index.find(day);
    if (it != set.day_index.end()) {
      if (seen.empty()) seen.resize(set.events.size(), false);
      const std::vector<std::uint32_t>& positions = it->second;
      const std::size_t n = positions.size();
      for (std::size_t k = 0; k < n; ++k) {
        // The rows lie apart on the heap: their entries and then their
        // columns are asked for ahead, so the reads of a large day overlap
        // instead of waiting for memory one row at a time.
        if (k + 16 < n && positions[k + 16] < set.events.size()) __builtin_prefetch(&set.events[positions[k + 16]]);
        if (k + 8 < n && positions[k + 8] < set.events.size()) {
          const EventRow& ahead = set.events[positions[k + 8]].row;
          if (ahead.size() > 13) {
            __builtin_prefetch(ahead.data());
            __builtin_prefetch(ahead.data() + 6);
            __builtin_prefetch(ahead.data() + 9);
            __builtin_prefetch(ahead.data() + 11);
            __builtin_prefetch(ahead.data() + 13);
          }
        }
        const auto position = positions[k];
        if (position >= set.events.size() || seen[position]) continue;
        seen[position] = true;
        visit(set.events[position]);
      }
    }
    if (day == std::numeric_limits<std::int64_t>::max()) break;
  }
}

}  // namespace

std::uint64_t event_row_fingerprint(const EventRow& row) {
  SipHasher13 hasher;
  hasher.write_u64(row.size());
  for (const auto& column : row) {
    hasher.write(column.data(), column.size());
    hasher.write_u8(0xFF);
  }
  return hasher.finish();
}

std::shared_ptr<const EventSet> build_event_set(std::vector<EventEntry> events, const TimeZone* zone) {
  auto set = std::make_shared<EventSet>();
  set->events = std::move(events);
  set->event_index.reserve(set->events.size());
  // Each indexed entry's slot in the event index (stable addresses), so the
  // second pass reads the winning position without hashing again.
  std::vector<const std::size_t*> slots(set->events.size(), nullptr);
  for (std::size_t i = 0; i < set->events.size(); ++i) {
    auto& entry = set->events[i];
    entry.zone = zone;
    if (entry.fingerprint == 0) entry.fingerprint = event_row_fingerprint(entry.row);
    if (!event_row_is_indexed(entry.row)) continue;
    auto [it, inserted] = set->event_index.try_emplace(event_row_id(entry.row), i);
    if (!inserted) it->second = i;  // the later row wins
    slots[i] = &it->second;
  }
  for (std::size_t i = 0; i < set->events.size(); ++i) {
    if (!slots[i]) continue;
    const auto& entry = set->events[i];
    const auto [first, last_date] = event_row_dates(entry);
    if (!first) continue;
    const std::int64_t last = std::max(*first, last_date.value_or(*first));
    const auto position = static_cast<std::uint32_t>(*slots[i]);
    for (std::int64_t day = *first; day <= last; ++day) set->day_index[day].push_back(position);
  }
  std::vector<std::uint64_t> prints;
  set->day_signatures.reserve(set->day_index.size());
  for (const auto& [day, positions] : set->day_index) {
    prints.clear();
    for (const auto position : positions) prints.push_back(set->events[position].fingerprint);
    std::sort(prints.begin(), prints.end());
    prints.erase(std::unique(prints.begin(), prints.end()), prints.end());
    SipHasher13 hasher;
    hasher.write_u64(prints.size());
    for (auto p : prints) hasher.write_u64(p);
    set->day_signatures.emplace(day, hasher.finish());
  }
  set->day_signature_chain.assign(set->day_signatures.begin(), set->day_signatures.end());
  std::sort(set->day_signature_chain.begin(), set->day_signature_chain.end());
  SipHasher13 chain;
  for (auto& [day, signature] : set->day_signature_chain) {
    chain.write_u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(day)));
    chain.write_u64(signature);
    signature = chain.finish();
  }
  return set;
}

std::shared_ptr<const ExternalCalendarCache> restamp_external_cache(const ExternalCalendarCache& cache,
                                                                    const TimeZone* zone) {
  auto external = std::make_shared<ExternalCalendarCache>();
  external->calendars = cache.calendars;
  external->calendar_index = cache.calendar_index;
  external->events = build_event_set(cache.events->events, zone);
  external->zone = zone;
  return external;
}

CalendarDb calendar_db_new() {
  CalendarDb db;
  db.own = empty_event_set();
  auto external = std::make_shared<ExternalCalendarCache>();
  external->events = empty_event_set();
  db.external = std::move(external);
  return db;
}

std::optional<bool> event_has_details(std::string_view role, std::string_view visibility) {
  role = trim_ascii(role);
  if (equals_ignore_ascii_case(role, "owner") || equals_ignore_ascii_case(role, "admin") ||
      equals_ignore_ascii_case(role, "writer"))
    return true;
  if (!equals_ignore_ascii_case(role, "reader")) return std::nullopt;
  visibility = trim_ascii(visibility);
  return !(equals_ignore_ascii_case(visibility, "private") || equals_ignore_ascii_case(visibility, "confidential"));
}

CalendarStore::CalendarStore() : state_(std::make_shared<State>()) { state_->db = calendar_db_new(); }

LocalChangeTicket::LocalChangeTicket(std::shared_ptr<CalendarStore::State> state, std::uint64_t value)
    : state_(std::move(state)), value_(value) {}

LocalChangeTicket::~LocalChangeTicket() {
  Lock lock(state_->lock);
  auto& db = state_->db;
  if (db.local_change_tickets.erase(value_) != 0) {
    ++db.change_count;
    bump(db);
  }
}

// ----- readers ----------------------------------------------------------

std::vector<CalendarRow> calendar_store_calendar_rows(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return store.state().db.calendars;
}

const TimeZone* calendar_display_time_zone(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return store.state().db.display_time_zone;
}

std::uint64_t calendar_store_generation(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return store.state().db.generation;
}

std::uint64_t calendar_store_change_count(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return store.state().db.change_count;
}

bool calendar_store_has_local_changes(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return !store.state().db.local_change_tickets.empty();
}

bool calendar_store_is_calendar_visible(const CalendarStore& store, std::string_view calendar_id) {
  if (trim_ascii(calendar_id).empty()) return false;
  Lock lock(store.state().lock);
  return visible_locked(store.state().db, calendar_id);
}

std::optional<CalendarRow> calendar_store_find_calendar(const CalendarStore& store, std::string_view calendar_id) {
  Lock lock(store.state().lock);
  const CalendarRow* row = find_calendar_locked(store.state().db, calendar_id);
  return row ? std::optional<CalendarRow>(*row) : std::nullopt;
}

std::optional<EventEntry> calendar_store_find_event_row(const CalendarStore& store, std::string_view event_id) {
  Lock lock(store.state().lock);
  const auto& db = store.state().db;
  for (const EventSet* set : {db.own.get(), db.external->events.get()}) {
    const auto it = set->event_index.find(event_id);
    if (it != set->event_index.end() && it->second < set->events.size()) return set->events[it->second];
  }
  return std::nullopt;
}

std::vector<LoadedWindowSpan> calendar_store_loaded_windows(const CalendarStore& store) {
  Lock lock(store.state().lock);
  std::vector<LoadedWindowSpan> spans;
  for (const auto& w : store.state().db.windows) {
    if (!qt::day_in_range(w.first_day) || !qt::day_in_range(w.last_day)) continue;
    const std::int64_t end = qt::day_in_range(w.last_day + 1) ? w.last_day + 1 : w.last_day;
    spans.push_back({w.selector, w.key, w.version, w.first_day, end, w.loaded_at});
  }
  return spans;
}

std::optional<std::int64_t> calendar_store_fresh_windows_until(const CalendarStore& store,
                                                                const std::vector<std::string>& selectors,
                                                                std::int64_t first_day, std::int64_t end_day,
                                                                std::int64_t max_age_ms, std::int64_t now_utc_ms) {
  const std::int64_t last_day = std::max(first_day, end_day - 1);
  Lock lock(store.state().lock);
  const auto& windows = store.state().db.windows;
  std::int64_t until = std::numeric_limits<std::int64_t>::max();
  for (const auto& selector : selectors) {
    std::int64_t covered = first_day - 1;
    while (covered < last_day) {
      const LoadedWindow* best = nullptr;
      for (const auto& w : windows) {
        if (w.selector != selector || w.first_day > covered + 1 || w.last_day <= covered) continue;
        if (trim_ascii(w.key).empty() || !is_current_marker(w.version)) continue;
        // A window loaded "in the future" (the clock was set back since) is
        // not fresh either, so setting the clock back never stops loading.
        const std::int64_t age = now_utc_ms - qt::local_ms_of(w.loaded_at);
        if (age > max_age_ms || age < 0) continue;
        if (!best || w.last_day > best->last_day) best = &w;
      }
      if (!best) return std::nullopt;
      const std::int64_t loaded = qt::local_ms_of(best->loaded_at);
      until = std::min(until, loaded > std::numeric_limits<std::int64_t>::max() - max_age_ms
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : loaded + max_age_ms);
      covered = best->last_day;
    }
  }
  return until;
}

bool calendar_store_has_fresh_windows(const CalendarStore& store, const std::vector<std::string>& selectors,
                                      std::int64_t first_day, std::int64_t end_day, std::int64_t max_age_ms,
                                      std::int64_t now_utc_ms) {
  return calendar_store_fresh_windows_until(store, selectors, first_day, end_day, max_age_ms, now_utc_ms).has_value();
}

std::uint64_t calendar_store_windows_revision(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return store.state().db.windows_revision;
}

std::size_t calendar_store_window_count(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return store.state().db.windows.size();
}

bool calendar_store_windows_cover_range(const CalendarStore& store, const std::vector<std::string>& calendar_ids,
                                        std::int64_t first_day, std::int64_t end_day) {
  const std::int64_t last_day = std::max(first_day, end_day - 1);
  Lock lock(store.state().lock);
  const auto& windows = store.state().db.windows;
  if (windows.empty()) return false;
  for (const auto& id : calendar_ids) {
    std::int64_t covered = first_day - 1;
    while (covered < last_day) {
      std::optional<std::int64_t> best;
      for (const auto& w : windows) {
        if (w.selector != id || w.first_day > covered + 1 || w.last_day <= covered) continue;
        if (trim_ascii(w.key).empty() || !is_current_marker(w.version)) continue;
        if (!best || w.last_day > *best) best = w.last_day;
      }
      if (!best) return false;
      covered = *best;
    }
  }
  return true;
}

std::shared_ptr<const EventSet> calendar_store_event_set(const CalendarStore& store) {
  Lock lock(store.state().lock);
  const auto& own = store.state().db.own;
  own->handed_out.store(true, std::memory_order_relaxed);
  return own;
}

std::int64_t calendar_today(const CalendarStore& store) {
  return qt::today_in_zone(calendar_display_time_zone(store));
}

// ----- writers ----------------------------------------------------------

void calendar_store_set_calendars(const CalendarStore& store, std::vector<CalendarRow> calendars) {
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (db.calendars == calendars) return;
  db.calendars = std::move(calendars);
  rebuild_calendar_index(db);
  density_retain_current_windows(db);
  bump(db);
}

void calendar_store_remove_calendar(const CalendarStore& store, std::string_view calendar_id) {
  const std::string id(trim_ascii(calendar_id));
  if (id.empty()) return;
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  bool removed = std::erase_if(db.calendars, [&](const CalendarRow& r) { return calendar_row_id(r) == id; }) != 0;
  const bool has_rows = std::any_of(db.own->events.begin(), db.own->events.end(), [&](const EventEntry& e) {
    return event_row_calendar_id(e.row) == id;
  });
  removed |= std::erase_if(db.busy_intervals, [&](const BusyInterval& b) { return b.calendar_id == id; }) != 0;
  if (std::erase_if(db.windows, [&](const LoadedWindow& w) {
        const auto selector = trim_ascii(w.selector);
        return selector.empty() || selector == id;
      }) != 0) {
    removed = true;
    ++db.windows_revision;
  }
  db.hidden_calendars.erase(id);
  if (!removed && !has_rows) return;
  auto events = take_events(db.own);
  std::erase_if(events, [&](const EventEntry& e) { return event_row_calendar_id(e.row) == id; });
  rebuild_calendar_index(db);
  density_retain_current_windows(db);
  rebuild_events(db, std::move(events));
  bump(db);
}

bool calendar_store_set_calendar_visible(const CalendarStore& store, std::string_view calendar_id, bool visible) {
  const std::string id(trim_ascii(calendar_id));
  if (id.empty()) return false;
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  const bool changed = visible ? db.hidden_calendars.erase(id) != 0 : db.hidden_calendars.insert(id).second;
  if (changed) bump(db);
  return changed;
}

namespace {

void write_event_row(const CalendarStore& store, EventRow row, bool insert) {
  row_resize_32(row);
  if (event_row_id(row).empty()) return;
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  EventEntry entry{std::move(row), db.display_time_zone};
  const std::string id(event_row_id(entry.row));
  std::optional<EventEntry> old_entry;
  for (const auto& e : db.own->events)
    if (event_row_id(e.row) == id) {
      old_entry = e;
      break;
    }
  density_apply_event_row_change(db, old_entry, entry, insert);
  auto events = take_events(db.own);
  if (insert) {
    std::erase_if(events, [&](const EventEntry& e) { return event_row_id(e.row) == id; });
    events.push_back(std::move(entry));
  } else {
    auto it = std::find_if(events.begin(), events.end(),
                           [&](const EventEntry& e) { return event_row_id(e.row) == id; });
    if (it != events.end()) {
      *it = std::move(entry);
    } else {
      events.push_back(std::move(entry));
    }
  }
  rebuild_events(db, std::move(events));
  bump(db);
}

}  // namespace

void calendar_store_upsert_event_row(const CalendarStore& store, EventRow row) {
  write_event_row(store, std::move(row), false);
}

void calendar_store_insert_event_row(const CalendarStore& store, EventRow row) {
  write_event_row(store, std::move(row), true);
}

void calendar_store_remove_calendar_events(const CalendarStore& store, std::string_view calendar_id) {
  const std::string id(trim_ascii(calendar_id));
  if (id.empty()) return;
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (auto it = db.density_windows.find(id); it != db.density_windows.end()) {
    it->second.reuse_token.clear();
    for (auto& day : it->second.days) day.pending = true;
  }
  const auto matches = [&](const EventEntry& e) { return event_row_calendar_id(e.row) == id; };
  if (std::none_of(db.own->events.begin(), db.own->events.end(), matches)) return;
  auto events = take_events(db.own);
  std::erase_if(events, matches);
  rebuild_events(db, std::move(events));
  bump(db);
}

namespace {

// Removes the own event rows `matches` selects; the day index is rebuilt and
// the generation advanced once when any went. True when any went.
template <class Match>
bool remove_own_events_where(const CalendarStore& store, Match matches) {
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (std::none_of(db.own->events.begin(), db.own->events.end(), matches)) return false;
  auto events = take_events(db.own);
  std::erase_if(events, matches);
  rebuild_events(db, std::move(events));
  bump(db);
  return true;
}

}  // namespace

bool calendar_store_remove_series_rows(const CalendarStore& store, std::string_view series_id) {
  const std::string id(trim_ascii(series_id));
  if (id.empty()) return false;
  return remove_own_events_where(store, [&](const EventEntry& e) {
    return event_row_id(e.row) == id || event_row_series_id(e.row) == id;
  });
}

bool calendar_store_remove_event_row(const CalendarStore& store, std::string_view event_id) {
  const std::string id(event_id);
  if (id.empty()) return false;
  return remove_own_events_where(store, [&](const EventEntry& e) { return event_row_id(e.row) == id; });
}

void calendar_store_set_requested_windows(const CalendarStore& store, std::vector<RequestedBusyWindow> windows) {
  std::erase_if(windows, [](const RequestedBusyWindow& w) { return trim_ascii(w.key).empty() || w.start_ms >= w.end_ms; });
  std::sort(windows.begin(), windows.end(), [](const RequestedBusyWindow& a, const RequestedBusyWindow& b) {
    return std::tie(a.key, a.start_ms, a.end_ms) < std::tie(b.key, b.start_ms, b.end_ms);
  });
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (db.requested_windows == windows) return;
  db.requested_windows = std::move(windows);
  bump(db);
}

std::vector<RequestedBusyWindow> calendar_store_requested_windows(const CalendarStore& store) {
  Lock lock(store.state().lock);
  return store.state().db.requested_windows;
}

void calendar_store_clear_windows(const CalendarStore& store) {
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (db.windows.empty()) return;
  db.windows.clear();
  ++db.windows_revision;
  bump(db);
}

void calendar_store_set_busy_intervals(const CalendarStore& store, std::vector<BusyInterval> intervals) {
  std::erase_if(intervals, [](const BusyInterval& b) { return !(b.start_ms < b.end_ms); });
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (db.busy_intervals == intervals) return;
  db.busy_intervals = std::move(intervals);
  bump(db);
}

void calendar_store_set_display_time_zone(const CalendarStore& store, std::string_view zone_name) {
  const std::string_view name = trim_ascii(zone_name);
  const TimeZone* zone = name.empty() ? nullptr : qt::find_time_zone(name);
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (db.display_time_zone == zone) return;
  db.display_time_zone = zone;
  density_retain_current_windows(db);
  rebuild_events(db, take_events(db.own));
  db.external = restamp_external_cache(*db.external, zone);
  bump(db);
}

std::shared_ptr<LocalChangeTicket> calendar_store_begin_local_change(const CalendarStore& store) {
  std::uint64_t value;
  {
    Lock lock(store.state().lock);
    auto& db = store.state().db;
    bump(db);
    ++db.change_count;
    value = db.generation;
    db.local_change_tickets.insert(value);
  }
  return std::make_shared<LocalChangeTicket>(store.shared_state(), value);
}

void calendar_db_reset(const CalendarStore& store) {
  CalendarDb fresh = calendar_db_new();
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  fresh.external = db.external;
  // The fresh record shows UTC; connected rows follow it.
  if (fresh.external->zone != fresh.display_time_zone)
    fresh.external = restamp_external_cache(*fresh.external, fresh.display_time_zone);
  for (const auto& id : db.hidden_calendars)
    if (starts_with_external(id)) fresh.hidden_calendars.insert(id);
  fresh.generation = db.generation;
  fresh.change_count = db.change_count + 1;
  // The windows are gone: their revision moves on, never back to a value an
  // answer about the old windows was kept under.
  fresh.windows_revision = db.windows_revision + 1;
  bump(fresh);
  std::swap(db, fresh);
  // The old record holds only data (tickets live outside the store); it is
  // freed after the lock goes, `fresh` being declared before the lock.
}

// ----- colours and connected calendars -----------------------------------

namespace {

void colour_map_add_row(std::unordered_map<std::string, std::array<float, 3>>& map, const CalendarRow& row) {
  if (row.empty()) return;
  const auto rgb = daxo::quorrel_widgets::parse_hex_colour(calendar_row_colour(row));
  if (!rgb) return;
  std::array<float, 3> linear{};
  for (int i = 0; i < 3; ++i) {
    const float c = static_cast<float>((*rgb)[i]) / 255.0f;
    linear[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
  map[std::string(calendar_row_id(row))] = linear;
}

}  // namespace

std::unordered_map<std::string, std::array<float, 3>> calendar_store_colour_map(const CalendarStore& store) {
  std::vector<CalendarRow> own;
  std::shared_ptr<const ExternalCalendarCache> external;
  {
    Lock lock(store.state().lock);
    own = store.state().db.calendars;
    external = store.state().db.external;
  }
  std::unordered_map<std::string, std::array<float, 3>> map;
  for (const auto& row : own) colour_map_add_row(map, row);
  for (const auto& row : external->calendars) colour_map_add_row(map, row);
  return map;
}

std::optional<std::array<float, 3>> calendar_store_colour_by_id(const CalendarStore& store,
                                                                std::string_view calendar_id) {
  return daxo::quorrel_widgets::calendar_colour_by_id(
      [&](std::string_view id) { return calendar_store_find_calendar(store, id); }, calendar_id);
}

PreparedExternalCache prepare_external_cache(const CalendarStore& store, std::vector<CalendarRow> calendars,
                                             std::vector<EventRow> events) {
  PreparedExternalCache out;
  {
    Lock lock(store.state().lock);
    out.base = store.state().db.external;
    out.zone = store.state().db.display_time_zone;
  }
  auto cache = std::make_shared<ExternalCalendarCache>();
  for (auto& row : calendars)
    if (starts_with_external(calendar_row_id(row))) cache->calendars.push_back(std::move(row));
  for (std::size_t i = 0; i < cache->calendars.size(); ++i) cache->calendar_index[std::string(calendar_row_id(cache->calendars[i]))] = i;
  std::vector<EventEntry> entries;
  for (auto& row : events) {
    row_resize_32(row);
    if (!starts_with_external(event_row_id(row)) || !cache->calendar_index.contains(std::string(event_row_calendar_id(row))))
      continue;
    entries.push_back(EventEntry{std::move(row), out.zone});
  }
  if (cache->calendars == out.base->calendars && entries == out.base->events->events) {
    out.cache = out.base;
    return out;
  }
  cache->events = build_event_set(std::move(entries), out.zone);
  cache->zone = out.zone;
  out.cache = std::move(cache);
  return out;
}

bool commit_external_cache(const CalendarStore& store, const std::shared_ptr<const ExternalCalendarCache>& cache,
                           const TimeZone* zone) {
  std::shared_ptr<const ExternalCalendarCache> old;  // freed after the lock
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (db.display_time_zone != zone) return false;
  if (db.external == cache) return true;
  std::erase_if(db.hidden_calendars, [&](const std::string& id) {
    return starts_with_external(id) && !cache->calendar_index.contains(id);
  });
  old = std::exchange(db.external, cache);
  bump(db);
  return true;
}

namespace {

// The part of a week fingerprint that every week shares: the display zone and
// the calendar rows with their visibility. Called under the store's lock.
SipHasher13 week_hash_prefix(const CalendarDb& db) {
  SipHasher13 hasher;
  const std::string_view zone = qt::time_zone_name(db.display_time_zone);
  hasher.write_u64(zone.size());
  hasher.write(zone.data(), zone.size());
  for (const auto* rows : {&db.calendars, &db.external->calendars}) {
    hasher.write_u64(rows->size());
    for (const auto& row : *rows) {
      hasher.write_u64(event_row_fingerprint(row));
      hasher.write_u8(visible_locked(db, calendar_row_id(row)) ? 1 : 0);
    }
  }
  return hasher;
}

std::uint64_t finish_week_hash(SipHasher13 hasher, const CalendarDb& db, std::int64_t first_day,
                               std::int64_t last_day) {
  for (std::int64_t day = first_day; day <= last_day; ++day) {
    for (const EventSet* set : {db.own.get(), db.external->events.get()}) {
      const auto it = set->day_signatures.find(day);
      hasher.write_u8(it == set->day_signatures.end() ? 0 : 1);
      hasher.write_u64(it == set->day_signatures.end() ? 0 : it->second);
    }
  }
  return hasher.finish();
}

}  // namespace

std::uint64_t month_week_content_hash(const CalendarStore& store, std::int64_t first_day, std::int64_t last_day) {
  Lock lock(store.state().lock);
  const auto& db = store.state().db;
  return finish_week_hash(week_hash_prefix(db), db, first_day, last_day);
}

std::vector<std::uint64_t> month_week_content_hashes(const CalendarStore& store, std::int64_t first_day,
                                                     std::size_t weeks) {
  std::vector<std::uint64_t> out;
  out.reserve(weeks);
  Lock lock(store.state().lock);
  const auto& db = store.state().db;
  const SipHasher13 prefix = week_hash_prefix(db);
  for (std::size_t k = 0; k < weeks; ++k) {
    const std::int64_t first = first_day + 7 * static_cast<std::int64_t>(k);
    out.push_back(finish_week_hash(prefix, db, first, first + 6));
  }
  return out;
}

void calendar_store_forget_calendar_windows(const CalendarStore& store, std::string_view calendar_id) {
  const std::string_view id = trim_ascii(calendar_id);
  if (id.empty()) return;
  Lock lock(store.state().lock);
  auto& db = store.state().db;
  if (std::erase_if(db.windows, [&](const LoadedWindow& w) { return trim_ascii(w.selector) == id; }) != 0) {
    ++db.windows_revision;
    bump(db);
  }
}

// ----- event windows ----------------------------------------------------

namespace {

constexpr std::string_view kDbTarget = "daxo::quorrel_widgets::quorrel_calendar_db";

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return b < a ? 0.0 : std::chrono::duration<double, std::milli>(b - a).count();
}

std::string two_decimals(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

bool same_entries(const EventSet& a, const EventSet& b) {
  return &a == &b || a.events == b.events;
}

}  // namespace

WindowApplyOutcome apply_event_window(const CalendarStore& store, EventWindowApplication window) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const std::int64_t first_day = window.first_day;
  const std::int64_t last_day = std::max(window.first_day, window.end_day - 1);
  const std::string_view zone_name = trim_ascii(window.zone_name);
  // Looked up before any lock: a first lookup reads a zone file.
  const TimeZone* zone = zone_name.empty() ? nullptr : qt::find_time_zone(zone_name);

  CalendarDb next;
  {
    Lock lock(store.state().lock);
    // Everything but the density fields, which the swap takes from the live
    // record; the event bundles and the external cache are shared.
    const CalendarDb& live = store.state().db;
    next.calendars = live.calendars;
    next.busy_intervals = live.busy_intervals;
    next.requested_windows = live.requested_windows;
    next.windows = live.windows;
    next.local_change_tickets = live.local_change_tickets;
    next.calendar_index = live.calendar_index;
    next.own = live.own;
    live.own->handed_out.store(true, std::memory_order_relaxed);
    next.external = live.external;
    next.hidden_calendars = live.hidden_calendars;
    next.generation = live.generation;
    next.change_count = live.change_count;
    next.display_time_zone = live.display_time_zone;
  }
  const std::shared_ptr<const EventSet> snapshot_events = next.own;
  const std::shared_ptr<const ExternalCalendarCache> snapshot_external = next.external;
  const TimeZone* const snapshot_zone = next.display_time_zone;
  const std::vector<CalendarRow> snapshot_calendars = next.calendars;
  const auto snapshot_done = Clock::now();

  next.display_time_zone = zone;
  next.calendars = std::move(window.calendars);
  rebuild_calendar_index(next);
  const auto dropped = [&](const EventEntry& e) {
    return window.drop_stored ? window.drop_stored(e) : event_row_overlaps_dates(e, first_day, last_day);
  };
  // A window that brings no rows and takes none away (an empty month around
  // the shown one, say) leaves the events as they are: the set is kept, not
  // copied and rebuilt.
  const bool events_stay = window.events.empty() && zone == snapshot_zone &&
                           std::none_of(next.own->events.begin(), next.own->events.end(), dropped);
  std::vector<EventEntry> events;
  if (!events_stay) {
    events = take_events(next.own);
    std::erase_if(events, dropped);
    for (auto& entry : event_entries_from_rows(std::move(window.events))) events.push_back(std::move(entry));
  }
  const std::size_t windows_before = next.windows.size();
  if (window.loaded_windows.empty()) {
    std::erase_if(next.windows,
                  [&](const LoadedWindow& w) { return w.first_day == first_day && w.last_day == last_day; });
    next.windows.push_back(LoadedWindow{"", window.key, window.version, window.loaded_at, first_day, last_day});
  } else {
    // An older window of the selector keeps the days the new one does not
    // cover: their rows stay in the store, so those days stay loaded.
    for (auto& loaded : window.loaded_windows) {
      std::vector<LoadedWindow> kept;
      kept.reserve(next.windows.size() + 1);
      for (LoadedWindow& w : next.windows) {
        if (w.selector != loaded.selector || w.last_day < loaded.first_day || loaded.last_day < w.first_day) {
          kept.push_back(std::move(w));
          continue;
        }
        if (w.first_day < loaded.first_day) {
          LoadedWindow before = w;
          before.last_day = loaded.first_day - 1;
          kept.push_back(std::move(before));
        }
        if (loaded.last_day < w.last_day) {
          LoadedWindow after = std::move(w);
          after.first_day = loaded.last_day + 1;
          kept.push_back(std::move(after));
        }
      }
      next.windows = std::move(kept);
    }
    for (auto& loaded : window.loaded_windows) next.windows.push_back(std::move(loaded));
  }
  sort_and_dedup_windows(next);
  const std::int64_t window_change =
      static_cast<std::int64_t>(next.windows.size()) - static_cast<std::int64_t>(windows_before);
  const auto rebuild_started = Clock::now();
  if (!events_stay) rebuild_events(next, std::move(events));
  const auto rebuild_done = Clock::now();
  // Compared with the copy outside the lock; under it only the handles are
  // compared, so the swap stays short.
  const std::shared_ptr<const EventSet> copied_events = snapshot_events;
  std::vector<std::string> density_ids;
  std::unordered_set<std::string> rows_inside;  // hashed here, spliced under the lock
  const bool refresh_density = is_current_marker(window.version) && !window.key.empty();
  if (refresh_density) {
    for (const auto& row : next.calendars) density_ids.emplace_back(calendar_row_id(row));
    for (auto& id : density_rows_inside(*next.own, first_day, window.end_day, density_ids))
      rows_inside.insert(std::move(id));
  }
  // A window in another zone restamps the connected calendars too; built
  // here from the copy, rebuilt under the lock only if a commit got in.
  std::shared_ptr<const ExternalCalendarCache> restamped_external;
  if (snapshot_external->zone != zone) restamped_external = restamp_external_cache(*snapshot_external, zone);
  const bool same_as_copy = next.display_time_zone == snapshot_zone && next.calendars == snapshot_calendars &&
                            same_entries(*next.own, *copied_events);

  std::size_t calendar_count = next.calendars.size(), event_count = next.own->events.size();
  const auto swap_started = Clock::now();
  {
    Lock lock(store.state().lock);
    auto& live = store.state().db;
    if (live.change_count != next.change_count) return WindowApplyOutcome::ChangeCountMoved;
    if (!live.local_change_tickets.empty()) return WindowApplyOutcome::LocalChangeInFlight;
    // The live record is replaced below, so its density fields move over.
    next.density_excluded_events = std::move(live.density_excluded_events);
    next.density_windows = std::move(live.density_windows);
    next.density_refresh = live.density_refresh;
    next.external = live.external;
    if (next.external->zone != next.display_time_zone)
      next.external = live.external == snapshot_external && restamped_external
                          ? restamped_external
                          : restamp_external_cache(*live.external, next.display_time_zone);
    std::erase_if(next.hidden_calendars, [](const std::string& id) { return starts_with_external(id); });
    for (const auto& id : live.hidden_calendars)
      if (starts_with_external(id)) next.hidden_calendars.insert(id);
    density_retain_current_windows(next);
    if (refresh_density) {
      refresh_density_window_days(next, first_day, window.end_day, density_ids);
      next.density_excluded_events.merge(rows_inside);
    }
    const bool unchanged = same_as_copy && live.own == copied_events && live.display_time_zone == snapshot_zone &&
                           live.calendars == snapshot_calendars;
    next.generation = live.generation;
    if (!unchanged) bump(next);
    next.windows_revision = live.windows_revision + 1;  // this window went in
    std::swap(live, next);
  }
  if (window.window_count_change) *window.window_count_change = window_change;
  // `next` now holds the old record and is freed outside the lock.
  const auto finished = Clock::now();
  const double total = ms_between(started, finished);
  if (total >= 2.0) {
    DAXO_LOG(Info, kDbTarget,
             "calendar_db apply_bootstrap_window: total_ms=" + two_decimals(total) +
                 " snapshot_ms=" + two_decimals(ms_between(started, snapshot_done)) +
                 " rebuild_ms=" + two_decimals(ms_between(rebuild_started, rebuild_done)) +
                 " swap_ms=" + two_decimals(ms_between(swap_started, finished)) +
                 " calendars=" + std::to_string(calendar_count) + " events=" + std::to_string(event_count) +
                 " range=window");
  }
  return WindowApplyOutcome::Swapped;
}

WindowApplyOutcome apply_bootstrap_window(const CalendarStore& store, std::string_view zone_name,
                                          std::vector<CalendarRow> calendars, std::vector<EventRow> events,
                                          std::int64_t first_day, std::int64_t end_day,
                                          quorrel_time::LocalDateTime loaded_at, std::string key,
                                          std::string version) {
  EventWindowApplication window;
  window.zone_name = std::string(zone_name);
  window.calendars = std::move(calendars);
  window.events = std::move(events);
  window.first_day = first_day;
  window.end_day = end_day;
  window.loaded_at = loaded_at;
  window.key = std::move(key);
  window.version = std::move(version);
  return apply_event_window(store, std::move(window));
}

// ----- range query ------------------------------------------------------

std::vector<DayItem> query_event_rows_by_day_key_range(const CalendarStore& store, std::int64_t first_day,
                                                       std::int64_t last_day) {
  const std::int64_t low = std::min(first_day, last_day), high = std::max(first_day, last_day);
  // Per calendar id: none when hidden or unknown, else its role.
  std::unordered_map<std::string, std::optional<std::string>> calendars;
  std::vector<DayItem> items;
  // The row each item was made from (none for a busy block), for the order
  // of items that agree on every key but the title.
  std::vector<const EventEntry*> sources;
  // The rows are read where the store keeps them (no copies) and each once,
  // while the store's lock is held: the items are made, and ordered, under it.
  Lock lock(store.state().lock);
  const auto& db = store.state().db;
  const TimeZone* zone = db.display_time_zone;
  // The role of a calendar id, looked up once per id (runs of one calendar's
  // rows skip even the map).
  std::string_view last_id;
  const std::optional<std::string>* last_role = nullptr;
  const auto role_of = [&](std::string_view id) -> const std::optional<std::string>& {
    if (last_role && id == last_id) return *last_role;
    const std::string key(id);
    auto found = calendars.find(key);
    if (found == calendars.end()) {
      const CalendarRow* row = visible_locked(db, key) ? find_calendar_locked(db, key) : nullptr;
      found = calendars.emplace(key, row ? std::optional<std::string>(calendar_role(*row)) : std::nullopt).first;
    }
    last_id = id;
    last_role = &found->second;
    return found->second;
  };
  const auto add = [&](const EventEntry& entry) {
    const std::string_view calendar = event_row_calendar_id(entry.row);
    const auto& role = role_of(calendar);
    if (!role) return;
    const auto details = event_has_details(*role, event_row_privacy(entry.row));
    if (!details) return;
    DayItem& item = items.emplace_back();
    item.calendar_id = std::string(calendar);
    item.event_id = std::string(event_row_id(entry.row));
    item.start_ms = event_row_start_ms(entry.row);
    item.end_ms = event_row_end_ms(entry.row);
    item.is_special_day = event_row_is_special_day(entry.row);
    if (item.is_special_day) {
      item.start_date = event_row_first_date(entry.row);
      item.end_date = event_row_end_date_exclusive(entry.row);
    }
    item.all_day = event_row_all_day(entry.row);
    item.has_details = *details;
    item.label = *details ? day_item_label(entry, item.start_ms) : busy_label();
    sources.push_back(&entry);
  };
  visit_day_entries(*db.own, low, high, add);
  visit_day_entries(*db.external->events, low, high, add);

  for (const auto& interval : db.busy_intervals) {
    const auto& role = role_of(interval.calendar_id);
    if (!role || !equals_ignore_ascii_case(trim_ascii(*role), "freebusy")) continue;
    const auto local_start = qt::local_from_utc(zone, interval.start_ms);
    const auto local_end = qt::local_from_utc(zone, interval.end_ms);
    const auto last = qt::local_date_of_utc_ms(zone, std::max(interval.start_ms, interval.end_ms - 1));
    if (!local_start || !local_end || !last) continue;
    if (!(local_start->day <= last_day && *last >= first_day)) continue;
    DayItem& item = items.emplace_back();
    item.calendar_id = interval.calendar_id;
    item.start_ms = interval.start_ms;
    item.end_ms = interval.end_ms;
    // All day when both ends begin a local day: on a date whose midnight
    // falls in a gap the day starts later than 00:00.
    const bool all_day = interval.start_ms < interval.end_ms &&
                         qt::local_midnight_in_zone(local_start->day, zone) == interval.start_ms &&
                         qt::local_midnight_in_zone(local_end->day, zone) == interval.end_ms;
    item.all_day = all_day;
    item.label = all_day ? busy_label() : hour_minute(zone, interval.start_ms);
    sources.push_back(nullptr);
  }

  // By start, end, calendar and event (none first); rows agreeing on all of
  // these by title, then in the order they were found. Ordered through
  // positions: an item is large, a position is not.
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  const auto less = [&](std::uint32_t a, std::uint32_t b) {
    if (item_less(items[a], items[b])) return true;
    if (item_less(items[b], items[a])) return false;
    if (sources[a] && sources[b]) {
      const std::string_view ta = event_row_title(sources[a]->row), tb = event_row_title(sources[b]->row);
      if (ta != tb) return ta < tb;
    }
    return a < b;
  };
  if (!std::is_sorted(order.begin(), order.end(), less)) {
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<DayItem> sorted;
    sorted.reserve(items.size());
    for (const std::uint32_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
  }
  return items;
}

// ----- row helpers ------------------------------------------------------

std::vector<EventEntry> event_entries_from_rows(std::vector<EventRow> rows) {
  std::vector<EventEntry> entries;
  entries.reserve(rows.size());
  for (auto& row : rows) {
    row_resize_32(row);
    entries.push_back(EventEntry{std::move(row), nullptr});
  }
  return entries;
}

bool is_current_marker(std::string_view text) {
  text = trim_ascii(text);
  return text.empty() || equals_ignore_ascii_case(text, "current");
}

void density_retain_current_windows(CalendarDb& db) {
  const std::string_view zone_name = qt::time_zone_name(db.display_time_zone);
  std::erase_if(db.density_windows, [&](const auto& pair) {
    const DensityWindow& w = pair.second;
    if (w.time_zone_name != zone_name) return true;
    return std::none_of(db.calendars.begin(), db.calendars.end(), [&](const CalendarRow& row) {
      return calendar_row_id(row) == pair.first && calendar_row_access_role(row) == w.access;
    });
  });
}

void sort_and_dedup_windows(CalendarDb& db) {
  auto key = [](const LoadedWindow& w) {
    return std::tie(w.selector, w.first_day, w.last_day, w.loaded_at.day, w.loaded_at.second_of_day,
                    w.loaded_at.millisecond);
  };
  std::stable_sort(db.windows.begin(), db.windows.end(),
                   [&](const LoadedWindow& a, const LoadedWindow& b) { return key(a) < key(b); });
  std::vector<LoadedWindow> kept;
  for (auto& w : db.windows) {
    if (!kept.empty() && kept.back().selector == w.selector && kept.back().first_day == w.first_day &&
        kept.back().last_day == w.last_day) {
      kept.back() = std::move(w);
    } else {
      kept.push_back(std::move(w));
    }
  }
  db.windows = std::move(kept);
}

}  // namespace daxo::quorrel_widgets::calendar
