// Frames, host sync, scroll offers, the input passes and the idle wait of
// the handler.
#include <cmath>

#include "quorrel_app/runtime/window_runtime/handler.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_app::runtime {
namespace {

// Glide distances up to this size count as nothing left to scroll, and it is also the smallest
// total time that glide_step will divide by.
constexpr float kTiny = 1.1920929e-7f;
// One sixtieth of a second, rounded up. It spaces the glide steps and is also how far ahead
// prepare_wait looks for widgets whose deadline is nearly due.
constexpr std::uint64_t kGlideStepNs = 16'666'667;
// How long the scene must stay unchanged before run_main_window_frame clears scene_changed and
// lets the frames stop.
constexpr std::uint64_t kSettleNs = 16'666'666;
// The pass over open overlays when nothing else asks for a frame: four
// times a second (task statuses without a wake of their own show this late
// at most; input, animations and wakes draw at once).
constexpr std::uint64_t kOverlayPollNs = 250'000'000;
// Added to long_tap_start as a wake time, so check_long_tap runs again even when a finger lies
// still and no event arrives.
constexpr std::uint64_t kLongTapHoldNs = 420'000'000;

// A later start gives 0, never a negative time. The nanosecond parts are subtracted as doubles
// because their difference may be negative: from 1 s 900 ms to 2 s 100 ms is 1 + (-0.8) = 0.2 s.
double seconds_between(Instant from, Instant to) {
  if (to < from) return 0.0;
  return static_cast<double>(to.secs - from.secs) +
         (static_cast<double>(to.nanos) - static_cast<double>(from.nanos)) / 1e9;
}

bool node_shown(const qc::Controller& c, const qc::WidgetNode& n) { return qc::controller_widget_shown(c, n.id); }

// Roots are asked from last to first, so the last one wins where they overlap. The list is copied,
// so the walk does not depend on the controller's own vector staying unchanged during the hit
// tests.
std::optional<qc::WidgetId> hit_roots(qc::Controller& c, qc::Vec2 p) {
  const std::vector<qc::WidgetId> roots = c.roots;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    if (auto hit = qc::controller_hit_test(c, *it, p)) return hit;
  }
  return std::nullopt;
}

// Appends in pre-order, a parent before its children, and this is the order Tab follows. A node
// that is invisible or not placed by the layout cuts off its whole subtree.
void collect_focusable(qc::Controller& c, qc::WidgetId id, std::vector<qc::WidgetId>& out) {
  const qc::WidgetNode* n = c.node(id);
  if (n == nullptr || !n->visible || !n->layout_visible) return;
  if (n->widget && n->widget->accepts_focus()) out.push_back(id);
  for (qc::WidgetId child : n->children) collect_focusable(c, child, out);
}

}  // namespace

// ----- queries -------------------------------------------------------------------

bool focus_traversal(qc::Controller& c, bool reverse) {
  if (!c.window_active) qc::controller_set_window_active(c, true);
  // collect_focusable reads layout_visible, so a pending layout has to be settled before the order
  // is built.
  qc::controller_flush_layout(c);
  std::vector<qc::WidgetId> order;
  for (qc::WidgetId root : std::vector<qc::WidgetId>(c.roots)) collect_focusable(c, root, order);
  if (order.empty()) return false;
  // Used as it stands when nothing is focused or the focused widget is not in the order: forward
  // starts at the first entry, reverse at the last.
  std::size_t target = reverse ? order.size() - 1 : 0;
  if (c.focused) {
    auto it = std::find(order.begin(), order.end(), *c.focused);
    if (it != order.end()) {
      std::size_t j = static_cast<std::size_t>(it - order.begin());
      // Wraps at both ends. With three entries, forward from index 2 gives (2 + 1) % 3 = 0 and
      // reverse from index 0 gives 2. The zero case is separate because j is unsigned and j - 1
      // would wrap to a huge index.
      target = reverse ? (j == 0 ? order.size() - 1 : j - 1) : (j + 1) % order.size();
    }
  }
  return qc::controller_focus_widget(c, order[target]);
}

