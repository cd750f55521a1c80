// The parts the two time-grid views (day and week) share: the mapping from
// the widget's logical pixels to paint units, small paint helpers, the
// per-date row cache, the keyed text-metrics cache, the first-event scroll
// target, the minute deadline of the now line, the now marker itself and the
// pointer handling of the two header buttons.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view_items.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr std::uint8_t kGridAlignStart = 0, kGridAlignEnd = 1, kGridAlignCentre = 2;

// Maps the widget's logical pixels (from its top-left, y down) into the paint
// units of one paint list whose origin lies at (x0, y0) of those units.
struct GridMapper {
  float x0 = 0, y0 = 0, px_x = 0, px_y = 0;
  float x(float lp) const { return x0 + lp * px_x; }
  float y(float lp) const { return y0 - lp * px_y; }
  LayoutRect rect(const DayRect& r) const {
    return {{(x(r.left) + x(r.right)) * 0.5f, (y(r.top) + y(r.bottom)) * 0.5f},
            {r.width() * px_x, r.height() * px_y}};
  }
  // The same mapping for a child list whose centre is at `r` of this one.
  GridMapper inside(const DayRect& r) const {
    const LayoutRect c = rect(r);
    return {x0 - c.center.x, y0 - c.center.y, px_x, px_y};
  }
  std::array<float, 4> placement(const DayRect& r) const {
    const LayoutRect c = rect(r);
    return {c.center.x, c.center.y, c.size.x, c.size.y};
  }
  // The logical point of a point in these paint units.
  float lx(float px) const { return (px - x0) / px_x; }
  float ly(float py) const { return (y0 - py) / px_y; }
};

quorrel_controller::Rgba grid_opaque(const Rgb3& c);
// An accent colour packed as text colours are (bytes R, G, B, A).
std::uint32_t grid_packed_colour(const quorrel_controller::Rgba& c);
// 0..99 as two digits.
std::string grid_two_digits(int v);
// Rounded to a quarter pixel (at least 1): the metrics cache's key parts.
float grid_quarter_px(float v);

void grid_push_fill(quorrel_controller::PaintList& list, const GridMapper& mp, const DayRect& r,
                    const quorrel_controller::Rgba& colour);
void grid_paint_text(quorrel_controller::PaintList& list, std::string text, const LayoutRect& box,
                     std::uint32_t colour, float font, float line, std::uint8_t align, const ViewportMetrics& v);
void grid_push_child(quorrel_controller::PaintList& parent, quorrel_controller::PaintList list,
                     const std::array<float, 4>& placement, std::uint8_t clip,
                     std::optional<std::uint64_t> key = std::nullopt);

// One all-day band entry filling `row`: its box (a point at a continuing
// end) and its one-line label fitted to the box.
void paint_band_item(quorrel_controller::PaintList& band, const GridMapper& bm, const DayRect& row,
                     const DayAllDayItem& item, float row_height, const CalendarTextSizes& ts,
                     const ViewportMetrics& v);

// One timed box at `b` (in `km`'s coordinates) as its own child list: the
// rounded box and its label shortened to fit. `texts` keeps the labels (by
// text) across paints, sparing their measuring.
void paint_timed_box(quorrel_controller::PaintList& moving, const GridMapper& km, const DayRect& b,
                     const DayTimedItem& item, const CalendarTextSizes& ts,
                     std::unordered_map<std::string, quorrel_text::QuorrelText>& texts, const ViewportMetrics& v);

// The text settings a time-grid view keeps: the font size maximum at least
// 6 and the line height maximum at least 8 (they are the upper bounds of
// clamps whose lower bounds are 6 and 8); minima above their maxima come
// down to them.
CalendarTextSizes time_grid_text_sizes(CalendarTextSizes sizes);

// The rows of one date, kept per date while the store's generation stays
// the same. The cache's lock is held while the store is queried, so the
// order is always this cache, then the store.
class DayRowCache {
 public:
  std::vector<DayItem> rows(const std::optional<CalendarStore>& store, std::int64_t date);
  // The same rows, shared with the cache rather than copied.
  std::shared_ptr<const std::vector<DayItem>> shared_rows(const std::optional<CalendarStore>& store,
                                                          std::int64_t date);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<const std::vector<DayItem>>> cache_;
  std::uint64_t generation_ = 0;
};

