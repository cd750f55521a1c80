// QuorrelInputButton: the form field of dialogs that ask for a value: it
// shows a label and the current value in an outlined box, reacts to hover,
// press and focus, and on activation reports to the page, flips its switch,
// or (the Number kind) starts typed editing in an embedded text input.
//
// The value and the switch live in shared cells with change counters that
// the page may hold too; pages read them after each frame. Counters stop at
// the largest 64-bit value. The embedded editor is not mounted: the button
// forwards pointer, key and input-method operations to it with the editor
// rectangle as its frame, and maps the editor's answers back into its own
// frame.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_input_button {

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::PaintList;
using quorrel_controller::Rgba;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;
using quorrel_text_input::QuorrelTextInput;

enum class InputButtonKind : std::uint8_t { Value, Custom, Switch, DateTime, Date, Telephone, Options, Number };

struct PickerOption {
  std::string label;
  std::string value;
  bool operator==(const PickerOption&) const = default;
};

// The option list of a button: immutable once set and shared, so pickers
// hand it on without copying every option.
class PickerOptions {
 public:
  PickerOptions() = default;
  PickerOptions(std::initializer_list<PickerOption> options)
      : list_(std::make_shared<const std::vector<PickerOption>>(options)) {}
  PickerOptions(std::vector<PickerOption> options)  // NOLINT: a list converts
      : list_(std::make_shared<const std::vector<PickerOption>>(std::move(options))) {}
  const std::vector<PickerOption>& list() const { return list_ ? *list_ : empty_list(); }
  std::shared_ptr<const std::vector<PickerOption>> shared() const {
    return list_ ? list_ : std::make_shared<const std::vector<PickerOption>>();
  }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const PickerOption& operator[](std::size_t i) const { return list()[i]; }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  void clear() { list_.reset(); }

 private:
  static const std::vector<PickerOption>& empty_list() {
    static const std::vector<PickerOption> none;
    return none;
  }
  std::shared_ptr<const std::vector<PickerOption>> list_;
};

struct AlternateText {
  std::string text;
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::uint8_t flag = 0;
  bool operator==(const AlternateText&) const = default;
};

struct ButtonIcon {
  const icons::CatalogueIcon* icon = nullptr;
  float size = 18.0f;
  bool badge = false;
};

using TextCell = SharedCell<std::string>;
using CounterCell = SharedCell<std::uint64_t>;
using BoolCell = SharedCell<bool>;

// Events reported to the page's change callback; each carries the cell and
// counter it reports on.
struct ValueActivated {
  std::string value;
  TextCell cell;
  CounterCell version;
};
struct CustomActivated {
  std::string value;
  std::uint8_t flag = 0;
  TextCell cell;
  CounterCell version;
};
struct SwitchToggled {
  bool on = false;
  BoolCell cell;
  CounterCell version;
};
struct DateSet {
  std::string label;
  std::string value;
  std::uint8_t with_time = 1;
  std::int32_t number = 0;
  std::optional<AlternateText> alternate;
  TextCell cell;
  CounterCell version;
};
struct OptionChosen {
  std::string title;
  std::string value;
  std::string label;
  std::vector<PickerOption> options;
  TextCell cell;
  CounterCell version;
};
struct TelephoneSet {
  TextCell cell;
  CounterCell version;
  std::string full_number;     // "+445"; empty when the number was cleared
  std::string country;         // "GB"
  std::string calling_code;    // "+44"
  std::string national_number;
};
struct NumberSet {
  std::string label;
  std::int32_t number = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t default_value = 0;
  std::string suffix;
  TextCell cell;
  CounterCell version;
};
using InputButtonEvent =
    std::variant<ValueActivated, CustomActivated, SwitchToggled, DateSet, TelephoneSet, OptionChosen, NumberSet>;
using ChangeCallback = SharedCell<std::function<void(InputButtonEvent)>>;
using ActivatedCallback = SharedCell<std::function<void()>>;

// Writes `text` into the cell when it differs and raises the counter
// (saturating); true when the text changed.
bool input_value_set_if_changed(const TextCell& cell, const CounterCell& version, std::string text);

