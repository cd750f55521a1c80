#include "shell/shell.hpp"

#include "shell/dialogs/documents/document_menu.hpp"
#include "shell/dialogs/feedback/feature_survey.hpp"
#include "shell/dialogs/feedback/feedback_dialog.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/veltan/client/calendar_client.hpp"
#include "external_calendars/google_connect.hpp"
#include "external_calendars/records.hpp"
#include "host/app/calendar_pages.hpp"
#include "pages/onboarding_public_identity.hpp"
#include "host/app/header_profile_refresh.hpp"
#include "host/app/profile_images.hpp"
#include "pages/own_profile_result.hpp"
#include "pages/notifications/notification_count.hpp"
#include "pages/notifications/notifications_page.hpp"
#include "pages/posts/posts_feed.hpp"
#include "pages/settings_page.hpp"
#include "pages/settings_tasks.hpp"
#include "host/app/host_handles.hpp"
#include "host/app/user_metadata.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "analytics/analytics_ledger.hpp"
#include "client_task/client_task.hpp"
#include "shell/drawers/app_menu.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/event_handoff/event_delete.hpp"
#include "shell/dialogs/event_handoff/event_summary.hpp"
#include "shell/dialogs/event_handoff/event_view_frame.hpp"
#include "shell/dialogs/event_handoff/saved_change_recovery.hpp"
#include "session_cache/session_end.hpp"
#include "shell/dialogs/events/add_event.hpp"
#include "shell/dialogs/events/event_form.hpp"
#include "shell/dialogs/events/event_save_chain.hpp"
#include "shell/dialogs/events/picker_sheets.hpp"
#include "shell/dialogs/export_dialog/export_dialog.hpp"
#include "shell/dialogs/external_event/editor_dialog.hpp"
#include "shell/dialogs/import_dialog/import_dialog.hpp"
#include "shell/dialogs/working_zone_picker_ui.hpp"
#include "shell/drawers/search_results.hpp"
#include "shell/pages/profile_service.hpp"
#include "shell/pages/reminders/reminders_service.hpp"
#include "shell/pages/sign_in_dialogs.hpp"
#include "shell/pages/verify_actions.hpp"
#include "shell/dialogs/calendar/sharing/sharing_dialog.hpp"
#include "shell/pages/wellbeing_port.hpp"
#include "core/zrCore/sign_in/account_identity.hpp"
#include "core/zrCore/sign_in/google_sign_in.hpp"
#include "core/zrCore/sign_in/session_tasks.hpp"
#include "async_runtime/ui_wake.hpp"

namespace daxo_app_shared::shell {

namespace {

[[noreturn]] void stop_program(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

daxo::async::Task<daxo::Result<EventSearchRows>> calendar_service_search(zrcore::SessionCredentials session,
                                                                         std::string query) {
  daxo::Result<veltan::EventSearchHits> hits =
      co_await veltan::veltan_search_events_task(veltan::EventSearchJob(std::move(session), std::move(query)));
  if (!hits.ok()) co_return hits.error();
  EventSearchRows rows;
  for (auto& row : std::move(hits).value().rows) rows.push_back(std::vector<std::string>(row.begin(), row.end()));
  co_return rows;
}

// The window's backdrop in the theme's window colour.
class ShellBackdrop final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<ShellBackdrop>(); }
  std::string_view type_name() const override { return "daxo_app_shared::shell::ShellBackdrop"; }
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override {
    const appthemes::ThemeSnapshot theme = appthemes::current_theme();
    qc::PaintList list;
    daxo::quorrel_renderer::paint_box(list, local, m,
                                      linear_rgba(theme.window_background, 1), {});
    return list;
  }
};

}  // namespace

SearchInputFactory text_input_search_field() {
  return [](qc::Controller& c, qc::WidgetId parent, const std::string& placeholder,
            SearchBoxHooks hooks) -> std::optional<qc::WidgetId> {
    using daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput;
    auto input = std::make_unique<QuorrelTextInput>(
        QuorrelTextInput().with_placeholder(placeholder).with_on_change(
            [changed = std::move(hooks.text_changed)](std::string text) {
              if (changed) changed(text);
            }));
    if (const auto* close = daxo::quorrel_widgets::icons::icon_catalog_lookup("close")) {
      input->icon = close;
      input->icon_size = 16;
      input->on_icon_activate = std::move(hooks.close_pressed);
    }
    return qc::controller_add_child_widget(c, parent, {}, {}, std::move(input));
  };
}

ShellPorts with_shell_defaults(ShellPorts p) {
  if (!p.search_job) p.search_job = calendar_service_search;
  if (!p.search_session) p.search_session = default_search_session();
  if (!p.search_input) p.search_input = text_input_search_field();
  if (!p.account_has_no_calendars) p.account_has_no_calendars = [] { return host::account_has_no_calendars().load(); };
  if (!p.notifications_have_unread) p.notifications_have_unread = [] { return false; };
  if (!p.signed_in)
    p.signed_in = [] {
      ClientStateLock client = lock_client_state();
      return !client->user_uuid.empty();
    };
  if (!p.language) p.language = [] { return daxo_app_shared::local_settings().language; };
  if (!p.chrome_shown) p.chrome_shown = [] { return true; };
  if (!p.with_menu_button) p.with_menu_button = [] { return true; };
  if (!p.clock) p.clock = default_shell_clock();
  if (!p.session_snapshot) p.session_snapshot = [] { return read_session_snapshot(); };
  if (!p.ready_user_key)
    p.ready_user_key = []() -> std::optional<std::string> {
      ClientStateLock client = lock_client_state();
      std::optional<zrcore::SessionCredentials> ready = zrcore::ready_session_credentials(*client);
      if (!ready) return std::nullopt;
      return ready->user_uuid;
    };
  if (!p.session_user_key) p.session_user_key = [] { return host::current_session_user_key(); };
  if (!p.secure_read)
    p.secure_read = []() -> SecureRead {
      std::shared_ptr<const daxo::quorrel_app::native_services::NativeServices> services = native_services();
      if (!services || !services->secure_storage) return nullptr;
      return [storage = services->secure_storage](std::string_view key) { return storage->read(key); };
    };
  return p;
}

PixelRect shell_content_rect(LogicalWindow win, Insets in, bool deco, bool action_bar) {
  const float left = -win.w / 2 + in.left;
  const float right = win.w / 2 - in.right;
  const float top = -win.h / 2 + in.top + (deco ? 34.0f : 0.0f) + 60;
  const float bottom = win.h / 2 - in.bottom - (action_bar ? 60.0f : 0.0f);
  return PixelRect::from_edges(left, top, right, std::max(bottom, top));
}

ShellView::ShellView(ShellPorts ports, host::PageStates pages)
    : ports_(with_shell_defaults(std::move(ports))),
      pages_(std::move(pages)),
      month_section_(make_month_section_state(pages_.month)) {}

void ShellView::check_controller(const qc::Controller& controller) const {
  if (!view_) stop_program("shell widgets should be built before sync");
  // Widget ids restart in every controller: routing another tree is a bug.
  if (view_->controller_serial != controller.controller_serial) stop_program("shell view routed with another controller");
}

