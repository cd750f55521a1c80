#include <gtest/gtest.h>

#include <vector>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"

namespace daxo::quorrel_widgets::quorrel_input_button {
namespace {

namespace qc = quorrel_controller;

constexpr ViewportMetrics kMetrics{800.0f, 600.0f, 1.0f};
LayoutRect frame_px(float w, float h) { return LayoutRect{{0, 0}, {w * 2.0f / 800.0f, h * 2.0f / 600.0f}}; }

struct Button {
  ManualClock clock;
  QuorrelInputButton b{clock.clock()};
  std::vector<InputButtonEvent> events;
  int activations = 0;
  Button() {
    b.on_change = ChangeCallback(std::function<void(InputButtonEvent)>([this](InputButtonEvent e) {
      events.push_back(std::move(e));
    }));
    b.on_activated = ActivatedCallback(std::function<void()>([this] { ++activations; }));
  }
  void set(std::string v) { *b.value.borrow_mut() = std::move(v); }
};

TEST(InputButtonText, DisplayTextByKind) {
  struct Case {
    InputButtonKind kind;
    std::string caption, value, placeholder, want;
    bool muted;
  };
  const std::vector<Case> cases = {
      {InputButtonKind::Value, "", "#1a2B3c", "", "Colour (#1a2B3c)", false},
      {InputButtonKind::Value, "", "#1a2B3", "", "#1a2B3", false},
      {InputButtonKind::Value, "Tag", "", "", "Tag", false},
      {InputButtonKind::Value, "Tag", "x", "", "Tag (x)", false},
      {InputButtonKind::Options, "", "zz", "Pick", "zz", false},
      {InputButtonKind::Options, "", "b", "Pick", "Bee", false},
      {InputButtonKind::Options, "", " ", "Pick", "Pick", false},  // the placeholder, in the text colour
      {InputButtonKind::Custom, "", " ", "Pick", "Pick", true},
  };
  for (const Case& c : cases) {
    Button t;
    t.b.kind = c.kind;
    t.b.caption = c.caption;
    t.b.placeholder = c.placeholder;
    t.b.options = {{"Ay", "a"}, {"Bee", "b"}};
    t.set(c.value);
    const auto [text, colour] = input_button_display_text(t.b);
    EXPECT_EQ(text, c.want) << c.value;
    EXPECT_EQ(colour, c.muted ? t.b.placeholder_colour : t.b.text_colour) << c.value;
  }
}

TEST(InputButtonText, NumbersAreStrictAndClamped) {
  struct Case {
    const char* value;
    std::int32_t want;
  };
  // minimum 10, maximum 1 (ordered before use), default 0 (clamped to 1).
  for (const Case& c : std::vector<Case>{{"0", 1}, {"+5", 5}, {" 7 ", 7}, {"-", 1}, {"5a", 1}, {"99999999999", 1},
                                         {"11", 10}, {"", 1}, {"+", 1}, {"--1", 1}}) {
    Button t;
    t.b.kind = InputButtonKind::Number;
    t.b.minimum = 10;
    t.b.maximum = 1;
    t.set(c.value);
    EXPECT_EQ(input_button_number(t.b), c.want) << c.value;
  }
  EXPECT_EQ(parse_i32_strict("-2147483648"), std::optional<std::int32_t>(-2147483647 - 1));
  EXPECT_EQ(parse_i32_strict("2147483648"), std::nullopt);
  EXPECT_EQ(digits_only("+44 (0) 20\xD9\xA3"), "44020");  // Arabic-Indic digits are dropped
}

TEST(InputButtonText, DatesShowTheirLocalForm) {
  Button t;
  t.b.kind = InputButtonKind::Date;
  EXPECT_EQ(input_button_date_text(t.b, "2025-03-07"), "07 Mar 2025");
  EXPECT_EQ(input_button_date_text(t.b, "next week"), "next week");
  EXPECT_EQ(input_button_date_text(t.b, "2024-02-30"), "2024-02-30");
}

TEST(InputButtonEvents, ReportingKindsSwitchAndSaturatingCounters) {
  Button t;
  const LayoutRect f = frame_px(200, 40);
  t.set("v");
  EXPECT_TRUE(t.b.on_activate({0, 0}, f, kMetrics));
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(std::get<ValueActivated>(t.events[0]).value, "v");
  EXPECT_EQ(t.activations, 1);
  EXPECT_FALSE(t.b.on_activate({1.0f, 1.0f}, f, kMetrics));  // outside
  t.b.kind = InputButtonKind::Switch;
  *t.b.switch_version.borrow_mut() = std::numeric_limits<std::uint64_t>::max();
  t.b.on_activate({0, 0}, f, kMetrics);
  EXPECT_TRUE(std::get<SwitchToggled>(t.events[1]).on);
  EXPECT_EQ(*t.b.switch_version.borrow(), std::numeric_limits<std::uint64_t>::max());
  t.b.kind = InputButtonKind::DateTime;
  t.b.label = "Starts";
  t.b.alternate = AlternateText{"All day", 3, 4, 0};
  t.b.on_activate({0, 0}, f, kMetrics);
  EXPECT_EQ(std::get<DateSet>(t.events[2]).number, 3);  // the switch is on
  t.b.enabled = false;
  EXPECT_FALSE(t.b.on_activate({0, 0}, f, kMetrics));
  EXPECT_EQ(t.activations, 3);
}

TEST(InputButtonNumber, TypingCommitAndEscape) {
  Button t;
  const LayoutRect f = frame_px(240, 40);
  t.b.kind = InputButtonKind::Number;
  t.b.minimum = 1;
  t.b.maximum = 10;
  t.b.default_value = 4;
  t.set("7");
  EXPECT_FALSE(t.b.on_key_command(qc::kKeyEnter));  // not typing yet
  ASSERT_TRUE(t.b.on_activate({0, 0}, f, kMetrics));
  EXPECT_TRUE(t.b.editing);
  EXPECT_TRUE(t.b.accepts_text_input());
  EXPECT_EQ(t.b.editor.text_value(), "7");
  EXPECT_FALSE(t.b.insert_text("abc"));  // digits and "-" only
  EXPECT_TRUE(t.b.on_key_command(qc::kKeyBackspace));
  EXPECT_TRUE(t.b.insert_text("-"));
  EXPECT_TRUE(t.b.on_key_command(qc::kKeyEnter));  // a lone "-": the default
  EXPECT_FALSE(t.b.editing);
  EXPECT_EQ(input_button_value_text(t.b.value), "4");
  ASSERT_EQ(t.events.size(), 1u);
  const NumberSet& n = std::get<NumberSet>(t.events[0]);
  EXPECT_EQ(n.number, 4);
  EXPECT_EQ(n.label, "Value");
  EXPECT_EQ(*t.b.value_version.borrow(), 1u);
  // Escape abandons the typed text and reports nothing.
  t.b.on_activate({0, 0}, f, kMetrics);
  t.b.insert_text("9");
  EXPECT_TRUE(t.b.on_key_command(qc::kKeyEscape));
  EXPECT_EQ(input_button_value_text(t.b.value), "4");
  EXPECT_EQ(t.b.editor.text_value(), "4");
  EXPECT_EQ(t.events.size(), 1u);
  // Losing focus while typing commits.
  t.b.set_focused(true);
  t.b.on_activate({0, 0}, f, kMetrics);
  t.b.on_key_command(qc::kKeySelectAll);
  t.b.insert_text("12");
  EXPECT_TRUE(t.b.set_focused(false));
  EXPECT_EQ(input_button_value_text(t.b.value), "10");
  EXPECT_FALSE(t.b.editor.focused);
}

TEST(InputButtonNumber, TypingThroughTheControllerWithTheEditorFrame) {
  qc::Controller c{kMetrics};
  ManualClock clock;
  auto box = std::make_unique<QuorrelInputButton>(clock.clock());
  box->kind = InputButtonKind::Number;
  const auto [id, b] = qc::testing::mount(c, std::nullopt, frame_px(240, 40), std::move(box));
  qc::controller_flush_layout(c);
  ASSERT_TRUE(qc::controller_focus_widget(c, id));
  // Enter is not a command of a button that is not typing: the controller
  // activates it, which starts typing.
  ASSERT_TRUE(qc::controller_dispatch_key_command(c, qc::kKeyEnter));
  ASSERT_TRUE(b->editing);
  EXPECT_TRUE(qc::controller_focused_accepts_text(c));
  EXPECT_TRUE(qc::controller_dispatch_text(c, "5"));
  // The input method's area lies inside the editor rectangle, in the
  // button's frame.
  const auto area = qc::controller_focused_ime_area(c);
  ASSERT_TRUE(area.has_value());
  const LayoutRect er = input_button_layout_parts(*b, frame_px(240, 40), kMetrics);
  EXPECT_GE(area->center.x, er.center.x - er.size.x / 2);
  EXPECT_LE(area->center.x, er.center.x + er.size.x / 2);
  EXPECT_TRUE(qc::controller_dispatch_key_command(c, qc::kKeyEnter));
  EXPECT_EQ(input_button_value_text(b->value), "5");
  // A tap starts typing and keeps the focus (the activation must not take
  // it away, which would commit at once).
  ASSERT_TRUE(qc::controller_dispatch_tap_at_point(c, {0, 0}));
  EXPECT_TRUE(b->editing);
  EXPECT_EQ(c.focused, std::optional<qc::WidgetId>(id));
}

TEST(InputButtonPointer, HoverPressCancelAndDisabled) {
  Button t;
  const LayoutRect f = frame_px(200, 40);
  EXPECT_TRUE(t.b.on_press({0, 0}, f, kMetrics, 0));
  EXPECT_TRUE(t.b.hovered && t.b.pressed);
  EXPECT_TRUE(t.b.on_press_move({}, {1, 1}, f, kMetrics, 0));
  EXPECT_FALSE(t.b.hovered || t.b.pressed);
  t.b.on_press({0, 0}, f, kMetrics, 0);
  EXPECT_FALSE(t.b.on_release({0, 0}, f, kMetrics, 0));  // activation comes from the tap
  EXPECT_TRUE(t.b.hovered);
  EXPECT_FALSE(t.b.pressed);
  EXPECT_EQ(t.b.cursor_at({0, 0}, f, kMetrics), 1);
  EXPECT_TRUE(t.b.cancel_press());
  EXPECT_FALSE(t.b.hovered);
  t.b.enabled = false;
  EXPECT_FALSE(t.b.on_press({0, 0}, f, kMetrics, 0));
  EXPECT_EQ(t.b.cursor_at({0, 0}, f, kMetrics), 0);
  t.b.focused = t.b.hovered = true;
  EXPECT_TRUE(t.b.set_focused(true));
  EXPECT_FALSE(t.b.focused || t.b.hovered);
}

TEST(InputButtonLayout, EditorRectangleAndSwitchHeight) {
  Button t;
  t.b.kind = InputButtonKind::Number;
  t.b.number_label = " ";  // blank: "Value"
  const LayoutRect wide = input_button_layout_parts(t.b, frame_px(300, 40), kMetrics);
  const LayoutRect narrow = input_button_layout_parts(t.b, frame_px(60, 40), kMetrics);
  // Wide: the editor starts after the label; narrow: over it, at the left edge.
  EXPECT_GT(wide.center.x - wide.size.x / 2, -150 * 2.0f / 800.0f + 14 * 2.0f / 800.0f + 1e-4f);
  EXPECT_NEAR(narrow.center.x - narrow.size.x / 2, -30 * 2.0f / 800.0f + 14 * 2.0f / 800.0f, 1e-5f);
  EXPECT_NEAR(wide.size.y, 40 * 0.76f * 2.0f / 600.0f, 1e-5f);
  t.b.kind = InputButtonKind::Switch;
  EXPECT_EQ(t.b.content_height_for_width(kMetrics, 300), 40.0f);
  t.b.wrap = true;
  t.set("A switch text long enough to wrap over several lines in a narrow button of this dialog");
  EXPECT_GT(*t.b.content_height_for_width(kMetrics, 200), 40.0f);
  EXPECT_EQ(t.b.preferred_width(kMetrics), 160.0f);
  EXPECT_EQ(t.b.dialog_row_height(), 40.0f);
}

TEST(InputButtonPaint, InlineOrFloatingLabelAndDisabledVeil) {
  Button t;
  t.b.kind = InputButtonKind::Telephone;
  t.b.label = "Telephone";
  t.set("+44 20 7946 0000");
  const auto texts = [&](float width) {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& p : t.b.paint(frame_px(width, 44), kMetrics).texts) out.emplace_back(p.text.str(), p.font_size);
    return out;
  };
  // Wide: the label inline in the body size; narrow: a 10 px caption.
  auto wide = texts(360);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], (std::pair<std::string, float>{"Telephone", 14.0f}));
  EXPECT_EQ(wide[1].second, 12.0f);
  auto narrow = texts(150);
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[0], (std::pair<std::string, float>{"Telephone", 10.0f}));
  EXPECT_EQ(texts(360), wide);  // widened again: inline again
  // Disabled: texts at 55 % alpha and a grey veil last.
  t.b.enabled = false;
  const PaintList l = t.b.paint(frame_px(360, 44), kMetrics);
  EXPECT_EQ(l.texts[0].colour >> 24, static_cast<std::uint32_t>(255 * 0.55f));
  ASSERT_FALSE(l.rects.empty());
  EXPECT_FLOAT_EQ(l.rects.back().fill[3], 0.24f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_input_button
