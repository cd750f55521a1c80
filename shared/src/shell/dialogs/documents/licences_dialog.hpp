// The licences dialog: the components of the program's licence index in
// index order, a search field that narrows them, and per component a notice
// dialog (name, licence, source and its licence texts, shown as plain text in
// the document viewer). UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"
#include "shell/dialogs/documents/licence_index.hpp"

namespace daxo_app_shared::shell::documents {

namespace ov = daxo::quorrel_overlay::runtime;

inline constexpr float kLicenceRowHeight = 64.0f;
inline constexpr float kLicenceRowGap = 4.0f;
inline constexpr float kLicencesBodyHeight = 440.0f;

// One open dialog's search: the keys (built once), the mask (the only thing a
// keystroke allocates), the list and its widget.
struct LicenceSearch {
  std::vector<std::string> keys;
  std::vector<bool> mask;
  daxo::quorrel_widgets::quorrel_list_view::VirtualListRef list;
  daxo::quorrel_controller::WidgetId list_widget = 0;
  ov::WeakOverlayHandles overlays;
};

// Opens the dialog over the program's index; stops the program when the
// index cannot be read.
void open_licences_dialog(const ov::OverlayHandles& handles);
// Opens the notice dialog of component `index` over the licences dialog.
void licence_notice_dialog_build(const ov::OverlayHandles& handles, std::size_t index);

// The search field's change: narrows the list to the matching components and
// shows "No results" when none matches.
void licence_search_apply(LicenceSearch& search, std::string_view text);

}  // namespace daxo_app_shared::shell::documents
