/*
 * Builds the app menu drawer: session, language and unread state become an ordered list of
 * entries, which are mounted as rows of a virtual list below a profile header.
 * build_app_menu_drawer can run again on the same state; it compares each mounted row with a
 * cached description and replaces only the ones that differ. Taps end in open_app_menu_document,
 * which posts shell commands or calls the context's ports, while picker choices are posted as
 * commands directly. The drawer state and the shell state have separate locks; the build takes the
 * shell's while holding the drawer's, so code needing both must keep that order.
 */
#include "shell/drawers/app_menu.hpp"

#include "shell/drawers/language_menu.hpp"

#include <algorithm>

#include "local_settings/local_settings.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "host/app/theme_menu.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace qr = daxo::quorrel_renderer;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_dropdown::QuorrelDropdown;
using K = AppMenuEntryKind;

// One fixed row of the menu. The text is a translation id and an empty icon name means no icon.
// The page counts only for Navigate; the other kinds carry CalendarAgenda as a filler.
struct EntrySpec {
  std::uint32_t text;
  std::string_view icon;
  K kind;
  ShellPage page;
};

// The order here is the order on screen, except that the Profile entry is lifted out and shown as
// a button in the header. That leaves 12 of the 13 entries as rows, 13 rows with the header.
constexpr EntrySpec kSignedIn[] = {
    {2, "calmonth", K::Navigate, ShellPage::CalendarMonth},
    {46, "wellbeing", K::Navigate, ShellPage::Wellbeing},
    {3, "account", K::Navigate, ShellPage::Profile},
    {4, "group", K::Navigate, ShellPage::Contacts},
    {5, "alarm", K::Navigate, ShellPage::Reminders},
    {1, "notifyread", K::Navigate, ShellPage::Notifications},
    {6, "settings", K::Navigate, ShellPage::Settings},
    {8, "keyoff", K::SignOut, ShellPage::CalendarAgenda},
    {13, "lang", K::LanguagePicker, ShellPage::CalendarAgenda},
    {9, "", K::ThemePicker, ShellPage::CalendarAgenda},
    {20, "", K::Terms, ShellPage::CalendarAgenda},
    {21, "", K::Privacy, ShellPage::CalendarAgenda},
    {22, "", K::About, ShellPage::CalendarAgenda},
};
// There is no Profile entry here, so the header gets no button and the drawer has 6 + 1 = 7 rows.
constexpr EntrySpec kSignedOut[] = {
    {13, "lang", K::LanguagePicker, ShellPage::CalendarAgenda},
    {9, "", K::ThemePicker, ShellPage::CalendarAgenda},
    {7, "key", K::Navigate, ShellPage::Login},
    {20, "", K::Terms, ShellPage::CalendarAgenda},
    {21, "", K::Privacy, ShellPage::CalendarAgenda},
    {22, "", K::About, ShellPage::CalendarAgenda},
};

// Translation ids indexed by theme value, not by picker position: theme 3 is text 45.
constexpr std::uint32_t kThemeNameIds[5] = {17, 18, 19, 45, 16};
// Indexed by language value, in the same order as the codes in picker_widget, so the two tables
// must change together: language 15 is text 37 here and "el" there.
constexpr std::uint32_t kLanguageNameIds[24] = {15, 23, 24, 25, 26, 27, 28, 29, 38, 39, 40, 41,
                                                42, 43, 44, 37, 30, 31, 32, 33, 34, 35, 36, 14};

bool is_link(K kind) { return kind == K::Terms || kind == K::Privacy || kind == K::About; }

// For icons a widget cannot do without: a name missing from the catalogue aborts with the message.
// Plain rows use the lookup directly and accept null.
const qw::icons::CatalogueIcon* required_icon(std::string_view name, std::string_view message) {
  const qw::icons::CatalogueIcon* icon = qw::icons::icon_catalog_lookup(name);
  if (!icon) daxo::abort_with(message);
  return icon;
}

