// What the shell hands the calendar views when it builds them: the event-tap
// callback of the month, week, day and agenda views, which stores the tapped
// target in a shared slot the shell reads, and the year view's two
// callbacks, which update the year page's lock-guarded state parts and wake
// the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"

namespace daxo::quorrel_widgets::calendar {

// The last tapped event or busy block, until the shell takes it.
struct EventTapSlot {
  std::mutex lock;
  std::optional<MonthGridBarKey> target;
};
using EventTapSlotHandle = std::shared_ptr<EventTapSlot>;

// Replaces the slot's target with `target` (a second tap before the shell
// reads the slot wins).
void store_event_tap(EventTapSlot& slot, MonthGridBarKey target);
// Takes the slot's target (none when nothing was tapped since).
std::optional<MonthGridBarKey> event_tap_slot_take(EventTapSlot& slot);
// The views' event-tap callback: each view gets its own, holding one handle.
std::function<void(const MonthGridBarKey&)> make_store_event_tap(EventTapSlotHandle slot);

// The year page's state parts that the year view's callbacks receive. Lock
// order: visible years, then (one after the other, each released before the
// next) loaded window and load marker; the tapped day stands alone.
struct YearVisibleYearsPart {
  std::mutex lock;
  std::optional<std::pair<std::int32_t, std::int32_t>> years;  // first and last visible year
};
struct YearLoadedWindowPart {
  std::mutex lock;
  std::uint8_t state = 0;  // 1: an event window (three years from `first_year`) is loaded
  std::int32_t first_year = 0;
};
struct YearLoadPart {
  std::mutex lock;
  std::int32_t marker = 0;  // -1: the window must be loaded again
};
struct YearTappedDayPart {
  std::mutex lock;
  std::optional<std::int64_t> day;  // day number
};

struct YearPageParts {
  std::shared_ptr<YearVisibleYearsPart> visible = std::make_shared<YearVisibleYearsPart>();
  std::shared_ptr<YearLoadedWindowPart> loaded = std::make_shared<YearLoadedWindowPart>();
  std::shared_ptr<YearLoadPart> load = std::make_shared<YearLoadPart>();
  std::shared_ptr<YearTappedDayPart> tapped = std::make_shared<YearTappedDayPart>();
};

// Wakes the UI thread: through the installed services' UI waker when there
// is one, else through the runtime's wake request.
void calendar_wake_ui();

// The year view reports the years it shows. The same pair as before changes
// nothing; a pair inside the loaded three-year window only stores the pair;
// otherwise the load marker becomes -1 and the UI is woken. Answers whether
// a load was requested.
bool year_view_visible_years_changed(YearVisibleYearsPart& visible, YearLoadedWindowPart& loaded, YearLoadPart& load,
                                     std::int32_t first_year, std::int32_t last_year);
// Stores the tapped date and wakes the UI.
void year_view_day_tapped(YearTappedDayPart& tapped, std::int64_t date);

// The two callbacks in the shape `YearViewOptions` takes.
std::function<void(std::int32_t, std::int32_t)> make_year_visible_years_callback(const YearPageParts& parts);
std::function<void(std::int64_t)> make_year_day_tapped_callback(const YearPageParts& parts);

}  // namespace daxo::quorrel_widgets::calendar
