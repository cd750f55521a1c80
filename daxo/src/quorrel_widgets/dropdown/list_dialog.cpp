#include "quorrel_widgets/dropdown/list_dialog.hpp"

#include <algorithm>
#include <limits>

#include "quorrelGlyph/services.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_widgets::quorrel_dropdown {

namespace ov = quorrel_overlay::runtime;

namespace {

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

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
  for (std::size_t r : model->rows) model->keys.push_back(quorrel_glyph::unicode_lowercase(items[r].label));
  model->search_placeholder = std::move(search_placeholder);
  return model;
}

std::vector<std::size_t> list_dialog_filter(const ListDialogModel& model, std::string_view query) {
  std::vector<std::size_t> out;
  const std::string q = quorrel_glyph::unicode_lowercase(trim(query));
  for (std::size_t r = 0; r < model.keys.size(); ++r) {
    if (q.empty() || model.keys[r].find(q) != std::string::npos) out.push_back(r);
  }
  return out;
}

void list_dialog_tap(ListDialogModel& model, std::size_t row) {
  if (row >= model.rows.size()) return;
  const std::size_t item = model.rows[row];
  if (item <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    model.pending.set(static_cast<std::int32_t>(item));
  }
}

void list_dialog_confirm(const ListDialogModel& model, const SelectedCell& selected,
                         const std::optional<SelectCallback>& on_select, bool tracks_selection) {
  const std::int32_t p = model.pending.get();
  if (p < 0 || static_cast<std::size_t>(p) >= model.items->size() || !(*model.items)[static_cast<std::size_t>(p)].selectable)
    return;
  dropdown_pick(*model.items, static_cast<std::size_t>(p), selected, on_select, tracks_selection);
}

std::optional<ov::OverlayId> list_dialog_open(const ov::OverlayHandles& handles, const QuorrelDropdown& d,
                                              const ListDialogBody& body) {
  auto model = list_dialog_model(d.items, d.selected.get(), d.search_placeholder);
  if (!model) return std::nullopt;
  const auto theme = daxo_app_shared::appthemes::current_theme();
  ov::DialogOptions options;
  options.title = d.title.empty() ? d.placeholder : d.title;
  ov::DialogButtonSpec confirm;
  confirm.label = d.confirm_label;
  confirm.style = quorrel_renderer::button_style_from_theme(theme);
  confirm.closes_dialog = true;
  confirm.is_default = true;
  confirm.action = [model, cell = d.selected, cb = d.on_select, track = d.tracks_selection](
                       const ov::OverlayHandles&, ov::OverlayId, quorrel_controller::WidgetId) {
    list_dialog_confirm(*model, cell, cb, track);
  };
  options.buttons.push_back(std::move(confirm));
  options.content = ov::DialogBodyBuilder([model, body](ov::DialogContext& ctx) -> ov::DialogRefresher {
    return body ? body(ctx, model) : ov::DialogRefresher{};
  });
  options.min_size = ov::Size2{220, 0};
  options.explicit_size = ov::Size2{420, 520};
  ov::OverlaySpec spec;
  spec.surface_kind = ov::kSurfaceDialog;
  spec.modal = true;
  spec.dismissible = true;
  spec.surface_style.border.radii = {24, 24, 24, 24};
  spec.content_insets = {20, 20, 20, 20};
  spec.surface_style.shadow.corner_mode = quorrel_renderer::ShadowCorners::FollowBox;
  spec.surface_style.shadow.colour = {0.05f, 0.08f, 0.12f, 0.42f};
  const ov::OverlayId id = ov::overlay_open(handles, std::move(spec), std::move(options));
  quorrel_app::runtime::request_ui_wake();
  return id;
}

}  // namespace daxo::quorrel_widgets::quorrel_dropdown
