/*
 * Builds the app bar's widgets once and then fits them to the current page on every frame.
 * build_app_bar creates the rows, title, search box and menu button; app_bar_build takes a page
 * header, works out which items fit, and syncs, places and shows the widgets. Items are plain data
 * with a kind, and a tap turns that kind into a shell command, a drawer or a menu. The mounted
 * items are kept in the view's applied header under its lock and are moved out while the widgets
 * are being synced.
 */
#include "shell/app_bar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "async_runtime/ui_wake.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/chrome/chrome.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/event_search.hpp"

namespace daxo_app_shared::shell {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_dropdown::QuorrelDropdown;
using qw::quorrel_text::QuorrelText;
namespace qbi = qw::quorrel_button_input;
namespace ov = daxo::quorrel_overlay::runtime;

namespace {

std::string tr(AppLanguage language, TextId id) { return std::string(translate(language, id)); }

// Equal minimum and maximum pin the size, so a row can neither stretch nor shrink the widget.
qc::LayoutParams fixed_size(float w, float h) {
  qc::LayoutParams p;
  p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  return p;
}

// The floor of 1 keeps a theme with a zero or negative control height from collapsing the items.
float control_size() { return std::max(appthemes::current_theme().control_height, 1.0f); }

}  // namespace

// Groups items for widget reuse. Kinds below 14 all give 2, while higher ones give the kind less
// 14, so a view menu, counted as 15 whatever its own kind, gives 1. Because class 2 covers many
// kinds, same_slot compares the kind there as well.
std::uint8_t app_bar_item_class(const AppBarItem& item) {
  const std::uint8_t kind = item.form == AppBarItemForm::ViewMenu ? 15 : item.kind;
  return kind < 14 ? 2 : static_cast<std::uint8_t>(kind - 14);
}

// Gives the header that follows from the page alone. Unread and zoom states and the month's name
// come from calendar_app_bar_actions instead. A value outside the switch gives an empty header.
PageHeader page_header_for_mode(const PageHeaderContext& context, ShellPage page) {
  const AppLanguage l = context.language;
  auto calendar = [&](std::string title, TextId view) {
    PageHeader h;
    h.title = std::move(title);
    h.secondary_items.push_back(AppBarItem::view_menu(tr(l, view)));
    h.secondary_items.push_back(AppBarItem::action("calplural", 1));
    return h;
  };
  auto titled = [&](TextId title) { return PageHeader{tr(l, title), {}, {}}; };
  // The kind decides where the arrow leads when tapped: 5 goes back and 6 opens the settings, as
  // the linked devices page does.
  auto with_back = [&](std::string title, std::uint8_t kind) {
    PageHeader h{std::move(title), {}, {}};
    h.secondary_items.push_back(AppBarItem::action("arrowleft", kind));
    return h;
  };
  switch (page) {
    case ShellPage::CalendarAgenda: return calendar(tr(l, {4, 5}), {4, 5});
    case ShellPage::CalendarDay: return calendar(tr(l, {4, 3}), {4, 3});
    // The title stays empty here because the month's title depends on the shown date data and is
    // set in calendar_app_bar_actions.
    case ShellPage::CalendarMonth: return calendar({}, {4, 1});
    case ShellPage::CalendarWeek: return calendar(tr(l, {4, 2}), {4, 2});
    case ShellPage::CalendarYear: return calendar(tr(l, {4, 4}), {4, 4});
    case ShellPage::Notifications: return titled({7, 1});
    case ShellPage::PostsFeed: return titled({13, 25});
    case ShellPage::Login: return titled({2, 1});
    case ShellPage::CreateAccount: return with_back(tr(l, {2, 6}), 5);
    case ShellPage::Verify: return titled({14, 1});
    case ShellPage::Onboarding: return titled({14, 14});
    case ShellPage::Profile: return titled({0, 3});
    case ShellPage::PeerProfile: return with_back(tr(l, {20, 123}), 5);
    case ShellPage::Contacts: return titled({6, 1});
    case ShellPage::Settings: return titled({5, 1});
    case ShellPage::LinkedDevices: return with_back(tr(l, {5, 6}), 6);
    case ShellPage::Reminders: return titled({3, 1});
    case ShellPage::Wellbeing: {
      PageHeader h = titled({0, 46});
      // The three sections, the history range, then the add item.
      h.secondary_items.push_back(AppBarItem::text_item(tr(l, {19, 59}), 11, 0));
      // The sections share kind 11 and differ in their sub index, which the tap sends along as a
      // byte. same_slot compares it too, so one section can't take over another's widget.
      h.secondary_items.push_back(AppBarItem::text_item(tr(l, {19, 61}), 11, 1));
      h.secondary_items.push_back(AppBarItem::text_item(tr(l, {19, 72}), 11, 2));
      h.secondary_items.push_back(AppBarItem::text_item(tr(l, {19, 68}), 10));
      h.secondary_items.push_back(AppBarItem::text_item(tr(l, {19, 16}), 12));
      return h;
    }
    case ShellPage::WellbeingHabitDetail:
      // While no habit title is given, the text of the first wellbeing section stands in for it.
      return with_back(context.habit_title ? *context.habit_title : tr(l, {19, 59}), 5);
  }
  return {};
}

// A page outside the calendar gives no value, which differs from a header that merely has no
// items. Only the month page gets a title and the zoom lock; the other items are the same on each
// calendar page.
std::optional<PageHeader> calendar_app_bar_actions(ShellPage page, const CalendarBarInputs& in) {
  if (!is_calendar_page(page)) return std::nullopt;
  PageHeader h;
  const bool month = page == ShellPage::CalendarMonth;
  if (month) h.title = in.month_title;
  // A change in the unread state alters this item but not its kind, so app_bar_items_sync keeps
  // the button and only refreshes it.
  h.primary_items.push_back(AppBarItem::action("notifyread", 7, false, in.unread_notifications, 0,
                                               in.unread_notifications ? 1 : 0));
  if (month) h.primary_items.push_back(AppBarItem::action("zoomlock", 2, in.zoom_locked));
  h.primary_items.push_back(AppBarItem::action("caltoday", 0));
  h.secondary_items.push_back(AppBarItem::action("calendarexportpdf", 4));
  h.secondary_items.push_back(AppBarItem::action("eventadd", 3));
  return h;
}

// The order is bound to kPages in view_menu_choose, which turns the chosen index into a page:
// index 1 is the month in both. Change the two together.
std::vector<ViewMenuEntry> view_menu_entries(AppLanguage l) {
  return {{tr(l, {4, 4}), ShellPage::CalendarYear},
          {tr(l, {4, 1}), ShellPage::CalendarMonth},
          {tr(l, {4, 3}), ShellPage::CalendarDay},
          {tr(l, {4, 5}), ShellPage::CalendarAgenda}};
}

// Measures all the entries, not just the selected one, so the width stays the same when the view
// changes and depends only on the language.
float view_menu_width(AppLanguage language) {
  // The drop-down's text room is its width less 14 px insets a side and the
  // arrow's 28 px; its text is 14 px on 20 px lines.
  constexpr float kChrome = 14.0f + 14.0f + 28.0f;
  const auto style = qw::text_measure_style(14.0f, 20.0f, qc::ViewportMetrics{});
  float widest = 0.0f;
  for (const ViewMenuEntry& entry : view_menu_entries(language)) {
    widest = std::max(widest, qw::measure_text_width_px(entry.text, style));
  }
  // A widest text of 60.5 px gives 60.5 + 56 = 116.5, rounded up to 117. One of 40 px gives 96 and
  // is raised to the minimum of 112.
  return std::max(112.0f, std::ceil(widest + kChrome));
}

// Action items are squares of side m. Text items of kinds 10 to 12 take their measured width
// rounded up, but at least 76, so 90.3 becomes 91 and 50 becomes 76; other text items are 76 wide.
// Without a measure function the text counts as 0 wide, which also ends at 76.
float app_bar_item_width(const AppBarItem& item, float m, const std::function<float(const std::string&)>& measure,
                         AppLanguage language) {
  switch (item.form) {
    case AppBarItemForm::Action: return m;
    case AppBarItemForm::ViewMenu: return view_menu_width(language);
    case AppBarItemForm::Text:
      if (item.kind == 10 || item.kind == 11 || item.kind == 12) return std::max(std::ceil(measure ? measure(item.text) : 0.0f), 76.0f);
      return 76;
  }
  return 76;
}

// Moves text items, last one first, behind a "more" item until the title fits. Take a room of 400,
// a gap of 12, a title of 150, texts of 100, 100 and 76, a "more" item of 40 and 12 between items.
// All three need 300, which is too much; without the last it is 264, still too much; with only the
// first it is 152, and 150 fits into 400 - 164 = 236.
AppBarOverflow app_bar_overflow(const std::vector<AppBarItem>& items, float title_width, float room,
                                float gap,
                                const std::function<float(const std::vector<AppBarItem>&)>& width_of) {
  AppBarOverflow out;
  out.kept = items;
  // The gap counts only when the row has some width, so a title alone may use the whole room.
  const auto fits = [&](const std::vector<AppBarItem>& row) {
    const float trailing = width_of(row);
    return title_width <= room - (trailing > 0 ? trailing + gap : 0.0f);
  };
  if (fits(out.kept)) return out;
  const AppBarItem more = AppBarItem::action("more", kAppBarOverflowKind);
  while (true) {
    // The reverse search skips action items and the view menu, so these stay in the row at any
    // width.
    auto last = std::find_if(out.kept.rbegin(), out.kept.rend(),
                             [](const AppBarItem& i) { return i.form == AppBarItemForm::Text; });
    // With no text item left the title may still be too wide. The caller has to handle that;
    // app_bar_build hides the title then.
    if (last == out.kept.rend()) break;
    // Inserting at the front keeps the moved items in their row order although they are taken from
    // the end. The copy must be made before the erase below, which invalidates the iterator.
    out.moved.insert(out.moved.begin(), *last);
    // The base of a reverse iterator points one past its element, so the step forward is needed to
    // erase the item that was found.
    out.kept.erase(std::next(last).base());
    // The "more" item needs room itself, so the fit is tested with it in the row.
    std::vector<AppBarItem> with_more = out.kept;
    with_more.push_back(more);
    if (fits(with_more)) break;
  }
  // If nothing could be moved, the row stays as it came and gets no "more" item, whose menu would
  // be empty.
  if (!out.moved.empty()) out.kept.push_back(more);
  return out;
}

float app_bar_items_width(const std::vector<AppBarItem>& items, float m,
                          const std::function<float(const std::string&)>& measure, AppLanguage language) {
  float sum = 0;
  for (const AppBarItem& item : items) sum += app_bar_item_width(item, m, measure, language);
  // There is one gap fewer than items: three of 40 px give 120 + 24 = 144. The size check also
  // keeps the unsigned subtraction from wrapping on an empty list, whose width is 0.
  if (items.size() > 1) sum += 12.0f * static_cast<float>(items.size() - 1);
  return sum;
}

// Turns an item's kind into its effect. Most kinds post a command for the shell to carry out; kind
// 1 changes the shell state directly. The sub index matters only to kinds 11 and 13, and a kind
// that isn't listed hides the diagnostics.
void app_bar_item_tap(const ShellHandle& shell, std::uint8_t kind, std::uint8_t sub, bool animate) {
  using K = ShellCommandKind;
  auto post = [&](K k) { post_shell_command(shell, ShellCommand::plain(k)); };
  switch (kind) {
    case 0: post(K::GoToToday); return;
    case 1: {
      {
        // The inner block limits the lock to the drawer change, so it is free again before the UI
        // thread is woken.
        std::lock_guard g(shell->lock);
        shell_drawer_open(shell->state, DrawerEdge::Right, DrawerContent::Calendars, animate, qc::monotonic_now());
      }
      wake_ui_thread();
      return;
    }
    case 2: post(K::ToggleZoomLock); return;
    case 3: post(K::AddEvent); return;
    case 4: post(K::ExportPdf); return;
    case 5: post(K::NavigateBack); return;
    case 6: post(K::OpenSettings); return;
    case 7: post_shell_command(shell, ShellCommand::navigate_to(ShellPage::Notifications)); return;
    case 8: post(K::ReloadWellbeing); return;
    case 9: post(K::RefreshHabitDetail); return;
    case 10: post(K::OpenHabitView); return;
    case 11: post_shell_command(shell, ShellCommand::with_byte(K::SetWellbeingPeriod, sub)); return;
    case 12: post(K::WellbeingAdd); return;
    case 13: post_shell_command(shell, ShellCommand::with_byte(K::SetWellbeingScope, sub)); return;
    case kAppBarOverflowKind:
      return;  // its menu is opened by the bar itself
    default: post(K::HideDiagnostics); return;
  }
}

// The index comes from the drop-down and is checked before it reaches the array. An open search
// panel is closed first, so it doesn't stay over the page that is opened next.
void view_menu_choose(const ShellHandle& shell, bool animate, std::size_t index) {
  static constexpr ShellPage kPages[] = {ShellPage::CalendarYear, ShellPage::CalendarMonth, ShellPage::CalendarDay,
                                         ShellPage::CalendarAgenda};
  if (index > 3) return;
  shell_search_panel_close(shell, animate, qc::monotonic_now());
  post_shell_command(shell, ShellCommand::navigate_to(kPages[index]));
}

namespace {

// The themed control style; the add-event button takes the accent for every
// fill and border, with borders of 2.
daxo::quorrel_renderer::ButtonStyle app_bar_button_style(std::uint8_t kind) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  daxo::quorrel_renderer::ButtonStyle style = daxo::quorrel_renderer::button_style_from_theme(theme);
  if (kind != 3) return style;
  const float radius = std::max(theme.corner_radius, 0.0f);
  const appthemes::Rgba a = theme.accent;
  const daxo::quorrel_renderer::Rgb rgb{a.r, a.g, a.b};
  style.fill = style.fill_selected = rgb;
  style.border = style.border_selected = daxo::quorrel_renderer::solid_box_border({a.r, a.g, a.b, a.a}, 2.0f, radius);
  // Hover and pressed states carry a fill and a border of their own, so both need the accent too;
  // otherwise the button would change back to the theme's look under the pointer.
  for (daxo::quorrel_renderer::ButtonStateStyle* s : {&style.hover_style, &style.pressed_style}) {
    s->fill_flags = 1;
    s->fill = rgb;
    s->border = style.border;
  }
  style.icon_colour = style.icon_colour_strong = appthemes::PackedColour::from_rgba_bytes(255, 255, 255, 255);
  style.label_colour = style.label_colour_strong = appthemes::PackedColour::from_rgba_bytes(255, 255, 255, 255);
  return style;
}

// Writes the toggle and badge fields on each call, also when they are off, so a reused button
// doesn't keep the state of its earlier item.
void apply_action(QuorrelButton& b, const AppBarItem& item) {
  b.icon = qw::icons::icon_catalog_lookup(item.icon);
  b.icon_only = 1;
  b.icon_size = {24, 24};
  b.selected = item.toggled ? 1 : 0;
  b.badge_enabled = item.badge ? 1 : 0;
  b.badge_colour = appthemes::PackedColour::from_rgba_bytes(0xDC, 0x26, 0x26, 0xFF).word;  // #DC2626
  b.badge_offset = {static_cast<float>(item.badge_dx), static_cast<float>(item.badge_dy)};
}

void apply_text(QuorrelButton& b, const AppBarItem& item) {
  // Both labels get the same text, so it doesn't depend on whether the button is selected.
  b.label = b.selected_label = item.text;
  b.icon = nullptr;
  b.icon_only = 0;
  b.selected = 0;
}

// Serves new and reused drop-downs alike, so the entries are cleared first. The item holds only
// the translated name of its view, so the selected entry is found by equal text; the first match
// wins, and without one the selection is -1.
void apply_view_menu(QuorrelDropdown& d, const AppBarItem& item, AppLanguage language) {
  d.items.clear();
  std::int32_t selected = -1;
  const std::vector<ViewMenuEntry> entries = view_menu_entries(language);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    d.items.push_back({std::to_string(i), entries[i].text});
    if (selected < 0 && entries[i].text == item.text) selected = static_cast<std::int32_t>(i);
  }
  *d.selected.borrow_mut() = selected;
}

