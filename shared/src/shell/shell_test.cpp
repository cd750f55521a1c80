// The shell frame on a real controller with the real widgets: placement,
// geometry, the view build and the router's quiet frames and page switches,
// panel slides, app bar reconciliation, the event search with a held search
// job on the real task runtime, the search results, the action callbacks,
// diagnostics and wheel routing.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "analytics/analytics_ledger.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_list/calendar_list.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"
#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/render_stats/render_stats.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/drawers/search_results.hpp"
#include "shell/pages/owned_page_parts.hpp"
#include "shell/shell.hpp"
#include "shell/pages/verify_actions.hpp"
#include "shell/tests/queued_dialogs.hpp"
#include "shell/tests/signed_in_host.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::shell {
namespace {

namespace qt = daxo::quorrel_time;
namespace qw = daxo::quorrel_widgets;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
using daxo::async::OneshotSender;

constexpr float kW = 1280, kH = 800;

// Wednesday 10 March 2027, 12:00 UTC: the calendar views' today.
constexpr std::int64_t kWallMs = 1804680000000;

Instant at(std::uint64_t ms) { return qc::instant_add_nanos(Instant{1000, 0}, ms * 1'000'000); }

// ---- placement ----------------------------------------------------------

struct PlacementFixture {
  qc::Controller c{qc::ViewportMetrics{1000, 800, 1}};
  qc::WidgetId root = 0, leaf = 0;
  PlacementFixture() {
    root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                        std::make_unique<qc::testing::TestWidget>("root"));
    leaf = qc::controller_add_child_widget(c, root, {{0.1f, 0.1f}, {0.4f, 0.2f}}, {},
                                           std::make_unique<qc::testing::TestWidget>("leaf"));
    qc::controller_flush_layout(c);
    qc::controller_scene_compose(c);
  }
  qc::LayoutRect frame() { return c.node(leaf)->assigned_frame; }
};

TEST(ShellPlacement, ToleranceMovesAndLayoutPath) {
  const float tx = 0.5f / 1000, ty = 0.5f / 800;
  struct Case {
    const char* name;
    qc::LayoutRect delta;
    bool stored;
    bool layout;
  };
  const Case cases[] = {
      {"same rectangle", {{0, 0}, {0, 0}}, false, false},
      {"within a quarter pixel everywhere", {{0.9f * tx, -0.9f * ty}, {0.9f * tx, 0.9f * ty}}, false, false},
      {"pure move, sizes bit-identical", {{0.05f, -0.02f}, {0, 0}}, true, false},
      {"size change", {{0, 0}, {0.1f, 0}}, true, true},
      {"tiny size change with a real move", {{0.05f, 0}, {tx / 2, 0}}, true, true},
      {"NaN is a change", {{std::nanf(""), 0}, {0, 0}}, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PlacementFixture f;
    const qc::LayoutRect before = f.frame();
    const qc::LayoutRect next{{before.center.x + k.delta.center.x, before.center.y + k.delta.center.y},
                              {before.size.x + k.delta.size.x, before.size.y + k.delta.size.y}};
    const std::uint64_t scene = f.c.scene_generation;
    place_widget_in_rect(f.c, f.leaf, next);
    const bool stored = !(f.frame() == before);
    EXPECT_EQ(stored, k.stored);
    EXPECT_EQ(f.c.needs_layout, k.layout);
    if (k.stored && !k.layout) {
      // The retained drawing moved instead.
      EXPECT_GT(f.c.scene_generation, scene);
    }
  }
}

TEST(ShellPlacement, DirtyWidgetUnknownIdsAndEmptyViewport) {
  PlacementFixture f;
  qc::controller_mark_layout_dirty(f.c, f.leaf);
  qc::LayoutRect moved = f.frame();
  moved.center.x += 0.1f;
  place_widget_in_rect(f.c, f.leaf, moved);  // waiting for layout: stored, layout path
  EXPECT_TRUE(f.frame() == moved);
  EXPECT_TRUE(f.c.needs_layout);

  PlacementFixture g;
  const std::uint64_t structure = g.c.structure_generation, scene = g.c.scene_generation;
  place_widget_in_rect(g.c, 9999, {{0, 0}, {1, 1}});
  EXPECT_EQ(g.c.structure_generation, structure);
  EXPECT_EQ(g.c.scene_generation, scene);
  EXPECT_FALSE(g.c.needs_layout);
  qc::Controller empty{qc::ViewportMetrics{0, 0, 1}};
  place_widget_in_rect(empty, 1, {{0, 0}, {1, 1}});  // an empty tree: nothing happens

  // A zero-width viewport: the tolerance is 0.5 (the width is taken as 1).
  qc::Controller zero{qc::ViewportMetrics{0, 800, 1}};
  const qc::WidgetId w = qc::controller_insert_widget(zero, std::nullopt, {{0, 0}, {1, 1}}, {},
                                                      std::make_unique<qc::testing::TestWidget>("w"));
  qc::controller_flush_layout(zero);
  place_widget_in_rect(zero, w, {{0.5f, 0}, {1, 1}});
  EXPECT_FLOAT_EQ(zero.node(w)->assigned_frame.center.x, 0);
  place_widget_in_rect(zero, w, {{0.6f, 0}, {1, 1}});
  EXPECT_FLOAT_EQ(zero.node(w)->assigned_frame.center.x, 0.6f);
}

TEST(ShellPlacement, ReplaceStringIfChangedKeepsAnEqualText) {
  std::string stored = "abc";
  const char* data = stored.data();
  EXPECT_FALSE(replace_string_if_changed(stored, "abc"));
  EXPECT_EQ(stored.data(), data);
  EXPECT_TRUE(replace_string_if_changed(stored, "abd"));
  EXPECT_EQ(stored, "abd");
}

TEST(ShellOwnedPages, ServicePullToRefreshReachesALiveServiceAndEndsWithoutOne) {
  struct Service {
    std::vector<bool> seen;  // the done flag's state at each trigger
  };
  auto service = std::make_shared<Service>();
  lv::RefreshController refresh = service_pull_to_refresh<Service>(
      service, [](Service& s, lv::RefreshDoneFlag done) { s.seen.push_back(done->load()); });
  // The list view's own distances.
  EXPECT_EQ(refresh.threshold, 64);
  EXPECT_EQ(refresh.resistance, 112);
  auto done = std::make_shared<std::atomic<bool>>(false);
  refresh.callback(done);
  EXPECT_EQ(service->seen, std::vector<bool>{false});
  EXPECT_FALSE(done->load());  // the service ends it when its reload has
  service.reset();
  refresh.callback(done);
  EXPECT_TRUE(done->load());
}

// ---- headers, bars, geometry --------------------------------------------

TEST(ShellHeaders, PageHeadersByPage) {
  struct Row {
    ShellPage page;
    std::string title;
    std::vector<std::pair<AppBarItemForm, std::uint8_t>> items;
  };
  using F = AppBarItemForm;
  const std::vector<Row> rows = {
      {ShellPage::CalendarAgenda, "Agenda", {{F::ViewMenu, 15}, {F::Action, 1}}},
      {ShellPage::CalendarMonth, "", {{F::ViewMenu, 15}, {F::Action, 1}}},
      {ShellPage::CalendarWeek, "Week", {{F::ViewMenu, 15}, {F::Action, 1}}},
      {ShellPage::PostsFeed, "Posts", {}},
      {ShellPage::Login, "Sign In", {}},
      {ShellPage::CreateAccount, "Create Account", {{F::Action, 5}}},
      {ShellPage::LinkedDevices, "Devices", {{F::Action, 6}}},
      {ShellPage::Wellbeing, "Wellbeing", {{F::Text, 11}, {F::Text, 11}, {F::Text, 11}, {F::Text, 10}, {F::Text, 12}}},
      {ShellPage::WellbeingHabitDetail, "Habits", {{F::Action, 5}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.page));
    const PageHeader h = page_header_for_mode({AppLanguage::En, std::nullopt}, r.page);
    EXPECT_EQ(h.title, r.title);
    EXPECT_TRUE(h.primary_items.empty());
    ASSERT_EQ(h.secondary_items.size(), r.items.size());
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      EXPECT_EQ(h.secondary_items[i].form, r.items[i].first);
      if (r.items[i].first != F::ViewMenu) {
        EXPECT_EQ(h.secondary_items[i].kind, r.items[i].second);
      }
    }
  }
  EXPECT_EQ(page_header_for_mode({AppLanguage::En, std::nullopt}, ShellPage::CalendarMonth).secondary_items[0].text,
            "Month");
  // The wellbeing header reaches the three sections (by sub-index) and the
  // history range.
  const PageHeader wellbeing = page_header_for_mode({AppLanguage::En, {}}, ShellPage::Wellbeing);
  for (std::uint8_t sub = 0; sub < 3; ++sub) EXPECT_EQ(wellbeing.secondary_items[sub].sub_index, sub);
  EXPECT_EQ(wellbeing.secondary_items[1].text, "Three Good Things");
  EXPECT_EQ(wellbeing.secondary_items[3].text, "History range");
  EXPECT_EQ(page_header_for_mode({AppLanguage::En, "Run"}, ShellPage::WellbeingHabitDetail).title, "Run");
  // The posts title is a catalogue text: it follows the language.
  EXPECT_NE(page_header_for_mode({AppLanguage::De, std::nullopt}, ShellPage::PostsFeed).title, "Posts");
}

TEST(ShellHeaders, CalendarBarActionsAndWidths) {
  auto kinds = [](const std::vector<AppBarItem>& items) {
    std::vector<std::uint8_t> out;
    for (const auto& i : items) out.push_back(i.kind);
    return out;
  };
  const auto month = calendar_app_bar_actions(ShellPage::CalendarMonth, {"March 2027", true, true});
  ASSERT_TRUE(month);
  EXPECT_EQ(month->title, "March 2027");
  EXPECT_EQ(kinds(month->primary_items), (std::vector<std::uint8_t>{7, 2, 0}));
  EXPECT_EQ(kinds(month->secondary_items), (std::vector<std::uint8_t>{4, 3}));
  EXPECT_TRUE(month->primary_items[0].badge);
  EXPECT_EQ(month->primary_items[0].badge_dy, 1);
  EXPECT_TRUE(month->primary_items[1].toggled);
  const auto day = calendar_app_bar_actions(ShellPage::CalendarDay, {"ignored", false, false});
  EXPECT_EQ(day->title, "");
  EXPECT_EQ(kinds(day->primary_items), (std::vector<std::uint8_t>{7, 0}));
  EXPECT_FALSE(calendar_app_bar_actions(ShellPage::Notifications, {}));
  // Agenda, day, week and year: the notifications action (its icon the read
  // bell, both unread flags from the count), today, then the PDF export
  // before the new event.
  for (const ShellPage page : {ShellPage::CalendarAgenda, ShellPage::CalendarDay, ShellPage::CalendarWeek,
                               ShellPage::CalendarYear}) {
    for (const bool unread : {false, true}) {
      PageHeader expected;
      expected.primary_items = {AppBarItem::action("notifyread", 7, false, unread, 0, unread ? 1 : 0),
                                AppBarItem::action("caltoday", 0)};
      expected.secondary_items = {AppBarItem::action("calendarexportpdf", 4), AppBarItem::action("eventadd", 3)};
      EXPECT_EQ(calendar_app_bar_actions(page, {"ignored", true, unread}), expected)
          << static_cast<int>(page) << " " << unread;
    }
  }

  const std::vector<AppBarItem> two{AppBarItem::action("a", 0), AppBarItem::action("b", 3)};
  EXPECT_FLOAT_EQ(app_bar_items_width(two, 40, nullptr), 92);
  EXPECT_FLOAT_EQ(app_bar_items_width({}, 40, nullptr), 0);
  auto measure = [](const std::string&) { return 90.2f; };
  EXPECT_FLOAT_EQ(app_bar_item_width(AppBarItem::text_item("New Habit", 12), 40, measure), 91);
  EXPECT_FLOAT_EQ(app_bar_item_width(AppBarItem::text_item("x", 12), 40, [](const std::string&) { return 10.0f; }), 76);
  EXPECT_FLOAT_EQ(app_bar_item_width(AppBarItem::view_menu("Month"), 40, nullptr), 112);
  // The view menu keeps 112 unless a view name would be shortened: Finnish
  // "Kuukausi" needs more. In every language every view name fits the
  // drop-down's text room (its width less 56).
  EXPECT_GT(app_bar_item_width(AppBarItem::view_menu("Kuukausi"), 40, nullptr, AppLanguage::Fi), 112);
  const auto style = daxo::quorrel_widgets::text_measure_style(14.0f, 20.0f, {});
  for (std::size_t lang = 0; lang < languages::data::kLanguageCount; ++lang) {
    const auto language = static_cast<AppLanguage>(lang);
    for (const ViewMenuEntry& entry : view_menu_entries(language)) {
      EXPECT_LE(daxo::quorrel_widgets::measure_text_width_px(entry.text, style), view_menu_width(language) - 56.0f)
          << entry.text;
    }
  }
  EXPECT_EQ(app_bar_item_class(AppBarItem::view_menu("Month")), 1);
  EXPECT_EQ(app_bar_item_class(AppBarItem::action("x", 14)), 0);
  EXPECT_EQ(app_bar_item_class(AppBarItem::action("x", 3)), 2);
}

TEST(ShellGeometry, DrawerSearchPanelDiagnosticsAndContent) {
  struct Side {
    float w;
    float dw;
  };
  for (Side s : {Side{1000, 420}, Side{600, 320}, Side{300, 300}}) {
    EXPECT_FLOAT_EQ(drawer_geometry({s.w, 800}, {}).dw, s.dw) << s.w;
  }
  EXPECT_FLOAT_EQ(drawer_geometry({1000, 800}, {}).dh, 272);
  EXPECT_FLOAT_EQ(drawer_geometry({1000, 200}, {}).dh, 200);

  // Slides: a closed left drawer lies fully left of the available area, half
  // open it shows its right half; a closed right drawer lies right of it.
  const DrawerGeometry g = drawer_geometry({1000, 800}, {10, 20, 0, 0});
  EXPECT_FLOAT_EQ(drawer_rect(g, DrawerEdge::Left, 0).right(), g.L);
  EXPECT_FLOAT_EQ(drawer_rect(g, DrawerEdge::Left, 0.5f).right(), g.L + g.dw / 2);
  EXPECT_FLOAT_EQ(drawer_rect(g, DrawerEdge::Left, 1).left(), g.L);
  EXPECT_FLOAT_EQ(drawer_rect(g, DrawerEdge::Right, 0).left(), g.R);
  EXPECT_FLOAT_EQ(drawer_rect(g, DrawerEdge::Top, 1).top(), g.T);
  for (float p : {0.0f, 0.25f, 0.5f, 1.0f}) {
    for (DrawerEdge e : {DrawerEdge::Left, DrawerEdge::Right, DrawerEdge::Top, DrawerEdge::Bottom}) {
      EXPECT_EQ(drawer_rect(g, e, p).w, drawer_rect(g, e, 1).w);
      EXPECT_EQ(drawer_rect(g, e, p).h, drawer_rect(g, e, 1).h);
    }
  }

  const DrawerGeometry full = drawer_geometry({1000, 800}, {});
  EXPECT_FLOAT_EQ(search_panel_height(full, search_list_height(2, 2), false), 128);
  EXPECT_FLOAT_EQ(search_panel_height(full, search_list_height(8, 8), false), 360);
  EXPECT_FLOAT_EQ(search_panel_height(full, search_list_height(0, 0), false), 64);
  EXPECT_FLOAT_EQ(search_panel_rect(full, 128, 1, false).top(), -400 + 60);
  EXPECT_FLOAT_EQ(search_panel_rect(full, 128, 1, true).top(), -400 + 94);
  EXPECT_FLOAT_EQ(search_panel_rect(full, 128, 0, false).bottom(), -400 + 60);

  const PixelRect d0 = diagnostics_rect({1280, 800}, false, 0, 0);
  EXPECT_FLOAT_EQ(d0.left(), 336);
  EXPECT_FLOAT_EQ(d0.right(), 628);
  EXPECT_FLOAT_EQ(d0.top(), -400 + 70);
  EXPECT_FLOAT_EQ(d0.h, 128);
  const PixelRect d1 = diagnostics_rect({1280, 800}, true, 20, 0);
  EXPECT_FLOAT_EQ(d1.left(), 316);
  EXPECT_FLOAT_EQ(d1.right(), 608);
  EXPECT_FLOAT_EQ(d1.top(), -400 + 104);

  const Insets in{4, 6, 8, 10};
  const PixelRect plain = shell_content_rect({1000, 800}, in, false, false);
  EXPECT_FLOAT_EQ(plain.top(), -400 + 8 + 60);
  EXPECT_FLOAT_EQ(plain.bottom(), 400 - 10);
  EXPECT_FLOAT_EQ(plain.left(), -500 + 4);
  EXPECT_FLOAT_EQ(plain.right(), 500 - 6);
  const PixelRect deco = shell_content_rect({1000, 800}, in, true, true);
  EXPECT_FLOAT_EQ(deco.top(), -400 + 8 + 34 + 60);
  EXPECT_FLOAT_EQ(deco.bottom(), 400 - 10 - 60);
}

// ---- the shell on a controller ------------------------------------------

// A search job held until the test releases it.
struct HeldSearches {
  std::mutex lock;
  std::vector<std::string> queries;
  std::vector<OneshotSender<daxo::Result<EventSearchRows>>> gates;

  EventSearchJob job() {
    return [this](zrcore::SessionCredentials, std::string query) { return run(this, std::move(query)); };
  }
  // Records the query only once the job actually runs (a refused start
  // drops the job unstarted).
  static daxo::async::Task<daxo::Result<EventSearchRows>> run(HeldSearches* self, std::string query) {
    auto [tx, rx] = daxo::async::oneshot<daxo::Result<EventSearchRows>>();
    {
      std::lock_guard g(self->lock);
      self->queries.push_back(query);
      self->gates.push_back(std::move(tx));
    }
    self->started_cv.notify_all();
    std::optional<daxo::Result<EventSearchRows>> r = co_await std::move(rx);
    if (!r) co_return daxo::make_error_static("search dropped");
    co_return std::move(*r);
  }
  // Waits until `n` jobs have run (they start on the task runtime).
  bool wait_started(std::size_t n) {
    std::unique_lock g(lock);
    return started_cv.wait_for(g, std::chrono::seconds(60), [&] { return queries.size() >= n; });
  }
  std::condition_variable started_cv;
  std::size_t started() {
    std::lock_guard g(lock);
    return queries.size();
  }
};

std::vector<std::string> row(std::string id, std::string title, std::int64_t start) {
  return {id, "cal", "", "", "", "event", title, "", "", std::to_string(start), std::to_string(start + 1000)};
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(services.services);
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    ports.search_job = held.job();
    ports.search_session = [this]() -> std::optional<zrcore::SessionCredentials> {
      if (!session_ready) return std::nullopt;
      zrcore::SessionCredentials s;
      s.user_uuid = "u-1";
      return s;
    };
    ports.clock = [this] { return now; };
    ports.signed_in = [] { return false; };
    ports.account_has_no_calendars = [this] { return no_calendars; };
    ports.language = [] { return AppLanguage::En; };
    ports.wall_clock_ms = [] { return kWallMs; };
    ports.session_snapshot = [this] { return snapshot; };
    ports.calendar_views = calendar_view_mounts();
    view = std::make_shared<ShellView>(ports, pages);
    build();
  }
  void TearDown() override { clear_native_services(); }

  void build(float w = kW, float h = kH, float scale = 1) {
    c = std::make_unique<qc::Controller>(qc::ViewportMetrics{w * scale, h * scale, scale});
    view->drop_shell_view_state();
    ASSERT_TRUE(view->build_shell_view(*c, shell, {}, deco ? 1 : 0, scale));
  }
  std::uint8_t route(bool data_changed = false) {
    const std::uint8_t dark = view->route_shell_frame(*c, shell, info(), data_changed);
    qc::controller_flush_layout(*c);
    qc::controller_scene_compose(*c);
    return dark;
  }
  rt::FrameInfo info() const { return {c->metrics.width_px, c->metrics.height_px, c->metrics.scale}; }
  void settle() {
    for (int i = 0; i < 3; ++i) route(true);
    route();
  }
  void set_page(ShellPage page) {
    std::lock_guard g(shell->lock);
    shell->state.page = page;
  }
  const ShellViewState& v() const { return *view->view_state(); }
  bool shown(qc::WidgetId id) const { return widget_shown(*c, id); }
  std::string publish() {
    qc::PublishedFrame out;
    qc::publish_scene(out, nullptr, *c, now, {0, 0, 0, 1});
    // Batch ids carry the controller's serial; the drawing is what counts.
    std::string dump = qc::scene_dump(qc::resolve_published_batches(out));
    std::string normal;
    std::size_t pos = 0;
    while (pos < dump.size()) {
      std::size_t end = dump.find('\n', pos);
      if (end == std::string::npos) end = dump.size();
      std::string line = dump.substr(pos, end - pos);
      if (line.rfind("batch ", 0) == 0) {
        const std::size_t a = line.find(' ', 6);
        const std::size_t b = line.find(' ', a + 1);
        line = "batch" + line.substr(b);
      }
      normal += line + "\n";
      pos = end + 1;
    }
    return normal;
  }
  struct Activity {
    std::uint64_t structure, layout, scene;
  };
  Activity activity() const { return {c->structure_generation, c->layout_generation, c->scene_generation}; }
  // On a settled page: routed frames with and without data changes touch
  // no structure, layout, scene or node, and `page`'s root alone is shown.
  void expect_quiet_frames(ShellPage page) {
    const std::size_t nodes = c->nodes.size();
    const Activity before = activity();
    route(false);
    route(true);
    const Activity after = activity();
    EXPECT_EQ(after.structure, before.structure);
    EXPECT_EQ(after.layout, before.layout);
    EXPECT_EQ(after.scene, before.scene);
    EXPECT_EQ(c->nodes.size(), nodes);
    for (std::uint8_t q = 0; q < kShellPageCount; ++q) {
      EXPECT_EQ(shown(v().page_roots[q]), q == static_cast<std::uint8_t>(page)) << int(q);
    }
  }

  daxo::standin::TestNativeServices services;
  HeldSearches held;
  ShellPorts ports;
  host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  zrcore::SessionSnapshot snapshot;
  ShellHandle shell = shell_state_new();
  std::shared_ptr<ShellView> view;
  std::unique_ptr<qc::Controller> c;
  Instant now = at(0);
  bool session_ready = true;
  bool no_calendars = false;
  bool deco = false;
};

