// The habit detail page's stored windows: one habit's day cells of one date
// window, kept in the account's wellbeing database (`detail_snapshot`) so a
// window shows again without the service while fresh, and as a fallback when
// a refresh fails.
//
// A row's key is "<habit uuid>:<from date>:<to date>" (to date excluded);
// a row is found only under the generation it was written with. The payload
// is compact JSON {"cells":{date: cell, …},"cells_error":null,"epoch":N,
// "valid_until_ms":N}, each cell written and read by the store's own cell
// codec. At most 128 rows stay: the first inserted keys go first.
//
// Both operations open their own connection and close it before they return
// (blocking; run them on a task thread). They may run beside the store's own
// writes to the file (WAL, busy timeout); a write that fails is only a lost
// cache row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/wellbeing/wellbeing_outcome.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::habit_detail {

struct HabitDetailData {
  std::map<std::string, wellbeing::Cell> cells;  // by date
  std::optional<std::string> cells_error;
  std::optional<std::uint64_t> epoch;
  std::int64_t valid_until_ms = 0;
  // Not stored.
  bool from_cache = false;
  bool retryable = false;
};

std::string habit_detail_snapshot_key(std::string_view habit_uuid, std::string_view from_date,
                                      std::string_view to_date);

// The stored payload of `data` ("cells_error" always null).
std::string habit_detail_payload(const HabitDetailData& data);
// A payload read back: "cells" required, "valid_until_ms" 0 and "epoch"
// none when absent or null, no key twice, nothing after the object.
daxo::Result<HabitDetailData> habit_detail_payload_parse(std::string_view payload);

// The window's snapshot under `generation`: none when no row is there, else
// the data (from_cache set), or "storage" for a failure, an unreadable row
// or a row whose cells break the window (another habit, a date other than
// its key, a date outside [from, to)); a path failure's own text ("account"
// for a blank account).
wellbeing::Outcome<std::optional<HabitDetailData>, std::string> habit_detail_cache_read(
    const ServiceEnvironment& environment, std::string_view account_id, std::string_view generation,
    std::string_view habit_uuid, std::string_view from_date, std::string_view to_date);

// Stores `data` under `key` and `generation`, then keeps the newest 128
// rows; every failure (an empty key or generation included) is dropped.
void habit_detail_cache_write(const ServiceEnvironment& environment, std::string_view account_id,
                              std::string_view key, std::string_view generation, const HabitDetailData& data);

}  // namespace daxo_app_shared::habit_detail