// Climbs from the widget under the point through its ancestors until one absorbs the wheel. The
// handler's wheel step uses the answer to choose between scrolling at once and starting a glide or
// fling.
bool scroll_capture_at(qc::Controller& c, qc::Vec2 point) {
  if (c.needs_layout) qc::controller_flush_layout(c);
  auto hit = hit_roots(c, point);
  if (!hit) return false;
  const qc::WidgetNode* n = c.node(*hit);
  while (n != nullptr) {
    if (n->widget && n->widget->absorbs_wheel()) return true;
    if (!n->parent) return false;
    n = c.node(*n->parent);
  }
  return false;
}

// Answers 0 when no shown widget lies under the point; otherwise the widget itself picks the
// cursor.
std::uint8_t hover_cursor_at(qc::Controller& c, qc::Vec2 point) {
  // Runs on every pointer move: the full flush (which also polls every
  // widget for jobs) only when a layout is pending.
  if (c.needs_layout) qc::controller_flush_layout(c);
  auto hit = hit_roots(c, point);
  if (!hit) return 0;
  const qc::WidgetNode* n = c.node(*hit);
  if (n == nullptr || !node_shown(c, *n)) return 0;
  auto frame = qc::controller_widget_frame(c, *hit);
  if (!frame) return 0;
  const qc::LayoutRect& f = *frame;
  // Frames are held as centre and size, so the point is compared with half the size on each axis:
  // centre 0.25 with size 0.5 spans 0 to 0.5, both edges included.
  if (std::fabs(point.x - f.center.x) > f.size.x / 2 || std::fabs(point.y - f.center.y) > f.size.y / 2) return 0;
  // The widget gets the point relative to its own centre, together with a rectangle centred on
  // zero, so it needs to know nothing of its place in the window.
  qc::Vec2 local{point.x - f.center.x, point.y - f.center.y};
  return n->widget->cursor_at(local, qc::LayoutRect{{0, 0}, n->frame.size}, c.metrics);
}

ScrollOutcome scroll_widget_by_if_shown(qc::Controller& c, qc::WidgetId id, float delta) {
  if (c.needs_layout) qc::controller_flush_layout(c);
  const qc::WidgetNode* n = c.node(id);
  // A widget that is gone, hidden or not placed (or under such an ancestor)
  // takes nothing and stops whatever offered the scroll.
  if (n == nullptr || !node_shown(c, *n)) return {};
  const qc::ScrollOutcome o = qc::controller_scroll_by(c, id, delta);
  // A shown widget that could not scroll answers differently from a missing one: this outcome lets
  // fling_step pass the same distance on to the host, while the empty one above does not.
  if (!o.applied) return ScrollOutcome::none_taken();
  return ScrollOutcome::make(true, o.hit_edge, o.boost);
}

// A shown, animating widget has no deadline here because visible_widget_needs_frame already keeps
// frames coming for it. A hidden animating one falls through to its deadlines like the rest.
std::optional<Instant> node_wake_deadline(qc::Controller& c, const qc::WidgetNode& n) {
  if (n.widget && n.widget->is_animating() && node_shown(c, n)) return std::nullopt;
  std::optional<Instant> own = n.repaint_deadline;
  std::optional<Instant> widget = n.widget ? n.widget->next_repaint_deadline() : std::nullopt;
  return qc::earlier_deadline(own, widget);
}

// Focus is read after the flush, so whatever the layout changes is already in the answer.
std::optional<Instant> focused_wake_deadline(qc::Controller& c) {
  qc::controller_flush_layout(c);
  if (!c.focused) return std::nullopt;
  qc::QuorrelWidget* w = c.widget(*c.focused);
  return w ? w->next_repaint_deadline() : std::nullopt;
}

// ----- frame pieces ----------------------------------------------------------------

FrameInfo HostDrivenApplication::frame_info() {
  FrameInfo info;
  // A scale of zero, below zero or NaN fails the comparison and is replaced by 1 for the division,
  // while info.scale below still reports the stored value. A width of 1920 px at scale 1.5 gives
  // 1280.
  float scale = controller->metrics.scale > 0.0f ? controller->metrics.scale : 1.0f;
  info.width = controller->metrics.width_px / scale;
  info.height = controller->metrics.height_px / scale;
  info.scale = controller->metrics.scale;
  // Without a window there is no state to ask, so it reports not maximized and the last on-top
  // choice.
  auto [maximized, on_top] = window ? window->state_flags(always_on_top) : std::make_pair(false, always_on_top);
  info.maximized = maximized;
  info.always_on_top = on_top;
  return info;
}

