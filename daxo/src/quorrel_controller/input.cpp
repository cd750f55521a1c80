// Input routing: pointer, touch, tap and hover (hit testing and the point
// dispatch), scroll dispatch and gestures, focus and keyboard, and the frame
// pass entries that follow display changes and animations.
#include "quorrel_controller/input.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorrel_base/log.hpp"

namespace daxo::quorrel_controller {

namespace {

constexpr const char* kLogTarget = "daxo::quorrel_controller";

// Edges count as inside, so a point on the border of two neighbours lies in both, and the order of
// the search decides which one gets it.
bool inside(const LayoutRect& r, Vec2 p) {
  return r.center.x - r.size.x / 2 <= p.x && p.x <= r.center.x + r.size.x / 2 &&
         r.center.y - r.size.y / 2 <= p.y && p.y <= r.center.y + r.size.y / 2;
}

// The widget's own coordinate space: the origin is the frame's centre, matching local_point, and
// the size is the laid-out one.
LayoutRect local_rect(const WidgetNode& n) { return {{0, 0}, n.frame.size}; }

// Looks at the node's own flags alone. Hidden ancestors are handled by the walks, which do not go
// below a node that fails this.
bool eligible(const WidgetNode& n) { return n.visible && n.layout_visible; }

// Frames are stale while a layout is pending, so entry points that search by position call this
// first.
void flush_if_needed(Controller& c) {
  if (c.needs_layout) controller_flush_layout(c);
}

// The frame used for calls into a widget: its window frame, or the laid-out
// frame where none is available.
LayoutRect call_frame(const Controller& c, const WidgetNode& n) {
  return controller_widget_frame(c, n.id).value_or(n.frame);
}

Vec2 local_point(const LayoutRect& frame, Vec2 p) { return {p.x - frame.center.x, p.y - frame.center.y}; }

// handled means a widget took the event. stop ends the search even though nobody took it, as when
// a widget blocks what lies behind it.
struct DispatchResult {
  bool handled = false;
  bool stop = false;
};

enum class Target { Press, Activate, Secondary, LongPress };

// Offers the event to one widget and, if it accepts, updates press, focus and repaint state. The
// point must lie in the widget's window frame. The wish for focus is read before each callback, so
// the decision rests on the state before the event changed it.
bool run_target(Controller& c, Target target, WidgetId id, Vec2 point, std::uint8_t button,
                bool* stop_anyway) {
  WidgetNode* n = c.node(id);
  if (!n) return false;
  const std::optional<LayoutRect> frame = controller_widget_frame(c, id);
  if (!frame || !inside(*frame, point)) return false;
  QuorrelWidget* w = n->widget.get();
  const Vec2 lp = local_point(*frame, point);
  const LayoutRect lr = local_rect(*n);
  const ViewportMetrics m = c.metrics;
  switch (target) {
    case Target::Press: {
      const bool focus = w->focus_on_press();
      // A refusal leaves the recorded press alone, and the caller may go on to offer the press to
      // another widget.
      if (!w->on_press(lp, lr, m, button)) return false;
      c.pressed = id;
      c.pressed_button = button;
      // A press on a widget that does not want focus leaves the current focus in place, unlike
      // activation and secondary press, which clear it.
      if (c.window_active && focus) controller_focus_widget(c, id);
      controller_invalidate_widget(c, id);
      return true;
    }
    case Target::Activate: {
      const bool focus = w->focus_on_activate();
      if (!w->on_activate(lp, lr, m)) {
        // The node is looked up again because the callback may have changed the tree. A blocking
        // widget that refuses a tap still takes the focus away, provided the caller passed
        // stop_anyway.
        const WidgetNode* nn = c.node(id);
        if (nn && nn->params.hit_mode == kHitStops && stop_anyway) {
          controller_clear_focus(c);
          *stop_anyway = true;
        }
        return false;
      }
      if (focus) {
        controller_focus_widget(c, id);
      } else {
        controller_clear_focus(c);
      }
      controller_invalidate_widget(c, id);
      return true;
    }
    case Target::Secondary: {
      const bool focus = w->accepts_focus();
      if (!w->on_secondary_press(lp, lr, m)) return false;
      // With the window inactive, even a widget that accepts focus ends up on the clearing branch.
      if (c.window_active && focus) {
        controller_focus_widget(c, id);
      } else {
        controller_clear_focus(c);
      }
      controller_invalidate_widget(c, id);
      return true;
    }
    case Target::LongPress:
      return controller_long_press_widget(c, id, point);
  }
  return false;
}

// What a point dispatch remembers or is bound to: a press records every
// widget it is offered to; the tap of its release runs only on those, and
// only on the part of each that the press was on.
struct PressRoute {
  std::vector<TapPressTarget>* record = nullptr;
  const std::vector<TapPressTarget>* allowed = nullptr;
};

// Searches depth first, later children before earlier ones and children before their parent.
// Children are reached only through a parent whose frame holds the point. The first handled or
// stop result ends the search at every level above.
DispatchResult dispatch_node(Controller& c, WidgetId id, Vec2 point, Target target, std::uint8_t button,
                             const PressRoute& route) {
  const WidgetNode* n = c.node(id);
  if (!n || !eligible(*n)) return {};
  const std::optional<LayoutRect> frame = controller_widget_frame(c, id);
  if (!frame || !inside(*frame, point)) return {};
  // Copied because a callback further down may add or remove children while the loop runs. The
  // node itself is looked up again afterwards for the same reason.
  const std::vector<WidgetId> children = n->children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const DispatchResult r = dispatch_node(c, *it, point, target, button, route);
    if (r.handled || r.stop) return r;
  }
  n = c.node(id);
  // Modes below kHitStops never take the event themselves, though their children had their chance
  // above.
  if (!n || n->params.hit_mode < kHitStops) return {};
  const std::uint8_t mode = n->params.hit_mode;
  // Recorded before the widget answers, so one that refuses the press can still be activated by
  // the tap that follows.
  if (route.record) route.record->push_back({id, local_point(*frame, point)});
  if (route.allowed) {
    // A release over a widget the press never reached, or over another part
    // of the pressed one, ends the tap there: nothing is activated and the
    // focus stays.
    const auto& allowed = *route.allowed;
    const auto at =
        std::find_if(allowed.begin(), allowed.end(), [&](const TapPressTarget& t) { return t.id == id; });
    if (at == allowed.end()) return {false, true};
    WidgetNode* wn = c.node(id);
    if (!wn->widget->release_in_pressed_part(at->local, local_point(*frame, point), local_rect(*wn),
                                             c.metrics))
      return {false, true};
  }
  bool stop_anyway = false;
  const bool handled = run_target(c, target, id, point, button, &stop_anyway);
  // A kHitStops widget ends the search even when it refuses. With a higher mode a refusal returns
  // {false, false}, and the search goes on to earlier siblings and then the parent.
  if (mode == kHitStops) return {handled, true};
  return {handled, handled};
}

// Activates the window and settles the layout before searching, since the frames tested must be
// current. Roots are tried last to first. A search that was stopped but not handled returns false,
// just like one that found nothing.
bool dispatch_point(Controller& c, Vec2 point, Target target, std::uint8_t button,
                    const PressRoute& route = {}) {
  if (!c.window_active) controller_set_window_active(c, true);
  flush_if_needed(c);
  const std::vector<WidgetId> roots = c.roots;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    const DispatchResult r = dispatch_node(c, *it, point, target, button, route);
    if (r.handled || r.stop) return r.handled;
  }
  return false;
}

