// The sharing dialog's change list and its merge of a further access page:
// time per grant at 10,000 grants against at 1,000 (both are keyed by
// principal id, so the ratio stays near 1; a nested scan would make it about
// 10). Half the current grants change role, a tenth are removed and as many
// new people are added; the page repeats a tenth of the held grants.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/veltan/calendar_admin/calendar_sharing.hpp"

namespace {

using daxo_app_shared::veltan::access_changes;
using daxo_app_shared::veltan::AccessEntry;
using daxo_app_shared::veltan::AccessPage;
using daxo_app_shared::veltan::SharingDialogState;
using daxo_app_shared::veltan::sharing_merge_access_page;
using daxo_app_shared::veltan::StagedAccessRow;
using Clock = std::chrono::steady_clock;

struct Lists {
  std::vector<StagedAccessRow> current;
  std::vector<StagedAccessRow> staged;
};

Lists lists_of(std::size_t grants) {
  Lists out;
  for (std::size_t i = 0; i < grants; ++i) {
    const std::string id = "0190d3a0-7c1e-7000-8000-" + std::to_string(100000000000 + i);
    out.current.push_back(StagedAccessRow{id, "reader", std::nullopt});
    if (i % 10 == 0) continue;  // removed
    out.staged.push_back(StagedAccessRow{id, i % 2 == 0 ? "writer" : "reader", std::nullopt});
  }
  for (std::size_t i = 0; i < grants / 10; ++i)
    out.staged.push_back(StagedAccessRow{"new-" + std::to_string(i), "reader", std::nullopt});
  return out;
}

// Milliseconds per grant of one change list.
double per_grant_ms(const Lists& lists) {
  const auto start = Clock::now();
  auto changes = access_changes(lists.current, lists.staged);
  benchmark::DoNotOptimize(changes.data());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
         static_cast<double>(lists.current.size());
}

void BM_ChangeListTenThousandVsThousand(benchmark::State& state) {
  const Lists thousand = lists_of(1000), ten_thousand = lists_of(10000);
  double small = 1e300, big = 1e300;
  for (auto _ : state) {
    // Interleaved rounds, the best of each size: a busy machine slows both.
    for (int round = 0; round < 15; ++round) {
      small = std::min(small, per_grant_ms(thousand));
      big = std::min(big, per_grant_ms(ten_thousand));
    }
  }
  state.counters["per_grant_us_1000"] = small * 1000;
  state.counters["per_grant_us_10000"] = big * 1000;
  state.counters["per_grant_ratio"] = big / small;  // target: at most 1.5
}
BENCHMARK(BM_ChangeListTenThousandVsThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

AccessEntry grant(const std::string& id) {
  AccessEntry e;
  e.texts = {"reader", "user", id, "", "direct"};
  return e;
}

// A state holding `grants` grants and staged rows, and a page of as many
// entries (a tenth already held).
std::pair<SharingDialogState, AccessPage> merge_of(std::size_t grants) {
  SharingDialogState state;
  state.snapshot.emplace();
  for (std::size_t i = 0; i < grants; ++i) {
    const std::string id = "held-" + std::to_string(100000000 + i);
    state.snapshot->access.push_back(grant(id));
    state.staged_rows.push_back(StagedAccessRow{id, "reader", std::nullopt});
  }
  AccessPage page;
  for (std::size_t i = 0; i < grants; ++i)
    page.entries.push_back(grant(i % 10 == 0 ? "held-" + std::to_string(100000000 + i)
                                             : "page-" + std::to_string(100000000 + i)));
  page.total = 2 * grants;
  return {std::move(state), std::move(page)};
}

double merge_per_grant_ms(std::size_t grants) {
  auto [state, page] = merge_of(grants);
  const auto start = Clock::now();
  sharing_merge_access_page(state, std::move(page));
  benchmark::DoNotOptimize(state.staged_rows.data());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(grants);
}

void BM_AccessPageMergeTenThousandVsThousand(benchmark::State& state) {
  double small = 1e300, big = 1e300;
  for (auto _ : state) {
    for (int round = 0; round < 15; ++round) {
      small = std::min(small, merge_per_grant_ms(1000));
      big = std::min(big, merge_per_grant_ms(10000));
    }
  }
  state.counters["per_grant_us_1000"] = small * 1000;
  state.counters["per_grant_us_10000"] = big * 1000;
  state.counters["per_grant_ratio"] = big / small;  // target: at most 1.5
}
BENCHMARK(BM_AccessPageMergeTenThousandVsThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
