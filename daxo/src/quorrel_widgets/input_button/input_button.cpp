/*
 * Turns a click on a form field into what its kind calls for: an event for the page, a flipped
 * switch, a picker, or a whole number typed in place. The value sits in a text cell paired with a
 * version counter, and a write that changes the text raises the counter. For numbers, on_activate
 * loads a nested text editor; while typing() holds, pointer, key and input-method calls are passed
 * to it in its own coordinates, and input_button_commit_number clamps, stores and reports the
 * result. Paint measures texts first, then draws, and shares the editor's rectangle with the
 * pointer code.
 */
#include "quorrel_widgets/input_button/input_button.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "quorrel_base/text.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_input_button {

namespace qc = quorrel_controller;
namespace qr = quorrel_renderer;

namespace {

// Changes the type and not the values; paint passes the result through linear_rgba or linear_box.
Rgba rgba(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

std::string_view trimmed(std::string_view t) { return daxo::trim_unicode_whitespace(t); }
// Text made of white space alone counts as missing, which is what sends titles, labels and values
// to their fallbacks.
bool blank(std::string_view t) { return trimmed(t).empty(); }

// Stops at the largest value instead of wrapping to 0, so the counter does not run backwards for
// whoever compares versions.
void raise(const CounterCell& c) {
  auto v = c.borrow_mut();
  if (*v != std::numeric_limits<std::uint64_t>::max()) ++*v;
}

// Both the holder and the function inside it may be empty, and the event is then dropped. The
// function stays mutably borrowed while it runs, so a callback must not cause another event of the
// same button.
void report(const QuorrelInputButton& b, InputButtonEvent e) {
  if (!b.on_change) return;
  auto f = b.on_change->borrow_mut_named("input button change callback");
  if (*f) (*f)(std::move(e));
}

// The number editor: digits and "-", no padding, transparent, no borders.
QuorrelTextInput make_editor(WidgetClock clock) {
  QuorrelTextInput e = QuorrelTextInput(std::move(clock)).with_allowed_chars(char_set_from_str("n", "-"));
  e.padding = {0, 0, 0, 0};
  e.padding_set = true;
  // The button's own fill and outline show through the editor; with both border styles empty,
  // focusing the editor adds no second outline.
  e.background_colour = {0, 0, 0, 0};
  e.border_style = qr::BoxStyle{};
  e.focused_border_style = qr::BoxStyle{};
  return e;
}

// Also drops a pending scroll to the caret, which would otherwise outlive the focus.
void unfocus_editor(QuorrelTextInput& e) {
  if (!e.focused) return;
  e.set_focused(false);
  e.scroll_to_caret = false;
}

// Replaces the editor's text with `text`, caret at its end.
void reset_editor_text(QuorrelTextInput& e, std::string text) {
  // Composition, selection anchor and goal column refer to positions in the old text, so they go
  // with it. The caret is set after the text, from the length the editor really holds, and so
  // stays in range.
  e.composition_base_.reset();
  e.composing_.reset();
  e.set_text_value(std::move(text));
  e.caret_ = e.text_value().size();
  e.caret_affinity_ = false;
  e.anchor_.reset();
  e.goal_x.reset();
  e.scroll_to_caret = true;
}

// Alpha is the last byte in memory, and the bit casts keep that order. A disabled opaque colour
// goes from 255 to 140 (255 * 0.55 = 140.25, cut down).
std::uint32_t dimmed(std::uint32_t packed, bool enabled) {
  if (enabled) return packed;
  auto bytes = std::bit_cast<std::array<std::uint8_t, 4>>(packed);
  bytes[3] = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, bytes[3] * 0.55f)));
  return std::bit_cast<std::uint32_t>(bytes);
}

}  // namespace

// Returns whether the text changed. Writing the same text again leaves the counter alone, so a
// raised counter means a real change.
bool input_value_set_if_changed(const TextCell& cell, const CounterCell& version, std::string text) {
  {
    // The inner scope ends the borrow of the value before the counter is raised; a reader woken by
    // the counter can borrow the text.
    auto v = cell.borrow_mut_named("input button value");
    if (*v == text) return false;
    *v = std::move(text);
  }
  raise(version);
  return true;
}

QuorrelInputButton::QuorrelInputButton() : QuorrelInputButton(system_clock()) {}

// The editor gets a copy of the clock and `clock_` takes the original. Members are initialised in
// declaration order, so `editor` has to stay declared before `clock_`, or it would copy a
// moved-from clock. Colours and sizes are read from the theme once, here.
QuorrelInputButton::QuorrelInputButton(WidgetClock clock) : editor(make_editor(clock)), clock_(std::move(clock)) {
  const auto t = daxo_app_shared::appthemes::current_theme();
  // Keeps line height >= font size >= 1 even for a theme that gives 0.
  font_size = std::max(t.font_size, 1.0f);
  line_height = std::max(t.line_height, *font_size);
  // Field border: the panel border (0.76, 0.81, 0.89); radius: the control
  // radius of form fields (10).
  border = qr::solid_box_border(rgba(t.panel_border), 1.0f, std::max(t.field_corner_radius, 0.0f));
  // Paint draws the focus outline 3 pixels inside the frame, so its radius is 3 smaller and the
  // two curves run parallel: 10 outside gives 7 inside.
  focus_border = qr::solid_box_border(rgba(t.accent), 2.0f, std::max(t.field_corner_radius - 3.0f, 0.0f));
  background = rgba(t.surface);
  hover_tint = {t.accent.r, t.accent.g, t.accent.b, 0.06f};
  pressed_tint = {t.accent.r, t.accent.g, t.accent.b, 0.18f};
  text_colour = t.text.word;
  placeholder_colour = t.text_muted.word;
  icon_colour = t.text_muted.word;
  chevron_colour = t.field_placeholder.word;
  accent_light = rgba(t.outline_strong);
  field_border_colour = rgba(t.panel_border);
  surface_colour = rgba(t.surface);
  control_height = t.dialog_button_height;
}

