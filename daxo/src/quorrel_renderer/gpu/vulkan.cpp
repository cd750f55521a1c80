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
#define VK_NO_PROTOTYPES
#include "quorrel_renderer/gpu/vulkan.hpp"

#include <dlfcn.h>
#include <vulkan/vulkan.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "quorrel_base/env.hpp"
#include "quorrel_base/runtime_library.hpp"
#include "quorrel_renderer/gpu/headless_surface.hpp"
#include "quorrel_renderer/gpu/staging_ring.hpp"
#include "quorrel_renderer/gpu/vk_memory.hpp"

// Xlib's name of a display connection; declared here so that Xlib's macros
// stay out of this file.
struct _XDisplay;
extern "C" char* XDisplayString(_XDisplay* display);

namespace daxo::gpu {
namespace {

// A zeroed Vulkan structure with its type set.
template <class T>
T vk_struct(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

bool same_rect(const VkRect2D& a, const VkRect2D& b) {
  return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.extent.width == b.extent.width &&
         a.extent.height == b.extent.height;
}

// ----- loader -------------------------------------------------------------

#define DAXO_VK_INSTANCE_FUNCS(X)             \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceProperties2)           \
  X(vkCreateDevice)                           \
  X(vkGetDeviceProcAddr)

#define DAXO_VK_DEVICE_FUNCS(X)    \
  X(vkDestroyDevice)               \
  X(vkGetDeviceQueue)              \
  X(vkQueueSubmit)                 \
  X(vkDeviceWaitIdle)              \
  X(vkCreateBuffer)                \
  X(vkDestroyBuffer)               \
  X(vkGetBufferMemoryRequirements) \
  X(vkAllocateMemory)              \
  X(vkFreeMemory)                  \
  X(vkBindBufferMemory)            \
  X(vkMapMemory)                   \
  X(vkUnmapMemory)                 \
  X(vkCreateImage)                 \
  X(vkDestroyImage)                \
  X(vkGetImageMemoryRequirements)  \
  X(vkBindImageMemory)             \
  X(vkCreateImageView)             \
  X(vkDestroyImageView)            \
  X(vkCreateSampler)               \
  X(vkDestroySampler)              \
  X(vkCreateDescriptorSetLayout)   \
  X(vkDestroyDescriptorSetLayout)  \
  X(vkCreateDescriptorPool)        \
  X(vkDestroyDescriptorPool)       \
  X(vkAllocateDescriptorSets)      \
  X(vkUpdateDescriptorSets)        \
  X(vkCreatePipelineLayout)        \
  X(vkDestroyPipelineLayout)       \
  X(vkCreateShaderModule)          \
  X(vkDestroyShaderModule)         \
  X(vkCreateGraphicsPipelines)     \
  X(vkDestroyPipeline)             \
  X(vkCreateCommandPool)           \
  X(vkDestroyCommandPool)          \
  X(vkAllocateCommandBuffers)      \
  X(vkFreeCommandBuffers)          \
  X(vkResetCommandBuffer)          \
  X(vkBeginCommandBuffer)          \
  X(vkEndCommandBuffer)            \
  X(vkCreateFence)                 \
  X(vkDestroyFence)                \
  X(vkWaitForFences)               \
  X(vkGetFenceStatus)              \
  X(vkCmdPipelineBarrier)          \
  X(vkCmdBeginRendering)           \
  X(vkCmdEndRendering)             \
  X(vkCmdBindPipeline)             \
  X(vkCmdBindDescriptorSets)       \
  X(vkCmdBindVertexBuffers)        \
  X(vkCmdBindIndexBuffer)          \
  X(vkCmdSetViewport)              \
  X(vkCmdSetScissor)               \
  X(vkCmdClearAttachments)         \
  X(vkCmdDraw)                     \
  X(vkCmdDrawIndexed)              \
  X(vkCmdCopyBuffer)               \
  X(vkCmdCopyBufferToImage)        \
  X(vkCmdCopyImageToBuffer)        \
  X(vkCmdCopyImage)

#define DAXO_VK_SWAPCHAIN_FUNCS(X) \
  X(vkCreateSwapchainKHR)          \
  X(vkDestroySwapchainKHR)         \
  X(vkGetSwapchainImagesKHR)       \
  X(vkAcquireNextImageKHR)         \
  X(vkQueuePresentKHR)             \
  X(vkCreateSemaphore)             \
  X(vkDestroySemaphore)            \
  X(vkResetFences)

#define DAXO_VK_SURFACE_FUNCS(X)               \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
  X(vkEnumerateDeviceExtensionProperties)

// The Xlib surface entry point, declared here so that Xlib's macros stay out
// of this file (a Display is passed as an opaque pointer).
struct XlibSurfaceCreateInfo {
  VkStructureType sType;
  const void* pNext;
  VkFlags flags;
  void* dpy;
  unsigned long window;
};
using PFN_daxoCreateXlibSurface = VkResult(VKAPI_PTR*)(VkInstance, const XlibSurfaceCreateInfo*,
                                                       const VkAllocationCallbacks*, VkSurfaceKHR*);
// The same for Wayland (VK_KHR_wayland_surface): display and surface opaque.
struct WaylandSurfaceCreateInfo {
  VkStructureType sType;
  const void* pNext;
  VkFlags flags;
  void* display;
  void* surface;
};
using PFN_daxoCreateWaylandSurface = VkResult(VKAPI_PTR*)(VkInstance, const WaylandSurfaceCreateInfo*,
                                                          const VkAllocationCallbacks*, VkSurfaceKHR*);

struct Loader {
  void* library = nullptr;
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  PFN_vkCreateInstance vkCreateInstance = nullptr;
  PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr;
  PFN_vkEnumerateInstanceExtensionProperties vkEnumerateInstanceExtensionProperties = nullptr;
};

// Opened once and kept for the life of the process: unloading a Vulkan
// driver while another thread may still hold its objects is not worth it.
const Loader* loader() {
  static const Loader* instance = [] {
    auto* l = new Loader();
    l->library = dlopen(runtime_library_soname(RuntimeLibraryName::vulkan), RTLD_NOW | RTLD_LOCAL);
    if (l->library == nullptr) return l;
    l->vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(l->library, "vkGetInstanceProcAddr"));
    if (l->vkGetInstanceProcAddr != nullptr) {
      l->vkCreateInstance =
          reinterpret_cast<PFN_vkCreateInstance>(l->vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
      l->vkEnumerateInstanceVersion = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
          l->vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
      l->vkEnumerateInstanceExtensionProperties =
          reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
              l->vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceExtensionProperties"));
    }
    return l;
  }();
  return instance;
}

std::string vk_result_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    default:
      return "VkResult " + std::to_string(static_cast<int>(r));
  }
}

VkFormat to_vk(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm:
      return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb:
      return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb:
      return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Rgba16Float:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::Rgb10a2Unorm:
      return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case TextureFormat::Undefined:
      break;
  }
  return VK_FORMAT_UNDEFINED;
}

VkBlendFactor to_vk(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero:
      return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One:
      return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha:
      return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
  return VK_BLEND_FACTOR_ONE;
}

VkSamplerAddressMode to_vk(AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// ----- the device core shared by every object of a device -----------------

struct Keepalive {
  std::vector<std::shared_ptr<const void>> objects;
  void add(std::shared_ptr<const void> o) {
    if (o) objects.push_back(std::move(o));
  }
};

struct DeviceCore {
  VkInstance instance = VK_NULL_HANDLE;
  std::shared_ptr<const void> instance_owner;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
#define DAXO_DECLARE(name) PFN_##name name = nullptr;
  DAXO_VK_DEVICE_FUNCS(DAXO_DECLARE)
  DAXO_VK_SWAPCHAIN_FUNCS(DAXO_DECLARE)
#undef DAXO_DECLARE
  bool has_swapchain = false;

  std::mutex pool_mutex;
  VkCommandPool pool = VK_NULL_HANDLE;
  // Command buffers given back (their submission finished, or never made),
  // reset and kept for the next recording, so a submit neither allocates nor
  // frees one; under pool_mutex, freed with the pool.
  static constexpr std::size_t kSpareCommandBuffers = 16;
  std::vector<VkCommandBuffer> spare_command_buffers;

  std::mutex callback_mutex;
  UncapturedErrorHandler error_handler;
  DeviceLostCallback lost_callback;
  std::atomic<bool> lost{false};

  ~DeviceCore() {
    if (device != VK_NULL_HANDLE) {
      vkDeviceWaitIdle(device);
      allocator.reset();
      if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
  }

  void report(ErrorKind kind, std::string message) {
    UncapturedErrorHandler handler;
    {
      std::lock_guard<std::mutex> lock(callback_mutex);
      handler = error_handler;
    }
    if (handler) handler(GpuError{kind, std::move(message)});
  }

  void report_lost(std::string message) {
    if (lost.exchange(true)) return;
    DeviceLostCallback callback;
    {
      std::lock_guard<std::mutex> lock(callback_mutex);
      callback = std::move(lost_callback);
      lost_callback = nullptr;
    }
    if (callback) callback(DeviceLostReason::Unknown, std::move(message));
  }

  // Maps a failed call onto the layer's errors and returns it as an Error.
  Error fail(VkResult r, const std::string& what) {
    std::string message = what + " failed: " + vk_result_text(r);
    if (r == VK_ERROR_DEVICE_LOST) {
      report_lost(message);
    } else if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
      report(ErrorKind::OutOfMemory, message);
    } else {
      report(ErrorKind::Internal, message);
    }
    return make_error_owned(std::move(message));
  }

  // The layer's own argument checks: a validation error, reported and returned.
  Error invalid(std::string message) {
    report(ErrorKind::Validation, message);
    return make_error_owned(std::move(message));
  }

  // Device memory is sub-allocated from blocks; made when the device opens
  // and released, with every block, before the device is destroyed.
  std::unique_ptr<DeviceMemoryApi> memory_api;
  std::unique_ptr<MemoryAllocator> allocator;
  VulkanOptions options;

  Result<MemoryAllocation> allocate(VkMemoryRequirements req, VkMemoryPropertyFlags wanted,
                                    VkMemoryPropertyFlags fallback, MemoryUse use, bool map) {
    auto result = allocator->allocate(MemoryRequest{req, wanted, fallback, use, map});
    if (auto* allocation = std::get_if<MemoryAllocation>(&result)) return *allocation;
    const auto& failure = std::get<MemoryFailure>(result);
    if (failure.result == VK_ERROR_FEATURE_NOT_PRESENT) return invalid(failure.message);
    return fail(failure.result, failure.message);
  }

  Result<VkCommandBuffer> begin_commands() {
    VkCommandBuffer cb = VK_NULL_HANDLE;
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (!spare_command_buffers.empty()) {
        cb = spare_command_buffers.back();
        spare_command_buffers.pop_back();
      }
    }
    if (cb == VK_NULL_HANDLE) {
      std::lock_guard<std::mutex> lock(pool_mutex);
      auto info = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
      info.commandPool = pool;
      info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      info.commandBufferCount = 1;
      VkResult r = vkAllocateCommandBuffers(device, &info, &cb);
      if (r != VK_SUCCESS) return fail(r, "vkAllocateCommandBuffers");
    }
    auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    return cb;
  }

  // `cb` is not pending (its submission finished, or it was never submitted).
  void free_commands(VkCommandBuffer cb) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    // A reset leaves it in the initial state whatever state it was in
    // (recording, when an encoder was dropped), as the next begin needs.
    if (spare_command_buffers.size() < kSpareCommandBuffers && vkResetCommandBuffer(cb, 0) == VK_SUCCESS) {
      spare_command_buffers.push_back(cb);
      return;
    }
    vkFreeCommandBuffers(device, pool, 1, &cb);
  }

  void full_barrier(VkCommandBuffer cb) {
    auto barrier = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
  }
};

