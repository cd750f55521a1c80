// QuorrelTextInput: the framework's editable text field, one line or several,
// plain or masked (secrets), editable or read-only, with an optional icon
// inside the field (for example a reveal button).
//
// Offsets are byte offsets into the UTF-8 value. The value is always valid
// UTF-8: text from typing, pasting, the input method and `apply_edit_state`
// is strictly decoded first (every maximal ill-formed subpart becomes
// U+FFFD) and then filtered. Caret and anchor sit on grapheme-cluster
// boundaries, except inside an input-method composition, where they sit on
// character boundaries. Boundaries come from ICU working on the UTF-8 text in
// place (no UTF-16 copy of the value), and every operation touches only the
// neighbourhood of the offsets it moves, so nothing is quadratic in the
// value's length.
//
// Layout, paint, hit tests and the visual caret step lay the displayed text
// out with one request (`text_input_layout_request`), so all of them find the
// same entry of the shared text engine's memo.
//
// Runs on the UI thread only. Callbacks run synchronously inside the edit
// that caused them; a callback that re-enters its own widget stops the
// program with a message.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/text/text_input_caret.hpp"
#include "quorrel_renderer/text/text_visual.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/util/char_set.hpp"

namespace daxo::quorrel_widgets::quorrel_text_input {

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// The editing state exchanged with the input method and the input button.
struct TextEditState {
  std::string text;
  std::optional<ByteRange> composing;
  std::uint64_t anchor = 0;
  std::uint64_t caret = 0;
  bool operator==(const TextEditState&) const = default;
};

// What a masked input's icon does: nothing, reveal while held, toggle.
enum RevealMode : std::uint8_t { kRevealNone = 0, kRevealHold = 1, kRevealToggle = 2 };

// Selection menu actions.
enum TextInputAction : std::uint8_t {
  kActionCopy = 0,
  kActionCut = 1,
  kActionPaste = 2,
  kActionSelectAll = 3,
  kActionClearSelection = 4,
};

// --- Grapheme, character and word boundaries of UTF-8 text (ICU, in place).

// The start of the grapheme cluster containing `offset` (the offset itself at
// a boundary; the length at or past the end).
std::uint64_t text_grapheme_boundary(std::string_view text, std::uint64_t offset);
// The first grapheme boundary at or after `offset`.
std::uint64_t text_next_grapheme_boundary(std::string_view text, std::uint64_t offset);
// The boundary before the cluster that ends at or contains `offset` (0 at 0).
std::uint64_t text_prev_grapheme_boundary(std::string_view text, std::uint64_t offset);
// The end of the cluster that starts at the floor of `offset` (the length at
// the end).
std::uint64_t text_grapheme_end(std::string_view text, std::uint64_t offset);
// `offset` clamped to the text and moved back to a character boundary.
std::uint64_t text_char_floor(std::string_view text, std::uint64_t offset);
// Number of grapheme clusters in `text`.
std::uint64_t text_grapheme_count(std::string_view text);
// The word-boundary segments (UAX #29) around `offset`: the first segment
// whose end lies after it, or the last one at the end. None for "".
std::optional<ByteRange> text_word_at(std::string_view text, std::uint64_t offset);

// The input filter: strict UTF-8 repair, then line breaks (CR, LF and CR LF
// become one LF in a multi-line input and vanish in a single-line one), C0
// and C1 controls dropped, white space dropped when asked (`drop_white_space`,
// Unicode's White_Space property), and the allowed-character set when
// present. Up to four byte offsets into `text` are remapped into the result.
struct FilterResult {
  std::string text;
  std::array<std::uint64_t, 4> offsets{};
};
FilterResult text_input_filter_text(std::string_view text, bool multiline, const std::optional<CharSet>& allowed,
                                    std::array<std::uint64_t, 4> offsets = {}, bool drop_white_space = false);

// The displayed text of an input: the value, or one "*" per grapheme cluster
// while masked and hidden; the caret and the selection mapped into it.
struct TextInputDisplayText {
  std::string text;
  std::uint64_t caret = 0;
  std::optional<ByteRange> selection;  // only for a non-empty selection
};

// Geometry of one layout of the input (physical pixels, text origin at the
// text's top-left, y down) and where it is placed in the frame.
struct TextInputLayout {
  quorrel_renderer::text::TextVisualLayout visual;
  TextInputDisplayText display;
  LayoutRect area;         // text area, window units (local)
  float origin_x_px = 0;   // text origin from the area's left edge
  float origin_y_px = 0;   // text origin from the area's top edge
};

class QuorrelTextInput : public quorrel_controller::QuorrelWidget,
                         public quorrel_renderer::text::TextInputEditing {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput";

  // A new input with the current theme's style; the blink epoch is now.
  QuorrelTextInput();
  explicit QuorrelTextInput(WidgetClock clock);
  QuorrelTextInput(QuorrelTextInput&&) noexcept = default;
  QuorrelTextInput& operator=(QuorrelTextInput&&) noexcept = default;

  // --- Builder setters (before mounting).
  // Only the ten digits and the characters of `extra` may be entered.
  QuorrelTextInput with_numeric_filter(std::string_view extra) &&;
  QuorrelTextInput with_allowed_chars(std::optional<CharSet> allowed) &&;
  // Drops white space from typed, pasted and set text (e-mail addresses).
  QuorrelTextInput with_no_white_space(bool on) &&;
  // The value (filtered), caret at its end.
  QuorrelTextInput with_text(std::string_view text) &&;
  QuorrelTextInput with_placeholder(std::string text) &&;
  QuorrelTextInput with_multiline(bool on) &&;
  QuorrelTextInput with_masked(bool on) &&;
  QuorrelTextInput with_read_only(bool on) &&;
  QuorrelTextInput with_icon(const icons::CatalogueIcon* icon, RevealMode mode) &&;
  QuorrelTextInput with_on_change(std::function<void(std::string)> f) &&;
  QuorrelTextInput with_on_submit(std::function<void(std::string)> f) &&;

  // Multi-line switch; keeps the padding when it was set explicitly.
  void set_multiline(bool on);

  // --- Value and editing primitives.
  const std::string& text_value() const { return value_; }
  TextInputDisplayText display() const;
  std::uint64_t display_offset(std::uint64_t value_offset) const;
  std::uint64_t value_offset(std::uint64_t display_offset) const;
  // Replaces the selection (or inserts at the caret); no filtering.
  bool replace_selection(std::string_view text);
  bool delete_selection();
  void end_composition();
  // The whole state (also for a masked input); none when read-only.
  std::optional<TextEditState> edit_state() const;
  bool apply_edit_state(TextEditState state);
  bool paste();
  bool cut();
  bool copy() const;

  // --- Layout and geometry.
  quorrel_renderer::text::TextMeasureRequest text_input_layout_request(std::string_view text, float max_width,
                                                                        float max_height, float scale) const;
  LayoutRect text_area(const LayoutRect& frame, const ViewportMetrics& m) const;
  std::optional<LayoutRect> icon_rect(const LayoutRect& frame, const ViewportMetrics& m) const;
  bool icon_on_left() const;
  TextInputLayout layout(const LayoutRect& frame, const ViewportMetrics& m, bool with_selection);
  // The value offset and affinity under a point (clamped into the text area).
  std::pair<std::uint64_t, std::uint8_t> hit_test(Vec2 point, const LayoutRect& frame, const ViewportMetrics& m);
  std::optional<ByteRange> unit_at(std::uint64_t offset, std::uint8_t granularity) const;
  bool caret_visible(Instant now) const;

  // --- The widget interface.
  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  bool accepts_focus() const override { return true; }
  bool focus_on_press() const override { return enabled; }
  bool focus_on_activate() const override { return enabled; }
  bool accepts_text_input() const override { return !read_only; }
  std::optional<quorrel_controller::TextWithSelection> surrounding_text() const override;
  // The owner's write: the value (filtered, also on a read-only input),
  // caret at its end, no selection or composition. Not an edit, so
  // `on_change` is not called; the caller invalidates the widget.
  void set_text_value(std::string value) override;
  bool on_key_command(std::uint8_t command) override;
  bool insert_text(std::string_view text) override;
  bool set_ime_preedit(std::string_view text, std::optional<std::array<std::uint32_t, 2>> cursor) override;
  std::optional<LayoutRect> ime_cursor_area(const LayoutRect& local, const ViewportMetrics& m) override;
  bool set_focused(bool focused) override;
  bool set_window_focused(bool focused) override;
  std::optional<Instant> next_repaint_deadline() const override;
  bool absorbs_wheel() const override { return multiline; }
  bool apply_scroll(const ViewportMetrics& m, float delta) override;
  bool scroll_by(const ViewportMetrics& m, float delta) override { return apply_scroll(m, delta); }
  std::optional<float> dialog_row_height() const override;
  // Its height comes from its layout and the multi-line setting (set before
  // it is mounted): an edit, a caret move or a blink changes what it draws only.
  bool repaint_keeps_measure() const override { return true; }
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool cancel_press() override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<quorrel_controller::LongPressWish> wants_long_press() const override;
  bool on_long_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<quorrel_controller::TextSelectionInfo> text_selection_info(const LayoutRect& local,
                                                                           const ViewportMetrics& m) override;
  bool selection_menu_action(std::uint8_t action) override;
  bool move_selection_handle(std::uint8_t handle, Vec2 p, const LayoutRect& local,
                             const ViewportMetrics& m) override;

  // --- The visual caret step's view of the editing state.
  quorrel_renderer::text::TextInputDisplay display_text() const override;
  std::uint64_t grapheme_boundary(std::string_view text, std::uint64_t offset) const override {
    return text_grapheme_boundary(text, offset);
  }
  std::string_view value() const override { return value_; }
  bool masked_and_hidden() const override { return masked && !revealed; }
  bool multi_line() const override { return multiline; }
  std::optional<float> font_size_setting() const override { return font_size_override; }
  std::optional<float> line_height_setting() const override { return line_height_override; }
  std::uint8_t alignment_setting() const override { return direction_mode; }
  quorrel_renderer::text::TextInputRecordedLayout recorded_layout() const override;
  std::optional<quorrel_renderer::text::TextMeasureRequest> own_layout_request(
      std::string_view display_text) const override;
  std::uint64_t caret() const override { return caret_; }
  std::uint8_t caret_affinity() const override { return caret_affinity_ ? 1 : 0; }
  quorrel_renderer::text::TextInputSelection selection() const override;
  void set_caret(std::uint64_t offset, std::uint8_t affinity) override;
  void set_selection(const quorrel_renderer::text::TextInputSelection& selection) override;

  // --- Configuration (the record's fields).
  std::string placeholder;
  bool multiline = false;
  bool masked = false;
  bool read_only = false;
  bool enabled = true;
  std::optional<CharSet> char_filter;
  bool no_white_space = false;
  const icons::CatalogueIcon* icon = nullptr;
  bool icon_interactive = true;
  float icon_size = 18.0f;
  std::optional<std::uint32_t> icon_colour;
  bool icon_side_flag = true;  // true: at the end of the text direction
  std::function<void()> on_icon_activate;
  std::uint8_t icon_role = kRevealNone;
  bool revealed = false;
  std::uint8_t direction_mode = 0;  // 0/1 from the text (LTR/RTL when empty), 2 LTR, 3 RTL
  bool keeps_selection_on_blur = false;
  std::optional<float> font_size_override;
  std::optional<float> line_height_override;
  std::array<float, 4> padding{};  // left, right, top, bottom
  bool padding_set = false;
  bool follow_end = false;
  // Told of every value change made by an edit (typing, deleting, pasting,
  // cutting, input-method commits, `apply_edit_state`); not by
  // `set_text_value` or the builder.
  std::function<void(std::string)> on_change;
  std::function<void(std::string)> on_submit;

  // Style captured from the theme.
  Rgba background_colour{};
  quorrel_renderer::BoxStyle border_style;
  quorrel_renderer::BoxStyle focused_border_style;
  Rgba selection_colour{};
  Rgba inactive_selection_colour{};
  std::uint32_t text_colour = 0;
  std::uint32_t placeholder_colour = 0;
  Rgba caret_colour{};
  Rgba secondary_colour{};
  // Reveal highlight of the icon (by role: the accent's light tone and the
  // strong outline) and the revealed icon's tint (the accent).
  Rgba reveal_fill{};
  Rgba reveal_border{};
  float reveal_radius = 6.0f;
  std::uint32_t revealed_icon_colour = 0;

  // --- State (read by tests and the owner).
  bool focused = false;
  bool window_focused = true;
  bool icon_pressed = false;
  bool pressed = false;
  bool scroll_to_caret = false;
  std::optional<std::uint64_t> anchor_;
  bool anchor_affinity_ = true;
  std::uint64_t caret_ = 0;
  bool caret_affinity_ = true;
  std::optional<ByteRange> composing_;
  std::optional<TextEditState> composition_base_;
  std::optional<float> goal_x;
  std::uint8_t selection_unit = 0;
  std::optional<ByteRange> drag_unit_range;
  std::uint8_t press_count = 0;
  std::optional<Instant> last_press_instant;
  std::optional<Vec2> last_press_position;  // physical pixels
  Instant caret_blink_start;
  float scroll_x = 0, scroll_y = 0, max_scroll_y = 0, scroll_remainder = 0;
  std::optional<float> pending_scroll_notice;
  // Whole-pixel metrics of the last layout (scrolling and the line step).
  float area_w_px = 0, area_h_px = 0, font_px = 0, line_px = 0;

 private:
  friend class TextInputTestAccess;
  // Runs `f` with the re-entry guard held; a nested entry stops the program.
  class Guard;
  void check_not_entered() const;
  void notify_change();
  // Stores a filtered value with its caret, selection anchor and composition,
  // ends any drag, vertical goal and composition base, and asks for the
  // caret to be shown. Shared by edits and the owner's write.
  void store_value(std::string text, std::uint64_t caret, std::optional<std::uint64_t> anchor,
                   std::optional<ByteRange> composing);
  void touch();  // caret-into-view request and blink reset
  float theme_font_size() const;
  float theme_line_height() const;
  float line_step_px(float scale) const;
  bool place_caret_at(Vec2 p, const LayoutRect& frame, const ViewportMetrics& m, bool extend);
  bool collapse_selection(bool to_right);
  bool move_vertical(bool up, bool extend);
  bool home_end(bool end, bool extend);
  bool select_unit_at(std::uint64_t offset, std::uint8_t granularity);
  bool drag_to(Vec2 p, const LayoutRect& frame, const ViewportMetrics& m);
  bool delete_backward(bool forward);
  // Removes [lo, hi) and collapses the caret at lo; tells on_change.
  void remove_range(std::uint64_t lo, std::uint64_t hi);
  // The icon's activation: a toggle-mode masked input flips its reveal, then
  // the icon's callback runs.
  void activate_icon();

  std::string value_;
  WidgetClock clock_;
  daxo_app_shared::appthemes::ThemeSnapshot theme_;
  // The inputs of the last layout request, so the caret step lays out alike.
  float req_width_px_ = 0, req_height_px_ = 0, req_scale_ = 1;
  bool entered_ = false;
};

// Whether `w` is a text input, and whether the controller's focused widget is
// a masked one (a secret: the window engages no input method for it).
bool is_text_input(const quorrel_controller::QuorrelWidget& w);
bool controller_focused_holds_secret(quorrel_controller::Controller& c);

}  // namespace daxo::quorrel_widgets::quorrel_text_input
