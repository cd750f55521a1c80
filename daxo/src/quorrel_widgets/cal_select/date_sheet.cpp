/*
 * Opens the date and date-time sheets and builds the calendar widget they can hold. Both public
 * openers funnel into one function, which takes a snapshot of the installed parts, fills one
 * content record for the body and one payload for the confirm button, then opens a dialog overlay.
 * Body and payload are handed the same state and switch cells, which is how a picked day reaches
 * the set action. The parts have to be installed before the first opening, since without them no
 * sheet appears.
 */
#include "quorrel_widgets/cal_select/date_sheet.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets::quorrel_cal_select {

namespace qc = quorrel_controller;
namespace qt = quorrel_time;

namespace {

std::mutex g_parts_mutex;
DateSheetParts g_parts;

// Returns a copy, so the lock is released before a builder or handler runs. A later install
// affects later calls only; an open sheet keeps the parts it started with.
DateSheetParts installed_parts() {
  std::lock_guard lock(g_parts_mutex);
  return g_parts;
}

// The range a calendar shows; mode 0 (and the absent marker 255) shows none.
std::optional<CalRange> shown_range(std::optional<CalRange> range) {
  // Both markers collapse to an empty optional, so callers test presence alone and never compare
  // modes.
  if (range && (range->mode == 0 || range->mode == 255)) range.reset();
  return range;
}

// A solid border in the colour of `style`'s top side.
quorrel_renderer::BoxStyle resized_border(const quorrel_renderer::BoxStyle& style, float width, float radius) {
  return quorrel_renderer::solid_box_border(style.top.colour, width, radius);
}

std::optional<ov::OverlayId> open_sheet(const ov::OverlayHandles& handles, std::string_view title,
                                        const SheetDate& initial, std::optional<bool> all_day, const SheetFlag& done,
                                        std::optional<SheetSwitch> sheet_switch, std::optional<CalRange> range,
                                        std::optional<SheetFlag> also_move, SheetSetCallback on_set) {
  // Presence chooses the layout, not the value: an `all_day` holding false still opens the
  // date-time sheet.
  const bool date_time = all_day.has_value();
  const DateSheetParts parts = installed_parts();
  const auto& content_builder = date_time ? parts.date_time_content : parts.date_content;
  // Only the builder for the requested layout is checked, so a date sheet can open while the
  // date-time builder is absent. The set action is needed by both.
  if (!content_builder || !parts.set_action) {
    // The atomic exchange lets one caller print the message once per process, even when several
    // threads get here together.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) std::fprintf(stderr, "date sheet: no sheet body is installed; the sheet does not open\n");
    return std::nullopt;
  }
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const float h = std::max(theme.dialog_button_height, 1.0f);
  const float r = std::max(theme.corner_radius, 0.0f);

  DateSheetContent content;
  content.state = DateSheetState(initial);
  // The switch cell is created afresh for this sheet, so toggling it leaves the caller's
  // `sheet_switch` as it was.
  if (sheet_switch) content.switch_on = SheetFlag(sheet_switch->initially_on);
  content.sheet_switch = sheet_switch;
  content.range = shown_range(std::move(range));
  content.also_move = std::move(also_move);
  content.preferred_width = date_time ? 360.0f : 372.0f;
  content.initial = initial;
  content.control_height = h;
  content.all_day = all_day;

  // Built only after the state and switch cells are in `content`, because it copies them. `on_set`
  // is moved here and must not be used further down.
  const DateSheetSet set{content.sheet_switch, content.switch_on, content.state, std::move(on_set), done, initial};

  ov::DialogOptions options;
  options.title = std::string(title);
  quorrel_renderer::ButtonStyle style = quorrel_renderer::button_style_from_theme(theme);
  style.border = resized_border(style.border, 1.0f, r);
  // The ring's radius is 3 less than the button's and stops at zero: a theme radius of 8 gives 5,
  // a radius of 2 gives 0.
  style.focus_ring = resized_border(style.focus_ring, 2.0f, std::max(r - 3.0f, 0.0f));
  ov::DialogButtonSpec cancel;
  cancel.label = std::string(daxo_app_shared::ui_text(1, 2));
  cancel.style = style;
  // Cancel carries no action, so closing through it does not run the set action.
  cancel.closes_dialog = true;
  ov::DialogButtonSpec confirm;
  confirm.label = std::string(daxo_app_shared::ui_text(1, 11));
  confirm.style = style;
  // The action closes the sheet itself, after it reported.
  confirm.action = [action = parts.set_action, set](const ov::OverlayHandles& hs, ov::OverlayId id, qc::WidgetId w) {
    action(set, hs, id, w);
  };
  options.buttons.push_back(std::move(cancel));
  options.buttons.push_back(std::move(confirm));
  // `content` is copied into the builder, not moved, because its `sheet_switch` is read again just
  // below.
  options.content = ov::DialogBodyBuilder(
      [builder = content_builder, content](ov::DialogContext& ctx) { return builder(ctx, content); });
  // With a switch and a button height of 32 this gives 54; without a switch it is 1.
  const float frame_value = content.sheet_switch ? std::max(22.0f + h, 1.0f) : 1.0f;
  options.first_value = frame_value;
  options.second_value = frame_value;
  options.margins = ov::Edges{12, 12, 12, 12};
  const float width = date_time ? kDateTimeSheetWidth : kDateSheetWidth;
  options.explicit_size = ov::Size2{width, 0};
  options.max_size = ov::Size2{width, 0};
  options.title_font_size = 15.0f;
  options.has_title = true;
  options.has_buttons = true;
  options.wrap_buttons = false;
  options.size_mode = ov::kDialogSizeContent;

  ov::OverlaySpec spec = quorrel_input_button::input_button_picker_spec();
  spec.surface_style.border = resized_border(spec.surface_style.border, 1.0f, r);
  return ov::overlay_open(handles, std::move(spec), std::move(options));
}

}  // namespace

