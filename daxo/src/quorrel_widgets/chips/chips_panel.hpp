// QuorrelChipsPanel: chips (rounded pills with a label and optional icons) in
// wrapping rows or in columns, left to right or right to left, selectable
// (none, one or several), clickable, and removable through a remove icon.
// The panel lays its chips out on every paint and pointer event and draws
// and hit-tests only the chips wholly inside it. Chip widths come from the
// renderer's chip measure and are remembered per chip. Colours of boxes and
// fills are sRGB like the theme's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::quorrel_chips_panel {

using ChipId = std::uint64_t;
template <class T>
using PerState = std::optional<std::array<T, 2>>;  // unselected, selected

struct Chip {
  ChipId id = 0;
  std::optional<std::string> label{};
  const icons::CatalogueIcon* leading_icon = nullptr;
  const icons::CatalogueIcon* remove_icon = nullptr;
  PerState<quorrel_controller::Rgba> fill{};
  PerState<quorrel_renderer::BoxStyle> border{};
  PerState<std::uint32_t> text_colour{};
  PerState<std::uint32_t> icon_colour{};
  bool icon_after_label = false;
};

// One laid-out chip.
struct ChipPlacement {
  ChipId id = 0;
  std::size_t index = 0;  // in `chips`
  LayoutRect frame;
  bool has_remove = false;
  LayoutRect remove_square;
};

class QuorrelChipsPanel : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_chips_panel::QuorrelChipsPanel";

  // A panel with its looks from the current theme.
  static std::unique_ptr<QuorrelChipsPanel> make();

  std::optional<ChipId> hovered_chip;
  std::optional<ChipId> pressed_chip;
  std::vector<Chip> chips;
  std::vector<ChipId> selection;
  std::optional<quorrel_controller::Rgba> background;
  quorrel_renderer::BoxStyle panel_border;
  quorrel_renderer::BoxStyle border_unselected, border_selected;
  quorrel_controller::Rgba fill_unselected{}, fill_selected{};
  std::uint32_t text_colour_unselected = 0, text_colour_selected = 0;
  std::uint32_t icon_colour_unselected = 0, icon_colour_selected = 0;
  quorrel_controller::Rgba hover_fill{}, pressed_fill{};
  float chip_height = 32;
  float font_size = 14;
  float line_height = 18;
  float leading_icon_size = 18;
  float remove_icon_size = 16;
  float content_gap = 6;
  float chip_padding = 12;
  float inset_left = 0, inset_right = 0, inset_top = 0, inset_bottom = 0;
  std::shared_ptr<std::function<void(ChipId)>> on_click;
  std::shared_ptr<std::function<void(const std::vector<ChipId>&)>> on_selection_change;
  std::shared_ptr<std::function<void(ChipId, Chip)>> on_remove;
  float chip_gap = 8;
  bool interactive = true;
  bool single_column = false;
  bool right_to_left = false;
  bool layout_changed = false;
  std::uint8_t selection_mode = 0;  // 0 none, 1 single, 2 multiple

  // The chips wholly inside the panel, laid out in `frame`.
  std::vector<ChipPlacement> layout(const LayoutRect& frame, const ViewportMetrics& m);
  // A chip's width in window units (never narrower than tall).
  float chip_width(std::size_t index, const ViewportMetrics& m);

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  std::optional<float> dialog_row_height() const override { return inset_top + chip_height + inset_bottom; }
  bool take_layout_request() override { return std::exchange(layout_changed, false); }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap acts only on the chip (or its remove square) it pressed.
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  bool on_touch_press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override { return press(p, r, m); }
  bool on_press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m, std::uint8_t) override { return press(p, r, m); }
  bool on_touch_move(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override { return track(p, r, m); }
  bool on_press_drag(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override { return track(p, r, m); }
  bool on_press_move(Vec2, Vec2 p, const LayoutRect& r, const ViewportMetrics& m, std::uint8_t) override {
    return track(p, r, m);
  }
  bool on_hover_move(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect&, const ViewportMetrics&) override {
    return std::exchange(hovered_chip, std::nullopt).has_value();
  }
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override { return release(p, r, m); }
  bool on_release(Vec2 p, const LayoutRect& r, const ViewportMetrics& m, std::uint8_t) override {
    return release(p, r, m);
  }
  bool cancel_press() override;

 private:
  std::optional<ChipPlacement> hit(Vec2 p, const LayoutRect& r, const ViewportMetrics& m);
  bool press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m);
  bool track(Vec2 p, const LayoutRect& r, const ViewportMetrics& m);
  bool release(Vec2 p, const LayoutRect& r, const ViewportMetrics& m);

  // Remembered widths, keyed by the chip's content and the metrics.
  struct WidthMemo {
    std::optional<std::string> label;
    bool leading = false, trailing = false;
    ViewportMetrics m{};
    std::array<float, 7> style{};
    float width = 0;
  };
  std::vector<WidthMemo> widths_;
};

// Clears the selection and, unless the mode is 0, selects the chip at `index`.
void chips_panel_select_index(QuorrelChipsPanel& panel, std::size_t index);
// Takes the chip out (with its id out of the selection and the hover and
// press); sets `layout_changed`. None when no chip has that id.
std::optional<Chip> chips_panel_remove_chip(QuorrelChipsPanel& panel, ChipId id);

}  // namespace daxo::quorrel_widgets::quorrel_chips_panel
