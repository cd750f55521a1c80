/*
 * Collects buffer and texture writes, runs them with command buffers on the GL context, and tracks
 * completion with fences. The write methods make no GL calls: they check, copy the data and stage
 * a closure under mutex_. A write therefore takes effect at the next submit, before that submit's
 * command buffers, even if it was called after they were recorded. Each completed submit appends a
 * fence, so fences_ runs from oldest to newest, and polling and waiting both release from the
 * front.
 */
#include "quorrel_renderer/gpu/gl_queue.hpp"

#include <string>

#include "quorrel_renderer/gpu/gl_buffer.hpp"
#include "quorrel_renderer/gpu/gl_command_buffer.hpp"
#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_texture.hpp"

namespace daxo::gpu::gles {

void GlQueue::write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                           std::span<const std::uint8_t> data) {
  if ((buffer->usage() & buffer_usage::COPY_DST) == 0) {
    core_->report(ErrorKind::Validation, "write_buffer into \"" + buffer->label() + "\" without COPY_DST");
    return;
  }
  // Testing the offset first keeps the subtraction from wrapping.
  if (offset > buffer->size() || data.size() > buffer->size() - offset) {
    core_->report(ErrorKind::Validation, "write_buffer past the end of \"" + buffer->label() + "\"");
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The closure owns a copy of the bytes and a share of the buffer, since the caller may drop both
  // before submit.
  staged_.push_back([b = std::static_pointer_cast<GlBuffer>(buffer), offset,
                     bytes = std::vector<std::uint8_t>(data.begin(), data.end())](GlCore& core) {
    // The copy target leaves the vertex and index buffer bindings alone.
    core.gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->id());
    core.gl.glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset),
                            static_cast<GLsizeiptr>(bytes.size()), bytes.data());
  });
}

void GlQueue::write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                            std::span<const std::uint8_t> data, std::uint32_t bytes_per_row, Extent3d size) {
  auto t = std::static_pointer_cast<GlTexture>(texture);
  const auto& d = t->descriptor();
  std::uint32_t bpp = texture_format_bytes_per_texel(d.format);
  if ((d.usage & texture_usage::COPY_DST) == 0) {
    core_->report(ErrorKind::Validation, "write_texture into \"" + d.label + "\" without COPY_DST");
    return;
  }
  // Sums are widened to 64 bits so they cannot wrap. A width of 100 at 4 bytes needs rows of at
  // least 400 bytes; 512 also fits and gives a row length of 128 texels. The last row must be
  // supplied with its full padding.
  if (std::uint64_t{x} + size.width > d.size.width || std::uint64_t{y} + size.height > d.size.height ||
      bpp == 0 || bytes_per_row < std::uint64_t{size.width} * bpp || bytes_per_row % bpp != 0 ||
      data.size() < std::uint64_t{bytes_per_row} * size.height) {
    core_->report(ErrorKind::Validation, "write_texture outside \"" + d.label + "\" or short of data");
    return;
  }
  std::vector<std::uint8_t> bytes(data.begin(), data.begin() + std::uint64_t{bytes_per_row} * size.height);
  if (t->storage().swizzle_bgra) {
    // Swaps the first and third byte of each texel in the copy, so 10, 20, 30, 255 becomes 30, 20,
    // 10, 255.
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  staged_.push_back(
      [t, x, y, size, row_texels = bytes_per_row / bpp, bytes = std::move(bytes)](GlCore& core) {
        auto& gl = core.gl;
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_texels));
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, t->id());
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y),
                           static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                           t->storage().format, t->storage().type, bytes.data());
        // Unpack state outlives this call, so a leftover row length would skew later uploads.
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      });
}

SubmissionIndex GlQueue::submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) {
  std::vector<std::function<void(GlCore&)>> staged;
  {
    // The lock covers only the swap, so other threads can stage writes while GL runs.
    std::lock_guard<std::mutex> lock(mutex_);
    staged.swap(staged_);
  }
  GlCore::Current c(*core_);
  if (!c.ok()) {
    core_->report(ErrorKind::Internal, "the GL context could not be made current");
    return ++last_;
  }
  for (auto& s : staged) s(*core_);
  for (auto& b : buffers) {
    if (!b) continue;
    for (auto& cmd : static_cast<GlCommandBuffer&>(*b).commands) cmd(*core_);
  }
  core_->gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  SubmissionIndex index = ++last_;
  // The fences of what finished since are let go now, not at the next
  // poll: the window loop polls only when resources changed.
  release_finished();
  // The fence follows all commands of this submission. The flush after it is needed because
  // release_finished polls without asking for one, and an unflushed fence might never signal.
  GLsync fence = core_->gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  core_->gl.glFlush();
  fences_.push_back({index, fence});
  return index;
}

bool GlQueue::poll() {
  GlCore::Current c(*core_);
  return release_finished();
}

std::size_t GlQueue::held_fences() {
  GlCore::Current c(*core_);
  return fences_.size();
}

Status GlQueue::wait(std::optional<SubmissionIndex> submission) {
  GlCore::Current c(*core_);
  if (!c.ok()) return make_error_static("the GL context could not be made current");
  // With fences 5, 6 and 7 held, waiting for 6 releases 5 and 6 and keeps 7. An index already
  // released returns at once.
  while (!fences_.empty() && (!submission || fences_.front().first <= *submission)) {
    GLenum r =
        core_->gl.glClientWaitSync(fences_.front().second, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    if (r == GL_WAIT_FAILED) return make_error_static("waiting for a GL submission failed");
    core_->gl.glDeleteSync(fences_.front().second);
    fences_.erase(fences_.begin());
  }
  return {};
}

GlQueue::~GlQueue() {
  // Deleting fences needs the context current; it does not wait for their work.
  GlCore::Current c(*core_);
  for (auto& f : fences_) core_->gl.glDeleteSync(f.second);
}

bool GlQueue::release_finished() {
  while (!fences_.empty()) {
    // A zero timeout only asks for the state. Fences signal in submission order, so the first
    // unfinished one ends the scan.
    GLenum r = core_->gl.glClientWaitSync(fences_.front().second, 0, 0);
    if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) return false;
    core_->gl.glDeleteSync(fences_.front().second);
    fences_.erase(fences_.begin());
  }
  return true;
}

}  // namespace daxo::gpu::gles
