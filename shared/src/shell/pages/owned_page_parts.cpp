/*
 * Builds the list views and the tab view that several pages share, leaving their content to the
 * caller. Tabs take two steps: mount_page_tabs creates the view, the caller mounts its pages under
 * the returned id, and set_tab_pages then hands them over. The chosen tab is kept in an atomic
 * shared with the caller, so it can outlast the widget.
 */
#include "shell/pages/owned_page_parts.hpp"

#include <algorithm>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {
namespace qw = daxo::quorrel_widgets;
using qw::quorrel_list_view::QuorrelListView;
using qw::quorrel_tab_view::QuorrelTabView;
}  // namespace

std::unique_ptr<daxo::quorrel_widgets::quorrel_list_view::QuorrelListView> make_paged_list_view(
    const daxo::quorrel_widgets::quorrel_list_view::VirtualListRef& model, float gap,
    const std::array<float, 4>& insets) {
  namespace lv = daxo::quorrel_widgets::quorrel_list_view;
  const lv::ListViewHandle handle = lv::list_view_handle_new();
  {
    // The mutable borrow of the model ends with this block, before the view is given the same
    // model.
    auto v = model.borrow_mut_named(lv::VirtualList::kName);
    v->item_spacing = gap;
    v->page_size = 50;
    v->prefetch_distance = 6;
    v->handle = handle;
  }
  auto view = std::make_unique<lv::QuorrelListView>();
  view->handle = handle;
  view->virtual_list = model;
  view->item_gap = gap;
  view->insets = insets;
  return view;
}

void show_waiting_state(qc::Controller& c, qc::WidgetId list, AppLanguage language) {
  auto* view = widget_as<QuorrelListView>(c, list);
  if (!view) return;
  // The list is invalidated only when the text differs, so a repeated call in the same language
  // causes no redraw from here.
  if (replace_string_if_changed(view->empty_text, translate(language, TextId{13, 22}))) {
    qc::controller_invalidate_widget(c, list);
  }
  (void)qw::quorrel_list_view::list_view_set_empty_state(c, list, true);
}

qc::WidgetId mount_waiting_list(qc::Controller& c, qc::WidgetId parent, AppLanguage language) {
  qc::LayoutParams params;
  params.flex = 1;
  params.clip = true;
  const qc::WidgetId id = qc::controller_add_child_widget(c, parent, {}, params, std::make_unique<QuorrelListView>());
  show_waiting_state(c, id, language);
  return id;
}

qc::WidgetId mount_page_tabs(qc::Controller& c, qc::WidgetId parent, const std::vector<std::string>& labels,
                             std::uint64_t slide_ns, const std::shared_ptr<std::atomic<std::uint8_t>>& selected,
                             bool animate) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto tabs = std::make_unique<QuorrelTabView>();
  for (const std::string& label : labels) tabs->with_tab(label);
  tabs->slide_duration = slide_ns;
  tabs->animate = animate;
  // The other tabs lie beside the shown one, outside the clip, so their
  // lists keep the page's width.
  tabs->pages_beside = true;
  tabs->label_colours = {theme.text.word, theme.text_muted.word};
  tabs->indicator_colour = linear_rgba(theme.accent, 1);
  tabs->divider_colour = linear_rgba(theme.panel_border, 1);
  tabs->state.borrow_mut()->current = tabs->resolve(selected->load());
  // Without labels `last` is 0, not the wrapped result of 0 - 1. With two labels it is 1, so a
  // reported index of 5 would be stored as 1.
  const std::size_t last = labels.empty() ? 0 : labels.size() - 1;
  tabs->on_change = qw::quorrel_tab_view::TabChangeCell([selected, last](std::size_t i) {
    selected->store(static_cast<std::uint8_t>(std::min(i, last)));
  });
  qc::LayoutParams clip;
  clip.clip = true;
  return qc::controller_add_child_widget(c, parent, {}, clip, std::move(tabs));
}

void set_tab_pages(qc::Controller& c, qc::WidgetId tabs, const std::vector<qc::WidgetId>& pages) {
  auto* view = widget_as<QuorrelTabView>(c, tabs);
  // The counts must match: two tabs given one page leave the view's pages as they were, and the
  // caller is not told.
  if (!view || view->tabs.size() != pages.size()) return;
  std::vector<std::optional<qc::WidgetId>> cells(pages.begin(), pages.end());
  *view->pages.borrow_mut() = std::move(cells);
}

}  // namespace daxo_app_shared::shell
