#include "quorrel_widgets/quorrelEditor/quorrel_editor_interaction.hpp"

#include <gtest/gtest.h>

#include <random>

#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

namespace qc = daxo::quorrel_controller;
using namespace std::chrono_literals;

// A clipboard the tests can read and fill.
struct FakeClipboard {
  static inline std::optional<std::string> text;
  static inline bool refuse = false;
  static inline int writes = 0;
  static bool set(std::string_view t) {
    if (refuse) return false;
    ++writes;
    text = std::string(t);
    return true;
  }
  static std::optional<std::string> get(std::chrono::milliseconds) { return text; }
};
const quorrel_renderer::ClipboardPlatform kFakeClipboard{&FakeClipboard::set, &FakeClipboard::get};

// An editor on the fixed-advance service (7.5 px per character, 20 px rows)
// in a widget whose text area is 300 px wide, on a 1000 x 800 surface.
struct Fixture : ::testing::Test {
  EditorInstant t{1000, 0};
  std::shared_ptr<FixedAdvanceService> svc = std::make_shared<FixedAdvanceService>();
  QuorrelEditor e{env()};
  const DisplayTriple d{1000, 800, 1};
  const EditorRect widget{0, 0, 2 * 328.0f / 1000, 2 * 400.0f / 800};
  std::vector<std::string> changes;

  EditorEnvironment env() {
    EditorEnvironment v;
    v.clock = [this] { return t; };
    v.text_service = svc;
    return v;
  }
  void SetUp() override {
    FakeClipboard::text.reset();
    FakeClipboard::refuse = false;
    FakeClipboard::writes = 0;
    quorrel_renderer::clipboard_install_platform(&kFakeClipboard);
    e.line_numbers = false;
    e.monospace = false;
    e.on_change = [this](std::string s) { changes.push_back(std::move(s)); };
  }
  void TearDown() override { quorrel_renderer::clipboard_install_platform(nullptr); }

  void set(const std::string& text) {
    editor_set_text(e, text);
    changes.clear();
  }
  std::string text() { return editor_document_text(e.document); }
  // The widget-local point at (x, y) physical pixels from the text area's
  // top left.
  qc::Vec2 at(float x, float y) {
    const EditorRect T = editor_text_area(e, widget, d);
    return {T.left() + 2 * x / d.surface_width, T.top() - 2 * y / d.surface_height};
  }
  // The point over the middle of row `row`, `chars` characters in.
  qc::Vec2 at_char(float chars, int row = 0) { return at(chars * 7.5f, static_cast<float>(row) * 20 + 10); }
  std::uint64_t offset_at(qc::Vec2 p) { return editor_offset_at_point(e, p.x, p.y, widget, d); }
  bool press(qc::Vec2 p) { return editor_press(e, p.x, p.y, widget, d); }
  bool drag(qc::Vec2 p) { return editor_drag(e, p.x, p.y, widget, d); }
  bool release(qc::Vec2 p) { return editor_release(e, p.x, p.y, widget, d); }
  bool key(std::uint8_t code) { return editor_key_command(e, code); }
};

// ----- editing ---------------------------------------------------------------------

TEST(SanitizePastedText, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a\r\nb\rc", "a\nb\nc"},
      {"\x01\x02\t\x1b\x7f", ""},
      {"keep é ü \u20AC", "keep é ü \u20AC"},
      {"c1\xC2\x80\xC2\x9F end\xC2\xA0", "c1 end\xC2\xA0"},  // U+0080..U+009F dropped, U+00A0 kept
      {"\r\r\n\n", "\n\n\n"},
      {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},  // ill-formed bytes become U+FFFD
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_pasted_text(in), want) << in;
}

