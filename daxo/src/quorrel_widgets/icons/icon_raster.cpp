/*
 * Turns an icon record into premultiplied RGBA pixels at a requested size and remembers the result
 * per icon. A request goes through the size cache first; on a miss the pixels come from a matching
 * predrawn mask, from the parsed SVG document or from the outline commands. Both drawing routes
 * fit the drawing into a supersampled canvas and share one tiled cairo loop that filters it down
 * to the requested size. SVG pixels then get a colour pass in linear light, while outline pixels
 * are stored as drawn. The cache and the parsed document live in the icon's state, each behind its
 * own lock, and the document is parsed by the first drawing that needs it.
 */
#include "quorrel_widgets/icons/icon_raster.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "quorrel_base/argb.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_svg/embedded_image.hpp"
#include "quorrel_svg/rsvg_library.hpp"

namespace daxo::quorrel_widgets::icons {

// Two independent groups, each guarded by the mutex declared above it: the image cache, and the
// parsed document with its counter. Both constructors allocate it, so the functions below
// dereference `icon.state` without a null check.
struct CatalogueIcon::State {
  std::mutex cache_mutex;
  // Both sides are clamped to 65535 before the key is built, so each fits its 16 bits and two
  // sizes cannot share a key. 24 by 24 gives 24 · 65536 + 24 = 1572888.
  std::unordered_map<std::uint32_t, IconImage> cache;  // key: width << 16 | height

  std::mutex render_mutex;
  RsvgHandle* handle = nullptr;  // parsed on first use, kept for the icon's life
  // Counts successful parses; a failed one leaves it unchanged.
  std::uint64_t parses = 0;

  ~State() {
    // A non-null handle implies that the library was loaded by `ensure_parsed`, so the API table
    // is available here.
    if (handle != nullptr) svg::rsvg().object_unref(handle);
  }
};

// Setting `svg` is what later selects the SVG route; the outline layers stay empty and are not
// looked at.
CatalogueIcon::CatalogueIcon(std::string name_, float view_box_width, float view_box_height, std::string svg_,
                             bool multicolour)
    : name(std::move(name_)),
      viewport_width(view_box_width),
      viewport_height(view_box_height),
      svg(std::move(svg_)),
      keep_colours(multicolour),
      state(std::make_unique<State>()) {}

// Leaves `svg` without a value, which `icon_path_builder` takes as the sign of an outline icon.
CatalogueIcon::CatalogueIcon(std::string name_, float viewport_width_, float viewport_height_,
                             std::vector<IconLayer> layers)
    : name(std::move(name_)),
      outline_layers(std::move(layers)),
      viewport_width(viewport_width_),
      viewport_height(viewport_height_),
      state(std::make_unique<State>()) {}

// Defaulted here and not in the header because `unique_ptr` needs the complete `State` type to
// delete it.
CatalogueIcon::~CatalogueIcon() = default;

namespace {

// cairo refuses image surfaces wider or taller than 32767 pixels; larger
// canvases are drawn in tiles of at most this size.
constexpr int kTile = 4096;

// Maps a drawing coordinate x to t · x + ox on the canvas, and y likewise with oy.
struct Fit {
  double t = 1;   // uniform scale
  double ox = 0;  // offsets of the fitted drawing in the canvas
  double oy = 0;
};

// Needs positive `sw` and `sh`, which the callers establish first. A 10 by 10 drawing on a 192 by
// 96 canvas gets t = min(19.2, 9.6) = 9.6, is 96 wide and so starts at ox = (192 - 96) / 2 = 48,
// with oy = 0. The `max` keeps rounding from producing a slightly negative offset.
Fit fit(double canvas_w, double canvas_h, double sw, double sh) {
  Fit f;
  f.t = std::min(canvas_w / sw, canvas_h / sh);
  f.ox = std::max((canvas_w - sw * f.t) / 2.0, 0.0);
  f.oy = std::max((canvas_h - sh * f.t) / 2.0, 0.0);
  return f;
}

// The sRGB transfer curve and, below it, its inverse, both on values from 0 to 1. The straight
// segment near zero replaces the power curve for the darkest values.
double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }
double srgb_decode(double u) { return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4); }

