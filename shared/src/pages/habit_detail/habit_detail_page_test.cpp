#include "pages/habit_detail/habit_detail_page.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "pages/habit_detail/habit_checkin_dialog.hpp"
#include "pages/habit_detail/tests/task_waits.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_month_scroller.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;
namespace qc = daxo::quorrel_controller;
using daxo::quorrel_widgets::wellbeing::month_scroller::QuorrelWellbeingMonthScroller;
using daxo_app_shared::shell::handoff::testing::DialogStack;
using Page = daxo::standin::WellbeingStandIn::WindowPage;

constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000001";  // starts 2024-01-01, in UTC

// The page on the real controller after its Bootstrap (server time
// 2024-05-14 23:40 UTC), against the stand-in, with a monotonic clock the
// test moves and a container widget as the page's list.
class HabitDetailPage : public wb::testing::WellbeingCycleFixture {
 protected:
  // The services are copied and the handle replaced, so the fixture's original object keeps its
  // own clock.
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    auto services = std::make_shared<wb::WellbeingControllerServices>(*handles.services);
    // Captures the fixture rather than a time value, so a test moves the clock just by assigning
    // to `now`.
    services->clocks.now = [this] { return now; };
    handles.services = services;
    settle();
    container = qc::controller_add_child_widget(stack.c, stack.c.roots.front(), {}, {},
                                                std::make_unique<qc::testing::TestWidget>("list"));
  }
  bool build() {
    // The page's answer is kept before the dialog stack makes its pass; true means that this frame
    // took a load outcome, which is what frames_until_loaded() waits for.
    const bool took = habit_detail_page_build(slot, stack.c, container, 600, stack.overlays, handles);
    stack.pass();
    return took;
  }
  // Frames until a load outcome is taken.
  bool frames_until_loaded() {
    bool took = false;
    // `took` latches: once a frame has taken the outcome, the short circuit stops further builds,
    // so the test sees the state exactly as that frame left it.
    return testing::frames_until_woken(*test.waker, [&] { took = took || build(); }, [&] { return took; });
  }
  // Searches the container's direct children by type on each call, so it also finds a scroller
  // mounted since the last frame. Gives null while none is mounted.
  QuorrelWellbeingMonthScroller* scroller() {
    for (qc::WidgetId id : qc::controller_copy_child_ids(stack.c, container))
      if (auto* s = dynamic_cast<QuorrelWellbeingMonthScroller*>(stack.c.widget(id))) return s;
    return nullptr;
  }
  // The first card that has a text child decides: its first text must be the error title. A card
  // without text is passed over, and with no such card the answer is false.
  bool error_card_shown() {
    for (qc::WidgetId id : qc::controller_copy_child_ids(stack.c, container)) {
      if (!dynamic_cast<daxo::quorrel_widgets::quorrel_card::QuorrelCard*>(stack.c.widget(id))) continue;
      for (qc::WidgetId t : qc::controller_copy_child_ids(stack.c, id))
        if (auto* text = dynamic_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(stack.c.widget(t)))
          return text->text == "Error Loading";
    }
    return false;
  }
  // Valid only while the page is open; after a close, look at slot.page itself.
  HabitDetailPageState& page() { return *slot.page; }

  wb::WellbeingInstant now = wb::testing::kCycleNow;
  DialogStack stack;
  qc::WidgetId container = 0;
  // Declared last and so destroyed first, while the dialog stack and the container's widgets still
  // exist.
  HabitDetailPageSlot slot;
};

