// The calendar sharing dialog on a real controller and overlay runtime, its
// load against the calendar and relationships stand-ins over loopback HTTP.
#include "shell/dialogs/calendar/sharing/sharing_dialog.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_controller/activity.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "shell/placement.hpp"
#include "standin/services/relationships_standin.hpp"

namespace daxo_app_shared::shell::sharing {
namespace {

using daxo::standin::RelationshipsStandIn;
using daxo::standin::ServiceReply;
namespace qw = daxo::quorrel_widgets;
namespace qcal = daxo::quorrel_widgets::calendar;

CalendarRowTexts team_row() {
  CalendarRowTexts row(23);
  row[20] = "true";  // the signed-in user owns it
  row[0] = "cal-s";
  row[5] = "Team";
  row[7] = "#336699";
  row[4] = "Dana Owner";
  row[15] = "owner";
  return row;
}

std::vector<std::string> grant(std::string id, std::string role) {
  std::vector<std::string> row = RelationshipsStandIn::card(id, "Name " + id, "");
  for (std::string text : {role, std::string("user"), id, std::string(), std::string("direct")}) row.push_back(text);
  return row;
}

TEST(SharingHeader, SwatchGroupIconAndSignature) {
  // The swatch: the sRGB channels as written (the surface turns them into
  // linear light itself; a linear value here would be darkened twice).
  const qc::Rgba swatch = sharing_swatch_colour("#336699");
  EXPECT_NEAR(swatch[0], 0x33 / 255.0f, 1e-6);
  EXPECT_NEAR(swatch[1], 0x66 / 255.0f, 1e-6);
  EXPECT_NEAR(swatch[2], 0x99 / 255.0f, 1e-6);
  EXPECT_EQ(sharing_swatch_colour("a0b0c0"), sharing_swatch_colour("#A0B0C0"));
  for (const char* bad : {"", "blue", "#12345", "#1234567"}) {
    EXPECT_EQ(sharing_swatch_colour(bad), (qc::Rgba{1, 1, 1, 1})) << bad;
  }
  // The group icon hides only for a role "owner" the signed-in user does not hold.
  auto row_of = [](std::size_t width, std::string role, std::string flag = {}) {
    CalendarRowTexts row(width);
    if (width > 15) row[15] = std::move(role);
    if (width > 20) row[20] = std::move(flag);
    return row;
  };
  struct Case {
    CalendarRowTexts row;
    bool shown;
  };
  for (const Case& c : {Case{row_of(20, "writer"), true}, Case{row_of(20, " Owner "), false},
                        Case{row_of(23, "OWNER"), false}, Case{row_of(23, "owner", "true"), true},
                        Case{row_of(15, "owner"), true}}) {
    EXPECT_EQ(sharing_header_shows_group_icon(c.row), c.shown) << c.row.size();
  }
  CalendarRowTexts renamed = team_row();
  EXPECT_EQ(sharing_header_signature(team_row()), sharing_header_signature(team_row()));
  renamed[5] = "Team 2";
  EXPECT_NE(sharing_header_signature(renamed), sharing_header_signature(team_row()));
  EXPECT_NO_FATAL_FAILURE((void)sharing_header_signature(CalendarRowTexts{}));
  EXPECT_EQ(permission_menu_height(30), 5 * 30 + 56);
  EXPECT_EQ(permission_menu_height(0), 5 + 56);
}

class SharingDialog : public veltan::testing::VeltanSession, public handoff::testing::DialogStack {
 protected:
  RelationshipsStandIn contacts{standin};
  qcal::CalendarStore store;
  host::HostHandles handles = host::host_handles_new(store);

