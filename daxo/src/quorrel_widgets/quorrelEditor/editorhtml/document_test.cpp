/*
 * Checks html_build_document through what it returns: the flat text, the paragraphs, their runs
 * and the page background. The tests read the block tree through html_for_each_paragraph, whose
 * document order makes the visited paragraphs comparable with the flat text. Fixed examples pin
 * down white space, lists, links and colours, and a last test feeds random markup and checks only
 * the rules that must hold for any input.
 */
#include "quorrel_widgets/quorrelEditor/editorhtml/document.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {
namespace {

// Copies the texts, so the result does not depend on the document staying alive.
std::vector<std::string> paragraphs(const HtmlDocument& d) {
  std::vector<std::string> out;
  html_for_each_paragraph(d.root, [&](const HtmlParagraph& p) { out.push_back(p.text); });
  return out;
}

// Each row states the result both joined and split, because the joined text alone is ambiguous:
// "a<br>b" and two "p" elements both read "a\nb", but the first is one paragraph and the second is
// two.
TEST(HtmlDocument, TextAndParagraphs) {
  struct Case {
    const char* html;
    const char* text;
    std::vector<std::string> paras;
  } cases[] = {
      {"<p>a</p><p>b</p>", "a\nb", {"a", "b"}},
      {"<p>a</p>\n<p>b</p>", "a\nb", {"a", "b"}},
      {"<p>  a \n  b  </p>", "a b", {"a b"}},
      {"<pre>  a\n  b  </pre>", "  a\n  b  ", {"  a\n  b  "}},
      {"a<br>b", "a\nb", {"a\nb"}},
      {"<p><br></p>", "\n", {"\n"}},
      {"<ol><li>x</li><li>y</li></ol>", "1. x\n2. y", {"1. x", "2. y"}},
      {"<ol><li>x<li>y<li>z</ol>", "1. x\n2. y\n3. z", {"1. x", "2. y", "3. z"}},
      {"<ul><li>x</li></ul>", "\xE2\x80\xA2 x", {"\xE2\x80\xA2 x"}},
      {"<li>x</li>", "\xE2\x80\xA2 x", {"\xE2\x80\xA2 x"}},
      {"<li><p>x</p></li>", "\xE2\x80\xA2\nx", {"\xE2\x80\xA2", "x"}},
      {"<div>a<p>b</p>c</div>", "a\nb\nc", {"a", "b", "c"}},
      {"<span><p>x</p>y</span>", "xy", {"xy"}},
      {"<p>x<hr>y</p>", "xy", {"xy"}},
      {"<img src=a.png>", "", {}},
      {"<p></p><p> </p>", "", {}},
      {"<html><head><title>T</title><style>p{}</style><script>s</script></head><body>b</body></html>", "b", {"b"}},
      {"", "", {}},
      {"<p>a <b>b</b> c</p>", "a b c", {"a b c"}},
      {"<p style='display:none'>gone</p>kept", "kept", {"kept"}},
  };
  for (const Case& c : cases) {
    HtmlDocument d = html_build_document(c.html);
    EXPECT_EQ(d.text, c.text) << c.html;
    EXPECT_EQ(paragraphs(d), c.paras) << c.html;
    // The source must come back unchanged, whatever the parser dropped from the text.
    EXPECT_EQ(d.source, c.html);
  }
}

TEST(HtmlDocument, RunsLinksStartsAndBackground) {
  HtmlDocument d = html_build_document(
      "<body style='background: #000'><p>one</p><p><b>a</b><b>b</b> "
      "<a href='1'>x</a><a href='2'>y</a> <a href='ftp://x'>go</a></p></body>");
  EXPECT_EQ(d.page_background, (Rgba{0, 0, 0, 255}));
  // These pointers point into the document, which has to stay alive and unmodified while they are
  // used.
  std::vector<const HtmlParagraph*> ps;
  html_for_each_paragraph(d.root, [&](const HtmlParagraph& p) { ps.push_back(&p); });
  ASSERT_EQ(ps.size(), 2u);
  // "one" takes three bytes and the separating newline one more, so the second paragraph starts at
  // 4.
  EXPECT_EQ(ps[1]->start, 4u);
  // Without a length, substr runs to the end of the text; the comparison works because this is the
  // last paragraph.
  EXPECT_EQ(d.text.substr(ps[1]->start), ps[1]->text);
  const auto& runs = ps[1]->runs;
  // "ab" bold, " " plain, "x" link 1, "y" link 2, " " plain, "go" ftp link.
  ASSERT_EQ(runs.size(), 6u);
  // Two separate "b" elements give one run, since style and link are equal and the texts touch.
  EXPECT_EQ(ps[1]->text.substr(runs[0].start, runs[0].end - runs[0].start), "ab");
  EXPECT_EQ(runs[0].style.font_weight, kFontWeightBold);
  // Links 1 and 2 also touch and look alike, but their differing targets keep the runs apart.
  EXPECT_EQ(runs[2].link, "1");
  EXPECT_EQ(runs[3].link, "2");
  EXPECT_EQ(runs[5].link, "ftp://x");
  EXPECT_TRUE(runs[5].style.underline);
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i].end, runs[i + 1].start);
  EXPECT_EQ(runs.back().end, ps[1]->text.size());

  EXPECT_EQ(html_build_document("<p>x</p>").page_background, (Rgba{255, 255, 255, 255}));
  // Trailing spaces are cut from the runs too; the run left empty goes.
  HtmlDocument t = html_build_document("<p>a<b> </b></p>");
  std::vector<const HtmlParagraph*> tp;
  html_for_each_paragraph(t.root, [&](const HtmlParagraph& p) { tp.push_back(&p); });
  ASSERT_EQ(tp.size(), 1u);
  ASSERT_EQ(tp[0]->runs.size(), 1u);
  EXPECT_EQ(tp[0]->runs[0].end, 1u);
}

