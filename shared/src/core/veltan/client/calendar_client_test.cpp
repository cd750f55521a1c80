#include "core/veltan/client/calendar_client.hpp"

#include <gtest/gtest.h>

#include "core/veltan/client/calendar_rows.hpp"
#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"

namespace daxo_app_shared::veltan {
namespace {

namespace cal = daxo::quorrel_widgets::calendar;

using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

// An edit identity. A client built with one has its event changes journaled, while a bare
// `client()` sends without one, so the same request can end in a different error text.
constexpr const char* kEdit1 = "0189abcd-ef01-7abc-8def-0123456789ab";

Row calendar(std::string id, std::size_t width) { return VeltanStandIn::calendar_row(std::move(id), width); }

// An owner's calendar counts as shared only through its flag or its member count, any other named
// role counts as shared by itself, and a blank role does not. Where flag and count sit depends on
// the width: 20 and 21 at width 23, 18 and 19 at width 21.
TEST(CalendarRows, SharedMarks) {
  struct Case {
    std::size_t width;
    std::string role;
    std::size_t flag_column;
    std::string flag;
    std::size_t count_column;
    std::string count;
    bool shared;
  };
  const Case cases[] = {
      {23, "owner", 20, "Yes", 21, "0", true},      // the flag, any case
      {23, " OWNER ", 20, "0", 21, "3", true},      // members counted
      {23, "owner", 20, "0", 21, "0", false},       // kept to oneself
      {21, "owner", 18, "1", 19, "0", true},        // the older layout's columns
      {21, "owner", 20, "true", 21, "", false},     // not the columns that layout reads
      {23, "writer", 20, "0", 21, "0", true},       // shared with the user
      {16, "", 20, "", 21, "", false},              // no role
  };
  for (const Case& c : cases) {
    // Built with at least 22 columns, then cut to the case's width. The guards below skip columns
    // that were cut off: at width 21 the count for column 21 is not written, and at width 16 only
    // the role in column 15 is.
    Row row = calendar("c", std::max<std::size_t>(c.width, 22));
    row.resize(c.width);
    if (c.width > 15) row[15] = c.role;
    if (c.flag_column < c.width) row[c.flag_column] = c.flag;
    if (c.count_column < c.width) row[c.count_column] = c.count;
    EXPECT_EQ(calendar_row_is_shared(row), c.shared) << c.width << " " << c.role << " " << c.flag << " " << c.count;
  }
}

// Columns 15 and 16 of the 17-wide layout move to 18 and 19 of the current 23, with "yes"
// rewritten as "1", the role filled in as "owner" and the gap left empty. Code that reads by fixed
// column must therefore normalise a row first.
TEST(CalendarRows, LayoutsAndOwnership) {
  Row old17 = calendar("c", 17);
  old17[15] = "0";
  old17[16] = "yes";
  Row n = veltan_normalize_calendar_row(old17);
  ASSERT_EQ(n.size(), 23u);
  EXPECT_EQ(n[15], "owner");
  EXPECT_EQ(n[16], "");
  EXPECT_EQ(n[17], "");
  EXPECT_EQ(n[18], "0");
  EXPECT_EQ(n[19], "1");

  // The owner check needs more than the role, which matches in any letter case: the flag or a
  // number above zero must back it. With flag "0" and number "0" the same row fails, and "+12",
  // read as 12, makes it pass again.
  Row current = calendar("c", 23);
  current[15] = "Owner";
  current[20] = "TRUE";
  EXPECT_TRUE(calendar_row_is_owner(current));
  current[20] = "0";
  current[21] = "0";
  EXPECT_FALSE(calendar_row_is_owner(current));
  current[21] = "+12";
  EXPECT_EQ(calendar_row_owner_number(current), 12u);
  EXPECT_TRUE(calendar_row_is_owner(current));

  // At width 20, column 17 may hold a number or a name. "42" reads as a number and yields no name,
  // while " Ann " comes back with its spaces.
  Row old20 = calendar("c", 20);
  old20[17] = "42";
  EXPECT_EQ(calendar_row_owner_name(old20), "");
  old20[17] = " Ann ";
  EXPECT_EQ(calendar_row_owner_name(old20), " Ann ");
  // The 21-wide layout keeps flag, number and name in 18, 19 and 20; normalising moves the name to
  // 22.
  Row old21 = calendar("c", 21);
  old21[15] = "owner";
  old21[18] = "yes";
  old21[19] = "9";
  old21[20] = "Bo";
  EXPECT_TRUE(calendar_row_is_owner(old21));
  EXPECT_EQ(calendar_row_owner_number(old21), 9u);
  Row shared = veltan_normalize_shared_calendar_row(old21);
  EXPECT_EQ(shared[22], "Bo");
  EXPECT_EQ(shared[15], "owner");
  // Rows of the current width or longer are kept whole.
  Row longer = calendar("c", 25);
  longer[24] = "extra";
  EXPECT_EQ(veltan_normalize_calendar_row(longer), longer);

  // The ownership merge widens the 17-wide row to 23 and fills 20 to 22 from the other row, flag
  // rewritten from "yes" to "1". The name-only merge sets column 22 and leaves the extra column 24
  // in place.
  Row merged = merge_calendar_row_ownership(calendar("c", 17), old21);
  ASSERT_EQ(merged.size(), 23u);
  EXPECT_EQ(merged[20], "1");
  EXPECT_EQ(merged[21], "9");
  EXPECT_EQ(merged[22], "Bo");
  EXPECT_EQ(merge_calendar_row_owner_name(longer, old21)[22], "Bo");
  EXPECT_EQ(merge_calendar_row_owner_name(longer, old21)[24], "extra");
}

// The texts are total, offset and page size. Two texts count as missing metadata rather than
// invalid. The numbers are unsigned: a leading plus is accepted, but "-0" is refused although its
// value is zero.
TEST(CalendarRows, PageMetadata) {
  EXPECT_EQ(parse_page_metadata({"1", "+0", "200"})->offset, 0u);
  EXPECT_EQ(parse_page_metadata({"1", "0"}).error().to_string(), "Calendar pagination metadata is missing");
  EXPECT_EQ(parse_page_metadata({"1", "-0", "200"}).error().to_string(),
            "Calendar pagination metadata is invalid: invalid digit found in string");
}

TEST(EventRows, RequestedWindows) {
  RequestedWindowList list;
  // Six windows become three: the blank id and the empty span from 5 to 5 are dropped, the
  // repeated "b" is merged, and the rest are sorted by id and then start. The sorting is what lets
  // the next call, with another order, compare as equal.
  normalize_requested_windows(list, {{"b", 1, 2}, {" ", 1, 2}, {"a", 5, 5}, {"a", 3, 4}, {"b", 1, 2}, {"a", 1, 9}});
  EXPECT_EQ(list.windows, (std::vector<RequestedWindow>{{"a", 1, 9}, {"a", 3, 4}, {"b", 1, 2}}));
  EXPECT_EQ(list.generation, 1u);
  normalize_requested_windows(list, {{"b", 1, 2}, {"a", 3, 4}, {"a", 1, 9}});
  EXPECT_EQ(list.generation, 1u);  // the same list: kept, no new generation
  // At its highest value the counter stays put although the list does change to empty; wrapping to
  // zero would make a new list look older than the one before.
  list.generation = UINT64_MAX;
  normalize_requested_windows(list, {});
  EXPECT_TRUE(list.windows.empty());
  EXPECT_EQ(list.generation, UINT64_MAX);
}

TEST(Reminders, DefinitionRows) {
  // Builds a definition row as the service returns it, 12 texts wide. A timed reminder fills only
  // the offset in column 1; a special-day one leaves that blank and fills day and time in 5 and 6.
  auto def = [](std::string offset, std::string day = "", std::string time = "", std::string audience = "personal") {
    Row row(12);
    row[0] = "d";
    row[1] = std::move(offset);
    row[2] = std::move(audience);
    row[3] = "notification";
    row[5] = std::move(day);
    row[6] = std::move(time);
    row[7] = "normal";
    return row;
  };
  const std::string k28 =
      "Reminders must be between zero and 28 days before the event. Re-edit reminders after changing the event type.";
  const std::string kSpecial =
      "Special-day reminders need a day and local time. Re-edit reminders after changing the event type.";
  const std::string kTiming = "Veltan returned invalid reminder timing.";
  struct Case {
    Row row;
    std::string error;
  };
  // One text below the 12 that a definition needs, so it is refused for its width although the
  // texts it still has are good.
  Row short_row = def("600000");
  short_row.resize(11);
  // 28 days are 2419200000 ms, so 2419200001 is the first offset past the limit. Special days take
  // a day offset from -28 up, with 1 already too late, and a time below 1440, the minutes in a
  // day. Text that is not a plain whole number, such as "6e5" or one with a leading space, gets
  // the timing error instead of a range error.
  const Case cases[] = {
      {def("600000"), ""},
      {def("0"), ""},
      {def("+600000"), ""},
      {def("2419200001"), k28},
      {def("-1"), k28},
      {def("", "-2", "540"), ""},
      {def("", "1", "540"), kSpecial},
      {def("", "-29", "540"), kSpecial},
      {def("", "-2", "1440"), kSpecial},
      {def("", "-2", ""), kSpecial},
      {def("+"), kTiming},
      {def("6e5"), kTiming},
      {def(" 600000"), kTiming},
      {def("600000", "", "", "Personal"), "Choose a reminder audience."},
      {short_row, "Veltan returned an incomplete reminder definition."},
  };
  for (const Case& c : cases) {
    auto r = event_reminder_from_row(c.row);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so the error is not read from a
      // result that succeeded.
      EXPECT_TRUE(r.ok()) << c.row[1] << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok()) << c.row[1];
      EXPECT_EQ(r.error().to_string(), c.error) << c.row[1];
    }
  }
  // The written row has six texts in another order than the row read: audience, delivery, offset,
  // day, time, importance. The definition id is left out, and the timing fields that do not apply
  // stay empty.
  EventReminder special = *event_reminder_from_row(def("", "-2", "540"));
  EXPECT_EQ(event_reminder_to_row(special), (Row{"personal", "notification", "", "-2", "540", "normal"}));
  EventReminder timed = *event_reminder_from_row(def("600000"));
  EXPECT_EQ(event_reminder_to_row(timed), (Row{"personal", "notification", "600000", "", "", "normal"}));
  // A reminder that is valid for one kind of event fails for the other, which is why both messages
  // ask for a new edit after the event type changes.
  EXPECT_EQ(validate_event_reminder(timed, true).error().to_string(), kSpecial);
  EXPECT_EQ(validate_event_reminder(special, false).error().to_string(), k28);
}

