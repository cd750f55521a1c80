// The helpers dialog body builders use: mounting rows that report their
// height, replacing the body, focus order and focus scope, and the dialog's
// key handler, which re-reads its focus list before every key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/layout/containers.hpp"

namespace daxo::quorrel_overlay::runtime {

// Mounts `widget` as the last child of `parent`. Under the body, while rows
// are tracked, a widget with a fixed row height (`row_height`, else the
// widget's own row height) is counted: the content
// height becomes the rows' heights plus the gaps, the preferred height that
// total (at least 1) and not fixed.
WidgetId dialog_add_child(DialogContext& ctx, qc::Controller& c, WidgetId parent,
                          std::unique_ptr<qc::QuorrelWidget> widget, std::optional<float> row_height = std::nullopt);
// Replaces the body's widget with an empty container (children and place
// stay) and starts tracking rows with `row_gap` (at least 0); both heights
// become 0. Returns the body.
WidgetId dialog_clear_content(DialogContext& ctx, qc::Controller& c, float row_gap);
// Replaces the body's widget with a column (paddings, spacing; rows spread
// out, centred across) keeping the body's id.
void dialog_set_column_body(DialogContext& ctx, qc::Controller& c, Edges padding, float spacing);
void dialog_push_focus(DialogContext& ctx, WidgetId id);
// Collects the focus order from `root`'s subtree at navigation time.
void dialog_set_focus_root(DialogContext& ctx, WidgetId root);
// The widgets under `root` that take focus, depth first (runs layout first
// when it is dirty).
std::vector<WidgetId> controller_collect_focusable(qc::Controller& c, WidgetId root);

// The preferred width (logical pixels) of a subtree: the widget's own answer,
// else the largest of its visible children's (their own, a fixed width
// limit, or their frame width) when positive; none for an unknown id.
std::optional<float> widget_preferred_width(qc::Controller& c, WidgetId id);

// Wrapped dialog buttons: each min(width, max(preferred, 86)) wide, a new
// row when the next one does not fit, each row stretched to the width.
std::vector<std::vector<std::pair<WidgetId, float>>> dialog_button_rows(qc::Controller& c,
                                                                        const std::vector<WidgetId>& buttons,
                                                                        float width, float gap);
// The width of each of `n` buttons in one row across `inner_width`: the
// share of the width less the 12 px gaps, within [86, 140] when such buttons
// fit, else the share.
float dialog_button_share(std::size_t n, float inner_width);

// A dialog button's activation: runs `action` with the button's own id when
// enabled (no flag, or the flag holds true), then closes the dialog when the
// button closes it. `own_id` is filled once the button is mounted.
std::function<void()> dialog_button_action(OverlayHandles handles, OverlayId dialog, SharedFlagHandle enabled,
                                           bool closes_dialog, std::shared_ptr<WidgetId> own_id,
                                           std::function<void(const OverlayHandles&, OverlayId, WidgetId)> action);

// Gives `content` the dialog body's whole frame (a body does not place its
// children, so a content widget would otherwise keep its zero initial size);
// nothing when it has it already or is gone.
void dialog_fill_body(qc::Controller& c, WidgetId content, const DialogFrameContext& f);
// A body refresher that keeps `content` on the body's whole frame and, when
// `min_height` is above 0, the body's preferred height at least that (not
// fixed).
DialogRefresher dialog_fill_body_refresher(WidgetId content, float min_height = 0.0f);
// What a body told its dialog of its height, and the controller's measure
// generation and the body width it was measured at: the body is measured
// again only when something that sizes it changed or the width moved.
struct DialogContentFit {
  std::optional<float> reported;
  std::optional<std::pair<std::uint64_t, float>> measured_at;
};
// The height a fitted body keeps to; a body held within bounds scrolls, so
// the dialog keeps exactly the height given.
struct DialogHeightBounds {
  float min = 0.0f;
  float max = 0.0f;
};
// Puts `content` on the body's whole frame and makes the dialog as tall as
// it measures at the body's width (not fixed; within `bounds` and fixed when
// given), and as wide as `width` when given; `fit` keeps the last height
// given, so an unchanged one writes nothing. A content that measures nothing
// leaves the dialog as it is.
void dialog_fit_content_height(qc::Controller& c, WidgetId content, const DialogFrameContext& f,
                               DialogContentFit& fit, std::optional<float> width = std::nullopt,
                               std::optional<DialogHeightBounds> bounds = std::nullopt);
// The measurement step alone: the content's height at the body's width, or
// nothing when neither the measure generation nor the width moved since
// `fit` last measured (or the content measures nothing).
std::optional<float> dialog_measure_content_if_changed(qc::Controller& c, WidgetId content,
                                                       const DialogFrameContext& f, DialogContentFit& fit);

// Moves the surface up so the focused widget's input-method caret (when the
// focus lies inside the surface) ends at least 12 px above the bottom inset.
void overlay_lift_above_inset(qc::Controller& c, WidgetId surface, bool enabled);

// A dialog's key handler: before each key it takes the focus list (the
// focus scope when set, else the focus order; when the content builder
// registered neither, the focusable widgets under `content` in tree order)
// and the controller's focus, then moves or activates as the overlay focus
// rules say. The buttons follow the content's widgets; Enter activates the
// default button (when there is one) while nothing or a text input has
// focus.
OverlayKeyHandler dialog_key_handler(DialogCellsRef cells, std::vector<WidgetId> buttons = {},
                                     std::optional<WidgetId> default_button = std::nullopt,
                                     std::optional<WidgetId> content = std::nullopt);

}  // namespace daxo::quorrel_overlay::runtime
