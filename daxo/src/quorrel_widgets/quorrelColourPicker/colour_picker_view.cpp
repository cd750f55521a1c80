// Colour picker painting and pointer input: the generated square and strip
// images (made again only when the colour they show changes), the drawing
// order, the press/drag/release handling and activation.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "quorrel_image/image.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"

namespace daxo::quorrel_widgets::quorrel_colour_picker {

namespace qc = quorrel_controller;

namespace {

// The square is generated at 160 by 160 pixels whatever its size on screen, and the paint item's
// size stretches it over the layout's area. One record therefore holds 160 × 160 × 4 = 102400
// bytes.
constexpr std::uint32_t kSquareSide = 160;
// Strips are one pixel wide and 192 rows high, stretched sideways when drawn. The saturation
// factors and the value table are built with this same count, so buffers and tables have to change
// together.
constexpr std::uint32_t kStripRows = 192;

using ImagePtr = std::shared_ptr<const qc::DecodedImage>;

// An opaque image from RGBA rows; none when making it fails. Every pixel
// made here has alpha 255, where straight and premultiplied bytes are the
// same (premultiplying leaves opaque pixels as they are), so no
// premultiplying pass runs over them.
ImagePtr make_image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  auto image = quorrel_image::image_rgba8_from_pixels(w, h, 0, std::move(rgba));
  if (!image.ok()) return nullptr;
  return std::move(image).value();
}

// Whether `record` (w × h pixels, made here) may be filled again: nothing
// but the cache holds it. Only holders can copy a record, so the count cannot
// rise again; the fence orders the last other holder's reads (before its
// releasing decrement) before the writes that follow. Thread-sanitizer builds
// do not model that fence and always make a new record.
bool sole_holder(const ImagePtr& record, std::uint32_t w, std::uint32_t h) {
#if defined(__SANITIZE_THREAD__)
  (void)record, (void)w, (void)h;
  // With this answer renew_record allocates a new record on each call.
  return false;
#else
  // The null test has to come first because the rest dereferences the record. The size tests
  // matter because the fill functions write through a raw pointer: a record smaller than w × h × 4
  // bytes would be overrun.
  if (!record || record.use_count() != 1 || record->width != w || record->height != h ||
      record->rgba.size() != std::size_t{w} * h * 4) {
    return false;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
#endif
}

// The record a slot shows next, w × h pixels, for the caller to fill (none
// when making one fails): the slot's spare when it may be filled again,
// under a fresh id so that renderer caches keyed by id never see the old
// pixels; otherwise a new one. The shown record becomes the spare.
std::uint8_t* renew_record(ImagePtr& shown, ImagePtr& spare, std::uint32_t w, std::uint32_t h) {
  // Two records take turns. The first call makes A, the second makes B and keeps A as spare, and
  // the third refills A if no paint list still holds it. If one does, a new record is made, and
  // the old one lives on with its holder once the spare slot is overwritten.
  ImagePtr next;
  if (sole_holder(spare, w, h)) {
    // The image builder makes records as non-const objects.
    std::const_pointer_cast<qc::DecodedImage>(spare)->id = qc::next_image_id();
    next = std::move(spare);
  } else {
    next = make_image(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4));
  }
  // The order matters: the spare has already been moved out or given up, so the shown record can
  // take its slot before being replaced itself. When making a record failed, the shown slot ends
  // up null while the previous picture is kept as the spare.
  spare = std::move(shown);
  shown = std::move(next);
  // The caller must write all pixels, alpha included: a reused record still has its old picture
  // and a new one is zeroed. The pointer is good only while the record lives, which the shown slot
  // ensures until the next renewals.
  return shown ? std::const_pointer_cast<qc::DecodedImage>(shown)->rgba.data() : nullptr;
}

// The index counts pixels, not bytes, and is not range checked, so the buffer must hold at least
// (i + 1) × 4 bytes.
void put(std::vector<std::uint8_t>& px, std::size_t i, const Rgb8& c) {
  px[i * 4 + 0] = c[0];
  px[i * 4 + 1] = c[1];
  px[i * 4 + 2] = c[2];
  px[i * 4 + 3] = 255;
}

std::uint32_t square_key(float hue) {
  // Keys are half degrees, so small hue changes share one square. Hue 123.3 gives 246.6 and key
  // 247; hue 359.9 gives 719.8, rounds to 720 and wraps to key 0, the same square as hue 0.
  return std::min<std::uint32_t>(round_saturate_u32(2.0 * static_cast<double>(hue)), 65535u) % 720u;
}

qc::Rgba swatch_linear(const Rgb8& c) {
  return linear_rgba({std::min(c[0] / 255.0f, 1.0f), std::min(c[1] / 255.0f, 1.0f), std::min(c[2] / 255.0f, 1.0f), 1.0f});
}

void push_image(PaintList& list, const ImagePtr& image, const LayoutRect& r) {
  // A missing image is skipped, so the rest of the picker is still drawn.
  if (!image) return;
  qc::PaintImage item;
  item.center = {r.center.x, r.center.y};
  item.size = {r.size.x, r.size.y};
  item.tint = {1, 1, 1, 1};
  // The item shares ownership of the cached record. This raises its use count above one, which
  // stops renew_record from overwriting pixels that a paint list still refers to.
  item.image = image;
  list.images.push_back(std::move(item));
}

// x and y are the top left corner in layout coordinates; picker_rect_to_units turns them into the
// centre and size that the fill needs.
void push_plain(PaintList& list, const LayoutRect& frame, const ViewportMetrics& m, float x, float y, float w,
                float h, const qc::Rgba& colour) {
  const LayoutRect r = picker_rect_to_units({x, y, w, h}, frame, m);
  auto rect = qc::plain_fill(r.center.x, r.center.y, r.size.x, r.size.y, colour);
  rect.layer = 1;  // fill layer 1 is drawn after images, so markers lie over the square and strips
  qc::paint_push_rect(rect, list);
}

void paint_swatches(PaintList& list, const QuorrelColourPicker& p, const std::vector<Swatch>& swatches,
                    const Rgb8& current, const LayoutRect& local, const ViewportMetrics& m) {
  const auto swatch_style = linear_box(p.swatch_style);
  const auto ring_style = linear_box(p.ring_style);
  for (const Swatch& s : swatches) {
    const LayoutRect r = picker_rect_to_units(s.rect, local, m);
    quorrel_renderer::paint_box(list, r, m, swatch_linear(s.colour), swatch_style);
    // The comparison is on exact bytes, so a swatch one step away in one channel gets no ring,
    // while several swatches of the same colour are all ringed.
    if (s.colour == current) quorrel_renderer::paint_box_border(list, r, m, ring_style);
  }
}

}  // namespace

