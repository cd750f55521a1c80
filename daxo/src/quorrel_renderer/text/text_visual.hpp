// Text geometry for editing widgets: where the caret is drawn, which
// rectangles a selection covers, which text position lies under a point, and
// where the caret goes when it moves visually left or right (also in
// right-to-left and mixed-direction text and inside ligatures). Everything is
// answered from the shared text engine's laid-out text, so a text that was
// measured or queried shortly before is not laid out again.
//
// Geometry is in the laid-out text's own space: physical pixels, origin at the
// top left of the text box, y down. Offsets are UTF-8 byte offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"
#include "quorrel_renderer/text/text_measure.hpp"

namespace daxo::quorrel_renderer::text {

// A caret position: the line (number of "\n" before it), the byte column in
// that line, and the affinity (1: belongs to the following character, 0: to
// the preceding one).
struct TextPosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint8_t affinity = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// A place the caret can stand on a visual line. `edge` 1: the leading edge of
// the grapheme that starts at `offset`; 0: the trailing edge of the one that
// ends there.
struct CaretStop {
  std::uint64_t offset = 0;
  float x = 0.0f;
  std::uint8_t edge = 0;
  friend bool operator==(const CaretStop&, const CaretStop&) = default;
};

struct CaretGeometry {
  std::uint64_t line_index = 0;  // visual line
  float x = 0.0f;
  float top = 0.0f;
  float height = 0.0f;
};

struct SelectionRect {
  std::uint64_t line_index = 0;
  float x = 0.0f;
  float width = 0.0f;
  float top = 0.0f;
  float height = 0.0f;
};

// Vertical alignment codes of a query.
inline constexpr std::uint8_t kVAlignTop = 1;
inline constexpr std::uint8_t kVAlignMiddle = 2;
inline constexpr std::uint8_t kVAlignBottom = 3;
inline constexpr std::uint8_t kVAlignNone = 255;

struct TextVisualQuery {
  std::optional<TextPosition> caret;
  std::optional<std::pair<TextPosition, TextPosition>> selection;  // either order
  std::optional<std::pair<float, float>> point;                    // x, y
  bool want_content_width = false;
  std::uint8_t vertical_align = kVAlignNone;
  std::uint8_t tag = 0;  // returned unchanged
};

struct TextVisualLayout {
  std::optional<CaretGeometry> caret;
  std::optional<TextPosition> hit;
  std::vector<SelectionRect> selection_rects;
  std::optional<float> content_width;
  std::uint8_t tag = 0;
  float text_height = 0.0f;
  std::optional<float> vertical_offset;
};

// --- Operations on one laid-out text (the text it was laid out from and the
// --- layout). The entries below run them under the shared engine's lock.

// Byte offset of a position: the line's start plus the column, clamped to the
// text and moved back to a character boundary. With fewer lines than asked the
// column counts from the start of the last line.
std::uint64_t line_column_to_offset(std::string_view text, const TextPosition& position) noexcept;
// The position of a byte offset (clamped to the text) with an affinity.
TextPosition position_of_offset(std::string_view text, std::uint64_t offset, std::uint8_t affinity) noexcept;

// Extended grapheme cluster boundaries from `start` (taken as one) up to and
// including `end` when it is one; `start` <= `end` <= text length.
std::vector<std::uint64_t> grapheme_boundaries_between(std::string_view text, std::uint64_t start,
                                                       std::uint64_t end);

std::vector<CaretStop> caret_stops_of_line(std::string_view text, const quorrel_glyph::TextLayout& layout,
                                           std::size_t line_index);
std::optional<CaretGeometry> caret_geometry_at(std::string_view text, const quorrel_glyph::TextLayout& layout,
                                               const TextPosition& position);
std::optional<TextPosition> hit_test_visual_line(std::string_view text,
                                                 const quorrel_glyph::TextLayout& layout, float x, float y);
std::vector<SelectionRect> selection_rects(std::string_view text, const quorrel_glyph::TextLayout& layout,
                                           const TextPosition& a, const TextPosition& b);
// direction: 0 left, 1 right. None when the caret cannot move.
std::optional<TextPosition> caret_step_visual(std::string_view text, const quorrel_glyph::TextLayout& layout,
                                              const TextPosition& position, std::uint8_t direction);

// The whole query on one laid-out text, in the order: content width, vertical
// offset, point hit, caret, selection.
TextVisualLayout visual_layout_of(const TextMeasureRequest& request, const quorrel_glyph::TextLayout& layout,
                                  const TextVisualQuery& query);

// --- Entries.

TextVisualLayout text_visual_layout(SharedTextEngine& engine, const TextMeasureRequest& request,
                                    const TextVisualQuery& query);
TextVisualLayout text_visual_layout(const TextMeasureRequest& request, const TextVisualQuery& query);

// The text input's hit test: affinity 2 stands for "no position".
inline constexpr std::uint8_t kNoAffinity = 2;
TextPosition text_hit_test_offset(SharedTextEngine& engine, const TextMeasureRequest& request, float x,
                                  float y);
TextPosition text_hit_test_offset(const TextMeasureRequest& request, float x, float y);
// The editor's hit test.
std::optional<TextPosition> editor_text_hit_test_offset(SharedTextEngine& engine,
                                                        const TextMeasureRequest& request, float x, float y);
std::optional<TextPosition> editor_text_hit_test_offset(const TextMeasureRequest& request, float x, float y);

}  // namespace daxo::quorrel_renderer::text
