// The drawers' building blocks: one one-row scroll step of a row viewport
// (range, extents, reuse) at 50 and at 5,000 rows, which should cost about
// the same (target: at 5,000 at most 1.5 times the step at 50); and one
// dimming-fade frame (opacity, compose, publish) on a page of 5,000 nodes
// against a frame that rebuilds the same scene (target: at most 5 %); and the
// calendar drawer's item list with 300 calendars and 20 connected ones over
// an unchanged store and an unchanged calendar list (no statement, no
// build: `store_reads` and the list's builds stay put), against copying the
// same calendar list snapshot, timed in turn in one loop (target: at most
// twice; the items hold each row and its texts, so handing them out costs a
// little more than the copy: 1.7 to 1.9 measured at load 20 to 26; the frame
// builds the list twice). Measured at load 20 on four cores: the scroll step
// at 5,000 rows 2.49 against 2.54 us at 50 (0.98), the fade frame 3.8 % of
// the rebuild (189 against 4,927 us).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "external_calendars/records.hpp"
#include "host/app/account_data.hpp"
#include "session_cache/client_state.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "shell/drawers/row_viewport.hpp"
#include "shell/placement.hpp"

namespace {

using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;

void BM_ViewportScrollStep(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  qc::Controller c{qc::ViewportMetrics{400, 800, 1}};
  qc::LayoutParams clip;
  clip.clip = true;
  const qc::WidgetId list =
      qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, clip, std::make_unique<lv::QuorrelListView>());
  ViewportState v = viewport_state_new(n);
  v.overscan = 1;
  std::vector<float> heights(n);
  for (std::uint64_t i = 0; i < n; ++i) heights[i] = i % 7 == 0 ? 56.0f : (i % 11 == 0 ? 92.0f : 44.0f);
  (void)viewport_set_row_heights(v, heights);
  const ViewportRowBuilder build = [](std::uint64_t) {
    return ViewportRow{std::make_unique<qc::testing::TestWidget>("row"), {}, {}};
  };
  viewport_mount(v, c, list, build, 0);
  qc::controller_flush_layout(c);
  viewport_mount(v, c, list, build, 0);
  // Scroll about the middle of the list, one row each step, back and forth.
  const float middle = viewport_rows_extent(v, 0, n / 2, 0);
  int k = 0;
  for (auto _ : state) {
    lv::QuorrelListView* view = lv::find_list_view(c, list);
    view->scroll_axis.offset = middle + static_cast<float>(k % 8) * 44.0f;
    ++k;
    viewport_mount(v, c, list, build, 0);
    benchmark::DoNotOptimize(v.mounted);
  }
}
BENCHMARK(BM_ViewportScrollStep)->Arg(50)->Arg(5000);

// A page of 5,000 painted leaves in 50 columns, under a dimming layer whose
// subtree holds them.
struct FadePage {
  qc::Controller c{qc::ViewportMetrics{1280, 800, 1}};
  qc::WidgetId dim = 0;
  qc::PublishedFrame frame;
  FadePage() {
    const qc::WidgetId root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                                           std::make_unique<qc::testing::TestWidget>("root"));
    dim = qc::controller_add_child_widget(c, root, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::TestWidget>("dim"));
    for (int col = 0; col < 50; ++col) {
      const qc::WidgetId column = qc::controller_add_child_widget(
          c, dim, {{-0.98f + 0.04f * static_cast<float>(col), 0}, {0.035f, 2}}, {},
          std::make_unique<qc::testing::TestWidget>("col"));
      for (int r = 0; r < 99; ++r) {
        qc::controller_add_child_widget(c, column, {{0, 0.98f - 0.02f * static_cast<float>(r)}, {0.03f, 0.015f}}, {},
                                        std::make_unique<qc::testing::TestWidget>("leaf"));
      }
    }
    qc::controller_flush_layout(c);
    qc::publish_scene(frame, nullptr, c, qc::Instant{1, 0}, {0, 0, 0, 1});
  }
  void publish() {
    qc::PublishedFrame next;
    qc::publish_scene(next, &frame, c, qc::Instant{1, 0}, {0, 0, 0, 1});
    frame = std::move(next);
  }
};

void BM_FadeFrame(benchmark::State& state) {
  FadePage page;
  int k = 0;
  for (auto _ : state) {
    set_widget_opacity(page.c, page.dim, k++ % 2 ? 0.6f : 0.7f);
    page.publish();
  }
}
BENCHMARK(BM_FadeFrame);