TEST_F(Fixture, EditingOperations) {
  set("hello world");
  // Typing over a selection: two notifications, caret behind the text.
  e.anchor = 0;
  e.caret = 5;
  ASSERT_TRUE(editor_insert_text(e, "\u20AC"));
  EXPECT_EQ(text(), "\u20AC world");
  EXPECT_EQ(e.caret, 3u);
  EXPECT_FALSE(e.anchor);
  EXPECT_EQ(changes, (std::vector<std::string>{" world", "\u20AC world"}));

  // Paste: CR LF and a lone CR become LF; control-only text is refused.
  FakeClipboard::text = "a\r\nb\rc";
  ASSERT_TRUE(editor_paste(e));
  EXPECT_EQ(text(), "\u20ACa\nb\nc world");
  FakeClipboard::text = "\x01\x02";
  EXPECT_FALSE(editor_paste(e));
  FakeClipboard::text.reset();
  EXPECT_FALSE(editor_paste(e));

  // Deleting with the anchor on the caret does nothing.
  changes.clear();
  e.anchor = e.caret;
  EXPECT_FALSE(editor_delete_selection(e));
  EXPECT_TRUE(changes.empty());

  // Select all: true, then false; copy past the end stops at the end.
  EXPECT_TRUE(editor_select_all(e));
  EXPECT_FALSE(editor_select_all(e));
  e.anchor = 4;
  e.caret = 1000;
  ASSERT_TRUE(editor_copy_selection(e));
  EXPECT_EQ(FakeClipboard::text, "\nb\nc world");
  FakeClipboard::refuse = true;
  EXPECT_FALSE(editor_copy_selection(e));

  // Read-only: nothing changes even with text on the clipboard.
  FakeClipboard::refuse = false;
  FakeClipboard::text = "x";
  e.read_only = true;
  e.anchor.reset();
  EXPECT_FALSE(editor_paste(e));
  EXPECT_FALSE(editor_insert_text(e, "y"));
  EXPECT_EQ(text(), "\u20ACa\nb\nc world");

  set("");
  EXPECT_FALSE(editor_select_all(e));
}

// Line breaks longer than one byte: one step for the caret, Backspace and
// Delete; line ends and line copies stop where the break starts.
TEST_F(Fixture, MultiByteBreaksAreOneStep) {
  set("ab\r\ncd\u2028ef\xC2\x85g");
  e.caret = 2;
  ASSERT_TRUE(key(6));  // Right over CR LF
  EXPECT_EQ(e.caret, 4u);
  ASSERT_TRUE(key(5));  // Left back over it
  EXPECT_EQ(e.caret, 2u);
  e.caret = 4;
  ASSERT_TRUE(key(0));  // Backspace removes CR and LF together
  EXPECT_EQ(text(), "abcd\u2028ef\xC2\x85g");
  EXPECT_EQ(e.caret, 2u);

  set("ab\r\ncd\u2028ef\xC2\x85g");
  e.caret = 2;
  ASSERT_TRUE(key(1));  // Delete likewise
  EXPECT_EQ(text(), "abcd\u2028ef\xC2\x85g");
  e.caret = 4;
  ASSERT_TRUE(key(1));  // LS (three bytes) is one step
  EXPECT_EQ(text(), "abcdef\xC2\x85g");

  set("ab\r\ncd\u2028ef\xC2\x85g");
  e.caret = 0;
  ASSERT_TRUE(key(10));  // End stops before CR
  EXPECT_EQ(e.caret, 2u);
  e.caret = 5;
  ASSERT_TRUE(key(10));
  EXPECT_EQ(e.caret, 6u);  // before LS
  for (auto [line, want] : std::vector<std::pair<std::uint64_t, std::string>>{{0, "ab"}, {1, "cd"}, {2, "ef"}, {3, "g"}}) {
    ASSERT_TRUE(editor_copy_line(e, line));
    EXPECT_EQ(FakeClipboard::text, want) << line;
  }
  EXPECT_FALSE(editor_copy_line(e, 4));

  // Removing what stands between a CR and an LF joins them: the caret does
  // not stay between the two.
  set("a\rX\nb");
  e.anchor = 2;
  e.caret = 3;
  ASSERT_TRUE(key(0));
  EXPECT_EQ(text(), "a\r\nb");
  EXPECT_EQ(e.caret, 1u);
  // Text typed with a CR LF and ill-formed bytes lands repaired, caret on a
  // character start.
  set("");
  ASSERT_TRUE(editor_insert_text(e, "x\r\ny\xE2\x82"));
  EXPECT_EQ(text(), "x\r\ny\xEF\xBF\xBD");
  EXPECT_EQ(e.caret, text().size());
}

