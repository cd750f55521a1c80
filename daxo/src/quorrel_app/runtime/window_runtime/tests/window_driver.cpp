// Real-loop scenarios of the window runtime, one per process (a process has
// one event loop): `window_driver <scenario>`. Each runs the runtime with a
// test host on the real SDL2 shell and renderer, drives it from a script
// thread (X11 requests, xdotool input, UI jobs that look at the handler) and
// exits 0 when every check held. Run under a private X server (scripts/with-xvfb.sh).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/render_dispatch/dispatch_log.hpp"
#include "quorrel_app/runtime/render_dispatch/threaded_executor.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_app/runtime/window_runtime/inline_executor.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_app/runtime/window_runtime/tests/runtime_fakes.hpp"
#include "quorrel_app/runtime/window_shell/window_shell.hpp"
#include "quorrel_app/runtime/window_shell/wayland_seat.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"
#ifdef DAXO_TEST_FRAME_GOLDEN
#include "golden_support/golden_support.hpp"
#endif
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_list/calendar_list.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_file_chooser/tests/standin_portal.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"

#include <SDL2/SDL.h>

// Xlib's macros (Status, Success, None) last, after every project header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "quorrel_app/runtime/window_runtime/tests/x11_refresh_mode.hpp"
#undef Status

namespace rt = daxo::quorrel_app::runtime;
namespace rd = daxo::quorrel_app::runtime::render_dispatch;
namespace ws = daxo::quorrel_app::runtime::window_shell;
namespace qc = daxo::quorrel_controller;
using qc::testing::TestWidget;

namespace {

std::vector<std::string> g_failures;
std::mutex g_failures_mutex;

void check(bool ok, const std::string& what) {
  std::lock_guard lock(g_failures_mutex);
  std::fprintf(stderr, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) g_failures.push_back(what);
}

rt::HostDrivenApplication* g_app = nullptr;

// Set once the run returned, with its result: a script still waiting on the
// UI thread would wait for ever, so it reports the early end and leaves.
std::atomic<bool> g_loop_ended{false};
std::string g_run_result;

// Runs `fn` on the UI thread and waits for it.
template <class F>
auto on_ui(F fn) -> decltype(fn(*g_app)) {
  using R = decltype(fn(*g_app));
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  daxo::quorrel_app::native_services::post_to_ui_thread([promise, fn]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn(*g_app);
      promise->set_value();
    } else {
      promise->set_value(fn(*g_app));
    }
  });
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (g_loop_ended.load(std::memory_order_acquire)) {
      std::fprintf(stderr, "FAIL the run ended while the script waited on it: %s\n", g_run_result.c_str());
      std::_Exit(1);
    }
  }
  return future.get();
}

// Polls a condition (on the UI thread) until it holds, for at most a minute.
bool eventually(const std::function<bool(rt::HostDrivenApplication&)>& cond) {
  for (int i = 0; i < 3000; ++i) {
    if (on_ui([&](rt::HostDrivenApplication& a) { return cond(a); })) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

unsigned long app_window(rt::HostDrivenApplication& a) {
  auto* w = dynamic_cast<rt::ShellRuntimeWindow*>(a.window.get());
  return w ? w->shell()->native().x11->window : 0;
}

// While frames keep coming (an animation runs): another client's window over
// the whole screen stops them, and taking it away brings them back.
void check_covered_window_draws_nothing(Display* d) {
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(d, screen);
  const ::Window cover =
      XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                    static_cast<unsigned>(DisplayHeight(d, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, cover);
  XSync(d, False);
  check(eventually([](auto& a) { return a.executor && !a.executor->visible(); }),
        "a window fully covered by another stops drawing");
  const std::uint64_t covered_at = on_ui([](auto& a) { return a.frames_presented; });
  // A frame already on its way may still land; at ~110 frames a second the
  // half second below would otherwise see dozens. A busy machine draws fewer
  // frames, never more, so the check cannot fail for being slow.
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t now = on_ui([](auto& a) { return a.frames_presented; });
    check(now <= covered_at + 1, "no frames while covered (" + std::to_string(now - covered_at) + " drawn)");
  }
  XUnmapWindow(d, cover);
  XDestroyWindow(d, cover);
  XSync(d, False);
  check(eventually([covered_at](auto& a) {
          return a.executor && a.executor->visible() && a.frames_presented > covered_at + 5;
        }),
        "uncovered, it draws again");
}

std::vector<unsigned long> property(Display* d, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, False);
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, type, &actual, &format, &n, &after, &data) == Success &&
      data) {
    if (format == 32) {
      auto* v = reinterpret_cast<unsigned long*>(data);
      out.assign(v, v + n);
    } else if (format == 8) {
      out.assign(data, data + n);
    }
    XFree(data);
  }
  return out;
}

std::string text_property(Display* d, Window w, const char* name) {
  auto v = property(d, w, name, AnyPropertyType);
  return std::string(v.begin(), v.end());
}

void send_close(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

// ----- Wayland helpers (under with_sway.sh) ----------------------------------------

std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The floating tovra-cal window's rect (x, y, width, height) from sway's tree.
std::string sway_tree_line() {
  return capture("swaymsg -t get_tree | python3 -c \"import json,sys\n"
                 "def walk(n):\n"
                 "    if n.get('app_id') == 'tovra-cal':\n"
                 "        r = n['rect']; print(r['x'], r['y'], r['width'], r['height'])\n"
                 "    for c in n.get('nodes', []) + n.get('floating_nodes', []): walk(c)\n"
                 "walk(json.load(sys.stdin))\"");
}
std::vector<int> sway_rect() {
  std::vector<int> v;
  int a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(sway_tree_line().c_str(), "%d %d %d %d", &a, &b, &c, &d) == 4) v = {a, b, c, d};
  return v;
}

int as_nobody(const std::string& cmd) {
  const char* rt_dir = std::getenv("SWAY_RUNTIME_DIR");
  if (rt_dir == nullptr) return -1;
  return sh(std::string("env XDG_RUNTIME_DIR=") + rt_dir + " WAYLAND_DISPLAY=wayland-1 " +
            "setpriv --reuid=65534 --regid=65534 --clear-groups " + cmd);
}

// One screen pixel as rrggbb, through grim.
std::string grim_pixel(int x, int y) {
  const char* rt_dir = std::getenv("SWAY_RUNTIME_DIR");
  if (rt_dir == nullptr) return "";
  std::string file = std::string(rt_dir) + "/pixel.ppm";
  as_nobody("grim -t ppm -g '" + std::to_string(x) + "," + std::to_string(y) + " 1x1' " + file);
  std::string data = capture("tail -c 3 " + file + " | od -An -tx1 | tr -d ' \\n'");
  return data;
}

// ----- the test host ---------------------------------------------------------------

// A title bar: a press asks the window manager to move the window.
class TitleBar final : public TestWidget {
 public:
  TitleBar() : TestWidget("title") {}
  bool on_press(qc::Vec2, const qc::LayoutRect&, const qc::ViewportMetrics&, std::uint8_t button) override {
    ++press_count;
    if (button == 0) rt::native_window_request({6, 0, 0, 0});
    return true;
  }
};

// The text field, also recording the preedits' cursors.
class ImeField final : public TestWidget {
 public:
  ImeField() : TestWidget("field") {}
  bool set_ime_preedit(std::string_view t, std::optional<std::array<std::uint32_t, 2>> cursor) override {
    preedits.emplace_back(std::string(t), cursor);
    return TestWidget::set_ime_preedit(t, cursor);
  }
  std::vector<std::pair<std::string, std::optional<std::array<std::uint32_t, 2>>>> preedits;
};
ImeField* g_ime_field = nullptr;

// Records the render context its paints run under.
class ContextProbe final : public TestWidget {
 public:
  ContextProbe() : TestWidget("probe") {}
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override {
    contexts.push_back(daxo::renderer::current_render_context_id());
    return TestWidget::paint(local, m);
  }
  std::vector<std::uint64_t> contexts;
};

struct Widgets {
  TestWidget* title = nullptr;   // top strip (the drag scenario only)
  TestWidget* button = nullptr;  // left half: presses, activations
  TestWidget* field = nullptr;   // right half: focus, text, key commands
};
Widgets g_widgets;

bool g_with_title = false;

// The list view scenario: a 100,000-row virtualised list fills the window.
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
bool g_with_list = false;
qc::WidgetId g_list = 0;
lv::ListViewHandle g_list_handle;
std::optional<lv::VirtualListRef> g_list_model;

void mount_long_list(qc::Controller& c) {
  g_list_model = lv::virtual_list_new(100000, 40.0f, [](std::uint64_t i) {
    lv::VirtualListItem item;
    item.tile = daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile::make("Row " + std::to_string(i));
    item.key = i;
    return item;
  });
  auto w = std::make_unique<lv::QuorrelListView>();
  g_list_handle = lv::list_view_handle_new();
  w->handle = g_list_handle;
  w->virtual_list = *g_list_model;
  w->item_gap = 8;
  w->background = qc::Rgba{0.965f, 0.973f, 0.986f, 1.0f};  // covers the whole window
  g_list_model->borrow_mut()->handle = g_list_handle;
  qc::LayoutParams p = qc::testing::params();
  p.clip = true;
  g_list = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), p, std::move(w));
  g_list_model->borrow_mut()->list_widget = g_list;
}

// The month view scenario: the month of 1 March 2026 fills the 400 × 300
// window (a 274 px grid: 64 px rows). Its clock is the runtime's monotonic
// clock plus a shift the script moves forward (a press is held without
// waiting); its wall clock is fixed at noon UTC on 10 March.
namespace cal = daxo::quorrel_widgets::calendar;
bool g_with_month = false;
qc::WidgetId g_month = 0;
cal::QuorrelCalendar* g_month_view = nullptr;
cal::MonthViewStateHandle g_month_state;
std::atomic<std::uint64_t> g_month_clock_shift_ns{0};
const std::int64_t kMonthMar01 = *daxo::quorrel_time::days_from_civil(2026, 3, 1);

qc::Instant month_clock() {
  return qc::instant_add_nanos(qc::monotonic_now(), g_month_clock_shift_ns.load());
}

void mount_month_view(qc::Controller& c) {
  g_month_state = cal::make_month_view_state(month_clock);
  cal::month_view_set_range_enabled(*g_month_state, true);
  cal::MonthViewOptions o;
  o.state = g_month_state;
  o.store.emplace();
  daxo::quorrel_widgets::calendar::CalendarRow row(16);
  row[0] = "c";
  row[15] = "owner";
  cal::calendar_store_set_calendars(*o.store, {row});
  o.selected_date = kMonthMar01;
  o.clock = month_clock;
  o.wall_clock_ms = [] {
    return (kMonthMar01 + 9 - daxo::quorrel_time::kUnixEpochDay) * daxo::quorrel_time::kMsPerDay + 12 * 3600000LL;
  };
  auto w = std::make_unique<cal::QuorrelCalendar>(std::move(o));
  g_month_view = w.get();
  g_month = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                         std::move(w));
}

// The calendar views scenario in the 400 × 300 window: the day view on
// today fills the left half, the year view the right top quarter and the
// calendar list the right bottom quarter. The wall clock is fixed at
// 12:00:30 UTC on 10 March 2026 (today); the views run on the runtime's
// monotonic clock.
bool g_with_calendar_views = false;
cal::QuorrelCalendarDay* g_day_view = nullptr;
cal::QuorrelCalendarYear* g_year_view = nullptr;
std::vector<std::int64_t> g_year_taps;     // UI thread
std::vector<std::string> g_list_taps;      // UI thread
const std::int64_t kViewsWallMs =
    (kMonthMar01 + 9 - daxo::quorrel_time::kUnixEpochDay) * daxo::quorrel_time::kMsPerDay + 12 * 3600000LL + 30000;

void mount_calendar_views(qc::Controller& c) {
  cal::CalendarStore store;
  daxo::quorrel_widgets::calendar::CalendarRow row(16);
  row[0] = "c";
  row[15] = "owner";
  cal::calendar_store_set_calendars(store, {row});
  cal::DayViewOptions d;
  d.store = store;
  d.clock = qc::monotonic_now;
  d.wall_clock_ms = [] { return kViewsWallMs; };
  auto day = std::make_unique<cal::QuorrelCalendarDay>(std::move(d));
  g_day_view = day.get();
  qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(-0.5f, 0, 1, 2), qc::testing::params(),
                               std::move(day));
  cal::YearViewOptions y;
  y.store = store;
  y.clock = qc::monotonic_now;
  y.wall_clock_ms = [] { return kViewsWallMs; };
  y.on_day_tapped = [](std::int64_t date) { g_year_taps.push_back(date); };
  auto year = std::make_unique<cal::QuorrelCalendarYear>(std::move(y));
  g_year_view = year.get();
  qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0.5f, 0.5f, 1, 1), qc::testing::params(),
                               std::move(year));
  auto list = std::make_unique<cal::QuorrelCalendarList>(
      cal::CalendarTexts{}, nullptr, [](const cal::CalendarListItem& item) { g_list_taps.push_back(item.id); });
  cal::CalendarListItem item;
  item.id = "first";
  item.title = "Standup";
  item.start_ms = kViewsWallMs;
  item.end_ms = kViewsWallMs + 900000;
  item.colour = {0.1f, 0.3f, 0.8f};
  list->set_items({item});
  qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0.5f, -0.5f, 1, 1), qc::testing::params(),
                               std::move(list));
}

// The week view scenario: the week of Wednesday 11 March 2026 fills the
// 400 × 300 window, with a 09:00–11:00 event on Wednesday and an all-day
// event on Thursday; the wall clock is fixed at noon UTC that Wednesday.
// The tap callback's targets (UI thread).
bool g_with_week = false;
qc::WidgetId g_week = 0;
cal::QuorrelCalendarWeek* g_week_view = nullptr;
std::vector<cal::MonthGridBarKey> g_week_taps;
const std::int64_t kWeekWed = kMonthMar01 + 10;

std::int64_t week_utc_ms(std::int64_t day, int hour) {
  return (day - daxo::quorrel_time::kUnixEpochDay) * daxo::quorrel_time::kMsPerDay + hour * 3600000LL;
}

void mount_week_view(qc::Controller& c) {
  cal::WeekViewOptions o;
  o.store.emplace();
  cal::calendar_store_set_calendars(*o.store, {cal::testing_rows::calendar("c", "owner", "#3366cc")});
  cal::calendar_store_upsert_event_row(
      *o.store, cal::testing_rows::event("box", week_utc_ms(kWeekWed, 9), week_utc_ms(kWeekWed, 11)));
  cal::calendar_store_upsert_event_row(
      *o.store, cal::testing_rows::event("allday", week_utc_ms(kWeekWed + 1, 0), week_utc_ms(kWeekWed + 2, 0),
                                         "c", "", true));
  o.date = kWeekWed;
  o.clock = qc::monotonic_now;
  o.wall_clock_ms = [] { return week_utc_ms(kWeekWed, 12); };
  o.on_event_tap = [](const cal::MonthGridBarKey& key) { g_week_taps.push_back(key); };
  auto w = std::make_unique<cal::QuorrelCalendarWeek>(std::move(o));
  g_week_view = w.get();
  g_week = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                        std::move(w));
}

// The agenda view scenario: the agenda fills the 400 × 300 window on the
// week of Wednesday 11 March 2026 (the wall clock is fixed at noon UTC that
// day), with a 09:00–09:30 event on Tuesday and a 13:00–15:00 busy block of
// a free/busy calendar on Thursday. The tap callback's targets (UI thread).
bool g_with_agenda = false;
qc::WidgetId g_agenda = 0;
cal::QuorrelCalendarAgenda* g_agenda_view = nullptr;
std::vector<cal::MonthGridBarKey> g_agenda_taps;
const cal::BusyKey kAgendaBusy{"f", week_utc_ms(kWeekWed + 1, 13), week_utc_ms(kWeekWed + 1, 15), false};

void mount_agenda_view(qc::Controller& c) {
  cal::AgendaViewOptions o;
  o.store.emplace();
  cal::calendar_store_set_calendars(*o.store, {cal::testing_rows::calendar("c", "owner", "#3366cc"),
                                               cal::testing_rows::calendar("f", "freebusy")});
  cal::calendar_store_upsert_event_row(
      *o.store, cal::testing_rows::event("standup", week_utc_ms(kWeekWed - 1, 9),
                                         week_utc_ms(kWeekWed - 1, 9) + 1800000, "c", "Standup"));
  cal::calendar_store_set_busy_intervals(
      *o.store, {{kAgendaBusy.calendar_id, kAgendaBusy.start_ms, kAgendaBusy.end_ms}});
  o.clock = qc::monotonic_now;
  o.wall_clock_ms = [] { return week_utc_ms(kWeekWed, 12); };
  o.on_event_tap = [](const cal::MonthGridBarKey& key) { g_agenda_taps.push_back(key); };
  auto w = std::make_unique<cal::QuorrelCalendarAgenda>(std::move(o));
  g_agenda_view = w.get();
  g_agenda = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2),
                                          qc::testing::params(), std::move(w));
}

// The editor scenario: a soft-wrapped licence text with read progress fills
// the window; the reports of the read-progress callback (UI thread).
namespace qe = daxo::quorrel_widgets::quorrel_editor;
bool g_with_editor = false;

// The animation scenario: the animated logo fills the left half of the
// window, the star player the right half.
bool g_with_animation = false;
daxo::quorrel_widgets::logo::QuorrelWowLogo* g_logo = nullptr;
qc::WidgetId g_logo_id = 0;
std::uint64_t g_star_paints = 0;

class CountingStar : public daxo::quorrel_widgets::lottie::QuorrelLottie {
 public:
  CountingStar() : QuorrelLottie(QuorrelLottie::demo_star()) {}
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override {
    ++g_star_paints;
    return QuorrelLottie::paint(local, m);
  }
};

void mount_animation(qc::Controller& c) {
  auto root = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                           std::make_unique<TestWidget>("root"));
  auto logo = std::make_unique<daxo::quorrel_widgets::logo::QuorrelWowLogo>();
  g_logo = logo.get();
  g_logo_id = qc::controller_add_child_widget(c, root, qc::testing::rect(-0.5f, 0, 1, 2), qc::testing::params(),
                                              std::move(logo));
  qc::controller_add_child_widget(c, root, qc::testing::rect(0.5f, 0, 1, 2), qc::testing::params(),
                                  std::make_unique<CountingStar>());
}
// The resize-border scenario: a page in the test widgets' colour with a
// 1-pixel green border at the window's edges, and the star turning in its
// middle so frames keep coming.
bool g_with_border = false;

