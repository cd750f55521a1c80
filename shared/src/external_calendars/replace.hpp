// Writes that keep the cache in line with the source: replacing a window of
// fetched events in one guarded transaction, the bulk event upsert, and the
// pending refresh windows a local change leaves behind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "external_calendars/records.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kInvalidWindowBounds = "External calendar window has invalid bounds";
inline constexpr std::string_view kInvalidReplacementIds = "External calendar replacement has invalid IDs";
inline constexpr std::string_view kEventOfOtherCalendar = "External event belongs to a different calendar";
inline constexpr std::string_view kInvalidCalendarIdentity = "External calendar has invalid identity or name";
inline constexpr std::string_view kMetadataOfOtherSource = "External calendar metadata belongs to a different source";
inline constexpr std::string_view kRefreshEventOfOtherCalendar = "Refresh event belongs to a different calendar";

// INSERT ... SELECT json_extract(value,'$.<column>') ... FROM json_each(?1)
// ON CONFLICT(id) DO UPDATE: later rows of the array win.
extern const std::string_view kBulkEventUpsert;

// A local id: longer than "external:" and beginning with it.
bool is_external_id(std::string_view id);

// Adds the month windows of every stored event of the calendar, and of the
// changed event when given, to its pending windows; counts one change.
daxo::Status external_refresh_windows_update(const ExternalCalendarStore& store, std::string_view calendar_id,
                                             const std::optional<ExternalEvent>& changed);

// Replaces the window's content of the calendars with `events` and stores the
// calendars' metadata, in one transaction. With `expected_changes`, nothing is
// written when the store's counter moved (result false) or when what was
// fetched equals what is stored (result true, counter unchanged).
daxo::Result<bool> external_events_replace(const ExternalCalendarStore& store,
                                           const std::vector<std::string>& calendar_ids,
                                           const ExternalEventWindow& window, const std::vector<ExternalEvent>& events,
                                           std::optional<std::uint64_t> expected_changes,
                                           const std::vector<ExternalCalendar>& calendars);

// Runs the bulk upsert with a row array text, on a connection whose lock the
// caller holds.
std::optional<SqlFailure> external_events_upsert(StoreConnection& connection, std::string_view rows_json);

// Test seam: called under the connection lock between the statements of a
// replacement ("metadata", "delete", "upsert"); none by default.
void set_replace_step_hook(std::function<void(std::string_view)> hook);

}  // namespace daxo_app_shared::external_calendars
