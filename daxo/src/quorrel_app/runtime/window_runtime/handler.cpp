/*
 * Takes the window from creation through suspension and turns its events into controller input and
 * frame requests. Resuming makes the window, then the view, then the executor; suspending first
 * drops the input state and then releases the executor before the window. Events are routed to
 * small passes, and when a widget takes one, react updates the host, the input method and the
 * frame in that order. Wheel input either scrolls at once or fills the glide and fling state that
 * later waits and frames use up. Runtime events bring in queued jobs, render notices and window
 * requests.
 */
#include "quorrel_app/runtime/window_runtime/handler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_runtime/input_mapping.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_app::runtime {
namespace {

// When the remaining glide distance is no larger than this, the next wheel notch starts a new
// glide instead of extending one.
constexpr float kTiny = 1.1920929e-7f;
// Counted from the latest notch, so each further notch pushes the end of the glide out again.
constexpr std::uint64_t kGlideDurationNs = 140'000'001;

// Shared by the whole process. While it is set, pointer moves reach no widget and the scene does
// not settle. Several events clear it because the release that ends a window move may never
// arrive.
bool g_native_drag_active = false;
// Null until installed, and focused_holds_secret answers false until then.
SecretQuery g_secret_query = nullptr;

// Zero-guarded window size: both 1 when either is 0, else each at least 1.
std::pair<double, double> guarded(std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return {1.0, 1.0};
  return {std::max<double>(w, 1), std::max<double>(h, 1)};
}

}  // namespace

void install_focused_secret_query(SecretQuery query) { g_secret_query = query; }
bool focused_holds_secret(qc::Controller& controller) {
  return g_secret_query != nullptr && g_secret_query(controller);
}

bool native_drag_active() { return g_native_drag_active; }
void set_native_drag_active(bool active) { g_native_drag_active = active; }

HostDrivenApplication::HostDrivenApplication(std::unique_ptr<Host> h, std::unique_ptr<qc::Controller> c,
                                             WindowRuntimeHandles hd, RuntimeDeps d)
    : host(std::move(h)), controller(std::move(c)), handles(std::move(hd)), deps(std::move(d)) {
  // The clock, the secret query and the overlay runtime get defaults, so later code can use them
  // unchecked. create_window and create_executor get none and must be supplied before on_resumed.
  if (!deps.now) deps.now = [] { return qc::monotonic_now(); };
  if (!deps.focused_holds_secret) deps.focused_holds_secret = [](qc::Controller& c) { return focused_holds_secret(c); };
  if (!handles.overlay) handles.overlay = std::make_shared<EmptyOverlayRuntime>();
}

HostDrivenApplication::~HostDrivenApplication() { release_window_state(); }

// The executor was made for the window and goes first; the global reference is cleared before the
// window itself is released.
void HostDrivenApplication::release_window_state() {
  executor.reset();
  if (window) window_shell::clear_window_global();
  window.reset();
}

// ----- resume and suspend ------------------------------------------------------

void HostDrivenApplication::fail_resume(Error error) {
  // Only the first failure is kept as the exit error, though each one is logged. The loop is told
  // to exit, and the caller must return at once because the window or executor is not there.
  DAXO_LOG(Error, "daxo::quorrel_app::runtime", error.to_string());
  if (!exit_error_) exit_error_ = std::move(error);
  if (loop_) loop_->exit();
}

