/*
 * Turns an encoded source picture into an encoded JPEG or PNG crop. image_process_output decodes
 * the source, cuts the crop by one of two routes, encodes the pixels and returns them with size,
 * focal point and timings. The rectangle route filters the decoded pixels in place and then
 * resizes or copies them, while the transformed route samples a possibly rotated frame pixel by
 * pixel in linear light. Resizing is separable Lanczos-3: contributions works out the weights for
 * each axis, a row function applies the horizontal ones, and a ring of finished rows feeds the
 * vertical sum. Sizes are checked against kOutputByteLimit before the large buffers are allocated,
 * and the picture sides must be known to be non-zero before the rectangle and weight arithmetic
 * runs.
 */
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "quorrel_base/log.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_image_colour/numbers.hpp"
#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace daxo::quorrel_image_processing {
namespace {

using quorrel_image_colour::clamp_f;
using quorrel_image_colour::round_saturate;

Status check_output_size(std::uint64_t w, std::uint64_t h, const char* what) {
  // Each side fits 32 bits, so the product fits 64 bits; × 4 checked below.
  const std::uint64_t pixels = w * h;
  // Dividing the limit keeps the four bytes per pixel out of the product, which could otherwise
  // wrap. The limit works out at 134217728 pixels: 16384 x 8192 just passes, and one more row
  // fails.
  if (pixels > kOutputByteLimit / 4)
    return make_error_owned(std::string(what) + " of " + std::to_string(w) + " x " + std::to_string(h) +
                            " pixels is above the 536870912-byte output limit");
  return {};
}

// ---- Lanczos-3

double sinc(double x) {
  // The limit of sin(px) / px at zero is 1; computing it directly would give 0 / 0, a NaN that
  // would spread through the whole weight sum.
  if (x == 0.0) return 1.0;
  const double px = M_PI * x;
  return std::sin(px) / px;
}
// The windowed kernel is exactly zero from a distance of 3 outwards, which is what lets
// contributions trim the ends of a window by comparing with 0.0.
double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The source pixels that feed one output pixel along one axis: weights[k] belongs to source index
// first + k. The row functions and the vertical pass rely on that run being contiguous and inside
// the source.
struct Contrib {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Both sizes must be at least 1, since in - 1 is unsigned and scale divides by out. For 100 to 50,
// scale and widen are 2 and support is 6. Output 10 has its centre at 21, so indices 15 to 27 are
// tried; 27 lies 3.25 kernel units away and weighs nothing, which leaves 12 taps, 15 to 26.
std::vector<Contrib> contributions(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double widen = std::max(scale, 1.0);  // the kernel widens when shrinking
  const double support = 3.0 * widen;
  std::vector<Contrib> result(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    // Pixel centres sit at half positions, so the output centre is mapped with + 0.5 here, and the
    // source index gets the same + 0.5 when its distance is taken. Dropping either one would shift
    // the picture.
    const double centre = (o + 0.5) * scale;
    // Windows are cut at the picture's edges rather than reaching outside, so output pixels near a
    // border have fewer taps.
    const long long lo = std::max<long long>(0, static_cast<long long>(std::floor(centre - support)));
    const long long hi = std::min<long long>(in - 1, static_cast<long long>(std::ceil(centre + support)));
    Contrib& c = result[o];
    c.first = static_cast<std::uint32_t>(lo);
    double total = 0;
    std::vector<double> w;
    for (long long i = lo; i <= hi; ++i) {
      // Dividing by widen stretches the kernel over more source pixels when shrinking, so that
      // they are averaged rather than skipped. When enlarging, widen is 1 and the distance is used
      // as it is.
      const double v = lanczos3((i + 0.5 - centre) / widen);
      w.push_back(v);
      total += v;
    }
    // Trim zero weights at both ends.
    std::size_t b = 0, e = w.size();
    while (b < e && w[b] == 0.0) ++b;
    while (e > b && w[e - 1] == 0.0) --e;
    // Must move together with the trimming of leading zeros, or the weights would be applied to
    // the wrong source pixels.
    c.first += static_cast<std::uint32_t>(b);
    // Dividing by the total makes the weights sum to 1 apart from rounding, also where the window
    // was cut at an edge. A flat colour therefore keeps its value right up to the border.
    for (std::size_t i = b; i < e; ++i) c.weights.push_back(static_cast<float>(total != 0 ? w[i] / total : 0));
    // A window with nothing left falls back to the source pixel under the centre at full weight,
    // so an entry has at least one tap.
    if (c.weights.empty()) {
      c.first = static_cast<std::uint32_t>(std::min<double>(in - 1, std::floor(centre)));
      c.weights.push_back(1.0f);
    }
  }
  return result;
}

}  // namespace

namespace {

// One source row resampled horizontally into ow RGBA floats, each channel
// summed in tap order.
void lanczos_row(const std::uint8_t* row, const std::vector<Contrib>& cx, float* out) {
  const std::size_t ow = cx.size();
#if defined(__x86_64__)
  // The four channels of a pixel in one register; two output pixels at a time
  // keep two independent sums in flight.
  const __m128i zero = _mm_setzero_si128();
  // Loads one RGBA pixel and zero-extends its bytes to 16 and then 32 bits by interleaving with
  // zeros. The memcpy allows any alignment and reads just four bytes, so the last pixel of a row
  // can be loaded without running past it.
  auto widen = [&](const std::uint8_t* p) {
    std::int32_t bytes;
    std::memcpy(&bytes, p, 4);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
  };
  std::size_t x = 0;
  for (; x + 2 <= ow; x += 2) {
    const Contrib& a = cx[x];
    const Contrib& b = cx[x + 1];
    const std::uint8_t* pa = row + static_cast<std::size_t>(a.first) * 4;
    const std::uint8_t* pb = row + static_cast<std::size_t>(b.first) * 4;
    const std::size_t na = a.weights.size(), nb = b.weights.size(), both = std::min(na, nb);
    __m128 sa = _mm_setzero_ps(), sb = _mm_setzero_ps();
    std::size_t k = 0;
    // Neighbouring output pixels may have different tap counts near the edges, so the shared count
    // runs paired and the two loops below finish whichever window is longer.
    for (; k < both; ++k) {
      sa = _mm_add_ps(sa, _mm_mul_ps(_mm_set1_ps(a.weights[k]), widen(pa + k * 4)));
      sb = _mm_add_ps(sb, _mm_mul_ps(_mm_set1_ps(b.weights[k]), widen(pb + k * 4)));
    }
    for (std::size_t j = k; j < na; ++j) sa = _mm_add_ps(sa, _mm_mul_ps(_mm_set1_ps(a.weights[j]), widen(pa + j * 4)));
    for (std::size_t j = k; j < nb; ++j) sb = _mm_add_ps(sb, _mm_mul_ps(_mm_set1_ps(b.weights[j]), widen(pb + j * 4)));
    _mm_storeu_ps(out + x * 4, sa);
    _mm_storeu_ps(out + x * 4 + 4, sb);
  }
  // Handles the last output pixel when the width is odd.
  for (; x < ow; ++x) {
    const Contrib& c = cx[x];
    const std::uint8_t* p = row + static_cast<std::size_t>(c.first) * 4;
    __m128 s = _mm_setzero_ps();
    for (std::size_t k = 0; k < c.weights.size(); ++k)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(c.weights[k]), widen(p + k * 4)));
    _mm_storeu_ps(out + x * 4, s);
  }
#else
  for (std::size_t x = 0; x < ow; ++x) {
    const Contrib& c = cx[x];
    const std::uint8_t* p = row + static_cast<std::size_t>(c.first) * 4;
    float acc[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < c.weights.size(); ++k)
      for (int ch = 0; ch < 4; ++ch) acc[ch] += c.weights[k] * p[k * 4 + ch];
    for (int ch = 0; ch < 4; ++ch) out[x * 4 + ch] = acc[ch];
  }
#endif
}

