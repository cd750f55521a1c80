// QuorrelWellbeingActivityCard: a card that sums up a run of days in three
// lines, then either a month section (caption, a seven-column month grid
// drawn by a progress grid of its own, footer, one or two action buttons)
// when it has seven weekday labels, or else a compact strip of small day
// squares. The cells always take the theme's palette. Its owner gives it a
// fixed height. UI thread only; callbacks run inside the input call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_progress_grid.hpp"

namespace daxo::quorrel_widgets::wellbeing::activity_card {

class QuorrelWellbeingActivityCard : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::wellbeing::activity_card::QuorrelWellbeingActivityCard";

  std::string title;
  std::string subtitle;
  std::string summary;
  std::vector<WellbeingDayCell> cells;  // first day first
  std::string caption;
  std::string primary_label;
  std::string secondary_label;              // empty: one button
  std::vector<std::string> weekday_labels;  // seven: the month section; otherwise the strip
  std::string footer;
  std::uint64_t first_weekday_offset = 0;  // column of the first cell, modulo 7
  std::function<void(std::size_t)> on_cell_tap;
  std::function<void()> on_primary;
  std::function<void()> on_secondary;
  bool highlight_last = false;  // the last cell is today

  bool has_month_section() const { return weekday_labels.size() == 7; }
  // The month grid the card draws and hit-tests in its month band.
  progress_grid::QuorrelWellbeingProgressGrid month_grid() const;

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
};

// The strip's layout on an inner span `inner_w` wide: 17 px columns, at
// least one; how many cells fit above a card bottom `h` px below its top.
struct StripLayout {
  std::size_t cols = 1;
  std::size_t drawn = 0;
};
StripLayout activity_strip_layout(std::size_t cells, float inner_w, float h);

}  // namespace daxo::quorrel_widgets::wellbeing::activity_card