// The driver calls behind the memory allocator.
class CoreMemoryApi final : public DeviceMemoryApi {
 public:
  explicit CoreMemoryApi(DeviceCore& core) : core_(core) {}
  VkResult allocate(std::uint32_t memory_type, VkDeviceSize size, VkDeviceMemory* out) override {
    if (core_.options.refuse_memory && core_.options.refuse_memory(size))
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    auto info = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = size;
    info.memoryTypeIndex = memory_type;
    return core_.vkAllocateMemory(core_.device, &info, nullptr, out);
  }
  void free(VkDeviceMemory memory) override { core_.vkFreeMemory(core_.device, memory, nullptr); }
  VkResult map(VkDeviceMemory memory, void** out) override {
    return core_.vkMapMemory(core_.device, memory, 0, VK_WHOLE_SIZE, 0, out);
  }
  void unmap(VkDeviceMemory memory) override { core_.vkUnmapMemory(core_.device, memory); }

 private:
  DeviceCore& core_;
};

// ----- resources -------------------------------------------------------------

class VkBufferImpl final : public Buffer {
 public:
  VkBufferImpl(std::shared_ptr<DeviceCore> core, BufferDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  // Runs once no submission in flight holds the buffer, so its memory range
  // may be handed out again at once.
  ~VkBufferImpl() override {
    if (buffer != VK_NULL_HANDLE) core_->vkDestroyBuffer(core_->device, buffer, nullptr);
    core_->allocator->free(memory);
  }
  std::uint64_t size() const override { return desc_.size; }
  std::uint32_t usage() const override { return desc_.usage; }
  const std::string& label() const override { return desc_.label; }

  Status init(VkBufferUsageFlags usage, bool host_visible) {
    auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = desc_.size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult r = core_->vkCreateBuffer(core_->device, &info, nullptr, &buffer);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreateBuffer");
    VkMemoryRequirements req;
    core_->vkGetBufferMemoryRequirements(core_->device, buffer, &req);
    constexpr VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    auto mem = host_visible
                   ? core_->allocate(req, host, host, MemoryUse::Linear, true)
                   : core_->allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, MemoryUse::Linear, false);
    if (!mem) return std::move(mem).error();
    memory = mem.value();
    r = core_->vkBindBufferMemory(core_->device, buffer, memory.memory, memory.offset);
    if (r != VK_SUCCESS) return core_->fail(r, "vkBindBufferMemory");
    return ok_status();
  }
  // Host address of a host-visible buffer (persistently mapped).
  std::uint8_t* mapped() const { return static_cast<std::uint8_t*>(memory.mapped); }

  VkBuffer buffer = VK_NULL_HANDLE;
  MemoryAllocation memory;

 private:
  std::shared_ptr<DeviceCore> core_;
  BufferDescriptor desc_;
};

class VkTextureImpl final : public Texture, public std::enable_shared_from_this<VkTextureImpl> {
 public:
  VkTextureImpl(std::shared_ptr<DeviceCore> core, TextureDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkTextureImpl() override {
    if (image != VK_NULL_HANDLE && owns_image) core_->vkDestroyImage(core_->device, image, nullptr);
    core_->allocator->free(memory);
  }
  const TextureDescriptor& descriptor() const override { return desc_; }
  Result<std::shared_ptr<TextureView>> create_view(const TextureViewDescriptor& descriptor) override;

  Status init() {
    auto info = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    if (!desc_.view_formats.empty()) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = to_vk(desc_.format);
    info.extent = {desc_.size.width, desc_.size.height, 1};
    info.mipLevels = desc_.mip_level_count;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Copies both ways are always allowed so read-back and staged writes work
    // on any texture.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (desc_.usage & texture_usage::TEXTURE_BINDING) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc_.usage & texture_usage::RENDER_ATTACHMENT) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc_.usage & texture_usage::STORAGE_BINDING) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = core_->vkCreateImage(core_->device, &info, nullptr, &image);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreateImage");
    VkMemoryRequirements req;
    core_->vkGetImageMemoryRequirements(core_->device, image, &req);
    auto mem = core_->allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, MemoryUse::Optimal, false);
    if (!mem) return std::move(mem).error();
    memory = mem.value();
    r = core_->vkBindImageMemory(core_->device, image, memory.memory, memory.offset);
    if (r != VK_SUCCESS) return core_->fail(r, "vkBindImageMemory");
    return ok_status();
  }

  VkImage image = VK_NULL_HANDLE;
  MemoryAllocation memory;  // empty for swapchain images
  // Set once the first submission moved the image into GENERAL.
  bool initialised = false;
  // Swapchain images belong to their swapchain.
  bool owns_image = true;

 private:
  std::shared_ptr<DeviceCore> core_;
  TextureDescriptor desc_;
};

class VkTextureViewImpl final : public TextureView {
 public:
  VkTextureViewImpl(std::shared_ptr<DeviceCore> core, std::shared_ptr<VkTextureImpl> texture,
                    TextureFormat format)
      : core_(std::move(core)), texture_(std::move(texture)), format_(format) {}
  ~VkTextureViewImpl() override {
    if (view != VK_NULL_HANDLE) core_->vkDestroyImageView(core_->device, view, nullptr);
  }
  TextureFormat format() const override { return format_; }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  const std::shared_ptr<VkTextureImpl>& vk_texture() const { return texture_; }

  VkImageView view = VK_NULL_HANDLE;

 private:
  std::shared_ptr<DeviceCore> core_;
  std::shared_ptr<VkTextureImpl> texture_;
  TextureFormat format_;
};

Result<std::shared_ptr<TextureView>> VkTextureImpl::create_view(const TextureViewDescriptor& descriptor) {
  TextureFormat format = descriptor.format == TextureFormat::Undefined ? desc_.format : descriptor.format;
  if (format != desc_.format &&
      std::find(desc_.view_formats.begin(), desc_.view_formats.end(), format) == desc_.view_formats.end()) {
    return core_->invalid("texture view format " + std::string(texture_format_name(format)) +
                          " is not among the view formats of \"" + desc_.label + "\"");
  }
  auto view = std::make_shared<VkTextureViewImpl>(core_, shared_from_this(), format);
  auto info = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = to_vk(format);
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, desc_.mip_level_count, 0, 1};
  VkResult r = core_->vkCreateImageView(core_->device, &info, nullptr, &view->view);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateImageView");
  return std::shared_ptr<TextureView>(std::move(view));
}

class VkSamplerImpl final : public Sampler {
 public:
  VkSamplerImpl(std::shared_ptr<DeviceCore> core, SamplerDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkSamplerImpl() override {
    if (sampler != VK_NULL_HANDLE) core_->vkDestroySampler(core_->device, sampler, nullptr);
  }
  const SamplerDescriptor& descriptor() const override { return desc_; }
  VkSampler sampler = VK_NULL_HANDLE;

 private:
  std::shared_ptr<DeviceCore> core_;
  SamplerDescriptor desc_;
};

class VkBindGroupLayoutImpl final : public BindGroupLayout {
 public:
  VkBindGroupLayoutImpl(std::shared_ptr<DeviceCore> core, BindGroupLayoutDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkBindGroupLayoutImpl() override {
    if (layout != VK_NULL_HANDLE) core_->vkDestroyDescriptorSetLayout(core_->device, layout, nullptr);
  }
  const BindGroupLayoutDescriptor& descriptor() const override { return desc_; }
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;

 private:
  std::shared_ptr<DeviceCore> core_;
  BindGroupLayoutDescriptor desc_;
};

VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
  switch (e.kind) {
    case BindingKind::UniformBuffer:
      return e.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                  : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::SampledTexture:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::FilteringSampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
  }
  return VK_DESCRIPTOR_TYPE_SAMPLER;
}

class VkBindGroupImpl final : public BindGroup {
 public:
  VkBindGroupImpl(std::shared_ptr<DeviceCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  ~VkBindGroupImpl() override {
    if (pool != VK_NULL_HANDLE) core_->vkDestroyDescriptorPool(core_->device, pool, nullptr);
  }
  const std::string& label() const override { return label_; }
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t dynamic_count = 0;
  Keepalive resources;

 private:
  std::shared_ptr<DeviceCore> core_;
  std::string label_;
};

class VkPipelineLayoutImpl final : public PipelineLayout {
 public:
  VkPipelineLayoutImpl(std::shared_ptr<DeviceCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  ~VkPipelineLayoutImpl() override {
    if (layout != VK_NULL_HANDLE) core_->vkDestroyPipelineLayout(core_->device, layout, nullptr);
  }
  const std::string& label() const override { return label_; }
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<BindGroupLayout>> groups;

 private:
  std::shared_ptr<DeviceCore> core_;
  std::string label_;
};

class VkShaderModuleImpl final : public ShaderModule {
 public:
  VkShaderModuleImpl(std::shared_ptr<DeviceCore> core, std::string label, bool srgb)
      : core_(std::move(core)), label_(std::move(label)), output_target_is_srgb(srgb) {}
  ~VkShaderModuleImpl() override {
    for (auto& [name, entry] : entries) core_->vkDestroyShaderModule(core_->device, entry.module, nullptr);
  }
  const std::string& label() const override { return label_; }
  struct Entry {
    VkShaderModule module = VK_NULL_HANDLE;
    bool vertex = true;
  };
  std::map<std::string, Entry> entries;