// Copies the kind and sub index into the callback, because the item lists are rebuilt each frame
// and a reference would dangle. A changed item therefore needs a new callback, which
// app_bar_items_sync sets.
qw::quorrel_button::ButtonClick tap_of(const ShellHandle& shell, const AppBarItem& item, bool animate) {
  return [shell, kind = item.kind, sub = item.sub_index, animate](qc::Vec2, const qc::LayoutRect&) {
    app_bar_item_tap(shell, kind, sub, animate);
  };
}

// Creates an item's widget with the same apply functions that a reuse calls, so both ways show the
// same content. The button style is picked by kind only here; reuse relies on same_slot, which
// accepts only an equal kind for the kinds below 14, among them the accented kind 3.
qc::WidgetId mount_item(qc::Controller& c, qc::WidgetId row, const AppBarItem& item, const ShellHandle& shell,
                        bool animate, AppLanguage language, const ov::OverlayHandles* overlay) {
  if (item.form == AppBarItemForm::ViewMenu) {
    auto d = std::make_unique<QuorrelDropdown>();
    if (overlay) d->overlay = *overlay;
    apply_view_menu(*d, item, language);
    d->on_select = qw::quorrel_dropdown::SelectCallback(
        [shell, animate](const qw::quorrel_dropdown::DropdownSelection& s) { view_menu_choose(shell, animate, s.index); });
    return qc::controller_add_child_widget(c, row, {}, {}, std::move(d));
  }
  auto b = std::make_unique<QuorrelButton>(std::string(), app_bar_button_style(item.kind), qw::system_clock());
  if (item.form == AppBarItemForm::Action) {
    apply_action(*b, item);
  } else {
    apply_text(*b, item);
  }
  b->on_click = tap_of(shell, item, animate);
  return qc::controller_add_child_widget(c, row, {}, {}, std::move(b));
}

