/*
 * Checks the three colour fields of the habit form by building them in a real controller and
 * overlay runtime over one shared draft cell. The fixture inserts the fields and runs frames; a
 * press is made by calling the field's own change callback, after which the picker is looked up
 * under the topmost overlay. No choice is clicked in the picker: the tests call
 * `habit_colour_applied` with a field's value cells, then compare the draft, the shown text, the
 * version counter and the rebuild flag.
 */
#include "pages/habit_dialogs/habit_colour_field.hpp"

#include <gtest/gtest.h>

#include "shell/drawers/colour_picker_dialog.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace qw = daxo::quorrel_widgets;
namespace qcp = daxo::quorrel_widgets::quorrel_colour_picker;

// The shell's colour picker dialog, signed out (no recent colours).
HabitColourPickerOpen signed_out_picker() {
  const shell::ColourPickerDialogPorts ports{[] { return std::shared_ptr<shell::ns::SecureStorage>(); },
                                             [] { return std::optional<std::string>(); }};
  // `ports` is captured by value because the returned function outlives this call. The dialog's
  // result is dropped; the tests find the picker through the overlay stack instead.
  return [ports](const ov::OverlayHandles& o, std::string_view colour, std::function<void(const std::string&)> choose) {
    (void)shell::open_colour_picker_dialog(o, colour, std::move(choose), ports);
  };
}

// Searches depth first: the widget itself, then its children in order, and returns the first match
// or null. The pointer is borrowed from the node, so it is good only while that widget stays in
// the controller; `w` must name a live widget.
template <class W>
W* find_widget(qc::Controller& c, qc::WidgetId w) {
  if (auto* found = dynamic_cast<W*>(c.node(w)->widget.get())) return found;
  for (qc::WidgetId child : c.node(w)->children) {
    if (auto* found = find_widget<W>(c, child)) return found;
  }
  return nullptr;
}

// Three colour fields in a real controller with the overlay runtime; the
// picker signed out, so it opens with no recent colours.
struct ColourFields {
  std::unique_ptr<qc::Controller> c = std::make_unique<qc::Controller>(qc::ViewportMetrics{900, 800, 1});
  ov::OverlayHandles overlays = ov::app_runtime_new();
  HabitCreateCell cell{HabitCreateDialogState{}};
  qc::WidgetId root{};
  // Borrowed pointers to widgets that the controller owns, in field order. They hold only while
  // the fields stay inserted.
  std::vector<qib::QuorrelInputButton*> fields;

  explicit ColourFields(const HabitDraft& draft) {
    cell.borrow_mut()->draft = draft;
    // Starts the flag at false, so that a test which later reads true knows that an applied choice
    // set it.
    cell.borrow_mut()->rebuild = false;
    root = qc::controller_insert_widget(*c, std::nullopt, qc::LayoutRect{0, 0, 900, 800}, qc::LayoutParams{},
                                        std::make_unique<qc::testing::TestWidget>());
    const HabitColourPickerOpen ports = signed_out_picker();
    const std::string texts[] = {draft.habit.colour, draft.habit.colour2, draft.habit.colour3};
    // The field builder counts from 1, while `texts` and `fields` count from 0: index 2 takes
    // `texts[1]` and ends up as `fields[1]`.
    for (std::uint8_t index = 1; index <= 3; ++index) {
      const qc::WidgetId id = habit_colour_field_build(*c, root, overlays, cell, index, texts[index - 1], ports);
      fields.push_back(dynamic_cast<qib::QuorrelInputButton*>(c->node(id)->widget.get()));
    }
    pass();
  }
  // Runs several rounds of overlay frame and layout, so that work which one round leaves for the
  // next is also done before a test looks.
  void pass() {
    for (int i = 0; i < 3; ++i) {
      ov::overlay_runtime_frame_pass(overlays, *c);
      qc::controller_flush_layout(*c);
    }
  }
  std::string shown(std::size_t i) const { return *fields.at(i)->value.borrow(); }
  std::uint64_t changes(std::size_t i) const { return *fields.at(i)->value_version.borrow(); }
  // A press of field `i`: the picker that opened on its colour, or null.
  qcp::QuorrelColourPicker* press(std::size_t i) {
    qib::QuorrelInputButton& field = *fields.at(i);
    // Copies the callback out of its cell, so the borrow has ended before the handler runs.
    const auto press = *field.on_change->borrow();
    // The event carries the shown text together with handles to the field's own value and version
    // cells.
    press(qib::InputButtonEvent(qib::ValueActivated{shown(i), field.value, field.value_version}));
    pass();
    // A press that opened nothing ends here; `back()` on an empty stack would be undefined.
    if (overlays.runtime->rt.stack.empty()) return nullptr;
    return find_widget<qcp::QuorrelColourPicker>(*c, overlays.runtime->rt.stack.back().surface);
  }
};

