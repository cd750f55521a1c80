// Document edits, key commands and text input.
#include <algorithm>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_html_render.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_interaction.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the two top bits tell them from the first
// byte of a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes around `offset` (at most four on each side), and where `offset`
// falls in them.
struct Window {
  std::string bytes;
  std::uint64_t at = 0;
};
// Four bytes on each side are enough for one step, since a UTF-8 character has at most four. For
// offset 9 in a 10-byte document the window is bytes 5 to 10 and `at` is 4.
Window window_at(const Rope& doc, std::uint64_t offset) {
  const std::uint64_t len = doc.len_bytes();
  const std::uint64_t from = offset >= 4 ? offset - 4 : 0, to = std::min(len, offset + 4);
  return {doc.slice(from, to), offset - from};
}

void restart_blink(QuorrelEditor& e) { e.caret_epoch = e.now(); }

// Without a remembered column or x, the next vertical move measures again from the caret.
void clear_preferred(QuorrelEditor& e) {
  e.preferred_column.reset();
  e.preferred_x.reset();
}

std::uint64_t line_start_of(const QuorrelEditor& e, std::uint64_t offset) {
  return e.document.line_to_byte(e.document.byte_to_line(offset));
}
std::uint64_t line_end_of(const QuorrelEditor& e, std::uint64_t offset) {
  return e.document.line_content_range(e.document.byte_to_line(offset)).end;
}

// The number of characters from `from` to `to` in the document.
std::uint64_t chars_between(const Rope& doc, std::uint64_t from, std::uint64_t to) {
  // Counts characters, not bytes, so a two-byte "é" is one column.
  return doc.byte_to_char_index(to) - doc.byte_to_char_index(from);
}

// Up or Down in unwrapped plain text, keeping the column in characters.
bool move_plain_vertically(QuorrelEditor& e, bool up, bool extend) {
  const std::uint64_t caret = std::min(e.caret, e.document.len_bytes());
  const std::uint64_t line = e.document.byte_to_line(caret);
  if (up ? line == 0 : line + 1 >= e.document.len_lines()) return false;
  const std::uint64_t start = e.document.line_to_byte(line);
  // The remembered column wins over the caret's own. From column 10, Down onto a 4-character line
  // lands at its end, and another Down onto a long line returns to column 10.
  const std::uint64_t column = e.preferred_column.value_or(chars_between(e.document, start, caret));
  const auto target = e.document.line_content_range(up ? line - 1 : line + 1);
  const std::uint64_t target_chars = chars_between(e.document, target.start, target.end);
  const std::uint64_t to =
      column >= target_chars
          ? target.end
          : e.document.char_to_byte(e.document.byte_to_char_index(target.start) + column);
  editor_move_caret(e, to, extend);
  // Stores the wanted column, not the one reached, or a short line would shorten it for the moves
  // that follow.
  e.preferred_column = column;
  return true;
}

bool move_vertically(QuorrelEditor& e, bool up, bool extend) {
  // The HTML helper takes the direction as down, the other two as up, hence the negation.
  if (e.html) return html_move_caret_vertically(e, !up, extend);
  if (e.soft_wrap) return soft_wrap_move_caret_vertically(e, up, extend);
  return move_plain_vertically(e, up, extend);
}

// The end every handled command shares.
bool handled(QuorrelEditor& e, bool reveal, bool keep_preferred = false) {
  // Vertical moves pass `keep_preferred`; other commands drop the remembered column because they
  // set a new horizontal position or leave vertical movement.
  if (!keep_preferred) clear_preferred(e);
  e.reveal_caret = reveal;
  restart_blink(e);
  return true;
}

}  // namespace

// Clamps `to` but does not snap it, so callers pass an offset that is already on a character
// start. Extending from caret 6 to 10 sets the anchor to 6; extending back to 6 clears it, so an
// empty selection is not kept as an anchor. The result is true when either the caret or the anchor
// changed, which covers dropping a selection while the caret stays put.
bool editor_move_caret(QuorrelEditor& e, std::uint64_t to, bool extend) {
  to = std::min(to, e.document.len_bytes());
  const auto before_anchor = e.anchor;
  const auto before_caret = e.caret;
  const std::uint64_t anchor = e.anchor.value_or(e.caret);
  e.caret = to;
  e.anchor = extend && anchor != to ? std::optional<std::uint64_t>(anchor) : std::nullopt;
  return e.caret != before_caret || e.anchor != before_anchor;
}

