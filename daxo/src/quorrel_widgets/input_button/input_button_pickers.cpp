// The input button's option-list and date pickers on the overlay runtime.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "quorrelGlyph/services.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/input_button/calling_codes.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

namespace daxo::quorrel_widgets::quorrel_input_button {

namespace ov = quorrel_overlay::runtime;
namespace qc = quorrel_controller;
namespace dd = quorrel_dropdown;

// Runs when the dialog's Set button is pressed. It reads the index the dropdown left in the shared
// cell, stores that option's value in the button and then reports it. Pressing Set with an
// unchanged choice still reports; the version counter moves just when the stored text differs.
void option_picker_set_action(const std::vector<PickerOption>& options, const std::string& title,
                              const SelectedIndexCell& selected, const TextCell& value, const CounterCell& version,
                              const std::optional<ChangeCallback>& on_change) {
  const std::int32_t i = *selected.borrow();
  // An index of -1 means nothing is chosen, so Set then neither writes nor reports. The same exit
  // covers an index past the end, for example 5 with a single option.
  if (i < 0 || static_cast<std::size_t>(i) >= options.size()) return;
  const PickerOption& o = options[static_cast<std::size_t>(i)];
  // The value is stored before the callback runs, so a listener that reads the button's cell
  // already finds the new text.
  input_value_set_if_changed(value, version, o.value);
  if (!on_change) return;
  auto f = on_change->borrow_mut_named("input button change callback");
  if (*f) (*f)(OptionChosen{title, o.value, o.label, options, value, version});
}

namespace {

// The dialog body: a dropdown of the option labels bound to the selected
// index; the body keeps at least one row's height.
ov::DialogRefresher option_picker_build_content(const std::vector<PickerOption>& options, const std::string& label,
                                                const ov::OverlayHandles& handles, const SelectedIndexCell& selected,
                                                ov::DialogContext& ctx) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  // The floor of 1 keeps the row height positive even if the theme gives a zero control height.
  const float min_height = std::max(theme.control_height, 1.0f);
  {
    // The inner scope ends this borrow of the cells before the child widget is added and before
    // the cells are borrowed a second time for the content root.
    auto cells = ctx.cells.borrow_mut();
    cells->preferred_height = min_height;
    cells->fixed_height = false;
  }
  auto d = std::make_unique<dd::QuorrelDropdown>();
  for (const PickerOption& o : options) d->items.push_back(dd::DropdownItem{o.value, o.label});
  d->placeholder = label;
  d->title = label;
  d->overlay = handles;
  const std::int32_t s = *selected.borrow();
  // The stored index is checked again here, and anything outside the list becomes -1, which shows
  // the placeholder instead of an option.
  d->selected.set(s >= 0 && static_cast<std::size_t>(s) < options.size() ? s : -1);
  // The lambda holds a copy of the cell, and copies share one value. That is how a pick made here
  // reaches option_picker_set_action, which holds its own copy through the Set button.
  d->on_select = dd::SelectCallback(std::function<void(const dd::DropdownSelection&)>(
      [selected](const dd::DropdownSelection& pick) {
        *selected.borrow_mut() = static_cast<std::int32_t>(
            std::min<std::size_t>(pick.index, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
      }));
  // The dropdown is handed over to the controller here, so it has to be fully set up beforehand.
  // From this point the function works with its id.
  const qc::WidgetId id =
      qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{{0, 0}, {0, 0}}, {}, std::move(d));
  ctx.cells.borrow_mut()->content_root = id;
  return ov::dialog_fill_body_refresher(id, min_height);
}

}  // namespace

// The surface shared by the pickers in this file: modal, with theme colours read at the time of
// opening. It can be dismissed by a tap outside, which runs no button action, so a choice still
// waiting for Set or a confirm button is dropped.
ov::OverlaySpec input_button_picker_spec() {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  ov::OverlaySpec spec;
  spec.surface_kind = ov::kSurfaceDialog;
  spec.barrier_colour = {0.05f, 0.08f, 0.12f, 0.42f};
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {theme.dialog_fill.r, theme.dialog_fill.g, theme.dialog_fill.b, theme.dialog_fill.a};
  spec.surface_style.border = quorrel_renderer::solid_box_border(
      {theme.panel_border.r, theme.panel_border.g, theme.panel_border.b, theme.panel_border.a}, 1.0f,
      theme.dialog_radius);
  spec.content_insets = {20, 20, 20, 20};
  spec.z_base = 1000;
  spec.modal = true;
  spec.dismiss_on_outside_tap = true;
  spec.dismissible = true;
  return spec;
}

namespace {

// Common frame of the date, option and telephone dialogs: Cancel, then Set. The caller supplies
// the title, the width limits, one size value and the action that carries out Set. The searchable
// list builds its own options because it has a single button.
ov::DialogOptions picker_options(const QuorrelInputButton& b, std::string title, float second_value, float min_w,
                                 float max_w,
                                 std::function<void(const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId)> on_set) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  ov::DialogOptions options;
  options.title = std::move(title);
  ov::DialogButtonSpec cancel;
  cancel.label = std::string(b.texts.cancel_button);
  cancel.style = quorrel_renderer::button_style_from_theme(theme);
  // Cancel has no action and just closes. The pickers keep the pending choice in cells of their
  // own, so leaving this way needs no undo.
  cancel.closes_dialog = true;
  ov::DialogButtonSpec set;
  set.label = std::string(b.texts.set_button);
  set.style = quorrel_renderer::button_style_from_theme(theme);
  set.closes_dialog = true;
  set.is_default = true;
  // Both buttons close the dialog, so the action has to commit everything in one call; there is no
  // later step that could finish the work.
  set.action = std::move(on_set);
  options.buttons.push_back(std::move(cancel));
  options.buttons.push_back(std::move(set));
  options.first_value = 14.0f;
  options.second_value = second_value;
  options.margins = ov::Edges{12, 12, 12, 12};
  options.min_size = ov::Size2{min_w, 0};
  options.max_size = ov::Size2{max_w, 0};
  options.title_font_size = 15.0f;
  options.wrap_buttons = false;
  // This is a starting value. option_picker_open replaces it with the explicit size mode after
  // this function returns.
  options.size_mode = ov::kDialogSizeFill;
  return options;
}

// Guards the date content below, which is shared by the whole process. The setter and
// date_picker_open both take this lock, so a replacement cannot happen halfway through a copy.
std::mutex g_date_content_mutex;
DatePickerContent g_date_content;

}  // namespace

