// Date and time picker geometry, pointer input, painting and the date
// dialog body.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"

namespace daxo::quorrel_widgets::quorrel_date_time_picker {

namespace qc = quorrel_controller;
namespace ov = quorrel_overlay::runtime;

namespace {

std::array<float, 2> frame_size(const LayoutRect& local, const ViewportMetrics& m) {
  return frame_logical_size(local, m);
}
std::array<float, 2> frame_point(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return frame_logical_point(p, local, m);
}
LayoutRect to_units(float x, float y, float w, float h, const LayoutRect& local, const ViewportMetrics& m) {
  return frame_logical_rect_units(x, y, w, h, local, m);
}

// Relative column widths, which column_rect divides by their sum, so only the ratios matter. Date
// adds up to 3.00, which gives its first column 0.78 / 3 = 26 % of the room. The zeros fill slots
// the mode has no column for.
std::array<float, 3> weights(DateTimePickerMode mode) {
  switch (mode) {
    case DateTimePickerMode::Date: return {0.78f, 0.96f, 1.26f};
    case DateTimePickerMode::MonthYear: return {0.96f, 1.26f, 0};
    case DateTimePickerMode::Year: return {1.26f, 0, 0};
    case DateTimePickerMode::Time24: return {0.88f, 0.88f, 0};
    case DateTimePickerMode::Time12: return {0.84f, 0.88f, 0.68f};
  }
  return {1, 0, 0};
}

std::uint32_t with_alpha(std::uint32_t packed, float factor) { return packed_with_alpha(packed, factor); }

std::string two_digits(std::int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

// Works in logical units. The side padding shrinks in steps with the frame width, while top and
// bottom stay at 10: a 240 x 180 frame gives x 6, y 10 and an area of 228 x 160. max_keep holds
// the size at zero for frames smaller than the padding.
QuorrelDateTimePicker::Rect QuorrelDateTimePicker::content_area(float w, float h) const {
  const float p = w <= 180.0f ? 4.0f : w <= 260.0f ? 6.0f : w <= 360.0f ? 8.0f : 10.0f;
  return {p, 10.0f, max_keep(w - 2.0f * p, 0.0f), max_keep(h - 20.0f, 0.0f)};
}

// W is the width of the content area, not of the frame, so the side padding is already off when
// the thresholds are compared.
float QuorrelDateTimePicker::column_gap(float W) const {
  const std::size_t n = kinds_.size();
  if (n == 2) return W <= 170.0f ? 3.0f : W <= 240.0f ? 4.0f : style.wide_gap;
  if (n >= 3) return W <= 210.0f ? 3.0f : W <= 270.0f ? 4.0f : style.wide_gap;
  return 0.0f;
}

// Takes the gaps off first and shares the rest by weight. A Date picker with a content width of
// 228 has two gaps of 4 and 220 left: the columns are 57.2, 70.4 and 92.4 wide and start at 6,
// 67.2 and 141.6. Painting and hit testing both use this result, so they stay in step.
QuorrelDateTimePicker::Rect QuorrelDateTimePicker::column_rect(std::size_t k, const Rect& c) const {
  const std::size_t n = kinds_.size();
  const auto wt = weights(mode_);
  float sum = 0;
  for (std::size_t i = 0; i < n && i < 3; ++i) sum += wt[i];
  // Keeps the division below defined when there are no columns and the sum is 0.
  sum = std::max(sum, 1.0f);
  const float g = n > 1 ? column_gap(c.w) : 0.0f;
  // With no columns n - 1 wraps round to a huge value, but g is 0 in that case and so is the
  // product.
  const float room = max_keep(c.w - static_cast<float>(n - 1) * g, 0.0f);
  float x = c.x;
  for (std::size_t i = 0; i < k && i < 3; ++i) x += wt[i] / sum * room + g;
  return {x, c.y, k < 3 ? wt[k] / sum * room : 0.0f, c.h};
}

// Only the columns themselves count: a point in a gap or in the padding gives nullopt, so press
// ignores it and wheel_at keeps the current column.
std::optional<std::size_t> QuorrelDateTimePicker::column_at(Vec2 p, const LayoutRect& local,
                                                            const ViewportMetrics& m) const {
  const auto [w, h] = frame_size(local, m);
  const auto [px, py] = frame_point(p, local, m);
  const Rect c = content_area(w, h);
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    const Rect r = column_rect(k, c);
    if (px >= r.x && px <= r.x + r.w && py >= r.y && py <= r.y + r.h) return k;
  }
  return std::nullopt;
}

// Physical pixels, growing downward from the top of the frame. press, drag and release compare
// these heights with a row height that is also multiplied by the scale.
float QuorrelDateTimePicker::pointer_height_px(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const {
  return frame_point(p, local, m)[1] * m.scale;
}

// Starts a drag that drag, release and cancel_press rely on: it records the column, the pointer
// height and the position at that moment. Later positions are worked out from this start and not
// added up step by step.
bool QuorrelDateTimePicker::press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  if (!enabled_) return false;
  const auto k = column_at(p, local, m);
  if (!k) return false;
  ensure_columns();
  // Clearing start stops a running motion where it stands, so the column can be caught between two
  // items and drag_start_ may be fractional.
  motions_[*k].start.reset();
  active_ = *k;
  wheel_remainder_ = 0;
  const Instant t = now();
  // Every slot gets the press sample although only one counts, so nothing from an earlier drag is
  // left in the array.
  for (auto& s : samples_) s = DragSample{t, positions_[*k]};
  sample_count_ = 1;
  drag_column_ = *k;
  press_height_px_ = pointer_height_px(p, local, m);
  drag_start_ = positions_[*k];
  moved_ = false;
  return true;
}

bool QuorrelDateTimePicker::drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  if (!enabled_ || !dragging()) return false;
  // The lower limit of 1 px keeps the divisions by row_px finite for a tiny row height or scale.
  const float row_px = max_keep(style.row_height * m.scale, 1.0f);
  const float rows = (pointer_height_px(p, local, m) - press_height_px_) / row_px;
  // More than 3 physical pixels from the press turns the tap into a drag. moved_ is not cleared on
  // the way back, so returning to the press point does not make it a tap again.
  if (std::fabs(rows) > 3.0f / row_px) moved_ = true;
  // The content follows the pointer, hence the minus: with 40 px rows, 10 px upward is -0.25 rows
  // and raises the position by 0.25.
  const float pos = clamp_position(drag_column_, drag_start_ - rows);
  const DragSample sample{now(), pos};
  if (sample_count_ < samples_.size()) {
    samples_[sample_count_++] = sample;
  } else {
    // Once full, the array works as a sliding window: the rotation brings the oldest sample to the
    // back, where the new one overwrites it, and the rest stay in time order.
    std::rotate(samples_.begin(), samples_.begin() + 1, samples_.end());
    samples_.back() = sample;
  }
  positions_[drag_column_] = pos;
  commit_columns();
  return true;
}

// Ends the gesture in one of two ways. After a drag the column runs on by its velocity to a whole
// item; after a tap the touched row moves to the centre. The column, moved_ and the velocity are
// read before end_drag is called.
bool QuorrelDateTimePicker::release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  if (!enabled_ || !dragging()) return false;
  const std::size_t k = drag_column_;
  const bool fling = moved_;
  const float velocity = fling ? fling_velocity() : 0.0f;
  end_drag();
  active_ = k;
  const bool is_bounded = bounded(kinds_[k]);
  if (fling) {
    const float start = clamp_position(k, positions_[k]);
    // The velocity sets how far the column runs on, and rounding picks the item it stops at: from
    // 4.3 with a velocity of 6 the sum is about 7.3, so the target is 7 before clamping.
    const float target = clamp_position(k, std::round(start + velocity / 2.0024805f));
    // Both limits must hold to skip the animation. A slow release at 4.3 is still 0.3 away from
    // item 4 and gets a motion to settle there.
    if (std::fabs(velocity) < 0.7f && std::fabs(target - start) < 0.03f) {
      positions_[k] = clamp_position(k, std::round(start));
      motions_[k].start.reset();
    } else {
      start_motion(k, start, target, velocity);
    }
  } else {
    const auto [w, h] = frame_size(local, m);
    const Rect c = content_area(w, h);
    const float row_px = max_keep(style.row_height * m.scale, 1.0f);
    const float centre_px = (c.y + c.h / 2.0f) * m.scale;
    // Whole rows between the pointer and the centre band, positive below it. With 40 px rows, a
    // tap 75 px below the centre is 1.875 rows, rounded to 2, so position 4 goes to 6.
    const float rows = std::round((pointer_height_px(p, local, m) - centre_px) / row_px);
    // The target is a whole item: a tap after a small movement, or one that
    // stopped a motion half-way, must not leave the column between items.
    const float whole = std::round(positions_[k] + rows);
    // An unbounded column keeps a target below zero or past the last item, so it moves on in the
    // tapped direction; paint wraps the index for the label.
    const float target = is_bounded ? clamp_position(k, whole) : whole;
    if (std::fabs(positions_[k] - target) > 0.03f) {
      start_motion(k, positions_[k], target, 0.0f);
    } else {
      positions_[k] = target;
    }
  }
  commit_columns();
  return true;
}

