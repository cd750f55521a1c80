/*
 * Gathers buffer and texture writes in mapped upload memory, then turns a submit into one
 * vkQueueSubmit batch with its own fence. The batch runs first-use layout transitions and staged
 * copies first, then the caller's command buffers, then an armed read-back if its image is
 * touched. It stays in a deque, oldest first, together with the objects it uses, until its fence
 * shows it has finished. One mutex guards the staged writes, the deque, the ring and the armed
 * read: prologue, submit_locked, retire and stage expect it held, while poll, wait and the public
 * write and submit calls take it themselves.
 */
#include "quorrel_renderer/gpu/vk_queue_impl.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "quorrel_renderer/gpu/vk_buffer_impl.hpp"
#include "quorrel_renderer/gpu/vk_command_buffer_impl.hpp"
#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

namespace {

bool same_rect(const VkRect2D& a, const VkRect2D& b) {
  return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.extent.width == b.extent.width &&
         a.extent.height == b.extent.height;
}

}  // namespace

// Waits for every submission before anything is destroyed, since the GPU may still be using its
// objects. The spare fences go last because retiring may add to them. Writes staged but never
// submitted are dropped.
VkQueueImpl::~VkQueueImpl() {
  std::lock_guard<std::mutex> lock(mutex_);
  retire(true);
  for (VkFence f : spare_fences_) core_->vkDestroyFence(core_->device, f, nullptr);
}

void VkQueueImpl::write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                               std::span<const std::uint8_t> data) {
  auto target = std::static_pointer_cast<VkBufferImpl>(buffer);
  // Offset and size must both be multiples of 4: 8 bytes at offset 4 pass, 6 bytes at offset 8 do
  // not. A refused write is reported through the core and dropped, as the call itself returns
  // nothing.
  if (offset % 4 != 0 || data.size() % 4 != 0 || offset + data.size() > target->size()) {
    (void)core_->invalid("write_buffer to \"" + target->label() + "\" at " + std::to_string(offset) +
                         " with " + std::to_string(data.size()) + " bytes is misaligned or out of bounds");
    return;
  }
  if ((target->usage() & buffer_usage::COPY_DST) == 0) {
    (void)core_->invalid("write_buffer to \"" + target->label() + "\" without COPY_DST usage");
    return;
  }
  // Vulkan does not allow a copy region of size zero, so an empty write ends here, after its
  // checks.
  if (data.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto slice = stage(data);
  if (!slice.buffer) return;
  // The bytes are already copied, so the caller may reuse its memory at once. The entry shares
  // ownership of the target, which therefore outlives the wait for the next submit.
  staged_.push_back(
      StagedWrite{std::move(slice.buffer), target, offset, nullptr, {}, slice.offset, data.size()});
}

void VkQueueImpl::write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                                std::span<const std::uint8_t> data, std::uint32_t bytes_per_row,
                                Extent3d size) {
  auto target = std::static_pointer_cast<VkTextureImpl>(texture);
  const auto& d = target->descriptor();
  std::uint32_t bpt = texture_format_bytes_per_texel(d.format);
  // Rows may carry padding but must hold whole texels, and the last row must be padded too: 3 rows
  // at 256 bytes per row need 768 bytes even when the rectangle is narrower.
  if (x + size.width > d.size.width || y + size.height > d.size.height || bpt == 0 ||
      bytes_per_row % bpt != 0 || bytes_per_row / bpt < size.width ||
      static_cast<std::uint64_t>(bytes_per_row) * size.height > data.size()) {
    (void)core_->invalid("write_texture to \"" + d.label + "\" is out of bounds");
    return;
  }
  if ((d.usage & texture_usage::COPY_DST) == 0) {
    (void)core_->invalid("write_texture to \"" + d.label + "\" without COPY_DST usage");
    return;
  }
  if (size.width == 0 || size.height == 0) return;
  VkBufferImageCopy copy{};
  // Vulkan counts the row length in texels, not bytes: 1024 bytes per row at 4 bytes per texel
  // gives 256.
  copy.bufferRowLength = bytes_per_row / bpt;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
  copy.imageExtent = {size.width, size.height, 1};
  const auto bytes = data.first(static_cast<std::size_t>(bytes_per_row) * size.height);
  std::lock_guard<std::mutex> lock(mutex_);
  auto slice = stage(bytes);
  if (!slice.buffer) return;
  // Known only once the bytes have been placed, hence filled in after staging.
  copy.bufferOffset = slice.offset;
  staged_.push_back(
      StagedWrite{std::move(slice.buffer), nullptr, 0, target, copy, slice.offset, bytes.size()});
}