#if defined(__x86_64__)
// The weights of each output pixel in pairs of taps, each weight repeated for
// the four channels: [w0 x4, w1 x4], [w2 x4, w3 x4], ... An odd last tap
// stands alone (its pair would read past the row).
struct PairedWeights {
  std::vector<std::uint32_t> begin;  // per output pixel, index into `w` (in floats)
  std::vector<float> w;
};

// Lays the weights out once so that the AVX2 row function can load them without a broadcast for
// each source row. Two output pixels with 3 and 2 taps give begin = {0, 12, 20}: four floats per
// tap, with the total as the closing entry.
PairedWeights paired_weights(const std::vector<Contrib>& cx) {
  PairedWeights p;
  p.begin.reserve(cx.size() + 1);
  for (const Contrib& c : cx) {
    p.begin.push_back(static_cast<std::uint32_t>(p.w.size()));
    for (float v : c.weights) p.w.insert(p.w.end(), 4, v);
  }
  p.begin.push_back(static_cast<std::uint32_t>(p.w.size()));
  return p;
}

// Two taps per 256-bit step: two source pixels widened to eight floats, times
// their two weights, in four independent sums; the halves are added at the end.
// Two source pixels (8 bytes) as eight floats.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 pair(const std::uint8_t* p) {
  // Reads exactly eight bytes, so the caller must have two whole pixels left at p. The bytes are
  // zero-extended and so stay 0 to 255 as floats.
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// May be called only when have_avx2 returned true, because the body is compiled for AVX2 and FMA
// whatever the rest of the build targets. pw must be built from the same cx. Fused steps round
// once and the taps are added in another order, so results can differ from lanczos_row in the last
// float bits.
__attribute__((target("avx2,fma"))) void lanczos_row_avx2(const std::uint8_t* row, const std::vector<Contrib>& cx,
                                                          const PairedWeights& pw, float* out) {
  for (std::size_t x = 0; x < cx.size(); ++x) {
    const Contrib& c = cx[x];
    const std::uint8_t* p = row + static_cast<std::size_t>(c.first) * 4;
    const float* w = pw.w.data() + pw.begin[x];
    const std::size_t taps = c.weights.size();
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    std::size_t k = 0;
    // Four separate sums keep one multiply-add from waiting for the previous one. With 11 taps,
    // one round takes 8, the pair loop takes 2, and the single tap at the end takes the last.
    for (; k + 8 <= taps; k += 8) {
      s0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k * 4), pair(p + k * 4), s0);
      s1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k * 4 + 8), pair(p + k * 4 + 8), s1);
      s2 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k * 4 + 16), pair(p + k * 4 + 16), s2);
      s3 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k * 4 + 24), pair(p + k * 4 + 24), s3);
    }
    for (; k + 2 <= taps; k += 2) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k * 4), pair(p + k * 4), s0);
    s0 = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    // The lower half holds the sum of the even taps and the upper half that of the odd ones, each
    // as R, G, B, A; adding the halves gives the pixel.
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(s0), _mm256_extractf128_ps(s0, 1));
    // An odd last tap is loaded as four bytes and four weights. An eight-byte load here could run
    // beyond the end of the picture when the window ends at its last pixel.
    if (k < taps) {
      std::int32_t bytes;
      std::memcpy(&bytes, p + k * 4, 4);
      const __m128 px = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
      sum = _mm_fmadd_ps(_mm_loadu_ps(w + k * 4), px, sum);
    }
    _mm_storeu_ps(out + x * 4, sum);
  }
}

