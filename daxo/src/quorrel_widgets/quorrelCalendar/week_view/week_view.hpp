// QuorrelCalendarWeek: the week page's view. The week holding its date,
// Monday to Sunday: a header with previous-week and next-week buttons around
// the week's date range, a weekday row, an all-day strip ("+n more" past
// three rows) and a vertically scrolling 24-hour grid with an hour gutter
// and seven day columns, overlapping events side by side and a now line on
// the current week. It only reads the calendar store, through a per-date row
// cache; a tapped item's key goes to the page's callback.
//
// Scrolling moves only the keyed child `kWeekScrollChildKey` (hour lines,
// hour labels, boxes and the now line, laid out from hour 0) under the
// body's fixed clip, and each scroll is reported as that child's translation.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/time_grid.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view_items.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr std::uint64_t kWeekScrollChildKey = 5;

using WeekViewOptions = TimeGridViewOptions;

// The seven shown dates with their items; a date outside the supported
// range is not shown.
struct WeekItems {
  std::int64_t week_start = 0;  // may lie outside the supported dates
  std::array<bool, 7> shown{};
  std::array<WeekDayItems, 7> days;
  std::size_t strip_items = 0;  // the most all-day items of one day
  bool empty() const;
};

class QuorrelCalendarWeek : public TimeGridView {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_calendar_week::QuorrelCalendarWeek";
  explicit QuorrelCalendarWeek(WeekViewOptions options);

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return 3; }
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  void on_placed(const LayoutRect& placed, const ViewportMetrics& m) override;
  bool wants_placement() const override { return true; }
  std::optional<quorrel_controller::ScrollMetrics> scroll_metrics() const override;
  std::optional<Instant> next_repaint_deadline() const override;
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // The same header button, day title or event.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;

  // The displayed date; setting it scrolls to its first event. Dates outside
  // the supported range are refused.
  std::int64_t date() const { return date_; }
  void set_date(std::int64_t date);
  float scroll_position() const { return position_; }
  void scroll_to_first_event();
  // The shown week's items (kept while store, zone and style stay the same).
  const WeekItems& week_items();
  // The item under a point (local coordinates), from the paint's geometry.
  std::optional<MonthGridBarKey> hit_test(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  // The geometry of paint, hit test, activation and cursor; none for a
  // frame or surface that cannot be drawn.
  std::optional<WeekGeometry> geometry(const LayoutRect& local, const ViewportMetrics& m);
  std::size_t cached_dates() { return row_cache_.size(); }

 private:
  struct Frame {
    WeekGeometry w;
    GridMapper root;
  };
  std::optional<Frame> frame_of(const LayoutRect& local, const ViewportMetrics& m, std::size_t strip_items) const;
  HeaderButtons header(const Frame& f);
  // The weekday (0..6) of the day title under a point, if any.
  std::optional<std::int64_t> title_day_at(const Frame& f, Vec2 p) const;
  std::optional<HeaderButtons> header_at(const LayoutRect& local, const ViewportMetrics& m) override;
  bool current_week() const;

  std::optional<quorrel_controller::ScrollTranslation> scroll_report_;
  float position_ = 9.0f;
  mutable MinuteTicker ticker_;
  DayRowCache row_cache_;
  TimeGridMetricsCache metrics_cache_;
  std::int64_t date_ = 0;
  float hour_height_ = 1.0f;  // paint units
  std::unordered_map<std::string, quorrel_text::QuorrelText> box_texts_;
  struct ItemsMemo {
    bool valid = false;
    std::int64_t week_start = 0;
    std::uint64_t generation = 0;
    const TimeZone* zone = nullptr;
    std::array<float, 3> fill{};
    std::unordered_map<std::string, std::array<float, 3>> colours;
    WeekItems items;
  };
  ItemsMemo items_memo_;
  Vec2 origin_;
  LayoutRect last_frame_{};
  ViewportMetrics last_viewport_{};
};

// The week page's mount: adds a week view (filling the page root and clipped
// to it) built from `options` into `root` and answers its id.
std::function<std::optional<quorrel_controller::WidgetId>(quorrel_controller::Controller&, quorrel_controller::WidgetId)>
make_week_view_mount(std::function<WeekViewOptions()> options);

}  // namespace daxo::quorrel_widgets::calendar
