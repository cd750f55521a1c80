/*
 * Paints a dropdown field and, when activated, opens a list dialog or an anchored menu built from
 * its items. The constructor takes colours, boxes and font sizes from the current theme, and paint
 * works from those stored values. on_placed records where the field is, which on_activate uses to
 * size and anchor the menu. A chosen menu row goes through dropdown_pick, which updates the
 * selection cell that paint reads for the label.
 */
#include "quorrel_widgets/dropdown/dropdown.hpp"

#include "quorrel_widgets/dropdown/list_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrel_events/runtime_event.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets::quorrel_dropdown {

namespace ov = quorrel_overlay::runtime;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;

namespace {

Rgba rgba_of(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

// Turns viewport units into logical pixels measured from the window centre, with y pointing down.
// In a viewport 1000 px high at scale 2, a centre y of 0.5 becomes -125. A scale that is not
// positive counts as 1, which avoids dividing by zero.
ov::LogicalRect logical_of(const LayoutRect& r, const ViewportMetrics& m) {
  const float s = m.scale > 0.0f ? m.scale : 1.0f;
  return {r.center.x * m.width_px / 2.0f / s, -r.center.y * m.height_px / 2.0f / s, r.size.x * m.width_px / 2.0f / s,
          r.size.y * m.height_px / 2.0f / s};
}

// An item colour (sRGB bytes) in linear light, as boxes and buttons paint.
Rgba srgb_bytes_to_linear(const std::array<std::uint8_t, 4>& c) {
  return linear_rgba({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f});
}

// The delta icons are preferred and the arrow icons are the fallback. The result can be null, so
// paint checks it before drawing.
const icons::CatalogueIcon* arrow_icon(bool list) {
  if (auto* i = icons::icon_catalog_lookup(list ? "deltaright" : "deltadown")) return i;
  return icons::icon_catalog_lookup(list ? "arrowright" : "arrowdown");
}

}  // namespace

QuorrelDropdown::QuorrelDropdown() {
  const auto t = daxo_app_shared::appthemes::current_theme();
  menu_entry_style = quorrel_renderer::button_style_from_theme(t);
  font_size = std::max(t.field_font_size, 1.0f);
  // The line height is never less than the font size, which itself is at least 1.
  line_height = std::max(t.field_line_height, font_size);
  const Rgba border = rgba_of(t.field_border);
  field_box = linear_box(quorrel_renderer::solid_box_border(border, 1.0f, t.field_corner_radius));
  // paint draws the ring 3 logical pixels inside the field, so a radius smaller by 3 keeps its
  // curve parallel to the border.
  focus_ring = linear_box(
      quorrel_renderer::solid_box_border(rgba_of(t.field_border_focused), 2.0f, std::max(t.field_corner_radius - 3.0f, 0.0f)));
  base_fill = linear_rgba(rgba_of(t.field_fill));
  hover_fill = linear_rgba(rgba_of(t.accent_hover));
  pressed_fill = linear_rgba(rgba_of(t.accent_pressed));
  // Text and icon colours stay packed words, unlike the box fills above, which are converted to
  // linear light.
  text_colour = t.field_text.word;
  placeholder_colour = t.field_placeholder.word;
  icon_colour = t.field_text.word;
  arrow_colour = t.field_text_muted.word;
}

quorrel_controller::TypeId128 QuorrelDropdown::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelDropdown>();
}

void QuorrelDropdown::on_placed(const LayoutRect& r, const ViewportMetrics& m) {
  // The raw frame is kept as well as the logical one, because on_activate converts it again with
  // the metrics of that moment.
  placed = r;
  anchor->set(logical_of(r, m));
}

std::optional<float> QuorrelDropdown::dialog_row_height() const {
  return std::max(daxo_app_shared::appthemes::current_theme().field_height, 1.0f);
}

ov::Size2 QuorrelDropdown::menu_min_size() const {
  // The height does not depend on the field width, so 0 will do. The minimum height is thus the
  // full height of all rows, and only the width can have a smaller minimum.
  return {fixed_menu_width ? std::max(*fixed_menu_width, 1.0f) : 160.0f, menu_size(0).h};
}