// Text is measured at its scaled size and the width divided back, so the result is in the same
// unscaled units as `size`. For size 17 at scale 1.5 the font request starts from 25.5 and the
// measured width is divided by 1.5.
float measure_text_width(std::string_view text, float scale, float size) {
  quorrel_renderer::text::TextMeasureRequest request;
  request.text = text;
  const float font = quorrel_renderer::text::quarter_px(max_keep(size * scale, 1.0f));
  float line = quorrel_renderer::text::quarter_px(max_keep(1.2f * size * scale, 1.0f));
  // The two sizes are adjusted separately, so this keeps the line at least as tall as the font.
  if (line < font) line = font;
  request.font_size = font;
  request.line_height = line;
  // An unlimited width keeps the text from wrapping, which would make the measured width too
  // small.
  request.width_limit = std::numeric_limits<float>::max();
  request.height_limit = line;
  request.face_d = 2;  // weight code 2
  const float measured = quorrel_renderer::text::measure_text_cached(request);
  // A scale of zero or less gives width 0 instead of a division by zero; paint treats a zero width
  // as needing no shrinking.
  return scale > 0.0f ? measured / scale : 0.0f;
}

// Each image has its own key and is renewed independently, so a change costs only the images that
// depend on it. The `made` counters follow the order square, hue, saturation, value. The picker is
// const here; only its cache is changed.
void colour_picker_refresh_images(const QuorrelColourPicker& picker) {
  const ColourState s = picker.state();
  auto cache = picker.image_cache.borrow_mut_named("colour picker image cache");
  const std::uint32_t k = square_key(s.hue);
  if (!cache->square_valid || cache->square_key != k || (!cache->square && cache->made[0] == 0)) {
    if (auto* px = renew_record(cache->square, cache->spare[0], kSquareSide, kSquareSide)) {
      // The square is drawn from the key and not from the exact hue, so its pixels depend on
      // nothing else: key 247 draws hue 123.5.
      colour_square_rgba(static_cast<float>(k) / 2.0f, kSquareSide, px);
    }
    // The key is stored even when no record could be made, so a failure is not retried on each
    // paint but when the key next changes.
    cache->square_key = k;
    cache->square_valid = true;
    ++cache->made[0];
  }
  // The hue strip does not depend on the chosen colour, so it is made once per cache.
  if (!cache->hue_made) {
    std::vector<std::uint8_t> px(std::size_t{kStripRows} * 4);
    for (std::uint32_t i = 0; i < kStripRows; ++i) {
      // Each row shows the hue at its centre: row 0 gives 0.5 / 192 × 360 = 0.9375 and row 191
      // gives 359.0625, with 1.875 degrees between rows.
      const float h = std::fmod((static_cast<float>(i) + 0.5f) / kStripRows * 360.0f, 360.0f);
      put(px, i, hsv_to_rgb8(h, 1.0f, 1.0f));
    }
    cache->hue_strip = make_image(1, kStripRows, std::move(px));
    cache->hue_made = true;
    ++cache->made[1];
  }
  // Exact float keys: a NaN never matches, so it regenerates (and shows grey).
  // The strip shows the value at every saturation, so a drag in the square
  // changes it on nearly every step; its row factors follow the hue only and
  // are kept while the hue stays.
  if (!cache->saturation_valid || !(cache->saturation_key_hue == s.hue) || !(cache->saturation_key_value == s.value)) {
    // This test needs the old hue key, so the keys may only be updated after it. A vertical drag
    // in the square changes the value alone and reuses the factors, leaving just the 192 pixels to
    // be filled.
    if (!cache->saturation_valid || !(cache->saturation_key_hue == s.hue)) {
      cache->saturation_factors = saturation_strip_factors(hue_sector(s.hue), kStripRows);
    }
    if (auto* px = renew_record(cache->saturation_strip, cache->spare[1], 1, kStripRows)) {
      hue_run_rgba(cache->saturation_factors, s.value, px);
    }
    ++cache->made[2];
    cache->saturation_key_hue = s.hue;
    cache->saturation_key_value = s.value;
    cache->saturation_valid = true;
  }
  // The value strip depends on hue and saturation but not on the value, so the key is the colour
  // at full value. Being bytes, it also ignores changes too small to alter a channel. Hue 0 at
  // saturation 1 gives (255, 0, 0).
  const Rgb8 full = hsv_to_rgb8(s.hue, clamp_keep(s.saturation, 0.0f, 1.0f), 1.0f);
  if (!cache->value_valid || cache->value_key != full) {
    // The table depends only on the row count, so one copy, built on first use, serves all
    // pickers.
    static const ValueStripTable kTable = value_strip_table(kStripRows);
    if (auto* px = renew_record(cache->value_strip, cache->spare[2], 1, kStripRows)) {
      value_strip_rgba(kTable, full, px);
    }
    cache->value_key = full;
    cache->value_valid = true;
    ++cache->made[3];
  }
}

