/*
 * Turns the controller's scene into the renderer's frame input and decides when registered
 * textures need another frame. Each publication compares its batch set with the one kept in the
 * window's state, and that comparison decides whether texture ids are collected anew or carried
 * over. The polling check later reads the id list and texture snapshot stored by that publication.
 */
#include "quorrel_app/runtime/render_dispatch/scene_publication.hpp"

#include <algorithm>
#include <vector>

#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

namespace {

// The registered textures the batches draw: the texture ids of image items
// without pixels of their own, ascending, each once.
std::vector<std::uint64_t> registered_texture_ids(const std::vector<qc::SceneBatch>& batches) {
  std::vector<std::uint64_t> ids;
  for (const qc::SceneBatch& b : batches) {
    if (!b.image_items) continue;
    for (const qc::PaintImage& item : *b.image_items)
      if (item.image && item.image->texture_id != 0) ids.push_back(item.image->texture_id);
  }
  // Unique drops only adjacent repeats, so the sort must come first: 9, 4, 9 becomes 4, 9, 9 and
  // then 4, 9.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::shared_ptr<const images::SharedTextureSnapshot> take_textures(const std::vector<std::uint64_t>& ids) {
  auto snapshot = std::make_shared<images::SharedTextureSnapshot>();
  if (!ids.empty()) snapshot->registry_generation = renderer::texture_registry_copy(ids, snapshot->entries);
  return snapshot;
}

}  // namespace

retained::PublishedFrame publish_frame(qc::Controller& controller, ScenePublication& state, qc::Instant now,
                                       std::uint64_t scene_epoch) {
  auto [theme, dark] = daxo_app_shared::appthemes::current_theme_and_variant();
  (void)dark;
  const auto& bg = theme.window_background;
  using daxo_app_shared::appthemes::srgb_to_linear;
  qc::PublishedFrame out;
  qc::publish_scene(out, state.previous ? &*state.previous : nullptr, controller, now,
                    {srgb_to_linear(bg.r), srgb_to_linear(bg.g), srgb_to_linear(bg.b), 1.0f});
  // The same batch set: the scene was reused or translated, not composed.
  const bool composed = !state.previous || state.previous->batches != out.batches;
  if (composed)
    out.non_resident_images = out.batches ? registered_texture_ids(*out.batches) : std::vector<std::uint64_t>{};
  else
    out.non_resident_images = state.previous->non_resident_images;
  const auto& ids = out.non_resident_images;
  if (composed || !state.textures) {
    state.textures = take_textures(ids);
  } else if (!ids.empty() && state.textures->registry_generation != renderer::texture_registry_generation()) {
    state.textures = take_textures(ids);
  }
  retained::PublishedFrame frame = state.last_frame
                                       ? retained::published_frame_from(out, scene_epoch, *state.last_frame)
                                       : retained::published_frame_from(out, scene_epoch);
  // Set before the frame is stored, so the returned frame and the remembered one carry the same
  // snapshot.
  frame.image_snapshot = state.textures;
  // The move comes after the last use of out and of ids, which refers into it.
  state.previous = std::move(out);
  state.last_frame = frame;
  return frame;
}

bool texture_work_pending(const ScenePublication& state, const std::shared_ptr<renderer::RenderErrorSlot>& slot) {
  // Asked first, so a waiting error counts even before the first publication or for a scene
  // without registered textures.
  if (renderer::take_render_error(slot)) return true;
  // An empty id list must end here: publishing a reused scene does not refresh its snapshot, so a
  // generation mismatch would keep asking for frames.
  if (!state.previous || state.previous->non_resident_images.empty() || !state.textures) return false;
  return state.textures->registry_generation != renderer::texture_registry_generation();
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
