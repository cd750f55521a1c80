// A shader module of a Vulkan device: one VkShaderModule per entry point.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

// Keeps a map of Vulkan modules that starts empty, is filled from outside and is destroyed with
// the object.
struct DeviceCore;

class VkShaderModuleImpl final : public ShaderModule {
 public:
  VkShaderModuleImpl(std::shared_ptr<DeviceCore> core, std::string label, bool srgb)
      : core_(std::move(core)), label_(std::move(label)), output_target_is_srgb(srgb) {}
  ~VkShaderModuleImpl() override;
  const std::string& label() const override { return label_; }
  struct Entry {
    VkShaderModule module = VK_NULL_HANDLE;
    bool vertex = true;
  };
  // Handles placed here belong to this object, so overwriting an entry's module loses the old
  // handle without destroying it.
  std::map<std::string, Entry> entries;

 private:
  std::shared_ptr<DeviceCore> core_;
  std::string label_;

 public:
  // Declared after label_, so it is initialised last, as the constructor lists it.
  bool output_target_is_srgb;
};

}  // namespace daxo::gpu::vulkan
