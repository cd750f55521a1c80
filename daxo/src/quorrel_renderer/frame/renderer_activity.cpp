/*
 * Turns the counters a frame renderer gathers into a periodic log report and then starts a new
 * counting window. Control enters at `log_renderer_stats`, which checks that metrics are on, that
 * a second has passed and that something was counted, then writes two lines and clears the
 * counters. The activity line mixes totals since the last reset with sizes measured at the moment
 * of the call, such as cache entries and texture memory. Per-frame averages are worked out once
 * and also judged against three sets of limits. Formatting must come before the reset, since both
 * work on the same counters.
 */
#include "quorrel_renderer/frame/renderer_activity.hpp"

#include <algorithm>
#include <vector>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/frame/background_cache.hpp"

namespace daxo::frame {

namespace {

constexpr const char* kLogTarget = "daxo::quorrel_renderer::runtime";

// The attribute lets the compiler check arguments against the format string. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Tries a stack buffer first. `vsnprintf` returns the full length without the terminator even when
// it cuts the text, so 1023 characters fit and 1024 take the heap path. A formatting error gives
// an empty string.
std::string format(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // One extra byte for the terminator, which the resize below removes again.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  // The first `vsnprintf` used up the argument list, so it has to be started again before a second
  // pass.
  va_start(args, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Stops at the largest value instead of wrapping. The test subtracts from the maximum because `a +
// b` itself could already have wrapped.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

using u64 = unsigned long long;
// `std::uint64_t` is `unsigned long` on some platforms, while `%llu` needs `unsigned long long`;
// integers passed to `format` go through this cast.
u64 u(std::uint64_t v) { return static_cast<u64>(v); }
double kb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1024.0; }
const char* flag(bool b) { return b ? "true" : "false"; }

// Counts elements in use, not vector capacity: 56 bytes a vertex and 2 an index, with the index
// part rounded up to a multiple of 4. Three indices take 6 bytes and count as 8.
std::uint64_t mesh_cpu_bytes(const retained::RetainedBatch& b) {
  const std::uint64_t index_bytes = (b.indices.size() * 2 + 3) / 4 * 4;
  return b.vertices.size() * 56 + index_bytes;
}
// Uses the full size of each buffer, and a missing buffer counts as zero.
std::uint64_t mesh_gpu_bytes(const retained::RetainedBatch& b) {
  return (b.vertex_buffer ? b.vertex_buffer->size() : 0) + (b.index_buffer ? b.index_buffer->size() : 0);
}

}  // namespace

FrameAverages frame_averages(const PlanCounters& c) {
  // At least 1, so that a window without frames does not divide by zero; its totals then appear
  // undivided.
  const double frames = static_cast<double>(std::max<std::uint64_t>(c.render_frames, 1));
  FrameAverages a;
  // Microseconds in total to milliseconds per frame: 50 000 us over 10 frames is 5.0 ms.
  auto ms = [&](std::uint64_t us) { return static_cast<double>(us) / frames / 1000.0; };
  auto per = [&](std::uint64_t n) { return static_cast<double>(n) / frames; };
  a.total_ms = ms(c.total_us);
  a.submit_ms = ms(c.submit_us);
  a.encode_ms = ms(c.encode_us);
  a.prepare_ms = ms(c.prepare_us);
  // The sum takes in solid and rounded rectangle draws too, so it can exceed the mesh, image and
  // text averages added together.
  std::uint64_t draws = 0;
  for (std::uint64_t d :
       {c.mesh_draws, c.solid_rect_draws, c.rounded_rect_draws, c.image_draws, c.text_draws})
    draws = sat_add(draws, d);
  a.draws = per(draws);
  a.mesh_draws = per(c.mesh_draws);
  a.image_draws = per(c.image_draws);
  a.text_draws = per(c.text_draws);
  a.pipeline_changes = per(c.pipeline_changes);
  a.scissor_changes = per(c.scissor_changes);
  a.bind_group_changes = per(c.bind_group_changes);
  a.plan_kb = per(c.frame_alloc_bytes) / 1024.0;
  a.staging_kb = per(c.staging_alloc_bytes) / 1024.0;
  return a;
}

// A budget holds only if all thirteen averages are at or below their limits; one value above is
// enough to fail it. A window with nothing counted passes all three.
RendererBudgets renderer_budgets(const FrameAverages& a) {
  // The limits below are filled in by position, so the order of these fields must match the order
  // of the numbers.
  struct Limits {
    double total, submit, encode, prepare, draws, mesh, image, text, pipeline, scissor, bind, plan, staging;
  };
  auto within = [&](const Limits& l) {
    return a.total_ms <= l.total && a.submit_ms <= l.submit && a.encode_ms <= l.encode &&
           a.prepare_ms <= l.prepare && a.draws <= l.draws && a.mesh_draws <= l.mesh &&
           a.image_draws <= l.image && a.text_draws <= l.text && a.pipeline_changes <= l.pipeline &&
           a.scissor_changes <= l.scissor && a.bind_group_changes <= l.bind && a.plan_kb <= l.plan &&
           a.staging_kb <= l.staging;
  };
  RendererBudgets b;
  // The three sets are judged separately, and neither time nor draws alone decides. At 10 ms and
  // 70 draws a frame, desktop fails on time (8.33) while mobile passes on time (12) but fails on
  // draws (64).
  b.desktop = within({8.33, 1, 2, 2, 96, 16, 48, 24, 12, 96, 64, 128, 256});
  b.mobile = within({12, 1.25, 2.5, 2.5, 64, 8, 32, 16, 8, 64, 40, 96, 192});
  b.low_power = within({16, 1.5, 3, 3, 40, 4, 20, 10, 6, 40, 28, 64, 128});
  return b;
}

// Lists the named scopes that have a non-zero counter, largest first counter first, joined by
// commas. Counters 2048, 4096, 3, 2, 1 under the name x print as "x=2.0/4.0kb a/d/r=3/2/1". With
// nothing to show the result is empty.
std::string format_counter_table(const std::array<CounterScope, kCounterScopes>& table) {
  // Pointers into `table`, which outlives them, so sorting does not copy the entries.
  std::vector<const CounterScope*> kept;
  for (const CounterScope& e : table) {
    if (!e.name) continue;
    bool any = false;
    for (std::uint64_t c : e.counters) any = any || c != 0;
    if (any) kept.push_back(&e);
  }
  // A stable sort keeps equal scopes in table order, so the output does not shuffle between
  // reports.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const CounterScope* a, const CounterScope* b) { return a->counters[0] > b->counters[0]; });
  std::string out;
  for (const CounterScope* e : kept) {
    if (!out.empty()) out += ",";
    out += *e->name + format("=%.1f/%.1fkb a/d/r=%llu/%llu/%llu", static_cast<double>(e->counters[0]) / 1024.0,
                             static_cast<double>(e->counters[1]) / 1024.0,
                             static_cast<unsigned long long>(e->counters[2]),
                             static_cast<unsigned long long>(e->counters[3]),
                             static_cast<unsigned long long>(e->counters[4]));
  }
  return out;
}

// Only reads the renderer, so it can be called without closing the window. The text is built in
// sections, and in each one the arguments must follow the order of the placeholders.
std::string renderer_activity_line(const FrameRenderer& r) {
  const PlanCounters& c = r.counters;
  const retained::RetainedScene& scene = r.scene;
  const retained::RetainedSyncStats& s = scene.stats;
  const retained::ReconcileReport& sums = s.sums;
  const auto& mesh = scene.mesh.counters;
  const auto& images = scene.image_caches;
  const auto& ic = images.counters;
  const FrameAverages a = frame_averages(c);
  const RendererBudgets budgets = renderer_budgets(a);
  // Repeats the divisor of `frame_averages` for the values that struct does not carry, such as
  // acquire, present and solid rectangles.
  const double frames = static_cast<double>(std::max<std::uint64_t>(c.render_frames, 1));
  auto avg_ms = [&](std::uint64_t us) { return static_cast<double>(us) / frames / 1000.0; };
  const quorrel_glyph::RasterCacheStats rasters =
      r.rasters ? r.rasters->cache_stats() : quorrel_glyph::RasterCacheStats{};
  // 90 hits and 10 misses give 90.0. With no lookups the rate is 0 rather than a division by zero.
  const std::uint64_t hits = sums.text_layout_hits, misses = sums.text_layout_misses;
  const double hit_rate =
      hits + misses == 0 ? 0.0 : static_cast<double>(hits) * 100.0 / static_cast<double>(hits + misses);

  // Batches in the scene and spare ones kept for reuse are added up separately, each by GPU buffer
  // size and by CPU data size.
  std::uint64_t active_capacity = 0, active_cpu = 0, retired_capacity = 0, retired_cpu = 0;
  for (const auto& b : scene.batches) {
    active_capacity += mesh_gpu_bytes(b);
    active_cpu += mesh_cpu_bytes(b);
  }
  for (const auto& b : scene.mesh.spare_batch_pool) {
    retired_capacity += mesh_gpu_bytes(b);
    retired_cpu += mesh_cpu_bytes(b);
  }
  // Worked out from dimensions at 4 bytes a pixel, not asked of the GPU. The 64-bit operand comes
  // first so that the product is not computed in 32 bits.
  std::uint64_t direct_texture = 0;
  for (const auto& [id, image] : images.direct_map)
    direct_texture += std::uint64_t{image.width} * image.height * 4;
  // Pages are square, so one side length is enough: a page of side 1024 counts as 4 MiB.
  std::uint64_t page_texture = 0;
  for (const auto& page : images.pages) page_texture += std::uint64_t{page.page_size} * page.page_size * 4;
  // Each page brings its own bytes per pixel, so one loop serves both the alpha and the colour
  // pages.
  std::uint64_t atlas_texture = 0;
  for (const auto* pages : {&r.atlas.alpha_pages, &r.atlas.colour_pages})
    for (const auto& page : *pages)
      atlas_texture += std::uint64_t{page.page_size} * page.page_size * page.bytes_per_pixel;
  // The layouts the text cache holds (text and runs are shared with the
  // published items and not counted here).
  std::uint64_t text_layout_bytes = 0;
  // Vectors count by capacity, which is the memory they hold, not by length. An entry without a
  // layout adds only its own size.
  for (const auto& [key, entry] : scene.text_cache.map()) {
    text_layout_bytes += sizeof(entry);
    if (entry.layout)
      text_layout_bytes += sizeof(*entry.layout) +
                           entry.layout->glyphs.capacity() * sizeof(quorrel_glyph::PlacedGlyph) +
                           entry.layout->lines.capacity() * sizeof(quorrel_glyph::TextLine);
  }
  // An instance buffer that does not exist yet counts as 0.
  auto buffer_size = [&](InstanceBuffer which) {
    const auto& b = r.instance_buffers[static_cast<std::size_t>(which)].buffer;
    return b ? b->size() : 0;
  };
  std::string line = format(
      "renderer activity: scene_syncs=%llu translation_only_syncs=%llu transform_table_uploads=%llu "
      "transform_table_kb=%.1f reused_frame_plans=%llu changed_mesh_batches=%llu changed_primitive_runs=%llu "
      "unchanged_primitive_runs=%llu mesh_upload_kb=%.1f/%.1f image_instance_upload_kb=%.1f "
      "rounded_rect_kb=%.1f frame_plans=%llu render_frames=%llu",
      u(s.syncs), u(s.direct_transform_syncs), u(scene.transforms.counters.uploads),
      kb(scene.transforms.counters.upload_bytes), u(c.reused_frame_plans), u(sums.mesh_uploads),
      u(sums.changed_parts), u(sums.unchanged_parts), kb(sums.vertex_bytes), kb(sums.index_bytes),
      kb(c.image_upload_bytes), kb(c.rect_upload_bytes), u(c.frame_plans), u(c.render_frames));
  // Averages per frame, unlike the totals in the section before.
  line += format(
      " render_avg_ms(total=%.2f acquire=%.2f prepare=%.2f encode=%.2f submit=%.2f present=%.2f "
      "cleanup_poll=%.2f)",
      avg_ms(c.total_us), avg_ms(c.acquire_us), avg_ms(c.prepare_us), avg_ms(c.encode_us),
      avg_ms(c.submit_us), avg_ms(c.present_us), avg_ms(c.cleanup_poll_us));
  // The verdicts stand beside the averages they were judged on, so a false can be traced to the
  // value that caused it.
  line += format(
      " renderer_budget(desktop=%s mobile=%s low_power=%s draws/frame=%.1f mesh/frame=%.1f "
      "solid_rect/frame=%.1f image/frame=%.1f text/frame=%.1f state/frame(pipeline=%.1f scissor=%.1f "
      "bind_group=%.1f) render_ms/frame(prepare=%.2f encode=%.2f submit=%.2f total=%.2f) "
      "transient_kb/frame(plan=%.1f staging=%.1f))",
      flag(budgets.desktop), flag(budgets.mobile), flag(budgets.low_power), a.draws, a.mesh_draws,
      static_cast<double>(c.solid_rect_draws) / frames, a.image_draws, a.text_draws, a.pipeline_changes,
      a.scissor_changes, a.bind_group_changes, a.prepare_ms, a.encode_ms, a.submit_ms, a.total_ms, a.plan_kb,
      a.staging_kb);
  // Totals for the window, not per frame; the averages above come from the same draw and state
  // counters.
  line += format(
      " draws(mesh=%llu solid_rect=%llu rounded_rect=%llu image=%llu text=%llu) primitive_runs(segments=%llu "
      "mesh_segments=%llu solid_rect_segments=%llu rounded_rect_segments=%llu image_segments=%llu "
      "glyph_segments=%llu segment_commands=%llu segment_batch_spans=%llu) state_changes(pipeline=%llu "
      "scissor=%llu bind_group=%llu vertex_buffer=%llu index_buffer=%llu)",
      u(c.mesh_draws), u(c.solid_rect_draws), u(c.rounded_rect_draws), u(c.image_draws), u(c.text_draws),
      u(c.segments), u(c.mesh_segments), u(c.solid_rect_segments), u(c.rounded_rect_segments),
      u(c.image_segments), u(c.glyph_segments), u(c.segment_commands), u(c.segment_batch_spans),
      u(c.pipeline_changes), u(c.scissor_changes), u(c.bind_group_changes), u(c.vertex_buffer_changes),
      u(c.index_buffer_changes));
  // Shared textures are not placed in pages at all, so no page placement
  // fails for being external.
  line += format(
      " image_mix(direct_draws=%llu page_draws=%llu direct_instances=%llu page_instances=%llu "
      "direct_uploads=%llu page_uploads=%llu page_reuses=%llu page_fail_external=0 page_fail_too_large=%llu "
      "page_fail_empty_pixels=%llu page_fail_full=%llu)",
      u(c.direct_draws), u(c.page_draws), u(c.direct_instances), u(c.page_instances), u(ic.direct_uploads),
      u(ic.page_uploads), u(ic.page_reuses), u(ic.page_fail_too_large), u(ic.page_fail_empty_pixels),
      u(ic.page_fail_full));
  // Hits, misses and evictions cover the window, while cache sizes are those of this moment. The
  // preparation time is a total in milliseconds, converted from nanoseconds and not divided by
  // frames.
  line += format(
      " text_batches=%llu text_items=%llu text_layout_hits=%llu text_layout_misses=%llu "
      "text_layout_hit_rate=%.1f%% text_layout_cache_size=%llu text_layout_cache_soft_limit=%llu "
      "text_layout_evictions=%llu text_prepare_skipped=%llu text_prepare_ms=%.2f glyph_runs(commands=%llu "
      "instances=%llu text_buffers=%llu) quorrel_glyph_cache=%llu glyph_hits=%llu glyph_misses=%llu "
      "glyph_evictions=%llu gpu_glyphs=%llu gpu_glyph_evictions=%llu glyph_atlas_resets=%llu "
      "surface_resizes=%llu",
      u(c.text_batches), u(c.text_runs), u(hits), u(misses), hit_rate, u(scene.text_cache.size()),
      u(scene.config.text_settings.soft_limit), u(sums.text_layout_evictions), u(sums.text_runs_culled),
      static_cast<double>(r.atlas.counters.text_prepare_nanos) / 1e6, u(c.glyph_ranges), u(c.glyph_instances),
      u(sums.text_runs), u(rasters.entries), u(rasters.hits), u(rasters.misses), u(rasters.evictions),
      u(r.atlas.entries.size()), u(r.atlas.counters.gpu_glyph_evictions),
      u(r.atlas.counters.glyph_atlas_resets), u(c.surface_resizes));
  // `image_pages` prints pages in use over the page limit. The buffer reuse figure is a literal 0,
  // not a counter.
  line += format(
      " surface_pressure_recoveries=%llu image_buffer_reuses=0 gpu_images=%llu image_pages=%llu/%llu "
      "image_page_placements=%llu gpu_image_evictions=%llu image_page_resets=%llu shared_buffer_shrinks=%llu "
      "device_polls=%llu resource_drain_polls=%llu transient_resource_reclaims=%llu",
      u(c.surface_pressure_recoveries), u(images.direct_map.size()), u(images.pages.size()), u(images.page_limit),
      u(images.page_map.size()),
      u(s.gpu_images_evicted), u(s.texture_page_resets), u(c.shared_buffer_shrinks), u(c.device_polls),
      u(c.resource_drain_polls), u(c.transient_resource_reclaims));
  // Mesh capacity is measured from GPU buffers, while the retained group splits memory into CPU
  // data and textures.
  line += format(
      " transient_allocs(scene=%llu frame=%llu staging=%llu scene_kb=%.1f frame_kb=%.1f staging_kb=%.1f) "
      "active_mesh_capacity_kb=%.1f retired_mesh_batches=%llu retired_mesh_capacity_kb=%.1f "
      "retired_mesh_reuses=%llu retired_mesh_drops=%llu glyph_instance_buffer_kb=%.1f "
      "rounded_rect_buffer_kb=%.1f retained_renderer_kb(active_mesh_cpu=%.1f retired_mesh_cpu=%.1f "
      "text_layout_cpu=%.1f glyph_cache_cpu=%.1f gpu_images_texture=%.1f image_pages_texture=%.1f "
      "glyph_atlas_texture=%.1f)",
      u(sums.scratch_allocations), u(c.frame_allocs), u(c.staging_allocs), kb(sums.scratch_bytes),
      kb(c.frame_alloc_bytes), kb(c.staging_alloc_bytes), kb(active_capacity),
      u(scene.mesh.spare_batch_pool.size()), kb(retired_capacity), u(mesh.spare_batches_taken),
      u(mesh.leftovers_dropped), kb(buffer_size(InstanceBuffer::Glyph)),
      kb(buffer_size(InstanceBuffer::RoundedRect)), kb(active_cpu), kb(retired_cpu), kb(text_layout_bytes),
      kb(rasters.bytes), kb(direct_texture), kb(page_texture), kb(atlas_texture));
  // No heap accounting is kept: the heap group is all zeros.
  line +=
      " heap_kb(live=0.0 peak=0.0 allocated=0.0 deallocated=0.0 allocs=0 deallocs=0 reallocs=0) "
      "heap_scopes=[" + format_counter_table({}) + "]";
  // Both process memory figures are literal zeros; the scene epoch and batch count are read now.
  line += format(" process_memory_mb(ws=0.0 pagefile=0.0) scene_version=%llu batch_count=%llu",
                 u(scene.reconciled_scene_epoch), u(scene.batches.size()));
  return line;
}

// Looks only at counters, not at current sizes, so an idle renderer with full caches counts as
// inactive. A counter added to one of the structs named field by field must be added here too, or
// activity seen in it alone triggers no report.
bool renderer_counters_nonzero(const FrameRenderer& r) {
  const retained::RetainedScene& scene = r.scene;
  const retained::RetainedSyncStats& s = scene.stats;
  const auto& sums = s.sums;
  const auto& m = scene.mesh.counters;
  const auto& ic = scene.image_caches.counters;
  const auto& ac = r.atlas.counters;
  const PlanCounters zero{};
  // Compares the whole struct by bytes, so a new field in `PlanCounters` is covered without being
  // listed.
  const bool plan_any = std::memcmp(&r.counters, &zero, sizeof zero) != 0;
  return plan_any || s.syncs || s.reused_syncs || s.direct_transform_syncs || s.gpu_images_evicted ||
         s.texture_page_resets || s.upload_failures || sums.mesh_uploads || sums.changed_parts ||
         sums.unchanged_parts || sums.vertex_bytes || sums.index_bytes || sums.rebuilt_batches_with_text ||
         sums.text_runs || sums.text_layout_hits || sums.text_layout_misses || sums.text_layout_evictions ||
         sums.text_runs_culled || sums.scratch_allocations || sums.scratch_bytes || m.spare_batches_taken ||
         m.leftovers_dropped || m.mesh_buffer_shrinks || scene.transforms.counters.uploads ||
         scene.transforms.counters.upload_bytes || ic.page_reuses || ic.page_uploads || ic.direct_uploads ||
         ic.page_fail_too_large || ic.page_fail_empty_pixels || ic.page_fail_full || ac.gpu_glyph_evictions ||
         ac.glyph_atlas_resets || ac.text_prepare_nanos;
}

// Clears counts only; batches, cached layouts, images and atlas pages stay.
void reset_renderer_counters(FrameRenderer& r, std::chrono::steady_clock::time_point now) {
  r.counters = PlanCounters{};
  r.scene.stats = retained::RetainedSyncStats{};
  // Must follow the line above, which replaces the whole struct and with it the start time.
  r.scene.stats.window_start = now;
  r.scene.mesh.counters = retained::RetainedBufferCounters{};
  r.scene.transforms.counters = retained::TransformTableCounters{};
  r.scene.image_caches.counters = images::ImageAssetCounters{};
  r.atlas.counters = glyph_atlas::GlyphAtlasCounters{};
}

// Returns true when a window with activity was closed, even if the log level kept the lines from
// being written.
bool log_renderer_stats(FrameRenderer& r, std::chrono::steady_clock::time_point now) {
  // With metrics off the window restarts on every call, so switching them on later does not report
  // what was counted before.
  if (!r.options.metrics_enabled) {
    reset_renderer_counters(r, now);
    return false;
  }
  // A clock that went backwards gives a negative span: no report either.
  if (now - r.scene.stats.window_start < std::chrono::seconds(1)) return false;
  // The window start is left alone here. After five idle seconds, the first call that finds
  // activity reports at once, for a window of more than five seconds.
  if (!renderer_counters_nonzero(r)) return false;
  // Checked first to avoid building two long strings that nobody would see. The reset below
  // happens either way, so counts do not pile up while the level is off.
  if (log::enabled(kLogTarget, log::Level::Info)) {
    log::write(kLogTarget, log::Level::Info, retained::retained_sync_line(r.scene.stats));
    log::write(kLogTarget, log::Level::Info, renderer_activity_line(r));
  }
  reset_renderer_counters(r, now);
  return true;
}

}  // namespace daxo::frame
