// The application host: the one object the window runtime drives. It owns
// the shell state handle, its theme copy and update state, runs the ordered
// update of each frame, answers the runtime's timing questions and carries
// out the shell commands widgets post. Everything it calls outside itself
// (the shell view, the calendar pages, the identity core, analytics) is
// reached through the small interfaces below, handed in at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <mutex>
#include <vector>

#include "host/app/account_data.hpp"
#include "host/app/account_recovery.hpp"
#include "host/app/background_tasks.hpp"
#include "host/app/account_gate.hpp"
#include "host/app/calendar_page_loading.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/app/due_reminder.hpp"
#include "host/app/event_view.hpp"
#include "host/app/host_timing.hpp"
#include "host/app/notifications_steps.hpp"
#include "host/app/page_states.hpp"
#include "host/app/profile_pages.hpp"
#include "host/app/public_identity_gate.hpp"
#include "host/app/realtime_dispatch.hpp"
#include "host/app/settings_pages.hpp"
#include "host/app/sign_in_results.hpp"
#include "host/app/year_density.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"

namespace daxo_app_shared::host {

namespace rt = daxo::quorrel_app::runtime;
namespace qc = daxo::quorrel_controller;
using shell::ShellHandle;
using shell::ShellPage;
using shell::ShellState;

// The shell frame: built into the controller by the view operation, routed
// by each normal update, re-synced when the panels or statistics move.
class ShellViewPort {
 public:
  virtual ~ShellViewPort() = default;
  // Builds the shell frame; false when nothing could be built.
  virtual bool build_shell_view(qc::Controller& controller, const ShellHandle& shell, const rt::WindowRuntimeHandles& handles,
                                std::uint8_t view_options, float scale) = 0;
  virtual void drop_shell_view_state() = 0;
  // The page router; returns the variant byte.
  virtual std::uint8_t route_shell_frame(qc::Controller& controller, const ShellHandle& shell,
                                         const rt::FrameInfo& info, bool pending_work) = 0;
  // The per-frame widget sync after a panel or statistics change.
  virtual void sync_shell_widgets(qc::Controller& controller, const ShellState& copy, const rt::FrameInfo& info) = 0;
  // The page header's back action kind (5 back, 6 settings) for the page, if any.
  virtual std::optional<std::uint8_t> header_back_action(ShellPage page) = 0;
  // One of the drawer's two list views is still moving.
  virtual bool drawer_list_moving() = 0;
  // Where the theme menu opens when no widget anchors it: the laid-out frame
  // of the app menu's theme row, if any.
  virtual std::optional<daxo::quorrel_overlay::runtime::LogicalRect> theme_menu_fallback_rect() {
    return std::nullopt;
  }
  // The view widget of a calendar page or the habit detail page, which
  // scroll input reaches when no widget under the pointer takes it.
  virtual std::optional<qc::WidgetId> page_view_widget(ShellPage) { return std::nullopt; }
};

// What the calendar pages tell the host.
class CalendarPort {
 public:
  virtual ~CalendarPort() = default;
  // The calendar pages have work for the next update.
  virtual bool calendar_pages_need_update() = 0;
  // The connected-calendar window loading has an outcome or store to take.
  virtual bool connected_calendar_windows_pending() = 0;
  // The month loading can start (its refresh would be served by an update).
  virtual bool month_load_can_start() = 0;
  struct RefreshCells {
    bool auto_refresh = false;
    bool sync_busy = false;                 // a task in flight or a result waiting
    std::optional<std::int64_t> clock_utc_ms;  // the last calendar change seen
    std::int64_t interval_ms = 0;
  };
  virtual RefreshCells refresh_cells() = 0;
  // The next calendar page refresh as UTC milliseconds.
  virtual std::optional<std::int64_t> calendar_page_next_refresh() = 0;
  // Restarts the month page's loading (after a Today move on the month page).
  virtual void restart_month_loading() = 0;
  // On resume: the window loader loads again, the connected-calendar window
  // list is emptied when its slot holds nothing, and the month page's cached
  // list is dropped when its loading is idle.
  virtual void resume_loaders() = 0;
  // Day picked in the month view, carried to the day page.
  virtual void carry_month_day_to_day_page() = 0;
  // A calendar change needs the month page to reload and repaint (the
  // month mutation tick).
  virtual void month_mutation_tick() {}
  // The calendar window loader loads again at its next run.
  virtual void reload_calendar_windows() {}
  // The window loader of a calendar page (agenda, day, month, week) and the
  // connected-calendar windows of a calendar page (also the year page), run
  // at the page-loading step of every update for the shown page.
  virtual void calendar_window_loader_run(ShellPage) {}
  virtual void connected_calendar_windows_run(ShellPage) {}
  // The month page asked its window loader for a refresh.
  virtual bool month_refresh_wanted() { return false; }
  // The calendar-zoom cell, and applying a new value to it and the month view.
  virtual bool zoom_enabled() = 0;
  virtual void apply_zoom(bool enabled) = 0;
};

// What the Add Event dialog opens with when a month or agenda view gesture
// or the add-event command asks for it: the page, the month view (if
// mounted), the controller it lives in (the opener reads its selected day)
// and the days, in ascending order; `first_day` 0 for none (the opener
// chooses), `second_day` 0 for a single day.
struct AddEventRequest {
  ShellPage page = ShellPage::CalendarMonth;
  std::optional<qc::WidgetId> month_view;
  qc::Controller* controller = nullptr;
  std::int64_t first_day = 0;
  std::int64_t second_day = 0;
};

// The identity core and the other process-wide services the host calls.
struct HostServices {
  std::function<void()> install_analytics_upload;
  std::function<void()> install_realtime_channel;
  std::function<void()> install_realtime_hooks;
  std::function<void()> install_restore_calls;
  std::function<void()> restore_persisted_session_once;
  // The routing inputs and account-change key, read from the client state.
  std::function<AccountInputs()> account_inputs;
  // Whether the restored session asks the page to follow the last viewed page.
  std::function<bool()> startup_restore;
  // Takes the auth-state change flag (clears it).
  std::function<bool()> take_auth_state_changed;
  // Marks the client inactive (true) or active.
  std::function<void(bool)> set_inactive;
  // Binds the analytics ledger to an account key.
  std::function<void(const std::string&)> bind_analytics_account;
  // Records an analytics screen event.
  std::function<void(std::string_view)> screen_opened;
  // On resume: the sign-in flows' recovery task, started when the session's
  // checkpoint still waits (unset until the sign-in flows provide it: no
  // recovery starts and the checkpoint stays for the sign-in pages), and the
  // wellbeing controller's sync mark (unset while no wellbeing controller
  // exists: no scope is active, so there is nothing to mark).
  AccountRecoveryTask account_recovery_task;
  std::function<void()> wellbeing_mark_sync_dirty;
  // Takes the process-wide session-applied flag (a signed-in session was
  // installed since the last call). Unset: never set.
  std::function<bool()> take_session_applied;
  // On suspend: writes the checkpoint to secure storage (a failure is kept
  // as the client state's notice).
  std::function<void()> save_checkpoint;
  // Saves one settings field.
  std::function<daxo::Status(const LocalSettingsChange&)> update_local_settings;
  std::function<LocalSettings()> local_settings;
  // Any of the process-wide update request flags is set (read only).
  std::function<bool()> update_request_flags;
  // The sign-in and page probes (result cells, page tasks) in their order;
  // true at the first that has work.
  std::function<bool()> page_probes;
  // How long until the earliest timed work of a page falls due (a retry, a
  // due sync, a passed day boundary), counted from the call; none when no
  // page waits on a time. Offered as a wake, so the work runs without input.
  std::function<std::optional<std::uint64_t>()> page_wake_nanos;
  // The realtime inbox holds messages.
  std::function<bool()> realtime_inbox_pending;
  // Takes every queued realtime message, in arrival order.
  std::function<std::vector<RObj>()> take_realtime_messages;
  // This installation's client identifier.
  std::function<std::string()> own_client_id;
  // The analytics account key: the user identifier, else the checkpoint's.
  std::function<std::string()> analytics_account_key;
  // Profile replies relayed by the channel; true when the profile changed.
  std::function<bool(const RObj&)> apply_profile_reply;
  // Trims the profile media cache after the header profile changed (its
  // owner, the drawers' profile media cache; skipped when unset).
  std::function<void()> profile_media_cache_truncate;
  // The consequences of a dispatch for the calendar pages, the wellbeing
  // controller, the contacts page and the header profile.
  std::function<void(const RealtimeDispatchResult&)> realtime_effects;
  // Plays the notification sound; run on a detached thread of its own.
  std::function<void()> play_alarm_sound;
  // The account data loads: the ready session's credentials (complete and
  // in phase 4), the loads' jobs and the service addresses the media check
  // compares with.
  std::function<std::optional<zrcore::SessionCredentials>()> ready_session_credentials;
  SessionCalendarsJob session_calendars_job;
  HeaderProfileLoad start_header_profile_load;
  ProfileImageDownload profile_image_download;
  std::function<ServiceSettings()> service_settings;
  // What the sign-in results step calls.
  SignInPorts sign_in;
  // The event dialogs: the edit hand-off (true when it changed what the views
  // show) and the read-only summary of a view's request. Unset: no hand-off,
  // and a summary request opens the event view.
  std::function<bool(const MonthPageState&, const ov::OverlayHandles&)> handle_event_edit_handoff;
  std::function<void(const MonthPageState&, const ov::OverlayHandles&, const EventOpenRequest& request)>
      open_event_summary_dialog;
  // The Add Event dialog (the event dialogs'); unset, a gesture opens nothing.
  std::function<void(const ov::OverlayHandles&, const AddEventRequest&)> open_add_event_dialog;
  // The calendar drawer's chooser of a connected Google account's calendars
  // (unset: none opens), and the onboarding's steps after the account's
  // first calendar was created (unset: none).
  std::function<void(const ov::OverlayHandles&, veltan::GoogleCalendarsOffered)> open_google_calendar_chooser;
  std::function<void(const ov::OverlayHandles&, const veltan::CalendarCreated&)> first_calendar_created;
  // The background account status check: takes the client state's request
  // (clears it) and copies the ready session; the check's body.
  std::function<std::optional<zrcore::SessionCredentials>()> take_account_status_check;
  std::function<daxo::async::Task<void>(zrcore::SessionCredentials)> check_account_status_change;
  // The public identity onboarding dialog's state (the account pages').
  PublicIdentityDialogPort public_identity;
  // Starts one density load of the year view (the calendar service client).
  DensityLoadStart start_density_load;
  // The feature survey: whether the account was shown it (an error when the
  // stored state cannot be read), and its opener, run by the overlay pass,
  // which answers true when it deferred (an overlay open or commands
  // pending): that account is queued again by a later update.
  std::function<daxo::Result<bool>(const std::string& user_uuid)> feature_survey_was_opened;
  std::function<bool(const ov::OverlayHandles&, const zrcore::SessionCredentials&)> open_feature_survey;
  // The owner key of every per-account page (`current_session_user_key`).
  std::function<std::string()> current_session_user_key;
  // The notification service's count request (the notifications client);
  // unset: no count is asked.
  NotificationCountJob notification_count_job;
  // The profile and contacts pages' loads, caches and dialogs.
  ProfilePagesPort profile_pages;
  // The settings pages' loads.
  SettingsPagesPort settings_pages;
  // The account's stored calendar selection (the calendar drawer's); unset:
  // nothing is restored.
  CalendarSelectionRestore restore_calendar_selection;
};

// Command effects owned by the dialogs, the wellbeing pages and the month
// view; an unset one does nothing.
struct CommandHandlers {
  std::function<void()> open_animation_demo;
  // The add-event command on a calendar page, with the date of the shown
  // view (none on the month and year pages) and the overlays to open in.
  std::function<void(const ov::OverlayHandles&, const AddEventRequest&)> add_event;
  // The calendar bar's PDF action, with the overlays to open the export
  // dialog in.
  std::function<void(const ov::OverlayHandles&)> export_pdf;
  std::function<void()> reload_wellbeing;
  std::function<void()> refresh_habit_detail;
  // Command 17, with the overlays to open the range dialog in.
  std::function<void(const ov::OverlayHandles&)> open_habit_view;
  std::function<void(std::uint8_t section)> set_wellbeing_period;
  // Command 19 (the wellbeing header's add item), with the overlays.
  std::function<void(const ov::OverlayHandles&)> wellbeing_add;
  std::function<void(std::uint8_t scope)> set_wellbeing_scope;
  std::function<void(const std::string& event_id)> show_event;
  std::function<void()> select_settings_first_tab;
};

// Clocks: monotonic instants and UTC milliseconds.
struct HostClocks {
  std::function<qc::Instant()> monotonic;
  std::function<std::int64_t()> utc_ms;
};

struct HostConfig {
  ShellHandle shell;
  std::shared_ptr<ShellViewPort> shell_view;
  std::shared_ptr<CalendarPort> calendar;
  HostServices services;
  CommandHandlers commands;
  HostClocks clocks;
  DialogRegistries* dialogs = nullptr;  // the process-wide lists when unset
  std::optional<PageStates> pages;       // fresh states around a new store when unset
  PageResetHooks page_resets;
  // The sign-in flows' result cells (the flows hold copies of the handles).
  SignInCells sign_in;
  // The event view's connected-calendar lookup and dialog body.
  EventViewPorts event_view;
  // The per-account pages whose data the update keeps: notifications,
  // profile, peer profile and contacts, settings and linked devices.
  NotificationsPage notifications;
  ProfilePages profile_pages;
  SettingsPages settings_pages;
  bool animate_panels = true;
};

// The key of every per-account page state: the user UUID, else the primary
// login identifier, else empty. The pure form and the locked form.
std::string current_session_user_key_of(const zrcore::ClientSessionFields& client);
std::string current_session_user_key();

// The program's host, wired to the real process-wide services; the shell
// frame and calendar pages are represented by what exists so far.
std::unique_ptr<rt::Host> make_app_host();
// Fills every unset service and clock with the program's real one.
HostConfig with_program_defaults(HostConfig config);
// The restore's calls into the sign-in flows: connecting the services,
// validating and installing a stored session, reading the device session,
// the notice and the shared service client.
void install_sign_in_restore_calls();

class AppHost final : public rt::Host {
 public:
  explicit AppHost(HostConfig config);
  ~AppHost() override;

