// The drawers' building blocks on a real controller with the real list view
// and overlay runtime: the row viewport (worked examples and seeded random
// scroll, resize and count sequences), the widget fade against a full
// rebuild, and the standard progress dialog's frame in narrow and wide
// windows.
#include <functional>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "host/app/host_dialogs.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_widgets/layout/viewport.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "host/app/account_data.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "shell/drawers/drawer_container.hpp"
#include "appthemes/app_themes.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/drawer/drawer.hpp"
#include "shell/drawers/calendar_form.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "shell/drawers/calendar_records.hpp"
#include "shell/drawers/colour_hex_entry.hpp"
#include "shell/drawers/colour_picker_dialog.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "standin/temp_dir.hpp"
#include "standin/services/test_native_services.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_texts/translations.hpp"
#include "external_calendars/records.hpp"
#include "session_cache/client_state.hpp"
#include "shell/drawers/row_viewport.hpp"
#include "shell/hints.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {
namespace {

namespace lv = daxo::quorrel_widgets::quorrel_list_view;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qw = daxo::quorrel_widgets;
namespace qcal = daxo::quorrel_widgets::calendar;
namespace ns = daxo::quorrel_app::native_services;
using qw::quorrel_text::QuorrelText;
using qc::testing::TestWidget;

// ---- row viewport: the mount range ---------------------------------------

void put_visible(ViewportState& v, std::uint64_t first, std::uint64_t last) {
  // Publishes a visible range through the viewport's handle, so no list view is needed. Both ends
  // are inclusive: rows 5 to 10 make a count of 10 - 5 + 1 = 6.
  v.handle->set_range(lv::VisibleRange{1, last, first, last - first + 1, v.row_count});
}
// Sets the mounted rows and the report that goes with them, since the two are read together:
// visible indices are taken relative to mounted.first when there is no report. The last two flags
// say whether rows exist before and after the range; rows 4 to 11 of 20 give true and true.
void put_mounted(ViewportState& v, RowRange m) {
  v.mounted = m;
  v.handle->set_report(lv::MountReport{m.first, m.last - m.first + 1, v.row_count, m.first > 0, m.last + 1 < v.row_count});
}

TEST(RowViewport, MountRangeWorkedExamples) {
  // An empty optional means the value was never set, which differs from a range starting at 0:
  // without a visible range the initial row count decides what is mounted.
  struct Case {
    const char* name;
    std::uint64_t n, overscan, initial;
    std::optional<RowRange> mounted, last_visible, visible;
    std::optional<RowRange> want;
  };
  // The columns are row count, overscan, initial rows, then the mounted, last visible, visible and
  // wanted ranges, all inclusive. For example, rows 50 to 60 of a list of 10 clamp to row 9, and
  // an overscan of 2 then adds rows 7 and 8, giving 7 to 9.
  const Case cases[] = {
      {"no rows", 0, 2, 12, {}, {}, RowRange{0, 3}, std::nullopt},
      {"before any visible range: initial rows", 40, 2, 12, {}, {}, {}, RowRange{0, 11}},
      {"initial rows capped by the count", 5, 2, 12, {}, {}, {}, RowRange{0, 4}},
      {"drawer's 18 initial rows", 30, 1, 18, {}, {}, {}, RowRange{0, 17}},
      {"visible past the end is clamped", 10, 2, 12, {}, {}, RowRange{50, 60}, RowRange{7, 9}},
      {"same visible range changes nothing", 20, 1, 12, RowRange{4, 11}, RowRange{5, 10}, RowRange{5, 10},
       RowRange{4, 11}},
      {"move down is limited by the hysteresis", 20, 1, 12, RowRange{4, 11}, RowRange{5, 10}, RowRange{7, 12},
       RowRange{7, 12}},
      {"a jump mounts exactly the visible rows", 100, 1, 12, RowRange{4, 11}, RowRange{5, 10},
       RowRange{80, 90}, RowRange{80, 90}},
      {"after the jump the range stays", 100, 1, 12, RowRange{80, 90}, RowRange{80, 90}, RowRange{80, 90},
       RowRange{80, 90}},
      {"move up widens above", 100, 2, 12, {}, RowRange{50, 60}, RowRange{40, 50}, RowRange{37, 51}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new state for each case keeps one case's ranges from steering the next, as the result
    // depends on what was mounted and visible before.
    ViewportState v = viewport_state_new(k.n);
    v.overscan = k.overscan;
    v.initial_rows = k.initial;
    if (k.mounted) put_mounted(v, *k.mounted);
    v.last_visible = k.last_visible;
    if (k.visible) put_visible(v, k.visible->first, k.visible->last);
    EXPECT_EQ(viewport_mount_range(v), k.want);
  }
  // Relative indices: without a report the cell counts from mounted first.
  ViewportState v = viewport_state_new(100);
  // Assigned directly, not through put_mounted, so that no report exists. Visible rows 2 to 4 then
  // mean 30 + 2 = 32 to 30 + 4 = 34.
  v.mounted = RowRange{30, 40};
  put_visible(v, 2, 4);
  viewport_remember_visible(v);
  EXPECT_EQ(v.last_visible, (RowRange{32, 34}));
  // Saturating: the largest indices clamp instead of wrapping.
  put_visible(v, UINT64_MAX - 1, UINT64_MAX);
  // Adding 30 to the largest index would wrap round to a small row. The sum saturates and is then
  // cut to the last of the 100 rows, so both ends become 99.
  viewport_remember_visible(v);
  EXPECT_EQ(v.last_visible, (RowRange{99, 99}));
}

TEST(RowViewport, ExtentsAndVisibleRowsFromPrefixSums) {
  ViewportState v = viewport_state_new(4);
  EXPECT_FALSE(viewport_set_row_heights(v, {44, 92}));                       // one per row
  EXPECT_FALSE(viewport_set_row_heights(v, {44, std::nanf(""), 44, 44}));    // finite
  // The setter answers true when the stored heights changed. Its two refusals above left the state
  // as it was, so this is the first set that takes effect.
  EXPECT_TRUE(viewport_set_row_heights(v, {44, 92, -5, 60}));
  EXPECT_FALSE(viewport_set_row_heights(v, {44, 92, 0, 60}));  // negative counted as 0: unchanged
  // The second index is exclusive here, unlike the inclusive RowRange. Rows 0 to 3 add up to 196,
  // and three gaps of 12 make 232.
  EXPECT_FLOAT_EQ(viewport_rows_extent(v, 0, 4, 12), 44 + 92 + 0 + 60 + 3 * 12);
  EXPECT_FLOAT_EQ(viewport_rows_extent(v, 1, 2, 12), 92);
  EXPECT_FLOAT_EQ(viewport_rows_extent(v, 2, 2, 12), 0);
  // A reversed range is empty and gives 0, not a negative extent.
  EXPECT_FLOAT_EQ(viewport_rows_extent(v, 3, 1, 12), 0);
  // An end past the list is cut to the row count, leaving rows 2 and 3 with the one gap between
  // them: 0 + 60 + 12 = 72.
  EXPECT_FLOAT_EQ(viewport_rows_extent(v, 2, 99, 12), 0 + 60 + 12);
  // Tops: 0, 56, 160, 172.
  struct Case {
    float offset, extent;
    RowRange want;
  };
  // A gap belongs to the row above it: 55.9 lies in the gap after row 0, so row 0 still counts.
  // The lower edge is exclusive: 56 + 104 = 160 just touches the top of row 2 and leaves it out,
  // while 104.5 brings it in. An offset past the end gives the last row. A negative offset is
  // raised to 0 first, so -20 with an extent of 57 covers 0 to 57 and reaches row 1 at 56.
  for (const Case& k : {Case{0, 10, {0, 0}}, Case{55.9f, 1, {0, 1}}, Case{56, 104, {1, 1}},
                        Case{56, 104.5f, {1, 2}}, Case{171, 500, {2, 3}}, Case{5000, 10, {3, 3}},
                        Case{-20, 57, {0, 1}}}) {
    EXPECT_EQ(viewport_visible_rows(v, k.offset, k.extent, 12), k.want) << k.offset << " " << k.extent;
  }
  // An empty list has no row to name, so the answer is no range rather than row 0.
  EXPECT_EQ(viewport_visible_rows(viewport_state_new(0), 0, 100, 12), std::nullopt);
}

// ---- row viewport on a controller ---------------------------------------

struct ViewportFixture {
  std::unique_ptr<qc::Controller> c = std::make_unique<qc::Controller>(qc::ViewportMetrics{400, 800, 1});
  qc::WidgetId list = 0;
  ViewportState v;
  // Kept beside the state so that the heights the test drew are at hand; the viewport gets its own
  // through viewport_set_row_heights.
  std::vector<float> heights;
  // Counts calls of the row builder. It tells a row that was kept from one that was built again
  // with the same content.
  int built = 0;
  static constexpr float kGap = 12;

  ViewportFixture() {
    qc::LayoutParams p;
    p.clip = true;
    auto view = std::make_unique<lv::QuorrelListView>();
    // The list's gap must equal the one passed to viewport_mount. The spacers are sized from the
    // prefix sums, and with two different gaps they would no longer fill the place of the
    // unmounted rows.
    view->item_gap = kGap;
    list = qc::controller_insert_widget(*c, std::nullopt, {{0, 0}, {2, 2}}, p, std::move(view));
  }
  lv::QuorrelListView& view() { return *lv::find_list_view(*c, list); }
  // Starts a list of n rows with random heights from 44 to 92. The old viewport is reset on the
  // controller before the state is replaced, because the state holds the ids of the mounted
  // widgets; replacing it first would leave them in the list with nobody to remove them.
  void rows(std::uint64_t n, std::mt19937& rng) {
    viewport_reset(v, *c);
    v = viewport_state_new(n);
    heights.assign(n, 0);
    std::uniform_int_distribution<int> h(44, 92);
    for (float& x : heights) x = static_cast<float>(h(rng));
    // With n = 0 there is nothing to change and the setter has no reason to answer true, so the
    // check is skipped for an empty list.
    ASSERT_TRUE(n == 0 || viewport_set_row_heights(v, heights));
  }
  // Mounts what the current visible range asks for and lays it out. The flush is what tells the
  // list its extent, so a change of size or offset may need a second call before the mounted rows
  // fit it.
  void mount() {
    viewport_mount(v, *c, list, [this](std::uint64_t i) {
      ++built;
      // The row's index is in its name, so a failing test shows which row a widget was built for.
      auto w = std::make_unique<TestWidget>("row" + std::to_string(i));
      return ViewportRow{std::move(w), {}, {}};
    }, kGap);
    qc::controller_flush_layout(*c);
  }
  float total() const { return viewport_rows_extent(v, 0, v.row_count, kGap); }
  // Sum of the children's heights and gaps, in logical pixels.
  float children_extent() {
    // Assigned frames are in window units, 2 to the full height: in a window 800 high at scale 1,
    // a row of 44 has a size of 0.11, and 0.11 * 800 / 2 gives 44 again.
    const qc::WidgetNode* n = c->node(list);
    float sum = 0;
    for (qc::WidgetId ch : n->children) sum += c->node(ch)->assigned_frame.size.y * c->metrics.height_px / 2 / c->metrics.scale;
    // The child count is unsigned, so an empty list is handled apart; 0 - 1 would otherwise wrap
    // to a huge number of gaps.
    return sum + kGap * static_cast<float>(n->children.empty() ? 0 : n->children.size() - 1);
  }
};

TEST(RowViewport, SeededScrollResizeAndCountSequences) {
  // A fixed seed makes the sequence repeat from run to run. The engine's numbers are set by the
  // standard but the distributions' results are not, so another standard library may walk through
  // other steps.
  std::mt19937 rng(5321);
  ViewportFixture f;
  f.rows(60, rng);
  f.mount();
  // No visible range has been reported yet, so the first mount takes the initial 12 rows.
  EXPECT_EQ(f.v.mounted, (RowRange{0, 11}));
  int scrolled_away = 0;  // steps whose mounted rows start below the top
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // One step in ten changes the row count on average, one resizes the window, and the remaining
    // eight scroll.
    const int what = std::uniform_int_distribution<int>(0, 9)(rng);
    if (what == 0) {
      const std::uint64_t counts[] = {0, 1, 3, 60, 250};
      f.rows(counts[std::uniform_int_distribution<int>(0, 4)(rng)], rng);
    } else if (what == 1) {
      const float w = static_cast<float>(std::uniform_int_distribution<int>(200, 900)(rng));
      const float h = static_cast<float>(std::uniform_int_distribution<int>(300, 1200)(rng));
      // Some of the resizes double the scale. Pixels and logical pixels then differ, which would
      // show up a conversion that forgets to divide by it.
      qc::controller_set_display_scale(*f.c, {w, h, what == 1 && step % 3 == 0 ? 2.0f : 1.0f});
    } else {
      auto& axis = f.view().scroll_axis;
      // The offset is written straight into the axis. The lower bound on the maximum keeps the
      // distribution's interval valid when the rows are shorter than the window.
      axis.offset = std::uniform_real_distribution<float>(0, std::max(axis.maximum, 0.0f))(rng);
    }
    // Taken after the change and before mounting. When the count changed, the viewport is new and
    // has nothing mounted, so the check for kept widgets further down skips such a step.
    const std::vector<qc::WidgetId> before = f.v.mounted_rows;
    const std::optional<RowRange> was = f.v.mounted;
    f.mount();
    f.mount();  // the list now knows its extent and offset
    if (f.v.row_count == 0) {
      // With no rows, nothing stays behind: no range, no spacer, and the report is back to its
      // default.
      EXPECT_FALSE(f.v.mounted);
      EXPECT_TRUE(f.c->node(f.list)->children.empty());
      EXPECT_EQ(f.v.handle->report(), lv::MountReport{});
      continue;
    }
    const RowRange m = *f.v.mounted;
    // Counted for the check after the loop that the sequence did leave the top of the list.
    if (m.first > 0) ++scrolled_away;
    ASSERT_EQ(f.v.mounted_rows.size(), m.last - m.first + 1);
    // The mounted rows cover the visible ones.
    const auto& axis = f.view().scroll_axis;
    // Worked out afresh from the offset and the prefix sums, not read from the viewport's own
    // record, so that an error in that record cannot hide itself.
    const std::optional<RowRange> seen = viewport_visible_rows(f.v, axis.offset, axis.viewport_extent, f.kGap);
    ASSERT_TRUE(seen);
    EXPECT_LE(m.first, seen->first);
    EXPECT_GE(m.last, seen->last);
    // Spacers and rows add up to the whole list.
    EXPECT_NEAR(f.children_extent(), f.total(), 0.05f);
    // Children in order: leading spacer, rows, trailing spacer.
    const std::vector<qc::WidgetId>& kids = f.c->node(f.list)->children;
    std::size_t k = f.v.leading_spacer ? 1 : 0;
    for (qc::WidgetId row : f.v.mounted_rows) ASSERT_EQ(kids.at(k++), row);
    // Rows kept across the step keep their widgets.
    if (was && before.size() == was->last - was->first + 1) {
      // Walks the rows found in both the old and the new range. If the first of the two mounts
      // dropped a row and the second built it again, the old id has no node any more and the row
      // is passed over; a row whose old node is still there must be the same widget.
      for (std::uint64_t i = std::max(was->first, m.first); i <= std::min(was->last, m.last); ++i) {
        if (i - was->first < before.size() && f.c->node(before[i - was->first])) {
          EXPECT_EQ(f.v.mounted_rows[i - m.first], before[i - was->first]) << i;
        }
      }
    }
    // An unchanged frame edits nothing.
    const std::uint64_t structure = f.c->structure_generation, layout = f.c->layout_generation;
    const int built = f.built;
    // A further mount at the same offset. The controller's structure and layout generations and
    // the builder count must all stand still; otherwise an idle drawer would do layout work in
    // each frame.
    f.mount();
    EXPECT_EQ(f.c->structure_generation, structure);
    EXPECT_EQ(f.c->layout_generation, layout);
    EXPECT_EQ(f.built, built);
  }
  // Guards the test itself: had the list stayed near its top, the checks on covering and reuse
  // would have passed without trying anything.
  EXPECT_GT(scrolled_away, 100);
}

// ---- widget fade ---------------------------------------------------------

// A root with a column of painted leaves; the faded node is a middle branch
// with children of its own.
struct FadeScene {
  std::unique_ptr<qc::Controller> c = std::make_unique<qc::Controller>(qc::ViewportMetrics{600, 400, 1});
  qc::WidgetId root = 0, branch = 0;
  // Plain pointers to widgets the controller owns; they are valid as long as the controller keeps
  // those widgets.
  std::vector<TestWidget*> leaves;
  // An opacity passed here is set on the node before the first composition. A scene built this way
  // never goes through set_widget_opacity and can serve as the reference for one that did.
  explicit FadeScene(float branch_opacity = 1) {
    root = qc::controller_insert_widget(*c, std::nullopt, {{0, 0}, {2, 2}}, {}, leaf("root"));
    branch = qc::controller_add_child_widget(*c, root, {{0, 0.2f}, {1.5f, 1}}, {}, leaf("branch"));
    // Leaves 0 and 1 hang under the branch, 2 and 3 under the root. A fade of the branch must
    // therefore change some drawings and leave others alone.
    for (int i = 0; i < 4; ++i) {
      const float y = 0.6f - 0.3f * static_cast<float>(i);
      qc::controller_add_child_widget(*c, i < 2 ? branch : root, {{0.1f, y}, {0.5f, 0.2f}}, {},
                                      leaf("leaf" + std::to_string(i)));
    }
    if (branch_opacity != 1) c->node(branch)->opacity = branch_opacity;
    // Layout and one composition up front, so that the scene has retained drawings to rescale and
    // no dirty marks left over from building.
    qc::controller_flush_layout(*c);
    qc::controller_scene_compose(*c);
  }
  std::unique_ptr<TestWidget> leaf(std::string name) {
    auto w = std::make_unique<TestWidget>(name);
    w->colour = {0.2f, 0.4f, 0.6f, 0.8f};
    // The pointer is noted before ownership moves to the caller and on to the controller.
    leaves.push_back(w.get());
    return w;
  }
  // The sum over all widgets: a repaint anywhere, not just in the branch, makes it grow.
  int paints() const {
    int n = 0;
    for (const TestWidget* w : leaves) n += w->paint_count;
    return n;
  }
  // Looks at both marks on every node, since a change can be flagged on the node itself or on the
  // subtree above it.
  bool any_scene_dirty() const {
    for (const auto& n : c->nodes) {
      if (n.subtree_scene_dirty || n.scene_dirty) return true;
    }
    return false;
  }
};

// Batches equal apart from opacities within 1e-6.
void expect_same_scene(const std::vector<qc::SceneBatch>& got, const std::vector<qc::SceneBatch>& want) {
  // Different sizes end just this helper, not the calling test, but they do keep the loop below
  // from reading past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  std::vector<qc::SceneBatch> a = got, b = want;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Opacity is compared with a tolerance, because scaling a value in steps rounds differently
    // from setting it once. It is then cleared on both sides, so that the dump can compare
    // everything else exactly.
    EXPECT_NEAR(a[i].opacity, b[i].opacity, 1e-6) << i;
    a[i].opacity = b[i].opacity = 0;
    // Drawing ids carry the controller's serial.
    a[i].id = b[i].id = 0;
  }
  EXPECT_EQ(qc::scene_dump(a), qc::scene_dump(b));
}

