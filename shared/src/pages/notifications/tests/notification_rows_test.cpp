#include <gtest/gtest.h>

#include "core/vessa/vessa_records.hpp"
#include "local_settings/local_settings.hpp"
#include "pages/notifications/notifications_page.hpp"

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
  EXPECT_EQ(row.when, "Wed 3 Jan 2024 10:00 \xE2\x80\x93 Wed 3 Jan 2024 11:00");
  EXPECT_EQ(row.modified, "Modified by Ann on Wed 3 Jan 2024 10:00");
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
  EXPECT_EQ(row.modified, "Modified by u-7 on Wed 3 Jan 2024 10:00");  // no card: the trimmed actor id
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
  EXPECT_EQ(row.when, "Wed 3 Jan 2024 10:00");
  row = notification_payload_row(item_of("X", "[1]"), NotificationTab::System, store, en);
  EXPECT_EQ(row.detail, "System notification");

  // The row's texts in another language (the date's names follow the
  // settings' language, English here).
  row = notification_payload_row(item_of("VAPI_CreateEvent", R"({"actor":["u","Ann"]})"), NotificationTab::Calendar,
                                 store, AppLanguage::De);
  EXPECT_EQ(row.title, "Termin erstellt");
  EXPECT_EQ(row.modified.rfind("Geändert von Ann am ", 0), 0u) << row.modified;
}

}  // namespace
}  // namespace daxo_app_shared::pages
