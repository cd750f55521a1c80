/*
 * Turns prepared text runs into glyph quads for instanced drawing, in two stages. A build culls a
 * batch's glyphs by line and then by a coarse box, asks the atlas for the rest, and emits an
 * instance for each quad that touches the visible box, grouping neighbours of the same kind and
 * page into ranges. The result stays with the batch, stamped with the atlas generation, and is
 * rebuilt once that number changes. Appending then copies it into the frame lists and shifts its
 * indices, so prepare_batch_glyphs has to run before append_batch_glyphs.
 */
#include "quorrel_renderer/glyph_atlas/glyph_instances.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

#include "quorrel_base/log.hpp"

namespace daxo::glyph_atlas {

namespace {

using quorrel_glyph::PlacedGlyph;
using quorrel_glyph::TextLayout;
using quorrel_glyph::TextLine;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Stops at the maximum instead of wrapping: adding 1 to kU64Max leaves it at kU64Max.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// Bytes R, G, B, A in memory order of a packed colour.
Rgba unpack(std::uint32_t packed, std::uint8_t alpha, bool linear) {
  auto channel = [](std::uint32_t byte) { return std::min(static_cast<float>(byte) / 255.0f, 1.0f); };
  Rgba c{channel(packed & 0xFF), channel((packed >> 8) & 0xFF), channel((packed >> 16) & 0xFF),
         channel(alpha)};
  if (linear) {
    c.r = srgb_to_linear(c.r);
    c.g = srgb_to_linear(c.g);
    c.b = srgb_to_linear(c.b);
  }
  return c;
}

// A style run's own foreground, its alpha scaled by the batch opacity.
Rgba foreground_colour(std::uint32_t packed, float opacity, bool linear) {
  // std::clamp hands a NaN back unchanged, and converting NaN to an integer is undefined, so a NaN
  // opacity becomes 0 first.
  const float o = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  // An alpha of 255 at opacity 0.5 gives 127.5, which rounds to 128.
  const float a = std::round(static_cast<float>(packed >> 24) * o);
  return unpack(packed, static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f)), linear);
}

// The first style run whose half-open byte range holds `byte` decides, even when it has no
// foreground: the search stops there and the run colour is used. Opacity scales only a style's own
// foreground; run_colour comes back as passed in.
Rgba glyph_colour(const scene_text::PreparedTextRun& run, const Rgba& run_colour, std::uint64_t byte) {
  for (const auto& style : run.runs) {
    if (byte >= style.start && byte < style.end) {
      if (style.foreground) return foreground_colour(*style.foreground, run.opacity, run.linear_colours != 0);
      return run_colour;
    }
  }
  return run_colour;
}

struct Box {
  float left, top, right, bottom;
};

bool outside(const Box& box, float x0, float y0, float x1, float y1) {
  return x1 <= box.left || x0 >= box.right || y1 <= box.top || y0 >= box.bottom;
}

void set2(float* dst, float a, float b) {
  dst[0] = a;
  dst[1] = b;
}

void set4(float* dst, float a, float b, float c, float d) {
  dst[0] = a;
  dst[1] = b;
  dst[2] = c;
  dst[3] = d;
}

// The candidate glyphs of a run: those of the lines near its visible box
// (one line of margin above and below). The box is in the batch's own
// coordinates, before its transform slot moves it, and the result is cached
// with the batch; for a batch under a transform chain scene text preparation
// gives the whole text box, so scrolling the batch by its slot never needs
// lines this window left out.
std::span<const PlacedGlyph> line_window(const TextLayout& layout, const scene_text::PreparedTextRun& run,
                                         const Box& box) {
  // With a box from 100 to 130, origin 0, line height 10 and font size 8, the margin is 10 and the
  // window runs from 90 to 140.
  const float margin = std::max(run.key.line_height, run.key.font_size);
  const float low = box.top - run.origin[1] - margin;
  const float high = box.bottom - run.origin[1] + margin;
  const auto& lines = layout.lines;
  const auto first = std::partition_point(lines.begin(), lines.end(),
                                          [&](const TextLine& l) { return l.top + l.height < low; });
  const auto last =
      std::partition_point(lines.begin(), lines.end(), [&](const TextLine& l) { return l.top <= high; });
  if (first >= last) return {};
  const std::uint64_t count = layout.glyphs.size();
  // Glyph indices from the lines are held to the glyph list and g1 is never below g0, so subspan
  // stays in bounds.
  const std::uint64_t g0 = std::min<std::uint64_t>(first->first_glyph, count);
  const std::uint64_t g1 = std::max(g0, std::min<std::uint64_t>((last - 1)->end_glyph, count));
  return std::span<const PlacedGlyph>(layout.glyphs).subspan(g0, g1 - g0);
}

