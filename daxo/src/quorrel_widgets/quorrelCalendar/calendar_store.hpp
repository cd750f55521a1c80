// The calendar store: one mutex guarding one record of calendar rows, event
// rows with their event and day indexes and day signatures, the connected
// calendar cache, hidden calendars, loaded windows, busy intervals and the
// display time zone. Pages write; views read under the lock and compare
// `generation` with the value they cached.
//
// The event list and its indexes are published as one immutable shared
// bundle (`EventSet`); writers build a new bundle and swap it, so a reader
// that keeps a handle never sees it change. Nothing calls out of the store
// under its lock, and no zone is looked up under it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/event_rows.hpp"

namespace daxo::quorrel_widgets::calendar {

struct BusyInterval {
  std::string calendar_id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const BusyInterval&, const BusyInterval&) = default;
};

// An event window loaded into the store; days inclusive. `loaded_at` is a
// UTC wall-clock reading.
struct LoadedWindow {
  std::string selector;
  std::string key;
  std::string version;
  quorrel_time::LocalDateTime loaded_at;
  std::int64_t first_day = 0;
  std::int64_t last_day = 0;
  friend bool operator==(const LoadedWindow&, const LoadedWindow&) = default;
};

struct DayDensity {
  std::optional<std::int32_t> busy_count;
  std::uint32_t event_count = 0;
  bool busy = false;
  bool pending = false;
  friend bool operator==(const DayDensity&, const DayDensity&) = default;
};

struct DensityRun {
  std::uint32_t value = 0;
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  std::uint8_t availability = 0;
  friend bool operator==(const DensityRun&, const DensityRun&) = default;
};

struct DensityWindow {
  std::string calendar_id;
  std::string time_zone_name;
  std::string reuse_token;
  std::string access;
  std::vector<DensityRun> runs;
  std::int64_t first_date = 0;  // day number
  std::int64_t end_date = 0;    // day number, exclusive
  std::vector<DayDensity> days;
  friend bool operator==(const DensityWindow&, const DensityWindow&) = default;
};

// An event list with its event index (id to position; of rows sharing an id
// the later wins), day index (day number to the positions of the rows
// covering it, each the position its id resolves to) and day signatures.
// Immutable once published; the index keys view the ids inside `events`.
struct EventSet {
  std::vector<EventEntry> events;
  std::unordered_map<std::string_view, std::size_t> event_index;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> day_index;
  std::unordered_map<std::int64_t, std::uint64_t> day_signatures;
  std::vector<std::pair<std::int64_t, std::uint64_t>> day_signature_chain;
  // Set once a handle has left the store's lock (a reader's copy, a window
  // apply's snapshot). A reader dropping its handle is not ordered before a
  // writer's look at the handle count, so such a bundle is only ever copied.
  mutable std::atomic<bool> handed_out{false};
  EventSet() = default;
  EventSet(const EventSet&) = delete;  // the index keys point into `events`
  EventSet& operator=(const EventSet&) = delete;
};

// An event title as it goes into a label beside a time: a title that reads
// right to left is wrapped in a first-strong isolate (U+2068 ... U+2069), so
// the label keeps the reading order of its time ("10:00 <title>", "10:00–11:00
// - <title>") instead of taking the title's direction and turning the times
// around; other titles unchanged.
std::string label_title(std::string_view title);

// Stamps `zone` on every entry and builds the indexes and signatures.
std::shared_ptr<const EventSet> build_event_set(std::vector<EventEntry> events, const TimeZone* zone);
// The row fingerprint of the day signatures (SipHash-1-3, zero keys).
std::uint64_t event_row_fingerprint(const EventRow& row);

// The rows of connected calendars (ids starting with "external:").
struct ExternalCalendarCache {
  std::vector<CalendarRow> calendars;
  std::unordered_map<std::string, std::size_t> calendar_index;
  std::shared_ptr<const EventSet> events;
  // The zone its entries are stamped with; the store keeps it equal to the
  // display zone.
  const TimeZone* zone = nullptr;
};
// The same calendars and rows stamped with `zone`, indexes rebuilt.
std::shared_ptr<const ExternalCalendarCache> restamp_external_cache(const ExternalCalendarCache& cache,
                                                                    const TimeZone* zone);

