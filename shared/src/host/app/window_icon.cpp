/*
 * Turns an SVG document into a fixed-size, straight-alpha RGBA buffer with librsvg, whose
 * functions are reached through a table obtained at run time, and cairo. The embedded text and any
 * caller's document take the same path: parse, find a size, fit it to the square, draw, then
 * convert cairo's pixels. Each failure comes back under one outer message, with the specific cause
 * attached as its source.
 */
#include "host/app/window_icon.hpp"

#include <cairo.h>

#include <cmath>
#include <cstring>

#include "quorrel_svg/rsvg_library.hpp"

namespace daxo_app_shared::host {

namespace {
// A calendar sheet with two binder rings, a header band and a date grid,
// one day marked.
constexpr std::string_view kTovraSvg = R"SVG(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 18 20">
  <defs>
    <linearGradient id="sheet" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="1" stop-color="#e9eef7"/>
    </linearGradient>
    <linearGradient id="band" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#f2157a"/>
      <stop offset="1" stop-color="#b5105c"/>
    </linearGradient>
  </defs>
  <rect x="0.6" y="2.2" width="16.8" height="17.2" rx="3" ry="3" fill="url(#sheet)" stroke="#2b3350" stroke-width="0.9"/>
  <path d="M0.6 5.2 a3 3 0 0 1 3 -3 h10.8 a3 3 0 0 1 3 3 v1.8 h-16.8 z" fill="url(#band)"/>
  <rect x="4.2" y="0.4" width="1.6" height="4" rx="0.8" fill="#2b3350"/>
  <rect x="12.2" y="0.4" width="1.6" height="4" rx="0.8" fill="#2b3350"/>
  <g fill="#2b3350">
    <circle cx="4" cy="10" r="0.9"/><circle cx="7.3" cy="10" r="0.9"/><circle cx="10.7" cy="10" r="0.9"/><circle cx="14" cy="10" r="0.9"/>
    <circle cx="4" cy="13.3" r="0.9"/><circle cx="7.3" cy="13.3" r="0.9"/><circle cx="14" cy="13.3" r="0.9"/>
    <circle cx="4" cy="16.5" r="0.9"/><circle cx="7.3" cy="16.5" r="0.9"/><circle cx="10.7" cy="16.5" r="0.9"/>
  </g>
  <circle cx="10.7" cy="13.3" r="1.6" fill="#f2157a"/>
</svg>
)SVG";
}  // namespace

std::string_view window_icon_svg() { return kTovraSvg; }

// Takes the smaller of the two side ratios, so the whole document fits, and splits the leftover
// space evenly. For 18 x 20 the ratios are 14.22 and 12.8, so the scale is 12.8, dx is (256 -
// 230.4) / 2 = 12.8 and dy is 0.
IconPlacement window_icon_placement(double w, double h) {
  const float size = static_cast<float>(kWindowIconSize);
  float sx = size / static_cast<float>(w);
  float sy = size / static_cast<float>(h);
  float s = std::fmin(sx, sy);  // a NaN side loses
  if (std::isnan(s)) s = sx;
  return {s, (size - s * static_cast<float>(w)) / 2.0f, (size - s * static_cast<float>(h)) / 2.0f};
}

daxo::Result<WindowIconImage> window_icon_render(std::string_view svg) {
  const daxo::Result<const daxo::svg::RsvgApi*>& loaded = daxo::svg::load_rsvg();
  if (!loaded) return daxo::make_error_with_context("failed to parse application window icon SVG", loaded.error());
  const daxo::svg::RsvgApi& api = *loaded.value();
  GError* err = nullptr;
  RsvgHandle* handle =
      api.handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), static_cast<gsize>(svg.size()), &err);
  if (!handle) {
    std::string cause = daxo::svg::take_error_message(err, "unknown parser error");
    return daxo::Error("failed to parse application window icon SVG", std::make_shared<const daxo::Error>(cause));
  }
  double w = 0, h = 0;
  // This succeeds only when the width and height convert to pixels. A document that has just a
  // viewBox, like the embedded one, takes its size from that instead: 18 x 20.
  if (!api.handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    api.handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) {
      w = vb.width;
      h = vb.height;
    }
  }
  // Written as negated comparisons so that NaN is refused along with zero and negative sizes;
  // window_icon_placement divides by both values.
  if (!(w > 0) || !(h > 0)) {
    api.object_unref(handle);
    return daxo::Error("failed to parse application window icon SVG", std::make_shared<const daxo::Error>("the document has no size"));
  }
  const int size = static_cast<int>(kWindowIconSize);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  IconPlacement p = window_icon_placement(w, h);
  // The offsets are in icon pixels, so the translation must come before the scale. In the other
  // order a 12.8 offset would itself be scaled, to 163.84.
  cairo_translate(cr, p.dx, p.dy);
  cairo_scale(cr, p.scale, p.scale);
  // The viewport stays in document units because the cairo matrix already does the enlarging.
  RsvgRectangle viewport{0, 0, w, h};
  gboolean ok = api.handle_render_document(handle, cr, &viewport, &err);
  cairo_destroy(cr);
  // Released before the result is checked, so both outcomes share this cleanup; the surface lives
  // on because its pixels are still to be read.
  api.object_unref(handle);
  if (!ok) {
    std::string cause = daxo::svg::take_error_message(err, "render failed");
    cairo_surface_destroy(surface);
    return daxo::Error("failed to parse application window icon SVG", std::make_shared<const daxo::Error>(cause));
  }
  // Cairo requires a flush before the surface memory is read directly.
  cairo_surface_flush(surface);
  WindowIconImage icon;
  icon.width = kWindowIconSize;
  icon.height = kWindowIconSize;
  icon.rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows are stepped by cairo's stride, which may be larger than width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t px = 0;
      std::memcpy(&px, data + y * stride + x * 4, 4);  // native-endian premultiplied ARGB
      std::uint32_t a = px >> 24;
      // The buffer is already zero, and skipping here also keeps the division below from dividing
      // by zero.
      if (a == 0) continue;
      // Adding a / 2 rounds to nearest. With a = 128, a stored 64 gives (16320 + 64) / 128 = 128.
      // Premultiplied channels do not exceed alpha, so the result stays within 255.
      auto unpremul = [a](std::uint32_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
      std::uint8_t* out = &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      out[0] = unpremul((px >> 16) & 0xFF);
      out[1] = unpremul((px >> 8) & 0xFF);
      out[2] = unpremul(px & 0xFF);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace daxo_app_shared::host
