// Test helpers for the glyph atlas: a queue that keeps a CPU copy of every
// texture it writes, a raster source of synthetic glyphs, and an atlas on
// the recording fake device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quorrel_renderer/glyph_atlas/glyph_atlas.hpp"
#include "quorrel_renderer/gpu/fake.hpp"

namespace daxo::glyph_atlas::test_support {

namespace qg = daxo::quorrel_glyph;

// Applies texture writes to CPU images, so tests can look at atlas pixels.
class PixelQueue final : public gpu::Queue {
 public:
  struct Write {
    const gpu::Texture* texture = nullptr;
    std::uint32_t x = 0, y = 0, bytes_per_row = 0;
    gpu::Extent3d size;
  };
  struct Image {
    std::uint32_t width = 0, height = 0, bpp = 1;
    std::vector<std::uint8_t> bytes;
  };

  void write_buffer(const std::shared_ptr<gpu::Buffer>&, std::uint64_t,
                    std::span<const std::uint8_t>) override {}
  void write_texture(const std::shared_ptr<gpu::Texture>& texture, std::uint32_t x, std::uint32_t y,
                     std::span<const std::uint8_t> data, std::uint32_t bytes_per_row,
                     gpu::Extent3d size) override {
    writes.push_back({texture.get(), x, y, bytes_per_row, size});
    Image& image = images[texture.get()];
    if (image.bytes.empty()) {
      pinned.push_back(texture);  // keeps the address from being reused by a later texture
      const auto& d = texture->descriptor();
      image.width = d.size.width;
      image.height = d.size.height;
      image.bpp = gpu::texture_format_bytes_per_texel(d.format);
      image.bytes.assign(static_cast<std::size_t>(image.width) * image.height * image.bpp, 0);
    }
    ASSERT_LE(x + size.width, image.width);
    ASSERT_LE(y + size.height, image.height);
    ASSERT_EQ(bytes_per_row, size.width * image.bpp);
    ASSERT_EQ(data.size(), std::size_t{bytes_per_row} * size.height);
    for (std::uint32_t row = 0; row < size.height; ++row) {
      std::memcpy(&image.bytes[((y + row) * std::size_t{image.width} + x) * image.bpp],
                  &data[row * std::size_t{bytes_per_row}], bytes_per_row);
    }
  }
  gpu::SubmissionIndex submit(std::vector<std::shared_ptr<gpu::CommandBuffer>>) override { return 0; }

  // Byte `channel` of pixel (x, y) of a texture (0 when never written).
  std::uint8_t at(const std::shared_ptr<gpu::Texture>& texture, std::uint32_t x, std::uint32_t y,
                  std::uint32_t channel = 0) const {
    auto it = images.find(texture.get());
    if (it == images.end()) return 0;
    const Image& im = it->second;
    return im.bytes[(y * std::size_t{im.width} + x) * im.bpp + channel];
  }