// The time grid's text metrics, recomputed only when the surface, the widget
// size (physical px, to a quarter pixel), the scale or the text settings change.
class TimeGridMetricsCache {
 public:
  DayViewMetrics get(const CalendarTextSizes& sizes, float text_scale, const ViewportMetrics& m, float widget_w_px,
                     float widget_h_px);

 private:
  std::mutex mutex_;
  std::uint64_t key_ = 0;
  bool valid_ = false;
  DayViewMetrics metrics_;
};

// The earliest timed start hour on `date` among its rows (band rows left
// out), 9 without one; within 0..16.35.
float time_grid_first_event_hour(const std::vector<DayItem>& rows, std::int64_t date, const TimeZone* zone);

// The next whole minute of the wall clock on the monotonic clock (60 s
// from `now` when the wall clock is before 1970).
Instant time_grid_minute_deadline(std::int64_t wall_ms, Instant now);

// The now line's frame requests: the next minute boundary while `active`,
// the current instant once when a stored boundary was reached.
struct MinuteTicker {
  std::optional<Instant> deadline;
  std::optional<Instant> next(bool active, std::int64_t wall_ms, Instant now);
};

// The now marker inside scrolled content whose y is measured from hour 0
// (`km` maps it): the clock icon at `icon_left`, the line from 4 px right of
// the icon (or `icon_left` without one) to `line_right`, `thick_px` physical
// pixels thick, and the time label ("Now" when `show_now`) above it. Answers
// the hour whose label box (from `label_left` to `label_right`) it covers
// nearest to the line, if any.
struct NowMarker {
  float hours = 0;  // after local midnight
  std::string label;
  float icon_left = 4.0f;
  float line_right = 0;
  float thick_px = 1;
  float label_left = 0, label_right = 0;  // the hour labels' span
  float hour_height = 1;
  // Where hour 0 of the content lies below the widget's top: the line and
  // the icon snap to whole physical pixels of the screen, not of the layer.
  float layer_top = 0;
  DayViewMetrics metrics;
};
// Hours after local midnight of a local time.
float time_grid_hours_of(const quorrel_time::LocalDateTime& local);
// "HH:MM" of `local`, or `now_text` when it is not on `today` (or unknown).
std::string time_grid_now_label(const std::optional<quorrel_time::LocalDateTime>& local, std::int64_t today,
                                std::string_view now_text);
std::optional<int> paint_now_marker(quorrel_controller::PaintList& moving, const GridMapper& km, const NowMarker& now,
                                    const ViewportMetrics& v);

// The hour labels 00:00..24:00 right-aligned from `left` to `right`, centred
// on their lines, leaving out `hidden`.
void paint_hour_labels(quorrel_controller::PaintList& moving, const GridMapper& km, float left, float right,
                       float hour_height, std::optional<int> hidden, std::uint32_t colour, const DayViewMetrics& dm,
                       const ViewportMetrics& v);

// Moves the scroll position (hours, kept within 0..16.35) by `delta`
// (controller units; an hour takes the painted hour height `hour_height`,
// at least 18 px). When it moved, the content's translation under key
// `child_key`: the change × the painted hour height, which is how far the
// content moves. With `whole_pixels` the move is rounded to whole physical
// pixels, so what a translation shows keeps its pixel snapping
// pixels (at the ends of the range the rest is moved too, and the view is
// repainted rather than translated).
// The scroll axis both time grids report, in hours: the top hour shown, the
// scrollable day plus the visible hours, and the visible hours.
inline quorrel_controller::ScrollMetrics time_grid_scroll_metrics(float position) {
  return quorrel_controller::ScrollMetrics{position, kDayScrollExtent + kDayVisibleHours, kDayVisibleHours};
}

