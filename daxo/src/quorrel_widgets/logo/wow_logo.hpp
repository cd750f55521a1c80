// QuorrelWowLogo: the animated logo of the sign-in page. A turning cloud of
// glyphs (sphere, three rings, the product word) opened by the brand mark
// breaking into tiles; hovering pulls glyphs towards the pointer, a press
// sends out a ripple, and dragging spins the cloud. All per-frame work runs
// in `advance_animation`; paint only turns the prepared lists into image
// items from the atlas texture (and the brand-mark image).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "quorrel_controller/widget.hpp"
#include "quorrel_widgets/logo/formation.hpp"
#include "quorrel_widgets/logo/glyph_atlas.hpp"

namespace daxo::quorrel_widgets::icons {
struct CatalogueIcon;
}

namespace daxo::quorrel_widgets::logo {

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;

// The logo radius in logical pixels for a widget of the given logical size.
float logo_radius(float width, float height);

class QuorrelWowLogo : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::logo::QuorrelWowLogo";

  QuorrelWowLogo();

  LogoFormation formation;
  std::optional<LogoGlyphAtlas> atlas;
  std::optional<Instant> started_at;  // written by the page router
  std::optional<Instant> paused_at;
  // The brand mark, the built-in icon registered under the product word.
  const icons::CatalogueIcon* brand_mark = nullptr;
  std::array<float, 2> pointer{};
  std::array<float, 2> pointer_smoothed{};
  std::array<float, 2> velocity{};
  float spin_cos = 1, spin_sin = 0;
  std::array<float, 2> press_point{};
  float hover = 0;
  float spin_angle = 0;
  float spin_velocity = 0;
  float press_timer = 2;
  bool pressed = false;
  bool tracking = false;
  bool interacting = false;
  float last_elapsed = 0;
  // Whether the theme is dark (background red below 0.5); the current theme
  // unless a test replaces it.
  std::function<bool()> dark_theme;
  // Each glyph drawn over its whole atlas cell instead of the visible part
  // of it: the same picture from more pixels (tests compare the two).
  bool whole_cells = false;
  // How many times the atlas was built (diagnostics).
  std::uint64_t atlas_builds = 0;

  // The router's clock writes: start (once), pause and resume.
  void start_clock(Instant now);
  void pause_clock(Instant now);
  void resume_clock(Instant now);
  // Clock time at `now` in seconds (0 before the start or when negative).
  float clock_time(Instant now) const;

  quorrel_controller::TypeId128 type_id() const override;
  std::uint8_t render_class() const override { return quorrel_controller::kCustomPrimitiveRenderer; }
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  bool is_animating() const override;
  void advance_animation(Instant now, const ViewportMetrics& m) override;
  bool on_touch_press(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 point, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_move(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_drag(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_move(Vec2 window_point, Vec2 point, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_hover_move(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 point, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_release(Vec2 point, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool cancel_press() override;
  bool set_window_focused(bool focused) override;

  // The per-frame step without the atlas check (tests drive it directly).
  void step_physics(float t);
  // A content position displaced by the pointer effects.
  std::array<float, 2> displaced(std::array<float, 2> p) const;

 private:
  bool press(Vec2 point, const LayoutRect& local, const ViewportMetrics& m);
  bool move_pressed(Vec2 point, const LayoutRect& local, const ViewportMetrics& m);
  bool end_press();
  void apply_move(std::array<float, 2> n, float gain, bool spinning);
};

}  // namespace daxo::quorrel_widgets::logo
