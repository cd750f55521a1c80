// What the window runtime's handler works with: the host it drives, the
// window it draws into, the render executor of that window, and the overlay
// runtime handles. Each is an interface, so the handler runs against the
// real shell and renderer in the program and against recording fakes in
// tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorrel_app/runtime/window_shell/window_shell.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_events/window_request.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo::quorrel_app::runtime {

namespace qc = daxo::quorrel_controller;
using qc::Instant;
using ThemeSnapshot = daxo_app_shared::appthemes::ThemeSnapshot;

// The 32-bit result of a scroll offer: byte 0 bit 0 moved (the value 2: no
// widget took it), byte 2 stop, byte 3 bit 0 glide.
struct ScrollOutcome {
  std::uint32_t bits = 0;
  static ScrollOutcome make(bool moved, bool stop, bool glide) {
    return {static_cast<std::uint32_t>(moved ? 1 : 0) | (stop ? 1u << 16 : 0u) | (glide ? 1u << 24 : 0u)};
  }
  static ScrollOutcome none_taken() { return {2}; }
  std::uint8_t first() const { return static_cast<std::uint8_t>(bits & 0xFF); }
  bool moved() const { return (bits & 1u) != 0; }
  bool stop() const { return ((bits >> 16) & 0xFF) != 0; }
  bool glide() const { return ((bits >> 24) & 1u) != 0; }
  bool continues() const { return moved() && !stop(); }
};

// Given to the host's update and frame: logical size (physical / scale), the
// scale, four zeros and the two window flags.
struct FrameInfo {
  float width = 0, height = 0, scale = 1;
  float reserved[4] = {0, 0, 0, 0};
  bool maximized = false;
  bool always_on_top = false;
};

struct PointerInfo {
  std::uint32_t present = 0;
  float x = 0, y = 0;  // normalised device coordinates
};

struct HostUpdate {
  std::optional<ThemeSnapshot> theme;
  std::uint8_t dark = 0;
  bool rebuild_view = false;
};

// The overlay runtime of one window (its four shared handles, seen through
// the operations the runtime calls).
class OverlayRuntime {
 public:
  virtual ~OverlayRuntime() = default;
  virtual bool has_pending_commands() const = 0;
  virtual bool stack_empty() const = 0;
  virtual void frame_pass(qc::Controller& controller) = 0;
  // Focus directions: 0 up/back, 1 down/forward, 3 left, 4 right, 5 home, 6 end, 7 enter.
  virtual bool focus_navigate(qc::Controller& controller, std::uint8_t direction) = 0;
  virtual bool has_open() const = 0;
  virtual bool dismiss_topmost() = 0;
  // Opens the text selection menu of the focused widget (after a long tap
  // selected text); true when it opened.
  virtual bool open_selection_menu(qc::Controller& controller) = 0;
};

struct WindowRuntimeHandles {
  std::shared_ptr<OverlayRuntime> overlay;
  // The window's overlay runtime itself, for the host's dialogs and menus
  // (empty when `overlay` is a stand-in).
  quorrel_overlay::runtime::OverlayHandles overlay_handles;
};

// The stand-in until the overlay runtime lands: no overlays, nothing pending.
class EmptyOverlayRuntime final : public OverlayRuntime {
 public:
  bool has_pending_commands() const override { return false; }
  bool stack_empty() const override { return true; }
  void frame_pass(qc::Controller&) override {}
  bool focus_navigate(qc::Controller&, std::uint8_t) override { return false; }
  bool has_open() const override { return false; }
  bool dismiss_topmost() override { return false; }
  bool open_selection_menu(qc::Controller&) override { return false; }
};

// The overlay runtime of `handles`, as the window loop drives it: the frame
// pass when commands wait or overlays are open, key navigation, Escape.
class WindowOverlayRuntime final : public OverlayRuntime {
 public:
  explicit WindowOverlayRuntime(quorrel_overlay::runtime::OverlayHandles handles) : h_(std::move(handles)) {}
  bool has_pending_commands() const override;
  bool stack_empty() const override;
  void frame_pass(qc::Controller& controller) override;
  bool focus_navigate(qc::Controller& controller, std::uint8_t direction) override;
  bool has_open() const override;
  bool dismiss_topmost() override;
  bool open_selection_menu(qc::Controller& controller) override;

