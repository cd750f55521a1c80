/*
 * Chooses a physical device for an adapter request and turns window handles into surfaces.
 * request_adapter makes the whole choice at once through pick and returns a request that is
 * already complete. pick drops the devices that fail a requirement and keeps the one that
 * preference_rank puts lowest. The X11 and Wayland calls check entry points and handles before
 * they reach the driver, so unavailable support comes back as an error result. All of them work on
 * the instance held in core_.
 */
#include "quorrel_renderer/gpu/vk_instance_impl.hpp"

#include <optional>
#include <string>

#include "quorrel_renderer/gpu/headless_surface.hpp"
#include "quorrel_renderer/gpu/vk_adapter_impl.hpp"
#include "quorrel_renderer/gpu/vk_instance_core.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"
#include "quorrel_renderer/gpu/vk_window_surface.hpp"

namespace daxo::gpu::vulkan {

namespace {

// Lower ranks win. The preference only swaps the first two places: HighPerformance gives a
// discrete GPU 0 and an integrated one 1, any other preference the reverse.
int preference_rank(DeviceType type, PowerPreference preference) {
  bool high = preference == PowerPreference::HighPerformance;
  switch (type) {
    case DeviceType::DiscreteGpu:
      return high ? 0 : 1;
    case DeviceType::IntegratedGpu:
      return high ? 1 : 0;
    case DeviceType::VirtualGpu:
      return 2;
    case DeviceType::Other:
      return 3;
    case DeviceType::Cpu:
      return 4;
  }
  // Reached only by a value that no case names; it ranks behind a CPU device.
  return 5;
}

}  // namespace

void VkInstanceImpl::warm_physical_devices() {
  std::uint32_t n = 0;
  if (core_->vkEnumeratePhysicalDevices(core_->instance, &n, nullptr) != VK_SUCCESS || n == 0) return;
  std::vector<VkPhysicalDevice> devices(n);
  // VK_INCOMPLETE also ends the warm-up here. Nothing is reported in either case, since no result
  // of this method is used later.
  if (core_->vkEnumeratePhysicalDevices(core_->instance, &n, devices.data()) != VK_SUCCESS) return;
  for (std::uint32_t i = 0; i < n; ++i) {
    VkPhysicalDeviceProperties properties;
    core_->vkGetPhysicalDeviceProperties(devices[i], &properties);
  }
}

std::unique_ptr<Request<std::shared_ptr<Adapter>>> VkInstanceImpl::request_adapter(
    const RequestAdapterOptions& options) {
  return std::make_unique<ReadyRequest<std::shared_ptr<Adapter>>>(pick(options));
}

Result<std::shared_ptr<Surface>> VkInstanceImpl::create_headless_surface(std::vector<TextureFormat> formats) {
  return std::shared_ptr<Surface>(std::make_shared<HeadlessSurface>(std::move(formats)));
}

Result<std::shared_ptr<Surface>> VkInstanceImpl::create_x11_surface(const X11WindowHandle& handle) {
  // The destroy call is required too, as a surface made without it could not be released.
  if (core_->vkCreateXlibSurfaceKHR == nullptr || core_->vkDestroySurfaceKHR == nullptr) {
    return make_error_static("the Vulkan loader offers no Xlib surfaces");
  }
  if (handle.display == nullptr || handle.window == 0) return make_error_static("no X11 display or window");
  XlibSurfaceCreateInfo info{static_cast<VkStructureType>(1000004000), nullptr, 0, handle.display,
                             handle.window};
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkResult r = core_->vkCreateXlibSurfaceKHR(core_->instance, &info, nullptr, &surface);
  if (r != VK_SUCCESS) return make_error_owned("vkCreateXlibSurfaceKHR failed: " + vk_result_text(r));
  // The window surface receives the display and window besides the Vulkan handle; the Wayland path
  // passes the handle alone.
  return std::shared_ptr<Surface>(
      std::make_shared<VkWindowSurface>(core_, surface, handle.display, handle.window));
}

Result<std::shared_ptr<Surface>> VkInstanceImpl::create_wayland_surface(const WaylandWindowHandle& handle) {
  if (core_->vkCreateWaylandSurfaceKHR == nullptr || core_->vkDestroySurfaceKHR == nullptr) {
    return make_error_static("the Vulkan loader offers no Wayland surfaces");
  }
  if (handle.display == nullptr || handle.surface == nullptr) {
    return make_error_static("no Wayland surface to draw to");
  }
  // VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR
  WaylandSurfaceCreateInfo info{static_cast<VkStructureType>(1000006000), nullptr, 0, handle.display,
                                handle.surface};
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkResult r = core_->vkCreateWaylandSurfaceKHR(core_->instance, &info, nullptr, &surface);
  if (r != VK_SUCCESS) return make_error_owned("vkCreateWaylandSurfaceKHR failed: " + vk_result_text(r));
  return std::shared_ptr<Surface>(std::make_shared<VkWindowSurface>(core_, surface));
}

Result<std::shared_ptr<Adapter>> VkInstanceImpl::pick(const RequestAdapterOptions& options) {
  std::uint32_t count = 0;
  core_->vkEnumeratePhysicalDevices(core_->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count > 0) core_->vkEnumeratePhysicalDevices(core_->instance, &count, devices.data());
  std::shared_ptr<VkAdapterImpl> best;
  // Above every rank preference_rank can return (0 to 5), so the first device that fits is taken.
  int best_rank = 1000;
  for (VkPhysicalDevice pd : devices) {
    VkPhysicalDeviceProperties props;
    core_->vkGetPhysicalDeviceProperties(pd, &props);
    // Tested before the feature query, because the structure chained there belongs to Vulkan 1.3.
    if (props.apiVersion < VK_API_VERSION_1_3) continue;
    auto f13 =
        vk_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    auto f2 = vk_struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    // The driver fills f13 through this chain; without the link dynamicRendering would not be
    // reported.
    f2.pNext = &f13;
    core_->vkGetPhysicalDeviceFeatures2(pd, &f2);
    if (!f13.dynamicRendering) continue;
    std::uint32_t qcount = 0;
    core_->vkGetPhysicalDeviceQueueFamilyProperties(pd, &qcount, nullptr);
    std::vector<VkQueueFamilyProperties> families(qcount);
    core_->vkGetPhysicalDeviceQueueFamilyProperties(pd, &qcount, families.data());
    std::optional<std::uint32_t> family;
    // The first family with graphics support is taken, and its index goes to the adapter. A device
    // without one is skipped.
    for (std::uint32_t i = 0; i < qcount; ++i) {
      if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        family = i;
        break;
      }
    }
    if (!family) continue;
    AdapterInfo info;
    info.backend = Backend::Vulkan;
    info.name = props.deviceName;
    info.device_type = to_device_type(props.deviceType);
    auto driver =
        vk_struct<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    auto p2 = vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    p2.pNext = &driver;
    core_->vkGetPhysicalDeviceProperties2(pd, &p2);
    info.driver = driver.driverName;
    info.driver_info = driver.driverInfo;
    // Both tests need the filled-in info, so they follow the property queries. With
    // force_fallback_adapter set, only CPU devices remain, and the caller's filter can still
    // reject those.
    if (options.force_fallback_adapter && info.device_type != DeviceType::Cpu) continue;
    if (options.adapter_filter && !options.adapter_filter(info)) continue;
    auto adapter = std::make_shared<VkAdapterImpl>(core_, pd, info, limits_of(props.limits), *family);
    // Surface support is asked of the adapter itself, so it has to be built first; a rejected one
    // is released at the end of this pass.
    if (options.compatible_surface != nullptr &&
        !adapter->is_surface_supported(*options.compatible_surface)) {
      continue;
    }
    int rank = preference_rank(info.device_type, options.power_preference);
    // Strictly lower, so the first enumerated device wins a tie. With HighPerformance, an
    // integrated GPU (1) gives way to a discrete one (0), and a second discrete one changes
    // nothing.
    if (rank < best_rank) {
      best_rank = rank;
      best = std::move(adapter);
    }
  }
  if (!best) return make_error_static("no Vulkan 1.3 adapter fits the request");
  return std::shared_ptr<Adapter>(std::move(best));
}

}  // namespace daxo::gpu::vulkan
