// QuorrelColourPicker: chooses an opaque colour. Palette mode shows a grid of
// swatches; any-colour mode a saturation/value square with hue, saturation
// and value strips. Both show a preview, the "#RRGGBB" and "RGB r, g, b"
// texts, an optional mode toggle and a row of recent colours. Every change of
// the 8-bit colour is reported at once to `on_change` as "#RRGGBB".
//
// Geometry (colour_picker_layout.cpp) is recomputed from the frame size and
// the state on every paint and pointer event; nothing of it is stored. All
// picker geometry is in logical pixels from the frame's top-left, y down.
//
// UI thread only. The colour state and image cache are single-threaded
// cells; neither is borrowed while `on_change` or `on_edit_hex` runs. A
// callback that calls back into its own picker (other than reading its
// state) stops the program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"

namespace daxo::quorrel_widgets::quorrel_colour_picker {

using quorrel_controller::Instant;
using quorrel_controller::LayoutRect;
using quorrel_controller::PaintList;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;

using Rgb8 = std::array<std::uint8_t, 3>;

struct Hsv {
  float hue = 0;         // degrees, 0 <= hue < 360
  float saturation = 0;  // 0..1
  float value = 0;       // 0..1
};

// Single-precision conversions; see the .cpp for the exact rules (ties of
// the largest channel take the red formula, greys have hue 0).
Hsv rgb8_to_hsv(std::uint8_t r, std::uint8_t g, std::uint8_t b);
Rgb8 hsv_to_rgb8(float hue, float saturation, float value);
// The hue's sixth of the circle and the fraction within it; images of one hue
// reuse it per pixel (same results as `hsv_to_rgb8` of that hue).
struct HueSector {
  std::int32_t index = 0;
  float fraction = 0;
};
HueSector hue_sector(float hue);

// x × 255 to the nearest integer (halves away from zero) within 0..255; NaN
// gives 0. For x >= 0 the double sum y + 0.5 of a float-derived y is exact,
// so truncating it is the same rounding as std::round, without the call.
inline std::uint8_t channel_byte(float x) {
  const double y = static_cast<double>(x) * 255.0;
  if (!(y > 0.0)) return 0;
  if (y >= 254.5) return 255;
  return static_cast<std::uint8_t>(y + 0.5);
}

// Per pixel of images of one hue; inline because it runs 25,600 times for
// the square.
[[gnu::always_inline]] inline Rgb8 hsv_to_rgb8(const HueSector& sector, float saturation, float value) {
  constexpr float kEpsilon = 1.1920929e-7f;  // the single-precision machine epsilon
  const float s = clamp_keep(saturation, 0.0f, 1.0f);
  const float v = clamp_keep(value, 0.0f, 1.0f);
  if (s <= kEpsilon) {
    const std::uint8_t grey = channel_byte(v);
    return {grey, grey, grey};
  }
  const float f = sector.fraction;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  float R, G, B;
  switch (sector.index) {
    case 0: R = v, G = t, B = p; break;
    case 1: R = q, G = v, B = p; break;
    case 2: R = p, G = v, B = t; break;
    case 3: R = p, G = q, B = v; break;
    case 4: R = t, G = p, B = v; break;
    default: R = v, G = p, B = q; break;
  }
  return {channel_byte(R), channel_byte(G), channel_byte(B)};
}
// Pixels of one hue at a fixed list of saturations, for any value: pixel j
// of a run is `hsv_to_rgb8(sector, saturations[j], value)`. One channel is v
// throughout; the other two are v·(1 − s) and, by sector, v·(1 − s·f) or
// v·(1 − s·(1 − f)). The factors in brackets are kept per pixel, rounded as
// the per-pixel conversion rounds them, with where v and the two products
// sit in a pixel; a run of one value is then two products per pixel with
// the same bytes. The saturation strip is such a run down its rows (kept
// while the hue stays, as in a drag in the square); the square is one per
// row, at that row's value.
inline constexpr std::uint32_t kHueRunBlock = 32;
struct HueRunFactors {
  HueSector sector;
  std::uint32_t count = 0;
  // The factors do not give the per-pixel bytes for this hue (a NaN
  // fraction) or for a saturation above 0 and at most the machine epsilon
  // (shown as grey): `saturations` pixel by pixel.
  bool direct = false;
  std::vector<float> saturations;              // clamped to 0..1; only when `direct`
  std::vector<float> p, x;                     // padded to whole blocks of kHueRunBlock
  std::uint32_t at_v = 0, at_p = 0, at_x = 0;  // bit positions in a pixel word
};
HueRunFactors hue_run_factors(const HueSector& sector, const std::vector<float>& saturations);
// Which instructions make a run: by default the widest vectors the processor
// has (eight lanes with AVX2 on x86-64); `Baseline` keeps to the build's
// baseline set. Both give the same bytes.
enum class HueRunPath : std::uint8_t { Automatic, Baseline };
// The run at `value` (clamped to 0..1, NaN as 0) as opaque RGBA, 4 × count
// bytes.
void hue_run_rgba(const HueRunFactors& factors, float value, std::uint8_t* rgba,
                  HueRunPath path = HueRunPath::Automatic);

// The saturation strip of one hue over `rows` rows: row i shows
// `hsv_to_rgb8(sector, 1 - i / (rows - 1) clamped to 0..1, value)`.
HueRunFactors saturation_strip_factors(const HueSector& sector, std::uint32_t rows);
void saturation_strip_rgba(const HueSector& sector, float value, std::uint32_t rows, std::uint8_t* rgba,
                           HueRunPath path = HueRunPath::Automatic);
// The saturation/value square of a hue, `side` × `side` pixels as opaque
// RGBA: column x has saturation (x + 0.5) / side, row y (from the top)
// value 1 − (y + 0.5) / side.
void colour_square_rgba(float hue, std::uint32_t side, std::uint8_t* rgba,
                        HueRunPath path = HueRunPath::Automatic);

// The value strip: row i of `rows` shows each channel of `full` times
// 1 - i / (rows - 1) (in double precision), rounded to the nearest byte,
// opaque; a single row shows `full`. Every row's byte for every channel value is kept in
// a table (256 × rows bytes), so a strip is three look-ups per row.
struct ValueStripTable {
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> bytes;  // channel c, row i at c × padded rows + i
  std::uint32_t stride = 0;         // rows padded to whole blocks of kHueRunBlock
};
ValueStripTable value_strip_table(std::uint32_t rows);
void value_strip_rgba(const ValueStripTable& table, const Rgb8& full, std::uint8_t* rgba);
// "#" and two upper-case hexadecimal digits per channel.
std::string colour_hex_text(const Rgb8& rgb);
// The hue reduced to 0 <= hue < 360 (remainder, plus 360 when negative).
float reduce_hue(float hue);

enum class PickerRegion : std::uint8_t {
  Palette = 0,
  SaturationValue = 1,
  Hue = 2,
  Saturation = 3,
  Value = 4,
  Recent = 5,
};

struct PickerRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
  bool operator==(const PickerRect&) const = default;
};

