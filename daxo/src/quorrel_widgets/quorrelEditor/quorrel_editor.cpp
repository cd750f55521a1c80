/*
 * Builds an editor from its environment, replaces its document as plain text or HTML, and keeps
 * the data derived from the text in step with it. New text takes the plain path, which tries to
 * hold the reader's place, or the HTML path, which starts at the top, depending on whether `html`
 * holds a value. Both put the new rope in place and then call `editor_invalidate_caches`, which
 * raises `revision`; the cached text string is checked against that number and rebuilt when next
 * asked for. Scroll state that must survive is restored after the invalidation.
 */
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

#include "quorrel_theme/theme_store.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

namespace {

// Red is the lowest byte, then green and blue. The top byte is ignored in favour of `alpha`, so
// 0xFF6E6E6E with 0.22 gives about 0.43 per channel at alpha 0.22.
Rgbaf from_packed(std::uint32_t rgba, float alpha) {
  return Rgbaf{static_cast<float>(rgba & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
               static_cast<float>((rgba >> 16) & 0xFF) / 255.0f, alpha};
}

// Steps 2 to 9 of replacing the text in plain mode.
void replace_plain_text(QuorrelEditor& e, std::string text) {
  const bool follow_end = e.follow_end;
  std::optional<ScrollAnchor> kept_anchor;
  // Copied out now because the invalidation below resets the anchor. It is kept only for a
  // read-only, soft-wrapped view that does not follow the end.
  if (!follow_end && e.read_only && e.soft_wrap && e.scroll_anchor.valid) kept_anchor = e.scroll_anchor;
  const std::optional<std::uint64_t> old_anchor = e.anchor;
  const float sx = e.scroll_x, sy = e.scroll_y;

  e.document = Rope(text);
  text = std::string();
  editor_invalidate_caches(e);

  if (kept_anchor) {
    e.scroll_anchor = ScrollAnchor{kept_anchor->line, kept_anchor->row, 0.0f, true};
  }
  const std::uint64_t len = e.document.len_bytes();
  if (follow_end) {
    e.caret = len;
    e.anchor.reset();
  } else {
    // Old offsets may lie past the new end or inside a character: caret 20 in a 12-byte text
    // becomes 12.
    e.caret = editor_snap_offset(e.document, std::min(e.caret, len));
    if (old_anchor) e.anchor = editor_snap_offset(e.document, std::min(*old_anchor, len));
  }
  e.scroll_x = std::max(0.0f, sx);
  e.scroll_y = std::max(0.0f, sy);
  e.scroll_remainder = 0;
  e.reveal_caret = follow_end;
}

}  // namespace

EditorTheme editor_theme_from(const daxo_app_shared::appthemes::ThemeSnapshot& t) {
  auto f = [](const daxo_app_shared::appthemes::Rgba& c) { return Rgbaf{c.r, c.g, c.b, c.a}; };
  EditorTheme e;
  e.panel_border = f(t.panel_border);
  e.accent = f(t.accent);
  e.panel_fill = f(t.panel_fill);
  e.text = t.text.word;
  e.text_muted = t.text_muted.word;
  e.surface = f(t.surface);
  e.outline_strong = f(t.outline_strong);
  e.green = f(t.green);
  return e;
}

QuorrelEditor::QuorrelEditor(EditorEnvironment env) : env_(std::move(env)) {
  // Reads `env_` because `env` has already been moved from. The colours below are copies, so
  // assigning `theme` later does not change them.
  theme = env_.theme ? *env_.theme : editor_theme_from(daxo_app_shared::appthemes::current_theme());
  frame_style = FrameStyle{1.0f, theme.panel_border, 12.0f};
  focused_frame_style = FrameStyle{2.0f, theme.accent, 12.0f};
  background = theme.panel_fill;
  selection_colour = Rgbaf{theme.accent.r, theme.accent.g, theme.accent.b, 0.28f};
  inactive_selection_colour = from_packed(theme.text_muted, 0.22f);
  text_colour = theme.text;
  caret_colour = Rgbaf{theme.accent.r, theme.accent.g, theme.accent.b, 1.0f};
  inactive_caret_colour = from_packed(theme.text_muted, 1.0f);
  caret_epoch = env_.clock();
  text_service = env_.text_service ? env_.text_service : renderer_text_service();
}

std::uint64_t editor_snap_offset(const Rope& document, std::uint64_t offset) {
  std::uint64_t at = document.clamp_to_char_boundary(offset);
  // In "a\r\nb", offset 2 gives the slice from 1 to 3, which is the pair, so the result is 1. The
  // bounds keep the slice inside the document.
  if (at > 0 && at < document.len_bytes() && document.slice(at - 1, at + 1) == "\r\n") --at;
  return at;
}

std::string editor_document_text(const Rope& document) {
  std::string out;
  out.reserve(static_cast<std::size_t>(document.len_bytes()));
  document.for_each_chunk([&](std::string_view chunk) { out.append(chunk); });
  return out;
}

void editor_report_read_progress(QuorrelEditor& e, bool value) {
  if (!e.read_progress || !e.read_progress->on_read_to_end) return;
  if (e.read_progress->callback_running) {
    daxo::abort_with("editor read-progress callback re-entered the editor while reporting");
  }
  e.read_progress->callback_running = true;
  // Moved out while it runs so the callback may even replace the reporter.
  auto callback = std::move(e.read_progress->on_read_to_end);
  callback(value);
  // The callback may have dropped the reporter or set another callback, so both are checked again
  // before the old one is put back.
  if (e.read_progress) {
    if (!e.read_progress->on_read_to_end) e.read_progress->on_read_to_end = std::move(callback);
    e.read_progress->callback_running = false;
  }
}

void editor_clear_buffers(QuorrelEditor& e) {
  {
    auto w = e.text_cache.borrow_mut();
    w->revision.reset();
    w->text = std::string();
  }
  e.html_layout.borrow_mut()->reset();
  e.no_wrap_cache.borrow_mut()->reset();
  e.no_wrap_memo.borrow_mut()->reset();
  e.line_widths.borrow_mut()->reset();
  e.soft_wrap_cache.borrow_mut()->reset();
  e.soft_wrap_memo.borrow_mut()->reset();
}

void editor_invalidate_caches(QuorrelEditor& e) {
  if (e.read_progress && e.read_progress->completed_at) {
    // Cleared before the report, so an invalidation made inside the callback does not report a
    // second time.
    e.read_progress->completed_at.reset();
    editor_report_read_progress(e, false);
  }
  e.html_layout.borrow_mut()->reset();
  ++e.revision;
  editor_clear_buffers(e);
  e.scroll_anchor = ScrollAnchor{};
  e.soft.sweep.running = false;
  e.soft.sweep.start = 0;
  e.soft.sweep.done = 0;
}

SharedCell<DocumentTextCache>::Ref editor_cached_text(QuorrelEditor& e) {
  // An empty `revision` never equals a number, so the first call builds too. The write borrow ends
  // with this block, before the reader is handed out.
  if (e.text_cache.borrow()->revision != e.revision) {
    std::string text = editor_document_text(e.document);
    ++e.text_builds;
    auto w = e.text_cache.borrow_mut();
    w->text = std::move(text);
    w->revision = e.revision;
  }
  return e.text_cache.borrow();
}

void editor_notify_change(QuorrelEditor& e) {
  std::string copy;
  {
    // The text is copied so that the borrow ends with this block; `on_change` may then edit the
    // document, which borrows the same cell for writing.
    auto r = editor_cached_text(e);
    copy = r->text;
  }
  if (e.on_change) e.on_change(std::move(copy));
}

void editor_load_html(QuorrelEditor& e, std::string html) {
  if (!daxo::is_valid_utf8(html)) html = repair_utf8(html);
  // A page without colours of its own takes the editor's theme: its text
  // colour on its surface.
  const auto byte = [](float v) {
    // Clamps first, then rounds to nearest: 0.5 becomes 128 and 1.2 becomes 255.
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  editorhtml::HtmlPageDefaults defaults;
  defaults.text = {
      static_cast<std::uint8_t>(e.theme.text & 0xFF), static_cast<std::uint8_t>((e.theme.text >> 8) & 0xFF),
      static_cast<std::uint8_t>((e.theme.text >> 16) & 0xFF), static_cast<std::uint8_t>(e.theme.text >> 24)};
  defaults.background = {byte(e.theme.surface.r), byte(e.theme.surface.g), byte(e.theme.surface.b), 255};
  editorhtml::HtmlDocument doc = editorhtml::html_build_document(std::move(html), defaults);
  // The rope holds the built page's text, not its source, so caret and selection offsets count in
  // that text. This has to come before `doc` is moved away.
  e.document = Rope(doc.text);
  e.html.reset();
  e.html = std::move(doc);
  e.read_only = true;
  editor_invalidate_caches(e);
  e.caret = 0;
  e.anchor.reset();
  e.scroll_x = 0;
  e.scroll_y = 0;
  e.reveal_caret = false;
  e.pending_scroll_shift.reset();
}

void editor_set_text(QuorrelEditor& e, std::string text) {
  if (e.html) {
    editor_load_html(e, std::move(text));
    return;
  }
  replace_plain_text(e, std::move(text));
}

void editor_reset_view(QuorrelEditor& e) {
  e.follow_end = false;
  e.caret = 0;
  e.anchor.reset();
  e.reveal_caret = false;
  e.scroll_y = 0;
  if (e.html) return;
  e.scroll_remainder = 0;
  e.soft_wrap_memo.borrow_mut()->reset();
  // Valid only with soft wrap, where it pins the view to the first row of the first line.
  e.scroll_anchor = ScrollAnchor{0, 0, 0.0f, e.soft_wrap};
}

QuorrelEditor editor_set_html_mode(QuorrelEditor e, bool on) {
  if (on == e.html.has_value()) return e;
  if (on) {
    editor_load_html(e, editor_document_text(e.document));
    return e;
  }
  // Copied out first, because the reset destroys the HTML document that owns the source.
  std::string source = e.html->source;
  e.html.reset();
  replace_plain_text(e, std::move(source));
  // The plain replacement keeps a clamped caret and scroll, but those belonged to the page's text,
  // so the view goes back to the start.
  editor_reset_view(e);
  return e;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor
