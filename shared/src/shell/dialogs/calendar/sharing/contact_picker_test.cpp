// The contact picker: its rules as tables, then the picker on a real
// controller and overlay runtime above the sharing dialog, paging and
// searching the relationships stand-in over loopback HTTP.
#include "shell/dialogs/calendar/sharing/contact_picker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "core/relationships/client/relationships_client.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"
#include "standin/services/relationships_standin.hpp"

namespace daxo_app_shared::shell::sharing {
namespace {

using daxo::standin::RelationshipsStandIn;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
namespace qw = daxo::quorrel_widgets;
namespace vt = daxo_app_shared::veltan;

// A search reply of `rows` (cards of those ids) with the total `total`.
ServiceReply search_reply(const std::vector<std::string>& rows, std::string total,
                          std::shared_ptr<ReplyGate> gate = nullptr) {
  RObj reply;
  reply.req = "VAPI_Relationships_SearchAcceptedContacts";
  reply.p1 = "Success";
  reply.p3 = {std::move(total)};
  for (const std::string& id : rows) reply.p4.push_back(RelationshipsStandIn::card(id, "Hit " + id, ""));
  ServiceReply out = ServiceReply::envelope(reply);
  return gate ? std::move(out).held_by(std::move(gate)) : out;
}

AcceptedContactRow contact(std::vector<std::string> texts) { return AcceptedContactRow{std::move(texts), nullptr}; }
std::vector<std::string> ids(const std::vector<AcceptedContactRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.texts.empty() ? "<none>" : r.texts[0]);
  return out;
}

TEST(ContactPickerRules, QueryLengthsAreCharacters) {
  struct Case {
    const char* text;
    bool searched;
  };
  for (const Case& c : {Case{"ab", false}, Case{"  ab  ", false}, Case{"abc", true}, Case{"\u5f20\u4e09\u4e30", true},
                        Case{"\u5f20\u4e09", false}, Case{"\u3000ab\u3000", false}, Case{"\u00a0ab\u00a0", false},
                        Case{"\u200bab", true}, Case{"", false}, Case{"\xff\xfe", false}}) {
    EXPECT_EQ(picker_search_mode(c.text), c.searched) << c.text;
  }
  EXPECT_EQ(scalar_length("\u5f20\u4e09\u4e30"), 3u);
}

TEST(ContactPickerRules, SelectionMergeAndStaging) {
  const std::vector<AcceptedContactRow> rows{contact({"u-1", "One"}), contact({}), contact({"u-2", "Two"}),
                                             contact({" u-42 ", "Forty-two"}), contact({"u-3", ""})};
  // In selection order; unknown keys yield nothing; no texts key as "".
  const std::vector<std::uint64_t> keys{vt::sharing_row_key(rows[2]), 7, vt::fnv1a64(""), vt::sharing_row_key(rows[0])};
  EXPECT_EQ(vt::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(ids(picker_selected_rows(keys, rows)), (std::vector<std::string>{"u-2", "<none>", "u-1"}));

  // A page merge keeps the first of each first text, in order.
  std::vector<AcceptedContactRow> held{contact({"u-1", "One"})};
  picker_merge_rows(held, {contact({"u-2"}), contact({"u-1", "again"}), contact({}), contact({""}), contact({"u-2"})});
  EXPECT_EQ(ids(held), (std::vector<std::string>{"u-1", "u-2", "<none>"}));

  // Staging: trimmed ids, the chosen permission, selection order; staged
  // ids and blank ids are skipped; the status reports the add anyway.
  vt::SharingDialogStateCell dialog;
  dialog.state.chosen_permission = "writer";
  dialog.state.staged_rows = {vt::StagedAccessRow{"u-1", "reader", std::nullopt}};
  picker_stage_rows(dialog, {rows[3], rows[0], rows[1], rows[2], rows[3]});
  std::vector<std::pair<std::string, std::string>> staged;
  for (const auto& r : dialog.state.staged_rows) staged.emplace_back(r.principal_id, r.role);
  EXPECT_EQ(staged, (std::vector<std::pair<std::string, std::string>>{{"u-1", "reader"}, {"u-42", "writer"}, {"u-2", "writer"}}));
  ASSERT_TRUE(dialog.state.staged_rows[1].details);
  EXPECT_EQ(dialog.state.staged_rows[1].details->texts, rows[3].texts);
  EXPECT_EQ(dialog.state.status_text, "Contacts added locally. Save to apply sharing changes.");
  EXPECT_TRUE(dialog.state.rows_changed);
  EXPECT_EQ(dialog.state.edits, 1u);
  dialog.state.rows_changed = false;
  picker_stage_rows(dialog, {rows[1]});  // only a blank id: counted as staged
  EXPECT_EQ(dialog.state.staged_rows.size(), 3u);
  EXPECT_TRUE(dialog.state.rows_changed);
}

class ContactPicker_ : public veltan::testing::VeltanSession, public handoff::testing::DialogStack {
 protected:
  RelationshipsStandIn contacts{standin};
  std::shared_ptr<vt::SharingDialogStateCell> dialog = std::make_shared<vt::SharingDialogStateCell>();
  ContactPicker picker;

  void SetUp() override {
    VeltanSession::SetUp();
    (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
    contacts.add_session("u-1", "tok-1");
    for (int i = 0; i < 120; ++i) {
      const std::string n = std::to_string(1000 + i);
      contacts.add_accepted("u-1", RelationshipsStandIn::card("c-" + n, (i % 2 ? "Anna " : "Ben ") + n, "line " + n));
    }
  }
  void TearDown() override {
    close_all();
    VeltanSession::TearDown();
  }
  // The picker over a dialog whose snapshot holds the first page.
  void open_picker() {
    vt::SharingSnapshot s;
    auto page = run(relationships::relationships_list_accepted_contacts(
        relationships::relationships_client_for(session_credentials_clone()), 0, 50));
    ASSERT_TRUE(page.ok());
    s.contacts = page->rows;
    s.contacts_total = page->total;
    dialog->state.snapshot = s;
    picker = contact_picker_new(*dialog, [this]() -> std::optional<zrcore::SessionCredentials> {
      return session_credentials_clone();
    });
    (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), contact_picker_options(picker, dialog));
    pass();
    frame();
  }
  void frame() {
    pass();
    contact_picker_frame(picker, c);
    pass();
  }
  ContactPickerState state() {
    std::lock_guard guard(picker.state->lock);
    return picker.state->state;
  }
  lv::VirtualListRef model() { return (*picker.list.borrow())->list; }
  // Lets the search slot's outcome arrive and the frame take it.
  void settle() {
    host::wait_for_outcome(picker.search, *test.waker);
    frame();
  }
  // The list's request near its end, taken by the very next frame step
  // (a layout pass in between may recompute it).
  void ask_for_more() {
    model().borrow_mut()->load_more_request = lv::LoadMoreRequest{1, 0, 0, 50, 0, 0};
    contact_picker_frame(picker, c);
  }
};

TEST_F(ContactPicker_, PagesSearchesAndAdds) {
  open_picker();
  EXPECT_TRUE(shows("Calendar Sharing"));
  EXPECT_EQ(state().visible_rows.size(), 50u);
  EXPECT_EQ(state().current_total, 120u);
  EXPECT_EQ(model().borrow()->item_count, 50u);
  // Mounted rows got their cards: name, third text as subtitle.
  EXPECT_TRUE(shows("Ben 1000"));
  EXPECT_TRUE(shows("line 1000"));

  // Paging in list mode: offset 50, appended, a repeated contact once.
  RObj reply;
  reply.req = "VAPI_Relationships_ListAcceptedContacts";
  reply.p1 = "Success";
  reply.p3 = {"+120"};
  for (int i : {49, 50, 51}) reply.p4.push_back(RelationshipsStandIn::card("c-" + std::to_string(1000 + i), "n", ""));
  standin.push_reply("VAPI_Relationships_ListAcceptedContacts", ServiceReply::envelope(reply));
  ask_for_more();
  EXPECT_TRUE(state().loading);
  settle();
  auto call = standin.calls_of("VAPI_Relationships_ListAcceptedContacts").back().request;
  EXPECT_EQ(call->p3, (std::vector<std::string>{"50", "50"}));
  EXPECT_EQ(state().base_rows.size(), 52u);
  EXPECT_EQ(state().visible_rows.size(), 52u);
  EXPECT_EQ(state().current_total, 120u);
  EXPECT_FALSE(state().loading);
  ask_for_more();
  settle();
  EXPECT_EQ(state().visible_rows.size(), 102u);
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_ListAcceptedContacts").back().request->p3.at(0), "52");

  // Two letters list; the third searches (trimmed, 0 and 50).
  contact_picker_on_query_changed(picker, " An ");
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size(), 0u);
  contact_picker_on_query_changed(picker, "Ann");
  settle();
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").back().request->p3,
            (std::vector<std::string>{"Ann", "0", "50"}));
  EXPECT_EQ(state().visible_rows.size(), 50u);
  EXPECT_EQ(state().current_total, 60u);
  EXPECT_EQ(state().base_rows.size(), 102u);
  // No hits: the list's no-match mark.
  contact_picker_on_query_changed(picker, "zzz");
  settle();
  EXPECT_TRUE(state().visible_rows.empty());
  EXPECT_TRUE(qw::quorrel_list_view::find_list_view(c, (*picker.list.borrow())->list_widget)->empty_state_visible);
  // Back to two letters: the list rows again, no request.
  const auto searches = standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size();
  contact_picker_on_query_changed(picker, "zz");
  frame();
  EXPECT_EQ(state().visible_rows.size(), 102u);
  EXPECT_EQ(model().borrow()->item_count, 102u);
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size(), searches);

  // Three selected, one already staged: two rows appended, the picker closes.
  dialog->state.chosen_permission = "writer";
  dialog->state.staged_rows = {vt::StagedAccessRow{"c-1001", "reader", std::nullopt}};
  press("Add");
  EXPECT_EQ(open_count(), 1u);  // nothing selected: stays open
  {
    auto v = model().borrow_mut();
    v->selection = {vt::fnv1a64("c-1003"), vt::fnv1a64("c-1001"), vt::fnv1a64("c-1000")};
  }
  press("Add");
  EXPECT_EQ(open_count(), 0u);
  std::vector<std::string> staged;
  for (const auto& r : dialog->state.staged_rows) staged.push_back(r.principal_id + "/" + r.role);
  EXPECT_EQ(staged, (std::vector<std::string>{"c-1001/reader", "c-1003/writer", "c-1000/writer"}));
  EXPECT_EQ(dialog->state.status_text, "Contacts added locally. Save to apply sharing changes.");
}