// These helpers compare exactly, with no tolerance. They only detect change, so a tiny difference
// costs a replaced widget and nothing more.
bool colour_set_eq(const qr::Rgb& a, const qr::Rgb& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
bool rgba_eq(const qr::Rgba& a, const qr::Rgba& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }
bool side_eq(const qc::BorderSide& a, const qc::BorderSide& b) {
  return a.style == b.style && a.dash == b.dash && a.gap == b.gap && rgba_eq(a.colour, b.colour) &&
         a.line_width == b.line_width;
}
bool outline_eq(const qr::IconOutline& a, const qr::IconOutline& b) {
  return a.kind == b.kind && a.dark_content.word == b.dark_content.word &&
         a.light_content.word == b.light_content.word && a.width == b.width;
}
bool state_eq(const qr::ButtonStateStyle& a, const qr::ButtonStateStyle& b) {
  // Presence is compared first, so the right side is dereferenced only when both hold a value; two
  // empty outlines count as equal.
  const bool outlines = a.icon_outline.has_value() == b.icon_outline.has_value() &&
                        (!a.icon_outline || outline_eq(*a.icon_outline, *b.icon_outline));
  const bool borders = a.border.has_value() == b.border.has_value() && (!a.border || box_style_eq(*a.border, *b.border));
  return a.fill_flags == b.fill_flags && colour_set_eq(a.fill, b.fill) && a.replace_fill_alpha == b.replace_fill_alpha &&
         a.fill_alpha == b.fill_alpha && outlines && borders && a.replace_label_colour == b.replace_label_colour &&
         a.label_colour.word == b.label_colour.word && a.replace_icon_colour == b.replace_icon_colour &&
         a.icon_colour.word == b.icon_colour.word;
}
bool shadow_eq(const qr::BoxShadow& a, const qr::BoxShadow& b) {
  return a.corner_mode == b.corner_mode && a.radius == b.radius && rgba_eq(a.colour, b.colour) && a.blur == b.blur &&
         a.spread == b.spread && a.offset == b.offset && a.sides == b.sides;
}

// Sets a row's frame (its width and height in logical pixels, centred where
// the list puts it) and parameters.
void place_row(qc::Controller& c, qc::WidgetId row, float width, float height) {
  const qc::WidgetNode* node = c.node(row);
  if (!node) return;
  // Assigned frames are kept in normalised device coordinates, so the logical size is converted
  // before it is compared or stored.
  const float w = qc::logical_to_ndc_x(width, c.metrics), h = qc::logical_to_ndc_y(height, c.metrics);
  if (!(node->assigned_frame.size.x == w && node->assigned_frame.size.y == h))
    qc::controller_set_widget_frame(c, row, {node->assigned_frame.center, {w, h}});
  // The height is pinned by equal limits, while the width may settle between 220 and 248.
  qc::LayoutParams p;
  p.min_width = 220;
  p.max_width = 248;
  p.min_height = p.max_height = height;
  set_widget_layout(c, row, p);
}

// Gives none both when the port is not set and when the port itself has no overlays yet.
std::optional<ov::OverlayHandles> overlays_of(const AppMenuContext& context) {
  return context.ports.overlays ? context.ports.overlays() : std::nullopt;
}

// The context is copied into the handler, which runs long after the builder's own reference has
// gone.
qw::quorrel_button::ButtonClick tap(const AppMenuContext& context, K kind, ShellPage page) {
  return [context, kind, page](qc::Vec2, const qc::LayoutRect&) {
    open_app_menu_document(static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(page), context);
  };
}

// Builds the dropdown for the theme or the language row. Items are added in picker order and a
// selection comes back as a position, so the item loops, the position lookups and the choose
// functions must use the same order arrays.
std::unique_ptr<qc::QuorrelWidget> picker_widget(const AppMenuEntry& entry, const AppMenuContext& context,
                                                 AppLanguage language) {
  auto d = std::make_unique<QuorrelDropdown>();
  if (auto overlays = overlays_of(context)) d->overlay = *overlays;
  const ShellHandle shell = context.page.shell;
  if (entry.kind == K::ThemePicker) {
    // Used only when there is no shell to ask; otherwise the current theme is copied out under the
    // shell's lock and the lock is released before any text is looked up.
    std::uint8_t theme = 4;
    if (shell) {
      std::lock_guard g(shell->lock);
      theme = shell->state.theme;
    }
    // The first string of an item is the English name and does not change with the language; the
    // second is the translated one.
    for (std::uint8_t index : kThemePickerOrder)
      d->items.push_back({std::string(translate(AppLanguage::En, 0, theme_name_id(index))),
                          std::string(translate(language, 0, theme_name_id(index)))});
    *d->selected.borrow_mut() = theme_picker_position(theme);
    d->fixed_menu_width = host::theme_menu_size(language, appthemes::current_theme().control_height).first;
    d->leading_icon = required_icon("palette", "palette icon must be registered");
    d->on_select = qw::quorrel_dropdown::SelectCallback(
        [shell](const qw::quorrel_dropdown::DropdownSelection& s) { theme_picker_choose(shell, s.index); });
  } else {
    // Twenty-four languages: a searchable list dialog rather than a menu.
    d->list_dialog = true;
    d->title = std::string(translate(language, 0, 13));
    d->search_placeholder = std::string(translate(language, 1, 9));
    d->confirm_label = std::string(translate(language, 1, 10));
    // Each language is named in itself, not in the current language: language 3 becomes "fr" with
    // text 25 looked up in language 3. A reader can thus find their own language whatever the menu
    // is set to.
    for (std::uint8_t index : kLanguagePickerOrder) {
      static constexpr std::string_view kCodes[24] = {"hi", "bn", "pa", "fr", "es", "pt", "it", "de",
                                                      "cs", "hu", "bg", "sk", "hr", "tr", "ru", "el",
                                                      "pl", "uk", "nl", "da", "sv", "nb", "fi", "en"};
      d->items.push_back({std::string(kCodes[index]),
                          std::string(translate(static_cast<AppLanguage>(index), 0, language_name_id(index)))});
    }
    *d->selected.borrow_mut() = language_picker_position(static_cast<std::uint8_t>(language));
    d->fixed_menu_width = 248;
    d->leading_icon = required_icon("lang", "lang icon must be registered");
    d->on_select = qw::quorrel_dropdown::SelectCallback(
        [shell](const qw::quorrel_dropdown::DropdownSelection& s) { language_picker_choose(shell, s.index); });
  }
  d->icon_size = 16;
  return d;
}

// Gives one of three widget types by kind: a dropdown for pickers, a label for links and a button
// for the rest. The given label is unused for pickers, whose items and selection carry the text.
std::unique_ptr<qc::QuorrelWidget> build_app_menu_row_widget(const AppMenuEntry& entry, const std::string& label,
                                                             const AppMenuContext& context, AppLanguage language) {
  if (entry.kind == K::ThemePicker || entry.kind == K::LanguagePicker) return picker_widget(entry, context, language);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  if (is_link(entry.kind)) {
    auto link = std::make_unique<qw::quorrel_label::QuorrelLabel>(label);
    link->font_size = 12;
    link->line_height = 16;
    // The first link's row is taller than its line: the room goes above the
    // text, so the links stand evenly spaced, set apart from the pickers.
    link->padding[2] = std::max(app_menu_row_height(entry.kind, 1) - link->line_height, 0.0f);
    link->colour = theme.text.word;
    link->on_click = tap(context, entry.kind, entry.page);
    return link;
  }
  auto b = std::make_unique<QuorrelButton>(label, themed_control_state_new(), qw::system_clock());
  b->selected_label = label;
  // Null when the entry has no icon or the catalogue does not know the name; the row then keeps
  // its text alone.
  if (entry.icon) {
    b->leading_icon = entry.icon;
    b->icon_size = {16, 16};
  }
  if (entry.badge) {
    b->badge_enabled = 1;
    b->badge_colour = appthemes::PackedColour::from_hex(0xDC2626).word;
  }
  b->on_click = tap(context, entry.kind, entry.page);
  return b;
}

std::unique_ptr<QuorrelButton> build_my_profile_button(const AppMenuEntry& entry, const AppMenuContext& context,
                                                       const qr::ButtonStyle& style) {
  // Unlike a menu row, this button shows its icon in place of the label, so a missing icon aborts.
  if (!entry.icon) daxo::abort_with("profile icon must be registered");
  auto b = std::make_unique<QuorrelButton>(entry.label, style, qw::system_clock());
  b->icon = entry.icon;
  b->icon_only = 1;
  b->icon_size = {18, 18};
  // The target is fixed here; the entry supplies only the label and the icon.
  b->on_click = tap(context, K::Navigate, ShellPage::Profile);
  return b;
}

// The button is placed at 32 by 32, so a radius of 16 makes it round. The focus ring's 13 keeps
// the same step of 3 inward that themed_control_state_new uses.
qr::ButtonStyle profile_button_style() {
  qr::ButtonStyle s = themed_control_state_new();
  s.border.radii = {16, 16, 16, 16};
  s.border_selected.radii = {16, 16, 16, 16};
  s.focus_ring.radii = {13, 13, 13, 13};
  return s;
}

}  // namespace

