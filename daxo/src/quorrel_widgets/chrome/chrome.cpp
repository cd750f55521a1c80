/*
 * Paints the app bar and the clickbox from the theme in force at each paint, so a theme change
 * shows at the next repaint. The bar gathers its sRGB colours in one surface style, converts that
 * to linear once, then pushes shadow, fill and divider and hangs the title on the list as a child.
 * The clickbox puts an optional selection fill under its nested content, and its activation
 * handler flips the state which that fill depends on.
 */
#include "quorrel_widgets/chrome/chrome.hpp"

#include <algorithm>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/container.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::PaintList;

namespace quorrel_app_bar {

namespace {

// An empty string counts as blank, because all_of holds on an empty range. The range from tab to
// carriage return covers the ASCII line and tab controls without consulting the locale.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

quorrel_controller::TypeId128 QuorrelAppBar::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelAppBar>();
}

PaintList QuorrelAppBar::paint(const LayoutRect& rect, const ViewportMetrics& m) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  SurfaceStyle s;
  s.fill_tag = 1;
  s.fill = {theme.window_background.r, theme.window_background.g, theme.window_background.b, 1};
  // The line is always drawn: with bottom_divider false it moves to the top edge.
  quorrel_controller::BorderSide divider{quorrel_controller::BorderStyle::Solid, 0, 0,
                                         {theme.divider.r, theme.divider.g, theme.divider.b, theme.divider.a}, 1};
  (bottom_divider ? s.border.bottom : s.border.top) = divider;
  if (shadow) s.shadow = *shadow;
  // Must come after the fill, divider and shadow are set, and run once. A second pass would darken
  // the colours again.
  s = linear_surface(s);

  PaintList list;
  quorrel_renderer::paint_push_box_shadow(list, rect, m, s);
  paint_surface_fill(list, rect, m, s);
  paint_surface_border(list, rect, m, s);

  if (!blank(title)) {
    // Centred on the origin because the child's placement below carries the bar's centre. A bar 2
    // units wide gives a title box 1.28 wide.
    const LayoutRect box{{0, 0}, {std::max(0.0f, rect.size.x * 0.64f), std::max(0.0f, rect.size.y * 0.64f)}};
    const float H = logical_from_units_y(rect.size.y, m);
    title_text_.text = title;
    // Sizes follow the bar height in logical pixels down to a floor: a height of 100 gives 32 and
    // 38, a height of 40 would give 12.8 and 15.2 and so gets 16 and 18.
    title_text_.font_size = std::max(0.32f * H, 16.0f);
    title_text_.line_height = std::max(0.38f * H, 18.0f);
    title_text_.colour = theme.text.word;
    title_text_.vertical_align = 2;
    title_text_.align = 2;
    quorrel_controller::PaintChild child;
    child.list = std::make_unique<PaintList>(quorrel_text::text_widget_paint(title_text_, box, m));
    child.placement = {rect.center.x, rect.center.y, box.size.x, box.size.y};
    child.isolated = 1;
    list.children.push_back(std::move(child));
  }
  return list;
}

}  // namespace quorrel_app_bar

namespace quorrel_clickbox {

quorrel_controller::TypeId128 QuorrelClickbox::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelClickbox>();
}

PaintList QuorrelClickbox::paint(const LayoutRect& rect, const ViewportMetrics& m) {
  PaintList list;
  // Activation flips `selected` even while show_selection is false, so turning the display on
  // later reveals the current state.
  if (show_selection && selected) {
    const auto fill = daxo_app_shared::appthemes::current_theme().clickbox_fill;
    quorrel_controller::paint_push_rect(
        quorrel_controller::plain_fill(rect.center.x, rect.center.y, rect.size.x, rect.size.y,
                                       linear_rgba({fill.r, fill.g, fill.b, 1})),
        list);
  }
  if (content) paint_nested(list, *content, rect, m);
  return list;
}

// The state flips before the callback, so on_click already reads the new `selected`. A point
// outside changes nothing and returns false.
bool QuorrelClickbox::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  if (!rect_contains(local, p)) return false;
  selected = !selected;
  if (on_click) on_click();
  return true;
}

}  // namespace quorrel_clickbox
}  // namespace daxo::quorrel_widgets
