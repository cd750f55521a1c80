// The queue of an OpenGL ES device: queue writes staged until the next
// submit, run ahead of its command buffers, and a fence per submission.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quorrel_renderer/gpu/gl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

class GlQueue final : public Queue {
 public:
  explicit GlQueue(std::shared_ptr<GlCore> core) : core_(std::move(core)) {}

  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::uint8_t> data) override;

  void write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                     std::span<const std::uint8_t> data, std::uint32_t bytes_per_row, Extent3d size) override;

  SubmissionIndex submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) override;

  // Frees finished fences; true when nothing is still running.
  bool poll();

  // The submissions whose fences are still held.
  std::size_t held_fences();

  Status wait(std::optional<SubmissionIndex> submission);

  ~GlQueue() override;

 private:
  // Frees the fences of finished submissions, oldest first (the context is
  // current); true when none is still running.
  bool release_finished();

  std::shared_ptr<GlCore> core_;
  std::mutex mutex_;
  std::vector<std::function<void(GlCore&)>> staged_;
  std::vector<std::pair<SubmissionIndex, GLsync>> fences_;  // guarded by the core's lock
  SubmissionIndex last_ = 0;
};

}  // namespace daxo::gpu::gles