Insets ShellView::insets_of(const qc::Controller& c) const {
  return {c.viewport_inset_left, c.viewport_inset_right, c.viewport_inset_top, c.viewport_inset};
}

bool ShellView::build_shell_view(qc::Controller& c, const ShellHandle& shell, const rt::WindowRuntimeHandles& handles,
                                 std::uint8_t view_options, float) {
  const AppLanguage language = ports_.language();
  ShellPage page = ShellPage::Login;
  {
    std::lock_guard g(shell->lock);
    page = shell->state.page;
  }
  ShellViewState v;
  v.controller_serial = c.controller_serial;
  v.client_decorations = ports_.client_decorations.value_or(view_options != 0);
  v.runtime_handles = handles;
  v.example_dialog_texts = {std::string(translate(language, TextId{0, 12})), std::string(translate(language, TextId{1, 1})),
                            std::string(translate(language, TextId{20, 134})),
                            std::string(translate(language, TextId{20, 135}))};
  qc::LayoutParams base;
  base.z_index = -100;
  base.hit_mode = 0;
  v.base_layer = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, base, std::make_unique<ShellBackdrop>());
  // Today is the store's (its display zone, UTC without one), never the
  // system's local date.
  v.today = qcal::calendar_today(pages_.month.store);
  v.week_start = v.today - static_cast<std::int64_t>(daxo::quorrel_time::weekday_of(v.today));
  v.page_roots = mount_page_roots(c);
  mount_calendar_sections(c, v, shell, language);
  SignInActions sign_in = ports_.sign_in;
  if (!sign_in.open_create_account) {
    sign_in.open_create_account = [shell] {
      {
        ClientStateLock client = lock_client_state();
        zrcore_forget_session(client);
      }
      post_shell_command(shell, ShellCommand::navigate_to(ShellPage::CreateAccount));
    };
  }
  v.login = mount_login_section(c, v.page_roots[static_cast<std::size_t>(ShellPage::Login)], login_cells_, sign_in,
                                language);
  v.create_account = mount_create_account_section(c, v.page_roots[static_cast<std::size_t>(ShellPage::CreateAccount)],
                                                  create_account_cells_, ports_.submit_create_account, language);
  v.verify = mount_verify_section(c, v.page_roots[static_cast<std::size_t>(ShellPage::Verify)], verify_cells_,
                                  ports_.verify, language);
  v.onboarding = mount_onboarding_section(c, v.page_roots[static_cast<std::size_t>(ShellPage::Onboarding)],
                                          onboarding_cells_, ports_.session_snapshot(), ports_.submit_account_details,
                                          ports_.account_names_changed, language);
  v.contacts = mount_contacts_section(c, v.page_roots[static_cast<std::size_t>(ShellPage::Contacts)], contacts_cells_,
                                      ports_.contacts, language, ports_.animate);
  mount_account_pages(c, v, language);
  mount_owned_sections(c, v, language);
  v.chrome = mount_window_chrome(c, ports_.window_title);

  AppBarBuildArgs bar;
  bar.shell = shell;
  bar.animate = ports_.animate;
  bar.client_decorations = v.client_decorations;
  bar.search_input = ports_.search_input;
  bar.now = ports_.clock;
  bar.title = page_header_for_mode({language, habit_title(page)}, page).title;
  bar.variant = AppBarVariant::Leading;
  bar.with_menu_button = ports_.with_menu_button();
  v.header_bar = build_app_bar(c, bar);
  bar.title.clear();
  bar.variant = AppBarVariant::Trailing;
  bar.with_menu_button = false;
  bar.search_input = nullptr;
  v.action_bar = build_app_bar(c, bar);

  DrawerMountArgs drawers{shell, ports_.animate, ports_.open_feedback_dialog, ports_.clock, language};
  v.drawers = mount_drawer_container(c, drawers);
  if (ports_.drawers) {
    ports_.drawers->build_app_menu(c, v.drawers.app_menu_list);
    ports_.drawers->build_calendar_drawer(c, v.drawers.calendar_drawer_list);
  }
  v.diagnostics_history = std::make_shared<DiagnosticsHistory>();
  v.diagnostics_overlay = mount_diagnostics_overlay(c, v.diagnostics_history);
  view_ = std::move(v);
  return true;
}

void ShellView::mount_calendar_sections(qc::Controller& c, ShellViewState& v, const ShellHandle& shell,
                                        AppLanguage language) {
  const auto root = [&](ShellPage page) { return v.page_roots[static_cast<std::size_t>(page)]; };
  const CalendarMountContext context{&pages_, shell, year_view_state_, language, ports_.clock, ports_.wall_clock_ms,
                                     ports_.animate};
  const std::pair<ShellPage, const CalendarViewMount*> others[] = {{ShellPage::CalendarAgenda, &ports_.calendar_views.agenda},
                                                                    {ShellPage::CalendarDay, &ports_.calendar_views.day},
                                                                    {ShellPage::CalendarWeek, &ports_.calendar_views.week},
                                                                    {ShellPage::CalendarYear, &ports_.calendar_views.year}};
  for (const auto& [page, mount] : others) {
    if (!*mount) continue;
    if (const std::optional<qc::WidgetId> id = (*mount)(c, root(page), context)) {
      v.calendar_views[static_cast<std::size_t>(page)] = *id;
    }
  }
  v.calendar_views[static_cast<std::size_t>(ShellPage::CalendarMonth)] =
      mount_month_section(c, root(ShellPage::CalendarMonth), pages_.month, month_section_, language, ports_.clock,
                          ports_.wall_clock_ms);
}

// The pages whose data other subsystems own, in the pages' mount order:
// posts, wellbeing, habit detail, notifications.
void ShellView::mount_owned_sections(qc::Controller& c, ShellViewState& v, AppLanguage language) {
  const auto root = [&](ShellPage page) { return v.page_roots[static_cast<std::size_t>(page)]; };
  v.posts = mount_posts_section(c, root(ShellPage::PostsFeed), posts_cells_, ports_.posts != nullptr, language,
                                ports_.animate);
  v.wellbeing = mount_wellbeing_section(c, root(ShellPage::Wellbeing), wellbeing_cells_, ports_.wellbeing,
                                        v.runtime_handles, language);
  v.habit_detail = mount_habit_detail_section(c, root(ShellPage::WellbeingHabitDetail), ports_.habit_detail, language);
  v.notifications = mount_notifications_section(c, root(ShellPage::Notifications), notifications_cells_,
                                                ports_.notifications, v.runtime_handles, language, ports_.animate);
}

void ShellView::owned_page_frame(qc::Controller& c, ShellPage page, AppLanguage language, const PixelRect& content,
                                 LogicalWindow win) {
  ShellViewState& v = *view_;
  switch (page) {
    case ShellPage::PostsFeed:
      posts_section_frame(c, v.posts, posts_cells_, ports_.posts.get(),
                          ports_.posts ? ports_.session_user_key() : std::string(), content, win);
      break;
    case ShellPage::Wellbeing:
      wellbeing_section_frame(c, v.wellbeing, wellbeing_cells_, ports_.wellbeing.get(), language, content, win);
      break;
    case ShellPage::WellbeingHabitDetail:
      habit_detail_section_frame(c, v.habit_detail, ports_.habit_detail.get(), ports_.wellbeing.get(),
                                 wellbeing_cells_.ui, content, win);
      break;
    case ShellPage::Notifications:
      notifications_section_frame(c, v.notifications, notifications_cells_, ports_.notifications.get(), content, win);
      break;
    default:
      break;
  }
}

