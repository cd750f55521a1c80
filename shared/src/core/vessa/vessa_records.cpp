#include "core/vessa/vessa_records.hpp"

#include <array>
#include <bitset>
#include <functional>
#include <span>

#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::vessa {

namespace {

using json::FieldSpec;
using json::FieldType;
using json::JsonReader;
using json::TokenKind;

// One member of a record: its key, the other spelling also read (empty:
// none), whether it must be given and its JSON type.
struct Member {
  std::string_view key;
  std::string_view other_key;
  bool required = false;
  FieldType type = FieldType::Any;
};

// Reads a record of up to 8 members from an object or an array;
// `on_member(index)` reads the value of member `index`. In the object form
// both spellings of a member count as one key.
template <std::size_t N>
daxo::Status read_members(JsonReader& reader, const std::array<Member, N>& members,
                          const std::function<daxo::Status(std::size_t)>& on_member) {
  static_assert(N <= 8);
  if (reader.peek() == TokenKind::Array) {
    std::array<FieldSpec, N> fields{};
    for (std::size_t i = 0; i < N; ++i) fields[i] = FieldSpec{members[i].key, members[i].required, members[i].type};
    return json::read_object_or_array_fields(reader, fields, on_member);
  }
  std::array<FieldSpec, 2 * N> fields{};
  std::array<std::size_t, 2 * N> member_of{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < N; ++i) {
    // A member with two spellings is checked for presence here, not by the
    // field reader, which would ask for one particular spelling.
    const bool two = !members[i].other_key.empty();
    fields[count] = FieldSpec{members[i].key, members[i].required && !two, members[i].type};
    member_of[count++] = i;
    if (two) {
      fields[count] = FieldSpec{members[i].other_key, false, members[i].type};
      member_of[count++] = i;
    }
  }
  std::bitset<N> given;
  daxo::Status st = json::read_object_fields(
      reader, std::span<const FieldSpec>(fields.data(), count), [&](std::size_t field) -> daxo::Status {
        const std::size_t m = member_of[field];
        if (given[m]) return reader.error_here("duplicate field `" + std::string(members[m].key) + "`");
        given[m] = true;
        return on_member(m);
      });
  DAXO_TRY_STATUS(st);
  for (std::size_t i = 0; i < N; ++i)
    if (members[i].required && !given[i]) return reader.error_here("missing field `" + std::string(members[i].key) + "`");
  return daxo::ok_status();
}

constexpr std::array<Member, 6> kEventMembers{{
    {"eventId", "event_id", true, FieldType::String},
    {"apiCode", "api_code", true, FieldType::String},
    {"occurredAt", "occurred_at_ms", true, FieldType::Integer},
    {"actorUserId", "actor_user_id", false, FieldType::String},
    {"subjectId", "subject_id", false, FieldType::String},
    {"payload", "", false, FieldType::Any},
}};

const std::shared_ptr<const json::JsonValue>& null_payload() {
  static const auto* value = new std::shared_ptr<const json::JsonValue>(std::make_shared<const json::JsonValue>());
  return *value;
}

daxo::Status read_event(JsonReader& reader, VessaNotificationEvent& out) {
  return read_members(reader, kEventMembers, [&](std::size_t m) -> daxo::Status {
    switch (m) {
      case 0: return reader.read_string(out.event_id);
      case 1: return reader.read_string(out.api_code);
      case 2: return json::read_i64_into(reader, out.occurred_at);
      case 3: return reader.read_string(out.actor_user_id);
      case 4: return reader.read_string(out.subject_id);
      default: {
        auto value = json::read_json_value(reader, json::DuplicateKeys::KeepLast);
        DAXO_TRY_STATUS(value);
        out.payload = std::make_shared<const json::JsonValue>(std::move(*value));
        return daxo::ok_status();
      }
    }
  });
}

constexpr std::array<Member, 3> kItemMembers{{
    {"event", "", true, FieldType::Any},
    {"is_read", "isRead", false, FieldType::Bool},
    {"status", "", false, FieldType::String},
}};

daxo::Status read_item(JsonReader& reader, VessaNotificationItem& out) {
  return read_members(reader, kItemMembers, [&](std::size_t m) -> daxo::Status {
    switch (m) {
      case 0: return read_event(reader, out.event);
      case 1: return json::read_bool_into(reader, out.is_read);
      default: return reader.read_string(out.status);
    }
  });
}

constexpr std::array<Member, 5> kPageMembers{{
    {"items", "", false, FieldType::Array},
    {"next_cursor", "", false, FieldType::String},
    {"total", "", false, FieldType::Integer},
    {"read", "", false, FieldType::Integer},
    {"unread", "", false, FieldType::Integer},
}};

constexpr std::array<Member, 3> kCountMembers{{
    {"total", "", false, FieldType::Integer},
    {"read", "", false, FieldType::Integer},
    {"unread", "", false, FieldType::Integer},
}};

constexpr std::array<Member, 2> kMutationMembers{{
    {"changed", "", true, FieldType::Integer},
    {"read", "", true, FieldType::Bool},
}};

// One whole text: the record, then nothing but white space.
template <class Record, class ReadRecord>
daxo::Result<Record> read_whole(std::string_view text, ReadRecord read) {
  JsonReader reader(text);
  Record out;
  if (auto st = read(reader, out); !st) return st.error();
  if (auto st = reader.expect_end(); !st) return st.error();
  return out;
}

daxo::Status write_string_array(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!daxo::is_valid_utf8(texts[i])) return daxo::Error("text is not valid UTF-8");
    if (i > 0) out += ',';
    json::write_json_string(out, texts[i]);
  }
  out += ']';
  return daxo::ok_status();
}

}  // namespace

