// The GPU-side contract of the renderer: the uniform and instance record
// layouts, the two bind group layouts, the two pipeline layouts and the twelve
// render pipelines, built once per renderer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::renderer {

struct MeshTransform {
  float translation_ndc[2];
  float geometry_translation_pixels[2];
  float clip_translation_pixels[2];
  float padding[2];
  float viewport_clip_rect[4];
  float viewport_clip_radius[4];
  float viewport_bounds[4];
};
static_assert(sizeof(MeshTransform) == 80);

struct MeshVertex {
  float position[2];
  float color[4];
  float clip_rect[4];
  float clip_radius[4];
};
static_assert(sizeof(MeshVertex) == 56);

struct ImageInstance {
  float position_0[2];
  float position_1[2];
  float position_2[2];
  float position_3[2];
  float uv_min[2];
  float uv_max[2];
  float tint[4];
  float rect[4];
  float radius[4];
  float clip_rect[4];
  float clip_radius[4];
};
static_assert(sizeof(ImageInstance) == 128);

struct FilteredImageInstance {
  float position_0[2];
  float position_1[2];
  float position_2[2];
  float position_3[2];
  float uv_min[2];
  float uv_max[2];
  float tint[4];
  float rect[4];
  float radius[4];
  float color_matrix_0[4];
  float color_matrix_1[4];
  float color_matrix_2[4];
  float color_matrix_3[4];
  float color_matrix_offset[4];
  float clip_rect[4];
  float clip_radius[4];
};
static_assert(sizeof(FilteredImageInstance) == 208);

struct GlyphInstance {
  ImageInstance image;
  float phase_offsets[4];
  float phase_blend[4];
};
static_assert(sizeof(GlyphInstance) == 160);

struct RectInstance {
  float rect_ndc[4];
  float rect[4];
  float radius[4];
  float fill[4];
  float border[4];
  float border_width_and_padding[4];
  float border_side_mask[4];
  float shadow_color[4];
  float shadow_sigma_spread[4];
  float shadow_side_mask[4];
  float clip_rect[4];
  float clip_radius[4];
};
static_assert(sizeof(RectInstance) == 192);

// The vertex buffer layouts, listing every attribute of each record.
gpu::VertexBufferLayout mesh_vertex_layout();
gpu::VertexBufferLayout image_instance_layout();
gpu::VertexBufferLayout filtered_image_instance_layout();
gpu::VertexBufferLayout glyph_instance_layout();
gpu::VertexBufferLayout rect_instance_layout();

gpu::BlendState straight_alpha_blend();
gpu::BlendState premultiplied_blend();

// The twelve pipelines, in the order of `RenderPipelines::descriptors`.
enum class PipelineKind : std::uint8_t {
  Mesh,
  Image,
  FilteredImage,
  AlphaMask,
  GlyphRgba,
  GlyphAlphaMask,
  RoundedRect,
  SolidRect,
  RectangularSolid,
  RoundedDecoration,
  RectangularImage,
  RectangularAlphaMask,
};
inline constexpr std::size_t kPipelineKindCount = 12;

// When the pipelines are made: all with the modules and layouts, or each
// just before the first frame that draws with it. On a software rasteriser
// a pipeline holds over a megabyte of compiled shader state, and a page
// rarely draws with all twelve, so the renderer makes them on first use.
enum class PipelineCreation : std::uint8_t { All, OnFirstUse };

struct RenderPipelines {
  gpu::TextureFormat target_format = gpu::TextureFormat::Undefined;
  std::shared_ptr<gpu::ShaderModule> square_shader;
  std::shared_ptr<gpu::ShaderModule> image_shader;
  std::shared_ptr<gpu::ShaderModule> rect_shader;
  std::shared_ptr<gpu::BindGroupLayout> mesh_transform_layout;
  std::shared_ptr<gpu::BindGroupLayout> image_layout;
  std::shared_ptr<gpu::PipelineLayout> pipeline_layout;
  std::shared_ptr<gpu::PipelineLayout> image_pipeline_layout;
  // Empty until made (see PipelineCreation).
  std::shared_ptr<gpu::RenderPipeline> mesh_pipeline;
  std::shared_ptr<gpu::RenderPipeline> image_pipeline;
  std::shared_ptr<gpu::RenderPipeline> filtered_image_pipeline;
  std::shared_ptr<gpu::RenderPipeline> alpha_mask_pipeline;
  std::shared_ptr<gpu::RenderPipeline> glyph_rgba_pipeline;
  std::shared_ptr<gpu::RenderPipeline> glyph_alpha_mask_pipeline;
  std::shared_ptr<gpu::RenderPipeline> rounded_rect_pipeline;
  std::shared_ptr<gpu::RenderPipeline> solid_rect_pipeline;
  std::shared_ptr<gpu::RenderPipeline> rectangular_solid_pipeline;
  std::shared_ptr<gpu::RenderPipeline> rounded_decoration_pipeline;
  std::shared_ptr<gpu::RenderPipeline> rectangular_image_pipeline;
  std::shared_ptr<gpu::RenderPipeline> rectangular_alpha_mask_pipeline;
  // What each pipeline is made from, by PipelineKind.
  std::array<gpu::RenderPipelineDescriptor, kPipelineKindCount> descriptors;

  std::shared_ptr<gpu::RenderPipeline>& pipeline(PipelineKind kind);
  const std::shared_ptr<gpu::RenderPipeline>& pipeline(PipelineKind kind) const;
};

// Builds the modules, layouts and pipelines for a render target format; the
// programs' output-target switch is true exactly when it is sRGB-encoded.
// With OnFirstUse the pipelines are left to `ensure_render_pipeline`.
Result<RenderPipelines> create_render_pipelines(gpu::Device& device, gpu::TextureFormat target_format,
                                                PipelineCreation creation = PipelineCreation::All);

// Makes the pipeline of `kind` unless it exists. A failure is reported to the
// device's error handler as well, and the next call tries again.
Status ensure_render_pipeline(gpu::Device& device, RenderPipelines& pipelines, PipelineKind kind);

}  // namespace daxo::renderer
