/*
 * Builds the three pages of the event editor (details, time, reminders) from one copy of the
 * draft, and opens the date pickers, the reminder dialog and the help text that go with them.
 * Control starts in build_event_form, which empties and refills the pages. Callbacks on the rows
 * do not touch that copy: they write to the shared draft or to the shared reminder state. They
 * capture the editor context by value, because they run long after the builder has returned. The
 * save function and the help topics are process-wide, each behind its own mutex, and have to be
 * set before they have any effect.
 */
#include "shell/dialogs/events/event_form.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "appthemes/app_themes.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/cal_select/date_sheet.hpp"
#include "quorrel_widgets/chips/chips_panel.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/helper/helper.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/events/editor_form_parts.hpp"
#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/events/event_encodings.hpp"
#include "shell/dialogs/events/field_handlers.hpp"
#include "shell/dialogs/events/reminder_definitions_load.hpp"
#include "shell/dialogs/events/reminder_options.hpp"
#include "shell/dialogs/events/reminder_rules.hpp"
#include "shell/dialogs/events/reminders_section.hpp"
#include "shell/dialogs/events/repeat_rule.hpp"

namespace daxo_app_shared::shell::events {

namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qcs = daxo::quorrel_widgets::quorrel_cal_select;
namespace qhp = daxo::quorrel_widgets::quorrel_helper;
namespace qt = daxo::quorrel_time;
namespace qlv = daxo::quorrel_widgets::quorrel_list_view;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
namespace qch = daxo::quorrel_widgets::quorrel_chips_panel;
namespace icons = daxo::quorrel_widgets::icons;

namespace {

constexpr float kDescriptionHeight = 104.0f;
constexpr float kNoteFont = 13.0f;
constexpr float kNoteLine = 18.0f;
constexpr float kPageGap = 10.0f;
// The two ids only have to differ from each other. The selection callback looks for the second one
// and takes its absence as an ordinary event.
constexpr qch::ChipId kEventChip = 1;
constexpr qch::ChipId kSpecialDayChip = 2;


// Children of a page are removed one by one: the page itself stays.
void clear_children(qc::Controller& c, qc::WidgetId parent) {
  // The loop walks a copy of the child ids, since removing a widget changes the parent's own list
  // during the walk.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, parent)) qc::controller_remove_widget(c, child);
}

// A given height is set as both minimum and maximum, so the row can neither grow nor shrink.
// Without one the layout's default limits stay, which is what wrapped notes use because their
// number of lines is not known here.
qc::WidgetId add_row(qc::Controller& c, qc::WidgetId parent, std::unique_ptr<qc::QuorrelWidget> widget,
                     std::optional<float> height = std::nullopt) {
  qc::LayoutParams params;
  if (height) {
    params.min_height = *height;
    params.max_height = *height;
  }
  return qc::controller_add_child_widget(c, parent, qc::LayoutRect{}, params, std::move(widget));
}

// One linear component as an 8-bit sRGB byte.
std::uint8_t srgb_byte(float linear) {
  // Input outside 0 to 1 is clamped before the curve, so pow never sees a negative base. Below
  // 0.0031308 the curve is a straight line, above it a power: 0.5 encodes to about 0.7354, times
  // 255 is about 187.5, and the result is 188.
  const float v = std::clamp(linear, 0.0f, 1.0f);
  const float encoded = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  // std::lround returns long, so the bounds are written as long too; std::clamp needs all three
  // arguments to have one type.
  return static_cast<std::uint8_t>(std::clamp(std::lround(encoded * 255.0f), 0L, 255L));
}

// A calendar's option: id, label, colour (alpha 255, red, green, blue; 0 when
// it has none) and the "group" icon for a calendar the user owns.
struct CalendarOption {
  std::string id;
  std::string label;
  std::uint32_t colour = 0;
  const icons::CatalogueIcon* icon = nullptr;
};

// Makes one option for each calendar of the context, in the same order, so an index into the
// result is also the index of the dropdown item. A name that is empty after trimming gets a stock
// label, so no row is blank.
std::vector<CalendarOption> calendar_options(const EventEditorContext& editor) {
  std::vector<CalendarOption> out;
  out.reserve(editor.calendars.size());
  for (const CalendarChoice& choice : editor.calendars) {
    CalendarOption o;
    o.id = choice.id;
    const std::string_view trimmed = daxo::trim_ascii_whitespace(choice.name);
    o.label = trimmed.empty() ? ui_string(TextId{10, 28}) : std::string(trimmed);
    if (auto rgb = daxo::quorrel_widgets::calendar::calendar_store_colour_by_id(editor.calendar_store, choice.id)) {
      // The alpha byte is set to 255 here, which keeps a black calendar (0xFF000000) apart from
      // one without a colour (0). mount_calendar_row relies on this when it tests the colour
      // against 0.
      o.colour = 0xFF000000u | (std::uint32_t{srgb_byte((*rgb)[0])} << 16) | (std::uint32_t{srgb_byte((*rgb)[1])} << 8) |
                 srgb_byte((*rgb)[2]);
    }
    const auto row = daxo::quorrel_widgets::calendar::calendar_store_find_calendar(editor.calendar_store, choice.id);
    if (row && veltan::calendar_row_is_owner(*row)) {
      o.icon = icons::icon_catalog_lookup("group");
      // The icon catalogue has to be filled before a form with an owned calendar is built. A
      // missing "group" icon counts as a programming error and ends the process.
      if (o.icon == nullptr) daxo::abort_with("DAXO group icon must be registered");
    }
    out.push_back(std::move(o));
  }
  return out;
}

// Reorders the packed colour to red, green, blue, alpha: 0xFFFF0000 becomes {255, 0, 0, 255}. Each
// cast keeps the low eight bits after the shift.
std::array<std::uint8_t, 4> colour_bytes(std::uint32_t argb) {
  return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb),
          static_cast<std::uint8_t>(argb >> 24)};
}

// The height comes from the theme and is read again by input_button_row_mount, which makes the row
// exactly as tall as the control.
qib::QuorrelInputButton labelled_button(std::string label, const appthemes::ThemeSnapshot& theme) {
  qib::QuorrelInputButton b;
  b.label = std::move(label);
  b.control_height = theme.control_height;
  return b;
}