// A fixed day and zone keep the draft independent of the machine's clock.
HabitDraft fresh() { return habit_draft_new("2025-03-05", "UTC"); }

TEST(HabitColourField, ShowsTheDraftColoursOrTheirDefaultsWithTheirSwatches) {
  ColourFields f(fresh());
  EXPECT_EQ(f.shown(0) + f.shown(1) + f.shown(2), "#EAF2FE#5DADEC#DEDEDE");
  EXPECT_EQ(f.fields[0]->caption, "Main Colour");
  EXPECT_EQ(f.fields[1]->caption, "On Colour");
  EXPECT_EQ(f.fields[2]->caption, "Off Colour");

  // Linear light of 0xEA, 0x5D and of a byte below the knee (0x0A).
  const auto main = habit_colour_swatch("#EAF2FE");
  // The bytes go through the sRGB curve: 0xEA is 234/255 = 0.91765, and ((0.91765 + 0.055) /
  // 1.055)^2.4 gives about 0.82279.
  EXPECT_NEAR(main[0], 0.8227858f, 1e-5f);
  EXPECT_EQ(main[3], 1.0f);
  EXPECT_NEAR(habit_colour_swatch("#5DADEC")[0], 0.1094617f, 1e-5f);
  // 0x0A is 10/255 = 0.0392, under the curve's 0.04045 knee, so the straight part applies:
  // 0.0392157 / 12.92 = 0.0030353.
  EXPECT_NEAR(habit_colour_swatch("#0A0000")[0], 0.0030353f, 1e-6f);
  // A text that does not read is shown as it is with the fallback swatch.
  EXPECT_EQ(habit_colour_swatch("#ABC"), habit_colour_swatch("#1F7A8C"));

  // Each field draws its swatch: one square filled with that colour.
  for (std::size_t i = 0; i < 3; ++i) {
    // Stops the test before the swatch is dereferenced below.
    ASSERT_TRUE(f.fields[i]->swatch);
    const std::array<float, 4> want = habit_colour_swatch(f.shown(i));
    EXPECT_EQ(*f.fields[i]->swatch, (qc::Rgba{want[0], want[1], want[2], want[3]}));
    const qc::PaintList painted =
        f.fields[i]->paint(qc::LayoutRect{{0, 0}, {0.5f, 0.1f}}, qc::ViewportMetrics{900, 800, 1});
    std::size_t squares = 0;
    // Counts the rectangles whose fill equals the swatch exactly; a count of one shows it is
    // drawn, and drawn once.
    for (const qc::PaintRect& r : painted.rects) squares += r.fill == *f.fields[i]->swatch ? 1 : 0;
    EXPECT_EQ(squares, 1u) << f.shown(i);
    f.fields[i]->enabled = false;
    const qc::PaintList dimmed =
        f.fields[i]->paint(qc::LayoutRect{{0, 0}, {0.5f, 0.1f}}, qc::ViewportMetrics{900, 800, 1});
    f.fields[i]->enabled = true;
    squares = 0;
    // A dimmed square is recognised by an alpha below 1 with the red channel unchanged, so the
    // colour itself must not shift.
    for (const qc::PaintRect& r : dimmed.rects) squares += r.fill[3] < 1.0f && r.fill[0] == want[0] ? 1 : 0;
    EXPECT_EQ(squares, 1u) << "a disabled field dims its swatch";
  }

  // An empty colour shows its default, yet the default must not be written back into the draft.
  HabitDraft empty = fresh();
  empty.habit.colour2.clear();
  ColourFields g(empty);
  EXPECT_EQ(g.shown(1), "#5DADEC");
  EXPECT_EQ(g.cell.borrow()->draft.habit.colour2, "") << "the draft stays empty until a colour is chosen";
}

