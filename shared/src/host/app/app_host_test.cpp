/*
 * Drives an application host through install, view building, updates, frames, scrolling, wake
 * queries and resume or suspend, with fakes for the shell view, the calendar and the services. A
 * fixture connects those fakes to one ordered call log and to plain fields that a test changes
 * between updates. The usual path is to post a shell command or fill a result cell, run one sync,
 * and then read the shell state, the log or the overlay queue. The first update resets the pages
 * and drops the commands it took, so tests run it before they arrange what they want to observe.
 * Some state is process-wide (client state, change counters, analytics hooks), so tests compare
 * counters with earlier readings and put back what they set. The account gate, theme menu texts,
 * dialog registry and sign-in ports are also called directly, without a host.
 */
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "host/app/app_host.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "host/app/password_reset.hpp"
#include "quorrel_theme/theme_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <limits>

#include "analytics/analytics_ledger.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "appthemes/app_themes.hpp"
#include "standin/memory_secure_storage.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/shell/page_refresh.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/thread_name.hpp"

namespace daxo_app_shared::host {
namespace {

using shell::ShellCommand;
using shell::ShellCommandKind;

// One ordered record shared by the view fake and the service hooks. Because both write here, a
// test can compare the order of calls across the two, for example that the session restore comes
// before the first view build.
struct Log {
  std::vector<std::string> calls;
  void add(std::string s) { calls.push_back(std::move(s)); }
  // Matches whole strings, not prefixes. Counting "reset" leaves out "reset:export", counting
  // "route" leaves out "route(pending)", and counting "analytics:" finds only a binding made with
  // an empty account key.
  int count(const std::string& s) const { return static_cast<int>(std::count(calls.begin(), calls.end(), s)); }
};

// Holds the log by reference, so the log has to outlive the view. The fixture declares its log
// before this object for that reason, and tests that build a second view pass the same log.
class FakeShellView final : public ShellViewPort {
 public:
  explicit FakeShellView(Log& log) : log_(log) {}
  bool build_shell_view(qc::Controller&, const ShellHandle&, const rt::WindowRuntimeHandles&, std::uint8_t,
                        float) override {
    log_.add("build_shell_view");
    return true;
  }
  void drop_shell_view_state() override { log_.add("drop_shell_view_state"); }
  // The pending flag becomes part of the logged text, which is how tests tell a routed frame that
  // carries work from an idle one. The result is 1 for a dark theme and 0 for a light one, read
  // under the shell lock that this method takes itself.
  std::uint8_t route_shell_frame(qc::Controller&, const ShellHandle& shell, const rt::FrameInfo&,
                                 bool pending) override {
    log_.add(pending ? "route(pending)" : "route");
    std::lock_guard g(shell->lock);
    return shell->state.dark_theme ? 1 : 0;
  }
  void sync_shell_widgets(qc::Controller&, const ShellState&, const rt::FrameInfo&) override {
    log_.add("sync_shell_widgets");
  }
  bool drawer_list_moving() override { return moving; }
  bool moving = false;
  // The widget given back for whichever page is asked about. The fake does not look at the page,
  // so when a scroll on the settings page moves nothing, the host itself must have decided that.
  std::optional<qc::WidgetId> page_view;
  std::optional<qc::WidgetId> page_view_widget(ShellPage) override { return page_view; }
  // Only the habit detail page has a header back action here. This is what lets a back request on
  // that page queue a command, while the same request on the wellbeing page finds nothing to do.
  std::optional<std::uint8_t> header_back_action(ShellPage page) override {
    if (page == ShellPage::WellbeingHabitDetail) return 5;
    return std::nullopt;
  }

 private:
  Log& log_;
};

// Answers come from fields that a test sets, and requests are counted instead of carried out. A
// count shows that the host asked, and how many times, without any loading taking place.
class FakeCalendar final : public CalendarPort {
 public:
  bool need_update = false;
  bool can_start = false;
  RefreshCells cells;
  std::optional<std::int64_t> next_refresh;
  int month_restarts = 0;
  int resumes = 0;
  bool calendar_pages_need_update() override { return need_update; }
  bool connected_pending = false;
  bool connected_calendar_windows_pending() override { return connected_pending; }
  bool month_load_can_start() override { return can_start; }
  RefreshCells refresh_cells() override { return cells; }
  std::optional<std::int64_t> calendar_page_next_refresh() override { return next_refresh; }
  void restart_month_loading() override { ++month_restarts; }
  void resume_loaders() override { ++resumes; }
  void carry_month_day_to_day_page() override {}
  // Raised once per tick the host requests. Updates made earlier in a test may already have
  // ticked, so tests read this first and compare against that reading.
  int mutation_ticks = 0;
  int window_reloads = 0;
  void month_mutation_tick() override { ++mutation_ticks; }
  void reload_calendar_windows() override { ++window_reloads; }
  // Starts enabled, so a single accepted toggle gives false. A toggle that should be ignored can
  // then be recognised because the value stays false instead of going back to true.
  bool zoom = true;
  bool zoom_enabled() override { return zoom; }
  void apply_zoom(bool enabled) override { zoom = enabled; }
};

// The account status check's body in tests: records the user it checked.
daxo::async::Task<void> record_status_check(std::shared_ptr<std::promise<std::string>> checks,
                                            zrcore::SessionCredentials session) {
  // A promise accepts one value, so a second check in the same test would throw here. The
  // credentials and the shared promise are coroutine parameters held by value, which keeps them
  // alive after the caller has returned.
  checks->set_value(session.user_uuid);
  co_return;
}

// Owns the host together with everything its services read. The service lambdas capture the
// fixture's address, so an instance has to stay where it was constructed. Tests steer the host by
// changing these fields between updates, since the services read them anew on each call.
struct Fixture {
  // Declared first because the view fake, initialised just below, takes a reference to it and
  // members are initialised in declaration order.
  Log log;
  std::shared_ptr<FakeShellView> view = std::make_shared<FakeShellView>(log);
  LocalSettings settings;
  bool settings_writable = true;
  bool startup_restore = false;
  // Empty means signed out. Assigning another user between two updates is how tests switch
  // accounts: the account gate, the analytics key and the session owner key are all answered from
  // this one string.
  std::string account;
  // The session-applied flag the host takes each update.
  bool session_applied = false;
  std::vector<RObj> inbox;
  // The host's monotonic clock stands still until a test moves it, and the wall clock below is
  // fixed as well. Deadlines can therefore be compared for equality instead of within a tolerance.
  qc::Instant mono{1000, 0};
  std::int64_t utc_ms = 1'700'000'000'000;
  std::shared_ptr<FakeCalendar> calendar = std::make_shared<FakeCalendar>();
  ShellHandle shell = shell::shell_state_new();
  DialogRegistries dialogs;
  std::vector<std::string> handled;
  std::unique_ptr<AppHost> host;
  qc::Controller controller{qc::ViewportMetrics{800, 600, 1}};
  rt::WindowRuntimeHandles handles;
  rt::FrameInfo info;
  // Set by the sound thread (shared: the thread is detached).
  std::shared_ptr<std::promise<std::string>> alarm_played = std::make_shared<std::promise<std::string>>();
  // The sign-in flows' cells and what their fakes answer.
  SignInCells sign_in;
  // When set, applying a signed-in session answers false, as for a result that belongs to an
  // earlier sign-in. The attempt is still logged.
  bool sign_in_stale = false;
  std::optional<std::string> update_required;
  zrcore::SessionSnapshot session_snapshot;
  // The ready session, and the survey state the fake reads.
  std::optional<zrcore::SessionCredentials> ready;
  // Users whose survey counts as already shown. Adding a user before an update makes the host skip
  // queueing for that account.
  std::set<std::string> survey_opened;
  bool survey_unreadable = false;
  // Makes the survey opener answer true, which the host takes as "not opened now, try again
  // later". The log text also changes, so deferred and opened runs are counted apart.
  bool survey_defers = false;
  bool status_check_requested = false;
  // Set by the account status check's body (shared: it runs on a worker).
  std::shared_ptr<std::promise<std::string>> status_checks = std::make_shared<std::promise<std::string>>();

  // `tweak` sets what a test adds to the configuration.
  explicit Fixture(const std::function<void(HostConfig&)>& tweak = {}) {
    // The configuration is filled completely before the host exists and is then moved into it.
    // Changing a service afterwards goes through the fields the lambdas read, not through the
    // configuration.
    HostConfig c;
    c.shell = shell;
    c.shell_view = view;
    c.calendar = calendar;
    c.dialogs = &dialogs;
    HostServices& s = c.services;
    s.install_analytics_upload = [this] { log.add("install_analytics_upload"); };
    s.install_realtime_channel = [this] { log.add("install_realtime_channel"); };
    s.install_realtime_hooks = [this] { log.add("install_realtime_hooks"); };
    s.install_restore_calls = [this] { log.add("install_restore_calls"); };
    // Exchange reads and clears in one expression, so a flag set once is handed to one update
    // only. The message inbox and the update notice below are taken in the same way.
    s.take_session_applied = [this] { return std::exchange(session_applied, false); };
    s.wellbeing_mark_sync_dirty = [this] { log.add("wellbeing_sync"); };
    s.restore_persisted_session_once = [this] { log.add("restore"); };
    // A reset key is given only for a signed-in user. Signed out leaves it absent, which differs
    // from an empty key: the account gate tests rely on the two being distinct.
    s.account_inputs = [this] {
      AccountInputs in;
      in.signed_in = !account.empty();
      in.session_user = account;
      if (!account.empty()) in.reset_key = account;
      return in;
    };
    s.analytics_account_key = [this] { return account; };
    s.own_client_id = [] { return std::string("client-self"); };
    s.take_realtime_messages = [this] { return std::exchange(inbox, {}); };
    // Logs only the part of the dispatch result that says another client changed a calendar. A
    // message with this client's own id therefore leaves no trace in the log.
    s.realtime_effects = [this](const RealtimeDispatchResult& r) {
      if (r.calendar_changed_elsewhere) log.add("calendar_changed_elsewhere");
    };
    s.startup_restore = [this] { return startup_restore; };
    s.take_auth_state_changed = [] { return false; };
    s.set_inactive = [this](bool v) { log.add(v ? "inactive" : "active"); };
    s.bind_analytics_account = [this](const std::string& k) { log.add("analytics:" + k); };
    s.screen_opened = [this](std::string_view n) { log.add("screen:" + std::string(n)); };
    // Every page hook records its turn; "reset" marks the reset itself.
    PageResetHooks& r = c.page_resets;
    // This hook is the first one a reset calls, so it also writes the plain "reset" marker.
    // Counting that marker gives the number of resets, while the "reset:" entries give the order
    // of the pages.
    r.export_dialog = [this] { log.add("reset"); log.add("reset:export"); };
    r.notifications = [this] { log.add("reset:notifications"); };
    r.reminders = [this] { log.add("reset:reminders"); };
    r.habit_detail = [this] { log.add("reset:habit_detail"); };
    r.wellbeing_job = [this] { log.add("reset:wellbeing_job"); };
    r.wellbeing_controller = [this] { log.add("reset:wellbeing_controller"); };
    r.profile = [this] { log.add("reset:profile"); };
    r.peer_profile = [this] { log.add("reset:peer_profile"); };
    r.contacts = [this] { log.add("reset:contacts"); };
    r.discard_settings_result = [this] { log.add("reset:settings"); };
    r.posts = [this] { log.add("reset:posts"); };
    s.update_local_settings = [this](const LocalSettingsChange& change) -> daxo::Status {
      // The refusal comes before any field is touched, so a failed write leaves the stored
      // settings exactly as they were and adds no "save" entry.
      if (!settings_writable) return daxo::Error("Local settings storage is unavailable");
      // The change is a variant, so at most one of these branches matches. An accepted change adds
      // one "save" entry, which lets tests count writes without knowing which setting was written.
      if (auto* t = std::get_if<AppTheme>(&change)) settings.theme = *t;
      if (auto* l = std::get_if<AppLanguage>(&change)) settings.language = *l;
      if (auto* p = std::get_if<LastViewedPage>(&change)) settings.last_viewed_page = *p;
      if (auto* z = std::get_if<CalendarZoomEnabled>(&change)) settings.calendar_zoom_enabled = z->value;
      log.add("save");
      return daxo::Status{};
    };
    s.local_settings = [this] { return settings; };
    s.update_request_flags = [] { return false; };
    s.realtime_inbox_pending = [] { return false; };
    // Captures the shared promise instead of the fixture, because the sound runs on a detached
    // thread that may still be running when the fixture goes away. The value is the name of the
    // thread that called, which is what the test checks.
    s.play_alarm_sound = [played = alarm_played] { played->set_value(daxo::current_thread_name()); };
    // The user is logged even when the answer is false, so the log shows the attempt and the
    // return value decides whether the host lands the user on a page.
    s.sign_in.apply_signed_in_session = [this](const SignInSuccess& success) {
      log.add("apply:" + success.session.user_uuid);
      return !sign_in_stale;
    };
    s.sign_in.take_update_required = [this] { return std::exchange(update_required, std::nullopt); };
    // Lets the wake check see a waiting notice without consuming it. Only the taking call above
    // clears it, during an update.
    s.sign_in.update_required_waiting = [this] { return update_required.has_value(); };
    s.sign_in.read_session_snapshot = [this] { return session_snapshot; };
    s.sign_in.exit_after_update_required = [this] { log.add("exit"); };
    // The copied cells still refer to the same slots as the fixture's own set. That is why a test
    // can fill a slot through the fixture and have the host pick up the outcome.
    c.sign_in = sign_in;
    s.ready_session_credentials = [this] { return ready; };
    // Records the request and reports success without filling the slot, so no loaded header
    // profile arrives through this path.
    s.start_header_profile_load = [this](const ClientTaskSlotHandle<HeaderProfileResult>&,
                                         zrcore::SessionCredentials credentials) {
      log.add("header_profile_load:" + credentials.user_uuid);
      return daxo::ok_status();
    };
    // The request is cleared only when a ready session exists to check. With nobody signed in it
    // stays set, so it is served by a later update.
    s.take_account_status_check = [this]() -> std::optional<zrcore::SessionCredentials> {
      if (!status_check_requested || !ready) return std::nullopt;
      status_check_requested = false;
      return ready;
    };
    // Captures the shared promise, not the fixture, since the returned task may run on a worker
    // after the call has ended.
    s.check_account_status_change = [checks = status_checks](zrcore::SessionCredentials session) {
      return record_status_check(checks, std::move(session));
    };
    // The question is logged before the storage error is returned, so failed reads count as asked
    // too. Otherwise a test could not see that the host tries again after an unreadable answer.
    s.feature_survey_was_opened = [this](const std::string& user) -> daxo::Result<bool> {
      log.add("survey_asked:" + user);
      if (survey_unreadable) return daxo::make_error_static("secure storage locked");
      return survey_opened.contains(user);
    };
    // Encodes page, first day and second day. A dragged range reads like
    // "add_event_dialog:2:739003-739008", and a double tap, which has no second day, ends in "-0".
    s.open_add_event_dialog = [this](const ov::OverlayHandles&, const AddEventRequest& r) {
      handled.push_back("add_event_dialog:" + std::to_string(int(r.page)) + ":" + std::to_string(r.first_day) + "-" +
                        std::to_string(r.second_day));
    };
    // The return value is the deferral: true tells the host that nothing opened, false that the
    // survey is showing.
    s.open_feature_survey = [this](const ov::OverlayHandles&, const zrcore::SessionCredentials& session) {
      log.add((survey_defers ? "survey_deferred:" : "survey_opened:") + session.user_uuid);
      return survey_defers;
    };
    CommandHandlers& h = c.commands;
    // Marks which optional parts of the request were supplied. "add_event:2:0:view:controller" is
    // page 2 with no day named, plus a month view and a controller from which the opener can read
    // the day itself.
    h.add_event = [this](const ov::OverlayHandles&, const AddEventRequest& r) {
      handled.push_back("add_event:" + std::to_string(int(r.page)) + ":" + std::to_string(r.first_day) +
                        (r.month_view ? ":view" : "") + (r.controller ? ":controller" : ""));
    };
    h.show_event = [this](const std::string& id) { handled.push_back("show_event:" + id); };
    h.open_animation_demo = [this] { handled.push_back("demo"); };
    h.select_settings_first_tab = [this] { handled.push_back("settings_tab"); };
    h.set_wellbeing_period = [this](std::uint8_t b) { handled.push_back("period:" + std::to_string(b)); };
    c.clocks.monotonic = [this] { return mono; };
    c.clocks.utc_ms = [this] { return utc_ms; };
    s.current_session_user_key = [this] { return account; };
    // Runs after the defaults are in place and before the configuration is moved, so a test can
    // replace a service set above as well as add one.
    if (tweak) tweak(c);
    host = std::make_unique<AppHost>(std::move(c));
  }

