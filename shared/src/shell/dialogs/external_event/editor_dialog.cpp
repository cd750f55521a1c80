/*
 * Opens the dialog that creates or edits an event in an external calendar and runs its three-page
 * form. The entry point loads the calendar and event, then goes to the form directly, through a
 * choice of repeat scope, or through a waiting dialog that reloads the event first. Controls on
 * the form write to one locked state shared with the save button. A handler that changes which
 * rows are shown only raises a rebuild flag; the dialog's refresher later clears the pages, builds
 * them again from a copy of the state, and measures them to set the dialog's height.
 */
#include "shell/dialogs/external_event/editor_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "external_calendars/google_series_transport/series_transport.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/cal_select/date_sheet.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/spinner/spinner.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/event_handoff/edit_handoff.hpp"
#include "shell/dialogs/events/editor_form_parts.hpp"
#include "shell/dialogs/events/event_form.hpp"
#include "shell/dialogs/external_event/editor_rows.hpp"
#include "shell/dialogs/external_event/editor_save.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo_app_shared::shell::external_event {

namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qcs = daxo::quorrel_widgets::quorrel_cal_select;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
namespace icons = daxo::quorrel_widgets::icons;
namespace qtv = daxo::quorrel_widgets::quorrel_tab_view;

namespace {

// Used with a height of 0 in the dialog's explicit size: the width is fixed, while the height
// follows the page that is showing.
constexpr float kEditorWidth = 436.0f;
constexpr float kDescriptionHeight = 104.0f;
constexpr TextId kSubtitleExisting{13, 773};
constexpr TextId kSubtitleNew{13, 774};

std::string text(TextId id) { return std::string(ui_text(id)); }

// Guards g_clock, which is shared by the whole process. now_ms calls the installed function with
// this lock held, so that function must not call set_editor_clock or it would deadlock.
std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;

std::int64_t now_ms() {
  std::lock_guard guard(g_clock_mutex);
  // An empty g_clock means no override, so the system time is used.
  return g_clock ? g_clock() : qt::system_now_ms();
}

// ------------------------------------------------------------------ colours

float linear_channel(std::uint8_t c) {
  // The sRGB transfer curve: a straight line near black and a power curve above it. Byte 10 is
  // 0.039, below the limit, and gives 0.039 / 12.92 = 0.003; byte 128 is 0.502 and gives about
  // 0.216.
  const float v = static_cast<float>(c) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

// The swatch and date rows take the calendar's colour in linear light; the
// drop-down its sRGB bytes. An unreadable colour gives the default blue.
qc::Rgba calendar_linear_colour(std::string_view hex) {
  const auto rgb = daxo::quorrel_widgets::parse_hex_colour(hex);
  // Already in linear light, and the same colour as the fallback bytes in calendar_srgb_bytes: 173
  // / 255 = 0.678, which linear_channel turns into 0.42. Change the two together, or an unreadable
  // colour will look different from one control to the next.
  if (!rgb) return {0.42f, 0.55f, 0.72f, 1.0f};
  return {linear_channel((*rgb)[0]), linear_channel((*rgb)[1]), linear_channel((*rgb)[2]), 1.0f};
}
std::array<std::uint8_t, 3> calendar_srgb_bytes(std::string_view hex) {
  return daxo::quorrel_widgets::parse_hex_colour(hex).value_or(std::array<std::uint8_t, 3>{173, 196, 221});
}

namespace {

// The lookup gives a pointer that can be null, which is why build_details tests it before making a
// button icon.
const icons::CatalogueIcon* kind_icon(const ec::ExternalCalendar& c) {
  return icons::icon_catalog_lookup(c.kind == ec::ExternalCalendarKind::Device ? "devicecalendarpromo" : "googlecalendar");
}

// ------------------------------------------------------------------ mounting

qc::WidgetId add_fixed(qc::Controller& c, qc::WidgetId parent, std::unique_ptr<qc::QuorrelWidget> w, float height) {
  // Pins a row by giving it equal minimum and maximum heights, at least 1. The refresher skips
  // measuring on unchanged frames because rows added here cannot grow by themselves.
  qc::LayoutParams p;
  p.min_height = p.max_height = std::max(height, 1.0f);
  return qc::controller_insert_widget(c, parent, qc::LayoutRect{}, p, std::move(w));
}

template <class F>
qib::ChangeCallback change_callback(F&& f) {
  // The lambda is wrapped in a std::function first, which fixes the event signature that the
  // callback is built from.
  return qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(std::forward<F>(f)));
}

qib::QuorrelInputButton labelled(std::string label, float height) {
  qib::QuorrelInputButton b;
  b.label = std::move(label);
  b.control_height = height;
  return b;
}

// A handler's change of the state, then the rebuild when it asks for one.
template <class F>
void edit(const ExternalEventEditorContext& e, F&& f) {
  // f runs with the state lock held and returns whether the rows must be rebuilt, so it should
  // touch only the value it is given and not lock the state again. The rebuild itself waits for
  // the refresher, because it removes the very widget whose handler is running here.
  bool rebuild = false;
  {
    std::lock_guard guard(e.state->lock);
    rebuild = f(e.state->value);
  }
  // Only ever raised here. A handler that needs no rebuild must not clear a request that another
  // one has made since the last frame.
  if (rebuild) *e.rebuild_requested = true;
}

// value is the key of one of the options, such as "busy", not the translated label beside it. The
// label text serves both the button and its picker.
qib::QuorrelInputButton options_button(TextId label, std::vector<qib::PickerOption> options, std::string value,
                                       float height, const ov::OverlayHandles& overlays) {
  qib::QuorrelInputButton b = qib::input_button_with_options(labelled(text(label), height), text(label), std::move(options));
  *b.value.borrow_mut() = std::move(value);
  b.overlay = overlays;
  return b;
}

// ------------------------------------------------------------------ pickers

struct PickerRequest {
  // What one date sheet needs. It is filled in by the row that was pressed and moved into
  // editor_picker_open.
  std::string title;
  // The row's stored text, from which the sheet's first value is worked out together with
  // date_only and anchor.
  std::string current;
  bool date_only = false;
  std::int64_t anchor = 0;
  std::optional<qcs::CalRange> range;
  // Set only when the start is picked with both ends known. The sheet and on_set each hold a copy,
  // and on_set reads the flag once the user has confirmed.
  std::optional<qcs::SheetFlag> also_move;
  // Must hold a function: editor_picker_open calls it without testing it.
  std::function<void(const qcs::SheetResult&)> on_set;
};

// Opens the date sheet or the date and time sheet for a request. The request's own callback is
// wrapped so that each confirmed pick also asks for a rebuild, which is how the row comes to show
// the new value.
std::optional<ov::OverlayId> editor_picker_open(const ov::OverlayHandles& overlays, PickerRequest r,
                                               std::shared_ptr<bool> rebuild) {
  const DateTimeFields initial = editor_picker_initial_value(r.current, r.date_only, r.anchor);
  std::function<void(const qcs::SheetResult&)> apply = std::move(r.on_set);
  // The state is written first and the flag raised after it, so a rebuild prompted by this flag
  // already finds the new value. Both captures are copies because the sheet outlives this call.
  std::function<void(const qcs::SheetResult&)> then_rebuild = [apply, rebuild](const qcs::SheetResult& result) {
    apply(result);
    *rebuild = true;
  };
  qcs::SheetSetCallback on_set{std::move(then_rebuild)};
  const qcs::SheetFlag done{false};
  if (r.date_only)
    return qcs::standard_dialog_open(overlays, r.title, initial, done, std::nullopt, r.range, r.also_move, on_set);
  return qcs::open_input_picker_overlay(overlays, r.title, initial, 0, done, std::nullopt, r.range, r.also_move, on_set);
}

// Reads the day from a row text that may have a time after a space. Without a space, find gives
// npos and the whole text is taken. Trimming has to come first: a leading space would otherwise
// make the first word empty.
std::optional<std::int64_t> first_word_day(std::string_view t) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(t);
  return qt::parse_date_text(trimmed.substr(0, trimmed.find(' ')));
}

// Opens the sheet for the start or end row. row_text and all_day are the values the row was built
// with, while the two range days are read from the state at the moment of the press.
void open_start_end(const ExternalEventEditorContext& e, const ov::OverlayHandles& overlays, bool is_start,
                    std::string row_text, bool all_day, const std::array<float, 3>& colour) {
  std::optional<std::int64_t> start, end;
  {
    // Held only while the two texts are read, and released before the sheet opens.
    std::lock_guard guard(e.state->lock);
    start = first_word_day(e.state->value.start_text);
    end = first_word_day(e.state->value.end_text);
  }
  PickerRequest r;
  r.title = text(is_start ? TextId{8, 21} : TextId{8, 22});
  r.current = std::move(row_text);
  r.date_only = all_day;
  r.anchor = e.anchor_date;
  // The range is marked only when both days can be read; otherwise the sheet opens as a plain
  // picker with no range and no linked flag.
  if (start && end) {
    qcs::CalRange range;
    range.state = qcs::RangeState{{start, end}};
    range.start = start;
    range.end = end;
    range.highlight = colour;
    range.mode = is_start ? 3 : 4;
    // Only the start sheet gets the flag for moving the end along. It starts off as false, and the
    // same flag goes into the range as its linked value.
    if (is_start) {
      r.also_move = qcs::SheetFlag{false};
      range.linked = *r.also_move;
    }
    r.range = range;
  }
  // Taken before r is moved away, since on_set needs the flag and the range state when the sheet
  // is confirmed.
  const std::optional<qcs::SheetFlag> also_move = r.also_move;
  std::optional<qcs::RangeState> range_state;
  if (r.range) range_state.emplace(r.range->state);
  const bool existing = e.existing;
  r.on_set = [e, is_start, all_day, also_move, range_state, existing](const qcs::SheetResult& result) {
    std::string picked = picked_text(result.date, all_day);
    std::optional<std::string> new_end;
    if (is_start) {
      // With the flag on, the end moves to the picked start day. Otherwise a new event takes the
      // range's end day, if there is one, and an existing event passes no new end at all. Either
      // way new_end is a day without a time, even for a timed event.
      if (also_move && also_move->get()) {
        new_end = picked_text(result.date, true);
      } else if (!existing && range_state && range_state->get().second) {
        new_end = qt::format_date_text(*range_state->get().second);
      }
    }
    // Taken only after the texts have been made, so the lock covers just the change to the state.
    std::lock_guard guard(e.state->lock);
    if (is_start) rows_start_picked(e.state->value, std::move(picked), std::move(new_end));
    else rows_end_picked(e.state->value, std::move(picked));
  };
  (void)editor_picker_open(overlays, std::move(r), e.rebuild_requested);
}

// ------------------------------------------------------------------ pages

void build_details(qc::Controller& c, qc::WidgetId page, const ExternalEventEditorState& s,
                   const ExternalEventEditorContext& e, const ec::ExternalCalendar& selected,
                   const appthemes::ThemeSnapshot& theme, const ov::OverlayHandles& overlays) {
  // The first page: the calendar, then title, location and description.
  const float input_h = std::max(theme.control_height, 1.0f);
  // An existing event stays in its calendar, so the name appears on a disabled button. Only a new
  // event gets the drop-down.
  if (e.existing) {
    qib::QuorrelInputButton b = labelled(std::string(), input_h);
    *b.value.borrow_mut() = selected.name;
    b.enabled = false;
    if (const auto* icon = kind_icon(selected)) b.icon = qib::ButtonIcon{icon, 16.0f, false};
    add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(b)), input_h);
  } else {
    auto dd = std::make_unique<qdd::QuorrelDropdown>();
    // Stays -1, meaning nothing selected, when no choice has the state's calendar id.
    std::int32_t chosen = -1;
    for (const ec::ExternalCalendar& cal : e.calendar_choices) {
      qdd::DropdownItem item;
      item.value = cal.id;
      item.label = cal.name;
      item.icon = kind_icon(cal);
      item.has_colour = true;
      const auto rgb = calendar_srgb_bytes(cal.color_hex);
      item.colour = {rgb[0], rgb[1], rgb[2], 255};
      // The index is the list's size before this item is appended, so a match on the third
      // calendar gives 2. Testing for a negative value keeps the first match if an id occurs
      // twice.
      if (chosen < 0 && cal.id == s.calendar_id) chosen = static_cast<std::int32_t>(dd->items.size());
      dd->items.push_back(std::move(item));
    }
    dd->placeholder = dd->title = text(TextId{8, 23});
    *dd->selected.borrow_mut() = chosen;
    dd->overlay = overlays;
    // The context is captured by value because the callback outlives the build. Its copy still
    // points to the same shared state and rebuild flag.
    dd->on_select = qdd::SelectCallback(std::function<void(const qdd::DropdownSelection&)>(
        [e](const qdd::DropdownSelection& sel) {
          // Another calendar can change the time page, whose range colour and repeat rows depend
          // on it, so rows_calendar_chosen decides whether to rebuild.
          edit(e, [&](ExternalEventEditorState& x) { return rows_calendar_chosen(x, e.calendar_choices, sel.value); });
        }));
    add_fixed(c, page, std::move(dd), std::max(theme.control_height + 4.0f, 1.0f));
  }
  // One helper for the three text fields, told by a member pointer which one to write. Typing is
  // stored without asking for a rebuild, since that would remove the input in use. The text still
  // survives a rebuild caused by another row, because the new input starts from the state.
  const auto text_row = [&](const std::string& value, TextId placeholder, float h, bool multiline,
                            std::string ExternalEventEditorState::*field) {
    auto input = std::make_unique<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput>(
        daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput()
            .with_text(value)
            .with_placeholder(text(placeholder))
            .with_multiline(multiline)
            .with_on_change([state = e.state, field](std::string typed) {
              state->write([&](ExternalEventEditorState& x) { x.*field = std::move(typed); });
            }));
    add_fixed(c, page, std::move(input), h);
  };
  text_row(s.title, TextId{8, 18}, input_h, false, &ExternalEventEditorState::title);
  text_row(s.location, TextId{8, 19}, input_h, false, &ExternalEventEditorState::location);
  text_row(s.description, TextId{8, 20}, kDescriptionHeight, true, &ExternalEventEditorState::description);
}

