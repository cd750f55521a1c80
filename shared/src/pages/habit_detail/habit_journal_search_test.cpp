/*
 * Checks the search dialog in three layers: the strict date and NUL helpers alone, the submit
 * function on a controller with a prepared view, and the whole dialog driven by typed text and
 * button presses. The fixture first lets the controller settle and takes the mutation context that
 * the submit tests pass on. Each of those tests puts a known loaded view in place before it
 * submits, so what differs afterwards can be laid to the submit.
 */
#include "pages/habit_detail/habit_journal_search.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/habit_detail/tests/task_waits.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;
namespace qc = daxo::quorrel_controller;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
using daxo_app_shared::shell::handoff::testing::DialogStack;

// Repeats whole pieces, so n counts characters even when one takes several bytes: 240 times a
// two-byte letter is 480 bytes.
std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(JournalSearchDates, OnlyDatesWrittenExactlyAsYearMonthDay) {
  EXPECT_TRUE(parse_strict_date("2024-05-01"));
  EXPECT_TRUE(parse_strict_date("2024-02-29"));
  // Missing padding, days that do not exist (2023 is not a leap year), spaces at either end, no
  // text and other separators must give none, not a corrected date.
  for (const char* t : {"2024-5-1", "2024-05-1", "2024-02-30", "2023-02-29", " 2024-05-01", "2024-05-01 ", "",
                        "20240501", "2024/05/01"})
    EXPECT_FALSE(parse_strict_date(t)) << "[" << t << "]";
  // Submit compares day numbers to order the window, so they must rise across the end of a year.
  EXPECT_LT(*parse_strict_date("2023-12-31"), *parse_strict_date("2024-01-01"));
  // The length is given because a string made from the plain literal would end at the NUL.
  EXPECT_TRUE(text_has_nul(std::string("a\0b", 3)));
  EXPECT_FALSE(text_has_nul("ab"));
}

// The dialog and its Search on the real controller after its Bootstrap,
// against the stand-in.
class JournalSearch : public wb::testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    // The context is taken only after startup has settled. A failed ASSERT in SetUp makes
    // GoogleTest skip the test body.
    settle();
    auto c = wb::wellbeing_mutation_context(*handles.controller);
    ASSERT_TRUE(c);
    context = *c;
  }
  // Returns a copy made under the lock, so the checks can read it without holding the lock.
  wb::ReflectionView view() {
    std::lock_guard guard(handles.controller->lock);
    return handles.controller->state.reflection_view;
  }
  // A view showing a loaded first page of `search` in May 2024.
  void loaded_view(std::string search) {
    std::lock_guard guard(handles.controller->lock);
    wb::ReflectionView& v = handles.controller->state.reflection_view;
    // An empty view has search_active false; the strict-check test relies on that to see whether a
    // submit was applied.
    v = wb::ReflectionView{};
    v.from_date = "2024-05-01";
    v.to_date = "2024-06-01";
    v.search = std::move(search);
    v.limit = 20;
    v.loaded = true;
    v.reflection_markers["2024-05-03"] = wb::ReflectionMarker{"2024-05-03", true, 1, std::string(64, 'a')};
    // marker_dates is derived from the markers, so it is rebuilt after one is added; the
    // same-query test looks for 2024-05-03 in it.
    wb::rebuild_marker_dates(v);
    // The cursors and the error are there so that a submit has something to keep or to clear.
    v.requested_cursors.insert("c1");
    v.next_cursor = "c2";
    handles.controller->state.sync_error = "219901";
  }
  // Finds widgets by type anywhere under the dialog's surface. The inputs come out as from date,
  // until date and search text. The pointers hold only until the inputs are rebuilt.
  template <class W>
  std::vector<W*> widgets() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(stack.c, stack.surface(), all);
    std::vector<W*> out;
    for (qc::WidgetId w : all)
      if (auto* x = dynamic_cast<W*>(stack.c.widget(w))) out.push_back(x);
    return out;
  }

  wb::MutationContext context;
  DialogStack stack;
};

TEST_F(JournalSearch, SearchChecksTheFieldsStrictly) {
  // The limit counts scalars, not bytes: 240 emoji of four bytes each, 960 bytes, pass, while 241
  // letters of two bytes, 482 bytes, do not.
  const struct {
    const char* from;
    const char* until;
    // A string with its own length, so a NUL inside a case does not cut it short.
    std::string search;
    bool valid;
  } cases[] = {
      {"2024-05-01", "2024-05-01", "", false},  // an empty window
      {"2024-05-01", "2024-05-02", "", true},   // one day
      {"2024-5-1", "2024-05-02", "", false},
      {"2024-05-02", "2024-05-01", "", false},
      {"2024-05-01", "2024-02-30", "", false},
      {"2024-05-01 ", "2024-06-01", "", false},
      {"2024-05-01", "2024-06-01", repeated("\u0436", 240), true},
      {"2024-05-01", "2024-06-01", repeated("\u0436", 241), false},
      {"2024-05-01", "2024-06-01", repeated("\xf0\x9f\x8c\xb1", 240), true},
      {"2024-05-01", "2024-06-01", std::string("good\0day", 8), false},
      {"2024-05-01", "2024-06-01", "\xff\xfe", false},
  };
  for (const auto& c : cases) {
    loaded_view("");
    JournalSearchState s;
    s.fields = {c.from, c.until, c.search};
    // A new state starts with this set, so it is cleared first; true afterwards can then only come
    // from the submit.
    s.rebuild = false;
    journal_search_submit(handles, context, s);
    // Prints the size of the search text, since the text itself may hold a NUL or broken UTF-8.
    EXPECT_EQ(s.done, c.valid) << c.from << " " << c.until << " " << c.search.size();
    EXPECT_TRUE(s.rebuild);
    EXPECT_EQ(s.message, c.valid ? "" : "Enter a valid answer.");
    const wb::ReflectionView v = view();
    EXPECT_EQ(v.search_active, c.valid);
    if (c.valid) {
      EXPECT_EQ(v.from_date, c.from);
      EXPECT_EQ(v.to_date, c.until);
      EXPECT_EQ(v.search, c.search);
    } else {
      EXPECT_EQ(v.from_date, "2024-05-01") << "nothing else changes";
      EXPECT_EQ(v.to_date, "2024-06-01");
      EXPECT_EQ(s.fields[0], c.from) << "the fields keep what was typed";
    }
  }
}

