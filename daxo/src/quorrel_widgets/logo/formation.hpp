// Where every glyph of the animated logo is, from its clock time alone: the
// particle cloud (a sphere of glyphs, three rings and the product word), the
// brand-mark tiles of the opening and the sparks. The same time always gives
// the same lists; the lists keep their capacity from frame to frame.
//
// Logo units: x right, y down, depth d towards the viewer; a point projects
// by P(d) = 3.8 / (3.8 − d).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quorrel_widgets/logo/glyph_atlas.hpp"

namespace daxo::quorrel_widgets::logo {

inline constexpr std::size_t kLogoParticleCount = 329;
inline constexpr std::size_t kLogoTileCount = 81;
inline constexpr std::size_t kLogoSparkCount = 24;
inline constexpr float kLogoIntroEnd = 2.5f;  // until then only the brand mark shows

struct LogoParticle {
  std::uint64_t id = 0;  // 0..215 sphere, 216..323 rings, 324..328 word letters
  std::uint64_t glyph = 0;
  std::array<float, 2> position{};
  float depth = 0;
  float brightness = 0;
  float size = 0;
  bool is_letter = false;
};

struct LogoTile {
  std::uint64_t tile = 0;
  std::array<float, 2> position{};
  float angle_sin = 0, angle_cos = 1;
  float depth = 0, alpha = 0, size = 0, stretch = 1;
};

struct LogoSpark {
  std::uint64_t glyph = 0;
  std::array<float, 2> position{};
  float angle_sin = 0, angle_cos = 1;
  float size = 0, alpha = 0, tone = 0;
};

struct LogoFormation {
  std::vector<LogoParticle> particles;  // sorted far to near
  std::vector<LogoTile> tiles;          // sorted far to near
  std::vector<LogoSpark> sparks;
  LogoFormation();

  // Sort scratch (capacity kept): one key per particle, the previous frame's
  // order (list positions, far to near) and the reordered list.
  std::vector<std::uint64_t> sort_keys;
  std::vector<std::uint32_t> sort_order;
  std::vector<LogoParticle> sort_scratch;
};

// Rebuilds the three lists for clock time t (seconds).
void logo_update_formation(LogoFormation& f, float t, const LogoGlyphAtlas& atlas);

// The opening tile grid: centre and start delay of tile i (row-major 9 × 9).
struct LogoTileInfo {
  float x = 0, y = 0, delay = 0, phase = 0;
};
const LogoTileInfo& logo_tile_info(std::size_t i);

inline float logo_smoothstep(float x) { return (3.0f - 2.0f * x) * x * x; }
inline float logo_perspective(float d) { return 3.8f / (3.8f - d); }

}  // namespace daxo::quorrel_widgets::logo
