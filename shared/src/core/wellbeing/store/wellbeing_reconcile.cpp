/*
 * Merges a service reply into the cache in two stages: a read-only stage that checks generation
 * and bodies and settles which records are stale, then a stage that writes. Writing takes
 * tombstones first, then records, then cells and periods, and purges what belongs to dead habits,
 * so a tombstone wins wherever it stands in the reply. A catalogue listing later narrows the same
 * maps to the habits it names. Those maps sit behind shared handles that are made unique just
 * before a write, which keeps clones of the cache unchanged. Invalidations touch only coverage and
 * the controller's flags.
 */
#include "core/wellbeing/store/wellbeing_reconcile.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/wellbeing/wellbeing_records.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing::store {

namespace {

daxo::Error mismatch(std::string_view what) { return daxo::make_error_owned("refused reply: " + std::string(what)); }

// A deletion arrives in two forms, and in both `uuid` is the habit's own, so the merge can put it
// straight into `deleted_habits`.
bool is_tombstone_record(const Record& r) { return (r.kind == "habit" && r.deleted) || r.kind == "habit_deletion"; }

// Which reply records are stale: a held record of the same key (held before
// the reply, or taken earlier in it) has a greater version, both above 0.
std::vector<bool> stale_records(const RecordMap& held, const std::vector<Record>& records) {
  // With version 5 held and a reply carrying 4, 6, 5 for one key, 4 is stale, 6 is taken and
  // becomes the newest, and the second 5 is then stale against 6. Equal versions are taken.
  std::vector<bool> stale(records.size(), false);
  std::map<TextPair, std::int64_t> newest;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    TextPair key{r.kind, r.uuid};
    auto it = newest.find(key);
    std::int64_t current = 0;
    if (it != newest.end()) {
      current = it->second;
    } else if (auto h = held.find(key); h != held.end()) {
      current = h->second.version;
    }
    if (current > 0 && r.version > 0 && current > r.version) {
      stale[i] = true;
      continue;
    }
    newest.insert_or_assign(std::move(key), r.version);
  }
  return stale;
}

// Deleted records pass unread, and so do kinds not named here, such as entries. Settings only have
// to parse, as no identity is compared.
daxo::Status check_record(const Record& r) {
  if (r.deleted) return daxo::ok_status();
  if (r.kind == "habit") {
    auto habit = parse_habit_text(r.body);
    DAXO_TRY_STATUS(habit);
    if (habit->uuid != r.uuid) return mismatch("a habit body names another habit");
  } else if (r.kind == "policy") {
    auto policy = parse_policy_text(r.body);
    DAXO_TRY_STATUS(policy);
    if (policy->uuid != r.uuid || policy->habit_uuid != r.parent_uuid) {
      return mismatch("a policy body disagrees with its record");
    }
  } else if (r.kind == "settings") {
    auto settings = parse_settings_text(r.body);
    DAXO_TRY_STATUS(settings);
  }
  return daxo::ok_status();
}

Record stored_copy(const Record& r) {
  Record copy = r;
  copy.body = canonical_json_text(r.body);
  return copy;
}

Cell stored_copy(const Cell& c) {
  Cell copy = c;
  copy.goal = canonical_json_text(c.goal);
  return copy;
}

// The predicate runs in the search and again in the erase, so it must give the same answer for an
// entry both times.
template <class M, class Pred>
void erase_if_any(SharedMap<M>& handle, Pred pred) {
  // Only a map that holds a victim is made unique.
  if (std::none_of(handle->begin(), handle->end(), pred)) return;
  std::erase_if(unique_map(handle), pred);
}

using StringSet = std::set<std::string, std::less<>>;

// The transparent std::less<> lets find take the string_view without building a string.
bool contains(const StringSet& set, std::string_view text) { return set.find(text) != set.end(); }

}  // namespace

