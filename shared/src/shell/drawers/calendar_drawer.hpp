// The calendar drawer: its item list (own calendars, calendars shared with
// the user, other calendars, or a message), its rows in a row viewport inside
// a model-less list view, the check boxes' selection save, and the program's
// drawer builders. UI thread only; lock order: drawer state, then viewport;
// the selection cell (handle 0), then the user metadata lock; the calendar
// items memo, then the session cache.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app/calendar_tasks.hpp"
#include "host/app/host_handles.hpp"
#include "host/app/user_metadata.hpp"
#include "quorrel_texts/app_language.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "shell/drawers/calendar_form.hpp"
#include "shell/drawers/calendar_records.hpp"
#include "shell/drawers/drawer_container.hpp"
#include "shell/drawers/row_viewport.hpp"

namespace daxo_app_shared::shell {

namespace ns = daxo::quorrel_app::native_services;
namespace ov = daxo::quorrel_overlay::runtime;

// The item of one calendar row: name (or "Untitled calendar"), the tag line
// in role words, colour, ownership and share flags; the row is moved in.
CalendarDrawerItem build_calendar_drawer_row(std::string_view owner_user, CalendarRowTexts row, bool own,
                                             bool primary);
// The connected calendars as last read from the owner's store, and the
// store's owner and change count they were read at: the list is read again
// only when either moved, and never by waiting for the store's connection
// (a busy store keeps the rows read before; the next frame tries again).
struct OtherCalendarsCache {
  std::mutex lock;
  std::optional<std::pair<std::string, std::uint64_t>> read_at;
  std::vector<CalendarDrawerItem> items;
  std::uint64_t reads = 0;  // lists read from the store
};

// The "Other calendars" section: its header, then one row per connected
// calendar of the signed-in owner's store (an empty store adds none), or a
// "Calendar load failed" message when the store cannot be opened or read.
void build_other_calendars_section(const external_calendars::ExternalCalendarStoreSlot& slot, bool signed_in,
                                   OtherCalendarsCache& cache, std::vector<CalendarDrawerItem>& items);

// The items of the account's own and shared calendars (their sections'
// headers and messages included) as last built from the session's calendar
// list, with the cache, the list's revision and the interface language they
// were built at: an unchanged list is neither copied out of the session cache
// nor built again, and its items are handed out as they are.
struct CalendarListItemsMemo {
  std::mutex lock;
  struct Key {
    const void* cache = nullptr;
    std::uint64_t revision = 0;
    AppLanguage language = AppLanguage::En;
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::optional<Key> built_at;
  std::vector<CalendarDrawerItem> items;
  std::uint64_t builds = 0;  // item lists built from a copy of the list
};

// What the item list reads besides the handles.
struct CalendarDrawerInputs {
  std::function<bool()> signed_in;
  std::shared_ptr<OtherCalendarsCache> other_calendars = std::make_shared<OtherCalendarsCache>();
  std::shared_ptr<CalendarListItemsMemo> calendar_items = std::make_shared<CalendarListItemsMemo>();
  // The "Import calendar" row after the lists, while signed in.
  bool import_row = false;
};
std::vector<CalendarDrawerItem> build_calendar_drawer_lists(const host::HostHandles& handles,
                                                            const CalendarDrawerInputs& inputs);

struct CalendarDrawerState {
  std::mutex lock;
  std::optional<qc::WidgetId> hint_anchor;  // the "Your calendars" add button
  std::optional<std::vector<CalendarDrawerItem>> cached_items;
  std::shared_ptr<ViewportState> viewport;
  std::size_t item_count = 0;
  std::optional<qc::WidgetId> list_view;  // the scrolling container under the host
};

// The check box's save: the account's stored selection first, then the
// views; a refused or failed save changes neither, and the rows are rebuilt
// from the state in force (flag 1 asks for that frame). None, or the error.
using SelectionStorage = std::function<std::shared_ptr<ns::SecureStorage>()>;
std::optional<std::string> save_calendar_selection(const host::HostHandles& handles, const SelectionStorage& storage,
                                                   const std::shared_ptr<host::CalendarSelectionRestoreMemo>& memo,
                                                   std::string_view account, std::string_view calendar_id,
                                                   bool shown);

struct CalendarDrawerContext {
  host::HostHandles handles;
  CalendarDrawerInputs inputs;
  SelectionStorage storage;
  std::shared_ptr<host::CalendarSelectionRestoreMemo> memo;
  std::function<std::string()> account;  // the ready session's user UUID
  // The ready session (none: signed out or not ready) and the window's
  // overlay runtime (absent: no row menus).
  std::function<std::optional<zrcore::SessionCredentials>()> session;
  std::function<std::optional<ov::OverlayHandles>()> overlays;
  // The colour picker's history; the Google account connection of "Add
  // other calendar"; the sharing dialog (unset: the menus have no "Share").
  ColourPickerDialogPorts picker_ports;
  host::GoogleConnect google_connect;
  std::function<void(const CalendarRowTexts& row, const host::HostHandles&, const ov::OverlayHandles&)> open_sharing;
  // The import row's action: the import dialog.
  std::function<void(const host::HostHandles&, const ov::OverlayHandles&)> open_import;
  // A writable Google calendar's add-event button: the connected-calendar
  // editor on a new event in that calendar (unset: no button).
  std::function<void(const host::HostHandles&, const ov::OverlayHandles&, const std::string& calendar_id)>
      open_new_external_event;
};

// What one row's menu captured when the row was built: copies, never the
// row's widgets (rows are rebuilt while a menu may be open).
struct CalendarRowAction {
  CalendarRowTexts row;
  bool own = false;
  host::HostHandles handles;
  ov::OverlayHandles overlays;
  std::function<std::optional<zrcore::SessionCredentials>()> session;
  ColourPickerDialogPorts picker_ports;
  std::function<void(const CalendarRowTexts& row, const host::HostHandles&, const ov::OverlayHandles&)> open_sharing;
};
// "edit" opens the calendar form on the calendar's current row (the
// captured one when it is no longer listed), "sharing" the sharing dialog,
// "delete" the confirmation (its Delete starts the delete task),
// "make_primary" starts the patch; other ids do nothing. Refusals open a
// message dialog.
void handle_calendar_row_action(const CalendarRowAction& action, std::string_view id);
// The menu entries of a calendar row as (id, label): own calendars, and
// calendars the user administers, have a menu ("Share" only with a sharing
// dialog).
std::vector<std::pair<std::string, std::string>> calendar_row_menu(const CalendarDrawerItem& item, bool sharing);
// The calendar's row in the shared calendar list (own rows first), by its
// trimmed id; none for a blank id, no list, or no such row.
std::optional<CalendarRowTexts> calendar_access_cache_take(const host::HostHandles& handles, std::string_view id);

// The add-other-calendar dialog's body: the explanation beside a closed
// lock on a card; the caller adds the "Google Calendar" button below it.
// Each relayout for a new width (by more than 0.1) fixes the text to the
// width less 54 and the card to the text's height (at least 20, 100 when it
// cannot be measured) plus 24; every relayout asks for the column's height.
struct ConnectCalendarBody {
  qc::WidgetId text = 0;
  qc::WidgetId card = 0;
  qc::WidgetId column = 0;
  float width = 0;
};
ConnectCalendarBody connect_calendar_dialog_open(ov::DialogContext& d);
void connect_calendar_dialog_relayout(ConnectCalendarBody& body, qc::Controller& c, const ov::DialogFrameContext& f);

// The header add buttons: the calendar form for a new calendar ("Your
// calendars"), or the add-other-calendar dialog, whose "Google Calendar"
// connects an account and offers its calendars through the drawer task.
void open_add_other_calendar_menu(const CalendarDrawerContext& ctx, const ov::OverlayHandles& overlays, bool other);
// The chooser's body for the offered calendars: a row per calendar (swatch
// and button); a click closes the chooser and starts the adding.
void open_google_calendar_chooser(const host::HostHandles& handles, const ov::OverlayHandles& overlays,
                                  veltan::GoogleCalendarsOffered offered);
// The swatch colour of a Google calendar: its sRGB colour in linear light,
// else (0.42, 0.55, 0.72).
qc::Rgba google_choice_swatch_colour(std::string_view colour);

// Builds or updates the drawer under `list_host` (the drawer's content):
// the list view, the viewport for max(items, 1) rows (initial rows up to 18,
// overscan 1; a new count makes a new viewport), and the mounted rows' content.
void build_calendar_drawer(qc::Controller& c, const CalendarDrawerContext& ctx, CalendarDrawerState& state,
                           qc::WidgetId list_host);

// Whether the viewport was made for `count` rows and covers what it would
// mount now for its list view's scroll position.
bool drawer_viewport_is_current(CalendarDrawerState& state, qc::Controller& c, std::size_t count);

// The program's drawer builders: the calendar drawer here; the application
// menu has no entries yet.
class CalendarDrawerBuilders final : public DrawerBuilders {
 public:
  explicit CalendarDrawerBuilders(CalendarDrawerContext ctx) : ctx_(std::move(ctx)) {}
  std::size_t app_menu_entry_count() override { return 0; }
  void build_app_menu(qc::Controller&, qc::WidgetId) override {}
  std::size_t calendar_drawer_item_count() override;
  void build_calendar_drawer(qc::Controller& c, qc::WidgetId list_host) override;
  std::optional<qc::WidgetId> create_calendar_button() override;
  // The item list equals the one last built and the viewport is current.
  bool calendar_drawer_is_current(qc::Controller& c) override;
  CalendarDrawerState& state() { return *state_; }

 private:
  CalendarDrawerContext ctx_;
  std::shared_ptr<CalendarDrawerState> state_ = std::make_shared<CalendarDrawerState>();
};

}  // namespace daxo_app_shared::shell
