/*
 * Pulls "change:" keys out of a push payload one by one, and separately keeps the bounded
 * first-in, first-out memory that a caller can check such keys against.
 */
#include "core/realtime_keys/change_keys.hpp"

#include "quorrel_base/text.hpp"

namespace daxo_app_shared {

ChangeKeyCursor::ChangeKeyCursor(const json::JsonValue& payload) noexcept {
  if (!payload.is_object()) return;
  auto it = payload.find("changes");
  if (it != payload.end() && it->is_array()) changes_ = &*it;
}

std::optional<std::string> ChangeKeyCursor::next_change_key() {
  if (!changes_) return std::nullopt;
  while (next_ < changes_->size()) {
    // The index moves on before any check, so a skipped element is not met again.
    const json::JsonValue& element = (*changes_)[next_++];
    if (!element.is_object()) continue;
    auto member = element.find("changeUuid");
    if (member == element.end()) member = element.find("change_uuid");
    if (member == element.end() || !member->is_string()) continue;
    std::string_view id = daxo::trim_unicode_whitespace(member->get_ref<const std::string&>());
    if (id.empty()) continue;
    return "change:" + std::string(id);
  }
  return std::nullopt;
}

bool remember_push_key(RecentPushKeys& memory, const std::string& key) {
  if (memory.set.contains(key)) return true;
  memory.set.insert(key);
  memory.queue.push_back(key);
  while (memory.queue.size() > kRecentPushKeyCapacity) {
    // The set entry goes first, because pop_front() destroys the string that front() refers to.
    memory.set.erase(memory.queue.front());
    memory.queue.pop_front();
  }
  return false;
}

}  // namespace daxo_app_shared
