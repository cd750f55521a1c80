// The golden rule against real drawings: a small calendar-like scene (event
// bars and text) drawn by frame-golden on lavapipe and llvmpipe, with the
// rasterisers' code built for other x86-64 CPUs, passes; the same scene with
// an edge a pixel off, a bar in another colour or a glyph missing fails. And
// the rule's own bounds, on synthetic differences over a real golden.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "quorrel_controller/scene_dump.hpp"

// POSIX leaves this declaration to the program; run() copies the inherited environment from it.
extern char** environ;

namespace daxo::golden {
namespace {

namespace qc = quorrel_controller;
namespace fs = std::filesystem;

// 15,840 pixels, so max_specks allows the floor of 4 lone specks in these drawings.
constexpr std::uint32_t kW = 220, kH = 72;

// Pixel positions become coordinates from -1 to 1, with y turned to point up: x 0, 110 and 220
// give -1, 0 and 1, while y 0 and 72 give 1 and -1.
float nx(float px) { return 2.0f * px / kW - 1.0f; }
float ny(float py) { return 1.0f - 2.0f * py / kH; }

// Takes edges in pixels and passes on a centre and a size. The height is ny(t) - ny(b), in that
// order, because the top has the larger y; the full surface comes out as centre (0, 0) and size 2
// by 2.
qc::PaintRect bar(float l, float t, float r, float b, qc::Rgba fill) {
  return qc::plain_fill((nx(l) + nx(r)) / 2.0f, (ny(t) + ny(b)) / 2.0f, nx(r) - nx(l), ny(t) - ny(b), fill);
}

// The box is 100 by 20 pixels with its corner at (l, t), whatever the string. In scene() the texts
// start at x 10 and 120, so the first box ends at 110 and the two do not overlap.
qc::PaintText text(const std::string& s, float l, float t) {
  qc::PaintText item;
  item.text = s;
  item.box = {nx(l), ny(t), 2.0f * 100.0f / kW, 2.0f * 20.0f / kH};
  item.font_size = 13.0f;
  item.line_height = 18.0f;
  item.colour = 0xFF202830u;
  return item;
}

template <class T>
std::shared_ptr<const std::vector<T>> shared(std::vector<T> v) {
  return std::make_shared<const std::vector<T>>(std::move(v));
}

// What the variants change.
struct Fixture {
  // The edge lies inside pixel column 96, not on a boundary; the variants move it to 97.4 or 95.4.
  float first_bar_right = 96.4f;
  qc::Rgba second_bar{0.10f, 0.45f, 0.16f, 1.0f};
  std::string time = "Standup 10:30";
  std::string note = "Done.";
};

// Two batches: rectangles, the first of them as large as the surface, then the texts. Several bar
// edges (8.3, 22.5, 212.6) fall between pixel boundaries on purpose of comparison, as edge
// coverage is where rasterisers may round differently.
std::vector<qc::SceneBatch> scene(const Fixture& f) {
  qc::SceneBatch back = whole_surface_batch(1, 0, 0);
  back.rect_prims = shared<qc::PaintRect>({bar(0, 0, kW, kH, {0.93f, 0.94f, 0.95f, 1.0f}),
                                           bar(8.3f, 8, f.first_bar_right, 22.5f, {0.05f, 0.25f, 0.80f, 1.0f}),
                                           bar(110, 8.5f, 212.6f, 22, f.second_bar),
                                           bar(8, 60, 212, 61, {0.30f, 0.30f, 0.32f, 1.0f})});
  qc::SceneBatch words = whole_surface_batch(2, 1, 1);
  words.text_items = shared<qc::PaintText>({text(f.time, 10, 30), text(f.note, 120, 30)});
  return {back, words};
}

// Runs `argv` with `env` added to this process's environment; its exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The added entries come first, so a getenv that scans from the front finds them before an
  // inherited value of the same name.
  std::vector<std::string> environment(env);
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  // Pointers are taken once environment is complete: growing it later could move the strings and
  // leave them dangling. argv and environment both outlive the spawn call.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number, not -1, and takes args[0] as a path without searching
  // PATH, so argv must not be empty.
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // An exit status lies in 0 to 255, so -1 stays distinct: not started, not waited for, or ended
  // by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GoldenRuleOnDrawings : public testing::Test {
 protected:
  // Runs once, before the suite's first test, so that base() and the variants share one directory.
  // The process id keeps test processes running at the same time apart.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("golden-rule-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // `fixture` drawn by frame-golden (`backend`, extra environment `env`).
  static std::vector<std::uint8_t> draw(const std::string& name, const Fixture& fixture, const std::string& backend,
                                        const std::vector<std::string>& env = {}) {
    const std::string dump = (dir_ / (name + ".dump")).string(), png = (dir_ / (name + ".png")).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // dump before frame-golden opens it.
    std::ofstream(dump, std::ios::binary) << qc::scene_dump(scene(fixture));
    // The Mesa shader cache stays off: lavapipe built for 128-bit vectors
    // was seen to abort with it on.
    std::vector<std::string> environment{"MESA_SHADER_CACHE_DISABLE=true"};
    environment.insert(environment.end(), env.begin(), env.end());
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the result may be empty, so callers check its size before
    // measure_difference, which would abort.
    EXPECT_EQ(run({DAXO_TEST_FRAME_GOLDEN, "--backend", backend, "--dump", dump, "--size", size, "--out", png},
                  environment),
              0)
        << name;
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    EXPECT_TRUE(read_png_rgba(png, w, h, pixels)) << name;
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    return pixels;
  }

