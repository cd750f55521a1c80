/*
 * Turns a recorded DrawState into GL context state just before its draw runs: program and blending
 * first, then uniform ranges, textures with samplers, and last the vertex attributes. A slot's
 * position in the pipeline's lists doubles as its GL binding point or texture unit, so the program
 * has to use the same numbering. The first missing or out-of-range resource is reported and ends
 * the work with false. State set up to that point stays set, so the draw must then be skipped. The
 * index buffer is not bound here and is left to the caller.
 */
#include "quorrel_renderer/gpu/gl_draw_state.hpp"

#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_sampler.hpp"
#include "quorrel_renderer/gpu/gl_texture.hpp"
#include "quorrel_renderer/gpu/gl_texture_view.hpp"

namespace daxo::gpu::gles {

namespace {

// There is no default case, so compilers that check enum switches can flag an unlisted factor; a
// value that still gets through becomes GL_ONE.
GLenum blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero:
      return GL_ZERO;
    case BlendFactor::One:
      return GL_ONE;
    case BlendFactor::SrcAlpha:
      return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
  }
  return GL_ONE;
}

}  // namespace

bool apply_draw_state(GlCore& core, const DrawState& s, std::uint64_t first_instance,
                      std::int64_t base_vertex) {
  auto& gl = core.gl;
  const auto& d = s.pipeline->descriptor();
  gl.glUseProgram(s.pipeline->program());
  // Blending persists in the context between draws, so both branches set it; otherwise a draw
  // would inherit the previous pipeline's choice.
  if (d.blend) {
    gl.glEnable(GL_BLEND);
    gl.glBlendFuncSeparate(blend_factor(d.blend->color.src_factor), blend_factor(d.blend->color.dst_factor),
                           blend_factor(d.blend->alpha.src_factor), blend_factor(d.blend->alpha.dst_factor));
    // Both equations add: with SrcAlpha and OneMinusSrcAlpha, a source alpha of 0.25 gives a
    // quarter source plus three quarters destination.
    gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  } else {
    gl.glDisable(GL_BLEND);
  }
  for (std::size_t i = 0; i < s.pipeline->uniforms.size(); ++i) {
    const auto& slot = s.pipeline->uniforms[i];
    // The state has four group slots and the index is not checked here, so a pipeline's group
    // numbers must be 0 to 3.
    const auto& bound = s.groups[slot.ref.group];
    const BindGroupEntry* e = bound.group ? bound.group->entry(slot.ref.binding) : nullptr;
    if (e == nullptr || !e->buffer) {
      core.report(ErrorKind::Validation, "draw without the uniform buffer the pipeline needs");
      return false;
    }
    std::uint64_t dynamic = 0;
    if (slot.dynamic_index) {
      if (*slot.dynamic_index >= bound.offsets.size()) {
        core.report(ErrorKind::Validation, "bind group set without its dynamic offset");
        return false;
      }
      dynamic = bound.offsets[*slot.dynamic_index];
    }
    std::uint64_t offset = e->offset + dynamic;
    // Size 0 means the rest of the buffer counted from the entry's own offset, not from the
    // dynamic one. With 1024 bytes, entry offset 256 and dynamic offset 256, the size is 768 but
    // only 512 bytes remain at 512, so the draw is rejected.
    std::uint64_t size = e->size != 0 ? e->size : e->buffer->size() - e->offset;
    // The first test must come first: it keeps the subtraction in the second from wrapping below
    // zero.
    if (offset > e->buffer->size() || size > e->buffer->size() - offset) {
      core.report(ErrorKind::Validation, "uniform binding range lies outside its buffer");
      return false;
    }
    gl.glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), static_cast<GlBuffer&>(*e->buffer).id(),
                         static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
  }
  for (std::size_t i = 0; i < s.pipeline->textures.size(); ++i) {
    const auto& slot = s.pipeline->textures[i];
    const auto& tg = s.groups[slot.texture.group];
    const auto& sg = s.groups[slot.sampler.group];
    const BindGroupEntry* te = tg.group ? tg.group->entry(slot.texture.binding) : nullptr;
    const BindGroupEntry* se = sg.group ? sg.group->entry(slot.sampler.binding) : nullptr;
    if (te == nullptr || !te->texture_view || se == nullptr || !se->sampler) {
      core.report(ErrorKind::Validation, "draw without the texture and sampler the pipeline needs");
      return false;
    }
    const auto& view = static_cast<GlTextureView&>(*te->texture_view);
    // glBindTexture acts on the active unit, so the unit is selected first; glBindSampler takes
    // the unit number itself.
    gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    gl.glBindTexture(GL_TEXTURE_2D, view.gl_texture()->id());
    if (core.srgb_decode_control && texture_format_is_srgb(view.gl_texture()->storage_format())) {
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT,
                         view.srgb() ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
    }
    gl.glBindSampler(static_cast<GLuint>(i), static_cast<GlSampler&>(*se->sampler).id());
  }
  gl.glBindVertexArray(core.vertex_array);
  // The one vertex array is reused by every draw, so attributes enabled by an earlier pipeline
  // would otherwise stay on with stale pointers.
  for (GLuint i = 0; i < 16; ++i) gl.glDisableVertexAttribArray(i);
  if (!d.buffers.empty()) {
    if (!s.vertex_buffer) {
      core.report(ErrorKind::Validation, "draw without a vertex buffer in slot 0");
      return false;
    }
    const auto& layout = d.buffers[0];
    std::uint64_t base = s.vertex_offset;
    // The first instance or base vertex is folded into the byte offset: offset 64, stride 32 and
    // first instance 3 start at 160. A negative base vertex works through unsigned wraparound:
    // offset 64, stride 16 and -2 give 32. The final sum must not be negative.
    if (layout.step_mode == VertexStepMode::Instance) {
      base += first_instance * layout.array_stride;
    } else {
      base += static_cast<std::uint64_t>(base_vertex) * layout.array_stride;
    }
    // glVertexAttribPointer captures the buffer bound at this moment and reads its last argument
    // as a byte offset into it, so this bind has to precede the loop.
    gl.glBindBuffer(GL_ARRAY_BUFFER, s.vertex_buffer->id());
    for (const auto& a : layout.attributes) {
      GLint n = a.format == VertexFormat::Float32x2 ? 2 : 4;
      gl.glEnableVertexAttribArray(a.shader_location);
      gl.glVertexAttribPointer(a.shader_location, n, GL_FLOAT, GL_FALSE,
                               static_cast<GLsizei>(layout.array_stride),
                               reinterpret_cast<const void*>(static_cast<std::uintptr_t>(base + a.offset)));
      // The divisor also persists in the vertex array, so it is written even when it is 0.
      gl.glVertexAttribDivisor(a.shader_location, layout.step_mode == VertexStepMode::Instance ? 1 : 0);
    }
  }
  return true;
}

}  // namespace daxo::gpu::gles