// Drops the gesture without a fling or a tap: the column only settles on the item nearest to where
// the drag left it. Unlike press, drag and release, this does not look at enabled_.
bool QuorrelDateTimePicker::cancel_press() {
  guard_reentry();
  if (!dragging()) return false;
  const std::size_t k = drag_column_;
  end_drag();
  const float target = clamp_position(k, std::round(positions_[k]));
  if (!motions_[k].start && std::fabs(target - positions_[k]) > 0.03f) start_motion(k, positions_[k], target, 0.0f);
  commit_columns();
  return true;
}

// Only chooses the column that the wheel acts on and does not scroll. The remainder is cleared on
// a change, so a part step gathered over one column does not carry over to the next.
void QuorrelDateTimePicker::wheel_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  if (!enabled_) return;
  const auto k = column_at(p, local, m);
  if (k && *k != active_) {
    active_ = *k;
    wheel_remainder_ = 0;
  }
}

PaintList QuorrelDateTimePicker::paint(const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  // Must come before positions_ is read below, so that the rows are drawn where their motions
  // stand now.
  step_motions();
  PaintList list;
  const auto [w, h] = frame_size(local, m);
  const Rect c = content_area(w, h);

  const SurfaceStyle surface = linear_surface(style.surface);
  quorrel_renderer::paint_push_box_shadow(list, local, m, surface);
  paint_surface_fill(list, local, m, surface);
  paint_surface_border(list, local, m, surface);
  quorrel_renderer::paint_box(list, to_units(c.x, c.y + c.h / 2.0f - style.row_height / 2.0f, c.w, style.row_height, local, m),
                              m, linear_rgba(style.band_fill), linear_box(style.band_box));

  // Rows, dividers and fades in a group clipped to the frame less 1 px at the
  // sides and 2 px at the top and bottom (same centre as the frame).
  auto group = std::make_unique<PaintList>();
  // The group's own frame has its centre at the origin, because the child's placement carries
  // local.center. Using local for the rows would add that offset twice.
  const LayoutRect frame{{0, 0}, local.size};
  const float row = style.row_height;
  // Rows to try on each side of the centre, one more than fits, so that a partly scrolled row is
  // not missing at the edge. A height of 160 with rows of 40 gives 2 + 1 = 3.
  const std::int64_t u = std::max<std::int64_t>(
      static_cast<std::int64_t>(style.min_rows / 2 + 1),
      static_cast<std::int64_t>(ceil_saturate_i32(c.h / row / 2.0f)) + 1);
  const float centre_y = c.y + c.h / 2.0f;
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    const PickerColumnKind kind = kinds_[k];
    const Rect col = column_rect(k, c);
    const std::int64_t n = item_count(kind);
    const bool is_bounded = bounded(kind);
    const float P = is_bounded ? clamp_keep(positions_[k], 0.0f, static_cast<float>(n - 1)) : positions_[k];
    const std::int64_t R = round_saturate_i32(P);
    for (std::int64_t Y = -u; Y <= u; ++Y) {
      const std::int64_t I = R + Y;
      if (is_bounded && (I < 0 || I >= n)) continue;
      // The remainder in C++ keeps the sign of I, so n is added before the second one: with 12
      // items, index -1 becomes 11.
      const std::int64_t label_i = is_bounded ? I : ((I % n) + n) % n;
      const float d = static_cast<float>(I) - P;
      if (std::fabs(d) > static_cast<float>(u) + 0.65f) continue;
      const float row_centre = centre_y + d * row;
      if (row_centre + row / 2.0f < c.y || row_centre - row / 2.0f > c.y + c.h) continue;
      std::uint32_t colour;
      const bool centre = std::fabs(d) < 0.5f;
      if (centre) {
        colour = style.centre_text;
      } else {
        // Rows fade with their distance from the centre, down to a floor of 0.18. With u = 3, a
        // row at distance 1 gets 1 - 1 / 3.5 = 0.71, and one at distance 2 gets 0.9 * 0.43 = 0.39.
        const float f = clamp_keep(1.0f - std::fabs(d) / (static_cast<float>(u) + 0.5f), 0.0f, 1.0f);
        colour = std::fabs(d) <= 1.35f ? with_alpha(style.near_text, std::max(f, 0.18f))
                                       : with_alpha(style.far_text, std::min(1.0f, std::max(0.9f * f, 0.18f)));
      }
      if (!enabled_) colour = with_alpha(colour, 0.6f);
      std::string label;
      switch (kind) {
        case PickerColumnKind::Day: label = two_digits(label_i + 1); break;
        case PickerColumnKind::Month:
          label = std::string(texts.month_short_names[static_cast<std::size_t>(std::clamp<std::int64_t>(label_i, 0, 11))]);
          break;
        case PickerColumnKind::Year: label = std::to_string(std::int64_t{min_year} + label_i); break;
        case PickerColumnKind::Hour24: label = two_digits(label_i); break;
        // Item 0 is shown as 12 and the others as their own number.
        case PickerColumnKind::Hour12: label = two_digits(label_i == 0 ? 12 : label_i); break;
        // Items count steps, not minutes: with a step of 5, item 9 reads 45.
        case PickerColumnKind::Minute: label = two_digits(label_i * step()); break;
        case PickerColumnKind::AmPm: label = std::string(label_i == 0 ? texts.am : texts.pm); break;
      }
      TextPaintItem item;
      item.text = std::move(label);
      item.rect = to_units(col.x, row_centre - row / 2.0f, col.w, row, frame, m);
      item.font_size = style.font_size;
      item.line_height = style.line_height;
      item.colour = colour;
      item.weight = centre ? 2 : 0;
      item.align = 2;
      item.vertical_align = 2;
      paint_text_layout(std::move(item), *group, m);
    }
    if (k + 1 < kinds_.size()) {
      const float g = column_gap(c.w);
      const LayoutRect r = to_units(col.x + col.w + g / 2.0f - 0.5f, c.y, 1.0f, c.h, frame, m);
      auto rect = qc::plain_fill(r.center.x, r.center.y, r.size.x, r.size.y, linear_rgba(style.divider));
      rect.layer = 1;  // fill layer 1 is drawn after the surface's rounded box
      qc::paint_push_rect(rect, *group);
    }
  }
  const float depth = 1.6f * row;
  const float band = depth / 14.0f;
  // Builds a fade at the top and bottom from 14 strips each. The alpha falls with the square of a:
  // full at the edge, a quarter at i = 7, almost nothing in the last strip.
  for (int i = 0; i < 14; ++i) {
    const float a = (1.0f - static_cast<float>(i) / 14.0f);
    auto colour = style.panel;
    colour[3] *= a * a;
    const auto lin = linear_rgba(colour);
    for (const float y : {c.y + static_cast<float>(i) * band, c.y + c.h - static_cast<float>(i + 1) * band}) {
      const LayoutRect r = to_units(c.x, y, c.w, band, frame, m);
      auto rect = qc::plain_fill(r.center.x, r.center.y, r.size.x, r.size.y, lin);
      rect.layer = 4;  // fill layer 4 is drawn after the glyphs, so rows fade under it
      qc::paint_push_rect(rect, *group);
    }
  }
  qc::PaintChild child;
  child.list = std::move(group);
  const float inset_w = units_x(2.0f, m), inset_h = units_y(4.0f, m);
  child.placement = {local.center.x, local.center.y, std::max(local.size.x - inset_w, 0.0f),
                     std::max(local.size.y - inset_h, 0.0f)};
  child.clip = 1;
  list.children.push_back(std::move(child));

  // kinds_ must not be empty here, since the size - 1 below would wrap.
  if (focused_ && enabled_ && !kinds_.empty()) {
    // The keyboard's column: a ring around its centre item.
    const Rect col = column_rect(std::min(active_, kinds_.size() - 1), c);
    const LayoutRect ring = to_units(col.x, c.y + c.h / 2.0f - style.row_height / 2.0f, col.w, style.row_height, local, m);
    const float r = std::max(style.band_box.radii[0], 0.0f);
    qc::paint_push_rounded_rect(list, ring, m, {r, r, r, r}, {0, 0, 0, 0}, linear_rgba(style.focus_ring), 2.0f,
                                {1, 1, 1, 1}, 0);
  }

  if (!enabled_) {
    float v = (style.outline[0] + style.outline[1] + style.outline[2]) / 3.0f;
    const auto& bg = style.base_background;
    // On a dark background the grey moves halfway to white, for example from 0.2 to 0.6.
    if ((bg[0] + bg[1] + bg[2]) / 3.0f < 0.5f) v = (v + 1.0f) / 2.0f;
    quorrel_renderer::BoxStyle veil;
    veil.radii = style.surface.border.radii;
    // The veil lies over the rows, so it goes in a fragment after the group.
    auto over = std::make_unique<PaintList>();
    quorrel_renderer::paint_box(*over, frame, m, linear_rgba({v, v, v, 0.24f}), veil);
    qc::PaintChild veil_child;
    veil_child.list = std::move(over);
    veil_child.placement = {local.center.x, local.center.y, local.size.x, local.size.y};
    veil_child.isolated = 1;
    list.children.push_back(std::move(veil_child));
  }
  return list;
}