TEST_F(ShellTest, AllPageRootsQuietFramesAndSwitchesWithoutRemounting) {
  std::set<qc::WidgetId> ids(v().page_roots.begin(), v().page_roots.end());
  EXPECT_EQ(ids.size(), kShellPageCount);
  // The build's today is the calendar store's; its week starts on a Monday.
  const std::int64_t after = qcal::calendar_today(qcal::CalendarStore{});  // UTC, as the page store has no zone
  EXPECT_TRUE(v().today == after || v().today == after - 1);  // a midnight may pass since the build
  EXPECT_EQ(qt::weekday_of(v().week_start), 0u);
  EXPECT_LE(v().today - v().week_start, 6);
  for (std::uint8_t p = 0; p < kShellPageCount; ++p) {
    SCOPED_TRACE(static_cast<int>(p));
    set_page(static_cast<ShellPage>(p));
    settle();
    expect_quiet_frames(static_cast<ShellPage>(p));
  }
  // A calendar page shows the calendar bar; the header carries the search box
  // in place of the title.
  set_page(ShellPage::CalendarMonth);
  settle();
  EXPECT_TRUE(shown(v().action_bar.root));
  EXPECT_TRUE(shown(v().header_bar.search_box));
  EXPECT_FALSE(shown(v().header_bar.title));
  set_page(ShellPage::Settings);
  settle();
  EXPECT_FALSE(shown(v().action_bar.root));
  EXPECT_TRUE(shown(v().header_bar.title));
}

TEST_F(ShellTest, RouterReturnsTheDarkFlagAndRefusesAnotherController) {
  settle();
  EXPECT_EQ(route(), 0);
  {
    std::lock_guard g(shell->lock);
    shell->state.set_theme(2);
  }
  EXPECT_EQ(route(), 1);
  qc::Controller other{qc::ViewportMetrics{kW, kH, 1}};
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the task runtime's threads are running
  EXPECT_DEATH(view->route_shell_frame(other, shell, info(), false), "another controller");
}

TEST_F(ShellTest, ChromeFollowsDecorationsAndTheWindowState) {
  settle();
  EXPECT_FALSE(shown(v().chrome.title_bar));
  for (qc::WidgetId band : v().chrome.resize_bands) EXPECT_FALSE(shown(band));
  deco = true;
  build();
  settle();
  EXPECT_TRUE(shown(v().chrome.title_bar));
  for (qc::WidgetId band : v().chrome.resize_bands) EXPECT_TRUE(shown(band));
  ASSERT_TRUE(v().chrome.resize_grip);
  // The header bar sits below the 34-pixel title bar.
  const qc::LayoutRect bar = *qc::controller_widget_frame(*c, v().header_bar.root);
  EXPECT_NEAR((1 - (bar.center.y + bar.size.y / 2)) * kH / 2, 34, 0.01);
  // Maximised: the maximise button becomes "restore" and asks to restore.
  rt::FrameInfo f = info();
  f.maximized = true;
  f.always_on_top = true;
  view->route_shell_frame(*c, shell, f, false);
  EXPECT_EQ(*v().chrome.maximise_action, 3);
  auto* max = static_cast<qw::quorrel_button::QuorrelButton*>(c->widget(v().chrome.maximise));
  EXPECT_EQ(max->icon, qw::icons::icon_catalog_lookup("restore"));
  auto* pin = static_cast<qw::quorrel_button::QuorrelButton*>(c->widget(v().chrome.pin));
  EXPECT_EQ(pin->selected, 1);
}

// The shell asks the builders every frame the calendar drawer shows and
// builds it again only when they say it is no longer current.
TEST_F(ShellTest, TheCalendarDrawerIsBuiltAgainWhenItsBuildersSayItIsStale) {
  struct Builders final : DrawerBuilders {
    bool current = true;
    int builds = 0, asked = 0;
    std::size_t app_menu_entry_count() override { return 0; }
    void build_app_menu(qc::Controller&, qc::WidgetId) override {}
    std::size_t calendar_drawer_item_count() override { return 3; }
    void build_calendar_drawer(qc::Controller&, qc::WidgetId) override { ++builds; }
    bool calendar_drawer_is_current(qc::Controller&) override {
      ++asked;
      return current;
    }
  };
  auto builders = std::make_shared<Builders>();
  ports.drawers = builders;
  view = std::make_shared<ShellView>(ports, pages);
  build();
  set_page(ShellPage::CalendarMonth);
  {
    std::lock_guard g(shell->lock);
    shell_drawer_open(shell->state, DrawerEdge::Right, DrawerContent::Calendars, false, now);
  }
  settle();
  const int built = builders->builds;
  EXPECT_GE(built, 1);
  route();
  route();
  EXPECT_EQ(builders->builds, built);
  EXPECT_GE(builders->asked, 2);
  builders->current = false;
  route();
  EXPECT_EQ(builders->builds, built + 1);
}

TEST_F(ShellTest, SlidesMoveRetainedDrawingsAndEqualAFreshBuild) {
  set_page(ShellPage::CalendarMonth);
  settle();
  const std::string fresh = publish();
  for (DrawerEdge edge : {DrawerEdge::Left, DrawerEdge::Right, DrawerEdge::Top, DrawerEdge::Bottom}) {
    SCOPED_TRACE(static_cast<int>(edge));
    {
      std::lock_guard g(shell->lock);
      shell_drawer_open(shell->state, edge, DrawerContent::AppMenu, false, now);
    }
    settle();  // the drawer's first layout at full size
    for (float p : {0.0f, 0.25f, 0.5f, 1.0f}) {
      {
        std::lock_guard g(shell->lock);
        shell->state.drawer_progress = p;
        shell->state.drawer_visible = true;
      }
      const std::uint64_t layout = c->layout_generation;
      view->sync_shell_widgets(*c, shell_state_copy(*shell), info());
      EXPECT_FALSE(c->needs_layout) << p;
      qc::controller_flush_layout(*c);
      EXPECT_EQ(c->layout_generation, layout) << p;
      qc::controller_scene_compose(*c);
      const qc::LayoutRect frame = *qc::controller_widget_frame(*c, v().drawers.drawer);
      const DrawerGeometry g = drawer_geometry({kW, kH}, {});
      const PixelRect want = drawer_rect(g, edge, p);
      EXPECT_NEAR(frame.center.x * kW / 2, want.cx, 0.01);
      EXPECT_NEAR(-frame.center.y * kH / 2, want.cy, 0.01);
      EXPECT_FLOAT_EQ(c->node(v().drawers.drawer)->opacity, p);
    }
    {
      std::lock_guard g(shell->lock);
      shell_drawer_close(shell->state, false, now);
    }
    settle();
  }
  // Open, close, open and close again ends where a fresh build starts.
  EXPECT_EQ(publish(), fresh);
}

TEST_F(ShellTest, ResizeAndRescaleSceneEqualsAFreshBuild) {
  set_page(ShellPage::CalendarWeek);
  settle();
  qc::controller_set_display_scale(*c, qc::ViewportMetrics{1000, 700, 1});
  settle();
  const std::string resized = publish();
  auto fresh = std::make_unique<qc::Controller>(qc::ViewportMetrics{1000, 700, 1});
  std::swap(c, fresh);
  view->drop_shell_view_state();
  ASSERT_TRUE(view->build_shell_view(*c, shell, {}, 0, 1));
  settle();
  EXPECT_EQ(publish(), resized);
}

// A scene dump with the drawing ids in cached-layer keys left out: they come
// from a process-wide counter, so a second view draws the same rows under
// other ids.
std::string without_drawing_ids(const std::string& dump) {
  std::istringstream in(dump);
  std::string out, line;
  while (std::getline(in, line)) {
    const bool chain = line.rfind(" transform_chain ", 0) == 0, entry = line.rfind("  entry ", 0) == 0;
    if (chain || entry) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.size() > 1 && w[1] != "none") {
        const std::size_t keys = std::stoul(w[1]);
        for (std::size_t k = 0; k < keys && 2 + 4 * k + 3 < w.size(); ++k) {
          if (w[2 + 4 * k] == "2") w[2 + 4 * k + 2] = "*";  // a cached layer's key: widget, drawing id
        }
      }
      line.clear();
      for (const std::string& word : w) line += (line.empty() ? "" : " ") + word;
    }
    out += line + "\n";
  }
  return out;
}

// The batches of a scene dump drawn at stacking layer 0 (the page roots).
std::string page_batches(const std::string& dump) {
  std::istringstream in(dump);
  std::string out, line;
  bool keep = false;
  while (std::getline(in, line)) {
    if (line.rfind("batch ", 0) == 0) {
      std::istringstream words(line);
      std::string word;
      for (int k = 0; k < 5 && words >> word; ++k) {
      }
      keep = word == "0";  // "batch", order, group, index, layer (the fixture drops id and signature)
    }
    if (keep) out += line + "\n";
  }
  return out;
}

// Widths a pixel apart, back and forth, then a height step and a scale: the
// frame routed after each change redraws the month page at the new size over
// the retained scenes, and shows what a view built afresh at that size shows;
// so does a page that was hidden meanwhile, once shown.
TEST_F(ShellTest, MonthPageAfterOnePixelResizesEqualsAFreshBuild) {
  set_page(ShellPage::CalendarMonth);
  settle();
  const qc::ViewportMetrics steps[] = {{kW + 1, kH, 1}, {kW, kH, 1},         {kW + 2, kH, 1},
                                       {kW + 3, kH, 1}, {kW + 3, kH + 1, 1}, {kW + 3, kH + 1, 1.25f}};
  for (const qc::ViewportMetrics& m : steps) {
    SCOPED_TRACE(std::to_string(m.width_px) + " x " + std::to_string(m.height_px) + " @ " + std::to_string(m.scale));
    qc::controller_set_display_scale(*c, m);
    route();
    const std::string resized = without_drawing_ids(publish());
    // A second view on the same shell state and pages, built at this size.
    auto kept_view = std::exchange(view, std::make_shared<ShellView>(ports, pages));
    auto kept_controller = std::move(c);
    build(m.width_px / m.scale, m.height_px / m.scale, m.scale);
    settle();
    EXPECT_EQ(without_drawing_ids(publish()), resized);
    view = std::move(kept_view);
    c = std::move(kept_controller);
  }
  // The week page waited, hidden, through the resizes: shown now, it is laid
  // out at the last size as a view built there lays it out. (The app bars'
  // kept buttons move to their places for the week page, so only the page
  // itself is compared.)
  set_page(ShellPage::CalendarWeek);
  settle();
  const std::string week = page_batches(without_drawing_ids(publish()));
  ASSERT_NE(week, "");
  const qc::ViewportMetrics last = c->metrics;
  view = std::make_shared<ShellView>(ports, pages);
  build(last.width_px / last.scale, last.height_px / last.scale, last.scale);
  settle();
  EXPECT_EQ(page_batches(without_drawing_ids(publish())), week);
}

TEST_F(ShellTest, AppBarReusesItemWidgetsAndDropsTheViewMenuWhileSearching) {
  set_page(ShellPage::CalendarMonth);
  settle();
  auto ids = [&](const AppBarView& bar) {
    std::lock_guard g(bar.applied_header->lock);
    std::vector<qc::WidgetId> out;
    for (const auto& i : bar.applied_header->primary) out.push_back(i.widget);
    for (const auto& i : bar.applied_header->secondary) out.push_back(i.widget);
    return out;
  };
  const std::vector<qc::WidgetId> calendar_bar = ids(v().action_bar);
  const std::vector<qc::WidgetId> header = ids(v().header_bar);
  ASSERT_EQ(calendar_bar.size(), 5u);
  ASSERT_EQ(header.size(), 2u);
  // Unread notifications: the same button gains the badge.
  bool unread = true;
  ShellPorts p = ports;
  p.notifications_have_unread = [&] { return unread; };
  view = std::make_shared<ShellView>(p, host::page_states_new(qcal::CalendarStore{}));
  build();
  settle();
  const std::vector<qc::WidgetId> with_badge = ids(v().action_bar);
  auto* bell = static_cast<qw::quorrel_button::QuorrelButton*>(c->widget(with_badge[0]));
  EXPECT_EQ(bell->badge_enabled, 1);
  unread = false;
  route();
  EXPECT_EQ(ids(v().action_bar), with_badge);
  EXPECT_EQ(bell->badge_enabled, 0);
  // Other calendar pages: no zoom lock; the header keeps its items.
  const std::vector<qc::WidgetId> header_month = ids(v().header_bar);
  set_page(ShellPage::CalendarDay);
  route();
  EXPECT_EQ(ids(v().action_bar).size(), 4u);
  EXPECT_EQ(ids(v().header_bar), header_month);  // same forms, classes and kinds
  // An unfolded search box hides the view menu; folding brings a new one.
  qw::quorrel_button_input::button_input_expand(v().header_bar.search_box_handle.state, v().header_bar.search_box_callback);
  route();
  EXPECT_EQ(ids(v().header_bar).size(), 1u);
  EXPECT_FALSE(c->node(header_month[0]));
  qw::quorrel_button_input::button_input_collapse(v().header_bar.search_box_handle.state, v().header_bar.search_box_callback);
  for (int i = 0; i < 3; ++i) {
    now = at(1000 * (i + 1));
    auto s = v().header_bar.search_box_handle.state.borrow_mut();
    s->anim_start.reset();
    s->anim_pending = false;
    s->value = 0;
  }
  route();
  const std::vector<qc::WidgetId> back = ids(v().header_bar);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_NE(back[0], header_month[0]);
  EXPECT_EQ(back[1], header_month[1]);
}

// A page title keeps its place: when the items leave it no room (a narrow
// window, a longer translation), the trailing text items from the last on go
// into a "more" item's menu; none of them is lost. (The title disappeared,
// in French and Greek already at the window's first width.)
TEST_F(ShellTest, AHeaderTitleKeepsItsPlaceAndTheItemsItNeedsGoIntoTheMoreMenu) {
  auto title_shown = [&] { return shown(v().header_bar.title); };
  struct Bar {
    std::vector<std::string> texts;  // the text items shown
    bool more = false;
    std::vector<std::string> moved;  // what the "more" menu holds
  };
  auto bar = [&] {
    Bar b;
    std::lock_guard g(v().header_bar.applied_header->lock);
    for (const auto& i : v().header_bar.applied_header->secondary) {
      if (i.item.form == AppBarItemForm::Text) b.texts.push_back(i.item.text);
      if (i.item.kind == kAppBarOverflowKind) b.more = shown(i.widget);
    }
    for (const AppBarItem& i : *v().header_bar.overflow) b.moved.push_back(i.text);
    return b;
  };
  const std::vector<std::string> all{"Habits", "Three Good Things", "Affirmations", "History range",
                                     "New Habit"};
  set_page(ShellPage::Wellbeing);
  for (float width : {690.0f, 560.0f, 420.0f}) {
    build(width, kH);
    settle();
    EXPECT_TRUE(title_shown()) << width;
    const Bar b = bar();
    EXPECT_TRUE(b.more) << width;
    ASSERT_FALSE(b.moved.empty()) << width;
    std::vector<std::string> together = b.texts;
    together.insert(together.end(), b.moved.begin(), b.moved.end());
    EXPECT_EQ(together, all) << width;  // the kept ones, then the moved ones, in bar order
  }
  for (float width : {900.0f, 2000.0f}) {
    build(width, kH);
    settle();
    EXPECT_TRUE(title_shown()) << width;
    const Bar b = bar();
    EXPECT_FALSE(b.more) << width;
    EXPECT_TRUE(b.moved.empty()) << width;
    EXPECT_EQ(b.texts, all) << width;
  }
  // A short title beside few items keeps its place in the narrow window.
  set_page(ShellPage::Settings);
  build(690, kH);
  settle();
  EXPECT_TRUE(title_shown());
  EXPECT_TRUE(bar().moved.empty());
}

TEST(AppBarOverflow, TextItemsFromTheLastGoUntilTheTitleFits) {
  std::vector<AppBarItem> items{AppBarItem::view_menu("Month"), AppBarItem::text_item("a", 11, 0),
                                AppBarItem::action("bell", 7), AppBarItem::text_item("b", 11, 1),
                                AppBarItem::text_item("c", 12)};
  // Each item 100 wide, 10 between them.
  const auto width_of = [](const std::vector<AppBarItem>& row) {
    return row.empty() ? 0.0f
                       : 100.0f * static_cast<float>(row.size()) + 10.0f * static_cast<float>(row.size() - 1);
  };
  const auto texts = [](const std::vector<AppBarItem>& row) {
    std::string out;
    for (const AppBarItem& i : row)
      out += i.form == AppBarItemForm::Text ? i.text : i.kind == kAppBarOverflowKind ? "+" : "_";
    return out;
  };
  const struct {
    float room;
    std::string kept, moved;
  } cases[] = {
      {600, "_a_bc", ""},   // 540 of items, 10, 50 of title: fits
      {599, "_a_+", "bc"},  // "c" alone for "+" saves nothing
      {490, "_a_+", "bc"}, {489, "__+", "abc"},
      {100, "__+", "abc"},  // nothing less fits: every text item goes, the title stays hidden
  };
  for (const auto& c : cases) {
    const AppBarOverflow o = app_bar_overflow(items, 50, c.room, 10, width_of);
    EXPECT_EQ(texts(o.kept), c.kept) << c.room;
    EXPECT_EQ(texts(o.moved), c.moved) << c.room;
  }
}

TEST_F(ShellTest, HidingAnUnfoldedSearchBoxResetsTheSearchOnce) {
  set_page(ShellPage::CalendarMonth);
  settle();
  qw::quorrel_button_input::button_input_expand(v().header_bar.search_box_handle.state, v().header_bar.search_box_callback);
  event_search_text_changed(shell, "meeting", true, now);
  set_page(ShellPage::Settings);
  route();
  {
    std::lock_guard g(shell->state.event_search->lock);
    EXPECT_EQ(shell->state.event_search->state.query, "");
    EXPECT_FALSE(shell->state.event_search->state.deadline);
  }
  EXPECT_FALSE(v().header_bar.search_box_handle.state.borrow()->expanded);
  event_search_text_changed(shell, "again", true, now);
  route();  // a later frame does not reset again
  std::lock_guard g(shell->state.event_search->lock);
  EXPECT_EQ(shell->state.event_search->state.query, "again");
}

// ---- event search ---------------------------------------------------------

TEST(ShellSearch, LettersAndDigitsAcrossScripts) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {{"ab", 2},           {"ab1", 3},        {"a b-c", 3},   {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0},
                        {"Ärz", 3},          {"日本語", 3},     {"١٢٣", 3},     {"Ⅻ", 1},
                        {"\xFF\xFE" "ab", 2}};
  for (const Case& k : cases) EXPECT_EQ(count_letters_and_digits(k.text), k.count) << k.text;
}