void HostDrivenApplication::on_resumed(ActiveLoop& loop) {
  loop_ = &loop;
  // run_main_window_frame does nothing until this is set.
  window_live = true;
  loop.set_wait();
  host->on_resume();
  bool created = false;
  if (!window) {
    window_shell::WindowAttributes attributes;
    attributes.title = host->window_title();
    attributes.icon = host->window_icon();
    std::optional<window_shell::MonitorInfo> monitor;
    if (deps.first_monitor) monitor = deps.first_monitor();
    attributes.inner_size = window_shell::initial_window_size(host->preferred_window_size(), monitor);
    auto made = deps.create_window(attributes);
    if (!made.ok()) {
      fail_resume(make_error_with_context("failed to create application window", std::move(made).error()));
      return;
    }
    auto w = std::move(made).value();
    // SDL starts text input with its video: really stop it, whatever the
    // last state given was.
    w->set_ime_allowed(false, false);
    ime_enabled = false;
    ime_secret = false;
    host->on_window_opened();
    window = std::move(w);
    created = true;
    ++windows_created;
  }
  auto [pw, ph] = window->inner_size_physical();
  float scale = std::max(static_cast<float>(window->scale_factor()), 0.1f);
  // std::max returns its first argument when that is NaN, so the lower bound above does not catch
  // it.
  if (std::isnan(scale)) scale = 0.1f;
  // A size with one zero side becomes 1 by 1, so the metrics never hold an empty viewport.
  if (pw == 0 || ph == 0) pw = ph = 1;
  qc::ViewportMetrics m{static_cast<float>(pw), static_cast<float>(ph), scale};
  if (!qc::metrics_equal(controller->metrics, m)) {
    qc::controller_set_display_scale(*controller, m);
    host_update = true;
  }
  // Comes after the metrics are set, because the view is built with their scale.
  if (created) rebuild_window_view();
  host_sync_main_window();
  // Noted for the next frame. When an executor is made below, or a kept one gets a new window, it
  // is told the size directly and the mark is cleared.
  pending_resize = true;
  pending_width = pw;
  pending_height = ph;
  scene_changed = false;
  scene_change_at.reset();
  bool start = false;
  if (!executor) {
    auto made = deps.create_executor(window, *controller);
    if (!made.ok()) {
      fail_resume(std::move(made).error());
      return;
    }
    executor = std::move(made).value();
    if (pending_resize) {
      pending_resize = false;
      executor->note_surface_resize(pw, ph);
    }
    start = true;
  } else if (created) {
    pending_resize = false;
    executor->note_surface_resize(pw, ph);
    start = true;
  }
  if (start) {
    // What arrived while the window and its GPU context were made (a
    // restored session's reply) is taken before the first frame renders:
    // the loads it starts then run during that frame instead of after it.
    // Nothing pending costs the update's three checks.
    host_sync_main_window();
    // If the start already put a frame up, the window is shown here; otherwise the first presented
    // frame shows it.
    if (executor->start_window(*controller, last_scene_id, now()) && !first_frame_shown) {
      first_frame_shown = true;
      window->first_show();
      request_ui_wake();
    }
    request_main_window_frame();
  }
  request_main_window_frame();
}

// Drops the input state first, since the releases that would end a press, touch or fling will not
// reach this window. The host hears of the suspension and the close while window and executor
// still exist.
void HostDrivenApplication::on_suspended(ActiveLoop& loop) {
  loop_ = &loop;
  window_live = false;
  window_focused = false;
  qc::controller_set_window_active(*controller, false);
  qc::controller_cancel_press(*controller);
  drag_scroll = false;
  touch_active = false;
  touch = touch_start = press = Position{};
  last_move_at.reset();
  long_tap_start.reset();
  fling_step_at.reset();
  glide_distance = 0.0f;
  fling_velocity = 0.0f;
  glide_last_step.reset();
  glide_end.reset();
  if (window) set_ime_allowed_cached(false, false);
  ime_area.reset();
  host->on_suspend();
  ime_enabled = false;
  ime_secret = false;
  ime_area.reset();
  host->on_close();
  executor.reset();
  if (window) {
    window_shell::clear_window_global();
    window.reset();
  }
  // The next window is again held back until its first frame.
  first_frame_shown = false;
}

// ----- window events ---------------------------------------------------------

qc::Vec2 HostDrivenApplication::ndc(double x, double y) const {
  // Maps window pixels to -1..1 with y pointing up. In an 800 by 600 window the point (400, 150)
  // becomes (0, 0.5). The guarded size keeps the division valid when a side is 0.
  std::uint32_t w = 1, h = 1;
  if (window) std::tie(w, h) = window->inner_size_physical();
  auto [gw, gh] = guarded(w, h);
  return {static_cast<float>(2.0 * x / gw - 1.0), static_cast<float>(1.0 - 2.0 * y / gh)};
}

// host_update is set first, or the sync could return without asking the host. The input method is
// updated after it, because the sync may have changed the tree or the focus.
void HostDrivenApplication::react() {
  host_update = true;
  host_sync_main_window();
  update_input_method();
  request_main_window_frame();
}

