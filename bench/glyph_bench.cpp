// Glyph engine benchmarks: plain-path layout against raw HarfBuzz shaping of the
// same runs, cached against cold layout, glyph rasterisation, and the full
// layout path cold against re-breaking at a new width.
// Targets (measured at load 22 on four cores): cold plain-path layout at most
// 1.5 times raw HarfBuzz shaping of the same runs (Latin 1.18, mixed scripts
// 1.45: itemising, font fallback and line metrics on top of the shaping); a
// cached layout at least 20 times faster than a cold one (20.7); re-breaking at
// a new width at most 0.2 of the cold full layout (the shaped runs are kept;
// 0.13). The speedup was 20.2 in a second run at load 5: at the edge. The glyph
// rasters (cold against cached, emoji) have no target: they show the cache's
// worth (74 us against 9 ns).
#include <benchmark/benchmark.h>
#include <hb.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/fallback.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"

using namespace daxo::quorrel_glyph;

namespace {

// The calling thread's CPU time: the ratios below compare two pieces of work
// timed in turn, and on a loaded machine wall time would charge one of them
// for the time the thread spent waiting to run.
std::chrono::duration<double> thread_cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::duration<double>(static_cast<double>(ts.tv_sec) +
                                       static_cast<double>(ts.tv_nsec) * 1e-9);
}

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
    auto t0 = thread_cpu_now();
    for (const auto& line : lines) benchmark::DoNotOptimize(layout_text_buffer(engine(), request(line)));
    auto t1 = thread_cpu_now();
    benchmark::DoNotOptimize(shape_raw(runs, buf));
    auto t2 = thread_cpu_now();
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
    auto t0 = thread_cpu_now();
    for (std::size_t i = 0; i < 128; ++i)
      benchmark::DoNotOptimize(layout_text_buffer(engine(), request(misses[1000 + i])));
    auto t1 = thread_cpu_now();
    for (const auto& l : lines) benchmark::DoNotOptimize(layout_text_buffer(engine(), request(l)));  // warm
    auto t2 = thread_cpu_now();
    for (const auto& l : lines) benchmark::DoNotOptimize(layout_text_buffer(engine(), request(l)));  // cached
    auto t3 = thread_cpu_now();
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

// A styled text of 20 paragraphs (Latin with some Hebrew, CJK and emoji; a bold,
// an italic and a monospace span in each paragraph) for the full layout path.
struct StyledText {
  std::string text;
  std::vector<TextSpan> spans;
};

StyledText styled_paragraphs(std::size_t seed) {
  static const char* fill[] = {"Quarterly review with the whole team, agenda and notes",
                               "\u05E9\u05DC\u05D5\u05DD and a short greeting for everyone",
                               "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0 mixed into the plan",
                               "lunch \U0001F600 on Friday, then the dentist at four"};
  StyledText out;
  for (std::size_t p = 0; p < 20; ++p) {
    const std::size_t start = out.text.size();
    out.text += "Paragraph " + std::to_string(seed) + "-" + std::to_string(p) + ": ";
    TextSpan bold;
    bold.start = start;
    bold.end = start + 9;
    bold.weight = TextWeight::Bold;
    out.spans.push_back(bold);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = out.text.size();
      out.text += fill[(p + k) % 4];
      out.text += k == 3 ? "." : "; ";
      if (k == 1) {
        TextSpan italic;
        italic.start = at;
        italic.end = at + 10;
        italic.style = TextSlant::Italic;
        out.spans.push_back(italic);
      }
      if (k == 2) {
        TextSpan mono;
        mono.start = at;
        mono.end = out.text.size() - 2;
        mono.family = TextFamily::Monospace;
        out.spans.push_back(mono);
      }
    }
    if (p + 1 < 20) out.text += "\n";
  }
  return out;
}

TextLayoutRequest styled_request(const StyledText& t, float width) {
  TextLayoutRequest r = request(t.text);
  r.spans = t.spans;
  r.max_width = width;
  return r;
}

// Full-path layout of the styled text: cold (a new text every time, so nothing
// is cached) against re-breaking the cached text at a new width (nothing is
// re-shaped), timed in the same run.
void BM_FullLayoutColdVsReBreak(benchmark::State& state) {
  auto e = load_embedded_font_faces();
  const StyledText warm = styled_paragraphs(0);
  benchmark::DoNotOptimize(layout_text_buffer(*e, styled_request(warm, 400.0f)));
  std::size_t seed = 1;
  double cold_s = 0, rebreak_s = 0;
  float width = 400.0f;
  for (auto _ : state) {
    state.PauseTiming();
    const StyledText fresh = styled_paragraphs(seed++);
    state.ResumeTiming();
    auto t0 = thread_cpu_now();
    benchmark::DoNotOptimize(layout_text_buffer(*e, styled_request(fresh, 400.0f)));
    auto t1 = thread_cpu_now();
    width = width == 400.0f ? 320.0f : 400.0f;
    benchmark::DoNotOptimize(layout_text_buffer(*e, styled_request(warm, width)));
    auto t2 = thread_cpu_now();
    cold_s += std::chrono::duration<double>(t1 - t0).count();
    rebreak_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["cold_us"] = 1e6 * cold_s / n;
  state.counters["rebreak_us"] = 1e6 * rebreak_s / n;
  state.counters["rebreak_share"] = rebreak_s / cold_s;  // target: at most 0.2
}
BENCHMARK(BM_FullLayoutColdVsReBreak)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
