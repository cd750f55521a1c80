// Draws fixed scenes through a real renderer into a headless surface and
// reads the pixels back: used by the pixel tests, the golden tool and the
// benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorrel_renderer/gpu/headless_surface.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"

namespace daxo::renderer {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA8, top row first
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &pixels[(y * width + x) * 4]; }
};

class FrameRig {
 public:
  // A renderer on `instance` drawing into a headless surface that offers
  // `formats`, `width` by `height` pixels. Fonts are not loaded unless asked.
  static Result<std::unique_ptr<FrameRig>> create(std::shared_ptr<gpu::Instance> instance,
                                                  std::vector<gpu::TextureFormat> formats,
                                                  std::uint32_t width, std::uint32_t height,
                                                  bool load_fonts = false);
  ~FrameRig();

  Renderer& renderer() { return *renderer_; }
  gpu::Device& device() { return *renderer_->device; }

  // A transform whose viewport clip and bounds cover the whole target.
  MeshTransform full_transform() const;
  // A vertex or index buffer holding `bytes`.
  std::shared_ptr<gpu::Buffer> upload(std::span<const std::uint8_t> bytes, std::uint32_t usage,
                                      const char* label = "daxo rig buffer");
  template <class T>
  std::shared_ptr<gpu::Buffer> upload_records(const std::vector<T>& records,
                                              std::uint32_t usage = gpu::buffer_usage::VERTEX |
                                                                    gpu::buffer_usage::COPY_DST) {
    return upload({reinterpret_cast<const std::uint8_t*>(records.data()), records.size() * sizeof(T)}, usage);
  }
  // A sampled RGBA8 (or R8) texture page with its bind group in the image layout.
  std::shared_ptr<gpu::BindGroup> texture_page(gpu::TextureFormat format, std::uint32_t width,
                                               std::uint32_t height, std::span<const std::uint8_t> texels);

  // Writes the transform into slot 0, clears to `clear` (linear, premultiplied),
  // lets `draw` record into the pass with the transform bind group available,
  // submits, presents, waits and reads the surface back.
  using DrawFn = std::function<void(gpu::RenderPass& pass, FrameRig& rig)>;
  Result<RgbaImage> render(const MeshTransform& transform, gpu::Color clear, const DrawFn& draw);

  // Binds the transform table at `group` (0 for mesh and rect pipelines, 1 for image ones).
  void bind_transform(gpu::RenderPass& pass, std::uint32_t group);

  // Draw with these pipelines and through a view in their target format
  // instead of the renderer's (e.g. a target without sRGB encoding).
  void use_pipelines(RenderPipelines pipelines) { override_ = std::move(pipelines); }
  const RenderPipelines& pipelines() const { return override_ ? *override_ : renderer_->pipelines; }

  // Every uncaptured error the layer reported while this rig lived.
  const std::vector<std::string>& errors() const { return *errors_; }

 private:
  FrameRig() = default;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<gpu::HeadlessSurface> surface_;
  std::optional<RenderPipelines> override_;
  std::shared_ptr<std::vector<std::string>> errors_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace daxo::renderer
