#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorrel_base/text.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_text_input {
namespace {

namespace qc = quorrel_controller;
using qc::kKeyBackspace;

constexpr ViewportMetrics kMetrics{800.0f, 600.0f, 1.0f};

// A frame of w x h logical pixels at the window centre.
LayoutRect frame_px(float w, float h) { return LayoutRect{{0, 0}, {w * 2.0f / 800.0f, h * 2.0f / 600.0f}}; }

struct Input {
  ManualClock clock;
  QuorrelTextInput w{clock.clock()};
  std::vector<std::string> changes;
  Input() {
    w.on_change = [this](std::string v) { changes.push_back(std::move(v)); };
  }
};

// --- filter ----------------------------------------------------------------

TEST(TextInputFilter, LineBreaksControlsAndAllowedSets) {
  struct Case {
    const char* name;
    std::string in;
    bool multiline;
    std::optional<CharSet> allowed;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"crlf multi", "a\rb\r\nc\nd", true, std::nullopt, "a\nb\nc\nd"},
      {"crlf single", "a\rb\r\nc\nd", false, std::nullopt, "abcd"},
      {"tab nul nel", std::string("\t") + std::string(1, '\0') + "\xC2\x85", false, std::nullopt, ""},
      {"del and c1", "x\x7F\xC2\x9Fy\xC2\xA0", false, std::nullopt, "xy\xC2\xA0"},
      {"digits", "12a3", false, char_set_from_str("n", ""), "123"},
      {"empty set keeps line breaks", "ab\ncd", true, CharSet{}, "\n"},
      {"digits and minus", "-1.5", false, char_set_from_str("n", "-"), "-15"},
      {"no case folding", "aA", false, CharSet{U'a'}, "a"},
      {"ill-formed becomes U+FFFD", "a\xE2\x82z\xFF", false, std::nullopt, "a\xEF\xBF\xBDz\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const FilterResult r = text_input_filter_text(c.in, c.multiline, c.allowed);
    EXPECT_EQ(r.text, c.out) << c.name;
    EXPECT_TRUE(daxo::is_valid_utf8(r.text)) << c.name;
  }
}

TEST(TextInputFilter, RemapsOffsetsAcrossDroppedAndRepairedBytes) {
  // "a" CR LF "b": offsets 0..4 map to 0, 1, 2 (LF dropped after CR), 2, 3.
  const FilterResult r = text_input_filter_text("a\r\nb", true, std::nullopt, {1, 2, 3, 4});
  EXPECT_EQ(r.text, "a\nb");
  EXPECT_EQ(r.offsets, (std::array<std::uint64_t, 4>{1, 2, 2, 3}));
  // A truncated sequence "\xE2\x82" becomes one U+FFFD; an offset inside it
  // floors to its start, one after it lands after the replacement: never
  // inside a character.
  const FilterResult s = text_input_filter_text("a\xE2\x82z", false, std::nullopt, {1, 2, 3, 4});
  EXPECT_EQ(s.text, "a\xEF\xBF\xBDz");
  EXPECT_EQ(s.offsets, (std::array<std::uint64_t, 4>{1, 1, 4, 5}));
}

TEST(TextInputFilter, NumericFilterBuilder) {
  ManualClock clock;
  QuorrelTextInput w = QuorrelTextInput(clock.clock()).with_numeric_filter("").with_numeric_filter(".-");
  ASSERT_TRUE(w.char_filter);
  EXPECT_EQ(w.char_filter->size(), 12u);  // the second call replaced the first set
  EXPECT_TRUE(w.char_filter->contains(U'.'));
  EXPECT_TRUE(w.insert_text("1a2.-3\n"));
  EXPECT_EQ(w.text_value(), "12.-3");
}

// --- record and defaults ------------------------------------------------------

TEST(TextInputRecord, DefaultsFromTheBuiltInTheme) {
  Input in;
  const QuorrelTextInput& w = in.w;
  EXPECT_EQ(w.padding, (std::array<float, 4>{14, 14, 8, 8}));
  EXPECT_EQ(w.border_style.radii, (std::array<float, 4>{8, 8, 8, 8}));
  EXPECT_EQ(w.focused_border_style.radii, (std::array<float, 4>{8, 8, 8, 8}));
  EXPECT_EQ(w.border_style.top.line_width, 1.0f);
  EXPECT_EQ(w.focused_border_style.left.line_width, 2.0f);
  EXPECT_FLOAT_EQ(w.focused_border_style.top.colour[2], 0.84f);
  EXPECT_FLOAT_EQ(w.selection_colour[3], 0.28f);
  EXPECT_FLOAT_EQ(w.inactive_selection_colour[0], 0x70 / 255.0f);
  EXPECT_FLOAT_EQ(w.inactive_selection_colour[3], 0.22f);
  EXPECT_EQ(w.icon_size, 18.0f);
  EXPECT_FALSE(w.focused);
  EXPECT_TRUE(w.window_focused);
  EXPECT_EQ(w.caret_blink_start, in.clock.now());
  EXPECT_EQ(w.type_name(), "daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput");
}

TEST(TextInputRecord, MultilineSwitchesPaddingUnlessSetExplicitly) {
  Input in;
  in.w.set_multiline(true);
  EXPECT_EQ(in.w.padding, (std::array<float, 4>{14, 14, 14, 14}));
  in.w.set_multiline(false);
  EXPECT_EQ(in.w.padding, (std::array<float, 4>{14, 14, 8, 8}));
  in.w.padding = {1, 2, 3, 4};
  in.w.padding_set = true;
  in.w.set_multiline(true);
  EXPECT_EQ(in.w.padding, (std::array<float, 4>{1, 2, 3, 4}));
}


// --- editing ----------------------------------------------------------------

TEST(TextInputEditing, BackspaceAndDeleteRemoveWholeClustersOrTheSelection) {
  Input in;
  in.w = std::move(in.w).with_text("ae\xCC\x81" "b");  // a, e + U+0301, b
  in.w.caret_ = 4;                                     // after the combining mark
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyBackspace));
  EXPECT_EQ(in.w.text_value(), "ab");
  EXPECT_EQ(in.w.caret(), 1u);
  in.w.caret_ = 0;
  EXPECT_FALSE(in.w.on_key_command(qc::kKeyBackspace));  // at 0
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyDelete));      // one cluster forward
  EXPECT_EQ(in.w.text_value(), "b");
  in.w.caret_ = 1;
  EXPECT_FALSE(in.w.on_key_command(qc::kKeyDelete));  // at the end
  in.w = std::move(in.w).with_text("hello");
  in.w.anchor_ = 1;
  in.w.caret_ = 3;
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyDelete));
  EXPECT_EQ(in.w.text_value(), "hlo");
  EXPECT_EQ(in.changes, (std::vector<std::string>{"ab", "b", "hlo"}));
}