  // Drawn on first use and then kept for the process, a failed drawing included; hence the size
  // check that opens both tests. The first call has to come after SetUpTestSuite, which sets dir_.
  static const std::vector<std::uint8_t>& base() {
    static const std::vector<std::uint8_t> pixels = draw("base", Fixture{}, "vulkan");
    return pixels;
  }

  static inline fs::path dir_;
};

TEST_F(GoldenRuleOnDrawings, TheSameSceneOnOtherRasterisersAndCpusPasses) {
  ASSERT_EQ(base().size(), std::size_t{kW} * kH * 4);
  struct Case {
    const char* name;
    const char* backend;
    std::vector<std::string> env;
  } cases[] = {
      // The shaders built for an SSE4.1 machine (128-bit vectors, no AVX,
      // no FMA), for an AVX2 machine without AVX-512, and for 256-bit
      // vectors; then llvmpipe's GLES, whose drawings the GL tests compare
      // with the Vulkan goldens.
      {"sse41", "vulkan", {"GALLIUM_OVERRIDE_CPU_CAPS=sse4.1", "LP_NATIVE_VECTOR_WIDTH=128"}},
      {"avx2", "vulkan", {"GALLIUM_OVERRIDE_CPU_CAPS=avx", "LP_NATIVE_VECTOR_WIDTH=256"}},
      {"width256", "vulkan", {"LP_NATIVE_VECTOR_WIDTH=256"}},
      {"gles", "gl", {}},
      {"gles_sse41", "gl", {"GALLIUM_OVERRIDE_CPU_CAPS=sse4.1", "LP_NATIVE_VECTOR_WIDTH=128"}},
  };
  for (const Case& c : cases) {
    const auto other = draw(c.name, Fixture{}, c.backend, c.env);
    ASSERT_EQ(other.size(), base().size()) << c.name;
    const ImageDifference d = measure_difference(kW, kH, base(), other);
    // noisy is printed separately because describe() leaves it out.
    std::fprintf(stderr, "%s against the native Vulkan drawing: %zu pixels within %d/255, %s\n", c.name, d.noisy,
                 kNoise, d.describe().c_str());
    EXPECT_TRUE(d.accepted()) << c.name << ": " << d.describe();
    EXPECT_EQ(compare_images("golden rule", c.name, kW, kH, base(), other), 0) << c.name;
  }
}

TEST_F(GoldenRuleOnDrawings, RealChangesFail) {
  ASSERT_EQ(base().size(), std::size_t{kW} * kH * 4);
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
  } cases[] = {
      {"edge a pixel right", [](Fixture& f) { f.first_bar_right += 1.0f; }},
      {"edge a pixel left", [](Fixture& f) { f.first_bar_right -= 1.0f; }},
      {"a bar in another green", [](Fixture& f) { f.second_bar = {0.10f, 0.50f, 0.16f, 1.0f}; }},
      {"a bar in another colour", [](Fixture& f) { f.second_bar = {0.60f, 0.10f, 0.10f, 1.0f}; }},
      {"the last digit missing", [](Fixture& f) { f.time = "Standup 10:3"; }},
      {"the full stop missing", [](Fixture& f) { f.note = "Done"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh Fixture for each case, so changes do not add up. The drawing uses the same back end
    // and environment as base(), which leaves the change as the one intended difference.
    Fixture f;
    c.change(f);
    // Numbered because the case names contain spaces and serve as messages, while this name
    // becomes a file name.
    const auto changed = draw("changed" + std::to_string(n++), f, "vulkan");
    ASSERT_EQ(changed.size(), base().size()) << c.name;
    const ImageDifference d = measure_difference(kW, kH, base(), changed);
    std::fprintf(stderr, "%s: %s\n", c.name, d.describe().c_str());
    EXPECT_FALSE(d.accepted()) << c.name << ": " << d.describe();
    EXPECT_NE(compare_images("golden rule", c.name, kW, kH, base(), changed), 0) << c.name;
  }
}

// The bounds, on a real golden with synthetic differences.
TEST(GoldenRule, NoiseSpecksAndClusters) {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> golden;
  ASSERT_TRUE(read_png_rgba(DAXO_TEST_GOLDEN_PNG, w, h, golden));
  const std::size_t allowed = max_specks(std::size_t{w} * h);
  // Moves channel `c` of pixel (x, y) by `by`, towards the far end.
  const auto nudge = [&](std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y, int c, int by) {
    std::uint8_t& v = px[(std::size_t{y} * w + x) * 4 + c];
    // Moving away from the nearer end avoids wrapping, so the difference is exactly `by` for the
    // amounts used here: 127 + 49 is 176 and 128 - 49 is 79.
    v = static_cast<std::uint8_t>(v < 128 ? v + by : v - by);
  };
  // Every channel of every pixel moved by up to 3, as rounding does.
  const auto noisy = [&] {
    std::vector<std::uint8_t> px = golden;
    std::mt19937 random(7);
    for (std::size_t i = 0; i < px.size(); ++i) {
      // The remainder 0 to 6 becomes -3 to 3. Clamping at 0 or 255 can only shrink a step, and the
      // fixed seed repeats the same noise on every run.
      const int d = static_cast<int>(random() % 7) - 3;
      px[i] = static_cast<std::uint8_t>(std::clamp(int{px[i]} + d, 0, 255));
    }
    return px;
  };
  // `count` lone specks of `by` in the red channel, on a grid far apart.
  const auto specks = [&](std::vector<std::uint8_t> px, std::size_t count, int by) {
    // Columns are 7 apart and rows 5 apart, so specks do not touch while the rows have not wrapped
    // round. With w = 220, k = 29 lands at (208, 5) and k = 30 starts the next row at (5, 10).
    for (std::size_t k = 0; k < count; ++k)
      nudge(px, static_cast<std::uint32_t>(5 + (k * 7) % (w - 10)),
            static_cast<std::uint32_t>(5 + ((k * 7) / (w - 10)) * 5 % (h - 10)), 0, by);
    return px;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pixels;
    bool accepted;
  };
  // One copy per case, each aimed at one part of the rule. In pair the two pixels differ in
  // different channels, which still makes a cluster since a pixel counts by its largest channel.
  // far is a lone pixel at 49, and corner tests the neighbour window where it is clipped.
  std::vector<std::uint8_t> pair = golden, diagonal = golden, alpha = golden, far = golden, corner = golden;
  nudge(pair, 40, 40, 1, 4);
  nudge(pair, 41, 40, 2, 4);
  nudge(diagonal, 40, 40, 0, 20);
  nudge(diagonal, 41, 41, 0, 20);
  nudge(alpha, 60, 30, 3, 40);
  nudge(alpha, 60, 31, 3, 40);
  nudge(far, 60, 30, 1, kSpeckLimit + 1);
  nudge(corner, w - 1, h - 1, 0, 10);
  nudge(corner, w - 2, h - 2, 2, 10);
  // With noise underneath, specks are moved by 45, since up to 3 more may already be there and 48
  // is the limit. The case with one speck too many uses 10, well under that limit, so its count
  // alone rejects it.
  const Case cases[] = {
      {"unchanged", golden, true},
      {"every channel within 3", noisy(), true},
      {"noise and the most lone specks allowed", specks(noisy(), allowed, kSpeckLimit - kNoise), true},
      {"the most lone specks allowed, at the limit", specks(golden, allowed, kSpeckLimit), true},
      {"one lone speck more than allowed", specks(golden, allowed + 1, 10), false},
      {"one pixel beyond the speck limit", far, false},
      {"two side by side, just beyond 3", pair, false},
      {"two diagonal neighbours", diagonal, false},
      {"a run in the alpha channel", alpha, false},
      {"two neighbours in the last corner", corner, false},
  };
  for (const Case& c : cases) {
    const ImageDifference d = measure_difference(w, h, golden, c.pixels);
    EXPECT_EQ(d.accepted(), c.accepted) << c.name << ": " << d.describe();
  }
  // An exact count also shows that the grid keeps its specks from becoming clusters.
  const ImageDifference d = measure_difference(w, h, golden, specks(golden, allowed, 30));
  EXPECT_EQ(d.specks, allowed);
  EXPECT_EQ(d.worst, 30);
}

TEST(GoldenRule, GoldenFilesAndTheirErrors) {
  const fs::path dir = fs::temp_directory_path() / ("golden-files-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::uint8_t> px(4 * 3 * 4, 200);
  const std::string path = (dir / "g.png").string();
  ASSERT_TRUE(write_png_rgba(path, 4, 3, px));
  EXPECT_EQ(compare_with_golden("t", path, 4, 3, px), 0);
  // 3x4 needs the same 48 bytes as 4x3, so the dimension check is what rejects this one.
  EXPECT_NE(compare_with_golden("t", path, 3, 4, std::vector<std::uint8_t>(4 * 3 * 4, 200)), 0) << "other size";
  EXPECT_NE(compare_with_golden("t", (dir / "missing.png").string(), 4, 3, px), 0) << "no golden";
  std::ofstream((dir / "bad.png").string()) << "not a picture";
  EXPECT_NE(compare_with_golden("t", (dir / "bad.png").string(), 4, 3, px), 0) << "not a PNG";
  // 8 bytes instead of 48 must come back as a failure from compare_images, before
  // measure_difference could abort the test.
  EXPECT_NE(compare_images("t", "short", 4, 3, px, std::vector<std::uint8_t>(8, 200)), 0) << "too few bytes";
  // A rejected drawing is written where DAXO_GOLDEN_FAILED_DIR says, under
  // the golden's name, and never over the golden itself.
  std::vector<std::uint8_t> changed = px;
  // Eight bytes are the first two pixels, side by side and 200 off, so the drawing fails both as a
  // cluster and as too far.
  for (std::size_t i = 0; i < 8; ++i) changed[i] = 0;
  // Created here because compare_with_golden does not create the directory it writes to.
  fs::create_directories(dir / "failed");
  ::setenv("DAXO_GOLDEN_FAILED_DIR", (dir / "failed").c_str(), 1);
  EXPECT_NE(compare_with_golden("t", path, 4, 3, changed), 0);
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> written;
  ASSERT_TRUE(read_png_rgba((dir / "failed" / "g.png").string(), w, h, written));
  EXPECT_EQ(written, changed);
  ::setenv("DAXO_GOLDEN_FAILED_DIR", dir.c_str(), 1);
  EXPECT_NE(compare_with_golden("t", path, 4, 3, changed), 0);
  ::unsetenv("DAXO_GOLDEN_FAILED_DIR");
  // Read back from disk: the variable named the golden's own directory, so the output path was the
  // golden itself.
  ASSERT_TRUE(read_png_rgba(path, w, h, written));
  EXPECT_EQ(written, px) << "the golden is kept";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace daxo::golden
