// Test helpers for the frame renderer: a frame renderer on the recording fake
// GPU with a predictable text layout and synthetic glyph rasters, and
// builders of scene batches and published frames.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_atlas_test_support.hpp"
#include "quorrel_renderer/gpu/fake.hpp"

namespace daxo::frame::testing {

namespace qg = daxo::quorrel_glyph;

// The static inside an inline function is one object per program, so all test files linked
// together draw from the same sequence. The pre-increment makes the first id 7'000'001, and the
// atomic keeps ids distinct across threads.
inline std::uint64_t next_context_id() {
  static std::atomic<std::uint64_t> next{7'000'000};
  return ++next;
}

// Every byte of the text is one glyph 10 px wide whose glyph id is the byte
// value plus 256 x its line; `per_line` bytes per line, lines stacked from 0.
inline scene_text::TextLayoutFn fixed_layout(std::size_t per_line) {
  // `per_line` is captured by value because the returned function outlives this call. It must not
  // be zero, since non-empty text is divided by it.
  return [per_line](const qg::TextLayoutRequest& r) {
    qg::TextLayout out;
    const std::size_t n = r.text.size();
    // Rounds up: 20 bytes at 8 per line give 3 lines, the last with 4 bytes. Empty text still gets
    // one line without glyphs, so its height is one line height.
    const std::size_t lines = n == 0 ? 1 : (n + per_line - 1) / per_line;
    for (std::size_t l = 0; l < lines; ++l) {
      qg::TextLine line;
      line.first_glyph = out.glyphs.size();
      line.start_byte = l * per_line;
      line.end_byte = std::min(n, (l + 1) * per_line);
      for (std::size_t b = line.start_byte; b < line.end_byte; ++b) {
        qg::PlacedGlyph g;
        g.start = b;
        g.end = b + 1;
        g.pen_x = static_cast<float>(b - line.start_byte) * 10.0f;
        g.draw_x = g.pen_x;
        g.draw_y = static_cast<float>(l) * r.line_height + r.font_size;
        g.advance = 10.0f;
        g.key.glyph_id = static_cast<std::uint8_t>(r.text[b]) + 256u * static_cast<std::uint32_t>(l);
        // Fixed whatever `r.font_size` is, so a change of font size alone moves glyphs but leaves
        // their keys as they were.
        g.key.size_quarter_px = 64;
        out.glyphs.push_back(g);
      }
      line.end_glyph = out.glyphs.size();
      line.top = static_cast<float>(l) * r.line_height;
      line.height = r.line_height;
      line.baseline = line.top + r.font_size;
      line.width = static_cast<float>(line.end_byte - line.start_byte) * 10.0f;
      out.lines.push_back(line);
    }
    out.height = static_cast<float>(lines) * r.line_height;
    return out;
  };
}

// A 6 x 8 coverage glyph for every key; counts rasterisations.
class BoxRasters final : public glyph_atlas::GlyphRasterSource {
 public:
  // The raster is made on the first call and shared by later ones, while `calls` goes up every
  // time. It therefore counts requests that reached this source, not distinct glyphs.
  qg::RasterHandle rasterize(const qg::QuorrelGlyphRasterKey&) override {
    ++calls;
    if (!raster)
      raster = std::make_shared<const qg::QuorrelGlyphRaster>(glyph_atlas::test_support::mask_raster(6, 8));
    return raster;
  }
  int calls = 0;
  qg::RasterHandle raster;
};

struct FakeFrameRig {
  std::shared_ptr<gpu::fake::FakeWorld> world = std::make_shared<gpu::fake::FakeWorld>();
  std::unique_ptr<FrameRenderer> renderer;
  // Borrowed: the object belongs to the options handed to the frame renderer. Stays null when the
  // GPU renderer could not be created.
  BoxRasters* rasters = nullptr;
  std::size_t seen = 0;

