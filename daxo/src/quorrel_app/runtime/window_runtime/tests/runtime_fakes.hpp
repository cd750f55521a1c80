// Recording fakes of the handler's collaborators (host, window, executor,
// loop, overlay runtime) and a settable clock, for the handler scenarios.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorrel_app/runtime/window_runtime/handler.hpp"

namespace daxo::quorrel_app::runtime::testing {

// Lets handler tests run without a real window, renderer or event loop: the fakes answer from
// fields and callbacks a test sets, and record what they were asked. The window, executor and host
// write to logs held by shared_ptr, so a test that keeps its own pointer can read them even after
// the fake is gone; the loop and overlay record in their own members. Time stands still until a
// test moves the clock, whose fn() reads the clock object itself, so that object must stay in
// place as long as the function is used.
struct TestClock {
  Instant t{1000, 0};
  void advance_ns(std::uint64_t ns) { t = qc::instant_add_nanos(t, ns); }
  void advance_ms(std::uint64_t ms) { advance_ns(ms * 1'000'000ull); }
  Clock fn() {
    return [this] { return t; };
  }
};

class FakeLoop final : public ActiveLoop {
 public:
  // Clears the deadline, so until holds a value only if set_wait_until was the later of the two
  // calls.
  void set_wait() override {
    waits++;
    until.reset();
  }
  void set_wait_until(Instant i) override { until = i; }
  // Only raises the flag, which nothing here lowers again; the test decides whether to go on
  // calling the handler.
  void exit() override { exited = true; }
  // Requests are not merged: three before one frame count as three.
  void request_redraw() override { redraws++; }
  int waits = 0;
  int redraws = 0;
  std::optional<Instant> until;
  bool exited = false;
};

// Order is kept within each list but not between them: a cursor change cannot be placed before or
// after an entry in calls.
struct WindowLog {
  std::vector<std::string> calls;
  int first_shows = 0;
  std::vector<std::uint8_t> cursors;
  // Input-method calls: "on", "off", "secret", "area x y w h".
  std::vector<std::string> ime;
};

class FakeWindow final : public RuntimeWindow {
 public:
  FakeWindow(std::shared_ptr<WindowLog> log, std::uint32_t id) : log_(std::move(log)), id_(id) {}
  std::uint32_t id() const override { return id_; }
  bool is_wayland() const override { return wayland; }
  std::pair<std::uint32_t, std::uint32_t> inner_size_physical() const override { return {width, height}; }
  double scale_factor() const override { return scale; }
  void minimize(bool m) override { log_->calls.push_back(m ? "minimize" : "unminimize"); }
  void maximize(bool m) override { log_->calls.push_back(m ? "maximize" : "unmaximize"); }
  // The attempt is logged before refuse is looked at, so a refused move or resize shows up in
  // calls as well.
  Status begin_drag_move() override {
    log_->calls.push_back("move");
    return refuse ? Status(make_error_static("refused")) : ok_status();
  }
  Status begin_drag_resize(std::uint8_t d) override {
    log_->calls.push_back("resize " + std::to_string(d));
    return refuse ? Status(make_error_static("refused")) : ok_status();
  }
  void set_always_on_top(bool on) override { log_->calls.push_back(on ? "above" : "normal"); }
  // Only logged: after a request for 640x480, inner_size_physical still reports 800x600 until the
  // test sets width and height.
  void set_inner_size(std::uint32_t w, std::uint32_t h) override {
    log_->calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void apply_cursor(std::uint8_t code) override { log_->cursors.push_back(code); }
  // The first flag is the test's maximized field, which maximize() does not change; the second
  // hands the argument back.
  std::pair<bool, bool> state_flags(bool aot) const override { return {maximized, aot}; }
  void first_show() override { log_->first_shows++; }
  // allowed is checked first, so a call with allowed false logs "off" whatever secret says.
  void set_ime_allowed(bool allowed, bool secret) override {
    log_->ime.push_back(!allowed ? "off" : secret ? "secret" : "on");
  }
  void set_ime_cursor_area(const std::array<std::int32_t, 4>& a) override {
    log_->ime.push_back("area " + std::to_string(a[0]) + " " + std::to_string(a[1]) + " " + std::to_string(a[2]) +
                        " " + std::to_string(a[3]));
  }

  bool wayland = false;
  bool maximized = false;
  bool refuse = false;
  std::uint32_t width = 800, height = 600;
  double scale = 1.0;

 private:
  std::shared_ptr<WindowLog> log_;
  std::uint32_t id_;
};

// FakeExecutor does not raise created, so that count holds only what a test adds to it.
struct ExecutorLog {
  int created = 0;
  int frame_requests = 0;
  int frames_run = 0;
  int settles = 0;
  int drains = 0;
  int visibility_changes = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
};

class FakeExecutor final : public RenderExecutor {
 public:
  explicit FakeExecutor(std::shared_ptr<ExecutorLog> log) : log_(std::move(log)) {}
  // Fixed ids: two FakeExecutors cannot be told apart by executor_id or context_id.
  std::uint64_t executor_id() const override { return 77; }
  std::uint64_t context_id() const override { return 88; }
  // Needs both the test's switch is_ready and the visibility last given to set_visible; hiding the
  // executor makes it unready even while is_ready is true.
  bool ready() const override { return is_ready && visible_; }
  bool bound_to_window() const override { return true; }
  bool visible() const override { return visible_; }
  // Counts calls, not changes: set_visible(true) on a visible executor adds one too.
  void set_visible(bool v) override {
    visible_ = v;
    log_->visibility_changes++;
  }
  void note_surface_resize(std::uint32_t w, std::uint32_t h) override { log_->resizes.emplace_back(w, h); }
  // Counts refused requests as well, so frame_requests can grow while the executor is hidden.
  bool request_frame() override {
    log_->frame_requests++;
    return ready();
  }
  // Hands the given time back unchanged as the frame's time, so the fake adds no pacing delay.
  std::optional<Instant> begin_frame(Instant now) override {
    if (!ready()) return std::nullopt;
    return now;
  }
  // Does not ask ready() and leaves the controller and the counter alone; it reports a presented
  // frame on every call.
  std::uint8_t run_frame(qc::Controller&, std::uint64_t&, bool, Instant) override {
    log_->frames_run++;
    return kFramePresented;
  }
  bool start_window(qc::Controller&, std::uint64_t&, Instant) override { return true; }
  std::uint8_t drain_completions() override {
    log_->drains++;
    return kFrameNothingRan;
  }
  bool context_needs_frame() override { return false; }
  bool pacing_deadline_after(Instant) const override { return false; }
  // True for any pair of numbers, so a caller that waits for settling is never held up by this
  // fake.
  bool settled_and_published(std::uint64_t, std::uint64_t) const override { return true; }
  // Neither this nor idle_deadline names a time, so the executor adds no wake-up of its own.
  std::optional<Instant> next_wake(Instant) const override { return std::nullopt; }
  void idle_step(Instant) override {}
  std::optional<Instant> idle_deadline() const override { return std::nullopt; }
  void add_settle() override { log_->settles++; }
  void add_rebuild() override {}
  void set_animation_active(bool) override {}
  std::optional<Error> terminal_error() const override { return std::nullopt; }