// The rows sit edge to edge inside the list's own frame and are parted by a
// single line: each row but the first draws one line along its top and no
// other side (framed cards drew two lines between rows, one from each).
TEST_F(ContactPicker_, RowsArePartedByOneLine) {
  open_picker();
  const std::uint64_t first_key = vt::sharing_row_key(state().visible_rows.at(0));
  std::vector<std::pair<float, float>> spans;  // top and bottom of each row's card
  std::size_t rows = 0;
  for (const auto& [key, slot] : lv::virtual_list_mounted_keys(model())) {
    const PickerRowEntry* entry = nullptr;
    auto cache = (*picker.list.borrow())->cache.borrow();
    for (const PickerRowEntry& e : *cache)
      if (e.slot == slot) entry = &e;
    ASSERT_NE(entry, nullptr) << key;
    const auto* card = dynamic_cast<qw::quorrel_card::QuorrelCard*>(c.widget(entry->card.card));
    ASSERT_NE(card, nullptr);
    const auto& border = card->style.border;
    EXPECT_EQ(border.top.style.has_value(), key != first_key) << key;
    if (border.top.style) {
      EXPECT_EQ(border.top.line_width, 1.0f);
    }
    EXPECT_FALSE(border.left.style || border.right.style || border.bottom.style) << key;
    EXPECT_EQ(border.radii, (std::array<float, 4>{0, 0, 0, 0}));
    const std::optional<qc::LayoutRect> frame = qc::controller_widget_frame(c, entry->card.card);
    ASSERT_TRUE(frame);
    spans.emplace_back(frame->center.y + frame->size.y / 2, frame->center.y - frame->size.y / 2);
    ++rows;
  }
  ASSERT_GE(rows, 3u);
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    EXPECT_NEAR(spans[i].first, spans[i - 1].second, 1e-4f) << "the cards of rows " << i - 1 << " and " << i << " touch";
}

