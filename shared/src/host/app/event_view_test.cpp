// The event view: finding the row (trimmed id, series members in their
// order), the prepared fields and chips, the "Busy" view of an event whose
// details the calendar's role may not read, and the dialogs it queues.
#include "host/app/event_view.hpp"

#include <gtest/gtest.h>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qcal = daxo::quorrel_widgets::calendar;

// Fills only the columns these tests depend on: id, name, colour and role. The role is column 15,
// so the row needs all sixteen.
qcal::CalendarRow calendar_row(std::string id, std::string name, std::string role,
                               std::string colour = "#336699") {
  qcal::CalendarRow row(16);
  row[0] = std::move(id);
  row[5] = std::move(name);
  row[7] = std::move(colour);
  row[15] = std::move(role);
  return row;
}

// Every field has a default, so a case names only what it is about; designated initializers must
// follow this declaration order. The default times are 3 February 2025, 09:00 to 10:00 UTC, which
// is where the expected "When" text comes from.
struct Event {
  std::string id{}, calendar = "cal-own", kind{}, title{}, description{}, location{}, availability{},
                    visibility{}, recurrence{}, series{}, instance_a{}, instance_b{}, start = "1738573200000",
                    end = "1738576800000";
};

// Places the named fields in their store columns. Columns 15 and 21 are the pair the series lookup
// compares, which is why they are set separately as `instance_a` and `instance_b`.
qcal::EventRow event_row(const Event& e) {
  qcal::EventRow row(32);
  row[0] = e.id;
  row[1] = e.calendar;
  row[5] = e.kind;
  row[6] = e.title;
  row[7] = e.description;
  row[8] = e.location;
  row[9] = e.start;
  row[10] = e.end;
  row[12] = e.availability;
  row[13] = e.visibility;
  row[15] = e.instance_a;
  row[17] = e.recurrence;
  row[19] = e.series;
  row[21] = e.instance_b;
  return row;
}

// Runs the view against an in-memory store, with no service involved. The ports start unset, so by
// default there is no frame, no Edit or Delete, and no answer about external calendars.
class EventViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each calendar serves a purpose: " Home " needs trimming, the reader role triggers the "Busy"
    // view, and the blank name with the colour "none" forces both fallbacks.
    qcal::calendar_store_set_calendars(
        page.store, {calendar_row("cal-own", " Home ", "owner"), calendar_row("cal-read", "Team", "reader"),
                     calendar_row("cal-blank", "  ", "writer", "none")});
  }
  void add(const Event& e) { qcal::calendar_store_upsert_event_row(page.store, event_row(e)); }
  // Reads `ports` at the time of the call, so a test can set a port between two views of the same
  // event.
  std::optional<EventViewState> view(std::string_view id) {
    return event_view_state_for(page, id, ports, appthemes::current_theme());
  }
  MonthPageState page;
  EventViewPorts ports;
};

TEST_F(EventViewTest, FindsByTrimmedIdAndFillsTheFields) {
  // Title, description and location are padded, so the expectations below fail if any of them is
  // copied untrimmed.
  add({.id = "ev-1",
       .title = " Standup ",
       .description = " daily ",
       .location = " Room 2 ",
       .availability = "opaque",
       .recurrence = "RRULE:FREQ=DAILY"});
  const auto s = view("  ev-1\t");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->event_id, "ev-1");
  EXPECT_EQ(s->calendar_name, "Home");
  EXPECT_EQ(s->title, "Standup");
  EXPECT_EQ(s->description, "daily");
  EXPECT_EQ(s->location, "Room 2");
  EXPECT_EQ(s->when, "Mon 3 Feb 2025\n09:00 \u2013 10:00");
  EXPECT_EQ(s->chips, (std::vector<std::string>{"Busy", "Recurring Event (Master)"}));
  EXPECT_EQ(s->series_id, "ev-1");
  // The repeat rule alone earns the master chip, but `in_series` needs a series id or the master
  // kind, and this event has neither.
  EXPECT_FALSE(s->in_series);
  EXPECT_FALSE(s->details_hidden);
  EXPECT_EQ(s->colour[3], 1.0f);
  // The page handles are shared, not copied.
  EXPECT_EQ(s->page.commands, page.commands);
  // Pins the order and the blank lines of the text form; a single line break appears only inside
  // the "When" part.
  EXPECT_EQ(event_view_text(*s),
            "Home\n\nStandup\n\nMon 3 Feb 2025\n09:00 \u2013 10:00\n\nRoom 2\n\ndaily\n\n"
            "Busy \u00b7 Recurring Event (Master)");
}