class BorderedPage final : public TestWidget {
 public:
  BorderedPage() : TestWidget("page") {}
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override {
    qc::PaintList l = TestWidget::paint(local, m);
    // One physical pixel in the widget's units (the window is 2 wide and high).
    const float px = local.size.x / std::max(m.width_px, 1.0f), py = local.size.y / std::max(m.height_px, 1.0f);
    const float hw = local.size.x / 2, hh = local.size.y / 2;
    const qc::Rgba green{0, 1, 0, 1};
    l.rects.push_back(qc::plain_fill(-hw + px / 2, 0, px, local.size.y, green));
    l.rects.push_back(qc::plain_fill(hw - px / 2, 0, px, local.size.y, green));
    l.rects.push_back(qc::plain_fill(0, -hh + py / 2, local.size.x, py, green));
    l.rects.push_back(qc::plain_fill(0, hh - py / 2, local.size.x, py, green));
    return l;
  }
};

void mount_bordered_page(qc::Controller& c) {
  auto root = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                           std::make_unique<BorderedPage>());
  qc::controller_add_child_widget(c, root, qc::testing::rect(0, 0, 1, 1), qc::testing::params(),
                                  std::make_unique<CountingStar>());
}

// Reads the window back at W x H and tells whether the border sits exactly
// on the edges: the outermost pixel row and column on each side green (it
// reads back blended with the clear colour, a light green: green above red
// and blue by a clear margin, which neither the page's brown nor the clear
// colour is), the page's colour one pixel further in. `seen` gets the pixels read.
bool border_at_edges(Display* d, Window w, int W, int H, std::string& seen) {
  XSync(d, False);
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(W), static_cast<unsigned>(H), AllPlanes, ZPixmap);
  if (img == nullptr) {
    seen = "no read-back";
    return false;
  }
  const std::pair<int, int> edge[4] = {{0, H / 2}, {W - 1, H / 2}, {W / 2 + 7, 0}, {W / 2 + 7, H - 1}};
  const std::pair<int, int> inside[4] = {{1, H / 2}, {W - 2, H / 2}, {W / 2 + 7, 1}, {W / 2 + 7, H - 2}};
  bool ok = true;
  seen.clear();
  for (int i = 0; i < 4; ++i) {
    const unsigned long e = XGetPixel(img, edge[i].first, edge[i].second) & 0xFFFFFF;
    const unsigned long n = XGetPixel(img, inside[i].first, inside[i].second) & 0xFFFFFF;
    char text[24];
    std::snprintf(text, sizeof text, "%s%06lx/%06lx", i ? " " : "", e, n);
    seen += text;
    const long r = long(e >> 16), g = long((e >> 8) & 0xFF), b = long(e & 0xFF);
    ok = ok && g >= r + 0x18 && g >= b + 0x18 && n == 0xbb8963;
  }
  XDestroyImage(img);
  return ok;
}

// The pickers scenario: a colour picker in any-colour mode fills the left
// half of the window, a Date picker the right half.
bool g_with_pickers = false;
daxo::quorrel_widgets::quorrel_colour_picker::QuorrelColourPicker* g_colour = nullptr;
daxo::quorrel_widgets::quorrel_date_time_picker::QuorrelDateTimePicker* g_date = nullptr;
int g_colour_changes = 0;

void mount_pickers(qc::Controller& c) {
  namespace cp = daxo::quorrel_widgets::quorrel_colour_picker;
  namespace dt = daxo::quorrel_widgets::quorrel_date_time_picker;
  auto root = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                           std::make_unique<TestWidget>("root"));
  auto colour = cp::QuorrelColourPicker::make();
  colour->set_any_colour(true);
  colour->on_change = daxo::quorrel_widgets::SharedCell<cp::ColourChange>([](const std::string&) { ++g_colour_changes; });
  g_colour = colour.get();
  qc::controller_add_child_widget(c, root, qc::testing::rect(-0.5f, 0, 1, 2), qc::testing::params(), std::move(colour));
  auto date = std::make_unique<dt::QuorrelDateTimePicker>(dt::DateTimePickerMode::Date);
  date->set_value({2024, 3, 7, 0, 0});
  g_date = date.get();
  qc::controller_add_child_widget(c, root, qc::testing::rect(0.5f, 0, 1, 2), qc::testing::params(), std::move(date));
}
qc::WidgetId g_editor = 0;
std::vector<bool> g_read_reports;
std::vector<std::string> g_link_opened;

std::string licence_text(int paragraphs) {
  std::string text;
  for (int i = 1; i <= paragraphs; ++i) {
    text += std::to_string(i) + ". Permission is hereby granted, free of charge, to any person obtaining a copy "
                                "of this software, to deal in it without restriction.\n";
  }
  return text;
}

// A soft-wrapped, read-only text without line numbers, as the document
// dialogs show it.
std::unique_ptr<qe::QuorrelEditor> reading_editor(std::string text) {
  auto e = std::make_unique<qe::QuorrelEditor>();
  e->soft_wrap = true;
  e->word_wrap = true;
  e->read_only = true;
  e->monospace = false;
  e->line_numbers = false;
  qe::editor_set_text(*e, std::move(text));
  return e;
}

void mount_licence_editor(qc::Controller& c) {
  auto e = reading_editor(licence_text(60));
  e->read_progress = qe::ReadProgress{};
  e->read_progress->started_at = e->now();
  e->read_progress->reading_icon = "arrowdown";
  e->read_progress->done_icon = "smalltick";
  e->read_progress->on_read_to_end = [](bool done) { g_read_reports.push_back(done); };
  g_editor = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                          std::move(e));
}

// The interaction scenario's editor: every line holds an address, so the
// middle of the view lies on one.
bool g_with_interact_editor = false;
std::string linked_text(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i)
    text += "See https://example.org/licence/section/" + std::to_string(i) + " for the terms of part " +
            std::to_string(i) + ".\n";
  return text;
}

// The input-method scenario's editor: editable, empty.
bool g_with_ime_editor = false;
void mount_ime_editor(qc::Controller& c) {
  auto e = reading_editor("typed: ");
  e->read_only = false;
  e->caret = e->document.len_bytes();
  g_editor = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                          std::move(e));
}

void mount_interact_editor(qc::Controller& c) {
  auto e = reading_editor(linked_text(80));
  g_editor = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                          std::move(e));
}

// Children of this process that ended and were not reaped.
int zombie_children() {
  int n = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++n;
  }
  return n;
}

qe::QuorrelEditor* mounted_editor(rt::HostDrivenApplication& a) {
  return dynamic_cast<qe::QuorrelEditor*>(a.controller->widget(g_editor));
}

// The image cropper scenario: a test page standing in for the profile pages
// (the profile picture's options), the cropper above the page's own Upload
// and Save JPG buttons. UI thread only.
namespace ic = daxo::quorrel_widgets::quorrel_image_cropper;
bool g_with_cropper = false;
std::optional<ic::CropperHandle> g_cropper;
qc::WidgetId g_cropper_id = 0;
struct CropperPageLog {
  std::uint64_t upload_requested_at = 0;  // frames presented when Upload was clicked
  std::uint64_t upload_done_at = 0;       // ... and when the page's callback ran
  std::optional<ic::CropperOutcome> uploaded;
  std::optional<ic::CropperOutcome> saved;
};
CropperPageLog g_cropper_page;
daxo::quorrel_file_chooser::testing::StandInPortal* g_portal = nullptr;
std::filesystem::path g_cropper_dir;

void mount_cropper_page(qc::Controller& c) {
  ic::CropperOptions o;
  o.preview_inset_min_width = 500;
  o.aspect_range = std::make_pair(1.0f, 1.0f);
  o.output_size = std::make_pair(800u, 800u);
  o.show_cancel = o.show_confirm = 0;
  o.lock_aspect = 1;
  o.show_focus_point = 0;
  o.output_format = ic::OutputFormat::Jpeg;
  o.fit_target = 1;
  o.jpeg_quality = 95;
  auto made = ic::cropper_state_new(o);
  g_cropper = made.state;
  // 820 × 700 window: the cropper takes the top 640 px, the buttons sit below.
  g_cropper_id = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 1 - 640.0f / 700, 2, 1280.0f / 700),
                                              qc::testing::params(), std::move(made.widget));
  auto upload = daxo::quorrel_widgets::quorrel_button::QuorrelButton::make_text("Upload");
  upload->on_click = [](qc::Vec2, const qc::LayoutRect&) {
    g_cropper_page.upload_requested_at = g_app->frames_presented;
    (void)ic::cropper_request_crop_output(*g_cropper, [](ic::CropperOutcome o) {
      g_cropper_page.upload_done_at = g_app->frames_presented;
      g_cropper_page.uploaded = std::move(o);
    });
  };
  qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(2 * 100.0f / 820 - 1, 1 - 2 * 670.0f / 700,
                                                                  320.0f / 820, 80.0f / 700),
                               qc::testing::params(), std::move(upload));
  auto save = daxo::quorrel_widgets::quorrel_button::QuorrelButton::make_text("Save JPG");
  save->on_click = [](qc::Vec2, const qc::LayoutRect&) {
    (void)ic::cropper_request_jpeg_save(*g_cropper, "cropped-image.jpg",
                                        [](ic::CropperOutcome o) { g_cropper_page.saved = std::move(o); });
  };
  qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(2 * 280.0f / 820 - 1, 1 - 2 * 670.0f / 700,
                                                                  320.0f / 820, 80.0f / 700),
                               qc::testing::params(), std::move(save));
}

// A copy of the cropper's state fields the script looks at.
struct CropperView {
  bool loaded = false, busy = true;
  ic::CropperLayout layout;
  ic::Rect frame;
  float zoom = 0, rotation = 0;
  ic::ImageFilter filter = ic::ImageFilter::Original;
};
CropperView cropper_view() {
  auto s = g_cropper->borrow();
  CropperView v;
  v.loaded = s->image.has_value() && s->layout.has_value();
  v.busy = s->busy();
  if (s->layout) v.layout = *s->layout;
  v.frame = s->crop_frame;
  v.zoom = s->zoom;
  v.rotation = s->rotation;
  v.filter = s->filter.kind;
  return v;
}

// The field counts as a masked field (the secret query the text input installs).
std::atomic<bool> g_field_secret{false};

// The text input scenarios: a plain input in the left half, a masked one in
// the right half, and the text input's own secret query.
namespace ti = daxo::quorrel_widgets::quorrel_text_input;
bool g_with_text_input = false;
qc::WidgetId g_plain_input = 0, g_masked_input = 0, g_number_button = 0, g_phone_button = 0;
namespace ib = daxo::quorrel_widgets::quorrel_input_button;

void mount_text_inputs(qc::Controller& c) {
  auto root = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                           std::make_unique<TestWidget>("root"));
  g_plain_input = qc::controller_add_child_widget(c, root, qc::testing::rect(-0.5f, 0, 0.9f, 0.3f),
                                                  qc::testing::params(), std::make_unique<ti::QuorrelTextInput>());
  auto masked = std::make_unique<ti::QuorrelTextInput>();
  masked->masked = true;
  g_masked_input =
      qc::controller_add_child_widget(c, root, qc::testing::rect(0.5f, 0, 0.9f, 0.3f), qc::testing::params(), std::move(masked));
  // A Number input button in the lower left quarter.
  auto number = std::make_unique<ib::QuorrelInputButton>();
  number->kind = ib::InputButtonKind::Number;
  number->maximum = 500;
  *number->value.borrow_mut() = "7";
  g_number_button = qc::controller_add_child_widget(c, root, qc::testing::rect(-0.5f, -0.6f, 0.9f, 0.3f),
                                                    qc::testing::params(), std::move(number));
  // A Telephone input button in the lower right quarter (its overlay runtime
  // is the window's, given once the loop runs).
  auto phone = std::make_unique<ib::QuorrelInputButton>();
  phone->kind = ib::InputButtonKind::Telephone;
  phone->preferred_country = "de";
  g_phone_button = qc::controller_add_child_widget(c, root, qc::testing::rect(0.5f, -0.6f, 0.9f, 0.3f),
                                                   qc::testing::params(), std::move(phone));
}

// The open overlay's widget of type W that satisfies `pick`, with its centre
// in window pixels (none while no overlay shows one laid out).
template <class W>
std::optional<std::pair<qc::WidgetId, std::pair<int, int>>> overlay_widget(rt::HostDrivenApplication& a,
                                                                          const std::function<bool(W&)>& pick) {
  const auto& h = a.handles.overlay_handles;
  if (!h.runtime) return std::nullopt;
  qc::WidgetId surface = 0;
  {
    std::lock_guard lock(h.runtime->m);
    if (h.runtime->rt.stack.empty()) return std::nullopt;
    surface = h.runtime->rt.stack.back().surface;
  }
  std::vector<qc::WidgetId> ids;
  qc::controller_collect_subtree_ids(*a.controller, surface, ids);
  for (const qc::WidgetId id : ids) {
    if (auto* w = dynamic_cast<W*>(a.controller->widget(id)); w && pick(*w)) {
      const auto f = qc::controller_widget_frame(*a.controller, id);
      if (!f || !(f->size.x > 0) || !(f->size.y > 0)) return std::nullopt;
      const int x = static_cast<int>((f->center.x + 1) / 2 * a.controller->metrics.width_px / a.controller->metrics.scale);
      const int y = static_cast<int>((1 - f->center.y) / 2 * a.controller->metrics.height_px / a.controller->metrics.scale);
      return std::make_pair(id, std::make_pair(x, y));
    }
  }
  return std::nullopt;
}

std::string input_value(rt::HostDrivenApplication& a, qc::WidgetId id) {
  const auto* w = static_cast<const ti::QuorrelTextInput*>(a.controller->widget(id));
  return w != nullptr ? w->text_value() : std::string("<gone>");
}

// Pushes one synthetic finger event into the loop's queue (SDL's queue is
// thread-safe), at window fractions.
void push_finger(Uint32 type, float fx, float fy) {
  std::uint32_t id = on_ui([](rt::HostDrivenApplication& a) { return a.window->id(); });
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = 7;
  e.tfinger.x = fx;
  e.tfinger.y = fy;
  e.tfinger.pressure = 1.0f;
  e.tfinger.windowID = id;
  SDL_PushEvent(&e);
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& t : v) out += "[" + t + "]";
  return out;
}
std::shared_ptr<rt::testing::HostLog> g_host_log;

// Runs the virtual pointer with the given steps (positions on the output).
int vpointer(const std::string& steps) {
#ifdef DAXO_TEST_VPOINTER
  return sh(std::string(DAXO_TEST_VPOINTER) + " " + steps);
#else
  (void)steps;
  return -1;
#endif
}

std::unique_ptr<rt::Host> make_host(std::shared_ptr<rt::testing::HostLog> log) {
  auto host = std::make_unique<rt::testing::ScriptHost>(log);
  ws::WindowIcon icon;
  icon.width = icon.height = 16;
  icon.rgba.assign(16 * 16 * 4, 0);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 200;
    icon.rgba[i + 3] = 255;
  }
  host->icon = icon;
  host->preferred = g_with_cropper ? std::make_pair(820.0, 700.0) : std::make_pair(400.0, 300.0);
  if (g_with_editor) {
    // The page's part: wheel input scrolls the editor.
    host->on_scroll = [](qc::Controller& c, const rt::PointerInfo&, float delta) {
      const qc::ScrollOutcome o = qc::controller_scroll_by(c, g_editor, delta);
      return rt::ScrollOutcome::make(o.applied, o.hit_edge, false);
    };
  }
  if (g_with_month) {
    // The page's part: wheel input scrolls the month view.
    host->on_scroll = [](qc::Controller& c, const rt::PointerInfo&, float delta) {
      const qc::ScrollOutcome o = qc::controller_scroll_by(c, g_month, delta);
      return rt::ScrollOutcome::make(o.applied, o.hit_edge, false);
    };
  }
  if (g_with_week) {
    // The page's part: wheel input scrolls the week view.
    host->on_scroll = [](qc::Controller& c, const rt::PointerInfo&, float delta) {
      const qc::ScrollOutcome o = qc::controller_scroll_by(c, g_week, delta);
      return rt::ScrollOutcome::make(o.applied, o.hit_edge, false);
    };
  }
  if (g_with_agenda) {
    // The page's part: wheel input scrolls the agenda.
    host->on_scroll = [](qc::Controller& c, const rt::PointerInfo&, float delta) {
      const qc::ScrollOutcome o = qc::controller_scroll_by(c, g_agenda, delta);
      return rt::ScrollOutcome::make(o.applied, o.hit_edge, false);
    };
  }
  if (g_with_cropper) {
    // The page's part: the wheel goes to the cropper, which first learns
    // where the pointer is (strip or picture).
    host->on_scroll = [](qc::Controller& c, const rt::PointerInfo& pointer, float delta) {
      const auto frame = qc::controller_widget_frame(c, g_cropper_id);
      if (frame && pointer.present) {
        c.widget(g_cropper_id)->wheel_at({pointer.x - frame->center.x, pointer.y - frame->center.y},
                                         {{0, 0}, frame->size}, c.metrics);
      }
      const qc::ScrollOutcome o = qc::controller_scroll_by(c, g_cropper_id, delta);
      return rt::ScrollOutcome::make(o.applied, o.hit_edge, false);
    };
  }
  if (g_with_list) {
    // The page's part: wheel input scrolls the list.
    host->on_scroll = [](qc::Controller& c, const rt::PointerInfo&, float delta) {
      const qc::ScrollOutcome o = qc::controller_scroll_by(c, g_list, delta);
      return rt::ScrollOutcome::make(o.applied, o.hit_edge, false);
    };
  }
  host->build = [](qc::Controller& c) {
    if (g_with_pickers) {
      mount_pickers(c);
      return;
    }
    if (g_with_month) {
      mount_month_view(c);
      return;
    }
    if (g_with_calendar_views) {
      mount_calendar_views(c);
      return;
    }
    if (g_with_week) {
      mount_week_view(c);
      return;
    }
    if (g_with_agenda) {
      mount_agenda_view(c);
      return;
    }
    if (g_with_text_input) {
      mount_text_inputs(c);
      return;
    }
    if (g_with_list) {
      mount_long_list(c);
      return;
    }
    if (g_with_editor) {
      mount_licence_editor(c);
      return;
    }
    if (g_with_animation) {
      mount_animation(c);
      return;
    }
    if (g_with_border) {
      mount_bordered_page(c);
      return;
    }
    if (g_with_cropper) {
      mount_cropper_page(c);
      return;
    }
    if (g_with_interact_editor) {
      mount_interact_editor(c);
      return;
    }
    if (g_with_ime_editor) {
      mount_ime_editor(c);
      return;
    }
    auto root = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                             std::make_unique<TestWidget>("root"));
    auto b = std::make_unique<TestWidget>("button");
    b->take_press = true;
    b->take_activate = true;
    g_widgets.button = b.get();
    qc::controller_add_child_widget(c, root, qc::testing::rect(-0.5f, 0, 1, 2), qc::testing::params(), std::move(b));
    auto f = std::make_unique<ImeField>();
    g_ime_field = f.get();
    f->focusable = true;
    f->focus_press = true;
    f->take_press = true;
    f->takes_text = true;
    f->takes_key_command = true;
    f->accepts_text = true;
    g_widgets.field = f.get();
    qc::controller_add_child_widget(c, root, qc::testing::rect(0.5f, 0, 1, 2), qc::testing::params(), std::move(f));
    if (g_with_title) {
      // 30 px at the top of the 300 px window, over the other two.
      auto t = std::make_unique<TitleBar>();
      g_widgets.title = t.get();
      qc::LayoutParams top = qc::testing::params(1);
      qc::controller_add_child_widget(c, root, qc::testing::rect(0, 0.9f, 2, 0.2f), top, std::move(t));
    }
  };
  return host;
}

