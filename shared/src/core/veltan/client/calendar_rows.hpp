// Calendar rows as the calendar service sends them: positional text columns.
// Older server layouts (17, 20, 21 columns among them) are widened to the
// current 23-column layout, the ownership columns are derived, and the own
// calendar listing is paged with its checks.
//
// Columns read here: 0 id, 3 owner kind, 15 access role, 16 access label or
// (older layouts) owner number, 17 owner name (older layouts), 18 and 19 the
// carried flags, 20 owner flag, 21 owner number, 22 owner name.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/veltan/request_core/request_core.hpp"

namespace daxo_app_shared::veltan {

inline constexpr std::size_t kCalendarRowWidth = 23;

Row veltan_normalize_calendar_row(const Row& row);
Row veltan_normalize_shared_calendar_row(const Row& row);
bool calendar_row_is_owner(const Row& row);
// Whether the row marks its calendar as shared, read like the ownership:
// with the role "owner" the flag and member count of the row's layout (20
// and 21 from 23 columns on, 18 and 19 at 21); any other role is a calendar
// shared with the user.
bool calendar_row_is_shared(const Row& row);
std::uint64_t calendar_row_owner_number(const Row& row);
// A view of the row's owner name column (not trimmed); empty when none.
std::string_view calendar_row_owner_name(const Row& row);

// The new row of a calendar widened to 23 columns with its ownership columns
// (20 to 22) derived from the earlier row of the same calendar (right for
// every layout of the earlier row). Rows of 23 or more columns are kept whole
// apart from those columns.
Row merge_calendar_row_ownership(Row row, const Row& earlier);
// The same with only the owner name (column 22).
Row merge_calendar_row_owner_name(Row row, const Row& earlier);

struct PageMetadata {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};
// Reads total, offset echo and limit echo from a listing reply's p3.
daxo::Result<PageMetadata> parse_page_metadata(const std::vector<std::string>& p3);

// All rows of a paged calendar listing (200 rows a page), duplicates of a
// calendar id removed (the first kept), rows without columns dropped. Stops
// with "Veltan returned too many pages; retry" after kVeltanPageLimit pages.
daxo::async::Task<daxo::Result<Rows>> veltan_fetch_calendar_pages(VeltanClient client, std::string operation);

// ----- requested windows ------------------------------------------------

struct RequestedWindow {
  std::string key;
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const RequestedWindow&, const RequestedWindow&) = default;
};

// The requested-window list of the calendar store's free/busy part, behind
// its mutex, with its generation (saturating).
struct RequestedWindowList {
  std::mutex lock;
  std::vector<RequestedWindow> windows;
  std::uint64_t generation = 0;
};

// Drops windows with a blank key or start >= end, sorts (key bytewise, start,
// end), removes repeats, and replaces the stored list (raising the
// generation) only when it differs.
void normalize_requested_windows(RequestedWindowList& list, std::vector<RequestedWindow> windows);

}  // namespace daxo_app_shared::veltan
