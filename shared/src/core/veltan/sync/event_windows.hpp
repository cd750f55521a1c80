// Event windows of the calendar service: spans of time over a set of
// calendars, each with a version, a first page of events and, when there is
// more, a cursor. The window load names the windows the client holds and
// answers per-calendar status rows and the windows; further pages and the
// recurrence projection of a window come from the two unified listings.
// Every paging loop is bounded: by repeated cursor pairs, and by
// kVeltanPageLimit pages for a server that hands out new cursors for ever.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "core/veltan/sync/unified_listing.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::veltan {

inline constexpr std::string_view kLoadEmptyCursor = "LoadVeltanEventWindows returned has_more=1 with empty cursor";
inline constexpr std::string_view kLoadRepeatedCursor = "LoadVeltanEventWindows repeated a page cursor";
inline constexpr std::string_view kProjectionPending =
    "Veltan recurrence projection is pending; retain the previous window and retry";
inline constexpr std::string_view kProjectEmptyCursor = "ProjectEventsUnified returned has_more=1 with empty cursor";
inline constexpr std::string_view kProjectRepeatedCursor = "ProjectEventsUnified repeated a page cursor";

// A window the store holds (or the load asks for): one calendar and month.
// Days are the time layer's day numbers, end exclusive.
struct HeldWindow {
  std::string key;
  std::string version;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t start_day = 0;
  std::int64_t end_day = 0;
  friend bool operator==(const HeldWindow&, const HeldWindow&) = default;
};

struct CalendarWindowStatus {
  std::uint64_t descriptor = 0;
  std::string calendar_id;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string text4;
  std::string status;  // trimmed
  bool flag6 = false;
  std::string version;
  std::string text8;
  bool flag9 = false;
  std::string text10;
};
bool status_is(const CalendarWindowStatus& row, std::string_view word) noexcept;

struct EventWindow {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::vector<std::string> calendar_ids;
  std::vector<std::uint64_t> descriptor_ids;
  bool has_more = false;
  std::string cursor;
  std::string cursor_token;
  std::uint64_t page_size = 120;
  std::string projection_version;
  std::string projection_status;
  UnifiedRows rows;
};

struct WindowLoadReply {
  std::string sync_token;
  std::uint64_t retry_hint = 0;
  std::uint64_t load_limit = 200;
  std::uint32_t window_radius = 2;
  std::vector<CalendarWindowStatus> statuses;
  std::vector<EventWindow> windows;
};

// Comma list: pieces trimmed, empty ones dropped, order kept.
std::vector<std::string> split_comma_list(std::string_view text);
// Signed decimal with an optional sign; anything else gives `fallback`.
std::int64_t parse_i64_or(std::string_view text, std::int64_t fallback) noexcept;

CalendarWindowStatus parse_window_status(const Row& row);
// A window envelope: its texts and its first page (expanded).
daxo::Result<EventWindow> parse_event_window(const RObj& envelope);
daxo::Result<WindowLoadReply> parse_window_load_reply(const RObj& reply);
// The held windows named by a window's descriptor ids (positions that name
// none are skipped).
std::vector<const HeldWindow*> map_window_descriptors(const EventWindow& window, const std::vector<HeldWindow>& held);

// The request texts: trimmed client text, page size clamped to 1..300, window
// count clamped to 1..24; one row per held window.
daxo::async::Task<daxo::Result<WindowLoadReply>> veltan_load_event_windows(VeltanClient client,
                                                                         std::string client_text,
                                                                         std::vector<HeldWindow> held,
                                                                         std::uint64_t page_size,
                                                                         std::uint64_t window_count);
// Follows the window's pages while it has more and its projection is empty or
// current; appends their rows and keeps the new cursor and status. A window
// without a non-blank calendar id is not paged (has_more cleared). At most
// `page_limit` pages are asked for.
daxo::async::Task<daxo::Status> complete_event_window(VeltanClient client, EventWindow& window,
                                                      std::uint64_t page_limit = kVeltanPageLimit);
// The projection's rows for a window whose projection is not current; none
// requested when there are no held-window keys or no subjects.
daxo::async::Task<daxo::Result<UnifiedRows>> project_event_window(VeltanClient client, const EventWindow& window,
                                                           std::vector<std::string> held_keys,
                                                           std::vector<std::string> subjects,
                                                           std::uint64_t page_limit = kVeltanPageLimit);

}  // namespace daxo_app_shared::veltan