ov::Size2 QuorrelDropdown::menu_size(float field_width) const {
  const float row = std::max(daxo_app_shared::appthemes::current_theme().field_height, 1.0f);
  const float n = static_cast<float>(items.size());
  // Rows, 16 for the insets and 4 between neighbours: five rows of 32 give 160 + 16 + 16 = 192.
  // The 4 must match the menu's row_gap. Without items the gap term stays at 0 instead of going
  // negative.
  const float h = row * n + 16.0f + std::max(n - 1.0f, 0.0f) * 4.0f;
  // Stays 0 for a content sized menu, where menu_min_size still asks for at least 160.
  float w = 0.0f;
  if (fixed_menu_width) w = std::max(*fixed_menu_width, 1.0f);
  else if (!content_sized_menu) w = std::max({field_width, 1.0f, 160.0f});
  return {w, h};
}

// An index past the end is ignored. The cell is set before the callback runs, so a callback that
// reads it sees the new choice. With tracking off, or an index too large for the cell's 32-bit
// type, the cell is left alone but the callback still runs.
void dropdown_pick(const std::vector<DropdownItem>& items, std::size_t index, const SelectedCell& selected,
                   const std::optional<SelectCallback>& on_select, bool tracks_selection) {
  if (index >= items.size()) return;
  if (tracks_selection && index <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    selected.set(static_cast<std::int32_t>(index));
  }
  if (!on_select) return;
  const auto& it = items[index];
  const DropdownSelection sel{it.value, it.label, it.icon, it.selectable, it.has_colour, it.colour, index};
  // Held mutably for the call: re-entering the cell from the callback stops
  // the program.
  auto callback = on_select->borrow_mut();
  if (*callback) (*callback)(sel);
}

