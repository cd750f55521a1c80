#include <gtest/gtest.h>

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

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_text_input