// Installs the function that builds the body of the date dialog, replacing the previous one. An
// empty function switches the date picker off, since date_picker_open then returns no id. Whatever
// the function captures by reference has to outlive its installation.
void input_button_set_date_picker_content(DatePickerContent content) {
  std::lock_guard lock(g_date_content_mutex);
  g_date_content = std::move(content);
}

// Runs on Set: formats the day held in the shared cell as year-month-day, stores it and reports
// it. 7 March 2025 becomes "2025-03-07".
void date_picker_set_action(const std::string& label, const DateCell& date, const TextCell& value,
                            const CounterCell& version, const std::optional<ChangeCallback>& on_change) {
  const DateTimeValue d = *date.borrow();
  char buf[48];
  // The year is widened to 64 bits so that negating it cannot overflow for the smallest 32-bit
  // year. The sign is printed apart from the digits to keep four of them: -5 gives "-0005",
  // whereas padding the signed number to four places would give "-005".
  const std::int64_t y = d.year;
  std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02d", y < 0 ? "-" : "", static_cast<long long>(y < 0 ? -y : y),
                d.month, d.day);
  const std::string text = buf;
  input_value_set_if_changed(value, version, text);
  if (!on_change) return;
  auto f = on_change->borrow_mut_named("input button change callback");
  // This picker chooses a day without a time, so the time fields are reported as zero, with_time
  // among them, and the optional field stays empty.
  if (*f) (*f)(DateSet{label, text, 0, 0, std::nullopt, value, version});
}

