// The habit detail page, ratios in one run:
// - reading a 31-day stored window (open, select, parse, every cell checked
//   against the window) against opening the file, the same SELECT and
//   parse_json_value of the payload bytes (at most 1.3x);
// - a quiet page frame (the context check, the habit and today read, two slot
//   polls, the epoch read and the layout) against a frame that rebuilds the
//   month model and updates the scroller (at most 2 %).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_db.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "pages/habit_detail/habit_detail_page.hpp"
#include "pages/habit_detail/habit_detail_snapshot.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_month_scroller.hpp"
#include "standin/temp_dir.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::habit_detail;

constexpr const char* kAccount = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
constexpr const char* kHabit = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";

// Stores one 31-day window once, for both read benchmarks. The dates in `key`, the account and the
// generation "g1" have to match what the readers pass, or they look for a different window from
// the one written here.
struct Setup {
  daxo::standin::TempDir dir;
  ServiceEnvironment environment;
  std::string key = habit_detail_snapshot_key(kHabit, "2025-01-01", "2025-02-01");
  Setup() {
    // The lambda owns its copy of the path, so copies of the environment don't depend on the
    // temporary string. Only HOME gets an answer; any other name yields nullopt instead of a value
    // from the real process.
    environment = [home = dir.path().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    HabitDetailData data;
    // The two-digit day gives "2025-01-01" to "2025-01-31", 31 distinct keys, which is the count
    // the cache benchmark checks for.
    for (int d = 1; d <= 31; ++d) {
      char date[16];
      std::snprintf(date, sizeof date, "2025-01-%02d", d);
      wellbeing::Cell c;
      c.habit_uuid = kHabit;
      c.date = date;
      c.period_start = date;
      c.period_end = date;
      // Days 3, 6 and so on to 30 are partial, so the window mixes 10 partial cells with 21
      // successes.
      c.state = d % 3 == 0 ? "partial" : "success";
      c.value = std::to_string(d) + ".5";
      c.goal = R"({"comparator":">=","maximum":"","value":"10"})";
      c.unit = "km";
      // The divisor is a double, so the progress is a fraction: about 0.03 on day 1 and exactly 1
      // on day 31. An integer division would give 0 for the first 30 days.
      c.progress = d / 31.0;
      c.version = d;
      c.policy_uuid = "5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9d";
      c.next_boundary_ms = 1735776000000;
      c.answer_kind = "quantity";
      data.cells[date] = c;
    }
    data.epoch = 7;
    data.valid_until_ms = 1735776000000;
    habit_detail_cache_write(environment, kAccount, key, "g1", data);
  }
};

// The static is built on the first call, which both benchmarks make ahead of their timed loop. The
// write is therefore never measured, and repeated runs read the same stored window.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_HabitDetailCacheRead31(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto read = habit_detail_cache_read(s.environment, kAccount, "g1", kHabit, "2025-01-01", "2025-02-01");
    // The tests go from the outside in: the call failed, it found no window, or the window has the
    // wrong number of days. The order matters because each test dereferences what the one before
    // it has checked.
    if (!read || !*read || (*read)->cells.size() != 31) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_HabitDetailCacheRead31)->Unit(benchmark::kMicrosecond);

// The baseline for the cache read. The database is opened inside the loop because the cached read
// is also charged for opening it; moving that out would skew the ratio. The payload becomes only a
// generic JSON value here, with no cells built or checked.
void BM_OpenSelectAndParseJson31(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto path = wellbeing::store::wellbeing_database_path(kAccount, s.environment);
    auto db = wellbeing::store::wellbeing_db_open(*path);
    auto payload = wellbeing::store::wellbeing_detail_read(*db, s.key, "g1");
    if (!payload || !*payload) state.SkipWithError("select failed");
    auto parsed = json::parse_json_value(**payload);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_OpenSelectAndParseJson31)->Unit(benchmark::kMicrosecond);

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace wb = daxo_app_shared::wellbeing;
using daxo::quorrel_widgets::wellbeing::month_scroller::QuorrelWellbeingMonthScroller;

// The page open on a quantity habit's May (20 days answered, 2024-05-20 in
// the policy's zone), its window loaded and its scroller mounted: what the
// shell's page frame calls, the page build then the layout.
struct OpenPage {
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  wb::WellbeingPageHandles handles;
  HabitDetailPageSlot slot;
  qc::WidgetId list = 0;
  std::uint64_t scroller = 0;

