// The habit detail page's month request: shows the window at once when the
// wellbeing view already holds it (the view's cells as the page's detail,
// before any task runs), then starts the stored-window preview (only when
// the view does not cover the window and nothing is shown yet) and the load,
// each in its own slot of the page. UI thread only; the controller lock is
// held only while the view is read.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "pages/habit_detail/habit_detail_load.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"

namespace daxo_app_shared::habit_detail {

using HabitDetailLoadSlot = ClientTaskSlotHandle<HabitDetailData>;
using HabitDetailPreviewSlot = ClientTaskSlotHandle<HabitDetailPreview>;

// The page's state as the month request reads and writes it.
struct HabitDetailPageState {
  wellbeing::MutationContext context;
  std::string habit_uuid;
  std::string from_date;
  std::string to_date;  // excluded
  std::optional<HabitDetailData> detail;
  std::optional<std::string> error;
  bool dirty = false;
  HabitDetailLoadSlot load_slot = make_client_task_slot<HabitDetailData>();
  HabitDetailPreviewSlot preview_slot = make_client_task_slot<HabitDetailPreview>();
};

// Starts (or restarts) the window's loads; `force` makes the load ask the
// service even when a fresh stored window or the view's cells would do.
// Failures show on the page: the session's text ("session"), "connection"
// when the load slot is still busy.
void habit_detail_request_month(const wellbeing::WellbeingPageHandles& handles, HabitDetailPageState& page,
                                bool force);

// Whether a slot holds an outcome nobody took; letting a slot's task and
// outcome go (nothing for an idle, empty slot).
template <class T>
bool task_result_slot_is_ready(const ClientTaskSlot<T>& slot) {
  return slot.has_outcome();
}
template <class T>
void task_result_slot_invalidate(ClientTaskSlot<T>& slot) {
  client_task_slot_reset(slot);
}

}  // namespace daxo_app_shared::habit_detail
