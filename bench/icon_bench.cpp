// Icon rasteriser benchmarks: a cache hit against a cold 24 px raster (the
// hit should be at least 100 times faster), and a cold raster against
// librsvg parsing and drawing the same document on the same 96 × 96 canvas
// (the raster should cost at most 1.5 times as much).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <memory>
#include <string>

#include "quorrel_widgets/icons/catalogue.hpp"

namespace icons = daxo::quorrel_widgets::icons;

namespace {

const icons::CatalogueIcon& source() { return icons::builtin_icon("calplural"); }

void BM_IconCacheHit(benchmark::State& state) {
  const icons::CatalogueIcon& icon = source();
  if (!icons::icon_path_builder(icon, 24, 24)) state.SkipWithError("raster failed");
  for (auto _ : state) {
    auto image = icons::icon_path_builder(icon, 24, 24);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_IconCacheHit);

// A fresh record each time: parse, draw on the 96 × 96 canvas, box filter,
// mask conversion, cache insertion.
void BM_IconColdRaster24(benchmark::State& state) {
  const icons::CatalogueIcon& icon = source();
  for (auto _ : state) {
    icons::CatalogueIcon fresh(icon.name, icon.viewport_width, icon.viewport_height, *icon.svg, false);
    auto image = icons::icon_path_builder(fresh, 24, 24);
    if (!image) state.SkipWithError("raster failed");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_IconColdRaster24);

// librsvg alone: parse the document and draw it fitted on a 96 × 96 surface.
void BM_LibrsvgParseAndDraw96(benchmark::State& state) {
  const std::string& svg = *source().svg;
  for (auto _ : state) {
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 96);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, 96, 96};
    if (handle == nullptr || !rsvg_handle_render_document(handle, cr, &viewport, nullptr))
      state.SkipWithError("librsvg failed");
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (handle != nullptr) g_object_unref(handle);
  }
}
BENCHMARK(BM_LibrsvgParseAndDraw96);

}  // namespace

BENCHMARK_MAIN();
