// Calendar sharing: the records' rules as tables, and the load, save and
// apply jobs against the calendar and relationships stand-ins over loopback
// HTTP, with a media host that can fall silent.
#include "core/veltan/calendar_admin/calendar_sharing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <random>
#include <set>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_base/text.hpp"
#include "standin/services/relationships_standin.hpp"

namespace daxo_app_shared::veltan {
namespace {

using daxo::standin::RelationshipsStandIn;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;

// A reply row: a 14-text card of `id`, then the access texts.
Row grant_row(std::string id, std::string role, std::string kind = "user", std::string origin = "direct") {
  Row row = RelationshipsStandIn::card(id, "Name " + id, "");
  for (std::string text : {role, kind, id, std::string(), origin}) row.push_back(std::move(text));
  return row;
}
AccessEntry entry_of(const Row& row) {
  RObj reply;
  reply.p4 = {row};
  return read_calendar_access_page(reply, 0, 0).entries.at(0);
}
std::string trim_unicode(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }
StagedAccessRow staged(std::string id, std::string role) { return StagedAccessRow{std::move(id), std::move(role), {}}; }
StagedAccessRow with_details(std::string id, std::string role, std::vector<std::string> texts, PictureBytes picture) {
  return StagedAccessRow{std::move(id), std::move(role), StagedContactDetails{std::move(texts), std::move(picture)}};
}

// ----- records ------------------------------------------------------------

TEST(SharingRecords, DirectUserGrants) {
  struct Case {
    Row row;
    bool direct;
  };
  Row short_row = grant_row("p", "reader");
  short_row.pop_back();  // 18 columns
  const std::vector<Case> cases{
      {grant_row("p", "reader"), true},
      {grant_row("p", "reader", "USER", "Direct"), true},
      {grant_row("p", "reader", " user", "direct"), false},
      {grant_row("p", "reader", "user", "direct "), false},
      {grant_row("p", "reader", "group", "direct"), false},
      {grant_row("p", "reader", "user", "invitation"), false},
      {short_row, false},
      {RelationshipsStandIn::card("p", "", ""), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(is_direct_user_grant(entry_of(cases[i].row)), cases[i].direct) << i;

  // A blank id is current but never visible; the first visible grant is found.
  const std::vector<AccessEntry> entries{entry_of(grant_row("p", "owner", "group")), entry_of(grant_row(" ", "reader")),
                                         entry_of(grant_row(" q ", " WRITER "))};
  EXPECT_EQ(current_direct_access(entries), (std::vector<StagedAccessRow>{staged("", "reader"), staged("q", "WRITER")}));
  EXPECT_EQ(visible_direct_access(entries), (std::vector<StagedAccessRow>{staged("q", "WRITER")}));
  ASSERT_TRUE(find_direct_access_entry(entries));
  EXPECT_EQ(find_direct_access_entry(entries)->texts[2], " q ");
  EXPECT_FALSE(find_direct_access_entry({entries[0], entries[1]}));
}

TEST(SharingRecords, RoleLabels) {
  for (const auto& [code, label] : std::vector<std::pair<std::string, std::string>>{
           {"admin", "Admin"}, {" ADMIN ", "Admin"}, {"Writer", "Writer"}, {"reader", "Reader"},
           {"freebusy", "Free/Busy"}, {"owner", "Reader"}, {"", "Reader"}, {"free busy", "Reader"}}) {
    EXPECT_EQ(access_role_label(code), label) << code;
  }
}

TEST(SharingRecords, StagedRowEqualityAndKeys) {
  auto pic = [](const char* bytes) { return std::make_shared<const std::string>(bytes); };
  struct Case {
    StagedAccessRow a, b;
    bool equal;
  };
  const std::vector<Case> cases{
      {staged("p", "reader"), staged("p", "reader"), true},
      {staged("p", "reader"), staged("p", "Reader"), false},
      {staged("p", "reader"), staged("p ", "reader"), false},
      {staged("p", "reader"), with_details("p", "reader", {}, nullptr), false},
      {with_details("p", "r", {"p", "A"}, nullptr), with_details("p", "r", {"p", "A"}, nullptr), true},
      {with_details("p", "r", {"p", "A"}, nullptr), with_details("p", "r", {"p", "B"}, nullptr), false},
      {with_details("p", "r", {"p"}, pic("x")), with_details("p", "r", {"p"}, pic("x")), true},
      {with_details("p", "r", {"p"}, pic("x")), with_details("p", "r", {"p"}, pic("y")), false},
      {with_details("p", "r", {"p"}, pic("x")), with_details("p", "r", {"p"}, nullptr), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << i;
  }
  // Published FNV-1a 64 vectors.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(sharing_row_key(AcceptedContactRow{}), 0xcbf29ce484222325ull);
  EXPECT_EQ(sharing_row_key(AcceptedContactRow{{"foobar", "x"}, nullptr}), 0x85944171f73967e8ull);
  EXPECT_EQ(sharing_row_key(staged("a", "reader")), 0xaf63dc4c8601ec8cull);
}

TEST(SharingRecords, ChangeList) {
  using M = std::vector<AccessMutation>;
  struct Case {
    std::string what;
    std::vector<StagedAccessRow> current, staged;
    M changes;
  };
  const std::vector<Case> cases{
      {"nothing staged: every current row is revoked, in order",
       {staged("a", "reader"), staged("b", "writer"), staged("c", "admin")},
       {},
       {{"revoke", "user", "a", "", ""}, {"revoke", "user", "b", "", ""}, {"revoke", "user", "c", "", ""}}},
      {"equal rows yield nothing", {staged("a", "reader")}, {staged("a", "reader")}, {}},
      {"another role is one grant, no revoke",
       {staged("a", "reader")},
       {staged("a", "writer")},
       {{"grant", "user", "a", "", "writer"}}},
      {"details make a grant even with the same role",
       {staged("a", "reader")},
       {with_details("a", "reader", {"a", "Ann"}, nullptr)},
       {{"grant", "user", "a", "", "reader"}}},
      {"no snapshot: every staged row is granted",
       {},
       {staged("a", "reader"), staged("b", "")},
       {{"grant", "user", "a", "", "reader"}, {"grant", "user", "b", "", ""}}},
      {"revokes come before grants",
       {staged("a", "reader"), staged("b", "reader")},
       {staged("c", "admin"), staged("b", "reader")},
       {{"revoke", "user", "a", "", ""}, {"grant", "user", "c", "", "admin"}}},
      {"a blank id is never named",
       {staged("", "reader"), staged("a", "reader")},
       {staged(" ", "reader"), staged("a", "reader")},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(access_changes(c.current, c.staged), c.changes) << c.what;
  // A revoke goes out with four texts, a grant with five; a blank role is left off.
  EXPECT_EQ(batch_apply_rows({{"revoke", "user", "a", "", ""}, {"grant", "user", "b", "", " reader "},
                              {"grant", "user", "c", "", "  "}}),
            (Rows{{"revoke", "user", "a", ""}, {"grant", "user", "b", "", " reader "}, {"grant", "user", "c", ""}}));
}

TEST(SharingRecords, StagingEdits) {
  SharingRecords records;
  {
    std::lock_guard guard(records.state->lock);
    records.state->state.staged_rows = {staged("a", " Writer "), staged("b", "reader"), staged("a", "admin")};
  }
  auto state = [&] {
    std::lock_guard guard(records.state->lock);
    return records.state->state;
  };
  // The row's own role in another case or with blanks stages nothing.
  permission_menu_choose(records, staged("a", " Writer "), "writer");
  EXPECT_EQ(state().edits, 0u);
  EXPECT_EQ(state().status_text, "");
  // A role reaches the first row of that person only.
  permission_menu_choose(records, staged("a", "writer"), "freebusy");
  EXPECT_EQ(state().staged_rows,
            (std::vector<StagedAccessRow>{staged("a", "freebusy"), staged("b", "reader"), staged("a", "admin")}));
  EXPECT_EQ(state().status_text, "Permission change staged. Save to apply it.");
  EXPECT_FALSE(state().rows_changed);
  // Unshare removes every row of the person.
  stage_access_change(records, staged("a", "x"), std::nullopt);
  EXPECT_EQ(state().staged_rows, (std::vector<StagedAccessRow>{staged("b", "reader")}));
  EXPECT_EQ(state().status_text, "Share removal staged. Save to apply it.");
  EXPECT_TRUE(state().rows_changed);
  EXPECT_EQ(state().edits, 2u);
  // A role for a removed person changes nothing and says nothing.
  {
    std::lock_guard guard(records.state->lock);
    records.state->state.status_text.clear();
  }
  permission_menu_choose(records, staged("a", "freebusy"), "admin");
  EXPECT_EQ(state().staged_rows, (std::vector<StagedAccessRow>{staged("b", "reader")}));
  EXPECT_EQ(state().status_text, "");
  EXPECT_EQ(state().edits, 2u);
}

TEST(SharingRecords, AccessPageMergeKeepsWhatTheUserStaged) {
  SharingDialogState s;
  s.snapshot.emplace();
  s.snapshot->access = {entry_of(grant_row("a", "reader")), entry_of(grant_row("b", "writer"))};
  s.snapshot->access_total = 9;
  // The user removed a, made b an admin and added c from the picker.
  s.staged_rows = {staged("b", "admin"), with_details("c", "reader", {"c", "Cy"}, nullptr)};
  AccessPage page;
  page.total = 7;
  for (const Row& row : {grant_row("b", "reader"), grant_row(" a ", "reader"), grant_row("  ", "reader"),
                         grant_row("d", "writer"), grant_row("e", "reader", "group"), grant_row("c", "freebusy"),
                         grant_row("d", "admin")})
    page.entries.push_back(entry_of(row));
  sharing_merge_access_page(s, page);
  std::vector<std::string> held;
  for (const AccessEntry& entry : s.snapshot->access) held.push_back(entry.texts[2]);
  EXPECT_EQ(held, (std::vector<std::string>{"a", "b", "d", "e", "c"}));
  EXPECT_EQ(s.snapshot->access_total, 7u);
  // a stays removed and b an admin; d joins; the group grant is not a row;
  // c keeps the row the user staged.
  EXPECT_EQ(s.staged_rows, (std::vector<StagedAccessRow>{staged("b", "admin"),
                                                         with_details("c", "reader", {"c", "Cy"}, nullptr),
                                                         staged("d", "writer")}));
  EXPECT_TRUE(s.rows_changed);

  // Without a snapshot the page is dropped.
  SharingDialogState empty;
  sharing_merge_access_page(empty, page);
  EXPECT_FALSE(empty.snapshot);
  EXPECT_TRUE(empty.staged_rows.empty());
  EXPECT_FALSE(empty.rows_changed);
}

// A list loaded page by page grows its held entries and rows many times
// over: every page keeps each person once, in first-seen order, and yields
// a row only for a direct user it brought in that is not staged yet. Short
// ids live inside their texts (they move when the list grows), long ones
// do not; the merge's lookups must survive both.
TEST(SharingRecords, AccessPagesMergedOneAfterAnotherKeepEveryPersonOnce) {
  const auto id_of = [](std::size_t n) {
    return n % 2 == 0 ? "s" + std::to_string(n) : "a-long-principal-id-" + std::to_string(n);
  };
  SharingDialogState s;
  s.snapshot.emplace();
  s.staged_rows = {staged(id_of(7), "admin")};  // staged from the picker
  std::vector<std::string> held_model;
  std::vector<StagedAccessRow> rows_model = s.staged_rows;
  std::mt19937 random(75);
  for (int p = 0; p < 40; ++p) {
    AccessPage page;
    page.total = 1000;
    for (int i = 0; i < 13; ++i) {
      const std::size_t n = random() % 300;
      const bool group = n % 11 == 0;
      const std::string id = n % 37 == 0 ? std::string(" ") : id_of(n);
      page.entries.push_back(entry_of(grant_row(id, "reader", group ? "group" : "user")));
      if (id == " " || std::find(held_model.begin(), held_model.end(), id) != held_model.end()) continue;
      held_model.push_back(id);
      const bool staged_already = std::any_of(rows_model.begin(), rows_model.end(),
                                              [&](const StagedAccessRow& r) { return r.principal_id == id; });
      if (!group && !staged_already) rows_model.push_back(staged(id, "reader"));
    }
    sharing_merge_access_page(s, std::move(page));
  }
  std::vector<std::string> held;
  for (const AccessEntry& entry : s.snapshot->access) held.push_back(entry.texts[2]);
  EXPECT_EQ(held, held_model);
  EXPECT_EQ(s.staged_rows, rows_model);
}

// The merge keeps its id index from page to page. Seeded runs of pages,
// role changes, removals, rows appended as the picker does, and fresh
// snapshots (some the same length as the one they replace, some landing
// after an edit) against a model of the held ids and staged rows: an index
// left over from another snapshot or other rows would let a person in twice
// or keep one out. A copy of the state merges on its own.
TEST(SharingRecords, AccessPagesBetweenEditsAndFreshSnapshotsMatchTheModel) {
  const auto id_of = [](std::size_t n) {
    return n % 2 == 0 ? "s" + std::to_string(n) : "a-long-principal-id-" + std::to_string(n);
  };
  const auto contains_id = [](const auto& list, const std::string& id, auto id_at) {
    return std::any_of(list.begin(), list.end(), [&](const auto& item) { return id_at(item) == id; });
  };
  const auto row_id = [](const StagedAccessRow& r) { return r.principal_id; };
  const auto same = [](const std::string& s) { return s; };
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    SharingRecords records;
    SharingDialogStateCell& cell = *records.state;
    {
      std::lock_guard guard(cell.lock);
      cell.state.snapshot.emplace();
    }
    std::vector<std::string> held_model;
    std::vector<StagedAccessRow> rows_model;
    // An entry as a page or a snapshot brings it, and its trimmed id.
    const auto random_entry = [&](std::string& id) {
      const std::size_t n = random() % 90;
      const bool group = n % 13 == 0;
      id = n % 29 == 0 ? std::string() : id_of(n);
      const std::string shown = random() % 4 == 0 ? " " + id + " " : id;
      return entry_of(grant_row(shown, random() % 2 ? "writer" : "reader", group ? "group" : "user"));
    };
    const auto is_row = [](const AccessEntry& e) { return is_direct_user_grant(e) && !trim_unicode(e.texts[2]).empty(); };
    const auto model_row = [](const AccessEntry& e) { return staged(trim_unicode(e.texts[2]), e.texts[0]); };
    for (int step = 0; step < 400; ++step) {
      const unsigned op = random() % 10;
      std::vector<StagedAccessRow> rows;
      {
        std::lock_guard guard(cell.lock);
        rows = cell.state.staged_rows;
      }
      if (op < 5) {  // a further page, straight or through the task slot
        AccessPage page;
        page.total = 1000;
        for (int i = 0, size = 1 + static_cast<int>(random() % 12); i < size; ++i) {
          std::string id;
          page.entries.push_back(random_entry(id));
          if (id.empty() || contains_id(held_model, id, same)) continue;
          held_model.push_back(id);
          if (is_row(page.entries.back()) && !contains_id(rows_model, id, row_id))
            rows_model.push_back(model_row(page.entries.back()));
        }
        if (op % 2 == 0) {
          std::lock_guard guard(cell.lock);
          sharing_merge_access_page(cell.state, std::move(page));
        } else {
          {
            std::lock_guard guard(records.task_slot->lock);
            records.task_slot->completed.emplace(SharingTaskSlot::Completed{SharingTaskResult(std::move(page)), 0});
          }
          ASSERT_TRUE(sharing_take_page_outcome(records));
        }
      } else if (op == 5 && !rows.empty()) {  // a role change
        const StagedAccessRow row = rows[random() % rows.size()];
        stage_access_change(records, row, "admin");
        std::find_if(rows_model.begin(), rows_model.end(), [&](const auto& r) { return r.principal_id == row.principal_id; })
            ->role = "admin";
      } else if (op == 6 && !rows.empty()) {  // an unshare
        const StagedAccessRow row = rows[random() % rows.size()];
        stage_access_change(records, row, std::nullopt);
        std::erase_if(rows_model, [&](const StagedAccessRow& r) { return r.principal_id == row.principal_id; });
      } else if (op == 7) {  // rows appended as the picker does, one edit counted
        const std::string id = id_of(random() % 90);
        if (contains_id(rows_model, id, row_id)) continue;
        rows_model.push_back(staged(id, "freebusy"));
        std::lock_guard guard(cell.lock);
        cell.state.staged_rows.push_back(staged(id, "freebusy"));
        ++cell.state.edits;
      } else if (op >= 8) {  // a fresh snapshot, as long as the held one
        SharingLoaded loaded;
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < held_model.size(); ++i) {
          std::string id;
          loaded.snapshot.access.push_back(random_entry(id));
          ids.push_back(trim_unicode(loaded.snapshot.access.back().texts[2]));
        }
        loaded.snapshot.access_total = 1000;
        {
          std::lock_guard guard(cell.lock);
          // A load that started before the last edit, or after it.
          loaded.edits = cell.state.edits - (op == 9 && cell.state.edits > 0 ? 1 : 0);
          std::vector<StagedAccessRow> fresh;
          for (const AccessEntry& e : loaded.snapshot.access)
            if (is_row(e)) fresh.push_back(model_row(e));
          if (loaded.edits != cell.state.edits) {
            std::set<std::string> seen;
            for (const StagedAccessRow& r : fresh) seen.insert(r.principal_id);
            for (const StagedAccessRow& r : rows_model)
              if (seen.insert(r.principal_id).second) fresh.push_back(r);
          }
          rows_model = std::move(fresh);
        }
        held_model = std::move(ids);
        {
          std::lock_guard guard(records.load_slot->lock);
          records.load_slot->completed.emplace(SharingLoadSlot::Completed{std::move(loaded), 0});
        }
        ASSERT_TRUE(sharing_take_load_outcome(records));
      }
      std::lock_guard guard(cell.lock);
      std::vector<std::string> held;
      for (const AccessEntry& entry : cell.state.snapshot->access) held.push_back(trim_unicode(entry.texts[2]));
      ASSERT_EQ(held, held_model) << "step " << step;
      ASSERT_EQ(cell.state.staged_rows, rows_model) << "step " << step;
    }
    // A copy and the original each merge the same page on their own.
    SharingDialogState copy;
    {
      std::lock_guard guard(cell.lock);
      copy = cell.state;
    }
    AccessPage page;
    for (std::size_t n = 0; n < 90; n += 3) {
      page.entries.push_back(entry_of(grant_row(id_of(n), "reader")));
      if (contains_id(held_model, id_of(n), same)) continue;
      held_model.push_back(id_of(n));
      if (!contains_id(rows_model, id_of(n), row_id)) rows_model.push_back(staged(id_of(n), "reader"));
    }
    sharing_merge_access_page(copy, page);
    std::lock_guard guard(cell.lock);
    sharing_merge_access_page(cell.state, page);
    for (const SharingDialogState* merged : {&copy, &cell.state}) {
      std::vector<std::string> held;
      for (const AccessEntry& entry : merged->snapshot->access) held.push_back(trim_unicode(entry.texts[2]));
      EXPECT_EQ(held, held_model);
      EXPECT_EQ(merged->staged_rows, rows_model);
    }
  }
}

// ----- jobs against the stand-ins ---------------------------------------------

class CalendarSharing : public testing::VeltanSession {
 protected:
  RelationshipsStandIn contacts{standin};
  SharingRecords records;
  const std::vector<std::string> calendar{"cal-s"};

  void SetUp() override {
    VeltanSession::SetUp();
    contacts.add_session("u-1", "tok-1");
    contacts.add_accepted("u-1", RelationshipsStandIn::card("p-ann", "Ann", "ann@example.test"));
    contacts.add_accepted("u-1", RelationshipsStandIn::card("p-bo", "Bo", ""));
    Row own(20);
    own[0] = "cal-s";
    own[5] = "Team";
    veltan.add_calendar(own);
    veltan.add_access_grant("cal-s", grant_row("p-ann", "reader"));
    veltan.add_access_grant("cal-s", grant_row("p-bo", "writer"));
    veltan.add_access_grant("cal-s", grant_row("grp", "reader", "group"));
    veltan.set_member_card(RelationshipsStandIn::card("p-cy", "Cy", ""));
  }
  std::optional<zrcore::SessionCredentials> session() { return session_credentials_clone(); }
  SharingDialogState state() {
    std::lock_guard guard(records.state->lock);
    return records.state->state;
  }
  void stage(std::vector<StagedAccessRow> rows) {
    std::lock_guard guard(records.state->lock);
    records.state->state.staged_rows = std::move(rows);
    ++records.state->state.edits;
  }
  void load() {
    ASSERT_TRUE(start_sharing_load(records, *session(), "cal-s").ok());
    host::wait_for_outcome(records.load_slot, *test.waker);
    ASSERT_TRUE(sharing_take_load_outcome(records));
  }
  SharingApplyTaken save_and_take() {
    save_calendar_access_changes(records, calendar, session());
    // Started: running, or (a fast refusal) already finished with its outcome waiting.
    EXPECT_TRUE(records.task_slot->busy());
    host::wait_for_outcome(records.task_slot, *test.waker);
    return sharing_take_apply_outcome(records, "cal-s", session());
  }
  std::vector<std::pair<std::string, std::string>> direct_grants() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Row& row : veltan.access_grants("cal-s"))
      if (row.at(15) == "user") out.emplace_back(row.at(16), row.at(14));
    return out;
  }
};

TEST_F(CalendarSharing, LoadFillsTheSnapshotAndTheVisibleRows) {
  load();
  const SharingDialogState s = state();
  ASSERT_TRUE(s.snapshot);
  EXPECT_EQ(s.snapshot->contacts.size(), 2u);
  EXPECT_EQ(s.snapshot->contacts_total, 2u);
  EXPECT_EQ(s.snapshot->access.size(), 2u);  // the group grant is not a direct user grant
  EXPECT_EQ(s.snapshot->access_total, 2u);
  EXPECT_EQ(s.staged_rows, (std::vector<StagedAccessRow>{staged("p-ann", "reader"), staged("p-bo", "writer")}));
  EXPECT_TRUE(s.rows_changed);
  const auto list_p3 = standin.calls_of("VAPI_Relationships_ListAcceptedContacts").at(0).request->p3;
  EXPECT_EQ(list_p3, (std::vector<std::string>{"0", "50"}));

  // A failed load: its text, the slot idle again.
  standin.push_reply("VAPI_ListCalendarAccess", ServiceReply::fail("VAPI_ListCalendarAccess", "300404"));
  ASSERT_TRUE(start_sharing_load(records, *session(), "cal-s").ok());
  host::wait_for_outcome(records.load_slot, *test.waker);
  EXPECT_TRUE(records.load_slot->is_idle());
  ASSERT_TRUE(sharing_take_load_outcome(records));
  EXPECT_FALSE(state().status_text.empty());
  EXPECT_TRUE(state().snapshot);  // the last good one stays
}

TEST_F(CalendarSharing, EditsMadeWhileLoadingSurviveTheSnapshot) {
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_ListCalendarAccess", gate);
  ASSERT_TRUE(start_sharing_load(records, *session(), "cal-s").ok());
  ASSERT_TRUE(gate->wait_until_held());
  stage({staged("p-cy", "admin")});
  gate->release();
  host::wait_for_outcome(records.load_slot, *test.waker);
  ASSERT_TRUE(sharing_take_load_outcome(records));
  EXPECT_TRUE(state().snapshot);
  // The service's rows, then the staged person they lack.
  EXPECT_EQ(state().staged_rows, (std::vector<StagedAccessRow>{staged("p-ann", "reader"), staged("p-bo", "writer"),
                                                               staged("p-cy", "admin")}));
}

TEST_F(CalendarSharing, SaveAppliesExactlyWhatChanged) {
  load();
  stage({staged("p-bo", "admin"), staged("p-cy", "reader")});
  const SharingApplyTaken taken = save_and_take();
  EXPECT_TRUE(taken.applied);
  ASSERT_TRUE(taken.listing);
  EXPECT_EQ(taken.listing->own_calendars.size(), 1u);
  EXPECT_EQ(state().status_text, "Calendar access saved.");
  EXPECT_EQ(direct_grants(), (std::vector<std::pair<std::string, std::string>>{{"p-bo", "admin"}, {"p-cy", "reader"}}));
  // The wire: p3 calendar and a version 7 request id; revokes first.
  const auto call = standin.calls_of("VAPI_BatchApplyCalendarAccess").at(0).request;
  ASSERT_EQ(call->p3.size(), 2u);
  EXPECT_EQ(call->p3[0], "cal-s");
  EXPECT_EQ(call->p3[1].size(), 36u);
  EXPECT_EQ(call->p3[1][14], '7');
  EXPECT_EQ(call->p4, (Rows{{"revoke", "user", "p-ann", ""}, {"grant", "user", "p-bo", "", "admin"},
                            {"grant", "user", "p-cy", "", "reader"}}));
  // The reload brought the new baseline: nothing more to save.
  EXPECT_EQ(state().staged_rows, (std::vector<StagedAccessRow>{staged("p-bo", "admin"), staged("p-cy", "reader")}));
  save_calendar_access_changes(records, calendar, session());
  EXPECT_FALSE(records.task_slot->busy());
  EXPECT_EQ(state().status_text, "No access changes to save.");
  EXPECT_EQ(veltan.applied("VAPI_BatchApplyCalendarAccess"), 1u);
}

TEST_F(CalendarSharing, RefusedBatchChangesNothing) {
  load();
  // An unknown role refuses the whole batch, the valid revoke with it.
  stage({staged("p-bo", "owner")});
  const SharingApplyTaken taken = save_and_take();
  EXPECT_FALSE(taken.applied);
  EXPECT_FALSE(taken.reload_started);
  EXPECT_NE(state().status_text, "Calendar access saved.");
  EXPECT_FALSE(state().status_text.empty());
  EXPECT_EQ(direct_grants(), (std::vector<std::pair<std::string, std::string>>{{"p-ann", "reader"}, {"p-bo", "writer"}}));
  EXPECT_EQ(veltan.applied("VAPI_BatchApplyCalendarAccess"), 0u);
  EXPECT_EQ(standin.calls_of("VAPI_ListCalendars").size(), 0u);
}

TEST_F(CalendarSharing, SavedThoughALaterStepFailed) {
  struct Case {
    std::string what;
    std::string failing;
    std::string status_start;
    bool listing;
    bool reload;
  };
  const std::vector<Case> cases{
      {"calendar list", "VAPI_ListCalendars", "Calendar access saved, but the calendar list could not be reloaded: ",
       false, false},
      {"contacts", "VAPI_Relationships_ListAcceptedContacts",
       "Calendar access saved, but the sharing list could not be reloaded: ", true, true},
      {"access page", "VAPI_ListCalendarAccess", "Calendar access saved, but the sharing list could not be reloaded: ",
       true, true},
  };
  std::string role = "reader";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load();
    role = role == "admin" ? "reader" : "admin";
    stage({staged("p-ann", role)});
    standin.push_reply(c.failing, ServiceReply::fail(c.failing, "300500"));
    const std::size_t batches = veltan.applied("VAPI_BatchApplyCalendarAccess");
    const SharingApplyTaken taken = save_and_take();
    EXPECT_TRUE(taken.applied);
    EXPECT_EQ(veltan.applied("VAPI_BatchApplyCalendarAccess"), batches + 1);
    EXPECT_TRUE(state().status_text.starts_with(c.status_start)) << state().status_text;
    EXPECT_EQ(taken.listing.has_value(), c.listing);
    EXPECT_EQ(taken.reload_started, c.reload);
    if (c.reload) {
      // The dialog loads again and gets the applied state.
      host::wait_for_outcome(records.load_slot, *test.waker);
      ASSERT_TRUE(sharing_take_load_outcome(records));
    }
    EXPECT_EQ(state().staged_rows.at(0), staged("p-ann", role));
    save_calendar_access_changes(records, calendar, session());
    EXPECT_EQ(state().status_text, "No access changes to save.");
  }
}

TEST_F(CalendarSharing, LostReplyMayHaveBeenApplied) {
  load();
  stage({staged("p-ann", "reader")});  // p-bo revoked
  // The reply and the reply to the transport's repeat on a fresh connection.
  veltan.drop_after_apply("VAPI_BatchApplyCalendarAccess", 2);
  const SharingApplyTaken taken = save_and_take();
  EXPECT_TRUE(taken.applied);
  EXPECT_EQ(state().status_text,
            "The answer to the save did not arrive, so the changes may have been applied. Loading the sharing list "
            "again.");
  EXPECT_EQ(direct_grants(), (std::vector<std::pair<std::string, std::string>>{{"p-ann", "reader"}}));
  EXPECT_EQ(state().staged_rows, (std::vector<StagedAccessRow>{staged("p-ann", "reader")}));
  ASSERT_TRUE(state().snapshot);
  EXPECT_EQ(state().snapshot->access.size(), 1u);
}

TEST_F(CalendarSharing, SavesThatDoNothing) {
  // No session: nothing at all.
  stage({staged("p-cy", "reader")});
  save_calendar_access_changes(records, calendar, std::nullopt);
  EXPECT_FALSE(records.task_slot->busy());
  EXPECT_EQ(state().status_text, "");
  // While the load runs its baseline would be stale: ignored.
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_ListCalendarAccess", gate);
  ASSERT_TRUE(start_sharing_load(records, *session(), "cal-s").ok());
  ASSERT_TRUE(gate->wait_until_held());
  save_calendar_access_changes(records, calendar, session());
  EXPECT_FALSE(records.task_slot->busy());
  gate->release();
  host::wait_for_outcome(records.load_slot, *test.waker);
  ASSERT_TRUE(sharing_take_load_outcome(records));
  // Two saves in quick succession: the second is ignored while the first runs.
  stage({staged("p-ann", "admin")});
  auto batch_gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_BatchApplyCalendarAccess", batch_gate);
  save_calendar_access_changes(records, calendar, session());
  ASSERT_TRUE(batch_gate->wait_until_held());
  stage({staged("p-ann", "freebusy")});
  save_calendar_access_changes(records, calendar, session());
  batch_gate->release();
  host::wait_for_outcome(records.task_slot, *test.waker);
  (void)sharing_take_apply_outcome(records, "cal-s", session());
  EXPECT_EQ(standin.calls_of("VAPI_BatchApplyCalendarAccess").size(), 1u);
  EXPECT_EQ(direct_grants(), (std::vector<std::pair<std::string, std::string>>{{"p-ann", "admin"}}));
  // The rows were edited while the save ran: the edit stays, unsaved.
  EXPECT_EQ(state().staged_rows, (std::vector<StagedAccessRow>{staged("p-ann", "freebusy")}));
}

TEST_F(CalendarSharing, StandInRefusesBlankIdsAndOthersCalendars) {
  int request = 0;
  for (Rows rows : {Rows{{"grant", "user", " ", "", "reader"}}, Rows{{"revoke", "user", "", ""}},
                    Rows{{"grant", "user", "p-ann", ""}}, Rows{{"revoke", "group", "p-ann", ""}}}) {
    std::vector<std::string> p3{"cal-s", "request-" + std::to_string(++request)};
    auto reply = run(veltan_send_request(client(), "VAPI_BatchApplyCalendarAccess", std::move(p3), std::move(rows),
                                         Tables{}));
    EXPECT_FALSE(reply.ok());
    if (!reply.ok()) {
      EXPECT_TRUE(reply.error().is(kVeltanReplyRefused));
    }
  }
  Row theirs(20);
  theirs[0] = "cal-t";
  theirs[15] = "reader";
  veltan.add_shared_calendar(theirs);
  auto reply = run(veltan_batch_apply_calendar_access(client(), "cal-t", {{"grant", "user", "p-ann", "", "reader"}}));
  EXPECT_FALSE(reply.ok());
  EXPECT_FALSE(run(veltan_batch_apply_calendar_access(client(), "cal-s", {})).ok());
  EXPECT_EQ(veltan.applied("VAPI_BatchApplyCalendarAccess"), 0u);
  EXPECT_EQ(standin.calls_of("VAPI_BatchApplyCalendarAccess").size(), 5u);  // the empty batch is never sent
}

// A media host that answers nothing until released, counting the requests
// it holds at once.
struct SilentMedia {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::size_t in_flight = 0, most = 0, seen = 0;
  daxo::standin::ScriptedReply answer() {
    std::unique_lock guard(lock);
    ++seen;
    most = std::max(most, ++in_flight);
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    --in_flight;
    return daxo::standin::ScriptedReply::text(200, "PIC", "image/png");
  }
  void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
  bool wait_seen(std::size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen >= n; });
  }
};

