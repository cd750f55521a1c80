// Lottie animations played as pre-rendered frames.
//
// A `LottieSource` is a process-wide record naming one animation: its JSON
// bytes, the metadata read once, and a frame cache keyed by the requested
// pixel size (normalised to multiples of 8). `lottie_frames_for_size` renders
// every frame of the animation once per size, on worker threads that each
// parse the animation for themselves, and keeps at most four sizes.
//
// Memory: each source has a byte budget (256 MiB unless set otherwise). A set
// that would exceed it is rendered at the largest size with the animation's
// aspect ratio that fits; callers draw it stretched over their rectangle.
// Storing a set that would push the cache over the budget empties the cache
// first, as a fifth size does. A set that cannot fit at all, or an
// allocation that fails, is a render error; nothing throws.
//
// Threads: every function here may be called from any thread. The cache lock
// covers only the lookup and the store; two callers that miss on one size at
// once both render, and the first store wins.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_widgets::lottie {

using SharedImage = std::shared_ptr<const quorrel_controller::DecodedImage>;

inline constexpr std::uint64_t kDefaultLottieFrameBudget = 256ull << 20;
inline constexpr std::size_t kLottieCachedSizes = 4;

struct LottieMetadata {
  std::uint32_t width = 1;   // at least 1
  std::uint32_t height = 1;  // at least 1
  float frame_rate = 1.0f;   // at least 1.0
};

// Immutable once built; shared by every painter that shows it.
struct LottieFrameSet {
  std::vector<SharedImage> frames;  // frame n at index n - first_frame
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  float frame_rate = 1.0f;
  float in_point = 0.0f;
  float out_point = 0.0f;
  std::int32_t first_frame = 0;
  std::int32_t last_frame = 0;
  std::uint64_t pixel_bytes = 0;  // sum of the frames' pixel buffers
};
using SharedFrameSet = std::shared_ptr<const LottieFrameSet>;

class LottieSource {
 public:
  // `json` must outlive the source (embedded data does).
  LottieSource(std::string name, std::span<const std::uint8_t> json,
               std::uint64_t frame_budget = kDefaultLottieFrameBudget);
  LottieSource(const LottieSource&) = delete;
  LottieSource& operator=(const LottieSource&) = delete;

  const std::string& name() const { return name_; }
  std::span<const std::uint8_t> json() const { return json_; }
  std::uint64_t frame_budget() const { return budget_.load(std::memory_order_relaxed); }
  void set_frame_budget(std::uint64_t bytes) { budget_.store(bytes, std::memory_order_relaxed); }

  // Diagnostics for tests and benchmarks.
  std::size_t cached_sizes() const;
  std::uint64_t cached_bytes() const;

 private:
  friend Result<LottieMetadata> lottie_metadata(const LottieSource& source);
  friend Result<SharedFrameSet> lottie_frames_for_size(const LottieSource& source, std::uint32_t width,
                                                       std::uint32_t height);

  std::string name_;
  std::span<const std::uint8_t> json_;
  std::atomic<std::uint64_t> budget_;
  mutable std::once_flag metadata_once_;
  mutable std::variant<LottieMetadata, std::string> metadata_;
  mutable std::mutex frames_mutex_;
  mutable std::map<std::uint32_t, SharedFrameSet> frames_;  // key: width << 16 | height
};

// The animation's size and frame rate, read once; later calls return the
// stored outcome (the parser's message on failure).
Result<LottieMetadata> lottie_metadata(const LottieSource& source);

// All frames of the animation rendered for the requested size in physical
// pixels (cached per normalised size).
Result<SharedFrameSet> lottie_frames_for_size(const LottieSource& source, std::uint32_t width,
                                              std::uint32_t height);

// The cache key side: 0 → 1, above 65,535 → 65,535, from 9 up the nearest
// multiple of 8 with halves up.
std::uint16_t lottie_normalize_side(std::uint32_t side);

// Sources compiled into the program, by name ("star"); nullptr for others.
const LottieSource* lottie_source_named(std::string_view name);

// Number of times the animation renderer was asked to parse a document since
// start (each cold set parses once per worker). Tests use it to prove that
// refused documents never reach the renderer.
std::uint64_t lottie_renderer_parse_count();

}  // namespace daxo::quorrel_widgets::lottie
