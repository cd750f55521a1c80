/*
 * Runs the unfold and fold motion from one shared state cell that the toggles, the widget's hooks
 * and the sync step all use. A toggle only records a target and raises requests; the next frame
 * starts the clock and eases the value, and layout turns that value into the input's width. Focus
 * and text change later, in the sync step, which compares the state with the one it last applied.
 */
#include "quorrel_widgets/button_input/button_input.hpp"

#include <algorithm>

#include "quorrel_controller/input.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_widgets::quorrel_button_input {

using quorrel_controller::ChildPlacement;
using quorrel_controller::LayoutItem;

namespace {

// Answers 0 unless `to` is later, since the unsigned difference would wrap. The nanos are added
// before the others are subtracted, so 1.9 s to 2.1 s is 1,000,000,000 + 100,000,000 - 900,000,000
// = 200,000,000.
std::uint64_t nanos_since(Instant from, Instant to) {
  if (to <= from) return 0;
  return (to.secs - from.secs) * 1'000'000'000ull + to.nanos - from.nanos;
}

void toggle(const ButtonInputStateCell& state, const ToggleCell& on_toggle, bool expand) {
  {
    auto s = state.borrow_mut();
    if (s->expanded == expand) return;
    s->expanded = expand;
    s->layout_request = true;
    s->anim_pending = true;
    // The start stays unset until the next frame sets it, so a delay between the toggle and that
    // frame does not count as progress.
    s->anim_start.reset();
    s->from = s->value;
    s->to = expand ? 1.0f : 0.0f;
    s->scene_request = true;
  }
  const auto callback = on_toggle.get();
  if (callback) callback(expand);
  quorrel_app::runtime::request_ui_wake();
}

}  // namespace

quorrel_controller::TypeId128 QuorrelButtonInput::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelButtonInput>();
}

bool QuorrelButtonInput::is_animating() const {
  const auto s = state.borrow();
  return s->anim_pending || s->anim_start.has_value();
}

void QuorrelButtonInput::advance_animation(Instant now, const ViewportMetrics&) {
  auto s = state.borrow_mut();
  if (!s->anim_pending && !s->anim_start) return;
  if (s->anim_pending) {
    s->anim_start = now;
    s->anim_pending = false;
  }
  const float f = s->duration == 0 ? 1.0f
                                   : std::min(static_cast<float>(static_cast<double>(nanos_since(*s->anim_start, now)) /
                                                                 static_cast<double>(s->duration)),
                                              1.0f);
  // Smoothstep: a quarter of the time gives 0.0625 * 2.5 = 0.156 of the way, half gives 0.5.
  s->value = s->from + (s->to - s->from) * f * f * (3.0f - 2.0f * f);
  if (f >= 1.0f) {
    s->anim_start.reset();
    s->scene_request = true;
  }
}

std::optional<std::vector<ChildPlacement>> QuorrelButtonInput::layout_children(const LayoutRect& local,
                                                                              const std::vector<LayoutItem>& items,
                                                                              const ViewportMetrics& m) {
  const auto s = state.get();
  // While active only the input is placed, otherwise only the button; the other child keeps its
  // assigned frame. A collapse stays active until its value is back at 0.
  const bool active = s.expanded || s.anim_pending || s.anim_start || s.value > 0.0f;
  const float inset = std::min(units_x(s.padding, m), local.size.x / 2.0f);
  const float inner = std::max(local.size.x - 2.0f * inset, 0.0f);
  const float b = std::min(units_x(s.button_width, m), inner);
  const float left = local.center.x - local.size.x / 2.0f + inset;
  const float right = local.center.x + local.size.x / 2.0f - inset;
  auto at_side = [&](float w) {
    const float cx = s.start_aligned ? left + w / 2.0f : right - w / 2.0f;
    return ChildPlacement{cx, local.center.y, w, local.size.y, 1};
  };
  std::vector<ChildPlacement> out;
  for (const auto& item : items) {
    const auto& f = item.assigned_frame;
    ChildPlacement p{f.center.x, f.center.y, f.size.x, f.size.y, static_cast<std::uint8_t>(item.visible ? 1 : 0)};
    if (!active && button && item.id == *button) p = at_side(b);
    if (active && input && item.id == *input) p = at_side(s.value * (inner - b) + b);
    out.push_back(p);
  }
  return out;
}

std::optional<float> QuorrelButtonInput::dialog_row_height() const {
  return std::max(daxo_app_shared::appthemes::current_theme().dialog_button_height, 1.0f);
}

void button_input_expand(const ButtonInputStateCell& state, const ToggleCell& on_toggle) { toggle(state, on_toggle, true); }
void button_input_collapse(const ButtonInputStateCell& state, const ToggleCell& on_toggle) {
  toggle(state, on_toggle, false);
}

void button_input_sync(const ButtonInputHandle& h, quorrel_controller::Controller& c) {
  // The flag is shared with `take_layout_request`; whichever runs first consumes it.
  if (std::exchange(h.state.borrow_mut()->layout_request, false)) {
    quorrel_controller::controller_mark_layout_dirty(c, h.widget);
    quorrel_app::runtime::request_ui_wake();
  }
  const bool expanded = h.state.borrow()->expanded;
  // An expand and a collapse between two syncs leave this equal, so neither focus nor text is
  // touched.
  if (expanded == *h.applied) return;
  *h.applied = expanded;
  quorrel_controller::controller_flush_layout(c);
  quorrel_controller::controller_set_focused(c, h.input, expanded);
  if (!expanded) {
    if (auto* w = c.widget(h.input)) {
      w->set_text_value("");
      quorrel_controller::controller_invalidate_widget(c, h.input);
    }
  }
}

}  // namespace daxo::quorrel_widgets::quorrel_button_input