// The clamp has to come before the cast, since converting a double outside the byte range is
// undefined.
std::uint8_t to_byte(double v) {
  // Rounded half away from zero, clamped.
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// v = round(255 · srgb_encode(a / 255)) for every coverage a.
const std::array<std::uint8_t, 256>& mask_table() {
  // Built once on first use; a function-local static is initialised under the language's own
  // guard, so concurrent first calls are fine. Coverage 0 stays 0, 128 becomes 188 and 255 stays
  // 255.
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int a = 0; a < 256; ++a) t[a] = to_byte(255.0 * srgb_encode(a / 255.0));
    return t;
  }();
  return table;
}

// Box filter by s (1, 2 or 4) of cairo pixels into `dst` (ow × oh pixels, the
// same byte order): each channel (sum of the s·s values + s·s/2) / (s·s).
void box_filter(const unsigned char* src, std::size_t src_stride, std::uint32_t ow, std::uint32_t oh,
                std::uint32_t s, std::uint8_t* dst) {
  const std::size_t row_bytes = static_cast<std::size_t>(ow) * 4;
  // Copies row by row because cairo's stride may be wider than the pixels of a row, while `dst` is
  // tightly packed.
  if (s == 1) {
    for (std::uint32_t y = 0; y < oh; ++y) std::memcpy(dst + y * row_bytes, src + y * src_stride, row_bytes);
    return;
  }
  // Half the divisor is added before the shift so the average rounds to nearest. With s = 4 and 8
  // of 16 samples at 255, the sum is 2040 and (2040 + 8) >> 4 = 128.
  const std::uint32_t half = s * s / 2;
  // The base-2 logarithm of s · s: 16 samples shift by 4, 4 samples by 2. Another value of s would
  // need its own case.
  const unsigned shift = s == 4 ? 4 : 2;
  std::vector<std::uint32_t> sums(row_bytes);
  for (std::uint32_t y = 0; y < oh; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint32_t dy = 0; dy < s; ++dy) {
      const unsigned char* row = src + (static_cast<std::size_t>(y) * s + dy) * src_stride;
      for (std::uint32_t bx = 0; bx < ow; ++bx) {
        std::uint32_t* sum = &sums[static_cast<std::size_t>(bx) * 4];
        const unsigned char* p = row + static_cast<std::size_t>(bx) * s * 4;
        // Walks s neighbouring source pixels of four bytes. The channels are premultiplied, so
        // they can be averaged separately without weighting by alpha.
        for (std::uint32_t k = 0; k < s * 4; k += 4) {
          sum[0] += p[k];
          sum[1] += p[k + 1];
          sum[2] += p[k + 2];
          sum[3] += p[k + 3];
        }
      }
    }
    std::uint8_t* o = dst + y * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) o[i] = static_cast<std::uint8_t>((sums[i] + half) >> shift);
  }
}

// Draws the (w·s) × (h·s) canvas through `draw(cr)`, with cairo's identity
// transform set to canvas coordinates, and box-filters it by s into w × h
// premultiplied RGBA pixels. Canvases larger than a tile are drawn tile by
// tile (tile edges are multiples of s, so each tile filters on its own).
template <class Draw>
Result<std::vector<std::uint8_t>> draw_filtered(std::uint32_t w, std::uint32_t h, std::uint32_t s,
                                                Draw&& draw) {
  // Fits 32 bits because the caller has already limited the canvas to the pixel budget.
  const std::uint32_t cw = w * s, ch = h * s;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  std::vector<std::uint8_t> filtered;
  // A 65535 by 10 icon with s = 4 has a 262140 by 40 canvas and takes 64 tiles across; the last is
  // 4092 wide and yields 1023 output pixels.
  for (std::uint32_t ty = 0; ty < ch; ty += kTile) {
    for (std::uint32_t tx = 0; tx < cw; tx += kTile) {
      const int tw = static_cast<int>(std::min<std::uint32_t>(kTile, cw - tx));
      const int th = static_cast<int>(std::min<std::uint32_t>(kTile, ch - ty));
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
      // cairo reports failure through the surface's status and not with a null pointer, and the
      // failed surface is still destroyed.
      if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        const char* why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return make_error_owned(std::string("cannot create an icon canvas: ") + why);
      }
      cairo_t* cr = cairo_create(surface);
      // Moves the tile's corner to the surface origin, so `draw` can use whole-canvas coordinates
      // and repeat the same drawing for each tile.
      cairo_translate(cr, -static_cast<double>(tx), -static_cast<double>(ty));
      Status drawn = draw(cr);
      // Read before the context is destroyed. An error returned by `draw` itself takes precedence
      // over this status.
      const cairo_status_t status = cairo_status(cr);
      cairo_destroy(cr);
      if (drawn && status != CAIRO_STATUS_SUCCESS)
        drawn = make_error_owned(std::string("icon drawing failed: ") + cairo_status_to_string(status));
      if (!drawn) {
        cairo_surface_destroy(surface);
        return drawn.error();
      }
      // cairo requires a flush before the pixel memory is read directly.
      cairo_surface_flush(surface);
      // Divides without remainder: the canvas sides and the tile size are both multiples of s.
      const std::uint32_t ow = static_cast<std::uint32_t>(tw) / s, oh = static_cast<std::uint32_t>(th) / s;
      filtered.resize(static_cast<std::size_t>(ow) * oh * 4);
      box_filter(cairo_image_surface_get_data(surface),
                 static_cast<std::size_t>(cairo_image_surface_get_stride(surface)), ow, oh, s,
                 filtered.data());
      cairo_surface_destroy(surface);
      // Places the tile in the output image: with s = 4, the tile at tx = 4096 starts at column
      // 1024. The output stride is that of the full image, not of the tile.
      argb32_to_rgba(filtered.data(), static_cast<std::size_t>(ow) * 4, ow, oh,
                     &out[(static_cast<std::size_t>(ty / s) * w + tx / s) * 4],
                     static_cast<std::size_t>(w) * 4);
    }
  }
  return out;
}

