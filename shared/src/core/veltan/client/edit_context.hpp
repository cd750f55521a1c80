// The edit context of an event: before an event is edited, or an occurrence
// of a repeating event deleted, the calendar service says which series,
// occurrence and revisions the tapped row stands for
// ("VAPI_GetEventEditContext"). The reply is checked to belong to one series,
// the scope the user chose is narrowed to the effective one (this and the
// following occurrences, chosen on the first occurrence, is the whole
// series), and for this-and-following the occurrence row is rewritten into
// the first row of the series the edit will create.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_texts/text_id.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::veltan {

// Which occurrences of a repeating event a change applies to; `AllEvents`
// is also the scope of an event that does not repeat.
enum class RecurringEditScope : std::uint8_t { ThisEvent = 0, ThisAndFollowing = 1, AllEvents = 2 };

// The 11 texts of a series' recurrence details: 0 series id, 1 series kind,
// 2 the series' zone name, 3 the series start (local date-time or date), 6
// and 8 JSON arrays of dates, 7 a JSON array; the rest carried unchanged.
using RecurrenceDetailRow = RecurrenceDetails;

struct EventEditTarget {
  std::string series_id;
  std::string series_revision;
  // The occurrence's scheduled start as the series generates it.
  std::string occurrence_start;
  // The stored exception's revision; empty for a generated occurrence.
  std::string exception_revision;
  RecurrenceDetailRow details;
  // Set by the event editor for a change of the series' repeat frame; never
  // set here.
  bool reload_recurrence = false;
  // The effective scope: what callers act on, not what the user chose.
  RecurringEditScope scope = RecurringEditScope::AllEvents;
  friend bool operator==(const EventEditTarget&, const EventEditTarget&) = default;
};

struct EventEditContext {
  // The row the editor edits (36 texts): the series' own row for the whole
  // series, the occurrence (or, for this-and-following, the first row of the
  // series the edit creates) otherwise.
  Row row;
  std::optional<EventEditTarget> target;
  // Whether the reply carried an occurrence row. Without one the occurrence
  // start equals the series start, so this-and-following was widened to the
  // whole series although the named occurrence may be a later one.
  bool occurrence_present = false;
  friend bool operator==(const EventEditContext&, const EventEditContext&) = default;
};

// "The selected occurrence is no longer available".
inline constexpr TextId kOccurrenceNoLongerAvailable{13, 104};

// The request texts: series id (column 19 of the selected row, trimmed, when
// it has one, else the event id), occurrence start (column 21 unchanged, or
// empty) and "all" or "occurrence".
std::vector<std::string> event_edit_context_request(const std::optional<Row>& selected, std::string_view event_id,
                                                    RecurringEditScope scope);

// The text without its trailing repetitions of "T00:00:00".
std::string_view trim_midnight_suffix(std::string_view text);

// Exactly 11 texts, columns 6, 7 and 8 each empty or a JSON array (nesting
// limit 128).
daxo::Result<RecurrenceDetailRow> veltan_parse_recurrence_detail_row(const std::vector<std::string>& texts);

// Checks a reply and assembles the context for the requested scope.
daxo::Result<EventEditContext> assemble_event_edit_context(const RObj& reply, RecurringEditScope requested);

// Loads the context: sends the request, checks the reply, assembles. A
// transport, sign-in or service failure is returned as it comes. Nothing is
// stored and nothing retried.
daxo::async::Task<daxo::Result<EventEditContext>> veltan_get_event_edit_context(std::optional<Row> selected,
                                                                                VeltanClient client,
                                                                                std::string event_id,
                                                                                RecurringEditScope scope);

}  // namespace daxo_app_shared::veltan