// Random typing with held replies: `loading` holds only while a page of the
// current query is in flight or waits, and stale outcomes never land.
TEST_F(ContactPicker_, LoadingFollowsTheCurrentQuery) {
  open_picker();
  std::mt19937 random(75);
  const std::vector<std::string> pieces{"a", "n", " ", "\u5f20", "\u3000", "B"};
  std::string text;
  std::vector<std::shared_ptr<ReplyGate>> gates;
  for (int step = 0; step < 40; ++step) {
    const int action = static_cast<int>(random() % 4);
    if (action == 0 && !text.empty()) {
      text.pop_back();
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
      if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    } else if (action <= 2) {
      text += pieces[random() % pieces.size()];
    }
    if (action == 3 && !gates.empty()) {
      gates[random() % gates.size()]->release();
    } else {
      auto gate = std::make_shared<ReplyGate>();
      standin.push_reply("VAPI_Relationships_SearchAcceptedContacts",
                         search_reply({"hit-" + std::to_string(step)}, "1", gate));
      gates.push_back(gate);
      contact_picker_on_query_changed(picker, text);
    }
    frame();
    const ContactPickerState s = state();
    EXPECT_EQ(s.query, std::string(daxo::trim_unicode_whitespace(text)));
    if (s.loading) {
      EXPECT_TRUE(picker.search->busy()) << step << " '" << text << "'";
    }
    if (!picker_search_mode(s.query)) {
      EXPECT_EQ(ids(s.visible_rows), ids(s.base_rows)) << step;
    }
  }
  for (const auto& gate : gates) gate->release();
  if (picker.search->busy()) settle();
  frame();
  EXPECT_FALSE(state().loading);
  EXPECT_FALSE(picker.search->busy());
}

