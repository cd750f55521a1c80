/*
 * Drives the calendar administration calls against a scripted service and checks both what they
 * return and which request fields they send. Pure functions run as plain tests over tables of
 * cases, while everything that sends a request goes through the CalendarAdmin fixture, which
 * supplies a session, a recording picker UI and one task slot. A test queues a reply with
 * push_reply when it needs a particular answer; otherwise the scripted service answers from the
 * data put into it. Outcomes of slot tasks arrive asynchronously, so they are taken with
 * wait_for_outcome before the slot is used again.
 */
#include "core/veltan/calendar_admin/calendar_admin.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/ids/uuid.hpp"
#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::veltan {
namespace {

namespace qt = daxo::quorrel_time;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

// ----- working time zone --------------------------------------------------

TEST(WorkingTimeZone, OptionsAndPreset) {
  // Equal sizes and strictly rising values together show that the options are sorted and hold no
  // duplicate.
  const auto options = working_time_zone_options();
  const auto& names = qt::time_zone_names();
  ASSERT_EQ(options.size(), names.size());  // the layer's list has no repeats
  for (std::size_t i = 1; i < options.size(); ++i) EXPECT_LT(options[i - 1].value, options[i].value);
  EXPECT_TRUE(std::any_of(options.begin(), options.end(),
                          [](const ZoneOption& o) { return o.value == "UTC" && o.label == "UTC"; }));

  // Asserted before use, because a null here would silently turn the first case below into the one
  // without a system zone.
  const qt::TimeZone* berlin = qt::find_time_zone("Europe/Berlin");
  ASSERT_TRUE(berlin);
  struct Case {
    const qt::TimeZone* system;
    std::optional<std::string> stored;
    std::string preset;
  };
  // The system zone wins over a stored one. Without it the stored text is trimmed and used if it
  // names a known zone, so " Asia/Tokyo\n" gives "Asia/Tokyo". An unknown name and no name at all
  // both end at "UTC".
  for (const Case& c : {Case{berlin, "Asia/Tokyo", "Europe/Berlin"}, Case{nullptr, " Asia/Tokyo\n", "Asia/Tokyo"},
                        Case{nullptr, "Mars/Base", "UTC"}, Case{nullptr, std::nullopt, "UTC"}}) {
    EXPECT_EQ(working_time_zone_preset(c.system, c.stored), c.preset);
  }
}

// The option picker and message dialog as the host gives them.
class RecordingPickerUi final : public WorkingZonePickerUi {
 public:
  // Keeps the whole request with its completion, so a test can play the user's choice later, and
  // more than once.
  void open_option_picker(PickerRequest request) override {
    std::lock_guard guard(lock);
    pickers.push_back(std::move(request));
  }
  void open_message(std::string title, std::string body, std::string close_text) override {
    std::lock_guard guard(lock);
    // Stored in the order title, body, close text; tests read the body as element 1.
    messages.push_back({std::move(title), std::move(body), std::move(close_text)});
  }
  std::mutex lock;
  std::vector<PickerRequest> pickers;
  std::vector<std::vector<std::string>> messages;
};

// Shared setup of the tests that need a session. One slot serves all tasks of a test, so a second
// task can start only after the first outcome was taken.
class CalendarAdmin : public testing::VeltanSession {
 protected:
  std::shared_ptr<RecordingPickerUi> ui = std::make_shared<RecordingPickerUi>();
  ClientTaskSlotHandle<CalendarTaskOutcome> slot = make_client_task_slot<CalendarTaskOutcome>();
  // The account signed in now, as the picker state sees it. Tests change it after the state was
  // built, to play a switch of account or a sign-out.
  std::optional<zrcore::SessionCredentials> current;

  // A real picker lets its completion go once it closed; the recording one
  // keeps every request until here.
  void TearDown() override {
    // The requests go before the base class ends the session, so no completion kept here outlives
    // that step.
    ui->pickers.clear();
    VeltanSession::TearDown();
  }

