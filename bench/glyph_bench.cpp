// Glyph engine benchmarks: plain-path layout against raw HarfBuzz shaping of the
// same runs, cached against cold layout, and glyph rasterisation.
#include <benchmark/benchmark.h>
#include <hb.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/fallback.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"

using namespace daxo::quorrel_glyph;

namespace {

QuorrelGlyphEngine& engine() {
  static auto e = load_embedded_font_faces();
  return *e;
}

std::vector<std::string> latin_lines(std::size_t n) {
  static const char* words[] = {"meeting", "with",     "the",   "team",   "about",   "quarterly",
                                "review",  "calendar", "lunch", "Friday", "project", "Kick-off",
                                "dentist", "call",     "notes", "plan"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = "Item " + std::to_string(i) + ":";
    for (std::size_t w = 0; w < 6; ++w) s += std::string(" ") + words[(i * 7 + w * 3) % 16];
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> mixed_lines(std::size_t n) {
  static const char* parts[] = {"Team sync ",
                                "\u05E9\u05DC\u05D5\u05DD ",
                                "\u65E5\u672C\u8A9E ",
                                "\U0001F600 ",
                                "\u041F\u0440\u0438\u0432\u0435\u0442 ",
                                "\u0928\u092E\u0938\u094D\u0924\u0947 ",
                                "\uD55C\uAD6D\uC5B4 ",
                                "caf\u00E9 "};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = std::to_string(i) + " ";
    for (std::size_t p = 0; p < 4; ++p) s += parts[(i + p * 3) % 8];
    out.push_back(s);
  }
  return out;
}

TextLayoutRequest request(const std::string& text) {
  TextLayoutRequest r;
  r.text = text;
  r.max_width = 400.0f;
  r.max_height = std::numeric_limits<float>::infinity();
  r.font_size = 16.0f;
  r.line_height = 20.0f;
  r.wrap = TextWrap::WordOrGlyph;
  return r;
}

// Raw HarfBuzz: the same runs the layout shapes, with the engine's pre-built fonts.
struct RawRun {
  std::string text;
  hb_font_t* font;
};

std::vector<RawRun> raw_runs(const std::vector<std::string>& lines) {
  std::vector<RawRun> runs;
  for (const auto& line : lines) {
    bool ascii = true;
    for (unsigned char c : line) ascii = ascii && c < 128;
    if (ascii) {
      runs.push_back({line, engine().slot(EmbeddedFace::SansRegular).font(TextWeight::Normal)});
      continue;
    }
    for (const FaceRun& r : fallback_runs(engine(), EmbeddedFace::SansRegular, line)) {
      runs.push_back({line.substr(r.start, r.end - r.start), engine().slot(r.face).font(TextWeight::Normal)});
    }
  }
  return runs;
}

double shape_raw(const std::vector<RawRun>& runs, hb_buffer_t* buf) {
  double sum = 0;
  for (const auto& r : runs) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, r.text.data(), static_cast<int>(r.text.size()), 0,
                       static_cast<int>(r.text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(r.font, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    for (unsigned i = 0; i < n; ++i) sum += pos[i].x_advance;
  }
  return sum;
}

// Cold layout of 1,000 distinct lines (more than the shape cache holds, so every
// line misses) and raw shaping of the same runs, timed in the same run.
void cold_vs_raw(benchmark::State& state, const std::vector<std::string>& lines) {
  const auto runs = raw_runs(lines);
  hb_buffer_t* buf = hb_buffer_create();
  double layout_s = 0, raw_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& line : lines) benchmark::DoNotOptimize(layout_text_buffer(engine(), request(line)));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(shape_raw(runs, buf));
    auto t2 = std::chrono::steady_clock::now();
    layout_s += std::chrono::duration<double>(t1 - t0).count();
    raw_s += std::chrono::duration<double>(t2 - t1).count();
  }
  hb_buffer_destroy(buf);
  state.counters["layout_us_per_line"] =
      1e6 * layout_s / static_cast<double>(state.iterations() * lines.size());
  state.counters["raw_us_per_line"] = 1e6 * raw_s / static_cast<double>(state.iterations() * lines.size());
  state.counters["ratio"] = layout_s / raw_s;  // target: at most 1.5
}

void BM_ColdLayoutVsRawLatin(benchmark::State& state) { cold_vs_raw(state, latin_lines(1000)); }
BENCHMARK(BM_ColdLayoutVsRawLatin)->Unit(benchmark::kMillisecond);

void BM_ColdLayoutVsRawMixed(benchmark::State& state) { cold_vs_raw(state, mixed_lines(1000)); }
BENCHMARK(BM_ColdLayoutVsRawMixed)->Unit(benchmark::kMillisecond);

// Cached layout of 128 distinct lines (the shape cache's size) against cold.
void BM_CachedVsColdLayout(benchmark::State& state) {
  const auto lines = latin_lines(128);
  const auto misses = latin_lines(2000);
  double cached_s = 0, cold_s = 0;
  for (auto _ : state) {
    // Cold: fresh lines that the cache does not hold.
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < 128; ++i)
      benchmark::DoNotOptimize(layout_text_buffer(engine(), request(misses[1000 + i])));
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& l : lines) benchmark::DoNotOptimize(layout_text_buffer(engine(), request(l)));  // warm
    auto t2 = std::chrono::steady_clock::now();
    for (const auto& l : lines) benchmark::DoNotOptimize(layout_text_buffer(engine(), request(l)));  // cached
    auto t3 = std::chrono::steady_clock::now();
    cold_s += std::chrono::duration<double>(t1 - t0).count();
    cached_s += std::chrono::duration<double>(t3 - t2).count();
    (void)t2;
  }
  state.counters["cold_us_per_line"] = 1e6 * cold_s / static_cast<double>(state.iterations() * 128);
  state.counters["cached_us_per_line"] = 1e6 * cached_s / static_cast<double>(state.iterations() * 128);
  state.counters["speedup"] = cold_s / cached_s;  // target: at least 20
}
BENCHMARK(BM_CachedVsColdLayout)->Unit(benchmark::kMillisecond);