TEST_F(CalendarSharing, SilentMediaHostDoesNotHoldTheLoad) {
  daxo::standin::HttpServer media;
  auto silent = std::make_shared<SilentMedia>();
  media.set_fallback([silent](const daxo::standin::RecordedRequest&) { return silent->answer(); });
  ServiceSettings settings;
  settings.app_server = standin.base_url();
  settings.media_host = media.base_url();
  set_service_settings_for_tests(settings);
  profile_picture_cache_clear();
  std::vector<AccessEntry> entries;
  for (int i = 0; i < 12; ++i) {
    Row row = grant_row("m" + std::to_string(i), "reader");
    row[3] = media.url("/pic/" + std::to_string(i));
    row[10] = "tok";
    entries.push_back(entry_of(row));
  }
  entries.push_back(entry_of(grant_row("no-picture", "reader")));

  // Short deadline: the step ends with every picture absent while the host
  // still holds the first eight; the other four were never asked for.
  run(load_member_avatars(entries, MemberPictureLimits(8, std::chrono::milliseconds(300))));
  for (const AccessEntry& e : entries) EXPECT_FALSE(e.picture);
  {
    std::lock_guard guard(silent->lock);
    EXPECT_EQ(silent->most, 8u);
    EXPECT_LE(silent->seen, 8u);
  }
  silent->release();

  // Answering now: every picture arrives, never more than eight at once.
  run(load_member_avatars(entries, MemberPictureLimits(8, std::chrono::seconds(30))));
  for (std::size_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(entries[i].picture) << i;
    EXPECT_EQ(*entries[i].picture, "PIC");
  }
  EXPECT_FALSE(entries[12].picture);
  {
    std::lock_guard guard(silent->lock);
    EXPECT_LE(silent->most, 8u);
  }
  set_service_settings_for_tests(std::nullopt);
  media.stop();
}