  // Starts with the state's own session and the current one equal. The callback reads `current`
  // when it is called, not when the state is built, so later changes to the member take effect in
  // a state that already exists.
  WorkingTimeZonePickerState picker_state() {
    current = session_credentials_clone();
    return WorkingTimeZonePickerState{session_credentials_clone(), slot, ui, [this] { return current; }};
  }
  CalendarTaskOutcome wait_for_outcome() {
    while (!slot->has_outcome()) EXPECT_TRUE(test.waker->wait_for_wakes(test.waker->wakes() + 1));
    // Taking the outcome empties the slot, which lets the next task start on it.
    auto outcome = slot->take_outcome();
    // Alternative 0 is the task's own result. A failed save also arrives here, as a
    // CalendarTaskFailure inside that result, so this check does not rule one out.
    EXPECT_EQ(outcome->index(), 0u);
    return std::get<0>(*outcome);
  }
};

TEST_F(CalendarAdmin, WorkingZonePickerSavesTheChosenZone) {
  // The system zone callback returns null, so the preset has to come from the stored "Asia/Tokyo".
  open_working_time_zone_picker(picker_state(), "Asia/Tokyo", [] { return nullptr; });
  ASSERT_EQ(ui->pickers.size(), 1u);
  // The reference stays valid only while no further picker is opened, since that could move the
  // vector's elements.
  auto& picker = ui->pickers[0];
  EXPECT_EQ(picker.label, "Working time zone");
  EXPECT_EQ(picker.picker_text, "Select");
  EXPECT_EQ(picker.preset, "Asia/Tokyo");
  EXPECT_EQ(picker.options.size(), qt::time_zone_names().size());

  picker.done(std::nullopt);  // dismissed: nothing sent, nothing shown
  EXPECT_TRUE(standin.calls_of("VAPI_SetWorkingTimeZone").empty());
  EXPECT_TRUE(ui->messages.empty());

  // The same request is completed a second time, which works because the recorder still holds it.
  // No reply is queued, so the scripted service answers with the zone it was sent.
  picker.done("Europe/Berlin");
  auto saved = wait_for_outcome();
  // Asserted first, since the std::get below throws on another alternative.
  ASSERT_EQ(saved.index(), 3u);
  const auto& zone = std::get<WorkingTimeZoneSaved>(saved);
  EXPECT_EQ(zone.owner_key, "u-1");
  EXPECT_EQ(zone.first, "account");
  EXPECT_EQ(zone.second, "Europe/Berlin");

  // A confirmed change whose reply names no zone keeps the chosen one.
  standin.push_reply("VAPI_SetWorkingTimeZone", ServiceReply::success("VAPI_SetWorkingTimeZone"));
  picker.done("Asia/Tokyo");
  auto empty_reply = wait_for_outcome();
  // The chosen name fills the gap, but the first field has no such fallback and stays empty.
  EXPECT_EQ(std::get<WorkingTimeZoneSaved>(empty_reply).second, "Asia/Tokyo");
  EXPECT_EQ(std::get<WorkingTimeZoneSaved>(empty_reply).first, "");

  // Two calls for three completions: the dismissal sent nothing.
  const auto calls = standin.calls_of("VAPI_SetWorkingTimeZone");
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].request->p3.size(), 2u);
  EXPECT_EQ(calls[0].request->p3[0], "Europe/Berlin");
  // The second field is a UUID made for each call, so two saves never carry the same one.
  EXPECT_TRUE(ids::parse_uuid_text(calls[0].request->p3[1]).ok());
  EXPECT_NE(calls[0].request->p3[1], calls[1].request->p3[1]);

  // The revision is compared with its value just before, because it is not tied to this fixture
  // and need not start at zero.
  const std::uint64_t revision = calendar_change_revision();
  note_working_time_zone_changed();
  EXPECT_EQ(calendar_change_revision(), revision + 1);
}

