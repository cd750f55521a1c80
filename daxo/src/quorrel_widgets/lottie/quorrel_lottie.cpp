/*
 * Turns a Lottie source into one image per paint. A paint reads the metadata, fits the animation
 * into its rectangle, snaps that to whole pixels, fetches the frame set for the resulting size and
 * picks a frame from the clock. The metadata, snapped rectangle and last frame set are kept
 * between paints, so a steady repaint does little more than choose a frame. The repaint deadline
 * uses the same test for running playback as the frame choice, so a still image asks for no
 * repaint.
 */
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_base/log.hpp"
#include "quorrel_widgets/core/float_rules.hpp"

namespace daxo::quorrel_widgets::lottie {

namespace qc = quorrel_controller;

namespace {
constexpr float kSpeedEpsilon = 1.1920929e-7f;  // 2^-23
constexpr std::uint64_t kMinFrameNanos = 8'333'333;

// A NaN speed fails this comparison and so counts as stopped, as does a speed within the epsilon
// of zero.
bool timed(const QuorrelLottie& w) { return w.playing && std::fabs(w.speed) > kSpeedEpsilon; }
}  // namespace

// Members initialise in declaration order, and started_at comes before clock_, so the clock is
// read before it is moved from. The source is held by pointer and must outlive the widget.
QuorrelLottie::QuorrelLottie(const LottieSource& source, WidgetClock clock)
    : started_at(clock()), source_(&source), clock_(std::move(clock)) {}

QuorrelLottie QuorrelLottie::demo_star(WidgetClock clock) {
  QuorrelLottie w(*lottie_source_named("star"), std::move(clock));
  w.start_frame = 8.0f;
  w.end_frame = 92.0f;
  w.speed = 0.85f;
  return w;
}

qc::TypeId128 QuorrelLottie::type_id() const { return qc::widget_type_id<QuorrelLottie>(); }

// Sizes are in window units, where 2 spans the viewport. In 800 × 600, a 1 × 1 rectangle is 400 ×
// 300 pixels; a square animation fits at 300 × 300, giving size 0.75 × 1 about the same centre.
LayoutRect lottie_destination(const LayoutRect& local, const ViewportMetrics& m, const LottieMetadata& meta,
                              bool stretch) {
  if (stretch) return local;
  const float wpx = local.size.x / 2.0f * m.width_px;
  const float hpx = local.size.y / 2.0f * m.height_px;
  // Written as negated comparisons so that NaN is caught along with zero and negative sizes.
  if (!(wpx > 0.0f) || !(hpx > 0.0f)) return local;
  const float mw = static_cast<float>(meta.width), mh = static_cast<float>(meta.height);
  float k = std::min(wpx / mw, hpx / mh);
  if (std::isnan(k)) k = wpx / mw;
  LayoutRect d = local;
  d.size.x = min_keep(2.0f * mw * k / max_keep(m.width_px, 1.0f), local.size.x);
  d.size.y = min_keep(2.0f * mh * k / max_keep(m.height_px, 1.0f), local.size.y);
  return d;
}

LottieSnap lottie_snap_rect(const LayoutRect& dest, const ViewportMetrics& m) {
  const double vw = m.width_px, vh = m.height_px;
  const std::int32_t left = round_saturate_i32((dest.center.x - dest.size.x / 2.0 + 1.0) * 0.5 * vw);
  // Window y points up while pixel rows count down, hence the flip from the upper edge.
  const std::int32_t top = round_saturate_i32((1.0 - (dest.center.y + dest.size.y / 2.0)) * 0.5 * vh);
  // Rounded from the size, not from the two edges, so moving a rectangle does not change its pixel
  // size. At least one pixel remains.
  const std::int32_t width = std::max(round_saturate_i32(dest.size.x / 2.0 * vw), 1);
  const std::int32_t height = std::max(round_saturate_i32(dest.size.y / 2.0 * vh), 1);
  const double vw1 = std::max(vw, 1.0), vh1 = std::max(vh, 1.0);
  const double l = 2.0 * left / vw1 - 1.0;
  // Added as doubles, because left may be saturated at the 32-bit limit.
  const double r = 2.0 * (static_cast<double>(left) + width) / vw1 - 1.0;
  const double t = 1.0 - 2.0 * top / vh1;
  const double b = 1.0 - 2.0 * (static_cast<double>(top) + height) / vh1;
  LottieSnap s;
  s.rect.center = {static_cast<float>((l + r) / 2.0), static_cast<float>((t + b) / 2.0)};
  s.rect.size = {static_cast<float>(r - l), static_cast<float>(t - b)};
  s.request_width = std::max<std::uint32_t>(round_saturate_u32(s.rect.size.x * 0.5 * vw), 1);
  s.request_height = std::max<std::uint32_t>(round_saturate_u32(s.rect.size.y * 0.5 * vh), 1);
  return s;
}

std::int32_t QuorrelLottie::frame_at(const LottieFrameSet& set, Instant now) const {
  const std::int32_t first = set.first_frame, last = set.last_frame;
  const std::int32_t s = floor_saturate_i32(start_frame.value_or(set.in_point));
  const std::int32_t e = end_frame ? floor_saturate_i32(*end_frame) : last;
  // Sorting the ends first makes a reversed range equal to the forward one, and clamping keeps
  // both inside the set.
  const std::int32_t lo = std::clamp(std::min(s, e), first, last);
  const std::int32_t hi = std::clamp(std::max(s, e), first, last);
  if (mode == LottieMode::Fixed) {
    // A NaN fixed_frame yields lo, since max_keep returns the other operand.
    return floor_saturate_i32(min_keep(static_cast<float>(hi), max_keep(static_cast<float>(lo), fixed_frame)));
  }
  if (!timed(*this)) return speed < 0.0f ? hi : lo;
  // Widened before subtracting, as a full 32-bit range would overflow. The span is at least 1, so
  // the remainder below is defined.
  const std::int64_t span_raw = static_cast<std::int64_t>(hi) - lo + 1;
  const std::int64_t span = span_raw >= 2 ? span_raw : 1;
  const double elapsed_d = now < started_at ? 0.0 : seconds_between(now, started_at);
  const float elapsed = static_cast<float>(elapsed_d);
  // n is never negative: the elapsed time and the rate are not.
  const std::int64_t n = floor_saturate_i32(std::fabs(speed) * elapsed * set.frame_rate);
  // A 32-bit remainder when the span allows it (it nearly always does).
  const std::int64_t wrapped = span <= INT32_MAX ? static_cast<std::int32_t>(n) % static_cast<std::int32_t>(span) : n % span;
  if (speed >= 0.0f) {
    if (looping) return static_cast<std::int32_t>(lo + wrapped);
    // The sum is 64-bit, so a saturated n cannot overflow before it is held at hi.
    return static_cast<std::int32_t>(std::min<std::int64_t>(lo + n, hi));
  }
  if (looping) return static_cast<std::int32_t>(hi - wrapped);
  return static_cast<std::int32_t>(std::max<std::int64_t>(hi - n, lo));
}

// Only success is remembered; after a failure the next call reads the source again.
const LottieMetadata* QuorrelLottie::metadata() const {
  if (metadata_) return &*metadata_;
  Result<LottieMetadata> meta = lottie_metadata(*source_);
  if (!meta.ok()) return nullptr;
  metadata_ = *meta;
  return &*metadata_;
}

qc::PaintList QuorrelLottie::paint(const LayoutRect& local, const ViewportMetrics& m) {
  qc::PaintList list;
  const LottieMetadata* meta = metadata();
  if (meta == nullptr) {
    const Error err("failed to parse Lottie metadata for '" + source_->name() +
                    "': " + lottie_metadata(*source_).error().to_string());
    DAXO_LOG(Error, kLottieLogTarget,
             "failed to load Lottie metadata for '" + source_->name() + "': " + err.to_string());
    return list;
  }
  if (!snap_memo_ || !(snap_memo_->local == local) || !qc::metrics_equal(snap_memo_->metrics, m) ||
      snap_memo_->stretch != stretch) {
    const LottieSnap fresh = lottie_snap_rect(lottie_destination(local, m, *meta, stretch), m);
    // Packs both 16-bit sides into one key. Requests of 100 and 103 both normalise to 104, so
    // small resizes keep the same set.
    snap_memo_ = SnapMemo{local, m, stretch, fresh,
                          (static_cast<std::uint32_t>(lottie_normalize_side(fresh.request_width)) << 16) |
                              lottie_normalize_side(fresh.request_height)};
  }
  const LottieSnap& snap = snap_memo_->snap;
  const std::uint32_t key = snap_memo_->request_key;
  if (!last_set_ || key != last_request_key_) {
    // Lets go of the old set before rendering the new one. If that fails, the empty pointer makes
    // the next paint try again.
    last_set_.reset();
    Result<SharedFrameSet> set = lottie_frames_for_size(*source_, snap.request_width, snap.request_height);
    if (!set.ok()) {
      DAXO_LOG(Error, kLottieLogTarget,
               "failed to prepare Lottie '" + source_->name() + "' image frames: " + set.error().to_string());
      return list;
    }
    last_set_ = std::move(*set);
    last_request_key_ = key;
  }
  const LottieFrameSet& frames = *last_set_;
  const std::int32_t frame = frame_at(frames, clock_());
  const std::size_t index =
      frame < frames.first_frame
          ? 0
          : static_cast<std::size_t>(static_cast<std::int64_t>(std::min(frame, frames.last_frame)) - frames.first_frame);
  qc::PaintImage item;
  item.center = {snap.rect.center.x, snap.rect.center.y};
  item.size = {snap.rect.size.x, snap.rect.size.y};
  item.tint = {tint[0] / 255.0f, tint[1] / 255.0f, tint[2] / 255.0f, tint[3] / 255.0f};
  // Passes on the set's own image, so its id stays the same from loop to loop. The set must hold
  // at least one frame.
  item.image = frames.frames[std::min(index, frames.frames.size() - 1)];
  list.images.push_back(std::move(item));
  return list;
}

std::optional<Instant> QuorrelLottie::next_repaint_deadline() const {
  if (!timed(*this)) return std::nullopt;
  const LottieMetadata* meta = metadata();
  if (meta == nullptr) return std::nullopt;
  // Rates below one frame a second still repaint every second. The demo's 0.85 × 60 is 51 a
  // second, or about 19.6 ms.
  const double per_second = std::max(static_cast<double>(std::fabs(speed)) * meta->frame_rate, 1.0);
  const std::uint64_t nanos = std::max<std::uint64_t>(static_cast<std::uint64_t>(1e9 / per_second), kMinFrameNanos);
  return checked_add_nanos(clock_(), nanos);
}

}  // namespace daxo::quorrel_widgets::lottie
