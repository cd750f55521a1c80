#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"

#include "quorrel_controller/input.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorrel_base/abort.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets::quorrel_date_time_picker {

namespace {

constexpr float kSettleDistance = 0.03f;
constexpr float kSettleSpeed = 0.7f;
constexpr float kWheelUnit = 0.12f;
constexpr double kFlingTimeScale = 2.0024805;

// Seconds from `a` to `b` (negative when b is earlier), in double.
double seconds_between(Instant a, Instant b) {
  return static_cast<double>(static_cast<std::int64_t>(b.secs) - static_cast<std::int64_t>(a.secs)) +
         (static_cast<double>(b.nanos) - static_cast<double>(a.nanos)) * 1e-9;
}

std::int64_t wrap_index(std::int64_t i, std::int64_t n) {
  if (n <= 0) return 0;
  const std::int64_t r = i % n;
  return r < 0 ? r + n : r;
}

quorrel_controller::Rgba rgba_of(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

DateTimePickerStyle style_from_theme() {
  const auto t = daxo_app_shared::appthemes::current_theme();
  const float radius = std::max(t.corner_radius, 0.0f);  // NaN gives 0
  DateTimePickerStyle s;
  const auto accent = rgba_of(t.accent);
  s.band_box = solid_box(accent, 1.0f, std::max(0.0f, radius - 1.0f));
  s.band_fill = {t.menu_selected_fill.r, t.menu_selected_fill.g, t.menu_selected_fill.b, 0.96f};
  const auto outline = rgba_of(t.panel_border);
  s.divider = {outline[0], outline[1], outline[2], 0.9f};
  s.surface.fill_tag = 1;
  s.surface.fill = rgba_of(t.panel_fill);
  s.surface.border = solid_box(outline, 1.0f, radius);
  s.centre_text = t.text.word;
  s.near_text = t.text.word;
  s.far_text = t.text_muted.word;
  s.panel = rgba_of(t.panel_fill);
  s.outline = outline;
  s.base_background = rgba_of(t.surface);
  s.focus_ring = accent;
  return s;
}

}  // namespace

std::int32_t days_in_month(std::int32_t year, std::int32_t month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: {
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      return leap ? 29 : 28;
    }
    default: return 31;
  }
}

std::vector<PickerColumnKind> mode_columns(DateTimePickerMode mode) {
  using K = PickerColumnKind;
  switch (mode) {
    case DateTimePickerMode::Date: return {K::Day, K::Month, K::Year};
    case DateTimePickerMode::MonthYear: return {K::Month, K::Year};
    case DateTimePickerMode::Year: return {K::Year};
    case DateTimePickerMode::Time24: return {K::Hour24, K::Minute};
    case DateTimePickerMode::Time12: return {K::Hour12, K::Minute, K::AmPm};
  }
  return {};
}

QuorrelDateTimePicker::QuorrelDateTimePicker(DateTimePickerMode mode, WidgetClock clock)
    : style(style_from_theme()), mode_(mode), clock_(std::move(clock)), kinds_(mode_columns(mode)) {
  sync_columns_to_value();
}

quorrel_controller::TypeId128 QuorrelDateTimePicker::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelDateTimePicker>();
}

void QuorrelDateTimePicker::guard_reentry() const {
  if (in_callback_) abort_with("date and time picker re-entered from its change callback");
}

std::int32_t QuorrelDateTimePicker::step() const {
  return minute_step <= 0 ? 1 : std::min(minute_step, 30);
}

std::uint32_t QuorrelDateTimePicker::item_count(PickerColumnKind kind) const {
  switch (kind) {
    case PickerColumnKind::Day: return static_cast<std::uint32_t>(days_in_month(live_.year, live_.month));
    case PickerColumnKind::Month: return 12;
    case PickerColumnKind::Year: {
      const std::int64_t n = static_cast<std::int64_t>(max_year) - min_year + 1;
      return n < 1 ? 1u : static_cast<std::uint32_t>(std::min<std::int64_t>(n, 0xFFFFFFFF));
    }
    case PickerColumnKind::Hour24: return 24;
    case PickerColumnKind::Hour12: return 12;
    case PickerColumnKind::Minute: return static_cast<std::uint32_t>(60 / step());
    case PickerColumnKind::AmPm: return 2;
  }
  return 1;
}