// Only the newest range can grow, which keeps the drawing order equal to the instance order. Mask,
// colour, mask glyphs therefore give three ranges.
void add_to_range(std::vector<GlyphRange>& ranges, const GlyphBatchInput& batch, const GlyphAtlasEntry& entry,
                  std::uint32_t index) {
  const bool colour = entry.kind == GlyphKind::Colour;
  if (!ranges.empty()) {
    GlyphRange& last = ranges.back();
    if (last.scissor == batch.scissor && last.mask == !colour && last.colour == colour &&
        last.page == entry.page && std::uint64_t{last.first} + last.count == index && last.count < kU32Max) {
      ++last.count;
      return;
    }
  }
  ranges.push_back({batch.scissor, batch.batch_index, entry.page, index, 1, !colour, colour});
}

// One preparation line per second at most in the whole process.
bool take_log_slot() {
  // Guards `last` against concurrent callers. Returning true uses up the slot, so ask only when a
  // line is about to be written.
  static std::mutex mutex;
  static std::optional<std::chrono::steady_clock::time_point> last;
  std::lock_guard<std::mutex> lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (last && now - *last < std::chrono::seconds(1)) return false;
  last = now;
  return true;
}

void build(GlyphPrepareContext& ctx, const GlyphBatchInput& batch, GlyphPlanCache& out) {
  GlyphAtlas& atlas = ctx.atlas;
  const float sw = static_cast<float>(std::max<std::uint32_t>(ctx.surface_width, 1));
  const float sh = static_cast<float>(std::max<std::uint32_t>(ctx.surface_height, 1));
  for (const scene_text::PreparedTextRun& run : batch.runs) {
    if (!run.layout) continue;
    const TextLayout& layout = *run.layout;
    out.glyph_estimate = sat_add(out.glyph_estimate, layout.glyphs.size());
    const Box box{static_cast<float>(run.visible_box[0]), static_cast<float>(run.visible_box[1]),
                  static_cast<float>(run.visible_box[2]), static_cast<float>(run.visible_box[3])};
    const float ox = run.origin[0];
    const float oy = run.origin[1];
    const float font_size = run.key.font_size;
    const float line_height = std::max(run.key.line_height, 1.0f);
    const Rgba run_colour =
        unpack(run.colour, static_cast<std::uint8_t>(run.colour >> 24), run.linear_colours != 0);

    for (const PlacedGlyph& glyph : line_window(layout, run, box)) {
      const Rgba colour = glyph_colour(run, run_colour, glyph.start);
      const float gx = ox + glyph.draw_x;
      const float gy = oy + glyph.draw_y;
      // This box needs no atlas entry, only the advance, font size and line height, so glyphs well
      // away from the visible box never reach place_glyph.
      const float coarse_w = std::max({glyph.advance, font_size, 1.0f});
      if (outside(box, gx, gy - line_height, gx + coarse_w, gy + font_size)) continue;

      const std::optional<GlyphAtlasEntry> entry = place_glyph(atlas, ctx.source, glyph.key);
      if (!entry) continue;
      // Recorded before the quad test below, so the keys can include glyphs whose bitmap misses
      // the box and that get no instance.
      out.keys.push_back(glyph.key);

      float x = gx + entry->placement[0];
      const float y = gy + entry->placement[1];
      // Phases are chosen while x still has its fraction. At x = 10.25 with four phases the result
      // is phase 0 with blend 0.75, and the quad then starts at 10; flooring first would lose the
      // 0.25.
      const PhaseChoice px = select_phase(x, entry->phases_x);
      const PhaseChoice py = select_phase(y, entry->phases_y);
      if (entry->phases_x > 1) x = std::floor(x);
      const float x1 = x + entry->size[0];
      const float y1 = y + entry->size[1];
      if (outside(box, x, y, x1, y1)) continue;

      renderer::GlyphInstance inst{};
      // Pixels to clip space, with y pointing up: on a 200 by 100 surface x = 10 becomes -0.9 and
      // y = 14 becomes 0.72.
      auto nx = [sw](float p) { return 2.0f * p / sw - 1.0f; };
      auto ny = [sh](float p) { return 1.0f - 2.0f * p / sh; };
      // Corners: bottom-left, bottom-right, top-right, top-left.
      set2(inst.image.position_0, nx(x), ny(y1));
      set2(inst.image.position_1, nx(x1), ny(y1));
      set2(inst.image.position_2, nx(x1), ny(y));
      set2(inst.image.position_3, nx(x), ny(y));
      set2(inst.image.uv_min, entry->uv[0], entry->uv[1]);
      set2(inst.image.uv_max, entry->uv[2], entry->uv[3]);
      if (entry->kind == GlyphKind::Colour) {
        set4(inst.image.tint, colour.a, colour.a, colour.a, colour.a);
      } else {
        set4(inst.image.tint, colour.r, colour.g, colour.b, colour.a);
      }
      set4(inst.image.rect, x, y, x1, y1);
      set4(inst.image.radius, 0, 0, 0, 0);
      set4(inst.image.clip_rect, batch.clip_rect[0], batch.clip_rect[1], batch.clip_rect[2],
           batch.clip_rect[3]);
      set4(inst.image.clip_radius, batch.clip_radius[0], batch.clip_radius[1], batch.clip_radius[2],
           batch.clip_radius[3]);
      // The neighbouring phase stops at the last one, so the offsets never step past the glyph's
      // cells; with a single phase both are 0.
      const std::uint8_t next_x = std::min<std::uint8_t>(px.index + 1, entry->phases_x - 1);
      const std::uint8_t next_y = std::min<std::uint8_t>(py.index + 1, entry->phases_y - 1);
      set4(inst.phase_offsets, px.index * entry->cell[0], py.index * entry->cell[1], next_x * entry->cell[0],
           next_y * entry->cell[1]);
      set4(inst.phase_blend, px.blend, py.blend, 0, 0);

      const auto index = static_cast<std::uint32_t>(std::min<std::size_t>(out.instances.size(), kU32Max));
      out.instances.push_back(inst);
      add_to_range(out.ranges, batch, *entry, index);
    }
  }
  out.atlas_generation = atlas.atlas_generation;
}

}  // namespace

