// Soft-wrap layout: every logical line broken into rows at the text area
// width, with bounded work per pass. One record per line keeps its height
// and a memo of up to 12 measured heights; groups of 128 lines keep a top
// and a height so a y maps to a line in O(log n + 128); a re-measure sweep
// brings at most 24 lines per 16 ms up to date, starting at the line in view,
// and nothing is measured while the width keeps changing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_widgets/quorrelEditor/editor_time.hpp"
#include "quorrel_widgets/quorrelEditor/text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

class QuorrelEditor;

// A rectangle in normalised window coordinates (centre and size), relative
// to the widget centre, and the display triple.
struct EditorRect {
  float cx = 0, cy = 0, w = 0, h = 0;
  float left() const { return cx - w / 2; }
  float right() const { return cx + w / 2; }
  float top() const { return cy + h / 2; }
  float bottom() const { return cy - h / 2; }
  bool operator==(const EditorRect&) const = default;
};
struct DisplayTriple {
  float surface_width = 1, surface_height = 1, scale = 1;
};

// Styles plain text: given a piece of a line (the line cut at line feeds),
// answers runs whose `start`/`end` are byte offsets into the piece. The
// editor clips them to the piece and to character boundaries and sets their
// monospace byte itself.
class StyleSpanProvider {
 public:
  virtual ~StyleSpanProvider() = default;
  virtual std::vector<quorrel_controller::StyleRun> spans(std::string_view piece) = 0;
};

// The painted style runs of `text` from `provider` (none without one): the
// text is cut at line feeds, each piece's spans are clipped to the piece,
// moved inward to character boundaries (a span left empty gives no run),
// shifted by the piece's offset and given the monospace byte.
std::vector<quorrel_controller::StyleRun> provider_style_runs(StyleSpanProvider* provider, std::string_view text,
                                                              bool monospace);

struct LineText {
  std::string text;  // the line's content without its break
  std::vector<quorrel_controller::StyleRun> style_runs;  // for the painted item
  std::vector<quorrel_glyph::TextSpan> runs;              // the same runs, for measuring
  std::uint64_t chars = 0;
  bool plain = false;
};

struct HeightMemoItem {
  float width, font_size, line_height, height;
};

struct SoftWrapLine {
  std::vector<HeightMemoItem> height_memo;  // most recent first, at most 12
  std::uint64_t line = 0;
  std::optional<LineText> text;
  float height = 0;
  float natural_width = std::numeric_limits<float>::quiet_NaN();
};

struct SoftWrapChunk {
  std::uint64_t first = 0, end = 0;
  float top = 0, height = 0;
};

// Compared bit for bit.
struct SoftWrapLayoutKey {
  float w = 0, fs = 0, lh = 0;
  std::uint8_t monospace = 0, word_wrap = 0, resizing = 0, provisional = 0;
  bool operator==(const SoftWrapLayoutKey& o) const;
};

struct SoftWrapMeasureKey {
  float fs = 0, lh = 0;
  std::uint8_t monospace = 0, word_wrap = 0;
  bool operator==(const SoftWrapMeasureKey& o) const;
};

// Lines [from, to) were measured at these metrics and hold the measured
// heights, as of `generation`: while no height changes (the generation
// stays), measuring them again gives what they hold.
struct SoftWrapSettledLines {
  std::uint64_t from = 0, to = 0;
  std::uint64_t generation = 0;
  float w = 0, fs = 0, lh = 0;
  bool monospace = false, word_wrap = false;
  bool valid = false;
};

struct SoftWrapDocumentCache {
  std::vector<SoftWrapLine> lines;
  std::vector<SoftWrapChunk> chunks;
  SoftWrapLayoutKey key;
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  SoftWrapMeasureKey measure_key;
  float total_height = 0;
  SoftWrapSettledLines settled;
};

struct RemeasureSweep {
  SoftWrapLayoutKey key;  // resizing and provisional are 0 here
  bool running = false;
  std::uint64_t start = 0;
  std::uint64_t done = 0;
};