TEST(EventSaveRules, VersionStepAndWriteFields) {
  struct Case {
    const char* version;
    std::size_t width;
    const char* raised;
  };
  // The widths bracket the edges: 24 is the least that has text 23, 32 stops just short of text
  // 32, and 33 is the first with it. The highest signed value stays as it is instead of
  // overflowing.
  const Case cases[] = {{"41", 36, "42"}, {"abc", 36, "1"}, {"", 33, "1"}, {"-5", 32, "-4"}, {"+7", 24, "8"},
                        {"9223372036854775807", 24, "9223372036854775807"}};
  for (const Case& c : cases) {
    Row row(c.width, "t");
    row[23] = c.version;
    Row raised = row;
    raise_event_row_version(raised);
    EXPECT_EQ(raised[23], c.raised) << c.version;
    if (c.width >= 33) {
      EXPECT_EQ(raised[32], "0");
    }
    // Both changed texts are put back first, so comparing the whole rows shows that no other
    // column was touched.
    raised[23] = row[23];
    if (c.width >= 33) raised[32] = row[32];
    EXPECT_EQ(raised, row) << "only the version (and text 32) change";
  }
  // With 23 texts the last index is 22, so there is no version to raise and the row must come back
  // unchanged.
  Row short_row(23, "t");
  raise_event_row_version(short_row);
  EXPECT_EQ(short_row, Row(23, "t"));

  // Availability and kind are blank here, yet positions 8 and 15 go out as "opaque" and "default".
  // The times are sent as signed decimals and the all-day flag as "1".
  EventCreateRequest create;
  create.texts[0] = "cal";
  create.start_ms = -5;
  create.end_ms = 10;
  create.all_day = true;
  auto p3 = event_create_fields(create, "id", "origin");
  EXPECT_EQ(p3[4], "-5");
  EXPECT_EQ(p3[6], "1");
  EXPECT_EQ(p3[8], "opaque");
  EXPECT_EQ(p3[14], "id");
  EXPECT_EQ(p3[15], "default");
  EXPECT_EQ(p3[21], "origin");
  EventPatchRequest patch;
  // Each text names its own index, so the expected list shows the reordering: the version t2 moves
  // back to stand just before the identity. The 21 texts become 24 with a fixed "default" at 8,
  // the identity at 14 and the origin at 19.
  for (std::size_t i = 0; i < patch.texts.size(); ++i) patch.texts[i] = "t" + std::to_string(i);
  auto q = event_patch_fields(patch, "id", "origin");
  const std::vector<std::string> expected = {"t0",  "t1",  "t3",  "t4",  "t5",  "t6",     "t7",  "t8",
                                             "default", "t9", "t10", "t11", "t12", "t2", "id", "t13",
                                             "t14", "t15", "t16", "origin", "t17", "t18", "t19", "t20"};
  EXPECT_EQ(q, expected);
  SeriesSplitRequest split;
  // Two texts are inserted among the 18: the identity after S4 and "default" after S8. S5 to S8
  // thus move by one place and S9 to S18 by two, which puts S18 at 19.
  for (std::size_t i = 0; i < split.texts.size(); ++i) split.texts[i] = "S" + std::to_string(i + 1);
  auto r = series_split_fields(split, "id");
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(r[3], "S4");
  EXPECT_EQ(r[4], "id");
  EXPECT_EQ(r[8], "S8");
  EXPECT_EQ(r[9], "default");
  EXPECT_EQ(r[10], "S9");
  EXPECT_EQ(r[19], "S18");
}

