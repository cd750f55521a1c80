// Where the month view's week rows, day columns and day cells lie; how the
// focused row and column grow and the previous focus collapses; how the
// scroll offset is brought back within one row; which months count as
// visible and how their fills cross-fade; and when each transition next
// needs a frame. All arithmetic is single precision; coordinates are paint
// coordinates (y up). Reading a transition after it ran out settles it, so
// the functions take the geometry state by reference.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr float kMonthHeaderPx = 26.0f;
inline constexpr float kMonthMinRowPx = 64.0f;
inline constexpr float kMonthRowGrowth = 0.64f;
inline constexpr float kMonthColumnGrowth = 1.16f;
inline constexpr float kMonthMinColumnShare = 0.56f;
inline constexpr float kMonthLevelThreshold = 1.1920929e-7f;
inline constexpr float kMonthFullyFocused = 0.9999999f;
inline constexpr double kMonthTransitionSecs = 0.22;
inline constexpr double kMonthFillSecs = 0.2;
inline constexpr int kMonthExtraRows = 4;

struct MonthFill {
  Day month = 0;
  float alpha = 0.0f;
  friend bool operator==(const MonthFill&, const MonthFill&) = default;
};

// The month view's fields that place rows and columns and time transitions.
struct MonthGeometryState {
  Day anchor_week = 0;
  float scroll_offset = 0.0f, scroll_from = 0.0f, scroll_to = 0.0f;
  std::optional<Instant> scroll_anim_start;
  bool expansion_enabled = true;
  bool zoom_mode = false;
  OptDay focused_day;
  OptDay prev_focused_day;
  float focus_from = 0.0f, focus_to = 0.0f;
  std::optional<Instant> focus_anim_start;
  float prev_focus_level = 0.0f;
  float collapse_progress_at_switch = 0.0f;
  float collapse_level = 0.0f;
  std::optional<Instant> collapse_anim_start;
  std::uint8_t week_start = 0;  // 0 Monday .. 6 Sunday
  std::optional<Instant> fill_anim_start;
  std::vector<MonthFill> month_fills;
  OptDay fill_month;
  Day focused_month = 0;
  float grid_height = 0.0f;  // paint units
};

// Grid geometry of one frame.
struct MonthFrame {
  float left = 0, width = 0, center_x = 0;
  float top = 0, bottom = 0;         // of the whole frame
  float header_height = 0;           // paint units
  float grid_top = 0, grid_height = 0;
  float row_height = 0;              // base row height h, paint units
  int visible_rows = 0;              // V
  std::int64_t first_row = 0;        // F
  LayoutRect grid_rect() const { return {{center_x, grid_top - grid_height * 0.5f}, {width, grid_height}}; }
};

// The focus inputs of one moment (items evaluated once and shared by rows).
struct MonthFocusInputs {
  bool q_counts = false;  // the focused day expands its row
  std::int64_t q_week = 0;
  int q_column = 0;
  bool p_counts = false;  // the previous focused day still counts
  std::int64_t p_week = 0;
  int p_column = 0;
  float focus_level = 0;      // p
  float eased = 0;            // A with the previous-level rule
  float eased_plain = 0;      // A without it
  float collapse_remaining = 0;  // w
  float combined = 0;            // C
  float collapse_progress = 0;   // eased collapse progress, or p without a collapse
  float switch_progress = 0;     // collapse_progress_at_switch
  bool collapse_running = false;
  bool expanding = false;        // rows grow (expansion on, focus level above 0)
};

struct MonthRowRect {
  float center_x = 0, center_y = 0, width = 0, height = 0;
  float top() const { return center_y + height * 0.5f; }
  float bottom() const { return center_y - height * 0.5f; }
};

struct MonthDayCell {
  Day day = 0;
  float center_x = 0, center_y = 0, width = 0, height = 0;
};

using ColumnEdges = std::array<float, 8>;