// Reads the window back at W x H: the two test widgets fill it in their
// paint colour (0.5, 0.25, 0.125), near both far corners as in the centre.
void check_widgets_cover(Display* d, std::uint32_t W, std::uint32_t H) {
  // A settled scene has been handed to the render worker, which presents it
  // on its own thread: the read-back is repeated until that frame is on
  // screen (a stretched or partial frame never passes).
  Window w = on_ui([](auto& a) { return app_window(a); });
  bool read = false, covered = false;
  char seen[80] = "";
  for (int i = 0; i < 3000 && !covered; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XSync(d, False);
    XImage* img = XGetImage(d, w, 0, 0, W, H, AllPlanes, ZPixmap);
    if (img == nullptr) continue;
    read = true;
    unsigned long centre = XGetPixel(img, W / 2, H / 2) & 0xFFFFFF;
    unsigned long near_origin = XGetPixel(img, 4, 4) & 0xFFFFFF;
    unsigned long near_end = XGetPixel(img, W - 5, H - 5) & 0xFFFFFF;
    std::snprintf(seen, sizeof seen, "%06lx %06lx %06lx", near_origin, centre, near_end);
    covered = centre == 0xbb8963 && near_origin == centre && near_end == centre;
    XDestroyImage(img);
  }
  check(read, "the window reads back at " + std::to_string(W) + "x" + std::to_string(H));
  check(covered, std::string("the widgets cover the whole new size (") + seen + ")");
}

// ----- scenarios -------------------------------------------------------------------

struct Scenario {
  std::function<void(Display*)> script;  // runs on its own thread once the loop runs
  rt::RunOptions options;
  std::function<void(const daxo::Status&)> after;
};

void first_frame_checks(Display* d) {
  check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
  Window w = on_ui([](auto& a) { return app_window(a); });
  XWindowAttributes xa;
  XGetWindowAttributes(d, w, &xa);
  check(xa.map_state == IsViewable, "the window is mapped after its first frame");
  check(text_property(d, w, "_NET_WM_NAME") == "tovra.cal test", "the title is the host's");
  auto icon = property(d, w, "_NET_WM_ICON", XA_CARDINAL);
  check(icon.size() == 2 + 16 * 16 && icon[0] == 16 && icon[1] == 16, "_NET_WM_ICON holds the host's 16x16 icon");
  auto hints = property(d, w, "_MOTIF_WM_HINTS", AnyPropertyType);
  std::string hint_text;
  for (auto h : hints) hint_text += std::to_string(h) + " ";
  check(hints.size() >= 3 && (hints[0] & 2) != 0 && hints[2] == 0,
        "the window asks for no server decoration (_MOTIF_WM_HINTS " + hint_text + ")");
  XClassHint cls;
  if (XGetClassHint(d, w, &cls)) {
    check(std::string(cls.res_class) == "tovra-cal" && std::string(cls.res_name) == "tovra-cal",
          "WM_CLASS is tovra-cal");
    XFree(cls.res_name);
    XFree(cls.res_class);
  } else {
    check(false, "WM_CLASS is set");
  }
}

// The window read back against an offscreen render of the controller's
// scene at the same size, on the same back end (frame-golden draws the dump).
void compare_with_offscreen(Display* d, const std::string& win) {
#ifdef DAXO_TEST_FRAME_GOLDEN
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = std::string(dir ? dir : "/tmp") + "/window_driver_list_" + std::to_string(getpid());
  auto [w, h] = on_ui([&](auto& a) {
    qc::controller_write_scene_dump(*a.controller, base + ".dump");
    return a.window->inner_size_physical();
  });
  const char* backend = std::getenv("DAXO_GPU_BACKEND");
  const std::string cmd = std::string(DAXO_TEST_FRAME_GOLDEN) + " --backend " + (backend ? backend : "vulkan") +
                          " --dump " + base + ".dump --size " + std::to_string(w) + "x" + std::to_string(h) +
                          " --out " + base + ".png";
  check(sh(cmd) == 0, "the scene renders offscreen");
  std::uint32_t pw = 0, ph = 0;
  std::vector<std::uint8_t> px;
  if (!daxo::golden::read_png_rgba(base + ".png", pw, ph, px) || pw != w || ph != h) {
    check(false, "the offscreen render reads back at the window size");
    return;
  }
  XSync(d, False);
  XImage* img = XGetImage(d, std::stoul(win), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!img) {
    check(false, "the window reads back");
    return;
  }
  std::uint64_t differ = 0;
  int worst = 0;
  std::vector<std::uint8_t> shown(static_cast<std::size_t>(w) * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      const int rgb[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                          static_cast<int>(p & 0xFF)};
      int diff = 0;
      for (int k = 0; k < 3; ++k) {
        diff = std::max(diff, std::abs(rgb[k] - px[(y * w + x) * 4 + k]));
        shown[(y * w + x) * 4 + k] = static_cast<std::uint8_t>(rgb[k]);
      }
      // The outermost pixels blend the background's edge with the clear
      // colour, which is the runtime's in the window and black offscreen.
      const bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
      if (edge) continue;
      worst = std::max(worst, diff);
      if (diff > 2) ++differ;
    }
  }
  XDestroyImage(img);
  if (differ != 0) {
    daxo::golden::write_png_rgba(base + "_window.png", w, h, shown);  // kept for a look
  } else {
    std::remove((base + ".dump").c_str());
    std::remove((base + ".png").c_str());
  }
  check(differ == 0, "the window matches the offscreen render (" + std::to_string(differ) +
                         " pixels differ, worst " + std::to_string(worst) + "; " + base + ")");
#else
  (void)d, (void)win;
#endif
}

// The log lines of a run whose lines are checked (captured with the resize
// trace on): the executor selection, the resize trace of a resize on the
// threaded executor, and the recovery's error lines.
bool checks_log_lines(const std::string& name) {
  return name == "resize" || name == "recover_init" || name == "recovery_exhausted";
}