// Multicolour SVG pixels: the alpha of every partly covered pixel is applied
// again in linear light, so edges blend like the renderer's linear blending.
void premultiply_in_linear_light(std::vector<std::uint8_t>& px) {
  // Each channel is divided by alpha to recover the straight colour, decoded, multiplied by alpha
  // in linear light and encoded again. Half-covered red (128, 0, 0, 128) has a straight value of
  // 1, so it becomes (188, 0, 0, 128); a colour byte may therefore exceed its alpha.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const std::uint8_t a = px[i + 3];
    // At full alpha the multiplication changes nothing, so the bytes stay exactly as drawn.
    if (a == 255) continue;
    // Handled apart because the division below would be by zero.
    if (a == 0) {
      px[i] = px[i + 1] = px[i + 2] = 0;
      continue;
    }
    const double af = a / 255.0;
    for (int c = 0; c < 3; ++c) {
      const double u = std::min(px[i + c] / 255.0 / af, 1.0);
      const double v = std::clamp(srgb_decode(u) * af, 0.0, 1.0);
      px[i + c] = to_byte(255.0 * srgb_encode(v));
    }
  }
}

// Single-colour SVG pixels become (v, v, v, a): a white mask whose coverage
// is premultiplied in linear light.
void white_mask(std::vector<std::uint8_t>& px) {
  const auto& table = mask_table();
  // Only alpha is read. The colour painted by the document is dropped, so a black shape also turns
  // white.
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = table[px[i + 3]];
}

// The white mask of a size drawn at build time, or nothing when the icon has
// no such size. A mask that does not inflate (a broken build) is drawn
// instead.
std::optional<std::vector<std::uint8_t>> predrawn_white_mask(const CatalogueIcon& icon, std::uint32_t w,
                                                            std::uint32_t h) {
  for (const PredrawnMask& mask : icon.predrawn) {
    if (mask.width != w || mask.height != h) continue;
    // Asks for one byte of coverage per pixel, w · h in total.
    auto coverage = svg::inflate_embedded(mask.deflated, static_cast<std::size_t>(w) * h);
    if (!coverage) {
      DAXO_LOG(Warn, "daxo::quorrel_widgets::icons",
               "event=predrawn_icon_unusable icon=" + icon.name + " error=" + coverage.error().to_string());
      // The caller treats this like a missing size and draws the icon from its document.
      return std::nullopt;
    }
    std::vector<std::uint8_t> px(coverage->size() * 4);
    // Only alpha is filled in here; `white_mask` derives the other three channels from it, as it
    // does for a drawn icon.
    for (std::size_t i = 0; i < coverage->size(); ++i) px[i * 4 + 3] = (*coverage)[i];
    white_mask(px);
    return px;
  }
  return std::nullopt;
}

