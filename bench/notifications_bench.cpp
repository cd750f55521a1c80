// The notifications page: a quiet page frame with 300 items per tab
// (allocations and mutex locks counted), the strict read of a 1 MiB page
// text with nested payloads against a plain nlohmann-json DOM parse of the
// same bytes, a one-row scroll frame with 3,000 loaded items against 45, and
// the rows' texts for 1,000 calendar notifications in Europe/Berlin against
// formatting the same instants into the same shapes with localtime_r and
// strftime.
// Targets (measured at load 20 on four cores): the quiet frame allocates
// nothing and takes at most two locks per distinct mutex (34 over 19, 1.8); the
// strict read at most 1.2 times the DOM parse (0.95); the one-row scroll with
// 3,000 items at most 1.3 times with 45 (only the mounted rows are touched;
// 1.00); the rows' texts at most 3 times localtime_r and strftime (our zone
// layer and the language's names; 1.63).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "alloc_counter.hpp"
#include "lock_counter.hpp"

#include "core/vessa/vessa_records.hpp"
#include "pages/notifications/notifications_page.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "shell/shell.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
namespace qw = daxo::quorrel_widgets;

constexpr std::int64_t kFirstAt = 1'704'272'400'000;  // Wed 3 Jan 2024 09:00 UTC

// One calendar notification as the service sends it; `nest` levels of
// arrays and objects ride in its payload.
std::string item_text(std::size_t i, int nest) {
  const std::int64_t at = kFirstAt + static_cast<std::int64_t>(i) * 3'600'000;
  std::string nested = "\"leaf\"";
  for (int d = 0; d < nest; ++d) nested = d % 2 ? "{\"k\":" + nested + ",\"n\":" + std::to_string(d) + "}" : "[" + nested + ",true]";
  return R"({"event":{"eventId":"n-)" + std::to_string(i) + R"(","apiCode":"VAPI_PatchEvent","occurredAt":)" +
         std::to_string(at) + R"(,"actorUserId":"u-7","payload":{"actor":["","Ann"],"calendarUuid":"cal-)" +
         std::to_string(i % 3) + R"(","title":"Meeting )" + std::to_string(i) + R"(","startAtMs":)" +
         std::to_string(at) + R"(,"endAtMs":)" + std::to_string(at + 5'400'000) + R"(,"extra":)" + nested +
         R"(}},"is_read":)" + (i % 4 ? "true" : "false") + "}";
}

std::string page_text(std::size_t min_bytes, int nest, std::size_t max_items = SIZE_MAX) {
  std::string text = R"({"items":[)";
  for (std::size_t i = 0; text.size() < min_bytes && i < max_items; ++i) {
    if (i) text += ',';
    text += item_text(i, nest);
  }
  text += R"(],"next_cursor":"","total":1,"read":0,"unread":1})";
  return text;
}

std::vector<vessa::VessaNotificationItem> items_of(std::size_t n) {
  auto page = vessa::read_notification_page(page_text(SIZE_MAX, 4, n));
  if (!page.ok()) std::abort();
  vessa::fill_notification_actors(*page);
  return std::move(page->items);
}

qcal::CalendarStore berlin_store() {
  qcal::CalendarStore store;
  std::vector<qcal::CalendarRow> rows;
  for (int i = 0; i < 3; ++i) {
    qcal::CalendarRow row(16);
    row[0] = "cal-" + std::to_string(i);
    row[5] = i == 0 ? "Work" : i == 1 ? "Personal" : "Family";
    row[7] = i == 0 ? "#ff0000" : i == 1 ? "#00aa00" : "#3366ff";
    rows.push_back(std::move(row));
  }
  qcal::calendar_store_set_calendars(store, rows);
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  return store;
}

