// The wellbeing page's service over the wellbeing controller: the per-frame
// cycle, the list snapshot with one light model per habit, reloads, paging
// and the reset; and the host's wellbeing commands, resume and realtime
// marks and the page probe, wired to the same controller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "core/wellbeing/controller/wellbeing_row_model.hpp"
#include "host/app/app_host.hpp"
#include "shell/pages/habit_detail_section.hpp"
#include "shell/pages/wellbeing_section.hpp"

namespace daxo_app_shared::shell {

// The card of one habit of the view from its row model: its title, the
// question and the period summary as its two lines, the window's days and
// the weekday of its first day (Monday 0).
WellbeingHabitCard wellbeing_habit_card(const wellbeing::HabitRowModel& model, std::string_view habit_uuid);
// The card of the habit's light row model (controller lock held).
WellbeingHabitCard wellbeing_habit_row_model(wellbeing::WellbeingController& c, std::string_view habit_uuid);

// The cards of the view's habits as last built, with the stamp and the habit
// order they were built from.
struct HabitCardsMemo {
  std::optional<wellbeing::HabitRowStamp> stamp;
  std::vector<std::string> order;
  std::vector<WellbeingHabitCard> cards;
};

// The snapshot the page reads, copied under the controller lock. With a
// memo, the cards are built again only when the controller's row stamp or
// its habit order differ from the memo's (a quiet frame copies them).
WellbeingListSnapshot wellbeing_list_snapshot(const wellbeing::WellbeingPageHandles& handles,
                                              HabitCardsMemo* memo = nullptr);

// `rows` gives the habit rows' "View Habit" and "Answer today" (an empty
// action leaves its button doing nothing).
std::shared_ptr<WellbeingService> make_wellbeing_service(wellbeing::WellbeingPageHandles handles,
                                                         HabitRowActions rows = {});

// Commands 15 (reload), 18 (section) and 20 (scope), the resume and realtime
// sync marks and the page probe (work waits or is due), composed with what
// `config` already holds.
void wire_wellbeing_controller(host::HostConfig& config, const wellbeing::WellbeingPageHandles& handles);

}  // namespace daxo_app_shared::shell
