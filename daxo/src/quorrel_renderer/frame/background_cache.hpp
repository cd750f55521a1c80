// The stationary background cache: while a scroll container moves, the
// commands drawn before its content usually stay the same, and so do they
// while one widget animates (the sign-in page's logo redraws every frame,
// the page around it does not). The cache keeps that prefix of the plan
// rendered in a texture of the surface's size; a frame whose prefix is
// unchanged copies the texture onto the surface and encodes only the rest.
//
// The prefix ends at the first command that moves with the scrolled key or,
// when nothing scrolls, at the first command of a batch whose content differs
// from the previous frame's (content mode). Either way the texture is reused
// only while the key hash of the prefix (what it draws, its transforms,
// clear colour, size, atlas and image pages) is the one it was rendered
// with, so a reused prefix is exactly what drawing it again would give.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorrel_controller/visual_scene.hpp"
#include "quorrel_renderer/frame/frame_plan.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::frame {

// Texture sizes above this (bytes per texel x width x height) are not cached.
inline constexpr std::uint64_t kBackgroundMaxBytes = 67108864;
// Prefixes of fewer commands than this are not worth the copy while
// scrolling.
inline constexpr std::uint64_t kBackgroundMinPrefix = 8;
// In content mode a single stationary command (a window background) already
// costs as much to draw as the copy, so any prefix is kept.
inline constexpr std::uint64_t kBackgroundMinContentPrefix = 1;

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
  // Content mode: the prefix ends where the batches changed, not at a key.
  bool content_mode = false;
  // (batch id, content signature) of the previous frame's batches, sorted.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> previous_content;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> content_scratch;
  std::vector<std::uint8_t> changed_scratch;  // by batch index, this frame

  // Releases the texture (state "no texture"); the previous frame's batch
  // contents stay.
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
