// The skeleton the shell frame gives every page: a page root, optionally a
// card (a surface, inside a scroll view in the scrolling form) and the
// content column the page fills. `template_mount` creates it for an area
// and `template_relayout` moves the same widgets when the area changes,
// with the same formulas.
//
// Lengths in templates are logical pixels, converted per axis to window
// units (2 × L × scale ÷ viewport size); fractions are plain numbers. The
// area is a centre and size in window units.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "quorrel_controller/controller.hpp"

namespace daxo::quorrel_widgets::quorrel_templates {

using quorrel_controller::LayoutRect;
using quorrel_controller::WidgetId;

// Width fractions chosen by aspect ratio: the first up to the first
// threshold, the second up to the second, else the third.
struct AspectFractions {
  std::array<float, 3> fractions{1.0f, 1.0f, 1.0f};
  std::array<float, 2> thresholds{1.0f, 1.0f};
};

struct ColumnSettings {
  std::array<float, 4> padding{};  // left, right, top, bottom
  float spacing = 0.0f;
  std::uint8_t main_alignment = 0;
  std::uint8_t cross_alignment = 0;
};

struct PlainTemplate {
  ColumnSettings column;
  bool no_column = false;
};

// The column inside a non-scrolling card: fixed insets, or fractions of the
// card chosen by the card's aspect ratio.
struct CardInsets {
  std::array<float, 4> insets{};  // left, right, top, bottom
};
struct CardInnerFractions {
  AspectFractions width;
  float height_fraction = 1.0f;
};

struct ResponsiveCardTemplate {
  bool responsive_width = false;
  AspectFractions width;
  std::optional<float> max_width;
  std::optional<float> height_fraction;
  std::optional<float> max_height;
  std::optional<float> min_height;  // scrolling form only
  std::array<float, 2> offset{};    // x right, y up
  float margin = 0.0f;
  ColumnSettings column;
  bool scrolling = false;
  bool scroll_follows_inset = false;  // the scroll view follows the keyboard inset
  bool scroll_centred = false;        // short content is centred in the scroll view
  std::variant<CardInsets, CardInnerFractions> inner = CardInsets{};
};

struct InsetCardTemplate {
  std::optional<float> max_width;
  std::optional<float> max_height;
  std::array<float, 2> offset{};
  float margin = 0.0f;
  std::array<float, 4> padding{};
  float spacing = 0.0f;
};

using PageTemplate = std::variant<PlainTemplate, ResponsiveCardTemplate, InsetCardTemplate>;

struct TemplateMount {
  bool has_card = false;
  WidgetId page = 0;
  std::optional<WidgetId> scroll_view;
  std::optional<WidgetId> card;
  std::optional<WidgetId> column;
  LayoutRect area;
  LayoutRect card_rect;    // relative to the card's parent
  LayoutRect column_rect;  // relative to the column's parent
  PageTemplate page_template;
  // Mounted under a parent (`template_mount_in`): the page root takes the
  // area as its frame and its parts are laid out around the page's centre.
  bool in_parent = false;
};

// Mounts the skeleton as a new root; answers the content column's id (the
// page root's when there is no column).
WidgetId template_mount(TemplateMount& out, quorrel_controller::Controller& c, const LayoutRect& area,
                        const PageTemplate& page_template);

// The same skeleton under `parent` instead of as a new root: `area` is in
// the parent's frame (centre relative to the parent's centre), the page root
// takes it as its frame, and the card and column are centred in the page as
// they would be in an area around the window's centre. So a parent that is
// not centred in the window does not shift the card a second time.
WidgetId template_mount_in(TemplateMount& out, quorrel_controller::Controller& c, WidgetId parent,
                           const LayoutRect& area, const PageTemplate& page_template);

// Lays the mounted skeleton out again for a new area (after a window size
// change): the same formulas, applied to the mounted ids.
void template_relayout(TemplateMount& mounted, quorrel_controller::Controller& c, const LayoutRect& area);

}  // namespace daxo::quorrel_widgets::quorrel_templates