TEST(HabitColourField, APressOpensThePickerOnTheFieldAndTheChoiceLandsInThatFieldOnly) {
  HabitDraft draft = fresh();
  draft.habit.colour2 = "#a1b2c3";
  ColourFields f(draft);
  EXPECT_EQ(f.shown(1), "#a1b2c3") << "lower case is shown unchanged";
  qcp::QuorrelColourPicker* picker = f.press(1);
  ASSERT_NE(picker, nullptr);
  // The picker keeps numbers, not the text it was opened with, so "#a1b2c3" comes back as
  // "#A1B2C3".
  const std::string picked = qcp::colour_hex_text(picker->state().rgb);
  EXPECT_EQ(picked, "#A1B2C3");

  // Cancel: the dialog closes and nothing changes.
  ov::overlay_close(f.overlays, f.overlays.runtime->rt.stack.back().id);
  f.pass();
  EXPECT_TRUE(f.overlays.runtime->rt.stack.empty());
  // Compares the whole draft, so even a change of letter case in the second colour would fail
  // here.
  EXPECT_EQ(f.cell.borrow()->draft, draft);
  EXPECT_FALSE(f.cell.borrow()->rebuild);

  // Select hands back the upper-case form to the pressed field only.
  const std::uint64_t before = f.changes(1);
  // The 2 is the field's number in the draft, counted from 1, and must match the cells of
  // `fields[1]`; the draft and the shown text are updated through separate arguments.
  habit_colour_applied(f.cell, HabitColourFieldCells{f.fields[1]->value, f.fields[1]->value_version}, 2, picked);
  EXPECT_EQ(f.cell.borrow()->draft.habit.colour2, "#A1B2C3");
  EXPECT_EQ(f.shown(1), "#A1B2C3");
  // One choice raises the version by exactly one.
  EXPECT_EQ(f.changes(1), before + 1);
  EXPECT_TRUE(f.cell.borrow()->rebuild);
  EXPECT_EQ(f.cell.borrow()->draft.habit.colour, "#EAF2FE");
  EXPECT_EQ(f.cell.borrow()->draft.habit.colour3, "#DEDEDE");
  EXPECT_EQ(f.shown(0) + f.shown(2), "#EAF2FE#DEDEDE");

  // A text that does not read opens the picker on the fallback colour.
  HabitDraft odd = fresh();
  odd.habit.colour3 = "#12";
  ColourFields g(odd);
  EXPECT_EQ(g.shown(2), "#12");
  picker = g.press(2);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(qcp::colour_hex_text(picker->state().rgb), "#1F7A8C");
}

TEST(HabitColourField, AColourChosenWhileSavingIsDropped) {
  ColourFields f(fresh());
  // Only the flag is set here, without a retained request, to show that saving alone freezes the
  // draft.
  f.cell.borrow_mut()->saving = true;
  const HabitColourFieldCells field{f.fields[0]->value, f.fields[0]->value_version};
  habit_colour_applied(f.cell, field, 1, "#000000");
  EXPECT_EQ(f.cell.borrow()->draft.habit.colour, "#EAF2FE");
  EXPECT_EQ(f.shown(0), "#EAF2FE");
  EXPECT_FALSE(f.cell.borrow()->rebuild);
  // Failed after acceptance: the request is still retained, still frozen.
  {
    // The block ends this mutable borrow before `habit_colour_applied` borrows the same cell.
    auto s = f.cell.borrow_mut();
    s->saving = false;
    s->retained_request = wellbeing::WellbeingRequest{};
  }
  habit_colour_applied(f.cell, field, 1, "#000000");
  EXPECT_EQ(f.cell.borrow()->draft.habit.colour, "#EAF2FE");
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