// Describes what a mounted row shows, so a difference means it must be rebuilt. For pickers the
// label is the current choice: a new theme changes the label, which in turn gets the dropdown
// rebuilt with the new selection. The page is levelled to one value for kinds other than Navigate,
// so it cannot cause a replacement there.
AppMenuRowCache row_cache_of(const AppMenuEntry& e, const ShellHandle& shell, AppLanguage language) {
  return {app_menu_row_label(e, shell, language), e.icon_name, e.kind,
          e.kind == K::Navigate ? e.page : ShellPage::CalendarAgenda, e.badge};
}

std::vector<AppMenuEntry> build_app_menu_entries(const AppMenuInputs& inputs) {
  std::vector<AppMenuEntry> out;
  // Generic because the two tables are arrays of different lengths and thus of different types.
  const auto add = [&](const auto& specs) {
    for (const EntrySpec& s : specs) {
      AppMenuEntry e;
      e.label = std::string(translate(inputs.language, 0, s.text));
      e.icon_name = std::string(s.icon);
      // A failed lookup leaves the icon null, and only the profile button treats that as fatal.
      e.icon = s.icon.empty() ? nullptr : qw::icons::icon_catalog_lookup(s.icon);
      e.kind = s.kind;
      e.page = s.page;
      // The signed-in test is repeated here so that inputs with a stray unread flag cannot put a
      // badge on a signed-out menu.
      e.badge = inputs.signed_in && s.kind == K::Navigate && s.page == ShellPage::Notifications &&
                inputs.unread_notifications;
      out.push_back(std::move(e));
    }
  };
  if (inputs.signed_in) {
    add(kSignedIn);
  } else {
    add(kSignedOut);
  }
  return out;
}

