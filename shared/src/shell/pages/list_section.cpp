/*
 * Mounts a scrolling card from the shared card template inside a page root and lays it out again
 * on request. Mount and layout build the card's area through one helper, but the mount passes no
 * shift, so a shift set on the section takes effect at the next layout call.
 */
#include "shell/pages/list_section.hpp"

#include "quorrel_widgets/layout/containers.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qt = daxo::quorrel_widgets::quorrel_templates;

constexpr float kMargin = 16;
constexpr float kPadding = 16;

// The root's own rectangle: the section fills it around its centre.
qc::LayoutRect root_area(const PixelRect& content, LogicalWindow win, float shift_x = 0, float shift_y = 0) {
  return to_layout_rect({shift_x, shift_y, content.w, content.h}, win);
}

}  // namespace

ListSection list_section_mount(qc::Controller& c, qc::WidgetId page_root, const ListSectionLimits& limits,
                               const PixelRect& content, LogicalWindow win) {
  qt::ResponsiveCardTemplate t;
  t.scrolling = true;
  t.max_width = limits.max_width;
  t.max_height = limits.max_height;
  t.min_height = limits.min_height;
  t.margin = kMargin;
  t.column.padding = {kPadding, kPadding, kPadding, kPadding};
  t.column.spacing = limits.spacing;
  t.column.cross_alignment = daxo::quorrel_overlay::runtime::kCrossStretch;
  ListSection s;
  s.content = qt::template_mount_in(s.mount, c, page_root, root_area(content, win), t);
  return s;
}

void list_section_layout(qc::Controller& c, ListSection& section, const PixelRect& content, LogicalWindow win) {
  // Content 0 means the section was never mounted, so there is no template to lay out.
  if (!section.content) return;
  qt::template_relayout(section.mount, c, root_area(content, win, section.shift_x, section.shift_y));
}

}  // namespace daxo_app_shared::shell
