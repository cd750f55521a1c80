// Scene publication on the UI thread: the controller's scene becomes the
// controller publication (sharing what the previous one shares) and from it
// the renderer's frame input, which shares the batch set and can cross to a
// render worker as it is. The frame input also carries the snapshot of the
// registered textures the scene draws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quorrel_controller/controller.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

namespace qc = daxo::quorrel_controller;

// What one window keeps between publications.
struct ScenePublication {
  std::optional<qc::PublishedFrame> previous;
  // The registered textures of the last publication (never null once
  // published).
  std::shared_ptr<const images::SharedTextureSnapshot> textures;
  // The last frame input: its id list and offsets are shared by the next
  // one while they hold the same values.
  std::optional<retained::PublishedFrame> last_frame;
};

// Publishes the controller's scene over the theme's window background
// (converted to linear light, the renderer's clear colour) and returns the
// frame input under `scene_epoch`. The texture snapshot is taken from the
// texture registry for the scene's registered-texture ids: a newly composed
// scene always takes a new one (empty, generation 0, when it uses none); a
// reused or translated scene keeps the previous one while the registry
// generation is unchanged.
retained::PublishedFrame publish_frame(qc::Controller& controller, ScenePublication& state, qc::Instant now,
                                       std::uint64_t scene_epoch);

// The scene epoch of the next publication: it moves on for the first frame
// and after the runtime rebuilt the widget tree (the runtime then resets
// `last_scene_id`, which otherwise holds the epoch last published). A new
// epoch makes the renderer forget every batch it keeps, so it must not move
// on with every frame.
inline std::uint64_t next_scene_epoch(std::uint64_t epoch, std::uint64_t last_scene_id) {
  return epoch == 0 || last_scene_id != epoch ? epoch + 1 : epoch;
}

// Whether a frame is owed to texture work: a render error waits in the slot,
// or the last publication uses registered textures and the registry changed
// since its snapshot.
bool texture_work_pending(const ScenePublication& state, const std::shared_ptr<renderer::RenderErrorSlot>& slot);

}  // namespace daxo::quorrel_app::runtime::render_dispatch
