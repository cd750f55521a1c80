// QuorrelCalendarAgenda: the calendar page's list mode. An endless vertical
// list of weeks; each week is a header band naming its date range followed
// by its seven days (Monday first), each day a block with its date label in
// a left column and one row per event. Only weeks meeting the viewport
// (grown by one week's height at each side) are measured and drawn.
//
// Presses, long-press ranges, double taps and the go-to-today request go
// through the page's MonthViewState, so the page logic treats the agenda like
// the month view. A tapped event row's key goes to the page's callback.
//
// Each week's drawing is retained between paints and placed by translation;
// it is rebuilt only when what it shows changes (store generation, surface,
// width, style, the selected day or today within the week). The drawings
// sit in the keyed child `kAgendaScrollChildKey` under a fixed clip, laid
// out from the anchor week's top, so a scroll that keeps the drawn weeks is
// reported as that child's translation.
//
// Lengths are logical pixels measured from the agenda's top-left corner
// (x right, y down) unless they are paint units.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo::quorrel_widgets::calendar {

// The agenda's scroll reports name this child of its paint list.
inline constexpr std::uint64_t kAgendaScrollChildKey = 3;
// Every walk over weeks stops after this many weeks in each direction.
inline constexpr int kAgendaWeekWalk = 256;
// The day-rows cache keeps at most this many dates.
inline constexpr std::size_t kAgendaCachedDates = 256;

inline constexpr float kAgendaWeekGap = 12.0f;
inline constexpr float kAgendaHeaderBand = 42.0f;
inline constexpr float kAgendaDayMin = 48.0f;
inline constexpr float kAgendaRowTop = 7.0f;
inline constexpr float kAgendaRowGap = 3.0f;
inline constexpr float kAgendaRowBottom = 11.0f;
inline constexpr float kAgendaInset = 7.0f;

// Event row height for a logical surface width and text scale: 20 at 760,
// between 18 and 24 (16 to 24 for other text scales).
float agenda_row_height(float logical_surface_width, float text_scale);
// Height of a day block with `rows` rows of height `row_height`.
float agenda_day_height(std::size_t rows, float row_height);
// Width of the date column of an agenda `agenda_width` wide: 108 from 640,
// 74 at 380 and below, at most 45 % of the width.
float agenda_date_column_width(float agenda_width);
// "5 Jan - 11 Jan 2026" for the week of `monday`.
std::string agenda_week_title(const CalendarTexts& texts, Day monday);
// "Mon 5 Jan".
std::string agenda_day_label(const CalendarTexts& texts, Day day);
// The text of an event row on `day`: the title alone for rows spanning
// several days, all-day rows and views without a store, else
// "09:00–09:30 - Title" in the display zone.
std::string agenda_row_text(const DayItem& row, bool has_store, const TimeZone* zone);
// The retained-week id of a week start (its day number plus 2^31) and back;
// an id naming no date stops the program.
std::uint64_t agenda_week_id(Day monday);
Day agenda_week_of_id(std::uint64_t id);

struct AgendaViewOptions {
  MonthViewStateHandle month_state;  // the page's state; a fresh one when null
  std::optional<CalendarStore> store;
  std::shared_ptr<const CalendarViewStyleSet> style_set;
  CalendarTexts texts;
  std::function<void(const MonthGridBarKey&)> on_event_tap;
  Day selected_day = 0;  // 0: today
  WidgetClock clock = system_clock();
  // Milliseconds since 1970 (UTC): today and the midnight wake-up.
  std::function<std::int64_t()> wall_clock_ms;
};

// What the last scroll did: a translation-only move by `delta` logical
// pixels, or a move to another anchor week (`anchor`).
struct AgendaScrollChange {
  bool translation = false;
  float delta = 0.0f;
  Day anchor = 0;
};

struct AgendaWeekCounters {
  std::uint64_t built = 0, reused = 0, stale = 0;  // saturating
  friend bool operator==(const AgendaWeekCounters&, const AgendaWeekCounters&) = default;
};

// The part of a week a drawing holds, in logical px from the week's top: the
// whole week (the default), or of a week taller than the frame grown by a
// chunk at each side only what meets the frame's position grown so, in
// whole chunks (a chunk is the frame's height, at least kAgendaSliceMin).
// A week of thousands of rows so lays out and shapes only the rows near the
// frame.
inline constexpr float kAgendaSliceMin = 256.0f;
struct AgendaWeekSlice {
  float top = -std::numeric_limits<float>::infinity();
  float bottom = std::numeric_limits<float>::infinity();
  bool whole() const { return top == -std::numeric_limits<float>::infinity(); }
  // Whether the part from `a` to `b` (logical px from the week's top) is in
  // the slice.
  bool holds(float a, float b) const { return whole() || (a >= top && b <= bottom); }
  friend bool operator==(const AgendaWeekSlice&, const AgendaWeekSlice&) = default;
};
// The slice a paint draws of a week `week_height` tall whose top is
// `week_top` logical px below the frame's top (negative: above it), for a
// frame `frame_height` tall.
AgendaWeekSlice agenda_week_slice(float week_height, float week_top, float frame_height);

// Everything a retained week drawing depends on besides its week.
struct AgendaWeekKey {
  std::uint64_t generation = 0;
  float scale = 0, surface_width = 0, surface_height = 0, week_width = 0;
  Day selected = 0;  // 0 when the selected day is not in the week
  Day today = 0;     // 0 when today is not in the week
  AgendaWeekSlice slice;
  friend bool operator==(const AgendaWeekKey&, const AgendaWeekKey&) = default;
};

