// Realtime pushes: a notification-service event arrives on the realtime
// channel as an RObj whose `req` is "VESSAAPI_Event" (any letter case) and
// whose first `p3` text is a JSON object. `read_push_envelope` turns it into a
// `PushEnvelope`; the channel client reads it to acknowledge the event and to
// detect a remote sign-out, and the host reads it again to dispatch the push.
//
// Every key is accepted in a camelCase and a snake_case spelling (some with
// further aliases); a key whose value has another JSON type counts as absent.
// Nothing here fails with an error: whatever does not fit yields none, empty
// texts or shorter lists.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/robj/robj.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr std::size_t kUserCardSize = 14;
// Fourteen texts filled in order from a row of texts; the first is the user id.
using UserCard = std::array<std::string, kUserCardSize>;

// A card of copies of the row's first fourteen texts; missing ones are empty.
UserCard clone_string_fields(const std::vector<std::string>& row);

struct PushActor {
  // One text per element of the payload's "actor" array: a JSON string as it
  // is (untrimmed), any other element as an empty text.
  std::vector<std::string> list;
  UserCard card;
  friend bool operator==(const PushActor&, const PushActor&) = default;
};

// The actor of a push. Without an "actor" array in an object payload: an empty
// list and an empty card (the fallback is not used). Otherwise the card's first
// text, when empty, becomes the fallback with its white space trimmed.
PushActor read_push_actor(const json::JsonValue& payload, std::string_view fallback_user_id);

// The array under `camel_key`, else under `snake_key`, reduced to its JSON
// string elements that are not blank after trimming, trimmed, in order. Empty
// when `envelope` is not an object or neither key holds an array.
std::vector<std::string> read_push_id_list(const json::JsonValue& envelope, std::string_view camel_key,
                                           std::string_view snake_key);

struct PushEnvelope {
  std::string api_code;  // non-empty, trimmed
  std::string event_id;
  std::string actor_user_id;
  std::vector<std::string> actor_list;
  UserCard actor_row;
  std::string subject_id;
  std::vector<std::string> target_session_ids;
  std::vector<std::string> target_device_ids;
  // The member "payload" (any JSON value); null when absent.
  json::JsonValue payload;
};

// Nesting limit of a push's JSON text.
inline constexpr std::size_t kPushMaxDepth = 128;

std::optional<PushEnvelope> read_push_envelope(const RObj& message);

}  // namespace daxo_app_shared::zrcore