// A page that sets no colours is drawn in the viewer's: its text inherits the
// given text colour and its sheet is the given background (a dark theme's
// viewer showed such a page as black text on a white sheet). The page's own
// rules win over both.
TEST(HtmlDocument, PagesWithoutColoursTakeTheViewersDefaults) {
  const HtmlPageDefaults dark{Rgba{230, 232, 235, 255}, Rgba{24, 28, 34, 255}};
  const auto first_run_colour = [](const HtmlDocument& d) {
    // The flag is needed because a default Rgba is opaque black, which could not be told from a
    // real black run.
    Rgba colour{};
    bool found = false;
    html_for_each_paragraph(d.root, [&](const HtmlParagraph& p) {
      if (!found && !p.runs.empty()) {
        colour = p.runs.front().style.color;
        found = true;
      }
    });
    EXPECT_TRUE(found);
    return colour;
  };
  // No "body" here, so the given text colour has to reach the headings and paragraphs through the
  // document node.
  const HtmlDocument plain = html_build_document("<h1>About</h1><p>Words</p>", dark);
  EXPECT_EQ(plain.page_background, dark.background);
  EXPECT_EQ(first_run_colour(plain), dark.text);
  const HtmlDocument styled = html_build_document(
      "<html><head><style>body { background: #ffffff; color: #222222 }</style></head>"
      "<body><p>Words</p></body></html>",
      dark);
  EXPECT_EQ(styled.page_background, (Rgba{255, 255, 255, 255}));
  // The colour is set on "body" and checked on the text of the "p", so it has to be inherited.
  EXPECT_EQ(first_run_colour(styled), (Rgba{0x22, 0x22, 0x22, 255}));
  // Without defaults: black on white, as before.
  const HtmlDocument unset = html_build_document("<p>Words</p>");
  EXPECT_EQ(unset.page_background, (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(first_run_colour(unset), (Rgba{0, 0, 0, 255}));
}

// Random markup: every document keeps its invariants (paragraphs never
// empty, runs cover the text without gaps, starts agree with the text).
TEST(HtmlDocument, RandomMarkupKeepsInvariants) {
  // The lone "<" and "'" leave tags and quotes open, and the "style" piece switches "p" to
  // preserved white space partway through the trials.
  const char* pieces[] = {"<p>", "</p>", "<li>", "<ol>", "<ul>", "</ol>", "<div>", "</div>", "<b>", "</b>",
                          "<a href=x>", "</a>", "<pre>", "</pre>", "<br>", " ", "\n", "word", "&amp;",
                          "<style>p{margin:1px auto;white-space:pre}</style>", "<span style='display:block'>",
                          "<body>", "<", "'", "\xC3\xA9"};
  // The fixed seed makes a failure repeatable; the standard fixes this generator's output, and the
  // plain remainder avoids distributions, whose results may differ between libraries.
  std::mt19937 rng(9);
  for (int round = 0; round < 300; ++round) {
    std::string html;
    int n = static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) html += pieces[rng() % std::size(pieces)];
    HtmlDocument d = html_build_document(html);
    std::string joined;
    html_for_each_paragraph(d.root, [&](const HtmlParagraph& p) {
      // A failed ASSERT leaves only this lambda call, so the walk goes on with the next paragraph.
      ASSERT_FALSE(p.text.empty());
      if (!joined.empty()) joined += "\n";
      ASSERT_EQ(p.start, joined.size());
      joined += p.text;
      // The offset where the next run has to start: it begins at 0, moves to each run's end and
      // must finish at the text size.
      std::uint64_t at = 0;
      for (const HtmlRun& r : p.runs) {
        ASSERT_EQ(r.start, at);
        ASSERT_LT(r.start, r.end);
        at = r.end;
      }
      ASSERT_EQ(at, p.text.size());
    });
    ASSERT_EQ(joined, d.text) << html;
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
