/*
 * Builds the licences dialog and the notice dialog that opens from its rows. Opening reads the
 * embedded index first, then the body builder lays out a virtual list and a search field that
 * share one LicenceSearch. Each change in the field recomputes the mask, gives the list a filter
 * that reads it and wakes the UI. Rows carry an index instead of a component, and it is resolved
 * through licence_component when the row is built and again when it is pressed.
 */
#include "shell/dialogs/documents/licences_dialog.hpp"

#include <algorithm>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/documents/document_dialog.hpp"
#include "shell/dialogs/documents/embedded_documents.hpp"

namespace daxo_app_shared::shell::documents {
namespace {

namespace qc = daxo::quorrel_controller;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
namespace lt = daxo::quorrel_widgets::quorrel_list_tile;
namespace ti = daxo::quorrel_widgets::quorrel_text_input;

// Used by both dialogs. It has no action, since closes_dialog is enough, and it reads the theme at
// the time of the call, so a notice opened after a theme change gets the new style.
ov::DialogButtonSpec close_button() {
  ov::DialogButtonSpec b;
  b.label = ui_string(TextId{1, 1});
  b.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  b.closes_dialog = true;
  b.is_default = true;
  return b;
}

// The index is a component's position in the full licence index. The press captures that number
// and the weak handles, so a row holds no strong OverlayHandles.
lv::VirtualListItem licence_row_build(const ov::WeakOverlayHandles& overlays, std::uint64_t index) {
  const LicenceComponent& c = licence_component(static_cast<std::size_t>(index));
  auto tile = lt::QuorrelListTile::make_picker_row(c.name, [overlays, index] {
    overlays.with([index](const ov::OverlayHandles& h) { licence_notice_dialog_build(h, static_cast<std::size_t>(index)); });
  });
  tile->subtitle = c.licence;
  tile->subtitle_below = true;
  // Must equal the row height given to virtual_list_new, or the tiles and the list's geometry
  // disagree.
  tile->height = kLicenceRowHeight;
  lv::VirtualListItem item;
  item.tile = std::move(tile);
  item.key = index;
  return item;
}

ov::DialogRefresher licences_list_build(const ov::OverlayHandles& handles, ov::DialogContext& ctx) {
  const auto theme = appthemes::current_theme();
  const std::vector<LicenceComponent>& components = licence_index();
  ov::FlexRecord col;
  col.spacing = 8.0f;
  col.cross_alignment = ov::kCrossStretch;
  const qc::WidgetId column = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                              std::make_unique<ov::QuorrelColumn>(col));
  {
    // The block ends the borrow of the cells before more widgets are added.
    auto cells = ctx.cells.borrow_mut();
    cells->content_root = column;
    cells->preferred_height = kLicencesBodyHeight;
    // Names run long ("@fontsource-variable/noto-sans-devanagari 5.3.0"):
    // the body asks for the size pair's width too (the frame clamps it).
    cells->preferred_width = kLicencesBodyHeight;
    cells->fixed_width = false;
  }

  const ov::WeakOverlayHandles overlays(handles);
  // The mask starts empty and no filter is set, so the list begins with all components. The widget
  // id stays 0 until the list view is added below.
  auto search = std::make_shared<LicenceSearch>(LicenceSearch{
      licence_search_keys(components), {},
      lv::virtual_list_new(components.size(), kLicenceRowHeight,
                           [overlays](std::uint64_t index) { return licence_row_build(overlays, index); }),
      0, overlays});
  {
    auto v = search->list.borrow_mut();
    // Twelve rows of 64 with eleven gaps of 4 come to 812, more than the body's 440.
    v->initial_window = 12;
    v->overscan = 4;
  }
  auto view = std::make_unique<lv::QuorrelListView>();
  const lv::ListViewHandle list_handle = lv::list_view_handle_new();
  view->handle = list_handle;
  view->virtual_list = search->list;
  view->item_gap = kLicenceRowGap;
  // The view and the virtual list must hold the same handle to refer to one another.
  search->list.borrow_mut()->handle = list_handle;
  qc::LayoutParams lp;
  lp.flex = 1.0f;
  lp.z_index = 1;  // after the field
  lp.clip = true;
  // The id is stored before the search field exists, so no change can arrive while it is still 0.
  search->list_widget = qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, lp, std::move(view));
  search->list.borrow_mut()->list_widget = search->list_widget;
  lv::list_view_set_empty_text(ctx.controller, search->list_widget, ui_text(TextId{1, 19}));

