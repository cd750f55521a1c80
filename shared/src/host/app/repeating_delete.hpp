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
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

enum class RepeatingDeleteScope : std::uint8_t { ThisEvent = 0, ThisAndFollowing = 1, AllEvents = 2 };

struct RepeatingDeleteJob {
  zrcore::SessionCredentials session;
  std::string event_id;
  std::optional<daxo::quorrel_widgets::calendar::EventRow> row;
  // Held while the deletion runs, so loads that would overwrite it wait.
  std::shared_ptr<daxo::quorrel_widgets::calendar::LocalChangeTicket> change;
  RepeatingDeleteScope scope = RepeatingDeleteScope::ThisEvent;
};
using RepeatingDeleteSlot = ClientTaskSlotHandle<veltan::DeleteEventResult>;
using RepeatingDeleteTask =
    std::function<daxo::async::Task<daxo::Result<veltan::DeleteEventResult>>(RepeatingDeleteJob job)>;

struct RepeatingDeleteAction {
  std::string event_id;
  daxo::quorrel_widgets::calendar::CalendarStore store;
  RepeatingDeleteSlot slot;
  ov::OverlayId view_dialog = 0;
  std::shared_ptr<RepeatingDeleteScope> scope = std::make_shared<RepeatingDeleteScope>();
  // The ready calendar session, if any.
  std::function<std::optional<zrcore::SessionCredentials>()> session;
  RepeatingDeleteTask task;
};

// Runs the action for the confirmation dialog `confirmation`.
void confirm_repeating_event_delete(const RepeatingDeleteAction& action, const ov::OverlayHandles& overlays,
                                    ov::OverlayId confirmation);

}  // namespace daxo_app_shared::host