// Opens the date dialog on the button's stored day, or on today if the text is no date. The
// calendar body and the Set action hold copies of one date cell, so what the user edits is what
// Set writes. Returns nothing without an overlay or an installed body function.
std::optional<ov::OverlayId> date_picker_open(const QuorrelInputButton& b) {
  DatePickerContent content;
  {
    // The function is copied under the lock and called later without it. The body builder can
    // therefore take its time, and replacing the installed function does not affect a dialog that
    // is already being opened.
    std::lock_guard lock(g_date_content_mutex);
    content = g_date_content;
  }
  if (!b.overlay || !content) return std::nullopt;
  const std::string value = input_button_value_text(b.value);
  std::int64_t day = 0;
  // Surrounding blanks are trimmed before parsing, so " 2024-02-29 " opens on that leap day. Text
  // such as "next week" does not parse and leads to today's date in the local zone.
  if (auto parsed = quorrel_time::parse_date_text(daxo::trim_unicode_whitespace(value))) {
    day = *parsed;
  } else {
    day = quorrel_time::today_in_zone(quorrel_time::local_time_zone());
  }
  // A day number that has no civil date falls back to 1 January 1970, so the cell below starts
  // with a real date in either case.
  const quorrel_time::CivilDate civil = quorrel_time::civil_from_days(day).value_or(quorrel_time::CivilDate{1970, 1, 1});
  const DateCell cell{DateTimeValue{static_cast<std::int32_t>(civil.year), static_cast<std::int32_t>(civil.month),
                                    static_cast<std::int32_t>(civil.day), 0, 0}};
  // The action captures the label, the cells and the callback, not the button itself. The dialog
  // stays open after this function returns and must not depend on the reference b.
  ov::DialogOptions options = picker_options(
      b, b.label, 156.0f, 200.0f, 320.0f,
      [label = b.label, cell, value_cell = b.value, version = b.value_version, cb = b.on_change](
          const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
        date_picker_set_action(label, cell, value_cell, version, cb);
      });
  options.content = ov::DialogBodyBuilder([content, cell, texts = b.texts.calendar](ov::DialogContext& ctx) {
    return content(ctx, cell, texts);
  });
  return ov::overlay_open(*b.overlay, input_button_picker_spec(), std::move(options));
}

// Opens the dropdown dialog. An empty list opens nothing, since there would be no option to set.
// The starting index, the dropdown and Set all work on the one selected cell created here.
std::optional<ov::OverlayId> option_picker_open(const QuorrelInputButton& b) {
  if (!b.overlay || b.options.empty()) return std::nullopt;
  const std::string value = input_button_value_text(b.value);
  std::int32_t index = -1;
  // Finds the option to preselect. With the values "ber", "brn" and "osl", a stored "brn" gives 1
  // and an unknown text leaves -1. If two options share a value the first wins. The bound keeps
  // the index within 32 bits.
  for (std::size_t i = 0; i < b.options.size() && i <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
       ++i) {
    if (b.options[i].value == value) {
      index = static_cast<std::int32_t>(i);
      break;
    }
  }
  const SelectedIndexCell selected{index};
  const std::string title = input_button_picker_title(b);
  // A blank placeholder is replaced by the dialog title, so the dropdown has a caption when
  // nothing is selected.
  const std::string label = daxo::trim_unicode_whitespace(b.placeholder).empty() ? title : b.placeholder;

  ov::DialogOptions options = picker_options(
      b, title, 48.0f, 220.0f, 420.0f,
      [opts = b.options.shared(), title, selected, value_cell = b.value, version = b.value_version,
       cb = b.on_change](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
        option_picker_set_action(*opts, title, selected, value_cell, version, cb);
      });
  // As wide as it may be, as tall as its title, list and buttons: filling
  // the window's height left a tall dialog with one row at its top.
  options.size_mode = ov::kDialogSizeExplicit;
  options.content = ov::DialogBodyBuilder(
      [opts = b.options.shared(), label, handles = *b.overlay, selected](ov::DialogContext& ctx) {
        return option_picker_build_content(*opts, label, handles, selected, ctx);
      });
  return ov::overlay_open(*b.overlay, input_button_picker_spec(), std::move(options));
}

// --------------------------------------------------------------- telephone

