#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <sstream>

#include "core/vessa/vessa_records.hpp"
#include "local_settings/local_settings.hpp"
#include "pages/notifications/notifications_page.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared::pages {
namespace {

using vessa::NotificationTab;

TEST(NotificationRows, KeysAndHumanizedCodes) {
  // FNV-1a 64 known answers; 0 is never a key.
  EXPECT_EQ(notification_row_key(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(notification_row_key("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(notification_row_key("foobar"), 0x85944171f73967e8ull);
  struct Case {
    const char* code;
    const char* text;
  } cases[] = {
      {"VAPI_CalendarAccessGranted", "Calendar Access Granted"},
      {"calendar_created", "Calendar created"},
      {"reminderDue", "Reminder Due"},
      {"  password_changed ", "Password changed"},
      {"SAPI_AccountNotice", "SAPI Account Notice"},
      {"VAPI_", "System notification"},
      {" _ ", "System notification"},
      {"", "System notification"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanize_notification_code(c.code, AppLanguage::En), c.text) << c.code;
}

// The case rules by code point against Debian's Unicode data: the
// Lowercase and Uppercase properties (DerivedCoreProperties), White_Space
// (PropList) and the full upper-case mapping (unconditional SpecialCasing
// entries over UnicodeData's simple mapping).
struct UnicodeCases {
  std::set<char32_t> lower, upper, blank, assigned;
  std::map<char32_t, std::u32string> to_upper;
  bool loaded = false;
  static void ranges(const char* path, const std::map<std::string, std::set<char32_t>*>& wanted) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      line = line.substr(0, line.find('#'));
      const auto semi = line.find(';');
      if (semi == std::string::npos) continue;
      std::string name = line.substr(semi + 1);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      const auto it = wanted.find(name);
      if (it == wanted.end()) continue;
      const std::string span = line.substr(0, semi);
      const auto dots = span.find("..");
      const auto first = static_cast<char32_t>(std::stoul(span.substr(0, dots), nullptr, 16));
      const auto last = dots == std::string::npos ? first : static_cast<char32_t>(std::stoul(span.substr(dots + 2), nullptr, 16));
      for (char32_t c = first; c <= last; ++c) it->second->insert(c);
    }
  }
  UnicodeCases() {
    ranges("/usr/share/unicode/DerivedCoreProperties.txt", {{"Lowercase", &lower}, {"Uppercase", &upper}});
    ranges("/usr/share/unicode/PropList.txt", {{"White_Space", &blank}});
    std::ifstream data("/usr/share/unicode/UnicodeData.txt");
    for (std::string line; std::getline(data, line);) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, ';');) f.push_back(x);
      if (f.size() < 13) continue;
      const auto c = static_cast<char32_t>(std::stoul(f[0], nullptr, 16));
      assigned.insert(c);
      if (!f[12].empty()) to_upper[c] = std::u32string(1, static_cast<char32_t>(std::stoul(f[12], nullptr, 16)));
    }
    std::ifstream special("/usr/share/unicode/SpecialCasing.txt");
    for (std::string line; std::getline(special, line);) {
      line = line.substr(0, line.find('#'));
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, ';');) f.push_back(x);
      // code; lower; title; upper; [conditions;] — only unconditional ones.
      if (f.size() < 4 || (f.size() > 4 && f[4].find_first_not_of(' ') != std::string::npos)) continue;
      std::u32string mapped;
      std::stringstream cps(f[3]);
      for (std::string cp; cps >> cp;) mapped += static_cast<char32_t>(std::stoul(cp, nullptr, 16));
      to_upper[static_cast<char32_t>(std::stoul(f[0], nullptr, 16))] = mapped;
    }
    loaded = !lower.empty() && !upper.empty() && !blank.empty() && !assigned.empty();
  }
  std::u32string upper_of(char32_t c) const {
    const auto it = to_upper.find(c);
    return it == to_upper.end() ? std::u32string(1, c) : it->second;
  }
};

