// QuorrelImageBox: a framed picture holder with four fits, a placeholder
// text, corner action buttons (regions), a busy spinner over a dimmed
// picture, fades of 110 ms hold and 180 ms smoothstep, and a full-size view
// opened in a sized overlay when it is expandable.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo::quorrel_widgets::quorrel_image_box {

using quorrel_controller::Instant;

struct ImageBoxRegion {
  std::string name;
  const icons::CatalogueIcon* icon = nullptr;
  std::function<void()> action;
  bool visible = true;
  std::uint8_t corner = 0;  // 0 top left, 1 top right, 2 bottom left, 3 bottom right
};

// Progress of a fade from `t0` at `now`: held for 110 ms, then 180 ms of
// smoothstep; 0 before the hold ends, 1 once it is over.
float fade_value(Instant t0, Instant now);

class QuorrelImageBox : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName = "daxo::quorrel_widgets::quorrel_image_box::api::QuorrelImageBox";

  explicit QuorrelImageBox(WidgetClock clock = system_clock());

  std::optional<std::size_t> hovered_region;
  std::optional<std::size_t> pressed_region;
  std::vector<ImageBoxRegion> regions;
  std::optional<std::string> placeholder;
  std::optional<quorrel_controller::Rgba> background;  // linear
  std::optional<float> placeholder_font_size;
  std::optional<quorrel_controller::Rgba> dim_colour;  // linear
  std::optional<quorrel_controller::Rgba> spinner_colour;  // sRGB
  std::optional<quorrel_controller::Rgba> spinner_track_colour;  // sRGB
  std::optional<float> spinner_size;
  std::optional<quorrel_renderer::ButtonStyle> region_style;
  std::optional<quorrel_renderer::BoxStyle> surface;  // linear
  std::optional<std::array<std::uint8_t, 4>> tint;
  std::optional<std::uint32_t> placeholder_colour;  // packed sRGB
  std::optional<Instant> busy_since;
  std::optional<Instant> busy_ended;
  std::optional<Instant> image_set;
  std::shared_ptr<const quorrel_controller::DecodedImage> image;
  std::array<float, 2> focus{0.5f, 0.5f};
  std::optional<quorrel_overlay::runtime::OverlayHandles> overlay;
  std::array<float, 2> expanded_min{200, 200};
  std::array<float, 2> expanded_max{400, 400};
  std::array<float, 4> expanded_insets{};  // left, right, top, bottom
  std::optional<float> expanded_aspect;
  bool expandable = false;
  bool busy = false;
  std::uint8_t fit = 1;  // 0 contain, 1 cover, 2 stretch, 3 natural size
  quorrel_renderer::RingClock* ring_clock = &quorrel_renderer::process_ring_clock();

  float spinner_opacity(Instant now) const;
  float picture_opacity(Instant now) const;
  // The square of each visible region (window units, in `local`), hidden ones none.
  std::vector<std::optional<LayoutRect>> region_squares(const LayoutRect& local, const ViewportMetrics& m) const;
  std::optional<std::size_t> region_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) const;

  quorrel_controller::TypeId128 type_id() const override;
  quorrel_controller::PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::string_view type_name() const override { return kTypeName; }
  std::optional<Instant> next_repaint_deadline() const override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  // A click or tap runs only the region it pressed (or, off the regions, the
  // full view).
  bool release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                               const ViewportMetrics& m) override;
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return on_touch_press(p, local, m);
  }
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override {
    return on_touch_move(p, local, m);
  }
  bool on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return on_touch_move(p, local, m);
  }
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) override {
    return on_touch_release(p, local, m);
  }
  bool clear_hover(const LayoutRect&, const ViewportMetrics&) override {
    return std::exchange(hovered_region, std::nullopt).has_value();
  }
  bool cancel_press() override;

  Instant now() const { return clock_(); }

 private:
  WidgetClock clock_;
};

// Sets the picture; a different picture (by id) restarts the fade-in, the
// same one restarts nothing.
void image_box_set_image(QuorrelImageBox& box, std::shared_ptr<const quorrel_controller::DecodedImage> image);
// Starts or ends the busy state (ending starts the spinner's fade-out).
void image_box_set_busy(QuorrelImageBox& box, bool busy);

}  // namespace daxo::quorrel_widgets::quorrel_image_box
