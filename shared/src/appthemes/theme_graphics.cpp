/*
 * Turns theme ornaments into images: an entry is checked and sized first, then its graphic is
 * rasterised through a cached icon record, and the entry's placement values are copied beside the
 * image. The icon cache is the only shared state and has its own mutex.
 */
#include "appthemes/theme_graphics.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quorrel_base/log.hpp"

namespace daxo_app_shared::appthemes {

namespace {

bool finite_positive(float v) { return std::isfinite(v) && v > 0.0f; }

constexpr std::string_view kGraphicsTarget = "daxo::quorrel_theme::graphics";

// One rasteriser record per theme graphic, kept for the life of the process so
// its size cache serves repeated preparations.
const daxo::quorrel_widgets::icons::CatalogueIcon& icon_for(const ThemeGraphic& graphic) {
  // Never deleted, so a thread still preparing graphics at exit finds both alive. The key is the
  // graphic's address, so a graphic must outlive its use here.
  static std::mutex* mutex = new std::mutex;
  static auto* icons =
      new std::map<const ThemeGraphic*, std::unique_ptr<daxo::quorrel_widgets::icons::CatalogueIcon>>;
  std::lock_guard guard(*mutex);
  // Map nodes and the unique_ptr keep the returned reference valid after the lock is released,
  // even while other graphics are added.
  auto& slot = (*icons)[&graphic];
  if (!slot) {
    slot = std::make_unique<daxo::quorrel_widgets::icons::CatalogueIcon>(
        std::string(graphic.name), graphic.width, graphic.height, std::string(graphic.svg), true);
  }
  return *slot;
}

}  // namespace

std::optional<std::array<std::uint32_t, 2>> theme_graphic_raster_size(const ThemeOrnament& entry) {
  if (!finite_positive(entry.width) || !finite_positive(entry.height)) return std::nullopt;
  if (!std::isfinite(entry.anchor_x) || !std::isfinite(entry.anchor_y)) return std::nullopt;
  for (float v : entry.tint) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  if (entry.graphic == nullptr) return std::nullopt;
  const float vb_w = entry.graphic->width;
  const float vb_h = entry.graphic->height;
  if (!finite_positive(vb_w) || !finite_positive(vb_h)) return std::nullopt;
  // The view box sets the aspect, not the entry: 100 x 50 on a 40 x 20 box gives 200 / 40 = 5, so
  // 200 x 100.
  const double scale = std::min(2.0 * std::max(entry.width, entry.height), double{kThemeGraphicMaxPixels}) /
                       std::max(vb_w, vb_h);
  auto side = [&](float vb) {
    // A very thin graphic could round to 0 on its short side; it is raised to 1.
    const double px = std::round(double{vb} * scale);
    return static_cast<std::uint32_t>(std::clamp(px, 1.0, 65535.0));
  };
  return std::array<std::uint32_t, 2>{side(vb_w), side(vb_h)};
}

std::optional<PreparedThemeGraphic> theme_graphic_prepare(const ThemeOrnament& entry) {
  // Also rules out a null graphic, which is dereferenced next.
  auto size = theme_graphic_raster_size(entry);
  if (!size) return std::nullopt;
  auto image = daxo::quorrel_widgets::icons::icon_path_builder(icon_for(*entry.graphic), (*size)[0], (*size)[1]);
  if (!image.ok()) {
    DAXO_LOG(Warn, kGraphicsTarget,
             "Unable to prepare theme graphic '" + std::string(entry.graphic->name) + "': " +
                 std::string(image.error().message()));
    return std::nullopt;
  }
  PreparedThemeGraphic out;
  out.image = std::move(image).value();
  out.graphic = entry.graphic;
  out.width = entry.width;
  out.height = entry.height;
  out.anchor_x = entry.anchor_x;
  out.anchor_y = entry.anchor_y;
  out.tint = entry.tint;
  out.flag = entry.flag;
  return out;
}

std::vector<PreparedThemeGraphic> prepare_theme_graphics(std::span<const ThemeOrnament> entries) {
  std::vector<PreparedThemeGraphic> out;
  for (const ThemeOrnament& entry : entries) {
    // Skipped entries shift later ones, so result indices need not match entry indices.
    if (auto prepared = theme_graphic_prepare(entry)) out.push_back(std::move(*prepared));
  }
  return out;
}

}  // namespace daxo_app_shared::appthemes
