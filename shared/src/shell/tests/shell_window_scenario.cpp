// shell-window-scenario: the program's shell in a real window on a private X
// server. A script thread drives it with xdotool: it clicks the header's
// search button, types a query (answered by a local search job), and picks
// the result, which must reach the event view opener. It then shows the day
// and year pages (their views must draw and the mouse wheel over them must
// scroll them), the sign-in page (the forming logo
// must draw and change between two later frames) and the animation demo
// dialog over the settings page (its star must draw and move; Escape closes
// it). Exits 0 when all of it held.
// The shell view is wrapped so the script reads, after each routed frame,
// where the search button, the first result, the logo and the star are (no
// guessed pixels) and waits for conditions instead of sleeping for fixed
// times. With DAXO_SHELL_SHOTS set to a folder the window's screenshots are
// kept there as PNG files.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "golden_support/golden_support.hpp"
#include "program/icon_link.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/drawers/search_results.hpp"
#include "shell/shell.hpp"
#include "shell/tests/signed_in_host.hpp"
#include "shell/tests/window_script.hpp"

// Xlib's macros after the project's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

using namespace daxo_app_shared;
using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;
namespace rt = daxo::quorrel_app::runtime;

namespace {

// A rectangle in the window's physical pixels.
struct PixelBox {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Seen {
  std::mutex lock;
  std::uint64_t frames = 0;
  ShellPage page = ShellPage::CalendarMonth;
  // The current page's calendar view is mounted and shown.
  bool calendar_view_shown = false;
  std::optional<PixelBox> content;
  std::optional<PixelBox> logo;
  std::optional<PixelBox> star;
  bool overlay_open = false;
  // Asks the next routed frame on the sign-in page to form the logo anew.
  bool restart_logo = false;
  std::optional<std::pair<int, int>> search_button;  // physical pixels in the window
  bool field_focused = false;
  std::string field_text;
  std::optional<std::pair<int, int>> first_result;
  std::string shown_event;
  // The search's state at the last recorded frame, told when no result shows.
  std::string search_trace;
};

std::pair<int, int> window_point(const qc::Controller& c, qc::Vec2 p) {
  return {static_cast<int>((p.x + 1) * c.metrics.width_px / 2), static_cast<int>((1 - p.y) * c.metrics.height_px / 2)};
}

// A widget's window frame in physical pixels; none when it has no frame.
std::optional<PixelBox> pixel_box(qc::Controller& c, qc::WidgetId id) {
  const std::optional<qc::LayoutRect> f = qc::controller_widget_frame(c, id);
  if (!f) return std::nullopt;
  const auto [x0, y0] = window_point(c, {f->center.x - f->size.x / 2, f->center.y + f->size.y / 2});
  const auto [x1, y1] = window_point(c, {f->center.x + f->size.x / 2, f->center.y - f->size.y / 2});
  if (x1 - x0 < 4 || y1 - y0 < 4) return std::nullopt;
  return PixelBox{x0, y0, x1 - x0, y1 - y0};
}

// The shell view with a record of what the script needs after each frame.
class RecordingShellView final : public testing::RecordingShellViewBase {
 public:
  RecordingShellView(std::shared_ptr<ShellView> inner, Seen& seen) : RecordingShellViewBase(std::move(inner)), seen_(seen) {}

