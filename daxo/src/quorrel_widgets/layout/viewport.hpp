// Placeholders for unmounted rows of a scrolled list (MountedViewportSpacer
// and the operations that keep them in line with the mounted range), the flex
// spacer pages mount to take free room, and reading a published visible range.
#pragma once

#include <cstdint>
#include <optional>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/layout/card.hpp"

namespace daxo::quorrel_widgets {

namespace quorrel_viewport {

class MountedViewportSpacer : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_viewport::MountedViewportSpacer";
  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override { return {}; }
};

// The spacers a list view keeps around its mounted rows.
struct ViewportSpacers {
  std::optional<quorrel_controller::WidgetId> leading_spacer;
  std::optional<quorrel_controller::WidgetId> trailing_spacer;
  std::uint64_t item_count = 0;
};

struct ViewportUpdate {
  quorrel_controller::WidgetId parent = 0;
  bool has_leading = false;
  bool has_trailing = false;
  std::uint64_t first_index = 0;
  float row_width = 0.0f;   // window units
  float gap = 0.0f;         // window units
  float viewport_height = 0.0f;  // physical pixels
  float scale = 1.0f;
  float row_height = 0.0f;  // logical pixels
  std::optional<std::uint64_t> last_index;
};

// Brings both spacers in line with the mounted range [first_index, last_index].
void viewport_update(ViewportSpacers& viewport, quorrel_controller::Controller& c, const ViewportUpdate& u);

// Keeps one spacer of the given size (window units) in `slot`, or removes it
// when the height is not positive.
void viewport_mount_spacer(quorrel_controller::Controller& c, quorrel_controller::WidgetId parent,
                           std::optional<quorrel_controller::WidgetId>& slot, float width, float height);

// A copy of the range the cell holds; reading never consumes it.
quorrel_grid::GridVisibleRange visible_range_read(const quorrel_grid::VisibleRangeCell& cell);

}  // namespace quorrel_viewport

namespace quorrel_flex {

// Paints nothing and measures nothing: its size comes from the layout
// parameters it is mounted with.
class QuorrelSpacer : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_flex::QuorrelSpacer";
  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  std::string_view type_name() const override { return kTypeName; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override { return {}; }
};

}  // namespace quorrel_flex
}  // namespace daxo::quorrel_widgets
