#include "shell/dialogs/event_handoff/event_change_results.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/dialogs/event_handoff/edit_handoff.hpp"

namespace daxo_app_shared::shell::handoff {

namespace {

constexpr TextId kCreateFailed{20, 89};
constexpr TextId kUpdateFailed{20, 90};

bool take_change(const EventDialogHandles& handles, const ov::OverlayHandles& overlays, const EventChangeSlot& slot,
                 TextId failure_title, bool created) {
  if (!slot || !slot->has_outcome()) return false;
  std::optional<ClientTaskOutcome<EventChangeOutcome>> outcome = slot->take_outcome();
  if (!outcome) return false;
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    (void)host::open_message_dialog(overlays, std::string(ui_text(failure_title)), failure->text);
    return false;
  }
  const EventChangeOutcome done = std::move(std::get<EventChangeOutcome>(*outcome));
  mark_event_changed(handles.month, done.event_id);
  // The calendars' windows go; the views load them again.
  for (const std::string& calendar : done.calendar_ids)
    qcal::calendar_store_forget_calendar_windows(handles.month.store, calendar);
  if (handles.month_mutation_tick) handles.month_mutation_tick->store(true);
  const std::string id(daxo::trim_unicode_whitespace(done.event_id));
  if (created && !id.empty() && handles.record_event_created) handles.record_event_created(id);
  return true;
}

}  // namespace

void mark_event_changed(const host::MonthPageState& month, std::string_view id) {
  const std::string key(daxo::trim_unicode_whitespace(id));
  if (key.empty()) return;
  auto& cell = *month.changed_ids;
  std::lock_guard guard(cell.lock);
  if (std::find(cell.value.ids.begin(), cell.value.ids.end(), key) == cell.value.ids.end()) cell.value.ids.push_back(key);
  ++cell.value.revision;
}

bool take_event_created_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays) {
  return take_change(handles, overlays, handles.event_created_slot, kCreateFailed, true);
}

bool take_event_updated_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays) {
  return take_change(handles, overlays, handles.event_updated_slot, kUpdateFailed, false);
}

void reset_event_change_results(const EventDialogHandles& handles) {
  for (const EventChangeSlot* slot : {&handles.event_created_slot, &handles.event_updated_slot})
    if (*slot) client_task_slot_reset(**slot);
}

}  // namespace daxo_app_shared::shell::handoff
