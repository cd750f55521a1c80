#include "quorrel_widgets/chips/chips_panel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_chips_panel {

using quorrel_controller::PaintList;
using quorrel_controller::Rgba;

std::unique_ptr<QuorrelChipsPanel> QuorrelChipsPanel::make() {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto p = std::make_unique<QuorrelChipsPanel>();
  const float radius = std::max(theme.corner_radius, 0.0f);
  const auto& o = theme.panel_border;
  const auto& s = theme.outline_strong;
  p->border_unselected = quorrel_renderer::solid_box_border({o.r, o.g, o.b, o.a}, 1, radius);
  p->border_selected = quorrel_renderer::solid_box_border({s.r, s.g, s.b, s.a}, 1, radius);
  p->fill_unselected = {theme.panel_fill.r, theme.panel_fill.g, theme.panel_fill.b, theme.panel_fill.a};
  p->fill_selected = {theme.button_fill_selected.r, theme.button_fill_selected.g, theme.button_fill_selected.b, 1};
  p->text_colour_unselected = theme.text.word;
  p->text_colour_selected = theme.text_strong.word;
  p->icon_colour_unselected = theme.text.word;
  p->icon_colour_selected = theme.text_strong.word;
  p->hover_fill = {theme.accent_hover.r, theme.accent_hover.g, theme.accent_hover.b, theme.accent_hover.a};
  p->pressed_fill = {theme.accent_pressed.r, theme.accent_pressed.g, theme.accent_pressed.b, theme.accent_pressed.a};
  p->font_size = theme.font_size;
  p->line_height = theme.line_height;
  return p;
}

quorrel_controller::TypeId128 QuorrelChipsPanel::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelChipsPanel>();
}

float QuorrelChipsPanel::chip_width(std::size_t index, const ViewportMetrics& m) {
  const Chip& chip = chips[index];
  if (widths_.size() != chips.size()) widths_.resize(chips.size());
  WidthMemo& memo = widths_[index];
  const std::array<float, 7> style{chip_height,       font_size,    line_height, leading_icon_size,
                                   remove_icon_size, content_gap, chip_padding};
  const bool leading = chip.leading_icon != nullptr, trailing = chip.remove_icon != nullptr;
  if (memo.label == chip.label && memo.leading == leading && memo.trailing == trailing &&
      memo.m.width_px == m.width_px && memo.m.scale == m.scale && memo.style == style) {
    return memo.width;
  }
  // The chips' one measure: the renderer's chip width.
  quorrel_renderer::text::ChipStyle cs;
  cs.chip_min_width = chip_height;
  cs.chip_font_size = font_size;
  cs.chip_line_height = line_height;
  cs.leading_width = leading_icon_size;
  cs.trailing_width = remove_icon_size;
  cs.chip_gap = content_gap;
  cs.chip_padding = chip_padding;
  quorrel_renderer::text::ChipContent content;
  if (chip.label) content.text = *chip.label;
  content.has_leading = leading;
  content.has_trailing = trailing;
  memo = {chip.label, leading, trailing, m, style, quorrel_renderer::text::measure_label_text(cs, content, m.width_px, m.scale)};
  return memo.width;
}