TEST(FollowingDeletion, IdentityMatchesTheReferenceDigest) {
  std::string hostile = "q\"b\\s";
  // Includes the zero byte, which is why the characters are pushed one at a time. The identity
  // hashes the JSON text byte for byte, so a different escape for a control character, or escaping
  // the slash or the non-ASCII letters, would change it for the same request.
  for (int c = 0; c < 0x20; ++c) hostile.push_back(static_cast<char>(c));
  hostile += "\x7f\u2028\u00e9\U0001F600/";
  FollowingDeletionRequest request{hostile, "series-1", "b\"t", "+7"};
  // Python: json.dumps([...], separators=(",", ":"), ensure_ascii=False), sha256.
  EXPECT_EQ(following_deletion_identity("u-1", request), "020c118a-322b-8ddf-bbfa-f057e851183b");
}

class CalendarClient : public testing::VeltanSession {};

TEST_F(CalendarClient, ListingPagesAndCombines) {
  for (int i = 0; i < 250; ++i) veltan.add_calendar(calendar("own-" + std::to_string(i), 20));
  veltan.add_calendar(calendar("own-0", 23));  // a repeat of a calendar id
  for (int i = 0; i < 3; ++i) veltan.add_shared_calendar(calendar("sh-" + std::to_string(i), 21));
  // One text only: the reader takes it as the first field and leaves the zone name empty instead
  // of failing.
  veltan.set_working_time_zone({"w"});
  auto listing = run(load_session_calendars_task(session_credentials_clone(), "u-1"));
  ASSERT_TRUE(listing.ok()) << listing.error().to_string();
  EXPECT_EQ(listing->own_calendars.size(), 250u);
  EXPECT_EQ(listing->own_calendars[0].size(), 23u);
  EXPECT_EQ(listing->shared_calendars.size(), 3u);
  ASSERT_TRUE(listing->working_time_zone);
  EXPECT_EQ(*listing->working_time_zone, (WorkingTimeZone{"w", ""}));
  auto pages = standin.calls_of("VAPI_ListCalendars");
  ASSERT_EQ(pages.size(), 2u);
  // Offset and page size: the second page starts where the 200 rows of the first ended.
  EXPECT_EQ(pages[1].request->p3, (std::vector<std::string>{"200", "200"}));

  // A failed zone read leaves the zone absent; a shared failure fails the load.
  standin.push_reply("VAPI_GetWorkingTimeZone", ServiceReply::http_status(500));
  auto without_zone = run(load_session_calendars_task(session_credentials_clone(), "u-1"));
  ASSERT_TRUE(without_zone.ok());
  EXPECT_FALSE(without_zone->working_time_zone);
  standin.push_reply("VAPI_ListSharedCalendars", ServiceReply::http_status(502));
  auto failed = run(load_session_calendars_task(session_credentials_clone(), "u-1"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "VAPI_ListSharedCalendars HTTP 502");
}

TEST_F(CalendarClient, AnOvertakenLoadNeverReachesTheSlot) {
  veltan.add_calendar(calendar("a", 23));
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_ListCalendars", gate);
  auto slot = make_client_task_slot<CalendarListing>();
  ASSERT_TRUE(start_session_calendars_load(slot, session_credentials_clone(), "first").ok());
  // The older load must be caught at the gate before the newer one starts; otherwise the newer
  // load's reply could be the one held.
  ASSERT_TRUE(gate->wait_until_held());
  client_task_slot_reset(*slot);  // the host starts a newer load
  ASSERT_TRUE(start_session_calendars_load(slot, session_credentials_clone(), "second").ok());
  ASSERT_TRUE(standin.wait_for_calls(2, "VAPI_ListCalendars"));
  // The newer load ends first; then the older one is let go and ends too.
  for (std::size_t seen = test.waker->wakes(); !slot->has_outcome(); seen = test.waker->wakes())
    ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
  // Counted while the older load is still held, so one more wake-up after the release can be put
  // down to that load.
  const std::size_t wakes = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(standin.wait_for_calls(2, "VAPI_GetWorkingTimeZone"));
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));  // the older load's final wake-up
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->index(), 0u);
  EXPECT_EQ(std::get<0>(*outcome).owner_key, "second");
  EXPECT_FALSE(slot->has_outcome());
}

