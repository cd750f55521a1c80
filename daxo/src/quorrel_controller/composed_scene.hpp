// The flat, ordered draw batches a composition pass produces and the frame
// record handed to the renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quorrel_controller/visual_scene.hpp"

namespace daxo::quorrel_controller {

struct SceneBatch {
  KeyArray transform_chain;  // null: none
  SharedArray<PaintImage> image_items;
  SharedArray<PaintRect> rect_prims;
  SharedArray<PaintText> text_items;
  std::shared_ptr<const std::vector<ClipEntry>> clip_chain;
  std::uint64_t id = 0;
  std::uint64_t content_signature = 0;
  std::uint64_t draw_order = 0;
  std::uint64_t group_key = 0;
  std::uint64_t layer_index = 0;
  Vec2 base_translation;
  Vec2 geometry_offset;
  Vec2 total_translation_ndc;
  Vec2 total_translation_pixels;
  std::shared_ptr<const SceneMesh> mesh;
  std::int32_t layer = 0;
  float opacity = 1.0f;
  ClipShape transform_clip;
  ClipShape content_clip;
  ClipShape fallback_clip;
  std::uint8_t clip_mode = 0;
  std::uint8_t has_shadow = 0;

  std::size_t image_count() const { return image_items ? image_items->size() : 0; }
  std::size_t rect_count() const { return rect_prims ? rect_prims->size() : 0; }
  std::size_t text_count() const { return text_items ? text_items->size() : 0; }
  std::size_t vertex_count() const { return mesh ? mesh->vertices.size() : 0; }
  std::size_t index_count() const { return mesh ? mesh->indices.size() : 0; }
};

struct RangeU32 {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
};

struct SceneLayer {
  std::uint64_t index = 0;
  std::uint64_t batch = 0;
  std::uint64_t group = 0;
  RangeU32 vertices, indices, images, rects, texts;
  std::int32_t layer = 0;
  ClipShape fallback_clip;
  std::uint8_t clip_mode = 0;
  std::uint8_t has_shadow = 0;
};

struct ComposedScene {
  std::vector<SceneLayer> layers;
  std::vector<SceneBatch> batches;
  std::uint32_t total_vertices = 0, total_indices = 0, total_images = 0, total_rects = 0, total_texts = 0;
};

// Numbers and appends the batch and its layer, or drops a batch that draws nothing.
void composed_scene_push_batch(ComposedScene& scene, SceneBatch batch);

// The published form of a frame: the shared batch set plus the transform
// offsets accumulated by translations since the batches were composed.
struct PublishedFrame {
  Instant published_at;
  std::uint64_t controller_serial = 0;
  std::shared_ptr<const std::vector<SceneBatch>> batches;
  std::vector<std::uint64_t> non_resident_images;  // sorted image ids; filled by the renderer side
  std::unordered_map<TransformKey, SceneTranslation, TransformKeyHash> transform_offsets;
  std::uint64_t scene_epoch = 0;
  std::uint64_t translate_generation = 0;
  float width_px = 0.0f;
  float height_px = 0.0f;
  float scale = 0.0f;
  std::array<float, 4> clear_colour{0, 0, 0, 1};
  bool composed = false;  // this publication ran a composition (false: translations only)
};

}  // namespace daxo::quorrel_controller