PaintList QuorrelColourPicker::paint(const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  PaintList list;
  // Pointer handling derives its layout from the same two calls, which is what keeps the drawn
  // parts and the parts that react to presses in the same places.
  const auto [W, H] = picker_frame_size(local, m);
  const ColourPickerLayout layout = colour_picker_layout(*this, W, H);
  // One copy of the state is used for the whole paint, so text, markers and rings agree.
  const ColourState s = state();

  if (panel_fill) {
    qc::paint_push_rect(qc::plain_fill(local.center.x, local.center.y, local.size.x, local.size.y,
                                       linear_rgba(*panel_fill)),
                        list);
  }
  quorrel_renderer::paint_box_border(list, local, m, linear_box(panel_style));
  quorrel_renderer::paint_box(list, picker_rect_to_units(layout.preview, local, m), m, swatch_linear(s.rgb),
                              linear_box(preview_style));

  const std::string hex = colour_hex_text(s.rgb);
  float font = 17.0f;
  PickerRect hex_box = layout.hex_text;
  // With an edit callback the text shares its box with an icon of up to 14 units and a gap of 4.
  // For a box 100 wide the text has 82 left; if it measures 90 at size 17, the font becomes 82 /
  // 90 × 17, about 15.5.
  if (on_edit_hex) {
    const float side = std::min(layout.hex_text.w, 14.0f);
    const float room = max_keep(layout.hex_text.w - side - 4.0f, 1.0f);
    const float full = measure_text_width(hex, m.scale, 17.0f);
    // The factor is capped at 1, so short text is not enlarged, and the font does not fall below
    // 1.
    font = max_keep((full > 0.0f ? std::min(room / full, 1.0f) : 1.0f) * 17.0f, 1.0f);
    // The width is measured again at the final font size because the icon is placed right after
    // the visible text.
    const float shown = std::min(measure_text_width(hex, m.scale, font), room);
    hex_box = {76.0f, 17.0f, shown, 22.0f};
    if (const auto* icon = icons::icon_catalog_lookup("daxo_colour_picker_edit"); icon != nullptr && side > 0.0f) {
      // The icon is rasterised at its size in device pixels, so 14 units at scale 1.5 make a 21
      // pixel image. The lower bound of 1 avoids an empty image.
      const auto n = std::max<std::uint32_t>(round_saturate_u32(side * m.scale), 1);
      auto image = icons::icon_path_builder(*icon, n, n);
      // If the icon cannot be rasterised it is left out and the text is still painted.
      if (image.ok()) {
        // The icon is centred on the 22 unit text line: for a side of 14 its top is 17 + (22 - 14)
        // / 2 = 21.
        const LayoutRect r = picker_rect_to_units({76.0f + shown + 4.0f, 17.0f + (22.0f - side) / 2.0f, side, side},
                                                  local, m);
        qc::PaintImage item;
        item.center = {r.center.x, r.center.y};
        item.size = {r.size.x, r.size.y};
        const auto b = std::bit_cast<std::array<std::uint8_t, 4>>(text_colour);
        item.tint = {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
        item.image = std::move(image).value();
        list.images.push_back(std::move(item));
      }
    }
  }
  TextPaintItem hex_item;
  hex_item.text = hex;
  hex_item.rect = picker_rect_to_units(hex_box, local, m);
  hex_item.font_size = font;
  hex_item.line_height = font + 4.0f;
  hex_item.colour = text_colour;
  hex_item.weight = 2;
  paint_text_layout(std::move(hex_item), list, m);

  TextPaintItem rgb_item;
  rgb_item.text = "RGB " + std::to_string(s.rgb[0]) + ", " + std::to_string(s.rgb[1]) + ", " + std::to_string(s.rgb[2]);
  rgb_item.rect = picker_rect_to_units(layout.rgb_text, local, m);
  rgb_item.font_size = 13.0f;
  rgb_item.line_height = 17.0f;
  rgb_item.colour = text_colour;
  rgb_item.weight = 0;
  paint_text_layout(std::move(rgb_item), list, m);

  // A restricted picker shows its palette here. Otherwise the square and strips appear if the
  // layout has room for them, and if not, neither is drawn.
  if (!any_colour) {
    paint_swatches(list, *this, palette_swatch_rects(*this, layout), s.rgb, local, m);
  } else if (layout.strips_present) {
    // The refresh borrows the cache for writing, so it must finish before the read borrow below
    // begins; the inner braces end that borrow as soon as the images are queued.
    colour_picker_refresh_images(*this);
    {
      const auto cache = image_cache.borrow_named("colour picker image cache");
      push_image(list, cache->square, picker_rect_to_units(layout.area, local, m));
      push_image(list, cache->hue_strip, picker_rect_to_units(layout.hue_strip, local, m));
      push_image(list, cache->saturation_strip, picker_rect_to_units(layout.saturation_strip, local, m));
      push_image(list, cache->value_strip, picker_rect_to_units(layout.value_strip, local, m));
    }
    // Markers in a fragment over the whole frame, above the images.
    const LayoutRect frame{{0, 0}, local.size};
    auto markers = std::make_unique<PaintList>();
    const qc::Rgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
    // Saturation grows to the right and value grows upwards. With an area at x 10 and 200 wide,
    // saturation 0.25 puts the marker at x = 60.
    const float mx = layout.area.x + layout.area.w * s.saturation;
    const float my = layout.area.y + layout.area.h * (1.0f - s.value);
    // Both black bars come before both white ones. The white bars are one unit smaller on each
    // side, which leaves a black outline; drawing bar by bar would let a black bar cut through a
    // white one.
    push_plain(*markers, frame, m, mx - 2, my - 9, 4, 18, black);
    push_plain(*markers, frame, m, mx - 9, my - 2, 18, 4, black);
    push_plain(*markers, frame, m, mx - 1, my - 8, 2, 16, white);
    push_plain(*markers, frame, m, mx - 8, my - 1, 16, 2, white);
    // Fractions run from the top. Hue starts at 0 there, while saturation and value are at their
    // maximum at the top, hence the subtraction.
    const std::array<std::pair<const PickerRect*, float>, 3> strips{
        {{&layout.hue_strip, s.hue / 360.0f}, {&layout.saturation_strip, 1.0f - s.saturation},
         {&layout.value_strip, 1.0f - s.value}}};
    for (const auto& [strip, fraction] : strips) {
      // At fraction 0.5 of a strip 192 high the centre is 96 below its top, so the black bar
      // covers 92 to 100 and the white one 94 to 98.
      const float ym = strip->y + strip->h * fraction;
      push_plain(*markers, frame, m, strip->x - 2, ym - 4, strip->w + 4, 8, black);
      push_plain(*markers, frame, m, strip->x - 2, ym - 2, strip->w + 4, 4, white);
    }
    qc::PaintChild child;
    child.list = std::move(markers);
    child.placement = {local.center.x, local.center.y, local.size.x, local.size.y};
    list.children.push_back(std::move(child));
  }
  paint_swatches(list, *this, recent_swatch_rects(*this, layout), s.rgb, local, m);

  if (layout.toggle_present) {
    const LayoutRect tr = picker_rect_to_units(layout.toggle, local, m);
    qc::PaintChild child;
    // The toggle paints itself around its own centre, and the child placement puts that result
    // where the layout wants it.
    child.list = std::make_unique<PaintList>(mode_toggle->paint(LayoutRect{{0, 0}, tr.size}, m));
    child.placement = {tr.center.x, tr.center.y, tr.size.x, tr.size.y};
    list.children.push_back(std::move(child));
  }
  return list;
}

// The region is passed in and not looked up from the point, so a drag keeps steering the part it
// began on after the pointer leaves it. The result is that of the picker's setter, or false when
// nothing was applied.
bool picker_apply_point(QuorrelColourPicker& picker, PickerRegion region, float px, float py,
                        const ColourPickerLayout& layout) {
  const ColourState s = picker.state();
  const auto apply = [&](float hue, float sat, float val) {
    // Points outside the region give fractions below 0 or above 1; clamping holds them at the
    // nearest edge.
    return picker.set_hsv(reduce_hue(hue), clamp_keep(sat, 0.0f, 1.0f), clamp_keep(val, 0.0f, 1.0f));
  };
  // The lower bound of 1 avoids dividing by zero when a strip has no height.
  const auto strip_fraction = [py](const PickerRect& r) { return (py - r.y) / std::max(r.h, 1.0f); };
  const auto pick = [&](const std::vector<Swatch>& swatches) {
    for (const Swatch& sw : swatches) {
      // The first swatch containing the point wins; a point in a gap leaves the colour unchanged.
      if (sw.rect.contains(px, py)) return picker.set_rgb(sw.colour[0], sw.colour[1], sw.colour[2]);
    }
    return false;
  };
  switch (region) {
    case PickerRegion::SaturationValue:
      return apply(s.hue, (px - layout.area.x) / std::max(layout.area.w, 1.0f),
                   1.0f - (py - layout.area.y) / std::max(layout.area.h, 1.0f));
    case PickerRegion::Hue:
      // The layout is worked out again for each event, so a drag may still name a strip after the
      // strips have disappeared.
      if (!layout.strips_present) return false;
      // The cap sits just below 360 because 360 is the same angle as 0: dragging past the bottom
      // keeps the last hue instead of sending the marker to the top.
      return apply(clamp_keep(strip_fraction(layout.hue_strip) * 360.0f, 0.0f, 359.999f), s.saturation, s.value);
    case PickerRegion::Saturation:
      if (!layout.strips_present) return false;
      return apply(s.hue, 1.0f - strip_fraction(layout.saturation_strip), s.value);
    case PickerRegion::Value:
      if (!layout.strips_present) return false;
      return apply(s.hue, s.saturation, 1.0f - strip_fraction(layout.value_strip));
    case PickerRegion::Palette:
      return pick(palette_swatch_rects(picker, layout));
    case PickerRegion::Recent:
      return pick(recent_swatch_rects(picker, layout));
  }
  return false;
}

namespace {

// Holds what one pointer event needs. x and y are in layout coordinates, while the toggle's
// rectangle is also kept in units because its press helpers take the unconverted point.
struct Hit {
  ColourPickerLayout layout;
  float x, y;
  LayoutRect toggle_units;
};

Hit hit_of(const QuorrelColourPicker& p, Vec2 point, const LayoutRect& local, const ViewportMetrics& m) {
  const auto [W, H] = picker_frame_size(local, m);
  Hit h{colour_picker_layout(p, W, H), 0, 0, {}};
  const auto pt = picker_point(point, local, m);
  h.x = pt[0], h.y = pt[1];
  h.toggle_units = picker_rect_to_units(h.layout.toggle, local, m);
  return h;
}

// Without an edit callback the hex text does not react, so a press there is treated like one
// anywhere else.
bool in_hex(const QuorrelColourPicker& p, const Hit& h) {
  return static_cast<bool>(p.on_edit_hex) && h.layout.hex_text.contains(h.x, h.y);
}
bool in_toggle(const Hit& h) { return h.layout.toggle_present && h.layout.toggle.contains(h.x, h.y); }

}  // namespace

// The hex text is tested first, then the toggle, then the colour regions. True means the press was
// taken, even if the colour did not change.
bool QuorrelColourPicker::press_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  const Hit h = hit_of(*this, p, local, m);
  // The press is only claimed here; the edit callback runs from on_activate.
  if (in_hex(*this, h)) return true;
  if (in_toggle(h)) {
    // `interactive` covers the done feedback: presses return 1.6 s after it.
    if (!mode_toggle->interactive()) return false;
    mode_toggle->press.hovered = mode_toggle->press.pressed = true;
    return true;
  }
  const auto region = picker_region_at(h.x, h.y, h.layout, any_colour);
  if (!region) return false;
  // Recording the region lets later moves continue this drag. The borrow ends with this statement,
  // before picker_apply_point reads the state.
  colour_state.borrow_mut_named("colour picker state")->drag_target = region;
  picker_apply_point(*this, *region, h.x, h.y, h.layout);
  return true;
}

