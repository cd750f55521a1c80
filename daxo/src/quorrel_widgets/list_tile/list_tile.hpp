// QuorrelListTile: the row widget of lists. A pressable rectangle with a
// title, an optional subtitle (trailing or below), further lines, a leading
// icon, a colour swatch and a trailing chevron, with normal, hovered, pressed
// and selected looks; or, in child mode, a pressable frame around child
// widgets laid out inside its padding. A tap updates an optional selection
// shared by the tiles of one list and runs the tile's callbacks.
//
// Every text remembers its shortening, so repainting a page of tiles does not
// measure again. Colours of boxes are sRGB like the theme's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/press_region.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_list_tile {

using quorrel_controller::WidgetId;

struct ListTileSelectionState {
  std::vector<WidgetId> selected;  // in the order they were selected
  std::function<void(const std::vector<WidgetId>&)> on_change;
  bool changed = false;
  std::uint8_t mode = 0;  // 0 taps do not select, 1 single, other multiple
};
// Shared by all tiles of one list (UI thread only; a conflicting borrow stops
// the program).
using ListTileSelection = SharedCell<ListTileSelectionState>;

struct TileLook {
  quorrel_renderer::BoxStyle style;
  quorrel_controller::Rgba fill{};
};

class QuorrelListTile : public PressableWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile";

  // A tile with its looks and text colours from the current theme.
  static std::unique_ptr<QuorrelListTile> make(std::string title);
  // A picker list's row: the theme's control height, padding 14/14/6/6, light hover
  // and pressed fills, and `tap` on a press inside its rectangle (a list view keeps
  // `on_tap` for its own selection).
  static std::unique_ptr<QuorrelListTile> make_picker_row(std::string title, std::function<void()> tap);

  std::optional<WidgetId> own_id;
  std::string title;
  std::string subtitle;
  std::vector<std::string> lines;
  std::optional<float> trailing_fraction;
  std::optional<float> gap;
  quorrel_renderer::BoxStyle style;
  std::optional<TileLook> hover_look, pressed_look, selected_look;
  quorrel_controller::Rgba fill{};
  quorrel_controller::Rgba hover_fill{};
  quorrel_controller::Rgba pressed_fill{};
  std::uint32_t title_colour = 0;
  std::uint32_t subtitle_colour = 0;
  std::uint32_t chevron_colour = 0;
  float title_size = 14;
  float subtitle_size = 12;
  bool hover_when_selected = false;
  const icons::CatalogueIcon* icon = nullptr;
  // The leading icon's colour (sRGB bytes as the text colours); none: the
  // title's colour.
  std::optional<std::uint32_t> icon_colour;
  std::shared_ptr<std::function<void(const LayoutRect&)>> on_tap_rect;
  std::shared_ptr<std::function<void()>> on_tap;
  std::shared_ptr<std::function<bool()>> is_selected;
  std::array<float, 4> child_padding{0, 0, 0, 0};  // left, right, top, bottom
  std::optional<ListTileSelection> selection;
  bool swatch = false;
  quorrel_controller::Rgba swatch_colour{};  // linear light, as calendar colours are read
  float height = 44;
  bool subtitle_below = false;
  bool show_chevron = false;
  bool child_mode = false;

  bool selected() const;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  void on_mounted(WidgetId id) override { own_id = id; }
  // The tap rectangle reports where the tile is, so the tile keeps its
  // placed frame (the controller hands input operations the local one).
  void on_placed(const LayoutRect& placed, const ViewportMetrics&) override { placed_ = placed; }
  bool wants_placement() const override { return true; }
  std::string_view type_name() const override { return kTypeName; }
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  std::optional<float> content_height_for_width(const ViewportMetrics&, float) override { return height; }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool yields_press_on_drag() const override { return true; }
  bool yields_press_on_touch() const override { return true; }
  bool yields_press_to_scroll(Vec2) override { return true; }

 private:
  // The texts as drawn, each keeping its shortening.
  quorrel_text::QuorrelText title_text_, subtitle_text_, chevron_text_;
  std::vector<quorrel_text::QuorrelText> line_texts_;
  std::optional<LayoutRect> placed_;
  // The trailing subtitle's one-line width, remembered.
  float measure_subtitle(const std::string& text, const TextMeasureStyle& style);
  std::string measured_subtitle_;
  TextMeasureStyle measured_style_;
  float measured_width_ = 0;
};

// Mounts `child` as the last child of the tile `tile` when it is a list tile
// in child mode (the tile is repainted whenever it is a list tile); answers
// whether it was mounted and its id. Otherwise the widget is dropped.
std::pair<bool, WidgetId> list_tile_set_child(quorrel_controller::Controller& c, WidgetId tile,
                                              std::unique_ptr<quorrel_controller::QuorrelWidget> child);

}  // namespace daxo::quorrel_widgets::quorrel_list_tile
