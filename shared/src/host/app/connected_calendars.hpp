// The connected calendars on the calendar pages: while one of the five is
// shown, every host update takes the last sync's and projection's outcomes,
// installs a current projection into the application store, and starts a
// new projection or a new sync of the shown window when they are due.
//
// Everything here runs on the UI thread; the two tasks run on the task
// runtime and publish through their slots. The state is the port's own and
// starts over when the signed-in owner changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client_task/client_task.hpp"
#include "external_calendars/projection.hpp"
#include "external_calendars/store.hpp"
#include "host/app/background_tasks.hpp"
#include "host/app/connected_calendars_review.hpp"
#include "host/app/external_refresh.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "host/shell/shell_state.hpp"

namespace daxo_app_shared::host {

namespace qc = daxo::quorrel_controller;
namespace qcal = daxo::quorrel_widgets::calendar;

// Days [start, end) kept fresh for the shown page, in the page's zone (null:
// UTC).
struct ConnectedCalendarWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  const daxo::quorrel_time::TimeZone* zone = nullptr;
  friend bool operator==(const ConnectedCalendarWindow&, const ConnectedCalendarWindow&) = default;
};

// The year page's window: from 1 January of min(first, last) over at most
// five years, never past `last`. `today` stands in for a start that cannot
// be formed; an end that cannot be formed is the start plus 366 days.
std::pair<std::int64_t, std::int64_t> connected_calendar_year_window(std::int32_t first_year,
                                                                     std::int32_t last_year, std::int64_t today);
// The other pages' window: the anchor's month with two months either side.
std::pair<std::int64_t, std::int64_t> connected_calendar_month_window(std::int64_t anchor_day);

// A projection's identity: the display zone and the store's change count.
struct ProjectionKey {
  const daxo::quorrel_time::TimeZone* zone = nullptr;
  std::uint64_t revision = 0;
  friend bool operator==(const ProjectionKey&, const ProjectionKey&) = default;
};

using ExternalProjectionSlot = ClientTaskSlotHandle<external_calendars::ExternalProjection>;

// Sync waits: after a successful sync, and after a failed one (also the wait
// before a failed projection of an unchanged key is tried again).
inline constexpr std::chrono::seconds kConnectedSyncInterval{1'800};
inline constexpr std::chrono::seconds kConnectedRetryInterval{120};

struct ConnectedCalendarHostState {
  std::string owner;
  std::optional<std::string> last_open_failure;
  struct SyncWindow {
    ConnectedCalendarWindow window;
    std::uint64_t revision = 0;
    std::optional<qc::Instant> started;
  };
  SyncWindow sync_window;
  bool last_sync_succeeded = false;
  std::optional<ProjectionKey> applied_projection;
  std::optional<ProjectionKey> requested_projection;
  // The key whose projection last failed and when; the same key is not
  // tried again before the retry interval has passed.
  std::optional<std::pair<ProjectionKey, qc::Instant>> failed_projection;
  ExternalProjectionSlot projection_slot = make_client_task_slot<external_calendars::ExternalProjection>();
  ExternalSyncStatus sync_slot = make_client_task_slot<std::monostate>();
  WakeToken wake = std::make_shared<std::atomic<std::uint64_t>>(0);
  WakeToken projection_retry_wake = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct ConnectedCalendarPorts {
  // The signed-in owner's key (empty: none); a change starts the state over.
  std::function<std::string()> owner;
  std::function<daxo::Result<external_calendars::ExternalCalendarStore>()> open_store;
  std::function<qc::Instant()> monotonic;
  std::function<std::int64_t()> utc_ms;
  // The day the shown page (0 to 3) stands on (none: today).
  std::function<std::optional<std::int64_t>(std::uint8_t page)> selected_day;
  // The year page's first and last visible year (none: the selected day's
  // year alone).
  std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()> visible_years;
  // The task starts; the real ones unless a test sets them.
  std::function<daxo::Status(const ExternalProjectionSlot&, external_calendars::ExternalCalendarStore,
                             const daxo::quorrel_time::TimeZone*, std::uint64_t)>
      start_projection;
  std::function<daxo::Status(const ExternalSyncStatus&, external_calendars::ExternalCalendarStore, std::int64_t,
                             std::int64_t, const daxo::quorrel_time::TimeZone*)>
      start_sync;
  std::function<void(std::chrono::nanoseconds, const WakeToken&)> schedule_wake;
  // Releases a taken projection's references away from the UI thread.
  std::function<void(std::shared_ptr<const void>, std::shared_ptr<const void>)> release;
  // Applies the connected-calendar editor's task results; nothing until
  // that editor exists.
  std::function<void()> apply_editor_results;
  // The interrupted Google series change's recovery and review (unset:
  // no recovery runs).
  PendingChangePorts pending_change;
};

class ConnectedCalendars {
 public:
  // `store` receives the projection; its display zone is the pages' zone.
  ConnectedCalendars(daxo::quorrel_widgets::calendar::CalendarStore store, ConnectedCalendarPorts ports);

  // The step of one host update while `page` (0 to 4) is shown.
  void run(std::uint8_t page);
  // An outcome waits in one of the two slots (none while the store does
  // not open: the step could not take it).
  bool pending() const;

  const ConnectedCalendarHostState& state() const { return state_; }
  const PendingChangeStep& pending_change() const { return pending_change_; }

 private:
  ConnectedCalendarWindow window_of(std::uint8_t page) const;
  void take_sync_result(const external_calendars::ExternalCalendarStore& store);
  void take_projection_result(const ConnectedCalendarWindow& window, std::uint64_t revision);
  void start_projection_if_due(const external_calendars::ExternalCalendarStore& store, const ProjectionKey& key);
  void start_sync_if_due(const external_calendars::ExternalCalendarStore& store,
                         const ConnectedCalendarWindow& window, std::uint64_t revision);
  bool sync_interval_elapsed(qc::Instant now) const;

  daxo::quorrel_widgets::calendar::CalendarStore store_;
  ConnectedCalendarPorts ports_;
  ConnectedCalendarHostState state_;
  // Kept across owners: the recovery starts once per owner and run.
  PendingChangeStep pending_change_;
};

}  // namespace daxo_app_shared::host