qc::TypeId128 QuorrelInputButton::type_id() const { return qc::widget_type_id<QuorrelInputButton>(); }

// --------------------------------------------------------------- helpers

std::string input_button_value_text(const TextCell& cell) { return *cell.borrow_named("input button value"); }

std::string input_button_picker_title(const QuorrelInputButton& b) {
  return blank(b.options_title) ? std::string(b.texts.select_option_title) : b.options_title;
}

// The result is empty just when the fallback text is empty as well; editor_span and paint still
// handle that case.
std::string input_button_number_label(const QuorrelInputButton& b) {
  return blank(b.number_label) ? std::string(b.texts.value_label) : b.number_label;
}

// Works on bytes: parts of a multi-byte character are never in '0' to '9', so they drop out whole.
// "+44 (20)" gives "4420".
std::string digits_only(std::string_view text) {
  std::string out;
  for (char ch : text)
    if (ch >= '0' && ch <= '9') out.push_back(ch);
  return out;
}

// The match is exact and untrimmed, and the first of two options with equal values wins. Options
// are searched before the blank test, so an option whose value is empty can still supply a label.
// A value that matches none is shown as it stands.
std::string input_button_option_label(const QuorrelInputButton& b, std::string_view text) {
  for (const PickerOption& o : b.options)
    if (o.value == text) return o.label;
  if (!blank(text)) return std::string(text);
  return b.placeholder;
}

// Picks the one-line text and its packed colour together, so that a placeholder comes with the
// muted colour. Shared by paint and by the height measurement, which must agree on the text.
std::pair<std::string, std::uint32_t> input_button_display_text(const QuorrelInputButton& b) {
  const std::string v = input_button_value_text(b.value);
  std::string text;
  if (b.kind == InputButtonKind::Value) {
    // Just "#" and six hex digits count as a colour: "#1A2b3C" does, "#123" does not. With the
    // caption "Paint" the result is "Paint (#1A2b3C)".
    const bool colour = v.size() == 7 && v[0] == '#' &&
                        std::all_of(v.begin() + 1, v.end(), [](char c) { return daxo::ascii_hex_digit(c) >= 0; });
    if (colour) {
      const std::string cap = b.caption.empty() ? std::string(b.texts.colour_label) : b.caption;
      return {cap + " (" + v + ")", b.text_colour};
    }
    // A caption stays visible with or without a value: "Size" with "4" gives "Size (4)", and
    // without a value just "Size".
    if (!b.caption.empty()) return {v.empty() ? b.caption : b.caption + " (" + v + ")", b.text_colour};
    text = v;
  } else if (b.kind == InputButtonKind::Options) {
    text = input_button_option_label(b, v);
  } else {
    text = v;
  }
  if (!blank(text)) return {text, b.text_colour};
  return {b.placeholder, b.placeholder_colour};
}

