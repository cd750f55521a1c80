// QuorrelLottie: plays a Lottie source as its cached frames. The widget keeps
// no changing state: every paint derives the frame from the clock and its
// fields, and asks for the next frame through its repaint deadline.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/lottie/lottie_source.hpp"

namespace daxo::quorrel_widgets::lottie {

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::ViewportMetrics;

inline constexpr std::string_view kLottieLogTarget = "daxo::quorrel_widgets::quorrel_lottie";

enum class LottieMode : std::uint32_t { Timed = 0, Fixed = 1 };

// The rectangle snapped to whole physical pixels (window units), and the
// request size in physical pixels that goes with it.
struct LottieSnap {
  LayoutRect rect;
  std::uint32_t request_width = 1;
  std::uint32_t request_height = 1;
};

class QuorrelLottie : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::lottie::QuorrelLottie";

  // Timed playback of the whole animation from now, untinted, fitted.
  QuorrelLottie(const LottieSource& source, WidgetClock clock = system_clock());
  // The demo's player: the star's frames 8 to 92 at 0.85 speed, looping.
  static QuorrelLottie demo_star(WidgetClock clock = system_clock());

  LottieMode mode = LottieMode::Timed;
  float fixed_frame = 0.0f;
  std::optional<float> start_frame;
  std::optional<float> end_frame;
  Instant started_at;
  std::array<std::uint8_t, 4> tint{255, 255, 255, 255};
  float speed = 1.0f;
  bool stretch = false;
  bool playing = true;
  bool looping = true;

  const LottieSource& source() const { return *source_; }

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCustomPrimitiveRenderer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<Instant> next_repaint_deadline() const override;

  // The frame number shown at `now` for a set (exposed for the month grid's
  // use of the same choice and for tests).
  std::int32_t frame_at(const LottieFrameSet& set, Instant now) const;

 private:
  const LottieMetadata* metadata() const;

  const LottieSource* source_;
  WidgetClock clock_;
  // The metadata once read (it never changes), and the frame set of the last
  // request size: a repaint at the same size skips the cache's lock. Holding
  // the set keeps it alive after the cache drops it, as any painter does.
  mutable std::optional<LottieMetadata> metadata_;
  std::uint32_t last_request_key_ = 0;
  // The snapped rectangle of the last paint, kept while the rectangle, the
  // viewport and `stretch` stay the same.
  struct SnapMemo {
    LayoutRect local;
    ViewportMetrics metrics;
    bool stretch = false;
    LottieSnap snap;
    std::uint32_t request_key = 0;  // the normalised request as the cache keys it
  };
  std::optional<SnapMemo> snap_memo_;
  SharedFrameSet last_set_;
};

LottieSnap lottie_snap_rect(const LayoutRect& dest, const ViewportMetrics& m);

// The destination for an animation of `meta`'s aspect ratio inside `local`
// (fitted unless `stretch`).
LayoutRect lottie_destination(const LayoutRect& local, const ViewportMetrics& m, const LottieMetadata& meta,
                              bool stretch);

}  // namespace daxo::quorrel_widgets::lottie
