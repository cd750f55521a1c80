#include "session_cache/session_end.hpp"

#include "quorrel_texts/translations.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo_app_shared {

namespace {

// The installed realtime sync. Its own small lock is taken only to copy the
// handle, so it nests inside the client-state lock without further order.
std::mutex g_sync_lock;
std::shared_ptr<const RealtimeSync> g_sync;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return daxo::ascii_lowercase(a) == daxo::ascii_lowercase(b);
}

// The payload member `key` as a trimmed text; none when absent or not a text.
std::optional<std::string> payload_text(const json::JsonValue& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return std::string(daxo::trim_unicode_whitespace(it->get_ref<const std::string&>()));
}

bool lists_calendar_session(const json::JsonValue& payload, std::string_view calendar_session_id) {
  auto it = payload.find("affectedVeltanSessionIds");
  if (it == payload.end() || !it->is_array()) return false;
  for (const auto& element : *it) {
    if (element.is_string() &&
        daxo::trim_unicode_whitespace(element.get_ref<const std::string&>()) == calendar_session_id) {
      return true;
    }
  }
  return false;
}

bool has_non_blank(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (!daxo::trim_unicode_whitespace(id).empty()) return true;
  }
  return false;
}

bool epoch_is_current(std::uint64_t epoch) {
  SessionStateLock session = lock_session_state();
  return session->epoch == epoch;
}

}  // namespace

void set_realtime_sync(RealtimeSync sync) {
  auto handle = sync ? std::make_shared<const RealtimeSync>(std::move(sync)) : nullptr;
  std::lock_guard guard(g_sync_lock);
  g_sync = std::move(handle);
}

void run_realtime_sync(const ClientState& client) {
  std::shared_ptr<const RealtimeSync> sync;
  {
    std::lock_guard guard(g_sync_lock);
    sync = g_sync;
  }
  if (sync) (*sync)(client);
}

void zrcore_forget_session(ClientStateLock& client) {
  ClientState& c = *client;
  // 1. Notice, checkpoint, generation and the flags after it.
  c.status_message.clear();
  c.status_message_id = 0;
  c.checkpoint.reset();
  c.sign_in_generation += 1;
  c.identity_details_revision = 0;
  c.auth_operation_busy = false;
  c.resuming = false;
  c.startup_restore = false;
  c.account_status_check_requested = false;
  c.identity_completion_pending = false;
  c.checkpoint_unsaved = false;
  // 2. Committed when the caller releases the lock; a failed removal is
  // ignored: the in-memory state is already cleared.
  client.commit_after_unlock(zrcore::stage_checkpoint_removal());
  // 3. The session texts and the documents; the two texts at the start stay.
  for (std::string* text :
       {&c.primary_login_identifier, &c.session_token, &c.user_uuid, &c.account_email, &c.identity_credential,
        &c.identity_refresh_token, &c.vessa_session_key, &c.vessa_identity_token,
        &c.sign_in_flow_text_after_credentials, &c.user_meta_json, &c.auth_method_json, &c.device_json,
        &c.session_json, &c.account_state}) {
    text->clear();
  }
  // 4. The optional records, the queues, reachability, phase, account value.
  c.profile_small_picture.reset();
  c.profile_basic.reset();
  c.calendar_session.reset();
  c.device_record.reset();
  c.device_session.reset();
  c.account_record.reset();
  c.cached_service_reply.reset();
  c.user_metadata.reset();
  for (auto& queue : c.queues) queue.clear();
  c.service_reachability = ServiceReachability::Unknown;
  c.session_phase = zrcore::kSessionPhaseSignedOut;
  c.account_value = 0;
  // 5.
  client.commit_after_unlock(zrcore::stage_session_removal());
  // 6. Inside the client-state lock, by the lock order.
  {
    SessionStateLock session = lock_session_state();
    session->wanted = false;
    session->state = 0;
    session->retry_mode = 0;
  }
  // 7. The sync takes the session-state lock itself.
  run_realtime_sync(c);
}

