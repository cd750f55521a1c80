// The two app bars of the shell window: the header bar at the top (page
// title or search box, menu button, header items) and the calendar bar at
// the bottom (month title and the calendar actions). The view build mounts
// each bar's widgets once (`build_app_bar`); the router brings both up to date
// every frame (`app_bar_build`), reusing item widgets whose items did not
// change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/shell/shell_state.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/button_input/button_input.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

enum class AppBarItemForm : std::uint8_t { Text = 0, ViewMenu = 1, Action = 2 };

// One item of an app bar row. `text` is the label (Text) or the current
// view's name (ViewMenu); `icon` the catalogue name (Action).
struct AppBarItem {
  AppBarItemForm form = AppBarItemForm::Text;
  std::string text;
  std::string icon;
  std::int8_t badge_dx = 0, badge_dy = 0;
  std::uint8_t kind = 0;
  std::uint8_t sub_index = 0;
  bool toggled = false;
  bool badge = false;

  static AppBarItem text_item(std::string label, std::uint8_t kind, std::uint8_t sub = 0) {
    return {AppBarItemForm::Text, std::move(label), {}, 0, 0, kind, sub, false, false};
  }
  static AppBarItem view_menu(std::string view) {
    return {AppBarItemForm::ViewMenu, std::move(view), {}, 0, 0, 15, 0, false, false};
  }
  static AppBarItem action(std::string icon, std::uint8_t kind, bool toggled = false, bool badge = false,
                           std::int8_t badge_dx = 0, std::int8_t badge_dy = 0) {
    return {AppBarItemForm::Action, {}, std::move(icon), badge_dx, badge_dy, kind, 0, toggled, badge};
  }
  friend bool operator==(const AppBarItem&, const AppBarItem&) = default;
};

// Matching class between frames: kinds below 14 are class 2, others kind-14;
// a view menu counts as kind 15.
std::uint8_t app_bar_item_class(const AppBarItem& item);

struct PageHeader {
  std::string title;
  std::vector<AppBarItem> primary_items;
  std::vector<AppBarItem> secondary_items;
  friend bool operator==(const PageHeader&, const PageHeader&) = default;
};

// What a page header reads besides the page: the language and, for the
// habit detail page, the title of the habit shown.
struct PageHeaderContext {
  AppLanguage language = AppLanguage::En;
  std::optional<std::string> habit_title;
};
PageHeader page_header_for_mode(const PageHeaderContext& context, ShellPage page);

// What the calendar bar reads of the month page and the notifications.
struct CalendarBarInputs {
  std::string month_title;
  bool zoom_locked = false;
  bool unread_notifications = false;
};
// The calendar bar's content for a page; none off the calendar pages.
std::optional<PageHeader> calendar_app_bar_actions(ShellPage page, const CalendarBarInputs& inputs);

struct ViewMenuEntry {
  std::string text;
  ShellPage page;
};
std::vector<ViewMenuEntry> view_menu_entries(AppLanguage language);

// The view menu's width in `language`: 112, or wider where the language's
// widest view name does not fit the drop-down's text room (its width less its
// insets and arrow, 56), so no view name is shortened.
float view_menu_width(AppLanguage language);

// Widths (logical pixels) with `m` the theme's control size; a kind-12 text
// item measures its label through `measure_label`, a view menu takes
// `view_menu_width(language)`.
float app_bar_item_width(const AppBarItem& item, float m, const std::function<float(const std::string&)>& measure_label,
                         AppLanguage language = AppLanguage::En);
float app_bar_items_width(const std::vector<AppBarItem>& items, float m,
                          const std::function<float(const std::string&)>& measure_label,
                          AppLanguage language = AppLanguage::En);

// The tap of a Text or Action item: posts the kind's command, or (kind 1)
// opens the calendar drawer at the right edge directly.
void app_bar_item_tap(const ShellHandle& shell, std::uint8_t kind, std::uint8_t sub_index, bool animate);
// A view menu choice 0..3: closes the search panel, then navigates.
void view_menu_choose(const ShellHandle& shell, bool animate, std::size_t index);

// One mounted item: the item, its widget, class and sub-index.
struct MountedAppBarItem {
  AppBarItem item;
  qc::WidgetId widget = 0;
  std::uint8_t item_class = 0;
  std::uint8_t sub_index = 0;
};
// The header a bar applied last and the mounted items of its two rows.
struct AppliedHeader {
  std::mutex lock;
  std::optional<PageHeader> header;
  std::vector<MountedAppBarItem> primary;
  std::vector<MountedAppBarItem> secondary;
};