TelephoneStart telephone_start(std::string_view value, std::string_view preferred_country) {
  // Splits a stored number into a country row and the remaining digits. "+44 1481 123456" becomes
  // "441481123456"; both 44 and 441481 are prefixes, the longer one wins, and "123456" is left as
  // the number.
  const std::string digits = digits_only(daxo::trim_unicode_whitespace(value));
  // Without a matching country code the preferred row stays 0, the first row of the table.
  std::size_t preferred = 0;
  for (std::size_t i = 0; i < COUNTRY_CALLING_CODES.size(); ++i) {
    if (daxo::ascii_eq_ignore_case(COUNTRY_CALLING_CODES[i].code, preferred_country)) {
      preferred = i;
      break;
    }
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < COUNTRY_CALLING_CODES.size(); ++i) {
    const std::string_view cd = COUNTRY_CALLING_CODES[i].digits;
    // Using >= lets the later of two equally long matches win. Canada and the United States share
    // the code 1, and "+1 555 0100" therefore resolves to the United States.
    if (std::string_view(digits).starts_with(cd) && (!best || cd.size() >= COUNTRY_CALLING_CODES[*best].digits.size()))
      best = i;
  }
  // No calling code fits, so no digits are cut off: "999" with the preferred country DE opens on
  // Germany with "999" still in the field.
  if (!best) return {preferred, digits};
  return {*best, digits.substr(COUNTRY_CALLING_CODES[*best].digits.size())};
}

// Stores the dropdown's pick as a table row. An index outside the table is ignored and the earlier
// country stays.
void phone_picker_country_changed(const CountryIndexCell& country, std::size_t index) {
  if (index >= COUNTRY_CALLING_CODES.size()) return;
  *country.borrow_mut() = index;
}

// Runs on Set. With GB chosen, the typed text "0 05" is reduced to "005", loses its leading zeros
// and is stored as "+445". Unlike the option picker, it writes and reports even when nothing was
// typed.
void phone_picker_set_action(const CountryIndexCell& country, const TextCell& number, const TextCell& value,
                             const CounterCell& version, const std::optional<ChangeCallback>& on_change) {
  // An index past the end is read as the last row, which keeps the lookup inside the table. This
  // relies on the table having at least one row.
  const CountryCallingCode& row = COUNTRY_CALLING_CODES[std::min(*country.borrow(), COUNTRY_CALLING_CODES.size() - 1)];
  std::string national = digits_only(*number.borrow());
  // Leading zeros are dropped before the calling code is put in front. A number made of zeros
  // alone, such as "000", has no other digit to stop at and is removed entirely.
  national.erase(0, national.find_first_not_of('0') == std::string::npos ? national.size()
                                                                           : national.find_first_not_of('0'));
  // An empty national number clears the stored value, as a bare "+44" would not be a telephone
  // number. The event below still names the country and its calling code.
  const std::string full = national.empty() ? std::string() : "+" + std::string(row.digits) + national;
  input_value_set_if_changed(value, version, full);
  if (!on_change) return;
  auto f = on_change->borrow_mut_named("input button change callback");
  if (*f) (*f)(TelephoneSet{value, version, full, std::string(row.code), "+" + std::string(row.digits), national});
}

namespace {

ov::DialogRefresher phone_picker_build_content(const ov::OverlayHandles& handles, const CountryIndexCell& country,
                                               const std::string& placeholder, const std::string& label,
                                               const TextCell& number, float min_height, ov::DialogContext& ctx) {
  // A height of zero or less leaves the preferred height of the body as it was.
  if (min_height > 0) {
    auto cells = ctx.cells.borrow_mut();
    cells->preferred_height = std::max(min_height, 1.0f);
    cells->fixed_height = false;
  }
  ov::FlexRecord column_record;
  column_record.spacing = 10.0f;
  // The dropdown and the field take the body's width (a text input has no
  // width of its own).
  column_record.cross_alignment = ov::kCrossStretch;
  const qc::WidgetId column = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                              std::make_unique<ov::QuorrelColumn>(column_record));
  auto d = std::make_unique<dd::QuorrelDropdown>();
  // The rows are added in table order, so a dropdown index is also a row index.
  // phone_picker_country_changed stores the index directly and depends on this; sorting or
  // filtering here would select the wrong country.
  for (const CountryCallingCode& row : COUNTRY_CALLING_CODES)
    d->items.push_back(dd::DropdownItem{std::string(row.code),
                                        std::string(row.name) + " (+" + std::string(row.digits) + ")"});
  d->placeholder = label;
  d->title = label;
  d->overlay = handles;
  const std::size_t index = *country.borrow();
  d->selected.set(index < COUNTRY_CALLING_CODES.size() ? static_cast<std::int32_t>(index) : -1);
  d->on_select = dd::SelectCallback(std::function<void(const dd::DropdownSelection&)>(
      [country](const dd::DropdownSelection& pick) { phone_picker_country_changed(country, pick.index); }));
  // The dropdown and the field are added with the same parameters, which gives them the same
  // minimum height. phone_picker_open counts on this when it works out the height of the body.
  qc::LayoutParams params;
  params.min_height = std::max(daxo_app_shared::appthemes::current_theme().dialog_button_height, 1.0f);
  qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, params, std::move(d));
  // The field starts with the digits telephone_start left over and copies each change into the
  // number cell. Set reads that cell and needs no access to the widget.
  auto field = std::make_unique<QuorrelTextInput>(QuorrelTextInput()
                                                      .with_numeric_filter("")
                                                      .with_placeholder(placeholder)
                                                      .with_text(*number.borrow())
                                                      .with_on_change([number](std::string text) {
                                                        *number.borrow_mut() = std::move(text);
                                                      }));
  qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, params, std::move(field));
  // The column is the content root, since the refresher has to size the dropdown and the field
  // together.
  ctx.cells.borrow_mut()->content_root = column;
  return ov::dialog_fill_body_refresher(column, min_height);
}

}  // namespace