  // What the runtime does at start: install, theme, view.
  void start() {
    // Install runs the start-up hooks, ending with the session restore, before any view is built.
    // The first-start test fixes this order in the log.
    host->install_native_services();
    host->build_view(controller, handles, 1.0f);
  }
  // Start and a first update with `user` signed in.
  void start_signed_in(const std::string& user) {
    // The user is set before the start, so the very first update sees the account. Its mandatory
    // reset then happens here, and the test body begins from a settled state with the user already
    // off the login page.
    account = user;
    start();
    sync();
  }
  // One runtime sync: at most two updates, rebuilding between them.
  rt::HostUpdate sync() {
    // A theme or language change ends an update early and asks for a new view. The second update
    // then does the routing that the first one left out.
    rt::HostUpdate first = host->update(controller, handles, info);
    if (!first.rebuild_view) return first;
    host->build_view(controller, handles, 1.0f);
    // There is no loop: the second result is returned even if it asks for another rebuild. Tests
    // that want to see the early end itself call the host's update directly.
    return host->update(controller, handles, info);
  }
  void post(ShellCommand c) { shell::post_shell_command(shell, std::move(c)); }
  // Reads under the shell lock, which is also needed when a worker thread posts commands at the
  // same time.
  ShellPage page() {
    std::lock_guard g(shell->lock);
    return shell->state.page;
  }
  // Writes the page directly, without a navigation command, so no entry is pushed on the back
  // stack. The next update still finds a different page and treats it like any other.
  void set_page(ShellPage p) {
    std::lock_guard g(shell->lock);
    shell->state.page = p;
  }
  // One millisecond is 1'000'000 nanoseconds. Only the monotonic clock moves; the wall clock used
  // for calendar refreshes keeps its value.
  void advance_ms(std::uint64_t ms) { mono = qc::instant_add_nanos(mono, ms * 1'000'000); }
};

// Covers which page is shown after start, before any update. The page depends on whether a saved
// session is being restored, and only then on the page stored last.
TEST(AppHostInstall, FirstStartAndRestoredStartPages) {
  {
    Fixture f;
    f.start();
    EXPECT_EQ(f.page(), ShellPage::Login);
    // The start page number is kept apart from the page on screen. It is already 5 while the login
    // page shows, and the account gate uses such a number later to decide where a signed-in user
    // lands.
    EXPECT_EQ(f.host->startup_page(), 5);
    EXPECT_EQ(f.host->dark(), 0);
    EXPECT_EQ(f.host->window_title(), "tovra.cal");
    // Each start-up call once, in order, with the restore before the page.
    EXPECT_EQ(f.log.calls, (std::vector<std::string>{"install_analytics_upload", "install_realtime_channel",
                                                     "install_realtime_hooks", "install_restore_calls", "restore",
                                                     "build_shell_view"}));
  }
  struct Row {
    LastViewedPage stored;
    bool restore;
    ShellPage expected;
  };
  // A restored session opens its stored page. The value 9 names none of the known pages and falls
  // back to the agenda, and without a session to restore the stored page is ignored in favour of
  // the login page.
  const Row rows[] = {{LastViewedPage::Wellbeing, true, ShellPage::Wellbeing},
                      {LastViewedPage::CalendarMonth, true, ShellPage::CalendarMonth},
                      {static_cast<LastViewedPage>(9), true, ShellPage::CalendarAgenda},
                      {LastViewedPage::Wellbeing, false, ShellPage::Login}};
  for (const Row& r : rows) {
    Fixture f;
    f.settings.last_viewed_page = r.stored;
    // Every row stores a dark theme, so the checks below also show that the theme is applied at
    // start when the login page is shown, not only behind a restored session.
    f.settings.theme = AppTheme::GraphiteDark;
    f.startup_restore = r.restore;
    f.start();
    EXPECT_EQ(f.page(), r.expected);
    EXPECT_EQ(f.host->dark(), 1);
    EXPECT_TRUE(f.shell->state.dark_theme);
  }
}

// Fixes the order of an update's steps. The order carries meaning: commands are taken at "intake"
// before the account gate can reset, the page is read before the commands run, and the theme check
// comes before the router so that a rebuild can skip routing.
TEST(AppHostUpdate, StepOrderAndFirstUpdateReset) {
  Fixture f;
  f.start();
  // Posted before the first update on purpose. The command is taken and then dropped by the reset,
  // so the login page has to remain; the same command posted later does navigate.
  f.post(ShellCommand::navigate_to(ShellPage::CalendarMonth));
  rt::HostUpdate r = f.sync();
  EXPECT_FALSE(r.rebuild_view);
  const std::vector<std::string_view> expected = {
      "restore_session", "analytics_account", "realtime_inbox",  "intake",          "sign_in_results",
      "public_identity_gate", "account_completion", "account_gate", "due_reminder", "notifications",
      "profile_fields",  "page_routing",      "contacts_results", "profile_results", "calendar_results",
      "event_handoff",   "read_page",         "session_loads",   "page_loading",    "gestures",
      "commands",        "page_change",       "settings_pages",  "theme_check",     "session_applied",
      "router",          "feature_survey",    "result"};
  // The step names are those of the last update that ran. No rebuild was asked for, so this is a
  // full pass ending in "result".
  EXPECT_EQ(f.host->last_update_steps(), expected);
  // The first update always resets, which drops the commands it took.
  EXPECT_EQ(f.log.count("reset"), 1);
  EXPECT_EQ(f.page(), ShellPage::Login);
  EXPECT_EQ(f.log.count("analytics:"), 0);  // signed out at start: the ledger stays
  // A second update with the same account resets nothing.
  f.post(ShellCommand::navigate_to(ShellPage::CalendarMonth));
  f.sync();
  EXPECT_EQ(f.log.count("reset"), 1);
  EXPECT_EQ(f.page(), ShellPage::CalendarMonth);
}

// The applied-session flag is taken on each update whether or not it leads to anything. If it were
// left set while signed out, it would cause a sync for whoever signs in next.
TEST(AppHostUpdate, AppliedSessionMarksTheWellbeingSyncOnlyWhenSignedIn) {
  Fixture f;
  f.start();
  f.sync();
  // Signed out: the flag is taken and dropped.
  f.session_applied = true;
  f.sync();
  EXPECT_FALSE(f.session_applied);
  EXPECT_EQ(f.log.count("wellbeing_sync"), 0);
  // Signed in: one mark per applied session, none without one.
  f.account = "uuid-a";
  f.session_applied = true;
  f.sync();
  EXPECT_EQ(f.log.count("wellbeing_sync"), 1);
  // No new session was applied in between, so a second mark here would mean that the flag had been
  // read without being cleared.
  f.sync();
  EXPECT_EQ(f.log.count("wellbeing_sync"), 1);
  // Also on an update that ends early for a theme change.
  f.session_applied = true;
  f.post(ShellCommand::with_byte(ShellCommandKind::SetTheme, 2));
  // Calls update directly because sync would run a second pass and hide where the mark was made.
  // The early end stops before the router but after the session step, so the mark is already
  // there.
  EXPECT_TRUE(f.host->update(f.controller, f.handles, f.info).rebuild_view);
  EXPECT_EQ(f.log.count("wellbeing_sync"), 2);
}

// The commands in the queue at the moment of a switch were posted for the previous account, so the
// update that notices the switch discards them. Running them would move the new user to a page
// that the old one asked for.
TEST(AppHostUpdate, AccountSwitchResetsOnceAndDropsThatUpdatesCommands) {
  Fixture f;
  f.start();
  f.account = "uuid-a";
  f.sync();
  // One reset, not two: the first update resets anyway, and the account was already set when it
  // ran.
  EXPECT_EQ(f.log.count("reset"), 1);
  EXPECT_EQ(f.log.count("analytics:uuid-a"), 1);
  {
    std::lock_guard g(f.shell->lock);
    // A search text typed by the first account. It stands for shell state that must not be visible
    // to the next account.
    f.shell->state.event_search->state.query = "dentist";
  }
  f.account = "uuid-b";
  f.post(ShellCommand::navigate_to(ShellPage::Settings));
  f.sync();
  EXPECT_EQ(f.log.count("reset"), 2);
  EXPECT_EQ(f.log.count("analytics:uuid-b"), 1);
  EXPECT_NE(f.page(), ShellPage::Settings);
  EXPECT_TRUE(f.shell->state.event_search->state.query.empty());
  // Every page's reset once, in its order.
  std::vector<std::string> resets;
  // Keeps the page entries only. The prefix is six characters long, so "reset:export" becomes
  // "export", while the plain "reset" marker has no colon and is left out.
  for (const std::string& call : f.log.calls)
    if (call.starts_with("reset:")) resets.push_back(call.substr(6));
  const std::vector<std::string> one = {"export", "notifications", "reminders", "habit_detail",
                                        "wellbeing_job", "wellbeing_controller", "profile", "peer_profile",
                                        "contacts", "settings", "posts"};
  std::vector<std::string> two = one;
  // Two resets have happened, so the expected list is the same sequence twice. A page reset twice
  // or out of turn in either round would break the comparison.
  two.insert(two.end(), one.begin(), one.end());
  EXPECT_EQ(resets, two);
  f.sync();
  EXPECT_EQ(f.log.count("reset"), 2);
}

// Follows one theme change across two updates: the first stores it and stops, the second routes
// with the rebuilt view. It then checks the cases that must not rebuild and the one where the
// write is refused.
TEST(AppHostUpdate, SetThemeEndsEarlyThenRoutes) {
  Fixture f;
  f.start();
  f.sync();
  f.log.calls.clear();
  // The drawer opens earlier in the same batch. The theme change that follows has to close it
  // again, so the order of these two posts matters.
  f.post(ShellCommand::with_byte(ShellCommandKind::OpenCalendarDrawer, 0));
  f.post(ShellCommand::with_byte(ShellCommandKind::SetTheme, 2));
  rt::HostUpdate first = f.host->update(f.controller, f.handles, f.info);
  EXPECT_TRUE(first.rebuild_view);
  EXPECT_EQ(first.dark, 1);
  ASSERT_TRUE(first.theme);
  EXPECT_EQ(*first.theme, appthemes::theme_snapshot_for(AppTheme::GraphiteDark));
  EXPECT_EQ(f.host->last_update_steps().back(), "session_applied");
  // This looks for the idle form only. The pending form is counted after the second update, where
  // the work left over from the first is routed exactly once.
  EXPECT_EQ(f.log.count("route"), 0);
  EXPECT_EQ(f.settings.theme, AppTheme::GraphiteDark);
  EXPECT_EQ(app_theme_name(f.settings.theme), "graphite_dark");
  EXPECT_FALSE(f.shell->state.drawer_open);  // the theme change closed the drawer
  f.host->build_view(f.controller, f.handles, 1.0f);
  rt::HostUpdate second = f.host->update(f.controller, f.handles, f.info);
  EXPECT_FALSE(second.rebuild_view);
  EXPECT_EQ(second.dark, 1);
  EXPECT_EQ(f.log.count("route(pending)"), 1);
  EXPECT_EQ(*f.host->theme(), *second.theme);

  // The stored theme again, and a resize: nothing is rebuilt.
  f.post(ShellCommand::with_byte(ShellCommandKind::SetTheme, 2));
  f.info.width = 300;
  // Width and scale change together with a request for the theme already in use. Neither gives a
  // reason to build the view again.
  f.info.scale = 2;
  EXPECT_FALSE(f.host->update(f.controller, f.handles, f.info).rebuild_view);
  // A failed write leaves the theme as it was and re-checks the appearance.
  f.settings_writable = false;
  f.post(ShellCommand::with_byte(ShellCommandKind::SetTheme, 0));
  rt::HostUpdate failed = f.host->update(f.controller, f.handles, f.info);
  // The refused write still asks for a rebuild although the theme byte stays 2. The fixture logs
  // no "save" in this case, so the request comes from the host checking the appearance again.
  EXPECT_TRUE(failed.rebuild_view);
  EXPECT_EQ(f.shell->state.theme, 2);
  // A language change made elsewhere ends the update early too.
  f.host->build_view(f.controller, f.handles, 1.0f);
  // Changes the stored language behind the host's back, without a command. The wake check must
  // notice that the stored value no longer matches what the view was built with.
  f.settings.language = AppLanguage::De;
  EXPECT_TRUE(f.host->wants_update());
  EXPECT_TRUE(f.host->update(f.controller, f.handles, f.info).rebuild_view);
}

// Works through the commands that change the back stack, the drawer and the diagnostics switch, in
// one signed-in session whose state carries over from block to block.
TEST(AppHostCommands, NavigationPanelsAndDiagnostics) {
  Fixture f;
  f.start_signed_in("user-1");
  // Two NavigateTo in one frame run in order.
  f.set_page(ShellPage::CalendarAgenda);
  f.post(ShellCommand::navigate_to(ShellPage::CalendarWeek));
  f.post(ShellCommand::navigate_to(ShellPage::Contacts));
  // A repeated navigation to the current page adds nothing. Agenda to week pushes agenda, week to
  // contacts pushes week, and contacts to contacts is ignored, which leaves agenda and week on the
  // stack.
  f.post(ShellCommand::navigate_to(ShellPage::Contacts));
  f.sync();
  EXPECT_EQ(f.page(), ShellPage::Contacts);
  EXPECT_EQ(f.shell->state.back_stack, (std::vector<ShellPage>{ShellPage::CalendarAgenda, ShellPage::CalendarWeek}));
  f.post(ShellCommand::plain(ShellCommandKind::NavigateBack));
  f.post(ShellCommand::plain(ShellCommandKind::OpenSettings));
  // Going back returns to week and leaves agenda on the stack. Opening settings pushes week again,
  // and the second request finds settings already shown, so the stack ends as it was before.
  f.post(ShellCommand::plain(ShellCommandKind::OpenSettings));
  f.sync();
  EXPECT_EQ(f.page(), ShellPage::Settings);
  EXPECT_EQ(f.shell->state.back_stack, (std::vector<ShellPage>{ShellPage::CalendarAgenda, ShellPage::CalendarWeek}));
  // ToggleAppMenu over the calendar drawer replaces it; again closes it.
  f.post(ShellCommand::plain(ShellCommandKind::OpenCalendarDrawer));
  // The app menu and the calendar list share one drawer. A toggle over the other content swaps
  // content and edge instead of closing, so the user needs one action to reach the menu.
  f.post(ShellCommand::plain(ShellCommandKind::ToggleAppMenu));
  f.sync();
  EXPECT_TRUE(f.shell->state.drawer_open);
  EXPECT_EQ(f.shell->state.drawer_content, shell::DrawerContent::AppMenu);
  EXPECT_EQ(f.shell->state.drawer_edge, shell::DrawerEdge::Left);
  f.post(ShellCommand::plain(ShellCommandKind::ToggleAppMenu));
  f.sync();
  EXPECT_FALSE(f.shell->state.drawer_open);
  // Out-of-range payloads are dropped.
  f.post(ShellCommand::with_byte(ShellCommandKind::NavigateTo, 200));
  // Byte 9 is no known theme. The theme stays at its starting value of 4, and the page stays on
  // settings despite the navigation to page 200 posted just before.
  f.post(ShellCommand::with_byte(ShellCommandKind::SetTheme, 9));
  f.sync();
  EXPECT_EQ(f.page(), ShellPage::Settings);
  EXPECT_EQ(f.shell->state.theme, 4);
  // HideDiagnostics clears the switch and zeroes the published sample.
  {
    std::lock_guard g(f.shell->lock);
    f.shell->state.diagnostics_visible = true;
    // A non-zero sample is put in first, so the zero checked below can only come from the command.
    f.shell->state.diagnostics_sample.fps = 60;
  }
  f.post(ShellCommand::plain(ShellCommandKind::HideDiagnostics));
  f.sync();
  EXPECT_FALSE(f.shell->state.diagnostics_visible);
  EXPECT_EQ(f.shell->state.diagnostics_sample.fps, 0);
}

// A jump to today makes the month page load again and counts as work for the router, even though
// the page itself does not change.
TEST(AppHostCommands, GoToTodayReachesTheRouterAsPendingWork) {
  Fixture f;
  f.account = "user-1";
  f.start();
  // The page is set before the first update. That update's reset and account gate leave a
  // signed-in user on the month page, so the command below runs there.
  f.set_page(ShellPage::CalendarMonth);
  f.sync();
  f.log.calls.clear();
  f.post(ShellCommand::plain(ShellCommandKind::GoToToday));
  f.sync();
  // Restarted once in the whole test: neither the start nor the first update restarts the month,
  // so the count belongs to the jump.
  EXPECT_EQ(f.calendar->month_restarts, 1);
  EXPECT_EQ(f.log.calls.back(), "route(pending)");
}

// A page change has two effects, an analytics record and a write of the last viewed page. They
// follow different rules: the record is made for each change, while the write needs a signed-in
// user and a value that differs from the stored one.
TEST(AppHostUpdate, PageChangeRecordsScreenAndLastViewedPage) {
  Fixture f;
  f.start_signed_in("user-1");
  EXPECT_EQ(f.log.count("screen:calendar"), 1);  // signed in: landed on the month page
  f.post(ShellCommand::navigate_to(ShellPage::CalendarWeek));
  f.sync();
  EXPECT_EQ(f.log.count("screen:calendar_week"), 1);
  EXPECT_EQ(f.settings.last_viewed_page, LastViewedPage::CalendarWeek);
  f.post(ShellCommand::navigate_to(ShellPage::PostsFeed));
  f.sync();
  // A habit's detail page is stored as the wellbeing page. It cannot be reopened at start without
  // knowing which habit was shown, so the stored value falls back to the page that leads to it.
  f.post(ShellCommand::navigate_to(ShellPage::WellbeingHabitDetail));
  f.sync();
  EXPECT_EQ(f.settings.last_viewed_page, LastViewedPage::Wellbeing);
  // Read just before the navigation, so the later comparison isolates this one page change from
  // the writes above.
  int saves = f.log.count("save");
  f.post(ShellCommand::navigate_to(ShellPage::Wellbeing));
  f.sync();
  EXPECT_EQ(f.log.count("screen:wellbeing"), 1);
  EXPECT_EQ(f.log.count("save"), saves);  // already stored as wellbeing
  // Settings entries arm the account reload once per visit.
  const auto account_reload_armed = [&] {
    std::lock_guard guard(f.host->settings_pages().account->lock);
    // The flag is cleared as it is read. A later true therefore means that it was raised again,
    // not that it was left over from an earlier visit.
    return std::exchange(f.host->settings_pages().account->value.reload_requested, false);
  };
  f.post(ShellCommand::plain(ShellCommandKind::OpenSettings));
  f.sync();
  EXPECT_TRUE(account_reload_armed());
  f.sync();
  f.post(ShellCommand::navigate_to(ShellPage::LinkedDevices));
  f.sync();
  // Linked devices is reached from within settings and does not arm the reload. Going back to the
  // settings page does, because that is a new entry to it.
  EXPECT_FALSE(account_reload_armed());
  f.post(ShellCommand::plain(ShellCommandKind::NavigateBack));
  f.sync();
  EXPECT_TRUE(account_reload_armed());
  // Signed out, the last viewed page is not written, but screens are recorded.
  f.account.clear();
  // Read again because the visits above may have saved. Losing the account sends the user to the
  // login page, which is recorded as a screen but must not replace the stored page.
  saves = f.log.count("save");
  f.sync();
  EXPECT_EQ(f.page(), ShellPage::Login);
  EXPECT_EQ(f.log.count("save"), saves);
  EXPECT_EQ(f.log.count("screen:login"), 1);
}

// Back works from the inside out: first an open side panel, then the page's own back action, then
// nothing. One request closes one thing.
TEST(AppHostBack, InnermostFirst) {
  Fixture f;
  f.start_signed_in("user-1");
  {
    std::lock_guard g(f.shell->lock);
    f.shell->state.page = ShellPage::WellbeingHabitDetail;
    // Page, back stack and drawer are written directly, so there are two things that could react
    // to a back request and the order between them can be seen.
    f.shell->state.back_stack = {ShellPage::Wellbeing};
    shell::shell_drawer_open(f.shell->state, shell::DrawerEdge::Left, shell::DrawerContent::AppMenu, false, f.mono);
  }
  EXPECT_TRUE(f.host->back_requested());
  EXPECT_FALSE(f.shell->state.drawer_open);
  EXPECT_EQ(f.shell->state.back_stack.size(), 1u);
  // Closing the drawer uses up the request. A queued command here would take the user off the page
  // as well, with a single press.
  EXPECT_TRUE(f.shell->state.commands.empty());
  // The drawer still slides shut: a second back only closes it again.
  f.advance_ms(300);
  // Time alone does not finish the slide: a frame has to run for the drawer to stop being visible.
  // The 300 ms are longer than the slide, so one frame is enough.
  f.host->frame(f.controller, f.handles, f.info);
  EXPECT_FALSE(f.shell->state.drawer_visible);
  // Both panels closed on the habit detail page: the header's back action is queued.
  EXPECT_TRUE(f.host->back_requested());
  // On the page the request is turned into a command instead of changing the page at once. The
  // page therefore stays the same until the next update carries the command out.
  ASSERT_EQ(f.shell->state.commands.size(), 1u);
  EXPECT_EQ(f.shell->state.commands.at(0).kind, ShellCommandKind::NavigateBack);
  EXPECT_EQ(f.page(), ShellPage::WellbeingHabitDetail);
  f.sync();
  EXPECT_EQ(f.page(), ShellPage::Wellbeing);
  EXPECT_FALSE(f.host->back_requested());  // nothing left to close
}

// Escape closes the calendar drawer (or the search panel), never a page.
TEST(AppHostBack, EscapeClosesSidePanelsOnly) {
  // The same page and back stack as in the previous test, with the calendar list open on the other
  // edge. Only the panel part of the back behaviour may happen here.
  Fixture f;
  f.start_signed_in("user-1");
  {
    std::lock_guard g(f.shell->lock);
    f.shell->state.page = ShellPage::WellbeingHabitDetail;
    f.shell->state.back_stack = {ShellPage::Wellbeing};
    shell::shell_drawer_open(f.shell->state, shell::DrawerEdge::Right, shell::DrawerContent::Calendars, false, f.mono);
  }
  EXPECT_TRUE(f.host->escape(f.controller));
  EXPECT_FALSE(f.shell->state.drawer_open);
  f.advance_ms(300);
  f.host->frame(f.controller, f.handles, f.info);
  EXPECT_FALSE(f.shell->state.drawer_visible);
  // With the drawer gone, escape reports that it did nothing and queues nothing. A back request in
  // the same state would have queued a navigation.
  EXPECT_FALSE(f.host->escape(f.controller));
  EXPECT_TRUE(f.shell->state.commands.empty());
  f.sync();
  EXPECT_EQ(f.page(), ShellPage::WellbeingHabitDetail);
}

// The wake check decides whether the program sleeps. A missed source leaves work lying until
// something else wakes it, and a source that is never cleared keeps it running, so each one here
// is tried in both directions.
TEST(AppHostWake, IdleStaysIdleAndWorkIsSeen) {
  Fixture f;
  f.start();
  f.sync();
  EXPECT_FALSE(f.host->wants_update());
  EXPECT_FALSE(f.host->is_animating());
  EXPECT_FALSE(f.host->next_deadline());
  // A frame without changes answers false, which together with the three checks above is the fully
  // idle state.
  EXPECT_FALSE(f.host->frame(f.controller, f.handles, f.info));
  // The drawer is already closed, so the command will change nothing. It still counts as work,
  // because a queued command has to be taken out of the queue.
  f.post(ShellCommand::plain(ShellCommandKind::CloseDrawer));
  EXPECT_TRUE(f.host->wants_update());
  f.sync();
  EXPECT_FALSE(f.host->wants_update());
  f.calendar->need_update = true;
  EXPECT_TRUE(f.host->wants_update());
  f.calendar->need_update = false;
  // Connected-calendar work counts only on the calendar pages.
  f.calendar->connected_pending = true;
  EXPECT_FALSE(f.host->wants_update());
  // The same pending flag as before now counts, just because the page shown is a calendar page.
  f.shell->state.page = ShellPage::CalendarWeek;
  EXPECT_TRUE(f.host->wants_update());
  f.calendar->connected_pending = false;

  // Dialog lists: a dead entry goes even when a live one already answered.
  struct Probe : DialogProbe {
    bool work = false;
    // A probe with an answer the test can change, so one object can be a busy dialog first and an
    // idle one later.
    bool has_work() const override { return work; }
  };
  auto live = std::make_shared<Probe>();
  live->work = true;
  auto dead = std::make_shared<Probe>();
  f.dialogs.pdf_export.add(live);
  f.dialogs.pdf_export.add(dead);
  f.dialogs.calendar_import.add(dead);
  // The registries do not keep a dialog alive. Dropping this last reference leaves dead entries
  // behind in both lists, to be removed when a walk next passes them.
  dead.reset();
  EXPECT_TRUE(f.host->wants_update());
  EXPECT_EQ(f.dialogs.pdf_export.size(), 1u);
  EXPECT_EQ(f.dialogs.calendar_import.size(), 1u);  // not reached: the chain stopped
  // With no live dialog answering, the check has to go on through every list, which is when the
  // dead entry in the second one is found and removed.
  live->work = false;
  EXPECT_FALSE(f.host->wants_update());
  EXPECT_EQ(f.dialogs.calendar_import.size(), 0u);

  // The handles bundle: a dialog's flag is work; the no-calendars change is
  // work until the next update takes it.
  const HostHandles& h = f.host->pages().handles;
  h.external_calendar_reload->store(true);
  EXPECT_TRUE(f.host->wants_update());
  h.external_calendar_reload->store(false);
  // This flag is process-wide, so it would also reach hosts in other tests. The update below takes
  // it, and the last check shows that it is cleared.
  account_has_no_calendars_changed().store(true);
  EXPECT_TRUE(f.host->wants_update());
  f.log.calls.clear();
  f.sync();
  EXPECT_EQ(f.log.calls.back(), "route(pending)");
  EXPECT_FALSE(f.host->wants_update());
}

// A scroll is offered to the widget under the pointer first and to the page's own view second. The
// widgets are mounted once and keep their offsets through all rows.
TEST(AppHostScroll, PointerWidgetFirstThenTheShownPageView) {
  namespace qt = daxo::quorrel_controller::testing;
  Fixture f;
  f.start_signed_in("user-1");
  f.set_page(ShellPage::CalendarMonth);
  qc::Controller& c = f.controller;
  // The page view fills the right half; a plain widget covers the whole
  // window above it, and a list sits on top of the left quarter.
  auto [view_id, view] = qt::mount(c, std::nullopt, qt::rect(0.5f, 0, 1, 2), std::make_unique<qt::TestScrollList>());
  qt::mount(c, std::nullopt, qt::rect(0, 0, 2, 2), std::make_unique<qt::TestWidget>());
  // Rectangles are given by centre and size in a window running from -1 to 1. A centre of -0.75
  // and a width of 0.5 cover -1 to -0.5, so the list and the page view do not overlap.
  auto [list_id, list] = qt::mount(c, std::nullopt, qt::rect(-0.75f, 0, 0.5f, 2), std::make_unique<qt::TestScrollList>());
  // Positions are looked up in the computed layout, so it has to be flushed before the first
  // scroll.
  qc::controller_flush_layout(c);
  f.view->page_view = view_id;
  // Builds a pointer with a known position. The rows written as empty braces have none, and the
  // scroll then goes straight to the page's view.
  auto at = [](float x, float y) { return rt::PointerInfo{1, x, y}; };

  struct Row {
    const char* name;
    ShellPage page;
    bool drawer;
    rt::PointerInfo pointer;
    float view_moves;
    float list_moves;
  };
  // The point -0.25 lies right of the list, which ends at -0.5, and left of the view, which starts
  // at 0, so nothing moves. In the last row the list scrolls despite the settings page and the
  // open drawer, since it is under the pointer.
  const Row rows[] = {
      {"no position: the page view", ShellPage::CalendarMonth, false, {}, 0.25f, 0},
      {"inside the view", ShellPage::CalendarWeek, false, at(0.5f, 0), 0.25f, 0},
      {"outside the view", ShellPage::CalendarMonth, false, at(-0.25f, 0.5f), 0, 0},
      {"the habit detail view", ShellPage::WellbeingHabitDetail, false, {}, 0.25f, 0},
      {"other pages are not scrolled", ShellPage::Settings, false, {}, 0, 0},
      {"the drawer covers the view", ShellPage::CalendarMonth, true, {}, 0, 0},
      {"a list under the pointer first", ShellPage::Settings, true, at(-0.75f, 0), 0, 0.25f},
  };
  for (const Row& r : rows) {
    {
      std::lock_guard g(f.shell->lock);
      f.shell->state.page = r.page;
      f.shell->state.drawer_open = r.drawer;
    }
    // Offsets add up from row to row, so each row compares the change and not the value itself.
    const float view_before = view->offset, list_before = list->offset;
    rt::ScrollOutcome o = f.host->scroll(c, r.pointer, 0.25f);
    EXPECT_EQ(view->offset - view_before, r.view_moves) << r.name;
    EXPECT_EQ(list->offset - list_before, r.list_moves) << r.name;
    EXPECT_EQ(o.moved(), r.view_moves != 0 || r.list_moves != 0) << r.name;
  }
  (void)list_id;

  // A time wheel drawn over the view keeps the wheel: the column under the
  // pointer turns (the minutes here, not the hours), and nothing behind it.
  namespace dtp = daxo::quorrel_widgets::quorrel_date_time_picker;
  {
    std::lock_guard g(f.shell->lock);
    f.shell->state.page = ShellPage::CalendarMonth;
    f.shell->state.drawer_open = false;
  }
  auto [picker_id, picker] =
      qt::mount(c, std::nullopt, qt::rect(0.5f, -0.5f, 0.8f, 0.8f), std::make_unique<dtp::QuorrelDateTimePicker>(
                                                                         dtp::DateTimePickerMode::Time24));
  // Both columns start at known values, nine o'clock and zero minutes, so a turn of the wrong
  // column would show in the hour.
  picker->set_value({2027, 1, 15, 9, 0});
  qc::controller_flush_layout(c);
  const float view_before = view->offset;
  // The picker is 0.8 wide around 0.5, so it spans 0.1 to 0.9. The point 0.7 is in its right half,
  // which is the minutes column.
  const rt::ScrollOutcome turned = f.host->scroll(c, at(0.5f + 0.2f, -0.5f), 0.25f);
  EXPECT_TRUE(turned.moved());
  EXPECT_EQ(picker->value().hour, 9);
  // A scroll of 0.25 holds two whole notches of 0.12, and the remaining 0.01 turns nothing
  // further, so the minute goes from 0 to 2.
  EXPECT_EQ(picker->value().minute, 2);  // two notches of 0.12
  EXPECT_EQ(picker->active_column(), 1u);
  EXPECT_EQ(view->offset, view_before);
  // Disabled, it keeps nothing: the view under it scrolls.
  picker->set_enabled(false);
  (void)f.host->scroll(c, at(0.5f + 0.2f, -0.5f), 0.25f);
  // Measured against the offset taken before the wheel was turned. The change is one scroll of
  // 0.25, not two, because the first was kept by the picker.
  EXPECT_EQ(view->offset - view_before, 0.25f);
  (void)picker_id;
}

// The sign-in flows' recovery task in tests: records the run.
daxo::async::Task<void> record_recovery(std::shared_ptr<std::promise<void>> ran) {
  // One promise serves one run. The lifecycle test makes a new one for every row, since setting a
  // value twice would throw.
  ran->set_value();
  co_return;
}

// Resume has a fixed order: look at the saved sign-in, start its recovery if needed, advance the
// page refresh generation, mark the wellbeing data for a sync, and only then report active.
TEST(AppHostLifecycle, ResumeAndSuspendInOrder) {
  Fixture f;
  // Builds a second host with its own services instead of using the fixture's, so the list of
  // calls holds what resume and suspend do and nothing from a start.
  HostConfig c;
  std::vector<std::string> calls;
  auto rec = [&calls](const char* n) { return [&calls, n] { calls.push_back(n); }; };
  // Each resume call records the page refresh generation it saw, so the
  // advance is placed between them.
  auto generation = [] { return std::to_string(shell::page_refresh_generation().load()); };
  auto ran = std::make_shared<std::promise<void>>();
  zrcore::SessionSnapshot session;
  session.checkpoint = zrcore::Checkpoint{};
  session.checkpoint->progress = zrcore::SignInProgress::VerifiedAwaitingServices;
  c.shell = f.shell;
  c.shell_view = std::make_shared<FakeShellView>(f.log);
  c.calendar = f.calendar;
  c.dialogs = &f.dialogs;
  c.services = HostServices{};
  // Reads the local session by reference. The rows further down change that object, and the same
  // host then sees a different sign-in state at its next resume.
  c.services.sign_in.read_session_snapshot = [&] {
    calls.push_back("snapshot@" + generation());
    return session;
  };
  c.services.account_recovery_task = [&calls, &generation, &ran] {
    calls.push_back("recovery@" + generation());
    return record_recovery(ran);
  };
  c.services.wellbeing_mark_sync_dirty = [&] { calls.push_back("wellbeing_sync@" + generation()); };
  c.services.save_checkpoint = rec("save_checkpoint");
  c.services.set_inactive = [&calls](bool v) { calls.push_back(v ? "inactive" : "active"); };
  c.clocks = HostClocks{[&f] { return f.mono; }, [&f] { return f.utc_ms; }};
  AppHost host(std::move(c));
  const std::string g0 = generation();
  // The generation is a process-wide counter that other tests may have moved, so the expected
  // values are worked out from its present value.
  const std::string g1 = std::to_string(shell::page_refresh_generation().load() + 1);
  host.on_resume();
  EXPECT_EQ(f.calendar->resumes, 1);
  // The snapshot and the recovery saw the old generation and the wellbeing mark saw the new one,
  // which places the advance between them. A mark made before the advance would belong to the old
  // generation.
  EXPECT_EQ(calls, (std::vector<std::string>{"snapshot@" + g0, "recovery@" + g0, "wellbeing_sync@" + g1, "active"}));
  // Waits for the worker before the promise is replaced below. It also proves that the task was
  // really run and not just created.
  ran->get_future().get();  // the recovery ran (on a worker)
  calls.clear();
  host.on_suspend();
  // The checkpoint is written before the program is reported inactive, so the save does not depend
  // on anything that may happen after that report.
  EXPECT_EQ(calls, (std::vector<std::string>{"save_checkpoint", "inactive"}));

  // Only a waiting checkpoint starts a recovery; every resume advances the
  // page refresh generation.
  struct Row {
    std::optional<zrcore::SignInProgress> progress;
    bool starts;
    bool busy = false;
  };
  // A pending sign-in and one that is verified but still waiting for services are taken up again.
  // No checkpoint, or a ready, refused or restricted one, starts nothing, and a running identity
  // operation suppresses even a pending one.
  const Row rows[] = {{std::nullopt, false},
                      {zrcore::SignInProgress::Pending, true},
                      {zrcore::SignInProgress::VerifiedAwaitingServices, true},
                      {zrcore::SignInProgress::Ready, false},
                      {zrcore::SignInProgress::SignInRequired, false},
                      {zrcore::SignInProgress::Restricted, false},
                      // An identity operation runs: it continues the sign-in itself.
                      {zrcore::SignInProgress::Pending, false, true}};
  for (const Row& r : rows) {
    // Changes the session that the host's snapshot service returns, so this one flag separates the
    // last row from the otherwise equal second row.
    session.auth_operation_busy = r.busy;
    session.checkpoint.reset();
    if (r.progress) {
      session.checkpoint = zrcore::Checkpoint{};
      session.checkpoint->progress = *r.progress;
    }
    ran = std::make_shared<std::promise<void>>();
    calls.clear();
    const std::uint64_t before = shell::page_refresh_generation().load();
    host.on_resume();
    EXPECT_EQ(shell::page_refresh_generation().load(), before + 1);
    // Searches for the entry with the generation from before the resume. A recovery started after
    // the advance would carry the next number and would not be found.
    const bool started = std::find(calls.begin(), calls.end(), "recovery@" + std::to_string(before)) != calls.end();
    EXPECT_EQ(started, r.starts) << static_cast<int>(r.progress.value_or(zrcore::SignInProgress{9}));
    // The same decision asked of the plain function, so that the rule and the host's use of it
    // cannot drift apart.
    EXPECT_EQ(account_recovery_due(session), r.starts);
    // Waiting is possible only for rows that start a task. For the others nothing would set the
    // promise, and the wait would not end.
    if (started) ran->get_future().get();
  }
}

// The next deadline is the earliest moment at which the host has to be woken. Candidates are the
// calendar refresh, a waiting search, page work and running animations.
TEST(AppHostTiming, WakeCandidates) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Row {
    const char* name;
    bool can_start;
    bool auto_refresh;
    bool busy;
    // Left empty, the calendar has no time of its last refresh, and no refresh can be planned from
    // it.
    std::optional<std::int64_t> clock_offset_ms;  // relative to utc now
    std::int64_t interval_ms;
    std::optional<std::uint64_t> expect_ms;  // from monotonic now
  };
  // The due time is the clock cell plus the interval, compared with the wall clock. A refresh 60 s
  // ago with a 30 s interval was due 30 s ago and gives a delay of 0; one made just now gives
  // 30'000 ms. The smallest interval also ends at 0, while the largest one overflows and gives no
  // deadline.
  const Row rows[] = {
      {"signed out: no load can start", false, true, false, -60'000, 30'000, std::nullopt},
      {"overdue refresh is due now", true, true, false, -60'000, 30'000, 0},
      {"refresh ahead", true, true, false, 0, 30'000, 30'000},
      {"mid-refresh: the slot takes it", true, true, true, -60'000, 30'000, std::nullopt},
      {"auto refresh off", true, false, false, -60'000, 30'000, std::nullopt},
      {"no clock yet", true, true, false, std::nullopt, 30'000, std::nullopt},
      {"most negative interval saturates", true, true, false, 0, kMin, 0},
      {"overflowing due time is skipped", true, true, false, 0, kMax, std::nullopt},
  };
  for (const Row& r : rows) {
    Fixture f;
    f.start();
    {
      std::lock_guard g(f.shell->lock);
      f.shell->state.page = ShellPage::CalendarMonth;
    }
    f.calendar->can_start = r.can_start;
    f.calendar->cells.auto_refresh = r.auto_refresh;
    f.calendar->cells.sync_busy = r.busy;
    if (r.clock_offset_ms) f.calendar->cells.clock_utc_ms = f.utc_ms + *r.clock_offset_ms;
    f.calendar->cells.interval_ms = r.interval_ms;
    // Asked without an update in between, so the answer comes from the cells as they were just
    // filled.
    std::optional<qc::Instant> d = f.host->next_deadline();
    if (!r.expect_ms) {
      EXPECT_FALSE(d) << r.name;
    } else {
      ASSERT_TRUE(d) << r.name;
      // The delay is found on the wall clock but the deadline is given on the monotonic one, so
      // the delay is added to the current monotonic time.
      EXPECT_EQ(*d, qc::instant_add_nanos(f.mono, *r.expect_ms * 1'000'000)) << r.name;
    }
  }
  // A refresh on a page that is not a calendar page is not offered; a
  // search deadline is, and the earliest candidate wins.
  Fixture f;
  f.start();
  f.calendar->can_start = true;
  // Automatic refresh on, not busy, refreshed just now, every 30 s. On a calendar page this would
  // give a deadline, so the missing one below is due to the page.
  f.calendar->cells = {true, false, f.utc_ms, 30'000};
  f.set_page(ShellPage::Notifications);
  EXPECT_FALSE(f.host->next_deadline());
  qc::Instant search_due = qc::instant_add_nanos(f.mono, 300'000'000);
  f.shell->state.event_search->state.deadline = search_due;
  EXPECT_EQ(f.host->next_deadline(), search_due);
  EXPECT_FALSE(f.host->wants_update());  // not due yet
  f.advance_ms(400);
  // The search was due 100 ms ago. The answer is the present moment and not the past one, so a
  // caller does not have to handle deadlines that lie behind it.
  EXPECT_EQ(f.host->next_deadline(), f.mono);
  EXPECT_TRUE(f.host->wants_update());
  {
    std::lock_guard g(f.shell->lock);
    shell::shell_drawer_open(f.shell->state, shell::DrawerEdge::Left, shell::DrawerContent::AppMenu, true, f.mono);
  }
  EXPECT_TRUE(f.host->is_animating());
  // The overdue search would win over anything later, so it is removed to let the animation's own
  // deadline show.
  f.shell->state.event_search->state.deadline.reset();
  // While the drawer slides, the host wants the next frame after 8'333'333 ns, which is one 120th
  // of a second.
  EXPECT_EQ(f.host->next_deadline(), qc::instant_add_nanos(f.mono, 8'333'333));
}

// A page's timed work is offered as a wake at its delay from now; the
// earlier candidate wins.
TEST(AppHostTiming, PagesTimedWorkIsAWakeCandidate) {
  std::optional<std::uint64_t> page_delay;
  // The delay is captured by reference and is declared before the fixture, so the host can read
  // changed values and never outlives the variable.
  Fixture f([&page_delay](HostConfig& c) { c.services.page_wake_nanos = [&page_delay] { return page_delay; }; });
  f.start();
  f.set_page(ShellPage::Wellbeing);
  EXPECT_FALSE(f.host->next_deadline());
  page_delay = 30'000'000'000u;
  EXPECT_EQ(f.host->next_deadline(), qc::instant_add_nanos(f.mono, 30'000'000'000u));
  const qc::Instant search_due = qc::instant_add_nanos(f.mono, 300'000'000);
  f.shell->state.event_search->state.deadline = search_due;
  // 300 ms comes before 30 s, so the search wins. The shorter page delay set next, 1 ms, takes the
  // lead back, which shows that neither source has a fixed priority.
  EXPECT_EQ(f.host->next_deadline(), search_due);
  page_delay = 1'000'000u;
  EXPECT_EQ(f.host->next_deadline(), qc::instant_add_nanos(f.mono, 1'000'000u));
}

// Steps the clock by hand through a drawer slide and then through two runs of evenly spaced
// frames, so the progress and the frame statistics can be worked out on paper.
TEST(AppHostTiming, PanelsAndFrameStatistics) {
  Fixture f;
  f.start();
  f.sync();
  {
    std::lock_guard g(f.shell->lock);
    shell::shell_drawer_open(f.shell->state, shell::DrawerEdge::Left, shell::DrawerContent::AppMenu, true, f.mono);
  }
  f.advance_ms(120);
  EXPECT_TRUE(f.host->frame(f.controller, f.handles, f.info));
  // Half of a 240 ms slide has passed. A cubic ease-out gives 1 - 0.5 * 0.5 * 0.5 = 0.875, so the
  // drawer covers most of its way early and slows down at the end.
  EXPECT_NEAR(f.shell->state.drawer_progress, 0.875f, 1e-5);
  f.advance_ms(120);
  EXPECT_TRUE(f.host->frame(f.controller, f.handles, f.info));
  EXPECT_EQ(f.shell->state.drawer_progress, 1.0f);
  EXPECT_FALSE(f.host->is_animating());
  EXPECT_FALSE(f.host->frame(f.controller, f.handles, f.info));
  // Three frames ran, but only the two that moved the drawer brought the widgets up to date. An
  // unchanged frame does no widget work.
  EXPECT_EQ(f.log.count("sync_shell_widgets"), 2);

  {
    std::lock_guard g(f.shell->lock);
    f.shell->state.diagnostics_visible = true;
  }
  // Visible diagnostics count as an animation even with nothing moving, since frames must keep
  // coming for a rate to be measured.
  EXPECT_TRUE(f.host->is_animating());
  // 26 frames lie 25 intervals apart, which is 250 ms at 10 ms each. That gives 100 frames per
  // second and 10 ms per frame.
  for (int i = 0; i <= 25; ++i) {
    f.host->frame(f.controller, f.handles, f.info);
    f.advance_ms(10);
  }
  shell::DiagnosticsSample s = f.shell->state.diagnostics_sample;
  EXPECT_NEAR(s.fps, 100.0f, 0.5f);
  // With a single measurement so far, average, maximum and minimum all equal it.
  EXPECT_EQ(s.fps_average, s.fps);
  EXPECT_EQ(s.fps_max, s.fps);
  EXPECT_EQ(s.fps_min, s.fps);
  EXPECT_NEAR(s.frame_time_ms, 10.0f, 1e-3);
  // Slower frames lower the minimum only.
  for (int i = 0; i < 13; ++i) {
    f.advance_ms(20);
    f.host->frame(f.controller, f.handles, f.info);
  }
  s = f.shell->state.diagnostics_sample;
  EXPECT_NEAR(s.fps_max, 100.0f, 0.5f);
  EXPECT_LT(s.fps, 60.0f);
  EXPECT_EQ(s.fps_min, s.fps);
  // The average must lie strictly between the two measured rates, which shows that the earlier
  // samples are still part of it.
  EXPECT_GT(s.fps_average, s.fps_min);
  EXPECT_LT(s.fps_average, s.fps_max);
  // Switching off resets once and counts as a change.
  {
    std::lock_guard g(f.shell->lock);
    f.shell->state.diagnostics_visible = false;
  }
  // Clearing the sample changes what is on screen, so this frame answers true. The next one finds
  // the reset already done and answers false.
  EXPECT_TRUE(f.host->frame(f.controller, f.handles, f.info));
  EXPECT_EQ(f.shell->state.diagnostics_sample.fps, 0);
  EXPECT_FALSE(f.host->frame(f.controller, f.handles, f.info));
}

}  // namespace
}  // namespace daxo_app_shared::host

namespace daxo_app_shared::host {
namespace {

// Wraps a payload as the channel delivers it: the whole envelope is one JSON text in the first
// entry of the list. The event id travels inside that text and is what repeated deliveries are
// recognised by.
RObj push_message(const std::string& api_code, json::JsonValue payload, const std::string& event_id) {
  json::JsonValue root = {{"apiCode", api_code}, {"payload", std::move(payload)}, {"eventId", event_id}};
  RObj m;
  m.req = "VESSAAPI_Event";
  m.p3 = {root.dump()};
  return m;
}

// Sends one batch of different pushes, repeats some of them, and then changes the account. It
// checks where each kind ends up and how long an event counts as already seen.
TEST(AppHostRealtime, PushesReachFlagsQueueAndCounter) {
  using Json = json::JsonValue;
  Fixture f;
  f.start_signed_in("user-1");
  // The counter is process-wide, so the checks below use the difference from this reading.
  std::uint64_t before = remote_calendar_change_count();
  Json change = {{"changes", Json::array({Json{{"changeUuid", "c1"}}})}};
  // The origin is the id that the fixture gives as this client's own. The server echoes such
  // changes back, and they must not be counted as made elsewhere.
  Json own = {{"changes", Json::array({Json{{"changeUuid", "c9"}}})}, {"originClientUuid", "client-self"}};
  Json grant = {{"originClientUuid", "client-self"}};
  Json due = {{"recipientUserUuid", "user-1"}, {"deliveryMethod", "notification"}, {"localScheduleUuid", "s1"},
              {"scheduleRevision", 2}, {"eventUuid", "ev"}, {"eventTitle", "Standup"},
              {"occurrenceStartAtMs", 1'700'000'000'000}};
  {
    // The year density waits far ahead until a push makes it due.
    std::lock_guard guard(f.host->year_density().loader->lock);
    // Far beyond the fixture's clock of 1000, so the density could not become due by itself during
    // the test.
    f.host->year_density().loader->value.next_due = qc::Instant{1'000'000, 0};
  }
  const int ticks = f.calendar->mutation_ticks;
  f.inbox = {push_message("VAPI_PatchEvent", change, "e1"), push_message("VAPI_PatchEvent", own, "e2"),
             push_message("VAPI_CalendarAccessGranted", grant, "g1"), push_message("VAPI_VeltanReminderDue", due, "r1")};
  f.sync();
  // The first message repeats an event id that was already handled. The second has a new event id
  // but the same schedule and revision, so it describes a reminder that is already in the queue.
  f.inbox = {push_message("VAPI_PatchEvent", change, "e1"), push_message("VAPI_VeltanReminderDue", due, "r2")};
  f.sync();
  EXPECT_EQ(remote_calendar_change_count(), before + 1);
  EXPECT_EQ(f.log.count("calendar_changed_elsewhere"), 1);
  // The calendar pages' share: one sync request, the year density due.
  EXPECT_EQ(f.calendar->mutation_ticks, ticks + 1);
  // Due even at instant zero, so the push did more than shorten the wait: it made the loader due
  // whatever the time is.
  EXPECT_TRUE(year_density_due(f.host->year_density(), qc::Instant{0, 0}));
  // Taking this flag clears it, as the second call shows. The list flag checked afterwards is only
  // read here and stays set.
  EXPECT_TRUE(f.host->take_notification_count_refresh());
  EXPECT_FALSE(f.host->take_notification_count_refresh());
  EXPECT_TRUE(f.host->notification_list_refresh()->load());
  {
    std::lock_guard g(f.host->due_reminder_queue()->lock);
    ASSERT_EQ(f.host->due_reminder_queue()->alerts.size(), 1u);
    // The key joins the schedule id and its revision. A newer revision of the same schedule would
    // have a different key and count as another reminder.
    EXPECT_EQ(f.host->due_reminder_queue()->alerts.front().reminder_key, "s1:2");
  }
  // Another account: the queue and the seen window start over.
  f.account = "user-2";
  f.sync();
  {
    std::lock_guard g(f.host->due_reminder_queue()->lock);
    EXPECT_TRUE(f.host->due_reminder_queue()->alerts.empty());
  }
  // The same event id as at the beginning. It counts again because the ids seen so far belonged to
  // the first account and were forgotten with the switch.
  f.inbox = {push_message("VAPI_PatchEvent", change, "e1")};
  f.sync();
  EXPECT_EQ(remote_calendar_change_count(), before + 2);
}

TEST(AppHostRealtime, AProfileChangeRebuildsTheHeaderProfileOnce) {
  // The channel's profile reply is kept in the client state (what the
  // sign-in flows' relay does); every rebuild that changed trims the cache.
  int trims = 0;
  // The counter is captured by reference and declared before the fixture. Each cache trim stands
  // for one header profile that was published.
  Fixture f([&trims](HostConfig& c) {
    c.services.apply_profile_reply = [](const RObj& reply) {
      // A reply of another kind is refused, so the host can offer it elsewhere. Only an accepted
      // reply is stored in the client state.
      if (reply.req != "API_ProfileSmallPic") return false;
      lock_client_state()->profile_small_picture = reply;
      return true;
    };
    c.services.profile_media_cache_truncate = [&trims] { ++trims; };
  });
  {
    // This state is shared by the whole process. It is filled before the start so that the first
    // update already finds a complete session to build the header from.
    ClientStateLock c = lock_client_state();
    c->primary_login_identifier = "ann@example.org";
    c->session_token = "token";
    c->user_uuid = "user-1";
  }
  // Reads the published header anew on every call, since a rebuild replaces the one that was
  // there.
  auto header = [&f] { return f.host->pages().handles.session.cache->get().account_header; };
  f.start_signed_in("user-1");
  ASSERT_TRUE(header());
  EXPECT_FALSE(header()->small_picture);
  EXPECT_EQ(trims, 1);

  RObj picture;
  picture.req = "API_ProfileSmallPic";
  picture.p1 = "Success";
  picture.p3 = {"user-1", "image/png", "https://media.example/p.png"};
  f.inbox = {picture};
  f.sync();
  ASSERT_TRUE(header()->small_picture);
  // The picture's key contains the user, so pictures of two accounts do not share a cache entry.
  EXPECT_EQ(header()->small_picture_key, "profile-small-pic:user-1");
  EXPECT_EQ(trims, 2);
  // Further updates with nothing new publish nothing.
  f.inbox = {picture};
  // The same picture arrives again and is stored again, but the header built from it is equal to
  // the published one. It is neither published nor trimmed for a second time.
  f.sync();
  f.sync();
  EXPECT_EQ(trims, 2);
  {
    // Clears what the test put into the shared client state. Left in place, a later test would
    // start with a signed-in user.
    ClientStateLock c = lock_client_state();
    c->primary_login_identifier.clear();
    c->session_token.clear();
    c->user_uuid.clear();
    c->profile_small_picture.reset();
  }
}

}  // namespace
}  // namespace daxo_app_shared::host

namespace daxo_app_shared::host {
namespace {

// Compares the complete log of a busy update, not single counts. A service called from the wrong
// step would appear at another place in the list even if the number of calls stayed right.
TEST(AppHostUpdate, NeighbourCallsOfOneBusyUpdateFollowTheSteps) {
  using Json = json::JsonValue;
  Fixture f;
  f.start_signed_in("user-1");
  f.set_page(ShellPage::CalendarMonth);
  f.sync();
  f.log.calls.clear();
  // A push, a page change and a theme change in one update, then a second
  // account: each neighbour is called in the order of its step.
  f.inbox = {push_message("VAPI_PatchEvent", Json{{"changes", Json::array({Json{{"changeUuid", "o1"}}})}}, "o1")};
  f.post(ShellCommand::navigate_to(ShellPage::CalendarWeek));
  // Comes after the navigation in the queue, yet its save is logged first among the two saves: the
  // theme is stored while commands run, the last viewed page afterwards in the page change step.
  f.post(ShellCommand::with_byte(ShellCommandKind::SetTheme, 2));
  rt::HostUpdate r = f.host->update(f.controller, f.handles, f.info);
  EXPECT_TRUE(r.rebuild_view);
  // The theme check ends it early: no router call.
  EXPECT_EQ(f.log.calls, (std::vector<std::string>{"restore",                     // restore (a no-op once done)
                                                   "calendar_changed_elsewhere",  // realtime inbox
                                                   "save",                        // commands: the theme
                                                   "save",                        // page change: last viewed
                                                   "screen:calendar_week"}));     // page change: analytics
  // Cleared before the view is rebuilt, so the second list starts with the old view state being
  // dropped and the new view being built.
  f.log.calls.clear();
  f.host->build_view(f.controller, f.handles, 1.0f);
  f.account = "user-2";
  f.host->update(f.controller, f.handles, f.info);
  std::vector<std::string> expected = {"drop_shell_view_state", "build_shell_view", "restore", "analytics:user-2",
                                       "reset"};
  for (const char* hook : {"export", "notifications", "reminders", "habit_detail", "wellbeing_job",
                           "wellbeing_controller", "profile", "peer_profile", "contacts", "settings", "posts"})
    expected.push_back(std::string("reset:") + hook);
  // The router gets pending work although no command was posted for this update.
  expected.push_back("route(pending)");
  EXPECT_EQ(f.log.calls, expected);
}

// Gives the gate's decision as a table: account inputs, the current page and the start page number
// go in, the page to show comes out. No host or shell state is involved.
TEST(AccountGate, RoutePageTable) {
  using P = ShellPage;
  struct Row {
    const char* name;
    AccountInputs in;
    P cur;
    std::uint8_t startup;
    P expected;
  };
  // The rows use three kinds: 0 is a complete account, 1 still lacks its public identity, and 2
  // still has to be verified.
  auto signed_in = [](std::uint8_t kind) {
    AccountInputs a;
    a.signed_in = true;
    a.account_state_kind = kind;
    return a;
  };
  AccountInputs landing;
  landing.landing_request = true;
  // Not marked as signed in, and with a route page set. The row that uses it shows that an
  // explicit route page decides before anything else is looked at.
  AccountInputs routed;
  routed.route_page = P::Verify;
  routed.landing_request = false;
  AccountInputs pending;
  pending.pending_account = true;
  pending.account_state_kind = 1;
  // A complete account is moved only away from a page that belongs to signing in: from verify it
  // lands on its start page, from contacts it stays. Start number 2 lands on the week and 4 on
  // wellbeing.
  const Row rows[] = {
      {"signed out on create account stays", {}, P::CreateAccount, 5, P::CreateAccount},
      {"signed out elsewhere goes to login", {}, P::Contacts, 5, P::Login},
      {"complete account on verify lands", signed_in(0), P::Verify, 2, P::CalendarWeek},
      {"complete account on contacts stays", signed_in(0), P::Contacts, 2, P::Contacts},
      {"pending verification", signed_in(2), P::Settings, 5, P::Verify},
      {"pending identity", signed_in(1), P::CalendarMonth, 5, P::Onboarding},
      {"wellbeing landing", landing, P::Login, 4, P::Wellbeing},
      {"route page wins over signed in", routed, P::CalendarDay, 5, P::Verify},
      {"signed out with pending account", pending, P::Login, 5, P::Onboarding},
  };
  for (const Row& r : rows) EXPECT_EQ(route_page_for_account(r.in, r.cur, r.startup), r.expected) << r.name;
}

// Derives the gate's inputs from the stored session. The checkpoint decides the route page and the
// reset key, while the three session fields decide whether someone is signed in.
TEST(AccountGate, InputsFromClientState) {
  using P = ShellPage;
  using zrcore::SignInProgress;
  zrcore::ClientSessionFields c;
  EXPECT_FALSE(account_inputs_of(c).reset_key);  // no checkpoint: no account
  EXPECT_FALSE(account_inputs_of(c).route_page);
  c.primary_login_identifier = "ann@example.com";
  c.session_token = "tok";
  c.user_uuid = "u-1";
  // Differs from the checkpoint states used below. The account state kind therefore stays at 2 in
  // every row, which shows that it is taken from here and not from the checkpoint.
  c.account_state = "pending_verification";
  c.checkpoint = zrcore::Checkpoint{};
  c.checkpoint->user_uuid = "u-1";
  struct Row {
    const char* name;
    SignInProgress progress;
    std::string state;
    bool resuming;
    std::optional<P> expected;
  };
  // Only an active account with a finished sign-in gets no route page. A resumed sign-in goes to
  // the verify page even when it is active and ready, and a state the program does not know is
  // treated as unverified instead of being let through.
  const Row rows[] = {
      {"active and ready", SignInProgress::Ready, "active", false, std::nullopt},
      {"active not ready", SignInProgress::Pending, "active", false, P::Verify},
      {"sign-in required", SignInProgress::SignInRequired, "active", false, P::Login},
      {"restricted", SignInProgress::Restricted, "active", false, P::Verify},
      {"resuming", SignInProgress::Ready, "active", true, P::Verify},
      {"identity pending", SignInProgress::Ready, "pending_public_identity", false, P::Onboarding},
      {"unknown state", SignInProgress::Ready, "whatever", false, P::Verify},
  };
  for (const Row& r : rows) {
    c.checkpoint->progress = r.progress;
    c.checkpoint->account_state = r.state;
    c.resuming = r.resuming;
    AccountInputs in = account_inputs_of(c);
    EXPECT_EQ(in.route_page, r.expected) << r.name;
    EXPECT_EQ(in.reset_key, std::optional<std::string>("u-1"));
    EXPECT_TRUE(in.signed_in);
    EXPECT_EQ(in.account_state_kind, 2);
    EXPECT_EQ(in.session_user, "u-1");
  }
  // Busy with a checkpoint that has no user yet: no route page.
  c.auth_operation_busy = true;
  // The checkpoint exists but names no user. The reset key is then present and empty, unlike the
  // absent key at the start of this test where there was no checkpoint at all.
  c.checkpoint->user_uuid.clear();
  EXPECT_FALSE(account_inputs_of(c).route_page);
  EXPECT_EQ(account_inputs_of(c).reset_key, std::optional<std::string>(""));
  // The owner key: UUID, else login identifier, else empty.
  EXPECT_EQ(current_session_user_key_of(c), "u-1");
  // Removes the first choice, so the login identifier takes over as owner key. Clearing that as
  // well leaves an empty key.
  c.user_uuid.clear();
  EXPECT_EQ(current_session_user_key_of(c), "ann@example.com");
  c.primary_login_identifier.clear();
  EXPECT_EQ(current_session_user_key_of(c), "");
}

}  // namespace
}  // namespace daxo_app_shared::host

#include "host/app/theme_menu.hpp"

namespace daxo_app_shared::host {
namespace {

// Covers the menu's texts, its size, and the command that a pick posts, without an overlay. The
// selection is compared by theme value and not by position in the list.
TEST(ThemeMenu, EntriesAndSizes) {
  std::vector<ThemeMenuEntry> e = theme_menu_entries(2, AppLanguage::En);
  ASSERT_EQ(e.size(), 5u);
  const char* names[] = {"Classic Light", "Classic Dark", "Coastal Light", "Graphite Dark", "Super Pink"};
  for (std::size_t i = 0; i < 5; ++i) {
    // The menu has its own order, so a row's index is not its theme value: Graphite Dark is the
    // fourth row but carries the value 2.
    EXPECT_EQ(e[i].theme, kThemeMenuOrder[i]);
    EXPECT_EQ(e[i].text, std::string("( ) ") + names[i]);
    EXPECT_EQ(e[i].selected_text, std::string("(o) ") + names[i]);
    EXPECT_EQ(e[i].selected, e[i].theme == 2);
  }
  // English: 13 characters give 162.5, raised to 172.
  EXPECT_EQ(theme_menu_size(AppLanguage::En, 44), std::make_pair(172.0f, 268.0f));
  // The height is five rows plus 48. Rows of 44 give 268; a row height of 0 is raised to 1, which
  // gives 53.
  EXPECT_EQ(theme_menu_size(AppLanguage::En, 0).second, 53.0f);
  // Russian names count characters, not bytes.
  std::size_t longest = 0;
  for (const ThemeMenuEntry& x : theme_menu_entries(4, AppLanguage::Ru)) {
    // Skips the four characters of the unselected mark, "( ) ", so only the name is measured.
    std::string_view name = std::string_view(x.text).substr(4);
    std::size_t n = 0;
    // Counts the bytes that start a UTF-8 character and skips continuation bytes, whose top two
    // bits are 10. A Cyrillic letter takes two bytes and would otherwise count twice.
    for (char c : name) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    longest = std::max(longest, n);
  }
  // 8.5 per character plus 52, kept between 172 and 260. The upper limit takes effect from 25
  // characters: 25 * 8.5 + 52 is 264.5.
  float expect = std::clamp(static_cast<float>(longest) * 8.5f + 52.0f, 172.0f, 260.0f);
  EXPECT_EQ(theme_menu_size(AppLanguage::Ru, 44).first, expect);

  ShellHandle shell = shell::shell_state_new();
  // The argument is the theme value, and it is posted unchanged. Translating from row to value has
  // already happened when the entries were made.
  theme_menu_pick(shell, 3);
  shell::ShellCommandRing taken = shell::take_shell_commands(shell);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.at(0), shell::ShellCommand::with_byte(shell::ShellCommandKind::SetTheme, 3));
}

namespace ov = daxo::quorrel_overlay::runtime;

// The menu command the host queued in the overlay runtime, taken out of it.
std::vector<std::unique_ptr<ov::OpenMenuCommand>> queued_menus(const ov::OverlayHandles& h) {
  std::vector<std::unique_ptr<ov::OpenMenuCommand>> out;
  std::lock_guard g(h.runtime->m);
  // Menus are moved out of the queue, which leaves empty pointers behind. The queue is then
  // cleared completely, so commands of other kinds waiting in it are discarded as well.
  for (ov::OverlayCommand& c : h.runtime->rt.commands)
    if (auto* menu = std::get_if<std::unique_ptr<ov::OpenMenuCommand>>(&c)) out.push_back(std::move(*menu));
  h.runtime->rt.commands.clear();
  return out;
}

// Takes the menu all the way round: the command opens it in the overlay, a row's action posts a
// theme change, and the next update stores that theme and asks for a rebuild.
TEST(ThemeMenu, OpensInTheWindowsOverlayAndPickingPostsSetTheme) {
  Fixture f;
  f.settings.theme = AppTheme::SuperPink;
  f.start();
  f.sync();
  // The stand-in overlay has no runtime: the command is dropped.
  f.post(ShellCommand::plain(ShellCommandKind::OpenThemeMenu));
  f.sync();
  f.handles.overlay_handles = ov::app_runtime_new();
  // A real overlay runtime is attached only now. Its queue is empty, so the earlier request was
  // not kept for later.
  ASSERT_TRUE(queued_menus(f.handles.overlay_handles).empty());

  // Anchored at the recorded widget.
  {
    std::lock_guard g(f.shell->lock);
    // The widget the menu opens next to. Its number only has to come back unchanged in the
    // placement.
    f.shell->state.theme_menu_anchor = 77;
  }
  f.post(ShellCommand::plain(ShellCommandKind::OpenThemeMenu));
  f.sync();
  auto menus = queued_menus(f.handles.overlay_handles);
  ASSERT_EQ(menus.size(), 1u);
  const ov::OpenMenuCommand& m = *menus[0];
  EXPECT_EQ(m.spec.placement.anchor.kind, ov::kAnchorWidget);
  EXPECT_EQ(m.spec.placement.anchor.widget, 77u);
  // Sized and styled by the shown theme.
  const appthemes::ThemeSnapshot pink = appthemes::build_app_theme(AppTheme::SuperPink, false).snapshot;
  const float row_height = pink.control_height;
  const ov::Size2 size{172.0f, row_height * 5 + 48};
  EXPECT_EQ(m.spec.placement.size, size);
  EXPECT_EQ(m.spec.placement.min_size, size);
  ASSERT_EQ(m.menu.items.size(), 5u);
  const char* labels[] = {"( ) Classic Light", "( ) Classic Dark", "( ) Coastal Light", "( ) Graphite Dark",
                          "(o) Super Pink"};
  // Rows take their look from the theme being shown. The selected border sits inside the row's
  // own, so its radius is 3 smaller, and both radii are kept from going below zero.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& row = std::get<ov::MenuActionRow>(m.menu.items[i]);
    EXPECT_EQ(row.label, labels[i]);
    EXPECT_EQ(row.row_height, row_height);
    EXPECT_EQ(row.style.border.radii[0], std::max(pink.corner_radius, 0.0f));
    EXPECT_EQ(row.style.border_selected.radii[0], std::max(pink.corner_radius - 3, 0.0f));
  }
  // Picking Graphite Dark posts SetTheme 2; the next update applies it.
  std::get<ov::MenuActionRow>(m.menu.items[3]).action(f.handles.overlay_handles, 1, 0);
  // The fourth row carries the theme value 2. One direct update is enough to store it, and the
  // requested rebuild is left undone here.
  rt::HostUpdate r = f.host->update(f.controller, f.handles, f.info);
  EXPECT_TRUE(r.rebuild_view);
  EXPECT_EQ(f.settings.theme, AppTheme::GraphiteDark);

  // Without a widget and a laid-out frame: a control-high, 180-wide
  // rectangle at the centre.
  {
    std::lock_guard g(f.shell->lock);
    f.shell->state.theme_menu_anchor.reset();
  }
  appthemes::ThemeSnapshot theme;
  // A theme without a height shows the lower limit: the control height is raised to 1, which gives
  // an anchor of 180 by 1 and a menu height of 5 * 1 + 48 = 53.
  theme.control_height = 0;
  ThemeMenuRequest req = theme_menu_request(f.shell, ThemeMenuAnchor{}, theme, AppLanguage::En);
  EXPECT_EQ(req.spec.placement.anchor.kind, ov::kAnchorRect);
  EXPECT_EQ(req.spec.placement.anchor.rect, (ov::LogicalRect{0, 0, 180, 1}));
  EXPECT_EQ(req.spec.placement.size.h, 53.0f);
  int selected = 0;
  for (const ov::MenuItem& item : req.menu.items)
    selected += std::get<ov::MenuActionRow>(item).label.starts_with("(o)");
  EXPECT_EQ(selected, 1);  // Graphite Dark, stored above
}

}  // namespace
}  // namespace daxo_app_shared::host

namespace daxo_app_shared::host {
namespace {

// Several commands in one batch are judged by the page that was shown before the batch ran.
// Commands for other parts of the program are handed over in the order in which they were posted.
TEST(AppHostCommands, PageReadBeforeTheDrainAndHandedOverEffects) {
  Fixture f;
  f.account = "user-1";
  f.start();
  f.sync();  // lands on the month page
  ASSERT_EQ(f.page(), ShellPage::CalendarMonth);
  // Week first, then the zoom toggle: the page read before the drain was
  // month, so the toggle applies; add-event goes to the month page too.
  f.post(ShellCommand::navigate_to(ShellPage::CalendarWeek));
  f.post(ShellCommand::plain(ShellCommandKind::ToggleZoomLock));
  f.post(ShellCommand::plain(ShellCommandKind::AddEvent));
  // Dropped here, because the batch began on the month page. The same command in the second batch,
  // which begins on the week page, does open the demo.
  f.post(ShellCommand::plain(ShellCommandKind::OpenAnimationDemo));
  // The month page's command 6 commits the mounted month view's day.
  qcal::MonthViewOptions month;
  // The mounted view shares its state with the month page. The two days set next differ, so it can
  // be seen which of them is carried over.
  month.state = f.host->pages().month.view_state;
  month.selected_date = 739000;
  month.selected_day = 739012;
  f.view->page_view = qc::controller_insert_widget(f.controller, std::nullopt, qc::LayoutRect{{0, 0}, {2, 2}}, {},
                                                   std::make_unique<qcal::QuorrelCalendar>(std::move(month)));
  f.sync();
  EXPECT_FALSE(f.calendar->zoom);
  // The toggle reaches both places: the running calendar and the stored setting.
  EXPECT_FALSE(f.settings.calendar_zoom_enabled);
  // The month page names no day: the opener reads the month view itself.
  EXPECT_EQ(f.handled, (std::vector<std::string>{"add_event:2:0:view:controller"}));
  // The mounted view's selected day was written to the page, not the date 739000 that the view was
  // also given.
  EXPECT_EQ(f.host->pages().month.selected_day->get(), 739012);
  f.handled.clear();
  // On the week page the toggle does nothing and the demo opens; add-event
  // starts on the week's day.
  f.host->pages().week.selected_day->set(739020);
  f.post(ShellCommand::plain(ShellCommandKind::ToggleZoomLock));
  f.post(ShellCommand::plain(ShellCommandKind::AddEvent));
  f.post(ShellCommand::plain(ShellCommandKind::OpenAnimationDemo));
  f.post(ShellCommand::with_byte(ShellCommandKind::SetWellbeingPeriod, 2));
  f.post(ShellCommand::show_event("ev-42"));
  f.sync();
  EXPECT_FALSE(f.calendar->zoom);
  // Page 3 with its own day and no month view, unlike the month page's request. The entry for the
  // ignored toggle is missing, and the others keep their order.
  EXPECT_EQ(f.handled, (std::vector<std::string>{"add_event:3:739020:controller", "demo", "period:2", "show_event:ev-42"}));
  // The current language: nothing is written.
  int saves = f.log.count("save");
  // Asking for the language already in use. Skipping the write also avoids the rebuild that a
  // language change brings.
  f.post(ShellCommand::with_byte(ShellCommandKind::SetLanguage, static_cast<std::uint8_t>(AppLanguage::En)));
  f.sync();
  EXPECT_EQ(f.log.count("save"), saves);
  // OpenSettings selects the first tab and shows the page.
  f.post(ShellCommand::plain(ShellCommandKind::OpenSettings));
  f.sync();
  EXPECT_EQ(f.page(), ShellPage::Settings);
  EXPECT_EQ(f.handled.back(), "settings_tab");
  EXPECT_EQ(f.log.count("screen:settings"), 1);
  // Off the calendar pages AddEvent is dropped.
  f.handled.clear();
  // Settings is the page shown now. Without a calendar page there is no day to start from, so the
  // request goes nowhere.
  f.post(ShellCommand::plain(ShellCommandKind::AddEvent));
  f.sync();
  EXPECT_TRUE(f.handled.empty());
}

}  // namespace
}  // namespace daxo_app_shared::host

#include <thread>

namespace daxo_app_shared::host {
namespace {

// One thread posts while the main thread updates. The test finishes only if no command is lost and
// no wake is missed, since the loop waits for all 300.
TEST(AppHostThreads, WorkerPostsDuringUpdatesAreCarriedOutOnceInOrder) {
  Fixture f;
  f.start_signed_in("user-1");
  constexpr int kPosts = 300;
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) f.post(ShellCommand::show_event(std::to_string(i)));
  });
  while (f.handled.size() < static_cast<std::size_t>(kPosts)) {
    // Updates only when the host asks for one, as a sleeping program would. If the check missed a
    // queued command, the loop would spin here without end.
    if (!f.host->wants_update()) {
      std::this_thread::yield();
      continue;
    }
    f.sync();
  }
  worker.join();
  ASSERT_EQ(f.handled.size(), static_cast<std::size_t>(kPosts));
  // The handler runs inside the update on the main thread, so the list needs no lock. Comparing by
  // position finds both a swapped and a doubled command.
  for (int i = 0; i < kPosts; ++i) EXPECT_EQ(f.handled[i], "show_event:" + std::to_string(i));
  EXPECT_FALSE(f.host->wants_update());
}