 private:
  void record(qc::Controller& c, const ShellState& state) override {
    if (c.needs_layout) qc::controller_flush_layout(c);
    const ShellViewState& v = *inner_->view_state();
    std::lock_guard g(seen_.lock);
    ++seen_.frames;
    if (auto f = qc::controller_widget_frame(c, v.header_bar.search_button); f && widget_shown(c, v.header_bar.search_button)) {
      seen_.search_button = window_point(c, f->center);
    }
    seen_.field_focused = v.header_bar.search_input && c.focused == v.header_bar.search_input;
    namespace ti = daxo::quorrel_widgets::quorrel_text_input;
    if (auto* field = v.header_bar.search_input ? widget_as<ti::QuorrelTextInput>(c, *v.header_bar.search_input) : nullptr) {
      seen_.field_text = field->text_value();
    }
    seen_.page = state.page;
    seen_.content = pixel_box(c, v.page_roots[static_cast<std::size_t>(state.page)]);
    seen_.calendar_view_shown = false;
    if (is_calendar_page(state.page)) {
      const qc::WidgetId view = v.calendar_views[static_cast<std::size_t>(state.page)];
      seen_.calendar_view_shown = view && widget_shown(c, view);
    }
    seen_.logo.reset();
    if (auto* logo = widget_as<daxo::quorrel_widgets::logo::QuorrelWowLogo>(c, v.login.logo);
        logo && state.page == ShellPage::Login && widget_shown(c, v.login.logo)) {
      if (std::exchange(seen_.restart_logo, false)) {
        logo->started_at.reset();
        logo->start_clock(qc::monotonic_now());
        qc::controller_invalidate_widget(c, v.login.logo);
      }
      seen_.logo = pixel_box(c, v.login.logo);
    }
    const auto& overlays = v.runtime_handles.overlay_handles;
    seen_.overlay_open = overlays.runtime && daxo::quorrel_overlay::runtime::overlay_has_open(overlays);
    seen_.star.reset();
    for (const qc::WidgetNode& node : c.nodes) {
      if (node.widget && node.widget->type_name() == daxo::quorrel_widgets::lottie::QuorrelLottie::kTypeName &&
          widget_shown(c, node.id)) {
        seen_.star = pixel_box(c, node.id);
      }
    }
    seen_.first_result.reset();
    auto* list = widget_as<qcal::QuorrelCalendarList>(c, v.drawers.search_results);
    {
      std::string t = "frame " + std::to_string(seen_.frames) + ": panel open " + std::to_string(state.search_open) +
                      " progress " + std::to_string(state.search_progress) + " animating " +
                      std::to_string(state.search_anim.start.has_value()) + ", list items " +
                      std::to_string(list ? list->items().size() : 0) + " shown " +
                      std::to_string(widget_shown(c, v.drawers.search_results));
      if (state.event_search) {
        std::lock_guard sg(state.event_search->lock);
        const auto& es = state.event_search->state;
        t += ", query \"" + es.query + "\" pending \"" + es.pending_query + "\" started \"" + es.started_query +
             "\" deadline " + std::to_string(es.deadline.has_value()) + " searching " + std::to_string(es.searching) +
             " rows " + std::to_string(es.result_rows.size()) + " changed " + std::to_string(es.results_changed);
      }
      if (state.event_search_task) {
        t += ", task in flight " + std::to_string(!state.event_search_task->is_idle()) + " outcome " +
             std::to_string(state.event_search_task->has_outcome());
      }
      seen_.search_trace = std::move(t);
    }
    // Only once the panel has stopped sliding: a result is picked where it rests.
    const bool panel_at_rest = state.search_open && state.search_progress >= 1 && !state.search_anim.start;
    if (panel_at_rest && list && !list->items().empty() && widget_shown(c, v.drawers.search_results)) {
      if (auto f = qc::controller_widget_frame(c, v.drawers.search_results)) {
        const float top = f->center.y + f->size.y / 2;
        const float row = top - qc::logical_to_ndc_y(12 + 24, c.metrics);
        seen_.first_result = window_point(c, {f->center.x, row});
      }
    }
  }
  Seen& seen_;
};

daxo::async::Task<daxo::Result<EventSearchRows>> answer(zrcore::SessionCredentials, std::string query) {
  EventSearchRows rows;
  if (query == "standup") {
    rows.push_back({"ev-1", "cal", "", "", "", "event", "Standup", "", "Daily", "1806310800000", "1806312600000"});
  }
  co_return rows;
}

bool wait_for(Seen& seen, const std::function<bool(const Seen&)>& ok) { return testing::wait_for(seen, ok); }
using testing::run_text;

// The window's pixels in a box (0xRRGGBB each), read from the X server.
// The part of a box inside the window (only that reads back).
PixelBox inside_window(Display* d, Window w, PixelBox b) {
  XWindowAttributes xa;
  if (!XGetWindowAttributes(d, w, &xa)) return {};
  b.w = std::min(b.x + b.w, xa.width) - std::max(b.x, 0);
  b.h = std::min(b.y + b.h, xa.height) - std::max(b.y, 0);
  b.x = std::max(b.x, 0);
  b.y = std::max(b.y, 0);
  return b;
}

std::optional<std::vector<std::uint32_t>> grab(Display* d, Window w, const PixelBox& b) {
  XSync(d, False);
  if (b.w <= 0 || b.h <= 0) return std::nullopt;
  XImage* img = XGetImage(d, w, b.x, b.y, static_cast<unsigned>(b.w), static_cast<unsigned>(b.h), AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(b.w) * b.h);
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) px[static_cast<std::size_t>(y) * b.w + x] = XGetPixel(img, x, y) & 0xFFFFFF;
  }
  XDestroyImage(img);
  return px;
}