std::string utf8(const std::u32string& s) {
  std::string out;
  for (const char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(NotificationRows, HumanizedCasesFollowTheUnicodeDataForEveryCharacter) {
  const UnicodeCases u;
  ASSERT_TRUE(u.loaded) << "unicode-data is missing (/usr/share/unicode)";
  std::size_t checked = 0;
  for (const char32_t c : u.assigned) {
    if ((c >= 0xD800 && c <= 0xDFFF) || u.blank.count(c) || c == U'_') continue;
    const std::string ch = utf8(std::u32string(1, c));
    // After a lower-case "a": a blank only before an upper-case character.
    EXPECT_EQ(humanize_notification_code("a" + ch, AppLanguage::En), (u.upper.count(c) ? "A " : "A") + ch)
        << std::hex << static_cast<std::uint32_t>(c);
    // First: its full upper-case mapping; before "A": a blank only when it is lower-case.
    EXPECT_EQ(humanize_notification_code(ch + "A", AppLanguage::En), utf8(u.upper_of(c)) + (u.lower.count(c) ? " A" : "A"))
        << std::hex << static_cast<std::uint32_t>(c);
    ++checked;
  }
  EXPECT_GT(checked, 30000u);
  // Worked cases: the German sharp s widens, Greek and Cyrillic camel case
  // splits, ill-formed bytes are kept and have no case.
  EXPECT_EQ(humanize_notification_code("\xC3\x9F_fest", AppLanguage::En), "SS fest");
  EXPECT_EQ(humanize_notification_code("\xCE\xB1\xCE\x92", AppLanguage::En), "\xCE\x91 \xCE\x92");
  EXPECT_EQ(humanize_notification_code("\xD0\xB4\xD0\x94", AppLanguage::En), "\xD0\x94 \xD0\x94");
  EXPECT_EQ(humanize_notification_code("a\xFF" "B", AppLanguage::En), "A\xFF" "B");
}

vessa::VessaNotificationItem item_of(const std::string& code, const std::string& payload, bool read = false,
                                     std::int64_t at = 1'704'272'400'000) {  // Wed 3 Jan 2024 09:00 UTC
  const std::string text = R"({"items":[{"event":{"eventId":"n-1","apiCode":")" + code +
                           R"(","occurredAt":)" + std::to_string(at) + R"(,"actorUserId":" u-7 ","payload":)" +
                           payload + R"(},"is_read":)" + (read ? "true" : "false") + "}]}";
  auto page = vessa::read_notification_page(text);
  EXPECT_TRUE(page.ok()) << text;
  vessa::fill_notification_actors(*page);
  return page->items.at(0);
}

TEST(NotificationRows, CalendarAndSystemRowsOnTheStore) {
  qcal::CalendarStore store;
  qcal::CalendarRow work(16);
  work[0] = "cal-1";
  work[5] = " Work ";
  work[7] = "#ff0000";
  qcal::calendar_store_set_calendars(store, {work});
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  const AppLanguage en = AppLanguage::En;

  // Name and colour from the store; the actor from the payload's card.
  NotificationRowText row = notification_payload_row(
      item_of("VAPI_PatchEvent", R"({"actor":["","Ann"],"calendarUuid":"cal-1","title":" Dentist ","startAtMs":"+1704272400000","endAtMs":1704276000000})"),
      NotificationTab::Calendar, store, en);
  EXPECT_EQ(row.title, "Event Edited");
  EXPECT_EQ(row.calendar_label, "Work");
  EXPECT_FLOAT_EQ(row.colour[0], 1.0f);
  EXPECT_FLOAT_EQ(row.colour[1], 0.0f);
  EXPECT_EQ(row.detail, "Dentist");
  // One local day in one offset: the end's time only, then the zone.
  EXPECT_EQ(row.when, "Wed 3 Jan 2024 10:00\xE2\x80\x93" "11:00 CET");
  EXPECT_EQ(row.modified, "Modified by Ann on Wed 3 Jan 2024 10:00 CET");
  EXPECT_TRUE(row.unread);

  // The payload's name and colour win; an unknown calendar falls back to
  // its id; a special day is shown as it stands.
  row = notification_payload_row(
      item_of("VAPI_CreateCalendar", R"({"calendarUuid":"cal-9","calendarColor":"zz","colorHex":"00ff00","specialDayStartDate":"2024-05-01","specialDayEndDate":"2024-05-02"})", true),
      NotificationTab::Calendar, store, en);
  EXPECT_EQ(row.title, "Calendar Created");
  EXPECT_EQ(row.calendar_label, "cal-9");
  EXPECT_FLOAT_EQ(row.colour[1], 1.0f);
  EXPECT_EQ(row.detail, "Calendar Edited");
  EXPECT_EQ(row.when, "2024-05-01 \xE2\x80\x93 2024-05-02 (all day)");
  EXPECT_EQ(row.modified, "Modified by u-7 on Wed 3 Jan 2024 10:00 CET");  // no card: the trimmed actor id
  EXPECT_FALSE(row.unread);

  // No start: the time is unavailable; an unknown code is humanized.
  row = notification_payload_row(item_of("VAPI_SomethingNew", R"({"startAtMs":1.5})"), NotificationTab::Calendar,
                                 store, en);
  EXPECT_EQ(row.title, "Something New");
  EXPECT_EQ(row.when, "Date and time unavailable");
  EXPECT_EQ(row.calendar_label, "Calendar");

  row = notification_payload_row(item_of("SAPI_PasswordChanged", R"({"reason":"password_changed"})"),
                                 NotificationTab::System, store, en);
  EXPECT_EQ(row.title, "SAPI Password Changed");
  EXPECT_EQ(row.calendar_label, "System");
  EXPECT_EQ(row.detail, "Password changed");
  EXPECT_EQ(row.when, "Wed 3 Jan 2024 10:00 CET");
  row = notification_payload_row(item_of("X", "[1]"), NotificationTab::System, store, en);
  EXPECT_EQ(row.detail, "System notification");

  // The row's texts in another language (the date's names follow the
  // settings' language, English here).
  row = notification_payload_row(item_of("VAPI_CreateEvent", R"({"actor":["u","Ann"]})"), NotificationTab::Calendar,
                                 store, AppLanguage::De);
  EXPECT_EQ(row.title, "Termin erstellt");
  EXPECT_EQ(row.modified.rfind("Geändert von Ann am ", 0), 0u) << row.modified;
}