TEST(WidgetFade, RescalesRetainedAlphasAndEqualsARebuild) {
  // Fades down and up again, in several steps, and through 0. All start from an opacity of 1.
  for (const std::vector<float>& steps : std::vector<std::vector<float>>{{0.3f, 1.0f}, {0.5f, 0.25f, 0.75f}, {0.0f, 0.6f}}) {
    FadeScene f;
    for (float o : steps) {
      SCOPED_TRACE(o);
      // The counts and generations are read before the fade so that the checks below measure this
      // step alone.
      const int paints = f.paints();
      const std::uint64_t layout = f.c->layout_generation, rescaled = f.c->activity.retained_opacity;
      const float old = f.c->node(f.branch)->opacity;
      set_widget_opacity(*f.c, f.branch, o);
      EXPECT_FALSE(f.c->needs_layout);
      // Rescaling multiplies the retained alphas by new over old: from 0.5 to 0.25 it is a factor
      // of 0.5. From 0 no such factor exists, as the old alphas have been lost, so that way back
      // marks the subtree for rebuilding.
      if (old > 0 && o > 0) {
        // Nothing to merge again: the alphas were scaled where they are.
        EXPECT_FALSE(f.any_scene_dirty());
        EXPECT_EQ(f.c->activity.retained_opacity, rescaled + 1);
      } else if (old == 0) {
        EXPECT_TRUE(f.c->node(f.branch)->subtree_scene_dirty);  // from 0: rebuilt
      }
      const std::vector<qc::SceneBatch> got = qc::controller_scene_compose(*f.c).batches;
      // Checked after the composition, so it covers the rebuild from 0 as well: even that merges
      // existing paint output without painting a widget again.
      EXPECT_EQ(f.paints(), paints);
      EXPECT_EQ(f.c->layout_generation, layout);
      // Built at the target opacity from the start. Comparing after each step, not just the last,
      // keeps rounding from adding up unnoticed.
      FadeScene fresh(o);
      expect_same_scene(got, qc::controller_scene_compose(*fresh.c).batches);
    }
  }
}

// The composition takes the new alphas into its batches only when it still
// describes the scene: a fade with a repaint pending elsewhere in the root, a
// second fade before any composition, and a fade of the root itself all
// compose to what a scene built at the final opacities gives.
TEST(WidgetFade, ComposedBatchesFollowWhateverIsPending) {
  struct Case {
    const char* what;
    std::function<void(FadeScene&)> run;
    // The opacities the branch and the root have at the end of run; the reference scene is built
    // from these.
    float branch, root;
  };
  const std::vector<Case> cases{
      {"a repaint pending beside the branch",
       [](FadeScene& f) {
         // The root's last child is a leaf outside the branch, so the pending repaint and the fade
         // touch different parts of the same root.
         qc::controller_invalidate_widget(*f.c, f.c->node(f.root)->children.back());
         set_widget_opacity(*f.c, f.branch, 0.5f);
       },
       0.5f, 1.0f},
      {"two fades before a composition",
       [](FadeScene& f) {
         set_widget_opacity(*f.c, f.branch, 0.5f);
         // The second call must scale from 0.5, the value just set, not from the 1 that was last
         // composed; otherwise the result would be wrong by a factor of two.
         set_widget_opacity(*f.c, f.branch, 0.25f);
       },
       0.25f, 1.0f},
      {"the branch, composed, then the root",
       [](FadeScene& f) {
         set_widget_opacity(*f.c, f.branch, 0.5f);
         (void)qc::controller_scene_compose(*f.c);
         // The branch's alphas already carry its 0.5. The root's fade multiplies on top of that,
         // so leaves inside the branch end at 0.3 of their own alpha.
         set_widget_opacity(*f.c, f.root, 0.6f);
       },
       0.5f, 0.6f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FadeScene f;
    k.run(f);
    std::vector<qc::SceneBatch> got = qc::controller_scene_compose(*f.c).batches;
    FadeScene fresh(k.branch);
    // The root's opacity is written after the constructor has composed, so the scene is marked
    // stale by hand; a plain field write on the node tells the controller nothing.
    fresh.c->node(fresh.root)->opacity = k.root;
    qc::controller_invalidate_subtree_scene(*fresh.c, fresh.root);
    std::vector<qc::SceneBatch> want = qc::controller_scene_compose(*fresh.c).batches;
    // The fresh scene was painted once more: its contents' generations differ.
    for (auto* list : {&got, &want}) {
      for (qc::SceneBatch& b : *list) b.content_signature = 0;
    }
    expect_same_scene(got, want);
  }
}

TEST(WidgetFade, EpsilonClampAndUnknownIds) {
  FadeScene f;
  // A fade and a composition first, so that the generation read next belongs to a settled scene.
  set_widget_opacity(*f.c, f.branch, 0.4f);
  (void)qc::controller_scene_compose(*f.c);
  const std::uint64_t scene = f.c->scene_generation;
  // Setting the value in force again moves neither the scene generation nor needs_compose, so a
  // fade that has arrived costs nothing further.
  set_widget_opacity(*f.c, f.branch, 0.4f);
  set_widget_opacity(*f.c, f.branch, 0.4f + 1e-8f);
  EXPECT_EQ(f.c->scene_generation, scene);
  EXPECT_FALSE(f.c->needs_compose);
  // Values above 1 are cut to 1.
  set_widget_opacity(*f.c, f.branch, 1.5f);
  EXPECT_EQ(f.c->node(f.branch)->opacity, 1.0f);
  // A NaN becomes 0. Kept as it is, it would spread through each later multiplication and compare
  // unequal to itself, so the widget could not settle.
  set_widget_opacity(*f.c, f.branch, std::nanf(""));
  EXPECT_EQ(f.c->node(f.branch)->opacity, 0.0f);
  set_widget_opacity(*f.c, 987654, 0.5f);  // not in the tree: nothing
  // A node that has drawn nothing yet is rebuilt, not rescaled.
  qc::Controller c{qc::ViewportMetrics{100, 100, 1}};
  // This widget is inserted but never composed, so there are no retained alphas to scale; the
  // counter stays at 0 and the subtree is marked instead.
  const qc::WidgetId w = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {1, 1}}, {}, std::make_unique<TestWidget>());
  set_widget_opacity(c, w, 0.5f);
  EXPECT_EQ(c.activity.retained_opacity, 0u);
  EXPECT_TRUE(c.node(w)->subtree_scene_dirty);
}

// ---- standard progress dialog --------------------------------------------

struct DialogFixture {
  std::unique_ptr<qc::Controller> c;
  ov::OverlayHandles h = ov::app_runtime_new();
  explicit DialogFixture(float w, float hgt) : c(std::make_unique<qc::Controller>(qc::ViewportMetrics{w, hgt, 1})) {}
  // Runs the overlay pass and then the layout, three times over, so that sizes measured by one
  // layout can be used by the next pass. Frames and overlay contents are read after this.
  void pass() {
    for (int i = 0; i < 3; ++i) {
      ov::overlay_runtime_frame_pass(h, *c);
      qc::controller_flush_layout(*c);
    }
  }
  // Index 0 is the overlay opened first; a dialog opened over it is 1. `at` throws when no such
  // overlay is open.
  const ov::OverlayEntry& entry(std::size_t i) { return h.runtime->rt.stack.at(i); }
  // The widget must have been laid out already, because its frame is dereferenced unchecked. The
  // rect holds a centre and a size, so an upper edge is cy - h / 2.
  ov::LogicalRect logical(qc::WidgetId w) { return ov::frame_to_logical(*qc::controller_widget_frame(*c, w), c->metrics); }
};

