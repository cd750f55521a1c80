/*
 * Answers which surfaces a GL context can draw to and opens devices on it. Both requests are
 * settled at once: the device request comes back already complete, holding either a device or an
 * error that lists every limit the adapter falls short of.
 */
#include "quorrel_renderer/gpu/gl_adapter.hpp"

#include <string>

#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_device.hpp"
#include "quorrel_renderer/gpu/gl_window_surface.hpp"
#include "quorrel_renderer/gpu/headless_surface.hpp"

namespace daxo::gpu::gles {

bool GlAdapter::is_surface_supported(const Surface& surface) const {
  if (dynamic_cast<const HeadlessSurface*>(&surface) != nullptr) return true;
  const auto* window = dynamic_cast<const GlWindowSurface*>(&surface);
  // A window surface is accepted only if it shares this adapter's very core object; an equivalent
  // but separate one is refused.
  return window != nullptr && window->core() == core_;
}

std::unique_ptr<Request<std::shared_ptr<Device>>> GlAdapter::request_device(
    const DeviceDescriptor& descriptor) {
  auto missing = limits_shortfall(core_->limits, descriptor.required_limits);
  if (!missing.empty()) {
    std::string text = "adapter \"" + core_->info.name + "\" does not meet the required limits:";
    for (const auto& m : missing) text += " " + m;
    return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(make_error_owned(std::move(text)));
  }
  // The device is given the limits that were asked for, not the adapter's possibly higher ones.
  return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(
      std::shared_ptr<Device>(std::make_shared<GlDevice>(core_, descriptor.required_limits)));
}

}  // namespace daxo::gpu::gles