// Takes one optional sign and ASCII digits, nothing else; callers trim white space first. Empty
// text, a lone sign and numbers out of range give nullopt.
std::optional<std::int32_t> parse_i32_strict(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    v = v * 10 + (c - '0');
    // Checked after each digit, so a text of any length cannot overflow the 64-bit sum. The limit
    // is one above the largest int32 to let "-2147483648" through; the range test below then
    // rejects the same digits without the minus.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

namespace {
// The bounds may be given in either order, and sorting them also meets std::clamp's need for lo <=
// hi. Unreadable text becomes the default, clamped too: with bounds 10 and 1 and default 50, "abc"
// gives 10.
std::int32_t clamped_number(const QuorrelInputButton& b, std::string_view text) {
  const std::int32_t lo = std::min(b.minimum, b.maximum), hi = std::max(b.minimum, b.maximum);
  const std::optional<std::int32_t> n = parse_i32_strict(trimmed(text));
  return std::clamp(n.value_or(b.default_value), lo, hi);
}
}  // namespace

// Reads without writing back: a stored text out of range stays as it is until a commit, while
// callers see the clamped number.
std::int32_t input_button_number(const QuorrelInputButton& b) {
  return clamped_number(b, input_button_value_text(b.value));
}

// Ends typing and stores what was typed. The return value says whether the stored text changed,
// but the event is sent either way.
bool input_button_commit_number(QuorrelInputButton& b) {
  const std::int32_t n = clamped_number(b, b.editor.text_value());
  const std::string text = std::to_string(n);
  const bool changed = input_value_set_if_changed(b.value, b.value_version, text);
  // Done even when nothing changed, to show the clean form: "007" becomes "7", and "500" under a
  // maximum of 100 becomes "100".
  reset_editor_text(b.editor, text);
  unfocus_editor(b.editor);
  b.editing = false;
  const std::int32_t lo = std::min(b.minimum, b.maximum), hi = std::max(b.minimum, b.maximum);
  // Sent last, when the value is stored and `editing` is cleared, so the callback meets a finished
  // state. Bounds go out sorted and the default clamped, as they were used here.
  report(b, NumberSet{input_button_number_label(b), n, lo, hi, std::clamp(b.default_value, lo, hi),
                      std::string(trimmed(b.number_suffix)), b.value, b.value_version});
  return changed;
}

std::string input_button_date_text(const QuorrelInputButton& b, std::string_view value) {
  // A value that does not parse as a date is shown exactly as stored, untrimmed, rather than
  // hidden.
  const std::optional<std::int64_t> day = quorrel_time::parse_date_text(trimmed(value));
  if (!day) return std::string(value);
  const auto items = calendar::format_date_localized(b.texts.calendar, "%d %b %Y", *day);
  // The format asks for day, month and year, so the time fields can keep their defaults.
  quorrel_time::LocalDateTime when;
  when.day = *day;
  return quorrel_time::format_date_items(items, when);
}

// --------------------------------------------------------------- geometry

namespace {

// `f` and `lh` are font size and line height for labels and one-text buttons; `sf` and `slh` are
// the smaller pair for values, numbers and suffixes.
struct Styles {
  float f, lh, sf, slh;
};

// Applies the floors again because the fields are optional and may have been changed since
// construction. The unset defaults give 14/20 and 12/18.
Styles styles_of(const QuorrelInputButton& b) {
  const float f = std::max(b.font_size.value_or(14.0f), 1.0f);
  const float lh = std::max(b.line_height.value_or(20.0f), f);
  const float sf = std::max(f - 2.0f, 1.0f);
  return {f, lh, sf, std::max(lh - 2.0f, sf)};
}

// Measures in device pixels, the way the text is drawn, and divides by the scale to return logical
// pixels. A scale of 0 or less counts as 1.
float text_width(std::string_view t, float f, float lh, const ViewportMetrics& m) {
  if (t.empty()) return 0.0f;
  const float s = m.scale > 0.0f ? m.scale : 1.0f;
  return measure_text_width_px(t, text_measure_style(f, lh, m)) / s;
}

float left_of(const LayoutRect& r) { return r.center.x - r.size.x / 2; }
float right_of(const LayoutRect& r) { return r.center.x + r.size.x / 2; }
// y grows upwards in window units, so the top edge has the larger y.
float top_of(const LayoutRect& r) { return r.center.y + r.size.y / 2; }
float bottom_of(const LayoutRect& r) { return r.center.y - r.size.y / 2; }

// Takes left, top, right, bottom. Crossed edges give a size of 0 instead of a negative one.
LayoutRect edges(float l, float t, float r, float b) {
  return {{(l + r) / 2, (t + b) / 2}, {std::max(r - l, 0.0f), std::max(t - b, 0.0f)}};
}

// Points exactly on an edge count as inside.
bool inside(Vec2 p, const LayoutRect& r) {
  return p.x >= left_of(r) && p.x <= right_of(r) && p.y >= bottom_of(r) && p.y <= top_of(r);
}

// Positions in logical pixels from the frame's left and top edges.
struct Frame {
  // The metrics are held by reference, so a Frame must not outlive the ones it was built from.
  LayoutRect r;
  const ViewportMetrics& m;
  float w() const { return logical_from_units_x(r.size.x, m); }
  float h() const { return logical_from_units_y(r.size.y, m); }
  float x(float px) const { return left_of(r) + units_x(px, m); }
  // Logical y counts downwards from the top edge, hence the minus. Negative values lie above the
  // frame, which the floating caption uses.
  float y(float py) const { return top_of(r) - units_y(py, m); }
  LayoutRect rect(float l, float t, float width, float height) const {
    return edges(x(l), y(t), x(l + std::max(width, 0.0f)), y(t + std::max(height, 0.0f)));
  }
};

// Kinds that show a label and a value side by side. These may float the label onto the border when
// space is short; the others draw a single text.
bool has_label(InputButtonKind k) {
  return k == InputButtonKind::DateTime || k == InputButtonKind::Date || k == InputButtonKind::Telephone ||
         k == InputButtonKind::Options || k == InputButtonKind::Number;
}

// The editor's rectangle in logical pixels from the frame's edges.
struct Span {
  float l, r;
};

// Where the number is typed, between label and suffix. The width test uses the stored number, not
// the text being typed, so the field does not shift under the caret.
Span editor_span(const QuorrelInputButton& b, const Frame& fr) {
  float left = 14.0f, right = fr.w() - 14.0f;
  if (b.icon) left = std::min(std::max((fr.h() - b.icon->size) / 2, 0.0f) + b.icon->size + 10.0f, right);
  if (b.second_icon) left = std::min(left + b.second_icon->size + 10.0f, right);
  const Styles st = styles_of(b);
  const std::string lab = input_button_number_label(b);
  const float lw = lab.empty() ? 6.0f : text_width(lab, st.f, st.lh, fr.m) + 6.0f;
  const float nw = text_width(std::to_string(input_button_number(b)), st.sf, st.slh, fr.m);
  const std::string suffix(trimmed(b.number_suffix));
  const float sw = text_width(suffix, st.sf, st.slh, fr.m);
  // Example without a suffix: left 14, right 286, `lw` 66, `nw` 20. The need is 66 + 10 + 20 + 4 =
  // 100 of 272, so typing starts at 14 + 66 + 10 = 90 and ends at 282. With less than 100 to spare
  // the label floats and typing starts at `left`.
  const float A = right - left;
  float start = left;
  if (!(A < lw + 10 + nw + (sw > 0 ? sw + 8 : 0) + 4)) start = std::min(left + std::min(lw, A) + 10, right);
  float end = std::max(right - 4, start);
  if (sw > 0) end = std::max(end - sw - 8, start);
  return {start, end};
}

}  // namespace

// Single source of the editor's place for paint and the forwarding methods, in the same space as
// `frame`. A frame 40 high gives an inset of 4.8 above and below and a field of 30.4.
LayoutRect input_button_layout_parts(const QuorrelInputButton& b, const LayoutRect& frame, const ViewportMetrics& m) {
  const Frame fr{frame, m};
  const Span s = editor_span(b, fr);
  const float inset = 0.12f * fr.h();
  return fr.rect(s.l, inset, s.r - s.l, fr.h() - 2 * inset);
}

// The height is a fixed 40 except for a switch with wrapped text, which grows with its lines. The
// margins here must match those in paint, or the text would wrap differently from how it was
// measured.
std::optional<float> QuorrelInputButton::content_height_for_width(const ViewportMetrics& m, float width) {
  if (kind != InputButtonKind::Switch || !wrap) return 40.0f;
  float leading = 14.0f;
  if (icon) leading = std::max((40.0f - std::max(icon->size, 0.0f)) / 2, 0.0f) + icon->size + 10.0f;
  if (second_icon) leading += second_icon->size + 10.0f;
  // 5 + 4.8 + 42 + 10: edge, inset, switch track and gap, as in paint. A disabled button has no
  // gap there.
  const float trailing = enabled ? 61.8f : 51.8f;
  const float s = m.scale > 0.0f ? m.scale : 1.0f;
  const Styles st = styles_of(*this);
  const float avail = std::max(width - leading - trailing, 1.0f);
  TextMeasureStyle style = text_measure_style(st.f, st.lh, m);
  style.wrap = 3;
  const float h = measure_text_height_px(input_button_display_text(*this).first, style,
                                         quorrel_renderer::text::quarter_px(avail * s)) / s;
  // 16 is the 8 pixel inset above and below that paint uses when wrapping. Two lines of 20 give
  // 56; one line would give 36 and is raised to 40.
  return std::max(h + 16.0f, 40.0f);
}

// --------------------------------------------------------------- paint

namespace {

constexpr float kSwatchSize = 20.0f;

// A disabled button dims its swatch as it dims its texts.
Rgba dimmed_swatch(Rgba colour, bool enabled) {
  if (!enabled) colour[3] *= 0.55f;
  return colour;
}

}  // namespace

// Areas and texts are measured before anything is drawn, because whether the label floats decides
// how the border is drawn.
PaintList QuorrelInputButton::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  const Frame fr{local, m};
  const float W = fr.w(), H = fr.h();
  const Styles st = styles_of(*this);
  const float vinset = (kind == InputButtonKind::Switch && wrap) ? 8.0f : 0.12f * H;

  // Areas.
  const float content_l = 14.0f, content_r = W - 14.0f;
  const bool has_switch = kind == InputButtonKind::Switch;
  const bool has_chevron = !has_switch && kind != InputButtonKind::Number && enabled;
  float track_l = 0;
  float text_r = content_r;
  if (has_switch) {
    // With wrapping the inset is fixed at 4.8, which is 0.12 * 40, so the switch keeps its
    // distance from the right edge as the button grows taller.
    const float track_r = W - 5.0f - (wrap ? 4.8f : vinset);
    track_l = track_r - 42.0f;
    text_r = enabled ? track_l - 10.0f : track_l;
  } else if (has_chevron) {
    text_r = content_r - 18.0f - 10.0f;
  }
  // The icon's square slot is as wide as the button is high, but stays at 40 when wrapping so that
  // a taller button does not push the text aside.
  const float slot = wrap ? 40.0f : H;
  float text_l = content_l;
  if (icon) text_l = slot + 10.0f;
  if (second_icon) text_l += second_icon->size + 10.0f;
  // The swatch takes the icon slot, or follows the icons.
  const float swatch_l = icon ? text_l : content_l;
  if (swatch) text_l = swatch_l + kSwatchSize + 10.0f;
  // The order matters: the right end is first kept at or beyond the left margin, then the start is
  // held to it. A button too narrow for its parts ends with a text width of 0, not a negative one.
  text_r = std::max(text_r, content_l);
  text_l = std::min(text_l, text_r);

  // Texts by kind.
  const std::string v = input_button_value_text(value);
  std::string lab, shown;
  std::uint32_t shown_colour = text_colour;
  bool single = false;
  switch (kind) {
    case InputButtonKind::Value:
    case InputButtonKind::Custom:
    case InputButtonKind::Switch: {
      auto [t, c] = input_button_display_text(*this);
      shown = std::move(t);
      shown_colour = c;
      single = true;
      break;
    }
    case InputButtonKind::DateTime:
    case InputButtonKind::Date:
    case InputButtonKind::Telephone:
      lab = blank(label) ? std::string(texts.date_time_label) : label;
      // While the switch is on, the alternate text stands in for the value; the stored value
      // itself is untouched.
      if (alternate && *switch_on.borrow()) {
        shown = alternate->text;
      } else if (blank(v)) {
        shown = placeholder;
      } else {
        shown = kind == InputButtonKind::Date ? input_button_date_text(*this, v) : v;
      }
      break;
    case InputButtonKind::Options:
      lab = input_button_picker_title(*this);
      shown = input_button_option_label(*this, v);
      break;
    case InputButtonKind::Number:
      lab = input_button_number_label(*this);
      // The clamped number, so a stored text that is out of range or unreadable is not shown.
      shown = std::to_string(input_button_number(*this));
      break;
  }
  const std::string suffix = kind == InputButtonKind::Number ? std::string(trimmed(number_suffix)) : std::string();
  const float lw = text_width(lab, st.f, st.lh, m);
  const float vw = text_width(shown, st.sf, st.slh, m);
  const float sw = text_width(suffix, st.sf, st.slh, m);
  // Width for label and value side by side, with their gaps. A label of 80 and a value of 60 need
  // 10 + 86 + 60 + 4 = 160; in a text area of 150 the label floats as a small caption instead.
  float needed = 10 + (lw + 6) + vw + 4;
  if (kind == InputButtonKind::Number) needed = (lab.empty() ? 16.0f : lw + 6 + 10) + vw + (sw > 0 ? sw + 8 : 0) + 4;
  const bool floating = has_label(kind) && needed > text_r - text_l;
  float notch_l = 0, notch_r = 0;
  float caption_w = 0;
  if (floating) {
    caption_w = std::min(text_width(lab, 10.0f, 11.0f, m), text_r - text_l);
    // The border opens one pixel to each side of the caption and stays within the frame.
    notch_l = std::max(text_l - 1.0f, 0.0f);
    notch_r = std::min(text_l + caption_w + 1.0f, W);
  }

  // Fill, outline and focus outline.
  const bool dark = (surface_colour[0] + surface_colour[1] + surface_colour[2]) / 3.0f < 0.5f;
  if (!floating) {
    qr::paint_box(list, local, m, linear_rgba(background), linear_box(border));
    if (hovered) qr::paint_box(list, local, m, linear_rgba(hover_tint), linear_box(border));
    if (pressed) qr::paint_box(list, local, m, linear_rgba(pressed_tint), linear_box(border));
  } else {
    // The notched box takes a single fill, so the tints are blended into it beforehand instead of
    // being painted as layers. Colours are not premultiplied, hence the division by the combined
    // alpha; two clear colours return early to avoid dividing by 0. A tint of 0.18 over an opaque
    // fill gives 0.18 of the tint and 0.82 of the fill.
    auto over = [](const Rgba& top, const Rgba& bottom) {
      const float at = std::clamp(top[3], 0.0f, 1.0f), ab = std::clamp(bottom[3], 0.0f, 1.0f);
      const float a = at + ab * (1 - at);
      if (a <= 1.1920929e-7f) return Rgba{0, 0, 0, 0};
      Rgba out;
      for (int i = 0; i < 3; ++i) out[i] = (top[i] * at + bottom[i] * ab * (1 - at)) / a;
      out[3] = a;
      return out;
    };
    Rgba fill = background;
    if (hovered) fill = over(hover_tint, fill);
    if (pressed) fill = over(pressed_tint, fill);
    const float px_scale = m.scale > 0 ? m.scale : 1.0f;
    // Window units run from -1 to 1, so adding 1 and halving gives the share of the window width.
    // The notch is then added in device pixels.
    const float frame_left_px = (left_of(local) + 1.0f) * 0.5f * qc::max1(m.width_px);
    qr::outlined_field_box(list, local, m, linear_box(border), linear_rgba(fill), linear_rgba(fill),
                           frame_left_px + notch_l * px_scale, frame_left_px + notch_r * px_scale);
  }
  if (focused) {
    const LayoutRect inner = fr.rect(3, 3, W - 6, H - 6);
    if (floating) {
      const float px_scale = m.scale > 0 ? m.scale : 1.0f;
      const float frame_left_px = (left_of(local) + 1.0f) * 0.5f * qc::max1(m.width_px);
      // The gap is measured from the outer frame's left edge, not from `inner`, so both outlines
      // open at the same place. The fill is clear because the box below is already painted.
      qr::outlined_field_box(list, inner, m, linear_box(focus_border), Rgba{0, 0, 0, 0}, linear_rgba(background),
                             frame_left_px + notch_l * px_scale, frame_left_px + notch_r * px_scale);
    } else {
      qr::paint_box_border(list, inner, m, linear_box(focus_border));
    }
  }

  // Leading icons.
  if (icon && icon->icon != nullptr) {
    const Vec2 c{fr.x(slot / 2), local.center.y};
    const float s = m.scale > 0 ? m.scale : 1.0f;
    quorrel_icon::push_icon_image(list, *icon->icon, c, icon->size * s, icon->size * s, dimmed(icon_colour, enabled),
                                  m);
  }
  if (second_icon && second_icon->icon != nullptr) {
    const Vec2 c{fr.x(slot + 10.0f + second_icon->size / 2), local.center.y};
    const float s = m.scale > 0 ? m.scale : 1.0f;
    quorrel_icon::push_icon_image(list, *second_icon->icon, c, second_icon->size * s, second_icon->size * s,
                                  dimmed(icon_colour, enabled), m);
  }

  if (swatch) {
    // A button lower than 20 pixels shrinks the swatch instead of letting it stick out.
    const float side = std::min(kSwatchSize, H);
    qr::paint_box(list, fr.rect(swatch_l, (H - side) / 2, side, side), m, dimmed_swatch(*swatch, enabled),
                  linear_box(qr::solid_box_border(field_border_colour, 1.0f, 4.0f)));
  }

  // Switch.
  if (has_switch) {
    const bool on = *switch_on.borrow();
    const LayoutRect track = fr.rect(track_l, (H - 22.0f) / 2, 42.0f, 22.0f);
    qr::paint_box(list, track, m, linear_rgba(on ? accent_light : field_border_colour),
                  linear_box(qr::solid_box_border(field_border_colour, 1.0f, 11.0f)));
    // The 16 pixel knob keeps 3 pixels from either end of the 42 pixel track: it starts at 3 when
    // off and at 23 when on.
    const float knob_x = on ? track_l + 42.0f - 3.0f - 16.0f : track_l + 3.0f;
    // A rounded box (a border of width 0), so it draws over the track.
    qr::paint_box(list, fr.rect(knob_x, (H - 16.0f) / 2, 16.0f, 16.0f), m, Rgba{1, 1, 1, 1},
                  qr::solid_box_border(Rgba{1, 1, 1, 1}, 0.0f, 8.0f));
  }

  // Texts.
  auto text_item = [&](std::string t, float l, float r, float top, float height, float f, float lh,
                       std::uint32_t colour, std::uint8_t wrap_mode) {
    // An empty text or a place of no width adds no item, so callers need not test for it.
    if (t.empty() || r <= l) return;
    TextPaintItem item;
    // A one-line text wider than its place ends in "..." instead of running
    // over the chevron or the switch.
    const float s = m.scale > 0 ? m.scale : 1.0f;
    ShortenMemo memo;
    // Place and measuring style are both in device pixels here. Wrapped text is passed on whole,
    // since it may use further lines.
    item.text = wrap_mode == 0 ? shortened_text(memo, t, text_measure_style(f, lh, m), (r - l) * s, height * s)
                               : std::move(t);
    item.rect = fr.rect(l, top, r - l, height);
    item.font_size = f;
    item.line_height = lh;
    item.colour = dimmed(colour, enabled);
    item.vertical_align = 2;
    item.wrap = wrap_mode;
    paint_text_layout(std::move(item), list, m);
  };
  const float band_top = vinset, band_h = std::max(H - 2 * vinset, 0.0f);
  if (single) {
    text_item(shown, text_l, text_r, band_top, band_h, st.f, st.lh, shown_colour, wrap ? 3 : 0);
  } else {
    float value_l = text_l;
    if (!lab.empty() && !floating) {
      // The place is one pixel wider than the measured label, a little slack before shortening
      // sets in.
      text_item(lab, text_l, std::min(text_l + lw + 1.0f, text_r), band_top, band_h, st.f, st.lh, text_colour, 0);
      // The same 6 + 10 gap that `needed` counted; change them together.
      value_l = text_l + lw + 6 + 10;
    } else if (floating) {
      // 13 pixels high from -6.5, so the caption is centred on the top edge, over the gap in the
      // border.
      text_item(lab, text_l, text_l + caption_w + 1.0f, -6.5f, 13.0f, 10.0f, 11.0f, placeholder_colour, 0);
    }
    if (kind == InputButtonKind::Number) {
      if (lab.empty() && !floating) value_l = text_l + 16.0f;
      float num_r = text_r - 4;
      if (sw > 0) {
        text_item(suffix, text_r - sw - 4, text_r, band_top, band_h, st.sf, st.slh, text_colour, 0);
        num_r = text_r - 4 - sw - 8;
      }
      if (typing()) {
        const LayoutRect er = input_button_layout_parts(*this, local, m);
        qc::PaintChild child;
        // The editor paints in its own space around the origin, and the placement moves that list
        // to the field. Pointer calls make the opposite shift in to_editor.
        child.list = std::make_unique<PaintList>(editor.paint(LayoutRect{{0, 0}, er.size}, m));
        child.placement = {er.center.x, er.center.y, er.size.x, er.size.y};
        list.children.push_back(std::move(child));
      } else {
        text_item(shown, value_l, std::max(num_r, value_l), band_top, band_h, st.sf, st.slh, text_colour, 0);
      }
    } else {
      text_item(shown, value_l, text_r - 4, band_top, band_h, st.sf, st.slh, text_colour, 0);
    }
  }

  // Chevron.
  if (has_chevron) {
    // Without the icon in the catalogue nothing is drawn, though the text has still given up the
    // room.
    if (const icons::CatalogueIcon* chev = icons::icon_catalog_lookup("deltaright")) {
      const float s = m.scale > 0 ? m.scale : 1.0f;
      quorrel_icon::push_icon_image(list, *chev, Vec2{fr.x(content_r - 9.0f), local.center.y}, 18 * s, 18 * s,
                                    dimmed(chevron_colour, enabled), m);
    }
  }

  // Disabled veil.
  if (!enabled) {
    // A grey wash at 0.24 alpha, added after the other items. On a dark surface the grey moves
    // halfway to white, 0.3 becoming 0.65, to stay visible. The border's radii are copied so the
    // wash keeps to the rounded corners.
    float g = (field_border_colour[0] + field_border_colour[1] + field_border_colour[2]) / 3.0f;
    if (dark) g = (1 + g) / 2;
    qr::BoxStyle veil = qr::solid_box_border(Rgba{g, g, g, 0.0f}, 0.0f, 0.0f);
    veil.radii = border.radii;
    qr::paint_box(list, local, m, linear_rgba(Rgba{g, g, g, 0.24f}), veil);
  }
  return list;
}

