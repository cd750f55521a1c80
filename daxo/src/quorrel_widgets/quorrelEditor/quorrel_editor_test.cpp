/*
 * Checks the editor's state handling without drawing anything: construction and theme defaults,
 * HTML switching, text replacement, view reset, cached text, read-progress reports and clock
 * arithmetic. Most editors come from a fixture whose clock stands still until a test changes it,
 * so stored instants can be compared exactly. The tests set public fields directly to reach a
 * starting state, call one editor function, and then read the fields back.
 */
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"

#include "quorrel_theme/theme_store.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

// An editor on an injected clock.
struct Fixture {
  EditorInstant t{100, 0};
  QuorrelEditor make() {
    EditorEnvironment env;
    // The lambda reads the fixture's own instant, so the fixture must outlive each editor it
    // makes.
    env.clock = [this] { return t; };
    return QuorrelEditor(env);
  }
};

TEST(QuorrelEditor, ConstructionDefaultsAndTheme) {
  Fixture f;
  QuorrelEditor e = f.make();
  EXPECT_EQ(e.caret_epoch, f.t);
  EXPECT_EQ(e.document.len_lines(), 1u);
  EXPECT_FALSE(e.html);
  EXPECT_TRUE(e.monospace && e.line_numbers && e.scrollable && e.selectable && e.show_focus_frame);
  EXPECT_FALSE(e.soft_wrap || e.word_wrap || e.read_only || e.scroll_reporting);
  EXPECT_EQ(e.selection_colour.a, 0.28f);
  EXPECT_EQ(e.selection_colour.r, e.theme.accent.r);
  // Packed colours hold red in the lowest byte, so the mask picks red and the division scales it
  // to the 0 to 1 range.
  EXPECT_EQ(e.inactive_selection_colour.r, static_cast<float>(e.theme.text_muted & 0xFF) / 255.0f);
  EXPECT_EQ(e.focused_frame_style.width, 2.0f);
}

// Without a theme of its own the editor reads the theme store's current
// theme when it is built, under the theme names the editor uses.
TEST(QuorrelEditor, ReadsTheCurrentTheme) {
  namespace at = daxo_app_shared::appthemes;
  at::ThemeSnapshot t = at::builtin_default_theme();
  t.accent = {0.5f, 0.25f, 0.125f, 1};
  t.green = {0.1f, 0.9f, 0.2f, 1};
  t.panel_fill = {0.3f, 0.3f, 0.3f, 1};
  t.text = at::PackedColour::from_hex(0x102030);
  at::publish_theme_snapshot(t, 0);
  QuorrelEditor themed{EditorEnvironment{}};
  EditorEnvironment own;
  own.theme = EditorTheme{};
  QuorrelEditor given{own};
  // The theme store outlives this test, so the default goes back in at once. Both editors were
  // built earlier, and the checks below also show that a later publish does not reach them.
  at::publish_theme_snapshot(at::builtin_default_theme(), 0);
  EXPECT_EQ(themed.theme.accent, (Rgbaf{0.5f, 0.25f, 0.125f, 1}));
  EXPECT_EQ(themed.theme.green, (Rgbaf{0.1f, 0.9f, 0.2f, 1}));
  EXPECT_EQ(themed.background, (Rgbaf{0.3f, 0.3f, 0.3f, 1}));
  EXPECT_EQ(themed.text_colour, 0xFF302010u);  // red lowest
  EXPECT_EQ(themed.selection_colour, (Rgbaf{0.5f, 0.25f, 0.125f, 0.28f}));
  EXPECT_EQ(given.theme.accent, EditorTheme{}.accent);  // a given theme wins
}

TEST(QuorrelEditor, HtmlModeSwitching) {
  Fixture f;
  QuorrelEditor e = editor_set_html_mode(f.make(), true);
  ASSERT_TRUE(e.html);
  EXPECT_TRUE(e.read_only);
  EXPECT_EQ(editor_document_text(e.document), "");
  // Same mode: unchanged, no reload (the revision stays).
  std::uint64_t rev = e.revision;
  // A marker value: loading text again would put the offset back to 0, as the editor_set_text call
  // below does.
  e.scroll_y = 40;
  e = editor_set_html_mode(std::move(e), true);
  EXPECT_EQ(e.revision, rev);
  EXPECT_EQ(e.scroll_y, 40);

  editor_set_text(e, "<p>a</p><p>b &amp; c</p>");
  EXPECT_EQ(editor_document_text(e.document), "a\nb & c");
  EXPECT_EQ(e.scroll_y, 0);
  // Off: the source shows as plain text, read-only stays.
  e = editor_set_html_mode(std::move(e), false);
  EXPECT_FALSE(e.html);
  EXPECT_TRUE(e.read_only);
  EXPECT_EQ(editor_document_text(e.document), "<p>a</p><p>b &amp; c</p>");
  // An empty HTML document switched off is an empty, read-only plain one.
  QuorrelEditor g = editor_set_html_mode(editor_set_html_mode(f.make(), true), false);
  EXPECT_EQ(g.document.len_bytes(), 0u);
  EXPECT_TRUE(g.read_only);
}

