// How long the UI thread waits for `read_session_snapshot` while identity
// operations save the checkpoint and the stored session as they do: the
// fields change and the record write is staged under the client-state lock,
// and the write itself is committed after the lock is released.
//
// Two writer threads: one saves the checkpoint, one saves the session, each
// changing the fields the snapshot copies and staging under the lock, then
// committing to secure storage with no state lock held. The argument is the writers' pause between writes in
// microseconds: 0 keeps the lock saturated (a stress case no real sign-in
// reaches), 2000 is a burst of several hundred writes a second, still far
// more than identity operations, which wait on the network between writes. The benchmark thread plays the UI
// thread: it reads at random moments (a pause of 0 to 1 ms, from a fixed
// seed, between reads, so reads land anywhere inside the writes instead of
// only in the gaps between them) and times every snapshot on its own; p50,
// p99 and the maximum wait are reported as counters (target: p99 <= 2 ms). Run with the real file
// storage (scrambling, synchronised write, rename) and with storage in
// memory, which shows the lock and copy share alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "session_cache/client_state.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/temp_dir.hpp"

namespace {

namespace ns = daxo::quorrel_app::native_services;
namespace zr = daxo_app_shared::zrcore;

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  auto rank = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(rank, samples.size() - 1)];
}

std::shared_ptr<ns::SecureStorage> file_storage(const std::shared_ptr<daxo::standin::TempDir>& dir) {
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [dir]() -> std::optional<std::string> { return dir->path().string(); };
  return ns::make_file_secure_storage(settings);
}

zr::Checkpoint checkpoint_number(std::uint64_t n) {
  zr::Checkpoint c;
  c.version = zr::kCheckpointVersion;
  c.email = "ann@example.com";
  c.login_identifier = "ann";
  c.user_uuid = "0190f2a4-6c1e-7b3a-9d2e-4f5a6b7c8d9e";
  c.session_uuid = "0190f2a4-6c1e-7b3a-9d2e-000000000001";
  c.refresh_token = "refresh-" + std::to_string(n) + std::string(200, 'r');
  c.account_state = "active";
  c.account_status = "active";
  c.progress = zr::SignInProgress::Ready;
  c.first_name = "Ann";
  c.last_name = "Example";
  c.last_code_request_ms = 1'700'000'000'000 + n;
  return c;
}

// A signed-in client state of realistic size.
void sign_in() {
  daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
  client->primary_login_identifier = "ann@example.com";
  client->session_token = std::string(64, 't');
  client->user_uuid = "0190f2a4-6c1e-7b3a-9d2e-4f5a6b7c8d9e";
  client->account_email = "ann@example.com";
  client->identity_credential = std::string(900, 'j');
  client->identity_refresh_token = std::string(200, 'r');
  client->vessa_session_key = std::string(64, 'v');
  client->vessa_identity_token = std::string(900, 'n');
  client->user_meta_json = R"({"lang":"en","tz":"Europe/Berlin"})";
  client->device_json = std::string(400, 'd');
  client->session_json = std::string(300, 's');
  client->account_state = "active";
  client->status_message = "Restoring your account…";
  client->checkpoint = checkpoint_number(0);
  client->session_phase = zr::kSessionPhaseReady;
}

void snapshot_under_writes(benchmark::State& state, std::shared_ptr<ns::SecureStorage> storage) {
  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->secure_storage = std::move(storage);
  daxo_app_shared::install_native_services(bundle);
  sign_in();
  const std::chrono::microseconds writer_pause(state.range(0));

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> checkpoint_writes{0};
  std::atomic<std::uint64_t> session_writes{0};
  std::atomic<std::uint64_t> write_failures{0};

  // Saves the checkpoint: memory and the staged write under the lock, the
  // write after it.
  std::thread checkpoint_writer([&] {
    for (std::uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
      zr::Checkpoint next = checkpoint_number(n);
      daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
      client->identity_refresh_token = next.refresh_token;
      client->checkpoint = std::move(next);
      client->checkpoint_unsaved = false;
      zr::StagedRecordWrite write = zr::stage_checkpoint(*client->checkpoint);
      client.unlock();
      if (!zr::commit_record_write(std::move(write)).ok()) {
        write_failures.fetch_add(1, std::memory_order_relaxed);
      }
      checkpoint_writes.fetch_add(1, std::memory_order_relaxed);
      if (writer_pause.count() > 0) std::this_thread::sleep_for(writer_pause);
    }
  });
  // Saves the session after changing its fields: staged under the lock,
  // written after it.
  std::thread session_writer([&] {
    for (std::uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
      daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
      client->session_token = "token-" + std::to_string(n) + std::string(58, 't');
      client->status_message = (n % 2 == 0) ? "" : "Restoring your account…";
      zr::StagedRecordWrite write = zr::stage_persisted_session(*client);
      client.unlock();
      if (!zr::commit_record_write(std::move(write)).ok()) {
        write_failures.fetch_add(1, std::memory_order_relaxed);
      }
      session_writes.fetch_add(1, std::memory_order_relaxed);
      if (writer_pause.count() > 0) std::this_thread::sleep_for(writer_pause);
    }
  });

  // Both writers are under way before the first timed read.
  while (checkpoint_writes.load() == 0 || session_writes.load() == 0) std::this_thread::yield();

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::uint64_t copied_bytes = 0;
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> pause_micros(0, 1000);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(pause_micros(random)));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    zr::SessionSnapshot snapshot = daxo_app_shared::read_session_snapshot();
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    micros.push_back(took.count());
    copied_bytes += snapshot.status_message.size() + (snapshot.checkpoint ? 1 : 0);
    benchmark::DoNotOptimize(snapshot);
  }

  stop.store(true);
  checkpoint_writer.join();
  session_writer.join();
  if (write_failures.load() != 0) state.SkipWithError("a record write failed");
  daxo_app_shared::clear_native_services();
  {
    // Leave a signed-out state for the next run.
    daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
    const std::uint64_t generation = client->sign_in_generation;
    *client = daxo_app_shared::ClientState{};
    client->sign_in_generation = generation + 1;
  }

  benchmark::DoNotOptimize(copied_bytes);
  state.counters["checkpoint_writes"] = static_cast<double>(checkpoint_writes.load());
  state.counters["session_writes"] = static_cast<double>(session_writes.load());
  state.counters["p50_ms"] = percentile(micros, 0.50) / 1000.0;
  state.counters["p99_ms"] = percentile(micros, 0.99) / 1000.0;
  state.counters["max_ms"] = percentile(micros, 1.0) / 1000.0;
}

// The real file storage in a private temporary folder.
void BM_SessionSnapshotUnderWritesFileStore(benchmark::State& state) {
  snapshot_under_writes(state, file_storage(std::make_shared<daxo::standin::TempDir>()));
}
BENCHMARK(BM_SessionSnapshotUnderWritesFileStore)
    ->Arg(0)
    ->Arg(2000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same with storage in memory: the lock and copy alone.
void BM_SessionSnapshotUnderWritesMemoryStore(benchmark::State& state) {
  snapshot_under_writes(state, std::make_shared<daxo::standin::MemorySecureStorage>());
}
BENCHMARK(BM_SessionSnapshotUnderWritesMemoryStore)
    ->Arg(0)
    ->Arg(2000)
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