// An occurrence's start and end: one local day in one zone offset shares
// the date and the zone; another day, or a clock change between them, writes
// both ends in full. Berlin, 31 March 2024: the clocks go forward at 01:00 UTC.
TEST(NotificationRows, OccurrenceRangesNameTheirZone) {
  struct Case {
    const char* zone;
    std::int64_t start, end;
    const char* when;
  };
  const std::int64_t h = 3'600'000;
  const std::int64_t jan3 = 1'704'272'400'000;  // Wed 3 Jan 2024 09:00 UTC
  const std::int64_t mar31 = 1'711'846'800'000;  // Sun 31 Mar 2024 01:00 UTC
  const Case cases[] = {
      {"UTC", jan3, jan3 + h + 30 * 60'000, "Wed 3 Jan 2024 09:00\xE2\x80\x93" "10:30 UTC"},
      {"Europe/Berlin", jan3, jan3 + 24 * h,
       "Wed 3 Jan 2024 10:00 CET \xE2\x80\x93 Thu 4 Jan 2024 10:00 CET"},
      {"Europe/Berlin", mar31 - h, mar31 + h,
       "Sun 31 Mar 2024 01:00 CET \xE2\x80\x93 Sun 31 Mar 2024 04:00 CEST"},
      {"America/New_York", jan3, jan3 + 2 * h, "Wed 3 Jan 2024 04:00\xE2\x80\x93" "06:00 EST"},
      // An end at the start itself is the same day and offset.
      {"America/New_York", jan3, jan3, "Wed 3 Jan 2024 04:00\xE2\x80\x93" "04:00 EST"},
  };
  for (const Case& c : cases) {
    qcal::CalendarStore store;
    qcal::calendar_store_set_display_time_zone(store, c.zone);
    const std::string payload = R"({"occurrenceStartAtMs":)" + std::to_string(c.start) + R"(,"occurrenceEndAtMs":)" +
                                std::to_string(c.end) + "}";
    EXPECT_EQ(notification_payload_row(item_of("VAPI_CreateEvent", payload), NotificationTab::Calendar, store,
                                       AppLanguage::En)
                  .when,
              c.when)
        << c.zone << " " << c.start;
  }
  // Without an end, the start in full.
  qcal::CalendarStore store;
  EXPECT_EQ(notification_payload_row(item_of("VAPI_CreateEvent", R"({"startAtMs":1704272400000})"),
                                     NotificationTab::Calendar, store, AppLanguage::En)
                .when,
            "Wed 3 Jan 2024 09:00 UTC");
}

TEST(NotificationRows, PayloadTextsAreFilledOnceAndColoursPerRow) {
  qcal::CalendarStore store;
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  // A name holding a placeholder is written as it stands; an end with no
  // local time leaves the start alone.
  NotificationRowText row = notification_payload_row(
      item_of("VAPI_PatchEvent", R"({"actor":["","{time} {actor}"],"startAtMs":1704272400000,"endAtMs":9000000000000000000})"),
      NotificationTab::Calendar, store, AppLanguage::En);
  EXPECT_EQ(row.modified, "Modified by {time} {actor} on Wed 3 Jan 2024 10:00 CET");
  EXPECT_EQ(row.when, "Wed 3 Jan 2024 10:00 CET");

  // Rows one after another each get their own payload's colour, a bad one
  // the default, however often each was seen.
  struct Case {
    const char* hex;
    std::array<float, 3> colour;
  };
  const Case cases[] = {{"#00ff00", {0, 1, 0}}, {"zz", {0.31f, 0.47f, 0.77f}}, {"#0000ff", {0, 0, 1}},
                        {"#00ff00", {0, 1, 0}}, {"zz", {0.31f, 0.47f, 0.77f}}, {"#ffffff", {1, 1, 1}}};
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      row = notification_payload_row(item_of("VAPI_CreateCalendar", std::string(R"({"colorHex":")") + c.hex + "\"}"),
                                     NotificationTab::Calendar, store, AppLanguage::En);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(row.colour[i], c.colour[i]) << c.hex << " " << i;
      EXPECT_FLOAT_EQ(row.colour[3], 1.0f);
    }
  }
}