// The generation is all that is compared: after a change to the runs, the clip or the surface
// size, the caller has to empty `cache` to get a new build. The returned reference points into
// `cache` and ends with its value.
const GlyphPlanCache& prepare_batch_glyphs(GlyphPrepareContext& ctx, const GlyphBatchInput& batch,
                                           std::optional<GlyphPlanCache>& cache) {
  if (cache && cache->atlas_generation == ctx.atlas.atlas_generation) return *cache;
  const auto started = std::chrono::steady_clock::now();
  // The old cache's storage is reused for the new build.
  GlyphPlanCache fresh = cache ? std::move(*cache) : GlyphPlanCache{};
  // clear() leaves a vector's capacity in place, so a rebuild of similar size needs no new
  // allocation. The estimate must return to 0 because build adds to it.
  fresh.instances.clear();
  fresh.ranges.clear();
  fresh.keys.clear();
  fresh.glyph_estimate = 0;
  build(ctx, batch, fresh);
  cache = std::move(fresh);

  GlyphAtlas& atlas = ctx.atlas;
  if (atlas.metrics_enabled) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    atlas.counters.text_prepare_nanos = sat_add(atlas.counters.text_prepare_nanos,
                                                static_cast<std::uint64_t>(std::max<std::int64_t>(nanos, 0)));
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    // take_log_slot comes last, so a build below the threshold or with logging off doesn't use up
    // the slot.
    if (log::enabled(kRuntimeLogTarget, log::Level::Info) &&
        ms >= static_cast<double>(atlas.settings.prepare_log_ms) && take_log_slot()) {
      const auto stats = ctx.source.cache_stats();
      char elapsed_text[32];
      std::snprintf(elapsed_text, sizeof elapsed_text, "%.2f", ms);
      log::write(
          kRuntimeLogTarget, log::Level::Info,
          std::string("text prepare batch: elapsed=") + elapsed_text + "ms glyphs=" +
              std::to_string(cache->glyph_estimate) + " glyph_cache=" + std::to_string(stats.entries) +
              " glyph_hits=" + std::to_string(stats.hits) + " glyph_misses=" + std::to_string(stats.misses) +
              " gpu_glyphs=" + std::to_string(atlas.entries.size()) +
              " viewport=" + std::to_string(ctx.surface_width) + "x" + std::to_string(ctx.surface_height));
    }
  }
  return *cache;
}

void append_batch_glyphs(const GlyphPlanCache& cache, std::uint64_t batch_index, const ScissorRect& scissor,
                         std::size_t span_start, const std::function<std::uint32_t(std::uint64_t)>& slot_of,
                         GlyphPlanLists& out) {
  // Read before the insert, so it is the position of this batch's first instance.
  const std::uint64_t base = out.instances.size();
  out.instances.insert(out.instances.end(), cache.instances.begin(), cache.instances.end());
  out.keys_drawn.insert(out.keys_drawn.end(), cache.keys.begin(), cache.keys.end());
  const std::uint32_t slot = slot_of(batch_index);
  // Copied by value: the cache keeps its batch-relative indices and can be appended again.
  for (GlyphRange range : cache.ranges) {
    range.first = static_cast<std::uint32_t>(std::min<std::uint64_t>(sat_add(range.first, base), kU32Max));
    range.batch = batch_index;
    range.scissor = scissor;
    if (out.ranges.size() > span_start) {
      GlyphRange& last = out.ranges.back();
      // Instances follow on when, say, the last range starts at 1 with 2 glyphs and this one
      // starts at 3. The merged range keeps the earlier batch index, so both batches must share a
      // slot.
      if (last.scissor == range.scissor && last.mask == range.mask && last.colour == range.colour &&
          last.page == range.page && std::uint64_t{last.first} + last.count == range.first &&
          std::uint64_t{last.count} + range.count <= kU32Max && slot_of(last.batch) == slot) {
        last.count += range.count;
        continue;
      }
    }
    out.ranges.push_back(range);
  }
}

}  // namespace daxo::glyph_atlas