// The parts of the fade frame: the rescale alone, then with composition.
void BM_FadeRescaleOnly(benchmark::State& state) {
  FadePage page;
  int k = 0;
  for (auto _ : state) {
    set_widget_opacity(page.c, page.dim, k++ % 2 ? 0.6f : 0.7f);
    page.c.needs_compose = false;
  }
}
BENCHMARK(BM_FadeRescaleOnly);

void BM_FadeCompose(benchmark::State& state) {
  FadePage page;
  int k = 0;
  for (auto _ : state) {
    set_widget_opacity(page.c, page.dim, k++ % 2 ? 0.6f : 0.7f);
    benchmark::DoNotOptimize(qc::controller_scene_compose(page.c).batches.size());
  }
}
BENCHMARK(BM_FadeCompose);

void BM_RebuildFrame(benchmark::State& state) {
  FadePage page;
  for (auto _ : state) {
    qc::controller_invalidate_subtree_scene(page.c, page.dim);
    page.publish();
  }
}
BENCHMARK(BM_RebuildFrame);

// A signed-in owner with 300 own calendars and 20 connected ones.
struct DrawerLists {
  std::filesystem::path home;
  daxo_app_shared::host::HostHandles handles = daxo_app_shared::host::host_handles_new({});
  CalendarDrawerInputs inputs{[] { return true; }};
  DrawerLists() {
    char pattern[] = "/tmp/drawer-bench-XXXXXX";
    home = ::mkdtemp(pattern);
    {
      auto client = daxo_app_shared::lock_client_state();
      client->primary_login_identifier = "u-1@example.com";
      client->session_token = "tok";
      client->user_uuid = "u-1";
    }
    const std::string data = home.string();
    auto store = daxo_app_shared::external_calendars::external_calendar_store_open_with(
        handles.external_calendars, std::string("u-1"), [data](const char* name) {
          return std::string_view(name) == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
        });
    if (!store.ok()) std::abort();
    {
      std::lock_guard guard(store->connection->lock);
      for (int i = 0; i < 20; ++i) {
        daxo_app_shared::external_calendars::SqlStatement st;
        if (store->connection->db.prepare("INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) "
                                          "VALUES(?1,'google','a@x',?2,?2,'#16a765',1)",
                                          st))
          std::abort();
        st.bind_text(1, "external:google:calendar:" + std::to_string(i));
        st.bind_text(2, "cal" + std::to_string(i));
        if (st.run()) std::abort();
      }
      store->count_commit();
    }
    daxo_app_shared::host::SessionCalendarList list;
    list.owner_uuid = "u-1";
    for (int i = 0; i < 300; ++i) {
      std::vector<std::string> row(23);
      row[0] = "cal-" + std::to_string(i);
      row[3] = "user";
      row[4] = "u-1";
      row[5] = "Calendar " + std::to_string(i);
      row[7] = "#1F7A8C";
      list.own_calendars.push_back(std::move(row));
    }
    daxo_app_shared::host::calendar_list_store(handles.session.cache, std::move(list));
  }
  ~DrawerLists() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

// The item list and the snapshot copy are timed alternately in one loop, so
// both meet the same heap: alone in a fresh process a copy of the list costs
// three times what it costs in a settled heap (the allocator hands its freed
// top back to the system and faults it in again each time).
void BM_DrawerListsUnchangedStore(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  DrawerLists f;
  const std::size_t items = build_calendar_drawer_lists(f.handles, f.inputs).size();
  // Sections, 300 rows, the "no shared calendars" message and 20 connected rows.
  if (items != 324) state.SkipWithError("unexpected item list");
  const std::uint64_t reads = f.inputs.other_calendars->reads;
  const std::uint64_t builds = f.inputs.calendar_items->builds;
  double lists_ns = 0, copy_ns = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(build_calendar_drawer_lists(f.handles, f.inputs).size());
    const auto b = Clock::now();
    benchmark::DoNotOptimize(daxo_app_shared::host::calendar_list_snapshot(f.handles.session.cache));
    const auto c = Clock::now();
    lists_ns += std::chrono::duration<double, std::nano>(b - a).count();
    copy_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  if (f.inputs.other_calendars->reads != reads) state.SkipWithError("the store was read again");
  if (f.inputs.calendar_items->builds != builds) state.SkipWithError("the list was built again");
  const double n = static_cast<double>(state.iterations());
  state.counters["store_reads"] = static_cast<double>(f.inputs.other_calendars->reads - reads);
  state.counters["lists_us"] = lists_ns / n / 1000.0;
  state.counters["snapshot_copy_us"] = copy_ns / n / 1000.0;
  state.counters["vs_snapshot_copy"] = lists_ns / copy_ns;
}
BENCHMARK(BM_DrawerListsUnchangedStore);

}  // namespace

BENCHMARK_MAIN();