void HostDrivenApplication::dispatch_window_event(ActiveLoop& loop, std::uint32_t window_id,
                                                  const WindowEvent& ev) {
  loop_ = &loop;
  // Events for another window, or arriving after this one is gone, are dropped.
  if (!window || window->id() != window_id) return;
  switch (ev.kind) {
    case WindowEventKind::Resized:
      if (executor) executor->note_surface_resize(ev.width, ev.height);
      pending_resize = true;
      pending_width = ev.width;
      pending_height = ev.height;
      // On Wayland the frame of the new size is drawn within the event itself, without waiting for
      // the redraw event.
      if (executor && executor->bound_to_window() && window->is_wayland()) {
        redraw_requested = false;
        request_main_window_frame();
        run_main_window_frame();
        return;
      }
      // A burst of resizes requests one frame: the mark stays set until the redraw event, while
      // the pending size keeps following the latest event.
      if (!redraw_requested) {
        redraw_requested = true;
        request_main_window_frame();
      }
      return;
    case WindowEventKind::CloseRequested:
      window_shell::clear_window_global();
      loop.exit();
      return;
    case WindowEventKind::Focused: {
      window_focused = ev.flag;
      // A focus change ends any window move the manager kept the release of.
      set_native_drag_active(false);
      bool changed = qc::controller_set_window_active(*controller, ev.flag);
      update_input_method();
      // Gaining focus draws in any case, losing it only if the controller changed.
      if (ev.flag || changed) request_main_window_frame();
      return;
    }
    case WindowEventKind::KeyboardInput: keyboard(ev); return;
    case WindowEventKind::Text:
      // Text typed with control held belongs to a shortcut and is not entered.
      if ((modifiers & window_shell::kModControl) != 0 || !ev.text) return;
      // The space bar's text: the key itself already went through the space step.
      if (*ev.text == " ") return;
      if (text_pass(*ev.text)) react();
      return;
    case WindowEventKind::Preedit:
      // A secret field engages no input method: its preedits are dropped.
      if (ime_secret || !ev.text) return;
      if (qc::controller_dispatch_preedit(*controller, *ev.text, ev.preedit_cursor)) react();
      return;
    case WindowEventKind::Touch: touch_pass(ev.touch_phase, ev.x, ev.y); return;
    case WindowEventKind::ModifiersChanged: modifiers = ev.modifiers; return;
    case WindowEventKind::CursorMoved:
      mouse = {true, ev.x, ev.y};
      // The window manager keeps the release that ends a move: the first
      // pointer event with the left button up ends the drag instead.
      if (!ev.left_down) {
        left_button_down = false;
        set_native_drag_active(false);
      }
      if (!native_drag_active()) pointer_move_pass(ev.x, ev.y);
      return;
    case WindowEventKind::CursorLeft: {
      // With the mouse unknown, button events are ignored and scrolls fall back to the touch
      // position.
      mouse.known = false;
      bool changed = qc::controller_cancel_press(*controller);
      // The |= makes sure the hover is cleared even when the press already counted as a change,
      // which || would skip.
      changed |= qc::controller_clear_hover(*controller);
      if (changed) request_main_window_frame();
      return;
    }
    case WindowEventKind::MouseWheel: wheel(ev); return;
    case WindowEventKind::MouseInput: {
      using window_shell::MouseButton;
      // Noted before any early return, because window_request uses it to see whether a drag can
      // still begin.
      if (ev.button == MouseButton::Left) left_button_down = ev.flag;
      // The release that ends a window move is used up here, so it does not also count as a tap.
      if (ev.button == MouseButton::Left && !ev.flag && native_drag_active()) {
        set_native_drag_active(false);
        return;
      }
      if (!mouse.known) return;
      switch (ev.button) {
        case MouseButton::Left:
          if (ev.flag) {
            // The left button is down again: no window move can still be running.
            set_native_drag_active(false);
            pointer_down_pass(0, mouse.x, mouse.y);
          } else if (!pointer_release_pass(0, mouse.x, mouse.y)) {
            // A tap follows only when no widget took the release itself.
            tap_pass(mouse.x, mouse.y);
          }
          return;
        case MouseButton::Middle:
          if (ev.flag) {
            pointer_down_pass(1, mouse.x, mouse.y);
          } else {
            pointer_release_pass(1, mouse.x, mouse.y);
          }
          return;
        case MouseButton::Right:
          // The right button acts on release and only moves the focus.
          if (!ev.flag) focus_at_point_pass(mouse.x, mouse.y);
          return;
        default: return;
      }
    }
    case WindowEventKind::Occluded:
      if (executor) note_occlusion(ev.flag);
      if (!ev.flag) request_main_window_frame();
      return;
    case WindowEventKind::RedrawRequested:
      // Cleared before the frame runs, so a resize arriving during it can request the next one.
      redraw_requested = false;
      run_main_window_frame();
      return;
    case WindowEventKind::Exposed: request_main_window_frame(); return;
    case WindowEventKind::PointerEntered:
      // After a move on Wayland the pointer gets a new enter, never the release.
      if (window->is_wayland()) set_native_drag_active(false);
      return;
    case WindowEventKind::Other: return;
  }
}

