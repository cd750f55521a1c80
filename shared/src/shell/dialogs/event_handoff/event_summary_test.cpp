// The busy summary: the calendar's name or its fallback, the times in the
// store's display zone (UTC when none) across a clock change and midnight,
// "All day" and "Time unavailable", in English and German; what a tap
// opens on the overlay runtime.
#include "shell/dialogs/event_handoff/event_summary.hpp"

#include <gtest/gtest.h>

#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::shell::handoff {
namespace {

namespace qt = daxo::quorrel_time;

// The instant of a UTC date and time. The civil day count is shifted to the Unix epoch first, so 1
// January 1970 01:00 gives 3,600,000. The day is dereferenced unchecked, so the date must exist.
std::int64_t ms_of(std::int64_t y, unsigned m, unsigned d, int h, int min) {
  return (*qt::days_from_civil(y, m, d) - qt::kUnixEpochDay) * qt::kMsPerDay + (h * 3600LL + min * 60LL) * 1000;
}

// Holds a store with one named and one blank calendar, and test services in place of the native
// ones, so a language change goes to the test's own settings.
class BusySummary : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(test.services);
    // Drops settings cached by an earlier test, once the test services are installed.
    reset_local_settings_cache_for_tests();
    // The summary reads columns 0 and 5 alone, the id and the name; the other columns stay empty.
    // The spaces around the name show that it is trimmed.
    qcal::CalendarRow shared(16);
    shared[0] = "cal-fb";
    shared[5] = "  Alex (free/busy) ";
    qcal::CalendarRow blank(16);
    blank[0] = "cal-blank";
    blank[5] = " ";
    qcal::calendar_store_set_calendars(store, {shared, blank});
  }
  void TearDown() override {
    (void)update_local_settings(AppLanguage::En);
    // English is put back while the test services are still installed; the cache goes next and the
    // services last, so the German cases leave nothing behind for later tests.
    reset_local_settings_cache_for_tests();
    clear_native_services();
  }
  daxo::standin::TestNativeServices test;
  qcal::CalendarStore store;
};

TEST_F(BusySummary, NamesTheCalendarAndTheTimes) {
  struct Case {
    const char* name;
    AppLanguage language;
    const char* zone;  // the store's display zone; empty: none (UTC)
    qcal::BusyKey busy;
    const char* expected;
  };
  // Each block lists calendar id, start, end and the all-day flag. In the Berlin cases clocks go
  // forward at 01:00 UTC: 00:30 UTC is still 01:30 local, while 01:30 UTC is already 03:30, so a
  // one-hour block reads as two.
  const Case cases[] = {
      {"across midnight in UTC", AppLanguage::En, "",
       {"cal-fb", ms_of(2026, 3, 6, 23, 30), ms_of(2026, 3, 7, 0, 30), false},
       "Calendar: Alex (free/busy)\nWhen: Fri 6 Mar 2026 23:30\u2013Sat 7 Mar 2026 00:30"},
      {"Berlin on its clock change", AppLanguage::En, "Europe/Berlin",
       {"cal-fb", ms_of(2026, 3, 29, 0, 30), ms_of(2026, 3, 29, 1, 30), false},
       "Calendar: Alex (free/busy)\nWhen: Sun 29 Mar 2026 01:30\u2013Sun 29 Mar 2026 03:30"},
      {"all day whatever the instants", AppLanguage::En, "",
       {"cal-fb", ms_of(2026, 3, 6, 23, 30), ms_of(2026, 3, 6, 23, 31), true},
       "Calendar: Alex (free/busy)\nWhen: All day"},
      {"a calendar no longer in the store", AppLanguage::En, "",
       {"cal-gone", ms_of(2026, 3, 6, 9, 0), ms_of(2026, 3, 6, 10, 0), false},
       "Calendar: Calendar\nWhen: Fri 6 Mar 2026 09:00\u2013Fri 6 Mar 2026 10:00"},
      {"a blank name", AppLanguage::En, "", {"cal-blank", 0, 3'600'000, false},
       "Calendar: Calendar\nWhen: Thu 1 Jan 1970 00:00\u2013Thu 1 Jan 1970 01:00"},
      {"an end beyond the supported dates", AppLanguage::En, "",
       {"cal-fb", ms_of(2026, 3, 6, 9, 0), std::numeric_limits<std::int64_t>::max(), false},
       "Calendar: Alex (free/busy)\nWhen: Time unavailable"},
      {"German, across midnight", AppLanguage::De, "",
       {"cal-fb", ms_of(2026, 3, 6, 23, 30), ms_of(2026, 3, 7, 0, 30), false},
       "Kalender: Alex (free/busy)\nWann: Fr 6 März 2026 23:30\u2013Sa 7 März 2026 00:30"},
      {"German, Berlin on its clock change", AppLanguage::De, "Europe/Berlin",
       {"cal-gone", ms_of(2026, 3, 29, 0, 30), ms_of(2026, 3, 29, 1, 30), false},
       "Kalender: Kalender\nWann: So 29 März 2026 01:30\u2013So 29 März 2026 03:30"},
      {"German, all day", AppLanguage::De, "", {"cal-fb", 0, 1, true},
       "Kalender: Alex (free/busy)\nWann: Ganztägig"},
  };
  // The store and the settings outlive a case, so each pass sets both language and zone; an empty
  // zone also clears the one before it. The cases can therefore stand in any order.
  for (const Case& c : cases) {
    ASSERT_TRUE(update_local_settings(c.language).ok()) << c.name;
    qcal::calendar_store_set_display_time_zone(store, c.zone);
    EXPECT_EQ(busy_summary_text(store, c.busy), c.expected) << c.name;
  }
}

// A busy block opens "Busy" with its body and Close only; an event id opens
// the event view (here the notice for an id the store does not hold).
TEST_F(BusySummary, ARequestOpensTheBusyDialogOrTheEventView) {
  // The page state gets the fixture's store, so the expected body below can be built from either.
  host::MonthPageState month;
  month.store = store;
  const ov::OverlayHandles overlays = ov::app_runtime_new();
  const qcal::BusyKey busy{"cal-fb", ms_of(2026, 3, 6, 9, 0), ms_of(2026, 3, 6, 10, 0), false};
  // Empty view ports are enough here, because the id in the second request is not in the store and
  // the notice needs none of them.
  open_event_summary_dialog(month, overlays, busy, {});
  open_event_summary_dialog(month, overlays, std::string("gone"), {});
  // Held to the end of the test, since the collected pointers lead into the runtime's command
  // list. Both dialogs are opened before the lock is taken.
  std::lock_guard guard(overlays.runtime->m);
  std::vector<const ov::OpenCommand*> opened;
  for (const ov::OverlayCommand& c : overlays.runtime->rt.commands)
    if (const auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&c)) opened.push_back(open->get());
  // Must stop the test on a mismatch, as the checks below index both entries; the commands stand
  // in the order of the two calls.
  ASSERT_EQ(opened.size(), 2u);
  const ov::DialogOptions& options = opened[0]->options;
  EXPECT_EQ(options.title, "Busy");
  EXPECT_EQ(std::get<std::string>(options.content), busy_summary_text(store, busy));
  ASSERT_EQ(options.buttons.size(), 1u);
  EXPECT_EQ(std::get<std::string>(options.buttons[0].label), "Close");
  EXPECT_TRUE(options.buttons[0].closes_dialog);
  EXPECT_EQ(options.size_mode, ov::kDialogSizeContentHeight);
  EXPECT_EQ(std::get<std::string>(opened[1]->options.content), "This event is no longer available.");
}

}  // namespace
}  // namespace daxo_app_shared::shell::handoff