AppMenuInputs app_menu_inputs(const host::PageContext& context) {
  AppMenuInputs in;
  in.language = local_settings().language;
  if (context.ready_session) {
    // A session alone is not enough: login identifier, token and user id must all be non-empty, or
    // the signed-out menu is shown.
    if (auto s = context.ready_session())
      in.signed_in = !s->primary_login_identifier.empty() && !s->session_token.empty() && !s->user_uuid.empty();
  }
  // The order matters: the count is asked for only when signed in and when the callback is set.
  in.unread_notifications = in.signed_in && context.unread_notifications && context.unread_notifications() > 0;
  return in;
}

// Finds the entry by what it does, not by its place, so the table can be reordered. None for the
// signed-out menu.
std::optional<std::size_t> my_profile_entry(const std::vector<AppMenuEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].kind == K::Navigate && entries[i].page == ShellPage::Profile) return i;
  return std::nullopt;
}

AppMenuWidths app_menu_widths(float window_width, float left_inset, float right_inset) {
  // Only the width is read from the result, so the height of 1 is a filler. The content loses 32,
  // the list's two insets of 16, and is capped: a drawer of 280 gives 248, one of 260 gives 228,
  // and one of 20 gives 0.
  const DrawerGeometry g = drawer_geometry({window_width, 1}, {left_inset, right_inset, 0, 0});
  return {g.dw, std::min(std::max(g.dw - 32, 0.0f), 248.0f)};
}

// Links have fixed heights and ignore the control height; other rows follow it but never fall
// below 1.
float app_menu_row_height(AppMenuEntryKind kind, float control_height) {
  switch (kind) {
    case K::Terms: return 28;
    case K::Privacy:
    case K::About: return 16;
    default: return std::max(control_height, 1.0f);
  }
}

// A value outside the table falls back to text 14, the name of language 23.
std::uint32_t language_name_id(std::uint8_t language) { return language < 24 ? kLanguageNameIds[language] : 14; }
// A value outside the table falls back to text 16, the name of theme 4.
std::uint32_t theme_name_id(std::uint8_t theme) { return theme < 5 ? kThemeNameIds[theme] : 16; }

// Turns a theme value into its row in the picker; theme_picker_choose does the reverse. -1 means
// the theme is not offered.
std::int32_t theme_picker_position(std::uint8_t theme) {
  for (std::size_t i = 0; i < kThemePickerOrder.size(); ++i)
    if (kThemePickerOrder[i] == theme) return static_cast<std::int32_t>(i);
  return -1;
}

// The language counterpart, with the same -1 for a value the picker does not list.
std::int32_t language_picker_position(std::uint8_t language) {
  for (std::size_t i = 0; i < kLanguagePickerOrder.size(); ++i)
    if (kLanguagePickerOrder[i] == language) return static_cast<std::int32_t>(i);
  return -1;
}

// Posts a command and leaves the shell's state alone, so the choice takes effect only once the
// command is handled. A position past the end or a null shell is ignored.
void theme_picker_choose(const ShellHandle& shell, std::size_t position) {
  if (position >= kThemePickerOrder.size() || !shell) return;
  post_shell_command(shell, ShellCommand::with_byte(ShellCommandKind::SetTheme, kThemePickerOrder[position]));
}

// The position is checked before it indexes the order array, and the posted byte is the language
// value found there, not the position.
void language_picker_choose(const ShellHandle& shell, std::size_t position) {
  if (position >= kLanguagePickerOrder.size() || !shell) return;
  post_shell_command(shell, ShellCommand::with_byte(ShellCommandKind::SetLanguage, kLanguagePickerOrder[position]));
}