// The "more" item's menu below its button: one row per item it holds, each
// doing what a tap of the item does.
void open_overflow_menu(const ov::OverlayHandles& overlays, qc::WidgetId button,
                        const std::vector<AppBarItem>& items, const ShellHandle& shell, bool animate) {
  // Besides avoiding an empty menu, this guarantees at least one row for the height computed
  // below.
  if (items.empty()) return;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const float row_height = std::max(theme.control_height, 1.0f);
  ov::MenuSpec menu;
  menu.row_gap = 6;
  float widest = 0;
  for (const AppBarItem& item : items) {
    ov::MenuActionRow row;
    row.label = item.text;
    row.row_height = row_height;
    row.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    // The menu outlives this call, so the row's action holds copies of the kind and sub index and
    // no reference to the item.
    row.action = [shell, kind = item.kind, sub = item.sub_index, animate](const ov::OverlayHandles&,
                                                                          ov::OverlayId, qc::WidgetId) {
      app_bar_item_tap(shell, kind, sub, animate);
    };
    // This button is never mounted; it only measures the label, and an unknown width counts as 0.
    QuorrelButton label(item.text, app_bar_button_style(item.kind), qw::system_clock());
    widest = std::max(widest, label.preferred_width(qc::ViewportMetrics{}).value_or(0.0f));
    menu.items.emplace_back(std::move(row));
  }
  const float n = static_cast<float>(items.size());
  // The 24 px added to both sides are the 12 px insets set below. Three rows of 40 px give 120 + 2
  // * 6 + 24 = 156 in height, and the width is at least 160.
  const ov::Size2 size{std::max(std::ceil(widest) + 24.0f, 160.0f), n * row_height + (n - 1) * 6.0f + 24.0f};
  ov::Anchor at;
  at.kind = ov::kAnchorWidget;
  at.widget = button;
  ov::OverlaySpec spec;
  spec.placement =
      ov::Placement::anchored(at, size, ov::kSideBelow, ov::kAlignEnd, 4.0f, ov::Edges{16, 16, 16, 16}, size);
  spec.content_insets = ov::Edges{12, 12, 12, 12};
  spec.surface_kind = ov::kSurfaceContextMenu;
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill =
      qw::linear_rgba({theme.surface.r, theme.surface.g, theme.surface.b, theme.surface.a});
  spec.surface_style.border = daxo::quorrel_renderer::solid_box_border(
      qw::linear_rgba({theme.menu_border.r, theme.menu_border.g, theme.menu_border.b, theme.menu_border.a}),
      1.0f, 12.0f);
  spec.z_base = 1000;
  spec.dismiss_on_outside_tap = true;
  spec.dismissible = true;
  (void)ov::overlay_open_menu(overlays, std::move(spec), std::move(menu));
  wake_ui_thread();
}