// Distinct colours in a grab: a drawn widget has many, a blank area one.
std::size_t colours(const std::vector<std::uint32_t>& px) {
  std::vector<std::uint32_t> sorted = px;
  std::sort(sorted.begin(), sorted.end());
  return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

void keep_shot(const char* name, const PixelBox& b, const std::vector<std::uint32_t>& px) {
  const char* dir = std::getenv("DAXO_SHELL_SHOTS");
  if (!dir || !*dir) return;
  std::vector<std::uint8_t> rgba(px.size() * 4);
  for (std::size_t i = 0; i < px.size(); ++i) {
    rgba[i * 4] = static_cast<std::uint8_t>(px[i] >> 16);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(px[i] >> 8);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(px[i]);
    rgba[i * 4 + 3] = 255;
  }
  (void)daxo::golden::write_png_rgba(std::string(dir) + "/" + name + ".png", static_cast<std::uint32_t>(b.w),
                                     static_cast<std::uint32_t>(b.h), rgba);
}

// Shows `page` as the shell's current page and wakes the loop.
void show_page(const ShellHandle& shell, ShellPage page) {
  {
    std::lock_guard g(shell->lock);
    shell->state.page = page;
  }
  rt::request_ui_wake();
}

// A widget's box read back until it changed twice, drawn (many colours)
// each time. Animation frames are presented without a routed frame to count,
// so the window is read until the content changes. `box_of` reads the box
// from a routed frame.
bool draws_and_moves(Display* d, Window w, Seen& seen, const char* name,
                     const std::function<std::optional<PixelBox>(const Seen&)>& box_of) {
  PixelBox box;
  if (!wait_for(seen, [&](const Seen& s) {
        const auto b = box_of(s);
        if (b) box = *b;
        return b.has_value();
      })) {
    std::fprintf(stderr, "%s: never shown\n", name);
    return false;
  }
  box = inside_window(d, w, box);
  // Two changes in a row: the first may only replace what the window showed
  // there before (a closing dialog), the second is the animation's own.
  std::vector<std::vector<std::uint32_t>> shots;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    const auto px = grab(d, w, box);
    if (px && colours(*px) > 8 && (shots.empty() || differing(shots.back(), *px) > 0)) {
      shots.push_back(*px);
      if (shots.size() == 3) {
        keep_shot((std::string(name) + "_a").c_str(), box, shots[1]);
        keep_shot((std::string(name) + "_b").c_str(), box, shots[2]);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool first = !shots.empty();
  std::fprintf(stderr, first ? "%s: the area never changed\n" : "%s: the area stayed blank\n", name);
  return false;
}

// The routed content area of the shown page, in the window.
std::optional<PixelBox> content_box(Display* d, Window w, Seen& seen, const char* name) {
  std::optional<PixelBox> content;
  {
    std::lock_guard g(seen.lock);
    content = seen.content;
  }
  if (!content) {
    std::fprintf(stderr, "%s: no content area was routed\n", name);
    return std::nullopt;
  }
  return inside_window(d, w, *content);
}

// The calendar page's view is shown and its content area drawn: many
// colours, and mostly other pixels than the window showed there just before
// the switch. A still page routes no frames once drawn, so the window is
// read until the new page is there.
bool page_draws(Display* d, Window w, Seen& seen, const ShellHandle& shell, ShellPage page, const char* name) {
  const std::optional<PixelBox> found = content_box(d, w, seen, name);
  if (!found) return false;
  const PixelBox box = *found;
  const std::optional<std::vector<std::uint32_t>> before = grab(d, w, box);
  if (!before) {
    std::fprintf(stderr, "%s: the content area could not be read back\n", name);
    return false;
  }
  show_page(shell, page);
  if (!wait_for(seen, [&](const Seen& s) { return s.page == page && s.calendar_view_shown; })) {
    std::fprintf(stderr, "%s: the view never showed\n", name);
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    const auto px = grab(d, w, box);
    if (px && colours(*px) > 8 && differing(*before, *px) > px->size() / 4) {
      keep_shot(name, box, *px);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "%s: the page never drew\n", name);
  return false;
}

// The mouse wheel over the shown page's content scrolls it: the content
// area, read back, changes after wheel notches (down, or up when the page
// stands at its end). Notches sent before the window takes input are sent
// again.
bool wheel_scrolls(Display* d, Window w, Seen& seen, const std::string& win, const char* name) {
  const std::optional<PixelBox> found = content_box(d, w, seen, name);
  if (!found) return false;
  const PixelBox box = *found;
  // The page first stands still (a page switch may still be animating):
  // two reads 100 ms apart agree.
  std::optional<std::vector<std::uint32_t>> before = grab(d, w, box);
  const auto settle_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto again = grab(d, w, box);
    if (!before || !again) {
      std::fprintf(stderr, "%s: the content area could not be read back\n", name);
      return false;
    }
    if (differing(*before, *again) == 0) break;
    before = again;
    if (std::chrono::steady_clock::now() > settle_end) {
      std::fprintf(stderr, "%s: the page never stood still\n", name);
      return false;
    }
  }
  const std::string at = std::to_string(box.x + box.w / 2) + " " + std::to_string(box.y + box.h / 2);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const char* button = attempt % 2 == 0 ? "5" : "4";
    std::system(("xdotool mousemove --window " + win + " " + at + " click --repeat 3 --delay 30 " + button).c_str());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      const auto px = grab(d, w, box);
      if (px && differing(*before, *px) > px->size() / 50) {
        keep_shot(name, box, *px);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::fprintf(stderr, "%s: the wheel never scrolled the page\n", name);
  return false;
}

}  // namespace

int main() {
  rt::connect_builtin_icons();
  if (!rt::prepare_startup_icons().ok()) return 2;
  Seen seen;
  ShellHandle shell = shell_state_new();
  {
    std::lock_guard g(shell->lock);
    shell->state.page = ShellPage::CalendarMonth;
  }
  // The account signs out for the sign-in page's part of the script.
  auto signed_in = std::make_shared<std::atomic<bool>>(true);
  auto auth_changed = std::make_shared<std::atomic<bool>>(false);
  ShellPorts ports = testing::quiet_ports();
  ports.search_job = answer;
  ports.search_session = [] { return std::optional<zrcore::SessionCredentials>(zrcore::SessionCredentials{}); };
  ports.client_decorations = true;
  ports.calendar_views = calendar_view_mounts();
  ports.signed_in = [signed_in] { return signed_in->load(); };
  auto pages = host::page_states_new(qcal::CalendarStore{});
  host::HostConfig config;
  config.shell = shell;
  config.pages = pages;
  config.services = testing::signed_in_services();
  config.services.account_inputs = [signed_in, inputs = config.services.account_inputs] {
    return signed_in->load() ? inputs() : host::AccountInputs{};
  };
  config.services.take_auth_state_changed = [auth_changed] { return auth_changed->exchange(false); };
  auto shell_view = std::make_shared<ShellView>(ports, pages);
  config.shell_view = std::make_shared<RecordingShellView>(shell_view, seen);
  config.commands.show_event = [&](const std::string& id) {
    std::lock_guard g(seen.lock);
    seen.shown_event = id;
  };
  config.commands.open_animation_demo = [weak = std::weak_ptr<ShellView>(shell_view)] {
    if (const auto v = weak.lock()) (void)v->open_animation_demo();
  };

  std::atomic<bool> script_ok{false};
  std::thread script([&] {
    const std::string win = testing::find_program_window();
    if (win.empty()) {
      std::fprintf(stderr, "the window was never found by its title\n");
      rt::native_window_request({0, 0, 0, 0});
      return;
    }
    auto click = [&](std::pair<int, int> p) {
      std::system(("xdotool mousemove --window " + win + " " + std::to_string(p.first) + " " +
                   std::to_string(p.second) + " click 1")
                      .c_str());
    };
    std::pair<int, int> button;
    if (!wait_for(seen, [&](const Seen& s) {
          if (s.search_button) button = *s.search_button;
          return s.search_button.has_value();
        })) {
      std::fprintf(stderr, "the search button never showed\n");
      rt::native_window_request({0, 0, 0, 0});
      return;
    }
    // The first click may come before the window takes input: click again
    // until the field has focus.
    bool focused = false;
    for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
      click(button);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!focused && std::chrono::steady_clock::now() < end) {
        {
          std::lock_guard g(seen.lock);
          focused = seen.field_focused;
        }
        if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!focused) {
      std::fprintf(stderr, "the search field never took focus\n");
      rt::native_window_request({0, 0, 0, 0});
      return;
    }
    // A busy X server can drop a synthetic key: type until the field holds
    // the whole query, clearing what a lossy attempt left behind.
    const std::string query = "standup";
    std::string typed;
    for (int attempt = 0; attempt < 5 && typed != query; ++attempt) {
      if (attempt > 0) {
        std::system(("xdotool key --window " + win + " --delay 30 --repeat 12 BackSpace").c_str());
        (void)wait_for(seen, [](const Seen& s) { return s.field_text.empty(); });
      }
      std::system(("xdotool type --window " + win + " --delay 30 " + query).c_str());
      // Done when the field holds the query, or stopped when it holds text the
      // query does not start with (a key was lost or doubled).
      (void)wait_for(seen, [&](const Seen& s) {
        typed = s.field_text;
        return typed == query || query.rfind(typed, 0) != 0;
      });
    }
    std::pair<int, int> result;
    if (typed != query || !wait_for(seen, [&](const Seen& s) {
          if (s.first_result) result = *s.first_result;
          return s.first_result.has_value();
        })) {
      std::lock_guard g(seen.lock);
      std::fprintf(stderr, "no search result showed (field: \"%s\"; %s)\n", seen.field_text.c_str(),
                   seen.search_trace.c_str());
      rt::native_window_request({0, 0, 0, 0});
      return;
    }
    click(result);
    if (!wait_for(seen, [](const Seen& s) { return !s.shown_event.empty(); })) {
      std::fprintf(stderr, "picking the result opened nothing\n");
      rt::native_window_request({0, 0, 0, 0});
      return;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
      std::fprintf(stderr, "no X display for the screenshots\n");
      rt::native_window_request({0, 0, 0, 0});
      return;
    }
    const Window w = std::stoul(win);
    bool ok = page_draws(d, w, seen, shell, ShellPage::CalendarDay, "day_page") &&
              wheel_scrolls(d, w, seen, win, "day_page_wheel") &&
              page_draws(d, w, seen, shell, ShellPage::CalendarYear, "year_page") &&
              wheel_scrolls(d, w, seen, win, "year_page_wheel");
    // The demo dialog over the still settings page: its star plays; Escape
    // closes it.
    if (ok) {
      show_page(shell, ShellPage::Settings);
      ok = wait_for(seen, [](const Seen& s) { return s.page == ShellPage::Settings; });
      post_shell_command(shell, ShellCommand::plain(ShellCommandKind::OpenAnimationDemo));
      rt::request_ui_wake();
      ok = ok && wait_for(seen, [](const Seen& s) { return s.overlay_open; }) &&
           draws_and_moves(d, w, seen, "demo_star", [](const Seen& s) { return s.star; });
      if (!ok) std::fprintf(stderr, "the demo dialog did not play\n");
    }
    if (ok) {
      // A key may come before the window takes input: press again until
      // the dialog has gone.
      bool closed = false;
      for (int attempt = 0; attempt < 20 && !closed; ++attempt) {
        std::system(("xdotool key --window " + win + " Escape").c_str());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!closed && std::chrono::steady_clock::now() < end) {
          {
            std::lock_guard g(seen.lock);
            closed = !seen.overlay_open;
          }
          if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      // Closed, and its fade over: the star is unmounted.
      ok = closed && wait_for(seen, [](const Seen& s) { return !s.star; });
      if (!ok) std::fprintf(stderr, "Escape never closed the demo dialog\n");
    }
    // Signed out, the sign-in page shows; its logo forms: it draws and
    // changes from frame to frame.
    if (ok) {
      signed_in->store(false);
      auth_changed->store(true);
      {
        std::lock_guard g(seen.lock);
        seen.restart_logo = true;
      }
      show_page(shell, ShellPage::Login);
      ok = draws_and_moves(d, w, seen, "login_logo", [](const Seen& s) {
        return s.page == ShellPage::Login ? s.logo : std::nullopt;
      });
    }
    XCloseDisplay(d);
    script_ok = ok;
    rt::native_window_request({0, 0, 0, 0});
  });
  daxo::Status run = rt::run_host_application(std::make_unique<host::AppHost>(std::move(config)));
  script.join();
  if (!run.ok()) {
    std::fprintf(stderr, "%s\n", run.error().to_string().c_str());
    return 1;
  }
  std::lock_guard g(seen.lock);
  std::printf("shown event: %s\n", seen.shown_event.c_str());
  return script_ok && seen.shown_event == "ev-1" ? 0 : 1;
}