TEST_F(HabitDetailPage, OpensOnTodaysMonthAndStepsWithinTheHabitsMonths) {
  ASSERT_FALSE(open_habit_detail_page(slot, handles, "")) << "no habit, no page";
  ASSERT_TRUE(open_habit_detail_page(slot, handles, kHabit));
  EXPECT_EQ(page().today, "2024-05-14");
  EXPECT_EQ(page().from_date, "2024-05-01");
  // The end is excluded and is the day after today, so the current month loads the 1st to the 14th
  // only.
  EXPECT_EQ(page().to_date, "2024-05-15");
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(page().habit_title, "Habit 1");
  QuorrelWellbeingMonthScroller* s = scroller();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->months.size(), 1u);
  EXPECT_EQ(s->months[0].title, "May 2024");
  // The grid still has all 31 days of May, although the window stops at today.
  EXPECT_EQ(s->months[0].days.size(), 31u);
  EXPECT_EQ(s->selected_day_key, "2024-05-14");
  EXPECT_EQ(s->weekday_labels.front(), "Mon");
  EXPECT_TRUE(s->can_load_earlier);
  EXPECT_FALSE(s->can_load_later) << "nothing after today's month";
  EXPECT_TRUE(s->palette.has_value());
  EXPECT_FALSE(error_card_shown());
  // The widget's id is kept to show later that a month change updates the scroller in place
  // instead of mounting a new one.
  const qc::WidgetId kept = page().scroller;

  // The previous month: data and error cleared, a new load; the same widget.
  s->on_edge(false);
  EXPECT_EQ(page().from_date, "2024-04-01");
  // A past month runs to its full end: with the end excluded, April stops at the first of May
  // rather than at the day after today.
  EXPECT_EQ(page().to_date, "2024-05-01");
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(page().scroller, kept);
  EXPECT_EQ(scroller()->months[0].title, "April 2024");
  EXPECT_TRUE(scroller()->can_load_later);

  // Before the start: the start's month, and no step back from it; later
  // than today: today's month.
  habit_detail_navigate(handles, page(), "2023-06-10");
  EXPECT_EQ(page().from_date, "2024-01-01");
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_FALSE(scroller()->can_load_earlier);
  // Both steps that follow must leave this count alone: the edge step because January is the first
  // month, the navigation because 20 January lies in the month already shown.
  const std::size_t loads = standin.calls_of("VAPI_LoadMyWellbeingWindows").size();
  scroller()->on_edge(false);
  EXPECT_EQ(page().from_date, "2024-01-01") << "a step before the start does nothing";
  habit_detail_navigate(handles, page(), "2024-01-20");
  EXPECT_FALSE(page().load_slot->busy()) << "the same window loads nothing";
  EXPECT_EQ(standin.calls_of("VAPI_LoadMyWellbeingWindows").size(), loads);
  habit_detail_navigate(handles, page(), "2031-02-02");
  // A date in 2031 is clamped to today's month, and the end is again the day after today, not the
  // first of June.
  EXPECT_EQ(page().from_date, "2024-05-01");
  EXPECT_EQ(page().to_date, "2024-05-15");
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(HabitDetailPage, ALanguageChangeRebuildsTitleAndWeekdaysInTheSameFrame) {
  reset_local_settings_cache_for_tests();
  ASSERT_TRUE(update_local_settings(AppLanguage::En).ok());
  struct EnglishAfter {
    // Restores English even when an ASSERT leaves the test early; the setting outlives the
    // fixture, and other tests here expect English titles and weekday names.
    ~EnglishAfter() { (void)update_local_settings(AppLanguage::En); }
  } english_after;
  ASSERT_TRUE(open_habit_detail_page(slot, handles, kHabit));
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_EQ(scroller()->months.at(0).title, "May 2024");
  ASSERT_TRUE(update_local_settings(AppLanguage::De).ok());
  // A single frame with no wait for a load: the new texts must come from the data already on the
  // page.
  build();
  EXPECT_EQ(scroller()->months.at(0).title, "Mai 2024");
  EXPECT_EQ(scroller()->weekday_labels.front(), std::string(translate(AppLanguage::De, 11, 32)));
  // Guards the check above, which would prove nothing if the German label were the same as the
  // English one.
  EXPECT_NE(scroller()->weekday_labels.front(), "Mon");
  ASSERT_TRUE(update_local_settings(AppLanguage::En).ok());
  build();
  EXPECT_EQ(scroller()->months.at(0).title, "May 2024") << "and back";
}

