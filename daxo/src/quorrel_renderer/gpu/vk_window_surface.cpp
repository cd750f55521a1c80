#include "quorrel_renderer/gpu/vk_window_surface.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "quorrel_renderer/gpu/vk_adapter_impl.hpp"
#include "quorrel_renderer/gpu/vk_buffer_impl.hpp"
#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_device_impl.hpp"
#include "quorrel_renderer/gpu/vk_host_texture.hpp"
#include "quorrel_renderer/gpu/vk_instance_core.hpp"
#include "quorrel_renderer/gpu/vk_queue_impl.hpp"
#include "quorrel_renderer/gpu/vk_swapchain_texture.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"
#include "quorrel_renderer/gpu/vk_x11_host_presenter.hpp"

namespace daxo::gpu::vulkan {

namespace {

// Whether a CPU device presents to X11 windows through the host presenter:
// yes unless DAXO_VULKAN_X11_PRESENT is "swapchain".
bool host_present_wanted() {
  const char* v = std::getenv("DAXO_VULKAN_X11_PRESENT");
  return v == nullptr || std::string_view(v) != "swapchain";
}

}  // namespace

VkWindowSurface::~VkWindowSurface() {
  release_swapchain();
  release_host();
  instance_->vkDestroySurfaceKHR(instance_->instance, surface_, nullptr);
}

bool VkWindowSurface::presents_from_host() {
  std::lock_guard<std::mutex> lock(host_mutex_);
  return host_image_ != nullptr;
}

SurfaceCapabilities VkWindowSurface::capabilities(const Adapter& adapter) const {
  SurfaceCapabilities out;
  VkPhysicalDevice pd = adapter_physical(adapter);
  if (pd == VK_NULL_HANDLE) return out;
  std::uint32_t n = 0;
  instance_->vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  instance_->vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &n, formats.data());
  for (const auto& f : formats) {
    if (f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
    if (auto t = from_vk(f.format)) out.formats.push_back(*t);
  }
  n = 0;
  instance_->vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface_, &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  instance_->vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface_, &n, modes.data());
  for (auto m : modes) {
    if (auto p = from_vk(m)) out.present_modes.push_back(*p);
  }
  VkSurfaceCapabilitiesKHR caps{};
  instance_->vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface_, &caps);
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
    out.alpha_modes.push_back(CompositeAlphaMode::Opaque);
  }
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) {
    out.alpha_modes.push_back(CompositeAlphaMode::PreMultiplied);
  }
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR) {
    out.alpha_modes.push_back(CompositeAlphaMode::PostMultiplied);
  }
  if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
    out.alpha_modes.push_back(CompositeAlphaMode::Inherit);
  }
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
    out.usages |= texture_usage::RENDER_ATTACHMENT;
  }
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) out.usages |= texture_usage::COPY_DST;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) out.usages |= texture_usage::COPY_SRC;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT) out.usages |= texture_usage::TEXTURE_BINDING;
  return out;
}

Status VkWindowSurface::set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) {
  if (!configuration_) return make_error_static("surface is not configured");
  SurfaceConfiguration next = *configuration_;
  next.present_mode = mode;
  next.desired_maximum_frame_latency = frame_latency;
  return configure(device, next);
}

void VkWindowSurface::present_image(std::uint32_t index, const std::shared_ptr<VkTextureImpl>& image) {
  if (!core_ || !queue_) return;
  VkResult r = queue_->present(swapchain_, index, image, ready_[index]);
  if (r == VK_ERROR_DEVICE_LOST) core_->report_lost("vkQueuePresentKHR failed: VK_ERROR_DEVICE_LOST");
}

