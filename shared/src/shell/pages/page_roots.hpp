// One root per page, mounted by the view build in the pages' mount order.
// Each root is an empty container until its page's section mounts into it;
// the router places the current page's root and shows it alone.
#pragma once

#include <array>

#include "host/shell/shell_state.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

using PageRoots = std::array<qc::WidgetId, kShellPageCount>;

// Mounts the 19 roots hidden (stacking order 0, clipping their content) in
// the order calendar pages, posts, sign-in pages, profiles, contacts,
// settings and devices, wellbeing and habit detail, reminders, notifications.
PageRoots mount_page_roots(qc::Controller& c);

}  // namespace daxo_app_shared::shell
