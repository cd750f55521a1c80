// What a draw of an OpenGL ES render pass uses (pipeline, bind groups, vertex
// and index buffers), recorded with the draw and bound when it runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "quorrel_renderer/gpu/gl_bind_group.hpp"
#include "quorrel_renderer/gpu/gl_buffer.hpp"
#include "quorrel_renderer/gpu/gl_render_pipeline.hpp"

namespace daxo::gpu::gles {

class GlCore;

struct BoundGroup {
  std::shared_ptr<GlBindGroup> group;
  std::vector<std::uint32_t> offsets;
};

struct DrawState {
  std::shared_ptr<GlRenderPipeline> pipeline;
  std::array<BoundGroup, 4> groups;
  std::shared_ptr<GlBuffer> vertex_buffer;
  std::uint64_t vertex_offset = 0;
  std::shared_ptr<GlBuffer> index_buffer;
  std::uint64_t index_offset = 0;
};

// Binds program, resources and vertex attributes for one draw; false (with a
// validation error) when something the pipeline needs is missing.
bool apply_draw_state(GlCore& core, const DrawState& s, std::uint64_t first_instance,
                      std::int64_t base_vertex);

}  // namespace daxo::gpu::gles