TEST(TextInputEditing, TypingFiltersReplacesTheSelectionAndRefusesReadOnly) {
  Input in;
  for (const char* t : {"\t", "\xC2\x85"}) EXPECT_FALSE(in.w.insert_text(t)) << t;
  EXPECT_FALSE(in.w.insert_text(std::string_view("\0", 1)));
  EXPECT_TRUE(in.changes.empty());
  in.w = std::move(in.w).with_text("hello");
  in.w.anchor_ = 0;
  in.w.caret_ = 5;
  EXPECT_TRUE(in.w.insert_text("J"));
  EXPECT_EQ(in.w.text_value(), "J");
  EXPECT_FALSE(in.w.anchor_.has_value());
  // Identical text: no change notice, but the selection is gone.
  in.w.anchor_ = 0;
  in.w.caret_ = 1;
  EXPECT_TRUE(in.w.replace_selection("J"));
  EXPECT_FALSE(in.w.anchor_.has_value());
  EXPECT_EQ(in.changes, (std::vector<std::string>{"J"}));
  in.w.read_only = true;
  EXPECT_FALSE(in.w.insert_text("x"));
  EXPECT_FALSE(in.w.accepts_text_input());
}

TEST(TextInputEditing, IllFormedUtf8FromEverySourceIsRepairedBeforeStoring) {
  Input in;
  EXPECT_TRUE(in.w.insert_text("a\xE2\x82"));
  EXPECT_TRUE(in.w.apply_edit_state({std::string("\xFFxy\xC0"), std::nullopt, 2, 2}));
  EXPECT_EQ(in.w.text_value(), "\xEF\xBF\xBDxy\xEF\xBF\xBD");
  EXPECT_EQ(in.w.caret(), 4u);  // still after "x": the offsets follow the repair
  EXPECT_TRUE(in.w.set_ime_preedit("\xE3\x81", std::nullopt));
  EXPECT_TRUE(daxo::is_valid_utf8(in.w.text_value()));
  in.w.set_text_value("\xF0\x9F\x98");
  EXPECT_EQ(in.w.text_value(), "\xEF\xBF\xBD");
  for (const std::string& v : in.changes) EXPECT_TRUE(daxo::is_valid_utf8(v));
}

TEST(TextInputEditing, MaskedDisplayMapsClustersToStars) {
  Input in;
  in.w = std::move(in.w).with_masked(true).with_text("p\xC3\xA4ss\xC3\xB6rd!");  // 8 clusters, 10 bytes
  const TextInputDisplayText d = in.w.display();
  EXPECT_EQ(d.text, "********");
  EXPECT_EQ(d.caret, 8u);
  EXPECT_EQ(in.w.display_offset(10), 8u);
  EXPECT_EQ(in.w.value_offset(8), 10u);
  EXPECT_EQ(in.w.value_offset(2), 3u);
  EXPECT_EQ(in.w.value_offset(99), 10u);
  in.w.revealed = true;
  EXPECT_EQ(in.w.display().text, in.w.text_value());
  // A word unit of a hidden secret is the whole value.
  in.w.revealed = false;
  EXPECT_EQ(in.w.unit_at(3, 1), (ByteRange{0, 10}));
}

