// Parts shared by the pages whose data other subsystems own (wellbeing,
// habit detail, notifications, posts): the list that waits for its owner
// and the page's tab view.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "languages/translations.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// Shows "Waiting for data." as the empty state of a list view; used while no
// service fills the list. Nothing for another widget type.
void show_waiting_state(qc::Controller& c, qc::WidgetId list, AppLanguage language);

// A list view under `parent` with the empty state "Waiting for data.",
// taking the parent's free space.
qc::WidgetId mount_waiting_list(qc::Controller& c, qc::WidgetId parent, AppLanguage language);

// Mounts a tab view under `parent` in the theme's colours with one tab per
// label, on the tab `selected` holds; a tab change stores the new tab there.
// `slide_ns` is the tab change time.
qc::WidgetId mount_page_tabs(qc::Controller& c, qc::WidgetId parent, const std::vector<std::string>& labels,
                             std::uint64_t slide_ns, const std::shared_ptr<std::atomic<std::uint8_t>>& selected,
                             bool animate);
// Hands the tab view its pages (one per tab, in order).
void set_tab_pages(qc::Controller& c, qc::WidgetId tabs, const std::vector<qc::WidgetId>& pages);

}  // namespace daxo_app_shared::shell
