// The calendar sharing dialog: opened from a calendar's "Share" action, it
// shows the calendar (swatch, group icon, name, owner), the "Share" and
// "Current" tabs and one status line under them, and works on the sharing
// records (veltan/calendar_admin/calendar_sharing.hpp) that its load and
// save jobs fill. UI thread only, except the records' jobs.
//
// Per frame the dialog takes the jobs' outcomes into the state (slot lock
// released before the state lock), writes the status line in place, and
// rebuilds the tab contents only when the body signature (the two slots'
// flags and statuses) changed or the rows changed; the header follows the
// calendar's current row through its own signature.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/veltan/calendar_admin/calendar_sharing.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"
#include "shell/dialogs/calendar/sharing/user_card.hpp"
#include "shell/drawers/calendar_records.hpp"

namespace daxo_app_shared::shell::sharing {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;

using SessionSource = std::function<std::optional<zrcore::SessionCredentials>()>;

// What the dialog and its actions carry. Copies share the records and the
// handles; no copy keeps the overlay runtime's handles (the runtime holds
// the dialog): every action uses the handles it is called with.
struct CalendarSharingContext {
  CalendarRowTexts row;
  host::HostHandles handles;
  veltan::SharingRecords records;
  SessionSource session;
};

// The "Calendar Sharing" dialog for `row`: without a ready session only the
// notice "You must be signed in…" with "Close"; otherwise new records, the
// load started ("Loading sharing…") and the dialog opened. The opened
// dialog's id, none for the notice.
std::optional<ov::OverlayId> open_calendar_sharing(const ov::OverlayHandles& overlays, const CalendarRowTexts& row,
                                                   const host::HostHandles& handles, SessionSource session);
// The dialog options the opener uses (frame values, title, "Close").
ov::DialogOptions sharing_dialog_options(CalendarSharingContext context);

// ---- header ----

// Text 7 as six hex digits (optional "#") in linear light, white otherwise.
qc::Rgba sharing_swatch_colour(std::string_view colour);
// The group icon shows unless text 15 (trimmed, any ASCII case) is "owner"
// while the signed-in user does not own the calendar; rows shorter than 16
// always show it.
bool sharing_header_shows_group_icon(const CalendarRowTexts& row);
// Name (5), colour (7), owner label, text 15 and ownership, joined by "|".
std::string sharing_header_signature(const CalendarRowTexts& row);
// Rebuilds the header column's children for `row`.
void sharing_header_build(qc::Controller& c, qc::WidgetId header, const CalendarRowTexts& row);
// The load slot's and the task slot's flags and statuses, joined by "|"
// (state lock held while each slot is read).
std::string sharing_body_signature(const veltan::SharingRecords& records);
// The one status line: a running job's status, else the state's text.
std::string sharing_status_line(const veltan::SharingRecords& records);

// ---- contact label and information block ----

// A card (minimum height 84, theme colours and radius, padding 12) holding a
// column (spacing 6) of a title (14/16.8) and a body (12/14.4); the body's id.
qc::WidgetId info_block_widget(qc::Controller& c, qc::WidgetId parent, std::string title, std::string body);

// ---- permission menu ----

// The menu's height for a theme item height (at least 1): 5h + 24 + 20 + 12.
float permission_menu_height(float item_height);
inline constexpr float kPermissionMenuWidth = 184.0f;
// The menu of a staged row anchored at `anchor`: the four roles (the row's
// own shown selected), a separator and "Unshare".
ov::OverlayId open_permission_menu(const ov::OverlayHandles& overlays, const CalendarSharingContext& context,
                                   const veltan::StagedAccessRow& row, qc::WidgetId anchor);

// ---- body ----

using WeakOverlayHandles = ov::WeakOverlayHandles;

// A Share list row's built card: its key and slot, the card, and the
// staged row its permission text and button were last set from.
struct BoundAccessRow {
  std::uint64_t key = 0;
  qc::WidgetId slot = 0;
  UserCardWidgets card;
  std::optional<veltan::StagedAccessRow> applied;
};
using BoundAccessRows = daxo::quorrel_widgets::SharedCell<std::vector<BoundAccessRow>>;

// What the Share list was built from: the staged rows' copy, the list's
// model and the built cards. UI thread only.
struct SharingRowsBinding {
  std::vector<veltan::StagedAccessRow> rows;
  daxo::quorrel_widgets::quorrel_list_view::VirtualListRef list;
  BoundAccessRows bound;
  qc::WidgetId list_widget = 0;
};

// The Share list's row source: a copy of the staged rows, the context, the
// dialog's overlays (weakly) and the bound-row table.
struct AccessRowSource {
  std::vector<veltan::StagedAccessRow> rows;
  CalendarSharingContext context;
  WeakOverlayHandles overlays;
  BoundAccessRows bound;
};
// Row i's description (an index outside the rows stops the program); its
// content builder is `access_row_build_card`.
daxo::quorrel_widgets::quorrel_list_view::VirtualListItem access_row_at(const AccessRowSource& source,
                                                                       std::uint64_t index);
// The card of staged row `row` in the mounted slot: the person (access
// entry's card name, else the details' label, else the id), "Permission:
// {permission}", the picture, and the "more" button opening the menu.
void access_row_build_card(qc::Controller& c, qc::WidgetId slot, const veltan::StagedAccessRow& row,
                           const CalendarSharingContext& context, const WeakOverlayHandles& overlays,
                           const BoundAccessRows& bound);
// The card of a staged row as `access_row_build_card` mounts it.
UserCard access_row_card(const veltan::StagedAccessRow& row, const std::optional<veltan::AccessEntry>& entry);

struct SharingDialogBody {
  CalendarSharingContext context;
  WeakOverlayHandles overlays;
  std::string body_signature;
  std::string header_signature;
  std::optional<SharingRowsBinding> rows_binding;
  qc::WidgetId outer = 0;
  qc::WidgetId header = 0;
  qc::WidgetId tabs = 0;
  qc::WidgetId share_tab = 0;
  qc::WidgetId current_tab = 0;
  qc::WidgetId status_line = 0;
  // The body's height as last reported to the dialog, and what it was
  // measured under.
  ov::DialogContentFit fit;
};

// The body's height bounds (logical pixels): it follows its content
// between them, and the Share list beyond them scrolls.
inline constexpr float kSharingBodyMinHeight = 220.0f;
inline constexpr float kSharingBodyMaxHeight = 600.0f;

// Rebuilds the Share list (with its "Add" and "Save" buttons) from the
// state's staged rows, or the Current tab from its snapshot and the load.
void sharing_share_tab_build(qc::Controller& c, SharingDialogBody& body);
void sharing_current_tab_build(qc::Controller& c, SharingDialogBody& body);

// Builds the content under the dialog body and returns the body object.
std::shared_ptr<SharingDialogBody> sharing_dialog_open(CalendarSharingContext context, ov::DialogContext& d);
// The per-frame step.
void sharing_dialog_build(SharingDialogBody& body, qc::Controller& c, const ov::DialogFrameContext& f);

}  // namespace daxo_app_shared::shell::sharing
