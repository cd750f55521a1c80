#include "shell/pages/habit_detail_section.hpp"

#include "async_runtime/ui_wake.hpp"
#include "shell/pages/owned_page_parts.hpp"

namespace daxo_app_shared::shell {

HabitDetailSectionWidgets mount_habit_detail_section(qc::Controller& c, qc::WidgetId root,
                                                     const std::shared_ptr<HabitDetailService>& service,
                                                     AppLanguage language) {
  auto list = std::make_unique<lv::QuorrelListView>();
  list->insets = {12, 12, 12, 12};
  list->item_gap = 12;
  const std::weak_ptr<HabitDetailService> weak = service;
  list->refresh =
      service_pull_to_refresh<HabitDetailService>(weak, [](HabitDetailService& s, lv::RefreshDoneFlag done) {
        s.reload(std::move(done));
        wake_ui_thread();
      });
  qc::LayoutParams params;
  params.clip = true;
  HabitDetailSectionWidgets w;
  w.list = qc::controller_add_child_widget(c, root, {}, params, std::move(list));
  if (!service) show_waiting_state(c, w.list, language);
  return w;
}

void habit_detail_section_frame(qc::Controller& c, const HabitDetailSectionWidgets& w, HabitDetailService* service,
                                WellbeingService* wellbeing, const std::optional<rt::WindowRuntimeHandles>& ui,
                                const PixelRect& content, LogicalWindow win) {
  place_widget_px(c, w.list, {0, 0, content.w, content.h}, win);
  if (wellbeing) {
    wellbeing->controller_frame();
    if (ui) wellbeing->dialog_frames(*ui);
  }
  if (service) service->build_page(c, w.list, content, ui.value_or(rt::WindowRuntimeHandles{}));
}

}  // namespace daxo_app_shared::shell
