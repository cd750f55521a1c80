// QuorrelDateTimePicker: a wheel-style picker. A row of columns (day, month,
// year; or hour, minute and AM/PM), each scrolling on its own; the item on a
// column's centre line is its choice. The user drags, flings, taps a row or
// turns the wheel over a column; a released column settles on the nearest
// item with an overdamped spring evaluated in closed form. Every time the
// columns amount to a different value `on_change` runs at once.
//
// Geometry and painting live in date_time_picker_view.cpp. Paint advances the
// motions first, so it changes the widget. UI thread only; `on_change` runs
// after the picker's own state is written, and a callback that calls back
// into its picker stops the program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

namespace daxo::quorrel_widgets::quorrel_date_time_picker {

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::PaintList;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;
using quorrel_input_button::DateTimeValue;

enum class DateTimePickerMode : std::uint8_t { Date = 0, MonthYear = 1, Year = 2, Time24 = 3, Time12 = 4 };
enum class PickerColumnKind : std::uint8_t { Day, Month, Year, Hour24, Hour12, Minute, AmPm };

// Closed-form spring constants: stiffness 200, damping ratio 1.1.
inline constexpr double kSpringR1 = -22.037088;
inline constexpr double kSpringR2 = -9.075609;

struct PickerMotion {
  std::optional<Instant> start;  // none: the column is idle
  float target = 0;
  float r1 = 0, r2 = 0;
  float c1 = 0, c2 = 0;
};

struct DragSample {
  std::optional<Instant> at;
  float position = 0;
};

struct DateTimePickerStyle {
  quorrel_renderer::BoxStyle band_box;
  quorrel_controller::Rgba band_fill{};
  quorrel_controller::Rgba divider{};
  std::uint32_t min_rows = 5;
  quorrel_renderer::SurfaceStyle surface;
  std::uint32_t centre_text = 0;  // packed R, G, B, A
  std::uint32_t near_text = 0;
  std::uint32_t far_text = 0;
  float font_size = 15;
  float line_height = 18;
  float row_height = 32;
  float wide_gap = 8;
  quorrel_controller::Rgba panel{};         // the fades' colour (sRGB)
  quorrel_controller::Rgba outline{};       // the veil's base (sRGB)
  quorrel_controller::Rgba base_background{};
  quorrel_controller::Rgba focus_ring{};  // the keyboard's column (sRGB)
};

using DateTimeChange = std::function<void(const DateTimeValue&, DateTimePickerMode)>;

// Days in `month` of `year` (proleptic Gregorian); 31 for months outside 1..12.
std::int32_t days_in_month(std::int32_t year, std::int32_t month);
// The column kinds of a mode, left to right.
std::vector<PickerColumnKind> mode_columns(DateTimePickerMode mode);

class QuorrelDateTimePicker : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_date_time_picker::QuorrelDateTimePicker";

  explicit QuorrelDateTimePicker(DateTimePickerMode mode, WidgetClock clock = system_clock());

  DateTimePickerStyle style;
  calendar::CalendarTexts texts;
  std::optional<SharedCell<DateTimeChange>> on_change;
  std::int32_t min_year = 1900;
  std::int32_t max_year = 2100;
  std::int32_t minute_step = 1;
  bool clamp = false;  // bounds the hour and minute columns

  DateTimePickerMode mode() const { return mode_; }
  bool enabled() const { return enabled_; }
  const DateTimeValue& value() const { return live_; }
  const std::vector<float>& positions() const { return positions_; }
  const std::vector<PickerMotion>& motions() const { return motions_; }
  std::size_t active_column() const { return active_; }
  bool dragging() const { return samples_[0].at.has_value(); }
  bool settling() const;
  Instant now() const { return clock_(); }

  void set_value(DateTimeValue v);
  void set_enabled(bool on);
  void sync_columns_to_value();
  // Turns positions into the value; true (after `on_change`) when it changed.
  bool commit_columns();
  // Advances the settling motions to the clock's instant.
  void step_motions();

  std::uint32_t item_count(PickerColumnKind kind) const;
  bool bounded(PickerColumnKind kind) const;
  std::int32_t step() const;
  // The column rectangles in logical pixels from the frame's top-left.
  struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
  };
  Rect content_area(float frame_w, float frame_h) const;
  Rect column_rect(std::size_t k, const Rect& content) const;
  float column_gap(float content_w) const;

  // Widget operations.
  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  bool scroll_hit_edge() const override { return true; }
  bool scroll_by(const ViewportMetrics&, float delta) override { return wheel_step(delta); }
  bool apply_scroll(const ViewportMetrics&, float delta) override { return wheel_step(delta); }
  bool absorbs_wheel() const override { return enabled_; }
  std::optional<Instant> next_repaint_deadline() const override;
  bool take_scene_request() override;
  void wheel_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override { return press(p, local, m); }
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return press(p, local, m);
  }
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override { return drag(p, local, m); }
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override { return drag(p, local, m); }
  bool on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return drag(p, local, m);
  }
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override {
    return release(p, local, m);
  }
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return release(p, local, m);
  }
  bool cancel_press() override;
  // The keyboard (an enabled picker is a stop of Tab): Up and Down move the
  // active column one item back or on, as a wheel notch does; Left and Right
  // make the neighbouring column the active one. A ring marks the active
  // column's centre item while the picker has the focus.
  bool accepts_focus() const override { return enabled_; }
  bool set_focused(bool focused) override { return std::exchange(focused_, focused) != focused; }
  bool on_key_command(std::uint8_t command) override;

  bool wheel_step(float delta);

 private:
  void ensure_columns();
  DateTimeValue normalise(DateTimeValue v) const;
  void end_drag();
  void make_idle();
  void start_motion(std::size_t k, float from, float to, float velocity);
  float clamp_position(std::size_t k, float p) const;
  std::optional<std::size_t> column_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const;
  float pointer_height_px(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const;
  bool press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  bool drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  bool release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  float fling_velocity() const;
  void guard_reentry() const;

  DateTimePickerMode mode_;
  WidgetClock clock_;
  std::vector<PickerColumnKind> kinds_;
  std::vector<float> positions_;
  std::vector<PickerMotion> motions_;
  std::optional<DateTimeValue> last_reported_;
  std::array<DragSample, 12> samples_{};
  std::size_t sample_count_ = 0;
  std::size_t drag_column_ = 0;
  float press_height_px_ = 0;
  float drag_start_ = 0;
  bool moved_ = false;
  std::size_t active_ = 0;
  DateTimeValue live_{2026, 6, 20, 12, 0};
  float wheel_remainder_ = 0;
  bool scene_request_ = false;
  bool enabled_ = true;
  bool in_callback_ = false;
  bool focused_ = false;
};

// The input button's date dialog body: a Date-mode picker under the dialog's
// body that writes every change into `cell`.
quorrel_overlay::runtime::DialogRefresher date_picker_dialog_body(quorrel_overlay::runtime::DialogContext& ctx,
                                                                   const quorrel_input_button::DateCell& cell,
                                                                   const calendar::CalendarTexts& texts);
// The same with the picker timed by `clock`.
quorrel_overlay::runtime::DialogRefresher date_picker_dialog_body_timed(quorrel_overlay::runtime::DialogContext& ctx,
                                                                         const quorrel_input_button::DateCell& cell,
                                                                         const calendar::CalendarTexts& texts,
                                                                         WidgetClock clock);
// Installs `date_picker_dialog_body` as the Date buttons' dialog content.
void date_time_picker_install_dialog_body();

}  // namespace daxo::quorrel_widgets::quorrel_date_time_picker