SubmissionIndex VkQueueImpl::submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) {
  std::lock_guard<std::mutex> lock(mutex_);
  return submit_locked(buffers);
}

VkCommandBuffer VkQueueImpl::prologue(const std::vector<std::shared_ptr<VkTextureImpl>>& textures,
                                      Keepalive& keep) {
  std::vector<VkImageMemoryBarrier> transitions;
  // Moves a texture out of the undefined layout once in its life. Doing it again would let the
  // driver discard the contents, so the flag guards it, and also drops duplicates when a texture
  // is both written and used by several command buffers.
  auto transition = [&](const std::shared_ptr<VkTextureImpl>& t) {
    if (t->initialised) return;
    t->initialised = true;
    auto b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = t->image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    transitions.push_back(b);
    keep.add(t);
  };
  // Staged targets need the transition as much as the textures the command buffers use, because
  // the copies below name the general layout.
  for (const auto& w : staged_) {
    if (w.texture) transition(w.texture);
  }
  for (const auto& t : textures) transition(t);
  if (transitions.empty() && staged_.empty()) return VK_NULL_HANDLE;
  auto cb = core_->begin_commands();
  if (!cb) return VK_NULL_HANDLE;
  VkCommandBuffer c = cb.value();
  if (!transitions.empty()) {
    core_->vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                                0, nullptr, 0, nullptr, static_cast<std::uint32_t>(transitions.size()),
                                transitions.data());
  }
  // The copies must wait for earlier submissions that may still read or write the same buffers and
  // images.
  if (!staged_.empty()) core_->full_barrier(c);
  // Copies in one command buffer may run in any order, so a write whose
  // destination overlaps an earlier write's waits for it: the later write
  // wins, as the calls were made.
  struct Written {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize begin = 0;
    VkDeviceSize end = 0;
    VkImage image = VK_NULL_HANDLE;
  };
  std::vector<Written> since_barrier;
  for (auto& w : staged_) {
    const Written mine = w.buffer ? Written{w.buffer->buffer, w.offset, w.offset + w.size, VK_NULL_HANDLE}
                                  : Written{VK_NULL_HANDLE, 0, 0, w.texture->image};
    // Buffer ranges are half open: after writes to [0,64) and [64,128), one to [32,48) clashes
    // with the first, while the first two do not clash with each other. Two writes to one image
    // always count as a clash, whatever their rectangles.
    const bool clash = std::any_of(since_barrier.begin(), since_barrier.end(), [&](const Written& o) {
      if (mine.image != VK_NULL_HANDLE) return o.image == mine.image;
      return o.buffer == mine.buffer && o.begin < mine.end && mine.begin < o.end;
    });
    if (clash) {
      auto barrier = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
      barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      core_->vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                                  &barrier, 0, nullptr, 0, nullptr);
      // The barrier orders everything recorded so far before what follows, so later writes need
      // comparing only with those made after it.
      since_barrier.clear();
    }
    since_barrier.push_back(mine);
    if (w.buffer) {
      VkBufferCopy region{w.staging_offset, w.offset, w.size};
      core_->vkCmdCopyBuffer(c, w.staging->buffer, w.buffer->buffer, 1, &region);
      keep.add(w.buffer);
    } else {
      core_->vkCmdCopyBufferToImage(c, w.staging->buffer, w.texture->image, VK_IMAGE_LAYOUT_GENERAL, 1,
                                    &w.image_copy);
      keep.add(w.texture);
    }
    // The staging memory is read when the GPU runs the copy, so it is kept until the submission
    // has finished, even if the ring has been replaced by then.
    keep.add(w.staging);
  }
  staged_.clear();
  // Makes the copied data available to the command buffers that come next in the same batch.
  core_->full_barrier(c);
  core_->vkEndCommandBuffer(c);
  return c;
}