class ShellSearchTest : public ShellTest {
 protected:
  EventSearchState search() {
    std::lock_guard g(shell->state.event_search->lock);
    return shell->state.event_search->state;
  }
  ShellState state() { return shell_state_copy(*shell); }
  // Routes until the slot holds the outcome the released job delivers.
  void deliver(std::size_t i, daxo::Result<EventSearchRows> r) {
    ASSERT_TRUE(held.wait_started(i + 1));
    const std::size_t wakes = services.waker->wakes();
    {
      std::lock_guard g(held.lock);
      held.gates[i].send(std::move(r));
    }
    (void)wakes;
    // The outcome is stored before its wake-up: read the count first, then
    // look, then wait for a later wake.
    for (;;) {
      const std::size_t seen = services.waker->wakes();
      if (shell->state.event_search_task->has_outcome()) break;
      ASSERT_TRUE(services.waker->wait_for_wakes(seen + 1, std::chrono::seconds(60)));
    }
  }
};

TEST_F(ShellSearchTest, DebounceStartsAfterTheLastChangeWithNoFurtherInput) {
  set_page(ShellPage::CalendarMonth);
  settle();
  event_search_text_changed(shell, "mee", true, now);
  now = at(200);
  event_search_text_changed(shell, "meet", true, now);
  now = at(400);
  route();
  EXPECT_EQ(held.started(), 0u);  // 250 ms after the last change only
  now = at(450);
  route();  // the deadline passed with no input: the router starts it
  ASSERT_TRUE(held.wait_started(1));
  ASSERT_EQ(held.started(), 1u);
  EXPECT_EQ(held.queries[0], "meet");
  EXPECT_TRUE(search().searching);
  deliver(0, EventSearchRows{row("e2", "Later", 2000), row("e1", "Sooner", 1000)});
  route();
  EXPECT_TRUE(search().results_changed);
  EXPECT_TRUE(state().search_open);
  auto* list = widget_as<qcal::QuorrelCalendarList>(*c, v().drawers.search_results);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items().size(), 2u);
  EXPECT_EQ(list->items()[0].id, "e1");  // sorted by start
  // Two letters clear the results and close the panel.
  event_search_text_changed(shell, "me", true, now);
  EXPECT_TRUE(search().result_rows.empty());
  EXPECT_FALSE(search().deadline);
  EXPECT_FALSE(state().search_open);
}

TEST_F(ShellSearchTest, AQueryTypedDuringASearchIsSearchedWhenTheOlderOutcomeArrives) {
  settle();
  event_search_text_changed(shell, "alpha", true, now);
  now = at(300);
  route();
  ASSERT_TRUE(held.wait_started(1));
  ASSERT_EQ(held.started(), 1u);
  // The field changes while the search runs: the running one is abandoned
  // and the new query starts after its own debounce.
  event_search_text_changed(shell, "alphabet", true, now);
  now = at(600);
  route();
  ASSERT_TRUE(held.wait_started(2));
  ASSERT_EQ(held.started(), 2u);
  EXPECT_EQ(held.queries[1], "alphabet");
  // The abandoned job's outcome is dropped by the slot; the new one applies.
  deliver(1, EventSearchRows{row("e1", "Alphabet", 1)});
  route();
  EXPECT_EQ(search().result_rows.size(), 1u);
}

TEST_F(ShellSearchTest, AStaleResultReArmsThePendingQueryOnce) {
  settle();
  // A search for "alpha" runs; its begin succeeded.
  event_search_text_changed(shell, "alpha", true, now);
  now = at(300);
  route();
  ASSERT_TRUE(held.wait_started(1));
  ASSERT_EQ(held.started(), 1u);
  // The pending query moves on without abandoning the running search (a
  // second deadline passes while it is still in flight: the begin is refused).
  {
    std::lock_guard g(shell->state.event_search->lock);
    shell->state.event_search->state.pending_query = "alphabet";
    shell->state.event_search->state.deadline = at(310);
  }
  now = at(320);
  route();
  EXPECT_EQ(held.started(), 1u);  // refused: one search at a time
  EXPECT_FALSE(search().deadline);
  route();
  EXPECT_FALSE(search().deadline);  // nothing re-armed while in flight
  deliver(0, EventSearchRows{row("e1", "Alpha", 1)});
  route();  // the stale result is discarded and the pending query re-armed
  EXPECT_TRUE(search().result_rows.empty());
  EXPECT_FALSE(state().search_open);
  route();  // the next update starts it with no further input
  ASSERT_TRUE(held.wait_started(2));
  ASSERT_EQ(held.started(), 2u);
  EXPECT_EQ(held.queries[1], "alphabet");
  deliver(1, EventSearchRows{row("e2", "Alphabet", 1)});
  route();
  EXPECT_EQ(search().result_rows.size(), 1u);
  EXPECT_TRUE(state().search_open);
}

TEST_F(ShellSearchTest, MessagesForFailuresAndForAMissingSession) {
  set_page(ShellPage::CalendarMonth);
  settle();
  event_search_text_changed(shell, "budget", true, now);
  now = at(300);
  route();
  deliver(0, daxo::make_error_static("service unavailable"));
  route();
  route();
  EXPECT_EQ(search().message, "service unavailable");
  EXPECT_TRUE(state().search_open);
  auto* label = static_cast<qw::quorrel_text::QuorrelText*>(c->widget(v().drawers.no_results_label));
  EXPECT_TRUE(shown(v().drawers.no_results_label));
  EXPECT_EQ(label->text, "service unavailable");

  // No session: the sign-in message, shown like a failure; nothing starts.
  session_ready = false;
  event_search_text_changed(shell, "budget2", true, now);
  now = at(700);
  route();
  route();
  EXPECT_EQ(held.started(), 1u);
  EXPECT_EQ(search().message, "Sign in again before searching events.");
  EXPECT_FALSE(search().searching);
  EXPECT_EQ(label->text, "Sign in again before searching events.");
  // An empty outcome without a message says "No results".
  session_ready = true;
  event_search_text_changed(shell, "nothing", true, now);
  now = at(1100);
  route();
  deliver(1, EventSearchRows{});
  route();
  route();
  EXPECT_EQ(label->text, "No results");
}

TEST_F(ShellSearchTest, CloseMidSearchDropsItsResult) {
  settle();
  event_search_text_changed(shell, "retro", true, now);
  now = at(300);
  route();
  ASSERT_TRUE(held.wait_started(1));
  ASSERT_EQ(held.started(), 1u);
  search_box_closed(shell, true, now);
  ASSERT_TRUE(held.wait_started(1));
  {
    std::lock_guard g(held.lock);
    held.gates[0].send(EventSearchRows{row("e1", "Retro", 1)});
  }
  for (int i = 0; i < 5; ++i) route();
  EXPECT_TRUE(search().result_rows.empty());
  EXPECT_EQ(search().query, "");
  EXPECT_FALSE(state().search_open);
}

TEST(ShellSearchResults, RowsToEntries) {
  CalendarColourLookup colours = [](std::string_view id) -> std::optional<std::array<float, 3>> {
    if (id == "red") return std::array<float, 3>{1, 0, 0};
    return std::nullopt;
  };
  const SearchResultEntry two = search_result_entry_of({"id", "red"}, colours);
  EXPECT_EQ(two.title, "");
  EXPECT_EQ(two.start_ms, 0);
  EXPECT_EQ(two.end_ms, 0);
  EXPECT_EQ(two.colour, (std::array<float, 3>{1, 0, 0}));
  std::vector<std::string> ten{"id", "x", "", "", "", " Special_Day ", "T", "", "D", "-1500"};
  const SearchResultEntry e10 = search_result_entry_of(ten, colours);
  EXPECT_EQ(e10.start_ms, -1500);
  EXPECT_EQ(e10.end_ms, -1500);
  EXPECT_TRUE(e10.special_day);
  EXPECT_EQ(e10.colour, (std::array<float, 3>{0.31f, 0.47f, 0.77f}));
  std::vector<std::string> twelve = ten;
  twelve.push_back("2000");
  twelve.push_back("1");
  EXPECT_TRUE(search_result_entry_of(twelve, colours).all_day);
  EXPECT_EQ(search_result_entry_of(twelve, colours).end_ms, 2000);
  // Instants read as the calendar model reads them.
  for (const char* bad : {"", "+", "-", "12a", "99999999999999999999"}) {
    std::vector<std::string> malformed = twelve;
    malformed[9] = bad;
    EXPECT_EQ(search_result_entry_of(malformed, colours).start_ms, 0) << bad;
  }
  twelve[9] = "-9223372036854775808";
  EXPECT_EQ(search_result_entry_of(twelve, colours).start_ms, std::numeric_limits<std::int64_t>::min());
  EXPECT_FLOAT_EQ(search_results_content_height(10), 576);
  // A special day shows as an all-day item; an untitled one by its id.
  SearchResultEntry special = e10;
  special.title.clear();
  const qcal::CalendarListItem item = calendar_list_item_of(special);
  EXPECT_TRUE(item.all_day);
  EXPECT_EQ(item.title, "id");
  EXPECT_EQ(item.subtitle, "D");

  // A date-based recurrence clone is all-day in search as in the month view
  // (search used to take only "special_day" as date-based).
  std::vector<std::string> clone(36);
  clone[0] = "occ";
  clone[5] = "recurrence_clone";
  clone[9] = "1767225600000";
  clone[10] = "1767312000000";
  clone[11] = "0";
  clone[30] = "2026-01-01";
  clone[31] = "2026-01-02";
  EXPECT_TRUE(search_result_entry_of(clone, colours).special_day);
  EXPECT_TRUE(calendar_list_item_of(search_result_entry_of(clone, colours)).all_day);
  clone[31].clear();
  EXPECT_FALSE(calendar_list_item_of(search_result_entry_of(clone, colours)).all_day) << "without its dates: timed";
}

TEST(ShellSearchResults, OutOfOrderRowsTouchTheListOnce) {
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  qcal::CalendarTexts texts;
  qcal::calendar_texts_load(texts, AppLanguage::En);
  const qc::LayoutRect frame{{0, 0}, {2, 360.0f / 300}};
  const qc::WidgetId list =
      qc::controller_insert_widget(c, std::nullopt, frame, {}, std::make_unique<qcal::QuorrelCalendarList>(texts, nullptr));
  qc::controller_flush_layout(c);
  const std::vector<std::vector<std::string>> rows{row("b", "B", 50), row("a", "A", 10)};
  EXPECT_TRUE(sync_search_results(c, list, rows, nullptr, nullptr));
  EXPECT_FALSE(sync_search_results(c, list, rows, nullptr, nullptr));  // compared after sorting
  auto* w = widget_as<qcal::QuorrelCalendarList>(c, list);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->items()[0].id, "a");
  // A zone change alone repaints without replacing the items.
  const qt::TimeZone* zone = qt::find_time_zone("Europe/Berlin");
  ASSERT_NE(zone, nullptr);
  const auto items = w->items();
  EXPECT_TRUE(sync_search_results(c, list, rows, nullptr, zone));
  EXPECT_EQ(w->items(), items);
  EXPECT_EQ(w->zone(), zone);
  // Ten results in a panel of 360 px scroll by 216 px (the panel's sizing
  // and the list's rows agree).
  std::vector<std::vector<std::string>> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(row(std::to_string(i), "x", i));
  EXPECT_TRUE(sync_search_results(c, list, ten, nullptr, zone));
  (void)w->paint(frame, c.metrics);
  EXPECT_NEAR(w->scroll().range, qc::logical_to_ndc_y(216, c.metrics), 1e-4);
  EXPECT_NEAR(w->scroll().range, qc::logical_to_ndc_y(search_results_content_height(10) - 360, c.metrics), 1e-4);
}

// ---- callbacks -------------------------------------------------------------

TEST(ShellActions, CallbacksPostTheirCommandsAndReleaseTheirHandles) {
  ShellHandle shell = shell_state_new();
  {
    std::lock_guard g(shell->lock);
    shell_search_panel_open(shell->state, false, at(0));
  }
  auto clock = [] { return at(0); };
  TextAction submit = shell_action_submit_text(shell, false, clock);
  submit("event-7");
  {
    ShellState s = shell_state_copy(*shell);
    EXPECT_FALSE(s.search_open);
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands.at(0), ShellCommand::show_event("event-7"));
  }
  int opened = 0;
  PlainAction feedback = shell_action_open_feedback(shell, [&] { ++opened; });
  OneShotPlainAction once(shell_action_post_command_2(shell));
  once();
  once();  // spent
  feedback();
  ShellCommandRing ring = take_shell_commands(shell);
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.at(1).kind, ShellCommandKind::CloseDrawer);
  EXPECT_EQ(ring.at(2).kind, ShellCommandKind::CloseDrawer);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(once.spent());

  // Dropping a callback without calling it releases its handle.
  const long before = shell.use_count();
  {
    PlainAction close = shell_action_close_overlay_panel(shell, true, clock);
    OneShotTextAction one(shell_action_submit_text(shell, true, clock));
    EXPECT_EQ(shell.use_count(), before + 2);
  }
  EXPECT_EQ(shell.use_count(), before);
  EXPECT_TRUE(take_shell_commands(shell).empty());
}

TEST(ShellActions, TapsPostByKindAndTheViewMenuNavigates) {
  ShellHandle shell = shell_state_new();
  struct Tap {
    std::uint8_t kind;
    ShellCommand want;
  };
  using K = ShellCommandKind;
  const Tap taps[] = {{0, ShellCommand::plain(K::GoToToday)},
                      {2, ShellCommand::plain(K::ToggleZoomLock)},
                      {7, ShellCommand::navigate_to(ShellPage::Notifications)},
                      {11, ShellCommand::with_byte(K::SetWellbeingPeriod, 2)},
                      {13, ShellCommand::with_byte(K::SetWellbeingScope, 2)},
                      {20, ShellCommand::plain(K::HideDiagnostics)}};
  for (const Tap& t : taps) {
    app_bar_item_tap(shell, t.kind, 2, false);
    ShellCommandRing ring = take_shell_commands(shell);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring.at(0), t.want) << int(t.kind);
  }
  app_bar_item_tap(shell, 1, 0, false);  // opens the calendar drawer directly
  ShellState s = shell_state_copy(*shell);
  EXPECT_TRUE(s.drawer_open);
  EXPECT_EQ(s.drawer_edge, DrawerEdge::Right);
  EXPECT_EQ(s.drawer_content, DrawerContent::Calendars);
  EXPECT_TRUE(s.commands.empty());
  view_menu_choose(shell, false, 3);
  view_menu_choose(shell, false, 4);  // ignored
  ShellCommandRing ring = take_shell_commands(shell);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring.at(0), ShellCommand::navigate_to(ShellPage::CalendarAgenda));
  // The menu toggle: open at the left edge, then closed.
  app_menu_toggle(shell, false, at(0));
  EXPECT_EQ(shell_state_copy(*shell).drawer_edge, DrawerEdge::Left);
  EXPECT_TRUE(shell_state_copy(*shell).drawer_open);
  app_menu_toggle(shell, false, at(0));
  EXPECT_FALSE(shell_state_copy(*shell).drawer_open);
}

// ---- diagnostics and frame demand ---------------------------------------

TEST_F(ShellTest, DiagnosticsRecordsTheLast48VisibleFrames) {
  settle();
  auto& history = *v().diagnostics_history;
  {
    std::lock_guard g(shell->lock);
    shell->state.diagnostics_visible = true;
    shell->state.diagnostics_sample = {0, 0, 0, 0, 16};
  }
  route();
  EXPECT_TRUE(c->ui_debug);
  EXPECT_TRUE(shown(v().diagnostics_overlay));
  EXPECT_FLOAT_EQ(history.summary[0], 62.5f);
  for (int i = 1; i <= 100; ++i) {
    {
      std::lock_guard g(shell->lock);
      shell->state.diagnostics_sample = {static_cast<float>(i), 0, 0, 0, 0};
    }
    route();
  }
  ASSERT_EQ(history.samples.size(), 48u);
  EXPECT_FLOAT_EQ(history.samples.front()[0], 53);
  EXPECT_FLOAT_EQ(history.samples.back()[0], 100);
  {
    std::lock_guard g(shell->lock);
    shell->state.diagnostics_visible = false;
    shell->state.diagnostics_sample = {0, 0, 0, 0, 0};
  }
  route();
  EXPECT_FALSE(c->ui_debug);
  EXPECT_EQ(history.samples.size(), 48u);  // hiding keeps the history
}

// A widget that keeps animating.
class Spinning : public qc::testing::TestWidget {
 public:
  Spinning() : TestWidget("spin") {}
  bool is_animating() const override { return true; }
};
TEST(ShellFrames, HiddenWidgetsKeepNoFramesComing) {
  qc::Controller c{qc::ViewportMetrics{400, 400, 1}};
  const qc::WidgetId o = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                                      std::make_unique<qc::testing::TestWidget>("outer"));
  const qc::WidgetId in = qc::controller_add_child_widget(c, o, {{0, 0}, {1, 1}}, {},
                                                          std::make_unique<qc::testing::TestWidget>("inner"));
  qc::controller_set_visible(c, in, false);
  qc::controller_flush_layout(c);
  const qc::WidgetId spin = qc::controller_add_child_widget(c, in, {{0, 0}, {0.2f, 0.2f}}, {}, std::make_unique<Spinning>());
  EXPECT_FALSE(visible_widget_needs_frame(c));  // its parent is hidden
  qc::controller_set_visible(c, in, true);
  EXPECT_TRUE(visible_widget_needs_frame(c));
  qc::controller_remove_widget(c, spin);
  EXPECT_FALSE(visible_widget_needs_frame(c));
}

// ---- today in real zones ---------------------------------------------------

TEST(ShellToday, TodayInRealZonesAndTheWeekStart) {
  auto day = [](int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); };
  auto ms = [&](int y, unsigned m, unsigned d, int h, int min) {
    return (day(y, m, d) - day(1970, 1, 1)) * 86'400'000 + (h * 3600 + min * 60) * 1000LL;
  };
  struct Case {
    const char* zone;
    std::int64_t utc_ms;
    std::int64_t want;
  };
  // Expectations checked against Python's zoneinfo.
  const Case cases[] = {
      {"Europe/Berlin", ms(2027, 7, 15, 23, 30), day(2027, 7, 16)},      // +02:00
      {"America/New_York", ms(2027, 1, 15, 0, 30), day(2027, 1, 14)},    // -05:00
      {"Europe/Berlin", ms(2027, 3, 28, 0, 30), day(2027, 3, 28)},       // spring forward day (+01:00 then)
      {"Europe/Berlin", ms(2027, 3, 27, 23, 30), day(2027, 3, 28)},      // +01:00
      {"America/New_York", ms(2027, 11, 7, 4, 30), day(2027, 11, 7)},    // fall back day, still -04:00
      {"America/New_York", ms(2027, 11, 7, 3, 59), day(2027, 11, 6)},
  };
  for (const Case& k : cases) {
    const qt::TimeZone* zone = qt::find_time_zone(k.zone);
    ASSERT_NE(zone, nullptr) << k.zone;
    EXPECT_EQ(qt::today_in_zone(zone, k.utc_ms), k.want) << k.zone << " " << k.utc_ms;
  }
  EXPECT_EQ(qt::today_in_zone(nullptr, ms(2027, 4, 1, 23, 59)), day(2027, 4, 1));  // no zone: UTC
  // The grid of the week holding Thursday 1 April 2027 starts on Monday 29 March.
  const std::int64_t thursday = day(2027, 4, 1);
  const std::int64_t monday = thursday - static_cast<std::int64_t>(qt::weekday_of(thursday));
  EXPECT_EQ(monday, day(2027, 3, 29));
}

}  // namespace
}  // namespace daxo_app_shared::shell