// The search box's handlers, as the text input calls them.
struct SearchBoxHooks {
  std::function<void(const std::string& text)> text_changed;
  std::function<void()> close_pressed;
};
// Mounts the search text input under `parent` (placeholder, trailing "close"
// icon, the two hooks); none when no text input is available, in which case
// the box holds only its search button.
using SearchInputFactory = std::function<std::optional<qc::WidgetId>(
    qc::Controller& c, qc::WidgetId parent, const std::string& placeholder, SearchBoxHooks hooks)>;

struct AppBarView {
  daxo::quorrel_widgets::quorrel_button_input::ButtonInputHandle search_box_handle;
  daxo::quorrel_widgets::quorrel_button_input::ToggleCell search_box_callback;
  std::shared_ptr<bool> search_box_flag = std::make_shared<bool>(false);
  qc::WidgetId search_box = 0;
  std::optional<qc::WidgetId> search_input;
  qc::WidgetId search_button = 0;
  std::shared_ptr<AppliedHeader> applied_header = std::make_shared<AppliedHeader>();
  qc::WidgetId root = 0, outer_row = 0, primary_row = 0, title_row = 0, title = 0, secondary_row = 0,
               menu_button = 0;
  bool trailing = false;
  // The outer row's padding and the room between its rows.
  float padding = 8, spacing = 12;
  // The text items that gave their room to the page title this frame, in
  // bar order, offered by the "more" item's menu; the widget whose tap opens
  // that menu. UI thread only.
  std::shared_ptr<std::vector<AppBarItem>> overflow = std::make_shared<std::vector<AppBarItem>>();
  qc::WidgetId overflow_button = 0;
};

// The kind of the "more" item that holds the items a page title's room
// needed (icon "more"; its tap opens their menu).
inline constexpr std::uint8_t kAppBarOverflowKind = 16;

// Which trailing items go into the "more" menu so that a title `title_width`
// wide fits a bar with `room` for the title and the trailing items together
// (the gap between them included): none when it fits as it is; otherwise
// text items from the last on, until the rest and the "more" item leave
// the title its width (all text items when nothing less does). Gives the
// items kept, with the "more" item at their end, and those moved, in order.
struct AppBarOverflow {
  std::vector<AppBarItem> kept;
  std::vector<AppBarItem> moved;
};
AppBarOverflow app_bar_overflow(const std::vector<AppBarItem>& items, float title_width, float room,
                                float gap,
                                const std::function<float(const std::vector<AppBarItem>&)>& width_of);

enum class AppBarVariant : std::uint8_t { Leading = 0, Trailing = 1 };

struct AppBarBuildArgs {
  ShellHandle shell;
  std::string title;
  bool animate = true;
  bool client_decorations = false;
  AppBarVariant variant = AppBarVariant::Leading;
  bool with_menu_button = true;
  float padding = 8;   // the outer row's padding
  float spacing = 12;  // between items
  SearchInputFactory search_input;
  std::function<Instant()> now;
};
AppBarView build_app_bar(qc::Controller& c, const AppBarBuildArgs& args);

// The bar's rectangle for this frame (logical pixels from the window centre).
struct AppBarFrame {
  PixelRect rect;
  LogicalWindow window;
};

struct AppBarFrameArgs {
  const ShellHandle* shell = nullptr;
  const PageHeader* header = nullptr;
  bool animate = true;
  AppBarFrame frame;
  bool shown = true;
  bool with_menu_button = true;
  bool is_calendar_bar = false;
  bool with_search = false;
  AppLanguage language = AppLanguage::En;
  // The window's overlay runtime, through which the view menu opens.
  const daxo::quorrel_overlay::runtime::OverlayHandles* overlay = nullptr;
};
// Brings one bar up to date for this frame.
void app_bar_build(qc::Controller& c, AppBarView& view, const AppBarFrameArgs& args);

// Reconciles one item row; returns the new mounted list.
std::vector<MountedAppBarItem> app_bar_items_sync(qc::Controller& c, std::vector<MountedAppBarItem> previous,
                                                  qc::WidgetId row, const std::vector<AppBarItem>& items,
                                                  const ShellHandle& shell, bool animate, AppLanguage language,
                                                  const daxo::quorrel_overlay::runtime::OverlayHandles* overlay = nullptr);

// The widget of the first mounted item of `kind`, in bar order.
std::optional<qc::WidgetId> find_app_bar_anchor(const AppBarView& view, std::uint8_t kind);

// The search box is active: focused, unfolded or still moving.
bool search_box_active(const qc::Controller& c, const AppBarView& view);

}  // namespace daxo_app_shared::shell
