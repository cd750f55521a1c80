// The window icon the program shows: drawn at build time by the renderer of
// window_icon.cpp (the window_icon_draw step) and embedded, so the start
// neither parses the document nor loads librsvg.
#include <cstdio>
#include <cstdlib>

#include "host/app/window_icon.hpp"
#include "quorrel_svg/embedded_image.hpp"

namespace daxo_app_shared::host {
namespace {
#include "host/app/window_icon_pixels.inc"
}  // namespace

const WindowIconImage& window_icon_get() {
  static const WindowIconImage icon = [] {
    daxo::Result<std::vector<std::uint8_t>> rgba =
        daxo::svg::inflate_embedded(kWindowIconPixels, std::size_t{kWindowIconSize} * kWindowIconSize * 4);
    if (!rgba.ok()) {
      std::fprintf(stderr, "the embedded window icon is unusable: %s\n", rgba.error().to_string().c_str());
      std::abort();
    }
    WindowIconImage out;
    out.width = kWindowIconSize;
    out.height = kWindowIconSize;
    out.rgba = std::move(rgba).value();
    return out;
  }();
  return icon;
}

}  // namespace daxo_app_shared::host
