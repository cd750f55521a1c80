/*
 * Builds the main window's widget tree into a controller and then routes each frame onto it.
 * `build_shell_view` mounts page roots, sections, app bars, drawers and the diagnostics overlay
 * and keeps their ids in `view_`; `route_shell_frame` takes one copy of the shell state and places
 * the current page, bars, hints and drawers from it. `sync_shell_widgets` repeats just the drawer,
 * hint and diagnostics part with a state copy handed in. Both abort the program unless a build
 * with the same controller came first. Form cells, page states and the year view state belong to
 * `ShellView` and outlast a rebuild, while widget ids do not.
 */
#include "shell/shell.hpp"
#include "shell/wiring/host_wiring.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/veltan/client/calendar_client.hpp"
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
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"
#include "shell/drawers/search_results.hpp"
#include "async_runtime/ui_wake.hpp"

namespace daxo_app_shared::shell {

namespace {

// Ends the process without unwinding, so no destructor or exit handler runs. The flush comes first
// because `abort` is not required to write out buffered output.
[[noreturn]] void stop_program(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// The default `search_job`. Session and query come by value so that the coroutine frame owns them
// across the suspension; references could dangle once the caller has returned.
daxo::async::Task<daxo::Result<EventSearchRows>> calendar_service_search(zrcore::SessionCredentials session,
                                                                         std::string query) {
  daxo::Result<veltan::EventSearchHits> hits =
      co_await veltan::veltan_search_events_task(veltan::EventSearchJob(std::move(session), std::move(query)));
  // A failed search passes its error on unchanged, and has to leave here because the value is read
  // next. A search without hits is a success with no rows.
  if (!hits.ok()) co_return hits.error();
  EventSearchRows rows;
  // Copies each hit's fields, in their order, into a vector of its own, the row shape the shell's
  // search record holds.
  for (auto& row : std::move(hits).value().rows) rows.push_back(std::vector<std::string>(row.begin(), row.end()));
  co_return rows;
}

// The window's backdrop in the theme's window colour.
class ShellBackdrop final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<ShellBackdrop>(); }
  std::string_view type_name() const override { return "daxo_app_shared::shell::ShellBackdrop"; }
  qc::PaintList paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) override {
    // The theme is read at each paint and not kept in the widget, so a repaint after a theme
    // switch takes the new colour without any update of the widget itself.
    const appthemes::ThemeSnapshot theme = appthemes::current_theme();
    qc::PaintList list;
    daxo::quorrel_renderer::paint_box(list, local, m,
                                      linear_rgba(theme.window_background, 1), {});
    return list;
  }
};

}  // namespace

// The factory keeps no state: placeholder and hooks arrive with each call, and the hooks are moved
// into the widget, which then owns the callbacks for as long as it lives.
SearchInputFactory text_input_search_field() {
  return [](qc::Controller& c, qc::WidgetId parent, const std::string& placeholder,
            SearchBoxHooks hooks) -> std::optional<qc::WidgetId> {
    using daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput;
    auto input = std::make_unique<QuorrelTextInput>(
        QuorrelTextInput().with_placeholder(placeholder).with_on_change(
            [changed = std::move(hooks.text_changed)](std::string text) {
              // Calling an empty `std::function` throws, so an unset hook is skipped here.
              if (changed) changed(text);
            }));
    // Without a "close" entry in the icon catalogue the field is still mounted, but
    // `close_pressed` is not attached, so the field then has no icon that folds the box.
    if (const auto* close = daxo::quorrel_widgets::icons::icon_catalog_lookup("close")) {
      input->icon = close;
      input->icon_size = 16;
      input->on_icon_activate = std::move(hooks.close_pressed);
    }
    return qc::controller_add_child_widget(c, parent, {}, {}, std::move(input));
  };
}