// The table must keep the order of RepeatFrequency, and its strings must match the option keys in
// build_repeat. The index is capped at 4, so an out-of-range value reads as "YEARLY" instead of
// running past the table.
const char* frequency_key(RepeatFrequency f) {
  static constexpr const char* kKeys[] = {"NEVER", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  return kKeys[std::min<std::size_t>(static_cast<std::size_t>(f), 4)];
}

// Adds the repeat rows in steps, each shown only if the one before calls for it: frequency, then
// interval and end kind, then the end date. That is why the frequency and end kind handlers ask
// for a rebuild.
void build_repeat(qc::Controller& c, qc::WidgetId page, const ExternalEventEditorState& s,
                  const ExternalEventEditorContext& e, float h, const ov::OverlayHandles& overlays) {
  // A repeat that cannot be edited here gets a single disabled row and no handlers, so nothing on
  // this page can alter it.
  if (!s.repeat_editable) {
    qib::QuorrelInputButton b = labelled(std::string(), h);
    *b.value.borrow_mut() = text(TextId{8, 84});
    b.enabled = false;
    add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(b)), h);
    return;
  }
  std::vector<qib::PickerOption> freq = {{text(TextId{8, 54}), "NEVER"},  {text(TextId{8, 58}), "DAILY"},
                                         {text(TextId{8, 59}), "WEEKLY"}, {text(TextId{8, 60}), "MONTHLY"},
                                         {text(TextId{8, 61}), "YEARLY"}};
  // "CUSTOM" is offered only when the state says the repeat is a custom one. It shows as selected
  // until the repeat is changed; after that the row shows the plain frequency.
  if (s.repeat_custom) freq.push_back({text(TextId{20, 129}), "CUSTOM"});
  qib::QuorrelInputButton f = options_button(TextId{8, 62}, std::move(freq),
                                             s.repeat_custom && !s.repeat_changed ? "CUSTOM" : frequency_key(s.repeat_frequency),
                                             h, overlays);
  f.on_change = change_callback([e](qib::InputButtonEvent ev) {
    if (const auto* o = std::get_if<qib::OptionChosen>(&ev))
      edit(e, [&](ExternalEventEditorState& x) { rows_frequency(x, o->value); return true; });
  });
  add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(f)), h);
  // Without a repeat, an interval or an end would have no meaning.
  if (s.repeat_frequency == RepeatFrequency::None) return;

  qib::QuorrelInputButton interval = qib::input_button_with_number(labelled(text(TextId{8, 63}), h), text(TextId{8, 63}),
                                                                   1, 999, 1, std::string());
  *interval.value.borrow_mut() = std::to_string(s.repeat_interval);
  interval.overlay = overlays;
  interval.on_change = change_callback([e](qib::InputButtonEvent ev) {
    if (const auto* n = std::get_if<qib::NumberSet>(&ev))
      edit(e, [&](ExternalEventEditorState& x) { rows_interval(x, n->number); return true; });
  });
  add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(interval)), h);

  // The end kind is not stored by itself: a day in repeat_until means "date" and an empty one
  // means "forever".
  qib::QuorrelInputButton until = options_button(
      TextId{8, 64}, {{text(TextId{8, 65}), "forever"}, {text(TextId{20, 130}), "date"}},
      s.repeat_until ? "date" : "forever", h, overlays);
  until.on_change = change_callback([e](qib::InputButtonEvent ev) {
    if (const auto* o = std::get_if<qib::OptionChosen>(&ev))
      edit(e, [&](ExternalEventEditorState& x) { rows_until_kind(x, o->value, e.anchor_date); return true; });
  });
  add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(until)), h);
  if (!s.repeat_until) return;

  qib::QuorrelInputButton date = labelled(text(TextId{8, 64}), h);
  date.kind = qib::InputButtonKind::DateTime;
  // The stored day number is turned into text and parsed again, so this row goes through the same
  // label path as the start and end rows.
  const DateTimeFields shown = editor_picker_initial_value(qt::format_date_text(*s.repeat_until), true, e.anchor_date);
  *date.value.borrow_mut() = events::format_event_datetime_label(shown, true);
  date.overlay = overlays;
  // The day is captured as it was at build time. That holds because a confirmed pick rebuilds the
  // row with a fresh capture.
  date.on_change = change_callback([e, day = *s.repeat_until, overlays](qib::InputButtonEvent ev) {
    if (!std::holds_alternative<qib::DateSet>(ev)) return;
    PickerRequest r;
    r.title = text(TextId{8, 64});
    r.current = qt::format_date_text(day);
    r.date_only = true;
    r.anchor = day;
    // The result is ignored on purpose of the flow: editor_picker_open asks for a rebuild in any
    // case, so the row goes back to whatever day the state holds.
    r.on_set = [e](const qcs::SheetResult& result) {
      e.state->write([&](ExternalEventEditorState& x) { (void)rows_until_picked(x, picked_text(result.date, true)); });
    };
    (void)editor_picker_open(overlays, std::move(r), e.rebuild_requested);
  });
  add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(date)), h);
}

