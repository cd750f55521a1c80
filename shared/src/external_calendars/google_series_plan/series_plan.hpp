// The whole "this and following" split of a Google recurring series,
// computed before anything is written: the patch that ends the old series
// before the selected occurrence, the new series' complete body (none for a
// deletion), the individually edited occurrences to carry over, and the old
// series' stored occurrences to delete. Pure: it reads the edited event and
// a fresh listing of the series and returns one checkpoint record; only the
// operation id draws from the random source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/recurrence/recurrence_lines.hpp"
#include "external_calendars/google_series/series_operation.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::external_calendars {

// The local-only members the scope choice adds to the edited event's JSON.
inline constexpr std::string_view kSplitMaster = "tovra_split_master";
inline constexpr std::string_view kSplitSelected = "tovra_split_selected";
inline constexpr std::string_view kSplitOriginal = "tovra_split_original";
inline constexpr std::string_view kSplitRequest = "tovra_split_request";

inline constexpr std::string_view kMasterMissing = "Google master is missing from the current series";
inline constexpr std::string_view kSeriesChangedSinceOpened =
    "This Google series changed since the editor was opened. Reopen it before saving.";
inline constexpr std::string_view kSelectedChanged = "The selected Google occurrence changed. Reopen it before saving.";
inline constexpr std::string_view kSlotMissing = "Google recurrence slot is missing";
inline constexpr std::string_view kZoneUnknown = "failed to parse timezone";
inline constexpr std::string_view kOccurrenceNotInSeries = "The selected Google occurrence is no longer in this series";
inline constexpr std::string_view kDuplicateSlots = "Google returned duplicate original recurrence slots";
inline constexpr std::string_view kCannotCopyDeleted = "Cannot copy a deleted Google event";
inline constexpr std::string_view kInvalidPatch = "Invalid Google event patch";
inline constexpr std::string_view kDateOutOfRange = "Google recurrence date is out of range";
inline constexpr std::string_view kDateInGap = "Google recurrence date falls in a daylight-saving gap";
inline constexpr std::string_view kScheduleExcludes =
    "The edited repeat schedule excludes the selected event or an existing individual edit. Adjust Repeat before "
    "saving.";
inline constexpr std::string_view kIdentityIncomplete = "Google split identity is incomplete";
inline constexpr std::string_view kFirstOccurrence = "The first occurrence must use All events";
inline constexpr std::string_view kDeletionMoves = "A deletion cannot migrate future exceptions";
inline constexpr std::string_view kInvalidRetirement = "Invalid Google exception retirement plan";
inline constexpr std::string_view kRepeatedRecord = "Google repeated a series record";
inline constexpr std::string_view kSeriesMasterMissing = "Google series master is missing";
// A series whose start its own rule does not produce: the old part always
// gets a COUNT, and readers disagree on whether such a start counts.
inline constexpr std::string_view kStartOffRule =
    "This series' start does not follow its repeat rule; edit all events instead";

inline constexpr std::size_t kMaxSplitOverrides = 1000;

// `date` (a date at 00:00:00) or `dateTime` (the instant in UTC) of a Google
// time object.
daxo::Result<recurrence::RecurrenceSlot> google_time_slot(const json::JsonValue& time);

// The writable members of an event, deep-copied, in a new object.
daxo::Result<json::JsonValue> google_event_copy_fields(const json::JsonValue& event);

// One {id, etag, status, originalStartTime} record per event of the series,
// in byte order of id.
daxo::Result<std::vector<json::JsonValue>> series_records(std::string_view master_id,
                                                          const std::vector<json::JsonValue>& listing);

// An override's original slot moved by the wall-clock distance from the
// boundary to the edited start, resolved in the successor's zone.
daxo::Result<recurrence::RecurrenceSlot> override_slot_shift(
    const recurrence::RecurrenceSlot& original, const recurrence::RecurrenceSlot& boundary,
    const recurrence::RecurrenceSlot& edited_start, const daxo::quorrel_time::TimeZone* series_zone,
    const daxo::quorrel_time::TimeZone* successor_zone, bool series_all_day, bool successor_all_day);

// "RDATE;VALUE=DATE:20240510" / "EXDATE:20240510T070000Z".
std::string recurrence_date_line(std::string_view name, const recurrence::RecurrenceSlot& slot, bool all_day);

struct SeriesSplitPlanInput {
  std::string owner;
  std::string account;
  std::string calendar_id;
  ExternalEvent edited;
  std::vector<json::JsonValue> listing;
  bool deletion = false;
};
daxo::Result<SeriesSplitOperation> series_split_plan(const SeriesSplitPlanInput& input);

}  // namespace daxo_app_shared::external_calendars