void end_session_with_notice(ClientStateLock& client, bool restricted) {
  ClientState& c = *client;
  c.sign_in_generation += 1;
  const std::uint64_t generation = c.sign_in_generation;
  c.auth_operation_busy = false;
  // The verify page shows while a sign-in resumes: an ended session resumes
  // nothing.
  c.resuming = false;
  c.startup_restore = false;
  c.identity_completion_pending = false;
  if (restricted) {
    c.status_message = std::string(ui_text(kRestrictedNotice));
    c.status_message_id = kRestrictedNotice.key();
  } else if (c.checkpoint && c.checkpoint->account_state == "active") {
    c.status_message = std::string(ui_text(kEmailVerifiedNotice));
    c.status_message_id = kEmailVerifiedNotice.key();
  } else {
    c.status_message = std::string(ui_text(kProgressSavedNotice));
    c.status_message_id = kProgressSavedNotice.key();
  }
  std::optional<zrcore::StagedRecordWrite> checkpoint_write;
  std::optional<zrcore::Checkpoint> kept;
  if (c.checkpoint) {
    c.checkpoint->progress =
        restricted ? zrcore::SignInProgress::Restricted : zrcore::SignInProgress::SignInRequired;
    c.checkpoint->refresh_token.clear();
    c.checkpoint_unsaved = false;
    checkpoint_write = zrcore::stage_checkpoint(*c.checkpoint);
    kept = c.checkpoint;
  }
  for (std::string* text :
       {&c.primary_login_identifier, &c.session_token, &c.user_uuid, &c.account_email, &c.identity_credential,
        &c.identity_refresh_token, &c.vessa_session_key, &c.vessa_identity_token}) {
    text->clear();
  }
  c.session_phase = zrcore::kSessionPhaseSignedOut;
  zrcore::StagedRecordWrite session_removal = zrcore::stage_session_removal();
  run_realtime_sync(c);
  // The records are written with the lock released.
  client.unlock();
  (void)zrcore::commit_record_write(std::move(session_removal));
  if (checkpoint_write) {
    daxo::Status written = zrcore::commit_record_write(std::move(*checkpoint_write));
    if (!written.ok()) {
      // Recorded only while this end is still the latest change of sign-in
      // and its checkpoint still the one in memory.
      daxo::Result<ClientStateLock> relocked = lock_client_state_at(generation);
      if (relocked.ok() && (*relocked)->checkpoint == kept) {
        ClientStateLock again(std::move(relocked).value());
        again->status_message += ' ';
        again->status_message += written.error().to_string();
        again->status_message_id = 0;
        again->checkpoint_unsaved = true;
      }
    }
  }
  notify_client_state_changed();
}

std::optional<RemoteSignOut> is_remote_sign_out(const zrcore::PushEnvelope& push,
                                                std::string_view calendar_session_id) {
  const json::JsonValue& payload = push.payload;
  auto action = payload_text(payload, "sessionAction");
  if (!action || !equals_ignoring_ascii_case(*action, "sign_out")) return std::nullopt;
  const std::string_view api_code = daxo::trim_unicode_whitespace(push.api_code);
  bool yes = false;
  if (equals_ignoring_ascii_case(api_code, "AccountStateChanged")) {
    yes = true;
  } else if (equals_ignoring_ascii_case(api_code, "AuthenticationStateChanged")) {
    auto scope = payload_text(payload, "affectedScope");
    if (!scope || scope->empty()) return std::nullopt;
    if (*scope == "account") {
      yes = true;
    } else if (*scope == "veltan_sessions") {
      const std::string_view own = daxo::trim_unicode_whitespace(calendar_session_id);
      yes = !own.empty() &&
            (has_non_blank(push.target_session_ids) || has_non_blank(push.target_device_ids)) &&
            lists_calendar_session(payload, own);
    }
  }
  if (!yes) return std::nullopt;
  RemoteSignOut out;
  // Transition and policy are the members as sent (empty when absent or not a
  // text); the trimmed forms are only for the comparisons above.
  if (payload.is_object()) {
    auto transition = payload.find("transition");
    if (transition != payload.end() && transition->is_string())
      out.transition = transition->get<std::string>();
    auto policy = payload.find("reconnectPolicy");
    if (policy != payload.end() && policy->is_string()) out.reconnect_policy = policy->get<std::string>();
  }
  out.text = push.api_code + " Vessa " + push.event_id;
  return out;
}

bool remote_end_is_restricted(std::string_view transition, std::string_view reconnect_policy) {
  const std::string lowered = daxo::ascii_lowercase(transition);
  if (lowered.find("block") != std::string::npos || lowered.find("suspend") != std::string::npos) return true;
  return equals_ignoring_ascii_case(daxo::trim_unicode_whitespace(reconnect_policy), "blocked");
}

void end_session_remotely(std::uint64_t epoch, std::string_view transition, std::string_view reconnect_policy,
                          [[maybe_unused]] std::string_view text) {
  // The epoch check takes and releases the session-state lock before the
  // client-state lock is taken.
  if (!epoch_is_current(epoch)) return;
  ClientStateLock client = lock_client_state();
  if (!zrcore::session_is_complete(*client)) return;
  if (!client->checkpoint) {
    zrcore_forget_session(client);
  } else {
    end_session_with_notice(client, remote_end_is_restricted(transition, reconnect_policy));
  }
  client.unlock();
  daxo::quorrel_app::runtime::request_ui_wake();
}

void client_state_clear_queues() {
  ClientStateLock client = lock_client_state();
  client->queues[0].clear();
  client->queues[1].clear();
}

}  // namespace daxo_app_shared