struct RetainedAgendaWeek {
  std::uint64_t week_id = 0;
  AgendaWeekKey key;
  float center_x = 0, center_y = 0;  // where it was last placed (paint units in the scrolled child)
  std::shared_ptr<const quorrel_controller::PaintList> drawing;
  std::uint64_t drawing_id = 0;
};

// One week placed by the walk: start, top (logical px from the agenda's top,
// y down) and height.
struct AgendaPlacedWeek {
  Day monday = 0;
  float top = 0, height = 0;
};

class QuorrelCalendarAgenda : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::quorrel_calendar_agenda::QuorrelCalendarAgenda";
  explicit QuorrelCalendarAgenda(AgendaViewOptions options);

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return 3; }
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  void on_placed(const LayoutRect& placed, const ViewportMetrics& m) override;
  bool wants_placement() const override { return true; }
  std::optional<quorrel_controller::ScrollMetrics> scroll_metrics() const override;
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool is_animating() const override;
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  std::optional<Instant> next_repaint_deadline() const override;
  bool take_scene_request() override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap acts only on the event it pressed, or with no event under
  // either point on the same day.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  bool yields_press_on_drag() const override;
  bool yields_press_to_scroll(Vec2 travel) override;
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool cancel_press() override;

  // Scrolls by `delta` logical pixels (positive: to later dates); always
  // consumed.
  bool agenda_scroll_by(const ViewportMetrics& m, float delta);
  // The day block or event row under a local point.
  OptDay agenda_view_item_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  std::optional<MonthGridBarKey> agenda_event_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  bool agenda_on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  std::uint8_t agenda_cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  // Today in the store's display zone (UTC without one).
  Day agenda_today() const;
  // The rows of one date, cached per store generation.
  std::shared_ptr<const std::vector<DayItem>> agenda_day_rows(Day date);

  Day anchor_week() const { return anchor_; }
  float offset() const { return offset_; }
  Day selected_day() const { return selected_; }
  // Takes the last scroll's record; while a press or range gesture is active
  // it is never a translation.
  std::optional<AgendaScrollChange> take_scroll_change();
  // The last scroll's record, without taking it.
  const std::optional<AgendaScrollChange>& scroll_change() const { return change_; }
  AgendaWeekCounters counters();
  // The week starts of the last paint's retained drawings, in paint order.
  std::vector<Day> retained_weeks();
  // Height of the week of `monday` under the surface `m` (logical px).
  float week_height(Day monday, const ViewportMetrics& m);
  // The weeks a paint of `local` draws (logical px).
  std::vector<AgendaPlacedWeek> visible_weeks(const LayoutRect& local, const ViewportMetrics& m);

 private:
  struct Hit;
  std::optional<Hit> hit(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  // Algorithm of the scroll walk: moves offset and anchor by `delta` and
  // answers the weeks passed.
  std::int64_t walk_offset(float delta, const ViewportMetrics& m);
  std::vector<AgendaPlacedWeek> walk_weeks(float height_lp, const ViewportMetrics& m, bool extended);
  CalendarViewStyle style() const;
  const TimeZone* zone() const;
  quorrel_controller::PaintList build_week(Day monday, float week_w, float week_h, Day today,
                                           const CalendarViewStyle& st, const ViewportMetrics& m,
                                           const AgendaWeekSlice& slice);
  Vec2 to_window(Vec2 p) const { return {p.x + origin_.x, p.y + origin_.y}; }
  bool pointer_down(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  bool pointer_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);

  std::optional<AgendaScrollChange> change_;
  CalendarTexts texts_;
  std::shared_ptr<const CalendarViewStyleSet> style_set_;
  MonthViewStateHandle state_;
  float offset_ = 0.0f;
  float lower_ = -std::numeric_limits<float>::infinity();
  float upper_ = std::numeric_limits<float>::infinity();
  std::optional<ViewportMetrics> seen_surface_;
  std::optional<CalendarStore> store_;
  std::function<void(const MonthGridBarKey&)> on_event_tap_;

  std::mutex rows_mutex_;
  std::unordered_map<Day, std::shared_ptr<const std::vector<DayItem>>> rows_;
  std::uint64_t rows_generation_ = 0;

  std::mutex retained_mutex_;
  std::vector<RetainedAgendaWeek> retained_;
  std::optional<CalendarViewStyle> retained_style_;
  AgendaWeekCounters counters_;

  Day anchor_ = 0;
  Day selected_ = 0;
  CalendarTextSizes text_sizes_;
  float text_scale_ = 1.0f;
  WidgetClock clock_;
  std::function<std::int64_t()> wall_clock_ms_;

  // What the last paint drew: its anchor, offset, frame height, surface and
  // week starts (a scroll keeping them is a pure translation).
  struct Drawn {
    Day anchor = 0;
    float height_lp = 0;
    std::uint64_t generation = 0;
    ViewportMetrics surface{};
    std::vector<Day> weeks;
    std::vector<AgendaWeekSlice> slices;  // of `weeks`
  };
  std::optional<Drawn> drawn_;
  Vec2 origin_;
  LayoutRect last_frame_{};
  ViewportMetrics last_viewport_{};
};

// Mounts an agenda view filling `root` (a calendar page's root); the shape
// of the shell's `CalendarViewMount`. Each call builds a fresh view from a
// copy of `options`.
std::function<std::optional<quorrel_controller::WidgetId>(quorrel_controller::Controller&,
                                                          quorrel_controller::WidgetId)>
make_agenda_view_mount(AgendaViewOptions options);

}  // namespace daxo::quorrel_widgets::calendar