// FMA is tested separately because the row function uses both instruction sets. The static makes
// the processor query happen once, with initialisation that concurrent callers can share.
bool have_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}
#endif

// Lanczos resampling of a w x h picture whose rows lie `stride` bytes apart
// (a rectangle inside a larger picture needs no copy of its own). The
// horizontal pass fills a ring of resampled rows as the vertical pass asks
// for them, so the intermediate holds one vertical window, not the whole
// picture, and stays in cache.
Result<std::vector<std::uint8_t>> lanczos3_resize_rows(const std::uint8_t* rgba, std::size_t stride, std::uint32_t w,
                                                       std::uint32_t h, std::uint32_t ow, std::uint32_t oh) {
  // Comes before the weight tables and buffers, which grow with the output size. The sides must
  // already be non-zero, which both callers ensure.
  if (Status s = check_output_size(ow, oh, "the resized picture"); !s.ok()) return s.error();
  const auto cx = contributions(w, ow);
  const auto cy = contributions(h, oh);
  std::size_t ring = 1;
  // The longest vertical window sets the ring size; a smaller ring would let two rows of one
  // window overwrite each other.
  for (const Contrib& c : cy) ring = std::max(ring, c.weights.size());
  // A resampled pixel is four floats, so 16 bytes. The check above keeps ow to at most 2^27, so
  // this product fits 64 bits even for the tallest source.
  if (static_cast<std::uint64_t>(ow) * ring * 16 > kOutputByteLimit)
    return make_error_owned("the resize intermediate of " + std::to_string(ow) + " x " + std::to_string(ring) +
                            " pixels is above the 536870912-byte output limit");
  const std::size_t row_floats = static_cast<std::size_t>(ow) * 4;
  // The floats start uninitialised; a slot is read only after `held` shows that its row has been
  // written.
  std::unique_ptr<float[]> mid(new float[ring * row_floats]);
  // Which source row each ring slot holds (none yet). Rows of one window map
  // to distinct slots, since a window is at most `ring` rows long.
  std::vector<std::int64_t> held(ring, -1);
  std::vector<std::uint8_t> result(static_cast<std::size_t>(ow) * oh * 4);
  std::unique_ptr<float[]> acc(new float[row_floats]);
  std::vector<const float*> rows;
#if defined(__x86_64__)
  const bool wide = have_avx2();
  const PairedWeights pw = wide ? paired_weights(cx) : PairedWeights{};
#endif
  for (std::uint32_t y = 0; y < oh; ++y) {
    const Contrib& c = cy[y];
    rows.clear();
    for (std::size_t k = 0; k < c.weights.size(); ++k) {
      const std::size_t src = c.first + k;
      float* slot = mid.get() + (src % ring) * row_floats;
      // Successive windows overlap, so most rows are usually still in the ring. With 12 slots,
      // going from rows 15..26 to 17..28 computes only 27 and 28, which take slots 3 and 4 from
      // rows 15 and 16, no longer needed.
      if (held[src % ring] != static_cast<std::int64_t>(src)) {
#if defined(__x86_64__)
        if (wide) lanczos_row_avx2(rgba + src * stride, cx, pw, slot);
        else lanczos_row(rgba + src * stride, cx, slot);
#else
        lanczos_row(rgba + src * stride, cx, slot);
#endif
        held[src % ring] = static_cast<std::int64_t>(src);
      }
      // Keeps the slots in tap order, so rows[k] pairs with c.weights[k] even where the window
      // wraps round the ring.
      rows.push_back(slot);
    }
    // Each run of floats is summed over the window in registers, taps in order.
    float* a = acc.get();
    const std::size_t taps = rows.size();
    std::size_t i = 0;
#if defined(__x86_64__)
    for (; i + 8 <= row_floats; i += 8) {
      __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
      for (std::size_t k = 0; k < taps; ++k) {
        const __m128 wv = _mm_set1_ps(c.weights[k]);
        s0 = _mm_add_ps(s0, _mm_mul_ps(wv, _mm_loadu_ps(rows[k] + i)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(wv, _mm_loadu_ps(rows[k] + i + 4)));
      }
      _mm_storeu_ps(a + i, s0);
      _mm_storeu_ps(a + i + 4, s1);
    }
#endif
    // Takes what the eight-float loop left, which is one pixel when the output width is odd, or
    // the whole row where that loop is not compiled.
    for (; i < row_floats; ++i) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < taps; ++k) sum += c.weights[k] * rows[k][i];
      a[i] = sum;
    }
    // The result has one byte for each float of the row, so the float count also serves as the
    // byte stride.
    std::uint8_t* out = result.data() + static_cast<std::size_t>(y) * row_floats;
    // Clamped to 0..255 and rounded halves away from zero: the truncation plus
    // one when the dropped part is at least a half (both steps exact).
    for (std::size_t i = 0; i < row_floats; ++i) {
      // The kernel has negative lobes, so sums can fall below 0 or rise above 255 beside sharp
      // edges. After clamping, 254.5 becomes 255 and 255.0 stays 255, so the added one cannot
      // overflow the byte.
      const float v = clamp_f(a[i], 0.0f, 255.0f);
      const int whole = static_cast<int>(v);
      out[i] = static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
    }
  }
  return result;
}

}  // namespace