void date_sheet_install_parts(DateSheetParts parts) {
  std::lock_guard lock(g_parts_mutex);
  g_parts = std::move(parts);
}

std::optional<ov::OverlayId> standard_dialog_open(const ov::OverlayHandles& handles, std::string_view title,
                                                  const SheetDate& initial, const SheetFlag& done,
                                                  std::optional<SheetSwitch> sheet_switch, std::optional<CalRange> range,
                                                  std::optional<SheetFlag> also_move, SheetSetCallback on_set) {
  return open_sheet(handles, title, initial, std::nullopt, done, std::move(sheet_switch), std::move(range),
                    std::move(also_move), std::move(on_set));
}

// `all_day` becomes an engaged optional, true for any non-zero number, so this opener asks for the
// date-time sheet even when passed 0.
std::optional<ov::OverlayId> open_input_picker_overlay(const ov::OverlayHandles& handles, std::string_view title,
                                                       const SheetDate& initial, std::int32_t all_day,
                                                       const SheetFlag& done, std::optional<SheetSwitch> sheet_switch,
                                                       std::optional<CalRange> range, std::optional<SheetFlag> also_move,
                                                       SheetSetCallback on_set) {
  return open_sheet(handles, title, initial, all_day != 0, done, std::move(sheet_switch), std::move(range),
                    std::move(also_move), std::move(on_set));
}

std::unique_ptr<QuorrelCalSelect> cal_select_build(std::int32_t year, std::int32_t month, std::int32_t day,
                                                   const DateSheetState& state, std::optional<CalRange> range,
                                                   std::function<Day()> today) {
  std::optional<Day> date;
  // The bounds are checked before the casts, as a month of -1 would turn into a huge unsigned
  // number. A day that its month lacks, such as 30 February, passes here and is left to
  // `days_from_civil`.
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
    date = qt::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The calendar falls back to today for a date that is none.
  auto w = std::make_unique<QuorrelCalSelect>(date, std::move(today));
  // These are the settings for a calendar without a range. They come first because the range block
  // below overrides some of them.
  w->range_start = w->selected;
  w->range_end.reset();
  w->default_end.reset();
  w->mode = 0;
  w->range_complete = true;
  w->range_colour.reset();
  w->today_icon = icons::icon_catalog_lookup("caltoday");
  if ((range = shown_range(std::move(range)))) {
    w->mode = range->mode;
    w->range_start = range->start;
    // An end before the start is dropped and the start kept: 10 to 5 March becomes 10 March with
    // no end. Equal days stay a one-day range, and a missing side never counts as reversed.
    const bool reversed = range->start && range->end && *range->end < *range->start;
    w->range_end = reversed ? std::nullopt : range->end;
    w->default_end = w->range_end;
    // Range picks go straight into the range's own cell as they happen, without waiting for the
    // confirm button.
    w->on_range = [cell = range->state](std::optional<Day> s, std::optional<Day> e) { cell.set({s, e}); };
    // The flag is read at each call, not when the calendar is built.
    if (range->linked) w->single_day = [flag = *range->linked](Day) { return flag.get(); };
    w->range_colour = std::pair{range->highlight, 0.58f};
  }
  // Attached after construction, so a fallback to today is shown but not written to `state` until
  // a day is picked. Only year, month and day are assigned; a day with no civil date leaves the
  // state alone.
  w->on_date = [state](Day d) {
    const auto civil = qt::civil_from_days(d);
    if (!civil) return;
    state.update([&](SheetDate& v) {
      v.year = static_cast<std::int32_t>(civil->year);
      v.month = static_cast<std::int32_t>(civil->month);
      v.day = static_cast<std::int32_t>(civil->day);
    });
  };
  return w;
}

qc::WidgetId also_move_end_checkbox_mount(qc::Controller& c, qc::WidgetId parent, AlsoMoveEnd moved) {
  auto box = quorrel_checkbox::QuorrelCheckbox::make(false);
  box->label = std::string(daxo_app_shared::ui_text(8, 133));
  // Without an installed handler the box still keeps the page's flag.
  box->on_change = [handler = installed_parts().also_move_changed, moved = std::move(moved)](bool checked) {
    // An installed handler replaces the direct write, so storing the flag is then up to the
    // handler. It was looked up at mount time.
    if (handler) handler(moved, checked);
    else *moved.also_move.borrow_mut() = checked;
  };
  qc::LayoutParams p;
  p.clip = false;
  p.hit_mode = qc::kHitStops;
  return qc::controller_add_child_widget(c, parent, qc::LayoutRect{{0, 0}, {0.1f, 0.1f}}, p, std::move(box));
}

// The closure owns its copy of `field`, so it can outlive the caller's. The event's content is
// ignored, and each event opens a plain date sheet starting from `field.current`.
std::function<void(quorrel_input_button::InputButtonEvent)> export_date_field_changed(ExportDateField field) {
  return [field = std::move(field)](quorrel_input_button::InputButtonEvent) {
    standard_dialog_open(field.handles, field.title, field.current, field.done, std::nullopt, std::nullopt,
                         std::nullopt, field.on_set);
  };
}

}  // namespace daxo::quorrel_widgets::quorrel_cal_select