struct CaretBox {
  float x = 0, y = 0, height = 0;
};
struct LineRect {
  float x = 0, width = 0, y = 0, height = 0;
};

struct SoftWrapVisibleLine {
  std::optional<CaretBox> caret;
  std::vector<LineRect> selection_rects;
  std::uint64_t line = 0;
  std::uint64_t start = 0, end = 0;
  float centre_x = 0, centre_y = 0, width = 0, height = 0;
  float top = 0, pixel_height = 0;
};

struct SoftWrapLayout {
  std::vector<SoftWrapVisibleLine> lines;
  float fs = 0, w = 0, lh = 0, scroll_y = 0;
};

struct SoftWrapViewMemo {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
  SoftWrapLayoutKey key;
  std::uint64_t revision = 0, generation = 0;
  std::uint64_t first_line = 0, last_line = 0;
  std::uint64_t caret = 0;
  float vh = 0;
  EditorRect area;
  bool with_selection = false;
  std::vector<SoftWrapVisibleLine> lines;
  float fs = 0, w = 0, lh = 0, scroll_y = 0;
  // The scroll anchor the pass left (line, row, pixel offset, valid).
  std::uint64_t anchor_line = 0;
  std::uint32_t anchor_row = 0;
  float anchor_offset = 0;
  bool anchor_valid = false;
};

struct CaretGeometryAnswer {
  std::uint64_t line = 0;
  float top = 0, x = 0, y = 0, height = 0;
};

// Everything the soft-wrap layout keeps in the editor.
struct SoftWrapState {
  float last_wrap_width = 0;
  std::optional<EditorInstant> last_resize;
  std::optional<EditorInstant> remeasure_deadline;
  RemeasureSweep sweep;
};

SoftWrapLayout soft_wrap_visible_lines(QuorrelEditor& e, const EditorRect& area, const DisplayTriple& d,
                                       bool with_selection);
void refresh_soft_wrap_cache(QuorrelEditor& e, float w, float fs, float lh);
float measure_soft_wrap_line(QuorrelEditor& e, SoftWrapDocumentCache& c, std::uint64_t line, float w, float fs,
                             float lh);
LineText line_text_and_runs(QuorrelEditor& e, SoftWrapDocumentCache& c, std::uint64_t line);
void refresh_soft_wrap_chunks(SoftWrapDocumentCache& c, std::uint64_t first, std::uint64_t last, float minimum);
std::uint64_t soft_wrap_line_at_y(const SoftWrapDocumentCache& c, float y);
float soft_wrap_line_top(const SoftWrapDocumentCache& c, std::uint64_t line);
std::optional<CaretGeometryAnswer> caret_geometry(QuorrelEditor& e, SoftWrapDocumentCache& c, float w, float fs,
                                                  float lh);
// Measures the lines around the view so heights near it are exact.
void soft_wrap_measure_around_view(QuorrelEditor& e, SoftWrapDocumentCache& c, float w, float fs, float lh);
// The document offset under (x, y) in logical line `line` laid out with the
// pass metrics: y from the line's top, limited to [0, height]. None when the
// text service finds no position there.
std::optional<std::uint64_t> soft_wrap_offset_in_line(QuorrelEditor& e, std::uint64_t line, float x, float y,
                                                      float height, float w, float fs, float lh);
// The caret of `offset` (clamped to the line's content) in logical line
// `line`, in the line's own pixels.
std::optional<CaretBox> soft_wrap_caret_in_line(QuorrelEditor& e, std::uint64_t line, std::uint64_t offset,
                                                float height, float w, float fs, float lh);
// Up or Down by one visual row of the soft-wrapped text, keeping
// `preferred_x`; with `extend` the selection grows from the old caret.
// True when the caret or the selection changed.
bool soft_wrap_move_caret_vertically(QuorrelEditor& e, bool up, bool extend);
void scroll_anchor_from_offset(QuorrelEditor& e, const SoftWrapDocumentCache& c, float y, float r);
bool scroll_anchor_move_rows(QuorrelEditor& e, SoftWrapDocumentCache& c, std::int64_t n, float r);

}  // namespace daxo::quorrel_widgets::quorrel_editor
