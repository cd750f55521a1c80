// The journal's day markers in the controller's view: pages of
// "VAPI_ListMyThreeGoodThings" and the "reflection" records of merged
// replies feed one map by date, whose keys are the marker dates the list
// draws. UI thread, under the controller lock held by the caller; each
// operation checks everything before its first change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/controller/wellbeing_sync_task.hpp"
#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::wellbeing {

struct ReflectionMarker {
  std::string date;
  bool complete = false;
  std::int64_t version = 0;
  std::string revision;
  friend bool operator==(const ReflectionMarker&, const ReflectionMarker&) = default;
};

// A "reflection_marker" body: object or array of the four values, all
// required.
daxo::Result<ReflectionMarker> parse_reflection_marker_text(std::string_view text);

struct ReflectionView {
  // The list's half-open window [from_date, to_date), its filter and paging.
  std::string from_date;
  std::string to_date;
  std::string search;
  std::string cursor;  // always empty: page cursors travel in the requests
  std::uint64_t limit = 0;
  bool include_previews = false;
  bool search_active = false;
  std::map<std::string, ReflectionMarker, std::less<>> reflection_markers;
  // The keys of reflection_markers, ascending; only rebuild_marker_dates
  // writes it.
  std::vector<std::string> marker_dates;
  std::string next_cursor;
  // Page cursors already asked for under this query.
  std::set<std::string, std::less<>> requested_cursors;
  bool loaded = false;
  bool reflections_stale = false;
  bool more_requested = false;
  bool complete = false;
  friend bool operator==(const ReflectionView&, const ReflectionView&) = default;
};

void rebuild_marker_dates(ReflectionView& view);

// One list page answering `sent`; "219910" and no change when the page does
// not answer the view's query or holds anything but valid markers of the
// account's days inside the window. A first page (empty cursor) replaces
// the markers.
std::optional<std::string> apply_reflection_marker_page(ReflectionView& view, std::string_view account_key,
                                                        const ReflectionListRequest& sent,
                                                        const WellbeingResponse& response);

// The "reflection" records among `records` (a merge's taken records): a
// deleted one removes its day's marker, a live one stores or removes it by
// the window and the search. Every live record is read first: one that does
// not read as its own day's reflection gives "219910" and changes nothing.
std::optional<std::string> apply_reflection_records(ReflectionView& view,
                                                    const std::vector<const Record*>& records);

}  // namespace daxo_app_shared::wellbeing

namespace daxo_app_shared::wellbeing {

// The journal list's request for the period the view shows (today, the week
// from the settings' first weekday, or the month), in the settings' zone at
// the view's server time; limit 20, no search, no previews. None without a
// readable live settings record, with an unknown zone or outside the
// supported dates.
std::optional<ReflectionListRequest> reflection_window_for_view(const store::WellbeingCache& cache,
                                                                WellbeingView view);

// Puts the window of `request` into the journal view. The same query changes
// nothing; another one empties the list and marks it for its first page.
void install_reflection_window(ReflectionView& view, const ReflectionListRequest& request);

}  // namespace daxo_app_shared::wellbeing
