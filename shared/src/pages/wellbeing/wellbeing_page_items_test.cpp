/*
 * Checks the tile models against controller states filled in by hand, with no load or sync run.
 * Two helpers make the starting states, one with a number of pending changes and one with a
 * journal view; each test then alters single fields and reads the tile at a position. The expected
 * strings are the English texts, so a change of wording there shows up here. One test also mounts
 * the summary in a real list tile and compares the drawn card with its model.
 */
#include "pages/wellbeing/wellbeing_page_items.hpp"

#include <gtest/gtest.h>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_activity_card.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

namespace qt = daxo::quorrel_time;

// The pending changes are default-made, as only their number matters here. The journal is created
// even for `n` = 0, which covers a journal that is there but empty.
WellbeingController with_pending(std::size_t n, std::uint8_t section) {
  WellbeingController c;
  c.section = section;
  c.journal.emplace();
  for (std::size_t i = 0; i < n; ++i) c.journal->pending.emplace_back();
  return c;
}

// A journal view of `days` days from 2024-05-01 with an entry every third day.
WellbeingController journal_of(int days) {
  // The to date is the day after the last one, so `journal_of(5)` runs from 2024-05-01 to
  // 2024-05-06 and covers five days.
  WellbeingController c;
  c.section = kSectionJournal;
  ReflectionView& v = c.reflection_view;
  const std::int64_t from = *qt::parse_date_text("2024-05-01");
  v.from_date = qt::format_date_text(from);
  v.to_date = qt::format_date_text(from + days);
  v.loaded = true;
  for (int d = 0; d < days; d += 3) {
    const std::string date = qt::format_date_text(from + d);
    // Even offsets are complete and odd ones drafts: offset 0 is complete, 3 a draft, 6 complete
    // again.
    v.reflection_markers[date] = ReflectionMarker{date, d % 2 == 0, 1, std::string(64, 'a')};
  }
  // Must follow the loop: rows and the test for entries read the date list, which is derived from
  // the markers just written.
  rebuild_marker_dates(v);
  return c;
}

TEST(WellbeingPageItems, StatusCardCarriesTheFirstMessageAndThePendingCount) {
  WellbeingController c = with_pending(3, kSectionJournal);
  c.outbox_status = "queue_full";
  WellbeingTileModel card = *wellbeing_page_tile(c, false, 0);
  EXPECT_EQ(card.title, "Three Good Things");
  EXPECT_EQ(card.lines, (std::vector<std::string>{"Private to you",
                                                  "Could not save. Your draft is retained; try again. (queue_full)",
                                                  "Pending changes: 3"}));
  EXPECT_TRUE(card.chevron);
  EXPECT_EQ(card.height, kTextCardHeight);
  // 150 waiting changes are counted, whatever their number.
  EXPECT_EQ(wellbeing_page_tile(with_pending(150, kSectionJournal), false, 0)->lines[2], "Pending changes: 150");

  // One rule of the status message: `change` sets only what that rule needs, and `busy` is passed
  // on as the running-load flag. The changes are plain function pointers, so their lambdas cannot
  // capture anything.
  struct Case {
    const char* what;
    void (*change)(WellbeingController&);
    bool busy;
    std::string message;
  };
  const Case cases[] = {
      {"store error", [](WellbeingController& c) { c.store_error = "storage"; }, false,
       "Could not save. Your draft is retained; try again. (storage)"},
      {"store load error",
       [](WellbeingController& c) {
         c.store_error = "storage";
         c.store_error_on_load = true;
       },
       false, "Could not load. Refresh to retry. (storage)"},
      {"store set aside",
       [](WellbeingController& c) { c.store_notice = std::string(ui_text(kStoreSetAsideNotice)); }, false,
       "Wellbeing data on this device could not be read and was set aside."},
      {"review",
       [](WellbeingController& c) {
         c.journal.emplace();
         c.journal->pending.emplace_back();
         c.journal->pending.back().state = PendingState::Review;
       },
       false, "Needs review"},
      {"load error", [](WellbeingController& c) { c.sync_error = "219910"; }, false,
       "Could not load. Refresh to retry. (219910)"},
      {"loading", [](WellbeingController&) {}, true, "Loading…"},
      {"empty journal", [](WellbeingController&) {}, false, "No entries in this range"},
  };
  for (const Case& k : cases) {
    // A fresh controller for each case, so no earlier error or notice can outrank the one under
    // test.
    WellbeingController j = with_pending(0, kSectionJournal);
    k.change(j);
    EXPECT_EQ(wellbeing_page_tile(j, k.busy, 0)->lines[1], k.message) << k.what;
  }
}

