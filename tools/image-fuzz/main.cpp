// image-fuzz: a mutation fuzzer of the picture decoders. It builds a seed
// file of every format (with profiles and orientation blocks), then decodes
// mutated copies (byte flips, truncations, spliced and repeated ranges,
// boundary values in headers) through the bounded and full decodes until the
// time is up. Run it under the sanitizer build for real findings.
//
//   image-fuzz [--seconds N] [--seed S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quorrel_image/image.hpp"
#include "quorrel_image/test_fixtures.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace qi = daxo::quorrel_image;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::vector<Bytes> seeds() {
  namespace t = qi::test;
  // Neither side is a multiple of 8, so JPEG blocks and PNG interlace passes end part-filled at
  // the right and bottom edges.
  const std::uint32_t w = 21, h = 13;
  const Bytes rgba = t::pattern_rgba(w, h, false);
  Bytes rgb;
  // Drops the alpha byte of each pixel for the JPEG encoder: 1092 bytes of RGBA become 819 of RGB.
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  t::PngOptions interlaced;
  interlaced.interlaced = true;
  interlaced.icc = t::profile_wide_rgb();
  t::JpegOptions progressive;
  progressive.progressive = true;
  progressive.icc = t::profile_grey(1.8);
  t::JpegOptions cmyk;
  cmyk.components = 4;
  cmyk.adobe_inverted = true;
  Bytes cmyk_samples(w * h * 4, 90);
  return {
      t::insert_png_exif(t::encode_png(w, h, rgba, interlaced), t::exif_block(6, true)),
      t::insert_jpeg_exif(t::encode_jpeg(w, h, rgb, progressive), t::exif_block(8, false)),
      t::encode_jpeg(w, h, cmyk_samples, cmyk),
      t::encode_webp_lossless(w, h, rgba, t::profile_wide_rgb(), t::exif_block(3, true)),
      t::encode_gif(w, h, Bytes(w * h, 7), Bytes(768, 33), 2, true),
      t::encode_tiff(w, h, rgba, t::profile_grey(2.2), 5),
      t::encode_bmp24(w, h, rgba, true),
  };
}

// Applies one to six random edits to a copy, leaving the seed file intact for later rounds. All
// randomness comes from rng, so the same generator state gives the same result. The result can be
// empty, because removing a range may take the last bytes.
Bytes mutate(const Bytes& in, std::mt19937_64& rng) {
  Bytes m = in;
  // Gives an index from 0 to n - 1; the test for zero avoids a modulo by zero.
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int steps = 1 + static_cast<int>(rng() % 6);
  // Stops early once the bytes run out, since the edits below index into m and need at least one
  // byte.
  for (int s = 0; s < steps && !m.empty(); ++s) {
    switch (rng() % 7) {
      case 0: m[pick(m.size())] = static_cast<std::uint8_t>(rng()); break;
      case 1: m[pick(m.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      // The new length is 1 to the current size, so this step never grows or empties the input.
      case 2: m.resize(pick(m.size()) + 1); break;
      case 3: {  // boundary values, often in headers
        static const std::uint8_t kValues[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
        const std::size_t at = pick(std::min<std::size_t>(m.size(), 64));
        m[at] = kValues[rng() % 6];
        break;
      }
      case 4: {  // repeat a range
        // The length is cut at the end of the data: with 100 bytes and a = 90, at most 10 are
        // repeated.
        const std::size_t a = pick(m.size()), len = std::min<std::size_t>(pick(256) + 1, m.size() - a);
        // The range is copied first because vector::insert must not be given iterators into the
        // vector it changes.
        Bytes chunk(m.begin() + a, m.begin() + a + len);
        m.insert(m.begin() + pick(m.size()), chunk.begin(), chunk.end());
        break;
      }
      case 5: {  // remove a range
        const std::size_t a = pick(m.size()), len = std::min<std::size_t>(pick(64) + 1, m.size() - a);
        m.erase(m.begin() + a, m.begin() + a + len);
        break;
      }
      default: {  // a 32-bit field set large
        if (m.size() < 4) break;
        // Leaves room for four bytes: a size of 4 allows only offset 0, a size of 10 offsets 0 to
        // 6.
        const std::size_t at = pick(m.size() - 3);
        const std::uint32_t v = (rng() % 2) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rng());
        // memcpy because the offset may be unaligned for a 32-bit write.
        std::memcpy(&m[at], &v, 4);
        break;
      }
    }
  }
  return m;
}

}  // namespace

// Returns 1 only when a decoded record has the wrong size; memory errors show as a crash or a
// sanitizer report.
int main(int argc, char** argv) {
  double seconds = 10;
  std::uint64_t seed = std::random_device{}();
  // Arguments are read as name and value pairs; an unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::printf("image-fuzz: seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);
  // This one generator drives every choice below, so a seed replays the same inputs and the time
  // limit only sets how many. Adding or reordering draws changes what a seed produces.
  std::mt19937_64 rng(seed);
  const auto corpus = seeds();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0, decoded = 0;
  while (std::chrono::steady_clock::now() < end) {
    const Bytes input = mutate(corpus[rng() % corpus.size()], rng);
    // The bound runs from 1 to 64, on both sides of the seeds' longer side of 21.
    auto bounded = qi::image_decode_bounded(input, 1 + static_cast<std::uint32_t>(rng() % 64));
    if (bounded.ok()) {
      ++decoded;
      const auto& img = *bounded;
      // Widening to size_t first keeps the product from wrapping at 32 bits; a 21 by 13 picture
      // needs 1092 bytes.
      if (img->rgba.size() != std::size_t{img->width} * img->height * 4) {
        std::fprintf(stderr, "image-fuzz: record size mismatch\n");
        return 1;
      }
    }
    // About one input in eight also goes through the processing path. Crop sides may be 0, target
    // sides are at least 1, and the outcome is ignored because a refused input is expected.
    if (rng() % 8 == 0) {
      daxo::quorrel_image_processing::CropOutputRequest r;
      r.source = std::make_shared<const Bytes>(input);
      r.crop_width = static_cast<std::uint32_t>(rng() % 40);
      r.crop_height = static_cast<std::uint32_t>(rng() % 40);
      if (rng() % 2) r.colour_matrix = daxo::quorrel_image_processing::image_filter_matrix(
                         static_cast<daxo::quorrel_image_processing::ImageFilter>(rng() % 10));
      if (rng() % 2) r.target_size = std::pair{1 + static_cast<std::uint32_t>(rng() % 48),
                                               1 + static_cast<std::uint32_t>(rng() % 48)};
      r.fit_target = rng() % 2 == 0;
      r.format = rng() % 2 ? daxo::quorrel_image_processing::OutputFormat::Png
                           : daxo::quorrel_image_processing::OutputFormat::Jpeg;
      (void)daxo::quorrel_image_processing::image_process_output(std::move(r));
    }
    ++runs;
  }
  std::printf("image-fuzz: %llu inputs, %llu decoded, no faults\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(decoded));
  return 0;
}