// ---- due reminders and the event view ----

}  // namespace
}  // namespace daxo_app_shared::host

#include "quorrel_overlay/runtime/lifecycle.hpp"

namespace daxo_app_shared::host {
namespace {

// The dialogs queued in the overlay runtime and not yet opened by a pass.
std::vector<const ov::OpenCommand*> queued_dialogs(const ov::OverlayHandles& h) {
  // The returned pointers refer to objects still owned by the queue. They are valid until a frame
  // pass opens the dialogs or the queue is cleared, so tests fetch them again after a pass.
  std::vector<const ov::OpenCommand*> out;
  std::lock_guard g(h.runtime->m);
  for (ov::OverlayCommand& c : h.runtime->rt.commands)
    if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&c)) out.push_back(open->get());
  return out;
}

// Whether a close of `id` is queued.
bool close_queued(const ov::OverlayHandles& h, ov::OverlayId id) {
  // Looks at commands that still wait in the queue. After a frame pass has carried out the close,
  // this answers false.
  std::lock_guard g(h.runtime->m);
  for (ov::OverlayCommand& c : h.runtime->rt.commands)
    if (auto* close = std::get_if<ov::CloseCommand>(&c); close && close->id == id) return true;
  return false;
}

// "Send Reset Link": a blank address or a request still running opens the
// failure dialog and keeps the forgot-password dialog; otherwise one task
// starts under the busy overlay and the dialog closes.
TEST(PasswordResetAction, BlankAddressAndARunningRequestStartNothing) {
  // The title is fetched through the text table once, since all refusals share it and differ in
  // the message only.
  const std::string failed(ui_text(kResetFailedTitle));
  // Lists every queued dialog, including the forgot-password dialog that opened the sequence. The
  // tests therefore look at the last entry, which is the newest.
  const auto dialogs_of = [](const ov::OverlayHandles& h) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ov::OpenCommand* d : queued_dialogs(h)) {
      const auto* text = std::get_if<std::string>(&d->options.content);
      out.emplace_back(d->options.title, text ? *text : std::string());
    }
    return out;
  };
  for (const char* typed : {"", " \t "}) {
    auto overlays = ov::app_runtime_new();
    const ov::OverlayId forgot = open_message_dialog(overlays, "Forgot Password?", "");
    ForgotPasswordState form;
    form.email = typed;
    LoginPageHandles cells;
    submit_password_reset(form, cells, overlays, forgot);
    EXPECT_EQ(dialogs_of(overlays).back(), (std::pair<std::string, std::string>{failed, std::string(ui_text(kResetNeedsAddress))}));
    EXPECT_FALSE(close_queued(overlays, forgot));
    // The generation rises when a task starts, so zero proves that nothing was sent. A dialog
    // alone would not show that.
    EXPECT_EQ(cells.password_reset->current_generation(), 0u);
    EXPECT_EQ(form.email, typed);
  }
  auto overlays = ov::app_runtime_new();
  const ov::OverlayId forgot = open_message_dialog(overlays, "Forgot Password?", "");
  ForgotPasswordState form;
  form.email = "  Ann@Example.org ";
  LoginPageHandles cells;
  // Marks the slot as busy without a real task. The address below it is valid, so the refusal can
  // only come from the running request.
  cells.password_reset->in_flight = true;
  submit_password_reset(form, cells, overlays, forgot);
  EXPECT_EQ(dialogs_of(overlays).back(),
            (std::pair<std::string, std::string>{failed, std::string(ui_text(kTaskAlreadyInProgress))}));
  EXPECT_FALSE(close_queued(overlays, forgot));
  EXPECT_EQ(cells.password_reset->current_generation(), 0u);
  // Free again: the task starts (and ends on its own, here without a
  // configured identity service), the busy overlay opens, the dialog closes.
  cells.password_reset->in_flight = false;
  submit_password_reset(form, cells, overlays, forgot);
  // The first start moves the generation from 0 to 1. The two refused attempts before it left no
  // trace in the slot.
  EXPECT_EQ(cells.password_reset->current_generation(), 1u);
  EXPECT_TRUE(close_queued(overlays, forgot));
  EXPECT_EQ(dialogs_of(overlays).back().second, std::string(ui_text(kResetBusyText)));
  while (!cells.password_reset->has_outcome()) std::this_thread::yield();
}