// --------------------------------------------------------------- activation, pointer and focus

bool QuorrelInputButton::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // A false return means the click was not used. Past this check the click counts as handled,
  // whatever the kind.
  if (!enabled || !inside(p, local)) return false;
  hovered = pressed = false;
  if (kind == InputButtonKind::Switch) {
    {
      // The scope ends the borrow before the event further down reads the switch again, now in its
      // new position.
      auto on = switch_on.borrow_mut_named("input button switch");
      *on = !*on;
    }
    raise(switch_version);
  }
  if (kind == InputButtonKind::Number) {
    if (typing()) {
      const LayoutRect er = input_button_layout_parts(*this, local, m);
      const Vec2 q{p.x - er.center.x, p.y - er.center.y};
      // During typing the click first goes to the editor, which may place its caret; if the editor
      // refuses it, the click ends typing and commits.
      if (!editor.on_activate(q, LayoutRect{{0, 0}, er.size}, m)) input_button_commit_number(*this);
    } else {
      // Typing starts from the clamped number, which may differ from the stored text.
      reset_editor_text(editor, std::to_string(input_button_number(*this)));
      if (!editor.focused) {
        editor.set_focused(true);
        editor.scroll_to_caret = editor.window_focused;
      }
      editing = true;
    }
  } else {
    switch (kind) {
      case InputButtonKind::Value:
        report(*this, ValueActivated{input_button_value_text(value), value, value_version});
        break;
      case InputButtonKind::Custom:
        report(*this, CustomActivated{input_button_value_text(value), custom_flag, value, value_version});
        break;
      case InputButtonKind::Switch:
        report(*this, SwitchToggled{*switch_on.borrow(), switch_on, switch_version});
        break;
      case InputButtonKind::DateTime: {
        const bool on = *switch_on.borrow();
        // With an alternate, its first number goes with the switch on and its second with it off;
        // without one, 0.
        const std::int32_t n = alternate ? (on ? alternate->first : alternate->second) : 0;
        // This kind just reports; choosing a date and time is left to the receiver, while Date,
        // Telephone and Options open a picker here.
        report(*this, DateSet{label, input_button_value_text(value), with_time, n, alternate, value, value_version});
        break;
      }
      case InputButtonKind::Options:
        if (list_picker) {
          input_button_open_picker(*this);
        } else {
          option_picker_open(*this);
        }
        break;
      case InputButtonKind::Date:
        date_picker_open(*this);
        break;
      case InputButtonKind::Telephone:
        phone_picker_open(*this);
        break;
      default:
        break;  // the pickers report when they commit
    }
  }
  // Runs after the work of the kind, for numbers too, including a click that merely went to the
  // open editor.
  if (on_activated) {
    auto f = on_activated->borrow_mut_named("input button activation callback");
    if (*f) (*f)();
  }
  return true;
}