std::uint64_t editor_step_back(const Rope& doc, std::uint64_t offset) {
  offset = editor_snap_offset(doc, offset);
  if (offset == 0) return 0;
  const Window w = window_at(doc, offset);
  std::uint64_t i = w.at;
  // `at` is at least 1 here, as offset 0 has returned. After a two-byte "é" at offset 2, the loop
  // passes the continuation byte and stops at 0.
  do {
    --i;
  } while (i > 0 && is_continuation(w.bytes[i]));
  // A CR LF pair is one step.
  if (w.bytes[i] == '\n' && i > 0 && w.bytes[i - 1] == '\r') --i;
  return offset - (w.at - i);
}

std::uint64_t editor_step_forward(const Rope& doc, std::uint64_t offset) {
  offset = editor_snap_offset(doc, offset);
  const std::uint64_t len = doc.len_bytes();
  if (offset >= len) return len;
  const Window w = window_at(doc, offset);
  std::uint64_t i = w.at;
  // Both bytes of the pair are passed at once, so the caret cannot stop between them. The size
  // check covers a CR that ends the document.
  if (w.bytes[i] == '\r' && i + 1 < w.bytes.size() && w.bytes[i + 1] == '\n') return offset + 2;
  do {
    ++i;
  } while (i < w.bytes.size() && is_continuation(w.bytes[i]));
  return std::min(offset + (i - w.at), len);
}

// Returns the range in document order whichever way it was dragged: anchor 10 and caret 6 give 6
// to 10. An anchor equal to the caret counts as no selection.
std::optional<std::pair<std::uint64_t, std::uint64_t>> editor_selection(const QuorrelEditor& e) {
  if (!e.anchor || *e.anchor == e.caret) return std::nullopt;
  return std::make_pair(std::min(*e.anchor, e.caret), std::max(*e.anchor, e.caret));
}