DueReminderAlert alert_for(std::string user, std::string key, std::string event, std::int64_t start_ms) {
  DueReminderAlert a;
  a.recipient_user_id = std::move(user);
  a.reminder_key = std::move(key);
  a.event_uuid = std::move(event);
  a.occurrence_start_at_ms = start_ms;
  return a;
}

// Walks two alerts through the queue: the first with its event in the store, the second with an
// event that is gone. The second waits until the first dialog has closed.
TEST(DueReminder, OneDialogAtATimeClosedByDismissalThenTheNext) {
  Fixture f;
  f.handles.overlay_handles = ov::app_runtime_new();
  f.settings.notification_sound = false;
  f.start_signed_in("user-a");
  const auto& store = f.host->pages().handles.store;
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  qcal::EventRow row(32);
  row[0] = "ev-1";
  row[1] = "cal";
  // Padded on purpose: the dialog shows the title without the surrounding blanks.
  row[6] = "  Dentist ";
  row[9] = "1751353200000";
  row[10] = "1751356800000";
  qcal::calendar_store_upsert_event_row(store, row);
  {
    auto& q = *f.host->due_reminder_queue();
    std::lock_guard g(q.lock);
    // 1 July 2025 07:00 UTC is 09:00 in Berlin (summer time).
    q.alerts.push_back(alert_for("user-a", "k1", "ev-1", 1751353200000));
    q.alerts.push_back(alert_for("user-a", "k2", "gone", 0));
  }
  EXPECT_TRUE(f.host->wants_update());
  f.sync();
  auto dialogs = queued_dialogs(f.handles.overlay_handles);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]->options.title, "Event Reminder");
  EXPECT_EQ(std::get<std::string>(dialogs[0]->options.content),
            "An event reminder is due.\n\nDentist\nEvent starts: 1 Jul 2025 09:00");
  // The message is set in the theme's text size, not the overlay's display size.
  EXPECT_EQ(dialogs[0]->options.first_value, appthemes::current_theme().font_size);
  // The second button exists only because the event was found in the store. The alert for the
  // missing event further down gets a single button.
  ASSERT_EQ(dialogs[0]->options.buttons.size(), 2u);
  EXPECT_EQ(std::get<std::string>(dialogs[0]->options.buttons[0].label), "Close");
  EXPECT_EQ(std::get<std::string>(dialogs[0]->options.buttons[1].label), "Open Event");
  // "Open Event" posts the event's command.
  dialogs[0]->options.buttons[1].action(f.handles.overlay_handles, dialogs[0]->id, 0);
  {
    std::lock_guard g(f.shell->lock);
    ASSERT_EQ(f.shell->state.commands.size(), 1u);
    EXPECT_EQ(f.shell->state.commands.at(0).text, "ev-1");
    // Removes the command again, so that the next update does not open the event and mix its
    // dialog into the reminder checks.
    f.shell->state.commands = {};
  }
  // The pass turns the queued command into an open dialog. The pointers fetched above must not be
  // used after this point.
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  const ov::OverlayId first = f.host->shown_reminder()->id;
  EXPECT_TRUE(ov::overlay_is_open(f.handles.overlay_handles, first));

  // Later updates keep the one dialog.
  f.sync();
  EXPECT_TRUE(queued_dialogs(f.handles.overlay_handles).empty());
  // An open reminder is not work in itself. If it were, the host would stay awake for as long as
  // the user leaves the dialog open.
  EXPECT_FALSE(f.host->wants_update());

  // Dismissed from outside: the alert leaves the queue and the next shows.
  ov::overlay_dismiss_topmost(f.handles.overlay_handles);
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  // The host remembers the id of its dialog and finds that it is no longer open, which counts as
  // work although nobody told it about the dismissal.
  EXPECT_TRUE(f.host->wants_update());
  f.sync();
  dialogs = queued_dialogs(f.handles.overlay_handles);
  ASSERT_EQ(dialogs.size(), 1u);
  // Without a stored event there is neither a title nor a start time, so the message is reduced to
  // its first sentence.
  EXPECT_EQ(std::get<std::string>(dialogs[0]->options.content), "An event reminder is due.");
  EXPECT_EQ(dialogs[0]->options.buttons.size(), 1u);  // the event is not in the store
  EXPECT_EQ(f.host->shown_reminder()->key, "k2");
}

