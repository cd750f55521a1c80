// The helpers dialog body builders use: mounting rows that report their
// height, replacing the body, focus order and focus scope, and the dialog's
// key handler, which re-reads its focus list before every key.
#pragma once

#include <memory>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/containers.hpp"

namespace daxo::quorrel_overlay::runtime {

// Mounts `widget` as the last child of `parent`. Under the body, while rows
// are tracked, a widget with a fixed row height is counted: the content
// height becomes the rows' heights plus the gaps, the preferred height that
// total (at least 1) and not fixed.
WidgetId dialog_add_child(DialogContext& ctx, qc::Controller& c, WidgetId parent,
                          std::unique_ptr<qc::QuorrelWidget> widget);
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

// A dialog's key handler: before each key it takes the focus list (the
// focus scope when set, else the focus order) and the controller's focus,
// then moves or activates as the overlay focus rules say.
OverlayKeyHandler dialog_key_handler(std::shared_ptr<DialogCells> cells);

}  // namespace daxo::quorrel_overlay::runtime
