// The demo services below the window: the seed's shapes over many todays and
// zones, its parse errors, the state file (round trip, damage, set-aside,
// reset, moving to today), and the services over real HTTP on loopback
// (session checks, malformed requests, the log, the console).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/zrCore/session_records/session_records.hpp"
#include "core/robj/robj.hpp"
#include "demo/demo_contacts.hpp"
#include "demo/demo_google.hpp"
#include "demo/demo_services.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "external_calendars/external_time.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "standin/services/veltan_standin.hpp"
#include "standin/temp_dir.hpp"
#include "external_calendars/store.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "core/json/strict_json.hpp"
#include <sys/wait.h>

namespace daxo::standin::demo {
namespace {

namespace qt = daxo::quorrel_time;
namespace asio = boost::asio;
namespace zr = daxo_app_shared::zrcore;

// std::stoll throws on text that does not start with a number, so a broken column ends the running
// test with an exception instead of being counted as 0.
std::int64_t number(const std::string& text) { return std::stoll(text); }

// A helper that returns a value cannot use ASSERT, so a parse error is recorded as a failure and
// an empty Seed is handed back.
Seed builtin() {
  auto seed = parse_seed(builtin_seed_text());
  EXPECT_TRUE(seed.ok()) << (seed.ok() ? "" : seed.error().to_string());
  return seed.ok() ? std::move(seed).value() : Seed{};
}

// The result is dereferenced unchecked, so the instant has to be one the zone can convert. A null
// zone means UTC in these tests.
std::int64_t local_day(const qt::TimeZone* zone, const std::string& ms) {
  return *qt::local_date_of_utc_ms(zone, number(ms));
}

// Minutes since local midnight with the seconds dropped: 10:30 gives 10 * 60 + 30 = 630.
std::int32_t local_minute(const qt::TimeZone* zone, const std::string& ms) {
  return qt::local_from_utc(zone, number(ms))->second_of_day / 60;
}

// What the shapes of a seeded month are, independent of the dates.
struct Shapes {
  std::size_t events = 0, own = 0, shared = 0, colours = 0, reminders = 0;
  std::size_t weekly = 0, daily = 0, moved = 0, daily_gaps = 0;
  std::size_t most_on_one_day = 0, overlapping_afternoon = 0, across_week = 0;
  bool arabic = false, japanese = false, emoji = false, long_title = false, other_zone = false;
  // Starts true and is cleared by the first event outside the window; the other flags start false
  // and are set by the first event that shows the trait.
  bool around_today = true;
  // Comparing the whole struct lets one EXPECT_EQ cover every count and flag, and GoogleTest finds
  // PrintTo through the friend declaration, so a mismatch prints readable numbers instead of raw
  // bytes.
  friend bool operator==(const Shapes&, const Shapes&) = default;
  friend void PrintTo(const Shapes& s, std::ostream* out) {
    *out << "events " << s.events << " own " << s.own << " shared " << s.shared << " colours " << s.colours
         << " reminders " << s.reminders << " weekly " << s.weekly << " daily " << s.daily << " moved " << s.moved
         << " gaps " << s.daily_gaps << " most " << s.most_on_one_day << " overlapping " << s.overlapping_afternoon
         << " across-week " << s.across_week << " scripts " << s.arabic << s.japanese << s.emoji << s.long_title
         << s.other_zone << " around " << s.around_today;
  }
};

// Works in three passes: over the events, filling the simple counts and grouping the rows by start
// day and by series; over the days, for the fullest one and for overlaps; and over the series, for
// their pattern. Dates enter only as differences or weekdays, which is what makes the result
// comparable between different todays.
Shapes shapes_of(const SeededData& d, std::int64_t today, const qt::TimeZone* zone) {
  Shapes s;
  s.events = d.events.size();
  s.own = d.calendars.size();
  // A shared calendar counts when column 15 is not "owner" and column 20 is "0"; others in the
  // list are passed over.
  s.shared = static_cast<std::size_t>(std::count_if(d.shared_calendars.begin(), d.shared_calendars.end(),
                                                    [](const Row& r) { return r[15] != "owner" && r[20] == "0"; }));
  std::set<std::string> colours;
  for (const Row& r : d.calendars) colours.insert(r[7]);
  s.colours = colours.size();
  s.reminders = d.reminders.size();
  std::map<std::int64_t, std::vector<const Row*>> by_day;
  std::map<std::string, std::vector<const Row*>> series;
  for (const Row& e : d.events) {
    const std::int64_t first = local_day(zone, e[kEventStart]);
    // The end is exclusive, so one millisecond is taken off first. An all-day event from Monday
    // 00:00 to Tuesday 00:00 then has Monday as both its first and last day, and is not taken for
    // one that runs into Tuesday.
    const std::int64_t last = local_day(zone, std::to_string(number(e[kEventEnd]) - 1));
    by_day[first].push_back(&e);
    if (first < today - 31 || last > today + 31) s.around_today = false;
    // Covers a Sunday and the Monday after it.
    for (std::int64_t day = first; day < last; ++day)
      if (qt::weekday_of(day) == 6) ++s.across_week;
    // Only rows that name a series are grouped here. The series' own row does not name itself,
    // which is why the counts further down add 1 for it.
    if (!e[kEventSeries].empty()) series[e[kEventSeries]].push_back(&e);
    const std::string& t = e[kEventTitle];
    // The searched bytes are UTF-8 sequences, and each flag is or-ed with its old value, so one
    // title with the script is enough and later titles cannot clear it.
    s.arabic = s.arabic || t.find("\xd8\xa7") != std::string::npos;      // ا
    s.japanese = s.japanese || t.find("\xe5\xae\xb6") != std::string::npos;  // 家
    s.emoji = s.emoji || t.find("\xf0\x9f") != std::string::npos;
    // The size is in bytes, so a title in a script with several bytes a letter passes 100 with
    // fewer letters.
    s.long_title = s.long_title || t.size() > 100;
    if (t.find("Tokyo") != std::string::npos) {
      // The start is read on Tokyo's own clock, whatever zone the month is laid out in. It must be
      // 10:00 there for Berlin and for UTC alike, which shows that the event's own zone decided
      // the instant.
      const qt::TimeZone* tokyo = qt::find_time_zone("Asia/Tokyo");
      s.other_zone = tokyo && local_minute(tokyo, e[kEventStart]) == 10 * 60;
    }
  }
  for (const auto& [day, rows] : by_day) {
    // An event is filed under its start day alone, so one that lasts several days adds to the
    // first of them only.
    s.most_on_one_day = std::max(s.most_on_one_day, rows.size());
    // Timed events of the afternoon that all overlap one another.
    std::vector<const Row*> afternoon;
    for (const Row* r : rows)
      if ((*r)[kEventAllDay] != "1" && local_minute(zone, (*r)[kEventStart]) >= 12 * 60) afternoon.push_back(r);
    std::size_t best = 0;
    // The number of events running at once can only rise when one starts, so it is enough to count
    // at each start. For 13:00-15:00, 14:00-16:00 and 15:00-17:00 the counts are 1, 2 and 2: at
    // 15:00 the first has just ended and does not count, because the end must lie after the start
    // looked at.
    for (const Row* a : afternoon) {
      std::size_t with = 0;
      for (const Row* b : afternoon)
        if (number((*b)[kEventStart]) <= number((*a)[kEventStart]) && number((*b)[kEventEnd]) > number((*a)[kEventStart]))
          ++with;
      best = std::max(best, with);
    }
    s.overlapping_afternoon = std::max(s.overlapping_afternoon, best);
  }
  for (const auto& [id, rows] : series) {
    // The series' own row supplies the first day and the usual time. A group whose id leads to no
    // such row is skipped and adds nothing to the shapes.
    auto master = std::find_if(d.events.begin(), d.events.end(), [&](const Row& r) { return r[kEventId] == id; });
    if (master == d.events.end() || (*master)[kEventKind] != "recurrence_master") continue;
    const std::int64_t first = local_day(zone, (*master)[kEventStart]);
    std::set<std::int64_t> days;
    for (const Row* r : rows) {
      // The set holds day offsets from the first occurrence, for instance 7, 14, 21 for a weekly
      // series, and merges rows that fall on the same day.
      days.insert(local_day(zone, (*r)[kEventStart]) - first);
      if ((*r)[kEventKind] == "recurrence_exception" &&
          local_minute(zone, (*r)[kEventStart]) != local_minute(zone, (*master)[kEventStart]))
        ++s.moved;
    }
    // A series counts as weekly when every offset is a multiple of 7; a single offset such as 1
    // makes it daily. With several series of one kind, the last one looked at gives the figure.
    const bool weekly = std::all_of(days.begin(), days.end(), [](std::int64_t k) { return k % 7 == 0; });
    if (weekly) {
      s.weekly = rows.size() + 1;
    } else {
      s.daily = rows.size() + 1;
      // Without a gap the offsets run 1, 2, ... n, so the last one equals their number. With 1, 2,
      // 4 the last is 4 and the number 3, which gives one gap.
      s.daily_gaps = static_cast<std::size_t>(*days.rbegin()) - days.size();
    }
  }
  // Other events may fall on the fullest day or span a weekend by the
  // calendar's chance: the shape is "at least", not the exact count.
  s.most_on_one_day = std::min<std::size_t>(s.most_on_one_day, 10);
  // An event adds one for each Sunday that it outlasts, because the loop above stops before the
  // last day. From two on, the exact number is dropped here.
  s.across_week = std::min<std::size_t>(s.across_week, 2);
  return s;
}

// The first combination is checked against fixed bounds and then kept; each of the 24 results, the
// first included, must equal it. A failure that shows only for some dates therefore appears as a
// difference from that first result, printed with its date and zone.
TEST(DemoSeed, EveryTodayGivesTheSameShapes) {
  const Seed seed = builtin();
  const qt::TimeZone* berlin = qt::find_time_zone("Europe/Berlin");
  ASSERT_NE(berlin, nullptr);
  std::optional<Shapes> first;
  // Twelve todays: one in every month of a year, on every weekday, across
  // both clock changes, in a zone with them and in UTC.
  for (const qt::TimeZone* zone : {berlin, static_cast<const qt::TimeZone*>(nullptr)}) {
    for (unsigned month = 1; month <= 12; ++month) {
      // The day runs from 1 to 28 and so exists in every month: January gives 1 + 5 = 6, June 1 +
      // 30 % 28 = 3, and November 1 + 55 % 28 = 28.
      const std::int64_t today = *qt::days_from_civil(2027, month, 1 + (month * 5) % 28);
      auto seeded = expand_seed(seed, today, zone);
      ASSERT_TRUE(seeded.ok()) << seeded.error().to_string();
      const Shapes s = shapes_of(*seeded, today, zone);
      // The bounds are checked for one result only. The equality below carries them over to the
      // others, so repeating them would add nothing.
      if (!first) {
        first = s;
        EXPECT_GE(s.events, 70u);
        EXPECT_LE(s.events, 100u);
        EXPECT_EQ(s.own, 3u);
        EXPECT_EQ(s.colours, 3u);
        EXPECT_EQ(s.shared, 1u);
        EXPECT_GE(s.reminders, 3u);
        EXPECT_GE(s.weekly, 6u);
        EXPECT_GE(s.daily, 10u);
        EXPECT_EQ(s.moved, 1u);
        EXPECT_EQ(s.daily_gaps, 1u);  // the cancelled occurrence
        EXPECT_EQ(s.most_on_one_day, 10u);
        EXPECT_GE(s.overlapping_afternoon, 4u);
        EXPECT_EQ(s.across_week, 2u);
        EXPECT_TRUE(s.arabic && s.japanese && s.emoji && s.long_title && s.other_zone);
        EXPECT_TRUE(s.around_today);
      }
      EXPECT_EQ(s, *first) << "today " << qt::format_date_text(today) << " in "
                           << qt::time_zone_name(zone);
    }
  }
}

// The date is the last Sunday of March 2027, when Berlin's clocks go forward. Local times built on
// that day are the ones most likely to come out in the wrong order or without an instant.
TEST(DemoSeed, EventsAreWellFormedRows) {
  auto seeded = expand_seed(builtin(), *qt::days_from_civil(2027, 3, 28), qt::find_time_zone("Europe/Berlin"));
  ASSERT_TRUE(seeded.ok());
  std::set<std::string> ids, calendars;
  for (const Row& c : seeded->calendars) calendars.insert(c[0]);
  for (const Row& c : seeded->shared_calendars) calendars.insert(c[0]);
  for (const Row& e : seeded->events) {
    ASSERT_EQ(e.size(), 36u);
    EXPECT_EQ(e[kEventId].size(), 36u);
    // insert reports whether the id was new, so this one line both collects the ids for the later
    // checks and finds duplicates.
    EXPECT_TRUE(ids.insert(e[kEventId]).second) << "id twice: " << e[kEventId];
    EXPECT_TRUE(calendars.contains(e[kEventCalendar]));
    // Strictly less, so an event without any length fails too.
    EXPECT_LT(number(e[kEventStart]), number(e[kEventEnd])) << e[kEventTitle];
    EXPECT_TRUE(qt::parse_local_datetime_text(e[kEventLocalStart]).has_value());
  }
  // Series rows carry their scheduled starts; the series' own row its zone
  // too, and it is the first occurrence's start.
  std::size_t series = 0;
  // A second loop, because an occurrence may stand before its series in the list: ids has to be
  // complete before an occurrence's series can be looked up in it.
  for (const Row& e : seeded->events) {
    if (e[kEventKind] == "recurrence_master") {
      ++series;
      EXPECT_NE(qt::find_time_zone(e[kEventZone]), nullptr) << e[kEventTitle];
      EXPECT_EQ(e[kEventScheduled], e[kEventLocalStart]);
    } else if (!e[kEventSeries].empty()) {
      EXPECT_TRUE(qt::parse_local_datetime_text(e[kEventScheduled]).has_value()) << e[kEventTitle];
      EXPECT_TRUE(ids.contains(e[kEventSeries]));
    }
  }
  // Guards against the loop passing merely because the seed held no series at all.
  EXPECT_GT(series, 0u);
  for (const auto& [id, definitions] : seeded->reminders) {
    EXPECT_TRUE(ids.contains(id));
    // Twelve texts without the event id, which is the map's key here. encode_state puts the id in
    // front, and decode_state then asks for 13.
    for (const Row& d : definitions) EXPECT_EQ(d.size(), 12u);
  }
}

TEST(DemoSeed, BadLinesNameTheirLineAndFault) {
  // The two valid lines in front make each bad line the third, which is the number the messages
  // must name. They also define the calendar "work" and the user "demo" that most of the cases
  // refer to, so that only the intended fault is left in the line.
  const std::string head =
      "user demo | demo@tovra.local | D | T | 0190d3a0-7c1e-7000-8000-00000000d001\n"
      "calendar work | demo | Work | #112233 | owner | x\n";
  // Each pair is a line and a part of the message it must cause. The event and series lines are
  // valid up to one spot: 09:00-08:00 ends before it starts, "q+0" is no day, and "home" names a
  // calendar that the head does not define.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"event work | d+0 | 09:00-08:00 | Backwards", "line 3: time"},
      {"event work | q+0 | 09:00-10:00 | Bad day", "line 3: day"},
      {"event home | d+0 | 09:00-10:00 | No such calendar", "line 3: calendar \"home\""},
      {"event work | d+0 | 09:00-10:00 |", "line 3: an event needs a title"},
      {"event work | d+0 | 09:00-10:00 | T | colour=red", "line 3: unknown option"},
      {"series work | d+0 | 09:00-10:00 | T | hourly x3", "line 3: repeat"},
      {"series work | d+0 | 09:00-10:00 | T | daily x3 | cancelled=3", "line 3: cancelled"},
      {"calendar c | demo | C | blue | owner | x", "line 3: colour"},
      {"calendar c | nobody | C | #000000 | reader | x", "line 3: calendar owner"},
      {"meeting work | d+0", "line 3: unknown record"},
  };
  for (const auto& [line, expected] : cases) {
    auto parsed = parse_seed(head + line + "\n");
    ASSERT_FALSE(parsed.ok()) << line;
    EXPECT_NE(parsed.error().to_string().find(expected), std::string::npos)
        << line << " -> " << parsed.error().to_string();
  }
  // A zone name is not looked up while parsing, so this line gets through parse_seed, and the
  // fault appears only when the rows are expanded. That is why expand_seed returns a result of its
  // own that callers have to check.
  auto zone = parse_seed(head + "event work | d+0 | 09:00-10:00 | T | zone=Nowhere/Atlantis\n");
  ASSERT_TRUE(zone.ok());
  auto expanded = expand_seed(*zone, 740000, nullptr);
  ASSERT_FALSE(expanded.ok());
  EXPECT_NE(expanded.error().to_string().find("Nowhere/Atlantis"), std::string::npos);
}

// The smallest seed that fills calendars, events and reminders. The real tab in the calendar line
// and the backslash in the title make the escaping matter. Every call draws new credentials, so
// two calls give equal rows but different states.
DemoState small_state() {
  auto seed = parse_seed(
      "user demo | demo@tovra.local | D | T | 0190d3a0-7c1e-7000-8000-00000000d001\n"
      "calendar work | demo | Work | #112233 | owner | tab\there\n"
      "event work | d+0 | 09:00-10:00 | Back\\slash | reminder=5\n");
  EXPECT_TRUE(seed.ok());
  return state_from_seed(*expand_seed(*seed, *qt::days_from_civil(2027, 1, 10), nullptr),
                         *qt::days_from_civil(2027, 1, 10));
}

TEST(DemoState, RoundTripsAndRefusesDamage) {
  DemoState state = small_state();
  // Holds all four characters that the file format escapes, with the backslash at the very end,
  // where a wrong escape would swallow the field separator after it.
  state.events.front()[kEventTitle] = "tab\tnewline\nreturn\rbackslash\\";
  const std::string text = encode_state(state);
  auto back = decode_state(text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  // Compares the complete states, rows and credentials included, so a field that one of the two
  // functions forgets is noticed as soon as it holds something other than its default.
  EXPECT_EQ(*back, state);
  // The account state the console set is kept too.
  DemoState turned = state;
  // small_state leaves this text empty, and empty means the record is not written. The value has
  // to be set for the optional record to be tested at all.
  turned.demo_account_state = "pending_verification";
  auto turned_back = decode_state(encode_state(turned));
  ASSERT_TRUE(turned_back.ok());
  EXPECT_EQ(turned_back->demo_account_state, "pending_verification");
  // A signed-out mark survives the round trip; a file without it reads as
  // signed in.
  state.signed_out = "1";
  auto marked = decode_state(encode_state(state));
  ASSERT_TRUE(marked.ok()) << marked.error().to_string();
  EXPECT_EQ(marked->signed_out, "1");
  // Credentials are generated per state.
  EXPECT_NE(small_state().password, state.password);
  EXPECT_NE(small_state().session_token, state.session_token);

  // An empty expected text means that any error will do: where half of the file ends depends on
  // the lengths of its fields, so the message is not fixed. The file without "end" is cut right
  // after a newline, so its lines are whole and only the missing record gives it away. The bad
  // escape goes in 7 characters after the match, which is the length of newline, "event" and tab,
  // and so opens the first field.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"", "ends before its end record"},
      {text.substr(0, text.size() / 2), ""},
      {"something else\n", "not a demo state file"},
      {text.substr(0, text.find("\nend\n") + 1), "ends before"},
      {std::string(text).replace(text.find("password"), 8, "passcode"), "unknown record"},
      {text + "event\tx\n", "after the end"},
      {std::string(text).insert(text.find("\nevent\t") + 7, "\\q"), "bad escape"},
  };
  for (const auto& [bytes, expected] : damaged) {
    auto decoded = decode_state(bytes);
    ASSERT_FALSE(decoded.ok()) << bytes.size();
    EXPECT_NE(decoded.error().to_string().find(expected), std::string::npos) << decoded.error().to_string();
  }
}

// Reads the bytes unchanged. A missing file gives an empty text, which decode_state refuses, so
// callers that decode the result notice it.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The steps build on one another in one folder: the seeded file is reused, then moved, then
// damaged, then reset. Taking one out changes what the later ones start from.
TEST(DemoState, SeedsReusesSetsAsideAndResets) {
  TempDir dir;
  const Seed seed = builtin();
  const std::int64_t today = *qt::days_from_civil(2027, 6, 15);
  auto first = load_or_seed_state(dir.path(), false, seed, today, nullptr);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_TRUE(first->seeded);
  EXPECT_FALSE(first->notice);
  // Masked with all permission bits, the result must be exactly read and write for the owner, so
  // an extra bit for the group or others fails as well as a missing one.
  EXPECT_EQ(std::filesystem::status(dir.path() / kStateFileName).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto again = load_or_seed_state(dir.path(), false, seed, today, nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->seeded);
  // On the same day nothing moves, so the state read back must equal the seeded one in full. This
  // also takes the built-in seed's rows through the file format.
  EXPECT_EQ(again->state, first->state);

  // Three days later every event sits three days later: the demo stays around today.
  auto later = load_or_seed_state(dir.path(), false, seed, today + 3, nullptr);
  ASSERT_TRUE(later.ok());
  ASSERT_EQ(later->state.events.size(), first->state.events.size());
  EXPECT_EQ(later->state.password, first->state.password);
  for (std::size_t i = 0; i < later->state.events.size(); ++i) {
    // The zone is null, that is UTC, where every day has 24 hours, so each start moves by exactly
    // 3 * 86400000 ms. In a zone with clock changes the difference could be an hour more or less.
    EXPECT_EQ(number(later->state.events[i][kEventStart]) - number(first->state.events[i][kEventStart]),
              3 * qt::kMsPerDay);
  }

  // The header is right and the last line has no newline, so this stands for a file cut in the
  // middle of a record. It is written in a block of its own so that the stream is closed, and its
  // contents flushed, before the next load.
  const std::string garbage = "tovracal-demo-state 1\nevent\tcut sh";
  { std::ofstream(dir.path() / kStateFileName, std::ios::binary) << garbage; }
  auto reseeded = load_or_seed_state(dir.path(), false, seed, today, nullptr);
  ASSERT_TRUE(reseeded.ok());
  EXPECT_TRUE(reseeded->seeded);
  ASSERT_TRUE(reseeded->notice);
  EXPECT_NE(reseeded->notice->find("set aside as"), std::string::npos);
  // The damaged bytes must survive unchanged under the new name, since they may be all that is
  // left of a user's state.
  EXPECT_EQ(file_text(dir.path() / "state.txt.unreadable"), garbage);
  EXPECT_NE(reseeded->state.password, first->state.password);

  // Here the file is readable, so only the reset flag can be the reason for the new password.
  auto reset = load_or_seed_state(dir.path(), true, seed, today, nullptr);
  ASSERT_TRUE(reset.ok());
  EXPECT_TRUE(reset->seeded);
  EXPECT_NE(reset->state.password, reseeded->state.password);
  EXPECT_EQ(reset->state.events.size(), first->state.events.size());
  // No temporary file stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// ----- the services over HTTP ----------------------------------------------

std::string raw_request(std::uint16_t port, const std::string& method, const std::string& path,
                        const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // Speaks plain HTTP over a new connection for each call and returns the whole answer with status
  // line and headers. Because the request is put together by hand, tests can send what a proper
  // client would not, such as broken JSON.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  std::string extra;
  for (const auto& [name, value] : headers) extra += name + ": " + value + "\r\n";
  // "Connection: close" makes the server end the connection after its answer, and the read below
  // needs that to finish. The length is sent for an empty body too, so a GET goes out with 0.
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  // Reads until the connection ends. The end of the stream arrives as an error code, which is the
  // normal case here, so ec is not examined; after a real failure the answer is just shorter and
  // the caller's check fails.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

std::string envelope(const std::string& req, const std::string& p1, const std::string& p2,
                     std::vector<std::string> p3 = {}) {
  // p1 and p2 carry the user and the token, or stay empty for calls made before a sign-in, and p3
  // holds the arguments in order. Requests that need p4 are built by their tests.
  RObj r;
  r.req = req;
  r.p1 = p1;
  r.p2 = p2;
  r.p3 = std::move(p3);
  return *daxo_app_shared::robj_encode_to_string(r);
}

// Members are destroyed in reverse order, so services, declared last, goes first, while the lists
// and the mutex that its callbacks use still exist. dir comes first and is therefore removed last,
// after the services have stopped writing to it. Keep this order when adding members.
struct RunningDemo {
  TempDir dir;
  Seed seed = builtin();
  DemoState state;
  std::mutex lock;
  std::vector<std::string> log;
  std::vector<std::string> mail;
  std::unique_ptr<DemoServices> services;

  explicit RunningDemo(bool public_identity_step = false) {
    // The fixture's state is the one the services start from. It is not updated by what they do
    // later, so tests read the saved file or services->state() for changes, and use this copy as
    // the "before" picture and for the credentials.
    state = load_or_seed_state(dir.path(), false, seed, qt::today_in_zone(nullptr), nullptr)->state;
    DemoServices::Options options;
    options.folder = dir.path();
    options.public_identity_step = public_identity_step;
    // The services call back while a test is running and may be reading the list, so both sides
    // take the same mutex.
    options.log = [this](const std::string& line) {
      std::lock_guard guard(lock);
      log.push_back(line);
    };
    options.mail = [this](const std::string& line) {
      std::lock_guard guard(lock);
      mail.push_back(line);
    };
    services = std::make_unique<DemoServices>(std::move(options), seed, state, nullptr);
  }
  // Takes the digits after the last colon of the address, because the port is known only once the
  // services are listening.
  std::uint16_t port() const {
    const std::string url = services->app_server_url();
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
  // Joins a copy under the lock, so tests can search the text without holding the mutex while
  // further requests are being logged.
  std::string all_log() {
    std::lock_guard guard(lock);
    std::string out;
    for (const std::string& l : log) out += l + "\n";
    return out;
  }
};

// The profile's stored session comes from the services' own sign-in route,
// run as the program runs it: the same records a sign-in in the program
// writes, a session of this state kept, another state's replaced.
TEST(DemoServices, StoredSessionIsSignedInKeptAndReplaced) {
  // Calls ensure_stored_session in turn for an empty profile, a matching session, a foreign one
  // and a sign-in that fails, all on the same profile. storage is opened separately on that
  // profile, so the checks read what was really stored.
  RunningDemo demo;
  const SeedUser& user = demo.seed.users.front();
  const std::string url = demo.services->app_server_url();
  TempDir profile;
  auto storage = profile_secure_storage(profile.path());

  auto written = ensure_stored_session(profile.path(), user, demo.state, url);
  ASSERT_TRUE(written.ok()) << written.error().to_string();
  EXPECT_TRUE(written->written);
  EXPECT_EQ(written->account, "demo@tovra.local");
  std::optional<zr::PersistedSession> stored = zr::read_persisted_session(*storage);
  ASSERT_TRUE(stored);
  // Being present is not enough: the record must also pass the test for a session that can be
  // restored, and the checkpoint further down must belong to this same session.
  EXPECT_TRUE(zr::persisted_session_restorable(*stored));
  EXPECT_EQ(stored->user_uuid, user.uuid);
  EXPECT_EQ(stored->primary_login_identifier, "demo@tovra.local");
  EXPECT_EQ(stored->session_token, demo.state.session_token);
  auto checkpoint = zr::read_checkpoint(*storage);
  ASSERT_TRUE(checkpoint.ok() && checkpoint->has_value());
  EXPECT_EQ((*checkpoint)->progress, zr::SignInProgress::Ready);
  EXPECT_TRUE(zr::checkpoint_confirms_session(**checkpoint, *stored));
  // The install identifier lives in the profile, as the program (HOME =
  // the profile) keeps it.
  EXPECT_TRUE(std::filesystem::is_regular_file(profile.path() / "tovracal" / "device_install_id"));
  const std::string log = demo.all_log();
  // Both operations in the log show that the session was obtained by a real sign-in over HTTP and
  // not written straight into the store.
  EXPECT_NE(log.find("EAAPI_Login"), std::string::npos) << log;
  EXPECT_NE(log.find("VHAPI_Auth_ExchangeIdentitySession"), std::string::npos) << log;
  EXPECT_EQ(log.find(demo.state.password), std::string::npos);

  // Kept for the comparison after the second call: equal text shows that the progress record was
  // left as it was, beyond what the returned flag claims.
  const std::string progress = storage->read(zr::kCheckpointKey)->value_or("");
  auto kept = ensure_stored_session(profile.path(), user, demo.state, url);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->written);
  EXPECT_EQ(kept->account, "demo@tovra.local");
  EXPECT_EQ(storage->read(zr::kCheckpointKey)->value_or(""), progress);

  // Another state's session (a reset) would be refused: replaced by a new
  // sign-in, its progress gone with it.
  {
    // Writes a session for the same user with a token that this state does not know. The "{}"
    // progress is a marker: if it is still there after the replacement, the old progress was not
    // cleared.
    zr::ClientSessionFields client;
    client.primary_login_identifier = user.email;
    client.session_token = "an-older-state";
    client.user_uuid = user.uuid;
    client.account_state = "active";
    zr::store_persisted_session(*storage, client);
    ASSERT_TRUE(storage->write(zr::kCheckpointKey, "{}").ok());
  }
  auto replaced = ensure_stored_session(profile.path(), user, demo.state, url);
  ASSERT_TRUE(replaced.ok()) << replaced.error().to_string();
  EXPECT_TRUE(replaced->written);
  EXPECT_EQ(zr::read_persisted_session(*storage)->session_token, demo.state.session_token);
  // A missing record is turned into "{}" as well, so this fails both when the marker stayed and
  // when no new progress was written.
  EXPECT_NE(storage->read(zr::kCheckpointKey)->value_or("{}"), "{}");

  // A sign-in the services refuse is an error and leaves nothing stored.
  DemoState wrong = demo.state;
  // The token has to change along with the password. With the old token the stored session would
  // still match the state, would be kept, and no sign-in would be tried at all.
  wrong.password = "not the password";
  wrong.session_token = "another";
  auto refused = ensure_stored_session(profile.path(), user, wrong, url);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().to_string().find("cannot sign the demo account in"), std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(refused.error().to_string().find(wrong.password), std::string::npos);
  // The session stored by the step before must be gone too, so a refused sign-in does not leave
  // the profile with one the state does not recognise.
  EXPECT_FALSE(zr::read_persisted_session(*storage));

  ASSERT_TRUE(remove_stored_session(profile.path()).ok());
  EXPECT_FALSE(zr::read_persisted_session(*storage));
  EXPECT_FALSE(storage->read(zr::kCheckpointKey)->has_value());
}

// An IPv4 address of this machine other than loopback, if it has one.
std::optional<std::string> other_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family is read.
    // Only IPv4 entries go on.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    // The top byte 127 marks the whole loopback range, so a second loopback address does not count
    // as another one either.
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  // The text was copied into found inside the loop, so the list can be freed before returning.
  freeifaddrs(list);
  return found;
}

TEST(DemoServices, ServeOnlyLoopbackAndCheckTheSession) {
  RunningDemo demo;
  const std::string line = demo.services->addresses_line();
  // rfind with position 0 can match only at the start of the line, which makes this a test for the
  // prefix.
  EXPECT_EQ(line.rfind("tovra-standin app_server=http://127.0.0.1:", 0), 0u) << line;
  EXPECT_NE(line.find(" notification_websocket=ws://127.0.0.1:"), std::string::npos);
  if (std::optional<std::string> other = other_address()) {
    // Tries the services' port on another address of the same machine. A listener bound to every
    // interface would accept this connection, so it has to fail. On a machine with loopback alone
    // the check is skipped.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(demo.port());
    inet_pton(AF_INET, other->c_str(), &to.sin_addr);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << "reachable on " << *other;
    ::close(fd);
  }

  const std::string user = demo.seed.users.front().uuid;
  const std::string list = "/api/veltan/VAPI_ListCalendars";
  // The same request is sent with the right token and with a wrong one, so the session check alone
  // can explain the different answers. The refusal is found in the reply's p2, while the HTTP
  // status stays 200, as the log lines below show.
  const std::string good = raw_request(demo.port(), "POST", list,
                                       envelope("VAPI_ListCalendars", user, demo.state.session_token, {"0", "50"}));
  EXPECT_NE(good.find("\"p1\":\"Success\""), std::string::npos);
  EXPECT_NE(good.find("Personal"), std::string::npos);
  const std::string stranger =
      raw_request(demo.port(), "POST", list, envelope("VAPI_ListCalendars", user, "not-the-token", {"0", "50"}));
  EXPECT_NE(stranger.find("\"p2\":\"200003\""), std::string::npos);
  const std::string identity = raw_request(demo.port(), "POST", "/api/auth/VHAPI_Auth_GetAccountIdentity",
                                           envelope("VHAPI_Auth_GetAccountIdentity", user, demo.state.session_token));
  EXPECT_NE(identity.find("\"p1\":\"Success\""), std::string::npos);
  EXPECT_NE(raw_request(demo.port(), "POST", "/api", envelope("EAAPI_RefreshSession", "", "", {"wrong", "x"}))
                .find("\"p1\":\"Fail\""),
            std::string::npos);
  EXPECT_NE(raw_request(demo.port(), "POST", "/api",
                        envelope("EAAPI_Login", "", "", {"demo@tovra.local", demo.state.password}))
                .find("\"p1\":\"Success\""),
            std::string::npos);
  // The sign-in's calendar credential buys this device's calendar session;
  // another text buys nothing.
  const std::string login = raw_request(demo.port(), "POST", "/api",
                                        envelope("EAAPI_Login", "", "", {"demo@tovra.local", demo.state.password}));
  // The reply's JSON starts after the blank line that ends the HTTP headers; the 4 skips that
  // "\r\n\r\n".
  auto signed_in = daxo_app_shared::robj_decode(login.substr(login.find("\r\n\r\n") + 4));
  ASSERT_TRUE(signed_in.ok());
  // Stops the test before p4[0][2] is read. That text is the calendar credential which the
  // exchange below trades for a session.
  ASSERT_EQ(signed_in->p4.size(), 3u);  // calendar, notification and identity credentials
  EXPECT_EQ(signed_in->p4[0][0], "tovra-veltan");
  const std::string exchange_path = "/api/auth/VHAPI_Auth_ExchangeIdentitySession";
  const std::string exchanged = raw_request(demo.port(), "POST", exchange_path,
                                            envelope("VHAPI_Auth_ExchangeIdentitySession", "", "", {signed_in->p4[0][2]}));
  auto session = daxo_app_shared::robj_decode(exchanged.substr(exchanged.find("\r\n\r\n") + 4));
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->p1, "Success");
  ASSERT_GE(session->p3.size(), 9u);
  // The demo account's exchange hands out the token of the state itself and not a new one, which
  // is why a stored session stays valid from one start to the next.
  EXPECT_EQ(session->p3[0], demo.state.session_token);
  EXPECT_EQ(session->p3[2], user);
  EXPECT_NE(raw_request(demo.port(), "POST", exchange_path,
                        envelope("VHAPI_Auth_ExchangeIdentitySession", "", "", {"forged"}))
                .find("\"p1\":\"Fail\""),
            std::string::npos);
  EXPECT_TRUE(session->p5.empty());
  // A requested deletion (by the account's identity token) is cancelled by
  // the next exchange, whose restoration row says so once.
  {
    RObj deletion;
    deletion.req = "EAAPI_RequestAccountDeletion";
    deletion.p1 = user;
    deletion.p2 = signed_in->p3.at(0);
    deletion.p3 = {"request-1", "DELETE"};
    deletion.p4 = {{"recent_session", "1"}};
    // Encoded before p2 is overwritten, so the good and the forged request differ in the token
    // alone. The forged one goes first, and the exchange after it must report nothing.
    const std::string body = *daxo_app_shared::robj_encode_to_string(deletion);
    deletion.p2 = "forged";
    EXPECT_NE(raw_request(demo.port(), "POST", "/api", *daxo_app_shared::robj_encode_to_string(deletion))
                  .find("\"p1\":\"Fail\""),
              std::string::npos);
    const std::string exchange = envelope("VHAPI_Auth_ExchangeIdentitySession", "", "", {signed_in->p4[0][2]});
    // Sends the same exchange each time. It is called three times: after the forged request, after
    // the accepted one, and once more to see that the restoration is told a single time.
    const auto restored_reply = [&] {
      const std::string answer = raw_request(demo.port(), "POST", exchange_path, exchange);
      return daxo_app_shared::robj_decode(answer.substr(answer.find("\r\n\r\n") + 4));
    };
    auto exchanged_again = restored_reply();
    ASSERT_TRUE(exchanged_again.ok());
    EXPECT_EQ(exchanged_again->p1, "Success");
    EXPECT_TRUE(exchanged_again->p5.empty());  // the forged request changed nothing
    // The accepted request puts the account into "pending_deletion". The next exchange then brings
    // one p5 entry with "restored" and the state "active", and the one after it has none again.
    EXPECT_NE(raw_request(demo.port(), "POST", "/api", body).find("pending_deletion"), std::string::npos);
    auto restored = restored_reply();
    ASSERT_TRUE(restored.ok());
    ASSERT_EQ(restored->p5.size(), 1u);
    EXPECT_EQ(restored->p5[0].at(0), (RObj::Row{"restored", "1"}));
    EXPECT_EQ(restored->p5[0].at(1), (RObj::Row{"account_state", "active"}));
    auto later = restored_reply();
    ASSERT_TRUE(later.ok());
    EXPECT_TRUE(later->p5.empty());
  }
  EXPECT_NE(raw_request(demo.port(), "POST", "/api", envelope("EAAPI_Login", "", "", {"demo@tovra.local", "guess"}))
                .find("\"p1\":\"Fail\""),
            std::string::npos);

  // Malformed requests are refused as the stand-in library refuses them.
  EXPECT_NE(raw_request(demo.port(), "GET", list, "").find(" 404 "), std::string::npos);
  // A body that is not JSON gives 400, while the wrong method above and the unknown path below
  // both give 404.
  EXPECT_NE(raw_request(demo.port(), "POST", list, "{not json").find(" 400 "), std::string::npos);
  EXPECT_NE(raw_request(demo.port(), "POST", "/api/pendrix/VAPI_ListCalendars", "{}").find(" 404 "),
            std::string::npos);

  // A log line holds the method, the operation, the HTTP status and, for a decoded call, the
  // outcome. A refused session thus reads "200 Fail", and the GET ends at its 404.
  const std::string log = demo.all_log();
  EXPECT_NE(log.find("POST VAPI_ListCalendars 200 Success"), std::string::npos) << log;
  EXPECT_NE(log.find("POST VAPI_ListCalendars 200 Fail"), std::string::npos) << log;
  EXPECT_NE(log.find("POST VHAPI_Auth_GetAccountIdentity 200 Success"), std::string::npos) << log;
  EXPECT_NE(log.find("GET VAPI_ListCalendars 404"), std::string::npos) << log;
  // The list also holds the texts of the failed attempts, "not-the-token" and "guess": a mistyped
  // password in the log would give away almost as much as the right one.
  for (const std::string& secret : {demo.state.session_token, demo.state.refresh_token, demo.state.password,
                                    std::string("not-the-token"), std::string("guess")})
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
}

// A deleted calendar stays deleted in the state the next start reads; the
// primary calendar and a calendar only shared with the user are refused.
TEST(DemoServices, ADeletedCalendarIsGoneFromTheSavedState) {
  // Sends three deletions: an ordinary own calendar, the primary one and a shared one. Only the
  // first may change the saved state.
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  ASSERT_FALSE(demo.state.calendars.empty());
  // The last own calendar is taken because the first is the primary one, which is refused further
  // down. This needs a seed with at least two own calendars.
  const std::string id = demo.state.calendars.back().at(0);
  const std::string path = "/api/veltan/VAPI_DeleteCalendar";
  const std::string deleted = raw_request(
      demo.port(), "POST", path,
      envelope("VAPI_DeleteCalendar", user, demo.state.session_token, {id, "0197f5d2-0000-7000-8000-000000000001"}));
  EXPECT_NE(deleted.find("\"p1\":\"Success\""), std::string::npos) << deleted;
  // The primary calendar (the first) stays.
  ASSERT_EQ(demo.state.calendars.front().at(8), "1");
  const std::string primary = raw_request(demo.port(), "POST", path,
                                          envelope("VAPI_DeleteCalendar", user, demo.state.session_token,
                                                   {demo.state.calendars.front().at(0), "y"}));
  EXPECT_NE(primary.find("\"p2\":\"300409\""), std::string::npos) << primary;
  if (!demo.state.shared_calendars.empty()) {
    const std::string shared = raw_request(demo.port(), "POST", path,
                                           envelope("VAPI_DeleteCalendar", user, demo.state.session_token,
                                                    {demo.state.shared_calendars.front().at(0), "x"}));
    EXPECT_NE(shared.find("\"p2\":\"200008\""), std::string::npos) << shared;
  }
  // Reads the file the way the next start does. demo.state still holds the calendars from before
  // the deletion, hence the comparison with its size minus one.
  auto reloaded = load_or_seed_state(demo.dir.path(), false, demo.seed, qt::today_in_zone(nullptr), nullptr);
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->state.calendars.size(), demo.state.calendars.size() - 1);
  for (const auto& row : reloaded->state.calendars) EXPECT_NE(row.at(0), id);
}

// The edit context of a seeded series: an occurrence by its scheduled start,
// the series' own row for the first one, with the detail table.
TEST(DemoServices, AnswerTheEditContextOfASeededSeries) {
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  // Takes the first generated occurrence in the seed, so the test does not depend on any title or
  // date. The assertion below covers a seed without a series.
  const Row* occurrence = nullptr;
  for (const Row& e : demo.state.events)
    if (e[kEventKind] == "recurrence_clone" && !occurrence) occurrence = &e;
  ASSERT_NE(occurrence, nullptr);
  const std::string path = "/api/veltan/VAPI_GetEventEditContext";
  const std::string later =
      raw_request(demo.port(), "POST", path,
                  envelope("VAPI_GetEventEditContext", user, demo.state.session_token,
                           {(*occurrence)[kEventSeries], (*occurrence)[kEventScheduled], "occurrence"}));
  // The request named the series and a scheduled start. The answer must name the occurrence's own
  // id, which was not sent, and bring the series' row along, recognised by its kind.
  EXPECT_NE(later.find("\"p1\":\"Success\""), std::string::npos);
  EXPECT_NE(later.find((*occurrence)[kEventId]), std::string::npos);
  EXPECT_NE(later.find("recurrence_master"), std::string::npos);
  const std::string stranger =
      raw_request(demo.port(), "POST", path,
                  envelope("VAPI_GetEventEditContext", user, "not-the-token", {(*occurrence)[kEventSeries], "", "all"}));
  EXPECT_NE(stranger.find("\"p2\":\"200003\""), std::string::npos);
}

// Posts `body` to the identity or auth path and decodes the reply.
RObj call_demo(RunningDemo& demo, const std::string& path, const std::string& body) {
  // Sends the body through raw_request and decodes what follows the headers. An answer that cannot
  // be decoded is recorded with its text, and an empty RObj goes back, so the caller's check for
  // "Success" or "Fail" fails as well.
  const std::string answer = raw_request(demo.port(), "POST", path, body);
  auto decoded = daxo_app_shared::robj_decode(answer.substr(answer.find("\r\n\r\n") + 4));
  EXPECT_TRUE(decoded.ok()) << answer;
  return decoded.ok() ? std::move(decoded).value() : RObj{};
}

// A calendar the demo user makes, by hand or by an import into a new
// calendar, names its owner as the seeded ones do: the owner kind, the user
// and the user's name (what the calendar form shows as its owner).
TEST(DemoServices, CalendarsMadeHereNameTheirOwner) {
  // Makes one calendar directly and one by starting an import, then reads both through the
  // ordinary list, where the client would see the owner.
  RunningDemo demo;
  const SeedUser& me = demo.seed.users.front();
  const std::string token = demo.state.session_token;
  const RObj made = call_demo(demo, "/api/veltan/VAPI_CreateCalendar",
                              envelope("VAPI_CreateCalendar", me.uuid, token,
                                       {"ws-1", "user", me.uuid, "Allotment", "", "#336699", "0", "private",
                                        "0197f5d2-0000-7000-8000-0000000000c1", "1", "1"}));
  ASSERT_EQ(made.p1, "Success") << made.p2;
  // The import is only begun, with "create" as its mode, and no events follow. The new calendar
  // must be listed from that moment.
  const RObj begun = call_demo(demo, "/api/veltan/VAPI_BeginCalendarImport",
                               envelope("VAPI_BeginCalendarImport", me.uuid, token,
                                        {"0197f5d2-0000-7000-8000-0000000000c2", "ws-1", "canonical_events_v1", "google",
                                         "create", "", "Imported archive", "#6195D2", "", "Europe/London"}));
  ASSERT_EQ(begun.p1, "Success") << begun.p2;
  const RObj listed = call_demo(demo, "/api/veltan/VAPI_ListCalendars",
                                envelope("VAPI_ListCalendars", me.uuid, token, {"0", "50"}));
  ASSERT_EQ(listed.p1, "Success") << listed.p2;
  const std::string name = me.first_name + " " + me.last_name;
  int found = 0;
  for (const auto& row : listed.p4) {
    // Column 5 is the title. Short rows are skipped because column 22, the owner's name, is read
    // below and would otherwise lie past the end.
    if (row.size() < 23 || (row[5] != "Allotment" && row[5] != "Imported archive")) continue;
    ++found;
    EXPECT_EQ(row[3], "user") << row[5];
    EXPECT_EQ(row[4], me.uuid) << row[5];
    EXPECT_EQ(row[22], name) << row[5];
  }
  // Without this count the test would also pass if neither calendar were listed, since the loop
  // would then check nothing.
  EXPECT_EQ(found, 2);
}

// The demo account's reflections come back in the wellbeing reply layout;
// another generation is refused with the current one in the header.
TEST(DemoServices, ServeTheDemoAccountsReflections) {
  // The generation sent as the second argument has to be the one the services hold. The first call
  // uses it, and the second sends another in the same place.
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string generation = "0b7c4e52-9a1d-4f6e-8c3b-5d2a7e9f1c40";
  const std::string path = "/api/veltan/VAPI_GetMyThreeGoodThings";
  RObj reply = call_demo(demo, path,
                         envelope("VAPI_GetMyThreeGoodThings", user, demo.state.session_token,
                                  {"1", generation, "", "", "{}"}));
  EXPECT_EQ(reply.p1, "Success");
  ASSERT_EQ(reply.p3.size(), 9u);
  EXPECT_EQ(reply.p3[1], generation);
  ASSERT_EQ(reply.p4.size(), 3u);
  EXPECT_NE(reply.p4[0][7].find("A long walk by the river"), std::string::npos);
  RObj stale = call_demo(demo, path,
                         envelope("VAPI_GetMyThreeGoodThings", user, demo.state.session_token,
                                  {"1", "5f0c6a0e-3b7d-4c55-9a1e-2b4f6c8d0e11", "", "", "{}"}));
  EXPECT_EQ(stale.p2, "219903");
  // The refusal names the current generation at p3[1], the position where an accepted reply has it
  // too, so a client can take it from there and load the data again.
  EXPECT_EQ(stale.p3.at(1), generation);
}

// The demo habits name their grids' colours beside their bands': each
// habit's grid palette is its own, not the fallback the grids paint with
// when a habit names none.
TEST(DemoServices, TheDemoHabitsNameTheirGridColours) {
  namespace wb = daxo_app_shared::wellbeing;
  namespace qw = daxo::quorrel_widgets;
  // Takes each habit from the reply through the same parser and palette function that the widgets
  // use, so a colour that is sent but not understood fails as well as one that is missing.
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const RObj reply = call_demo(demo, "/api/veltan/VAPI_GetMyWellbeingBootstrap",
                               envelope("VAPI_GetMyWellbeingBootstrap", user, demo.state.session_token,
                                        {"1", "0b7c4e52-9a1d-4f6e-8c3b-5d2a7e9f1c40", "", "", "{}"}));
  ASSERT_EQ(reply.p1, "Success") << reply.p2;
  const std::optional<wb::WellbeingResponse> response = wb::parse_wellbeing_response(reply);
  ASSERT_TRUE(response);
  // Two empty colour names give the palette that the grids use when a habit names none. It is the
  // value that each habit must differ from.
  const qw::WellbeingPalette fallback = qw::wellbeing::wellbeing_habit_palette("", "");
  std::set<std::string> mains;
  for (const wb::Record& record : response->records) {
    if (record.kind != "habit") continue;
    auto habit = wb::parse_habit_text(record.body);
    ASSERT_TRUE(habit.ok()) << record.body;
    const qw::WellbeingPalette palette = qw::wellbeing::wellbeing_habit_palette(habit->colour2, habit->colour3);
    // The first comparison shows that the habit has a palette of its own. The second leaves out
    // the second colour: if the result were the same, that colour would have no effect.
    EXPECT_FALSE(qw::colour_rect_eq(palette, fallback)) << habit->title << " paints the fallback palette";
    EXPECT_FALSE(qw::colour_rect_eq(palette, qw::wellbeing::wellbeing_habit_palette(habit->colour2, "")))
        << habit->title << "'s second colour is not read";
    mains.insert(habit->colour2);
  }
  // Three different main colours also show that three habits were found, so the loop did not pass
  // for lack of records.
  EXPECT_EQ(mains.size(), 3u) << "three habits, each in its own colours";
}

// The profile pages' operations answer the signed-in demo user only: the
// own profile names a picture and a banner that need the media token, the
// file fallbacks name the same files, and a peer profile is told only for
// one of the user's contacts.
TEST(DemoServices, ServeTheOwnAndThePeerProfiles) {
  // Follows the files as the pages do: the profile reply gives an address and a token, the address
  // is fetched with and without the token, and the two fallback calls must name the same files.
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string token = demo.state.session_token;
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileAll", envelope("API_ProfileAll", user, "not-the-token")).p1, "Fail");
  const RObj all = call_demo(demo, "/api/API_ProfileAll", envelope("API_ProfileAll", user, token));
  ASSERT_EQ(all.p1, "Success");
  ASSERT_GE(all.p3.size(), 10u);
  EXPECT_EQ(all.p3[0], user);
  ASSERT_EQ(all.p4.size(), 4u);
  ASSERT_EQ(all.p4[1].size(), 5u);
  EXPECT_EQ(all.p4[3].size(), 1u);
  // The reply holds a full address. The part from "/media/" on is the request path, since
  // raw_request connects to the port itself.
  const std::string picture_path = all.p4[0][0].substr(all.p4[0][0].find("/media/"));
  const std::string media_token = all.p4[0][1];
  // The path alone is refused with 403, so knowing the address of a picture is not enough to read
  // it.
  EXPECT_NE(raw_request(demo.port(), "GET", picture_path, "").find(" 403 "), std::string::npos);
  const std::string served = raw_request(demo.port(), "GET", picture_path, "", {{"x-tovra-token", media_token}});
  EXPECT_NE(served.find(" 200 "), std::string::npos);
  // A PNG file starts with the byte 0x89 and the letters PNG, so this finds real image data in the
  // answer and not just any 200.
  EXPECT_NE(served.find("\x89PNG"), std::string::npos);
  const RObj pic = call_demo(demo, "/api/API_ProfilePic", envelope("API_ProfilePic", user, token));
  EXPECT_EQ(pic.p3, (std::vector<std::string>{media_token, "x-tovra-token", all.p4[0][0]}));
  const RObj banner = call_demo(demo, "/api/API_ProfileBanner", envelope("API_ProfileBanner", user, token));
  ASSERT_EQ(banner.p3.size(), 3u);
  EXPECT_EQ(banner.p3[2], all.p4[1][0]);
  EXPECT_EQ(banner.p4, (std::vector<std::vector<std::string>>{{media_token, "x-tovra-token"}}));

  // The first text of a demo contact card is the contact's id. It is taken from the same source
  // that the services use, so the test follows if the cards change.
  const std::string contact = daxo::standin::demo_contact_card(1, "")[0];
  const RObj peer = call_demo(demo, "/api/API_PeerProfile", envelope("API_PeerProfile", user, token, {contact}));
  ASSERT_EQ(peer.p1, "Success");
  ASSERT_EQ(peer.p3.size(), 16u);
  EXPECT_EQ(peer.p3[1], "Ben Costa");
  const std::string banner_path = peer.p3[12].substr(peer.p3[12].find("/media/"));
  EXPECT_NE(raw_request(demo.port(), "GET", banner_path, "", {{"x-tovra-token", peer.p3[13]}}).find(" 200 "),
            std::string::npos);
  // The user is not among their own contacts, so even their own id is refused as a peer; the
  // forged call after it shows that a valid contact does not replace the token.
  EXPECT_EQ(call_demo(demo, "/api/API_PeerProfile", envelope("API_PeerProfile", user, token, {user})).p1, "Fail");
  EXPECT_EQ(call_demo(demo, "/api/API_PeerProfile", envelope("API_PeerProfile", user, "forged", {contact})).p1,
            "Fail");
}

// The own profile's edits: the contact texts and the description are kept
// and read back by the profile and the header profile; the console's
// refusals answer "219850" as many times as asked; a foreign token or a
// malformed edit changes nothing. A removed banner is named no more.
TEST(DemoServices, KeepTheSavedPublicDetailsAndRemovedFiles) {
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string token = demo.state.session_token;
  // The edit's places differ from the profile's: texts 2 to 5 come back as p3[3] to p3[6], and
  // text 6 as p3[9]. The text at index 4 is empty to show that an empty value is stored as such.
  const std::vector<std::string> texts{"Ada", "", "New head", "ada@x.example", "", "https://a.example", "extra"};
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBasicEdit", envelope("API_ProfileBasicEdit", user, "forged", texts)).p1,
            "Fail");
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBasicEdit", envelope("API_ProfileBasicEdit", user, token, {"a"})).p1,
            "Fail");
  // Asks for one refusal, so of the next two equal edits the first must fail and the second
  // succeed. A value that is not a number gets a usage answer and must leave the count as it was.
  EXPECT_NE(demo.services->command("profile-edit-refusals 1").find("next 1"), std::string::npos);
  EXPECT_NE(demo.services->command("profile-edit-refusals x").find("give a count"), std::string::npos);
  // Sent after the forged and the malformed edit. That the single refusal is still available shows
  // that it is spent on an edit which would otherwise be accepted.
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBasicEdit", envelope("API_ProfileBasicEdit", user, token, texts)).p2,
            "219850");
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBasicEdit", envelope("API_ProfileBasicEdit", user, token, texts)).p1,
            "Success");
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBioEdit", envelope("API_ProfileBioEdit", user, token, {"Bio"})).p1,
            "Success");
  const RObj all = call_demo(demo, "/api/API_ProfileAll", envelope("API_ProfileAll", user, token));
  ASSERT_GE(all.p3.size(), 10u);
  EXPECT_EQ(all.p3[3], "New head");
  EXPECT_EQ(all.p3[4], "ada@x.example");
  EXPECT_EQ(all.p3[5], "");
  EXPECT_EQ(all.p3[6], "https://a.example");
  EXPECT_EQ(all.p3[9], "extra");
  ASSERT_EQ(all.p4.size(), 4u);
  EXPECT_EQ(all.p4[3], std::vector<std::string>{"Bio"});
  // The header profile is another operation. Finding the same texts at the same places shows that
  // both read one stored record.
  const RObj basic = call_demo(demo, "/api/API_ProfileBasic", envelope("API_ProfileBasic", user, token));
  ASSERT_GE(basic.p3.size(), 10u);
  EXPECT_EQ(basic.p3[3], "New head");
  EXPECT_EQ(basic.p3[9], "extra");

  // The banner removed: no row, no fallback file; the picture stays.
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBannerDelete", envelope("API_ProfileBannerDelete", user, "forged")).p1,
            "Fail");
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBannerDelete", envelope("API_ProfileBannerDelete", user, token)).p1,
            "Success");
  const RObj after = call_demo(demo, "/api/API_ProfileAll", envelope("API_ProfileAll", user, token));
  // The reply keeps its four rows, and the banner's row is merely empty. The picture and the
  // description therefore stay at their positions, and a reader that goes by index is not upset.
  ASSERT_EQ(after.p4.size(), 4u);
  EXPECT_TRUE(after.p4[1].empty());
  EXPECT_FALSE(after.p4[0].empty());
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBanner", envelope("API_ProfileBanner", user, token)).p3.at(2), "");
}