// A span the free/busy part asked for, by subject key; UTC milliseconds,
// end exclusive.
struct RequestedBusyWindow {
  std::string key;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const RequestedBusyWindow&, const RequestedBusyWindow&) = default;
};

struct CalendarDb {
  std::vector<CalendarRow> calendars;
  std::vector<BusyInterval> busy_intervals;
  // Kept normalised (see calendar_store_set_requested_windows).
  std::vector<RequestedBusyWindow> requested_windows;
  std::vector<LoadedWindow> windows;
  std::unordered_set<std::string> density_excluded_events;
  std::map<std::string, DensityWindow> density_windows;
  bool density_refresh = false;
  std::unordered_set<std::uint64_t> local_change_tickets;
  std::unordered_map<std::string, std::size_t> calendar_index;
  std::shared_ptr<const EventSet> own;
  std::shared_ptr<const ExternalCalendarCache> external;
  std::unordered_set<std::string> hidden_calendars;
  std::uint64_t generation = 0;
  std::uint64_t change_count = 0;
  // Raised by every change of `windows` (a window applied, any removed).
  std::uint64_t windows_revision = 0;
  const TimeZone* display_time_zone = nullptr;
};

CalendarDb calendar_db_new();

// One item of a day range as the views draw it.
struct DayItem {
  std::string calendar_id;
  std::string label;
  std::optional<std::string> event_id;  // none for a busy interval
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::int64_t> start_date;  // special days only
  std::optional<std::int64_t> end_date;    // exclusive
  bool is_special_day = false;
  bool all_day = false;
  bool has_details = false;
  friend bool operator==(const DayItem&, const DayItem&) = default;
};

// Whether a calendar role shows an event at all (none: the row is not
// shown) and, if so, whether with its details: "owner", "admin", "writer"
// always; "reader" unless the visibility is "private" or "confidential";
// nothing else. Both texts are compared trimmed, ASCII case ignored. The
// range query and the event dialog both decide through this.
std::optional<bool> event_has_details(std::string_view role, std::string_view visibility);

class LocalChangeTicket;

// A shared handle to the one lock and record.
class CalendarStore {
 public:
  CalendarStore();

