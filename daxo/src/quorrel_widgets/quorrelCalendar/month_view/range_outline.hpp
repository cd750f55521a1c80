// The selected day range drawn over the grid: a chain of dots (or the
// style's artwork sprites) running 2.5 px inside the union of the selected
// cells, a start and an end marker (the drag handles) and the "New" and
// "Cancel" pills, with the hit targets the gestures read. The outline loops
// are kept in the shared state and rebuilt only when the selected cells
// change shape; scrolling moves them through their origin.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr float kOutlineTolerance = 0.02f;

// Spans of `spans` outside [lo, hi] (the 0.02 tolerance applies).
std::vector<std::array<float, 2>> span_subtract(const std::vector<std::array<float, 2>>& spans, float lo, float hi);

// Outline loops of a union of cells (x, y, w, h; logical px, y up): the
// boundary walked clockwise, corners only, starting top-left, inset 2.5 px.
std::vector<RangeOutlineLoop> range_outline_loops(const std::vector<std::array<float, 4>>& cells);

struct RangeOutlineLabels {
  std::string_view confirm;  // "New"
  std::string_view cancel;   // "Cancel"
};

// Appends the path layer and the marker layer to `out`, positioned relative
// to `origin` (window coordinates of the list's own origin).
void paint_range_outline(MonthViewState& state, quorrel_controller::PaintList& out,
                         const std::vector<MonthDayCell>& cells, const LayoutRect& frame,
                         const ViewportMetrics& viewport, const CalendarViewStyle& style, bool agenda,
                         const RangeOutlineLabels& labels, Vec2 origin);

// One image item: a quad of `size` × `scale` rotated by `angle` about
// `centre` (paint units), tinted.
void paint_push_sprite(const std::shared_ptr<const quorrel_controller::DecodedImage>& image, Vec2 size,
                       quorrel_controller::PaintList& list, Vec2 centre, const ViewportMetrics& viewport,
                       const quorrel_controller::Rgba& tint, float angle, float scale);

}  // namespace daxo::quorrel_widgets::calendar