void VkWindowSurface::present_host(std::uint64_t build, std::optional<VkRect2D> damage) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (build != host_build_ || !host_image_ || !configuration_) return;
  host_held_ = false;
  const VkRect2D rect = host_read_rect(host_->take_exposed() ? std::nullopt : damage);
  if (rect.extent.width == 0 || rect.extent.height == 0) {  // nothing changed
    queue_->disarm_read();
    return;
  }
  ++host_presents_;
  host_put_pixels_ += std::uint64_t{rect.extent.width} * rect.extent.height;
  Result<bool> folded = queue_->take_read(host_image_, rect, host_buffer_);
  if (folded.ok() && folded.value()) ++host_folded_reads_;
  if (!folded.ok() || (!folded.value() && !queue_->read_rect(host_image_, rect, host_buffer_))) {
    host_full_ = true;
    return;
  }
  host_full_ =
      !host_->put(static_cast<std::uint32_t>(rect.offset.x), static_cast<std::uint32_t>(rect.offset.y),
                  rect.extent.width, rect.extent.height, host_buffer_->mapped());
  // Exposed while the rectangle was on its way: the whole picture now.
  if (host_full_ || !host_->take_exposed()) return;
  const VkRect2D whole{{0, 0}, {configuration_->width, configuration_->height}};
  host_full_ = !queue_->read_rect(host_image_, whole, host_buffer_) ||
               !host_->put(0, 0, whole.extent.width, whole.extent.height, host_buffer_->mapped());
}

void VkWindowSurface::damage_host(std::uint64_t build, VkRect2D damage) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (build != host_build_ || !host_image_ || !configuration_) return;
  queue_->arm_read(host_image_, host_read_rect(damage), host_buffer_);
}

void VkWindowSurface::drop_host(std::uint64_t build) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (build != host_build_) return;
  host_held_ = false;
  host_full_ = true;
  if (queue_) queue_->disarm_read();
}

VulkanHostPresentCounts VkWindowSurface::host_put_counts() {
  std::lock_guard<std::mutex> lock(host_mutex_);
  return {host_presents_, host_put_pixels_, host_folded_reads_};
}

void VkWindowSurface::drop_image(std::uint32_t) {
  // Vulkan cannot hand an acquired image back without presenting it; it
  // stays acquired until the swapchain is rebuilt, which the next acquire
  // does (else, once every image was dropped, each acquire times out).
  // The drop may come from another thread than the acquires (a frame
  // handed to the UI thread and discarded there).
  dropped_.fetch_add(1, std::memory_order_release);
}

void VkWindowSurface::release_swapchain() {
  if (!core_) return;
  core_->vkDeviceWaitIdle(core_->device);
  images_.clear();
  for (VkSemaphore sem : ready_) core_->vkDestroySemaphore(core_->device, sem, nullptr);
  ready_.clear();
  if (acquire_fence_ != VK_NULL_HANDLE) core_->vkDestroyFence(core_->device, acquire_fence_, nullptr);
  acquire_fence_ = VK_NULL_HANDLE;
  if (swapchain_ != VK_NULL_HANDLE) core_->vkDestroySwapchainKHR(core_->device, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
}

VkRect2D VkWindowSurface::host_read_rect(std::optional<VkRect2D> damage) const {
  const std::uint32_t width = configuration_->width, height = configuration_->height;
  if (!damage || host_full_) return {{0, 0}, {width, height}};
  const auto x0 = static_cast<std::uint32_t>(std::max(damage->offset.x, 0));
  const auto y0 = static_cast<std::uint32_t>(std::max(damage->offset.y, 0));
  const std::uint32_t x1 =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{x0} + damage->extent.width, width));
  const std::uint32_t y1 =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y0} + damage->extent.height, height));
  return {{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
          {x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0}};
}

void VkWindowSurface::release_host() {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (queue_) queue_->disarm_read();
  if (core_ && host_image_) core_->vkDeviceWaitIdle(core_->device);
  host_image_.reset();
  host_buffer_.reset();
  host_held_ = false;
  ++host_build_;
}

