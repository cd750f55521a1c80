// The pickers' gallery from a real controller's published frame (so the
// colour picker's generated square and strips are drawn as they are): a
// palette-mode and an any-colour colour picker, a Date picker at rest, a
// Time12 picker mid-fling and a disabled Time24 picker.
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"
#include "widgets_scene.hpp"

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace cp = daxo::quorrel_widgets::quorrel_colour_picker;
namespace dt = daxo::quorrel_widgets::quorrel_date_time_picker;
namespace themes = daxo_app_shared::appthemes;

namespace frame_golden {

// Controller and widgets are built afresh on each call; the fling at the end is replayed on a
// hand-driven clock, so its stage does not depend on the speed of the machine.
qc::PublishedFrame pickers_gallery() {
  // Comes before any widget is made, so none starts under a theme left by another gallery.
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  // Static, so the time a call adds (5 × 8 ms + 60 ms = 100 ms) carries over to a later call in
  // the same process.
  static qw::ManualClock clock(qc::Instant{100, 0});
  const qc::ViewportMetrics vm{float(kPickersW), float(kPickersH), 1.0f};
  qc::Controller c{vm};
  // Takes left, top, width and height in pixels; at() in widgets_scene.cpp takes four edges
  // instead.
  const auto at = [&](float x, float y, float w, float h) { return qc::testing::golden_px_rect(x, y, w, h, vm); };
  const qc::WidgetId page =
      qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());

  auto palette = cp::QuorrelColourPicker::make(clock.clock());
  palette->show_mode_toggle = true;
  palette->on_edit_hex = [](const std::string&) {};
  palette->recent = {{0xE0, 0x75, 0x7D}, {0x0B, 0x6E, 0x4F}};
  // The same colour as the second recent swatch, 0B 6E 4F.
  palette->set_initial_colour("#0B6E4F");
  qc::controller_add_child_widget(c, page, at(10, 10, 340, 400), {}, std::move(palette));
  auto any = cp::QuorrelColourPicker::make(clock.clock());
  any->show_mode_toggle = true;
  any->set_any_colour(true);
  any->recent = {{0x1F, 0x7A, 0x8C}};
  any->set_hsv(30.0f, 0.7f, 0.8f);
  qc::controller_add_child_widget(c, page, at(370, 10, 340, 400), {}, std::move(any));

  auto date = std::make_unique<dt::QuorrelDateTimePicker>(dt::DateTimePickerMode::Date, clock.clock());
  date->set_value({2024, 3, 7, 0, 0});
  qc::controller_add_child_widget(c, page, at(10, 420, 240, 180), {}, std::move(date));
  auto time12 = std::make_unique<dt::QuorrelDateTimePicker>(dt::DateTimePickerMode::Time12, clock.clock());
  time12->set_value({2024, 3, 7, 21, 30});
  // Taken before the move below empties time12; the controller then owns the widget, so the
  // pointer is good only while c lives.
  dt::QuorrelDateTimePicker* flinging = time12.get();
  const qc::LayoutRect tf = at(260, 420, 220, 180);
  qc::controller_add_child_widget(c, page, tf, {}, std::move(time12));
  auto off = std::make_unique<dt::QuorrelDateTimePicker>(dt::DateTimePickerMode::Time24, clock.clock());
  off->set_value({2024, 3, 7, 8, 45});
  off->set_enabled(false);
  qc::controller_add_child_widget(c, page, at(490, 420, 220, 180), {}, std::move(off));
  qc::controller_flush_layout(c);

  // Fling the hour column upward (10 px every 8 ms), then 60 ms of settling.
  const qc::LayoutRect local{{0, 0}, tf.size};
  // 220 and 180 are the pixel size given to tf and must change with it.
  const auto area = flinging->content_area(220, 180);
  const auto col = flinging->column_rect(0, area);
  // Turns a pixel row inside the picker into the widget's own units: origin at its centre, y
  // upward, 2 / window size per pixel. Row 90 of the 180 gives 0, the middle; x is fixed at the
  // centre of column 0.
  const auto point = [&](float y) {
    return qc::Vec2{-tf.size.x / 2 + (col.x + col.w / 2) * 2.0f / vm.width_px, tf.size.y / 2 - y * 2.0f / vm.height_px};
  };
  const float cy = area.y + area.h / 2;
  flinging->on_press(point(cy), local, vm, 0);
  // A smaller y is higher up, so the pointer climbs 50 px in 40 ms. The clock moves before each
  // drag, which gives every step its own time.
  for (int i = 1; i <= 5; ++i) {
    clock.advance_millis(8);
    flinging->on_press_drag(point(cy - 10.0f * i), local, vm);
  }
  // Released where the last drag ended, so the release itself adds no distance.
  flinging->on_release(point(cy - 50), local, vm, 0);
  clock.advance_millis(60);

  qc::PublishedFrame out;
  // The publish time comes from the clock the pickers were given, which puts the drawn motion 60
  // ms after the release.
  qc::publish_scene(out, nullptr, c, clock.now(), {0.93f, 0.94f, 0.96f, 1});
  return out;
}

}  // namespace frame_golden
