// Merging service replies into a wellbeing view cache, the catalogue listing
// that replaces the habit order, the check that a window load answers its
// window, and the invalidations and loaded-window bookkeeping of coverage.
//
// A merge checks everything before its first change, so a refused reply
// leaves the cache exactly as it was. Within one generation tombstones only
// grow: a deleted habit never returns, its records, cells, periods and policy
// ids are purged. Versions only grow per (kind, uuid): a reply record does
// not replace a held record of the same key with a greater version (both
// above 0); such a stale record takes no part in the merge at all.
//
// Plain synchronous functions, run on the UI thread under the controller's
// lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/wellbeing_coverage.hpp"
#include "core/wellbeing/wellbeing_response.hpp"

namespace daxo_app_shared::wellbeing::store {

// The reply records a merge took, as indices into `response.records` in
// reply order (stale records left out); only these reach the appliers of
// reflection markers and affirmations.
struct ReconcileTaken {
  std::vector<std::size_t> records;
};

// Merges `response` into `cache`, or refuses (an empty or different
// generation, a live habit, policy or settings record whose body does not
// read or whose identity disagrees with the record) and changes nothing.
daxo::Result<ReconcileTaken> reconcile_wellbeing_response(WellbeingCache& cache, const WellbeingResponse& response);

// A finished catalogue listing: habits no longer listed lose their coverage,
// `order` becomes `listing` (without tombstoned habits and repeats), and the
// records, cells, periods and policy ids of habits not listed go.
void apply_catalogue_listing(WellbeingCache& cache, std::vector<std::string> listing);

// Whether a window load's reply answers exactly the window and habits asked.
bool window_response_in_scope(const WellbeingWindowRequest& request, const WellbeingResponse& response);

// The controller flags the invalidations of a reply set or clear.
struct InvalidationFlags {
  bool bootstrap_needed = false;
  bool affirmations_stale = false;
  bool reflections_stale = false;
  bool coverage_planned = false;
  bool cache_changed = false;
  friend bool operator==(const InvalidationFlags&, const InvalidationFlags&) = default;
};

// Turns a reply's invalidations into coverage invalidations (ranges widened
// to the periods of the cached cells they meet), a dirty catalogue and the
// reload flags; always clears `coverage_planned` and sets `cache_changed`.
void apply_invalidations(WellbeingCache& cache, InvalidationFlags& flags, const std::vector<Invalidation>& list);

}  // namespace daxo_app_shared::wellbeing::store
