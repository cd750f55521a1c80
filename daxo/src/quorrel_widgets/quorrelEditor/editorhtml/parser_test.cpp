/*
 * Checks the HTML reader and the entity decoder against tables of small inputs, then against
 * generated ones. Tree checks flatten html_parse's node list into one line with dump, so an
 * expected shape can sit beside its input. The nesting and random-input checks follow the parent
 * indices instead, because there the links and the depth matter.
 */
#include "quorrel_widgets/quorrelEditor/editorhtml/parser.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {
namespace {

// Compact dump: elements as name[attr=value](children), text as 'text'.
std::string dump(const HtmlTree& t, std::size_t i = 0) {
  const HtmlNode& n = t.nodes[i];
  if (n.name == "#text") return "'" + n.text + "'";
  std::string s = i == 0 ? "" : n.name;
  // The map iterates in key order, so expected strings list attributes alphabetically, whatever
  // their order in the tag.
  for (const auto& [k, v] : n.attributes) s += "[" + k + "=" + v + "]";
  if (!n.children.empty()) {
    s += "(";
    for (std::size_t k = 0; k < n.children.size(); ++k) {
      if (k) s += " ";
      // Checks the back link while descending: a child must name the node that lists it.
      EXPECT_EQ(t.nodes[n.children[k]].parent, i);
      s += dump(t, n.children[k]);
    }
    s += ")";
  }
  return s;
}

// The rows with p show the closing rule: a second p ends the first when that one is innermost, but
// with a b open between them it nests inside the b. End tags that match nothing open are dropped,
// and script content is left out of the tree.
TEST(HtmlParse, TreeShapes) {
  struct Case {
    const char* html;
    const char* tree;
  } cases[] = {
      {"a<b", "('a')"},
      {"a<", "('a')"},
      {"<!-->x", "('x')"},
      {"x<!-- never closed", "('x')"},
      {"<p>one<p>two", "(p('one') p('two'))"},
      {"<p>one<b>x<p>two", "(p('one' b('x' p('two'))))"},
      {"<ul><li>a<li>b</ul>", "(ul(li('a') li('b')))"},
      {"<div><span>x</div>y", "(div(span('x')) 'y')"},
      {"</#document>x</body></p>", "('x')"},
      {"<img src=a.png>text", "(img[src=a.png] 'text')"},
      {"<x/>y", "(x 'y')"},
      {"<a title='a>b'>t</a>", "(a[title=a>b]('t'))"},
      {"<A HREF=X>", "(a[href=X])"},
      {"<a href='1' href='2'>", "(a[href=2])"},
      {"<a b c=\"d e\" f= g h=>", "(a[b=][c=d e][f=g][h=])"},
      {"<a x='unclosed>", ""},
      {"< p>x", "('x')"},
      {"<!DOCTYPE html><?xml x?>t", "('t')"},
      {"<p >a</p >b</p x>", "(p('a') 'b')"},
      {"<br>  \n", "(br '  \n')"},
      {"<div =x>y", "(div('y'))"},
      {"<script>if (a<b) x();</SCRIPT>z", "('z')"},
      {"<script>never closed", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump(html_parse(c.html).tree), c.tree) << c.html;
  }
}

// Style text leaves no node behind, hence the childless head.
TEST(HtmlParse, StyleSheetCollection) {
  auto r = html_parse("<head><style>p{}</style></head><body><STYLE>x</Style>b</body>");
  EXPECT_EQ(r.style_sheet, "p{}\nx\n");
  EXPECT_EQ(dump(r.tree), "(head body('b'))");
}

TEST(HtmlParse, NestingStopsAt128OpenElements) {
  std::string html;
  for (int i = 0; i < 200; ++i) html += "<div>";
  auto r = html_parse(html);
  // Depth of each div: the first 127 nest, the rest are children of the 127th.
  std::size_t deepest = 0;
  for (std::size_t i = 1; i < r.tree.nodes.size(); ++i) {
    std::size_t depth = 0;
    // Counts ancestors up to and including the document node, whose empty parent ends the walk.
    for (auto p = r.tree.nodes[i].parent; p; p = r.tree.nodes[*p].parent) ++depth;
    deepest = std::max(deepest, depth);
  }
  EXPECT_EQ(r.tree.nodes.size(), 201u);
  EXPECT_EQ(deepest, 128u);  // the document node and 127 divs above them
  // Nodes are numbered as they are created, so index 127 is the 127th div, and it takes the
  // remaining 200 - 127 = 73.
  EXPECT_EQ(r.tree.nodes[127].children.size(), 73u);
}

// The first row shows a single pass: the reference it produces is not decoded again. 1114112 is
// 0x110000, one past the last code point, so it is copied verbatim like the surrogate D800.
TEST(HtmlDecodeEntities, References) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&amp;lt;", "&lt;"},
      {"&AMP;", "&AMP;"},
      {"&#65;&#x41;&#X41;", "AAA"},
      {"&#xD800;", "&#xD800;"},
      {"&#1114112;", "&#1114112;"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&#x;&#;&#12a;", "&#x;&#;&#12a;"},
      {"a & b", "a & b"},
      {"&nbsp;&copy;&mdash;&rdquo;", "\xC2\xA0\xC2\xA9\xE2\x80\x94\xE2\x80\x9D"},
      {"&unknown;x", "&unknown;x"},
      // The ";" must be at most 31 bytes after the "&".
      {"&#00000000000000000000000000065;", "A"},
      {"&#000000000000000000000000000065;", "&#000000000000000000000000000065;"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_decode_entities(c.in), c.out) << c.in;
  // Kept out of the table because a NUL behind a const char* would read as the end of the string.
  EXPECT_EQ(html_decode_entities("&#0;"), std::string(1, '\0'));
}

// Hostile input: random soup of the reader's delimiters never crashes, keeps
// every node linked to its parent, and stays within the nesting cap.
TEST(HtmlParse, RandomMarkupSoupKeepsTheTreeSound) {
  const char* pieces[] = {"<", ">", "</", "/>", "<!--", "-->", "'", "\"", "=", " ", "&", ";", "#x",
                          "p", "li", "div", "style", "script", "</style", "a", "\xE2\x80\xA8", "\xFF",
                          "<p>", "<li>", "<b>", "</b>", "<style>", "<script>"};
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string html;
    int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) html += pieces[rng() % std::size(pieces)];
    auto r = html_parse(html);
    ASSERT_FALSE(r.tree.nodes.empty());
    for (std::size_t i = 1; i < r.tree.nodes.size(); ++i) {
      auto p = r.tree.nodes[i].parent;
      ASSERT_TRUE(p.has_value());
      // A parent precedes its children, so the indices fall at each step and the depth walk below
      // must end.
      ASSERT_LT(*p, i);
      std::size_t depth = 0;
      for (auto q = p; q; q = r.tree.nodes[*q].parent) ++depth;
      ASSERT_LE(depth, kMaxOpenElements);
    }
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
