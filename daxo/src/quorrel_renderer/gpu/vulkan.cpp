// Vulkan back end. Design notes:
// - Every texture lives in VK_IMAGE_LAYOUT_GENERAL after its first use; each
//   render pass and copy is fenced by full memory barriers. Simple and valid;
//   the renderer draws a handful of passes per frame.
// - Queue writes are staged on the host and recorded into a command buffer
//   that runs first in the next submit, so they are ordered like WebGPU's.
// - Lifetime by reference: command buffers keep every object they use alive
//   until their submission's fence has signalled, so dropping a buffer while
//   a frame that reads it is in flight is safe.
// - The y-up NDC of the programs is kept with a negative viewport height;
//   fragment positions are top-left origin as in Vulkan itself.
//
// The back end's parts live in files of their own (vk_*.hpp, one class
// each); this file holds the entry points of vulkan.hpp.
#include "quorrel_renderer/gpu/vulkan.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "quorrel_base/env.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_device_impl.hpp"
#include "quorrel_renderer/gpu/vk_instance_core.hpp"
#include "quorrel_renderer/gpu/vk_instance_impl.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_queue_impl.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"
#include "quorrel_renderer/gpu/vk_validation_sink.hpp"
#include "quorrel_renderer/gpu/vk_window_surface.hpp"

