// reminders-window-scenario: the reminders page in a real window on a
// private X server, loading from the calendar service stand-in on loopback
// (120 reminders) with the program's reminders service. A script thread
// drives it with xdotool: the mouse wheel scrolls the list until every page
// has loaded (offsets 0, 50 and 100), a drag down from the top pulls it to
// refresh (the first page is asked for again), and a click on the first row
// shows that row's event. Exits 0 when all of it held.
// The script reads, after each routed frame, where the list is, how many
// rows the page holds and which items the list has mounted, and waits for
// conditions instead of sleeping for fixed times. With DAXO_SHELL_SHOTS set
// to a folder the list's screenshots are kept there as PNG files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "program/icon_link.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "session_cache/client_state.hpp"
#include "shell/pages/reminders/reminders_service.hpp"
#include "shell/shell.hpp"
#include "shell/tests/signed_in_host.hpp"
#include "shell/tests/window_script.hpp"
#include "standin/services/veltan_standin.hpp"

// Xlib's macros after the project's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

using namespace daxo_app_shared;
using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;
namespace rt = daxo::quorrel_app::runtime;

namespace {

struct PixelBox {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Seen {
  std::mutex lock;
  std::optional<PixelBox> list;
  std::size_t rows = 0;
  std::uint64_t first_mounted = 0;
  std::string shown_event;
};

std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

class RecordingShellView final : public testing::RecordingShellViewBase {
 public:
  RecordingShellView(std::shared_ptr<ShellView> inner, Seen& seen) : RecordingShellViewBase(std::move(inner)), seen_(seen) {}

