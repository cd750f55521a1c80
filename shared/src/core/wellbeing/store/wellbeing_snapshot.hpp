// The stored form of one wellbeing view and the load and save of it.
//
// A view V is the set of `snapshot` rows named "collection:V/" + row key:
// "meta" holds the cache's object with records, cells and periods empty;
// "records/<kind>/<uuid>" one record's pair; "cells/<habit>/<YYYY-MM>" and
// "periods/<habit>/<YYYY-MM>" the pairs of one habit and month. Every row of
// one save carries the cache's generation, and a load joins only rows of one
// generation. An older one-row `Snapshot` envelope (under the bare view name
// or "legacy") is still read, never written.
//
// The load and the save run their SQLite work as blocking jobs; every failure
// leaves them as the kind "storage" (or "account" for a blank account). A
// file SQLite finds unreadable (no database, a malformed image) is set aside
// and the work done again on a new store: the load then finds nothing stored
// and says so, the save writes every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_db.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::wellbeing::store {

// The view's snapshot document: a compact JSON object of row key (in byte
// order) to the row's JSON text. Fails with "storage" for a cell or period
// key whose date is shorter than seven bytes or cut inside a character.
daxo::Result<std::string> wellbeing_snapshot_document(const WellbeingCache& cache);

// One row's text in the last document: its escaped JSON string content, the
// size and digest of the text itself (what the store holds), and whether it
// was made for that document rather than carried over from the one before.
struct SnapshotRowText {
  std::string escaped;
  std::size_t size = 0;
  std::uint64_t digest = 0;
  bool made = false;
};

// The rows of the last document: each row's entries (copies, made on the
// saving thread, so the cache's maps stay unshared) and its text; a row
// holding the same entries again is copied instead of written and escaped
// again.
struct SnapshotDocumentMemo {
  template <class V>
  using Row = std::pair<PairEntries<V>, SnapshotRowText>;
  std::map<std::string, Row<Record>> records;
  std::map<std::string, Row<Cell>> cells;  // cells and periods rows
  SnapshotRowText meta;
};
// The same document, byte for byte, made with `memo` and leaving it
// describing this one (on failure the memo is emptied).
daxo::Result<std::string> wellbeing_snapshot_document(const WellbeingCache& cache, SnapshotDocumentMemo& memo);

// Opens the store at `path`, replaces the view's rows by the cache's and
// closes it; any failure is "storage" and leaves the earlier rows in place
// (an unreadable store is set aside and written anew).
// The process keeps the memo of the last view written, so a save after a
// small change makes the text of the changed rows only and hands the store
// only those, once the rows it holds unchanged are found stored as they
// were (else every row is written). Saves of one process run one at a time.
daxo::Status wellbeing_snapshot_write(const std::string& path, std::string_view view, const WellbeingCache& cache);

// The older one-row envelope.
struct Snapshot {
  std::uint8_t version = 0;
  std::string view;
  WellbeingCache cache;
};
daxo::Result<Snapshot> parse_snapshot_envelope(std::string_view text);

// The cache joined from a view's rows (prefix read order); every failure is
// "storage".
daxo::Result<WellbeingCache> wellbeing_cache_from_rows(const std::vector<SnapshotRow>& rows);

// What the load or save leaves in the store slot: the loaded cache, or none
// (nothing usable stored; a save); `set_aside` when the load found the file
// unreadable, set it aside and read the new, empty store instead.
struct StoreOutcome {
  std::optional<WellbeingCache> cache;
  bool set_aside = false;
};

// The load and the save done on the calling thread.
daxo::Result<StoreOutcome> wellbeing_snapshot_load_now(std::string_view account, std::string_view view,
                                                       const ServiceEnvironment& environment);
daxo::Result<StoreOutcome> wellbeing_snapshot_save_now(std::string_view account, std::string_view view,
                                                       const WellbeingCache& cache,
                                                       const ServiceEnvironment& environment);

// The same as jobs of the store slot: the work runs on a blocking-work
// thread, never on the task runtime's workers or the UI thread. The save owns
// its copy of the cache (its maps shared, not copied).
daxo::async::Task<daxo::Result<StoreOutcome>> wellbeing_snapshot_read(std::string account, std::string view,
                                                                      ServiceEnvironment environment);
daxo::async::Task<daxo::Result<StoreOutcome>> wellbeing_snapshot_save_task(std::string account, std::string view,
                                                                           WellbeingCache cache,
                                                                           ServiceEnvironment environment);

}  // namespace daxo_app_shared::wellbeing::store
