// The text selection menu: a floating bar of actions ("Copy", "Cut",
// "Paste", "Select All", "More") above or below a selection, with two drag
// handles at its ends. A long press in a text widget opens it
// (`text_selection_menu_open`); the bar's actions reach the widget through
// the overlay command queue; a claim in the selection runtime with an open
// token makes actions of an older bar do nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo::quorrel_overlay::runtime {

enum SelectionActionCode : std::uint8_t {
  kActionCopy = 0,
  kActionCut = 1,
  kActionPaste = 2,
  kActionSelectAll = 3,
  kActionMore = 5,
};

struct SelectionMenuItem {
  std::string label;
  bool enabled = true;
  std::uint8_t code = 0;
};

// Labels of the shown kinds 0 to 3, in order; kinds 4 to 7 are skipped.
std::vector<SelectionMenuItem> selection_menu_labels(const std::vector<std::uint8_t>& codes);
// Width (logical pixels) of each label as a bar item: measured at 15 px
// (line 20) times the scale, plus 28, at least 48.
std::vector<float> selection_menu_item_widths(const std::vector<SelectionMenuItem>& items, float scale);

// The bar's items after fitting them into `available` logical pixels: when
// they do not fit, at most two in the priority order Copy, Paste, Cut,
// Select All, then "More"; the rest (in offered order) form the overflow.
struct SelectionBarLayout {
  std::vector<SelectionMenuItem> items;
  std::vector<float> widths;
  std::vector<std::uint8_t> overflow;
};
SelectionBarLayout selection_bar_fit(const std::vector<SelectionMenuItem>& offered, const std::vector<float>& widths,
                                     float more_width, float available);

// ---------------------------------------------------------------- placement

struct SelectionGeometry {
  std::optional<LayoutRect> anchor;  // window units
  std::vector<LayoutRect> selection_rects;
  std::optional<LayoutRect> caret;
  std::optional<LayoutRect> start_caret;
  std::optional<LayoutRect> end_caret;
};

struct SelectionViewport {
  ViewportMetrics metrics;
  Edges insets;              // logical pixels
  float bottom_inset = 0.0f;  // the controller's extra bottom inset
};

struct SelectionMenuPlacement {
  std::optional<Vec2> start_handle;  // window units
  std::optional<Vec2> end_handle;
  Vec2 menu_centre;  // logical pixels, from the window centre, y down
  Size2 menu_size;
  bool start_knob_below = false;
  bool end_knob_below = false;
};

SelectionMenuPlacement place_selection_menu(const SelectionGeometry& g, const LayoutRect& anchor,
                                            const std::vector<float>& label_widths, const SelectionViewport& v);

// ---------------------------------------------------------------- widgets

struct SelectionBarStyle {
  BoxStyle background;
  Rgba fill{1, 1, 1, 1};
  std::array<std::uint8_t, 4> text{0x22, 0x2a, 0x36, 0xff};
  Rgba highlight{0.11f, 0.42f, 0.84f, 0.14f};
  Rgba separator{0.78f, 0.83f, 0.90f, 1};
};
// The bar's look from the current theme.
SelectionBarStyle selection_bar_style_default();

class QuorrelTextSelectionMenu final : public qc::QuorrelWidget {
 public:
  QuorrelTextSelectionMenu(std::vector<SelectionMenuItem> items, std::vector<float> widths,
                           std::function<void(std::uint8_t)> action, SelectionBarStyle style);

  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override {
    return "daxo::quorrel_widgets::quorrel_text_selection_menu::QuorrelTextSelectionMenu";
  }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2, const LayoutRect&, const ViewportMetrics&) override { return 1; }
  bool cancel_press() override;

  // The item under a local point (window units from the bar's centre).
  std::optional<std::size_t> item_at(Vec2 p, const LayoutRect& local) const;
  const std::vector<SelectionMenuItem>& items() const { return items_; }
  std::optional<std::size_t> pressed() const { return pressed_; }

 private:
  std::pair<float, float> span(std::size_t i, const LayoutRect& local) const;  // left, right
  std::optional<std::size_t> pressed_;
  std::optional<std::size_t> hover_;
  std::vector<SelectionMenuItem> items_;
  std::vector<float> widths_;
  std::function<void(std::uint8_t)> action_;
  SelectionBarStyle style_;
  bool fired_ = false;
};

// A knob-direction cell shared by the popup's hook and a handle (UI thread,
// borrow-checked).
using KnobCell = quorrel_widgets::SharedCell<bool>;

class QuorrelTextSelectionHandleWidget final : public qc::QuorrelWidget {
 public:
  QuorrelTextSelectionHandleWidget(std::uint8_t side, KnobCell knob_below, std::optional<WidgetId> drag_target,
                                   Rgba knob_colour);

  qc::TypeId128 type_id() const override;
  std::string_view type_name() const override {
    return "daxo::quorrel_widgets::quorrel_text_selection_menu::QuorrelTextSelectionHandleWidget";
  }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<qc::HandleDrag> take_handle_drag() override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  std::uint8_t cursor_at(Vec2, const LayoutRect&, const ViewportMetrics&) override { return 2; }
  bool cancel_press() override;

  // The knob's quadrant of the frame (local window units).
  LayoutRect knob(const LayoutRect& local) const;
  bool knob_below() const { return knob_.get(); }

  std::function<void(std::uint8_t)> on_drag_start, on_drag_end;
  std::function<void(std::uint8_t, Vec2)> on_drag_move;

 private:
  std::optional<WidgetId> target_;
  std::optional<qc::HandleDrag> pending_;
  KnobCell knob_;
  Rgba colour_;
  std::uint8_t side_;
  bool pressed_ = false;
};

// ---------------------------------------------------------------- opening and closing

// Whether the clipboard holds non-empty text; the real reader by default.
using ClipboardProbe = bool (*)();
void set_selection_clipboard_probe(ClipboardProbe probe);

// Opens the bar for the controller's focused widget when it reports a
// selection. UI thread, outside the overlay pass. Returns the popup's id.
std::optional<OverlayId> text_selection_menu_open(const OverlayHandles& h, qc::Controller& c);
// Ends the claim of `owner`/`token` and closes its menu; always wakes the UI.
void text_selection_menu_close(const OverlayHandles& h, WidgetId owner, std::uint64_t token);

}  // namespace daxo::quorrel_overlay::runtime
