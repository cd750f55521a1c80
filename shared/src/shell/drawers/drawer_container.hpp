// The layer over the page: the drawer (application menu or calendar drawer,
// sliding in from a window edge) and the search panel (dropping from under
// the header bar), each over a dimming scrim. Mounted once per view build;
// each frame places, fades and shows them from the router's copy of the shell
// state. Slides move the retained drawings only: sizes never depend on the
// progress, and opacity is a factor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/shell/shell_state.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

// The drawer content builders (application menu entries, calendar drawer
// sections). They mount their rows into the given list host and report the
// item count they built; the shell rebuilds them at the start of an opening
// slide, after a data change outside a slide, or when the count moved.
class DrawerBuilders {
 public:
  virtual ~DrawerBuilders() = default;
  // Non-header entries of the application menu.
  virtual std::size_t app_menu_entry_count() = 0;
  virtual void build_app_menu(qc::Controller& c, qc::WidgetId list_host) = 0;
  // Items of the calendar drawer's sections (at least 1 is counted).
  virtual std::size_t calendar_drawer_item_count() = 0;
  virtual void build_calendar_drawer(qc::Controller& c, qc::WidgetId list_host) = 0;
  // Whether the calendar drawer still shows what it would build now: the
  // same items, and mounted rows covering what its list view shows (a
  // scroll moves that). The shell builds again when not.
  virtual bool calendar_drawer_is_current(qc::Controller&) { return true; }
  // Whether the app menu's rows can still do what they show (the shell
  // builds again when not).
  virtual bool app_menu_is_current(qc::Controller&) { return true; }
  // The calendar drawer's create-calendar button, if its builder made one.
  virtual std::optional<qc::WidgetId> create_calendar_button() { return std::nullopt; }
  // Where the app menu's theme row was last placed, while the app menu is
  // open (the host's theme menu opens there when no widget anchors it).
  virtual std::optional<daxo::quorrel_overlay::runtime::LogicalRect> app_menu_theme_row_rect() {
    return std::nullopt;
  }
};

// The builders' build state the shell compares: what each list was built
// for.
struct DrawerBuildState {
  std::optional<std::size_t> app_menu_items;
  std::optional<qc::ViewportMetrics> app_menu_metrics;
  std::optional<std::size_t> calendar_items;
  std::uint64_t app_menu_builds = 0;
  std::uint64_t calendar_builds = 0;
};

struct DrawerContainerWidgets {
  std::shared_ptr<DrawerBuildState> build_state = std::make_shared<DrawerBuildState>();
  qc::WidgetId drawer_scrim = 0, drawer = 0, search_scrim = 0, search_panel = 0;
  qc::WidgetId app_menu_list = 0, feedback_button = 0, calendar_drawer_list = 0;
  qc::WidgetId search_results = 0, no_results_label = 0;
  // The theme graphics the drawer was given last (prepared again only when
  // the set changes: another content or another theme).
  std::optional<appthemes::OrnamentList> drawer_graphics;
};

// The theme's background graphics of the side drawer: for the calendar
// drawer the set named "calendars", or the default set when the theme has
// none of that name; for the application menu the default set.
appthemes::OrnamentList drawer_graphic_set(const appthemes::ThemeSnapshot& theme, bool calendars);

struct DrawerMountArgs {
  ShellHandle shell;
  bool animate = true;
  std::function<void()> open_feedback_dialog;
  std::function<Instant()> now;
  // The language of the search results' date labels.
  AppLanguage language = AppLanguage::En;
};
DrawerContainerWidgets mount_drawer_container(qc::Controller& c, const DrawerMountArgs& args);

// The window's available area and panel sizes, logical pixels from the
// window centre with y down.
struct DrawerGeometry {
  float W = 1, H = 1;
  float L = 0, R = 0, T = 0, B = 0;
  float aw = 0, ah = 0;
  float dw = 0, dh = 0;
};
struct Insets {
  float left = 0, right = 0, top = 0, bottom = 0;
};
DrawerGeometry drawer_geometry(LogicalWindow win, Insets insets);
// The drawer's rectangle at progress p for an edge.
PixelRect drawer_rect(const DrawerGeometry& g, DrawerEdge edge, float p);
// The search panel's height for a list height, and its rectangle at q.
float search_panel_height(const DrawerGeometry& g, float list_height, bool client_decorations);
PixelRect search_panel_rect(const DrawerGeometry& g, float list_height, float q, bool client_decorations);
// The list height for n held entries (64 with no rows).
float search_list_height(std::size_t rows, std::size_t entries);

struct DrawerFrameArgs {
  const ShellState* snapshot = nullptr;
  Insets insets;
  bool client_decorations = false;
  bool signed_in = false;
  AppLanguage language = AppLanguage::En;
  bool data_changed = false;
  bool no_calendars = false;
  DrawerBuilders* builders = nullptr;
};
// Part A: place, fade and show the panels and their children.
void layout_drawer_container(qc::Controller& c, DrawerContainerWidgets& w, const DrawerFrameArgs& args);
// Part B: rebuild the open drawer's content when needed (only while the
// drawer is shown or opening), then the create-calendar pulse.
void refresh_drawer_content(qc::Controller& c, DrawerContainerWidgets& w, const DrawerFrameArgs& args);

}  // namespace daxo_app_shared::shell