TEST_F(CalendarClient, ListingGuards) {
  veltan.add_calendar(calendar("a", 23));
  // The service claims five calendars but returns one. The shortfall is an error, so a partial
  // list is not taken for the whole.
  veltan.set_listing_total("VAPI_ListCalendars", "5");
  auto stopped = run(veltan_list_calendars(client()));
  EXPECT_EQ(stopped.error().to_string(), "Calendar listing stopped before all calendars were returned; retry");

  // A listing whose total never ends stops at the page cap.
  std::uint64_t served = 0;
  // Reports the largest unsigned 64-bit total, echoes the asked offset and makes a new id from it
  // on each page. No page is empty, repeated or out of step, so only the page cap can end the
  // loop, after exactly that many requests.
  standin.on("VAPI_ListCalendars", [&served](const daxo::standin::ServiceCall& call) {
    ++served;
    RObj reply;
    reply.req = "VAPI_ListCalendars";
    reply.p1 = "Success";
    reply.p3 = {"18446744073709551615", call.request->p3[0], "200"};
    reply.p4 = {{"cal-" + call.request->p3[0]}};
    return ServiceReply::envelope(reply);
  });
  auto endless = run(veltan_list_calendars(client()));
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().to_string(), kTooManyPages);
  EXPECT_EQ(served, kVeltanPageLimit);
}