bool QuorrelDateTimePicker::bounded(PickerColumnKind kind) const {
  switch (kind) {
    case PickerColumnKind::Hour24:
    case PickerColumnKind::Hour12:
    case PickerColumnKind::Minute: return clamp;
    default: return true;
  }
}

float QuorrelDateTimePicker::clamp_position(std::size_t k, float p) const {
  if (!bounded(kinds_[k])) return p;
  return clamp_keep(p, 0.0f, static_cast<float>(item_count(kinds_[k])) - 1.0f);
}

bool QuorrelDateTimePicker::settling() const {
  return std::any_of(motions_.begin(), motions_.end(), [](const PickerMotion& m) { return m.start.has_value(); });
}

void QuorrelDateTimePicker::ensure_columns() {
  positions_.resize(kinds_.size(), 0.0f);
  motions_.resize(kinds_.size());
  if (!kinds_.empty() && active_ >= kinds_.size()) active_ = kinds_.size() - 1;
}

DateTimeValue QuorrelDateTimePicker::normalise(DateTimeValue v) const {
  v.year = std::clamp(v.year, min_year, max_year);
  if (v.month == 0) v.month = 1;
  if (v.month < 0 || v.month > 12) v.month = 12;  // negative reads as a huge unsigned month
  if (mode_ == DateTimePickerMode::MonthYear || mode_ == DateTimePickerMode::Year) {
    v.day = 1;
    if (mode_ == DateTimePickerMode::Year) v.month = 1;
  } else {
    const std::int32_t len = days_in_month(v.year, v.month);
    if (v.day == 0) v.day = 1;
    if (v.day < 0 || v.day > len) v.day = len;
  }
  if (v.hour < 0 || v.hour > 23) v.hour = 23;
  const std::int32_t s = step();
  v.minute = std::min(v.minute / s * s, 59 - 59 % s);
  return v;
}

void QuorrelDateTimePicker::end_drag() {
  samples_ = {};
  sample_count_ = 0;
  moved_ = false;
}

void QuorrelDateTimePicker::make_idle() {
  for (auto& m : motions_) m.start.reset();
}

void QuorrelDateTimePicker::sync_columns_to_value() {
  ensure_columns();
  if (min_year > max_year) {
    abort_with("min > max. min = " + std::to_string(min_year) + ", max = " + std::to_string(max_year));
  }
  live_ = normalise(live_);
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    float p = 0;
    switch (kinds_[k]) {
      case PickerColumnKind::Day: p = static_cast<float>(live_.day - 1); break;
      case PickerColumnKind::Month: p = static_cast<float>(live_.month - 1); break;
      case PickerColumnKind::Year: p = static_cast<float>(static_cast<std::int64_t>(live_.year) - min_year); break;
      case PickerColumnKind::Hour24: p = static_cast<float>(live_.hour); break;
      case PickerColumnKind::Hour12: p = static_cast<float>(live_.hour % 12); break;
      case PickerColumnKind::Minute: p = static_cast<float>(live_.minute / step()); break;
      case PickerColumnKind::AmPm: p = live_.hour >= 12 ? 1.0f : 0.0f; break;
    }
    positions_[k] = p;
  }
  make_idle();
  end_drag();
  last_reported_ = live_;
}

void QuorrelDateTimePicker::set_value(DateTimeValue v) {
  guard_reentry();
  ensure_columns();
  if (min_year > max_year) {
    abort_with("min > max. min = " + std::to_string(min_year) + ", max = " + std::to_string(max_year));
  }
  const DateTimeValue n = normalise(v);
  if (!(n == live_)) {
    live_ = n;
    end_drag();
    make_idle();
  }
  sync_columns_to_value();
}

void QuorrelDateTimePicker::set_enabled(bool on) {
  guard_reentry();
  if (on == enabled_) return;
  enabled_ = on;
  if (!on) {
    end_drag();
    wheel_remainder_ = 0;
    make_idle();
    sync_columns_to_value();
  }
}