// Wraps a lambda in the std::function that ChangeCallback is built from. The button reports every
// kind of event through this one callback, so each handler tests for the alternative it wants and
// ignores the others.
template <class F>
qib::ChangeCallback change_callback(F&& f) {
  return qib::ChangeCallback(std::function<void(qib::InputButtonEvent)>(std::forward<F>(f)));
}

// ------------------------------------------------------------- Details page

void mount_calendar_row(qc::Controller& c, qc::WidgetId page, const EventDraft& d, const EventEditorContext& editor,
                        const appthemes::ThemeSnapshot& theme) {
  const std::vector<CalendarOption> options = calendar_options(editor);
  // Both the draft's id and the option's id are trimmed before they are compared, so stray white
  // space does not lose the selection. The first match wins; with no match the dropdown gets -1
  // and the display row shows a stock text.
  const std::string_view wanted = daxo::trim_ascii_whitespace(d.calendar_id);
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < options.size() && !selected; ++i)
    if (daxo::trim_ascii_whitespace(options[i].id) == wanted) selected = i;
  // Only an event without an id, one not yet stored, may change its calendar. An existing event
  // falls through to a button without a change callback, which just shows the name.
  if (!d.event_id) {
    auto dd = std::make_unique<qdd::QuorrelDropdown>();
    for (const CalendarOption& o : options) {
      qdd::DropdownItem item;
      item.value = o.id;
      item.label = o.label;
      item.icon = o.icon;
      item.has_colour = o.colour != 0;
      item.colour = colour_bytes(o.colour);
      dd->items.push_back(std::move(item));
    }
    dd->placeholder = ui_string(TextId{8, 23});
    dd->title = ui_string(TextId{8, 23});
    *dd->selected.borrow_mut() = selected ? static_cast<std::int32_t>(*selected) : -1;
    dd->overlay = editor.overlay_handles;
    // The callback captures the draft handle alone and writes to it directly, without going
    // through event_draft_edit as the kind chips do. Id and label are stored together so that they
    // cannot disagree.
    dd->on_select = qdd::SelectCallback(std::function<void(const qdd::DropdownSelection&)>(
        [draft = editor.draft](const qdd::DropdownSelection& s) {
          draft.write([&](EventDraft& e) { draft_set_calendar(e, s.value, s.label); });
        }));
    add_row(c, page, std::move(dd), theme.control_height);
    return;
  }
  // Display only: the calendar's name is its whole text.
  qib::QuorrelInputButton b = labelled_button(std::string(), theme);
  *b.value.borrow_mut() = selected ? options[*selected].label : ui_string(TextId{8, 24});
  if (selected && options[*selected].icon) b.icon = qib::ButtonIcon{options[*selected].icon, 16.0f, false};
  input_button_row_mount(c, page, std::move(b));
}

void mount_kind_row(qc::Controller& c, qc::WidgetId page, const EventDraft& d, const EventEditorContext& editor) {
  // Two cells: the chips take the width left beside the 20 wide help cell.
  ovr::FlexRecord record;
  record.spacing = 8.0f;
  record.cross_alignment = ovr::kCrossCentre;
  const qc::WidgetId row = add_row(c, page, std::make_unique<ovr::QuorrelRow>(record), 40.0f);

  auto chips = qch::QuorrelChipsPanel::make();
  chips->chips.push_back(qch::Chip{kEventChip, ui_string(TextId{8, 3})});
  chips->chips.push_back(qch::Chip{kSpecialDayChip, ui_string(TextId{8, 93})});
  chips->selection_mode = 1;
  chips->selection = {d.special_day ? kSpecialDayChip : kEventChip};
  // The kind can be chosen only while the event has no id; for an existing event the chips show
  // the kind but do not react.
  chips->interactive = !d.event_id.has_value();
  chips->on_selection_change = std::make_shared<std::function<void(const std::vector<qch::ChipId>&)>>(
      [editor](const std::vector<qch::ChipId>& selection) {
        // Whatever selection does not contain the special-day chip, an empty one included, turns
        // the draft into an ordinary event.
        const bool special = std::find(selection.begin(), selection.end(), kSpecialDayChip) != selection.end();
        event_draft_edit(editor, true, [&](EventDraft& e) { draft_set_special_day(e, special); });
      });
  qc::LayoutParams rest;
  // The chips' cell is the only one with a flex share, so it takes the width that remains after
  // the fixed 20 wide help cell and the gap of 8.
  rest.flex = 1.0f;
  rest.min_height = rest.max_height = 32.0f;
  qc::controller_add_child_widget(c, row, qc::LayoutRect{}, rest, std::move(chips));

  auto help = std::make_unique<qhp::QuorrelHelperButton>(kEventTypeHelpKey, editor.help_texts);
  help->icon = icons::icon_catalog_lookup("quorrelhelper-help");
  qc::LayoutParams cell;
  cell.min_width = cell.max_width = 20.0f;
  cell.min_height = cell.max_height = 20.0f;
  qc::controller_add_child_widget(c, row, qc::LayoutRect{}, cell, std::move(help));
}

void mount_text_row(qc::Controller& c, qc::WidgetId page, const std::string& value, TextId placeholder, float height,
                    bool multiline, std::function<void(std::string)> on_change) {
  auto input = std::make_unique<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput>(
      daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput()
          .with_text(value)
          .with_placeholder(ui_string(placeholder))
          .with_multiline(multiline)
          .with_on_change(std::move(on_change)));
  add_row(c, page, std::move(input), height);
}