// Tells whether a mounted widget can go on serving an item. Form and class must agree, for class 2
// the kind as well, and for kinds 11 and 13 the sub index. Text, toggle and badge are not
// compared: a difference there, such as after a change of language, only refreshes the widget.
bool same_slot(const AppBarItem& a, const MountedAppBarItem& m) {
  if (a.form != m.item.form || app_bar_item_class(a) != m.item_class) return false;
  if (m.item_class == 2) {
    if (a.kind != m.item.kind) return false;
    if ((a.kind == 11 || a.kind == 13) && a.sub_index != m.sub_index) return false;
  }
  return true;
}

}  // namespace

// Brings a row in line with the wanted items. Each item takes over a matching widget from the
// previous list or gets a new one, leftovers are removed, and the order is corrected. The caller
// must keep the returned list and pass it in as the previous one next time, or the widgets would
// be mounted twice.
std::vector<MountedAppBarItem> app_bar_items_sync(qc::Controller& c, std::vector<MountedAppBarItem> previous,
                                                  qc::WidgetId row, const std::vector<AppBarItem>& items,
                                                  const ShellHandle& shell, bool animate, AppLanguage language,
                                                  const ov::OverlayHandles* overlay) {
  const float m = control_size();
  // Measures a label with an unmounted button under the controller's current metrics, so the width
  // includes whatever the button adds around its text.
  auto measure = [&](const std::string& label) {
    QuorrelButton probe(label, app_bar_button_style(12), qw::system_clock());
    return probe.preferred_width(c.metrics).value_or(0.0f);
  };
  std::vector<MountedAppBarItem> mounted;
  mounted.reserve(items.size());
  for (const AppBarItem& item : items) {
    auto found = std::find_if(previous.begin(), previous.end(), [&](const auto& p) { return same_slot(item, p); });
    qc::WidgetId id = 0;
    if (found != previous.end()) {
      id = found->widget;
      const bool same = found->item == item;
      // Taking the match out of the list keeps a second equal item from claiming the same widget.
      // The erase invalidates the iterator, so the id and the comparison are read before it.
      previous.erase(found);
      // An unchanged item is left alone, so no redraw is requested for it.
      if (!same) {
        if (item.form == AppBarItemForm::ViewMenu) {
          // The select callback isn't renewed, because it depends only on the chosen index and not
          // on the item.
          if (auto* d = widget_as<QuorrelDropdown>(c, id)) apply_view_menu(*d, item, language);
        } else if (auto* b = widget_as<QuorrelButton>(c, id)) {
          if (item.form == AppBarItemForm::Action) {
            apply_action(*b, item);
          } else {
            apply_text(*b, item);
          }
          b->on_click = tap_of(shell, item, animate);
        }
        qc::controller_invalidate_widget(c, id);
      }
    }
    // The id is 0 when nothing matched. A widget that has meanwhile left the controller is mounted
    // afresh as well.
    if (id == 0 || !c.node(id)) id = mount_item(c, row, item, shell, animate, language, overlay);
    // The size is set even for unchanged items, since the control height and the measured width
    // can change with the theme or the metrics.
    set_widget_layout(c, id, fixed_size(app_bar_item_width(item, m, measure, language), m));
    mounted.push_back({item, id, app_bar_item_class(item), item.sub_index});
  }
  // What is still in the list matched no wanted item.
  for (const MountedAppBarItem& gone : previous) qc::controller_remove_widget(c, gone.widget);
  // Children that are not items (the menu button) stay in front.
  if (const qc::WidgetNode* n = c.node(row)) {
    const auto is_item = [&](qc::WidgetId child) {
      return std::any_of(mounted.begin(), mounted.end(), [&](const auto& m) { return m.widget == child; });
    };
    // In order already (the steady frame): the other children, then the
    // items as mounted; checked in place, so a steady frame allocates nothing.
    const std::vector<qc::WidgetId>& children = n->children;
    // Fewer children than mounted items can't be in order, and the check also keeps the
    // subtraction below from wrapping.
    bool in_order = children.size() >= mounted.size();
    const std::size_t others = in_order ? children.size() - mounted.size() : 0;
    // For the children menu, a, b and the mounted items a, b there is one other child: the menu
    // must not be an item, and then a and b are compared with the mounted positions 0 and 1.
    for (std::size_t i = 0; in_order && i < children.size(); ++i)
      in_order = i < others ? !is_item(children[i]) : children[i] == mounted[i - others].widget;
    if (!in_order) {
      // The new order is completed in a list of its own before the reorder, as the child list is
      // still being read here.
      std::vector<qc::WidgetId> order;
      for (qc::WidgetId child : children)
        if (!is_item(child)) order.push_back(child);
      for (const MountedAppBarItem& it : mounted) order.push_back(it.widget);
      qc::controller_reorder_children(c, row, order);
    }
  }
  return mounted;
}

