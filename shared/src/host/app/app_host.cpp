#include "host/app/app_host.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "appthemes/app_themes.hpp"
#include "async_runtime/ui_wake.hpp"
#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "host/app/header_profile_refresh.hpp"
#include "host/app/theme_menu.hpp"
#include "host/app/window_icon.hpp"
#include "host/shell/page_refresh.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo_app_shared::host {

namespace {

constexpr std::uint64_t kAnimationFrameNanos = 8'333'333;
constexpr float kEpsilon = 1.1920929e-7f;

[[noreturn]] void stop_program(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

void call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

// What one update carries from step to step.
struct AppHost::UpdateContext {
  AccountInputs account;
  shell::ShellCommandRing commands;
  bool commands_dropped = false;
  std::optional<ShellPage> page;
  bool appearance_recheck = false;
  bool signed_in = false;
  appthemes::AppThemeBuild theme;
  std::uint8_t router_variant = 0;
  const rt::WindowRuntimeHandles* handles = nullptr;
  qc::Controller* controller = nullptr;
  // The ready session as the account gate read it.
  std::optional<zrcore::SessionCredentials> credentials;
};

AppHost::AppHost(HostConfig config) : config_(with_program_defaults(std::move(config))) {
  language_ = AppLanguage::En;
}

AppHost::~AppHost() {
  if (view_built_ && config_.shell_view) config_.shell_view->drop_shell_view_state();
}

void AppHost::wake_ui() { wake_ui_thread(); }

// ---- install, theme, view ----

std::optional<rt::window_shell::WindowIcon> AppHost::window_icon() { return window_icon_get(); }

void AppHost::install_native_services() {
  // The runtime has put the bundle into the process-wide slot; the rest of
  // the start-up calls follow, each idempotent.
  call(config_.services.install_analytics_upload);
  call(config_.services.install_realtime_channel);
  call(config_.services.install_realtime_hooks);
  call(config_.services.install_restore_calls);

  reset_local_settings_cache_for_tests();  // the next read goes to the installed storage
  LocalSettings settings = config_.services.local_settings();
  auto theme_index = static_cast<std::uint8_t>(settings.theme);
  {
    std::lock_guard guard(config_.shell->lock);
    config_.shell->state.set_theme(theme_index);
  }
  appthemes::AppThemeBuild built = appthemes::build_app_theme(settings.theme, shell::app_theme_is_dark(theme_index));
  theme_variant_ = shell::app_theme_is_dark(theme_index) ? 1 : 0;
  theme_copy_ = std::move(built.snapshot);
  config_.calendar->apply_zoom(settings.calendar_zoom_enabled);
  language_ = settings.language;
  startup_page_ = static_cast<std::uint8_t>(settings.last_viewed_page);

  call(config_.services.restore_persisted_session_once);
  if (config_.services.startup_restore && config_.services.startup_restore()) {
    std::lock_guard guard(config_.shell->lock);
    config_.shell->state.page = shell::shell_page_from_last_viewed(startup_page_);
  }
}

std::optional<rt::ThemeSnapshot> AppHost::theme() {
  std::uint8_t index = 0;
  {
    std::lock_guard guard(config_.shell->lock);
    index = config_.shell->state.theme;
  }
  return appthemes::build_app_theme(static_cast<AppTheme>(index), shell::app_theme_is_dark(index)).snapshot;
}

void AppHost::build_view(qc::Controller& controller, const rt::WindowRuntimeHandles& handles, float scale) {
  std::uint8_t index = 0;
  {
    std::lock_guard guard(config_.shell->lock);
    index = config_.shell->state.theme;
  }
  bool dark = shell::app_theme_is_dark(index);
  appthemes::AppThemeBuild built = appthemes::build_app_theme(static_cast<AppTheme>(index), dark);
  theme_variant_ = dark ? 1 : 0;
  theme_copy_ = std::move(built.snapshot);
  language_ = config_.services.local_settings().language;
  if (view_built_) config_.shell_view->drop_shell_view_state();
  view_built_ = config_.shell_view->build_shell_view(controller, config_.shell, handles, view_options_, scale);
  view_rebuild_wanted_ = true;
}

// ---- lifecycle ----

void AppHost::on_window_opened() {
  if (config_.services.set_inactive) config_.services.set_inactive(false);
}
void AppHost::on_close() {
  if (config_.services.set_inactive) config_.services.set_inactive(true);
}
void AppHost::on_resume() {
  // Loaders first, so the woken frame finds them ready to load again.
  config_.calendar->resume_loaders();
  if (config_.services.sign_in.read_session_snapshot)
    start_account_recovery_if_due(config_.services.sign_in.read_session_snapshot(),
                                  config_.services.account_recovery_task);
  // The reminders page and the router reload what may have changed while
  // the application was away.
  shell::page_refresh_generation_advance();
  wake_ui();
  call(config_.services.wellbeing_mark_sync_dirty);
  if (config_.services.set_inactive) config_.services.set_inactive(false);
}
void AppHost::on_suspend() {
  // The checkpoint reaches secure storage before the client goes inactive.
  call(config_.services.save_checkpoint);
  if (config_.services.set_inactive) config_.services.set_inactive(true);
}

// ---- wants_update ----

bool AppHost::wants_update() {
  ShellPage page;
  {
    std::lock_guard guard(config_.shell->lock);
    page = config_.shell->state.page;
  }
  // A scrolled contacts list may be near its end: the page's frame step asks
  // for the next page.
  if (contacts_list_scrolled_) return true;
  if (shell::is_calendar_page(page) && config_.calendar->connected_calendar_windows_pending()) return true;
  // The calendar pages may have a refresh due that only an update serves.
  if (config_.calendar->calendar_pages_need_update()) return true;
  // The dialog lists are walked whole so dead entries go even when an
  // earlier list already answered.
  DialogRegistries& d = *config_.dialogs;
  auto work = [](const DialogProbe& p) { return p.has_work(); };
  bool dialogs = d.pdf_export.any_pruned(work);
  dialogs = d.edit_scope.any_pruned(work) || dialogs;
  if (dialogs) return true;
  if (config_.services.update_request_flags && config_.services.update_request_flags()) return true;
  dialogs = d.feedback.any_pruned(work);
  dialogs = d.feature_survey.any_pruned(work) || dialogs;
  dialogs = d.calendar_import.any_pruned(work) || dialogs;
  if (dialogs) return true;
  if (config_.services.local_settings().language != language_) return true;
  if (config_.services.page_probes && config_.services.page_probes()) return true;
  if (host_handles_have_work(config_.pages->handles)) return true;
  const bool notifications_shown =
      config_.shell && shell_state_copy(*config_.shell).page == ShellPage::Notifications;
  if (account_pages_have_results(config_.notifications, notifications_shown, config_.profile_pages)) return true;
  if (notifications_count_retry_due(config_.notifications, config_.clocks.utc_ms())) return true;
  if (account_has_no_calendars_changed().load()) return true;
  // Dialogs wait for a window's overlay runtime; without one an update could
  // not serve them.
  if (overlays_available_ && due_reminder_waiting()) return true;
  if (year_density_.slot->has_outcome()) return true;
  if (config_.pages->month.event_open_load->has_outcome()) return true;
  {
    bool waiting = false;
    {
      std::lock_guard guard(year_density_.loader->lock);
      waiting = year_density_.loader->value.waiting_for_local_changes;
    }
    if (waiting && !qcal::calendar_store_has_local_changes(config_.pages->handles.store)) return true;
  }
  if (overlays_available_ && sign_in_results_waiting(config_.sign_in, config_.services.sign_in)) return true;
  if (config_.services.realtime_inbox_pending && config_.services.realtime_inbox_pending()) return true;
  {
    std::lock_guard guard(config_.shell->lock);
    const ShellState& s = config_.shell->state;
    if (!s.commands.empty()) return true;
    if (s.event_search_task && s.event_search_task->has_outcome()) return true;
    if (s.event_search) {
      std::lock_guard search_guard(s.event_search->lock);
      // A deadline still ahead is served by the wake-up, not now.
      if (s.event_search->state.deadline && *s.event_search->state.deadline <= config_.clocks.monotonic()) return true;
    }
  }
  {
    bool drawer_settled = false;
    {
      std::lock_guard guard(config_.shell->lock);
      const ShellState& s = config_.shell->state;
      drawer_settled = (s.drawer_visible || s.drawer_progress > 0) && !s.drawer_anim.start;
    }
    if (view_built_ && drawer_settled && config_.shell_view->drawer_list_moving()) return true;
  }
  std::lock_guard guard(config_.shell->lock);
  return config_.shell->state.diagnostics_visible;
}

// ---- the update ----

void AppHost::run_step(std::string_view name) { steps_run_.push_back(name); }

rt::HostUpdate AppHost::update(qc::Controller& controller, const rt::WindowRuntimeHandles& handles,
                               const rt::FrameInfo& info) {
  steps_run_.clear();
  contacts_list_scrolled_ = false;
  UpdateContext u;
  u.handles = &handles;
  u.controller = &controller;
  overlays_available_ = handles.overlay_handles.runtime != nullptr;
  if (handles.overlay_handles.runtime != overlays_.runtime) overlays_ = handles.overlay_handles;
  step_restore_session();
  step_analytics_account();
  step_realtime_inbox();
  step_intake(u);
  step_sign_in_results(u);
  step_public_identity_gate();
  step_account_completion(u);
  step_account_gate(u);
  step_due_reminder(u);
  step_notifications(u);
  step_profile_fields();
  step_page_routing(u);
  step_contacts_results(u);
  step_profile_results(u);
  step_calendar_results(u);
  step_event_handoff(u);
  step_read_page(u);
  step_session_loads(u);
  step_page_loading(u);
  step_gestures(u);
  step_commands(u);
  step_page_change(u);
  step_settings_pages(u);
  const bool theme_changed = step_theme_check(u);
  step_session_applied(u);
  if (theme_changed) {
    return {std::move(u.theme.snapshot), u.theme.variant, true};
  }
  step_router(u, controller, info);
  step_feature_survey(u);
  return step_result(u);
}

void AppHost::step_restore_session() {
  run_step("restore_session");
  call(config_.services.restore_persisted_session_once);
}

void AppHost::step_analytics_account() {
  run_step("analytics_account");
  std::string key = config_.services.analytics_account_key ? config_.services.analytics_account_key() : "";
  if (analytics_account_key_ == key) return;
  if (config_.services.bind_analytics_account) config_.services.bind_analytics_account(key);
  analytics_account_key_ = std::move(key);
}

void AppHost::step_realtime_inbox() {
  run_step("realtime_inbox");
  if (!config_.services.take_realtime_messages) return;
  std::vector<RObj> messages = config_.services.take_realtime_messages();
  if (messages.empty()) return;
  RealtimeDispatchContext ctx;
  if (config_.services.own_client_id) ctx.own_client_id = config_.services.own_client_id();
  ctx.auto_manage_reminders = config_.services.local_settings().auto_manage_reminders;
  if (config_.services.account_inputs) {
    std::string user = config_.services.account_inputs().session_user;
    if (!user.empty()) ctx.complete_session_user = std::move(user);
  }
  ctx.apply_profile_reply = config_.services.apply_profile_reply;
  RealtimeDispatchResult result = realtime_dispatch(messages, ctx, seen_, tracker_);
  if (result.notifications_stale) {
    config_.notifications.counts_refresh->store(true);
    config_.notifications.reload_request->store(true);
  }
  // A changed profile rebuilds the app menu's header profile, then wakes the UI.
  if (result.profile_changed) {
    refresh_account_header_profile(config_.pages->handles.session, config_.services.profile_media_cache_truncate);
    wake_ui();
  }
  // The calendar pages' share of a push: a change made elsewhere asks for a
  // sync, and the year page's density is due again.
  if (result.calendar_changed_elsewhere) {
    config_.calendar->month_mutation_tick();
    year_density_mark_due(year_density_);
  }
  // Relationship pushes reload the contacts page's part they concern.
  if (!result.relationship_event_types.empty())
    contacts_relationship_pushes(config_.profile_pages, ready_session_credentials(), result.relationship_event_types);
  if (result.calendar_changed_elsewhere || result.wellbeing_dirty || result.profile_changed ||
      !result.relationship_event_types.empty()) {
    if (config_.services.realtime_effects) config_.services.realtime_effects(result);
    view_rebuild_wanted_ = true;
  }
}

void AppHost::step_intake(UpdateContext& u) {
  run_step("intake");
  u.commands = shell::take_shell_commands(config_.shell);
  if (config_.services.take_auth_state_changed && config_.services.take_auth_state_changed())
    view_rebuild_wanted_ = true;
  // The no-calendars cues follow the flag on the router's next pass.
  if (account_has_no_calendars_changed().exchange(false)) view_rebuild_wanted_ = true;
}

void AppHost::step_sign_in_results(UpdateContext& u) {
  run_step("sign_in_results");
  // The outcomes wait in their cells until a window's overlay runtime can
  // show what they report.
  if (!u.handles || !u.handles->overlay_handles.runtime) return;
  take_sign_in_results(config_.sign_in, config_.services.sign_in, u.handles->overlay_handles, config_.shell);
}
void AppHost::step_public_identity_gate() {
  run_step("public_identity_gate");
  if (!config_.services.public_identity.served || !config_.services.sign_in.read_session_snapshot) return;
  public_identity_gate(config_.services.sign_in.read_session_snapshot(), config_.services.public_identity);
}
void AppHost::step_account_completion(UpdateContext& u) {
  run_step("account_completion");
  if (!u.handles || !u.handles->overlay_handles.runtime) return;
  take_account_completion(config_.sign_in, config_.services.sign_in, u.handles->overlay_handles, config_.shell);
}

void AppHost::step_account_gate(UpdateContext& u) {
  run_step("account_gate");
  if (config_.services.account_inputs) u.account = config_.services.account_inputs();
  u.signed_in = u.account.signed_in;
  if (!reset_account_key_ || *reset_account_key_ != u.account.reset_key) reset_for_account_change(u);
  if (config_.services.ready_session_credentials) u.credentials = config_.services.ready_session_credentials();
  session_cache_note_session(config_.pages->handles.session.cache, u.credentials.has_value(),
                             u.credentials ? u.credentials->user_uuid : std::string(), u.credentials.has_value());
  // The reminder tracker follows the signed-in user.
  if (tracker_.owner != u.account.session_user) reminder_tracker_set_owner(tracker_, u.account.session_user);
}

void AppHost::reset_for_account_change(UpdateContext& u) {
  // The first update, and every account change, drops what belonged to the
  // previous account, including the commands this update took.
  // The host's calendar state first, then every page, then the host's own
  // remaining slot (the event search).
  host_handles_reset_calendar_state(config_.pages->handles);
  reset_page_states_for_account_change(*config_.pages, config_.page_resets);
  profile_pages_abandon_tasks(config_.profile_pages);
  settings_pages_abandon_tasks(config_.settings_pages);
  client_task_slot_reset(*year_density_.slot);
  year_density_.loader->set(YearDensity::Loader{});
  year_density_.loaded->set(LoadedYearWindow{});
  seen_.clear();
  reset_account_key_ = u.account.reset_key;
  {
    std::lock_guard guard(config_.shell->lock);
    ShellState& s = config_.shell->state;
    if (s.event_search_task) client_task_slot_reset(*s.event_search_task);
    if (s.event_search) {
      std::lock_guard search_guard(s.event_search->lock);
      s.event_search->state = shell::EventSearchState{};
    }
  }
  u.commands = shell::ShellCommandRing{};
  u.commands_dropped = true;
  view_rebuild_wanted_ = true;
}

void AppHost::step_due_reminder(UpdateContext& u) {
  run_step("due_reminder");
  // Without the window's overlay runtime there is nowhere to show it; the
  // alert waits in the queue.
  if (!u.handles || !u.handles->overlay_handles.runtime) return;
  DueReminderStep step;
  step.user = tracker_.owner;
  step.queue = tracker_.queue;
  step.store = config_.pages->handles.store;
  step.overlays = u.handles->overlay_handles;
  step.shell = config_.shell;
  step.sound = config_.services.local_settings().notification_sound;
  step.play_alarm_sound = config_.services.play_alarm_sound;
  due_reminder_update(shown_reminder_, step);
}

bool AppHost::due_reminder_waiting() {
  std::lock_guard guard(tracker_.queue->lock);
  if (tracker_.queue->alerts.empty()) return false;
  const DueReminderAlert& front = tracker_.queue->alerts.front();
  if (front.recipient_user_id != tracker_.owner) return false;
  return !shown_reminder_ || shown_reminder_->recipient != front.recipient_user_id ||
         shown_reminder_->key != front.reminder_key;
}
void AppHost::step_notifications(UpdateContext& u) {
  run_step("notifications");
  // The page follows the signed-in account; its count is taken, then asked
  // again when a push or a reset wants it.
  const NotificationsPage& page = config_.notifications;
  bool changed = notifications_owner_check(page, config_.services.current_session_user_key());
  const std::int64_t now_ms = config_.clocks.utc_ms();
  if (notifications_take_count(page, now_ms)) {
    changed = true;
    // A failed count's retry: the UI wakes when its back-off has passed.
    std::int64_t retry_at = 0;
    bool failed = false;
    {
      std::lock_guard guard(page.state->lock);
      failed = !page.state->value.counts_known && page.state->value.count_failures > 0;
      retry_at = page.state->value.count_retry_at_ms;
    }
    if (failed)
      schedule_delayed_wake(std::chrono::milliseconds(std::max<std::int64_t>(retry_at - now_ms, 0)),
                            notification_count_wake_);
  }
  notifications_count_refresh(page, u.credentials, config_.services.notification_count_job, now_ms);
  if (changed) view_rebuild_wanted_ = true;
}
void AppHost::step_profile_fields() {
  run_step("profile_fields");
  if (refresh_account_header_profile(config_.pages->handles.session, config_.services.profile_media_cache_truncate))
    view_rebuild_wanted_ = true;
}
void AppHost::step_page_routing(UpdateContext& u) {
  run_step("page_routing");
  std::lock_guard g(config_.shell->lock);
  ShellState& s = config_.shell->state;
  s.page = route_page_for_account(u.account, s.page, startup_page_);
}
void AppHost::step_contacts_results(UpdateContext& u) {
  run_step("contacts_results");
  const ov::OverlayHandles* overlays = u.handles ? &u.handles->overlay_handles : nullptr;
  if (take_contacts_result(config_.profile_pages, u.credentials, overlays)) {
    view_rebuild_wanted_ = true;
    wake_ui();
  }
}
void AppHost::step_profile_results(UpdateContext& u) {
  run_step("profile_results");
  const ov::OverlayHandles* overlays = u.handles ? &u.handles->overlay_handles : nullptr;
  const ProfilePages& pages = config_.profile_pages;
  auto header_profile = [this, &u] {
    refresh_account_header_profile(config_.pages->handles.session, config_.services.profile_media_cache_truncate);
    if (u.credentials)
      start_header_profile_refresh(config_.pages->handles.session, *u.credentials,
                                   config_.services.start_header_profile_load);
  };
  bool changed = take_profile_results(pages, config_.services.profile_pages, overlays,
                                      u.credentials ? session_owner_key(*u.credentials) : std::string(),
                                      header_profile);
  changed = take_peer_profile_result(pages, overlays) || changed;
  if (changed) {
    view_rebuild_wanted_ = true;
    wake_ui();
  }
}
namespace {

SessionCalendarList session_list_of(veltan::CalendarListing listing) {
  SessionCalendarList list;
  list.owner_uuid = std::move(listing.owner_key);
  list.own_calendars = std::move(listing.own_calendars);
  list.shared_calendars = std::move(listing.shared_calendars);
  if (listing.working_time_zone)
    list.working_time_zone = std::make_pair(std::move(listing.working_time_zone->first),
                                            std::move(listing.working_time_zone->zone_name));
  return list;
}

// The shared list of `owner` without the calendar `id` (own and shared
// rows); false when the list belongs to someone else or holds no such row.
bool drop_calendar_from_list(const SessionCacheHandle& cache, std::string_view owner, std::string_view id) {
  std::optional<SessionCalendarList> list = calendar_list_snapshot_for_owner(cache, owner);
  if (!list) return false;
  const auto is_it = [&](const qcal::CalendarRow& row) { return !row.empty() && row[0] == id; };
  const std::size_t before = list->own_calendars.size() + list->shared_calendars.size();
  std::erase_if(list->own_calendars, is_it);
  std::erase_if(list->shared_calendars, is_it);
  if (list->own_calendars.size() + list->shared_calendars.size() == before) return false;
  calendar_list_store(cache, std::move(*list));
  return true;
}

}  // namespace

void AppHost::apply_calendar_task_outcome(UpdateContext& u, ClientTaskOutcome<veltan::CalendarTaskOutcome> outcome,
                                          const std::string& owner) {
  const HostHandles& handles = config_.pages->handles;
  const SessionGroup& group = handles.session;
  const auto show_failure = [&](std::string text) {
    if (u.handles && u.handles->overlay_handles.runtime)
      (void)open_message_dialog(u.handles->overlay_handles, std::string(ui_text(TextId{9, 24})), std::move(text));
  };
  if (auto* failure = std::get_if<ClientTaskError>(&outcome)) {
    show_failure(std::move(failure->text));
    return;
  }
  veltan::CalendarTaskOutcome& value = std::get<veltan::CalendarTaskOutcome>(outcome);
  // Results for an account that is no longer signed in are dropped whole.
  const auto owned = [&](const std::string& key) { return !owner.empty() && key == owner; };
  const auto store_list = [&](veltan::CalendarListing listing) {
    calendar_list_store(group.cache, session_list_of(std::move(listing)));
    calendar_list_push_to_views(group.cache, handles.store, owner);
  };
  if (auto* failure = std::get_if<veltan::CalendarTaskFailure>(&value)) {
    show_failure(std::move(failure->text));
    return;
  }
  if (auto* listing = std::get_if<veltan::CalendarListing>(&value)) {
    if (!owned(listing->owner_key)) return;
    store_list(std::move(*listing));
  } else if (auto* created = std::get_if<veltan::CalendarCreated>(&value)) {
    if (!owned(created->owner_key)) return;
    // The task already put the new row into the shared list; a reloaded
    // list replaces it, and the views follow either way.
    if (created->listing && owned(created->listing->owner_key)) {
      store_list(std::move(*created->listing));
    } else {
      calendar_list_push_to_views(group.cache, handles.store, owner);
    }
    if (created->first_calendar && u.handles && config_.services.first_calendar_created)
      config_.services.first_calendar_created(u.handles->overlay_handles, *created);
    if (created->notice) show_failure(std::move(*created->notice));
  } else if (auto* zone = std::get_if<veltan::WorkingTimeZoneSaved>(&value)) {
    if (!owned(zone->owner_key)) return;
    // The views show the new zone at once (a name the zone database does
    // not know leaves them in UTC); every loaded window was cut in the old
    // one, so they go and the month page loads its windows again in this
    // update (flag 1, below); the reminders page reloads its list.
    qcal::calendar_store_set_display_time_zone(handles.store, zone->second);
    if (std::optional<SessionCalendarList> list = calendar_list_snapshot_for_owner(group.cache, owner)) {
      list->working_time_zone = std::make_pair(std::move(zone->first), std::move(zone->second));
      calendar_list_store(group.cache, std::move(*list));
    }
    qcal::calendar_store_clear_windows(handles.store);
    handles.calendar_change_follow_up->store(true);
    veltan::note_working_time_zone_changed();
  } else if (auto* stale = std::get_if<veltan::CalendarChangedListStale>(&value)) {
    if (!owned(stale->owner_key)) return;
    // The change stands: a deleted calendar leaves the list (and the views)
    // although the reload failed, so a retry never asks for it again.
    if (stale->deleted_calendar_id && drop_calendar_from_list(group.cache, owner, *stale->deleted_calendar_id))
      calendar_list_push_to_views(group.cache, handles.store, owner);
    show_failure(std::move(stale->text));
  } else if (auto* offered = std::get_if<veltan::GoogleCalendarsOffered>(&value)) {
    if (!owned(offered->owner_key) || !u.handles || !u.handles->overlay_handles.runtime) return;
    if (offered->calendars.empty()) {
      (void)open_message_dialog(u.handles->overlay_handles, std::string(ui_text(TextId{18, 29})),
                                std::string(ui_text(TextId{20, 40})));
    } else if (config_.services.open_google_calendar_chooser) {
      config_.services.open_google_calendar_chooser(u.handles->overlay_handles, std::move(*offered));
    }
  } else if (auto* rows = std::get_if<veltan::CalendarEventRows>(&value)) {
    if (!owned(rows->owner_key)) return;
    for (qcal::EventRow& row : rows->rows) qcal::calendar_store_upsert_event_row(handles.store, std::move(row));
    // The texts go with the rows into the owner's list (its working zone pair).
    if (!rows->texts.empty()) {
      if (std::optional<SessionCalendarList> list = calendar_list_snapshot_for_owner(group.cache, owner)) {
        list->working_time_zone =
            std::make_pair(rows->texts[0], rows->texts.size() > 1 ? rows->texts[1] : std::string());
        calendar_list_store(group.cache, std::move(*list));
      }
    }
    // Every loaded window is forgotten (the views load theirs again), and
    // the month page follows in this same update (flag 1, below).
    qcal::calendar_store_clear_windows(handles.store);
    handles.calendar_change_follow_up->store(true);
  } else if (std::holds_alternative<veltan::ExternalCalendarAdded>(value) ||
             std::holds_alternative<veltan::DensityRefresh>(value)) {
    // Both reload the views' calendar windows (flag 2, taken just below).
    handles.external_calendar_reload->store(true);
  }
  view_rebuild_wanted_ = true;
  wake_ui();
}

void AppHost::step_calendar_results(UpdateContext& u) {
  run_step("calendar_results");
  // Each result is taken once; one loaded for another owner or session is
  // dropped.
  const HostHandles& handles = config_.pages->handles;
  const SessionGroup& group = handles.session;
  const qc::Instant now = config_.clocks.monotonic();
  const std::int64_t utc_ms = config_.clocks.utc_ms();
  const std::string owner = u.credentials ? session_owner_key(*u.credentials) : std::string();

  // The calendar drawer's and dialogs' task outcome.
  if (auto outcome = handles.calendar_action->take_outcome()) apply_calendar_task_outcome(u, std::move(*outcome), owner);
  // The month mutation and density refresh requests (flags 1 and 2).
  if (handles.calendar_change_follow_up->exchange(false)) {
    config_.calendar->month_mutation_tick();
    view_rebuild_wanted_ = true;
  }
  if (handles.external_calendar_reload->exchange(false)) config_.calendar->reload_calendar_windows();

  const std::uint64_t generation = u.credentials ? u.credentials->sign_in_generation : 0;
  bool changed = take_header_profile_result(group, owner, generation, config_.services.service_settings());
  // An applied record may have filled the client state's profile replies.
  if (changed) refresh_account_header_profile(group, config_.services.profile_media_cache_truncate);
  if (take_session_calendars_result(group, now, utc_ms)) {
    changed = true;
    if (u.credentials) calendar_list_push_to_views(group.cache, handles.store, u.credentials->user_uuid);
  }
  changed = take_profile_image_result(group, now) || changed;
  // The drawer's list load, then the flag follows the list whatever happened.
  changed = take_calendar_list_load_result(group, now, utc_ms) || changed;
  calendar_list_publish(group.cache);
  if (changed) {
    view_rebuild_wanted_ = true;
    wake_ui();
  }
}

void AppHost::step_event_handoff(UpdateContext& u) {
  run_step("event_handoff");
  if (!u.handles || !u.handles->overlay_handles.runtime) return;
  const ov::OverlayHandles& overlays = u.handles->overlay_handles;
  const HostServices& s = config_.services;
  PageStates& pages = *config_.pages;
  if (s.handle_event_edit_handoff && s.handle_event_edit_handoff(pages.month, overlays)) {
    view_rebuild_wanted_ = true;
    wake_ui();
  }
  // The window of an event to open came in: its view, or the notice.
  if (take_event_open_load(pages.month, overlays, config_.event_view)) {
    view_rebuild_wanted_ = true;
    wake_ui();
  }
  // The summary requests of the agenda, day and week views, in that order;
  // each is taken once, and the dialog opens after the cell's lock is gone.
  for (const CalendarPageCells* page : {&pages.agenda, &pages.day, &pages.week}) {
    std::vector<EventOpenRequest> requests = page->event_requests->exchange({});
    if (requests.empty()) continue;
    for (const EventOpenRequest& request : requests) {
      if (s.open_event_summary_dialog) {
        s.open_event_summary_dialog(pages.month, overlays, request);
      } else if (const auto* id = std::get_if<std::string>(&request)) {
        open_event_view_dialog(pages.month, overlays, *id, config_.event_view);
      }
    }
    view_rebuild_wanted_ = true;
    wake_ui();
  }
}

void AppHost::step_read_page(UpdateContext& u) {
  run_step("read_page");
  std::lock_guard guard(config_.shell->lock);
  u.page = config_.shell->state.page;
}

void AppHost::step_session_loads(UpdateContext& u) {
  run_step("session_loads");
  if (u.account.landing_request && u.credentials)
    start_session_calendars_load(config_.pages->handles.session, *u.credentials, config_.clocks.monotonic(),
                                 config_.services.session_calendars_job);
  // The profile reload request: the own profile page loads again when next
  // shown.
  take_profile_reload_request(config_.profile_pages);
}

void AppHost::step_page_loading(UpdateContext& u) {
  run_step("page_loading");
  YearDensityInputs density;
  density.year_page = u.page == ShellPage::CalendarYear;
  density.session = u.credentials;
  density.now = config_.clocks.monotonic();
  // Applied density windows are a month mutation: the month page repaints.
  if (year_density_update(year_density_, config_.pages->handles.store, density, config_.services.start_density_load)) {
    config_.calendar->month_mutation_tick();
    view_rebuild_wanted_ = true;
  }
  // The loads start only with a ready session copy and never block the update.
  if (u.credentials) session_data_loads(u);
  // The shown page's own loads: the calendar pages' window loaders and the
  // account's calendar selection, or the profile and contacts pages' loads.
  if (!u.page) return;
  const ProfilePagesPort& port = config_.services.profile_pages;
  bool started = false;
  switch (*u.page) {
    case ShellPage::Profile:
      started = own_profile_page_load(config_.profile_pages, u.credentials, port);
      break;
    case ShellPage::PeerProfile:
      started = peer_profile_page_load(config_.profile_pages, u.credentials, port);
      break;
    case ShellPage::Contacts:
      started = contacts_page_load(config_.profile_pages, u.credentials, port);
      break;
    default:
      calendar_page_loaders(*u.page, *config_.calendar);
      if (u.credentials)
        restore_calendar_selection(config_.pages->handles, *u.credentials,
                                   config_.services.restore_calendar_selection);
      return;
  }
  // A started load shows its status on the page.
  if (started) view_rebuild_wanted_ = true;
}

void AppHost::session_data_loads(UpdateContext& u) {
  const SessionGroup& group = config_.pages->handles.session;
  start_header_profile_refresh(group, *u.credentials, config_.services.start_header_profile_load);
  // The month page's window loader, when it has anything to do.
  month_window_loader_step(config_.pages->month, *config_.calendar);
  start_profile_image_refresh(group, config_.clocks.monotonic(), config_.services.service_settings(),
                              config_.services.profile_image_download);
  // The account status check, once per raised request, while ready; the
  // request stays raised until a check body exists to run it.
  if (config_.services.check_account_status_change && config_.services.take_account_status_check) {
    if (auto session = config_.services.take_account_status_check())
      detail::client_task_spawn(config_.services.check_account_status_change(std::move(*session)));
  }
}

void AppHost::ensure_session_calendars() {
  if (!calendar_drawer_settled_open(config_.shell)) return;
  const SessionGroup& group = config_.pages->handles.session;
  auto credentials = config_.services.ready_session_credentials();
  if (credentials) {
    start_session_calendars_load(group, std::move(*credentials), config_.clocks.monotonic(),
                                 config_.services.session_calendars_job);
  } else {
    client_session_group_reset(group);
  }
}
void AppHost::step_gestures(UpdateContext& u) {
  run_step("gestures");
  const PageStates& pages = *config_.pages;
  qcal::MonthViewState& month = *pages.month.view_state;
  qcal::MonthViewState& agenda = *pages.agenda.view_state;
  const bool session = u.credentials.has_value();
  const LocalSettings settings = config_.services.local_settings();
  const bool range_on = session && settings.long_tap_create_event;
  // The range gesture follows the setting on both views; the view not shown
  // drops whatever gesture it held.
  qcal::month_view_set_range_enabled(month, range_on);
  qcal::month_view_set_range_enabled(agenda, range_on);
  const bool on_month = u.page == ShellPage::CalendarMonth;
  const bool on_agenda = u.page == ShellPage::CalendarAgenda;
  if (!on_month) qcal::month_view_clear_range(month);
  if (!on_agenda) qcal::month_view_clear_range(agenda);

  // Both views' pending gestures are taken; only the shown view's counts.
  const auto month_range = qcal::month_view_take_confirmed_range(month);
  const auto agenda_range = qcal::month_view_take_confirmed_range(agenda);
  const auto month_tap = qcal::month_view_take_double_tap(month);
  const auto agenda_tap = qcal::month_view_take_double_tap(agenda);
  if (!on_month && !on_agenda) return;
  const auto& range = on_month ? month_range : agenda_range;
  const auto& tap = on_month ? month_tap : agenda_tap;
  if (!config_.services.open_add_event_dialog) return;
  AddEventRequest request;
  request.page = *u.page;
  request.month_view = config_.shell_view->page_view_widget(ShellPage::CalendarMonth);
  request.controller = u.controller;
  const ov::OverlayHandles overlays = u.handles ? u.handles->overlay_handles : ov::OverlayHandles{};
  if (range && settings.long_tap_create_event && session) {
    request.first_day = std::min(range->first, range->second);
    request.second_day = std::max(range->first, range->second);
    config_.services.open_add_event_dialog(overlays, request);
    view_rebuild_wanted_ = true;
  }
  if (tap && settings.double_tap_create_event && session) {
    request.first_day = *tap;
    request.second_day = 0;
    config_.services.open_add_event_dialog(overlays, request);
    view_rebuild_wanted_ = true;
  }
}

void AppHost::step_commands(UpdateContext& u) {
  run_step("commands");
  while (auto command = u.commands.pop_front()) carry_out(*command, u);
}

void AppHost::carry_out(const shell::ShellCommand& c, UpdateContext& u) {
  using K = shell::ShellCommandKind;
  const qc::Instant now = config_.clocks.monotonic();
  const bool animate = config_.animate_panels;
  auto& cell = *config_.shell;
  const CommandHandlers& cmd = config_.commands;
  switch (c.kind) {
    case K::OpenAppMenuAt: {
      std::lock_guard g(cell.lock);
      shell::shell_drawer_open(cell.state, static_cast<shell::DrawerEdge>(c.byte & 3), shell::DrawerContent::AppMenu,
                               animate, now);
      break;
    }
    case K::OpenCalendarDrawer: {
      std::lock_guard g(cell.lock);
      shell::shell_drawer_open(cell.state, shell::DrawerEdge::Right, shell::DrawerContent::Calendars, animate, now);
      break;
    }
    case K::CloseDrawer: {
      std::lock_guard g(cell.lock);
      shell::shell_drawer_close(cell.state, animate, now);
      break;
    }
    case K::ToggleAppMenu: {
      std::lock_guard g(cell.lock);
      ShellState& s = cell.state;
      if (s.drawer_open && s.drawer_content == shell::DrawerContent::AppMenu && s.drawer_edge == shell::DrawerEdge::Left)
        shell::shell_drawer_close(s, animate, now);
      else
        shell::shell_drawer_open(s, shell::DrawerEdge::Left, shell::DrawerContent::AppMenu, animate, now);
      break;
    }
    case K::HideDiagnostics: {
      {
        std::lock_guard g(cell.lock);
        cell.state.diagnostics_visible = false;
      }
      reset_frame_stats();
      break;
    }
    case K::ToggleZoomLock: {
      if (u.page != ShellPage::CalendarMonth) break;
      bool next = !config_.calendar->zoom_enabled();
      if (!config_.services.update_local_settings(CalendarZoomEnabled{next}).ok()) break;
      config_.calendar->apply_zoom(next);
      break;
    }
    case K::OpenAnimationDemo:
      if (u.page == ShellPage::CalendarMonth) {
        if (u.controller && commit_month_selection(config_.pages->month.selected_day, *u.controller,
                                                   config_.shell_view->page_view_widget(ShellPage::CalendarMonth),
                                                   now))
          wake_ui();
      } else if (cmd.open_animation_demo) {
        cmd.open_animation_demo();
      }
      break;
    case K::OpenThemeMenu: {
      // Without the window's overlay runtime (a stand-in) there is nowhere
      // to open it.
      if (!view_built_ || !u.handles || !u.handles->overlay_handles.runtime) break;
      ThemeMenuAnchor anchor;
      {
        std::lock_guard g(cell.lock);
        anchor.widget = cell.state.theme_menu_anchor;
      }
      if (!anchor.widget) anchor.rect = config_.shell_view->theme_menu_fallback_rect();
      open_theme_menu(u.handles->overlay_handles, config_.shell, anchor,
                      theme_copy_ ? *theme_copy_ : appthemes::current_theme(), language_);
      break;
    }
    case K::SetTheme: {
      if (c.byte >= kAppThemeCount) break;
      daxo::Status saved = config_.services.update_local_settings(static_cast<AppTheme>(c.byte));
      if (!saved.ok()) {
        u.appearance_recheck = true;
        break;
      }
      std::lock_guard g(cell.lock);
      cell.state.set_theme(c.byte);
      shell::shell_drawer_close(cell.state, animate, now);
      break;
    }
    case K::SetLanguage: {
      if (c.byte >= kAppLanguageCount) break;
      auto language = static_cast<AppLanguage>(c.byte);
      if (config_.services.local_settings().language == language) break;
      if (!config_.services.update_local_settings(language).ok()) {
        u.appearance_recheck = true;
        break;
      }
      wake_ui();
      break;
    }
    case K::NavigateTo: {
      if (c.byte >= shell::kShellPageCount) break;
      auto target = static_cast<ShellPage>(c.byte);
      if (u.page == ShellPage::CalendarMonth && target == ShellPage::CalendarDay)
        config_.calendar->carry_month_day_to_day_page();
      bool changed = false;
      {
        std::lock_guard g(cell.lock);
        changed = shell::navigate_forward(cell.state, target);
      }
      if (changed) {
        view_rebuild_wanted_ = true;
        wake_ui();
      }
      break;
    }
    case K::NavigateBack:
      if (shell::navigate_back(config_.shell)) {
        view_rebuild_wanted_ = true;
        wake_ui();
      }
      break;
    case K::GoToToday: {
      ShellPage page;
      {
        std::lock_guard g(cell.lock);
        shell::shell_search_panel_close_locked(cell.state, animate, now);
        page = cell.state.page;
      }
      if (calendar_pages_go_today(*config_.pages, page) && page == ShellPage::CalendarMonth)
        config_.calendar->restart_month_loading();
      wake_ui();
      break;
    }
    case K::AddEvent:
      if (u.page && shell::is_calendar_page(*u.page) && cmd.add_event) {
        AddEventRequest request;
        request.page = *u.page;
        request.controller = u.controller;
        const PageStates& pages = *config_.pages;
        std::optional<std::int64_t> day;
        switch (*u.page) {
          case ShellPage::CalendarAgenda: day = pages.agenda.selected_day->get(); break;
          case ShellPage::CalendarDay: day = day_page_date(pages.day); break;
          case ShellPage::CalendarWeek: day = pages.week.selected_day->get(); break;
          // The opener reads the month view's selected day itself.
          case ShellPage::CalendarMonth:
            request.month_view = config_.shell_view->page_view_widget(ShellPage::CalendarMonth);
            break;
          default: break;
        }
        request.first_day = day.value_or(0);
        cmd.add_event(u.handles ? u.handles->overlay_handles : ov::OverlayHandles{}, request);
      }
      break;
    case K::ExportPdf:
      if (cmd.export_pdf && u.handles) cmd.export_pdf(u.handles->overlay_handles);
      break;
    case K::ReloadWellbeing:
      if (cmd.reload_wellbeing) cmd.reload_wellbeing();
      break;
    case K::RefreshHabitDetail:
      if (cmd.refresh_habit_detail) cmd.refresh_habit_detail();
      break;
    case K::OpenHabitView:
      if (cmd.open_habit_view && u.handles) cmd.open_habit_view(u.handles->overlay_handles);
      break;
    case K::SetWellbeingPeriod:
      if (cmd.set_wellbeing_period) cmd.set_wellbeing_period(c.byte);
      break;
    case K::WellbeingAdd:
      if (cmd.wellbeing_add && u.handles) cmd.wellbeing_add(u.handles->overlay_handles);
      break;
    case K::SetWellbeingScope:
      if (cmd.set_wellbeing_scope) cmd.set_wellbeing_scope(c.byte);
      break;
    case K::ShowEvent:
      if (cmd.show_event) {
        cmd.show_event(c.text);
      } else if (u.handles && u.handles->overlay_handles.runtime) {
        // An event the store does not hold is loaded first when the command
        // says where it lies (a reminder's event beyond the loaded months).
        const std::optional<zrcore::SessionCredentials> session =
            config_.services.ready_session_credentials ? config_.services.ready_session_credentials() : std::nullopt;
        open_event_view_or_load(config_.pages->month, u.handles->overlay_handles,
                                EventOpenTarget{c.text, c.occurrence_id, c.calendar_id, c.at_ms}, config_.event_view,
                                session);
      }
      break;
    case K::OpenSettings: {
      // The page change is handled by the page-change step of this update.
      if (cmd.select_settings_first_tab) cmd.select_settings_first_tab();
      std::lock_guard g(cell.lock);
      shell::navigate_forward(cell.state, ShellPage::Settings);
      break;
    }
  }
}

void AppHost::step_page_change(UpdateContext& u) {
  run_step("page_change");
  ShellPage page;
  {
    std::lock_guard g(config_.shell->lock);
    page = config_.shell->state.page;
  }
  // Remember the last viewed page (signed in or landing); a failed write is
  // retried by the next update.
  if (u.account.signed_in || u.account.landing_request) {
    if (auto lv = shell::shell_page_last_viewed(page)) {
      auto stored = static_cast<std::uint8_t>(*lv);
      if (stored != startup_page_) {
        daxo::Status saved = config_.services.update_local_settings(*lv);
        if (saved.ok()) {
          startup_page_ = stored;
        } else {
          DAXO_LOG(Warn, "daxo_app_shared::host", "Could not remember last viewed page: " + saved.error().to_string());
        }
      }
    }
  }
  if (!remembered_page_ || *remembered_page_ != page) {
    remembered_page_ = page;
    std::string_view name = shell::shell_page_screen_name(page);
    if (!name.empty() && config_.services.screen_opened) config_.services.screen_opened(name);
  }
  // The settings pages see each entry once per visit.
  settings_pages_visit(config_.settings_pages, page == ShellPage::Settings);
}

void AppHost::step_settings_pages(UpdateContext& u) {
  run_step("settings_pages");
  // The settings tasks' results are taken in every update: a sign-out
  // started from the app menu ends on any page.
  if (const auto& apply = config_.services.settings_pages.settings_page_update) {
    apply(u.handles && u.handles->overlay_handles.runtime ? &u.handles->overlay_handles : nullptr);
  }
  ShellPage page;
  {
    std::lock_guard g(config_.shell->lock);
    page = config_.shell->state.page;
  }
  if (page != ShellPage::Settings && page != ShellPage::LinkedDevices) return;
  if (!u.credentials) return;
  settings_pages_loads(config_.settings_pages, *u.credentials, config_.services.settings_pages,
                       [this](const zrcore::SessionCredentials& session) {
                         start_session_calendars_load(config_.pages->handles.session, session,
                                                      config_.clocks.monotonic(),
                                                      config_.services.session_calendars_job);
                       });
}

bool AppHost::step_theme_check(UpdateContext& u) {
  run_step("theme_check");
  std::uint8_t index = 0;
  {
    std::lock_guard g(config_.shell->lock);
    index = config_.shell->state.theme;
  }
  bool dark = shell::app_theme_is_dark(index);
  u.theme = appthemes::build_app_theme(static_cast<AppTheme>(index), dark);
  u.theme.variant = dark ? 1 : 0;
  if (u.theme.variant != theme_variant_ || !theme_copy_ || !(u.theme.snapshot == *theme_copy_)) return true;
  if (config_.services.local_settings().language != language_) return true;
  return u.appearance_recheck;
}

void AppHost::step_session_applied(const UpdateContext& u) {
  run_step("session_applied");
  if (!config_.services.take_session_applied || !config_.services.take_session_applied()) return;
  // A session installed while signed in marks the wellbeing sync; one that
  // left the user signed out is dropped.
  if (u.signed_in) call(config_.services.wellbeing_mark_sync_dirty);
}

bool AppHost::pending_work_probes() {
  // The calendar pages' own check ends the chain: the month page may have a
  // Today move or a tap that set no flag.
  return config_.calendar->calendar_pages_need_update() || month_requests_pending(config_.pages->month);
}

void AppHost::step_router(UpdateContext& u, qc::Controller& controller, const rt::FrameInfo& info) {
  run_step("router");
  bool pending = view_rebuild_wanted_ || pending_work_probes();
  view_rebuild_wanted_ = false;
  if (!view_built_) stop_program("shell widgets should be built before sync");
  u.router_variant = config_.shell_view->route_shell_frame(controller, config_.shell, info, pending);
  ensure_session_calendars();
}

void AppHost::step_feature_survey(UpdateContext& u) {
  run_step("feature_survey");
  if (!u.credentials || u.credentials->user_uuid.empty()) return;
  if (!u.handles || !u.handles->overlay_handles.runtime) return;
  const HostServices& s = config_.services;
  if (!s.feature_survey_was_opened || !s.open_feature_survey) return;
  const std::string& user = u.credentials->user_uuid;
  // A job that found another overlay open gave its account back; it is
  // queued again now, with no wake of its own.
  {
    std::lock_guard guard(survey_rearm_->lock);
    for (const std::string& deferred : survey_rearm_->accounts) survey_queued_.erase(deferred);
    survey_rearm_->accounts.clear();
  }
  // One job per account per run: until the overlay pass runs the first,
  // every update would queue another, and where the presentation cannot be
  // remembered each would open a dialog.
  if (survey_queued_.contains(user)) return;
  // While another overlay is open the job would only be deferred again, and
  // each queued job wakes the UI for its pass: queued by the update that
  // wake brings, then again and again, the UI thread never rested (and when
  // the change review opened before the first frame, it never drew). The
  // survey waits until the overlays are closed; a close brings an update.
  if (ov::overlay_has_open(u.handles->overlay_handles)) return;
  daxo::Result<bool> opened = s.feature_survey_was_opened(user);
  if (!opened.ok()) {
    DAXO_LOG(Warn, "daxo_app_shared::shell::dialogs::feature_survey",
             "Could not read feature survey metadata: " + opened.error().to_string());
    return;
  }
  if (*opened) return;
  survey_queued_.insert(user);
  ov::overlay_post_completion(u.handles->overlay_handles,
                              [open = s.open_feature_survey, session = *u.credentials,
                               rearm = survey_rearm_](const ov::OverlayHandles& h) {
                                if (!open(h, session)) return;
                                std::lock_guard guard(rearm->lock);
                                rearm->accounts.push_back(session.user_uuid);
                              });
  wake_ui();
}

rt::HostUpdate AppHost::step_result(UpdateContext& u) {
  run_step("result");
  return {std::move(u.theme.snapshot), u.router_variant, false};
}

// ---- back ----

// The search panel or else the drawer, when one is open or sliding; whether
// one was.
bool AppHost::close_side_panel_locked(ShellState& s) {
  const qc::Instant now = config_.clocks.monotonic();
  const bool animate = config_.animate_panels;
  if (s.search_open || s.search_progress > 0) {
    shell::shell_search_panel_close_locked(s, animate, now);
    return true;
  }
  if (s.drawer_open || s.drawer_progress > 0) {
    shell::shell_drawer_close(s, animate, now);
    return true;
  }
  return false;
}

bool AppHost::escape(qc::Controller&) {
  {
    std::lock_guard g(config_.shell->lock);
    if (!close_side_panel_locked(config_.shell->state)) return false;
  }
  view_rebuild_wanted_ = true;
  wake_ui();
  return true;
}

bool AppHost::back_requested() {
  bool changed = false;
  {
    std::unique_lock g(config_.shell->lock);
    ShellState& s = config_.shell->state;
    if (close_side_panel_locked(s)) {
      changed = true;
    } else if (auto kind = config_.shell_view->header_back_action(s.page); kind && (*kind == 5 || *kind == 6)) {
      s.commands.push_back(shell::ShellCommand::plain(*kind == 5 ? shell::ShellCommandKind::NavigateBack
                                                                 : shell::ShellCommandKind::OpenSettings));
      changed = true;
    }
  }
  if (!changed && !shell::navigate_back(config_.shell)) return false;
  view_rebuild_wanted_ = true;
  wake_ui();
  return true;
}

// ---- frame timing ----

bool AppHost::is_animating() {
  std::lock_guard g(config_.shell->lock);
  const ShellState& s = config_.shell->state;
  return shell::shell_panels_animating(s) || s.diagnostics_visible;
}

std::optional<qc::Instant> AppHost::next_deadline() {
  const qc::Instant now = config_.clocks.monotonic();
  std::optional<qc::Instant> best;
  auto offer = [&](std::optional<qc::Instant> c) { best = qc::earlier_deadline(best, c); };
  ShellPage page;
  {
    std::lock_guard g(config_.shell->lock);
    const ShellState& s = config_.shell->state;
    if (shell::shell_panels_animating(s) || s.diagnostics_visible) offer(instant_checked_add(now, kAnimationFrameNanos));
    page = s.page;
  }
  // Calendar refresh: offered only while an update can serve it, so a passed
  // due time does not end every wait in an empty frame.
  std::optional<std::uint64_t> delay;
  if (static_cast<std::uint8_t>(page) <= 3 && config_.calendar->month_load_can_start()) {
    CalendarPort::RefreshCells cells = config_.calendar->refresh_cells();
    if (cells.auto_refresh && !cells.sync_busy && cells.clock_utc_ms) {
      delay = refresh_delay_nanos(*cells.clock_utc_ms, cells.interval_ms, config_.clocks.utc_ms());
    }
  }
  if (config_.calendar->month_load_can_start()) {
    if (auto next = config_.calendar->calendar_page_next_refresh()) {
      auto d = refresh_delay_nanos(*next, 0, config_.clocks.utc_ms());
      if (d && (!delay || *d < *delay)) delay = d;
    }
  }
  if (delay) offer(instant_checked_add(now, *delay));
  if (config_.services.page_wake_nanos) {
    if (auto page_delay = config_.services.page_wake_nanos()) offer(instant_checked_add(now, *page_delay));
  }
  {
    std::lock_guard g(config_.shell->lock);
    const ShellState& s = config_.shell->state;
    if (s.event_search) {
      std::lock_guard sg(s.event_search->lock);
      if (auto d = s.event_search->state.deadline) offer(*d < now ? now : *d);
    }
  }
  return best;
}

void AppHost::reset_frame_stats() {
  stats_.reset();
  std::lock_guard g(config_.shell->lock);
  config_.shell->state.diagnostics_sample = shell::DiagnosticsSample{};
}

bool AppHost::frame(qc::Controller& controller, const rt::WindowRuntimeHandles&, const rt::FrameInfo& info) {
  bool stats_on = false;
  bool drawer_settled = false;
  {
    std::lock_guard g(config_.shell->lock);
    stats_on = config_.shell->state.diagnostics_visible;
    drawer_settled = calendar_drawer_settled_open(config_.shell->state);
  }
  if (drawer_settled) ensure_session_calendars();
  bool changed = false;
  if (stats_on) {
    FrameStats::Published p = stats_.tick(config_.clocks.monotonic());
    std::lock_guard g(config_.shell->lock);
    shell::DiagnosticsSample& d = config_.shell->state.diagnostics_sample;
    if (p.frame_time_ms && std::fabs(*p.frame_time_ms - d.frame_time_ms) > kEpsilon) {
      d.frame_time_ms = *p.frame_time_ms;
    }
    if (p.window_closed) {
      shell::DiagnosticsSample next{p.fps, p.fps_average, p.fps_max, p.fps_min, d.frame_time_ms};
      if (next.fps != d.fps || next.fps_average != d.fps_average || next.fps_max != d.fps_max ||
          next.fps_min != d.fps_min)
        changed = true;
      d = next;
    }
  } else if (stats_.previous) {
    reset_frame_stats();
    changed = true;
  }
  {
    std::lock_guard g(config_.shell->lock);
    if (shell::shell_panels_advance(config_.shell->state, config_.clocks.monotonic())) changed = true;
  }
  if (!changed) return false;
  if (!view_built_) stop_program("shell widgets should be built before sync");
  ShellState copy = shell::shell_state_copy(*config_.shell);
  config_.shell_view->sync_shell_widgets(controller, copy, info);
  return true;
}

namespace {

rt::ScrollOutcome outcome_of(const qc::ScrollOutcome& o) {
  return rt::ScrollOutcome::make(o.applied, o.hit_edge, o.boost);
}

// What a scroll offered under the pointer met: the root drawn topmost there
// and, when the nearest scrolling widget under the point (a scroll container,
// a widget that scrolls its own content, such as a document, or one that
// keeps the wheel, such as a time wheel) took the delta, its outcome, and
// whether that widget keeps the wheel.
struct ScrollAt {
  std::optional<qc::WidgetId> root;
  std::optional<qc::ScrollOutcome> taken;
  bool absorbed = false;
};

ScrollAt scroll_widget_at(qc::Controller& c, qc::Vec2 point, float delta) {
  if (c.needs_layout) qc::controller_flush_layout(c);
  ScrollAt at;
  for (auto root = c.roots.rbegin(); root != c.roots.rend(); ++root) {
    std::optional<qc::WidgetId> hit = qc::controller_hit_test(c, *root, point);
    if (!hit) continue;
    at.root = *root;
    const qc::WheelRoute route = qc::controller_wheel_at(c, *root, point, delta);
    if (route.target) at.taken = route.outcome;
    at.absorbed = route.absorbed;
    return at;
  }
  return at;
}

// The root whose tree holds `id`.
qc::WidgetId root_of(const qc::Controller& c, qc::WidgetId id) {
  for (const qc::WidgetNode* n = c.node(id); n != nullptr && n->parent; n = c.node(*n->parent)) id = *n->parent;
  return id;
}

bool frame_contains(const qc::LayoutRect& f, qc::Vec2 p) {
  return p.x >= f.center.x - f.size.x / 2 && p.x <= f.center.x + f.size.x / 2 && p.y >= f.center.y - f.size.y / 2 &&
         p.y <= f.center.y + f.size.y / 2;
}

}  // namespace

rt::ScrollOutcome AppHost::scroll(qc::Controller& controller, const rt::PointerInfo& pointer, float delta) {
  std::optional<qc::Vec2> at;
  if (pointer.present == 1) at = qc::Vec2{pointer.x, pointer.y};
  // A widget under the pointer (a list, a drawer's content) comes first.
  std::optional<qc::WidgetId> root_under_pointer;
  if (at) {
    const ScrollAt offered = scroll_widget_at(controller, *at, delta);
    // A widget that keeps the wheel (a time wheel) ends it there, moved or not.
    if (offered.taken && (offered.taken->applied || offered.absorbed)) {
      std::lock_guard g(config_.shell->lock);
      if (config_.shell->state.page == ShellPage::Contacts) contacts_list_scrolled_ = true;
      return outcome_of(*offered.taken);
    }
    root_under_pointer = offered.root;
  }
  const std::uint64_t revision = controller.translate_generation();
  if (!view_built_) stop_program("shell widgets should be built before sync");
  bool drawer_showing = false;
  ShellPage page;
  {
    std::lock_guard g(config_.shell->lock);
    const ShellState& s = config_.shell->state;
    drawer_showing = s.drawer_open || s.drawer_progress > 0;
    page = s.page;
  }
  // Otherwise the shown calendar or habit detail view scrolls, unless the
  // drawer covers it or the pointer is outside it.
  if (!drawer_showing && (shell::is_calendar_page(page) || page == ShellPage::WellbeingHabitDetail)) {
    if (std::optional<qc::WidgetId> view = config_.shell_view->page_view_widget(page)) {
      if (!at) {
        qc::controller_scroll_by(controller, *view, delta);
      } else {
        if (controller.needs_layout) qc::controller_flush_layout(controller);
        // Nothing scrolls behind a dialog or menu drawn over the page there.
        std::optional<qc::LayoutRect> frame = qc::controller_widget_frame(controller, *view);
        const bool covered = root_under_pointer && *root_under_pointer != root_of(controller, *view) &&
                             overlays_.runtime && ov::overlay_has_open(overlays_);
        if (!covered && frame && frame_contains(*frame, *at)) qc::controller_scroll_by(controller, *view, delta);
      }
    }
  }
  return rt::ScrollOutcome{controller.translate_generation() != revision ? 1u : 0u};
}

}  // namespace daxo_app_shared::host
