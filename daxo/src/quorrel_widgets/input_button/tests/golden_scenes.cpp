// input-button-golden-scenes: mounts input buttons of every look on a real
// controller and writes the composed scene as a dump, which frame-golden
// draws on Vulkan and OpenGL ES and compares with a golden image.
//
//   input-button-golden-scenes OUT_DIR
//
// input_button_states.dump (480 x 360 physical pixels, scale 1):
//   left column: a Date button with its label inline; the same narrowed, its
//   label floating in a notch of the outline; an Options button, hovered and
//   focused, with its chevron; a disabled Value button under its veil;
//   right column: a switch off and a switch on; a Number button being typed
//   into (editor with caret) with a suffix; a Value button with a colour.
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"

namespace qc = daxo::quorrel_controller;
namespace ib = daxo::quorrel_widgets::quorrel_input_button;
using daxo::quorrel_widgets::ManualClock;

namespace {

constexpr qc::ViewportMetrics kVm{480, 360, 1};

using Page = qc::testing::GoldenPage;

qc::LayoutRect px_rect(float x, float y, float w, float h) { return qc::testing::golden_px_rect(x, y, w, h, kVm); }

bool states_scene(const std::string& dir) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  ManualClock clock;
  qc::Controller c(kVm);
  const qc::WidgetId page = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Page>());
  auto add = [&](float x, float y, float w, auto&& setup) {
    auto box = std::make_unique<ib::QuorrelInputButton>(clock.clock());
    setup(*box);
    ib::QuorrelInputButton* raw = box.get();
    qc::controller_add_child_widget(c, page, px_rect(x, y, w, 44), {}, std::move(box));
    return raw;
  };
  add(16, 16, 216, [](ib::QuorrelInputButton& b) {
    b.kind = ib::InputButtonKind::Date;
    b.label = "Starts";
    *b.value.borrow_mut() = "2025-03-07";
  });
  add(16, 76, 130, [](ib::QuorrelInputButton& b) {
    b.kind = ib::InputButtonKind::Telephone;
    b.label = "Telephone";
    *b.value.borrow_mut() = "+44 20 7946 0000";
  });
  add(16, 136, 216, [](ib::QuorrelInputButton& b) {
    b.kind = ib::InputButtonKind::Options;
    b.options_title = "Repeat";
    b.options = {{"Weekly", "w"}, {"Daily", "d"}};
    *b.value.borrow_mut() = "w";
    b.hovered = true;
    b.focused = true;
  });
  add(16, 196, 216, [](ib::QuorrelInputButton& b) {
    b.caption = "Calendar";
    *b.value.borrow_mut() = "Work";
    b.enabled = false;
  });
  add(248, 16, 216, [](ib::QuorrelInputButton& b) {
    b.kind = ib::InputButtonKind::Switch;
    *b.value.borrow_mut() = "All day";
  });
  add(248, 76, 216, [](ib::QuorrelInputButton& b) {
    b.kind = ib::InputButtonKind::Switch;
    *b.value.borrow_mut() = "Notify me";
    *b.switch_on.borrow_mut() = true;
  });
  ib::QuorrelInputButton* number = add(248, 136, 216, [](ib::QuorrelInputButton& b) {
    b.kind = ib::InputButtonKind::Number;
    b.number_label = "Remind";
    b.number_suffix = "min";
    *b.value.borrow_mut() = "15";
  });
  add(248, 196, 216, [](ib::QuorrelInputButton& b) { *b.value.borrow_mut() = "#1a6bd6"; });
  qc::controller_flush_layout(c);
  // Start typing into the number button: its editor shows the caret.
  const qc::LayoutRect nf = *qc::controller_widget_frame(c, 8);
  number->set_focused(true);
  number->on_activate({0, 0}, qc::LayoutRect{{0, 0}, nf.size}, kVm);
  number->insert_text("0");
  qc::controller_invalidate_widget(c, 8);
  return qc::controller_write_scene_dump(c, dir + "/input_button_states.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: input-button-golden-scenes OUT_DIR\n");
    return 2;
  }
  return states_scene(argv[1]) ? 0 : 1;
}
