// QuorrelHelperButton: a small round help button beside a form field. On
// activation it looks its topic up in the screen's help registry, picks the
// text in the current language (then the fallback, then the first by code)
// and hands a copy to the registry's presenter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/core/press_region.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::quorrel_helper {

struct HelpText {
  std::string text;
  std::optional<std::string> extra;
};

struct HelpTopic {
  std::string title;
  std::map<std::string, HelpText> translations;
};

struct HelpContent {
  std::string title;
  std::string language;
  std::string text;
  std::optional<std::string> extra;
  bool operator==(const HelpContent&) const = default;
};

struct HelpRegistryState {
  std::string language;
  std::optional<std::string> fallback_language;
  std::map<std::string, HelpTopic> topics;
  std::shared_ptr<std::function<void(const HelpContent&)>> presenter;
};
using HelpRegistry = SharedCell<HelpRegistryState>;

// The content a topic shows, none when the topic is unknown or has no text.
std::optional<HelpContent> help_lookup(const HelpRegistryState& registry, const std::string& topic);

class QuorrelHelperButton : public PressableWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_helper::QuorrelHelperButton";

  // Theme defaults: round `button_fill` surface with an `outline` border,
  // `accent_hover`/`accent_pressed` tints and the `text` colour for the icon.
  QuorrelHelperButton(std::string topic, HelpRegistry registry, float size = 20.0f, float icon_size = 12.0f);

  std::string topic;
  HelpRegistry registry;
  const icons::CatalogueIcon* icon;
  quorrel_renderer::SurfaceStyle style;  // colours in linear light
  std::optional<quorrel_renderer::SurfaceStyle> hover_style;
  std::optional<quorrel_renderer::SurfaceStyle> pressed_style;
  quorrel_controller::Rgba hover_tint{};    // linear
  quorrel_controller::Rgba pressed_tint{};  // linear
  std::uint32_t icon_colour = 0xFF000000u;  // packed sRGB
  std::optional<std::uint32_t> hover_icon_colour;
  std::optional<std::uint32_t> pressed_icon_colour;
  float size = 20.0f;
  float icon_size = 12.0f;

  const quorrel_renderer::SurfaceStyle& style_in_force() const;
  std::uint32_t icon_colour_in_force() const;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<float> content_height_for_width(const ViewportMetrics&, float) override { return size; }
  std::optional<float> preferred_width(const ViewportMetrics&) override { return size; }
  std::optional<float> dialog_row_height() const override { return size; }
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
};

}  // namespace daxo::quorrel_widgets::quorrel_helper