namespace daxo::gpu {

using vulkan::InstanceCore;
using vulkan::loader;
using vulkan::Loader;
using vulkan::PFN_daxoCreateWaylandSurface;
using vulkan::PFN_daxoCreateXlibSurface;
using vulkan::pipeline_cache_kept;
using vulkan::validation_log;
using vulkan::validation_log_mutex;
using vulkan::validation_messenger_info;
using vulkan::ValidationSink;
using vulkan::vk_result_text;
using vulkan::vk_struct;
using vulkan::VkDeviceImpl;
using vulkan::VkInstanceImpl;
using vulkan::VkWindowSurface;

namespace {

// The early instance (start_vulkan_instance_early); never freed: an
// instance nobody took stays until the process ends, as the driver does.
struct EarlyInstance {
  std::mutex mutex;
  std::condition_variable ready;
  bool started = false, done = false, taken = false;
  std::shared_ptr<Instance> instance;  // none when the attempt failed
};

EarlyInstance& early_instance() {
  static auto* early = new EarlyInstance();
  return *early;
}

}  // namespace

void start_vulkan_instance_early() {
  EarlyInstance& early = early_instance();
  {
    std::lock_guard<std::mutex> lock(early.mutex);
    if (early.started) return;
    early.started = true;
  }
  std::thread([&early] {
    set_current_thread_name("daxo-vulkan-early");
    std::shared_ptr<Instance> made;
    if (auto r = create_vulkan_instance(VulkanOptions{})) {
      made = std::move(r).value();
      // Asking for the devices sets the driver up (a software rasteriser
      // starts its compiler and threads here).
      if (auto* vk = dynamic_cast<VkInstanceImpl*>(made.get())) vk->warm_physical_devices();
    }
    std::lock_guard<std::mutex> lock(early.mutex);
    early.instance = std::move(made);
    early.done = true;
    early.ready.notify_all();
  }).detach();
}

bool early_vulkan_instance_untaken() {
  EarlyInstance& early = early_instance();
  std::lock_guard<std::mutex> lock(early.mutex);
  return early.started && !early.taken;
}

Result<std::shared_ptr<Instance>> create_vulkan_instance() {
  EarlyInstance& early = early_instance();
  {
    std::unique_lock<std::mutex> lock(early.mutex);
    if (early.started && !early.taken) {
      early.ready.wait(lock, [&] { return early.done; });
      early.taken = true;
      if (early.instance) return std::exchange(early.instance, nullptr);
    }
  }
  return create_vulkan_instance(VulkanOptions{});
}

Result<std::shared_ptr<Instance>> create_vulkan_instance(const VulkanOptions& options) {
  const Loader* l = loader();
  if (l->library == nullptr) return make_error_static("the Vulkan loader libvulkan.so.1 is not available");
  if (l->vkCreateInstance == nullptr) return make_error_static("the Vulkan loader lacks vkCreateInstance");
  std::uint32_t version = VK_API_VERSION_1_0;
  if (l->vkEnumerateInstanceVersion != nullptr) l->vkEnumerateInstanceVersion(&version);
  if (version < VK_API_VERSION_1_3) return make_error_static("the Vulkan loader is older than 1.3");
  auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "tovra.cal";
  app.pEngineName = "daxo";
  app.apiVersion = VK_API_VERSION_1_3;
  auto info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pApplicationInfo = &app;
  // Window surfaces when the loader offers them; headless use needs none.
  std::vector<const char*> extensions;
  if (l->vkEnumerateInstanceExtensionProperties != nullptr) {
    std::uint32_t n = 0;
    l->vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> exts(n);
    l->vkEnumerateInstanceExtensionProperties(nullptr, &n, exts.data());
    auto has = [&](const char* name) {
      for (const auto& e : exts) {
        if (std::strcmp(e.extensionName, name) == 0) return true;
      }
      return false;
    };
    if (has("VK_KHR_surface")) {
      if (options.xlib_surfaces && has("VK_KHR_xlib_surface")) extensions.push_back("VK_KHR_xlib_surface");
      if (options.wayland_surfaces && has("VK_KHR_wayland_surface"))
        extensions.push_back("VK_KHR_wayland_surface");
      if (!extensions.empty()) extensions.insert(extensions.begin(), "VK_KHR_surface");
    }
  }
  // Developer and test switch: the Khronos validation layer, its messages
  // routed into the error reporting of the instance's devices.
  std::shared_ptr<ValidationSink> sink;
  const char* validation_layer = "VK_LAYER_KHRONOS_validation";
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{};
  if (env_switch_on("DAXO_GPU_VALIDATION")) {
    auto enumerate_layers = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
        l->vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceLayerProperties"));
    std::uint32_t n = 0;
    if (enumerate_layers != nullptr) enumerate_layers(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    if (n > 0) enumerate_layers(&n, layers.data());
    bool found = false;
    for (const auto& layer : layers) found = found || std::strcmp(layer.layerName, validation_layer) == 0;
    if (!found) {
      return make_error_static(
          "DAXO_GPU_VALIDATION is on but the layer VK_LAYER_KHRONOS_validation is not installed");
    }
    sink = std::make_shared<ValidationSink>();
    messenger_info = validation_messenger_info(sink.get());
    extensions.push_back("VK_EXT_debug_utils");
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &validation_layer;
    // Also catches messages of instance creation and destruction.
    info.pNext = &messenger_info;
  }
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  auto core = std::make_shared<InstanceCore>();
  core->options = options;
  core->validation = sink;
  VkResult r = l->vkCreateInstance(&info, nullptr, &core->instance);
  if (r != VK_SUCCESS) return make_error_owned("vkCreateInstance failed: " + vk_result_text(r));
#define DAXO_LOAD(name) \
  core->name = reinterpret_cast<PFN_##name>(l->vkGetInstanceProcAddr(core->instance, #name));
  DAXO_VK_INSTANCE_FUNCS(DAXO_LOAD)
  DAXO_VK_SURFACE_FUNCS(DAXO_LOAD)
#undef DAXO_LOAD
  auto enabled = [&](const char* name) {
    for (const char* e : extensions) {
      if (std::strcmp(e, name) == 0) return true;
    }
    return false;
  };
  if (enabled("VK_KHR_xlib_surface")) {
    core->vkCreateXlibSurfaceKHR = reinterpret_cast<PFN_daxoCreateXlibSurface>(
        l->vkGetInstanceProcAddr(core->instance, "vkCreateXlibSurfaceKHR"));
  }
  if (enabled("VK_KHR_wayland_surface")) {
    core->vkCreateWaylandSurfaceKHR = reinterpret_cast<PFN_daxoCreateWaylandSurface>(
        l->vkGetInstanceProcAddr(core->instance, "vkCreateWaylandSurfaceKHR"));
  }
  if (core->vkDestroyInstance == nullptr || core->vkCreateDevice == nullptr) {
    return make_error_static("the Vulkan instance lacks required entry points");
  }
  if (sink) {
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        l->vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
    core->vkDestroyDebugUtilsMessengerEXT = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        l->vkGetInstanceProcAddr(core->instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (create_messenger == nullptr || core->vkDestroyDebugUtilsMessengerEXT == nullptr) {
      return make_error_static("the validation layer offers no debug messenger");
    }
    r = create_messenger(core->instance, &messenger_info, nullptr, &core->messenger);
    if (r != VK_SUCCESS)
      return make_error_owned("vkCreateDebugUtilsMessengerEXT failed: " + vk_result_text(r));
  }
  return std::shared_ptr<Instance>(std::make_shared<VkInstanceImpl>(std::move(core)));
}

std::optional<VulkanHostPresentCounts> vulkan_host_present_counts(Surface& surface) {
  auto* vk = dynamic_cast<VkWindowSurface*>(&surface);
  if (vk == nullptr || !vk->presents_from_host()) return std::nullopt;
  return vk->host_put_counts();
}

std::optional<VulkanDeviceStats> vulkan_device_stats(Device& device) {
  auto* vk = dynamic_cast<VkDeviceImpl*>(&device);
  if (vk == nullptr) return std::nullopt;
  VulkanDeviceStats out;
  const MemoryStats memory = vk->core()->allocator->stats();
  out.memory_blocks = memory.blocks;
  out.dedicated_allocations = memory.dedicated;
  out.memory_reserved_bytes = memory.reserved_bytes;
  out.memory_used_bytes = memory.used_bytes;
  out.live_allocations = memory.live_allocations;
  vk->vk_queue()->fill_stats(out);
  return out;
}

std::vector<std::string> take_vulkan_validation_messages() {
  std::lock_guard<std::mutex> lock(validation_log_mutex());
  return std::exchange(validation_log(), {});
}

void set_vulkan_pipeline_cache_kept(bool kept) { pipeline_cache_kept() = kept; }

}  // namespace daxo::gpu
