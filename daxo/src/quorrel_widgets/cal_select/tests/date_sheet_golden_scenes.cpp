// date-sheet-golden-scenes: opens a date sheet through the real overlay
// runtime on a real controller and writes the composed scene as a dump,
// which frame-golden draws on Vulkan and OpenGL ES and compares with a golden
// image.
//
//   date-sheet-golden-scenes OUT_DIR
//
// date_sheet.dump (480 x 520 physical pixels, scale 1): the date sheet over
// its barrier, titled "Starts", 380 px wide: the month calendar of March 2025
// with 10 March selected and the range 10-14 March highlighted, the "Also move
// end date" check box under it, and "Cancel" and "Set". The sheet's body is a
// stand-in for the event dialogs' own: the calendar on top, the check box
// below.
#include <algorithm>
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/cal_select/date_sheet.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace cs = daxo::quorrel_widgets::quorrel_cal_select;

namespace {

constexpr qc::ViewportMetrics kVm{480, 520, 1};
constexpr qc::Instant kT0{10, 0};

cs::Day day(unsigned m, unsigned d) { return *daxo::quorrel_time::days_from_civil(2025, m, d); }

ov::DialogRefresher stand_in_body(ov::DialogContext& ctx, const cs::DateSheetContent& content) {
  {
    auto cells = ctx.cells.borrow_mut();
    cells->preferred_width = content.preferred_width;
    cells->preferred_height = 272.0f + 10.0f + 28.0f;
    cells->fixed_height = true;
  }
  const qc::WidgetId cal = qc::controller_add_child_widget(
      ctx.controller, ctx.body, qc::LayoutRect{}, {},
      cs::cal_select_build(content.initial.year, content.initial.month, content.initial.day, content.state,
                           content.range, [] { return day(3, 18); }));
  const qc::WidgetId box = cs::also_move_end_checkbox_mount(
      ctx.controller, ctx.body, {*content.also_move, content.state, content.range->state, ctx.handles, cal, content.range->end});
  ctx.cells.borrow_mut()->content_root = cal;
  return [cal, box](qc::Controller& c, const ov::DialogFrameContext& f) {
    const float w = std::max(f.body_size.w - 8.0f, 1.0f);
    const float grid = std::min(272.0f, std::max(f.body_size.h - 38.0f, 1.0f));
    const float x = qc::logical_to_ndc_x(1.0f, c.metrics), y = qc::logical_to_ndc_y(1.0f, c.metrics);
    const float top = f.body_size.h / 2;
    qc::controller_set_widget_frame(c, cal, {{0, (top - grid / 2) * y}, {w * x, grid * y}});
    qc::controller_set_widget_frame(c, box, {{0, (top - grid - 10 - 14) * y}, {w * x, 28 * y}});
  };
}

bool sheet_scene(const std::string& dir) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  qc::Controller c(kVm);
  qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());
  const ov::OverlayHandles h = ov::app_runtime_new();
  cs::DateSheetParts parts;
  parts.date_content = stand_in_body;
  parts.set_action = [](const cs::DateSheetSet&, const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {};
  cs::date_sheet_install_parts(std::move(parts));
  const cs::RangeState range_state{{std::nullopt, std::nullopt}};
  const cs::CalRange range{range_state, std::nullopt, day(3, 10), day(3, 14), {0.96f, 0.08f, 0.48f}, 1};
  const cs::SheetFlag done{false}, also_move{false};
  if (!cs::standard_dialog_open(h, "Starts", {2025, 3, 10, 9, 0}, done, std::nullopt, range, also_move,
                                cs::SheetSetCallback{std::function<void(const cs::SheetResult&)>()})) {
    return false;
  }
  ov::overlay_runtime_frame_pass(h, c);
  qc::controller_flush_layout(c);
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, qc::instant_add_nanos(kT0, 400'000'000));  // barrier fully faded in
  ov::overlay_runtime_frame_pass(h, c);
  qc::controller_flush_layout(c);
  return qc::controller_write_scene_dump(c, dir + "/date_sheet.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: date-sheet-golden-scenes OUT_DIR\n");
    return 2;
  }
  return sheet_scene(argv[1]) ? 0 : 1;
}