TEST(QuorrelEditor, SetTextClampsAndKeepsScroll) {
  Fixture f;
  QuorrelEditor e = f.make();
  editor_set_text(e, "hello world");
  // Both offsets lie past the end of the two-byte text set next, so each is clamped to 2. The
  // negative vertical offset rises to 0, while the horizontal one is kept.
  e.caret = 11;
  e.anchor = 8;
  e.scroll_y = -3;
  e.scroll_x = 12;
  editor_set_text(e, "hi");
  EXPECT_EQ(e.caret, 2u);
  EXPECT_EQ(e.anchor, 2u);
  EXPECT_EQ(e.scroll_y, 0.0f);
  EXPECT_EQ(e.scroll_x, 12.0f);
  EXPECT_FALSE(e.reveal_caret);

  // Offsets land on character starts and never between CR and LF.
  e.caret = 2;
  e.anchor = 3;
  // CR is byte 1 and LF byte 2, so offset 2 falls between them and steps back to 1. Offset 3 is
  // the start of b and stays.
  editor_set_text(e, "a\r\nb");
  EXPECT_EQ(e.caret, 1u);
  EXPECT_EQ(e.anchor, 3u);
  e.anchor.reset();
  e.caret = 2;
  // One character of three bytes: offset 2 lies inside it and falls back to its start at 0.
  editor_set_text(e, "\xE2\x82\xAC");
  EXPECT_EQ(e.caret, 0u);
  EXPECT_FALSE(e.anchor);

  e.follow_end = true;
  e.anchor = 0;
  // Following the end overrides the kept caret: it goes to byte 4, after the newline, the anchor
  // is dropped and the caret is asked to be revealed.
  editor_set_text(e, "abc\n");
  EXPECT_EQ(e.caret, 4u);
  EXPECT_FALSE(e.anchor);
  EXPECT_TRUE(e.reveal_caret);

  // Ill-formed outside text is repaired before it becomes the document.
  editor_set_text(e, std::string("x\xC0y"));
  // The byte C0 can never occur in UTF-8, so it is replaced by U+FFFD, which is encoded in the
  // three bytes seen here.
  EXPECT_EQ(editor_document_text(e.document), "x\xEF\xBF\xBDy");
}

TEST(QuorrelEditor, ResetViewAndSoftWrapAnchor) {
  Fixture f;
  QuorrelEditor e = f.make();
  e.soft_wrap = true;
  e.read_only = true;
  editor_set_text(e, "one\ntwo\nthree");
  e.caret = 5;
  e.scroll_x = 7;
  e.scroll_y = 30;
  editor_reset_view(e);
  EXPECT_EQ(e.caret, 0u);
  EXPECT_EQ(e.scroll_y, 0);
  // Only the vertical position is reset; the horizontal offset survives.
  EXPECT_EQ(e.scroll_x, 7);
  EXPECT_TRUE(e.scroll_anchor.valid);
  EXPECT_EQ(e.scroll_anchor.line, 0u);

  // A read-only soft-wrapped reload keeps the anchor's line and row.
  e.scroll_anchor = ScrollAnchor{2, 1, 13.5f, true};
  editor_set_text(e, "one\ntwo\nthree\nfour");
  EXPECT_TRUE(e.scroll_anchor.valid);
  EXPECT_EQ(e.scroll_anchor.line, 2u);
  EXPECT_EQ(e.scroll_anchor.row, 1u);
  // The 13.5 px inside the row are dropped, so the reloaded view starts on a row edge.
  EXPECT_EQ(e.scroll_anchor.offset, 0.0f);

  // In HTML mode reset leaves scroll_x and the anchor alone.
  QuorrelEditor h = editor_set_html_mode(f.make(), true);
  h.scroll_x = 9;
  h.scroll_anchor = ScrollAnchor{4, 0, 0, true};
  editor_reset_view(h);
  EXPECT_EQ(h.scroll_x, 9);
  EXPECT_EQ(h.scroll_anchor.line, 4u);
}