TEST_F(CalendarClient, DeletionAndRecurrence) {
  const std::string series = veltan.add_event(VeltanStandIn::event_row("", "cal-1", "Standup"));
  {
    // The first text is blank, so the origin falls to the second, trimmed to "origin-2", which the
    // deletion below sends at position 3. The braces let go of the state lock before any request
    // runs.
    ClientStateLock state = lock_client_state();
    state->sign_in_flow_text_first = "  ";
    state->sign_in_flow_text_second = " origin-2 ";
  }
  RecurrenceExceptionRequest removal;
  removal.texts[0] = "cal-1";
  removal.texts[1] = series;
  removal.cancelled = true;
  auto occurrence = run(veltan_create_recurrence_exception(removal, client(kEdit1)));
  ASSERT_TRUE(occurrence.ok()) << occurrence.error().to_string();
  auto sent = standin.calls_of("VAPI_CreateRecurrenceException").back().request->p3;
  // The request's 14 texts grow to 17; position 3 carries the cancelled flag and position 9 the
  // fixed "default".
  ASSERT_EQ(sent.size(), 17u);
  EXPECT_EQ(sent[3], "1");
  EXPECT_EQ(sent[9], "default");

  FollowingDeletionRequest following{"cal-1", series, "2026-01-01", "+3"};
  auto first = run(veltan_delete_recurring_following(client(), following));
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  auto second = run(veltan_delete_recurring_following(client(), following));
  ASSERT_TRUE(second.ok());
  auto calls = standin.calls_of("VAPI_DeleteRecurringFollowing");
  ASSERT_EQ(calls.size(), 2u);
  // Position 4 holds the identity derived from the request itself. Equal requests send the same
  // one, so the service can recognise a retry even without a journal.
  EXPECT_EQ(calls[0].request->p3[4], calls[1].request->p3[4]);
  EXPECT_EQ(veltan.applied("VAPI_DeleteRecurringFollowing"), 1u);  // the repeat changed nothing
  // The boundary must be a whole number from 1 up that fits 64 bits; 18446744073709551616 is one
  // too many. A leading plus passes, as "+3" did above, but a space does not. The call count
  // afterwards stays at two because these are refused before sending.
  for (const char* bad : {"0", "-1", "1a", "", "18446744073709551616", " 1"}) {
    FollowingDeletionRequest invalid = following;
    invalid.boundary_number = bad;
    EXPECT_EQ(run(veltan_delete_recurring_following(client(), invalid)).error().to_string(),
              "Invalid recurrence deletion")
        << bad;
  }
  EXPECT_EQ(standin.calls_of("VAPI_DeleteRecurringFollowing").size(), 2u);
  FollowingDeletionRequest other_series{"cal-1", "nope", "x", "1"};
  // The reply names the series made earlier while the request asked for "nope", so a success
  // status alone is not accepted as proof of the deletion.
  standin.push_reply("VAPI_DeleteRecurringFollowing",
                     ServiceReply::success("VAPI_DeleteRecurringFollowing", VeltanStandIn::event_row(series, "cal-1", "")));
  EXPECT_EQ(run(veltan_delete_recurring_following(client(), other_series)).error().to_string(),
            "Invalid Veltan following-deletion response; retry the same deletion");

  auto deleted = run(veltan_delete_event(client(kEdit1), series, "cal-1"));
  ASSERT_TRUE(deleted.ok()) << deleted.error().to_string();
  EXPECT_EQ(*deleted, (DeleteEventResult{series, "cancelled", ""}));
  EXPECT_EQ(standin.calls_of("VAPI_DeleteEvent").back().request->p3[3], "origin-2");
  // A success without any texts still counts: the result falls back to the id that was asked for
  // and the status "cancelled".
  standin.push_reply("VAPI_DeleteEvent", ServiceReply::success("VAPI_DeleteEvent"));
  EXPECT_EQ(*run(veltan_delete_event(client(), "gone", "cal-1")), (DeleteEventResult{"gone", "cancelled", ""}));
  // Journaled, a reply for another series fails the journal's own check (and
  // leaves the deletion pending for review).
  standin.push_reply("VAPI_DeleteRecurringFollowing",
                     ServiceReply::success("VAPI_DeleteRecurringFollowing", VeltanStandIn::event_row("s2", "cal-1", "")));
  EXPECT_EQ(run(veltan_delete_recurring_following(client("0189abcd-ef01-7abc-8def-0123456789ae"), following))
                .error()
                .to_string(),
            "Saved change belongs to another series");
  ASSERT_TRUE(unconfirmed_change_notice());
  EXPECT_EQ(unconfirmed_change_notice()->operation.api, "VAPI_DeleteRecurringFollowing");
}

