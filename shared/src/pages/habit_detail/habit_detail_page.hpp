// The habit detail page: one habit as a month of day cells in a month
// scroller, from the month of the habit's start date to the current month.
// The page loads its window through the month request, shows a stored
// snapshot while the service is asked, retries transient failures after 30,
// 60, 120 … 1800 seconds, reloads when the view raises the habit's coverage
// epoch, follows today across midnight in the policy's zone and closes itself
// when the wellbeing account or cache generation it was opened for is gone.
//
// UI thread only. The controller lock is held while the habit, its policy
// and the epoch are read and during the month rebuild; never across the
// month request, which takes it itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pages/habit_detail/habit_detail_request.hpp"
#include "pages/habit_detail/habit_month_presentation.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_month_scroller.hpp"

namespace daxo_app_shared::habit_detail {

namespace qc = daxo::quorrel_controller;

// The page while it is open, and the cancel flag of a running load (no
// operation installs one yet; the page only consumes it).
struct HabitDetailPageSlot {
  std::shared_ptr<HabitDetailPageState> page;
  std::shared_ptr<std::atomic<bool>> load_handle;
};
using HabitDetailPageSlotHandle = std::shared_ptr<HabitDetailPageSlot>;

// The page's clock for retries (the wellbeing services' monotonic clock).
wellbeing::WellbeingInstant habit_detail_now(const wellbeing::WellbeingPageHandles& handles);

// Today for the habit: the date at the view's server time in the zone of
// its policy in force, else in UTC (no policy has started yet); none outside
// the supported dates. Under the controller lock.
std::optional<std::string> habit_detail_today(const wellbeing::store::WellbeingCache& view,
                                              std::string_view habit_uuid);

// Opens the page on `habit_uuid` (closing any page before it) at today's
// month and starts its first load. False, with nothing opened, without a
// mutation context or for an empty uuid.
bool open_habit_detail_page(HabitDetailPageSlot& slot, const wellbeing::WellbeingPageHandles& handles,
                            std::string habit_uuid);

// Closes the page: the load's cancel flag is set and dropped, both result
// slots are let go. Harmless on a closed page.
void habit_detail_cancel_load(HabitDetailPageSlot& slot);

// Moves the page to the month of `date`, clamped to the start month and
// today's month; a new window clears the data and the error and loads.
void habit_detail_navigate(const wellbeing::WellbeingPageHandles& handles, HabitDetailPageState& page,
                           std::string_view date);

// The pull to refresh and command 16: a forced load while the context is
// current, the load slot idle and no retry is waiting. Whether it started.
bool habit_detail_refresh_if_due(const HabitDetailPageSlot& slot, const wellbeing::WellbeingPageHandles& handles);

// The frame step. `container` is the page's list (the scroller and the
// error card are its children); `width` the page's width in logical pixels.
// Whether a load outcome was taken this frame.
bool habit_detail_page_build(HabitDetailPageSlot& slot, qc::Controller& c, qc::WidgetId container, float width,
                             const daxo::quorrel_overlay::runtime::OverlayHandles& overlays,
                             const wellbeing::WellbeingPageHandles& handles);

// The month as the scroller shows it (title, first column, each day's
// state, progress, bar, key, range and number).
daxo::quorrel_widgets::wellbeing::month_scroller::ScrollerMonth habit_month_scroller_month(const HabitMonth& month);

// The month scroller's height for a page `width` logical pixels wide.
float habit_detail_scroller_height(float width);

}  // namespace daxo_app_shared::habit_detail