// The second page: all-day switch, start, end, availability and, where the calendar allows it, the
// repeat rows.
void build_time(qc::Controller& c, qc::WidgetId page, const ExternalEventEditorState& s,
                const ExternalEventEditorContext& e, const ec::ExternalCalendar& selected,
                const appthemes::ThemeSnapshot& theme, const ov::OverlayHandles& overlays) {
  const float h = std::max(theme.control_height, 1.0f);
  qib::QuorrelInputButton all_day = labelled(text(TextId{8, 17}), h);
  all_day.kind = qib::InputButtonKind::Switch;
  *all_day.value.borrow_mut() = all_day.label;
  *all_day.switch_on.borrow_mut() = s.all_day;
  all_day.on_change = change_callback([e](qib::InputButtonEvent ev) {
    // Whether the start and end rows must be rebuilt in their other form is left to the result of
    // rows_all_day.
    if (const auto* t = std::get_if<qib::SwitchToggled>(&ev))
      edit(e, [&](ExternalEventEditorState& x) { return rows_all_day(x, t->on); });
  });
  add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(all_day)), h);

  // The sheet's range marks take sRGB.
  const std::array<std::uint8_t, 3> bytes = calendar_srgb_bytes(selected.color_hex);
  // Scaled to the range 0 to 1 without the linear curve, so byte 173 becomes 0.68 here and not
  // 0.42.
  const std::array<float, 3> colour{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f};
  for (const bool is_start : {true, false}) {
    const std::string& row_text = is_start ? s.start_text : s.end_text;
    qib::QuorrelInputButton b = labelled(text(is_start ? TextId{8, 21} : TextId{8, 22}), h);
    b.kind = qib::InputButtonKind::DateTime;
    // An all-day event's rows carry no time, and the label below is formatted by the same flag.
    // The two must agree.
    b.with_time = s.all_day ? 0 : 1;
    *b.value.borrow_mut() =
        events::format_event_datetime_label(editor_picker_initial_value(row_text, s.all_day, e.anchor_date), s.all_day);
    b.overlay = overlays;
    // row_text is a reference into a copy of the state that ends with the build, but capturing it
    // by value copies the string itself, so the handler does not depend on that copy.
    b.on_change = change_callback([e, overlays, is_start, row_text, all_day = s.all_day, colour](qib::InputButtonEvent ev) {
      if (std::holds_alternative<qib::DateSet>(ev)) open_start_end(e, overlays, is_start, row_text, all_day, colour);
    });
    add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(b)), h);
  }

  qib::QuorrelInputButton availability =
      options_button(TextId{8, 32}, {{text(TextId{8, 71}), "busy"}, {text(TextId{8, 70}), "free"}},
                     s.free ? "free" : "busy", h, overlays);
  availability.on_change = change_callback([e](qib::InputButtonEvent ev) {
    if (const auto* o = std::get_if<qib::OptionChosen>(&ev))
      edit(e, [&](ExternalEventEditorState& x) { rows_availability(x, o->value); return true; });
  });
  add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(availability)), h);
  // Device calendars get no repeat rows in this form.
  if (selected.kind != ec::ExternalCalendarKind::Device) build_repeat(c, page, s, e, h, overlays);
}

