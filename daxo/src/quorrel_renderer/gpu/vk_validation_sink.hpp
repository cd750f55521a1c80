// The Khronos validation layer's messages (DAXO_GPU_VALIDATION): the sink of
// one instance, the messenger it is reached through, and the process-wide
// log take_vulkan_validation_messages() empties.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

// Receives the layer's messages for one instance: each goes to stderr, to the
// process-wide log and, as a validation error, to the instance's live devices.
struct ValidationSink {
  std::mutex mutex;
  std::vector<std::weak_ptr<DeviceCore>> devices;

  void add(const std::shared_ptr<DeviceCore>& device);

  void deliver(std::string message);
};

// The messenger that hands the layer's warnings and errors to `sink`.
VkDebugUtilsMessengerCreateInfoEXT validation_messenger_info(ValidationSink* sink);

std::mutex& validation_log_mutex();
// Every message of the layer since the last take, process-wide.
std::vector<std::string>& validation_log();

}  // namespace daxo::gpu::vulkan
