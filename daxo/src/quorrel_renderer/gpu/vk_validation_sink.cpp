/*
 * Receives validation messages and sends each one to stderr, to a process-wide log and to the live
 * devices registered with the sink. The messenger info ties the callback to a sink through its
 * user pointer, so the sink must outlive the messenger. The log and the device list have separate
 * mutexes, which deliver takes one after the other.
 */
#include "quorrel_renderer/gpu/vk_validation_sink.hpp"

#include <cstdio>

#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

namespace {

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                     void* user) {
  // The messenger info subscribes to warnings and errors only, so whatever is not an error is a
  // warning.
  std::string text =
      (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0 ? "error: " : "warning: ";
  text += data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)";
  static_cast<ValidationSink*>(user)->deliver(std::move(text));
  return VK_FALSE;  // the call goes on as it would without the layer
}

}  // namespace

std::mutex& validation_log_mutex() {
  // Allocated and not freed, so messages that arrive during static destruction still find it.
  static auto* m = new std::mutex();
  return *m;
}

std::vector<std::string>& validation_log() {
  static auto* v = new std::vector<std::string>();
  return *v;
}

void ValidationSink::add(const std::shared_ptr<DeviceCore>& device) {
  std::lock_guard<std::mutex> lock(mutex);
  // Drops devices that are gone, so dead entries do not pile up.
  std::erase_if(devices, [](const std::weak_ptr<DeviceCore>& d) { return d.expired(); });
  devices.push_back(device);
}

void ValidationSink::deliver(std::string message) {
  std::fprintf(stderr, "daxo GPU validation: %s\n", message.c_str());
  {
    std::lock_guard<std::mutex> lock(validation_log_mutex());
    validation_log().push_back(message);
  }
  // Strong references are taken under the lock but used after its release. A report that leads
  // back into the sink then cannot deadlock on this mutex, and a device whose last reference ends
  // here is destroyed outside the lock.
  std::vector<std::shared_ptr<DeviceCore>> live;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& d : devices) {
      if (auto device = d.lock()) live.push_back(std::move(device));
    }
  }
  for (const auto& device : live) device->report(ErrorKind::Validation, message);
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

}  // namespace daxo::gpu::vulkan
