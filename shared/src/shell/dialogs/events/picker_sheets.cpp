/*
 * Builds and lays out two date sheets, a month grid alone or a grid beside a time picker, and
 * handles their Set action and the check box that moves the end date. Each builder mounts its
 * widgets, gives the dialog a first height hint from the window width, and returns a refresher
 * that keeps the widget ids alive and places them from the real body size. Picks and toggles go
 * into the shared cells of the sheet's content; the refresher copies those cells back to the grid
 * before it lays anything out, and Set reads them to form the result.
 */
#include "shell/dialogs/events/picker_sheets.hpp"

#include <algorithm>
#include <memory>

#include "quorrel_texts/translations.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell::events {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace dtp = daxo::quorrel_widgets::quorrel_date_time_picker;

namespace {

constexpr TextId kTimesFixed{8, 132};
constexpr float kGap = 10.0f;
// Stands in for the check box height in the layout when measuring gives nothing.
constexpr float kCheckBoxFallback = 28.0f;
// Includes the gap above the check box: the hints subtract kGap and add it again, so an unmeasured
// box counts 38, the same as 28 + 10 in the layout.
constexpr float kCheckBoxHintFallback = 38.0f;

// Physical to logical pixels: 1080 px at scale 3 gives 360. The floor of 0.1 keeps a zero scale
// from dividing by zero.
float window_width(const qc::ViewportMetrics& m) { return m.width_px / std::max(m.scale, 0.1f); }

// Bounds the grid's height: 100 becomes 130 and 300 becomes 272.
float clamp_side(float side) { return std::min(std::max(side, 130.0f), 272.0f); }

// Puts `id` at (x, y) from the body's centre (y down), `w` by `h` logical
// pixels, when its frame changed.
void place(qc::Controller& c, qc::WidgetId id, float x, float y, float w, float h) {
  const qc::WidgetNode* n = c.node(id);
  if (n == nullptr) return;
  // The y is negated because the callers count downwards and the frame's axis points up. Negative
  // sizes become zero.
  const qc::LayoutRect frame{{qc::logical_to_ndc_x(x, c.metrics), -qc::logical_to_ndc_y(y, c.metrics)},
                             {qc::logical_to_ndc_x(std::max(w, 0.0f), c.metrics),
                              qc::logical_to_ndc_y(std::max(h, 0.0f), c.metrics)}};
  // The refreshers pass through here for every widget they lay out, so an equal frame is not
  // assigned again.
  if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, id, frame);
}

// The widget's content height at `width`. None for an unmounted widget, a failed measurement, or a
// height that is zero, negative or NaN, so callers choose their own fallback.
std::optional<float> measured_height(qc::Controller& c, qc::WidgetId id, float width) {
  if (id == 0) return std::nullopt;
  qc::VisitingSet visiting;
  auto h = qc::measure_widget_content_height(c, id, visiting, std::max(width, 1.0f));
  if (!h || !(*h > 0)) return std::nullopt;
  return h;
}

// The widgets one sheet mounted.
struct SheetWidgets {
  // An id of 0 means the sheet has no such widget; layout, focus and measuring test for it.
  qc::WidgetId grid = 0;
  qc::WidgetId time = 0;
  qc::WidgetId check_box = 0;
  qc::WidgetId switch_row = 0;
  qc::WidgetId notice = 0;
  // A copy, since the refresher and the focus callback use it after the builder's argument may be
  // gone.
  qcs::DateSheetContent content;
  // The switch's state the switch row and the grid last showed.
  std::optional<bool> shown_switch;
};

// A switch that stands for "no date" (its extra byte set, as Repeat Until's
// "Forever"): picking a day or a time turns it off, so Set applies what was
// picked.
bool switch_means_no_date(const qcs::DateSheetContent& content) {
  return content.sheet_switch && content.sheet_switch->extra != 0 && content.switch_on;
}