TEST_F(ContactPicker_, TrailingSpaceKeepsTheRunningSearch) {
  open_picker();
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("VAPI_Relationships_SearchAcceptedContacts", search_reply({"c-1001"}, "1", gate));
  contact_picker_on_query_changed(picker, "Ann");
  const std::uint64_t generation = picker.search->current_generation();
  contact_picker_on_query_changed(picker, "Ann ");
  EXPECT_EQ(picker.search->current_generation(), generation);
  EXPECT_TRUE(state().loading);
  gate->release();
  settle();
  EXPECT_FALSE(state().loading);
  EXPECT_EQ(ids(state().visible_rows), (std::vector<std::string>{"c-1001"}));

  // A failure clears loading and keeps the rows; no session sends nothing.
  standin.push_reply("VAPI_Relationships_SearchAcceptedContacts",
                     ServiceReply::fail("VAPI_Relationships_SearchAcceptedContacts", "200008"));
  contact_picker_on_query_changed(picker, "Anna");
  settle();
  EXPECT_FALSE(state().loading);
  EXPECT_EQ(ids(state().visible_rows), (std::vector<std::string>{"c-1001"}));
  picker.session = [] { return std::optional<zrcore::SessionCredentials>(); };
  const auto sent = standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size();
  contact_picker_start_search(picker, "Annab", 0, false);
  EXPECT_FALSE(state().loading);
  EXPECT_EQ(standin.calls_of("VAPI_Relationships_SearchAcceptedContacts").size(), sent);
}