TEST(StandardDialog, FrameValuesAndSizeInNarrowAndWideWindows) {
  const ov::DialogOptions o = host::standard_dialog_frame("T", {});
  EXPECT_EQ(o.min_size->w, 240);
  // The minimum of 240 and the maximum of 480 bound the width; the margins of 24 on each side come
  // on top, and the windows below try each of these limits.
  EXPECT_EQ(o.max_size->w, 480);
  EXPECT_EQ(o.max_size->h, 0);
  EXPECT_EQ(o.margins->left, 24);
  EXPECT_EQ(o.margins->bottom, 24);
  EXPECT_EQ(o.title_font_size, 15);
  EXPECT_EQ(o.first_value, 72);
  EXPECT_EQ(o.second_value, 72);
  EXPECT_TRUE(o.has_title && o.has_buttons && o.wrap_buttons);
  EXPECT_EQ(o.size_mode, ov::kDialogSizeContent);

  // At 200 the margins would leave 152, less than the minimum; at 600 and 1200 they leave 552 and
  // 1152, more than the maximum.
  for (float width : {200.0f, 600.0f, 1200.0f}) {
    for (const char* text : {"", "Importing"}) {
      SCOPED_TRACE(std::to_string(width) + " '" + text + "'");
      DialogFixture f(width, 700);
      host::DialogDescription d;
      d.title = text;
      d.message->set("Creating calendar...", true);
      int hooked = 0;
      // The description's hook is handed the overlay's handles and id. The count shows that the
      // frame passes do call it.
      d.hook = [&hooked](const ov::OverlayHandles&, ov::OverlayId) { ++hooked; };
      const ov::OverlayId id = host::overlay_open_standard_dialog(f.h, host::dialog_style_from_theme(), std::move(d));
      f.pass();
      EXPECT_TRUE(ov::overlay_is_open(f.h, id));
      EXPECT_GT(hooked, 0);
      ASSERT_EQ(f.h.runtime->rt.stack.size(), 1u);
      const std::optional<ov::LogicalRect> r = f.logical(f.entry(0).surface);
      // The title row (also for an empty title): 15 + 5 high, then a gap of
      // 12 before the body.
      const qc::WidgetId title = f.c->node(f.entry(0).content)->children.at(0);
      const qc::WidgetId body = f.c->node(f.entry(0).content)->children.at(1);
      EXPECT_NEAR(f.logical(title).h, 20, 0.5f);
      EXPECT_NEAR((f.logical(body).cy - f.logical(body).h / 2) - (f.logical(title).cy - f.logical(title).h / 2), 32, 0.5f);
      // Never narrower than 240 (the minimum wins over the margins in a
      // narrow window), never wider than 480.
      EXPECT_GE(r->w, 240 - 0.5f);
      EXPECT_LE(r->w, 480 + 0.5f);
      // 288 is the minimum of 240 plus two margins of 24. Below that the dialog may reach into its
      // margins, from there on it must respect them.
      if (width >= 288) {
        EXPECT_LE(r->w, width - 48 + 0.5f);
      }
      // The window is 700 high and the margins take 48, which leaves 652 for the dialog.
      EXPECT_LE(r->h, 700 - 48 + 0.5f);
      EXPECT_GE(r->h, 1);
    }
  }
}

// ---- hex code entry --------------------------------------------------------

TEST(ColourHexEntry, OkFollowsTheTextAndHandsItOnAsTyped) {
  DialogFixture f(800, 600);
  // The cell shared by the entry and the colour picker: "OK" puts the text here, and the picker
  // takes it out. Empty means that nothing was confirmed.
  auto pending = std::make_shared<std::optional<std::string>>();
  auto state = colour_hex_entry_state_new("#BEDCF5", pending);
  int wakes = 0;
  // Called when the text turns valid or invalid, so that a frame is drawn for the changed button.
  state->wake = [&wakes] { ++wakes; };
  const ov::OverlayId id = open_colour_hex_entry_dialog(f.h, state);
  f.pass();
  ASSERT_TRUE(ov::overlay_is_open(f.h, id));
  // The input holds the picker's colour and "OK" is enabled.
  std::function<qw::quorrel_text_input::QuorrelTextInput*(qc::WidgetId)> find =
      [&](qc::WidgetId w) -> qw::quorrel_text_input::QuorrelTextInput* {
    // Searches depth first and returns the first text input. It is held in a std::function because
    // a lambda cannot name itself to recurse.
    if (auto* in = widget_as<qw::quorrel_text_input::QuorrelTextInput>(*f.c, w)) return in;
    for (qc::WidgetId ch : f.c->node(w)->children)
      if (auto* in = find(ch)) return in;
    return nullptr;
  };
  auto* input = find(f.entry(0).surface);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->text_value(), "#BEDCF5");
  EXPECT_TRUE(state->valid->get());
  const ov::LogicalRect r = ov::frame_to_logical(*qc::controller_widget_frame(*f.c, f.entry(0).surface), f.c->metrics);
  // The dialog's own limits, 220 to 420, which are narrower than those of the standard dialog.
  EXPECT_GE(r.w, 220 - 0.5f);
  EXPECT_LE(r.w, 420 + 0.5f);
  // The input and the prompt above it take the body's width: the whole code
  // and the whole prompt are in view.
  const qc::WidgetId body = f.c->node(f.entry(0).content)->children.at(1);
  // The prompt is the body's first child and the input its second.
  const qc::WidgetId prompt = f.c->node(body)->children.at(0);
  const float body_width = f.logical(body).w;
  EXPECT_GT(body_width, 200);
  EXPECT_NEAR(f.logical(prompt).w, body_width, 1.0f);
  EXPECT_NEAR(f.logical(f.c->node(body)->children.at(1)).w, body_width, 1.0f);

  // Each text in turn through the input's change: whether OK is enabled,
  // and the wake-ups so far (one per change of state only).
  const struct {
    const char* text;
    bool valid;
    int wakes;
  } steps[] = {{"#BEDCF", false, 1},  {"#BEDC", false, 1},  {"#BEDCF5", true, 2},   {"#bedcf5", true, 2},
               {"1A2B3C", true, 2},   {"#ABC", false, 3},   {"1A2B3C4", false, 3},  {"# 1A2B3C", false, 3},
               {"", false, 3},        {" #1a2B3c\t", true, 4}, {"#GGGGGG", false, 5}, {"  3f7a2c ", true, 6}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    // Calls the handler the input would call, without typing into the widget. A code reads with
    // six hex digits in either case, one optional # in front and blanks around it. Three, five or
    // seven digits, a blank after the # and letters past F are refused. "#BEDCF" turns the state
    // invalid (wake 1), "#BEDC" leaves it so (still 1), and "#BEDCF5" turns it valid (2).
    input->on_change(s.text);
    EXPECT_EQ(state->valid->get(), s.valid);
    EXPECT_EQ(wakes, s.wakes);
  }
  // OK hands the text on exactly as typed; the picker normalises it.
  colour_hex_entry_confirm(*state);
  EXPECT_EQ(*pending, std::optional<std::string>("  3f7a2c "));
  // A text that does not read hands nothing on.
  *pending = std::nullopt;
  // Five digits make the state invalid, so a confirm that arrives all the same, past the disabled
  // button, leaves the cell empty.
  colour_hex_entry_on_change(*state, "#12345");
  colour_hex_entry_confirm(*state);
  EXPECT_FALSE(pending->has_value());
  // The pass after closing lets the runtime take the dialog's widgets off the controller before
  // the fixture goes.
  ov::overlay_close(f.h, id);
  f.pass();
}

// ---- colour picker dialog ------------------------------------------------

template <class W>
W* find_widget(qc::Controller& c, qc::WidgetId w) {
  // Depth first, the widget itself before its children, so the outermost match wins. The id must
  // belong to a node in the tree, as its children are read without a check.
  if (auto* found = widget_as<W>(c, w)) return found;
  for (qc::WidgetId ch : c.node(w)->children)
    if (auto* found = find_widget<W>(c, ch)) return found;
  return nullptr;
}

// Adds to the dialog fixture a file storage in a folder of its own, a settable account and a list
// of the colours handed on. An empty user stands for signed out.
struct PickerDialogFixture : DialogFixture {
  daxo::standin::TempDir home;
  std::shared_ptr<ns::SecureStorage> storage;
  std::string user;
  std::vector<std::string> chosen;
  explicit PickerDialogFixture(std::string account) : DialogFixture(900, 800), user(std::move(account)) {
    ns::SecureStorageSettings s = ns::SecureStorageSettings::defaults();
    // The folder's path is captured by value, so the settings do not depend on this fixture's
    // members.
    s.base_folder = [folder = home.path().string()] { return std::optional<std::string>(folder); };
    storage = ns::make_file_secure_storage(s);
  }
  // Both ports look at the members when called. A test can therefore change user while the dialog
  // is open and so play a change of account.
  ColourPickerDialogPorts ports() {
    return {[this] { return storage; },
            [this] { return user.empty() ? std::nullopt : std::optional<std::string>(user); }};
  }
  // Opens the dialog on the field's text and returns its state after a pass, when the picker
  // widget exists and can be searched for.
  std::shared_ptr<ColourPickerDialogState> open(std::string_view field) {
    auto [id, state] = open_colour_picker_dialog(h, field, [this](const std::string& c) { chosen.push_back(c); },
                                                 ports());
    pass();
    EXPECT_TRUE(ov::overlay_is_open(h, id));
    return state;
  }
  // Looks in the overlay at index 0, so an earlier picker dialog must have been closed and passed
  // before the next is opened.
  qw::quorrel_colour_picker::QuorrelColourPicker* picker() {
    return find_widget<qw::quorrel_colour_picker::QuorrelColourPicker>(*c, entry(0).surface);
  }
  // Reads the stored history back, not the dialog's copy, and so shows what was really remembered.
  std::vector<std::string> history(const std::string& account) {
    return host::colour_history_recent(storage.get(), account);
  }
  // The colours in the order the picker shows them, as upper-case codes that can be compared with
  // the history.
  std::vector<std::string> recent_row() {
    std::vector<std::string> out;
    for (const auto& rgb : picker()->recent) out.push_back(qw::quorrel_colour_picker::colour_hex_text(rgb));
    return out;
  }
};