// Shows a change of the switch: the row repaints, and with a "no date"
// switch the grid marks no day while it is on and the sheet's day when it
// is turned off.
void sync_no_date(qc::Controller& c, SheetWidgets& w) {
  if (!w.content.switch_on) return;
  const bool on = w.content.switch_on->get();
  // An empty shown_switch equals neither true nor false, so the first call gets past this test.
  if (w.shown_switch == on) return;
  const bool first = !w.shown_switch;
  w.shown_switch = on;
  if (!first && w.switch_row != 0) qc::controller_invalidate_widget(c, w.switch_row);
  if (!switch_means_no_date(w.content)) return;
  auto* grid = dynamic_cast<qcs::QuorrelCalSelect*>(c.widget(w.grid));
  if (grid == nullptr) return;
  // Only the grid's mark is cleared. The date stays in the state cell, which is how turning the
  // switch off can bring it back. A day already marked by a pick is kept.
  if (on) {
    grid->selected.reset();
  } else if (!grid->selected) {
    const qcs::SheetDate d = w.content.state.get();
    // The range test comes before the casts, because a negative month or day would turn into a
    // huge unsigned number.
    if (d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31)
      grid->selected = qt::days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  }
  if (!first) qc::controller_invalidate_widget(c, w.grid);
}

// Grid, check box and switch row, shared by both sheets.
std::shared_ptr<SheetWidgets> mount_common(ovr::DialogContext& ctx, const qcs::DateSheetContent& content) {
  auto w = std::make_shared<SheetWidgets>();
  w->content = content;
  if (content.preferred_width > 0) ctx.cells.borrow_mut()->preferred_width = std::max(content.preferred_width, 1.0f);
  const qcs::SheetDate& d = content.initial;
  std::unique_ptr<qcs::QuorrelCalSelect> grid = qcs::cal_select_build(d.year, d.month, d.day, content.state, content.range);
  if (switch_means_no_date(content)) {
    // The grid's own handler is moved into the new closure before the closure takes its place, so
    // a pick still stores the day and then turns the switch off.
    grid->on_date = [store = std::move(grid->on_date), no_date = *content.switch_on](qcs::Day day) {
      if (store) store(day);
      no_date.set(false);
    };
  }
  w->grid = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {}, std::move(grid));
  ctx.cells.borrow_mut()->content_root = w->grid;
  // Needs both cells, and needs the grid mounted first, because the check box keeps the grid's id
  // to address it when the range changes.
  if (content.also_move && content.range) {
    w->check_box = qcs::also_move_end_checkbox_mount(
        ctx.controller, ctx.body,
        qcs::AlsoMoveEnd{*content.also_move, content.state, content.range->state, ctx.handles, w->grid,
                         content.range->end});
  }
  if (content.sheet_switch && content.switch_on) {
    qib::QuorrelInputButton b;
    b.kind = qib::InputButtonKind::Switch;
    b.label = content.sheet_switch->label;
    b.control_height = content.control_height;
    *b.value.borrow_mut() = b.label;  // a switch shows its value as its text
    // The row shows the sheet's own flag, which a pick may turn off.
    b.switch_on = *content.switch_on;
    b.on_change = qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(
        [cell = *content.switch_on](qib::InputButtonEvent e) {
          // Only the flag is written here; the row's repaint and the grid's mark follow when the
          // refresher runs sync_no_date.
          if (const auto* toggled = std::get_if<qib::SwitchToggled>(&e)) *cell.borrow_mut() = toggled->on;
        }));
    w->switch_row = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                    std::make_unique<qib::QuorrelInputButton>(std::move(b)));
  }
  // Brings the grid in line with the switch's opening state, so a sheet that opens with "no date"
  // on marks no day.
  sync_no_date(ctx.controller, *w);
  return w;
}

