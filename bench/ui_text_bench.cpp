// Interface text lookup (`ui_text`) once the local settings are loaded: heap
// allocations per call (counted by a replaced global operator new in this
// program only) and time per call against an uncontended mutex lock+unlock.
// Targets (measured at load 25 on four cores): no allocation per call; a lookup
// at most an uncontended mutex lock and unlock (2.5 against 3.4 ns, 0.75); a
// lookup over random (language, section, id) triples of every language at most
// 1.2 times over English only (BM_TranslateRandomTriples/1 against /0: the
// tables of 24 languages against one in the cache) -- 1.92 against 1.53 ns,
// 1.25 (1.24 in a second run), short of it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_texts/translations.hpp"
#include "standin/temp_dir.hpp"

#include "alloc_counter.hpp"


namespace {

namespace ns = daxo::quorrel_app::native_services;

// The real file storage in a private folder, installed as the native services,
// and the local settings loaded once (the first-run save included).
class Installed {
 public:
  Installed() {
    ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
    settings.base_folder = [dir = dir_]() -> std::optional<std::string> { return dir->path().string(); };
    auto bundle = std::make_shared<ns::NativeServices>();
    bundle->secure_storage = ns::make_file_secure_storage(settings);
    daxo_app_shared::install_native_services(bundle);
    (void)daxo_app_shared::local_settings();
  }
  ~Installed() { daxo_app_shared::clear_native_services(); }

 private:
  std::shared_ptr<daxo::standin::TempDir> dir_ = std::make_shared<daxo::standin::TempDir>();
};

Installed& installed() {
  static Installed instance;
  return instance;
}

// Nanoseconds of one uncontended lock+unlock, from a plain timed loop.
double mutex_baseline_ns() {
  static const double value = [] {
    std::mutex m;
    constexpr int kRounds = 5'000'000;
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kRounds; ++i) {
        m.lock();
        benchmark::ClobberMemory();
        m.unlock();
      }
      std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count() / kRounds);
    }
    return best;
  }();
  return value;
}

void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_MutexLockUnlock);

// Args: section, id. (0, 45) sits early in section 0; (19, 167) is the last
// row of the longest section; (20, 999999) is missing and falls through to the
// "[Missing translation]" text after a full scan of the section.
void BM_UiText(benchmark::State& state) {
  installed();
  auto section = static_cast<std::int32_t>(state.range(0));
  auto id = static_cast<std::uint32_t>(state.range(1));
  double baseline = mutex_baseline_ns();
  std::uint64_t before = daxo::bench::allocations_so_far();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(daxo_app_shared::ui_text(section, id));
  }
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  std::uint64_t allocations = daxo::bench::allocations_so_far() - before;
  auto iterations = static_cast<double>(state.iterations());
  state.counters["allocs_total"] = static_cast<double>(allocations);
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / iterations;
  state.counters["mutex_ns"] = baseline;
  state.counters["ratio_vs_mutex"] = took.count() / iterations / baseline;
}
BENCHMARK(BM_UiText)->Args({0, 45})->Args({19, 167})->Args({20, 999999});

// Control for the counter: one heap string per iteration must read 1.
void BM_AllocationCounterControl(benchmark::State& state) {
  std::uint64_t before = daxo::bench::allocations_so_far();
  for (auto _ : state) {
    std::string text(64, 'x');
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(daxo::bench::allocations_so_far() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AllocationCounterControl);

// The lookup alone, without the settings read.
void BM_Translate(benchmark::State& state) {
  auto section = static_cast<std::int32_t>(state.range(0));
  auto id = static_cast<std::uint32_t>(state.range(1));
  std::uint64_t before = daxo::bench::allocations_so_far();
  for (auto _ : state) {
    benchmark::DoNotOptimize(daxo_app_shared::translate(daxo_app_shared::AppLanguage::En, section, id));
  }
  state.counters["allocs_total"] = static_cast<double>(daxo::bench::allocations_so_far() - before);
}
BENCHMARK(BM_Translate)->Args({0, 45})->Args({19, 167})->Args({20, 999999});

// Random (language, section, id) triples drawn from the whole catalogue, made
// once before timing; the same ids are looked up in every language (arg 1),
// in English only (arg 0) or in one language, so the runs differ only in the
// language.
struct Triple {
  daxo_app_shared::AppLanguage language;
  std::int32_t section;
  std::uint32_t id;
};

constexpr int kEveryLanguage = -1;

// `language`: kEveryLanguage, or the one language every triple is looked up in.
std::vector<Triple> make_triples(int language) {
  std::vector<std::pair<std::int32_t, std::uint32_t>> keys;
  for (const auto& section : daxo_app_shared::languages::data::kUiCatalogue[static_cast<std::size_t>(
           daxo_app_shared::AppLanguage::En)]) {
    for (const auto& entry : section.entries) keys.emplace_back(section.section, entry.id);
  }
  std::mt19937 random(20261217);
  std::vector<Triple> out;
  for (int i = 0; i < 4096; ++i) {
    // Both draws happen in every run, so the runs look up the same ids.
    auto key = keys[random() % keys.size()];
    auto drawn =
        static_cast<daxo_app_shared::AppLanguage>(random() % daxo_app_shared::languages::data::kLanguageCount);
    auto chosen = language == kEveryLanguage ? drawn : static_cast<daxo_app_shared::AppLanguage>(language);
    out.push_back({chosen, key.first, key.second});
  }
  return out;
}

const std::vector<Triple>& random_triples(bool all_languages) {
  static const std::vector<Triple> every = make_triples(kEveryLanguage);
  static const std::vector<Triple> english = make_triples(static_cast<int>(daxo_app_shared::AppLanguage::En));
  return all_languages ? every : english;
}

void run_triples(benchmark::State& state, const std::vector<Triple>& triples) {
  std::uint64_t before = daxo::bench::allocations_so_far();
  std::size_t next = 0;
  for (auto _ : state) {
    const Triple& t = triples[next];
    next = (next + 1) & 4095;
    benchmark::DoNotOptimize(daxo_app_shared::translate(t.language, t.section, t.id));
  }
  state.counters["allocs_total"] = static_cast<double>(daxo::bench::allocations_so_far() - before);
}

void BM_TranslateRandomTriples(benchmark::State& state) { run_triples(state, random_triples(state.range(0) != 0)); }
// Arg 0: English only; arg 1: every language. The target: arg 1 within 1.2x of arg 0.
BENCHMARK(BM_TranslateRandomTriples)->Arg(0)->Arg(1);

// The same ids in one language (arg: its AppLanguage value); each translated
// language stays within 1.2x of English (AppLanguage::En).
void BM_TranslateOneLanguage(benchmark::State& state) {
  const std::vector<Triple> triples = make_triples(static_cast<int>(state.range(0)));
  run_triples(state, triples);
}
BENCHMARK(BM_TranslateOneLanguage)->DenseRange(0, static_cast<int>(daxo_app_shared::languages::data::kLanguageCount) - 1);

}  // namespace

BENCHMARK_MAIN();
