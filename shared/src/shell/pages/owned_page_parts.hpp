// Parts shared by the pages whose data other subsystems own (wellbeing,
// habit detail, notifications, posts): the list that waits for its owner
// and the page's tab view.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// A list view over `model` paged as the pages' lists are (50 rows a page, 6
// prefetched), `gap` between rows and `insets` (left, right, top, bottom);
// the view and the model share a fresh list handle.
std::unique_ptr<daxo::quorrel_widgets::quorrel_list_view::QuorrelListView> make_paged_list_view(
    const daxo::quorrel_widgets::quorrel_list_view::VirtualListRef& model, float gap,
    const std::array<float, 4>& insets);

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

// A pull to refresh at the list view's own distances whose trigger hands its
// done flag to `reload` with the service, while the service lives; once it
// is gone a pull ends at once.
template <class Service>
daxo::quorrel_widgets::quorrel_list_view::RefreshController service_pull_to_refresh(
    std::weak_ptr<Service> service,
    std::function<void(Service&, daxo::quorrel_widgets::quorrel_list_view::RefreshDoneFlag)> reload) {
  daxo::quorrel_widgets::quorrel_list_view::RefreshController refresh;
  refresh.callback = [service = std::move(service),
                      reload = std::move(reload)](daxo::quorrel_widgets::quorrel_list_view::RefreshDoneFlag done) {
    if (const std::shared_ptr<Service> s = service.lock()) {
      reload(*s, std::move(done));
    } else {
      done->store(true);
    }
  };
  return refresh;
}

}  // namespace daxo_app_shared::shell