// Parses the icon's document once; the caller holds the render lock.
Status ensure_parsed(const CatalogueIcon& icon, CatalogueIcon::State& st) {
  // A failure leaves the handle null, so the next request tries again and reports the error anew.
  if (st.handle != nullptr) return {};
  const Result<const svg::RsvgApi*>& api = svg::load_rsvg();
  if (!api) return make_error_with_context("cannot draw SVG for '" + icon.name + "'", api.error());
  GError* error = nullptr;
  RsvgHandle* handle = api.value()->handle_new_from_data(reinterpret_cast<const guint8*>(icon.svg->data()),
                                                         icon.svg->size(), &error);
  if (handle == nullptr)
    return make_error_owned("failed to parse SVG for '" + icon.name +
                            "': " + svg::take_error_message(error, "unknown error"));
  st.handle = handle;
  ++st.parses;
  return {};
}

// The size the drawing is fitted by: the document's own size in pixels when
// it states one; otherwise its view box as the record gives it (or, for a
// record without one, as the document gives it). A document with neither a
// size nor a view box cannot be fitted.
Result<std::array<double, 2>> svg_fit_size(const CatalogueIcon& icon, RsvgHandle* handle) {
  gdouble w = 0, h = 0;
  // A size that is zero, negative or not finite counts as not stated, since `fit` divides by it.
  if (svg::rsvg().handle_get_intrinsic_size_in_pixels(handle, &w, &h) && std::isfinite(w) && std::isfinite(h) &&
      w > 0 && h > 0)
    return std::array<double, 2>{w, h};
  gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle viewbox{};
  svg::rsvg().handle_get_intrinsic_dimensions(handle, &has_width, &lw, &has_height, &lh, &has_viewbox, &viewbox);
  if (has_viewbox) {
    // The record's box takes precedence over the document's own, but only when the document has a
    // view box at all. A record of 10 by 10 does not rescue a document that states neither.
    if (icon.viewport_width > 0 && icon.viewport_height > 0 && std::isfinite(icon.viewport_width) &&
        std::isfinite(icon.viewport_height))
      return std::array<double, 2>{icon.viewport_width, icon.viewport_height};
    if (viewbox.width > 0 && viewbox.height > 0) return std::array<double, 2>{viewbox.width, viewbox.height};
  }
  return make_error_owned("SVG for '" + icon.name + "' has neither a size nor a view box");
}

Result<std::vector<std::uint8_t>> draw_svg(const CatalogueIcon& icon, std::uint32_t w, std::uint32_t h,
                                           std::uint32_t s) {
  CatalogueIcon::State& st = *icon.state;
  // Held for the parse, the size query and every tile, because all of them use the one shared
  // handle.
  std::lock_guard render(st.render_mutex);
  if (Status parsed = ensure_parsed(icon, st); !parsed) return parsed.error();
  auto size = svg_fit_size(icon, st.handle);
  if (!size) return size.error();
  // Fitted on the supersampled canvas, so the offsets are in canvas pixels: with s = 4, 48 of them
  // are 12 pixels of the result.
  const Fit f = fit(static_cast<double>(w) * s, static_cast<double>(h) * s, (*size)[0], (*size)[1]);
  RsvgHandle* handle = st.handle;
  return draw_filtered(w, h, s, [&](cairo_t* cr) -> Status {
    // The same rectangle serves each tile; the translation set by `draw_filtered` selects the part
    // that lands on the surface.
    const RsvgRectangle viewport{f.ox, f.oy, (*size)[0] * f.t, (*size)[1] * f.t};
    GError* error = nullptr;
    if (!svg::rsvg().handle_render_document(handle, cr, &viewport, &error))
      return make_error_owned("failed to render SVG for '" + icon.name +
                              "': " + svg::take_error_message(error, "unknown error"));
    return {};
  });
}

// One contour in canvas coordinates, as cairo path operations.
struct Contour {
  std::vector<IconCommand> ops;  // MoveTo, LineTo, CubicTo (quadratics raised) and Close
  std::size_t commands = 0;      // commands of the layer that made it
  // Cleared by a non-finite end point or control point; such a contour is dropped whole.
  bool finite = true;
};