// Presses go to the focused widget; Tab goes to an open overlay first and then moves the focus.
// Overlay navigation and Escape act on release, and only if nobody took the press.
void HostDrivenApplication::keyboard(const WindowEvent& ev) {
  const bool shift = (modifiers & window_shell::kModShift) != 0;
  const bool control = (modifiers & window_shell::kModControl) != 0;
  if (ev.flag) {
    if (ev.key == NamedKey::None) {
      if (control) {
        // With control held a character key ends here even when it is no shortcut, so it never
        // types.
        if (auto code = control_shortcut(ev.character, shift)) {
          if (qc::controller_dispatch_key_command(*controller, *code)) react();
        }
        return;
      }
      if (ev.character == " ") {
        if (qc::controller_dispatch_key(*controller, 3, true, ev.repeat) ||
            qc::controller_dispatch_key_command(*controller, 3))
          react();
        return;
      }
      if (ev.text && text_pass(*ev.text)) react();
      return;
    }
    if (ev.key == NamedKey::Tab) {
      if (handles.overlay->focus_navigate(*controller, tab_overlay_direction(shift))) {
        react();
      } else if (focus_traversal(*controller, shift)) {
        react();
      }
      return;
    }
    if (auto code = key_command_for(ev.key, shift)) {
      const bool taken = key_pass(ev.repeat, *code);
      const auto held = std::find(taken_presses.begin(), taken_presses.end(), ev.key);
      // Remembers that a widget used this press, so that its release is not used a second time. An
      // Escape taken by a field on the press leaves the overlay open on the release.
      if (taken && held == taken_presses.end()) taken_presses.push_back(ev.key);
      // An entry can outlast its press when a widget took the release. A fresh press that nobody
      // takes clears it; a repeat does not, since it belongs to the press before.
      if (!taken && held != taken_presses.end() && !ev.repeat) taken_presses.erase(held);
      if (taken) react();
      return;
    }
    if (!control && ev.text && text_pass(*ev.text)) react();
    return;
  }
  // Released.
  if (ev.key == NamedKey::None || ev.key == NamedKey::Other || ev.key == NamedKey::Tab) return;
  if (auto code = key_command_for(ev.key, shift)) {
    if (qc::controller_dispatch_key(*controller, *code, false, false)) {
      react();
      return;
    }
  }
  if (const auto held = std::find(taken_presses.begin(), taken_presses.end(), ev.key); held != taken_presses.end()) {
    taken_presses.erase(held);
    return;
  }
  // A field that takes text keeps Enter, the arrows, Home and End for its
  // editing; Escape, which it did not use, goes on to close the overlay.
  if (ev.key != NamedKey::Escape && qc::controller_focused_accepts_text(*controller)) return;
  if (auto dir = overlay_direction_for(ev.key)) {
    if (handles.overlay->focus_navigate(*controller, *dir)) react();
    return;
  }
  if (ev.key == NamedKey::Escape && handles.overlay->has_open()) {
    // One Escape closes one overlay, the topmost. The host gets the key only when none is open.
    handles.overlay->dismiss_topmost();
    react();
  } else if (ev.key == NamedKey::Escape && host && host->escape(*controller)) {
    react();
  }
}

