// The year page's free/busy density in the host update: the three-year
// window that follows the visible years, the density key (window, zone and
// the calendars taking part with their roles), the load result, and the
// pacing of density loads (one at a time; 1 s while nothing can be asked,
// 30 s after a started load, 5 s after a failed one).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/veltan/sync/density_windows.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_widgets/quorrelCalendar/density_state.hpp"

namespace daxo_app_shared::host {

namespace qc = daxo::quorrel_controller;

inline constexpr std::int32_t kFirstWindowYear = 2000;
inline constexpr std::int32_t kLastWindowYear = 2097;

// The years the year view shows (written by the view) and the window loaded.
struct VisibleYears {
  std::int32_t first = 0;
  std::int32_t last = 0;
};
struct LoadedYearWindow {
  bool set = false;
  std::int32_t first = 0;
};

// The window's first year: kept while it holds the visible years; otherwise
// the first visible year (one earlier when fewer than three are visible),
// clamped to 2000..2097.
std::int32_t year_window_start(VisibleYears visible, LoadedYearWindow loaded);

// The window of an update: its days (1 January of the first year to
// 1 January three years later, exclusive), the display zone's name, the
// request items and the density key.
struct DensityPlan {
  std::int64_t first_day = 0;
  std::int64_t end_day = 0;
  std::string zone_name;
  std::vector<daxo::quorrel_widgets::calendar::DensityRequestItem> items;
  std::string key;  // "2024-01-01|2027-01-01|Europe/Berlin|cal-1:owner"
};
DensityPlan density_plan(const daxo::quorrel_widgets::calendar::CalendarStore& store,
                         std::int32_t first_year);

// Day ranges (first day, end day exclusive) to the calendars to load for
// them: only the pending runs of listed calendars, clamped to the window,
// when the key is unchanged and every listed calendar's window covers the
// year window; otherwise (or when that adds nothing) all listed calendars
// over the whole window.
using DensityRanges = std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::string>>;
DensityRanges density_request_ranges(
    const DensityPlan& plan, bool key_changed, bool covered,
    const std::vector<daxo::quorrel_widgets::calendar::PendingDayRun>& pending);

// What a density load is asked for, and what it brings back.
struct DensityLoadRequest {
  zrcore::SessionCredentials session;
  DensityRanges ranges;
  std::int64_t first_day = 0;
  std::int64_t end_day = 0;
  std::vector<daxo::quorrel_widgets::calendar::DensityRequestItem> items;
  std::uint64_t store_generation = 0;
  std::string key;
  std::string zone_name;  // the display zone's name ("UTC" without one)
};
struct DensityLoadResult {
  std::string key;
  std::uint64_t store_generation = 0;
  std::vector<daxo::quorrel_widgets::calendar::DensityWindowUpdate> windows;
  std::vector<std::string> forbidden;
};
using DensityLoadSlot = ClientTaskSlotHandle<DensityLoadResult>;
using DensityLoadStart = std::function<daxo::Status(const DensityLoadSlot&, DensityLoadRequest)>;

// The calendar service's form of a request: each range's calendars as
// selector rows (calendar id, last token). A calendar's token goes only with
// the whole year window, the window it describes; a partial range asks anew.
veltan::DensityLoadRequest density_service_request(DensityLoadRequest request);
// The program's density load: the calendar service's density windows, run as
// a client task in the host's density slot.
DensityLoadStart calendar_service_density_load();

// The host's density bookkeeping (shared handles; the year view writes the
// visible years).
struct YearDensity {
  CellHandle<VisibleYears> visible = make_cell<VisibleYears>(VisibleYears{2025, 2025});
  CellHandle<LoadedYearWindow> loaded = make_cell<LoadedYearWindow>();
  DensityLoadSlot slot = make_client_task_slot<DensityLoadResult>();
  struct Loader {
    std::optional<qc::Instant> next_due;  // none: due at once
    std::uint64_t seen_generation = 0;
    std::string key;
    // A result refused while a local change was in flight: load again once
    // the store holds none.
    bool waiting_for_local_changes = false;
  };
  CellHandle<Loader> loader = make_cell<Loader>();
};

// One update's density work (steps in order): window, items and key; the
// load result; the store generation and key checks; and, on the year page,
// the load start. True when the density state changed (the month views
// repaint).
struct YearDensityInputs {
  bool year_page = false;
  std::optional<zrcore::SessionCredentials> session;
  qc::Instant now;
};
bool year_density_update(const YearDensity& density,
                         const daxo::quorrel_widgets::calendar::CalendarStore& store,
                         const YearDensityInputs& in, const DensityLoadStart& start);
// Whether the year page's next density step is due at `now`.
bool year_density_due(const YearDensity& density, qc::Instant now);
// Clears the due instant (due at once) and wakes the UI.
void year_density_mark_due(const YearDensity& density);

}  // namespace daxo_app_shared::host
