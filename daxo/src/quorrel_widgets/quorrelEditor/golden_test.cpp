// The editor mounted in a real controller: the published frame's scene dump
// matches the checked-in dump (drawn to PNG by frame-golden in ctest on both
// back ends). With DAXO_EDITOR_DUMP_DIR set the dumps are written there
// instead, to refresh the goldens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor.hpp"
#include "quorrel_widgets/quorrelEditor/quorrel_editor_impl_render.hpp"
#include "quorrel_widgets/quorrelEditor/test_text_service.hpp"

namespace daxo::quorrel_widgets::quorrel_editor {
namespace {

namespace qc = daxo::quorrel_controller;
using namespace std::chrono_literals;

constexpr float kW = 480, kH = 360;
const EditorInstant kT0{500, 0};

// The packaged icons, as the app registers them at start.
void register_icons() {
  ASSERT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok());
}

QuorrelEditor make_editor(EditorInstant* clock) {
  EditorEnvironment env;
  env.clock = [clock] { return *clock; };
  return QuorrelEditor(env);
}

// A soft-wrapped read-only licence text: `lines` lines, every `long_every`th
// one long enough to wrap.
QuorrelEditor licence_editor(EditorInstant* clock, int lines, int long_every) {
  QuorrelEditor e = make_editor(clock);
  e.soft_wrap = true;
  e.word_wrap = true;
  e.read_only = true;
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    text += "Line " + std::to_string(i) + ": permission is hereby granted";
    if (i % long_every == 0) text += ", free of charge, to any person obtaining a copy of this software";
    text += "\n";
  }
  editor_set_text(e, text);
  return e;
}

// Read progress as the document dialogs switch it on.
ReadProgress dialog_read_progress() {
  ReadProgress rp;
  rp.started_at = kT0;
  rp.reading_icon = "arrowdown";
  rp.done_icon = "smalltick";
  return rp;
}

std::string publish_dump(QuorrelEditor editor, EditorInstant now) {
  qc::Controller c{qc::ViewportMetrics{kW, kH, 1}};
  qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{0, 0}, {1.9f, 1.9f}}, qc::LayoutParams{},
                               std::make_unique<QuorrelEditor>(std::move(editor)));
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, qc::Instant{now.secs, 0},
                    {0.93f, 0.94f, 0.96f, 1.0f});
  return qc::scene_dump(qc::resolve_published_batches(out));
}