// GNU date's label of `ms` (UTC milliseconds; a negative fraction rounds
// down to the second before) in `zone`, in the C locale.
std::string gnu_date_label(const std::string& zone, std::int64_t ms) {
  const std::uint64_t magnitude = ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, "%s%llu.%03llu", ms < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 1000),
                static_cast<unsigned long long>(magnitude % 1000));
  const std::string command = "TZ=" + zone + " LC_ALL=C date -d @" + seconds + " '+%a %-d %b %Y %H:%M %Z' 2>/dev/null";
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The rows' local times against GNU date in four zones, at the instants
// either side of their offset changes (Lord Howe's half hour included),
// before 1970 (negative milliseconds round down), and after 2037; then the
// same instants with the settings in German: the same numbers, the German
// catalogue's day and month names.
TEST(NotificationRows, LocalTimesMatchGnuDate) {
  if (gnu_date_label("UTC", 0) != "Thu 1 Jan 1970 00:00 UTC") GTEST_SKIP() << "no GNU date";
  const std::int64_t m = 60'000, h = 3'600'000;
  const std::map<std::string, std::vector<std::int64_t>> changes = {
      {"UTC", {}},
      {"Europe/Berlin", {1'711'846'800'000, 1'729'990'800'000}},          // 31 Mar and 27 Oct 2024, 01:00 UTC
      {"America/New_York", {1'710'054'000'000, 1'730'613'600'000}},       // 10 Mar and 3 Nov 2024
      {"Australia/Lord_Howe", {1'712'415'600'000, 1'728'142'200'000}},    // 6 Apr 15:00 and 5 Oct 15:30 UTC
  };
  const std::vector<std::int64_t> fixed = {-1,  // 1969-12-31 23:59:59.999
                                           -86'400'000'000,  // 1967
                                           -2'208'988'800'000,  // 1900
                                           2'147'483'647'000,  // the last 32-bit second
                                           2'147'483'648'000 + 200LL * 86'400'000,  // 2038, past it
                                           2'224'800'000'000,  // 2040
                                           4'102'444'800'000};  // 2100
  struct Instant {
    std::string zone;
    std::int64_t ms;
    std::string expected;
  };
  std::vector<Instant> instants;
  for (const auto& [zone, list] : changes) {
    std::vector<std::int64_t> all = fixed;
    for (const std::int64_t c : list)
      for (const std::int64_t d : std::initializer_list<std::int64_t>{-h - 1, -m, -1, 0, 1, m, 30 * m, h, 2 * h})
        all.push_back(c + d);
    for (const std::int64_t ms : all) instants.push_back({zone, ms, gnu_date_label(zone, ms)});
  }
  const auto system_item = [](std::int64_t at) { return item_of("SAPI_Notice", "{}", false, at); };
  for (const Instant& k : instants) {
    qcal::CalendarStore store;
    qcal::calendar_store_set_display_time_zone(store, k.zone);
    EXPECT_EQ(notification_payload_row(system_item(k.ms), NotificationTab::System, store, AppLanguage::En).when,
              k.expected)
        << k.zone << " " << k.ms;
  }

  // German: the settings' language gives the names.
  auto services = std::make_shared<daxo::quorrel_app::native_services::NativeServices>();
  services->secure_storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  reset_local_settings_cache_for_tests();
  install_native_services(services);
  ASSERT_TRUE(update_local_settings(AppLanguage::De).ok());
  const std::map<std::string, std::string> german = {
      {"Mon", "Mo"},     {"Tue", "Di"},     {"Wed", "Mi"},     {"Thu", "Do"},    {"Fri", "Fr"},   {"Sat", "Sa"},
      {"Sun", "So"},     {"Jan", "Jan."},   {"Feb", "Feb."},   {"Mar", "März"},  {"Apr", "Apr."}, {"May", "Mai"},
      {"Jun", "Juni"},   {"Jul", "Juli"},   {"Aug", "Aug."},   {"Sep", "Sept."}, {"Oct", "Okt."}, {"Nov", "Nov."},
      {"Dec", "Dez."}};
  for (const Instant& k : instants) {
    std::istringstream words(k.expected);
    std::string weekday, day, month, rest;
    words >> weekday >> day >> month;
    std::getline(words, rest);
    qcal::CalendarStore store;
    qcal::calendar_store_set_display_time_zone(store, k.zone);
    EXPECT_EQ(notification_payload_row(system_item(k.ms), NotificationTab::System, store, AppLanguage::De).when,
              german.at(weekday) + " " + day + " " + german.at(month) + rest)
        << k.zone << " " << k.ms;
  }
  install_native_services(nullptr);
  reset_local_settings_cache_for_tests();
}

}  // namespace
}  // namespace daxo_app_shared::pages
