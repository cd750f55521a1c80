// Explicit placement of mounted widgets and the small tree utilities the
// shell, its drawers and dialogs share: rectangles in logical pixels from the
// window centre (y down) converted to the controller's normalised frames,
// placement with a quarter-pixel tolerance and a pure-move path, opacity,
// wheel routing, the frame-demand query and the event search accessors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appthemes/app_themes.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// A rectangle in logical pixels: centre measured from the window centre with
// y growing downwards, and size.
struct PixelRect {
  float cx = 0, cy = 0, w = 0, h = 0;
  // From edges (left, top, right, bottom), all from the window centre.
  static PixelRect from_edges(float left, float top, float right, float bottom) {
    return {(left + right) / 2, (top + bottom) / 2, right - left, bottom - top};
  }
  float left() const { return cx - w / 2; }
  float right() const { return cx + w / 2; }
  float top() const { return cy - h / 2; }
  float bottom() const { return cy + h / 2; }
};

// The window's logical size: physical size divided by the scale.
struct LogicalWindow {
  float w = 1, h = 1;
};
LogicalWindow logical_window_of(const qc::Controller& c);

// x' = 2x/W, y' = -2y/H, w' = 2w/W, h' = 2h/H, with W and H at least 1.
qc::LayoutRect to_layout_rect(const PixelRect& r, LogicalWindow win);

// Puts an already mounted widget at `rect` (normalised units). Changes of at
// most a quarter of a physical pixel on every value are ignored (a NaN is a
// change); a clean widget whose size is bit-identical moves its retained
// drawing only; anything else stores the frame and asks for layout. An
// unknown widget is ignored.
void place_widget_in_rect(qc::Controller& c, qc::WidgetId widget, const qc::LayoutRect& rect,
                          qc::SourceLoc reason = qc::SourceLoc::current());
void place_widget_px(qc::Controller& c, qc::WidgetId widget, const PixelRect& rect, LogicalWindow win,
                     qc::SourceLoc reason = qc::SourceLoc::current());

// Stores the node's opacity (clamped to 0..1; NaN is 0) when it moved by more
// than a float epsilon. From a non-zero value the retained alphas of the
// subtree are rescaled in place (no repaint, layout or merge; the next
// composition flattens the touched batches); from 0, or without retained
// drawing, the subtree scene is merged again at the new value.
void set_widget_opacity(qc::Controller& c, qc::WidgetId widget, float opacity);
// Shows or hides; unknown ids are skipped.
void set_widget_visible(qc::Controller& c, qc::WidgetId widget, bool visible);
// Stores layout parameters only when they differ.
void set_widget_layout(qc::Controller& c, qc::WidgetId widget, const qc::LayoutParams& params);

// A text in the theme's text colour at the given size and line height.
std::unique_ptr<daxo::quorrel_widgets::quorrel_text::QuorrelText> make_theme_text(std::string text, float font_size, float line_height);

// Replaces `stored` by `next` when they differ; answers whether it did.
bool replace_string_if_changed(std::string& stored, std::string_view next);

// The event search record's rows (a copy) and its results flag, each read
// under the record's lock.
std::vector<std::vector<std::string>> event_search_rows_copy(const EventSearchCell& cell);
bool event_search_results_changed(const EventSearchCell& cell);

// The widget and every ancestor up to its root are visible and placed.
bool widget_shown(const qc::Controller& c, qc::WidgetId widget);

// Some shown widget still animates (hidden ones keep no frames coming).
bool visible_widget_needs_frame(qc::Controller& c);

// The widget of `id` when it is a T (by its type identity), else null.
template <class T>
T* widget_as(qc::Controller& c, qc::WidgetId id) {
  qc::QuorrelWidget* w = c.widget(id);
  if (!w || w->type_id() != qc::widget_type_id<T>()) return nullptr;
  return static_cast<T*>(w);
}

// Puts `text` into a mounted text input (caret at the end, selection and
// composition cleared) and invalidates it, when it holds something else;
// other ids are skipped. The input's change handler is not told: the text
// comes from the page's state, not from the user.
void put_input_text(qc::Controller& c, qc::WidgetId id, std::string_view text);
// Replaces a mounted text widget's text and invalidates it when it holds
// something else; answers whether it did. Other ids are skipped.
bool put_label_text(qc::Controller& c, qc::WidgetId id, std::string_view text);

// A theme colour (sRGB channels r, g, b) in linear light, with `alpha`
// (theme colours are sRGB, paint is linear).
template <class ThemeColour>
qc::Rgba linear_rgba(const ThemeColour& colour, float alpha) {
  using appthemes::srgb_to_linear;
  return {srgb_to_linear(colour.r), srgb_to_linear(colour.g), srgb_to_linear(colour.b), alpha};
}

// The summed preferred width of a widget and its children (the widest of
// the widget's own answer and its children's sum), logical pixels.
std::optional<float> widget_tree_preferred_width(qc::Controller& c, qc::WidgetId widget);

}  // namespace daxo_app_shared::shell
