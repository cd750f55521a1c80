// The program's calendar pages port: the month page's window loader (the
// sync engine's run over the months around the shown month), its retry
// waits, and the probes the host asks before every frame.
//
// The loader's own bookkeeping is one cell behind its own mutex; it is
// locked for a copy in or out and never across a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/veltan/sync/sync_engine.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/app_host.hpp"
#include "host/app/connected_calendars.hpp"
#include "host/app/page_states.hpp"

namespace daxo_app_shared::host {

// What the loader reads from outside the pages.
struct CalendarPagesPorts {
  std::function<std::optional<zrcore::SessionCredentials>()> ready_session_credentials;
  // Whether a ready sign-in exists, without copying it (the probes before
  // every frame ask this); unset: `ready_session_credentials` is asked.
  std::function<bool()> session_ready;
  // The device's client identifier (empty: none yet).
  std::function<std::string()> client_id;
  std::function<std::string()> current_session_user_key;
  std::function<std::int64_t()> utc_ms;
  // Starts the account's calendar list load (the session calendars record)
  // when none runs and none is cached; the month page needs it to load.
  std::function<void(const SessionGroup&, zrcore::SessionCredentials)> start_calendar_list;
  // The shown page (unset or none: no calendar page is shown).
  std::function<std::optional<ShellPage>()> shown_page;
  // Starts the run in the slot; the engine's launcher unless a test sets it.
  std::function<daxo::Status(const MonthWindowLoadSlot&, veltan::SyncEngineJob)> spawn;
  // Tells the user a load failed ("Veltan Load Failed" with the error text),
  // also when a retry follows; unset: nothing is shown.
  std::function<void(const std::string& error)> load_failed;
  // The connected calendars' step; its owner, selected day and clock are
  // filled from the ports above when unset.
  ConnectedCalendarPorts connected;
};

// The sync waits this long after its request, and starts at most once in
// this time.
inline constexpr std::int64_t kMonthSyncDebounceMs = 200;
inline constexpr std::int64_t kMonthSyncSpacingMs = 1'000;
// The sync gives up after this many failures in a row (the ninth).
inline constexpr std::uint32_t kMonthSyncGiveUpAfter = 7;

// How long loaded windows stay fresh, and the retry waits after failures.
inline constexpr std::int64_t kMonthWindowFreshMs = 600'000;
inline constexpr std::int64_t kMonthRetryFirstMs = 5'000;
inline constexpr std::int64_t kMonthRetryLastMs = 20'000;
inline constexpr std::int64_t kMonthThrottledFirstMs = 60'000;
inline constexpr std::int64_t kMonthThrottledLastMs = 240'000;
inline constexpr std::int64_t kMonthLoadDebounceMs = 200;
inline constexpr std::int64_t kMonthReloadFirstMs = 3'000;
inline constexpr std::int64_t kMonthReloadLastMs = 60'000;
// After this many failed loads in a row the loader stops until the page
// moves or a change asks for a load again.
inline constexpr std::uint32_t kMonthLoadGiveUp = 9;

// The wait before the next try after `failures` failed loads in a row (1 or
// more); `throttled`: the service answered "HTTP 429".
std::int64_t month_retry_delay_ms(std::uint32_t failures, bool throttled);

// A not-before moment is reached at it, and also when it lies further ahead
// than its own delay (the clock was set back): loading never freezes.
bool not_before_reached(std::int64_t not_before, std::int64_t delay_ms, std::int64_t now_utc_ms);

class CalendarPages final : public CalendarPort {
 public:
  CalendarPages(PageStates pages, CalendarPagesPorts ports);

  bool calendar_pages_need_update() override;
  bool connected_calendar_windows_pending() override;
  void connected_calendar_windows_run(ShellPage page) override;
  bool month_load_can_start() override;
  RefreshCells refresh_cells() override;
  std::optional<std::int64_t> calendar_page_next_refresh() override;
  void restart_month_loading() override;
  void resume_loaders() override;
  void carry_month_day_to_day_page() override {}
  void month_mutation_tick() override;
  void reload_calendar_windows() override;
  void calendar_window_loader_run(ShellPage page) override;
  bool month_refresh_wanted() override;
  bool zoom_enabled() override;
  void apply_zoom(bool enabled) override;

  // The account-change reset of the loader (the host's `month_sync` reset
  // hook): the run in flight is superseded and the bookkeeping starts over.
  void reset_for_account_change();

  // The host's request for a sync (a change of the user's own confirmed, a
  // push): nothing while one is requested; after the sync gave up (eight
  // failures or more) its back-off starts over.
  void month_sync_request();

