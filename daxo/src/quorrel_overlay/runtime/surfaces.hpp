// The widgets an overlay is built from: the barrier that dims and guards what
// lies beneath, the drop-down menu surface with its reveal, the dialog and
// context-menu surfaces, the general rounded surface and the plain container.
#pragma once

#include <functional>
#include <optional>

#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/core/container.hpp"

namespace daxo::quorrel_overlay::runtime {

// Overlay animations last 100 ms and ask for a frame every 8,333,333 ns.
inline constexpr std::uint64_t kOverlayAnimationNanos = 100'000'000;
inline constexpr std::uint64_t kOverlayFrameNanos = 8'333'333;

// Linear progress t in [0, 1] of an animation that started at `start`, and
// the next deadline (none once t reached 1). An instant earlier than the
// start gives 0.
struct AnimationStep {
  float t = 0.0f;
  std::optional<qc::Instant> next;
};
AnimationStep overlay_animation_step(qc::Instant start, qc::Instant now);

// Corner radii (physical pixels) of a style on a frame: each radius times the
// scale, clamped to half the frame's smaller side in physical pixels.
std::array<float, 4> overlay_corner_radii(const std::array<float, 4>& radii, const LayoutRect& frame,
                                          const ViewportMetrics& m);

// Surfaces' inner containers, empty titles and bodies are plain containers:
// children keep the frames they were given.
using quorrel_widgets::quorrel_container::QuorrelContainer;

class QuorrelOverlayBarrier final : public qc::QuorrelWidget {
 public:
  // A dim alpha above 0 fades in from the first advance; 0 gives a barrier
  // at full strength that paints nothing.
  QuorrelOverlayBarrier(const Rgba& colour, std::function<void()> dismiss);

  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kInfrastructureLayer; }
  std::string_view type_name() const override {
    return "daxo::quorrel_widgets::quorrel_overlay_barrier::QuorrelOverlayBarrier";
  }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  bool is_animating() const override { return deadline_.has_value(); }
  void advance_animation(qc::Instant now, const ViewportMetrics& m) override;
  std::optional<qc::Instant> next_repaint_deadline() const override { return deadline_; }
  bool on_activate(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) override;

  // Used by Replace, which keeps the barrier widget and changes its look.
  void set_colour(const Rgba& colour);
  void set_dismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }
  float fade() const { return fade_; }
  const Rgba& colour() const { return colour_; }
  bool has_dismiss() const { return static_cast<bool>(dismiss_); }

 private:
  std::optional<qc::Instant> start_;
  std::optional<qc::Instant> deadline_;
  Rgba colour_;
  std::function<void()> dismiss_;
  float fade_ = 1.0f;
};

// The plain decorated surfaces of dialogs and context menus.
class QuorrelDialog final : public qc::QuorrelWidget {
 public:
  explicit QuorrelDialog(SurfaceStyle style) : style_(std::move(style)) {}
  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::string_view type_name() const override { return "daxo::quorrel_widgets::quorrel_dialog::QuorrelDialog"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::array<float, 4> corner_radii(const LayoutRect& content, const ViewportMetrics& m) override {
    return overlay_corner_radii(style_.border.radii, content, m);
  }

 private:
  SurfaceStyle style_;
};

class QuorrelContextMenu final : public qc::QuorrelWidget {
 public:
  explicit QuorrelContextMenu(SurfaceStyle style) : style_(std::move(style)) {}
  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::string_view type_name() const override {
    return "daxo::quorrel_widgets::quorrel_context_menu::QuorrelContextMenu";
  }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::array<float, 4> corner_radii(const LayoutRect& content, const ViewportMetrics& m) override {
    return overlay_corner_radii(style_.border.radii, content, m);
  }

 private:
  SurfaceStyle style_;
};

// A rounded surface: shadow, fill, border, and corner clipping of children.
class QuorrelSurface final : public qc::QuorrelWidget {
 public:
  explicit QuorrelSurface(SurfaceStyle style, std::int32_t surface_style_code = 0)
      : style_(std::move(style)), code_(surface_style_code) {}
  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::string_view type_name() const override { return "daxo::quorrel_widgets::quorrel_surface::QuorrelSurface"; }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::array<float, 4> corner_radii(const LayoutRect& content, const ViewportMetrics& m) override {
    return overlay_corner_radii(style_.border.radii, content, m);
  }
  std::int32_t surface_style() const { return code_; }

 private:
  SurfaceStyle style_;
  std::int32_t code_;
};

class DropdownMenuSurface final : public qc::QuorrelWidget {
 public:
  // `downward`: revealed from the top edge down; otherwise from the bottom up.
  DropdownMenuSurface(SurfaceStyle style, bool downward);

  qc::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return qc::kCompositeContainer; }
  std::string_view type_name() const override {
    return "daxo::quorrel_overlay::runtime::menu_surface::DropdownMenuSurface";
  }
  qc::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::array<float, 4> corner_radii(const LayoutRect& content, const ViewportMetrics& m) override {
    return overlay_corner_radii(style_.border.radii, content, m);
  }
  LayoutRect content_rect(const LayoutRect& local, const ViewportMetrics& m) override;
  LayoutRect child_clip_rect(const LayoutRect& local, WidgetId child, const ViewportMetrics& m) override;
  bool is_animating() const override { return deadline_.has_value(); }
  void advance_animation(qc::Instant now, const ViewportMetrics& m) override;
  std::optional<qc::Instant> next_repaint_deadline() const override { return deadline_; }

  float progress() const { return progress_; }
  bool downward() const { return downward_; }
  // The revealed part of `r`: full width, progress times the height, at the
  // top edge (downward) or the bottom edge.
  LayoutRect revealed(const LayoutRect& r) const;

 private:
  SurfaceStyle style_;
  std::optional<qc::Instant> start_;
  std::optional<qc::Instant> deadline_;
  float progress_ = 0.0f;
  bool downward_ = true;
};

}  // namespace daxo::quorrel_overlay::runtime
