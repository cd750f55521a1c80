/*
 * Turns a batch of inbox messages into result flags, queued reminder alerts and a process-wide
 * change count. Each message is first offered to the profile reply handler, then read as a push
 * envelope and routed by its api code. Calendar, access, schedule and relationship pushes pass the
 * seen window, which records their keys as it checks them; due reminders are filtered separately
 * by the tracker's fired keys. The window and tracker belong to the caller and must outlive a
 * single pass, or duplicates arriving in a later batch would be accepted again.
 */
#include "host/app/realtime_dispatch.hpp"

#include <algorithm>
#include <cctype>

#include "async_runtime/ui_wake.hpp"

namespace daxo_app_shared::host {

namespace {

std::atomic<std::uint64_t> g_remote_calendar_changes{0};

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Comparison is per byte. The cast to unsigned char is required because std::tolower is undefined
// for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The text under `camel` (else `snake`) of an object; absent for any other type.
const std::string* text_member(const json::JsonValue& v, const char* camel, const char* snake = nullptr) {
  // The returned pointer refers into `v` and is valid only while that value lives unchanged.
  if (!v.is_object()) return nullptr;
  auto it = v.find(camel);
  if (it != v.end() && it->is_string()) return it->get_ptr<const std::string*>();
  if (snake) {
    // Also reached when the camel key exists but holds something other than a string.
    it = v.find(snake);
    if (it != v.end() && it->is_string()) return it->get_ptr<const std::string*>();
  }
  return nullptr;
}

std::optional<std::int64_t> i64_member(const json::JsonValue& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  // The JSON library counts unsigned numbers as integers too, hence the two branches. An unsigned
  // value above the signed maximum, such as 9223372036854775808, gives no value instead of
  // wrapping negative; floating-point numbers and numeric strings give none either.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

void bump_changes() {
  g_remote_calendar_changes.fetch_add(1, std::memory_order_relaxed);
  wake_ui_thread();
}

bool is_profile_media_operation(std::string_view op) {
  static constexpr std::string_view kOps[] = {"SAPI_ProfilePicEdit",      "SAPI_ProfilePicDelete",
                                              "SAPI_ProfileBannerEdit",   "SAPI_ProfileBannerDelete",
                                              "SAPI_ProfileSmallPicEdit", "SAPI_ProfileSmallPicDelete"};
  return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

// Steps of a due reminder; true when it was queued.
bool handle_due_reminder(const zrcore::PushEnvelope& env, const RealtimeDispatchContext& ctx,
                         ReminderAlertTracker& tracker) {
  if (!ctx.auto_manage_reminders || !ctx.complete_session_user) return false;
  const std::string& user = *ctx.complete_session_user;
  // A change of user drops the former user's queued alerts and fired keys. This has to happen
  // before the queue lock is taken below, since the call locks the same non-recursive mutex.
  if (user != tracker.owner) reminder_tracker_set_owner(tracker, user);
  const json::JsonValue& p = env.payload;
  const std::string* recipient = text_member(p, "recipientUserUuid");
  const std::string* method = text_member(p, "deliveryMethod");
  const std::string* schedule = text_member(p, "localScheduleUuid");
  std::optional<std::int64_t> revision = i64_member(p, "scheduleRevision");
  if (!recipient || *recipient != user || !method || *method != "notification" || !schedule ||
      trim(*schedule).empty() || !revision)
    return false;
  DueReminderAlert alert;
  alert.recipient_user_id = user;
  if (const std::string* s = text_member(p, "eventUuid")) alert.event_uuid = *s;
  if (const std::string* s = text_member(p, "occurrenceUuid")) alert.occurrence_uuid = *s;
  if (const std::string* s = text_member(p, "eventTitle")) alert.event_title = *s;
  alert.occurrence_start_at_ms = i64_member(p, "occurrenceStartAtMs").value_or(0);
  // A missing or non-integer start became 0 above, so it is rejected here together with negative
  // times.
  if (alert.event_uuid.empty() || alert.occurrence_start_at_ms <= 0) return false;
  if (trim(alert.event_title).empty()) {
    const std::string* title = text_member(p, "title");
    if (!title) return false;
    alert.event_title = *title;
  }
  // Schedule " s1 " at revision 4 gives "s1:4". A repeat of that push is dropped, while revision 5
  // of the same schedule alerts again.
  alert.reminder_key = std::string(trim(*schedule)) + ":" + std::to_string(*revision);
  if (tracker.fired.contains(alert.reminder_key)) return false;
  // Marked only after every check has passed, so an incomplete push does not block a later valid
  // one with the same key.
  tracker.fired.insert(alert.reminder_key);
  std::lock_guard guard(tracker.queue->lock);
  tracker.queue->alerts.push_back(std::move(alert));
  return true;
}

}  // namespace

void BoundedKeyWindow::insert(const std::string& key) {
  // Returning early for a known key keeps `order_` free of duplicates, so set and queue hold the
  // same keys. With a limit of 2, inserting a, b, a, c evicts a: the repeat did not renew its age.
  if (!set_.insert(key).second) return;
  order_.push_back(key);
  while (order_.size() > limit_) {
    set_.erase(order_.front());
    order_.pop_front();
  }
}

void reminder_tracker_set_owner(ReminderAlertTracker& tracker, const std::string& owner) {
  tracker.owner = owner;
  tracker.fired.clear();
  // The lock covers only the queue. Owner and fired keys are changed outside it, so calls using
  // the same tracker must not overlap.
  std::lock_guard guard(tracker.queue->lock);
  tracker.queue->alerts.clear();
}

std::uint64_t remote_calendar_change_count() { return g_remote_calendar_changes.load(std::memory_order_relaxed); }

bool is_calendar_change_event(std::string_view api_code) {
  static constexpr std::string_view kCodes[] = {
      "VAPI_CreateEvent",    "VAPI_DeleteEvent",    "VAPI_PatchEvent",
      "VAPI_CreateCalendar", "VAPI_DeleteCalendar", "VAPI_PatchCalendar",
      "VAPI_VeltanSyncDirty", "VAPI_CreateRecurrenceException", "VAPI_DeleteRecurrenceException"};
  for (std::string_view c : kCodes)
    if (iequals(c, api_code)) return true;
  return false;
}

// Checks and records in one step: a second call for the same envelope returns false, unless it
// carried no usable key at all. The prefixes keep equal identifiers of different kinds apart.
bool realtime_event_is_new(RealtimeSeenWindow& window, const zrcore::PushEnvelope& env) {
  const json::JsonValue& p = env.payload;
  bool checked = false;
  if (p.is_object()) {
    auto changes = p.find("changes");
    if (changes != p.end() && changes->is_array()) {
      std::vector<std::string> keys;
      for (const json::JsonValue& c : *changes)
        if (const std::string* id = text_member(c, "changeUuid", "change_uuid")) keys.push_back("change:" + *id);
      if (!keys.empty()) {
        // One unseen change is enough to accept the batch: with A known, a push listing A and B
        // passes this check and B is recorded.
        bool all_seen = std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return window.contains(k); });
        if (all_seen) return false;
        for (const std::string& k : keys) window.insert(k);
        checked = true;
      }
    }
  }
  // The sync token is consulted only when the payload named no change identifiers.
  if (!checked) {
    if (const std::string* token = text_member(p, "syncToken", "sync_token"); token && !trim(*token).empty()) {
      std::string key = "token:" + std::string(trim(*token));
      if (window.contains(key)) return false;
      window.insert(key);
    }
  }
  std::string_view id = trim(env.event_id);
  if (id.empty()) return true;
  std::string key = "vessa:" + std::string(id);
  // A known event id rejects the push even if its changes were new; the change keys recorded above
  // stay in the window.
  if (window.contains(key)) return false;
  window.insert(key);
  return true;
}

bool event_is_own_origin(const zrcore::PushEnvelope& env, std::string_view own_client_id) {
  const std::string* origin = text_member(env.payload, "originClientUuid", "origin_client_uuid");
  // With either identifier missing the push counts as foreign, so its change is not ignored.
  if (!origin || own_client_id.empty()) return false;
  std::string_view o = trim(*origin);
  return !o.empty() && o == trim(own_client_id);
}

std::uint8_t relationship_change_kind(std::string_view event_type) {
  std::string t(trim(event_type));
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "identity.relationship.contact_requested" || t == "identity.relationship.contact_declined") return 0;
  if (t == "identity.relationship.contact_accepted") return 1;
  return 2;
}