// Creates the widget tree once. The outer row holds the primary row, the title row and the
// secondary row, in the order in which they are added. The two item rows start with a width of 0;
// app_bar_build gives them their items and real widths.
AppBarView build_app_bar(qc::Controller& c, const AppBarBuildArgs& args) {
  AppBarView v;
  v.trailing = args.variant == AppBarVariant::Trailing;
  v.padding = args.padding;
  v.spacing = args.spacing;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const LogicalWindow win = logical_window_of(c);
  const float m = std::max(theme.control_height, 1.0f);
  const float top_strip = args.client_decorations ? 34.0f : 0.0f;
  // Positions are measured from the window's centre. At a height of 800 the trailing bar is
  // centred at 400 - 30 = 370, flush with that edge. The other one, with client decorations, is
  // centred at -400 + 34 + 30 = -336, so its 60 px begin right after the 34 px strip.
  const float cy = v.trailing ? win.h / 2 - 30 : -win.h / 2 + top_strip + 30;
  qc::LayoutParams root_params;
  root_params.min_height = 60;
  root_params.z_index = v.trailing ? 17 : 20;
  auto bar = std::make_unique<qw::quorrel_app_bar::QuorrelAppBar>();
  bar->bottom_divider = !v.trailing;
  v.root = qc::controller_insert_widget(c, std::nullopt, to_layout_rect({0, cy, win.w, 60}, win), root_params,
                                        std::move(bar));
  ov::FlexRecord outer;
  outer.padding = {args.padding, args.padding, 0, 0};
  outer.spacing = args.spacing;
  outer.cross_alignment = ov::kCrossCentre;
  // The width comes to 2 for any window at least 1 wide; the lower bound avoids a division by zero
  // for an empty window.
  v.outer_row = qc::controller_add_child_widget(c, v.root, {{0, 0}, {2 * win.w / std::max(win.w, 1.0f), 0}}, {},
                                                std::make_unique<ov::QuorrelRow>(outer));
  ov::FlexRecord items;
  items.spacing = args.spacing;
  items.cross_alignment = ov::kCrossCentre;
  v.primary_row = qc::controller_add_child_widget(c, v.outer_row, {}, fixed_size(0, m), std::make_unique<ov::QuorrelRow>(items));
  ov::FlexRecord title_rec;
  title_rec.cross_alignment = ov::kCrossCentre;
  title_rec.main_alignment = v.trailing ? ov::kMainStart : ov::kMainCentre;
  qc::LayoutParams title_params;
  // The title row is the flexible one between two rows of fixed width, so it takes whatever they
  // leave.
  title_params.flex = 1;
  title_params.min_height = title_params.max_height = m;
  v.title_row = qc::controller_add_child_widget(c, v.outer_row, {}, title_params, std::make_unique<ov::QuorrelRow>(title_rec));
  auto title = std::make_unique<QuorrelText>(args.title);
  // The font sizes and line heights must match the title style in app_bar_build, which measures
  // the text to decide whether the title fits.
  title->font_size = v.trailing ? 13 : 24;
  title->line_height = v.trailing ? 16 : 30;
  title->align = v.trailing ? 0 : 2;
  title->colour = theme.text.word;
  qc::LayoutParams fill;
  fill.flex = 1;
  fill.min_height = fill.max_height = m;
  v.title = qc::controller_add_child_widget(c, v.title_row, {}, fill, std::move(title));

  // The search box: a search button that unfolds into the search input.
  auto box = std::make_unique<qbi::QuorrelButtonInput>();
  {
    // The inner block ends this borrow before the state is handed to the callbacks and the
    // controller.
    auto s = box->state.borrow_mut();
    s->button_width = m;
    s->start_aligned = false;
  }
  // State and callback cell are copied out before the box is moved into the controller. The
  // handlers below work through these copies and never need the widget itself.
  qbi::ButtonInputStateCell box_state = box->state;
  v.search_box_callback = box->on_toggle;
  v.search_box = qc::controller_add_child_widget(c, v.title_row, {}, fill, std::move(box));
  set_widget_visible(c, v.search_box, false);
  const ShellHandle shell = args.shell;
  const bool animate = args.animate;
  const std::function<Instant()> now = args.now ? args.now : default_shell_clock();
  auto search_button = QuorrelButton::make_with_icon(std::string(), "search");
  search_button->on_click = [box_state, cb = v.search_box_callback](qc::Vec2, const qc::LayoutRect&) {
    qbi::button_input_expand(box_state, cb);
  };
  v.search_button = qc::controller_add_child_widget(c, v.search_box, {}, fixed_size(m, m), std::move(search_button));
  // The input is optional. Without a factory the box has only its button, and the handle made
  // below carries 0 in place of an input.
  if (args.search_input) {
    SearchBoxHooks hooks;
    hooks.text_changed = [shell, animate, now](const std::string& text) {
      event_search_text_changed(shell, text, animate, now());
    };
    hooks.close_pressed = [box_state, cb = v.search_box_callback] { qbi::button_input_collapse(box_state, cb); };
    v.search_input = args.search_input(c, v.search_box, std::string(ui_text(TextId{11, 43})), std::move(hooks));
    if (v.search_input) set_widget_visible(c, *v.search_input, false);
  }
  // Opening only wakes the UI; closing resets the search and its panel.
  *v.search_box_callback.borrow_mut() = [shell, animate, now](bool opened) {
    if (opened) {
      wake_ui_thread();
    } else {
      search_box_closed(shell, animate, now());
    }
  };
  // The box belongs to the controller by now, so it is looked up by its id. Only here are the ids
  // of its two children known.
  if (auto* bi = widget_as<qbi::QuorrelButtonInput>(c, v.search_box)) {
    bi->button = v.search_button;
    bi->input = v.search_input;
  }
  v.search_box_handle = {box_state, std::make_shared<bool>(false), v.search_box, v.search_input.value_or(0)};

  v.secondary_row = qc::controller_add_child_widget(c, v.outer_row, {}, fixed_size(0, m), std::make_unique<ov::QuorrelRow>(items));
  auto menu = QuorrelButton::make_with_icon(std::string(), "menu");
  menu->on_click = [shell, animate, now](qc::Vec2, const qc::LayoutRect&) { app_menu_toggle(shell, animate, now()); };
  // The menu button shares the primary row with the items. app_bar_items_sync doesn't know it as
  // an item and so keeps it in front of them.
  v.menu_button = qc::controller_add_child_widget(c, v.primary_row, {}, fixed_size(m, m), std::move(menu));
  set_widget_visible(c, v.menu_button, args.with_menu_button && !v.trailing);
  return v;
}

