// QuorrelCheckbox: a two-state check control with an optional label to its
// right. Six state looks (unchecked and checked, each normal, hovered or
// focused, pressed), a tick icon while checked, and the label centred on its
// glyphs' ink. A click, tap, Enter or Space flips it and reports the new
// value. A disabled one (`enabled` false) shows its value dimmed, takes no
// focus and ignores presses and keys.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/press_region.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::quorrel_checkbox {

struct CheckboxStateStyle {
  quorrel_renderer::BoxStyle border;
  quorrel_controller::Rgba fill{};
};

class QuorrelCheckbox : public PressableWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_checkbox::QuorrelCheckbox";

  // The check box with its looks from the current theme: unchecked boxes in
  // `panel_border` on `panel_fill`, checked ones in `outline_strong` on
  // `button_fill_selected`, radii `corner_radius`, the small tick at 16 px in
  // `text_strong`.
  static std::unique_ptr<QuorrelCheckbox> make(bool checked);

  std::optional<std::string> label;
  const icons::CatalogueIcon* tick_icon = nullptr;
  std::function<void(bool)> on_change;
  CheckboxStateStyle style_normal, style_hover, style_pressed;
  CheckboxStateStyle style_checked_normal, style_checked_hover, style_checked_pressed;
  std::uint32_t tick_colour = 0;
  float tick_size = 16;
  bool checked = false;
  bool focused = false;
  bool enabled = true;

  // Flips the value and runs `on_change` with the new one.
  void flip();
  const CheckboxStateStyle& current_style() const;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool set_focused(bool f) override;
  bool accepts_focus() const override { return enabled; }
  bool focus_on_activate() const override { return enabled; }
  bool focus_on_press() const override { return enabled; }
  bool on_press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_press(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override;
  bool on_hover_move(Vec2 p, const LayoutRect& r, const ViewportMetrics& m) override;
  bool on_key_command(std::uint8_t command) override;

 private:
  // The label's ink box, remembered by text and sizes.
  std::string ink_text_;
  float ink_font_px_ = -1, ink_width_px_ = -1;
  float ink_top_ = 0, ink_bottom_ = 0, line_height_px_ = 0;
};

// Top and bottom of the glyphs' ink of `text` laid out at `width_px` (pixels
// from the layout's top, y down) and the layout's height. Lines without ink
// (spaces only) give the line box.
struct InkBox {
  float top = 0;
  float bottom = 0;
  float height = 0;
};
InkBox label_ink_box(std::string_view text, float font_px, float line_px, float width_px);

}  // namespace daxo::quorrel_widgets::quorrel_checkbox