TEST(TextInputEditing, ApplyEditStateAndDeletionWidening) {
  Input in;
  in.w = std::move(in.w).with_text("ae\xCC\x81" "b");
  EXPECT_FALSE(in.w.apply_edit_state(*in.w.edit_state()));  // unchanged: nothing happens
  EXPECT_TRUE(in.changes.empty());
  // The input method deletes only the combining mark (bytes 2..4): the whole
  // cluster goes.
  EXPECT_TRUE(in.w.apply_edit_state({"aeb", std::nullopt, 2, 2}));
  EXPECT_EQ(in.w.text_value(), "ab");
  EXPECT_EQ(in.w.caret(), 1u);
  // Offsets in the middle of a character are floored; out of range clamped.
  EXPECT_TRUE(in.w.apply_edit_state({"\xC3\xA9x", std::nullopt, 99, 1}));
  EXPECT_EQ(in.w.caret(), 0u);
  EXPECT_EQ(in.w.anchor_, std::optional<std::uint64_t>(3));
  in.w.read_only = true;
  EXPECT_FALSE(in.w.apply_edit_state({"zzz", std::nullopt, 0, 0}));
}

TEST(TextInputEditing, SetTextValueIsTheOwnersWriteNotAnEdit) {
  // The owner pushes a text into the input: caret at its end, selection and
  // composition gone, and `on_change` is not told (a pushed value must not
  // come back to its owner as the user's edit). The next edit is told.
  struct Case {
    const char* name;
    std::function<void(QuorrelTextInput&)> before;
    std::string set;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"caret in the middle", [](QuorrelTextInput& w) { w.caret_ = 1; }, "Ada B.", "Ada B."},
      {"selection", [](QuorrelTextInput& w) { w.anchor_ = 0; }, "x", "x"},
      {"same text, selection", [](QuorrelTextInput& w) { w.anchor_ = 0; }, "old", "old"},
      {"pre-edit showing",
       [](QuorrelTextInput& w) { EXPECT_TRUE(w.set_ime_preedit("ka", std::nullopt)); }, "new", "new"},
      {"read-only", [](QuorrelTextInput& w) { w.read_only = true; }, "shown", "shown"},
      {"digits only", [](QuorrelTextInput& w) { w.char_filter = char_set_from_str("n", ""); }, "12a3", "123"},
      {"ill-formed", [](QuorrelTextInput&) {}, "\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"emptied", [](QuorrelTextInput&) {}, "", ""},
  };
  for (const Case& k : cases) {
    Input in;
    in.w = std::move(in.w).with_text("old");
    k.before(in.w);
    in.changes.clear();
    in.w.set_text_value(k.set);
    EXPECT_EQ(in.w.text_value(), k.expected) << k.name;
    EXPECT_EQ(in.w.caret(), k.expected.size()) << k.name;
    EXPECT_FALSE(in.w.anchor_.has_value()) << k.name;
    EXPECT_FALSE(in.w.composing_.has_value()) << k.name;
    EXPECT_FALSE(in.w.composition_base_.has_value()) << k.name;
    EXPECT_TRUE(in.changes.empty()) << k.name;
    if (in.w.read_only) continue;
    ASSERT_TRUE(in.w.insert_text("7")) << k.name;
    EXPECT_EQ(in.changes, std::vector<std::string>{k.expected + "7"}) << k.name;
  }
}

TEST(TextInputEditing, PreeditSequenceCommitAndRestore) {
  Input in;
  in.w = std::move(in.w).with_text("xy");
  in.w.caret_ = 1;
  EXPECT_TRUE(in.w.set_ime_preedit("ka", std::nullopt));
  EXPECT_EQ(in.w.text_value(), "xkay");
  EXPECT_EQ(in.w.composing_, (std::optional<ByteRange>{{1, 3}}));
  EXPECT_EQ(in.w.caret(), 3u);
  EXPECT_TRUE(in.w.set_ime_preedit("kan", std::array<std::uint32_t, 2>{1, 1}));
  EXPECT_EQ(in.w.text_value(), "xkany");  // replaced, not appended
  EXPECT_EQ(in.w.caret(), 2u);
  EXPECT_TRUE(in.w.insert_text("\xE6\xBC\xA2"));  // 漢
  EXPECT_EQ(in.w.text_value(), "x\xE6\xBC\xA2y");
  EXPECT_EQ(in.w.caret(), 4u);
  EXPECT_FALSE(in.w.composing_.has_value());
  // A pre-edit withdrawn by an empty one leaves the text as it was.
  EXPECT_TRUE(in.w.set_ime_preedit("zz", std::nullopt));
  EXPECT_TRUE(in.w.set_ime_preedit("", std::nullopt));
  EXPECT_EQ(in.w.text_value(), "x\xE6\xBC\xA2y");
  EXPECT_FALSE(in.w.set_ime_preedit("", std::nullopt));  // no base any more
  // Losing focus keeps a pre-edit's text as ordinary text.
  in.w.set_focused(true);
  EXPECT_TRUE(in.w.set_ime_preedit("q", std::nullopt));
  in.w.set_focused(false);
  EXPECT_EQ(in.w.text_value(), "x\xE6\xBC\xA2qy");
  EXPECT_FALSE(in.w.composing_.has_value());
  EXPECT_EQ(in.changes.back(), "x\xE6\xBC\xA2qy");
}