namespace {
// The point and frame in the editor's own space.
std::pair<Vec2, LayoutRect> to_editor(const QuorrelInputButton& b, Vec2 p, const LayoutRect& local,
                                      const ViewportMetrics& m) {
  // The point is shifted but not clamped, so a drag beyond the field reaches the editor with
  // coordinates outside its frame.
  const LayoutRect er = input_button_layout_parts(b, local, m);
  return {{p.x - er.center.x, p.y - er.center.y}, LayoutRect{{0, 0}, er.size}};
}
}  // namespace

bool QuorrelInputButton::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  if (!enabled || !inside(p, local)) return false;
  // While typing, a press anywhere on the button goes to the editor, and the button's own tint
  // stays off.
  if (typing()) {
    auto [q, f] = to_editor(*this, p, local, m);
    return editor.on_press(q, f, m, button);
  }
  hovered = pressed = true;
  return true;
}

bool QuorrelInputButton::on_press_move(Vec2 wp, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                       std::uint8_t button) {
  if (!enabled) return false;
  if (typing()) {
    auto [q, f] = to_editor(*this, p, local, m);
    return editor.on_press_move(wp, q, f, m, button);
  }
  const bool in = inside(p, local);
  const bool changed = hovered != in || pressed != in;
  // Dragging out of the button lifts the pressed look and dragging back restores it. The result
  // says whether a repaint is due.
  hovered = pressed = in;
  return changed;
}

