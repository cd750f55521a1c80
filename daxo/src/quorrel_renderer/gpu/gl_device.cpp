/*
 * Creates the objects of an OpenGL ES device and reads textures back. Each create method checks
 * its descriptor and reports a bad one through the core, which both informs the error handler and
 * gives the caller an error. Methods that call GL do so inside a GlCore::Current scope; bind
 * groups, layouts and shader modules only keep their descriptors here and need none. Their
 * contents come together in create_render_pipeline, which compiles the stages and assigns uniform
 * block bindings and texture units.
 */
#include "quorrel_renderer/gpu/gl_device.hpp"

#include <algorithm>
#include <string>

#include "quorrel_renderer/gpu/gl_bind_group.hpp"
#include "quorrel_renderer/gpu/gl_bind_group_layout.hpp"
#include "quorrel_renderer/gpu/gl_buffer.hpp"
#include "quorrel_renderer/gpu/gl_command_encoder.hpp"
#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_format_info.hpp"
#include "quorrel_renderer/gpu/gl_pipeline_layout.hpp"
#include "quorrel_renderer/gpu/gl_reflection.hpp"
#include "quorrel_renderer/gpu/gl_render_pipeline.hpp"
#include "quorrel_renderer/gpu/gl_sampler.hpp"
#include "quorrel_renderer/gpu/gl_shader_module.hpp"
#include "quorrel_renderer/gpu/gl_strings.hpp"
#include "quorrel_renderer/gpu/gl_texture.hpp"

namespace daxo::gpu::gles {

namespace {

// Returns a compiled shader that the caller must delete. On failure the log is read before the
// shader is deleted, since it goes with the shader, and the returned error has not been reported
// yet: the caller does that.
Result<GLuint> compile(GlCore& core, GLenum stage, const std::string& text, const std::string& what) {
  auto& gl = core.gl;
  GLuint shader = gl.glCreateShader(stage);
  const char* src = text.c_str();
  gl.glShaderSource(shader, 1, &src, nullptr);
  gl.glCompileShader(shader);
  GLint ok = GL_FALSE;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = shader_log(gl, shader);
    gl.glDeleteShader(shader);
    return make_error_owned(what + " does not compile: " + log);
  }
  return shader;
}

}  // namespace

Result<std::shared_ptr<Buffer>> GlDevice::create_buffer(const BufferDescriptor& d) {
  // Tested before the scope opens, so outside any other scope the error reaches the handler at
  // once and no GL name is made.
  if (d.size > limits_.max_buffer_size) {
    return core_->invalid("buffer \"" + d.label + "\" of " + std::to_string(d.size) +
                          " bytes exceeds the device's limit");
  }
  GlCore::Current c(*core_);
  GLuint id = 0;
  core_->gl.glGenBuffers(1, &id);
  // The copy-write target is used for allocation because drawing does not read from it, so vertex,
  // index and uniform bindings stay as they are.
  core_->gl.glBindBuffer(GL_COPY_WRITE_BUFFER, id);
  // Allocates without data, so the contents are undefined until something is written.
  core_->gl.glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(d.size), nullptr, GL_DYNAMIC_DRAW);
  return std::shared_ptr<Buffer>(std::make_shared<GlBuffer>(core_, id, d));
}

Result<std::shared_ptr<Texture>> GlDevice::create_texture(const TextureDescriptor& d) {
  if (d.size.width == 0 || d.size.height == 0 || d.size.depth_or_array_layers != 1 ||
      d.size.width > limits_.max_texture_dimension_2d || d.size.height > limits_.max_texture_dimension_2d) {
    return core_->invalid("texture \"" + d.label + "\" has an unsupported size");
  }
  if (d.mip_level_count != 1 || d.sample_count != 1) {
    return core_->invalid("texture \"" + d.label + "\": only one mip level and one sample are supported");
  }
  // Storage in the sRGB form when the texture or one of its views is sRGB.
  TextureFormat storage_format = d.format;
  // For example, a plain RGBA8 texture that lists its sRGB form among its view formats is stored
  // as sRGB. The descriptor keeps the format asked for, and the storage format is handed to
  // GlTexture beside it.
  for (auto f : d.view_formats) {
    if (texture_format_is_srgb(f) && texture_format_srgb_form(d.format) == f) storage_format = f;
  }
  auto info = format_info(storage_format);
  if (!info) return core_->invalid("texture \"" + d.label + "\" has no format");
  GlCore::Current c(*core_);
  auto& gl = core_->gl;
  GLuint id = 0;
  gl.glGenTextures(1, &id);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, id);
  // The storage is immutable: size and format are fixed from here on, and only the contents can
  // change.
  gl.glTexStorage2D(GL_TEXTURE_2D, 1, info->internal, static_cast<GLsizei>(d.size.width),
                    static_cast<GLsizei>(d.size.height));
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  return std::shared_ptr<Texture>(std::make_shared<GlTexture>(core_, id, d, *info, storage_format));
}