struct TimeGridScroll {
  bool moved = false;
  std::optional<quorrel_controller::ScrollTranslation> translation;
};
TimeGridScroll time_grid_scroll(float& position, float hour_height, const ViewportMetrics& m, float delta,
                                std::uint64_t child_key, bool whole_pixels = false);

// The pointer operations of a time-grid header's previous and next buttons
// at their rectangles in the widget's paint units.
struct HeaderButtons {
  quorrel_button::QuorrelButton& previous;
  quorrel_button::QuorrelButton& next;
  LayoutRect previous_rect;
  LayoutRect next_rect;

  bool press_down(Vec2 p);
  bool press_track(Vec2 p);
  // Release: hover follows the point, the press ends; false (the activation
  // decides).
  bool press_end(Vec2 p);
  // The cursor kind an interactive button under the point asks for (0: none).
  std::uint8_t cursor(Vec2 p, const ViewportMetrics& m);
  // -1 / +1 when the previous / next button takes the release click, else 0.
  int release_click(Vec2 p);
  // -1 / +1 when the point lies on the previous / next button, else 0.
  int button_at(Vec2 p) const;
  // With a button under either point: whether both lie on the same one.
  std::optional<bool> same_button(Vec2 press, Vec2 release) const;
  bool clear_hover();
  // Clears both flags of both buttons; whether any was set.
  bool cancel();
  void paint(quorrel_controller::PaintList& root, const GridMapper& mp, const DayGeometry& g,
             const ViewportMetrics& v);
};

// What the page gives a time-grid view (day or week).
struct TimeGridViewOptions {
  std::int64_t date = 0;             // 0: today in the store's zone
  MonthViewStateHandle month_state;  // the page's state (its go-to-today request)
  std::optional<CalendarStore> store;
  std::shared_ptr<const CalendarViewStyleSet> style_set;
  CalendarTexts texts;
  // The event-tap callback (the shell's tap slot stores the target).
  std::function<void(const MonthGridBarKey&)> on_event_tap;
  WidgetClock clock = system_clock();
  // Milliseconds since 1970 (UTC): today, the now line and its minute ticks.
  std::function<std::int64_t()> wall_clock_ms;
};

// The pointer slots the two time-grid views answer alike: presses, press
// feedback, hover clearing, releases and cancelling act on the two header
// buttons only (taps reach the view through its activation).
class TimeGridView : public quorrel_controller::QuorrelWidget {
 public:
  // Today in the store's display zone (UTC without one) on the wall clock.
  std::int64_t today() const;
  quorrel_button::QuorrelButton& previous_button() { return *previous_; }
  quorrel_button::QuorrelButton& next_button() { return *next_; }

  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  // The buttons' own move operation: pressed feedback follows the pointer.
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool cancel_press() override;

 protected:
  // Takes the shared parts of `o`; the header buttons are named `previous`
  // and `next` and labelled with the given texts.
  TimeGridView(TimeGridViewOptions& o, std::string_view previous, std::string_view previous_label,
               std::string_view next, std::string_view next_label);
  // The header buttons at their places in this frame; none when the frame
  // or the surface cannot be drawn.
  virtual std::optional<HeaderButtons> header_at(const LayoutRect& local, const ViewportMetrics& m) = 0;
  // The two buttons without places (for clearing their flags).
  HeaderButtons header_buttons() { return {*previous_, *next_, {}, {}}; }
  const TimeZone* zone() const;
  // The light or dark style by the theme's brightness (derived from the
  // theme without a style set).
  CalendarViewStyle style() const;

  CalendarTexts texts_;
  std::shared_ptr<const CalendarViewStyleSet> style_set_;
  MonthViewStateHandle month_state_;
  std::optional<CalendarStore> store_;
  std::function<void(const MonthGridBarKey&)> on_event_tap_;
  WidgetClock clock_;
  std::function<std::int64_t()> wall_clock_ms_;
  std::unique_ptr<quorrel_button::QuorrelButton> previous_;
  std::unique_ptr<quorrel_button::QuorrelButton> next_;
  CalendarTextSizes text_sizes_;  // copied at construction, raised as above
  float text_scale_ = 1.0f;
};

}  // namespace daxo::quorrel_widgets::calendar
