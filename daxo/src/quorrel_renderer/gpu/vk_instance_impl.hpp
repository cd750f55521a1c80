// An instance of the Vulkan back end: picks adapters and makes surfaces.
#pragma once

#include <memory>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::vulkan {

struct InstanceCore;

class VkInstanceImpl final : public Instance {
 public:
  explicit VkInstanceImpl(std::shared_ptr<InstanceCore> core) : core_(std::move(core)) {}
  Backend backend() const override { return Backend::Vulkan; }

  // Enumerates the devices and their properties, as choosing an adapter
  // will (the driver sets its devices up on the first enumeration).
  void warm_physical_devices();

  std::unique_ptr<Request<std::shared_ptr<Adapter>>> request_adapter(
      const RequestAdapterOptions& options) override;

  Result<std::shared_ptr<Surface>> create_headless_surface(std::vector<TextureFormat> formats) override;

  Result<std::shared_ptr<Surface>> create_x11_surface(const X11WindowHandle& handle) override;
  Result<std::shared_ptr<Surface>> create_wayland_surface(const WaylandWindowHandle& handle) override;

 private:
  Result<std::shared_ptr<Adapter>> pick(const RequestAdapterOptions& options);

  std::shared_ptr<InstanceCore> core_;
};

}  // namespace daxo::gpu::vulkan
