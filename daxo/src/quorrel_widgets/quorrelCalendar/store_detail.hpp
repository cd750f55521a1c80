// Record helpers shared by the store's source files; callers hold the lock
// (or own the record outright).
#pragma once

#include <memory>
#include <vector>

#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo::quorrel_widgets::calendar::detail {

// generation + 1, staying at the maximum.
void bump(CalendarDb& db);
// The bundle's entries: moved out when this handle is the only one, else copied.
std::vector<EventEntry> take_events(std::shared_ptr<const EventSet>& set);
void rebuild_calendar_index(CalendarDb& db);
// Stamps the display zone and rebuilds the indexes and signatures.
void rebuild_events(CalendarDb& db, std::vector<EventEntry> events);

}  // namespace daxo::quorrel_widgets::calendar::detail
