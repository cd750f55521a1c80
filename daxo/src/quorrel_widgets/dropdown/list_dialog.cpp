/*
 * Builds the model of a pick list, mounts its search field and rows, and opens the whole as a
 * modal dialog. Opening copies the drop-down's items into a shared model; a row tap only changes
 * the model's pending index, and the confirm callback hands that index to dropdown_pick. Two kinds
 * of index run through the code: pending and the entries of `rows` count items, while filter
 * results, `keys` and list rows count positions in `rows`. Mixing them up picks the wrong item as
 * soon as one item is not selectable.
 */
#include "quorrel_widgets/dropdown/list_dialog.hpp"

#include <algorithm>
#include <limits>

#include "quorrelGlyph/services.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_dropdown {

namespace ov = quorrel_overlay::runtime;
namespace qc = quorrel_controller;
namespace lv = quorrel_list_view;

namespace {

// Used for both the body's preferred height and the dialog's explicit size, so the two stay equal.
constexpr float kListDialogHeight = 520.0f;

// Returns a view into the caller's bytes, so the result lives only as long as they do. " a b\n"
// gives "a b"; a text of blanks alone ends as an empty view.
std::string_view trim(std::string_view s) {
  // A fixed ASCII set keeps the test independent of the locale, and no byte of a multi-byte UTF-8
  // character can match it.
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Copies the items, so later changes to the caller's vector do not reach an open dialog. With
// items A, a non-selectable heading and B, `rows` becomes {0, 2} and `keys` {"a", "b"}. `selected`
// is stored unchecked and may be -1 or point at a non-selectable item; list_dialog_confirm does
// the check.
std::shared_ptr<ListDialogModel> list_dialog_model(const std::vector<DropdownItem>& items, std::int32_t selected,
                                                   std::string search_placeholder) {
  auto model = std::make_shared<ListDialogModel>();
  model->items = std::make_shared<const std::vector<DropdownItem>>(items);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].selectable) model->rows.push_back(i);
  }
  if (model->rows.empty()) return nullptr;
  model->pending.set(selected);
  model->keys.reserve(model->rows.size());
  // Keys are pushed in the order of `rows`, so keys[r] belongs to items[rows[r]]. The filter
  // depends on that pairing.
  for (std::size_t r : model->rows) model->keys.push_back(quorrel_glyph::unicode_lowercase(items[r].label));
  model->search_placeholder = std::move(search_placeholder);
  return model;
}

// Plain substring match that returns ascending positions in `rows`, not item indices. With keys
// {"red", "green", "dark red"}, the query " RED " becomes "red" and keeps {0, 2}. Only the query
// is trimmed; blanks inside labels still count.
std::vector<std::size_t> list_dialog_filter(const ListDialogModel& model, std::string_view query) {
  std::vector<std::size_t> out;
  const std::string q = quorrel_glyph::unicode_lowercase(trim(query));
  for (std::size_t r = 0; r < model.keys.size(); ++r) {
    if (q.empty() || model.keys[r].find(q) != std::string::npos) out.push_back(r);
  }
  return out;
}

// Translates a row position into an item index: with `rows` {0, 2}, row 1 sets pending to 2. A row
// out of range is ignored, and the drop-down's own selection is not touched here.
void list_dialog_tap(ListDialogModel& model, std::size_t row) {
  if (row >= model.rows.size()) return;
  const std::size_t item = model.rows[row];
  // Pending is a signed 32-bit value, so a larger index is dropped rather than wrapped into a
  // negative or wrong one.
  if (item <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    model.pending.set(static_cast<std::int32_t>(item));
  }
}

// With no row kept, any_of finds nothing and the answer is false, so Enter on a query without
// matches leaves the dialog open.
bool list_dialog_submit_search(ListDialogModel& model, std::string_view query) {
  const std::vector<std::size_t> kept = list_dialog_filter(model, query);
  if (kept.size() == 1) {
    list_dialog_tap(model, kept.front());
  } else {
    // Several rows left: the one already marked, when it is among them.
    const std::int32_t pending = model.pending.get();
    const bool shown = std::any_of(kept.begin(), kept.end(), [&](std::size_t r) {
      // Both sides are compared as signed 64-bit values, so a pending -1 stays -1 and matches no
      // row.
      return static_cast<std::int64_t>(model.rows[r]) == pending;
    });
    if (!shown) return false;
  }
  if (model.confirm) model.confirm();
  return true;
}

