// The Vulkan back end of the GPU layer. The loader (libvulkan.so.1) is opened
// at run time, so the program starts on machines without it and falls back.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu {

// Fails when the loader is missing or no Vulkan 1.3 instance can be made.
Result<std::shared_ptr<Instance>> create_vulkan_instance();

}  // namespace daxo::gpu
