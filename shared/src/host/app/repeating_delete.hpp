// The "Delete" action of the repeating event delete confirmation: checks the
// calendar sign-in, starts the deletion in the page's deletion slot with the
// chosen scope, and closes the confirmation and the event view; when it
// cannot start, a "Delete event" message says why and both stay open.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "host/app/calendar_deletions.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

using RepeatingDeleteSlot = EventDeleteSlot;
using RepeatingDeleteTask = std::function<daxo::async::Task<daxo::Result<EventDeleteOutcome>>(RepeatingDeleteJob job)>;

struct RepeatingDeleteAction {
  std::string event_id;
  daxo::quorrel_widgets::calendar::CalendarStore store;
  RepeatingDeleteSlot slot;
  ov::OverlayId view_dialog = 0;
  std::shared_ptr<RepeatingDeleteScope> scope = std::make_shared<RepeatingDeleteScope>();
  // The ready calendar session, if any.
  std::function<std::optional<zrcore::SessionCredentials>()> session;
  RepeatingDeleteTask task = recurring_delete_task;
};

// Runs the action for the confirmation dialog `confirmation`.
void confirm_repeating_event_delete(const RepeatingDeleteAction& action, const ov::OverlayHandles& overlays,
                                    ov::OverlayId confirmation);

}  // namespace daxo_app_shared::host