struct ColourPickerLayout {
  bool toggle_present = false;
  PickerRect toggle;
  bool strips_present = false;  // hue, saturation and value strips
  PickerRect hue_strip;
  PickerRect saturation_strip;
  PickerRect value_strip;
  bool recent_present = false;
  PickerRect recent;
  PickerRect preview;
  PickerRect hex_text;
  PickerRect rgb_text;
  PickerRect area;  // palette area, or the saturation/value square
};

struct SwatchGrid {
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  float cell = 0;
  float gap = 0;
  float origin_x = 0;
  float origin_y = 0;
  PickerRect swatch(std::uint32_t i) const;
};

struct Swatch {
  PickerRect rect;
  Rgb8 colour{};
};

struct ColourState {
  float hue = 0;
  float saturation = 0;
  float value = 0;
  Rgb8 rgb{};
  std::optional<PickerRegion> drag_target;
};

// The generated images with the keys they were made for. A slot whose
// making failed keeps its key and no image. Each remade slot keeps its
// previous record as a spare: once no paint list holds it any more, the next
// remake fills it again in place (under a fresh id) instead of allocating.
struct ColourImageCache {
  std::shared_ptr<const quorrel_controller::DecodedImage> square;
  std::uint32_t square_key = 0;
  bool square_valid = false;
  std::shared_ptr<const quorrel_controller::DecodedImage> hue_strip;
  bool hue_made = false;
  std::shared_ptr<const quorrel_controller::DecodedImage> saturation_strip;
  float saturation_key_hue = 0, saturation_key_value = 0;
  bool saturation_valid = false;
  // The saturation strip's row factors for `saturation_key_hue`.
  HueRunFactors saturation_factors;
  std::shared_ptr<const quorrel_controller::DecodedImage> value_strip;
  Rgb8 value_key{};
  bool value_valid = false;
  // How many images of each kind were made (square, hue, saturation, value).
  std::array<std::uint32_t, 4> made{};
  // The previous records of the square, the saturation and the value strip.
  std::array<std::shared_ptr<const quorrel_controller::DecodedImage>, 3> spare;
};

using ColourChange = std::function<void(const std::string& hex)>;

