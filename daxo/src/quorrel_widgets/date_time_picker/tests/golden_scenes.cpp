// date-time-picker-golden-scenes: mounts date and time pickers on a real
// controller and writes the composed scene as a dump, which frame-golden
// draws on Vulkan and OpenGL ES and compares with a golden image.
//
//   date-time-picker-golden-scenes OUT_DIR
//
// date_time_picker_states.dump (640 x 200 physical pixels, scale 1): a Date
// picker at 2024-03-07 at rest; a Time12 picker 60 ms into a fling of its
// hour column (rows between items, faded by distance); a disabled Time24
// picker under its veil.
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"

namespace qc = daxo::quorrel_controller;
namespace dt = daxo::quorrel_widgets::quorrel_date_time_picker;
using daxo::quorrel_widgets::ManualClock;

namespace {

constexpr qc::ViewportMetrics kVm{640, 200, 1};

using Page = qc::testing::GoldenPage;

qc::LayoutRect px_rect(float x, float y, float w, float h) { return qc::testing::golden_px_rect(x, y, w, h, kVm); }

bool states_scene(const std::string& dir) {
  daxo_app_shared::appthemes::init_theme_store_once();
  ManualClock clock;
  qc::Controller c(kVm);
  const qc::WidgetId page = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Page>());

  auto date = std::make_unique<dt::QuorrelDateTimePicker>(dt::DateTimePickerMode::Date, clock.clock());
  date->set_value({2024, 3, 7, 0, 0});
  qc::controller_add_child_widget(c, page, px_rect(10, 10, 240, 180), {}, std::move(date));

  auto time12 = std::make_unique<dt::QuorrelDateTimePicker>(dt::DateTimePickerMode::Time12, clock.clock());
  time12->set_value({2024, 3, 7, 21, 30});
  dt::QuorrelDateTimePicker* flinging = time12.get();
  const qc::LayoutRect tf = px_rect(260, 10, 200, 180);
  qc::controller_add_child_widget(c, page, tf, {}, std::move(time12));

  auto off = std::make_unique<dt::QuorrelDateTimePicker>(dt::DateTimePickerMode::Time24, clock.clock());
  off->set_value({2024, 3, 7, 8, 45});
  off->set_enabled(false);
  qc::controller_add_child_widget(c, page, px_rect(470, 10, 160, 180), {}, std::move(off));
  qc::controller_flush_layout(c);

  // Fling the hour column upward: 10 px every 8 ms, then 60 ms of settling.
  const qc::LayoutRect local{{0, 0}, tf.size};
  const auto area = flinging->content_area(200, 180);
  const auto col = flinging->column_rect(0, area);
  const auto point = [&](float y) {
    return qc::Vec2{-tf.size.x / 2 + (col.x + col.w / 2) / 320.0f, tf.size.y / 2 - y / 100.0f};
  };
  const float cy = area.y + area.h / 2;
  flinging->on_press(point(cy), local, kVm, 0);
  for (int i = 1; i <= 5; ++i) {
    clock.advance_millis(8);
    flinging->on_press_drag(point(cy - 10.0f * i), local, kVm);
  }
  flinging->on_release(point(cy - 50), local, kVm, 0);
  clock.advance_millis(60);
  return qc::controller_write_scene_dump(c, dir + "/date_time_picker_states.dump");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: date-time-picker-golden-scenes OUT_DIR\n");
    return 2;
  }
  return states_scene(argv[1]) ? 0 : 1;
}