// Looks for the widget under the point without offering it an event. The last root is tried first,
// as in dispatch_point.
std::optional<WidgetId> hit_roots(Controller& c, Vec2 point) {
  const std::vector<WidgetId> roots = c.roots;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    if (auto hit = controller_hit_test(c, *it, point)) return hit;
  }
  return std::nullopt;
}

// From the hit widget up to the first widget that reports scroll metrics.
std::optional<WidgetId> scroll_ancestor(Controller& c, WidgetId from) {
  // The starting widget counts too. The walk ends with no result at a root or at a parent that is
  // no longer mounted.
  const WidgetNode* n = c.node(from);
  while (n) {
    if (n->widget->scroll_metrics()) return n->id;
    if (!n->parent) return std::nullopt;
    n = c.node(*n->parent);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- pointer

bool controller_set_window_active(Controller& c, bool active) {
  // Repeating the current state does nothing, so widgets hear about real changes alone.
  if (active == c.window_active) return false;
  c.window_active = active;
  bool changed = false;
  if (!active) {
    // Each call stands on the right of |=, which does not short-circuit, so all four clean-ups run
    // whatever the earlier ones return.
    changed |= controller_end_pointer_scroll(c, true);
    changed |= controller_end_touch_scroll(c, true);
    changed |= controller_cancel_press(c);
    changed |= controller_clear_hover(c);
  }
  // The ids are copied first and each widget is looked up again, because a callback may change the
  // node store.
  std::vector<WidgetId> ids;
  ids.reserve(c.nodes.size());
  for (const WidgetNode& n : c.nodes) ids.push_back(n.id);
  for (WidgetId id : ids) {
    QuorrelWidget* w = c.widget(id);
    if (w && w->set_window_focused(active)) {
      controller_invalidate_widget(c, id);
      changed = true;
    }
  }
  return changed;
}

// Returns the deepest widget at the point whose mode lets it be hit, with later children tried
// first. Unlike dispatch_node it also honours the clip a parent puts on each child, so
// scrolled-out content is not found.
std::optional<WidgetId> controller_hit_test(Controller& c, WidgetId id, Vec2 point) {
  const WidgetNode* n = c.node(id);
  if (!n || !eligible(*n)) return std::nullopt;
  const std::optional<LayoutRect> frame = controller_widget_frame(c, id);
  if (!frame || !inside(*frame, point)) return std::nullopt;
  // Both the layout parameter and the widget have to ask for clipping; otherwise a child is
  // limited by its own and its ancestors' frames alone.
  const bool clip_children = n->params.clip && n->widget->clips_content();
  const std::vector<WidgetId> children = n->children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (clip_children) {
      ClipShape clip = parent_child_clip(c, id, *it);
      // The clip moves with the node's own scroll displacement.
      clip.move_by(frame->center.x - c.node(id)->frame.center.x,
                   frame->center.y - c.node(id)->frame.center.y);
      if (!inside(clip.bounds, point)) continue;
    }
    if (auto hit = controller_hit_test(c, *it, point)) return hit;
  }
  n = c.node(id);
  if (n && n->params.hit_mode >= kHitStops) return id;
  return std::nullopt;
}

// A press with button 0 can start two things at once: a scroll gesture that is merely armed, and a
// press on a widget. Later movement decides between them in controller_dispatch_pointer_move. A
// gesture still running from before is ended as interrupted.
bool controller_dispatch_pointer_down(Controller& c, Vec2 point, std::uint8_t button) {
  if (!c.window_active) controller_set_window_active(c, true);
  flush_if_needed(c);
  controller_end_pointer_scroll(c, true);
  if (button == 0) {
    if (auto hit = hit_roots(c, point)) {
      if (auto container = scroll_ancestor(c, *hit)) {
        // The nearest scrolling ancestor alone is asked. If it declines drag scrolling, containers
        // further out are not tried.
        if (c.widget(*container)->accepts_pointer_drag_scroll()) {
          c.pointer_scroll = {*container, point, point, kScrollArmed};
        }
      }
    }
  }
  // Other buttons neither arm a scroll nor touch the tap recorded for button 0.
  if (button != 0) return dispatch_point(c, point, Target::Press, button);
  std::vector<TapPressTarget> offered;
  c.tap_press.reset();
  const bool handled = dispatch_point(c, point, Target::Press, button, {&offered, nullptr});
  // Stored after the dispatch, so handlers run with no tap pending. An empty list still counts as
  // a press: the release tap then ends at the first widget that could take it, since none is on
  // the list.
  c.tap_press = std::move(offered);
  return handled;
}

// The states are checked in a fixed order: a running scroll, an armed one, a held press, and hover
// last. Hover therefore does not change while a widget is pressed. The result tells whether the
// move scrolled or changed something.
bool controller_dispatch_pointer_move(Controller& c, Vec2 point) {
  if (c.touch_scroll && !c.pressed) return false;
  PointerScrollGesture& g = c.pointer_scroll;
  if (g.state == kScrollScrolling) {
    const float delta = point.y - g.last.y;
    g.last = point;
    controller_scroll_by(c, g.widget, delta);
    return true;
  }
  if (g.state == kScrollArmed) {
    // Equals 8 logical pixels of vertical travel. In a window 800 pixels high at scale 1 it is 16
    // / 800 = 0.02, and 0.02 * 800 / 2 = 8. Sideways movement does not count.
    const float threshold = 16.0f * c.metrics.scale / std::max(c.metrics.height_px, 1.0f);
    if (std::fabs(point.y - g.start.y) >= threshold) {
      // The travel since the press in logical pixels, the unit in which the pressed widget is
      // asked to yield.
      const Vec2 drag{(point.x - g.start.x) * c.metrics.width_px / (2 * c.metrics.scale),
                      (point.y - g.start.y) * c.metrics.height_px / (2 * c.metrics.scale)};
      // Yielding runs widget callbacks, so the container is looked up again afterwards before it
      // is used.
      if (controller_offer_drag_to_press(c, drag) && c.node(c.pointer_scroll.widget)) {
        PointerScrollGesture& gs = c.pointer_scroll;
        c.widget(gs.widget)->stop_scroll_motion(monotonic_now());
        gs.state = kScrollScrolling;
        // While armed, last stays at the press point, so this first step covers the whole travel
        // and the distance spent on the threshold is not lost.
        const float delta = point.y - gs.last.y;
        gs.last = point;
        controller_scroll_by(c, gs.widget, delta);
        return true;
      }
      // The pressed widget kept its press or the container is gone. The gesture is disarmed for
      // good, and this move goes on to the press handling below.
      c.pointer_scroll.state = kScrollIdle;
    }
  }
  if (c.pressed) {
    const WidgetId id = *c.pressed;
    WidgetNode* n = c.node(id);
    if (!n) {
      c.pressed.reset();
      c.pressed_button = kNoButton;
      return false;
    }
    // The point is not tested against the frame, so a drag that leaves the pressed widget keeps
    // reaching it, with local coordinates beyond its rect.
    const LayoutRect frame = call_frame(c, *n);
    const std::uint8_t button = c.pressed_button == kNoButton ? 0 : c.pressed_button;
    QuorrelWidget* w = n->widget.get();
    bool changed = w->on_press_move(point, local_point(frame, point), local_rect(*n), c.metrics, button);
    // A drag of a selection handle may concern another widget, so the pressed one hands it over
    // here and the controller passes it to its target.
    if (auto drag = w->take_handle_drag()) {
      changed |= controller_move_selection_handle(c, drag->target, drag->handle, drag->point);
    }
    if (changed) {
      controller_invalidate_widget(c, id);
      return true;
    }
    return false;
  }
  flush_if_needed(c);
  const std::optional<WidgetId> hit = hit_roots(c, point);
  if (hit) {
    std::optional<WidgetId> old;
    bool changed = false;
    if (!c.hovered) {
      c.hovered = *hit;
    } else if (*c.hovered != *hit) {
      old = c.hovered;
      // The old widget loses its hover before the new one is told, and the controller names
      // neither of them as hovered in between.
      c.hovered.reset();
      if (WidgetNode* on = c.node(*old)) changed |= on->widget->clear_hover(local_rect(*on), c.metrics);
      c.hovered = *hit;
    }
    if (WidgetNode* hn = c.node(*hit)) {
      const LayoutRect frame = call_frame(c, *hn);
      changed |= hn->widget->on_hover_move(local_point(frame, point), local_rect(*hn), c.metrics);
    }
    // The two results are merged, so a change in either widget repaints both.
    if (changed) {
      controller_invalidate_widget(c, *hit);
      if (old) controller_invalidate_widget(c, *old);
      return true;
    }
    return false;
  }
  // The pointer is over no widget, so the last hovered one has to be told; no later move would do
  // it once the record is cleared.
  if (c.hovered) {
    const WidgetId old = *c.hovered;
    c.hovered.reset();
    WidgetNode* on = c.node(old);
    if (on && on->widget->clear_hover(local_rect(*on), c.metrics)) {
      controller_invalidate_widget(c, old);
      return true;
    }
  }
  return false;
}

namespace {

// The pressed widget gives up its press (and the hover): cancelled, not
// released. The press's tap stays for the caller to keep or drop.
bool cancel_pressed_widget(Controller& c) {
  if (!c.pressed) return false;
  const WidgetId id = *c.pressed;
  // The record is cleared before the callbacks, so they run with no press held.
  c.pressed.reset();
  c.pressed_button = kNoButton;
  bool changed = false;
  if (WidgetNode* n = c.node(id)) {
    QuorrelWidget* w = n->widget.get();
    changed |= w->cancel_press();
    changed |= w->clear_hover(local_rect(*n), c.metrics);
  }
  controller_invalidate_widget(c, id);
  return changed;
}

// Asks the pressed widget to give way to a scroll. A refusal changes nothing. With no press, or
// with the pressed widget gone, the scroll goes ahead. The recorded tap is left alone, which
// controller_begin_touch_scroll relies on when it calls this directly.
bool offer_drag(Controller& c, Vec2 travel) {
  if (c.pressed) {
    if (QuorrelWidget* w = c.widget(*c.pressed)) {
      if (!w->yields_press_to_scroll(travel)) return false;
    }
  }
  cancel_pressed_widget(c);
  controller_clear_hover(c);
  return true;
}

}  // namespace

bool controller_offer_drag_to_press(Controller& c, Vec2 travel) {
  if (!offer_drag(c, travel)) return false;
  // The drag scrolls: its release is no tap.
  c.tap_press.reset();
  return true;
}

// Ends a scroll gesture or releases the pressed widget. When the release is not taken, the
// recorded tap stays for controller_dispatch_release_tap, which therefore has to come after this
// call.
bool controller_dispatch_mouse_up(Controller& c, Vec2 point, std::uint8_t button) {
  // True only if the gesture was really scrolling. An armed one is quietly disarmed here, and the
  // release goes on to the pressed widget.
  if (button == 0 && controller_end_pointer_scroll(c, false)) {
    c.tap_press.reset();
    return true;
  }
  if (!c.pressed) return false;
  const WidgetId id = *c.pressed;
  c.pressed.reset();
  const std::uint8_t stored = c.pressed_button;
  c.pressed_button = kNoButton;
  WidgetNode* n = c.node(id);
  if (!n) return false;
  const LayoutRect frame = call_frame(c, *n);
  // The widget is told the button that began the press, not the one reported now. The argument
  // serves as a fallback when none was stored.
  const bool handled = n->widget->on_release(local_point(frame, point), local_rect(*n), c.metrics,
                                             stored == kNoButton ? button : stored);
  controller_invalidate_widget(c, id);
  // A release the pressed widget took is no tap.
  if (handled && button == 0) c.tap_press.reset();
  return handled;
}

// Like the mouse release, but a finger leaves nothing behind: the pressed widget also loses its
// press and hover, whether or not it took the release.
bool controller_dispatch_touch_up(Controller& c, Vec2 point) {
  controller_end_pointer_scroll(c, true);
  // This touch halted a scroll in motion, so lifting the finger is used up by that. The press and
  // its tap are dropped, and the release counts as handled.
  if (c.touch_stopped_scroll) {
    c.touch_stopped_scroll = false;
    controller_cancel_press(c);
    return true;
  }
  if (!c.pressed) return false;
  const WidgetId id = *c.pressed;
  c.pressed.reset();
  c.pressed_button = kNoButton;
  bool handled = false;
  if (WidgetNode* n = c.node(id)) {
    const LayoutRect frame = call_frame(c, *n);
    QuorrelWidget* w = n->widget.get();
    handled = w->on_touch_release(local_point(frame, point), local_rect(*n), c.metrics);
    (void)w->cancel_press();
    (void)w->clear_hover(local_rect(*n), c.metrics);
  }
  // Another widget's hover is left as it is.
  if (c.hovered == id) c.hovered.reset();
  controller_invalidate_widget(c, id);
  if (handled) c.tap_press.reset();
  return handled;
}

bool controller_cancel_press(Controller& c) {
  // A cancelled press never taps.
  c.tap_press.reset();
  return cancel_pressed_widget(c);
}

// The result tells whether the widget's look changed, not whether there was a hover to clear. The
// repaint is asked for either way.
bool controller_clear_hover(Controller& c) {
  if (!c.hovered) return false;
  const WidgetId id = *c.hovered;
  c.hovered.reset();
  bool changed = false;
  if (WidgetNode* n = c.node(id)) changed = n->widget->clear_hover(local_rect(*n), c.metrics);
  controller_invalidate_widget(c, id);
  return changed;
}

// Runs without a PressRoute, so the tap is not tied to an earlier press and may activate whichever
// widget accepts it at the point.
bool controller_dispatch_tap_at_point(Controller& c, Vec2 point) {
  return dispatch_point(c, point, Target::Activate, 0);
}

// Completes a press as a tap, limited to the widgets that were offered the press. It does nothing
// if the press was cancelled, turned into a scroll or was taken by its release.
bool controller_dispatch_release_tap(Controller& c, Vec2 point) {
  if (!c.tap_press) return false;
  // Moving the list out leaves the optional engaged, so the reset after it is what prevents a
  // second tap. Both happen before the dispatch because allowed has to outlive it.
  const std::vector<TapPressTarget> allowed = std::move(*c.tap_press);
  c.tap_press.reset();
  return dispatch_point(c, point, Target::Activate, 0, {nullptr, &allowed});
}

// Goes through the secondary press, so the widget must accept that event; being focusable is not
// enough.
bool controller_focus_at_point(Controller& c, Vec2 point) {
  return dispatch_point(c, point, Target::Secondary, 0);
}

bool controller_dispatch_long_press(Controller& c, Vec2 point) {
  return dispatch_point(c, point, Target::LongPress, 0);
}

bool controller_press_widget(Controller& c, WidgetId id, Vec2 point, std::uint8_t button) {
  return run_target(c, Target::Press, id, point, button, nullptr);
}

// Skips the search but keeps the focus rules of a tap. Since stop is passed, a blocking widget
// that refuses still clears the focus.
bool controller_activate_widget_at(Controller& c, WidgetId id, Vec2 point) {
  bool stop = false;
  return run_target(c, Target::Activate, id, point, 0, &stop);
}

bool controller_secondary_press_widget(Controller& c, WidgetId id, Vec2 point) {
  return run_target(c, Target::Secondary, id, point, 0, nullptr);
}

// The widget has to announce the wish for a long press and then accept it. A refusal at either
// step leaves focus and repaint state as they were, and success never clears another widget's
// focus unless this one takes it.
bool controller_long_press_widget(Controller& c, WidgetId id, Vec2 point) {
  WidgetNode* n = c.node(id);
  if (!n) return false;
  const std::optional<LayoutRect> frame = controller_widget_frame(c, id);
  if (!frame || !inside(*frame, point)) return false;
  QuorrelWidget* w = n->widget.get();
  const bool focus = w->accepts_focus();
  const std::optional<LongPressWish> wish = w->wants_long_press();
  if (!wish || !wish->takes_long_press) return false;
  if (!w->on_long_press(local_point(*frame, point), local_rect(*n), c.metrics)) return false;
  if (c.window_active && focus) controller_focus_widget(c, id);
  controller_invalidate_widget(c, id);
  return true;
}

// ---------------------------------------------------------------- scrolling

std::optional<Vec2> controller_widget_local_centre(const Controller& c, WidgetId id) {
  const WidgetNode* n = c.node(id);
  if (!n) return std::nullopt;
  // The laid-out centre as stored in the node, not the window frame that controller_widget_frame
  // gives.
  return n->frame.center;
}

// Takes the mark off every ancestor but not off the node itself. It belongs after a layout of just
// this subtree, which leaves the ancestors with nothing to do on its behalf.
void controller_clear_ancestor_layout_marks(Controller& c, WidgetId id) {
  const WidgetNode* n = c.node(id);
  if (!n || !n->parent) return;
  WidgetNode* p = c.node(*n->parent);
  while (p) {
    p->subtree_layout_dirty = false;
    if (!p->parent) break;
    p = c.node(*p->parent);
  }
}

namespace {

// W's frame centre relative to its parent's, with W's frame size.
std::optional<std::pair<LayoutRect, Vec2>> resolved_rect(const Controller& c, WidgetId id) {
  // Gives the pair controller_layout_subtree needs: the rect relative to the parent, and the
  // parent's centre. With a centre at 0.5 and the parent's at 0.3, the relative centre is 0.2. A
  // root, or a node whose parent is missing, is measured from 0.
  const WidgetNode* n = c.node(id);
  if (!n) return std::nullopt;
  Vec2 parent_centre{0, 0};
  if (n->parent) parent_centre = controller_widget_local_centre(c, *n->parent).value_or(Vec2{0, 0});
  LayoutRect r{{n->frame.center.x - parent_centre.x, n->frame.center.y - parent_centre.y}, n->frame.size};
  return std::pair<LayoutRect, Vec2>{r, parent_centre};
}

// Runs the job a widget left for the controller and lays out its subtree afterwards. Returns
// false, with nothing laid out, when there is no job.
bool run_job_and_relayout(Controller& c, WidgetId id) {
  QuorrelWidget* w = c.widget(id);
  if (!w) return false;
  std::optional<ControllerJob> job = w->take_controller_job();
  if (!job || !*job) return false;
  (*job)(c, id);
  // Worked out after the job, which may have changed the tree or removed the widget.
  if (auto rr = resolved_rect(c, id)) controller_layout_subtree(c, id, rr->second, rr->first);
  controller_clear_ancestor_layout_marks(c, id);
  // The subtree was laid out just now, so a request raised by the job must not set off a full
  // layout pass at the next flush.
  c.needs_layout = false;
  return true;
}

}  // namespace

// Walks up from the widget under the point and gives the wheel to the first one that scrolls or
// absorbs it. That widget ends the walk even if it cannot move any further; the outcome and
// absorbed fields let the caller decide what follows.
WheelRoute controller_wheel_at(Controller& c, WidgetId root, Vec2 point, float delta) {
  flush_if_needed(c);
  WheelRoute route;
  for (std::optional<WidgetId> id = controller_hit_test(c, root, point); id;) {
    const WidgetNode* n = c.node(*id);
    if (n == nullptr) break;
    QuorrelWidget* w = n->widget.get();
    const bool keeps = w->absorbs_wheel();
    if (w->is_scroll_container() || w->accepts_pointer_drag_scroll() || keeps) {
      route.target = *id;
      // The widget learns where the wheel was before it scrolls. This order matters to a widget
      // whose reaction depends on the position.
      w->wheel_at(local_point(call_frame(c, *n), point), local_rect(*n), c.metrics);
      route.outcome = controller_scroll_by(c, *id, delta);
      route.absorbed = keeps;
      return route;
    }
    // At a root this becomes empty and ends the loop, leaving a route without a target.
    id = n->parent;
  }
  return route;
}

// Scrolls one widget and brings the scene up to date by one of several routes: a new layout, a
// partial scene update, moving cached scenes, or a repaint. An empty outcome means the widget did
// not scroll.
ScrollOutcome controller_scroll_by(Controller& c, WidgetId id, float delta) {
  flush_if_needed(c);
  QuorrelWidget* w = c.widget(id);
  if (!w) return {};
  const bool applied = c.wheel_input ? w->scroll_by(c.metrics, delta) : w->apply_scroll(c.metrics, delta);
  if (!applied) return {};
  // The scroll may have removed the widget. It did happen, though, so it is reported as applied,
  // with no edge and no boost.
  w = c.widget(id);
  if (!w) return {true, false, false};
  const ScrollOutcome outcome{true, w->scroll_hit_edge(), w->scroll_boost()};
  const bool relayout = w->needs_scroll_relayout();
  // Translation and request are both taken before the branches, so the one a branch does not use
  // is not left behind for the next scroll.
  const std::optional<ScrollTranslation> translation = w->take_scroll_translation();
  const std::optional<ScrollRequest> request = w->take_scroll_request();
  // Remembered so that a touch on this container can tell that it halted its motion.
  c.last_scrolled = id;
  const bool metrics_on = controller_metrics_enabled();

  if (relayout) {
    if (metrics_on) ++c.activity.scroll_layout;
    // The widget keeps its present frame as the bounds for the new layout. The comparison with the
    // assigned frame below feeds the debug log and does not affect the result.
    if (auto rr = resolved_rect(c, id)) {
      const WidgetNode* n = c.node(id);
      const LayoutRect& req = n->assigned_frame;
      const LayoutRect& res = rr->first;
      const bool differs = std::fabs(req.center.x - res.center.x) > kTinyDelta ||
                           std::fabs(req.center.y - res.center.y) > kTinyDelta ||
                           std::fabs(req.size.x - res.size.x) > kTinyDelta ||
                           std::fabs(req.size.y - res.size.y) > kTinyDelta;
      if (differs && daxo::log::enabled(kLogTarget, daxo::log::Level::Debug)) {
        daxo::log::write(kLogTarget, daxo::log::Level::Debug,
                         "scroll relayout adjusted bounds for " + widget_id_debug(id) +
                             ": requested=" + layout_rect_debug(req) + " resolved=" + layout_rect_debug(res));
      }
      controller_layout_subtree(c, id, rr->second, rr->first);
    }
    run_job_and_relayout(c, id);
    // A request the scene update turns down falls through to the last branch, where a translation
    // may still serve.
    controller_invalidate_widget(c, id);
  } else if (request && controller_scroll_scene_update(c, id, *request)) {
    run_job_and_relayout(c, id);
  } else {
    bool used = false;
    if (translation && !is_tiny(translation->delta.x, translation->delta.y)) {
      // Names the child list that moved, so that cached scenes holding it can be shifted without
      // painting its contents again.
      const TransformKey key = TransformKey::child_list(id, translation->child_key);
      const SceneTranslation t = delta_translation(translation->delta.x, translation->delta.y, c.metrics);
      if (WidgetNode* n = c.node(id)) used |= visual_scene_add_translation(n->own_scene, key, t.ndc, t.px);
      // The subtree scenes of this node and all its ancestors may each hold the moved content.
      // Every one has to be shifted, or an ancestor's cached scene would show the old position.
      const WidgetNode* n = c.node(id);
      while (n) {
        WidgetNode* mn = c.node(n->id);
        used |= visual_scene_add_translation(mn->subtree_scene, key, t.ndc, t.px);
        if (!n->parent) break;
        n = c.node(*n->parent);
      }
      if (used) {
        translate_log_push(c, key, translation->delta);
        if (metrics_on) ++c.activity.cached_translate;
      }
    }
    // No cached scene took the shift, or there was nothing worth shifting, so the widget is
    // painted again.
    if (!used) {
      if (metrics_on) ++c.activity.scroll_scene;
      controller_invalidate_widget(c, id);
    }
  }
  if (QuorrelWidget* ww = c.widget(id); ww && ww->take_scroll_changed()) controller_invalidate_widget(c, id);
  return outcome;
}

// Returns true only when a gesture was scrolling; an armed one is just disarmed. The state goes
// idle before the widget is told. Apart from the mouse release, callers in the input code pass
// interrupted as true.
bool controller_end_pointer_scroll(Controller& c, bool interrupted) {
  const std::uint8_t old = c.pointer_scroll.state;
  c.pointer_scroll.state = kScrollIdle;
  if (old != kScrollScrolling) return false;
  const WidgetId id = c.pointer_scroll.widget;
  if (QuorrelWidget* w = c.widget(id)) {
    (void)w->on_scroll_gesture_end(interrupted, monotonic_now());
    controller_invalidate_widget(c, id);
  }
  return true;
}

// Unlike the pointer version, this returns false when the widget reports no change, even though a
// touch scroll was ended.
bool controller_end_touch_scroll(Controller& c, bool interrupted) {
  if (!c.touch_scroll) return false;
  const WidgetId id = *c.touch_scroll;
  c.touch_scroll.reset();
  QuorrelWidget* w = c.widget(id);
  if (!w || !w->on_scroll_gesture_end(interrupted, monotonic_now())) return false;
  controller_invalidate_widget(c, id);
  return true;
}

// Looks at c.pressed, so the press of the same touch has to be dispatched first. Older gestures
// are ended before the new container is recorded, since they share the same state.
void controller_begin_touch_scroll(Controller& c, Vec2 point, bool inertia_still_fast) {
  controller_end_pointer_scroll(c, true);
  controller_end_touch_scroll(c, true);
  c.touch_stopped_scroll = false;
  flush_if_needed(c);
  std::optional<WidgetId> container;
  if (auto hit = hit_roots(c, point)) container = scroll_ancestor(c, *hit);
  if (container) {
    c.touch_scroll = container;
    // Needs both: the inertia was still fast, and this container is the one that was scrolling. A
    // touch on another list keeps its tap.
    c.touch_stopped_scroll = inertia_still_fast && c.last_scrolled == container;
    c.widget(*container)->stop_scroll_motion(monotonic_now());
  }
  if (c.pressed && container) {
    QuorrelWidget* pw = c.widget(*c.pressed);
    if (c.touch_stopped_scroll) {
      // Halting a moving list is no tap, so the press and the recorded tap go together if the
      // widget yields. No travel has happened yet, hence the zero vector.
      controller_offer_drag_to_press(c, {0, 0});
    } else if (pw && pw->yields_press_on_touch()) {
      // The widget gives up its pressed look to the scroll that may follow;
      // a finger that lifts without moving still taps it.
      offer_drag(c, {0, 0});
    }
  }
}

// ---------------------------------------------------------------- focus and keys

bool controller_focus_widget(Controller& c, WidgetId id) {
  // Moves the focus to a widget that accepts it. A false result does not mean the focus stayed: it
  // also comes when neither widget reported a change.
  QuorrelWidget* w = c.widget(id);
  if (!w || !w->accepts_focus()) return false;
  if (c.focused == id) {
    if (w->set_focused(true)) {
      controller_invalidate_widget(c, id);
      return true;
    }
    return false;
  }
  const std::optional<WidgetId> old = c.focused;
  // Set before the callbacks, so both widgets see the new state. The old one loses its focus
  // before the new one gains it.
  c.focused = id;
  bool changed = false;
  if (old) {
    if (QuorrelWidget* ow = c.widget(*old)) changed |= ow->set_focused(false);
  }
  if (QuorrelWidget* nw = c.widget(id)) changed |= nw->set_focused(true);
  if (!changed) return false;
  if (old) controller_invalidate_widget(c, *old);
  controller_invalidate_widget(c, id);
  // Part of the viewport is covered, so the newly focused widget may have to be brought into the
  // visible part.
  if (c.viewport_inset > 0.0f) controller_scroll_focus_into_view(c);
  return true;
}

bool controller_set_focused(Controller& c, WidgetId id, bool focused) {
  if (focused) return controller_focus_widget(c, id);
  // A widget that does not hold the focus is still told to drop it, but another widget's focus
  // record is left alone.
  if (c.focused == id) c.focused.reset();
  QuorrelWidget* w = c.widget(id);
  if (!w || !w->set_focused(false)) return false;
  controller_invalidate_widget(c, id);
  return true;
}

// The record is cleared even when the result is false, which also covers a widget that is gone or
// whose look did not change.
bool controller_clear_focus(Controller& c) {
  if (!c.focused) return false;
  const WidgetId id = *c.focused;
  c.focused.reset();
  QuorrelWidget* w = c.widget(id);
  if (!w || !w->set_focused(false)) return false;
  controller_invalidate_widget(c, id);
  return true;
}

// Asks each ancestor of the focused widget, from the inside out, to bring its cursor area into
// view. Does nothing without an inset or when the widget reports no area.
void controller_scroll_focus_into_view(Controller& c) {
  if (!(c.viewport_inset > 0.0f)) return;
  flush_if_needed(c);
  if (!c.focused) return;
  // Measured once, before any ancestor moves, so each of them is given the same area.
  const std::optional<LayoutRect> area = controller_focused_ime_area(c);
  if (!area) return;
  const WidgetNode* n = c.node(*c.focused);
  if (!n || !n->parent) return;
  std::vector<WidgetId> ancestors;
  for (const WidgetNode* a = c.node(*n->parent); a; a = a->parent ? c.node(*a->parent) : nullptr) {
    ancestors.push_back(a->id);
  }
  for (WidgetId a : ancestors) {
    const std::optional<LayoutRect> frame = controller_widget_frame(c, a);
    QuorrelWidget* w = c.widget(a);
    if (!frame || !w) continue;
    // The layout is marked here and not run, leaving it to the next flush.
    if (w->scroll_into_view(*area, *frame, c.metrics)) controller_mark_layout_dirty(c, a);
  }
}

std::optional<LayoutRect> controller_focused_ime_area(Controller& c) {
  flush_if_needed(c);
  if (!c.focused) return std::nullopt;
  const std::optional<LayoutRect> frame = controller_widget_frame(c, *c.focused);
  WidgetNode* n = c.node(*c.focused);
  if (!frame || !n) return std::nullopt;
  // The widget answers in its own coordinates; adding the frame's centre turns that into window
  // coordinates.
  std::optional<LayoutRect> area = n->widget->ime_cursor_area(local_rect(*n), c.metrics);
  if (!area) return std::nullopt;
  area->center.x += frame->center.x;
  area->center.y += frame->center.y;
  return area;
}

bool controller_focused_accepts_text(Controller& c) {
  flush_if_needed(c);
  if (!c.focused) return false;
  QuorrelWidget* w = c.widget(*c.focused);
  return w && w->accepts_text_input();
}

namespace {

// Activates the window, then finds the focused widget; a stale focus is dropped.
QuorrelWidget* focused_for_input(Controller& c) {
  // Key or text input shows that the window is in use, so it is activated even when nothing has
  // the focus.
  if (!c.window_active) controller_set_window_active(c, true);
  if (!c.focused) return nullptr;
  QuorrelWidget* w = c.widget(*c.focused);
  if (!w) c.focused.reset();
  return w;
}

}  // namespace

bool controller_dispatch_key(Controller& c, std::uint8_t code, bool pressed, bool repeat) {
  QuorrelWidget* w = focused_for_input(c);
  if (!w) return false;
  // Kept before the callback, which may move the focus; the repaint belongs to the widget that
  // received the key. A widget returned by focused_for_input guarantees that focused is set.
  const WidgetId id = *c.focused;
  if (!w->on_key(code, pressed, repeat)) return false;
  controller_invalidate_widget(c, id);
  return true;
}

// Offers the key in order: as a command, then for space as text, then for enter or space as an
// activation. A widget that takes text thus gets a blank from space, while one that refuses text
// is activated by it.
bool controller_dispatch_key_command(Controller& c, std::uint8_t code) {
  QuorrelWidget* w = focused_for_input(c);
  if (!w) return false;
  const WidgetId id = *c.focused;
  if (w->on_key_command(code)) {
    controller_invalidate_widget(c, id);
    return true;
  }
  if (code == kKeySpace && w->insert_text(" ")) {
    controller_invalidate_widget(c, id);
    return true;
  }
  if (code == kKeyEnter || code == kKeySpace) {
    const WidgetNode* n = c.node(id);
    // There is no pointer position, so the widget's centre stands in for it. The focus rules of a
    // tap do not apply here.
    if (n && n->widget->on_activate({0, 0}, local_rect(*n), c.metrics)) {
      controller_invalidate_widget(c, id);
      return true;
    }
  }
  return false;
}

bool controller_dispatch_text(Controller& c, std::string_view text) {
  QuorrelWidget* w = focused_for_input(c);
  if (!w) return false;
  const WidgetId id = *c.focused;
  if (!w->insert_text(text)) return false;
  controller_invalidate_widget(c, id);
  return true;
}

bool controller_dispatch_preedit(Controller& c, std::string_view text,
                                 std::optional<std::array<std::uint32_t, 2>> cursor) {
  QuorrelWidget* w = focused_for_input(c);
  if (!w) return false;
  const WidgetId id = *c.focused;
  if (!w->set_ime_preedit(text, cursor)) return false;
  controller_invalidate_widget(c, id);
  return true;
}

// ---------------------------------------------------------------- frame pass

namespace {

// Clamps a size to limits given in logical pixels, where unit converts them. The upper limit comes
// last and so wins a conflict: size 0.5 with limits 100 and 50 and unit 0.01 first becomes 1.0,
// then 0.5.
float limited(float v, const std::optional<float>& lo, const std::optional<float>& hi, float unit) {
  v = std::max(v, 0.0f);
  if (lo) {
    const float r = std::max(v, *lo * unit);
    if (!std::isnan(r)) v = r;
  }
  if (hi) {
    const float r = std::min(v, *hi * unit);
    if (!std::isnan(r)) v = r;
  }
  return v;
}

}  // namespace

// Marks just the widgets that the change in metrics affects, directly or through their size
// limits. Marks are first gathered in arrays by store position and written to the nodes at the
// end, so a walk up the tree needs no lookups by id.
void controller_set_display_scale(Controller& c, const ViewportMetrics& nm) {
  const ViewportMetrics old = c.metrics;
  if (metrics_equal(old, nm)) return;
  ViewportInterest kinds;
  // Written as a negated equality so that NaN counts as a change.
  kinds.size = !(old.width_px == nm.width_px) || !(old.height_px == nm.height_px);
  // Going from 800 pixels at scale 1 to 1600 at scale 2 changes size and scale, but the logical
  // size stays 800.
  kinds.logical_size = !(old.width_px / old.scale == nm.width_px / nm.scale) ||
                       !(old.height_px / old.scale == nm.height_px / nm.scale);
  kinds.scale = !(old.scale == nm.scale);
  c.metrics = nm;
  // The generations advance even when the kinds turn out empty and the function returns below.
  c.metrics_generation = sat_add(c.metrics_generation, 1);
  c.measure_generation = sat_add(c.measure_generation, 1);
  if (kinds.empty()) return;

  // Flags per store position. Walking up from a node follows the parents'
  // positions (ids ascend in store order) and stops at a parent that is not
  // mounted, as a walk through the nodes would.
  const std::size_t count = c.nodes.size();
  const std::vector<WidgetId>& ids = c.nodes.ids();
  constexpr std::size_t kNone = SIZE_MAX;
  // Storage reused from change to change on this thread.
  thread_local std::vector<std::size_t> parent_at;
  thread_local std::vector<char> in_layout, marked, below;
  // The vectors keep their contents between calls, so each has to be refilled in full.
  parent_at.assign(count, kNone);
  in_layout.assign(count, 0);
  marked.assign(count, 0);
  below.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const WidgetNode& n = c.nodes[i];
    if (const std::optional<WidgetId>& p = n.parent) {
      // A parent mounted before its child (the usual case) stands before it.
      const auto end = *p < ids[i] ? ids.begin() + static_cast<std::ptrdiff_t>(i) : ids.end();
      auto it = std::lower_bound(ids.begin(), end, *p);
      if (it != end && *it == *p) parent_at[i] = static_cast<std::size_t>(it - ids.begin());
    }
    const QuorrelWidget* w = n.widget.get();
    if (w && w->layout_viewport_interest().shares(kinds)) in_layout[i] = 1;
  }
  // True if the node or one of its ancestors is already in the layout set.
  auto below_set = [&](std::size_t i) {
    for (std::size_t a = i; a != kNone; a = parent_at[a]) {
      if (in_layout[a]) return true;
    }
    return false;
  };
  // Size limits are logical, so their window share changes with the metrics. A minimum width of
  // 100 at scale 1 is 0.25 in 800 pixels and 0.5 in 400. An assigned width of 0.3 is then
  // affected, one of 0.6 is not.
  for (std::size_t i = 0; i < count; ++i) {
    const WidgetNode& n = c.nodes[i];
    const LayoutParams& p = n.params;
    if (!p.min_width && !p.min_height && !p.max_width && !p.max_height) continue;
    // The layout of that ancestor reaches this node anyway.
    if (below_set(i)) continue;
    auto size_with = [&](const ViewportMetrics& m) {
      const float ux = 2.0f * m.scale / max1(m.width_px), uy = 2.0f * m.scale / max1(m.height_px);
      return Vec2{limited(n.assigned_frame.size.x, p.min_width, p.max_width, ux),
                  limited(n.assigned_frame.size.y, p.min_height, p.max_height, uy)};
    };
    const Vec2 a = size_with(old), b = size_with(nm);
    if (!(a.x == b.x) || !(a.y == b.y) || std::isnan(n.assigned_frame.center.x) ||
        std::isnan(n.assigned_frame.center.y)) {
      in_layout[i] = 1;
    }
  }
  // A node in the layout set is marked for layout and repaint, a node whose
  // scene follows the viewport for repaint; every ancestor of a marked node
  // gets the subtree flags. A walk up stops at an ancestor that already has
  // them: the walk that gave them went on to the root.
  constexpr char kLayout = 1, kScene = 2;
  std::size_t layout_count = 0, scene_count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (in_layout[i]) {
      marked[i] = kLayout | kScene;
      ++layout_count;
    }
    const QuorrelWidget* w = c.nodes[i].widget.get();
    if (w && w->scene_viewport_interest().shares(kinds)) {
      marked[i] |= kScene;
      ++scene_count;
    }
    const char bits = marked[i];
    if (!bits) continue;
    // The stop asks for all the bits at hand: an ancestor that has the scene bit alone is still
    // walked through when a layout mark arrives.
    for (std::size_t a = i; a != kNone && (below[a] & bits) != bits; a = parent_at[a]) below[a] |= bits;
  }
  for (std::size_t i = 0; i < count; ++i) {
    WidgetNode& n = c.nodes[i];
    // Flags are only ever raised here, so marks left by earlier changes stay.
    if (marked[i] & kLayout) n.layout_dirty = true;
    if (marked[i]) n.scene_dirty = true;
    if (below[i] & kLayout) n.subtree_layout_dirty = true;
    if (below[i]) n.subtree_scene_dirty = true;
  }
  if (controller_metrics_enabled()) {
    c.activity.render_metrics_layout += layout_count;
    c.activity.render_metrics_scene += scene_count;
  }
  if (layout_count > 0) c.needs_layout = c.needs_compose = true;
  if (layout_count > 0 || scene_count > 0) {
    c.scene_generation = sat_add(c.scene_generation, 1);
    c.needs_compose = true;
  }
}