// Neither edit touches the server time, so a page that re-read its records only when that time
// moved would miss both.
TEST_F(HabitDetailPage, FollowsAnEditedHabitAndPolicyAtTheSameServerTime) {
  ASSERT_TRUE(open_habit_detail_page(slot, handles, kHabit));
  ASSERT_TRUE(frames_until_loaded());
  build();
  // A copy, not a reference, since the widget's own palette is replaced by the later build.
  const auto palette = scroller()->palette;
  ASSERT_EQ(page().today, "2024-05-14");
  // Another title and colours in the view: the next frame reads them.
  {
    std::lock_guard guard(handles.controller->lock);
    wb::store::WellbeingCache& view = handles.controller->state.cache;
    // at() makes the test fail when the habit's record is absent, where operator[] would quietly
    // add an empty one.
    wb::Record& r = wb::store::unique_map(view.records).at({"habit", kHabit});
    wb::Habit h = wb::parse_habit_json(r).value();
    h.title = "Walk at dawn";
    h.colour2 = "#8E44AD";
    h.colour3 = "#E8DAEF";
    // The old body has to go first, because the JSON writer adds to the string it is given.
    r.body.clear();
    json::write_json_value(r.body, wb::habit_to_json(h));
  }
  build();
  EXPECT_EQ(page().habit_title, "Walk at dawn");
  EXPECT_NE(scroller()->palette, palette);
  // The policy moves to a zone already in the next day (Auckland, 11:40 on
  // the 15th): today follows with no new server time.
  {
    std::lock_guard guard(handles.controller->lock);
    wb::store::WellbeingCache& view = handles.controller->state.cache;
    // Takes the first policy listed for the habit; the set must not be empty, as begin() is
    // dereferenced unchecked.
    const std::string policy_uuid = *view.policy_ids.at(kHabit).begin();
    wb::Record& r = wb::store::unique_map(view.records).at({"policy", policy_uuid});
    wb::Policy p = wb::parse_policy_json(r).value();
    p.time_zone = "Pacific/Auckland";
    r.body.clear();
    json::write_json_value(r.body, wb::policy_to_json(p));
  }
  build();
  EXPECT_EQ(page().today, "2024-05-15");
  EXPECT_EQ(scroller()->selected_day_key, "2024-05-15");
}

TEST_F(HabitDetailPage, DayTapsOpenTheCheckInOnlyForLoadedDaysInRange) {
  ASSERT_TRUE(open_habit_detail_page(slot, handles, kHabit));
  ASSERT_TRUE(frames_until_loaded());
  // A cell for a day of the shown window and a day after today.
  page().detail->cells["2024-05-10"] = wb::Cell{};
  page().detail->cells["2024-05-20"] = wb::Cell{};
  page().detail->cells.erase("2024-05-11");
  // Each date fails for its own reason: the 20th has a cell but lies after today, the 11th is in
  // range but has no cell, and 31 December comes before the window and the habit's start.
  for (const char* date : {"2024-05-20", "2024-05-11", "2023-12-31"}) {
    scroller()->on_day_tap(date);
    stack.pass();
    EXPECT_EQ(stack.open_count(), 0u) << date;
  }
  scroller()->on_day_tap("2024-05-10");
  stack.pass();
  EXPECT_EQ(stack.open_count(), 1u) << "the check-in's loading dialog";
  // The check-in's load is kept with the controller, not with the dialog, so it is let go here
  // before the fixture is torn down.
  checkin_load_clear(*handles.controller);
}