ov::DialogRefresher date_picker_dialog_body(ov::DialogContext& ctx, const quorrel_input_button::DateCell& cell,
                                            const calendar::CalendarTexts& texts) {
  return date_picker_dialog_body_timed(ctx, cell, texts, system_clock());
}

ov::DialogRefresher date_picker_dialog_body_timed(ov::DialogContext& ctx, const quorrel_input_button::DateCell& cell,
                                                  const calendar::CalendarTexts& texts, WidgetClock clock) {
  {
    // The enclosing block ends this mutable borrow before ctx.cells is borrowed again below.
    auto cells = ctx.cells.borrow_mut();
    cells->preferred_height = 156.0f;
    cells->fixed_height = false;
  }
  auto picker = std::make_unique<QuorrelDateTimePicker>(DateTimePickerMode::Date, std::move(clock));
  picker->texts = texts;
  picker->set_value(*cell.borrow());
  // Set after set_value, so loading the first value cannot write back through it. The lambda holds
  // its own copy of the cell handle, because the picker outlives this call.
  picker->on_change = SharedCell<DateTimeChange>(
      [cell](const DateTimeValue& v, DateTimePickerMode) { *cell.borrow_mut() = v; });
  // Ownership of the picker moves away here; from now on it is reached by id only.
  const qc::WidgetId id =
      qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{{0, 0}, {0, 0}}, {}, std::move(picker));
  ctx.cells.borrow_mut()->content_root = id;
  // The dialog body does not lay out its children: the picker is given the
  // body's whole frame on every pass.
  return ov::dialog_fill_body_refresher(id, 156.0f);
}

void date_time_picker_install_dialog_body() {
  quorrel_input_button::input_button_set_date_picker_content(&date_picker_dialog_body);
}

}  // namespace daxo::quorrel_widgets::quorrel_date_time_picker