 private:
  std::shared_ptr<DeviceCore> core_;
  std::string label_;

 public:
  bool output_target_is_srgb;
};

class VkRenderPipelineImpl final : public RenderPipeline {
 public:
  VkRenderPipelineImpl(std::shared_ptr<DeviceCore> core, RenderPipelineDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkRenderPipelineImpl() override {
    if (pipeline != VK_NULL_HANDLE) core_->vkDestroyPipeline(core_->device, pipeline, nullptr);
  }
  const RenderPipelineDescriptor& descriptor() const override { return desc_; }
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout() const { return static_cast<VkPipelineLayoutImpl&>(*desc_.layout).layout; }

 private:
  std::shared_ptr<DeviceCore> core_;
  RenderPipelineDescriptor desc_;
};

// ----- commands ----------------------------------------------------------------

class VkCommandBufferImpl final : public CommandBuffer {
 public:
  VkCommandBufferImpl(std::shared_ptr<DeviceCore> core, VkCommandBuffer cb, Keepalive keep,
                      std::vector<std::shared_ptr<VkTextureImpl>> textures)
      : core_(std::move(core)), cb(cb), keep(std::move(keep)), textures(std::move(textures)) {}
  ~VkCommandBufferImpl() override {
    // Never submitted: free it now. A submitted one is taken over by the queue.
    if (cb != VK_NULL_HANDLE) core_->free_commands(cb);
  }
  std::shared_ptr<DeviceCore> core_;
  VkCommandBuffer cb;
  Keepalive keep;
  std::vector<std::shared_ptr<VkTextureImpl>> textures;
};

class VkEncoderState {
 public:
  std::shared_ptr<DeviceCore> core;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  Keepalive keep;
  std::vector<std::shared_ptr<VkTextureImpl>> textures;
  bool in_pass = false;
  Status failure;
};

class VkRenderPassImpl final : public RenderPass {
 public:
  VkRenderPassImpl(VkEncoderState* state, std::uint32_t width, std::uint32_t height)
      : s_(state), width_(width), height_(height) {}
  ~VkRenderPassImpl() override { end(); }

  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) override {
    auto& p = static_cast<VkRenderPipelineImpl&>(*pipeline);
    s_->core->vkCmdBindPipeline(s_->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    s_->keep.add(pipeline);
    layout_ = p.layout();
  }
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const std::uint32_t> dynamic_offsets) override {
    if (layout_ == VK_NULL_HANDLE) {
      s_->failure = s_->core->invalid("set_bind_group before set_pipeline");
      return;
    }
    auto& g = static_cast<VkBindGroupImpl&>(*group);
    if (dynamic_offsets.size() != g.dynamic_count) {
      s_->failure = s_->core->invalid("bind group \"" + g.label() + "\" expects " +
                                      std::to_string(g.dynamic_count) + " dynamic offsets");
      return;
    }
    for (std::uint32_t off : dynamic_offsets) {
      if (off % 256 != 0) {
        s_->failure =
            s_->core->invalid("dynamic offset " + std::to_string(off) + " is not a multiple of 256");
        return;
      }
    }
    s_->core->vkCmdBindDescriptorSets(s_->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, index, 1, &g.set,
                                      static_cast<std::uint32_t>(dynamic_offsets.size()),
                                      dynamic_offsets.data());
    s_->keep.add(group);
  }
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                         std::uint64_t) override {
    auto& b = static_cast<VkBufferImpl&>(*buffer);
    VkDeviceSize off = offset;
    s_->core->vkCmdBindVertexBuffers(s_->cb, slot, 1, &b.buffer, &off);
    s_->keep.add(buffer);
  }
  void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::uint64_t) override {
    auto& b = static_cast<VkBufferImpl&>(*buffer);
    s_->core->vkCmdBindIndexBuffer(s_->cb, b.buffer, offset, VK_INDEX_TYPE_UINT16);
    s_->keep.add(buffer);
  }
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override {
    VkRect2D rect{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {w, h}};
    s_->core->vkCmdSetScissor(s_->cb, 0, 1, &rect);
  }
  void clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const Color& c) override {
    if (w == 0 || h == 0) return;
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = 0;
    attachment.clearValue.color.float32[0] = static_cast<float>(c.r);
    attachment.clearValue.color.float32[1] = static_cast<float>(c.g);
    attachment.clearValue.color.float32[2] = static_cast<float>(c.b);
    attachment.clearValue.color.float32[3] = static_cast<float>(c.a);
    VkClearRect rect{{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {w, h}}, 0, 1};
    s_->core->vkCmdClearAttachments(s_->cb, 1, &attachment, 1, &rect);
  }
  void draw(std::uint32_t vc, std::uint32_t ic, std::uint32_t fv, std::uint32_t fi) override {
    s_->core->vkCmdDraw(s_->cb, vc, ic, fv, fi);
  }
  void draw_indexed(std::uint32_t idx, std::uint32_t ic, std::uint32_t fi, std::int32_t bv,
                    std::uint32_t finst) override {
    s_->core->vkCmdDrawIndexed(s_->cb, idx, ic, fi, bv, finst);
  }
  void end() override {
    if (ended_) return;
    ended_ = true;
    s_->core->vkCmdEndRendering(s_->cb);
    s_->core->full_barrier(s_->cb);
    s_->in_pass = false;
  }
  void begin(VkImageView view, const std::optional<Color>& clear) {
    auto color = vk_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    color.imageView = view;
    color.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    color.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    if (clear) {
      color.clearValue.color.float32[0] = static_cast<float>(clear->r);
      color.clearValue.color.float32[1] = static_cast<float>(clear->g);
      color.clearValue.color.float32[2] = static_cast<float>(clear->b);
      color.clearValue.color.float32[3] = static_cast<float>(clear->a);
    }
    auto info = vk_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    info.renderArea = {{0, 0}, {width_, height_}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &color;
    s_->core->full_barrier(s_->cb);
    s_->core->vkCmdBeginRendering(s_->cb, &info);
    // y-up NDC: a negative viewport height puts NDC y = +1 at the top row.
    VkViewport viewport{
        0.0f, static_cast<float>(height_), static_cast<float>(width_), -static_cast<float>(height_), 0.0f,
        1.0f};
    s_->core->vkCmdSetViewport(s_->cb, 0, 1, &viewport);
    VkRect2D scissor{{0, 0}, {width_, height_}};
    s_->core->vkCmdSetScissor(s_->cb, 0, 1, &scissor);
    s_->in_pass = true;
  }

 private:
  VkEncoderState* s_;
  std::uint32_t width_;
  std::uint32_t height_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  bool ended_ = false;
};

class VkCommandEncoderImpl final : public CommandEncoder {
 public:
  explicit VkCommandEncoderImpl(std::shared_ptr<DeviceCore> core, VkCommandBuffer cb) {
    state_.core = std::move(core);
    state_.cb = cb;
  }
  ~VkCommandEncoderImpl() override {
    if (state_.cb != VK_NULL_HANDLE) {
      state_.core->vkEndCommandBuffer(state_.cb);
      state_.core->free_commands(state_.cb);
    }
  }

  std::unique_ptr<RenderPass> begin_render_pass(const std::string&,
                                                const RenderPassColorAttachment& color) override {
    auto& view = static_cast<VkTextureViewImpl&>(*color.view);
    const auto& tex = view.vk_texture();
    auto pass = std::make_unique<VkRenderPassImpl>(&state_, tex->descriptor().size.width,
                                                   tex->descriptor().size.height);
    state_.keep.add(color.view);
    state_.textures.push_back(tex);
    pass->begin(view.view, color.clear);
    return pass;
  }

  void copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                               const std::shared_ptr<Texture>& destination, Extent3d size) override {
    auto src = std::static_pointer_cast<VkTextureImpl>(source);
    auto dst = std::static_pointer_cast<VkTextureImpl>(destination);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {size.width, size.height, 1};
    state_.core->full_barrier(state_.cb);
    state_.core->vkCmdCopyImage(state_.cb, src->image, VK_IMAGE_LAYOUT_GENERAL, dst->image,
                                VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    state_.core->full_barrier(state_.cb);
    state_.textures.push_back(src);
    state_.textures.push_back(dst);
  }

  std::shared_ptr<CommandBuffer> finish() override {
    VkCommandBuffer cb = state_.cb;
    state_.cb = VK_NULL_HANDLE;
    state_.core->vkEndCommandBuffer(cb);
    return std::make_shared<VkCommandBufferImpl>(state_.core, cb, std::move(state_.keep),
                                                 std::move(state_.textures));
  }

 private:
  VkEncoderState state_;
};

// ----- queue ---------------------------------------------------------------------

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

class VkQueueImpl final : public Queue {
 public:
  explicit VkQueueImpl(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  ~VkQueueImpl() override {
    std::lock_guard<std::mutex> lock(mutex_);
    retire(true);
    for (VkFence f : spare_fences_) core_->vkDestroyFence(core_->device, f, nullptr);
  }

  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::uint8_t> data) override {
    auto target = std::static_pointer_cast<VkBufferImpl>(buffer);
    if (offset % 4 != 0 || data.size() % 4 != 0 || offset + data.size() > target->size()) {
      (void)core_->invalid("write_buffer to \"" + target->label() + "\" at " + std::to_string(offset) +
                           " with " + std::to_string(data.size()) + " bytes is misaligned or out of bounds");
      return;
    }
    if ((target->usage() & buffer_usage::COPY_DST) == 0) {
      (void)core_->invalid("write_buffer to \"" + target->label() + "\" without COPY_DST usage");
      return;
    }
    if (data.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto slice = stage(data);
    if (!slice.buffer) return;
    staged_.push_back(
        StagedWrite{std::move(slice.buffer), target, offset, nullptr, {}, slice.offset, data.size()});
  }

  void write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                     std::span<const std::uint8_t> data, std::uint32_t bytes_per_row,
                     Extent3d size) override {
    auto target = std::static_pointer_cast<VkTextureImpl>(texture);
    const auto& d = target->descriptor();
    std::uint32_t bpt = texture_format_bytes_per_texel(d.format);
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
    copy.bufferRowLength = bytes_per_row / bpt;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
    copy.imageExtent = {size.width, size.height, 1};
    const auto bytes = data.first(static_cast<std::size_t>(bytes_per_row) * size.height);
    std::lock_guard<std::mutex> lock(mutex_);
    auto slice = stage(bytes);
    if (!slice.buffer) return;
    copy.bufferOffset = slice.offset;
    staged_.push_back(
        StagedWrite{std::move(slice.buffer), nullptr, 0, target, copy, slice.offset, bytes.size()});
  }