bool QuorrelInputButton::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  if (!enabled || typing()) return false;
  const bool in = inside(p, local);
  const bool changed = hovered != in;
  hovered = in;
  return changed;
}

// Runs no action: outside typing it just settles the tint and returns false, and the action itself
// is in on_activate.
bool QuorrelInputButton::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  if (!enabled) return false;
  if (typing()) {
    auto [q, f] = to_editor(*this, p, local, m);
    editor.on_release(q, f, m, button);
    return true;
  }
  hovered = inside(p, local);
  pressed = false;
  return false;
}

bool QuorrelInputButton::clear_hover(const LayoutRect&, const ViewportMetrics&) {
  if (!enabled || typing()) return false;
  return std::exchange(hovered, false);
}

std::uint8_t QuorrelInputButton::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  if (!enabled) return 0;
  // During typing the button has two zones: over the number field the editor chooses the cursor,
  // and around it the code is fixed.
  if (!typing()) return 1;
  const LayoutRect er = input_button_layout_parts(*this, local, m);
  if (!inside(p, er)) return 2;
  auto [q, f] = to_editor(*this, p, local, m);
  return editor.cursor_at(q, f, m);
}

bool QuorrelInputButton::cancel_press() {
  bool changed = false;
  if (typing()) changed = editor.cancel_press();
  // The flags are read before they are cleared, so the result covers both the editor's press and
  // the button's own.
  changed |= hovered || pressed;
  hovered = pressed = false;
  return changed;
}

