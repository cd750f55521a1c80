// Pointer, touch, scroll, focus, keyboard and frame entries of the controller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorrel_controller/controller.hpp"

namespace daxo::quorrel_controller {

// Pointer, touch, tap and hover.
bool controller_set_window_active(Controller& c, bool active);
std::optional<WidgetId> controller_hit_test(Controller& c, WidgetId root, Vec2 point);
bool controller_dispatch_pointer_down(Controller& c, Vec2 point, std::uint8_t button);
bool controller_dispatch_pointer_move(Controller& c, Vec2 point);
bool controller_dispatch_mouse_up(Controller& c, Vec2 point, std::uint8_t button);
bool controller_dispatch_touch_up(Controller& c, Vec2 point);
bool controller_cancel_press(Controller& c);
bool controller_clear_hover(Controller& c);
bool controller_offer_drag_to_press(Controller& c, Vec2 travel);
// A tap at a point: press and release in one place.
bool controller_dispatch_tap_at_point(Controller& c, Vec2 point);
// The tap that ends a left press or a touch which nothing else took: it
// activates only a widget the press was offered to, and only when the point
// lies on the part of it that was pressed; a release anywhere else does
// nothing. Without a press to end (none, or one released, cancelled or
// turned into a scroll), nothing.
bool controller_dispatch_release_tap(Controller& c, Vec2 point);
bool controller_focus_at_point(Controller& c, Vec2 point);
bool controller_long_press_widget(Controller& c, WidgetId id, Vec2 point);
// The target steps of the press, tap and secondary-press dispatch, for one
// widget: each checks that the point lies in the widget's window frame first.
bool controller_press_widget(Controller& c, WidgetId id, Vec2 point, std::uint8_t button);
bool controller_activate_widget_at(Controller& c, WidgetId id, Vec2 point);
bool controller_secondary_press_widget(Controller& c, WidgetId id, Vec2 point);
// The point dispatch with the long-press target step.
bool controller_dispatch_long_press(Controller& c, Vec2 point);

// Scroll dispatch and gestures.
struct ScrollOutcome {
  bool applied = false;
  bool hit_edge = false;
  bool boost = false;
};
ScrollOutcome controller_scroll_by(Controller& c, WidgetId container, float delta);
// A wheel turned at `point` over `root`'s tree. From the widget the point
// hits up through its ancestors, the first that scrolls (a scroll container
// or a widget that drag-scrolls its content) or keeps the wheel
// (`absorbs_wheel`: a time wheel, a multi-line field) is the target: it is
// told where the pointer is (`wheel_at`, in its own frame) and given the
// delta. Its outcome ends the route; `absorbed` says that a widget keeping
// the wheel took it even when nothing moved (nothing behind it scrolls).
struct WheelRoute {
  std::optional<WidgetId> target;
  ScrollOutcome outcome;
  bool absorbed = false;
};
WheelRoute controller_wheel_at(Controller& c, WidgetId root, Vec2 point, float delta);
bool controller_end_pointer_scroll(Controller& c, bool interrupted);
bool controller_end_touch_scroll(Controller& c, bool interrupted);
std::optional<Vec2> controller_widget_local_centre(const Controller& c, WidgetId id);
void controller_clear_ancestor_layout_marks(Controller& c, WidgetId id);
// Touch begin as the window event handler runs it: ends both gestures, finds
// the touch-scroll container under the point and stops its motion.
void controller_begin_touch_scroll(Controller& c, Vec2 point, bool inertia_still_fast);

// Focus, keyboard, text and input method.
bool controller_focus_widget(Controller& c, WidgetId id);
bool controller_set_focused(Controller& c, WidgetId id, bool focused);
bool controller_clear_focus(Controller& c);
void controller_scroll_focus_into_view(Controller& c);
std::optional<LayoutRect> controller_focused_ime_area(Controller& c);
bool controller_focused_accepts_text(Controller& c);
bool controller_dispatch_key(Controller& c, std::uint8_t code, bool pressed, bool repeat);
bool controller_dispatch_key_command(Controller& c, std::uint8_t code);
bool controller_dispatch_text(Controller& c, std::string_view text);
bool controller_dispatch_preedit(Controller& c, std::string_view text,
                                 std::optional<std::array<std::uint32_t, 2>> cursor);

// Frame pass and display scale.
void controller_set_display_scale(Controller& c, const ViewportMetrics& metrics);
bool controller_advance_frame(Controller& c, Instant now);
bool controller_take_layout_requests(Controller& c);
void controller_repaint_tick(Controller& c, Instant now);
void controller_reset_viewport_inset(Controller& c);

// Key command codes.
enum KeyCommand : std::uint8_t {
  kKeyBackspace = 0,
  kKeyDelete = 1,
  kKeyEnter = 2,
  kKeySpace = 3,
  kKeyEscape = 4,
  kKeyLeft = 5,
  kKeyRight = 6,
  kKeyUp = 7,
  kKeyDown = 8,
  kKeyHome = 9,
  kKeyEnd = 10,
  kKeyShiftLeft = 11,
  kKeyShiftRight = 12,
  kKeyShiftUp = 13,
  kKeyShiftDown = 14,
  kKeyShiftHome = 15,
  kKeyShiftEnd = 16,
  kKeySelectAll = 17,
  kKeyCopy = 18,
  kKeyCut = 19,
  kKeyPaste = 20,
  kKeyUndo = 21,
  kKeyRedo = 22,
};

}  // namespace daxo::quorrel_controller