// The picture and banner edits hand out a one-use signed address; its PUT
// (only with the signature and the octet-stream type) replaces the shown
// file, and the banner's anchors are kept as sent.
TEST(DemoServices, UploadedFilesReplaceTheShownOnes) {
  // Runs through one upload from the request for an address to the download of the new file. The
  // uploaded texts are not images, so the services must hand the bytes on as they came.
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string token = demo.state.session_token;
  EXPECT_EQ(call_demo(demo, "/api/API_ProfilePicEdit", envelope("API_ProfilePicEdit", user, "forged")).p1, "Fail");
  // A banner edit needs both anchors; with one it is refused, and no upload address is given out.
  EXPECT_EQ(call_demo(demo, "/api/API_ProfileBannerEdit", envelope("API_ProfileBannerEdit", user, token, {"0.5"})).p1,
            "Fail");
  const RObj edit =
      call_demo(demo, "/api/API_ProfileBannerEdit", envelope("API_ProfileBannerEdit", user, token, {"0.25", "0.75"}));
  ASSERT_EQ(edit.p1, "Success");
  ASSERT_EQ(edit.p3.size(), 1u);
  // target keeps the query with the signature, and path is the same without it, so that a wrong
  // signature can be put on an otherwise correct address.
  const std::string target = edit.p3[0].substr(edit.p3[0].find("/media/"));
  const std::string path = target.substr(0, target.find('?'));
  const std::vector<std::pair<std::string, std::string>> octets{{"Content-Type", "application/octet-stream"}};
  // Without the signature, or as another type, the PUT is refused.
  EXPECT_NE(raw_request(demo.port(), "PUT", path + "?sig=wrong", "jpeg", octets).find(" 403 "), std::string::npos);
  // Two uploads have been refused by now, one for its signature and one for its type. The next one
  // with the same address succeeds, so a refused attempt does not use it up.
  EXPECT_NE(raw_request(demo.port(), "PUT", target, "jpeg", {{"Content-Type", "image/jpeg"}}).find(" 403 "),
            std::string::npos);
  EXPECT_NE(raw_request(demo.port(), "PUT", target, "jpeg-bytes", octets).find(" 200 "), std::string::npos);
  // Used once only.
  EXPECT_NE(raw_request(demo.port(), "PUT", target, "again", octets).find(" 403 "), std::string::npos);
  const RObj banner = call_demo(demo, "/api/API_ProfileBanner", envelope("API_ProfileBanner", user, token));
  ASSERT_EQ(banner.p3.size(), 3u);
  // The anchors come back as the texts that were sent with the edit request, although the file
  // itself arrived later in a separate PUT.
  EXPECT_EQ(banner.p3[0], "0.25");
  EXPECT_EQ(banner.p3[1], "0.75");
  ASSERT_FALSE(banner.p4.empty());
  const std::string served = banner.p3[2].substr(banner.p3[2].find("/media/"));
  const std::string got = raw_request(demo.port(), "GET", served, "", {{"x-tovra-token", banner.p4[0][0]}});
  EXPECT_NE(got.find(" 200 "), std::string::npos);
  EXPECT_NE(got.find("jpeg-bytes"), std::string::npos);
}