  SubmissionIndex submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return submit_locked(buffers);
  }

  // Records the staged writes and first-use transitions of `textures` into
  // one command buffer; VK_NULL_HANDLE when there is nothing to do.
  VkCommandBuffer prologue(const std::vector<std::shared_ptr<VkTextureImpl>>& textures, Keepalive& keep) {
    std::vector<VkImageMemoryBarrier> transitions;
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
      keep.add(w.staging);
    }
    staged_.clear();
    core_->full_barrier(c);
    core_->vkEndCommandBuffer(c);
    return c;
  }

  SubmissionIndex submit_locked(std::vector<std::shared_ptr<CommandBuffer>>& buffers,
                                const std::vector<std::shared_ptr<VkTextureImpl>>& extra_textures = {},
                                VkSemaphore signal = VK_NULL_HANDLE) {
    // What finished since the last submit gives back its command buffers,
    // fence and kept objects now, not when the ring next runs short.
    retire(false);
    InFlight flight;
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
      cb.cb = VK_NULL_HANDLE;
      for (auto& o : cb.keep.objects) flight.keep.add(std::move(o));
      for (auto& t : cb.textures) flight.keep.add(t);
      cb.keep.objects.clear();
    }
    // The armed read rides behind the commands of every submission that
    // touches its image, so the last one's fence tells it is done.
    bool reads = false;
    if (armed_read_ && std::find(textures.begin(), textures.end(), armed_read_->image) != textures.end()) {
      armed_read_->submission.reset();
      VkCommandBuffer copy = record_read(armed_read_->image, armed_read_->rect, armed_read_->into);
      if (copy != VK_NULL_HANDLE) {
        flight.command_buffers.push_back(copy);
        flight.keep.add(armed_read_->into);
        reads = true;
      }
    }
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
    if (reads) armed_read_->submission = flight.index;
    in_flight_.push_back(std::move(flight));
    return last_index_;
  }

  // Releases finished submissions; with `block`, waits for all of them (or
  // up to `until`).
  void retire(bool block, std::optional<SubmissionIndex> until = std::nullopt) {
    while (!in_flight_.empty()) {
      InFlight& f = in_flight_.front();
      bool must_wait = block && (!until || f.index <= *until);
      VkResult r = must_wait ? core_->vkWaitForFences(core_->device, 1, &f.fence, VK_TRUE, UINT64_MAX)
                             : core_->vkGetFenceStatus(core_->device, f.fence);
      if (r == VK_NOT_READY || r == VK_TIMEOUT) break;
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

  PollResult poll() {
    std::lock_guard<std::mutex> lock(mutex_);
    retire(false);
    return {in_flight_.empty() ? PollStatus::QueueEmpty : PollStatus::WorkPending};
  }

  Status wait(std::optional<SubmissionIndex> index) {
    std::lock_guard<std::mutex> lock(mutex_);
    retire(true, index);
    if (core_->lost) return make_error_static("GPU device lost");
    return ok_status();
  }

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
                const std::shared_ptr<VkBufferImpl>& into) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rect.extent.width == 0 || rect.extent.height == 0) {
      armed_read_.reset();
      return;
    }
    armed_read_ = ArmedRead{image, into, rect, std::nullopt};
  }
  void disarm_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_read_.reset();
  }
  // Disarms the read; when the last submission touching `image` carried
  // the read of exactly `rect` into `into`, waits for that submission and
  // says so. False otherwise (nothing armed, another rectangle, no
  // submission since, a failed submit): the caller reads it itself.
  Result<bool> take_read(const std::shared_ptr<VkTextureImpl>& image, VkRect2D rect,
                         const std::shared_ptr<VkBufferImpl>& into) {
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

  // Moves an acquired swapchain image to the present layout behind every
  // earlier submission, then queues its presentation.
  VkResult present(VkSwapchainKHR swapchain, std::uint32_t index, const std::shared_ptr<VkTextureImpl>& image,
                   VkSemaphore ready) {
    auto cbr = core_->begin_commands();
    if (!cbr) return VK_ERROR_OUT_OF_HOST_MEMORY;
    VkCommandBuffer cb = cbr.value();
    auto b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    b.dstAccessMask = 0;
    b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image->image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    core_->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                0, 0, nullptr, 0, nullptr, 1, &b);
    core_->vkEndCommandBuffer(cb);
    auto wrapper = std::make_shared<VkCommandBufferImpl>(core_, cb, Keepalive{},
                                                         std::vector<std::shared_ptr<VkTextureImpl>>{image});
    std::vector<std::shared_ptr<CommandBuffer>> list{wrapper};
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

  // The ring's share of the device statistics.
  void fill_stats(VulkanDeviceStats& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out.staging_ring_capacity = ring_ ? ring_->space.capacity() : 0;
    out.staging_ring_used_bytes = ring_ ? ring_->space.used() : 0;
    out.staging_ring_grows = ring_grows_;
    out.one_off_staging_buffers = one_off_buffers_;
    out.submissions = submissions_;
  }

 private:
  struct Slice {
    std::shared_ptr<VkBufferImpl> buffer;
    VkDeviceSize offset = 0;
  };

  // Copies `data` into upload memory (the lock is held): the ring when it has
  // room, after giving back what finished submissions held; else a larger
  // ring while the maximum allows; else a staging buffer of its own, freed
  // when its submission has finished. An empty slice when memory ran out
  // (reported as an out-of-memory error).
  Slice stage(std::span<const std::uint8_t> data) {
    // 16 bytes: a multiple of every texel size and of the 4 buffer copies need.
    constexpr std::uint64_t alignment = 16;
    const std::uint64_t size = data.size();
    const auto& options = core_->options;
    // The first write since the last submit: the ring gives back the bytes
    // of finished submissions first, so a ring with nothing in flight starts
    // again at its beginning and the same few pages carry every frame.
    if (staged_.empty()) retire(false);
    auto take = [&]() -> Slice {
      if (!ring_) return {};
      auto offset = ring_->space.take(size, alignment);
      return offset ? Slice{ring_->buffer, *offset} : Slice{};
    };
    Slice slice = take();
    if (!slice.buffer && ring_ && size <= ring_->space.capacity()) {
      retire(false);
      slice = take();
    }
    if (!slice.buffer) {
      std::uint64_t capacity = ring_ ? ring_->space.capacity() * 2 : options.staging_ring_size;
      capacity = std::max<std::uint64_t>(capacity, 4096);
      while (capacity < size) capacity *= 2;
      capacity = std::min(capacity, options.staging_ring_max_size);
      if (size <= capacity && (!ring_ || capacity > ring_->space.capacity())) {
        // The old ring's buffer lives on in the writes and submissions that use it.
        auto buffer =
            std::make_shared<VkBufferImpl>(core_, BufferDescriptor{"daxo staging ring", capacity, 0});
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

  // A command buffer holding a full barrier, the copy of `rect` of
  // `texture` into `into` and the barrier making it visible to the host;
  // VK_NULL_HANDLE when none could be had.
  VkCommandBuffer record_read(const std::shared_ptr<VkTextureImpl>& texture, VkRect2D rect,
                              const std::shared_ptr<VkBufferImpl>& into) {
    auto cbr = core_->begin_commands();
    if (!cbr) return VK_NULL_HANDLE;
    VkCommandBuffer cb = cbr.value();
    core_->full_barrier(cb);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {rect.offset.x, rect.offset.y, 0};
    copy.imageExtent = {rect.extent.width, rect.extent.height, 1};
    core_->vkCmdCopyImageToBuffer(cb, texture->image, VK_IMAGE_LAYOUT_GENERAL, into->buffer, 1, &copy);
    auto host = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    core_->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0,
                                nullptr, 0, nullptr);
    core_->vkEndCommandBuffer(cb);
    return cb;
  }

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

Status VkQueueImpl::read_rect(const std::shared_ptr<VkTextureImpl>& texture, VkRect2D rect,
                              const std::shared_ptr<VkBufferImpl>& into) {
  VkCommandBuffer cb = record_read(texture, rect, into);
  if (cb == VK_NULL_HANDLE) return make_error_static("no command buffer for a read-back");
  Keepalive keep;
  keep.add(into);
  auto wrapper = std::make_shared<VkCommandBufferImpl>(core_, cb, std::move(keep),
                                                       std::vector<std::shared_ptr<VkTextureImpl>>{texture});
  std::vector<std::shared_ptr<CommandBuffer>> list{wrapper};
  SubmissionIndex index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = submit_locked(list);
  }
  return wait(index);
}

Result<std::vector<std::uint8_t>> VkQueueImpl::read_back(const std::shared_ptr<VkTextureImpl>& texture) {
  const auto& d = texture->descriptor();
  std::uint32_t bpt = texture_format_bytes_per_texel(d.format);
  if (bpt != 4 && bpt != 1) return core_->invalid("read-back of \"" + d.label + "\" needs an 8-bit format");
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
      out[i * 4] = src[i];
      out[i * 4 + 1] = 0;
      out[i * 4 + 2] = 0;
      out[i * 4 + 3] = 255;
    } else if (bgra) {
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

// ----- device ------------------------------------------------------------------

class VkDeviceImpl final : public Device {
 public:
  VkDeviceImpl(std::shared_ptr<DeviceCore> core, Limits limits)
      : core_(std::move(core)), limits_(limits), queue_(std::make_shared<VkQueueImpl>(core_)) {}
  ~VkDeviceImpl() override { (void)queue_->wait(std::nullopt); }

  const Limits& limits() const override { return limits_; }
  std::shared_ptr<Queue> queue() override { return queue_; }

  Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& d) override {
    if (d.size == 0 || d.size > limits_.max_buffer_size) {
      return core_->invalid("buffer \"" + d.label + "\" has size " + std::to_string(d.size));
    }
    if ((d.usage & buffer_usage::MAP_READ) != 0) return core_->invalid("mapped buffers are not supported");
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (d.usage & buffer_usage::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (d.usage & buffer_usage::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (d.usage & buffer_usage::UNIFORM) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    auto buffer = std::make_shared<VkBufferImpl>(core_, d);
    auto st = buffer->init(usage, false);
    if (!st) return st.error();
    return std::shared_ptr<Buffer>(std::move(buffer));
  }

  Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& d) override {
    if (d.size.width == 0 || d.size.height == 0 || d.size.width > limits_.max_texture_dimension_2d ||
        d.size.height > limits_.max_texture_dimension_2d || d.size.depth_or_array_layers != 1 ||
        d.sample_count != 1 || d.mip_level_count == 0 || to_vk(d.format) == VK_FORMAT_UNDEFINED) {
      return core_->invalid("texture \"" + d.label + "\" has an unsupported descriptor");
    }
    for (TextureFormat vf : d.view_formats) {
      if (vf != d.format && texture_format_srgb_form(d.format) != vf &&
          texture_format_srgb_form(vf) != d.format) {
        return core_->invalid("texture \"" + d.label + "\" lists an incompatible view format");
      }
    }
    auto texture = std::make_shared<VkTextureImpl>(core_, d);
    auto st = texture->init();
    if (!st) return st.error();
    return std::shared_ptr<Texture>(std::move(texture));
  }

  Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& d) override {
    auto sampler = std::make_shared<VkSamplerImpl>(core_, d);
    auto info = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = d.mag_filter == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = d.min_filter == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode = d.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                            : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = to_vk(d.address_mode_u);
    info.addressModeV = to_vk(d.address_mode_v);
    info.addressModeW = to_vk(d.address_mode_w);
    info.minLod = d.lod_min_clamp;
    info.maxLod = d.lod_max_clamp;
    info.anisotropyEnable = VK_FALSE;
    info.maxAnisotropy = 1.0f;
    VkResult r = core_->vkCreateSampler(core_->device, &info, nullptr, &sampler->sampler);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreateSampler");
    return std::shared_ptr<Sampler>(std::move(sampler));
  }

  Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(
      const BindGroupLayoutDescriptor& d) override {
    auto layout = std::make_shared<VkBindGroupLayoutImpl>(core_, d);
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const auto& e : d.entries) {
      VkDescriptorSetLayoutBinding b{};
      b.binding = e.binding;
      b.descriptorType = descriptor_type(e);
      b.descriptorCount = 1;
      if (e.visibility & shader_stage::VERTEX) b.stageFlags |= VK_SHADER_STAGE_VERTEX_BIT;
      if (e.visibility & shader_stage::FRAGMENT) b.stageFlags |= VK_SHADER_STAGE_FRAGMENT_BIT;
      bindings.push_back(b);
    }
    auto info =
        vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkResult r = core_->vkCreateDescriptorSetLayout(core_->device, &info, nullptr, &layout->layout);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreateDescriptorSetLayout");
    return std::shared_ptr<BindGroupLayout>(std::move(layout));
  }

  Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& d) override {
    if (!d.layout) return core_->invalid("bind group \"" + d.label + "\" has no layout");
    auto& layout = static_cast<VkBindGroupLayoutImpl&>(*d.layout);
    const auto& layout_entries = layout.descriptor().entries;
    if (layout_entries.size() != d.entries.size()) {
      return core_->invalid("bind group \"" + d.label + "\" does not match its layout's entry count");
    }
    auto group = std::make_shared<VkBindGroupImpl>(core_, d.label);
    group->resources.add(d.layout);
    std::vector<VkDescriptorPoolSize> sizes;
    for (const auto& e : layout_entries) {
      sizes.push_back({descriptor_type(e), 1});
      if (e.has_dynamic_offset) ++group->dynamic_count;
    }
    auto pool_info = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    VkResult r = core_->vkCreateDescriptorPool(core_->device, &pool_info, nullptr, &group->pool);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreateDescriptorPool");
    auto alloc = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = group->pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout.layout;
    r = core_->vkAllocateDescriptorSets(core_->device, &alloc, &group->set);
    if (r != VK_SUCCESS) return core_->fail(r, "vkAllocateDescriptorSets");

    std::vector<VkWriteDescriptorSet> writes;
    std::deque<VkDescriptorBufferInfo> buffer_infos;
    std::deque<VkDescriptorImageInfo> image_infos;
    for (const auto& e : d.entries) {
      auto le = std::find_if(layout_entries.begin(), layout_entries.end(),
                             [&](const BindGroupLayoutEntry& l) { return l.binding == e.binding; });
      if (le == layout_entries.end()) {
        return core_->invalid("bind group \"" + d.label + "\" binds " + std::to_string(e.binding) +
                              ", which its layout lacks");
      }
      auto w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      w.dstSet = group->set;
      w.dstBinding = e.binding;
      w.descriptorCount = 1;
      w.descriptorType = descriptor_type(*le);
      switch (le->kind) {
        case BindingKind::UniformBuffer: {
          if (!e.buffer || (e.buffer->usage() & buffer_usage::UNIFORM) == 0) {
            return core_->invalid("bind group \"" + d.label + "\" needs a uniform buffer at binding " +
                                  std::to_string(e.binding));
          }
          std::uint64_t size = e.size == 0 ? e.buffer->size() - e.offset : e.size;
          if (size < le->min_binding_size || e.offset + size > e.buffer->size()) {
            return core_->invalid("bind group \"" + d.label + "\" binding size " + std::to_string(size) +
                                  " is out of range");
          }
          buffer_infos.push_back({static_cast<VkBufferImpl&>(*e.buffer).buffer, e.offset, size});
          w.pBufferInfo = &buffer_infos.back();
          group->resources.add(e.buffer);
          break;
        }
        case BindingKind::SampledTexture: {
          if (!e.texture_view) return core_->invalid("bind group \"" + d.label + "\" needs a texture view");
          image_infos.push_back({VK_NULL_HANDLE, static_cast<VkTextureViewImpl&>(*e.texture_view).view,
                                 VK_IMAGE_LAYOUT_GENERAL});
          w.pImageInfo = &image_infos.back();
          group->resources.add(e.texture_view);
          break;
        }
        case BindingKind::FilteringSampler: {
          if (!e.sampler) return core_->invalid("bind group \"" + d.label + "\" needs a sampler");
          image_infos.push_back(
              {static_cast<VkSamplerImpl&>(*e.sampler).sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
          w.pImageInfo = &image_infos.back();
          group->resources.add(e.sampler);
          break;
        }
      }
      writes.push_back(w);
    }
    core_->vkUpdateDescriptorSets(core_->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0,
                                  nullptr);
    return std::shared_ptr<BindGroup>(std::move(group));
  }

  Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(const PipelineLayoutDescriptor& d) override {
    auto layout = std::make_shared<VkPipelineLayoutImpl>(core_, d.label);
    std::vector<VkDescriptorSetLayout> sets;
    for (const auto& g : d.bind_group_layouts) sets.push_back(static_cast<VkBindGroupLayoutImpl&>(*g).layout);
    layout->groups = d.bind_group_layouts;
    auto info = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    VkResult r = core_->vkCreatePipelineLayout(core_->device, &info, nullptr, &layout->layout);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreatePipelineLayout");
    return std::shared_ptr<PipelineLayout>(std::move(layout));
  }

  Result<std::shared_ptr<ShaderModule>> create_shader_module(const ShaderModuleDescriptor& d) override {
    auto module = std::make_shared<VkShaderModuleImpl>(core_, d.label, d.output_target_is_srgb);
    for (const auto& e : d.entries) {
      if (e.spirv.empty())
        return core_->invalid("shader \"" + d.label + "\" entry " + e.name + " has no SPIR-V");
      auto info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      info.codeSize = e.spirv.size_bytes();
      info.pCode = e.spirv.data();
      VkShaderModule m = VK_NULL_HANDLE;
      VkResult r = core_->vkCreateShaderModule(core_->device, &info, nullptr, &m);
      if (r != VK_SUCCESS) return core_->fail(r, "vkCreateShaderModule");
      module->entries[e.name] = {m, e.vertex};
    }
    return std::shared_ptr<ShaderModule>(std::move(module));
  }

  Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(const RenderPipelineDescriptor& d) override {
    if (!d.layout || !d.vertex_module || !d.fragment_module ||
        d.buffers.size() > limits_.max_vertex_buffers) {
      return core_->invalid("render pipeline \"" + d.label + "\" is incomplete");
    }
    auto& vm = static_cast<VkShaderModuleImpl&>(*d.vertex_module);
    auto& fm = static_cast<VkShaderModuleImpl&>(*d.fragment_module);
    auto vi = vm.entries.find(d.vertex_entry);
    auto fi = fm.entries.find(d.fragment_entry);
    if (vi == vm.entries.end() || !vi->second.vertex || fi == fm.entries.end() || fi->second.vertex) {
      return core_->invalid("render pipeline \"" + d.label + "\" names an unknown entry point");
    }
    VkBool32 srgb_v = vm.output_target_is_srgb ? VK_TRUE : VK_FALSE;
    VkBool32 srgb_f = fm.output_target_is_srgb ? VK_TRUE : VK_FALSE;
    VkSpecializationMapEntry spec_entry{0, 0, sizeof(VkBool32)};
    VkSpecializationInfo spec_v{1, &spec_entry, sizeof(VkBool32), &srgb_v};
    VkSpecializationInfo spec_f{1, &spec_entry, sizeof(VkBool32), &srgb_f};
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] =
        vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vi->second.module;
    stages[0].pName = "main";
    stages[0].pSpecializationInfo = &spec_v;
    stages[1] =
        vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fi->second.module;
    stages[1].pName = "main";
    stages[1].pSpecializationInfo = &spec_f;

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (std::uint32_t slot = 0; slot < d.buffers.size(); ++slot) {
      const auto& b = d.buffers[slot];
      if (b.array_stride > limits_.max_vertex_buffer_array_stride) {
        return core_->invalid("render pipeline \"" + d.label + "\" has a vertex stride above the limit");
      }
      bindings.push_back({slot, static_cast<std::uint32_t>(b.array_stride),
                          b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                  : VK_VERTEX_INPUT_RATE_VERTEX});
      for (const auto& a : b.attributes) {
        attributes.push_back(
            {a.shader_location, slot,
             a.format == VertexFormat::Float32x2 ? VK_FORMAT_R32G32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT,
             static_cast<std::uint32_t>(a.offset)});
      }
    }
    if (attributes.size() > limits_.max_vertex_attributes) {
      return core_->invalid("render pipeline \"" + d.label + "\" has too many vertex attributes");
    }
    auto vertex_input = vk_struct<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertex_input.pVertexBindingDescriptions = bindings.data();
    vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertex_input.pVertexAttributeDescriptions = attributes.data();
    auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = d.topology == PrimitiveTopology::TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                                       : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport =
        vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample = vk_struct<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    if (d.blend) {
      blend.blendEnable = VK_TRUE;
      blend.srcColorBlendFactor = to_vk(d.blend->color.src_factor);
      blend.dstColorBlendFactor = to_vk(d.blend->color.dst_factor);
      blend.colorBlendOp = VK_BLEND_OP_ADD;
      blend.srcAlphaBlendFactor = to_vk(d.blend->alpha.src_factor);
      blend.dstAlphaBlendFactor = to_vk(d.blend->alpha.dst_factor);
      blend.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    auto blend_state = vk_struct<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend_state.attachmentCount = 1;
    blend_state.pAttachments = &blend;
    VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic =
        vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    VkFormat color_format = to_vk(d.color_format);
    auto rendering =
        vk_struct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &color_format;

    auto info = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend_state;
    info.pDynamicState = &dynamic;
    info.layout = static_cast<VkPipelineLayoutImpl&>(*d.layout).layout;
    auto pipeline = std::make_shared<VkRenderPipelineImpl>(core_, d);
    VkResult r = core_->vkCreateGraphicsPipelines(core_->device, VK_NULL_HANDLE, 1, &info, nullptr,
                                                  &pipeline->pipeline);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreateGraphicsPipelines");
    return std::shared_ptr<RenderPipeline>(std::move(pipeline));
  }

  std::unique_ptr<CommandEncoder> create_command_encoder(const std::string&) override {
    auto cb = core_->begin_commands();
    if (!cb) return nullptr;
    return std::make_unique<VkCommandEncoderImpl>(core_, cb.value());
  }

  void set_uncaptured_error_handler(UncapturedErrorHandler handler) override {
    std::lock_guard<std::mutex> lock(core_->callback_mutex);
    core_->error_handler = std::move(handler);
  }
  void set_device_lost_callback(DeviceLostCallback callback) override {
    std::lock_guard<std::mutex> lock(core_->callback_mutex);
    core_->lost_callback = std::move(callback);
  }

  const std::shared_ptr<DeviceCore>& core() const { return core_; }
  const std::shared_ptr<VkQueueImpl>& vk_queue() const { return queue_; }

  PollResult poll() override { return queue_->poll(); }
  Status wait(std::optional<SubmissionIndex> submission) override { return queue_->wait(submission); }

  Result<std::vector<std::uint8_t>> read_texture_rgba8(const std::shared_ptr<Texture>& texture) override {
    return queue_->read_back(std::static_pointer_cast<VkTextureImpl>(texture));
  }

 private:
  std::shared_ptr<DeviceCore> core_;
  Limits limits_;
  std::shared_ptr<VkQueueImpl> queue_;
};

// ----- validation layer ------------------------------------------------------

std::mutex& validation_log_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
// Every message of the layer since the last take, process-wide.
std::vector<std::string>& validation_log() {
  static auto* v = new std::vector<std::string>();
  return *v;
}

// Receives the layer's messages for one instance: each goes to stderr, to the
// process-wide log and, as a validation error, to the instance's live devices.
struct ValidationSink {
  std::mutex mutex;
  std::vector<std::weak_ptr<DeviceCore>> devices;

  void add(const std::shared_ptr<DeviceCore>& device) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(devices, [](const std::weak_ptr<DeviceCore>& d) { return d.expired(); });
    devices.push_back(device);
  }

  void deliver(std::string message) {
    std::fprintf(stderr, "daxo GPU validation: %s\n", message.c_str());
    {
      std::lock_guard<std::mutex> lock(validation_log_mutex());
      validation_log().push_back(message);
    }
    std::vector<std::shared_ptr<DeviceCore>> live;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& d : devices) {
        if (auto device = d.lock()) live.push_back(std::move(device));
      }
    }
    for (const auto& device : live) device->report(ErrorKind::Validation, message);
  }
};

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                     void* user) {
  std::string text =
      (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0 ? "error: " : "warning: ";
  text += data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)";
  static_cast<ValidationSink*>(user)->deliver(std::move(text));
  return VK_FALSE;  // the call goes on as it would without the layer
}

