// The export dialog's run and frame, each as a ratio within one run:
//   - EndToEnd500: a month with 500 events of the calendar service stand-in
//     on loopback, loaded, rendered and saved (the save writes the bytes to a
//     temporary file) against the same listing requests sent through the bare
//     network service plus the render of the same events. Target <= 1.3.
//   - Load450Calendars: 450 calendars over 62 days (six request items: two
//     windows of three chunks of 200) loaded by the export's loader against
//     the same requests sent raw, two at a time. Target <= 1.3.
//   - IdleFrame: the dialog's frame (its refresher) with nothing to do
//     against one that rebuilds the four fields (`ratio`, target <= 0.03);
//     also the whole overlay pass over the open dialog, idle against
//     rebuilding (`pass_ratio`, reported).
// Measured and reported (counters), not asserted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calendar_export/export_render.hpp"
#include "calendar_export/export_task.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_time/time_zone.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/export_dialog/export_dialog.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/veltan_standin.hpp"
#include "standin/temp_dir.hpp"
#include "session_cache/tests/test_sign_in.hpp"

namespace {

namespace ns = daxo::quorrel_app::native_services;
namespace ce = daxo_app_shared::calendar_export;
namespace ed = daxo_app_shared::shell::export_dialog;
namespace qt = daxo::quorrel_time;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
using Clock = std::chrono::steady_clock;
using daxo::standin::ServiceCall;

ce::ExportDay day(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }
// Minutes count from midnight UTC, as the result is milliseconds since the Unix epoch. Minute 540
// adds 32,400,000 ms, which is 09:00 UTC or 10:00 in Berlin in winter.
std::int64_t ms_of(ce::ExportDay d, int minute) { return (d - qt::kUnixEpochDay) * qt::kMsPerDay + minute * 60'000LL; }
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A signed-in client state whose calendar service is the stand-in.
struct Services {
  // The order of these members matters: veltan is built on standin, so standin must be constructed
  // before it and destroyed after it.
  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
  daxo::standin::VeltanStandIn veltan{standin};

  Services() {
    daxo_app_shared::install_native_services(test.services);
    daxo_app_shared::testing::point_service_client_at(standin.base_url());
    daxo_app_shared::testing::sign_in_for_tests("u-1", "tok-1");
    veltan.set_session("u-1", "tok-1");
  }
  ~Services() {
    // Tears down in the reverse sense of the constructor: the server stops, then the global client
    // state is emptied, then the services are removed. The inner block releases the client state
    // lock before that last call. Without this the next benchmark in the process would inherit the
    // sign-in.
    standin.stop();
    {
      daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
      *client = daxo_app_shared::ClientState{};
    }
    daxo_app_shared::clear_native_services();
  }
  void add_calendar(const std::string& id) {
    // Rows are positional: the id is in column 0 and "owner" in column 15, and the other columns
    // stay empty.
    std::vector<std::string> row(20);
    row[0] = id;
    row[15] = "owner";
    veltan.add_calendar(row);
  }
  void add_event(const std::string& id, const std::string& calendar, std::int64_t start_ms) {
    veltan.add_event(
        daxo::standin::VeltanStandIn::timed_event_row(id, calendar, "Event " + id, start_ms, start_ms + 3600'000));
  }
  daxo_app_shared::zrcore::SessionCredentials session() {
    // Dereferenced without a check, which holds because the constructor signs in before anyone can
    // call this.
    return *daxo_app_shared::ready_session_credentials();
  }
};

ce::ExportOptions range(ce::ExportDay first, ce::ExportDay last, std::uint8_t layout) {
  ce::ExportOptions o;
  o.first_day = first;
  o.last_day = last;
  o.layout = layout;
  o.time_zone = qt::time_zone_index(qt::find_time_zone("Europe/Berlin"));
  return o;
}

// The recorded requests again through the bare network service, `width` at a time.
daxo::async::Task<bool> send_one(std::shared_ptr<ns::NativeNetwork> network, std::string url, std::string body) {
  // The parameters are taken by value so that the coroutine owns them; the URL is a temporary at
  // the call site and would be gone by the time a suspended task resumes.
  ns::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  auto reply = co_await network->request_json(std::move(request));
  co_return reply.ok() && reply->status == 200;
}
// Sends the calls in batches and waits for a whole batch before starting the next: six calls at
// width 2 make three rounds. The width must be above zero, or the outer loop would not advance.
// Returns false at the first batch with a failed request.
bool send_raw(Services& s, const std::vector<ServiceCall>& calls, std::size_t width) {
  auto runtime = ns::native_runtime();
  for (std::size_t at = 0; at < calls.size(); at += width) {
    std::vector<daxo::async::Task<bool>> batch;
    for (std::size_t i = at; i < std::min(calls.size(), at + width); ++i)
      batch.push_back(send_one(s.test.services->network, s.standin.base_url() + calls[i].http.path, calls[i].http.body));
    auto sent = daxo::async::block_on(*runtime, daxo::async::join_all(std::move(batch)));
    // An empty result and a false one both count as failure: the first means the task gave no
    // value, the second a failed request or a status other than 200.
    for (const std::optional<bool>& ok : sent)
      if (!ok || !*ok) return false;
  }
  return true;
}

void EndToEnd500(benchmark::State& state) {
  Services s;
  daxo::standin::TempDir folder;
  const std::vector<std::string> calendars{"c1", "c2", "c3", "c4"};
  for (const std::string& id : calendars) s.add_calendar(id);
  const ce::ExportDay first = day(2026, 3, 1), last = day(2026, 3, 31);
  // Spreads the events evenly: 125 for each calendar, 16 or 17 on each day, starting between 08:00
  // and 17:59 UTC. Event 100 goes to c1 on 8 March at minute 480 + 700 % 600 = 580, which is
  // 09:40.
  for (int i = 0; i < 500; ++i)
    s.add_event("e" + std::to_string(i), calendars[i % 4], ms_of(first + i % 31, 8 * 60 + (i * 7) % 600));
  std::vector<ce::ExportCalendar> ticked;
  for (const std::string& id : calendars) ticked.push_back({id, "Calendar " + id, "#4a90d9"});
  const ce::ExportOptions options = range(first, last, 0);
  auto runtime = ns::native_runtime();
  const auto path = folder.path() / "export.pdf";
  // Each run consumes a request, so a new one is built every time. The save callback holds its own
  // copy of the path and writes over the same file.
  auto request = [&] {
    ce::ExportRequest r;
    r.session = s.session();
    r.calendars = ticked;
    r.file_name = ce::export_file_name(first, last);
    r.options = options;
    r.footer = "Generated by tovra.cal.";
    r.save = [path](std::string, std::string_view, std::vector<std::uint8_t> bytes) -> daxo::quorrel_file_chooser::SaveOutcome {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
      return daxo::quorrel_file_chooser::Saved{path.string()};
    };
    return r;
  };
  // One run first: its requests and its events are the bare arm's.
  if (!daxo::async::block_on(*runtime, ce::export_run_task(request())).ok()) {
    state.SkipWithError("the export failed");
    return;
  }
  const std::vector<ServiceCall> calls = s.standin.calls_of("VAPI_ListEventsUnified");
  const ce::ExportLoadInput input = *ce::export_load_input(options, calendars, {}, ce::export_load_calls_for(s.session()));
  auto loaded = daxo::async::block_on(*runtime, ce::export_load_events(input));
  // The render arm gets events already loaded and selected, so the bare arm pays for neither step
  // in the timed loop.
  auto events = ce::select_export_events(std::move(loaded.value().service), ticked, options);
  // The calls needed are already copied, so recording stops here and the timed runs do not pile up
  // a growing list.
  s.standin.keep_calls(false);

  // The loop times both arms by hand, because the benchmark's own time covers their sum. Only the
  // counters tell them apart.
  Clock::duration road{}, bare{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto done = daxo::async::block_on(*runtime, ce::export_run_task(request()));
    const auto middle = Clock::now();
    // Two at a time is the width at which the loader is compared, so both arms have the same
    // number of requests under way.
    const bool sent = send_raw(s, calls, 2);
    auto pdf = ce::export_render_pdf(options, ticked, events.value(), "Generated by tovra.cal.");
    // The bare arm writes its file as well, so the cost of saving falls on both sides of the
    // ratio.
    std::ofstream(path, std::ios::binary) << pdf.value();
    const auto end = Clock::now();
    if (!done.ok() || !sent || !pdf.ok()) {
      state.SkipWithError("a run failed");
      return;
    }
    road += middle - start;
    bare += end - middle;
  }
  // A ratio of the summed times, not a mean of the ratios of single runs, so one short noisy run
  // weighs little.
  state.counters["ratio"] = seconds(road) / seconds(bare);
  state.counters["requests"] = static_cast<double>(calls.size());
}

void Load450Calendars(benchmark::State& state) {
  Services s;
  std::vector<std::string> ids;
  for (int i = 0; i < 450; ++i) ids.push_back("cal-" + std::to_string(i));
  for (const std::string& id : ids) s.add_calendar(id);
  const ce::ExportDay first = day(2026, 3, 1), last = day(2026, 4, 30);
  // Two events for each calendar, on the 61 days from 1 March to 30 April. Calendar cal-0 gets e0
  // on 1 March and e450 on day 450 % 61 = 23 after it, 24 March.
  for (int i = 0; i < 900; ++i) s.add_event("e" + std::to_string(i), ids[i % 450], ms_of(first + i % 61, 9 * 60));
  const ce::ExportOptions options = range(first, last, 1);
  auto runtime = ns::native_runtime();
  const ce::ExportLoadInput input = *ce::export_load_input(options, ids, {}, ce::export_load_calls_for(s.session()));
  // An untimed load that checks the setup and leaves exactly one load's requests in the record,
  // which the raw arm then repeats.
  if (!daxo::async::block_on(*runtime, ce::export_load_events(input)).ok()) {
    state.SkipWithError("the load failed");
    return;
  }
  const std::vector<ServiceCall> calls = s.standin.calls_of("VAPI_ListEventsUnified");
  s.standin.keep_calls(false);
  Clock::duration road{}, bare{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto loaded = daxo::async::block_on(*runtime, ce::export_load_events(input));
    const auto middle = Clock::now();
    const bool sent = send_raw(s, calls, 2);
    const auto end = Clock::now();
    if (!loaded.ok() || !sent) {
      state.SkipWithError("a load failed");
      return;
    }
    road += middle - start;
    bare += end - middle;
  }
  state.counters["ratio"] = seconds(road) / seconds(bare);
  // The number of request items the loader was given, reported so that a change in how calendars
  // and days are split becomes visible beside the ratio.
  state.counters["items"] = static_cast<double>(input.windows.size());
}

void IdleFrame(benchmark::State& state) {
  Services s;
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("page"));
  qc::controller_flush_layout(c);
  ov::OverlayHandles overlays = ov::app_runtime_new();
  daxo::quorrel_widgets::calendar::CalendarStore store;
  // These are the store's rows, laid out differently from the service rows in
  // Services::add_calendar: 23 columns, with the id in 0, the name in 5 and the colour in 7.
  std::vector<std::string> row(23);
  row[0] = "c1";
  row[5] = "Work";
  row[7] = "#4a90d9";
  daxo::quorrel_widgets::calendar::calendar_store_set_calendars(store, {row});
  ed::ExportDialogSources sources;
  sources.session = [] { return daxo_app_shared::ready_session_credentials(); };
  sources.account_key = [] { return std::string("u-1"); };
  sources.store = store;
  std::optional<ed::ExportDialogCell> dialog = ed::export_dialog_open(sources, overlays);
  // One frame as the dialog sees it: the overlay pass may change widgets, and the flush then lays
  // them out. It runs twice before timing so that opening and the first layout are over.
  auto pass = [&] {
    ov::overlay_runtime_frame_pass(overlays, c);
    qc::controller_flush_layout(c);
  };
  pass();
  pass();
  if (!dialog) {
    state.SkipWithError("the dialog did not open");
    return;
  }
  // The flag is shared, not copied: this pointer, the open dialog and the section built further
  // down all see the same bool, so raising it here reaches each of them.
  const std::shared_ptr<bool> rebuild = dialog->borrow()->rebuild_requested;
  Clock::duration idle{}, rebuilt{};
  for (auto _ : state) {
    // Twenty passes to a clock reading, so that reading the clock weighs little against a short
    // idle pass.
    auto start = Clock::now();
    for (int i = 0; i < 20; ++i) pass();
    auto middle = Clock::now();
    for (int i = 0; i < 20; ++i) {
      // A picked date asks the fields to be built again.
      ed::apply_picked_export_date(*dialog, rebuild, true, 2026, 3, 1 + i % 28);
      pass();
    }
    auto end = Clock::now();
    idle += middle - start;
    rebuilt += end - middle;
  }
  state.counters["pass_ratio"] = seconds(idle) / seconds(rebuilt);

  // The dialog's own frame (its refresher) alone: idle against rebuilding.
  ed::ExportOptionsSection section;
  // This section works on the open dialog's state and flag but gets a column of its own under the
  // page, so its update can be called alone, without the overlay pass around it.
  section.state = *dialog;
  section.rebuild_requested = rebuild;
  section.current_account_key = sources.account_key;
  section.options_container = qc::controller_add_child_widget(
      c, c.roots.front(), {}, {}, std::make_unique<ov::QuorrelColumn>());
  ov::DialogFrameContext frame;
  frame.handles = &overlays;
  frame.cells = ov::DialogCellsRef(ov::DialogCells{});
  frame.body_size = ov::Size2{360, 200};
  // The first update may have to build the fields, so it runs once before the clock starts.
  ed::update_export_dialog_options(section, c, frame);
  Clock::duration quiet{}, building{};
  // This runs after the benchmark loop and so does not enter the reported time. Ten rounds of 200
  // calls give 2,000 for each arm, and alternating the arms spreads a drift in machine speed over
  // both.
  for (int round = 0; round < 10; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i) ed::update_export_dialog_options(section, c, frame);
    auto middle = Clock::now();
    for (int i = 0; i < 200; ++i) {
      *rebuild = true;
      ed::update_export_dialog_options(section, c, frame);
    }
    auto end = Clock::now();
    quiet += middle - start;
    building += end - middle;
  }
  state.counters["ratio"] = seconds(quiet) / seconds(building);
  // The ids are copied under the lock and closed after it is released: closing works on the same
  // runtime, and it could change the stack while it is being walked.
  std::vector<ov::OverlayId> open;
  {
    std::lock_guard lock(overlays.runtime->m);
    for (const auto& entry : overlays.runtime->rt.stack) open.push_back(entry.id);
  }
  for (ov::OverlayId id : open) ov::overlay_close(overlays, id);
  // A last pass lets the overlays process the closing while the controller and the services still
  // exist.
  pass();
}

}  // namespace

// The iteration counts are fixed, so the library does not call these functions again to find a
// count and the costly setup runs once. IdleFrame's ten iterations make 200 idle and 200
// rebuilding passes.
BENCHMARK(EndToEnd500)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Load450Calendars)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(IdleFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