Result<std::shared_ptr<Sampler>> GlDevice::create_sampler(const SamplerDescriptor& d) {
  auto wrap = [](AddressMode m) -> GLint {
    switch (m) {
      case AddressMode::Repeat:
        return GL_REPEAT;
      case AddressMode::MirrorRepeat:
        return GL_MIRRORED_REPEAT;
      case AddressMode::ClampToEdge:
        break;
    }
    // ClampToEdge leaves the switch and lands here, as would a value outside the enum.
    return GL_CLAMP_TO_EDGE;
  };
  GLint mag = d.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST;
  // GL folds the filter within a level and the filter between levels into one setting: linear min
  // with nearest mipmap gives GL_LINEAR_MIPMAP_NEAREST.
  GLint min =
      d.min_filter == FilterMode::Linear
          ? (d.mipmap_filter == FilterMode::Linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
          : (d.mipmap_filter == FilterMode::Linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  GlCore::Current c(*core_);
  auto& gl = core_->gl;
  GLuint id = 0;
  gl.glGenSamplers(1, &id);
  gl.glSamplerParameteri(id, GL_TEXTURE_WRAP_S, wrap(d.address_mode_u));
  gl.glSamplerParameteri(id, GL_TEXTURE_WRAP_T, wrap(d.address_mode_v));
  gl.glSamplerParameteri(id, GL_TEXTURE_WRAP_R, wrap(d.address_mode_w));
  gl.glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, mag);
  gl.glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, min);
  gl.glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, d.lod_min_clamp);
  gl.glSamplerParameterf(id, GL_TEXTURE_MAX_LOD, d.lod_max_clamp);
  return std::shared_ptr<Sampler>(std::make_shared<GlSampler>(core_, id, d));
}

Result<std::shared_ptr<BindGroupLayout>> GlDevice::create_bind_group_layout(
    const BindGroupLayoutDescriptor& d) {
  return std::shared_ptr<BindGroupLayout>(std::make_shared<GlBindGroupLayout>(d));
}

Result<std::shared_ptr<BindGroup>> GlDevice::create_bind_group(const BindGroupDescriptor& d) {
  if (!d.layout) return core_->invalid("bind group \"" + d.label + "\" has no layout");
  // Driven by the layout: each of its entries needs a resource of its kind, while entries of the
  // group that the layout does not name are ignored. If a binding is given twice, the last one is
  // checked.
  for (const auto& le : d.layout->descriptor().entries) {
    const BindGroupEntry* found = nullptr;
    for (const auto& e : d.entries)
      if (e.binding == le.binding) found = &e;
    // Kinds other than uniform buffers and sampled textures are treated as samplers.
    bool ok =
        found != nullptr && (le.kind == BindingKind::UniformBuffer    ? static_cast<bool>(found->buffer)
                             : le.kind == BindingKind::SampledTexture ? static_cast<bool>(found->texture_view)
                                                                      : static_cast<bool>(found->sampler));
    if (!ok) {
      return core_->invalid("bind group \"" + d.label + "\" lacks a matching resource for binding " +
                            std::to_string(le.binding));
    }
    // The check above has already established that a uniform entry has a buffer, so found->buffer
    // can be dereferenced.
    if (le.kind == BindingKind::UniformBuffer && (found->buffer->usage() & buffer_usage::UNIFORM) == 0) {
      return core_->invalid("bind group \"" + d.label + "\": buffer without UNIFORM usage");
    }
  }
  return std::shared_ptr<BindGroup>(std::make_shared<GlBindGroup>(d));
}

Result<std::shared_ptr<PipelineLayout>> GlDevice::create_pipeline_layout(const PipelineLayoutDescriptor& d) {
  // The same bound that set_up publishes as max_bind_groups.
  if (d.bind_group_layouts.size() > 4) return core_->invalid("more than four bind groups");
  return std::shared_ptr<PipelineLayout>(std::make_shared<GlPipelineLayout>(d));
}

Result<std::shared_ptr<ShaderModule>> GlDevice::create_shader_module(const ShaderModuleDescriptor& d) {
  for (const auto& e : d.entries) {
    // Both texts are needed later: the source to compile the stage, the reflection to find its
    // bindings by name. Refusing the module here brings the error forward from pipeline creation.
    if (e.gles_source.empty() || e.gles_reflection.empty()) {
      return core_->invalid("shader entry " + e.name + " has no GLSL ES text or binding reflection");
    }
  }
  return std::shared_ptr<ShaderModule>(std::make_shared<GlShaderModule>(d));
}