// Availability and kind are matched differently: "Opaque" yields no chip, while
// "Recurrence_Master" is still read as a master. The clones and exceptions count as in a series
// through their series id.
TEST_F(EventViewTest, ChipsAndFlagsCompareAsDocumented) {
  struct Case {
    Event event;
    std::vector<std::string> chips;
    bool in_series;
  } cases[] = {
      {{.id = "a", .availability = "Opaque"}, {}, false},
      {{.id = "b", .availability = " transparent "}, {"Free"}, false},
      // The kind is read one way (trimmed, any case): a master spelled in
      // capitals is a series and says so (its chip used to be missing while
      // the view counted it as a series).
      {{.id = "c", .kind = "Recurrence_Master"}, {"Recurring Event (Master)"}, true},
      {{.id = "g", .kind = " RECURRENCE_CLONE", .series = "s"}, {"Recurring Event"}, true},
      {{.id = "d", .kind = "recurrence_master"}, {"Recurring Event (Master)"}, true},
      {{.id = "e", .kind = "recurrence_clone", .availability = "opaque", .series = "s"},
       {"Busy", "Recurring Event"},
       true},
      {{.id = "f", .kind = "recurrence_exception", .series = "s"}, {"Recurring Event"}, true},
  };
  // The cases share one store. Their event ids are distinct and are found by exact id, so the
  // three that share series "s" do not affect each other.
  for (const auto& c : cases) {
    add(c.event);
    const auto s = view(c.event.id);
    ASSERT_TRUE(s) << c.event.id;
    EXPECT_EQ(s->chips, c.chips) << c.event.id;
    EXPECT_EQ(s->in_series, c.in_series) << c.event.id;
  }
}

TEST_F(EventViewTest, SeriesIdFindsTheBestMember) {
  // The exception has the earliest start of all, so it would win if start were compared before
  // kind.
  add({.id = "x1", .kind = "recurrence_exception", .series = "S", .start = "100"});
  add({.id = "x2", .kind = "recurrence_clone", .series = "S", .start = "300"});
  add({.id = "x3",
       .kind = "recurrence_clone",
       .series = "S",
       .instance_a = "i",
       .instance_b = "i",
       .start = "900"});
  add({.id = "x4", .kind = "recurrence_clone", .series = "S", .start = "200"});
  EXPECT_EQ(view("S")->event_id, "x3");  // agreeing instance columns beat an earlier start
  // Both the stored series id and the requested one are padded here, so the match depends on
  // trimming each side.
  add({.id = "x5", .kind = "RECURRENCE_MASTER", .series = " S ", .start = "999"});
  EXPECT_EQ(view(" S")->event_id, "x5");  // the master wins whatever its start
  EXPECT_EQ(view("S")->series_id, "S");
  EXPECT_FALSE(view("T"));
  // Blank input finds nothing, the same result as for an unknown id.
  EXPECT_FALSE(view("   "));
}

