/*
 * Draws a help button and answers its activation with a help text. Painting layers shadow,
 * surface, border, tints and icon according to the press state. Activation looks the topic up in
 * the shared registry, copies what it needs and then calls the presenter with the registry
 * released.
 */
#include "quorrel_widgets/helper/helper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets::quorrel_helper {

using quorrel_controller::PaintList;

// With language "fr", fallback "en" and translations for "de" and "nl", both finds fail and "de"
// is taken as the first map key. The empty check above makes begin() valid. The returned language
// is the one picked, which may differ from the one asked for.
std::optional<HelpContent> help_lookup(const HelpRegistryState& r, const std::string& topic) {
  const auto it = r.topics.find(topic);
  if (it == r.topics.end() || it->second.translations.empty()) return std::nullopt;
  const auto& tr = it->second.translations;
  auto pick = tr.find(r.language);
  if (pick == tr.end() && r.fallback_language) pick = tr.find(*r.fallback_language);
  if (pick == tr.end()) pick = tr.begin();
  return HelpContent{it->second.title, pick->first, pick->second.text, pick->second.extra};
}

QuorrelHelperButton::QuorrelHelperButton(std::string t, HelpRegistry reg, float sz, float isz)
    : topic(std::move(t)), registry(std::move(reg)), icon(&icons::builtin_icon("quorrelhelper-help")), size(sz),
      icon_size(isz) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  style.fill_tag = 1;
  // Alpha is set to 1, so the fill is opaque whatever alpha the theme colour has.
  style.fill = linear_rgba({theme.button_fill.r, theme.button_fill.g, theme.button_fill.b, 1.0f});
  const auto& o = theme.outline;
  style.border = linear_box(quorrel_renderer::solid_box_border({o.r, o.g, o.b, o.a}, 1.0f, 10000.0f));
  const auto& h = theme.accent_hover;
  const auto& p = theme.accent_pressed;
  hover_tint = linear_rgba({h.r, h.g, h.b, h.a});
  pressed_tint = linear_rgba({p.r, p.g, p.b, p.a});
  // Stays packed, unlike the tints above; paint converts it to linear.
  icon_colour = theme.text.word;
}

quorrel_controller::TypeId128 QuorrelHelperButton::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelHelperButton>();
}

// Pressed is tested first and so wins over hovered; a missing pressed style falls back to the
// hover style, then to the base. The result refers to a member and must not outlive the button.
const quorrel_renderer::SurfaceStyle& QuorrelHelperButton::style_in_force() const {
  if (press.pressed) return pressed_style ? *pressed_style : hover_style ? *hover_style : style;
  if (press.hovered) return hover_style ? *hover_style : style;
  return style;
}

std::uint32_t QuorrelHelperButton::icon_colour_in_force() const {
  if (press.pressed) return pressed_icon_colour.value_or(hover_icon_colour.value_or(icon_colour));
  if (press.hovered) return hover_icon_colour.value_or(icon_colour);
  return icon_colour;
}

PaintList QuorrelHelperButton::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  const auto& st = style_in_force();
  quorrel_renderer::paint_push_box_shadow(list, local, m, st);
  paint_surface_fill(list, local, m, st);
  paint_surface_border(list, local, m, st);
  // The tints are independent tests: a button both hovered and pressed gets both, one over the
  // other.
  if (press.hovered) quorrel_renderer::paint_box(list, local, m, hover_tint, st.border);
  if (press.pressed) quorrel_renderer::paint_box(list, local, m, pressed_tint, st.border);
  const float w = std::min(units_x(icon_size, m), local.size.x), h = std::min(units_y(icon_size, m), local.size.y);
  auto px = [](float v) {
    // A size of 0.3 pixels rounds to 0 and is raised to 1, so no empty raster is requested. The
    // clamp works in double because float can't hold the largest 32-bit value exactly, and the
    // cast could then overflow.
    const double r = std::round(static_cast<double>(v));
    return static_cast<std::uint32_t>(std::clamp(r, 1.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
  };
  const std::uint32_t pw = px(pixels_x(w, m)), ph = px(pixels_y(h, m));
  auto raster = icon ? std::optional(icons::icon_path_builder(*icon, pw, ph)) : std::nullopt;
  // Without a raster the button still appears, only without its icon.
  if (!raster || !raster->ok()) {
    DAXO_LOG(Warn, "daxo::quorrel_widgets::quorrel_helper", "failed to prepare QuorrelHelperButton help icon");
    return list;
  }
  const auto c = packed_to_rgba(icon_colour_in_force());
  quorrel_controller::PaintImage item;
  item.center = {local.center.x, local.center.y};
  item.size = {w, h};
  item.tint = linear_rgba(c);
  item.image = std::move(*raster).value();
  list.images.push_back(std::move(item));
  return list;
}

// A point outside the button is refused. Inside, the answer is true even when there is no content
// or presenter, so the activation still counts as handled.
bool QuorrelHelperButton::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  if (!rect_contains(local, p)) return false;
  press.hovered = press.pressed = false;
  std::optional<HelpContent> content;
  std::shared_ptr<std::function<void(const HelpContent&)>> presenter;
  {
    const auto r = registry.borrow();
    content = help_lookup(*r, topic);
    // Copying the shared pointer keeps the function alive even if the presenter replaces itself in
    // the registry while it runs.
    presenter = r->presenter;
  }
  // The registry is released before the presenter runs.
  if (content && presenter && *presenter) (*presenter)(*content);
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_helper