// Splits a layer at each move and after each close, and transforms the points on the way. Contours
// with fewer than two commands or a non-finite point are left out, so the result may be empty.
std::vector<Contour> layer_contours(const IconLayer& layer, const CatalogueIcon& icon, const Fit& f) {
  const auto X = [&](float x) { return static_cast<float>(f.t * x + f.ox); };
  // Turns the upward axis into cairo's downward one. With a viewport height of 10 on a 16 pixel
  // canvas (t = 1.6), y = 0 lands on 16, the bottom edge, and y = 5 on 8.
  const auto Y = [&](float y) { return static_cast<float>(f.t * (icon.viewport_height - y) + f.oy); };
  std::vector<Contour> done;
  Contour cur;
  // Kept because raising a quadratic needs the point where the segment starts.
  float px = 0, py = 0;  // current point, canvas coordinates
  const auto finish = [&] {
    // Two commands are the minimum, so a lone move disappears. The reset below runs for kept and
    // dropped contours alike.
    if (cur.commands >= 2 && cur.finite) done.push_back(std::move(cur));
    cur = Contour{};
  };
  const auto note = [&](float a, float b) {
    if (!std::isfinite(a) || !std::isfinite(b)) cur.finite = false;
  };
  for (const IconCommand& c : layer) {
    switch (c.kind) {
      case IconCommand::MoveTo:
        if (cur.commands > 0) finish();
        px = X(c.x1), py = Y(c.y1);
        cur.ops.push_back({IconCommand::MoveTo, px, py});
        note(px, py);
        break;
      case IconCommand::LineTo:
        px = X(c.x1), py = Y(c.y1);
        cur.ops.push_back({IconCommand::LineTo, px, py});
        note(px, py);
        break;
      case IconCommand::QuadTo: {
        const float qx = X(c.x1), qy = Y(c.y1), ex = X(c.x2), ey = Y(c.y2);
        // cairo has no quadratic segment. The equivalent cubic has its control points two thirds
        // of the way from each end towards the quadratic's one: from (0, 0) over (3, 3) to (6, 0)
        // gives (2, 2) and (4, 2).
        cur.ops.push_back({IconCommand::CubicTo, px + 2.0f / 3.0f * (qx - px), py + 2.0f / 3.0f * (qy - py),
                           ex + 2.0f / 3.0f * (qx - ex), ey + 2.0f / 3.0f * (qy - ey), ex, ey});
        note(qx, qy);
        note(ex, ey);
        px = ex, py = ey;
        break;
      }
      case IconCommand::CubicTo:
        cur.ops.push_back({IconCommand::CubicTo, X(c.x1), Y(c.y1), X(c.x2), Y(c.y2), X(c.x3), Y(c.y3)});
        note(X(c.x1), Y(c.y1));
        note(X(c.x2), Y(c.y2));
        px = X(c.x3), py = Y(c.y3);
        note(px, py);
        break;
      case IconCommand::Close:
        cur.ops.push_back({IconCommand::Close});
        // Counted before `finish` tests the total. The `continue` then skips the shared increment,
        // which would otherwise count this command towards the next, still empty contour.
        ++cur.commands;
        finish();
        continue;
      default:
        continue;  // unknown kinds draw nothing
    }
    ++cur.commands;
  }
  // Takes in a last contour that has no close; filling closes it implicitly.
  finish();
  return done;
}

Result<std::vector<std::uint8_t>> draw_outline(const CatalogueIcon& icon, std::uint32_t w, std::uint32_t h,
                                               std::uint32_t s) {
  const Fit f =
      fit(static_cast<double>(w) * s, static_cast<double>(h) * s, icon.viewport_width, icon.viewport_height);
  std::vector<std::vector<Contour>> layers;
  // All layers are converted before a canvas is made, so one layer without a usable contour fails
  // the whole icon. An icon with no layers at all passes and comes out transparent.
  for (const IconLayer& layer : icon.outline_layers) {
    layers.push_back(layer_contours(layer, icon, f));
    if (layers.back().empty()) return make_error_static("icon path builder finished empty");
  }
  return draw_filtered(w, h, s, [&](cairo_t* cr) -> Status {
    // Opaque white makes every premultiplied channel equal to the coverage, so outline pixels need
    // no colour pass.
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // Each contour is filled by itself, so the winding rule acts within one contour and a contour
    // does not cut a hole in another.
    for (const auto& contours : layers) {
      for (const Contour& contour : contours) {
        cairo_new_path(cr);
        for (const IconCommand& op : contour.ops) {
          switch (op.kind) {
            case IconCommand::MoveTo:
              cairo_move_to(cr, op.x1, op.y1);
              break;
            case IconCommand::LineTo:
              cairo_line_to(cr, op.x1, op.y1);
              break;
            case IconCommand::CubicTo:
              cairo_curve_to(cr, op.x1, op.y1, op.x2, op.y2, op.x3, op.y3);
              break;
            default:
              // Stands for close, the one other kind `layer_contours` stores.
              cairo_close_path(cr);
              break;
          }
        }
        cairo_fill(cr);
      }
    }
    return {};
  });
}