// The box also counts as active while an animation is pending or running, or its value is above 0.
// The view menu, which app_bar_build leaves out meanwhile, thus returns only when the box is fully
// folded.
bool search_box_active(const qc::Controller& c, const AppBarView& view) {
  if (view.search_input && c.focused == *view.search_input) return true;
  auto s = view.search_box_handle.state.borrow();
  return s->expanded || s->anim_pending || s->anim_start.has_value() || s->value > 0;
}

// Applies a page's header to the existing widgets. The steps depend on each other: the search
// state decides the items, the items the widths, and the widths whether the title and the "more"
// item show. The item sync comes before the visibility, which depends on what was mounted.
void app_bar_build(qc::Controller& c, AppBarView& v, const AppBarFrameArgs& a) {
  const float m = control_size();
  // 1. Search hand-off: a page without search ends an unfolded or focused
  // box the way its "close" icon does, once.
  if (!a.with_search) {
    // Read before the focus is cleared below, since the second branch still needs it.
    const bool focused = v.search_input && c.focused == *v.search_input;
    bool expanded = false;
    {
      // The block ends the borrow before button_input_collapse gets the same state cell.
      auto s = v.search_box_handle.state.borrow();
      expanded = s->expanded;
    }
    if (focused) qc::controller_clear_focus(c);
    if (expanded) {
      // Folding is given the callback that leads to search_box_closed. A focused box that isn't
      // unfolded calls it directly instead, so only one of the two ways is taken.
      qbi::button_input_collapse(v.search_box_handle.state, v.search_box_callback);
    } else if (focused) {
      search_box_closed(*a.shell, a.animate, qc::monotonic_now());
    }
  }
  qbi::button_input_sync(v.search_box_handle, c);
  const bool active = a.with_search && search_box_active(c, v);

  // 2.-3. Item lists and widths.
  const PageHeader& header = *a.header;
  std::vector<AppBarItem> primary = header.primary_items;
  std::vector<AppBarItem> secondary = header.secondary_items;
  if (active) {
    // The view menu is taken out before the widths are computed, so its room goes to the search.
    std::erase_if(secondary, [](const AppBarItem& i) { return i.form == AppBarItemForm::ViewMenu; });
  }
  auto measure = [&](const std::string& label) {
    QuorrelButton probe(label, app_bar_button_style(12), qw::system_clock());
    return probe.preferred_width(c.metrics).value_or(0.0f);
  };
  const float w_leading = app_bar_items_width(primary, m, measure, a.language);
  float primary_w = w_leading;
  // The gap is added only when items follow the menu button. With m = 40 and two items, 92 becomes
  // 92 + 40 + 12 = 144.
  if (a.with_menu_button) primary_w += m + (w_leading > 0 ? 12 : 0);
  const bool menu_shown = a.with_menu_button || !primary.empty();
  const auto title_style =
      qw::text_measure_style(v.trailing ? 13.0f : 24.0f, v.trailing ? 16.0f : 30.0f, qc::ViewportMetrics{});
  const float title_w = header.title.empty() ? 0.0f : qw::measure_text_width_px(header.title, title_style);
  // A bar 800 wide with a padding of 16, a primary width of 144 and a spacing of 12 leaves 800 -
  // 32 - 156 = 612 for the title and the trailing items.
  const float room = a.frame.rect.w - 2 * v.padding - (menu_shown ? primary_w + v.spacing : 0.0f);
  // A page title that cannot show beside the items keeps its place: the
  // trailing text items from the last on go into the "more" item's menu,
  // so the page's name reads in every language (a long translation pushed
  // the title out).
  if (!a.with_search && !header.title.empty()) {
    AppBarOverflow overflow = app_bar_overflow(
        secondary, title_w, room, v.spacing,
        [&](const std::vector<AppBarItem>& row) { return app_bar_items_width(row, m, measure, a.language); });
    if (!overflow.moved.empty()) secondary = std::move(overflow.kept);
    // The list sits behind a pointer that the "more" button's handler holds too, so it is changed
    // in place and never replaced by another one. An equal list is left untouched.
    if (*v.overflow != overflow.moved) *v.overflow = std::move(overflow.moved);
  } else if (!v.overflow->empty()) {
    v.overflow->clear();
  }
  const float w_trailing = app_bar_items_width(secondary, m, measure, a.language);

  // 4. The applied header.
  bool title_changed = false;
  std::vector<MountedAppBarItem> prev_primary, prev_secondary;
  {
    // The mounted lists are moved out so that the widget work below runs without the lock. They
    // must be put back afterwards; until then find_app_bar_anchor may find no item.
    std::lock_guard g(v.applied_header->lock);
    // Compared before the stored header is replaced a few lines below, or a new title would never
    // be noticed.
    title_changed = !v.applied_header->header || v.applied_header->header->title != header.title;
    prev_primary = std::move(v.applied_header->primary);
    prev_secondary = std::move(v.applied_header->secondary);
    if (!v.applied_header->header || !(*v.applied_header->header == header)) v.applied_header->header = header;
  }
  // 5. Title.
  if (title_changed) {
    if (auto* t = widget_as<QuorrelText>(c, v.title)) {
      t->text = header.title;
      qc::controller_invalidate_widget(c, v.title);
    }
  }
  // 6. Rows.
  set_widget_layout(c, v.primary_row, fixed_size(primary_w, m));
  set_widget_layout(c, v.menu_button, fixed_size(m, m));
  // 7.-8. Items.
  std::vector<MountedAppBarItem> now_primary =
      app_bar_items_sync(c, std::move(prev_primary), v.primary_row, primary, *a.shell, a.animate, a.language,
                         a.overlay);
  std::vector<MountedAppBarItem> now_secondary =
      app_bar_items_sync(c, std::move(prev_secondary), v.secondary_row, secondary, *a.shell, a.animate, a.language,
                         a.overlay);
  // Noted before the list is moved into the applied header, since its contents can't be relied on
  // after that.
  const bool have_secondary = !now_secondary.empty();
  // The "more" item opens the menu of what it holds (the items as they are
  // at the tap).
  for (const MountedAppBarItem& it : now_secondary) {
    if (it.item.form != AppBarItemForm::Action || it.item.kind != kAppBarOverflowKind) continue;
    // Set once the window's overlays exist (not in the first view build).
    if (v.overflow_button == it.widget || !a.overlay) break;
    // Remembering the widget means that its handler is set once and not on each frame. A "more"
    // item with another widget id gets its handler here again.
    v.overflow_button = it.widget;
    if (auto* b = widget_as<QuorrelButton>(c, it.widget)) {
      std::optional<ov::OverlayHandles> overlays;
      if (a.overlay) overlays = *a.overlay;
      // Replaces the tap set at mounting, which does nothing for this kind. The handler holds the
      // pointer to the overflow list and its own copy of the overlay handles, so it uses nothing
      // from this call's arguments later.
      b->on_click = [overlays, items = v.overflow, shell = *a.shell, animate = a.animate, id = it.widget](
                        qc::Vec2, const qc::LayoutRect&) {
        if (overlays) open_overflow_menu(*overlays, id, *items, shell, animate);
      };
    }
    break;
  }
  const bool have_primary = !now_primary.empty();
  {
    std::lock_guard g(v.applied_header->lock);
    v.applied_header->primary = std::move(now_primary);
    v.applied_header->secondary = std::move(now_secondary);
  }
  // 9. Placement.
  qc::LayoutParams root_params;
  root_params.min_height = 60;
  root_params.z_index = a.is_calendar_bar ? 17 : 20;
  set_widget_layout(c, v.root, root_params);
  // The root takes the frame's rectangle, and the outer row fills it from its own origin; both are
  // set on each call, so the bar follows a resized window.
  place_widget_px(c, v.root, a.frame.rect, a.frame.window);
  place_widget_px(c, v.outer_row, {0, 0, a.frame.rect.w, a.frame.rect.h}, a.frame.window);
  set_widget_layout(c, v.secondary_row, fixed_size(w_trailing, m));
  // 10. Visibility.
  const bool shown = a.shown;
  set_widget_visible(c, v.root, shown);
  set_widget_visible(c, v.outer_row, shown);
  set_widget_visible(c, v.menu_button, shown && a.with_menu_button);
  set_widget_visible(c, v.secondary_row, shown && have_secondary);
  set_widget_visible(c, v.primary_row, shown && (a.with_menu_button || have_primary));
  // A title that cannot show whole even with the items in the "more" menu
  // (a very narrow window) is hidden: a cut word reads as a fault.
  const float title_room = room - (have_secondary ? w_trailing + v.spacing : 0.0f);
  // With a room of 612, trailing items of 152 and a spacing of 12, a title of up to 448 is shown.
  // The trailing width is the one after the overflow, "more" item included.
  const bool title_fits = title_w <= title_room;
  set_widget_visible(c, v.title, shown && !a.with_search && title_fits);
  set_widget_visible(c, v.search_box, shown && a.with_search);
  // 11. The box places only the face in use; the other is hidden here, the
  // field as soon as the box folds (its frame is then not the box's).
  qbi::button_input_sync(v.search_box_handle, c);
  // Read after the sync above, so the visible face matches the state the box has just been placed
  // for.
  const bool unfolded = v.search_box_handle.state.borrow()->expanded;
  set_widget_visible(c, v.search_button, !unfolded);
  if (v.search_input) set_widget_visible(c, *v.search_input, unfolded);
}

// Searches the primary items and then the secondary ones, and returns the first widget of that
// kind. View menus are skipped whatever their kind. An item that was moved into the "more" menu
// has no widget in the bar, so it gives no value. The applied header's lock is taken here, so the
// caller must not hold it.
std::optional<qc::WidgetId> find_app_bar_anchor(const AppBarView& view, std::uint8_t kind) {
  std::lock_guard g(view.applied_header->lock);
  for (const auto* list : {&view.applied_header->primary, &view.applied_header->secondary}) {
    for (const MountedAppBarItem& it : *list) {
      if (it.item.form != AppBarItemForm::ViewMenu && it.item.kind == kind) return it.widget;
    }
  }
  return std::nullopt;
}

}  // namespace daxo_app_shared::shell