// Nearest integer, halves away from zero.
std::int64_t month_round(double v);
// First day of the week starting on `week_start` on or before `day`.
Day month_week_start_of(Day day, std::uint8_t week_start);
Day month_first_of_month(Day day);
// First day of the month `months` after `day`'s month; `day`'s own month
// when that leaves the supported years.
Day month_first_day_shifted(Day day, std::int64_t months);
// Whole weeks from the anchor to `day` (floor).
std::int64_t month_week_index(Day anchor, Day day);

// True when the frame and viewport are finite and can be drawn; a view with
// anything else paints nothing, hits nothing and publishes nothing.
bool month_frame_drawable(const LayoutRect& frame, const ViewportMetrics& viewport);

MonthFrame month_frame_geometry(const LayoutRect& frame, const ViewportMetrics& viewport, float offset);
// The current scroll offset (the transition settles after 0.22 s).
float month_scroll_offset(MonthGeometryState& s, Instant now);
float month_focus_level(MonthGeometryState& s, Instant now);
float month_eased_focus(float p, const MonthGeometryState& s, bool with_prev_rule);
float month_collapse_level(MonthGeometryState& s, Instant now);
MonthFocusInputs month_focus_inputs(MonthGeometryState& s, Instant now);

// Row n's rectangle with the focus expansion applied (plain without it).
MonthRowRect month_week_row_rect(const MonthFocusInputs& f, const MonthFrame& g, float offset, std::int64_t n);
// Row n's height for offset normalisation.
float month_week_row_height(const MonthGeometryState& s, const MonthFocusInputs& f, const MonthFrame& g,
                            std::int64_t n);
// Brings `s.scroll_offset` within one row by whole rows, moving the anchor.
void month_normalise_offset(MonthGeometryState& s, const MonthFocusInputs& f, const MonthFrame& g);

// Focus record of one week row (column j at progress x), when it applies.
struct ColumnFocus {
  int column = 0;
  float progress = 0;
};
ColumnEdges month_column_edges_for(float center_x, float width, std::optional<ColumnFocus> focus);
// The week's edges with the previous and current focus blended.
ColumnEdges month_column_edges(const MonthFocusInputs& f, std::int64_t week, float center_x, float width);
// Inner edges on physical pixel centres, kept ordered; a non-finite edge
// takes the previous edge's place.
ColumnEdges month_snap_column_edges(ColumnEdges edges, float center_x, float width, const ViewportMetrics& viewport);

OptDay month_view_day_at(const MonthGeometryState& s, const MonthFocusInputs& f, const MonthFrame& g, float offset,
                         Vec2 point, const ViewportMetrics& viewport);
std::vector<MonthDayCell> month_range_day_cells(const MonthGeometryState& s, const MonthFocusInputs& f,
                                                const MonthFrame& g, float offset, const ViewportMetrics& viewport);

// Visible months at the current offset, with the fill crossfade and the
// publication to the state. Returns the months.
VisibleMonths month_view_update_visible_months(MonthGeometryState& s, const MonthFrame& g, float offset,
                                               Instant now, MonthViewState* state);
// Fill progress of the crossfade (1 when none runs).
float month_fill_progress(const MonthGeometryState& s, Instant now);

// A tap on `day` in zoom mode moves the focus to it.
void month_focus_change(MonthGeometryState& s, Day day, Instant now);

// Moves the view to `date`: its week becomes the second row when the grid
// is taller than one row, the date is selected and, in zoom mode, focused.
void month_view_jump_to_date(MonthGeometryState& s, OptDay& selected_day, Day date, float frame_center_y,
                             float frame_height, float vh, float scale, Instant now);

std::optional<Instant> month_fill_next_tick(const MonthGeometryState& s, Instant now);
std::optional<Instant> month_transition_next_tick(const MonthGeometryState& s, Instant now);
std::optional<Instant> month_scroll_next_tick(const MonthGeometryState& s, Instant now);
// Seconds from `start` to `now` (0 when `now` is earlier).
double month_seconds_since(Instant now, Instant start);
Instant month_instant_plus(Instant start, double seconds);

}  // namespace daxo::quorrel_widgets::calendar
