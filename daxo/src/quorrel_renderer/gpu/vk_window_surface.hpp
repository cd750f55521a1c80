// A window surface of the Vulkan back end (X11 through Xlib, or Wayland):
// presents through a swapchain, or, for X11 windows of CPU devices, through
// the host presenter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_x11_host_presenter.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;
struct InstanceCore;
class VkBufferImpl;
class VkQueueImpl;
class VkTextureImpl;

class VkWindowSurface final : public Surface, public std::enable_shared_from_this<VkWindowSurface> {
 public:
  // `x_display`/`x_window`: the X11 window of an Xlib surface (none for
  // Wayland), for the host presenter.
  VkWindowSurface(std::shared_ptr<InstanceCore> instance, VkSurfaceKHR surface, void* x_display = nullptr,
                  unsigned long x_window = 0)
      : instance_(std::move(instance)), surface_(surface), x_display_(x_display), x_window_(x_window) {}
  ~VkWindowSurface() override;

  // Whether frames go through the host presenter (a CPU device on X11).
  bool presents_from_host();

  VkSurfaceKHR handle() const { return surface_; }
  const std::shared_ptr<InstanceCore>& instance() const { return instance_; }

  SurfaceCapabilities capabilities(const Adapter& adapter) const override;

  Status configure(Device& device, const SurfaceConfiguration& configuration) override;
  const std::optional<SurfaceConfiguration>& configuration() const override { return configuration_; }
  Status set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) override;
  AcquireResult acquire() override;

  void present_image(std::uint32_t index, const std::shared_ptr<VkTextureImpl>& image);
  // The host presenter's present: reads back what changed (everything after
  // a configuration, a dropped frame or an exposure) and puts it on the
  // window. The read rides in the frame's own submission when the frame
  // said what changed before submitting (`damage_host`). An image of
  // an earlier configuration shows nothing.
  void present_host(std::uint64_t build, std::optional<VkRect2D> damage);
  // What the held host image's frame changed, told before the present: the
  // read-back of that rectangle is armed for the frame's submission.
  void damage_host(std::uint64_t build, VkRect2D damage);
  // A host image given back unshown: the window no longer shows what the
  // image holds, so the next present sends everything.
  void drop_host(std::uint64_t build);
  VulkanHostPresentCounts host_put_counts();

  void drop_image(std::uint32_t);

 private:
  void release_swapchain();
  // The rectangle of the host image a present sends (the host lock is
  // held): the damage cut to the image, or all of it when no damage is
  // known or the window must be sent whole.
  VkRect2D host_read_rect(std::optional<VkRect2D> damage) const;

  void release_host();

  bool cpu_device(VkPhysicalDevice pd) const;

  // The host presenter's image and read-back buffer at the window's size.
  Status build_host(const std::shared_ptr<DeviceCore>& core, const std::shared_ptr<VkQueueImpl>& queue,
                    const SurfaceConfiguration& c, VkPhysicalDevice pd);

  std::shared_ptr<InstanceCore> instance_;
  VkSurfaceKHR surface_;
  std::shared_ptr<DeviceCore> core_;
  std::shared_ptr<VkQueueImpl> queue_;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<VkTextureImpl>> images_;
  std::vector<VkSemaphore> ready_;
  VkFence acquire_fence_ = VK_NULL_HANDLE;
  std::optional<SurfaceConfiguration> configuration_;
  std::atomic<std::uint64_t> dropped_{0};
  // The host presenter (X11 windows of CPU devices): its one image, the
  // buffer a present reads the changed rectangle into, and whether the next
  // present must send everything. `host_build_` tells images of earlier
  // configurations apart.
  void* x_display_ = nullptr;
  unsigned long x_window_ = 0;
  bool host_tried_ = false;
  std::unique_ptr<X11HostPresenter> host_;
  std::mutex host_mutex_;
  std::shared_ptr<VkTextureImpl> host_image_;
  std::shared_ptr<VkBufferImpl> host_buffer_;
  bool host_full_ = true;
  bool host_held_ = false;
  std::uint64_t host_build_ = 0;
  std::uint64_t host_presents_ = 0, host_put_pixels_ = 0, host_folded_reads_ = 0;

 public:
  Status build(const std::shared_ptr<DeviceCore>& core, const std::shared_ptr<VkQueueImpl>& queue,
               const SurfaceConfiguration& c, VkPhysicalDevice pd);
};

}  // namespace daxo::gpu::vulkan