namespace daxo_app_shared::shell {
namespace {

// ---- hints -------------------------------------------------------------

TEST(ShellHints, BubbleOpensOnceKeepsReopensAndReplaces) {
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  const qc::WidgetId anchor = qc::controller_insert_widget(c, std::nullopt, {{0.5f, 0.8f}, {0.1f, 0.1f}}, {},
                                                           std::make_unique<qc::testing::TestWidget>("anchor"));
  const ov::OverlayHandles h = ov::app_runtime_new();
  HintBubbleSlot slot;
  auto pass = [&] { ov::overlay_runtime_frame_pass(h, c); };
  sync_hint_bubble(slot, &h, anchor, true, {}, "Create a calendar");
  ASSERT_TRUE(slot.bubble);
  const ov::OverlayId first = slot.bubble->overlay;
  EXPECT_EQ(slot.bubble->margins, (std::array<float, 4>{12, 12, 12, 12}));
  pass();
  EXPECT_TRUE(ov::overlay_is_open(h, first));
  sync_hint_bubble(slot, &h, anchor, true, {}, "Create a calendar");  // kept
  EXPECT_EQ(slot.bubble->overlay, first);
  EXPECT_EQ(ov::overlay_stack_len(h), 1u);
  // Closed by other means: opened again on the next frame.
  ov::overlay_close(h, first);
  pass();
  sync_hint_bubble(slot, &h, anchor, true, {}, "Create a calendar");
  const ov::OverlayId second = slot.bubble->overlay;
  EXPECT_NE(second, first);
  pass();
  // A text change (a new language) or an inset change replaces the popup.
  sync_hint_bubble(slot, &h, anchor, true, {}, "Kalender anlegen");
  EXPECT_NE(slot.bubble->overlay, second);
  pass();
  const ov::OverlayId third = slot.bubble->overlay;
  sync_hint_bubble(slot, &h, anchor, true, {0, 0, 24, 0}, "Kalender anlegen");
  EXPECT_NE(slot.bubble->overlay, third);
  EXPECT_EQ(slot.bubble->margins[2], 36);
  pass();
  EXPECT_EQ(ov::overlay_stack_len(h), 1u);
  // Hidden or without an anchor: closed, nothing opened.
  sync_hint_bubble(slot, &h, std::nullopt, true, {}, "x");
  EXPECT_FALSE(slot.bubble);
  pass();
  EXPECT_EQ(ov::overlay_stack_len(h), 0u);
}

// The program's event save effects: a changed identity reaches the month
// page's list, a refresh raises the revision, the tick is flag 1, and a
// created event completes the first-event hint of the signed-in user (and
// of nobody when none is signed in).
TEST_F(ShellTest, EventSaveEffectsReachThePagesAndTheFirstEventHint) {
  first_event_progress_cache_clear();
  std::optional<std::string> user = "u-1";
  const events::EventSaveEffects effects = event_save_effects(pages, [&] { return user; });
  effects.remember_changed_event(" ev-1 ");
  EXPECT_EQ(pages.month.changed_ids->get().ids, std::vector<std::string>{"ev-1"});
  const std::uint64_t revision = pages.month.revision->get();
  effects.refresh_views();
  EXPECT_EQ(pages.month.revision->get(), revision + 1);
  effects.month_mutation_tick();
  EXPECT_TRUE(pages.handles.calendar_change_follow_up->exchange(false));
  (void)take_first_event_update_request();
  auto storage = services.storage;
  SecureRead read = [storage](std::string_view key) { return storage->read(key); };
  user.reset();
  effects.record_event_created("ev-1");
  EXPECT_EQ(load_first_event_progress("u-1", read, at(0)).value(), FirstEventProgress::NotStarted);
  user = "u-1";
  effects.record_event_created("ev-1");
  EXPECT_TRUE(take_first_event_update_request());
  first_event_progress_cache_clear();  // read back from storage
  EXPECT_EQ(load_first_event_progress("u-1", read, at(0)).value(), FirstEventProgress::Complete);
  EXPECT_FALSE(effects.open_unconfirmed_change(ov::OverlayHandles{}, 0));
}

// A created event is recorded for the analytics, in the background, under
// the signed-in account: "first_calendar_event_created" once per account and
// "calendar_event_created" per event; nothing without a signed-in account.
TEST_F(ShellTest, ACreatedEventIsRecordedInTheAnalyticsLedger) {
  analytics::set_analytics_upload_starter([] {});
  analytics::reset_analytics_ledger_cache_for_tests();
  std::optional<std::string> user;
  const events::EventSaveEffects effects = event_save_effects(pages, [&] { return user; });
  effects.record_event_created("ev-0");
  user = "u-1";
  effects.record_event_created("ev-1");
  const auto recorded = [] {
    std::vector<std::string> keys;
    std::lock_guard guard(analytics::analytics_lock());
    if (const analytics::DesktopLedger* ledger = analytics::analytics_ledger_in_memory())
      for (const auto& e : ledger->pending)
        if (e.name == "first_calendar_event_created" || e.name == "calendar_event_created")
          keys.push_back(e.name + " " + e.key + " " + e.account_uuid);
    return keys;
  };
  // The recording runs on the task runtime: its two entries, once written.
  for (int i = 0; i < 1000 && recorded().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(analytics::analytics_ledger_wait_written());
  EXPECT_EQ(recorded(), (std::vector<std::string>{"first_calendar_event_created u-1:first_calendar_event_created u-1",
                                                  "calendar_event_created u-1:event:ev-1 u-1"}));
}

TEST(ShellHints, FirstEventProgressOnTempDirStorage) {
  daxo::standin::TestNativeServices services;
  first_event_progress_cache_clear();
  auto storage = services.storage;
  SecureRead read = [storage](std::string_view key) { return storage->read(key); };
  SecureWrite write = [storage](std::string_view key, std::string_view value) { return storage->write(key, value); };
  struct Case {
    const char* user;
    std::optional<std::string> stored;
    std::optional<FirstEventProgress> want;
  };
  const Case cases[] = {
      {"absent", std::nullopt, FirstEventProgress::NotStarted},
      {"awaiting", "\"AwaitingEvent\"", FirstEventProgress::AwaitingEvent},
      {"object", " {\"Complete\": null} ", FirstEventProgress::Complete},
      {"unknown", "\"Later\"", std::nullopt},
      {"trailing", "\"Complete\" x", std::nullopt},
  };
  for (const Case& k : cases) {
    if (k.stored) {
      ASSERT_TRUE(storage->write(first_event_storage_key(k.user), *k.stored).ok());
    }
    daxo::Result<FirstEventProgress> got = load_first_event_progress(k.user, read, at(0));
    EXPECT_EQ(got.ok(), k.want.has_value()) << k.user;
    if (k.want && got.ok()) {
      EXPECT_EQ(got.value(), *k.want) << k.user;
    }
  }
  // Read values are cached; an unreadable one is not read again within 30 s,
  // then read again, and a save replaces it at once.
  const std::uint64_t reads = first_event_storage_reads();
  for (int i = 0; i < 10; ++i) {
    (void)load_first_event_progress("awaiting", read, at(i));
    EXPECT_FALSE(load_first_event_progress("unknown", read, at(i)).ok());
  }
  EXPECT_EQ(first_event_storage_reads(), reads);
  EXPECT_FALSE(load_first_event_progress("unknown", read, at(30'001)).ok());
  EXPECT_EQ(first_event_storage_reads(), reads + 1);
  ASSERT_TRUE(save_first_event_progress("unknown", FirstEventProgress::AwaitingEvent, write).ok());
  EXPECT_EQ(load_first_event_progress("unknown", read, at(30'002)).value(), FirstEventProgress::AwaitingEvent);
  EXPECT_EQ(*storage->read(first_event_storage_key("unknown")).value(), "\"AwaitingEvent\"");

  // The hint wants calendars, a calendar page and panels at rest.
  ShellState s;
  s.page = ShellPage::CalendarMonth;
  FirstEventHintInputs in{"awaiting", read, false, true, at(0)};
  EXPECT_TRUE(first_event_hint_wanted(s, in));
  in.no_calendars = true;
  EXPECT_FALSE(first_event_hint_wanted(s, in));
  in.no_calendars = false;
  s.drawer_progress = 0.1f;
  EXPECT_FALSE(first_event_hint_wanted(s, in));
  s.drawer_progress = 0;
  s.page = ShellPage::Settings;
  EXPECT_FALSE(first_event_hint_wanted(s, in));
  s.page = ShellPage::CalendarDay;
  in.ready_user_key.reset();
  EXPECT_FALSE(first_event_hint_wanted(s, in));
  first_event_progress_cache_clear();
}

TEST_F(ShellTest, NoCalendarsCuesFollowThePanelsAndTheFlag) {
  const ov::OverlayHandles h = ov::app_runtime_new();
  rt::WindowRuntimeHandles handles;
  handles.overlay_handles = h;
  no_calendars = true;
  set_page(ShellPage::CalendarMonth);
  view->drop_shell_view_state();
  ASSERT_TRUE(view->build_shell_view(*c, shell, handles, 0, 1));
  settle();
  const std::optional<qc::WidgetId> button = find_app_bar_anchor(v().header_bar, 1);
  ASSERT_TRUE(button);
  auto* b = static_cast<qw::quorrel_button::QuorrelButton*>(c->widget(*button));
  EXPECT_EQ(b->attention, 1);
  ASSERT_TRUE(v().no_calendars_hint->bubble);
  // The application menu hides the bubble at once; the pulse stays.
  app_menu_toggle(shell, true, now);
  route();
  EXPECT_FALSE(v().no_calendars_hint->bubble);
  EXPECT_EQ(b->attention, 1);
  {
    std::lock_guard g(shell->lock);
    shell_drawer_close(shell->state, false, now);
  }
  route();
  EXPECT_TRUE(v().no_calendars_hint->bubble);
  // The first calendar ends both cues.
  no_calendars = false;
  route();
  EXPECT_FALSE(v().no_calendars_hint->bubble);
  EXPECT_EQ(b->attention, 0);
}

}  // namespace
}  // namespace daxo_app_shared::shell

namespace daxo_app_shared::shell {
namespace {

// ---- the shell under the real host --------------------------------------

TEST(ShellInHost, CommandsPostedByShellWidgetsMoveThePagesAndPanels) {
  daxo::standin::TestNativeServices services;
  install_native_services(services.services);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  ShellHandle shell = shell_state_new();
  Instant mono = at(0);
  std::vector<std::string> shown_events;
  host::HostConfig config;
  config.shell = shell;
  ShellPorts ports = testing::quiet_ports();
  ports.clock = [&] { return mono; };
  auto pages = host::page_states_new(qcal::CalendarStore{});
  config.pages = pages;
  auto view = std::make_shared<ShellView>(ports, pages);
  config.shell_view = view;
  config.services = testing::signed_in_services();
  config.commands.show_event = [&](const std::string& id) { shown_events.push_back(id); };
  config.clocks.monotonic = [&] { return mono; };
  config.clocks.utc_ms = [] { return std::int64_t{1'800'000'000'000}; };
  host::AppHost app(std::move(config));
  qc::Controller c{qc::ViewportMetrics{1000, 700, 1}};
  rt::WindowRuntimeHandles handles;
  const rt::FrameInfo info{1000, 700, 1};
  app.install_native_services();
  app.build_view(c, handles, 1);
  auto sync = [&] {
    rt::HostUpdate u = app.update(c, handles, info);
    if (u.rebuild_view) {
      app.build_view(c, handles, 1);
      app.update(c, handles, info);
    }
    if (c.needs_layout) qc::controller_flush_layout(c);
  };
  auto current = [&] { return shell_state_copy(*shell).page; };
  auto only_root_shown = [&](ShellPage page) {
    for (std::uint8_t p = 0; p < kShellPageCount; ++p) {
      if (widget_shown(c, view->view_state()->page_roots[p]) != (p == static_cast<std::uint8_t>(page))) return false;
    }
    return true;
  };
  sync();
  const ShellPage start = current();
  EXPECT_TRUE(only_root_shown(start));

  // The view menu: the year page, with the start page on the back stack.
  view_menu_choose(shell, false, 0);
  sync();
  EXPECT_EQ(current(), ShellPage::CalendarYear);
  EXPECT_TRUE(only_root_shown(ShellPage::CalendarYear));
  EXPECT_TRUE(widget_shown(c, view->view_state()->header_bar.search_box));
  // The header's back item on a page that has one, then the host's back.
  app_bar_item_tap(shell, 6, 0, false);  // OpenSettings
  sync();
  EXPECT_EQ(current(), ShellPage::Settings);
  EXPECT_TRUE(only_root_shown(ShellPage::Settings));
  EXPECT_FALSE(widget_shown(c, view->view_state()->header_bar.search_box));
  EXPECT_TRUE(app.back_requested());
  sync();
  EXPECT_EQ(current(), ShellPage::CalendarYear);

  // The menu button's toggle opens the drawer; the scrim's callback closes it.
  app_menu_toggle(shell, false, mono);
  sync();
  EXPECT_TRUE(widget_shown(c, view->view_state()->drawers.drawer));
  shell_action_post_command_2(shell)();
  sync();
  EXPECT_FALSE(shell_state_copy(*shell).drawer_open);
  EXPECT_TRUE(widget_shown(c, view->view_state()->drawers.drawer));  // the closing slide
  mono = at(1000);  // the host's panel step after the 240 ms slide
  EXPECT_TRUE(app.frame(c, handles, info));
  if (c.needs_layout) qc::controller_flush_layout(c);
  EXPECT_FALSE(widget_shown(c, view->view_state()->drawers.drawer));

  // The month page's view is the host's page view: scroll input with no
  // widget under the pointer scrolls it, and command 6 commits its anchored
  // day to the month page.
  post_shell_command(shell, ShellCommand::navigate_to(ShellPage::CalendarMonth));
  sync();
  ASSERT_EQ(current(), ShellPage::CalendarMonth);
  const qc::WidgetId month = view->view_state()->calendar_views[static_cast<std::size_t>(ShellPage::CalendarMonth)];
  EXPECT_EQ(view->page_view_widget(ShellPage::CalendarMonth), std::optional<qc::WidgetId>(month));
  EXPECT_EQ(view->page_view_widget(ShellPage::Settings), std::nullopt);
  // The habit detail page's list is its page view, as the host's scroll
  // expects of that page.
  ASSERT_NE(view->view_state()->habit_detail.list, 0u);
  EXPECT_EQ(view->page_view_widget(ShellPage::WellbeingHabitDetail),
            std::optional<qc::WidgetId>(view->view_state()->habit_detail.list));
  EXPECT_TRUE(app.scroll(c, rt::PointerInfo{}, 0.5f).moved());
  auto* month_widget = widget_as<qcal::QuorrelCalendar>(c, month);
  ASSERT_NE(month_widget, nullptr);
  // A tap in the grid anchors a day.
  if (c.needs_layout) qc::controller_flush_layout(c);
  ASSERT_TRUE(qc::controller_dispatch_tap_at_point(c, qc::controller_widget_frame(c, month)->center));
  sync();
  ASSERT_TRUE(month_widget->selected_day().has_value());
  post_shell_command(shell, ShellCommand::plain(ShellCommandKind::OpenAnimationDemo));
  sync();
  EXPECT_EQ(pages.month.selected_day->get(), month_widget->selected_day());

  // A result row: the panel closes and the event view is asked for.
  {
    std::lock_guard g(shell->lock);
    shell_search_panel_open(shell->state, false, mono);
  }
  shell_action_submit_text(shell, false, [&] { return mono; })("event-9");
  sync();
  EXPECT_EQ(shown_events, std::vector<std::string>{"event-9"});
  EXPECT_FALSE(widget_shown(c, view->view_state()->drawers.search_panel));
  clear_native_services();
}

}  // namespace
}  // namespace daxo_app_shared::shell

namespace daxo_app_shared::shell {
namespace {

TEST_F(ShellSearchTest, TypingInTheSearchFieldSearchesAndItsCloseIconResets) {
  set_page(ShellPage::CalendarMonth);
  settle();
  const AppBarView& bar = v().header_bar;
  ASSERT_TRUE(bar.search_input);
  // A click on the search button unfolds the box and focuses the field.
  const qc::LayoutRect button = *qc::controller_widget_frame(*c, bar.search_button);
  ASSERT_TRUE(qc::controller_dispatch_tap_at_point(*c, button.center));
  route();
  route();
  EXPECT_TRUE(bar.search_box_handle.state.borrow()->expanded);
  EXPECT_EQ(c->focused, bar.search_input);
  EXPECT_TRUE(qc::controller_dispatch_text(*c, "meeting"));
  EXPECT_EQ(search().query, "meeting");
  EXPECT_EQ(search().deadline, qc::instant_add_nanos(now, kSearchDebounceNanos));
  now = at(300);
  route();
  ASSERT_TRUE(held.wait_started(1));
  EXPECT_EQ(held.queries[0], "meeting");
  // The view menu left the header while the search is active.
  {
    std::lock_guard g(bar.applied_header->lock);
    EXPECT_EQ(bar.applied_header->secondary.size(), 1u);
  }
  // The field's "close" icon folds the box and resets the search; the
  // running search's result is dropped.
  auto* input = static_cast<qw::quorrel_text_input::QuorrelTextInput*>(c->widget(*bar.search_input));
  ASSERT_TRUE(input->on_icon_activate);
  input->on_icon_activate();
  {
    const std::size_t seen = services.waker->wakes();
    std::lock_guard g(held.lock);
    held.gates[0].send(EventSearchRows{row("e1", "Meeting", 1)});
    // The abandoned search still wakes the UI once it ends.
    ASSERT_TRUE(services.waker->wait_for_wakes(seen + 1, std::chrono::seconds(60)));
  }
  route();
  route();
  EXPECT_FALSE(bar.search_box_handle.state.borrow()->expanded);
  EXPECT_EQ(search().query, "");
  EXPECT_TRUE(search().result_rows.empty());
  EXPECT_EQ(input->text_value(), "");
  EXPECT_FALSE(state().search_open);
}

// ---------------------------------------------------------------- page sections

std::int64_t day(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

qcal::QuorrelCalendar* month_view(qc::Controller& c, const ShellViewState& v) {
  return widget_as<qcal::QuorrelCalendar>(c, v.calendar_views[static_cast<std::size_t>(ShellPage::CalendarMonth)]);
}

TEST(ShellMonthPage, MonthSelectionsStoreTheFirstDayDirectionAndLoading) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> before;
    std::int64_t date;
    bool changed;
    std::int8_t direction;  // the stored direction afterwards (it starts at 0)
  };
  const Case cases[] = {
      {"first selection", std::nullopt, day(2026, 12, 17), true, 0},
      {"January to December", day(2027, 1, 1), day(2026, 12, 31), true, -1},
      {"December to January", day(2026, 12, 1), day(2027, 1, 20), true, 1},
      {"same month, other day", day(2027, 3, 1), day(2027, 3, 31), false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
    pages.month.selected_month->set(k.before);
    pages.month.loading->set({false, std::nullopt, 5, 0, false});
    EXPECT_EQ(calendar_set_selected_date_if_changed(pages.month, k.date, at(7)), k.changed);
    EXPECT_EQ(pages.month.selected_month->get(), first_of_month(k.date));
    const host::MonthPageState::Loading l = pages.month.loading->get();
    EXPECT_EQ(l.loading, k.changed);
    EXPECT_EQ(l.auth_failures, k.changed ? 0u : 5u);
    EXPECT_EQ(l.change_direction, k.direction);
    EXPECT_EQ(l.since, k.changed ? std::optional<Instant>(at(7)) : std::nullopt);
  }
  // A selection while loading keeps the earlier start.
  const host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  pages.month.selected_month->set(day(2027, 3, 1));
  pages.month.loading->set({true, at(1), 0, 0, false});
  EXPECT_TRUE(calendar_set_selected_date_if_changed(pages.month, day(2027, 4, 2), at(9)));
  EXPECT_EQ(pages.month.loading->get().since, at(1));
}

TEST_F(ShellTest, MonthPageGridStartsOnTheMondayOfTheSelectedMonth) {
  // 1 March 2027 is a Monday; 1 April 2027 a Thursday.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{day(2027, 3, 1), day(2027, 3, 1)},
                                                         {day(2027, 4, 1), day(2027, 3, 29)}};
  for (const auto& [month, monday] : cases) {
    pages.month.selected_month->set(month);
    build();
    set_page(ShellPage::CalendarMonth);
    settle();
    const qcal::QuorrelCalendar* view = month_view(*c, v());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry().anchor_week, monday);
    EXPECT_TRUE(shown(v().calendar_views[static_cast<std::size_t>(ShellPage::CalendarMonth)]));
  }
}

TEST_F(ShellTest, MonthCommandsRunInOrderOnlyInFramesThatMayCarryChanges) {
  set_page(ShellPage::CalendarMonth);
  settle();
  qcal::QuorrelCalendar* grid = month_view(*c, v());
  ASSERT_NE(grid, nullptr);
  pages.month.commands->set({{1, day(2027, 5, 20)}, {1, day(2027, 3, 15)}});
  route(false);
  EXPECT_EQ(pages.month.commands->get().size(), 2u);  // waits for a frame with changes
  route(true);
  EXPECT_TRUE(pages.month.commands->get().empty());
  EXPECT_EQ(grid->selected_day(), day(2027, 3, 15));  // the later jump wins
  // Today is the view's (its wall clock), and a commit stores the view's day.
  pages.month.commands->set({{0, 0}, {2, 0}});
  route(true);
  EXPECT_EQ(grid->selected_day(), day(2027, 3, 10));
  EXPECT_EQ(pages.month.selected_day->get(), day(2027, 3, 10));
  // A tap on a day of another month moves the selected month.
  pages.month.selected_month->set(day(2027, 3, 1));
  qcal::month_view_set_pending_tap(*view->month_section().view_state, day(2027, 4, 2), {});
  route(true);
  EXPECT_EQ(pages.month.selected_month->get(), day(2027, 4, 1));
  EXPECT_TRUE(pages.month.loading->get().loading);
  EXPECT_EQ(pages.month.loading->get().change_direction, 1);
}

TEST(ShellMonthPage, MonthTitlesInTheLanguagesMonthNames) {
  EXPECT_EQ(month_title_text(day(2026, 12, 17), AppLanguage::En), "December 2026");
  EXPECT_EQ(month_title_text(day(2027, 3, 1), AppLanguage::En), "March 2027");
  // The same month under another language takes that language's name.
  qcal::CalendarTexts de;
  qcal::calendar_texts_load(de, AppLanguage::De);
  EXPECT_EQ(month_title_text(day(2027, 3, 1), AppLanguage::De), std::string(de.month_names[2]) + " 2027");
}

TEST_F(ShellTest, MonthPageCalendarBarShowsTheSelectedMonthsTitle) {
  pages.month.selected_month->set(day(2027, 3, 1));
  set_page(ShellPage::CalendarMonth);
  settle();
  auto* title = widget_as<qw::quorrel_text::QuorrelText>(*c, v().action_bar.title);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text, "March 2027");
  EXPECT_TRUE(shown(v().action_bar.title));
  // A tapped day of April moves the title with the month; quiet frames after
  // it change nothing.
  qcal::month_view_set_pending_tap(*view->month_section().view_state, day(2027, 4, 2), {});
  route(true);
  route(true);
  EXPECT_EQ(title->text, "April 2027");
  const Activity before = activity();
  route(true);
  const Activity after = activity();
  EXPECT_EQ(after.scene, before.scene);
  EXPECT_EQ(after.layout, before.layout);
  // Other calendar pages have no title.
  set_page(ShellPage::CalendarWeek);
  settle();
  EXPECT_EQ(title->text, "");
}

qcal::QuorrelCalendarDay* day_view(qc::Controller& c, const ShellViewState& v) {
  return widget_as<qcal::QuorrelCalendarDay>(c, v.calendar_views[static_cast<std::size_t>(ShellPage::CalendarDay)]);
}
qcal::QuorrelCalendarYear* year_view(qc::Controller& c, const ShellViewState& v) {
  return widget_as<qcal::QuorrelCalendarYear>(c, v.calendar_views[static_cast<std::size_t>(ShellPage::CalendarYear)]);
}

TEST_F(ShellTest, DayPageShowsItsSelectedDayAndFollowsItsScrollRequest) {
  pages.day.selected_day->set(day(2027, 3, 20));
  build();
  set_page(ShellPage::CalendarDay);
  settle();
  qcal::QuorrelCalendarDay* d = day_view(*c, v());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->date(), day(2027, 3, 20));
  EXPECT_TRUE(shown(v().calendar_views[static_cast<std::size_t>(ShellPage::CalendarDay)]));
  // A request waits for a frame that may carry changes, then shows the
  // page's day.
  pages.day.selected_day->set(day(2027, 4, 2));
  pages.day.scroll_request->set(true);
  route(false);
  EXPECT_EQ(d->date(), day(2027, 3, 20));
  route(true);
  EXPECT_EQ(d->date(), day(2027, 4, 2));
  EXPECT_FALSE(pages.day.scroll_request->get());
  // The build recorded the store generation, so a quiet frame redraws nothing.
  const Activity before = activity();
  route(true);
  EXPECT_EQ(activity().scene, before.scene);
  EXPECT_EQ(pages.day.seen_generation->get(), qcal::calendar_store_generation(pages.day.store));
}

TEST_F(ShellTest, WeekAndAgendaPagesShowTheirViewsAndFollowToday) {
  auto* w = widget_as<qcal::QuorrelCalendarWeek>(*c, v().calendar_views[static_cast<std::size_t>(ShellPage::CalendarWeek)]);
  auto* a = widget_as<qcal::QuorrelCalendarAgenda>(*c, v().calendar_views[static_cast<std::size_t>(ShellPage::CalendarAgenda)]);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(a, nullptr);
  set_page(ShellPage::CalendarWeek);
  settle();
  EXPECT_TRUE(shown(v().calendar_views[static_cast<std::size_t>(ShellPage::CalendarWeek)]));
  // The week opens on today's week (the views' wall clock: Wednesday 10 March 2027).
  const std::int64_t today = day(2027, 3, 10);
  EXPECT_EQ(w->date() - static_cast<std::int64_t>(qt::weekday_of(w->date())), day(2027, 3, 8));
  // Moved weeks away, the page's Today action brings it back on the next frame.
  w->set_date(day(2027, 6, 2));
  host::calendar_page_request_scroll(pages.week);
  route(true);
  settle();
  EXPECT_EQ(w->date(), today);
  set_page(ShellPage::CalendarAgenda);
  settle();
  EXPECT_TRUE(shown(v().calendar_views[static_cast<std::size_t>(ShellPage::CalendarAgenda)]));
  EXPECT_EQ(a->agenda_today(), today);
}

TEST_F(ShellTest, YearPageStartsAtTodaysYearReturnsToItAndAPickShowsTheMonth) {
  set_page(ShellPage::CalendarYear);
  settle();
  qcal::QuorrelCalendarYear* y = year_view(*c, v());
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->today(), day(2027, 3, 10));  // the views' wall clock
  EXPECT_EQ(y->base_year(), 2027);
  // The shown years reach the page's cell (the connected calendars' year window).
  ASSERT_TRUE(pages.year.visible_years->get().has_value());
  EXPECT_EQ(pages.year.visible_years->get()->first, 2027);
  // Scrolled years away, the Today request brings the view back.
  for (int i = 0; i < 40; ++i) (void)y->scroll_by(c->metrics, 1.0f);
  (void)publish();
  ASSERT_NE(y->base_year(), 2027);
  ASSERT_TRUE(pages.year.visible_years->get().has_value());
  EXPECT_GT(pages.year.visible_years->get()->first, 2027);
  pages.year.scroll_request->set(true);
  route(true);
  (void)publish();
  EXPECT_EQ(y->base_year(), 2027);
  EXPECT_EQ(y->selected_date(), day(2027, 3, 10));
  EXPECT_FALSE(pages.year.scroll_request->get());

  // A pick of 15 March 2027 selects March, moves to the month page and jumps
  // the month view to that day.
  pages.month.selected_month->set(day(2027, 1, 1));
  year_view_pick(pages.month, shell, day(2027, 3, 15), now);
  EXPECT_EQ(pages.month.selected_month->get(), day(2027, 3, 1));
  EXPECT_TRUE(pages.month.loading->get().loading);
  EXPECT_EQ(pages.month.loading->get().change_direction, 1);
  ShellCommandRing ring = take_shell_commands(shell);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring.at(0), ShellCommand::navigate_to(ShellPage::CalendarMonth));
  set_page(ShellPage::CalendarMonth);
  route(true);
  qcal::QuorrelCalendar* grid = month_view(*c, v());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->selected_day(), day(2027, 3, 15));
  // Picking within the shown month still restarts its loading.
  pages.month.loading->set({});
  year_view_pick(pages.month, shell, day(2027, 3, 20), now);
  EXPECT_TRUE(pages.month.loading->get().loading);
  EXPECT_EQ(pages.month.loading->get().change_direction, 0);
}

TEST(ShellSignIn, LoginInputsTakeEveryPrintableCharacterCreateAccountKeepsItsSets) {
  using qw::quorrel_text_input::text_input_filter_text;
  struct Case {
    const char* typed;
    const char* login_email;     // no set, white space dropped
    const char* account_email;   // "aAne"
    const char* login_password;  // no set
    const char* account_password;
  };
  const Case cases[] = {
      {"jörg+x@mail.example", "jörg+x@mail.example", "jrg+x@mail.example", "jörg+x@mail.example",
       "jrg+x@mail.example"},
      {"a b\u00a0c\u3000d", "abcd", "abcd", "a b\u00a0c\u3000d", "abcd"},
      {"p€ss`wörd!", "p€ss`wörd!", "psswrd", "p€ss`wörd!", "psswrd!"},
      {"#%^&*()[]{}<>|\\;'\",", "#%^&*()[]{}<>|\\;'\",", "", "#%^&*()[]{}<>|\\;'\",", "#%^&*()[]{}<>|\\;'\","},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    EXPECT_EQ(text_input_filter_text(k.typed, false, login_email_chars(), {}, true).text, k.login_email);
    EXPECT_EQ(text_input_filter_text(k.typed, false, create_account_email_chars()).text, k.account_email);
    EXPECT_EQ(text_input_filter_text(k.typed, false, login_password_chars()).text, k.login_password);
    EXPECT_EQ(text_input_filter_text(k.typed, false, create_account_password_chars()).text, k.account_password);
  }
}

// Enter in the e-mail or the password field signs in, as Sign In does, with
// what was typed.
TEST(ShellSignIn, EnterInTheFormSignsIn) {
  using qw::quorrel_text_input::QuorrelTextInput;
  qc::Controller c(qc::ViewportMetrics{800, 600, 1});
  const qc::WidgetId root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                                         std::make_unique<qc::testing::TestWidget>("page"));
  LoginSectionCells cells;
  std::vector<std::pair<std::string, std::string>> submitted;
  SignInActions actions;
  actions.submit_login = [&] {
    std::lock_guard g(cells.form->lock);
    submitted.emplace_back(cells.form->email, cells.form->password);
  };
  const LoginSectionWidgets w = mount_login_section(c, root, cells, actions, AppLanguage::En);
  qc::controller_flush_layout(c);
  ASSERT_TRUE(qc::controller_focus_widget(c, w.email));
  ASSERT_TRUE(qc::controller_dispatch_text(c, "ann@example.org"));
  ASSERT_TRUE(qc::controller_focus_widget(c, w.password));
  ASSERT_TRUE(qc::controller_dispatch_text(c, "hunter2"));
  EXPECT_TRUE(qc::controller_dispatch_key_command(c, qc::kKeyEnter));
  ASSERT_TRUE(qc::controller_focus_widget(c, w.email));
  EXPECT_TRUE(qc::controller_dispatch_key_command(c, qc::kKeyEnter));
  EXPECT_EQ(submitted, (std::vector<std::pair<std::string, std::string>>{{"ann@example.org", "hunter2"},
                                                                          {"ann@example.org", "hunter2"}}));
}

TEST_F(ShellTest, LoginPageStoresTypedTextPrefillsOncePerNoticeAndStartsTheLogo) {
  using qw::quorrel_text_input::QuorrelTextInput;
  set_page(ShellPage::Login);
  settle();
  auto* email = widget_as<QuorrelTextInput>(*c, v().login.email);
  auto* password = widget_as<QuorrelTextInput>(*c, v().login.password);
  ASSERT_TRUE(email && password);
  EXPECT_TRUE(password->masked);
  EXPECT_FALSE(shown(v().login.notice));
  // Typed text reaches the form state; white space never enters the e-mail.
  ASSERT_TRUE(email->insert_text("an na@example.org"));
  EXPECT_EQ(email->value(), "anna@example.org");
  EXPECT_EQ(view->login_cells().form->email, "anna@example.org");
  // A checkpoint prefills once: typing afterwards is kept.
  zrcore::Checkpoint checkpoint;
  checkpoint.email = "ben@example.org";
  snapshot.checkpoint = checkpoint;
  snapshot.sign_in_generation = 1;
  snapshot.status_message = "Email verified. Please sign in to continue.";
  ASSERT_TRUE(password->insert_text("secret"));
  route(true);
  EXPECT_EQ(email->value(), "ben@example.org");
  EXPECT_EQ(password->value(), "");
  EXPECT_EQ(view->login_cells().form->password, "");
  EXPECT_TRUE(shown(v().login.notice));
  ASSERT_TRUE(email->insert_text("x"));
  ASSERT_TRUE(password->insert_text("again"));
  route(true);
  EXPECT_EQ(email->value(), "ben@example.orgx");
  EXPECT_EQ(password->value(), "again");
  // A new notice with the same e-mail prefills again and clears the password.
  snapshot.sign_in_generation = 2;
  route(true);
  EXPECT_EQ(email->value(), "ben@example.org");
  EXPECT_EQ(password->value(), "");
  snapshot.status_message.clear();
  route(true);
  EXPECT_FALSE(shown(v().login.notice));
  const auto* logo = widget_as<qw::logo::QuorrelWowLogo>(*c, v().login.logo);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->started_at, std::optional<Instant>(now));
}