bool VkWindowSurface::cpu_device(VkPhysicalDevice pd) const {
  VkPhysicalDeviceProperties props{};
  instance_->vkGetPhysicalDeviceProperties(pd, &props);
  return props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

Status VkWindowSurface::build_host(const std::shared_ptr<DeviceCore>& core,
                                   const std::shared_ptr<VkQueueImpl>& queue, const SurfaceConfiguration& c,
                                   VkPhysicalDevice pd) {
  VkSurfaceCapabilitiesKHR caps{};
  instance_->vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface_, &caps);
  VkExtent2D extent = swapchain_extent(caps, c.width, c.height);
  if (extent.width == 0 || extent.height == 0)
    return make_error_static("the window has no area to present to");
  if (!c.view_formats.empty() && c.view_formats != std::vector<TextureFormat>{c.format}) {
    return core->invalid("view formats other than the surface format are not supported on this surface");
  }
  release_swapchain();
  release_host();
  TextureDescriptor d;
  d.label = "daxo window picture";
  d.size = {extent.width, extent.height, 1};
  d.format = c.format;
  d.usage = c.usage | texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
  auto image = std::make_shared<VkTextureImpl>(core, d);
  if (Status st = image->init(); !st) return st;
  auto buffer = std::make_shared<VkBufferImpl>(
      core,
      BufferDescriptor{"daxo window picture read-back", std::uint64_t{extent.width} * extent.height * 4, 0});
  if (Status st = buffer->init(VK_BUFFER_USAGE_TRANSFER_DST_BIT, true); !st) return st;
  std::lock_guard<std::mutex> lock(host_mutex_);
  core_ = core;
  queue_ = queue;
  host_image_ = std::move(image);
  host_buffer_ = std::move(buffer);
  host_full_ = true;
  host_held_ = false;
  ++host_build_;
  configuration_ = c;
  configuration_->width = extent.width;
  configuration_->height = extent.height;
  return ok_status();
}

Status VkWindowSurface::build(const std::shared_ptr<DeviceCore>& core,
                              const std::shared_ptr<VkQueueImpl>& queue, const SurfaceConfiguration& c,
                              VkPhysicalDevice pd) {
  const bool bgra8 = c.format == TextureFormat::Bgra8Unorm || c.format == TextureFormat::Bgra8UnormSrgb;
  if (x_window_ != 0 && bgra8 && host_present_wanted() && cpu_device(pd)) {
    if (!host_tried_) {
      host_tried_ = true;
      host_ = X11HostPresenter::open(x_display_, x_window_);
    }
    if (host_) return build_host(core, queue, c, pd);
  }
  if (host_image_) {
    if (core_) core_->vkDeviceWaitIdle(core_->device);
    release_host();
  }
  if (!core->has_swapchain) return make_error_static("the device cannot present (no VK_KHR_swapchain)");
  if (core_ && core_ != core) release_swapchain();
  VkSurfaceCapabilitiesKHR caps{};
  instance_->vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface_, &caps);
  VkExtent2D extent = swapchain_extent(caps, c.width, c.height);
  if (extent.width == 0 || extent.height == 0)
    return make_error_static("the window has no area to present to");
  if (!c.view_formats.empty() && c.view_formats != std::vector<TextureFormat>{c.format}) {
    return core->invalid("view formats other than the surface format are not supported on this surface");
  }
  auto info = vk_struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = surface_;
  info.minImageCount = std::max<std::uint32_t>(caps.minImageCount, 2);
  if (caps.maxImageCount != 0) info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
  info.imageFormat = to_vk(c.format);
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
    info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)
    info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = to_vk(c.alpha_mode, caps.supportedCompositeAlpha);
  info.presentMode = to_vk(c.present_mode);
  info.clipped = VK_TRUE;
  info.oldSwapchain = swapchain_;
  VkSwapchainKHR next = VK_NULL_HANDLE;
  if (core_) core_->vkDeviceWaitIdle(core_->device);
  VkResult r = core->vkCreateSwapchainKHR(core->device, &info, nullptr, &next);
  if (r != VK_SUCCESS) return core->fail(r, "vkCreateSwapchainKHR");
  release_swapchain();
  core_ = core;
  queue_ = queue;
  swapchain_ = next;
  std::uint32_t n = 0;
  core->vkGetSwapchainImagesKHR(core->device, swapchain_, &n, nullptr);
  std::vector<VkImage> images(n);
  core->vkGetSwapchainImagesKHR(core->device, swapchain_, &n, images.data());
  TextureDescriptor d;
  d.label = "daxo swapchain image";
  d.size = {extent.width, extent.height, 1};
  d.format = c.format;
  d.usage = c.usage | texture_usage::RENDER_ATTACHMENT;
  for (VkImage image : images) {
    auto t = std::make_shared<VkTextureImpl>(core, d);
    t->image = image;
    t->owns_image = false;
    images_.push_back(std::move(t));
    VkSemaphore sem = VK_NULL_HANDLE;
    auto sem_info = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    core->vkCreateSemaphore(core->device, &sem_info, nullptr, &sem);
    ready_.push_back(sem);
  }
  auto fence_info = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  core->vkCreateFence(core->device, &fence_info, nullptr, &acquire_fence_);
  configuration_ = c;
  configuration_->width = extent.width;
  configuration_->height = extent.height;
  dropped_.store(0, std::memory_order_relaxed);
  return ok_status();
}