// Counts each call, but asks the loop for a redraw only when the executor's request_frame agrees.
// Before there is an executor nothing is requested, which is why on_resumed asks again once it has
// made one.
void HostDrivenApplication::request_main_window_frame() {
  ++frame_requests;
  if (!executor) return;
  if (executor->request_frame() && loop_) loop_->request_redraw();
}

bool HostDrivenApplication::overlay_pending() const { return handles.overlay->has_pending_commands(); }

// Sets the mark that run_main_window_frame clears at its start, so a pass already made during host
// sync is not repeated in the same frame just because overlays are open.
void HostDrivenApplication::run_overlay_pass() {
  handles.overlay->frame_pass(*controller);
  overlay_pass_ran = true;
}

// Gives the host up to two update passes, publishes a changed theme, rebuilds the view when needed
// and then lets the overlays run. Callers that want the host to be asked for certain set
// host_update first, otherwise the check below may return early.
void HostDrivenApplication::host_sync_main_window() {
  // The host's update, the view build and the overlay pass work for the
  // window's render context (the previous one is restored at the end).
  std::optional<renderer::RenderContextScope> context;
  if (executor) context.emplace(executor->context_id());
  // A quiet host without overlay work costs these three checks.
  if (!(host_update || host->wants_update() || overlay_pending())) return;
  // Layout and structure both count: a host update that only mounts or
  // removes widgets still needs a frame.
  const std::uint64_t layout_before = controller->layout_generation;
  const std::uint64_t structure_before = controller->structure_generation;
  const renderer::PhaseTimer timer = renderer::phase_timer_start("daxo.host_sync");
  // Prewarming icons waits until a frame has been shown, so it adds no work ahead of the window's
  // first appearance.
  if (window && first_frame_shown) request_icon_prewarm(controller->metrics.scale);
  bool second = false;
  for (int pass = 0; pass < 2; ++pass) {
    HostUpdate u = host->update(*controller, handles, frame_info());
    // The host's own theme wins; without one the built-in theme for the dark or light variant is
    // used.
    const ThemeSnapshot& theme = u.theme ? *u.theme : daxo_app_shared::appthemes::builtin_theme_for_variant(u.dark);
    // The snapshot's equality compares floats by value: a record holding a
    // NaN never equals the published one and is published again each time.
    const bool theme_changed = !published_theme || dark != u.dark || !(*published_theme == theme);
    // The theme is published before the rebuild further down, so the new widgets are built under
    // it. A theme change therefore rebuilds the view even when the host did not ask for it.
    if (theme_changed) {
      daxo_app_shared::appthemes::publish_theme_snapshot(theme, u.dark);
      published_theme = theme;
      dark = u.dark;
    }
    if (!theme_changed && !u.rebuild_view) break;
    rebuild_window_view();
    // A rebuilt view gets one more update pass; after the second the frame
    // is requested whatever that pass answered.
    if (pass == 0) second = true;
  }
  qc::controller_reset_viewport_inset(*controller);
  run_overlay_pass();
  host_update = false;
  renderer::phase_timer_finish(timer);
  // A sync that moved neither counter and rebuilt nothing in its first pass asks for no frame, so
  // calling it often stays cheap for an unchanged window.
  if (second || controller->layout_generation != layout_before || controller->structure_generation != structure_before)
    request_main_window_frame();
}

// The root list is copied because removing a widget changes the controller's list while the loop
// runs.
void HostDrivenApplication::rebuild_window_view() {
  // The window keeps its controller and overlay handles for its whole life
  // (queued overlay commands refer to them): the tree is emptied and built anew.
  for (qc::WidgetId root : std::vector<qc::WidgetId>(controller->roots)) qc::controller_remove_widget(*controller, root);
  host->build_view(*controller, handles, controller->metrics.scale);
  // This id is handed to the executor with the next frame; at 0 the new tree does not carry on
  // with the id of the tree just removed.
  last_scene_id = 0;
  ++view_rebuilds;
  if (executor) executor->add_rebuild();
}

// Asking a widget also takes its request, so the loop goes through all nodes without stopping at
// the first hit. Stopping early would leave the other requests to set off further frames later.
bool HostDrivenApplication::poll_scene_requests() {
  bool any = false;
  for (qc::WidgetNode& n : controller->nodes) {
    if (n.widget && n.widget->take_scene_request()) any = true;
  }
  return any;
}

