// The event editor dialog's body: the three-tab view with its pages, built
// once, and the per-frame step that takes over the finished reminder load,
// hands a finished save to its completion, rebuilds the form when it is
// marked, and reports the content's height.
//
// The step runs inside the overlay pass under the runtime's lock: it never
// opens or closes overlays itself; the save completion is posted and runs in
// the next pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shell/dialogs/events/event_form.hpp"

namespace daxo_app_shared::shell::events {

// What a finished save does in the next overlay pass: the save chain
// installs it (it takes the result out of the save slot). Until then a
// waiting result is left in the slot.
using EventSaveCompletion =
    std::function<void(const ovr::OverlayHandles&, const EventEditorContext&, ovr::OverlayId dialog)>;
void set_event_save_completion(EventSaveCompletion completion);

// The state the frame step owns: the editor, the pages' ids.
struct EventEditorFrame {
  EventEditorContext editor;
  EventFormPages pages;
  // The height last reported and what it was measured for: the pages' rows
  // have fixed heights and the notes wrap by width, so only a rebuild,
  // another width or another tab changes it.
  std::optional<float> reported_height{};
  // Each page column's height at that width: its frame inside its scroll
  // view (the body's width by this height).
  std::array<float, 3> column_heights{0.0f, 0.0f, 0.0f};
  float measured_width = -1.0f;
  std::uint64_t builds = 0;
  std::uint64_t measured_builds = 0;
  std::size_t measured_tab = 0;
};

// The dialog body builder: mounts the tab view and its three page columns,
// each in a scroll view,
// records the tab view as the content, builds the form once and returns the
// frame step.
ovr::DialogBodyBuilder event_form_content_builder(EventEditorContext editor);

// The editor's keyboard order, in reading order: the tab strip, then the
// fields of the shown page from top to bottom (the pages beside it are not
// stops); the dialog's buttons follow them.
std::vector<qc::WidgetId> event_form_focus_order(qc::Controller& c, const EventFormPages& pages);

// The Title field of the Details page, none before it is built.
std::optional<qc::WidgetId> event_form_title_field(qc::Controller& c, const EventFormPages& pages);

// The form's height at `width`: the tab strip over the current page's
// column; none when the column does not measure.
std::optional<float> event_form_content_height(qc::Controller& c, const EventFormPages& pages, float width);

// The three page columns' heights at `width` (0 for one that does not
// measure), in the order details, time, reminders.
std::array<float, 3> event_form_column_heights(qc::Controller& c, const EventFormPages& pages, float width);

// One frame: the reminder load result, the save result (one completion
// posted per frame while a result waits), the rebuild when the form is
// marked, the tab view filling the body and each column the body's width at
// its own height (its scroll view scrolls what the body cannot show), then
// the tab view's height at the body's width (at least 1) as the dialog's
// content height when it measures above 0 (measured again only after a
// rebuild, at another width or on another tab). The runtime keeps the dialog
// inside the window, so a taller form leaves the buttons in view.
void build_event_editor_frame(EventEditorFrame& frame, qc::Controller& c, const ovr::DialogFrameContext& f);

}  // namespace daxo_app_shared::shell::events