// Returns whether anything visible changed. A disabled button refuses focus and sheds what it had.
bool QuorrelInputButton::set_focused(bool f) {
  if (!enabled) {
    const bool any = focused || hovered || pressed;
    focused = hovered = pressed = false;
    return any;
  }
  const bool changed = focused != f;
  focused = f;
  if (kind != InputButtonKind::Number) return changed;
  // Focus reaches the nested editor as well, but neither reloads its text nor sets `editing`;
  // on_activate does that.
  if (f) {
    const bool was = editor.focused;
    if (!was) {
      editor.set_focused(true);
      editor.scroll_to_caret = editor.window_focused;
    }
    return changed || !was;
  }
  // Losing focus keeps what was typed. The commit stands first because `||` would skip it when
  // `changed` is already true.
  if (editing) return input_button_commit_number(*this) || changed;
  // Focused without editing: nothing was typed, so nothing is stored or reported.
  if (editor.focused) {
    unfocus_editor(editor);
    return true;
  }
  return changed;
}

// --------------------------------------------------------------- typing

std::optional<qc::LayoutRect> QuorrelInputButton::ime_cursor_area(const LayoutRect& local, const ViewportMetrics& m) {
  if (!typing()) return std::nullopt;
  const LayoutRect er = input_button_layout_parts(*this, local, m);
  std::optional<LayoutRect> a = editor.ime_cursor_area(LayoutRect{{0, 0}, er.size}, m);
  // The editor answers in its own space; adding the field's centre undoes the shift of to_editor.
  if (a) a->center = {a->center.x + er.center.x, a->center.y + er.center.y};
  return a;
}