// Opens the telephone dialog. The stored text is split once, at opening; afterwards the country
// and number cells carry the edits until Set joins them again.
std::optional<ov::OverlayId> phone_picker_open(const QuorrelInputButton& b) {
  if (!b.overlay) return std::nullopt;
  const TelephoneStart start = telephone_start(input_button_value_text(b.value), b.preferred_country);
  const CountryIndexCell country{start.country};
  const TextCell number{start.number};
  const float control = std::max(daxo_app_shared::appthemes::current_theme().dialog_button_height, 1.0f);
  // Room for two controls and the gap between them: a button height of 40 gives 90. The 10 has to
  // match the column spacing in phone_picker_build_content.
  const float min_height = 2 * control + 10;
  const std::string title = daxo::trim_unicode_whitespace(b.label).empty() ? std::string(b.texts.telephone_label) : b.label;
  ov::DialogOptions options = picker_options(
      b, title, min_height, 280.0f, 520.0f,
      [country, number, value_cell = b.value, version = b.value_version, cb = b.on_change](
          const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
        phone_picker_set_action(country, number, value_cell, version, cb);
      });
  options.content = ov::DialogBodyBuilder([handles = *b.overlay, country, number, min_height,
                                           placeholder = std::string(b.texts.phone_number_label),
                                           label = std::string(b.texts.country_code_label)](ov::DialogContext& ctx) {
    return phone_picker_build_content(handles, country, placeholder, label, number, min_height, ctx);
  });
  return ov::overlay_open(*b.overlay, input_button_picker_spec(), std::move(options));
}

// --------------------------------------------------------------- searchable list

namespace lv = quorrel_list_view;

