// event-view-golden-scenes: opens the event view with its own body through
// the real overlay runtime on a real controller and writes the composed
// scenes as dumps, which frame-golden draws on Vulkan and OpenGL ES and
// compares with golden images.
//
//   event-view-golden-scenes OUT_DIR
//
// event_view_{light,dark}.dump (640 x 560 physical pixels, scale 1): "Event"
// of a weekly series in the blue "Work" calendar: the header with the
// title, the calendar row, the two-line when text, the description and
// location lines, "Busy" and "Recurring Event", and Edit, Delete and Close
// in one row; in the default and the dark theme.
#include <cstdio>
#include <string>

#include "host/app/host_dialogs.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "shell/dialogs/event_handoff/event_view_frame.hpp"

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace themes = daxo_app_shared::appthemes;
namespace host = daxo_app_shared::host;
namespace handoff = daxo_app_shared::shell::handoff;

namespace {

constexpr qc::ViewportMetrics kVm{640, 560, 1};
constexpr qc::Instant kT0{10, 0};

void settle(const ov::OverlayHandles& h, qc::Controller& c) {
  for (int i = 0; i < 3; ++i) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
  qc::controller_advance_frame(c, kT0);
  qc::controller_advance_frame(c, qc::instant_add_nanos(kT0, 400'000'000));
  for (int i = 0; i < 3; ++i) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
}

bool view_scene(const std::string& dir, bool dark) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  themes::publish_theme_snapshot(themes::builtin_theme_for_variant(dark ? 1 : 0), dark ? 1 : 0);
  qc::Controller c(kVm);
  qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::GoldenPage>());
  const ov::OverlayHandles h = ov::app_runtime_new();
  auto state = std::make_shared<host::EventViewState>();
  state->calendar_name = "Work";
  state->title = "Weekly planning";
  state->when = "Mon 28 Dec 2026\n10:00 \u2013 10:30";
  state->description = "Priorities for the week and who takes what.";
  state->location = "Room 4.12";
  state->chips = {"Busy", "Recurring Event"};
  state->colour = {0.0130f, 0.2462f, 0.7835f, 1.0f};  // #1E88E5
  state->event_id = "e1";
  state->calendar_id = "cal-1";
  state->series_id = "s1";
  state->in_series = true;
  host::EventViewPorts ports;
  const handoff::EventViewActions::Action none = [](const ov::OverlayHandles&, ov::OverlayId,
                                                    const host::EventViewState&) {};
  ports.frame = handoff::event_view_frame_port({none, none, nullptr, nullptr});
  const themes::ThemeSnapshot theme = themes::current_theme();
  const ov::OverlayId id =
      ov::overlay_open(h, host::standard_dialog_spec(theme), host::event_view_dialog_options(state, ports, theme));
  settle(h, c);
  const bool ok = qc::controller_write_scene_dump(c, dir + "/event_view_" + (dark ? "dark" : "light") + ".dump");
  ov::overlay_close(h, id);
  ov::overlay_runtime_frame_pass(h, c);
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: event-view-golden-scenes OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = view_scene(dir, false);
  ok = view_scene(dir, true) && ok;
  return ok ? 0 : 1;
}
