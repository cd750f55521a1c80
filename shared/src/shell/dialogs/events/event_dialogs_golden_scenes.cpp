// event-dialogs-golden-scenes: opens the event dialogs' sheets through the
// real overlay runtime on a real controller, with the parts the program
// installs, and writes the composed scenes as dumps, which frame-golden
// draws on Vulkan and OpenGL ES and compares with golden images.
//
//   event-dialogs-golden-scenes OUT_DIR
//
// all_day_date_time_sheet.dump (640 x 560 physical pixels, scale 1): the
// date-and-time sheet of an all-day event's end, titled "Ends", 520 px
// wide: the month calendar of May 2024 with 12 May selected and the range
// 10-12 May, the time picker at 23:59 switched off beside it, the "Also move
// end date" check box, the notice that times cannot be changed, and "Cancel"
// and "Set".
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "shell/dialogs/events/picker_sheets.hpp"

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace cs = daxo::quorrel_widgets::quorrel_cal_select;

namespace {

constexpr qc::ViewportMetrics kVm{640, 560, 1};
constexpr qc::Instant kT0{10, 0};

cs::Day day(unsigned m, unsigned d) { return *daxo::quorrel_time::days_from_civil(2024, m, d); }

bool all_day_sheet_scene(const std::string& dir) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  daxo_app_shared::shell::events::install_event_date_sheet_parts();
  qc::Controller c(kVm);
  qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());
  const ov::OverlayHandles h = ov::app_runtime_new();
  const cs::RangeState range_state{{day(5, 10), day(5, 12)}};
  const cs::CalRange range{range_state, std::nullopt, day(5, 10), day(5, 12), {0.96f, 0.08f, 0.48f}, 4};
  const cs::SheetFlag done{false}, also_move{false};
  if (!cs::open_input_picker_overlay(h, "Ends", {2024, 5, 12, 23, 59}, 1, done, std::nullopt, range, also_move,
                                     cs::SheetSetCallback{std::function<void(const cs::SheetResult&)>()})) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, qc::instant_add_nanos(kT0, 400'000'000));  // barrier fully faded in
  ov::overlay_runtime_frame_pass(h, c);
  qc::controller_flush_layout(c);
  return qc::controller_write_scene_dump(c, dir + "/all_day_date_time_sheet.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: event-dialogs-golden-scenes OUT_DIR\n");
    return 2;
  }
  return all_day_sheet_scene(argv[1]) ? 0 : 1;
}