bool HostDrivenApplication::visible_widget_needs_frame() {
  return qc::controller_shown_widget_animating(*controller);
}

// Hands a scroll to the host with the pointer's place in window coordinates: the mouse while it is
// known, else the last touch. Used by the wheel, by glide steps and by a fling that no widget
// takes.
ScrollOutcome HostDrivenApplication::offer_scroll_to_host(bool wheel, float delta) {
  PointerInfo pi;
  if (window) {
    const Position& p = mouse.known ? mouse : touch;
    if (p.known) {
      pi.present = 1;
      qc::Vec2 v = ndc(p.x, p.y);
      pi.x = v.x;
      pi.y = v.y;
    }
  }
  // The flag is put back to its earlier value, not simply cleared, so it holds for this host call
  // only and a call made from inside another wheel scroll leaves it set.
  bool saved = controller->wheel_input;
  if (wheel) controller->wheel_input = true;
  ScrollOutcome o = host->scroll(*controller, pi, delta);
  controller->wheel_input = saved;
  // This comes before the sync because it may set host_update, which the sync then serves at once.
  if (o.moved()) after_scroll_moved(o);
  host_sync_main_window();
  return o;
}

// Layout requests need only a new frame, while scene requests also need the host's update. Both
// polls take the requests, so each is answered once.
void HostDrivenApplication::after_scroll_moved(ScrollOutcome o) {
  glide = o.glide();
  if (qc::controller_take_layout_requests(*controller)) request_main_window_frame();
  if (poll_scene_requests()) {
    host_update = true;
    request_main_window_frame();
  }
}

// Moves the content by one frame's share of a fling and slows the fling down. It does nothing
// while a finger is down, below the minimum speed, or when the frame time has not advanced since
// the last step, so one frame time never scrolls twice.
void HostDrivenApplication::fling_step(Instant frame_time) {
  float dt = 0.0f;
  const bool fast = std::fabs(fling_velocity) >= tuning.fling_min_velocity;
  if (!fling_step_at) {
    if (touch_active || !fast) return;
    // The first step has no earlier time to measure from and counts as one sixtieth of a second.
    dt = 0.016666668f;
  } else {
    if (!(frame_time > *fling_step_at) || touch_active || !fast) return;
    dt = static_cast<float>(seconds_between(*fling_step_at, frame_time));
  }
  fling_step_at = frame_time;
  // A long stall must not throw the content far away: a pause of 1 s scrolls and slows the fling
  // as if 0.25 s had passed.
  dt = std::min(dt, 0.25f);
  // The friction is the share of speed kept per sixtieth of a second, so its 60th power is the
  // share kept after a whole second. The glide exponent weakens the braking: 0.1 becomes about
  // 0.19.
  double d = std::pow(static_cast<double>(tuning.fling_friction), 60.0);
  if (glide) d = std::pow(d, 0.72);
  // The distance is the integral of the falling speed over dt, v * (d^dt - 1) / ln d, so the way
  // covered hardly depends on the frame rate. With v = 1, d = 0.1 and dt = 1/60 it is about
  // 0.01635, a little under v * dt. expm1 stays exact for small arguments. The friction must not
  // be 1, since ln d is the divisor.
  double ln = std::log(d);
  float s = static_cast<float>(fling_velocity * std::expm1(dt * ln) / ln);
  // The widget that last took a scroll carries the fling while it is shown;
  // when there is none, or it takes nothing, the host scrolls.
  ScrollOutcome o = ScrollOutcome::none_taken();
  if (controller->last_scrolled) {
    o = scroll_widget_by_if_shown(*controller, *controller->last_scrolled, s);
    // A first() of 2 means the widget took nothing and the host is tried below. Otherwise the
    // widget's scroll gets the same follow-up that offer_scroll_to_host makes for the host.
    if (o.first() != 2) {
      if (o.moved()) after_scroll_moved(o);
      host_sync_main_window();
    }
  }
  if (o.first() == 2) o = offer_scroll_to_host(false, s);
  if (o.continues()) {
    // Applies the same decay as the distance above to the speed: a friction of 0.95 over one
    // sixtieth of a second keeps 0.95 of it.
    double keep = std::pow(static_cast<double>(tuning.fling_friction), dt * 60.0);
    if (glide) keep = std::pow(keep, 0.72);
    float v = static_cast<float>(fling_velocity * keep);
    float cutoff = glide ? std::max(0.55f * tuning.fling_min_velocity, kTiny) : tuning.fling_min_velocity;
    if (std::fabs(v) < cutoff) v = 0.0f;
    fling_velocity = v;
    if (std::fabs(v) < tuning.fling_min_velocity) {
      glide = false;
      fling_step_at.reset();
    }
  } else {
    // The scroll cannot go on, for example at an edge, so the remaining speed is dropped and the
    // next fling starts afresh.
    fling_velocity = 0.0f;
    glide = false;
    fling_step_at.reset();
  }
}

