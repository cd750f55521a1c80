// The text input's record, its value and selection model, the editing
// primitives, the input method's pre-edit and commit, and key commands.
#include <algorithm>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/clipboard/clipboard.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_widgets/text_input/text_input_guard.hpp"

namespace daxo::quorrel_widgets::quorrel_text_input {

namespace qc = quorrel_controller;
namespace qt = quorrel_renderer::text;

namespace {

Rgba rgba(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

float non_negative(float v) { return v >= 0.0f ? v : 0.0f; }  // NaN and below 0 give 0

// Each channel is clamped before scaling, so an out-of-range colour saturates instead of wrapping
// in the byte: 1.2 gives 255, and 0.5 gives 127.5, which rounds to 128.
std::uint32_t packed_from_rgba(const Rgba& c) {
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return daxo_app_shared::appthemes::PackedColour::from_rgba_bytes(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3])).word;
}

Rgba packed_rgb_alpha(std::uint32_t packed, float alpha) {
  Rgba c = packed_to_rgba(packed);
  c[3] = alpha;
  return c;
}

}  // namespace

// A Guard holds entered_ true while a callback runs. The editing entry points call this first, so
// a callback cannot change value_ and the offsets while the edit that called it is still on the
// stack.
void QuorrelTextInput::check_not_entered() const {
  if (entered_) abort_with("text input: a callback re-entered its own text input");
}

QuorrelTextInput::QuorrelTextInput() : QuorrelTextInput(system_clock()) {}

// The clock is passed in so that blink timing can be driven by hand, as the tests do with
// ManualClock. It has to be stored before the body runs, because the body already reads it for
// caret_blink_start.
QuorrelTextInput::QuorrelTextInput(WidgetClock clock) : clock_(std::move(clock)) {
  theme_ = daxo_app_shared::appthemes::current_theme();
  const auto& t = theme_;
  // Input padding: horizontal and vertical (the theme's dialog_font_size and
  // dialog_gap slots); corner radius: the dialog_padding slot.
  const float px = non_negative(t.dialog_font_size), py = non_negative(t.dialog_gap);
  // The first two entries are the horizontal sides, the last two the vertical ones. The built-in
  // theme gives 14, 14, 8, 8.
  padding = {px, px, py, py};
  caret_blink_start = clock_();
  const float radius = non_negative(t.dialog_padding);
  const Rgba accent = rgba(t.accent);
  background_colour = rgba(t.surface);
  border_style = quorrel_renderer::solid_box_border(rgba(t.panel_border), 1.0f, radius);
  focused_border_style = quorrel_renderer::solid_box_border(accent, 2.0f, radius);
  selection_colour = {accent[0], accent[1], accent[2], 0.28f};
  inactive_selection_colour = packed_rgb_alpha(t.text_muted.word, 0.22f);
  text_colour = t.text.word;
  placeholder_colour = t.text_muted.word;
  caret_colour = {accent[0], accent[1], accent[2], 1.0f};
  secondary_colour = packed_rgb_alpha(t.text_muted.word, 1.0f);
  // The reveal highlight: a light tone of the accent, edged in the strong
  // outline; the revealed icon takes the accent itself.
  reveal_fill = {1.0f - (1.0f - accent[0]) * 0.12f, 1.0f - (1.0f - accent[1]) * 0.12f,
                 1.0f - (1.0f - accent[2]) * 0.12f, 1.0f};
  reveal_border = rgba(t.outline_strong);
  // The highlight's corners are 2 tighter than the field's and stop at square: a radius of 8 gives
  // 6, a radius of 1 gives 0.
  reveal_radius = std::max(radius - 2.0f, 0.0f);
  revealed_icon_colour = packed_from_rgba(accent);
}

// --------------------------------------------------------------- builders