namespace {

// State that the row closures, the confirm button and the body builder copy from one another. The
// cells and shared pointers inside refer to common data, so a tap in one copy is seen by the rest.
struct ListPickerRows {
  std::shared_ptr<const std::vector<PickerOption>> options;
  std::string title;
  TextCell rows_write;  // the provisional value with a confirm button, else the button's
  CounterCell rows_version;
  TextCell value;
  CounterCell version;
  std::optional<ChangeCallback> on_change;
  ov::OverlayHandles handles;
  // The rows need the dialog's id to close it, but the id becomes known when the body is built.
  // Keeping it behind a shared pointer lets the builder fill it in for the copies.
  std::shared_ptr<ov::OverlayId> dialog = std::make_shared<ov::OverlayId>(0);
  bool confirm = false;
  std::uint8_t selection_mode = 0;
};

// Reports with the button's own value and version cells, even if the rows write to provisional
// ones.
void report_chosen(const ListPickerRows& r, const PickerOption& o) {
  if (!r.on_change) return;
  auto f = r.on_change->borrow_mut_named("input button change callback");
  if (*f) (*f)(OptionChosen{r.title, o.value, o.label, *r.options, r.value, r.version});
}

void list_picker_row_tap(const ListPickerRows& r, std::uint64_t index) {
  if (r.selection_mode == 2) return;  // inert rows
  // The index counts positions in the full option list. list_picker_build_row has already checked
  // it before creating the tap handler.
  const PickerOption& o = (*r.options)[index];
  input_value_set_if_changed(r.rows_write, r.rows_version, o.value);
  // With a confirm button the tap stops here: just the provisional cell has changed, and the
  // dialog stays open for another choice.
  if (r.confirm) return;
  report_chosen(r, o);
  ov::overlay_close(r.handles, *r.dialog);
}

// Builds the tile for one option when the virtual list asks for it. The tile's closure owns a copy
// of the row state, so it does not depend on the builder's arguments.
lv::VirtualListItem list_picker_build_row(const ListPickerRows& r, std::uint64_t index) {
  if (index >= r.options->size()) abort_with("list picker row outside the options");
  auto tile = quorrel_list_tile::QuorrelListTile::make_picker_row((*r.options)[index].label,
                                                                  [r, index] { list_picker_row_tap(r, index); });
  lv::VirtualListItem item;
  item.tile = std::move(tile);
  // The key is the option's place in the full list, so a row keeps its identity while the search
  // filter changes what is shown.
  item.key = index;
  return item;
}

// Selection of the preselected row before the first paint.
void list_picker_prepare_list(const lv::VirtualListRef& list, std::optional<std::uint64_t> index) {
  if (!index) return;
  auto v = list.borrow_mut();
  // Mode 0 has no selection to prepare. Mode 1 allows a single row, so an earlier selection is
  // cleared first; in other modes the row is added unless it is already there.
  if (v->selection_mode == 0) return;
  if (v->selection_mode == 1) v->selection.clear();
  if (std::find(v->selection.begin(), v->selection.end(), *index) == v->selection.end()) v->selection.push_back(*index);
  // The selection is changed directly in the model, so both flags are needed to make the list pick
  // up the change.
  v->items_invalidated = true;
  v->list_changed = true;
}

}  // namespace

