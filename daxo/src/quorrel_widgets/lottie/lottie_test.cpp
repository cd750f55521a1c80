/*
 * Builds small Lottie documents in memory and runs them through metadata reading, frame rendering,
 * the per-source frame cache and the widget, then checks pixels, frame numbers, cache counts,
 * error texts and repaint deadlines. The fixtures' valid documents come from one builder that
 * draws a single coloured square, so expected pixels can be worked out by hand. The embedded star
 * stands in for a full-length animation. Widget tests run on a manual clock, so elapsed time is
 * exact. The renderer's parse counter is not tied to one source, so tests compare readings taken
 * before and after an action.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "quorrel_widgets/core/float_rules.hpp"
#include "quorrel_widgets/lottie/lottie_source.hpp"
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"

namespace daxo::quorrel_widgets::lottie {
namespace {

// Key order matters to the renderer ("ty" before a shape's other keys).
using json = nlohmann::ordered_json;

// Whole numbers as JSON integers: the renderer reads sizes and frame
// numbers of the document as integers when they are whole.
json num(double v) {
  // A value such as 30.0 becomes the integer 30, while 0.5 stays a double. The magnitude limit
  // keeps the cast in range; 1e9 itself falls outside it, so the endless document's in and out
  // points stay floating-point. NaN fails the first comparison and is returned unchanged.
  if (v == std::floor(v) && std::fabs(v) < 1e9) return static_cast<std::int64_t>(v);
  return v;
}

// A document of one shape layer: a `size`² rectangle of `rgb` (0..1) at the
// centre of a `w` × `h` canvas; `opacity` is a still value or keyframes.
json square_doc(double w, double h, std::array<double, 3> rgb, json opacity, double ip = 0, double op = 30,
                double fr = 30, double size = -1) {
  // A negative size makes the square fill the shorter side, so a 16 × 16 canvas is covered
  // completely. The layer is placed at the canvas centre with its anchor at 0, which puts the
  // rectangle's own centre there.
  if (size < 0) size = std::min(w, h);
  // Wraps a value as a still property: "a" is 0 for not animated and "k" holds the value. The
  // opacity argument arrives already wrapped, because it may carry keyframes instead.
  auto s = [](json v) { return json{{"a", 0}, {"k", v}}; };
  json layer = {{"ddd", 0}, {"ind", 1}, {"ty", 4}, {"nm", "sq"}, {"sr", 1},
                {"ks", {{"p", s({w / 2, h / 2, 0})}, {"a", s({0, 0, 0})}, {"s", s({100, 100, 100})},
                        {"r", s(0)}, {"o", opacity}}},
                {"ao", 0}, {"ip", num(ip)}, {"op", num(op)}, {"st", 0}, {"bm", 0},
                {"shapes", json::array({{{"ty", "gr"},
                                         {"it", json::array({{{"ty", "rc"}, {"d", 1}, {"p", s({0, 0})}, {"s", s({size, size})},
                                                              {"r", s(0)}},
                                                             {{"ty", "fl"}, {"c", s({rgb[0], rgb[1], rgb[2], 1})},
                                                              {"o", s(100)}, {"r", 1}},
                                                             {{"ty", "tr"}, {"p", s({0, 0})}, {"a", s({0, 0})},
                                                              {"s", s({100, 100})}, {"r", s(0)}, {"o", s(100)}, {"sk", s(0)}, {"sa", s(0)}}})}}})}};
  // Layer and document share the same in and out points. The out point is exclusive: ip 10 and op
  // 30 give frames 10 to 29.
  return {{"v", "5.7.0"}, {"fr", num(fr)}, {"ip", num(ip)}, {"op", num(op)}, {"w", num(w)}, {"h", num(h)}, {"nm", "t"}, {"ddd", 0},
          {"assets", json::array()}, {"layers", json::array({layer})}};
}

// The value is a percentage from 0 to 100, unlike the colour channels, which run from 0 to 1.
json still_opacity(double v) { return {{"a", 0}, {"k", v}}; }

// Keeps a fixture's bytes alive beside its source.
struct Fixture {
  // The source is given a span over this string's characters, so the string must not change while
  // the source is in use. Declared first, it is destroyed after the source. Keep a fixture where
  // it was built: moving a short string can relocate its characters.
  std::string bytes;
  std::unique_ptr<LottieSource> source;
  Fixture(const std::string& name, const json& doc, std::uint64_t budget = kDefaultLottieFrameBudget)
      : bytes(doc.dump()) {
    source = std::make_unique<LottieSource>(
        name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), budget);
  }
  // Takes raw text so that a test can supply bytes that are not valid JSON, which a dumped
  // document cannot be.
  explicit Fixture(const std::string& name, std::string raw) : bytes(std::move(raw)) {
    source = std::make_unique<LottieSource>(
        name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
};

// Takes the animation's frame number, not an index: in a set starting at frame 10, frame 15 is
// image 5. A frame outside the set makes at() throw, but x and y are not checked.
std::array<std::uint8_t, 4> pixel(const LottieFrameSet& set, std::int32_t frame, std::uint32_t x, std::uint32_t y) {
  const auto& img = *set.frames.at(static_cast<std::size_t>(frame - set.first_frame));
  // Rows are tightly packed at four bytes a pixel, so pixel (52, 52) of a 104-wide image starts at
  // (52 × 104 + 52) × 4 = 21840.
  const std::size_t o = (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {img.rgba[o], img.rgba[o + 1], img.rgba[o + 2], img.rgba[o + 3]};
}

// A file that cannot be opened reads as an empty string, so callers must check for that before
// comparing contents.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FloatRules, SaturateRoundAndClampTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Row {
    double v;
    std::int32_t floor_i, ceil_i, round_i;
    // The unsigned conversion saturates at zero from below, so -2.5 and minus infinity both give
    // 0.
    std::uint32_t round_u;
  };
  const Row rows[] = {
      {nan, 0, 0, 0, 0},
      {inf, INT32_MAX, INT32_MAX, INT32_MAX, UINT32_MAX},
      {-inf, INT32_MIN, INT32_MIN, INT32_MIN, 0},
      {1e30, INT32_MAX, INT32_MAX, INT32_MAX, UINT32_MAX},
      {-1e30, INT32_MIN, INT32_MIN, INT32_MIN, 0},
      {2.5, 2, 3, 3, 3},
      {-2.5, -3, -2, -3, 0},
      {0.49, 0, 1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(floor_saturate_i32(r.v), r.floor_i);
    EXPECT_EQ(ceil_saturate_i32(r.v), r.ceil_i);
    EXPECT_EQ(round_saturate_i32(r.v), r.round_i);
    EXPECT_EQ(round_saturate_u32(r.v), r.round_u);
  }
  // When one operand is NaN, the other one is returned, whichever side it is on. clamp_keep
  // therefore turns NaN into the lower bound.
  EXPECT_EQ(min_keep(nan, 3.0f), 3.0f);
  EXPECT_EQ(max_keep(3.0f, nan), 3.0f);
  EXPECT_EQ(clamp_keep(nan, 0.5f, 8.0f), 0.5f);
  EXPECT_EQ(clamp_keep(5.0f, 8.0f, 0.5f), 5.0f);  // reversed bounds are ordered
  EXPECT_EQ(clamp_keep(inf, 0.5f, 8.0f), 8.0f);
  EXPECT_EQ(clamp_keep(-1e30f, 0.5f, 8.0f), 0.5f);
}

// Sides round to the nearest multiple of 8 with halves going up: 11 gives 8, but 12 gives 16. Zero
// becomes 1, so no side vanishes. 65532 would round to 65536, which does not fit in 16 bits, so
// the result stops at 65535.
TEST(LottieCache, SizeNormalisation) {
  const std::pair<std::uint32_t, std::uint16_t> rows[] = {{0, 1},     {1, 1},     {8, 8},   {9, 8},
                                                          {11, 8},    {12, 16},   {100, 104}, {65535, 65535},
                                                          {70000, 65535}, {65532, 65535}, {UINT32_MAX, 65535}};
  for (auto [in, out] : rows) EXPECT_EQ(lottie_normalize_side(in), out) << in;
}

TEST(LottieCache, EmbeddedStarMatchesItsFileAndRendersAllFrames) {
  const LottieSource* star = lottie_source_named("star");
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(lottie_source_named("moon"), nullptr);
  const std::string file = read_file(DAXO_STAR_JSON);
  // Without this check an unreadable file would show up only as a confusing mismatch in the byte
  // comparison below.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(star->json().data()), star->json().size()), file);

  Result<LottieMetadata> meta = lottie_metadata(*star);
  ASSERT_TRUE(meta.ok()) << meta.error().to_string();
  EXPECT_EQ(meta->width, 1024u);
  EXPECT_EQ(meta->height, 1024u);
  EXPECT_EQ(meta->frame_rate, 60.0f);

  // 300 × 100 normalises to 304 × 104; the square animation fits at 104².
  for (auto [w, h] : {std::pair{300u, 100u}, std::pair{100u, 300u}}) {
    // Wide and tall requests both end in square frames, because the shorter side limits the fit
    // and the pixel size follows the animation's aspect ratio, not the request's.
    Result<SharedFrameSet> set = lottie_frames_for_size(*star, w, h);
    ASSERT_TRUE(set.ok()) << set.error().to_string();
    EXPECT_EQ((*set)->first_frame, 0);
    EXPECT_EQ((*set)->last_frame, 106);
    // Both ends are included, so frames 0 to 106 make 107 images.
    EXPECT_EQ((*set)->frames.size(), 107u);
    EXPECT_EQ((*set)->pixel_width, 104u);
    EXPECT_EQ((*set)->pixel_height, 104u);
    // The set drops duplicates, so a count of 107 proves that each frame has an image id of its
    // own.
    std::set<std::uint64_t> ids;
    for (const auto& f : (*set)->frames) ids.insert(f->id);
    EXPECT_EQ(ids.size(), 107u);
    // The star is drawn: its centre is opaque gold-ish, a corner transparent.
    const auto centre = pixel(**set, 50, 52, 52);
    EXPECT_EQ(centre[3], 255);
    // Red above blue also catches swapped colour channels, which the alpha check alone would miss.
    EXPECT_GT(centre[0], centre[2]);
    EXPECT_EQ(pixel(**set, 50, 0, 0)[3], 0);
  }
}

TEST(LottieCache, ExactColoursAndLinearLightAlpha) {
  // The channels are exact multiples of 1/255, so an opaque fill has to come back as the same
  // bytes: 0x33, 0x66 and 0xCC are 51, 102 and 204.
  Fixture opaque("opaque", square_doc(16, 16, {0x33 / 255.0, 0x66 / 255.0, 0xCC / 255.0}, still_opacity(100)));
  Result<SharedFrameSet> set = lottie_frames_for_size(*opaque.source, 16, 16);
  ASSERT_TRUE(set.ok()) << set.error().to_string();
  EXPECT_EQ(pixel(**set, 0, 8, 8), (std::array<std::uint8_t, 4>{51, 102, 204, 255}));

  Fixture half("half", square_doc(16, 16, {1, 0, 0}, still_opacity(50)));
  set = lottie_frames_for_size(*half.source, 16, 16);
  ASSERT_TRUE(set.ok()) << set.error().to_string();
  const auto p = pixel(**set, 0, 8, 8);
  const std::uint8_t a = p[3];
  // Half of 255 is 127.5, and the renderer may round its coverage either way, so a small range is
  // accepted here. The colour check then starts from the alpha actually found and can stay exact.
  EXPECT_GE(a, 126);
  EXPECT_LE(a, 129);
  // Straight red 1.0 covered by alpha a in linear light, encoded to sRGB.
  const double l = a / 255.0;
  // The sRGB transfer curve, with its linear part near black. For alpha 128, l is about 0.502 and
  // the encoded value about 0.737, so the expected red byte is 188, not 128.
  const double encoded = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  EXPECT_EQ(p[0], static_cast<std::uint8_t>(std::lround(encoded * 255.0)));
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
}

TEST(LottieCache, InPointsCountFromTheLibraryStartAndFramesOutsideStayBlank) {
  // Opacity 0 at frame 10 rising to 100 at frame 20; in point 10.
  json ramp = {{"a", 1},
               {"k", json::array({{{"t", 10}, {"s", {0}}, {"i", {{"x", {1}}, {"y", {1}}}}, {"o", {{"x", {0}}, {"y", {0}}}}},
                                  {{"t", 20}, {"s", {100}}}})}};
  Fixture ten("ten", square_doc(16, 16, {1, 1, 1}, ramp, 10, 30));
  Result<SharedFrameSet> set = lottie_frames_for_size(*ten.source, 16, 16);
  ASSERT_TRUE(set.ok()) << set.error().to_string();
  EXPECT_EQ((*set)->first_frame, 10);
  EXPECT_EQ((*set)->last_frame, 29);
  EXPECT_EQ(pixel(**set, 10, 8, 8)[3], 0);
  // Frame 15 is halfway between the keyframes, so linear easing gives about 50 percent, or alpha
  // 127. The wide bounds still tell this apart from a ramp counted from frame 0 or shifted by
  // several frames.
  const std::uint8_t mid = pixel(**set, 15, 8, 8)[3];
  EXPECT_GT(mid, 100);
  EXPECT_LT(mid, 156);
  EXPECT_EQ(pixel(**set, 20, 8, 8)[3], 255);

  // A fractional in point floors to the first frame, so 0.5 gives a set starting at 0 even though
  // the layer is not yet visible there.
  Fixture half_in("half-in", square_doc(16, 16, {1, 1, 1}, still_opacity(100), 0.5, 4));
  set = lottie_frames_for_size(*half_in.source, 16, 16);
  ASSERT_TRUE(set.ok()) << set.error().to_string();
  EXPECT_EQ((*set)->first_frame, 0);
  EXPECT_EQ((*set)->last_frame, 3);
  EXPECT_EQ(pixel(**set, 0, 8, 8)[3], 0);  // before the in point
  EXPECT_EQ(pixel(**set, 1, 8, 8)[3], 255);
}

TEST(LottieCache, RefusedDocumentsNeverReachTheRenderer) {
  json external = square_doc(16, 16, {1, 1, 1}, still_opacity(100));
  external["assets"] = json::array({{{"id", "img"}, {"w", 4}, {"h", 4}, {"u", "/tmp/"}, {"p", "picture.png"}}});
  json text_layer = square_doc(16, 16, {1, 1, 1}, still_opacity(100));
  // One text layer sits inside a precomposition and one at the top level, so the check has to walk
  // both lists. The expected message names both places, which shows that checking does not stop at
  // the first problem.
  text_layer["assets"] = json::array({{{"id", "pre"}, {"layers", json::array({{{"ty", 5}, {"nm", "words"}}})}}});
  text_layer["layers"].push_back({{"ty", 5}, {"nm", "top words"}});
  struct Row {
    json doc;
    std::string message;
  };
  const Row rows[] = {
      {external, "failed to prepare Lottie 'refused': assets[0]: external image assets are not supported yet"},
      {text_layer,
       "failed to prepare Lottie 'refused': assets[0].layers[0]: text layers are not supported; layers[1]: text "
       "layers are not supported"},
  };
  for (const Row& row : rows) {
    Fixture f("refused", row.doc);
    const std::uint64_t parses = lottie_renderer_parse_count();
    // Metadata can still be read from a refused document; the refusal comes when frames are
    // requested.
    EXPECT_TRUE(lottie_metadata(*f.source).ok());
    Result<SharedFrameSet> set = lottie_frames_for_size(*f.source, 16, 16);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().to_string(), row.message);
    // An unchanged count shows that the document was turned down before the renderer parsed it,
    // and the empty cache shows that a failure is not stored.
    EXPECT_EQ(lottie_renderer_parse_count(), parses);
    EXPECT_EQ(f.source->cached_sizes(), 0u);
  }

  Fixture bad("bad", std::string("{\"w\": 16, "));
  Result<LottieMetadata> meta = lottie_metadata(*bad.source);
  ASSERT_FALSE(meta.ok());
  Result<SharedFrameSet> set = lottie_frames_for_size(*bad.source, 16, 16);
  ASSERT_FALSE(set.ok());
  // rfind with position 0 tests for a prefix. The rest of the message is the JSON parser's own
  // text and is left unpinned.
  EXPECT_EQ(set.error().to_string().rfind("failed to parse Lottie 'bad' JSON: ", 0), 0u) << set.error().to_string();
  // The widget draws nothing and stops asking for frames.
  ManualClock clock;
  QuorrelLottie w(*bad.source, clock.clock());
  EXPECT_TRUE(w.paint({{0, 0}, {1, 1}}, {200, 200, 1}).images.empty());
  EXPECT_FALSE(w.next_repaint_deadline().has_value());
}

TEST(LottieCache, SharedSizesFifthSizeEvictsAndBudgetBoundsMemory) {
  Fixture f("sizes", square_doc(32, 32, {0, 1, 0}, still_opacity(100), 0, 3));
  const std::uint64_t parses = lottie_renderer_parse_count();
  Result<SharedFrameSet> a = lottie_frames_for_size(*f.source, 100, 100);
  Result<SharedFrameSet> b = lottie_frames_for_size(*f.source, 103, 101);  // also 104 × 104
  ASSERT_TRUE(a.ok() && b.ok());
  // Both requests normalise to the same side, so the second must return the very same set, not an
  // equal copy.
  EXPECT_EQ(a->get(), b->get());
  const std::uint64_t after_first = lottie_renderer_parse_count();
  EXPECT_GT(after_first, parses);
  // With 104 already stored, these three fill the cache to four sizes.
  for (std::uint32_t s : {16u, 24u, 32u}) ASSERT_TRUE(lottie_frames_for_size(*f.source, s, s).ok());
  EXPECT_EQ(f.source->cached_sizes(), 4u);
  ASSERT_TRUE(lottie_frames_for_size(*f.source, 16, 16).ok());  // cached: no eviction
  EXPECT_EQ(f.source->cached_sizes(), 4u);
  // A fifth size empties the whole map before it is stored, so one entry remains rather than four.
  ASSERT_TRUE(lottie_frames_for_size(*f.source, 40, 40).ok());
  EXPECT_EQ(f.source->cached_sizes(), 1u);
  Result<SharedFrameSet> again = lottie_frames_for_size(*f.source, 100, 100);
  ASSERT_TRUE(again.ok());
  // Holding the old set in a keeps its address in use, so a different pointer really means a newly
  // rendered set.
  EXPECT_NE(again->get(), a->get());  // rendered anew
  EXPECT_EQ((*a)->frames.size(), 3u);  // the evicted set lives on while held

  // The star asked for at the largest size stays within a (small) budget:
  // square, as large as fits, and the cache never holds more than it.
  const std::uint64_t budget = 8ull << 20;
  const LottieSource* star = lottie_source_named("star");
  // Shares the embedded star's bytes but has a cache and budget of its own, so the small limit
  // does not affect the shared source.
  LottieSource big("star", star->json(), budget);
  Result<SharedFrameSet> huge = lottie_frames_for_size(big, 65535, 65535);
  ASSERT_TRUE(huge.ok()) << huge.error().to_string();
  EXPECT_LE((*huge)->pixel_bytes, budget);
  EXPECT_EQ((*huge)->pixel_width, (*huge)->pixel_height);
  const std::uint64_t side = (*huge)->pixel_width;
  // Each pixel of side area costs 107 × 4 = 428 bytes over the animation. Side 139 takes 8,269,388
  // of the 8,388,608 bytes, while side 140 would need 8,388,800.
  EXPECT_GT(107 * (side + 1) * (side + 1) * 4, budget);  // the largest that fits
  Result<SharedFrameSet> second = lottie_frames_for_size(big, 4000, 4000);  // also over: empties the map first
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(big.cached_sizes(), 1u);
  EXPECT_LE(big.cached_bytes(), budget);

  // A document spanning two billion frames cannot fit at any size: the
  // render error, before anything is allocated.
  Fixture endless("endless", square_doc(16, 16, {1, 1, 1}, still_opacity(100), -1e9, 1e9));
  Result<SharedFrameSet> too_long = lottie_frames_for_size(*endless.source, 65535, 65535);
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().to_string().find("memory budget"), std::string::npos) << too_long.error().to_string();

  // A budget below one pixel a frame is the render error, not a throw.
  LottieSource tiny("star", star->json(), 100);
  Result<SharedFrameSet> none = lottie_frames_for_size(tiny, 64, 64);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string().rfind("failed to render Lottie 'star' frame 0: ", 0), 0u)
      << none.error().to_string();
}

// Eight threads ask for the same missing size at once. Several may miss together, but all of them
// must end up with the one stored set.
TEST(LottieCache, ConcurrentMissesStoreOneSet) {
  Fixture f("race", square_doc(32, 32, {1, 0, 1}, still_opacity(100), 0, 6));
  std::vector<SharedFrameSet> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element and the vector is not resized, so no lock is needed; the results are read after
    // the joins.
    threads.emplace_back([&, i] {
      Result<SharedFrameSet> r = lottie_frames_for_size(*f.source, 48, 48);
      if (r.ok()) got[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : got) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s.get(), got[0].get());
  }
  EXPECT_EQ(f.source->cached_sizes(), 1u);
}

TEST(QuorrelLottieWidget, FrameChoiceTable) {
  // Out point 107 at 60 frames a second gives frames 0 to 106, enough room for the demo range of 8
  // to 92.
  Fixture f("frames", square_doc(8, 8, {1, 1, 1}, still_opacity(100), 0, 107, 60));
  Result<SharedFrameSet> set = lottie_frames_for_size(*f.source, 8, 8);
  ASSERT_TRUE(set.ok());
  ManualClock clock;
  struct Row {
    const char* what;
    std::optional<float> start, end;
    float speed;
    bool playing, looping;
    double seconds;
    std::int32_t frame;
  };
  // Frames 8 to 92 span 85. At speed 0.85 one second advances 51 frames, giving 59; two seconds
  // advance 102, which wraps to 17 and gives 25. Backwards play counts down from 92. The NaN start
  // floors to 0, so its range has 11 frames and 15 steps wrap to 4.
  const Row rows[] = {
      {"demo range after 1 s", 8.f, 92.f, 0.85f, true, true, 1.0, 59},
      {"demo range wraps", 8.f, 92.f, 0.85f, true, true, 2.0, 8 + 102 % 85},
      {"reversed range is the same", 92.f, 8.f, 0.85f, true, true, 2.0, 8 + 102 % 85},
      {"not looping holds the end", 8.f, 92.f, 1.f, true, false, 10.0, 92},
      {"backwards not looping holds the start", 8.f, 92.f, -1.f, true, false, 10.0, 8},
      {"backwards looping", 8.f, 92.f, -1.f, true, true, 1.0, 92 - 60 % 85},
      {"stopped shows lo", 8.f, 92.f, 1.f, false, true, 3.0, 8},
      {"stopped backwards shows hi", 8.f, 92.f, -1.f, false, true, 3.0, 92},
      {"range clamped to the set", -50.f, 500.f, 1.f, false, true, 0.0, 0},
      {"NaN start counts as 0", std::numeric_limits<float>::quiet_NaN(), 10.f, 1.f, true, true, 0.25, 0 + 15 % 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QuorrelLottie w(*f.source, clock.clock());
    w.start_frame = r.start;
    w.end_frame = r.end;
    w.speed = r.speed;
    w.playing = r.playing;
    w.looping = r.looping;
    // The clock stands still here, so the time passed in is exactly the row's seconds after
    // started_at.
    EXPECT_EQ(w.frame_at(**set, checked_add_nanos(w.started_at, static_cast<std::uint64_t>(r.seconds * 1e9))), r.frame);
  }
  QuorrelLottie fixed(*f.source, clock.clock());
  fixed.mode = LottieMode::Fixed;
  fixed.start_frame = 8.f;
  fixed.end_frame = 92.f;
  // Fixed mode floors 40.7 to 40 and clamps to the range, so 2 rises to 8 and 1e30 drops to 92.
  for (auto [want, got] : {std::pair{40.7f, 40}, std::pair{2.f, 8}, std::pair{1e30f, 92}}) {
    fixed.fixed_frame = want;
    EXPECT_EQ(fixed.frame_at(**set, clock.now()), got);
  }
  // A start in the future counts as no time elapsed.
  QuorrelLottie early(*f.source, clock.clock());
  early.start_frame = 8.f;
  early.started_at = checked_add_nanos(clock.now(), 5'000'000'000);
  EXPECT_EQ(early.frame_at(**set, clock.now()), 8);
}

TEST(QuorrelLottieWidget, DeadlinesFollowSpeedAndFrameRate) {
  Fixture fast("fast", square_doc(8, 8, {1, 1, 1}, still_opacity(100), 0, 10, 200));
  Fixture slow("slow", square_doc(8, 8, {1, 1, 1}, still_opacity(100), 0, 10, 0.5));
  // A rate of 0.5 in the document is reported as 1, the lowest rate used for playback.
  ASSERT_EQ(lottie_metadata(*slow.source)->frame_rate, 1.0f);
  ManualClock clock;
  const auto nanos_after = [&](const QuorrelLottie& w) {
    const std::optional<Instant> d = w.next_repaint_deadline();
    EXPECT_TRUE(d.has_value());
    return d ? std::llround(seconds_between(*d, clock.now()) * 1e9) : -1;
  };
  QuorrelLottie a(*fast.source, clock.clock());
  // At 200 frames a second a frame lasts 5 ms, but the deadline is held to at least 8,333,333 ns.
  EXPECT_EQ(nanos_after(a), 8'333'333);
  QuorrelLottie b(*slow.source, clock.clock());
  EXPECT_EQ(nanos_after(b), 1'000'000'000);
  b.playing = false;
  EXPECT_FALSE(b.next_repaint_deadline().has_value());
  b.playing = true;
  // This speed is below the widget's epsilon, so it counts as stopped even though playing is true.
  b.speed = 1e-8f;
  EXPECT_FALSE(b.next_repaint_deadline().has_value());
}

TEST(QuorrelLottieWidget, PaintFitsSnapsAndReusesFrames) {
  Fixture f("paint", square_doc(64, 64, {0, 0, 1}, still_opacity(100), 0, 4));
  ManualClock clock;
  QuorrelLottie w(*f.source, clock.clock());
  // 200 × 100 logical pixels at scale 1 in a 400 × 200 viewport.
  const ViewportMetrics m{400, 200, 1};
  const LayoutRect local{{0, 0}, {1.0f, 1.0f}};
  quorrel_controller::PaintList list = w.paint(local, m);
  ASSERT_EQ(list.images.size(), 1u);
  const auto& item = list.images[0];
  // Window units span 2 across the viewport, so half the size times the viewport's width gives
  // pixels. The 200 × 100 area limits the 64 × 64 animation to 100 × 100.
  EXPECT_FLOAT_EQ(item.size[0] * 0.5f * m.width_px, 100.0f);
  EXPECT_FLOAT_EQ(item.size[1] * 0.5f * m.height_px, 100.0f);
  EXPECT_FLOAT_EQ(item.center[0], 0.0f);
  EXPECT_FLOAT_EQ(item.center[1], 0.0f);
  EXPECT_EQ(item.image->width, 104u);  // 100 normalises to 104
  EXPECT_EQ(item.tint, (quorrel_controller::Rgba{1, 1, 1, 1}));
  // Stretched, the whole rectangle is the destination.
  w.stretch = true;
  // Assigning the list again invalidates the item reference taken above, so the new list is
  // indexed directly from here on.
  list = w.paint(local, m);
  EXPECT_FLOAT_EQ(list.images[0].size[0] * 0.5f * m.width_px, 200.0f);
  // Later loops show the set's own images: nothing is rendered or uploaded
  // anew once a size is cached.
  w.stretch = false;
  // Asks for the same normalised size as the fitted paint, so this returns the cached set whose
  // ids the widget must show.
  Result<SharedFrameSet> set = lottie_frames_for_size(*f.source, 104, 104);
  ASSERT_TRUE(set.ok());
  std::set<std::uint64_t> ids;
  for (const auto& frame : (*set)->frames) ids.insert(frame->id);
  const std::uint64_t parses = lottie_renderer_parse_count();
  std::set<std::uint64_t> shown;
  for (int i = 0; i < 8; ++i) {
    // Each step is one frame period at 30 frames a second, so eight paints go round the four-frame
    // loop about twice. A time right on a frame boundary may floor to either side, so the exact
    // sequence is not checked.
    clock.advance_millis(1000.0 / 30.0);
    const std::uint64_t id = w.paint(local, m).images.at(0).image->id;
    EXPECT_TRUE(ids.count(id)) << id;
    shown.insert(id);
  }
  EXPECT_GE(shown.size(), 3u);
  EXPECT_EQ(lottie_renderer_parse_count(), parses);
  // An empty rectangle still draws one pixel.
  list = w.paint({{0, 0}, {0, 0}}, m);
  ASSERT_EQ(list.images.size(), 1u);
  EXPECT_FLOAT_EQ(list.images[0].size[0] * 0.5f * m.width_px, 1.0f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::lottie
