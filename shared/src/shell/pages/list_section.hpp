// A page's list section: the standard page skeleton (page, scrolling card,
// content column) mounted inside the page's root, and its layout for the
// page's content rectangle. The root is placed by the router; the section
// only follows its size.
#pragma once

#include <optional>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/page_template/page_template.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// Limits of the card in logical pixels; the minimum height is the content's
// own, so a window shorter than the content scrolls the card.
struct ListSectionLimits {
  std::optional<float> max_width;
  std::optional<float> max_height;
  std::optional<float> min_height;
  float spacing = 10;
};

struct ListSection {
  daxo::quorrel_widgets::quorrel_templates::TemplateMount mount;
  // The content column the page's widgets go into (0: not mounted).
  qc::WidgetId content = 0;
  // How far right of and below the root's centre the section's area is
  // centred (logical pixels; a page sharing its root with another panel).
  float shift_x = 0;
  float shift_y = 0;
};

// Mounts the section into `page_root` for the page's current content size.
ListSection list_section_mount(qc::Controller& c, qc::WidgetId page_root, const ListSectionLimits& limits,
                               const PixelRect& content, LogicalWindow win);
// Lays the section out for `content` (the root's rectangle): a size within
// the controller's tolerance moves nothing.
void list_section_layout(qc::Controller& c, ListSection& section, const PixelRect& content, LogicalWindow win);

}  // namespace daxo_app_shared::shell