SubmissionIndex VkQueueImpl::submit_locked(std::vector<std::shared_ptr<CommandBuffer>>& buffers,
                                           const std::vector<std::shared_ptr<VkTextureImpl>>& extra_textures,
                                           VkSemaphore signal) {
  // What finished since the last submit gives back its command buffers,
  // fence and kept objects now, not when the ring next runs short.
  retire(false);
  InFlight flight;
  // Collected before anything is recorded, since the prologue must know every texture of the batch
  // to bring it into the general layout ahead of its first use.
  std::vector<std::shared_ptr<VkTextureImpl>> textures = extra_textures;
  for (auto& b : buffers) {
    auto& cb = static_cast<VkCommandBufferImpl&>(*b);
    textures.insert(textures.end(), cb.textures.begin(), cb.textures.end());
  }
  VkCommandBuffer pre = prologue(textures, flight.keep);
  if (pre != VK_NULL_HANDLE) flight.command_buffers.push_back(pre);
  for (auto& b : buffers) {
    auto& cb = static_cast<VkCommandBufferImpl&>(*b);
    if (cb.cb == VK_NULL_HANDLE) continue;  // submitted before
    flight.command_buffers.push_back(cb.cb);
    // The handle now belongs to the flight and is freed when that retires. Clearing it marks the
    // buffer as submitted, so passing it again adds no commands.
    cb.cb = VK_NULL_HANDLE;
    for (auto& o : cb.keep.objects) flight.keep.add(std::move(o));
    for (auto& t : cb.textures) flight.keep.add(t);
    cb.keep.objects.clear();
  }
  // The armed read rides behind the commands of every submission that
  // touches its image, so the last one's fence tells it is done.
  bool reads = false;
  if (armed_read_ && std::find(textures.begin(), textures.end(), armed_read_->image) != textures.end()) {
    // Forgets the earlier carrier first: should the recording or the submit fail, take_read then
    // answers false and does not offer bytes older than the image.
    armed_read_->submission.reset();
    VkCommandBuffer copy = record_read(armed_read_->image, armed_read_->rect, armed_read_->into);
    if (copy != VK_NULL_HANDLE) {
      flight.command_buffers.push_back(copy);
      flight.keep.add(armed_read_->into);
      reads = true;
    }
  }
  // A submit that fails below still uses up its index, so indices keep rising and the deque stays
  // in index order.
  flight.index = ++last_index_;
  ++submissions_;
  // The ring bytes of the writes recorded above are read by this submission.
  if (ring_) ring_->space.close(flight.index);
  VkResult r = VK_SUCCESS;
  if (!spare_fences_.empty()) {
    flight.fence = spare_fences_.back();
    spare_fences_.pop_back();
  } else {
    auto fence_info = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    r = core_->vkCreateFence(core_->device, &fence_info, nullptr, &flight.fence);
  }
  if (r != VK_SUCCESS) {
    (void)core_->fail(r, "vkCreateFence");
    // Nothing reached the queue, so the command buffers can be freed at once, and the kept objects
    // go when the flight leaves scope. The index is still returned; waiting on it waits only for
    // earlier submissions.
    for (VkCommandBuffer c : flight.command_buffers) core_->free_commands(c);
    completed_index_ = flight.index;
    return flight.index;
  }
  auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = static_cast<std::uint32_t>(flight.command_buffers.size());
  submit.pCommandBuffers = flight.command_buffers.data();
  if (signal != VK_NULL_HANDLE) {
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &signal;
  }
  r = core_->vkQueueSubmit(core_->queue, 1, &submit, flight.fence);
  if (r != VK_SUCCESS) {
    (void)core_->fail(r, "vkQueueSubmit");
    core_->vkDestroyFence(core_->device, flight.fence, nullptr);
    for (VkCommandBuffer c : flight.command_buffers) core_->free_commands(c);
    completed_index_ = flight.index;
    return flight.index;
  }
  // Set only after the queue took the batch, so the index always stands for a submission that
  // carries the copy.
  if (reads) armed_read_->submission = flight.index;
  in_flight_.push_back(std::move(flight));
  return last_index_;
}