  std::string window_title() override { return "tovra.cal"; }
  std::optional<rt::window_shell::WindowIcon> window_icon() override;
  std::optional<std::pair<double, double>> preferred_window_size() override { return std::make_pair(1024.0, 1200.0); }
  void install_native_services() override;
  std::optional<rt::ThemeSnapshot> theme() override;
  std::uint8_t dark() override { return theme_variant_; }
  void on_window_opened() override;
  void on_close() override;
  void on_resume() override;
  void on_suspend() override;
  bool wants_update() override;
  void build_view(qc::Controller& controller, const rt::WindowRuntimeHandles& handles, float scale) override;
  rt::HostUpdate update(qc::Controller& controller, const rt::WindowRuntimeHandles& handles,
                        const rt::FrameInfo& info) override;
  bool is_animating() override;
  std::optional<qc::Instant> next_deadline() override;
  bool frame(qc::Controller& controller, const rt::WindowRuntimeHandles& handles, const rt::FrameInfo& info) override;
  rt::ScrollOutcome scroll(qc::Controller& controller, const rt::PointerInfo& pointer, float delta) override;
  // Escape closes the search panel or the drawer (not a page: Escape never
  // navigates).
  bool escape(qc::Controller& controller) override;

  // Closes the innermost open thing; true when anything changed.
  bool back_requested();