TEST_F(CalendarAdmin, WorkingZonePickerRefusals) {
  // Built for the first account and kept for the whole test; only `current` changes under it.
  auto state = picker_state();
  // Another account signed in meanwhile.
  auto other = session_credentials_clone();
  other.user_uuid = "u-2";
  current = other;
  // The state's session and the current one now differ in user, so the choice is refused with a
  // message and no request.
  on_working_time_zone_chosen(state, "UTC");
  current = std::nullopt;  // signed out
  on_working_time_zone_chosen(state, "UTC");
  // A calendar task already running on the slot.
  current = session_credentials_clone();
  // The gate keeps the reply back after the change was applied, so the slot stays busy for as long
  // as the test needs.
  auto gate = std::make_shared<ReplyGate>();
  veltan.hold_after_apply("VAPI_SetWorkingTimeZone", gate);
  on_working_time_zone_chosen(state, "UTC");
  // Waiting here makes sure that the first request reached the service before the second choice is
  // made.
  ASSERT_TRUE(gate->wait_until_held());
  on_working_time_zone_chosen(state, "Europe/Berlin");
  // The release has to come before the wait, as the held task cannot deliver an outcome until
  // then.
  gate->release();
  wait_for_outcome();

  const std::vector<std::string> sign_in{"Working time zone", "Sign in again before changing calendars.", "Close"};
  // Two refusals for the account and one for the busy slot; the task that ran showed no message.
  ASSERT_EQ(ui->messages.size(), 3u);
  EXPECT_EQ(ui->messages[0], sign_in);
  EXPECT_EQ(ui->messages[1], sign_in);
  EXPECT_EQ(ui->messages[2][1], "task already in progress");
  // Only the first "UTC" choice on the free slot was sent. The three refused choices never became
  // requests.
  EXPECT_EQ(standin.calls_of("VAPI_SetWorkingTimeZone").size(), 1u);

  // A failed save is a failure outcome with the error's text.
  standin.push_reply("VAPI_SetWorkingTimeZone", ServiceReply::http_status(503));
  // The slot is free again because wait_for_outcome took the previous outcome.
  on_working_time_zone_chosen(state, "UTC");
  auto failed = wait_for_outcome();
  // Index 0 of the inner variant is the failure, unlike index 0 of the outer one checked in
  // wait_for_outcome.
  ASSERT_EQ(failed.index(), 0u);
  EXPECT_FALSE(std::get<CalendarTaskFailure>(failed).text.empty());
}

// ----- calendar patch and list loader ---------------------------------------

