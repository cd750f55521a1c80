// The wellbeing view cache: the whole client-side state of one wellbeing view
// (the service's generation and cursors, the loaded window, the catalogue's
// paging state, the records, cells and periods the pages draw, tombstones,
// policy ids and the loaded date windows per habit), with its one JSON form.
//
// The three large maps sit behind shared handles to maps that are never
// changed while shared: copying a cache copies three handles, and a change
// first makes its map unique (copy on write), so a save task can read its
// copy on a worker while the UI thread changes its own.
//
// JSON: the writer is compact with members in ascending byte order at every
// level, record bodies and cell goals included, so read then write is a fixed
// point. The readers take the object form (unknown members skipped, a member
// given twice an error) or the positional array form. A record body and a
// cell goal are held as canonical JSON text (`canonical_json_text`: the
// readers and the merge make it so), which the writers copy as it is.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_coverage.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::wellbeing::store {

// (kind, uuid) of a record, (habit_uuid, date) of a cell, (habit_uuid,
// period_start) of a period; ordered by the first text, then the second.
using TextPair = std::pair<std::string, std::string>;
using RecordMap = std::map<TextPair, Record>;
using CellMap = std::map<TextPair, Cell>;
using TextSet = std::set<std::string, std::less<>>;
using PolicyIds = std::map<std::string, TextSet, std::less<>>;
using CoverageEpochs = std::map<std::string, std::uint64_t, std::less<>>;

template <class M>
using SharedMap = std::shared_ptr<const M>;

template <class M>
SharedMap<M> shared_map(M map = {}) {
  return std::make_shared<M>(std::move(map));
}

// The map behind `handle`, changed in place when this handle is its only
// holder, else first copied into a new handle of this holder alone.
template <class M>
M& unique_map(SharedMap<M>& handle) {
  if (!handle) {
    handle = shared_map<M>();
  } else if (handle.use_count() != 1) {
    handle = shared_map<M>(*handle);
  }
  // Every map is made non-const by shared_map, so writing through it is sound.
  return const_cast<M&>(*handle);
}

// Which date windows of which habits are loaded: per habit, a list of
// half-open ranges kept sorted and apart; per habit, how often its coverage
// was invalidated; whether the catalogue must be listed again.
struct WindowCoverage {
  CoverageRanges ranges;
  bool catalogue_dirty = false;
  CoverageEpochs epochs;
  friend bool operator==(const WindowCoverage&, const WindowCoverage&) = default;
};

struct WellbeingCache {
  WindowCoverage coverage;
  std::string generation;
  std::string receipt;
  std::string sync_cursor;
  std::int64_t server_now_ms = 0;
  std::int64_t next_boundary_ms = 0;
  std::string from_date;
  std::string to_date;  // excluded: windows are half-open
  std::string catalogue_cursor;
  bool catalogue_complete = false;
  std::vector<std::string> order;
  SharedMap<RecordMap> records = shared_map<RecordMap>();
  SharedMap<CellMap> cells = shared_map<CellMap>();
  SharedMap<CellMap> periods = shared_map<CellMap>();
  TextSet deleted_habits;
  PolicyIds policy_ids;
  std::optional<std::string> settings_uuid;

  // Field by field, the maps by content.
  friend bool operator==(const WellbeingCache& a, const WellbeingCache& b);
};

// The empty cache: empty texts, zeros, false, empty maps and coverage, no
// settings uuid (what a reset or a new generation starts from).
WellbeingCache wellbeing_cache_new();

// A copy sharing the three maps (their handles' counts rise), every other
// member copied.
WellbeingCache clone_wellbeing_cache(const WellbeingCache& cache);

// ----- readers (at a reader's position, one value) ----------------------------