// The posts lists: only for the signed-in caller, a page at a time from the
// offset asked for, the total in p3, every post once across the pages, the
// followed authors' posts in "Following"; a malformed window is refused.
TEST(DemoServices, ServeThePostsListsPageByPage) {
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string token = demo.state.session_token;
  // Both lists follow the same rules for callers and windows and differ in which posts they hold,
  // so one loop checks both. SCOPED_TRACE adds the operation's name to each failure.
  for (const char* op : {"API_PostsListAll", "API_PostsListFollowing"}) {
    SCOPED_TRACE(op);
    const std::string path = std::string("/api/") + op;
    const RObj forged = call_demo(demo, path, envelope(op, user, "forged", {"0", "20"}));
    EXPECT_EQ(forged.p1, "Fail");
    EXPECT_EQ(forged.p2, "200003");
    // The windows are an offset without a limit, a negative offset, limits of 0 and 51, and an
    // offset that is no number. All carry the right token, so the window is the only reason for
    // the refusal.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"0"}, {"-1", "20"}, {"0", "0"}, {"0", "51"}, {"x", "20"}}) {
      EXPECT_EQ(call_demo(demo, path, envelope(op, user, token, bad)).p1, "Fail");
    }
    std::set<std::string> ids;
    std::uint64_t total = 0;
    // The loop has no end condition and stops at the first empty page. With 57 posts the offsets
    // 0, 20 and 40 give 20, 20 and 17 posts, and 60 gives none; 34 posts take 20, 14 and an empty
    // page.
    for (std::uint64_t offset = 0;; offset += 20) {
      const RObj page = call_demo(demo, path, envelope(op, user, token, {std::to_string(offset), "20"}));
      ASSERT_EQ(page.p1, "Success");
      ASSERT_EQ(page.p3.size(), 1u);
      // Read before the check for an empty page, so a page past the end must still tell the total.
      total = std::stoull(page.p3[0]);
      if (page.p6.empty()) break;
      EXPECT_LE(page.p6.size(), 20u);
      for (const RObj& post : page.p6) {
        ASSERT_GE(post.p3.size(), 5u);
        ASSERT_EQ(post.p4.size(), 4u);
        EXPECT_TRUE(ids.insert(post.p3[1]).second) << post.p3[1];
        EXPECT_FALSE(post.p3[3].empty());
        EXPECT_FALSE(post.p4[3].at(0).empty());
      }
    }
    // Each id was new when it was inserted, so equal numbers mean that the pages showed every post
    // exactly once, with none lost at a page boundary.
    EXPECT_EQ(ids.size(), total);
    EXPECT_EQ(total, std::string(op) == "API_PostsListAll" ? 57u : 34u);
  }
}

