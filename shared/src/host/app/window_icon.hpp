// The window icon: the embedded tovra.svg rendered once into a 256 x 256
// RGBA buffer, centred and scaled to fit.
#pragma once

#include <string_view>

#include "quorrel_app/runtime/window_shell/window_shell.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::host {

using WindowIconImage = daxo::quorrel_app::runtime::window_shell::WindowIcon;

inline constexpr std::uint32_t kWindowIconSize = 256;

// The embedded document.
std::string_view window_icon_svg();
// Parses and renders an SVG document into the 256 x 256 icon (straight
// alpha, R, G, B, A; uncovered pixels all zero).
daxo::Result<WindowIconImage> window_icon_render(std::string_view svg);
// The scale and offsets used for a document of w x h user units.
struct IconPlacement {
  float scale = 1, dx = 0, dy = 0;
};
IconPlacement window_icon_placement(double w, double h);
// The process-wide icon, rendered on the first call; the same buffer after.
// An embedded document that cannot be rendered stops the program.
const WindowIconImage& window_icon_get();

}  // namespace daxo_app_shared::host