TEST_F(CalendarSharing, FurtherAccessPagesLoadIntoTheTaskSlot) {
  for (int i = 0; i < 60; ++i) veltan.add_access_grant("cal-s", grant_row("p-" + std::to_string(100 + i), "reader"));
  load();
  SharingPaging paging = sharing_paging(records);
  EXPECT_TRUE(paging.has_more);
  EXPECT_EQ(paging.offset, 50u);
  EXPECT_EQ(state().snapshot->access_total, 62u);

  // Without a session: the notice, nothing sent.
  start_access_page(records, std::nullopt, "cal-s");
  EXPECT_EQ(state().status_text, "Sign in again before loading shared users.");
  EXPECT_FALSE(records.task_slot->busy());

  // A held page keeps the slot busy: a save starts nothing, a second page
  // is refused with the slot's text.
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_ListCalendarAccess", gate);
  start_access_page(records, session(), "cal-s");
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_EQ(shared_status_snapshot(*records.task_slot).status, "Loading shared users…");
  EXPECT_TRUE(sharing_paging(records).busy);
  stage({staged("p-ann", "admin")});
  save_calendar_access_changes(records, calendar, session());
  EXPECT_EQ(standin.calls_of("VAPI_BatchApplyCalendarAccess").size(), 0u);
  start_access_page(records, session(), "cal-s");
  EXPECT_EQ(state().status_text, "task already in progress");
  gate->release();
  host::wait_for_outcome(records.task_slot, *test.waker);
  // An apply-outcome reader leaves the page alone; the page reader takes it.
  EXPECT_FALSE(sharing_take_apply_outcome(records, "cal-s", session()).applied);
  ASSERT_TRUE(sharing_take_page_outcome(records));
  const auto calls = standin.calls_of("VAPI_ListCalendarAccess");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().request->p3.at(9), "50");
  paging = sharing_paging(records);
  EXPECT_FALSE(paging.has_more);
  EXPECT_EQ(paging.offset, 62u);
  // The edited row stays as staged; the page's people join after it.
  const SharingDialogState s = state();
  ASSERT_EQ(s.staged_rows.size(), 13u);
  EXPECT_EQ(s.staged_rows[0], staged("p-ann", "admin"));
  EXPECT_EQ(s.staged_rows[1].principal_id, "p-148");  // the first of the second page
  // Nothing more to fetch: no request.
  const std::size_t before = standin.calls_of("VAPI_ListCalendarAccess").size();
  start_access_page(records, session(), "cal-s");
  EXPECT_EQ(standin.calls_of("VAPI_ListCalendarAccess").size(), before);
}

