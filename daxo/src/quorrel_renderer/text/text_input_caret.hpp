// Visual caret movement of a text input: Left and Right move the caret to the
// neighbouring caret stop on screen (not in memory order), also across
// right-to-left runs, and Shift extends the selection. Works on the text the
// input displays (its value, or the mask) and maps the result back to the
// value. The text input implements TextInputEditing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_renderer/text/text_visual.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo::quorrel_renderer::text {

// The text an input displays, with its caret mapped into it.
struct TextInputDisplay {
  std::string text;
  std::uint64_t caret = 0;  // byte offset in `text`
};

// The sizes (physical pixels) the input used at its last layout query for
// drawing or hit testing; all 0 before the first.
struct TextInputRecordedLayout {
  float width = 0.0f;
  float height = 0.0f;
  float font_size = 0.0f;
  float line_height = 0.0f;
};

// A selection: the anchor end (the caret is the other end) and whether it is
// active (anchor and caret differ).
struct TextInputSelection {
  std::uint64_t anchor = 0;
  std::uint8_t anchor_affinity = 0;
  bool active = false;
};

// The editing state of a text input, as the visual caret step reads and
// changes it. Offsets are byte offsets into the value.
class TextInputEditing {
 public:
  virtual ~TextInputEditing() = default;

  // The displayed text (value, or one "*" per grapheme cluster when masked and
  // not revealed) and the caret mapped into it.
  virtual TextInputDisplay display_text() const = 0;
  // The start of the grapheme cluster of `text` that contains `offset` (the
  // offset itself at a boundary; the text length at or past the end).
  virtual std::uint64_t grapheme_boundary(std::string_view text, std::uint64_t offset) const = 0;

  virtual std::string_view value() const = 0;
  virtual bool masked_and_hidden() const = 0;
  virtual bool multi_line() const = 0;
  virtual std::optional<float> font_size_setting() const = 0;
  virtual std::optional<float> line_height_setting() const = 0;
  // Direction setting: 3 and above right-to-left, 1 right-to-left while empty.
  virtual std::uint8_t alignment_setting() const = 0;
  virtual TextInputRecordedLayout recorded_layout() const = 0;
  // The input's own layout request for `display_text`, when it builds one:
  // the step then lays the text out exactly as the input paints and hit-tests
  // it. None: the request is derived from the settings above and the theme.
  virtual std::optional<TextMeasureRequest> own_layout_request(std::string_view display_text) const {
    (void)display_text;
    return std::nullopt;
  }

  virtual std::uint64_t caret() const = 0;
  virtual std::uint8_t caret_affinity() const = 0;
  virtual TextInputSelection selection() const = 0;
  virtual void set_caret(std::uint64_t offset, std::uint8_t affinity) = 0;
  virtual void set_selection(const TextInputSelection& selection) = 0;
};

// The request a visual caret step lays the displayed text out with, so that it
// finds the memo entry of the input's last drawing or hit test: the input's
// own request when it gives one; otherwise `theme` gives the fallback sizes (`input_font_size` single-line, `input_caret_font_size`
// multi-line, `line_height`).
TextMeasureRequest text_input_step_request(const TextInputEditing& input, std::string_view display_text,
                                           const daxo_app_shared::appthemes::ThemeSnapshot& theme);

// Moves the caret one stop left (direction 0) or right (1) on screen;
// `extend` extends the selection. True when the caret offset or its affinity
// changed. `theme` is the current theme (current_theme()).
bool text_input_caret_step_visual(SharedTextEngine& engine, TextInputEditing& input, std::uint8_t direction,
                                  bool extend, const daxo_app_shared::appthemes::ThemeSnapshot& theme);
bool text_input_caret_step_visual(TextInputEditing& input, std::uint8_t direction, bool extend,
                                  const daxo_app_shared::appthemes::ThemeSnapshot& theme);

}  // namespace daxo::quorrel_renderer::text