// ----- keys and text input --------------------------------------------------------------

TEST_F(Fixture, KeyCommands) {
  set("\u00E9t\u00E9");
  e.caret = 0;
  EXPECT_FALSE(key(0));  // Backspace at the start
  e.anchor = 2;
  ASSERT_TRUE(key(0));  // ...but a selection goes even there
  EXPECT_EQ(text(), "t\u00E9");
  e.caret = 3;
  ASSERT_TRUE(key(0));  // a two-byte character goes whole
  EXPECT_EQ(text(), "t");
  EXPECT_EQ(e.caret, 1u);

  // Up, Up, Down from column 10 across a three-character line.
  set("0123456789abcdef\nabc\n0123456789abcdef\n0123456789abcdef");
  e.caret = e.document.line_to_byte(3) + 10;
  ASSERT_TRUE(key(7));
  EXPECT_EQ(e.caret, e.document.line_to_byte(2) + 10);
  ASSERT_TRUE(key(7));
  EXPECT_EQ(e.caret, e.document.line_to_byte(1) + 3);
  ASSERT_TRUE(key(8));
  EXPECT_EQ(e.caret, e.document.line_to_byte(2) + 10);
  e.caret = 3;
  EXPECT_FALSE(key(7));  // no line above

  // Left collapses a selection to its start; Shift+Left then extends from
  // there.
  e.anchor = 2;
  e.caret = 6;
  ASSERT_TRUE(key(5));
  EXPECT_EQ(e.caret, 2u);
  EXPECT_FALSE(e.anchor);
  ASSERT_TRUE(key(11));
  EXPECT_EQ(e.caret, 1u);
  EXPECT_EQ(e.anchor, 2u);
  ASSERT_TRUE(key(4));  // Escape drops it
  EXPECT_FALSE(key(4));

  // Not taken, so the controller may use them elsewhere.
  for (std::uint8_t c : {19, 21, 22}) EXPECT_FALSE(key(c)) << int(c);
  EXPECT_FALSE(key(3));  // Space in an editable editor: the controller types " "
  ASSERT_TRUE(e.insert_text(" "));

  // Committed text: control-only is refused; set_value_text with the same
  // text only moves the selection and notifies nothing.
  EXPECT_FALSE(editor_commit_text(e, "\x01\x1b"));
  const std::string now = text();
  changes.clear();
  ASSERT_TRUE(editor_set_value_text(e, now, 1, 4));
  EXPECT_EQ(e.anchor, 1u);
  EXPECT_EQ(e.caret, 4u);
  EXPECT_TRUE(changes.empty());
  EXPECT_FALSE(editor_set_value_text(e, now, 1, 4));
  ASSERT_TRUE(editor_set_value_text(e, "new\r\ntext\xC3", 99, 1));
  EXPECT_EQ(text(), "new\ntext\xEF\xBF\xBD");
  EXPECT_EQ(e.anchor, text().size());
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(Fixture, ReadOnlyKeys) {
  set("read me");
  e.read_only = true;
  for (std::uint8_t c : {0, 1, 20}) EXPECT_FALSE(key(c)) << int(c);
  // Space is taken (and does nothing), so the controller neither types nor
  // activates the link under the middle of the view; " " is refused too.
  EXPECT_TRUE(key(3));
  EXPECT_FALSE(e.insert_text(" "));
  EXPECT_FALSE(e.surrounding_text());
  EXPECT_FALSE(e.accepts_text_input());
  // Enter without a callback is handled and changes nothing; with one it
  // gets the text.
  EXPECT_TRUE(key(2));
  std::vector<std::string> submitted;
  e.on_submit = [&](std::string s) { submitted.push_back(std::move(s)); };
  EXPECT_TRUE(key(2));
  EXPECT_EQ(submitted, std::vector<std::string>{"read me"});
  EXPECT_EQ(text(), "read me");
  // Selection and copy still work.
  ASSERT_TRUE(key(17));
  ASSERT_TRUE(key(18));
  EXPECT_EQ(FakeClipboard::text, "read me");
  EXPECT_FALSE(key(17));
}

// ----- plain-text addresses ------------------------------------------------------------

TEST(PlainLinks, Scanner) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"see https://a.org/x), now", {"https://a.org/x"}},
      {"xhttps://a.org", {}},  // directly after a letter
      {"(www.b.org/p)", {"www.b.org/p"}},
      {"'https://c.org/a b' more", {"https://c.org/a"}},
      {"'https://c.org/it''s", {"https://c.org/it"}},
      {"https://d.org/\\u00e9x end", {"https://d.org/\\u00e9x"}},
      {"https://d.org/a\\b", {"https://d.org/a"}},
      {"\"https://e.org/q\\\"x\"", {"https://e.org/q\\\"x"}},
      {"ftp://f.org http://g.org.", {"ftp://f.org", "http://g.org"}},
      {"-https://h.org --www.i.org", {}},  // never an address starting with "-"
      {"https://...", {"https://"}},
      {"WWW.upper.org", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const LinkRange& r : scan_plain_links(c.text)) got.push_back(c.text.substr(r.start, r.end - r.start));
    EXPECT_EQ(got, c.want) << c.text;
  }
  EXPECT_TRUE(is_unicode_escape("\\u12aF", 0));
  EXPECT_FALSE(is_unicode_escape("\\u12a", 0));
  EXPECT_FALSE(is_url_char(' '));
  EXPECT_TRUE(is_url_char('~'));
}