// A new account through its states: created awaiting its details, the
// names mailing the first code, a wrong code refused, another code mailed,
// the right one accepted (once) making it active; the exchange buys a
// calendar session only then, and the state file keeps the account for the
// next start (a session of it stays stored).
TEST(DemoServices, SignUpRoadMovesANewAccountThroughItsStates) {
  // The test walks one account through the states in order, and each refusal in between must leave
  // the account able to take the next step.
  RunningDemo demo;
  const std::string email = "new.person@example.org";
  const std::string password = "correct horse";
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_CreateAccount", "", "", {"demo@tovra.local", password, "r"})).p2,
            "An account with this email already exists");
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_CreateAccount", "", "", {"no-at-sign", password, "r"})).p2,
            "Enter a valid email address");
  // Sent with spaces and a capital letter. The mail line, the login and the saved account below
  // all use the trimmed, lower-case form in email.
  const RObj created =
      call_demo(demo, "/api", envelope("EAAPI_CreateAccount", "", "", {"  New.Person@example.org ", password, "r"}));
  ASSERT_EQ(created.p1, "Success") << created.p2;
  ASSERT_EQ(created.p3.size(), 11u);
  EXPECT_EQ(created.p3[4], "pending_account_identity");
  EXPECT_EQ(created.p3[9], "pending_account_identity");
  // The three texts that later steps need: the account's id, the credential that its own calls
  // carry as p2, and the refresh token that the verification asks for beside the code.
  const std::string user = created.p3[2], credential = created.p3[0], refresh = created.p3[10];
  // Takes the last six characters of the newest mail line, after checking that the line is for
  // this address. The min keeps the start position from wrapping below zero when the line is
  // shorter than that.
  auto code_of = [&] {
    std::lock_guard guard(demo.lock);
    EXPECT_FALSE(demo.mail.empty());
    const std::string line = demo.mail.empty() ? std::string() : demo.mail.back();
    EXPECT_EQ(line.rfind("verification code for " + email + ": ", 0), 0u) << line;
    return line.substr(line.size() - std::min<std::size_t>(6, line.size()));
  };
  {
    // The lock sits in a block of its own because the services' mail callback and code_of take the
    // same mutex, which is not recursive; held any longer, it would block them.
    std::lock_guard guard(demo.lock);
    EXPECT_TRUE(demo.mail.empty());  // no code before the details
  }
  // The credential is right, so it is the account's state that refuses this: no code can be asked
  // for before the names are given.
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_RequestEmailVerification", user, credential, {"r"})).p1, "Fail");

  // Fills in the two names and the request id, which stands last of the eleven texts. The optional
  // details between them stay empty.
  auto names = [&](std::string first, std::string last) {
    return call_demo(demo, "/api",
                     envelope("EAAPI_CompleteAccountIdentity", user, credential,
                              {std::move(first), std::move(last), "", "", "", "", "", "", "", "", "r"}));
  };
  EXPECT_EQ(names(" ", "Lee").p2, "First and last names are required");
  EXPECT_EQ(call_demo(demo, "/api",
                      envelope("EAAPI_CompleteAccountIdentity", user, "forged", {"Ana", "Lee", "", "", "", "", "", "", "", "", "r"}))
                .p1,
            "Fail");
  const RObj completed = names(" Ana ", "Lee");
  ASSERT_EQ(completed.p1, "Success") << completed.p2;
  EXPECT_EQ(completed.p3[2], "pending_verification");
  // The first name was sent with a space on each side and must come back without them, while a
  // name of spaces alone was refused above.
  EXPECT_NE(completed.p3[0].find("\"first_name\":\"Ana\""), std::string::npos) << completed.p3[0];
  const std::string first_code = code_of();
  EXPECT_EQ(first_code.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(call_demo(demo, "/api/auth/VHAPI_Auth_ExchangeIdentitySession",
                      envelope("VHAPI_Auth_ExchangeIdentitySession", "", "", {credential}))
                .p1,
            "Fail");  // not active yet

  // Picks a code that is sure to differ from the mailed one, even in the rare case that this is
  // 000000.
  const std::string wrong = first_code == "000000" ? "111111" : "000000";
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_VerifyAccount", "", "", {user, wrong, "r", refresh})).p2,
            "Invalid or expired verification code");
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_RequestEmailVerification", user, "forged", {"r"})).p1, "Fail");
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_RequestEmailVerification", user, credential, {"r"})).p1,
            "Success");
  // Read again after the second request, since the newest code is the one to use. The next call
  // pairs it with a wrong refresh token, and that refusal must not use the code up.
  const std::string code = code_of();
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_VerifyAccount", "", "", {user, code, "r", "not-it"})).p1, "Fail");
  const RObj verified = call_demo(demo, "/api", envelope("EAAPI_VerifyAccount", "", "", {user, code, "r", refresh}));
  ASSERT_EQ(verified.p1, "Success") << verified.p2;
  EXPECT_EQ(verified.p3[4], "active");
  // p3[6] and the refresh token are the same as at creation, so verifying goes on with the session
  // the account already had and does not open another.
  EXPECT_EQ(verified.p3[6], created.p3[6]);
  EXPECT_EQ(verified.p3[10], refresh);
  // A used code does not work twice.
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_VerifyAccount", "", "", {user, code, "r", refresh})).p1, "Fail");

  // The same exchange with the same credential was refused while the account was pending; the
  // state is all that has changed since.
  const RObj session = call_demo(demo, "/api/auth/VHAPI_Auth_ExchangeIdentitySession",
                                 envelope("VHAPI_Auth_ExchangeIdentitySession", "", "", {credential}));
  ASSERT_EQ(session.p1, "Success") << session.p2;
  EXPECT_EQ(session.p3[2], user);
  // The account has a calendar session of its own. The call below uses it to list the demo
  // calendars, which both accounts share.
  EXPECT_NE(session.p3[0], demo.state.session_token);
  EXPECT_EQ(call_demo(demo, "/api/veltan/VAPI_ListCalendars",
                      envelope("VAPI_ListCalendars", user, session.p3[0], {"0", "50"}))
                .p1,
            "Success");
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_Login", "", "", {email, password})).p3[4], "active");

  // The next start knows the account and keeps its stored session.
  auto saved = decode_state(file_text(demo.dir.path() / kStateFileName));
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  ASSERT_EQ(saved->accounts.size(), 1u);
  EXPECT_EQ(saved->accounts[0].email, email);
  EXPECT_EQ(saved->accounts[0].account_state, "active");
  // The state now holds an account, which the round trip in the state tests does not cover.
  EXPECT_EQ(decode_state(encode_state(*saved)).value(), *saved);
  const std::filesystem::path profile = demo.dir.path() / "home";
  std::filesystem::create_directories(profile);
  {
    // Stores the new account's session by hand. The start is then given the demo user, but must
    // recognise the token as belonging to one of the saved accounts and leave the session alone.
    zr::ClientSessionFields client;
    client.primary_login_identifier = email;
    client.session_token = session.p3[0];
    client.user_uuid = user;
    client.account_state = "active";
    zr::store_persisted_session(*profile_secure_storage(profile), client);
  }
  auto kept = ensure_stored_session(profile, demo.seed.users.front(), *saved, demo.services->app_server_url());
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->written);
  EXPECT_EQ(kept->account, email);

  // Codes reach the mail lines only, never the request log.
  const std::string log = demo.all_log();
  for (const std::string& secret : {first_code, code, password, refresh})
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
}