  bool is_ready = true;

 private:
  std::shared_ptr<ExecutorLog> log_;
  bool visible_ = true;
};

struct HostLog {
  std::vector<std::string> calls;
  std::vector<float> scrolls;
  int builds = 0;
  int updates = 0;
  int frames = 0;
};

// A host whose answers the test scripts; `build` mounts the test's widgets.
class ScriptHost : public Host {
 public:
  explicit ScriptHost(std::shared_ptr<HostLog> log) : log_(std::move(log)) {}
  std::string window_title() override { return "tovra.cal test"; }
  std::optional<window_shell::WindowIcon> window_icon() override { return icon; }
  std::optional<std::pair<double, double>> preferred_window_size() override { return preferred; }
  void install_native_services() override { log_->calls.push_back("install"); }
  std::optional<ThemeSnapshot> theme() override { return std::nullopt; }
  std::uint8_t dark() override { return 0; }
  void on_window_opened() override { log_->calls.push_back("opened"); }
  void on_close() override { log_->calls.push_back("close"); }
  void on_resume() override { log_->calls.push_back("resume"); }
  void on_suspend() override { log_->calls.push_back("suspend"); }
  bool wants_update() override { return false; }
  // A build is counted even when no build callback is set; the view then stays empty.
  void build_view(qc::Controller& c, const WindowRuntimeHandles&, float) override {
    log_->builds++;
    if (build) build(c);
  }
  HostUpdate update(qc::Controller& c, const WindowRuntimeHandles&, const FrameInfo& info) override {
    log_->updates++;
    // Stored before on_update runs, so the callback already finds its own input at the back of the
    // list.
    update_inputs.push_back(info);
    return on_update ? on_update(c, info) : HostUpdate{};
  }
  bool is_animating() override { return animating; }
  // Returns the same instant until the test changes it, even once the clock has passed it.
  std::optional<Instant> next_deadline() override { return deadline; }
  bool frame(qc::Controller&, const WindowRuntimeHandles&, const FrameInfo&) override {
    log_->frames++;
    return false;
  }
  ScrollOutcome scroll(qc::Controller& c, const PointerInfo& p, float delta) override {
    // The delta is logged whether on_scroll or the fixed scroll_answer decides the outcome.
    log_->scrolls.push_back(delta);
    if (on_scroll) return on_scroll(c, p, delta);
    return scroll_answer;
  }
  bool escape(qc::Controller&) override {
    ++escapes;
    return take_escape;
  }

