// The window chrome the shell draws itself: the title bar with the
// application icon, the drag area and the pin, minimise, maximise and close
// buttons; the eight resize bands and the grip; the inset fillers; and the
// diagnostics overlay with its sample history.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/shell/shell_state.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/render_stats/render_stats.hpp"
#include "shell/drawers/drawer_container.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

using DiagnosticsHistory = daxo::quorrel_widgets::quorrel_render_stats::RenderStatsState;

struct WindowChromeWidgets {
  qc::WidgetId title_bar = 0, title_row = 0, app_icon = 0, drag_area = 0;
  qc::WidgetId pin = 0, minimise = 0, maximise = 0, close = 0;
  // The maximise button's window action: 2 maximise, 3 restore.
  std::shared_ptr<std::uint8_t> maximise_action = std::make_shared<std::uint8_t>(2);
  std::array<qc::WidgetId, 8> resize_bands{};  // top, bottom, left, right, top-left, top-right, bottom-left, bottom-right
  std::optional<qc::WidgetId> resize_grip;
  qc::WidgetId top_inset_fill = 0, bottom_inset_fill = 0;
  bool last_maximized = false;
};

// Mounts the chrome; stops the program when the icon catalogue has no
// "tovra" icon.
WindowChromeWidgets mount_window_chrome(qc::Controller& c, const std::string& title);

struct WindowFrameInputs {
  Insets insets;
  bool client_decorations = false;
  bool maximized = false;
  bool pinned = false;
};
void update_window_chrome(qc::Controller& c, WindowChromeWidgets& w, const WindowFrameInputs& in);

// The diagnostics panel's rectangle: 292 by 128, 12 inside the right inset
// and 10 below the app bar.
PixelRect diagnostics_rect(LogicalWindow win, bool client_decorations, float right_inset, float top_inset);
qc::WidgetId mount_diagnostics_overlay(qc::Controller& c, const std::shared_ptr<DiagnosticsHistory>& history);
// Places the panel, shows it while the switch is on and then records the
// sample (fps from the frame time when the rate is not above 0).
void update_diagnostics_overlay(qc::Controller& c, qc::WidgetId overlay, DiagnosticsHistory& history,
                                const ShellState& snapshot, bool client_decorations, float right_inset,
                                float top_inset);

}  // namespace daxo_app_shared::shell