// Opens the list dialog in one of two ways. Without a confirm text a row tap writes to the button,
// reports and closes. With one, taps write to a provisional cell and the confirm button commits
// it.
std::optional<ov::OverlayId> input_button_open_picker(const QuorrelInputButton& b) {
  if (!b.overlay || b.options.empty()) return std::nullopt;
  const auto theme = daxo_app_shared::appthemes::current_theme();
  ListPickerRows rows;
  rows.options = b.options.shared();
  rows.title = input_button_picker_title(b);
  rows.value = b.value;
  rows.version = b.value_version;
  rows.on_change = b.on_change;
  rows.handles = *b.overlay;
  rows.confirm = b.confirm_text.has_value();
  // The value 255 is treated as mode 0, so the rest of the picker needs no separate case for it.
  rows.selection_mode = b.selection_mode == 255 ? 0 : b.selection_mode;
  // In confirm mode this is a new cell that starts with the button's text; otherwise it is the
  // button's own cell. The separate counter below likewise keeps provisional taps from advancing
  // the button's version.
  rows.rows_write = rows.confirm ? TextCell(input_button_value_text(b.value)) : b.value;
  rows.rows_version = rows.confirm ? CounterCell(std::uint64_t{0}) : b.value_version;
  std::optional<std::uint64_t> preselected;
  {
    const std::string current = *rows.rows_write.borrow();
    for (std::size_t i = 0; i < rows.options->size(); ++i)
      if ((*rows.options)[i].value == current) {
        preselected = i;
        break;
      }
  }

  ov::DialogOptions options;
  options.title = rows.title;
  ov::DialogButtonSpec button;
  button.style = quorrel_renderer::button_style_from_theme(theme);
  button.closes_dialog = true;
  if (rows.confirm) {
    button.label = *b.confirm_text;
    button.is_default = true;
    // Looks the provisional text up among the options and commits the first match. If it matches
    // none, for example because the button held an unknown text and no row was tapped, nothing is
    // written or reported.
    button.action = [rows](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
      const std::string text = *rows.rows_write.borrow();
      for (const PickerOption& o : *rows.options) {
        if (o.value != text) continue;
        input_value_set_if_changed(rows.value, rows.version, text);
        report_chosen(rows, o);
        return;
      }
    };
  } else {
    // The closing button needs no action here, as a row tap has already stored and reported the
    // choice.
    button.label = std::string(b.texts.close_button);
  }
  options.buttons.push_back(std::move(button));
  const bool searchable = b.searchable != 0;
  const std::string placeholder(b.texts.search_label);
  options.content = ov::DialogBodyBuilder([rows, preselected, searchable, placeholder](ov::DialogContext& ctx) {
    *rows.dialog = ctx.id;
    const auto t = daxo_app_shared::appthemes::current_theme();
    lv::VirtualListRef model = lv::virtual_list_new(
        rows.options->size(), std::max(t.control_height, 1.0f),
        [rows](std::uint64_t index) { return list_picker_build_row(rows, index); });
    {
      // The borrow of the model ends with this scope; the model is borrowed again further down to
      // set its handle and widget id.
      auto v = model.borrow_mut();
      v->item_spacing = 8.0f;
      v->initial_window = 12;
      v->overscan = 4;
      v->selection_mode = rows.selection_mode;
    }
    auto view = std::make_unique<lv::QuorrelListView>();
    // The view and the model receive the same handle, which ties the two together.
    const lv::ListViewHandle handle = lv::list_view_handle_new();
    view->handle = handle;
    view->virtual_list = model;
    view->item_gap = 8.0f;
    model.borrow_mut()->handle = handle;
    qc::WidgetId list_id;
    ov::DialogRefresher refresher;
    if (searchable) {
      ov::FlexRecord col;
      col.padding = ov::Edges{12, 12, 12, 12};
      col.spacing = 8.0f;
      col.cross_alignment = ov::kCrossStretch;  // the field and the list take the body's width
      const qc::WidgetId column = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                                  std::make_unique<ov::QuorrelColumn>(col));
      ctx.cells.borrow_mut()->content_root = column;
      // The search field above the list. The lower-cased search keys are
      // made at the first keystroke, so opening a long list costs no case
      // mapping of every label.
      auto keys = std::make_shared<std::shared_ptr<const std::vector<std::string>>>();
      QuorrelTextInput field =
          QuorrelTextInput()
              .with_placeholder(placeholder)
              .with_icon(icons::icon_catalog_lookup("search"), quorrel_text_input::kRevealNone)
              .with_on_change([model, keys, options = rows.options](std::string text) {
                // The keys are made once and then reused. They stand in the same order as the
                // options, so a match at position i refers to option i.
                if (!*keys) {
                  auto made = std::make_shared<std::vector<std::string>>();
                  made->reserve(options->size());
                  for (const PickerOption& o : *options) made->push_back(quorrel_glyph::unicode_lowercase(o.label));
                  *keys = std::move(made);
                }
                lv::virtual_list_apply_text_filter(model, *keys, text);
              });
      qc::LayoutParams fp;
      // Equal minimum and maximum heights fix the field's height, so the list, which has the flex
      // share, takes the space that is left.
      fp.min_height = fp.max_height = std::max(t.dialog_button_height, 1.0f);
      qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, fp,
                                      std::make_unique<QuorrelTextInput>(std::move(field)));
      qc::LayoutParams lp;
      lp.flex = 1.0f;
      lp.z_index = 1;  // after the field
      lp.clip = true;   // rows scrolled past the list's edges stay inside it
      list_id = qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, lp, std::move(view));
      refresher = ov::dialog_fill_body_refresher(column, 0.0f);
    } else {
      // Without a search field the list takes the place of the body widget itself. Its id is
      // therefore the body's id, and the refresher stays empty because there is no inner column to
      // size.
      qc::controller_replace_widget(ctx.controller, ctx.body, std::move(view));
      list_id = ctx.body;
    }
    // The id exists once the view has been mounted, in either branch, so linking the model,
    // rebuilding the button row and applying the preselection have to come after that.
    model.borrow_mut()->list_widget = list_id;
    lv::list_view_rebuild_button_row(ctx.controller, list_id);
    list_picker_prepare_list(model, preselected);
    return refresher;
  });
  options.first_value = 14.0f;
  options.second_value = 72.0f;
  options.margins = ov::Edges{12, 12, 12, 12};
  options.min_size = ov::Size2{220, 0};
  options.max_size = ov::Size2{420, 520};
  options.title_font_size = 15.0f;
  options.wrap_buttons = false;
  options.size_mode = ov::kDialogSizeFill;
  return ov::overlay_open(*b.overlay, input_button_picker_spec(), std::move(options));
}

}  // namespace daxo::quorrel_widgets::quorrel_input_button
