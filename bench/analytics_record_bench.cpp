// One "screen_opened" recording against a full ledger (512 pending events), as
// the UI thread sees it: lock, enqueue into the in-memory ledger (evicting the
// oldest unkeyed event), unlock, and hand the write to the ledger writer, which
// encodes and writes (synchronised, atomic) on its own thread meanwhile.
// Every recording is timed on its own; p50, p99 and the maximum are counters.
// Target: p99 at most 0.3 ms, with the file storage and with storage in
// memory: a recording waits at most for one snapshot of the ledger, which
// the writer encodes under the same lock (about 0.2 ms at 512 events; with
// storage in memory the writer is free more often, so more recordings meet
// one). Measured p50 0.004 ms; p99 0.004 to 0.03 ms with files, 0.1 to 0.24
// ms in memory.
// The "UntilWritten" variant also waits for the write: the time until the
// recording is in the store, which no UI thread waits for. After each
// recording the same bytes are written straight through the storage, timed
// on their own. Targets: p50 at most 1.4 times that bare write's p50 (the
// writer's wake-up and the encoding of the ledger, about 0.2 ms, on top of
// the same write; measured 1.13 to 1.20), p99 at most twice its p99
// (`p99_vs_bare_write`: the same 0.2 ms on a quiet disk's 1.5 ms tail, and
// two tails of 20 samples each; measured 1.14 to 1.61 in three runs of 2,000
// recordings each, both ledger sizes, at load 11 to 17). The bare write's p99 is the disk's: its
// synchronised write and rename waited 1.4 to 7 ms at load 11 to 17 and
// 11.8 ms at load 27 with other programs writing to the same disk, so a
// fixed bound in milliseconds (5 ms was stated before) measures the disk's
// other users, not the ledger.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/analytics_ledger.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/temp_dir.hpp"

namespace {

namespace ns = daxo::quorrel_app::native_services;
namespace an = daxo_app_shared::analytics;

constexpr std::uint64_t kStartMicros = 1'700'000'000'000'000;

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  auto rank = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(rank, samples.size() - 1)];
}

// Storage in memory, for telling the ledger's own work (decode, enqueue,
// encode) apart from the file storage's (scrambling, write, fsync, rename).
using MemoryStorage = daxo::standin::MemorySecureStorage;

std::shared_ptr<ns::SecureStorage> file_storage(std::shared_ptr<daxo::standin::TempDir> dir) {
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [dir]() -> std::optional<std::string> { return dir->path().string(); };
  return ns::make_file_secure_storage(settings);
}

