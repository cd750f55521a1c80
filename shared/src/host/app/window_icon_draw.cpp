// The build's window icon step: renders the embedded document with
// window_icon_render and writes its pixels as the compressed array
// window_icon_drawn.cpp embeds.
//
//   app_host_window_icon_draw <output .inc>
#include <cstdio>

#include "host/app/window_icon.hpp"
#include "quorrel_svg/embedded_image.hpp"

int main(int argc, char** argv) {
  using namespace daxo_app_shared::host;
  if (argc != 2) {
    std::fprintf(stderr, "usage: app_host_window_icon_draw <output .inc>\n");
    return 1;
  }
  daxo::Result<WindowIconImage> icon = window_icon_render(window_icon_svg());
  if (!icon.ok()) {
    std::fprintf(stderr, "app_host_window_icon_draw: tovra.svg must be a valid window icon: %s\n",
                 icon.error().to_string().c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "app_host_window_icon_draw: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(out, "// Drawn by app_host_window_icon_draw from window_icon.cpp's document; do not edit.\n");
  daxo::Status written = daxo::svg::write_embedded_array(out, "kWindowIconPixels", icon->rgba);
  if (std::fclose(out) != 0 || !written.ok()) {
    std::fprintf(stderr, "app_host_window_icon_draw: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
