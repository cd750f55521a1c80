/*
 * Draws a list row, lays out its children in child mode, and turns a tap into selection changes
 * and callbacks. Painting goes from the look through the press or hover layer to the content,
 * where chevron, icon and swatch narrow a shared span L to R before the texts use what is left.
 * The selected state is read afresh on each paint, from a predicate or from the shared selection
 * that taps write. The factories copy theme values once, when the tile is made.
 */
#include "quorrel_widgets/list_tile/list_tile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorrelGlyph/tuning.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_list_tile {

using quorrel_controller::PaintList;
using quorrel_controller::Rgba;

namespace {

// True when no side has a border style and the corners are square; paint then leaves the look out
// if its fill is transparent too.
bool plain_style(const quorrel_renderer::BoxStyle& s) {
  for (const auto* side : {&s.top, &s.right, &s.bottom, &s.left})
    if (side->style) return false;
  return std::all_of(s.radii.begin(), s.radii.end(), [](float r) { return r == 0.0f; });
}

void paint_look(PaintList& list, const LayoutRect& r, const ViewportMetrics& m, const quorrel_renderer::BoxStyle& s,
                const Rgba& fill) {
  quorrel_renderer::paint_box(list, r, m, linear_rgba(fill), linear_box(s));
}

// A text box spanning [left, right] (window units) around `y` with the
// given height in logical pixels.
LayoutRect band(float left, float right, float y, float height_px, const ViewportMetrics& m) {
  return {{(left + right) / 2, y}, {std::max(0.0f, right - left), units_y(height_px, m)}};
}

}  // namespace

std::unique_ptr<QuorrelListTile> QuorrelListTile::make(std::string title) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto t = std::make_unique<QuorrelListTile>();
  t->title = std::move(title);
  t->fill = {0, 0, 0, 0};
  t->hover_fill = {theme.accent_hover.r, theme.accent_hover.g, theme.accent_hover.b, theme.accent_hover.a};
  t->pressed_fill = {theme.accent_pressed.r, theme.accent_pressed.g, theme.accent_pressed.b, theme.accent_pressed.a};
  t->selected_look = TileLook{{}, {theme.menu_selected_fill.r, theme.menu_selected_fill.g, theme.menu_selected_fill.b, 1}};
  t->title_colour = theme.text.word;
  t->subtitle_colour = theme.text_muted.word;
  t->chevron_colour = theme.text_muted.word;
  t->title_size = theme.font_size;
  // The subtitle is 0.86 of the font size but at least 10: a size of 14 gives 12.04, and 11 gives
  // 10 instead of 9.46.
  t->subtitle_size = std::max(theme.font_size * 0.86f, 10.0f);
  t->height = theme.control_height;
  return t;
}

std::unique_ptr<QuorrelListTile> QuorrelListTile::make_picker_row(std::string title, std::function<void()> tap) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto tile = make(std::move(title));
  tile->child_padding = {14, 14, 6, 6};
  tile->height = std::max(theme.control_height, 1.0f);
  tile->hover_fill = {0, 0, 0, 0.05f};
  tile->pressed_fill = {0, 0, 0, 0.1f};
  // The wrapper itself is never empty, so `tap` must be callable: calling an empty std::function
  // throws on the first press.
  tile->on_tap_rect = std::make_shared<std::function<void(const LayoutRect&)>>(
      [tap = std::move(tap)](const LayoutRect&) { tap(); });
  return tile;
}

// A predicate, when set, decides alone and the shared selection is not consulted. Otherwise the
// tile needs both a selection and its own id, which mounting sets; without either it counts as not
// selected.
bool QuorrelListTile::selected() const {
  if (is_selected && *is_selected) return (*is_selected)();
  if (selection && own_id) {
    auto s = selection->borrow();
    return std::find(s->selected.begin(), s->selected.end(), *own_id) != s->selected.end();
  }
  return false;
}

quorrel_controller::TypeId128 QuorrelListTile::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelListTile>();
}