// Registers the sheet's keyboard order (the grid, the time wheels beside it,
// then the rows under them; the dialog's buttons follow) and starts in the
// grid, so the arrows pick a day at once.
void register_focus(ovr::DialogContext& ctx, const std::shared_ptr<SheetWidgets>& w) {
  // The list is built anew at each call, so widgets that are hidden or gone at that moment drop
  // out of the order.
  ctx.cells.borrow_mut()->focus_scope = [w](qc::Controller& c) {
    std::vector<qc::WidgetId> order;
    for (qc::WidgetId id : {w->grid, w->time, w->check_box, w->switch_row}) {
      const qc::WidgetNode* n = id != 0 ? c.node(id) : nullptr;
      if (n != nullptr && n->visible && n->layout_visible && n->widget->accepts_focus()) order.push_back(id);
    }
    return order;
  };
  if (w->grid != 0) qc::controller_focus_widget(ctx.controller, w->grid);
}

// Keeps the grid on the range cell: the check box's change writes the cell,
// and the grid shows what the cell holds.
void sync_grid_range(qc::Controller& c, const SheetWidgets& w) {
  if (!w.content.range) return;
  auto* grid = dynamic_cast<qcs::QuorrelCalSelect*>(c.widget(w.grid));
  if (grid == nullptr) return;
  const auto [start, end] = w.content.range->state.get();
  if (!start) return;
  // Without this comparison every refresh would request another redraw.
  if (grid->range_start == start && grid->range_end == end) return;
  grid->range_start = start;
  grid->range_end = end;
  qc::controller_request_redraw(c, w.grid);
}

void set_height_hint(const ovr::DialogCellsRef& cells, float height) {
  // The cells stay borrowed until the function returns, so callers must not hold a borrow of them
  // here.
  auto borrowed = cells.borrow_mut();
  borrowed->preferred_height = std::max(height, 1.0f);
  borrowed->fixed_height = false;
  if (borrowed->preferred_width) borrowed->preferred_width = std::max(*borrowed->preferred_width, 1.0f);
}

}  // namespace

// With a share of 1, a width of 360 gives 0.84 * 312 = 262.08, and 400 gives 295.68, cut to 272.
float sheet_grid_side(float available_width, float share) {
  return clamp_side(0.84f * share * std::max(available_width - 48.0f, 1.0f));
}

ovr::DialogRefresher date_sheet_build_content(ovr::DialogContext& ctx, const qcs::DateSheetContent& content) {
  std::shared_ptr<SheetWidgets> w = mount_common(ctx, content);
  const float available = window_width(ctx.viewport);
  const float inner = std::max(available - 48.0f, 1.0f);
  // The body has no size yet, so this first hint works from the window width less 48; the
  // refresher replaces it once the body is known.
  float hint = sheet_grid_side(available);
  if (w->check_box) hint += measured_height(ctx.controller, w->check_box, inner).value_or(kCheckBoxHintFallback - kGap) + kGap;
  if (w->switch_row) hint += kGap + content.control_height;
  set_height_hint(ctx.cells, hint);
  register_focus(ctx, w);

  return [w](qc::Controller& c, const ovr::DialogFrameContext& f) {
    sync_grid_range(c, *w);
    sync_no_date(c, *w);
    const float cw = f.body_size.w, ch = f.body_size.h;
    const float d = std::max(cw - 8.0f, 1.0f);
    const float side = clamp_side(0.84f * d);
    const float box = w->check_box ? measured_height(c, w->check_box, d).value_or(kCheckBoxFallback) : 0.0f;
    const float row = w->switch_row ? w->content.control_height : 0.0f;
    const float gap = w->switch_row && side > 0 ? kGap : 0.0f;
    const float below = (w->switch_row ? row + kGap : 0.0f) + (w->check_box ? kGap + box : 0.0f);
    // The hint asks for the full side, not the squeezed grid height below, so a body that is too
    // low does not make its own low height the wanted one.
    set_height_hint(f.cells, std::max(gap + side + row + (w->check_box ? kGap + box : 0.0f), row));
    // The grid alone gives way when the body is low. With a body 320 by 300, a 44 high switch row
    // and no check box, the side is 262.08, 54 is needed below, and the grid gets 246.
    const float grid_h = std::min(side, std::max(ch - below, 1.0f));
    const float total = grid_h + (w->check_box ? kGap + box : 0.0f) + (w->switch_row ? gap + row : 0.0f);
    // Positions count from the body's centre, so the stack starts half its height above it. In a
    // 300 high stack the grid starts at -150, and each widget is placed by its own middle.
    float top = -total / 2;
    place(c, w->grid, 0, top + grid_h / 2, d, grid_h);
    top += grid_h;
    if (w->check_box) {
      top += kGap;
      place(c, w->check_box, 0, top + box / 2, d, box);
      top += box;
    }
    if (w->switch_row) {
      top += gap;
      place(c, w->switch_row, 0, top + row / 2, d, row);
    }
  };
}

