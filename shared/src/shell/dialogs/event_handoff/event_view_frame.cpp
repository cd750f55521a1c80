/*
 * Builds the event view's widgets once and fits them to the dialog on every refresh. The builder
 * adds a coloured header, a scrolled column of lines and a grid of buttons, and notes their ids in
 * a layout record shared with the refresher it returns. Each refresh measures the texts at the
 * current width, sets the heights from the top down and hands the wanted dialog height back
 * through the dialog's cells. Texts and colours are fixed at build time; a refresh changes sizes,
 * the column count and whether buttons are enabled.
 */
#include "shell/dialogs/event_handoff/event_view_frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/layout/stack.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell::handoff {

namespace {

namespace qb = daxo::quorrel_widgets::quorrel_button;
namespace qg = daxo::quorrel_widgets::quorrel_grid;
namespace qtx = daxo::quorrel_widgets::quorrel_text;
namespace qcal = daxo::quorrel_widgets::calendar;

// The least height of the header; a title that wraps far enough makes it taller.
constexpr float kHeaderHeight = 92.0f;
constexpr float kBodyInset = 20.0f;
constexpr float kGap = 12.0f;
constexpr float kCellGap = 8.0f;
constexpr float kSwatch = 16.0f;
// The width asked of the dialog. At 520 the body's insets leave 480 for the lines.
constexpr float kContentWidth = 520.0f;


// The text wraps, so its real height depends on the width and is found by measuring on refresh.
std::unique_ptr<qtx::QuorrelText> line(std::string s, float size, float height, std::uint32_t colour) {
  auto t = std::make_unique<qtx::QuorrelText>(std::move(s));
  t->font_size = size;
  t->line_height = height;
  t->colour = colour;
  t->wrap = 3;  // at words, else glyphs
  return t;
}

// The sRGB encoding of a linear-light component: surfaces take theme
// colours, which are sRGB, and linearise them when they paint.
float srgb_encoded(float linear) {
  // The clamp keeps the power's base within 0 to 1. Dark values take the straight segment, the
  // others the curve: 0.5 becomes about 0.735.
  const float c = std::clamp(linear, 0.0f, 1.0f);
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// A plain coloured surface. The fourth component of the colour is ignored and the fill is opaque.
std::unique_ptr<ov::QuorrelSurface> filled(const std::array<float, 4>& linear, float radius) {
  daxo::quorrel_renderer::SurfaceStyle style;
  style.fill_tag = 1;
  style.fill = {srgb_encoded(linear[0]), srgb_encoded(linear[1]), srgb_encoded(linear[2]), 1.0f};
  style.border.radii = {radius, radius, radius, radius};
  return std::make_unique<ov::QuorrelSurface>(style);
}

std::unique_ptr<qg::QuorrelGrid> button_grid(std::uint64_t columns) {
  auto grid = std::make_unique<qg::QuorrelGrid>(columns);
  grid->column_gap = kCellGap;
  grid->row_gap = kCellGap;
  return grid;
}

// Equal minimum and maximum pin an axis; an empty value leaves it to the layout.
qc::LayoutParams fixed(std::optional<float> width, std::optional<float> height) {
  qc::LayoutParams p;
  p.min_width = p.max_width = width;
  p.min_height = p.max_height = height;
  return p;
}

void set_frame(qc::Controller& c, qc::WidgetId id, float width, float height) {
  const qc::WidgetNode* n = c.node(id);
  if (n == nullptr) return;
  const qc::LayoutRect frame{{0, 0}, {qc::logical_to_ndc_x(width, c.metrics), qc::logical_to_ndc_y(height, c.metrics)}};
  // Frames are compared first, so a refresh that moves nothing does not touch the widget.
  if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, id, frame);
}

std::optional<float> measured(qc::Controller& c, qc::WidgetId id, float width) {
  qc::VisitingSet visiting;
  const std::optional<float> h = qc::measure_widget_content_height(c, id, visiting, width);
  // A missing or non-finite height comes back empty, and each caller then uses a fallback of its
  // own.
  if (!h || !std::isfinite(*h)) return std::nullopt;
  return h;
}

// The buttons of the event: Close alone for a connected calendar that takes
// no changes and for an event shown as "Busy" (its details are not the
// reader's to change).
std::vector<std::pair<std::string, EventViewActions::Action>> buttons_for(const host::EventViewState& s,
                                                                          const EventViewActions& actions) {
  std::vector<std::pair<std::string, EventViewActions::Action>> out;
  // An external event goes by its writable flag alone; hidden details matter just for the others.
  const bool changes = s.external ? s.external_writable : !s.details_hidden;
  if (changes) {
    const EventViewActions::Action& edit = s.external ? actions.external_edit : actions.edit;
    const EventViewActions::Action& remove = s.external ? actions.external_remove : actions.remove;
    // An action that is not set leaves its button out, so a host without an edit or delete step
    // shows none.
    if (edit) out.emplace_back(ui_string(TextId{1, 5}), edit);
    if (remove) out.emplace_back(ui_string(TextId{1, 4}), remove);
  }
  // The empty action is the sign for a plain close, which the click handler tests for.
  out.emplace_back(ui_string(TextId{1, 1}), EventViewActions::Action{});
  return out;
}

}  // namespace