// Gives the option key for a mode. The modes not named here share "unchanged", and Popup is shown
// as "custom". The keys must match the options listed in build_reminders.
const char* reminder_key(ReminderMode m) {
  switch (m) {
    case ReminderMode::CalendarDefault: return "default";
    case ReminderMode::None: return "none";
    case ReminderMode::Popup: return "custom";
    default: return "unchanged";
  }
}

// The third page: the reminder mode and, for "custom" only, one row for each offset and a button
// to add another.
void build_reminders(qc::Controller& c, qc::WidgetId page, const ExternalEventEditorState& s,
                     const ExternalEventEditorContext& e, const appthemes::ThemeSnapshot& theme,
                     const ov::OverlayHandles& overlays) {
  const float h = std::max(theme.control_height, 1.0f);
  qib::QuorrelInputButton mode = options_button(TextId{8, 15},
                                                {{text(TextId{3, 22}), "unchanged"},
                                                 {text(TextId{8, 69}), "default"},
                                                 {text(TextId{8, 40}), "none"},
                                                 {text(TextId{8, 39}), "custom"}},
                                                reminder_key(s.reminders.mode), h, overlays);
  mode.on_change = change_callback([e](qib::InputButtonEvent ev) {
    if (const auto* o = std::get_if<qib::OptionChosen>(&ev))
      edit(e, [&](ExternalEventEditorState& x) { rows_reminder_mode(x, o->value); return true; });
  });
  add_fixed(c, page, std::make_unique<qib::QuorrelInputButton>(std::move(mode)), h);
  // The offsets belong to "custom" alone, so the other modes end the page after the mode row.
  if (s.reminders.mode != ReminderMode::Popup) return;

  // Each offset gets a row with a picker and a remove button. Their handlers hold the index i,
  // which is right only while the list keeps its shape, so removing or adding an offset asks for a
  // rebuild that numbers the rows anew.
  for (std::size_t i = 0; i < s.reminders.minutes.size(); ++i) {
    const std::int32_t offset = s.reminders.minutes[i];
    ov::FlexRecord record;
    record.spacing = 8.0f;
    record.cross_alignment = ov::kCrossStretch;
    const qc::WidgetId row = add_fixed(c, page, std::make_unique<ov::QuorrelRow>(record), h);
    std::vector<qib::PickerOption> options;
    bool listed = false;
    for (std::int32_t m : kReminderPresets) {
      options.push_back({reminder_offset_label(m), std::to_string(m)});
      listed = listed || m == offset;
    }
    // An offset outside the presets is added as an option of its own, so that the button's value
    // still has an option to match. If 7 were not a preset, the option "7" would be appended for
    // it.
    if (!listed) options.push_back({reminder_offset_label(offset), std::to_string(offset)});
    qib::QuorrelInputButton b =
        options_button(TextId{8, 15}, std::move(options), std::to_string(offset), h, overlays);
    // Replaces the plain label set by options_button with a numbered one, counting from 1: index 0
    // ends in " 1".
    b.label = text(TextId{8, 15}) + " " + std::to_string(i + 1);
    b.on_change = change_callback([e, i](qib::InputButtonEvent ev) {
      if (const auto* o = std::get_if<qib::OptionChosen>(&ev))
        edit(e, [&](ExternalEventEditorState& x) { return rows_reminder_offset(x, i, o->value); });
    });
    qc::LayoutParams rest;
    // The picker takes the width left over by the remove button, which is fixed at 100.
    rest.flex = 1.0f;
    qc::controller_insert_widget(c, row, qc::LayoutRect{}, rest, std::make_unique<qib::QuorrelInputButton>(std::move(b)));
    auto remove = daxo::quorrel_widgets::quorrel_button::QuorrelButton::make(text(TextId{8, 38}));
    remove->on_click = [e, i](qc::Vec2, const qc::LayoutRect&) {
      edit(e, [&](ExternalEventEditorState& x) { rows_reminder_remove(x, i); return true; });
    };
    qc::LayoutParams fixed;
    fixed.min_width = fixed.max_width = 100.0f;
    qc::controller_insert_widget(c, row, qc::LayoutRect{}, fixed, std::move(remove));
  }
  // The add button is there for zero to four offsets and disappears once there are five.
  if (s.reminders.minutes.size() <= 4) {
    auto add = daxo::quorrel_widgets::quorrel_button::QuorrelButton::make(text(TextId{8, 36}));
    add->on_click = [e](qc::Vec2, const qc::LayoutRect&) {
      edit(e, [&](ExternalEventEditorState& x) { rows_reminder_add(x); return true; });
    };
    add_fixed(c, page, std::move(add), h);
  }
}