// Goes from the oldest submission to the newest and stops at the first unfinished one. With 5, 6
// and 7 in flight and `until` at 6, it waits for 5 and 6 but only polls 7, which is released as
// well if it happens to be done.
void VkQueueImpl::retire(bool block, std::optional<SubmissionIndex> until) {
  while (!in_flight_.empty()) {
    InFlight& f = in_flight_.front();
    bool must_wait = block && (!until || f.index <= *until);
    VkResult r = must_wait ? core_->vkWaitForFences(core_->device, 1, &f.fence, VK_TRUE, UINT64_MAX)
                           : core_->vkGetFenceStatus(core_->device, f.fence);
    if (r == VK_NOT_READY || r == VK_TIMEOUT) break;
    // A lost device is reported, yet its submission is released like a finished one, so a blocking
    // call does not loop on it forever.
    if (r == VK_ERROR_DEVICE_LOST) core_->report_lost("a submission failed: VK_ERROR_DEVICE_LOST");
    // A signalled fence is reset and kept for a later submit.
    if (r == VK_SUCCESS && spare_fences_.size() < kSpareFences &&
        core_->vkResetFences(core_->device, 1, &f.fence) == VK_SUCCESS) {
      spare_fences_.push_back(f.fence);
    } else {
      core_->vkDestroyFence(core_->device, f.fence, nullptr);
    }
    for (VkCommandBuffer c : f.command_buffers) core_->free_commands(c);
    completed_index_ = f.index;
    in_flight_.pop_front();
  }
  // Ring bytes go back up to the oldest submission still running (a
  // failed submit never ran, so only the fences say what is done).
  if (ring_) ring_->space.retire(in_flight_.empty() ? last_index_ : in_flight_.front().index - 1);
}

PollResult VkQueueImpl::poll() {
  std::lock_guard<std::mutex> lock(mutex_);
  retire(false);
  return {in_flight_.empty() ? PollStatus::QueueEmpty : PollStatus::WorkPending};
}

// The lock is held for the whole wait, so writes and submits from other threads block meanwhile.
// Without an index it waits for everything in flight. The lost flag is looked at last because
// retiring is what may discover the loss.
Status VkQueueImpl::wait(std::optional<SubmissionIndex> index) {
  std::lock_guard<std::mutex> lock(mutex_);
  retire(true, index);
  if (core_->lost) return make_error_static("GPU device lost");
  return ok_status();
}

void VkQueueImpl::arm_read(const std::shared_ptr<VkTextureImpl>& image, VkRect2D rect,
                           const std::shared_ptr<VkBufferImpl>& into) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rect.extent.width == 0 || rect.extent.height == 0) {
    armed_read_.reset();
    return;
  }
  // Replaces any read armed before. The empty submission says nothing has carried it yet, so
  // submissions made earlier do not count.
  armed_read_ = ArmedRead{image, into, rect, std::nullopt};
}

void VkQueueImpl::disarm_read() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_read_.reset();
}

Result<bool> VkQueueImpl::take_read(const std::shared_ptr<VkTextureImpl>& image, VkRect2D rect,
                                    const std::shared_ptr<VkBufferImpl>& into) {
  // The index is copied out in a scope of its own because wait() takes the same non-recursive
  // mutex; calling it with the lock held would deadlock. The read is disarmed even when the
  // request does not match.
  std::optional<SubmissionIndex> index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (armed_read_ && armed_read_->image == image && armed_read_->into == into &&
        same_rect(armed_read_->rect, rect))
      index = armed_read_->submission;
    armed_read_.reset();
  }
  if (!index) return false;
  if (Status waited = wait(index); !waited) return waited.error();
  return true;
}

