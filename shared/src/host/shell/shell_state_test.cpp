#include "host/shell/shell_state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace daxo_app_shared::shell {
namespace {

Instant at_ms(std::uint64_t ms) { return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1000000)}; }

TEST(ShellCommandRing, WrappedRingCopiesAndTakesInQueueOrder) {
  ShellCommandRing ring;
  EXPECT_EQ(ring.capacity(), 0u);
  for (std::uint8_t i = 0; i < 3; ++i) ring.push_back(ShellCommand::with_byte(ShellCommandKind::SetLanguage, i));
  EXPECT_EQ(ring.capacity(), 4u);
  ASSERT_EQ(ring.pop_front()->byte, 0);
  ASSERT_EQ(ring.pop_front()->byte, 1);
  // Wraps around the end of the four places, then grows keeping the order.
  for (std::uint8_t i = 3; i < 9; ++i) ring.push_back(ShellCommand::with_byte(ShellCommandKind::SetLanguage, i));
  ring.push_back(ShellCommand::show_event("ev-1"));
  EXPECT_EQ(ring.capacity(), 8u);
  ShellCommandRing copy = ring;
  EXPECT_EQ(copy.capacity(), copy.size());
  ASSERT_EQ(copy.size(), 8u);
  for (std::uint8_t i = 2; i < 9; ++i) {
    auto c = copy.pop_front();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->byte, i);
  }
  auto last = copy.pop_front();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, ShellCommandKind::ShowEvent);
  EXPECT_EQ(last->text, "ev-1");
  EXPECT_FALSE(copy.pop_front());
  EXPECT_EQ(ring.size(), 8u);  // the original is untouched
}

TEST(ShellState, FreshStateAndThemeDarkFlag) {
  ShellHandle shell = shell_state_new();
  ShellState s = shell_state_copy(*shell);
  EXPECT_EQ(s.page, ShellPage::Login);
  EXPECT_EQ(s.theme, 4);
  EXPECT_FALSE(s.dark_theme);
  EXPECT_TRUE(s.event_search && s.event_search_task);
  EXPECT_EQ(s.event_search, shell->state.event_search);  // the copy shares the search cells
  const bool dark[] = {true, false, true, false, false, false, false};
  for (std::uint8_t t = 0; t < 7; ++t) {
    s.set_theme(t);
    EXPECT_EQ(s.dark_theme, dark[t]) << int(t);
  }
}

TEST(ShellState, PageMappings) {
  struct Row {
    std::uint8_t stored;
    ShellPage page;
  };
  const Row rows[] = {{0, ShellPage::CalendarAgenda}, {1, ShellPage::CalendarDay}, {2, ShellPage::CalendarWeek},
                      {3, ShellPage::CalendarYear},   {4, ShellPage::Wellbeing},   {5, ShellPage::CalendarMonth},
                      {6, ShellPage::CalendarAgenda}, {255, ShellPage::CalendarAgenda}};
  for (const Row& r : rows) EXPECT_EQ(shell_page_from_last_viewed(r.stored), r.page) << int(r.stored);
  // Every remembered page maps back to itself (the habit detail page to wellbeing).
  for (std::uint8_t p = 0; p < kShellPageCount; ++p) {
    auto page = static_cast<ShellPage>(p);
    auto lv = shell_page_last_viewed(page);
    if (!lv) continue;
    ShellPage back = shell_page_from_last_viewed(static_cast<std::uint8_t>(*lv));
    EXPECT_EQ(back, page == ShellPage::WellbeingHabitDetail ? ShellPage::Wellbeing : page);
  }
  EXPECT_EQ(shell_page_screen_name(ShellPage::CalendarMonth), "calendar");
  EXPECT_EQ(shell_page_screen_name(ShellPage::PostsFeed), "");
  EXPECT_FALSE(shell_page_last_viewed(ShellPage::Settings));
}

TEST(ShellState, BackStackForwardAndBack) {
  ShellHandle shell = shell_state_new();
  {
    std::lock_guard g(shell->lock);
    ShellState& s = shell->state;
    s.page = ShellPage::CalendarAgenda;  // A
    EXPECT_TRUE(navigate_forward(s, ShellPage::CalendarDay));  // B
    EXPECT_FALSE(navigate_forward(s, ShellPage::CalendarDay));
    EXPECT_TRUE(navigate_forward(s, ShellPage::CalendarAgenda));
    EXPECT_TRUE(navigate_forward(s, ShellPage::CalendarDay));
    EXPECT_EQ(s.back_stack, (std::vector<ShellPage>{ShellPage::CalendarAgenda, ShellPage::CalendarDay,
                                                    ShellPage::CalendarAgenda}));
  }
  EXPECT_TRUE(navigate_back(shell));
  EXPECT_EQ(shell->state.page, ShellPage::CalendarAgenda);
  {
    // An entry equal to the page is removed without a change.
    std::lock_guard g(shell->lock);
    shell->state.back_stack = {ShellPage::Settings, ShellPage::CalendarAgenda};
  }
  EXPECT_FALSE(navigate_back(shell));
  EXPECT_EQ(shell->state.back_stack.size(), 1u);
  EXPECT_TRUE(navigate_back(shell));
  EXPECT_EQ(shell->state.page, ShellPage::Settings);
  EXPECT_FALSE(navigate_back(shell));  // empty stack, not CreateAccount
  shell->state.page = ShellPage::CreateAccount;
  EXPECT_TRUE(navigate_back(shell));
  EXPECT_EQ(shell->state.page, ShellPage::Login);
}