TEST_F(EventViewTest, FallbacksForBlankTitleCalendarAndExternal) {
  // "cal-blank" exists in the store, so these fallbacks come from its blank values, not from a
  // missing calendar.
  add({.id = "blank", .calendar = "cal-blank", .title = "  "});
  auto s = view("blank");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "Untitled event");
  EXPECT_EQ(s->calendar_name, "Calendar");
  const auto fallback = qcal::calendar_view_style_from_theme(appthemes::current_theme()).default_event;
  EXPECT_EQ(s->colour, (std::array<float, 4>{fallback[0], fallback[1], fallback[2], 1.0f}));

  // This calendar is not in the store at all, which reaches the same default name by the other
  // route.
  add({.id = "external:g1", .calendar = "external:cal-gone"});
  s = view("external:g1");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->external);
  EXPECT_FALSE(s->external_writable);  // no connected-calendar store at all
  EXPECT_EQ(s->calendar_name, "Calendar");
  // Answers none for one calendar and true for any other, so the next checks tell "cannot be read"
  // apart from "writable".
  ports.external_calendar_writable = [](std::string_view id) -> std::optional<bool> {
    if (id == "external:cal-gone") return std::nullopt;
    return true;
  };
  // A port that gives no answer must have the same result as an unset port.
  EXPECT_FALSE(view("external:g1")->external_writable);
  add({.id = "external:g2", .calendar = "external:cal-w"});
  EXPECT_TRUE(view("external:g2")->external_writable);
}

TEST_F(EventViewTest, ReaderSeesOnlyBusyForPrivateEvents) {
  // Every field that could leak is filled in, including availability and a repeat rule that would
  // normally give chips. The visibility is padded and capitalised to show that it is still
  // recognised.
  add({.id = "p",
       .calendar = "cal-read",
       .title = "Doctor",
       .description = "results",
       .location = "Clinic",
       .availability = "opaque",
       .visibility = " Private ",
       .recurrence = "RRULE:FREQ=WEEKLY"});
  add({.id = "c", .calendar = "cal-read", .title = "Review", .visibility = "confidential"});
  // The control case: the same reader sees the title of a public event, so the role alone does not
  // hide details.
  add({.id = "o", .calendar = "cal-read", .title = "Lunch", .visibility = "public"});
  for (const char* id : {"p", "c"}) {
    const auto s = view(id);
    ASSERT_TRUE(s) << id;
    EXPECT_TRUE(s->details_hidden) << id;
    EXPECT_EQ(s->title, "Busy") << id;
    // The time stays visible; it is the one part of the event, besides its calendar, that a reader
    // still gets.
    EXPECT_EQ(s->when, "Mon 3 Feb 2025\n09:00 \u2013 10:00") << id;
    EXPECT_EQ(s->description, "") << id;
    EXPECT_EQ(s->location, "") << id;
    EXPECT_TRUE(s->chips.empty()) << id;
    // The text form is checked as well, since it is what the dialog shows when no frame is set.
    EXPECT_EQ(event_view_text(*s).find("Doctor"), std::string::npos);
  }
  EXPECT_EQ(view("o")->title, "Lunch");
  // The owner's own private event keeps its details.
  add({.id = "own", .title = "Mine", .visibility = "private"});
  // Private visibility hides nothing from an owner; it takes role and visibility together.
  EXPECT_EQ(view("own")->title, "Mine");
}