daxo::Result<ReconcileTaken> reconcile_wellbeing_response(WellbeingCache& cache, const WellbeingResponse& response) {
  // Checks: nothing changes before all of them pass.
  if (response.generation.empty()) return mismatch("the reply names no generation");
  // A cache without a generation adopts that of its first accepted reply; from then on a reply
  // must match it.
  if (!cache.generation.empty() && cache.generation != response.generation) {
    return mismatch("the reply belongs to another generation");
  }
  // Runs before staleness is known, so an unreadable record refuses the whole reply even if it
  // would have been skipped as stale.
  for (const Record& r : response.records) {
    if (auto st = check_record(r); !st) return st.error();
  }
  // Must come before the merge writes into the map, because it compares with the versions held
  // until now. Both passes below use the same verdicts.
  const std::vector<bool> stale = stale_records(*cache.records, response.records);

  cache.generation = response.generation;
  cache.server_now_ms = response.server_now_ms;
  if (!response.receipt.empty()) cache.receipt = response.receipt;
  if (cache.sync_cursor.empty() && !response.sync_cursor.empty()) cache.sync_cursor = response.sync_cursor;
  if (auto habits = response.meta.sections.find("habits"); habits != response.meta.sections.end()) {
    cache.catalogue_complete = habits->second.complete;
    cache.catalogue_cursor = habits->second.next_cursor;
  }
  // An absent date keeps the old value; a present one is taken even when it is empty.
  if (response.meta.from_date) cache.from_date = *response.meta.from_date;
  if (response.meta.to_date) cache.to_date = *response.meta.to_date;

  // Tombstones.
  for (std::size_t i = 0; i < response.records.size(); ++i) {
    const Record& r = response.records[i];
    if (stale[i] || !is_tombstone_record(r)) continue;
    // Only the first tombstone of a habit invalidates its coverage; a repeat finds the uuid
    // already in the set.
    if (cache.deleted_habits.insert(r.uuid).second) coverage_invalidate(cache.coverage, r.uuid);
  }

  // Order, settings, policy ids and the records themselves.
  ReconcileTaken taken;
  // Mirrors the order so that a known habit keeps its place and only a new one is appended.
  StringSet in_order(cache.order.begin(), cache.order.end());
  if (!response.records.empty()) {
    RecordMap& records = unique_map(cache.records);
    for (std::size_t i = 0; i < response.records.size(); ++i) {
      if (stale[i]) continue;
      const Record& r = response.records[i];
      if (r.kind == "habit" && !r.deleted && !contains(cache.deleted_habits, r.uuid)) {
        if (in_order.insert(r.uuid).second) cache.order.push_back(r.uuid);
      } else if (r.kind == "settings") {
        cache.settings_uuid = r.uuid;
      } else if (r.kind == "policy") {
        // Deleted policies are listed under their habit as well, since only the kind is looked at.
        auto ids = cache.policy_ids.find(r.parent_uuid);
        if (ids == cache.policy_ids.end()) ids = cache.policy_ids.emplace(r.parent_uuid, TextSet{}).first;
        ids->second.insert(r.uuid);
      }
      records.insert_or_assign(TextPair{r.kind, r.uuid}, stored_copy(r));
      // Noted even if the purge below removes the record again: taken means not stale, not still
      // held.
      taken.records.push_back(i);
    }
  }

  const TextSet& dead = cache.deleted_habits;
  // Purges by every tombstone of the generation, not just this reply's, because the loop above
  // stores records of long-deleted habits too.
  if (!dead.empty()) {
    if (!cache.order.empty()) {
      std::erase_if(cache.order, [&](const std::string& uuid) { return contains(dead, uuid); });
    }
    erase_if_any(cache.records, [&](const auto& entry) {
      const Record& r = entry.second;
      // The deletion record itself is kept, although its habit is dead.
      if (r.kind == "habit_deletion") return false;
      return (r.kind == "habit" && contains(dead, r.uuid)) || contains(dead, r.parent_uuid);
    });
  }
  // Looks for a live cell first, so a reply without one leaves the shared map alone. Cells are
  // keyed by date and periods by their start; a later one replaces an earlier one whatever its
  // version.
  auto live_cells = [&](const std::vector<Cell>& cells, SharedMap<CellMap>& handle, bool by_period) {
    bool any = false;
    for (const Cell& c : cells) any = any || !contains(dead, c.habit_uuid);
    if (!any) return;
    CellMap& map = unique_map(handle);
    for (const Cell& c : cells) {
      if (contains(dead, c.habit_uuid)) continue;
      map.insert_or_assign(TextPair{c.habit_uuid, by_period ? c.period_start : c.date}, stored_copy(c));
    }
  };
  live_cells(response.cells, cache.cells, false);
  live_cells(response.periods, cache.periods, true);
  // Incoming cells of dead habits were skipped above; this drops those held from before.
  if (!dead.empty()) {
    auto of_dead = [&](const auto& entry) { return contains(dead, entry.first.first); };
    erase_if_any(cache.cells, of_dead);
    erase_if_any(cache.periods, of_dead);
    std::erase_if(cache.policy_ids, [&](const auto& entry) { return contains(dead, entry.first); });
  }
  return taken;
}

void apply_catalogue_listing(WellbeingCache& cache, std::vector<std::string> listing) {
  // A habit tombstoned in this generation stays out of the order even when a
  // listing page still named it; a repeat keeps its first place.
  StringSet listed;
  // The same pass fills `listed`. With Z tombstoned, {Z, B, B} leaves {B}; Z never reaches the
  // insert, so it counts as unlisted in the erasures below.
  std::erase_if(listing, [&](const std::string& uuid) {
    return contains(cache.deleted_habits, uuid) || !listed.insert(uuid).second;
  });
  // Walks the old order, so it has to run before the listing is moved in.
  for (const std::string& uuid : cache.order) {
    if (!contains(listed, uuid)) coverage_invalidate(cache.coverage, uuid);
  }
  cache.order = std::move(listing);
  static const StringSet kHabitOwned = {"entry", "habit", "overrides", "policy", "timer"};
  erase_if_any(cache.records, [&](const auto& entry) {
    const Record& r = entry.second;
    // A habit is matched by its own uuid, the other kinds by their parent. Kinds outside the set,
    // such as notes and settings, stay.
    return contains(kHabitOwned, r.kind) && !contains(listed, r.uuid) && !contains(listed, r.parent_uuid);
  });
  auto unlisted = [&](const auto& entry) { return !contains(listed, entry.first.first); };
  erase_if_any(cache.cells, unlisted);
  erase_if_any(cache.periods, unlisted);
  std::erase_if(cache.policy_ids, [&](const auto& entry) { return !contains(listed, entry.first); });
}