  // The callback's shared_ptr keeps the search state alive after this function returns.
  auto field = std::make_unique<ti::QuorrelTextInput>(
      ti::QuorrelTextInput()
          .with_placeholder(ui_string(TextId{1, 9}))
          .with_on_change([search](std::string text) { licence_search_apply(*search, text); }));
  qc::LayoutParams fp;
  // Equal bounds pin the field to the theme's control height, at least 1, and the list's flex
  // takes the rest of the column.
  fp.min_height = fp.max_height = std::max(theme.control_height, 1.0f);
  const qc::WidgetId field_id = qc::controller_add_child_widget(ctx.controller, column, qc::LayoutRect{}, fp, std::move(field));
  ov::dialog_push_focus(ctx, field_id);
  qc::controller_focus_widget(ctx.controller, field_id);
  return ov::dialog_fill_body_refresher(column);
}

}  // namespace

void licence_search_apply(LicenceSearch& search, std::string_view text) {
  const bool none = licence_search_mask(search.keys, text, search.mask);
  {
    // Set on every change, so a query with matches also clears the empty state left by an earlier
    // one. The block ends the borrow before the same list is passed on below.
    auto v = search.list.borrow_mut();
    v->pending_empty_state = none;
    v->list_changed = true;
  }
  // The filter refers to the mask and does not copy it, so the LicenceSearch has to live as long
  // as the list uses the filter. The list's count and the mask both come from the component index;
  // a position beyond the mask means they have come apart.
  lv::virtual_list_set_filter(search.list, [&mask = search.mask](std::uint64_t i) {
    if (i >= mask.size()) daxo::abort_with("licence component index beyond the index");
    return static_cast<bool>(mask[i]);
  });
  // No controller is at hand here, so the list widget's update is queued as a command and the wake
  // gets it handled.
  search.overlays.with([&](const ov::OverlayHandles& h) { ov::overlay_enqueue_handle_command(h, search.list_widget); });
  daxo::quorrel_app::runtime::request_ui_wake();
}

void open_licences_dialog(const ov::OverlayHandles& handles) {
  (void)licence_index();  // a broken index stops the program here
  ov::DialogOptions o = host::standard_dialog_frame(ui_string(TextId{1, 18}), {});
  o.buttons.push_back(close_button());
  o.first_value = kLicencesBodyHeight;
  o.second_value = kLicencesBodyHeight;
  o.padding = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  o.min_size = ov::Size2{220.0f, 0.0f};
  o.max_size = ov::Size2{720.0f, 0.0f};
  o.title_font_size = 15.0f;
  // Captures nothing and takes the handles from the context, so the stored options hold no
  // OverlayHandles of their own.
  o.content = ov::DialogBodyBuilder([](ov::DialogContext& ctx) { return licences_list_build(ctx.handles, ctx); });
  (void)ov::overlay_open(handles, host::dialog_style_from_theme(), std::move(o));
  daxo::quorrel_app::runtime::request_ui_wake();
}

void licence_notice_dialog_build(const ov::OverlayHandles& handles, std::size_t index) {
  const LicenceComponent& c = licence_component(index);
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(close_button());
  // The title needs its own version substitution, because licence_notice_text does it only for the
  // body. The notice ranges are read here, at the press, not when the list is built.
  DocumentDialogSpec spec{document_editor(false), substitute_app_version(c.name),
                          licence_notice_text(c, licence_notices(), ui_text(TextId{20, 118})), std::move(buttons),
                          kDocumentContentHeight, false};
  DocumentDialogHandle handle = open_document_dialog(handles, std::move(spec));
  // Nothing updates the notice once it is open, so its handle is given up at once.
  document_dialog_handle_drop(handle);
}

}  // namespace daxo_app_shared::shell::documents