bool QuorrelColourPicker::move_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  const Hit h = hit_of(*this, p, local, m);
  bool result = false;
  if (h.layout.toggle_present) result = mode_toggle->press.press_track(mode_toggle->interactive(), h.toggle_units, p);
  const auto target = state().drag_target;
  // The call stands before the `||` so that it runs even when the toggle has already reported a
  // change.
  if (target) result = picker_apply_point(*this, *target, h.x, h.y, h.layout) || result;
  return result;
}

// No colour is set on release, since press and moves have already applied it. The result tells
// whether a colour drag was in progress.
bool QuorrelColourPicker::release_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  bool dragging = false;
  {
    auto s = colour_state.borrow_mut_named("colour picker state");
    dragging = s->drag_target.has_value();
    s->drag_target.reset();
  }
  const Hit h = hit_of(*this, p, local, m);
  if (h.layout.toggle_present && mode_toggle->interactive()) {
    // Releasing over the toggle leaves it hovered; releasing elsewhere clears the hover as well.
    mode_toggle->press.hovered = in_toggle(h);
    mode_toggle->press.pressed = false;
  }
  return dragging;
}

bool QuorrelColourPicker::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return press_at(p, local, m);
}
bool QuorrelColourPicker::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  return press_at(p, local, m);
}
bool QuorrelColourPicker::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return move_at(p, local, m);
}
bool QuorrelColourPicker::on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return move_at(p, local, m);
}
// The first point and the button are ignored, because colours follow from the pointer's current
// position and not from the distance moved.
bool QuorrelColourPicker::on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                        std::uint8_t) {
  return move_at(p, local, m);
}
bool QuorrelColourPicker::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return release_at(p, local, m);
}
bool QuorrelColourPicker::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  return release_at(p, local, m);
}

