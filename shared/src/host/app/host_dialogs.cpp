#include "host/app/host_dialogs.hpp"

#include <algorithm>

#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo_app_shared::host {

ov::OverlaySpec standard_dialog_spec(const appthemes::ThemeSnapshot& theme) {
  ov::OverlaySpec spec;
  spec.surface_kind = ov::kSurfaceDialog;
  spec.modal = true;
  spec.dismissible = true;
  spec.barrier_colour = {0.05f, 0.08f, 0.12f, 0.42f};
  const float radius = std::max(theme.dialog_radius, 0.0f);
  const auto& fill = theme.dialog_fill;
  const auto& edge = theme.dialog_border;
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {fill.r, fill.g, fill.b, fill.a};
  spec.surface_style.border =
      daxo::quorrel_renderer::solid_box_border({edge.r, edge.g, edge.b, edge.a}, 1.0f, radius);
  const float padding = std::max(theme.dialog_padding, 0.0f);
  spec.content_insets = {padding, padding, padding, padding};
  spec.z_base = 1000;
  return spec;
}

ov::OverlaySpec dialog_style_from_theme() {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::OverlaySpec spec = standard_dialog_spec(theme);
  constexpr float kCorner = 24.0f, kInset = 20.0f;
  const ov::Rgba shade{0.05f, 0.08f, 0.12f, 0.42f};
  spec.surface_style.border.radii = {kCorner, kCorner, kCorner, kCorner};
  spec.content_insets = {kInset, kInset, kInset, kInset};
  spec.barrier_colour = shade;
  spec.surface_style.shadow.corner_mode = daxo::quorrel_renderer::ShadowCorners::FollowBox;
  spec.surface_style.shadow.colour = shade;
  // The theme's dialog gap sets the shadow's reach.
  const float reach = std::max(theme.dialog_gap, 0.0f);
  spec.surface_style.shadow.blur = 3.0f * reach;
  spec.surface_style.shadow.offset = {0.0f, reach};
  return spec;
}

ov::DialogOptions standard_dialog_frame(std::string title, std::vector<ov::DialogButtonSpec> actions) {
  ov::DialogOptions o;
  o.title = std::move(title);
  o.buttons = std::move(actions);
  o.first_value = 72.0f;
  o.second_value = 72.0f;
  o.margins = ov::Edges{24.0f, 24.0f, 24.0f, 24.0f};
  o.explicit_size.reset();
  o.min_size = ov::Size2{240.0f, 0.0f};
  o.max_size = ov::Size2{480.0f, 0.0f};
  o.padding.reset();
  o.title_font_size = 15.0f;
  o.has_title = true;
  o.has_buttons = true;
  o.wrap_buttons = true;  // natural widths
  o.size_mode = ov::kDialogSizeContent;
  return o;
}

ov::OverlayId overlay_open_standard_dialog(const ov::OverlayHandles& overlays, ov::OverlaySpec style,
                                           DialogDescription description) {
  ov::DialogOptions options = standard_dialog_frame(std::move(description.title), std::move(description.actions));
  std::shared_ptr<ov::ProgressStatus> message =
      description.message ? std::move(description.message) : std::make_shared<ov::ProgressStatus>();
  options.content = ov::progress_body_builder(std::move(message), std::move(description.hook));
  const ov::OverlayId id = ov::overlay_open(overlays, std::move(style), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

ov::DialogButtonSpec dialog_close_button(const appthemes::ThemeSnapshot& theme) {
  ov::DialogButtonSpec close;
  close.label = std::string(ui_text(TextId{1, 1}));
  close.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  close.closes_dialog = true;
  close.is_default = true;
  return close;
}

ov::DialogOptions message_dialog_options(const appthemes::ThemeSnapshot& theme) {
  ov::DialogOptions options;
  const float size = theme.font_size > 0.0f ? theme.font_size : 14.0f;
  options.first_value = size;          // the message's font size
  options.second_value = size * 1.45f;  // its least height: one line
  return options;
}

AccountErrorTexts account_error_texts(std::string error) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(error);
  if (daxo::ascii_lowercase(trimmed) == "total system users exceeded")
    return {"tovra.cal", std::string(ui_text(TextId{2, 20}))};
  return {std::string(ui_text(TextId{14, 31})), std::move(error)};
}

void show_account_error_dialog(const ov::OverlayHandles& overlays, std::string error) {
  AccountErrorTexts texts = account_error_texts(std::move(error));
  (void)open_message_dialog(overlays, std::move(texts.title), std::move(texts.body));
}

ov::OverlayId open_message_dialog(const ov::OverlayHandles& overlays, std::string title,
                                  std::string message) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = message_dialog_options(theme);
  options.title = std::move(title);
  options.content = std::move(message);
  options.buttons.push_back(dialog_close_button(theme));
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  const ov::OverlayId id = ov::overlay_open(overlays, dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

void open_busy_overlay(const ov::OverlayHandles& overlays, OverlaySlot& slot,
                       std::variant<std::string, ov::DialogBodyBuilder> content) {
  close_overlay_in_slot(overlays, slot);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::OverlaySpec spec = standard_dialog_spec(theme);
  spec.dismissible = false;
  ov::DialogOptions options = message_dialog_options(theme);
  options.has_title = false;
  options.has_buttons = false;
  options.content = std::move(content);
  options.min_size = ov::Size2{200, 0};
  options.max_size = ov::Size2{360, 200};
  const ov::OverlayId id = ov::overlay_open(overlays, std::move(spec), std::move(options));
  {
    std::lock_guard guard(slot.lock);
    slot.id = id;
  }
  daxo::quorrel_app::runtime::request_ui_wake();
}

}  // namespace daxo_app_shared::host
