// A surface with no window: one offscreen texture in the configured format,
// handed out by acquire and read back by tests and the golden tool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu {

class HeadlessSurface final : public Surface, public std::enable_shared_from_this<HeadlessSurface> {
 public:
  explicit HeadlessSurface(std::vector<TextureFormat> formats);

  SurfaceCapabilities capabilities(const Adapter& adapter) const override;
  Status configure(Device& device, const SurfaceConfiguration& configuration) override;
  const std::optional<SurfaceConfiguration>& configuration() const override { return configuration_; }
  Status set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) override;
  // Success with the offscreen texture; Timeout while the previous image is
  // still held; Outdated before the first configuration.
  AcquireResult acquire() override;

  // Whether acquired images say they keep their contents (they do: the
  // surface has one texture); off unless set, as a window's swapchain.
  void set_keeps_contents(bool keeps) { keeps_contents_ = keeps; }

  // The texture the last configuration created (what read-back reads).
  std::shared_ptr<Texture> current_texture() const { return texture_; }
  std::uint64_t presented_count() const { return presented_count_; }
  std::uint64_t dropped_count() const { return dropped_count_; }

  // Called by the acquired image when it is presented or dropped.
  void finish_acquire(std::uint64_t generation, bool presented);

 private:
  std::vector<TextureFormat> formats_;
  std::optional<SurfaceConfiguration> configuration_;
  std::shared_ptr<Texture> texture_;
  std::uint64_t generation_ = 0;
  bool acquired_ = false;
  bool keeps_contents_ = false;
  std::uint64_t presented_count_ = 0;
  std::uint64_t dropped_count_ = 0;
};

}  // namespace daxo::gpu
