// The stationary scroll background cache: while a scroll container moves,
// the commands drawn before its content usually stay the same. The cache
// keeps that prefix of the plan rendered in a texture of the surface's size;
// a frame whose prefix is unchanged copies the texture onto the surface and
// encodes only the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quorrel_controller/visual_scene.hpp"
#include "quorrel_renderer/frame/frame_plan.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::frame {

// Texture sizes above this (bytes per texel x width x height) are not cached.
inline constexpr std::uint64_t kBackgroundMaxBytes = 67108864;
// Prefixes of this many commands or fewer are not worth the copy.
inline constexpr std::uint64_t kBackgroundMinPrefix = 8;

enum class BackgroundState : std::uint8_t { Invalid = 0, Valid = 1, NoTexture = 2 };
enum class BackgroundMode : std::uint8_t { Reuse = 0, Render = 1, Off = 2 };

struct BackgroundCache {
  BackgroundState state = BackgroundState::NoTexture;
  std::uint64_t key_hash = 0;
  std::optional<qc::TransformKey> key;
  std::shared_ptr<gpu::Texture> texture;  // "daxo stationary scroll background"
  std::shared_ptr<gpu::TextureView> view;
  std::uint64_t signature_epoch = 0;
  std::uint64_t signature_prefix = 0;
  std::uint64_t signature = 0;

  // Releases the texture (state "no texture").
  void drop();
};

struct BackgroundDecision {
  std::uint64_t prefix = 0;
  std::uint64_t key_hash = 0;
  BackgroundMode mode = BackgroundMode::Off;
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
// this frame now holds the prefix of `decision.key_hash`.
void background_cache_mark_valid(FrameRenderer& r, const BackgroundDecision& decision);

}  // namespace daxo::frame