bool QuorrelDateTimePicker::commit_columns() {
  ensure_columns();
  DateTimeValue v = live_;
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    if (mode_ == DateTimePickerMode::Date && kinds_[k] == PickerColumnKind::Day) continue;
    order.push_back(k);
  }
  if (mode_ == DateTimePickerMode::Date) {
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      if (kinds_[k] == PickerColumnKind::Day) order.push_back(k);
    }
  }
  for (const std::size_t k : order) {
    const PickerColumnKind kind = kinds_[k];
    // The day count depends on the value as visited so far.
    live_ = v;
    const std::int64_t n = item_count(kind);
    std::int64_t i;
    if (bounded(kind)) {
      positions_[k] = clamp_keep(positions_[k], 0.0f, static_cast<float>(n - 1));
      i = round_saturate_i32(positions_[k]);
    } else {
      i = wrap_index(round_saturate_i32(positions_[k]), n);
    }
    const auto ii = static_cast<std::int32_t>(std::clamp<std::int64_t>(i, INT32_MIN, INT32_MAX));
    switch (kind) {
      case PickerColumnKind::Day: v.day = ii + 1; break;
      case PickerColumnKind::Month: v.month = ii + 1; break;
      case PickerColumnKind::Year:
        v.year = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{min_year} + ii, INT32_MIN, INT32_MAX));
        break;
      case PickerColumnKind::Hour24: v.hour = ii; break;
      case PickerColumnKind::Hour12: {
        const std::int32_t h = ii == 0 ? 12 : ii;
        v.hour = h % 12 + (v.hour >= 12 ? 12 : 0);
        break;
      }
      case PickerColumnKind::Minute: v.minute = ii * step(); break;
      case PickerColumnKind::AmPm: v.hour = ii == 1 ? v.hour % 12 + 12 : v.hour % 12; break;
    }
    v = normalise(v);
  }
  live_ = v;
  if (last_reported_ && *last_reported_ == v) return false;
  last_reported_ = v;
  if (on_change) {
    // The picker's state is complete before the callback runs; a callback
    // that calls back into the picker stops the program.
    in_callback_ = true;
    {
      auto cb = on_change->borrow_mut_named("date and time picker change callback");
      if (*cb) (*cb)(v, mode_);
    }
    in_callback_ = false;
  }
  return true;
}

void QuorrelDateTimePicker::start_motion(std::size_t k, float from, float to, float velocity) {
  const double d = static_cast<double>(from) - to;
  const double c2 = (static_cast<double>(velocity) - kSpringR1 * d) / (kSpringR2 - kSpringR1);
  PickerMotion& m = motions_[k];
  m.start = now();
  m.target = to;
  m.r1 = static_cast<float>(kSpringR1);
  m.r2 = static_cast<float>(kSpringR2);
  m.c2 = static_cast<float>(c2);
  m.c1 = static_cast<float>(d - c2);
  positions_[k] = from;
}

void QuorrelDateTimePicker::step_motions() {
  if (!enabled_) return;
  ensure_columns();
  const Instant t_now = now();
  bool moved = false;
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    PickerMotion& m = motions_[k];
    if (!m.start) continue;
    const double t = std::max(0.0, seconds_between(*m.start, t_now));
    const double e1 = std::exp(static_cast<double>(m.r1) * t), e2 = std::exp(static_cast<double>(m.r2) * t);
    const double x = m.target + m.c1 * e1 + m.c2 * e2;
    const double vel = m.r1 * m.c1 * e1 + m.r2 * m.c2 * e2;
    // A motion that starts from rest has almost no speed in its first
    // instants; the speed test counts only within half an item of the target,
    // so a frame drawn right after a tap does not end the motion with a jump.
    const double distance = std::fabs(x - m.target);
    const bool near = distance <= kSettleDistance || (std::fabs(vel) <= kSettleSpeed && distance < 0.5);
    if (bounded(kinds_[k])) {
      const double top = static_cast<double>(item_count(kinds_[k])) - 1.0;
      const bool inside = x >= -kSettleDistance && x <= top + kSettleDistance;
      if (inside && !near) {
        positions_[k] = clamp_keep(static_cast<float>(x), 0.0f, static_cast<float>(top));
      } else {
        positions_[k] = clamp_position(k, m.target);
        m.start.reset();
      }
    } else if (!near) {
      positions_[k] = static_cast<float>(x);
    } else {
      positions_[k] = m.target;
      m.start.reset();
    }
    moved = true;
  }
  if (moved && commit_columns()) scene_request_ = true;
  // Endless wheels are brought back near zero while they rest.
  const bool time_mode = mode_ == DateTimePickerMode::Time24 || mode_ == DateTimePickerMode::Time12;
  if (!dragging() && !clamp && time_mode) {
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      if (bounded(kinds_[k]) || motions_[k].start) continue;
      const float n = static_cast<float>(item_count(kinds_[k]));
      if (std::fabs(positions_[k]) > 2.0f * n) {
        float r = std::fmod(positions_[k], n);
        if (r < 0) r += n;
        positions_[k] = r;
      }
    }
  }
}