// Submits the layout change with `ready` as its signal semaphore and has the presentation wait on
// that same semaphore, so the image is not shown before the change is done.
VkResult VkQueueImpl::present(VkSwapchainKHR swapchain, std::uint32_t index,
                              const std::shared_ptr<VkTextureImpl>& image, VkSemaphore ready) {
  auto cbr = core_->begin_commands();
  if (!cbr) return VK_ERROR_OUT_OF_HOST_MEMORY;
  VkCommandBuffer cb = cbr.value();
  auto b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  // No access mask is needed for the presentation engine; the semaphore covers that side.
  b.dstAccessMask = 0;
  b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image->image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  core_->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
                              0, nullptr, 0, nullptr, 1, &b);
  core_->vkEndCommandBuffer(cb);
  // Naming the image here keeps it alive with the submission and lets the prologue transition an
  // image that was never used, so that it is in the general layout this barrier starts from.
  auto wrapper = std::make_shared<VkCommandBufferImpl>(core_, cb, Keepalive{},
                                                       std::vector<std::shared_ptr<VkTextureImpl>>{image});
  std::vector<std::shared_ptr<CommandBuffer>> list{wrapper};
  // Held across both the submit and the present, as Vulkan requires access to a queue to be
  // externally synchronised.
  std::lock_guard<std::mutex> lock(mutex_);
  submit_locked(list, {}, ready);
  auto info = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &ready;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain;
  info.pImageIndices = &index;
  return core_->vkQueuePresentKHR(core_->queue, &info);
}

void VkQueueImpl::fill_stats(VulkanDeviceStats& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is no ring until the first staged write, which makes zero a normal answer.
  out.staging_ring_capacity = ring_ ? ring_->space.capacity() : 0;
  out.staging_ring_used_bytes = ring_ ? ring_->space.used() : 0;
  out.staging_ring_grows = ring_grows_;
  out.one_off_staging_buffers = one_off_buffers_;
  out.submissions = submissions_;
}

VkQueueImpl::Slice VkQueueImpl::stage(std::span<const std::uint8_t> data) {
  // 16 bytes: a multiple of every texel size and of the 4 buffer copies need.
  constexpr std::uint64_t alignment = 16;
  const std::uint64_t size = data.size();
  const auto& options = core_->options;
  // The first write since the last submit: the ring gives back the bytes
  // of finished submissions first, so a ring with nothing in flight starts
  // again at its beginning and the same few pages carry every frame.
  if (staged_.empty()) retire(false);
  // An empty slice means there is no ring yet or no room in it; the steps below test the buffer
  // pointer for that.
  auto take = [&]() -> Slice {
    if (!ring_) return {};
    auto offset = ring_->space.take(size, alignment);
    return offset ? Slice{ring_->buffer, *offset} : Slice{};
  };
  Slice slice = take();
  // Giving back finished bytes can help only when the whole ring could hold the write; a larger
  // one goes straight on to growing.
  if (!slice.buffer && ring_ && size <= ring_->space.capacity()) {
    retire(false);
    slice = take();
  }
  if (!slice.buffer) {
    // Doubles until the write fits, then clamps to the maximum. A 4096-byte ring facing 10000
    // bytes goes to 8192, then 16384; with a maximum of 8192 it is clamped to that, 10000 does not
    // fit, and the write gets a buffer of its own.
    std::uint64_t capacity = ring_ ? ring_->space.capacity() * 2 : options.staging_ring_size;
    capacity = std::max<std::uint64_t>(capacity, 4096);
    while (capacity < size) capacity *= 2;
    capacity = std::min(capacity, options.staging_ring_max_size);
    // A ring already at its maximum is clamped to its present size, and replacing it would gain
    // nothing.
    if (size <= capacity && (!ring_ || capacity > ring_->space.capacity())) {
      // The old ring's buffer lives on in the writes and submissions that use it.
      auto buffer = std::make_shared<VkBufferImpl>(core_, BufferDescriptor{"daxo staging ring", capacity, 0});
      // If the larger buffer cannot be made, the old ring stays in place and the write falls
      // through to a buffer of its own.
      if (buffer->init(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true)) {
        if (ring_) ++ring_grows_;
        ring_ = std::make_unique<StagingRing>(StagingRing{std::move(buffer), RingSpace(capacity)});
        slice = take();
      }
    }
  }
  if (!slice.buffer) {
    auto buffer = std::make_shared<VkBufferImpl>(core_, BufferDescriptor{"daxo staging", size, 0});
    if (!buffer->init(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true)) return {};
    ++one_off_buffers_;
    slice = Slice{std::move(buffer), 0};
  }
  std::memcpy(slice.buffer->mapped() + slice.offset, data.data(), size);
  return slice;
}