TEST_F(CalendarAdmin, PatchAndListLoader) {
  Row owned = VeltanStandIn::calendar_row("cal-a", 23);
  // Columns 9 to 11 get distinct texts, so a value taken from the wrong column would show.
  owned[9] = "c9";
  owned[10] = "c10";
  owned[11] = "c11";
  veltan.add_calendar(owned);

  CalendarPatch primary;
  primary.calendar_id = "cal-a";
  primary.row_column_11 = "c11";
  primary.primary = Switch::On;
  // The same patch is sent twice, so that the two requests can be compared field by field below.
  auto first = run(veltan_patch_calendar(client(), primary));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first->at(0), "cal-a");
  auto second = run(veltan_patch_calendar(client(), primary));
  ASSERT_TRUE(second.ok());
  const auto calls = standin.calls_of("VAPI_PatchCalendar");
  const auto& p3 = calls[0].request->p3;
  ASSERT_EQ(p3.size(), 12u);
  EXPECT_EQ(p3[0], "cal-a");
  // Fields that the patch leaves unset are sent as empty texts, which keeps the positions of the
  // others fixed.
  for (std::size_t i : {1, 2, 3, 4, 5, 9, 10, 11}) EXPECT_EQ(p3[i], "") << i;
  // Column 11 of the row travels as field 6, so row positions and request positions are not the
  // same.
  EXPECT_EQ(p3[6], "c11");
  EXPECT_EQ(p3[8], "1");
  EXPECT_TRUE(ids::parse_uuid_text(p3[7]).ok());
  // The UUID belongs to the call and not to the patch: repeating an identical patch makes a new
  // one.
  EXPECT_NE(p3[7], calls[1].request->p3[7]);

  CalendarPatch from_short_row;
  // A row of 11 columns ends at index 10. Columns 9 and 10 therefore fill fields 4 and 5 with "x",
  // while column 11 does not exist and field 6 stays empty.
  from_short_row.take_row_columns(Row(11, "x"));
  from_short_row.allow_past_change = Switch::Off;
  const auto fields = calendar_patch_fields(from_short_row, "id");
  EXPECT_EQ(fields[4], "x");
  EXPECT_EQ(fields[5], "x");
  EXPECT_EQ(fields[6], "");
  // Off is sent as "0", which differs from the empty text of a switch that was not set.
  EXPECT_EQ(fields[11], "0");
  // A success that carries no row is still a success and yields an empty row.
  standin.push_reply("VAPI_PatchCalendar", ServiceReply::success("VAPI_PatchCalendar"));
  EXPECT_TRUE(run(veltan_patch_calendar(client(), primary))->empty());

  veltan.set_working_time_zone({"account", "Asia/Tokyo"});
  auto listing = run(veltan_load_calendar_list("u-1", client()));
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->own_calendars.size(), 1u);
  EXPECT_EQ(listing->working_time_zone->zone_name, "Asia/Tokyo");

  // The count is taken before the failures, because the successful load above already asked for
  // the shared calendars.
  const std::size_t shared_before = standin.calls_of("VAPI_ListSharedCalendars").size();
  standin.push_reply("VAPI_ListCalendars", ServiceReply::http_status(500));
  EXPECT_FALSE(run(veltan_load_calendar_list("u-1", client())).ok());
  // When the own calendars fail, the load ends before it asks for the shared ones.
  EXPECT_EQ(standin.calls_of("VAPI_ListSharedCalendars").size(), shared_before);
  standin.push_reply("VAPI_ListSharedCalendars", ServiceReply::http_status(500));
  EXPECT_FALSE(run(veltan_load_calendar_list("u-1", client())).ok());
  // The zone is optional, unlike the two calendar lists: its failure leaves the field empty and
  // the load succeeds.
  standin.push_reply("VAPI_GetWorkingTimeZone", ServiceReply::http_status(500));
  auto without_zone = run(veltan_load_calendar_list("u-1", client()));
  ASSERT_TRUE(without_zone.ok());
  EXPECT_FALSE(without_zone->working_time_zone);
  EXPECT_EQ(without_zone->owner_key, "u-1");
}

// ----- access listing -------------------------------------------------------

TEST(CalendarAccess, PagingNumbersAndRows) {
  // Expected numbers for each set of reply texts, read from positions 1 to 3 as total, offset and
  // limit.
  struct Case {
    std::vector<std::string> p3;
    std::uint64_t total, offset, limit;
  };
  RObj reply;
  // Three widths around the 14 card columns: exactly a card, a card with two texts after it, and a
  // row that ends inside the card.
  reply.p4 = {Row(14, "c"), Row(16, "d"), Row(5, "e")};
  // A number that is absent or unreadable falls back: the total to the 3 rows received, offset and
  // limit to the 4 and 9 passed in. "+12" counts as 12, while "-3", "" and a lone "+" are
  // unreadable.
  for (const Case& c : {Case{{"x", "7", "20", "50"}, 7, 20, 50}, Case{{"x", "+12"}, 12, 4, 9},
                        Case{{"x", "-3", "", "+"}, 3, 4, 9}, Case{{}, 3, 4, 9}}) {
    reply.p3 = c.p3;
    const auto page = read_calendar_access_page(reply, 4, 9);
    EXPECT_EQ(std::tie(page.total, page.offset, page.limit), std::tie(c.total, c.offset, c.limit));
  }
  const auto page = read_calendar_access_page(reply, 0, 50);
  EXPECT_TRUE(page.entries[0].texts.empty());
  // Of 16 columns, the first 14 form the card and the last two become the texts.
  EXPECT_EQ(page.entries[1].texts, (std::vector<std::string>{"d", "d"}));
  EXPECT_EQ(page.entries[2].card[4], "e");
  // Reading a card column past the end of a short row gives an empty text instead of failing.
  EXPECT_EQ(page.entries[2].card[5], "");
  EXPECT_EQ(page.entries[2].card[14], "");  // past the last text
  EXPECT_EQ(CalendarAccessEntry{}.card[1], "");
  // Copies of an entry share its card texts.
  const CalendarAccessEntry copy = page.entries[2];
  // Equal addresses prove the sharing; comparing the texts alone would also pass for a deep copy.
  EXPECT_EQ(&copy.card[4], &page.entries[2].card[4]);
  EXPECT_TRUE(page.entries[2].texts.empty());
}

