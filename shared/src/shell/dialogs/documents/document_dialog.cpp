/*
 * Opens an overlay dialog around one editor and lets links out of it only through an address
 * check. `open_document_dialog` puts the text into a cell shared with the returned handle, adds
 * read progress when asked, then moves the editor into the body that the overlay builds. The build
 * loads the text, mounts the editor as a child widget and writes its id to a second shared cell,
 * where the holder of the handle finds it. The refresher it returns keeps the editor's frame equal
 * to the body's size.
 */
#include "shell/dialogs/documents/document_dialog.hpp"

#include <algorithm>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_desktop_open/desktop_open.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_widgets/core/clock.hpp"

namespace daxo_app_shared::shell::documents {

namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The body: the text loaded once into the editor, mounted with a fixed height.
struct DocumentBody {
  std::shared_ptr<qe::QuorrelEditor> editor;
  DocumentTextCell text;
  EditorIdCell editor_id;
  float content_height = kDocumentContentHeight;
};

ov::DialogRefresher document_dialog_content_build(const DocumentBody& body, ov::DialogContext& ctx) {
  std::string text;
  std::uint64_t seen = 0;
  {
    const DocumentText& t = *body.text.borrow_named("document text");
    text = t.text;
    seen = t.changes;
  }
  // Empties the shared editor, so the build has one to mount only on its first run. The shared
  // pointer lets the const body give it up.
  qe::QuorrelEditor editor = std::move(*body.editor);
  editor_set_document_text(editor, std::move(text));
  qe::editor_clear_buffers(editor);
  qc::LayoutParams fill;
  fill.flex = 1.0f;
  const qc::WidgetId w = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, fill,
                                                         std::make_unique<qe::QuorrelEditor>(std::move(editor)));
  *body.editor_id.borrow_mut() = w;
  {
    auto cells = ctx.cells.borrow_mut_named("dialog cells");
    cells->content_root = w;
    // A height of zero or less leaves the height cells as they are; 0.4 is raised to 1, and 520 is
    // kept.
    if (body.content_height > 0.0f) {
      cells->preferred_height = std::max(body.content_height, 1.0f);
      cells->fixed_height = true;
    }
    cells->preferred_width = kDocumentContentWidth;
    cells->focus_order.push_back(w);
  }
  // The text is never written after opening: the hook keeps the cell and
  // makes the editor fill the body.
  return [text = body.text, seen, w](qc::Controller& c, const ov::DialogFrameContext& f) {
    (void)seen;
    (void)text.borrow_named("document text")->changes;
    const qc::WidgetNode* n = c.node(w);
    if (!n) return;
    const qc::LayoutRect frame{{0, 0},
                               {qc::logical_to_ndc_x(std::max(f.body_size.w, 0.0f), c.metrics),
                                qc::logical_to_ndc_y(std::max(f.body_size.h, 0.0f), c.metrics)}};
    if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, w, frame);
  };
}

}  // namespace

bool document_link_allowed(std::string_view address) {
  // Read as unsigned: as a signed char, a UTF-8 byte such as 0xc2 would be negative, pass the `<=
  // 0x20` test and get the address refused.
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f) return false;
  // Non-ASCII white space (no-break and the wide spaces) counts too.
  for (std::string_view space : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                 "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
                                 "\u202f", "\u205f", "\u3000"})
    if (address.find(space) != std::string_view::npos) return false;
  return starts_with_ascii_nocase(address, "https://") || starts_with_ascii_nocase(address, "http://") ||
         starts_with_ascii_nocase(address, "mailto:");
}

qe::QuorrelEditor document_editor(bool html) {
  qe::QuorrelEditor editor;
  // The mode has to be set before the text is loaded, because `editor_set_document_text` chooses
  // its loader by `editor.html`.
  editor = qe::editor_set_html_mode(std::move(editor), html);
  editor.read_only = true;
  editor.monospace = !html;
  editor.soft_wrap = true;
  editor.word_wrap = true;
  editor.line_numbers = false;
  editor.scrollable = true;
  editor.scroll_reporting = false;
  editor.show_focus_frame = false;
  editor.on_link = [](std::string address) {
    if (document_link_allowed(address)) (void)daxo::quorrel_desktop_open::open_with_desktop(address);
  };
  return editor;
}

void editor_set_document_text(qe::QuorrelEditor& editor, std::string text) {
  if (editor.html) {
    qe::editor_load_html(editor, std::move(text));
    return;
  }
  qe::editor_set_text(editor, std::move(text));
}

void read_progress_report(const ReadProgressCallback& state, bool value) {
  // `exchange` returns the former value, so of two threads reporting the same change only one sees
  // it as new.
  if (state.flag && state.flag->exchange(value) != value) daxo::quorrel_app::runtime::request_ui_wake();
  if (std::shared_ptr<ov::CompletionCell> queue = state.completions.lock()) {
    ov::OverlayHandles h;
    h.completions = std::move(queue);
    ov::overlay_post_completion(h, [](const ov::OverlayHandles&) {});
  }
  // Wakes again after the post, since the UI may have handled the first wake before the job was in
  // the queue.
  daxo::quorrel_app::runtime::request_ui_wake();
}

DocumentDialogHandle open_document_dialog(const ov::OverlayHandles& overlays, DocumentDialogSpec spec) {
  DocumentDialogHandle handle;
  handle.handles = overlays;
  handle.text.borrow_mut()->text = std::move(spec.text);
  if (spec.read_progress) {
    handle.read_to_end = std::make_shared<std::atomic<bool>>(false);
    // The callback owns a share of this flag, so the editor can still report after the handle is
    // dropped.
    ReadProgressCallback callback{handle.read_to_end, overlays.completions};
    qe::ReadProgress progress;
    progress.on_read_to_end = [callback](bool value) { read_progress_report(callback, value); };
    progress.reading_icon = "arrowdown";
    progress.done_icon = "smalltick";
    progress.started_at = spec.editor.now();
    spec.editor.read_progress = std::move(progress);
    spec.editor.content_padding[1] = std::max(spec.editor.content_padding[1], 52.0f);
    spec.editor.read_only = true;
  }
  // The editor is moved away here, so every change to `spec.editor` has to come before.
  DocumentBody body{std::make_shared<qe::QuorrelEditor>(std::move(spec.editor)), handle.text, handle.editor_id,
                    spec.content_height};
  ov::DialogOptions o = host::standard_dialog_frame(std::move(spec.title), std::move(spec.buttons));
  o.first_value = spec.content_height;
  o.second_value = 72.0f;
  o.padding = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  o.min_size = ov::Size2{220.0f, 0.0f};
  o.max_size = ov::Size2{720.0f, 0.0f};
  o.title_font_size = 15.0f;
  o.wrap_buttons = true;
  o.content = ov::DialogBodyBuilder(
      [body = std::move(body)](ov::DialogContext& ctx) { return document_dialog_content_build(body, ctx); });
  handle.id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  daxo::quorrel_app::runtime::request_ui_wake();
  return handle;
}

// Gives up the handle's shares and resets its id to 0. The dialog is not closed, and its body
// keeps its own shares of the cells.
void document_dialog_handle_drop(DocumentDialogHandle& handle) { handle = DocumentDialogHandle{}; }

}  // namespace daxo_app_shared::shell::documents