TEST(TextInputEditing, MaskedInputGivesNothingToTheInputMethod) {
  Input in;
  in.w = std::move(in.w).with_masked(true).with_text("secret");
  in.w.set_focused(true);
  EXPECT_TRUE(in.w.accepts_text_input());  // typing still routes here
  EXPECT_FALSE(in.w.surrounding_text().has_value());
  EXPECT_FALSE(in.w.set_ime_preedit("ni", std::nullopt));
  EXPECT_FALSE(in.w.ime_cursor_area(frame_px(200, 40), kMetrics).has_value());
  EXPECT_TRUE(in.w.insert_text("!"));
  EXPECT_EQ(in.w.text_value(), "secret!");
  in.w.revealed = true;  // revealed or not
  EXPECT_FALSE(in.w.surrounding_text().has_value());

  qc::Controller c{kMetrics};
  const auto plain = qc::testing::mount(c, std::nullopt, frame_px(200, 40), std::make_unique<QuorrelTextInput>());
  auto masked_box = std::make_unique<QuorrelTextInput>();
  masked_box->masked = true;
  const auto masked = qc::testing::mount(c, std::nullopt, frame_px(200, 40), std::move(masked_box));
  EXPECT_FALSE(controller_focused_holds_secret(c));
  qc::controller_focus_widget(c, plain.first);
  EXPECT_FALSE(controller_focused_holds_secret(c));
  EXPECT_TRUE(qc::controller_focused_accepts_text(c));
  qc::controller_focus_widget(c, masked.first);
  EXPECT_TRUE(controller_focused_holds_secret(c));
  EXPECT_TRUE(is_text_input(*masked.second));
}

TEST(TextInputEditing, CallbackReenteringItsOwnInputStopsTheProgram) {
  EXPECT_DEATH(
      {
        Input in;
        in.w.on_change = [&](std::string) { in.w.insert_text("again"); };
        in.w.insert_text("x");
      },
      "re-entered its own text input");
}

// --- keys, focus and blink ----------------------------------------------------

TEST(TextInputKeys, EnterHomeEndSelectAllEscape) {
  Input in;
  std::vector<std::string> submitted;
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyEnter));  // single-line, no on_submit: handled anyway
  in.w.on_submit = [&](std::string v) { submitted.push_back(std::move(v)); };
  in.w = std::move(in.w).with_text("one two");
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyEnter));
  EXPECT_EQ(submitted, std::vector<std::string>{"one two"});
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyHome));
  EXPECT_EQ(in.w.caret(), 0u);
  EXPECT_FALSE(in.w.on_key_command(qc::kKeyHome));
  in.w.caret_ = 3;
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyShiftEnd));
  EXPECT_EQ(in.w.anchor_, std::optional<std::uint64_t>(3));
  EXPECT_EQ(in.w.caret(), 7u);
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyShiftHome));
  EXPECT_EQ(in.w.anchor_, std::optional<std::uint64_t>(3));
  EXPECT_EQ(in.w.caret(), 0u);
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyEscape));
  EXPECT_FALSE(in.w.on_key_command(qc::kKeyEscape));
  // Escape during a composition gives it up and is the field's; the next
  // one is not (it closes the dialog around the field).
  in.w.caret_ = 7;
  EXPECT_TRUE(in.w.set_ime_preedit("ka", std::nullopt));
  EXPECT_EQ(in.w.text_value(), "one twoka");
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyEscape));
  EXPECT_EQ(in.w.text_value(), "one two");
  EXPECT_FALSE(in.w.on_key_command(qc::kKeyEscape));
  EXPECT_FALSE(in.w.set_ime_preedit("", std::nullopt));  // the composition is over
  EXPECT_TRUE(in.w.on_key_command(qc::kKeySelectAll));
  EXPECT_FALSE(in.w.on_key_command(qc::kKeySelectAll));
  for (std::uint8_t k : {qc::kKeySpace, qc::kKeyUndo, qc::kKeyRedo}) EXPECT_FALSE(in.w.on_key_command(k));
  // Multi-line: Enter is a line break; read-only refuses it.
  in.w.set_multiline(true);
  in.w.caret_ = 3;
  in.w.anchor_.reset();
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyEnter));
  EXPECT_EQ(in.w.text_value(), "one\n two");
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyEnd));
  EXPECT_EQ(in.w.caret(), 8u);
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyHome));
  EXPECT_EQ(in.w.caret(), 4u);
  in.w.read_only = true;
  EXPECT_FALSE(in.w.on_key_command(qc::kKeyEnter));
}