  struct State {
    std::mutex lock;
    CalendarDb db;
  };
  State& state() const { return *state_; }
  const std::shared_ptr<State>& shared_state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Ends the local change when the last handle goes (on any thread; never
// while holding the store's lock).
class LocalChangeTicket {
 public:
  LocalChangeTicket(std::shared_ptr<CalendarStore::State> state, std::uint64_t value);
  ~LocalChangeTicket();
  LocalChangeTicket(const LocalChangeTicket&) = delete;
  LocalChangeTicket& operator=(const LocalChangeTicket&) = delete;
  std::uint64_t value() const { return value_; }

 private:
  std::shared_ptr<CalendarStore::State> state_;
  std::uint64_t value_;
};

// ----- readers ----------------------------------------------------------
std::vector<CalendarRow> calendar_store_calendar_rows(const CalendarStore& store);
const TimeZone* calendar_display_time_zone(const CalendarStore& store);
std::uint64_t calendar_store_generation(const CalendarStore& store);
std::uint64_t calendar_store_change_count(const CalendarStore& store);
bool calendar_store_has_local_changes(const CalendarStore& store);
bool calendar_store_is_calendar_visible(const CalendarStore& store, std::string_view calendar_id);
// Own calendars first, then connected ones; exact id.
std::optional<CalendarRow> calendar_store_find_calendar(const CalendarStore& store, std::string_view calendar_id);
std::optional<EventEntry> calendar_store_find_event_row(const CalendarStore& store, std::string_view event_id);
// A loaded window as its readers see it: the days from `first_date` to the
// day before `end_date`.
struct LoadedWindowSpan {
  std::string selector;
  std::string key;
  std::string version;
  std::int64_t first_date = 0;
  std::int64_t end_date = 0;
  quorrel_time::LocalDateTime loaded_at;
  friend bool operator==(const LoadedWindowSpan&, const LoadedWindowSpan&) = default;
};
std::vector<LoadedWindowSpan> calendar_store_loaded_windows(const CalendarStore& store);
// Whether current, keyed windows of every selector, loaded at most
// `max_age_ms` before `now_utc_ms` (both UTC wall-clock readings, so a
// fall-back hour cannot keep a stale window fresh), cover the days from
// `first_day` to the day before `end_day` without a gap.
bool calendar_store_has_fresh_windows(const CalendarStore& store, const std::vector<std::string>& selectors,
                                      std::int64_t first_day, std::int64_t end_day, std::int64_t max_age_ms,
                                      std::int64_t now_utc_ms);
// The same test, answering until when the covering windows it found stay
// fresh (the first of their loaded moments plus `max_age_ms`; none: not
// fresh now). Any change of the windows raises `calendar_store_windows_revision`.
std::optional<std::int64_t> calendar_store_fresh_windows_until(const CalendarStore& store,
                                                                const std::vector<std::string>& selectors,
                                                                std::int64_t first_day, std::int64_t end_day,
                                                                std::int64_t max_age_ms, std::int64_t now_utc_ms);
std::uint64_t calendar_store_windows_revision(const CalendarStore& store);
std::size_t calendar_store_window_count(const CalendarStore& store);
// Whether current, keyed windows of each listed calendar cover every day
// from `first_day` to the day before `end_day`.
bool calendar_store_windows_cover_range(const CalendarStore& store, const std::vector<std::string>& calendar_ids,
                                        std::int64_t first_day, std::int64_t end_day);
// The shared event bundles (handles only; never copied).
std::shared_ptr<const EventSet> calendar_store_event_set(const CalendarStore& store);
// Local day of the store's display zone ("today").
std::int64_t calendar_today(const CalendarStore& store);

// ----- writers ----------------------------------------------------------
void calendar_store_set_calendars(const CalendarStore& store, std::vector<CalendarRow> calendars);
void calendar_store_remove_calendar(const CalendarStore& store, std::string_view calendar_id);
bool calendar_store_set_calendar_visible(const CalendarStore& store, std::string_view calendar_id, bool visible);
void calendar_store_upsert_event_row(const CalendarStore& store, EventRow row);
void calendar_store_insert_event_row(const CalendarStore& store, EventRow row);
void calendar_store_remove_calendar_events(const CalendarStore& store, std::string_view calendar_id);
// Remove the rows of a deleted series (column 0 or 19 equals the trimmed id)
// or one deleted row (column 0 equals the id); the day index is rebuilt and
// the generation advanced once when any row went. True when any went.
bool calendar_store_remove_series_rows(const CalendarStore& store, std::string_view series_id);
bool calendar_store_remove_event_row(const CalendarStore& store, std::string_view event_id);
void calendar_store_clear_windows(const CalendarStore& store);
void calendar_store_set_busy_intervals(const CalendarStore& store, std::vector<BusyInterval> intervals);
// Drops windows with a blank key or start >= end, sorts (key bytewise,
// start, end), removes repeats, and replaces the free/busy requested-window
// list only when it differs (raising the generation then).
void calendar_store_set_requested_windows(const CalendarStore& store, std::vector<RequestedBusyWindow> windows);
std::vector<RequestedBusyWindow> calendar_store_requested_windows(const CalendarStore& store);
// Trims the name and finds the zone before taking the lock; an empty or
// unknown name is UTC.
void calendar_store_set_display_time_zone(const CalendarStore& store, std::string_view zone_name);
std::shared_ptr<LocalChangeTicket> calendar_store_begin_local_change(const CalendarStore& store);
// A fresh record keeping the connected-calendar cache and its hidden ids.
void calendar_db_reset(const CalendarStore& store);

// ----- colours and connected calendars -----------------------------------
// Calendar id to linear RGB: own rows, then connected ones (a later row with
// the same id wins); rows whose column 7 is no #RRGGBB colour are left out.
std::unordered_map<std::string, std::array<float, 3>> calendar_store_colour_map(const CalendarStore& store);
// The colour of the one row `calendar_store_find_calendar` gives.
std::optional<std::array<float, 3>> calendar_store_colour_by_id(const CalendarStore& store,
                                                                std::string_view calendar_id);

struct PreparedExternalCache {
  std::shared_ptr<const ExternalCalendarCache> cache;
  std::shared_ptr<const ExternalCalendarCache> base;
  const TimeZone* zone = nullptr;
};
// Builds a connected-calendar cache from rows of "external:" calendars
// without holding the lock; `cache` is `base` when nothing changed.
PreparedExternalCache prepare_external_cache(const CalendarStore& store, std::vector<CalendarRow> calendars,
                                             std::vector<EventRow> events);
// Installs a prepared cache while the display zone is still the one it was
// built for; forgets hidden ids of connected calendars it no longer holds.
// False (nothing changed) when the zone moved meanwhile: prepare again.
bool commit_external_cache(const CalendarStore& store, const std::shared_ptr<const ExternalCalendarCache>& cache,
                           const TimeZone* zone);

// A fingerprint of what the days `first_day`..`last_day` show: the display
// zone, the calendar rows with their visibility and the days' signatures
// (own and connected). Equal values within a run mean the days look alike.
std::uint64_t month_week_content_hash(const CalendarStore& store, std::int64_t first_day, std::int64_t last_day);
// The same fingerprint for `weeks` consecutive weeks from `first_day` (week k
// covers first_day + 7k .. first_day + 7k + 6), under one lock and with the
// zone and calendar rows hashed once.
std::vector<std::uint64_t> month_week_content_hashes(const CalendarStore& store, std::int64_t first_day,
                                                     std::size_t weeks);

// Drops the loaded windows of one calendar (trimmed id); bumps when any went.
void calendar_store_forget_calendar_windows(const CalendarStore& store, std::string_view calendar_id);

// ----- event windows ----------------------------------------------------
// A window of rows computed from an earlier state of the store. Which stored
// rows of the window's days go is the caller's rule (a bootstrap drops every
// row overlapping the days; a sync passes its own filter).
struct EventWindowApplication {
  std::string zone_name;
  std::vector<CalendarRow> calendars;
  std::vector<EventRow> events;
  std::int64_t first_day = 0;
  std::int64_t end_day = 0;  // exclusive
  quorrel_time::LocalDateTime loaded_at;
  std::string key;
  std::string version;
  // True for a stored entry that the window replaces; when empty, every
  // entry overlapping the window's days goes.
  std::function<bool(const EventEntry&)> drop_stored;
  // When not empty, these windows (each with its own selector) are recorded
  // in place of the one window of `key` and `version`: each replaces the
  // stored windows of its selector that overlap its days.
  std::vector<LoadedWindow> loaded_windows;
  // Set to the change in the number of loaded windows that the swap made
  // (only when it swapped), so a caller can tell its own writes from others'.
  std::int64_t* window_count_change = nullptr;
};

enum class WindowApplyOutcome {
  Swapped,
  ChangeCountMoved,     // another writer changed the store meanwhile
  LocalChangeInFlight,  // retry once no local change is held
};

// Copies the record under the lock, builds the new rows, windows and
// indexes without it, and swaps the result in only when `change_count` is
// unchanged and no local change is in flight. The density, connected
// calendars and their hidden ids are taken from the live record at the swap.
WindowApplyOutcome apply_event_window(const CalendarStore& store, EventWindowApplication window);
WindowApplyOutcome apply_bootstrap_window(const CalendarStore& store, std::string_view zone_name,
                                          std::vector<CalendarRow> calendars, std::vector<EventRow> events,
                                          std::int64_t first_day, std::int64_t end_day,
                                          quorrel_time::LocalDateTime loaded_at, std::string key,
                                          std::string version);

// ----- range query ------------------------------------------------------
// The items of the days `first_day`..`last_day` (inclusive): own and
// connected rows found through the day index, visible and shown by their
// calendar's role, plus the busy intervals of free/busy calendars; sorted
// by start, end, calendar id and event id (none first).
std::vector<DayItem> query_event_rows_by_day_key_range(const CalendarStore& store, std::int64_t first_day,
                                                       std::int64_t last_day);

// ----- row helpers ------------------------------------------------------
std::vector<EventEntry> event_entries_from_rows(std::vector<EventRow> rows);
bool is_current_marker(std::string_view text);
// Drops every density window whose zone name or calendar access no longer
// matches.
void density_retain_current_windows(CalendarDb& db);
void sort_and_dedup_windows(CalendarDb& db);

}  // namespace daxo::quorrel_widgets::calendar