bool QuorrelColourPicker::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // Hover tracking of the toggle while no press is in progress.
  if (!show_mode_toggle) return false;
  const Hit h = hit_of(*this, p, local, m);
  return mode_toggle->press.hover_track(mode_toggle->interactive(), h.toggle_units, p);
}

// Gives 1 over the hex text when it is editable, the toggle or a colour region, and 0 elsewhere.
// The toggle counts even while it is not interactive.
std::uint8_t QuorrelColourPicker::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const Hit h = hit_of(*this, p, local, m);
  const bool over = in_hex(*this, h) || in_toggle(h) || picker_region_at(h.x, h.y, h.layout, any_colour).has_value();
  return over ? 1 : 0;
}

bool QuorrelColourPicker::clear_hover(const LayoutRect&, const ViewportMetrics&) {
  return mode_toggle->press.clear_hover();
}

// Cancelling ends the drag but does not bring back the earlier colour; whatever the drag applied
// stays. True means that a drag, hover or press was cleared.
bool QuorrelColourPicker::cancel_press() {
  guard_reentry();
  bool dragging = false;
  {
    auto s = colour_state.borrow_mut_named("colour picker state");
    dragging = s->drag_target.has_value();
    s->drag_target.reset();
  }
  if (mode_toggle->press.hovered || mode_toggle->press.pressed) {
    mode_toggle->press.hovered = mode_toggle->press.pressed = false;
    return true;
  }
  return dragging;
}

// Handles the hex text and the toggle only, as colour regions act on press and drag.
bool QuorrelColourPicker::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  guard_reentry();
  const Hit h = hit_of(*this, p, local, m);
  if (in_hex(*this, h)) {
    // The flag is raised exactly around the callback, which receives the current colour as hex
    // text.
    in_callback_ = true;
    on_edit_hex(colour_hex_text(state().rgb));
    in_callback_ = false;
    return true;
  }
  if (h.layout.toggle_present) {
    // The mode changes only if the button accepts the release as a click on its rectangle.
    if (quorrel_button::button_release_click(*mode_toggle, p, h.toggle_units)) {
      toggle_mode();
      return true;
    }
  }
  return false;
}

}  // namespace daxo::quorrel_widgets::quorrel_colour_picker