// The cards' pictures: bytes at hand shown at once, a download per card
// (the second served from the picture cache), and outcomes that no longer
// fit their slot (another version, a header name in another case) dropped.
TEST_F(ContactPicker_, UserCardPictures) {
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
  auto png = daxo::quorrel_image_processing::encode_png_rgba(rgba, 4, 4);
  ASSERT_TRUE(png.ok());
  const std::string picture(png->begin(), png->end());
  std::atomic<int> served{0};
  auto gate = std::make_shared<ReplyGate>();
  standin.http().route("/media/a", [&](const daxo::standin::RecordedRequest&) {
    ++served;
    return daxo::standin::ScriptedReply::text(200, picture, "image/png");
  });
  standin.http().route("/media/held", [&, gate](const daxo::standin::RecordedRequest&) {
    gate->hold();
    return daxo::standin::ScriptedReply::text(200, picture, "image/png");
  });
  standin.http().route("/media/gone", [](const daxo::standin::RecordedRequest&) {
    return daxo::standin::ScriptedReply::text(404, "", "text/plain");
  });
  ServiceSettings settings;
  settings.app_server = standin.base_url();
  set_service_settings_for_tests(settings);
  profile_picture_cache_clear();
  const qc::WidgetId parent =
      qc::testing::mount(c, std::nullopt, {{0, 0}, {1, 1}}, std::make_unique<ov::QuorrelColumn>()).first;
  auto box_of = [&](const UserCardWidgets& w) {
    return dynamic_cast<qw::quorrel_image_box::QuorrelImageBox*>(c.widget(w.image_box));
  };
  auto build = [&](UserCard card) { return user_card_build(c, parent, {{0, 0}, {0.1f, 0.1f}}, std::move(card)); };
  auto settle_card = [&](UserCardWidgets& w, std::uint64_t seen) {
    ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
    user_card_avatar_sync(w.binding, c);
  };

  // At hand: shown on the first refresh, nothing fetched; undecodable bytes
  // show nothing but record their version.
  UserCard at_hand;
  at_hand.picture = std::make_shared<const std::string>(picture);
  at_hand.compact = true;
  UserCardWidgets shown = build(at_hand);
  // Without a picture: the initials, on a box filling the avatar's square
  // (it once had no width, so neither pictures nor initials showed).
  {
    UserCard name_only;
    name_only.name = "Anna Berg";
    name_only.compact = true;
    UserCardWidgets plain = build(name_only);
    qc::controller_flush_layout(c);
    EXPECT_EQ(box_of(plain)->placeholder, std::optional<std::string>("AB"));
    const std::optional<qc::LayoutRect> square = qc::controller_widget_frame(c, plain.avatar);
    const std::optional<qc::LayoutRect> box = qc::controller_widget_frame(c, plain.image_box);
    ASSERT_TRUE(square && box);
    EXPECT_GT(box->size.x, 0.0f);
    EXPECT_FLOAT_EQ(box->size.x, square->size.x);
    EXPECT_FLOAT_EQ(box->size.y, square->size.y);
  }
  EXPECT_TRUE(box_of(shown)->image);
  EXPECT_FALSE(box_of(shown)->busy);
  EXPECT_EQ(shown.trailing, UserCardTrailing::None);
  EXPECT_EQ(c.node(shown.card)->params.max_height, 44.0f);
  UserCard broken;
  broken.picture = std::make_shared<const std::string>("not an image");
  broken.trailing = "Reader";
  UserCardWidgets bad = build(broken);
  EXPECT_FALSE(box_of(bad)->image);
  EXPECT_EQ(bad.binding.applied_version, 1u);
  EXPECT_EQ(bad.trailing, UserCardTrailing::Text);
  EXPECT_EQ(c.node(bad.trailing_box)->params.max_width, kUserCardTrailingWidth);

  // Two cards of one request: two tasks, two slots, one download.
  UserCard remote;
  remote.picture_request = media_cdn_request(standin.base_url() + "/media/a", "tok");
  remote.menu_marker = true;
  std::uint64_t seen = test.waker->wakes();
  UserCardWidgets first = build(remote);
  // Loading, unless the loopback download already ended before the build's
  // own refresh.
  EXPECT_TRUE(box_of(first)->busy || box_of(first)->image);
  EXPECT_EQ(first.trailing, UserCardTrailing::Marker);
  settle_card(first, seen);
  EXPECT_TRUE(box_of(first)->image);
  EXPECT_FALSE(box_of(first)->busy);
  EXPECT_EQ(first.binding.applied_version, 2u);
  seen = test.waker->wakes();
  UserCardWidgets second = build(remote);
  settle_card(second, seen);
  EXPECT_TRUE(box_of(second)->image);
  EXPECT_NE(first.binding.slot, second.binding.slot);
  EXPECT_EQ(served.load(), 1);

  // A failed download: no picture, not loading, the version moved once.
  UserCard gone;
  gone.picture_request = media_cdn_request(standin.base_url() + "/media/gone", "");
  seen = test.waker->wakes();
  UserCardWidgets failed = build(gone);
  settle_card(failed, seen);
  EXPECT_FALSE(box_of(failed)->image);
  EXPECT_FALSE(box_of(failed)->busy);
  EXPECT_EQ(failed.binding.slot->version, 2u);

  // Held downloads whose slot moved on meanwhile are dropped.
  UserCard held;
  held.picture_request = media_cdn_request(standin.base_url() + "/media/held", "tok");
  UserCardWidgets renamed = build(held);
  UserCardWidgets newer = build(held);
  {
    std::lock_guard guard(renamed.binding.slot->lock);
    renamed.binding.slot->request->header_name = "X-Tovra-Token";
  }
  {
    std::lock_guard guard(newer.binding.slot->lock);
    newer.binding.slot->version += 1;
  }
  ASSERT_TRUE(gate->wait_until_held(2));
  seen = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(seen + 2));
  for (UserCardWidgets* w : {&renamed, &newer}) {
    std::lock_guard guard(w->binding.slot->lock);
    EXPECT_FALSE(w->binding.slot->picture);
    EXPECT_TRUE(w->binding.slot->loading);
  }
  set_service_settings_for_tests(std::nullopt);
}