TEST_F(EventViewTest, QueuesTheViewOrTheNotFoundMessage) {
  add({.id = "ev-1", .title = "Standup"});
  // A new runtime numbers its overlays from 1, so the checks below can ask for overlay 1 without
  // being handed an id.
  const auto overlays = ov::app_runtime_new();
  EXPECT_FALSE(ov::has_pending_overlay_commands(overlays));
  open_event_view_dialog(page, overlays, "ev-1", ports);
  EXPECT_TRUE(ov::has_pending_overlay_commands(overlays));
  EXPECT_TRUE(ov::overlay_is_open(overlays, 1));

  // A second runtime keeps the count separate: overlay 1 here can only be the message for the
  // event that was not found.
  const auto missing = ov::app_runtime_new();
  open_event_view_dialog(page, missing, "gone", ports);
  EXPECT_TRUE(ov::overlay_is_open(missing, 1));

  auto state = std::make_shared<const EventViewState>(*view("ev-1"));
  const auto options = event_view_dialog_options(state, ports, appthemes::current_theme());
  EXPECT_EQ(options.title, "Event");
  EXPECT_EQ(options.min_size->w, 200);
  EXPECT_EQ(options.max_size->h, 760);
  // Edit and Delete are absent because their ports are unset, leaving one button.
  ASSERT_EQ(options.buttons.size(), 1u);  // "Close" without the view's own frame
  // With the view's own frame, the frame builds the buttons.
  ports.frame = [](ov::DialogContext&, const std::shared_ptr<const EventViewState>&) {
    return ov::DialogRefresher{};
  };
  const auto with_frame = event_view_dialog_options(state, ports, appthemes::current_theme());
  EXPECT_TRUE(with_frame.buttons.empty());
  EXPECT_FALSE(with_frame.has_buttons);
  // The content must be a builder rather than text, otherwise the frame would never be asked to
  // draw the body.
  EXPECT_TRUE(std::holds_alternative<ov::DialogBodyBuilder>(with_frame.content));
}


// An event opened by id that the store does not hold (a reminder's event in
// a month the pages have not loaded): its window is loaded from the calendar
// service first and its view opens; the notice comes only for an event its
// window does not have either (gone), or when nothing says where it lies.
class EventOpenLoadTest : public veltan::testing::VeltanSession {
 protected:
  void SetUp() override {
    VeltanSession::SetUp();
    qcal::calendar_store_set_calendars(page.store, {calendar_row("cal-own", "Home", "owner")});
    // This event is known only to the service, while "ev-here" at the end is only in the store.
    // That split lets each case show whether a request was needed.
    veltan.add_event(daxo::standin::VeltanStandIn::timed_event_row("ev-june", "cal-own", "Dentist", june(10, 9),
                                                                   june(10, 10)));
    // A weekly series from 1 February 2027, 08:00 UTC, its occurrences from
    // its rule.
    auto series = daxo::standin::VeltanStandIn::timed_event_row("ev-weekly", "cal-own", "Gym",
                                                                 utc(2027, 2, 1, 8), utc(2027, 2, 1, 9));
    series[5] = "recurrence_master";
    series[14] = "UTC";
    series[15] = "2027-02-01T08:00:00";
    series[16] = "2027-02-01T09:00:00";
    series[17] = "FREQ=WEEKLY;INTERVAL=1";
    // Original and actual start agree, as they do for a row that has not been moved.
    series[21] = series[15];
    veltan.add_event(series);
    qcal::calendar_store_upsert_event_row(page.store, event_row({.id = "ev-here", .title = "Here"}));
  }
  static std::int64_t utc(int y, unsigned m, unsigned d, int h) {
    // Day numbers are shifted to the Unix epoch before scaling. 10 June 2027 is day 20979, so
    // 09:00 gives 1812618000000.
    return (*daxo::quorrel_time::days_from_civil(y, m, d) - daxo::quorrel_time::kUnixEpochDay) * 86400000LL +
           h * 3600000LL;
  }
  static std::int64_t june(unsigned d, int h) { return utc(2027, 6, d, h); }
  // The texts of the dialogs queued since the last call: title, then body.
  std::vector<std::string> opened() {
    // Takes the queued commands under the runtime's lock and clears them, so each call sees only
    // the dialogs opened since the last one. It reads the body as a string, which holds only while
    // `ports.frame` is unset; a builder body would make `std::get` throw.
    std::vector<std::string> out;
    std::lock_guard g(overlays.runtime->m);
    for (ov::OverlayCommand& c : overlays.runtime->rt.commands)
      if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&c))
        out.push_back((*open)->options.title + ": " + std::get<std::string>((*open)->options.content));
    overlays.runtime->rt.commands.clear();
    return out;
  }
  std::size_t listings() { return standin.calls_of("VAPI_ListEventsUnified").size(); }

  MonthPageState page;
  EventViewPorts ports;
  ov::OverlayHandles overlays = ov::app_runtime_new();
};

