// HTML document layout: a box layout (margins with collapsing, borders,
// paddings, widths, automatic centring) that places every paragraph of the
// editor's HTML document, cached per wrap width, scale and wrap mode, with
// the hit test and caret rectangle queries on the result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"
#include "quorrel_widgets/quorrelEditor/soft_wrap.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {

class QuorrelEditor;
class EditorTextService;

struct HtmlLayoutParagraph {
  std::shared_ptr<const editorhtml::HtmlParagraph> paragraph;
  float x = 0, y = 0, width = 0, height = 0;
  float scale = 1;
  bool soft_wrap = true;
};

struct HtmlLayoutBox {
  editorhtml::HtmlStyle style;
  float x = 0, y = 0, width = 0, height = 0;  // border box
};

struct HtmlLayout {
  std::vector<HtmlLayoutParagraph> paragraphs;
  std::vector<HtmlLayoutBox> boxes;
  float wrap_width = 1;
  float scale = 1;
  float content_height = 0;
  bool soft_wrap = true;
  bool ordered = true;
  // The service the paragraphs were measured with (queries use it too).
  std::shared_ptr<EditorTextService> service;
};

struct CaretRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// The layout for the editor's text area (normalised size) and display.
std::shared_ptr<const HtmlLayout> html_layout_ensure(QuorrelEditor& e, const EditorRect& text_area,
                                                     const DisplayTriple& d);
// Lays a document out (no editor state involved).
std::shared_ptr<HtmlLayout> html_layout_build(const editorhtml::HtmlDocument& doc, float wrap_width, float scale,
                                              bool soft_wrap, std::shared_ptr<EditorTextService> service);
std::optional<std::uint64_t> html_hit_test(const HtmlLayout& layout, float x, float y);
std::optional<CaretRect> html_caret_rect(const HtmlLayout& layout, std::uint64_t offset);

}  // namespace daxo::quorrel_widgets::quorrel_editor
