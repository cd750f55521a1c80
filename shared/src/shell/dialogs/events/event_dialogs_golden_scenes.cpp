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
// and "Set". The month has the keyboard: a ring marks 12 May.
//
// repeat_until_sheet_{light,dark}.dump (640 x 560): the "Repeat Until" sheet
// of a weekly event that repeats for ever, opened at its end (3 June 2024,
// 10:00): the month of June 2024 with no day selected (the ring of the
// keyboard on 3 June, where the keys start), the time wheels at 10:00 beside it, the "Forever"
// switch on under them, "Cancel" and "Set"; in the default and the dark
// theme.
//
// editor_{details,time,reminders}_{light,dark}.dump (640 x 560): the editor
// dialog "Edit Event" with Cancel and Update, as the opener builds it, on a
// weekly timed series in Berlin with one personal reminder, one tab each
// (a page taller than the window scrolls between the tabs and the buttons): the calendar button, the kind chips with their
// help button, title, location and description; All-day, Starts, Ends,
// Availability, the recurrence frame note and zone, the repeat rows; the
// reminder list with its buttons. In the default and the dark theme.
//
// reminder_row_editor.dump (640 x 560): "Edit" of that reminder: Audience,
// Delivery, Importance, Minutes before and its note, Cancel, Remove and Set.
#include <cstdio>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/events/event_editor_open.hpp"
#include "shell/dialogs/events/picker_sheets.hpp"
#include "shell/dialogs/events/sample_editor.hpp"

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

namespace ev = daxo_app_shared::shell::events;

bool repeat_until_sheet_scene(const std::string& dir, bool dark) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  daxo_app_shared::appthemes::publish_theme_snapshot(daxo_app_shared::appthemes::builtin_theme_for_variant(dark ? 1 : 0),
                                                     dark ? 1 : 0);
  ev::install_event_date_sheet_parts();
  qc::Controller c(kVm);
  qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());
  const ov::OverlayHandles h = ov::app_runtime_new();
  const cs::SheetFlag done{false};
  const cs::SheetSwitch forever{"Forever", 1, 0, 1, true};
  const bool opened =
      cs::open_input_picker_overlay(h, "Repeat Until", {2024, 6, 3, 10, 0}, 0, done, forever, std::nullopt, std::nullopt,
                                    cs::SheetSetCallback{std::function<void(const cs::SheetResult&)>()})
          .has_value();
  bool ok = false;
  if (opened) {
    for (int i = 0; i < 2; ++i) {
      ov::overlay_runtime_frame_pass(h, c);
      qc::controller_flush_layout(c);
    }
    qc::controller_advance_frame(c, kT0);
    qc::controller_advance_frame(c, qc::instant_add_nanos(kT0, 400'000'000));
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
    ok = qc::controller_write_scene_dump(c, dir + "/" + (dark ? "repeat_until_sheet_dark" : "repeat_until_sheet_light") +
                                                ".dump");
  }
  daxo_app_shared::appthemes::publish_theme_snapshot(daxo_app_shared::appthemes::builtin_default_theme(), 0);
  return ok;
}

void settle(const ov::OverlayHandles& h, qc::Controller& c) {
  for (int i = 0; i < 2; ++i) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, qc::instant_add_nanos(kT0, 400'000'000));
  for (int i = 0; i < 2; ++i) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
}


bool editor_scene(const std::string& dir, std::size_t tab, const char* name, bool dark) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  daxo_app_shared::appthemes::publish_theme_snapshot(daxo_app_shared::appthemes::builtin_theme_for_variant(dark ? 1 : 0),
                                                     dark ? 1 : 0);
  qc::Controller c(kVm);
  qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());
  const ov::OverlayHandles h = ov::app_runtime_new();
  const ov::OverlayId id =
      ov::overlay_open(h, ev::editor_dialog_spec(), ev::event_editor_dialog_options(ev::sample_weekly_editor(h)));
  settle(h, c);
  std::vector<qc::WidgetId> all;
  for (qc::WidgetId root : c.roots) qc::controller_collect_subtree_ids(c, root, all);
  for (qc::WidgetId w : all) {
    if (auto* tabs = dynamic_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(c.widget(w))) {
      {
        auto st = tabs->state.borrow_mut();
        st->current = st->from = st->to = tab;
        st->relayout = true;
      }
      qc::controller_mark_layout_dirty(c, w);
      qc::controller_invalidate_subtree_scene(c, w);
    }
  }
  settle(h, c);
  const bool ok = qc::controller_write_scene_dump(c, dir + "/" + name + ".dump");
  // The open editor holds the runtime's handles: closed, both go.
  ov::overlay_close(h, id);
  ov::overlay_runtime_frame_pass(h, c);
  daxo_app_shared::appthemes::publish_theme_snapshot(daxo_app_shared::appthemes::builtin_default_theme(), 0);
  return ok;
}

bool row_editor_scene(const std::string& dir) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  qc::Controller c(kVm);
  qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());
  const ov::OverlayHandles h = ov::app_runtime_new();
  const auto id = ev::build_reminder_row_editor(ev::sample_weekly_editor(h), true, 0);
  if (!id) return false;
  settle(h, c);
  const bool ok = qc::controller_write_scene_dump(c, dir + "/reminder_row_editor.dump");
  ov::overlay_close(h, *id);
  ov::overlay_runtime_frame_pass(h, c);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: event-dialogs-golden-scenes OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = all_day_sheet_scene(dir);
  for (bool dark : {false, true}) ok = repeat_until_sheet_scene(dir, dark) && ok;
  const char* pages[] = {"details", "time", "reminders"};
  for (std::size_t tab = 0; tab < 3; ++tab) {
    for (bool dark : {false, true}) {
      const std::string name = std::string("editor_") + pages[tab] + (dark ? "_dark" : "_light");
      ok = editor_scene(dir, tab, name.c_str(), dark) && ok;
    }
  }
  ok = row_editor_scene(dir) && ok;
  return ok ? 0 : 1;
}