bool window_response_in_scope(const WellbeingWindowRequest& request, const WellbeingResponse& response) {
  const auto& windows = response.meta.windows;
  if (windows.size() != 1) return false;
  const WindowPageMeta& page = windows.front();
  if (page.index != 0) return false;
  if (page.from_date != request.from_date || page.to_date != request.to_date) return false;
  const StringSet asked(request.habit_uuids.begin(), request.habit_uuids.end());
  // The page may name fewer habits than were asked, but none besides them.
  for (const std::string& uuid : page.habit_uuids) {
    if (!contains(asked, uuid)) return false;
  }
  if (page.complete && !page.next_cursor.empty()) return false;
  for (const Cell& c : response.cells) {
    if (!contains(asked, c.habit_uuid)) return false;
    // The window is half-open: a cell dated `to_date` is out. Dates compare as text.
    if (c.date < request.from_date || !(c.date < request.to_date)) return false;
  }
  return true;
}

void apply_invalidations(WellbeingCache& cache, InvalidationFlags& flags, const std::vector<Invalidation>& list) {
  auto names = [](const Invalidation& inv, std::initializer_list<std::string_view> sections) {
    return std::any_of(inv.sections.begin(), inv.sections.end(), [&](const std::string& s) {
      return std::find(sections.begin(), sections.end(), s) != sections.end();
    });
  };
  // Widening works on a copy, so the caller's list stays as it was.
  std::vector<Invalidation> widened = list;
  const CellMap& cells = *cache.cells;
  for (Invalidation& inv : widened) {
    for (EntryRange& range : inv.ranges) {
      // An empty or reversed range is not widened, but still reaches coverage below.
      if (!(range.from_date < range.to_date)) continue;
      // The cells of the range as they were before widening.
      auto it = cells.lower_bound(TextPair{range.habit_uuid, range.from_date});
      const TextPair end{range.habit_uuid, range.to_date};
      // Collected before any widening, so a range grows by the periods of the cells it first met
      // and does not go on to pull in their neighbours. A range 05-08 to 05-09 whose cell has the
      // period 05-06 to 05-13 becomes 05-06 to 05-13.
      std::vector<std::pair<std::string, std::string>> periods;
      for (; it != cells.end() && it->first < end; ++it) {
        periods.emplace_back(it->second.period_start, it->second.period_end);
      }
      for (const auto& [start, finish] : periods) {
        // An empty start sorts before every date and would drag the range back to it. An empty end
        // is never greater, so it needs no test.
        if (!start.empty() && start < range.from_date) range.from_date = start;
        if (finish > range.to_date) range.to_date = finish;
      }
    }
  }
  for (const Invalidation& inv : widened) {
    if (names(inv, {"habits", "settings"})) cache.coverage.catalogue_dirty = true;
    if (!names(inv, {"habits", "timers", "windows", "settings", "statistics"})) continue;
    std::vector<std::string> targets;
    // Naming neither habits nor ranges means every habit in the order.
    if (inv.habit_uuids.empty() && inv.ranges.empty()) {
      targets = cache.order;
    } else {
      // A habit both named and ranged is handled once.
      StringSet set(inv.habit_uuids.begin(), inv.habit_uuids.end());
      for (const EntryRange& range : inv.ranges) set.insert(range.habit_uuid);
      targets.assign(set.begin(), set.end());
    }
    for (const std::string& target : targets) {
      bool ranged = false;
      for (const EntryRange& range : inv.ranges) {
        if (range.habit_uuid != target) continue;
        ranged = true;
        coverage_invalidate(cache.coverage, target, DateRange{range.from_date, range.to_date});
      }
      // A named habit without a range of its own loses all its coverage, even if the invalidation
      // has ranges for others.
      if (!ranged) coverage_invalidate(cache.coverage, target);
    }
  }
  // These flags are only raised here; one set earlier stays set.
  for (const Invalidation& inv : list) {
    if (names(inv, {"reflections"})) flags.reflections_stale = true;
    if (names(inv, {"affirmations"})) flags.affirmations_stale = true;
    if (names(inv, {"settings"})) flags.bootstrap_needed = true;
  }
  flags.coverage_planned = false;
  flags.cache_changed = true;
}

}  // namespace daxo_app_shared::wellbeing::store
