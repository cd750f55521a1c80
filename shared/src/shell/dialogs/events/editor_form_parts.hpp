// Pieces of the event editors' forms that this editor and the connected
// calendar's event editor share: the three-tab view and the text of a Starts
// or Ends row.
#pragma once

#include <memory>
#include <string>

#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// A tab view, not yet mounted, with the enabled tabs "Details", "Time" and
// "Reminders" in the current theme and language: a strip 44 high, an
// indicator 3 thick, a change of tab over 280 ms.
std::unique_ptr<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView> event_editor_tab_view();

// The long localized date; without `date_only` followed by "  ·  " and the
// time as HH:MM.
std::string format_event_datetime_label(const DateTimeFields& fields, bool date_only);

// The Repeat Until row's text: the end of repetition with date and time, or
// "Forever" while the series has none (never the event's own end, which
// would read as an end the series does not have).
std::string repeat_until_label(const EventDraft& draft);

}  // namespace daxo_app_shared::shell::events