 private:
  void record(qc::Controller& c, const ShellState&) override {
    if (c.needs_layout) qc::controller_flush_layout(c);
    const qc::WidgetId list = inner_->view_state()->reminders_list;
    const RemindersSectionCells& cells = inner_->reminders_cells();
    std::size_t rows = 0;
    {
      std::lock_guard g(cells.page->lock);
      rows = cells.page->rows.size();
    }
    std::uint64_t first = 0;
    if (cells.list->has_value()) {
      const auto model = (**cells.list).borrow();
      if (model->mounted_range) first = model->mounted_range->first;
    }
    std::lock_guard g(seen_.lock);
    seen_.rows = rows;
    seen_.first_mounted = first;
    seen_.list.reset();
    if (const auto f = qc::controller_widget_frame(c, list); f && widget_shown(c, list)) {
      const auto px = [&](float x, float y) {
        return std::pair<int, int>{static_cast<int>((x + 1) * c.metrics.width_px / 2),
                                   static_cast<int>((1 - y) * c.metrics.height_px / 2)};
      };
      const auto [x0, y0] = px(f->center.x - f->size.x / 2, f->center.y + f->size.y / 2);
      const auto [x1, y1] = px(f->center.x + f->size.x / 2, f->center.y - f->size.y / 2);
      seen_.list = PixelBox{x0, y0, x1 - x0, y1 - y0};
    }
  }
  Seen& seen_;
};

// The list's area read back from the window once it is drawn (many
// colours), kept as a PNG when screenshots are asked for.
bool shot(Display* d, Window w, const PixelBox& b, const char* name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    XSync(d, False);
    // The list can be laid out before the window is first shown: read it
    // back only once the window is viewable and holds the whole box (a
    // read of an unmapped window is an X error that ends the process).
    XWindowAttributes a;
    const bool readable = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && b.x >= 0 && b.y >= 0 &&
                          b.w > 0 && b.h > 0 && b.x + b.w <= a.width && b.y + b.h <= a.height;
    if (XImage* img = !readable ? nullptr : XGetImage(d, w, b.x, b.y, static_cast<unsigned>(b.w), static_cast<unsigned>(b.h), AllPlanes,
                                ZPixmap)) {
      std::vector<std::uint8_t> rgba(static_cast<std::size_t>(b.w) * b.h * 4);
      std::vector<std::uint32_t> seen_colours;
      for (int y = 0; y < b.h; ++y) {
        for (int x = 0; x < b.w; ++x) {
          const std::uint32_t p = XGetPixel(img, x, y) & 0xFFFFFF;
          const std::size_t i = (static_cast<std::size_t>(y) * b.w + x) * 4;
          rgba[i] = static_cast<std::uint8_t>(p >> 16);
          rgba[i + 1] = static_cast<std::uint8_t>(p >> 8);
          rgba[i + 2] = static_cast<std::uint8_t>(p);
          rgba[i + 3] = 255;
          if (seen_colours.size() < 16 && std::find(seen_colours.begin(), seen_colours.end(), p) == seen_colours.end())
            seen_colours.push_back(p);
        }
      }
      XDestroyImage(img);
      if (seen_colours.size() >= 16) {
        if (const char* dir = std::getenv("DAXO_SHELL_SHOTS"); dir && *dir)
          (void)daxo::golden::write_png_rgba(std::string(dir) + "/" + name + ".png", static_cast<std::uint32_t>(b.w),
                                             static_cast<std::uint32_t>(b.h), rgba);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "%s: the list never drew\n", name);
  return false;
}

// Repeats `act` until `done` holds, each try waiting up to `wait`: input
// sent before the window takes it, or lost by a busy server, is sent again.
bool until(Seen& seen, int tries, const std::function<void()>& act, const std::function<bool(const Seen&)>& done,
           std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    act();
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard g(seen.lock);
        if (done(seen)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

}  // namespace

int main() {
  rt::connect_builtin_icons();
  if (!rt::prepare_startup_icons().ok()) return 2;

  // The calendar service with 120 reminders, one a minute from an hour on.
  daxo::standin::ServicesStandIn standin;
  daxo::standin::VeltanStandIn veltan(standin);
  veltan.set_session("u-1", "tok-1");
  // Placed from the clock the program reads (DAXO_NOW may start it elsewhere).
  const std::int64_t now = daxo::wall_clock_ms();
  for (int i = 0; i < 120; ++i) {
    std::vector<std::string> r(15);
    r[0] = uuid(i);
    r[2] = r[4] = uuid(1000 + i);
    r[3] = "cal-1";
    r[5] = i % 3 ? "notification" : "email";
    r[7] = "1";
    r[11] = std::to_string(now + 3'600'000 + i * 60'000);
    r[12] = std::to_string(now + 3'900'000 + i * 60'000);
    r[13] = "300000";
    r[14] = i % 4 ? "personal" : "group";
    veltan.add_effective_reminder(std::move(r));
  }
  {
    SessionStateLock session = lock_session_state();
    session->service_client = std::make_shared<const ServiceClient>(standin.base_url());
  }
  {
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
    client->primary_login_identifier = "u-1@example.com";
    client->session_token = "tok-1";
    client->user_uuid = "u-1";
    client->session_phase = zrcore::kSessionPhaseReady;
  }

  Seen seen;
  ShellHandle shell = shell_state_new();
  {
    std::lock_guard g(shell->lock);
    shell->state.page = ShellPage::Reminders;
  }
  auto pages = host::page_states_new(qcal::CalendarStore{});
  ShellPorts ports = testing::quiet_ports();
  ports.ready_user_key = [] { return std::optional<std::string>("u-1"); };
  ports.reminders = std::make_shared<reminders::ReminderListingService>(reminders::ReminderListingPorts{
      [] { return ready_session_credentials(); }, pages.month.store,
      [shell](const std::string& id, const std::string&, const std::string&, std::int64_t) {
        post_shell_command(shell, ShellCommand::show_event(id));
      }});
  host::HostConfig config;
  config.shell = shell;
  config.pages = pages;
  config.services = testing::signed_in_services();
  auto shell_view = std::make_shared<ShellView>(ports, pages);
  wire_account_pages(config, std::make_shared<const std::weak_ptr<ShellView>>(shell_view));
  config.shell_view = std::make_shared<RecordingShellView>(shell_view, seen);
  config.commands.show_event = [&](const std::string& id) {
    std::lock_guard g(seen.lock);
    seen.shown_event = id;
  };

  const auto listed_offsets = [&] {
    std::vector<std::string> out;
    for (const auto& call : standin.calls_of("VAPI_ListMyEffectiveReminders")) out.push_back(call.request->p3.at(2));
    return out;
  };
  std::atomic<bool> script_ok{false};
  std::thread script([&] {
    const auto stop = [](const char* why) {
      std::fprintf(stderr, "%s\n", why);
      rt::native_window_request({0, 0, 0, 0});
    };
    const std::string win = testing::find_program_window();
    if (win.empty()) return stop("the window was never found by its title");
    PixelBox list;
    if (!testing::wait_for(seen, [&](const Seen& s) {
          if (s.list) list = *s.list;
          return s.list && s.rows == 50;
        }))
      return stop("the first page never showed");
    // The account's calendar and events, once the host's start (which
    // empties the store for the signed-in account) is over; the rows built
    // from now on find them.
    {
      std::vector<std::string> calendar(23);
      calendar[0] = "cal-1";
      calendar[7] = "#1E88E5";
      calendar[15] = "owner";
      qcal::calendar_store_set_calendars(pages.month.store, {calendar});
      for (int i = 0; i < 120; ++i) {
        qcal::EventRow e(36);
        e[0] = uuid(1000 + i);
        e[1] = "cal-1";
        e[6] = "Reminder scenario event " + std::to_string(i + 1);
        e[9] = std::to_string(now + 3'900'000 + i * 60'000);
        e[10] = std::to_string(now + 5'700'000 + i * 60'000);
        qcal::calendar_store_upsert_event_row(pages.month.store, std::move(e));
      }
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return stop("no X display for the screenshots");
    const Window w = std::stoul(win);
    const std::string centre = std::to_string(list.x + list.w / 2) + " " + std::to_string(list.y + list.h / 2);
    const auto xdotool = [&](const std::string& args) { (void)std::system(("xdotool " + args).c_str()); };
    bool ok = shot(d, w, list, "reminders_first_page");
    // The wheel scrolls on until the list has asked for every page.
    // (Each burst is followed by a short look: the list moves on between
    // bursts while the next page loads.)
    ok = ok && until(seen, 400, [&] { xdotool("mousemove --window " + win + " " + centre + " click --repeat 10 --delay 5 5"); },
                     [](const Seen& s) { return s.rows == 120; }, std::chrono::milliseconds(250));
    if (!ok) std::fprintf(stderr, "scrolling never loaded every page\n");
    ok = ok && listed_offsets() == std::vector<std::string>{"0", "50", "100"} && shot(d, w, list, "reminders_scrolled");
    // Back at the top, a drag down pulls the list to refresh.
    ok = ok && until(seen, 400, [&] { xdotool("mousemove --window " + win + " " + centre + " click --repeat 10 --delay 5 4"); },
                     [](const Seen& s) { return s.first_mounted == 0; }, std::chrono::milliseconds(250));
    if (!ok) std::fprintf(stderr, "the list never scrolled back to the top\n");
    const std::string x = std::to_string(list.x + list.w / 2);
    ok = ok && until(seen, 10,
                     [&] {
                       std::string drag = "mousemove --window " + win + " " + x + " " + std::to_string(list.y + 30) +
                                          " mousedown 1";
                       for (int dy = 20; dy <= 320; dy += 20)
                         drag += " sleep 0.02 mousemove --window " + win + " " + x + " " + std::to_string(list.y + 30 + dy);
                       xdotool(drag + " sleep 0.1 mouseup 1");
                     },
                     [](const Seen& s) { return s.rows == 50; });
    if (!ok) std::fprintf(stderr, "pulling never refreshed the list\n");
    ok = ok && listed_offsets().size() == 4 && listed_offsets().back() == "0" && shot(d, w, list, "reminders_refreshed");
    // A click on the first row shows its event.
    const std::string first_row =
        std::to_string(list.x + list.w / 2) + " " + std::to_string(list.y + 12 + static_cast<int>(kReminderRowHeight) / 2);
    ok = ok && until(seen, 20, [&] { xdotool("mousemove --window " + win + " " + first_row + " click 1"); },
                     [](const Seen& s) { return !s.shown_event.empty(); });
    if (!ok) std::fprintf(stderr, "a click on the first row showed no event\n");
    XCloseDisplay(d);
    script_ok = ok;
    rt::native_window_request({0, 0, 0, 0});
  });
  daxo::Status run = rt::run_host_application(std::make_unique<host::AppHost>(std::move(config)));
  script.join();
  standin.stop();
  if (!run.ok()) {
    std::fprintf(stderr, "%s\n", run.error().to_string().c_str());
    return 1;
  }
  std::lock_guard g(seen.lock);
  const std::vector<std::string> offsets = listed_offsets();
  std::string asked;
  for (const std::string& o : offsets) asked += o + " ";
  std::printf("listed offsets: %s; shown event: %s\n", asked.c_str(), seen.shown_event.c_str());
  return script_ok && seen.shown_event == uuid(1000) ? 0 : 1;
}