// Collects the due widgets first and runs them afterwards, since an animation step may change the
// node store. Returns true if one was due, even when it has vanished by its turn.
bool controller_advance_frame(Controller& c, Instant now) {
  flush_if_needed(c);
  std::vector<WidgetId> due;
  for (WidgetNode& n : c.nodes) {
    QuorrelWidget* w = n.widget.get();
    // An animating widget that is not shown is not advanced for that reason, but a repaint
    // deadline below can still make it due.
    if (w->is_animating() && controller_widget_shown(c, n.id)) {
      due.push_back(n.id);
      continue;
    }
    // The stored deadline is trusted while the scene is clean. After a change, or with none
    // stored, the widget is asked again.
    std::optional<Instant> deadline =
        (n.scene_dirty || !n.repaint_deadline) ? w->next_repaint_deadline() : n.repaint_deadline;
    if (deadline && *deadline <= now) due.push_back(n.id);
  }
  if (due.empty()) return false;
  for (WidgetId id : due) {
    QuorrelWidget* w = c.widget(id);
    if (!w) continue;
    w->advance_animation(now, c.metrics);
    // Looked up after each step that runs widget code, as that may remove the widget.
    if ((w = c.widget(id))) {
      if (auto request = w->take_scroll_request()) controller_scroll_scene_update(c, id, *request);
    }
    if (controller_metrics_enabled()) ++c.activity.animation_scene;
    if ((w = c.widget(id))) {
      // A step that changes the size needs a layout; otherwise a repaint will do.
      if (w->animation_needs_layout()) {
        controller_mark_layout_dirty(c, id);
      } else {
        controller_invalidate_widget(c, id);
      }
    }
  }
  return true;
}

