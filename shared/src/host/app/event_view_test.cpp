// The event view: finding the row (trimmed id, series members in their
// order), the prepared fields and chips, the "Busy" view of an event whose
// details the calendar's role may not read, and the dialogs it queues.
#include "host/app/event_view.hpp"

#include <gtest/gtest.h>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qcal = daxo::quorrel_widgets::calendar;

qcal::CalendarRow calendar_row(std::string id, std::string name, std::string role,
                               std::string colour = "#336699") {
  qcal::CalendarRow row(16);
  row[0] = std::move(id);
  row[5] = std::move(name);
  row[7] = std::move(colour);
  row[15] = std::move(role);
  return row;
}

struct Event {
  std::string id{}, calendar = "cal-own", kind{}, title{}, description{}, location{}, availability{},
                    visibility{}, recurrence{}, series{}, instance_a{}, instance_b{}, start = "1738573200000",
                    end = "1738576800000";
};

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

class EventViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qcal::calendar_store_set_calendars(
        page.store, {calendar_row("cal-own", " Home ", "owner"), calendar_row("cal-read", "Team", "reader"),
                     calendar_row("cal-blank", "  ", "writer", "none")});
  }
  void add(const Event& e) { qcal::calendar_store_upsert_event_row(page.store, event_row(e)); }
  std::optional<EventViewState> view(std::string_view id) {
    return event_view_state_for(page, id, ports, appthemes::current_theme());
  }
  MonthPageState page;
  EventViewPorts ports;
};

TEST_F(EventViewTest, FindsByTrimmedIdAndFillsTheFields) {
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
  EXPECT_FALSE(s->in_series);
  EXPECT_FALSE(s->details_hidden);
  EXPECT_EQ(s->colour[3], 1.0f);
  // The page handles are shared, not copied.
  EXPECT_EQ(s->page.commands, page.commands);
  EXPECT_EQ(event_view_text(*s),
            "Home\n\nStandup\n\nMon 3 Feb 2025\n09:00 \u2013 10:00\n\nRoom 2\n\ndaily\n\n"
            "Busy \u00b7 Recurring Event (Master)");
}

TEST_F(EventViewTest, ChipsAndFlagsCompareAsDocumented) {
  struct Case {
    Event event;
    std::vector<std::string> chips;
    bool in_series;
  } cases[] = {
      {{.id = "a", .availability = "Opaque"}, {}, false},
      {{.id = "b", .availability = " transparent "}, {"Free"}, false},
      {{.id = "c", .kind = "Recurrence_Master"}, {}, true},
      {{.id = "d", .kind = "recurrence_master"}, {"Recurring Event (Master)"}, true},
      {{.id = "e", .kind = "recurrence_clone", .availability = "opaque", .series = "s"},
       {"Busy", "Recurring Event"},
       true},
      {{.id = "f", .kind = "recurrence_exception", .series = "s"}, {"Recurring Event"}, true},
  };
  for (const auto& c : cases) {
    add(c.event);
    const auto s = view(c.event.id);
    ASSERT_TRUE(s) << c.event.id;
    EXPECT_EQ(s->chips, c.chips) << c.event.id;
    EXPECT_EQ(s->in_series, c.in_series) << c.event.id;
  }
}

TEST_F(EventViewTest, SeriesIdFindsTheBestMember) {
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
  add({.id = "x5", .kind = "RECURRENCE_MASTER", .series = " S ", .start = "999"});
  EXPECT_EQ(view(" S")->event_id, "x5");  // the master wins whatever its start
  EXPECT_EQ(view("S")->series_id, "S");
  EXPECT_FALSE(view("T"));
  EXPECT_FALSE(view("   "));
}