void list_dialog_confirm(const ListDialogModel& model, const SelectedCell& selected,
                         const std::optional<SelectCallback>& on_select, bool tracks_selection) {
  // Pending may still hold the unchecked value from opening. The range tests come before the
  // element access, and a rejected value returns without calling dropdown_pick.
  const std::int32_t p = model.pending.get();
  if (p < 0 || static_cast<std::size_t>(p) >= model.items->size() || !(*model.items)[static_cast<std::size_t>(p)].selectable)
    return;
  dropdown_pick(*model.items, static_cast<std::size_t>(p), selected, on_select, tracks_selection);
}

ov::DialogRefresher list_dialog_default_body(ov::DialogContext& ctx, std::shared_ptr<ListDialogModel> model) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  {
    // 360 wide, and as tall as the dialog lets it (the layout keeps the
    // title and the button): the list fills the room under the field.
    auto cells = ctx.cells.borrow_mut();
    // The enclosing block ends this borrow of the cells before they are borrowed again below for
    // content_root.
    cells->preferred_width = 360.0f;
    cells->fixed_width = false;
    cells->preferred_height = kListDialogHeight;
    cells->fixed_height = false;
  }
  ov::FlexRecord col;
  col.padding = ov::Edges{12, 12, 12, 12};
  col.spacing = 8.0f;
  col.cross_alignment = ov::kCrossStretch;  // the field and the list take the body's width
  const qc::WidgetId column = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                              std::make_unique<ov::QuorrelColumn>(col));
  ctx.cells.borrow_mut()->content_root = column;

  // The floor of 1 keeps the row height positive even if the theme gives zero.
  const float row_height = std::max(theme.control_height, 1.0f);
  // The builder uses `row` directly as a position in the model's `rows`, the same number
  // list_dialog_tap expects. Capturing the shared pointer keeps the model alive while the list can
  // still build tiles.
  lv::VirtualListRef list = lv::virtual_list_new(model->rows.size(), row_height, [model](std::uint64_t row) {
    auto tile = quorrel_list_tile::QuorrelListTile::make_picker_row((*model->items)[model->rows[row]].label,
                                                                    [model, row] { list_dialog_tap(*model, row); });
    lv::VirtualListItem item;
    item.tile = std::move(tile);
    item.key = row;
    return item;
  });
  {
    auto v = list.borrow_mut();
    v->initial_window = 12;
    v->overscan = 4;
    v->selection_mode = 1;
    // The list selects by row position, so the pending item index has to be searched for: `rows`
    // {0, 2, 5} with pending 2 selects row 1. Item indices are unique in `rows`, hence the break;
    // a pending value without a row leaves the selection empty.
    const std::int32_t pending = model->pending.get();
    for (std::size_t r = 0; r < model->rows.size(); ++r) {
      if (static_cast<std::int64_t>(model->rows[r]) != pending) continue;
      v->selection.push_back(r);
      // The selection is written straight into the list's state, so its change flags are raised by
      // hand.
      v->items_invalidated = v->list_changed = true;
      break;
    }
  }

  // The search field first, the list below it.
  auto keys = std::make_shared<const std::vector<std::string>>(model->keys);
  // The callbacks outlive this call, so they take shared pointers and copies of the handles and
  // the overlay id instead of a reference to ctx.
  auto field = std::make_unique<quorrel_text_input::QuorrelTextInput>(
      quorrel_text_input::QuorrelTextInput()
          .with_placeholder(model->search_placeholder)
          .with_icon(icons::icon_catalog_lookup("search"), quorrel_text_input::kRevealNone)
          .with_on_change([list, keys](std::string text) { lv::virtual_list_apply_text_filter(list, keys, text); })
          .with_on_submit([model, handles = ctx.handles, id = ctx.id](std::string text) {
            // The pick is applied before the overlay is asked to close; a false answer keeps the
            // dialog open for more typing.
            if (list_dialog_submit_search(*model, text)) ov::overlay_close(handles, id);
          }));
  qc::LayoutParams fp;
  // Equal minimum and maximum fix the field's height, leaving the remaining room to the list with
  // flex 1.
  fp.min_height = fp.max_height = std::max(theme.dialog_button_height, 1.0f);
  const qc::WidgetId search =
      qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, fp, std::move(field));

  auto view = std::make_unique<lv::QuorrelListView>();
  // One handle is shared by the view and the virtual list. The view has to receive it here, before
  // its ownership passes to the controller.
  const lv::ListViewHandle handle = lv::list_view_handle_new();
  view->handle = handle;
  view->virtual_list = list;
  list.borrow_mut()->handle = handle;
  qc::LayoutParams lp;
  lp.flex = 1.0f;
  lp.z_index = 1;  // after the field
  lp.clip = true;   // rows scrolled past the list's edges stay inside it
  const qc::WidgetId list_id = qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, lp, std::move(view));
  // The widget id exists only after the view is mounted, so this link and the button row rebuild
  // must follow the mount.
  list.borrow_mut()->list_widget = list_id;
  lv::list_view_rebuild_button_row(ctx.controller, list_id);
  // Typing goes to the search field from the start.
  ov::dialog_push_focus(ctx, search);
  qc::controller_focus_widget(ctx.controller, search);
  return ov::dialog_fill_body_refresher(column);
}

