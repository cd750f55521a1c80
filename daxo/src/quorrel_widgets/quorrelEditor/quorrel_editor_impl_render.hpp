// Editor painting: the frame, the gutter and its labels, the visible text,
// the selection and the blinking caret of the plain views; the HTML view;
// the read-progress badge; and the repaint deadline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

class QuorrelEditor;

quorrel_controller::PaintList editor_paint(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d);
std::optional<EditorInstant> editor_repaint_deadline(QuorrelEditor& e);
// Whether the caret is drawn now (blink phase, selection, focus).
bool editor_caret_visible(const QuorrelEditor& e);
std::string line_size_label(const QuorrelEditor& e, std::uint64_t line);
std::string line_number_label(const QuorrelEditor& e, std::uint64_t line);
// The size-label column and the line-number column inside the gutter.
std::pair<EditorRect, EditorRect> gutter_label_columns(QuorrelEditor& e, const EditorRect& gutter,
                                                       float surface_width, float scale);
// Packed sRGB bytes to linear colour.
quorrel_controller::Rgba srgb_to_linear(std::uint32_t rgba);

}  // namespace daxo::quorrel_widgets::quorrel_editor