std::optional<Instant> QuorrelDateTimePicker::next_repaint_deadline() const {
  if (enabled_ && (dragging() || settling())) return now();
  return std::nullopt;
}

bool QuorrelDateTimePicker::take_scene_request() { return std::exchange(scene_request_, false); }

bool QuorrelDateTimePicker::wheel_step(float delta) {
  guard_reentry();
  if (!enabled_ || kinds_.empty()) return false;
  if (dragging()) return true;
  wheel_remainder_ += delta;
  const float raw = wheel_remainder_ / kWheelUnit + std::copysign(0.001f, wheel_remainder_);
  const std::int32_t steps = trunc_saturate_i32(raw);
  if (steps == 0) return true;
  wheel_remainder_ -= static_cast<float>(steps) * kWheelUnit;
  ensure_columns();
  const std::size_t k = std::min(active_, kinds_.size() - 1);
  const float p = static_cast<float>(round_saturate_i32(positions_[k])) + static_cast<float>(steps);
  motions_[k].start.reset();
  positions_[k] = clamp_position(k, p);
  commit_columns();
  return true;
}

bool QuorrelDateTimePicker::on_key_command(std::uint8_t command) {
  guard_reentry();
  if (!enabled_ || kinds_.empty()) return false;
  ensure_columns();
  switch (command) {
    case quorrel_controller::kKeyLeft:
    case quorrel_controller::kKeyRight: {
      const std::size_t n = kinds_.size();
      const std::size_t k = std::min(active_, n - 1);
      active_ = command == quorrel_controller::kKeyLeft ? (k == 0 ? 0 : k - 1) : std::min(k + 1, n - 1);
      wheel_remainder_ = 0;
      return true;
    }
    case quorrel_controller::kKeyUp:
    case quorrel_controller::kKeyDown: {
      if (dragging()) return true;
      const std::size_t k = std::min(active_, kinds_.size() - 1);
      const float step = command == quorrel_controller::kKeyUp ? -1.0f : 1.0f;
      const float p = static_cast<float>(round_saturate_i32(positions_[k])) + step;
      motions_[k].start.reset();
      positions_[k] = clamp_position(k, p);
      wheel_remainder_ = 0;
      commit_columns();
      return true;
    }
    default:
      return false;
  }
}

float QuorrelDateTimePicker::fling_velocity() const {
  if (sample_count_ < 2) return 0.0f;
  const DragSample& last = samples_[sample_count_ - 1];
  if (!last.at || seconds_between(*last.at, now()) > 0.050) return 0.0f;
  // Times relative to the last sample, in double: absolute seconds squared
  // would lose all precision.
  double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
  for (std::size_t i = 0; i < sample_count_; ++i) {
    const DragSample& s = samples_[i];
    if (!s.at) continue;
    const double t = seconds_between(*last.at, *s.at);  // <= 0
    if (t < -0.100) continue;
    n += 1;
    st += t;
    sp += s.position;
    stt += t * t;
    stp += t * s.position;
  }
  if (n < 2) return 0.0f;
  const double den = n * stt - st * st;
  if (std::fabs(den) < 0.000001) return 0.0f;
  const double v = (n * stp - st * sp) / den;
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, -120.0, 120.0));
}

}  // namespace daxo::quorrel_widgets::quorrel_date_time_picker