void build_details_page(qc::Controller& c, qc::WidgetId page, const EventDraft& d, const EventEditorContext& editor,
                        const appthemes::ThemeSnapshot& theme) {
  clear_children(c, page);
  mount_calendar_row(c, page, d, editor, theme);
  mount_kind_row(c, page, d, editor);
  // Makes the change callback for one text member of the draft. The member pointer is bound when
  // the row is built, so the three text rows share this code and each keystroke replaces just its
  // own member, whatever the other rows have changed since.
  const auto store = [draft = editor.draft](std::string EventDraft::*member) {
    return [draft, member](std::string typed) {
      draft.write([&](EventDraft& e) { e.*member = std::move(typed); });
    };
  };
  mount_text_row(c, page, d.title, TextId{8, 18}, theme.control_height, false, store(&EventDraft::title));
  mount_text_row(c, page, d.location, TextId{8, 19}, theme.control_height, false, store(&EventDraft::location));
  mount_text_row(c, page, d.description, TextId{8, 20}, kDescriptionHeight, true, store(&EventDraft::description));
}

// ---------------------------------------------------------------- Time page

std::vector<qib::PickerOption> frequency_options(bool special_day) {
  struct Entry {
    RepeatFrequency frequency;
    TextId label;
    bool special;
  };
  static constexpr Entry kEntries[] = {
      {RepeatFrequency::Never, {8, 54}, true},   {RepeatFrequency::Minutely, {8, 56}, false},
      {RepeatFrequency::Hourly, {8, 57}, false}, {RepeatFrequency::Daily, {8, 58}, true},
      {RepeatFrequency::Weekly, {8, 59}, true},  {RepeatFrequency::Monthly, {8, 60}, true},
      {RepeatFrequency::Yearly, {8, 61}, true},
  };
  std::vector<qib::PickerOption> out;
  for (const Entry& e : kEntries)
    if (e.special || !special_day) out.push_back({ui_string(e.label), std::string(repeat_frequency_word(e.frequency))});
  return out;
}

// Gives the unit shown beside the interval number. The default branch serves yearly rules; Never
// does not get here, as mount_repeat_rows returns before it asks for a unit.
TextId unit_text(RepeatFrequency f) {
  switch (f) {
    case RepeatFrequency::Secondly: return {8, 55};
    case RepeatFrequency::Minutely: return {8, 56};
    case RepeatFrequency::Hourly: return {8, 57};
    case RepeatFrequency::Daily: return {8, 58};
    case RepeatFrequency::Weekly: return {8, 59};
    case RepeatFrequency::Monthly: return {8, 60};
    default: return {8, 61};
  }
}

// The zone options: one list for the process, built once.
const qib::PickerOptions& zone_options() {
  // A local static is initialised once even when several threads arrive together, and it lives
  // until the process ends, so the returned reference stays valid. The zone name is both the label
  // and the value.
  static const qib::PickerOptions options = [] {
    std::vector<qib::PickerOption> list;
    list.reserve(qt::time_zone_names().size());
    for (const std::string& name : qt::time_zone_names()) list.push_back({name, name});
    return qib::PickerOptions(std::move(list));
  }();
  return options;
}

void mount_date_button(qc::Controller& c, qc::WidgetId page, const EventEditorContext& editor, bool is_start,
                       const EventDraft& d, const appthemes::ThemeSnapshot& theme) {
  qib::QuorrelInputButton b = labelled_button(ui_string(is_start ? TextId{8, 21} : TextId{8, 22}), theme);
  b.kind = qib::InputButtonKind::DateTime;
  b.with_time = d.special_day ? 0 : 1;
  *b.value.borrow_mut() = format_event_datetime_label(is_start ? d.start : d.end, d.special_day);
  // The button does not change the date itself. A DateSet event only opens the picker, and the
  // draft changes when that picker reports its result.
  b.on_change = change_callback([editor, is_start](qib::InputButtonEvent e) {
    if (std::holds_alternative<qib::DateSet>(e)) (void)open_start_end_picker(editor, is_start);
  });
  input_button_row_mount(c, page, std::move(b));
}

void mount_repeat_rows(qc::Controller& c, qc::WidgetId page, const EventDraft& d, const EventEditorContext& editor,
                       const appthemes::ThemeSnapshot& theme) {
  // A rule that cannot be edited in the form is shown as a note with its raw text. Returning here
  // keeps the frequency, interval and until rows away, so nothing on this page can overwrite the
  // rule.
  if (!d.rule_editable) {
    note_row_mount(c, page, ui_string(TextId{8, 127}));
    const std::string_view rule = daxo::trim_ascii_whitespace(d.rule_text);
    if (!rule.empty()) note_row_mount(c, page, "RRULE: " + std::string(rule));
    return;
  }
  qib::QuorrelInputButton freq = qib::input_button_with_options(labelled_button(ui_string(TextId{8, 62}), theme),
                                                                ui_string(TextId{8, 62}), frequency_options(d.special_day));
  *freq.value.borrow_mut() = std::string(repeat_frequency_word(d.repeat_frequency));
  freq.overlay = editor.overlay_handles;
  freq.on_change = change_callback([editor](qib::InputButtonEvent e) {
    if (const auto* chosen = std::get_if<qib::OptionChosen>(&e))
      event_draft_edit(editor, true, [&](EventDraft& x) { draft_set_repeat_frequency(x, chosen->value); });
  });
  input_button_row_mount(c, page, std::move(freq));
  // Interval and until have no meaning without a repeat, so a draft that never repeats ends with
  // the frequency row.
  if (d.repeat_frequency == RepeatFrequency::Never) return;

  // The limits repeat those of lowest_written_interval and kHighestWrittenInterval, which the
  // encoder uses: 30 for minutely, otherwise 1, and 999 at the top. Changing one side alone would
  // let the form accept a number that the encoder treats differently.
  const std::int32_t minimum = d.repeat_frequency == RepeatFrequency::Minutely ? 30 : 1;
  qib::QuorrelInputButton interval = qib::input_button_with_number(
      labelled_button(ui_string(TextId{8, 63}), theme), ui_string(TextId{8, 63}), minimum, 999, minimum,
      ui_string(unit_text(d.repeat_frequency)));
  // Only the displayed number is capped here: an interval of 1200 in the draft shows as 999, while
  // the draft keeps 1200 until the user sets a number.
  const std::int32_t shown = d.repeat_interval <= 0 ? 1 : std::min(d.repeat_interval, 999);
  *interval.value.borrow_mut() = std::to_string(shown);
  interval.overlay = editor.overlay_handles;
  interval.on_change = change_callback([editor, minimum](qib::InputButtonEvent e) {
    if (const auto* set = std::get_if<qib::NumberSet>(&e))
      event_draft_edit(editor, true, [&](EventDraft& x) { draft_set_repeat_interval(x, set->number, minimum); });
  });
  input_button_row_mount(c, page, std::move(interval));

  qib::QuorrelInputButton until = labelled_button(ui_string(TextId{8, 64}), theme);
  until.kind = qib::InputButtonKind::DateTime;
  // The placeholder is the same text that labels the switch in open_repeat_until_picker, so a rule
  // without an end reads alike in the row and in the picker.
  until.placeholder = ui_string(TextId{8, 65});
  *until.value.borrow_mut() = repeat_until_label(d);
  until.on_change = change_callback([editor](qib::InputButtonEvent e) {
    if (std::holds_alternative<qib::DateSet>(e)) (void)open_repeat_until_picker(editor);
  });
  input_button_row_mount(c, page, std::move(until));
}