// Fills only what the caller left unset; a port that was given is kept. The page services,
// `drawers`, `client_decorations`, `wall_clock_ms` and the submit callbacks get nothing here and
// stay empty, so code using them has to test them or hand them on as they are. The constructor
// runs this once, which is why the ports filled here are called without a check.
ShellPorts with_shell_defaults(ShellPorts p) {
  if (!p.search_job) p.search_job = calendar_service_search;
  if (!p.search_session) p.search_session = default_search_session();
  if (!p.search_input) p.search_input = text_input_search_field();
  // Like the other lambdas below, this reads its source at each call and captures no value, so a
  // later frame sees a change without the ports being rebuilt.
  if (!p.account_has_no_calendars) p.account_has_no_calendars = [] { return host::account_has_no_calendars().load(); };
  if (!p.notifications_have_unread) p.notifications_have_unread = [] { return false; };
  if (!p.signed_in)
    p.signed_in = [] {
      // The lock is held until the lambda returns, so the id is tested under it. A non-empty user
      // id is enough here; `ready_user_key` below asks for ready credentials instead, so the two
      // can answer differently for the same state.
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
      // The credentials are derived while the client state is locked, and only the user id leaves,
      // as a string of its own.
      std::optional<zrcore::SessionCredentials> ready = zrcore::ready_session_credentials(*client);
      if (!ready) return std::nullopt;
      return ready->user_uuid;
    };
  if (!p.session_user_key) p.session_user_key = [] { return host::current_session_user_key(); };
  if (!p.secure_read)
    p.secure_read = []() -> SecureRead {
      // Looked up at each call, so services that appear after the ports were filled are still
      // found. Without services or without secure storage the reader is null, and callers have to
      // expect that.
      std::shared_ptr<const daxo::quorrel_app::native_services::NativeServices> services = native_services();
      if (!services || !services->secure_storage) return nullptr;
      // The reader captures the storage handle alone, so it does not hold on to the services
      // object it came from.
      return [storage = services->secure_storage](std::string_view key) { return storage->read(key); };
    };
  return p;
}

// Coordinates run from the window centre with y downwards. For a 1000 by 800 window without
// insets, with decorations and action bar, top is -400 + 34 + 60 = -306 and bottom is 400 - 60 =
// 340, so the content is 646 high and centred at y 17. The 34 and 60 must match the bar frames in
// `route_shell_frame`, or bars and content would overlap or leave a gap.
PixelRect shell_content_rect(LogicalWindow win, Insets in, bool deco, bool action_bar) {
  const float left = -win.w / 2 + in.left;
  const float right = win.w / 2 - in.right;
  const float top = -win.h / 2 + in.top + (deco ? 34.0f : 0.0f) + 60;
  const float bottom = win.h / 2 - in.bottom - (action_bar ? 60.0f : 0.0f);
  // Keeps the height from going negative in a very low window. At a height of 100 with both bars,
  // top is 44 and bottom would be -10; it becomes 44 and the height 0.
  return PixelRect::from_edges(left, top, right, std::max(bottom, top));
}

// `month_section_` is made from the member `pages_`, not from the parameter, which has been moved
// from by then. This relies on `pages_` being declared before `month_section_`.
ShellView::ShellView(ShellPorts ports, host::PageStates pages)
    : ports_(with_shell_defaults(std::move(ports))),
      pages_(std::move(pages)),
      month_section_(make_month_section_state(pages_.month)) {}

// Guards the entry points that use stored widget ids: an id from one controller can name a
// different widget in another, so a mismatch stops the program before anything is placed.
void ShellView::check_controller(const qc::Controller& controller) const {
  if (!view_) stop_program("shell widgets should be built before sync");
  // Widget ids restart in every controller: routing another tree is a bug.
  if (view_->controller_serial != controller.controller_serial) stop_program("shell view routed with another controller");
}

// Filled by position, so the order here has to follow the fields of `Insets`.
Insets ShellView::insets_of(const qc::Controller& c) const {
  return {c.viewport_inset_left, c.viewport_inset_right, c.viewport_inset_top, c.viewport_inset};
}