RealtimeDispatchResult realtime_dispatch(const std::vector<RObj>& messages, const RealtimeDispatchContext& ctx,
                                         RealtimeSeenWindow& seen, ReminderAlertTracker& tracker) {
  RealtimeDispatchResult out;
  // Only ever raises the flag, so a later reply that changes nothing cannot hide an earlier
  // change.
  auto apply_reply = [&](const RObj& reply) {
    if (ctx.apply_profile_reply && ctx.apply_profile_reply(reply)) out.profile_changed = true;
  };
  for (const RObj& message : messages) {
    apply_reply(message);
    std::optional<zrcore::PushEnvelope> env = zrcore::read_push_envelope(message);
    if (!env) continue;
    const std::string& code = env->api_code;
    if (is_profile_media_operation(code)) {
      // Only the signed-in user's own change, carried as a successful reply.
      const json::JsonValue& p = env->payload;
      // The emptiness test matters because an envelope without an actor would otherwise match an
      // empty user.
      if (ctx.complete_session_user && !ctx.complete_session_user->empty() &&
          env->actor_user_id == *ctx.complete_session_user) {
        const std::string* req = text_member(p, "req");
        const std::string* p1 = text_member(p, "p1");
        if (req && *req == code && p1 && *p1 == "Success") {
          RObj reply;
          reply.req = *req;
          reply.p1 = *p1;
          // The new file's address (p2) and its token row (p4) come along.
          if (const std::string* p2 = text_member(p, "p2")) reply.p2 = *p2;
          // A non-null `req` proves that the payload is an object, so looking up members directly
          // is valid here.
          auto p3 = p.find("p3");
          if (p3 != p.end() && p3->is_array())
            for (const json::JsonValue& t : *p3) reply.p3.push_back(t.is_string() ? t.get<std::string>() : "");
          auto p4 = p.find("p4");
          if (p4 != p.end() && p4->is_array())
            for (const json::JsonValue& row : *p4) {
              // A row that is not an array still adds an empty one, and non-string cells become
              // empty text, so the positions of the others are kept.
              std::vector<std::string>& texts = reply.p4.emplace_back();
              if (row.is_array())
                for (const json::JsonValue& t : row) texts.push_back(t.is_string() ? t.get<std::string>() : "");
            }
          apply_reply(reply);
        }
      }
      continue;
    }
    if (iequals(code, "VAPI_WellbeingSyncDirty")) {
      out.wellbeing_dirty = true;
      continue;
    }
    // The result is not needed: the notifications are marked stale below whether or not an alert
    // was queued.
    if (iequals(code, "VAPI_VeltanReminderDue")) handle_due_reminder(*env, ctx, tracker);
    out.notifications_stale = true;
    wake_ui_thread();
    bool schedule = code == "VAPI_VeltanReminderScheduleUpserted" || code == "VAPI_VeltanReminderScheduleCancelled";
    bool access = iequals(code, "VAPI_CalendarAccessGranted") || iequals(code, "VAPI_CalendarAccessRevoked");
    bool calendar = is_calendar_change_event(code);
    if (schedule || access || calendar) {
      // Called once and stored, since the check records its keys. Own changes are recorded as
      // well.
      bool accepted = realtime_event_is_new(seen, *env);
      bool own = event_is_own_origin(*env, ctx.own_client_id);
      // A schedule push bumps the count even when this client caused it; calendar and access
      // pushes do so only from elsewhere. An accepted access push still sets the result flag below
      // regardless of origin.
      if (accepted && (schedule || !own)) bump_changes();
      if (calendar && accepted && !own) out.calendar_changed_elsewhere = true;
      if (access && accepted) out.calendar_changed_elsewhere = true;
    }
    // The code must be compared first, as the seen check would otherwise record keys for unrelated
    // pushes. This code belongs to none of the groups above, so no envelope is checked twice.
    if (iequals(code, "VAPI_Relationships_ProjectionChanged") && realtime_event_is_new(seen, *env)) {
      const std::string* type = text_member(env->payload, "eventType");
      // A missing type is passed on as empty text, which relationship_change_kind maps to 2.
      out.relationship_event_types.push_back(type ? *type : std::string());
    }
  }
  return out;
}

}  // namespace daxo_app_shared::host
