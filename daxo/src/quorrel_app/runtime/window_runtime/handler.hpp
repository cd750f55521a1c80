// HostDrivenApplication: the window event loop's handler. It owns the
// window's frame state (controller, pointer state, executor, fling and glide,
// flags), creates the window and its executor on resume, routes window
// events through the input passes, carries out runtime events and window
// requests, runs frames and prepares the idle wait. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"
#include "quorrel_app/runtime/window_shell/event_loop.hpp"

namespace daxo::quorrel_app::runtime {

using window_shell::ActiveLoop;
using window_shell::WindowEvent;
using window_shell::WindowEventKind;

// Process-wide: an interactive window move or resize is under way.
bool native_drag_active();
void set_native_drag_active(bool active);

struct Position {
  bool known = false;
  double x = 0, y = 0;
};

// Fling and touch tuning of a window.
struct ScrollTuning {
  float wheel_step_fraction = 0.12f;
  float fling_friction = 0.92f;
  float touch_velocity_smoothing = 0.65f;
  float fling_min_velocity = 0.0005f;
  float touch_velocity_gain = 0.075f;
  float fling_min_travel = 18.0f;
  float fling_release_min_velocity = 0.045f;
};

// Whether the focused widget holds a secret (a masked text field): such a
// field gets no input method. The text input module installs its query;
// until one is installed nothing is a secret.
using SecretQuery = bool (*)(qc::Controller&);
void install_focused_secret_query(SecretQuery query);
bool focused_holds_secret(qc::Controller& controller);

// The input-method cursor area of a focused widget's area (NDC centre and
// size) in a window of `width` x `height` physical pixels (each at least 1):
// origin rounded, size rounded up, at least 1 x 1.
std::array<std::int32_t, 4> ime_area_pixels(const qc::LayoutRect& area, double width, double height);

struct RuntimeDeps {
  WindowFactory create_window;
  ExecutorFactory create_executor;
  MonitorQuery first_monitor;
  Clock now;
  // The secret query; unset: the installed one.
  std::function<bool(qc::Controller&)> focused_holds_secret;
};

using window_shell::TouchPhase;

// The handler. Members are public so tests can observe the frame state.
class HostDrivenApplication final : public window_shell::LoopHandler {
 public:
  HostDrivenApplication(std::unique_ptr<Host> host, std::unique_ptr<qc::Controller> controller,
                        WindowRuntimeHandles handles, RuntimeDeps deps);
  ~HostDrivenApplication() override;

  // Loop entries.
  void resumed(ActiveLoop& loop) override { on_resumed(loop); }
  void suspended(ActiveLoop& loop) override { on_suspended(loop); }
  void window_event(ActiveLoop& loop, std::uint32_t window_id, const WindowEvent& event) override {
    dispatch_window_event(loop, window_id, event);
  }
  void user_event(ActiveLoop& loop, RuntimeUserEvent event) override { handle_runtime_event(loop, event); }
  void about_to_wait(ActiveLoop& loop) override { prepare_wait(loop); }

  void on_resumed(ActiveLoop& loop);
  void on_suspended(ActiveLoop& loop);
  void dispatch_window_event(ActiveLoop& loop, std::uint32_t window_id, const WindowEvent& event);
  void handle_runtime_event(ActiveLoop& loop, const RuntimeUserEvent& event);
  void prepare_wait(ActiveLoop& loop);

  // Frame driving.
  void run_main_window_frame();
  // Drains the executor's completions; a presented one counts as a presented
  // frame and shows the window after its first.
  void drain_executor_completions();
  ScrollOutcome offer_scroll_to_host(bool wheel, float delta);
  // A scroll that moved: the glide flag from its answer, relayout and scene requests.
  void after_scroll_moved(ScrollOutcome o);
  void rebuild_window_view();
  void request_main_window_frame();
  void host_sync_main_window();

  // Input passes.
  bool pointer_move_pass(double x, double y);
  void pointer_down_pass(std::uint8_t button, double x, double y);
  bool pointer_release_pass(std::uint8_t button, double x, double y);
  void tap_pass(double x, double y);
  void focus_at_point_pass(double x, double y);
  bool key_pass(bool repeat, std::uint8_t command);
  bool text_pass(std::string_view text);
  void update_input_method();
  // Text input on or off (and whether the field is a secret), asking the
  // window only when the state differs from the last one given.
  void set_ime_allowed_cached(bool allowed, bool secret);
  // One finger: press, drag (a scroll with fling velocity once it leaves the
  // pressed widget), release with tap or fling.
  void touch_pass(TouchPhase phase, double x, double y);
  // Polls the long tap of the current touch; fires at most once per touch.
  void check_long_tap();
  // Forgets the current touch (positions, instants, flags).
  void reset_touch();
  void note_occlusion(bool occluded);
  qc::Vec2 ndc(double x, double y) const;
  FrameInfo frame_info();

