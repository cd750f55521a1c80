/*
 * Carries taps and visible-year reports from the calendar views into mutex-guarded state that is
 * read later. The year callbacks wake the UI after writing, for year reports only when a load is
 * requested; an event tap is stored without a wake. The callbacks capture shared handles, so the
 * state they write lives as long as they do.
 */
#include "quorrel_widgets/quorrelCalendar/view_bindings/view_bindings.hpp"

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_widgets::calendar {

void store_event_tap(EventTapSlot& slot, MonthGridBarKey target) {
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.target = std::move(target);
}

std::optional<MonthGridBarKey> event_tap_slot_take(EventTapSlot& slot) {
  std::lock_guard<std::mutex> guard(slot.lock);
  // A moved-from optional stays engaged, so nullopt is swapped in to make a second take return
  // none.
  return std::exchange(slot.target, std::nullopt);
}

std::function<void(const MonthGridBarKey&)> make_store_event_tap(EventTapSlotHandle slot) {
  return [slot = std::move(slot)](const MonthGridBarKey& target) {
    if (slot) store_event_tap(*slot, target);
  };
}

void calendar_wake_ui() {
  if (const auto services = daxo_app_shared::native_services(); services && services->ui_waker) {
    services->ui_waker->wake_ui();
    return;
  }
  quorrel_app::runtime::request_ui_wake();
}

bool year_view_visible_years_changed(YearVisibleYearsPart& visible, YearLoadedWindowPart& loaded, YearLoadPart& load,
                                     std::int32_t first_year, std::int32_t last_year) {
  // The visible-years lock is held for the whole call; the other two are
  // taken inside it, one after the other.
  std::lock_guard<std::mutex> visible_guard(visible.lock);
  const std::pair<std::int32_t, std::int32_t> pair{first_year, last_year};
  if (visible.years == pair) return false;
  // Stored before the window check, so repeating the same pair cannot request a second load.
  visible.years = pair;
  {
    std::lock_guard<std::mutex> loaded_guard(loaded.lock);
    // A loaded window covers its first year and the two after it.
    if (loaded.state == 1 && loaded.first_year <= first_year &&
        static_cast<std::int64_t>(last_year) < static_cast<std::int64_t>(loaded.first_year) + 3) {
      // With 2024 loaded, 2024 to 2026 stops here (2026 < 2027), while 2025 to 2027 goes on to
      // request a load. The 64-bit sum cannot overflow for late years.
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> load_guard(load.lock);
    load.marker = -1;
  }
  calendar_wake_ui();
  return true;
}

void year_view_day_tapped(YearTappedDayPart& tapped, std::int64_t date) {
  {
    // The scope releases the lock before the wake, so a woken reader need not wait for it.
    std::lock_guard<std::mutex> guard(tapped.lock);
    tapped.day = date;
  }
  calendar_wake_ui();
}

std::function<void(std::int32_t, std::int32_t)> make_year_visible_years_callback(const YearPageParts& parts) {
  // The handles are dereferenced unchecked, so the parts must be non-null.
  return [visible = parts.visible, loaded = parts.loaded, load = parts.load](std::int32_t first, std::int32_t last) {
    (void)year_view_visible_years_changed(*visible, *loaded, *load, first, last);
  };
}

std::function<void(std::int64_t)> make_year_day_tapped_callback(const YearPageParts& parts) {
  return [tapped = parts.tapped](std::int64_t date) { year_view_day_tapped(*tapped, date); };
}

}  // namespace daxo::quorrel_widgets::calendar
