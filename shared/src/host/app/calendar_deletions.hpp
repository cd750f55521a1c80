// The deletion tasks of a repeating event's occurrences. `recurring_delete_task`
// serves the event view's scope choice: it asks the calendar service for the
// event's edit context first (only the service can say which series,
// occurrence and revisions the tapped row stands for), then deletes in the
// effective scope. `recurring_delete_prepared_task` serves the event editor,
// which holds the context already and hands over the request it prepared.
// Both report into the deletion slot; a stale result is dropped with its
// change ticket.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "client_task/client_task.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "core/veltan/client/edit_context.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::host {

// A finished deletion: the series and the tapped event, the store's local
// change (held until the host has applied the outcome) and whether the rows
// of the series go from the store (the whole series was deleted).
struct EventDeleteOutcome {
  std::string series_id;
  std::string deleted_event_id;
  std::shared_ptr<daxo::quorrel_widgets::calendar::LocalChangeTicket> ticket;
  bool remove_rows = false;
};
using EventDeleteSlot = ClientTaskSlotHandle<EventDeleteOutcome>;

using RepeatingDeleteScope = veltan::RecurringEditScope;

struct RepeatingDeleteJob {
  zrcore::SessionCredentials session;
  std::string event_id;
  std::optional<daxo::quorrel_widgets::calendar::EventRow> row;
  // Held while the deletion runs, so loads that would overwrite it wait.
  std::shared_ptr<daxo::quorrel_widgets::calendar::LocalChangeTicket> change;
  RepeatingDeleteScope scope = RepeatingDeleteScope::ThisEvent;
};

// Loads the edit context, then, on the context's effective scope: the whole
// event ("VAPI_DeleteEvent"), this and the following occurrences
// ("VAPI_DeleteRecurringFollowing") or this occurrence (a cancelling
// recurrence exception). An event that stopped repeating is refused (20/58).
// This-and-following is widened to the whole event only when the service
// still had the occurrence (it is the first) or the tapped row named none;
// a later occurrence the service no longer has deletes nothing (13/104).
daxo::async::Task<daxo::Result<EventDeleteOutcome>> recurring_delete_task(RepeatingDeleteJob job);

struct PreparedDeleteJob {
  zrcore::SessionCredentials session;
  // The editor's request identity (a UUID text).
  std::string request_identity;
  // Handed back in the outcome.
  std::string series_id;
  std::string deleted_event_id;
  std::shared_ptr<daxo::quorrel_widgets::calendar::LocalChangeTicket> change;
  std::variant<veltan::RecurrenceExceptionRequest, veltan::FollowingDeletionRequest> request;
};

// Sends the prepared request; the outcome never removes rows.
daxo::async::Task<daxo::Result<EventDeleteOutcome>> recurring_delete_prepared_task(PreparedDeleteJob job);

}  // namespace daxo_app_shared::host
