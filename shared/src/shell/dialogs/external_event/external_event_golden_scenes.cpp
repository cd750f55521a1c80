// external-event-golden-scenes: opens the connected-calendar event editor
// through the real overlay runtime on a real controller and writes its three
// tabs as scene dumps, which frame-golden draws on Vulkan and OpenGL ES and
// compares with golden images.
//
//   external-event-golden-scenes OUT_DIR
//
// external_editor_{details,time,reminders}_{light,dark}.dump (640 x 560):
// "Edit Event" with the line "Update this connected calendar event.",
// Cancel, Delete and Update, on a weekly Google event (interval 2, until
// 1 June 2024) in Berlin with pop-up reminders of 10 and 45 minutes: the
// read-only calendar row, title, location and description; All-day, Starts,
// Ends, Availability and the repeat rows with the until date; the reminder
// mode, the two offsets with Remove, and Add. In the default and the dark theme.
#include <cstdio>
#include <string>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "shell/dialogs/external_event/editor_dialog.hpp"

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace xe = daxo_app_shared::shell::external_event;
namespace ec = daxo_app_shared::external_calendars;

namespace {

constexpr qc::ViewportMetrics kVm{640, 560, 1};
constexpr qc::Instant kT0{10, 0};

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

bool editor_scene(const std::string& dir, std::size_t tab, const std::string& name, bool dark) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  daxo_app_shared::appthemes::publish_theme_snapshot(daxo_app_shared::appthemes::builtin_theme_for_variant(dark ? 1 : 0),
                                                     dark ? 1 : 0);
  qc::Controller c(kVm);
  qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());
  const ov::OverlayHandles h = ov::app_runtime_new();
  ec::ExternalEvent e;
  e.id = "external:event:x";
  e.calendar_id = "external:calendar:c";
  e.remote_id = "r1";
  e.title = "Team review";
  e.location = "Room 4";
  e.time = ec::TimedTime{{1714546800, 0}, {1714550400, 0}, "Europe/Berlin"};
  e.source_json = R"({"recurrence":["RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20240601"],"reminders":{"useDefault":false,)"
                  R"("overrides":[{"method":"popup","minutes":10},{"method":"popup","minutes":45}]}})";
  const ec::ExternalCalendar cal{e.calendar_id, ec::ExternalCalendarKind::Google, "me@example.com", "c@g",
                                 "Work (Google)", "#16a765", true};
  xe::external_event_editor_state({xe::editor_task_handles_new({}, {}), h}, cal, {cal}, e, true,
                                  *daxo::quorrel_time::days_from_civil(2024, 5, 1),
                                  daxo::quorrel_time::find_time_zone("Europe/Berlin"), false, 0);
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
  std::vector<ov::OverlayId> open;
  {
    std::lock_guard lock(h.runtime->m);
    for (const auto& entry : h.runtime->rt.stack) open.push_back(entry.id);
  }
  for (ov::OverlayId id : open) ov::overlay_close(h, id);
  ov::overlay_runtime_frame_pass(h, c);
  daxo_app_shared::appthemes::publish_theme_snapshot(daxo_app_shared::appthemes::builtin_default_theme(), 0);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: external-event-golden-scenes OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  const char* pages[] = {"details", "time", "reminders"};
  for (std::size_t tab = 0; tab < 3; ++tab)
    for (bool dark : {false, true})
      ok = editor_scene(dir, tab, std::string("external_editor_") + pages[tab] + (dark ? "_dark" : "_light"), dark) && ok;
  return ok ? 0 : 1;
}
