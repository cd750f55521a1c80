/*
 * Mounts a two-tab page with one column and one list per tab, and on each frame places the tab
 * view and hands the rest to the service. The selected tab is an atomic shared with the tab view,
 * and the frame step reads it to tell the service which tab to build. The service may be null in
 * both steps: the tabs then still appear, with waiting lists.
 */
#include "shell/pages/notifications_section.hpp"

#include "quorrel_widgets/layout/containers.hpp"
#include "shell/pages/owned_page_parts.hpp"

namespace daxo_app_shared::shell {

NotificationsSectionWidgets mount_notifications_section(qc::Controller& c, qc::WidgetId root,
                                                        const NotificationsSectionCells& cells,
                                                        const std::shared_ptr<NotificationsService>& service,
                                                        const rt::WindowRuntimeHandles& ui, AppLanguage language,
                                                        bool animate) {
  namespace ov = daxo::quorrel_overlay::runtime;
  NotificationsSectionWidgets w;
  w.tabs = mount_page_tabs(c, root,
                           {std::string(translate(language, TextId{7, 2})), std::string(translate(language, TextId{7, 3}))},
                           240'000'000, cells.selected_tab, animate);
  // The refresh callbacks hold the service weakly, so a mounted list does not keep it alive.
  const std::weak_ptr<NotificationsService> weak = service;
  for (std::size_t tab = 0; tab < 2; ++tab) {
    ov::FlexRecord col;
    col.vertical = true;
    col.padding = {16, 16, 8, 16};
    col.spacing = 8;
    col.cross_alignment = ov::kCrossStretch;
    w.columns[tab] = qc::controller_add_child_widget(c, w.tabs, {}, {}, std::make_unique<ov::QuorrelColumn>(col));
    w.lists[tab] = service ? service->mount_tab_list(c, w.columns[tab], tab, ui)
                           : mount_waiting_list(c, w.columns[tab], language);
    // Pull to refresh is bound only with a service and a real list view; a waiting list gets none.
    // Each callback captures its own tab index.
    if (auto* list = widget_as<lv::QuorrelListView>(c, w.lists[tab]); list && service) {
      list->refresh = service_pull_to_refresh<NotificationsService>(
          weak, [tab](NotificationsService& s, lv::RefreshDoneFlag done) { s.refresh(tab, std::move(done)); });
      qc::controller_invalidate_widget(c, w.lists[tab]);
    }
  }
  // Both columns must exist before they are registered as the tab view's pages.
  set_tab_pages(c, w.tabs, {w.columns[0], w.columns[1]});
  return w;
}

void notifications_section_frame(qc::Controller& c, const NotificationsSectionWidgets& w,
                                 const NotificationsSectionCells& cells, NotificationsService* service,
                                 const PixelRect& content, LogicalWindow win) {
  place_widget_px(c, w.tabs, {0, 0, content.w, content.h}, win);
  if (service) service->build_page(c, w, cells.selected_tab->load(), content);
}

}  // namespace daxo_app_shared::shell