// Runs one frame in a fixed order: resize, fling, host sync, host frame, overlays, widget
// animations, rendering, then the reasons for another frame. Each step may change what the later
// ones read, so the render comes after all of them.
void HostDrivenApplication::run_main_window_frame() {
  if (!window_live) return;
  std::optional<Instant> frame_time;
  if (executor) frame_time = executor->begin_frame(now());
  // When the executor grants no frame time nothing has been touched yet, so a pending resize stays
  // pending for the next attempt.
  if (!frame_time) return;
  ++frames_run;
  overlay_pass_ran = false;
  // Pending resize.
  if (pending_resize) {
    // The window's present size is preferred to the one noted from the event, which may be out of
    // date by now. If both have a zero side the resize is dropped, so neither the controller nor
    // the surface is given an empty size.
    std::uint32_t w = 0, h = 0;
    if (window) std::tie(w, h) = window->inner_size_physical();
    if (w == 0 || h == 0) {
      w = pending_width;
      h = pending_height;
    }
    if (w == 0 || h == 0) {
      pending_resize = false;
    } else {
      pending_width = w;
      pending_height = h;
      float scale = window ? static_cast<float>(window->scale_factor()) : 1.0f;
      // Written as a negated comparison so that a NaN scale is also replaced by 0.1.
      if (!(scale >= 0.1f)) scale = 0.1f;
      qc::ViewportMetrics m{static_cast<float>(w), static_cast<float>(h), scale};
      if (!qc::metrics_equal(controller->metrics, m)) {
        qc::controller_set_display_scale(*controller, m);
        // Served by the host sync further down in this same frame.
        host_update = true;
      }
      bool was = pending_resize;
      pending_resize = false;
      if (was && executor) {
        // The surface is told even when the metrics came out equal, and the change time starts the
        // settling anew.
        executor->note_surface_resize(w, h);
        scene_changed = true;
        scene_change_at = now();
      }
    }
  }
  // Runs ahead of the host sync, so the host already sees the scrolled position in this frame.
  fling_step(*frame_time);
  host_sync_main_window();
  // Host frame decision.
  bool animating = host->is_animating();
  std::optional<Instant> next = host->next_deadline();
  bool run_host_frame = false;
  if (animating) {
    host_deadline.reset();
    run_host_frame = true;
  } else if (!next) {
    host_deadline.reset();
  } else {
    // The earlier of the kept and the newly named deadline holds. If the host first asked for 10
    // ms and now says 30 ms, it is still called at 10 ms.
    Instant kept = host_deadline ? std::min(*host_deadline, *next) : *next;
    if (!(kept > *frame_time)) {
      run_host_frame = true;
      // Only a deadline still ahead is kept; one that has passed is served by this run and would
      // otherwise count as due again.
      host_deadline = *next > *frame_time ? std::optional<Instant>(*next) : std::nullopt;
    } else {
      host_deadline = kept;
    }
  }
  bool host_changed = false;
  bool structure_moved = false;
  // Taken after the host sync, so only changes by the host's frame and the overlay pass below are
  // counted.
  const std::uint64_t structure_before = controller->structure_generation;
  if (run_host_frame) host_changed = host->frame(*controller, handles, frame_info());
  // Queued overlay commands run now; while overlays are open the pass runs
  // once every frame (re-placing them after a resize, refreshing the status
  // that tasks write), unless host sync already ran it in this frame.
  if (overlay_pending() || (!overlay_pass_ran && !handles.overlay->stack_empty())) run_overlay_pass();
  structure_moved = controller->structure_generation != structure_before;
  bool widgets_changed = qc::controller_advance_frame(*controller, *frame_time);
  if ((run_host_frame && host_changed) || structure_moved) {
    scene_changed = true;
    scene_change_at = now();
    request_main_window_frame();
  } else {
    if (widgets_changed) {
      scene_changed = true;
      scene_change_at = now();
    }
    // Read before the settling below may clear the flag, so the frame that settles the scene still
    // requests one last frame after itself.
    bool was_set = scene_changed;
    bool busy = native_drag_active() || std::fabs(fling_velocity) >= tuning.fling_min_velocity ||
                overlay_pending() || host->is_animating() || visible_widget_needs_frame();
    if (!busy && !widgets_changed && scene_changed) {
      Instant t = now();
      // With the last change at 0 ms, a frame at 10 ms keeps the flag and requests the next, and
      // one at 17 ms clears it. A missing change time counts as long enough ago.
      if (!scene_change_at || qc::instant_add_nanos(*scene_change_at, kSettleNs) <= t) {
        scene_changed = false;
        scene_change_at.reset();
        if (executor) executor->add_settle();
      }
    }
    if (was_set) request_main_window_frame();
  }
  std::uint8_t outcome = kFrameNothingRan;
  if (executor) outcome = executor->run_frame(*controller, last_scene_id, native_drag_active(), *frame_time);
  // Polled after the render so that requests raised during any step of this frame lead to another
  // one instead of waiting for an event.
  if (qc::controller_take_layout_requests(*controller)) request_main_window_frame();
  if (poll_scene_requests()) {
    host_update = true;
    request_main_window_frame();
  }
  if (std::fabs(fling_velocity) >= tuning.fling_min_velocity || overlay_pending() || host->is_animating() ||
      visible_widget_needs_frame())
    request_main_window_frame();
  // Open overlays are passed over again at the next poll; a frame that
  // changed something is followed by the next anyway.
  if (handles.overlay->stack_empty())
    overlay_poll_at.reset();
  else
    overlay_poll_at = qc::instant_add_nanos(now(), kOverlayPollNs);
  if (outcome == kFramePresented) {
    ++frames_presented;
    failed_frames_ = 0;
  } else if (outcome == kFrameNotPresented && executor && executor->ready() && ++failed_frames_ <= 3) {
    // The surface was out of date (a resize under it) or not available: the
    // executor took the window's size again, so the frame is tried again a
    // few times before waiting for the next event.
    request_main_window_frame();
  }
  if (outcome == kFramePresented && !first_frame_shown) {
    // The window is shown only once a frame has been presented, so it does not appear empty. The
    // wake then brings the host one more update through the runtime event.
    first_frame_shown = true;
    if (window) window->first_show();
    request_ui_wake();
  }
  if (executor) {
    if (auto err = executor->terminal_error()) {
      // The first error is kept, so a later one does not hide what went wrong first.
      if (!exit_error_) exit_error_ = *err;
      if (loop_) loop_->exit();
    }
  }
}