VkCommandBuffer VkQueueImpl::record_read(const std::shared_ptr<VkTextureImpl>& texture, VkRect2D rect,
                                         const std::shared_ptr<VkBufferImpl>& into) {
  auto cbr = core_->begin_commands();
  if (!cbr) return VK_NULL_HANDLE;
  VkCommandBuffer cb = cbr.value();
  // Lets earlier commands finish writing the texture before it is copied.
  core_->full_barrier(cb);
  // A row length and image height of zero tell Vulkan that the rows are tightly packed in the
  // buffer.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {rect.offset.x, rect.offset.y, 0};
  copy.imageExtent = {rect.extent.width, rect.extent.height, 1};
  core_->vkCmdCopyImageToBuffer(cb, texture->image, VK_IMAGE_LAYOUT_GENERAL, into->buffer, 1, &copy);
  // A signalled fence alone does not make the copied bytes visible to the CPU; this barrier to the
  // host stage does.
  auto host = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  core_->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0,
                              nullptr, 0, nullptr);
  core_->vkEndCommandBuffer(cb);
  return cb;
}

Status VkQueueImpl::read_rect(const std::shared_ptr<VkTextureImpl>& texture, VkRect2D rect,
                              const std::shared_ptr<VkBufferImpl>& into) {
  VkCommandBuffer cb = record_read(texture, rect, into);
  if (cb == VK_NULL_HANDLE) return make_error_static("no command buffer for a read-back");
  Keepalive keep;
  keep.add(into);
  // The wrapper makes the copy an ordinary submission, so staged writes to the texture are flushed
  // ahead of it and both texture and buffer are kept until it finishes.
  auto wrapper = std::make_shared<VkCommandBufferImpl>(core_, cb, std::move(keep),
                                                       std::vector<std::shared_ptr<VkTextureImpl>>{texture});
  std::vector<std::shared_ptr<CommandBuffer>> list{wrapper};
  SubmissionIndex index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = submit_locked(list);
  }
  // Called once the lock's scope has ended, since wait() locks the mutex again.
  return wait(index);
}

Result<std::vector<std::uint8_t>> VkQueueImpl::read_back(const std::shared_ptr<VkTextureImpl>& texture) {
  const auto& d = texture->descriptor();
  std::uint32_t bpt = texture_format_bytes_per_texel(d.format);
  if (bpt != 4 && bpt != 1) return core_->invalid("read-back of \"" + d.label + "\" needs an 8-bit format");
  // Sized by the texture's own texel, while the result below always has 4 bytes per texel: a
  // one-byte 100 by 50 texture reads 5000 bytes and returns 20000.
  std::uint64_t bytes = static_cast<std::uint64_t>(d.size.width) * d.size.height * bpt;
  auto staging = std::make_shared<VkBufferImpl>(core_, BufferDescriptor{"daxo read-back", bytes, 0});
  auto st = staging->init(VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
  if (!st) return st.error();
  if (Status read = read_rect(texture, VkRect2D{{0, 0}, {d.size.width, d.size.height}}, staging); !read)
    return read.error();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(d.size.width) * d.size.height * 4);
  const auto* src = static_cast<const std::uint8_t*>(staging->mapped());
  std::size_t texels = static_cast<std::size_t>(d.size.width) * d.size.height;
  bool bgra = d.format == TextureFormat::Bgra8Unorm || d.format == TextureFormat::Bgra8UnormSrgb;
  for (std::size_t i = 0; i < texels; ++i) {
    if (bpt == 1) {
      // A single-channel value lands in red, with green and blue zero and alpha opaque.
      out[i * 4] = src[i];
      out[i * 4 + 1] = 0;
      out[i * 4 + 2] = 0;
      out[i * 4 + 3] = 255;
    } else if (bgra) {
      // Swaps red and blue so the result is always in RGBA order: stored bytes 10, 20, 30, 255
      // come out as 30, 20, 10, 255. Values of sRGB formats are passed on as stored, without
      // conversion.
      out[i * 4] = src[i * 4 + 2];
      out[i * 4 + 1] = src[i * 4 + 1];
      out[i * 4 + 2] = src[i * 4];
      out[i * 4 + 3] = src[i * 4 + 3];
    } else {
      std::memcpy(&out[i * 4], &src[i * 4], 4);
    }
  }
  return out;
}

}  // namespace daxo::gpu::vulkan
