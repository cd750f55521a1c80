// The sync task: one request of the wellbeing controller carried through the
// request gate, its answer handed back through the controller's sync slot.
//
// The task reads no cache and changes no controller state: the generation
// text, the write receipt, the session copy, the request and UTC today are
// moved into it at start. Its outcome is either the gate's reply with the
// request it answers, or a failure text alone ("219910": the request could
// not be built and was not sent; "connection": the gate gave no reply).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client_task/client_task.hpp"
#include "core/wellbeing/wellbeing_coverage.hpp"
#include "core/wellbeing/wellbeing_gate.hpp"
#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "core/wellbeing/wellbeing_request.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr std::string_view kConnectionFailure = "connection";

// The views a Bootstrap asks for, by the byte the controller keeps.
enum class WellbeingView : std::uint8_t { Today = 0, Week = 1, Month = 2 };
std::string_view wellbeing_view_text(WellbeingView view) noexcept;

struct AffirmationAutomationRequest {
  friend bool operator==(const AffirmationAutomationRequest&, const AffirmationAutomationRequest&) = default;
};
// One page of the journal's day markers.
struct ReflectionListRequest {
  std::string from_date;
  std::string to_date;
  std::string search;
  std::string cursor;
  std::uint64_t limit = 0;
  bool include_previews = false;
  friend bool operator==(const ReflectionListRequest&, const ReflectionListRequest&) = default;
};
struct BootstrapRequest {
  WellbeingView view = WellbeingView::Today;
  friend bool operator==(const BootstrapRequest&, const BootstrapRequest&) = default;
};
struct HabitListRequest {
  std::string cursor;
  friend bool operator==(const HabitListRequest&, const HabitListRequest&) = default;
};
struct IncrementalSyncRequest {
  std::string cursor;
  friend bool operator==(const IncrementalSyncRequest&, const IncrementalSyncRequest&) = default;
};

using WellbeingSyncRequest =
    std::variant<AffirmationAutomationRequest, ReflectionListRequest, BootstrapRequest, HabitListRequest,
                 WellbeingWindowRequest, IncrementalSyncRequest>;

// What the sync slot receives.
struct WellbeingSyncResult {
  // Empty when the gate replied (then `reply` and `request` are set).
  std::string failure;
  WellbeingGateReply reply;
  std::optional<WellbeingSyncRequest> request;
};

using WellbeingSyncSlot = ClientTaskSlotHandle<WellbeingSyncResult>;

// The request of "VAPI_LoadMyWellbeingWindows" for one window:
// {"windows":[{the six members}]}, texts as strings, the habits as an array;
// none when a text is not valid UTF-8 or the operation is refused.
std::optional<WellbeingRequest> load_my_wellbeing_windows_request(std::string_view generation,
                                                                  const WellbeingWindowRequest& window);

// The wire request of `request` against the cache generation `generation`
// (not sent for a Bootstrap) with `utc_today` (the time layer's day number of
// the wall clock's UTC date; the "today" Bootstrap asks from 29 days before
// to 2 days after it). None when it cannot be built.
std::optional<WellbeingRequest> wellbeing_sync_wire_request(const WellbeingSyncRequest& request,
                                                            std::string_view generation,
                                                            std::int64_t utc_today);

// The job of one sync: builds, puts in `write_receipt`, sends through the
// gate. Never fails as a job: its failures are the result's failure text.
daxo::async::Task<daxo::Result<WellbeingSyncResult>> wellbeing_sync_task(
    std::string generation, std::string write_receipt, zrcore::SessionCredentials credentials,
    WellbeingSyncRequest request, std::int64_t utc_today);

// Starts the job in `slot` ("task already in progress" while one runs).
daxo::Status wellbeing_sync_start(const WellbeingSyncSlot& slot, std::string generation,
                                  std::string write_receipt, zrcore::SessionCredentials credentials,
                                  WellbeingSyncRequest request, std::int64_t utc_today);

}  // namespace daxo_app_shared::wellbeing