void ShellView::reset_wellbeing_pages() {
  if (ports_.habit_detail) ports_.habit_detail->cancel_load();
  if (ports_.wellbeing) ports_.wellbeing->reset_controller();
  wellbeing_section_reset(wellbeing_cells_);
}

std::optional<std::string> ShellView::habit_title(ShellPage page) const {
  if (page != ShellPage::WellbeingHabitDetail || !ports_.habit_detail) return std::nullopt;
  return ports_.habit_detail->habit_title();
}

void ShellView::calendar_page_checks(qc::Controller& c, ShellPage page, Instant now) {
  const qc::WidgetId view = view_->calendar_views[static_cast<std::size_t>(page)];
  switch (page) {
    case ShellPage::CalendarAgenda:
      calendar_page_frame(c, view, pages_.agenda);
      break;
    case ShellPage::CalendarDay:
      day_page_frame(c, view, pages_.day);
      break;
    case ShellPage::CalendarMonth:
      month_section_frame(c, view, pages_.month, month_section_, now);
      break;
    case ShellPage::CalendarWeek:
      calendar_page_frame(c, view, pages_.week);
      break;
    case ShellPage::CalendarYear:
      year_page_frame(c, view, pages_.month.store, pages_.year, year_view_state_);
      break;
    default:
      break;
  }
}

std::optional<ov::OverlayId> ShellView::open_animation_demo() {
  if (!view_ || !view_->runtime_handles.overlay_handles.runtime) return std::nullopt;
  return open_animation_demo_dialog(view_->runtime_handles.overlay_handles, ports_.language(), view_->window, ports_.clock);
}

void ShellView::drop_shell_view_state() { view_.reset(); }

std::optional<std::uint8_t> ShellView::header_back_action(ShellPage page) {
  const PageHeader header = page_header_for_mode({ports_.language(), habit_title(page)}, page);
  for (const AppBarItem& item : header.secondary_items) {
    if (item.form == AppBarItemForm::Action && (item.kind == 5 || item.kind == 6)) return item.kind;
  }
  return std::nullopt;
}

void ShellView::layout_panels(qc::Controller& c, const ShellState& snapshot, bool data_changed) {
  ShellViewState& v = *view_;
  const Insets insets = insets_of(c);
  // The search results first, so the panel is sized from the entries the
  // list holds.
  if (snapshot.event_search) {
    const qcal::CalendarStore& store = pages_.month.store;
    sync_search_results(c, v.drawers.search_results, event_search_rows_copy(*snapshot.event_search),
                        store_colour_lookup(store), qcal::calendar_display_time_zone(store));
  }
  DrawerFrameArgs args;
  args.snapshot = &snapshot;
  args.insets = insets;
  args.client_decorations = v.client_decorations;
  args.signed_in = ports_.signed_in();
  args.language = ports_.language();
  args.data_changed = data_changed;
  args.no_calendars = ports_.account_has_no_calendars();
  args.builders = ports_.drawers.get();
  layout_drawer_container(c, v.drawers, args);
  refresh_drawer_content(c, v.drawers, args);
}

std::uint8_t ShellView::route_shell_frame(qc::Controller& c, const ShellHandle& shell, const rt::FrameInfo& info,
                                          bool data_changed) {
  check_controller(c);
  ShellViewState& v = *view_;
  const Instant now = ports_.clock();
  const AppLanguage language = ports_.language();

  // 1. The event search.
  EventSearchStepArgs search{ports_.search_job, ports_.search_session, &pages_.month.store, ports_.animate, now};
  event_search_step(shell, search);

  // 2. The snapshot the rest of the frame reads.
  const ShellState snapshot = shell_state_copy(*shell);
  const ShellPage mode = snapshot.page;
  const bool calendar = is_calendar_page(mode);
  const bool chrome_shown = ports_.chrome_shown();
  CalendarBarInputs bar_inputs;
  bar_inputs.zoom_locked = false;
  if (mode == ShellPage::CalendarMonth) bar_inputs.month_title = month_section_title(month_section_, pages_.month, language);
  bar_inputs.unread_notifications = ports_.notifications_have_unread();
  const std::optional<PageHeader> actions = calendar_app_bar_actions(mode, bar_inputs);

  // 3.-6. Content rectangle, debug switch, page root.
  const LogicalWindow win = logical_window_of(c);
  v.window = win;
  const Insets insets = insets_of(c);
  const PixelRect content = shell_content_rect(win, insets, v.client_decorations, actions.has_value());
  if (snapshot.diagnostics_visible != c.ui_debug) {
    c.ui_debug = snapshot.diagnostics_visible;
    qc::controller_invalidate_all(c, 3);
  }
  const qc::WidgetId root = v.page_roots[static_cast<std::size_t>(mode)];
  place_widget_px(c, root, content, win);
  // 7. The current page's section: a calendar view fills the content.
  if (calendar) {
    // Relative to the page root's centre.
    if (const qc::WidgetId view = v.calendar_views[static_cast<std::size_t>(mode)]) {
      place_widget_px(c, view, {0, 0, content.w, content.h}, win);
    }
  }
  if (mode == ShellPage::Login) {
    login_section_frame(c, v.login, login_cells_, data_changed ? ports_.session_snapshot() : zrcore::SessionSnapshot{},
                        content, win, now, data_changed);
  }
  if (mode == ShellPage::CreateAccount) create_account_section_frame(c, v.create_account, create_account_cells_, content, win);
  if (mode == ShellPage::Verify) {
    const std::optional<zrcore::SessionSnapshot> progress =
        data_changed ? std::optional(ports_.session_snapshot()) : std::nullopt;
    verify_section_frame(c, v.verify, verify_cells_, progress ? &*progress : nullptr, language, content, win);
  }
  if (mode == ShellPage::Onboarding) {
    // A typed name changes the button's state too, whatever else changed.
    const bool typed = onboarding_cells_.details_changed->load();
    const std::optional<zrcore::SessionSnapshot> progress =
        data_changed || typed ? std::optional(ports_.session_snapshot()) : std::nullopt;
    onboarding_section_frame(c, v.onboarding, onboarding_cells_, progress ? &*progress : nullptr, content, win);
  }
  if (mode == ShellPage::Contacts) {
    contacts_section_frame(c, v.contacts, contacts_cells_, ports_.contacts.get(), language, content, win);
  }
  route_account_pages(c, v, mode, language, content, win);
  owned_page_frame(c, mode, language, content, win);
  if (data_changed && calendar) calendar_page_checks(c, mode, now);

  // 8. App bars.
  const PageHeader header = page_header_for_mode({language, habit_title(mode)}, mode);
  const float top = -win.h / 2 + insets.top + (v.client_decorations ? 34.0f : 0.0f);
  AppBarFrameArgs hb;
  hb.shell = &shell;
  hb.header = &header;
  hb.animate = ports_.animate;
  hb.frame = {PixelRect::from_edges(-win.w / 2 + insets.left, top, win.w / 2 - insets.right, top + 60), win};
  hb.shown = chrome_shown;
  hb.with_menu_button = ports_.with_menu_button();
  hb.is_calendar_bar = false;
  hb.with_search = calendar;
  hb.language = language;
  hb.overlay = v.runtime_handles.overlay_handles.runtime ? &v.runtime_handles.overlay_handles : nullptr;
  app_bar_build(c, v.header_bar, hb);
  const PageHeader empty;
  AppBarFrameArgs ab = hb;
  ab.header = actions ? &*actions : &empty;
  const float bottom = win.h / 2 - insets.bottom;
  ab.frame = {PixelRect::from_edges(-win.w / 2 + insets.left, bottom - 60, win.w / 2 - insets.right, bottom), win};
  ab.shown = chrome_shown && actions.has_value();
  ab.with_menu_button = false;
  ab.is_calendar_bar = true;
  ab.with_search = false;
  app_bar_build(c, v.action_bar, ab);

  // 9.-11. Window chrome.
  update_window_chrome(c, v.chrome, {insets, v.client_decorations, info.maximized, info.always_on_top});

  // 12. Hints and the no-calendars pulse on the header's calendar button.
  sync_hints(c, snapshot, chrome_shown);

  // 15. The current page's root alone is shown.
  for (std::size_t i = 0; i < v.page_roots.size(); ++i) set_widget_visible(c, v.page_roots[i], v.page_roots[i] == root);

  // 16. Drawer layer.
  layout_panels(c, snapshot, data_changed);

  // 17. Diagnostics.
  update_diagnostics_overlay(c, v.diagnostics_overlay, *v.diagnostics_history, snapshot, v.client_decorations,
                             insets.right, insets.top);
  return snapshot.dark_theme ? 1 : 0;
}