TEST(ColourPickerDialog, OpensOnTheFieldColourAndSelectRemembersAndHandsItOn) {
  // The field's colour, or the default when it does not read.
  for (const auto& [field, want] : std::vector<std::pair<std::string, std::string>>{
           {"#bedcf5", "#BEDCF5"}, {"", "#1F7A8C"}, {"#ABC", "#1F7A8C"}, {" 293748 ", "#293748"}}) {
    SCOPED_TRACE(field);
    // An empty account, that is, signed out: the recent row has no history to show.
    PickerDialogFixture f("");
    auto state = f.open(field);
    // The text is normalised at opening: " 293748 " loses its blanks and gains the #, and
    // "#bedcf5" is put in capitals. Three digits do not read, so "#ABC" gives the default.
    EXPECT_EQ(*state->chosen, want);
    ASSERT_TRUE(f.picker());
    EXPECT_EQ(qw::quorrel_colour_picker::colour_hex_text(f.picker()->state().rgb), want);
    // The picker fills the dialog's body (it had no frame of its own, so in
    // a window it lay off the dialog and took no clicks).
    const qc::WidgetId picker_id = qc::controller_copy_child_ids(*f.c, f.c->node(f.entry(0).content)->children.at(1)).at(0);
    const std::optional<ov::LogicalRect> picker_rect = f.logical(picker_id);
    const std::optional<ov::LogicalRect> body_rect = f.logical(f.c->node(f.entry(0).content)->children.at(1));
    ASSERT_TRUE(picker_rect && body_rect);
    EXPECT_NEAR(picker_rect->w, body_rect->w, 0.5f);
    EXPECT_GT(picker_rect->h, 100.0f);
    EXPECT_FALSE(f.picker()->any_colour);
    EXPECT_TRUE(f.recent_row().empty());
    // The count and both ends pin the palette and its order, from the lightest blue at the front
    // to the dark one at the back.
    ASSERT_EQ(f.picker()->palette.size(), 49u);
    EXPECT_EQ(qw::quorrel_colour_picker::colour_hex_text(f.picker()->palette.front()), "#BEDCF5");
    EXPECT_EQ(qw::quorrel_colour_picker::colour_hex_text(f.picker()->palette.back()), "#293748");
    // Signed out: Select hands the colour on and remembers nothing.
    colour_picker_confirm(*state);
    EXPECT_EQ(f.chosen, std::vector<std::string>{want});
  }

  PickerDialogFixture f("u-colour-dialog-1");
  auto state = f.open("#bedcf5");
  // Signed in, Select does two things: it hands the colour on and puts it into the account's
  // history.
  colour_picker_confirm(*state);
  EXPECT_EQ(f.chosen, std::vector<std::string>{"#BEDCF5"});
  EXPECT_EQ(f.history("u-colour-dialog-1"), std::vector<std::string>{"#BEDCF5"});
  ov::overlay_close(f.h, f.entry(0).id);
  f.pass();
  // A history of two shows in the recent row, most recent first.
  host::colour_history_remember(f.storage.get(), "u-colour-dialog-1", "u-colour-dialog-1", "#0D3B66");
  // Opened again after the history grew, as the recent row is filled from it at opening.
  state = f.open("#000000");
  EXPECT_EQ(f.recent_row(), (std::vector<std::string>{"#0D3B66", "#BEDCF5"}));

  // The picker's hex button opens the entry over the dialog; a code
  // confirmed there (blanks around it) is applied at the next layout and
  // put first in the recent row.
  f.picker()->on_edit_hex(*state->chosen);
  f.pass();
  ASSERT_EQ(f.h.runtime->rt.stack.size(), 2u);
  auto* input = find_widget<qw::quorrel_text_input::QuorrelTextInput>(*f.c, f.entry(1).surface);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->text_value(), "#000000");
  // The entry is closed and its result written by hand, which leaves the picker in the same
  // position as after a confirm.
  ov::overlay_close(f.h, f.entry(1).id);
  *state->pending = "  0a0b0c ";
  f.pass();
  // The code is taken out of the cell once it has been applied, so a later layout does not apply
  // it a second time.
  EXPECT_FALSE(state->pending->has_value());
  EXPECT_EQ(*state->chosen, "#0A0B0C");
  // The row now has three colours, though the new one is in this dialog's row and not yet in the
  // stored history.
  EXPECT_EQ(f.recent_row(), (std::vector<std::string>{"#0A0B0C", "#0D3B66", "#BEDCF5"}));
  // The same code again, or one that does not read, changes nothing.
  for (const char* again : {"#0A0B0C", "#0A0B0"}) {
    *state->pending = again;
    // For a repeated colour the row does not gain a duplicate, and an unreadable code leaves the
    // choice alone; hence three in both cases.
    f.pass();
    EXPECT_EQ(*state->chosen, "#0A0B0C");
    EXPECT_EQ(f.recent_row().size(), 3u);
  }
  // Another account signed in since the opening: handed on, not remembered.
  f.user = "u-colour-dialog-2";
  // The dialog was opened for account 1 and account 2 is signed in now. Writing to either history
  // would put one account's choice into another's session, so both stay as they were.
  colour_picker_confirm(*state);
  EXPECT_EQ(f.chosen.back(), "#0A0B0C");
  EXPECT_EQ(f.history("u-colour-dialog-1"), (std::vector<std::string>{"#0D3B66", "#BEDCF5"}));
  EXPECT_TRUE(f.history("u-colour-dialog-2").empty());
  // Back on the account of the opening, the same state remembers the colour, and it goes to the
  // front of that account's history.
  f.user = "u-colour-dialog-1";
  colour_picker_confirm(*state);
  EXPECT_EQ(f.history("u-colour-dialog-1"), (std::vector<std::string>{"#0A0B0C", "#0D3B66", "#BEDCF5"}));
  ov::overlay_close(f.h, f.entry(0).id);
  f.pass();
}

// ---- calendar items, row readings and form records -----------------------

TEST(CalendarRecords, ItemHeightsAndRowReadings) {
  CalendarDrawerItem item;
  const std::pair<CalendarDrawerItemKind, float> kinds[] = {{CalendarDrawerItemKind::SectionHeader, 56},
                                                            {CalendarDrawerItemKind::Calendar, 44},
                                                            {CalendarDrawerItemKind::OtherHeader, 56},
                                                            {CalendarDrawerItemKind::OtherCalendar, 44},
                                                            {CalendarDrawerItemKind::Message, 48}};
  for (auto [kind, h] : kinds) {
    item.kind = kind;
    EXPECT_EQ(calendar_drawer_item_height(item), h);
  }
  // The item still has the kind of the loop's last turn, Message. A subtitle of nothing but blanks
  // counts as none and keeps the 48; a real one needs the taller 92.
  item.subtitle = " \t ";
  EXPECT_EQ(calendar_drawer_item_height(item), 48);
  item.subtitle = "Try again later.";
  EXPECT_EQ(calendar_drawer_item_height(item), 92);

  // Session rows are plain lists of texts addressed by column number; 23 is the full width. Column
  // 8 says whether the calendar is primary.
  CalendarRowTexts row(23);
  // Yes, true and 1 are accepted in any case and with blanks around them; the match is on the
  // whole word, so "truely" is not true.
  for (const char* v : {"YES", " true ", "1", "Yes"}) {
    row[8] = v;
    EXPECT_TRUE(calendar_row_is_primary(row)) << v;
  }
  for (const char* v : {"no", "", "2", "truely"}) {
    row[8] = v;
    EXPECT_FALSE(calendar_row_is_primary(row)) << v;
  }
  EXPECT_FALSE(calendar_row_is_primary(CalendarRowTexts{"a", "b", "c", "d", "e", "f", "g", "h"}));  // 8 columns

  // Column 3 is the kind of owner and column 22 its name. A group's name gets a tag after it, a
  // user's does not, and the kind is compared without regard to case.
  row[3] = "GROUP";
  row[22] = "Design";
  EXPECT_EQ(calendar_owner_label(row), "Design [Group]");
  row[3] = "user";
  row[22] = "  Ada ";
  EXPECT_EQ(calendar_owner_label(row), "Ada");
  // Without a name the label falls back to the owner's id in column 4, trimmed.
  row[22] = "";
  row[4] = " owner-17 ";
  EXPECT_EQ(calendar_owner_label(row), "owner-17");
  row[4] = "";
  row[3] = "Group";
  EXPECT_EQ(calendar_owner_label(row), "Unknown owner");  // even for a group
}

TEST(CalendarRecords, TextPolicyReadTableAndHostileTexts) {
  struct Case {
    // The text and what it must be read as. The two flags have defaults of their own: all scripts
    // allowed, emoji not.
    const char* text;
    bool all, emoji;
  };
  // The policy may be nested under all_fields_policy or stand at the top level. An explicit flag
  // beats the shortcut for its own half alone: with "latin_plus_emoji" and allow_emoji false, the
  // scripts stay Latin and the emoji go. A scripts list allows all when it contains "all" in any
  // case, and an empty list does not, while a blank text counts as not given.
  const Case cases[] = {
      {R"({"all_fields_policy":{"allow_emoji":true,"allowed_scripts":"latin_only"}})", false, true},
      {R"({"shortcut":"ALL_SCRIPTS_WITH_EMOJI"})", true, true},
      {R"({"shortcut":"latin_plus_emoji","allow_emoji":false})", false, false},
      {R"({"allow_emoji":false,"shortcut":"latin_plus_emoji"})", false, false},  // member order does not matter
      {R"({"allowed_scripts":["latin","All"]})", true, false},
      {R"({"allowed_scripts":[]})", false, false},
      {R"({"allowed_scripts":"   "})", true, false},
      {R"({"allow_all_scripts":false,"allowed_scripts":7})", false, false},
      {R"({"all_fields_policy":"latin_no_emoji"})", false, false},
      {R"({"all_fields_policy":"all"})", true, false},
      {R"("latin_with_emoji")", false, true},
      {R"({"shortcut":"latin_with_emoji","allow_emoji":"yes"})", false, true},  // not a boolean: the shortcut's
      {R"({"all_fields_policy":42})", true, false},
      {R"([true])", true, false},
      // A repeated member keeps its last value.
      {R"({"allow_emoji":true,"allow_emoji":false})", true, false},
      {R"({"all_fields_policy":{"allow_emoji":false},"all_fields_policy":{"allow_emoji":true}})", true, true},
      // Unreadable: the defaults.
      {"", true, false},
      {"   ", true, false},
      {"{", true, false},
      {R"({"allow_emoji":true} x)", true, false},
      {"{\"allow_emoji\":true,}", true, false},
  };
  for (const Case& k : cases) {
    const CalendarTextPolicy p = read_calendar_text_policy(k.text);
    EXPECT_EQ(p.allow_all_scripts, k.all) << k.text;
    EXPECT_EQ(p.allow_emoji, k.emoji) << k.text;
  }
  // Nesting deeper than the reader's limit is refused, not walked.
  std::string deep = "{\"all_fields_policy\":{\"allow_emoji\":true,\"x\":";
  // A hundred thousand open brackets would exhaust the stack of a reader that recurses without a
  // limit. The whole text is then refused: the allow_emoji read before the brackets does not
  // survive either.
  for (int i = 0; i < 100000; ++i) deep += '[';
  EXPECT_EQ(read_calendar_text_policy(deep), CalendarTextPolicy{});

  // The written form is fixed to the letter, including the order of the members, as it is compared
  // as text.
  EXPECT_EQ(calendar_text_policy_json({true, true}), R"({"all_fields_policy":{"allow_emoji":true,"allowed_scripts":"all"}})");
  EXPECT_EQ(calendar_text_policy_json({false, false}),
            R"({"all_fields_policy":{"allow_emoji":false,"allowed_scripts":"latin_only"}})");
  for (CalendarTextPolicy p : {CalendarTextPolicy{true, true}, CalendarTextPolicy{false, true},
                               CalendarTextPolicy{true, false}, CalendarTextPolicy{false, false}}) {
    // Each of the four combinations must survive writing and reading, so a form that saves an
    // untouched policy does not alter it.
    EXPECT_EQ(read_calendar_text_policy(calendar_text_policy_json(p)), p);
  }
  // The pair is all scripts first, emoji second. An unknown or empty word gives nothing instead of
  // a guess, which leaves the reader free to use its defaults.
  EXPECT_EQ(parse_text_policy_shortcut("  Latin_Plus_No_Emoji "), (std::pair{false, false}));
  EXPECT_EQ(parse_text_policy_shortcut("unknown"), std::nullopt);
  EXPECT_EQ(parse_text_policy_shortcut(""), std::nullopt);
}

TEST(CalendarRecords, FormTextsAndMakePrimaryPatch) {
  // The argument says whether an existing calendar is being edited; it selects the title, the
  // button and the title of the failure message together.
  const CalendarFormTexts create = calendar_form_texts(false), edit = calendar_form_texts(true);
  EXPECT_EQ(create.title, "New Calendar");
  EXPECT_EQ(create.submit, "Create");
  EXPECT_EQ(create.failure_title, "Calendar Create Failed");
  EXPECT_EQ(edit.title, "Edit Calendar");
  EXPECT_EQ(edit.submit, "Save");
  EXPECT_EQ(edit.failure_title, "Calendar Edit Failed");

  // Columns 9, 10 and 11 travel unchanged from the row into the patch. The name set here must not:
  // the patch is meant to change the primary flag alone.
  CalendarRowTexts row(23);
  row[0] = "cal-1";
  row[1] = "Work";
  row[9] = "c9";
  row[10] = "c10";
  row[11] = "c11";
  const veltan::CalendarPatch p = make_primary_patch(row);
  EXPECT_EQ(p.calendar_id, "cal-1");
  EXPECT_EQ(p.row_column_9, "c9");
  EXPECT_EQ(p.row_column_10, "c10");
  EXPECT_EQ(p.row_column_11, "c11");
  // Empty texts and switches left at Absent mark what the patch does not touch.
  EXPECT_TRUE(p.name.empty() && p.description.empty() && p.colour.empty() && p.text_policy.empty());
  EXPECT_EQ(p.primary, veltan::Switch::On);
  EXPECT_EQ(p.allow_past_create, veltan::Switch::Absent);
  EXPECT_EQ(p.allow_past_change, veltan::Switch::Absent);
  // A short row carries empty columns.
  const veltan::CalendarPatch q = make_primary_patch({"cal-2"});
  // Columns beyond the end of a short row read as empty texts rather than past the vector.
  EXPECT_EQ(q.calendar_id, "cal-2");
  EXPECT_TRUE(q.row_column_9.empty() && q.row_column_11.empty());
}

// ---- the calendar drawer ---------------------------------------------------

CalendarRowTexts cal_row(std::string id, std::string name, std::string owner = "u-1", std::string role = "",
                         std::string primary = "") {
  // A full-width row with the columns these tests need: 0 is the id, 3 and 4 the owner's kind and
  // id, 5 the name, 7 the colour, 8 the primary flag and 15 the role. The rest stay empty.
  CalendarRowTexts row(23);
  row[0] = std::move(id);
  row[3] = "user";
  row[4] = std::move(owner);
  row[5] = std::move(name);
  row[7] = "#1F7A8C";
  row[8] = std::move(primary);
  row[15] = std::move(role);
  return row;
}

