// The shell of the main window: the view build that mounts every page root,
// the window chrome, both app bars, the drawer layer and the diagnostics
// overlay into a fresh controller, and the page router that the host's
// update runs once per frame on that tree. The host reaches both through
// `ShellView`, its shell view port.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/app/app_host.hpp"
#include "host/app/page_states.hpp"
#include "shell/app_bar.hpp"
#include "shell/chrome.hpp"
#include "shell/demo_dialog.hpp"
#include "shell/drawers/drawer_container.hpp"
#include "shell/event_search.hpp"
#include "shell/hints.hpp"
#include "shell/pages/calendar_section.hpp"
#include "shell/pages/contacts_section.hpp"
#include "shell/pages/create_account_section.hpp"
#include "shell/pages/login_section.hpp"
#include "shell/pages/onboarding_section.hpp"
#include "shell/pages/page_roots.hpp"
#include "shell/pages/profile_section.hpp"
#include "shell/pages/reminders_section.hpp"
#include "shell/pages/settings_section.hpp"
#include "shell/pages/verify_section.hpp"
#include "shell/pages/wellbeing_section.hpp"
#include "shell/pages/habit_detail_section.hpp"
#include "shell/pages/notifications_section.hpp"
#include "shell/pages/posts_section.hpp"
#include "shell/dialogs/events/event_save_completion.hpp"

namespace daxo_app_shared::shell {

namespace rt = daxo::quorrel_app::runtime;

// What the shell reads of services it does not own. Every unset entry has a
// program default (see `with_shell_defaults`).
struct ShellPorts {
  EventSearchJob search_job;
  SearchSessionSource search_session;
  SearchInputFactory search_input;
  std::shared_ptr<DrawerBuilders> drawers;
  std::function<void()> open_feedback_dialog;
  std::function<bool()> account_has_no_calendars;
  std::function<bool()> notifications_have_unread;
  std::function<bool()> signed_in;
  std::function<AppLanguage()> language;
  // The user key of a ready session (none otherwise) and the secure storage
  // read of the first-event progress (none without native services).
  std::function<std::optional<std::string>()> ready_user_key;
  std::function<SecureRead()> secure_read;
  // The chrome switch (app bars shown) and the header's menu button.
  std::function<bool()> chrome_shown;
  std::function<bool()> with_menu_button;
  // Draws the title bar and resize bands whatever the host's view options
  // say (the program's window is borderless); none: the view options decide.
  std::optional<bool> client_decorations;
  // The text of the title bar's label.
  std::string window_title = "tovra.cal";
  ShellClock clock;
  bool animate = true;
  // Milliseconds since 1970 (UTC) for the calendar views' today; none: the
  // system clock.
  std::function<std::int64_t()> wall_clock_ms;
  // The sign-in progress the sign-in page follows (default: the client
  // state's) and the operations behind its buttons. An unset
  // `open_create_account` forgets the stored session and shows the
  // create-account page.
  std::function<zrcore::SessionSnapshot()> session_snapshot;
  SignInActions sign_in;
  // Runs the account creation from the create-account form (none: inert).
  std::function<void()> submit_create_account;
  VerifyActions verify;
  // Saves the account details, and runs after each name change (the
  // sign-in progress follows the names while the identity is pending).
  std::function<void()> submit_account_details;
  // Called with both names as typed, while the form's lock is held.
  std::function<void(std::string_view first_name, std::string_view last_name)> account_names_changed;
  // The contacts service behind the contacts page (none: an empty page with
  // inert buttons).
  std::shared_ptr<ContactsService> contacts;
  // The services behind the profile, settings and devices, and reminders
  // pages (none: their empty pages).
  std::shared_ptr<ProfileService> profile;
  std::shared_ptr<SettingsService> settings;
  std::shared_ptr<RemindersService> reminders;
  // The two reminder change counters (default: the calendar change
  // revision and the page refresh generation) and the UI wake-up.
  std::function<std::array<std::uint64_t, 2>()> reminder_change_counters;
  std::function<void()> wake;
  // The views of the agenda, day, week and year pages (none: empty pages;
  // the program's are `calendar_view_mounts()`).
  CalendarViewMounts calendar_views;
  // The owners of the wellbeing, habit detail, notifications and posts
  // pages (none: the page's lists show "Waiting for data.").
  std::shared_ptr<WellbeingService> wellbeing;
  std::shared_ptr<HabitDetailService> habit_detail;
  std::shared_ptr<NotificationsService> notifications;
  std::shared_ptr<PostsService> posts;
  // The user the posts page belongs to (default: the host's
  // `current_session_user_key`; empty when signed out).
  std::function<std::string()> session_user_key;
};
ShellPorts with_shell_defaults(ShellPorts ports);
// The search field: a text input with the "Search" placeholder and a
// trailing "close" icon that folds the box.
SearchInputFactory text_input_search_field();

// Everything one view build mounted, valid only in its controller.
struct ShellViewState {
  std::uint64_t controller_serial = 0;
  qc::WidgetId base_layer = 0;
  PageRoots page_roots{};
  // The calendar pages' views (0: none), indexed by page.
  std::array<qc::WidgetId, 5> calendar_views{};
  LoginSectionWidgets login;
  CreateAccountWidgets create_account;
  VerifySectionWidgets verify;
  OnboardingWidgets onboarding;
  ContactsSectionWidgets contacts;
  ProfilePageViews profile;
  PeerProfilePageViews peer_profile;
  SettingsPageViews settings;
  DevicesPageViews devices;
  qc::WidgetId reminders_list = 0;
  WellbeingSectionWidgets wellbeing;
  HabitDetailSectionWidgets habit_detail;
  NotificationsSectionWidgets notifications;
  PostsSectionWidgets posts;
  // The posts tabs beside the own profile (none without a posts owner).
  PostsSectionWidgets profile_posts;
  ProfilePostsSwitch profile_posts_switch;
  // The window size of the last routed frame.
  LogicalWindow window;
  WindowChromeWidgets chrome;
  AppBarView header_bar;
  AppBarView action_bar;
  DrawerContainerWidgets drawers;
  std::shared_ptr<DiagnosticsHistory> diagnostics_history;
  qc::WidgetId diagnostics_overlay = 0;
  rt::WindowRuntimeHandles runtime_handles;
  std::array<std::string, 4> example_dialog_texts;
  // Today in the calendar store's display zone and the Monday of its week
  // (day numbers), where the calendar views start from.
  std::int64_t today = 0;
  std::int64_t week_start = 0;
  std::shared_ptr<HintBubbleSlot> no_calendars_hint = std::make_shared<HintBubbleSlot>();
  std::shared_ptr<HintBubbleSlot> first_event_hint = std::make_shared<HintBubbleSlot>();
  bool client_decorations = false;
};

// The page's content rectangle: below the title bar (with decorations) and
// the header bar, above the calendar bar on pages with action items.
PixelRect shell_content_rect(LogicalWindow win, Insets insets, bool client_decorations, bool action_bar);

class ShellView final : public host::ShellViewPort {
 public:
  ShellView(ShellPorts ports, host::PageStates pages);