void build_time_page(qc::Controller& c, qc::WidgetId page, const EventDraft& d, const EventEditorContext& editor,
                     const appthemes::ThemeSnapshot& theme) {
  clear_children(c, page);
  qib::QuorrelInputButton all_day = labelled_button(ui_string(TextId{8, 17}), theme);
  all_day.kind = qib::InputButtonKind::Switch;
  *all_day.value.borrow_mut() = all_day.label;  // a switch shows its value as its text
  *all_day.switch_on.borrow_mut() = d.all_day || d.special_day;
  // A special day always covers whole days. The switch therefore shows on whatever all_day holds,
  // and it is disabled so that the user cannot turn it off.
  all_day.enabled = !d.special_day;
  all_day.on_change = change_callback([editor](qib::InputButtonEvent e) {
    if (const auto* t = std::get_if<qib::SwitchToggled>(&e))
      event_draft_edit(editor, true, [&](EventDraft& x) { draft_set_all_day(x, t->on); });
  });
  input_button_row_mount(c, page, std::move(all_day));
  if (d.special_day) note_row_mount(c, page, ui_string(TextId{8, 113}));
  mount_date_button(c, page, editor, true, d, theme);
  mount_date_button(c, page, editor, false, d, theme);

  // The labels are translated but the values are the fixed words "opaque" and "transparent". The
  // value set on the button has to be one of these two words, and draft_set_availability receives
  // the same words back.
  qib::QuorrelInputButton availability = qib::input_button_with_options(
      labelled_button(ui_string(TextId{8, 32}), theme), ui_string(TextId{8, 32}),
      {{ui_string(TextId{8, 71}), "opaque"}, {ui_string(TextId{8, 70}), "transparent"}});
  *availability.value.borrow_mut() = d.transparent ? "transparent" : "opaque";
  availability.overlay = editor.overlay_handles;
  availability.on_change = change_callback([editor](qib::InputButtonEvent e) {
    if (const auto* chosen = std::get_if<qib::OptionChosen>(&e))
      event_draft_edit(editor, true, [&](EventDraft& x) { draft_set_availability(x, chosen->value); });
  });
  input_button_row_mount(c, page, std::move(availability));

  // The zone row matters only for events that repeat at a time of day, so single events and
  // special days leave it out. A series counts as repeating even if the frequency in the draft
  // reads Never.
  if (!d.special_day && (d.is_series || d.repeat_frequency != RepeatFrequency::Never)) {
    // This is the same choice that rule_until_zone documents: the frame zone when one is set, else
    // the working zone. The two have to agree, or the form would name another zone than the one
    // the rule's end is written in.
    const TimeZone* zone = d.frame_time_zone ? d.frame_time_zone : d.time_zone;
    const std::string name(qt::time_zone_name(zone));
    TextId note{20, 111};
    // The split case is tested first because it has to win over the general series note: with
    // ThisAndFollowing the text is {20, 109} even when is_series is true. A series edited in
    // another way gets {20, 110}, and a new repeating event keeps {20, 111}.
    if (d.edit_context && d.edit_context->scope == EditScope::ThisAndFollowing) {
      note = {20, 109};
    } else if (d.is_series) {
      note = {20, 110};
    }
    note_row_mount(c, page, fill_placeholder(ui_text(note), "{frame_time_zone}", name));
    qib::QuorrelInputButton frame = labelled_button(ui_string(TextId{8, 110}), theme);
    frame.kind = qib::InputButtonKind::Options;
    frame.options_title = ui_string(TextId{8, 110});
    frame.options = zone_options();
    frame.searchable = 1;
    *frame.value.borrow_mut() = name;
    frame.overlay = editor.overlay_handles;
    frame.on_change = change_callback([editor](qib::InputButtonEvent e) {
      if (const auto* chosen = std::get_if<qib::OptionChosen>(&e))
        event_draft_edit(editor, true, [&](EventDraft& x) { (void)draft_set_frame_zone(x, chosen->value); });
    });
    input_button_row_mount(c, page, std::move(frame));
  }
  // Editing one occurrence must not touch the rule of its series, so the repeat rows are left out
  // for ThisEvent. A draft without an edit context gets them.
  if (!d.edit_context || d.edit_context->scope != EditScope::ThisEvent) mount_repeat_rows(c, page, d, editor, theme);
}

// ----------------------------------------------------------- Reminders page

std::unique_ptr<daxo::quorrel_widgets::quorrel_button::QuorrelButton> section_button(TextId label, bool enabled,
                                                                                    std::function<void()> action) {
  auto b = daxo::quorrel_widgets::quorrel_button::QuorrelButton::make(ui_string(label));
  b->enabled = enabled ? 1 : 0;
  // A disabled button loses its press effect, and its click handler does nothing as well. The
  // enabled state is captured when the page is built; later changes show only after the page is
  // built again.
  if (!enabled) b->press = {};
  b->on_click = [action = std::move(action), enabled](qc::Vec2, const qc::LayoutRect&) {
    if (enabled && action) action();
  };
  return b;
}

void show_reminders_message(const EventEditorContext& editor, std::string message) {
  (void)show_editor_message(editor.overlay_handles, ui_string(TextId{8, 15}), std::move(message));
}