TEST_F(CalendarAdmin, MemberPicturesOnlyFromAllowedHosts) {
  // The route handler is called by the HTTP server rather than by the test body, hence the atomic
  // counter and the lock around the tokens.
  std::atomic<int> served{0};
  std::mutex tokens_lock;
  std::vector<std::string> tokens;
  standin.http().route("/media/pic", [&](const daxo::standin::RecordedRequest& request) {
    ++served;
    std::lock_guard guard(tokens_lock);
    tokens.push_back(request.header("x-tovra-token").value_or(""));
    return daxo::standin::ScriptedReply::text(200, "PNGBYTES", "image/png");
  });
  // Builds a row of 19 columns: 14 for the card, with the picture address in 3 and its token in
  // 10, then the five texts, where "user" and "direct" match the filter used in the listing below.
  auto card = [](std::string picture, std::string token) {
    Row row(14);
    row[0] = "member";
    row[3] = std::move(picture);
    row[10] = std::move(token);
    for (const char* text : {"reader", "user", "member", "", "direct"}) row.emplace_back(text);
    return row;
  };
  // The blanks around address and token are deliberate: the download must still succeed and the
  // token must arrive trimmed.
  veltan.add_access_grant("cal-a", card(" " + standin.base_url() + "/media/pic ", " secret-1 "));
  // Each grant has its own token, so one sent for the wrong picture could be told apart.
  veltan.add_access_grant("cal-a", card("https://media.elsewhere.example/pic", "secret-2"));
  veltan.add_access_grant("cal-a", card("http://192.0.2.7/pic", "secret-3"));
  veltan.add_access_grant("cal-a", card("  ", "secret-4"));
  ServiceSettings settings;
  // Makes the scripted service's own host the one from which pictures may be fetched.
  settings.app_server = standin.base_url();
  // The pictures come through the media download under the process's settings.
  set_service_settings_for_tests(settings);
  // A picture cached by an earlier test would be returned without a download, and the count of one
  // would fail.
  profile_picture_cache_clear();

  auto page = run(veltan_list_calendar_access(client(), "cal-a", "user", "direct", 0, 50));
  // Reset before the first assertion, because a failing ASSERT leaves the test at once and the
  // settings would stay for later tests.
  set_service_settings_for_tests(std::nullopt);
  ASSERT_TRUE(page.ok()) << page.error().to_string();
  ASSERT_EQ(page->entries.size(), 4u);
  EXPECT_EQ(page->total, 4u);
  ASSERT_TRUE(page->entries[0].picture);
  EXPECT_EQ(*page->entries[0].picture, "PNGBYTES");
  // A foreign host, a bare IP address and a blank address leave the entry without a picture but do
  // not fail the listing.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(page->entries[i].picture) << i;
  EXPECT_EQ(served.load(), 1);
  EXPECT_EQ(tokens, (std::vector<std::string>{"secret-1"}));
  const std::vector<std::string> p3 = standin.calls_of("VAPI_ListCalendarAccess")[0].request->p3;
  // Filters that are not used keep their places as empty texts; offset and limit close the list.
  EXPECT_EQ(p3, (std::vector<std::string>{"cal-a", "", "user", "", "", "", "direct", "", "", "0", "50"}));
}

// ----- import operations ------------------------------------------------------

constexpr const char* kJob = "0189abcd-ef01-7abc-8def-0123456789ab";
// Differs from kJob in the last digit only, so mixing up the two would be noticed.
constexpr const char* kCal = "0189abcd-ef01-7abc-8def-0123456789ac";

