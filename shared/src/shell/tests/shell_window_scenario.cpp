// shell-window-scenario: the program's shell in a real window on a private X
// server. A script thread drives it with xdotool: it clicks the header's
// search button, types a query (answered by a local search job), and picks
// the result, which must reach the event view opener. Exits 0 when it did.
// The shell view is wrapped so the script reads, after each routed frame,
// where the search button and the first result are (no guessed pixels) and
// waits for conditions instead of sleeping for fixed times.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "host/native_services_slot.hpp"
#include "quorrel_app/runtime/icon_link/icon_link.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/drawers/search_results.hpp"
#include "shell/shell.hpp"
#include "shell/tests/signed_in_host.hpp"

using namespace daxo_app_shared;
using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;
namespace rt = daxo::quorrel_app::runtime;

namespace {

struct Seen {
  std::mutex lock;
  std::uint64_t frames = 0;
  std::optional<std::pair<int, int>> search_button;  // physical pixels in the window
  bool field_focused = false;
  std::optional<std::pair<int, int>> first_result;
  std::string shown_event;
};

std::pair<int, int> window_point(const qc::Controller& c, qc::Vec2 p) {
  return {static_cast<int>((p.x + 1) * c.metrics.width_px / 2), static_cast<int>((1 - p.y) * c.metrics.height_px / 2)};
}

// The shell view with a record of what the script needs after each frame.
class RecordingShellView final : public host::ShellViewPort {
 public:
  RecordingShellView(std::shared_ptr<ShellView> inner, Seen& seen) : inner_(std::move(inner)), seen_(seen) {}
  bool build_shell_view(qc::Controller& c, const ShellHandle& s, const rt::WindowRuntimeHandles& h, std::uint8_t o,
                        float scale) override {
    return inner_->build_shell_view(c, s, h, o, scale);
  }
  void drop_shell_view_state() override { inner_->drop_shell_view_state(); }
  std::uint8_t route_shell_frame(qc::Controller& c, const ShellHandle& s, const rt::FrameInfo& info,
                                 bool changed) override {
    const std::uint8_t dark = inner_->route_shell_frame(c, s, info, changed);
    record(c, shell_state_copy(*s));
    return dark;
  }
  void sync_shell_widgets(qc::Controller& c, const ShellState& copy, const rt::FrameInfo& info) override {
    inner_->sync_shell_widgets(c, copy, info);
    record(c, copy);
  }
  std::optional<std::uint8_t> header_back_action(ShellPage page) override { return inner_->header_back_action(page); }
  bool drawer_list_moving() override { return false; }

 private:
  void record(qc::Controller& c, const ShellState& state) {
    if (c.needs_layout) qc::controller_flush_layout(c);
    const ShellViewState& v = *inner_->view_state();
    std::lock_guard g(seen_.lock);
    ++seen_.frames;
    if (auto f = qc::controller_widget_frame(c, v.header_bar.search_button); f && widget_shown(c, v.header_bar.search_button)) {
      seen_.search_button = window_point(c, f->center);
    }
    seen_.field_focused = v.header_bar.search_input && c.focused == v.header_bar.search_input;
    seen_.first_result.reset();
    auto* list = widget_as<qcal::QuorrelCalendarList>(c, v.drawers.search_results);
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
  std::shared_ptr<ShellView> inner_;
  Seen& seen_;
};

daxo::async::Task<daxo::Result<EventSearchRows>> answer(zrcore::SessionCredentials, std::string query) {
  EventSearchRows rows;
  if (query == "standup") {
    rows.push_back({"ev-1", "cal", "", "", "", "event", "Standup", "", "Daily", "1806310800000", "1806312600000"});
  }
  co_return rows;
}

bool wait_for(Seen& seen, const std::function<bool(const Seen&)>& ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard g(seen.lock);
      if (ok(seen)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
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
  ShellPorts ports = testing::quiet_ports();
  ports.search_job = answer;
  ports.search_session = [] { return std::optional<zrcore::SessionCredentials>(zrcore::SessionCredentials{}); };
  ports.client_decorations = true;
  auto pages = host::page_states_new(qcal::CalendarStore{});
  host::HostConfig config;
  config.shell = shell;
  config.pages = pages;
  config.shell_view = std::make_shared<RecordingShellView>(std::make_shared<ShellView>(ports, pages), seen);
  config.services = testing::signed_in_services();
  config.commands.show_event = [&](const std::string& id) {
    {
      std::lock_guard g(seen.lock);
      seen.shown_event = id;
    }
    rt::native_window_request({0, 0, 0, 0});
  };

  std::atomic<bool> script_ok{false};
  std::thread script([&] {
    const std::string win = run_text("xdotool search --sync --name '^tovra.cal$' | head -1");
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
    std::system(("xdotool type --window " + win + " --delay 30 standup").c_str());
    std::pair<int, int> result;
    if (!wait_for(seen, [&](const Seen& s) {
          if (s.first_result) result = *s.first_result;
          return s.first_result.has_value();
        })) {
      std::fprintf(stderr, "no search result showed\n");
      rt::native_window_request({0, 0, 0, 0});
      return;
    }
    click(result);
    script_ok = wait_for(seen, [](const Seen& s) { return !s.shown_event.empty(); });
    if (!script_ok) {
      std::fprintf(stderr, "picking the result opened nothing\n");
      rt::native_window_request({0, 0, 0, 0});
    }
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