// The section's Edit and Remove: the selection check, then `act` with the
// index it allows.
void with_checked_selection(const EventEditorContext& editor, const std::shared_ptr<std::optional<std::size_t>>& selected,
                            const std::function<void(std::size_t)>& act) {
  const bool busy = editor_saving(editor);
  // The check runs again at the moment of the click, because saving may have started or the list
  // may have changed since the buttons were built. The borrow of the reminder state is a temporary
  // that ends with this statement, which lets `act` borrow the same state for writing.
  const SelectionCheck check =
      reminder_selection_check(*editor.reminder_state.borrow(), busy, *selected, may_manage_group_reminders(editor));
  if (check.message) show_reminders_message(editor, *check.message);
  if (check.index) act(*check.index);
}

void build_reminders_page(qc::Controller& c, qc::WidgetId page, const EventEditorContext& editor) {
  clear_children(c, page);
  const bool busy = editor_saving(editor);
  const bool may_manage_group = may_manage_group_reminders(editor);
  auto list = std::make_unique<qlv::QuorrelListView>();
  list->insets = {8, 8, 8, 8};
  list->item_gap = 4.0f;
  // One shared cell holds the selected index for all tiles and for the Edit and Remove buttons, so
  // at most one reminder is selected. Every build makes a new empty cell, and the selection is
  // lost when the page is rebuilt.
  auto selected = std::make_shared<std::optional<std::size_t>>();
  std::vector<std::string> rows;
  std::optional<std::string> load_error;
  ReminderButtons buttons;
  {
    // Everything the page needs from the reminder state is copied inside this block, so the borrow
    // has ended before widgets are added.
    auto state = editor.reminder_state.borrow();
    for (const EventReminder& r : reminders_shown(*state)) rows.push_back(reminder_summary_text(r));
    list->empty_text = reminders_empty_text(*state);
    load_error = state->load_error;
    buttons = reminder_buttons(*state, busy, may_manage_group);
  }
  list->empty_state_visible = rows.empty();
  qlv::ButtonRow row;
  row.buttons.push_back(section_button(TextId{8, 36}, buttons.add, [editor] {
    (void)build_reminder_row_editor(editor, false, std::nullopt);
  }));
  row.buttons.push_back(section_button(TextId{8, 37}, buttons.edit, [editor, selected] {
    with_checked_selection(editor, selected, [&](std::size_t i) { (void)build_reminder_row_editor(editor, true, i); });
  }));
  row.buttons.push_back(section_button(TextId{8, 38}, buttons.remove, [editor, selected] {
    with_checked_selection(editor, selected, [&](std::size_t i) {
      remove_reminder_at(*editor.reminder_state.borrow_mut(), i);
      editor.form_dirty.set(true);
    });
  }));
  // Saves without closing the editor. A returned text is an error to show; no text means there is
  // nothing to report.
  row.buttons.push_back(section_button(TextId{1, 3}, buttons.save, [editor] {
    if (std::optional<std::string> message = run_event_editor_save(editor, false))
      show_reminders_message(editor, std::move(*message));
  }));
  list->button_row = std::move(row);
  // The list measures nothing itself: room for its rows (at least two, or
  // the empty text), the button row and the insets.
  qc::LayoutParams params;
  params.flex = 1.0f;
  params.clip = true;
  // The 16 is the top and bottom inset of 8 each, and each row counts 48: a tile of 44 plus the
  // gap of 4. An empty list gets 16 + 52 + 2 * 48 = 164, five reminders get 308. A change to the
  // insets, the gap or the tile height has to be repeated here.
  params.min_height = 16.0f + 52.0f + static_cast<float>(std::max<std::size_t>(rows.size(), 2)) * 48.0f;
  const qc::WidgetId list_id = qc::controller_add_child_widget(c, page, qc::LayoutRect{}, params, std::move(list));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto tile = daxo::quorrel_widgets::quorrel_list_tile::QuorrelListTile::make(rows[i]);
    tile->icon = icons::icon_catalog_lookup("alarm");
    // Comparing an empty optional with an index gives false, so no tile looks selected before the
    // first tap.
    tile->is_selected = std::make_shared<std::function<bool()>>([selected, i] { return *selected == i; });
    tile->on_tap = std::make_shared<std::function<void()>>([selected, i] { *selected = i; });
    add_row(c, list_id, std::move(tile), 44.0f);
  }
  qlv::list_view_static_job(c, list_id, true);
  // After a failed load two more rows follow the list: one shows the error text, the other starts
  // the load again. The error is read anew at the click, so an error that has gone by then shows
  // no message.
  if (load_error) {
    auto show = section_button(TextId{8, 101}, true, [editor] {
      std::optional<std::string> error = editor.reminder_state.borrow()->load_error;
      if (error) show_reminders_message(editor, std::move(*error));
    });
    add_row(c, page, std::move(show), 44.0f);
    auto retry = section_button(TextId{8, 102}, true, [editor] {
      start_reminder_definitions_load(editor.reminder_state, editor.reminder_load_slot);
      editor.form_dirty.set(true);
    });
    add_row(c, page, std::move(retry), 44.0f);
  }
}

// ------------------------------------------------------------ help entries

std::mutex g_save_mutex;
// Empty until set_event_editor_save is called; read and written only while g_save_mutex is held.
EventEditorSave g_save;

std::mutex g_help_mutex;
// Null until the help is registered. The map is owned through this raw pointer, and g_help_mutex
// guards both the pointer and the map behind it.
std::map<std::string, qhp::HelpTopic>* g_help_topics = nullptr;

}  // namespace

// ------------------------------------------------------------- public parts

void set_event_editor_save(EventEditorSave save) {
  std::lock_guard lock(g_save_mutex);
  g_save = std::move(save);
}

std::optional<std::string> run_event_editor_save(const EventEditorContext& editor, bool close_after_save) {
  EventEditorSave save;
  {
    std::lock_guard lock(g_save_mutex);
    // The function is copied under the lock and called after the lock is released. A save may take
    // long or install another save function, and calling it with this non-recursive mutex held
    // could block other threads or deadlock.
    save = g_save;
  }
  // With no save function installed the call does nothing and returns no message, which the
  // reminders page cannot tell from a save that went well.
  if (!save) return std::nullopt;
  return save(editor, close_after_save);
}