TEST(QuorrelEditor, CachedTextIsBuiltOncePerRevision) {
  Fixture f;
  QuorrelEditor e = f.make();
  editor_set_text(e, "abc");
  std::vector<std::string> seen;
  e.on_change = [&](std::string s) { seen.push_back(std::move(s)); };
  { EXPECT_EQ(editor_cached_text(e)->text, "abc"); }
  { EXPECT_EQ(editor_cached_text(e)->text, "abc"); }
  // Two reads built the text once. The braces around each read end its borrow before the next call
  // needs the cache.
  EXPECT_EQ(e.text_builds, 1u);
  editor_notify_change(e);
  EXPECT_EQ(e.text_builds, 1u);
  e.document.insert(3, "d");
  // The insert went straight to the document, so the cached text has to be dropped by hand before
  // the change is announced.
  editor_invalidate_caches(e);
  editor_notify_change(e);
  EXPECT_EQ(e.text_builds, 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"abc", "abcd"}));
  // Clearing the buffers right after a set does nothing visible and keeps
  // the revision; the next read rebuilds.
  std::uint64_t rev = e.revision;
  editor_clear_buffers(e);
  EXPECT_EQ(e.revision, rev);
  { EXPECT_EQ(editor_cached_text(e)->text, "abcd"); }
}

TEST(QuorrelEditor, CacheResetReportsReadProgressOnlyAfterAReport) {
  Fixture f;
  QuorrelEditor e = f.make();
  std::vector<bool> reports;
  e.read_progress = ReadProgress{};
  e.read_progress->started_at = f.t;
  e.read_progress->on_read_to_end = [&](bool v) { reports.push_back(v); };
  // Nothing has been reported as read yet, so there is nothing to take back and the callback stays
  // silent.
  editor_invalidate_caches(e);
  EXPECT_TRUE(reports.empty());
  e.read_progress->completed_at = f.t;
  editor_invalidate_caches(e);
  // The call before this one reported false and cleared completed_at, so this repeat adds no
  // second report.
  editor_invalidate_caches(e);
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_FALSE(e.read_progress->completed_at);
}

TEST(EditorTime, ElapsedAndAfter) {
  using std::chrono::nanoseconds;
  struct Case {
    EditorInstant now, since;
    // The saturating case expects 9e18 ns, which still fits a signed 64-bit count, whose limit is
    // about 9.22e18.
    nanoseconds want;
  } cases[] = {
      {{5, 200}, {5, 100}, nanoseconds{100}},
      {{6, 100}, {5, 999'999'900}, nanoseconds{200}},         // across a second
      {{5, 100}, {6, 0}, nanoseconds{0}},                       // earlier: zero
      {{UINT64_MAX, 0}, {0, 0}, nanoseconds{9'000'000'000LL * 1'000'000'000LL}},  // saturates
  };
  for (const Case& c : cases) EXPECT_EQ(editor_elapsed(c.now, c.since), c.want) << c.now.secs;
  // The nanoseconds sum to 1,000,000,001, so one second is carried and 1 ns remains.
  EXPECT_EQ(editor_after(EditorInstant{1, 999'999'999}, nanoseconds{2}), (EditorInstant{2, 1}));
  // A negative duration counts as zero and does not move the instant back.
  EXPECT_EQ(editor_after(EditorInstant{1, 5}, nanoseconds{-3}), (EditorInstant{1, 5}));
  // Here the carry would push the seconds past their largest value, which stops the program
  // instead of wrapping round.
  EXPECT_DEATH(editor_after(EditorInstant{UINT64_MAX, 999'999'999}, nanoseconds{1}),
               "overflow when adding duration to instant");
}

TEST(QuorrelEditorDeathTest, ConflictingBorrowStops) {
  Fixture f;
  QuorrelEditor e = f.make();
  // The reader still holds its borrow when the invalidation needs the same cache, so the program
  // stops. Callers must let go of the cached text before they change the editor.
  EXPECT_DEATH(
      {
        auto reader = editor_cached_text(e);
        editor_invalidate_caches(e);
      },
      "already borrowed");
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