  bool build_shell_view(qc::Controller& controller, const ShellHandle& shell, const rt::WindowRuntimeHandles& handles,
                        std::uint8_t view_options, float scale) override;
  void drop_shell_view_state() override;
  std::uint8_t route_shell_frame(qc::Controller& controller, const ShellHandle& shell, const rt::FrameInfo& info,
                                 bool data_changed) override;
  void sync_shell_widgets(qc::Controller& controller, const ShellState& copy, const rt::FrameInfo& info) override;
  std::optional<std::uint8_t> header_back_action(ShellPage page) override;
  bool drawer_list_moving() override { return false; }
  // The app menu's theme row, while the app menu is open.
  std::optional<daxo::quorrel_overlay::runtime::LogicalRect> theme_menu_fallback_rect() override {
    return ports_.drawers ? ports_.drawers->app_menu_theme_row_rect() : std::nullopt;
  }
  // The mounted view of a calendar page (the host scrolls it and commits the
  // month view's selection through it) or the habit detail page's list (the
  // host scrolls it); none for other pages.
  std::optional<qc::WidgetId> page_view_widget(ShellPage page) override {
    if (!view_) return std::nullopt;
    qc::WidgetId id = 0;
    if (is_calendar_page(page)) {
      id = view_->calendar_views[static_cast<std::size_t>(page)];
    } else if (page == ShellPage::WellbeingHabitDetail) {
      id = view_->habit_detail.list;
    }
    return id != 0 ? std::optional<qc::WidgetId>(id) : std::nullopt;
  }