std::vector<ChipPlacement> QuorrelChipsPanel::layout(const LayoutRect& frame, const ViewportMetrics& m) {
  const float left = frame.center.x - frame.size.x / 2 + units_x(inset_left, m);
  const float right = std::max(left, frame.center.x + frame.size.x / 2 - units_x(inset_right, m));
  const float top = frame.center.y + frame.size.y / 2 - units_y(inset_top, m);
  const float bottom = std::min(top, frame.center.y - frame.size.y / 2 + units_y(inset_bottom, m));
  const float inner_w = right - left;
  const float h = units_y(chip_height, m), gx = units_x(chip_gap, m), gy = units_y(chip_gap, m);
  // Sums of window units drift by float rounding: an exact fit still fits.
  constexpr float kSlack = 1e-5f;

  std::vector<ChipPlacement> all;
  if (!single_column) {
    float x = right_to_left ? right : left, y = top;
    bool row_has_chip = false;
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const float w = std::min(chip_width(i, m), inner_w);
      const bool overflow = right_to_left ? x - w < left - kSlack : x + w > right + kSlack;
      if (row_has_chip && overflow) {
        y -= h + gy;
        x = right_to_left ? right : left;
      }
      const float l = right_to_left ? x - w : x;
      all.push_back({chips[i].id, i, {{l + w / 2, y - h / 2}, {w, h}}, false, {}});
      x = right_to_left ? x - w - gx : x + w + gx;
      row_has_chip = true;
    }
  } else {
    float col = right_to_left ? right : left, y = top, widest = 0;
    bool col_has_chip = false;
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const float w = std::min(chip_width(i, m), inner_w);
      if (col_has_chip && y - h < bottom - kSlack) {
        col = right_to_left ? col - widest - gx : col + widest + gx;
        y = top;
        widest = 0;
      }
      const float l = right_to_left ? col - w : col;
      all.push_back({chips[i].id, i, {{l + w / 2, y - h / 2}, {w, h}}, false, {}});
      y -= h + gy;
      widest = std::max(widest, w);
      col_has_chip = true;
    }
  }
  // Remove squares, then only the chips wholly inside (one pixel of slack).
  const float tx = 2.0f / quorrel_controller::max1(m.width_px), ty = 2.0f / quorrel_controller::max1(m.height_px);
  std::vector<ChipPlacement> kept;
  for (ChipPlacement& c : all) {
    const LayoutRect& f = c.frame;
    if (chips[c.index].remove_icon) {
      const float sx = units_x(remove_icon_size, m), sy = units_y(remove_icon_size, m);
      c.has_remove = true;
      c.remove_square = {{f.center.x + f.size.x / 2 - units_x(chip_padding, m) - sx / 2, f.center.y}, {sx, sy}};
    }
    const bool inside = f.center.x - f.size.x / 2 >= left - tx && f.center.x + f.size.x / 2 <= right + tx &&
                        f.center.y + f.size.y / 2 <= top + ty && f.center.y - f.size.y / 2 >= bottom - ty;
    if (inside) kept.push_back(c);
  }
  return kept;
}

std::optional<ChipPlacement> QuorrelChipsPanel::hit(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  for (const ChipPlacement& c : layout(r, m))
    if (rect_contains(c.frame, p)) return c;
  return std::nullopt;
}

bool QuorrelChipsPanel::press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  if (!interactive) return false;
  const auto c = hit(p, r, m);
  const std::optional<ChipId> id = c ? std::optional<ChipId>(c->id) : std::nullopt;
  const bool changed = hovered_chip != id || pressed_chip != id;
  hovered_chip = pressed_chip = id;
  return changed && c.has_value();
}

bool QuorrelChipsPanel::track(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  if (!interactive) return false;
  const auto c = hit(p, r, m);
  const std::optional<ChipId> id = c ? std::optional<ChipId>(c->id) : std::nullopt;
  const bool changed = hovered_chip != id || pressed_chip != id;
  hovered_chip = pressed_chip = id;
  return changed;
}

bool QuorrelChipsPanel::on_hover_move(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  const auto c = hit(p, r, m);
  const std::optional<ChipId> id = c ? std::optional<ChipId>(c->id) : std::nullopt;
  const bool changed = hovered_chip != id;
  hovered_chip = id;
  return changed;
}

std::uint8_t QuorrelChipsPanel::cursor_at(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  return interactive && hit(p, r, m) ? 1 : 0;
}

bool QuorrelChipsPanel::release(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  if (!interactive) return false;
  const auto c = hit(p, r, m);
  hovered_chip = c ? std::optional<ChipId>(c->id) : std::nullopt;
  pressed_chip.reset();
  return false;
}