  void SetUp() override {
    VeltanSession::SetUp();
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    contacts.add_session("u-1", "tok-1");
    contacts.add_accepted("u-1", RelationshipsStandIn::card("p-ann", "Ann", ""));
    veltan.add_calendar(team_row());
    veltan.add_access_grant("cal-s", grant("p-ann", "reader"));
    veltan.add_access_grant("cal-s", grant("p-bo", "writer"));
  }
  void TearDown() override {
    close_all();
    VeltanSession::TearDown();
  }
  SessionSource signed_in() {
    return [this]() -> std::optional<zrcore::SessionCredentials> { return session_credentials_clone(); };
  }
  // The records of the open dialog, read from the shared load slot's owner.
  std::optional<ov::OverlayId> open(CalendarRowTexts row = team_row()) {
    auto id = open_calendar_sharing(overlays, row, handles, signed_in());
    pass();
    return id;
  }
  // Lets the load finish and the dialog take it.
  void settle() {
    for (int i = 0; i < 200 && shows("Loading sharing…"); ++i) {
      const auto seen = test.waker->wakes();
      pass();
      if (!shows("Loading sharing…")) break;
      ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
    }
    pass();
  }
  // Texts, button labels and tab labels of the topmost overlay.
  bool labelled(std::string_view wanted) {
    if (shows(wanted)) return true;
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    for (auto w : all) {
      if (auto* b = dynamic_cast<qw::quorrel_button::QuorrelButton*>(c.widget(w)); b && b->label == wanted) return true;
      if (auto* t = dynamic_cast<qw::quorrel_tab_view::QuorrelTabView*>(c.widget(w))) {
        for (const auto& tab : t->tabs)
          if (tab.label == wanted) return true;
      }
    }
    return false;
  }
  // The rows' "more" buttons, in row order.
  std::vector<qc::WidgetId> more_buttons() {
    std::vector<qc::WidgetId> all, out;
    qc::controller_collect_subtree_ids(c, surface(), all);
    for (auto w : all)
      if (auto* b = dynamic_cast<qw::quorrel_button::QuorrelButton*>(c.widget(w)); b && b->label.empty() && b->icon)
        out.push_back(w);
    return out;
  }
  void press_more(std::size_t row) {
    const auto buttons = more_buttons();
    ASSERT_LT(row, buttons.size());
    ASSERT_TRUE(qc::controller_activate_widget_at(c, buttons[row], qc::controller_widget_frame(c, buttons[row])->center));
    pass();
  }
  // The texts under the Current tab's page.
  std::vector<std::string> current_texts() {
    std::vector<qc::WidgetId> tabs = widgets_of(qw::quorrel_tab_view::QuorrelTabView::kTypeName), all;
    if (tabs.empty()) return {};
    auto* view = dynamic_cast<qw::quorrel_tab_view::QuorrelTabView*>(c.widget(tabs[0]));
    const auto pages = *view->pages.borrow();
    if (pages.size() < 2 || !pages[1]) return {};
    qc::controller_collect_subtree_ids(c, *pages[1], all);
    std::vector<std::string> out;
    for (auto w : all)
      if (auto* t = dynamic_cast<qw::quorrel_text::QuorrelText*>(c.widget(w))) out.push_back(t->text);
    return out;
  }
  std::vector<qc::WidgetId> widgets_of(std::string_view type) {
    std::vector<qc::WidgetId> all, out;
    qc::controller_collect_subtree_ids(c, surface(), all);
    for (auto w : all)
      if (c.widget(w) && c.widget(w)->type_name() == type) out.push_back(w);
    return out;
  }
};

TEST_F(SharingDialog, LoadingThenLoaded) {
  // Held, so the loading state is there to be seen however fast the load.
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_ListCalendarAccess", gate);
  ASSERT_TRUE(open());
  EXPECT_TRUE(shows("Calendar Sharing"));
  EXPECT_TRUE(shows("Team"));
  EXPECT_TRUE(shows("Owner: Dana Owner")) << calendar_owner_label(team_row());
  EXPECT_TRUE(labelled("Share"));
  EXPECT_TRUE(labelled("Current"));
  EXPECT_TRUE(shows("Loading sharing…"));
  EXPECT_EQ(widgets_of(qw::quorrel_icon::QuorrelIcon::kTypeName).size(), 1u);  // the group icon
  EXPECT_EQ(current_texts(), (std::vector<std::string>{"Loading…", "Loading sharing…"}));
  gate->release();
  settle();
  EXPECT_FALSE(shows("Loading sharing…"));
  // The Share list's cards: the access entry's name, the permission and a
  // "more" button each.
  EXPECT_TRUE(shows("Name p-ann"));
  EXPECT_TRUE(shows("Name p-bo"));
  EXPECT_EQ(more_buttons().size(), 2u);
  // The Current tab: one card per grant, the contact's label where the
  // person is a contact, else the id.
  EXPECT_EQ(current_texts(), (std::vector<std::string>{"Ann", "Permission: Reader", "Calendar Sharing", "p-bo",
                                                       "Permission: Writer", "Calendar Sharing"}));
  EXPECT_TRUE(labelled("Add"));
  EXPECT_TRUE(labelled("Save"));
  press("Close");
  EXPECT_EQ(open_count(), 0u);
}

TEST_F(SharingDialog, FailedLoadShowsItsText) {
  standin.push_reply("VAPI_ListCalendarAccess", ServiceReply::fail("VAPI_ListCalendarAccess", "200008"));
  CalendarRowTexts untitled = team_row();
  untitled[5] = "  ";
  untitled[7] = "not a colour";
  ASSERT_TRUE(open(untitled));
  EXPECT_TRUE(shows("Untitled calendar"));
  settle();
  EXPECT_FALSE(shows("Loading sharing…"));
  EXPECT_TRUE(more_buttons().empty());
  EXPECT_EQ(current_texts(),
            (std::vector<std::string>{"Sharing unavailable", "The current share state could not be loaded from Veltan."}));
  // The status line holds the load's failure text, the one the loader gives.
  standin.push_reply("VAPI_ListCalendarAccess", ServiceReply::fail("VAPI_ListCalendarAccess", "200008"));
  auto failed = run(veltan::load_sharing_snapshot(session_credentials_clone(), "cal-s"));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(shows(failed.error().to_string())) << failed.error().to_string();
}

TEST_F(SharingDialog, SignedOutShowsOnlyTheNotice) {
  EXPECT_FALSE(open_calendar_sharing(overlays, team_row(), handles,
                                     [] { return std::optional<zrcore::SessionCredentials>(); }));
  pass();
  EXPECT_EQ(open_count(), 1u);
  EXPECT_TRUE(shows("Calendar Sharing"));
  EXPECT_TRUE(shows("You must be signed in with a ready session before managing calendar sharing."));
  EXPECT_FALSE(labelled("Share"));
  EXPECT_EQ(standin.calls_of("VAPI_ListCalendarAccess").size(), 0u);
}

TEST_F(SharingDialog, PermissionMenuStagesOnTheRow) {
  ASSERT_TRUE(open());
  settle();
  ASSERT_TRUE(shows("Permission: Writer"));
  std::vector<qc::WidgetId> subtitles;
  for (auto w : widgets_of(qw::quorrel_text::QuorrelText::kTypeName))
    if (static_cast<qw::quorrel_text::QuorrelText*>(c.widget(w))->text == "Permission: Writer") subtitles.push_back(w);
  ASSERT_FALSE(subtitles.empty());
  press_more(1);
  ASSERT_EQ(open_count(), 2u);
  // The menu: four roles, the row's own selected, then "Unshare".
  for (const char* label : {"Admin", "Writer", "Reader", "Free/Busy", "Unshare"}) EXPECT_TRUE(labelled(label)) << label;
  press("Free/Busy");
  pass();
  EXPECT_EQ(open_count(), 1u);
  // The row's own text rewritten in place; the Current tab keeps what the
  // service reported until a save.
  ASSERT_TRUE(c.widget(subtitles.front()));
  EXPECT_EQ(static_cast<qw::quorrel_text::QuorrelText*>(c.widget(subtitles.front()))->text, "Permission: Free/Busy");
  EXPECT_TRUE(shows("Permission change staged. Save to apply it."));
  EXPECT_TRUE(shows("Permission: Writer"));

  press_more(0);
  press("Unshare");
  pass();
  EXPECT_FALSE(shows("Name p-ann"));
  EXPECT_EQ(more_buttons().size(), 1u);
  EXPECT_TRUE(shows("Share removal staged. Save to apply it."));
  EXPECT_EQ(veltan.applied("VAPI_BatchApplyCalendarAccess"), 0u);

  // Save sends exactly what the list shows; the list follows the reload.
  press("Save");
  for (int i = 0; i < 200 && !shows("Calendar access saved."); ++i) {
    const auto seen = test.waker->wakes();
    pass();
    if (shows("Calendar access saved.")) break;
    ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
  }
  EXPECT_TRUE(shows("Calendar access saved."));
  std::vector<std::string> grants;
  for (const auto& row : veltan.access_grants("cal-s")) grants.push_back(row.at(16) + "/" + row.at(14));
  EXPECT_EQ(grants, (std::vector<std::string>{"p-bo/freebusy"}));
  EXPECT_EQ(current_texts(), (std::vector<std::string>{"p-bo", "Permission: Free/Busy", "Calendar Sharing"}));
}

TEST_F(SharingDialog, ClosedWhileLoadingLetsTheLoadFinishIntoItsSlot) {
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_ListCalendarAccess", gate);
  ASSERT_TRUE(open());
  ASSERT_TRUE(gate->wait_until_held());
  press("Close");
  EXPECT_EQ(open_count(), 0u);
  const auto seen = test.waker->wakes();
  gate->release();
  // The job stores its outcome and wakes the UI; no widget is touched.
  ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
  pass();
  EXPECT_EQ(open_count(), 0u);
}

TEST_F(SharingDialog, EmptyInformationBlockKeepsItsTexts) {
  CalendarRowTexts empty = team_row();
  empty[0] = "cal-nobody";  // no grants at all
  ASSERT_TRUE(open(empty));
  settle();
  const std::vector<qc::WidgetId> cards = widgets_of(qw::quorrel_card::QuorrelCard::kTypeName);
  ASSERT_EQ(cards.size(), 1u);
  const qc::WidgetNode* card = c.node(cards[0]);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->params.min_height, 84.0f);
  std::vector<qc::WidgetId> inside;
  qc::controller_collect_subtree_ids(c, cards[0], inside);
  std::vector<std::string> block_texts;
  for (auto w : inside)
    if (auto* t = dynamic_cast<qw::quorrel_text::QuorrelText*>(c.widget(w))) block_texts.push_back(t->text);
  EXPECT_EQ(block_texts,
            (std::vector<std::string>{"No shares yet", "This calendar does not currently have a direct personal share."}));
}

// Once loaded, frames that bring nothing new touch no widget: no
// invalidation and no layout request from the dialog or its rows.
TEST_F(SharingDialog, SteadyFramesChangeNothing) {
  ASSERT_TRUE(open());
  settle();
  for (int i = 0; i < 3; ++i) pass();
  qc::set_controller_metrics_enabled_for_testing(true);
  qc::controller_activity_reset(c.activity);
  for (int i = 0; i < 5; ++i) pass();
  const auto dirty = c.activity.dirty_widgets;
  const auto layout = c.activity.layout_widgets;
  qc::set_controller_metrics_enabled_for_testing(false);
  EXPECT_TRUE(dirty.empty()) << qc::format_widget_table(dirty);
  EXPECT_TRUE(layout.empty()) << qc::format_widget_table(layout);

  // A role change rewrites its row in place: the list keeps its tiles.
  const std::vector<qc::WidgetId> tiles = widgets_of(qw::quorrel_list_tile::QuorrelListTile::kTypeName);
  press_more(1);
  press("Admin");
  pass();
  EXPECT_TRUE(shows("Permission: Admin"));
  EXPECT_EQ(widgets_of(qw::quorrel_list_tile::QuorrelListTile::kTypeName), tiles);
}

// The body follows its content: with two grants the Share list is as tall
// as its rows and the dialog as tall as the list needs, whichever tab is
// shown; with many grants the body stops at its upper bound (within the
// window) and the list scrolls.
TEST_F(SharingDialog, BodyHeightFollowsTheRowsWithinItsBounds) {
  namespace lv = qw::quorrel_list_view;
  const auto px = [&](qc::WidgetId id) { return qc::controller_widget_frame(c, id)->size.y * 0.5f * c.metrics.height_px; };
  const auto list_id = [&] {
    for (qc::WidgetId id : widgets_of(lv::QuorrelListView::kTypeName))
      if (lv::find_list_view(c, id)->virtual_list) return id;
    return qc::WidgetId{0};
  };
  const auto share_list = [&] { return lv::find_list_view(c, list_id()); };
  const auto tab_view = [&] { return widgets_of(qw::quorrel_tab_view::QuorrelTabView::kTypeName).front(); };
  const auto body_id = [&] { return c.node(c.node(tab_view())->parent.value())->parent.value(); };
  const auto show_current = [&] {  // a tap on the strip's right half
    const qc::LayoutRect strip = *qc::controller_widget_frame(c, tab_view());
    ASSERT_TRUE(qc::controller_activate_widget_at(
        c, tab_view(), {strip.center.x + strip.size.x / 4, strip.center.y + strip.size.y / 2 - 0.01f}));
    for (int i = 0; i < 5; ++i) pass();
  };

  ASSERT_TRUE(open());
  settle();
  pass();
  ASSERT_TRUE(share_list());
  // Insets 8 + 8, the button row 44, two rows of 52 and their gap.
  EXPECT_NEAR(px(list_id()), 16 + 44 + 2 * 52 + 4, 0.5f);
  EXPECT_NEAR(share_list()->scroll_axis.maximum, 0.0f, 0.01f);
  const float body = px(body_id()), dialog = px(surface());
  EXPECT_GE(body, kSharingBodyMinHeight);
  EXPECT_LT(body, 360.0f);  // smaller than the height it opened at
  // The Current tab: the dialog keeps its height.
  show_current();
  EXPECT_EQ(current_texts().front(), "Ann");
  EXPECT_NEAR(px(surface()), dialog, 0.5f);
  close_all();

  // Many grants: the body at its upper bound or the window's, the list scrolling.
  for (int i = 0; i < 30; ++i) veltan.add_access_grant("cal-s", grant("p-" + std::to_string(100 + i), "reader"));
  ASSERT_TRUE(open());
  settle();
  pass();
  ASSERT_TRUE(share_list());
  EXPECT_LE(px(body_id()), kSharingBodyMaxHeight + 0.5f);
  EXPECT_GT(px(body_id()), 360.0f);
  EXPECT_LE(px(surface()), c.metrics.height_px);
  EXPECT_GT(share_list()->scroll_axis.maximum, 100.0f);
  // The Current tab's cards scroll too: the last grant can be reached.
  auto* view = dynamic_cast<qw::quorrel_tab_view::QuorrelTabView*>(c.widget(tab_view()));
  ASSERT_TRUE(view);
  const qc::WidgetId current = view->pages.get().at(1).value();
  show_current();
  ASSERT_TRUE(lv::find_list_view(c, current));
  EXPECT_GT(lv::find_list_view(c, current)->scroll_axis.maximum, 100.0f);
  EXPECT_EQ(current_texts().size(), 3u * 32);
}

}  // namespace
}  // namespace daxo_app_shared::shell::sharing
