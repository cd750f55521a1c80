// QuorrelDropdown: a field showing the chosen item (or a placeholder) with a
// trailing arrow that opens an anchored menu of the items; or a compact
// icon-only button opening the menu from one of its edges. A pick writes the
// shared `selected` cell (held by the open menu, so a pick after the widget
// was replaced lands in the same cell) and calls `on_select` with a copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/widget.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/core/press_region.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_dropdown {

using quorrel_controller::WidgetId;

struct DropdownItem {
  std::string value;
  std::string label;
  const icons::CatalogueIcon* icon = nullptr;
  bool selectable = true;
  bool has_colour = false;
  std::array<std::uint8_t, 4> colour{};  // sRGB
};

struct DropdownSelection {
  std::string value;
  std::string label;
  const icons::CatalogueIcon* icon = nullptr;
  bool selectable = true;
  bool has_colour = false;
  std::array<std::uint8_t, 4> colour{};
  std::size_t index = 0;
};

using SelectedCell = SharedCell<std::int32_t>;
using SelectCallback = SharedCell<std::function<void(const DropdownSelection&)>>;

class QuorrelDropdown : public PressableWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown";

  // Defaults from the current theme (field box, fills, colours, font sizes).
  QuorrelDropdown();

  std::optional<WidgetId> own_id;
  std::vector<DropdownItem> items;
  std::string placeholder;
  std::string title;
  std::string search_placeholder = "Search";
  std::string confirm_label = "OK";
  quorrel_renderer::ButtonStyle menu_entry_style;
  std::optional<float> fixed_menu_width;
  SelectedCell selected{-1};
  std::shared_ptr<quorrel_overlay::runtime::SharedRectCell> anchor =
      std::make_shared<quorrel_overlay::runtime::SharedRectCell>();
  const icons::CatalogueIcon* leading_icon = nullptr;
  std::optional<quorrel_overlay::runtime::OverlayHandles> overlay;
  std::optional<SelectCallback> on_select;
  float font_size = 14.0f;
  float line_height = 20.0f;
  quorrel_renderer::BoxStyle field_box;   // linear
  quorrel_renderer::BoxStyle focus_ring;  // linear
  quorrel_controller::Rgba base_fill{}, hover_fill{}, pressed_fill{};  // linear
  std::uint32_t text_colour = 0, placeholder_colour = 0, icon_colour = 0, arrow_colour = 0;  // packed sRGB
  std::optional<LayoutRect> placed;
  float icon_size = 18.0f;
  bool compact = false;
  bool balance_arrow = false;
  bool tracks_selection = true;
  bool focused = false;
  bool content_sized_menu = true;
  bool list_dialog = false;
  std::uint8_t menu_align = 0;
  std::uint8_t label_align = 2;
  std::uint8_t icon_position = 0;
  std::uint8_t content_align = 0;
  // Mounts the list dialog's body in place of the default one (search field
  // above the list view) when set.
  std::function<quorrel_overlay::runtime::DialogRefresher(quorrel_overlay::runtime::DialogContext&,
                                                          std::shared_ptr<struct ListDialogModel>)>
      list_dialog_body;

  // The menu's size in logical pixels for a field of `field_width` logical pixels.
  quorrel_overlay::runtime::Size2 menu_min_size() const;
  quorrel_overlay::runtime::Size2 menu_size(float field_width) const;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  void on_mounted(WidgetId id) override { own_id = id; }
  void on_placed(const LayoutRect& r, const ViewportMetrics& m) override;
  bool wants_placement() const override { return true; }
  std::optional<float> dialog_row_height() const override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool set_focused(bool f) override { return std::exchange(focused, f) != f; }
  bool accepts_focus() const override { return true; }
  bool focus_on_activate() const override { return true; }
  bool focus_on_press() const override { return true; }

 private:
  ShortenMemo memo_;
};

// The menu completion of item `index`: writes the cell (when tracking) and
// calls the callback with a copy of the item.
void dropdown_pick(const std::vector<DropdownItem>& items, std::size_t index, const SelectedCell& selected,
                   const std::optional<SelectCallback>& on_select, bool tracks_selection);

}  // namespace daxo::quorrel_widgets::quorrel_dropdown
