// Layout templates: how a page or a panel sits inside the area it is given.
// The area is in the placed widgets' parent frame (window units, centres
// relative to the parent's centre); templates only place existing widgets.
#pragma once

#include <array>
#include <optional>
#include <variant>

#include "quorrel_controller/controller.hpp"

namespace daxo::quorrel_widgets::quorrel_templates {

using quorrel_controller::WidgetId;

// Fill the area less fixed insets (window units: left, right, top, bottom).
struct InsetTemplate {
  std::array<float, 4> insets{};
  bool detached = false;
};

// A padded box with optional caps (logical pixels).
struct BoxTemplate {
  std::optional<WidgetId> background;
  std::optional<float> max_width;
  std::optional<float> max_height;
  std::array<float, 2> offset{};  // window units
  float padding = 0.0f;           // logical pixels
  std::array<float, 4> insets{};  // window units: left, right, top, bottom
};

struct FitInsets {
  std::array<float, 4> insets{};
};
struct FitFractions {
  std::array<float, 3> width_fractions{1.0f, 1.0f, 1.0f};
  std::array<float, 2> aspect_breaks{1.0f, 1.0f};
  float height_fraction = 1.0f;
};

// A panel whose width may follow the area's aspect ratio, with an optional
// full-area barrier behind it (which selects the measured layout).
struct PanelTemplate {
  std::optional<WidgetId> surface;
  std::optional<WidgetId> barrier;
  bool responsive_width = false;
  std::array<float, 3> width_fractions{1.0f, 1.0f, 1.0f};
  std::array<float, 2> aspect_breaks{1.0f, 1.0f};
  std::optional<float> height_fraction;
  std::optional<float> max_width;   // logical pixels
  std::optional<float> max_height;  // logical pixels
  std::optional<float> min_height;  // logical pixels
  std::variant<FitInsets, FitFractions> content_fit;
  std::array<float, 2> offset{};  // window units
  float padding = 0.0f;           // logical pixels
};

struct LayoutTemplate {
  WidgetId content = 0;
  std::variant<InsetTemplate, BoxTemplate, PanelTemplate> kind;
};

// The fraction for a size's aspect ratio (width / height).
float pick_by_aspect(const std::array<float, 3>& fractions, const std::array<float, 2>& breaks, float w, float h);

// Places the template's widgets for `area` with the controller's frame setter.
void templates_layout(const LayoutTemplate& t, quorrel_controller::Controller& c,
                      const quorrel_controller::LayoutRect& area);

}  // namespace daxo::quorrel_widgets::quorrel_templates