// Turns CR LF and a lone CR into LF and drops the other control characters, tab included:
// "a\tb\r\nc" becomes "ab\nc". Text made only of control characters comes back empty, which
// callers treat as nothing to insert.
std::string sanitize_pasted_text(std::string_view input) {
  // Declared outside the branch because `input` may view it until the function returns.
  std::string repaired;
  if (!daxo::is_valid_utf8(input)) {
    repaired = repair_utf8(input);
    input = repaired;
  }
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '\n') {
      out.push_back('\n');
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080..U+009F are C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < input.size() && static_cast<unsigned char>(input[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Does not look at `read_only`; the callers here check it first.
bool editor_delete_selection(QuorrelEditor& e) {
  const auto sel = editor_selection(e);
  if (!sel) return false;
  const std::uint64_t len = e.document.len_bytes();
  e.document.remove(std::min(sel->first, len), std::min(sel->second, len));
  // Must come before the notification, which reads the text cache by revision and would otherwise
  // hand out the old text.
  editor_invalidate_caches(e);
  // Removing text between a CR and an LF joins them into one break.
  e.caret = editor_snap_offset(e.document, sel->first);
  e.anchor.reset();
  editor_notify_change(e);
  return true;
}

// Repairs bad UTF-8 but does not filter control characters; paste and committed text are sanitised
// before they get here. With a selection, `on_change` runs twice, once after the removal and once
// after the insertion.
bool editor_insert_text(QuorrelEditor& e, std::string_view text) {
  if (e.read_only) return false;
  std::string repaired;
  if (!daxo::is_valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  editor_delete_selection(e);
  // Read after the removal, which moves the caret to the start of the removed range.
  const std::uint64_t at = editor_snap_offset(e.document, e.caret);
  e.document.insert(at, text);
  editor_invalidate_caches(e);
  // `text` may be the repaired string, so its size is the number of bytes really inserted.
  // Inserting a CR just before an LF would leave the caret inside the pair, and the snap moves it
  // back.
  e.caret = editor_snap_offset(e.document, at + text.size());
  e.anchor.reset();
  editor_notify_change(e);
  return true;
}

bool editor_copy_selection(QuorrelEditor& e) {
  const auto sel = editor_selection(e);
  if (!sel) return false;
  const std::uint64_t len = e.document.len_bytes();
  return quorrel_renderer::clipboard_set_text(e.document.slice(std::min(sel->first, len), std::min(sel->second, len)));
}

bool editor_paste(QuorrelEditor& e) {
  if (e.read_only) return false;
  const auto text = quorrel_renderer::clipboard_get_text();
  if (!text) return false;
  const std::string clean = sanitize_pasted_text(*text);
  // Leaving here keeps the selection, which the insertion would have deleted for no new text.
  if (clean.empty()) return false;
  return editor_insert_text(e, clean);
}

bool editor_select_all(QuorrelEditor& e) {
  const std::uint64_t len = e.document.len_bytes();
  if (len == 0) return false;
  // False when everything was already selected in this direction, so a repeated command counts as
  // unhandled.
  const bool changed = !(e.anchor == std::optional<std::uint64_t>(0) && e.caret == len);
  e.anchor = 0;
  e.caret = len;
  return changed;
}

bool editor_copy_line(QuorrelEditor& e, std::uint64_t line) {
  if (line > e.document.line_breaks()) return false;
  const auto range = e.document.line_content_range(line);
  return quorrel_renderer::clipboard_set_text(e.document.slice(range.start, range.end));
}

// Returns true when the editor took the key. A false result comes without the shared ending in
// `handled`, so the blink, the remembered column and the reveal flag stay as they were.
bool editor_key_command(QuorrelEditor& e, std::uint8_t code) {
  const std::uint64_t len = e.document.len_bytes();
  // Clamped before the selection and the cases below use it as a document offset.
  e.caret = std::min(e.caret, len);
  const auto sel = editor_selection(e);
  switch (code) {
    case 0: {  // Backspace
      if (e.read_only) return false;
      if (sel) {
        editor_delete_selection(e);
        return handled(e, true);
      }
      if (e.caret == 0) return false;
      const std::uint64_t from = editor_step_back(e.document, e.caret);
      e.document.remove(from, e.caret);
      editor_invalidate_caches(e);
      // Removing the "x" from "\rx\n" joins the two breaks, so offset 1 now falls inside a pair
      // and snaps to 0.
      e.caret = editor_snap_offset(e.document, from);
      e.anchor.reset();
      editor_notify_change(e);
      return handled(e, true);
    }
    case 1: {  // Delete
      if (e.read_only) return false;
      if (sel) {
        editor_delete_selection(e);
        return handled(e, true);
      }
      if (e.caret >= len) return false;
      // The caret stays where it is and the text after it goes, a whole character or CR LF pair at
      // a time.
      const std::uint64_t to = editor_step_forward(e.document, e.caret);
      e.document.remove(e.caret, to);
      editor_invalidate_caches(e);
      e.caret = editor_snap_offset(e.document, e.caret);
      e.anchor.reset();
      editor_notify_change(e);
      return handled(e, true);
    }
    case 2: {  // Enter
      if (e.read_only) {
        if (e.on_submit) {
          std::string copy;
          {
            // The reader is dropped at the end of this block, so the callback runs with the text
            // cell free.
            auto text = editor_cached_text(e);
            copy = text->text;
          }
          // Moved out first, so the callback may replace it.
          auto callback = e.on_submit;
          callback(std::move(copy));
        }
        return handled(e, true);
      }
      if (!editor_insert_text(e, "\n")) return false;
      return handled(e, true);
    }
    case 3:  // Space: a read-only editor takes it so that it activates nothing.
      return e.read_only;
    case 4:  // Escape
      if (!sel) return false;
      e.anchor.reset();
      return handled(e, false);
    case 5:  // Left
      // With a selection, Left only collapses it to its start; it does not step a character
      // further. Right does the same with the end.
      if (sel) {
        editor_move_caret(e, sel->first, false);
        return handled(e, true);
      }
      if (e.caret == 0) return false;
      editor_move_caret(e, editor_step_back(e.document, e.caret), false);
      return handled(e, true);
    case 6:  // Right
      if (sel) {
        editor_move_caret(e, sel->second, false);
        return handled(e, true);
      }
      if (e.caret >= len) return false;
      editor_move_caret(e, editor_step_forward(e.document, e.caret), false);
      return handled(e, true);
    case 7:
    case 8:
    case 13:
    case 14: {
      // 7 and 13 go up, 8 and 14 go down; 13 and 14 extend the selection.
      const bool up = code == 7 || code == 13, extend = code >= 13;
      if (!move_vertically(e, up, extend)) return false;
      if (!extend) e.anchor.reset();
      // Keeps the column the move has just stored, which the shared ending would otherwise clear.
      return handled(e, true, true);
    }
    case 9:
    case 10:
    case 15:
    case 16: {
      // 9 and 15 go to the line's start, 10 and 16 to its end; 15 and 16 extend the selection.
      const bool home = code == 9 || code == 15, extend = code >= 15;
      const std::uint64_t to = home ? line_start_of(e, e.caret) : line_end_of(e, e.caret);
      if (!extend) {
        if (to == e.caret) return false;
        editor_move_caret(e, to, false);
        return handled(e, true);
      }
      if (!editor_move_caret(e, to, true)) return false;
      return handled(e, true);
    }
    case 11:
    case 12: {
      // Extends by one character, 11 backwards and 12 forwards. Stepping back onto the anchor
      // clears the selection.
      const bool back = code == 11;
      if (back ? e.caret == 0 : e.caret >= len) return false;
      const std::uint64_t to = back ? editor_step_back(e.document, e.caret) : editor_step_forward(e.document, e.caret);
      if (!editor_move_caret(e, to, true)) return false;
      return handled(e, true);
    }
    case 17:  // Ctrl+A
      if (!editor_select_all(e)) return false;
      // No reveal is asked for, although the caret is now at the document's end, so selecting
      // everything does not ask the view to jump there.
      return handled(e, false);
    case 18:  // Ctrl+C
      if (!editor_copy_selection(e)) return false;
      return handled(e, false);
    case 20:  // Ctrl+V
      if (!editor_paste(e)) return false;
      return handled(e, true);
    default:  // Ctrl+X, undo and redo are left to others.
      return false;
  }
}

bool editor_commit_text(QuorrelEditor& e, std::string_view text) {
  const std::string clean = sanitize_pasted_text(text);
  if (clean.empty()) return false;
  if (!editor_insert_text(e, clean)) return false;
  return handled(e, true);
}

bool editor_set_value_text(QuorrelEditor& e, std::string_view text, std::uint64_t anchor, std::uint64_t caret) {
  if (e.read_only) return false;
  const std::string clean = sanitize_pasted_text(text);
  Rope next(clean);
  // A character boundary is enough here: the sanitised text contains no CR, so there is no pair to
  // stay out of.
  caret = next.clamp_to_char_boundary(caret);
  anchor = next.clamp_to_char_boundary(anchor);
  bool same;
  {
    // Compared inside its own block so that the borrow ends before the invalidation below writes
    // to the same cell.
    auto current = editor_cached_text(e);
    same = current->text == clean;
  }
  // A missing anchor counts as one at the caret, so setting an unchanged text and collapsed caret
  // does nothing.
  if (same && e.caret == caret && e.anchor.value_or(e.caret) == anchor) return false;
  if (!same) {
    e.document = std::move(next);
    editor_invalidate_caches(e);
  }
  e.caret = caret;
  e.anchor = anchor != caret ? std::optional<std::uint64_t>(anchor) : std::nullopt;
  // A press in progress refers to offsets in the old text or selection, so it is forgotten.
  e.press_caret.reset();
  e.pressed = false;
  clear_preferred(e);
  e.reveal_caret = true;
  restart_blink(e);
  // Comes last so that `on_change` sees the new caret and selection; a change of selection alone
  // is not reported.
  if (!same) editor_notify_change(e);
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