bool QuorrelChipsPanel::cancel_press() {
  const bool was = hovered_chip || pressed_chip;
  hovered_chip.reset();
  pressed_chip.reset();
  return was;
}

std::optional<Chip> chips_panel_remove_chip(QuorrelChipsPanel& p, ChipId id) {
  auto it = std::find_if(p.chips.begin(), p.chips.end(), [&](const Chip& c) { return c.id == id; });
  if (it == p.chips.end()) return std::nullopt;
  Chip removed = std::move(*it);
  p.chips.erase(it);
  std::erase(p.selection, id);
  if (p.hovered_chip == id) p.hovered_chip.reset();
  if (p.pressed_chip == id) p.pressed_chip.reset();
  p.layout_changed = true;
  return removed;
}

void chips_panel_select_index(QuorrelChipsPanel& p, std::size_t index) {
  p.selection.clear();
  if (p.selection_mode != 0 && index < p.chips.size()) p.selection.push_back(p.chips[index].id);
}

bool QuorrelChipsPanel::on_activate(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  if (!interactive) return false;
  const auto c = hit(p, r, m);
  if (!c) return false;
  hovered_chip.reset();
  pressed_chip.reset();
  if (c->has_remove && rect_contains(c->remove_square, p)) {
    const std::vector<ChipId> before = selection;
    std::optional<Chip> removed = chips_panel_remove_chip(*this, c->id);
    if (selection != before && on_selection_change && *on_selection_change) (*on_selection_change)(selection);
    if (removed && on_remove && *on_remove) (*on_remove)(c->id, std::move(*removed));
    return true;
  }
  const std::vector<ChipId> before = selection;
  if (selection_mode == 1) {
    selection = {c->id};
  } else if (selection_mode == 2) {
    if (auto it = std::find(selection.begin(), selection.end(), c->id); it != selection.end()) {
      selection.erase(it);
    } else {
      selection.push_back(c->id);
    }
  }
  if (selection != before && on_selection_change && *on_selection_change) {
    (*on_selection_change)(std::vector<ChipId>(selection));
  }
  if (on_click && *on_click) (*on_click)(c->id);
  return true;
}

namespace {

bool has_visible_border(const quorrel_renderer::BoxStyle& s) {
  for (const auto* side : {&s.top, &s.right, &s.bottom, &s.left})
    if (side->style && side->line_width > 0 && side->colour[3] > 0) return true;
  return std::any_of(s.radii.begin(), s.radii.end(), [](float r) { return r > 0; });
}

void push_chip_icon(PaintList& list, const icons::CatalogueIcon& icon, const LayoutRect& square,
                    std::uint32_t colour, const ViewportMetrics& m) {
  if (!quorrel_icon::push_icon_image(list, icon, square.center, pixels_x(square.size.x, m),
                                     pixels_y(square.size.y, m), colour, m)) {
    DAXO_LOG(Warn, "daxo::quorrel_widgets::quorrel_chips_panel",
             "failed to prepare chip icon image for '" + icon.name + "'");
  }
}

}  // namespace