TEST(DemoServices, ANewAccountChoosesItsPublicIdentityThenIsActive) {
  // The option adds a step to the sign-up: the verified account stops at "pending_public_identity"
  // instead of becoming active.
  RunningDemo demo(true);
  const RObj created = call_demo(demo, "/api", envelope("EAAPI_CreateAccount", "", "", {"pi@example.org", "long enough", "r"}));
  ASSERT_EQ(created.p1, "Success") << created.p2;
  const std::string user = created.p3[2], credential = created.p3[0], refresh = created.p3[10];
  ASSERT_EQ(call_demo(demo, "/api",
                      envelope("EAAPI_CompleteAccountIdentity", user, credential,
                               {"Pia", "Ives", "", "", "", "", "", "", "", "", "r"}))
                .p1,
            "Success");
  std::string code;
  {
    std::lock_guard guard(demo.lock);
    // The code is the last six characters of the mail line. The lock is taken because the services
    // append to the list.
    code = demo.mail.back().substr(demo.mail.back().size() - 6);
  }
  const RObj verified = call_demo(demo, "/api", envelope("EAAPI_VerifyAccount", "", "", {user, code, "r", refresh}));
  ASSERT_EQ(verified.p3[4], "pending_public_identity");

  // Only the account's own credential reads or completes its identity.
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_GetPublicIdentity", user, "forged", {})).p1, "Fail");
  const RObj pending = call_demo(demo, "/api", envelope("EAAPI_GetPublicIdentity", user, credential, {}));
  ASSERT_EQ(pending.p1, "Success") << pending.p2;
  // The handle and the display name are empty, the version is "1", and the last text names the
  // step that is still open.
  EXPECT_EQ(pending.p3, (std::vector<std::string>{user, "", "", "1", "pending_public_identity"}));
  const std::string request = "0190d3a0-7c1e-7000-8000-0000000000e1";
  // All calls share one request id and differ in the three texts. The refusals that follow use it
  // too, and the accepted call with the same id must still go through after them.
  auto complete = [&](std::string handle, std::string name, std::string version) {
    return call_demo(demo, "/api",
                     envelope("EAAPI_CompletePublicIdentity", user, credential,
                              {std::move(handle), std::move(name), std::move(version), request}));
  };
  // Each call has one fault: a handle of two letters, a reserved handle, a name of 101 characters,
  // and a version that is not the current one. The accepted call then still finds version 1, so
  // none of them changed the account.
  EXPECT_EQ(complete("ab", "Pia", "1").p2, "handle is invalid");
  EXPECT_EQ(complete("admin", "Pia", "1").p2, "handle is unavailable");
  EXPECT_EQ(complete("pia_i", std::string(101, 'a'), "1").p2, "display name is invalid");
  EXPECT_EQ(complete("pia_i", "Pia", "7").p2, "conflict: the public identity changed");
  const RObj done = complete("pia_i", "Pia Ives", "1");
  ASSERT_EQ(done.p1, "Success") << done.p2;
  EXPECT_EQ(done.p3, (std::vector<std::string>{user, "pia_i", "Pia Ives", "2", "complete"}));
  // The version is now 2, so taken as a new request this would be a conflict. It gets the first
  // answer again because the request id is known, which lets a client repeat a call whose reply
  // was lost.
  EXPECT_EQ(complete("pia_i", "Pia Ives", "1").p3, done.p3);  // the same request answered again
  auto saved = decode_state(file_text(demo.dir.path() / kStateFileName));
  ASSERT_TRUE(saved.ok());
  // Read from the file, so the finished step is known to the next start as well.
  EXPECT_EQ(saved->accounts.at(0).account_state, "active");

  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_SignOut", user, "forged", {"", request})).p1, "Fail");
  EXPECT_EQ(call_demo(demo, "/api", envelope("EAAPI_SignOut", user, credential, {"", request})).p1, "Success");
}