void HostDrivenApplication::wheel(const WindowEvent& ev) {
  float d = 0.0f;
  if (window) {
    if (ev.wheel_unit == window_shell::WheelUnit::Pixels) {
      auto [w, h] = window->inner_size_physical();
      double gh = guarded(w, h).second;
      // Pixel deltas become a share of the window's height, which is 2 units tall: 30 px in a 600
      // px window gives -0.1. The sign is turned round for both units.
      d = static_cast<float>(-2.0 * ev.wheel_dy / gh);
    } else {
      d = static_cast<float>(-ev.wheel_dy) * tuning.wheel_step_fraction;
    }
  }
  if (mouse.known && window && scroll_capture_at(*controller, ndc(mouse.x, mouse.y))) {
    // A widget that absorbs the wheel gets the whole delta at once, and the rest of an earlier
    // glide is dropped.
    glide_distance = 0.0f;
    glide_end.reset();
    if (offer_scroll_to_host(true, d).moved()) request_main_window_frame();
  } else if (ev.wheel_unit == window_shell::WheelUnit::Pixels) {
    ScrollOutcome o = offer_scroll_to_host(true, d);
    if (o.continues()) {
      glide = o.glide();
      float s = tuning.touch_velocity_smoothing;
      // A gliding scroll gives the new delta less weight, 0.5 becoming 0.39, and the result is
      // held within 0 and 1.
      if (o.glide()) s = std::min(1.0f, std::max(0.0f, s * 0.78f));
      // Mixes the new delta into the running speed. With a delta of 0.1, a weight of 0.5 and an
      // earlier speed of 0.3 it becomes 0.05 + 0.15 = 0.2. The return skips the reset below, so
      // the fling carries on from this speed.
      fling_velocity = d * s + fling_velocity * (1.0f - s);
      fling_step_at = now();
      return;
    }
  } else {
    Instant t = now();
    // Only a new glide restarts its clock. During a running one the last step time stays, and the
    // new notch adds to the distance still to go.
    if (std::fabs(glide_distance) <= kTiny) glide_last_step = t;
    glide_distance += d;
    glide_end = qc::instant_add_nanos(t, kGlideDurationNs);
  }
  // Reached by every scroll that does not feed a fling, so an older fling cannot move the content
  // against it.
  fling_velocity = 0.0f;
  glide = false;
}

// ----- runtime events and window requests -----------------------------------

void HostDrivenApplication::handle_runtime_event(ActiveLoop& loop, const RuntimeUserEvent& ev) {
  loop_ = &loop;
  switch (ev.kind) {
    case RuntimeUserEventKind::Wake:
      // Cleared before the jobs run, so a wake asked for by one of them is not taken for the one
      // being served.
      clear_wake_pending();
      native_services::drain_ui_jobs();
      host_update = true;
      host_sync_main_window();
      request_main_window_frame();
      return;
    case RuntimeUserEventKind::RenderContext:
      // Notices for another context are ignored. A flag of 1 invalidates the whole tree and asks
      // the host again; other values draw only if the context says it needs a frame.
      if (executor && executor->context_id() == ev.id) {
        if (ev.flag == 1) {
          host_update = true;
          qc::controller_invalidate_all(*controller, 4);
          request_main_window_frame();
        } else if (executor->context_needs_frame()) {
          request_main_window_frame();
        }
      }
      return;
    case RuntimeUserEventKind::RenderCompletion:
      if (executor && executor->executor_id() == ev.id) {
        drain_executor_completions();
      } else {
        // Completions for another executor are only counted and their id kept.
        ++other_render_notices;
        last_other_render_notice = ev.id;
      }
      return;
    case RuntimeUserEventKind::FrameClockTick:
      // Nothing in this system produces display-refresh ticks.
      return;
    case RuntimeUserEventKind::WindowRequest:
      if (ev.window_request) window_request(*ev.window_request);
      return;
  }
}

void HostDrivenApplication::window_request(const NativeWindowRequest& r) {
  // Closing works without a window; every other request needs one.
  if (r.kind == 0) {
    window_shell::clear_window_global();
    if (loop_) loop_->exit();
    return;
  }
  if (!window) return;
  switch (r.kind) {
    case 2: window->maximize(true); return;
    case 3:
      // Both states are undone, so a window that is minimized as well as maximized returns to its
      // normal size.
      window->minimize(false);
      window->maximize(false);
      return;
    case 4:
      always_on_top = !always_on_top;
      // On Wayland the choice is only recorded; frame_info passes the recorded value to the window
      // when it reports the state.
      if (!window->is_wayland()) window->set_always_on_top(always_on_top);
      return;
    case 5: window->set_inner_size(std::max<std::uint32_t>(r.width, 1), std::max<std::uint32_t>(r.height, 1)); return;
    case 6:
    case 7: {
      // The button went up before the request reached the loop: nothing to drag.
      if (!left_button_down) return;
      Status st = r.kind == 6 ? window->begin_drag_move()
                              : window->begin_drag_resize(window_shell::resize_direction_for_edge(r.edge));
      // The drag counts as running only when the window system accepted it; after a refusal the
      // press stays an ordinary one.
      if (st.ok()) {
        set_native_drag_active(true);
        // The press now moves the window: however its release comes back, it is no tap.
        controller->tap_press.reset();
      }
      return;
    }
    default: window->minimize(true); return;  // 1 and every kind above 7
  }
}

}  // namespace daxo::quorrel_app::runtime