VkDebugUtilsMessengerCreateInfoEXT validation_messenger_info(ValidationSink* sink) {
  auto info =
      vk_struct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType =
      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  info.pfnUserCallback = on_validation_message;
  info.pUserData = sink;
  return info;
}

struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  VulkanOptions options;
  // Set when the validation layer is on; outlives the instance (its
  // messages during vkDestroyInstance still arrive).
  std::shared_ptr<ValidationSink> validation;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PFN_vkDestroyDebugUtilsMessengerEXT vkDestroyDebugUtilsMessengerEXT = nullptr;
#define DAXO_DECLARE(name) PFN_##name name = nullptr;
  DAXO_VK_INSTANCE_FUNCS(DAXO_DECLARE)
  DAXO_VK_SURFACE_FUNCS(DAXO_DECLARE)
#undef DAXO_DECLARE
  PFN_daxoCreateXlibSurface vkCreateXlibSurfaceKHR = nullptr;
  PFN_daxoCreateWaylandSurface vkCreateWaylandSurfaceKHR = nullptr;
  ~InstanceCore() {
    if (messenger != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    if (instance != VK_NULL_HANDLE && vkDestroyInstance != nullptr) vkDestroyInstance(instance, nullptr);
  }
};

// ----- window surfaces ----------------------------------------------------------