TEST(WellbeingPageItems, HabitsStatusRowAndItsCount) {
  WellbeingController c;
  // Without habits the status row directly follows the header, at position 1.
  EXPECT_EQ(wellbeing_page_tile(c, false, 1)->title, "No Habits yet. Please create a new one.");
  EXPECT_FALSE(wellbeing_page_tile(c, false, 0)) << "the header is the habit cards' own";
  c.cache.order = {"h1", "h2"};
  c.journal.emplace();
  c.journal->pending.resize(2);
  EXPECT_EQ(wellbeing_page_tile(c, false, 3)->title, "Answer today\nPending changes: 2");
  // With two habits the status row is at 3; position 2 is a habit's own row and gives no model.
  EXPECT_FALSE(wellbeing_page_tile(c, false, 2));
}

TEST(WellbeingPageItems, JournalSummaryAndEntryRows) {
  // 60 days: 42 squares; 5 days: 5.
  for (const auto& [days, cells] : {std::pair{60, 42}, std::pair{5, 5}}) {
    WellbeingController c = journal_of(days);
    std::optional<WellbeingTileModel> first = wellbeing_page_tile(c, false, 0);
    // The activity must be there before its cells are read; a status card in its place would leave
    // nothing to dereference.
    ASSERT_TRUE(first && first->activity) << days;
    EXPECT_EQ(first->activity->cells.size(), std::size_t(cells)) << days;
  }
  WellbeingController c = journal_of(5);
  const WellbeingActivityModel m = *wellbeing_page_tile(c, false, 0)->activity;
  EXPECT_EQ(m.summary, "2024-05-01 \u2013 2024-05-05");
  // Entries lie at offsets 0 and 3 only: the first is complete, the second a draft, and the three
  // other days have none.
  EXPECT_EQ(m.cells, (std::vector<DayCellState>{DayCellState::Success, DayCellState::Empty, DayCellState::Empty,
                                                DayCellState::Partial, DayCellState::Empty}));
  c.reflection_view.complete = true;
  // Cell 1 is 2024-05-02, a day without an entry, so it alone shows what the view's `complete`
  // flag changes.
  EXPECT_EQ(build_wellbeing_activity_model(c)->cells[1], DayCellState::Undetermined);
  c.reflection_view.search = "x";
  EXPECT_FALSE(build_wellbeing_activity_model(c));
  // The tile draws it as the activity card's strip, cell for cell.
  {
    namespace qc = daxo::quorrel_controller;
    namespace ac = daxo::quorrel_widgets::wellbeing::activity_card;
    qc::Controller controller{qc::ViewportMetrics{800.0f, 600.0f, 1.0f}};
    auto t = daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile::make("");
    // Set before the card is mounted, since the card goes in as the tile's child.
    t->child_mode = true;
    const qc::WidgetId tile = qc::controller_insert_widget(controller, std::nullopt, {}, {}, std::move(t));
    // `m` was copied before `complete` and `search` were changed above, so it still holds the five
    // cells checked earlier.
    const std::optional<qc::WidgetId> card = wellbeing_mount_activity_card(controller, tile, m);
    ASSERT_TRUE(card);
    qc::QuorrelWidget* w = controller.widget(*card);
    // The type is checked first because the static_cast below does not check it.
    ASSERT_TRUE(w && w->type_id() == qc::widget_type_id<ac::QuorrelWellbeingActivityCard>());
    const auto* drawn = static_cast<const ac::QuorrelWellbeingActivityCard*>(w);
    EXPECT_EQ(drawn->title, m.title);
    EXPECT_EQ(drawn->summary, m.summary);
    EXPECT_FALSE(drawn->has_month_section()) << "the compact strip";
    ASSERT_EQ(drawn->cells.size(), m.cells.size());
    for (std::size_t i = 0; i < m.cells.size(); ++i) {
      EXPECT_EQ(drawn->cells[i].state, static_cast<std::uint8_t>(m.cells[i])) << i;
    }
    EXPECT_FALSE(drawn->on_cell_tap || drawn->on_primary) << "the strip takes no taps of its own";
  }
  // Pending changes show the status card in its place.
  c = journal_of(5);
  c.journal.emplace();
  c.journal->pending.emplace_back();
  EXPECT_FALSE(wellbeing_page_tile(c, false, 0)->activity);

  // Position 2 is the second entry, not the second day: the entries are 2024-05-01 and 2024-05-04.
  const WellbeingTileModel row = *wellbeing_page_tile(c, false, 2);
  EXPECT_EQ(row.title, "2024-05-04");
  EXPECT_EQ(row.lines, std::vector<std::string>{"Draft"});
  EXPECT_TRUE(row.chevron);
  // 2024-05-04 is day 739,010 counted from 0001-01-01 as day 1 (Python's date.toordinal).
  EXPECT_EQ(row.identifier, kJournalDayBase + 739'010);
  EXPECT_EQ(journal_day_identifier("2024-5-4"), 0u);
  // A listed date without its entry is a plain row that opens nothing.
  c.reflection_view.reflection_markers.erase("2024-05-04");
  const WellbeingTileModel plain = *wellbeing_page_tile(c, false, 2);
  EXPECT_EQ(plain.title, "2024-05-04");
  EXPECT_TRUE(plain.lines.empty());
  EXPECT_EQ(plain.identifier, 0u);
  // Two dates fill positions 1 and 2, so 3 is past the end.
  EXPECT_FALSE(wellbeing_page_tile(c, false, 3));
}

TEST(WellbeingPageItems, AffirmationCards) {
  WellbeingController c;
  c.section = kSectionAffirmations;
  // No affirmation state is set yet, so this first half covers the three fixed cards alone.
  EXPECT_EQ(wellbeing_page_tile(c, false, 0)->title, "Affirmations");
  EXPECT_EQ(wellbeing_page_tile(c, false, 1)->lines[0],
            "Edit the schedule to preview a text for a chosen date and time.");
  const WellbeingTileModel automation = *wellbeing_page_tile(c, false, 2);
  EXPECT_EQ(automation.lines,
            (std::vector<std::string>{"Automation disabled", "Affirmation text: 0 \u00b7 Delivery time: 0"}));
  EXPECT_EQ(automation.identifier, kAutomationItemId);
  EXPECT_FALSE(wellbeing_page_tile(c, false, 3)) << "no automation: three items";

  AffirmationState state;
  state.config.enabled = true;
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += i % 2 ? "\u00e9" : "a";  // 200 scalars, 300 bytes
  state.config.texts = {{"t-1", long_text, true}, {"t-2", "short", false}};
  state.config.reminders.resize(3);
  c.affirmations.affirmation_state = state;
  c.affirmations.affirmation_text_keys = {{"t-1", kFirstAffirmationTextKey}, {"t-2", kFirstAffirmationTextKey + 1}};
  c.affirmations.selection = AffirmationSelection{"t-1", long_text, "2024-05-01", "r", 0, 1};
  // The preview keeps 180 scalars, which are 270 bytes of this text; the 180 expected further down
  // is a byte count.
  EXPECT_EQ(wellbeing_page_tile(c, false, 1)->lines[0], first_scalars(long_text, 180));
  EXPECT_EQ(wellbeing_page_tile(c, false, 2)->lines,
            (std::vector<std::string>{"Automation enabled", "Affirmation text: 2 \u00b7 Delivery time: 3"}));
  const WellbeingTileModel first = *wellbeing_page_tile(c, false, 3);
  EXPECT_EQ(first.title, "Affirmation text 1");
  // Of 120 scalars, 60 take one byte and 60 take two: 60 + 120 = 180.
  EXPECT_EQ(first.lines[0].size(), 180u) << "120 scalars of one and two bytes";
  EXPECT_EQ(first.identifier, kFirstAffirmationTextKey);
  // A text under the limit comes through uncut, and its own flag decides the second line although
  // the automation as a whole is enabled.
  EXPECT_EQ(wellbeing_page_tile(c, false, 4)->lines, (std::vector<std::string>{"short", "Disabled"}));
  EXPECT_FALSE(wellbeing_page_tile(c, false, 5));
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