  // The loader's bookkeeping (tests read it).
  struct LoaderCell {
    bool load_pending = true;
    std::optional<std::int64_t> not_before;  // UTC ms
    std::int64_t wait_ms = 0;
    bool gave_up = false;
    // The account and window the run in the slot was started for.
    std::string running_owner;
    std::int64_t running_first_day = 0;
    std::int64_t running_end_day = 0;
    // Loads asked for by changes, and their count when the run started.
    std::uint64_t requests = 0;
    std::uint64_t running_requests = 0;
    // The changed ids' revision when the run started.
    std::uint64_t running_changed_revision = 0;
    // The shown month the loader last saw (none: not yet).
    std::optional<std::int64_t> seen_anchor;
    // The account the sync in its slot was started for.
    std::string sync_owner;
    // The month page's outside load requests taken so far.
    std::uint64_t taken_load_requests = 0;
  };
  LoaderCell loader() const;
  const ConnectedCalendars& connected_calendars() const { return *connected_; }

 private:
  std::int64_t anchor_day() const;
  // The shown month's days; the freshness and coverage test looks at them.
  std::pair<std::int64_t, std::int64_t> shown_month() const;
  // The window around the shown month that a load asks for, end exclusive.
  std::pair<std::int64_t, std::int64_t> wanted_window() const;
  // Ready sign-in with a client identifier and the account's calendar list,
  // no local change in flight, the load slot idle.
  bool can_start_with(bool signed_in) const;
  bool session_ready() const;
  // The loader's waiting state, copied without its texts.
  struct LoaderWait {
    bool load_pending = false;
    bool gave_up = false;
    std::optional<std::int64_t> not_before;
    std::int64_t wait_ms = 0;
  };
  LoaderWait loader_wait() const;
  bool take_result();
  // A new count of the month page's outside load requests (a raised
  // revision) asks for a load, as `reload_calendar_windows` does.
  void take_load_requests();
  // A load report that asks to be repeated later (the windows are still
  // being prepared): 3 s doubling up to 60 s, counted as a failure.
  void reload_after_change();
  // The sync: its report taken and applied, its start when due, its
  // back-off after a failure, and the moment it is due at (none while not
  // requested).
  bool take_sync_result();
  // Whether this pass starts a window load.
  bool load_due();
  // Work of the shown calendar page that a frame serves.
  bool shown_page_has_work() const;
  // A sync or a load due now (the check's and the host's common rule).
  bool loader_work_due() const;
  // A move of the shown month out of the loaded windows asks for a load
  // after the debounce.
  void note_navigation();
  void apply_sync_report(const veltan::MonthSyncReport& report);
  void month_sync_start_if_due(const zrcore::SessionCredentials& credentials);
  void month_sync_failed(const std::string& text);
  void reset_sync_backoff();
  std::optional<std::int64_t> sync_due_at() const;
  bool sync_due(std::int64_t now) const;
  bool window_current(std::int64_t first, std::int64_t end) const;
  // Whether current windows of every listed calendar that loads windows
  // cover the months the load asks for (a load report's settling test).
  bool wanted_window_covered() const;
  void start_load(const zrcore::SessionCredentials& credentials, std::int64_t first, std::int64_t end);

  PageStates pages_;
  CalendarPagesPorts ports_;
  std::shared_ptr<veltan::SharedCell<std::uint64_t>> load_generation_ =
      std::make_shared<veltan::SharedCell<std::uint64_t>>(1);
  mutable std::mutex lock_;
  LoaderCell cell_;
  // The last "fresh" answer of `window_current`, for the probes before every
  // frame: it stands while the store's windows, the calendar list and the
  // days are the same and the clock lies between its moment and the
  // windows' expiry (a stale answer is never kept: it leads to a load).
  struct FreshAnswer {
    std::uint64_t windows_revision = 0;
    std::uint64_t list_revision = 0;
    std::int64_t first = 0, end = 0;
    std::int64_t at = 0, until = 0;
  };
  mutable std::optional<FreshAnswer> fresh_;
  bool zoom_ = true;
  std::unique_ptr<ConnectedCalendars> connected_;
};

// The failed-load port of the program: "Veltan Load Failed" with the error
// text in the window's overlays, one such dialog at a time.
std::function<void(const std::string&)> load_failure_dialog(
    std::function<std::optional<daxo::quorrel_overlay::runtime::OverlayHandles>()> overlays);

// The port as the program runs it: the client state's sign-in, the device's
// install id and the system clock; with `overlays` (the window's), the
// failed-load dialog and the interrupted Google series change's recovery and
// review on the series engine.
std::shared_ptr<CalendarPages> program_calendar_pages(
    PageStates pages, ShellHandle shell, std::function<std::optional<ov::OverlayHandles>()> overlays = nullptr);

}  // namespace daxo_app_shared::host
