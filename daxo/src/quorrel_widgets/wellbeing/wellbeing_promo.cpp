/*
 * Draws a tappable picture tile and a timer readout. The tile leaves its picture to a temporary
 * image widget, lays the label over it as a clipped layer and sends taps and keys to one callback.
 * The timer stores no ticking state: elapsed time is derived from a clock reading on each call,
 * text_for turns it into digits, and timer_clock_next_tick works out when those digits next
 * change. The millisecond arithmetic is unsigned 64-bit, so it saturates or is range-checked
 * rather than wrapping.
 */
#include "quorrel_widgets/wellbeing/wellbeing_promo.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "quorrel_controller/input.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/image/image.hpp"

namespace daxo::quorrel_widgets::wellbeing {

namespace promo_button {

QuorrelWellbeingPromoButton::QuorrelWellbeingPromoButton(std::string label,
                                                         std::shared_ptr<const quorrel_controller::DecodedImage> a,
                                                         std::function<void()> tap,
                                                         std::array<std::uint8_t, 2> layout)
    : promo_label(std::move(label)), art(std::move(a)), on_tap(std::move(tap)), label_layout(layout) {}

quorrel_controller::TypeId128 QuorrelWellbeingPromoButton::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelWellbeingPromoButton>();
}

PaintList QuorrelWellbeingPromoButton::paint(const LayoutRect& local, const ViewportMetrics& m) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  quorrel_image::QuorrelImage picture(art);
  const float r = std::max(theme.corner_radius, 0.0f);
  picture.style.border.radii = {r, r, r, r};
  PaintList out = picture.paint(local, m);
  // The label's layer is placed relative to its centre.
  const FramePx f(LayoutRect{{0, 0}, local.size}, m);
  PaintList label;
  // The insets take 36 px across and 24 px down, so a smaller frame would give the text a
  // rectangle of zero or negative size.
  if (!promo_label.empty() && f.w > 36 && f.h > 24) {
    TextPaintItem item;
    item.text = promo_label;
    item.rect = f.rect(18, 12, f.w - 36, f.h - 24);
    item.font_size = 24;
    item.line_height = 30;
    item.colour = 0xFFFFFFFFu;
    item.vertical_align = label_layout[0];
    item.align = label_layout[1];
    item.layout_flags = 1;
    paint_text_layout(std::move(item), label, m);
  }
  push_clipped_layer(out, local, std::move(label));
  return out;
}

bool QuorrelWellbeingPromoButton::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // A hit is consumed even when no callback is set; only a point outside the frame returns false.
  if (!FramePx(local, m).contains(p)) return false;
  if (on_tap) on_tap();
  return true;
}

std::uint8_t QuorrelWellbeingPromoButton::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return FramePx(local, m).contains(p) ? 1 : 0;
}

bool QuorrelWellbeingPromoButton::on_key_command(std::uint8_t command) {
  if (command != quorrel_controller::kKeyEnter && command != quorrel_controller::kKeySpace) return false;
  if (on_tap) on_tap();
  return true;
}

}  // namespace promo_button

namespace timer_clock {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left above a, because testing a + b itself would already have wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

// Whole milliseconds from `start` to `now`; 0 when `now` is not later.
std::uint64_t run_ms(Instant start, Instant now) {
  if (now <= start) return 0;
  std::uint64_t secs = now.secs - start.secs;
  std::uint64_t nanos;
  if (now.nanos >= start.nanos) {
    nanos = now.nanos - start.nanos;
  } else {
    // Borrows one second. From 1.9 s to 3.2 s, secs goes from 2 to 1 and nanos becomes
    // 300,000,000, giving 1300 ms. The early return ensures there is a second to borrow.
    secs -= 1;
    nanos = 1'000'000'000ull + now.nanos - start.nanos;
  }
  if (secs > kMax / 1000) return kMax;
  return saturating_add(secs * 1000, nanos / 1'000'000);
}

}  // namespace

QuorrelWellbeingTimerClock::QuorrelWellbeingTimerClock(WidgetClock clock) : clock_(std::move(clock)) {
  // Gives the run a valid start, but elapsed_at ignores it until running is set. A run begun later
  // needs a new start, or the time since construction counts too.
  run_started_at = clock_();
}

std::uint64_t QuorrelWellbeingTimerClock::elapsed_at(Instant now) const {
  return running ? saturating_add(accumulated_ms, run_ms(run_started_at, now)) : accumulated_ms;
}

std::string QuorrelWellbeingTimerClock::text_for(std::uint64_t elapsed) const {
  // The min keeps the subtraction from wrapping once the target has passed. Adding 999 rounds a
  // started second up: 299,500 ms left becomes 300,499 and shows 00:05:00, while exactly 299,000
  // shows 00:04:59.
  const std::uint64_t v = countdown ? saturating_add(target_ms - std::min(target_ms, elapsed), 999) : elapsed;
  char text[48];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(v / 3'600'000),
                static_cast<unsigned long long>(v / 60'000 % 60), static_cast<unsigned long long>(v / 1000 % 60));
  return text;
}

std::optional<Instant> timer_clock_next_tick(const QuorrelWellbeingTimerClock& c, Instant now) {
  if (!c.running) return std::nullopt;
  const std::uint64_t e = c.elapsed_at(now);
  if (c.countdown && e >= c.target_ms) return std::nullopt;
  if (e == kMax) return std::nullopt;
  // The next elapsed time whose text differs: the next whole second counting
  // up; counting down, the next time the remainder to the target is whole
  // seconds (the text shows a started second as whole).
  std::uint64_t step = c.countdown ? (c.target_ms - e) % 1000 : 1000 - e % 1000;
  // Only a countdown gets here with 0, when the remainder is already whole seconds; the text then
  // holds for a full second.
  if (step == 0) step = 1000;
  if (step > kMax - e) return std::nullopt;
  // Converts back to an offset from the run's start. With 700 ms accumulated and 500 ms run, e is
  // 1200 and step 800, so the tick falls 1300 ms into the run. elapsed_at is never below
  // accumulated_ms, so this cannot wrap.
  const std::uint64_t run_needed = e + step - c.accumulated_ms;
  if (run_needed > kMax / 1'000'000) return std::nullopt;
  return quorrel_controller::instant_add_nanos(c.run_started_at, run_needed * 1'000'000);
}

quorrel_controller::TypeId128 QuorrelWellbeingTimerClock::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelWellbeingTimerClock>();
}

PaintList QuorrelWellbeingTimerClock::paint(const LayoutRect& local, const ViewportMetrics& m) {
  const std::uint64_t elapsed = elapsed_at(clock_());
  shown_elapsed_ms = countdown ? std::min(elapsed, target_ms) : elapsed;
  PaintList list;
  const FramePx f(local, m);
  push_label(list, f, text_for(elapsed), 0, 0, f.w, f.h, 32, 42,
             daxo_app_shared::appthemes::current_theme().text.word, 2);
  return list;
}

std::optional<Instant> QuorrelWellbeingTimerClock::next_repaint_deadline() const {
  return timer_clock_next_tick(*this, clock_());
}

}  // namespace timer_clock

}  // namespace daxo::quorrel_widgets::wellbeing
