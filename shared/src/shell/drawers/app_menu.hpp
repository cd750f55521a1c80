// The application menu drawer: a profile header over the places of the
// program, the account action, the language and theme pickers and the
// document links. Rows live in the drawers' row viewport; each row keeps
// what it was built from, so a steady menu costs one comparison per row and
// frame and a change (theme, language, badge) replaces only its own row.
// Everything here runs on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app/page_context.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"
#include "shell/drawers/drawer_container.hpp"
#include "shell/drawers/profile_header.hpp"
#include "shell/drawers/row_viewport.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;

enum class AppMenuEntryKind : std::uint8_t {
  Navigate = 0,
  Terms = 3,
  Privacy = 4,
  About = 5,
  ThemePicker = 6,
  LanguagePicker = 7,
  SignOut = 8,
};
inline constexpr std::uint8_t kNoAppMenuAction = 255;

struct AppMenuEntry {
  std::string label;
  std::string icon_name;  // empty: no icon
  const daxo::quorrel_widgets::icons::CatalogueIcon* icon = nullptr;
  AppMenuEntryKind kind = AppMenuEntryKind::Navigate;
  ShellPage page = ShellPage::CalendarAgenda;
  bool badge = false;
};

// What the list depends on.
struct AppMenuInputs {
  bool signed_in = false;
  bool unread_notifications = false;
  AppLanguage language = AppLanguage::En;
};
// Signed in: 13 entries ("My Profile" among them); signed out: 6.
std::vector<AppMenuEntry> build_app_menu_entries(const AppMenuInputs& inputs);
// The inputs now: signed in when the ready session has a login id, a token
// and a user UUID; the badge from the notifications count.
AppMenuInputs app_menu_inputs(const host::PageContext& context);
// The index of the "My Profile" entry (the first navigation to the profile
// page), which becomes the header's button instead of a row.
std::optional<std::size_t> my_profile_entry(const std::vector<AppMenuEntry>& entries);

// Geometry, logical pixels: the drawer's and the rows' width for a window
// `window_width` wide with the drawer container's side insets.
struct AppMenuWidths {
  float drawer = 0;
  float content = 0;
};
AppMenuWidths app_menu_widths(float window_width, float left_inset, float right_inset);
// The height of an entry row: the theme's control height (at least 1) for
// buttons and pickers, 28 / 16 / 16 for the three links.
float app_menu_row_height(AppMenuEntryKind kind, float control_height);
inline constexpr float kAppMenuHeaderHeight = 176;
inline constexpr float kAppMenuRowGap = 12;

// The pickers' orders: theme index by position, language index by position.
inline constexpr std::array<std::uint8_t, 5> kThemePickerOrder{4, 0, 1, 2, 3};
inline constexpr std::array<std::uint8_t, 24> kLanguagePickerOrder{23, 1,  10, 15, 0, 2,  14, 17, 8,  19, 7,  4,
                                                                    3,  12, 6,  9,  18, 21, 16, 5, 11, 22, 20, 13};
// The section-0 id of a language's name, or of a theme's.
std::uint32_t language_name_id(std::uint8_t language);
std::uint32_t theme_name_id(std::uint8_t theme);
// A picker position for an index; -1 when the index is not in the order.
std::int32_t theme_picker_position(std::uint8_t theme);
std::int32_t language_picker_position(std::uint8_t language);
// The choices: post SetTheme / SetLanguage for a valid position.
void theme_picker_choose(const ShellHandle& shell, std::size_t position);
void language_picker_choose(const ShellHandle& shell, std::size_t position);

// The text a row shows: the current theme's name, the current language's
// name in itself, else the entry's label.
std::string app_menu_row_label(const AppMenuEntry& entry, const ShellHandle& shell, AppLanguage language);

// The themed button look of the menu's buttons: the theme's corner radius
// on the two state borders, three less on the focus ring.
daxo::quorrel_renderer::ButtonStyle themed_control_state_new();
bool box_style_eq(const daxo::quorrel_renderer::BoxStyle& a, const daxo::quorrel_renderer::BoxStyle& b);
bool themed_control_state_part_eq(const daxo::quorrel_renderer::ButtonStyle& a,
                                  const daxo::quorrel_renderer::ButtonStyle& b);

