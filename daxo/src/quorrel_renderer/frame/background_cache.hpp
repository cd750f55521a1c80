// The stationary background cache, a texture of the surface's size that
// keeps what the last frames drew, in one of two ways:
//
// - Scroll mode: while a scroll container moves, the commands drawn before
//   its content usually stay the same. The texture keeps that prefix of the
//   plan; a frame whose prefix is unchanged copies the texture onto the
//   surface and encodes only the rest.
// - Frame mode (nothing scrolls): the texture keeps the whole previous
//   frame. A frame compares what each batch draws with what the texture
//   holds; only the damaged rectangle (the union of the scissors of the
//   batches that draw differently, before and after) is cleared and drawn
//   again, every command scissored to it, and the texture is copied onto the
//   surface. So an animated widget (the sign-in page's logo) redraws only its
//   own rectangle and the rest of the window is not rendered again. On a
//   surface whose image keeps its contents (one image that holds the last
//   frame drawn) that image is the texture: the rectangle is drawn straight
//   onto it and nothing is copied.
//
// Either way a texture is reused only while what it was drawn from is known
// to be the same (the draws' instances, scissors, textures and transforms,
// the clear colour, size, atlas and image-page generations, and in frame
// mode the order of the batches), so the picture always equals a full redraw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_controller/visual_scene.hpp"
#include "quorrel_renderer/frame/frame_plan.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::frame {

// Texture sizes above this (bytes per texel x width x height) are not cached.
inline constexpr std::uint64_t kBackgroundMaxBytes = 67108864;
// Prefixes of this many commands or fewer are not worth the copy.
inline constexpr std::uint64_t kBackgroundMinPrefix = 8;

enum class BackgroundState : std::uint8_t { Invalid = 0, Valid = 1, NoTexture = 2 };
// Damage (frame mode): the texture holds the previous frame; the damaged
// rectangle is drawn again into it, then it is copied onto the surface.
// Render in frame mode draws the whole frame into the texture, then copies.
// On the surface's own image (`BackgroundCache::on_surface`) both draw
// straight onto the surface and nothing is copied.
enum class BackgroundMode : std::uint8_t { Reuse = 0, Render = 1, Off = 2, Damage = 3 };

// What one batch drew into a frame-mode texture: the digest of its draws
// and the union of their scissors.
struct BatchDrawn {
  std::uint64_t id = 0;
  std::uint64_t digest = 0;
  ScissorRect bounds{0, 0, 0, 0};
  bool operator==(const BatchDrawn&) const = default;
};

struct BackgroundCache {
  BackgroundState state = BackgroundState::NoTexture;
  std::uint64_t key_hash = 0;
  std::optional<qc::TransformKey> key;
  std::shared_ptr<gpu::Texture> texture;  // "daxo stationary scroll background"
  std::shared_ptr<gpu::TextureView> view;
  std::uint64_t signature_epoch = 0;
  std::uint64_t signature_prefix = 0;
  std::uint64_t signature = 0;
  // Frame mode: the texture holds whole frames (not a prefix).
  bool frame_mode = false;
  // Frame mode on the surface's own image (`texture` is then empty): what
  // `drawn` describes is in the image `surface_image` (the one the last
  // submitted frame drew into); `pending_surface_image` is this frame's.
  bool on_surface = false;
  std::weak_ptr<gpu::Texture> surface_image, pending_surface_image;
  // Frame mode: what the valid texture holds (sorted by id) and its frame
  // key; what this frame draws waits in `pending` until it was submitted.
  std::vector<BatchDrawn> drawn, pending;
  std::uint64_t drawn_frame_key = 0, pending_frame_key = 0;
  // The frame key of the last frame that had no scroll key (whatever mode).
  std::optional<std::uint64_t> last_frame_key;

  // Releases the texture (state "no texture").
  void drop();
};

struct BackgroundDecision {
  std::uint64_t prefix = 0;
  std::uint64_t key_hash = 0;
  BackgroundMode mode = BackgroundMode::Off;
  // Frame mode (Render or Damage): the whole plan goes into the texture.
  bool whole_frame = false;
  // Damage: the rectangle drawn again (empty: nothing changed, only the copy).
  ScissorRect damage{0, 0, 0, 0};
};

// Equality of two transform keys: the variant, then the values it uses.
bool background_key_eq(const qc::TransformKey& a, const qc::TransformKey& b);

// SipHash-1-3 of what the first n segment commands of the plan draw
// (transforms excluded: they enter the key hash).
std::uint64_t background_cache_signature(const FrameRenderer& r, const FramePlan& plan, std::uint64_t n);

// The frame's caching decision; updates the cache (creating or dropping its
// texture). `clear` is the frame's clear colour.
BackgroundDecision background_cache_update(FrameRenderer& r, const FramePlan& plan, const gpu::Color& clear);

// After the frame's commands were submitted: a texture rendered or reused by
// this frame now holds the prefix of `decision.key_hash` (in frame mode, this
// frame's picture).
void background_cache_mark_valid(FrameRenderer& r, const BackgroundDecision& decision);

// The intersection of two rectangles (zero-sized when they do not meet).
ScissorRect scissor_intersection(const ScissorRect& a, const ScissorRect& b);

}  // namespace daxo::frame
