// Dialog entries: sizing by size mode, the surface's place, and the inner
// layout of title, content (a message or a builder's body) and buttons,
// re-run every overlay pass by the dialog's hook. The content is measured
// again only when the controller's measure generation, the metrics or the
// size cells moved since the last measurement.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"

namespace daxo::quorrel_overlay::runtime {

// The dialog's title: a one-line label (line height = size + 2).
std::unique_ptr<qc::QuorrelWidget> make_title_label(std::string text, float font_size, std::uint32_t colour);
// The dialog's message: a text wrapping at words (else glyphs) to the dialog's width.
std::unique_ptr<qc::QuorrelWidget> make_message_text(std::string text, float font_size, float line_height,
                                                     std::uint32_t colour);

// The size cells' values a dialog's measurement reads.
struct DialogSizeCells {
  bool rows = false;  // tracked rows that give the content's height
  std::optional<float> content_height, preferred_width, preferred_height;
  bool fixed_width = false, fixed_height = false;
  bool operator==(const DialogSizeCells&) const = default;
};

// What a dialog measured (its size, its content's height at a width, its
// button block at a width) and what it was measured under: the controller's
// measure generation, the metrics and the size cells. A pass under the same
// three takes the measurements again instead of measuring the content.
struct DialogMeasureMemo {
  std::uint64_t generation = 0;
  ViewportMetrics viewport;
  DialogSizeCells cells;
  std::optional<Size2> size;
  std::optional<std::pair<std::uint32_t, std::optional<float>>> content;  // width's bits, height
  std::optional<std::pair<std::uint32_t, float>> button_block;             // width's bits, height
};

// Everything the dialog's hook keeps.
struct DialogLayout {
  WidgetId content = 0;
  WidgetId title = 0;
  bool has_title = false;
  float title_font_size = 15.0f;
  std::vector<WidgetId> buttons;
  bool wrap_buttons = true;
  // Buttons whose label is computed, and buttons with an enabled flag.
  std::vector<std::pair<WidgetId, std::function<std::string()>>> label_bindings;
  std::vector<std::pair<WidgetId, SharedFlagHandle>> enabled_bindings;
  bool message = false;
  float message_font_size = 15.0f;
  float min_content_height = 0.0f;
  std::uint8_t size_mode = kDialogSizeContent;
  std::optional<Size2> explicit_size, opening_size, min_size, max_size;
  Edges margins, padding;
  Vec2 anchor;
  float button_height = 40.0f;
  DialogCellsRef cells;
  DialogRefresher content_hook;
  bool rerun = false;
  // Keep a focused caret inside the dialog above the on-screen keyboard
  // inset. Open and Replace carry no such flag, so their dialogs leave it off.
  bool lift_above_inset = false;
  std::optional<std::uint64_t> rerun_pass;  // the pass whose layout already ran twice
  OverlayId id = 0;
  std::optional<DialogMeasureMemo> measured;
};

// Width and height of the dialog for the current content (logical pixels).
Size2 dialog_size(qc::Controller& c, const DialogLayout& d, const ViewportMetrics& vm);
// Sizes, places and lays the dialog out; `frame` is the entry's frame
// context (its surface and content ids). Runs once more in the same pass
// when a shared size cell changed during the first run.
void dialog_layout_frame(qc::Controller& c, DialogLayout& d, const OverlayFrameContext& frame);

}  // namespace daxo::quorrel_overlay::runtime
