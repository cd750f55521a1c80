// No-wrap layout: one row per logical line with horizontal scrolling, the
// line-number gutter geometry and hover, and the content geometry of the
// editor (gutter and text area rectangles).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

class QuorrelEditor;

struct NoWrapLine {
  std::uint64_t line = 0;
  std::optional<std::string> text;  // materialised display text
  std::uint64_t chars = 0;
};

struct NoWrapDocumentCache {
  std::uint64_t revision = 0;
  std::vector<NoWrapLine> lines;
};

struct LineWidthCache {
  std::uint64_t revision = 0;
  float fs = 0, lh = 0;
  bool monospace = false;
  std::vector<float> widths;  // NaN: not measured
  float widest = std::numeric_limits<float>::quiet_NaN();
};

struct NoWrapVisibleLine {
  std::optional<CaretBox> caret;
  std::uint64_t caret_column = 0;
  std::vector<LineRect> selection_rects;
  std::uint64_t line = 0, start = 0, end = 0;
  float centre_x = 0, centre_y = 0, width = 0, height = 0;  // widget-local
  float top = 0, row_height = 0, row_width = 0;             // physical
};

struct NoWrapViewMemo {
  std::uint64_t revision = 0;
  float fs = 0, lh = 0, vh = 0;
  EditorRect area;
  float scroll_x = 0, scroll_y = 0;
  std::uint64_t first = 0, last = 0, caret = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
  bool monospace = false, with_selection = false;
  std::vector<NoWrapVisibleLine> rows;
};

struct ContentGeometry {
  EditorRect gutter;
  EditorRect text;
};

// What the content geometry was computed from (the gutter's width depends on
// the digits of the line count), and the answer.
struct ContentGeometryMemo {
  EditorRect widget;
  float surface_width = 0, surface_height = 0, scale = 0;
  float font_size = 0, line_height = 0;
  std::array<float, 4> padding{};
  std::size_t digits = 0;
  bool line_numbers = false, monospace = false;
  ContentGeometry geometry;
};

// Gutter and text area of the widget rectangle `widget` (widget-local).
ContentGeometry editor_content_geometry(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d);
std::vector<NoWrapVisibleLine> no_wrap_visible_lines(QuorrelEditor& e, const EditorRect& area, const DisplayTriple& d,
                                                     bool with_selection);
// The display text of a line: its content and one space for its break
// (control characters other than tab become spaces).
const std::string& no_wrap_line_layout(QuorrelEditor& e, NoWrapDocumentCache& cache, std::uint64_t line);
std::pair<bool, std::uint64_t> line_uses_fixed_advance(std::string_view line_bytes);
// The document offset under (x, y) in a visible row: x from the row's text
// start (horizontal scroll included), y from the row's top. Read-only
// monospace rows measured by character count are answered by arithmetic on
// one digit advance. Never inside a line break.
std::uint64_t no_wrap_offset_in_row(QuorrelEditor& e, const NoWrapVisibleLine& row, float x, float y,
                                    const DisplayTriple& d);
// The caret of `offset` (clamped to the row's content) in the row's own pixels.
std::optional<CaretBox> no_wrap_caret_in_row(QuorrelEditor& e, const NoWrapVisibleLine& row, std::uint64_t offset,
                                             const DisplayTriple& d);
std::optional<std::uint64_t> gutter_line_at_point(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                                  const DisplayTriple& d);
bool editor_hover_gutter(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);

}  // namespace daxo::quorrel_widgets::quorrel_editor
