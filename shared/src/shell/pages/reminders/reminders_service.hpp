// The reminders page's service: the effective-reminders listing run as a
// client task in a slot of its own, and the page's row tiles (the event's
// title, when it starts, when the reminder fires, how and for whom), each
// opening its event when tapped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "shell/pages/reminders/reminder_listing.hpp"
#include "shell/pages/reminders_section.hpp"

namespace daxo_app_shared::shell::reminders {

struct ReminderListingPorts {
  // The ready session a load is sent for; none: nothing starts.
  std::function<std::optional<zrcore::SessionCredentials>()> ready_session;
  // Where the rows find their event, calendar colour and display zone.
  daxo::quorrel_widgets::calendar::CalendarStore store;
  // A tapped row's event: its id, the occurrence, its calendar and the
  // occurrence's start (where it lies when the store does not hold it).
  std::function<void(const std::string& event_id, const std::string& occurrence_id, const std::string& calendar_id,
                     std::int64_t start_ms)>
      open_event;
};

// A row's tile as the page shows it (`height` logical pixels high).
std::unique_ptr<daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile> reminder_row_tile(
    const ReminderRow& row, const daxo::quorrel_widgets::calendar::CalendarStore& store, float height);

class ReminderListingService final : public RemindersService {
 public:
  explicit ReminderListingService(ReminderListingPorts ports) : ports_(std::move(ports)) {}

  bool load_busy() override;
  bool has_result() override;
  std::optional<RemindersResult> take_result() override;
  bool start_load(const RemindersLoadRequest& request) override;
  void invalidate_load() override;
  qlv::VirtualListItem build_row(const ReminderRow& row, float height) override;

  const ClientTaskSlotHandle<RemindersPage>& slot() const { return slot_; }

 private:
  ReminderListingPorts ports_;
  ClientTaskSlotHandle<RemindersPage> slot_ = make_client_task_slot<RemindersPage>();
};

}  // namespace daxo_app_shared::shell::reminders