// Seeded random sequences of edits, further pages and saves (some refused,
// some with their reply lost) against a model of the Share list: a save
// that went through leaves the service holding exactly the list shown at
// Save, no batch names a blank id, and an edit disappears only by a save.
TEST_F(CalendarSharing, RandomEditsPagesAndSavesKeepTheList) {
  for (int i = 0; i < 70; ++i) veltan.add_access_grant("cal-s", grant_row("p-" + std::to_string(100 + i), "reader"));
  for (int i = 0; i < 8; ++i) veltan.set_member_card(RelationshipsStandIn::card("n-" + std::to_string(i), "New", ""));
  std::mt19937 random(7501);
  load();
  using Shown = std::vector<std::pair<std::string, std::string>>;
  auto shown = [&] {
    Shown out;
    for (const StagedAccessRow& row : state().staged_rows) out.emplace_back(row.principal_id, row.role);
    return out;
  };
  const std::vector<std::string> roles{"admin", "writer", "reader", "freebusy"};
  int pages = 0, saved = 0, refused = 0;
  for (int step = 0; step < 60; ++step) {
    const Shown before = shown();
    const int action = static_cast<int>(random() % 6);
    if (action == 0 && !before.empty()) {
      stage_access_change(records, staged(before[random() % before.size()].first, ""), roles[random() % 4]);
    } else if (action == 1 && !before.empty()) {
      stage_access_change(records, staged(before[random() % before.size()].first, ""), std::nullopt);
    } else if (action == 2) {
      std::lock_guard guard(records.state->lock);
      const std::string id = random() % 3 == 0 ? std::string() : "n-" + std::to_string(random() % 8);
      auto& rows = records.state->state.staged_rows;
      if (!id.empty() && std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.principal_id == id; })) {
        rows.push_back(with_details(id, "reader", {id, "New"}, nullptr));
        ++records.state->state.edits;
      }
    } else if (action == 3) {
      start_access_page(records, session(), "cal-s");
      if (records.task_slot->busy()) {
        host::wait_for_outcome(records.task_slot, *test.waker);
        if (sharing_take_page_outcome(records)) ++pages;
        else (void)sharing_take_apply_outcome(records, "cal-s", session());
        // Every row shown before is still there as it was.
        const Shown after = shown();
        for (const auto& row : before)
          EXPECT_NE(std::find(after.begin(), after.end(), row), after.end()) << step << " " << row.first;
      }
    } else {
      const int kind = static_cast<int>(random() % 4);
      if (kind == 0) standin.push_reply("VAPI_BatchApplyCalendarAccess", ServiceReply::fail("VAPI_BatchApplyCalendarAccess", "300400"));
      if (kind == 1) veltan.drop_after_apply("VAPI_BatchApplyCalendarAccess", 2);
      const std::size_t batches = veltan.applied("VAPI_BatchApplyCalendarAccess");
      // The people the dialog knows of: the loaded grants and the list.
      std::set<std::string> known;
      const SharingDialogState at_save = state();
      for (const AccessEntry& entry : at_save.snapshot->access) known.insert(entry.texts.at(2));
      for (const auto& row : before) known.insert(row.first);
      save_calendar_access_changes(records, calendar, session());
      if (!records.task_slot->busy()) continue;  // nothing to save
      host::wait_for_outcome(records.task_slot, *test.waker);
      const SharingApplyTaken taken = sharing_take_apply_outcome(records, "cal-s", session());
      if (taken.reload_started) {
        host::wait_for_outcome(records.load_slot, *test.waker);
        (void)sharing_take_load_outcome(records);
      }
      if (veltan.applied("VAPI_BatchApplyCalendarAccess") > batches) {
        // Applied: of the people the dialog knew, the service holds exactly
        // the list shown at Save (grants on pages never loaded stay).
        Shown held;
        for (const Row& row : veltan.access_grants("cal-s"))
          if (row.at(15) == "user" && known.contains(row.at(16))) held.emplace_back(row.at(16), row.at(14));
        Shown wanted = before;
        std::sort(held.begin(), held.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(held, wanted) << step;
        ++saved;
      } else {
        EXPECT_EQ(shown(), before) << step;  // refused: the list stays as it was
        ++refused;
      }
    }
  }
  for (const auto& call : standin.calls_of("VAPI_BatchApplyCalendarAccess"))
    for (const auto& row : call.request->p4) EXPECT_FALSE(row.at(2).empty());
  // The sequence went through every path.
  EXPECT_GT(pages, 0);
  EXPECT_GT(saved, 1);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace daxo_app_shared::veltan
