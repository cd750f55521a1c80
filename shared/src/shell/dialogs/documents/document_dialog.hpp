// The document viewer: one long text (an HTML document or a plain notice)
// in a dialog whose body is a single read-only editor of fixed height, with
// the caller's buttons. Optionally the editor reports, once, that the reader
// scrolled to the end (the terms). A tapped link is passed on only when it
// is a web or mail address (`document_link_allowed`).
//
// UI thread, except `read_progress_report`, which any thread may call.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

namespace daxo_app_shared::shell::documents {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
namespace qe = daxo::quorrel_widgets::quorrel_editor;

inline constexpr float kDocumentContentHeight = 520.0f;
// The width the body asks for (the frame keeps it between 220 and 720).
inline constexpr float kDocumentContentWidth = 640.0f;

// The text and its change counter, shared by the body and the handle.
struct DocumentText {
  std::string text;
  std::uint64_t changes = 0;
};
using DocumentTextCell = daxo::quorrel_widgets::SharedCell<DocumentText>;
using EditorIdCell = daxo::quorrel_widgets::SharedCell<std::optional<qc::WidgetId>>;
using ReadProgressFlag = std::shared_ptr<std::atomic<bool>>;

struct DocumentDialogSpec {
  // Made by the caller: HTML mode for documents, plain text for notices.
  qe::QuorrelEditor editor;
  std::string title;
  std::string text;
  std::vector<ov::DialogButtonSpec> buttons;
  float content_height = kDocumentContentHeight;
  bool read_progress = false;
};

struct DocumentDialogHandle {
  ov::OverlayHandles handles;
  DocumentTextCell text{DocumentText{}};
  EditorIdCell editor_id{std::optional<qc::WidgetId>{}};
  ov::OverlayId id = 0;
  // Only in read-progress mode.
  ReadProgressFlag read_to_end;
};

// An editor set up for a document: read-only, word-wrapped, scrolling its
// own content, no line numbers, no focus frame, links through
// `document_link_allowed`; HTML mode when `html`.
qe::QuorrelEditor document_editor(bool html);

// Whether a tapped address may go to the desktop's opener: http, https or
// mailto (any case), with no control character and no white space.
bool document_link_allowed(std::string_view address);

DocumentDialogHandle open_document_dialog(const ov::OverlayHandles& overlays, DocumentDialogSpec spec);
void document_dialog_handle_drop(DocumentDialogHandle& handle);

// The editor's read-to-end report: the flag swapped, the UI woken when it
// changed, and an empty job posted so that an overlay pass runs. The
// queue is held weakly: the editor lives in the runtime it posts to.
struct ReadProgressCallback {
  ReadProgressFlag flag;
  std::weak_ptr<ov::CompletionCell> completions;
};
void read_progress_report(const ReadProgressCallback& state, bool value);

// Replaces the editor's text: parsed as HTML in HTML mode, else a plain
// document.
void editor_set_document_text(qe::QuorrelEditor& editor, std::string text);

}  // namespace daxo_app_shared::shell::documents