// Entry for a tightly packed picture: the byte count must match w x h x 4 exactly, which is what
// justifies passing w * 4 as the stride. Empty sides are refused here because the weight
// arithmetic cannot take them.
Result<std::vector<std::uint8_t>> lanczos3_resize(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                                  std::uint32_t h, std::uint32_t ow, std::uint32_t oh) {
  if (w == 0 || h == 0 || ow == 0 || oh == 0 || rgba.size() != static_cast<std::uint64_t>(w) * h * 4)
    return make_error_static("resize failed: empty or mismatched picture");
  return lanczos3_resize_rows(rgba.data(), static_cast<std::size_t>(w) * 4, w, h, ow, oh);
}

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
std::string ms(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

float decode_unit(std::uint8_t v) { return quorrel_image_colour::srgb_decode_table()[v]; }

// A crop in source pixels that lies wholly inside the picture and is at least one pixel wide and
// high.
struct Clamped {
  std::uint32_t x, y, w, h;
};
// W and H must be at least 1, or W - 1 and H - 1 wrap. The corner is clamped first so that the
// room left is never zero. In a picture 100 wide, x = 80 with width 50 gives width 20, x = 120
// gives x = 99 with width 1, and a width of 0 becomes 1.
Clamped clamp_rect(const CropOutputRequest& r, std::uint32_t W, std::uint32_t H) {
  Clamped c{};
  c.x = std::min(r.crop_x, W - 1);
  c.y = std::min(r.crop_y, H - 1);
  c.w = std::clamp<std::uint32_t>(r.crop_width, 1, W - c.x);
  c.h = std::clamp<std::uint32_t>(r.crop_height, 1, H - c.y);
  return c;
}

}  // namespace