TEST_F(JournalSearch, TheSameQueryKeepsTheListAnotherLoadsItsFirstPage) {
  loaded_view("walk");
  std::uint64_t revision = 0;
  {
    std::lock_guard guard(handles.controller->lock);
    revision = handles.controller->state.revision;
  }
  // A journal page not taken yet answers the query being replaced.
  {
    std::lock_guard guard(handles.sync->lock);
    // Stands for a load under way without starting one. After the submit, a changed generation and
    // a slot that is no longer busy show that the load was dropped.
    handles.sync->in_flight = true;
  }
  const std::uint64_t sync_generation = handles.sync->current_generation();
  JournalSearchState same;
  same.fields = {"2024-05-01", "2024-06-01", "walk"};
  journal_search_submit(handles, context, same);
  ASSERT_TRUE(same.done);
  wb::ReflectionView v = view();
  EXPECT_EQ(v.marker_dates, (std::vector<std::string>{"2024-05-03"})) << "the list stays";
  EXPECT_FALSE(v.reflections_stale) << "no first-page reload";
  EXPECT_EQ(v.next_cursor, "c2");
  EXPECT_TRUE(v.search_active);
  EXPECT_NE(handles.sync->current_generation(), sync_generation);
  EXPECT_FALSE(handles.sync->busy());
  {
    std::lock_guard guard(handles.controller->lock);
    EXPECT_TRUE(handles.controller->state.sync_error.empty());
    // An unchanged query still counts as exactly one change.
    EXPECT_EQ(handles.controller->state.revision, revision + 1);
  }

  JournalSearchState other;
  other.fields = {"2024-05-01", "2024-06-01", "run"};
  // Runs on the view the first submit left, which still holds the loaded page, so the lists found
  // empty below were emptied by this query.
  journal_search_submit(handles, context, other);
  ASSERT_TRUE(other.done);
  v = view();
  EXPECT_EQ(v.search, "run");
  EXPECT_TRUE(v.marker_dates.empty());
  EXPECT_TRUE(v.requested_cursors.empty());
  EXPECT_TRUE(v.next_cursor.empty());
  EXPECT_TRUE(v.reflections_stale) << "the first page loads again";
  EXPECT_EQ(v.limit, 20u);
  EXPECT_FALSE(v.include_previews);
  EXPECT_TRUE(v.search_active);
}

TEST_F(JournalSearch, TheDialogKeepsTypedTextShowsTheMessageAndClosesOnSuccess) {
  loaded_view("walk");
  ASSERT_TRUE(open_journal_search_dialog(stack.overlays, handles));
  // The inputs are built in this first pass; before it the column is empty.
  stack.pass();
  EXPECT_TRUE(stack.shows("Search journal"));
  EXPECT_TRUE(stack.shows("From date (YYYY-MM-DD)"));
  EXPECT_TRUE(stack.shows("Until date, excluded (YYYY-MM-DD)"));
  auto inputs = widgets<qti::QuorrelTextInput>();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]->text_value(), "2024-05-01");
  EXPECT_EQ(inputs[1]->text_value(), "2024-06-01");
  EXPECT_EQ(inputs[2]->text_value(), "walk");
  // Calls the callback as typing would. It writes only to the dialog's state, so finding the same
  // widget after the pass shows that nothing was rebuilt.
  inputs[1]->on_change("2024-5-2");
  stack.pass();
  EXPECT_EQ(widgets<qti::QuorrelTextInput>().at(1), inputs[1]) << "typing does not rebuild";
  stack.press("Search");
  stack.pass();
  EXPECT_TRUE(stack.shows("Enter a valid answer."));
  // Collected again, because the refused Search replaced the inputs and the earlier pointers no
  // longer hold.
  inputs = widgets<qti::QuorrelTextInput>();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[1]->text_value(), "2024-5-2") << "rebuilt with what was typed";
  EXPECT_EQ(view().search, "walk");
  inputs[1]->on_change("2024-05-20");
  inputs[2]->on_change("sun");
  stack.press("Search");
  // This one pass sees the done flag, queues the close and carries it out.
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
  EXPECT_EQ(view().to_date, "2024-05-20");
  EXPECT_EQ(view().search, "sun");

  // Cancel changes nothing; a stale context closes the dialog by itself.
  ASSERT_TRUE(open_journal_search_dialog(stack.overlays, handles));
  stack.pass();
  widgets<qti::QuorrelTextInput>().at(2)->on_change("rain");
  stack.press("Cancel");
  // No pass is needed, as Cancel closes the dialog itself; "rain" was only in that dialog's state
  // and goes with it.
  EXPECT_EQ(stack.open_count(), 0u);
  EXPECT_EQ(view().search, "sun");
  ASSERT_TRUE(open_journal_search_dialog(stack.overlays, handles));
  stack.pass();
  // Makes the context held by the open dialog stale, so its next frame closes it.
  wb::wellbeing_controller_reset(handles);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
  EXPECT_FALSE(open_journal_search_dialog(stack.overlays, handles)) << "no store owner, no dialog";
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
