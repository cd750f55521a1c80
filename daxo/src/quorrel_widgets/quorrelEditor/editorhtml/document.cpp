/*
 * Turns HTML source into a tree of styled blocks and the flat document text. html_build_document
 * parses the source, finds the body, resolves its style and lets a Builder walk down from there.
 * Inline content gathers in a paragraph under construction, which flush closes when a block child
 * begins or the block ends. Document text is appended in flush alone, so the order of the flushes
 * fixes the offset of each paragraph.
 */
#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"

#include "quorrel_widgets/quorrelEditor/editorhtml/unicode.hpp"

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

namespace {

const std::optional<std::string> kNoLink;

// append_run grows both together: the runs follow each other without gaps, and the last one ends
// at the end of the text.
struct ParagraphUnderConstruction {
  std::string text;
  std::vector<HtmlRun> runs;
};

class Builder {
 public:
  Builder(const HtmlTree& tree, const std::vector<CssRule>& rules) : tree_(tree), rules_(rules) {}

  std::string document_text;

  // `ordinal`: for an "li" inside an "ol", its number there.
  HtmlBlock build_block(std::size_t node, const HtmlStyle& style, std::uint64_t ordinal) {
    HtmlBlock block;
    block.style = style;
    ParagraphUnderConstruction para;
    const HtmlNode& e = tree_.nodes[node];
    if (e.name == "li") {
      bool in_ol = e.parent && tree_.nodes[*e.parent].name == "ol";
      append_run(para, in_ol ? std::to_string(ordinal) + ". " : std::string("\xE2\x80\xA2 "), style, kNoLink);
    }
    // Counted before the display is looked at, so a hidden "li" still uses up a number: with the
    // second of three hidden, the third shows "3.".
    std::uint64_t items = 0;
    for (std::size_t child : e.children) {
      if (tree_.nodes[child].name == "li") ++items;
      HtmlStyle cs = css_resolve_style(rules_, tree_, child, style);
      if (cs.display == CssDisplay::Block) {
        // Must come before the recursion, which appends the child's text to document_text;
        // otherwise "a<p>b</p>c" would put b before a.
        flush(para, style, block);
        HtmlBlockChild entry;
        entry.block = std::make_unique<HtmlBlock>(build_block(child, cs, items));
        block.children.push_back(std::move(entry));
      } else if (cs.display == CssDisplay::Inline) {
        layout_inline(child, cs, kNoLink, para);
      }
    }
    flush(para, style, block);
    return block;
  }

 private:
  void layout_inline(std::size_t node, const HtmlStyle& style, const std::optional<std::string>& link,
                     ParagraphUnderConstruction& para) {
    const HtmlNode& n = tree_.nodes[node];
    if (n.name == "br") {
      append_run(para, "\n", style, link);
      return;
    }
    if (n.name == "#text") {
      if (style.preserve_white_space) {
        append_run(para, n.text, style, link);
        return;
      }
      std::string collapsed;
      collapsed.reserve(n.text.size());
      // Looks at the paragraph so far, so white space also collapses across element borders, and
      // leading white space vanishes.
      bool after_space = para.text.empty() || para.text.back() == ' ' || para.text.back() == '\n';
      for (char c : n.text) {
        if (is_ascii_white_space(c)) {
          if (!after_space) collapsed.push_back(' ');
          after_space = true;
        } else {
          collapsed.push_back(c);
          after_space = false;
        }
      }
      append_run(para, collapsed, style, link);
      return;
    }
    std::optional<std::string> inner = link;
    if (n.name == "a") {
      if (const std::string* href = n.attribute("href")) inner = *href;
    }
    for (std::size_t child : n.children) {
      HtmlStyle cs = css_resolve_style(rules_, tree_, child, style);
      // Below an inline element a block child is laid out inline too: "<span><p>x</p>y</span>"
      // gives the single paragraph "xy".
      if (cs.display != CssDisplay::None) layout_inline(child, cs, inner, para);
    }
  }

  static void append_run(ParagraphUnderConstruction& para, std::string_view text, const HtmlStyle& style,
                         const std::optional<std::string>& link) {
    if (text.empty()) return;
    std::uint64_t old_end = para.text.size();
    para.text.append(text);
    if (!para.runs.empty() && para.runs.back().style == style && para.runs.back().link == link) {
      para.runs.back().end = para.text.size();
      return;
    }
    para.runs.push_back(HtmlRun{link, old_end, para.text.size(), style});
  }

  void flush(ParagraphUnderConstruction& para, const HtmlStyle& style, HtmlBlock& block) {
    if (!style.preserve_white_space) {
      // A line break stops the trimming, so a paragraph made of one "br" survives as "\n".
      std::size_t len = para.text.size();
      while (len > 0 && para.text[len - 1] == ' ') --len;
      para.text.resize(len);
      // In "a" plus a bold space, the bold run 1..2 shrinks to 1..1 and is then erased.
      for (HtmlRun& r : para.runs) r.end = std::min<std::uint64_t>(r.end, len);
      std::erase_if(para.runs, [](const HtmlRun& r) { return r.start >= r.end; });
    }
    if (para.text.empty()) {
      para.runs.clear();
      return;
    }
    // Paragraphs are never empty, so any text here means an earlier paragraph that needs a
    // separator. The start is taken after it: "b" after "a" starts at 2.
    if (!document_text.empty()) document_text.push_back('\n');
    auto p = std::make_shared<HtmlParagraph>();
    p->start = document_text.size();
    document_text.append(para.text);
    p->text = std::move(para.text);
    p->runs = std::move(para.runs);
    p->style = style;
    HtmlBlockChild entry;
    entry.paragraph = std::move(p);
    block.children.push_back(std::move(entry));
    para = ParagraphUnderConstruction{};
  }

  // Held by reference, so the tree and the rules must outlive the builder.
  const HtmlTree& tree_;
  const std::vector<CssRule>& rules_;
};

}  // namespace

HtmlDocument html_build_document(std::string source, const HtmlPageDefaults& defaults) {
  HtmlDocument doc;
  auto parsed = html_parse(source);
  auto rules = css_parse_rules(parsed.style_sheet);
  const HtmlTree& tree = parsed.tree;

  // Without a "body" the document node itself becomes the root block.
  std::size_t body = 0;
  for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].name == "body") {
      body = i;
      break;
    }
  }
  HtmlStyle root = html_root_style();
  root.color = defaults.text;
  HtmlStyle style;
  if (auto parent = tree.nodes[body].parent) {
    HtmlStyle parent_style = css_resolve_style(rules, tree, *parent, root);
    style = css_resolve_style(rules, tree, body, parent_style);
  } else {
    style = css_resolve_style(rules, tree, body, root);
  }
  Builder builder(tree, rules);
  doc.root = builder.build_block(body, style, 0);
  doc.text = std::move(builder.document_text);
  doc.page_background = style.background.value_or(defaults.background);
  doc.source = std::move(source);
  return doc;
}

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