void BM_RasterizeGlyphCold(benchmark::State& state) {
  auto e = load_embedded_font_faces();
  const std::uint32_t glyph = e->slot(EmbeddedFace::SansRegular).glyph_for('g');
  std::uint16_t size = 40;
  for (auto _ : state) {
    // Every size is a new key: a miss that renders the five phases.
    const QuorrelGlyphRasterKey key{EmbeddedFace::SansRegular,
                                    TextFamily::Sans,
                                    TextSlant::Normal,
                                    TextWeight::Normal,
                                    glyph,
                                    size,
                                    0,
                                    0};
    benchmark::DoNotOptimize(rasterize_glyph(*e, key));
    size = static_cast<std::uint16_t>(size >= 200 ? 40 : size + 1);
    if (size == 40) {
      state.PauseTiming();
      e = load_embedded_font_faces();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RasterizeGlyphCold);

void BM_RasterizeGlyphCached(benchmark::State& state) {
  auto e = load_embedded_font_faces();
  const QuorrelGlyphRasterKey key{EmbeddedFace::SansRegular,
                                  TextFamily::Sans,
                                  TextSlant::Normal,
                                  TextWeight::Normal,
                                  e->slot(EmbeddedFace::SansRegular).glyph_for('g'),
                                  64,
                                  0,
                                  0};
  rasterize_glyph(*e, key);
  for (auto _ : state) benchmark::DoNotOptimize(rasterize_glyph(*e, key));
}
BENCHMARK(BM_RasterizeGlyphCached);

void BM_RasterizeEmojiCold(benchmark::State& state) {
  auto e = load_embedded_font_faces();
  std::uint32_t glyph = 2;
  for (auto _ : state) {
    const QuorrelGlyphRasterKey key{
        EmbeddedFace::Emoji, TextFamily::Sans, TextSlant::Normal, TextWeight::Normal, glyph, 64, 0, 0};
    benchmark::DoNotOptimize(rasterize_glyph(*e, key));
    glyph = glyph >= 4013 ? 2 : glyph + 1;
  }
}
BENCHMARK(BM_RasterizeEmojiCold);

}  // namespace

BENCHMARK_MAIN();
