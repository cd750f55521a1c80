// colour-picker-golden-scenes: mounts colour pickers on a real controller and
// writes the composed scene as a dump, which frame-golden draws on Vulkan and
// OpenGL ES and compares with a golden image.
//
//   colour-picker-golden-scenes OUT_DIR
//
// colour_picker_modes.dump (720 x 420 physical pixels, scale 1): left, a
// palette-mode picker with its mode toggle, an editable hex text, the current
// colour picked from the palette (ringed) and two recent colours; right, an
// any-colour picker with the square, the three strips and their markers.
// (The dump path draws the generated square and strips as a grey checker.)
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"

namespace qc = daxo::quorrel_controller;
namespace cp = daxo::quorrel_widgets::quorrel_colour_picker;
using daxo::quorrel_widgets::ManualClock;

namespace {

constexpr qc::ViewportMetrics kVm{720, 420, 1};

using Page = qc::testing::GoldenPage;

qc::LayoutRect px_rect(float x, float y, float w, float h) { return qc::testing::golden_px_rect(x, y, w, h, kVm); }

bool modes_scene(const std::string& dir) {
  daxo_app_shared::appthemes::init_theme_store_once();
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  ManualClock clock;
  qc::Controller c(kVm);
  const qc::WidgetId page = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Page>());

  auto palette = cp::QuorrelColourPicker::make(clock.clock());
  palette->show_mode_toggle = true;
  palette->on_edit_hex = [](const std::string&) {};
  palette->recent = {{0xE0, 0x75, 0x7D}, {0x0B, 0x6E, 0x4F}};
  palette->set_initial_colour("#0B6E4F");
  qc::controller_add_child_widget(c, page, px_rect(10, 10, 340, 400), {}, std::move(palette));

  auto any = cp::QuorrelColourPicker::make(clock.clock());
  any->show_mode_toggle = true;
  any->set_any_colour(true);
  any->recent = {{0x1F, 0x7A, 0x8C}};
  any->set_hsv(30.0f, 0.7f, 0.8f);
  qc::controller_add_child_widget(c, page, px_rect(370, 10, 340, 400), {}, std::move(any));
  qc::controller_flush_layout(c);
  return qc::controller_write_scene_dump(c, dir + "/colour_picker_modes.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: colour-picker-golden-scenes OUT_DIR\n");
    return 2;
  }
  return modes_scene(argv[1]) ? 0 : 1;
}
