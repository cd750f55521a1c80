// Realtime change keys: the channel can deliver one change more than once, so
// the host's push handling forms keys from each push and checks them against a
// bounded memory of recently seen keys.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/json/strict_json.hpp"

namespace daxo_app_shared {

inline constexpr std::size_t kRecentPushKeyCapacity = 512;

// Walks the elements of a payload's "changes" array (no elements when the
// payload is not an object or has no such array). Each call of
// next_change_key() returns the key of the next usable element, "change:" and
// its trimmed "changeUuid" (or, only when that member is absent,
// "change_uuid"), or nullopt when the elements are used up. Elements that are
// not objects, have neither member, or whose chosen member is not a string
// that is non-blank after trimming are skipped. The payload must outlive the
// cursor.
class ChangeKeyCursor {
 public:
  explicit ChangeKeyCursor(const json::JsonValue& payload) noexcept;
  std::optional<std::string> next_change_key();

 private:
  const json::JsonValue* changes_ = nullptr;
  std::size_t next_ = 0;
};

// The memory of seen keys: a set for lookup and a queue in first-remembered
// order, always holding the same keys, at most 512.
struct RecentPushKeys {
  std::unordered_set<std::string> set;
  std::deque<std::string> queue;
};

// Remembers `key`; true when it was already known (its place is not
// refreshed), false when new (the oldest keys beyond 512 are forgotten).
bool remember_push_key(RecentPushKeys& memory, const std::string& key);

}  // namespace daxo_app_shared
