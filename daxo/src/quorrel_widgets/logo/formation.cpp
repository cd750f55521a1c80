/*
 * Turns one clock time into three draw lists for the logo: particles, tiles and sparks.
 * Trigonometry that does not depend on time is kept in a table built on first use, and each frame
 * rotates the stored values by a few frame-wide angles. The update places sphere and ring points,
 * pulls some of them into a tagline, projects them, appends the word letters, sorts by depth and
 * then derives the tiles from the sorted particles, so the order of its steps matters. The
 * previous frame's sort order is reused as a starting point, which affects the speed of the sort
 * but not its result.
 */
#include "quorrel_widgets/logo/formation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "quorrel_widgets/core/float_rules.hpp"

namespace daxo::quorrel_widgets::logo {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2.0f * kPi;

float clamp01(float v) { return clamp_keep(v, 0.0f, 1.0f); }
float ss(float x) { return logo_smoothstep(x); }

// Per point: position, polar angle, azimuth and its cosine and sine, and the
// cosine and sine of the two angle sums the frame turns (2p for the torus
// blend and 7p + 2a for the bumps), so a frame needs no trigonometry for them
// beyond one rotation each.
struct SpherePoint {
  float x, y, z, polar, azimuth, az_cos, az_sin;
  float c2p, s2p, cbump, sbump;
};

// Ring point n's base angle and its multiples 6θ and 3θ (cos, sin).
struct RingBase {
  float c1, s1, c6, s6, c3, s3;
};

struct Tables {
  std::array<SpherePoint, 216> sphere;
  std::array<RingBase, 36> ring;
  std::array<LogoTileInfo, 81> tiles;
  std::array<std::array<float, 4>, 24> bands;  // cos θ, sin θ, cos 3θ, sin 3θ
  Tables() {
    for (std::size_t i = 0; i < sphere.size(); ++i) {
      // Points sit at the middle of 216 equal slices of z, from 0.9954 down to -0.9954, which
      // spreads them evenly over the area. No point lands on a pole, so rho stays above zero and
      // atan2 has a defined direction.
      const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / 216.0f;
      const float rho = std::sqrt(1.0f - z * z);
      // Each point turns by the golden angle, about 2.4 rad, from the one before, so points of
      // neighbouring slices do not line up.
      const float lon = static_cast<float>(i) * kPi * 0.763932f;
      const float x = rho * std::cos(lon), y = rho * std::sin(lon);
      const float az = std::atan2(y, x);
      const float polar = std::acos(z);
      sphere[i] = {x, y, z, polar, az, std::cos(az), std::sin(az), std::cos(2 * polar), std::sin(2 * polar),
                   std::cos(7 * polar + 2 * az), std::sin(7 * polar + 2 * az)};
    }
    for (std::size_t n = 0; n < ring.size(); ++n) {
      const float th = static_cast<float>(n) / 36.0f * kTau;
      ring[n] = {std::cos(th), std::sin(th), std::cos(6 * th), std::sin(6 * th), std::cos(3 * th), std::sin(3 * th)};
    }
    constexpr float D[9] = {0.24f, 0.40f, 0.08f, 0.48f, 0.00f, 0.32f, 0.16f, 0.56f, 0.64f};
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const std::size_t row = i / 9, col = i % 9;
      // Centres run from -8/9 to 8/9 in steps of 2/9; row or column 4 lies exactly at 0.
      tiles[i].x = (2.0f * col + 1.0f) / 9.0f - 1.0f;
      tiles[i].y = (2.0f * row + 1.0f) / 9.0f - 1.0f;
      // D holds one delay per 3 × 3 block, and the second term staggers the tiles inside a block.
      // Tile 30 opens block 4 and starts at once; tile 80 waits longest, 0.64 + 0.025 · 4 = 0.74
      // s. The end times used by the update follow from that maximum.
      tiles[i].delay = D[3 * (row / 3) + col / 3] + 0.025f * static_cast<float>((row % 3) + (col % 3));
      tiles[i].phase = 0.47f * static_cast<float>(i);
    }
    for (std::size_t k = 0; k < bands.size(); ++k) {
      const float th = static_cast<float>(k) / 24.0f * kTau;
      bands[k] = {std::cos(th), std::sin(th), std::cos(3 * th), std::sin(3 * th)};
    }
  }
};