ov::DialogRefresher event_view_dialog_frame(ov::DialogContext& context,
                                            const std::shared_ptr<const host::EventViewState>& state,
                                            const EventViewActions& actions) {
  qc::Controller& c = context.controller;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const std::uint32_t ink = theme.text.word;
  auto layout = std::make_shared<EventViewLayout>();
  layout->overlays = context.handles;
  layout->dialog = context.id;
  layout->external = state->external;

  ov::FlexRecord outer;
  outer.cross_alignment = ov::kCrossStretch;
  layout->outer = qc::controller_add_child_widget(c, context.body, qc::LayoutRect{}, {},
                                                  std::make_unique<ov::QuorrelColumn>(outer));
  context.cells.borrow_mut()->content_root = layout->outer;

  // The header: the calendar's colour with the title in the more readable
  // of black and white.
  ov::StackChildSpec fill;
  // The specs go by the order in which children are added: the first for the colour surface, the
  // second for the title. The inset's margins add up to 36 across and 24 down, the figures the
  // refresh uses for the title's width and the header's height, so they change together.
  ov::StackChildSpec inset;
  inset.margins = ov::Edges{18, 18, 12, 12};
  layout->header = qc::controller_add_child_widget(c, layout->outer, qc::LayoutRect{}, fixed(std::nullopt, kHeaderHeight),
                                                   std::make_unique<ov::QuorrelStack>(std::vector{fill, inset}));
  (void)qc::controller_add_child_widget(c, layout->header, qc::LayoutRect{}, {}, filled(state->colour, 0.0f));
  const std::uint32_t title_colour =
      qcal::contrast_text_colour({state->colour[0], state->colour[1], state->colour[2]});
  layout->title = qc::controller_add_child_widget(c, layout->header, qc::LayoutRect{}, {},
                                                  line(state->title, 22, 28, title_colour));

  // The body: the event's lines in a scroll view, the buttons below.
  ov::FlexRecord body;
  body.padding = ov::Edges{kBodyInset, kBodyInset, kBodyInset, kBodyInset};
  body.spacing = kGap;
  body.cross_alignment = ov::kCrossStretch;
  layout->body = qc::controller_add_child_widget(c, layout->outer, qc::LayoutRect{}, {},
                                                 std::make_unique<ov::QuorrelColumn>(body));
  // The column inside is framed at its full height, which can exceed the scroll view's; clipping
  // hides the part outside.
  qc::LayoutParams clip;
  clip.clip = true;
  layout->scroll = qc::controller_add_child_widget(c, layout->body, qc::LayoutRect{}, clip,
                                                   std::make_unique<ov::QuorrelScrollView>(true));
  ov::FlexRecord lines;
  lines.spacing = kGap;
  lines.cross_alignment = ov::kCrossStretch;
  layout->column = qc::controller_add_child_widget(c, layout->scroll, qc::LayoutRect{}, {},
                                                   std::make_unique<ov::QuorrelColumn>(lines));
  ov::FlexRecord row;
  row.spacing = 8;
  row.cross_alignment = ov::kCrossCentre;
  layout->calendar_row = qc::controller_add_child_widget(c, layout->column, qc::LayoutRect{}, fixed(std::nullopt, 20),
                                                         std::make_unique<ov::QuorrelRow>(row));
  (void)qc::controller_add_child_widget(c, layout->calendar_row, qc::LayoutRect{}, fixed(kSwatch, kSwatch),
                                        filled(state->colour, 4.8f));
  qc::LayoutParams name_params = fixed(std::nullopt, 20);
  // The name takes the width the swatch and the spacing leave, which is also the width the refresh
  // measures it at.
  name_params.flex = 1;
  layout->calendar_name = qc::controller_add_child_widget(c, layout->calendar_row, qc::LayoutRect{}, name_params,
                                                          line(state->calendar_name, 14, 20, ink));
  // Empty fields add no line, so they leave no doubled gap in the column. The strings are copies
  // and can be moved into the widgets while the shared state stays as it was.
  std::vector<std::string> texts;
  if (!state->when.empty()) texts.push_back(state->when);
  if (!state->description.empty()) texts.push_back(ui_string(TextId{8, 29}) + ": " + state->description);
  if (!state->location.empty()) texts.push_back(ui_string(TextId{8, 28}) + ": " + state->location);
  for (const std::string& detail : state->chips) texts.push_back(detail);
  for (std::string& t : texts)
    (void)qc::controller_add_child_widget(c, layout->column, qc::LayoutRect{}, {}, line(std::move(t), 14, 20, ink));

  // Starts with no height; the first refresh sets it from the number of rows.
  layout->grid = qc::controller_add_child_widget(c, layout->body, qc::LayoutRect{}, fixed(std::nullopt, 0),
                                                 button_grid(layout->columns));
  const float button_height = std::max(theme.dialog_button_height, 1.0f);
  for (auto& [label, action] : buttons_for(*state, actions)) {
    auto button = qb::QuorrelButton::make(label);
    // The button owns its action and a share of the state, so both last as long as it does. With
    // an action set, the handler does not close the view: the action gets the view's id and
    // decides that itself.
    button->on_click = [overlays = context.handles, id = context.id, action = std::move(action), state](
                           qc::Vec2, const qc::LayoutRect&) {
      if (action) {
        action(overlays, id, *state);
      } else {
        ov::overlay_close(overlays, id);
      }
    };
    layout->buttons.push_back(qc::controller_add_child_widget(c, layout->grid, qc::LayoutRect{},
                                                              fixed(std::nullopt, button_height), std::move(button)));
  }
  {
    // The braces end the mutable borrow of the cells before the refresher is handed out, as that
    // borrows them again.
    auto cells = context.cells.borrow_mut();
    cells->preferred_width = kContentWidth;
    cells->fixed_width = true;
  }
  // The refresher keeps the layout alive and with it the last column count and topmost flag,
  // against which the next refresh compares.
  return [layout](qc::Controller& controller, const ov::DialogFrameContext& f) {
    build_event_view_content(controller, *layout, f);
  };
}

