// The contact picker: a dialog stacked above the sharing dialog that lists
// the signed-in user's accepted contacts (paged, 50 a page), searches them
// from the third character of the trimmed query on, and stages the selected
// ones in the sharing dialog with its chosen permission. Nothing is sent
// from here; the sharing dialog's save applies the staged rows.
//
// Records: the picker state (behind its own lock), the search slot (a
// client task slot whose generation links a search to the slot) and the
// list handle, a UI-thread cell filled by the body with the list model, the
// state and the cache of built row cards. No two of the picker's locks are
// held together, and the picker state is released before the sharing
// dialog's state is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/veltan/calendar_admin/calendar_sharing.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"
#include "shell/dialogs/calendar/sharing/sharing_dialog.hpp"
#include "shell/dialogs/calendar/sharing/user_card.hpp"

namespace daxo_app_shared::shell::sharing {

namespace lv = daxo::quorrel_widgets::quorrel_list_view;
using relationships::AcceptedContactRow;

inline constexpr std::uint64_t kPickerPageSize = 50;
inline constexpr float kPickerRowHeight = 52.0f;
// Queries of this many characters or more are searched.
inline constexpr std::size_t kPickerSearchFrom = 3;

struct ContactPickerState {
  // Trimmed.
  std::string query;
  // The list-mode pages, in order; what the list shows (a copy of
  // `base_rows` in list mode, the hits in search mode).
  std::vector<AcceptedContactRow> base_rows;
  std::vector<AcceptedContactRow> visible_rows;
  std::uint64_t base_total = 0;
  std::uint64_t current_total = 0;
  // A page for the current query is in flight or its outcome waits.
  bool loading = false;
};
// Ranked just above the sharing dialog's state: it is never held with it
// (nor with any other lock) but a frame hook may take it under the overlay
// runtime's.
extern const daxo::LockRank kContactPickerStateLockRank;  // 48
struct ContactPickerStateCell {
  mutable daxo::RankedMutex lock{kContactPickerStateLockRank};
  ContactPickerState state;
};
using ContactPickerStateHandle = std::shared_ptr<ContactPickerStateCell>;

struct ContactSearchResult {
  // As the search carried it (not trimmed again): matched byte for byte
  // against the picker's query.
  std::string query;
  std::vector<AcceptedContactRow> contacts;
  std::uint64_t total = 0;
  bool append = false;
};
using ContactSearchSlot = ClientTaskSlotHandle<ContactSearchResult>;

// One built row card: its slot, the card and the row's last look (0 plain,
// 1 pressed, 2 disabled, 3 selected).
struct PickerRowEntry {
  qc::WidgetId slot = 0;
  UserCardWidgets card;
  std::uint8_t state = 0;
};
using PickerRowCache = daxo::quorrel_widgets::SharedCell<std::vector<PickerRowEntry>>;

struct ContactPickerList {
  lv::VirtualListRef list;
  ContactPickerStateHandle state;
  PickerRowCache cache;
  qc::WidgetId list_widget = 0;
  qc::WidgetId root = 0;
};
using ContactPickerListHandle = daxo::quorrel_widgets::SharedCell<std::optional<ContactPickerList>>;

// Unicode scalar values in UTF-8 text (an ill-formed stretch counts once).
std::size_t scalar_length(std::string_view text) noexcept;
// Whether a query (trimmed here) is searched rather than listed.
bool picker_search_mode(std::string_view query) noexcept;

// For each key in turn, a copy of the first row with that key; keys
// matching no row yield nothing.
std::vector<AcceptedContactRow> picker_selected_rows(const std::vector<std::uint64_t>& keys,
                                                     const std::vector<AcceptedContactRow>& rows);
// Appends each row, in order, whose first text (byte for byte, none = "")
// the target holds no row with yet; hash set, so linear in both.
void picker_merge_rows(std::vector<AcceptedContactRow>& target, std::vector<AcceptedContactRow> page);

// Stages the rows in the dialog's state with its chosen permission (a
// blank or already staged id is skipped), sets `rows_changed`, counts an
// edit and reports "Contacts added locally…". Nothing for no rows.
void picker_stage_rows(veltan::SharingDialogStateCell& dialog, const std::vector<AcceptedContactRow>& rows);

// The picker's records; the body and the callbacks share them.
struct ContactPicker {
  ContactPickerStateHandle state = std::make_shared<ContactPickerStateCell>();
  ContactSearchSlot search = make_client_task_slot<ContactSearchResult>();
  ContactPickerListHandle list{std::nullopt};
  SessionSource session;
};

// A picker over the dialog's snapshot (its first contacts page and total;
// none: no rows, total 0).
ContactPicker contact_picker_new(const veltan::SharingDialogStateCell& dialog, SessionSource session);
// Opens the picker above the sharing dialog; its id.
ov::OverlayId contact_picker_open(const ov::OverlayHandles& overlays, const CalendarSharingContext& context);
// The options `contact_picker_open` passes (frame values, "Cancel", "Add").
ov::DialogOptions contact_picker_options(ContactPicker picker, std::shared_ptr<veltan::SharingDialogStateCell> dialog);

// The "Add" button: the selected visible rows staged, the picker closed,
// the UI woken; an empty selection (or none visible) leaves it open.
// Whether it staged.
bool contact_picker_add_selected(const ContactPicker& picker, veltan::SharingDialogStateCell& dialog);

// The search field's edit handler (the field's whole text).
void contact_picker_on_query_changed(const ContactPicker& picker, std::string_view text);
// Starts the page for `query` at `offset`; without a session, or while a
// search is in flight, only `loading` is cleared.
void contact_picker_start_search(const ContactPicker& picker, std::string query, std::uint64_t offset, bool append);
// The job: the list page for a short query, the search page otherwise.
daxo::async::Task<daxo::Result<ContactSearchResult>> contact_picker_search_task(zrcore::SessionCredentials session,
                                                                               std::string query,
                                                                               std::uint64_t offset, bool append);

// The list's row source: row i of the visible rows (a mismatch with the
// item count stops the program).
lv::VirtualListItem contact_picker_row_at(const ContactPickerStateHandle& state, std::uint64_t index);

// The body: search field above the list; fills the list handle.
void contact_picker_build_body(const ContactPicker& picker, ov::DialogContext& d);
// The per-frame step: the search outcome, the row cards, their looks and
// pictures, and paging.
void contact_picker_frame(const ContactPicker& picker, qc::Controller& c);
// The body's column fills the body the dialog gives it.
void contact_picker_fit(const ContactPicker& picker, qc::Controller& c, const ov::DialogFrameContext& f);

}  // namespace daxo_app_shared::shell::sharing