TEST_F(ShellTest, FormColumnsScrollInAShortWindowAndFitATallOne) {
  using ov = daxo::quorrel_overlay::runtime::QuorrelScrollView;
  const auto scroll_of = [&](qc::WidgetId column) {
    const qc::WidgetNode* n = c->node(column);
    return n && n->parent ? widget_as<ov>(*c, *n->parent) : nullptr;
  };
  // 640 x 480: 420 px of content under the header; the sign-in rows take
  // 484 px and 32 px of padding, so the column scrolls by 96 px.
  build(640, 480);
  set_page(ShellPage::Login);
  settle();
  EXPECT_FLOAT_EQ(form_column_height(*c, v().login.column), 484);
  ov* scroll = scroll_of(v().login.column);
  ASSERT_NE(scroll, nullptr);
  EXPECT_NEAR(scroll->max_offset(), qc::logical_to_ndc_y(96, c->metrics), 1e-4);
  const qc::WidgetId scroll_id = *c->node(v().login.column)->parent;
  EXPECT_TRUE(qc::controller_scroll_by(*c, scroll_id, 1.0f).applied);
  EXPECT_FLOAT_EQ(scroll->offset(), scroll->max_offset());
  // The router's placement keeps the scrolled position, and frames stay
  // quiet.
  settle();
  const Activity before = activity();
  route(true);
  EXPECT_EQ(activity().scene, before.scene);
  EXPECT_EQ(activity().layout, before.layout);
  EXPECT_FLOAT_EQ(scroll->offset(), scroll->max_offset());
  // A notice grows the column in the frame that shows it.
  snapshot.status_message = "Email verified. Please sign in to continue.";
  route(true);
  EXPECT_FLOAT_EQ(form_column_height(*c, v().login.column), 484 + 40 + kFormRowGap);
  EXPECT_NEAR(scroll->max_offset(), qc::logical_to_ndc_y(96 + 40 + kFormRowGap, c->metrics), 1e-4);

  // Every form page fits a tall window without scrolling.
  build(1280, 800);
  for (const auto& [page, column] : {std::pair{ShellPage::Login, v().login.column},
                                     std::pair{ShellPage::CreateAccount, v().create_account.column},
                                     std::pair{ShellPage::Verify, v().verify.column},
                                     std::pair{ShellPage::Onboarding, v().onboarding.column}}) {
    SCOPED_TRACE(static_cast<int>(page));
    set_page(page);
    settle();
    ov* s = scroll_of(column);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(form_column_height(*c, column), 0);
    EXPECT_FLOAT_EQ(s->max_offset(), 0);
  }
}

// A notice longer than the column wraps onto the lines it needs, and its row
// is as tall as those lines: nothing is cut off mid-word, at any width.
TEST_F(ShellTest, LongNoticesWrapAndTheirRowsHoldEveryLine) {
  using qw::quorrel_text::QuorrelText;
  const std::string notice =
      "Could not restore your saved account: Saved sign-in progress could not be read. Sign in to recover "
      "your account. Sign in to recover.";
  const auto logical_size = [&](qc::WidgetId id) {
    const qc::LayoutRect& f = c->node(id)->frame;
    const float scale = c->metrics.scale > 0 ? c->metrics.scale : 1.0f;
    return std::pair{f.size.x * c->metrics.width_px / scale / 2, f.size.y * c->metrics.height_px / scale / 2};
  };
  for (const auto& [page, min_height] : {std::pair{ShellPage::Login, 40.0f}, std::pair{ShellPage::Verify, 60.0f}}) {
    SCOPED_TRACE(static_cast<int>(page));
    float previous_height = 0;
    for (float width : {640.0f, 240.0f}) {
      SCOPED_TRACE(width);
      build(width, 480);
      snapshot.status_message = notice;
      set_page(page);
      settle();
      const qc::WidgetId row = page == ShellPage::Login ? v().login.notice : v().verify.prompt;
      auto* text = widget_as<QuorrelText>(*c, row);
      ASSERT_NE(text, nullptr);
      EXPECT_TRUE(shown(row));
      EXPECT_EQ(text->text, notice);
      const auto [w, h] = logical_size(row);
      const float needed = qw::quorrel_text::text_content_height_for_width(*text, c->metrics, w);
      // Three lines or more at these widths, each of them inside the row.
      EXPECT_GE(needed, 60.0f);
      EXPECT_GE(h + 0.01f, needed);
      EXPECT_GE(h, min_height);
      // A narrower column takes more lines.
      EXPECT_GT(h, previous_height);
      previous_height = h;
      // The column makes room for the grown row.
      EXPECT_GE(form_column_height(*c, page == ShellPage::Login ? v().login.column : v().verify.column), h);
    }
  }
  // A short notice keeps its two lines' room; none takes no room.
  build(640, 480);
  set_page(ShellPage::Login);
  snapshot.status_message = "Email verified. Please sign in to continue.";
  settle();
  EXPECT_FLOAT_EQ(logical_size(v().login.notice).second, 40);
  snapshot.status_message.clear();
  settle();
  EXPECT_FALSE(shown(v().login.notice));
  EXPECT_FLOAT_EQ(form_column_height(*c, v().login.column), 484);
}

TEST_F(ShellTest, CreateAccountOutlinesTheConfirmationByItsMatchOnlyAfterChanges) {
  using qw::quorrel_text_input::QuorrelTextInput;
  set_page(ShellPage::CreateAccount);
  settle();
  auto* password = widget_as<QuorrelTextInput>(*c, v().create_account.password);
  auto* confirmation = widget_as<QuorrelTextInput>(*c, v().create_account.confirmation);
  ASSERT_TRUE(password && confirmation);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const qc::Rgba standard{theme.panel_border.r, theme.panel_border.g, theme.panel_border.b, theme.panel_border.a};
  const qc::Rgba error{theme.error_border.r, theme.error_border.g, theme.error_border.b, 1};
  const qc::Rgba success{theme.green.r, theme.green.g, theme.green.b, theme.green.a};
  // The account sets hold here: no "€" in a new password.
  ASSERT_TRUE(password->insert_text("p€ss"));
  EXPECT_EQ(password->value(), "pss");
  EXPECT_EQ(view->create_account_cells().form->revision, 1u);
  route(true);
  EXPECT_EQ(confirmation->border_style.top.colour, standard);  // an empty confirmation keeps the standard outline
  ASSERT_TRUE(confirmation->insert_text("ps"));
  route(true);
  EXPECT_EQ(confirmation->border_style.top.colour, error);
  EXPECT_EQ(confirmation->focused_border_style.top.line_width, 2.0f);
  ASSERT_TRUE(confirmation->insert_text("s"));
  route(true);
  EXPECT_EQ(confirmation->border_style.top.colour, success);
  EXPECT_EQ(confirmation->focused_border_style.top.colour, success);
  // Without a new revision the outline is not rebuilt.
  confirmation->border_style.top.colour = standard;
  route(true);
  EXPECT_EQ(confirmation->border_style.top.colour, standard);
  EXPECT_EQ(password_confirmation_state("a", ""), 0);
  EXPECT_EQ(password_confirmation_state("a", "b"), 1);
  EXPECT_EQ(password_confirmation_state("", ""), 0);
}

TEST_F(ShellTest, VerifyPageFollowsTheSignInProgress) {
  using qw::quorrel_button::QuorrelButton;
  using qw::quorrel_text_input::QuorrelTextInput;
  using zrcore::SignInProgress;
  const auto checkpoint = [](std::string state, SignInProgress progress) {
    zrcore::Checkpoint k;
    k.email = "  ben@example.org ";
    k.account_state = std::move(state);
    k.progress = progress;
    return std::optional<zrcore::Checkpoint>(k);
  };
  struct Case {
    const char* name;
    std::optional<zrcore::Checkpoint> checkpoint;
    bool resuming, unsaved, busy;
    const char* title;
    const char* submit;
    bool submit_enabled, code_shown;
    const char* prompt;
  };
  const char* kPlain = "Check your email and enter the verification code to complete sign-in.";
  const char* kBen = "Check your email at ben@example.org and enter the verification code to complete sign-in.";
  const Case cases[] = {
      {"no checkpoint", std::nullopt, false, false, false, "Verify Account", "Submit", true, true, kPlain},
      {"unsaved progress", std::nullopt, false, true, false, "Resume account setup", "Continue", true, false, kPlain},
      {"pending", checkpoint("pending_verification", SignInProgress::Pending), false, false, true, "Verify Account",
       "Submit", false, true, kBen},
      {"restricted", checkpoint("suspended", SignInProgress::Restricted), false, false, false, "Resume account setup",
       "Continue", false, false, kBen},
      {"verified", checkpoint("active", SignInProgress::Ready), false, false, false, "Email verified", "Continue", true,
       false, kBen},
  };
  set_page(ShellPage::Verify);
  settle();
  auto* code = widget_as<QuorrelTextInput>(*c, v().verify.code);
  ASSERT_NE(code, nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snapshot = {};
    snapshot.checkpoint = k.checkpoint;
    snapshot.resuming = k.resuming;
    snapshot.checkpoint_unsaved = k.unsaved;
    snapshot.auth_operation_busy = k.busy;
    ASSERT_TRUE(code->insert_text("123"));
    route(true);
    EXPECT_EQ(widget_as<qw::quorrel_text::QuorrelText>(*c, v().verify.title)->text, k.title);
    EXPECT_EQ(widget_as<qw::quorrel_text::QuorrelText>(*c, v().verify.prompt)->text, k.prompt);
    const auto* submit = widget_as<QuorrelButton>(*c, v().verify.submit);
    EXPECT_EQ(submit->label, k.submit);
    EXPECT_EQ(submit->enabled != 0, k.submit_enabled);
    EXPECT_EQ(widget_as<QuorrelButton>(*c, v().verify.sign_in)->enabled != 0, !k.busy);
    EXPECT_EQ(shown(v().verify.code), k.code_shown);
    EXPECT_EQ(shown(v().verify.resend), k.code_shown);
    const bool emptied = std::string(k.title) == "Email verified";
    EXPECT_EQ(code->value().empty(), emptied);
    EXPECT_EQ(view->verify_cells().code->code.empty(), emptied);
    code->set_text_value("");
  }
}