ovr::DialogRefresher date_time_sheet_build_content(ovr::DialogContext& ctx, const qcs::DateSheetContent& content) {
  std::shared_ptr<SheetWidgets> w = mount_common(ctx, content);
  const bool times_fixed = content.all_day.value_or(false);
  auto picker = std::make_unique<dtp::QuorrelDateTimePicker>(dtp::DateTimePickerMode::Time24);
  // The settings are asked for the language only when no cached one exists.
  const std::optional<AppLanguage> cached = cached_local_settings_language();
  daxo::quorrel_widgets::calendar::calendar_texts_load(picker->texts,
                                                       cached ? *cached : local_settings().language);
  // Set before on_change is attached, so filling in the initial time cannot write to the state or
  // turn off a "no date" switch.
  picker->set_value(content.initial);
  if (times_fixed) picker->set_enabled(false);
  std::optional<qcs::SheetFlag> no_date;
  if (switch_means_no_date(content)) no_date = *content.switch_on;
  picker->on_change = daxo::quorrel_widgets::SharedCell<dtp::DateTimeChange>(
      [state = content.state, no_date](const dtp::DateTimeValue& v, dtp::DateTimePickerMode) {
        // Changes only the hour and minute inside the shared date, so a day picked in the grid
        // survives a turn of the wheels.
        state.update([&](qcs::SheetDate& d) {
          d.hour = v.hour;
          d.minute = v.minute;
        });
        if (no_date) no_date->set(false);
      });
  w->time = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {}, std::move(picker));
  if (times_fixed) {
    auto notice = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(std::string(ui_text(kTimesFixed)));
    notice->font_size = 13;
    notice->line_height = 18;
    notice->wrap = 3;
    w->notice = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {}, std::move(notice));
  }
  const float available = window_width(ctx.viewport);
  // The width is capped at 480 before 8 is taken off: a window of 1000 gives 472, one of 360 gives
  // 304.
  const float inner = std::min(std::max(available - 48.0f, 1.0f), 480.0f) - 8.0f;
  float hint = clamp_side(0.84f * 0.72f * std::max(inner, 1.0f));
  if (w->notice) hint += measured_height(ctx.controller, w->notice, inner).value_or(0.0f) + kGap;
  if (w->check_box) hint += measured_height(ctx.controller, w->check_box, inner).value_or(kCheckBoxHintFallback - kGap) + kGap;
  if (w->switch_row) hint += kGap + content.control_height;
  set_height_hint(ctx.cells, hint);
  register_focus(ctx, w);

  return [w](qc::Controller& c, const ovr::DialogFrameContext& f) {
    sync_grid_range(c, *w);
    sync_no_date(c, *w);
    const float cw = f.body_size.w, ch = f.body_size.h;
    const float r = std::max(std::max(cw - 8.0f, 1.0f) - 8.0f, 1.0f);
    const float box = w->check_box ? measured_height(c, w->check_box, r).value_or(kCheckBoxFallback) : 0.0f;
    const float row = w->switch_row ? w->content.control_height : 0.0f;
    const float notice = w->notice ? measured_height(c, w->notice, r).value_or(18.0f) : 0.0f;
    const float others = (w->check_box ? kGap + box : 0.0f) + (w->switch_row ? kGap + row : 0.0f) +
                         (w->notice ? kGap + notice : 0.0f);
    const float wanted = clamp_side(0.84f * 0.72f * r);
    // The month and wheels get what the other rows leave, down to zero. With r = 480 the wanted
    // height is 290.3, cut to 272; a body 250 high with 54 of other rows leaves 196.
    const float a = std::min(wanted, std::max(ch - others, 0.0f));
    set_height_hint(f.cells, std::max(wanted + others, row));
    // A body too low for the month keeps the rows under it in view (the
    // month and the wheels shrink to nothing rather than cover them).
    const float total = a + others;
    float top = -total / 2;
    const float grid_w = 0.72f * r;
    const float left = -r / 2;
    // The grid takes 72% of the width and the wheels the rest, side by side at equal height: for r
    // = 480, 345.6 and 134.4, centred at -67.2 and 172.8.
    place(c, w->grid, left + grid_w / 2, top + a / 2, grid_w, a);
    place(c, w->time, left + grid_w + (r - grid_w) / 2, top + a / 2, r - grid_w, a);
    top += a;
    // Top to bottom order of the rows. An absent one adds neither height nor gap, matching the sum
    // in `others`.
    for (const auto& [id, h] : {std::pair{w->check_box, box}, std::pair{w->switch_row, row}, std::pair{w->notice, notice}}) {
      if (id == 0) continue;
      top += kGap;
      place(c, id, 0, top + h / 2, r, h);
      top += h;
    }
  };
}