Result<CropOutputResult> image_process_output(CropOutputRequest request) {
  const auto start = std::chrono::steady_clock::now();
  static const std::vector<std::uint8_t> kEmpty;
  // A null source is treated as an empty one, so the decoder gets a valid reference. Both choices
  // are const lvalues, so the bytes are not copied.
  const std::vector<std::uint8_t>& source = request.source ? *request.source : kEmpty;
  // A rectangle crop needs only the rows it covers; a JPEG decodes just those.
  quorrel_image::RowPicker rows;
  // The picker stays unset for a transformed crop, since that branch indexes the decoded pixels
  // from row 0 and may touch any row. The lambda holds `request` by reference and uses the same
  // clamp_rect as the crop below, so the rows asked for match the rows used.
  if (request.geometry == CropGeometry::Rectangle)
    rows = [&request](std::uint32_t w, std::uint32_t h) {
      const Clamped c = clamp_rect(request, w, h);
      return std::pair{c.y, c.h};
    };
  auto band = quorrel_image::image_decode_rows_with_colour(source, rows);
  if (!band) return band.error();
  // Points into `band`, which has to stay alive while the pixels are in use.
  quorrel_image::RgbaImage* const decoded = &band->image;
  const std::uint32_t W = band->full_width, H = band->full_height;
  const double decode_ms = ms_since(start);
  const auto geometry_start = std::chrono::steady_clock::now();
  // Must come before the clamping and the divisions by W and H below.
  if (W == 0 || H == 0) return make_error_static("cannot crop an empty image");

  std::vector<std::uint8_t> out;
  std::uint32_t ow = 0, oh = 0;
  if (request.geometry == CropGeometry::Rectangle) {
    // The filter runs in place on the rectangle inside the decoded picture, and
    // the resize reads the rectangle from there: no copy of the crop exists
    // unless it is the output itself.
    const Clamped c = clamp_rect(request, W, H);
    const std::size_t stride = static_cast<std::size_t>(W) * 4;
    // The decoded buffer begins at band->first_row, not at the picture's top, while its rows keep
    // the full width W. If the crop starts at row 300 and so does the band, the row offset is 0.
    std::uint8_t* const rect = decoded->rgba.data() + static_cast<std::size_t>(c.y - band->first_row) * stride +
                               static_cast<std::size_t>(c.x) * 4;
    // Runs before the resize, so the resampling blends filtered colours. Only c.w pixels of each
    // row are changed; the rest of the stride is skipped.
    if (request.colour_matrix)
      for (std::uint32_t y = 0; y < c.h; ++y) colour_filter_pass(rect + y * stride, c.w, *request.colour_matrix);
    ow = c.w;
    oh = c.h;
    // A zero on either side of the target means no resize, as does a target equal to the crop.
    if (request.target_size && request.target_size->first != 0 && request.target_size->second != 0 &&
        *request.target_size != std::pair{ow, oh}) {
      std::uint32_t tw = request.target_size->first, th = request.target_size->second;
      if (request.fit_target) {
        // The smaller ratio keeps both sides within the target and the proportions intact: 400 x
        // 300 into 200 x 200 gives 0.5 and so 200 x 150. The lower bound of 1 stops a very thin
        // crop from rounding to nothing.
        const double ratio = std::min(static_cast<double>(tw) / ow, static_cast<double>(th) / oh);
        tw = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(ow * ratio));
        th = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(oh * ratio));
      }
      // Fitting can land on the crop's own size, as with 400 x 300 into 400 x 500, and then no
      // resampling is needed.
      if (tw != ow || th != oh) {
        auto resized = lanczos3_resize_rows(rect, stride, ow, oh, tw, th);
        if (!resized) return resized.error();
        out = std::move(*resized);
        ow = tw;
        oh = th;
      }
    }
    // A finished resize has at least one pixel, so an empty buffer means that none took place.
    if (out.empty()) {
      if (c.w == W) {  // whole rows: the rectangle is one run of bytes
        out.assign(rect, rect + static_cast<std::size_t>(c.h) * stride);
      } else {
        out.resize(static_cast<std::size_t>(c.w) * c.h * 4);
        for (std::uint32_t y = 0; y < c.h; ++y)
          std::memcpy(out.data() + static_cast<std::size_t>(y) * c.w * 4, rect + y * stride, static_cast<std::size_t>(c.w) * 4);
      }
    }
  } else {
    // Here the requested output size, not the crop rectangle, is the starting point. A target then
    // either bounds it in proportion or, without fit_target, replaces it outright.
    ow = request.output_width;
    oh = request.output_height;
    if (request.target_size && request.target_size->first != 0 && request.target_size->second != 0) {
      const std::uint32_t tw = request.target_size->first, th = request.target_size->second;
      if (request.fit_target) {
        const float bw = static_cast<float>(std::max<std::uint32_t>(ow, 1));
        const float bh = static_cast<float>(std::max<std::uint32_t>(oh, 1));
        const float s = quorrel_image_colour::min_f(static_cast<float>(tw) / bw, static_cast<float>(th) / bh);
        ow = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(static_cast<double>(bw * s)));
        oh = std::max<std::uint32_t>(1, round_saturate<std::uint32_t>(static_cast<double>(bh * s)));
      } else {
        ow = tw;
        oh = th;
      }
    }
    const float fw = static_cast<float>(std::max<std::uint32_t>(W, 1)), fh = static_cast<float>(std::max<std::uint32_t>(H, 1));
    auto near = [](float a, float b) { return std::fabs(a - b) <= 1.0f; };
    const auto& tl = request.frame_top_left;
    const auto& tr = request.frame_top_right;
    const auto& bl = request.frame_bottom_left;
    // When the frame covers the picture to within a pixel at nearly the same size, and there is
    // neither filter nor background, the decoded pixels are handed over untouched. The output then
    // takes the exact size W x H, which may differ by a pixel from the one requested.
    if (!request.colour_matrix && !request.background && near(static_cast<float>(ow), fw) &&
        near(static_cast<float>(oh), fh) && near(tl[0], 0) && near(tl[1], 0) && near(tr[0], fw) && near(tr[1], 0) &&
        near(bl[0], 0) && near(bl[1], fh)) {
      out = std::move(decoded->rgba);
      ow = W;
      oh = H;
    } else {
      if (ow == 0 || oh == 0) return make_error_static("transformed crop output size must be non-zero");
      if (Status s = check_output_size(ow, oh, "the transformed crop"); !s.ok()) return s.error();
      // Without a background, samples outside the source become fully transparent black.
      const std::array<std::uint8_t, 4> fill = request.background.value_or(std::array<std::uint8_t, 4>{0, 0, 0, 0});
      out.resize(static_cast<std::size_t>(ow) * oh * 4);
      const std::uint8_t* src = decoded->rgba.data();
      const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
      const ColourMatrix* m = request.colour_matrix ? &*request.colour_matrix : nullptr;
      for (std::uint32_t j = 0; j < oh; ++j) {
        for (std::uint32_t i = 0; i < ow; ++i) {
          std::uint8_t* o = out.data() + (static_cast<std::size_t>(j) * ow + i) * 4;
          // Samples are taken at output pixel centres: for a width of 4, u is 0.125, 0.375, 0.625
          // and 0.875.
          const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(ow);
          const float v = (static_cast<float>(j) + 0.5f) / static_cast<float>(oh);
          // Walks along the top and left edges of the frame from its top-left corner. Three
          // corners are enough because the fourth is implied as tr + bl - tl, so the frame is a
          // parallelogram.
          const float px = tl[0] + u * (tr[0] - tl[0]) + v * (bl[0] - tl[0]);
          const float py = tl[1] + u * (tr[1] - tl[1]) + v * (bl[1] - tl[1]);
          // NaN corners fail every comparison below: they count as outside.
          if (!(px >= 0 && px <= Wf && py >= 0 && py <= Hf)) {
            std::memcpy(o, fill.data(), 4);
            continue;
          }
          // Taking off 0.5 turns a position into a pixel index plus fraction: px = 2.75 gives
          // 2.25, so x0 = 2 and fx = 0.25. Positions within half a pixel of the border are held at
          // the edge pixel, which also keeps the unsigned conversion below in range.
          const float sx = quorrel_image_colour::min_f(Wf - 1, quorrel_image_colour::max_f(px - 0.5f, 0));
          const float sy = quorrel_image_colour::min_f(Hf - 1, quorrel_image_colour::max_f(py - 0.5f, 0));
          const std::uint32_t x0 = static_cast<std::uint32_t>(sx), y0 = static_cast<std::uint32_t>(sy);
          // On the last column or row the neighbour is the pixel itself, so nothing beyond the
          // picture is read.
          const std::uint32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
          const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
          float value[4];
          const std::uint8_t* p00 = src + (static_cast<std::size_t>(y0) * W + x0) * 4;
          const std::uint8_t* p10 = src + (static_cast<std::size_t>(y0) * W + x1) * 4;
          const std::uint8_t* p01 = src + (static_cast<std::size_t>(y1) * W + x0) * 4;
          const std::uint8_t* p11 = src + (static_cast<std::size_t>(y1) * W + x1) * 4;
          for (int c = 0; c < 4; ++c) {
            // Colour is decoded from sRGB so that the blend happens in linear light; alpha has no
            // transfer curve and is only scaled.
            auto lin = [c](const std::uint8_t* p) {
              return c == 3 ? static_cast<float>(p[3]) / 255.0f : decode_unit(p[c]);
            };
            const float top = (1 - fx) * lin(p00) + fx * lin(p10);
            const float bottom = (1 - fx) * lin(p01) + fx * lin(p11);
            value[c] = clamp_f((1 - fy) * top + fy * bottom, 0.0f, 1.0f);
          }
          if (m != nullptr) {
            // The new values go to a separate array because each row of the matrix needs all four
            // old ones.
            float r[4];
            for (int row = 0; row < 4; ++row) {
              const float* w = &(*m)[row * 5];
              // The fifth column is in 0..255 units while the values here run from 0 to 1, hence
              // the division.
              r[row] = clamp_f(w[0] * value[0] + w[1] * value[1] + w[2] * value[2] + w[3] * value[3] + w[4] / 255.0f,
                               0.0f, 1.0f);
            }
            std::copy(r, r + 4, value);
          }
          for (int c = 0; c < 3; ++c) {
            // Returns to sRGB only after blending and filtering, with a clamp before scaling to a
            // byte.
            const float e = clamp_f(static_cast<float>(quorrel_image_colour::srgb_encode(value[c])), 0.0f, 1.0f);
            o[c] = round_saturate<std::uint8_t>(static_cast<double>(e * 255.0f), 0, 255);
          }
          o[3] = round_saturate<std::uint8_t>(static_cast<double>(value[3] * 255.0f), 0, 255);
        }
      }
    }
  }
  DAXO_LOG(Info, kLogTarget,
           "image processing: source decoded for output source=" + std::to_string(W) + "x" + std::to_string(H) +
               " bytes=" + std::to_string(source.size()) + " decode_ms=" + ms(decode_ms) +
               " crop_render_ms=" + ms(ms_since(geometry_start)));
  decoded->rgba = {};  // released before encoding
  // Counted from the very start, so it includes decoding, unlike the crop time logged above.
  const double render_ms = ms_since(start);
  const auto encode_start = std::chrono::steady_clock::now();
  const bool jpeg = request.format == OutputFormat::Jpeg;
  // The quality is forced into 1 to 100, so 0 encodes as 1 and 200 as 100.
  auto encoded = jpeg ? encode_jpeg_rgba(out, ow, oh, std::clamp<int>(request.jpeg_quality, 1, 100))
                      : encode_png_rgba(out, ow, oh);
  if (!encoded) return encoded.error();
  CropOutputResult result;
  result.bytes = std::move(*encoded);
  // Points at a string literal, so the result can be copied or outlive this call without owning
  // the text.
  result.mime_type = jpeg ? "image/jpeg" : "image/png";
  // Reported for both geometries from the crop_x to crop_height fields, and as fractions of the
  // full source size rather than of the decoded band. A transformed frame's corners play no part
  // in it.
  const Clamped c = clamp_rect(request, W, H);
  result.crop_rect_normalised = {static_cast<float>(c.x) / static_cast<float>(W), static_cast<float>(c.y) / static_cast<float>(H),
                                 static_cast<float>(c.w) / static_cast<float>(W), static_cast<float>(c.h) / static_cast<float>(H)};
  result.output_width = ow;
  result.output_height = oh;
  for (int i = 0; i < 2; ++i) result.focal_point[i] = clamp_f(request.focal_point[i], 0.0f, 1.0f);
  DAXO_LOG(Info, kLogTarget,
           std::string("image processing: output completed format=") + result.mime_type + " output=" +
               std::to_string(ow) + "x" + std::to_string(oh) + " bytes=" + std::to_string(result.bytes.size()) +
               " render_ms=" + ms(render_ms) + " encode_ms=" + ms(ms_since(encode_start)) +
               " total_ms=" + ms(ms_since(start)));
  return result;
}

}  // namespace daxo::quorrel_image_processing