PaintList QuorrelListTile::paint(const LayoutRect& r, const ViewportMetrics& m) {
  PaintList list;
  const bool is_sel = selected();
  // 1, 2. The look and the background.
  const TileLook normal{style, fill};
  const TileLook& look = is_sel && selected_look ? *selected_look : normal;
  if (look.fill[3] > 0 || !plain_style(look.style)) paint_look(list, r, m, look.style, look.fill);
  // 3. Press and hover.
  if (press.pressed) {
    // Pressed wins over hover, and this layer goes on top of the look already painted, so a
    // translucent fill tints it. Without a look of its own, the state uses the tile's normal
    // style.
    if (pressed_look) {
      paint_look(list, r, m, pressed_look->style, pressed_look->fill);
    } else {
      paint_look(list, r, m, style, pressed_fill);
    }
  } else if (press.hovered && (!is_sel || hover_when_selected)) {
    if (hover_look) {
      paint_look(list, r, m, hover_look->style, hover_look->fill);
    } else {
      paint_look(list, r, m, style, hover_fill);
    }
  }
  // 4. Content.
  if (child_mode) return list;
  const float pad = lines.empty() ? 14.0f : 8.0f;
  const float left_edge = r.center.x - r.size.x / 2, right_edge = r.center.x + r.size.x / 2;
  const float top_edge = r.center.y + r.size.y / 2;
  float L = left_edge + units_x(pad, m);
  float R = right_edge - units_x(pad, m);
  // With further lines, Y is the middle of an 18 pixel title band that starts 8 pixels below the
  // top edge, hence 8 + 9.
  float Y = lines.empty() ? r.center.y : top_edge - units_y(8 + 9, m);

  auto draw = [&](quorrel_text::QuorrelText& t, const std::string& text, const LayoutRect& box, float size,
                  std::uint32_t colour, std::uint8_t align, std::uint8_t flags, std::uint8_t overflow) {
    t.text = text;
    t.font_size = size;
    t.line_height = 1.2f * size;
    t.colour = colour;
    t.wrap = 0;
    t.overflow = overflow;
    t.vertical_align = 2;
    t.align = align;
    t.layout_flags = flags;
    PaintList l = quorrel_text::text_widget_paint(t, box, m);
    for (auto& item : l.texts) list.texts.push_back(std::move(item));
  };

  // The chevron comes off the right end first, so R already excludes it and its gap when the texts
  // are laid out.
  if (show_chevron) {
    const float w = units_x(16, m);
    const LayoutRect box{{R - w / 2, Y}, {w, units_y(1.4f * subtitle_size, m)}};
    draw(chevron_text_, "\u203A", box, 1.25f * subtitle_size, chevron_colour, 1, 0, 0);
    R = R - w - units_x(10, m);
  }
  if (icon) {
    quorrel_icon::QuorrelIcon i(icon, std::bit_cast<std::array<std::uint8_t, 4>>(icon_colour.value_or(title_colour)));
    i.size_mode = 1;
    i.size = 20;
    const float w = units_x(20, m);
    PaintList l = quorrel_icon::icon_widget_paint(i, LayoutRect{{L + w / 2, Y}, {w, units_y(20, m)}}, m);
    for (auto& img : l.images) list.images.push_back(std::move(img));
    L = L + w + units_x(gap.value_or(10), m);
  }
  if (swatch) {
    const float w = units_x(16, m);
    float sy = Y;
    // In a stacked pair the title is centred half a subtitle line above Y, and that line is 1.4
    // times the size. Moving up by 0.7 keeps the swatch level with the title: 8.4 pixels for size
    // 12.
    if (subtitle_below && !subtitle.empty()) sy += units_y(0.7f * subtitle_size, m);
    SurfaceStyle s;
    s.fill_tag = 1;
    s.fill = swatch_colour;
    s.border.radii = {4.8f, 4.8f, 4.8f, 4.8f};
    const LayoutRect sq{{L + w / 2, sy}, {w, units_y(16, m)}};
    quorrel_renderer::paint_push_box_shadow(list, sq, m, s);
    paint_surface_fill(list, sq, m, s);
    paint_surface_border(list, sq, m, s);
    L = L + w + units_x(gap.value_or(12), m);
  }
  // When the pictures leave no room, the texts are skipped but what was drawn so far is still
  // returned. The negated test also catches NaN.
  if (!(L < R)) return list;

  if (!lines.empty()) {
    // 5. Multi-line: the title, then each line k at k × s below it.
    draw(title_text_, title, band(L, R, Y, 18, m), title_size, title_colour, 0, 1, 3);
    const float H = logical_from_units_y(r.size.y, m);
    // The title's 18 pixels and 8 pixels at top and bottom come off the height, and the lines
    // share the rest: a 74 pixel tile with 2 lines gives a step of 20.
    const float s = std::max(0.0f, (H - 16 - 18) / static_cast<float>(lines.size()));
    line_texts_.resize(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const float y = Y - units_y(s * static_cast<float>(k + 1), m);
      draw(line_texts_[k], lines[k], band(L, R, y, 18, m), subtitle_size, subtitle_colour, 0, 0, 3);
    }
    return list;
  }
  // 6. One or two lines.
  const bool has_title = !title.empty(), has_sub = !subtitle.empty();
  if (has_title && has_sub && subtitle_below) {
    const float th = 1.4f * title_size, sh = 1.4f * subtitle_size;
    const float top = Y + units_y((th + sh) / 2, m);
    draw(title_text_, title, band(L, R, top - units_y(th / 2, m), th, m), title_size, title_colour, 0, 1, 3);
    draw(subtitle_text_, subtitle, band(L, R, top - units_y(th + sh / 2, m), sh, m), subtitle_size, subtitle_colour,
         0, 0, 3);
  } else if (has_title && has_sub) {
    const float g = std::min(units_x(10, m), R - L);
    const float free = std::max(0.0f, R - L - g);
    float w;
    if (trailing_fraction) {
      w = *trailing_fraction * free;
    } else {
      TextMeasureStyle st = text_measure_style(subtitle_size, 1.2f * subtitle_size, m);
      const float q = std::max(quorrel_glyph::text_layout_cache_quantum_physical(), 0.25f);
      const float measured = measure_subtitle(subtitle, st);
      // Rounds up to the quantum and adds one more as slack: 50.3 with a quantum of 0.25 becomes
      // 50.5 + 0.25 = 50.75. The floor on q above keeps this division from meeting zero.
      const float px = std::ceil(measured / q) * q + q;
      // The measured width is in physical pixels, so it is divided by the scale first. The limit
      // leaves the title at least 60% of the free room.
      w = std::min(units_x(px / (m.scale > 0 ? m.scale : 1.0f), m), 0.4f * free);
    }
    draw(subtitle_text_, subtitle, band(R - w, R, Y, 2 * title_size, m), subtitle_size, subtitle_colour, 1, 0, 3);
    draw(title_text_, title, band(L, R - w - g, Y, 2 * title_size, m), title_size, title_colour, 0, 1, 3);
  } else if (has_title) {
    draw(title_text_, title, band(L, R, Y, 2 * title_size, m), title_size, title_colour, 0, 1, 3);
  } else if (has_sub) {
    draw(subtitle_text_, subtitle, band(L, R, Y, 2 * title_size, m), subtitle_size, subtitle_colour, 0, 0, 3);
  }
  return list;
}