TEST(DemoServices, ConsoleAddsListsAndResetsAndTheStateKeepsIt) {
  RunningDemo demo;
  // Taken before any command, as the base for the counts after the additions and after the reset.
  const std::size_t seeded = demo.state.events.size();
  EXPECT_NE(demo.services->command("help").find("add <calendar>"), std::string::npos);
  EXPECT_NE(demo.services->command("list").find("calendar 4: Team events (Alex)"), std::string::npos);
  // The number is the calendar's place in the list: 2 is Personal, the second own calendar. The
  // check mark in the title takes a character of several bytes through the console and the state
  // file.
  const std::string added = demo.services->command("add 2 d+1 16:00-17:00 Console event ✨");
  EXPECT_NE(added.find("added \"Console event ✨\" to Personal"), std::string::npos) << added;
  EXPECT_NE(demo.services->command("add 4 Not mine").find("own calendar"), std::string::npos);
  EXPECT_NE(demo.services->command("add 1").find("needs a title"), std::string::npos);
  EXPECT_NE(demo.services->command("fly").find("unknown command"), std::string::npos);
  // Who an own calendar is shared with, by its number in list.
  EXPECT_EQ(demo.services->command("sharing 1"), "sharing Work: Anna Berg (writer), Ben Costa (reader)");
  EXPECT_EQ(demo.services->command("sharing 2"), "sharing Personal: nobody");
  // No number, 0, a calendar that is only shared with the user, text that is no number, and one
  // too large for 64 bits all get the same answer, so the overflow must not turn into some valid
  // index.
  for (const char* wrong : {"sharing", "sharing 0", "sharing 4", "sharing x1", "sharing 99999999999999999999"})
    EXPECT_NE(demo.services->command(wrong).find("needs the number of an own calendar"), std::string::npos) << wrong;

  auto saved = decode_state(file_text(demo.dir.path() / kStateFileName));
  ASSERT_TRUE(saved.ok());
  // One more than seeded, although three other lines were refused after the addition: a refused
  // command leaves no half-made event behind.
  ASSERT_EQ(saved->events.size(), seeded + 1);
  const auto console_event = std::find_if(saved->events.begin(), saved->events.end(),
                                          [](const Row& r) { return r[kEventTitle] == "Console event ✨"; });
  ASSERT_NE(console_event, saved->events.end());
  // The fixture runs its services with a null zone, so the day and the 16:00 of the command are
  // read in UTC here as well.
  EXPECT_EQ(local_day(nullptr, (*console_event)[kEventStart]), qt::today_in_zone(nullptr) + 1);
  EXPECT_EQ(local_minute(nullptr, (*console_event)[kEventStart]), 16 * 60);
  EXPECT_EQ((*console_event)[kEventCalendar], saved->calendars[1][0]);
  // As a change made elsewhere: the sync feed carries it, so the program
  // the push wakes finds it.
  const RObj feed = call_demo(demo, "/api/veltan/VAPI_SyncVeltan",
                              envelope("VAPI_SyncVeltan", demo.seed.users.front().uuid, demo.state.session_token,
                                       {"v4:0", "100"}));
  ASSERT_EQ(feed.p1, "Success") << feed.p2;
  // A change in the feed has six texts, with the calendar at 2, the kind of change at 4 and the
  // event id at 5. The size is tested first because the others are read by index.
  EXPECT_TRUE(std::any_of(feed.p4.begin(), feed.p4.end(), [&](const std::vector<std::string>& change) {
    return change.size() == 6 && change[2] == saved->calendars[1][0] && change[4] == "event_upsert" &&
           change[5] == (*console_event)[kEventId];
  }));

  // A change the program makes over HTTP is written back as well.
  std::vector<std::string> fields(20);
  fields[0] = saved->calendars[0][0];
  fields[1] = "Made by the program";
  fields[4] = std::to_string(qt::system_now_ms());
  fields[5] = std::to_string(qt::system_now_ms() + 3600000);
  fields[14] = "change-1";
  const std::string created =
      raw_request(demo.port(), "POST", "/api/veltan/VAPI_CreateEvent",
                  envelope("VAPI_CreateEvent", demo.seed.users.front().uuid, demo.state.session_token, fields));
  EXPECT_NE(created.find("\"p1\":\"Success\""), std::string::npos) << created;
  auto after = decode_state(file_text(demo.dir.path() / kStateFileName));
  ASSERT_TRUE(after.ok());
  // Two more than seeded: the console's event and this one. Both ways of adding must therefore
  // write the same state and not overwrite each other's changes.
  EXPECT_EQ(after->events.size(), seeded + 2);
  EXPECT_TRUE(std::any_of(after->events.begin(), after->events.end(),
                          [](const Row& r) { return r[kEventTitle] == "Made by the program"; }));

  EXPECT_NE(demo.services->command("reset").find("the seed again"), std::string::npos);
  auto reset = decode_state(file_text(demo.dir.path() / kStateFileName));
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(reset->events.size(), seeded);
  // Unlike a start with the reset flag, which makes new credentials, the console's reset puts back
  // the rows and keeps the token.
  EXPECT_EQ(reset->session_token, demo.state.session_token);  // the running program stays signed in
}

// A "/ws" client: connects, sends the handshake with `key`, reads the
// answer.
struct WsClient {
  // Declared before ws, which is built on it and has to be destroyed first.
  asio::io_context io;
  boost::beast::websocket::stream<asio::ip::tcp::socket> ws{io};

  explicit WsClient(const std::string& url) {
    const std::string rest = url.substr(std::string("ws://").size());
    const std::string host_port = rest.substr(0, rest.find('/'));
    const auto port = static_cast<std::uint16_t>(std::stoi(host_port.substr(host_port.find(':') + 1)));
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.handshake(host_port, "/ws");
  }
  void send(const RObj& message) { ws.write(asio::buffer(*daxo_app_shared::robj_encode_to_string(message))); }
  // Waits until a whole message has arrived, so it is called where one is expected. Messages come
  // in order, and one that a test does not read is what its next read returns.
  RObj read() {
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    return *daxo_app_shared::robj_decode(boost::beast::buffers_to_string(buffer.data()));
  }
};

// The key is sent as a name and its value in p3. This must be the first message on a new
// connection, before any push can arrive.
RObj handshake(const std::string& key) {
  RObj open;
  open.req = "VESSAAPI_OpenWebSocket";
  open.p3 = {"session_key", key};
  return open;
}

// The Google console: an added event lands in Demo Work (Google) on its
// day; a bad line is refused and adds nothing; other lines are not its own.
TEST(DemoGoogle, ConsoleAddsAnEventOnItsDay) {
  GoogleStandIn google;
  // Unlike the tests built on the fixture, this one uses the machine's own zone, so the event's
  // day has to come out right in whatever zone the test runs.
  const qt::TimeZone* zone = qt::local_time_zone();
  const std::int64_t today = qt::today_in_zone(zone);
  serve_demo_google(google, today, zone);
  const std::string work = "demo.work@group.calendar.google.com";
  // Counted before the bad lines, and compared after them and again after the good one, so the
  // test does not depend on how many events the demo calendar starts with.
  const std::size_t before = google.event_count(work);
  // The lines lack arguments, give a day that is no number, leave out the title, go 400 days
  // ahead, or end in a space with no title after it. Each must be answered with the usage text.
  for (const char* bad : {"google-add", "google-add x Title", "google-add 3", "google-add 400 Far", "google-add 3 "}) {
    const std::optional<std::string> answer = demo_google_command(google, bad);
    ASSERT_TRUE(answer.has_value()) << bad;
    EXPECT_NE(answer->find("usage"), std::string::npos) << bad;
  }
  EXPECT_EQ(google.event_count(work), before);
  // No value means that the line is not one of these commands, which lets a caller pass it on to
  // another console.
  EXPECT_FALSE(demo_google_command(google, "add 1 d+3 10:00-11:00 Not Google").has_value());
  const std::optional<std::string> added = demo_google_command(google, "google-add 17 Google console event");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(*added, "google-add: added \"Google console event\" to Demo Work (Google) on " +
                        qt::format_date_text(today + 17));
  ASSERT_EQ(google.event_count(work), before + 1);
  const auto events = google.events_of(work);
  const auto found = std::find_if(events.begin(), events.end(),
                                  [](const nlohmann::json& e) { return e.value("summary", "") == "Google console event"; });
  ASSERT_NE(found, events.end());
  const std::string start = (*found)["start"].value("dateTime", "");
  const auto instant = daxo_app_shared::external_calendars::read_rfc3339(start);
  ASSERT_TRUE(instant.ok()) << start;
  // The stored start is a text with its own UTC offset. It is turned into an instant and then into
  // a local day, so the check does not depend on how the offset was written.
  EXPECT_EQ(qt::local_from_utc(zone, instant->seconds * 1000).value().day, today + 17);
}

TEST(DemoServices, RealtimeTakesTheStatesKeyAndCarriesTheConsolePush) {
  RunningDemo demo;
  {
    // The refused client lives in a block of its own and is gone before the second one connects,
    // so the push below has exactly one receiver.
    WsClient stranger(demo.services->notification_url());
    stranger.send(handshake("someone-elses-key"));
    EXPECT_EQ(stranger.read().p1, "Fail");
  }
  WsClient client(demo.services->notification_url());
  client.send(handshake(demo.state.vessa_session_key));
  const RObj ack = client.read();
  EXPECT_EQ(ack.p1, "Success");
  // The key it issues is the state's own, so the next run's handshake passes too.
  ASSERT_EQ(ack.p3.size(), 1u);
  // A key made anew for each connection would be refused at the next start. Here the reply has to
  // contain the one from the saved state.
  EXPECT_NE(ack.p3[0].find(demo.state.vessa_session_key), std::string::npos);

  const std::string added = demo.services->command("add 3 Pushed event");
  // The count in the console's answer comes from the services, and the read below confirms it from
  // the client's side.
  EXPECT_NE(added.find("push sent to 1 connection"), std::string::npos) << added;
  const RObj push = client.read();
  EXPECT_EQ(push.req, "VESSAAPI_Event");
  ASSERT_EQ(push.p3.size(), 1u);
  EXPECT_NE(push.p3[0].find("\"apiCode\":\"VAPI_CreateEvent\""), std::string::npos) << push.p3[0];
  // "add 3" means the third own calendar, which is index 2 in the rows; the push must name that
  // calendar so that the client knows what to load.
  EXPECT_NE(push.p3[0].find(demo.state.calendars[2][0]), std::string::npos) << push.p3[0];

  const std::string log = demo.all_log();
  EXPECT_NE(log.find("WS /ws VESSAAPI_OpenWebSocket refused"), std::string::npos) << log;
  EXPECT_NE(log.find("WS /ws VESSAAPI_OpenWebSocket accepted"), std::string::npos) << log;
  // Neither the real key nor the refused one may be logged, although both attempts have a line of
  // their own.
  EXPECT_EQ(log.find(demo.state.vessa_session_key), std::string::npos);
  EXPECT_EQ(log.find("someone-elses-key"), std::string::npos);
}

