// The notifications page on screen: each tab's header row (summary, "Mark
// all read", "Delete all"), its status line and its paged list of rows, the
// row dialog and the delete-all confirmation, over the page's handles. The
// frame runs the page's data step, then writes labels only when their text
// changed and resets a list only when the page's generation or its item
// count moved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/vessa/notifications_page_state.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "shell/pages/notifications_section.hpp"

namespace daxo_app_shared::pages {

namespace qcal = daxo::quorrel_widgets::calendar;

// What one row shows.
struct NotificationRowText {
  std::string title;
  std::string calendar_label;
  std::string when;
  std::string detail;
  std::string modified;  // "Modified by {actor} on {time}"
  std::array<float, 4> colour{};  // linear light
  bool unread = false;
};

// The row's key: FNV-1a 64 of the notification id, 0 read as 1.
std::uint64_t notification_row_key(std::string_view notification_id);
// "VAPI_CalendarAccessGranted" → "Calendar Access Granted"; blank → (7,23).
std::string humanize_notification_code(std::string_view code, AppLanguage language);
// The texts and colour of one row, with times in the store's display zone.
NotificationRowText notification_payload_row(const vessa::VessaNotificationItem& item, vessa::NotificationTab tab,
                                             const qcal::CalendarStore& store, AppLanguage language);

// The program's notifications page over `handles`; `owner_key` names the
// signed-in account a dialog acts for.
std::shared_ptr<shell::NotificationsService> make_notifications_service(vessa::NotificationsPageHandles handles,
                                                                       qcal::CalendarStore store,
                                                                       std::function<std::string()> owner_key);

}  // namespace daxo_app_shared::pages