qc::WidgetId note_row_mount(qc::Controller& c, qc::WidgetId parent, std::string note) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto t = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(std::move(note));
  t->font_size = kNoteFont;
  t->line_height = kNoteLine;
  t->wrap = 3;  // at words, else glyphs
  t->colour = theme.text_muted.word;
  return add_row(c, parent, std::move(t));
}

qc::WidgetId input_button_row_mount(qc::Controller& c, qc::WidgetId parent, qib::QuorrelInputButton button) {
  // The height is read into a local before the button is moved into its widget. The floor of 1
  // keeps a button without a usable height from making a row of zero height.
  const float height = std::max(button.control_height, 1.0f);
  return add_row(c, parent, std::make_unique<qib::QuorrelInputButton>(std::move(button)), height);
}

void build_event_form(qc::Controller& c, const EventFormPages& pages, const EventEditorContext& editor) {
  // One copy of the draft and one theme serve the details and time pages, so their rows agree even
  // if the draft changes during the build. The reminders page takes no draft; it reads the shared
  // reminder state itself. Each page is emptied first, so this can be run repeatedly on the same
  // pages.
  const EventDraft d = editor.draft.copy();
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  build_details_page(c, pages.details, d, editor, theme);
  build_time_page(c, pages.time, d, editor, theme);
  build_reminders_page(c, pages.reminders, editor);
}

// ------------------------------------------------------------------ pickers

namespace {

std::optional<qcs::Day> day_of(const DateTimeFields& f) {
  // The check comes first because the month and day are cast to unsigned below, where a negative
  // value would turn into a huge one.
  if (!date_fields_valid(f)) return std::nullopt;
  return qt::days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
}

// The way back from a day number to fields, with the time at 00:00. A missing day, or one that has
// no civil date, stays missing rather than becoming some default date.
std::optional<DateTimeFields> fields_of(std::optional<qcs::Day> day) {
  if (!day) return std::nullopt;
  const auto civil = qt::civil_from_days(*day);
  if (!civil) return std::nullopt;
  return DateTimeFields{static_cast<std::int32_t>(civil->year), static_cast<std::int32_t>(civil->month),
                        static_cast<std::int32_t>(civil->day), 0, 0};
}

std::array<float, 3> sheet_colour(const EventEditorContext& editor, const std::string& calendar_id) {
  // Store colours are linear, so they are encoded and scaled back to 0 to 1: 0.5 becomes 188 /
  // 255, about 0.737. A calendar without a colour falls back to the theme's accent, used as it is.
  auto to_srgb = [](float v) { return static_cast<float>(srgb_byte(v)) / 255.0f; };
  if (auto rgb = daxo::quorrel_widgets::calendar::calendar_store_colour_by_id(editor.calendar_store, calendar_id))
    return {to_srgb((*rgb)[0]), to_srgb((*rgb)[1]), to_srgb((*rgb)[2])};
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  return {theme.accent.r, theme.accent.g, theme.accent.b};
}

}  // namespace

std::optional<ovr::OverlayId> open_start_end_picker(const EventEditorContext& editor, bool is_start) {
  struct Read {
    DateTimeFields value;
    PickerDates dates;
    std::string calendar_id;
    bool exists = false;
    bool all_day = false;
    bool special_day = false;
  };
  // All values are taken in a single read, so the date, the range and the flags describe the same
  // state of the draft.
  const Read r = editor.draft.read([&](const EventDraft& d) {
    return Read{is_start ? d.start : d.end, picker_dates(d), d.calendar_id, d.event_id.has_value(), d.all_day,
                d.special_day};
  });
  DateTimeFields initial = r.value;
  // An all-day event ignores its stored times: the picker starts at 00:00 for the start and at
  // 23:59 for the end. The latter fits validate_event_time_range, which counts an all-day end of
  // 23:59 as 00:00 of the next day.
  if (r.all_day) {
    initial.hour = is_start ? 0 : 23;
    initial.minute = is_start ? 0 : 59;
  }
  const std::optional<qcs::Day> start_day = day_of(r.dates.start);
  const std::optional<qcs::Day> end_day = r.dates.end ? day_of(*r.dates.end) : std::nullopt;
  qcs::CalRange range;
  range.state = qcs::RangeState{{start_day, end_day}};
  range.start = start_day;
  range.end = end_day;
  range.highlight = sheet_colour(editor, r.calendar_id);
  range.mode = is_start ? 3 : 4;
  std::optional<qcs::SheetFlag> also_move;
  // The choice to move the end along is offered only for the start of an event that already
  // exists, and it begins switched off. In all other cases the flag is missing, and the callback
  // below reads that as false.
  if (is_start && r.exists) {
    also_move = qcs::SheetFlag{false};
    range.linked = *also_move;
  }
  const qcs::RangeState range_state = range.state;
  qcs::SheetSetCallback on_set(std::function<void(const qcs::SheetResult&)>(
      [editor, is_start, also_move, range_state](const qcs::SheetResult& result) {
        PickedDateTime picked;
        picked.value = result.date;
        picked.also_move_end = also_move && also_move->get();
        // The end of the range is read when the sheet reports its result, not when it is opened.
        // It stays empty if the range has no end by then, and the draft function has to cope with
        // that.
        picked.range_end = fields_of(range_state.get().second);
        event_draft_edit(editor, true, [&](EventDraft& d) {
          if (is_start) {
            draft_apply_picked_start(d, picked);
          } else {
            draft_apply_picked_end(d, picked);
          }
        });
      }));
  const std::string title = ui_string(is_start ? TextId{8, 21} : TextId{8, 22});
  const qcs::SheetFlag done{false};
  // A special day has no time of day, so it gets a dialog call without the all-day argument; every
  // other event uses the input picker and passes its all-day state. Both report through the same
  // on_set.
  if (r.special_day)
    return qcs::standard_dialog_open(editor.overlay_handles, title, initial, done, std::nullopt, range, also_move,
                                     on_set);
  return qcs::open_input_picker_overlay(editor.overlay_handles, title, initial, r.all_day ? 1 : 0, done, std::nullopt,
                                        range, also_move, on_set);
}