// The steps build on each other: the room for the lines is known only after the header and the
// grid have their heights, and the dialog's height comes last.
void build_event_view_content(qc::Controller& c, EventViewLayout& layout, const ov::DialogFrameContext& f) {
  const float width = std::max(f.body_size.w, 1.0f);
  // 1. The buttons follow whether the view is the topmost overlay.
  const std::optional<ov::OverlayId> top = ov::overlay_topmost_id(layout.overlays);
  const bool topmost = top && *top == layout.dialog;
  if (topmost != layout.topmost) {
    layout.topmost = topmost;
    // With another dialog above, such as a delete confirmation, the buttons below must not start a
    // second action. External events are exempt and keep their buttons enabled.
    if (!layout.external) {
      for (qc::WidgetId id : layout.buttons) {
        auto* button = dynamic_cast<qb::QuorrelButton*>(c.widget(id));
        if (button == nullptr) continue;
        if (!topmost) {
          button->enabled = 0;
        } else if (button->enabled == 0) {
          button->enabled = 1;
          // Hover and press may be left over from the click that opened the dialog above, so they
          // are cleared when the button comes back.
          button->press.hovered = false;
          button->press.pressed = false;
        }
        qc::controller_invalidate_widget(c, id);
      }
    }
  }
  // 2. The header grows with a title that wraps.
  const std::optional<float> title = measured(c, layout.title, std::max(width - 36.0f, 1.0f));
  // The title's height plus the margins of 12 above and below. Two lines of 28 need 80 and stay
  // within the 92; three need 108 and make the header grow.
  const float header = title ? std::max(*title + 24.0f, kHeaderHeight) : kHeaderHeight;
  qc::controller_set_fixed_height(c, layout.header, header);
  // 3. The calendar row: as tall as its name, at least the swatch.
  const float inner = std::max(width - 2 * kBodyInset, 1.0f);
  const std::optional<float> name = measured(c, layout.calendar_name, std::max(inner - kSwatch - 8.0f, 1.0f));
  const float row = name ? std::max(*name, kSwatch) : 20.0f;
  qc::controller_set_fixed_height(c, layout.calendar_row, row);
  // The name was built with a fixed height of 20, so it has to grow along with its row or a
  // wrapped name would be cut.
  qc::controller_set_fixed_height(c, layout.calendar_name, row);
  // 4. The grid's columns: as many cells of the widest button as fit.
  float cell = 72.0f;
  if (!layout.buttons.empty()) {
    // Narrow buttons still count as 64 wide, so the cell never falls below the 72 it has without
    // buttons.
    float widest = 64.0f;
    for (qc::WidgetId id : layout.buttons)
      if (qc::QuorrelWidget* w = c.widget(id))
        widest = std::max(widest, w->preferred_width(c.metrics).value_or(0.0f));
    cell = widest + kCellGap;
  }
  // No more columns than buttons, and at least one, which also keeps the division for the rows
  // below from dividing by zero.
  const std::uint64_t most = std::max<std::uint64_t>(layout.buttons.size(), 1);
  const auto fit = static_cast<std::uint64_t>(std::max(std::floor((width + kCellGap) / cell), 1.0f));
  const std::uint64_t columns = std::clamp<std::uint64_t>(fit, 1, most);
  if (columns != layout.columns) {
    // The column count is given when a grid is made, so a new count needs a new grid widget. It
    // goes in under the same id, and the buttons' ids stay in use.
    qc::controller_replace_widget(c, layout.grid, button_grid(columns));
    layout.columns = columns;
  }
  float grid = 0.0f;
  if (!layout.buttons.empty()) {
    const float h = std::max(appthemes::current_theme().dialog_button_height, 1.0f);
    // Rounds up: three buttons in two columns make (3 + 2 - 1) / 2 = 2 rows, with one gap between
    // them.
    const auto rows = static_cast<float>((layout.buttons.size() + columns - 1) / columns);
    grid = rows * h + (rows - 1) * kCellGap;
  }
  qc::controller_set_fixed_height(c, layout.grid, grid);
  // 5. The lines at the body's width; the scroll view shows what room is
  // left of them in a dialog the window caps.
  const float lines = measured(c, layout.column, inner).value_or(180.0f);
  set_frame(c, layout.column, inner, lines);
  const float around = 2 * kBodyInset + kGap;
  // With a body height of 400, a header of 92, 52 of insets and gap and a grid of 36, 220 is left.
  // Lines of 300 then scroll within 220, while lines of 100 get just their 100. Too small a dialog
  // gives zero, not a negative height.
  const float room = std::max(f.body_size.h - header - around - grid, 0.0f);
  qc::controller_set_fixed_height(c, layout.scroll, std::min(lines, room));
  qc::controller_set_fixed_height(c, layout.body, std::min(lines, room) + grid + around);
  set_frame(c, layout.outer, width, std::max(f.body_size.h, 0.0f));
  // 6. The dialog's height.
  const float total = grid + header + 2 * kBodyInset + lines + kGap;
  if (total > 0.0f) {
    auto cells = f.cells.borrow_mut();
    cells->preferred_height = std::max(total, 1.0f);
    cells->fixed_height = true;
  }
}

std::function<ov::DialogRefresher(ov::DialogContext&, const std::shared_ptr<const host::EventViewState>&)>
event_view_frame_port(EventViewActions actions) {
  // The port owns the actions, so the caller's copy may go away. Every call builds a fresh layout,
  // so dialogs opened through the same port share no layout state.
  return [actions = std::move(actions)](ov::DialogContext& context,
                                        const std::shared_ptr<const host::EventViewState>& state) {
    return event_view_dialog_frame(context, state, actions);
  };
}

}  // namespace daxo_app_shared::shell::handoff