 private:
  quorrel_overlay::runtime::OverlayHandles h_;
};

// A window's overlay handles: a fresh overlay runtime and the loop's view of it.
WindowRuntimeHandles make_window_runtime_handles();

// The application host, through the operations the runtime calls.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::string window_title() = 0;
  virtual std::optional<window_shell::WindowIcon> window_icon() = 0;
  virtual std::optional<std::pair<double, double>> preferred_window_size() = 0;
  virtual void install_native_services() = 0;
  virtual std::optional<ThemeSnapshot> theme() = 0;
  virtual std::uint8_t dark() = 0;
  virtual void on_window_opened() = 0;
  virtual void on_close() = 0;
  virtual void on_resume() = 0;
  virtual void on_suspend() = 0;
  virtual bool wants_update() = 0;
  virtual void build_view(qc::Controller& controller, const WindowRuntimeHandles& handles, float scale) = 0;
  virtual HostUpdate update(qc::Controller& controller, const WindowRuntimeHandles& handles,
                            const FrameInfo& info) = 0;
  virtual bool is_animating() = 0;
  virtual std::optional<Instant> next_deadline() = 0;
  virtual bool frame(qc::Controller& controller, const WindowRuntimeHandles& handles, const FrameInfo& info) = 0;
  virtual ScrollOutcome scroll(qc::Controller& controller, const PointerInfo& pointer, float delta) = 0;
  // Escape released with no overlay open and no text field focused: the
  // host may close what it shows over its page (a side panel). Whether it
  // took the key.
  virtual bool escape(qc::Controller&) { return false; }
};

// The native window as the handler uses it.
class RuntimeWindow {
 public:
  virtual ~RuntimeWindow() = default;
  virtual std::uint32_t id() const = 0;
  virtual bool is_wayland() const = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size_physical() const = 0;
  virtual double scale_factor() const = 0;
  virtual void minimize(bool minimized) = 0;
  virtual void maximize(bool maximized) = 0;
  virtual Status begin_drag_move() = 0;
  virtual Status begin_drag_resize(std::uint8_t direction) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_inner_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual void apply_cursor(std::uint8_t code) = 0;
  virtual std::pair<bool, bool> state_flags(bool always_on_top) const = 0;
  virtual void first_show() = 0;
  // Text input on or off; `secret` (with `allowed`): the layout's text
  // without any input method (a masked field has focus).
  virtual void set_ime_allowed(bool allowed, bool secret) = 0;
  // The caret area in physical pixels (x, y, width, height).
  virtual void set_ime_cursor_area(const std::array<std::int32_t, 4>& area) = 0;
};

// Frame outcomes of `run_frame`.
inline constexpr std::uint8_t kFramePresented = 0;
inline constexpr std::uint8_t kFrameNotPresented = 1;
inline constexpr std::uint8_t kFrameNothingRan = 255;