std::optional<ovr::OverlayId> open_repeat_until_picker(const EventEditorContext& editor) {
  struct Read {
    DateTimeFields initial;
    bool forever = true;
  };
  const Read r = editor.draft.read([](const EventDraft& d) { return Read{repeat_until_initial(d), !d.repeat_until}; });
  const qcs::SheetSwitch forever{ui_string(TextId{8, 65}), 1, 0, 1, r.forever};
  qcs::SheetSetCallback on_set(std::function<void(const qcs::SheetResult&)>([editor](const qcs::SheetResult& result) {
    // With the switch at 1 the rule has no end, and the date in the result is ignored. Otherwise
    // the chosen date becomes the new end. The switch starts on exactly when the draft has no end
    // date.
    const bool none = result.has_switch && result.switch_value == 1;
    event_draft_edit(editor, true, [&](EventDraft& d) {
      draft_set_repeat_until(d, none ? std::nullopt : std::optional<DateTimeFields>(result.date));
    });
  }));
  return qcs::open_input_picker_overlay(editor.overlay_handles, ui_string(TextId{8, 64}), r.initial, 0, qcs::SheetFlag{false},
                                        forever, std::nullopt, std::nullopt, on_set);
}

// ------------------------------------------------------- reminder row editor

namespace {

qib::QuorrelInputButton reminder_picker(const ReminderDraft& draft, ReminderPicker picker, TextId label,
                                        const appthemes::ThemeSnapshot& theme, const ovr::OverlayHandles& handles) {
  qib::QuorrelInputButton b = labelled_button(ui_string(label), theme);
  b.overlay = handles;
  // Every picker of the dialog works on the same reminder draft. The callback fetches the current
  // value, changes the one field that belongs to its picker and stores the whole value again, so
  // changes made with the other pickers are kept.
  b.on_change = change_callback([draft, picker](qib::InputButtonEvent e) {
    EventReminder r = draft.get();
    reminder_picker_changed(r, picker, e);
    draft.set(std::move(r));
  });
  return b;
}

// The value has to be the stored word of one of the options, such as "email", not its translated
// label.
qib::QuorrelInputButton option_picker(qib::QuorrelInputButton b, TextId title, std::vector<qib::PickerOption> options,
                                      std::string value) {
  b = qib::input_button_with_options(std::move(b), ui_string(title), std::move(options));
  *b.value.borrow_mut() = std::move(value);
  return b;
}

// The picker passed here selects the range and the number shown, while the one passed to
// reminder_picker selects the field that is written. Both must name the same field, or the row
// would show one value and change another.
qib::QuorrelInputButton number_picker(qib::QuorrelInputButton b, TextId label, ReminderPicker picker, TextId unit,
                                      const EventReminder& r) {
  const PickerRange range = reminder_picker_range(picker);
  b = qib::input_button_with_number(std::move(b), ui_string(label), range.minimum, range.maximum, range.minimum, ui_string(unit));
  *b.value.borrow_mut() = std::to_string(reminder_picker_number(r, picker));
  return b;
}

}  // namespace

