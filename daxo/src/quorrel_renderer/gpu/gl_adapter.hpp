// The adapter of an OpenGL ES context: the instance's own, or a window
// surface's.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlAdapter final : public Adapter {
 public:
  explicit GlAdapter(std::shared_ptr<GlCore> core) : core_(std::move(core)) {}
  const AdapterInfo& info() const override { return core_->info; }
  const Limits& limits() const override { return core_->limits; }
  bool is_surface_supported(const Surface& surface) const override;
  std::unique_ptr<Request<std::shared_ptr<Device>>> request_device(
      const DeviceDescriptor& descriptor) override;

 private:
  std::shared_ptr<GlCore> core_;
};

}  // namespace daxo::gpu::gles
