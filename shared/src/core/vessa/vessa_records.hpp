// The notification service's records in their JSON form: the page of a list
// request, its items and events, the counts and read-state answers (read
// strictly) and the filter and identifier arguments (written compactly).
//
// Reading rules shared by every record: a JSON object, or an array of the
// members in table order (missing trailing members default, extra ones
// fail); unknown keys are skipped; a key given twice fails, and a member's
// two spellings ("isRead" and "is_read") count as one key; `null` is taken
// only as (or inside) `payload`; integers are exact signed 64-bit values;
// the whole text is one value with nothing but white space around it, and
// nesting stops at the strict layer's depth limit, counted through
// `payload` and skipped members alike. Any failure fails the whole record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/zrCore/push_envelope/push_envelope.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::vessa {

// The notifications page's two tabs.
enum class NotificationTab : std::uint8_t { Calendar = 0, System = 1 };

struct VessaNotificationEvent {
  std::string event_id;  // "eventId" / "event_id", required
  std::string api_code;  // "apiCode" / "api_code", required
  std::int64_t occurred_at = 0;  // "occurredAt" / "occurred_at_ms", required, UTC milliseconds
  std::string actor_user_id;  // "actorUserId" / "actor_user_id"
  std::string subject_id;     // "subjectId" / "subject_id"
  // "payload", any JSON value (null when absent). Shared and never changed
  // after reading, so copying an item copies no tree. Inside it a key given
  // twice keeps its last value.
  std::shared_ptr<const json::JsonValue> payload;
  // Derived from the payload's "actor" array by `fill_notification_actors`.
  std::vector<std::string> actor_row;
  zrcore::UserCard actor_card;

  // The payload, or a JSON null when none was read.
  const json::JsonValue& payload_value() const noexcept;
  friend bool operator==(const VessaNotificationEvent& a, const VessaNotificationEvent& b);
};

struct VessaNotificationItem {
  VessaNotificationEvent event;  // required
  bool is_read = false;          // "is_read" / "isRead"
  std::string status = "active";
  friend bool operator==(const VessaNotificationItem&, const VessaNotificationItem&) = default;
};

struct VessaNotificationPage {
  std::vector<VessaNotificationItem> items;
  std::string next_cursor;
  std::int64_t total = 0;
  std::int64_t read = 0;
  std::int64_t unread = 0;
  friend bool operator==(const VessaNotificationPage&, const VessaNotificationPage&) = default;
};

struct VessaNotificationCounts {
  std::int64_t total = 0;
  std::int64_t read = 0;
  std::int64_t unread = 0;
  friend bool operator==(const VessaNotificationCounts&, const VessaNotificationCounts&) = default;
};

struct VessaNotificationReadMutation {
  std::int64_t changed = 0;  // required
  bool read = false;         // required
  friend bool operator==(const VessaNotificationReadMutation&, const VessaNotificationReadMutation&) = default;
};

// Written members in this order, each only when present: `read`, `status`,
// `api_codes` (not empty), `exclude_api_codes` (not empty), `payload`.
struct VessaNotificationFilter {
  std::optional<std::string> read;
  std::optional<std::string> status;
  std::vector<std::string> api_codes;
  std::vector<std::string> exclude_api_codes;
  std::optional<json::JsonValue> payload;
  friend bool operator==(const VessaNotificationFilter&, const VessaNotificationFilter&) = default;
};

// Whole texts. The error is the reader's (with line and column); callers
// give it their own message.
daxo::Result<VessaNotificationPage> read_notification_page(std::string_view text);
daxo::Result<VessaNotificationCounts> read_notification_counts(std::string_view text);
daxo::Result<VessaNotificationReadMutation> read_notification_read_mutation(std::string_view text);

// Fills every event's actor row and card from its payload and actor user id
// (`read_push_actor`).
void fill_notification_actors(VessaNotificationPage& page);

// Compact JSON of a filter ("{}" with nothing present) and of an identifier
// list (an array of strings in the given order). Texts that are not valid
// UTF-8 cannot be written and fail.
daxo::Result<std::string> write_notification_filter(const VessaNotificationFilter& filter);
daxo::Result<std::string> write_notification_ids(const std::vector<std::string>& ids);

// The calendar operation codes (eleven) and the profile-picture codes (six).
const std::vector<std::string>& calendar_notification_codes();
const std::vector<std::string>& profile_picture_notification_codes();

// Calendar: `api_codes` = the calendar codes. System: `exclude_api_codes` =
// the calendar codes, then the profile-picture codes.
VessaNotificationFilter notification_filter_for_tab(NotificationTab tab);
// The overall count's filter: `exclude_api_codes` = the profile-picture codes.
VessaNotificationFilter notification_counts_filter();

}  // namespace daxo_app_shared::vessa