QuorrelTextInput QuorrelTextInput::with_numeric_filter(std::string_view extra) && {
  // Replaces the whole filter rather than adding to it: a call with "" followed by one with ".-"
  // leaves the ten digits plus those two characters.
  char_filter = char_set_from_str("n", extra);
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_allowed_chars(std::optional<CharSet> allowed) && {
  char_filter = std::move(allowed);
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_no_white_space(bool on) && {
  no_white_space = on;
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_text(std::string_view text) && {
  // Filters with the settings in force at this moment, so the mode and filter builders belong
  // before this one in a chain. With multiline set first, "a\nb" keeps its break; set afterwards,
  // the break is already gone.
  value_ = text_input_filter_text(text, multiline, char_filter, {}, no_white_space).text;
  caret_ = value_.size();
  anchor_.reset();
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_placeholder(std::string text) && {
  // The placeholder is not part of the value, so it gets the UTF-8 repair but not the character
  // filter.
  placeholder = daxo::repair_utf8(text);
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_multiline(bool on) && {
  set_multiline(on);
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_masked(bool on) && {
  masked = on;
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_read_only(bool on) && {
  read_only = on;
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_icon(const icons::CatalogueIcon* i, RevealMode mode) && {
  icon = i;
  icon_role = mode;
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_on_change(std::function<void(std::string)> f) && {
  on_change = std::move(f);
  return std::move(*this);
}
QuorrelTextInput QuorrelTextInput::with_on_submit(std::function<void(std::string)> f) && {
  on_submit = std::move(f);
  return std::move(*this);
}

void QuorrelTextInput::set_multiline(bool on) {
  if (multiline == on) return;
  multiline = on;
  // Padding the holder chose must survive a mode switch. Without that mark, multi-line mode uses
  // the horizontal padding on all four sides, so 14, 14, 8, 8 becomes 14, 14, 14, 14.
  if (padding_set) return;
  const float px = non_negative(theme_.dialog_font_size), py = non_negative(theme_.dialog_gap);
  padding = on ? std::array<float, 4>{px, px, px, px} : std::array<float, 4>{px, px, py, py};
}

qc::TypeId128 QuorrelTextInput::type_id() const { return qc::widget_type_id<QuorrelTextInput>(); }

// --------------------------------------------------------------- display mapping

TextInputDisplayText QuorrelTextInput::display() const {
  TextInputDisplayText d;
  const bool hide = masked && !revealed;
  if (hide) {
    // One star stands for one grapheme cluster, not one byte: a value of 10 bytes and 8 clusters
    // shows 8 stars. As a star is a single byte, an offset into the hidden text is the same number
    // as a cluster count.
    d.text.assign(text_grapheme_count(value_), '*');
  } else {
    d.text = value_;
  }
  d.caret = display_offset(caret_);
  // An anchor that equals the caret is an empty selection and gives no range.
  if (anchor_ && *anchor_ != caret_) {
    const std::uint64_t a = display_offset(*anchor_);
    d.selection = ByteRange{std::min(a, d.caret), std::max(a, d.caret)};
  }
  return d;
}

// Maps a value offset to an offset in the shown text. In plain view that is the offset floored to
// a character start; when hidden it is the number of clusters before it, so offset 3 in "päss"
// (after the two-byte ä) gives 2.
std::uint64_t QuorrelTextInput::display_offset(std::uint64_t offset) const {
  const std::uint64_t o = text_char_floor(value_, offset);
  if (!(masked && !revealed)) return o;
  return text_grapheme_count(std::string_view(value_).substr(0, o));
}

// The inverse of display_offset, for positions that come back from the laid-out text. The result
// is a cluster boundary in both branches.
std::uint64_t QuorrelTextInput::value_offset(std::uint64_t shown) const {
  if (!(masked && !revealed)) return text_grapheme_boundary(value_, shown);
  // The byte offset after `shown` clusters of the value.
  std::uint64_t pos = 0;
  // The size check ends the walk at the end of the value, so asking for cluster 99 of an
  // 8-cluster, 10-byte value gives 10.
  for (std::uint64_t i = 0; i < shown && pos < value_.size(); ++i) pos = text_grapheme_end(value_, pos);
  return pos;
}

qt::TextInputDisplay QuorrelTextInput::display_text() const {
  TextInputDisplayText d = display();
  return qt::TextInputDisplay{std::move(d.text), d.caret};
}

qt::TextInputRecordedLayout QuorrelTextInput::recorded_layout() const {
  return {area_w_px, area_h_px, font_px, line_px};
}

// Uses the same req_ sizes and scale as collapse_selection and move_vertical, so the caret steps
// made through it see the same line breaks and positions.
std::optional<qt::TextMeasureRequest> QuorrelTextInput::own_layout_request(std::string_view shown) const {
  return text_input_layout_request(shown, req_width_px_, req_height_px_, req_scale_);
}

qt::TextInputSelection QuorrelTextInput::selection() const {
  qt::TextInputSelection s;
  if (anchor_) {
    s.anchor = *anchor_;
    s.anchor_affinity = anchor_affinity_ ? 1 : 0;
    s.active = *anchor_ != caret_;
  }
  return s;
}

// Clamps to the length but does not snap to a character or cluster start, and leaves the anchor,
// the goal column and the blink cycle alone.
void QuorrelTextInput::set_caret(std::uint64_t offset, std::uint8_t affinity) {
  caret_ = std::min<std::uint64_t>(offset, value_.size());
  caret_affinity_ = affinity != 0;
}

// The caret must already be at its new offset, because the anchor is compared with it. Extending
// from 2 to 3 with the caret still at 2 would find anchor and caret equal and drop the selection.
void QuorrelTextInput::set_selection(const qt::TextInputSelection& s) {
  if (s.active && s.anchor != caret_) {
    anchor_ = s.anchor;
    anchor_affinity_ = s.anchor_affinity != 0;
  } else {
    anchor_.reset();
    drag_unit_range.reset();
  }
}

// --------------------------------------------------------------- editing primitives

void QuorrelTextInput::touch() {
  // This just raises a flag; no scroll offset changes here. Restarting the blink cycle makes the
  // caret visible at once after an action, whatever phase it was in.
  scroll_to_caret = true;
  caret_blink_start = clock_();
}

void QuorrelTextInput::notify_change() {
  if (!on_change) return;
  // The callers here have settled value_, caret_ and anchor_ before this point, so the callback
  // may read them, but an editing call from inside it aborts. The string is passed by value, so
  // the callback owns its copy.
  Guard g(*this);
  on_change(value_);
}

// Keeps the pre-edit's letters as ordinary text and drops just the composing mark. Offsets may
// stand inside a cluster while composing, since apply_edit_state does not snap them then, so they
// are brought back to cluster boundaries here.
void QuorrelTextInput::end_composition() {
  if (!composing_) return;
  composing_.reset();
  const std::uint64_t a = anchor_.value_or(caret_), c = caret_;
  // A selection grows outwards: its lower end moves down and its upper end up, whichever of the
  // two is the caret. No half-selected cluster is left behind.
  if (a < c) {
    anchor_ = text_grapheme_boundary(value_, a);
    caret_ = text_next_grapheme_boundary(value_, c);
  } else if (a > c) {
    anchor_ = text_next_grapheme_boundary(value_, a);
    caret_ = text_grapheme_boundary(value_, c);
  } else {
    caret_ = text_next_grapheme_boundary(value_, c);
    anchor_.reset();
  }
}

// Expects text that has already passed the filter, as insert_text and paste ensure; nothing is
// filtered here. Returns true whenever the field is editable, even if the text stays the same.
bool QuorrelTextInput::replace_selection(std::string_view text) {
  check_not_entered();
  if (read_only) return false;
  // The base holds the text from before the pre-edit. If it outlived this edit, a later empty
  // pre-edit or Escape would restore that text and undo the edit.
  composition_base_.reset();
  end_composition();
  std::uint64_t start = caret_, end = caret_;
  if (anchor_) start = std::min(*anchor_, caret_), end = std::max(*anchor_, caret_);
  // Putting "J" over a selected "J" is no change for the owner, so on_change stays quiet, yet the
  // selection still collapses below.
  const bool changed = value_.compare(start, end - start, text) != 0;
  if (changed) value_.replace(start, end - start, text);
  // The new text can join what follows it into one cluster: "e" inserted before a combining acute
  // accent ends at byte 1, inside the cluster, so the caret moves on to byte 3.
  caret_ = text_next_grapheme_boundary(value_, start + text.size());
  caret_affinity_ = false;
  anchor_.reset();
  drag_unit_range.reset();
  goal_x.reset();
  if (changed) notify_change();
  return true;
}

// Needs lo < hi within the value: it notifies without checking for a change, and its callers rule
// out the empty range.
void QuorrelTextInput::remove_range(std::uint64_t lo, std::uint64_t hi) {
  value_.erase(lo, hi - lo);
  // The erase can bring two pieces together that now form one cluster; the caret then goes to that
  // cluster's end.
  caret_ = text_next_grapheme_boundary(value_, lo);
  anchor_.reset();
  drag_unit_range.reset();
  goal_x.reset();
  notify_change();
}

// Checks neither read_only nor a running composition. delete_backward and cut deal with both
// before they call it.
bool QuorrelTextInput::delete_selection() {
  if (!anchor_ || *anchor_ == caret_) return false;
  remove_range(std::min(*anchor_, caret_), std::max(*anchor_, caret_));
  return true;
}

bool QuorrelTextInput::delete_backward(bool forward) {
  if (read_only) return false;
  composition_base_.reset();
  end_composition();
  // A selection is what the key deletes, in either direction; the single-cluster step below
  // applies only without one.
  if (delete_selection()) return true;
  std::uint64_t lo, hi;
  if (!forward) {
    hi = caret_;
    // At offset 0 there is no previous boundary, lo equals hi and the key stays unhandled. In "a",
    // "e" plus accent, "b" with the caret at 4, lo is 1 and the whole accented letter goes.
    lo = text_prev_grapheme_boundary(value_, caret_);
    if (lo == hi) return false;
  } else {
    // Starting from the cluster's own start removes it whole even if the caret stands inside it.
    lo = text_grapheme_boundary(value_, caret_);
    if (lo >= value_.size()) return false;
    hi = text_grapheme_end(value_, lo);
  }
  remove_range(lo, hi);
  return true;
}

std::optional<TextEditState> QuorrelTextInput::edit_state() const {
  if (read_only) return std::nullopt;
  TextEditState s;
  s.text = value_;
  if (composing_ && composing_->first != composing_->second) {
    s.composing = ByteRange{text_char_floor(value_, composing_->first), text_char_floor(value_, composing_->second)};
  }
  s.caret = text_char_floor(value_, caret_);
  // Without a selection the anchor repeats the caret. apply_edit_state reads equal offsets the
  // same way, so a state taken here and handed back unchanged is a no-op.
  s.anchor = anchor_ ? text_char_floor(value_, *anchor_) : s.caret;
  return s;
}

// The masked flag alone decides, so a revealed secret is withheld too. A read-only field also
// gives nothing, through edit_state.
std::optional<qc::TextWithSelection> QuorrelTextInput::surrounding_text() const {
  // A secret never leaves the field for the input method.
  if (masked) return std::nullopt;
  std::optional<TextEditState> s = edit_state();
  if (!s) return std::nullopt;
  qc::TextWithSelection out;
  out.text = std::move(s->text);
  // The offsets are narrowed to 32 bits; capping them first keeps a huge offset from wrapping
  // round to a small one.
  out.selection_start = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::min(s->anchor, s->caret), UINT32_MAX));
  out.selection_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(s->anchor, s->caret), UINT32_MAX));
  return out;
}

// Takes the complete wanted text with its offsets instead of a single change. Pre-edits, commits
// and the return to a base all come through here, and the result tells whether anything differed
// after widening and filtering.
bool QuorrelTextInput::apply_edit_state(TextEditState st) {
  check_not_entered();
  if (read_only) return false;
  // Offsets that do not fit the text as given are clamped before anything.
  st.anchor = std::min<std::uint64_t>(st.anchor, st.text.size());
  st.caret = std::min<std::uint64_t>(st.caret, st.text.size());

  // Deletion widening: one span removed with the caret at its start is
  // widened to whole grapheme clusters of the current value.
  if (st.anchor == st.caret && st.text.size() < value_.size() && daxo::is_valid_utf8(st.text)) {
    const std::uint64_t p = st.caret;
    // q is where the missing span ended in the old value. With 5 bytes before, 3 now and the caret
    // at 2, the span is 2..4. The prefix and suffix comparisons then confirm that nothing else
    // changed.
    const std::uint64_t q = p + (value_.size() - st.text.size());
    const bool one_span = value_.compare(0, p, st.text, 0, p) == 0 &&
                          value_.compare(q, std::string::npos, st.text, p, std::string::npos) == 0;
    // A deletion that overlaps the pre-edit is taken exactly as given, without widening.
    const bool clear_of_composition = !composing_ || q <= composing_->first || p >= composing_->second;
    if (one_span && clear_of_composition) {
      const std::uint64_t wp = text_grapheme_boundary(value_, p);
      const std::uint64_t wq = text_next_grapheme_boundary(value_, q);
      if (wp != p || wq != q) {
        std::string widened = value_;
        widened.erase(wp, wq - wp);
        // The bytes removed beyond the requested span. For 2..4 inside a cluster at 1..4 that is 3
        // - 2 = 1, and composing offsets from p onwards move back by it.
        const std::uint64_t shift = (wq - wp) - (q - p);
        if (st.composing) {
          auto adj = [&](std::uint64_t o) { return o >= p ? (o >= shift ? o - shift : 0) : o; };
          st.composing = ByteRange{adj(st.composing->first), adj(st.composing->second)};
        }
        st.text = std::move(widened);
        st.anchor = st.caret = wp;
      }
    }
  }

  const std::uint64_t c0 = st.composing ? st.composing->first : 0;
  const std::uint64_t c1 = st.composing ? st.composing->second : 0;
  // The filter moves all four offsets along with the text it drops or repairs, and returns them in
  // this order: anchor, caret, composing start, composing end. Without a composition the last two
  // are fillers that are not read.
  FilterResult f = text_input_filter_text(st.text, multiline, char_filter, {st.anchor, st.caret, c0, c1}, no_white_space);
  std::uint64_t anchor = f.offsets[0], caret = f.offsets[1];
  std::optional<ByteRange> composing;
  // If the filter drops the whole pre-edit, such as "ka" in a digits-only field, its two ends
  // coincide and no composition remains. The caret and anchor are then snapped to clusters like
  // those of ordinary text.
  if (st.composing && f.offsets[2] != f.offsets[3]) {
    composing = ByteRange{std::min(f.offsets[2], f.offsets[3]), std::max(f.offsets[2], f.offsets[3])};
  } else {
    anchor = text_grapheme_boundary(f.text, anchor);
    caret = text_grapheme_boundary(f.text, caret);
  }
  const std::optional<std::uint64_t> new_anchor = anchor != caret ? std::optional<std::uint64_t>(anchor) : std::nullopt;
  const bool text_changed = f.text != value_;
  // Compared after filtering, so a state whose differences were all filtered out counts as no
  // change: no notice, and the blink cycle is not restarted.
  if (!text_changed && caret == caret_ && new_anchor == anchor_ && composing == composing_) return false;

  store_value(std::move(f.text), caret, new_anchor, composing);
  if (text_changed) notify_change();
  return true;
}

void QuorrelTextInput::store_value(std::string text, std::uint64_t caret, std::optional<std::uint64_t> anchor,
                                   std::optional<ByteRange> composing) {
  // These comparisons need the old value_ and caret_, so they come before the assignments. New
  // text clears the caret affinity, a move within the same text sets it, and otherwise it is kept.
  if (text != value_) {
    caret_affinity_ = false;
  } else if (caret != caret_) {
    caret_affinity_ = true;
  }
  value_ = std::move(text);
  caret_ = caret;
  anchor_ = anchor;
  anchor_affinity_ = !anchor || caret >= *anchor;
  composing_ = composing;
  drag_unit_range.reset();
  goal_x.reset();
  composition_base_.reset();
  touch();
}

void QuorrelTextInput::set_text_value(std::string v) {
  check_not_entered();
  FilterResult f = text_input_filter_text(v, multiline, char_filter, {}, no_white_space);
  const bool text_changed = f.text != value_;
  const std::uint64_t end = f.text.size();
  // composition_base_ is checked separately from composing_: a pre-edit that was filtered away
  // entirely leaves a base with no composing range, and the owner's write must still end it.
  if (!text_changed && caret_ == end && !anchor_ && !composing_ && !composition_base_) return;
  // No read_only check comes before this: the flag stops the user's edits, not the owner's writes.
  store_value(std::move(f.text), end, std::nullopt, std::nullopt);
  // The owner wrote this text: `on_change` reports the user's edits only,
  // so a pushed value never comes back to its owner as one.
}

bool QuorrelTextInput::copy() const {
  if (masked || !anchor_ || *anchor_ == caret_) return false;
  const std::uint64_t lo = std::min(*anchor_, caret_), hi = std::max(*anchor_, caret_);
  return quorrel_renderer::clipboard_set_text(std::string_view(value_).substr(lo, hi - lo));
}

bool QuorrelTextInput::cut() {
  check_not_entered();
  if (read_only || masked || !anchor_ || *anchor_ == caret_) return false;
  // Nothing is deleted unless the clipboard took the text, so a failed copy does not lose it.
  if (!copy()) return false;
  composition_base_.reset();
  end_composition();
  return delete_selection();
}

bool QuorrelTextInput::paste() {
  check_not_entered();
  if (read_only) return false;
  std::optional<std::string> text = quorrel_renderer::clipboard_get_text();
  if (!text) return false;
  FilterResult f = text_input_filter_text(*text, multiline, char_filter, {}, no_white_space);
  // When nothing survives the filter the selection stays; going on would replace it with an empty
  // string.
  if (f.text.empty()) return false;
  return replace_selection(f.text);
}

// --------------------------------------------------------------- text and the input method

bool QuorrelTextInput::insert_text(std::string_view text) {
  check_not_entered();
  // Taking the base out here means one commit uses it up; the next text is ordinary typing again.
  std::optional<TextEditState> base = std::exchange(composition_base_, std::nullopt);
  if (!base) {
    FilterResult f = text_input_filter_text(text, multiline, char_filter, {}, no_white_space);
    if (f.text.empty()) return false;
    if (!replace_selection(f.text)) return false;
    touch();
    return true;
  }
  // A commit replaces the pre-edit: it is applied to the state from before it.
  const std::string committed = daxo::repair_utf8(text);
  TextEditState s;
  const std::uint64_t lo = std::min(base->anchor, base->caret), hi = std::max(base->anchor, base->caret);
  // With base "xy", caret 1 and "xkay" on show, committing a three-byte character builds the text
  // from "xy" again, so "ka" vanishes, and the caret lands at 1 + 3 = 4. The state has no
  // composing range, which ends the composition.
  s.text = base->text.substr(0, lo) + committed + base->text.substr(hi);
  s.caret = s.anchor = text_char_floor(s.text, lo + committed.size());
  return apply_edit_state(std::move(s));
}

// An empty pre-edit withdraws the current one by restoring the base. The cursor pair holds byte
// offsets within the pre-edit, anchor first and caret second.
bool QuorrelTextInput::set_ime_preedit(std::string_view raw, std::optional<std::array<std::uint32_t, 2>> cursor) {
  check_not_entered();
  // No composition for a secret: its letters come in as plain text.
  if (read_only || masked) return false;
  std::optional<TextEditState> taken = std::exchange(composition_base_, std::nullopt);
  if (raw.empty()) {
    if (!taken) return false;
    return apply_edit_state(std::move(*taken));
  }
  const std::string text = daxo::repair_utf8(raw);
  // The first pre-edit records the state before it; later ones reuse that base, so each replaces
  // the one before: "ka" then "kan" in "xy" gives "xkany", not "xkakany".
  std::optional<TextEditState> base = taken ? std::move(taken) : edit_state();
  // edit_state is empty only for a read-only field, and that case has already returned.
  if (!base) abort_with("editable input state");
  const std::uint64_t lo = std::min(base->anchor, base->caret), hi = std::max(base->anchor, base->caret);
  TextEditState s;
  s.text = base->text.substr(0, lo) + text + base->text.substr(hi);
  s.composing = ByteRange{lo, lo + text.size()};
  // Without a cursor the caret goes to the end of the pre-edit. With one, both offsets are capped
  // and floored to a character start, so {1, 1} in "kan" placed at 1 puts the caret at 2.
  std::uint64_t ca = text.size(), cc = text.size();
  if (cursor) {
    ca = text_char_floor(text, std::min<std::uint64_t>((*cursor)[0], text.size()));
    cc = text_char_floor(text, std::min<std::uint64_t>((*cursor)[1], text.size()));
  }
  s.anchor = lo + ca;
  s.caret = lo + cc;
  const bool r = apply_edit_state(std::move(s));
  // Has to follow apply_edit_state, because store_value clears the base. It is kept even if r is
  // false, so that a commit can still replace a pre-edit that changed nothing.
  composition_base_ = std::move(base);
  return r;
}

// --------------------------------------------------------------- keys

bool QuorrelTextInput::home_end(bool end, bool extend) {
  const std::uint64_t c = text_char_floor(value_, caret_);
  std::uint64_t target;
  if (!end) {
    // Lines here are those between stored line breaks, not wrapped rows. The search starts just
    // before the caret, and offset 0 is handled apart because c - 1 would wrap. In "one\n two"
    // with the caret at 8 it finds the break at 3 and goes to 4.
    const std::size_t lf = c == 0 ? std::string::npos : value_.rfind('\n', c - 1);
    target = lf == std::string::npos ? 0 : lf + 1;
  } else {
    const std::size_t lf = value_.find('\n', c);
    target = lf == std::string::npos ? value_.size() : lf;
  }
  if (target == caret_) return false;
  if (!extend) {
    caret_ = target;
    anchor_.reset();
    drag_unit_range.reset();
    return true;
  }
  if (!anchor_) {
    anchor_affinity_ = caret_affinity_;
    anchor_ = caret_;
  }
  caret_ = text_grapheme_boundary(value_, target);
  // Extending back onto the anchor leaves nothing selected, so the anchor goes.
  if (*anchor_ == caret_) anchor_.reset();
  return true;
}

// Needs an anchor, which is read without a check; on_key_command calls this only with a non-empty
// selection.
bool QuorrelTextInput::collapse_selection(bool to_right) {
  // By screen position through the painted layout; by offset without one.
  const std::uint64_t a = *anchor_, c = caret_;
  bool anchor_is_left = a < c;
  const TextInputDisplayText d = display();
  const qt::TextMeasureRequest req = text_input_layout_request(d.text, req_width_px_, req_height_px_, req_scale_);
  qt::TextVisualQuery qa, qcq;
  qa.caret = qt::position_of_offset(d.text, display_offset(a), anchor_affinity_ ? 1 : 0);
  qcq.caret = qt::position_of_offset(d.text, d.caret, caret_affinity_ ? 1 : 0);
  const auto la = qt::text_visual_layout(req, qa).caret;
  const auto lc = qt::text_visual_layout(req, qcq).caret;
  if (la && lc) {
    // The horizontal position decides, even between different lines; the line index settles equal
    // x. In right-to-left text the larger offset can be the left end.
    if (la->x != lc->x) {
      anchor_is_left = la->x < lc->x;
    } else {
      anchor_is_left = la->line_index < lc->line_index;
    }
  }
  // Left wants the left end and Right the right one. With anchor 1 and caret 2 in "abc", Left
  // takes the anchor and the caret goes to 1, while Right leaves it at 2.
  const bool take_anchor = anchor_is_left != to_right;
  if (take_anchor) {
    caret_ = a;
    caret_affinity_ = anchor_affinity_;
  }
  anchor_.reset();
  drag_unit_range.reset();
  return true;
}

bool QuorrelTextInput::move_vertical(bool up, bool extend) {
  // Without a usable text area there is no layout to move in. Written as a negation, the test also
  // refuses NaN sizes.
  if (!(area_w_px > 1.0f && area_h_px > 1.0f)) return false;
  const TextInputDisplayText d = display();
  const qt::TextMeasureRequest req = text_input_layout_request(d.text, req_width_px_, req_height_px_, req_scale_);
  qt::TextVisualQuery q;
  q.caret = qt::position_of_offset(d.text, d.caret, caret_affinity_ ? 1 : 0);
  const qt::TextVisualLayout l = qt::text_visual_layout(req, q);
  if (!l.caret) return false;
  // Later steps of a run aim at the x of the first one, so passing through a short line does not
  // pull the caret to the left for good.
  const float x = goal_x.value_or(l.caret->x);
  const float step = std::max(l.caret->height, req.line_height);
  float y = l.caret->top + l.caret->height / 2 + (up ? -step : step);
  // Aims at the middle of the neighbouring line, kept within the text. On the first line with
  // height 20, Up aims at 10 - 20 = -10, is clamped to 0 and hits the same line.
  y = std::clamp(y, 0.0f, std::max(l.text_height, req.line_height));
  const qt::TextPosition hit = qt::text_hit_test_offset(req, x, y);
  std::uint64_t shown = d.text.size();
  std::uint8_t aff = 1;
  if (hit.affinity != qt::kNoAffinity) {
    shown = qt::line_column_to_offset(d.text, hit);
    aff = hit.affinity;
  }
  // The hit is an offset into the shown text, which for a hidden value counts stars, so it is
  // mapped back and then snapped to a cluster.
  const std::uint64_t off = text_grapheme_boundary(value_, value_offset(shown));
  if (off == caret_ && (aff != 0) == caret_affinity_) return false;
  goal_x = x;
  if (extend) {
    if (!anchor_) anchor_ = caret_, anchor_affinity_ = caret_affinity_;
  } else {
    anchor_.reset();
    drag_unit_range.reset();
  }
  caret_ = off;
  caret_affinity_ = aff != 0;
  if (anchor_ && *anchor_ == caret_) anchor_.reset();
  return true;
}

bool QuorrelTextInput::on_key_command(std::uint8_t code) {
  check_not_entered();
  bool handled = false;
  bool keep_goal = false;
  // Taken before the switch, while the anchor and caret are still as they were when the key
  // arrived.
  const bool has_sel = anchor_ && *anchor_ != caret_;
  switch (code) {
    case qc::kKeyBackspace:
    case qc::kKeyDelete:
      handled = delete_backward(code == qc::kKeyDelete);
      break;
    case qc::kKeyEnter:
      if (multiline) {
        handled = !read_only && replace_selection("\n");
      } else {
        if (on_submit) {
          // The inner scope ends the Guard as soon as the callback returns. Enter counts as
          // handled in a single-line field even without an on_submit.
          Guard g(*this);
          on_submit(value_);
        }
        handled = true;
      }
      break;
    case qc::kKeyEscape:
      // A composition that reaches us with its Escape is given up: the text
      // returns to what it was before it. Only an Escape the field does not
      // use goes on to close the dialog around it.
      if (std::optional<TextEditState> base = std::exchange(composition_base_, std::nullopt)) {
        (void)apply_edit_state(std::move(*base));
        // The key is used up even if restoring changed nothing, as when the filter had dropped the
        // whole pre-edit.
        handled = true;
      } else if (has_sel) {
        anchor_.reset();
        drag_unit_range.reset();
        handled = true;
      }
      break;
    case qc::kKeyLeft:
    case qc::kKeyRight:
      if (has_sel) {
        handled = collapse_selection(code == qc::kKeyRight);
      } else {
        handled = qt::text_input_caret_step_visual(*this, code == qc::kKeyRight ? 1 : 0, false, theme_);
        drag_unit_range.reset();
      }
      break;
    case qc::kKeyShiftLeft:
    case qc::kKeyShiftRight: {
      const auto before = anchor_;
      // A change of the anchor also counts as handled, even if the step itself reports no move.
      handled = qt::text_input_caret_step_visual(*this, code == qc::kKeyShiftRight ? 1 : 0, true, theme_) ||
                before != anchor_;
      break;
    }
    case qc::kKeyUp:
    case qc::kKeyDown:
    case qc::kKeyShiftUp:
    case qc::kKeyShiftDown:
      // A single-line field leaves these keys unhandled, so the caller can use them.
      if (multiline) {
        handled = move_vertical(code == qc::kKeyUp || code == qc::kKeyShiftUp,
                                code == qc::kKeyShiftUp || code == qc::kKeyShiftDown);
        keep_goal = true;
      }
      break;
    case qc::kKeyHome:
    case qc::kKeyEnd:
      handled = home_end(code == qc::kKeyEnd, false);
      break;
    case qc::kKeyShiftHome:
    case qc::kKeyShiftEnd:
      handled = home_end(code == qc::kKeyShiftEnd, true);
      break;
    case qc::kKeySelectAll:
      if (!value_.empty()) {
        // Pressing it again with everything already selected reports unhandled, so the blink cycle
        // is not restarted.
        const bool all = anchor_ == 0u && caret_ == value_.size() && !caret_affinity_;
        anchor_ = 0;
        caret_ = value_.size();
        caret_affinity_ = false;
        anchor_affinity_ = true;
        handled = !all;
      }
      break;
    case qc::kKeyCopy:
      handled = copy();
      break;
    case qc::kKeyCut:
      handled = cut();
      break;
    case qc::kKeyPaste:
      handled = paste();
      break;
    default:
      break;
  }
  if (handled) {
    // Any other handled key ends the vertical run, and the next Up or Down takes a fresh x from
    // the caret.
    if (!keep_goal) goal_x.reset();
    touch();
  }
  return handled;
}

// --------------------------------------------------------------- focus and blink

bool QuorrelTextInput::set_focused(bool f) {
  if (focused == f) return false;
  focused = f;
  scroll_to_caret = focused && window_focused;
  if (!f) {
    composition_base_.reset();
    // The pre-edit's letters stay in the value. No notice is due, because on_change was told when
    // the pre-edit was applied.
    end_composition();
    if (!keeps_selection_on_blur) {
      anchor_.reset();
      drag_unit_range.reset();
    }
  }
  caret_blink_start = clock_();
  return true;
}

bool QuorrelTextInput::set_window_focused(bool f) {
  if (window_focused == f) return false;
  window_focused = f;
  // Unlike losing the field's focus, a window change leaves the composition and the selection as
  // they are.
  scroll_to_caret = focused && window_focused;
  caret_blink_start = clock_();
  return true;
}

namespace {
// Half a blink cycle, 530 ms. It must match the 530 in caret_visible, or the repaint would not
// fall on the moment the caret changes.
constexpr std::uint64_t kBlinkNs = 530'000'000;

// Nanoseconds from `a` to `b`; none when `b` is earlier.
std::optional<std::uint64_t> nanos_between(Instant a, Instant b) {
  if (b < a) return std::nullopt;
  // b.nanos is added before a.nanos is taken away, so the unsigned sum does not dip below zero:
  // from 1.9 s to 2.1 s it is 1000 + 100 - 900 = 200 ms.
  return (b.secs - a.secs) * 1'000'000'000ull + b.nanos - a.nanos;
}
}  // namespace

bool QuorrelTextInput::caret_visible(Instant now) const {
  const std::uint64_t elapsed = nanos_between(caret_blink_start, now).value_or(0);
  // Even half cycles show the caret: 0 to 529 ms visible, 530 to 1059 hidden. A time before the
  // start counts as 0, so the caret shows.
  return (elapsed / 1'000'000 / 530) % 2 == 0;
}

std::optional<Instant> QuorrelTextInput::next_repaint_deadline() const {
  // Without both focuses, or with a selection, there is no blink to wake up for.
  if (!focused || !window_focused || (anchor_ && *anchor_ != caret_)) return std::nullopt;
  const std::uint64_t elapsed = nanos_between(caret_blink_start, clock_()).value_or(0);
  // Gives the next change strictly after now: at exactly 530 ms the deadline is 1060 ms, not the
  // present moment, which would ask for repaints without end.
  const std::uint64_t next = (elapsed / kBlinkNs + 1) * kBlinkNs;
  return qc::instant_add_nanos(caret_blink_start, next);
}

std::optional<float> QuorrelTextInput::dialog_row_height() const {
  if (multiline) return 104.0f;
  return std::max(theme_.dialog_button_height, 1.0f);
}

// --------------------------------------------------------------- the secret query

bool is_text_input(const qc::QuorrelWidget& w) { return w.type_id() == qc::widget_type_id<QuorrelTextInput>(); }

bool controller_focused_holds_secret(qc::Controller& c) {
  if (!c.focused) return false;
  const qc::QuorrelWidget* w = c.widget(*c.focused);
  // The type check is what makes the static_cast below valid. The answer then depends on masked
  // alone, so a revealed secret still counts as one.
  if (w == nullptr || !is_text_input(*w)) return false;
  return static_cast<const QuorrelTextInput*>(w)->masked;
}

}  // namespace daxo::quorrel_widgets::quorrel_text_input