std::optional<ovr::OverlayId> build_reminder_row_editor(const EventEditorContext& editor, bool editing,
                                                        std::optional<std::size_t> index) {
  const bool busy = editor_saving(editor);
  const bool special_day = editor.draft.read([](const EventDraft& d) { return d.special_day; });
  const bool may_manage_group = may_manage_group_reminders(editor);
  bool can_edit_personal = false;
  EventReminder initial;
  {
    auto state = editor.reminder_state.borrow();
    // No dialog opens while a save is running or while the reminder definitions are missing or
    // failed to load; the caller gets no overlay id. The borrow ends with this block, and only the
    // copied reminder goes on.
    if (busy || !state->loaded || state->load_error) return std::nullopt;
    can_edit_personal = state->can_edit_personal;
    initial = reminder_draft_for(state->reminders, editing ? index : std::nullopt, special_day, can_edit_personal);
  }
  // When adding, a leftover index is dropped, so the Set action passes none on and cannot be taken
  // for a change to an existing reminder.
  if (!editing) index.reset();
  const ReminderDraft draft{initial};
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();

  ovr::DialogOptions options;
  options.title = ui_string(editing ? TextId{8, 37} : TextId{8, 36});
  options.min_size = ovr::Size2{260.0f, 0.0f};
  options.max_size = ovr::Size2{560.0f, 100000.0f};
  options.size_mode = ovr::kDialogSizeContentHeight;
  options.padding = ovr::Edges{12, 12, 12, 12};
  // The builder runs after this function has returned, so it captures its data by value. It reads
  // the reminder from the draft when it runs, not from the initial copy, so a body built later
  // would show the edits made so far.
  options.content = ovr::DialogBodyBuilder([draft, special_day, can_edit_personal, may_manage_group, theme,
                                            handles = editor.overlay_handles](ovr::DialogContext& ctx) {
    ovr::FlexRecord record;
    record.spacing = kPageGap;
    record.cross_alignment = ovr::kCrossStretch;
    auto column = std::make_unique<ovr::QuorrelColumn>(record);
    const qc::WidgetId body = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                              std::move(column));
    ctx.cells.borrow_mut()->content_root = body;
    const EventReminder r = draft.get();
    qc::Controller& c = ctx.controller;
    input_button_row_mount(c, body,
                           option_picker(reminder_picker(draft, ReminderPicker::Audience, {8, 43}, theme, handles),
                                         {8, 43}, reminder_audience_options(can_edit_personal, may_manage_group),
                                         r.audience));
    input_button_row_mount(c, body,
                           option_picker(reminder_picker(draft, ReminderPicker::Delivery, {8, 44}, theme, handles),
                                         {8, 44},
                                         {{ui_string(TextId{8, 45}), "notification"}, {ui_string(TextId{8, 46}), "email"}},
                                         r.delivery));
    input_button_row_mount(c, body,
                           option_picker(reminder_picker(draft, ReminderPicker::Importance, {8, 47}, theme, handles),
                                         {8, 47}, {{ui_string(TextId{8, 48}), "normal"}, {ui_string(TextId{8, 49}), "urgent"}},
                                         r.importance));
    // A special day's reminder is given as days before plus an hour and a minute, because the day
    // has no start time to count back from. Other events need a single number, the minutes before
    // the start.
    if (special_day) {
      note_row_mount(c, body, ui_string(TextId{8, 114}));
      input_button_row_mount(c, body,
                             number_picker(reminder_picker(draft, ReminderPicker::DaysBefore, {8, 50}, theme, handles),
                                           {8, 50}, ReminderPicker::DaysBefore, {8, 58}, r));
      input_button_row_mount(c, body,
                             number_picker(reminder_picker(draft, ReminderPicker::Hour, {8, 51}, theme, handles),
                                           {8, 51}, ReminderPicker::Hour, {8, 51}, r));
      input_button_row_mount(c, body,
                             number_picker(reminder_picker(draft, ReminderPicker::Minute, {8, 52}, theme, handles),
                                           {8, 52}, ReminderPicker::Minute, {8, 52}, r));
    } else {
      input_button_row_mount(
          c, body,
          number_picker(reminder_picker(draft, ReminderPicker::MinutesBefore, {8, 53}, theme, handles), {8, 53},
                        ReminderPicker::MinutesBefore, {8, 56}, r));
      note_row_mount(c, body, ui_string(TextId{8, 115}));
    }
    // The fit object is made once, together with the refresher, so all later calls share it and
    // can build on what an earlier frame left there.
    return ovr::DialogRefresher([body, fit = std::make_shared<ovr::DialogContentFit>()](
                                    qc::Controller& ctl, const ovr::DialogFrameContext& f) {
      ovr::dialog_fit_content_height(ctl, body, f, *fit);
    });
  });

  ovr::DialogButtonSpec cancel;
  cancel.label = ui_string(TextId{1, 2});
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  options.buttons.push_back(std::move(cancel));
  if (editing) {
    ovr::DialogButtonSpec remove;
    remove.label = ui_string(TextId{8, 38});
    remove.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    remove.closes_dialog = true;
    remove.action = [editor, index](const ovr::OverlayHandles&, ovr::OverlayId, qc::WidgetId) {
      // The index was fixed when the dialog opened. An editor opened for editing but without an
      // index has nothing to remove, so the action only closes the dialog.
      if (!index) return;
      remove_reminder_at(*editor.reminder_state.borrow_mut(), *index);
      editor.form_dirty.set(true);
    };
    options.buttons.push_back(std::move(remove));
  }
  ovr::DialogButtonSpec set;
  set.label = ui_string(TextId{1, 11});
  set.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  set.is_default = true;
  // Unlike Cancel and Remove, this button does not close the dialog by itself. If the draft cannot
  // be applied, the error is shown and the dialog stays open with the user's input; only a
  // successful change marks the form dirty and closes it.
  set.action = [editor, index, draft, special_day](const ovr::OverlayHandles& handles, ovr::OverlayId id,
                                                   qc::WidgetId) {
    // The writing borrow ends with this statement, so the message or the closing of the overlay
    // below runs with the reminder state free again.
    daxo::Status st = apply_reminder_draft(*editor.reminder_state.borrow_mut(), index, draft.get(), special_day);
    if (!st) {
      show_reminders_message(editor, std::string(st.error().message()));
      return;
    }
    editor.form_dirty.set(true);
    ovr::overlay_close(handles, id);
  };
  options.buttons.push_back(std::move(set));
  return ovr::overlay_open(editor.overlay_handles, editor_dialog_spec(), std::move(options));
}

// ------------------------------------------------------------------- help

void register_event_dialog_help() {
  // The new map is completed before the lock is taken, so the translation work does not hold up
  // readers. Registering again replaces the whole map.
  auto topics = std::make_unique<std::map<std::string, qhp::HelpTopic>>();
  qhp::HelpTopic topic;
  topic.title = std::string(translate(AppLanguage::En, TextId{8, 130}));
  for (std::size_t i = 0; i < kAppLanguageCount; ++i) {
    const auto language = static_cast<AppLanguage>(i);
    topic.translations[std::string(app_language_code(language))] =
        qhp::HelpText{std::string(translate(language, TextId{8, 131})), std::string(translate(language, TextId{8, 130}))};
  }
  (*topics)[kEventTypeHelpKey] = std::move(topic);
  std::lock_guard lock(g_help_mutex);
  // Deleting the old map under the lock is sound because event_dialog_help_state copies the topics
  // and keeps no pointer to them. On the first call the pointer is null, and deleting null does
  // nothing.
  delete g_help_topics;
  g_help_topics = topics.release();
}

qhp::HelpRegistryState event_dialog_help_state(AppLanguage language, const ovr::OverlayHandles& handles) {
  qhp::HelpRegistryState state;
  state.language = std::string(app_language_code(language));
  state.fallback_language = std::string(app_language_code(AppLanguage::En));
  {
    std::lock_guard lock(g_help_mutex);
    // The state gets its own copy of the topics, so a later registration does not change it. If
    // nothing was registered yet the topics stay empty, which is why register_event_dialog_help
    // has to run first.
    if (g_help_topics) state.topics = *g_help_topics;
  }
  state.presenter = std::make_shared<std::function<void(const qhp::HelpContent&)>>(
      [handles](const qhp::HelpContent& entry) { (void)open_event_help(handles, entry); });
  return state;
}

ovr::OverlayId open_event_help(const ovr::OverlayHandles& handles, const qhp::HelpContent& entry) {
  // The title in the entry's language travels as the text's extra.
  std::string title = entry.extra && !entry.extra->empty() ? *entry.extra : entry.title;
  // Last step of the fallback: the translated title, then the entry's own title, then a stock
  // text, so the message has a heading even for an entry without a title.
  if (title.empty()) title = ui_string(TextId{8, 78});
  return show_editor_message(handles, std::move(title), entry.text);
}

}  // namespace daxo_app_shared::shell::events