// Everything is mounted into the local `v`, which becomes `view_` at the very end, so the other
// methods do not see a half-built view. The order matters: page roots come before the sections
// mounted in them, and `runtime_handles` is set before the sections that receive it.
bool ShellView::build_shell_view(qc::Controller& c, const ShellHandle& shell, const rt::WindowRuntimeHandles& handles,
                                 std::uint8_t view_options, float) {
  const AppLanguage language = ports_.language();
  ShellPage page = ShellPage::Login;
  {
    // The lock covers only the copy of the page, not the mounting. The page is used for the header
    // bar's first title; later frames pass a fresh header.
    std::lock_guard g(shell->lock);
    page = shell->state.page;
  }
  ShellViewState v;
  v.controller_serial = c.controller_serial;
  // A port value wins even when it is false; only an unset port lets `view_options` decide, where
  // any non-zero value means decorated.
  v.client_decorations = ports_.client_decorations.value_or(view_options != 0);
  v.runtime_handles = handles;
  v.example_dialog_texts = {std::string(translate(language, TextId{0, 12})), std::string(translate(language, TextId{1, 1})),
                            std::string(translate(language, TextId{20, 134})),
                            std::string(translate(language, TextId{20, 135}))};
  qc::LayoutParams base;
  base.z_index = -100;
  base.hit_mode = 0;
  // In normalised units the window spans 2 in both directions, so centre 0, 0 with size 2, 2
  // covers it at any window size and the backdrop needs no placement per frame.
  v.base_layer = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, base, std::make_unique<ShellBackdrop>());
  // Today is the store's (its display zone, UTC without one), never the
  // system's local date.
  v.today = qcal::calendar_today(pages_.month.store);
  // Steps back by the weekday index: day number 103 with index 3 gives 100. The cast to a signed
  // 64-bit value keeps the subtraction in the type of the day numbers.
  v.week_start = v.today - static_cast<std::int64_t>(daxo::quorrel_time::weekday_of(v.today));
  v.page_roots = mount_page_roots(c);
  mount_calendar_sections(c, v, shell, language);
  // A copy, because the fallback below captures this build's shell handle. `ports_.sign_in` stays
  // unset, so the next build makes a fallback with its own handle.
  SignInActions sign_in = ports_.sign_in;
  if (!sign_in.open_create_account) {
    sign_in.open_create_account = [shell] {
      {
        // The inner scope releases the client state lock before the command is posted, so the two
        // are not entangled. The session is forgotten first, so the page change is requested only
        // once it is gone.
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
  // `bar` is reused for the second bar, so what belongs to the header alone is cleared here:
  // title, menu button and search field. Shell, animation, decorations and clock carry over. A
  // header-only field added above needs its reset here too.
  bar.title.clear();
  bar.variant = AppBarVariant::Trailing;
  bar.with_menu_button = false;
  bar.search_input = nullptr;
  v.action_bar = build_app_bar(c, bar);

  DrawerMountArgs drawers{shell, ports_.animate, ports_.open_feedback_dialog, ports_.clock, language};
  v.drawers = mount_drawer_container(c, drawers);
  // The app menu's rows are built when the drawer first shows it (the
  // drawer's content refresh builds a list it has not built for these
  // metrics), not before a first frame that draws the menu closed.
  if (ports_.drawers) ports_.drawers->build_calendar_drawer(c, v.drawers.calendar_drawer_list);
  // Shared between the overlay's mount and the view; the frame code passes the same history to
  // each overlay update.
  v.diagnostics_history = std::make_shared<DiagnosticsHistory>();
  v.diagnostics_overlay = mount_diagnostics_overlay(c, v.diagnostics_history);
  // Replaces the view of an earlier build, and with it every id that build stored.
  view_ = std::move(v);
  return true;
}

void ShellView::mount_calendar_sections(qc::Controller& c, ShellViewState& v, const ShellHandle& shell,
                                        AppLanguage language) {
  const auto root = [&](ShellPage page) { return v.page_roots[static_cast<std::size_t>(page)]; };
  // The context points at `pages_` instead of copying it, so a mount reaches the live page states.
  // `year_view_state_` is a member and therefore the same handle in each build.
  const CalendarMountContext context{&pages_, shell, year_view_state_, language, ports_.clock, ports_.wall_clock_ms,
                                     ports_.animate};
  const std::pair<ShellPage, const CalendarViewMount*> others[] = {{ShellPage::CalendarAgenda, &ports_.calendar_views.agenda},
                                                                    {ShellPage::CalendarDay, &ports_.calendar_views.day},
                                                                    {ShellPage::CalendarWeek, &ports_.calendar_views.week},
                                                                    {ShellPage::CalendarYear, &ports_.calendar_views.year}};
  for (const auto& [page, mount] : others) {
    // An unset mount leaves the page's entry at 0, as does a mount that answers none. Frame
    // routing then places no view, and `page_view_widget` reports none for that page.
    if (!*mount) continue;
    if (const std::optional<qc::WidgetId> id = (*mount)(c, root(page), context)) {
      // The page's enum value is the index, so the five calendar pages have to keep the values 0
      // to 4 that fit this array.
      v.calendar_views[static_cast<std::size_t>(page)] = *id;
    }
  }
  // The month view has no mount port: it is always mounted here, with the section state the frame
  // code later reads the title from.
  v.calendar_views[static_cast<std::size_t>(ShellPage::CalendarMonth)] =
      mount_month_section(c, root(ShellPage::CalendarMonth), pages_.month, month_section_, language, ports_.clock,
                          ports_.wall_clock_ms);
}

// The pages whose data other subsystems own, in the pages' mount order:
// posts, wellbeing, habit detail, notifications.
void ShellView::mount_owned_sections(qc::Controller& c, ShellViewState& v, AppLanguage language) {
  const auto root = [&](ShellPage page) { return v.page_roots[static_cast<std::size_t>(page)]; };
  // The posts mount learns only whether an owner exists; the owner itself is passed with each
  // frame in `owned_page_frame`.
  v.posts = mount_posts_section(c, root(ShellPage::PostsFeed), posts_cells_, ports_.posts != nullptr, language,
                                ports_.animate);
  v.wellbeing = mount_wellbeing_section(c, root(ShellPage::Wellbeing), wellbeing_cells_, ports_.wellbeing,
                                        v.runtime_handles, language);
  v.habit_detail = mount_habit_detail_section(c, root(ShellPage::WellbeingHabitDetail), ports_.habit_detail, language);
  v.notifications = mount_notifications_section(c, root(ShellPage::Notifications), notifications_cells_,
                                                ports_.notifications, v.runtime_handles, language, ports_.animate);
}

// Needs a built view, since `view_` is used unchecked; `route_shell_frame` has checked it. It is
// called for every page and does nothing for those without a case, which have their own steps
// there.
void ShellView::owned_page_frame(qc::Controller& c, ShellPage page, AppLanguage language, const PixelRect& content,
                                 LogicalWindow win) {
  ShellViewState& v = *view_;
  switch (page) {
    case ShellPage::PostsFeed:
      // The user key is asked for only when there is a posts owner; without one the section gets
      // an empty key.
      posts_section_frame(c, v.posts, posts_cells_, ports_.posts.get(),
                          ports_.posts ? ports_.session_user_key() : std::string(), content, win);
      break;
    case ShellPage::Wellbeing:
      wellbeing_section_frame(c, v.wellbeing, wellbeing_cells_, ports_.wellbeing.get(), language, content, win);
      break;
    case ShellPage::WellbeingHabitDetail:
      // The habit detail page also reads the wellbeing owner and the wellbeing list's `ui` state,
      // so a change to either reaches both pages.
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

// Touches owners and cells but no widget, so it also works before a build or after the view was
// dropped. Each owner may be absent; the cells are reset in any case.
void ShellView::reset_wellbeing_pages() {
  if (ports_.habit_detail) ports_.habit_detail->cancel_load();
  if (ports_.wellbeing) ports_.wellbeing->reset_controller();
  wellbeing_section_reset(wellbeing_cells_);
}

// Answers none for every other page, so callers can pass whatever page is current when they ask
// for a header.
std::optional<std::string> ShellView::habit_title(ShellPage page) const {
  if (page != ShellPage::WellbeingHabitDetail || !ports_.habit_detail) return std::nullopt;
  return ports_.habit_detail->habit_title();
}

// Only for calendar pages: `calendar_views` is indexed before the switch, and another page's value
// would lie outside its five entries. The view id may be 0 when nothing was mounted.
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
      // The year page works on the month page's store, so both show the same calendar data.
      year_page_frame(c, view, pages_.month.store, pages_.year, year_view_state_);
      break;
    default:
      break;
  }
}

// The dialog gets the window size of the last routed frame; between a build and its first frame
// that is still the default of 1 by 1.
std::optional<ov::OverlayId> ShellView::open_animation_demo() {
  if (!view_ || !view_->runtime_handles.overlay_handles.runtime) return std::nullopt;
  return open_animation_demo_dialog(view_->runtime_handles.overlay_handles, ports_.language(), view_->window, ports_.clock);
}

// Only the mounted view goes; cells and page states stay for the next build. Until that build,
// routing a frame stops the program.
void ShellView::drop_shell_view_state() { view_.reset(); }

// Builds the same header the frame shows and answers the kind of its first secondary action of
// kind 5 or 6, so the answer follows what the header offers. It needs no mounted view.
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
    // Works on a copy of the rows taken under the record's lock, so the lock is not held while
    // widgets change.
    sync_search_results(c, v.drawers.search_results, event_search_rows_copy(*snapshot.event_search),
                        store_colour_lookup(store), qcal::calendar_display_time_zone(store));
  }
  DrawerFrameArgs args;
  // `args` borrows the snapshot and the drawer builders; both have to outlive the two calls below
  // and no more.
  args.snapshot = &snapshot;
  args.insets = insets;
  args.client_decorations = v.client_decorations;
  args.signed_in = ports_.signed_in();
  args.language = ports_.language();
  args.data_changed = data_changed;
  args.no_calendars = ports_.account_has_no_calendars();
  args.builders = ports_.drawers.get();
  // The containers are laid out before their content is refreshed, and both steps read the same
  // `args`, so they agree on insets, language and sign-in state.
  layout_drawer_container(c, v.drawers, args);
  refresh_drawer_content(c, v.drawers, args);
}