// The render executor of a window, through the operations the runtime calls.
class RenderExecutor {
 public:
  virtual ~RenderExecutor() = default;
  virtual std::uint64_t executor_id() const = 0;
  virtual std::uint64_t context_id() const = 0;
  // All readiness flags: surface size non-zero, visible, backend present.
  virtual bool ready() const = 0;
  virtual bool bound_to_window() const = 0;
  virtual bool visible() const = 0;
  // The occlusion pass's effect when the visibility changes.
  virtual void set_visible(bool visible) = 0;
  virtual void note_surface_resize(std::uint32_t width, std::uint32_t height) = 0;
  // Adds one unit of frame demand; true when a redraw should be scheduled
  // (surface ready, no pacing deadline pending).
  virtual bool request_frame() = 0;
  // The frame time, or nothing (not ready, pacing deadline ahead, ...).
  virtual std::optional<Instant> begin_frame(Instant now) = 0;
  virtual std::uint8_t run_frame(qc::Controller& controller, std::uint64_t& last_scene_id, bool drag_active,
                                 Instant now) = 0;
  // Up to three attempts at a first frame; true when one was presented.
  virtual bool start_window(qc::Controller& controller, std::uint64_t& last_scene_id, Instant now) = 0;
  // Takes the completions of frames rendered elsewhere (a render worker):
  // kFramePresented when one of them was presented, else kFrameNothingRan.
  virtual std::uint8_t drain_completions() = 0;
  // After a resize, when the executor presents on the UI thread: waits until
  // `deadline` at most for the completion of the frame in flight; true when
  // one is ready to drain.
  virtual bool resize_handoff_wait(Instant /*deadline*/) { return false; }
  virtual bool context_needs_frame() = 0;
  virtual bool pacing_deadline_after(Instant now) const = 0;
  virtual bool settled_and_published(std::uint64_t scene_generation, std::uint64_t structure_generation) const = 0;
  virtual std::optional<Instant> next_wake(Instant now) const = 0;
  virtual void idle_step(Instant now) = 0;
  virtual std::optional<Instant> idle_deadline() const = 0;
  virtual void add_settle() = 0;
  virtual void add_rebuild() = 0;
  virtual void set_animation_active(bool active) = 0;
  // A render failure that ends the program (kept by the runtime as its result).
  virtual std::optional<Error> terminal_error() const = 0;
};

using WindowFactory =
    std::function<Result<std::shared_ptr<RuntimeWindow>>(const window_shell::WindowAttributes& attributes)>;
using ExecutorFactory =
    std::function<Result<std::unique_ptr<RenderExecutor>>(const std::shared_ptr<RuntimeWindow>& window,
                                                          qc::Controller& controller)>;
using MonitorQuery = std::function<std::optional<window_shell::MonitorInfo>()>;
using Clock = std::function<Instant()>;

// The real window over the shell's.
class ShellRuntimeWindow final : public RuntimeWindow {
 public:
  explicit ShellRuntimeWindow(std::shared_ptr<window_shell::ShellWindow> window) : window_(std::move(window)) {}
  const std::shared_ptr<window_shell::ShellWindow>& shell() const { return window_; }
  std::uint32_t id() const override { return window_->id(); }
  bool is_wayland() const override { return window_->platform() == window_shell::Platform::Wayland; }
  std::pair<std::uint32_t, std::uint32_t> inner_size_physical() const override {
    return window_shell::window_inner_size_physical(*window_);
  }
  double scale_factor() const override { return window_shell::window_scale_factor(*window_); }
  void minimize(bool m) override { window_shell::window_minimize(*window_, m); }
  void maximize(bool m) override { window_shell::window_maximize(*window_, m); }
  Status begin_drag_move() override { return window_shell::window_begin_drag_move(*window_); }
  Status begin_drag_resize(std::uint8_t d) override { return window_shell::window_begin_drag_resize(*window_, d); }
  void set_always_on_top(bool on) override { window_shell::window_set_always_on_top(*window_, on); }
  void set_inner_size(std::uint32_t w, std::uint32_t h) override { window_shell::window_set_inner_size(*window_, w, h); }
  void apply_cursor(std::uint8_t code) override { window_shell::apply_cursor(*window_, code); }
  std::pair<bool, bool> state_flags(bool aot) const override {
    return window_shell::window_state_flags(window_.get(), aot);
  }
  void first_show() override { window_shell::window_first_show(window_.get()); }
  void set_ime_allowed(bool allowed, bool secret) override {
    window_shell::window_set_text_input(*window_, allowed, secret);
  }
  void set_ime_cursor_area(const std::array<std::int32_t, 4>& area) override {
    window_shell::window_set_ime_cursor_area(*window_, area);
  }

 private:
  std::shared_ptr<window_shell::ShellWindow> window_;
};

}  // namespace daxo::quorrel_app::runtime