// Covers each way an open can end: straight from the store, after a load, gone after a load, and
// refused for want of an instant. The weekly case names no calendar, so the request falls back to
// those in the store, and its occurrence on 16 August lies 28 weeks after the first.
TEST_F(EventOpenLoadTest, TheEventsWindowIsLoadedBeforeItsViewOpens) {
  const std::string gone = "Event: This event is no longer available.";
  struct Case {
    const char* name;
    EventOpenTarget target;
    bool loads;
    std::string shows;  // the start of the dialog's text
  };
  // The order matters, because loaded rows stay in the store for later cases. The deleted event
  // also lies in June, so its month has been loaded before, yet it must still cause a request of
  // its own.
  const std::vector<Case> cases = {
      {"held by the store", {"ev-here", "", "cal-own", june(1, 9)}, false, "Event: Home\n\nHere"},
      {"an event in June", {"ev-june", "", "cal-own", june(10, 9)}, true, "Event: Home\n\nDentist"},
      {"a series' later occurrence", {"ev-weekly", "ev-weekly_2027-08-16T08:00:00", "", utc(2027, 8, 16, 8)}, true,
       "Event: Home\n\nGym\n\nMon 16 Aug 2027"},
      {"gone from its window", {"ev-deleted", "", "cal-own", june(20, 9)}, true, gone},
      {"no place known", {"ev-nowhere", "", "", std::nullopt}, false, gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each open, since the count keeps growing across the cases.
    const std::size_t before = listings();
    open_event_view_or_load(page, overlays, c.target, ports, session_credentials_clone());
    if (c.loads) {
      EXPECT_TRUE(opened().empty());  // nothing until the window is in
      // The load finishes in the background; taking the outcome before it arrives would return
      // false and open nothing.
      wait_for_outcome(page.event_open_load, *test.waker);
      EXPECT_TRUE(take_event_open_load(page, overlays, ports));
    }
    // Exactly one more request for a load, and none when the store or the missing instant decides
    // the case.
    EXPECT_EQ(listings(), before + (c.loads ? 1 : 0));
    const std::vector<std::string> shown = opened();
    ASSERT_EQ(shown.size(), 1u);
    // Only the start is compared, so a case names just the lines that identify its event.
    EXPECT_EQ(shown[0].substr(0, c.shows.size()), c.shows) << shown[0];
  }
  // The loaded window's rows stay in the store: the June event opens at once.
  open_event_view_or_load(page, overlays, {"ev-june", "", "cal-own", june(10, 9)}, ports, session_credentials_clone());
  EXPECT_EQ(opened().size(), 1u);
  // No load was started for the event already held, so there is no outcome to take.
  EXPECT_FALSE(take_event_open_load(page, overlays, ports));
}

TEST_F(EventOpenLoadTest, AFailedLoadSaysWhy) {
  daxo::standin::ServiceReply broken = daxo::standin::ServiceReply::malformed("down", 503);
  // Queued before the open, because the request goes out as part of the load that the open starts.
  standin.push_reply("VAPI_ListEventsUnified", std::move(broken));
  open_event_view_or_load(page, overlays, {"ev-june", "", "cal-own", june(10, 9)}, ports, session_credentials_clone());
  wait_for_outcome(page.event_open_load, *test.waker);
  // A failure still counts as a result taken, so the call returns true and the slot's outcome is
  // used up.
  EXPECT_TRUE(take_event_open_load(page, overlays, ports));
  const std::vector<std::string> shown = opened();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Event: ", 0), 0u);
  // A service failure must not be reported as a deleted event, since the event may well still
  // exist.
  EXPECT_EQ(shown[0].find("no longer available"), std::string::npos) << shown[0];
}

}  // namespace
}  // namespace daxo_app_shared::host
