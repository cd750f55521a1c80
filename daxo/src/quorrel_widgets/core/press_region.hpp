// The press handling of widgets with one pressable area (buttons, list
// tiles, check boxes, and later drop-downs, help and dismiss buttons): a
// hovered and a pressed flag driven by the controller's pointer and touch
// operations. The owner forwards its widget operations here with its own
// interactive test; an operation on a widget that is not interactive answers
// false and changes nothing (clearing operations need no test).
//
// Controller operation → effect → answer:
//   on_touch_press, on_press       inside: both set           → inside
//   on_touch_move, on_press_drag,
//   on_press_move                  both become "inside"       → either changed
//   on_hover_move                  hovered becomes "inside"   → hovered changed
//   clear_hover                    hovered cleared            → old hovered
//   cursor_at                      -                          → cursor when inside, else 0
//   on_touch_release, on_release   hovered = inside, pressed cleared → false
//   cancel_press                   both cleared               → either was set
#pragma once

#include <cstdint>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets {

struct PressRegion {
  bool hovered = false;
  bool pressed = false;

  bool press_down(bool interactive, const LayoutRect& r, Vec2 p) {
    if (!interactive || !rect_contains(r, p)) return false;
    hovered = pressed = true;
    return true;
  }
  bool press_track(bool interactive, const LayoutRect& r, Vec2 p) {
    if (!interactive) return false;
    const bool in = rect_contains(r, p);
    const bool changed = hovered != in || pressed != in;
    hovered = pressed = in;
    return changed;
  }
  bool hover_track(bool interactive, const LayoutRect& r, Vec2 p) {
    if (!interactive) return false;
    const bool in = rect_contains(r, p);
    const bool changed = hovered != in;
    hovered = in;
    return changed;
  }
  bool clear_hover() {
    const bool was = hovered;
    hovered = false;
    return was;
  }
  std::uint8_t cursor(bool interactive, const LayoutRect& r, Vec2 p, std::uint8_t cursor_code) const {
    return interactive && rect_contains(r, p) ? cursor_code : 0;
  }
  bool press_end(bool interactive, const LayoutRect& r, Vec2 p) {
    if (!interactive) return false;
    hovered = rect_contains(r, p);
    pressed = false;
    return false;
  }
  bool cancel() {
    const bool was = hovered || pressed;
    hovered = pressed = false;
    return was;
  }
};

// A widget whose whole area is one press region that is always interactive,
// with the pointer cursor (code 1) over it: the controller's pointer and
// touch operations above go to `press`. Check boxes, list tiles, drop-downs
// and help buttons derive from it; the button forwards on its own (its
// interactive test and cursor vary).
class PressableWidget : public quorrel_controller::QuorrelWidget {
 public:
  bool on_touch_press(Vec2 p, const LayoutRect& r, const ViewportMetrics&) override { return press.press_down(true, r, p); }
  bool on_press(Vec2 p, const LayoutRect& r, const ViewportMetrics&, std::uint8_t) override {
    return press.press_down(true, r, p);
  }
  bool on_touch_move(Vec2 p, const LayoutRect& r, const ViewportMetrics&) override { return press.press_track(true, r, p); }
  bool on_press_drag(Vec2 p, const LayoutRect& r, const ViewportMetrics&) override { return press.press_track(true, r, p); }
  bool on_press_move(Vec2, Vec2 p, const LayoutRect& r, const ViewportMetrics&, std::uint8_t) override {
    return press.press_track(true, r, p);
  }
  bool on_hover_move(Vec2 p, const LayoutRect& r, const ViewportMetrics&) override { return press.hover_track(true, r, p); }
  bool clear_hover(const LayoutRect&, const ViewportMetrics&) override { return press.clear_hover(); }
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& r, const ViewportMetrics&) override { return press.cursor(true, r, p, 1); }
  bool on_touch_release(Vec2 p, const LayoutRect& r, const ViewportMetrics&) override { return press.press_end(true, r, p); }
  bool on_release(Vec2 p, const LayoutRect& r, const ViewportMetrics&, std::uint8_t) override {
    return press.press_end(true, r, p);
  }
  bool cancel_press() override { return press.cancel(); }

  PressRegion press;  // hovered and pressed
};

}  // namespace daxo::quorrel_widgets