VkPhysicalDevice adapter_physical(const Adapter& adapter);

std::optional<TextureFormat> from_vk(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8G8B8A8_UNORM:
      return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB:
      return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM:
      return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB:
      return TextureFormat::Bgra8UnormSrgb;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      return TextureFormat::Rgba16Float;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
      return TextureFormat::Rgb10a2Unorm;
    default:
      return std::nullopt;
  }
}

std::optional<PresentMode> from_vk(VkPresentModeKHR m) {
  switch (m) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
      return PresentMode::Immediate;
    case VK_PRESENT_MODE_MAILBOX_KHR:
      return PresentMode::Mailbox;
    case VK_PRESENT_MODE_FIFO_KHR:
      return PresentMode::Fifo;
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
      return PresentMode::FifoRelaxed;
    default:
      return std::nullopt;
  }
}

VkPresentModeKHR to_vk(PresentMode m) {
  switch (m) {
    case PresentMode::Immediate:
    case PresentMode::AutoNoVsync:
      return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::Mailbox:
      return VK_PRESENT_MODE_MAILBOX_KHR;
    case PresentMode::FifoRelaxed:
      return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    case PresentMode::Fifo:
    case PresentMode::AutoVsync:
      return VK_PRESENT_MODE_FIFO_KHR;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkCompositeAlphaFlagBitsKHR to_vk(CompositeAlphaMode m, VkCompositeAlphaFlagsKHR supported) {
  switch (m) {
    case CompositeAlphaMode::Opaque:
      return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    case CompositeAlphaMode::PreMultiplied:
      return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::PostMultiplied:
      return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::Inherit:
      return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    case CompositeAlphaMode::Auto:
      break;
  }
  for (auto bit : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                   VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
    if (supported & bit) return bit;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// Picks the extent of a new swapchain: the surface's own, or, when it reports
// 0xFFFFFFFF (the window takes what it is given), the configured size clamped
// to the surface's limits.
VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height) {
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  return {std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
          std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

// Presentation of a software device's pictures to an X11 window without a
// swapchain: the surface keeps the picture in an image of its own and a
// present puts only the rectangle that changed on the window (PutImage on a
// connection of its own). A swapchain of a CPU device sends the whole window
// through the X socket every frame, however little changed.
class X11HostPresenter {
 public:
  // A presenter for the window, or none when the window's server, visual or
  // pixel layout is not one it can put 32-bit BGRX pixels to.
  static std::unique_ptr<X11HostPresenter> open(void* display, unsigned long window) {
    if (display == nullptr || window == 0) return nullptr;
    const char* name = XDisplayString(static_cast<_XDisplay*>(display));
    xcb_connection_t* c = xcb_connect(name, nullptr);
    if (c == nullptr) return nullptr;
    auto out = std::unique_ptr<X11HostPresenter>(new X11HostPresenter(c, static_cast<xcb_window_t>(window)));
    if (xcb_connection_has_error(c) || !out->check_layout()) return nullptr;
    // Exposures tell that the server dropped part of the window's picture.
    const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
    xcb_void_cookie_t selected = xcb_change_window_attributes_checked(c, out->window_, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* e = xcb_request_check(c, selected)) {
      std::free(e);
      return nullptr;
    }
    out->gc_ = xcb_generate_id(c);
    xcb_void_cookie_t made = xcb_create_gc_checked(c, out->gc_, out->window_, 0, nullptr);
    if (xcb_generic_error_t* e = xcb_request_check(c, made)) {
      std::free(e);
      out->gc_ = 0;
      return nullptr;
    }
    // Request length in 4-byte units (big requests included).
    out->max_request_bytes_ = static_cast<std::uint64_t>(xcb_get_maximum_request_length(c)) * 4;
    return out;
  }

  ~X11HostPresenter() {
    if (gc_ != 0) xcb_free_gc(connection_, gc_);
    xcb_disconnect(connection_);
  }
  X11HostPresenter(const X11HostPresenter&) = delete;
  X11HostPresenter& operator=(const X11HostPresenter&) = delete;

  // The window's size now, by a round trip; every exposure the server made
  // before it is noted for `take_exposed` (the program's own connection may
  // already have seen one and asked for the frame being acquired). None
  // when the server does not answer.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size() {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    read_events();
    if (geometry == nullptr) return std::nullopt;
    const std::pair<std::uint32_t, std::uint32_t> size{geometry->width, geometry->height};
    std::free(geometry);
    return size;
  }

  // Whether the window was exposed since the last call, as far as the
  // events read so far tell: those before the last round trip (the size
  // asked at acquire, the end of the last put) and any that came since.
  bool take_exposed() {
    read_events();
    return std::exchange(exposed_, false);
  }

  // Puts `width` × `height` pixels (rows packed, 4 bytes a pixel) at (x, y).
  bool put(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, const std::uint8_t* rows) {
    if (xcb_connection_has_error(connection_)) return false;
    const std::uint64_t row_bytes = std::uint64_t{width} * 4;
    constexpr std::uint64_t kHeader = 24;  // the PutImage request's fixed part
    if (row_bytes == 0 || max_request_bytes_ <= kHeader + row_bytes) return false;
    const std::uint64_t rows_per_request =
        std::min<std::uint64_t>((max_request_bytes_ - kHeader) / row_bytes, 0xFFFF);
    for (std::uint32_t done = 0; done < height;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_per_request, height - done));
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(n), static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y + done), 0, depth_, static_cast<std::uint32_t>(row_bytes * n),
                    rows + row_bytes * done);
      done += n;
    }
    // Handled before the present returns: the program's other connection
    // (reading the window, mapping it) is then ordered after the picture.
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const bool handled = reply != nullptr;
    std::free(reply);
    read_events();
    return handled;
  }

 private:
  X11HostPresenter(xcb_connection_t* c, xcb_window_t w) : connection_(c), window_(w) {}

  // Takes the events that have arrived, without waiting.
  void read_events() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(connection_)) {
      if ((ev->response_type & 0x7f) == XCB_EXPOSE) exposed_ = true;
      std::free(ev);
    }
  }

  // A 24-bit colour window with 8-bit red, green and blue at bits
  // 16, 8 and 0 of 32-bit little-endian pixels: the bytes of BGRA8.
  bool check_layout() {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr);
    bool fits = geometry != nullptr && attributes != nullptr && geometry->depth == 24;
    const xcb_visualid_t visual = attributes ? attributes->visual : 0;
    if (geometry) depth_ = geometry->depth;
    std::free(geometry);
    std::free(attributes);
    if (!fits) return false;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool format_fits = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
      if (f.data->depth == 24) format_fits = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    }
    if (!format_fits) return false;
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
      for (auto d = xcb_screen_allowed_depths_iterator(screen.data); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
          if (v.data->visual_id != visual) continue;
          // Direct colour as a swapchain's image would take it: the same
          // pixel values reach the window either way.
          const bool colour = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                              v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
          return d.data->depth == 24 && colour &&
                 v.data->red_mask == 0xFF0000u && v.data->green_mask == 0xFF00u && v.data->blue_mask == 0xFFu;
        }
      }
    }
    return false;
  }

  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_gcontext_t gc_ = 0;
  std::uint8_t depth_ = 0;
  std::uint64_t max_request_bytes_ = 0;
  bool exposed_ = false;
};

