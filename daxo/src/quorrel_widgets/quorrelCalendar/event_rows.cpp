/*
 * Fixes a row's width at kEventRowColumns, in place, losing surplus columns.
 */
#include "quorrel_widgets/quorrelCalendar/event_rows.hpp"

namespace daxo::quorrel_widgets::calendar {

void row_resize_32(EventRow& row) { row.resize(kEventRowColumns); }

}  // namespace daxo::quorrel_widgets::calendar