// The steps depend on each other through the event's id and version. Creation leaves version 1,
// saving reminders raises it to 2 and the patch to 3, so moving or dropping a step changes the
// numbers expected further down.
TEST_F(CalendarClient, SaveChain) {
  veltan.add_calendar(calendar("cal-1", 23));
  // Create with reminders: the right is checked, the event written, the
  // reminders saved and the version raised.
  EventSaveRequest create;
  create.session = session_credentials_clone();
  create.editor.edit_identity = kEdit1;
  create.editor.calendar_id = "cal-1";
  create.create.emplace();
  create.create->texts[0] = "cal-1";
  create.create->texts[1] = "Birthday";
  // Spaces and capitals do not stop the kind from being recognised: the start and end times go out
  // empty, and the day-based reminder is accepted. The text itself is sent as given.
  create.create->texts[10] = " SPECIAL_DAY ";
  create.save_reminders = true;
  // The right as the editor last knew it. The save asks the service again and goes on only when
  // both agree.
  create.could_manage_calendar = true;
  EventReminder reminder;
  reminder.audience = "personal";
  reminder.delivery = "email";
  reminder.importance = "urgent";
  reminder.day_offset = -2;
  reminder.time_of_day = 540;
  create.reminders = {reminder};
  // The store's local change stays held through the save and comes back
  // with the outcome; it ends when the outcome lets it go.
  cal::CalendarStore store;
  create.store_token = cal::calendar_store_begin_local_change(store);
  // Kept as a plain pointer because the request is about to be moved; it serves only to show that
  // the outcome carries the same ticket.
  const cal::LocalChangeTicket* ticket = create.store_token.get();
  // The move matters: a copy would leave a second share of the ticket in `create`, and resetting
  // the outcome's share below would not end the local change.
  auto created = run(veltan_save_event_with_reminders(std::move(create)));
  ASSERT_TRUE(created.ok()) << created.error().to_string();
  // The error is dereferenced only if this check fails, which is when there is one.
  EXPECT_FALSE(created->reminders_error) << *created->reminders_error;
  EXPECT_EQ(created->store_token.get(), ticket);
  EXPECT_TRUE(cal::calendar_store_has_local_changes(store));
  created->store_token.reset();
  EXPECT_FALSE(cal::calendar_store_has_local_changes(store));
  ASSERT_TRUE(created->saved_reminders);
  EXPECT_EQ(created->saved_reminders->size(), 1u);
  EXPECT_EQ(created->event_row[23], "2");
  EXPECT_EQ(created->event_row[32], "0");
  const std::string id = created->event_row[0];
  EXPECT_EQ(veltan.event(id)->at(23), "2");  // the service raised it the same way
  auto create_p3 = standin.calls_of("VAPI_CreateEvent").back().request->p3;
  ASSERT_EQ(create_p3.size(), 24u);
  EXPECT_EQ(create_p3[4], "");
  EXPECT_EQ(create_p3[5], "");
  EXPECT_EQ(create_p3[8], "opaque");
  EXPECT_EQ(create_p3[15], " SPECIAL_DAY ");
  EXPECT_FALSE(created->recurrence_details);

  // Patch of the created event, with a recurrence re-read for "all events"
  // whose reply names another event: saved, with a warning.
  EventSaveRequest patch;
  patch.session = session_credentials_clone();
  patch.editor.edit_identity = "0189abcd-ef01-7abc-8def-0123456789ac";
  patch.editor.calendar_id = "cal-1";
  // The reload flag is false, so scope 2 alone causes the re-read here.
  patch.editor.series_context = SeriesContext{false, 2};
  patch.patch.emplace();
  patch.patch->texts[0] = id;
  patch.patch->texts[1] = "cal-1";
  patch.patch->texts[2] = "2";
  patch.patch->texts[3] = "Birthday party";
  // Eleven texts are just enough to be read as details, so the failure comes from the foreign
  // event id in the first one and not from the length.
  std::vector<std::string> foreign(11);
  foreign[0] = "other";
  veltan.set_recurrence_details(id, foreign);
  auto patched = run(veltan_save_event_with_reminders(std::move(patch)));
  ASSERT_TRUE(patched.ok()) << patched.error().to_string();
  EXPECT_EQ(patched->event_row[6], "Birthday party");
  EXPECT_EQ(patched->event_row[23], "3");
  ASSERT_TRUE(patched->recurrence_warning);
  EXPECT_NE(patched->recurrence_warning->find("Recurrence details belong to a different event"), std::string::npos);
  // The reason must have replaced the placeholder in the warning's template.
  EXPECT_EQ(patched->recurrence_warning->find("{error}"), std::string::npos);

  // A split always re-reads the details; the successor becomes the row.
  EventSaveRequest split;
  split.session = session_credentials_clone();
  split.editor.edit_identity = "0189abcd-ef01-7abc-8def-0123456789ad";
  split.split.emplace();
  split.split->texts[0] = "cal-1";
  split.split->texts[1] = id;
  split.split->texts[4] = "Next";
  auto done = run(veltan_save_event_with_reminders(std::move(split)));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_TRUE(done->series_split);
  ASSERT_TRUE(done->split_reply_texts);
  // The reply's first text names the old series, while the event row is already the new one, so
  // the two ids must differ.
  EXPECT_EQ((*done->split_reply_texts)[0], id);
  EXPECT_NE(done->event_row[0], id);
  EXPECT_TRUE(done->recurrence_details);
  EXPECT_EQ(standin.calls_of("VAPI_SplitRecurringSeries").back().request->p3[9], "default");

  // One occurrence changed: the exception's row becomes the event row.
  EventSaveRequest exception;
  exception.session = session_credentials_clone();
  exception.editor.edit_identity = "0189abcd-ef01-7abc-8def-0123456789ae";
  exception.exception.emplace();
  exception.exception->texts[0] = "cal-1";
  exception.exception->texts[1] = id;
  exception.exception->texts[3] = "Moved";
  auto changed_occurrence = run(veltan_save_event_with_reminders(std::move(exception)));
  ASSERT_TRUE(changed_occurrence.ok()) << changed_occurrence.error().to_string();
  // Column 19 links the changed occurrence to its series, and column 6 holds the new title.
  EXPECT_EQ(changed_occurrence->event_row[19], id);
  EXPECT_EQ(changed_occurrence->event_row[6], "Moved");
  EXPECT_EQ(standin.calls_of("VAPI_CreateRecurrenceException").back().request->p3[3], "0");

  // Reminders against a stale version: the save stands, with the error text.
  EventSaveRequest stale;
  stale.session = session_credentials_clone();
  stale.editor.calendar_id = "cal-1";
  // A copy of the service's row with its version set back, so the reminders request names a
  // version the service has moved past. With no create, patch, split or exception set, the
  // reminders are the only write.
  Row row = *veltan.event(id);
  row[23] = "1";
  stale.current_row = row;
  stale.save_reminders = true;
  stale.could_manage_calendar = true;
  auto kept = run(veltan_save_event_with_reminders(std::move(stale)));
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept->reminders_error);
  EXPECT_EQ(kept->reminders_error->rfind("Reminders were not saved: ", 0), 0u);
  // The version is raised only after a confirmed reminders change, so here it stays as given.
  EXPECT_EQ(kept->event_row[23], "1");

  // A changed right fails before any write.
  EventSaveRequest changed;
  changed.session = session_credentials_clone();
  changed.editor.calendar_id = "cal-1";
  changed.current_row = row;
  changed.save_reminders = true;
  changed.could_manage_calendar = false;
  changed.store_token = cal::calendar_store_begin_local_change(store);
  // Earlier steps already sent reminders, so the check compares with this count rather than with
  // zero.
  const auto reminders_sent = standin.calls_of("VAPI_SetEventReminders").size();
  auto refused = run(veltan_save_event_with_reminders(std::move(changed)));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(cal::calendar_store_has_local_changes(store));  // a failed save lets the change go
  EXPECT_EQ(refused.error().to_string(),
            "Calendar permissions changed. Close and reopen the event before saving reminders.");
  EXPECT_EQ(standin.calls_of("VAPI_SetEventReminders").size(), reminders_sent);

  EventSaveRequest lost;
  lost.session = session_credentials_clone();
  lost.editor.calendar_id = "gone";
  lost.current_row = row;
  lost.save_reminders = true;
  EXPECT_EQ(run(veltan_save_event_with_reminders(std::move(lost))).error().to_string(),
            "This calendar is no longer accessible. Reopen the event after syncing.");
}