  // Inserts the record under its kind and uuid, replacing one already there. The key can be read
  // from `r` in the same statement because std::move is only a cast; the contents leave at the
  // assignment, after the key is built.
  static void put(wb::store::WellbeingCache& view, wb::Record r) {
    wb::store::unique_map(view.records)[{r.kind, r.uuid}] = std::move(r);
  }
  OpenPage() {
    constexpr const char* kPolicy = "5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9d";
    // The controller state and the page both receive these three values, so the page's context
    // agrees with the controller's on each frame.
    const wb::MutationContext context{kAccount, "g1", 1};
    auto page = std::make_shared<HabitDetailPageState>();
    {
      // The guard covers the filling of the cache and the read of today from it, and is released
      // before the first frame runs.
      std::lock_guard guard(handles.controller->lock);
      wb::WellbeingController& s = handles.controller->state;
      s.account_key = context.owner_uuid;
      s.signin_generation = context.sign_in_generation;
      s.cache.generation = context.cache_generation;
      s.cache.server_now_ms = 1716200000000;  // 2024-05-20 10:13 UTC
      wb::Habit h;
      h.uuid = kHabit;
      h.title = "Drink water";
      h.colour2 = "#2E86C1";
      h.colour3 = "#D6EAF8";
      h.start_date = "2024-01-01";
      std::string body;
      json::write_json_value(body, wb::habit_to_json(h));
      put(s.cache, {"habit", kHabit, 1, std::string(64, 'a'), false, "", "", body});
      wb::Policy p = wb::policy_starting_values();
      p.uuid = kPolicy;
      p.habit_uuid = kHabit;
      p.effective_from = "2024-01-01";
      p.time_zone = "Europe/Berlin";
      p.state = "active";
      p.answer.kind = "quantity";
      p.answer.minimum = "0";
      p.answer.maximum = "12";
      p.goal.comparator = "at_least";
      p.goal.value = "8";
      // The habit record took a copy, so `body` still holds the habit's JSON and is emptied before
      // the policy is written.
      body.clear();
      json::write_json_value(body, wb::policy_to_json(p));
      put(s.cache, {"policy", kPolicy, 1, std::string(64, 'a'), false, kHabit, "", body});
      s.cache.policy_ids[kHabit].insert(kPolicy);
      // Has to follow the clock, the habit and the policy above, since the day is worked out from
      // this cache. At 10:13 UTC it is 12:13 in Berlin, so both zones agree on 2024-05-20.
      page->today = habit_detail_today(s.cache, kHabit).value();
    }
    page->context = context;
    page->habit_uuid = kHabit;
    const auto window = habit_month_window(page->today, page->today).value();
    page->from_date = window.first;
    page->to_date = window.second;
    HabitDetailData data;
    for (int d = 1; d <= 20; ++d) {
      char date[16];
      std::snprintf(date, sizeof date, "2024-05-%02d", d);
      wb::Cell cell;
      cell.habit_uuid = kHabit;
      cell.date = date;
      cell.state = d % 3 == 0 ? "partial" : "success";
      // The remainder keeps values within the policy's 0 to 12: day 12 gives 12, day 13 gives 0
      // and day 20 gives 7. Progress divides by the goal of 8, so day 12 has 1.5. The state
      // follows the day number alone, so day 13 is a success with value 0.
      cell.value = std::to_string(d % 13);
      cell.progress = (d % 13) / 8.0;
      cell.policy_uuid = kPolicy;
      cell.answer_kind = "quantity";
      data.cells[date] = cell;
    }
    page->detail = std::move(data);
    page->dirty = true;
    slot.page = page;
    list = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                        std::make_unique<daxo::quorrel_widgets::quorrel_label::QuorrelLabel>());
    // The scroller's id is read only after these frames, because building the page is what mounts
    // it.
    for (int i = 0; i < 3; ++i) frame();
    scroller = page->scroller;
  }
  void frame() {
    (void)habit_detail_page_build(slot, c, list, 600, overlays, handles);
    qc::controller_flush_layout(c);
  }
  // True when the scroller from the constructor still shows one 31-day month, the page has no
  // rebuild pending and no load is running. Comparing the ids also catches a scroller that was
  // replaced instead of updated.
  bool month_shown() {
    auto* s = dynamic_cast<QuorrelWellbeingMonthScroller*>(c.widget(static_cast<qc::WidgetId>(scroller)));
    return s && s->months.size() == 1 && s->months[0].days.size() == 31 && slot.page && !slot.page->dirty &&
           slot.page->scroller == scroller && !slot.page->load_slot->busy();
  }
};

// Both frame benchmarks share this page, so each has to leave it clean and showing the month for
// the other.
OpenPage& open_page() {
  static OpenPage p;
  return p;
}

void BM_HabitDetailQuietFrame(benchmark::State& state) {
  OpenPage& p = open_page();
  if (!p.month_shown()) state.SkipWithError("the month is not shown");
  for (auto _ : state) p.frame();
  // Checked on both sides of the loop, so that the timed frames start from a loaded page and end
  // with the same one.
  if (!p.month_shown()) state.SkipWithError("a quiet frame changed the page");
}
BENCHMARK(BM_HabitDetailQuietFrame)->Unit(benchmark::kMicrosecond);

void BM_HabitDetailMonthRebuildFrame(benchmark::State& state) {
  OpenPage& p = open_page();
  for (auto _ : state) {
    // Set again in each iteration because the frame clears it; otherwise only the first frame
    // would rebuild and the rest would be quiet ones.
    p.slot.page->dirty = true;
    p.frame();
  }
  if (!p.month_shown()) state.SkipWithError("the rebuild lost the month");
}
BENCHMARK(BM_HabitDetailMonthRebuildFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
