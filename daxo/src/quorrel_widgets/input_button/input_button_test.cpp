/*
 * Tests the input button in two layers. The first part drives a bare button through its own
 * methods and checks texts, events, typing, layout and paint. The second part mounts it on a
 * controller with an overlay runtime, opens the option, date, telephone and list pickers, and
 * presses their buttons by label. Outcomes are mostly read from the shared value cell, its version
 * counter and the recorded events, which together tell a stored change from a mere report.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/input_button/calling_codes.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_input_button {
namespace {

namespace qc = quorrel_controller;

constexpr ViewportMetrics kMetrics{800.0f, 600.0f, 1.0f};
// Turns pixels into the viewport's units, in which the full width and height are 2 and the origin
// is the centre. A 200 by 40 px frame becomes 0.5 wide and about 0.133 high, so {0, 0} hits its
// middle.
LayoutRect frame_px(float w, float h) { return LayoutRect{{0, 0}, {w * 2.0f / 800.0f, h * 2.0f / 600.0f}}; }

// A button with no controller behind it. The callbacks record into this object through a captured
// this, so it has to stay where it was built. The clock is declared before the button because the
// button is constructed from it.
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
  // Writes the cell directly and leaves the version counter alone, so a later count reflects just
  // what the button did.
  void set(std::string v) { *b.value.borrow_mut() = std::move(v); }
};

// Each row sets up one button and names the text it should show. A value of "#" and six hex digits
// is announced as a colour, while five digits are shown as they are. An option value is replaced
// by its label, so "b" reads "Bee"; an unknown "zz" stays.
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
    // The label comes first and the value second in an option; the cases above store the value and
    // expect the label.
    t.b.options = {{"Ay", "a"}, {"Bee", "b"}};
    t.set(c.value);
    const auto [text, colour] = input_button_display_text(t.b);
    EXPECT_EQ(text, c.want) << c.value;
    EXPECT_EQ(colour, c.muted ? t.b.placeholder_colour : t.b.text_colour) << c.value;
  }
}

// Checks that a number is accepted as a whole or not at all: "5a" gives the default instead of 5.
// "99999999999" does not fit 32 bits, so it too gives the default, clamped to 1, and not the upper
// limit 10. "11" does parse and is clamped to 10.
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
  // The smallest 32-bit number is written as a subtraction because 2147483648 on its own does not
  // fit an int. The next line goes one past the largest value and expects no result.
  EXPECT_EQ(parse_i32_strict("-2147483648"), std::optional<std::int32_t>(-2147483647 - 1));
  EXPECT_EQ(parse_i32_strict("2147483648"), std::nullopt);
  EXPECT_EQ(digits_only("+44 (0) 20\xD9\xA3"), "44020");  // Arabic-Indic digits are dropped
}

// A real date is shown in its display form. Text that is no date is passed through unchanged, and
// so is 2024-02-30: it has the right shape, but February 2024 ends on the 29th.
TEST(InputButtonText, DatesShowTheirLocalForm) {
  Button t;
  t.b.kind = InputButtonKind::Date;
  EXPECT_EQ(input_button_date_text(t.b, "2025-03-07"), "07 Mar 2025");
  EXPECT_EQ(input_button_date_text(t.b, "next week"), "next week");
  EXPECT_EQ(input_button_date_text(t.b, "2024-02-30"), "2024-02-30");
}

// One button is switched from kind to kind, so the events pile up in a single list and the indexes
// 0, 1 and 2 follow the order of the accepted activations.
TEST(InputButtonEvents, ReportingKindsSwitchAndSaturatingCounters) {
  Button t;
  const LayoutRect f = frame_px(200, 40);
  t.set("v");
  EXPECT_TRUE(t.b.on_activate({0, 0}, f, kMetrics));
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(std::get<ValueActivated>(t.events[0]).value, "v");
  EXPECT_EQ(t.activations, 1);
  // {1, 1} is the corner of the viewport, far outside a frame that reaches 0.25 to the side. The
  // refused tap adds no event, which is why the switch event comes next at index 1.
  EXPECT_FALSE(t.b.on_activate({1.0f, 1.0f}, f, kMetrics));  // outside
  t.b.kind = InputButtonKind::Switch;
  *t.b.switch_version.borrow_mut() = std::numeric_limits<std::uint64_t>::max();
  t.b.on_activate({0, 0}, f, kMetrics);
  EXPECT_TRUE(std::get<SwitchToggled>(t.events[1]).on);
  // The counter was set to its largest value before the toggle and has to stay there. Wrapping to
  // 0 would make the newest state look like the oldest.
  EXPECT_EQ(*t.b.switch_version.borrow(), std::numeric_limits<std::uint64_t>::max());
  t.b.kind = InputButtonKind::DateTime;
  t.b.label = "Starts";
  t.b.alternate = AlternateText{"All day", 3, 4, 0};
  t.b.on_activate({0, 0}, f, kMetrics);
  // The switch was turned on two steps earlier and stays on through the change of kind, so the
  // report carries the 3 from the alternate text.
  EXPECT_EQ(std::get<DateSet>(t.events[2]).number, 3);  // the switch is on
  t.b.enabled = false;
  EXPECT_FALSE(t.b.on_activate({0, 0}, f, kMetrics));
  // Three activations: the value, switch and date-time taps. The tap outside and the one on the
  // disabled button are not counted.
  EXPECT_EQ(t.activations, 3);
}

// Walks through the three ways out of typing: Enter commits, Escape discards and losing the focus
// commits. The value carries over from step to step, so the order of the blocks matters.
TEST(InputButtonNumber, TypingCommitAndEscape) {
  Button t;
  const LayoutRect f = frame_px(240, 40);
  t.b.kind = InputButtonKind::Number;
  t.b.minimum = 1;
  t.b.maximum = 10;
  t.b.default_value = 4;
  t.set("7");
  // Enter is refused while the button is not typing, which leaves the key free for the controller
  // to treat as an activation.
  EXPECT_FALSE(t.b.on_key_command(qc::kKeyEnter));  // not typing yet
  ASSERT_TRUE(t.b.on_activate({0, 0}, f, kMetrics));
  EXPECT_TRUE(t.b.editing);
  EXPECT_TRUE(t.b.accepts_text_input());
  EXPECT_EQ(t.b.editor.text_value(), "7");
  EXPECT_FALSE(t.b.insert_text("abc"));  // digits and "-" only
  // Backspace removes the "7" the editor started with, so the "-" typed next stands alone and
  // cannot be read as a number.
  EXPECT_TRUE(t.b.on_key_command(qc::kKeyBackspace));
  EXPECT_TRUE(t.b.insert_text("-"));
  EXPECT_TRUE(t.b.on_key_command(qc::kKeyEnter));  // a lone "-": the default
  EXPECT_FALSE(t.b.editing);
  EXPECT_EQ(input_button_value_text(t.b.value), "4");
  ASSERT_EQ(t.events.size(), 1u);
  const NumberSet& n = std::get<NumberSet>(t.events[0]);
  EXPECT_EQ(n.number, 4);
  EXPECT_EQ(n.label, "Value");
  // One commit, one version step. The keystrokes before it did not touch the counter.
  EXPECT_EQ(*t.b.value_version.borrow(), 1u);
  // Escape abandons the typed text and reports nothing.
  t.b.on_activate({0, 0}, f, kMetrics);
  t.b.insert_text("9");
  EXPECT_TRUE(t.b.on_key_command(qc::kKeyEscape));
  EXPECT_EQ(input_button_value_text(t.b.value), "4");
  // The editor is put back to the stored "4" as well, so the abandoned "9" cannot turn up when
  // typing starts again.
  EXPECT_EQ(t.b.editor.text_value(), "4");
  EXPECT_EQ(t.events.size(), 1u);
  // Losing focus while typing commits.
  t.b.set_focused(true);
  t.b.on_activate({0, 0}, f, kMetrics);
  // Selecting all makes the typed text replace the stored "4" instead of being added to it. The
  // resulting 12 lies above the maximum and is committed as 10.
  t.b.on_key_command(qc::kKeySelectAll);
  t.b.insert_text("12");
  EXPECT_TRUE(t.b.set_focused(false));
  EXPECT_EQ(input_button_value_text(t.b.value), "10");
  EXPECT_FALSE(t.b.editor.focused);
}

// Repeats the typing through the controller's focus, key, text and tap dispatch, to check that the
// button's return values make the controller do the right thing.
TEST(InputButtonNumber, TypingThroughTheControllerWithTheEditorFrame) {
  qc::Controller c{kMetrics};
  ManualClock clock;
  auto box = std::make_unique<QuorrelInputButton>(clock.clock());
  box->kind = InputButtonKind::Number;
  // The controller takes over the widget, and b is a plain pointer for looking into it. It is
  // usable while the controller c exists.
  const auto [id, b] = qc::testing::mount(c, std::nullopt, frame_px(240, 40), std::move(box));
  // Layout has to run before focus and taps, which work with the frames it assigns.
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
  // Computed from the same frame the button was mounted with, so the editor rectangle and the
  // input method's area can be compared directly.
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
  // Moving out to the corner clears both flags together, so coming back does not resume the old
  // press.
  EXPECT_TRUE(t.b.on_press_move({}, {1, 1}, f, kMetrics, 0));
  EXPECT_FALSE(t.b.hovered || t.b.pressed);
  t.b.on_press({0, 0}, f, kMetrics, 0);
  // The release returns false although it ends the press. Hovering stays, since the pointer is
  // still over the button.
  EXPECT_FALSE(t.b.on_release({0, 0}, f, kMetrics, 0));  // activation comes from the tap
  EXPECT_TRUE(t.b.hovered);
  EXPECT_FALSE(t.b.pressed);
  EXPECT_EQ(t.b.cursor_at({0, 0}, f, kMetrics), 1);
  EXPECT_TRUE(t.b.cancel_press());
  EXPECT_FALSE(t.b.hovered);
  t.b.enabled = false;
  EXPECT_FALSE(t.b.on_press({0, 0}, f, kMetrics, 0));
  EXPECT_EQ(t.b.cursor_at({0, 0}, f, kMetrics), 0);
  // The flags are forced on to imitate a button that was disabled while focused and hovered.
  // Asking for focus then returns true because the state changed, and the change is that both
  // flags are cleared.
  t.b.focused = t.b.hovered = true;
  EXPECT_TRUE(t.b.set_focused(true));
  EXPECT_FALSE(t.b.focused || t.b.hovered);
}

// Checks where the number editor sits at two widths and how high a switch becomes when its text
// wraps. The expected values are pixels converted with the same factors as in frame_px.
TEST(InputButtonLayout, EditorRectangleAndSwitchHeight) {
  Button t;
  t.b.kind = InputButtonKind::Number;
  t.b.number_label = " ";  // blank: "Value"
  const LayoutRect wide = input_button_layout_parts(t.b, frame_px(300, 40), kMetrics);
  const LayoutRect narrow = input_button_layout_parts(t.b, frame_px(60, 40), kMetrics);
  // Wide: the editor starts after the label; narrow: over it, at the left edge.
  EXPECT_GT(wide.center.x - wide.size.x / 2, -150 * 2.0f / 800.0f + 14 * 2.0f / 800.0f + 1e-4f);
  // The left edge of a 60 px frame is at -30 px, or -0.075. With 14 px of padding, 0.035, the
  // editor starts at -0.04. In the wide case the same sum is a lower bound, as the label takes up
  // room first.
  EXPECT_NEAR(narrow.center.x - narrow.size.x / 2, -30 * 2.0f / 800.0f + 14 * 2.0f / 800.0f, 1e-5f);
  // The editor takes 76 % of the 40 px height: 30.4 px, or about 0.101 in viewport units.
  EXPECT_NEAR(wide.size.y, 40 * 0.76f * 2.0f / 600.0f, 1e-5f);
  t.b.kind = InputButtonKind::Switch;
  // One line keeps the standard height of 40. The wrapped text below has to need more than that at
  // a width of 200.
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
  // The one button is painted at several widths, so the helper also shows whether a narrow paint
  // leaves anything behind that changes the next wide one.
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
  // The top eight bits of a colour are its alpha. 255 * 0.55 is 140.25, and the cast drops the
  // fraction to give 140.
  EXPECT_EQ(l.texts[0].colour >> 24, static_cast<std::uint32_t>(255 * 0.55f));
  ASSERT_FALSE(l.rects.empty());
  // The veil has to be the last rectangle, as an earlier one would be covered by those painted
  // after it.
  EXPECT_FLOAT_EQ(l.rects.back().fill[3], 0.24f);
}


// --- the option-list picker on the overlay runtime ----------------------------------

namespace ov = quorrel_overlay::runtime;

// A picker button of `kind` on a real controller and overlay runtime.
struct PickerFixture {
  // The callback below captures this, so a fixture is used in place and not moved. Both the
  // controller and the overlay handles are needed because a dialog is opened through the handles
  // and then mounted in the controller.
  qc::Controller c{kMetrics};
  ov::OverlayHandles handles = ov::app_runtime_new();
  ManualClock clock;
  qc::WidgetId id = 0;
  QuorrelInputButton* b = nullptr;
  std::vector<InputButtonEvent> events;
  explicit PickerFixture(InputButtonKind kind = InputButtonKind::Options) {
    auto box = std::make_unique<QuorrelInputButton>(clock.clock());
    box->kind = kind;
    // Two labels share the beginning "Ber", so a search can be seen to keep some rows and drop
    // others.
    box->options = {{"Berlin", "ber"}, {"Bern", "brn"}, {"Oslo", "osl"}};
    box->overlay = handles;
    box->on_change = ChangeCallback(std::function<void(InputButtonEvent)>([this](InputButtonEvent e) {
      events.push_back(std::move(e));
    }));
    auto m = qc::testing::mount(c, std::nullopt, frame_px(240, 44), std::move(box));
    id = m.first;
    b = m.second;
    qc::controller_flush_layout(c);
  }
  // The overlay pass comes first because it builds or removes dialogs; the layout after it gives
  // the new widgets their frames. Measuring or pressing a widget without this would work on
  // missing or outdated frames.
  void pass() {
    ov::overlay_runtime_frame_pass(handles, c);
    qc::controller_flush_layout(c);
  }
  // Activates the button and builds its dialog.
  void open() {
    // A failed ASSERT leaves just this helper and not the test that called it, so the tests check
    // what they look up in the dialog as well.
    ASSERT_TRUE(qc::controller_activate_widget_at(c, id, {0, 0}));
    pass();
  }
  std::vector<qc::WidgetId> dialog_widgets() {
    std::vector<qc::WidgetId> all;
    // The lock covers reading the overlay stack. The ids are returned as a copy, and the callers
    // look the widgets up after it has been released.
    std::lock_guard lock(handles.runtime->m);
    if (!handles.runtime->rt.stack.empty()) qc::controller_collect_subtree_ids(c, handles.runtime->rt.stack[0].surface, all);
    return all;
  }
  template <class W>
  W* find() {
    // Returns the first widget of the wanted type in the bottom dialog. The pointer belongs to the
    // controller and must not be used once the dialog has closed.
    for (qc::WidgetId w : dialog_widgets())
      if (auto* x = dynamic_cast<W*>(c.widget(w))) return x;
    return nullptr;
  }
  // The width in pixels of the first dialog widget of type W (-1 when none).
  template <class W>
  float width_px() {
    // Frame sizes are in viewport units, where 2 is the full width, so a size of 0.5 comes out as
    // 200 px.
    for (qc::WidgetId w : dialog_widgets())
      if (dynamic_cast<W*>(c.widget(w)) != nullptr) return qc::controller_widget_frame(c, w)->size.x * kMetrics.width_px / 2;
    return -1;
  }
  // The dialog's button or list row with this text (0 when none).
  qc::WidgetId labelled(std::string_view text) {
    for (qc::WidgetId w : dialog_widgets()) {
      if (auto* btn = dynamic_cast<quorrel_button::QuorrelButton*>(c.widget(w)); btn && btn->label == text) return w;
      if (auto* t = dynamic_cast<quorrel_list_tile::QuorrelListTile*>(c.widget(w)); t && t->title == text) return w;
    }
    return 0;
  }
  // Activates that widget where it lies, then runs the overlay pass.
  void press(std::string_view text) {
    // The widget is looked up by its text for each press, since ids from an earlier dialog may no
    // longer exist. Activating at the centre of its frame requires that layout has run.
    const qc::WidgetId w = labelled(text);
    ASSERT_NE(w, 0u) << text;
    ASSERT_TRUE(qc::controller_activate_widget_at(c, w, qc::controller_widget_frame(c, w)->center));
    pass();
  }
  std::size_t open_dialogs() {
    std::lock_guard lock(handles.runtime->m);
    return handles.runtime->rt.stack.size();
  }
};

TEST(InputButtonPicker, OptionListPickerSetsTheChosenValue) {
  PickerFixture f;
  *f.b->value.borrow_mut() = "ber";
  // Two rounds: "Set" without a change still reports; then a real choice.
  for (const std::size_t pick : {std::size_t{0}, std::size_t{2}}) {
    f.open();
    auto* list = f.find<quorrel_dropdown::QuorrelDropdown>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 3u);
    EXPECT_EQ(list->items[1].label, "Bern");
    f.pass();
    EXPECT_GT(f.width_px<quorrel_dropdown::QuorrelDropdown>(), 150.0f) << "the dropdown takes the body's width";
    {
      // The dialog is as tall as its title, list and buttons, not the window.
      std::lock_guard lock(f.handles.runtime->m);
      // The height of the dialog surface, converted from viewport units to pixels; the window
      // itself is 600 px high.
      const float height = qc::controller_widget_frame(f.c, f.handles.runtime->rt.stack[0].surface)->size.y *
                           kMetrics.height_px / 2;
      EXPECT_GT(height, 100.0f);
      EXPECT_LT(height, 220.0f);
    }
    // Calls the dropdown's pick directly, which runs the same on_select callback as a user's
    // choice without opening the dropdown's own list.
    quorrel_dropdown::dropdown_pick(list->items, pick, list->selected, list->on_select, true);
    f.press("Set");
    EXPECT_EQ(f.open_dialogs(), 0u) << "Set closes the picker";
  }
  EXPECT_EQ(input_button_value_text(f.b->value), "osl");
  EXPECT_EQ(*f.b->value_version.borrow(), 1u);  // the first Set changed nothing
  // Two reports against a single version step: Set is announced even if the value stays the same.
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(std::get<OptionChosen>(f.events[0]).value, "ber");
  const OptionChosen& chosen = std::get<OptionChosen>(f.events[1]);
  EXPECT_EQ(chosen.title, "Select Option");
  EXPECT_EQ(chosen.label, "Oslo");
  EXPECT_EQ(chosen.options.size(), 3u);
}

// Covers the refusals one after another: first without an overlay, then with an overlay but no
// options, and last a Set whose index 5 points past the single option. The last must neither call
// back nor write.
TEST(InputButtonPicker, NoPickerWithoutOverlayOrOptionsAndOutOfRangeSetIsIgnored) {
  ManualClock clock;
  QuorrelInputButton b(clock.clock());
  b.kind = InputButtonKind::Options;
  b.options = {{"Ay", "a"}};
  EXPECT_FALSE(option_picker_open(b).has_value());  // no overlay
  b.overlay = ov::app_runtime_new();
  b.options.clear();
  EXPECT_FALSE(option_picker_open(b).has_value());
  const SelectedIndexCell sel{std::int32_t{5}};
  int calls = 0;
  const std::optional<ChangeCallback> cb = ChangeCallback(std::function<void(InputButtonEvent)>([&](InputButtonEvent) { ++calls; }));
  option_picker_set_action({{"Ay", "a"}}, "T", sel, b.value, b.value_version, cb);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(input_button_value_text(b.value), "");
}


TEST(InputButtonPicker, DatePickerSeedsEditsAndSets) {
  // The date picker widget's stand-in: mounts a plain widget and hands the
  // test the cell it would edit.
  std::optional<DateCell> seen;
  // The installed function belongs to the process and captures the local variable seen by
  // reference. It has to be taken out again before this test returns, which the call with an empty
  // function at the end does.
  input_button_set_date_picker_content(
      [&](ov::DialogContext& ctx, const DateCell& date, const calendar::CalendarTexts&) -> ov::DialogRefresher {
        // Keeps a copy of the cell. Copies share the date, so writing through this one is what a
        // calendar widget would do when the user picks a day.
        seen = date;
        ctx.cells.borrow_mut()->content_root = qc::controller_add_child_widget(
            ctx.controller, ctx.body, qc::LayoutRect{}, {}, std::make_unique<qc::testing::TestWidget>("date picker"));
        return {};
      });
  PickerFixture f(InputButtonKind::Date);
  f.b->label = "Birthday";
  *f.b->value.borrow_mut() = " 2024-02-29 ";
  f.open();
  ASSERT_TRUE(seen.has_value());
  // The stored text had blanks around it, so this also shows that the value is trimmed before it
  // is parsed.
  EXPECT_EQ(*seen->borrow(), (DateTimeValue{2024, 2, 29, 0, 0}));
  *seen->borrow_mut() = DateTimeValue{2025, 3, 7, 0, 0};  // the user picks 7 March 2025
  f.press("Set");
  EXPECT_EQ(input_button_value_text(f.b->value), "2025-03-07");
  ASSERT_EQ(f.events.size(), 1u);
  const DateSet& set = std::get<DateSet>(f.events[0]);
  EXPECT_EQ(set.label, "Birthday");
  EXPECT_EQ(set.value, "2025-03-07");
  EXPECT_EQ(set.with_time, 0);
  EXPECT_EQ(input_button_date_text(*f.b, input_button_value_text(f.b->value)), "07 Mar 2025");

  // A value that is no date opens on today in the local zone (as the picker
  // reads it: a midnight may pass between the test's readings before and
  // after).
  *f.b->value.borrow_mut() = "next week";
  // Emptied so that a filled value further down proves the body was built a second time.
  seen.reset();
  const auto local_today = [] {
    return *quorrel_time::civil_from_days(quorrel_time::today_in_zone(quorrel_time::local_time_zone()));
  };
  const auto before = local_today();
  ASSERT_TRUE(date_picker_open(*f.b).has_value());
  f.pass();
  ASSERT_TRUE(seen.has_value());
  const auto after = local_today();
  // Compares year and month with the reading taken before and the one taken after. Either may
  // match, so a month that ends during the test does not make it fail.
  const auto shows = [&](const quorrel_time::CivilDate& day) {
    return seen->borrow()->year == day.year && seen->borrow()->month == static_cast<std::int32_t>(day.month);
  };
  EXPECT_TRUE(shows(before) || shows(after));
  input_button_set_date_picker_content({});
  // With the body function gone the picker refuses to open, although the button still has its
  // overlay.
  EXPECT_FALSE(date_picker_open(*f.b).has_value());
}

// Guards the properties of the table that the telephone code builds on: two-letter country codes,
// calling codes made of digits without a plus sign, and a fixed order of rows.
TEST(InputButtonTelephone, CallingCodeTable) {
  ASSERT_EQ(COUNTRY_CALLING_CODES.size(), 244u);
  EXPECT_EQ(COUNTRY_CALLING_CODES.front().name, "Afghanistan");
  EXPECT_EQ(COUNTRY_CALLING_CODES.back().name, "Zimbabwe");
  std::size_t aland = 0;
  for (std::size_t i = 0; i < COUNTRY_CALLING_CODES.size(); ++i)
    if (COUNTRY_CALLING_CODES[i].code == "AX") aland = i;
  // The row with code AX is expected after the last name in A and before the first in B.
  EXPECT_EQ(COUNTRY_CALLING_CODES[aland - 1].name, "Azerbaijan");
  EXPECT_EQ(COUNTRY_CALLING_CODES[aland + 1].name, "Bahamas");
  std::size_t shared_one = 0;
  for (const CountryCallingCode& row : COUNTRY_CALLING_CODES) {
    EXPECT_EQ(row.code.size(), 2u);
    // An empty calling code would be a prefix of any number, so telephone_start would find a match
    // even for digits that belong to no country.
    EXPECT_FALSE(row.digits.empty());
    EXPECT_EQ(digits_only(row.digits), row.digits);
    if (row.digits == "1") ++shared_one;
  }
  EXPECT_EQ(shared_one, 2u);  // Canada and United States
}

// Each row gives the stored text, the preferred country, and the country and remaining digits
// expected from them. A calling code found in the number outweighs the preference, which counts
// when no code matches.
TEST(InputButtonTelephone, StartStateFromTheStoredValue) {
  struct Case {
    const char* value;
    const char* preferred;
    const char* code;
    const char* number;
  };
  for (const Case& c : std::vector<Case>{{"+44 1481 123456", "", "GG", "123456"},  // Guernsey: the longest prefix
                                         {"+1 555 0100", "", "US", "5550100"},     // the later of Canada and US
                                         {"+7 912", "", "RU", "912"},
                                         {"12", "", "US", "2"},
                                         {"", "gb", "GB", ""},  // ASCII case ignored
                                         {"", "", "AF", ""},
                                         {"999", "DE", "DE", "999"}}) {
    const TelephoneStart s = telephone_start(c.value, c.preferred);
    EXPECT_EQ(COUNTRY_CALLING_CODES[s.country].code, c.code) << c.value;
    EXPECT_EQ(s.number, c.number) << c.value;
  }
}

TEST(InputButtonTelephone, SetJoinsClearsAndIgnoresBadIndexes) {
  TextCell value{std::string("+491234")};
  CounterCell version{std::uint64_t{0}};
  std::vector<InputButtonEvent> events;
  const std::optional<ChangeCallback> cb =
      ChangeCallback(std::function<void(InputButtonEvent)>([&](InputButtonEvent e) { events.push_back(std::move(e)); }));
  // The row is found by its code, so the test does not depend on where the country stands in the
  // table.
  std::size_t gb = 0;
  for (std::size_t i = 0; i < COUNTRY_CALLING_CODES.size(); ++i)
    if (COUNTRY_CALLING_CODES[i].code == "GB") gb = i;
  const CountryIndexCell country{gb};
  phone_picker_country_changed(country, 244);  // outside the table: ignored
  EXPECT_EQ(*country.borrow(), gb);
  struct Case {
    const char* typed;
    const char* full;
    const char* national;
  };
  // Typed text, stored value and national part. "0 05" loses its blank and both zeros and leaves
  // "5". "+3" loses its plus sign and is still joined to 44. Zeros alone and no text both clear
  // the value.
  for (const Case& c : std::vector<Case>{{"0 05", "+445", "5"}, {"+3", "+443", "3"}, {"000", "", ""}, {"", "", ""}}) {
    const TextCell number{std::string(c.typed)};
    phone_picker_set_action(country, number, value, version, cb);
    EXPECT_EQ(input_button_value_text(value), c.full) << c.typed;
    const TelephoneSet& e = std::get<TelephoneSet>(events.back());
    EXPECT_EQ(e.full_number, c.full);
    EXPECT_EQ(e.national_number, c.national);
    EXPECT_EQ(e.country, "GB");
    EXPECT_EQ(e.calling_code, "+44");
  }
  // One report per Set, including the fourth, which found the value already empty.
  EXPECT_EQ(events.size(), 4u);
}

TEST(InputButtonTelephone, PickerOnTheOverlayRuntime) {
  PickerFixture f(InputButtonKind::Telephone);
  f.b->preferred_country = "gb";
  f.open();
  auto* list = f.find<quorrel_dropdown::QuorrelDropdown>();
  auto* field = f.find<quorrel_text_input::QuorrelTextInput>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(list->items.size(), 244u);
  EXPECT_EQ(list->items[0].label, "Afghanistan (+93)");
  // The selected index is used to look up the item, so this checks the start country and the
  // agreement between item order and table order at once.
  EXPECT_EQ(list->items[static_cast<std::size_t>(list->selected.get())].value, "GB");
  EXPECT_EQ(field->placeholder, f.b->texts.phone_number_label);
  // Both take the dialog body's width (a text input has none of its own).
  f.pass();
  EXPECT_GT(f.width_px<quorrel_text_input::QuorrelTextInput>(), 200.0f);
  // The column stretches both children across, so the widths have to be equal and not just large
  // enough.
  EXPECT_EQ(f.width_px<quorrel_text_input::QuorrelTextInput>(), f.width_px<quorrel_dropdown::QuorrelDropdown>());
  // Typing through the field (digits only) and Set.
  EXPECT_TRUE(field->insert_text("0 7946-0000x"));
  // The field keeps the digits and drops the blank, the hyphen and the letter. The leading zero is
  // still there at this point; it goes when Set joins the number to 44.
  EXPECT_EQ(field->text_value(), "079460000");
  f.press("Set");
  EXPECT_EQ(input_button_value_text(f.b->value), "+4479460000");
}

// The searchable list picker with single selection.
void make_list_picker(QuorrelInputButton& b) {
  // Makes an activation open the list dialog instead of the dropdown, with a search field and one
  // selectable row.
  b.list_picker = 1;
  b.searchable = 1;
  b.selection_mode = 1;
}

TEST(InputButtonListPicker, SearchFiltersAndARowTapCommits) {
  PickerFixture f;
  make_list_picker(*f.b);
  *f.b->value.borrow_mut() = "brn";
  f.open();
  auto* list = f.find<quorrel_list_view::QuorrelListView>();
  auto* search = f.find<quorrel_text_input::QuorrelTextInput>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(list->virtual_list.has_value());
  // This copy refers to the same model as the view, so the changes made by the search below can be
  // read from it.
  const quorrel_list_view::VirtualListRef model = *list->virtual_list;
  EXPECT_EQ(model.borrow()->selection, std::vector<std::uint64_t>{1});  // "Bern" preselected
  f.pass();
  EXPECT_GT(f.width_px<quorrel_text_input::QuorrelTextInput>(), 150.0f);
  EXPECT_EQ(f.width_px<quorrel_text_input::QuorrelTextInput>(), f.width_px<quorrel_list_view::QuorrelListView>());
  EXPECT_TRUE(search->insert_text("  BER"));
  // Leading blanks and upper case do not prevent a match: Berlin and Bern remain. The display
  // order lists positions in the full option list, and Oslo, at 2, is left out.
  EXPECT_EQ(model.borrow()->display_order, (std::vector<std::uint64_t>{0, 1}));
  search->on_key_command(qc::kKeySelectAll);
  search->on_key_command(qc::kKeyBackspace);
  EXPECT_EQ(model.borrow()->display_order, (std::vector<std::uint64_t>{0, 1, 2}));
  // Tapping the "Oslo" row: without a confirm button it commits and closes.
  f.pass();
  // The row is found by its title among the mounted widgets, which is why a pass runs after the
  // search text has been removed.
  f.press("Oslo");
  EXPECT_EQ(input_button_value_text(f.b->value), "osl");
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(std::get<OptionChosen>(f.events[0]).label, "Oslo");
  EXPECT_EQ(f.open_dialogs(), 0u);
}

TEST(InputButtonListPicker, ConfirmButtonCommitsTheProvisionalChoice) {
  PickerFixture f;
  make_list_picker(*f.b);
  // Setting this text is what switches the picker from committing on a tap to committing on the
  // button.
  f.b->confirm_text = "Use";
  *f.b->value.borrow_mut() = "ber";
  ASSERT_TRUE(input_button_open_picker(*f.b).has_value());
  f.pass();
  f.press("Oslo");
  EXPECT_EQ(input_button_value_text(f.b->value), "ber");  // provisional only
  EXPECT_EQ(f.open_dialogs(), 1u);
  EXPECT_TRUE(f.events.empty());
  // The commit comes with this press, which stores the value, sends the single report and closes
  // the dialog.
  f.press("Use");
  EXPECT_EQ(input_button_value_text(f.b->value), "osl");
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.open_dialogs(), 0u);
}


// Checks how the builder fills in a missing number. The limits 10 and 1 are put in order, so the
// default 50 is clamped to 10. Blank text is replaced and counts as one version step, while "abc"
// is kept and the counter stays at 0.
TEST(InputButtonBuilder, NumberSeedingAndOptions) {
  struct Case {
    const char* before;
    std::int32_t min, max, def;
    const char* after;
    std::uint64_t version;
  };
  for (const Case& c : std::vector<Case>{{"", 10, 1, 50, "10", 1}, {"   ", 10, 1, 50, "10", 1},
                                         {"abc", 10, 1, 50, "abc", 0}, {"", -10, 10, -7, "-7", 1}}) {
    ManualClock clock;
    QuorrelInputButton b(clock.clock());
    *b.value.borrow_mut() = c.before;
    // The builder takes the button by value and returns it, so it is moved in and assigned back.
    // The value is read afterwards from the returned button.
    b = input_button_with_number(std::move(b), "Minutes", c.min, c.max, c.def, " min ");
    EXPECT_EQ(input_button_value_text(b.value), c.after) << c.before;
    EXPECT_EQ(*b.value_version.borrow(), c.version) << c.before;
    EXPECT_EQ(b.kind, InputButtonKind::Number);
    EXPECT_EQ(b.minimum, c.min);  // stored as given
  }
  ManualClock clock;
  QuorrelInputButton o = input_button_with_options(QuorrelInputButton(clock.clock()), "Repeat", {{"Daily", "d"}});
  EXPECT_EQ(o.kind, InputButtonKind::Options);
  EXPECT_EQ(o.options_title, "Repeat");
  EXPECT_EQ(o.options.size(), 1u);
  o = input_button_with_overlay(std::move(o), ov::app_runtime_new());
  EXPECT_TRUE(o.overlay.has_value());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_input_button