// The executor's error lines that end with `message`.
std::size_t count_lines(const daxo::log::Capture& capture, const std::string& message) {
  std::size_t n = 0;
  for (const std::string& line : capture.containing(message))
    if (line.rfind("ERROR daxo::quorrel_app::runtime::render_dispatch::executor thread=", 0) == 0 &&
        line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
      ++n;
  return n;
}

void check_log_lines(const std::string& name, const daxo::log::Capture& capture) {
  const char* chosen = std::getenv("DAXO_RENDER_EXECUTOR");
  const std::string mode = chosen != nullptr ? chosen : "threaded";
  const std::vector<std::string> selected = capture.containing("DAXO renderer selected=");
  check(selected.size() == 1 &&
            selected[0].rfind("DEBUG daxo::quorrel_app::runtime::render_dispatch::config thread=", 0) == 0 &&
            selected[0].find(" DAXO_RENDER_EXECUTOR_BUILD=threaded; DAXO renderer selected=" + mode +
                             " source=runtime window=") != std::string::npos,
        "one executor selection line (" + std::to_string(selected.size()) + ")" +
            (selected.empty() ? std::string() : ": " + selected[0]));
  if (selected.empty()) return;
  const std::string window = " window=" + selected[0].substr(selected[0].rfind('=') + 1);
  auto any = [&](const std::vector<std::string>& needles) {
    for (const std::string& line : capture.lines()) {
      bool all = true;
      for (const std::string& n : needles) all = all && line.find(n) != std::string::npos;
      if (all) return true;
    }
    return false;
  };
  if (name == "resize" && mode == "threaded") {
    check(any({"INFO daxo::resize_trace ", "event=resize" + window, "old_size=[400, 300] new_size=[320, 200]"}),
          "the resize is traced with both sizes");
    check(any({"INFO daxo::resize_trace ", "event=publish" + window, "size=[320, 200]", "accepted=true"}),
          "a frame of the new size is traced as published and accepted");
    check(any({"INFO daxo::quorrel_app::runtime::render_dispatch::gpu_backend thread=daxo-render-",
               "event=worker_complete frame=FrameId", "size=[320, 200]", "eligible=true", "outcome=Rendered"}),
          "the worker traces a rendered frame of the new size");
    if (std::getenv("DAXO_TEST_FORCE_HANDOFF") != nullptr)
      check(any({"INFO daxo::resize_trace ", "event=presentation" + window, "decision=present",
                 "frame_size=[320, 200]", "live_size=Some([320, 200])", "outcome=Some(Rendered"}),
            "the UI thread traces the presentation of a handed-off frame of the new size");
  }
  if (name == "recover_init" || name == "recovery_exhausted") {
    const std::size_t stopped =
        count_lines(capture, "render worker stopped: render worker initialization: injected renderer failure");
    check(stopped == (name == "recover_init" ? 3u : 4u),
          "each failed renderer creation is logged as a stopped worker (" + std::to_string(stopped) + ")");
  }
  if (name == "recovery_exhausted")
    check(count_lines(capture, "GPU recovery exhausted three attempts without a successful frame") == 1,
          "the exhausted recovery is logged once");
}

Scenario scenario(const std::string& name, std::shared_ptr<bool> mapped_before) {
  Scenario s;
  if (name == "first_frame") {
    // The window is still unmapped when its executor is created (before any frame).
    s.options.create_executor = [mapped_before](const std::shared_ptr<rt::RuntimeWindow>& w, qc::Controller& c) {
      auto* shell = dynamic_cast<rt::ShellRuntimeWindow*>(w.get());
      auto* d = static_cast<Display*>(shell->shell()->native().x11->display);
      XWindowAttributes xa;
      XGetWindowAttributes(d, shell->shell()->native().x11->window, &xa);
      *mapped_before = xa.map_state != IsUnmapped;
      return rt::create_render_executor(w, c);
    };
    s.script = [mapped_before](Display* d) {
      first_frame_checks(d);
      check(!*mapped_before, "the window is unmapped until its first frame");
      auto mhz = on_ui([](auto& a) {
        auto* w = dynamic_cast<rt::ShellRuntimeWindow*>(a.window.get());
        return ws::window_refresh_millihertz(*w->shell());
      });
      // Xvfb's RandR mode has no dot clock: unknown there (paced at the
      // default interval); a real monitor reports its rate.
      check(!mhz || (*mhz >= 1000 && *mhz <= 1000000),
            "the refresh rate is unknown or plausible (" + std::to_string(mhz.value_or(0)) + " mHz)");
      // Shown in a 59.94 Hz mode, the screen gives the window that rate,
      // millihertz kept.
      const std::string refused = rt::testing::x11_show_refresh(d, 59.94);
      check(refused.empty(), "the screen takes a 59.94 Hz mode: " + refused);
      const auto shown = on_ui([](auto& a) {
        auto* w = dynamic_cast<rt::ShellRuntimeWindow*>(a.window.get());
        return ws::window_refresh_millihertz(*w->shell());
      });
      check(shown == std::optional<std::uint32_t>(59'940),
            "the window's refresh rate is the screen's 59940 mHz (" + (shown ? std::to_string(*shown) : "none") + ")");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "stuck_worker") {
    // A render worker that never answers (held inside its first frame): the
    // UI thread gives it up after the bound and the run ends with the error.
    rd::set_worker_answer_bound_for_testing(std::chrono::milliseconds(300));
    static std::function<void()> release_worker = rd::hold_next_worker_for_testing();
    s.after = [](const daxo::Status& result) {
      check(!result.ok() && result.error().to_string() == "render worker did not answer within 5 s",
            "the run ends with the worker's time-out" + (result.ok() ? std::string() : ": " + result.error().to_string()));
      check(rd::render_worker_left_behind(), "the worker is marked as left behind");
      // As the program does: the held worker still owns its renderer, so no
      // static destructor may run; the gate stays closed.
      (void)release_worker;
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(g_failures.empty() ? 0 : 1);
    };
  } else if (name == "device_loss") {
    // A device loss reported by the GPU layer: the executor rebuilds the
    // worker on a new surface and render context and presents again.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      auto [context, presented] =
          on_ui([](auto& a) { return std::make_pair(a.executor->context_id(), a.frames_presented); });
      check(on_ui([](auto& a) { return rd::inject_device_loss_for_testing(*a.executor, "injected loss"); }),
            "the device loss is reported");
      on_ui([](auto& a) {
        a.request_main_window_frame();
        return 0;
      });
      check(eventually([context, presented](auto& a) {
              return a.executor && a.executor->context_id() != context && a.frames_presented > presented;
            }),
            "the window presents again on a new render context");
      check(on_ui([](auto& a) { return a.executor && !a.executor->terminal_error(); }), "the window did not fail");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "surface_recovery") {
    // Two surface recoveries in a row (as a lost surface asks): the worker
    // keeps its renderer and render context, releases its surface and binds
    // a new one (Vulkan), and the window presents again after each.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const auto [context, workers] =
          on_ui([](auto& a) { return std::make_pair(a.executor->context_id(), rd::render_workers_started()); });
      const std::uint64_t bound = rd::render_surfaces_bound();
      for (int round = 0; round < 2; ++round) {
        check(on_ui([](auto& a) {
                const bool asked = rd::request_surface_recovery_for_testing(*a.executor);
                a.request_main_window_frame();
                return asked;
              }),
              "a surface recovery is asked");
        // Frames of the old surface may still present until the barrier
        // runs; count from the moment the recovery is done.
        check(eventually([](auto& a) {
                if (!a.executor) return false;
                if (!rd::recovery_settled_for_testing(*a.executor)) a.request_main_window_frame();
                return rd::recovery_settled_for_testing(*a.executor);
              }),
              "surface recovery " + std::to_string(round + 1) + " is carried out");
        const std::uint64_t presented = on_ui([](auto& a) {
          a.request_main_window_frame();
          return a.frames_presented;
        });
        check(eventually([presented](auto& a) { return a.executor && a.frames_presented > presented; }),
              "the window presents again after surface recovery " + std::to_string(round + 1));
      }
      check(on_ui([context](auto& a) { return a.executor && a.executor->context_id() == context; }),
            "the render context is kept");
      // On OpenGL ES the context belongs to its window surface: the worker is
      // made again there.
      const char* backend = std::getenv("DAXO_GPU_BACKEND");
      const bool gl = backend != nullptr && std::string(backend) == "gl";
      check(rd::render_surfaces_bound() == bound + (gl ? 0 : 2), "the new surfaces were bound to the worker");
      check(rd::render_workers_started() == workers + (gl ? 2 : 0),
            std::string(gl ? "each surface recovery made a new worker" : "the worker is kept") + " (" +
                std::to_string(rd::render_workers_started() - workers) + " started)");
      check(on_ui([](auto& a) { return a.executor && !a.executor->terminal_error(); }), "the window did not fail");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "recover_init") {
    // Three renderer creations fail (the first and two recoveries); the
    // third recovery succeeds and the window shows.
    rd::fail_next_worker_inits_for_testing(3);
    s.script = [](Display* d) {
      first_frame_checks(d);
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "recovery_exhausted") {
    // The renderer can never be made: after three recoveries the run ends
    // with the error (the program exits 1 with it).
    rd::fail_next_worker_inits_for_testing(4);
    s.after = [](const daxo::Status& result) {
      const std::string expected =
          "GPU recovery exhausted three attempts without a successful frame: render worker initialization: "
          "injected renderer failure";
      check(!result.ok() && result.error().to_string() == expected,
            "the run ends with the exhausted recovery" + (result.ok() ? std::string() : ": " + result.error().to_string()));
      // The program's end with this result: status 1 and the error as one
      // line on standard error (captured in a file for the call).
      std::fflush(stderr);
      char path[] = "/tmp/daxo-exit-XXXXXX";
      const int file = ::mkstemp(path);
      check(file >= 0, "a file for standard error is made");
      const int saved = ::dup(STDERR_FILENO);
      ::dup2(file, STDERR_FILENO);
      const int status = rt::run_exit_status(result);
      std::fflush(stderr);
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
      ::close(file);
      std::ifstream in(path);
      const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ::unlink(path);
      check(status == 1, "the program exits with status 1 (" + std::to_string(status) + ")");
      check(written == expected + "\n", "the program writes the error as one line: '" + written + "'");
    };
  } else if (name == "two_executors") {
    // A second window with an executor of its own in the same process: the
    // next window number, its own worker thread named after it, its own
    // first frame.
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      struct Seen {
        std::string error;
        std::uint64_t first = 0, second = 0;
        bool presented = false;
        std::vector<std::string> threads;
        std::vector<std::uint64_t> probe_contexts;
        std::uint64_t second_context = 0;
        bool context_restored = false;
      };
      const std::uint64_t other_notices = on_ui([](auto& a) { return a.other_render_notices; });
      Seen seen = on_ui([](auto& a) {
        Seen o;
        o.first = a.executor->executor_id();
        auto made = ws::create_window({"second window", std::nullopt, std::make_pair(200.0, 150.0)});
        if (!made.ok()) {
          o.error = made.error().to_string();
          return o;
        }
        auto window = std::make_shared<rt::ShellRuntimeWindow>(made.value());
        // The loop delivers its redraws and window events to the shell's
        // current window, which a new window becomes: the runtime drives the
        // first one, so it is made current again.
        ws::set_window_global(dynamic_cast<rt::ShellRuntimeWindow*>(a.window.get())->shell());
        auto executor = rd::create_threaded_executor(window, std::chrono::nanoseconds(0));
        if (!executor.ok()) {
          o.error = executor.error().to_string();
          return o;
        }
        o.second = executor.value()->executor_id();
        qc::Controller controller(qc::ViewportMetrics{200.0f, 150.0f, 1.0f});
        auto probe = qc::testing::mount(controller, std::nullopt, qc::testing::rect(0, 0, 2, 2),
                                        std::make_unique<ContextProbe>())
                         .second;
        std::uint64_t last_scene = 0;
        const std::uint64_t caller_context = daxo::renderer::current_render_context_id();
        o.presented = executor.value()->start_window(controller, last_scene, qc::monotonic_now());
        o.probe_contexts = probe->contexts;
        o.second_context = executor.value()->context_id();
        o.context_restored = daxo::renderer::current_render_context_id() == caller_context;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
          std::ifstream comm(entry.path() / "comm");
          std::string name;
          std::getline(comm, name);
          if (name.rfind("daxo-render-", 0) == 0) o.threads.push_back(name);
        }
        executor.value().reset();  // stops and joins its worker
        return o;
      });
      check(seen.error.empty(), "the second window and executor are made " + seen.error);
      check(seen.second == seen.first + 1, "the executors have consecutive numbers (" + std::to_string(seen.first) +
                                               ", " + std::to_string(seen.second) + ")");
      check(seen.presented, "the second executor presents its own first frame");
      check(!seen.probe_contexts.empty() &&
                std::all_of(seen.probe_contexts.begin(), seen.probe_contexts.end(),
                            [&](std::uint64_t id) { return id == seen.second_context; }),
            "the second window's scene is painted under its own render context");
      check(seen.context_restored, "the UI thread's render context is restored after the publication");
      const std::string a = "daxo-render-" + std::to_string(seen.first);
      const std::string b = "daxo-render-" + std::to_string(seen.second);
      check(std::count(seen.threads.begin(), seen.threads.end(), a) >= 1 &&
                std::count(seen.threads.begin(), seen.threads.end(), b) >= 1,
            "each executor has its worker thread named after its number");
      // The second worker's wake-ups carry its own number: they reach the
      // loop after the UI thread was free again, and the main window's
      // executor does not drain on them (the handler test shows that a
      // notice with the executor's own number drains it).
      check(eventually([&](auto& a) {
              return a.other_render_notices > other_notices && a.last_other_render_notice == seen.second;
            }),
            "the second executor's wake-ups carry its number and pass the first one by (" +
                on_ui([](auto& a) {
                  return std::to_string(a.other_render_notices) + " notices, last " +
                         std::to_string(a.last_other_render_notice);
                }) +
                ")");
      check(eventually([](auto& a) { return a.executor && !a.executor->terminal_error(); }),
            "the first window keeps rendering");
      // The first window's scene changes afterwards (its left widget takes
      // another colour): its own worker's wake-up brings the frame back, and
      // it is presented.
      const std::uint64_t presented = on_ui([](auto& a) {
        g_widgets.button->colour = {0.2f, 0.6f, 0.3f, 1.0f};
        qc::controller_invalidate_widget(*a.controller, g_widgets.button->mounted_id);
        a.request_main_window_frame();
        return a.frames_presented;
      });
      check(eventually([presented](auto& a) {
              return a.frames_presented > presented && a.executor &&
                     a.executor->settled_and_published(a.controller->translate_generation(),
                                                       a.controller->structure_generation);
            }),
            "the first window presents its changed scene on its own wake-ups (" + on_ui([presented](auto& a) {
              return std::to_string(a.frames_presented - presented) + " presented; " +
                     (a.executor ? rd::executor_state_for_testing(*a.executor) : std::string("no executor"));
            }) + ")");
      // And the screen shows it: the left half changed, the right half kept
      // the test widgets' colour.
      const Window first = on_ui([](auto& a) { return app_window(a); });
      unsigned long left = 0, right = 0;
      for (int i = 0; i < 500 && !(left != 0xbb8963 && left != 0 && right == 0xbb8963); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XSync(d, False);
        XImage* img = XGetImage(d, first, 0, 0, 400, 300, AllPlanes, ZPixmap);
        if (img == nullptr) continue;
        left = XGetPixel(img, 100, 150) & 0xFFFFFF;
        right = XGetPixel(img, 300, 150) & 0xFFFFFF;
        XDestroyImage(img);
      }
      char shown[40];
      std::snprintf(shown, sizeof shown, "%06lx %06lx", left, right);
      check(left != 0xbb8963 && left != 0 && right == 0xbb8963,
            std::string("the first window shows its new colour on the left only (") + shown + ")");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "dpi192") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      auto [size, scale] = on_ui([](auto& a) { return std::make_pair(a.window->inner_size_physical(), a.controller->metrics.scale); });
      // 400 x 300 fits the 960 x 540 logical monitor at scale 2 unchanged.
      check(size.first == 800 && size.second == 600, "the window is created at logical size x 2 (" +
                                                          std::to_string(size.first) + "x" + std::to_string(size.second) + ")");
      check(scale == 2.0f, "the controller runs at scale 2");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "resize") {
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::uint64_t presented = on_ui([](auto& a) { return a.frames_presented; });
      rt::native_window_request({5, 0, 320, 200});
      check(eventually([presented](auto& a) {
              auto [w, h] = a.window->inner_size_physical();
              return w == 320 && h == 200 && a.controller->metrics.width_px == 320.0f &&
                     a.controller->metrics.height_px == 200.0f && !a.pending_resize &&
                     a.frames_presented > presented;
            }),
            "a frame ran at the new size");
      if (const char* shot = std::getenv("WINDOW_DRIVER_SCREENSHOT")) sh(std::string("import -window root ") + shot);
      check_widgets_cover(d, 320, 200);
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "resize_storm") {
    // Many resizes in a row, none waited for: every frame of an older size is
    // abandoned or dropped, and the window ends on a frame of the last size
    // that fills it (never a stretched one).
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      for (int i = 0; i < 24; ++i) {
        rt::native_window_request({5, 0, static_cast<std::uint32_t>(200 + 13 * i), static_cast<std::uint32_t>(150 + 7 * i)});
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      const std::uint32_t W = 200 + 13 * 23, H = 150 + 7 * 23;
      check(eventually([](auto& a) {
              auto [w, h] = a.window->inner_size_physical();
              return w == 499 && h == 311 && a.controller->metrics.width_px == 499.0f && !a.pending_resize &&
                     !a.scene_changed && a.executor->settled_and_published(a.controller->translate_generation(),
                                                                           a.controller->structure_generation);
            }),
            "the window settles at the last size");
      XSync(d, False);
      check_widgets_cover(d, W, H);
      check(on_ui([](auto& a) { return a.executor && !a.executor->terminal_error(); }), "rendering goes on");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "resize_border") {
    // The window is resized from outside (xdotool, as a window manager
    // would) while the star keeps frames coming: once frames of the new
    // size run, the read-back shows the page's 1-pixel border exactly at the
    // new edges, and keeps showing it frame after frame (a stretched or
    // stale frame would move or thicken it, or leave it out).
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const Window w = on_ui([](auto& a) { return app_window(a); });
      std::string seen;
      const auto [W0, H0] = on_ui([](auto& a) { return a.window->inner_size_physical(); });
      const bool first = eventually([&, W0 = W0, H0 = H0](auto&) { return border_at_edges(d, w, int(W0), int(H0), seen); });
      if (const char* shot = std::getenv("WINDOW_DRIVER_SCREENSHOT")) sh(std::string("import -window root ") + shot);
      check(first, "the border lies on the first size's edges (" + seen + ")");
      const std::uint64_t paints = on_ui([](auto&) { return g_star_paints; });
      check(eventually([paints](auto&) { return g_star_paints > paints + 5; }), "the star animates");
      constexpr int W = 437, H = 283;
      sh("xdotool windowsize " + std::to_string(w) + " " + std::to_string(W) + " " + std::to_string(H));
      check(eventually([](auto& a) {
              auto [iw, ih] = a.window->inner_size_physical();
              return iw == W && ih == H && a.controller->metrics.width_px == float(W) &&
                     a.controller->metrics.height_px == float(H) && !a.pending_resize;
            }),
            "the new size reaches the controller");
      const std::uint64_t presented = on_ui([](auto& a) { return a.frames_presented; });
      check(eventually([presented](auto& a) { return a.frames_presented > presented + 3; }),
            "frames of the new size are presented");
      bool found = false;
      for (int i = 0; i < 3000 && !found; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = border_at_edges(d, w, W, H, seen);
      }
      check(found, "the border lies on the new edges (" + seen + ")");
      // Read back over the next three presented frames.
      const std::uint64_t shown = on_ui([](auto& a) { return a.frames_presented; });
      bool kept = true, later = false;
      for (int i = 0; i < 3000 && kept && !later; ++i) {
        kept = border_at_edges(d, w, W, H, seen);
        later = on_ui([shown](auto& a) { return a.frames_presented > shown + 3; });
        if (!later) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      check(kept, "every later read-back keeps it there (" + seen + ")");
      check(later, "frames kept coming meanwhile");
      check(on_ui([](auto& a) { return a.executor && !a.executor->terminal_error(); }), "rendering goes on");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "image_cropper") {
    // The page picks a picture through the stand-in portal, the user drags a
    // corner, zooms with the wheel, turns the picture on the ruler and picks
    // Fade; Upload hands the page an 800 × 800 JPEG after the encoding screen
    // was presented; Save JPG writes the file the save chooser names.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      auto click = [&](float x, float y) {
        sh("xdotool mousemove --window " + win + " " + std::to_string(int(x)) + " " + std::to_string(int(y)) +
           " click 1");
      };
      // Select; a click that comes before the window takes pointer input is
      // lost, so it is repeated until the portal was asked.
      for (int i = 0; i < 100 && g_portal->last().method != "OpenFile"; ++i) {
        click(26, 26);
        for (int j = 0; j < 10 && g_portal->last().method != "OpenFile"; ++j) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      check(g_portal->last().method == "OpenFile", "Select opens the chooser");
      check(eventually([](auto&) {
              const CropperView v = cropper_view();
              return v.loaded && !v.busy;
            }),
            "the picked picture is shown");
      CropperView v = on_ui([](auto&) { return cropper_view(); });
      // The frame's bottom-right corner, dragged 60 px towards its anchor.
      const int cx = int(v.frame.x + v.frame.w), cy = int(v.frame.y + v.frame.h);
      sh("xdotool mousemove --window " + win + " " + std::to_string(cx) + " " + std::to_string(cy) + " mousedown 1");
      for (int i = 0; i < 6; ++i) sh("xdotool mousemove_relative -- -10 -10");
      sh("xdotool mouseup 1");
      check(eventually([&](auto&) { return cropper_view().frame.w < v.frame.w - 30; }), "the corner drag shrinks the frame");
      v = on_ui([](auto&) { return cropper_view(); });
      sh("xdotool mousemove --window " + win + " " + std::to_string(int(v.frame.x + v.frame.w / 2)) + " " +
         std::to_string(int(v.frame.y + v.frame.h / 2)) + " click 4");
      check(eventually([&](auto&) { return std::fabs(cropper_view().zoom - v.zoom) > 0.001f; }), "the wheel zooms");
      const ic::Rect ruler = v.layout.ruler;
      click(ruler.x + ruler.w * 210.0f / 360.0f, ruler.y + ruler.h / 2);
      check(eventually([](auto&) { return std::fabs(cropper_view().rotation - 30.0f) < 1.0f; }),
            "the ruler turns the picture to 30 degrees");
      const ic::Rect fade = v.layout.filter_images[5];
      click(fade.x + fade.w / 2, fade.y + fade.h / 2);
      check(eventually([](auto&) { return cropper_view().filter == ic::ImageFilter::Fade; }), "Fade is picked");
      click(100, 670);  // Upload
      check(eventually([](auto&) { return g_cropper_page.uploaded.has_value(); }), "Upload completes");
      on_ui([](auto&) {
        const auto* cropped = std::get_if<ic::Cropped>(&*g_cropper_page.uploaded);
        check(cropped != nullptr, "the upload is a cropped picture");
        if (!cropped) return;
        auto picture = daxo::quorrel_image::image_decode_with_colour(cropped->result.bytes);
        check(std::string(cropped->result.mime_type) == "image/jpeg" && picture.ok() && picture->width == 800 &&
                  picture->height == 800,
              "the page receives an 800 x 800 JPEG");
        check(g_cropper_page.upload_done_at > g_cropper_page.upload_requested_at,
              "the callback runs only after a frame was presented for the job");
      });
      const std::filesystem::path target = g_cropper_dir / "saved.jpg";
      g_portal->answer(0, {"file://" + target.string()});
      click(280, 670);  // Save JPG
      check(eventually([](auto&) { return g_cropper_page.saved.has_value(); }), "Save JPG completes");
      on_ui([](auto&) {
        const auto* saved = std::get_if<ic::JpegSaved>(&*g_cropper_page.saved);
        check(saved != nullptr && !saved->error && !saved->cancelled, "the save reports a written file");
      });
      std::ifstream in(target, std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto written = daxo::quorrel_image::image_decode_with_colour(bytes);
      check(written.ok() && written->width == 800 && written->height == 800, "the chosen file holds the 800 x 800 JPEG");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "editor_read") {
    // Wheel notches scroll the licence text to its end: read progress reports
    // true once; a reload of the text reports false.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      check(on_ui([](auto& a) { return g_read_reports.empty() && mounted_editor(a)->scroll_y == 0.0f; }),
            "the text starts at its top, unread");
      sh("xdotool mousemove --window " + win + " 200 150");
      sh("xdotool click 5 click 5");
      check(eventually([](auto& a) { return mounted_editor(a)->scroll_y > 0.0f; }), "wheel notches scroll the text");
      for (int round = 0; round < 200; ++round) {
        if (on_ui([](auto&) { return !g_read_reports.empty(); })) break;
        sh("xdotool click --repeat 5 5");
        eventually([](auto& a) { return !a.scene_changed; });
      }
      check(eventually([](auto&) { return g_read_reports == std::vector<bool>{true}; }),
            "reaching the end reports true");
      // Lines measured later (the sweep) can lengthen the text after the
      // report; more notches reach the very end without a second report.
      sh("xdotool click --repeat 30 5");
      check(eventually([](auto& a) {
              const auto* e = mounted_editor(a);
              return !a.scene_changed && e->max_scroll_y > 0.0f && e->scroll_y >= e->max_scroll_y - 1.0f;
            }),
            "the view reaches the end");
      sh("xdotool click 4 click 5");
      check(eventually([](auto& a) { return !a.scene_changed; }), "the frames settle");
      check(on_ui([](auto&) { return g_read_reports == std::vector<bool>{true}; }), "the end is reported once");
      // The reload reports false at once; read in the same UI job, before a
      // later frame can find the (shorter) text's end in view again.
      check(on_ui([](auto& a) {
              qe::editor_set_text(*mounted_editor(a), licence_text(60));
              qc::controller_invalidate_widget(*a.controller, g_editor);
              return g_read_reports == (std::vector<bool>{true, false});
            }),
            "a reload reports false");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "month_view") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      // Cell (row r, column k) of the 400 × 300 window: 26 px header, 64 px rows.
      const auto at = [&win](int r, int k) {
        return "xdotool mousemove --window " + win + " " + std::to_string(k * 400 / 7 + 28) + " " +
               std::to_string(26 + r * 64 + 40);
      };
      // Row 1 of the anchor week of 23 February is 2–8 March.
      sh(at(1, 2) + " click 1");
      check(eventually([](auto&) { return g_month_view->selected_day() == kMonthMar01 + 3; }),
            "a click selects Wednesday 4 March");
      (void)cal::month_view_take_double_tap(*g_month_state);
      sh(at(2, 4) + " click --repeat 2 --delay 80 1");
      check(eventually([](auto&) { return g_month_view->selected_day() == kMonthMar01 + 12; }),
            "the double click selects Friday 13 March");
      check(on_ui([](auto&) { return cal::month_view_take_double_tap(*g_month_state); }) ==
                std::optional<std::int64_t>(kMonthMar01 + 12),
            "a double click within 400 ms leaves the double-tapped day");
      // Press and hold: the view's clock moves 600 ms while the button is
      // down, and the next pointer motion (1 px) finds the press held long.
      sh(at(3, 1) + " mousedown 1");
      check(eventually([](auto&) { return cal::month_view_range_active(*g_month_state); }), "the press is taken");
      g_month_clock_shift_ns += 600'000'000ull;
      sh("xdotool mousemove_relative -- 1 0");
      check(eventually([](auto&) {
              return g_month_state->with([](cal::MonthViewStateData& d) { return d.range_start.has_value(); });
            }),
            "holding the press 550 ms starts a range");
      sh("xdotool mouseup 1");
      on_ui([](auto&) { cal::month_view_clear_range(*g_month_state); });
      const auto anchor = [](auto&) { return g_month_view->geometry().anchor_week; };
      const auto offset = [](auto&) { return g_month_view->geometry().scroll_offset; };
      const std::int64_t anchor_before = on_ui(anchor);
      for (int i = 0; i < 6; ++i) sh("xdotool click 5");
      check(eventually([&](auto& a) { return anchor(a) > anchor_before || offset(a) > 0.0f; }),
            "the wheel moves the grid towards later weeks");
      // Idle: nothing moves, so the only frame asked for is at local midnight
      // (twelve hours after the fixed noon).
      check(eventually([](auto& a) {
              const auto deadline = g_month_view->next_repaint_deadline();
              return !a.scene_changed && !g_month_view->is_animating() && deadline &&
                     daxo::quorrel_widgets::seconds_between(*deadline, month_clock()) > 11.9 * 3600.0;
            }),
            "the idle view asks for one frame only, at local midnight");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "week_view") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      // Window pixels of the view's own geometry (the view fills the window).
      const auto g = on_ui([](auto& a) {
        return *g_week_view->geometry({{0, 0}, {2, 2}}, a.controller->metrics);
      });
      const float px = 400.0f / g.g.width, py = 300.0f / g.g.height;
      const auto click = [&](float x, float y) {
        sh("xdotool mousemove --window " + win + " " + std::to_string(static_cast<int>(x * px)) + " " +
           std::to_string(static_cast<int>(y * py)) + " click 1");
      };
      const auto date = [](auto&) { return g_week_view->date(); };
      const cal::DayRect& prev = g.g.previous_button;
      click((prev.left + prev.right) / 2, (prev.top + prev.bottom) / 2);
      check(eventually([&](auto& a) { return date(a) == kWeekWed - 7; }), "the previous-week button goes back a week");
      const cal::DayRect& next = g.g.next_button;
      click((next.left + next.right) / 2, (next.top + next.bottom) / 2);
      check(eventually([&](auto& a) { return date(a) == kWeekWed; }), "the next-week button comes back");
      click(g.g.title.right - 2, g.g.title.top + 20);
      check(eventually([&](auto& a) { return date(a) == kWeekWed + 4; }), "the title's right end picks Sunday");
      click(g.g.title.left + 2, g.g.title.top + 20);
      check(eventually([&](auto& a) { return date(a) == kWeekWed - 2; }), "the title's left end picks Monday");
      on_ui([](auto& a) {
        g_week_view->set_date(kWeekWed);
        qc::controller_invalidate_widget(*a.controller, g_week);
        return true;
      });
      check(eventually([](auto&) { return g_week_view->scroll_position() == 9.0f; }), "Wednesday scrolls to 09:00");
      // The all-day event in Thursday's strip row, then the box at 10:00.
      const cal::DayRect strip = g.strip_row(3, 0);
      click((strip.left + strip.right) / 2, (strip.top + strip.bottom) / 2);
      check(eventually([](auto&) { return g_week_taps == std::vector<cal::MonthGridBarKey>{"allday"}; }),
            "a click on the strip entry reaches the tap slot");
      const cal::DayRect col = g.column(2, 0, 0);
      click((col.left + col.right) / 2, g.g.grid.top + (10.0f - 9.0f + cal::kDayTopMargin) * g.g.hour_height);
      check(eventually([](auto&) {
              return g_week_taps == std::vector<cal::MonthGridBarKey>{"allday", "box"};
            }),
            "a click on the event box reaches the tap slot");
      click((col.left + col.right) / 2, g.g.grid.top + (15.0f - 9.0f + cal::kDayTopMargin) * g.g.hour_height);
      check(on_ui([](auto&) { return g_week_taps.size(); }) == 2u, "a click on an empty cell reaches nothing");
      for (int i = 0; i < 4; ++i) sh("xdotool click 5");
      check(eventually([](auto&) { return g_week_view->scroll_position() > 9.0f; }), "the wheel scrolls the hours");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "agenda_view") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      // The window pixel in the middle of the pixel rows the view's own hit
      // test gives to `key`, in the column at three quarters of the width
      // (the view fills the window); nullopt when no row holds it.
      const auto find = [](const cal::MonthGridBarKey& key) {
        return on_ui([key](auto& a) -> std::optional<std::pair<int, int>> {
          const qc::ViewportMetrics m = a.controller->metrics;
          const int x = static_cast<int>(m.width_px * 0.75f);
          int first = -1, last = -1;
          for (int y = 0; y < static_cast<int>(m.height_px); ++y) {
            const qc::Vec2 p{-1.0f + 2.0f * (static_cast<float>(x) + 0.5f) / m.width_px,
                             1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / m.height_px};
            if (g_agenda_view->agenda_event_at(p, {{0, 0}, {2, 2}}, m) != key) continue;
            if (first < 0) first = y;
            last = y;
          }
          if (first < 0) return std::nullopt;
          return std::make_pair(x, (first + last) / 2);
        });
      };
      const auto click = [&win](std::pair<int, int> at) {
        sh("xdotool mousemove --window " + win + " " + std::to_string(at.first) + " " +
           std::to_string(at.second) + " click 1");
      };
      const cal::MonthGridBarKey event{std::string("standup")}, busy{kAgendaBusy};
      const auto event_at = find(event);
      const auto busy_at = find(busy);
      check(event_at && busy_at && event_at->second < busy_at->second,
            "Tuesday's event row and Thursday's busy block are in view, in date order");
      if (!event_at || !busy_at) {
        rt::native_window_request({0, 0, 0, 0});
        return;
      }
      click(*event_at);
      check(eventually([&](auto&) { return g_agenda_taps == std::vector<cal::MonthGridBarKey>{event}; }),
            "a click on the event row reaches the tap slot with the event's id");
      click(*busy_at);
      check(eventually([&](auto&) {
              return g_agenda_taps == std::vector<cal::MonthGridBarKey>{event, busy};
            }),
            "a click on the busy block reaches the tap slot with its calendar and times");
      check(on_ui([](auto&) { return g_agenda_view->selected_day(); }) == kWeekWed,
            "the taps leave today selected");
      const auto position = [](auto&) {
        return std::make_pair(g_agenda_view->anchor_week(), g_agenda_view->offset());
      };
      const auto before = on_ui(position);
      for (int i = 0; i < 4; ++i) sh("xdotool click 5");
      check(eventually([&](auto& a) { return position(a) > before; }),
            "the wheel scrolls towards later dates");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "calendar_views") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      // The middle of January in the year view's first block (its top at the
      // view's top), in window pixels.
      const auto jan = on_ui([](auto& a) {
        (void)a;
        const qc::ViewportMetrics v{400, 300, 1};
        const cal::YearViewMetrics m = cal::year_view_metrics(v, 1.0f, 1.0f);
        const float b = m.year_height();
        const qc::LayoutRect r = cal::year_view_month_rect({{0, 0}, {1.0f, b}}, m, 0, 400, 300);
        const float x = 0.5f + r.center.x, y = 1.0f - b / 2 + r.center.y - r.size.y * 0.15f;
        return std::pair<int, int>{static_cast<int>((x + 1) / 2 * 400), static_cast<int>((1 - y) / 2 * 300)};
      });
      sh("xdotool mousemove --window " + win + " " + std::to_string(jan.first) + " " + std::to_string(jan.second) +
         " click 1");
      check(eventually([](auto&) {
              return !g_year_taps.empty() && daxo::quorrel_time::civil_from_days(g_year_taps.back())->month == 1 &&
                     daxo::quorrel_time::civil_from_days(g_year_taps.back())->year == 2026;
            }),
            "a click on a year day reaches the day callback");
      // Row 0 of the list: 12 px below the list's top at 150 px.
      sh("xdotool mousemove --window " + win + " 300 180 click 1");
      check(eventually([](auto&) { return g_list_taps == std::vector<std::string>{"first"}; }),
            "a click on a list row reaches the row callback");
      // Idle on today: the day view asks for the next wall-clock minute (30 s
      // after 12:00:30) and nothing else moves; the year view only for local
      // midnight.
      check(eventually([](auto& a) {
              const auto minute = g_day_view->next_repaint_deadline();
              const auto midnight = g_year_view->next_repaint_deadline();
              const qc::Instant now = qc::monotonic_now();
              return !a.scene_changed && minute && midnight &&
                     daxo::quorrel_widgets::seconds_between(*minute, now) > 0.0 &&
                     daxo::quorrel_widgets::seconds_between(*minute, now) <= 30.0 &&
                     daxo::quorrel_widgets::seconds_between(*midnight, now) > 11.9 * 3600.0;
            }),
            "the day view on today asks one frame at the next minute, the year view at midnight");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "editor_interact") {
    // A read-only editor in a 400 x 300 window: a click on an address starts
    // the opener (a stub first on PATH that records its arguments), Space
    // opens nothing, a drag selects and Ctrl+C copies it, and a drag on a
    // non-selectable editor scrolls.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      const std::filesystem::path dir =
          std::filesystem::temp_directory_path() / ("editor_interact_" + std::to_string(getpid()));
      std::filesystem::create_directories(dir);
      const std::filesystem::path argv_file = dir / "argv";
      {
        std::ofstream stub(dir / "xdg-open");
        stub << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" << argv_file.string()
             << ".tmp'\nmv '" << argv_file.string() << ".tmp' '" << argv_file.string() << "'\n";
      }
      std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
      setenv("PATH", (dir.string() + ":" + std::getenv("PATH")).c_str(), 1);
      const qe::EditorRect widget{0, 0, 2, 2};
      // The first row's address, found where the editor finds it.
      const int link_x = on_ui([&](auto& a) {
        auto* e = mounted_editor(a);
        const qe::DisplayTriple d{a.controller->metrics.width_px, a.controller->metrics.height_px,
                                  a.controller->metrics.scale};
        for (int x = 20; x < 380; x += 4)
          if (qe::editor_link_at(*e, x / 200.0f - 1, 1 - 22 / 150.0f, widget, d)) return x + 8;
        return -1;
      });
      check(link_x > 0, "the first row holds an address");
      sh("xdotool mousemove --window " + win + " " + std::to_string(link_x) + " 22 click 1");
      check(eventually([&](auto&) { return std::filesystem::exists(argv_file); }), "a click starts the opener");
      std::ifstream in(argv_file);
      std::stringstream got;
      got << in.rdbuf();
      check(got.str() == "1\nhttps://example.org/licence/section/1\n",
            "the opener gets the address as its one argument: " + got.str());
      check(eventually([](auto&) { return zombie_children() == 0; }), "the opener is reaped");
      check(on_ui([](auto& a) { return a.controller->focused == g_editor; }), "the click focused the editor");

      // Space on the focused read-only editor: nothing opens, although the
      // middle of the view lies on an address.
      on_ui([&](auto& a) {
        mounted_editor(a)->on_link = [](std::string s) { g_link_opened.push_back(std::move(s)); };
      });
      check(on_ui([&](auto& a) {
              const qe::DisplayTriple d{a.controller->metrics.width_px, a.controller->metrics.height_px,
                                        a.controller->metrics.scale};
              return qe::editor_link_at(*mounted_editor(a), 0, 0, widget, d).has_value();
            }),
            "the middle of the view lies on an address");
      sh("xdotool key space ctrl+a");
      check(eventually([](auto& a) {
              auto* e = mounted_editor(a);
              return e->anchor == std::optional<std::uint64_t>(0) && e->caret == e->document.len_bytes();
            }),
            "Ctrl+A after Space selects everything");
      check(on_ui([](auto&) { return g_link_opened.empty(); }), "Space opened nothing");

      // A drag selects; Ctrl+C puts the selection on the clipboard.
      on_ui([](auto& a) { mounted_editor(a)->anchor.reset(); });
      sh("xdotool mousemove --window " + win + " 30 60 mousedown 1 mousemove --window " + win +
         " 120 62 mousemove --window " + win + " 260 100 mouseup 1");
      auto selection_text = [](rt::HostDrivenApplication& a) {
        auto* e = mounted_editor(a);
        const auto s = qe::editor_selection(*e);
        return s && !e->pressed ? e->document.slice(s->first, s->second) : std::string();
      };
      check(eventually([&](auto& a) { return selection_text(a).find('\n') != std::string::npos; }),
            "the drag selects across lines");
      const std::string selected = on_ui(selection_text);
      sh("xdotool key ctrl+c");
      std::string pasted;
      for (int i = 0; i < 200 && pasted != selected; ++i) {
        FILE* p = popen("xclip -o -selection clipboard 2>/dev/null", "r");
        pasted.clear();
        char buf[4096];
        std::size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) pasted.append(buf, n);
        if (p) pclose(p);
        if (pasted != selected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      check(pasted == selected, "Ctrl+C copies the selection (xclip reads it back): " + std::to_string(pasted.size()) +
                                    " of " + std::to_string(selected.size()) + " bytes");

      // Not selectable: a drag scrolls the text. The controller scrolls by
      // drag what reports its scroll position, as a page's reading view does.
      on_ui([](auto& a) {
        mounted_editor(a)->selectable = false;
        mounted_editor(a)->scroll_reporting = true;
        mounted_editor(a)->anchor.reset();
      });
      sh("xdotool mousemove --window " + win + " 200 250 mousedown 1");
      for (int i = 0; i < 10; ++i) sh("xdotool mousemove_relative -- 0 -20");
      sh("xdotool mouseup 1");
      check(eventually([](auto& a) { return mounted_editor(a)->scroll_y > 0.0f; }),
            "a drag scrolls the text (at " + std::to_string(on_ui([](auto& a) { return mounted_editor(a)->scroll_y; })) +
                ")");
      check(on_ui([](auto& a) { return !qe::editor_selection(*mounted_editor(a)); }), "and selects nothing");
      std::filesystem::remove_all(dir);
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "editor_ime") {
    // IBus with anthy (with_ibus.sh): a conversion committed into an
    // editable editor lands at its caret.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      sh("xdotool mousemove --window " + win + " 300 150 click 1");
      check(eventually([](auto& a) {
              return a.controller->focused == g_editor && a.ime_enabled && SDL_IsTextInputActive();
            }),
            "the focused editor turns the input method on");
      sh("xdotool type --delay 80 nihongo");
      sh("xdotool key space");
      sh("xdotool key Return");
      const std::string kanji = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語
      check(eventually([&](auto& a) {
              return qe::editor_document_text(mounted_editor(a)->document).find(kanji) != std::string::npos;
            }),
            "the committed conversion reaches the editor");
      check(on_ui([&](auto& a) {
              const auto* e = mounted_editor(a);
              const std::string text = qe::editor_document_text(e->document);
              return text.rfind("typed: ", 0) == 0 && e->caret == text.find(kanji) + kanji.size();
            }),
            "it stands after the text that was there, the caret behind it");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "list_view") {
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      // Near the end the way a scroll bar jumps, then wheel notches and a
      // drag to the very end.
      on_ui([](auto& a) {
        const float max = lv::find_list_view(*a.controller, g_list)->scroll_axis.maximum;
        qc::controller_scroll_by(*a.controller, g_list,
                                 daxo::quorrel_widgets::units_y(max - 400.0f, a.controller->metrics));
      });
      check(eventually([](auto&) { return lv::list_view_read_visible_range(g_list_handle).first > 99000; }),
            "the jump published a range near the end");
      const auto offset = [](rt::HostDrivenApplication& a) {
        return lv::find_list_view(*a.controller, g_list)->scroll_axis.offset;
      };
      const float jumped = on_ui(offset);
      sh("xdotool mousemove --window " + win + " 200 150");
      for (int i = 0; i < 3; ++i) sh("xdotool click 5");
      check(eventually([&](auto& a) { return offset(a) > jumped; }), "wheel notches scroll the list forward");
      for (int i = 0; i < 9; ++i) sh("xdotool click 5");
      sh("xdotool mousemove --window " + win + " 200 250 mousedown 1");
      for (int i = 0; i < 10; ++i) sh("xdotool mousemove_relative -- 0 -20");
      sh("xdotool mouseup 1");
      // The notches alone stop a few pixels short of the end, so the range
      // can reach the last row before the window has taken the drag: wait
      // for the drag's release first (the press is the script's first, and
      // the gesture rests idle only after its moves and the release).
      check(eventually([](auto& a) {
              const qc::PointerScrollGesture& g = a.controller->pointer_scroll;
              return g.widget == g_list && g.state == qc::kScrollIdle && g.last.y != g.start.y;
            }),
            "the drag scrolls the list and is released");
      check(eventually([](auto& a) {
              const lv::VisibleRange r = lv::list_view_read_visible_range(g_list_handle);
              return r.present == 1 && r.last == 99999 && r.total == 100000 && !a.scene_changed;
            }),
            "the published range ends at the last row");
      on_ui([](auto& a) {
        const lv::VisibleRange r = lv::list_view_read_visible_range(g_list_handle);
        auto v = g_list_model->borrow();
        const std::uint64_t mounted = v->mounted_items.size();
        // The visible rows, the overscan on both sides and one row of slack.
        const std::uint64_t bound = r.count + 2 * v->overscan + 1;
        check(mounted <= bound, "the mounted tiles stay within the window bound (" + std::to_string(mounted) +
                                    " of at most " + std::to_string(bound) + ")");
        check(v->mounted_range && v->mounted_range->second == 99999, "the last row is mounted");
        const auto* list = lv::find_list_view(*a.controller, g_list);
        check(list->scroll_axis.offset == list->scroll_axis.maximum,
              "the offset rests at the end (" + std::to_string(list->scroll_axis.offset) + " of " +
                  std::to_string(list->scroll_axis.maximum) + ", last published " + std::to_string(r.last) + ")");
      });
      // The overscroll of the drag past the end springs back on frames the
      // list asks for; then the window shows the settled scene.
      check(eventually([](auto& a) {
              const auto* list = lv::find_list_view(*a.controller, g_list);
              return list->overscroll == 0.0f && !list->next_repaint_deadline() && !a.scene_changed;
            }),
            "the overscroll springs back");
      compare_with_offscreen(d, win);
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "animation") {
    // The logo and the star on the real loop: the page starts, pauses and
    // resumes the logo's clock as the sign-in page's router does; frames
    // keep coming while either animates; the pointer plays with the logo.
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      on_ui([](auto& a) {
        g_logo->start_clock(qc::monotonic_now());
        qc::controller_invalidate_widget(*a.controller, g_logo_id);
        a.request_main_window_frame();
      });
      check(eventually([](auto&) { return g_logo->last_elapsed > 3.0f; }), "the logo's clock runs past its opening");
      check(on_ui([](auto&) {
              return g_logo->atlas.has_value() &&
                     g_logo->formation.particles.size() == daxo::quorrel_widgets::logo::kLogoParticleCount;
            }),
            "the logo built its atlas and its cloud");
      // The logo's centre in the 400 x 300 window: (100, 150).
      sh("xdotool mousemove --window " + win + " 100 150");
      check(eventually([](auto&) { return g_logo->tracking && g_logo->hover > 0.1f; }), "hovering the logo tracks it");
      sh("xdotool mousedown 1 mousemove --window " + win + " 130 140 mousemove --window " + win + " 160 120");
      check(eventually([](auto&) { return g_logo->pressed && g_logo->spin_angle != 0.0f; }), "dragging spins the cloud");
      sh("xdotool mouseup 1 mousemove --window " + win + " 390 20");
      check(eventually([](auto&) { return !g_logo->pressed && !g_logo->tracking; }),
            "release and leaving end the pointer play");
      const float paused_at = on_ui([](auto& a) {
        g_logo->pause_clock(qc::monotonic_now());
        qc::controller_invalidate_widget(*a.controller, g_logo_id);
        return g_logo->last_elapsed;
      });
      const std::uint64_t paints = on_ui([](auto&) { return g_star_paints; });
      check(eventually([paints](auto&) { return g_star_paints > paints + 30; }),
            "the star keeps asking for frames while the logo is paused");
      check(on_ui([](auto&) { return g_logo->last_elapsed; }) == paused_at, "a paused logo stands still");
      on_ui([](auto& a) {
        g_logo->resume_clock(qc::monotonic_now());
        qc::controller_invalidate_widget(*a.controller, g_logo_id);
        a.request_main_window_frame();
      });
      check(eventually([paused_at](auto&) { return g_logo->last_elapsed > paused_at + 0.5f; }),
            "the resumed logo continues from where it stopped");
      check(on_ui([paused_at](auto&) { return g_logo->last_elapsed < paused_at + 30.0f; }),
            "the pause did not count as clock time");
      check_covered_window_draws_nothing(d);
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "input") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      // The button fills the left half, the field the right half (400 x 300).
      sh("xdotool mousemove --window " + win + " 100 150 click 1");
      check(eventually([](auto&) { return g_widgets.button->release_count == 1; }),
            "a click presses and releases the button");
      check(on_ui([](auto&) { return g_widgets.button->press_count; }) == 1, "one press reached the button");
      sh("xdotool mousemove --window " + win + " 300 150 click 1");
      check(eventually([](auto& a) { return a.controller->focused == g_widgets.field->mounted_id; }),
            "a click focuses the field");
      sh("xdotool click 5 click 5");
      check(eventually([](auto& a) { return std::abs(a.glide_distance) < 1e-7f && a.glide_last_step.has_value(); }),
            "two wheel notches glide out");
      sh("xdotool type --delay 30 'a b'");
      sh("xdotool key ctrl+z ctrl+shift+z ctrl+a Home");
      // ASCII only: xdotool types other characters by remapping a spare key
      // code for a moment, and on a busy machine the keymap change can arrive
      // after the key (multi-byte text through the text pass is covered by
      // the handler tests).
      sh("xdotool type --delay 30 'Hi'");
      check(eventually([](auto&) {
              std::string all;
              for (auto& t : g_widgets.field->inserted) all += t;
              return all == "abHi";
            }),
            "typed text reaches the field");
      auto commands = on_ui([](auto&) { return g_widgets.field->key_commands; });
      // 'a b': the space is the space command; then undo, redo, select all, Home.
      std::vector<std::uint8_t> expected{3, 21, 22, 17, 9};
      check(commands == expected, "key commands arrive in order (" + std::to_string(commands.size()) + ")");
      auto texts = on_ui([](auto&) { return g_widgets.field->inserted; });
      std::string joined;
      for (auto& t : texts) joined += "[" + t + "]";
      check(texts.size() >= 2 && texts[0] == "a" && texts[1] == "b", "'a b' gives a, the space command, b: " + joined);
      // A button whose release leaves the click to the tap: pressed, slid
      // onto the field and released there, it clicks nothing (and the field
      // keeps the focus); pressed and released on it, it clicks.
      const int releases = on_ui([](auto&) {
        g_widgets.button->takes_release = false;
        return g_widgets.button->release_count;
      });
      sh("xdotool mousemove --window " + win + " 100 150 mousedown 1");
      sh("xdotool mousemove --window " + win + " 200 150 mousemove --window " + win + " 300 150 mouseup 1");
      check(eventually([releases](auto&) { return g_widgets.button->release_count == releases + 1; }),
            "the slide's release reaches the pressed button");
      check(on_ui([](auto& a) {
              return g_widgets.button->activate_count == 0 && g_widgets.field->activate_count == 0 &&
                     a.controller->focused == g_widgets.field->mounted_id;
            }),
            "a press slid off the button and released on the field clicks nothing");
      sh("xdotool mousemove --window " + win + " 100 150 click 1");
      check(eventually([](auto&) { return g_widgets.button->activate_count == 1; }),
            "a press and release on the button clicks it");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "text_input") {
    // Real text inputs: typing with spaces, editing keys, and a masked input
    // that gets the layout's text without an input method.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      sh("xdotool mousemove --window " + win + " 100 150 click 1");
      check(eventually([](auto& a) { return a.controller->focused == g_plain_input && a.ime_enabled && !a.ime_secret; }),
            "a click focuses the plain input with the input method on");
      sh("xdotool type --delay 30 'a b'");
      check(eventually([](auto& a) { return input_value(a, g_plain_input) == "a b"; }),
            "typing 'a b' gives exactly \"a b\": " + on_ui([](auto& a) { return input_value(a, g_plain_input); }));
      sh("xdotool key BackSpace ctrl+a");
      sh("xdotool type --delay 30 'xy'");
      check(eventually([](auto& a) { return input_value(a, g_plain_input) == "xy"; }),
            "Backspace, then select all and typing replaces the value: " +
                on_ui([](auto& a) { return input_value(a, g_plain_input); }));
      sh("xdotool mousemove --window " + win + " 300 150 click 1");
      check(eventually([](auto& a) {
              return a.controller->focused == g_masked_input && a.ime_enabled && a.ime_secret && !SDL_IsTextInputActive();
            }),
            "the masked input has text input without the input method");
      sh("xdotool type --delay 30 'Hi you'");
      check(eventually([](auto& a) { return input_value(a, g_masked_input) == "Hi you"; }),
            "typed text reaches the masked input: " + on_ui([](auto& a) { return input_value(a, g_masked_input); }));
      check(on_ui([](auto& a) { return input_value(a, g_plain_input) == "xy"; }), "the plain input kept its value");
      // A Number button: a click starts typing, the typed digits and Enter
      // commit the number (clamped into 0..500).
      sh("xdotool mousemove --window " + win + " 100 240 click 1");
      const auto number_of = [](rt::HostDrivenApplication& a) {
        return static_cast<ib::QuorrelInputButton*>(a.controller->widget(g_number_button));
      };
      check(eventually([&](auto& a) { return number_of(a)->editing && a.controller->focused == g_number_button; }),
            "a click on the Number button starts typing");
      sh("xdotool key BackSpace");
      sh("xdotool type --delay 30 '9x99'");
      sh("xdotool key Return");
      check(eventually([&](auto& a) {
              return !number_of(a)->editing && ib::input_button_value_text(number_of(a)->value) == "500";
            }),
            "typing 9x99 and Enter stores 500 (letters refused, clamped): " +
                on_ui([&](auto& a) { return ib::input_button_value_text(number_of(a)->value); }));
      // A Telephone button: a click opens its picker on the window's overlay
      // runtime; typed digits and "Set" store the full number (the national
      // number's leading zero dropped).
      on_ui([](auto& a) {
        static_cast<ib::QuorrelInputButton*>(a.controller->widget(g_phone_button))->overlay = a.handles.overlay_handles;
        return 0;
      });
      sh("xdotool mousemove --window " + win + " 300 240 click 1");
      const std::function<bool(ti::QuorrelTextInput&)> any_field = [](ti::QuorrelTextInput&) { return true; };
      std::optional<std::pair<qc::WidgetId, std::pair<int, int>>> field;
      check(eventually([&](auto& a) { return (field = overlay_widget<ti::QuorrelTextInput>(a, any_field)).has_value(); }),
            "a click on the Telephone button opens its picker with a number field");
      sh("xdotool mousemove --window " + win + " " + std::to_string(field->second.first) + " " +
         std::to_string(field->second.second) + " click 1");
      check(eventually([&](auto& a) { return a.controller->focused == field->first; }),
            "a click at (" + std::to_string(field->second.first) + ", " + std::to_string(field->second.second) +
                ") focuses the number field");
      sh("xdotool type --delay 30 '030 1234567'");
      check(eventually([&](auto& a) {
              auto* w = dynamic_cast<ti::QuorrelTextInput*>(a.controller->widget(field->first));
              return w != nullptr && w->text_value() == "0301234567";
            }),
            "the number field takes the digits only");
      const std::function<bool(daxo::quorrel_widgets::quorrel_button::QuorrelButton&)> set_button =
          [](auto& b) { return b.label == "Set"; };
      const auto set = on_ui([&](auto& a) { return overlay_widget(a, set_button); });
      check(set.has_value(), "the picker shows Set");
      sh("xdotool mousemove --window " + win + " " + std::to_string(set->second.first) + " " +
         std::to_string(set->second.second) + " click 1");
      const auto phone_value = [](rt::HostDrivenApplication& a) {
        return ib::input_button_value_text(static_cast<ib::QuorrelInputButton*>(a.controller->widget(g_phone_button))->value);
      };
      check(eventually([&](auto& a) { return phone_value(a) == "+49301234567" && !a.handles.overlay->has_open(); }),
            "Set stores +49301234567 and closes the picker: " + on_ui(phone_value));
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "pickers") {
    // A drag in the colour square and a fling of the year column, with real
    // pointer input (400 x 300 window: the square spans x 16..106, y 88..178;
    // the year column's centre is at (356, 150)).
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      sh("xdotool mousemove --window " + win + " 40 160 mousedown 1");
      sh("xdotool mousemove --window " + win + " 70 130 mousemove --window " + win + " 100 95");
      sh("xdotool mouseup 1");
      check(eventually([](auto&) {
              const auto st = g_colour->state();
              return !st.drag_target && st.saturation > 0.85f && st.value > 0.85f && g_colour_changes >= 2;
            }),
            "dragging in the square moves saturation and value and reports each colour");
      // One xdotool run, so the release follows the last move at once (a
      // fling); on a slow machine it may land as a plain drag of 2.25 rows,
      // so the check asks for at least the dragged distance.
      std::string fling = "xdotool mousemove --window " + win + " 356 150 mousedown 1";
      for (int i = 0; i < 6; ++i) fling += " mousemove_relative -- 0 -12";
      sh(fling + " mouseup 1");
      check(eventually([](auto&) { return !g_date->dragging() && !g_date->settling() && g_date->value().year >= 2026; }),
            "a fling of the year column settles on a later year: " +
                std::to_string(on_ui([](auto&) { return g_date->value().year; })));
      check(on_ui([](auto&) {
              const auto v = g_date->value();
              return v.month == 3 && v.day == 7 && g_date->positions()[2] == std::round(g_date->positions()[2]);
            }),
            "the fling kept month and day and rests on a whole item");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "text_input_ime") {
    // IBus with anthy (with_ibus.sh): a plain input composes and commits
    // Japanese; a masked input gets the plain letters.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      sh("xdotool mousemove --window " + win + " 100 150 click 1");
      check(eventually([](auto& a) { return a.controller->focused == g_plain_input && SDL_IsTextInputActive(); }),
            "the plain input turns the input method on");
      sh("xdotool type --delay 80 nihongo");
      // Each key only once the input method has shown what the last one did:
      // on a busy machine a Space sent before the kana arrived converts
      // nothing.
      const std::string kana = "\xe3\x81\xab\xe3\x81\xbb\xe3\x82\x93\xe3\x81\x94";  // にほんご
      check(eventually([&](auto& a) { return input_value(a, g_plain_input) == kana; }),
            "nihongo gives the kana: " + on_ui([](auto& a) { return input_value(a, g_plain_input); }));
      sh("xdotool key space");
      const std::string kanji = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語
      check(eventually([&](auto& a) { return input_value(a, g_plain_input) == kanji; }),
            "Space converts the kana: " + on_ui([](auto& a) { return input_value(a, g_plain_input); }));
      sh("xdotool key Return");
      check(eventually([&](auto& a) { return input_value(a, g_plain_input) == kanji; }),
            "nihongo, Space and Return give the kanji: " + on_ui([](auto& a) { return input_value(a, g_plain_input); }));
      sh("xdotool mousemove --window " + win + " 300 150 click 1");
      check(eventually([](auto& a) { return a.controller->focused == g_masked_input && a.ime_secret && !SDL_IsTextInputActive(); }),
            "the masked input engages no input method");
      sh("xdotool type --delay 80 nihongo");
      check(eventually([](auto& a) { return input_value(a, g_masked_input) == "nihongo"; }),
            "the masked input gets plain letters: " + on_ui([](auto& a) { return input_value(a, g_masked_input); }));
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "touch" || name == "wl_touch") {
    // Synthetic finger events through the real loop, on the real clock.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      on_ui([](auto&) {
        g_widgets.button->take_press = false;  // a press nobody takes ends in a tap
        g_widgets.field->takes_long = true;
      });
      // Tap on the button (left half of 400 x 300).
      push_finger(SDL_FINGERDOWN, 0.25f, 0.5f);
      push_finger(SDL_FINGERUP, 0.26f, 0.5f);
      check(eventually([](auto&) { return g_widgets.button->activate_count == 1; }), "a tap activates the button");
      // 16 px of travel, off the button's edge onto the field: no tap at all.
      const int presses = on_ui([](auto&) { return g_widgets.button->press_count; });
      push_finger(SDL_FINGERDOWN, 0.48f, 0.5f);
      push_finger(SDL_FINGERUP, 0.52f, 0.5f);
      check(eventually([presses](auto& a) {
              return g_widgets.button->press_count == presses + 1 && !a.touch_active;
            }),
            "the finger presses the button and lifts");
      check(on_ui([](auto&) {
              return g_widgets.button->activate_count == 1 && g_widgets.field->activate_count == 0;
            }),
            "a finger slid off the button and lifted on the field taps nothing");
      // A drag of 60 px down: the host scrolls, and the release flings on.
      on_ui([](auto&) { g_host_log->scrolls.clear(); });
      push_finger(SDL_FINGERDOWN, 0.25f, 0.3f);
      for (int i = 1; i <= 6; ++i) push_finger(SDL_FINGERMOTION, 0.25f, 0.3f + 0.0333f * static_cast<float>(i));
      push_finger(SDL_FINGERUP, 0.25f, 0.5f);
      check(eventually([](auto& a) { return !a.touch_active && !g_host_log->scrolls.empty(); }),
            "a vertical drag scrolls the host");
      check(on_ui([](auto& a) { return !a.drag_scroll && g_widgets.button->activate_count == 1; }),
            "the drag is no tap");
      // A finger resting on the field: the loop wakes by itself at 420 ms and
      // the long tap focuses it; the release that follows does nothing more.
      push_finger(SDL_FINGERDOWN, 0.75f, 0.5f);
      check(eventually([](auto& a) {
              return g_widgets.field->long_press_count == 1 && a.controller->focused == g_widgets.field->mounted_id &&
                     !a.touch_active;
            }),
            "a resting finger is a long tap that focuses the field");
      push_finger(SDL_FINGERUP, 0.75f, 0.5f);
      check(eventually([](auto& a) { return a.ime_enabled && a.ime_area.has_value() == false; }),
            "the focused field turns text input on");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "secret") {
    // A masked field: no input method, but typing arrives as the layout's text.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      g_field_secret = true;
      sh("xdotool mousemove --window " + win + " 300 150 click 1");
      check(eventually([](auto& a) { return a.ime_enabled && a.ime_secret && !SDL_IsTextInputActive(); }),
            "the masked field has text input without the input method");
      sh("xdotool type --delay 30 'Hi there'");
      check(eventually([](auto&) {
              std::string all;
              for (auto& t : g_widgets.field->inserted) all += t;
              return all == "Hithere";
            }),
            "typed text reaches the masked field (the space is a key command): " +
                on_ui([](auto&) { return joined(g_widgets.field->inserted); }));
      // Unmasked, the same field gets the input method back.
      g_field_secret = false;
      on_ui([](auto& a) { a.update_input_method(); });
      check(on_ui([](auto& a) { return a.ime_enabled && !a.ime_secret && SDL_IsTextInputActive(); }),
            "the unmasked field gets the input method back");
      sh("xdotool type --delay 30 'ok'");
      check(eventually([](auto&) { return !g_widgets.field->inserted.empty() && g_widgets.field->inserted.back() == "k"; }),
            "typing goes on through the input method's path");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "ime") {
    // IBus with anthy (with_ibus.sh): composition, commit, no text outside
    // text widgets, and none of it in a masked field.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      std::string win = std::to_string(on_ui([](auto& a) { return app_window(a); }));
      sh("xdotool mousemove --window " + win + " 300 150 click 1");
      check(eventually([](auto& a) {
              return a.controller->focused == g_widgets.field->mounted_id && a.ime_enabled && SDL_IsTextInputActive();
            }),
            "the focused field turns the input method on");
      sh("xdotool type --delay 80 nihongo");
      const std::string kana = "\xe3\x81\xab\xe3\x81\xbb\xe3\x82\x93\xe3\x81\x94";  // にほんご
      check(eventually([&](auto&) {
              for (auto& [t, c] : g_ime_field->preedits)
                if (t == kana && c && (*c)[0] == 12 && (*c)[1] == 12) return true;
              return false;
            }),
            "typing gives the preedit with its cursor as a byte offset (12, after four kana)");
      sh("xdotool key space");
      const std::string kanji = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語
      check(eventually([&](auto&) {
              for (auto& [t, c] : g_ime_field->preedits)
                if (t == kanji && c && (*c)[0] % 3 == 0 && (*c)[1] % 3 == 0 && (*c)[1] <= 9) return true;
              return false;
            }),
            "space converts the preedit (byte cursors on character boundaries)");
      sh("xdotool key Return");
      check(eventually([&](auto&) {
              const auto& v = g_widgets.field->inserted;
              return std::find(v.begin(), v.end(), kanji) != v.end();
            }),
            "Return commits the conversion");
      // Nothing that takes text has focus: no text input at all.
      on_ui([](auto& a) {
        qc::controller_clear_focus(*a.controller);
        a.update_input_method();
      });
      check(on_ui([](auto& a) { return !a.ime_enabled && !SDL_IsTextInputActive(); }),
            "without a focused text widget text input is off");
      sh("xdotool type --delay 50 abc");
      // A masked field: typing gives the layout's plain text and no preedit.
      const std::size_t preedits = on_ui([](auto&) { return g_ime_field->preedits.size(); });
      const std::size_t inserted = on_ui([](auto&) { return g_widgets.field->inserted.size(); });
      g_field_secret = true;
      sh("xdotool mousemove --window " + win + " 300 150 click 1");
      check(eventually([](auto& a) { return a.ime_secret && !SDL_IsTextInputActive(); }),
            "the masked field engages no input method");
      sh("xdotool type --delay 80 nihongo");
      check(eventually([inserted](auto&) {
              std::string all;
              const auto& v = g_widgets.field->inserted;
              for (std::size_t i = inserted; i < v.size(); ++i) all += v[i];
              return all == "nihongo";
            }),
            "the masked field gets plain \"nihongo\" (and nothing typed while unfocused): " +
                on_ui([](auto&) { return joined(g_widgets.field->inserted); }));
      check(on_ui([](auto&) { return g_ime_field->preedits.size(); }) == preedits, "the masked field saw no preedit");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "close") {
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      send_close(d, on_ui([](auto& a) { return app_window(a); }));
    };
  } else if (name == "window_seam") {
    s.options.create_window = [](const ws::WindowAttributes&) -> daxo::Result<std::shared_ptr<rt::RuntimeWindow>> {
      return daxo::make_error_with_context("no window today", daxo::make_error_static("the seam refused"));
    };
  } else if (name == "ewmh") {
    s.script = nullptr;  // set below: it needs the redirect client before the window maps
  } else if (name == "openbox_drag") {
    s.script = [](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      Window w = on_ui([](auto& a) { return app_window(a); });
      auto root_pos = [d, w] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return std::make_pair(x, y);
      };
      const auto before = root_pos();
      const std::string win = std::to_string(w);
      sh("xdotool mousemove --window " + win + " 200 15 mousedown 1");
      check(eventually([](auto&) { return rt::native_drag_active(); }), "a press on the title starts a window move");
      for (int i = 1; i <= 8; ++i) sh("xdotool mousemove_relative -- 15 10");
      sh("xdotool mouseup 1");
      bool moved = false;
      for (int i = 0; i < 500 && !moved; ++i) {
        auto now = root_pos();
        moved = now.first == before.first + 120 && now.second == before.second + 80;
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      auto after = root_pos();
      check(moved, "the window moved with the pointer (" + std::to_string(after.first - before.first) + ", " +
                       std::to_string(after.second - before.second) + ")");
      // The manager kept the release; the next pointer motion with the button up ends the drag.
      sh("xdotool mousemove --window " + win + " 300 150");
      check(eventually([](auto& a) { return !rt::native_drag_active() && !a.scene_changed; }),
            "the drag ends and frames settle");
      const int presses = on_ui([](auto&) { return g_widgets.field->press_count; });
      sh("xdotool click 1");
      check(eventually([presses](auto&) { return g_widgets.field->press_count == presses + 1; }),
            "the next click lands");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_first_frame") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      check(on_ui([](auto& a) { return a.window->is_wayland(); }), "the window is a Wayland window");
      auto rect = sway_rect();
      check(rect.size() == 4 && rect[2] == 400 && rect[3] == 300,
            "sway maps the floating tovra-cal window at 400x300 (" + sway_tree_line() + ")");
      if (rect.size() == 4) {
        std::string px = grim_pixel(rect[0] + rect[2] / 2, rect[1] + rect[3] / 2);
        check(px == "bb8963", "the window's first frame is on screen (" + px + ")");
      }
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_resize") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const std::uint64_t frames = on_ui([](auto& a) { return a.frames_presented; });
      sh("swaymsg '[app_id=\"tovra-cal\"] resize set 500 400' >/dev/null");
      check(eventually([frames](auto& a) {
              return a.controller->metrics.width_px == 500.0f && a.controller->metrics.height_px == 400.0f &&
                     a.frames_presented > frames;
            }),
            "the resize reaches the controller and a frame at the new size is presented");
      auto rect = sway_rect();
      check(rect.size() == 4 && rect[2] == 500 && rect[3] == 400, "sway shows the window at 500x400 (" + sway_tree_line() + ")");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_resize_storm") {
    // Rapid compositor resizes while frames run (on GL, SDL resizes the EGL
    // window on the UI thread while the worker renders into it): the window
    // ends at the size sway shows with a frame of it.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      for (int i = 0; i < 16; ++i)
        sh("swaymsg '[app_id=\"tovra-cal\"] resize set " + std::to_string(300 + 17 * i) + " " +
           std::to_string(250 + 9 * i) + "' >/dev/null");
      // Under load sway may not apply every command, and it shows a size once
      // the window took it: the window and sway must come to agree on one
      // size, with that size's frame presented.
      check(eventually([](auto&) { return sway_rect().size() == 4; }), "sway shows the window");
      auto settled_at = [](const std::vector<int>& rect) {
        return on_ui([&rect](auto& a) {
          return rect.size() == 4 && a.controller->metrics.width_px == static_cast<float>(rect[2]) &&
                 a.controller->metrics.height_px == static_cast<float>(rect[3]) && !a.pending_resize &&
                 a.executor->settled_and_published(a.controller->translate_generation(),
                                                   a.controller->structure_generation);
        });
      };
      bool settled = false;
      for (int i = 0; i < 3000 && !settled; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        settled = settled_at(sway_rect());
      }
      check(settled, "the window settles at the size sway shows, with its frame presented (" + on_ui([](auto& a) {
              auto [w, h] = a.window->inner_size_physical();
              return std::to_string(a.controller->metrics.width_px) + "x" + std::to_string(a.controller->metrics.height_px) +
                     " window " + std::to_string(w) + "x" + std::to_string(h) + " pending " +
                     std::to_string(a.pending_resize) + " settled " +
                     std::to_string(a.executor->settled_and_published(a.controller->translate_generation(),
                                                                      a.controller->structure_generation)) +
                     " ready " + std::to_string(a.executor->ready());
            }) + ", " + sway_tree_line() + ")");
      check(on_ui([](auto& a) { return a.executor && !a.executor->terminal_error(); }), "rendering goes on");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_handoff") {
    // Frames run continuously (the star animates). On Vulkan the worker hands
    // each frame to the UI thread, which asks for a frame callback and
    // presents it; the compositor answers every callback asked for. After a
    // resize the window settles on a frame of its new size.
    s.script = [](Display*) {
      auto env = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
      // Only the threaded Vulkan executor hands its frames over; inline, the
      // UI thread renders and presents them itself.
      const bool vulkan = env("DAXO_GPU_BACKEND") == "vulkan" && env("DAXO_RENDER_EXECUTOR") != "inline";
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      check(on_ui([](auto& a) { return rd::executor_hands_off(*a.executor); }) == vulkan,
            vulkan ? "the Vulkan worker hands its frames to the UI thread" : "the frames are presented where they are rendered");
      const std::uint64_t paints = on_ui([](auto&) { return g_star_paints; });
      check(eventually([paints](auto&) { return g_star_paints > paints + 30; }), "frames keep coming");
      if (vulkan) {
        // Both counts move together on the UI thread as a frame is presented:
        // read them there in one go (frames keep coming meanwhile).
        const auto counts =
            on_ui([](auto&) { return std::make_pair(ws::wayland_frame_callbacks(), rd::presentation_handoffs()); });
        const auto asked = counts.first;
        const auto handed = counts.second;
        check(asked.requested >= 30 && asked.requested == handed.presented,
              "each presented frame asked for a frame callback (" + std::to_string(asked.requested) + " asked, " +
                  std::to_string(handed.presented) + " presented)");
        check(eventually([asked](auto&) { return ws::wayland_frame_callbacks().done >= asked.requested; }),
              "the compositor answers the frame callbacks");
      }
      // In hand-off mode a loop pass after a resize waits for the frame in
      // flight (bounded by its 16 ms deadline), so a frame of the new size is
      // presented without another pass; elsewhere nothing waits. Whether a
      // frame is still in flight when that pass runs depends on timing (the
      // worker may already have finished it), so the window is resized until
      // one pass has waited, 12 sizes at most; every size must reach the
      // controller and present its frames.
      const std::uint64_t waits = on_ui([](auto& a) { return rd::resize_handoff_waits(*a.executor); });
      std::uint64_t waited = 0;
      std::uint32_t width = 0, height = 0;
      for (std::uint32_t i = 0; i < (vulkan ? 12u : 1u) && (!vulkan || waited == 0); ++i) {
        width = 520 + 8 * i;
        height = 380 + 4 * i;
        sh("swaymsg '[app_id=\"tovra-cal\"] resize set " + std::to_string(width) + " " + std::to_string(height) +
           "' >/dev/null");
        check(eventually([width, height](auto& a) {
                auto [w, h] = a.window->inner_size_physical();
                return w == width && h == height && a.controller->metrics.width_px == static_cast<float>(width) &&
                       a.controller->metrics.height_px == static_cast<float>(height) && !a.pending_resize;
              }),
              "the resize to " + std::to_string(width) + "x" + std::to_string(height) + " reaches the controller");
        const std::uint64_t presented = on_ui([](auto& a) { return a.frames_presented; });
        check(eventually([presented](auto& a) { return a.frames_presented > presented + 5; }),
              "frames of the new size are presented (" + on_ui([presented](auto& a) {
                auto [w, h] = a.window->inner_size_physical();
                return std::to_string(a.frames_presented - presented) + " since the resize, window " +
                       std::to_string(w) + "x" + std::to_string(h) + " ready " + std::to_string(a.executor->ready()) +
                       " pending " + std::to_string(a.pending_resize) + " star paints " + std::to_string(g_star_paints) +
                       " " + rd::executor_state_for_testing(*a.executor);
              }) + ")");
        auto rect = sway_rect();
        check(rect.size() == 4 && rect[2] == static_cast<int>(width) && rect[3] == static_cast<int>(height),
              "sway shows the window at " + std::to_string(width) + "x" + std::to_string(height) + " (" +
                  sway_tree_line() + ")");
        waited = on_ui([](auto& a) { return rd::resize_handoff_waits(*a.executor); }) - waits;
      }
      check(vulkan ? waited >= 1 : waited == 0,
            "the UI thread waited for the frame of the new size " + std::string(vulkan ? "" : "only in hand-off mode ") +
                "(" + std::to_string(waited) + " waits)");
      const auto counts = rd::presentation_handoffs();
      std::fprintf(stderr, "hand-offs: %llu presented, %llu discarded\n",
                   static_cast<unsigned long long>(counts.presented), static_cast<unsigned long long>(counts.discarded));
      check(on_ui([](auto& a) { return a.executor && !a.executor->terminal_error(); }), "rendering goes on");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_refresh") {
    // The output runs at 59.94 Hz (SWAY_MODE): the window's rate keeps its
    // millihertz (SDL alone would say 59 or 60).
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const auto mhz = on_ui([](auto& a) {
        auto* w = dynamic_cast<rt::ShellRuntimeWindow*>(a.window.get());
        return ws::window_refresh_millihertz(*w->shell());
      });
      check(mhz == std::optional<std::uint32_t>(59'940),
            "the window's refresh rate is the output's 59940 mHz (" + (mhz ? std::to_string(*mhz) : "none") + ")");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_scale") {
    // The output runs at scale 1.5 (SWAY_SCALE): 400 x 300 logical pixels
    // are 600 x 450 physical, and the controller runs at 1.5.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      check(eventually([](auto& a) {
              auto [w, h] = a.window->inner_size_physical();
              return w == 600 && h == 450 && a.controller->metrics.scale == 1.5f &&
                     a.controller->metrics.width_px == 600.0f;
            }),
            "the window is 600x450 physical pixels at scale 1.5");
      auto r = sway_rect();
      check(r.size() == 4 && r[2] == 400 && r[3] == 300, "sway shows it at 400x300 logical (" + sway_tree_line() + ")");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_wheel") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      auto r = sway_rect();
      check(r.size() == 4, "sway shows the window");
      if (r.size() != 4) return rt::native_window_request({0, 0, 0, 0});
      const std::string centre = std::to_string(r[0] + r[2] / 2) + " " + std::to_string(r[1] + r[3] / 2);
      on_ui([](auto&) { g_host_log->scrolls.clear(); });
      check(vpointer("move " + centre + " wait 100 wheel 1 wait 300") == 0, "the virtual pointer turns the wheel");
      // A wheel notch is one line: it glides out in several steps worth 0.12.
      check(eventually([](auto& a) {
              float sum = 0;
              for (float v : g_host_log->scrolls) sum += v;
              return g_host_log->scrolls.size() >= 2 && std::abs(std::abs(sum) - 0.12f) < 1e-4f &&
                     std::abs(a.glide_distance) < 1e-7f;
            }),
            "the wheel gives lines that glide");
      on_ui([](auto&) { g_host_log->scrolls.clear(); });
      vpointer("move " + centre + " wait 100 finger 30 wait 100");
      // A finger scroll of 30 px on the 300 px window: one offer of 0.2, and the fling takes over.
      check(eventually([](auto& a) {
              return !g_host_log->scrolls.empty() && std::abs(std::abs(g_host_log->scrolls.front()) - 0.2f) < 1e-4f &&
                     (a.fling_velocity != 0.0f || g_host_log->scrolls.size() > 1);
            }),
            "a finger scroll gives pixels that feed the fling");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_clipboard") {
    s.script = [](Display*) {
      namespace qr = daxo::quorrel_renderer;
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      // Headless sway has no input devices: a click of the virtual pointer
      // gives the serial the selection is set with.
      auto r = sway_rect();
      check(r.size() == 4, "sway shows the window");
      if (r.size() != 4) return rt::native_window_request({0, 0, 0, 0});
      // The shell's own pointer is made when the seat reports the new device,
      // a little after SDL's, so on a busy machine the seat can miss a press
      // that SDL sees: a click the seat missed is made again (each run of the
      // virtual pointer is a new device, announced again), once SDL's release
      // of the last one has come.
      const auto seat_pressed = [] {
        const ws::WaylandSeatState* seat = ws::wayland_seat_state();
        return seat != nullptr && seat->left_presses >= 1;
      };
      for (int click = 1; click <= 8 && !on_ui([&](auto&) { return seat_pressed(); }); ++click) {
        const int released = on_ui([](auto&) { return g_widgets.button->release_count; });
        check(vpointer("move " + std::to_string(r[0] + 100) + " " + std::to_string(r[1] + 150) +
                       " wait 300 down wait 50 up wait 100") == 0,
              "the virtual pointer clicks the window");
        eventually([&](auto&) { return g_widgets.button->release_count > released || seat_pressed(); });
      }
      check(on_ui([&](auto&) { return seat_pressed() && g_widgets.button->release_count >= 1; }),
            "the click reached the window and the shell's seat");
      const std::string text = "Gr\xc3\xbc\xc3\x9f" "e aus tovra.cal";
      check(on_ui([&](auto&) { return qr::clipboard_set_text(text); }), "clipboard_set_text answers true");
      std::string pasted = capture("timeout 20 wl-paste --no-newline");
      check(pasted == text, "wl-paste reads the text back (" + std::to_string(pasted.size()) + " bytes)");
      check(on_ui([&](auto&) { return qr::clipboard_get_text() == text; }), "the program reads its own text back");
      // A text far beyond a pipe's buffer: the rest is written as the reader reads.
      std::string big(3 << 20, 'x');
      for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + (i / 997) % 26);
      check(on_ui([&](auto&) { return qr::clipboard_set_text(big); }), "a 3 MiB text is set");
      pasted = capture("timeout 20 wl-paste --no-newline");
      check(pasted == big, "wl-paste reads all 3 MiB back (" + std::to_string(pasted.size()) + " bytes)");
      // Text copied by another client is offered to the reader.
      sh("printf 'von au\\303\\237en' | timeout 20 wl-copy");
      check(eventually([](auto&) { return qr::clipboard_get_text() == std::string("von au\xc3\x9f" "en"); }),
            "text set by wl-copy is offered to the reader");
      check(on_ui([](auto&) { return qr::clipboard_has_text(); }), "the selection bar's question sees text");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_ime") {
    // A stand-in input method on sway: it sees the field's text input come
    // and go, and its preedit and commit reach the field.
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      const char* rt_dir = std::getenv("SWAY_RUNTIME_DIR");
      if (rt_dir == nullptr) return rt::native_window_request({0, 0, 0, 0});
      const std::string log = std::string(rt_dir) + "/im.log";
#ifdef DAXO_TEST_IMCLIENT
      sh(std::string(DAXO_TEST_IMCLIENT) + " 60 >" + log + " 2>&1 &");
#endif
      auto im_lines = [log] { return capture("cat " + log); };
      auto count = [](const std::string& all, const std::string& line) {
        int n = 0;
        for (std::size_t at = all.find(line + "\n"); at != std::string::npos; at = all.find(line + "\n", at + 1))
          if (at == 0 || all[at - 1] == '\n') ++n;
        return n;
      };
      bool ready = false;
      for (int i = 0; i < 500 && !ready; ++i) {
        ready = im_lines().find("ready") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      check(ready, "the input method is bound: " + im_lines());
      on_ui([](auto& a) {
        qc::controller_focus_widget(*a.controller, g_widgets.field->mounted_id);
        a.update_input_method();
      });
      const std::string kanji = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語
      check(eventually([&](auto&) {
              const auto& v = g_widgets.field->inserted;
              return std::find(v.begin(), v.end(), kanji) != v.end();
            }),
            "the input method's commit reaches the field (" + im_lines() + ")");
      check(on_ui([](auto&) {
              for (auto& [t, c] : g_ime_field->preedits)
                if (t == "\xe3\x81\xab\xe3\x81\xbb" && c && (*c)[0] == 3 && (*c)[1] == 6) return true;
              return false;
            }),
            "its preedit arrives with the byte cursor 3..6");
      // Masked: the text input is disabled, so the input method is deactivated.
      g_field_secret = true;
      on_ui([](auto& a) { a.update_input_method(); });
      bool off = false;
      for (int i = 0; i < 500 && !off; ++i) {
        off = count(im_lines(), "deactivate") >= 1;
        if (!off) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      check(off && on_ui([](auto& a) { return a.ime_secret && SDL_IsTextInputActive(); }),
            "the masked field deactivates the input method and keeps text events on");
      g_field_secret = false;
      on_ui([](auto& a) { a.update_input_method(); });
      bool back = false;
      for (int i = 0; i < 500 && !back; ++i) {
        back = count(im_lines(), "activate") >= 2;
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      check(back, "unmasked, the input method is active again: " + im_lines());
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_drag") {
    s.script = [](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      auto r = sway_rect();
      check(r.size() == 4, "sway shows the window");
      if (r.size() != 4) return rt::native_window_request({0, 0, 0, 0});
      auto at = [&](int x, int y) { return "move " + std::to_string(r[0] + x) + " " + std::to_string(r[1] + y); };
      // The virtual pointer is the seat's only pointer device: it appears when
      // the helper starts, and both SDL's pointer and the shell's own (whose
      // serials carry the move request) bind on that capability. The helper waits
      // for a go on a pipe twice: before pressing, until the shell's pointer
      // has entered the window; before travelling, until the program has
      // asked the compositor for the move. No step depends on timing.
      const char* rt_dir = std::getenv("SWAY_RUNTIME_DIR");
      const std::string dir = rt_dir ? rt_dir : "/tmp";
      // One pipe per go: a reused pipe could pair the second wait with the
      // first go's writer before it closed.
      const std::string go_press = dir + "/go-press", go_travel = dir + "/go-travel";
      check(mkfifo(go_press.c_str(), 0600) == 0 && mkfifo(go_travel.c_str(), 0600) == 0, "the go pipes are made");
      std::string steps = at(200, 15) + " await " + go_press + " down await " + go_travel;
      for (int i = 1; i <= 8; ++i) steps += " " + at(200 + 15 * i, 15 + 10 * i) + " wait 30";
      steps += " up wait 200";
      auto pointer = std::async(std::launch::async, [steps] { return vpointer(steps); });
      // Sends the go once the helper waits on the pipe; gives up when the
      // helper has ended (it would never read).
      auto send_go = [&pointer](const std::string& pipe) {
        for (int i = 0; i < 3000; ++i) {
          int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            const bool sent = write(fd, "g", 1) == 1;
            close(fd);
            return sent;
          }
          if (pointer.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return false;
        }
        return false;
      };
      check(eventually([](auto&) {
              const ws::WaylandSeatState* seat = ws::wayland_seat_state();
              return seat != nullptr && seat->pointer_enters > 0 && SDL_GetMouseFocus() != nullptr;
            }),
            "SDL's pointer and the shell's seat pointer enter the window");
      check(send_go(go_press), "the helper takes the go to press");
      check(eventually([](auto&) { return rt::native_drag_active(); }), "the title press starts a move");
      // sway reads the program's flushed move request before it answers IPC.
      sh("swaymsg -t get_version >/dev/null");
      check(send_go(go_travel), "the helper takes the go to travel");
      check(pointer.get() == 0, "the virtual pointer drags the title");
      unlink(go_press.c_str());
      unlink(go_travel.c_str());
      auto after = sway_rect();
      check(after.size() == 4 && after[0] == r[0] + 120 && after[1] == r[1] + 80,
            "the window moved by the pointer's travel (" + sway_tree_line() + ")");
      // The release went to the compositor; the next pointer enter ends the drag.
      vpointer("move " + std::to_string(after[0] + 300) + " " + std::to_string(after[1] + 150) + " wait 100");
      check(eventually([](auto& a) { return !rt::native_drag_active() && !a.scene_changed; }),
            "the drag ends and frames settle");
      const int presses = on_ui([](auto&) { return g_widgets.field->press_count; });
      vpointer("move " + std::to_string(after[0] + 300) + " " + std::to_string(after[1] + 150) + " wait 300 down wait 50 up");
      check(eventually([presses](auto&) { return g_widgets.field->press_count == presses + 1; }),
            "the next click lands");
      rt::native_window_request({0, 0, 0, 0});
    };
  } else if (name == "wl_text" || name == "wl_secret_text") {
    // wl_secret_text: the same typing into a masked field (no input method,
    // the layout's text from SDL's xkbcommon).
    const bool secret = name == "wl_secret_text";
    s.script = [secret](Display*) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      g_field_secret = secret;
      on_ui([](auto& a) {
        qc::controller_focus_widget(*a.controller, g_widgets.field->mounted_id);
        a.update_input_method();
      });
      check(on_ui([secret](auto& a) { return a.ime_enabled && a.ime_secret == secret; }),
            secret ? "the masked field has text input without the input method" : "the field has text input");
      // wtype loses its first character: its key can already be down when
      // SDL binds its keyboard to wtype's new device, and SDL sends no press
      // for a key held at the keyboard's enter. A dummy one goes first.
      as_nobody("wtype -d 40 'xa b'");
      check(eventually([](auto&) {
              auto& t = g_widgets.field->inserted;
              return t.size() >= 2 && t[t.size() - 2] == "a" && t.back() == "b";
            }),
            "wtype's text arrives");
      check(on_ui([](auto&) { return g_widgets.field->key_commands; }) == std::vector<std::uint8_t>{3},
            "its space is the space command");
      rt::native_window_request({0, 0, 0, 0});
    };
  }
  return s;
}

// A stand-in window manager: holds SubstructureRedirect on the root, maps
// what asks to be mapped and records the client messages.
struct RedirectRecorder {
  Display* d = nullptr;
  std::mutex mutex;
  std::vector<std::string> log;
  std::atomic<bool> stop{false};
  std::thread thread;

  bool start() {
    d = XOpenDisplay(nullptr);
    if (!d) return false;
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);
    thread = std::thread([this] { run(); });
    return true;
  }
  void run() {
    Atom moveresize = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom change = XInternAtom(d, "WM_CHANGE_STATE", False);
    Atom max_h = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    while (!stop) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        std::lock_guard lock(mutex);
        if (ev.type == MapRequest) {
          log.push_back("map");
          XMapRaised(d, ev.xmaprequest.window);
        } else if (ev.type == ConfigureRequest) {
          XWindowChanges ch{};
          ch.x = ev.xconfigurerequest.x;
          ch.y = ev.xconfigurerequest.y;
          ch.width = ev.xconfigurerequest.width;
          ch.height = ev.xconfigurerequest.height;
          XConfigureWindow(d, ev.xconfigurerequest.window,
                           static_cast<unsigned>(ev.xconfigurerequest.value_mask) & (CWX | CWY | CWWidth | CWHeight), &ch);
        } else if (ev.type == ClientMessage) {
          const auto& c = ev.xclient;
          if (c.message_type == moveresize) {
            log.push_back("moveresize " + std::to_string(c.data.l[2]) + " button " + std::to_string(c.data.l[3]) +
                          " source " + std::to_string(c.data.l[4]));
          } else if (c.message_type == state) {
            std::string what = static_cast<Atom>(c.data.l[1]) == max_h ? "maximize"
                               : static_cast<Atom>(c.data.l[1]) == above ? "above"
                                                                         : "state";
            log.push_back(what + " " + std::to_string(c.data.l[0]));
          } else if (c.message_type == change) {
            log.push_back("iconify " + std::to_string(c.data.l[0]));
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return log;
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (d) XCloseDisplay(d);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_driver <scenario>\n");
    return 2;
  }
  const std::string name = argv[1];
  XInitThreads();
  const bool wayland = name.rfind("wl_", 0) == 0;
  Display* script_display = wayland ? nullptr : XOpenDisplay(nullptr);
  if (script_display == nullptr && !wayland) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  if (name == "dpi192") {
    // Xft.dpi as xrdb would set it, before the runtime reads it.
    const char* db = "Xft.dpi:\t192\n";
    XChangeProperty(script_display, DefaultRootWindow(script_display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(db), static_cast<int>(std::strlen(db)));
    XSync(script_display, False);
  }
  g_with_title = name == "openbox_drag" || name == "wl_drag";
  g_with_list = name == "list_view";
  g_with_month = name == "month_view";
  g_with_calendar_views = name == "calendar_views";
  g_with_week = name == "week_view";
  g_with_agenda = name == "agenda_view";
  g_with_editor = name == "editor_read";
  g_with_animation = name == "animation" || name == "wl_handoff";
  g_with_border = name == "resize_border";
  // The X11 runs of the hand-off: the Vulkan worker hands its frames to the
  // UI thread as it does under Wayland.
  const bool forced_handoff = std::getenv("DAXO_TEST_FORCE_HANDOFF") != nullptr;
  if (forced_handoff) rd::force_presentation_handoff_for_testing(true);
  g_with_cropper = name == "image_cropper";
  // The cropper scenario's desktop: a private bus with a stand-in portal that
  // opens a picture and saves to a folder of the run.
  std::optional<daxo::quorrel_file_chooser::testing::StandInPortal> portal;
  if (g_with_cropper) {
    char tmpl[] = "/tmp/tovra-cropper-XXXXXX";
    g_cropper_dir = mkdtemp(tmpl);
    const std::filesystem::path& cropper_dir = g_cropper_dir;
    std::vector<std::uint8_t> rgba(1200 * 900 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const std::size_t px = i / 4, x = px % 1200, y = px / 1200;
      rgba[i] = static_cast<std::uint8_t>(x * 255 / 1199);
      rgba[i + 1] = static_cast<std::uint8_t>(((x / 60 + y / 60) % 2) ? 200 : 60);
      rgba[i + 2] = static_cast<std::uint8_t>(y * 255 / 899);
      rgba[i + 3] = 255;
    }
    auto png = daxo::quorrel_image_processing::encode_png_rgba(rgba, 1200, 900);
    std::ofstream(cropper_dir / "picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    const std::string address = daxo::quorrel_file_chooser::testing::bus().address;
    if (address.empty()) {
      std::fprintf(stderr, "dbus-daemon did not start\n");
      return 2;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    portal.emplace(address);
    if (!portal->started) {
      std::fprintf(stderr, "the stand-in portal did not start\n");
      return 2;
    }
    portal->answer(0, {"file://" + (cropper_dir / "picture.png").string()});
    g_portal = &*portal;
  }
  g_with_interact_editor = name == "editor_interact";
  g_with_ime_editor = name == "editor_ime";
  g_with_text_input = name.rfind("text_input", 0) == 0;
  g_with_pickers = name == "pickers";
  pid_t wm_pid = 0;
  if (name == "openbox_drag") {
    // A stacking window manager that honours _NET_WM_MOVERESIZE; the run
    // starts once it has taken the root.
    wm_pid = fork();
    if (wm_pid == 0) {
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    Atom check_atom = XInternAtom(script_display, "_NET_SUPPORTING_WM_CHECK", False);
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      up = !property(script_display, DefaultRootWindow(script_display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)check_atom;
    // Openbox announces itself before it has finished starting, and a window
    // mapped in between can stay unmapped (SDL's wait for the program's own
    // map would then never end). Probe windows are mapped, a new one every
    // 400 ms, until one is shown: from then on the manager maps windows.
    bool maps = false;
    for (int attempt = 0; up && attempt < 50 && !maps; ++attempt) {
      const Window probe = XCreateSimpleWindow(script_display, DefaultRootWindow(script_display), 0, 0, 8, 8, 0, 0, 0);
      XMapWindow(script_display, probe);
      XSync(script_display, False);
      for (int i = 0; i < 20 && !maps; ++i) {
        XWindowAttributes xa;
        maps = XGetWindowAttributes(script_display, probe, &xa) && xa.map_state == IsViewable;
        if (!maps) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      XDestroyWindow(script_display, probe);
      XSync(script_display, False);
    }
    if (!up || !maps) {
      std::fprintf(stderr, up ? "openbox maps no window\n" : "openbox did not start\n");
      kill(wm_pid, SIGTERM);
      return 2;
    }
  }
  rt::install_focused_secret_query([](qc::Controller& c) {
    return g_field_secret.load() && g_widgets.field != nullptr && c.focused == g_widgets.field->mounted_id;
  });
  if (g_with_text_input) rt::install_focused_secret_query(&ti::controller_focused_holds_secret);
  auto mapped_before = std::make_shared<bool>(true);
  std::optional<daxo::log::Capture> log_capture;
  if (checks_log_lines(name)) {
    rd::set_resize_trace_for_testing(true);
    log_capture.emplace(
        "daxo::resize_trace=info,daxo::quorrel_app::runtime::render_dispatch=debug,daxo::quorrel_app::runtime=warn");
  }
  Scenario s = scenario(name, mapped_before);
  RedirectRecorder recorder;
  if (name == "ewmh") {
    if (!recorder.start()) {
      std::fprintf(stderr, "cannot hold the root's redirect\n");
      return 2;
    }
    s.script = [&recorder](Display* d) {
      check(eventually([](auto& a) { return a.first_frame_shown; }), "the first frame is presented");
      Window w = on_ui([](auto& a) { return app_window(a); });
      // A pointer event with the button up ends the pretended press: put the
      // pointer at a known point of the window and wait until the loop has
      // seen it there, so every earlier enter or motion event (the map's
      // among them) has been handled and no later one comes.
      XWarpPointer(d, None, w, 0, 0, 0, 0, 17, 23);
      XSync(d, False);
      check(eventually([](auto& a) {
              return a.mouse.known && std::fabs(a.mouse.x - 17.0f) < 0.5f && std::fabs(a.mouse.y - 23.0f) < 0.5f;
            }),
            "the loop saw the pointer at its place");
      for (auto [kind, edge] : std::vector<std::pair<int, int>>{{6, 0}, {7, 5}, {2, 0}, {1, 0}, {4, 0}}) {
        on_ui([](auto& a) { a.left_button_down = true; });
        rt::native_window_request({static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(edge), 0, 0});
        on_ui([](auto&) {});  // the request ran before this job's wake
      }
      std::vector<std::string> expected{"map", "moveresize 8 button 1 source 1", "moveresize 2 button 1 source 1",
                                        "maximize 1", "iconify 3", "above 1"};
      bool seen = false;
      for (int i = 0; i < 500 && !seen; ++i) {
        seen = recorder.snapshot() == expected;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::string got;
      for (auto& l : recorder.snapshot()) got += "[" + l + "]";
      check(seen, "the window manager saw the first map and the EWMH messages: " + got);
      // A _NET_WM_STATE of 1500 atoms with both maximised states at its end.
      std::vector<unsigned long> atoms(1500, XInternAtom(d, "_NET_WM_STATE_FOCUSED", False));
      atoms[1498] = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
      atoms[1499] = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), 1500);
      XSync(d, False);
      check(on_ui([](auto& a) { return a.window->state_flags(false).first; }),
            "window_state_flags finds the maximised pair past 1024 atoms");
      rt::native_window_request({0, 0, 0, 0});
    };
  }

  auto log = std::make_shared<rt::testing::HostLog>();
  g_host_log = log;
  std::thread script;
  s.options.on_handler = [&](rt::HostDrivenApplication& app) {
    g_app = &app;
    if (s.script) script = std::thread([&] { s.script(script_display); });
  };
  daxo::Status result = rt::run_host_application(make_host(log), s.options);
  g_run_result = result.ok() ? "success" : result.error().to_string();
  g_loop_ended.store(true, std::memory_order_release);
  if (script.joinable()) script.join();
  g_app = nullptr;
  if (name == "ewmh") recorder.finish();
  if (g_with_cropper) {
    g_portal = nullptr;
    portal.reset();
    g_cropper.reset();
    std::error_code ignored;
    std::filesystem::remove_all(g_cropper_dir, ignored);
  }

  if (s.after) {
    s.after(result);
  } else if (name == "window_seam") {
    check(!result.ok() && result.error().to_string() ==
                              "failed to create application window: no window today: the seam refused",
          "a failed window creation ends the run with the chained error");
    // One loop per process: a second run fails at once and releases its host.
    struct Released {
      bool* flag;
      ~Released() { *flag = true; }
    };
    bool released = false;
    class HeldHost final : public rt::testing::ScriptHost {
     public:
      HeldHost(std::shared_ptr<rt::testing::HostLog> l, bool* flag) : ScriptHost(std::move(l)), guard_{flag} {}

     private:
      Released guard_;
    };
    daxo::Status second = rt::run_host_application(std::make_unique<HeldHost>(log, &released));
    check(!second.ok() && second.error().to_string() == "an event loop was already created in this process" &&
              released,
          "a second run fails and releases the host it was given");
  } else {
    check(result.ok(), "the run ends with success" + (result.ok() ? std::string() : ": " + result.error().to_string()));
  }
  if (log_capture) {
    check_log_lines(name, *log_capture);
    if (!g_failures.empty())
      for (const std::string& line : log_capture->lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    log_capture.reset();
  }
  // With the Vulkan validation layer on (DAXO_GPU_VALIDATION), the whole run
  // leaves it silent.
  if (const char* v = std::getenv("DAXO_GPU_VALIDATION"); v != nullptr && std::string(v) == "1") {
    const std::vector<std::string> messages = daxo::gpu::take_vulkan_validation_messages();
    check(messages.empty() && daxo::renderer::render_validation_error_count() == 0,
          "the validation layer stays silent (" + std::to_string(messages.size()) + " messages" +
              (messages.empty() ? std::string() : ", first: " + messages.front()) + ")");
  }
  if (forced_handoff) {
    const auto counts = rd::presentation_handoffs();
    std::fprintf(stderr, "hand-offs: %llu presented, %llu discarded\n",
                 static_cast<unsigned long long>(counts.presented), static_cast<unsigned long long>(counts.discarded));
    check(counts.presented > 0, "the UI thread presented the handed-off frames");
  }
  if (wm_pid > 0) {
    kill(wm_pid, SIGTERM);
    waitpid(wm_pid, nullptr, 0);
  }
  if (script_display != nullptr) XCloseDisplay(script_display);
  if (!g_failures.empty()) {
    std::fprintf(stderr, "%zu check(s) failed\n", g_failures.size());
    return 1;
  }
  return 0;
}