TEST(CalendarDrawer, ItemRowsTagsAndTheFourMessages) {
  // Tags in role words.
  CalendarRowTexts shared = cal_row("s1", "Team", "u-2");
  // Column 16 holds a comma-separated list of roles; each is put into words, so "free-busy"
  // becomes "Free/Busy".
  shared[16] = "writer, free-busy";
  EXPECT_EQ(build_calendar_drawer_row("u-1", shared, false, false).subtitle, "Shared | Writer, Free/Busy");
  EXPECT_EQ(build_calendar_drawer_row("u-1", cal_row("s2", "X", "u-2"), false, false).subtitle, "Shared");
  // The last two arguments say whether the calendar is the account's own and whether it is shown
  // as primary. The tag needs the row's own mark in column 8 too, as the loaded list shows further
  // down.
  EXPECT_EQ(build_calendar_drawer_row("u-1", cal_row("o1", "Home", "u-1", "", "Yes"), true, true).subtitle,
            "Owned | Primary");
  CalendarRowTexts group = cal_row("g1", " ", "grp-7");
  group[3] = "group";
  group[6] = "  Planning  ";
  const CalendarDrawerItem g = build_calendar_drawer_row("u-1", group, false, false);
  EXPECT_EQ(g.title, "Untitled calendar");
  EXPECT_EQ(g.subtitle, "Shared | Group-linked | Planning");
  CalendarRowTexts owned_shared = cal_row("o2", "Family", "u-1", "owner");
  // The number of people shared with comes as text, with its plus sign; "+3" is read as 3.
  owned_shared[21] = "+3";
  const CalendarDrawerItem os = build_calendar_drawer_row("u-1", owned_shared, true, false);
  EXPECT_TRUE(os.shared);
  EXPECT_EQ(os.share_count, 3u);
  // The item keeps the session row it was made from, which the row's menu and actions need later.
  EXPECT_EQ(os.row->at(0), "o2");

  host::HostHandles h = host::host_handles_new(qcal::CalendarStore{});
  bool signed_in = false;
  const CalendarDrawerInputs inputs{[&] { return signed_in; }};
  // Builds the lists anew at each call, so a change to the handles or to signed_in shows at once.
  auto titles = [&] {
    std::vector<std::string> out;
    for (const CalendarDrawerItem& i : build_calendar_drawer_lists(h, inputs)) out.push_back(i.title);
    return out;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"Sign in to load calendars", "Other calendars"}));
  // The message has a second line, which makes it one of the 92 high rows.
  EXPECT_EQ(calendar_drawer_item_height(build_calendar_drawer_lists(h, inputs)[0]), 92);
  signed_in = true;
  EXPECT_EQ(titles(), (std::vector<std::string>{"No calendars loaded", "Other calendars"}));
  {
    std::lock_guard g2(h.session.cache->lock);
    // The error is stored beside the lists in the session cache and replaces the plain "No
    // calendars loaded".
    h.session.cache->value.calendar_list_error = "HTTP 503";
  }
  EXPECT_EQ(titles(), (std::vector<std::string>{"Calendar load failed", "Other calendars"}));
  // A list load on its way says so, whichever slot runs it.
  for (const auto* load : {&h.session.session_calendars, &h.session.calendar_list_load}) {
    {
      std::lock_guard g2((*load)->lock);
      (*load)->in_flight = true;
      (*load)->status = "Loading session calendars...";
    }
    // The error from above is still stored. A load in flight goes before it, so a retry does not
    // show the failure of the attempt before.
    const std::vector<CalendarDrawerItem> loading = build_calendar_drawer_lists(h, inputs);
    EXPECT_EQ(loading[0].title, "Loading session calendars...");
    EXPECT_EQ(loading[0].subtitle, "Owned and shared calendars will appear here.");
    std::lock_guard g2((*load)->lock);
    (*load)->in_flight = false;
  }
  {
    std::lock_guard g2(h.calendar_action->lock);
    // An action of the drawer, such as creating a calendar, reports through its own slot and is
    // shown in the same place.
    h.calendar_action->in_flight = true;
    h.calendar_action->status = "Creating calendar...";
  }
  EXPECT_EQ(titles(), (std::vector<std::string>{"Creating calendar...", "Other calendars"}));
  // Loaded: sections; without a marked primary the first own calendar is.
  host::calendar_list_store(h.session.cache, host::SessionCalendarList{"u-1", {cal_row("o1", "Home"), cal_row("o2", "Work")}, {}, std::nullopt});
  // Built once as whole items too, because titles alone do not show which calendar counts as
  // primary.
  const std::vector<CalendarDrawerItem> items = build_calendar_drawer_lists(h, inputs);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Your calendars", "Home", "Work", "Calendars shared with you",
                                                "No calendars shared with you", "Other calendars"}));
  EXPECT_TRUE(items[1].primary);
  EXPECT_FALSE(items[2].primary);
  EXPECT_EQ(items[1].subtitle, "Owned");  // the tag stays unmarked
  // An empty section keeps its header and gets a message row. Replacing the list also shows that
  // the sections follow the cache.
  host::calendar_list_store(h.session.cache, host::SessionCalendarList{"u-1", {}, {shared}, std::nullopt});
  EXPECT_EQ(titles(), (std::vector<std::string>{"Your calendars", "No calendars", "Calendars shared with you", "Team",
                                                "Other calendars"}));
  // The import row closes the lists of a signed-in user when asked for.
  CalendarDrawerInputs importing = inputs;
  // A copy of the inputs, so the lists built from the original stay without the import row.
  importing.import_row = true;
  const std::vector<CalendarDrawerItem> with_import = build_calendar_drawer_lists(h, importing);
  ASSERT_EQ(with_import.size(), 6u);
  EXPECT_EQ(with_import.back().kind, CalendarDrawerItemKind::ImportAction);
  EXPECT_EQ(with_import.back().title, "Import calendar");
  signed_in = false;
  // Signed out, the flag alone does not bring the row: there is no account to import into.
  EXPECT_NE(build_calendar_drawer_lists(h, importing).back().kind, CalendarDrawerItemKind::ImportAction);
}

// The own and shared sections come from the memo while the session's list,
// its cache and the interface language stay as they were, and are built
// again (never shown stale) when any of them moves.
TEST(CalendarDrawer, ListSectionsAreBuiltAgainOnlyWhenTheListOrTheLanguageMoved) {
  daxo::standin::TestNativeServices native;
  // The interface language comes from local settings, which need native services. The settings
  // cache is cleared after the services are installed, so that the language is read through these
  // and not kept from an earlier test.
  install_native_services(native.services);
  reset_local_settings_cache_for_tests();
  host::HostHandles h = host::host_handles_new(qcal::CalendarStore{});
  const CalendarDrawerInputs inputs{[] { return true; }};
  // Takes the handles as a parameter because two sessions share one memo below.
  auto titles = [&](const host::HostHandles& handles) {
    std::vector<std::string> out;
    for (const CalendarDrawerItem& i : build_calendar_drawer_lists(handles, inputs)) out.push_back(i.title);
    return out;
  };
  const std::vector<std::string> home_and_work{"Your calendars", "Home", "Work", "Calendars shared with you",
                                               "No calendars shared with you", "Other calendars"};
  EXPECT_EQ(titles(h), (std::vector<std::string>{"No calendars loaded", "Other calendars"}));
  // With no list stored there is just the message, and making that does not count as a build of
  // the sections.
  EXPECT_EQ(inputs.calendar_items->builds, 0u);
  host::calendar_list_store(h.session.cache,
                            host::SessionCalendarList{"u-1", {cal_row("o1", "Home"), cal_row("o2", "Work")}, {}, std::nullopt});
  EXPECT_EQ(titles(h), home_and_work);
  EXPECT_EQ(titles(h), home_and_work);
  // Two calls, one build: the second was answered from the memo.
  EXPECT_EQ(inputs.calendar_items->builds, 1u);
  // A renamed calendar (a new revision of the list).
  host::calendar_list_store(h.session.cache, host::SessionCalendarList{"u-1", {cal_row("o1", "Home office"),
                                                                              cal_row("o2", "Work")}, {}, std::nullopt});
  EXPECT_EQ(titles(h).at(1), "Home office");
  // The row count is the same as before, so the new revision is what gives the rename away.
  EXPECT_EQ(inputs.calendar_items->builds, 2u);
  // Another session's cache at the same revision number.
  host::HostHandles other = host::host_handles_new(qcal::CalendarStore{});
  host::calendar_list_store(other.session.cache, host::SessionCalendarList{"u-2", {cal_row("x1", "Elsewhere", "u-2")},
                                                                          {}, std::nullopt});
  // Two caches share one lock rank, so they are never held together.
  std::uint64_t revision = 0;
  {
    std::lock_guard g(h.session.cache->lock);
    // The first cache's revision is copied into the second one. With equal numbers, a memo keyed
    // by revision alone would show one account the other's calendars.
    revision = h.session.cache->value.calendar_list_revision;
  }
  {
    std::lock_guard g(other.session.cache->lock);
    other.session.cache->value.calendar_list_revision = revision;
  }
  EXPECT_EQ(titles(other).at(1), "Elsewhere");
  // Switching back must not bring up the rows of the session asked for in between.
  EXPECT_EQ(titles(h).at(1), "Home office");
  // The account gone and the same list stored again for the next one.
  host::client_session_group_reset(h.session);
  // The reset empties the cache, and the memo's rows must go with it although they were right a
  // moment ago.
  EXPECT_EQ(titles(h).front(), "No calendars loaded");
  host::calendar_list_store(h.session.cache, host::SessionCalendarList{"u-1", {cal_row("o1", "Home office"),
                                                                              cal_row("o2", "Work")}, {}, std::nullopt});
  EXPECT_EQ(titles(h).at(1), "Home office");
  // The count so far is taken as a base, since the switches between sessions above have added
  // builds of their own.
  const std::uint64_t before_language = inputs.calendar_items->builds;
  // The interface language.
  ASSERT_TRUE(update_local_settings(AppLanguage::De).ok());
  EXPECT_EQ(titles(h).front(), translate(AppLanguage::De, 13, 154));
  // The section headers are translated when the rows are built, so a new language needs a build
  // even though the list stayed the same.
  EXPECT_EQ(inputs.calendar_items->builds, before_language + 1);
  ASSERT_TRUE(update_local_settings(AppLanguage::En).ok());
  EXPECT_EQ(titles(h), (std::vector<std::string>{"Your calendars", "Home office", "Work", "Calendars shared with you",
                                                 "No calendars shared with you", "Other calendars"}));
  // The language is back to English by now. The cache is cleared and the services removed before
  // `native`, which the services belong to, is destroyed at the end of the test.
  reset_local_settings_cache_for_tests();
  clear_native_services();
}

// A calendar drawer on a controller with a file storage behind it. Without an argument the storage
// lives in the fixture's own temporary folder; a path can be given instead, which one test uses to
// make saves fail.
struct DrawerFixture {
  std::unique_ptr<qc::Controller> c = std::make_unique<qc::Controller>(qc::ViewportMetrics{1000, 800, 1});
  host::HostHandles h = host::host_handles_new(qcal::CalendarStore{});
  daxo::standin::TempDir home;
  std::shared_ptr<ns::SecureStorage> storage;
  CalendarDrawerContext ctx;
  CalendarDrawerState state;
  qc::WidgetId host_widget = 0;
  DrawerFixture(std::string base = {}) {
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    ns::SecureStorageSettings s = ns::SecureStorageSettings::defaults();
    const std::string folder = base.empty() ? home.path().string() : base;
    s.base_folder = [folder] { return std::optional<std::string>(folder); };
    storage = ns::make_file_secure_storage(s);
    // The copy refers to the same session and store as h, so what a test stores through h is seen
    // by the drawer.
    ctx.handles = h;
    ctx.inputs.signed_in = [] { return true; };
    ctx.storage = [this] { return storage; };
    ctx.memo = std::make_shared<host::CalendarSelectionRestoreMemo>();
    // The same account that cal_row uses as its default owner.
    ctx.account = [] { return std::string("u-1"); };
    host_widget = qc::controller_insert_widget(*c, std::nullopt, {{0, 0}, {0.8f, 2}}, {},
                                               std::make_unique<daxo::quorrel_overlay::runtime::QuorrelColumn>());
  }
  // Feeds both places that hold calendars: the store behind the views and the session's list
  // behind the drawer. The store comes first because the second call moves the rows away.
  void list(std::vector<CalendarRowTexts> own) {
    qcal::calendar_store_set_calendars(h.store, own);
    host::calendar_list_store(h.session.cache, host::SessionCalendarList{"u-1", std::move(own), {}, std::nullopt});
  }
  void build() {
    build_calendar_drawer(*c, ctx, state, host_widget);
    qc::controller_flush_layout(*c);
  }
  // The check box of mounted row i.
  qw::quorrel_checkbox::QuorrelCheckbox* box(std::size_t i) {
    // The index counts mounted rows, section headers included, so the first own calendar is 1. The
    // check box is the row's first child.
    const qc::WidgetId row = state.viewport->mounted_rows.at(i);
    return widget_as<qw::quorrel_checkbox::QuorrelCheckbox>(*c, c->node(row)->children.at(0));
  }
};

