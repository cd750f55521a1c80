/*
 * Implements the shared draft, the saving flags and the conversions between a draft and what the
 * calendar client stores or reads. Editor parts hold handles to one locked draft; a save works
 * from a copy turned into a snapshot. Conversions that can fail return an error with a text for
 * the user instead of a partial value.
 */
#include "shell/dialogs/events/event_draft.hpp"

#include "quorrel_texts/translations.hpp"
#include "quorrel_base/text.hpp"
#include "shell/dialogs/events/event_encodings.hpp"

namespace daxo_app_shared::shell::events {

namespace qt = daxo::quorrel_time;

std::string_view repeat_frequency_word(RepeatFrequency frequency) {
  switch (frequency) {
    case RepeatFrequency::Never: return "NEVER";
    case RepeatFrequency::Secondly: return "SECONDLY";
    case RepeatFrequency::Minutely: return "MINUTELY";
    case RepeatFrequency::Hourly: return "HOURLY";
    case RepeatFrequency::Daily: return "DAILY";
    case RepeatFrequency::Weekly: return "WEEKLY";
    case RepeatFrequency::Monthly: return "MONTHLY";
    case RepeatFrequency::Yearly: return "YEARLY";
  }
  // Reached only by a value outside the enum, such as a cast byte 255; it reads as no repetition.
  return "NEVER";
}

// Copies of this handle share the one Box, so a write through one is seen by all, while `copy()`
// gives a detached draft.
SharedEventDraft::SharedEventDraft(EventDraft draft) : box_(std::make_shared<Box>()) {
  box_->draft = std::move(draft);
}

EventDraft SharedEventDraft::copy() const {
  std::lock_guard guard(box_->lock);
  return box_->draft;
}

SharedFlag make_shared_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

// Keeps the two flags opposite: saving true stores true in the first and false in the gate. A
// handle that is null is skipped.
void editor_set_saving(const EventEditorContext& editor, bool saving) {
  if (editor.save_in_progress) editor.save_in_progress->store(saving);
  if (editor.close_gate) editor.close_gate->set(!saving);
}

bool editor_saving(const EventEditorContext& editor) {
  return editor.save_in_progress && editor.save_in_progress->load();
}

// Null is a valid result here, meaning no zone, so callers must tell it apart from the error for
// an unknown name.
daxo::Result<const TimeZone*> stored_time_zone(std::string_view name) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(name);
  if (trimmed.empty()) return static_cast<const TimeZone*>(nullptr);
  const TimeZone* zone = qt::find_time_zone(trimmed);
  if (zone == nullptr) return daxo::make_error_owned(std::string(ui_text(TextId{8, 111})));
  return zone;
}

std::string draft_calendar_name(std::string_view name) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(name);
  if (trimmed.empty()) return std::string(ui_text(TextId{10, 28}));
  return std::string(trimmed);
}

// With a row to load, `loaded` and `can_edit_personal` start false; without one there is nothing
// to wait for and both start true.
ReminderEditorState reminder_editor_state_for(std::string opened_user_id, std::optional<veltan::Row> load_row) {
  ReminderEditorState state;
  state.opened_user_id = std::move(opened_user_id);
  state.loaded = !load_row.has_value();
  state.can_edit_personal = !load_row.has_value();
  state.load_row = std::move(load_row);
  return state;
}

daxo::Result<veltan::EventEditorSnapshot> event_editor_snapshot(const EventDraft& draft) {
  // The rule comes first because it is the only step that can fail.
  auto rule = recurrence_rule_text(draft);
  if (!rule) return rule.error();
  veltan::EventEditorSnapshot snapshot;
  snapshot.edit_identity = draft.save_request_id;
  snapshot.calendar_id = draft.calendar_id;
  // Without an edit context the series context stays unset.
  if (draft.edit_context) {
    snapshot.series_context =
        veltan::SeriesContext{draft.edit_context->reload_recurrence, static_cast<std::uint8_t>(draft.edit_context->scope)};
  }
  // A zone's position in the process's zone list; none is kNoFrameZone.
  static_assert(qt::kNoTimeZoneIndex == veltan::kNoFrameZone);
  // The frame zone may have been changed in the form while the series zone is the stored one; both
  // are passed on so they can be compared.
  snapshot.frame_zone = qt::time_zone_index(draft.frame_time_zone);
  snapshot.loaded_frame_zone = qt::time_zone_index(draft.series_time_zone);
  snapshot.recurrence_frame_edit = draft.is_series;
  snapshot.repeat_rule = std::move(*rule);
  return snapshot;
}

}  // namespace daxo_app_shared::shell::events