  // Overwrites `layout_text` and `rasters` in the caller's options; the other options pass
  // through. A failed step is reported by EXPECT and leaves `renderer` null, because gtest's
  // ASSERT macros return from the function and cannot be used in a constructor.
  explicit FakeFrameRig(std::uint32_t width = 800, std::uint32_t height = 600,
                        FrameRendererOptions options = {}, std::size_t per_line = 8) {
    renderer::CreateRendererInputs in;
    in.instance = gpu::fake::make_fake_instance(world);
    in.surface = gpu::fake::make_fake_surface(world);
    in.width = width;
    in.height = height;
    in.context_id = next_context_id();
    in.error_slot = std::make_shared<renderer::RenderErrorSlot>();
    in.metrics_enabled = false;
    in.load_fonts = [] { return std::unique_ptr<qg::QuorrelGlyphEngine>(); };
    auto gpu_renderer = renderer::create_renderer_blocking(std::move(in));
    EXPECT_TRUE(gpu_renderer.ok()) << gpu_renderer.error().to_string();
    if (!gpu_renderer.ok()) return;
    options.layout_text = fixed_layout(per_line);
    auto source = std::make_unique<BoxRasters>();
    // Take the raw pointer before the move. Moving a unique_ptr changes the owner, not the
    // address, so tests can still read the counter.
    rasters = source.get();
    options.rasters = std::move(source);
    auto made = create_frame_renderer(std::move(gpu_renderer).value(), std::move(options));
    EXPECT_TRUE(made.ok()) << made.error().to_string();
    if (made.ok()) renderer = std::move(made).value();
    // The result is dropped so that calls recorded during set-up are not taken for the test's own.
    new_calls();
  }
  // The GPU part is moved out and dropped first, while the frame renderer and the fake world still
  // exist. The check covers a rig whose construction failed.
  ~FakeFrameRig() {
    if (renderer) renderer::drop_renderer(std::move(renderer->gpu));
  }

  // Needs a successful construction, as the pointer is not checked.
  FrameRenderer& r() { return *renderer; }