  std::function<void(qc::Controller&)> build;
  // The update's answer (none set: no theme, variant 0, no rebuild) and the
  // inputs it was called with.
  std::function<HostUpdate(qc::Controller&, const FrameInfo&)> on_update;
  std::vector<FrameInfo> update_inputs;
  std::optional<window_shell::WindowIcon> icon;
  // Differs from FakeWindow's 800x600, so a size taken from the host can be told from the window's
  // own. Reset it for a host without a preference.
  std::optional<std::pair<double, double>> preferred = std::make_pair(1024.0, 1200.0);
  bool animating = false;
  std::optional<Instant> deadline;
  ScrollOutcome scroll_answer = ScrollOutcome::make(true, false, false);
  // Escapes offered to the host, and whether it takes them.
  int escapes = 0;
  bool take_escape = false;
  // When set, wheel input goes here instead of the fixed answer (as a page
  // view hands it to its scroll container).
  std::function<ScrollOutcome(qc::Controller&, const PointerInfo&, float)> on_scroll;

 private:
  std::shared_ptr<HostLog> log_;
};

class FakeOverlay final : public OverlayRuntime {
 public:
  bool has_pending_commands() const override { return pending; }
  // Derived from the same flag as has_open, so the two cannot disagree.
  bool stack_empty() const override { return !open; }
  void frame_pass(qc::Controller&) override {
    passes++;
    pending = false;  // a pass runs what was queued
  }
  // The direction is recorded even when no overlay is open, but it is reported as taken only when
  // one is.
  bool focus_navigate(qc::Controller&, std::uint8_t d) override {
    directions.push_back(d);
    return open;
  }
  bool has_open() const override { return open; }
  // One flag stands for the whole stack, so a single call closes everything. It returns true and
  // counts even with nothing open.
  bool dismiss_topmost() override {
    dismissed++;
    open = false;
    return true;
  }
  bool open_selection_menu(qc::Controller&) override {
    selection_menus++;
    return true;
  }
  int selection_menus = 0;
  bool pending = false;
  bool open = false;
  int passes = 0;
  int dismissed = 0;
  std::vector<std::uint8_t> directions;
};

}  // namespace daxo::quorrel_app::runtime::testing