class QuorrelColourPicker : public quorrel_controller::QuorrelWidget {
 public:
  static constexpr std::string_view kTypeName =
      "daxo::quorrel_widgets::quorrel_colour_picker::quorrel_colour_picker::QuorrelColourPicker";

  // The default colour "#1F7A8C", the built-in palette, the styles from the
  // current theme. `clock` times the mode toggle's feedback.
  explicit QuorrelColourPicker(WidgetClock clock = system_clock());
  static std::unique_ptr<QuorrelColourPicker> make(WidgetClock clock = system_clock());

  std::unique_ptr<quorrel_button::QuorrelButton> mode_toggle;
  std::vector<Rgb8> palette;
  std::vector<Rgb8> recent;
  std::optional<quorrel_controller::Rgba> panel_fill;  // sRGB as the theme stores it
  quorrel_renderer::BoxStyle panel_style;
  quorrel_renderer::BoxStyle ring_style;
  quorrel_renderer::BoxStyle preview_style;
  quorrel_renderer::BoxStyle swatch_style;
  std::uint32_t text_colour = 0;  // packed, bytes R, G, B, A
  SharedCell<ColourState> colour_state;
  SharedCell<ColourImageCache> image_cache;
  std::optional<SharedCell<ColourChange>> on_change;
  std::function<void(const std::string& hex)> on_edit_hex;
  bool any_colour = false;
  bool show_mode_toggle = false;
  bool fit_height = false;

  // A copy of the colour state.
  ColourState state() const { return colour_state.get(); }

  // Sets the colour from a colour text without calling `on_change`; a text
  // that does not parse leaves the colour.
  void set_initial_colour(std::string_view text);
  // Returns whether the colour changed (then `on_change` ran once).
  bool set_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // The caller passes the hue reduced and saturation and value clamped.
  // Returns whether any component changed; `on_change` runs only when the
  // 8-bit colour did.
  bool set_hsv(float hue, float saturation, float value);
  // Puts the current colour at the front of `recent` (no duplicates, at most
  // 4 entries); returns the new length.
  std::size_t remember_current();
  void set_any_colour(bool on);
  void toggle_mode();

  // Widget operations.
  quorrel_controller::TypeId128 type_id() const override;
  std::string_view type_name() const override { return kTypeName; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override;
  std::optional<float> content_height_for_width(const ViewportMetrics& m, float width) override;
  std::optional<float> preferred_width(const ViewportMetrics& m) override;
  bool on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                     std::uint8_t button) override;
  bool on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  std::uint8_t cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool clear_hover(const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) override;
  bool on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) override;
  bool cancel_press() override;

 private:
  // Stops the program when called from inside this picker's own callback.
  void guard_reentry() const;
  void notify_change(const Rgb8& rgb);
  bool press_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  bool move_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  bool release_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
  bool in_callback_ = false;
};

// The built-in palette texts, in display order.
const std::array<std::string_view, 49>& builtin_palette_texts();

// Geometry.
ColourPickerLayout colour_picker_layout(const QuorrelColourPicker& picker, float width, float height);
std::optional<SwatchGrid> swatch_grid_for_width(std::size_t n, float width);
std::optional<SwatchGrid> swatch_grid_fit_rect(const QuorrelColourPicker& picker, std::size_t n,
                                               const PickerRect& area);
std::vector<Swatch> palette_swatch_rects(const QuorrelColourPicker& picker, const ColourPickerLayout& layout);
std::vector<Swatch> recent_swatch_rects(const QuorrelColourPicker& picker, const ColourPickerLayout& layout);
std::optional<PickerRegion> picker_region_at(float px, float py, const ColourPickerLayout& layout, bool any_colour);

// Frame and pointer mapping between window units and picker points.
std::array<float, 2> picker_frame_size(const LayoutRect& local, const ViewportMetrics& m);
std::array<float, 2> picker_point(Vec2 p, const LayoutRect& local, const ViewportMetrics& m);
LayoutRect picker_rect_to_units(const PickerRect& r, const LayoutRect& local, const ViewportMetrics& m);

// Applies a picker point to a region; returns whether the picker changed.
bool picker_apply_point(QuorrelColourPicker& picker, PickerRegion region, float px, float py,
                        const ColourPickerLayout& layout);

// The width of `text` on one line at `size` logical pixels (weight code 2),
// in logical pixels.
float measure_text_width(std::string_view text, float scale, float size);

// Refreshes the square and strip images for the current colour (made again
// only when their keys changed).
void colour_picker_refresh_images(const QuorrelColourPicker& picker);

}  // namespace daxo::quorrel_widgets::quorrel_colour_picker
