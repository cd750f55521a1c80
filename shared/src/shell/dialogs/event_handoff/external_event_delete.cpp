/*
 * Starts the delete of a connected calendar's event from its cached row, and later turns the
 * finished task into an error dialog or a reload request. A missing store, one that fails to open
 * or a row no longer cached is refused before the task is started. The result comes back through
 * handles.external_delete, which the second function polls and empties.
 */
#include "shell/dialogs/event_handoff/external_event_delete.hpp"

#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::shell::handoff {

namespace ec = external_calendars;

namespace {

constexpr TextId kDeleteFailed{20, 91};

std::string text(TextId id) { return std::string(ui_text(id)); }

}  // namespace

daxo::Status start_external_event_delete(const EventDialogHandles& handles, std::string_view id) {
  if (!handles.external_store) return daxo::make_error_owned(std::string(ec::kCalendarUnavailable));
  daxo::Result<ec::ExternalCalendarStore> store = ec::external_calendar_store_open(handles.external_store);
  if (!store.ok()) return store.error();
  // The event as cached: its snapshot carries the version the delete is
  // conditional on.
  daxo::Result<std::optional<ec::ExternalEvent>> cached = ec::external_event_get(*store, id);
  if (!cached.ok()) return cached.error();
  if (!*cached) return daxo::make_error_owned(std::string(ec::kPlannedEventDeleted));
  return ec::external_event_delete_start(handles.external_store, handles.external_delete, std::move(**cached));
}

bool take_external_event_delete_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays) {
  // No outcome yet just gives false, so this can be polled. external_delete must be set;
  // external_reload may be null, and a success then still returns true.
  std::optional<ClientTaskOutcome<ec::ExternalEventWritten>> outcome = handles.external_delete->take_outcome();
  if (!outcome) return false;
  if (const auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    (void)host::open_message_dialog(overlays, text(kDeleteFailed), failure->text);
    return false;
  }
  if (handles.external_reload) handles.external_reload->store(true);
  return true;
}

}  // namespace daxo_app_shared::shell::handoff