std::optional<Instant> QuorrelInputButton::next_repaint_deadline() const {
  if (!typing()) return std::nullopt;
  return editor.next_repaint_deadline();
}

std::optional<qc::LongPressWish> QuorrelInputButton::wants_long_press() const {
  // Outside typing this is an explicit wish with every part off, not an empty optional.
  if (!typing()) return qc::LongPressWish{false, false, false};
  return qc::LongPressWish{true, !editor.read_only, editor.multiline};
}

std::optional<qc::TextSelectionInfo> QuorrelInputButton::text_selection_info(const LayoutRect& local,
                                                                             const ViewportMetrics& m) {
  if (!typing()) return std::nullopt;
  const LayoutRect er = input_button_layout_parts(*this, local, m);
  std::optional<qc::TextSelectionInfo> info = editor.text_selection_info(LayoutRect{{0, 0}, er.size}, m);
  if (!info) return info;
  // Each rectangle in the answer has to be moved into the button's space; one left out would be
  // drawn around the button's centre.
  auto shift = [&](LayoutRect& r) { r.center = {r.center.x + er.center.x, r.center.y + er.center.y}; };
  for (LayoutRect& r : info->selection_rects) shift(r);
  shift(info->start_handle.rect);
  shift(info->end_handle.rect);
  shift(info->caret.rect);
  shift(info->menu_anchor.rect);
  return info;
}

bool QuorrelInputButton::on_long_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  if (!typing()) return false;
  // A long press must start on the field itself, whereas move_selection_handle accepts points
  // outside it, so a handle can be dragged past the edge.
  if (!inside(p, input_button_layout_parts(*this, local, m))) return false;
  auto [q, f] = to_editor(*this, p, local, m);
  return editor.on_long_press(q, f, m);
}

bool QuorrelInputButton::selection_menu_action(std::uint8_t action) {
  return typing() && editor.selection_menu_action(action);
}

bool QuorrelInputButton::move_selection_handle(std::uint8_t handle, Vec2 p, const LayoutRect& local,
                                               const ViewportMetrics& m) {
  if (!typing()) return false;
  auto [q, f] = to_editor(*this, p, local, m);
  return editor.move_selection_handle(handle, q, f, m);
}

bool QuorrelInputButton::accepts_text_input() const { return enabled && typing() && !editor.read_only; }

std::optional<qc::TextWithSelection> QuorrelInputButton::surrounding_text() const {
  if (!enabled || !typing()) return std::nullopt;
  return editor.surrounding_text();
}

// Changes the draft in the editor; the stored value follows on commit.
void QuorrelInputButton::set_text_value(std::string v) {
  if (!enabled || !typing()) return;
  editor.set_text_value(std::move(v));
}

bool QuorrelInputButton::insert_text(std::string_view text) {
  if (!enabled || !typing()) return false;
  return editor.insert_text(text);
}

bool QuorrelInputButton::set_ime_preedit(std::string_view text, std::optional<std::array<std::uint32_t, 2>> cursor) {
  if (!enabled || !typing()) return false;
  return editor.set_ime_preedit(text, cursor);
}

bool QuorrelInputButton::on_key_command(std::uint8_t code) {
  if (!enabled || !typing()) return false;
  // Enter and Escape are taken before the editor sees them. Enter counts as used even when the
  // number did not change.
  if (code == qc::kKeyEnter) {
    input_button_commit_number(*this);
    return true;
  }
  if (code == qc::kKeyEscape) {
    // Escape discards the draft by reloading the stored number; it raises no counter and sends no
    // event.
    reset_editor_text(editor, std::to_string(input_button_number(*this)));
    unfocus_editor(editor);
    editing = false;
    return true;
  }
  return editor.on_key_command(code);
}

// --------------------------------------------------------------- builder steps

QuorrelInputButton input_button_with_options(QuorrelInputButton b, std::string_view title,
                                             std::vector<PickerOption> options) {
  // The button is taken and returned by value so that steps can be chained. The stored value is
  // left as it is.
  b.kind = InputButtonKind::Options;
  b.options_title = std::string(title);
  b.options = std::move(options);
  return b;
}

QuorrelInputButton input_button_with_number(QuorrelInputButton b, std::string_view label, std::int32_t minimum,
                                            std::int32_t maximum, std::int32_t default_value, std::string_view suffix) {
  b.kind = InputButtonKind::Number;
  b.number_label = std::string(label);
  // Kept in the order given; the code that uses the bounds sorts them.
  b.minimum = minimum;
  b.maximum = maximum;
  b.default_value = default_value;
  b.number_suffix = std::string(suffix);
  // A value the page set before keeps precedence, number or not.
  if (blank(input_button_value_text(b.value))) {
    // With bounds 0 and 10 and a default of 25 the seed is "10". It goes into the cell the button
    // holds now, so a page's own cell must be attached before this step to receive it.
    const std::int32_t seed = std::clamp(default_value, std::min(minimum, maximum), std::max(minimum, maximum));
    input_value_set_if_changed(b.value, b.value_version, std::to_string(seed));
  }
  return b;
}

QuorrelInputButton input_button_with_overlay(QuorrelInputButton b, quorrel_overlay::runtime::OverlayHandles handles) {
  b.overlay = std::move(handles);
  return b;
}

// Text and counter are replaced together because the counter tells of changes to this very cell.
// What the former cell held is not carried over.
QuorrelInputButton input_button_with_text_cell(QuorrelInputButton b, TextCell cell, CounterCell counter) {
  b.value = std::move(cell);
  b.value_version = std::move(counter);
  return b;
}

}  // namespace daxo::quorrel_widgets::quorrel_input_button
