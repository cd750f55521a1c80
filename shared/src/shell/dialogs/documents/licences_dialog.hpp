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

// The overlay runtime as the dialog's widgets keep it: weakly, so that the
// runtime, which holds the dialog, can still be freed.
struct LicenceOverlayRef {
  std::weak_ptr<ov::RuntimeCell> runtime;
  std::weak_ptr<ov::SelectionCell> selection;
  std::weak_ptr<ov::CompletionCell> completions;
  std::weak_ptr<ov::DismissalCell> dismissals;
  std::weak_ptr<ov::PublishedTop> published;
  explicit LicenceOverlayRef(const ov::OverlayHandles& h)
      : runtime(h.runtime), selection(h.selection), completions(h.completions), dismissals(h.dismissals),
        published(h.published) {}
  // Calls `f` with the handles while the runtime lives.
  template <class F>
  void with(F&& f) const {
    ov::OverlayHandles h{runtime.lock(), selection.lock(), completions.lock(), dismissals.lock(), published.lock()};
    if (h.runtime) f(h);
  }
};

// One open dialog's search: the keys (built once), the mask (the only thing a
// keystroke allocates), the list and its widget.
struct LicenceSearch {
  std::vector<std::string> keys;
  std::vector<bool> mask;
  daxo::quorrel_widgets::quorrel_list_view::VirtualListRef list;
  daxo::quorrel_controller::WidgetId list_widget = 0;
  LicenceOverlayRef overlays;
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