class QuorrelInputButton : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_input_button::QuorrelInputButton";

  // Defaults from the current theme; English texts.
  QuorrelInputButton();
  explicit QuorrelInputButton(WidgetClock clock);

  QuorrelTextInput editor;
  std::string label, caption, options_title, number_label, number_suffix, preferred_country, placeholder;
  PickerOptions options;
  std::optional<AlternateText> alternate;
  std::optional<std::string> confirm_text;
  std::optional<float> font_size, line_height;
  quorrel_renderer::BoxStyle border, focus_border;
  Rgba background{}, hover_tint{}, pressed_tint{};
  std::uint32_t text_colour = 0, placeholder_colour = 0, icon_colour = 0, chevron_colour = 0;
  std::optional<ButtonIcon> icon, second_icon;
  // A colour square in the leading slot (linear light, straight alpha),
  // after the icons when there are any: a colour field shows its colour.
  std::optional<Rgba> swatch;
  calendar::InputButtonTexts texts;
  TextCell value{std::string()};
  CounterCell value_version{std::uint64_t{0}};
  BoolCell switch_on{false};
  CounterCell switch_version{std::uint64_t{0}};
  // The overlay runtime the pickers open on; without it no picker opens.
  std::optional<quorrel_overlay::runtime::OverlayHandles> overlay;
  std::optional<ChangeCallback> on_change;
  std::optional<ActivatedCallback> on_activated;
  std::int32_t minimum = 0, maximum = 2147483647, default_value = 0;
  std::uint8_t with_time = 1, list_picker = 0, searchable = 0, selection_mode = 255, custom_flag = 0;
  bool editing = false, wrap = false, enabled = true, hovered = false, pressed = false, focused = false;
  InputButtonKind kind = InputButtonKind::Value;

  // Theme entries read at paint time.
  Rgba accent_light{}, field_border_colour{}, surface_colour{};
  float control_height = 40.0f;

  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<LayoutRect> ime_cursor_area(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<Instant> next_repaint_deadline() const override;
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  std::optional<float> preferred_width(const ViewportMetrics&) override { return 160.0f; }
  std::optional<float> dialog_row_height() const override { return std::max(control_height, 1.0f); }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<quorrel_controller::LongPressWish> wants_long_press() const override;
  std::optional<quorrel_controller::TextSelectionInfo> text_selection_info(const LayoutRect& local,
                                                                           const ViewportMetrics& m) override;
  bool on_long_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool selection_menu_action(std::uint8_t action) override;
  bool move_selection_handle(std::uint8_t handle, Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool cancel_press() override;
  bool set_focused(bool focused) override;
  bool set_window_focused(bool) override { return false; }
  bool accepts_focus() const override { return enabled; }
  bool focus_on_press() const override { return enabled; }
  // An activated button keeps (or takes) the focus; a Number button being
  // typed into would otherwise commit at once.
  bool focus_on_activate() const override { return enabled; }
  bool accepts_text_input() const override;
  std::optional<quorrel_controller::TextWithSelection> surrounding_text() const override;
  void set_text_value(std::string v) override;
  bool on_key_command(std::uint8_t command) override;
  bool insert_text(std::string_view text) override;
  bool set_ime_preedit(std::string_view text, std::optional<std::array<std::uint32_t, 2>> cursor) override;

  bool typing() const { return kind == InputButtonKind::Number && editing; }

 private:
  WidgetClock clock_;
};

// --- Builder steps (before mounting; each takes the button and hands it back).
// Kind Options with this title and list; the value is left alone.
QuorrelInputButton input_button_with_options(QuorrelInputButton b, std::string_view title,
                                             std::vector<PickerOption> options);
// Kind Number with this label, range (stored as given), default and suffix;
// a blank value is seeded with the default clamped into the range.
QuorrelInputButton input_button_with_number(QuorrelInputButton b, std::string_view label, std::int32_t minimum,
                                            std::int32_t maximum, std::int32_t default_value, std::string_view suffix);
// The overlay runtime the pickers open on.
QuorrelInputButton input_button_with_overlay(QuorrelInputButton b, quorrel_overlay::runtime::OverlayHandles handles);
// Binds the button's value to a cell and change counter shared with its
// owner (a dialog that reads the chosen option); the ones it held are let go.
QuorrelInputButton input_button_with_text_cell(QuorrelInputButton b, TextCell cell, CounterCell counter);

// --- Pickers.
using SelectedIndexCell = SharedCell<std::int32_t>;

// What every picker dialog shares: centred, modal, closed by an outside tap
// or Escape, on the raised surface with the field border.
quorrel_overlay::runtime::OverlaySpec input_button_picker_spec();

// The value a date picker edits: a date and a time of day.
struct DateTimeValue {
  std::int32_t year = 1970;
  std::int32_t month = 1;
  std::int32_t day = 1;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  bool operator==(const DateTimeValue&) const = default;
};
using DateCell = SharedCell<DateTimeValue>;
// The date picker's dialog body: mounts a date picker under the context's
// body that edits `date` in place. The date picker widget installs it; until
// then Date buttons open nothing.
using DatePickerContent =
    std::function<quorrel_overlay::runtime::DialogRefresher(quorrel_overlay::runtime::DialogContext&, const DateCell& date,
                                                            const calendar::CalendarTexts& texts)>;
void input_button_set_date_picker_content(DatePickerContent content);
// Opens the date picker seeded with the value's date (today in the local
// zone when the value is no date); nothing without `overlay` or content.
std::optional<quorrel_overlay::runtime::OverlayId> date_picker_open(const QuorrelInputButton& b);
// "Set": writes the cell's date as "YYYY-MM-DD" and reports DateSet (a date
// only) also when the value did not change.
void date_picker_set_action(const std::string& label, const DateCell& date, const TextCell& value,
                            const CounterCell& version, const std::optional<ChangeCallback>& on_change);
// Opens the option-list picker (a dropdown of the option labels, "Cancel"
// and "Set"); nothing without `overlay` or options. The selected index starts
// at the option whose value equals the value (-1 when none).
std::optional<quorrel_overlay::runtime::OverlayId> option_picker_open(const QuorrelInputButton& b);
// "Set": stores the chosen option's value and reports OptionChosen (also
// when the value did not change); nothing for an index out of range.
void option_picker_set_action(const std::vector<PickerOption>& options, const std::string& title,
                              const SelectedIndexCell& selected, const TextCell& value, const CounterCell& version,
                              const std::optional<ChangeCallback>& on_change);

// The searchable list picker: the options as a virtualised list, with a
// search field when `searchable` is set. Rows write into the button's value
// (or, with `confirm_text`, into a provisional value that the confirm button
// commits). Nothing without `overlay` or options.
std::optional<quorrel_overlay::runtime::OverlayId> input_button_open_picker(const QuorrelInputButton& b);

// The telephone picker: a country dropdown and a number field.
using CountryIndexCell = SharedCell<std::size_t>;
struct TelephoneStart {
  std::size_t country = 0;
  std::string number;
};
// Where the picker starts for a stored value: the row whose calling digits
// are the longest prefix of the value's digits (the later row among equals),
// else the preferred country (ASCII case ignored), else the first row; the
// number is the digits after the calling digits.
TelephoneStart telephone_start(std::string_view value, std::string_view preferred_country);
std::optional<quorrel_overlay::runtime::OverlayId> phone_picker_open(const QuorrelInputButton& b);
// The dropdown's change: an index outside the table is ignored.
void phone_picker_country_changed(const CountryIndexCell& country, std::size_t index);
// "Set": "+", the calling digits and the typed digits without leading zeros.
// With no digit left the number is cleared: the value becomes "" and
// TelephoneSet reports empty numbers.
void phone_picker_set_action(const CountryIndexCell& country, const TextCell& number, const TextCell& value,
                             const CounterCell& version, const std::optional<ChangeCallback>& on_change);

// --- Helpers.
std::string input_button_value_text(const TextCell& cell);
// The text to show and its packed colour.
std::pair<std::string, std::uint32_t> input_button_display_text(const QuorrelInputButton& b);
std::string input_button_option_label(const QuorrelInputButton& b, std::string_view text);
// Strict: an optional sign and digits only; none on anything else or overflow.
std::optional<std::int32_t> parse_i32_strict(std::string_view text);
std::int32_t input_button_number(const QuorrelInputButton& b);
bool input_button_commit_number(QuorrelInputButton& b);
// The number editor's rectangle (window units, the frame's own space).
LayoutRect input_button_layout_parts(const QuorrelInputButton& b, const LayoutRect& frame, const ViewportMetrics& m);
std::string input_button_picker_title(const QuorrelInputButton& b);
std::string input_button_number_label(const QuorrelInputButton& b);
std::string digits_only(std::string_view text);
// "%Y-%m-%d" shown as "%d %b %Y" with the texts' month names; as stored when
// it is not a real date.
std::string input_button_date_text(const QuorrelInputButton& b, std::string_view value);

}  // namespace daxo::quorrel_widgets::quorrel_input_button