// The eased slide reaches its end value within its last millisecond: the
// step that ends it moves nothing, yet it settles the panel and counts as a
// change (the view would otherwise keep a closed panel shown, or an open one
// still sliding, until other input came).
TEST(ShellPanels, TheEndingStepCountsEvenWhenNothingMoves) {
  for (const bool open : {true, false}) {
    ShellState s;
    if (open) {
      shell_search_panel_open(s, true, at_ms(1000));
    } else {
      s.search_open = s.search_visible = true;
      s.search_progress = 1;
      shell_search_panel_close_locked(s, true, at_ms(1000));
    }
    ASSERT_TRUE(s.search_anim.start);
    // 239.5 ms into the 240 ms slide the curve is already at its end.
    ASSERT_TRUE(shell_panels_advance(s, Instant{1, 239500000}));
    EXPECT_EQ(s.search_progress, open ? 1.0f : 0.0f) << open;
    EXPECT_TRUE(shell_panels_animating(s)) << open;
    EXPECT_TRUE(shell_panels_advance(s, at_ms(1241))) << "the ending step, open " << open;
    EXPECT_FALSE(shell_panels_animating(s));
    EXPECT_EQ(s.search_visible, open);
    EXPECT_FALSE(shell_panels_advance(s, at_ms(1300))) << "nothing left to do, open " << open;
  }
}

TEST(ShellPanels, DrawerOverHalfOpenSearchPanelAndSlides) {
  ShellState s;
  s.search_visible = true;
  s.search_open = true;
  s.search_progress = 0.5f;
  shell_drawer_open(s, DrawerEdge::Right, DrawerContent::Calendars, true, at_ms(1000));
  EXPECT_FALSE(s.search_open);
  ASSERT_TRUE(s.search_anim.start);
  EXPECT_FLOAT_EQ(s.search_anim.from, 0.5f);
  EXPECT_EQ(s.search_anim.to, 0.0f);
  ASSERT_TRUE(s.drawer_anim.start);
  EXPECT_EQ(s.drawer_anim.to, 1.0f);
  EXPECT_TRUE(s.drawer_visible && s.drawer_open);
  // Before the start the slide stays at its from value.
  EXPECT_FALSE(shell_panels_advance(s, at_ms(900)));
  EXPECT_EQ(s.drawer_progress, 0.0f);
  // Half-way: ease-out cubic at e = 0.5 gives 0.875.
  EXPECT_TRUE(shell_panels_advance(s, at_ms(1120)));
  EXPECT_NEAR(s.drawer_progress, 0.875f, 1e-5);
  EXPECT_TRUE(shell_panels_animating(s));
  shell_panels_advance(s, at_ms(1240));
  EXPECT_EQ(s.drawer_progress, 1.0f);
  EXPECT_EQ(s.search_progress, 0.0f);
  EXPECT_FALSE(s.search_visible);
  EXPECT_FALSE(shell_panels_animating(s));
  // Already fully open: no slide; closing slides to exactly 0 and hides it.
  shell_drawer_open(s, DrawerEdge::Right, DrawerContent::Calendars, true, at_ms(2000));
  EXPECT_FALSE(s.drawer_anim.start);
  shell_drawer_close(s, true, at_ms(3000));
  EXPECT_TRUE(s.drawer_visible);
  EXPECT_EQ(s.drawer_content, DrawerContent::Calendars);
  shell_panels_advance(s, at_ms(4000));
  EXPECT_EQ(s.drawer_progress, 0.0f);
  EXPECT_FALSE(s.drawer_visible);
  shell_drawer_open(s, DrawerEdge::Left, DrawerContent::AppMenu, false, at_ms(5000));
  EXPECT_EQ(s.drawer_progress, 1.0f);
  EXPECT_FALSE(s.drawer_anim.start);
  // A NaN progress is treated as closed.
  s.drawer_progress = std::numeric_limits<float>::quiet_NaN();
  shell_drawer_close(s, true, at_ms(6000));
  EXPECT_EQ(s.drawer_progress, 0.0f);
  EXPECT_FALSE(s.drawer_visible);
}

TEST(ShellPanels, DrawerTraceMessage) {
  ShellState s;
  DrawerTrace before = drawer_trace_of(s);
  shell_drawer_open(s, DrawerEdge::Top, DrawerContent::EventSearch, false, at_ms(0));
  EXPECT_EQ(drawer_event_message(7, false, before, s),
            "shell drawer transition: seq=7 animate=false open false->true target_open false->true progress "
            "0.000->1.000 animation_active false->false edge Left->Top content AppMenu->EventSearch");
  std::uint64_t a = next_drawer_transition_seq();
  EXPECT_GT(next_drawer_transition_seq(), a);
}

TEST(ShellCommands, PostsFromManyThreadsAreTakenExactlyOnce) {
  ShellHandle shell = shell_state_new();
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        post_shell_command(shell, ShellCommand::with_byte(ShellCommandKind::SetWellbeingPeriod,
                                                          static_cast<std::uint8_t>(t)));
    });
  std::size_t taken = 0;
  while (taken < kThreads * kEach) {
    ShellCommandRing ring = take_shell_commands(shell);
    taken += ring.size();
    if (ring.empty()) std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(taken, static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(take_shell_commands(shell).empty());
}

}  // namespace
}  // namespace daxo_app_shared::shell