  std::vector<std::string> new_calls() { return world->recording.calls_since(seen); }
  static std::vector<std::string> starting_with(const std::vector<std::string>& calls,
                                                const std::string& prefix) {
    return gpu::fake::calls_with_prefix(calls, prefix);
  }
  static std::size_t count_of(const std::vector<std::string>& calls, const std::string& prefix) {
    return gpu::fake::count_with_prefix(calls, prefix);
  }
};

// ----- scene builders -----------------------------------------------------------------

inline qc::KeyArray keys(std::initializer_list<qc::TransformKey> list) {
  return std::make_shared<const std::vector<qc::TransformKey>>(list);
}

// An empty batch covering the window.
inline qc::SceneBatch batch(std::uint64_t id, std::int32_t layer = 0, std::uint64_t group = 0) {
  qc::SceneBatch b;
  b.id = id;
  // Depends on the id alone: id 2 gives 15838 whatever primitives are added later. A test that
  // needs a changed signature must set it itself.
  b.content_signature = id * 7919;
  b.draw_order = id;
  b.layer = layer;
  b.group_key = group;
  b.fallback_clip = qc::ClipShape::rect({{0.0f, 0.0f}, {2.0f, 2.0f}});
  return b;
}

// Replaces any mesh the batch had with one red triangle at (0, 0), (0.1, 0.1) and (0.2, 0).
inline void add_mesh_triangle(qc::SceneBatch& b) {
  auto mesh = std::make_shared<qc::SceneMesh>();
  for (int i = 0; i < 3; ++i) {
    qc::MeshVertex v;
    v.position = {0.1f * static_cast<float>(i), 0.1f * static_cast<float>(i % 2)};
    v.color = {1, 0, 0, 1};
    mesh->vertices.push_back(v);
  }
  mesh->indices = {0, 1, 2};
  b.mesh = mesh;
}

// Replaces the whole list rather than appending, as do the two setters below.
inline void set_rects(qc::SceneBatch& b, std::vector<qc::PaintRect> rects) {
  b.rect_prims = std::make_shared<const std::vector<qc::PaintRect>>(std::move(rects));
}
inline void set_texts(qc::SceneBatch& b, std::vector<qc::PaintText> texts) {
  b.text_items = std::make_shared<const std::vector<qc::PaintText>>(std::move(texts));
}
inline void set_images(qc::SceneBatch& b, std::vector<qc::PaintImage> items) {
  b.image_items = std::make_shared<const std::vector<qc::PaintImage>>(std::move(items));
}

inline qc::PaintRect fill(float cx, float cy, float w, float h, std::uint8_t layer = 0) {
  qc::PaintRect p = qc::plain_fill(cx, cy, w, h, {0.2f, 0.4f, 0.6f, 1.0f});
  p.layer = layer;
  return p;
}

// A text item whose box starts at pixel (left, top) of a W x H surface.
inline qc::PaintText text_px(const std::string& text, float left, float top, float w, float h, float W,
                             float H) {
  qc::PaintText t;
  t.text = text;
  // Maps pixels to a -1 to 1 range with y pointing up, hence the flipped top. On an 800 x 600
  // surface, left 200 and top 150 become -0.5 and 0.5, and a width of 400 becomes 1.0.
  t.box = {left / W * 2.0f - 1.0f, 1.0f - top / H * 2.0f, w / W * 2.0f, h / H * 2.0f};
  t.font_size = 16.0f;
  t.line_height = 20.0f;
  t.colour = 0xFF000000u;
  return t;
}

inline std::shared_ptr<const qc::DecodedImage> rgba_image(std::uint64_t id, std::uint32_t w,
                                                          std::uint32_t h) {
  auto image = std::make_shared<qc::DecodedImage>();
  image->id = id;
  image->width = w;
  image->height = h;
  // Every byte is 0x80, alpha included. Widening `w` first makes the product a size_t one; a 2 x 3
  // image gets 24 bytes.
  image->rgba.assign(std::size_t{w} * h * 4, 0x80);
  return image;
}

inline qc::PaintImage image_item(std::shared_ptr<const qc::DecodedImage> image, float cx, float cy, float w,
                                 float h) {
  qc::PaintImage item;
  item.image = std::move(image);
  item.center = {cx, cy};
  item.size = {w, h};
  return item;
}

// A published frame of `batches` (a new shared set) with its epoch.
inline retained::PublishedFrame frame_of(std::vector<qc::SceneBatch> batches, std::uint64_t epoch = 1,
                                         std::uint64_t generation = 1) {
  // The image list and offsets are empty but not null; `translated` dereferences the offsets.
  retained::PublishedFrame f;
  f.batches = std::make_shared<const std::vector<qc::SceneBatch>>(std::move(batches));
  f.non_resident_images = std::make_shared<const std::vector<std::uint64_t>>();
  f.transform_offsets = std::make_shared<const retained::TransformOffsets>();
  f.scene_epoch = epoch;
  f.translate_generation = generation;
  f.clear_colour = {0.1f, 0.2f, 0.3f};
  return f;
}

// The same batch set moved by `ndc` along the key: a translation-only frame.
inline retained::PublishedFrame translated(const retained::PublishedFrame& previous,
                                           const qc::TransformKey& key, qc::Vec2 ndc, qc::Vec2 px) {
  // The copy keeps the same batch set and epoch; only the offsets and the generation change. The
  // offsets are cloned first so that `previous` stays as it was, and a second move of the same key
  // adds to the first. `ndc` and `px` must describe the same move, as neither is derived from the
  // other.
  retained::PublishedFrame f = previous;
  auto offsets = std::make_shared<retained::TransformOffsets>(*previous.transform_offsets);
  (*offsets)[key] += qc::SceneTranslation{ndc, px};
  f.transform_offsets = offsets;
  f.translate_generation = previous.translate_generation + 1;
  return f;
}

}  // namespace daxo::frame::testing
