// The layer side of the draw benchmarks, shared by the Vulkan and GL
// programs: N rect draws recorded and submitted through the layer on a 64x64
// target, each with the transform bind group at a new dynamic offset; the GPU
// wait after each submit is outside the timed region.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "quorrel_renderer/gpu/frame_rig.hpp"

namespace daxo::bench {

// `draws` copies of one opaque rect (a 32 px square in a 64 px target), the
// instances every draw of the layer benchmarks uses.
inline std::vector<renderer::RectInstance> bench_rects(std::size_t draws) {
  std::vector<renderer::RectInstance> rects(draws);
  for (auto& in : rects) {
    float v[4] = {-0.5f, 0.5f, 0.5f, -0.5f};
    std::memcpy(in.rect_ndc, v, sizeof v);
    float px[4] = {16, 16, 48, 48};
    std::memcpy(in.rect, px, sizeof px);
    in.fill[3] = 1;
  }
  return rects;
}

inline void record_and_submit_rect_draws(benchmark::State& state, std::shared_ptr<gpu::Instance> instance) {
  using namespace daxo::renderer;
  const auto draws = static_cast<std::uint32_t>(state.range(0));
  if (!instance) {
    state.SkipWithError("no GPU instance");
    return;
  }
  auto rig_result = FrameRig::create(std::move(instance), {gpu::TextureFormat::Rgba8UnormSrgb}, 64, 64);
  if (!rig_result) {
    state.SkipWithError(rig_result.error().to_string().c_str());
    return;
  }
  auto& rig = *rig_result.value();
  auto& r = rig.renderer();
  // A transform table with one 256-byte slot per draw.
  auto table = r.device->create_buffer({"daxo bench transform table", 256ull * draws,
                                        gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST});
  std::vector<std::uint8_t> slots(256ull * draws);
  for (std::uint32_t i = 0; i < draws; ++i) {
    MeshTransform t = rig.full_transform();
    std::memcpy(&slots[256ull * i], &t, sizeof t);
  }
  r.queue->write_buffer(table.value(), 0, slots);
  gpu::BindGroupDescriptor gd;
  gd.label = "daxo bench transform bind group";
  gd.layout = r.pipelines.mesh_transform_layout;
  gd.entries = {{0, table.value(), 0, sizeof(MeshTransform), nullptr, nullptr}};
  auto group = r.device->create_bind_group(gd);
  std::vector<RectInstance> rects = bench_rects(draws);
  auto instances = rig.upload_records(rects);
  auto target = r.device->create_texture({"daxo bench target",
                                          {64, 64, 1},
                                          1,
                                          1,
                                          gpu::TextureFormat::Rgba8UnormSrgb,
                                          gpu::texture_usage::RENDER_ATTACHMENT,
                                          {}});
  auto view = target.value()->create_view({});
  for (auto _ : state) {
    auto encoder = r.device->create_command_encoder("daxo bench encoder");
    {
      auto pass = encoder->begin_render_pass("daxo bench pass", {view.value(), gpu::Color{0, 0, 0, 1}});
      pass->set_pipeline(r.pipelines.solid_rect_pipeline);
      pass->set_vertex_buffer(0, instances, 0, instances->size());
      for (std::uint32_t i = 0; i < draws; ++i) {
        const std::uint32_t offset = 256 * i;
        pass->set_bind_group(0, group.value(), {&offset, 1});
        pass->draw(4, 1, 0, i);
      }
      pass->end();
    }
    auto submission = r.queue->submit({encoder->finish()});
    state.PauseTiming();
    (void)r.device->wait(submission);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * draws);
}

}  // namespace daxo::bench