  // Test support: the names of the update steps run by the last update.
  const std::vector<std::string_view>& last_update_steps() const { return steps_run_; }
  const ShellHandle& shell() const { return config_.shell; }
  const PageStates& pages() const { return *config_.pages; }
  bool view_built() const { return view_built_; }
  const std::shared_ptr<DueReminderQueue>& due_reminder_queue() const { return tracker_.queue; }
  // The notifications views' two refresh flags (count, list).
  bool take_notification_count_refresh() { return config_.notifications.counts_refresh->exchange(false); }
  const std::shared_ptr<std::atomic<bool>>& notification_list_refresh() const {
    return config_.notifications.reload_request;
  }
  std::uint8_t startup_page() const { return startup_page_; }
  const std::optional<ShownReminder>& shown_reminder() const { return shown_reminder_; }
  const YearDensity& year_density() const { return year_density_; }
  const NotificationsPage& notifications() const { return config_.notifications; }
  const ProfilePages& profile_pages() const { return config_.profile_pages; }
  const SettingsPages& settings_pages() const { return config_.settings_pages; }

 private:
  bool close_side_panel_locked(ShellState& s);
  struct UpdateContext;

  void run_step(std::string_view name);
  // The 27 steps, in order.
  void step_restore_session();
  void step_analytics_account();
  void step_realtime_inbox();
  void step_intake(UpdateContext& u);
  void step_sign_in_results(UpdateContext& u);
  void step_public_identity_gate();
  void step_account_completion(UpdateContext& u);
  void step_account_gate(UpdateContext& u);
  void reset_for_account_change(UpdateContext& u);
  void step_due_reminder(UpdateContext& u);
  void step_notifications(UpdateContext& u);
  void step_profile_fields();
  void step_page_routing(UpdateContext& u);
  void step_contacts_results(UpdateContext& u);
  void step_profile_results(UpdateContext& u);
  void step_calendar_results(UpdateContext& u);
  // Handle 11's outcome: a failure (or a confirmed change whose list reload
  // failed) as "Calendar Update Failed"; lists, saved calendars and zones
  // only for the signed-in `owner` (others are dropped, no rebuild).
  void apply_calendar_task_outcome(UpdateContext& u, ClientTaskOutcome<veltan::CalendarTaskOutcome> outcome,
                                   const std::string& owner);
  void step_event_handoff(UpdateContext& u);
  void step_read_page(UpdateContext& u);
  void step_session_loads(UpdateContext& u);
  void step_page_loading(UpdateContext& u);
  // The ready session's loads of the page-loading step.
  void session_data_loads(UpdateContext& u);
  void step_gestures(UpdateContext& u);
  void step_commands(UpdateContext& u);
  void step_page_change(UpdateContext& u);
  void step_settings_pages(UpdateContext& u);
  bool step_theme_check(UpdateContext& u);
  void step_session_applied(const UpdateContext& u);
  void step_router(UpdateContext& u, qc::Controller& controller, const rt::FrameInfo& info);
  void step_feature_survey(UpdateContext& u);
  rt::HostUpdate step_result(UpdateContext& u);