TEST(CalendarImport, ReplyTexts) {
  // The eight texts are job, target, status, next batch index, imported count, time zone, source
  // kind and target mode. The "+12" checks that a leading plus is accepted.
  const std::vector<std::string> good{kJob, kCal, "open", "+12", "3", "UTC", "ics", "new"};
  EXPECT_EQ(import_job_from_reply_texts(good)->next_batch_index, 12u);
  struct Case {
    std::vector<std::string> texts;
    std::string error;
  };
  // Changes one text of a copy, so each case differs from a valid reply in a single place.
  auto with = [&](std::size_t i, std::string v) {
    auto t = good;
    t[i] = std::move(v);
    return t;
  };
  auto seven = good;
  seven.pop_back();
  // A bad status in the short row shows that the length is checked before the status.
  seven[2] = "bad";
  auto nine = good;
  nine.push_back("x");
  // The status must match exactly, in case and in spelling. Error positions count from zero within
  // the UUID itself: in the braced form the `X` is reported at 35, the last of 36 characters, with
  // the opening brace left out.
  for (const Case& c : {Case{seven, "Invalid import checkpoint row"}, Case{nine, "Invalid import checkpoint row"},
                        Case{with(2, "Complete"), "Invalid import checkpoint status"},
                        Case{with(2, "canceled"), "Invalid import checkpoint status"},
                        Case{with(0, "job-1"),
                             "Invalid import job ID: invalid UUID length: expected one of [36, 32, 34, 38, 45], found 5"},
                        Case{with(1, ""),
                             "Invalid import target ID: invalid UUID length: expected one of [36, 32, 34, 38, 45], found 0"},
                        Case{with(0, "{0189abcd-ef01-7abc-8def-0123456789aX}"),
                             "Invalid import job ID: invalid UUID character `X` at position 35"},
                        Case{with(1, "0189abcdef017abc8def0123456789ag"),
                             "Invalid import target ID: invalid UUID character `g` at position 31"},
                        Case{with(2, "completed"), "Invalid import checkpoint status"},
                        Case{with(3, "-0"), "invalid digit found in string"},
                        Case{with(4, ""), "cannot parse integer from empty string"},
                        Case{with(4, "12a"), "invalid digit found in string"}}) {
    EXPECT_EQ(import_job_from_reply_texts(c.texts).error().to_string(), c.error);
  }
  // A bad status is named before a bad identifier.
  auto both = with(2, "completed");
  both[0] = "job-1";
  EXPECT_EQ(import_job_from_reply_texts(both).error().to_string(), "Invalid import checkpoint status");
  // The four standard forms pass and are kept exactly as received.
  for (const char* form : {"0189ABCD-EF01-7ABC-8DEF-0123456789AB", "0189abcdef017abc8def0123456789ab",
                           "{0189abcd-ef01-7abc-8def-0123456789ab}", "URN:uuid:0189abcd-ef01-7abc-8def-0123456789ab"}) {
    // Both identifiers take the same forms, and the received spelling is not normalised.
    auto job = import_job_from_reply_texts(with(0, form));
    ASSERT_TRUE(job.ok()) << form;
    EXPECT_EQ(job->import_uuid, form);
    EXPECT_TRUE(import_job_from_reply_texts(with(1, form)).ok()) << form;
  }
}