// Remembers one result, keyed by text and style together; a change in either measures again and
// replaces it.
float QuorrelListTile::measure_subtitle(const std::string& text, const TextMeasureStyle& style) {
  if (measured_subtitle_ != text || !(measured_style_ == style)) {
    measured_width_ = measure_text_width_px(text, style);
    measured_subtitle_ = text;
    measured_style_ = style;
  }
  return measured_width_;
}

// Each visible child gets the same padded rectangle, so several would lie on top of each other;
// hidden ones keep their assigned frame. The centre moves by half the difference of opposite
// paddings: left 20 and right 10 shift it 5 pixels to the right.
std::optional<std::vector<quorrel_controller::ChildPlacement>> QuorrelListTile::layout_children(
    const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items, const ViewportMetrics& m) {
  if (!child_mode) return std::nullopt;
  const float l = units_x(child_padding[0], m), rr = units_x(child_padding[1], m);
  const float t = units_y(child_padding[2], m), b = units_y(child_padding[3], m);
  auto clamp0 = [](float v) { return std::isnan(v) ? v : std::max(v, 0.0f); };
  const float w = clamp0(local.size.x - l - rr), h = clamp0(local.size.y - t - b);
  const float cx = (l - rr) / 2, cy = (b - t) / 2;
  std::vector<quorrel_controller::ChildPlacement> out;
  for (const auto& item : items) {
    if (item.visible) {
      out.push_back({cx, cy, w, h, 1});
    } else {
      const auto& f = item.assigned_frame;
      out.push_back({f.center.x, f.center.y, f.size.x, f.size.y, 0});
    }
  }
  return out;
}

