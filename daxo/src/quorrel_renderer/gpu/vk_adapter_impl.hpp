// An adapter of the Vulkan back end: one physical device with a graphics queue family.
#pragma once

#include <cstdint>
#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct InstanceCore;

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
  bool is_surface_supported(const Surface& surface) const override;
  VkPhysicalDevice physical() const { return physical_; }
  std::uint32_t queue_family() const { return queue_family_; }

  std::unique_ptr<Request<std::shared_ptr<Device>>> request_device(
      const DeviceDescriptor& descriptor) override;

 private:
  Result<std::shared_ptr<Device>> open(const DeviceDescriptor& descriptor);

  std::shared_ptr<InstanceCore> instance_;
  VkPhysicalDevice physical_;
  AdapterInfo info_;
  Limits limits_;
  std::uint32_t queue_family_;
};

// The physical device of a Vulkan adapter; VK_NULL_HANDLE for another back end's.
VkPhysicalDevice adapter_physical(const Adapter& adapter);

}  // namespace daxo::gpu::vulkan