TEST(CalendarImport, CheckpointValidation) {
  // One ledger runs through all cases, and each accepted job becomes the baseline for the next
  // one, so the order of the table matters.
  ImportLedger ledger;
  ledger.begin.source_kind = "ics";
  ledger.begin.target_mode = "existing";
  ledger.begin.target_calendar_uuid = kCal;
  // The batches hold 2, 1 and 3 records. A checkpoint at index 0, 1, 2 or 3 must therefore report
  // 0, 2, 3 or 6 imported records.
  ledger.batches = {{0, "b0", {"d", "d"}}, {1, "b1", {"d"}}, {2, "b2", {"d", "d", "d"}}};
  const CalendarImportJob base{kJob, kCal, "open", 0, 0, "UTC", "ics", "existing"};
  auto job = [&](auto change) {
    CalendarImportJob j = base;
    change(j);
    return j;
  };
  struct Case {
    CalendarImportJob job;
    std::string error;  // empty: accepted and saved
  };
  // After index 2 with 3 records is saved, index 1 with 2 records is consistent in itself but lies
  // behind it. Index 4 is past the three batches, and "complete" is accepted only at index 3 with
  // all 6 records.
  const std::vector<Case> cases{
      {base, ""},
      {job([](auto& j) { j.imported_count = 1; }), "Import checkpoint does not match saved source records"},
      {job([](auto& j) { j.source_kind = "csv"; }), "Import checkpoint belongs to a different request"},
      {job([](auto& j) { j.calendar_uuid = kJob; }), "Import target changed"},
      {job([](auto& j) { j.next_batch_index = 2, j.imported_count = 3; }), ""},
      {job([](auto& j) { j.next_batch_index = 2, j.imported_count = 3; }), ""},  // equal index passes
      {job([](auto& j) { j.next_batch_index = 1, j.imported_count = 2; }), "Import checkpoint moved backwards"},
      {job([](auto& j) { j.import_uuid = kCal, j.next_batch_index = 2, j.imported_count = 3; }),
       "Import identity changed"},
      {job([](auto& j) { j.next_batch_index = 4; }), "Import checkpoint exceeds saved upload"},
      {job([](auto& j) { j.status = "complete", j.next_batch_index = 2, j.imported_count = 3; }),
       "Import closed before all source records were accepted"},
      {job([](auto& j) { j.status = "complete", j.next_batch_index = 3, j.imported_count = 6; }), ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Copied before the call, to show that a refused checkpoint leaves the saved job as it was.
    const auto before = ledger.job;
    const daxo::Status checked = import_checkpoint_validate(ledger, cases[i].job);
    if (cases[i].error.empty()) {
      EXPECT_TRUE(checked.ok()) << i << ": " << checked.error().to_string();
      EXPECT_EQ(ledger.job, cases[i].job) << i;
    } else {
      // The word "accepted" is compared in place of an error when a bad checkpoint passes, so
      // error() is not read from a successful status.
      EXPECT_EQ(checked.ok() ? std::string("accepted") : checked.error().to_string(), cases[i].error) << i;
      EXPECT_EQ(ledger.job, before) << i;
    }
  }
  // Another target mode does not compare the calendar.
  ImportLedger fresh;
  // No job has been saved in this ledger, so the finished job of the other one cannot influence
  // the result.
  fresh.begin = ledger.begin;
  fresh.begin.target_mode = "new";
  EXPECT_TRUE(import_checkpoint_validate(fresh, job([](auto& j) { j.target_mode = "new", j.calendar_uuid = kJob; })).ok());
}

TEST_F(CalendarAdmin, ImportJobOperations) {
  BeginCalendarImport begin;
  begin.request_uuid = kJob;
  begin.source_kind = "ics";
  begin.target_mode = "existing";
  begin.target_calendar_uuid = kCal;
  begin.working_time_zone = "UTC";
  auto opened = run(veltan_begin_calendar_import(client(), begin));
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_EQ(opened->status, "open");
  EXPECT_EQ(opened->calendar_uuid, kCal);
  EXPECT_EQ(standin.calls_of("VAPI_BeginCalendarImport")[0].request->p3.size(), 10u);
  EXPECT_EQ(standin.calls_of("VAPI_BeginCalendarImport")[0].request->p3[2], "canonical_events_v1");
  // Looked up by the identifier the service returned, which need not be the request's own.
  EXPECT_EQ(run(veltan_get_calendar_import(client(), opened->import_uuid))->import_uuid, opened->import_uuid);
  auto cancelled = run(veltan_cancel_calendar_import(client(), opened->import_uuid, kCal));
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->status, "cancelled");
  EXPECT_EQ(standin.calls_of("VAPI_CancelCalendarImport")[0].request->p3,
            (std::vector<std::string>{opened->import_uuid, kCal}));

  // Takes the stored texts, spoils only the status and puts them back, so the error can come from
  // nothing else.
  auto broken = veltan.import_job(opened->import_uuid);
  broken[2] = "Done";
  veltan.set_import_job(broken);
  // A reply that arrives successfully still passes through the checks of
  // import_job_from_reply_texts.
  EXPECT_EQ(run(veltan_get_calendar_import(client(), opened->import_uuid)).error().to_string(),
            "Invalid import checkpoint status");
}

}  // namespace
}  // namespace daxo_app_shared::veltan