daxo::Status read_text_pair_json(json::JsonReader& reader, TextPair& out);
// One record or cell in object or array form; a body or goal is kept as its
// canonical text.
daxo::Status read_record_json(json::JsonReader& reader, Record& out);
daxo::Result<Cell> parse_cell_json(json::JsonReader& reader);
// Pair lists: an array of [key, value] pairs, the map sorted by key, of equal
// keys the last one kept.
daxo::Result<SharedMap<RecordMap>> record_map_from_json(json::JsonReader& reader);
daxo::Result<SharedMap<CellMap>> cell_map_from_json(json::JsonReader& reader);
daxo::Result<TextSet> text_set_from_json(json::JsonReader& reader);
// A name given twice takes the later set.
daxo::Result<PolicyIds> policy_ids_from_json(json::JsonReader& reader);
// Object or array (1 to 3) form; a scope given twice in ranges or epochs
// takes the later value; ranges are kept as written.
daxo::Result<WindowCoverage> window_coverage_from_json(json::JsonReader& reader);

// A whole cache at the reader's position (object, or array of exactly 17).
daxo::Result<WellbeingCache> read_wellbeing_cache_json(json::JsonReader& reader);
// A whole text holding one cache and nothing but white space after it.
daxo::Result<WellbeingCache> parse_wellbeing_cache_json(std::string_view text);
// The same rules over a parsed value.
daxo::Result<WellbeingCache> wellbeing_cache_from_value(const json::JsonValue& value);

// The map entries of a pair list in the order given, not yet built into a
// map: the snapshot loader appends the entries of several rows before
// building.
template <class V>
using PairEntries = std::vector<std::pair<TextPair, V>>;
daxo::Status read_record_entries(json::JsonReader& reader, PairEntries<Record>& out);
daxo::Status read_cell_entries(json::JsonReader& reader, PairEntries<Cell>& out);
SharedMap<RecordMap> record_map_from_entries(PairEntries<Record> entries);
SharedMap<CellMap> cell_map_from_entries(PairEntries<Cell> entries);

// A cache read with its three pair lists left as entries.
struct WellbeingCacheParts {
  WellbeingCache cache;  // with empty maps
  PairEntries<Record> records;
  PairEntries<Cell> cells;
  PairEntries<Cell> periods;
};
daxo::Result<WellbeingCacheParts> read_wellbeing_cache_parts(json::JsonReader& reader);
WellbeingCache wellbeing_cache_from_parts(WellbeingCacheParts parts);

// ----- writers (compact, members in byte order) -------------------------------

void write_text_pair_json(std::string& out, const TextPair& pair);
// A JSON text rewritten canonically (compact, members in byte order at every
// level); the text itself when it does not parse.
void write_canonical_json(std::string& out, std::string_view text);
void write_record_json(std::string& out, const Record& record);
void write_cell_json(std::string& out, const Cell& cell);
void write_record_pair_json(std::string& out, const TextPair& key, const Record& record);
void write_cell_pair_json(std::string& out, const TextPair& key, const Cell& cell);
void write_text_set_json(std::string& out, const TextSet& set);
void write_policy_ids_json(std::string& out, const PolicyIds& ids);
void write_window_coverage_json(std::string& out, const WindowCoverage& coverage);
// The whole cache; `with_maps` false writes records, cells and periods as
// empty arrays (the stored meta row).
std::string wellbeing_cache_to_json(const WellbeingCache& cache, bool with_maps = true);

// The same as a new text: what a body or goal taken from a reply is held as.
std::string canonical_json_text(std::string_view text);

// ----- coverage -------------------------------------------------------------------

// The ranges of `ranges` without the window [from, to), in their order.
std::vector<DateRange> coverage_subtract_window(const std::vector<DateRange>& ranges, std::string_view from,
                                                std::string_view to);
// Raises the scope's epoch; without a window drops its ranges, with one
// (from < to) subtracts it, leaving an empty list for a scope that had none.
void coverage_invalidate(WindowCoverage& coverage, std::string_view scope,
                         const std::optional<DateRange>& window = std::nullopt);
// Adds [from, to) to every listed habit's ranges, merging overlapping and
// touching ranges; nothing for an empty window or list.
void coverage_mark_loaded(CoverageRanges& ranges, const std::vector<std::string>& habit_uuids,
                          std::string_view from_date, std::string_view to_date);

}  // namespace daxo_app_shared::wellbeing::store
