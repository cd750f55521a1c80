// Dispatching the realtime inbox inside the host update: the duplicate
// filter over a bounded window of seen keys, own-origin detection, the due
// reminder queue with its fired-key tracker, and the change counter the page
// router compares.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/push_envelope/push_envelope.hpp"

namespace daxo_app_shared::host {

inline constexpr std::size_t kSeenWindowLimit = 512;

// A set of keys with first-in-first-out eviction beyond `limit`; O(1) per key.
class BoundedKeyWindow {
 public:
  explicit BoundedKeyWindow(std::size_t limit = kSeenWindowLimit) : limit_(limit) {}
  bool contains(const std::string& key) const { return set_.count(key) != 0; }
  // Adds a new key (a known key is left where it is); evicts the oldest.
  void insert(const std::string& key);
  std::size_t size() const { return order_.size(); }
  void clear() {
    set_.clear();
    order_.clear();
  }

 private:
  std::size_t limit_;
  std::unordered_set<std::string> set_;
  std::deque<std::string> order_;
};

using RealtimeSeenWindow = BoundedKeyWindow;

struct DueReminderAlert {
  std::string recipient_user_id;
  std::string reminder_key;
  std::string event_uuid;
  std::string occurrence_uuid;
  std::string event_title;
  std::int64_t occurrence_start_at_ms = 0;
  friend bool operator==(const DueReminderAlert&, const DueReminderAlert&) = default;
};

struct DueReminderQueue {
  std::mutex lock;
  std::deque<DueReminderAlert> alerts;
};

struct ReminderAlertTracker {
  std::string owner;
  BoundedKeyWindow fired;
  std::shared_ptr<DueReminderQueue> queue = std::make_shared<DueReminderQueue>();
};
// Sets the owner, forgets every fired key and empties the queue.
void reminder_tracker_set_owner(ReminderAlertTracker& tracker, const std::string& owner);

// The process-wide count of accepted calendar and reminder-schedule changes.
std::uint64_t remote_calendar_change_count();

bool is_calendar_change_event(std::string_view api_code);
bool realtime_event_is_new(RealtimeSeenWindow& window, const zrcore::PushEnvelope& envelope);
bool event_is_own_origin(const zrcore::PushEnvelope& envelope, std::string_view own_client_id);

// What one dispatch pass found, for the steps after it.
struct RealtimeDispatchResult {
  bool profile_changed = false;
  bool calendar_changed_elsewhere = false;
  bool wellbeing_dirty = false;
  bool notifications_stale = false;
  std::vector<std::string> relationship_event_types;
};

// Relationship change kind of an event type: 0 requested or declined,
// 1 accepted, 2 anything else.
std::uint8_t relationship_change_kind(std::string_view event_type);

// What the dispatch reads from outside and hands profile replies to.
struct RealtimeDispatchContext {
  // This installation's client identifier (empty when unknown).
  std::string own_client_id;
  bool auto_manage_reminders = true;
  // The signed-in user's UUID when the session is complete.
  std::optional<std::string> complete_session_user;
  // Profile reply handlers (client-state slot, then the profile page); each
  // answers whether the reply changed the profile.
  std::function<bool(const RObj&)> apply_profile_reply;
};

// Dispatches the messages in arrival order.
RealtimeDispatchResult realtime_dispatch(const std::vector<RObj>& messages, const RealtimeDispatchContext& context,
                                         RealtimeSeenWindow& seen, ReminderAlertTracker& tracker);

}  // namespace daxo_app_shared::host