TEST(TextInputKeys, FocusBlinkAndDeadlines) {
  Input in;
  in.w = std::move(in.w).with_text("abc");
  in.w.anchor_ = 0;
  EXPECT_FALSE(in.w.next_repaint_deadline().has_value());  // unfocused
  EXPECT_TRUE(in.w.set_focused(true));
  EXPECT_FALSE(in.w.set_focused(true));
  EXPECT_FALSE(in.w.next_repaint_deadline().has_value());  // a selection hides the caret
  in.w.anchor_.reset();
  const Instant t0 = in.clock.now();
  EXPECT_EQ(in.w.next_repaint_deadline(), qc::instant_add_nanos(t0, 530'000'000));
  EXPECT_TRUE(in.w.caret_visible(in.clock.now()));
  in.clock.advance_millis(530);
  EXPECT_FALSE(in.w.caret_visible(in.clock.now()));
  EXPECT_EQ(in.w.next_repaint_deadline(), qc::instant_add_nanos(t0, 1'060'000'000));
  in.clock.advance_millis(530);
  EXPECT_TRUE(in.w.caret_visible(in.clock.now()));
  in.clock.advance_millis(600);
  EXPECT_TRUE(in.w.on_key_command(qc::kKeyHome));  // activity restarts the cycle
  EXPECT_TRUE(in.w.caret_visible(in.clock.now()));
  EXPECT_EQ(in.w.caret_blink_start, in.clock.now());
  in.w.set_window_focused(false);
  EXPECT_FALSE(in.w.next_repaint_deadline().has_value());
  // Losing focus drops the selection unless it is kept.
  in.w.anchor_ = 2;
  in.w.set_focused(false);
  EXPECT_FALSE(in.w.anchor_.has_value());
  in.w.keeps_selection_on_blur = true;
  in.w.set_focused(true);
  in.w.anchor_ = 2;
  in.w.set_focused(false);
  EXPECT_EQ(in.w.anchor_, std::optional<std::uint64_t>(2));
}


// --- through the controller ------------------------------------------------------

TEST(TextInputController, TypingSpaceAndInputMethodSequences) {
  qc::Controller c{kMetrics};
  const auto [id, w] = qc::testing::mount(c, std::nullopt, frame_px(300, 40), std::make_unique<QuorrelTextInput>());
  qc::controller_flush_layout(c);
  ASSERT_TRUE(qc::controller_focus_widget(c, id));
  // The space key is not a command of the input: the controller offers " "
  // once as text.
  const std::uint64_t measure = c.measure_generation;
  EXPECT_TRUE(qc::controller_dispatch_text(c, "a"));
  EXPECT_TRUE(qc::controller_dispatch_key_command(c, qc::kKeySpace));
  EXPECT_TRUE(qc::controller_dispatch_text(c, "b"));
  EXPECT_EQ(w->text_value(), "a b");
  // Typing repaints the input but leaves what it measures: a dialog holding
  // it keeps its measurement.
  EXPECT_EQ(c.measure_generation, measure);
  // Two letters, then three, then a CJK commit.
  EXPECT_TRUE(qc::controller_dispatch_preedit(c, "ni", std::array<std::uint32_t, 2>{2, 2}));
  EXPECT_TRUE(qc::controller_dispatch_preedit(c, "nih", std::array<std::uint32_t, 2>{3, 3}));
  EXPECT_EQ(w->text_value(), "a bnih");
  const auto area = qc::controller_focused_ime_area(c);
  ASSERT_TRUE(area.has_value());
  EXPECT_NEAR(area->size.x, 2.0f * 2.0f / kMetrics.width_px, 1e-6f);  // 2 logical pixels wide
  EXPECT_TRUE(qc::controller_dispatch_text(c, "\xE6\x97\xA5"));
  EXPECT_EQ(w->text_value(), "a b\xE6\x97\xA5");
  EXPECT_EQ(w->caret(), w->text_value().size());
  const auto sur = w->surrounding_text();
  ASSERT_TRUE(sur.has_value());
  EXPECT_EQ(sur->selection_start, 6u);
  EXPECT_EQ(sur->selection_end, 6u);
}

// --- layout, pointer and caret moves (the real text engine) -----------------------

struct Laid : Input {
  LayoutRect frame = frame_px(300, 40);
  explicit Laid(std::string_view text, bool multiline = false) {
    w = std::move(w).with_multiline(multiline).with_text(text);
    if (multiline) frame = frame_px(300, 104);
    w.set_focused(true);
    (void)w.paint(frame, kMetrics);
  }
  // A point of the text area: `x` logical pixels from its left edge, on the
  // text's vertical centre line (first line for multi-line inputs).
  Vec2 at(float x, float line = 0) const {
    const LayoutRect a = w.text_area(frame, kMetrics);
    const float left = a.center.x - a.size.x / 2;
    const float y = w.multiline ? a.center.y + a.size.y / 2 - (10.0f + 20.0f * line) * 2.0f / 600.0f : a.center.y;
    return {left + x * 2.0f / 800.0f, y};
  }
  // A point just right of the caret position at value offset `off`.
  Vec2 at_offset(std::uint64_t off) {
    const std::uint64_t keep = w.caret_;
    w.caret_ = off;
    const TextInputLayout l = w.layout(frame, kMetrics, false);
    w.caret_ = keep;
    return {l.area.center.x - l.area.size.x / 2 + (l.origin_x_px + l.visual.caret->x + 2.0f) * 2.0f / 800.0f,
            l.area.center.y};
  }
  bool press(Vec2 p) { return w.on_press(p, frame, kMetrics, 0); }
  void release(Vec2 p) { w.on_release(p, frame, kMetrics, 0); }
};

TEST(TextInputPointer, DoubleAndTriplePressesCountByTimeAndDistance) {
  Laid l("hello big world");
  const Vec2 p = l.at_offset(1);  // inside "hello"
  EXPECT_TRUE(l.press(p));
  l.release(p);
  EXPECT_FALSE(l.w.anchor_.has_value());  // a click leaves no selection
  l.clock.advance_millis(300);
  l.press(p);
  l.release(p);
  EXPECT_EQ(l.w.press_count, 2);
  ASSERT_TRUE(l.w.anchor_.has_value());
  EXPECT_EQ(*l.w.anchor_, 0u);
  EXPECT_EQ(l.w.caret(), 5u);  // "hello"
  l.clock.advance_millis(300);
  l.press(p);
  EXPECT_EQ(l.w.press_count, 3);
  EXPECT_EQ(l.w.caret(), 15u);  // the whole line
  l.release(p);
  l.clock.advance_millis(500);  // 500 ms still counts
  l.press(p);
  EXPECT_EQ(l.w.press_count, 3);
  l.release(p);
  l.clock.advance_millis(501);
  l.press(p);
  EXPECT_EQ(l.w.press_count, 1);
  l.release(p);
  l.clock.advance_millis(100);
  l.press(Vec2{p.x + 9.0f * 2.0f / 800.0f, p.y});  // 9 physical pixels away
  EXPECT_EQ(l.w.press_count, 1);
}

TEST(TextInputPointer, WordDragKeepsTheFirstWordAndSpacesAreOneSegment) {
  Laid l("alpha   beta gamma");
  EXPECT_EQ(text_word_at(l.w.text_value(), 6), (ByteRange{5, 8}));   // the run of spaces
  EXPECT_EQ(text_word_at(l.w.text_value(), 18), (ByteRange{13, 18})); // at the end: the last segment
  const Vec2 beta = l.at_offset(9);
  l.press(beta);
  l.clock.advance_millis(100);
  l.press(beta);
  const std::uint64_t bs = *l.w.anchor_, be = l.w.caret();
  EXPECT_EQ(l.w.text_value().substr(bs, be - bs), "beta");
  // Drag right over "gamma", then left over "alpha": "beta" stays selected.
  l.w.on_press_move({}, l.at_offset(15), l.frame, kMetrics, 0);
  EXPECT_EQ(*l.w.anchor_, bs);
  EXPECT_EQ(l.w.caret(), 18u);
  l.w.on_press_move({}, l.at(1), l.frame, kMetrics, 0);
  EXPECT_EQ(*l.w.anchor_, be);
  EXPECT_EQ(l.w.caret(), 0u);
}

TEST(TextInputPointer, MaskedDoublePressSelectsAllButRefusesCopyAndCut) {
  Laid l("hunter2");
  l.w.masked = true;
  (void)l.w.paint(l.frame, kMetrics);
  l.press(l.at(10));
  l.clock.advance_millis(100);
  l.press(l.at(10));
  EXPECT_EQ(l.w.anchor_, std::optional<std::uint64_t>(0));
  EXPECT_EQ(l.w.caret(), 7u);
  EXPECT_FALSE(l.w.on_key_command(qc::kKeyCopy));
  EXPECT_FALSE(l.w.on_key_command(qc::kKeyCut));
  EXPECT_EQ(l.w.text_value(), "hunter2");
  const auto info = l.w.text_selection_info(l.frame, kMetrics);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->actions, (std::vector<std::uint8_t>{2, 3, 4}));
  l.w.masked = false;
  l.w.read_only = true;
  EXPECT_EQ(l.w.text_selection_info(l.frame, kMetrics)->actions, (std::vector<std::uint8_t>{0, 3, 4}));
}

TEST(TextInputPointer, HitTestEdgesAndHandleDragStopsAtTheAnchor) {
  Laid l("abcdef");
  const LayoutRect a = l.w.text_area(l.frame, kMetrics);
  // Left of the frame's text area: column 0; far right: the end.
  EXPECT_EQ(l.w.hit_test({a.center.x - a.size.x, a.center.y}, l.frame, kMetrics).first, 0u);
  EXPECT_EQ(l.w.hit_test({a.center.x + a.size.x, a.center.y}, l.frame, kMetrics).first, 6u);
  l.w.anchor_ = 2;
  l.w.caret_ = 4;
  EXPECT_TRUE(l.w.move_selection_handle(1, l.at(0), l.frame, kMetrics));
  EXPECT_EQ(l.w.caret(), 2u);  // cannot pass the anchor
  EXPECT_FALSE(l.w.anchor_.has_value());
}

TEST(TextInputCaret, VisualStepsCollapseAndVerticalMovesKeepX) {
  Laid l("abc");
  l.w.caret_ = 1;
  EXPECT_TRUE(l.w.on_key_command(qc::kKeyRight));
  EXPECT_EQ(l.w.caret(), 2u);
  EXPECT_TRUE(l.w.on_key_command(qc::kKeyShiftLeft));
  EXPECT_TRUE(l.w.on_key_command(qc::kKeyShiftLeft));
  EXPECT_EQ(l.w.anchor_, std::optional<std::uint64_t>(2));
  EXPECT_EQ(l.w.caret(), 0u);
  // Left collapses to the left end without moving; a second Left cannot move.
  l.w.caret_ = 2;
  l.w.anchor_ = 1;
  EXPECT_TRUE(l.w.on_key_command(qc::kKeyLeft));
  EXPECT_EQ(l.w.caret(), 1u);
  EXPECT_FALSE(l.w.anchor_.has_value());
  EXPECT_TRUE(l.w.on_key_command(qc::kKeyLeft));
  EXPECT_EQ(l.w.caret(), 0u);

  Laid m("wide line here\nab\nanother wide", true);
  m.w.caret_ = 10;  // in "here" on the first line
  EXPECT_FALSE(m.w.on_key_command(qc::kKeyUp));  // first line
  EXPECT_TRUE(m.w.on_key_command(qc::kKeyDown));
  EXPECT_EQ(m.w.caret(), 17u);  // end of the short line "ab"
  EXPECT_TRUE(m.w.on_key_command(qc::kKeyDown));
  // Back at the first Down's x: well inside "another wide", not at column 2.
  EXPECT_GT(m.w.caret(), 18u + 5u);
  EXPECT_LE(m.w.caret(), 18u + 12u);
}

TEST(TextInputCaret, RightToLeftStepsFollowTheScreen) {
  // Hebrew letters are laid out right to left: Left moves forward in memory.
  Laid l("\xD7\x90\xD7\x91\xD7\x92");  // אבג
  l.w.caret_ = 0;
  EXPECT_TRUE(l.w.on_key_command(qc::kKeyLeft));
  EXPECT_EQ(l.w.caret(), 2u);
  EXPECT_TRUE(l.w.icon_on_left() == false || l.w.icon == nullptr);
  l.w.icon_side_flag = true;
  EXPECT_TRUE(l.w.icon_on_left());  // the end of a right-to-left text is its left
}

TEST(TextInputScroll, SingleLineKeepsTheCaretInsideAndHomeScrollsBack) {
  Laid l("");
  for (int i = 0; i < 60; ++i) {
    l.w.insert_text("m");
    (void)l.w.paint(l.frame, kMetrics);
  }
  const TextInputLayout lay = l.w.layout(l.frame, kMetrics, false);
  ASSERT_TRUE(lay.visual.caret.has_value());
  const float caret_on_screen = lay.visual.caret->x + lay.origin_x_px;
  EXPECT_GT(l.w.scroll_x, 0.0f);
  EXPECT_LE(caret_on_screen, l.w.area_w_px - 12.0f + 0.5f);
  EXPECT_TRUE(l.w.on_key_command(qc::kKeyHome));
  (void)l.w.paint(l.frame, kMetrics);
  EXPECT_EQ(l.w.scroll_x, 0.0f);
  Laid s("short");
  EXPECT_EQ(s.w.scroll_x, 0.0f);
}

// A line wider than the area is laid out again at its own width; the caret
// and the selection come from that layout, as for a line that fits.
TEST(TextInputScroll, CaretAndSelectionOfAWideLineComeFromItsOwnWidth) {
  for (const std::string& text : {std::string("fits"), std::string(80, 'm')}) {
    Laid l(text);
    l.w.anchor_ = 0;
    l.w.caret_ = text.size();
    const TextInputLayout lay = l.w.layout(l.frame, kMetrics, true);
    ASSERT_TRUE(lay.visual.caret.has_value()) << text;
    ASSERT_TRUE(lay.visual.content_width.has_value()) << text;
    EXPECT_NEAR(lay.visual.caret->x, *lay.visual.content_width, 0.5f) << text;
    ASSERT_FALSE(lay.visual.selection_rects.empty()) << text;
    EXPECT_NEAR(lay.visual.selection_rects.back().x + lay.visual.selection_rects.back().width,
                *lay.visual.content_width, 0.5f)
        << text;
  }
}

TEST(TextInputScroll, WheelNotchesAndPixelDeltas) {
  std::string many;
  for (int i = 0; i < 30; ++i) many += "line\n";
  Laid l(many, true);
  l.w.set_focused(false);
  l.w.scroll_y = 0;
  (void)l.w.paint(l.frame, kMetrics);
  ASSERT_GT(l.w.max_scroll_y, 100.0f);
  EXPECT_TRUE(l.w.apply_scroll(kMetrics, 0.12f));  // one notch: two lines
  EXPECT_EQ(l.w.scroll_y, 40.0f);
  ASSERT_TRUE(l.w.pending_scroll_notice.has_value());
  EXPECT_NEAR(*l.w.pending_scroll_notice, 40.0f / 600.0f * 2.0f, 1e-6f);
  // A small trackpad delta accumulates until it makes a whole line.
  const float d = 0.01f;  // 0.01 x 0.5 x 600 x 1.85 = 5.55 px
  EXPECT_FALSE(l.w.apply_scroll(kMetrics, d));
  EXPECT_FALSE(l.w.apply_scroll(kMetrics, d));
  EXPECT_FALSE(l.w.apply_scroll(kMetrics, d));
  EXPECT_TRUE(l.w.apply_scroll(kMetrics, d));  // 22.2 px: one line of 20
  EXPECT_EQ(l.w.scroll_y, 60.0f);
  Laid single("x");
  EXPECT_FALSE(single.w.apply_scroll(kMetrics, 0.12f));
}

TEST(TextInputLayoutRequest, QuarterPixelSizesAndOverrides) {
  Input in;
  in.w.font_size_override = 13.0f;
  EXPECT_EQ(in.w.text_input_layout_request("x", 100, 10, 1.5f).font_size, 19.5f);
  EXPECT_EQ(in.w.text_input_layout_request("x", 100, 10, 1.33f).font_size, 17.25f);
  in.w.line_height_override = 5.0f;  // below the font size: raised to it
  EXPECT_EQ(in.w.text_input_layout_request("x", 100, 10, 1.0f).line_height, 13.0f);
  const auto r = in.w.text_input_layout_request("x", 0.3f, 0.0f, 1.0f);
  EXPECT_EQ(r.width_limit, 1.0f);
  EXPECT_EQ(r.height_limit, 13.0f);
  EXPECT_EQ(r.wrap_mode, 0);
  in.w.direction_mode = 1;
  EXPECT_EQ(in.w.text_input_layout_request("", 1, 1, 1).h_align, 4);
  // The visual caret step lays the text out with the very same request.
  in.w.set_multiline(true);
  (void)in.w.paint(frame_px(200, 100), kMetrics);
  const auto own = in.w.own_layout_request("abc");
  ASSERT_TRUE(own.has_value());
  const auto step = quorrel_renderer::text::text_input_step_request(in.w, "abc", {});
  EXPECT_EQ(step.font_size, own->font_size);
  EXPECT_EQ(step.width_limit, own->width_limit);
  EXPECT_EQ(step.height_limit, own->height_limit);
  EXPECT_EQ(step.wrap_mode, 3);
}


// --- boundaries against the Unicode test files ------------------------------------

struct BreakCase {
  std::string text;
  std::set<std::uint64_t> breaks;  // byte offsets
  std::vector<char32_t> cps;
};

// Parses a UCD break test file ("÷ 0061 × 0301 ÷ # ..."); empty when the
// file is missing.
std::vector<BreakCase> read_break_tests(const char* path) {
  std::vector<BreakCase> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream ls(line);
    std::string tok;
    BreakCase c;
    while (ls >> tok) {
      if (tok == "\xC3\xB7") {
        c.breaks.insert(c.text.size());
      } else if (tok != "\xC3\x97") {
        const auto cp = static_cast<char32_t>(std::stoul(tok, nullptr, 16));
        c.cps.push_back(cp);
        daxo::append_utf8(c.text, cp);
      }
    }
    if (!c.cps.empty()) out.push_back(std::move(c));
  }
  return out;
}