// The side drawer carries its theme's background graphics: the set named
// "calendars" for the calendar drawer, the default set for the application
// menu, none in a theme without graphics; they are prepared again only when
// the set changes (another content or another theme).
TEST(DrawerContainer, TheDrawerCarriesItsThemesGraphicsForItsContent) {
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  qc::Controller c(qc::ViewportMetrics{1000, 800, 1});
  DrawerMountArgs mount;
  mount.shell = shell_state_new();
  DrawerContainerWidgets w = mount_drawer_container(c, mount);
  ShellState s;
  // A fully opened drawer. The args hold a pointer to this state, so changing drawer_content below
  // is seen by the next layout without further ado.
  s.drawer_visible = true;
  s.drawer_progress = 1;
  DrawerFrameArgs args;
  args.snapshot = &s;
  const auto graphics = [&] { return widget_as<qw::quorrel_drawer::QuorrelDrawer>(c, w.drawer)->graphics; };
  // The published theme belongs to the whole process; it is kept here, with its variant, and put
  // back at the end.
  const appthemes::ThemeSnapshot before = appthemes::current_theme();
  const std::uint8_t before_variant = appthemes::current_theme_variant();
  const appthemes::ThemeSnapshot pink = appthemes::theme_snapshot_for(AppTheme::SuperPink);
  const appthemes::ThemeSnapshot plain = appthemes::theme_snapshot_for(AppTheme::CoastalLight);
  // Makes sure the theme has graphics in both places. Otherwise the expected sizes would be 0 and
  // the steps would prove nothing.
  ASSERT_FALSE(pink.graphics_primary.items.empty());
  ASSERT_FALSE(pink.page_ornaments.items.empty());
  struct Step {
    const appthemes::ThemeSnapshot* theme;
    DrawerContent content;
    std::size_t expected;
  };
  // Each step differs from the one before: a theme with graphics, then other content in the same
  // theme, then back to a theme without any, where the old images must go.
  const Step steps[] = {
      {&plain, DrawerContent::AppMenu, 0},
      {&pink, DrawerContent::AppMenu, pink.graphics_primary.items.size()},
      {&pink, DrawerContent::Calendars, drawer_graphic_set(pink, true).items.size()},
      {&plain, DrawerContent::Calendars, 0},
  };
  for (const Step& step : steps) {
    // The variant is 0 in all steps, so the change has to be noticed from the theme itself.
    appthemes::publish_theme_snapshot(*step.theme, 0);
    s.drawer_content = step.content;
    layout_drawer_container(c, w, args);
    const auto shown = graphics();
    EXPECT_EQ(shown.size(), step.expected);
    for (const auto& g : shown) EXPECT_TRUE(g.image && g.image->width > 0);
    // The same set again: the prepared images are kept.
    layout_drawer_container(c, w, args);
    if (!shown.empty()) {
      // The same image pointer means that the second layout did not prepare the picture again.
      EXPECT_EQ(graphics().front().image, shown.front().image);
    }
  }
  // The calendar drawer's set is the one named "calendars".
  EXPECT_TRUE(drawer_graphic_set(pink, true) == pink.page_ornaments.items.front().ornaments);
  EXPECT_TRUE(drawer_graphic_set(pink, false) == pink.graphics_primary);
  appthemes::publish_theme_snapshot(before, before_variant);
}

TEST(CalendarDrawer, RowsMountReuseRemountAndTheHintAnchor) {
  DrawerFixture f;
  f.list({cal_row("o1", "Home"), cal_row("o2", "Work")});
  f.build();
  ASSERT_TRUE(f.state.viewport);
  // Header, two rows, shared header, its message, other calendars.
  EXPECT_EQ(f.state.item_count, 6u);
  // Few enough rows to fit the initial mount, so mounted index and item index are the same in this
  // test.
  EXPECT_EQ(f.state.viewport->mounted, (RowRange{0, 5}));
  ASSERT_TRUE(f.state.hint_anchor);
  // The anchor for the hint sits inside the first section's header row, and so goes when that row
  // goes.
  EXPECT_EQ(f.c->node(*f.state.hint_anchor)->parent, f.state.viewport->mounted_rows[0]);
  ASSERT_TRUE(f.box(1));
  // Nothing was ever saved about this calendar, and a calendar without a saved choice is shown.
  EXPECT_TRUE(f.box(1)->checked);
  // A rename keeps the row widgets (same count) and rebuilds their content.
  const std::vector<qc::WidgetId> rows = f.state.viewport->mounted_rows;
  f.list({cal_row("o1", "Home office"), cal_row("o2", "Work")});
  f.build();
  EXPECT_EQ(f.state.viewport->mounted_rows, rows);
  // The name is the second child, after the check box. It is looked up again here because the
  // row's content was rebuilt inside the kept row widget.
  const qc::WidgetId name = f.c->node(rows[1])->children.at(1);
  EXPECT_EQ(widget_as<QuorrelText>(*f.c, name)->text, "Home office");
  EXPECT_EQ(widget_as<QuorrelText>(*f.c, name)->decoration, 1);  // the primary calendar
  // A count change remounts every row.
  f.list({cal_row("o1", "Home"), cal_row("o2", "Work"), cal_row("o3", "Gym")});
  f.build();
  EXPECT_EQ(f.state.item_count, 7u);
  // None of the old ids may still have a node; a leftover would stand in the list beside the new
  // rows.
  for (qc::WidgetId old : rows) EXPECT_EQ(f.c->node(old), nullptr);
}

// "Your calendars" carries the import button beside add once the window
// has overlays and an import action; a tap on it runs the action.
TEST(CalendarDrawer, TheOwnSectionHeaderCarriesTheImportButton) {
  DrawerFixture f;
  f.list({cal_row("o1", "Home")});
  const ov::OverlayHandles overlays = ov::app_runtime_new();
  // Both the overlays and the import action have to be present for the button, as the action is
  // run with the overlays.
  f.ctx.overlays = [overlays] { return std::optional(overlays); };
  int imports = 0;
  f.ctx.open_import = [&imports](const host::HostHandles&, const ov::OverlayHandles&) { ++imports; };
  f.build();
  const qc::WidgetNode* header = f.c->node(f.state.viewport->mounted_rows.at(0));
  ASSERT_TRUE(header);
  // Collected in child order, which is the order from left to right on the header.
  std::vector<qw::quorrel_button::QuorrelButton*> buttons;
  for (qc::WidgetId child : header->children)
    if (auto* b = widget_as<qw::quorrel_button::QuorrelButton>(*f.c, child)) buttons.push_back(b);
  ASSERT_EQ(buttons.size(), 2u) << "import, then add";
  ASSERT_TRUE(buttons[0]->on_click);
  // Calls the button's handler directly; the position and the other argument play no part in this
  // action.
  buttons[0]->on_click({0, 0}, {});
  EXPECT_EQ(imports, 1);
  // Without an import action the header keeps add alone.
  f.ctx.open_import = nullptr;
  // One calendar more than before, so the item count changes and the header row is mounted afresh
  // without the action.
  f.list({cal_row("o1", "Home"), cal_row("o2", "Work")});
  f.build();
  std::size_t count = 0;
  for (qc::WidgetId child : f.c->node(f.state.viewport->mounted_rows.at(0))->children)
    if (widget_as<qw::quorrel_button::QuorrelButton>(*f.c, child)) ++count;
  EXPECT_EQ(count, 1u);
}

// The shell builds the drawer again whenever its builders say it is not
// current: a list that came after the drawer opened, a rename (same count),
// and a scroll past the mounted rows.
TEST(CalendarDrawer, BuildersAreCurrentUntilTheItemsOrTheScrolledRowsMove) {
  DrawerFixture f;
  CalendarDrawerBuilders b(f.ctx);
  // Builds twice with a layout after each: the first round gives the list its size, and the second
  // mounts the rows that size makes visible.
  const auto rebuild = [&] {
    b.build_calendar_drawer(*f.c, f.host_widget);
    qc::controller_flush_layout(*f.c);
    b.build_calendar_drawer(*f.c, f.host_widget);  // the list view now knows its extent
    qc::controller_flush_layout(*f.c);
  };
  // The texts of the mounted rows from top to bottom. Children that are no text, such as check
  // boxes and buttons, are passed over; a message with a second line is one text with a line
  // break.
  const auto shown = [&] {
    std::vector<std::string> out;
    for (qc::WidgetId row : b.state().viewport->mounted_rows)
      for (qc::WidgetId child : f.c->node(row)->children)
        if (auto* t = widget_as<QuorrelText>(*f.c, child)) out.push_back(t->text);
    return out;
  };
  rebuild();  // opened before the list came
  EXPECT_TRUE(b.calendar_drawer_is_current(*f.c));
  EXPECT_EQ(shown(), (std::vector<std::string>{"No calendars loaded\nOpen this drawer again to retry.",
                                               "Other calendars"}));
  f.list({cal_row("o1", "Home"), cal_row("o2", "Work")});
  // Storing a list does not touch the widgets. The drawer is stale from here on, and stays so
  // until it is built.
  EXPECT_FALSE(b.calendar_drawer_is_current(*f.c));
  rebuild();
  EXPECT_TRUE(b.calendar_drawer_is_current(*f.c));
  EXPECT_EQ(shown(), (std::vector<std::string>{"Your calendars", "Home", "Work", "Calendars shared with you",
                                               "No calendars shared with you", "Other calendars"}));
  f.list({cal_row("o1", "Home office"), cal_row("o2", "Work")});
  // The number of items is unchanged, so being current cannot rest on the count; the content is
  // compared too.
  EXPECT_FALSE(b.calendar_drawer_is_current(*f.c));
  rebuild();
  EXPECT_EQ(shown().at(1), "Home office");

  // Sixty calendars: the first rows are mounted; a scroll to the foot makes
  // the drawer stale until it mounts the rows shown there.
  std::vector<CalendarRowTexts> many;
  for (int i = 0; i < 60; ++i) many.push_back(cal_row("c" + std::to_string(i), "Calendar " + std::to_string(i)));
  f.list(many);
  rebuild();
  // A reference into the builders' state. It is read again after a later rebuild, which keeps the
  // same 64 items and therefore the same viewport.
  ViewportState& v = *b.state().viewport;
  ASSERT_TRUE(v.mounted);
  EXPECT_EQ(v.mounted->first, 0u);
  // Well short of the 64 items, which shows that rows out of sight were left out.
  EXPECT_LT(v.mounted->last, 30u);
  EXPECT_TRUE(b.calendar_drawer_is_current(*f.c));
  auto& axis = lv::find_list_view(*f.c, *b.state().list_view)->scroll_axis;
  ASSERT_GT(axis.maximum, 0.0f);
  // The largest offset puts the foot of the list in view, where no row is mounted yet.
  axis.offset = axis.maximum;
  EXPECT_FALSE(b.calendar_drawer_is_current(*f.c));
  rebuild();
  EXPECT_TRUE(b.calendar_drawer_is_current(*f.c));
  // The rows in sight, worked out from the heights; this list has no gap between rows, hence the
  // 0.
  const std::optional<RowRange> seen = viewport_visible_rows(v, axis.offset, axis.viewport_extent, 0.0f);
  ASSERT_TRUE(seen && v.mounted);
  EXPECT_LE(v.mounted->first, seen->first);
  EXPECT_GE(v.mounted->last, seen->last);
  // One header, 60 calendars, the shared header with its message and "Other calendars" make 64, so
  // the last index is 63.
  EXPECT_EQ(v.mounted->last, 63u);  // "Other calendars", the last of 64 items
  EXPECT_EQ(shown().back(), "Other calendars");
}

TEST(CalendarDrawer, TheCheckBoxSavesFirstAndShowsTheStateInForce) {
  DrawerFixture f;
  f.list({cal_row("o1", "Home"), cal_row("o2", "Work")});
  f.build();
  f.box(1)->flip();  // unticked: saved, then hidden in the views
  // The save came first and succeeded, so the view store follows.
  EXPECT_FALSE(qcal::calendar_store_is_calendar_visible(f.h.store, "o1"));
  // The stored text is compared as a whole: the entry holds the one calendar that was changed and
  // nothing for "o2".
  EXPECT_EQ(f.storage->read(host::user_metadata_key("u-1"))->value_or(""), R"({"calendar_visibility":{"o1":false}})");
  EXPECT_EQ(f.h.calendar_visibility->get().shown.at("o1"), false);
  // Reads the flag and lowers it in one go, so the check after the next flip cannot see this one.
  EXPECT_TRUE(f.h.calendar_change_follow_up->exchange(false));
  f.build();
  EXPECT_FALSE(f.box(1)->checked);

  // A save that fails (the storage folder is a file: ENOTDIR) changes
  // neither the views nor the cache, and the rebuilt box shows the state in force.
  std::ofstream(f.home.path() / "file") << "x";
  // A second fixture whose storage folder is that file, so nothing can be created under it. It has
  // its own handles and does not share the state changed above.
  DrawerFixture g((f.home.path() / "file").string());
  g.list({cal_row("o1", "Home"), cal_row("o2", "Work")});
  g.build();
  g.box(1)->flip();
  EXPECT_FALSE(g.box(1)->checked);  // the widget flipped itself ...
  EXPECT_TRUE(qcal::calendar_store_is_calendar_visible(g.h.store, "o1"));
  // Had the cache been changed before the save, it would now claim a choice that the storage does
  // not have.
  EXPECT_TRUE(g.h.calendar_visibility->get().shown.empty());
  // The flag is raised after a failure as well: the box has already flipped on screen and needs a
  // rebuild to be put right.
  EXPECT_TRUE(g.h.calendar_change_follow_up->exchange(false));
  g.build();
  EXPECT_TRUE(g.box(1)->checked);  // ... and the rebuild shows the truth
}