  // The first error that ended the loop (window or executor creation, a
  // terminal render failure); nothing after a close.
  const std::optional<Error>& exit_error() const { return exit_error_; }
  // Releases host, window, executor and controller in the teardown order.
  std::unique_ptr<Host> take_host() { return std::move(host); }
  void release_window_state();

  // ----- the window's frame state -----
  std::unique_ptr<Host> host;
  std::unique_ptr<qc::Controller> controller;
  WindowRuntimeHandles handles;
  RuntimeDeps deps;
  std::shared_ptr<RuntimeWindow> window;
  std::unique_ptr<RenderExecutor> executor;
  Position touch, touch_start, press, mouse;
  bool scene_changed = false;
  std::optional<Instant> scene_change_at;
  std::optional<Instant> host_deadline;
  std::optional<Instant> fling_step_at;
  std::uint64_t last_scene_id = 0;
  bool pending_resize = false;
  std::uint32_t pending_width = 0, pending_height = 0;
  float fling_velocity = 0.0f;
  ScrollTuning tuning;
  bool window_live = false;
  bool redraw_requested = false;
  bool host_update = false;
  // Whether the overlay pass ran in the current frame (reset as a frame begins).
  bool overlay_pass_ran = false;
  std::uint8_t dark = 0;
  bool glide = false;
  bool touch_active = false;
  bool first_frame_shown = false;
  bool always_on_top = false;
  bool ime_enabled = false;
  bool ime_secret = false;
  // Touch tracking: the touch became a scroll; the last drag sample; the
  // long-tap candidate's start.
  bool drag_scroll = false;
  std::optional<Instant> last_move_at;
  std::optional<Instant> long_tap_start;
  std::optional<std::array<std::int32_t, 4>> ime_area;
  std::uint32_t modifiers = 0;
  bool window_focused = false;
  bool left_button_down = false;
  // Keys whose press the focused widget used (Escape that ended a
  // composition, an arrow that moved a day or switched a tab): their
  // release goes nowhere else, so one key does one thing.
  std::vector<window_shell::NamedKey> taken_presses;
  // Wheel glide.
  float glide_distance = 0.0f;
  std::optional<Instant> glide_last_step;
  std::optional<Instant> glide_end;
  std::optional<Instant> kept_wake;
  // While overlays are open and nothing changes, their pass runs at this
  // moment (a poll of the statuses tasks write) instead of every frame.
  std::optional<Instant> overlay_poll_at;
  std::optional<ThemeSnapshot> published_theme;

  // Counters for tests and diagnostics.
  std::uint64_t frames_run = 0;
  std::uint64_t frames_presented = 0;
  std::uint64_t frame_requests = 0;
  std::uint64_t windows_created = 0;
  std::uint64_t view_rebuilds = 0;
  // Render completion notices of another executor (a replaced one, or a
  // second window's), left undrained: how many, and the last one's number.
  std::uint64_t other_render_notices = 0;
  std::uint64_t last_other_render_notice = 0;

 private:
  void fail_resume(Error error);
  void wheel(const WindowEvent& event);
  void keyboard(const WindowEvent& event);
  void window_request(const NativeWindowRequest& request);
  void glide_step(Instant t0);
  std::optional<Instant> glide_next_step(Instant now) const;
  void fling_step(Instant frame_time);
  bool poll_scene_requests();
  bool visible_widget_needs_frame();
  bool overlay_pending() const;
  void run_overlay_pass();
  void react();
  Instant now() const { return deps.now(); }

  ActiveLoop* loop_ = nullptr;
  int failed_frames_ = 0;
  std::optional<Error> exit_error_;
};

// Focus traversal over the focusable widgets of every root subtree in root order.
bool focus_traversal(qc::Controller& c, bool reverse);
// Whether the widget under the point or an ancestor scrolls wheel input itself.
bool scroll_capture_at(qc::Controller& c, qc::Vec2 point);
// Scrolls a widget by `delta` while it and every ancestor are shown and
// placed: all zero when it is gone or hidden, 2 in the first byte when it took
// nothing, else moved with its edge (stop) and boost (glide) answers.
ScrollOutcome scroll_widget_by_if_shown(qc::Controller& c, qc::WidgetId id, float delta);
// The cursor code under a point (0 when no widget is there).
std::uint8_t hover_cursor_at(qc::Controller& c, qc::Vec2 point);

// The earliest wake instant any node asks for, and whether one is due.
std::optional<Instant> node_wake_deadline(qc::Controller& c, const qc::WidgetNode& node);
std::optional<Instant> focused_wake_deadline(qc::Controller& c);

}  // namespace daxo::quorrel_app::runtime