TEST_F(Fixture, LinksOpenThroughTheCallbackAndKeepTheirScan) {
  set("go www.example.org now\nWWW.upper.org and HTTPS://x");
  std::vector<std::string> opened;
  e.on_link = [&](std::string s) { opened.push_back(std::move(s)); };
  EXPECT_EQ(editor_link_at(e, at_char(5).x, at_char(5).y, widget, d), "https://www.example.org");
  EXPECT_FALSE(editor_link_at(e, at_char(1).x, at_char(1).y, widget, d));
  EXPECT_FALSE(editor_link_at(e, at_char(3, 1).x, at_char(3, 1).y, widget, d));  // upper-case WWW.
  ASSERT_TRUE(editor_open_link_at(e, at_char(5).x, at_char(5).y, widget, d));
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.org"});
  // The pointer shape: a hand over the address, a beam elsewhere, an arrow
  // when read-only or outside.
  EXPECT_EQ(editor_cursor_at(e, at_char(5).x, at_char(5).y, widget, d), 1);
  EXPECT_EQ(editor_cursor_at(e, at_char(1).x, at_char(1).y, widget, d), 2);
  EXPECT_EQ(editor_cursor_at(e, 5, 5, widget, d), 0);
  e.read_only = true;
  EXPECT_EQ(editor_cursor_at(e, at_char(1).x, at_char(1).y, widget, d), 0);
  // The lines moved over keep their scan for this revision.
  ASSERT_TRUE(e.link_scan.borrow()->has_value());
  EXPECT_EQ((*e.link_scan.borrow())->revision, e.revision);
  EXPECT_FALSE((*e.link_scan.borrow())->lines.empty());
}