// Does for a frame whose presentation is reported later what run_main_window_frame does for one
// presented on the spot. Whichever comes first shows the window, and first_frame_shown keeps the
// other from doing it again.
void HostDrivenApplication::drain_executor_completions() {
  if (!executor) return;
  if (executor->drain_completions() != kFramePresented) return;
  ++frames_presented;
  failed_frames_ = 0;
  if (!first_frame_shown) {
    first_frame_shown = true;
    if (window) window->first_show();
    request_ui_wake();
  }
}

// ----- idle wait -------------------------------------------------------------------

std::optional<Instant> HostDrivenApplication::glide_next_step(Instant t) const {
  if (std::fabs(glide_distance) <= kTiny) return std::nullopt;
  // A glide without a step so far is due at once. The end time caps the next step: after a step at
  // 130 ms with the end at 140 ms, the next is due at 140, not 146.7.
  Instant next = glide_last_step ? qc::instant_add_nanos(*glide_last_step, kGlideStepNs) : t;
  if (glide_end && *glide_end < next) next = *glide_end;
  return next;
}

// Pays out the part of glide_distance due by now. This is the wheel's smooth scroll; the glide
// flag is a separate thing that only softens the braking of a fling.
void HostDrivenApplication::glide_step(Instant t0) {
  auto next = glide_next_step(t0);
  if (!next || *next > t0) return;
  Instant t = now();
  float step = 0.0f;
  if (!glide_end) {
    step = glide_distance;
    glide_distance = 0.0f;
  } else if (*glide_end > t) {
    Instant start = glide_last_step ? *glide_last_step : t;
    double total = seconds_between(start, *glide_end);
    double elapsed = seconds_between(start, t);
    // The share is the elapsed part of the time left since the last step, which gives an even
    // speed. With 0.7 to go over 140 ms, a step at 35 ms takes a quarter, 0.175; one at 70 ms
    // takes 35/105 of the remaining 0.525, again 0.175.
    double fraction = total <= kTiny ? 1.0 : std::min(1.0, elapsed / total);
    step = static_cast<float>(glide_distance * fraction);
    glide_distance -= step;
    glide_last_step = t;
  } else {
    // At or past the end the whole remainder goes in one step, so late wakes lose no distance.
    step = glide_distance;
    glide_distance = 0.0f;
    glide_end.reset();
    glide_last_step = t;
  }
  ScrollOutcome o = offer_scroll_to_host(true, step);
  if (o.continues()) {
    glide = o.glide();
  } else {
    fling_velocity = 0.0f;
    glide = false;
    fling_step_at.reset();
  }
}