// The console's wellbeing commands reach the program's view: a push to
// sync; a replaced data generation (the old one refused with "219903", the
// new one bootstrapped with the seed's habits); another device's answer as
// a sync's invalidation; then a read served by a lagging replica.
TEST(DemoServices, ConsoleWellbeingCommandsReplaceTheDataAndPushTheSync) {
  namespace wb = daxo_app_shared::wellbeing;
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string old_generation = "0b7c4e52-9a1d-4f6e-8c3b-5d2a7e9f1c40";
  // Each call passes the generation itself, because the test uses the old and the new one side by
  // side.
  auto call = [&](const std::string& operation, const std::string& generation, const std::string& params) {
    return call_demo(demo, "/api/veltan/" + operation,
                     envelope(operation, user, demo.state.session_token,
                              {"1", generation, "", "", params}));
  };
  // Connected before the first command, since a push goes to the connections that are open at that
  // moment.
  WsClient client(demo.services->notification_url());
  client.send(handshake(demo.state.vessa_session_key));
  ASSERT_EQ(client.read().p1, "Success");
  // Checks the console's answer and also takes the push off the connection. If one were left
  // unread, the next call would find the old message and pass without a new push.
  auto expect_push = [&](const std::string& said) {
    EXPECT_NE(said.find("push sent"), std::string::npos) << said;
    const RObj push = client.read();
    ASSERT_EQ(push.p3.size(), 1u);
    EXPECT_NE(push.p3[0].find("\"apiCode\":\"VAPI_WellbeingSyncDirty\""), std::string::npos) << push.p3[0];
  };
  const std::string pushed = demo.services->command("wellbeing-push");
  EXPECT_NE(pushed.find("to 1 connection"), std::string::npos) << pushed;
  expect_push(pushed);

  // The same call with the same generation works before the replacement and is refused after it,
  // so it is the replacement that makes the difference.
  const RObj before = call("VAPI_SyncMyWellbeing", old_generation, R"({"cursor":"sync-0"})");
  ASSERT_EQ(before.p1, "Success") << before.p2;
  expect_push(demo.services->command("wellbeing-generation"));
  const RObj refused = call("VAPI_SyncMyWellbeing", old_generation, R"({"cursor":"sync-0"})");
  EXPECT_EQ(refused.p2, "219903");
  // The new generation is learned from the refusal itself, as a client would, and all later calls
  // use it.
  const std::string replaced = refused.p3.at(1);
  EXPECT_NE(replaced, old_generation);
  const RObj bootstrap = call("VAPI_GetMyWellbeingBootstrap", replaced, "{}");
  ASSERT_EQ(bootstrap.p1, "Success") << bootstrap.p2;
  const std::optional<wb::WellbeingResponse> response = wb::parse_wellbeing_response(bootstrap);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->generation, replaced);
  // Titles are collected in a set and must come to three, which shows that the new generation
  // holds the seed's habits and did not start out empty.
  std::set<std::string> titles;
  for (const wb::Record& record : response->records) {
    if (record.kind == "habit") titles.insert(wb::parse_habit_text(record.body)->title);
  }
  EXPECT_EQ(titles.size(), 3u) << "the new data is the seed again";

  // Another device answers twice; the sync from the new data's start names
  // the day; a lagging replica serves the first answer once, then the
  // latest again.
  const std::string cursor = response->sync_cursor;
  // Two answers are needed for the last part of the test, where the read must be able to fall back
  // to the one before the latest. The pushes are read in the loop to keep the connection in step.
  for (int i = 0; i < 2; ++i) expect_push(demo.services->command("wellbeing-answer 2"));
  // Syncs from the cursor that the bootstrap gave, so the reply covers just what has happened
  // since: the two answers.
  const RObj sync = call("VAPI_SyncMyWellbeing", replaced, R"({"cursor":")" + cursor + R"("})");
  ASSERT_EQ(sync.p1, "Success") << sync.p2;
  const std::optional<wb::WellbeingResponse> changes = wb::parse_wellbeing_response(sync);
  ASSERT_TRUE(changes);
  EXPECT_TRUE(std::any_of(changes->invalidations.begin(), changes->invalidations.end(),
                          [](const wb::Invalidation& i) {
                            return std::find(i.sections.begin(), i.sections.end(), "windows") != i.sections.end();
                          }))
      << "the answered day is not invalidated";
  // The day is taken in Berlin although the fixture runs in UTC. Late in the evening by UTC the
  // two are already on different dates, so the zone named here matters for finding the answered
  // day.
  const std::int64_t day = qt::today_in_zone(qt::find_time_zone("Europe/Berlin"));
  const std::string today = qt::format_date_text(day);
  const std::string habit = "7a3e9b10-2c4d-4e5f-8a6b-1c2d3e4f5a62";
  // Asks for one habit in a window from today to tomorrow and picks the cell with today's date. A
  // reply that cannot be parsed is recorded and gives an empty value, which matches none of the
  // expected numbers.
  auto today_value = [&] {
    const RObj reply = call("VAPI_LoadMyWellbeingWindows", replaced,
                            R"({"windows":[{"from_date":")" + today + R"(","to_date":")" + qt::format_date_text(day + 1) +
                                R"(","habit_uuids":[")" + habit + R"("]}]})");
    const std::optional<wb::WellbeingResponse> window = wb::parse_wellbeing_response(reply);
    EXPECT_TRUE(window) << reply.p1 << " " << reply.p2;
    std::string value;
    if (!window) return value;
    for (const wb::Cell& cell : window->cells) {
      if (cell.habit_uuid == habit && cell.date == today) value = cell.value;
    }
    return value;
  };
  EXPECT_EQ(today_value(), "9") << "the second answer adds a glass";
  EXPECT_NE(demo.services->command("wellbeing-older").find("version before"), std::string::npos);
  EXPECT_EQ(today_value(), "8") << "the lagging read serves the answer before the latest";
  // The older value is served for one read. Without this second look, a command that changed the
  // data for good would pass too.
  EXPECT_EQ(today_value(), "9");
}

// The demo account's upcoming reminders fill more than one page of the
// listing, and the console's "due" pushes them one after the other.
TEST(DemoServices, ListsTheUpcomingRemindersAndPushesThemDue) {
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  // The services' clock (DAXO_NOW may start it elsewhere).
  const std::int64_t now = daxo::wall_clock_ms();
  // The number is 400 days in milliseconds: 400 * 86400000 = 34560000000. The window starts at the
  // services' clock, so reminders already past do not count.
  const std::string window_end = std::to_string(now + 34'560'000'000);
  const RObj first = call_demo(demo, "/api/veltan/VAPI_ListMyEffectiveReminders",
                               envelope("VAPI_ListMyEffectiveReminders", user, demo.state.session_token,
                                        {std::to_string(now), window_end, "0", "50"}));
  ASSERT_EQ(first.p1, "Success");
  ASSERT_EQ(first.p3.size(), 3u);
  const std::size_t total = std::stoul(first.p3[0]);
  // Both the full first page and the second page below rest on this, so the test stops here when
  // the seed has too few reminders.
  ASSERT_GT(total, 50u) << "the seed promises more upcoming reminders than a page holds, at any date and hour";
  ASSERT_EQ(first.p4.size(), 50u);
  for (std::size_t i = 0; i < first.p4.size(); ++i) {
    ASSERT_EQ(first.p4[i].size(), 15u);
    // Column 11 is the time a reminder is due. It may not lie before the window, and equal times
    // next to each other are allowed, since several reminders may fall due together.
    EXPECT_GE(std::stoll(first.p4[i][11]), now);
    if (i > 0) {
      EXPECT_LE(std::stoll(first.p4[i - 1][11]), std::stoll(first.p4[i][11]));
    }
  }
  const RObj rest = call_demo(demo, "/api/veltan/VAPI_ListMyEffectiveReminders",
                              envelope("VAPI_ListMyEffectiveReminders", user, demo.state.session_token,
                                       {std::to_string(now), window_end, "50", "50"}));
  // The second page starts at offset 50 and holds what the first one left, so with a total of 60
  // it would have 10 rows.
  ASSERT_EQ(rest.p4.size(), total - 50);
  // Compares the rows on either side of the page boundary, where a wrong offset would repeat the
  // last one.
  EXPECT_NE(rest.p4.front()[0], first.p4.back()[0]);

  WsClient client(demo.services->notification_url());
  client.send(handshake(demo.state.vessa_session_key));
  ASSERT_EQ(client.read().p1, "Success");
  std::vector<std::string> schedules;
  // The first "due" must push row 0 of the listing and the second row 1. The command thus goes on
  // from where it stopped, in the listing's order, and does not repeat the nearest reminder.
  for (int i = 0; i < 2; ++i) {
    const std::string said = demo.services->command("due");
    EXPECT_NE(said.find("push sent to 1 connection"), std::string::npos) << said;
    const RObj push = client.read();
    ASSERT_EQ(push.p3.size(), 1u);
    EXPECT_NE(push.p3[0].find("\"apiCode\":\"VAPI_VeltanReminderDue\""), std::string::npos) << push.p3[0];
    EXPECT_NE(push.p3[0].find("\"recipientUserUuid\":\"" + user + "\""), std::string::npos) << push.p3[0];
    EXPECT_NE(push.p3[0].find(first.p4[i][0]), std::string::npos) << push.p3[0];
  }
}

// ----- series the services list from their rules ------------------------------

std::int64_t berlin_ms(int y, unsigned m, unsigned d, int hour) {
  // Builds the instant from a civil date and a full hour on Berlin's clock: 9 o'clock on 16 March
  // 2026 is 08:00 UTC, and on 30 March, in summer time, 07:00 UTC.
  return *qt::utc_from_local(qt::find_time_zone("Europe/Berlin"), qt::LocalDateTime{*qt::days_from_civil(y, m, d), hour * 3600, 0});
}

// A series row as the service stores one it created: its own row is the
// first occurrence, its rule in column 17.
Row series_row(std::string rule, std::string local_start, std::string local_end, std::int64_t start_ms,
               std::int64_t end_ms, std::string zone = "Europe/Berlin") {
  // Column 19, which names the series on an occurrence, stays empty on this row, and column 21
  // repeats the local start in 15, because a series is its own first occurrence.
  Row r(36);
  r[0] = "s1";
  r[1] = "cal";
  r[5] = "recurrence_master";
  r[6] = "Series";
  r[9] = std::to_string(start_ms);
  r[10] = std::to_string(end_ms);
  r[11] = "0";
  r[14] = std::move(zone);
  r[15] = std::move(local_start);
  r[16] = std::move(local_end);
  r[17] = std::move(rule);
  r[21] = r[15];
  r[23] = "1";
  return r;
}

TEST(VeltanSeries, RulesScheduleTheLaterOccurrencesInTheSeriesZone) {
  // The start is two weeks before Berlin's change to summer time on 29 March 2026, so the lists
  // below cover both offsets.
  const std::int64_t start = berlin_ms(2026, 3, 16, 9), end = berlin_ms(2026, 3, 16, 10);
  const std::int64_t day = 86400000;
  struct Case {
    const char* rule;
    std::vector<std::string> scheduled;  // listed in [16 March, 20 April)
  };
  // Some results traced: 30 March 09:00 in summer time is 07:00 UTC, so an UNTIL at that second
  // still admits it and one a second earlier does not. 480 hours are 20 days, which lead from
  // 08:00 UTC on 16 March to 08:00 UTC on 5 April, shown as 10:00. COUNT=3 leaves two rows,
  // because the first occurrence is the series' own. A rule that cannot be read lists nothing.
  const Case cases[] = {
      // Weekly across the change to summer time: 09:00 stays 09:00.
      {"FREQ=WEEKLY;INTERVAL=1",
       {"2026-03-23T09:00:00", "2026-03-30T09:00:00", "2026-04-06T09:00:00", "2026-04-13T09:00:00"}},
      {"RRULE:FREQ=WEEKLY;INTERVAL=2", {"2026-03-30T09:00:00", "2026-04-13T09:00:00"}},
      // COUNT takes in the series' own row.
      {"FREQ=DAILY;INTERVAL=10;COUNT=3", {"2026-03-26T09:00:00", "2026-04-05T09:00:00"}},
      // UNTIL is the last instant an occurrence may start at.
      {"FREQ=WEEKLY;UNTIL=20260330T070000Z", {"2026-03-23T09:00:00", "2026-03-30T09:00:00"}},
      {"FREQ=WEEKLY;UNTIL=20260330T065959Z", {"2026-03-23T09:00:00"}},
      {"FREQ=WEEKLY;UNTIL=20260406", {"2026-03-23T09:00:00", "2026-03-30T09:00:00", "2026-04-06T09:00:00"}},
      {"FREQ=MONTHLY", {"2026-04-16T09:00:00"}},
      {"FREQ=HOURLY;INTERVAL=480;COUNT=2", {"2026-04-05T10:00:00"}},  // a UTC step: summer time shows
      {"FREQ=FORTNIGHTLY", {}},
      {"FREQ=WEEKLY;UNTIL=soon", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const Row series = series_row(c.rule, "2026-03-16T09:00:00", "2026-03-16T10:00:00", start, end);
    std::vector<std::string> got;
    // The window starts at the series' own start, yet that first occurrence is missing from the
    // result; the caller has it already as the series' row. The end is midnight, so the Monday
    // that begins there is outside.
    for (const Row& r : VeltanStandIn::series_occurrences(series, start, berlin_ms(2026, 4, 20, 0))) {
      got.push_back(r[21]);
      EXPECT_EQ(r[5], "recurrence_clone");
      EXPECT_EQ(r[19], "s1");
      // A generated row carries its scheduled start twice, as its local start and in column 21,
      // and has no rule of its own, so it cannot be taken for another series.
      EXPECT_EQ(r[15], r[21]);
      EXPECT_EQ(std::stoll(r[10]) - std::stoll(r[9]), 3600000) << c.rule;
      EXPECT_TRUE(r[17].empty());
    }
    EXPECT_EQ(got, c.scheduled) << c.rule;
  }
  // The instants follow the zone: 08:00 UTC in winter, 07:00 in summer.
  const auto weekly = VeltanStandIn::series_occurrences(
      series_row("FREQ=WEEKLY", "2026-03-16T09:00:00", "2026-03-16T10:00:00", start, end), start, start + 15 * day);
  ASSERT_EQ(weekly.size(), 2u);
  EXPECT_EQ(weekly[0][9], std::to_string(start + 7 * day));
  // The second row lies after the clock change, so 14 days of wall-clock time are one hour less in
  // UTC, while its local end still reads 10:00.
  EXPECT_EQ(weekly[1][9], std::to_string(start + 14 * day - 3600000));
  EXPECT_EQ(weekly[1][16], "2026-03-30T10:00:00");
  // A 31st has no occurrence in a shorter month; a span far ahead still
  // lists only its own occurrences.
  const std::int64_t jan31 = berlin_ms(2026, 1, 31, 9);
  std::vector<std::string> monthly;
  for (const Row& r : VeltanStandIn::series_occurrences(
           series_row("FREQ=MONTHLY", "2026-01-31T09:00:00", "2026-01-31T10:00:00", jan31, jan31 + 3600000), jan31,
           berlin_ms(2026, 9, 1, 0)))
    monthly.push_back(r[21].substr(0, 10));
  // February, April and June have no 31st and are left out, not moved to their last day. The
  // window ends at the start of September, and January's own date is the series' row.
  EXPECT_EQ(monthly, (std::vector<std::string>{"2026-03-31", "2026-05-31", "2026-07-31", "2026-08-31"}));
  const auto later = VeltanStandIn::series_occurrences(
      series_row("FREQ=DAILY", "2026-03-16T09:00:00", "2026-03-16T10:00:00", start, end), berlin_ms(2030, 1, 1, 0),
      berlin_ms(2030, 1, 3, 0));
  // Almost four years after the start of a daily series, a window of two days must give two rows,
  // so the listing may not stop at some fixed number of steps from the beginning.
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0][21], "2030-01-01T09:00:00");
}