TEST_F(Fixture, HtmlLinksOnlyForWebAndMail) {
  e = editor_set_html_mode(std::move(e), true);
  e.text_service = svc;
  editor_set_text(e, "<p><a href='javascript:x()'>bad</a> <a href='mailto:me@x.org'>mail</a></p>");
  std::vector<std::string> opened;
  e.on_link = [&](std::string s) { opened.push_back(std::move(s)); };
  EXPECT_FALSE(editor_open_link_at(e, at(1.5f * 7.5f, 10).x, at(1.5f * 7.5f, 10).y, widget, d));
  // The HTML view's font is 16 px: 8 px per character.
  const qc::Vec2 mail = at(5.5f * 8, 10);
  ASSERT_TRUE(editor_open_link_at(e, mail.x, mail.y, widget, d));
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:me@x.org"});
}

// ----- offsets at points and caret rectangles -----------------------------------------------

TEST_F(Fixture, OffsetAtPointInThePlainViews) {
  for (bool wrap : {false, true}) {
    SCOPED_TRACE(wrap ? "soft wrap" : "no wrap");
    e.soft_wrap = wrap;
    set(std::string(50, 'a') + "\nshort\nlast");
    const std::uint64_t len = e.document.len_bytes();
    // Soft wrap: 40 characters a row, so the first line has two rows.
    const int second = wrap ? 2 : 1;
    struct Case {
      qc::Vec2 point;
      std::uint64_t want;
    };
    const std::vector<Case> cases{
        {at_char(3), 3},
        {at_char(3.4f), 3},
        {at_char(3.6f), 4},
        {at(-40, 10), 0},                         // left of the area: column 0
        {at(7.5f * 3, -30), 3},                   // above the area: the first row
        {at_char(99, second), 51 + 5},            // past the end of "short"
        {at_char(2, second + 2), len},            // below the last row
        {at_char(4, second + 1), 51 + 6 + 4},     // the end of the document
    };
    for (const Case& c : cases) EXPECT_EQ(offset_at(c.point), c.want) << c.want;
    if (wrap) {
      EXPECT_EQ(offset_at(at_char(2, 1)), 42u);  // the second row of the first line
    }
    // The caret rectangle of an offset stands where the point finds it.
    const auto r = editor_caret_rect_at_offset(e, 3, widget, d);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->left(), at_char(3).x, 1e-5f);
    EXPECT_NEAR(r->w, 2 * 2.0f / d.surface_width, 1e-6f);
    EXPECT_NEAR(r->h, 2 * 20.0f / d.surface_height, 1e-6f);
  }
}

TEST_F(Fixture, SoftWrapVerticalMoves) {
  e.soft_wrap = true;
  set(std::string(100, 'a') + "\nab\n" + std::string(100, 'b'));
  editor_text_area(e, widget, d);
  soft_wrap_visible_lines(e, editor_text_area(e, widget, d), d, false);
  const std::uint64_t l2 = e.document.line_to_byte(2);
  e.caret = 45;  // second row, column 5
  ASSERT_TRUE(key(7));
  EXPECT_EQ(e.caret, 5u);
  EXPECT_FALSE(key(7));  // the first row: nothing above
  ASSERT_TRUE(key(14));  // Shift+Down anchors at the old caret
  EXPECT_EQ(e.caret, 45u);
  EXPECT_EQ(e.anchor, 5u);
  // The column is kept through the short line.
  e.anchor.reset();
  e.caret = 90;  // third row, column 10
  e.preferred_x.reset();
  ASSERT_TRUE(key(8));
  EXPECT_EQ(e.caret, 103u);  // the end of "ab"
  ASSERT_TRUE(key(8));
  EXPECT_EQ(e.caret, l2 + 10);
  ASSERT_TRUE(key(14));
  ASSERT_TRUE(key(13));
  EXPECT_EQ(e.caret, l2 + 10);
  EXPECT_FALSE(e.anchor) << "back on the anchor: no selection";
}

