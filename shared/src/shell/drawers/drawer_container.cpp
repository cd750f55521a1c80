/*
 * Mounts the side drawer and the search panel, and keeps their places, visibility and contents in
 * step with the shell's state. Mounting creates the widgets hidden and returns their ids, which
 * the later steps use, so it has to come first. Layout turns a snapshot of the state into
 * rectangles, opacities and input capture, while the refresh step rebuilds the drawer's lists only
 * when something they depend on has changed. Rectangles are computed in logical pixels around the
 * window's centre, with y growing downwards.
 */
#include "shell/drawers/drawer_container.hpp"

#include <algorithm>
#include <cmath>

#include "appthemes/theme_graphics.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/container.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/drawer/drawer.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/drawers/search_results.hpp"
#include "shell/event_search.hpp"

namespace daxo_app_shared::shell {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_drawer::QuorrelDrawer;
using qw::quorrel_text::QuorrelText;

namespace {

// The slack within which a slide's progress still counts as zero.
constexpr float kEps = 1.1920929e-7f;
constexpr TextId kFeedback{12, 1};

// The z values used in this code put the search scrim (18) and panel (19) below the drawer's scrim
// (39) and the drawer (40), so an open drawer covers the search. With `capture` false the hit mode
// is 0 instead of kHitStops.
qc::LayoutParams params_of(std::int32_t z, bool clip, bool capture) {
  qc::LayoutParams p;
  p.z_index = z;
  p.clip = clip;
  p.hit_mode = capture ? qc::kHitStops : 0;
  return p;
}

const qc::Rgba kScrimColour{0.03f, 0.05f, 0.10f, 0.28f};

}  // namespace

DrawerContainerWidgets mount_drawer_container(qc::Controller& c, const DrawerMountArgs& args) {
  DrawerContainerWidgets w;
  const LogicalWindow win = logical_window_of(c);
  // The caller may supply its own clock; otherwise the shell's default is used. The search actions
  // below share it.
  const std::function<Instant()> now = args.now ? args.now : default_shell_clock();
  PlainAction close_drawer = shell_action_post_command_2(args.shell);
  w.drawer_scrim = qc::controller_insert_widget(
      c, std::nullopt, {{0, 0}, {2, 2}}, params_of(39, true, true),
      std::make_unique<daxo::quorrel_overlay::runtime::QuorrelOverlayBarrier>(kScrimColour, close_drawer));
  qc::controller_set_visible(c, w.drawer_scrim, false);
  // Both panels take the theme's surface: a dark theme's drawer is dark.
  const appthemes::Rgba surface = appthemes::current_theme().surface;
  const qc::Rgba panel_fill = qw::linear_rgba({surface.r, surface.g, surface.b, surface.a});
  auto drawer = std::make_unique<QuorrelDrawer>();
  drawer->side = 0;
  // Closing is left to the scrim behind the drawer, which carries the close action.
  drawer->dismiss_enabled = false;
  drawer->background = panel_fill;
  qc::LayoutParams drawer_params = params_of(40, true, true);
  // Capped at the window's width so that the minimum never exceeds the maximum: a window 280 wide
  // gives 280 for both.
  drawer_params.min_width = std::min(win.w, 320.0f);
  drawer_params.max_width = win.w;
  // A placeholder of zero width at the window's left edge; layout_drawer_container() gives the
  // real rectangle before the drawer is shown.
  w.drawer = qc::controller_insert_widget(c, std::nullopt, {{-1, 0}, {0, 2}}, drawer_params, std::move(drawer));
  qc::controller_set_visible(c, w.drawer, false);
  w.search_scrim = qc::controller_insert_widget(
      c, std::nullopt, {{0, 0}, {2, 2}}, params_of(18, false, true),
      std::make_unique<daxo::quorrel_overlay::runtime::QuorrelOverlayBarrier>(
          kScrimColour, shell_action_close_overlay_panel(args.shell, args.animate, now)));
  qc::controller_set_visible(c, w.search_scrim, false);
  auto panel = std::make_unique<QuorrelDrawer>();
  panel->side = 2;
  panel->dismiss_enabled = false;
  panel->background = panel_fill;
  w.search_panel = qc::controller_insert_widget(c, std::nullopt, {{0, 1}, {2, 0}}, params_of(19, true, true),
                                                std::move(panel));
  qc::controller_set_visible(c, w.search_panel, false);

  w.app_menu_list = qc::controller_add_child_widget(c, w.drawer, {}, {},
                                                    std::make_unique<qw::quorrel_container::QuorrelContainer>());
  auto feedback = QuorrelButton::make_text(std::string(ui_text(kFeedback)));
  // The action takes no arguments, so this adapter drops the click's position and rectangle.
  feedback->on_click = [action = shell_action_open_feedback(args.shell, args.open_feedback_dialog)](
                           qc::Vec2, const qc::LayoutRect&) { action(); };
  w.feedback_button = qc::controller_add_child_widget(c, w.drawer, {}, {}, std::move(feedback));
  qc::controller_set_visible(c, w.feedback_button, false);
  // Shares the drawer with the application menu's list; layout shows one of the two at a time.
  w.calendar_drawer_list = qc::controller_add_child_widget(
      c, w.drawer, {}, {}, std::make_unique<qw::quorrel_container::QuorrelContainer>());

  qcal::CalendarTexts texts;
  qcal::calendar_texts_load(texts, args.language);
  // The zone is the calendar store's, set by the first sync of the results.
  auto results = std::make_unique<qcal::QuorrelCalendarList>(
      texts, nullptr,
      [pick = shell_action_submit_text(args.shell, args.animate, now)](const qcal::CalendarListItem& item) {
        // Picking a result passes on only its id.
        pick(item.id);
      });
  w.search_results = qc::controller_add_child_widget(c, w.search_panel, {}, {}, std::move(results));
  qc::controller_set_visible(c, w.search_results, false);
  auto label = std::make_unique<QuorrelText>(std::string(ui_text(TextId{1, 19})));
  label->align = 2;
  label->colour = appthemes::current_theme().text_muted.word;
  w.no_results_label = qc::controller_add_child_widget(c, w.search_panel, {}, {}, std::move(label));
  qc::controller_set_visible(c, w.no_results_label, false);
  return w;
}

DrawerGeometry drawer_geometry(LogicalWindow win, Insets in) {
  DrawerGeometry g;
  g.W = win.w;
  g.H = win.h;
  g.L = in.left - win.w / 2;
  g.R = win.w / 2 - in.right;
  g.T = in.top - win.h / 2;
  g.B = win.h / 2 - in.bottom;
  // Insets larger than the window give zero, not a negative size, and the drawer's width follows
  // to zero.
  g.aw = std::max(g.R - g.L, 0.0f);
  g.ah = std::max(g.B - g.T, 0.0f);
  g.dw = std::min(std::clamp(0.42f * g.aw, 320.0f, 420.0f), g.aw);
  g.dh = std::min(std::clamp(0.34f * g.ah, 260.0f, 360.0f), g.ah);
  return g;
}

PixelRect drawer_rect(const DrawerGeometry& g, DrawerEdge edge, float p) {
  // The share of the way still to go: 0 when fully open, 1 when fully closed. Progress outside 0
  // to 1 is clamped first.
  const float off = 1 - std::clamp(p, 0.0f, 1.0f);
  switch (edge) {
    // The rectangle is given by its centre. With L -450 and a width of 378, progress 0 puts the
    // centre at -639 and the right side exactly on L; progress 0.5 puts the centre on L, so half
    // the drawer is in view.
    case DrawerEdge::Left: return {g.L + g.dw / 2 - off * g.dw, g.T + g.ah / 2, g.dw, g.ah};
    case DrawerEdge::Right: return {g.R - g.dw / 2 + off * g.dw, g.T + g.ah / 2, g.dw, g.ah};
    case DrawerEdge::Top: return {0, g.T + g.dh / 2 + off * g.dh, g.aw, g.dh};
    case DrawerEdge::Bottom: return {0, g.B - g.dh / 2 - off * g.dh, g.aw, g.dh};
  }
  return {};
}

// The two counts have different jobs: no rows gives the fixed height for the empty text, while
// `entries` measures the list itself, up to 360.
float search_list_height(std::size_t rows, std::size_t entries) {
  if (rows == 0) return 64;
  return std::min(search_results_content_height(entries), 360.0f);
}

// The panel starts 60 below the top, or 94 with client decorations, and never reaches past the
// bottom. With T -400, B 400 and decorations it starts at -306, which leaves 706, so a list of 360
// fits whole. When no room is left the height is 0.
float search_panel_height(const DrawerGeometry& g, float list_height, bool deco) {
  const float ybot = g.T + (deco ? 34.0f : 0.0f) + 60;
  return std::min(list_height, std::max(g.B - ybot, 0.0f));
}

PixelRect search_panel_rect(const DrawerGeometry& g, float list_height, float q, bool deco) {
  const float ybot = g.T + (deco ? 34.0f : 0.0f) + 60;
  const float sh = search_panel_height(g, list_height, deco);
  // At progress 0 the panel sits one full height up, with its lower side on ybot; at 1 its upper
  // side is there.
  const float off = 1 - std::clamp(q, 0.0f, 1.0f);
  return {0, ybot + sh / 2 - off * sh, g.aw, sh};
}

namespace {

// Touches the button only when its state really differs, so calling this on every frame causes no
// needless repaints. A missing button is accepted and ignored.
void set_pulse(qc::Controller& c, std::optional<qc::WidgetId> button, bool wanted) {
  if (!button) return;
  if (auto* b = widget_as<QuorrelButton>(c, *button); b && (b->attention != 0) != wanted) {
    b->attention = wanted ? 1 : 0;
    qc::controller_invalidate_widget(c, *button);
  }
}

}  // namespace

// The first entry named "calendars" wins. A theme without one falls back to its primary graphics,
// which the application menu uses as well.
appthemes::OrnamentList drawer_graphic_set(const appthemes::ThemeSnapshot& theme, bool calendars) {
  if (calendars) {
    for (const appthemes::PageOrnaments& named : theme.page_ornaments.items)
      if (named.page == "calendars") return named.ornaments;
  }
  return theme.graphics_primary;
}

void layout_drawer_container(qc::Controller& c, DrawerContainerWidgets& w, const DrawerFrameArgs& a) {
  // The snapshot is dereferenced without a test, so the caller must supply one.
  const ShellState& s = *a.snapshot;
  const LogicalWindow win = logical_window_of(c);
  const DrawerGeometry g = drawer_geometry(win, a.insets);
  const float p = std::clamp(s.drawer_progress, 0.0f, 1.0f);
  const float q = std::clamp(s.search_progress, 0.0f, 1.0f);
  // Either condition is enough, so a drawer that is sliding shut stays drawn until its progress
  // reaches 0.
  const bool drawer_shown = s.drawer_visible || s.drawer_progress > 0;
  const bool search_shown = s.search_visible || s.search_progress > 0;
  const bool calendars = s.drawer_content == DrawerContent::Calendars;

  // 1. The create-calendar pulse ends unless the calendar drawer shows.
  if (a.builders && !(drawer_shown && calendars)) set_pulse(c, a.builders->create_calendar_button(), false);

  // 2. Drawer scrim.
  set_widget_visible(c, w.drawer_scrim, drawer_shown);
  set_widget_visible(c, w.drawer, drawer_shown);
  place_widget_in_rect(c, w.drawer_scrim, {{0, 0}, {2, 2}});
  set_widget_opacity(c, w.drawer_scrim, p);
  // Capture follows drawer_open, not visibility: a scrim that is still fading out no longer stops
  // input meant for what lies behind it.
  set_widget_layout(c, w.drawer_scrim, params_of(39, true, s.drawer_open));

  // 3.-5. Drawer.
  place_widget_px(c, w.drawer, drawer_rect(g, s.drawer_edge, p), win);
  if (auto* d = widget_as<QuorrelDrawer>(c, w.drawer)) {
    // The edge's numeric value is used directly as the widget's side, so the two numberings must
    // stay aligned.
    const auto edge = static_cast<std::uint8_t>(s.drawer_edge);
    bool changed = false;
    if (d->side != edge) {
      d->side = edge;
      d->layout_requested = true;
      changed = true;
    }
    // Its background graphics follow the content and the theme.
    const appthemes::OrnamentList set = drawer_graphic_set(appthemes::current_theme(), calendars);
    // The last set is kept for comparison, so the graphics are prepared again only when the theme
    // or the content changes them and not on every frame.
    if (!w.drawer_graphics || !(*w.drawer_graphics == set)) {
      d->graphics = appthemes::prepare_theme_graphics(set.items);
      w.drawer_graphics = set;
      changed = true;
    }
    if (changed) qc::controller_invalidate_widget(c, w.drawer);
  }
  // Starts from fresh parameters each time, so limits set for a side edge do not linger after the
  // drawer moves to the top or bottom.
  qc::LayoutParams dp = params_of(40, true, s.drawer_open);
  if (s.drawer_edge == DrawerEdge::Left || s.drawer_edge == DrawerEdge::Right) {
    dp.min_width = std::min(g.aw, 320.0f);
    dp.max_width = g.aw;
  } else {
    dp.min_height = std::min(g.ah, 260.0f);
    dp.max_height = g.ah;
  }
  set_widget_layout(c, w.drawer, dp);
  set_widget_opacity(c, w.drawer, p);

  // 7. Feedback entry: the application menu of a signed-in account.
  const bool feedback = drawer_shown && !calendars && a.signed_in;
  set_widget_visible(c, w.feedback_button, feedback);
  if (feedback) {
    if (auto* b = widget_as<QuorrelButton>(c, w.feedback_button)) {
      // Looked up at each layout so that a language change reaches the label; the comparison keeps
      // an unchanged label from being repainted.
      const std::string_view text = translate(a.language, kFeedback);
      if (b->label != text) {
        b->label = b->selected_label = std::string(text);
        qc::controller_invalidate_widget(c, w.feedback_button);
      }
    }
    // The drawer lays its children where they are given: the footer sits
    // 12 above the drawer's foot.
    if (std::optional<float> pw = widget_tree_preferred_width(c, w.feedback_button)) {
      // Measured at full progress because the place is relative to the drawer and must not shift
      // during the slide. For a drawer 800 high the centre is 400 - 12 - 14 = 374, so the button
      // spans 360 to 388.
      const PixelRect d = drawer_rect(g, s.drawer_edge, 1);
      place_widget_px(c, w.feedback_button, {0, d.h / 2 - 12 - 14, *pw, 28}, win);
    }
  }

  // 8.-10. Search scrim and panel.
  std::size_t rows = 0;
  bool results_changed = false;
  if (s.event_search) {
    // The lock is held only while the two values are copied, not during the widget work that
    // follows.
    std::lock_guard g2(s.event_search->lock);
    rows = s.event_search->state.result_rows.size();
    results_changed = s.event_search->state.results_changed;
  }
  // The height follows the items the list holds now; the row count stands in when the list widget
  // is not found.
  std::size_t entries = rows;
  if (auto* list = widget_as<qcal::QuorrelCalendarList>(c, w.search_results)) entries = list->items().size();
  const float hl = search_list_height(rows, entries);
  set_widget_visible(c, w.search_scrim, search_shown);
  set_widget_visible(c, w.search_panel, search_shown);
  const float ybot = g.T + (a.client_decorations ? 34.0f : 0.0f) + 60;
  // The scrim begins level with the panel, so the strip above it stays uncovered. The larger of B
  // and ybot keeps the rectangle from turning inside out in a very low window.
  place_widget_px(c, w.search_scrim, PixelRect::from_edges(g.L, ybot, g.R, std::max(g.B, ybot)), win);
  const PixelRect panel = search_panel_rect(g, hl, q, a.client_decorations);
  place_widget_px(c, w.search_panel, panel, win);
  set_widget_opacity(c, w.search_scrim, q);
  set_widget_opacity(c, w.search_panel, q);
  set_widget_layout(c, w.search_scrim, params_of(18, false, s.search_open));
  set_widget_layout(c, w.search_panel, params_of(19, true, s.search_open));

  // 11. Children (their parents lay them out at the given size).
  place_widget_px(c, w.app_menu_list, {0, 0, g.dw, g.ah}, win);
  place_widget_px(c, w.calendar_drawer_list, {0, 0, g.dw, g.ah}, win);
  // Uses the panel's final height, already cut to the room available, so the list and the empty
  // text fit the visible panel.
  place_widget_px(c, w.search_results, {0, 0, g.aw, panel.h}, win);
  place_widget_px(c, w.no_results_label, {0, 0, g.aw, panel.h}, win);

  // 12. Children's visibility; the empty text says why there is nothing.
  set_widget_visible(c, w.app_menu_list, drawer_shown && !calendars);
  set_widget_visible(c, w.calendar_drawer_list, drawer_shown && calendars);
  // No rows alone is not enough: while results_changed is unset the list stays visible and the
  // empty text is held back.
  const bool empty = search_shown && rows == 0 && results_changed;
  set_widget_visible(c, w.no_results_label, empty);
  set_widget_visible(c, w.search_results, search_shown && !empty);
  if (empty && s.event_search) {
    std::string text;
    {
      // The text is built under the lock, and the label is written after the lock is released.
      std::lock_guard g2(s.event_search->lock);
      text = search_empty_text(s.event_search->state);
    }
    put_label_text(c, w.no_results_label, text);
  }
}

void refresh_drawer_content(qc::Controller& c, DrawerContainerWidgets& w, const DrawerFrameArgs& a) {
  const ShellState& s = *a.snapshot;
  const bool drawer_shown = s.drawer_visible || s.drawer_progress > 0;
  // With the drawer neither shown nor open nothing is rebuilt, and the pulse is not touched
  // either; turning it off in that case is up to layout_drawer_container().
  if (!(drawer_shown || s.drawer_open) || !a.builders) return;
  DrawerBuildState& st = *w.build_state;
  const bool calendars = s.drawer_content == DrawerContent::Calendars;
  const bool sliding = s.drawer_anim.start.has_value();
  // True while an opening slide is still at its start, so the content is built fresh before much
  // of it comes into view.
  const bool slide_starting = sliding && s.drawer_open && s.drawer_progress <= kEps;
  // New data alone does not force a rebuild in the middle of a slide, though a changed count or
  // content that is no longer current still does.
  const bool forced = a.data_changed && !sliding;
  if (calendars) {
    // Counts of 0 and 1 are treated alike, so a change between them does not trigger a rebuild by
    // itself; the currency check has to notice it.
    const std::size_t items = std::max<std::size_t>(a.builders->calendar_drawer_item_count(), 1);
    if (forced || slide_starting || st.calendar_items != items || !a.builders->calendar_drawer_is_current(c)) {
      a.builders->build_calendar_drawer(c, w.calendar_drawer_list);
      // Stored in the same adjusted form that the test compares, or the list would be rebuilt on
      // every call.
      st.calendar_items = items;
      ++st.calendar_builds;
    }
  } else {
    const std::size_t items = a.builders->app_menu_entry_count() + 1;
    // The menu is also rebuilt when the window metrics change; having no stored metrics, as before
    // the first build, counts as a change.
    const bool metrics_changed = !st.app_menu_metrics || !qc::metrics_equal(*st.app_menu_metrics, c.metrics);
    if (forced || slide_starting || metrics_changed || st.app_menu_items != items ||
        !a.builders->app_menu_is_current(c)) {
      a.builders->build_app_menu(c, w.app_menu_list);
      st.app_menu_items = items;
      st.app_menu_metrics = c.metrics;
      ++st.app_menu_builds;
    }
  }
  // The button is asked for after any rebuild above, so the pulse goes to the button the builders
  // hold now.
  const bool wanted = calendars && drawer_shown && a.no_calendars;
  set_pulse(c, a.builders->create_calendar_button(), wanted);
}

}  // namespace daxo_app_shared::shell
