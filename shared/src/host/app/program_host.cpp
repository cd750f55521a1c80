// The host as the program runs it: the real settings, identity core and
// realtime channel; the shell frame and calendar pages as far as they exist.
#include <chrono>

#include "analytics/analytics_ledger.hpp"
#include "analytics/analytics_upload.hpp"
#include "core/user_profile/profile_picture.hpp"
#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"
#include "core/zrCore/realtime_channel/realtime_channel.hpp"
#include "core/zrCore/session_restore/session_restore.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "core/zrSockets/transport.hpp"
#include "host/app/app_host.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_events/window_request.hpp"
#include "host/app/alarm_sound.hpp"
#include "host/app/calendar_pages.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_texts/translations.hpp"
#include "host/app/connected_calendars_recovery.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/google_series_coordinator/series_coordinator.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"

namespace daxo_app_shared::host {

namespace {

// Until the shell frame exists the view mounts nothing; the router's result
// is the theme's dark flag, the same value the variant byte carries.
class BareShellView final : public ShellViewPort {
 public:
  bool build_shell_view(qc::Controller&, const ShellHandle&, const rt::WindowRuntimeHandles&, std::uint8_t,
                        float) override {
    return true;
  }
  void drop_shell_view_state() override {}
  std::uint8_t route_shell_frame(qc::Controller&, const ShellHandle& shell, const rt::FrameInfo&, bool) override {
    std::lock_guard g(shell->lock);
    return shell->state.dark_theme ? 1 : 0;
  }
  void sync_shell_widgets(qc::Controller&, const ShellState&, const rt::FrameInfo&) override {}
  std::optional<std::uint8_t> header_back_action(ShellPage) override { return std::nullopt; }
  bool drawer_list_moving() override { return false; }
};

// No calendar page is mounted yet: nothing to load, refresh or move.
class NoCalendarPages final : public CalendarPort {
 public:
  bool calendar_pages_need_update() override { return false; }
  bool connected_calendar_windows_pending() override { return false; }
  bool month_load_can_start() override { return false; }
  RefreshCells refresh_cells() override { return {}; }
  std::optional<std::int64_t> calendar_page_next_refresh() override { return std::nullopt; }
  void restart_month_loading() override {}
  void resume_loaders() override {}
  void carry_month_day_to_day_page() override {}
  bool zoom = true;
  bool zoom_enabled() override { return zoom; }
  void apply_zoom(bool enabled) override { zoom = enabled; }
};

}  // namespace

void install_sign_in_restore_calls() {
  zrcore::RestoreCalls calls;
  calls.connect_services_after_sign_in = [](const zrcore::AuthOperation& op) {
    return zrcore::connect_services_for_restore(op);
  };
  // The start-up restore checks the stored session with the calendar service.
  calls.validate_account_session = [](std::shared_ptr<const ServiceClient> client, zrcore::SignedInSession session) {
    return zrcore::validate_account_session(std::move(client), std::move(session), false);
  };
  calls.apply_signed_in_session = [](ClientStateLock& client, zrcore::SignedInSession session) {
    zrcore::apply_signed_in_session(client, std::move(session));
  };
  calls.read_device_session = [](std::string_view json) { return zrcore::read_device_session(json); };
  calls.native_auth_post_notice = [](const zrcore::AuthOperation& op, std::string notice) {
    zrcore::native_auth_set_notice(op, std::move(notice));
  };
  calls.shared_service_client = [] {
    return std::make_shared<const ServiceClient>(daxo_app_shared::shared_service_client());
  };
  // store_device_records stays unset: the JSON texts are the one copy.
  zrcore::set_restore_calls(std::move(calls));
}

std::string current_session_user_key_of(const zrcore::ClientSessionFields& client) {
  if (auto uuid = zrcore::session_user_uuid_of(client)) return *uuid;
  return client.primary_login_identifier;
}

std::string current_session_user_key() {
  ClientStateLock client = lock_client_state();
  return current_session_user_key_of(*client);
}

DialogRegistries& dialog_registries() {
  static DialogRegistries registries;
  return registries;
}

HostConfig with_program_defaults(HostConfig c) {
  if (!c.dialogs) c.dialogs = &dialog_registries();
  if (!c.shell) c.shell = shell::shell_state_new();
  if (!c.shell_view) c.shell_view = std::make_shared<BareShellView>();
  if (!c.calendar) c.calendar = std::make_shared<NoCalendarPages>();
  if (!c.pages) c.pages = page_states_new(qcal::CalendarStore{});
  HostServices& s = c.services;
  if (!s.install_analytics_upload) s.install_analytics_upload = [] { analytics::install_analytics_upload(); };
  if (!s.install_realtime_hooks)
    s.install_realtime_hooks = [] {
      set_reconnect_notifications_hook([] { return zrcore::reconnect_notifications(); });
      set_profile_small_picture_job_hook(
          [](zrcore::SessionCredentials credentials, std::uint64_t epoch) {
            return profile_small_picture_job_from_current(std::move(credentials), epoch);
          });
    };
  if (!s.install_restore_calls) s.install_restore_calls = [] { install_sign_in_restore_calls(); };
  if (!s.sign_in.apply_signed_in_session) s.sign_in.apply_signed_in_session = apply_sign_in_success;
  if (!s.take_session_applied) s.take_session_applied = [] { return zrcore::take_session_applied(); };
  // The ledger moves to the account (its next event opens a new session),
  // is written by the ledger's writer and the upload follows the write.
  if (!s.bind_analytics_account)
    s.bind_analytics_account = [](const std::string& key) { analytics::analytics_set_account(key); };
  if (!s.screen_opened) s.screen_opened = [](std::string_view name) { analytics::analytics_record_screen_opened(name); };
  if (!s.install_realtime_channel) s.install_realtime_channel = [] { daxo_app_shared::install_realtime_channel(); };
  if (!s.restore_persisted_session_once)
    s.restore_persisted_session_once = [] { zrcore::restore_persisted_session_once(); };
  if (!s.account_inputs)
    s.account_inputs = [] {
      ClientStateLock client = lock_client_state();
      return account_inputs_of(*client);
    };
  if (!s.startup_restore)
    s.startup_restore = [] {
      ClientStateLock client = lock_client_state();
      return zrcore::session_snapshot_of(*client).startup_restore;
    };
  if (!s.take_auth_state_changed) s.take_auth_state_changed = [] { return daxo_app_shared::take_auth_state_changed(); };
  if (!s.set_inactive)
    s.set_inactive = [](bool inactive) {
      ClientStateLock client = lock_client_state();
      daxo_app_shared::realtime_set_inactive(client, inactive);
    };
  if (!s.update_local_settings)
    s.update_local_settings = [](const LocalSettingsChange& change) { return daxo_app_shared::update_local_settings(change); };
  if (!s.local_settings) s.local_settings = [] { return daxo_app_shared::local_settings(); };
  if (!s.take_realtime_messages)
    s.take_realtime_messages = [] { return daxo_app_shared::realtime_take_messages().messages; };
  if (!s.realtime_inbox_pending)
    s.realtime_inbox_pending = [] {
      SessionStateLock session = lock_session_state();
      return !session->pending_messages.empty();
    };
  if (!s.own_client_id) s.own_client_id = [] { return zrcore::device_install_id(); };
  if (!s.analytics_account_key)
    s.analytics_account_key = [] {
      ClientStateLock client = lock_client_state();
      if (!client->user_uuid.empty()) return client->user_uuid;
      if (client->checkpoint) return client->checkpoint->user_uuid;
      return std::string();
    };
  if (!s.save_checkpoint)
    s.save_checkpoint = [] {
      // Copied under the lock, written after it (no disk write under the
      // client-state lock); a failure becomes the notice unless the sign-in
      // moved on meanwhile.
      std::optional<zrcore::Checkpoint> checkpoint;
      std::uint64_t generation = 0;
      {
        ClientStateLock client = lock_client_state();
        checkpoint = client->checkpoint;
        generation = client->sign_in_generation;
      }
      if (!checkpoint) return;
      daxo::Status saved = zrcore::checkpoint_to_json(*checkpoint);
      if (saved.ok()) return;
      ClientStateLock client = lock_client_state();
      if (client->sign_in_generation != generation) return;
      client->checkpoint_unsaved = true;
      client->status_message = saved.error().to_string();
      client->status_message_id = 0;
    };
  if (!s.ready_session_credentials)
    s.ready_session_credentials = [] {
      ClientStateLock client = lock_client_state();
      return zrcore::ready_session_credentials(*client);
    };
  if (!s.session_calendars_job) s.session_calendars_job = calendar_service_session_calendars_job();
  if (!s.current_session_user_key) s.current_session_user_key = [] { return current_session_user_key(); };
  if (!s.start_header_profile_load)
    s.start_header_profile_load = [](const ClientTaskSlotHandle<HeaderProfileResult>& slot,
                                     zrcore::SessionCredentials credentials) {
      return daxo_app_shared::start_header_profile_load(slot, std::move(credentials));
    };
  if (!s.service_settings) s.service_settings = [] { return daxo_app_shared::service_settings(); };
  if (!s.profile_image_download)
    s.profile_image_download = [settings = s.service_settings](ProfileImageJob job) {
      return profile_image_download(std::move(job), settings());
    };
  if (!s.start_density_load) s.start_density_load = calendar_service_density_load();
  if (!s.play_alarm_sound) s.play_alarm_sound = play_alarm_sound;
  if (!s.take_account_status_check)
    s.take_account_status_check = []() -> std::optional<zrcore::SessionCredentials> {
      ClientStateLock client = lock_client_state();
      if (!client->account_status_check_requested || client->session_phase != zrcore::kSessionPhaseReady)
        return std::nullopt;
      client->account_status_check_requested = false;
      return zrcore::session_credentials_clone(*client);
    };
  SignInPorts& in = s.sign_in;
  // Installing a signed-in session comes with the authentication flows;
  // until then an outcome is treated as stale (not applied, no navigation).
  if (!in.take_update_required) in.take_update_required = [] { return take_app_update_required_notice(); };
  if (!in.update_required_waiting) in.update_required_waiting = [] { return app_update_required_notice_waiting(); };
  if (!in.read_session_snapshot)
    in.read_session_snapshot = [] {
      ClientStateLock client = lock_client_state();
      return zrcore::session_snapshot_of(*client);
    };
  if (!in.last_viewed_page)
    in.last_viewed_page = [settings = s.local_settings] {
      return static_cast<std::uint8_t>(settings().last_viewed_page);
    };
  if (!c.clocks.monotonic) c.clocks.monotonic = [] { return qc::monotonic_now(); };
  if (!c.clocks.utc_ms)
    c.clocks.utc_ms = [] {
      return daxo::wall_clock_ms();
    };
  return c;
}

std::function<void(const std::string&)> load_failure_dialog(
    std::function<std::optional<ov::OverlayHandles>()> overlays) {
  // One dialog at a time: a failure while it is still up (the retries come
  // every few seconds when offline) adds none.
  return [overlays = std::move(overlays), shown = std::make_shared<std::optional<ov::OverlayId>>()](
             const std::string& error) {
    const std::optional<ov::OverlayHandles> handles = overlays ? overlays() : std::nullopt;
    if (!handles) return;
    if (*shown && ov::overlay_is_open(*handles, **shown)) return;
    *shown = open_message_dialog(*handles, std::string(translate(daxo_app_shared::local_settings().language, 20, 88)),
                                 error);
  };
}

std::shared_ptr<CalendarPages> program_calendar_pages(PageStates pages, ShellHandle shell,
                                                      std::function<std::optional<ov::OverlayHandles>()> overlays) {
  CalendarPagesPorts ports;
  ports.load_failed = load_failure_dialog(overlays);
  if (overlays) {
    namespace ec = external_calendars;
    GoogleRecoveryPorts recovery;
    recovery.engine = ec::series_engine();
    recovery.store = pages.handles.external_calendars;
    recovery.overlays = std::move(overlays);
    recovery.calendar_name = [slot = pages.handles.external_calendars](
                                 const SeriesChangeRecord& record) -> std::optional<std::string> {
      auto store = ec::external_calendar_store_open(slot);
      if (!store.ok()) return std::nullopt;
      auto calendar = ec::external_calendar_get(
          *store, ec::external_calendar_local_id(ec::ExternalCalendarKind::Google, "calendar", record.account,
                                                 record.calendar_id));
      if (!calendar.ok() || !*calendar) return std::nullopt;
      return (*calendar)->name;
    };
    ports.connected.pending_change = google_pending_change_ports(std::move(recovery));
  }
  ports.shown_page = [shell = std::move(shell)]() -> std::optional<ShellPage> {
    std::lock_guard guard(shell->lock);
    return shell->state.page;
  };
  ports.ready_session_credentials = [] {
    ClientStateLock client = lock_client_state();
    return zrcore::ready_session_credentials(*client);
  };
  ports.session_ready = [] {
    ClientStateLock client = lock_client_state();
    return zrcore::session_is_complete(*client) && client->session_phase == zrcore::kSessionPhaseReady;
  };
  ports.client_id = [] { return zrcore::device_install_id(); };
  ports.current_session_user_key = [] { return current_session_user_key(); };
  ports.utc_ms = [] {
    return daxo::wall_clock_ms();
  };
  ports.start_calendar_list = [job = calendar_service_session_calendars_job()](
                                  const SessionGroup& group, zrcore::SessionCredentials credentials) {
    (void)start_session_calendars_load(group, std::move(credentials), qc::monotonic_now(), job);
  };
  return std::make_shared<CalendarPages>(std::move(pages), std::move(ports));
}

std::unique_ptr<rt::Host> make_app_host() { return std::make_unique<AppHost>(HostConfig{}); }

}  // namespace daxo_app_shared::host