// ----- pointer, selection, focus ------------------------------------------------------------

TEST_F(Fixture, ClickDragAndRelease) {
  set("https://a.example/x tail\nsecond line\nthird");
  std::vector<std::string> opened;
  e.on_link = [&](std::string s) { opened.push_back(std::move(s)); };
  // 2 px apart: a click that opens the link and selects nothing.
  ASSERT_TRUE(press(at(26, 10)));
  EXPECT_EQ(e.caret, 3u);
  ASSERT_TRUE(release(at(28, 10)));
  EXPECT_EQ(opened, std::vector<std::string>{"https://a.example/x"});
  EXPECT_FALSE(editor_selection(e));
  // 3 px apart: a selection from the press caret, no link.
  ASSERT_TRUE(press(at(26, 10)));
  EXPECT_FALSE(drag(at(28, 10)));  // below the threshold nothing starts
  ASSERT_TRUE(release(at(29, 10)));
  EXPECT_EQ(editor_selection(e), std::make_pair(std::uint64_t{3}, std::uint64_t{4}));
  EXPECT_EQ(opened.size(), 1u);
  // Dragging back to the press point leaves no selection.
  ASSERT_TRUE(press(at_char(2, 1)));
  ASSERT_TRUE(drag(at_char(8, 1)));
  EXPECT_TRUE(editor_selection(e));
  release(at_char(2, 1));
  EXPECT_FALSE(editor_selection(e));
  EXPECT_FALSE(e.pressed);
  // Clicking below the last line: caret at the end, not revealed.
  ASSERT_TRUE(press(at_char(1, 8)));
  EXPECT_EQ(e.caret, e.document.len_bytes());
  EXPECT_FALSE(e.reveal_caret);
  EXPECT_TRUE(editor_cancel_press(e));
  EXPECT_FALSE(editor_cancel_press(e));
  // Not selectable: a drag gives way to scrolling, a tap activates.
  e.selectable = false;
  EXPECT_TRUE(e.yields_press_to_scroll({0, 10}));
  ASSERT_TRUE(press(at(26, 10)));
  ASSERT_TRUE(release(at(27, 10)));
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(Fixture, DragAboveTheAreaScrolls) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  set(text);
  e.scroll_y = 500;
  ASSERT_TRUE(press(at_char(2, 5)));
  // 100 px above the edge: 1.35 times that.
  ASSERT_TRUE(drag(at(10, -100)));
  EXPECT_FLOAT_EQ(e.scroll_y, 365);
  // 1 px above: still a whole line step.
  ASSERT_TRUE(drag(at(10, -1)));
  EXPECT_FLOAT_EQ(e.scroll_y, 345);
  // The soft-wrapped view scrolls by whole rows.
  e.soft_wrap = true;
  set(text);
  e.scroll_y = 500;
  e.scroll_anchor.valid = false;
  ASSERT_TRUE(press(at_char(2, 5)));
  const float before = e.scroll_y;
  ASSERT_TRUE(drag(at(10, -100)));
  EXPECT_FLOAT_EQ(e.scroll_y, before - 7 * 20);  // 135 px is 6.75 rows: 7
}