TEST(CalendarDrawer, RowMenusByRoleAndPrimaryAndTheirActions) {
  // What the row is, whether the window can open a sharing dialog, and the ids the menu must list,
  // in order.
  struct Case {
    const char* name;
    bool own, primary;
    const char* role;
    bool sharing;
    std::vector<std::string> ids;
  };
  // Own calendars get the full menu. "make_primary" is left out where it is already so and for
  // shared calendars, and "sharing" where there is no dialog to open. For a shared calendar the
  // role decides: a reader gets no menu, an admin nearly all of it, and the role is read without
  // regard to case or blanks.
  const Case cases[] = {
      {"own, not primary", true, false, "", true, {"edit", "sharing", "delete", "make_primary"}},
      {"own primary", true, true, "", true, {"edit", "sharing", "delete"}},
      {"own, no sharing dialog", true, false, "", false, {"edit", "delete", "make_primary"}},
      {"shared reader", false, false, "reader", true, {}},
      {"shared admin with blanks", false, false, " Admin ", true, {"edit", "sharing", "delete"}},
  };
  for (const Case& k : cases) {
    CalendarDrawerItem item = build_calendar_drawer_row("u-1", cal_row("c1", "Home", "u-2", k.role), k.own, k.primary);
    std::vector<std::string> ids;
    for (const auto& [id, label] : calendar_row_menu(item, k.sharing)) ids.push_back(id);
    EXPECT_EQ(ids, k.ids) << k.name;
  }

  host::HostHandles h = host::host_handles_new(qcal::CalendarStore{});
  const ov::OverlayHandles overlays = ov::app_runtime_new();
  std::optional<zrcore::SessionCredentials> session;
  // An action with the overlays and session of this test. The session is captured by reference and
  // is empty, so these calls are made signed out.
  const auto action = [&](bool own, CalendarRowTexts row) {
    return CalendarRowAction{std::move(row), own, h, overlays, [&] { return session; }, {}, {}};
  };
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  // Runs an overlay pass first, since a dialog's title widget exists only once its content has
  // been built. The title is the first child of the content.
  const auto titles = [&] {
    ov::overlay_runtime_frame_pass(overlays, c);
    std::vector<std::string> out;
    for (const ov::OverlayEntry& e : overlays.runtime->rt.stack) {
      const qc::WidgetId title = c.node(e.content)->children.at(0);
      if (auto* t = widget_as<qw::quorrel_label::QuorrelLabel>(c, title)) out.push_back(t->text);
    }
    return out;
  };
  // Refusals show in a message dialog; nothing starts.
  handle_calendar_row_action(action(false, cal_row("c1", "Team")), "make_primary");
  handle_calendar_row_action(action(true, cal_row("c1", "Home")), "make_primary");  // signed out
  handle_calendar_row_action(action(true, cal_row("c1", "Home", "u-1", "", "yes")), "make_primary");  // already
  handle_calendar_row_action(action(true, cal_row("c1", "Home")), "rename");  // unknown: nothing
  // Four calls and two dialogs: asking for what is already so and an unknown id stay silent.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Calendar Update Failed", "Calendar Update Failed"}));
  // A refused action must not leave the shared slot busy, as that would block the drawer's next
  // action.
  EXPECT_FALSE(shared_status_snapshot(*h.calendar_action).in_flight);
  // Delete asks first, naming the calendar.
  handle_calendar_row_action(action(true, cal_row("c1", " ")), "delete");
  // A new dialog goes on top of the stack, so the last title is the one just opened.
  EXPECT_EQ(titles().back(), "Delete Calendar");
  // The account's primary calendar is refused with a reason, before any
  // confirmation; a shared calendar its owner marks primary is asked about
  // as any other.
  const std::size_t open = titles().size();
  handle_calendar_row_action(action(true, cal_row("c1", "Home", "u-1", "", "yes")), "delete");
  std::vector<std::string> shown = titles();
  // One dialog more and not two: the refusal takes the place of the confirmation.
  ASSERT_EQ(shown.size(), open + 1);
  EXPECT_EQ(shown.back(), "Calendar Delete Failed");
  handle_calendar_row_action(action(false, cal_row("c2", "Team", "u-2", "admin", "yes")), "delete");
  EXPECT_EQ(titles().back(), "Delete Calendar");
  // Asking is not doing: with the confirmation open, no delete is under way.
  EXPECT_FALSE(shared_status_snapshot(*h.calendar_action).in_flight);
}

TEST(FirstEventProgressWriter, MovesForwardOnlyUnderTheCacheAndRaisesTheUpdateFlag) {
  // The progress cache and the update flag are shared by the process. Both are cleared first so
  // that an earlier test's progress does not decide this one.
  first_event_progress_cache_clear();
  (void)take_first_event_update_request();
  daxo::standin::TempDir home;
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [dir = home.path().string()] { return std::optional<std::string>(dir); };
  std::shared_ptr<ns::SecureStorage> storage = ns::make_file_secure_storage(settings);
  int writes = 0;
  bool fail_writes = false;
  const SecureRead read = [&](std::string_view key) { return storage->read(key); };
  // Counts attempts, failed ones included, before handing on to the real storage; the totals below
  // depend on that.
  const SecureWrite write = [&](std::string_view key, std::string_view value) -> daxo::Status {
    ++writes;
    if (fail_writes) return daxo::make_error_static("disk full");
    return storage->write(key, value);
  };
  // Reads the storage directly and so shows what was saved, not what the cache believes.
  const auto stored = [&](std::string_view user) { return storage->read(first_event_storage_key(user))->value_or(""); };
  // An empty user: nothing read, written or raised.
  save_first_event_hint_progress("", false, read, write);
  EXPECT_FALSE(take_first_event_update_request());
  // NotStarted -> AwaitingEvent, once.
  save_first_event_hint_progress("u-1", false, read, write);
  // The value is stored as a JSON string, so the quotes are part of it.
  EXPECT_EQ(stored("u-1"), "\"AwaitingEvent\"");
  EXPECT_TRUE(take_first_event_update_request());
  save_first_event_hint_progress("u-1", false, read, write);
  // The second call found the same progress already reached and wrote nothing.
  EXPECT_EQ(writes, 1);
  // Complete is final.
  save_first_event_hint_progress("u-1", true, read, write);
  save_first_event_hint_progress("u-1", false, read, write);
  // The call with false after completion did not take the user back a step.
  EXPECT_EQ(stored("u-1"), "\"Complete\"");
  EXPECT_EQ(writes, 2);
  // Straight to Complete for a new user; a stored Complete stays.
  ASSERT_TRUE(storage->write(first_event_storage_key("u-3"), "\"Complete\"").ok());
  save_first_event_hint_progress("u-3", false, read, write);
  // This user's progress was put into the storage behind the cache's back. It is read on first
  // use, found complete, and not written over; the count stays at 2.
  EXPECT_EQ(writes, 2);
  // A failed write leaves the cache as read: the next call tries again.
  fail_writes = true;
  save_first_event_hint_progress("u-2", true, read, write);
  // The hint on screen has to follow the user's action even if the disk did not.
  EXPECT_TRUE(take_first_event_update_request());  // raised all the same
  fail_writes = false;
  save_first_event_hint_progress("u-2", true, read, write);
  EXPECT_EQ(stored("u-2"), "\"Complete\"");
  // The failed attempt was the third and the retry the fourth. Had the cache moved on with the
  // failed write, the retry would have been skipped.
  EXPECT_EQ(writes, 4);
  // Leaves no users of this test behind in the shared cache.
  first_event_progress_cache_clear();
}

// ---- calendar form ----------------------------------------------------------

TEST(CalendarForm, StartValuesFollowTheRowsWidth) {
  // Builds a row of an exact width with a few columns filled. The column numbers must be below the
  // width, as they are not checked.
  const auto row = [](std::size_t width, std::map<std::size_t, std::string> cols) {
    CalendarRowTexts r(width);
    for (auto& [i, v] : cols) r[i] = v;
    return r;
  };
  struct Case {
    // The flags are listed in the order primary, all scripts, emoji, creating in the past, editing
    // in the past, and then the colour.
    const char* name;
    std::optional<CalendarRowTexts> row;
    bool primary, all_scripts, emoji, past_create, past_edit;
    std::string colour;
  };
  const std::string latin_emoji = R"({"all_fields_policy":{"allow_emoji":true,"allowed_scripts":"latin_only"}})";
  // The width decides where the two switches for past events are read: columns 15 and 16 in a row
  // of 17, columns 18 and 19 in rows of 20 and 23, and nowhere in a row of 18, even though 15 and
  // 16 hold "0" there. Just a trimmed "0" switches off; "false" leaves the switch on. Column 8
  // needs nine columns and the policy in column 14 needs fifteen.
  const Case cases[] = {
      {"new calendar", std::nullopt, false, true, false, true, true, "#6195D2"},
      {"20 columns, column 18 ' 0 '", row(20, {{18, " 0 "}}), false, true, false, false, true, ""},
      {"20 columns, column 18 'false'", row(20, {{18, "false"}}), false, true, false, true, true, ""},
      {"18 columns never read", row(18, {{15, "0"}, {16, "0"}}), false, true, false, true, true, ""},
      {"17 columns read 15 and 16", row(17, {{15, "0"}, {16, " 0"}}), false, true, false, false, false, ""},
      {"23 columns read 18 and 19", row(23, {{19, "0"}, {7, "#ABCDEF"}}), false, true, false, true, false, "#ABCDEF"},
      {"primary YES", row(9, {{8, "YES"}}), true, true, false, true, true, ""},
      {"8 columns: never primary", row(8, {{7, "#000000"}}), false, true, false, true, true, "#000000"},
      {"policy in column 14", row(15, {{14, latin_emoji}}), false, false, true, true, true, ""},
      {"14 columns: no policy", row(14, {}), false, true, false, true, true, ""},
  };
  for (const Case& k : cases) {
    std::optional<CalendarFormRow> calendar;
    // A calendar is passed for existing rows alone; without one the form starts from the values
    // for a new calendar, including its own colour.
    if (k.row) calendar = CalendarFormRow{*k.row, true};
    const CalendarFormStart start = calendar_form_start(calendar);
    const CalendarFormState& st = start.state;
    EXPECT_EQ(st.primary, k.primary) << k.name;
    EXPECT_EQ(st.allow_all_scripts, k.all_scripts) << k.name;
    EXPECT_EQ(st.allow_emoji, k.emoji) << k.name;
    EXPECT_EQ(st.allow_past_create, k.past_create) << k.name;
    EXPECT_EQ(st.allow_past_edit, k.past_edit) << k.name;
    EXPECT_EQ(st.colour, k.colour) << k.name;
    // A new calendar has no owner to name yet, so the label exists exactly when a row was given.
    EXPECT_EQ(start.owner_label.has_value(), k.row.has_value()) << k.name;
  }
}

// The calendar form's content on a plain test widget, without the dialog around it. The frame
// hook, which the runtime would call for each frame, is called by hand.
struct FormFixture {
  qc::Controller c{qc::ViewportMetrics{900, 800, 1}};
  ov::OverlayHandles h = ov::app_runtime_new();
  ov::DialogCellsRef cells{ov::DialogCells{}};
  qc::WidgetId body = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<TestWidget>());
  CalendarFormContent content;
  std::shared_ptr<CalendarFormFrame> frame;

  // An owner label makes it the form for editing, none the form for creating.
  explicit FormFixture(std::optional<std::string> owner) {
    content.initial_name = "Home";
    content.owner_label = std::move(owner);
    content.form = std::make_shared<CalendarFormCell>();
    *content.colour.text.borrow_mut() = "#1F7A8C";
    content.overlays = h;
    // The context refers to the fixture's handles, controller and cells, so those members have to
    // exist before the content is built.
    ov::DialogContext ctx{h, c, 1, body, {}, cells};
    frame = build_create_calendar_dialog(content, ctx);
    // The first hook gives the fields their sizes, without which the checks on height and order
    // would look at an unfinished form.
    hook();
  }
  // One frame for a body of 400 by 500 followed by the layout. Changes to the content, such as a
  // new colour, reach the widgets here and not when they are made.
  void hook() {
    ov::DialogFrameContext f{&h, cells, 1, body, {400, 500}, {}};
    calendar_form_frame_hook(*frame, c, f);
    qc::controller_flush_layout(c);
  }
  // Looked up by id at each call, since a new colour puts another widget under the same id; a
  // pointer from before would be stale.
  qw::quorrel_input_button::QuorrelInputButton* colour_button() {
    return widget_as<qw::quorrel_input_button::QuorrelInputButton>(c, frame->colour_button);
  }
};