  void carry_out(const shell::ShellCommand& command, UpdateContext& u);
  // Starts the session calendars load while the calendar drawer is settled
  // open with a ready session; resets the session group without one.
  void ensure_session_calendars();
  bool pending_work_probes();
  // A due reminder for the signed-in user waits for its dialog.
  bool due_reminder_waiting();
  void reset_frame_stats();
  void wake_ui();

  HostConfig config_;
  bool view_built_ = false;
  // A list of the contacts page scrolled since the last update.
  bool contacts_list_scrolled_ = false;
  std::optional<rt::ThemeSnapshot> theme_copy_;
  std::uint8_t theme_variant_ = 0;
  AppLanguage language_ = AppLanguage::En;
  std::uint8_t startup_page_ = 5;
  std::optional<ShellPage> remembered_page_;
  std::uint8_t view_options_ = 0;
  bool view_rebuild_wanted_ = false;
  // The delayed wake of a failed notification count's retry.
  WakeToken notification_count_wake_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The analytics key starts empty; the reset key is unset until the first
  // update, so the first update always resets.
  std::string analytics_account_key_;
  std::optional<std::optional<std::string>> reset_account_key_;
  RealtimeSeenWindow seen_;
  ReminderAlertTracker tracker_;
  std::optional<ShownReminder> shown_reminder_;
  // The last update had a window overlay runtime to show dialogs in.
  bool overlays_available_ = false;
  // The window's overlays as of the last update: a wheel over an open dialog
  // or menu never scrolls the page behind it.
  daxo::quorrel_overlay::runtime::OverlayHandles overlays_;
  YearDensity year_density_;
  // Accounts whose survey job was queued in this process run.
  std::unordered_set<std::string> survey_queued_;
  // Accounts whose queued survey job deferred, written by the overlay pass
  // and taken by the next update (both on the UI thread; the list outlives
  // either side).
  struct SurveyRearm {
    std::mutex lock;
    std::vector<std::string> accounts;
  };
  std::shared_ptr<SurveyRearm> survey_rearm_ = std::make_shared<SurveyRearm>();
  FrameStats stats_;
  std::vector<std::string_view> steps_run_;
};

}  // namespace daxo_app_shared::host
