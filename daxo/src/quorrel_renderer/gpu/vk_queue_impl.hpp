// The queue of a Vulkan device: queue writes staged in the upload ring (or a
// staging buffer of their own) and copied at the next submit, ahead of its
// command buffers; submissions with their fences and kept objects until they
// finish; read-backs, one of which may ride in the submissions of a frame;
// and the presentation of swapchain images.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/staging_ring.hpp"
#include "quorrel_renderer/gpu/vk_keepalive.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;
class VkBufferImpl;
class VkTextureImpl;

class VkQueueImpl final : public Queue {
 public:
  explicit VkQueueImpl(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  ~VkQueueImpl() override;

  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::uint8_t> data) override;

  void write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                     std::span<const std::uint8_t> data, std::uint32_t bytes_per_row, Extent3d size) override;

  SubmissionIndex submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) override;

  // Records the staged writes and first-use transitions of `textures` into
  // one command buffer; VK_NULL_HANDLE when there is nothing to do.
  VkCommandBuffer prologue(const std::vector<std::shared_ptr<VkTextureImpl>>& textures, Keepalive& keep);

  SubmissionIndex submit_locked(std::vector<std::shared_ptr<CommandBuffer>>& buffers,
                                const std::vector<std::shared_ptr<VkTextureImpl>>& extra_textures = {},
                                VkSemaphore signal = VK_NULL_HANDLE);

  // Releases finished submissions; with `block`, waits for all of them (or
  // up to `until`).
  void retire(bool block, std::optional<SubmissionIndex> until = std::nullopt);

  PollResult poll();

  Status wait(std::optional<SubmissionIndex> index);

  Result<std::vector<std::uint8_t>> read_back(const std::shared_ptr<VkTextureImpl>& texture);
  // Copies the rectangle of a texture into the host-visible `into`,
  // rows packed from its start, behind every earlier submission, and waits.
  Status read_rect(const std::shared_ptr<VkTextureImpl>& texture, VkRect2D rect,
                   const std::shared_ptr<VkBufferImpl>& into);

  // Arms a read of `rect` of `image` into `into` (rows packed from its
  // start): each later submission that touches the image records the copy
  // after its own commands, in the same submission, until the read is
  // taken or disarmed. An empty rectangle disarms.
  void arm_read(const std::shared_ptr<VkTextureImpl>& image, VkRect2D rect,
                const std::shared_ptr<VkBufferImpl>& into);
  void disarm_read();
  // Disarms the read; when the last submission touching `image` carried
  // the read of exactly `rect` into `into`, waits for that submission and
  // says so. False otherwise (nothing armed, another rectangle, no
  // submission since, a failed submit): the caller reads it itself.
  Result<bool> take_read(const std::shared_ptr<VkTextureImpl>& image, VkRect2D rect,
                         const std::shared_ptr<VkBufferImpl>& into);

  // Moves an acquired swapchain image to the present layout behind every
  // earlier submission, then queues its presentation.
  VkResult present(VkSwapchainKHR swapchain, std::uint32_t index, const std::shared_ptr<VkTextureImpl>& image,
                   VkSemaphore ready);

  // The ring's share of the device statistics.
  void fill_stats(VulkanDeviceStats& out);

 private:
  // A queue write waiting for the next submit: its bytes sit in upload memory
  // (the ring or a staging buffer of its own) at `staging_offset`.
  struct StagedWrite {
    std::shared_ptr<VkBufferImpl> staging;
    std::shared_ptr<VkBufferImpl> buffer;
    std::uint64_t offset = 0;
    std::shared_ptr<VkTextureImpl> texture;
    VkBufferImageCopy image_copy{};
    VkDeviceSize staging_offset = 0;
    VkDeviceSize size = 0;
  };
  // The upload ring: one persistently mapped buffer and the bookkeeping of
  // which of its bytes pending and in-flight submissions still read.
  struct StagingRing {
    std::shared_ptr<VkBufferImpl> buffer;
    RingSpace space;
  };
  struct InFlight {
    SubmissionIndex index = 0;
    VkFence fence = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> command_buffers;
    Keepalive keep;
  };

  struct Slice {
    std::shared_ptr<VkBufferImpl> buffer;
    VkDeviceSize offset = 0;
  };

  // Copies `data` into upload memory (the lock is held): the ring when it has
  // room, after giving back what finished submissions held; else a larger
  // ring while the maximum allows; else a staging buffer of its own, freed
  // when its submission has finished. An empty slice when memory ran out
  // (reported as an out-of-memory error).
  Slice stage(std::span<const std::uint8_t> data);

  // A command buffer holding a full barrier, the copy of `rect` of
  // `texture` into `into` and the barrier making it visible to the host;
  // VK_NULL_HANDLE when none could be had.
  VkCommandBuffer record_read(const std::shared_ptr<VkTextureImpl>& texture, VkRect2D rect,
                              const std::shared_ptr<VkBufferImpl>& into);

  struct ArmedRead {
    std::shared_ptr<VkTextureImpl> image;
    std::shared_ptr<VkBufferImpl> into;
    VkRect2D rect{};
    // The last submission that carried it.
    std::optional<SubmissionIndex> submission;
  };

  std::shared_ptr<DeviceCore> core_;
  std::mutex mutex_;
  std::vector<StagedWrite> staged_;
  std::deque<InFlight> in_flight_;
  std::optional<ArmedRead> armed_read_;
  std::uint64_t submissions_ = 0;
  // Fences of finished submissions, reset, for the next submits.
  static constexpr std::size_t kSpareFences = 8;
  std::vector<VkFence> spare_fences_;
  SubmissionIndex last_index_ = 0;
  SubmissionIndex completed_index_ = 0;
  std::unique_ptr<StagingRing> ring_;
  std::uint64_t ring_grows_ = 0;
  std::uint64_t one_off_buffers_ = 0;
};

}  // namespace daxo::gpu::vulkan
