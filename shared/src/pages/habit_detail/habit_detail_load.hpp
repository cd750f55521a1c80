// The habit detail page's two loads of one habit's window of day cells.
//
// The load answers from the stored window while it is fresh (the same
// epoch, before its freshness limit), else from cells the page already holds
// (the seed), else from the service ("VAPI_LoadMyWellbeingWindows", paged up
// to 100 pages); it stores what it loaded and always delivers data, a
// failure carried in `cells_error` (with the stored window's cells instead,
// when there is one). The preview only reads the stored window.
//
// Failure texts: "request", "connection", a "Fail" reply's code, "missing
// response", "generation changed", "missing window metadata", "window scope
// changed", "out-of-scope day", "duplicate day", "unexpected cursor",
// "invalid window cursor", "window page limit". Retryable: "210183",
// "210138", "219907" and "connection".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "pages/habit_detail/habit_detail_snapshot.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::habit_detail {

inline constexpr std::size_t kMaxWindowPages = 100;

struct HabitDetailLoadRequest {
  std::optional<std::map<std::string, wellbeing::Cell>> seed_cells;
  std::string account_id;
  zrcore::SessionCredentials session;
  std::string generation;
  std::string write_receipt;
  std::string habit_uuid;
  std::string from_date;
  std::string to_date;
  std::uint64_t epoch = 0;
  std::int64_t valid_until_ms = 0;
  bool force = false;
  // Where the database lives and what time it is (UTC milliseconds).
  ServiceEnvironment environment;
  std::function<std::int64_t()> utc_now_ms;

  HabitDetailLoadRequest() = default;
};

bool habit_detail_failure_retryable(std::string_view failure);

daxo::async::Task<daxo::Result<HabitDetailData>> habit_detail_load_task(HabitDetailLoadRequest request);

using HabitDetailPreview = wellbeing::Outcome<std::optional<HabitDetailData>, std::string>;
daxo::async::Task<daxo::Result<HabitDetailPreview>> habit_detail_preview_task(
    ServiceEnvironment environment, std::string account_id, std::string generation, std::string habit_uuid,
    std::string from_date, std::string to_date);

}  // namespace daxo_app_shared::habit_detail