// The queue can still hold an alert meant for somebody else. It must neither be shown nor keep the
// host awake, since no update could ever finish it.
TEST(DueReminder, PlaysTheSoundWhenOnAndNeverShowsAnotherUsersAlert) {
  Fixture f;
  f.handles.overlay_handles = ov::app_runtime_new();
  f.settings.notification_sound = true;
  f.start_signed_in("user-a");
  {
    auto& q = *f.host->due_reminder_queue();
    std::lock_guard g(q.lock);
    // Addressed to a user other than the one signed in. The check below shows that such an alert
    // does not count as work.
    q.alerts.push_back(alert_for("user-b", "k0", "", 0));
  }
  f.sync();
  EXPECT_TRUE(queued_dialogs(f.handles.overlay_handles).empty());
  EXPECT_FALSE(f.host->wants_update());
  {
    auto& q = *f.host->due_reminder_queue();
    std::lock_guard g(q.lock);
    q.alerts.clear();
    q.alerts.push_back(alert_for("user-a", "k1", "", 0));
  }
  f.sync();
  EXPECT_EQ(queued_dialogs(f.handles.overlay_handles).size(), 1u);
  // The sound plays on its own named thread.
  EXPECT_EQ(f.alarm_played->get_future().get(), "daxo-due-alarm");
}