const json::JsonValue& VessaNotificationEvent::payload_value() const noexcept {
  return payload ? *payload : *null_payload();
}

bool operator==(const VessaNotificationEvent& a, const VessaNotificationEvent& b) {
  return a.event_id == b.event_id && a.api_code == b.api_code && a.occurred_at == b.occurred_at &&
         a.actor_user_id == b.actor_user_id && a.subject_id == b.subject_id &&
         a.payload_value() == b.payload_value() && a.actor_row == b.actor_row && a.actor_card == b.actor_card;
}

daxo::Result<VessaNotificationPage> read_notification_page(std::string_view text) {
  return read_whole<VessaNotificationPage>(text, [](JsonReader& reader, VessaNotificationPage& out) {
    return read_members(reader, kPageMembers, [&](std::size_t m) -> daxo::Status {
      switch (m) {
        case 0: return json::read_array(reader, out.items, read_item);
        case 1: return reader.read_string(out.next_cursor);
        case 2: return json::read_i64_into(reader, out.total);
        case 3: return json::read_i64_into(reader, out.read);
        default: return json::read_i64_into(reader, out.unread);
      }
    });
  });
}

daxo::Result<VessaNotificationCounts> read_notification_counts(std::string_view text) {
  return read_whole<VessaNotificationCounts>(text, [](JsonReader& reader, VessaNotificationCounts& out) {
    return read_members(reader, kCountMembers, [&](std::size_t m) -> daxo::Status {
      switch (m) {
        case 0: return json::read_i64_into(reader, out.total);
        case 1: return json::read_i64_into(reader, out.read);
        default: return json::read_i64_into(reader, out.unread);
      }
    });
  });
}

daxo::Result<VessaNotificationReadMutation> read_notification_read_mutation(std::string_view text) {
  return read_whole<VessaNotificationReadMutation>(text, [](JsonReader& reader, VessaNotificationReadMutation& out) {
    return read_members(reader, kMutationMembers, [&](std::size_t m) -> daxo::Status {
      return m == 0 ? json::read_i64_into(reader, out.changed) : json::read_bool_into(reader, out.read);
    });
  });
}

void fill_notification_actors(VessaNotificationPage& page) {
  for (VessaNotificationItem& item : page.items) {
    zrcore::PushActor actor = zrcore::read_push_actor(item.event.payload_value(), item.event.actor_user_id);
    item.event.actor_row = std::move(actor.list);
    item.event.actor_card = std::move(actor.card);
  }
}

daxo::Result<std::string> write_notification_filter(const VessaNotificationFilter& filter) {
  std::string out = "{";
  bool first = true;
  const auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    json::write_json_string(out, name);
    out += ':';
  };
  const auto text = [&](std::string_view name, const std::optional<std::string>& value) -> daxo::Status {
    if (!value) return daxo::ok_status();
    if (!daxo::is_valid_utf8(*value)) return daxo::Error("text is not valid UTF-8");
    key(name);
    json::write_json_string(out, *value);
    return daxo::ok_status();
  };
  const auto list = [&](std::string_view name, const std::vector<std::string>& values) -> daxo::Status {
    if (values.empty()) return daxo::ok_status();
    key(name);
    return write_string_array(out, values);
  };
  if (auto st = text("read", filter.read); !st) return st.error();
  if (auto st = text("status", filter.status); !st) return st.error();
  if (auto st = list("api_codes", filter.api_codes); !st) return st.error();
  if (auto st = list("exclude_api_codes", filter.exclude_api_codes); !st) return st.error();
  if (filter.payload) {
    key("payload");
    json::write_json_value(out, *filter.payload);
  }
  out += '}';
  return out;
}

daxo::Result<std::string> write_notification_ids(const std::vector<std::string>& ids) {
  std::string out;
  if (auto st = write_string_array(out, ids); !st) return st.error();
  return out;
}

const std::vector<std::string>& calendar_notification_codes() {
  static const auto* codes = new std::vector<std::string>{
      "VAPI_VeltanReminderDue",  "VAPI_CreateCalendar",          "VAPI_PatchCalendar",
      "VAPI_DeleteCalendar",     "VAPI_CreateEvent",             "VAPI_PatchEvent",
      "VAPI_DeleteEvent",        "VAPI_CreateRecurrenceException", "VAPI_DeleteRecurrenceException",
      "VAPI_CalendarAccessGranted", "VAPI_CalendarAccessRevoked"};
  return *codes;
}

const std::vector<std::string>& profile_picture_notification_codes() {
  static const auto* codes =
      new std::vector<std::string>{"SAPI_ProfilePicEdit",   "SAPI_ProfileSmallPicEdit",   "SAPI_ProfileBannerEdit",
                                   "SAPI_ProfilePicDelete", "SAPI_ProfileSmallPicDelete", "SAPI_ProfileBannerDelete"};
  return *codes;
}

VessaNotificationFilter notification_filter_for_tab(NotificationTab tab) {
  VessaNotificationFilter filter;
  if (tab == NotificationTab::Calendar) {
    filter.api_codes = calendar_notification_codes();
  } else {
    filter.exclude_api_codes = calendar_notification_codes();
    const auto& pictures = profile_picture_notification_codes();
    filter.exclude_api_codes.insert(filter.exclude_api_codes.end(), pictures.begin(), pictures.end());
  }
  return filter;
}

VessaNotificationFilter notification_counts_filter() {
  VessaNotificationFilter filter;
  filter.exclude_api_codes = profile_picture_notification_codes();
  return filter;
}

}  // namespace daxo_app_shared::vessa