TEST(ShellOnboarding, AccountNames) {
  const std::pair<const char*, bool> names[] = {
      {"Anne-Marie", true}, {"O'Brien", true}, {"  José  ", true}, {"Наталья", true}, {"이서연", true},
      {"e\u0301", true},    {"R2D2", false},   {"   ", false},      {"", false},        {"'-", false},
      {"Anna!", false},     {"Ann\tMarie", false}, {"\u216B", true}, {"\u24B6nna", true},
      {"\u00AA", true},    {"\u00B5", true},     {"\u00B2", false}};
  for (const auto& [name, valid] : names) EXPECT_EQ(account_name_valid(name), valid) << name;
  EXPECT_FALSE(validate_account_details("Anne", "4"));

  // The field text: the trimmed name, or 14/20 with every {label} filled.
  daxo::Result<std::string> trimmed = validate_name_field("\u3000 Zoë O'Neil-Smith \t", "First name");
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ(*trimmed, "Zoë O'Neil-Smith");
  daxo::Result<std::string> blank = validate_name_field("  ", "Vorname");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "Vorname contains invalid characters");

  // The first failing field decides; the record carries both trimmed names
  // and no telephone or date of birth.
  struct Case {
    const char* first;
    const char* last;
    const char* error;  // empty: accepted with these names
    const char* want_first = "";
    const char* want_last = "";
  };
  const Case cases[] = {{" Anne ", " Berg", "", "Anne", "Berg"},
                        {"A", "\u216B", "", "A", "\u216B"},
                        {"R2D2", "4", "First name contains invalid characters"},
                        {"", "", "First name contains invalid characters"},
                        {"Anne", "Berg.", "Last name contains invalid characters"},
                        {"Anne", "", "Last name contains invalid characters"}};
  for (const Case& k : cases) {
    daxo::Result<AccountDetailsRecord> record = validate_account_names(k.first, k.last);
    if (*k.error != 0) {
      ASSERT_FALSE(record.ok()) << k.first << " / " << k.last;
      EXPECT_EQ(record.error().message(), k.error);
      continue;
    }
    ASSERT_TRUE(record.ok()) << record.error().to_string();
    EXPECT_EQ(record->first_name, k.want_first);
    EXPECT_EQ(record->last_name, k.want_last);
    EXPECT_TRUE(record->telephone.empty() && record->date_of_birth.empty());
  }
}

// The name rule's letters against Perl's \p{Alphabetic}, over the code points
// assigned in Perl's Unicode (ASCII: letters only; below 170 nothing else).
TEST(ShellOnboarding, AccountNameLettersFollowTheAlphabeticProperty) {
  FILE* perl = ::popen(
      "perl -e 'for my $c (0..0x10FFFF) { next if $c >= 0xD800 && $c <= 0xDFFF; my $s = chr($c); "
      "next unless $s =~ /\\p{Assigned}/; print $c, \" \", ($s =~ /\\p{Alphabetic}/ ? 1 : 0), \"\\n\" }'",
      "r");
  ASSERT_NE(perl, nullptr);
  long cp = 0;
  int alphabetic = 0;
  std::size_t seen = 0, differ = 0;
  std::string first_differences;
  // Combining signs whose Alphabetic property Unicode 15 (ICU 72) changed
  // from Unicode 14: either answer, whichever Perl's version is.
  const long changed_in_15[] = {0x0C04, 0x0F82, 0x0F83, 0x11080, 0x11081};
  while (std::fscanf(perl, "%ld %d", &cp, &alphabetic) == 2) {
    ++seen;
    if (std::find(std::begin(changed_in_15), std::end(changed_in_15), cp) != std::end(changed_in_15)) continue;
    const bool expected = cp < 0x80 ? std::isalpha(static_cast<int>(cp)) != 0 : (cp >= 170 && alphabetic == 1);
    if (account_name_letter(static_cast<std::int32_t>(cp)) != expected) {
      ++differ;
      if (differ <= 5) first_differences += " U+" + std::to_string(cp);
    }
  }
  ::pclose(perl);
  EXPECT_GT(seen, 140000u);  // Perl listed the assigned code points
  EXPECT_EQ(differ, 0u) << first_differences;
}

TEST_F(ShellTest, OnboardingFollowsTheCheckpointUntilEditedAndEnablesValidNames) {
  using qw::quorrel_button::QuorrelButton;
  using qw::quorrel_text_input::QuorrelTextInput;
  zrcore::Checkpoint k;
  k.user_uuid = "u-1";
  k.account_state = "pending_account_identity";
  k.first_name = "Anne-Marie";
  k.last_name = "O'Brien";
  snapshot.checkpoint = k;
  build();  // the inputs start from the synced form
  set_page(ShellPage::Onboarding);
  settle();
  auto* first = widget_as<QuorrelTextInput>(*c, v().onboarding.first_name);
  auto* last = widget_as<QuorrelTextInput>(*c, v().onboarding.last_name);
  const auto* submit = widget_as<QuorrelButton>(*c, v().onboarding.submit);
  ASSERT_TRUE(first && last && submit);
  EXPECT_EQ(first->value(), "Anne-Marie");
  EXPECT_EQ(submit->enabled, 1);
  // Until the user edits, every new checkpoint name reaches the inputs: a
  // pushed name is not taken for an edit.
  for (const char* name : {"Anne", "Annie", "Anne-Marie"}) {
    snapshot.checkpoint->first_name = name;
    route(true);
    EXPECT_EQ(first->value(), name);
    std::lock_guard g(view->onboarding_cells().form->lock);
    EXPECT_FALSE(view->onboarding_cells().form->edited) << name;
  }
  // An edit is kept against the checkpoint; a digit disables the button.
  ASSERT_TRUE(last->insert_text("2"));
  EXPECT_TRUE(view->onboarding_cells().details_changed->load());
  snapshot.checkpoint->last_name = "Smith";
  route(true);
  EXPECT_EQ(last->value(), "O'Brien2");
  EXPECT_EQ(submit->enabled, 0);
  EXPECT_FALSE(view->onboarding_cells().details_changed->load());
  // Another user's checkpoint replaces the form.
  snapshot.checkpoint->user_uuid = "u-2";
  snapshot.checkpoint->first_name = "Ben";
  route(true);
  EXPECT_EQ(first->value(), "Ben");
  EXPECT_EQ(last->value(), "Smith");
  EXPECT_EQ(submit->enabled, 1);
  // A pending public identity hides the form.
  snapshot.checkpoint->account_state = "pending_public_identity";
  route(true);
  EXPECT_FALSE(shown(v().onboarding.column));
}

TEST(ShellDemoDialog, SizeCandidatesAndBands) {
  const std::pair<LogicalWindow, ov::Size2> sizes[] = {{{1280, 800}, {420, 340}}, {{452, 372}, {420, 340}},
                                                       {{451, 372}, {360, 290}}, {{392, 322}, {360, 290}},
                                                       {{391, 600}, {320, 260}}, {{200, 150}, {320, 260}}};
  for (const auto& [win, size] : sizes) EXPECT_EQ(demo_dialog_size(win), size) << win.w << "x" << win.h;
  const DemoDialogBands b = demo_dialog_bands(360.0f / 420.0f);
  EXPECT_FLOAT_EQ(b.title_height, 24);
  EXPECT_FLOAT_EQ(b.animation_top, 24 + 16 * 360.0f / 420.0f);
  EXPECT_FLOAT_EQ(b.animation_side, 132 * 360.0f / 420.0f);
  EXPECT_FLOAT_EQ(b.text_top, b.animation_top + b.animation_side + 16 * 360.0f / 420.0f);
  EXPECT_FLOAT_EQ(b.text_height, 80 * 360.0f / 420.0f);
}

TEST_F(ShellTest, AnimationDemoOpensOnTheOverlayRuntimeWithTheStarPlayer) {
  EXPECT_FALSE(view->open_animation_demo().has_value());  // no overlay runtime in this build
  const ov::OverlayHandles h = ov::app_runtime_new();
  rt::WindowRuntimeHandles handles;
  handles.overlay_handles = h;
  c = std::make_unique<qc::Controller>(qc::ViewportMetrics{kW, kH, 1});
  view->drop_shell_view_state();
  ASSERT_TRUE(view->build_shell_view(*c, shell, handles, 0, 1));
  settle();
  const std::optional<ov::OverlayId> id = view->open_animation_demo();
  ASSERT_TRUE(id.has_value());
  ov::overlay_runtime_frame_pass(h, *c);
  EXPECT_TRUE(ov::overlay_is_open(h, *id));
  std::size_t players = 0;
  for (const qc::WidgetId widget_id : c->nodes.ids()) {
    if (const auto* lottie = widget_as<qw::lottie::QuorrelLottie>(*c, widget_id)) {
      ++players;
      EXPECT_EQ(lottie->start_frame, std::optional<float>(8.0f));
      EXPECT_EQ(lottie->end_frame, std::optional<float>(92.0f));
      EXPECT_FLOAT_EQ(lottie->speed, 0.85f);
      EXPECT_TRUE(lottie->looping);
    }
  }
  EXPECT_EQ(players, 1u);
}


// ---- contacts --------------------------------------------------------------

AcceptedContact accepted(const std::string& id) { return {{id, "Name " + id, "", ""}, nullptr, nullptr, false}; }
ContactEntry entry(const std::string& id, std::string tenth = "", std::string eleventh = "") {
  ContactEntry e;
  e.texts.resize(11);
  e.texts[0] = id;
  e.texts[9] = std::move(tenth);
  e.texts[10] = std::move(eleventh);
  return e;
}

// What a row item reads as in the tables below.
std::string item_text(const ContactsRowItem& item) {
  struct Visitor {
    std::string operator()(const ContactsInfoRow& r) const { return "info:" + r.text; }
    std::string operator()(const ContactsHeaderRow& r) const { return "header:" + r.text; }
    std::string operator()(const AcceptedContact& r) const { return "accepted:" + r.texts[0]; }
    std::string operator()(const ContactsSavedRow& r) const { return "saved:" + r.entry.texts[0]; }
    std::string operator()(const ContactsRequestRow& r) const {
      return std::string(r.incoming ? "in:" : "out:") + r.entry.texts[0];
    }
    std::string operator()(const ContactsSafetyRow& r) const { return "safety:" + r.entry.texts[0]; }
  };
  return std::visit(Visitor{}, item);
}
std::vector<std::string> item_texts(const std::vector<ContactsRowItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(item_text(i));
  return out;
}

TEST(ShellContacts, TitlesAndRowItemsPerList) {
  using V = std::vector<std::string>;
  RelationshipsSnapshot s;
  s.accepted = {accepted("a1"), accepted("a2"), accepted("a3")};
  s.saved = {entry("s1"), entry("s2")};
  s.accepted_total = 10;
  s.saved_total = 2;
  s.relationships = {entry("r1", "blocked"), entry("r2", "Blocked"), entry("r3", "", "muted"), entry("r4")};
  s.outgoing = {entry("o1")};
  const auto titles = contacts_titles(s, AppLanguage::En);
  EXPECT_EQ(titles[0], "Contacts (5/12)");
  EXPECT_EQ(titles[1], "Contact Requests (1)");
  EXPECT_EQ(titles[2], "Blocked And Muted (2)");  // letter case counts
  EXPECT_EQ(item_texts(contacts_row_items(s, AppLanguage::En)),
            (V{"accepted:a1", "accepted:a2", "accepted:a3", "header:Saved contacts", "saved:s1", "saved:s2"}));
  EXPECT_EQ(item_texts(requests_row_items(s, AppLanguage::En)), (V{"header:Outgoing", "out:o1"}));
  EXPECT_EQ(item_texts(safety_row_items(contacts_blocked_or_muted(s.relationships), AppLanguage::En)),
            (V{"safety:r1", "safety:r3"}));
  // Saved contacts alone have no heading; incoming requests come first.
  RelationshipsSnapshot saved_only;
  saved_only.saved = {entry("s1"), entry("s2")};
  saved_only.incoming = {entry("i1")};
  saved_only.outgoing = {entry("o1")};
  EXPECT_EQ(item_texts(contacts_row_items(saved_only, AppLanguage::En)), (V{"saved:s1", "saved:s2"}));
  EXPECT_EQ(item_texts(requests_row_items(saved_only, AppLanguage::En)),
            (V{"header:Incoming", "in:i1", "header:Outgoing", "out:o1"}));
  // Nothing loaded: zero counts and the empty texts.
  const RelationshipsSnapshot none;
  EXPECT_EQ(contacts_titles(none, AppLanguage::En),
            (std::array<std::string, 3>{"Contacts (0/0)", "Contact Requests (0)", "Blocked And Muted (0)"}));
  EXPECT_EQ(item_texts(contacts_row_items(none, AppLanguage::En)), (V{"info:No contacts yet."}));
  EXPECT_EQ(item_texts(requests_row_items(none, AppLanguage::En)), (V{"info:No pending contact requests."}));
  EXPECT_EQ(item_texts(safety_row_items({}, AppLanguage::En)),
            (V{"info:No blocked or muted relationships are currently recorded."}));
  // Keys: the width rounds half away from zero into the request and safety
  // keys only; a field outside the key changes nothing.
  EXPECT_EQ(requests_list_key(s, 359.5f), requests_list_key(s, 360.4f));
  EXPECT_NE(requests_list_key(s, 359.4f), requests_list_key(s, 359.5f));
  RelationshipsSnapshot renamed = s;
  renamed.saved[0].texts[1] = "other second text";
  EXPECT_EQ(contacts_list_key(renamed), contacts_list_key(s));
  renamed.saved[0].texts[3] = "fourth";
  EXPECT_NE(contacts_list_key(renamed), contacts_list_key(s));
  // Fields holding the separator never make two rows read the same.
  RelationshipsSnapshot x = s, y = s;
  x.incoming = {entry("a:b")};
  x.incoming[0].texts[3] = "c";
  y.incoming = {entry("a")};
  y.incoming[0].texts[3] = "b:c";
  EXPECT_NE(requests_list_key(x, 360), requests_list_key(y, 360));
}

TEST(ShellContacts, RowHeightsFollowTheMeasuredLines) {
  // Lines of 16 px at every scale; the widths leave each line whole.
  const auto lines = [](int n) {
    std::string t = "Line";
    for (int i = 1; i < n; ++i) t += "\nLine";
    return t;
  };
  struct Case {
    int lines;
    std::size_t buttons;
    float scale;
    float entry;
    float safety;
  } cases[] = {
      {1, 2, 1, 104, 128},   // the least heights
      {5, 2, 1, 130, 128},   // 26 + 80 + 24
      {5, 1, 2, 130, 128},
      {8, 2, 1.5f, 178, 168},  // 26 + 128 + 24; 128 + 16 + 24
      {3, 4, 1, 162, 128},   // four buttons: 4 * 30 + 3 * 6 + 24
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines);
    EXPECT_FLOAT_EQ(contacts_entry_row_height(lines(k.lines), k.buttons, 600, k.scale), k.entry);
    EXPECT_FLOAT_EQ(contacts_safety_row_height(lines(k.lines), 600, k.scale), k.safety);
  }
  // Narrow lists measure at 120 at least: the same text, the same height.
  EXPECT_FLOAT_EQ(contacts_entry_row_height(lines(2), 2, 10, 1), contacts_entry_row_height(lines(2), 2, 236, 1));
}

TEST(ShellContacts, EntryTexts) {
  ContactEntry muted = entry("m1", "none", "muted");
  muted.texts.resize(16);
  muted.texts[2] = "external_phone";
  muted.texts[6] = "+1 5";
  muted.texts[8] = "contact";
  muted.texts[11] = " 0 ";
  muted.texts[15] = " [] ";
  EXPECT_EQ(contacts_safety_text(muted, AppLanguage::En),
            "Muted indefinitely\nPhone: +1 5\nContact: Contact  Block: None  Mute: Muted\nTags:  [] ");
  muted.texts[9] = "blocked";
  muted.texts[11] = "2027-05-01";
  muted.texts[15] = "[]";
  muted.texts[14] = "Loud";
  EXPECT_EQ(contacts_safety_text(muted, AppLanguage::En),
            "Block  Muted until 2027-05-01\nPhone: +1 5\nContact: Contact  Block: Blocked  Mute: Muted\nNotes: Loud");
  EXPECT_EQ(contacts_saved_text(muted, AppLanguage::En), "Phone · +1 5\nLoud");
  ContactEntry bare;
  bare.texts = {"s1"};
  EXPECT_EQ(contacts_saved_text(bare, AppLanguage::En), "Subject\n");
}

// The contacts service in tests: a settable snapshot, counted calls, and
// rows of 48 px text.
class FakeContacts final : public ContactsService {
 public:
  std::optional<RelationshipsSnapshot> snapshot;
  bool busy = false;
  bool more = true;
  int load_more_calls = 0;
  int reloads = 0;
  std::map<qc::WidgetId, int> builds;
  // The shared copy of `snapshot`, made anew only when it changed.
  std::shared_ptr<const RelationshipsSnapshot> relationships() override {
    ++reads;
    if (!snapshot) return nullptr;
    if (!held || *held != *snapshot) held = std::make_shared<const RelationshipsSnapshot>(*snapshot);
    return held;
  }
  std::shared_ptr<const RelationshipsSnapshot> held;
  int reads = 0;
  // Moves whenever the test stored other lists.
  std::uint64_t relationships_revision() override {
    if (snapshot != revised) {
      revised = snapshot;
      ++revision;
    }
    return revision;
  }
  std::optional<RelationshipsSnapshot> revised;
  std::uint64_t revision = 0;
  bool load_busy() override { return busy; }
  bool more_to_load() override { return more; }
  void load_more() override {
    ++load_more_calls;
    more = false;  // the same page is asked for once
  }
  bool reload(bool, ContactsDoneMarker done) override {
    ++reloads;
    done->store(true);
    return true;
  }
  void open_request_dialog() override {}
  void open_search_dialog() override {}
  void open_block_dialog() override {}
  void build_rows(qc::Controller& c, qc::WidgetId list, ContactsRowItems items, float) override {
    ++builds[list];
    if (const qc::WidgetNode* n = c.node(list)) {
      for (const qc::WidgetId child : std::vector<qc::WidgetId>(n->children)) qc::controller_remove_widget(c, child);
    }
    for (const ContactsRowItem& item : *items) {
      qc::LayoutParams p;
      p.min_height = p.max_height = 48;
      qc::controller_add_child_widget(c, list, {}, p, std::make_unique<qw::quorrel_text::QuorrelText>(item_text(item)));
    }
    qc::controller_mark_layout_dirty(c, list);
  }
};

class ShellContactsTest : public ShellTest {
 protected:
  void SetUp() override {
    ports.contacts = contacts;
    ShellTest::SetUp();
    set_page(ShellPage::Contacts);
  }
  qc::WidgetId list(std::size_t t) const { return v().contacts.lists[t]; }
  std::string title(std::size_t t) const {
    auto* label = widget_as<qw::quorrel_text::QuorrelText>(*c, v().contacts.titles[t]);
    return label ? label->text : "";
  }
  std::shared_ptr<FakeContacts> contacts = std::make_shared<FakeContacts>();
};

