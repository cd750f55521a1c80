/*
 * Builds the GPU objects the renderer draws with: it describes how each vertex and instance record
 * is laid out, then joins those layouts, three shader modules and two blend modes into one
 * descriptor for each PipelineKind. create_render_pipelines works in dependency order: modules and
 * bind group layouts, then pipeline layouts, then descriptors. ensure_render_pipeline turns one
 * stored descriptor into a pipeline, either from that loop or later on demand. The enum, the
 * descriptor array and the spec table are joined by index alone, so their order must stay in step.
 */
#include "quorrel_renderer/gpu/pipelines.hpp"

#include <utility>

#include "quorrel_renderer/gpu/shaders.hpp"

namespace daxo::renderer {

using gpu::VertexAttribute;
using gpu::VertexBufferLayout;
using gpu::VertexFormat;
using gpu::VertexStepMode;

namespace {

// Appends `count` four-float attributes, 16 bytes and one location apart. Attributes already in
// `layout` stay in front, which lets the image records add their own tail after image_head. With
// first_location 9, first_offset 96 and count 2 it adds location 9 at byte 96 and location 10 at
// byte 112.
VertexBufferLayout vec4_run(std::uint64_t stride, VertexStepMode step, std::uint32_t first_location,
                            std::uint64_t first_offset, std::uint32_t count, VertexBufferLayout layout) {
  layout.array_stride = stride;
  layout.step_mode = step;
  for (std::uint32_t i = 0; i < count; ++i) {
    layout.attributes.push_back({VertexFormat::Float32x4, first_offset + 16ull * i, first_location + i});
  }
  return layout;
}

// Locations 0 to 8 shared by the image, filtered and glyph records.
VertexBufferLayout image_head(std::uint64_t stride) {
  VertexBufferLayout l;
  l.array_stride = stride;
  l.step_mode = VertexStepMode::Instance;
  // Four positions and two uv corners, 8 bytes each, take bytes 0 to 47, so the four-float tint
  // starts at 48. These offsets are written by hand: they hold only while every record using this
  // head begins with the same fields, up to `radius`, as ImageInstance.
  for (std::uint32_t i = 0; i < 6; ++i) l.attributes.push_back({VertexFormat::Float32x2, 8ull * i, i});
  l.attributes.push_back({VertexFormat::Float32x4, 48, 6});
  l.attributes.push_back({VertexFormat::Float32x4, 64, 7});
  l.attributes.push_back({VertexFormat::Float32x4, 80, 8});
  return l;
}

}  // namespace

VertexBufferLayout mesh_vertex_layout() {
  VertexBufferLayout l;
  l.array_stride = sizeof(MeshVertex);
  l.step_mode = VertexStepMode::Vertex;
  // Each entry is format, byte offset, shader location. The position takes 8 bytes, then three
  // 16-byte fields start at 8, 24 and 40 and end at 56, the asserted size of MeshVertex.
  l.attributes = {{VertexFormat::Float32x2, 0, 0},
                  {VertexFormat::Float32x4, 8, 1},
                  {VertexFormat::Float32x4, 24, 2},
                  {VertexFormat::Float32x4, 40, 3}};
  return l;
}

VertexBufferLayout image_instance_layout() {
  // The two extra fields are clip_rect at byte 96 and clip_radius at byte 112, ending at 128.
  return vec4_run(sizeof(ImageInstance), VertexStepMode::Instance, 9, 96, 2,
                  image_head(sizeof(ImageInstance)));
}

VertexBufferLayout filtered_image_instance_layout() {
  // Five colour matrix fields take locations 9 to 13, which pushes clip_rect and clip_radius to 14
  // and 15 (bytes 176 and 192). In the other image records the clip fields sit at 9 and 10, so the
  // vertex entry point has to match the record.
  return vec4_run(sizeof(FilteredImageInstance), VertexStepMode::Instance, 9, 96, 7,
                  image_head(sizeof(FilteredImageInstance)));
}

VertexBufferLayout glyph_instance_layout() {
  // GlyphInstance starts with a whole ImageInstance, so the clip fields keep locations 9 and 10,
  // and the phase fields follow at 11 and 12 (bytes 128 and 144).
  return vec4_run(sizeof(GlyphInstance), VertexStepMode::Instance, 9, 96, 4,
                  image_head(sizeof(GlyphInstance)));
}

VertexBufferLayout rect_instance_layout() {
  // No head here: twelve four-float fields run from location 0, byte 0, to 12 * 16 = 192 bytes.
  return vec4_run(sizeof(RectInstance), VertexStepMode::Instance, 0, 0, 12, {});
}

// For colours not yet multiplied by their alpha. The alpha channel uses One instead of SrcAlpha so
// that coverage adds up: source alpha 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, where SrcAlpha
// would give 0.5.
gpu::BlendState straight_alpha_blend() {
  return {{gpu::BlendFactor::SrcAlpha, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add},
          {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add}};
}

// For fragment output already multiplied by alpha, so the source is added as it is; SrcAlpha here
// would apply alpha twice and darken soft edges.
gpu::BlendState premultiplied_blend() {
  gpu::BlendComponent c{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  return {c, c};
}

// Returns a reference to the field itself, so ensure_render_pipeline can fill it by assignment.
// The pointer is empty while that pipeline has not been made.
std::shared_ptr<gpu::RenderPipeline>& RenderPipelines::pipeline(PipelineKind kind) {
  switch (kind) {
    case PipelineKind::Mesh:
      return mesh_pipeline;
    case PipelineKind::Image:
      return image_pipeline;
    case PipelineKind::FilteredImage:
      return filtered_image_pipeline;
    case PipelineKind::AlphaMask:
      return alpha_mask_pipeline;
    case PipelineKind::GlyphRgba:
      return glyph_rgba_pipeline;
    case PipelineKind::GlyphAlphaMask:
      return glyph_alpha_mask_pipeline;
    case PipelineKind::RoundedRect:
      return rounded_rect_pipeline;
    case PipelineKind::SolidRect:
      return solid_rect_pipeline;
    case PipelineKind::RectangularSolid:
      return rectangular_solid_pipeline;
    case PipelineKind::RoundedDecoration:
      return rounded_decoration_pipeline;
    case PipelineKind::RectangularImage:
      return rectangular_image_pipeline;
    // Leaves the switch for the final return, so every path returns a slot without a default
    // label.
    case PipelineKind::RectangularAlphaMask:
      break;
  }
  return rectangular_alpha_mask_pipeline;
}

// Reuses the switch above. The cast writes nothing, and the caller gets only a const reference.
const std::shared_ptr<gpu::RenderPipeline>& RenderPipelines::pipeline(PipelineKind kind) const {
  return const_cast<RenderPipelines&>(*this).pipeline(kind);
}

Status ensure_render_pipeline(gpu::Device& device, RenderPipelines& pipelines, PipelineKind kind) {
  auto& slot = pipelines.pipeline(kind);
  if (slot) return ok_status();
  // The descriptor must be complete before this call. On failure the slot is not touched and stays
  // empty. Nothing here locks, so calls on the same RenderPipelines must not overlap.
  auto made = device.create_render_pipeline(pipelines.descriptors[static_cast<std::size_t>(kind)]);
  if (!made) return std::move(made).error();
  slot = std::move(made).value();
  return ok_status();
}

Result<RenderPipelines> create_render_pipelines(gpu::Device& device, gpu::TextureFormat target_format,
                                                PipelineCreation creation) {
  RenderPipelines out;
  out.target_format = target_format;
  // Fixed for all three modules, and the format also goes into every descriptor, so another target
  // format needs a new RenderPipelines. Any early return below drops `out` with whatever it has
  // gathered so far.
  const bool srgb = gpu::texture_format_is_srgb(target_format);

  auto square = device.create_shader_module(shader_module_descriptor(ShaderProgram::Square, srgb));
  if (!square) return std::move(square).error();
  auto image = device.create_shader_module(shader_module_descriptor(ShaderProgram::Image, srgb));
  if (!image) return std::move(image).error();
  auto rect = device.create_shader_module(shader_module_descriptor(ShaderProgram::Rect, srgb));
  if (!rect) return std::move(rect).error();
  out.square_shader = square.value();
  out.image_shader = image.value();
  out.rect_shader = rect.value();

  gpu::BindGroupLayoutDescriptor transform_desc;
  transform_desc.label = "daxo mesh transform bind group layout";
  transform_desc.entries = {{0, gpu::shader_stage::VERTEX | gpu::shader_stage::FRAGMENT,
                             gpu::BindingKind::UniformBuffer, true, sizeof(MeshTransform)}};
  auto transform_layout = device.create_bind_group_layout(transform_desc);
  if (!transform_layout) return std::move(transform_layout).error();
  out.mesh_transform_layout = transform_layout.value();

  gpu::BindGroupLayoutDescriptor image_desc;
  image_desc.label = "daxo image bind group layout";
  image_desc.entries = {{0, gpu::shader_stage::FRAGMENT, gpu::BindingKind::SampledTexture, false, 0},
                        {1, gpu::shader_stage::FRAGMENT, gpu::BindingKind::FilteringSampler, false, 0}};
  auto image_layout = device.create_bind_group_layout(image_desc);
  if (!image_layout) return std::move(image_layout).error();
  out.image_layout = image_layout.value();

  // The transform layout is entry 0 here but entry 1 in the image pipeline layout below, after the
  // texture and sampler. Code that binds the transform has to follow the pipeline's layout.
  auto layout = device.create_pipeline_layout({"daxo pipeline layout", {out.mesh_transform_layout}});
  if (!layout) return std::move(layout).error();
  out.pipeline_layout = layout.value();
  auto image_pipeline_layout = device.create_pipeline_layout(
      {"daxo image pipeline layout", {out.image_layout, out.mesh_transform_layout}});
  if (!image_pipeline_layout) return std::move(image_pipeline_layout).error();
  out.image_pipeline_layout = image_pipeline_layout.value();

  struct Spec {
    const char* label;
    std::shared_ptr<gpu::ShaderModule> module;
    const char* vs;
    const char* fs;
    std::shared_ptr<gpu::PipelineLayout> layout;
    VertexBufferLayout buffer;
    gpu::PrimitiveTopology topology;
    gpu::BlendState blend;
  };
  const auto list = gpu::PrimitiveTopology::TriangleList;
  const auto strip = gpu::PrimitiveTopology::TriangleStrip;
  // Every row but the mesh one uses this blend. The four rect rows draw triangle strips, the
  // others triangle lists.
  const auto pre = premultiplied_blend();
  // By PipelineKind.
  const Spec specs[kPipelineKindCount] = {
      {"daxo render pipeline", out.square_shader, "vs_main", "fs_main", out.pipeline_layout,
       mesh_vertex_layout(), list, straight_alpha_blend()},
      {"daxo image render pipeline", out.image_shader, "vs_main", "fs_rgba", out.image_pipeline_layout,
       image_instance_layout(), list, pre},
      {"daxo filtered image render pipeline", out.image_shader, "vs_filtered_main", "fs_rgba_filtered",
       out.image_pipeline_layout, filtered_image_instance_layout(), list, pre},
      {"daxo alpha mask render pipeline", out.image_shader, "vs_main", "fs_alpha_mask",
       out.image_pipeline_layout, image_instance_layout(), list, pre},
      {"daxo phased glyph rgba render pipeline", out.image_shader, "vs_glyph_main", "fs_glyph_rgba",
       out.image_pipeline_layout, glyph_instance_layout(), list, pre},
      {"daxo phased glyph alpha mask render pipeline", out.image_shader, "vs_glyph_main",
       "fs_glyph_alpha_mask", out.image_pipeline_layout, glyph_instance_layout(), list, pre},
      {"daxo rounded rect render pipeline", out.rect_shader, "vs_main", "fs_main", out.pipeline_layout,
       rect_instance_layout(), strip, pre},
      {"daxo solid rect render pipeline", out.rect_shader, "vs_solid", "fs_solid", out.pipeline_layout,
       rect_instance_layout(), strip, pre},
      {"daxo rectangular solid render pipeline", out.rect_shader, "vs_solid", "fs_rectangular_solid",
       out.pipeline_layout, rect_instance_layout(), strip, pre},
      {"daxo rounded decoration render pipeline", out.rect_shader, "vs_decoration", "fs_decoration",
       out.pipeline_layout, rect_instance_layout(), strip, pre},
      {"daxo rectangular image render pipeline", out.image_shader, "vs_main", "fs_rgba_rectangular",
       out.image_pipeline_layout, image_instance_layout(), list, pre},
      {"daxo rectangular alpha mask render pipeline", out.image_shader, "vs_main",
       "fs_alpha_mask_rectangular", out.image_pipeline_layout, image_instance_layout(), list, pre},
  };
  // Row i describes the PipelineKind with value i; row 4, for example, is GlyphRgba. A new kind
  // needs its row at the same position, a larger count and its own case in
  // RenderPipelines::pipeline.
  for (std::size_t i = 0; i < kPipelineKindCount; ++i) {
    const Spec& s = specs[i];
    gpu::RenderPipelineDescriptor& d = out.descriptors[i];
    d.label = s.label;
    d.layout = s.layout;
    d.vertex_module = s.module;
    d.vertex_entry = s.vs;
    d.fragment_module = s.module;
    d.fragment_entry = s.fs;
    d.buffers = {s.buffer};
    d.topology = s.topology;
    d.color_format = target_format;
    d.blend = s.blend;
    // The skip comes after the descriptor is filled, so a later ensure_render_pipeline finds all
    // it needs. The descriptors share ownership of the modules and layouts.
    if (creation == PipelineCreation::OnFirstUse) continue;
    auto made = ensure_render_pipeline(device, out, static_cast<PipelineKind>(i));
    if (!made) return std::move(made).error();
  }
  return out;
}

}  // namespace daxo::renderer