// Finds the calendar for the id now in the state, which the drop-down may have changed since the
// dialog opened. If no choice matches, the calendar the dialog was opened with is used.
ec::ExternalCalendar selected_calendar(const ExternalEventEditorContext& e) {
  std::string id;
  {
    std::lock_guard guard(e.state->lock);
    id = e.state->value.calendar_id;
  }
  for (const ec::ExternalCalendar& c : e.calendar_choices)
    if (c.id == id) return c;
  return e.calendar;
}

void clear_children(qc::Controller& c, qc::WidgetId parent) {
  // Walks over a copy of the child ids, because removing a widget changes the parent's own list.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, parent)) qc::controller_remove_widget(c, child);
}

// What the refresher keeps from one frame to the next: the widget ids and the last measurements
// along with the inputs they were made from.
struct EditorFrame {
  ExternalEventEditorContext editor;
  EditorPages pages;
  qc::WidgetId outer = 0;
  qc::WidgetId scrolls[3] = {0, 0, 0};
  std::array<float, 3> column_heights{0.0f, 0.0f, 0.0f};
  float subtitle_height = 0.0f;
  // Counts builds of the pages. Starting at 1 with measured_builds at 0 makes the first frame
  // measure; later on, a difference between the two means the rows have changed.
  std::uint64_t builds = 1;
  std::uint64_t measured_builds = 0;
  // No real width can equal -1, as the refresher uses at least 1.
  float measured_width = -1.0f;
  std::size_t measured_tab = 0;
  // Empty while the current page cannot be measured; the dialog's height is then left alone.
  std::optional<float> height{};
};

// The height of the tab bar plus the page now selected, so the dialog can grow or shrink with the
// tab. Gives nothing if the tab view is gone or the page cannot be measured.
std::optional<float> pages_height(qc::Controller& c, const EditorPages& pages, float width) {
  const auto* tabs = dynamic_cast<qtv::QuorrelTabView*>(c.widget(pages.tab_view));
  if (tabs == nullptr) return std::nullopt;
  // The tab index is capped at 2 to stay within the three columns below.
  const std::size_t tab = std::min<std::size_t>(tabs->state.borrow()->to, 2);
  const qc::WidgetId columns[] = {pages.details_page, pages.time_page, pages.reminders_page};
  qc::VisitingSet visiting;
  const std::optional<float> page = qc::measure_widget_content_height(c, columns[tab], visiting, width);
  if (!page) return std::nullopt;
  return tabs->bar_height + *page;
}

}  // namespace

// Fills the three pages from scratch, both on first mount and on each rebuild. It must not run
// from inside a control's handler, because it removes the controls of the pages; handlers raise
// the flag instead.
void external_event_editor_build(qc::Controller& c, const EditorPages& pages, const ExternalEventEditorContext& e,
                                 const ov::OverlayHandles& overlays) {
  const ec::ExternalCalendar selected = selected_calendar(e);
  // A copy, so that building the widgets works from one consistent state and does not hold its
  // lock.
  const ExternalEventEditorState s = e.state->copy();
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  for (qc::WidgetId page : {pages.details_page, pages.time_page, pages.reminders_page}) clear_children(c, page);
  build_details(c, pages.details_page, s, e, selected, theme, overlays);
  build_time(c, pages.time_page, s, e, selected, theme, overlays);
  build_reminders(c, pages.reminders_page, s, e, theme, overlays);
}

// Limits keyboard focus to the page on view. The other two pages stay mounted beside it, so their
// controls would otherwise be collected as well.
std::vector<qc::WidgetId> editor_tab_focus_scope(qc::Controller& c, const EditorPages& pages) {
  std::size_t index = 0;
  if (const auto* tabs = dynamic_cast<qtv::QuorrelTabView*>(c.widget(pages.tab_view))) {
    const auto& list = tabs->tabs;
    if (!list.empty()) {
      // Capped to the list: a target of 5 with three tabs becomes 2. If that tab is disabled, the
      // first enabled one is used, or index 0 if there is none.
      index = std::min<std::size_t>(tabs->state.borrow()->to, list.size() - 1);
      if (!list[index].enabled) {
        index = 0;
        for (std::size_t i = 0; i < list.size(); ++i)
          if (list[i].enabled) {
            index = i;
            break;
          }
      }
    }
  }
  index = std::min<std::size_t>(index, 2);
  const qc::WidgetId page = index == 0 ? pages.details_page : index == 1 ? pages.time_page : pages.reminders_page;
  // Pending layout is settled before the focusable controls are collected, as a rebuild may have
  // just replaced them.
  qc::controller_flush_layout(c);
  return ov::controller_collect_focusable(c, page);
}

