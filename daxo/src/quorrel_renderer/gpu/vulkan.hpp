// The Vulkan back end of the GPU layer. The loader (libvulkan.so.1) is opened
// at run time, so the program starts on machines without it and falls back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu {

// Fails when the loader is missing or no Vulkan 1.3 instance can be made.
// With DAXO_GPU_VALIDATION on ("1", "true", ...) the Khronos validation layer
// is enabled (creation fails when it is not installed) and each of its
// warnings and errors is reported to the devices of the instance as a
// validation error and kept for `take_vulkan_validation_messages`.
Result<std::shared_ptr<Instance>> create_vulkan_instance();

// Sizes of the device memory blocks and the upload ring of the devices an
// instance opens.
struct VulkanOptions {
  // Device memory is taken from the driver in blocks of this size per memory
  // type; requests of half a block or more get memory of their own.
  std::uint64_t memory_block_size = 32ull << 20;
  // The persistently mapped ring queue writes are staged in. It doubles when
  // full, up to the maximum; a write that does not fit then gets a staging
  // buffer of its own.
  std::uint64_t staging_ring_size = 4ull << 20;
  std::uint64_t staging_ring_max_size = 32ull << 20;
  // Fault injection for tests: a device memory request of this many bytes
  // fails as VK_ERROR_OUT_OF_DEVICE_MEMORY when this returns true.
  std::function<bool(std::uint64_t bytes)> refuse_memory;
  // The window systems the instance makes surfaces for (when the loader
  // offers them). A window's instance enables only its own: a driver layer
  // may probe every window system whose surfaces are enabled (Mesa's device
  // selection layer connects to a Wayland display, and prints an error when
  // there is none), so an X11 window's instance leaves Wayland alone.
  bool xlib_surfaces = true;
  bool wayland_surfaces = true;
};
Result<std::shared_ptr<Instance>> create_vulkan_instance(const VulkanOptions& options);

// Bookkeeping of a Vulkan device's memory and uploads; nothing for devices of
// other back ends.
struct VulkanDeviceStats {
  std::size_t memory_blocks = 0;
  std::size_t dedicated_allocations = 0;
  std::uint64_t memory_reserved_bytes = 0;
  std::uint64_t memory_used_bytes = 0;
  std::size_t live_allocations = 0;
  std::uint64_t staging_ring_capacity = 0;
  std::uint64_t staging_ring_used_bytes = 0;
  std::uint64_t staging_ring_grows = 0;
  std::uint64_t one_off_staging_buffers = 0;
  // vkQueueSubmit calls of the device's queue.
  std::uint64_t submissions = 0;
};
std::optional<VulkanDeviceStats> vulkan_device_stats(Device& device);

// X11 windows of CPU devices (lavapipe) present without a swapchain: the
// surface keeps the picture in an image of its own and a present puts only
// the rectangle the frame changed (`SurfaceTexture::set_damage`) on the
// window, everything after a configuration, a frame dropped unpresented or
// an exposure of the window. DAXO_VULKAN_X11_PRESENT=swapchain keeps the
// swapchain. For a surface of this back end that presents so: how many
// presents sent pixels, how many pixels they sent, and how many of those
// presents found the rectangle already read back by the frame's own
// submission (the frame told its damage before submitting); nothing
// otherwise.
struct VulkanHostPresentCounts {
  std::uint64_t presents = 0;
  std::uint64_t pixels = 0;
  std::uint64_t reads_in_frame = 0;
};
std::optional<VulkanHostPresentCounts> vulkan_host_present_counts(Surface& surface);

// The validation layer's messages since the last call, process-wide.
std::vector<std::string> take_vulkan_validation_messages();

}  // namespace daxo::gpu
