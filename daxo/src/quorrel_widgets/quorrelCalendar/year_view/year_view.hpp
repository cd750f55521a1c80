// QuorrelCalendarYear: the year view. An endless vertical run of year blocks
// (the year number and twelve small month grids, 3 or 4 months a row), each
// day tinted by the events on it, or in density mode by the free/busy
// density of the user's calendars plus connected calendars' events; today
// and the selected day are marked, and a tapped day goes to the page.
//
// The static content of a year (titles, day numbers, grid lines) is a
// retained drawing keyed by its content and shared as a cached layer; the
// day fills are drawn anew on every paint from colours cached per store
// generation. A block's layout is computed in a virtual window centred on the
// block and snapped to its physical pixels, so scrolling rebuilds nothing.
// Scrolling within the same base year moves only the keyed child
// `kYearScrollChildKey` (all year blocks) under the frame's fixed clip.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr std::uint64_t kYearScrollChildKey = 2;

struct YearViewMetrics {
  std::uint64_t columns = 3;
  float margin = 0, top_pad = 0, year_title_height = 0, row_gap = 0, column_gap = 0;
  float month_width = 0, month_height = 0;  // paint units
  float title_height = 0, cell_width = 0;  // logical px
  bool wide = false;
  float year_height() const;
};

// `frame_width` in paint units.
YearViewMetrics year_view_metrics(const ViewportMetrics& viewport, float frame_width, float text_scale);
// The year offsets around the base year a frame may show: -o .. o.
std::vector<std::int32_t> year_view_year_offsets(const ViewportMetrics& viewport, float text_scale, float frame_width,
                                                 float frame_height);
// Month i's rectangle in a block (paint units, snapped to whole pixels).
LayoutRect year_view_month_rect(const LayoutRect& block, const YearViewMetrics& m, std::size_t i, float vw, float vh);

struct YearColourMark {
  float r = 0, g = 0, b = 0, weight = 0;
  friend bool operator==(const YearColourMark&, const YearColourMark&) = default;
};
using YearDayColours = std::map<std::int64_t, std::vector<YearColourMark>>;

// Every event of the year tints its days towards its calendar's colour.
// `external_only`: connected calendars' events only.
YearDayColours year_event_colour_marks(const CalendarStore& store, std::int32_t year, const CalendarViewStyle& style,
                                       bool external_only);
// Density mode: one mark per loaded density day of each visible calendar
// (weight 1 − (1 − w)^count), then the connected calendars' event marks.
YearDayColours year_density_colours(const CalendarStore& store, const CalendarStore& density_store,
                                    std::int32_t year, const CalendarViewStyle& style);

struct YearViewOptions {
  MonthViewStateHandle month_state;
  std::optional<CalendarStore> store;
  std::optional<CalendarStore> density_store;  // present: density mode
  std::shared_ptr<const CalendarViewStyleSet> style_set;
  CalendarTexts texts;
  std::function<void(std::int32_t, std::int32_t)> on_visible_years;
  std::function<void(std::int64_t)> on_day_tapped;
  WidgetClock clock = system_clock();
  std::function<std::int64_t()> wall_clock_ms;  // milliseconds since 1970 (UTC)
};

struct VisibleYear {
  std::int32_t year = 0;
  float top = 0;  // the block's top edge in the scrolled content (frame top at offset 0)
};

struct RetainedYear {
  std::shared_ptr<const quorrel_controller::PaintList> drawing;
  std::uint64_t drawing_id = 0;
  std::int64_t year = 0;
  std::uint64_t key = 0;
};

struct RetainedYearCounters {
  std::uint64_t rebuilt = 0, reused = 0, discarded = 0;
};

class QuorrelCalendarYear : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_calendar_year::QuorrelCalendarYear";
  explicit QuorrelCalendarYear(YearViewOptions options);

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return 3; }
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  void on_placed(const LayoutRect& placed, const ViewportMetrics& m) override;
  bool wants_placement() const override { return true; }
  std::optional<quorrel_controller::ScrollMetrics> scroll_metrics() const override;
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  std::optional<quorrel_controller::ScrollTranslation> take_scroll_translation() override;
  std::optional<Instant> next_repaint_deadline() const override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap selects only the day it pressed.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  // The day whose cell lies under a point (local coordinates), if any.
  std::optional<std::int64_t> day_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& v) const;

  std::int64_t today() const;
  std::int32_t base_year() const { return base_year_; }
  float scroll_offset() const { return scroll_offset_; }
  float year_height() const { return year_height_; }
  std::int64_t selected_date() const { return selected_date_; }
  RetainedYearCounters counters();
  std::size_t colour_cache_size();
  // The years of the last paint's retained drawings, in paint order.
  std::vector<std::int64_t> retained_years();

 private:
  std::pair<std::int32_t, std::int32_t> allowed_years() const;
  void report_visible_years();
  std::vector<VisibleYear> visible_years(float w, float h, const ViewportMetrics& v) const;
  YearDayColours colours_for(std::int32_t year, const CalendarViewStyle& style);

  std::optional<quorrel_controller::ScrollTranslation> scroll_report_;
  CalendarTexts texts_;
  std::shared_ptr<const CalendarViewStyleSet> style_set_;
  MonthViewStateHandle month_state_;
  float scroll_offset_ = 0.0f;
  float scroll_min_ = -std::numeric_limits<float>::infinity();
  float scroll_max_ = std::numeric_limits<float>::infinity();
  std::optional<CalendarStore> store_;
  std::optional<CalendarStore> density_store_;
  std::function<void(std::int32_t, std::int32_t)> on_visible_years_;
  std::function<void(std::int64_t)> on_day_tapped_;
  std::mutex colour_mutex_;
  std::map<std::tuple<std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, YearDayColours>
      colour_cache_;
  std::uint64_t colour_valid_for_ = 0;
  std::mutex retained_mutex_;
  std::vector<RetainedYear> retained_;
  RetainedYearCounters counters_;
  std::int32_t base_year_ = 2000;
  std::int64_t selected_date_ = 0;
  std::int64_t reveal_date_ = 0;
  float year_height_ = 0.0f;
  float view_height_ = 0.0f;
  CalendarTextSizes text_sizes_;
  float text_scale_ = 1.0f;
  WidgetClock clock_;
  std::function<std::int64_t()> wall_clock_ms_;
  LayoutRect last_frame_{};
  ViewportMetrics last_viewport_{};
};

}  // namespace daxo::quorrel_widgets::calendar
