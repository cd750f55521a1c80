// The notifications page: a tab view with the Calendar and System tabs,
// each a column holding that tab's list. The notifications, their rows,
// their loading and the whole per-frame page belong to the notifications
// subsystem (`NotificationsService`); the section mounts the tabs, keeps
// the selected tab and hands the frame over.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
namespace rt = daxo::quorrel_app::runtime;

struct NotificationsSectionWidgets {
  qc::WidgetId tabs = 0;
  // Tab 0 Calendar, tab 1 System.
  std::array<qc::WidgetId, 2> columns{};
  std::array<qc::WidgetId, 2> lists{};
};

// What the notifications page reads of and asks from its owner.
class NotificationsService {
 public:
  virtual ~NotificationsService() = default;
  // Mounts the list of tab `tab` (0 Calendar, 1 System) into `column` and
  // binds its rows; answers the list's id.
  virtual qc::WidgetId mount_tab_list(qc::Controller& c, qc::WidgetId column, std::size_t tab,
                                      const rt::WindowRuntimeHandles& ui) = 0;
  // Reloads a tab's notifications; `done` is set when the reload has ended.
  virtual void refresh(std::size_t tab, lv::RefreshDoneFlag done) = 0;
  // The whole per-frame page on the selected tab, touching only what
  // changed.
  virtual void build_page(qc::Controller& c, const NotificationsSectionWidgets& w, std::size_t selected_tab,
                          const PixelRect& content) = 0;
};

struct NotificationsSectionCells {
  // 0 Calendar, 1 System.
  std::shared_ptr<std::atomic<std::uint8_t>> selected_tab = std::make_shared<std::atomic<std::uint8_t>>(0);
};

// Mounts the tab view (tab change 240 ms) into `root` on the selected tab,
// a column (padding 16, 16, 8, 16, spacing 8) per tab and each tab's list
// with its pull to refresh (the list view's own distances). Without a service the lists
// show "Waiting for data.".
NotificationsSectionWidgets mount_notifications_section(qc::Controller& c, qc::WidgetId root,
                                                        const NotificationsSectionCells& cells,
                                                        const std::shared_ptr<NotificationsService>& service,
                                                        const rt::WindowRuntimeHandles& ui, AppLanguage language,
                                                        bool animate);

// The page's frame step: places the tab view and hands the page to its
// owner.
void notifications_section_frame(qc::Controller& c, const NotificationsSectionWidgets& w,
                                 const NotificationsSectionCells& cells, NotificationsService* service,
                                 const PixelRect& content, LogicalWindow win);

}  // namespace daxo_app_shared::shell
