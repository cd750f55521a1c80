// The editor's HTML document: blocks whose leaves are styled paragraphs,
// and the plain document text (the paragraphs joined by "\n") that the
// editor's rope holds while it shows the document.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_widgets/quorrelEditor/editorhtml/css.hpp"

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

struct HtmlRun {
  std::optional<std::string> link;  // href of the nearest enclosing "a"
  std::uint64_t start = 0;          // byte range in the paragraph text
  std::uint64_t end = 0;
  HtmlStyle style;
};

// The layout's record of its last measurement of a paragraph; a wrap-mode
// code of 2 means never measured.
struct HtmlMeasureMemo {
  float width = 0;
  float scale = 0;
  float height = 0;
  std::uint8_t wrap_mode = 2;
};

struct HtmlParagraph {
  std::string text;  // never empty
  std::vector<HtmlRun> runs;
  std::uint64_t start = 0;  // offset of the text in the document text
  HtmlStyle style;          // style of the block element holding it
  mutable HtmlMeasureMemo memo;
};

struct HtmlBlock;

// One entry of a block: a paragraph or a nested block.
struct HtmlBlockChild {
  std::shared_ptr<const HtmlParagraph> paragraph;
  std::unique_ptr<HtmlBlock> block;
};

struct HtmlBlock {
  HtmlStyle style;
  std::vector<HtmlBlockChild> children;
};

struct HtmlDocument {
  std::string source;
  std::string text;
  HtmlBlock root;
  Rgba page_background{255, 255, 255, 255};
};

// What a page that does not set them is drawn in: its text colour (the
// colour its outermost node inherits) and its background. A viewer passes
// its theme's, so a page without colours of its own reads in a dark theme
// as in a light one; the page's own style rules win over both.
struct HtmlPageDefaults {
  Rgba text{0, 0, 0, 255};
  Rgba background{255, 255, 255, 255};
};

HtmlDocument html_build_document(std::string source, const HtmlPageDefaults& defaults = {});

// Calls `fn` with every paragraph of `block` in document order.
template <typename Fn>
void html_for_each_paragraph(const HtmlBlock& block, Fn&& fn) {
  for (const HtmlBlockChild& c : block.children) {
    if (c.paragraph) fn(*c.paragraph);
    else if (c.block) html_for_each_paragraph(*c.block, fn);
  }
}

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