void ShellView::sync_hints(qc::Controller& c, const ShellState& snapshot, bool chrome_shown) {
  ShellViewState& v = *view_;
  const AppLanguage language = ports_.language();
  const Insets bounds = insets_of(c);
  const bool no_calendars = ports_.account_has_no_calendars();
  const ov::OverlayHandles* overlay = v.runtime_handles.overlay_handles.runtime ? &v.runtime_handles.overlay_handles : nullptr;
  const std::optional<qc::WidgetId> calendars_button = find_app_bar_anchor(v.header_bar, 1);
  sync_hint_bubble(*v.no_calendars_hint, overlay, calendars_button, chrome_shown && no_calendars && panels_at_rest(snapshot),
                   bounds, translate(language, TextId{9, 25}));
  FirstEventHintInputs in;
  in.ready_user_key = ports_.ready_user_key();
  in.read = ports_.secure_read();
  in.no_calendars = no_calendars;
  in.chrome_shown = chrome_shown;
  in.now = ports_.clock();
  sync_hint_bubble(*v.first_event_hint, overlay, find_app_bar_anchor(v.action_bar, 3),
                   first_event_hint_wanted(snapshot, in), bounds, translate(language, TextId{9, 28}));
  if (calendars_button) {
    const bool wanted = chrome_shown && no_calendars;
    using daxo::quorrel_widgets::quorrel_button::QuorrelButton;
    if (auto* b = widget_as<QuorrelButton>(c, *calendars_button); b && (b->attention != 0) != wanted) {
      b->attention = wanted ? 1 : 0;
      qc::controller_invalidate_widget(c, *calendars_button);
    }
  }
}

void ShellView::sync_shell_widgets(qc::Controller& c, const ShellState& copy, const rt::FrameInfo&) {
  check_controller(c);
  layout_panels(c, copy, false);
  sync_hints(c, copy, ports_.chrome_shown());
  const Insets insets = insets_of(c);
  update_diagnostics_overlay(c, view_->diagnostics_overlay, *view_->diagnostics_history, copy,
                             view_->client_decorations, insets.right, insets.top);
}

namespace {

// The event dialogs' handles on the program's pages and sign-in.
handoff::EventDialogHandles program_event_dialog_handles(const host::PageStates& pages) {
  handoff::EventDialogHandles dialogs = handoff::event_dialog_handles(pages.month, pages.handles.session.cache,
                                                                      [] { return ready_session_credentials(); });
  dialogs.month_mutation_tick = pages.handles.calendar_change_follow_up;
  dialogs.sign_in_generation = [] { return lock_client_state()->sign_in_generation; };
  dialogs.external_store = pages.handles.external_calendars;
  dialogs.external_reload = pages.handles.external_calendar_reload;
  return dialogs;
}

}  // namespace

namespace {

daxo::async::Task<void> record_created_event(std::string account, std::string event_id) {
  analytics::analytics_record_calendar_event_created(account, event_id);
  co_return;
}

}  // namespace

events::EventSaveEffects event_save_effects(const host::PageStates& pages,
                                            std::function<std::optional<std::string>()> ready_user) {
  events::EventSaveEffects effects;
  effects.remember_changed_event = [month = pages.month](const std::string& identity) {
    host::remember_changed_event(month, identity);
  };
  effects.refresh_views = [month = pages.month] { host::bump_view_revision_and_refresh(month); };
  effects.month_mutation_tick = [handles = pages.handles] { host::host_month_mutation_tick(handles); };
  // The first saved event completes the first-event hint; the creation is
  // recorded for the analytics in the background (the ledger's write waits).
  effects.record_event_created = [ready_user = std::move(ready_user)](const std::string& identity) {
    std::optional<std::string> user = ready_user ? ready_user() : std::nullopt;
    if (!user) return;
    save_first_event_hint_progress(*user, true);
    detail::client_task_spawn(record_created_event(std::move(*user), identity));
  };
  // A save whose result never came is settled in the unconfirmed-change
  // dialog (Retry, Keep current state), which closes the editor once it
  // is; without such a change of the signed-in account the editor shows
  // the failure.
  effects.open_unconfirmed_change = [dialogs = program_event_dialog_handles(pages)](const ov::OverlayHandles& overlays,
                                                                                   ov::OverlayId editor) {
    return handoff::open_unconfirmed_change_dialog(dialogs, overlays, true, editor);
  };
  return effects;
}

namespace {

// The event editor's Save and Update run the save chain; its result, posted
// by the editor's frame, writes the store and asks the pages to follow.
void install_event_editor_save(const host::PageStates& pages) {
  events::set_event_editor_save([](const events::EventEditorContext& editor, bool close_after_save) {
    return events::save_event_and_reminders(editor, close_after_save);
  });
  const events::EventSaveEffects effects = event_save_effects(pages, []() -> std::optional<std::string> {
    std::optional<zrcore::SessionCredentials> ready = ready_session_credentials();
    if (!ready) return std::nullopt;
    return ready->user_uuid;
  });
  events::set_event_save_completion(
      [effects](const ov::OverlayHandles& overlays, const events::EventEditorContext& editor, ov::OverlayId dialog) {
        events::apply_event_save_result(overlays, editor, dialog, effects);
      });
}

}  // namespace

