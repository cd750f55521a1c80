#include "shell/pages/habit_detail_section.hpp"
#include "shell/pages/wellbeing_port.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The wellbeing pages' controller behind the page's port, the host's
// wellbeing commands, marks and probe, and the pages' reset.
void wire_wellbeing(HostWiring& w) {
  wellbeing::WellbeingPageHandles wellbeing_handles;
  // The habit detail page (page 18) opened from a habit's row.
  auto detail = std::make_shared<habit_detail::HabitDetailPageSlot>();
  w.ports.wellbeing =
      make_wellbeing_service(wellbeing_handles, habit_row_actions(wellbeing_handles, detail, w.config.shell));
  w.ports.habit_detail = make_habit_detail_service(wellbeing_handles, detail);
  w.config.commands.refresh_habit_detail = [wellbeing_handles, detail] {
    (void)habit_detail::habit_detail_refresh_if_due(*detail, wellbeing_handles);
  };
  wire_wellbeing_controller(w.config, wellbeing_handles);
  w.config.page_resets.wellbeing_controller = [view_slot = w.view_slot] {
    if (const std::shared_ptr<ShellView> shell_view = view_slot->lock()) shell_view->reset_wellbeing_pages();
  };
}

}  // namespace daxo_app_shared::shell::wiring