// What the updates so far left: dialogs queued and not yet opened by a pass
// (title and text), and shell commands posted (taken).
struct Shown {
  std::vector<std::pair<std::string, std::string>> dialogs;
  std::vector<std::string> commands;
};
// Commands are removed as they are read, but dialogs stay in the overlay's queue. Two calls
// without a frame pass between them report the same dialogs again.
Shown take_shown(Fixture& f) {
  Shown out;
  {
    // The overlay lock is released at the end of this block, before the shell lock is taken, so
    // the two are not held together.
    std::lock_guard g(f.handles.overlay_handles.runtime->m);
    for (ov::OverlayCommand& c : f.handles.overlay_handles.runtime->rt.commands)
      if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&c)) {
        const auto* text = std::get_if<std::string>(&(*open)->options.content);
        // Content that is not plain text is reported as an empty string, so the title alone
        // identifies such a dialog.
        out.dialogs.emplace_back((*open)->options.title, text ? *text : "");
        // Message and busy dialogs set their text in the theme's size.
        if (text) {
          EXPECT_EQ((*open)->options.first_value, appthemes::current_theme().font_size) << *text;
        }
      }
  }
  std::lock_guard g(f.shell->lock);
  while (auto c = f.shell->state.commands.pop_front())
    out.commands.push_back(c->kind == ShellCommandKind::NavigateTo ? "navigate:" + std::to_string(c->byte)
                                                                     : "command:" + std::to_string(int(c->kind)));
  return out;
}

// A task's outcome as the slot keeps it once the task ended.
template <class T>
void finish(const ClientTaskSlotHandle<T>& slot, ClientTaskOutcome<T> outcome) {
  // The outcome is filed under the slot's present generation, which makes it the result of the
  // latest run. Both are accessed under the slot's lock, as a worker would do it.
  std::lock_guard guard(slot->lock);
  slot->completed.emplace(typename ClientTaskSlot<T>::Completed{std::move(outcome), slot->generation});
}

// All three session texts are filled, because landing needs them: a case below clears one and ends
// at the login page. Stage 0 lands on the start page, 1 on onboarding and 2 on verification.
SignInSuccess success_for(std::string uuid, std::uint8_t stage = 0) {
  SignInSuccess s;
  s.session.user_uuid = std::move(uuid);
  s.session_texts = {"login", "token", s.session.user_uuid};
  s.stage = stage;
  return s;
}

// A table of finished tasks and what the user gets to see. A landing is a navigation followed by
// closing the drawer, and a failure is a dialog without any navigation.
TEST(SignInResults, EachOutcomeKind) {
  using D = std::vector<std::pair<std::string, std::string>>;
  using C = std::vector<std::string>;
  const std::string month = "navigate:" + std::to_string(int(ShellPage::CalendarMonth));
  const std::string close = "command:" + std::to_string(int(ShellCommandKind::CloseDrawer));
  struct Case {
    const char* what;
    std::function<void(Fixture&)> arrange;
    D dialogs;
    C commands;
  } cases[] = {
      {"update required, and the refused Google sign-in shows nothing more",
       [](Fixture& f) {
         // The part after the colon becomes the required version in the dialog. The sign-in slot
         // holds the same refusal, and showing both would tell the user the same thing twice.
         f.update_required = "APP_UPDATE_REQUIRED:2.9.0";
         f.sign_in.login.sign_in->completed.emplace(ClientTaskSlot<SignInSuccess>::Completed{
             ClientTaskError{"APP_UPDATE_REQUIRED:2.9.0"}, 0});
       },
       {{"Update required",
         "You must update tovra.cal before signing in. Your version is 2.4.4; version 2.9.0 or later is required."}},
       {}},
      {"another notice text is dropped", [](Fixture& f) { f.update_required = "SOMETHING_ELSE"; }, {}, {}},
      {"Google cancelled, in whatever language its text is",
       [](Fixture& f) {
         // The cancellation is recognised by the marker given with the error, not by its text,
         // which depends on the language in use.
         f.sign_in.login.sign_in->completed.emplace(ClientTaskSlot<SignInSuccess>::Completed{
             ClientTaskError{"Google-Anmeldung abgebrochen", &kGoogleSignInCancelled}, 0});
       },
       {},
       {}},
      {"Google failed",
       [](Fixture& f) {
         f.sign_in.login.sign_in->completed.emplace(ClientTaskSlot<SignInSuccess>::Completed{ClientTaskError{"denied"}, 0});
       },
       {{"Login Failed", "denied"}},
       {}},
      {"Google signed in a restored account",
       [](Fixture& f) {
         SignInSuccess s = success_for("uuid-g");
         // This text only signals that an account was restored. The dialog shows the program's own
         // wording and not this string.
         s.restored_notice = "restored";
         f.sign_in.login.sign_in->completed.emplace(ClientTaskSlot<SignInSuccess>::Completed{s, 0});
       },
       {{"Account Restored", "Your pending account deletion has been cancelled and access has been restored."}},
       {month, close}},
      {"a stale outcome neither lands nor shows anything",
       [](Fixture& f) {
         // Applying the session answers false here. The restoration notice has to disappear along
         // with it, since it belongs to a sign-in that no longer counts.
         f.sign_in_stale = true;
         SignInSuccess s = success_for("uuid-old");
         s.restored_notice = "restored";
         f.sign_in.login.sign_in->completed.emplace(ClientTaskSlot<SignInSuccess>::Completed{s, 0});
       },
       {},
       {}},
      {"password reset sent",
       [](Fixture& f) { finish(f.sign_in.login.password_reset, ClientTaskOutcome<PasswordResetSent>{PasswordResetSent{}}); },
       {{"Check Your Email", "If an eligible account exists, a password reset link will be emailed."}},
       {}},
      {"password reset failed",
       [](Fixture& f) {
         finish(f.sign_in.login.password_reset, ClientTaskOutcome<PasswordResetSent>{ClientTaskError{"offline"}});
       },
       {{"Password Reset Link Failed", "offline"}},
       {}},
      {"e-mail sign-in failed", [](Fixture& f) { finish(f.sign_in.login.sign_in, SignInOutcome{ClientTaskError{"bad password"}}); },
       {{"Login Failed", "bad password"}},
       {}},
      {"e-mail sign-in restored a deleted account",
       [](Fixture& f) {
         zrcore::SignInSnapshot snapshot;
         // The restoration comes from the server's snapshot this time, and the conversion on the
         // next line turns it into the notice.
         snapshot.restoration = zrcore::AccountRestoration{"ev-1", 1, 2};
         finish(f.sign_in.login.sign_in, SignInOutcome{sign_in_success_of(snapshot)});
       },
       {{"Account Restored", "Your pending account deletion has been cancelled and access has been restored."}},
       {month, close}},
      {"e-mail sign-in needs onboarding",
       [](Fixture& f) { finish(f.sign_in.login.sign_in, SignInOutcome{success_for("uuid-e", 1)}); },
       {},
       {"navigate:" + std::to_string(int(ShellPage::Onboarding)), close}},
      {"a sign-in with verification pending",
       [](Fixture& f) { finish(f.sign_in.login.sign_in, SignInOutcome{success_for("uuid-e", 2)}); },
       {},
       {"navigate:" + std::to_string(int(ShellPage::Verify)), close}},
      {"a refused version during sign-in: only the notice",
       [](Fixture& f) {
         f.update_required = "APP_UPDATE_REQUIRED:3.0";
         finish(f.sign_in.login.sign_in, SignInOutcome{ClientTaskError{"APP_UPDATE_REQUIRED:3.0"}});
       },
       {{"Update required",
         "You must update tovra.cal before signing in. Your version is 2.4.4; version 3.0 or later is required."}},
       {}},
      // Creation: its failures open the account error dialog, its
      // restoration notice is dropped.
      {"account creation failed",
       [](Fixture& f) { finish(f.sign_in.login.create_account, SignInOutcome{ClientTaskError{"address taken"}}); },
       {{"Account Creation Failed", "address taken"}},
       {}},
      {"account creation capped, in capitals with a space",
       [](Fixture& f) {
         // The comparison ignores case and surrounding blanks, so this reaches the friendly
         // message about limited accounts instead of showing the raw text.
         finish(f.sign_in.login.create_account, SignInOutcome{ClientTaskError{"TOTAL SYSTEM USERS EXCEEDED "}});
       },
       {{"tovra.cal", "tovra.cal is in heavy demand and the number of new accounts has been limited. Please try again "
                      "later when our quota for new users is increased."}},
       {}},
      {"account created with a restoration notice: no dialog",
       [](Fixture& f) {
         SignInSuccess s = success_for("uuid-c", 2);
         s.restored_notice = "restored";
         finish(f.sign_in.login.create_account, SignInOutcome{s});
       },
       {},
       {"navigate:" + std::to_string(int(ShellPage::Verify)), close}},
      {"resend while the account is active keeps the verification outcome",
       [](Fixture& f) {
         f.session_snapshot.checkpoint.emplace();
         // An account that is already active needs no message about another e-mail, so the resend
         // result is dropped while the verification result still lands.
         f.session_snapshot.checkpoint->account_state = "active";
         finish(f.sign_in.resend, ClientTaskOutcome<CodeRequested>{CodeRequested{}});
         finish(f.sign_in.verification, SignInOutcome{success_for("uuid-v")});
       },
       {},
       {month, close}},
      {"resend of a pending account",
       [](Fixture& f) {
         f.session_snapshot.status_message = "We sent you a new link.";
         finish(f.sign_in.resend, ClientTaskOutcome<CodeRequested>{CodeRequested{}});
       },
       {{"Verification email", "We sent you a new link."}},
       {}},
      {"resend failed and verification failed",
       [](Fixture& f) {
         // Both results are handled in one update, the resend first, which fixes the order of the
         // two dialogs.
         finish(f.sign_in.resend, ClientTaskOutcome<CodeRequested>{ClientTaskError{"quota"}});
         finish(f.sign_in.verification, SignInOutcome{ClientTaskError{"expired code"}});
       },
       {{"Resend Failed", "quota"}, {"Verification Failed", "expired code"}},
       {}},
      // A failure while the page continues the saved sign-in (resumed)
      // is titled for that.
      {"continuing the saved sign-in failed",
       [](Fixture& f) {
         f.session_snapshot.resuming = true;
         finish(f.sign_in.verification, SignInOutcome{ClientTaskError{"offline"}});
       },
       {{"Continue account setup", "offline"}},
       {}},
      {"verified but a session text is missing",
       [](Fixture& f) {
         SignInSuccess s = success_for("uuid-v");
         // Clears the second of the three texts. The verification succeeded, but the session is
         // incomplete, so the user has to sign in again and sees no error dialog.
         s.session_texts[1].clear();
         finish(f.sign_in.verification, SignInOutcome{s});
       },
       {},
       {"navigate:" + std::to_string(int(ShellPage::Login)), close}},
      {"account completion failed",
       [](Fixture& f) { finish(f.sign_in.completion, SignInOutcome{ClientTaskError{"name taken"}}); },
       {{"Account Setup Incomplete", "name taken"}},
       {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.handles.overlay_handles = ov::app_runtime_new();
    // Makes the month the page to land on, which is what the expected navigation in the successful
    // cases refers to.
    f.settings.last_viewed_page = LastViewedPage::CalendarMonth;
    f.start();
    // The first update resets the pages. It has to be over before the outcome is put into its
    // slot.
    f.sync();
    c.arrange(f);
    EXPECT_TRUE(f.host->wants_update()) << c.what;
    f.sync();
    const Shown shown = take_shown(f);
    EXPECT_EQ(shown.dialogs, c.dialogs) << c.what;
    EXPECT_EQ(shown.commands, c.commands) << c.what;
    // Each outcome is handled once.
    EXPECT_FALSE(f.host->wants_update()) << c.what;
  }
}

// Follows one browser sign-in from its busy overlay to the cancellation. Ending the task has to
// close the overlay, forget its id and let go of the cancel sender.
TEST(SignInResults, BusyOverlaysCloseWithTheirOutcome) {
  Fixture f;
  f.handles.overlay_handles = ov::app_runtime_new();
  f.start();
  f.sync();
  // The Google flow started: its task runs, so the busy overlay opens.
  f.sign_in.login.sign_in->in_flight = true;
  f.sign_in.login.google_sign_in_started->store(true);
  auto [sender, receiver] = daxo::async::oneshot<daxo::async::Unit>();
  auto cancel = std::make_shared<zrcore::GoogleCancelSender>(std::move(sender));
  // The cell now holds a second reference next to the test's own. The count of 1 at the end
  // therefore means that the host emptied the cell.
  f.sign_in.login.google_cancel->set(cancel);
  f.sync();
  Shown shown = take_shown(f);
  ASSERT_EQ(shown.dialogs.size(), 1u);
  EXPECT_EQ(shown.dialogs[0].second, "Sign in with Google");
  ASSERT_TRUE(f.sign_in.login.sign_in_overlay->id);
  // Copied, because the host clears its own record when the task ends, and the test needs the id
  // after that.
  const ov::OverlayId busy = *f.sign_in.login.sign_in_overlay->id;
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  EXPECT_TRUE(ov::overlay_is_open(f.handles.overlay_handles, busy));
  {
    std::lock_guard g(f.sign_in.login.sign_in->lock);
    // The running mark is removed and the outcome stored under one lock, so no reader can find the
    // slot idle and empty in between.
    f.sign_in.login.sign_in->in_flight = false;
    f.sign_in.login.sign_in->completed.emplace(
        ClientTaskSlot<SignInSuccess>::Completed{
            ClientTaskError{"Google sign-in cancelled", &kGoogleSignInCancelled}, 0});
  }
  f.sync();
  // Reads as closed directly after the update, without another frame pass.
  EXPECT_FALSE(ov::overlay_is_open(f.handles.overlay_handles, busy));
  EXPECT_FALSE(f.sign_in.login.sign_in_overlay->id);
  EXPECT_EQ(cancel.use_count(), 1);  // the browser flow's sender was dropped
}

// Closing "Update required" ends the program, once; until then it runs on.
TEST(SignInResults, ClosingTheUpdateNoticeEndsTheProgramOnce) {
  // The notice is an ordinary dialog, and its closing is what triggers the exit. Updates and
  // frames in the meantime must not count as closing.
  Fixture f;
  f.handles.overlay_handles = ov::app_runtime_new();
  f.start();
  f.sync();
  f.update_required = "APP_UPDATE_REQUIRED:9.1";
  f.sync();
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  ASSERT_TRUE(ov::overlay_has_open(f.handles.overlay_handles));
  f.sync();
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  // Two frame passes and a further update have gone by with the dialog open, and the program has
  // not been told to end.
  EXPECT_EQ(f.log.count("exit"), 0);
  ov::overlay_dismiss_topmost(f.handles.overlay_handles);
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  EXPECT_FALSE(ov::overlay_has_open(f.handles.overlay_handles));
  // Two passes ran after the dismissal, and the exit was still called a single time.
  EXPECT_EQ(f.log.count("exit"), 1);
}

// Jobs wait here until a frame pass runs them. A count of 1 after several updates therefore means
// that the job was queued once and not yet run.
std::size_t completion_jobs(const ov::OverlayHandles& h) {
  std::lock_guard g(h.completions->m);
  return h.completions->jobs.size();
}

zrcore::SessionCredentials ready_session(std::string uuid) {
  zrcore::SessionCredentials c;
  c.primary_login_identifier = "login-" + uuid;
  c.session_token = "token";
  c.user_uuid = std::move(uuid);
  return c;
}

// Three answers are possible for an account: unreadable, not yet shown and already shown. Only the
// second queues a job, and only the first is asked again on the next update.
TEST(FeatureSurvey, QueuedOncePerAccountPerRun) {
  Fixture f;
  f.handles.overlay_handles = ov::app_runtime_new();
  f.start();
  f.sync();
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 0u);  // signed out: never
  EXPECT_EQ(f.log.count("survey_asked:"), 0);

  // Unreadable state: asked (and logged) each update, nothing queued.
  f.account = "uuid-a";
  f.ready = ready_session("uuid-a");
  f.survey_unreadable = true;
  f.sync();
  f.sync();
  EXPECT_EQ(f.log.count("survey_asked:uuid-a"), 2);
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 0u);

  // Readable and not yet shown: queued by the first update only, even though
  // the overlay pass has not run the job (which would remember it).
  f.survey_unreadable = false;
  f.sync();
  f.sync();
  f.sync();
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 1u);
  // Two questions with unreadable storage plus one that succeeded. The two later updates did not
  // ask, because the host remembers that it has queued a job for this account.
  EXPECT_EQ(f.log.count("survey_asked:uuid-a"), 3);
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  EXPECT_EQ(f.log.count("survey_opened:uuid-a"), 1);
  f.sync();
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 0u);

  // A second account is asked once as well; one already shown is not queued.
  f.account = "uuid-b";
  f.ready = ready_session("uuid-b");
  f.sync();
  f.sync();
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 1u);
  f.account = "uuid-c";
  f.ready = ready_session("uuid-c");
  f.survey_opened.insert("uuid-c");
  f.sync();
  // Still the job of the second account, since no frame pass has run it. The third account added
  // none.
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 1u);
}