// Returns the function that mounts the form. That function in turn returns the refresher, which
// handles rebuilds, measuring and the dialog's height from then on.
ov::DialogBodyBuilder external_event_editor_content(ExternalEventEditorContext editor) {
  return [editor = std::move(editor)](ov::DialogContext& ctx) -> ov::DialogRefresher {
    // Shared because the refresher goes on using it after the mounting function has returned.
    auto frame = std::make_shared<EditorFrame>(EditorFrame{editor, {}});
    ov::FlexRecord outer;
    outer.spacing = 8.0f;
    outer.cross_alignment = ov::kCrossStretch;
    frame->outer = qc::controller_insert_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                std::make_unique<ov::QuorrelColumn>(outer));
    ctx.cells.borrow_mut()->content_root = frame->outer;
    // The line under the title names the kind of calendar, not a service.
    (void)events::note_row_mount(ctx.controller, frame->outer, text(editor.existing ? kSubtitleExisting : kSubtitleNew));
    // The subtitle's 18 plus the column's spacing of 8 gives 26, which the refresher adds to the
    // measured page height.
    frame->subtitle_height = 18.0f + outer.spacing;
    auto tabs = events::event_editor_tab_view();
    // The pages off the current tab lie beside it, outside the clipped view.
    tabs->pages_beside = true;
    // Taken before the tab view is moved into the controller. The scroll views need the tab view's
    // id as their parent, so the list of pages can be filled only afterwards, through this cell.
    const auto pages_cell = tabs->pages;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    fill.clip = true;
    frame->pages.tab_view = qc::controller_insert_widget(ctx.controller, frame->outer, qc::LayoutRect{}, fill, std::move(tabs));
    // Each page column sits in a clipped vertical scroll view: a window
    // shorter than the form keeps the title, tabs and buttons and scrolls
    // the page.
    qc::WidgetId* ids[] = {&frame->pages.details_page, &frame->pages.time_page, &frame->pages.reminders_page};
    std::vector<qc::WidgetId> slots;
    qc::LayoutParams clip;
    clip.clip = true;
    // The order is details, time, reminders. Tab indexes are used directly as positions in the
    // arrays here and in the refresher, so all of them must keep this order.
    for (std::size_t i = 0; i < 3; ++i) {
      frame->scrolls[i] = qc::controller_insert_widget(ctx.controller, frame->pages.tab_view, qc::LayoutRect{}, clip,
                                                       std::make_unique<ov::QuorrelScrollView>(true));
      ov::FlexRecord record;
      record.padding = ov::Edges{0, 0, 14, 14};
      record.spacing = 8.0f;
      record.cross_alignment = ov::kCrossStretch;
      *ids[i] = qc::controller_insert_widget(ctx.controller, frame->scrolls[i], qc::LayoutRect{}, {},
                                             std::make_unique<ov::QuorrelColumn>(record));
      slots.push_back(frame->scrolls[i]);
    }
    pages_cell.borrow_mut()->assign(slots.begin(), slots.end());
    external_event_editor_build(ctx.controller, frame->pages, frame->editor, ctx.handles);
    // The page ids can be captured by value: a rebuild replaces the children of the page columns,
    // not the columns themselves.
    ctx.cells.borrow_mut()->focus_scope = [pages = frame->pages](qc::Controller& c) {
      return editor_tab_focus_scope(c, pages);
    };
    // The order matters: rebuild first, then fill the body, then measure, then place the columns,
    // and last report the height. Measuring before the rebuild would size the dialog for the old
    // rows.
    return [frame](qc::Controller& c, const ov::DialogFrameContext& f) {
      // Building needs the overlay handles, so on a frame without them the request stays raised
      // for a later one.
      if (*frame->editor.rebuild_requested && f.handles) {
        external_event_editor_build(c, frame->pages, frame->editor, *f.handles);
        *frame->editor.rebuild_requested = false;
        // Makes the comparison with measured_builds below fail, so the new rows are measured in
        // this same frame.
        ++frame->builds;
      }
      ov::dialog_fill_body(c, frame->outer, f);
      // Measured again only when the pages changed, the width moved or
      // another tab shows; the rows have fixed heights.
      const float width = std::max(f.body_size.w, 1.0f);
      const auto* tabs = dynamic_cast<qtv::QuorrelTabView*>(c.widget(frame->pages.tab_view));
      const std::size_t tab = tabs ? tabs->state.borrow()->to : 0;
      if (width != frame->measured_width || frame->builds != frame->measured_builds || tab != frame->measured_tab) {
        frame->measured_width = width;
        frame->measured_builds = frame->builds;
        frame->measured_tab = tab;
        frame->height = pages_height(c, frame->pages, width);
        const qc::WidgetId columns[] = {frame->pages.details_page, frame->pages.time_page, frame->pages.reminders_page};
        // All three columns are measured, not just the one showing, because each is given its own
        // frame below. One that cannot be measured counts as 0.
        for (std::size_t i = 0; i < 3; ++i) {
          qc::VisitingSet visiting;
          frame->column_heights[i] =
              std::max(qc::measure_widget_content_height(c, columns[i], visiting, width).value_or(0.0f), 0.0f);
        }
      }
      // The columns: the body's width at their own height; their scroll
      // views place them under the strip and scroll what does not fit.
      const qc::WidgetId columns[] = {frame->pages.details_page, frame->pages.time_page, frame->pages.reminders_page};
      for (std::size_t i = 0; i < 3; ++i) {
        const qc::WidgetNode* n = c.node(columns[i]);
        if (n == nullptr) continue;
        const qc::LayoutRect column{{0, 0},
                                    {qc::logical_to_ndc_x(width, c.metrics),
                                     qc::logical_to_ndc_y(frame->column_heights[i], c.metrics)}};
        // The frame is set only when it differs, so a frame with no change does not disturb the
        // layout.
        if (!(n->assigned_frame == column)) qc::controller_set_widget_frame(c, columns[i], column);
      }
      if (frame->height && *frame->height > 0) {
        // For example, a tab bar of 40 and a page of 300 make a height of 340, and the subtitle's
        // 26 brings it to 366.
        const float wanted = std::max(*frame->height + frame->subtitle_height, 1.0f);
        // Written only on a change: an unchanged frame leaves the dialog's
        // cells as they are.
        if (f.cells.borrow()->preferred_height != wanted || f.cells.borrow()->fixed_height) {
          // The read borrows in the condition have ended by now, so the cells can be borrowed for
          // writing.
          auto cells = f.cells.borrow_mut();
          cells->preferred_height = wanted;
          cells->fixed_height = false;
        }
      }
    };
  };
}

// Replaces the clock for the whole process; an empty function brings the system time back. In this
// code the clock matters only when a new event's hour cannot be resolved.
void set_editor_clock(std::function<std::int64_t()> now) {
  std::lock_guard guard(g_clock_mutex);
  g_clock = std::move(now);
}

