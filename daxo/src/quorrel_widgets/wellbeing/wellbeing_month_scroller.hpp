// QuorrelWellbeingMonthScroller: one month of a habit at a time, with a
// previous arrow, the month's title and a next arrow over the weekday
// labels and a six-row grid of days (number and a dot, or a small bar for a
// measured answer). The arrows, a sideways swipe and the Left and Right keys
// move between the loaded months; going past the first or last asks the
// owner for more (`on_edge`). A day tap reports the day's key; the title
// (or Enter and Space while focused) reports itself; Enter and Space are
// taken even when the title reports nothing, so that the controller does not
// turn them into a tap on the day at the frame's centre.
//
// Lengths are logical pixels from the frame's top-left corner; paint and hit
// test share `month_scroller_geometry`. UI thread only; callbacks run inside
// the input call, and may replace `months`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_paint.hpp"

namespace daxo::quorrel_widgets::wellbeing::month_scroller {

struct ScrollerDay {
  WellbeingDayCell cell;
  WellbeingDayProgress progress;  // tag 2: no bar
  std::string day_key;
  bool in_range = false;  // drawn active, takes taps, carries its marker
  std::uint8_t day_number = 0;
};

struct ScrollerMonth {
  std::string title;
  std::vector<ScrollerDay> days;
  std::uint64_t first_weekday_offset = 0;  // column of the first day, modulo 7
};

enum class TargetKind : std::uint8_t { Previous = 0, Next = 1, Title = 2, Day = 3 };
struct ScrollerTarget {
  TargetKind kind = TargetKind::Previous;
  std::size_t day = 0;  // for Day: index into the shown month's days
  bool operator==(const ScrollerTarget&) const = default;
};

// The boxes of the scroller (frame pixels: left, top, width, height).
struct PxBox {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
};
struct ScrollerGeometry {
  PxBox previous, next, title;
  float column = 0;  // width of a day column
  float row = 0;     // height of a week row
  // The box of the day in grid position n (offset + index).
  PxBox day(std::uint64_t n) const;
};
ScrollerGeometry month_scroller_geometry(float w, float h);

// At most this many days of a month are drawn and hit.
inline constexpr std::size_t kScrollerMaxDays = 31;

class QuorrelWellbeingMonthScroller : public SwipeWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::wellbeing::month_scroller::QuorrelWellbeingMonthScroller";

  std::optional<ScrollerTarget> hover_target;
  std::optional<ScrollerTarget> press_target;  // with a press: the element under its start
  SwipePress press;
  std::vector<ScrollerMonth> months;
  std::vector<std::string> weekday_labels;  // the first seven are drawn
  std::string selected_day_key;
  std::uint64_t month_index = 0;
  std::function<void(const std::string&)> on_day_tap;
  std::function<void(std::uint64_t)> on_month_change;
  std::function<void(bool)> on_edge;  // true: later months wanted
  std::function<void()> on_title;
  std::optional<WellbeingPalette> palette;
  bool can_load_earlier = false;
  bool can_load_later = false;
  bool focused = false;

  const ScrollerMonth* shown_month() const;
  bool previous_enabled() const;
  bool next_enabled() const;

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool yields_press_to_scroll(Vec2 travel) override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool cancel_press() override;
  // A release taps only the element its press began on (for a day, the same
  // day), so a slide from one day to another taps nothing.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  bool set_focused(bool focused) override;
  bool accepts_focus() const override { return true; }
  bool on_key_command(std::uint8_t command) override;

  // 80 + 6 × 344 / 7: square day cells at 360 px wide.
  static constexpr float kPreferredHeight = 80.0f + 6.0f * 344.0f / 7.0f;

  std::optional<ScrollerTarget> hit(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const;
  bool perform(const ScrollerTarget& target);

 protected:
  bool press_start(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool press_track(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool press_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;

 private:
  bool step(bool later);
};

}  // namespace daxo::quorrel_widgets::wellbeing::month_scroller
