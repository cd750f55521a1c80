// The event editor dialog's body: the three-tab view with its pages, built
// once, and the per-frame step that takes over the finished reminder load,
// hands a finished save to its completion, rebuilds the form when it is
// marked, and reports the content's height.
//
// The step runs inside the overlay pass under the runtime's lock: it never
// opens or closes overlays itself; the save completion is posted and runs in
// the next pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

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
  std::optional<float> reported_height;
  float measured_width = -1.0f;
  std::uint64_t builds = 0;
  std::uint64_t measured_builds = 0;
  std::size_t measured_tab = 0;
};

// The dialog body builder: mounts the tab view and its three page columns,
// records the tab view as the content, builds the form once and returns the
// frame step.
ovr::DialogBodyBuilder event_form_content_builder(EventEditorContext editor);

// The form's height at `width`: the tab view's, else its strip over the
// tallest page; none when nothing measures.
std::optional<float> event_form_content_height(qc::Controller& c, const EventFormPages& pages, float width);

// One frame: the reminder load result, the save result (one completion
// posted per frame while a result waits), the rebuild when the form is
// marked, then the tab view's height at the body's width (at least 1) as the
// dialog's content height when it measures above 0 (measured again only
// after a rebuild, at another width or on another tab).
void build_event_editor_frame(EventEditorFrame& frame, qc::Controller& c, const ovr::DialogFrameContext& f);

}  // namespace daxo_app_shared::shell::events
