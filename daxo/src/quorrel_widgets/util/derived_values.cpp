#include "quorrel_widgets/util/derived_values.hpp"

#include <algorithm>

#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo::quorrel_widgets {

namespace at = daxo_app_shared::appthemes;

std::optional<LinearRgb> hex_colour_to_linear(std::string_view text) {
  const std::optional<std::array<std::uint8_t, 3>> bytes = parse_hex_colour(text);
  if (!bytes) return std::nullopt;
  LinearRgb out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = at::srgb_to_linear(static_cast<float>((*bytes)[i]) / 255.0f);
  return out;
}

std::optional<LinearRgba> hex_colour_to_linear_rgba(std::string_view text) {
  const std::optional<LinearRgb> rgb = hex_colour_to_linear(text);
  if (!rgb) return std::nullopt;
  return LinearRgba{(*rgb)[0], (*rgb)[1], (*rgb)[2], 1.0f};
}

bool card_set_colour_if_changed(std::optional<LinearRgba>& held, const LinearRgba& colour) {
  // Element-wise `==`: numeric equality, so a NaN component always differs.
  if (held && std::equal(held->begin(), held->end(), colour.begin())) return false;
  held = colour;
  return true;
}

bool list_window_needs_update(const std::optional<ListItemWindow>& held, const std::optional<ListItemWindow>& wanted) {
  if (!held || !wanted) return held.has_value() != wanted.has_value();
  return wanted->first < held->first || wanted->end > held->end;
}

CaptionMetrics caption_metrics_from_theme(const at::ThemeSnapshot& theme) {
  CaptionMetrics m;
  m.caption_size = std::max(10.0f, 0.86f * theme.font_size);
  m.line_height = std::max(0.78f * std::max(1.0f, theme.control_height), 1.8f * m.caption_size);
  m.second_size = std::max(0.86f * theme.line_height, m.caption_size);
  return m;
}

}  // namespace daxo::quorrel_widgets
