// The sharing dialog's change list and its merge of a further access page:
// time per grant at 10,000 grants against at 1,000 (both are keyed by
// principal id, so the ratio stays near 1; a nested scan would make it about
// 10). Half the current grants change role, a tenth are removed and as many
// new people are added; the page repeats a tenth of the held grants.
//
// The open dialog's steady frame (500 grants held, about 50 rows mounted)
// against a frame that rebuilds both tabs of the same state (the target: at
// most 2 %, with no widget invalidated or laid out again in the steady
// frames, counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "core/veltan/calendar_admin/calendar_sharing.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_controller/activity.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "shell/dialogs/calendar/sharing/sharing_dialog.hpp"

namespace {

using daxo_app_shared::veltan::access_changes;
using daxo_app_shared::veltan::AccessEntry;
using daxo_app_shared::veltan::AccessPage;
using daxo_app_shared::veltan::SharingDialogState;
using daxo_app_shared::veltan::sharing_merge_access_page;
using daxo_app_shared::veltan::StagedAccessRow;
using Clock = std::chrono::steady_clock;

// The per-grant rounds build their lists and states afresh and free them
// after the timed part. At 1,000 grants the next round's new blocks come
// from memory the process holds; at 10,000 glibc by its own rules hands the
// freed blocks back to the kernel (they are mapped on their own, or the heap
// top passes the trim threshold), so a timed merge at that size first
// faults in some 850 zeroed pages the smaller one never sees and the ratio
// weighs the allocator's give-back rule rather than the work. Here freed
// memory stays with the process at every size, for every benchmark.
const bool kFreedMemoryKept = [] {
  return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
}();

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

// Interleaved rounds, the best of each size (a busy machine slows both):
// milliseconds per grant at 1,000 and 10,000 grants and their ratio.
void per_grant_counters(benchmark::State& state, const std::function<double(std::size_t)>& measure) {
  if (!kFreedMemoryKept) state.SkipWithError("the allocator did not take the thresholds");
  double small = 1e300, big = 1e300;
  for (auto _ : state) {
    for (int round = 0; round < 15; ++round) {
      small = std::min(small, measure(1000));
      big = std::min(big, measure(10000));
    }
  }
  state.counters["per_grant_us_1000"] = small * 1000;
  state.counters["per_grant_us_10000"] = big * 1000;
  state.counters["per_grant_ratio"] = big / small;
}

void BM_ChangeListTenThousandVsThousand(benchmark::State& state) {
  const Lists thousand = lists_of(1000), ten_thousand = lists_of(10000);
  // target: a ratio of at most 1.5
  per_grant_counters(state, [&](std::size_t n) { return per_grant_ms(n == 1000 ? thousand : ten_thousand); });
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
  per_grant_counters(state, merge_per_grant_ms);  // target: a ratio of at most 1.5
}
BENCHMARK(BM_AccessPageMergeTenThousandVsThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

// The access list as the dialog loads it: pages of 50 merged one after
// another up to `grants`, milliseconds per grant of the whole load (an
// exact reserve per page made this grow with the list's length).
double paged_load_per_grant_ms(std::size_t grants) {
  SharingDialogState state;
  state.snapshot.emplace();
  std::vector<AccessPage> pages;
  for (std::size_t at = 0; at < grants; at += 50) {
    AccessPage& page = pages.emplace_back();
    for (std::size_t i = at; i < std::min(at + 50, grants); ++i)
      page.entries.push_back(grant("page-" + std::to_string(100000000 + i)));
    page.total = grants;
  }
  const auto start = Clock::now();
  for (AccessPage& page : pages) sharing_merge_access_page(state, std::move(page));
  benchmark::DoNotOptimize(state.staged_rows.data());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(grants);
}

void BM_PagedLoadTenThousandVsThousand(benchmark::State& state) {
  per_grant_counters(state, paged_load_per_grant_ms);
}
BENCHMARK(BM_PagedLoadTenThousandVsThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace sh = daxo_app_shared::shell::sharing;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;

// The dialog open on a loaded calendar of 500 direct grants; the body is kept
// so a round can rebuild its tabs. Its body, at its upper bound, shows about
// eight rows, so the Share list, scrolled to its top, mounts 45 more below
// them (about 50 mounted).
struct OpenSharingDialog {
  qc::Controller c{qc::ViewportMetrics{1280.0f, 900.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  daxo::quorrel_widgets::calendar::CalendarStore store;
  std::shared_ptr<sh::SharingDialogBody> body;

  OpenSharingDialog() {
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    daxo_app_shared::shell::CalendarRowTexts row(23);
    row[0] = "cal-s";
    row[4] = "Dana Owner";
    row[5] = "Team";
    row[7] = "#336699";
    row[15] = "owner";
    row[20] = "true";
    sh::CalendarSharingContext context{row, daxo_app_shared::host::host_handles_new(store),
                                       daxo_app_shared::veltan::SharingRecords{}, {}};
    {
      std::lock_guard guard(context.records.state->lock);
      SharingDialogState& state = context.records.state->state;
      state.snapshot.emplace();
      for (std::size_t i = 0; i < 500; ++i) {
        AccessEntry e = grant("p-" + std::to_string(1000 + i));
        e.texts[0] = i % 3 == 0 ? "writer" : "reader";
        std::array<std::string, 14> card;
        card[0] = e.texts[2];
        card[1] = "Person " + std::to_string(i);
        e.card = daxo_app_shared::veltan::AccessCardTexts(std::move(card));
        state.snapshot->access.push_back(std::move(e));
      }
      state.snapshot->access_total = 500;
      state.staged_rows = daxo_app_shared::veltan::visible_direct_access(state.snapshot->access);
    }
    ov::DialogOptions options = sh::sharing_dialog_options(context);
    options.content = ov::DialogBodyBuilder([this, context](ov::DialogContext& d) -> ov::DialogRefresher {
      body = sh::sharing_dialog_open(context, d);
      return [held = body](qc::Controller& c, const ov::DialogFrameContext& f) { sh::sharing_dialog_build(*held, c, f); };
    });
    ov::overlay_open(overlays, daxo_app_shared::host::dialog_style_from_theme(), std::move(options));
    frame();
    widen_the_list();
    for (int i = 0; i < 6; ++i) frame();
  }
  void widen_the_list() {
    if (body && body->rows_binding) body->rows_binding->list.borrow_mut()->overscan = 45;
  }
  ~OpenSharingDialog() {
    body.reset();
    std::vector<ov::OverlayId> open;
    {
      std::lock_guard lock(overlays.runtime->m);
      for (const auto& entry : overlays.runtime->rt.stack) open.push_back(entry.id);
    }
    for (ov::OverlayId id : open) ov::overlay_close(overlays, id);
    frame();
  }
  void frame() {
    ov::overlay_runtime_frame_pass(overlays, c);
    qc::controller_flush_layout(c);
  }
  std::size_t mounted() const {
    return body && body->rows_binding ? lv::virtual_list_mounted_keys(body->rows_binding->list).size() : 0;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_SteadySharingFrameVsRebuildingBothTabs(benchmark::State& state) {
  OpenSharingDialog open;
  if (!open.body) {
    state.SkipWithError("the dialog did not open");
    return;
  }
  std::vector<double> steady, rebuild;
  std::uint64_t invalidated = 0, laid_out = 0;
  for (auto _ : state) {
    // Interleaved: a rebuilding frame, then steady frames of the same state.
    for (int round = 0; round < 20; ++round) {
      auto start = Clock::now();
      sh::sharing_share_tab_build(open.c, *open.body);
      sh::sharing_current_tab_build(open.c, *open.body);
      open.widen_the_list();
      open.frame();
      rebuild.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      for (int i = 0; i < 3; ++i) open.frame();  // the rebuilt rows settle
      qc::set_controller_metrics_enabled_for_testing(true);
      qc::controller_activity_reset(open.c.activity);
      for (int i = 0; i < 10; ++i) {
        start = Clock::now();
        open.frame();
        steady.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      for (const auto& [name, count] : open.c.activity.dirty_widgets) invalidated += count;
      for (const auto& [name, count] : open.c.activity.layout_widgets) laid_out += count;
      qc::set_controller_metrics_enabled_for_testing(false);
    }
  }
  const double steady_us = median(steady), rebuild_us = median(rebuild);
  state.counters["mounted_rows"] = static_cast<double>(open.mounted());
  state.counters["steady_us"] = steady_us;
  state.counters["rebuild_us"] = rebuild_us;
  state.counters["steady_share"] = steady_us / rebuild_us;  // target: at most 0.02
  state.counters["steady_invalidations"] = static_cast<double>(invalidated);
  state.counters["steady_relayouts"] = static_cast<double>(laid_out);
}
BENCHMARK(BM_SteadySharingFrameVsRebuildingBothTabs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