// Closed with a search in flight: the picker's records go with the dialog;
// the search ends into its orphaned slot.
TEST_F(ContactPicker_, ClosedWithASearchInFlightFreesItsRecords) {
  open_picker();
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("VAPI_Relationships_SearchAcceptedContacts", search_reply({}, "0", gate));
  contact_picker_on_query_changed(picker, "Ann");
  ASSERT_TRUE(gate->wait_until_held());
  const std::weak_ptr<ContactPickerStateCell> state = picker.state;
  close_all();
  picker = ContactPicker{};
  EXPECT_TRUE(state.expired());
  const auto seen = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
  pass();
  EXPECT_EQ(open_count(), 0u);
}

}  // namespace

// A card without a picture shows the initials of the first and last words,
// whole characters (a combining mark stays with its letter).
TEST(UserCardInitials, FirstAndLastWordsByWholeCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Anna Berg", "AB"},         {"Ben", "B"},          {"  Dmitri   van  Eriksen ", "DE"},
      {"", ""},                    {"   ", ""},            {"李 小龙", "李小"},
      {"E\xcc\x81mile Zola", "E\xcc\x81Z"}, {"\xf0\x9f\x98\x80 Smile", "\xf0\x9f\x98\x80S"},
  };
  for (const auto& [name, initials] : cases) EXPECT_EQ(user_card_initials(name), initials) << name;
}

}  // namespace daxo_app_shared::shell::sharing