Status VkWindowSurface::configure(Device& device, const SurfaceConfiguration& configuration) {
  auto* vk = dynamic_cast<VkDeviceImpl*>(&device);
  if (vk == nullptr) return make_error_static("the surface belongs to another GPU back end");
  return build(vk->core(), vk->vk_queue(), configuration, vk->core()->physical);
}

AcquireResult VkWindowSurface::acquire() {
  // The host image is read under its lock, as everywhere else it is read
  // or replaced.
  if (std::lock_guard<std::mutex> lock(host_mutex_); host_image_) {
    // One image: while it is held no other frame may draw.
    if (host_held_) return {AcquireStatus::Timeout, nullptr};
    // The window's size from the presenter's own connection: what the
    // surface's capabilities would say, without a round trip on the
    // program's display connection as well.
    const auto size = host_->window_size();
    if (!size || size->first != configuration_->width || size->second != configuration_->height)
      return {AcquireStatus::Outdated, nullptr};
    host_held_ = true;
    // Until the frame says what it changed, it changed everything.
    queue_->arm_read(host_image_, host_read_rect(std::nullopt), host_buffer_);
    return {AcquireStatus::Success,
            std::make_shared<VkHostTexture>(shared_from_this(), host_image_, host_build_)};
  }
  if (swapchain_ != VK_NULL_HANDLE && dropped_.load(std::memory_order_acquire) > 0 && configuration_) {
    // Images dropped unpresented are still acquired: a new swapchain gives
    // them back. When it cannot be made, the surface reports itself out of
    // date and the caller configures it.
    const SurfaceConfiguration config = *configuration_;
    if (!build(core_, queue_, config, core_->physical).ok()) return {AcquireStatus::Outdated, nullptr};
  }
  if (swapchain_ == VK_NULL_HANDLE) return {AcquireStatus::Outdated, nullptr};
  std::uint32_t index = 0;
  VkResult r = core_->vkAcquireNextImageKHR(core_->device, swapchain_, 1000000000ull, VK_NULL_HANDLE,
                                            acquire_fence_, &index);
  switch (r) {
    case VK_SUCCESS:
    case VK_SUBOPTIMAL_KHR:
      break;
    case VK_TIMEOUT:
    case VK_NOT_READY:
      return {AcquireStatus::Timeout, nullptr};
    case VK_ERROR_OUT_OF_DATE_KHR:
      return {AcquireStatus::Outdated, nullptr};
    case VK_ERROR_SURFACE_LOST_KHR:
      return {AcquireStatus::Lost, nullptr};
    case VK_ERROR_DEVICE_LOST:
      core_->report_lost("vkAcquireNextImageKHR failed: VK_ERROR_DEVICE_LOST");
      return {AcquireStatus::Lost, nullptr};
    default:
      return {AcquireStatus::Other, nullptr};
  }
  core_->vkWaitForFences(core_->device, 1, &acquire_fence_, VK_TRUE, UINT64_MAX);
  core_->vkResetFences(core_->device, 1, &acquire_fence_);
  // The image comes back in the present layout: the next submission moves it
  // to GENERAL (its old contents are not kept; every frame redraws them).
  auto& image = images_[index];
  image->initialised = false;
  bool suboptimal = r == VK_SUBOPTIMAL_KHR;
  return {suboptimal ? AcquireStatus::Suboptimal : AcquireStatus::Success,
          std::make_shared<VkSwapchainTexture>(shared_from_this(), index, image, suboptimal)};
}

}  // namespace daxo::gpu::vulkan