std::optional<ov::OverlayId> list_dialog_open(const ov::OverlayHandles& handles, const QuorrelDropdown& d,
                                              const ListDialogBody& body) {
  auto model = list_dialog_model(d.items, d.selected.get(), d.search_placeholder);
  if (!model) return std::nullopt;
  const auto theme = daxo_app_shared::appthemes::current_theme();
  ov::DialogOptions options;
  // A drop-down without a title shows its placeholder as the dialog's heading.
  options.title = d.title.empty() ? d.placeholder : d.title;
  ov::DialogButtonSpec confirm;
  confirm.label = d.confirm_label;
  confirm.style = quorrel_renderer::button_style_from_theme(theme);
  // The button closes the dialog by this flag, so its action only applies the pick; the Enter
  // route calls overlay_close itself.
  confirm.closes_dialog = true;
  confirm.is_default = true;
  // The model holds the confirm only weakly: the dialog's button and field
  // keep the model, not the other way round.
  model->confirm = [weak = std::weak_ptr<ListDialogModel>(model), cell = d.selected, cb = d.on_select,
                    track = d.tracks_selection] {
    // The selection cell and the callback were captured as copies, so the QuorrelDropdown
    // reference is not needed after opening. If the model is already gone, the lock yields null
    // and nothing is applied.
    if (const std::shared_ptr<ListDialogModel> m = weak.lock()) list_dialog_confirm(*m, cell, cb, track);
  };
  confirm.action = [model](const ov::OverlayHandles&, ov::OverlayId, quorrel_controller::WidgetId) {
    if (model->confirm) model->confirm();
  };
  options.buttons.push_back(std::move(confirm));
  options.content = ov::DialogBodyBuilder([model, body](ov::DialogContext& ctx) -> ov::DialogRefresher {
    return body ? body(ctx, model) : list_dialog_default_body(ctx, model);
  });
  options.min_size = ov::Size2{220, 0};
  options.explicit_size = ov::Size2{420, kListDialogHeight};
  ov::OverlaySpec spec;
  spec.surface_kind = ov::kSurfaceDialog;
  spec.modal = true;
  spec.dismissible = true;
  // Above the drawers and pages the drop-down may sit in, like every dialog.
  spec.z_base = 1000;
  spec.barrier_colour = {0.05f, 0.08f, 0.12f, 0.42f};
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {theme.dialog_fill.r, theme.dialog_fill.g, theme.dialog_fill.b, theme.dialog_fill.a};
  spec.surface_style.border = quorrel_renderer::solid_box_border(
      {theme.dialog_border.r, theme.dialog_border.g, theme.dialog_border.b, theme.dialog_border.a}, 1.0f, 24.0f);
  spec.surface_style.border.radii = {24, 24, 24, 24};
  spec.content_insets = {20, 20, 20, 20};
  spec.surface_style.shadow.corner_mode = quorrel_renderer::ShadowCorners::FollowBox;
  spec.surface_style.shadow.colour = {0.05f, 0.08f, 0.12f, 0.42f};
  // Both spec and options are moved away here, so every setting has to be made above this call.
  const ov::OverlayId id = ov::overlay_open(handles, std::move(spec), std::move(options));
  quorrel_app::runtime::request_ui_wake();
  return id;
}

}  // namespace daxo::quorrel_widgets::quorrel_dropdown