TEST_F(Fixture, WordSelectionAndHandles) {
  set("foo_bar2 !!! caf\u00E9 end");
  auto word = [&](float chars) {
    const qc::Vec2 p = at_char(chars);
    EXPECT_TRUE(editor_select_word_at(e, p.x, p.y, widget, d));
    const auto s = editor_selection(e);
    return s ? e.document.slice(s->first, s->second) : std::string();
  };
  EXPECT_EQ(word(2), "foo_bar2");
  EXPECT_EQ(word(10.2f), "!");
  EXPECT_EQ(word(14), "caf\u00E9");
  EXPECT_EQ(word(30), "end");  // past the document end: the last word

  // Handles: the end handle dragged before the start keeps one character.
  e.anchor = 5;
  e.caret = 10;
  const qc::Vec2 p = at_char(2);
  ASSERT_TRUE(editor_move_selection_handle(e, true, p.x, p.y, widget, d));
  EXPECT_EQ(editor_selection(e), std::make_pair(std::uint64_t{5}, std::uint64_t{6}));
  // In a backward selection the handle at the anchor (code 0) moves the
  // end that stands there.
  e.anchor = 10;
  e.caret = 5;
  const qc::LayoutRect local{{0, 0}, {widget.w, widget.h}};
  const qc::ViewportMetrics m{d.surface_width, d.surface_height, 1};
  const qc::Vec2 q = at_char(12);
  ASSERT_TRUE(e.move_selection_handle(0, q, local, m));
  EXPECT_EQ(editor_selection(e), std::make_pair(std::uint64_t{5}, std::uint64_t{12}));
}

TEST_F(Fixture, GutterContextPressAndMenu) {
  set("https://a.org/x one\nsecond");
  e.line_numbers = true;
  const EditorRect gutter = editor_content_geometry(e, widget, d).gutter;
  const float gy = at_char(0, 1).y;
  // A long press on the gutter takes no word; the context press copies the line.
  EXPECT_FALSE(editor_select_word_at(e, gutter.cx, gy, widget, d));
  ASSERT_TRUE(editor_context_press(e, gutter.cx, gy, widget, d));
  EXPECT_EQ(FakeClipboard::text, "second");
  EXPECT_EQ(e.hovered_gutter_line, 1u);
  e.line_numbers = false;

  // A context press inside the selection keeps it and reports the link.
  std::vector<ContextRequest> asked;
  e.on_context = [&](ContextRequest r) { asked.push_back(std::move(r)); };
  e.anchor = 0;
  e.caret = 10;
  const qc::Vec2 p = at_char(4);
  ASSERT_TRUE(editor_context_press(e, p.x, p.y, widget, d));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].has_selection);
  EXPECT_EQ(asked[0].selection_end, 10u);
  EXPECT_EQ(asked[0].link, "https://a.org/x");
  EXPECT_EQ(editor_selection(e), std::make_pair(std::uint64_t{0}, std::uint64_t{10}));

  // Menu contents and actions.
  EXPECT_EQ(editor_selection_actions(e), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  ASSERT_TRUE(editor_selection_menu_action(e, 1));  // cut
  EXPECT_EQ(FakeClipboard::text, "https://a.");
  EXPECT_TRUE(e.reveal_caret);
  ASSERT_TRUE(editor_selection_menu_action(e, 2));  // paste it back
  EXPECT_EQ(text(), "https://a.org/x one\nsecond");
  ASSERT_TRUE(editor_selection_menu_action(e, 3));
  ASSERT_TRUE(editor_selection_menu_action(e, 4));
  EXPECT_FALSE(editor_selection(e));
  e.read_only = true;
  e.anchor = 0;
  EXPECT_EQ(editor_selection_actions(e), (std::vector<std::uint8_t>{0, 3, 4}));
  EXPECT_FALSE(editor_selection_menu_action(e, 1));
  set("");
  EXPECT_TRUE(editor_selection_actions(e).empty());
}