// Whether a CPU device presents to X11 windows through the host presenter:
// yes unless DAXO_VULKAN_X11_PRESENT is "swapchain".
bool host_present_wanted() {
  const char* v = std::getenv("DAXO_VULKAN_X11_PRESENT");
  return v == nullptr || std::string_view(v) != "swapchain";
}

class VkWindowSurface;

// The host presenter's one image: present sends what changed.
class VkHostTexture final : public SurfaceTexture {
 public:
  VkHostTexture(std::shared_ptr<VkWindowSurface> owner, std::shared_ptr<VkTextureImpl> tex, std::uint64_t build)
      : owner_(std::move(owner)), texture_(std::move(tex)), build_(build) {}
  ~VkHostTexture() override { drop_unpresented(); }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  bool suboptimal() const override { return false; }
  // The one image of the configuration: it holds the last frame drawn.
  bool keeps_contents() const override { return true; }
  void present() override;
  void drop_unpresented() override;
  void set_damage(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;

 private:
  std::shared_ptr<VkWindowSurface> owner_;
  std::shared_ptr<VkTextureImpl> texture_;
  std::uint64_t build_;
  std::optional<VkRect2D> damage_;
  bool done_ = false;
};

class VkSwapchainTexture final : public SurfaceTexture {
 public:
  VkSwapchainTexture(std::shared_ptr<VkWindowSurface> owner, std::uint32_t index,
                     std::shared_ptr<VkTextureImpl> tex, bool suboptimal)
      : owner_(std::move(owner)), index_(index), texture_(std::move(tex)), suboptimal_(suboptimal) {}
  ~VkSwapchainTexture() override { drop_unpresented(); }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  bool suboptimal() const override { return suboptimal_; }
  void present() override;
  void drop_unpresented() override;

 private:
  std::shared_ptr<VkWindowSurface> owner_;
  std::uint32_t index_;
  std::shared_ptr<VkTextureImpl> texture_;
  bool suboptimal_;
  bool done_ = false;
};

class VkWindowSurface final : public Surface, public std::enable_shared_from_this<VkWindowSurface> {
 public:
  // `x_display`/`x_window`: the X11 window of an Xlib surface (none for
  // Wayland), for the host presenter.
  VkWindowSurface(std::shared_ptr<InstanceCore> instance, VkSurfaceKHR surface, void* x_display = nullptr,
                  unsigned long x_window = 0)
      : instance_(std::move(instance)), surface_(surface), x_display_(x_display), x_window_(x_window) {}
  ~VkWindowSurface() override {
    release_swapchain();
    release_host();
    instance_->vkDestroySurfaceKHR(instance_->instance, surface_, nullptr);
  }

  // Whether frames go through the host presenter (a CPU device on X11).
  bool presents_from_host() {
    std::lock_guard<std::mutex> lock(host_mutex_);
    return host_image_ != nullptr;
  }

  VkSurfaceKHR handle() const { return surface_; }
  const std::shared_ptr<InstanceCore>& instance() const { return instance_; }

  SurfaceCapabilities capabilities(const Adapter& adapter) const override {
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

  Status configure(Device& device, const SurfaceConfiguration& configuration) override;
  const std::optional<SurfaceConfiguration>& configuration() const override { return configuration_; }
  Status set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) override {
    if (!configuration_) return make_error_static("surface is not configured");
    SurfaceConfiguration next = *configuration_;
    next.present_mode = mode;
    next.desired_maximum_frame_latency = frame_latency;
    return configure(device, next);
  }
  AcquireResult acquire() override;

  void present_image(std::uint32_t index, const std::shared_ptr<VkTextureImpl>& image) {
    if (!core_ || !queue_) return;
    VkResult r = queue_->present(swapchain_, index, image, ready_[index]);
    if (r == VK_ERROR_DEVICE_LOST) core_->report_lost("vkQueuePresentKHR failed: VK_ERROR_DEVICE_LOST");
  }
  // The host presenter's present: reads back what changed (everything after
  // a configuration, a dropped frame or an exposure) and puts it on the
  // window. The read rides in the frame's own submission when the frame
  // said what changed before submitting (`damage_host`). An image of
  // an earlier configuration shows nothing.
  void present_host(std::uint64_t build, std::optional<VkRect2D> damage) {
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
    host_full_ = !host_->put(static_cast<std::uint32_t>(rect.offset.x), static_cast<std::uint32_t>(rect.offset.y),
                             rect.extent.width, rect.extent.height, host_buffer_->mapped());
    // Exposed while the rectangle was on its way: the whole picture now.
    if (host_full_ || !host_->take_exposed()) return;
    const VkRect2D whole{{0, 0}, {configuration_->width, configuration_->height}};
    host_full_ = !queue_->read_rect(host_image_, whole, host_buffer_) ||
                 !host_->put(0, 0, whole.extent.width, whole.extent.height, host_buffer_->mapped());
  }
  // What the held host image's frame changed, told before the present: the
  // read-back of that rectangle is armed for the frame's submission.
  void damage_host(std::uint64_t build, VkRect2D damage) {
    std::lock_guard<std::mutex> lock(host_mutex_);
    if (build != host_build_ || !host_image_ || !configuration_) return;
    queue_->arm_read(host_image_, host_read_rect(damage), host_buffer_);
  }
  // A host image given back unshown: the window no longer shows what the
  // image holds, so the next present sends everything.
  void drop_host(std::uint64_t build) {
    std::lock_guard<std::mutex> lock(host_mutex_);
    if (build != host_build_) return;
    host_held_ = false;
    host_full_ = true;
    if (queue_) queue_->disarm_read();
  }
  VulkanHostPresentCounts host_put_counts() {
    std::lock_guard<std::mutex> lock(host_mutex_);
    return {host_presents_, host_put_pixels_, host_folded_reads_};
  }

  void drop_image(std::uint32_t) {
    // Vulkan cannot hand an acquired image back without presenting it; it
    // stays acquired until the swapchain is rebuilt, which the next acquire
    // does (else, once every image was dropped, each acquire times out).
    // The drop may come from another thread than the acquires (a frame
    // handed to the UI thread and discarded there).
    dropped_.fetch_add(1, std::memory_order_release);
  }