void check_or_write(const std::string& name, const std::string& dump) {
  if (const char* dir = std::getenv("DAXO_EDITOR_DUMP_DIR")) {
    std::ofstream(std::string(dir) + "/" + name + ".dump", std::ios::binary) << dump;
    return;
  }
  std::ifstream in(std::string(DAXO_EDITOR_GOLDEN_DIR) + "/" + name + ".dump", std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  // Batch ids hash process-wide ids (images), which depend on what ran
  // before in this process: they are left out of the comparison.
  static const std::regex batch_id("(^|\n)batch [0-9]+ ");
  EXPECT_EQ(std::regex_replace(dump, batch_id, "$1batch # "), std::regex_replace(want.str(), batch_id, "$1batch # "))
      << name << ": the painted scene changed (refresh with DAXO_EDITOR_DUMP_DIR)";
}

const char* kPage =
    "<html><head><style>"
    "body { background: #ffffff; color: #222222 }"
    "h1 { color: #1a4fa0 } .note { background: #fff4d6; border: 1px solid #e0b84a; border-radius: 6px; "
    "padding: 6px } blockquote { color: #555 } pre { background: #f1f3f5 }"
    "</style></head><body>"
    "<h1>About tovra</h1><p>A calendar that draws itself. Read the <a href='https://example.org/terms'>terms</a>"
    " and <b>bold</b>, <i>italic</i> and <code>code</code> text.</p>"
    "<ul><li>First item</li><li>Second item</li></ul><ol><li>One</li><li>Two</li></ol>"
    "<div class='note'>A bordered, filled box.</div>"
    "<blockquote>Quoted words, indented on both sides.</blockquote>"
    "<pre>  preformatted\n    text</pre><p>More text to read below the fold.</p>"
    "<p>And more.</p><p>And the end.</p></body></html>";

TEST(EditorGolden, HtmlPageWithSelectionAndReadingBadge) {
  register_icons();
  EditorInstant t = kT0;
  QuorrelEditor e = editor_set_html_mode(make_editor(&t), true);
  // The document dialogs' options.
  e.soft_wrap = true;
  e.line_numbers = false;
  e.show_focus_frame = false;
  editor_set_text(e, kPage);
  e.caret = 30;
  e.anchor = 12;
  e.focused = true;
  e.read_progress = dialog_read_progress();
  t = editor_after(kT0, 300ms);
  check_or_write("html_page", publish_dump(std::move(e), t));
}

// Read to the end: the badge sits at the bottom right, in the success colour,
// at full size with the done icon once its 450 ms pop is over.
TEST(EditorGolden, HtmlPageReadToTheEnd) {
  register_icons();
  EditorInstant t = kT0;
  QuorrelEditor e = editor_set_html_mode(make_editor(&t), true);
  e.soft_wrap = true;
  e.line_numbers = false;
  e.show_focus_frame = false;
  editor_set_text(e, "<h2>Licence</h2><p>Short enough to be read at once.</p>");
  std::vector<bool> reports;
  e.read_progress = dialog_read_progress();
  e.read_progress->on_read_to_end = [&reports](bool v) { reports.push_back(v); };
  const DisplayTriple d{kW, kH, 1};
  editor_paint(e, EditorRect{0, 0, 1.9f, 1.9f}, d);  // the end is in view: done now
  ASSERT_EQ(reports, std::vector<bool>{true});
  t = editor_after(kT0, 500ms);
  check_or_write("html_done", publish_dump(std::move(e), t));
}

TEST(EditorGolden, SoftWrapWithGutterAndHoveredRow) {
  EditorInstant t = kT0;
  QuorrelEditor e = licence_editor(&t, 14, 3);
  e.hovered_gutter_line = 2;
  e.caret = 7;
  check_or_write("soft_wrap", publish_dump(std::move(e), t));
}

// Content shift: small scrolls answered by moving the painted rows (no
// repaint) must draw what a full repaint at the same offset draws. With
// DAXO_EDITOR_SHIFT_DIR set the two dumps are written there; ctest draws the
// repainted one and checks the shifted one against it, on both back ends.
TEST(EditorShift, ShiftedFrameEqualsFullRepaint) {
  EditorInstant t = kT0;
  QuorrelEditor e = licence_editor(&t, 120, 4);
  e.caret = 7;
  e.anchor = 3;  // a selection, so the highlight layer moves too
  e.scroll_reporting = true;  // pixel scrolling
  qc::Controller c{qc::ViewportMetrics{kW, kH, 1}};
  const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{0, 0}, {1.9f, 1.9f}},
                                                       qc::LayoutParams{}, std::make_unique<QuorrelEditor>(std::move(e)));
  auto publish = [&] {
    qc::PublishedFrame out;
    qc::publish_scene(out, nullptr, c, qc::Instant{t.secs, 0}, {0.93f, 0.94f, 0.96f, 1.0f});
    return qc::scene_dump(qc::resolve_published_batches(out));
  };
  const std::string before = publish();
  float moved = 0;
  for (float px : {13.0f, 7.5f, -4.0f, 21.0f}) {  // physical pixels, within the painted rows
    ASSERT_TRUE(qc::controller_scroll_by(c, id, 2 * px / kH).applied);
    moved += px;
  }
  const std::string shifted = publish();
  auto* editor = dynamic_cast<QuorrelEditor*>(c.widget(id));
  ASSERT_NE(editor, nullptr);
  EXPECT_NEAR(editor->scroll_y, moved, 1e-3f);
  qc::controller_invalidate_widget(c, id);
  const std::string full = publish();
  // The scrolls were answered by shifts: the shifted frame keeps the first
  // frame's rows under a translation, so its scene differs from the repaint.
  EXPECT_NE(shifted, full);
  EXPECT_NE(shifted, before);
  if (const char* dir = std::getenv("DAXO_EDITOR_SHIFT_DIR")) {
    std::ofstream(std::string(dir) + "/editor_shift_shifted.dump", std::ios::binary) << shifted;
    std::ofstream(std::string(dir) + "/editor_shift_full.dump", std::ios::binary) << full;
  }
}

TEST(EditorGolden, NoWrapScrolledSideways) {
  EditorInstant t = kT0;
  QuorrelEditor e = make_editor(&t);
  std::string text;
  for (int i = 1; i <= 20; ++i) {
    text += "row " + std::to_string(i) + " | " + std::string(static_cast<std::size_t>(10 + i * 3), '-') +
            "> the far right end of line " + std::to_string(i) + "\n";
  }
  editor_set_text(e, text);
  e.caret = e.document.line_to_byte(3) + 5;
  e.anchor = e.document.line_to_byte(2) + 8;
  e.focused = true;
  e.scroll_x = 60;
  // Measure the widths first so the horizontal extent allows the offset.
  {
    DisplayTriple d{kW, kH, 1};
    auto g = editor_content_geometry(e, EditorRect{0, 0, 1.9f, 1.9f}, d);
    for (std::uint64_t i = 0; i < e.document.len_lines(); ++i) {
      e.caret = e.document.line_to_byte(i);
      no_wrap_visible_lines(e, g.text, d, false);
    }
    e.caret = e.document.line_to_byte(3) + 5;
    e.scroll_x = 60;
    e.scroll_y = 0;
  }
  check_or_write("no_wrap", publish_dump(std::move(e), t));
}