// Deferring must not turn into a loop. A job that cannot open has to wait for the other dialog to
// close, without being queued again on every update.
TEST(FeatureSurvey, ADeferredJobWaitsForTheOverlaysToCloseWithoutWakes) {
  Fixture f;
  f.handles.overlay_handles = ov::app_runtime_new();
  f.account = "uuid-a";
  f.ready = ready_session("uuid-a");
  f.start();
  // Another dialog opens before the survey's job runs (the change review at
  // start-up): the job is deferred.
  f.survey_defers = true;
  f.sync();
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 1u);
  // Opened after the job was queued but before the pass that runs it, so the job finds another
  // dialog in its way.
  const ov::OverlayId other = open_message_dialog(f.handles.overlay_handles, "Review", "a pending change");
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  EXPECT_EQ(f.log.count("survey_deferred:uuid-a"), 1);
  // While it stays open, updates queue nothing and wake nothing: each queued
  // job's wake brought the next update, which queued the next job.
  const std::uint64_t settled = daxo::quorrel_app::runtime::wake_request_counter();
  for (int i = 0; i < 5; ++i) {
    f.sync();
    ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  }
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 0u);
  EXPECT_EQ(f.log.count("survey_deferred:uuid-a"), 1);
  // The wake counter has not moved over five rounds of update and pass, so the program could have
  // slept through all of them.
  EXPECT_EQ(daxo::quorrel_app::runtime::wake_request_counter(), settled);
  // Closed: the next update queues the job again, once, and it opens.
  ov::overlay_close(f.handles.overlay_handles, other);
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  f.survey_defers = false;
  f.sync();
  // The second update finds the job already queued and adds none, which is the same once-only rule
  // as at the first attempt.
  f.sync();
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 1u);
  ov::overlay_runtime_frame_pass(f.handles.overlay_handles, f.controller);
  EXPECT_EQ(f.log.count("survey_opened:uuid-a"), 1);
  f.sync();
  EXPECT_EQ(completion_jobs(f.handles.overlay_handles), 0u);
}

// The program's host moves the analytics ledger to the signed-in account
// through the ledger: the next event opens a new session (the session clock
// is reset, the session number goes on), the ledger's writer writes it and
// the upload follows the write.
TEST(ProgramDefaults, TheAnalyticsAccountIsBoundThroughTheLedger) {
  // Memory-backed storage, so the ledger can be read back as the writer stored it. It is installed
  // process-wide and removed again at the end of the test.
  auto storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  auto services = std::make_shared<daxo::quorrel_app::native_services::NativeServices>();
  services->secure_storage = storage;
  daxo_app_shared::install_native_services(services);
  // Atomic, as is the upload count below, because other threads may use them through the installed
  // clock and upload hooks.
  std::atomic<std::uint64_t> now{1'700'000'000'000'000};
  std::atomic<int> uploads{0};
  analytics::set_analytics_clock_for_tests([&] { return now.load(); });
  analytics::set_analytics_upload_starter([&] { uploads += 1; });
  // Waits for the writer first, since events are written in the background. Reading at once could
  // return the state from before the last call.
  const auto stored = [&] {
    (void)analytics::analytics_ledger_wait_written();
    auto ledger = analytics::decode_ledger(storage->stored(analytics::kLedgerKey).value_or(""));
    EXPECT_TRUE(ledger.ok());
    return ledger.ok() ? *ledger : analytics::DesktopLedger{};
  };
  // Starts from an empty configuration, so the binding that is called below is the one the program
  // itself supplies.
  const HostConfig config = with_program_defaults(HostConfig{});
  ASSERT_TRUE(config.services.bind_analytics_account);
  config.services.bind_analytics_account("uuid-a");
  analytics::analytics_record_screen_opened("calendar");
  const analytics::DesktopLedger first = stored();
  EXPECT_EQ(first.account_uuid, "uuid-a");
  ASSERT_NE(first.session_id, 0u);
  const int before = uploads.load();
  config.services.bind_analytics_account("uuid-b");
  const analytics::DesktopLedger moved = stored();
  EXPECT_EQ(moved.account_uuid, "uuid-b");
  // The time of the last event is cleared while the session number stays. The new session is thus
  // opened by the next event and not by the switch itself.
  EXPECT_EQ(moved.last_event_micros, 0u);
  EXPECT_EQ(moved.session_id, first.session_id);
  // No event was recorded since the count was read, so this upload was caused by the account
  // change alone.
  EXPECT_GT(uploads.load(), before);
  // One second later. So short a pause shows that the new session comes from the cleared clock and
  // not from a long time without events.
  now += 1'000'000;
  analytics::analytics_record_screen_opened("settings");
  const analytics::DesktopLedger next = stored();
  EXPECT_GT(next.session_id, first.session_id);
  EXPECT_EQ(next.pending.back().account_uuid, "uuid-b");
  // The hooks refer to local variables of this test, so they have to be removed before it returns.
  analytics::set_analytics_upload_starter(nullptr);
  analytics::set_analytics_clock_for_tests(nullptr);
  daxo_app_shared::install_native_services(nullptr);
}

// Sends the outcomes of the drawer's calendar tasks through one slot. A task may finish after the
// user has switched, so a result carries the key of its owner and is dropped if that is not the
// signed-in user.
TEST(CalendarResults, EveryDrawerTaskOutcomeForTheSignedInOwnerOnlyAndTheRequestFlags) {
  std::vector<std::string> offered, first_calendars;
  Fixture f([&](HostConfig& c) {
    c.services.open_google_calendar_chooser = [&](const ov::OverlayHandles&, veltan::GoogleCalendarsOffered o) {
      offered.push_back(o.account + ":" + std::to_string(o.calendars.size()));
    };
    c.services.first_calendar_created = [&](const ov::OverlayHandles&, const veltan::CalendarCreated& created) {
      first_calendars.push_back(created.calendar.at(0));
    };
  });
  f.handles.overlay_handles = ov::app_runtime_new();
  f.account = "uuid-a";
  f.ready = ready_session("uuid-a");
  f.start();
  f.sync();
  const HostHandles& h = f.host->pages().handles;
  using Outcome = veltan::CalendarTaskOutcome;
  // Places an outcome in the slot as if a task had just ended. The slot keeps one outcome, so an
  // update has to take it before the next is placed.
  const auto complete = [&](ClientTaskOutcome<Outcome> outcome) {
    h.calendar_action->completed.emplace(ClientTaskSlot<Outcome>::Completed{std::move(outcome), 0});
  };
  // Builds a list whose calendar rows have one column, the id, which is all the checks below
  // compare.
  const auto listing = [](std::string owner, std::vector<std::string> ids) {
    veltan::CalendarListing l;
    l.owner_key = std::move(owner);
    for (std::string& id : ids) l.own_calendars.push_back({std::move(id)});
    return l;
  };
  // A list of another account (the user switched while the task ran): no
  // store, no rebuild.
  complete(Outcome(listing("uuid-b", {"cal-b"})));
  EXPECT_TRUE(f.host->wants_update());
  f.sync();
  EXPECT_FALSE(calendar_list_snapshot(h.session.cache));
  EXPECT_TRUE(qcal::calendar_store_calendar_rows(h.store).empty());
  EXPECT_FALSE(f.host->wants_update());
  // Marked as a first calendar and still dropped as a whole: no list is stored, and the onboarding
  // port is not called.
  complete(Outcome(veltan::CalendarCreated{{"cal-x"}, listing("uuid-b", {"cal-x"}), true, "uuid-b"}));
  f.sync();
  EXPECT_FALSE(calendar_list_snapshot(h.session.cache));
  // The signed-in owner's list is stored and reaches the views.
  complete(Outcome(listing("uuid-a", {"cal-a", "cal-b"})));
  f.sync();
  EXPECT_EQ(calendar_list_snapshot(h.session.cache)->owner_uuid, "uuid-a");
  ASSERT_EQ(qcal::calendar_store_calendar_rows(h.store).size(), 2u);
  // A saved calendar with its reloaded list.
  complete(Outcome(veltan::CalendarCreated{{"cal-c"}, listing("uuid-a", {"cal-a", "cal-b", "cal-c"}), false, "uuid-a"}));
  f.sync();
  EXPECT_EQ(calendar_list_snapshot(h.session.cache)->own_calendars.size(), 3u);
  // A saved working zone updates the stored list's zone, the views' zone at
  // once, forgets the windows loaded in the old zone and raises the
  // calendar change revision (the reminders page reloads); one of another
  // account changes nothing.
  {
    qcal::EventWindowApplication window;
    window.calendars = {{"cal-a"}};
    window.first_day = 20'000;
    window.end_day = 20'031;
    // A window that counts as loaded. Whether it is still there is how the test sees if the views
    // were told to load again.
    window.loaded_windows = {qcal::LoadedWindow{"cal-a", "v1", "current", {}, 20'000, 20'030}};
    ASSERT_EQ(qcal::apply_event_window(h.store, std::move(window)), qcal::WindowApplyOutcome::Swapped);
  }
  const std::uint64_t revision = veltan::calendar_change_revision();
  complete(Outcome(veltan::WorkingTimeZoneSaved{"uuid-b", "Asia/Tokyo", "Asia/Tokyo"}));
  f.sync();
  // The window and the revision survive the other account's zone. Without the owner check this
  // user's views would reload in a zone they did not choose.
  EXPECT_EQ(qcal::calendar_store_loaded_windows(h.store).size(), 1u);
  EXPECT_EQ(veltan::calendar_change_revision(), revision);
  complete(Outcome(veltan::WorkingTimeZoneSaved{"uuid-a", "Europe/Oslo", "Europe/Oslo"}));
  f.sync();
  EXPECT_EQ(calendar_list_snapshot(h.session.cache)->working_time_zone->first, "Europe/Oslo");
  EXPECT_EQ(daxo::quorrel_time::time_zone_name(qcal::calendar_display_time_zone(h.store)), "Europe/Oslo");
  EXPECT_TRUE(qcal::calendar_store_loaded_windows(h.store).empty());
  EXPECT_GT(veltan::calendar_change_revision(), revision);
  // A confirmed delete whose reload failed: the row leaves the list and the
  // views, and the text says the calendar was deleted.
  complete(Outcome(veltan::CalendarChangedListStale{
      "uuid-a", "The calendar was deleted, but the calendar list could not be reloaded: timeout", "cal-b"}));
  f.sync();
  EXPECT_EQ(calendar_list_snapshot(h.session.cache)->own_calendars,
            (std::vector<qcal::CalendarRow>{{"cal-a"}, {"cal-c"}}));
  EXPECT_EQ(qcal::calendar_store_calendar_rows(h.store).size(), 2u);
  // A created calendar whose text policy was refused: no reloaded list, the
  // row the task listed reaches the views, and the notice is shown; the
  // first calendar goes on to the onboarding port.
  {
    SessionCalendarList list = *calendar_list_snapshot(h.session.cache);
    list.own_calendars.push_back({"cal-d"});
    // Does the task's own part, which is to add the new row to the cached list. The outcome below
    // comes without a list, so the views must get the row from the cache.
    calendar_list_store(h.session.cache, std::move(list));
  }
  veltan::CalendarCreated with_notice;
  with_notice.calendar = {"cal-d"};
  with_notice.owner_key = "uuid-a";
  with_notice.first_calendar = true;
  with_notice.notice = "The calendar was created, but its text settings could not be saved: busy. Edit the calendar to set them.";
  complete(Outcome(with_notice));
  f.sync();
  EXPECT_EQ(qcal::calendar_store_calendar_rows(h.store).size(), 3u);
  EXPECT_EQ(first_calendars, (std::vector<std::string>{"cal-d"}));
  with_notice.owner_key = "uuid-b";  // another account's: dropped whole
  complete(Outcome(with_notice));
  f.sync();
  EXPECT_EQ(first_calendars.size(), 1u);
  // A Google account's calendars open the chooser; none to offer is said so.
  veltan::GoogleCalendarsOffered google{"uuid-a", "me@example.com", "secret-token", {{"w", "Work", "#16a765", "", true}}};
  complete(Outcome(google));
  f.sync();
  // The same account with nothing to choose from: a dialog takes the place of an empty chooser.
  google.calendars.clear();
  complete(Outcome(google));
  f.sync();
  // An empty offer for somebody else produces neither a chooser nor the dialog, so the message
  // appears only once in the list below.
  google.owner_key = "uuid-b";
  complete(Outcome(google));
  f.sync();
  EXPECT_EQ(offered, (std::vector<std::string>{"me@example.com:1"}));
  // Failures are reported once each (the slot's error and the task's).
  complete(ClientTaskError{"quota reached"});
  f.sync();
  complete(Outcome(veltan::CalendarTaskFailure{"zone refused"}));
  f.sync();
  // No frame pass has run in this test, so the queue still holds every dialog since the start, in
  // the order of the outcomes above.
  const Shown shown = take_shown(f);
  EXPECT_EQ(shown.dialogs,
            (std::vector<std::pair<std::string, std::string>>{
                {"Calendar Update Failed", "The calendar was deleted, but the calendar list could not be reloaded: timeout"},
                {"Calendar Update Failed",
                 "The calendar was created, but its text settings could not be saved: busy. Edit the calendar to set them."},
                {"Google Calendar", "This Google account has no calendars with event access."},
                {"Calendar Update Failed", "quota reached"},
                {"Calendar Update Failed", "zone refused"}}));
  // An added external calendar and a density refresh reload the windows.
  const int reloads = f.calendar->window_reloads;
  complete(Outcome(veltan::ExternalCalendarAdded{}));
  f.sync();
  complete(Outcome(veltan::DensityRefresh{}));
  f.sync();
  // One reload for each of the two outcomes.
  EXPECT_EQ(f.calendar->window_reloads, reloads + 2);
  // Event rows: another account's change nothing; the signed-in owner's go
  // into the store with their texts into the list, every loaded window is
  // forgotten and the month page follows in the same update.
  {
    qcal::EventWindowApplication window;
    window.zone_name = "UTC";
    window.calendars = qcal::calendar_store_calendar_rows(h.store);
    window.first_day = 20000;
    window.end_day = 20031;
    window.key = "w";
    window.version = "current";
    ASSERT_EQ(qcal::apply_event_window(h.store, std::move(window)), qcal::WindowApplyOutcome::Swapped);
  }
  // Confirms that a window is loaded before the rows arrive. The zero expected later would prove
  // nothing otherwise.
  ASSERT_EQ(qcal::calendar_store_window_count(h.store), 1u);
  qcal::EventRow brought(32);
  brought[0] = "ev-rows";
  brought[6] = "Brought along";
  brought[9] = "1738573200000";
  brought[10] = "1738576800000";
  const int ticks_before = f.calendar->mutation_ticks;
  complete(Outcome(veltan::CalendarEventRows{"uuid-b", {"Asia/Tokyo", "Tokyo"}, {brought}}));
  f.sync();
  EXPECT_EQ(qcal::calendar_store_window_count(h.store), 1u);
  EXPECT_EQ(calendar_list_snapshot(h.session.cache)->working_time_zone->first, "Europe/Oslo");
  EXPECT_EQ(f.calendar->mutation_ticks, ticks_before);
  complete(Outcome(veltan::CalendarEventRows{"uuid-a", {"Asia/Tokyo", "Tokyo"}, {brought}}));
  f.sync();
  EXPECT_EQ(qcal::calendar_store_window_count(h.store), 0u);
  EXPECT_EQ(*calendar_list_snapshot(h.session.cache)->working_time_zone,
            (std::pair<std::string, std::string>{"Asia/Tokyo", "Tokyo"}));
  // The tick comes in the same update that stored the rows, so the month page does not show old
  // content until some later wake.
  EXPECT_EQ(f.calendar->mutation_ticks, ticks_before + 1);
  EXPECT_TRUE(qcal::calendar_store_find_event_row(h.store, "ev-rows").has_value());
  // The two request flags are taken once each.
  h.calendar_change_follow_up->store(true);
  h.external_calendar_reload->store(true);
  EXPECT_TRUE(f.host->wants_update());
  f.sync();
  // Read after the update that took both flags. The following update must leave this value alone,
  // which shows that the flags were cleared.
  const int ticks = f.calendar->mutation_ticks;
  EXPECT_GE(ticks, 1);
  EXPECT_EQ(f.calendar->window_reloads, reloads + 3);
  f.sync();
  EXPECT_EQ(f.calendar->mutation_ticks, ticks);
  EXPECT_FALSE(f.host->wants_update());
}

// Pages leave the id of an event to open in their own cell, and the update empties the cells. A
// cell left filled would open the same dialog again on every update.
TEST(EventHandoff, SummaryRequestsOpenInCellOrderOnce) {
  Fixture f;
  f.handles.overlay_handles = ov::app_runtime_new();
  f.start();
  f.sync();
  const PageStates& pages = f.host->pages();
  qcal::EventRow row(32);
  row[0] = "ev-w";
  row[6] = "Week event";
  row[9] = "1738573200000";
  row[10] = "1738576800000";
  qcal::calendar_store_upsert_event_row(pages.handles.store, row);
  pages.week.event_requests->set({"ev-w"});
  // Set after the week's request but opened before it: the order follows the pages and not the
  // time of the request.
  pages.agenda.event_requests->set({"gone"});
  f.sync();
  const Shown shown = take_shown(f);
  ASSERT_EQ(shown.dialogs.size(), 2u);
  // Agenda's request first: its event is gone; then the week's event.
  EXPECT_EQ(shown.dialogs[0].second, "This event is no longer available.");
  EXPECT_EQ(shown.dialogs[1].first, "Event");
  EXPECT_NE(shown.dialogs[1].second.find("Week event"), std::string::npos);
  EXPECT_TRUE(pages.week.event_requests->get().empty());
  f.sync();
  EXPECT_EQ(take_shown(f).dialogs.size(), 2u);  // nothing new queued
}

// A request made without a ready session has to survive until there is one, and is then served a
// single time.
TEST(AccountStatusCheck, StartsOncePerRequestWhileReady) {
  Fixture f;
  f.start();
  f.status_check_requested = true;
  f.sync();  // signed out: the request waits
  EXPECT_TRUE(f.status_check_requested);
  f.account = "uuid-a";
  f.ready = ready_session("uuid-a");
  f.sync();
  EXPECT_FALSE(f.status_check_requested);
  EXPECT_EQ(f.status_checks->get_future().get(), "uuid-a");  // ran once on a worker
  f.sync();  // no new request: nothing more (a second run would set the promise twice)
}

// The month and agenda views' double taps and ranges: only the shown
// view's gesture opens the Add Event dialog, and only with a session and the
// setting on; every pending gesture is taken either way.
TEST(AppHostGestures, ShownViewsGestureOpensAddEventOthersAreDropped) {
  // Both views get a double tap and a range in every row. The expected list shows which of the
  // four gestures may open a dialog.
  struct Row {
    const char* name;
    ShellPage page;
    bool session;
    bool double_tap_setting;
    bool long_tap_setting;
    std::vector<std::string> opened;
    bool range_enabled;
  };
  // The range is handled before the double tap. Week shows neither of the two views, so nothing
  // opens there. Each setting removes only its own gesture, and a missing session removes both.
  const Row rows[] = {
      {"month page", ShellPage::CalendarMonth, true, true, true,
       {"add_event_dialog:2:739003-739008", "add_event_dialog:2:739001-0"}, true},
      {"agenda page", ShellPage::CalendarAgenda, true, true, true,
       {"add_event_dialog:0:739005-739009", "add_event_dialog:0:739002-0"}, true},
      {"week page", ShellPage::CalendarWeek, true, true, true, {}, true},
      {"double tap off", ShellPage::CalendarMonth, true, false, true, {"add_event_dialog:2:739003-739008"}, true},
      {"long tap off", ShellPage::CalendarMonth, true, true, false, {"add_event_dialog:2:739001-0"}, false},
      {"signed out", ShellPage::CalendarMonth, false, true, true, {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    f.account = "user-1";
    // The account stays set in the signed-out row and only the ready session is missing, so it is
    // the credentials that decide.
    if (r.session) f.ready = ready_session("user-1");
    f.settings.double_tap_create_event = r.double_tap_setting;
    f.settings.long_tap_create_event = r.long_tap_setting;
    f.start();
    f.sync();
    // Set after the first update, whose reset would otherwise come between the gestures and the
    // update that is to take them.
    f.set_page(r.page);
    const PageStates& pages = f.host->pages();
    // Ranges are kept as dragged: the agenda's runs from a later day back.
    pages.month.view_state->with([](qcal::MonthViewStateData& d) {
      d.double_tapped_day = 739001;
      d.confirmed_range = {739003, 739008};
    });
    pages.agenda.view_state->with([](qcal::MonthViewStateData& d) {
      d.double_tapped_day = 739002;
      // Dragged backwards. The dialog receives the days in ascending order, 739005 to 739009, so
      // the sorting happens when the gesture is taken.
      d.confirmed_range = {739009, 739005};
    });
    f.sync();
    EXPECT_EQ(f.handled, r.opened);
    // Both views are checked, whichever was shown. A gesture left behind in the hidden one would
    // open a dialog when the user changes to that page.
    for (qcal::MonthViewState* state : {pages.month.view_state.get(), pages.agenda.view_state.get()}) {
      EXPECT_FALSE(qcal::month_view_take_double_tap(*state).has_value());
      EXPECT_FALSE(qcal::month_view_take_confirmed_range(*state).has_value());
      // Dragging a range is possible only with the long tap setting and a session, and this
      // reaches both views independently of the page shown.
      EXPECT_EQ(state->with([](const qcal::MonthViewStateData& d) { return d.range_enabled; }), r.range_enabled);
    }
  }
}

// Waits for an answer that the test sends when it wants. If the sender goes away without sending,
// the result is empty and the job ends with an error instead of waiting on.
daxo::async::Task<daxo::Result<NotificationCounts>> count_reply(
    daxo::async::OneshotReceiver<daxo::Result<NotificationCounts>> rx) {
  auto v = co_await std::move(rx);
  if (!v) co_return daxo::make_error_static("job dropped");
  co_return std::move(*v);
}

// An account switch through the update: late results of the first account
// are dropped by the notifications, contacts and profile steps, and each page
// starts over for the second account.
TEST(AccountPages, LateResultsOfThePreviousAccountAreDroppedByEveryPage) {
  struct Recorded {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<daxo::async::OneshotSender<daxo::Result<NotificationCounts>>> counts;
  };
  // Shared between the test and the job service. Its lock covers the list of calls and the
  // senders, since the jobs need not run on the test's thread.
  auto rec = std::make_shared<Recorded>();
  Fixture f([rec](HostConfig& c) {
    c.services.notification_count_job = [rec](zrcore::SessionCredentials s) {
      auto [tx, rx] = daxo::async::oneshot<daxo::Result<NotificationCounts>>();
      std::lock_guard g(rec->lock);
      rec->calls.push_back("count:" + s.user_uuid);
      // The sender is kept, so the count job stays open until the test answers it. This is what
      // lets the first account's reply arrive after the switch.
      rec->counts.push_back(std::move(tx));
      return count_reply(std::move(rx));
    };
  });
  // Signed out, nothing is counted.
  f.start();
  f.sync();
  EXPECT_TRUE(rec->calls.empty());

  f.account = "uuid-a";
  f.ready = ready_session("uuid-a");
  f.sync();
  f.set_page(ShellPage::Contacts);
  f.sync();
  EXPECT_EQ(f.host->notifications().state->get().owner_key, "uuid-a");
  const ProfilePages& pages = f.host->profile_pages();
  // Returns a copy made under the lock, so the checks work on a consistent state while the page
  // goes on.
  const auto contacts_state = [&] {
    std::lock_guard g(pages.contacts->state->lock);
    return pages.contacts->state->value;
  };
  EXPECT_EQ(contacts_state().owner, "uuid-a");
  // A's contacts answer, but B signs in before the update takes it; A's count
  // is still running.
  {
    relationships::RelationshipsSnapshot a;
    a.accepted.push_back(relationships::AcceptedContact{{"k-a", "A's friend"}, nullptr, nullptr, false});
    std::lock_guard g(pages.contacts->slot->lock);
    pages.contacts->slot->completed.emplace(relationships::ContactsSlot::element_type::Completed{
        relationships::ContactsTaskResult(relationships::ContactsLoaded{std::move(a), "Contacts loaded."}), 0});
  }
  EXPECT_TRUE(f.host->wants_update());
  // Changed before the next update, which therefore meets the new account and the finished result
  // of the old one together.
  f.account = "uuid-b";
  f.ready = ready_session("uuid-b");
  f.sync();
  {
    std::lock_guard g(rec->lock);
    ASSERT_EQ(rec->counts.size(), 2u);
    // The first entry is the first account's job. Its answer of 7 unread arrives when the second
    // account is already signed in.
    rec->counts[0].send(NotificationCounts{7, 0, 7});
  }
  f.sync();
  const vessa::NotificationsPageState n = f.host->notifications().state->get();
  EXPECT_EQ(n.owner_key, "uuid-b");
  EXPECT_EQ(n.overall_unread, 0);
  // Zero alone could be a real answer. That the counts are not known shows that the late reply was
  // ignored and the second account's own job has not answered yet.
  EXPECT_FALSE(n.counts_known);
  const relationships::ContactsPageState contacts = contacts_state();
  EXPECT_EQ(contacts.owner, "uuid-b");
  if (contacts.snapshot) {
    for (const auto& a : contacts.snapshot->accepted) EXPECT_NE(a.texts[0], "k-a");
  }
  std::lock_guard g(rec->lock);
  // One job per account: dropping the late reply did not start another.
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"count:uuid-a", "count:uuid-b"}));
}