TEST_F(ShellContactsTest, ListsRebuildOnlyOnKeyChangesAndTitlesOnlyOnTextChanges) {
  RelationshipsSnapshot s;
  s.accepted = {accepted("a1")};
  s.accepted_total = 4;
  s.incoming = {entry("i1")};
  contacts->snapshot = s;
  settle();
  EXPECT_EQ(title(0), "Contacts (1/4)");
  EXPECT_EQ(title(1), "Contact Requests (1)");
  EXPECT_EQ(title(2), "Blocked And Muted (0)");
  for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(contacts->builds[list(t)], 1) << t;
  // Quiet frames touch nothing: no rebuild, no title rewritten, and the
  // lists are not even copied while their revision stands.
  const Activity before = activity();
  const int reads = contacts->reads;
  route(true);
  route(false);
  EXPECT_EQ(activity().scene, before.scene);
  EXPECT_EQ(activity().structure, before.structure);
  EXPECT_EQ(contacts->reads, reads);
  for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(contacts->builds[list(t)], 1) << t;
  // A new contact rebuilds the Contacts list alone.
  s.accepted.push_back(accepted("a2"));
  contacts->snapshot = s;
  route(true);
  EXPECT_EQ(title(0), "Contacts (2/4)");
  EXPECT_EQ(contacts->builds[list(0)], 2);
  EXPECT_EQ(contacts->builds[list(1)], 1);
  // A narrower window rebuilds Requests and Safety (the tabs beside the
  // shown one keep the page's width), not Contacts.
  qc::controller_set_display_scale(*c, qc::ViewportMetrics{900, kH, 1});
  route(true);
  EXPECT_EQ(contacts->builds[list(0)], 2);
  EXPECT_EQ(contacts->builds[list(1)], 2);
  EXPECT_EQ(contacts->builds[list(2)], 2);
  // A view rebuilt in the same controller (a theme or language change) has
  // new, empty lists: their rows come back although the data stands.
  for (qc::WidgetId root : std::vector<qc::WidgetId>(c->roots)) qc::controller_remove_widget(*c, root);
  view->drop_shell_view_state();
  ASSERT_TRUE(view->build_shell_view(*c, shell, {}, deco ? 1 : 0, 1));
  settle();
  for (std::size_t t = 0; t < 3; ++t) {
    ASSERT_NE(c->node(list(t)), nullptr);
    EXPECT_FALSE(c->node(list(t))->children.empty()) << t;
  }
  // A new controller rebuilds every list; the selected tab survives.
  contacts->builds.clear();
  *view->contacts_cells().selected_tab = 2;
  build();
  settle();
  for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(contacts->builds[list(t)], 1) << t;
  auto* tabs = widget_as<qw::quorrel_tab_view::QuorrelTabView>(*c, v().contacts.tabs);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->state.borrow()->current, 2u);
  EXPECT_EQ(tabs->bar_height, 44);
  // The Contacts list pulls to refresh at 64 with a pull of at most 112.
  auto* contacts_list = widget_as<qw::quorrel_list_view::QuorrelListView>(*c, list(0));
  ASSERT_TRUE(contacts_list && contacts_list->refresh);
  EXPECT_EQ(contacts_list->refresh->threshold, 64);
  EXPECT_EQ(contacts_list->refresh->resistance, 112);
  auto done = std::make_shared<std::atomic<bool>>(false);
  contacts_list->refresh->callback(done);
  EXPECT_EQ(contacts->reloads, 1);
  EXPECT_TRUE(done->load());
  EXPECT_FALSE(widget_as<qw::quorrel_list_view::QuorrelListView>(*c, list(1))->refresh);
}

TEST_F(ShellContactsTest, MoreContactsLoadNearTheEndOfTheContactsTabOnly) {
  RelationshipsSnapshot s;
  for (int i = 0; i < 40; ++i) s.accepted.push_back(accepted("a" + std::to_string(i)));
  s.accepted_total = 80;
  contacts->snapshot = s;
  settle();
  // At the top of a long list: nothing.
  EXPECT_EQ(contacts->load_more_calls, 0);
  auto* l = widget_as<qw::quorrel_list_view::QuorrelListView>(*c, list(0));
  ASSERT_NE(l, nullptr);
  ASSERT_GT(l->scroll_axis.maximum, l->scroll_axis.viewport_extent);
  // Scrolled to the end while a load runs: nothing; after it, once.
  contacts->busy = true;
  (void)qc::controller_scroll_by(*c, list(0), l->scroll_axis.maximum);
  ASSERT_FLOAT_EQ(l->scroll_axis.offset, l->scroll_axis.maximum);
  settle();
  EXPECT_EQ(contacts->load_more_calls, 0);
  contacts->busy = false;
  route(true);
  route(true);
  EXPECT_EQ(contacts->load_more_calls, 1);
  // Other tabs never load more.
  contacts->more = true;
  *view->contacts_cells().selected_tab = 1;
  route(true);
  EXPECT_EQ(contacts->load_more_calls, 1);
}


// ---- wellbeing -------------------------------------------------------------

WellbeingHabitCard habit(std::string key, std::uint32_t days, std::uint32_t offset, bool goal, bool policy) {
  WellbeingHabitCard card;
  card.key = std::move(key);
  card.title = "Habit " + card.key;
  card.days_shown = days;
  card.first_weekday_offset = offset;
  if (goal) card.goal_line = "3 times a week";
  if (policy) card.policy_line = "Skips allowed";
  return card;
}

TEST(ShellWellbeing, ItemHeightsAndCounts) {
  struct Case {
    const char* name;
    WellbeingHabitCard card;
    std::uint32_t rows;
    float item;
  };
  const Case cases[] = {
      {"28 days from the fourth weekday", habit("h", 28, 3, false, false), 5, 259},
      {"with a goal and a policy line", habit("h", 28, 3, true, true), 5, 305},
      {"one line", habit("h", 28, 3, true, false), 5, 259 + 18 + 8},
      {"more days than 28 count as 28", habit("h", 40, 0, false, false), 4, 19 * 4 + 116 + 48},
      {"offset taken modulo 7", habit("h", 7, 8, false, false), 2, 19 * 2 + 116 + 48},
      {"no days", habit("h", 0, 0, false, false), 0, 116 + 48},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(habit_week_rows(k.card.days_shown, k.card.first_weekday_offset), k.rows);
    EXPECT_FLOAT_EQ(habit_item_height(k.card), k.item);
  }
  WellbeingListSnapshot s;
  EXPECT_EQ(wellbeing_item_count(s), 2u);  // header and status item
  EXPECT_EQ(wellbeing_item_heights(s), (std::vector<float>{71.5f, 112}));
  s.page_pending = true;  // a page on its way: no status item yet
  EXPECT_EQ(wellbeing_item_count(s), 1u);
  s.habits = {habit("a", 28, 3, false, false), habit("b", 28, 3, true, true)};
  EXPECT_EQ(wellbeing_item_heights(s), (std::vector<float>{71.5f, 259, 305}));
  s.status_marker = true;
  EXPECT_EQ(wellbeing_item_count(s), 4u);
  s.held_period = WellbeingPeriod::Reflections;
  s.reflections_count = 7;
  EXPECT_EQ(wellbeing_item_count(s), 8u);
  // The journal and the affirmations: the tiles' own heights, not the list's
  // default row (tall empty rows between the lines of a card).
  const std::vector<float> days(7, 158.0f);
  std::vector<float> journal{112};
  journal.insert(journal.end(), days.begin(), days.end());
  EXPECT_EQ(wellbeing_item_heights(s), journal);
  s.first_item_height = 158;  // the summary strip
  journal[0] = 158;
  EXPECT_EQ(wellbeing_item_heights(s), journal);
  s.first_item_height = 112;
  s.held_period = WellbeingPeriod::Affirmations;
  EXPECT_EQ(wellbeing_item_count(s), 3u);
  EXPECT_EQ(wellbeing_item_heights(s), (std::vector<float>{112, 158, 158}));
  s.affirmation_texts = 4;
  EXPECT_EQ(wellbeing_item_count(s), 7u);
  EXPECT_EQ(wellbeing_item_heights(s).size(), 7u);
}

TEST(ShellWellbeing, RowsRebuildUpdateInPlaceOrStay) {
  WellbeingListSnapshot s;
  s.habits = {habit("a", 28, 3, false, false), habit("b", 28, 0, false, false)};
  s.list_revision = 5;
  const HabitKeysCache keys = habit_keys_after_rebuild(s);
  ASSERT_TRUE(keys.keys);
  const WellbeingFrameCache shown{5, 0, AppLanguage::En};
  struct Case {
    const char* name;
    WellbeingFrameCache cache;
    std::uint64_t revision;
    std::uint8_t loading;
    AppLanguage language;
    std::uint64_t items;
    std::vector<std::string> habit_keys;
    WellbeingRows want;
  };
  const Case cases[] = {
      {"nothing shown yet", {5, 2, AppLanguage::En}, 5, 0, AppLanguage::En, 3, {"a", "b"}, WellbeingRows::Rebuild},
      {"no change", shown, 5, 0, AppLanguage::En, 3, {"a", "b"}, WellbeingRows::Leave},
      {"new revision, same habits", shown, 6, 0, AppLanguage::En, 3, {"a", "b"}, WellbeingRows::UpdateInPlace},
      {"loading flag changed", shown, 5, 1, AppLanguage::En, 3, {"a", "b"}, WellbeingRows::UpdateInPlace},
      {"habits reordered", shown, 6, 0, AppLanguage::En, 3, {"b", "a"}, WellbeingRows::Rebuild},
      {"list holds other items", shown, 6, 0, AppLanguage::En, 4, {"a", "b"}, WellbeingRows::Rebuild},
      {"language changed alone", shown, 5, 0, AppLanguage::De, 3, {"a", "b"}, WellbeingRows::Rebuild},
      {"language and revision changed", shown, 6, 0, AppLanguage::De, 3, {"a", "b"}, WellbeingRows::Rebuild},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WellbeingListSnapshot now = s;
    now.list_revision = k.revision;
    now.habits.clear();
    for (const std::string& key : k.habit_keys) now.habits.push_back(habit(key, 28, 0, false, false));
    EXPECT_EQ(wellbeing_rows_decision(k.cache, now, k.loading, k.language, k.items, keys), k.want);
  }
  // Another card format, or keys taken with a status item, allow no update
  // in place.
  WellbeingListSnapshot other = s;
  other.list_revision = 6;
  other.card_format = 1;
  EXPECT_EQ(wellbeing_rows_decision(shown, other, 0, AppLanguage::En, 3, keys), WellbeingRows::Rebuild);
  WellbeingListSnapshot marked = s;
  marked.status_marker = true;
  EXPECT_FALSE(habit_keys_after_rebuild(marked).keys);
}

// ---- pages owned by other subsystems -------------------------------------

// The wellbeing controller as the page sees it: a snapshot the test edits,
// habit items that mount a card with its parts, and counters.
struct FakeWellbeing final : WellbeingService {
  WellbeingListSnapshot s;
  int controller_frames = 0, dialog_frames_run = 0, reloads = 0, extras = 0;
  std::map<std::uint64_t, int> built;  // item index -> builds
  std::vector<WellbeingPeriod> next_pages;
  bool grant_next_page = true;
  std::map<qc::WidgetId, HabitCardParts> parts;

  void controller_frame() override { ++controller_frames; }
  void dialog_frames(const rt::WindowRuntimeHandles&) override { ++dialog_frames_run; }
  WellbeingListSnapshot state() override { return s; }
  void request_reload() override { ++reloads; }
  bool request_next_page(WellbeingPeriod period) override {
    next_pages.push_back(period);
    return grant_next_page;
  }
  lv::VirtualListItem build_item(std::uint64_t index, const rt::WindowRuntimeHandles&) override {
    ++built[index];
    lv::VirtualListItem item;
    item.tile = qw::quorrel_list_tile::QuorrelListTile::make("item " + std::to_string(index));
    item.key = index;
    const bool habit = s.held_period == WellbeingPeriod::Habits && index >= 1 && index <= s.habits.size();
    if (habit) {
      item.on_mounted = [this](qc::Controller& c, qc::WidgetId tile) {
        const auto add = [&](qc::WidgetId parent, std::unique_ptr<qc::QuorrelWidget> w) {
          return qc::controller_add_child_widget(c, parent, {}, {}, std::move(w));
        };
        const auto text = [] { return std::make_unique<qw::quorrel_text::QuorrelText>(""); };
        HabitCardParts p;
        p.card = add(tile, std::make_unique<qw::quorrel_card::QuorrelCard>());
        p.title = add(p.card, text());
        p.lines = add(p.card, std::make_unique<qc::testing::TestWidget>("lines"));
        p.goal = add(p.lines, text());
        p.policy = add(p.lines, text());
        p.month_grid = add(p.card, std::make_unique<qc::testing::TestWidget>("grid"));
        p.alternatives = {add(p.card, std::make_unique<qc::testing::TestWidget>("a")),
                          add(p.card, std::make_unique<qc::testing::TestWidget>("b"))};
        parts[tile] = p;
      };
    }
    return item;
  }
  std::optional<HabitCardParts> habit_card_parts(qc::WidgetId item) override {
    const auto it = parts.find(item);
    if (it == parts.end()) return std::nullopt;
    return it->second;
  }
  void update_card_extras(qc::Controller&, const HabitCardParts&, const WellbeingHabitCard&) override { ++extras; }
  void reset_controller() override { ++resets; }
  int resets = 0;
  int builds() const {
    int n = 0;
    for (const auto& [index, count] : built) n += count;
    return n;
  }
};

struct FakeHabitDetail final : HabitDetailService {
  std::optional<std::string> title;
  int pages_built = 0;
  std::vector<lv::RefreshDoneFlag> reloads;
  std::optional<std::string> habit_title() override { return title; }
  void reload(lv::RefreshDoneFlag done) override { reloads.push_back(std::move(done)); }
  void cancel_load() override { ++cancels; }
  int cancels = 0;
  void build_page(qc::Controller&, qc::WidgetId, const PixelRect&, const rt::WindowRuntimeHandles&) override {
    ++pages_built;
  }
};

struct FakeNotifications final : NotificationsService {
  std::array<qc::WidgetId, 2> lists{};
  std::vector<std::size_t> refreshed;
  std::vector<std::size_t> built_on_tab;
  qc::WidgetId mount_tab_list(qc::Controller& c, qc::WidgetId column, std::size_t tab,
                              const rt::WindowRuntimeHandles&) override {
    qc::LayoutParams p;
    p.flex = 1;
    lists[tab] = qc::controller_add_child_widget(c, column, {}, p, std::make_unique<lv::QuorrelListView>());
    return lists[tab];
  }
  void refresh(std::size_t tab, lv::RefreshDoneFlag done) override {
    refreshed.push_back(tab);
    done->store(true);
  }
  void build_page(qc::Controller&, const NotificationsSectionWidgets&, std::size_t tab, const PixelRect&) override {
    built_on_tab.push_back(tab);
  }
};

struct FakePosts final : PostsService {
  std::vector<std::string> log;
  void reset_feeds() override { log.push_back("reset"); }
  void apply_result(std::size_t feed) override { log.push_back("apply " + std::to_string(feed)); }
  void start_first_load(std::size_t feed) override { log.push_back("first " + std::to_string(feed)); }
  void build_feed(qc::Controller&, std::size_t feed, qc::WidgetId) override { log.push_back("build " + std::to_string(feed)); }
  void load_more(qc::Controller&, std::size_t feed, qc::WidgetId) override { log.push_back("more " + std::to_string(feed)); }
};

// The shell with every page's owner installed and the language and posts
// owner under the test's control.
class ShellOwnedPagesTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ports.contacts = contacts;
    ports.wellbeing = wellbeing;
    ports.habit_detail = habit_detail;
    ports.notifications = notifications;
    ports.posts = posts;
    ports.language = [this] { return language; };
    ports.session_user_key = [this] { return user; };
    wellbeing->s.habits = {habit("run", 28, 3, false, false), habit("read", 28, 3, true, true)};
    wellbeing->s.list_revision = 1;
    wellbeing->s.catalogue_ready = true;
    view = std::make_shared<ShellView>(ports, pages);
    build();
  }
  qc::WidgetId wellbeing_list() const { return v().wellbeing.list; }
  lv::VirtualListRef model() const { return *view->wellbeing_cells().model; }
  std::vector<float> heights() const {
    auto m = model().borrow();
    return m->item_heights.value_or(std::vector<float>{});
  }
  std::uint64_t items() const { return model().borrow()->item_count; }
  // The mounted habit card of habit `n` (from 0).
  HabitCardParts card(std::size_t n) const {
    auto m = model().borrow();
    const std::uint64_t position = n + 1;
    EXPECT_TRUE(m->mounted_range && m->mounted_range->first <= position && position <= m->mounted_range->second);
    return wellbeing->parts.at(m->mounted_items.at(position - m->mounted_range->first));
  }
  std::string text_of(qc::WidgetId id) const {
    auto* t = widget_as<qw::quorrel_text::QuorrelText>(*c, id);
    return t ? t->text : "<none>";
  }
  float fixed_height(qc::WidgetId id) const { return c->node(id)->params.max_height.value_or(-1); }

  std::shared_ptr<FakeContacts> contacts = std::make_shared<FakeContacts>();
  std::shared_ptr<FakeWellbeing> wellbeing = std::make_shared<FakeWellbeing>();
  std::shared_ptr<FakeHabitDetail> habit_detail = std::make_shared<FakeHabitDetail>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  std::shared_ptr<FakePosts> posts = std::make_shared<FakePosts>();
  AppLanguage language = AppLanguage::En;
  std::string user = "u-1";
};

TEST_F(ShellOwnedPagesTest, AllPagesWithTheirSectionsQuietFramesAndSwitchesWithoutRemounting) {
  RelationshipsSnapshot r;
  r.accepted = {accepted("a1"), accepted("a2")};
  contacts->snapshot = r;
  const std::vector<qc::WidgetId> sections = {v().wellbeing.list,         v().habit_detail.list, v().notifications.tabs,
                                              v().notifications.lists[0], v().posts.tabs,        v().posts.lists[1],
                                              v().contacts.lists[0]};
  for (std::uint8_t p = 0; p < kShellPageCount; ++p) {
    SCOPED_TRACE(static_cast<int>(p));
    set_page(static_cast<ShellPage>(p));
    settle();
    const int builds = wellbeing->builds();
    const std::size_t posts_steps = posts->log.size();
    expect_quiet_frames(static_cast<ShellPage>(p));
    EXPECT_EQ(wellbeing->builds(), builds);
    // Hidden pages cost nothing: the posts steps run on the posts page and
    // on the own profile beside them alone.
    if (static_cast<ShellPage>(p) != ShellPage::PostsFeed && static_cast<ShellPage>(p) != ShellPage::Profile) {
      EXPECT_EQ(posts->log.size(), posts_steps);
    }
    for (qc::WidgetId id : sections) EXPECT_NE(c->node(id), nullptr);
  }
  // One owner reset for the one signed-in user across all those frames.
  EXPECT_EQ(std::count(posts->log.begin(), posts->log.end(), "reset"), 1);
}