TEST_F(EventViewTest, FallbacksForBlankTitleCalendarAndExternal) {
  add({.id = "blank", .calendar = "cal-blank", .title = "  "});
  auto s = view("blank");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "Untitled event");
  EXPECT_EQ(s->calendar_name, "Calendar");
  const auto fallback = qcal::calendar_view_style_from_theme(appthemes::current_theme()).default_event;
  EXPECT_EQ(s->colour, (std::array<float, 4>{fallback[0], fallback[1], fallback[2], 1.0f}));

  add({.id = "external:g1", .calendar = "external:cal-gone"});
  s = view("external:g1");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->external);
  EXPECT_FALSE(s->external_writable);  // no connected-calendar store at all
  EXPECT_EQ(s->calendar_name, "Calendar");
  ports.external_calendar_writable = [](std::string_view id) -> std::optional<bool> {
    if (id == "external:cal-gone") return std::nullopt;
    return true;
  };
  EXPECT_FALSE(view("external:g1")->external_writable);
  add({.id = "external:g2", .calendar = "external:cal-w"});
  EXPECT_TRUE(view("external:g2")->external_writable);
}

TEST_F(EventViewTest, ReaderSeesOnlyBusyForPrivateEvents) {
  add({.id = "p",
       .calendar = "cal-read",
       .title = "Doctor",
       .description = "results",
       .location = "Clinic",
       .availability = "opaque",
       .visibility = " Private ",
       .recurrence = "RRULE:FREQ=WEEKLY"});
  add({.id = "c", .calendar = "cal-read", .title = "Review", .visibility = "confidential"});
  add({.id = "o", .calendar = "cal-read", .title = "Lunch", .visibility = "public"});
  for (const char* id : {"p", "c"}) {
    const auto s = view(id);
    ASSERT_TRUE(s) << id;
    EXPECT_TRUE(s->details_hidden) << id;
    EXPECT_EQ(s->title, "Busy") << id;
    EXPECT_EQ(s->when, "Mon 3 Feb 2025\n09:00 \u2013 10:00") << id;
    EXPECT_EQ(s->description, "") << id;
    EXPECT_EQ(s->location, "") << id;
    EXPECT_TRUE(s->chips.empty()) << id;
    EXPECT_EQ(event_view_text(*s).find("Doctor"), std::string::npos);
  }
  EXPECT_EQ(view("o")->title, "Lunch");
  // The owner's own private event keeps its details.
  add({.id = "own", .title = "Mine", .visibility = "private"});
  EXPECT_EQ(view("own")->title, "Mine");
}

TEST_F(EventViewTest, QueuesTheViewOrTheNotFoundMessage) {
  add({.id = "ev-1", .title = "Standup"});
  const auto overlays = ov::app_runtime_new();
  EXPECT_FALSE(ov::has_pending_overlay_commands(overlays));
  open_event_view_dialog(page, overlays, "ev-1", ports);
  EXPECT_TRUE(ov::has_pending_overlay_commands(overlays));
  EXPECT_TRUE(ov::overlay_is_open(overlays, 1));

  const auto missing = ov::app_runtime_new();
  open_event_view_dialog(page, missing, "gone", ports);
  EXPECT_TRUE(ov::overlay_is_open(missing, 1));

  auto state = std::make_shared<const EventViewState>(*view("ev-1"));
  const auto options = event_view_dialog_options(state, ports, appthemes::current_theme());
  EXPECT_EQ(options.title, "Event");
  EXPECT_EQ(options.min_size->w, 200);
  EXPECT_EQ(options.max_size->h, 760);
  ASSERT_EQ(options.buttons.size(), 1u);  // "Close" without the view's own frame
  // With the view's own frame, the frame builds the buttons.
  ports.frame = [](ov::DialogContext&, const std::shared_ptr<const EventViewState>&) {
    return ov::DialogRefresher{};
  };
  const auto with_frame = event_view_dialog_options(state, ports, appthemes::current_theme());
  EXPECT_TRUE(with_frame.buttons.empty());
  EXPECT_FALSE(with_frame.has_buttons);
  EXPECT_TRUE(std::holds_alternative<ov::DialogBodyBuilder>(with_frame.content));
}

}  // namespace
}  // namespace daxo_app_shared::host