std::string app_menu_row_label(const AppMenuEntry& entry, const ShellHandle& shell, AppLanguage language) {
  // Without a shell the current theme is unknown, so the theme row falls through to its plain
  // entry label.
  if (entry.kind == K::ThemePicker && shell) {
    std::uint8_t theme = 0;
    {
      std::lock_guard g(shell->lock);
      theme = shell->state.theme;
    }
    return std::string(translate(language, 0, theme_name_id(theme)));
  }
  // Needs no shell, because the language is handed in by the caller.
  if (entry.kind == K::LanguagePicker) {
    const auto index = static_cast<std::uint8_t>(language);
    return std::string(translate(language, 0, language_name_id(index)));
  }
  return entry.label;
}

qr::ButtonStyle themed_control_state_new() {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  qr::ButtonStyle s = qr::button_style_from_theme(theme);
  const float r = std::max(theme.corner_radius, 0.0f);
  s.border.radii = {r, r, r, r};
  s.border_selected.radii = {r, r, r, r};
  // The ring's radius is 3 smaller than the control's, but not negative: 8 gives 5, and 2 gives 0.
  const float inner = std::max(r - 3, 0.0f);
  s.focus_ring.radii = {inner, inner, inner, inner};
  return s;
}

// Corner radii count as well as the four sides, so a theme that changes only the rounding is
// noticed.
bool box_style_eq(const qr::BoxStyle& a, const qr::BoxStyle& b) {
  return side_eq(a.top, b.top) && side_eq(a.right, b.right) && side_eq(a.bottom, b.bottom) &&
         side_eq(a.left, b.left) && a.radii[0] == b.radii[0] && a.radii[1] == b.radii[1] &&
         a.radii[2] == b.radii[2] && a.radii[3] == b.radii[3];
}

// Decides whether the mounted profile button may keep its widget: one differing part means a
// replacement. A style field added later goes unnoticed until it is compared here too.
bool themed_control_state_part_eq(const qr::ButtonStyle& a, const qr::ButtonStyle& b) {
  const bool shadows = a.shadow.has_value() == b.shadow.has_value() && (!a.shadow || shadow_eq(*a.shadow, *b.shadow));
  return state_eq(a.hover_style, b.hover_style) && state_eq(a.pressed_style, b.pressed_style) &&
         outline_eq(a.icon_outline, b.icon_outline) && a.font_size == b.font_size && a.line_height == b.line_height &&
         box_style_eq(a.border, b.border) && box_style_eq(a.border_selected, b.border_selected) &&
         box_style_eq(a.focus_ring, b.focus_ring) && shadows && colour_set_eq(a.fill, b.fill) &&
         colour_set_eq(a.fill_selected, b.fill_selected) && a.fill_alpha == b.fill_alpha &&
         rgba_eq(a.hover_overlay, b.hover_overlay) && rgba_eq(a.pressed_overlay, b.pressed_overlay) &&
         a.label_colour.word == b.label_colour.word && a.label_colour_strong.word == b.label_colour_strong.word &&
         a.icon_colour.word == b.icon_colour.word && a.icon_colour_strong.word == b.icon_colour_strong.word;
}

// Carries out a row's action from raw bytes. Without a shell nothing happens at all, not even the
// ports are called, and an unknown kind is ignored.
void open_app_menu_document(std::uint8_t kind, std::uint8_t value, const AppMenuContext& context) {
  const ShellHandle& shell = context.page.shell;
  if (!shell) return;
  const auto close = [&] { post_shell_command(shell, ShellCommand::plain(ShellCommandKind::CloseDrawer)); };
  switch (kind) {
    case static_cast<std::uint8_t>(K::Navigate):
      // Checked before the cast to ShellPage. A value out of range returns early, so the drawer
      // stays open.
      if (value >= kShellPageCount) return;
      post_shell_command(shell, ShellCommand::navigate_to(static_cast<ShellPage>(value)));
      close();
      return;
    case static_cast<std::uint8_t>(K::Terms):
    case static_cast<std::uint8_t>(K::Privacy):
    case static_cast<std::uint8_t>(K::About): {
      static constexpr std::string_view kScreens[] = {"terms", "privacy", "about"};
      // The offset requires Terms, Privacy and About to have the values 3, 4 and 5: About gives 5
      // - 3 = 2, which is "about". Inserting a kind before them would shift the names.
      if (context.ports.record_screen) context.ports.record_screen(kScreens[kind - 3]);
      // The drawer closes even when no document can be opened, which needs both the port and the
      // overlays.
      close();
      if (context.ports.open_document)
        if (auto overlays = overlays_of(context))
          context.ports.open_document(static_cast<K>(kind), local_settings().language, *overlays);
      return;
    }
    case static_cast<std::uint8_t>(K::ThemePicker):
      // The drawer is left open on purpose of the row's position: app_menu_theme_row_rect gives no
      // rectangle once the drawer is closed.
      post_shell_command(shell, ShellCommand::plain(ShellCommandKind::OpenThemeMenu));
      return;
    case static_cast<std::uint8_t>(K::LanguagePicker):
      // The menu's own row is a picker and never comes here; kept for a row
      // that carries the action.
      if (auto overlays = overlays_of(context)) open_language_menu(*overlays, shell);
      return;
    case static_cast<std::uint8_t>(K::SignOut):
      // Posted before the dialog is requested, and also when the port or the overlays are absent.
      close();
      if (context.ports.open_sign_out_dialog)
        if (auto overlays = overlays_of(context)) context.ports.open_sign_out_dialog(*overlays);
      return;
    default:
      return;
  }
}

