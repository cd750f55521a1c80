/*
 * Checks the CSS subset from two sides: whole HTML snippets are resolved down to one element's
 * style, and the small parsers for specificity, lengths, colours and declarations are called
 * directly. The first test is a table whose rows pair markup and a target element name with a
 * lambda of expectations; style_of turns the first two into the style that the lambda inspects. A
 * node's style needs its parent's, so style_of climbs to the document node and applies
 * css_resolve_style on the way back down. The second test needs no tree and compares returned
 * values.
 */
#include "quorrel_widgets/quorrelEditor/editorhtml/css.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {
namespace {

// Parses `html` and resolves the style of the first element named `target`
// through its ancestors, starting from the root style at the document node.
HtmlStyle style_of(const std::string& html, const std::string& target) {
  auto parsed = html_parse(html);
  auto rules = css_parse_rules(parsed.style_sheet);
  const HtmlTree& t = parsed.tree;
  // Node 0 is the document node, so 0 can stand for "not found" and the search starts at 1.
  std::size_t found = 0;
  for (std::size_t i = 1; i < t.nodes.size(); ++i) {
    if (t.nodes[i].name == target) {
      found = i;
      break;
    }
  }
  // EXPECT and not ASSERT, because an ASSERT macro cannot be used in a function that returns a
  // value. After a miss the document node's style is returned, so the row's own checks still run
  // and may fail too.
  EXPECT_NE(found, 0u) << target << " in " << html;
  // A std::function, so that the lambda can call itself. For a "p" in a "div" it climbs p, div,
  // document, then resolves in the opposite order, each style becoming the parent of the next.
  std::function<HtmlStyle(std::size_t)> resolve = [&](std::size_t i) {
    HtmlStyle parent = t.nodes[i].parent ? resolve(*t.nodes[i].parent) : html_root_style();
    return css_resolve_style(rules, t, i, parent);
  };
  return resolve(found);
}

TEST(CssResolve, CascadeAndProperties) {
  using Check = std::function<void(const HtmlStyle&)>;
  // The lambdas below capture these by reference, which holds because they run before this test
  // body ends. CSS "green" is the half-bright 0, 128, 0.
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 128, 0, 255};
  struct Case {
    const char* html;
    const char* target;
    Check check;
  } cases[] = {
      {"<style>h1 { font-size: 40px }</style><h1>x</h1>", "h1",
       [](const HtmlStyle& s) {
         EXPECT_EQ(s.font_size, 40.0f);
         // 0.67 of 32 px is about 21.44: the default h1 margin stays tied to the default h1 size,
         // although the sheet sets 40 px. The "p" row that follows differs, as its margin is
         // expected to follow the 20 px from the sheet.
         EXPECT_EQ(s.margin[0], 0.67f * (16.0f * 2.0f));
         EXPECT_EQ(s.font_weight, kFontWeightBold);
       }},
      {"<style>p { font-size: 20px }</style><p>x</p>", "p",
       [](const HtmlStyle& s) { EXPECT_EQ(s.margin[0], 20.0f); EXPECT_EQ(s.margin[2], 20.0f); }},
      {"<style>p { margin: 0 }</style><p>x</p>", "p", [](const HtmlStyle& s) { EXPECT_EQ(s.margin[0], 0.0f); }},
      {"<style>p { color: red } p { color: blue }</style><p>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_EQ(s.color, blue); }},
      {"<style>p { color: red !important } p { color: blue }</style><p style='color: green'>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_EQ(s.color, red); }},
      {"<style>p { color: red } p { color: blue }</style><p style='color: green'>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_EQ(s.color, green); }},
      // Ten ids reach the inline style's specificity; the later rule order of
      // the inline style still wins the tie, eleven ids beat it.
      {"<style>#a#a#a#a#a#a#a#a#a#a { color: red }</style><p id=a style='color: green'>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_EQ(s.color, green); }},
      {"<style>#a#a#a#a#a#a#a#a#a#a#a { color: red }</style><p id=a style='color: green'>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_EQ(s.color, red); }},
      {"<div><span style='font-size: 2em; margin-left: 2em'>x</span></div>", "span",
       [](const HtmlStyle& s) { EXPECT_EQ(s.font_size, 32.0f); EXPECT_EQ(s.margin[3], 64.0f); }},
      {"<span style='font-size: 1000px'>x</span>", "span", [](const HtmlStyle& s) { EXPECT_EQ(s.font_size, 512.0f); }},
      {"<span style='font-size: 0'>x</span>", "span", [](const HtmlStyle& s) { EXPECT_EQ(s.font_size, 1.0f); }},
      {"<span style='font-size: 50%'>x</span>", "span", [](const HtmlStyle& s) { EXPECT_EQ(s.font_size, 8.0f); }},
      {"<span style='line-height: 1.5'>x</span>", "span",
       [](const HtmlStyle& s) { EXPECT_EQ(s.line_height, (CssLength{CssLengthKind::Percent, 150.0f})); }},
      {"<div style='line-height: 20px'><span style='line-height: 0'>x</span></div>", "span",
       [](const HtmlStyle& s) { EXPECT_EQ(s.line_height, (CssLength{CssLengthKind::Px, 20.0f})); }},
      {"<span style='line-height: normal'>x</span>", "span",
       [](const HtmlStyle& s) { EXPECT_EQ(s.line_height, (CssLength{CssLengthKind::Percent, 120.0f})); }},
      {"<div style='margin: 10px auto'>x</div>", "div",
       [](const HtmlStyle& s) {
         // Two values mean vertical, then horizontal. An "auto" side holds 0 and is told apart
         // from a plain 0 by its flag.
         EXPECT_EQ(s.margin, (BoxSides{10, 0, 10, 0}));
         EXPECT_TRUE(s.margin_left_auto);
         EXPECT_TRUE(s.margin_right_auto);
       }},
      {"<div style='margin: 1px 2px 3px 4px 5px'>x</div>", "div",
       [](const HtmlStyle& s) { EXPECT_EQ(s.margin, (BoxSides{0, 0, 0, 0})); }},
      {"<div style='margin: 1px x'>x</div>", "div", [](const HtmlStyle& s) { EXPECT_EQ(s.margin, (BoxSides{0, 0, 0, 0})); }},
      {"<div style='margin: 1px 2px 3px; padding: -5px 50%'>x</div>", "div",
       [](const HtmlStyle& s) {
         // With three values the left side copies the right one, so 1, 2, 3 becomes 1, 2, 3, 2.
         EXPECT_EQ(s.margin, (BoxSides{1, 2, 3, 2}));
         // A negative padding ends as 0, and 50% gives 8, half of the 16 px font size.
         EXPECT_EQ(s.padding, (BoxSides{0, 8, 0, 8}));
         EXPECT_FALSE(s.margin_left_auto);
       }},
      {"<div style='border: 1px solid #ccc'>x</div>", "div",
       [](const HtmlStyle& s) {
         EXPECT_EQ(s.border_width, 1.0f);
         // Each digit of the short form is doubled: c becomes cc, which is 204.
         EXPECT_EQ(s.border_color, (Rgba{204, 204, 204, 255}));
       }},
      {"<div style=\"font-family: 'Segoe UI', monospace\">x</div>", "div", [](const HtmlStyle& s) { EXPECT_FALSE(s.monospace); }},
      {"<div style='font-family: Serif, Courier'>x</div>", "div", [](const HtmlStyle& s) { EXPECT_TRUE(s.monospace); }},
      {"<style>div > p { color: red }</style><div><p>x</p></div>", "p", [&](const HtmlStyle& s) { EXPECT_EQ(s.color, red); }},
      {"<style>div > p { color: red }</style><div><b><p>x</p></b></div>", "p",
       [&](const HtmlStyle& s) { EXPECT_NE(s.color, red); }},
      {"<style>div p { color: red }</style><div><b><p>x</p></b></div>", "p", [&](const HtmlStyle& s) { EXPECT_EQ(s.color, red); }},
      {"<style>a + p, a ~ p, p[x], @font-face { color: red }</style><a></a><p x>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_NE(s.color, red); }},
      {"<style>.X { color: red }</style><p class=x>x</p>", "p", [&](const HtmlStyle& s) { EXPECT_NE(s.color, red); }},
      {"<style>P.a.b#i { color: red }</style><p class='b  a' id=i>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_EQ(s.color, red); }},
      {"<style>p:hover, p., p.#i { color: red }</style><p id=i>x</p>", "p",
       [&](const HtmlStyle& s) { EXPECT_NE(s.color, red); }},
      {"<style>:root { color: red }</style><html><p>x</p></html>", "p", [&](const HtmlStyle& s) { EXPECT_EQ(s.color, red); }},
      {"<style>/* p { color: red } */ p { display: BLOCK; font-style: oblique }</style><p>x</p>", "p",
       [&](const HtmlStyle& s) {
         // The rule inside the CSS comment must have no effect while the rule after it still
         // applies, as the oblique check shows.
         EXPECT_NE(s.color, red);
         EXPECT_EQ(s.display, CssDisplay::Block);
         EXPECT_EQ(s.font_style, CssFontStyle::Oblique);
       }},
      {"<style>@media x { p { color: red } b { color: blue } }</style><p><b>x</b></p>", "b",
       [&](const HtmlStyle& s) { EXPECT_EQ(s.color, blue); }},
      {"<pre style='white-space: pre-wrap; width: 50%; max-width: bad'>x</pre>", "pre",
       [](const HtmlStyle& s) {
         // pre-wrap keeps the white space but still lets lines wrap, which is why the style has
         // two separate flags.
         EXPECT_TRUE(s.preserve_white_space);
         EXPECT_FALSE(s.no_wrap);
         EXPECT_TRUE(s.monospace);
         // A percentage width keeps its kind and number, unlike the padding percentage above,
         // which is turned into pixels at once.
         EXPECT_EQ(s.width, (CssLength{CssLengthKind::Percent, 50.0f}));
         // A value that cannot be read leaves the property at its default instead of becoming 0.
         EXPECT_EQ(s.max_width.kind, CssLengthKind::Unset);
       }},
      {"<ul><li>x</li></ul>", "ul", [](const HtmlStyle& s) { EXPECT_EQ(s.padding[3], 40.0f); EXPECT_EQ(s.margin[0], 16.0f); }},
      {"<p><small><a href=x>x</a></small></p>", "a",
       [](const HtmlStyle& s) {
         // The link sets no size of its own, so it inherits the 12.8 px of "small"; the underline
         // and the inline display are defaults of "a".
         EXPECT_EQ(s.font_size, 0.8f * 16.0f);
         EXPECT_TRUE(s.underline);
         EXPECT_EQ(s.display, CssDisplay::Inline);
       }},
      {"<head><title>t</title></head>", "title", [](const HtmlStyle& s) { EXPECT_EQ(s.display, CssDisplay::None); }},
  };
  for (const Case& c : cases) {
    // Adds the markup to each failure message, since a check inside a lambda would otherwise print
    // only the two values.
    SCOPED_TRACE(c.html);
    c.check(style_of(c.html, c.target));
  }
}

TEST(CssParse, SpecificityLengthsAndColours) {
  // An id counts 100, a class 10 and an element name 1, so "#a.b" gives 110. A combinator is split
  // off only when spaces surround it: "div > p" counts two names, "div>p" just one.
  struct Spec {
    const char* sel;
    std::int32_t want;
  } specs[] = {{"div p", 2}, {"div > p", 2}, {"div>p", 1}, {"#a.b", 110}, {"*", 0}, {":root", 0}, {"\xC3\xA9t\xC3\xA9", 1}};
  // In the check after this loop, thirty million "#" at 100 each would come to 3,000,000,000,
  // beyond the 2,147,483,647 that an int32 can hold.
  for (const Spec& s : specs) EXPECT_EQ(css_specificity(s.sel), s.want) << s.sel;
  // Saturates instead of overflowing.
  EXPECT_EQ(css_specificity(std::string(30000000, '#')), std::numeric_limits<std::int32_t>::max());

  // Units are case-sensitive, so "12PX" is unset, while extra letters after "px" are tolerated.
  // "1e39" is unset because it exceeds the float range.
  struct Len {
    const char* text;
    CssLengthKind kind;
    float value;
  } lens[] = {{"12px", CssLengthKind::Px, 12}, {"12", CssLengthKind::Px, 12}, {"12pxx", CssLengthKind::Px, 12},
              {"12PX", CssLengthKind::Unset, 0}, {"50%", CssLengthKind::Percent, 50}, {"2rem", CssLengthKind::Px, 32},
              {"2em", CssLengthKind::Px, 20}, {"3pt", CssLengthKind::Px, 3 * 1.3333334f},
              {"-1.5e1px", CssLengthKind::Px, -15}, {"+2", CssLengthKind::Px, 2}, {"1e39", CssLengthKind::Unset, 0},
              {"inf", CssLengthKind::Unset, 0}, {"nan%", CssLengthKind::Unset, 0}, {"", CssLengthKind::Unset, 0}};
  // The em is 10 here, so "2em" is 20 while "2rem" stays at 32, based on the 16 px root size. For
  // unset rows the equality ignores the number.
  for (const Len& l : lens) EXPECT_EQ(css_parse_length(l.text, 10.0f), (CssLength{l.kind, l.value})) << l.text;

  EXPECT_EQ(css_parse_colour("#FFF"), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(css_parse_colour("#0f8"), (Rgba{0, 255, 136, 255}));
  // With eight digits the last pair is the alpha.
  EXPECT_EQ(css_parse_colour("#11223344"), (Rgba{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(css_parse_colour(" Grey "), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(css_parse_colour("transparent"), (Rgba{0, 0, 0, 0}));
  // Refused are a wrong digit count, digits that are not hexadecimal, the function notation, a
  // name outside the supported set and a "#" alone.
  for (const char* bad : {"#12345", "#ggg", "rgb(1,2,3)", "purple", "#"}) EXPECT_FALSE(css_parse_colour(bad)) << bad;

  // Four segments give three declarations. "nothing" has no colon and is dropped, "x:" is kept
  // with an empty value, and "!importantd" is cut from the value without making the declaration
  // important.
  auto decls = css_parse_declarations(" Color : Red !important; nothing; x:; b: c!importantd ");
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(decls.size(), 3u);
  EXPECT_EQ(decls[0], (CssDeclaration{"color", "Red", true}));
  EXPECT_EQ(decls[1], (CssDeclaration{"x", "", false}));
  EXPECT_EQ(decls[2], (CssDeclaration{"b", "c", false}));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
