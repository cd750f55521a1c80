// QuorrelCalendarDay: the day page's view. A header with previous-day and
// next-day buttons around the date title, a band of all-day and multi-day
// items ("+n more" past three), and a vertically scrolling 24-hour grid with
// hour labels, the day's timed events side by side where they overlap and a
// now line on today. It only reads the calendar store, through a per-date
// row cache; a tapped item's key goes to the page's callback.
//
// Scrolling moves only the keyed child `kDayScrollChildKey` (the hour lines,
// labels, boxes and now line, laid out from hour 0) under the grid's fixed
// clip, and each scroll is reported as that child's translation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view_items.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/time_grid.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr std::uint64_t kDayScrollChildKey = 4;

using DayViewOptions = TimeGridViewOptions;

// Takes the page state's go-to-today request (false when none).
bool view_take_today_request(MonthViewState& state);

class QuorrelCalendarDay : public TimeGridView {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_calendar_day::QuorrelCalendarDay";
  explicit QuorrelCalendarDay(DayViewOptions options);

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return 3; }
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  void on_placed(const LayoutRect& placed, const ViewportMetrics& m) override;
  bool wants_placement() const override { return true; }
  std::optional<Instant> next_repaint_deadline() const override;
  std::optional<quorrel_controller::ScrollMetrics> scroll_metrics() const override;
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // The same header button, or off them the same event.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;

  // The shown date; setting it scrolls to its first event.
  std::int64_t date() const { return date_; }
  void set_date(std::int64_t date);
  float scroll_position() const { return position_; }
  // The earliest timed event's start hour, 9 without one, within 0..16.35.
  void scroll_to_first_event();
  std::vector<DayItem> query_rows(std::int64_t date);
  DayItems collect_items(std::int64_t date);
  // The item under a point (local coordinates), sharing the paint's layout.
  std::optional<MonthGridBarKey> hit_test(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  // Whether the pointer is over a header button or an item.
  bool hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  DayViewMetrics metrics(const ViewportMetrics& m, float widget_w_px, float widget_h_px);
  std::size_t cached_dates();
  // The next local midnight of the store's zone, on the monotonic clock.
  std::optional<Instant> next_midnight() const;

 private:
  struct Frame;
  std::optional<Frame> frame_of(const LayoutRect& local, const ViewportMetrics& m, std::size_t all_day_count) const;
  HeaderButtons header(const Frame& f);
  std::optional<HeaderButtons> header_at(const LayoutRect& local, const ViewportMetrics& m) override;
  const DayItems& collected(std::int64_t date);

  std::optional<quorrel_controller::ScrollTranslation> scroll_report_;
  float position_ = 9.0f;
  mutable MinuteTicker ticker_;
  DayRowCache row_cache_;
  TimeGridMetricsCache metrics_cache_;
  std::int64_t date_ = 0;
  float hour_height_ = 1.0f;  // paint units (window height fraction)
  std::unordered_map<std::string, quorrel_text::QuorrelText> box_texts_;  // by label
  struct ItemsMemo {
    bool valid = false;
    std::int64_t date = 0;
    std::uint64_t generation = 0;
    const TimeZone* zone = nullptr;
    std::array<float, 3> fill{};
    std::unordered_map<std::string, std::array<float, 3>> colours;
    DayItems items;
  };
  ItemsMemo items_memo_;
  Vec2 origin_;
  LayoutRect last_frame_{};
  ViewportMetrics last_viewport_{};
};

}  // namespace daxo::quorrel_widgets::calendar