// A dialog may use its registry from its work check and from its
// destructor, also when the walk held its last reference.
struct IdleProbe : DialogProbe {
  bool has_work() const override { return false; }
};

// Calls back into its registry at the two most awkward moments, while it is being asked and while
// it is being destroyed. Both would block for good if the registry held its lock around them.
class RegistryTouchingProbe : public DialogProbe {
 public:
  RegistryTouchingProbe(DialogRegistry<DialogProbe>& registry, std::shared_ptr<DialogProbe>* owner, bool work,
                        int* destroyed)
      : registry_(registry), owner_(owner), work_(work), destroyed_(destroyed) {}
  ~RegistryTouchingProbe() override {
    ++*destroyed_;
    // A walk and a registration from the destructor.
    (void)registry_.any_pruned([](const DialogProbe&) { return false; });
    // Nobody else owns this probe, so it is gone by the end of the statement. Its entry stays
    // behind as a dead one and counts in the size until the next walk.
    registry_.add(std::make_shared<IdleProbe>());
  }
  bool has_work() const override {
    // Asking for the size takes part in the registry's own locking, so it can succeed here only if
    // the walk is not holding the lock.
    sizes_seen.push_back(registry_.size());
    // The owner lets go while asked: the walk now holds the last reference.
    if (owner_) owner_->reset();
    return work_;
  }
  // Shared by all instances, since a probe may be gone before the test reads the sizes. The test
  // clears it before the walk.
  static inline std::vector<std::size_t> sizes_seen;

 private:
  DialogRegistry<DialogProbe>& registry_;
  std::shared_ptr<DialogProbe>* owner_;
  bool work_;
  int* destroyed_;
};

TEST(DialogRegistry, ProbesAndDestructorsUseTheRegistryWithoutDeadlock) {
  DialogRegistry<DialogProbe> registry;
  int destroyed = 0;
  std::shared_ptr<DialogProbe> first, second;
  // Receives the address of the test's own pointer and lets go of it when asked. It also answers
  // that it has no work, so the walk goes on to the second probe.
  first = std::make_shared<RegistryTouchingProbe>(registry, &first, false, &destroyed);
  second = std::make_shared<RegistryTouchingProbe>(registry, nullptr, true, &destroyed);
  registry.add(first);
  registry.add(second);
  RegistryTouchingProbe::sizes_seen.clear();
  EXPECT_TRUE(registry.any_pruned([](const DialogProbe& p) { return p.has_work(); }));
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(destroyed, 1);  // after the walk, outside its lock
  // Both probes were asked while two entries existed. The first had not been removed yet when the
  // second was asked, because it was destroyed after the walk.
  EXPECT_EQ(RegistryTouchingProbe::sizes_seen, (std::vector<std::size_t>{2, 2}));
  // The destructor's own walk pruned the dead entry; its registration (of a
  // dialog nobody holds) is pruned by the next walk.
  EXPECT_EQ(registry.size(), 2u);
  // Removes the dead entry that the destructor left behind and keeps the second probe.
  EXPECT_FALSE(registry.any_pruned([](const DialogProbe&) { return false; }));
  EXPECT_EQ(registry.size(), 1u);
  second.reset();
  EXPECT_EQ(destroyed, 2);
  // The predicate accepts anything, but there is no live dialog left to offer it: the second
  // probe's destructor removed its own entry and left a dead one. The answer is false and the list
  // ends empty.
  EXPECT_FALSE(registry.any_pruned([](const DialogProbe&) { return true; }));
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace daxo_app_shared::host

#include "core/zrCore/sign_in/sign_in.hpp"
#include "host/app/host_dialogs.hpp"
#include "host/app/sign_in_results.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {
namespace {

// One known server error gets a friendlier title and text. All others are shown under the general
// failure title.
TEST(SignInPorts, AccountErrorTexts) {
  const std::string heavy(ui_text(TextId{2, 20}));
  const std::string failed(ui_text(TextId{14, 31}));
  const struct {
    std::string error, title, body;
  } cases[] = {
      {"total system users exceeded", "tovra.cal", heavy},
      {"  Total System USERS exceeded\n", "tovra.cal", heavy},
      {"total system users exceeded!", failed, "total system users exceeded!"},
      {" Email already registered ", failed, " Email already registered "},
      {"", failed, ""},
  };
  for (const auto& c : cases) {
    AccountErrorTexts texts = account_error_texts(c.error);
    EXPECT_EQ(texts.title, c.title) << c.error;
    EXPECT_EQ(texts.body, c.body) << c.error;
  }
}

// Two kinds of success are applied differently. A snapshot is only compared with the current
// sign-in generation, while the other kind writes a session into the client state and raises the
// applied flag.
TEST(SignInPorts, ApplySignInSuccessComparesSnapshotsAndInstallsSessions) {
  std::uint64_t generation = 0;
  {
    ClientStateLock client = lock_client_state();
    // The generation is process-wide and may have been moved by other tests, so it is read and not
    // assumed to be zero.
    generation = client->sign_in_generation;
  }
  (void)zrcore::take_session_applied();
  SignInSuccess snapshot;
  snapshot.kind = 1;
  snapshot.sign_in_generation = generation;
  EXPECT_TRUE(apply_sign_in_success(snapshot));
  // One ahead of the current value, so the snapshot belongs to a different sign-in and is refused.
  snapshot.sign_in_generation = generation + 1;
  EXPECT_FALSE(apply_sign_in_success(snapshot));
  EXPECT_FALSE(zrcore::take_session_applied());  // a snapshot installs nothing

  SignInSuccess install;
  install.session.primary_login_identifier = "ann@example.com";
  install.session.session_token = "tok";
  install.session.user_uuid = "u-1";
  install.session.account_state = "active";
  install.session.calendar_account_identity = R"({"k":1})";
  // A negative marker, to show that the sign survives storage in an unsigned field: it is kept as
  // 0xFFFFFFFF and reads back as -1.
  install.session.role_marker = -1;
  EXPECT_TRUE(apply_sign_in_success(install));
  EXPECT_TRUE(zrcore::take_session_applied());
  {
    ClientStateLock client = lock_client_state();
    EXPECT_EQ(client->session_phase, zrcore::kSessionPhaseReady);  // derived: all three texts set
    EXPECT_EQ(client->session_token, "tok");
    ASSERT_TRUE(client->account_record.has_value());
    EXPECT_EQ(client->account_record->p1, R"({"k":1})");
    EXPECT_EQ(client->account_value, 0xFFFFFFFFu);
    // The record reads back as it was installed.
    EXPECT_EQ(zrcore::outcome_from_client_state(*client).calendar_account_identity, R"({"k":1})");
    EXPECT_EQ(zrcore::outcome_from_client_state(*client).role_marker, -1);
    // The state is cleared for the tests that follow, but the generation goes on by one. Setting
    // it back would let a result from this test match a later sign-in.
    const std::uint64_t next = client->sign_in_generation + 1;
    *client = ClientState{};
    client->sign_in_generation = next;
  }
}

}  // namespace
}  // namespace daxo_app_shared::host
