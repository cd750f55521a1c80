// Loading a stored repeat rule (an RRULE text) into the draft's repeat
// fields. The form edits only a frequency, an interval and an optional end;
// a rule with anything else is kept as its raw text and marked not editable.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// The frequency code of a word ("weekly", " DAILY "), or kUnknownFrequency
// (an empty text included).
std::uint8_t parse_rrule_frequency(std::string_view text);

// Loads `rule` into `draft` (held under its lock by the caller): the raw
// text, whether the form may rewrite it, its frequency, interval and end.
// A date-only UNTIL ends the series at 23:59 of that day, so the rule the
// form writes back from it keeps the day's occurrence; a UTC UNTIL is shown
// in the zone the rule's end is written in (`rule_until_zone`).
void draft_apply_rrule(EventDraft& draft, std::string_view rule);

}  // namespace daxo_app_shared::shell::events