TEST_F(HabitDetailPage, RetryableFailuresBackOffAndASuccessResets) {
  ASSERT_TRUE(open_habit_detail_page(slot, handles, kHabit));
  ASSERT_TRUE(frames_until_loaded());
  // January outside the view's days: nothing shows until a load ends.
  {
    // The view holds only the last weeks.
    std::lock_guard guard(handles.controller->lock);
    // With coverage cut to these weeks, the request for January gets no cells from the view. The
    // page then has nothing to show, which the error card needs.
    handles.controller->state.cache.coverage.ranges[kHabit] = {{"2024-04-20", "2024-05-16"}};
  }
  wellbeing.script_window_pages({Page{.fail_code = "219907"}});
  std::size_t asked = standin.calls_of("VAPI_LoadMyWellbeingWindows").size();
  habit_detail_navigate(handles, page(), "2024-01-05");
  ASSERT_TRUE(frames_until_loaded());
  // `asked` is a running total, raised by one at each check, so a load that is skipped or sent
  // twice fails at the step where it happens.
  EXPECT_EQ(standin.calls_of("VAPI_LoadMyWellbeingWindows").size(), ++asked);
  EXPECT_EQ(page().error.value_or(""), "219907");
  EXPECT_TRUE(error_card_shown()) << "nothing shown: the card";
  // The wait doubles with each failure in a row: 30 s after the first, 60 s after the second, up
  // to 480 s after the fifth. Five rounds follow the first failed load, which makes six loads in
  // all.
  for (std::int64_t expected : {30, 60, 120, 240, 480}) {
    ASSERT_TRUE(page().retry_at);
    EXPECT_EQ(*page().retry_at - now, std::chrono::seconds(expected));
    // Not before its time, even for a new epoch.
    {
      std::lock_guard guard(handles.controller->lock);
      ++handles.controller->state.cache.coverage.epochs[kHabit];
    }
    // Stops one millisecond short of the deadline, where no load may start; the last millisecond
    // is added below, and the retry must run at exactly retry_at.
    now += std::chrono::seconds(expected) - std::chrono::milliseconds(1);
    build();
    EXPECT_FALSE(page().load_slot->busy()) << expected;
    // A failure is scripted anew for each round; the 480 s round gets none, so its load succeeds
    // and ends the series.
    if (expected != 480) wellbeing.script_window_pages({Page{.fail_code = "219907"}});
    now += std::chrono::milliseconds(1);
    ASSERT_TRUE(frames_until_loaded()) << expected;
    EXPECT_EQ(standin.calls_of("VAPI_LoadMyWellbeingWindows").size(), ++asked) << expected;
  }
  EXPECT_EQ(page().failure_count, 0u) << "the sixth load succeeded: " << page().error.value_or("");
  EXPECT_FALSE(page().retry_at);
  EXPECT_FALSE(page().error);
  EXPECT_FALSE(error_card_shown());

  // A failed refresh falls back to the window just stored: still shown, no card.
  wellbeing.script_window_pages({Page{.fail_code = "219901"}});
  // True means that a load was started; the call after it finds that load still running and starts
  // no other.
  ASSERT_TRUE(habit_detail_refresh_if_due(slot, handles));
  EXPECT_FALSE(habit_detail_refresh_if_due(slot, handles)) << "not while the load runs";
  ASSERT_TRUE(frames_until_loaded());
  // The service really was asked, so the detail still on show is not just the result of a skipped
  // load.
  EXPECT_EQ(standin.calls_of("VAPI_LoadMyWellbeingWindows").size(), ++asked);
  EXPECT_TRUE(page().detail);
  EXPECT_FALSE(error_card_shown());
}

TEST_F(HabitDetailPage, RollsOverAtThePolicysMidnightAndClosesWhenStale) {
  ASSERT_TRUE(open_habit_detail_page(slot, handles, kHabit));
  ASSERT_TRUE(frames_until_loaded());
  {
    std::lock_guard guard(handles.controller->lock);
    handles.controller->state.cache.server_now_ms = wb::testing::kCycleWall + 30 * 60'000;  // 00:10 on the 15th
  }
  build();
  EXPECT_EQ(page().today, "2024-05-15");
  // Today moved from the 14th to the 15th, so the excluded end moves from the 15th to the 16th;
  // this changed window is what calls for the new load.
  EXPECT_EQ(page().to_date, "2024-05-16") << "the window follows the new day";
  ASSERT_TRUE(frames_until_loaded()) << "and loads again";
  EXPECT_EQ(scroller()->selected_day_key, "2024-05-15");

  // An earlier month stays where it is; today's mark still moves.
  habit_detail_navigate(handles, page(), "2024-03-03");
  ASSERT_TRUE(frames_until_loaded());
  {
    std::lock_guard guard(handles.controller->lock);
    // One more day, to 00:10 on the 16th. The March window ends on 1 April whatever today is, so
    // only the day mark has to change.
    handles.controller->state.cache.server_now_ms += 24 * 3600'000LL;
  }
  build();
  EXPECT_EQ(page().today, "2024-05-16");
  EXPECT_EQ(page().from_date, "2024-03-01");
  EXPECT_FALSE(page().load_slot->busy()) << "the window did not move";

  // Another cache generation: the page closes and its widgets go.
  const HabitDetailLoadSlot load = page().load_slot;
  {
    std::lock_guard guard(handles.controller->lock);
    // The page keeps the generation it was opened with; once the cache has another, what the page
    // holds no longer belongs to it.
    handles.controller->state.cache.generation = "another";
  }
  build();
  EXPECT_FALSE(slot.page);
  EXPECT_TRUE(qc::controller_copy_child_ids(stack.c, container).empty());
  // Asked through the handle copied before the close, because page() can no longer be used here.
  EXPECT_FALSE(load->busy());
  habit_detail_cancel_load(slot);  // harmless on a closed page
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