PaintList QuorrelChipsPanel::paint(const LayoutRect& r, const ViewportMetrics& m) {
  PaintList list;
  if (background) {
    quorrel_renderer::paint_box(list, r, m, linear_rgba(*background), linear_box(panel_border));
  } else if (has_visible_border(panel_border)) {
    quorrel_renderer::paint_box(list, r, m, {0, 0, 0, 0}, linear_box(panel_border));
  }
  const std::vector<ChipPlacement> placed = layout(r, m);
  list.rects.reserve(list.rects.size() + placed.size());
  list.texts.reserve(placed.size());
  // The panel's own looks, converted once per paint.
  const std::array<quorrel_renderer::BoxStyle, 2> panel_borders{linear_box(border_unselected),
                                                                linear_box(border_selected)};
  const std::array<Rgba, 2> panel_fills{linear_rgba(fill_unselected), linear_rgba(fill_selected)};
  for (const ChipPlacement& c : placed) {
    const Chip& chip = chips[c.index];
    const int state = std::find(selection.begin(), selection.end(), chip.id) != selection.end() ? 1 : 0;
    const auto drawn_border = chip.border ? linear_box((*chip.border)[state]) : panel_borders[state];
    const Rgba drawn_fill = chip.fill ? linear_rgba((*chip.fill)[state]) : panel_fills[state];
    const std::uint32_t text = chip.text_colour ? (*chip.text_colour)[state]
                                                : (state ? text_colour_selected : text_colour_unselected);
    const std::uint32_t icon = chip.icon_colour ? (*chip.icon_colour)[state]
                                                : (state ? icon_colour_selected : icon_colour_unselected);
    quorrel_renderer::paint_box(list, c.frame, m, drawn_fill, drawn_border);
    if (hovered_chip == chip.id) quorrel_renderer::paint_box(list, c.frame, m, linear_rgba(hover_fill), drawn_border);
    if (pressed_chip == chip.id) quorrel_renderer::paint_box(list, c.frame, m, linear_rgba(pressed_fill), drawn_border);

    float s0 = c.frame.center.x - c.frame.size.x / 2 + units_x(chip_padding, m);
    float s1 = c.frame.center.x + c.frame.size.x / 2 - units_x(chip_padding, m);
    if (c.has_remove) s1 = c.remove_square.center.x - c.remove_square.size.x / 2 - units_x(content_gap, m);
    const bool has_label = chip.label && !chip.label->empty();
    if (chip.leading_icon) {
      const float sx = units_x(leading_icon_size, m), sy = units_y(leading_icon_size, m);
      const float cx = chip.icon_after_label ? s1 - sx / 2 : s0 + sx / 2;
      push_chip_icon(list, *chip.leading_icon, {{cx, c.frame.center.y}, {sx, sy}}, icon, m);
      const float used = sx + (has_label ? units_x(content_gap, m) : 0.0f);
      if (chip.icon_after_label) {
        s1 -= used;
      } else {
        s0 += used;
      }
    }
    if (chip.label) {
      TextPaintItem item;
      item.text = *chip.label;
      const float w = std::max(0.0f, s1 - s0);
      item.rect = {{s0 + w / 2, c.frame.center.y}, {w, c.frame.size.y}};
      item.font_size = font_size;
      item.line_height = line_height;
      item.colour = text;
      item.vertical_align = 2;
      item.align = 0;
      paint_text_layout(std::move(item), list, m);
    }
    if (c.has_remove) push_chip_icon(list, *chip.remove_icon, c.remove_square, icon, m);
  }
  return list;
}

std::optional<float> QuorrelChipsPanel::content_height_for_width(const ViewportMetrics& m, float width) {
  if (chips.empty()) return std::max(inset_top + inset_bottom, 1.0f);
  std::size_t rows = chips.size();
  if (!single_column) {
    const float inner = std::max(width - inset_left - inset_right, 0.0f);
    const float inner_u = units_x(inner, m), gx = units_x(chip_gap, m);
    rows = 1;
    float x = 0;
    bool has = false;
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const float w = std::min(chip_width(i, m), inner_u);
      if (has && x + w > inner_u + 1e-5f) {
        ++rows;
        x = 0;
      }
      x += w + gx;
      has = true;
    }
  }
  const float n = static_cast<float>(rows);
  return inset_top + inset_bottom + n * chip_height + (n - 1) * chip_gap;
}

bool QuorrelChipsPanel::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                const ViewportMetrics& m) {
  const std::optional<ChipPlacement> a = hit(press, local, m), b = hit(release, local, m);
  if (!a || !b) return !a && !b;
  const bool a_remove = a->has_remove && rect_contains(a->remove_square, press);
  const bool b_remove = b->has_remove && rect_contains(b->remove_square, release);
  return a->id == b->id && a_remove == b_remove;
}

}  // namespace daxo::quorrel_widgets::quorrel_chips_panel