// Runs before the loop sleeps: it takes finished frames, serves what is due, requests a frame if
// anything needs one and sets the earliest time to wake.
void HostDrivenApplication::prepare_wait(ActiveLoop& loop) {
  loop_ = &loop;
  if (executor && executor->bound_to_window()) {
    drain_executor_completions();
    // A frame of a new size in flight is waited for (16 ms at most) and
    // presented in this pass.
    const Instant deadline = qc::instant_add_nanos(now(), 16'000'000);
    while (executor && executor->resize_handoff_wait(deadline)) drain_executor_completions();
  }
  // A render worker that failed for good ends the run with its error.
  if (executor) {
    if (auto err = executor->terminal_error()) {
      if (!exit_error_) exit_error_ = *err;
      loop.exit();
      return;
    }
  }
  const Instant t0 = now();
  // Without a ready executor no frame could be drawn, so no timers are set and only an event wakes
  // the loop.
  if (!executor || !executor->ready()) {
    loop.set_wait();
    return;
  }
  host_sync_main_window();
  if (touch_active) check_long_tap();
  glide_step(t0);
  // The deadlines below depend on which nodes are shown, so the layout has to be current before
  // the walk.
  qc::controller_flush_layout(*controller);
  std::optional<Instant> node_deadline;
  for (const qc::WidgetNode& n : controller->nodes) {
    node_deadline = qc::earlier_deadline(node_deadline, node_wake_deadline(*controller, n));
  }
  bool node_due = node_deadline && *node_deadline <= t0;
  bool animating = host->is_animating();
  std::optional<Instant> next = host->next_deadline();
  if (animating || !next) {
    host_deadline.reset();
  } else {
    host_deadline = host_deadline ? std::min(*host_deadline, *next) : *next;
  }
  bool host_due = host_deadline && *host_deadline <= t0;
  Instant t = now();
  bool content_due = false;
  // Unpublished content is looked at only when the executor names no pacing deadline; otherwise
  // its next_wake below brings the loop back.
  if (!executor->pacing_deadline_after(t)) {
    content_due = !executor->settled_and_published(controller->translate_generation(),
                                                   controller->structure_generation);
  }
  bool timer_due = false;
  const bool overlay_poll_due = overlay_poll_at && *overlay_poll_at <= t;
  // Cleared here and set again by the requested frame if overlays are still open.
  if (overlay_poll_due) overlay_poll_at.reset();
  std::optional<Instant> focused = focused_wake_deadline(*controller);
  // The deadline kept from the last wait is tested first because the widget may already name its
  // following one. If it was due at 500 ms and the loop wakes at 501, the widget may now say 1000,
  // and only the kept time shows that a repaint is owed.
  if (kept_wake && *kept_wake <= t) {
    kept_wake.reset();
    timer_due = true;
  } else if (focused && *focused <= t) {
    timer_due = true;
  }
  bool wants_frame = std::fabs(fling_velocity) >= tuning.fling_min_velocity || overlay_pending() || animating;
  if (!wants_frame) wants_frame = visible_widget_needs_frame();
  executor->set_animation_active(wants_frame);
  if (timer_due) {
    // Widgets whose own deadline falls within the next 1/60 s are invalidated;
    // when none is, the whole tree.
    bool any = false;
    Instant horizon = qc::instant_add_nanos(t, kGlideStepNs);
    for (qc::WidgetNode& n : controller->nodes) {
      auto d = n.widget ? n.widget->next_repaint_deadline() : std::nullopt;
      if (d && *d <= horizon) {
        qc::controller_invalidate_widget(*controller, n.id);
        any = true;
      }
    }
    if (!any) qc::controller_invalidate_all(*controller, 1);
    request_main_window_frame();
  } else if (host_due || content_due || node_due || wants_frame || overlay_poll_due) {
    request_main_window_frame();
  }
  std::optional<Instant> wake;
  auto candidate = [&](std::optional<Instant> c) {
    // Times at or before t0 were dealt with above. Taking one as the wake time would make the loop
    // return at once instead of sleeping.
    if (c && *c > t0) wake = qc::earlier_deadline(wake, c);
  };
  kept_wake = (focused && *focused > t0) ? focused : std::nullopt;
  candidate(focused);
  candidate(node_deadline);
  candidate(host_deadline);
  candidate(overlay_poll_at);
  if (std::fabs(glide_distance) > kTiny) candidate(glide_next_step(t0));
  if (touch_active && long_tap_start) candidate(qc::instant_add_nanos(*long_tap_start, kLongTapHoldNs));
  candidate(executor->next_wake(t0));
  // The deadline is read after the step, since the step may change it.
  executor->idle_step(t0);
  candidate(executor->idle_deadline());
  if (wake) {
    loop.set_wait_until(*wake);
  } else {
    loop.set_wait();
  }
}