std::unique_ptr<rt::Host> make_shell_app_host() {
  // Every date field of the program opens the event dialogs' date sheets.
  events::install_event_date_sheet_parts();
  // The event editor's help texts ("Event type"), in every language.
  events::register_event_dialog_help();
  host::HostConfig config;
  host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  config.pages = pages;
  config.shell = shell_state_new();
  // The view, once it exists: its overlay runtime takes the dialogs.
  auto view_slot = std::make_shared<std::weak_ptr<ShellView>>();
  const auto view_overlays = [view_slot]() -> std::optional<daxo::quorrel_overlay::runtime::OverlayHandles> {
    const std::shared_ptr<ShellView> shell_view = view_slot->lock();
    if (!shell_view || !shell_view->view_state() || !shell_view->view_state()->runtime_handles.overlay_handles.runtime)
      return std::nullopt;
    return shell_view->view_state()->runtime_handles.overlay_handles;
  };
  {
    std::shared_ptr<host::CalendarPages> calendar_pages =
        host::program_calendar_pages(pages, config.shell, view_overlays);
    // An account change supersedes the load in flight, so no row of the
    // previous account reaches the next one's store.
    config.page_resets.month_sync = [weak = std::weak_ptr<host::CalendarPages>(calendar_pages)] {
      if (const auto p = weak.lock()) p->reset_for_account_change();
    };
    config.calendar = std::move(calendar_pages);
  }
  // The connected-calendar editor's saves and deletes: one slot, taken by
  // the event dialogs' host step.
  const external_event::EditorTaskHandles editor_tasks =
      external_event::editor_task_handles_new(pages.handles.external_calendars, pages.handles.external_calendar_reload);
  // The event dialogs: the view's Edit starts the hand-off, whose host step
  // opens the editor and the views' requests.
  {
    const handoff::EventDialogHandles dialogs = program_event_dialog_handles(pages);
    config.event_view.edit = [dialogs](const ov::OverlayHandles& overlays, ov::OverlayId view,
                                       const host::EventViewState& state) {
      handoff::recurring_edit_scope_dialog_frame(dialogs, overlays, state.event_id, view);
    };
    config.event_view.remove = [dialogs](const ov::OverlayHandles& overlays, ov::OverlayId view,
                                         const host::EventViewState& state) {
      handoff::confirm_event_delete_from_view(dialogs, overlays, state, view);
    };
    // The editor's Delete: its confirmation by the edit's scope, then the
    // deletion in the month page's deletion slot.
    events::set_event_editor_delete([dialogs](const events::EventEditorContext& editor,
                                              const ov::OverlayHandles& overlays, ov::OverlayId editor_dialog) {
      handoff::confirm_event_delete(dialogs, editor, overlays, editor_dialog);
    });
    // A connected calendar's event offers Delete when its calendar takes changes.
    config.event_view.external_calendar_writable =
        [slot = pages.handles.external_calendars](std::string_view calendar_id) -> std::optional<bool> {
      daxo::Result<external_calendars::ExternalCalendarStore> store = external_calendars::external_calendar_store_open(slot);
      if (!store.ok()) return std::nullopt;
      auto calendar = external_calendars::external_calendar_get(*store, calendar_id);
      if (!calendar.ok() || !*calendar) return std::nullopt;
      return (*calendar)->writable;
    };
    // A connected calendar's event: Edit opens the connected-calendar
    // editor in place of the view; its saves and deletes run on one slot
    // whose result the host step below takes.
    handoff::EventViewActions::Action external_edit = [tasks = editor_tasks](const ov::OverlayHandles& overlays,
                                                                             ov::OverlayId view,
                                                                             const host::EventViewState& state) {
      const daxo::quorrel_time::TimeZone* zone = daxo::quorrel_time::time_zone_at(state.display_zone);
      if (zone == nullptr) zone = daxo::quorrel_time::find_time_zone("UTC");
      const std::int64_t today = daxo::quorrel_time::utc_day_of_ms(daxo::quorrel_time::system_now_ms());
      external_event::open_external_event_dialog({tasks, overlays}, state.calendar_id, state.event_id, today, zone,
                                                 true, view);
    };
    config.event_view.frame = handoff::event_view_frame_port(
        {config.event_view.edit, config.event_view.remove, std::move(external_edit), config.event_view.remove});
    handoff::EventHandoffSteps steps;
    steps.open_event_summary = [month = pages.month, view_ports = config.event_view](
                                   const ov::OverlayHandles& o, const host::EventOpenRequest& request) {
      handoff::open_event_summary_dialog(month, o, request, view_ports);
    };
    config.services.open_event_summary_dialog = [view_ports = config.event_view](
                                                    const host::MonthPageState& month, const ov::OverlayHandles& o,
                                                    const host::EventOpenRequest& request) {
      handoff::open_event_summary_dialog(month, o, request, view_ports);
    };
    config.services.handle_event_edit_handoff = [dialogs, steps, editor_tasks](const host::MonthPageState&,
                                                                               const ov::OverlayHandles& overlays) {
      // The connected-calendar editor's finished save or delete.
      const bool taken = external_event::external_calendar_task_result_apply(editor_tasks, overlays);
      return handoff::handle_event_edit_handoff(dialogs, overlays, steps) || taken;
    };
    handoff::set_event_dialog_resets(config.page_resets, dialogs);
    // A finished task or a tap of the event dialogs asks for an update.
    config.services.page_probes = [dialogs, pages, editor_tasks, earlier = config.services.page_probes] {
      if ((earlier && earlier()) || handoff::event_dialogs_pending(dialogs) || editor_tasks.task->has_outcome())
        return true;
      for (const host::CalendarPageCells* page : {&pages.agenda, &pages.day, &pages.week}) {
        std::lock_guard guard(page->event_requests->lock);
        if (!page->event_requests->value.empty()) return true;
      }
      return false;
    };
  }
  install_event_editor_save(pages);
  {
    // New events: the gestures' double tap and drag, and the add-event
    // command of the calendar bar.
    events::AddEventPorts add;
    add.ready_session = [] { return ready_session_credentials(); };
    add.calendar_list = pages.handles.session.cache;
    add.store = pages.month.store;
    auto open = [add](const ov::OverlayHandles& overlays, const host::AddEventRequest& request) {
      events::AddEventAt at;
      if (request.first_day != 0) at.first_day = request.first_day;
      if (request.second_day != 0) at.last_day = request.second_day;
      at.controller = request.controller;
      at.month_view = request.month_view;
      if (overlays.runtime) (void)events::open_add_event_dialog(add, overlays, at);
    };
    config.services.open_add_event_dialog = open;
    config.commands.add_event = open;
  }
  {
    // The calendar bar's PDF action: the export dialog for the calendars the
    // drawer has ticked.
    export_dialog::ExportDialogSources sources;
    sources.session = [] { return ready_session_credentials(); };
    sources.account_key = [] { return host::current_session_user_key(); };
    sources.store = pages.month.store;
    sources.connected_calendars = [slot = pages.handles.external_calendars] {
      std::vector<external_calendars::ExternalCalendar> out;
      if (!slot || !external_calendars::connected_calendars_owner().ok()) return out;
      daxo::Result<external_calendars::ExternalCalendarStore> store = external_calendars::external_calendar_store_open(slot);
      if (!store.ok()) return out;
      daxo::Result<std::vector<external_calendars::ExternalCalendar>> listed = external_calendars::external_calendar_list(*store);
      if (listed.ok()) out = std::move(listed.value());
      return out;
    };
    config.commands.export_pdf = [sources](const ov::OverlayHandles& overlays) {
      if (overlays.runtime) (void)export_dialog::export_dialog_open(sources, overlays);
    };
  }
  ShellPorts ports;
  // The wellbeing pages' controller behind the page's port, the host's
  // wellbeing commands, marks and probe.
  {
    wellbeing::WellbeingPageHandles wellbeing_handles;
    // The habit detail page (page 18) opened from a habit's row.
    auto detail = std::make_shared<habit_detail::HabitDetailPageSlot>();
    ports.wellbeing =
        make_wellbeing_service(wellbeing_handles, habit_row_actions(wellbeing_handles, detail, config.shell));
    ports.habit_detail = make_habit_detail_service(wellbeing_handles, detail);
    config.commands.refresh_habit_detail = [wellbeing_handles, detail] {
      (void)habit_detail::habit_detail_refresh_if_due(*detail, wellbeing_handles);
    };
    wire_wellbeing_controller(config, wellbeing_handles);
  }
  // Another account's sign-in resets the contacts page in place.
  config.page_resets.contacts = [page = config.profile_pages.contacts] { relationships::contacts_page_reset(*page, {}); };
  // The window runtime opens a borderless window: the shell draws its frame.
  ports.client_decorations = true;
  ports.calendar_views = calendar_view_mounts();
  // The sign-in screens' actions reach the view (its forms and overlay
  // runtime) once the view exists; their results wait in the host's
  // sign-in handles.
  auto on_view_overlays = [view_slot](auto action) {
    return [view_slot, action] {
      const std::shared_ptr<ShellView> shell_view = view_slot->lock();
      if (shell_view && shell_view->view_state() && shell_view->view_state()->runtime_handles.overlay_handles.runtime)
        action(*shell_view, shell_view->view_state()->runtime_handles.overlay_handles);
    };
  };
  // The contacts page: the contacts module's state, tasks and rows, its
  // dialogs on the view's overlays.
  ports.contacts = make_contacts_service(ContactsPageHandles{
      config.profile_pages.contacts,
      [view_slot]() -> std::optional<ov::OverlayHandles> {
        const std::shared_ptr<ShellView> shell_view = view_slot->lock();
        if (!shell_view || !shell_view->view_state()) return std::nullopt;
        return shell_view->view_state()->runtime_handles.overlay_handles;
      },
      config.shell, [] { return ready_session_credentials(); }});
  const host::LoginPageHandles login = config.sign_in.login;
  ports.sign_in.submit_login = on_view_overlays(
      [login](ShellView& v, const ov::OverlayHandles& o) { submit_login(*v.login_cells().form, login, o); });
  ports.sign_in.open_google_sign_in =
      on_view_overlays([login](ShellView&, const ov::OverlayHandles& o) { open_google_sign_in_dialog(login, o); });
  ports.sign_in.open_forgot_password = on_view_overlays(
      [login](ShellView&, const ov::OverlayHandles& o) { (void)open_forgot_password_dialog(login, o); });
  ports.submit_create_account = on_view_overlays([login](ShellView& v, const ov::OverlayHandles& o) {
    submit_create_account(*v.create_account_cells().form, login, o);
  });
  ports.verify.return_to_sign_in = [] { zrcore::sign_in_to_existing_account(); };
  // The background session tasks the host starts: the account status check
  // and the recovery of a sign-in saved half way.
  config.services.check_account_status_change = [](zrcore::SessionCredentials session) {
    return zrcore::check_account_status_change(std::move(session));
  };
  config.services.account_recovery_task = [] { return zrcore::saved_sign_in_recovery_task(); };
  // The verify page's code check and code request, on the view's overlays.
  ports.verify.submit_code = on_view_overlays([cells = config.sign_in](ShellView& v, const ov::OverlayHandles& o) {
    submit_verification_code(*v.verify_cells().code, cells, o);
  });
  ports.verify.resend_code = on_view_overlays(
      [cells = config.sign_in](ShellView&, const ov::OverlayHandles& o) { resend_verification_code(cells, o); });
  ports.submit_account_details = on_view_overlays([cells = config.sign_in](ShellView& v, const ov::OverlayHandles& o) {
    submit_account_details(*v.onboarding_cells().form, cells, o);
  });
  ports.account_names_changed = [](std::string_view first, std::string_view last) {
    zrcore::remember_typed_account_names(first, last);
  };
  // The calendar drawer: its rows, check boxes and the selection they save.
  auto selection_memo = std::make_shared<host::CalendarSelectionRestoreMemo>();
  const SelectionStorage selection_storage = []() -> std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> {
    std::shared_ptr<const daxo::quorrel_app::native_services::NativeServices> services = native_services();
    return services ? services->secure_storage : nullptr;
  };
  const auto ready_user = []() -> std::string {
    ClientStateLock client = lock_client_state();
    std::optional<zrcore::SessionCredentials> ready = zrcore::ready_session_credentials(*client);
    return ready ? ready->user_uuid : std::string();
  };
  CalendarDrawerInputs drawer_inputs{[ready_user] { return !ready_user().empty(); }};
  drawer_inputs.import_row = true;
  ports.drawers = std::make_shared<CalendarDrawerBuilders>(CalendarDrawerContext{
      pages.handles, drawer_inputs, selection_storage,
      selection_memo, ready_user,
      []() -> std::optional<zrcore::SessionCredentials> {
        ClientStateLock client = lock_client_state();
        return zrcore::ready_session_credentials(*client);
      },
      [view_slot]() -> std::optional<daxo::quorrel_overlay::runtime::OverlayHandles> {
        const std::shared_ptr<ShellView> shell_view = view_slot->lock();
        if (!shell_view || !shell_view->view_state() ||
            !shell_view->view_state()->runtime_handles.overlay_handles.runtime)
          return std::nullopt;
        return shell_view->view_state()->runtime_handles.overlay_handles;
      },
      program_colour_picker_ports(),
      // "Google Calendar" connects an account in the browser.
      [] { return external_calendars::google_calendar_connect(); },
      // "Share": the calendar sharing dialog for the ready session.
      [](const CalendarRowTexts& row, const host::HostHandles& handles,
         const daxo::quorrel_overlay::runtime::OverlayHandles& overlays) {
        (void)sharing::open_calendar_sharing(overlays, row, handles, []() -> std::optional<zrcore::SessionCredentials> {
          ClientStateLock client = lock_client_state();
          return zrcore::ready_session_credentials(*client);
        });
      },
      // The import row: the import dialog, its colour button on the drawer's picker.
      [](const host::HostHandles& handles, const ov::OverlayHandles& overlays) {
        import_dialog::ImportDialogPorts import_ports;
        import_ports.pick_colour = [](const ov::OverlayHandles& o, std::string current,
                                      std::function<void(const std::string&)> chosen) {
          (void)open_colour_picker_dialog(o, current, std::move(chosen), program_colour_picker_ports());
        };
        import_ports.first_event_done = [](std::string_view owner) { save_first_event_hint_progress(owner, true); };
        (void)import_dialog::import_dialog_open(handles, overlays, std::move(import_ports));
      },
      // A writable Google calendar's add-event button: the editor on a new
      // event, its times in the calendars' display zone.
      [editor_tasks](const host::HostHandles& handles, const ov::OverlayHandles& overlays, const std::string& calendar_id) {
        const daxo::quorrel_time::TimeZone* zone = qcal::calendar_display_time_zone(handles.store);
        if (zone == nullptr) zone = daxo::quorrel_time::local_time_zone();
        const std::int64_t today = daxo::quorrel_time::today_in_zone(zone);
        external_event::open_external_event_dialog({editor_tasks, overlays}, calendar_id, std::nullopt, today, zone,
                                                   false, 0);
      }});
  // The account's first calendar: the first-event hint moves on and the
  // working time zone is asked for.
  config.services.first_calendar_created = [handles = pages.handles](const ov::OverlayHandles& overlays,
                                                                     const veltan::CalendarCreated& created) {
    save_first_event_hint_progress(created.owner_key, false);
    const auto ready = [] {
      ClientStateLock client = lock_client_state();
      return zrcore::ready_session_credentials(*client);
    };
    const std::optional<zrcore::SessionCredentials> session = ready();
    if (!session) return;
    std::optional<std::string> zone;
    if (auto list = host::calendar_list_snapshot_for_owner(handles.session.cache, created.owner_key);
        list && list->working_time_zone)
      zone = list->working_time_zone->second;
    veltan::open_working_time_zone_picker(
        veltan::WorkingTimeZonePickerState{*session, handles.calendar_action,
                                           std::make_shared<veltan::OverlayWorkingZonePickerUi>(overlays), ready},
        std::move(zone), [] { return daxo::quorrel_time::local_time_zone(); });
  };
  // A connected Google account's calendars, offered through the drawer task.
  config.services.open_google_calendar_chooser = [handles = pages.handles](const ov::OverlayHandles& overlays,
                                                                           veltan::GoogleCalendarsOffered offered) {
    open_google_calendar_chooser(handles, overlays, std::move(offered));
  };
  // The reminders page: the listing on the calendar service, its rows on
  // the month's store, a tap showing the event's view.
  ports.reminders = std::make_shared<reminders::ReminderListingService>(reminders::ReminderListingPorts{
      [] { return ready_session_credentials(); }, pages.month.store,
      [shell = config.shell](const std::string& id, const std::string& occurrence, const std::string& calendar,
                             std::int64_t start_ms) {
        post_shell_command(shell, ShellCommand::show_event_at(id, occurrence, calendar, start_ms));
      }});
  // The settings and linked devices pages, on the host's settings cells.
  daxo_app_shared::pages::SettingsPageContext settings;
  settings.pages = config.settings_pages;
  settings.shell = config.shell;
  settings.ports.overlays = [view_slot]() -> std::optional<daxo::quorrel_overlay::runtime::OverlayHandles> {
    const std::shared_ptr<ShellView> shell_view = view_slot->lock();
    if (!shell_view || !shell_view->view_state() || !shell_view->view_state()->runtime_handles.overlay_handles.runtime)
      return std::nullopt;
    return shell_view->view_state()->runtime_handles.overlay_handles;
  };
  // The app menu's Feedback button; the feature survey once per account,
  // and a survey answer left unconfirmed sent again once per run.
  ports.open_feedback_dialog = [overlays = settings.ports.overlays] {
    if (std::optional<ov::OverlayHandles> o = overlays()) (void)feedback::open_feedback_dialog(*o);
  };
  config.services.feature_survey_was_opened = [](const std::string& user) {
    daxo::Result<bool> presented = feedback::feature_survey_was_presented(user);
    if (presented.ok() && *presented) (void)feedback::resend_saved_survey_once(user);
    return presented;
  };
  config.services.open_feature_survey = [](const ov::OverlayHandles& overlays, const zrcore::SessionCredentials& session) {
    return feedback::open_feature_survey(overlays, session) == feedback::SurveyOpening::Deferred;
  };
  settings.ports.local_settings = [] { return daxo_app_shared::local_settings(); };
  settings.ports.session_cache = pages.handles.session.cache;
  // The account section reads the identity reply with the account identity
  // record's reader (the sign-in flows' one).
  daxo_app_shared::pages::set_account_details_reader(
      [](std::string_view json) -> daxo::Result<host::AccountDetails> {
        auto identity = zrcore::read_account_identity(json);
        if (!identity.ok()) return identity.error();
        const zrcore::AccountIdentity& a = identity.value();
        host::AccountDetails out;
        out.user_uuid = a.user_uuid;
        out.primary_email = a.primary_email;
        out.first_name = a.first_name;
        out.last_name = a.last_name;
        out.telephone = a.telephone;
        out.date_of_birth = a.date_of_birth;
        return out;
      });
  ports.settings = daxo_app_shared::pages::make_settings_service(settings);
  // The notification count: the host refreshes it through the service's
  // counts; the calendar bar's mark and the app menu's badge read it.
  config.services.notification_count_job = daxo_app_shared::pages::notification_count_job;
  ports.notifications = daxo_app_shared::pages::make_notifications_service(config.notifications, pages.month.store,
                                                                           [] { return host::current_session_user_key(); });
  config.page_resets.notifications = [page = config.notifications] {
    vessa::notifications_page_reset(page, host::current_session_user_key());
  };
  // The posts feed: its tabs start over on an account change, and a failed
  // "more" load's retry wakes the program while the posts are shown (the
  // posts page, and the own profile beside them).
  {
    const daxo_app_shared::pages::PostsFeedContext posts = daxo_app_shared::pages::posts_feed_context_new();
    ports.posts = std::make_shared<daxo_app_shared::pages::PostsFeedService>(posts);
    config.page_resets.posts = [posts] { daxo_app_shared::pages::posts_feed_reset_tabs(posts); };
    config.services.page_wake_nanos = [posts, shell = config.shell,
                                       earlier = config.services.page_wake_nanos]() -> std::optional<std::uint64_t> {
      std::optional<std::uint64_t> delay = earlier ? earlier() : std::nullopt;
      {
        std::lock_guard guard(shell->lock);
        if (shell->state.page != ShellPage::PostsFeed && shell->state.page != ShellPage::Profile) return delay;
      }
      const std::optional<qc::Instant> at = daxo_app_shared::pages::posts_next_retry(posts);
      if (!at) return delay;
      const qc::Instant now = qc::monotonic_now();
      const std::uint64_t own =
          *at <= now ? 0
                     : (at->secs - now.secs) * 1'000'000'000ull + at->nanos - now.nanos;
      return delay && *delay < own ? delay : std::optional<std::uint64_t>(own);
    };
  }
  ports.notifications_have_unread = [state = config.notifications.state] {
    std::lock_guard guard(state->lock);
    return state->value.overall_unread > 0;
  };
  // The app menu over the calendar drawer's builders, on the page context:
  // the header profile and its media cache, the ready session, the shell.
  {
    AppMenuContext menu;
    menu.page = host::page_context_new(pages.handles, config.shell);
    menu.page.ready_session = [] { return ready_session_credentials(); };
    menu.page.unread_notifications = [state = config.notifications.state] {
      std::lock_guard guard(state->lock);
      return static_cast<std::uint64_t>(std::max<std::int64_t>(state->value.overall_unread, 0));
    };
    menu.animate = ports.animate;
    menu.ports.overlays = settings.ports.overlays;
    menu.ports.record_screen = [](std::string_view screen) { analytics::analytics_record_screen_opened(screen); };
    menu.ports.open_document = [](AppMenuEntryKind kind, AppLanguage language, const ov::OverlayHandles& overlays) {
      if (kind == AppMenuEntryKind::About) return documents::open_about_dialog(overlays);
      documents::document_dialog_text(
          overlays, kind == AppMenuEntryKind::Terms ? documents::DocumentSet::Terms : documents::DocumentSet::Privacy,
          language);
    };
    menu.ports.open_sign_out_dialog = [settings](const ov::OverlayHandles& overlays) {
      daxo_app_shared::pages::open_sign_out_dialog(settings, overlays);
    };
    // The profile media cache's owner: its trim after a header change, its
    // reset after an account change and the profile pages' reach into it.
    const host::ProfileMediaHandle media = menu.page.profile_media;
    config.services.profile_media_cache_truncate = [media] {
      host::profile_media_cache_trim(media);
      host::own_profile_copy_follow_basic_reply(media);
    };
    config.page_resets.profile = [context = host::page_context_clone(menu.page), earlier = config.page_resets.profile] {
      if (earlier) earlier();
      host::profile_state_reset(context);
    };
    config.services.profile_pages.profile_media_lookup = [media](const std::string& key) {
      return host::profile_media_lookup(media, key);
    };
    // The session's own profile copy lives beside the media cache.
    config.services.profile_pages.kept_own_profile = [group = menu.page.session, media] {
      return host::cached_own_profile(group, media);
    };
    config.services.profile_pages.store_profile_copy = [group = menu.page.session,
                                                        media](const host::ProfileRecord& record) {
      host::profile_seed_from_session(group, media, record);
    };
    // The pushed picture and banner changes of the signed-in user, and the
    // download of a file the shown profile lacks.
    const host::ProfileImageHandles images{menu.page.session, media, config.profile_pages};
    config.services.apply_profile_reply = [images](const RObj& push) { return host::apply_profile_reply(images, push); };
    config.services.profile_pages.begin_image_load = [pages = config.profile_pages](host::ProfileImageTarget) {
      (void)host::profile_begin_image_load(pages);
    };
    config.services.profile_pages.profile_image_cached_decode = [media](const std::string& key,
                                                               const std::vector<std::uint8_t>& bytes,
                                                               std::uint32_t bound) {
      return host::profile_image_cached_decode(media, key, bytes, bound);
    };
    ports.drawers = std::make_shared<AppMenuDrawerBuilders>(std::move(menu), std::move(ports.drawers));
  }
  config.services.settings_pages = daxo_app_shared::pages::settings_pages_port(settings);
  config.page_resets.discard_settings_result = [settings] { daxo_app_shared::pages::reset_settings_page_state(settings); };
  config.commands.select_settings_first_tab = [tab = settings.selected_tab] { tab->set(0); };
  // The onboarding dialog of an account still choosing its public identity,
  // driven by the host's gate; its task results ask for an update.
  {
    daxo_app_shared::pages::PublicIdentityDialog identity_dialog;
    config.services.public_identity =
        daxo_app_shared::pages::public_identity_dialog_port(identity_dialog, settings.ports.overlays);
    config.services.page_probes = [slot = identity_dialog.slot, earlier = config.services.page_probes] {
      return (earlier && earlier()) || slot->has_outcome();
    };
  }
  // Closing the "Update required" notice ends the program.
  config.services.sign_in.exit_after_update_required = [] { daxo_app_shared::pages::exit_after_update_required(); };
  // The own profile's loaded or saved replies. The profile's fields, its
  // session cache copy and the small picture fetch are the profile pages'
  // (unset until they exist: skipped).
  {
    daxo_app_shared::pages::OwnProfileResultPorts own;
    own.page = config.profile_pages.own;
    own.sync_header_profile = [group = pages.handles.session] { (void)host::refresh_account_header_profile(group, {}); };
    config.services.profile_pages.apply_profile_replies = [own](const host::ProfileRecord& record,
                                                                const std::string& owner_key) {
      return daxo_app_shared::pages::apply_own_profile_replies(own, record, owner_key);
    };
  }
  // The own and the peer profile loads; the sections read the page states.
  config.services.profile_pages.start_profile_load = host::start_own_profile_load;
  config.services.profile_pages.peer_profile_request = [] { return host::pending_peer_profile_request(); };
  config.services.profile_pages.peer_profile_job = [](zrcore::SessionCredentials session,
                                                      host::PeerProfileTarget target) {
    return user_profile::load_peer_profile(std::move(session), std::move(target));
  };
  ports.profile = make_profile_service(config.profile_pages, [view_slot]() -> std::optional<ov::OverlayHandles> {
    const std::shared_ptr<ShellView> shell_view = view_slot->lock();
    if (!shell_view || !shell_view->view_state() || !shell_view->view_state()->runtime_handles.overlay_handles.runtime)
      return std::nullopt;
    return shell_view->view_state()->runtime_handles.overlay_handles;
  });
  auto view = std::make_shared<ShellView>(std::move(ports), std::move(pages));
  *view_slot = view;
  wire_account_pages(config, view);
  config.services.page_probes = [settings, earlier = config.services.page_probes] {
    return (earlier && earlier()) || daxo_app_shared::pages::calendar_settings_reload_needed(settings);
  };
  config.commands.open_animation_demo = [weak = std::weak_ptr<ShellView>(view)] {
    if (const std::shared_ptr<ShellView> shell_view = weak.lock()) (void)shell_view->open_animation_demo();
  };
  config.page_resets.wellbeing_controller = [weak = std::weak_ptr<ShellView>(view)] {
    if (const std::shared_ptr<ShellView> shell_view = weak.lock()) shell_view->reset_wellbeing_pages();
  };
  // The account's stored calendar selection, restored on every update (a
  // failing account is read again only after 30 s or a selection save).
  config.services.restore_calendar_selection =
      host::make_calendar_selection_restore(selection_memo, selection_storage, [] { return qc::monotonic_now(); });
  // The first-event progress writer asks the host for an update.
  config.services.update_request_flags = [] { return take_first_event_update_request(); };
  config.shell_view = std::move(view);
  return std::make_unique<host::AppHost>(std::move(config));
}

}  // namespace daxo_app_shared::shell