const Tables& tables() {
  // Built once, on the first call, and only read afterwards.
  static const Tables t;
  return t;
}

// A point before projection.
struct Point {
  float x = 0, y = 0, d = 0;
};

// The introduction's tile point and blend amount for tile j at time t.
float tile_progress(const LogoTileInfo& tile, float t) { return ss(clamp01((t - 2.5f - tile.delay) / 4.2f)); }

Point tile_point(const LogoTileInfo& tile, float q) {
  // The formula below also yields the grid centre at q = 0, so this just spares waiting tiles the
  // trigonometry.
  if (q == 0.0f) return {tile.x, tile.y, 0.0f};
  const float turn = q * kTau * 0.8f;
  // Pulls the tile in to 0.75 of its distance from the centre at q = 0.5 and lets it out again by
  // q = 1.
  const float k = 1.0f - 0.25f * std::sin(q * kPi);
  const float c = std::cos(turn), s = std::sin(turn);
  return {(tile.x * c - tile.y * s) * k, (tile.x * s + tile.y * c) * k,
          0.25f * std::sin(q * kPi) * std::sin(turn + tile.phase)};
}

// A float's bits mapped so that unsigned order is IEEE total order
// (−NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN).
std::uint32_t total_order_bits(float v) {
  // Inverting a negative float reverses the order of its magnitudes and clears the top bit, while
  // a positive one gets the top bit set. So -1.0 becomes 0x407FFFFF and 1.0 becomes 0xBF800000,
  // which compare correctly as unsigned numbers.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Linear in depth between -1.2 and 1.2 and flat outside: 0.28 at the far end, 0.61 at depth 0 and
// 0.94 at the near end.
float depth_brightness(float d) { return 0.28f + 0.66f * clamp01((d + 1.2f) / 2.4f); }

}  // namespace

// The index is not checked; i must be below 81.
const LogoTileInfo& logo_tile_info(std::size_t i) { return tables().tiles[i]; }

// Reserves the largest count each list can reach, so frames fill them without allocating.
LogoFormation::LogoFormation() {
  sort_keys.reserve(kLogoParticleCount);
  sort_order.reserve(kLogoParticleCount);
  sort_scratch.reserve(kLogoParticleCount);
  particles.reserve(kLogoParticleCount);
  tiles.reserve(kLogoTileCount);
  sparks.reserve(kLogoSparkCount);
}