bool QuorrelDropdown::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  if (!rect_contains(local, p)) return false;
  // Cleared before anything opens, so the field does not stay painted as hovered or pressed behind
  // the menu.
  press.hovered = press.pressed = false;
  if (!overlay || items.empty()) return false;
  // The dialog replaces the menu entirely; the result tells whether it opened.
  if (list_dialog) return list_dialog_open(*overlay, *this, list_dialog_body).has_value();
  if (placed) {
    ov::LogicalRect a = logical_of(*placed, m);
    if (compact) {
      // A compact field anchors its menu to a strip 1 px wide at the edge chosen by menu_align.
      // For a field centred at 100 and 40 wide the strip is at 80 for 0, at 100 for 1 and at 120
      // otherwise.
      const float edge = menu_align == 0 ? a.cx - a.w / 2 : menu_align == 1 ? a.cx : a.cx + a.w / 2;
      a = {edge, a.cy, 1.0f, a.h};
    }
    anchor->set(a);
  }
  // Before the first placement the width comes from the local frame.
  const float field_w = placed ? logical_of(*placed, m).w : logical_from_units_x(local.size.x, m);
  const ov::Size2 size = menu_size(field_w);
  const auto theme = daxo_app_shared::appthemes::current_theme();
  ov::MenuSpec menu;
  menu.row_gap = 4.0f;
  const std::int32_t current = selected.get();
  // One copy shared by all row actions. It keeps the indexes valid if the dropdown's own items
  // change or the dropdown goes away while the menu is open.
  const auto shared_items = std::make_shared<const std::vector<DropdownItem>>(items);
  // Every row, header or not, is one field height: the menu height counts them alike.
  const float row_height = std::max(theme.field_height, 1.0f);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Such an item becomes plain text without an action. It still uses up its index, so the i
    // captured by later rows matches the item list.
    if (!items[i].selectable) {
      menu.items.emplace_back(ov::MenuTextRow{items[i].label, row_height});
      continue;
    }
    ov::MenuActionRow row;
    row.label = items[i].label;
    row.style = menu_entry_style;
    row.row_height = row_height;
    row.leading_icon = items[i].icon;
    if (items[i].has_colour) row.swatch = srgb_bytes_to_linear(items[i].colour);
    // The sign is tested before the cast, since a negative selection would turn into a huge index.
    row.selected = tracks_selection && current >= 0 && static_cast<std::size_t>(current) == i;
    row.action = [shared_items, i, cell = selected, cb = on_select, track = tracks_selection](
                     const ov::OverlayHandles&, ov::OverlayId, WidgetId) {
      dropdown_pick(*shared_items, i, cell, cb, track);
    };
    menu.items.emplace_back(std::move(row));
  }
  ov::OverlaySpec spec;
  spec.surface_kind = ov::kSurfaceDropdown;
  spec.z_base = 1000;
  spec.dismiss_on_outside_tap = true;
  spec.dismissible = true;
  spec.placement.mode = ov::kPlaceAnchored;
  spec.placement.size = size;
  spec.placement.min_size = menu_min_size();
  spec.placement.cross = menu_align;
  spec.placement.side = ov::kSideBelow;
  spec.placement.gap = 4.0f;
  // The list surface in the theme's drop-down list colours (sRGB, converted
  // where the surface paints), radius 6; the 16 px of the height formula are
  // the 8 px inset above and below the rows.
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = rgba_of(theme.field_fill_alt);
  spec.surface_style.border = quorrel_renderer::solid_box_border(rgba_of(theme.field_border_alt), 1.0f, 6.0f);
  spec.surface_style.shadow.corner_mode = quorrel_renderer::ShadowCorners::FollowBox;
  spec.surface_style.shadow.colour = {0.0f, 0.0f, 0.0f, 0.18f};
  spec.surface_style.shadow.blur = 12.0f;
  spec.surface_style.shadow.offset = {0.0f, 4.0f};
  spec.content_insets = {8, 8, 8, 8};
  // Anchoring to the widget would use the whole field and lose the narrow strip, so a placed
  // compact field goes through the cell. So does a dropdown that has no id.
  if (own_id && !(compact && placed)) {
    spec.placement.anchor.kind = ov::kAnchorWidget;
    spec.placement.anchor.widget = *own_id;
  } else {
    spec.placement.anchor.kind = ov::kAnchorCell;
    spec.placement.anchor.cell = anchor;
  }
  (void)ov::overlay_open_menu(*overlay, std::move(spec), std::move(menu));
  quorrel_app::runtime::request_ui_wake();
  return true;
}