 private:
  void release_swapchain() {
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
  // The rectangle of the host image a present sends (the host lock is
  // held): the damage cut to the image, or all of it when no damage is
  // known or the window must be sent whole.
  VkRect2D host_read_rect(std::optional<VkRect2D> damage) const {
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

  void release_host() {
    std::lock_guard<std::mutex> lock(host_mutex_);
    if (queue_) queue_->disarm_read();
    if (core_ && host_image_) core_->vkDeviceWaitIdle(core_->device);
    host_image_.reset();
    host_buffer_.reset();
    host_held_ = false;
    ++host_build_;
  }

  bool cpu_device(VkPhysicalDevice pd) const {
    VkPhysicalDeviceProperties props{};
    instance_->vkGetPhysicalDeviceProperties(pd, &props);
    return props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  }

  // The host presenter's image and read-back buffer at the window's size.
  Status build_host(const std::shared_ptr<DeviceCore>& core, const std::shared_ptr<VkQueueImpl>& queue,
                    const SurfaceConfiguration& c, VkPhysicalDevice pd) {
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
        core, BufferDescriptor{"daxo window picture read-back", std::uint64_t{extent.width} * extent.height * 4, 0});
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
               const SurfaceConfiguration& c, VkPhysicalDevice pd) {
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
};

Status VkWindowSurface::configure(Device& device, const SurfaceConfiguration& configuration) {
  auto* vk = dynamic_cast<VkDeviceImpl*>(&device);
  if (vk == nullptr) return make_error_static("the surface belongs to another GPU back end");
  return build(vk->core(), vk->vk_queue(), configuration, vk->core()->physical);
}

void VkSwapchainTexture::present() {
  if (done_) return;
  done_ = true;
  owner_->present_image(index_, texture_);
}

void VkSwapchainTexture::drop_unpresented() {
  if (done_) return;
  done_ = true;
  owner_->drop_image(index_);
}

void VkHostTexture::present() {
  if (done_) return;
  done_ = true;
  owner_->present_host(build_, damage_);
}

void VkHostTexture::set_damage(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  damage_ = VkRect2D{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {width, height}};
  if (!done_) owner_->damage_host(build_, *damage_);
}

void VkHostTexture::drop_unpresented() {
  if (done_) return;
  done_ = true;
  owner_->drop_host(build_);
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
    return {AcquireStatus::Success, std::make_shared<VkHostTexture>(shared_from_this(), host_image_, host_build_)};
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

// ----- instance and adapters --------------------------------------------------------

DeviceType to_device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

Limits limits_of(const VkPhysicalDeviceLimits& l) {
  Limits out;
  out.max_texture_dimension_2d = l.maxImageDimension2D;
  out.max_bind_groups = l.maxBoundDescriptorSets;
  out.max_dynamic_uniform_buffers_per_pipeline_layout = l.maxDescriptorSetUniformBuffersDynamic;
  out.max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages;
  out.max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers;
  out.max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers;
  out.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
  out.min_uniform_buffer_offset_alignment = static_cast<std::uint32_t>(l.minUniformBufferOffsetAlignment);
  out.max_vertex_buffers = l.maxVertexInputBindings;
  out.max_vertex_attributes = l.maxVertexInputAttributes;
  out.max_vertex_buffer_array_stride = l.maxVertexInputBindingStride;
  out.max_inter_stage_shader_components = std::min(l.maxVertexOutputComponents, l.maxFragmentInputComponents);
  out.max_color_attachments = l.maxColorAttachments;
  out.max_buffer_size = std::numeric_limits<std::uint32_t>::max();
  return out;
}

class VkAdapterImpl final : public Adapter {
 public:
  VkAdapterImpl(std::shared_ptr<InstanceCore> instance, VkPhysicalDevice physical, AdapterInfo info,
                Limits limits, std::uint32_t queue_family)
      : instance_(std::move(instance)),
        physical_(physical),
        info_(std::move(info)),
        limits_(limits),
        queue_family_(queue_family) {}

  const AdapterInfo& info() const override { return info_; }
  const Limits& limits() const override { return limits_; }
  bool is_surface_supported(const Surface& surface) const override {
    if (dynamic_cast<const HeadlessSurface*>(&surface) != nullptr) return true;
    const auto* window = dynamic_cast<const VkWindowSurface*>(&surface);
    if (window == nullptr || window->instance() != instance_) return false;
    VkBool32 supported = VK_FALSE;
    instance_->vkGetPhysicalDeviceSurfaceSupportKHR(physical_, queue_family_, window->handle(), &supported);
    return supported == VK_TRUE;
  }
  VkPhysicalDevice physical() const { return physical_; }
  std::uint32_t queue_family() const { return queue_family_; }

  std::unique_ptr<Request<std::shared_ptr<Device>>> request_device(
      const DeviceDescriptor& descriptor) override {
    return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(open(descriptor));
  }

 private:
  Result<std::shared_ptr<Device>> open(const DeviceDescriptor& descriptor) {
    auto missing = limits_shortfall(limits_, descriptor.required_limits);
    if (!missing.empty()) {
      std::string text = "adapter \"" + info_.name + "\" does not meet the required limits:";
      for (const auto& m : missing) text += " " + m;
      return make_error_owned(std::move(text));
    }
    auto core = std::make_shared<DeviceCore>();
    core->instance = instance_->instance;
    core->instance_owner = instance_;
    core->physical = physical_;
    core->queue_family = queue_family_;
    instance_->vkGetPhysicalDeviceMemoryProperties(physical_, &core->memory);
    float priority = 1.0f;
    auto queue_info = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queue_info.queueFamilyIndex = queue_family_;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    auto features13 =
        vk_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    features13.dynamicRendering = VK_TRUE;
    auto info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.pNext = &features13;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    const char* swapchain_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    bool swapchain = false;
    if (instance_->vkEnumerateDeviceExtensionProperties != nullptr) {
      std::uint32_t n = 0;
      instance_->vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, nullptr);
      std::vector<VkExtensionProperties> exts(n);
      instance_->vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, exts.data());
      for (const auto& e : exts) swapchain = swapchain || std::strcmp(e.extensionName, swapchain_ext) == 0;
    }
    if (swapchain) {
      info.enabledExtensionCount = 1;
      info.ppEnabledExtensionNames = &swapchain_ext;
    }
    VkResult r = instance_->vkCreateDevice(physical_, &info, nullptr, &core->device);
    if (r != VK_SUCCESS) return make_error_owned("vkCreateDevice failed: " + vk_result_text(r));
#define DAXO_LOAD(name) \
  core->name = reinterpret_cast<PFN_##name>(instance_->vkGetDeviceProcAddr(core->device, #name));
    DAXO_VK_DEVICE_FUNCS(DAXO_LOAD)
    if (swapchain) {
      DAXO_VK_SWAPCHAIN_FUNCS(DAXO_LOAD)
    }
#undef DAXO_LOAD
    core->has_swapchain = swapchain && core->vkCreateSwapchainKHR != nullptr;
    if (core->vkDestroyDevice == nullptr || core->vkCmdBeginRendering == nullptr) {
      return make_error_static("the Vulkan device lacks required entry points");
    }
    core->vkGetDeviceQueue(core->device, queue_family_, 0, &core->queue);
    VkPhysicalDeviceProperties properties;
    instance_->vkGetPhysicalDeviceProperties(physical_, &properties);
    MemoryAllocatorConfig memory_config;
    memory_config.block_size = instance_->options.memory_block_size;
    memory_config.buffer_image_granularity = properties.limits.bufferImageGranularity;
    core->options = instance_->options;
    core->memory_api = std::make_unique<CoreMemoryApi>(*core);
    core->allocator = std::make_unique<MemoryAllocator>(*core->memory_api, core->memory, memory_config);
    if (instance_->validation) instance_->validation->add(core);
    auto pool = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = queue_family_;
    r = core->vkCreateCommandPool(core->device, &pool, nullptr, &core->pool);
    if (r != VK_SUCCESS) return make_error_owned("vkCreateCommandPool failed: " + vk_result_text(r));
    // The device keeps exactly the limits it was asked for.
    return std::shared_ptr<Device>(
        std::make_shared<VkDeviceImpl>(std::move(core), descriptor.required_limits));
  }

  std::shared_ptr<InstanceCore> instance_;
  VkPhysicalDevice physical_;
  AdapterInfo info_;
  Limits limits_;
  std::uint32_t queue_family_;
};

VkPhysicalDevice adapter_physical(const Adapter& adapter) {
  const auto* vk = dynamic_cast<const VkAdapterImpl*>(&adapter);
  return vk != nullptr ? vk->physical() : VK_NULL_HANDLE;
}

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
  return 5;
}

class VkInstanceImpl final : public Instance {
 public:
  explicit VkInstanceImpl(std::shared_ptr<InstanceCore> core) : core_(std::move(core)) {}
  Backend backend() const override { return Backend::Vulkan; }

  std::unique_ptr<Request<std::shared_ptr<Adapter>>> request_adapter(
      const RequestAdapterOptions& options) override {
    return std::make_unique<ReadyRequest<std::shared_ptr<Adapter>>>(pick(options));
  }

  Result<std::shared_ptr<Surface>> create_headless_surface(std::vector<TextureFormat> formats) override {
    return std::shared_ptr<Surface>(std::make_shared<HeadlessSurface>(std::move(formats)));
  }

  Result<std::shared_ptr<Surface>> create_x11_surface(const X11WindowHandle& handle) override {
    if (core_->vkCreateXlibSurfaceKHR == nullptr || core_->vkDestroySurfaceKHR == nullptr) {
      return make_error_static("the Vulkan loader offers no Xlib surfaces");
    }
    if (handle.display == nullptr || handle.window == 0) return make_error_static("no X11 display or window");
    XlibSurfaceCreateInfo info{static_cast<VkStructureType>(1000004000), nullptr, 0, handle.display,
                               handle.window};
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkResult r = core_->vkCreateXlibSurfaceKHR(core_->instance, &info, nullptr, &surface);
    if (r != VK_SUCCESS) return make_error_owned("vkCreateXlibSurfaceKHR failed: " + vk_result_text(r));
    return std::shared_ptr<Surface>(std::make_shared<VkWindowSurface>(core_, surface, handle.display, handle.window));
  }
  Result<std::shared_ptr<Surface>> create_wayland_surface(const WaylandWindowHandle& handle) override {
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

 private:
  Result<std::shared_ptr<Adapter>> pick(const RequestAdapterOptions& options) {
    std::uint32_t count = 0;
    core_->vkEnumeratePhysicalDevices(core_->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count > 0) core_->vkEnumeratePhysicalDevices(core_->instance, &count, devices.data());
    std::shared_ptr<VkAdapterImpl> best;
    int best_rank = 1000;
    for (VkPhysicalDevice pd : devices) {
      VkPhysicalDeviceProperties props;
      core_->vkGetPhysicalDeviceProperties(pd, &props);
      if (props.apiVersion < VK_API_VERSION_1_3) continue;
      auto f13 =
          vk_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
      auto f2 = vk_struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
      f2.pNext = &f13;
      core_->vkGetPhysicalDeviceFeatures2(pd, &f2);
      if (!f13.dynamicRendering) continue;
      std::uint32_t qcount = 0;
      core_->vkGetPhysicalDeviceQueueFamilyProperties(pd, &qcount, nullptr);
      std::vector<VkQueueFamilyProperties> families(qcount);
      core_->vkGetPhysicalDeviceQueueFamilyProperties(pd, &qcount, families.data());
      std::optional<std::uint32_t> family;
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
      if (options.force_fallback_adapter && info.device_type != DeviceType::Cpu) continue;
      if (options.adapter_filter && !options.adapter_filter(info)) continue;
      auto adapter = std::make_shared<VkAdapterImpl>(core_, pd, info, limits_of(props.limits), *family);
      if (options.compatible_surface != nullptr &&
          !adapter->is_surface_supported(*options.compatible_surface)) {
        continue;
      }
      int rank = preference_rank(info.device_type, options.power_preference);
      if (rank < best_rank) {
        best_rank = rank;
        best = std::move(adapter);
      }
    }
    if (!best) return make_error_static("no Vulkan 1.3 adapter fits the request");
    return std::shared_ptr<Adapter>(std::move(best));
  }

  std::shared_ptr<InstanceCore> core_;
};

}  // namespace

Result<std::shared_ptr<Instance>> create_vulkan_instance() { return create_vulkan_instance(VulkanOptions{}); }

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

}  // namespace daxo::gpu
