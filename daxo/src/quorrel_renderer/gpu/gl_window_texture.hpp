// The frame of an OpenGL ES window surface: the window's one image.
#pragma once

#include <cstdint>
#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlWindowSurface;

class GlWindowTexture final : public SurfaceTexture {
 public:
  GlWindowTexture(std::shared_ptr<GlWindowSurface> owner, std::uint64_t generation,
                  std::shared_ptr<Texture> texture, bool suboptimal)
      : owner_(std::move(owner)),
        generation_(generation),
        texture_(std::move(texture)),
        suboptimal_(suboptimal) {}
  // A frame released without present is reported as not shown, so the surface does not go on
  // holding it.
  ~GlWindowTexture() override { drop_unpresented(); }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  bool suboptimal() const override { return suboptimal_; }
  void present() override;
  void drop_unpresented() override;

 private:
  // Keeps the surface alive until this frame has reported to it, even if others release it first.
  std::shared_ptr<GlWindowSurface> owner_;
  std::uint64_t generation_;
  std::shared_ptr<Texture> texture_;
  bool suboptimal_;
  // Set by the first present or drop, so destruction after present reports nothing more.
  bool done_ = false;
};

}  // namespace daxo::gpu::gles
