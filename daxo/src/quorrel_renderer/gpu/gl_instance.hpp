// An instance of the OpenGL ES back end: its surfaceless context, and window surfaces with contexts of their
// own.
#pragma once

#include <memory>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

class GlInstance final : public Instance {
 public:
  explicit GlInstance(std::shared_ptr<GlCore> core) : core_(std::move(core)) {}
  Backend backend() const override { return Backend::Gl; }
  std::unique_ptr<Request<std::shared_ptr<Adapter>>> request_adapter(
      const RequestAdapterOptions& options) override;
  Result<std::shared_ptr<Surface>> create_headless_surface(std::vector<TextureFormat> formats) override;
  Result<std::shared_ptr<Surface>> create_x11_surface(const X11WindowHandle& handle) override;
  Result<std::shared_ptr<Surface>> create_wayland_surface(const WaylandWindowHandle& handle) override;

 private:
  std::shared_ptr<GlCore> core_;
};

}  // namespace daxo::gpu::gles