// A wide own profile page shows the posts tabs on its right and runs the
// feeds' steps; a narrow one shows a switch on top and under it the profile
// (running no feed steps) or, switched, the posts in the profile's place.
TEST_F(ShellOwnedPagesTest, TheOwnProfileShowsItsPostsBesideItWhenWideAndBehindTheSwitchWhenNarrow) {
  set_page(ShellPage::Profile);
  settle();
  ASSERT_NE(v().profile_posts.tabs, 0u);
  EXPECT_TRUE(shown(v().profile_posts.tabs));
  EXPECT_TRUE(shown(v().profile.section.mount.page));
  for (qc::WidgetId b : v().profile_posts_switch.buttons) EXPECT_FALSE(shown(b));
  EXPECT_NE(std::find(posts->log.begin(), posts->log.end(), "build 1"), posts->log.end());
  // The profile card keeps its place on the left, the tabs take the rest.
  const qc::LayoutRect tabs = c->node(v().profile_posts.tabs)->assigned_frame;
  EXPECT_GT(tabs.center.x, 0);
  const ProfilePageAreas areas = profile_page_areas({0, 0, 1200, 700}, true);
  ASSERT_TRUE(areas.posts && areas.profile);
  EXPECT_FALSE(areas.switch_row);
  EXPECT_FLOAT_EQ(areas.profile->left(), -600);
  EXPECT_FLOAT_EQ(areas.profile->w, kProfileColumnWidth);
  EXPECT_GT(areas.posts->left(), areas.profile->left() + areas.profile->w);
  EXPECT_LT(areas.posts->left() + areas.posts->w, 600);

  // Narrow: the switch on top, one part under it, never overlapping.
  for (bool chosen : {false, true}) {
    const ProfilePageAreas narrow = profile_page_areas({0, 0, kProfileWithPostsMinWidth - 1, 700}, chosen);
    ASSERT_TRUE(narrow.switch_row);
    EXPECT_EQ(narrow.posts.has_value(), chosen);
    EXPECT_EQ(narrow.profile.has_value(), !chosen);
    const PixelRect below = chosen ? *narrow.posts : *narrow.profile;
    EXPECT_FLOAT_EQ(narrow.switch_row->top(), -350 + 12);
    EXPECT_LE(narrow.switch_row->bottom(), below.top());
    EXPECT_LE(below.bottom(), 350);
    EXPECT_LE(narrow.switch_row->w, kProfileSwitchMaxWidth);
  }

  build(900, 700);
  set_page(ShellPage::Profile);
  settle();
  const auto button = [&](std::size_t i) {
    return widget_as<qw::quorrel_button::QuorrelButton>(*c, v().profile_posts_switch.buttons[i]);
  };
  ASSERT_TRUE(button(0) && button(1));
  EXPECT_EQ(button(0)->label, "Profile");
  EXPECT_EQ(button(1)->label, "Posts");
  EXPECT_TRUE(shown(v().profile_posts_switch.buttons[0]) && shown(v().profile_posts_switch.buttons[1]));
  EXPECT_EQ(button(0)->selected, 1);
  EXPECT_EQ(button(1)->selected, 0);
  const std::size_t steps = posts->log.size();
  route(true);
  EXPECT_FALSE(shown(v().profile_posts.tabs));
  EXPECT_TRUE(shown(v().profile.section.mount.page));
  EXPECT_EQ(posts->log.size(), steps);

  // "Posts": the tabs in the profile's place, the feeds' steps run.
  button(1)->on_click({}, {});
  route(true);
  EXPECT_TRUE(shown(v().profile_posts.tabs));
  EXPECT_FALSE(shown(v().profile.section.mount.page));
  EXPECT_EQ(button(0)->selected, 0);
  EXPECT_EQ(button(1)->selected, 1);
  EXPECT_GT(posts->log.size(), steps);
  const qc::LayoutRect narrow_tabs = c->node(v().profile_posts.tabs)->assigned_frame;
  EXPECT_NEAR(narrow_tabs.center.x, 0, 1);

  // "Profile" again: the profile back, the feeds quiet.
  button(0)->on_click({}, {});
  route(true);
  EXPECT_FALSE(shown(v().profile_posts.tabs));
  EXPECT_TRUE(shown(v().profile.section.mount.page));
  const std::size_t quiet = posts->log.size();
  route(true);
  EXPECT_EQ(posts->log.size(), quiet);
}

TEST_F(ShellOwnedPagesTest, WellbeingRowsCardsColumnsAndLanguage) {
  set_page(ShellPage::Wellbeing);
  settle();
  EXPECT_EQ(items(), 3u);  // header and two habits; no status item
  EXPECT_EQ(heights(), (std::vector<float>{71.5f, 259, 305}));
  auto* list = widget_as<lv::QuorrelListView>(*c, wellbeing_list());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->insets, (std::array<float, 4>{16, 16, 16, 16}));
  EXPECT_EQ(list->item_gap, 10);
  ASSERT_TRUE(list->stack_settings);
  EXPECT_EQ(list->stack_settings->full_width_positions, (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(list->stack_settings->min_item_width, 280);
  EXPECT_EQ(list->stack_settings->max_item_width, 440);
  EXPECT_EQ(list->stack_settings->column_gap, 12);
  ASSERT_TRUE(list->refresh);
  EXPECT_EQ(list->refresh->threshold, 64);
  EXPECT_EQ(list->refresh->resistance, 112);
  EXPECT_GT(wellbeing->controller_frames, 0);
  EXPECT_GT(wellbeing->dialog_frames_run, 0);

  // A check-in changes values only: the mounted cards are updated in place,
  // nothing is rebuilt, and only what changed is written.
  const int builds = wellbeing->builds();
  const std::uint64_t structure = c->structure_generation;
  wellbeing->s.list_revision = 2;
  wellbeing->s.habits[1].title = "Read 20 pages";
  wellbeing->s.habits[1].goal_line.reset();
  wellbeing->s.habits[1].second_alternative = true;
  wellbeing->s.habits[0].colour = qc::Rgba{0.5f, 0.25f, 0.125f, 1};
  route(true);
  EXPECT_EQ(wellbeing->builds(), builds);
  EXPECT_EQ(c->structure_generation, structure);
  const HabitCardParts read = card(1);
  EXPECT_EQ(text_of(read.title), "Read 20 pages");
  EXPECT_FALSE(shown(read.goal));
  EXPECT_TRUE(shown(read.policy));
  EXPECT_EQ(text_of(read.policy), "Skips allowed");
  EXPECT_FLOAT_EQ(fixed_height(read.lines), 18);
  EXPECT_FLOAT_EQ(fixed_height(read.card), 19 * 5 + 116 + 18 + 8);
  EXPECT_FLOAT_EQ(fixed_height(read.month_grid), 19 * 5 + 26);
  EXPECT_FALSE(shown(read.alternatives[0]));
  EXPECT_TRUE(shown(read.alternatives[1]));
  EXPECT_EQ(widget_as<qw::quorrel_card::QuorrelCard>(*c, card(0).card)->style.fill, (qc::Rgba{0.5f, 0.25f, 0.125f, 1}));
  EXPECT_EQ(heights(), (std::vector<float>{71.5f, 259, 259 + 18 + 8}));
  EXPECT_GT(wellbeing->extras, 0);
  // The same revision again: the frame leaves the rows.
  const Activity settled = (settle(), activity());
  route(true);
  EXPECT_EQ(activity().scene, settled.scene);

  // A language change alone rebuilds the rows.
  language = AppLanguage::De;
  route(true);
  EXPECT_GT(wellbeing->builds(), builds);
  language = AppLanguage::En;

  // Reflections: no columns, their count + 1 items.
  wellbeing->s.held_period = WellbeingPeriod::Reflections;
  wellbeing->s.selected_period = WellbeingPeriod::Reflections;
  wellbeing->s.reflections_count = 4;
  wellbeing->s.list_revision = 3;
  settle();
  EXPECT_FALSE(widget_as<lv::QuorrelListView>(*c, wellbeing_list())->stack_settings);
  EXPECT_EQ(items(), 5u);
  // Habits again, none held and nothing pending: header and status item.
  wellbeing->s.held_period = WellbeingPeriod::Habits;
  wellbeing->s.habits.clear();
  wellbeing->s.list_revision = 4;
  settle();
  EXPECT_EQ(items(), 2u);
  EXPECT_EQ(heights(), (std::vector<float>{71.5f, 112}));
  EXPECT_EQ(widget_as<lv::QuorrelListView>(*c, wellbeing_list())->stack_settings->full_width_positions,
            (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(ShellOwnedPagesTest, WellbeingPullEndsWhenIdleAndPagingAsksForTheChosenPeriod) {
  set_page(ShellPage::Wellbeing);
  settle();
  auto* list = widget_as<lv::QuorrelListView>(*c, wellbeing_list());
  ASSERT_TRUE(list && list->refresh);
  auto done = std::make_shared<std::atomic<bool>>(false);
  list->refresh->callback(done);
  EXPECT_EQ(wellbeing->reloads, 1);
  // Busy, queued or in flight: the pull keeps showing.
  wellbeing->s.selected_busy = true;
  route(true);
  EXPECT_FALSE(done->load());
  wellbeing->s.selected_busy = false;
  wellbeing->s.request_in_flight = true;
  route(true);
  EXPECT_FALSE(done->load());
  wellbeing->s.request_in_flight = false;
  route(true);
  EXPECT_TRUE(done->load());

  // A load-more request of the list asks the controller once, for the
  // chosen period, with the list's paging settings 20 and 3.
  const auto ask = [&] {
    model().borrow_mut()->load_more_request = lv::LoadMoreRequest{};
    route(true);
  };
  struct Case {
    const char* name;
    WellbeingPeriod held;
    bool complete;
    bool pending;
    bool in_flight;
    std::size_t asks;
  };
  const Case cases[] = {
      {"habits with more to load", WellbeingPeriod::Habits, false, false, false, 1},
      {"habits complete", WellbeingPeriod::Habits, true, false, false, 0},
      {"a page pending", WellbeingPeriod::Habits, false, true, false, 0},
      {"a request in flight", WellbeingPeriod::Habits, false, false, true, 0},
      {"reflections with more to load", WellbeingPeriod::Reflections, false, false, false, 1},
      {"affirmations never page", WellbeingPeriod::Affirmations, false, false, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wellbeing->next_pages.clear();
    wellbeing->s.held_period = wellbeing->s.selected_period = k.held;
    wellbeing->s.habits_complete = wellbeing->s.reflections_complete = k.complete;
    wellbeing->s.page_pending = k.pending;
    wellbeing->s.request_in_flight = k.in_flight;
    ++wellbeing->s.list_revision;
    route(true);
    ask();
    EXPECT_EQ(wellbeing->next_pages.size(), k.asks);
    if (k.asks) {
      EXPECT_EQ(wellbeing->next_pages[0], k.held);
    }
    auto m = model().borrow();
    EXPECT_EQ(m->page_size, 20u);
    EXPECT_EQ(m->prefetch_distance, 3u);
    EXPECT_FALSE(m->load_more_request);
  }

  // A new account: both owners reset, a waiting pull ends, and the next
  // frame rebuilds the rows though the revision did not move.
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  widget_as<lv::QuorrelListView>(*c, wellbeing_list())->refresh->callback(waiting);
  wellbeing->s.selected_busy = true;
  settle();
  const int builds = wellbeing->builds();
  view->reset_wellbeing_pages();
  EXPECT_TRUE(waiting->load());
  EXPECT_EQ(wellbeing->resets, 1);
  EXPECT_EQ(habit_detail->cancels, 1);
  route(true);
  EXPECT_GT(wellbeing->builds(), builds);
}

TEST_F(ShellOwnedPagesTest, HabitDetailNotificationsAndPostsHandTheFrameToTheirOwners) {
  // Habit detail: the wellbeing controller and dialogs run, then the page's
  // build; the header shows the habit's title; a pull reaches the owner.
  habit_detail->title = "Morning run";
  set_page(ShellPage::WellbeingHabitDetail);
  const int frames = wellbeing->controller_frames;
  settle();
  EXPECT_GT(wellbeing->controller_frames, frames);
  EXPECT_GT(habit_detail->pages_built, 0);
  EXPECT_EQ(text_of(v().header_bar.title), "Morning run");
  auto* detail = widget_as<lv::QuorrelListView>(*c, v().habit_detail.list);
  ASSERT_TRUE(detail && detail->refresh);
  EXPECT_EQ(detail->insets, (std::array<float, 4>{12, 12, 12, 12}));
  EXPECT_EQ(detail->item_gap, 12);
  detail->refresh->callback(std::make_shared<std::atomic<bool>>(false));
  EXPECT_EQ(habit_detail->reloads.size(), 1u);

  // Notifications: Calendar and System tabs, each list with its pull; the
  // page build gets the selected tab.
  *view->notifications_cells().selected_tab = 1;
  build();
  set_page(ShellPage::Notifications);
  settle();
  auto* tabs = widget_as<qw::quorrel_tab_view::QuorrelTabView>(*c, v().notifications.tabs);
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->tabs.size(), 2u);
  EXPECT_EQ(tabs->tabs[0].label, "Calendar");
  EXPECT_EQ(tabs->tabs[1].label, "System");
  EXPECT_EQ(tabs->slide_duration, 240'000'000u);
  EXPECT_EQ(tabs->state.borrow()->current, 1u);
  ASSERT_FALSE(notifications->built_on_tab.empty());
  EXPECT_EQ(notifications->built_on_tab.back(), 1u);
  for (std::size_t t = 0; t < 2; ++t) {
    auto* l = widget_as<lv::QuorrelListView>(*c, notifications->lists[t]);
    ASSERT_TRUE(l && l->refresh);
    EXPECT_EQ(l->refresh->threshold, 64);
    l->refresh->callback(std::make_shared<std::atomic<bool>>(false));
  }
  EXPECT_EQ(notifications->refreshed, (std::vector<std::size_t>{0, 1}));
  (*tabs->on_change->borrow())(0);
  route(true);
  EXPECT_EQ(notifications->built_on_tab.back(), 0u);

  // Posts: "All Posts" and "Following"; a new user resets both feeds before
  // anything else in the frame; each step runs for both feeds in turn.
  set_page(ShellPage::PostsFeed);
  posts->log.clear();
  route(true);
  const std::vector<std::string> first = {"reset",   "apply 0", "apply 1", "first 0", "first 1",
                                          "build 0", "build 1", "more 0",  "more 1"};
  EXPECT_EQ(posts->log, first);
  posts->log.clear();
  route(true);
  EXPECT_EQ(std::count(posts->log.begin(), posts->log.end(), "reset"), 0);
  user = "u-2";
  posts->log.clear();
  route(true);
  EXPECT_EQ(posts->log, first);
  auto* feeds = widget_as<qw::quorrel_tab_view::QuorrelTabView>(*c, v().posts.tabs);
  ASSERT_TRUE(feeds && feeds->tabs.size() == 2);
  EXPECT_EQ(feeds->tabs[0].label, "All Posts");
  EXPECT_EQ(feeds->tabs[1].label, "Following");
  EXPECT_EQ(feeds->slide_duration, 260'000'000u);
  EXPECT_EQ(widget_as<lv::QuorrelListView>(*c, v().posts.lists[0])->item_gap, 10);
}

TEST_F(ShellTest, PagesWithoutTheirOwnersWaitForData) {
  const std::vector<qc::WidgetId> lists = {v().wellbeing.list, v().habit_detail.list, v().notifications.lists[0],
                                           v().notifications.lists[1], v().posts.lists[0], v().posts.lists[1]};
  for (ShellPage page : {ShellPage::Wellbeing, ShellPage::WellbeingHabitDetail, ShellPage::Notifications,
                         ShellPage::PostsFeed}) {
    set_page(page);
    settle();
  }
  for (qc::WidgetId id : lists) {
    auto* l = widget_as<lv::QuorrelListView>(*c, id);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->empty_state_visible);
    EXPECT_EQ(l->empty_text, "Waiting for data.");
  }
  // A pull on a page without its owner ends at once.
  auto* wellbeing = widget_as<lv::QuorrelListView>(*c, v().wellbeing.list);
  ASSERT_TRUE(wellbeing->refresh);
  auto done = std::make_shared<std::atomic<bool>>(false);
  wellbeing->refresh->callback(done);
  EXPECT_TRUE(done->load());
}

}  // namespace
}  // namespace daxo_app_shared::shell

namespace daxo_app_shared::shell {
namespace {

// The dialogs queued on an overlay runtime: title and text.
std::vector<std::pair<std::string, std::string>> queued_dialogs(const daxo::quorrel_overlay::runtime::OverlayHandles& h) {
  return test_support::take_queued_dialogs(h);
}

TEST(ShellCreateAccount, ChecksComeBeforeTheTaskAndASecondPressStartsNone) {
  using Dialogs = std::vector<std::pair<std::string, std::string>>;
  const std::string failed(ui_text(TextId{14, 31}));
  const struct {
    const char *email, *password, *confirmation;
    Dialogs dialogs;
  } cases[] = {
      // A mismatch wins over a blank e-mail.
      {"  ", "pw", "px", {{std::string(ui_text(TextId{14, 32})), std::string(ui_text(TextId{14, 33}))}}},
      {" \t ", "pw", "pw", {{failed, std::string(ui_text(kEnterEmailText))}}},
      {"a@x.org", "", "", {{failed, std::string(ui_text(TextId{14, 34}))}}},
  };
  for (const auto& c : cases) {
    auto overlays = daxo::quorrel_overlay::runtime::app_runtime_new();
    CreateAccountFormState form;
    form.email = c.email;
    form.password = c.password;
    form.confirmation = c.confirmation;
    host::LoginPageHandles login;
    submit_create_account(form, login, overlays);
    EXPECT_EQ(queued_dialogs(overlays), c.dialogs) << c.email;
    EXPECT_EQ(login.create_account->current_generation(), 0u);
    EXPECT_EQ(form.email, c.email);  // the fields stay as typed
  }
  // A creation still running: no second task, the account error dialog.
  auto overlays = daxo::quorrel_overlay::runtime::app_runtime_new();
  CreateAccountFormState form;
  form.email = "a@x.org";
  form.password = form.confirmation = "pw";
  host::LoginPageHandles login;
  login.create_account->in_flight = true;
  submit_create_account(form, login, overlays);
  EXPECT_EQ(queued_dialogs(overlays), (Dialogs{{failed, "task already in progress"}}));
  EXPECT_EQ(login.create_account->current_generation(), 0u);
  EXPECT_FALSE(login.create_account_overlay->id.has_value());
}

// The verify page's buttons: a press while either task of the page runs or
// has an outcome the host has not taken does nothing; otherwise one task
// starts under its busy overlay, and a second press before the host took
// the outcome starts none.
TEST(ShellVerifyActions, APressWhileThePageIsBusyStartsNothingAndASecondPressNone) {
  using Dialogs = std::vector<std::pair<std::string, std::string>>;
  auto overlays = daxo::quorrel_overlay::runtime::app_runtime_new();
  VerifyCodeState code;
  code.code = "123456";
  {
    host::SignInCells cells;
    cells.resend->in_flight = true;
    submit_verification_code(code, cells, overlays);
    cells.resend->in_flight = false;
    cells.verification->completed.emplace(
        ClientTaskSlot<host::SignInSuccess>::Completed{ClientTaskError{"not yet taken"}, 0});
    resend_verification_code(cells, overlays);
    EXPECT_EQ(queued_dialogs(overlays), Dialogs{});
    EXPECT_EQ(cells.verification->current_generation(), 0u);
    EXPECT_EQ(cells.resend->current_generation(), 0u);
  }
  const struct {
    const char* name;
    bool resend;
    TextId busy;
  } kPresses[] = {{"submit", false, TextId{14, 36}}, {"resend", true, TextId{14, 9}}};
  for (const auto& k : kPresses) {
    SCOPED_TRACE(k.name);
    host::SignInCells cells;
    auto press = [&] {
      if (k.resend) {
        resend_verification_code(cells, overlays);
      } else {
        submit_verification_code(code, cells, overlays);
      }
    };
    press();
    press();
    EXPECT_EQ(queued_dialogs(overlays), (Dialogs{{"", std::string(ui_text(k.busy))}}));
    EXPECT_EQ(cells.verification->current_generation(), k.resend ? 0u : 1u);
    EXPECT_EQ(cells.resend->current_generation(), k.resend ? 1u : 0u);
    EXPECT_TRUE(verify_page_busy(cells));
    // The task (signed out here, so it fails) ends on its own runtime.
    if (k.resend) {
      while (!cells.resend->has_outcome()) std::this_thread::yield();
    } else {
      while (!cells.verification->has_outcome()) std::this_thread::yield();
    }
  }
}

// "Save & Continue": a name failing the rule opens "Account Setup
// Incomplete" with the field's label (the first name first) and starts
// nothing; valid names start one task under "Setting up Account", and a
// second press before the host took the outcome starts none.
TEST(ShellAccountDetails, NamesAreCheckedFirstAndASecondPressStartsNone) {
  using Dialogs = std::vector<std::pair<std::string, std::string>>;
  const std::string title(ui_text(TextId{14, 19}));
  const std::string first_bad = fill_placeholder(ui_text(kNameInvalidText), "{label}", ui_text(kFirstNameLabel));
  const std::string last_bad = fill_placeholder(ui_text(kNameInvalidText), "{label}", ui_text(kLastNameLabel));
  auto overlays = daxo::quorrel_overlay::runtime::app_runtime_new();
  const struct {
    const char *first, *last;
    Dialogs dialogs;
  } kCases[] = {
      {"   ", "Lee", {{title, first_bad}}},
      {"Ann2", "L3e", {{title, first_bad}}},
      {"Ann", "", {{title, last_bad}}},
  };
  for (const auto& k : kCases) {
    AccountDetailsFormState form;
    form.first_name = k.first;
    form.last_name = k.last;
    host::SignInCells cells;
    submit_account_details(form, cells, overlays);
    EXPECT_EQ(queued_dialogs(overlays), k.dialogs) << k.first << "/" << k.last;
    EXPECT_EQ(cells.completion->current_generation(), 0u);
  }
  AccountDetailsFormState form;
  form.first_name = "Zoë";
  form.last_name = "O'Neil-Ⅻ";
  host::SignInCells cells;
  submit_account_details(form, cells, overlays);
  submit_account_details(form, cells, overlays);
  EXPECT_EQ(queued_dialogs(overlays), (Dialogs{{"", std::string(ui_text(TextId{14, 35}))}}));
  EXPECT_EQ(cells.completion->current_generation(), 1u);
  // The task (signed out here, so it fails) ends on its own runtime.
  while (!cells.completion->has_outcome()) std::this_thread::yield();
}

}  // namespace
}  // namespace daxo_app_shared::shell
