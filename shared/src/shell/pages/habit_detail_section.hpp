// The habit detail page: one list showing the habit the wellbeing page
// opened. The habit's data, the page's rows and its reload belong to the
// habit detail subsystem (`HabitDetailService`); the wellbeing controller
// and the dialogs opened from the page keep running through the wellbeing
// service while the page is shown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"
#include "pages/habit_detail/habit_detail_page.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/pages/wellbeing_section.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

// What the habit detail page reads of and asks from its owner.
class HabitDetailService {
 public:
  virtual ~HabitDetailService() = default;
  // The title of the habit shown; none while no habit is loaded.
  virtual std::optional<std::string> habit_title() = 0;
  // Reloads the habit shown and sets `done` when the reload has ended.
  virtual void reload(lv::RefreshDoneFlag done) = 0;
  // For a new account: cancels a running load and forgets the page's
  // pending state.
  virtual void cancel_load() = 0;
  // Brings the page's rows in `list` up to the habit shown, touching only
  // what changed (`content` is the page's rectangle).
  virtual void build_page(qc::Controller& c, qc::WidgetId list, const PixelRect& content,
                          const rt::WindowRuntimeHandles& ui) = 0;
};

// The service over the detail page kept in `slot`: the page's build and
// title, the pull to refresh (its flag set when the forced load's outcome is
// taken, at once when nothing was due) and the account reset.
std::shared_ptr<HabitDetailService> make_habit_detail_service(wellbeing::WellbeingPageHandles handles,
                                                              habit_detail::HabitDetailPageSlotHandle slot);

// The habit rows' two actions: "View Habit" opens the habit on page 18 (the
// shell goes there through its command ring), "Answer today" the check-in of
// the habit's today.
struct HabitRowActions {
  std::function<void(const std::string& habit_uuid)> view_habit;
  std::function<void(const daxo::quorrel_overlay::runtime::OverlayHandles&, const std::string& habit_uuid)>
      answer_today;
};
HabitRowActions habit_row_actions(const wellbeing::WellbeingPageHandles& handles,
                                  habit_detail::HabitDetailPageSlotHandle slot, ShellHandle shell);

struct HabitDetailSectionWidgets {
  qc::WidgetId list = 0;
};

// Mounts the list into `root` (insets 12, gap 12) with its pull to refresh
// (the list view's own distances). Without a service the list shows "Waiting for data.".
HabitDetailSectionWidgets mount_habit_detail_section(qc::Controller& c, qc::WidgetId root,
                                                     const std::shared_ptr<HabitDetailService>& service,
                                                     AppLanguage language);

// The page's frame step: places the list, runs the wellbeing controller and
// its dialogs, then the page's own build.
void habit_detail_section_frame(qc::Controller& c, const HabitDetailSectionWidgets& w, HabitDetailService* service,
                                WellbeingService* wellbeing, const std::optional<rt::WindowRuntimeHandles>& ui,
                                const PixelRect& content, LogicalWindow win);

}  // namespace daxo_app_shared::shell