TEST_F(CalendarClient, SearchAndListDefinitions) {
  veltan.add_event(VeltanStandIn::event_row("", "cal-1", " team lunch "));
  auto slot = make_client_task_slot<EventSearchHits>();
  ASSERT_TRUE(start_event_search(slot, EventSearchJob(session_credentials_clone(), " team ")).ok());
  ASSERT_TRUE(test.waker->wait_for_wakes(2));
  // The outcome arrives with the second wake-up (the first is the start's).
  ASSERT_TRUE(standin.wait_for_calls(1, "VAPI_SearchEventsAuto"));
  std::optional<ClientTaskOutcome<EventSearchHits>> outcome;
  // A wake-up does not prove that the outcome is stored, so the slot is tried first and one more
  // wake-up is awaited after each miss.
  for (std::size_t wakes = 2; !(outcome = slot->take_outcome()); ++wakes) {
    ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  }
  ASSERT_EQ(outcome->index(), 0u);
  EXPECT_EQ(std::get<0>(*outcome).query, " team ");
  EXPECT_EQ(std::get<0>(*outcome).rows.size(), 1u);
  // The query goes out with its spaces, and the outcome returns it unchanged too; the last text is
  // the row limit.
  EXPECT_EQ(standin.calls_of("VAPI_SearchEventsAuto")[0].request->p3,
            (std::vector<std::string>{" team ", "ndl", "10"}));
  // The stand-in searches as a service does: case folded ("ÉTÉ" finds
  // "été"), and at most the asked ten rows.
  veltan.add_event(VeltanStandIn::event_row("", "cal-1", "Fête d'été"));
  for (int i = 0; i < 12; ++i) veltan.add_event(VeltanStandIn::event_row("", "cal-1", "Morning run"));
  for (const auto& [query, expected] : {std::pair<std::string, std::size_t>{"FÊTE D'ÉTÉ", 1}, {"morning", 10}}) {
    ASSERT_TRUE(start_event_search(slot, EventSearchJob(session_credentials_clone(), query)).ok());
    std::optional<ClientTaskOutcome<EventSearchHits>> hits;
    // The count is read before the look, so an outcome stored in between
    // still has its wake-up ahead.
    for (std::size_t seen = test.waker->wakes(); !(hits = slot->take_outcome()); seen = test.waker->wakes())
      ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
    ASSERT_EQ(hits->index(), 0u) << query;
    EXPECT_EQ(std::get<0>(*hits).rows.size(), expected) << query;
  }

  // A search overtaken by a newer one leaves the newer one's slot alone.
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  standin.push_reply("VAPI_SearchEventsAuto",
                     ServiceReply::success("VAPI_SearchEventsAuto").held_by(gate));
  ASSERT_TRUE(start_event_search(slot, EventSearchJob(session_credentials_clone(), "old")).ok());
  // The queued reply goes to the next search that reaches the service. Waiting here makes sure
  // "old" has taken it before "lunch" is started.
  ASSERT_TRUE(gate->wait_until_held());
  client_task_slot_reset(*slot);
  ASSERT_TRUE(start_event_search(slot, EventSearchJob(session_credentials_clone(), "lunch")).ok());
  for (std::size_t seen = test.waker->wakes(); !slot->has_outcome(); seen = test.waker->wakes())
    ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
  const std::size_t wakes = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));  // the old search's wake-up
  auto newer = slot->take_outcome();
  ASSERT_TRUE(newer);
  EXPECT_EQ(std::get<0>(*newer).query, "lunch");

  // An event without definitions gives an empty list, not an error.
  auto none = run(veltan_list_event_reminder_definitions(client(), "nothing"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace daxo_app_shared::veltan