// Brings the drawer up to date in a fixed order: entries, list container, viewport, row heights,
// mounting, then a pass over the mounted rows. It works on a first build and on later ones;
// widgets whose cached description still matches are left in place.
void build_app_menu_drawer(qc::Controller& c, const AppMenuContext& context, AppMenuDrawerState& state,
                           qc::WidgetId list_host, float left_inset, float right_inset) {
  // Held for the whole build, so the context's ports called from here run under it.
  std::lock_guard guard(state.lock);
  const AppMenuInputs inputs = app_menu_inputs(context.page);
  std::vector<AppMenuEntry> entries = build_app_menu_entries(inputs);
  const std::optional<std::size_t> profile = my_profile_entry(entries);
  std::optional<AppMenuEntry> profile_entry;
  if (profile) {
    // Copied before the erase, which would otherwise lose the entry the header button is built
    // from.
    profile_entry = entries[*profile];
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*profile));
  }
  // Row 0 is the header, so row i shows entries[i - 1] throughout this function.
  const std::size_t rows = entries.size() + 1;

  // The scrolling container fills the drawer's content; a new one (a new
  // view) starts everything over.
  if (!state.list_view || !c.node(*state.list_view)) {
    qc::LayoutParams p;
    p.clip = true;
    p.flex = 1;
    auto view = std::make_unique<lv::QuorrelListView>();
    view->insets = {16, 16, 16, 16};
    view->item_gap = kAppMenuRowGap;
    state.list_view = qc::controller_add_child_widget(c, list_host, {}, p, std::move(view));
    // The rows went with the old container, so the viewport is simply dropped. Since there is at
    // least the header row, a count of 0 cannot match and the block below builds a new viewport.
    state.viewport.reset();
    state.row_count = 0;
  }
  const qc::WidgetNode* host = c.node(list_host);
  if (host) {
    const qc::LayoutRect frame{{0, 0}, host->assigned_frame.size};
    // Set only on a difference, so an unchanged drawer does not ask for a new layout.
    if (!(c.node(*state.list_view)->assigned_frame == frame)) qc::controller_set_widget_frame(c, *state.list_view, frame);
  }
  // Signing in or out changes the count, 7 against 13. The row caches are indexed by row and would
  // then describe other entries, so everything tied to rows is reset together.
  if (!state.viewport || state.row_count != rows) {
    if (state.viewport) viewport_reset(*state.viewport, c);
    state.viewport = std::make_shared<ViewportState>(viewport_state_new(rows));
    // At most 18 and at least 1; both menus are shorter than that, so their full row count is
    // used.
    state.viewport->initial_rows = std::max<std::size_t>(std::min<std::size_t>(rows, 18), 1);
    state.viewport->overscan = 1;
    state.row_count = rows;
    state.header_cache.reset();
    state.profile_button.reset();
    state.button_style_cache.reset();
    state.row_caches.assign(rows, std::nullopt);
  }
  const LogicalWindow win = logical_window_of(c);
  // An estimate from the window, used until the host has been given a size.
  float drawer_width = app_menu_widths(win.w, left_inset, right_inset).drawer;
  // The host's width is in normalised device coordinates, where the window spans 2. A size of 0.7
  // in an 800 pixel window at scale 1 is 0.7 * 800 / 2 / 1 = 280. The lower limits keep a zero
  // scale from dividing by zero.
  if (host && host->assigned_frame.size.x > 0)
    drawer_width = host->assigned_frame.size.x * std::max(c.metrics.width_px, 1.0f) / 2 / std::max(c.metrics.scale, 1e-6f);
  // The same rule as in app_menu_widths, applied to the width the drawer really has.
  const float content = std::min(std::max(drawer_width - 32, 0.0f), 248.0f);
  const float control = appthemes::current_theme().control_height;

  ViewportState& v = *state.viewport;
  // Filled with the header's height first, so the loop starts at 1 and slot 0 stays right.
  std::vector<float> heights(rows, kAppMenuHeaderHeight);
  for (std::size_t i = 1; i < rows; ++i) heights[i] = app_menu_row_height(entries[i - 1].kind, control);
  (void)viewport_set_row_heights(v, heights);
  const AppLanguage language = inputs.language;
  viewport_mount(v, c, *state.list_view, [&](std::uint64_t i) -> ViewportRow {
    // A freshly mounted row is built here and its cache written, so the
    // pass below finds it current.
    if (i == 0) {
      qc::LayoutParams p;
      p.min_width = 220;
      p.min_height = p.max_height = kAppMenuHeaderHeight;
      ProfileHeaderData data = build_drawer_profile_header(context.page);
      auto widget = std::make_unique<DrawerProfileHeaderWidget>(data);
      // The widget is built before this move; in the other order it would receive emptied data.
      state.header_cache = std::move(data);
      // A new header has no child button yet; forgetting the old one makes the pass below add it.
      state.profile_button.reset();
      return {std::move(widget), p, {}};
    }
    if (i > entries.size()) daxo::abort_with("app menu entry index should resolve within mounted range");
    const AppMenuEntry& e = entries[i - 1];
    AppMenuRowCache cache = row_cache_of(e, context.page.shell, language);
    // Built before the cache is moved away, because the widget takes its label from it.
    auto widget = build_app_menu_row_widget(e, cache.label, context, language);
    state.row_caches[i] = std::move(cache);
    return {std::move(widget), {}, {}};
  }, kAppMenuRowGap);
  state.window_metrics = std::array<float, 3>{c.metrics.width_px, c.metrics.height_px, c.metrics.scale};

  if (v.mounted) {
    for (std::size_t k = 0; k < v.mounted_rows.size(); ++k) {
      // Mounted rows are a window onto the list: with first = 2 and k = 3 this is row 5, which
      // shows entries[4].
      const std::size_t i = v.mounted->first + k;
      const qc::WidgetId row = v.mounted_rows[k];
      // A mounted row beyond the current count has no entry to show, so it is hidden and not
      // looked up.
      if (i >= rows) {
        qc::controller_set_visible(c, row, false);
        continue;
      }
      if (i == 0) {
        // Gathered again on each build, since profile data can change while the row count stays
        // the same.
        ProfileHeaderData data = build_drawer_profile_header(context.page);
        if (!state.header_cache || !profile_header_data_eq(*state.header_cache, data)) {
          qc::controller_replace_widget(c, row, std::make_unique<DrawerProfileHeaderWidget>(data));
          ++state.row_replacements;
          state.header_cache = std::move(data);
        }
        // The header is tracked by header_cache; its slot here stays empty.
        state.row_caches[0].reset();
        if (profile_entry) {
          qr::ButtonStyle style = profile_button_style();
          // The known button is reused only if it belongs to this very row widget and its node
          // still exists; otherwise a new one is added.
          const bool mounted = state.profile_button && state.profile_button->first == row &&
                               c.node(state.profile_button->second);
          if (mounted) {
            const qc::WidgetId button = state.profile_button->second;
            // With an unchanged style only the label can differ, and it is updated in place. A
            // changed style replaces the widget under the same id, so the stored id remains valid.
            if (state.button_style_cache && themed_control_state_part_eq(*state.button_style_cache, style)) {
              if (auto* b = dynamic_cast<QuorrelButton*>(c.widget(button));
                  b && replace_string_if_changed(b->label, profile_entry->label))
                qc::controller_invalidate_widget(c, button);
            } else {
              qc::controller_replace_widget(c, button, build_my_profile_button(*profile_entry, context, style));
              state.button_style_cache = std::move(style);
            }
          } else {
            qc::LayoutParams p;
            p.min_width = p.max_width = 32;
            p.min_height = p.max_height = 32;
            const qc::WidgetId button =
                qc::controller_add_child_widget(c, row, {}, p, build_my_profile_button(*profile_entry, context, style));
            state.profile_button = std::make_pair(row, button);
            state.button_style_cache = std::move(style);
          }
          // Repeated on each build because the placement depends on the window's current metrics.
          place_widget_px(c, state.profile_button->second, {30, -6, 32, 32}, win);
        }
        place_row(c, row, content, kAppMenuHeaderHeight);
        // Sent after place_row, whose parameters include a maximum width of 248; these leave the
        // maximum at its default.
        qc::LayoutParams p;
        p.min_width = 220;
        p.min_height = p.max_height = kAppMenuHeaderHeight;
        set_widget_layout(c, row, p);
        qc::controller_set_visible(c, row, true);
        continue;
      }
      if (i - 1 >= entries.size()) daxo::abort_with("non-header app menu item must resolve to a drawer entry");
      const AppMenuEntry& e = entries[i - 1];
      AppMenuRowCache next = row_cache_of(e, context.page.shell, language);
      // An empty cache counts as a change. Otherwise label, icon name, kind, page and badge
      // decide, so for instance the first unread notification replaces that one row only.
      if (!state.row_caches[i] || *state.row_caches[i] != next) {
        qc::controller_replace_widget(c, row, build_app_menu_row_widget(e, next.label, context, language));
        ++state.row_replacements;
        state.row_caches[i] = std::move(next);
      }
      // A picker built before the window's overlays existed (the first view
      // build) gets them now, so it can open its menu.
      if (e.kind == K::ThemePicker || e.kind == K::LanguagePicker)
        if (auto* d = dynamic_cast<QuorrelDropdown*>(c.widget(row)); d && !d->overlay)
          if (auto overlays = overlays_of(context)) d->overlay = *overlays;
      place_row(c, row, content, app_menu_row_height(e.kind, control));
      qc::controller_set_visible(c, row, true);
    }
  }
  // Both values are worked out anew from the rows now mounted, so a theme row that has been
  // scrolled out leaves no rectangle behind.
  state.theme_row_rect.reset();
  state.pickers_without_overlays = false;
  if (v.mounted) {
    for (std::size_t k = 0; k < v.mounted_rows.size(); ++k) {
      const std::size_t i = v.mounted->first + k;
      if (i == 0 || i > entries.size()) continue;
      const K kind = entries[i - 1].kind;
      if (kind != K::ThemePicker && kind != K::LanguagePicker) continue;
      auto* d = dynamic_cast<QuorrelDropdown*>(c.widget(v.mounted_rows[k]));
      if (!d) continue;
      if (!d->overlay) state.pickers_without_overlays = true;
      // Shares the dropdown's own cell, so readers see later position updates without another
      // build and without touching the controller.
      if (kind == K::ThemePicker) state.theme_row_rect = d->anchor;
    }
  }
  if (c.needs_layout) qc::controller_flush_layout(c);
}