// Collects requests and marks the layout without running it. No early exit, so each widget's
// request is consumed in the same pass.
bool controller_take_layout_requests(Controller& c) {
  std::vector<WidgetId> ids;
  for (const WidgetNode& n : c.nodes) ids.push_back(n.id);
  bool any = false;
  for (WidgetId id : ids) {
    QuorrelWidget* w = c.widget(id);
    if (w && w->take_layout_request()) {
      controller_mark_layout_dirty(c, id);
      any = true;
    }
  }
  return any;
}

void controller_repaint_tick(Controller& c, Instant now) {
  flush_if_needed(c);
  // One frame at 60 Hz in nanoseconds. A deadline falling before the next frame is served now
  // instead of one frame late.
  const Instant horizon = instant_add_nanos(now, 16666666);
  std::vector<WidgetId> due;
  for (const WidgetNode& n : c.nodes) {
    const std::optional<Instant> d = n.widget->next_repaint_deadline();
    if (d && *d <= horizon) due.push_back(n.id);
  }
  if (due.empty()) {
    // With no deadline to go by, the whole tree is repainted.
    controller_invalidate_all(c, kCaretBlinkFallback);
    return;
  }
  for (WidgetId id : due) {
    if (controller_metrics_enabled()) ++c.activity.caret_blink_scene;
    controller_invalidate_widget(c, id);
  }
}

void controller_reset_viewport_inset(Controller& c) {
  if (std::fabs(c.viewport_inset) <= kTinyDelta) return;
  // Cleared on the controller before the widgets are told, so their callbacks already see the new
  // value.
  c.viewport_inset = 0.0f;
  std::vector<WidgetId> ids;
  for (const WidgetNode& n : c.nodes) ids.push_back(n.id);
  for (WidgetId id : ids) {
    QuorrelWidget* w = c.widget(id);
    if (w && w->set_viewport_inset(0.0f)) controller_mark_layout_dirty(c, id);
  }
  controller_scroll_focus_into_view(c);
}

}  // namespace daxo::quorrel_controller
