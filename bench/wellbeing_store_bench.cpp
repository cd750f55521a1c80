// The wellbeing store on a view of 100 habits x 400 days (40,000 cells with
// goals, weekly periods, a habit and a policy record each), ratios in one run:
// - a save after one changed cell against a save under a new generation
//   (every row rewritten);
// - a load (rows to cache) against parse_json_value of the same payload
//   bytes.
// Beside them, the parts of a save: the document made without the memo of
// the last one and with it after one changed cell, and the row upsert alone
// of a whole unchanged document and of the same document under a new
// generation (it reads the document twice and compares every stored payload;
// a save with the memo hands the store only the changed rows instead).
// Targets (measured at load 19 on four cores): the save after one changed cell
// at most half the save under a new generation (34.8 against 116 ms, 0.30); the
// load at most 1.3 times parse_json_value of the same payload (114 against 114
// ms, 1.00); the document with the memo after one changed cell at most 0.3 of
// the document without it (16.0 against 77.4 ms, 0.21); the unchanged upsert at
// most half the upsert under a new generation (it reads and compares what it
// would write; 45 against 118 ms, 0.38).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_db.hpp"
#include "core/wellbeing/store/wellbeing_snapshot.hpp"
#include "quorrel_time/civil.hpp"
#include "standin/temp_dir.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::wellbeing;
using namespace daxo_app_shared::wellbeing::store;

std::string habit_uuid(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "6f1c0000-0000-4000-8000-%012d", i);
  return buf;
}

WellbeingCache big_cache() {
  WellbeingCache cache;
  cache.generation = "generation-1";
  cache.from_date = "2025-01-01";
  cache.to_date = "2026-02-05";
  cache.catalogue_complete = true;
  RecordMap& records = unique_map(cache.records);
  CellMap& cells = unique_map(cache.cells);
  CellMap& periods = unique_map(cache.periods);
  const std::int64_t first_day = *daxo::quorrel_time::parse_date_text("2025-01-01");
  for (int h = 0; h < 100; ++h) {
    const std::string uuid = habit_uuid(h);
    cache.order.push_back(uuid);
    Record habit;
    habit.kind = "habit";
    habit.uuid = uuid;
    habit.version = 3;
    habit.revision = std::string(64, 'a');
    habit.body = R"({"colour":"#3366ff","start_date":"2025-01-01","title":"Walk","uuid":")" + uuid + "\"}";
    records.insert_or_assign(TextPair{"habit", uuid}, habit);
    Record policy = habit;
    policy.kind = "policy";
    policy.uuid = uuid + "-p";
    policy.parent_uuid = uuid;
    records.insert_or_assign(TextPair{"policy", policy.uuid}, policy);
    cache.policy_ids[uuid].insert(policy.uuid);
    for (int d = 0; d < 400; ++d) {
      const std::string date = daxo::quorrel_time::format_date_text(first_day + d);
      Cell cell;
      cell.habit_uuid = uuid;
      cell.date = date;
      cell.period_start = date;
      cell.period_end = date;
      cell.state = d % 3 ? "success" : "failed";
      cell.value = std::to_string(d % 7);
      cell.goal = R"({"comparator":"at_least","expected":true,"maximum":"","value":"5"})";
      cell.unit = "km";
      cell.flags = static_cast<std::uint16_t>(d % 4);
      cell.progress = (d % 7) / 5.0;
      cell.version = d + 1;
      cell.policy_uuid = policy.uuid;
      cell.answer_kind = "quantity";
      if (d % 7 == 0) periods.insert_or_assign(TextPair{uuid, date}, cell);
      cells.insert_or_assign(TextPair{uuid, date}, std::move(cell));
    }
  }
  cache.coverage.ranges[habit_uuid(0)] = {{"2025-01-01", "2026-02-05"}};
  return cache;
}

struct Store {
  daxo::standin::TempDir dir;
  std::string path = (dir.path() / "wellbeing.sqlite3").string();
  WellbeingCache cache = big_cache();
  Store() {
    if (!wellbeing_snapshot_write(path, "today", cache).ok()) std::abort();
  }
};

void BM_SaveAfterOneChangedCell(benchmark::State& state) {
  Store store;
  int round = 0;
  for (auto _ : state) {
    Cell& cell = unique_map(store.cache.cells).begin()->second;
    cell.value = std::to_string(++round);
    if (!wellbeing_snapshot_write(store.path, "today", store.cache).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveAfterOneChangedCell)->Unit(benchmark::kMillisecond);

void BM_SaveUnderNewGeneration(benchmark::State& state) {
  Store store;
  int round = 0;
  for (auto _ : state) {
    store.cache.generation = "generation-" + std::to_string(++round + 1);
    if (!wellbeing_snapshot_write(store.path, "today", store.cache).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveUnderNewGeneration)->Unit(benchmark::kMillisecond);

void BM_LoadRowsToCache(benchmark::State& state) {
  Store store;
  auto db = wellbeing_db_open(store.path);
  auto rows = wellbeing_snapshot_prefix_rows(*db, "collection:today/");
  std::size_t bytes = 0;
  for (const auto& row : *rows) bytes += row.payload.size();
  for (auto _ : state) {
    auto cache = wellbeing_cache_from_rows(*rows);
    if (!cache.ok()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(cache);
  }
  state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadRowsToCache)->Unit(benchmark::kMillisecond);

void BM_ParseSamePayloadBytes(benchmark::State& state) {
  Store store;
  auto db = wellbeing_db_open(store.path);
  auto rows = wellbeing_snapshot_prefix_rows(*db, "collection:today/");
  for (auto _ : state) {
    for (const auto& row : *rows) {
      auto value = json::parse_json_value(row.payload);
      benchmark::DoNotOptimize(value);
    }
  }
}
BENCHMARK(BM_ParseSamePayloadBytes)->Unit(benchmark::kMillisecond);

void BM_DocumentWithoutMemo(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    auto doc = wellbeing_snapshot_document(store.cache);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_DocumentWithoutMemo)->Unit(benchmark::kMillisecond);

void BM_DocumentWithMemoAfterOneChangedCell(benchmark::State& state) {
  Store store;
  SnapshotDocumentMemo memo;
  (void)wellbeing_snapshot_document(store.cache, memo);
  int round = 0;
  for (auto _ : state) {
    unique_map(store.cache.cells).begin()->second.value = std::to_string(++round);
    auto doc = wellbeing_snapshot_document(store.cache, memo);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_DocumentWithMemoAfterOneChangedCell)->Unit(benchmark::kMillisecond);

void BM_UpsertUnchangedDocument(benchmark::State& state) {
  Store store;
  auto doc = *wellbeing_snapshot_document(store.cache);
  for (auto _ : state) {
    auto db = wellbeing_db_open(store.path);
    if (!wellbeing_snapshot_upsert_rows(*db, "today", store.cache.generation, doc).ok()) state.SkipWithError("upsert failed");
  }
}
BENCHMARK(BM_UpsertUnchangedDocument)->Unit(benchmark::kMillisecond);

void BM_UpsertDocumentUnderNewGeneration(benchmark::State& state) {
  Store store;
  auto doc = *wellbeing_snapshot_document(store.cache);
  int round = 0;
  for (auto _ : state) {
    auto db = wellbeing_db_open(store.path);
    if (!wellbeing_snapshot_upsert_rows(*db, "today", "gen" + std::to_string(++round), doc).ok()) {
      state.SkipWithError("upsert failed");
    }
  }
  state.counters["document_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_UpsertDocumentUnderNewGeneration)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