// Through the services: a created weekly series shows in a later window; a
// cancelled occurrence and a "this and following" deletion take theirs out.
TEST(VeltanSeries, ACreatedSeriesListsItsLaterWeeks) {
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string calendar = demo.state.calendars[0][0];
  const std::int64_t start = berlin_ms(2026, 3, 16, 9);
  // These are the fields of the create call, whose places differ from an event row's: the rule
  // goes in 9, the kind in 15, the local times in 16 and 17, and the zone in 20.
  std::vector<std::string> fields(21);
  fields[0] = calendar;
  fields[1] = "Editor series";
  fields[4] = std::to_string(start);
  fields[5] = std::to_string(start + 3600000);
  fields[6] = "0";
  fields[9] = "FREQ=WEEKLY;INTERVAL=1";
  fields[14] = "series-1";
  fields[15] = "recurrence_master";
  fields[16] = "2026-03-16T09:00:00";
  fields[17] = "2026-03-16T10:00:00";
  fields[20] = "Europe/Berlin";
  const RObj created = call_demo(demo, "/api/veltan/VAPI_CreateEvent",
                                 envelope("VAPI_CreateEvent", user, demo.state.session_token, fields));
  ASSERT_EQ(created.p1, "Success") << created.p2;
  const std::string series = created.p3.at(0);
  // Lists the calendar between two days of March and keeps the scheduled starts of this series.
  // Seeded events in the same calendar are filtered out by their ids.
  const auto listed = [&](int from_day, int to_day) {
    RObj request;
    request.req = "VAPI_ListEventsUnified";
    request.p1 = user;
    request.p2 = demo.state.session_token;
    // Days of March, counted on past its end.
    const auto march = [](int n) {
      return *qt::utc_from_local(qt::find_time_zone("Europe/Berlin"),
                                 qt::LocalDateTime{*qt::days_from_civil(2026, 3, 1) + n - 1, 0, 0});
    };
    request.p3 = {std::to_string(march(from_day)), std::to_string(march(to_day)), "100", "", ""};
    request.p4 = {{calendar}};
    const RObj reply =
        call_demo(demo, "/api/veltan/VAPI_ListEventsUnified", *daxo_app_shared::robj_encode_to_string(request));
    EXPECT_EQ(reply.p1, "Success") << reply.p2;
    // The first table of p5 runs in step with p4 and holds the ids. The series' id is looked for
    // in both of its id places, because the series' own row and its later occurrences carry it in
    // different ones.
    std::vector<std::string> out;  // (scheduled start) of the series' rows
    for (std::size_t i = 0; i < reply.p4.size(); ++i)
      if (reply.p5.at(0).at(i).at(1) == series || reply.p5.at(0).at(i).at(2) == series) out.push_back(reply.p4[i].at(5));
    return out;
  };
  // 16 March to 27 April (days past the month's end count on).
  EXPECT_EQ(listed(16, 58), (std::vector<std::string>{"2026-03-16T09:00:00", "2026-03-23T09:00:00",
                                                      "2026-03-30T09:00:00", "2026-04-06T09:00:00",
                                                      "2026-04-13T09:00:00", "2026-04-20T09:00:00"}));
  // A window that does not hold the series' own start must still show the occurrence in it: 9 to
  // 16 April contains just Monday the 13th.
  EXPECT_EQ(listed(40, 47), (std::vector<std::string>{"2026-04-13T09:00:00"}));

  const auto change = [&](const std::string& op, std::vector<std::string> p3) {
    const RObj reply = call_demo(demo, "/api/veltan/" + op, envelope(op, user, demo.state.session_token, std::move(p3)));
    EXPECT_EQ(reply.p1, "Success") << op << " " << reply.p2;
  };
  // The occurrence is named by its scheduled start, and the "1" at index 3 makes the exception a
  // cancellation. One date drops out, while the weeks after it stay.
  std::vector<std::string> cancel(5);
  cancel[0] = calendar;
  cancel[1] = series;
  cancel[2] = "2026-03-30T09:00:00";
  cancel[3] = "1";
  cancel[4] = "cancel-1";
  change("VAPI_CreateRecurrenceException", cancel);
  // Names the first occurrence to go, 13 April, which is itself included in the deletion, so the
  // 20th goes with it and the 6th stays.
  std::vector<std::string> following(5);
  following[0] = calendar;
  following[1] = series;
  following[2] = "2026-04-13T09:00:00";
  following[4] = "following-1";
  change("VAPI_DeleteRecurringFollowing", following);
  EXPECT_EQ(listed(16, 58),
            (std::vector<std::string>{"2026-03-16T09:00:00", "2026-03-23T09:00:00", "2026-04-06T09:00:00"}));
  // The end is the series' own: written into its rule, so a restart keeps it.
  auto saved = decode_state(file_text(demo.dir.path() / kStateFileName));
  ASSERT_TRUE(saved.ok());
  const auto row = std::find_if(saved->events.begin(), saved->events.end(), [&](const Row& r) { return r[0] == series; });
  ASSERT_NE(row, saved->events.end());
  // The deleted occurrence starts at 09:00 in summer time, which is 07:00 UTC. The last permitted
  // instant is one second before it, hence 06:59:59.
  EXPECT_EQ((*row)[17], "FREQ=WEEKLY;INTERVAL=1;UNTIL=20260413T065959Z");
}


// Killed writers leave their temporary files ("state.txt.tmp-<pid>"): the
// next start sweeps those whose process is gone, and only those.
TEST(DemoState, AStartSweepsTheTemporaryFilesOfKilledWriters) {
  TempDir dir;
  // Process ids that are gone: children that ended and were reaped.
  std::vector<pid_t> gone;
  // Makes three process ids that are known to have ended. Invented numbers could belong to some
  // running process, and their files would then rightly be left.
  for (int i = 0; i < 3; ++i) {
    const pid_t child = fork();
    // _exit leaves the child at once, without running the exit handlers and the rest of the test
    // program that it copied from its parent.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // An ended child keeps its process id until it is waited for, and signal 0 to it would still
    // succeed. Only after this call does the id count as gone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    gone.push_back(child);
  }
  const auto put = [&](const std::string& name) { std::ofstream(dir.path() / name) << "half a state"; };
  for (pid_t pid : gone) put("state.txt.tmp-" + std::to_string(pid));
  // Left: a live process's (the one that started this test), names of
  // another pattern, and a folder of the pattern.
  const std::vector<std::string> kept = {"state.txt.tmp-" + std::to_string(getppid()), "state.txt.tmp-0" +
                                                                                            std::to_string(gone[0]),
                                         "state.txt.tmp-", "state.txt.tmp-12x", "other.txt.tmp-" + std::to_string(gone[0]),
                                         "state.txt.unreadable"};
  for (const std::string& name : kept) put(name);
  // Its name fits the pattern and it is a folder, so it must survive because of what it is and not
  // because of its name. The large offset keeps it apart from the three names that are to be
  // removed.
  std::filesystem::create_directory(dir.path() / ("state.txt.tmp-" + std::to_string(gone[1] + 1000000)));
  auto loaded = load_or_seed_state(dir.path(), false, builtin(), qt::today_in_zone(nullptr), nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  for (pid_t pid : gone) EXPECT_FALSE(std::filesystem::exists(dir.path() / ("state.txt.tmp-" + std::to_string(pid))));
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ("state.txt.tmp-" + std::to_string(gone[1] + 1000000))));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / kStateFileName));
  // The start above has already removed the abandoned files, and its own temporary file was
  // renamed, so there is nothing left to sweep.
  EXPECT_EQ(sweep_abandoned_temp_files(dir.path(), kStateFileName), 0u);
}

// The demo user's connected-calendar cache that the store finds unreadable
// is set aside by it: the connection goes on with a new cache, told once.
TEST(DemoGoogle, AnUnreadableCacheIsSetAsideAndTheConnectionGoesOn) {
  TempDir profile;
  const SeedUser user = builtin().users.front();
  const std::string data = (profile.path() / ".local/share").string();
  // Answers for one variable and reports all others as unset, so the path is built from the test's
  // profile and the environment of the person running the test plays no part.
  const auto env = [data](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_DATA_HOME") return data;
    return std::nullopt;
  };
  const std::filesystem::path cache = *daxo_app_shared::external_calendars::external_calendar_database_path(user.uuid, env);
  std::filesystem::create_directories(cache.parent_path());
  // 4096 equal bytes stand in the place of the cache file, so the file exists and has a plausible
  // size, but its contents are no database.
  std::ofstream(cache) << std::string(4096, 'x');
  auto first = seed_demo_google(profile.path(), user);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  // The outer result says that seeding worked, and the optional inside it holds the notice. Both
  // are needed here: going on in silence would hide that a file was set aside.
  ASSERT_TRUE(first->has_value());
  EXPECT_NE((*first)->find("set aside"), std::string::npos) << **first;
  EXPECT_TRUE(std::filesystem::exists(cache.string() + ".unreadable"));
  auto store = daxo_app_shared::external_calendars::external_calendar_store_open_with(
      daxo_app_shared::external_calendars::external_calendar_store_slot_new(), user.uuid, env);
  ASSERT_TRUE(store.ok()) << store.error().to_string();
  // Opens the new cache through the ordinary store functions and finds the calendars in it, so the
  // replacement is a working cache and not just an empty file.
  EXPECT_EQ(daxo_app_shared::external_calendars::external_calendar_list(*store)->size(), 3u);
  auto again = seed_demo_google(profile.path(), user);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  // The second run finds a readable cache, so it has nothing to tell, and the notice does not come
  // back at every start.
  EXPECT_FALSE(again->has_value());
}

// The wellbeing stand-in stamps a started timer, and a resumed one, with its
// clock (the wall clock the demo runs on), so the timer reads 0 at its start.
TEST(DemoServices, ATimerIsStampedWithTheServicesClock) {
  namespace wb = daxo_app_shared::wellbeing;
  RunningDemo demo;
  const std::string user = demo.seed.users.front().uuid;
  const std::string generation = "0b7c4e52-9a1d-4f6e-8c3b-5d2a7e9f1c40";
  // Each call carries a new random id as its third text, so that no two of them look like one
  // request sent again.
  auto call = [&](const std::string& operation, const std::string& params) {
    return call_demo(demo, "/api/veltan/" + operation,
                     envelope(operation, user, demo.state.session_token,
                              {"1", generation, random_uuid(), "", params}));
  };
  const std::optional<wb::WellbeingResponse> bootstrap =
      wb::parse_wellbeing_response(call("VAPI_GetMyWellbeingBootstrap", "{}"));
  ASSERT_TRUE(bootstrap);
  std::string habit;
  std::int64_t version = 0;
  // Finds the habit by its title, because the start call needs both its id and its current
  // version: the version is sent along as the expected one.
  for (const wb::Record& record : bootstrap->records) {
    if (record.kind == "habit" && wb::parse_habit_text(record.body)->title == "Read") {
      habit = record.uuid;
      version = record.version;
    }
  }
  ASSERT_FALSE(habit.empty());
  const std::string timer = random_uuid();
  // Looks for a timer row whose JSON body in column 7 has the field. If there is none, a failure
  // is recorded and 0 returned, which also fails the comparisons with the clock.
  const auto stamped = [&](const RObj& reply, const std::string& field) -> std::int64_t {
    for (const auto& row : reply.p4) {
      if (row.size() < 8 || row[0] != "timer") continue;
      auto body = daxo_app_shared::json::parse_json_value(row[7]);
      if (body.ok() && body->contains(field)) return (*body)[field].get<std::int64_t>();
    }
    ADD_FAILURE() << "no timer row with " << field;
    return 0;
  };
  // The clock is read before and after the call, and the stamp has to lie between the two
  // readings. This holds however slow the call is, so no tolerance is needed.
  const std::int64_t before = daxo::wall_clock_ms();
  const RObj started = call("VAPI_StartWellbeingTimer", R"({"timer_uuid":")" + timer + R"(","habit_uuid":")" + habit +
                                                            R"(","expected_habit_version":)" + std::to_string(version) +
                                                            R"(,"mode":"stopwatch","target_ms":0})");
  const std::int64_t after = daxo::wall_clock_ms();
  ASSERT_EQ(started.p1, "Success") << started.p2;
  for (const std::string field : {"running_since_ms", "started_at_ms"}) {
    const std::int64_t at = stamped(started, field);
    EXPECT_GE(at, before) << field;
    EXPECT_LE(at, after) << field;
  }
  // Starting made version 1 and pausing makes version 2, which the resume call names as the
  // version it expects. The console then lists version 3.
  ASSERT_EQ(call("VAPI_UpdateWellbeingTimer", R"({"timer_uuid":")" + timer + R"(","action":"pause","expected_version":1})").p1,
            "Success");
  const std::int64_t resumed_before = daxo::wall_clock_ms();
  const RObj resumed =
      call("VAPI_UpdateWellbeingTimer", R"({"timer_uuid":")" + timer + R"(","action":"resume","expected_version":2})");
  ASSERT_EQ(resumed.p1, "Success") << resumed.p2;
  // A stamp kept from the first start would lie before this reading, so the check shows that
  // resuming sets a new one.
  EXPECT_GE(stamped(resumed, "running_since_ms"), resumed_before);
  EXPECT_LE(stamped(resumed, "running_since_ms"), daxo::wall_clock_ms());
  // The console lists the stored record as the services keep it.
  const std::string listed = demo.services->command("wellbeing-records timer");
  EXPECT_NE(listed.find("wellbeing record timer " + timer + " version 3 "), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"running_since_ms\":" + std::to_string(stamped(resumed, "running_since_ms"))),
            std::string::npos)
      << listed;
  // The closing line counts one timer, so pausing and resuming changed the stored record and did
  // not add others.
  EXPECT_TRUE(listed.ends_with("1 wellbeing record of kind timer")) << listed;
  EXPECT_NE(demo.services->command("wellbeing-records").find("give a record kind"), std::string::npos);
}

// An account made through the sign-up road starts without public details:
// none of the demo account's tagline, telephone, website and description.
TEST(DemoServices, ANewAccountsProfileHoldsNoneOfTheDemoAccountsDetails) {
  RunningDemo demo;
  const RObj created =
      call_demo(demo, "/api", envelope("EAAPI_CreateAccount", "", "", {"fresh@example.org", "long enough", "r"}));
  ASSERT_EQ(created.p1, "Success") << created.p2;
  // Taken from the services and not from the fixture's state, which was copied before this account
  // existed.
  const DemoAccount account = demo.services->state().accounts.at(0);
  const RObj all = call_demo(demo, "/api/API_ProfileAll", envelope("API_ProfileAll", account.user_uuid, account.session_token));
  ASSERT_EQ(all.p1, "Success") << all.p2;
  ASSERT_GE(all.p3.size(), 10u);
  // These are the places where the demo account shows its tagline, telephone, website and the
  // like, and the same ones that the edit test fills. Empty texts are expected, not a shorter
  // list.
  for (std::size_t i : {3u, 4u, 5u, 6u, 9u}) EXPECT_EQ(all.p3[i], "") << i;
  ASSERT_EQ(all.p4.size(), 4u);
  // The description's row is there with one empty text, so a reader can take its first entry
  // without asking for the size.
  EXPECT_EQ(all.p4[3], std::vector<std::string>{""});
  const RObj basic =
      call_demo(demo, "/api/API_ProfileBasic", envelope("API_ProfileBasic", account.user_uuid, account.session_token));
  ASSERT_GE(basic.p3.size(), 10u);
  EXPECT_EQ(basic.p3[2], "fresh@example.org") << "the account's own address";
  for (std::size_t i : {3u, 4u, 5u, 6u, 9u}) EXPECT_EQ(basic.p3[i], "") << i;
  // The demo account keeps its own.
  const std::string demo_user = demo.seed.users.front().uuid;
  const RObj own = call_demo(demo, "/api/API_ProfileAll", envelope("API_ProfileAll", demo_user, demo.state.session_token));
  ASSERT_GE(own.p3.size(), 10u);
  // The other half of the check: the details were kept from the new account without being taken
  // from the demo account.
  EXPECT_EQ(own.p3[3], "Keeps the team's week in order");
}

}  // namespace
}  // namespace daxo::standin::demo
