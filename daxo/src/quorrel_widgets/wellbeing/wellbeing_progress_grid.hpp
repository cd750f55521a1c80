// QuorrelWellbeingProgressGrid: one habit's recent days and its longer
// history on two pages swiped sideways. The recent page is a seven-column
// calendar of day cells under the weekday labels (a day with a measured
// answer shows a bar); the history page fits all its cells as small squares.
// A strip of two pills at the bottom shows the page and switches it when
// tapped. Without history cells there is one page, no strip and no swipe:
// every press is left to the enclosing scroll.
//
// Lengths are logical pixels from the frame's top-left corner (see
// wellbeing_paint.hpp). UI thread only; the callbacks run inside the input
// call that caused them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/util/derived_values.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_paint.hpp"

namespace daxo::quorrel_widgets::wellbeing::progress_grid {

inline constexpr std::uint8_t kPressed = 0;
inline constexpr std::uint8_t kDragging = 1;
inline constexpr std::uint8_t kIdle = 2;

// Where the history page's squares go: `cols` × `rows` squares of side
// `size`, the grid's left and top edge (frame pixels).
struct HistoryFit {
  std::size_t cols = 0;
  std::size_t rows = 0;
  float size = 0;
  float left = 0;
  float top = 0;
};
// The fit of n squares in a frame w × h: the column count with the strictly
// largest square in the band from 4 px below the top to 22 px above the
// bottom, 8 px in from the sides (the smallest such count wins a tie).
HistoryFit wellbeing_history_fit(std::size_t n, float w, float h);

class QuorrelWellbeingProgressGrid : public SwipeWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::wellbeing::progress_grid::QuorrelWellbeingProgressGrid";

  // The owner's data (`progress_grid_set_if_changed` replaces it in place)
  // and the page shown (`data.showing_history`).
  ProgressGridData data;
  std::function<void(std::size_t)> on_cell_tap;  // index in the shown page's cells
  std::function<void(bool)> on_page_change;      // true: the history page

  // The current press (taken only with history cells).
  SwipePress press;
  // kPressed, kDragging or kIdle.
  std::uint8_t press_state() const;

  bool has_history() const { return !data.history_cells.empty(); }

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool yields_press_on_drag() const override { return !has_history(); }
  bool yields_press_on_touch() const override { return !has_history(); }
  bool yields_press_to_scroll(Vec2 travel) override;
  bool cancel_press() override;

  // The preferred height: 19 px a week row of the recent page (at most 28
  // cells) and 26 px, and 18 px more for the page strip.
  float preferred_height() const;
  // The horizontal shift of the shown page while a swipe drags it (a fifth
  // of the finger's travel towards a page that does not exist), within ±w.
  float swipe_offset(float w) const;

 protected:
  bool press_start(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool press_track(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool press_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;

 private:
  void show_page(bool history);
};

// The grid's drawing into `local` (the activity card draws a grid of its
// own this way): the shown page and, mid-swipe, its neighbour, each a child
// layer clipped to the frame, then the page strip.
PaintList wellbeing_grid_paint(const QuorrelWellbeingProgressGrid& grid, const LayoutRect& local,
                               const ViewportMetrics& m);
// The day cell under a point of the shown page (an index into its cells).
std::optional<std::size_t> wellbeing_grid_cell_at(const QuorrelWellbeingProgressGrid& grid, Vec2 p,
                                                  const LayoutRect& local, const ViewportMetrics& m);
// A tap at a point: the strip switches pages, a cell reports its index.
bool wellbeing_grid_activate(QuorrelWellbeingProgressGrid& grid, Vec2 p, const LayoutRect& local,
                             const ViewportMetrics& m);
// One day square centred on (cx, cy): the cell's colours, corner radius 2
// for an empty day and 6 otherwise, a 1 px border (2 px highlighted).
void wellbeing_grid_cell_push_rect(PaintList& list, const FramePx& f, float cx, float cy, float w, float h,
                                   const WellbeingDayCell& cell, const WellbeingPalette& palette,
                                   bool highlighted);

}  // namespace daxo::quorrel_widgets::wellbeing::progress_grid
