/*
 * Turns a realtime message into a push envelope in two stages. The gates come first, and each ends
 * with none: the event name, a first text, JSON within the depth limit, a non-empty API code.
 * After them nothing ends the reading, and a member that does not fit leaves its field empty.
 * Lookups go through one helper that returns a pointer into the parsed tree, while the envelope
 * receives copies and so outlives it. No state is kept between calls.
 */
#include "core/zrCore/push_envelope/push_envelope.hpp"

#include <initializer_list>

#include "quorrel_base/text.hpp"

namespace daxo_app_shared::zrcore {
namespace {

std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

// The member `key` of an object, or nullptr.
const json::JsonValue* member(const json::JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The trimmed text of the first key whose value is a JSON string; empty when
// none is.
std::string first_text(const json::JsonValue& object, std::initializer_list<std::string_view> keys) {
  // A number under the first key is passed over, but a blank string ends the search: with
  // "apiCode" as " " and "api_code" as "x" the result is empty.
  for (auto key : keys) {
    const json::JsonValue* value = member(object, key);
    if (value != nullptr && value->is_string()) return trimmed(value->get_ref<const std::string&>());
  }
  return {};
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

UserCard clone_string_fields(const std::vector<std::string>& row) {
  UserCard card;
  for (std::size_t i = 0; i < card.size() && i < row.size(); ++i) card[i] = row[i];
  return card;
}

PushActor read_push_actor(const json::JsonValue& payload, std::string_view fallback_user_id) {
  PushActor actor;
  const json::JsonValue* array = member(payload, "actor");
  if (array == nullptr || !array->is_array()) return actor;
  actor.list.reserve(array->size());
  for (const auto& element : *array) {
    // The empty text holds the place, because the card is filled by position: in ["u1", 5, "x"]
    // the "x" must stay third.
    actor.list.push_back(element.is_string() ? element.get<std::string>() : std::string());
  }
  actor.card = clone_string_fields(actor.list);
  // Only the card gets the fallback; the list keeps its empty first text.
  if (actor.card[0].empty()) actor.card[0] = trimmed(fallback_user_id);
  return actor;
}

std::vector<std::string> read_push_id_list(const json::JsonValue& envelope, std::string_view camel_key,
                                           std::string_view snake_key) {
  std::vector<std::string> ids;
  const json::JsonValue* array = member(envelope, camel_key);
  // An empty array under the camelCase key is still an array, so the snake_case key is then not
  // consulted.
  if (array == nullptr || !array->is_array()) array = member(envelope, snake_key);
  if (array == nullptr || !array->is_array()) return ids;
  for (const auto& element : *array) {
    if (!element.is_string()) continue;
    std::string id = trimmed(element.get_ref<const std::string&>());
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

std::optional<PushEnvelope> read_push_envelope(const RObj& message) {
  if (!equals_ignoring_ascii_case(message.req, "VESSAAPI_Event")) return std::nullopt;
  if (message.p3.empty()) return std::nullopt;
  auto parsed = json::parse_json_value(daxo::trim_unicode_whitespace(message.p3.front()), kPushMaxDepth);
  if (!parsed) return std::nullopt;
  const json::JsonValue& root = *parsed;

  PushEnvelope envelope;
  envelope.api_code = first_text(root, {"apiCode", "api_code"});
  // Also the exit for JSON that is not an object, since no member is found in it.
  if (envelope.api_code.empty()) return std::nullopt;
  envelope.actor_user_id = first_text(root, {"actorUserId", "actor_user_id", "actorUuid", "actor_uuid"});
  if (const json::JsonValue* payload = member(root, "payload")) envelope.payload = *payload;
  envelope.event_id = first_text(root, {"eventId", "event_id", "vessaUuid", "vessa_uuid", "uuid"});
  // Needs the actor's user id and the payload, so both are read before it.
  PushActor actor = read_push_actor(envelope.payload, envelope.actor_user_id);
  envelope.actor_list = std::move(actor.list);
  envelope.actor_row = std::move(actor.card);
  envelope.subject_id = first_text(root, {"subjectId", "subject_id", "subjectUuid", "subject_uuid"});
  envelope.target_session_ids = read_push_id_list(root, "targetSessionIds", "target_session_ids");
  envelope.target_device_ids = read_push_id_list(root, "targetDeviceIds", "target_device_ids");
  return envelope;
}

}  // namespace daxo_app_shared::zrcore