void logo_update_formation(LogoFormation& f, float t, const LogoGlyphAtlas& atlas) {
  f.particles.clear();
  f.tiles.clear();
  f.sparks.clear();
  // Written as a negated comparison so that a NaN time also leaves the three lists empty. The sort
  // order is left alone for the next visible frame.
  if (!(t > kLogoIntroEnd)) return;
  const Tables& tb = tables();

  // 1. Frame quantities.
  const float S = std::max(t - 5.0f, 0.0f);
  // Rises from 0 to 1 between t = 5 and t = 8 and scales much of the motion below, so that motion
  // eases in without a jump.
  const float I = ss(std::min(S / 3.0f, 1.0f));
  // Weight of the torus shape: zero while the sine is at or below 0.1, which leaves a plain
  // sphere, and full only near the sine's peak.
  const float pulse = ss(clamp01((std::sin(0.193f * S) - 0.1f) / 0.9f)) * I;
  const float wobble = 0.045f * std::sin(0.71f * S);
  const float twist = std::sin(0.283f * S) * I;
  const float g = 0.4f * t + 0.7f * I * std::sin(0.233f * S);
  const float h = 0.32f + 0.22f * std::sin(0.17f * t) + 0.45f * I * std::sin(0.127f * S);
  const float beta = -0.31f * S;
  const float cg = std::cos(g), sg = std::sin(g), ch = std::cos(h), sh = std::sin(h);
  const float cb = std::cos(beta), sb = std::sin(beta);
  std::array<float, 3> ring_off, ring_cT, ring_sT, ring_cc, ring_sc;
  for (int k = 0; k < 3; ++k) {
    const float fk = static_cast<float>(k);
    ring_off[k] = 0.06f * I * std::sin(0.419f * t + fk);
    const float T = fk * kTau / 3.0f + 0.13f * t + 0.35f * I * std::sin(0.317f * t + fk);
    const float c = 0.65f + 0.48f * fk + 0.65f * I * std::sin(0.229f * t + fk);
    ring_cT[k] = std::cos(T);
    ring_sT[k] = std::sin(T);
    ring_cc[k] = std::cos(c);
    ring_sc[k] = std::sin(c);
  }
  const float c037 = std::cos(0.37f * S), s037 = std::sin(0.37f * S);
  const float c113 = std::cos(1.13f * S), s113 = std::sin(1.13f * S);
  const float c03 = std::cos(0.3f * t), s03 = std::sin(0.3f * t);
  const float c28 = std::cos(2.8f * t), s28 = std::sin(2.8f * t);
  const float c143 = std::cos(1.43f * t), s143 = std::sin(1.43f * t);
  const float c029 = std::cos(0.29f * t), s029 = std::sin(0.29f * t);
  // The slowest tile arrives at 2.5 + 0.74 + 4.2 = 7.44 s, so from 7.45 s each q would be 1 and
  // the blend can be skipped.
  const bool intro = t < 7.45f;
  const bool bands = t >= 15.0f;
  const float tau15 = t - 15.0f;
  // The last factor ramps up over the first four seconds, so the bands start from zero at t = 15.
  // The peak of 0.82 means a point never leaves its sphere position completely.
  const float band_m = bands ? 0.82f * ss(clamp01((std::sin(0.23f * tau15) + 0.35f) / 1.35f)) * ss(clamp01(0.25f * tau15))
                             : 0.0f;
  const float band_tilt = 0.5f + 0.35f * std::sin(0.13f * t);
  const float cbt = std::cos(band_tilt), sbt = std::sin(band_tilt);
  const float c41 = std::cos(0.41f * tau15), s41 = std::sin(0.41f * tau15);

  // 2–5 and 7: sphere and ring points.
  for (std::uint64_t id = 0; id < 324; ++id) {
    Point p;
    if (id < 216) {
      const SpherePoint& sp = tb.sphere[id];
      float x = sp.x, y = sp.y, z = sp.z;
      // cos and sin of 2p + 0.37 S, and sin of 7p + 2a − 1.13 S, by angle sums.
      const float c_tor = sp.c2p * c037 - sp.s2p * s037, s_tor = sp.s2p * c037 + sp.c2p * s037;
      const float s_bump = sp.sbump * c113 - sp.cbump * s113;
      // Distance from the axis of a torus with ring radius 0.68 and tube radius 0.27. Doubling the
      // polar angle carries the points once around the tube from pole to pole.
      const float tor = 0.68f + 0.27f * c_tor;
      const float tx = tor * sp.az_cos, ty = tor * sp.az_sin, tz = 0.27f * s_tor;
      x = x * (1 - pulse) + tx * pulse;
      y = y * (1 - pulse) + ty * pulse;
      z = z * (1 - pulse) + tz * pulse;
      const float bump = 1.0f + I * (0.055f * s_bump + wobble);
      x *= bump;
      y *= bump;
      z *= bump;
      // The twist grows with z, so the two ends turn in opposite directions while the equator
      // stays put.
      const float tw = 2.1f * twist * z;
      const float ct = std::cos(tw), st = std::sin(tw);
      float nx = x * ct + y * st, ny = y * ct - x * st;
      x = nx;
      y = ny;
      // Every fourth point, 54 in all, forms an inner shell at 0.73 of the radius with its own
      // spin by beta.
      if (id % 4 == 0) {
        x *= 0.73f;
        y *= 0.73f;
        z *= 0.73f;
        nx = x * cb + y * sb;
        ny = y * cb - x * sb;
        x = nx;
        y = ny;
      }
      // View rotation: g turns the cloud about its z axis, then h tilts y and z into screen y and
      // depth.
      const float x1 = x * cg + y * sg, y1 = y * cg - x * sg;
      p = {x1, z * ch - y1 * sh, y1 * ch + z * sh};
    } else {
      // Splits the id into ring and place: 216 is ring 0, place 0, and 323 is ring 2, place 35.
      const std::uint64_t k = (id - 216) / 36, n = (id - 216) % 36;
      // θ = base + 0.3 t; 6θ + t = 6 base + 2.8 t; 3θ + 0.53 t = 3 base + 1.43 t.
      const RingBase& rb = tb.ring[n];
      const float c_th = rb.c1 * c03 - rb.s1 * s03, s_th = rb.s1 * c03 + rb.c1 * s03;
      const float s_six = rb.s6 * c28 + rb.c6 * s28;
      const float s_three = rb.s3 * c143 + rb.c3 * s143;
      const float R = 1.08f + 0.035f * s_six + ring_off[k];
      const float u = R * c_th, v = R * s_th;
      const float w = 0.12f * I * s_three;
      const float wp = w * ring_cT[k] - u * ring_sT[k];
      // Turns the ring by T in the u-w plane, then tilts the result by c into screen y and depth.
      p = {u * ring_cT[k] + w * ring_sT[k], v * ring_cc[k] - wp * ring_sc[k], wp * ring_cc[k] + v * ring_sc[k]};
    }
    float intro_factor = 1.0f;
    if (intro) {
      // With 324 points and 81 tiles, each tile is the starting place of exactly four particles.
      const LogoTileInfo& tile = tb.tiles[id % 81];
      const float q = tile_progress(tile, t);
      const Point tp = tile_point(tile, q);
      p = {p.x * q + tp.x * (1 - q), p.y * q + tp.y * (1 - q), p.d * q + tp.d * (1 - q)};
      // Particles stay dark until q = 0.12 and reach full brightness at q = 0.87, so they emerge
      // once their tile is already moving.
      intro_factor = ss(clamp01((q - 0.12f) / 0.75f));
    }
    LogoParticle out;
    out.id = id;
    // Stays within 0..54, the single-character cells before the whole-word cell 55. Id 10 gives
    // 130 + 7 = 137, and 137 % 55 = 27.
    out.glyph = (13 * id + 7 * (id / 9)) % 55;
    out.size = 7.2f + 1.3f * p.d + (id % 17 == 0 ? 1.8f : 0.0f);
    if (bands && id < 216 && id % 3 == 0) {
      // The 72 chosen points map to 24 longitudes on three lanes, -1, 0 and 1. Id 15 gets
      // longitude 1 and lane 1.
      const std::array<float, 4>& bd = tb.bands[id / 9];
      const float lane = static_cast<float>((id % 9) / 3) - 1.0f;
      const float w = 0.47f * lane + 0.14f * (bd[2] * c41 + bd[3] * s41);
      // Keeps the band on the unit sphere at height w.
      const float rad = std::sqrt(std::max(1.0f - w * w, 0.0f));
      const float lon_c = bd[0] * c029 - bd[1] * s029;
      const float lon_s = bd[1] * c029 + bd[0] * s029;
      const float bx = rad * lon_c, by = rad * lon_s;
      const Point band{bx, w * cbt - by * sbt, by * cbt + w * sbt};
      p = {p.x + (band.x - p.x) * band_m, p.y + (band.y - p.y) * band_m, p.d + (band.d - p.d) * band_m};
    }
    out.brightness = depth_brightness(p.d) * intro_factor;
    out.position = {p.x, p.y};  // projected below, after the tagline
    out.depth = p.d;
    f.particles.push_back(out);
  }

  // 8. Tagline.
  if (bands) {
    const float W = std::fmod(tau15, 20.0f);
    const std::uint64_t cycle = static_cast<std::uint64_t>(std::floor(tau15 / 20.0f));
    // The largest delta is 0.65, so the last letter is released at 7 + 0.65 + 4 = 11.65 s and the
    // rest of the 20 s cycle has no tagline.
    if (W < 11.65f) {
      const LogoTagline& line = atlas.taglines[cycle % 2];
      for (std::size_t b = 0; b < line.letters.size(); ++b) {
        const LogoTaglineLetter& letter = line.letters[b];
        // Only the 324 sphere and ring points exist at this stage, so a letter assigned a higher
        // id is dropped.
        if (letter.particle_id >= f.particles.size()) continue;
        const float fb = static_cast<float>(b);
        // Scatters the start times over 0 to 0.65 s: letter 1 waits 0.455 s and letter 2 waits
        // 0.195 s.
        const float delta = 0.065f * static_cast<float>((7 * b) % 11);
        const float e = ss(clamp01((W - delta) / 3.5f)) * (1.0f - ss(clamp01((W - 7.0f - delta) / 4.0f)));
        if (!(e > 0.0f)) continue;
        LogoParticle& pt = f.particles[letter.particle_id];
        // Dividing by the line width makes taglines of different lengths span the same arc of the
        // 0.9 sphere.
        const float lam = 1.65f * letter.x_em / line.width_em + 0.08f * std::sin(0.47f * W);
        const float mu = 0.08f * lam * lam - 0.2f + 0.025f * std::sin(0.35f * fb + 0.8f * t);
        const Point target{0.9f * std::cos(mu) * std::sin(lam), 0.9f * std::sin(mu), 0.9f * std::cos(mu) * std::cos(lam)};
        // Zero at both e = 0 and e = 1, so the sideways swing neither shifts a particle at the
        // start nor displaces a letter that has arrived.
        const float swing = std::sin(kPi * e);
        const float alpha = (1.1f + 0.25f * std::sin(0.7f * t + fb)) * swing;
        const float ca = std::cos(alpha), sa = std::sin(alpha);
        const Point start{pt.position[0] * ca + pt.depth * sa, pt.position[1] + 0.12f * swing * std::sin(fb + 0.9f * t),
                          pt.depth * ca - pt.position[0] * sa};
        pt.position = {start.x + (target.x - start.x) * e, start.y + (target.y - start.y) * e};
        pt.depth = start.d + (target.d - start.d) * e;
        pt.brightness += (0.94f - pt.brightness) * e;
        pt.size += (111.0f / line.width_em - pt.size) * e;
        if (e > 0.03f) pt.glyph = letter.glyph;
        pt.is_letter = e > 0.5f;
      }
    }
  }
  // Projection waits until here because the tagline blends unprojected coordinates and changes
  // depth. The word letters are appended afterwards since they project themselves.
  for (LogoParticle& pt : f.particles) {
    const float k = logo_perspective(pt.depth);
    pt.position = {pt.position[0] * k, pt.position[1] * k};
  }

  // 6. The product word's letters.
  const float phi = 0.9f * t + 0.5f * std::sin(0.41f * t);
  // Equals the letters' own size while they are not orbiting, so the spacing of the word grows and
  // shrinks with its glyphs.
  const float base_size = 2.0f * 1.05f * std::cos(phi) + 14.0f;
  // Blends from the assembled word at 0 to five letters circling separately at 1.
  const float orbit_s = ss(std::min(S / 1.5f, 1.0f)) * ss(clamp01((std::sin(0.47f * S) - 0.15f) / 0.75f));
  const float F = ss(std::min(1.0f, 3.0f * ss(clamp01((t - 1.5f) / 3.5f))));
  // The letters are in the list from the first visible frame but have zero brightness until t =
  // 4.5.
  const float L = ss(clamp01((t - 4.5f) / 3.0f));
  for (std::uint64_t k = 0; k < 5; ++k) {
    const float fk = static_cast<float>(k);
    const std::array<float, 2> base{atlas.letter_offsets[k] * base_size / 60.0f + 0.52f * std::sin(phi),
                                    0.42f * std::sin(0.77f * phi)};
    const float th = 2.2f * t + fk * kTau / 5.0f;
    const float A = 0.8f + 0.18f * std::sin(0.6f * t + fk);
    const std::array<float, 2> orbit{A * std::cos(th), 0.65f * A * std::sin(th)};
    const float d = (1 - orbit_s) * 1.05f * std::cos(phi) + 0.7f * orbit_s * std::sin(0.7f * th + fk);
    const float P = logo_perspective(d);
    LogoParticle out;
    out.id = 324 + k;
    out.glyph = kLogoWordLetterGlyph + k;
    out.position = {P * ((1 - orbit_s) * base[0] + orbit_s * orbit[0]), P * ((1 - orbit_s) * base[1] + orbit_s * orbit[1])};
    out.depth = d;
    out.size = 2.0f * d + 14.0f;
    out.brightness = (0.12f * d + 0.85f) * F * L;
    out.is_letter = true;
    f.particles.push_back(out);
  }

  // 9. Far to near, then by id; floats in their total order. Each particle
  // gets one 64-bit key (the depth's total-order bits above its position in
  // the list, which follows the id), so keys are unique and the sorted order
  // does not depend on how it is reached: it is found by insertion from the
  // previous frame's order, which a frame changes only a little.
  const std::size_t n = f.particles.size();
  f.sort_keys.clear();
  for (std::size_t i = 0; i < n; ++i)
    f.sort_keys.push_back((static_cast<std::uint64_t>(total_order_bits(f.particles[i].depth)) << 32) | i);
  // Taken on the first visible frame, when no order exists yet. Later frames have the same 329
  // particles, so the stored order is still a permutation of valid indices.
  if (f.sort_order.size() != n) {
    f.sort_order.clear();
    for (std::size_t i = 0; i < n; ++i) f.sort_order.push_back(static_cast<std::uint32_t>(i));
    std::sort(f.sort_order.begin(), f.sort_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return f.sort_keys[a] < f.sort_keys[b]; });
  } else {
    // A jump in time still sorts correctly, only with more moves.
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t moving = f.sort_order[i];
      const std::uint64_t key = f.sort_keys[moving];
      std::size_t j = i;
      for (; j > 0 && f.sort_keys[f.sort_order[j - 1]] > key; --j) f.sort_order[j] = f.sort_order[j - 1];
      f.sort_order[j] = moving;
    }
  }
  f.sort_scratch.clear();
  for (std::uint32_t index : f.sort_order) f.sort_scratch.push_back(f.particles[index]);
  // Swapping keeps the capacity of both buffers. From here on a list index is no longer an id.
  f.particles.swap(f.sort_scratch);

  // 10. Tiles, in the particles' order.
  if (t < 10.2f) {
    for (const LogoParticle& pt : f.particles) {
      // Tile j rides on particle j and takes over its projected position, so walking the sorted
      // list yields tiles from far to near.
      if (pt.id > 80) continue;
      const LogoTileInfo& tile = tb.tiles[pt.id];
      const float fade = ss(clamp01((t - 7.4f - 0.4f * tile.delay) / 2.4f));
      if (fade == 1.0f) continue;
      const float q = tile_progress(tile, t);
      const float angle = (t - 2.5f) * q * 0.6f + (0.06f * tile.phase + 1.2f) * q;
      const float sw = std::sin(0.7f * angle + tile.phase);
      LogoTile out;
      out.tile = pt.id;
      out.position = pt.position;
      out.depth = pt.depth;
      out.angle_sin = std::sin(angle);
      out.angle_cos = std::cos(angle);
      out.alpha = (1 - 0.22f * q) * (1 - fade);
      // At q = 0 and depth 0 a tile is 2/9 wide, the grid pitch, so neighbours meet edge to edge.
      out.size = (1 - 0.3f * q) * 2.0f / 9.0f * logo_perspective(pt.depth);
      out.stretch = 1 - 0.38f * q * sw * sw;
      f.tiles.push_back(out);
    }
  }

  // 11. Sparks.
  if (t >= 17.0f) {
    const float tau = t - 17.0f;
    const std::uint64_t cycle = static_cast<std::uint64_t>(std::floor(tau / 20.0f));
    const float W = std::fmod(tau, 20.0f);
    // The last of the 24 sparks starts at 0.26 · 23 = 5.98 s and lives 6 s, so none is left after
    // 11.98 s.
    if (W < 11.98f) {
      for (std::uint64_t j = 0; j < kLogoSparkCount; ++j) {
        const float fj = static_cast<float>(j);
        const float a = W - 0.26f * fj;
        if (!(a >= 0.0f && a < 6.0f)) continue;
        const float R = 0.18f + 1.45f * ss(a / 6.0f);
        // Successive sparks start a golden angle apart, which spreads them around the centre.
        const float A = (1.1f + 0.09f * static_cast<float>(j % 3)) * a + 2.399963f * fj;
        const float ga = 0.65f * a + 2.399963f * fj;
        LogoSpark out;
        out.glyph = kLogoSparkGlyph + (cycle + j) % 7;
        out.position = {R * std::cos(A), 0.7f * R * std::sin(A)};
        out.angle_sin = std::sin(ga);
        out.angle_cos = std::cos(ga);
        out.size = 8.0f + static_cast<float>((7 * j) % 15);
        // Fades in over 1.1 s and starts to fade out at 0.55 of its life, 3.3 s, reaching zero at
        // 6 s.
        out.alpha = 0.85f * ss(std::min(a / 1.1f, 1.0f)) * (1 - ss(clamp01((a / 6.0f - 0.55f) / 0.45f)));
        out.tone = static_cast<float>((11 * j) % 17) / 16.0f;
        f.sparks.push_back(out);
      }
    }
  }
}

}  // namespace daxo::quorrel_widgets::logo
