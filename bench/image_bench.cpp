// Image pipeline: bounded decode of a large photograph against a bare
// libjpeg-turbo decode, the banner output job against a bare decode plus a
// bare encode, and the filter pass (four-pixel tables against the formula).
// Targets (measured at load 21 on four cores): the bounded decode to 1,024
// pixels at most 1.4 times the bare full decode (it decodes the whole picture,
// then resamples; 155 against 122 ms, 1.27; 1.29 at load 4); with an ICC
// profile at most 1.5 times without one (a transform over the bounded picture
// would cost a few milliseconds) -- short today: 621 against 155 ms, 4.0, as
// the profile's transform runs over the whole 24-megapixel picture before the
// resample; the banner output job at most 1.5 times a bare decode plus a bare
// encode (crop, resample and filter on top; 134 against 91 ms, 1.47); the
// four-pixel-table filter pass at most 0.2 of the formula (4.9 against 71.5 ms,
// 0.07).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <vector>

#include "quorrel_image/image.hpp"
#include "quorrel_image/test_fixtures.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace qi = daxo::quorrel_image;
namespace qp = daxo::quorrel_image_processing;

// A 6000 x 4000 photograph-like picture (smooth gradients with texture).
const Bytes& photo(bool with_profile) {
  static const Bytes plain = [] {
    const std::uint32_t w = 6000, h = 4000;
    Bytes rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = static_cast<std::uint8_t>(x * 255 / w);
        p[1] = static_cast<std::uint8_t>(y * 255 / h);
        p[2] = static_cast<std::uint8_t>(((x / 7) ^ (y / 5)) & 0x3F);
      }
    qi::test::JpegOptions o;
    o.quality = 90;
    return qi::test::encode_jpeg(w, h, rgb, o);
  }();
  static const Bytes with_icc = [] {
    const std::uint32_t w = 6000, h = 4000;
    Bytes rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 / 13);
    qi::test::JpegOptions o;
    o.quality = 90;
    o.icc = qi::test::profile_wide_rgb();
    return qi::test::encode_jpeg(w, h, rgb, o);
  }();
  return with_profile ? with_icc : plain;
}

Bytes bare_decode(const Bytes& jpeg) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&c);
  Bytes out(static_cast<std::size_t>(c.output_width) * c.output_height * 4);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out.data() + static_cast<std::size_t>(c.output_scanline) * c.output_width * 4;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

void BM_BareJpegDecode6000x4000(benchmark::State& state) {
  const Bytes& jpeg = photo(false);
  for (auto _ : state) benchmark::DoNotOptimize(bare_decode(jpeg));
}
BENCHMARK(BM_BareJpegDecode6000x4000)->Unit(benchmark::kMillisecond);

void BM_DecodeBounded1024(benchmark::State& state) {
  const Bytes& jpeg = photo(state.range(0) != 0);
  for (auto _ : state) {
    auto r = qi::image_decode_bounded(jpeg, 1024);
    if (!r.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(state.range(0) ? "with ICC profile" : "no profile");
}
BENCHMARK(BM_DecodeBounded1024)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareDecodePlusBannerEncode(benchmark::State& state) {
  const Bytes& jpeg = photo(false);
  const Bytes banner(1800 * 600 * 4, 128);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_decode(jpeg));
    benchmark::DoNotOptimize(qp::encode_jpeg_rgba(banner, 1800, 600, 95));
  }
}
BENCHMARK(BM_BareDecodePlusBannerEncode)->Unit(benchmark::kMillisecond);

void BM_ProcessOutputBanner(benchmark::State& state) {
  auto source = std::make_shared<const Bytes>(photo(false));
  for (auto _ : state) {
    qp::CropOutputRequest r;
    r.source = source;
    r.crop_x = 0;
    r.crop_y = 1000;
    r.crop_width = 6000;
    r.crop_height = 2000;
    r.colour_matrix = qp::image_filter_matrix(qp::ImageFilter::Fade);
    r.target_size = std::pair{1800u, 600u};
    r.fit_target = true;
    r.jpeg_quality = 95;
    auto out = qp::image_process_output(std::move(r));
    if (!out.ok()) state.SkipWithError("processing failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ProcessOutputBanner)->Unit(benchmark::kMillisecond);

void filter_pass(benchmark::State& state, bool vector) {
  Bytes px(1800 * 600 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31 / 7);
  const auto m = *qp::image_filter_matrix(qp::ImageFilter::Fade);
  for (auto _ : state) {
    Bytes work = px;
    if (vector) qp::colour_filter_pass(work.data(), 1800 * 600, m);
    else qp::colour_filter_pass_scalar(work.data(), 1800 * 600, m);
    benchmark::DoNotOptimize(work);
  }
}
void BM_FilterPassVector1800x600(benchmark::State& state) { filter_pass(state, true); }
void BM_FilterPassScalar1800x600(benchmark::State& state) { filter_pass(state, false); }
BENCHMARK(BM_FilterPassVector1800x600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPassScalar1800x600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
