// The drop-down's list dialog: its selectable items under a search field in a
// modal dialog; a row tap marks an item (`pending`), the confirm button
// applies it. The body is a search field above a list view of the rows; a
// drop-down may mount a body of its own instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"

namespace daxo::quorrel_widgets::quorrel_dropdown {

struct ListDialogModel {
  std::shared_ptr<const std::vector<DropdownItem>> items;
  std::vector<std::size_t> rows;       // indices of the selectable items, in item order
  SelectedCell pending{-1};
  std::vector<std::string> keys;       // lower-cased label of every row, made once at open
  std::string search_placeholder;
  // The confirm button's action (applies the pending item), set by the
  // opener: Enter in the search field uses it too.
  std::function<void()> confirm;
};

// The model of a dialog over `items`, none when no item is selectable.
std::shared_ptr<ListDialogModel> list_dialog_model(const std::vector<DropdownItem>& items, std::int32_t selected,
                                                   std::string search_placeholder);
// The rows (positions into `rows`) a query keeps: all for a query that is
// empty after trimming, else those whose key contains the lower-cased query.
std::vector<std::size_t> list_dialog_filter(const ListDialogModel& model, std::string_view query);
// A row tap: marks the row's item.
void list_dialog_tap(ListDialogModel& model, std::size_t row);
// Enter in the search field: when the query keeps exactly one row, that row
// is marked and confirmed; with several, the marked row is confirmed when it
// is among them. The answer is true when something was confirmed (the
// dialog then closes); otherwise nothing changes.
bool list_dialog_submit_search(ListDialogModel& model, std::string_view query);
// The confirm action: applies a valid pending item and tells `on_select`.
void list_dialog_confirm(const ListDialogModel& model, const SelectedCell& selected,
                         const std::optional<SelectCallback>& on_select, bool tracks_selection);

// Mounts the dialog body for a model.
using ListDialogBody =
    std::function<quorrel_overlay::runtime::DialogRefresher(quorrel_overlay::runtime::DialogContext&,
                                                             std::shared_ptr<ListDialogModel>)>;

// The body every list dialog has unless its drop-down gives its own: a
// column (padding 12, gap 8) with the search field, which takes the keyboard,
// above a single-selection list view of the rows; typing filters the rows by
// their lower-cased labels; Enter with one row left picks it (with several,
// the marked one when it is shown) and closes the dialog; the pending item's
// row starts selected.
quorrel_overlay::runtime::DialogRefresher list_dialog_default_body(quorrel_overlay::runtime::DialogContext& ctx,
                                                                   std::shared_ptr<ListDialogModel> model);

// Queues the dialog with `body` (the default body when empty); none when no
// item is selectable.
std::optional<quorrel_overlay::runtime::OverlayId> list_dialog_open(
    const quorrel_overlay::runtime::OverlayHandles& handles, const QuorrelDropdown& dropdown,
    const ListDialogBody& body);

}  // namespace daxo::quorrel_widgets::quorrel_dropdown