  const std::optional<ShellViewState>& view_state() const { return view_; }
  const ShellPorts& ports() const { return ports_; }
  const MonthSectionState& month_section() const { return month_section_; }
  const LoginSectionCells& login_cells() const { return login_cells_; }
  const CreateAccountCells& create_account_cells() const { return create_account_cells_; }
  const VerifySectionCells& verify_cells() const { return verify_cells_; }
  const OnboardingCells& onboarding_cells() const { return onboarding_cells_; }
  const ContactsSectionCells& contacts_cells() const { return contacts_cells_; }
  const ProfileSectionCells& profile_cells() const { return profile_cells_; }
  const SettingsSectionCells& settings_cells() const { return settings_cells_; }
  const RemindersSectionCells& reminders_cells() const { return reminders_cells_; }
  // What the reminders cycle reads around it, from the ports.
  RemindersContext reminders_context() const;
  // The reminders page has work for the next frame (false on other pages).
  bool reminders_page_needs_update(const ShellHandle& shell) const;
  const WellbeingSectionCells& wellbeing_cells() const { return wellbeing_cells_; }
  const NotificationsSectionCells& notifications_cells() const { return notifications_cells_; }
  const PostsSectionCells& posts_cells() const { return posts_cells_; }
  // The account-change resets of the wellbeing and habit detail pages: the
  // owners' resets and the wellbeing list's caches. UI thread.
  void reset_wellbeing_pages();
  // Opens the animation demo dialog on this view's overlay runtime; none
  // before a view build or without a runtime.
  std::optional<ov::OverlayId> open_animation_demo();

 private:
  void check_controller(const qc::Controller& controller) const;
  void mount_calendar_sections(qc::Controller& c, ShellViewState& v, const ShellHandle& shell, AppLanguage language);
  void mount_owned_sections(qc::Controller& c, ShellViewState& v, AppLanguage language);
  void owned_page_frame(qc::Controller& c, ShellPage page, AppLanguage language, const PixelRect& content,
                        LogicalWindow win);
  std::optional<std::string> habit_title(ShellPage page) const;
  void calendar_page_checks(qc::Controller& c, ShellPage page, Instant now);
  // The profile, settings, devices and reminders pages (account_pages.cpp).
  void mount_account_pages(qc::Controller& c, ShellViewState& v, AppLanguage language);
  void route_account_pages(qc::Controller& c, ShellViewState& v, ShellPage page, AppLanguage language,
                           const PixelRect& content, LogicalWindow win);
  Insets insets_of(const qc::Controller& controller) const;
  void layout_panels(qc::Controller& controller, const ShellState& snapshot, bool data_changed);
  void sync_hints(qc::Controller& controller, const ShellState& snapshot, bool chrome_shown);

  ShellPorts ports_;
  host::PageStates pages_;
  MonthSectionState month_section_;
  // The year view's press and Today request state, kept across view builds.
  qcal::MonthViewStateHandle year_view_state_ = qcal::make_month_view_state();
  LoginSectionCells login_cells_;
  CreateAccountCells create_account_cells_;
  VerifySectionCells verify_cells_;
  OnboardingCells onboarding_cells_;
  ContactsSectionCells contacts_cells_;
  ProfileSectionCells profile_cells_;
  SettingsSectionCells settings_cells_;
  RemindersSectionCells reminders_cells_;
  WellbeingSectionCells wellbeing_cells_;
  NotificationsSectionCells notifications_cells_;
  PostsSectionCells posts_cells_;
  std::optional<ShellViewState> view_;
};

// Hooks the reminders page into the host: its account-change reset, its
// work probe and the page refresh generation raised on resume. `view_slot`
// holds the view once it is made (the hooks read it when they run).
void wire_account_pages(host::HostConfig& config, std::shared_ptr<const std::weak_ptr<ShellView>> view_slot);

// The program's host with the shell frame: real settings, identity core and
// services, and this shell view.
// What a finished event save does to the program's pages: the changed
// identity into the month page's list, the revision raise with its load
// request, the month mutation tick, and for a created event the first-event
// hint completed for `ready_user` (none: no signed-in user), and a save
// whose result never came opens the unconfirmed-change dialog.
events::EventSaveEffects event_save_effects(const host::PageStates& pages,
                                            std::function<std::optional<std::string>()> ready_user);

std::unique_ptr<rt::Host> make_shell_app_host();

}  // namespace daxo_app_shared::shell