bool QuorrelListTile::on_activate(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) {
  if (!rect_contains(r, p)) return false;
  press.hovered = false;
  // `on_change` runs while the shared state is still mutably borrowed, so it must not borrow the
  // selection itself; it gets a copy of the ids to work with. The borrow ends with this block,
  // before the tap callbacks run.
  if (selection && own_id) {
    auto s = selection->borrow_mut();
    if (s->mode != 0) {
      // Single mode replaces the list even if this tile was already selected, and the change is
      // still reported. The remaining modes toggle, and appending keeps the order of selection.
      if (s->mode == 1) {
        s->selected = {*own_id};
      } else if (auto it = std::find(s->selected.begin(), s->selected.end(), *own_id); it != s->selected.end()) {
        s->selected.erase(it);
      } else {
        s->selected.push_back(*own_id);
      }
      s->changed = true;
      if (s->on_change) s->on_change(std::vector<WidgetId>(s->selected));
    }
  }
  if (on_tap && *on_tap) (*on_tap)();
  if (on_tap_rect && *on_tap_rect) {
    // The local rectangle does not tell where the tile is, so the placed frame is preferred, but
    // only while its size equals the current one.
    const LayoutRect& frame = placed_ && placed_->size == r.size ? *placed_ : r;
    const float sc = m.scale > 0 ? m.scale : 1.0f;
    // One unit is half the window, and y is negated to grow downwards: y 0.5 in a 600 pixel high
    // window at scale 1 becomes -150.
    const LayoutRect logical{{frame.center.x * m.width_px / (2 * sc), -frame.center.y * m.height_px / (2 * sc)},
                             {frame.size.x * m.width_px / (2 * sc), frame.size.y * m.height_px / (2 * sc)}};
    (*on_tap_rect)(logical);
  }
  return true;
}

std::pair<bool, WidgetId> list_tile_set_child(quorrel_controller::Controller& c, WidgetId tile,
                                              std::unique_ptr<quorrel_controller::QuorrelWidget> child) {
  quorrel_controller::QuorrelWidget* w = c.widget(tile);
  // The type id must match before the cast below; a missing or different widget is refused
  // untouched.
  if (!w || w->type_id() != quorrel_controller::widget_type_id<QuorrelListTile>()) return {false, 0};
  quorrel_controller::controller_invalidate_widget(c, tile);
  if (!static_cast<QuorrelListTile*>(w)->child_mode) return {false, 0};
  // The 0.1 frame is only a starting value: `layout_children` gives a visible child the padded
  // rectangle whatever its assigned frame.
  const WidgetId id = quorrel_controller::controller_add_child_widget(c, tile, LayoutRect{{0, 0}, {0.1f, 0.1f}},
                                                                       quorrel_controller::LayoutParams{}, std::move(child));
  return {true, id};
}

}  // namespace daxo::quorrel_widgets::quorrel_list_tile
