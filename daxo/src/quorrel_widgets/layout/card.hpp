// QuorrelCard: a decorated surface (shadow, fill, outline) that lays every
// child it holds over its whole area, inset by its padding. QuorrelGrid:
// children row by row in a fixed number of columns, scrolled vertically, with
// the visible range published after each layout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets {

namespace quorrel_card {

class QuorrelCard : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_card::QuorrelCard";

  quorrel_renderer::SurfaceStyle style;     // colours already linear
  std::array<float, 4> padding{};           // left, right, top, bottom (logical pixels)
  bool absorbs_wheel_ = false;
  bool fit_height_to_content = false;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::array<float, 4> corner_radii(const LayoutRect& content, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool layout_depends_on_viewport() const override { return true; }
  quorrel_controller::ViewportInterest layout_viewport_interest() const override { return {false, true, true}; }
  bool absorbs_wheel() const override { return absorbs_wheel_; }
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  std::optional<float> main_axis_hint(const std::vector<quorrel_controller::LayoutItem>& items,
                                      const ViewportMetrics& m) override;
};

}  // namespace quorrel_card

namespace quorrel_grid {

// Which children the last layout showed: the first and last visible index
// into the full child list (absent when none is visible), how many were
// visible, and how many children there were.
struct GridVisibleRange {
  bool present = false;
  std::uint64_t last = 0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  bool operator==(const GridVisibleRange&) const = default;
};

// A visible range shared between a list or grid and the code that drives it;
// any thread holding the handle may read it.
class VisibleRangeCell {
 public:
  void store(const GridVisibleRange& r) {
    std::lock_guard lock(mutex_);
    value_ = r;
  }
  GridVisibleRange read() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  GridVisibleRange value_;
};

using VisibleRangeHandle = std::shared_ptr<VisibleRangeCell>;

class QuorrelGrid : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_grid::QuorrelGrid";

  explicit QuorrelGrid(std::uint64_t columns = 1);
  // Replaces the column specs (and the column count) unless `specs` is empty.
  QuorrelGrid& with_column_specs(std::vector<std::optional<float>> specs);

  std::vector<std::optional<float>> column_specs;  // fixed width (logical pixels) or flexible
  std::uint64_t columns = 1;
  std::array<float, 4> padding{};  // left, right, top, bottom (logical pixels)
  VisibleRangeHandle visible_range_cell;
  std::optional<Vec2> pending_scroll;
  float column_gap = 0.0f;
  float row_gap = 0.0f;
  float scroll_offset = 0.0f;  // window units
  float max_scroll = 0.0f;     // window units
  std::uint8_t item_align = 3;  // 0 start, 1 centre, 2 end, 3 stretch

  // Column widths in logical pixels for an inner width in logical pixels.
  std::vector<float> column_widths(float inner_width) const;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  std::string_view type_name() const override { return kTypeName; }
  bool layout_depends_on_viewport() const override { return true; }
  quorrel_controller::ViewportInterest layout_viewport_interest() const override { return {false, true, true}; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override { return {}; }
  bool scroll_by(const ViewportMetrics& m, float delta) override;
  bool apply_scroll(const ViewportMetrics& m, float delta) override { return scroll_by(m, delta); }
  std::optional<quorrel_controller::ScrollRequest> take_scroll_request() override;
  bool is_scroll_container() const override { return true; }
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  std::optional<std::vector<std::optional<float>>> child_measure_widths(
      const std::vector<quorrel_controller::LayoutItem>& items, const ViewportMetrics& m,
      float available_width) override;
  std::optional<float> main_axis_hint(const std::vector<quorrel_controller::LayoutItem>& items,
                                      const ViewportMetrics& m) override;
};

}  // namespace quorrel_grid
}  // namespace daxo::quorrel_widgets