TEST(CalendarForm, FieldsInOrderOwnerLineAndTheColourField) {
  for (const bool editing : {false, true}) {
    SCOPED_TRACE(editing ? "edit" : "create");
    FormFixture f(editing ? std::optional<std::string>("Alex") : std::nullopt);
    // Eight fields: name, colour, description, then the five switches.
    const std::vector<qc::WidgetId> order = f.cells.borrow()->focus_order;
    ASSERT_EQ(order.size(), 8u);
    EXPECT_TRUE(widget_as<qw::quorrel_text_input::QuorrelTextInput>(f.c, order[0]));
    EXPECT_EQ(order[1], f.frame->colour_button);
    EXPECT_TRUE(widget_as<qw::quorrel_text_input::QuorrelTextInput>(f.c, order[2]));
    std::vector<std::string> switches;
    // The first three places are the texts and the colour, so the switches start at index 3.
    for (std::size_t i = 3; i < 8; ++i)
      switches.push_back(widget_as<qw::quorrel_input_button::QuorrelInputButton>(f.c, order[i])->label);
    EXPECT_EQ(switches, (std::vector<std::string>{"Primary", "Allow Emoji", "Allow Multi-language",
                                                  "Allow creating past events", "Allow editing or deleting past events"}));
    // The owner line only when editing, first on the details page.
    const qc::WidgetId first = f.c.node(f.frame->pages[0])->children.at(0);
    const auto* owner = find_widget<QuorrelText>(f.c, first);
    EXPECT_EQ(owner != nullptr && owner->text == "Owner: Alex", editing);
    // With the owner line present the first child is not the name field; without it, it is.
    EXPECT_EQ(first == order[0], !editing);
    // The body asks for the shown page's height.
    EXPECT_GT(f.cells.borrow()->preferred_height.value_or(0), 40.0f);
  }
  FormFixture f(std::nullopt);
  // A new colour rebuilds the field in place; the same colour touches nothing.
  const qc::WidgetId id = f.frame->colour_button;
  // Kept for comparing addresses. Once the field has been rebuilt it must not be dereferenced.
  auto* before = f.colour_button();
  EXPECT_EQ(*before->value.borrow(), "#1F7A8C");
  f.hook();
  // A hook without a change leaves the widget alone, so focus and pointer state are not lost in
  // each frame.
  EXPECT_EQ(f.colour_button(), before);
  calendar_form_colour_set(f.content.colour, "#1F7A8C");
  // The revision is what the hook watches; the colour already in force does not move it.
  EXPECT_EQ(*f.content.colour.revision.borrow(), 0u);
  calendar_form_colour_set(f.content.colour, "#112233");
  EXPECT_EQ(*f.content.colour.revision.borrow(), 1u);
  f.hook();
  // The id survives the exchange of the widget, so the focus order and the layout that refer to it
  // stay right.
  EXPECT_EQ(f.frame->colour_button, id);
  ASSERT_NE(f.colour_button(), before);
  EXPECT_EQ(*f.colour_button()->value.borrow(), "#112233");
  // The swatch: the colour in linear light, white for a text that does not read.
  EXPECT_NEAR(calendar_form_swatch_colour("#FF0000")[0], 1.0f, 1e-6);
  // 0x80 is 128, and 128 / 255 is about 0.502: the component is passed on without a gamma
  // conversion, which would have made it about 0.216.
  EXPECT_NEAR(calendar_form_swatch_colour("#808080")[1], 128.0f / 255.0f, 1e-6);  // as written: the surface converts
  // Five digits do not read as a colour; opaque white is returned instead of an error, as the
  // swatch has to show something.
  EXPECT_EQ(calendar_form_swatch_colour("#12345"), (qc::Rgba{1, 1, 1, 1}));
  // The name field's text, as typed, becomes the form's name.
  calendar_name_changed(f.content.form, "");
  // An empty name is taken over as well. The cell follows the field and does not judge it.
  EXPECT_EQ(f.content.form->state.name, "");
  calendar_name_changed(f.content.form, " Garden ");
  // The blanks stay while typing; trimming here would take away the space before the next word.
  EXPECT_EQ(f.content.form->state.name, " Garden ");
}

TEST(CalendarForm, OpensWithAReadySessionAndSubmitsOrKeepsTheFormOpen) {
  DialogFixture f(900, 800);
  host::HostHandles handles = host::host_handles_new(qcal::CalendarStore{});
  std::optional<zrcore::SessionCredentials> session;
  // Reads the local session when asked, so the same source is signed out at first and signed in
  // after the assignment below.
  const SessionSource source = [&] { return session; };
  // Passes first, so that dialogs opened or closed since the last call are in the stack as they
  // should be, then lists their titles from the bottom up.
  const auto titles = [&] {
    f.pass();
    std::vector<std::string> out;
    for (const ov::OverlayEntry& e : f.h.runtime->rt.stack) {
      const qc::WidgetId title = f.c->node(e.content)->children.at(0);
      if (auto* t = widget_as<qw::quorrel_label::QuorrelLabel>(*f.c, title)) out.push_back(t->text);
    }
    return out;
  };
  // Signed out: a message under the mode's failure title, no form.
  EXPECT_FALSE(open_calendar_form(handles, f.h, std::nullopt, source, {}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Calendar Create Failed"}));
  ov::overlay_close(f.h, f.entry(0).id);
  f.pass();
  // The user's id is all that is set, and it is enough for the form to open.
  session = zrcore::SessionCredentials{};
  session->user_uuid = "u-1";
  const std::optional<ov::OverlayId> form =
      open_calendar_form(handles, f.h, CalendarFormRow{cal_row("c1", "Home"), true}, source, {});
  ASSERT_TRUE(form);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Edit Calendar"}));
  // A drawer task in flight: the refusal over the still open form.
  auto form_cell = std::make_shared<CalendarFormCell>();
  form_cell->state.name = "Renamed";
  // The submission is put together by hand from its parts: the session, the row being edited, the
  // form's values, the handles and the title for a failure.
  const CalendarFormSubmit submit{*session, CalendarFormRow{cal_row("c1", "Home"), true}, form_cell,
                                  host::host_handles_clone(handles), "Calendar Edit Failed"};
  // Set after the handles were cloned. The clone refers to the same slot, so the submission sees
  // the task as busy.
  handles.calendar_action->in_flight = true;
  submit_create_calendar(submit, f.h, *form);
  // The refusal lies on top, and the form with the typed values is still beneath it, so nothing
  // the user entered is lost.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Edit Calendar", "Calendar Edit Failed"}));
  EXPECT_TRUE(ov::overlay_is_open(f.h, *form));
  // An open form keeps the runtime's handles (for its colour picker): both
  // dialogs are closed, as a user would, before the runtime goes.
  ov::overlay_close(f.h, f.entry(1).id);
  ov::overlay_close(f.h, *form);
  f.pass();
}

// "Other calendars" from the owner's store: read once per change of the
// store, never by waiting for a busy connection.
TEST(CalendarDrawer, OtherCalendarsAreReadAgainOnlyWhenTheStoreChanged) {
  namespace ec = external_calendars;
  daxo::standin::TempDir home;
  {
    // The client state is shared by the process. The store belongs to user "u-1", so that user is
    // signed in before it is opened; the lock is released at the end of this block.
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
    client->primary_login_identifier = "u-1@example.com";
    client->session_token = "tok-u-1";
    client->user_uuid = "u-1";
  }
  const ec::ExternalCalendarStoreSlot slot = ec::external_calendar_store_slot_new();
  const std::string data = home.path().string();
  // Stands in for the environment: XDG_DATA_HOME points into the temporary folder and other
  // variables read as unset, so the store's file does not land in the real data folder.
  auto store = ec::external_calendar_store_open_with(slot, std::string("u-1"), [data](const char* name) {
    return std::string_view(name) == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
  });
  ASSERT_TRUE(store.ok()) << store.error().to_string();
  // Inserts a calendar straight through SQL, under the connection's lock, and then counts the
  // commit. The count is how a reader learns of the change without running a statement.
  const auto add = [&](const std::string& name, const std::string& colour) {
    std::lock_guard guard(store->connection->lock);
    ec::SqlStatement st;
    // Both prepare and run return an error if there is one, so false means success.
    ASSERT_FALSE(store->connection->db.prepare(
        "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) VALUES(?1,'google','a@x',?2,?3,?4,1)",
        st));
    // The calendar's name serves as its remote id and as the tail of its key, so two calls need
    // different names.
    st.bind_text(1, "external:google:calendar:" + name);
    st.bind_text(2, name);
    st.bind_text(3, name);
    st.bind_text(4, colour);
    ASSERT_FALSE(st.run());
    // Without this the cache would consider the store unchanged and go on showing the old rows.
    store->count_commit();
  };
  // Lives across the calls of titles below; it holds the rows last read and the number of reads.
  OtherCalendarsCache cache;
  const auto titles = [&] {
    std::vector<CalendarDrawerItem> items;
    build_other_calendars_section(slot, true, cache, items);
    std::vector<std::string> out;
    // Title and account in one text, as "Work/a@x"; the header has no subtitle and stays bare.
    for (const CalendarDrawerItem& i : items) out.push_back(i.title + (i.subtitle.empty() ? "" : "/" + i.subtitle));
    return out;
  };
  // An empty store: the header alone.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Other calendars"}));
  add("Work", "#16a765");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Other calendars", "Work/a@x"}));
  const std::uint64_t reads = cache.reads;
  for (int i = 0; i < 3; ++i) (void)titles();
  // Three more builds and no read, so a drawer drawn again and again does not touch the database.
  EXPECT_EQ(cache.reads, reads);  // unchanged store: no statement
  // A busy connection: the rows read before, and the next frame reads.
  add("Home", "#cd74e6");
  {
    std::promise<void> held, release;
    // The lock is held by another thread, as it would be during an import; held by this one, it
    // would not show how the section treats a foreign lock.
    std::thread holder([&] {
      std::lock_guard guard(store->connection->lock);
      held.set_value();
      release.get_future().wait();
    });
    // Waits until the lock is really taken. Without it the section could be built before the
    // thread got that far.
    held.get_future().wait();
    // If the section waited for the connection, this line would hang, since the lock is released
    // just after it. It shows the old rows and does not record the new commit as read.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Other calendars", "Work/a@x"}));
    release.set_value();
    // Joined before the promises and the lambda's captures go out of scope.
    holder.join();
  }
  // "Home" was added second and is listed first, so the rows come sorted and not in the order of
  // insertion.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Other calendars", "Home/a@x", "Work/a@x"}));
  // Signed out: the header alone, the store untouched.
  std::vector<CalendarDrawerItem> signed_out;
  build_other_calendars_section(slot, false, cache, signed_out);
  EXPECT_EQ(signed_out.size(), 1u);
  {
    ClientStateLock client = lock_client_state();
    // The state is reset for the next test, but the generation is carried over and raised: a
    // sign-out counts as a change too, and starting again from 0 could repeat a number already
    // handed out.
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    client->sign_in_generation = generation + 1;
  }
}

}  // namespace
}  // namespace daxo_app_shared::shell

namespace daxo_app_shared::shell {
namespace {

// The add-other-calendar body's relayout on the real controller: the text
// gets the width less 54 (at least 1), the card the text's height plus 24
// (at least 46), and a width within 0.1 of the last one measures only the
// column again.
TEST(ConnectCalendarBody, RelayoutWidthsAndCardHeight) {
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  // The controller, the overlay handles and the cells come before the body, as the dialog's
  // context refers to all three.
  qc::Controller c{qc::ViewportMetrics{900, 800, 1}};
  ov::OverlayHandles h = ov::app_runtime_new();
  ov::DialogCellsRef cells{ov::DialogCells{}};
  const qc::WidgetId body_widget =
      qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<TestWidget>());
  ov::DialogContext d{h, c, 1, body_widget, {}, cells};
  ConnectCalendarBody body = connect_calendar_dialog_open(d);
  // The parameters are fetched from the node again at each use, because a relayout replaces them.
  const auto params = [&](qc::WidgetId id) { return c.node(id)->params; };
  // One frame of the given width at a fixed height of 400, so the width is the only input that
  // varies.
  const auto relayout = [&](float w) {
    ov::DialogFrameContext f{&h, cells, 1, body_widget, {w, 400}, {}};
    connect_calendar_dialog_relayout(body, c, f);
    qc::controller_flush_layout(c);
  };
  // 54 leaves exactly 0 and 20 would leave -34; both give the text a width of 1. 300 gives 246 and
  // 420 gives 366.
  for (const float w : {54.0f, 20.0f, 300.0f, 420.0f}) {
    SCOPED_TRACE(w);
    relayout(w);
    const qc::LayoutParams text = params(body.text);
    EXPECT_EQ(text.min_width, std::max(w - 54.0f, 1.0f));
    // Minimum and maximum are equal, which pins the width and makes the text wrap at it.
    EXPECT_EQ(text.max_width, text.min_width);
    ASSERT_TRUE(text.min_height && params(body.card).min_height);
    EXPECT_GE(*text.min_height, 20.0f);
    // A single line of 20 is lower than the 22 the card allows for, so the card is 22 + 24 = 46
    // high; taller texts set the height themselves.
    EXPECT_EQ(*params(body.card).min_height, std::max(*text.min_height, 22.0f) + 24.0f);
    EXPECT_GE(*params(body.card).min_height, 46.0f);
    EXPECT_GT(cells.borrow()->content_height, 0.0f);
  }
  // Narrow widths wrap to more lines than wide ones.
  relayout(300);
  const float at_300 = params(body.text).min_height.value_or(0);
  relayout(420);
  // At 366 the text needs fewer lines than at 246. This also shows that the height is measured for
  // the new width and not carried over.
  EXPECT_LT(params(body.text).min_height.value_or(0), at_300);
  relayout(300);
  const auto column_at_300 = cells.borrow()->content_height;
  ASSERT_TRUE(column_at_300);
  // 300.05: the text keeps what it was given; the column is measured again.
  qc::LayoutParams pinned = params(body.text);
  // A height no measurement would give. If the relayout measured the text again, the 333 would be
  // replaced.
  pinned.min_height = pinned.max_height = 333;
  ASSERT_TRUE(qc::controller_set_layout(c, body.text, pinned));
  // Cleared so that a value found after the relayout must come from measuring the column anew.
  cells.borrow_mut()->content_height.reset();
  // 300.05 differs from the last width by 0.05, which is within the 0.1 that counts as the same.
  relayout(300.05f);
  EXPECT_EQ(params(body.text).min_height, 333.0f);
  EXPECT_EQ(cells.borrow()->content_height, column_at_300);
}

}  // namespace
}  // namespace daxo_app_shared::shell