// Tells where the theme row stands, or none when the drawer is closed, shows other content, has no
// mounted theme row or has not been laid out yet.
std::optional<ov::LogicalRect> AppMenuDrawerBuilders::app_menu_theme_row_rect() {
  if (const ShellHandle& shell = context_.page.shell) {
    std::lock_guard g(shell->lock);
    const ShellState& s = shell->state;
    if (!s.drawer_open || s.drawer_content != DrawerContent::AppMenu) return std::nullopt;
  }
  std::shared_ptr<ov::SharedRectCell> cell;
  {
    // Taken only after the shell's lock has been released, so the two are not nested here. The
    // copied pointer keeps the cell alive if a build replaces it meanwhile.
    std::lock_guard g(state_->lock);
    cell = state_->theme_row_rect;
  }
  if (!cell) return std::nullopt;
  const ov::LogicalRect r = cell->get();
  // Written as a negated comparison so that NaN is turned away along with zero and negative sizes.
  if (!(r.w > 0) || !(r.h > 0)) return std::nullopt;
  return r;
}

// Reports the menu as outdated only when a picker lacks overlays and they can now be had. While
// they are still absent it stays current, because another build could not help yet.
bool AppMenuDrawerBuilders::app_menu_is_current(qc::Controller&) {
  {
    std::lock_guard g(state_->lock);
    if (!state_->pickers_without_overlays) return true;
  }
  return !overlays_of(context_);
}

// Counts entry rows without the header, from fresh inputs and not from the mounted state: 13 - 1 =
// 12 signed in, 6 signed out.
std::size_t AppMenuDrawerBuilders::app_menu_entry_count() {
  std::vector<AppMenuEntry> entries = build_app_menu_entries(app_menu_inputs(context_.page));
  return entries.size() - (my_profile_entry(entries) ? 1 : 0);
}

// The zero insets affect only the estimated width, which gives way to the host's own size once
// that is known.
void AppMenuDrawerBuilders::build_app_menu(qc::Controller& c, qc::WidgetId list_host) {
  build_app_menu_drawer(c, context_, *state_, list_host, 0, 0);
}

}  // namespace daxo_app_shared::shell