std::uint32_t clamp_dimension(std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, 65535); }

}  // namespace

Result<IconImage> icon_path_builder(const CatalogueIcon& icon, std::uint32_t width, std::uint32_t height) {
  width = clamp_dimension(width);
  height = clamp_dimension(height);
  const std::uint32_t key = width << 16 | height;
  CatalogueIcon::State& st = *icon.state;
  {
    // Released before any drawing, so a hit does not wait for another thread's rendering. Two
    // threads may therefore draw the same size at once; the second lookup below settles that.
    std::lock_guard lock(st.cache_mutex);
    if (auto it = st.cache.find(key); it != st.cache.end()) return it->second;
  }

  // Keeps the byte count under 2^32: (2^30 - 1) · 4 = 4294967292. This runs before the budget
  // check, so extreme sizes get this message.
  if (static_cast<std::uint64_t>(width) * height > (1ull << 30) - 1)
    return make_error_static("image dimensions overflowed RGBA8 buffer length");
  // The shorter side decides: 30 by 70 is drawn at s = 4 on a 120 by 280 canvas, and 97 by 40 at s
  // = 2.
  const std::uint32_t m = std::min(width, height);
  const std::uint32_t s = m < 33 ? 4 : m < 97 ? 2 : 1;
  const std::uint64_t cw = static_cast<std::uint64_t>(width) * s, ch = static_cast<std::uint64_t>(height) * s;
  if (cw * ch > kIconCanvasPixelBudget)
    return make_error_owned("icon canvas of " + std::to_string(cw) + " by " + std::to_string(ch) +
                            " pixels for '" + icon.name + "' exceeds the budget of " +
                            std::to_string(kIconCanvasPixelBudget) + " pixels");

  const bool outline = !icon.svg.has_value();
  // Written as a negated comparison so that a NaN side is refused as well.
  if (outline && !(icon.viewport_width > 0 && icon.viewport_height > 0))
    return make_error_owned("icon '" + icon.name + "' has a non-positive viewport");
  std::vector<std::uint8_t> rgba;
  // Outline and multicolour icons skip the lookup. A predrawn result has already been through
  // `white_mask` and must not go through the colour pass again.
  if (auto predrawn = outline || icon.keep_colours ? std::nullopt : predrawn_white_mask(icon, width, height)) {
    rgba = std::move(*predrawn);
  } else {
    auto pixels = outline ? draw_outline(icon, width, height, s) : draw_svg(icon, width, height, s);
    if (!pixels) return pixels.error();
    rgba = std::move(pixels).value();
    if (!outline) {
      if (icon.keep_colours)
        premultiply_in_linear_light(rgba);
      else
        white_mask(rgba);
    }
  }
  auto image = quorrel_controller::image_rgba8_from_pixels(width, height, outline ? 1 : 0, std::move(rgba));
  if (!image) return image.error();

  std::lock_guard lock(st.cache_mutex);
  // The later thread discards its own image, so all callers share one image and one id for the
  // size.
  if (auto it = st.cache.find(key); it != st.cache.end()) return it->second;  // another thread won
  // Drops only the cache's references; images already handed out live on through their shared
  // pointers. Clearing before the insert keeps the new entry, so the 33rd size leaves a cache of
  // one.
  if (st.cache.size() >= kIconCacheSizes) st.cache.clear();
  IconImage shared = std::move(*image);
  st.cache.emplace(key, shared);
  return shared;
}

std::size_t icon_cache_size(const CatalogueIcon& icon) {
  std::lock_guard lock(icon.state->cache_mutex);
  return icon.state->cache.size();
}

// Takes the render lock, so it can wait for a drawing of this icon to finish.
std::uint64_t icon_parse_count(const CatalogueIcon& icon) {
  std::lock_guard lock(icon.state->render_mutex);
  return icon.state->parses;
}

}  // namespace daxo::quorrel_widgets::icons