// What the menu's actions reach beyond the shell. Unset parts leave their
// action inert (the drawer still closes).
struct AppMenuPorts {
  std::function<std::optional<ov::OverlayHandles>()> overlays;
  // The sign-out confirmation (the account pages' owner).
  std::function<void(const ov::OverlayHandles&)> open_sign_out_dialog;
  // The terms, privacy and about documents (kinds 3, 4, 5), in a language.
  std::function<void(AppMenuEntryKind, AppLanguage, const ov::OverlayHandles&)> open_document;
  // The analytics screen record ("terms", "privacy", "about").
  std::function<void(std::string_view)> record_screen;
};

struct AppMenuContext {
  host::PageContext page;
  AppMenuPorts ports;
  bool animate = true;
};

// Carries out a menu action: kind 0 posts NavigateTo with the page and
// closes the drawer; 3, 4 and 5 record the screen, close the drawer and open
// the document; 6 opens the theme menu and 7 the language menu (neither
// closes the drawer); 8 closes the drawer and asks for the sign-out. 255
// and unknown kinds do nothing.
void open_app_menu_document(std::uint8_t kind, std::uint8_t value, const AppMenuContext& context);

struct AppMenuRowCache {
  std::string label;
  std::string icon_name;
  AppMenuEntryKind kind = AppMenuEntryKind::Navigate;
  ShellPage page = ShellPage::CalendarAgenda;
  bool badge = false;
  bool operator==(const AppMenuRowCache&) const = default;
};

// What a row was built from: label, icon, kind, page (navigation only), badge.
AppMenuRowCache row_cache_of(const AppMenuEntry& entry, const ShellHandle& shell, AppLanguage language);

struct AppMenuDrawerState {
  std::mutex lock;
  std::optional<qc::WidgetId> list_view;
  // The header row the profile button was mounted under, and the button.
  std::optional<std::pair<qc::WidgetId, qc::WidgetId>> profile_button;
  std::optional<ProfileHeaderData> header_cache;
  std::optional<std::array<float, 3>> window_metrics;
  std::shared_ptr<ViewportState> viewport;
  std::size_t row_count = 0;
  std::vector<std::optional<AppMenuRowCache>> row_caches;
  std::optional<daxo::quorrel_renderer::ButtonStyle> button_style_cache;
  // The mounted theme row's placed rectangle (the drop-down keeps it).
  std::shared_ptr<ov::SharedRectCell> theme_row_rect;
  // A mounted picker was built before the window's overlays existed.
  bool pickers_without_overlays = false;
  // Rows whose widget was replaced, counted (the steady frame replaces none).
  std::uint64_t row_replacements = 0;
};

// The per-frame build under `list_host` (the drawer's content).
void build_app_menu_drawer(qc::Controller& c, const AppMenuContext& context, AppMenuDrawerState& state,
                           qc::WidgetId list_host, float left_inset, float right_inset);

// The program's drawer builders: the app menu here, the calendar drawer
// from `calendars`.
class AppMenuDrawerBuilders final : public DrawerBuilders {
 public:
  AppMenuDrawerBuilders(AppMenuContext context, std::shared_ptr<DrawerBuilders> calendars)
      : context_(std::move(context)), calendars_(std::move(calendars)) {}
  std::size_t app_menu_entry_count() override;
  void build_app_menu(qc::Controller& c, qc::WidgetId list_host) override;
  std::size_t calendar_drawer_item_count() override { return calendars_ ? calendars_->calendar_drawer_item_count() : 1; }
  void build_calendar_drawer(qc::Controller& c, qc::WidgetId list_host) override {
    if (calendars_) calendars_->build_calendar_drawer(c, list_host);
  }
  bool calendar_drawer_is_current(qc::Controller& c) override {
    return calendars_ ? calendars_->calendar_drawer_is_current(c) : true;
  }
  std::optional<qc::WidgetId> create_calendar_button() override {
    return calendars_ ? calendars_->create_calendar_button() : std::nullopt;
  }
  std::optional<ov::LogicalRect> app_menu_theme_row_rect() override;
  // False while a picker waits for the window's overlays that exist now.
  bool app_menu_is_current(qc::Controller& c) override;
  AppMenuDrawerState& state() { return *state_; }

 private:
  AppMenuContext context_;
  std::shared_ptr<DrawerBuilders> calendars_;
  std::shared_ptr<AppMenuDrawerState> state_ = std::make_shared<AppMenuDrawerState>();
};

}  // namespace daxo_app_shared::shell