TEST(EditorPaint, LabelsBlinkAndDeadlines) {
  EditorInstant t = kT0;
  QuorrelEditor e = make_editor(&t);
  std::string text = std::string(5000, 'a') + "\n" + std::string(10240, 'b') + "\n" + std::string(15872, 'c') + "\n";
  editor_set_text(e, text);
  EXPECT_EQ(line_size_label(e, 0), "4.9KB");
  EXPECT_EQ(line_size_label(e, 1), "10KB");
  EXPECT_EQ(line_size_label(e, 2), "16KB");
  EXPECT_EQ(line_size_label(e, 3), "");  // empty last line
  EXPECT_EQ(line_number_label(e, 3), "4");
  editor_set_text(e, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  EXPECT_EQ(line_number_label(e, 0), " 1");
  EXPECT_EQ(line_number_label(e, 9), "10");

  e.focused = true;
  e.caret_epoch = kT0;
  struct Blink {
    int ms;
    bool visible;
  } blinks[] = {{0, true}, {529, true}, {530, false}, {1059, false}, {1060, true}};
  for (const Blink& b : blinks) {
    t = editor_after(kT0, std::chrono::milliseconds(b.ms));
    EXPECT_EQ(editor_caret_visible(e), b.visible) << b.ms;
  }
  t = editor_after(kT0, 100ms);
  EXPECT_EQ(editor_repaint_deadline(e), editor_after(kT0, 530ms));
  e.anchor = 3;
  EXPECT_FALSE(editor_caret_visible(e));
  EXPECT_FALSE(editor_repaint_deadline(e));
  e.anchor = e.caret;  // an empty selection keeps the caret
  EXPECT_TRUE(editor_caret_visible(e));
  e.focused = false;
  t = editor_after(kT0, 600ms);
  EXPECT_TRUE(editor_caret_visible(e));  // steady
  EXPECT_FALSE(editor_repaint_deadline(e));
}

// A read-only monospace no-wrap document scrolled 1,000 columns: each row
// paints only columns 1,000 to 1,000 + visible + 8; shorter rows nothing.
// Styles the first four bytes of every piece bold.
struct LeadingBold final : StyleSpanProvider {
  std::vector<quorrel_controller::StyleRun> spans(std::string_view) override {
    quorrel_controller::StyleRun r;
    r.end = 4;
    r.extra = {0, 3};
    return {r};
  }
};

TEST(EditorPaint, NoWrapWindowedRows) {
  EditorInstant t = kT0;
  EditorEnvironment env;
  env.clock = [&t] { return t; };
  env.text_service = std::make_shared<FixedAdvanceService>();  // 7.5 px per character
  QuorrelEditor e(env);
  e.read_only = true;
  std::string text;
  for (int i = 0; i < 6; ++i) text += (i % 2 ? std::string(300, 's') : std::string(2000, 'x') + "\xC3\xA9") + "\n";
  editor_set_text(e, text);
  DisplayTriple d{kW, kH, 1};
  const EditorRect widget{0, 0, 1.9f, 1.9f};
  auto g = editor_content_geometry(e, widget, d);
  for (std::uint64_t i = 0; i < e.document.len_lines(); ++i) {  // measure the widths
    e.caret = e.document.line_to_byte(i) + 1;
    no_wrap_visible_lines(e, g.text, d, false);
  }
  e.scroll_x = 7500;
  e.style_span_provider = std::make_shared<LeadingBold>();
  auto list = editor_paint(e, widget, d);
  ASSERT_EQ(e.scroll_x, 7500.0f);
  const quorrel_controller::PaintList* texts = nullptr;
  for (const auto& child : list.children) {
    if (!child.list->texts.empty() && child.list->texts[0].font_size == 15.0f && child.placement[2] == g.text.w) texts = child.list.get();
  }
  ASSERT_NE(texts, nullptr);
  const auto visible = static_cast<std::size_t>(std::ceil(e.viewport_width / 7.5f));
  ASSERT_EQ(texts->texts.size(), 3u);  // the three long lines
  for (const auto& item : texts->texts) {
    EXPECT_EQ(item.text.size(), visible + 8);
    // The provider styles the shown slice, not the line.
    ASSERT_EQ(item.style_runs.size(), 1u);
    EXPECT_EQ(item.style_runs[0].end, 4u);
    EXPECT_EQ(item.style_runs[0].weight, 1);  // monospace
    EXPECT_EQ(item.style_runs[0].extra[1], 3);
  }
}

TEST(EditorPaint, ReadProgressReportsOnceAndAgainAfterReload) {
  EditorInstant t = kT0;
  QuorrelEditor e = editor_set_html_mode(make_editor(&t), true);
  editor_set_text(e, "<p>short</p>");
  std::vector<bool> reports;
  e.read_progress = ReadProgress{};
  e.read_progress->started_at = kT0;
  e.read_progress->on_read_to_end = [&](bool v) { reports.push_back(v); };
  DisplayTriple d{kW, kH, 1};
  const EditorRect widget{0, 0, 1.9f, 1.9f};
  editor_paint(e, widget, d);
  editor_paint(e, widget, d);
  EXPECT_EQ(reports, std::vector<bool>{true});
  t = editor_after(t, 100ms);
  EXPECT_EQ(editor_repaint_deadline(e), editor_after(t, 33ms));
  t = editor_after(t, 400ms);
  EXPECT_FALSE(editor_repaint_deadline(e));  // 450 ms after completion
  editor_set_text(e, "<p>again</p>");
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  editor_paint(e, widget, d);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_editor