void record_against_full_ledger(benchmark::State& state, std::shared_ptr<ns::SecureStorage> storage,
                                bool until_written = false) {
  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->secure_storage = std::move(storage);
  daxo_app_shared::install_native_services(bundle);
  std::uint64_t now = kStartMicros;
  an::set_analytics_clock_for_tests([&now] { return now; });

  // A full ledger of screen openings under an account, with `range(0)`
  // remembered sent keys (0, or the most kept), written through the save path.
  std::size_t stored_bytes = 0;
  std::string stored_text;
  {
    std::lock_guard<std::mutex> guard(an::analytics_lock());
    auto ledger = an::analytics_ledger_load();
    if (!ledger) {
      state.SkipWithError("ledger unavailable");
      return;
    }
    ledger->account_uuid = "0190f2a4-6c1e-7b3a-9d2e-4f5a6b7c8d9e";
    for (std::size_t i = 0; i < an::kMaxPendingEvents; ++i) {
      now += 1'000'000;
      an::analytics_ledger_enqueue(*ledger, "screen_opened", "calendar_month", "", ledger->account_uuid);
    }
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      ledger->sent_keys.push_back(ledger->account_uuid + ":calendar_event_created:" + std::to_string(i));
    }
    if (!an::analytics_ledger_save(*ledger)) {
      state.SkipWithError("saving the ledger failed");
      return;
    }
    stored_text = an::encode_ledger(*ledger);
    stored_bytes = stored_text.size();
  }

  // With the write waited for, each recording is followed by a write of the
  // same bytes straight through the storage, timed on its own: the storage's
  // share (scrambling, write, fsync, rename) at the same moment of the run.
  std::vector<double> micros, bare_micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    now += 250'000;
    auto start = std::chrono::steady_clock::now();
    an::analytics_record_screen_opened("calendar_week");
    if (until_written && !an::analytics_ledger_wait_written()) state.SkipWithError("the write failed");
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    micros.push_back(took.count());
    if (until_written) {
      start = std::chrono::steady_clock::now();
      if (!bundle->secure_storage->write("bench.bare_ledger", stored_text).ok()) state.SkipWithError("storage failed");
      took = std::chrono::steady_clock::now() - start;
      bare_micros.push_back(took.count());
    }
  }
  if (!an::analytics_ledger_wait_written()) state.SkipWithError("the write failed");

  {
    std::lock_guard<std::mutex> guard(an::analytics_lock());
    auto ledger = an::analytics_ledger_load();
    if (!ledger || ledger->pending.size() != an::kMaxPendingEvents) {
      state.SkipWithError("the ledger did not stay full");
    }
  }
  an::set_analytics_clock_for_tests(nullptr);
  daxo_app_shared::clear_native_services();

  state.counters["ledger_bytes"] = static_cast<double>(stored_bytes);
  state.counters["p50_ms"] = percentile(micros, 0.50) / 1000.0;
  state.counters["p99_ms"] = percentile(micros, 0.99) / 1000.0;
  state.counters["max_ms"] = percentile(micros, 1.0) / 1000.0;
  if (until_written) {
    state.counters["bare_write_p50_ms"] = percentile(bare_micros, 0.50) / 1000.0;
    state.counters["bare_write_p99_ms"] = percentile(bare_micros, 0.99) / 1000.0;
    state.counters["p50_vs_bare_write"] = percentile(micros, 0.50) / percentile(bare_micros, 0.50);
    state.counters["p99_vs_bare_write"] = percentile(micros, 0.99) / percentile(bare_micros, 0.99);
  }
}
// The real file storage in a private temporary folder.
void BM_ScreenOpenedFullLedger(benchmark::State& state) {
  record_against_full_ledger(state, file_storage(std::make_shared<daxo::standin::TempDir>()));
}
BENCHMARK(BM_ScreenOpenedFullLedger)
    ->Arg(0)
    ->Arg(static_cast<std::int64_t>(an::kMaxSentKeys))
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);

// The recording and its write, until the store holds it.
void BM_ScreenOpenedFullLedgerUntilWritten(benchmark::State& state) {
  record_against_full_ledger(state, file_storage(std::make_shared<daxo::standin::TempDir>()), true);
}
BENCHMARK(BM_ScreenOpenedFullLedgerUntilWritten)
    ->Arg(0)
    ->Arg(static_cast<std::int64_t>(an::kMaxSentKeys))
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);

// The same recording with the storage in memory: the ledger's share.
void BM_ScreenOpenedFullLedgerMemoryStore(benchmark::State& state) {
  record_against_full_ledger(state, std::make_shared<MemoryStorage>());
}
BENCHMARK(BM_ScreenOpenedFullLedgerMemoryStore)
    ->Arg(0)
    ->Arg(static_cast<std::int64_t>(an::kMaxSentKeys))
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);

// The file storage's share: one write of a ledger-sized value (126 KB, the
// full ledger with no sent keys) and one read back.
void BM_SecureStoreWriteRead(benchmark::State& state) {
  auto dir = std::make_shared<daxo::standin::TempDir>();
  auto storage = file_storage(dir);
  std::string value(static_cast<std::size_t>(state.range(0)), 'x');
  std::vector<double> write_micros;
  std::vector<double> read_micros;
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    auto written = storage->write("bench.value", value);
    auto b = std::chrono::steady_clock::now();
    auto read = storage->read("bench.value");
    auto c = std::chrono::steady_clock::now();
    if (!written.ok() || !read.ok()) state.SkipWithError("storage failed");
    write_micros.push_back(std::chrono::duration<double, std::micro>(b - a).count());
    read_micros.push_back(std::chrono::duration<double, std::micro>(c - b).count());
  }
  state.counters["write_p50_ms"] = percentile(write_micros, 0.50) / 1000.0;
  state.counters["write_p99_ms"] = percentile(write_micros, 0.99) / 1000.0;
  state.counters["read_p50_ms"] = percentile(read_micros, 0.50) / 1000.0;
  state.counters["read_p99_ms"] = percentile(read_micros, 0.99) / 1000.0;
}
BENCHMARK(BM_SecureStoreWriteRead)->Arg(126 * 1024)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