TEST_F(Fixture, FocusAndSelectionInfo) {
  set("some text here");
  ASSERT_TRUE(editor_set_focused(e, true));
  EXPECT_TRUE(e.reveal_caret);
  EXPECT_FALSE(editor_set_focused(e, true));
  ASSERT_TRUE(editor_set_focused(e, false));
  e.read_only = true;
  ASSERT_TRUE(editor_set_focused(e, true));
  EXPECT_FALSE(e.reveal_caret);
  ASSERT_TRUE(editor_set_window_focused(e, false));
  EXPECT_FALSE(editor_set_window_focused(e, false));
  const qc::LayoutRect local{{0, 0}, {widget.w, widget.h}};
  const qc::ViewportMetrics m{d.surface_width, d.surface_height, 1};
  EXPECT_FALSE(e.ime_cursor_area(local, m));

  e.anchor = 10;
  e.caret = 5;
  const auto info = e.text_selection_info(local, m);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->selection_rects.size(), 1u);
  ASSERT_TRUE(info->start_handle.shown && info->end_handle.shown && info->menu_anchor.shown);
  // The first handle stands at the anchor (offset 10), the second at the caret.
  EXPECT_NEAR(info->start_handle.rect.center.x - info->start_handle.rect.size.x / 2, at_char(10).x, 1e-5f);
  EXPECT_NEAR(info->end_handle.rect.center.x - info->end_handle.rect.size.x / 2, at_char(5).x, 1e-5f);
  EXPECT_EQ(info->actions, (std::vector<std::uint8_t>{0, 3, 4}));
}

// Random edits through the editing operations (multi-byte characters, CR LF
// typed, split and joined): once the sweep is idle the soft-wrap layout
// equals a brute-force layout of every line, and no offset sits inside a
// character or between CR and LF.
TEST_F(Fixture, SoftWrapAfterRandomEditsAgreesWithBruteForce) {
  e.soft_wrap = true;
  std::mt19937 rng(36);
  const std::vector<std::string> pieces{"x", "\u00E9", "\u20AC", "\r\n", "\n", "\r", "word ", "\xF0\x9F\x98\x80"};
  set("start\n");
  const EditorRect T = editor_text_area(e, widget, d);
  for (int step = 0; step < 400; ++step) {
    const std::uint64_t len = e.document.len_bytes();
    e.caret = editor_snap_offset(e.document, rng() % (len + 1));
    e.anchor.reset();
    switch (rng() % 5) {
      case 0:
      case 1: {
        std::string s;
        for (int k = rng() % 12; k >= 0; --k) s += pieces[rng() % pieces.size()];
        ASSERT_TRUE(editor_insert_text(e, s));
        break;
      }
      case 2:
        key(0);
        break;
      case 3:
        key(1);
        break;
      default:
        e.anchor = editor_snap_offset(e.document, rng() % (len + 1));
        key(0);
        break;
    }
    const std::string now = text();
    ASSERT_LE(e.caret, now.size());
    ASSERT_FALSE(e.caret < now.size() && (static_cast<unsigned char>(now[e.caret]) & 0xC0) == 0x80) << step;
    ASSERT_FALSE(e.caret > 0 && e.caret < now.size() && now[e.caret - 1] == '\r' && now[e.caret] == '\n') << step;
    if (step % 50 != 49) continue;
    // Settle the sweep, then compare every line's height and top.
    for (int i = 0; i < 100000; ++i) {
      t = editor_after(t, 17ms);
      soft_wrap_visible_lines(e, T, d, false);
      if ((*e.soft_wrap_cache.borrow())->key.provisional == 0) break;
    }
    auto c = e.soft_wrap_cache.borrow();
    float y = 0;
    for (std::uint64_t i = 0; i < e.document.len_lines(); ++i) {
      const auto r = e.document.line_content_range(i);
      const std::string s = e.document.slice(r.start, r.end);
      ASSERT_EQ(s.find_first_of("\r\n"), std::string::npos) << "a break inside line " << i;
      TextMeasureRequest req;
      req.text = s;
      req.font_size = 15;
      req.line_height = 20;
      req.width_limit = 300;
      const float natural = static_cast<float>(FixedAdvanceService::chars(s)) * 7.5f;
      const float h = natural <= 300 ? 20.0f : std::max(FixedAdvanceService::wrapped_height(req), 20.0f);
      ASSERT_FLOAT_EQ(soft_wrap_line_top(**c, i), y) << "step " << step << " line " << i;
      y += h;
    }
    ASSERT_FLOAT_EQ((*c)->total_height, y) << step;
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