namespace {

// closes tells whether a press ends the dialog by itself. Cancel passes true with no action; save
// and delete pass false and get the dialog's id to work with.
ov::DialogButtonSpec button(const appthemes::ThemeSnapshot& theme, TextId label,
                            std::function<void(const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId)> action,
                            bool closes) {
  return handoff::dialog_button(theme, text(label), std::move(action), closes);
}

// With replace set, the dialog takes the place of the given overlay. Otherwise a new one is opened
// and the overlay argument is not used.
void show(const ExternalEditorHandles& h, bool replace, ov::OverlayId overlay, ov::DialogOptions options) {
  if (replace) {
    ov::overlay_replace(h.overlays, overlay, host::dialog_style_from_theme(), std::move(options));
  } else {
    (void)ov::overlay_open(h.overlays, host::dialog_style_from_theme(), std::move(options));
  }
}

// Tells from the stored source JSON whether the event belongs to a series. A device event needs
// "recurring" to be true, a Google event a non-empty "recurringEventId". Text that does not parse,
// or is not an object, counts as a single event, and types are tested before a value is read.
bool is_occurrence(const ec::ExternalCalendar& calendar, const ec::ExternalEvent& event) {
  daxo::Result<json::JsonValue> parsed = json::parse_json_value(event.source_json);
  if (!parsed.ok() || !parsed.value().is_object()) return false;
  const json::JsonValue& v = parsed.value();
  if (calendar.kind == ec::ExternalCalendarKind::Device) {
    const auto it = v.find("recurring");
    return it != v.end() && it->is_boolean() && it->get<bool>();
  }
  const auto it = v.find("recurringEventId");
  return it != v.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// A reload's slot as the host's work check sees it: an answer not taken.
struct ReloadProbe : host::DialogProbe {
  ClientTaskSlotHandle<ec::ExternalEvent> slot = make_client_task_slot<ec::ExternalEvent>();
  bool has_work() const override { return slot->has_outcome(); }
};

}  // namespace

// Opens the form itself; all the paths that edit or create an event end here. The zone pointer is
// kept by the context and the save button, so it must stay valid as long as the dialog does.
void external_event_editor_state(const ExternalEditorHandles& handles, const ec::ExternalCalendar& calendar,
                                 std::vector<ec::ExternalCalendar> choices, const ec::ExternalEvent& event,
                                 bool existing, std::int64_t anchor_date, const qt::TimeZone* zone, bool replace,
                                 ov::OverlayId overlay) {
  BuiltEditorState built = editor_state_from_event(event, calendar.kind, existing, zone);
  // A new Google event gets its id when the form opens, not when it is saved, so repeated presses
  // of save find the same id in the shared state. If no id can be drawn, the state is left as it
  // was built.
  if (!existing && calendar.kind == ec::ExternalCalendarKind::Google) {
    if (daxo::Result<std::string> id = ec::split_random_id(); id.ok()) built.state.planned_google_id = std::move(id).value();
  }
  ExternalEventEditorContext editor;
  editor.calendar_choices = std::move(choices);
  editor.calendar = calendar;
  editor.state = std::make_shared<SharedEditorState>();
  // Only the state is moved out; built.scope is still needed below for the title and the delete
  // button.
  editor.state->value = std::move(built.state);
  editor.tasks = handles.tasks;
  editor.anchor_date = anchor_date;
  editor.existing = existing;
  editor.zone = zone;

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options;
  // The scope decides first, and only without a wider one does the title depend on whether the
  // event exists.
  options.title = built.scope == ec::EditScope::ThisAndFollowing ? text(TextId{20, 73})
                  : built.scope == ec::EditScope::AllEvents     ? text(TextId{20, 126})
                  : existing                                    ? text(TextId{8, 2})
                                                                : text(TextId{8, 1});
  options.size_mode = ov::kDialogSizeContentHeight;
  options.padding = ov::Edges{12, 12, 12, 12};
  options.margins = ov::Edges{12, 12, 12, 12};
  options.explicit_size = ov::Size2{kEditorWidth, 0};
  options.buttons.push_back(button(theme, TextId{1, 2}, nullptr, true));
  // A new event has nothing to delete, so the button appears only for an existing one. It works on
  // the event as loaded, not on edits made in the form.
  if (existing) {
    DeleteCapture capture{handles.tasks, event, event.calendar_id, built.scope == ec::EditScope::ThisAndFollowing,
                          built.scope == ec::EditScope::AllEvents};
    options.buttons.push_back(button(theme, TextId{1, 4},
                                     [capture](const ov::OverlayHandles& h, ov::OverlayId id, ov::WidgetId) {
                                       (void)external_event_delete_confirm(capture, h, id);
                                     },
                                     false));
  }
  // The save button shares the state pointer with the form, so a press sees what has been typed up
  // to then, next to the original event. It must be built before the context is moved into the
  // content below.
  ov::DialogButtonSpec save = button(
      theme, existing ? TextId{1, 12} : TextId{1, 3},
      [tasks = handles.tasks, state = editor.state, event, zone](const ov::OverlayHandles& h, ov::OverlayId id,
                                                                  ov::WidgetId) {
        external_event_save_plan(tasks, state, event, zone, h, id);
      },
      false);
  save.is_default = true;
  options.buttons.push_back(std::move(save));
  options.content = external_event_editor_content(std::move(editor));
  show(handles, replace, overlay, std::move(options));
}

// Fetches the event for the chosen scope in a background task behind a waiting dialog, then puts
// the form in that dialog's place.
void edit_scope_plan_start(const ExternalEditorHandles& handles, const ec::ExternalCalendar& calendar,
                           const ec::ExternalEvent& event, std::int64_t anchor_date, const qt::TimeZone* zone,
                           bool replace, ov::OverlayId overlay, ec::EditScope scope) {
  // Remembered so that the answer can be checked against the owner at the time it arrives.
  daxo::Result<std::string> owner = ec::connected_calendars_owner();
  if (!owner.ok()) {
    (void)external_event_error_dialog(handles.overlays, std::string(owner.error().message()));
    return;
  }
  auto probe = std::make_shared<ReloadProbe>();
  host::dialog_registries().edit_scope.add(std::static_pointer_cast<host::DialogProbe>(probe));
  ec::EditScopePlanInput input;
  input.selected = event;
  input.account = calendar.account;
  input.calendar_remote_id = calendar.remote_id;
  input.owner = owner.value();
  input.device = calendar.kind == ec::ExternalCalendarKind::Device;
  input.scope = scope;
  daxo::Status started = spawn_client_task<ec::ExternalEvent>(probe->slot, text(TextId{20, 48}),
                                                               ec::edit_scope_plan(std::move(input)));
  // Returns before the waiting dialog is shown, so an overlay that was to be replaced stays as it
  // is.
  if (!started.ok()) {
    (void)external_event_error_dialog(handles.overlays, std::string(started.error().message()));
    return;
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options;
  options.title = text(TextId{20, 50});
  options.min_size = ov::Size2{280, 0};
  options.max_size = ov::Size2{480, 600};
  options.buttons.push_back(button(theme, TextId{1, 2}, nullptr, true));
  // Everything is captured by value, as this outlives the call. Holding the probe keeps the task's
  // slot alive while the dialog waits.
  options.content = ov::DialogBodyBuilder([probe, calendar, owner = owner.value(), tasks = handles.tasks, anchor_date,
                                           zone](ov::DialogContext& ctx) -> ov::DialogRefresher {
    const ov::WidgetId body = ov::dialog_clear_content(ctx, ctx.controller, 8.0f);
    auto note = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(text(TextId{20, 49}));
    note->wrap = 3;
    (void)ov::dialog_add_child(ctx, ctx.controller, body, std::move(note));
    const appthemes::ThemeSnapshot theme = appthemes::current_theme();
    (void)ov::dialog_add_child(ctx, ctx.controller, body,
                               std::make_unique<daxo::quorrel_widgets::quorrel_spinner::QuorrelSpinner>(
                                   daxo::quorrel_widgets::quorrel_spinner::spinner_ring(32.0f, {theme.accent.r, theme.accent.g, theme.accent.b, 1.0f})));
    return [probe, calendar, owner, tasks, anchor_date, zone](qc::Controller&, const ov::DialogFrameContext& f) {
      std::optional<ClientTaskOutcome<ec::ExternalEvent>> outcome = probe->slot->take_outcome();
      if (!outcome || !f.handles) return;
      daxo::Result<std::string> now_owner = ec::connected_calendars_owner();
      // If the owner has changed or can no longer be read, the reloaded event is dropped and the
      // waiting dialog closes without a message.
      const bool same = now_owner.ok() && now_owner.value() == owner;
      const ov::OverlayId id = f.id;
      // Posted rather than done here: closing or replacing the dialog would remove it while its
      // own refresher is running.
      ov::overlay_post_completion(*f.handles, [outcome = std::move(*outcome), same, id, calendar, tasks, anchor_date,
                                               zone](const ov::OverlayHandles& h) {
        if (!same) {
          ov::overlay_close(h, id);
          return;
        }
        if (const auto* failure = std::get_if<ClientTaskError>(&outcome)) {
          // The waiting dialog is closed first, so only the error remains on screen.
          ov::overlay_close(h, id);
          (void)external_event_error_dialog(h, failure->text);
          return;
        }
        // An existing event cannot change its calendar, so the only choice passed on is its own.
        // The form replaces the waiting dialog by its id.
        external_event_editor_state(ExternalEditorHandles{tasks, h}, calendar, {calendar},
                                    std::get<ec::ExternalEvent>(outcome), true, anchor_date, zone, true, id);
      });
    };
  });
  show(handles, replace, overlay, std::move(options));
}

// The entry point, for a new event when event_id is empty and for an existing one otherwise. Each
// failed lookup shows an error dialog and returns, leaving an overlay that was to be replaced in
// place.
void open_external_event_dialog(const ExternalEditorHandles& handles, std::string_view calendar_id,
                                std::optional<std::string> event_id, std::int64_t anchor_date,
                                const qt::TimeZone* zone, bool replace, ov::OverlayId overlay) {
  const auto fail = [&](std::string message) { (void)external_event_error_dialog(handles.overlays, std::move(message)); };
  daxo::Result<ec::ExternalCalendarStore> store = ec::external_calendar_store_open(handles.tasks.store);
  if (!store.ok()) return fail(std::string(store.error().message()));
  auto found = ec::external_calendar_get(*store, calendar_id);
  if (!found.ok()) return fail(std::string(found.error().message()));
  if (!*found) return fail(std::string(ec::kCalendarUnavailable));
  const ec::ExternalCalendar calendar = **found;
  // Tested before the two paths part, so a read-only calendar refuses new events as well as edits.
  if (!calendar.writable) return fail(std::string(ec::kCalendarReadOnly));

  if (!event_id) {
    auto listed = ec::external_calendar_list(*store);
    if (!listed.ok()) return fail(std::string(listed.error().message()));
    std::vector<ec::ExternalCalendar> choices;
    // Read-only calendars are left out, since the drop-down must offer only places where the event
    // can be saved.
    for (const ec::ExternalCalendar& c : listed.value())
      if (c.writable) choices.push_back(c);
    // Turns an hour of the anchor day into an instant in the given zone. A local time that occurs
    // twice takes the earlier instant; one that cannot be resolved falls back to the current time.
    const auto at = [&](unsigned hour) {
      const auto civil = qt::civil_from_days(anchor_date).value_or(qt::CivilDate{});
      const qt::LocalResolution r = qt::local_datetime_resolve(zone, civil.year, civil.month, civil.day, hour);
      return ec::UtcInstant::of_ms(r.empty() ? now_ms() : *r.earlier());
    };
    ec::ExternalEvent fresh;
    fresh.calendar_id = calendar.id;
    // A new event starts out from nine to ten on the anchor day.
    fresh.time = ec::TimedTime{at(9), at(10), std::string(qt::time_zone_name(zone))};
    // An empty object rather than an empty text, so the source still parses as JSON.
    fresh.source_json = "{}";
    external_event_editor_state(handles, calendar, std::move(choices), fresh, false, anchor_date, zone, replace, overlay);
    return;
  }
  auto event = ec::external_event_get(*store, *event_id);
  if (!event.ok()) return fail(std::string(event.error().message()));
  // The lookup worked but found no such event, which gets its own message.
  if (!*event) return fail(std::string(ui_text(kExternalEventUnavailable)));
  const ec::ExternalEvent stored = **event;
  if (is_occurrence(calendar, stored)) {
    // Shared between the choice dialog, which changes it, and its button, which reads it when
    // pressed. Without a change it stays at this one event.
    auto scope = std::make_shared<veltan::RecurringEditScope>(veltan::RecurringEditScope::ThisEvent);
    ov::DialogOptions options = handoff::scope_choice_dialog(
        text(TextId{4, 12}), {text(TextId{4, 28}), text(TextId{4, 29}), text(TextId{4, 30})}, scope, text(TextId{1, 5}),
        [tasks = handles.tasks, calendar, stored, scope, anchor_date, zone](const ov::OverlayHandles& h, ov::OverlayId id,
                                                                            ov::WidgetId) {
          const ec::EditScope chosen = *scope == veltan::RecurringEditScope::AllEvents ? ec::EditScope::AllEvents
                                       : *scope == veltan::RecurringEditScope::ThisAndFollowing
                                           ? ec::EditScope::ThisAndFollowing
                                           : ec::EditScope::ThisEvent;
          // Built from the handles passed to the button, because the handles argument of the outer
          // function may be gone by the time it is pressed.
          const ExternalEditorHandles here{tasks, h};
          // A wider scope needs a reload for both kinds of calendar, and a Google event needs one
          // even for a single occurrence. Only a single occurrence on a device opens straight from
          // the stored copy. Either way the choice dialog is replaced.
          if (chosen != ec::EditScope::ThisEvent || calendar.kind == ec::ExternalCalendarKind::Google) {
            edit_scope_plan_start(here, calendar, stored, anchor_date, zone, true, id, chosen);
          } else {
            external_event_editor_state(here, calendar, {calendar}, stored, true, anchor_date, zone, true, id);
          }
        });
    show(handles, replace, overlay, std::move(options));
    return;
  }
  // A single Google event skips the scope question but is still reloaded before editing.
  if (calendar.kind == ec::ExternalCalendarKind::Google) {
    edit_scope_plan_start(handles, calendar, stored, anchor_date, zone, replace, overlay, ec::EditScope::ThisEvent);
    return;
  }
  // A single device event needs neither step and opens from the stored copy.
  external_event_editor_state(handles, calendar, {calendar}, stored, true, anchor_date, zone, replace, overlay);
}

}  // namespace daxo_app_shared::shell::external_event