// Lines the test file's plain rules do not decide as ICU does: scripts ICU
// segments with dictionaries, and the colon, which ICU's root rules (from
// CLDR) do not count as a letter joiner ("a:b" is three segments there).
bool tailored(char32_t cp) {
  if (cp == U':') return true;
  return (cp >= 0x0E00 && cp <= 0x0EFF) || (cp >= 0x1000 && cp <= 0x109F) || (cp >= 0x1780 && cp <= 0x17FF) ||
         (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF);
}

TEST(TextBoundaries, GraphemeClustersMatchTheUnicodeTestFile) {
  const auto cases = read_break_tests("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  if (cases.empty()) GTEST_SKIP() << "unicode-data's GraphemeBreakTest.txt is not installed";
  std::size_t checked = 0;
  for (const BreakCase& c : cases) {
    // Lone surrogates cannot be written as UTF-8; those lines are skipped.
    if (!daxo::is_valid_utf8(c.text)) continue;
    for (std::uint64_t off = 0; off <= c.text.size(); ++off) {
      if (off < c.text.size() && (static_cast<unsigned char>(c.text[off]) & 0xC0) == 0x80) continue;
      const std::uint64_t floor = *std::prev(c.breaks.upper_bound(off));
      const std::uint64_t ceil = *c.breaks.lower_bound(off);
      ASSERT_EQ(text_grapheme_boundary(c.text, off), floor) << testing::PrintToString(c.text) << " at " << off;
      ASSERT_EQ(text_next_grapheme_boundary(c.text, off), ceil) << testing::PrintToString(c.text) << " at " << off;
      if (off < c.text.size()) {
        ASSERT_EQ(text_grapheme_end(c.text, off), *c.breaks.upper_bound(floor)) << testing::PrintToString(c.text);
      }
      if (off > 0) {
        ASSERT_EQ(text_prev_grapheme_boundary(c.text, ceil), *std::prev(c.breaks.lower_bound(ceil)));
      }
    }
    EXPECT_EQ(text_grapheme_count(c.text), c.breaks.size() - 1);
    ++checked;
  }
  EXPECT_GT(checked, 600u);
}

TEST(TextBoundaries, WordSegmentsMatchTheUnicodeTestFile) {
  const auto cases = read_break_tests("/usr/share/unicode/auxiliary/WordBreakTest.txt");
  if (cases.empty()) GTEST_SKIP() << "unicode-data's WordBreakTest.txt is not installed";
  std::size_t checked = 0, skipped = 0;
  for (const BreakCase& c : cases) {
    if (!daxo::is_valid_utf8(c.text)) continue;
    if (std::any_of(c.cps.begin(), c.cps.end(), tailored)) {
      ++skipped;
      continue;
    }
    for (std::uint64_t off = 0; off < c.text.size(); ++off) {
      if ((static_cast<unsigned char>(c.text[off]) & 0xC0) == 0x80) continue;
      const std::uint64_t g = text_grapheme_boundary(c.text, off);
      const std::uint64_t start = *std::prev(c.breaks.upper_bound(g));
      const std::uint64_t end = *c.breaks.upper_bound(g);
      ASSERT_EQ(text_word_at(c.text, off), (ByteRange{start, end})) << testing::PrintToString(c.text) << " at " << off;
    }
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
  // The lines left out: dictionary scripts (Thai, Lao, Myanmar, Khmer, kana,
  // Han) and the colon's (392 of the 1823 in Unicode 15.0).
  RecordProperty("skipped_lines", static_cast<int>(skipped));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_text_input