// The strict page read against a DOM parse of the same 1 MiB, each timed
// in the same iteration; target: ratio at most 1.2.
void BM_StrictPageReadVsDom(benchmark::State& state) {
  const std::string bytes = page_text(std::size_t{1} << 20, 24);
  double strict_ns = 0, dom_ns = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    auto page = vessa::read_notification_page(bytes);
    benchmark::DoNotOptimize(page);
    const auto b = std::chrono::steady_clock::now();
    auto tree = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(tree);
    const auto c = std::chrono::steady_clock::now();
    if (!page.ok()) state.SkipWithError("the page did not read");
    strict_ns += std::chrono::duration<double, std::nano>(b - a).count();
    dom_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["strict_ms"] = strict_ns / n / 1e6;
  state.counters["dom_ms"] = dom_ns / n / 1e6;
  state.counters["ratio"] = strict_ns / dom_ns;
}
BENCHMARK(BM_StrictPageReadVsDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same label shapes the rows write ("Wed 3 Jan 2024 10:00 – Wed 3 Jan
// 2024 11:30", "Modified by Ann on …") from glibc's zone rules.
std::string strftime_label(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  const std::size_t len = std::strftime(buf, sizeof buf, "%a %-d %b %Y %H:%M", &tm);
  return std::string(buf, len);
}

// `notification_payload_row` over 1,000 calendar rows against the glibc
// labels of the same instants; target: ratio at most 3.
void BM_CalendarRowsVsStrftime(benchmark::State& state) {
  const std::vector<vessa::VessaNotificationItem> items = items_of(1000);
  const qcal::CalendarStore store = berlin_store();
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  std::setlocale(LC_ALL, "C");
  double rows_ns = 0, glibc_ns = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    for (const auto& item : items) {
      benchmark::DoNotOptimize(
          pages::notification_payload_row(item, vessa::NotificationTab::Calendar, store, AppLanguage::En));
    }
    const auto b = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::int64_t at = kFirstAt + static_cast<std::int64_t>(i) * 3'600'000;
      std::string when = strftime_label(at) + " \xE2\x80\x93 " + strftime_label(at + 5'400'000);
      std::string modified = "Modified by Ann on " + strftime_label(at);
      benchmark::DoNotOptimize(when);
      benchmark::DoNotOptimize(modified);
    }
    const auto c = std::chrono::steady_clock::now();
    rows_ns += std::chrono::duration<double, std::nano>(b - a).count();
    glibc_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows_us"] = rows_ns / n / 1e3;
  state.counters["strftime_us"] = glibc_ns / n / 1e3;
  state.counters["ratio"] = rows_ns / glibc_ns;
}
BENCHMARK(BM_CalendarRowsVsStrftime)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The shell on the notifications page with the program's page service over
// handles holding `per_tab` loaded items in each tab (no further pages,
// nothing pending).
struct PageRig {
  vessa::NotificationsPageHandles handles;
  std::shared_ptr<ShellView> view;
  ShellHandle shell = shell_state_new();
  std::unique_ptr<qc::Controller> c;

  explicit PageRig(std::size_t per_tab) {
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    {
      std::lock_guard guard(handles.state->lock);
      vessa::NotificationsPageState& s = handles.state->value;
      s.owner_key = "bench";
      s.counts_known = true;
      const auto items = items_of(per_tab);
      for (vessa::NotificationTabState& tab : s.tabs) {
        tab.items = items;
        tab.total = static_cast<std::int64_t>(per_tab);
        tab.unread = static_cast<std::int64_t>(per_tab / 4);
        tab.read = tab.total - tab.unread;
        tab.first_page_requested = true;
      }
      s.overall_unread = 2 * (static_cast<std::int64_t>(per_tab) / 4);
    }
    ShellPorts ports;
    ports.clock = [] { return Instant{100, 0}; };
    ports.language = [] { return AppLanguage::En; };
    ports.signed_in = [] { return true; };
    ports.account_has_no_calendars = [] { return false; };
    ports.ready_user_key = [] { return std::optional<std::string>("bench"); };
    ports.secure_read = [] { return SecureRead(); };
    ports.notifications = pages::make_notifications_service(handles, berlin_store(), [] { return std::string("bench"); });
    view = std::make_shared<ShellView>(ports, host::page_states_new(qcal::CalendarStore{}));
    {
      std::lock_guard g(shell->lock);
      shell->state.page = ShellPage::Notifications;
    }
    c = std::make_unique<qc::Controller>(qc::ViewportMetrics{1280, 800, 1});
    view->build_shell_view(*c, shell, {}, 0, 1);
    for (int i = 0; i < 4; ++i) frame(true);
  }
  void frame(bool changed = false) {
    view->route_shell_frame(*c, shell, {c->metrics.width_px, c->metrics.height_px, 1}, changed);
    if (c->needs_layout) qc::controller_flush_layout(*c);
    benchmark::DoNotOptimize(qc::controller_scene_compose(*c));
  }
  // The shown tab's list view.
  qc::WidgetId shown_list() {
    for (const qc::WidgetNode& n : c->nodes) {
      if (lv::find_list_view(*c, n.id) && qc::controller_widget_shown(*c, n.id)) return n.id;
    }
    return 0;
  }
};

// A quiet frame of the page: nothing arrived, nothing changed. Target: no
// allocation; mutex locks reported per frame (the page's cells and slots
// are each read once at most twice).
void BM_QuietNotificationsPageFrame(benchmark::State& state) {
  PageRig rig(300);
  const std::uint64_t allocs = daxo::bench::thread_allocations_so_far();
  const std::uint64_t locks = daxo::bench::thread_mutex_locks();
  for (auto _ : state) rig.frame(false);
  const double n = static_cast<double>(state.iterations());
  state.counters["allocations_per_frame"] =
      static_cast<double>(daxo::bench::thread_allocations_so_far() - allocs) / n;
  state.counters["locks_per_frame"] = static_cast<double>(daxo::bench::thread_mutex_locks() - locks) / n;
  daxo::bench::record_distinct_mutexes(true);
  rig.frame(false);
  daxo::bench::record_distinct_mutexes(false);
  state.counters["distinct_mutexes"] = static_cast<double>(daxo::bench::distinct_mutexes_recorded());
}
BENCHMARK(BM_QuietNotificationsPageFrame)->Unit(benchmark::kMicrosecond);

// One row down (eight down, then eight up) with 3,000 or 45 items loaded
// per tab, the frame routed, laid out and composed; compare the two.
void BM_NotificationsOneRowScroll(benchmark::State& state) {
  PageRig rig(static_cast<std::size_t>(state.range(0)));
  const qc::WidgetId list = rig.shown_list();
  if (!list) {
    state.SkipWithError("no shown list");
    return;
  }
  const qc::ViewportMetrics vm = rig.c->metrics;
  const float before = lv::find_list_view(*rig.c, list)->scroll_axis.offset;
  qc::controller_scroll_by(*rig.c, list, qw::units_y(96.0f, vm));
  rig.frame(true);
  if (lv::find_list_view(*rig.c, list)->scroll_axis.offset == before) {
    state.SkipWithError("the list did not scroll");
    return;
  }
  int step = 1;
  for (auto _ : state) {
    const float dir = (step++ / 8) % 2 == 0 ? 1.0f : -1.0f;  // eight rows down, eight up
    qc::controller_scroll_by(*rig.c, list, qw::units_y(dir * 96.0f, vm));
    rig.frame(true);
  }
}
BENCHMARK(BM_NotificationsOneRowScroll)->Arg(45)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