void date_sheet_set_action(const qcs::DateSheetSet& set, const ovr::OverlayHandles& handles, ovr::OverlayId id,
                           qc::WidgetId) {
  // The switch value stays -1 unless the sheet has both a switch and its flag.
  qcs::SheetResult result{set.state.get(), set.sheet_switch.has_value(), -1};
  if (set.sheet_switch && set.switch_on) {
    result.switch_value = set.switch_on->get() ? set.sheet_switch->on_value : set.sheet_switch->off_value;
  }
  {
    // The inner block ends the borrow of the callback before the sheet is marked done and closed.
    // An empty callback is skipped and the sheet still closes.
    auto callback = set.on_set.borrow();
    if (*callback) (*callback)(result);
  }
  set.done.set(true);
  ovr::overlay_close(handles, id);
}

void also_move_end_changed(const qcs::AlsoMoveEnd& moved, bool checked) {
  moved.also_move.set(checked);
  // The selection is read, then the range written: never both locks at once.
  const qcs::SheetDate selected = moved.state.get();
  std::optional<qcs::Day> day;
  if (selected.month >= 1 && selected.month <= 12 && selected.day >= 1 && selected.day <= 31) {
    day = qt::days_from_civil(selected.year, static_cast<unsigned>(selected.month),
                              static_cast<unsigned>(selected.day));
  }
  // An impossible date leaves the range as it was, though the check box state is already stored.
  if (!day) return;
  qcs::Day end = *day;
  // Checked, the range shrinks to the picked day. Unchecked, the earlier end returns unless it
  // lies before that day: with an end of 105, day 100 gives 100 to 105 and day 110 gives 110 to
  // 110.
  if (!checked && moved.range_end) end = std::max(*day, *moved.range_end);
  moved.range.set({*day, end});
  // The grid's own range is not touched here; sync_grid_range copies the cell into it at the next
  // refresh.
  ovr::overlay_enqueue_handle_command(moved.handles, moved.calendar);
}

void install_event_date_sheet_parts() {
  // Both sheets share one Set action and one check box handler; only their content builders
  // differ.
  qcs::DateSheetParts parts;
  parts.date_content = date_sheet_build_content;
  parts.date_time_content = date_time_sheet_build_content;
  parts.set_action = date_sheet_set_action;
  parts.also_move_changed = also_move_end_changed;
  qcs::date_sheet_install_parts(std::move(parts));
}

}  // namespace daxo_app_shared::shell::events
