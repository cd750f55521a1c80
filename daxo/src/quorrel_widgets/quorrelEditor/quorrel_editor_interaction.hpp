// What the editor does with input: the document edits (insert, delete,
// copy, paste, select all, cleaning outside text), the layout questions the
// pointer and keys ask (offset under a point, caret rectangle of an offset,
// web addresses in plain text), link opening, the pointer, selection and
// focus handlers, and the key commands and text input. UI thread only.
//
// Offsets are document byte offsets. Every offset an operation leaves sits
// on a character start and never between CR and LF; a CR LF pair is one
// step for caret moves, Backspace and Delete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

class QuorrelEditor;
class Rope;

// ----- editing ---------------------------------------------------------------------

// The ordered selection range when a non-empty selection exists.
std::optional<std::pair<std::uint64_t, std::uint64_t>> editor_selection(const QuorrelEditor& e);

// Drops C0 controls other than LF and CR and everything from U+007F to
// U+009F, turns CR LF and then every other CR into LF. Ill-formed UTF-8 is
// repaired first.
std::string sanitize_pasted_text(std::string_view text);

// Refused (false) when read-only. Replaces the selection; the caret ends
// behind the inserted text.
bool editor_insert_text(QuorrelEditor& e, std::string_view text);
// False without a selection; does not look at read-only (callers do).
bool editor_delete_selection(QuorrelEditor& e);
// The selection to the clipboard; false without a selection or when the
// clipboard refused it.
bool editor_copy_selection(QuorrelEditor& e);
// The clipboard's text, cleaned, inserted at the caret.
bool editor_paste(QuorrelEditor& e);
bool editor_select_all(QuorrelEditor& e);
// One line's content (without its break) to the clipboard; false for a line
// past the end or when the clipboard refused it.
bool editor_copy_line(QuorrelEditor& e, std::uint64_t line);

// Moves the caret to `to` (limited to the document); with `extend` the old
// caret anchors the selection unless an anchor exists, and an anchor equal
// to the new caret is dropped. True when the caret or the selection changed.
bool editor_move_caret(QuorrelEditor& e, std::uint64_t to, bool extend);

// The character start one step before / after `offset` (a CR LF pair is one
// step); the same offset at the document's start / end.
std::uint64_t editor_step_back(const Rope& doc, std::uint64_t offset);
std::uint64_t editor_step_forward(const Rope& doc, std::uint64_t offset);

// ----- layout queries -----------------------------------------------------------------

struct LinkRange {
  std::uint64_t start = 0, end = 0;
  bool operator==(const LinkRange&) const = default;
};

// The text area of the widget rectangle.
EditorRect editor_text_area(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d);
// The byte offset under a widget-local point (never past the document end).
std::uint64_t editor_offset_at_point(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                     const DisplayTriple& d);
// Whether the point lies below the last laid-out row, when that row ends the
// document.
bool editor_point_below_end(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
// The caret rectangle (two logical pixels wide, the caret line's height) of
// `offset` in widget-local normalised coordinates; none when its row is not
// laid out.
std::optional<EditorRect> editor_caret_rect_at_offset(QuorrelEditor& e, std::uint64_t offset,
                                                      const EditorRect& widget, const DisplayTriple& d);
// The selection's rectangles in widget-local normalised coordinates.
std::vector<EditorRect> editor_selection_rects(QuorrelEditor& e, const EditorRect& widget, const DisplayTriple& d);

bool is_url_char(unsigned char c) noexcept;
// A backslash, "u" and four hexadecimal digits at `pos`.
bool is_unicode_escape(std::string_view text, std::size_t pos) noexcept;
// The web addresses of one line's text, in order.
std::vector<LinkRange> scan_plain_links(std::string_view line);
// The address range holding `offset` in plain text (ranges kept per line and
// revision).
std::optional<LinkRange> plain_link_range_at_offset(QuorrelEditor& e, std::uint64_t offset);
// The link range under a point, in both views.
std::optional<LinkRange> plain_link_range_at_point(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                                   const DisplayTriple& d);

// ----- links --------------------------------------------------------------------------

// The address under a point: plain text gets "https://" before "www.".
std::optional<std::string> editor_link_at(QuorrelEditor& e, float px, float py, const EditorRect& widget,
                                          const DisplayTriple& d);
// Hands the address to `on_link`, or starts the desktop opener with it.
bool editor_open_link_at(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);

// ----- pointer, selection, focus ------------------------------------------------------------

struct ContextRequest {
  bool has_selection = false;
  std::uint64_t selection_start = 0, selection_end = 0;
  std::optional<std::string> link;
  float point_x = 0, point_y = 0;  // clamped into the text area, widget-local
  bool read_only = false;
};

bool editor_press(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
bool editor_drag(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
bool editor_release(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
bool editor_cancel_press(QuorrelEditor& e);
bool editor_activate(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
bool editor_context_press(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
bool editor_select_word_at(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
// `end_handle`: the handle at the selection's end is moved, else its start.
bool editor_move_selection_handle(QuorrelEditor& e, bool end_handle, float px, float py, const EditorRect& widget,
                                  const DisplayTriple& d);
bool editor_selection_menu_action(QuorrelEditor& e, std::uint8_t action);
// 0 copy, 1 cut, 2 paste, 3 select all, 4 collapse (never shown).
std::vector<std::uint8_t> editor_selection_actions(const QuorrelEditor& e);
// 0 arrow, 1 hand over a link, 2 text beam when editable.
std::uint8_t editor_cursor_at(QuorrelEditor& e, float px, float py, const EditorRect& widget, const DisplayTriple& d);
bool editor_set_focused(QuorrelEditor& e, bool focused);
bool editor_set_window_focused(QuorrelEditor& e, bool focused);

// ----- keys and text input --------------------------------------------------------------

bool editor_key_command(QuorrelEditor& e, std::uint8_t code);
bool editor_commit_text(QuorrelEditor& e, std::string_view text);
// Replaces the whole text and the selection (offsets clamped to the cleaned
// text and moved back to character starts).
bool editor_set_value_text(QuorrelEditor& e, std::string_view text, std::uint64_t anchor, std::uint64_t caret);

}  // namespace daxo::quorrel_widgets::quorrel_editor
