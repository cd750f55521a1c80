// Scrolling the editor: wheel notches and smooth deltas moving the view by
// whole visual rows (soft wrap) or pixels, pixel scrolling with scroll
// reporting, end following, and the content shift the controller may apply
// instead of a repaint.
#pragma once

#include <optional>

#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

class QuorrelEditor;

// `dy` in normalised units; true when the view or the follow state changed.
bool editor_apply_scroll(QuorrelEditor& e, const DisplayTriple& d, float dy);
void decide_pending_scroll_shift(QuorrelEditor& e, float from, float to, float surface_height);
// Takes the pending content shift (normalised dy).
std::optional<float> editor_take_scroll_shift(QuorrelEditor& e);
bool editor_scroll_capture(const QuorrelEditor& e);

struct EditorScrollMetrics {
  float offset, min, max, viewport, content;
};
std::optional<EditorScrollMetrics> editor_scroll_metrics(const QuorrelEditor& e);

}  // namespace daxo::quorrel_widgets::quorrel_editor