  std::vector<Write> writes;
  std::map<const gpu::Texture*, Image> images;
  std::vector<std::shared_ptr<gpu::Texture>> pinned;
};

// Synthetic glyphs by key; counts how often each is asked for.
class FakeRasters final : public GlyphRasterSource {
 public:
  qg::RasterHandle rasterize(const QuorrelGlyphRasterKey& key) override {
    ++calls;
    auto it = rasters.find(key.glyph_id);
    return it == rasters.end() ? std::make_shared<const qg::QuorrelGlyphRaster>() : it->second;
  }
  void add(std::uint32_t glyph_id, qg::QuorrelGlyphRaster raster) {
    rasters[glyph_id] = std::make_shared<const qg::QuorrelGlyphRaster>(std::move(raster));
  }
  std::map<std::uint32_t, qg::RasterHandle> rasters;
  int calls = 0;
};

inline QuorrelGlyphRasterKey key_of(std::uint32_t glyph_id) {
  QuorrelGlyphRasterKey k;
  k.glyph_id = glyph_id;
  k.size_quarter_px = 64;
  return k;
}

// A coverage glyph of w × h with `columns` × `rows` phase cells of
// (w + 2) × (h + 2); pixel (i, j) of phase cell c holds `value + c`.
inline qg::QuorrelGlyphRaster coverage_raster(std::uint32_t w, std::uint32_t h, std::uint8_t columns = 5,
                                              std::uint8_t rows = 1, std::uint8_t value = 100,
                                              std::int32_t left = 0, std::int32_t top = 0) {
  qg::QuorrelGlyphRaster r;
  r.width = w;
  r.height = h;
  r.left = left;
  r.top = top;
  r.phase_cell_width = w + 2;
  r.phase_cell_height = h + 2;
  r.phase_columns = columns;
  r.phase_rows = rows;
  const std::size_t strip_w = std::size_t{r.phase_cell_width} * columns;
  std::vector<std::uint8_t> strip(strip_w * r.phase_cell_height * rows, 0);
  for (std::uint32_t cy = 0; cy < rows; ++cy) {
    for (std::uint32_t cx = 0; cx < columns; ++cx) {
      const auto v = static_cast<std::uint8_t>(value + cy * columns + cx);
      for (std::uint32_t j = 0; j < h; ++j) {
        for (std::uint32_t i = 0; i < w; ++i) {
          const std::size_t row = std::size_t{cy} * r.phase_cell_height + 1 + j;
          strip[row * strip_w + std::size_t{cx} * r.phase_cell_width + 1 + i] = v;
        }
      }
    }
  }
  r.phases = std::move(strip);
  r.mask.assign(std::size_t{w} * h, value);
  return r;
}

// A plain coverage bitmap (no phase cells), every pixel `value`.
inline qg::QuorrelGlyphRaster mask_raster(std::uint32_t w, std::uint32_t h, std::uint8_t value = 200) {
  qg::QuorrelGlyphRaster r;
  r.width = w;
  r.height = h;
  r.mask.assign(std::size_t{w} * h, value);
  return r;
}

// A colour glyph, every pixel (r, g, b, a).
inline qg::QuorrelGlyphRaster colour_raster(std::uint32_t w, std::uint32_t h,
                                            std::array<std::uint8_t, 4> rgba = {10, 20, 30, 255}) {
  qg::QuorrelGlyphRaster r;
  r.width = w;
  r.height = h;
  r.mask.assign(std::size_t{w} * h, rgba[3]);
  std::vector<std::uint8_t> c(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) std::memcpy(&c[i * 4], rgba.data(), 4);
  r.colour = std::move(c);
  return r;
}

// Forwards to another device; refuses textures once told to, as a device
// out of memory would.
class RefusingDevice final : public gpu::fake::ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  bool refuse_textures = false;

  Result<std::shared_ptr<gpu::Texture>> create_texture(const gpu::TextureDescriptor& d) override {
    if (refuse_textures) return make_error_static("out of device memory");
    return ForwardingDevice::create_texture(d);
  }
};

// An atlas on the recording fake device writing through a PixelQueue.
class FakeAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_shared<gpu::fake::FakeWorld>();
    auto instance = gpu::fake::make_fake_instance(world_);
    auto adapter = instance->request_adapter({})->poll();
    ASSERT_TRUE(adapter && adapter->ok());
    auto device = adapter->value()->request_device({"daxo device", gpu::Limits{}})->poll();
    ASSERT_TRUE(device && device->ok());
    device_ = std::make_shared<RefusingDevice>(device->value());
    gpu::BindGroupLayoutDescriptor layout;
    layout.label = "daxo image bind group layout";
    layout.entries = {{0, gpu::shader_stage::FRAGMENT, gpu::BindingKind::SampledTexture, false, 0},
                      {1, gpu::shader_stage::FRAGMENT, gpu::BindingKind::FilteringSampler, false, 0}};
    auto l = device_->create_bind_group_layout(layout);
    ASSERT_TRUE(l.ok());
    gpu::SamplerDescriptor sd;
    sd.label = "daxo linear sampler";
    auto s = device_->create_sampler(sd);
    ASSERT_TRUE(s.ok());
    queue_ = std::make_shared<PixelQueue>();
    make_atlas(GlyphAtlasSettings{}, l.value(), s.value());
  }

  void make_atlas(const GlyphAtlasSettings& settings, std::shared_ptr<gpu::BindGroupLayout> layout = nullptr,
                  std::shared_ptr<gpu::Sampler> sampler = nullptr, bool metrics = true) {
    if (!layout) layout = atlas_.image_layout;
    if (!sampler) sampler = atlas_.linear_sampler;
    auto a = create_glyph_atlas(*device_, *queue_, layout, sampler, settings, metrics);
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    atlas_ = std::move(a).value();
  }

  std::shared_ptr<gpu::fake::FakeWorld> world_;
  std::shared_ptr<RefusingDevice> device_;
  std::shared_ptr<PixelQueue> queue_;
  GlyphAtlas atlas_;
  FakeRasters rasters_;
};

}  // namespace daxo::glyph_atlas::test_support