std::unique_ptr<CommandEncoder> GlDevice::create_command_encoder(const std::string&) {
  return std::make_unique<GlCommandEncoder>(core_);
}

// The handler is kept in the core, so errors from other objects that report through the same core
// arrive there as well.
void GlDevice::set_uncaptured_error_handler(UncapturedErrorHandler handler) {
  core_->set_handler(std::move(handler));
}

void GlDevice::set_device_lost_callback(DeviceLostCallback callback) {
  core_->set_lost_callback(std::move(callback));
}

Result<std::vector<std::uint8_t>> GlDevice::read_texture_rgba8(const std::shared_ptr<Texture>& texture) {
  auto t = std::static_pointer_cast<GlTexture>(texture);
  const auto& d = t->descriptor();
  // The read below asks for unsigned bytes, so storage with another component type, such as float,
  // is refused.
  if (t->storage().type != GL_UNSIGNED_BYTE) {
    return core_->invalid("read-back of " + std::string(texture_format_name(d.format)) + " is not supported");
  }
  GlCore::Current c(*core_);
  if (!c.ok()) return make_error_static("the GL context could not be made current");
  if (!attach(*core_, GL_READ_FRAMEBUFFER, *t)) {
    return core_->invalid("texture \"" + d.label + "\" cannot be read back");
  }
  // Four bytes per pixel whatever the channels of the texture: 3 by 2 pixels take 24 bytes.
  // Widening the width first makes the product a size_t.
  std::vector<std::uint8_t> pixels(std::size_t{d.size.width} * d.size.height * 4);
  // Rows are written with no padding between them, matching the size of the vector.
  core_->gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  core_->gl.glReadPixels(0, 0, static_cast<GLsizei>(d.size.width), static_cast<GLsizei>(d.size.height),
                         GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  core_->gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return pixels;
}

Result<std::shared_ptr<RenderPipeline>> GlDevice::create_render_pipeline(const RenderPipelineDescriptor& d) {
  // These pointers are dereferenced below without further tests.
  if (!d.vertex_module || !d.fragment_module || !d.layout) {
    return core_->invalid("render pipeline \"" + d.label + "\" lacks a module or its layout");
  }
  if (d.buffers.size() > 1)
    return core_->invalid("render pipeline \"" + d.label + "\" uses more than one vertex buffer");
  // The flag selects the stage: true looks the entry up as a vertex shader, false as a fragment
  // shader.
  auto vs_text = static_cast<GlShaderModule&>(*d.vertex_module).source(d.vertex_entry, true);
  auto fs_text = static_cast<GlShaderModule&>(*d.fragment_module).source(d.fragment_entry, false);
  if (!vs_text || !fs_text) {
    return core_->invalid("render pipeline \"" + d.label + "\": entry " + d.vertex_entry + " or " +
                          d.fragment_entry + " is not in its module");
  }
  GlCore::Current c(*core_);
  if (!c.ok()) return make_error_static("the GL context could not be made current");
  auto& gl = core_->gl;
  auto vs = compile(*core_, GL_VERTEX_SHADER, *vs_text, "vertex entry " + d.vertex_entry);
  if (!vs) return core_->invalid(vs.error().to_string());
  auto fs = compile(*core_, GL_FRAGMENT_SHADER, *fs_text, "fragment entry " + d.fragment_entry);
  if (!fs) {
    // The vertex shader has compiled by now and is not yet attached to a program, so it has to be
    // deleted by hand.
    gl.glDeleteShader(*vs);
    return core_->invalid(fs.error().to_string());
  }
  GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, *vs);
  gl.glAttachShader(program, *fs);
  gl.glLinkProgram(program);
  // Deleting attached shaders only marks them; GL frees them when the program goes.
  gl.glDeleteShader(*vs);
  gl.glDeleteShader(*fs);
  // Made before the link status is read, so the failure returns below leave the program to the
  // pipeline object.
  auto pipeline = std::make_shared<GlRenderPipeline>(core_, program, d);
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint length = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // Holds at least one character, so data() is valid for an empty log. Going through c_str()
    // below cuts the text at its terminator.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.glGetProgramInfoLog(program, length, nullptr, log.data());
    return core_->invalid("render pipeline \"" + d.label + "\" does not link: " + std::string(log.c_str()));
  }
  // The reflection names each uniform block, texture and sampler with its
  // (set, binding): blocks get binding points and each texture with its
  // sampler (one combined sampler in GLSL ES) a texture unit, in order.
  auto reflection = reflected_bindings(static_cast<GlShaderModule&>(*d.vertex_module), d.vertex_entry,
                                       static_cast<GlShaderModule&>(*d.fragment_module), d.fragment_entry);
  if (!reflection)
    return core_->invalid("render pipeline \"" + d.label + "\": " + reflection.error().to_string());
  const auto& groups = static_cast<GlPipelineLayout&>(*d.layout).descriptor().bind_group_layouts;
  // Finds the layout entry with the same group, binding number and kind. A group beyond the layout
  // or a null one gives null, which callers turn into the missing() error.
  auto layout_entry = [&](const Reflected& r, BindingKind kind) -> const BindGroupLayoutEntry* {
    if (r.ref.group >= groups.size() || !groups[r.ref.group]) return nullptr;
    for (const auto& e : groups[r.ref.group]->descriptor().entries) {
      if (e.binding == r.ref.binding && e.kind == kind) return &e;
    }
    return nullptr;
  };
  auto missing = [&](const Reflected& r) {
    return core_->invalid("render pipeline \"" + d.label + "\": its layout has no fitting binding " +
                          std::to_string(r.ref.binding) + " in group " + std::to_string(r.ref.group) +
                          " for " + r.name);
  };
  for (const auto& ubo : reflection->ubos) {
    const BindGroupLayoutEntry* entry = layout_entry(ubo, BindingKind::UniformBuffer);
    if (entry == nullptr) return missing(ubo);
    GLuint index = gl.glGetUniformBlockIndex(program, ubo.name.c_str());
    // The layout was checked first, so a reflected block must be in the layout even when the
    // linker has dropped it.
    if (index == GL_INVALID_INDEX) continue;  // not used by the linked program
    UniformSlot slot{ubo.ref, std::nullopt};
    if (entry->has_dynamic_offset) {
      // The dynamic index is the rank by binding number, not by position in the list: with dynamic
      // bindings 5, 0 and 2, binding 5 gets index 2 because 0 and 2 come before it.
      std::size_t before = 0;
      for (const auto& e : groups[ubo.ref.group]->descriptor().entries) {
        if (e.has_dynamic_offset && e.binding < entry->binding) ++before;
      }
      slot.dynamic_index = before;
    }
    // The binding point equals the slot's position in uniforms, so the size is read before the
    // push. Unused blocks take no point: if the second of three is dropped, the others get 0 and
    // 1.
    gl.glUniformBlockBinding(program, index, static_cast<GLuint>(pipeline->uniforms.size()));
    pipeline->uniforms.push_back(slot);
  }
  // glUniform1i writes to the program in use, so the program is bound while the units are
  // assigned.
  gl.glUseProgram(program);
  for (const auto& image : reflection->images) {
    if (layout_entry(image, BindingKind::SampledTexture) == nullptr) return missing(image);
    for (const auto& sampler : reflection->samplers) {
      if (layout_entry(sampler, BindingKind::FilteringSampler) == nullptr) return missing(sampler);
      // SPIRV-Cross names a combined sampler after its parts, so image tex and sampler samp give
      // SPIRV_Cross_Combinedtexsamp. Each image is tried with each sampler, and pairs that the
      // shader does not use have no location and are skipped. One image read through two samplers
      // therefore takes two units.
      std::string combined = "SPIRV_Cross_Combined" + image.name + sampler.name;
      GLint location = gl.glGetUniformLocation(program, combined.c_str());
      if (location < 0) continue;
      // The unit is the pair's position in textures, read before the push.
      gl.glUniform1i(location, static_cast<GLint>(pipeline->textures.size()));
      pipeline->textures.push_back({image.ref, sampler.ref});
    }
  }
  gl.glUseProgram(0);
  // Every sampler the program uses must have been given a unit.
  GLint active = 0;
  gl.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
  // A sampler uniform that was not found by name would keep its default unit 0 and silently read
  // the texture bound there. Comparing the counts turns that into an error at creation.
  std::size_t sampler_uniforms = 0;
  for (GLint i = 0; i < active; ++i) {
    char name[256];
    GLsizei length = 0;
    GLint count = 0;
    GLenum type = 0;
    gl.glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &count, &type, name);
    if (type == GL_SAMPLER_2D) ++sampler_uniforms;
  }
  if (sampler_uniforms != pipeline->textures.size()) {
    return core_->invalid("render pipeline \"" + d.label + "\": " + std::to_string(sampler_uniforms) +
                          " samplers in the program, " + std::to_string(pipeline->textures.size()) +
                          " found through its reflection");
  }
  return std::shared_ptr<RenderPipeline>(pipeline);
}

}  // namespace daxo::gpu::gles
