/*
 * Moves a text input's caret one stop on screen and maps the result back to a byte offset in its
 * value. The displayed text is laid out through the shared engine, with a request that repeats the
 * sizes of the input's last layout where they are recorded. The visual step runs inside the layout
 * query; the caret and selection are written afterwards, and a step without a result changes
 * neither.
 */
#include "quorrel_renderer/text/text_input_caret.hpp"

#include <cmath>

#include "quorrelGlyph/services.hpp"

namespace daxo::quorrel_renderer::text {

namespace qg = quorrel_glyph;

namespace {

// The offset after `count` grapheme clusters of `text` (its length when it has
// fewer).
std::uint64_t offset_after_clusters(std::string_view text, std::uint64_t count) {
  qg::GraphemeCursor cursor;
  for (std::uint64_t i = 0; i < count; ++i)
    if (!qg::grapheme_cursor_step(text, cursor)) break;
  return cursor.offset;
}

}  // namespace

TextMeasureRequest text_input_step_request(const TextInputEditing& input, std::string_view display_text,
                                           const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  if (std::optional<TextMeasureRequest> own = input.own_layout_request(display_text)) return *own;
  const bool multi = input.multi_line();
  const float theme_font = multi ? theme.input_caret_font_size : theme.input_font_size;
  const float font = input.font_size_setting().value_or(std::fmax(1.0f, theme_font));
  // The line is at least as tall as the font: a font of 18 with a line height of 16 gives 18.
  const float line = std::fmax(input.line_height_setting().value_or(theme.line_height), font);
  const TextInputRecordedLayout rec = input.recorded_layout();

  TextMeasureRequest r;
  r.text = display_text;
  r.width_limit = rec.width > 1.0f ? rec.width : 360.0f;
  r.height_limit = std::fmax(rec.height, line);
  // Recorded sizes win over settings and theme, which fill in while the record is still 0.
  r.font_size = rec.font_size > 0.0f ? rec.font_size : font;
  r.line_height = rec.line_height > 0.0f ? rec.line_height : line;
  r.unbounded_height = 1;
  r.face_a = 0;
  r.face_b = 1;
  r.face_c = 0;
  r.wrap_mode = multi ? 3 : 0;
  r.report_full_width = 0;
  r.face_d = 0;
  const std::uint8_t align = input.alignment_setting();
  // Setting 1 looks at the value, not the displayed text, and gives 0 once the value has content.
  r.h_align = align >= 3 || (align == 1 && input.value().empty()) ? 4 : 0;
  return r;
}

bool text_input_caret_step_visual(SharedTextEngine& engine, TextInputEditing& input, std::uint8_t direction,
                                  bool extend, const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  const TextInputDisplay display = input.display_text();
  const std::uint64_t old_caret = input.caret();
  const std::uint8_t old_affinity = input.caret_affinity();
  const TextPosition from = position_of_offset(display.text, display.caret, old_affinity);
  const TextMeasureRequest request = text_input_step_request(input, display.text, theme);

  std::optional<TextPosition> q;
  engine.with_layout(request, [&](const qg::TextLayout& layout) {
    q = caret_step_visual(display.text, layout, from, direction);
  });
  if (!q) return false;

  // Back from the displayed text to the value.
  const std::uint64_t shown = line_column_to_offset(display.text, *q);
  const std::string_view value = input.value();
  std::uint64_t target;
  // For the value "aé" the mask is "**": a stop at mask offset 2 means two clusters, which is byte
  // 3 of the UTF-8 value.
  if (input.masked_and_hidden()) {
    // Every mask character is one byte and stands for one grapheme cluster.
    target = offset_after_clusters(value, shown);
  } else {
    target = input.grapheme_boundary(display.text, shown);
  }

  if (!extend) {
    input.set_caret(target, q->affinity);
    input.set_selection(TextInputSelection{});
  } else {
    TextInputSelection sel = input.selection();
    // Only a step without an active selection sets the anchor; later ones move the caret end
    // alone. From caret 5, a step to 6 selects 5 to 6, and a step back to 5 makes the selection
    // inactive.
    if (!sel.active) {
      sel.anchor = old_caret;
      sel.anchor_affinity = old_affinity;
    }
    const std::uint64_t caret = input.grapheme_boundary(value, target);
    input.set_caret(caret, q->affinity);
    sel.active = sel.anchor != caret;
    input.set_selection(sel);
  }
  return input.caret() != old_caret || input.caret_affinity() != old_affinity;
}

bool text_input_caret_step_visual(TextInputEditing& input, std::uint8_t direction, bool extend,
                                  const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  return text_input_caret_step_visual(shared_text_engine(), input, direction, extend, theme);
}

}  // namespace daxo::quorrel_renderer::text