// ----- input passes ----------------------------------------------------------------

bool HostDrivenApplication::pointer_move_pass(double x, double y) {
  if (!window) return false;
  qc::Vec2 p = ndc(x, y);
  // The cursor is set on every move, whether or not a widget reacts to it.
  window->apply_cursor(hover_cursor_at(*controller, p));
  if (qc::controller_dispatch_pointer_move(*controller, p)) {
    react();
    return true;
  }
  return false;
}

void HostDrivenApplication::pointer_down_pass(std::uint8_t button, double x, double y) {
  if (!window) return;
  if (qc::controller_dispatch_pointer_down(*controller, ndc(x, y), button)) react();
}

// The answer tells the caller whether a widget took the release; if not, a left release goes on to
// tap_pass.
bool HostDrivenApplication::pointer_release_pass(std::uint8_t button, double x, double y) {
  if (!window) return false;
  if (qc::controller_dispatch_mouse_up(*controller, ndc(x, y), button)) {
    react();
    return true;
  }
  return false;
}

void HostDrivenApplication::tap_pass(double x, double y) {
  if (!window) return;
  // Only the widget the press went to, released over the part it pressed.
  qc::controller_dispatch_release_tap(*controller, ndc(x, y));
  // The host is asked whatever the tap did, but unlike react this requests no frame itself: the
  // sync does so when layout or structure changed.
  host_update = true;
  host_sync_main_window();
  update_input_method();
}

void HostDrivenApplication::focus_at_point_pass(double x, double y) {
  if (!window) return;
  if (qc::controller_focus_at_point(*controller, ndc(x, y))) react();
}

// The command form is tried only if no widget took the plain key press, so one press is not
// handled twice.
bool HostDrivenApplication::key_pass(bool repeat, std::uint8_t command) {
  return qc::controller_dispatch_key(*controller, command, true, repeat) ||
         qc::controller_dispatch_key_command(*controller, command);
}

bool HostDrivenApplication::text_pass(std::string_view text) {
  return qc::controller_dispatch_text(*controller, text);
}

void HostDrivenApplication::note_occlusion(bool occluded) {
  if (!executor) return;
  // Visible and occluded are opposites, so equal values mean the executor is out of step; repeated
  // events of the same kind change nothing.
  if (executor->visible() == occluded) executor->set_visible(!occluded);
}

}  // namespace daxo::quorrel_app::runtime
