// QuorrelButtonInput: a compact button that unfolds into a text input. It
// paints nothing and places its two children: collapsed, the button at one
// side; expanded, the input growing from the button's width to the full
// inner width with a smoothstep. The owner calls `button_input_sync` once per
// frame to move focus and to clear the input after a collapse.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"

namespace daxo::quorrel_widgets::quorrel_button_input {

using quorrel_controller::Instant;
using quorrel_controller::WidgetId;

struct ButtonInputState {
  std::uint64_t duration = 180'000'000;  // nanoseconds
  float button_width = 36.0f;            // logical pixels
  float padding = 0.0f;                  // logical pixels
  bool start_aligned = true;
  bool anim_pending = false;             // starts at the next frame
  std::optional<Instant> anim_start;
  float from = 0.0f, to = 0.0f, value = 0.0f;
  bool expanded = false;
  bool layout_request = false;
  bool scene_request = false;
};
using ButtonInputStateCell = SharedCell<ButtonInputState>;
using ToggleCell = SharedCell<std::function<void(bool)>>;

class QuorrelButtonInput : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_button_input::QuorrelButtonInput";

  std::optional<WidgetId> button;
  std::optional<WidgetId> input;
  ButtonInputStateCell state;
  ToggleCell on_toggle;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCompositeContainer; }
  std::string_view type_name() const override { return kTypeName; }
  bool layout_depends_on_viewport() const override { return true; }
  quorrel_controller::ViewportInterest layout_viewport_interest() const override { return {false, true, true}; }
  bool is_animating() const override;
  void advance_animation(Instant now, const ViewportMetrics& m) override;
  bool animation_needs_layout() const override { return true; }
  std::optional<std::vector<quorrel_controller::ChildPlacement>> layout_children(
      const LayoutRect& local, const std::vector<quorrel_controller::LayoutItem>& items,
      const ViewportMetrics& m) override;
  std::optional<float> dialog_row_height() const override;
  bool take_scene_request() override { return std::exchange(state.borrow_mut()->scene_request, false); }
  bool take_layout_request() override { return std::exchange(state.borrow_mut()->layout_request, false); }
};

// Unfold and fold; each restarts the animation from the current value and
// tells `on_toggle` after the state is released. Repeats do nothing.
void button_input_expand(const ButtonInputStateCell& state, const ToggleCell& on_toggle);
void button_input_collapse(const ButtonInputStateCell& state, const ToggleCell& on_toggle);

struct ButtonInputHandle {
  ButtonInputStateCell state;
  std::shared_ptr<bool> applied = std::make_shared<bool>(false);
  WidgetId widget = 0;
  WidgetId input = 0;
};

// Applies the state to the tree: relayout on request, then after a toggle the
// pending layout, the input's focus, and on a collapse an emptied input (its
// `set_text_value("")`, the text input's own clearing).
void button_input_sync(const ButtonInputHandle& handle, quorrel_controller::Controller& c);

}  // namespace daxo::quorrel_widgets::quorrel_button_input