PaintList QuorrelDropdown::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  if (compact) {
    quorrel_renderer::SurfaceStyle st;
    st.fill_tag = 1;
    st.border = field_box;
    // A field box with square corners takes the panel radius in compact form; a single non-zero
    // corner is enough to keep the box's own radii.
    if (std::all_of(st.border.radii.begin(), st.border.radii.end(), [](float r) { return r == 0.0f; })) {
      const float pr = daxo_app_shared::appthemes::current_theme().panel_radius;
      st.border.radii = {pr, pr, pr, pr};
    }
    // Hover and pressed are painted over the base instead of replacing it, so translucent fills
    // add up.
    for (int layer = 0; layer < 3; ++layer) {
      if ((layer == 1 && !press.hovered) || (layer == 2 && !press.pressed)) continue;
      st.fill = layer == 0 ? base_fill : layer == 1 ? hover_fill : pressed_fill;
      quorrel_renderer::paint_push_box_shadow(list, local, m, st);
      paint_surface_fill(list, local, m, st);
      paint_surface_border(list, local, m, st);
    }
    if (focused) quorrel_renderer::paint_box_border(list, inset_rect(local, 3, 3, m), m, focus_ring);
    if (leading_icon) {
      const float px = icon_size * m.scale;
      quorrel_icon::push_icon_image(list, *leading_icon, local.center, px, px, icon_colour, m);
    }
    // The compact form ends here, without label or arrow.
    return list;
  }
  quorrel_renderer::paint_box(list, local, m, base_fill, field_box);
  if (press.hovered) quorrel_renderer::paint_box(list, local, m, hover_fill, field_box);
  if (press.pressed) quorrel_renderer::paint_box(list, local, m, pressed_fill, field_box);
  if (focused) quorrel_renderer::paint_box_border(list, inset_rect(local, 3, 3, m), m, focus_ring);
  const float cl = local.center.x - local.size.x / 2 + units_x(14, m);
  const float cr = local.center.x + local.size.x / 2 - units_x(14, m);
  const float ch = local.size.y * 0.76f;
  if (const auto* arrow = arrow_icon(list_dialog)) {
    const float px = 18.0f * m.scale;
    quorrel_icon::push_icon_image(list, *arrow, {cr - units_x(9, m), local.center.y}, px, px, arrow_colour, m);
  }
  float text_left = cl;
  // Keeps 18 for the arrow and 10 as a gap, even if no arrow icon was found. In a field 200 px
  // wide the content spans 14 to 186 and the text ends at 158.
  const float text_right = cr - units_x(18 + 10, m);
  const std::int32_t sel = selected.get();
  // A negative selection, or one past the end after the items shrank, shows the placeholder in its
  // own colour.
  const DropdownItem* item = sel >= 0 && static_cast<std::size_t>(sel) < items.size() ? &items[static_cast<std::size_t>(sel)] : nullptr;
  const std::string label = item ? item->label : placeholder;
  const std::uint32_t colour = item ? text_colour : placeholder_colour;
  // Only one thing is drawn before the text: the field's own icon comes first, then the item's
  // colour swatch, then the item's icon.
  if (leading_icon) {
    const float px = icon_size * m.scale;
    quorrel_icon::push_icon_image(list, *leading_icon, {cl + units_x(icon_size / 2, m), local.center.y}, px, px,
                                  icon_colour, m);
    text_left = cl + units_x(icon_size + 10, m);
  } else if (item && item->has_colour) {
    const LayoutRect sw{{cl + units_x(8, m), local.center.y}, {units_x(16, m), units_y(16, m)}};
    const Rgba c = srgb_bytes_to_linear(item->colour);
    auto box = field_box;
    box.radii = {4.8f, 4.8f, 4.8f, 4.8f};
    quorrel_renderer::paint_box(list, sw, m, c, box);
    text_left = cl + units_x(16 + 10, m);
  } else if (item && item->icon) {
    // Item icons are capped at 16 logical pixels, while the field's own icon uses icon_size in
    // full.
    const float s = std::min(icon_size, 16.0f);
    quorrel_icon::push_icon_image(list, *item->icon, {cl + units_x(s / 2, m), local.center.y}, s * m.scale,
                                  s * m.scale, icon_colour, m);
    text_left = cl + units_x(s + 10, m);
  } else if (balance_arrow && content_align == 2) {
    // Leaves as much room on the left as the arrow and gap take on the right, so the text box is
    // centred on the field: 42 to 158 in a field 200 px wide. The limit stops the left end from
    // passing the right one in a narrow field.
    text_left = std::min(cl + units_x(10 + 18, m), text_right);
  }
  // A field too narrow for any text skips the label, which also keeps a negative width out of the
  // text rectangle.
  if (!label.empty() && text_right > text_left) {
    TextPaintItem t;
    t.font_size = font_size;
    t.line_height = line_height;
    t.rect = {{(text_left + text_right) / 2, local.center.y}, {text_right - text_left, ch}};
    const auto style = text_measure_style(font_size, line_height, m);
    // The label is shortened to the width of its box, measured in physical pixels with the same
    // font size and line height as the painted text.
    t.text = shortened_text(memo_, label, style, pixels_x(t.rect.size.x, m), pixels_y(ch, m));
    t.colour = colour;
    t.align = content_align == 2 ? 2 : content_align == 1 ? 1 : 0;
    t.overflow = 3;
    paint_text_layout(std::move(t), list, m);
  }
  return list;
}

}  // namespace daxo::quorrel_widgets::quorrel_dropdown