// Runs the numbered steps in order on one state copy. The page decides the action bar, that
// decides the content rectangle, and the sections are placed in it. Returns 1 for the dark theme
// and 0 otherwise, taken from that same copy.
std::uint8_t ShellView::route_shell_frame(qc::Controller& c, const ShellHandle& shell, const rt::FrameInfo& info,
                                          bool data_changed) {
  check_controller(c);
  ShellViewState& v = *view_;
  const Instant now = ports_.clock();
  const AppLanguage language = ports_.language();

  // 1. The event search.
  EventSearchStepArgs search{ports_.search_job, ports_.search_session, &pages_.month.store, ports_.animate, now};
  // Runs before the snapshot is taken, so what this step changes in the shell state is drawn in
  // this frame and not one later.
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
  // None means the page has no action bar. This one value sets both the content height and whether
  // the bar is shown, so the two cannot disagree.
  const std::optional<PageHeader> actions = calendar_app_bar_actions(mode, bar_inputs);

  // 3.-6. Content rectangle, debug switch, page root.
  const LogicalWindow win = logical_window_of(c);
  v.window = win;
  const Insets insets = insets_of(c);
  const PixelRect content = shell_content_rect(win, insets, v.client_decorations, actions.has_value());
  // `c.ui_debug` doubles as the last applied value, so the whole tree is invalidated only on the
  // frame where the switch flips.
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
      // The root already sits at the content's centre. With that centre at y 17, passing `content`
      // itself would shift the view by another 17; hence 0, 0 with the content's size.
      place_widget_px(c, view, {0, 0, content.w, content.h}, win);
    }
  }
  if (mode == ShellPage::Login) {
    // Without a data change the session is not read and an empty snapshot goes in; `data_changed`,
    // passed last, is what tells that apart from a real one.
    login_section_frame(c, v.login, login_cells_, data_changed ? ports_.session_snapshot() : zrcore::SessionSnapshot{},
                        content, win, now, data_changed);
  }
  if (mode == ShellPage::CreateAccount) create_account_section_frame(c, v.create_account, create_account_cells_, content, win);
  if (mode == ShellPage::Verify) {
    // Null tells the section that there is no new progress. The pointer refers to this local, so
    // it is valid only during the call.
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
  // The header starts below the inset and title bar and is 60 high: with a height of 800 and
  // decorations it runs from -366 to -306, where the content begins.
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
  // Null when the window has no overlay runtime; otherwise it points into `view_`, which stays in
  // place during the frame.
  hb.overlay = v.runtime_handles.overlay_handles.runtime ? &v.runtime_handles.overlay_handles : nullptr;
  app_bar_build(c, v.header_bar, hb);
  // Stands in when the page has no actions, so the hidden bar still gets a valid header. It must
  // outlive the call, because `ab` keeps only a pointer.
  const PageHeader empty;
  // Starts from the header bar's arguments: shell, animation, language and overlay are shared, and
  // each field that differs is set again below.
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

// Called from both frame paths. The wanted flag is passed on when it is false too, so the bubbles
// learn that a condition has ended.
void ShellView::sync_hints(qc::Controller& c, const ShellState& snapshot, bool chrome_shown) {
  ShellViewState& v = *view_;
  const AppLanguage language = ports_.language();
  const Insets bounds = insets_of(c);
  const bool no_calendars = ports_.account_has_no_calendars();
  const ov::OverlayHandles* overlay = v.runtime_handles.overlay_handles.runtime ? &v.runtime_handles.overlay_handles : nullptr;
  // The header bar may have no such anchor at the moment; the bubble then gets none and the pulse
  // below is skipped.
  const std::optional<qc::WidgetId> calendars_button = find_app_bar_anchor(v.header_bar, 1);
  sync_hint_bubble(*v.no_calendars_hint, overlay, calendars_button, chrome_shown && no_calendars && panels_at_rest(snapshot),
                   bounds, translate(language, TextId{9, 25}));
  FirstEventHintInputs in;
  in.ready_user_key = ports_.ready_user_key();
  // This only fetches the reader, which may be null; no storage is read at this line.
  in.read = ports_.secure_read();
  in.no_calendars = no_calendars;
  in.chrome_shown = chrome_shown;
  in.now = ports_.clock();
  sync_hint_bubble(*v.first_event_hint, overlay, find_app_bar_anchor(v.action_bar, 3),
                   first_event_hint_wanted(snapshot, in), bounds, translate(language, TextId{9, 28}));
  if (calendars_button) {
    // Unlike the bubble, the pulse does not wait for the panels to be at rest, so it stays on
    // while a drawer is open.
    const bool wanted = chrome_shown && no_calendars;
    using daxo::quorrel_widgets::quorrel_button::QuorrelButton;
    // Compares on and off, not the number, and invalidates only on a difference; otherwise every
    // frame would ask for another repaint of the button. An `attention` of 2 already counts as on
    // and is left alone.
    if (auto* b = widget_as<QuorrelButton>(c, *calendars_button); b && (b->attention != 0) != wanted) {
      b->attention = wanted ? 1 : 0;
      qc::controller_invalidate_widget(c, *calendars_button);
    }
  }
}

// The lighter path: no page, section or app bar is placed. `data_changed` is passed as false, and
// the bars and pages keep what the last routed frame gave them.
void ShellView::sync_shell_widgets(qc::Controller& c, const ShellState& copy, const rt::FrameInfo&) {
  check_controller(c);
  layout_panels(c, copy, false);
  sync_hints(c, copy, ports_.chrome_shown());
  const Insets insets = insets_of(c);
  update_diagnostics_overlay(c, view_->diagnostics_overlay, *view_->diagnostics_history, copy,
                             view_->client_decorations, insets.right, insets.top);
}

// The program's host, wired area by area (shell/wiring/): the order keeps
// the hooks that chain onto another area's in the order they run.
std::unique_ptr<rt::Host> make_shell_app_host() {
  // Every call below adds to this one `w`, which is moved into the host at the end, so a new area
  // has to be wired before the return.
  wiring::HostWiring w = wiring::host_wiring_new();
  wiring::wire_calendar_pages(w);
  wiring::wire_event_dialogs(w);
  wiring::wire_import_export(w);
  wiring::wire_wellbeing(w);
  wiring::wire_sign_in(w);
  wiring::wire_reminders(w);
  wiring::wire_settings_and_account(w);
  wiring::wire_documents_and_feedback(w);
  wiring::wire_notifications(w);
  wiring::wire_drawers(w);
  wiring::wire_google(w);
  wiring::wire_people(w);
  return wiring::shell_app_host_from(std::move(w));
}

}  // namespace daxo_app_shared::shell
