// The habit detail page's month request: shows the window at once when the
// wellbeing view already holds it (the view's cells as the page's detail,
// before any task runs), then starts the stored-window preview (only when
// the view does not cover the window and nothing is shown yet) and the load,
// each in its own slot of the page. UI thread only; the controller lock is
// held only while the view is read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "pages/habit_detail/habit_detail_load.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_texts/app_language.hpp"

namespace daxo_app_shared::habit_detail {

using HabitDetailLoadSlot = ClientTaskSlotHandle<HabitDetailData>;
using HabitDetailPreviewSlot = ClientTaskSlotHandle<HabitDetailPreview>;

// The page's state as the month request reads and writes it.
// What the page's habit, palette and today were last read from: the view's
// server time and the habit's and its policies' records as they stood.
struct HabitDetailSourceRecord {
  std::string uuid;
  bool deleted = false;
  bool parent_matches = false;
  std::string body;
};
struct HabitDetailSources {
  bool known = false;
  std::int64_t server_now_ms = 0;
  std::optional<HabitDetailSourceRecord> habit;
  std::vector<HabitDetailSourceRecord> policies;
};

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
  // What the page itself keeps (the month request leaves these alone).
  std::uint64_t scroller = 0;    // the mounted month scroller, 0 for none
  std::uint64_t error_card = 0;  // the "Error Loading" card, 0 for none
  std::string habit_title;
  std::string today;  // in the zone of the policy in force
  std::string start_date;
  std::optional<wellbeing::WellbeingInstant> retry_at;
  std::optional<std::array<std::array<float, 4>, 9>> palette;
  std::uint64_t epoch = 0;
  std::uint32_t failure_count = 0;
  std::optional<AppLanguage> language;
  HabitDetailSources sources;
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
