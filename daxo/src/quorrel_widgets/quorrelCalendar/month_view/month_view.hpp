// QuorrelCalendar: the month view. An endless, vertically scrolling grid of
// week rows below a weekday header; days and event bars come from the
// calendar store; a tap selects a day (in zoom mode it also focuses it, the
// row and column growing in a short transition); a tap on a bar hands the
// bar's key to the page; a long press starts a day range with handles and
// "New" and "Cancel" pills. Everything other components need lives in the
// page's MonthViewState.
//
// The widget works in window coordinates internally (pixel snapping needs
// them): it learns its placed frame from the controller and turns the local
// points and rectangles it receives into window ones.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_grid_body.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/range_outline.hpp"

namespace daxo::quorrel_widgets::calendar {

// The month view's scroll reports name this child of its paint list.
inline constexpr std::uint64_t kMonthScrollChildKey = 1;

struct MonthViewOptions {
  MonthViewStateHandle state;
  std::optional<CalendarStore> store;
  std::shared_ptr<const CalendarViewStyleSet> style_set;
  CalendarTexts texts;
  Day selected_date = 0;  // the page's selected date
  OptDay selected_day;
  bool zoom_mode = false;
  OptDay star_day;
  std::optional<Instant> star_anim_start;
  std::shared_ptr<StarFrameSource> star_frames;  // null: the program's own star
  std::function<void(const MonthGridBarKey&)> event_callback;
  std::uint8_t week_start = 0;
  WidgetClock clock = system_clock();
  // Milliseconds since 1970 (UTC): today and the midnight wake-up.
  std::function<std::int64_t()> wall_clock_ms;
};

class QuorrelCalendar : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "quorrel_calendar::QuorrelCalendar";
  explicit QuorrelCalendar(MonthViewOptions options);

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return 3; }
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  void on_placed(const LayoutRect& placed, const ViewportMetrics& m) override;
  bool wants_placement() const override { return true; }
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  bool is_animating() const override;
  void advance_animation(Instant now, const ViewportMetrics& m) override;
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  std::optional<Instant> next_repaint_deadline() const override;
  bool take_scene_request() override;
  bool on_activate(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool yields_press_on_drag() const override;
  bool yields_press_to_scroll(Vec2 travel) override;
  bool on_touch_press(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_move(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_press_drag(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_move(Vec2 window_point, Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_release(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool cancel_press() override;
  // The same event bar, or with no bar under either point the same day.
  bool release_in_pressed_part(Vec2 press_local, Vec2 release_local, const LayoutRect& local,
                               const ViewportMetrics& m) override;

  // The bar under a point (local coordinates), sharing the paint's lanes.
  std::optional<MonthGridBarKey> event_at(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m);
  OptDay day_at(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m);

  const MonthGeometryState& geometry() const { return geo_; }
  const RetainedWeekRows& retained_rows() const { return grid_cache_; }
  // How often a paint took its weeks' fingerprints from the store.
  std::uint64_t week_fingerprint_batches() {
    std::lock_guard<std::mutex> lock(week_bars_.mutex);
    return week_bars_.fingerprint_batches;
  }
  // The anchored day: the day last jumped to or selected.
  OptDay selected_day() const { return selected_day_; }
  // The highlighted (starred) day and the start of its highlight animation.
  OptDay star_day() const { return star_day_; }
  std::optional<Instant> star_anim_start() const { return star_anim_start_; }
  void set_star_day(Day day, Instant start) {
    star_day_ = day;
    star_anim_start_ = start;
  }
  // Moves the view to `date` (its week becomes the second row, the date is
  // selected) in the frame it was last painted in; before the first paint
  // the jump waits for it, a later request replacing an earlier one.
  void request_jump_to_date(Day date);
  Day today() const;
  // The instant of the next local midnight of the store's zone.
  std::optional<Instant> next_midnight() const;

 private:
  LayoutRect window_frame(const LayoutRect& local) const { return {origin_, local.size}; }
  Vec2 to_window(Vec2 local_point) const { return {local_point.x + origin_.x, local_point.y + origin_.y}; }
  bool pointer_down(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m);
  bool pointer_move(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m);
  bool pointer_release(Vec2 local_point);
  void scroll_focused_row_into_view(const MonthFrame& g, Instant now);

  MonthViewStateHandle state_;
  std::optional<CalendarStore> store_;
  std::shared_ptr<const CalendarViewStyleSet> style_set_;
  CalendarTexts texts_;
  CalendarViewStyle construction_style_;
  TextLimits grid_metrics_;
  MonthGeometryState geo_;
  OptDay selected_day_;
  OptDay star_day_;
  OptDay pending_jump_;
  std::optional<Instant> star_anim_start_;
  std::shared_ptr<StarFrameSource> star_frames_;
  std::function<void(const MonthGridBarKey&)> event_callback_;
  WidgetClock clock_;
  std::function<std::int64_t()> wall_clock_ms_;
  float label_size_ = 14.0f;
  float star_frame_rate_ = 0.0f;  // of the star frames last drawn; 0: none

  MonthLaneCache week_bars_;
  RetainedWeekRows grid_cache_;
  std::mutex header_mutex_;
  std::uint64_t header_hash_ = 0;
  std::shared_ptr<const quorrel_controller::PaintList> header_layout_;
  std::optional<quorrel_controller::ScrollTranslation> scroll_report_;
  Vec2 origin_;
  LayoutRect last_frame_{};
  ViewportMetrics last_viewport_{};
};

}  // namespace daxo::quorrel_widgets::calendar
