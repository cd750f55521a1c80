/*
 * Tests the process-wide theme store and the preparation of theme graphics. The store tests
 * publish a snapshot and read it back, from one thread and then from several, and the table tests
 * compare the built-in snapshots position by position. The store outlives each test, so the first
 * test must run before anything is published, and the tests that publish finish by putting the
 * default back. The graphics tests feed hand-made and super_pink entries through the rasteriser
 * and read its warnings from a captured log.
 */
#include "quorrel_theme/theme_store.hpp"

#include "appthemes/theme_graphics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "appthemes/app_themes.hpp"
#include "quorrel_base/log.hpp"

namespace daxo_app_shared::appthemes {
namespace {

// Runs first in this program (the store is process-wide): nothing has been
// published yet.
TEST(ThemeStore, AStartsWithTheBuiltInDefault) {
  ThemeSnapshot t = current_theme();
  // A value-initialised record stands for the default here, so changing a member default changes
  // what the store starts with.
  EXPECT_EQ(t, ThemeSnapshot{});
  EXPECT_EQ(t.accent, (Rgba{0.11f, 0.42f, 0.84f, 1.00f}));
  EXPECT_EQ(t.font_size, 14.0f);
  EXPECT_EQ(t.text.bytes(), (std::array<std::uint8_t, 4>{0x22, 0x2A, 0x36, 0xFF}));
  EXPECT_EQ(current_theme_variant(), 0);
}

TEST(ThemeStore, PublishingTheDarkSnapshotKeepsTheVariantAsPassed) {
  // 3 rather than 1, so a store that reduced the byte to a plain true or false would fail.
  publish_theme_snapshot(builtin_dark_theme(), 3);
  ThemeSnapshot t = current_theme();
  EXPECT_EQ(t.accent, (Rgba{0.68f, 0.82f, 1.00f, 1.00f}));
  EXPECT_EQ(t.text, PackedColour::from_hex(0xE4EBF4));
  EXPECT_EQ(t.font_size, 14.0f);
  EXPECT_EQ(current_theme_variant(), 3);
  // Puts the default and variant 0 back for the tests that follow.
  publish_theme_snapshot(builtin_default_theme(), 0);
  EXPECT_EQ(current_theme(), ThemeSnapshot{});
}

// The dark table, in record order, against the snapshot's position accessors.
TEST(ThemeStore, BuiltInDarkTableFieldByField) {
  ThemeSnapshot dark = builtin_dark_theme();
  const Rgba colours[32] = {
      {0.96f, 0.08f, 0.48f, 1}, {0.145f, 0.175f, 0.22f, 1}, {0.31f, 0.36f, 0.44f, 1}, {0.44f, 0.61f, 0.90f, 1},
      {0.68f, 0.82f, 1.00f, 1}, {1, 1, 1, 0.08f},           {1, 1, 1, 0.24f},         {0.12f, 0.15f, 0.19f, 1},
      {0.30f, 0.36f, 0.44f, 1}, {0.68f, 0.82f, 1.00f, 1},   {1, 1, 1, 0.06f},         {1, 1, 1, 0.16f},
      {0.105f, 0.13f, 0.17f, 1}, {0.29f, 0.35f, 0.43f, 1},  {0, 0, 0, 0},             {0.44f, 0.61f, 0.90f, 1},
      {0.68f, 0.82f, 1.00f, 1}, {1, 1, 1, 0.04f},           {1, 1, 1, 0.12f},         {0.63f, 0.32f, 0.39f, 1},
      {0.84f, 0.47f, 0.56f, 1}, {0.95f, 0.63f, 0.69f, 1},   {0.38f, 0.75f, 0.52f, 1}, {0.11f, 0.14f, 0.18f, 1},
      {0.24f, 0.29f, 0.36f, 1}, {0.29f, 0.34f, 0.41f, 1},   {0.12f, 0.15f, 0.20f, 1}, {0.29f, 0.35f, 0.45f, 1},
      {0.11f, 0.14f, 0.18f, 1}, {0.28f, 0.34f, 0.43f, 1},   {0.10f, 0.13f, 0.17f, 1}, {0.28f, 0.34f, 0.43f, 1}};
  auto c = theme_colours(dark);
  // The entries are pointers, so the snapshot is held in a named local that outlives the loop. The
  // index in the message tells which position of the table differs.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(*c[i], colours[i]) << "colour " << i;

  // Some values repeat: 0xE4EBF4 at 0, 3 and 6, 0x9CA8B7 at 1 and 4, and 0xF0F5FF at 2 and 7.
  // Positions 8 and 9 differ here but are equal in the default table.
  const std::uint32_t packed[10] = {0xE4EBF4, 0x9CA8B7, 0xF0F5FF, 0xE4EBF4, 0x9CA8B7,
                                    0xBAC5D2, 0xE4EBF4, 0xF0F5FF, 0xF7D2D9, 0xFFECF0};
  auto p = theme_packed_colours(dark);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(*p[i], PackedColour::from_hex(packed[i])) << "packed " << i;

  const Rgb tints[22] = {{0.17f, 0.20f, 0.25f},    {0.23f, 0.35f, 0.55f},  {0.105f, 0.13f, 0.17f},
                         {0.20f, 0.30f, 0.45f},    {0.28f, 0.16f, 0.19f},  {0.46f, 0.19f, 0.25f},
                         {0.08f, 0.10f, 0.13f},    {0.11f, 0.14f, 0.18f},  {0.12f, 0.15f, 0.19f},
                         {0.20f, 0.27f, 0.38f},    {0.31f, 0.47f, 0.77f},  {0.075f, 0.09f, 0.12f},
                         {0.11f, 0.14f, 0.18f},    {0.17f, 0.23f, 0.31f},  {0.28f, 0.34f, 0.43f},
                         {0.115f, 0.145f, 0.185f}, {0.095f, 0.12f, 0.155f}, {0.135f, 0.17f, 0.22f},
                         {0.44f, 0.34f, 0.25f},    {0.24f, 0.39f, 0.62f},  {0.23f, 0.29f, 0.36f},
                         {0.30f, 0.37f, 0.46f}};
  // Tints have no alpha. Position 10 has the same value in the dark and default tables.
  auto t = theme_tints(dark);
  for (std::size_t i = 0; i < 22; ++i) EXPECT_EQ(*t[i], tints[i]) << "tint " << i;

  // Metrics, graphics and optional colours are the default's.
  ThemeSnapshot light = builtin_default_theme();
  auto dm = theme_metrics(dark);
  auto lm = theme_metrics(light);
  // One table serves both snapshots, so a metric changed in only one of them fails on its own
  // line.
  const float metrics[18] = {44, 14, 20, 8, 44, 14, 20, 10, 40, 14, 14, 8, 14, 8, 10, 8, 8, 8};
  for (std::size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(*dm[i], metrics[i]) << "metric " << i;
    EXPECT_EQ(*lm[i], metrics[i]) << "metric " << i;
  }
  EXPECT_EQ(dark.graphics_primary, light.graphics_primary);
  EXPECT_EQ(dark.graphics_secondary, light.graphics_secondary);
  EXPECT_EQ(dark.posts_accent, light.posts_accent);
  // Equality with the default alone would also hold if both had an accent, so its absence is
  // checked separately.
  EXPECT_FALSE(dark.posts_accent.present);
}

// The default table's packed colours and tints (its four-float colours are
// the classic light theme's, checked by the colour-theme tests).
TEST(ThemeStore, BuiltInDefaultPackedColoursAndTints) {
  ThemeSnapshot light = builtin_default_theme();
  const std::uint32_t packed[10] = {0x222A36, 0x707A85, 0x193A6E, 0x222A36, 0x707A85,
                                    0x52637A, 0x222A36, 0x193A6E, 0x7C1C29, 0x7C1C29};
  auto p = theme_packed_colours(light);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(*p[i], PackedColour::from_hex(packed[i])) << "packed " << i;
  const Rgb tints[22] = {{0.96f, 0.97f, 0.99f},   {0.82f, 0.89f, 0.99f},   {0.992f, 0.996f, 1.00f},
                         {0.85f, 0.91f, 0.99f},   {0.996f, 0.947f, 0.949f}, {0.985f, 0.865f, 0.878f},
                         {0.99f, 0.99f, 1.00f},   {0.93f, 0.96f, 0.99f},   {0.97f, 0.98f, 1.00f},
                         {0.92f, 0.96f, 1.00f},   {0.31f, 0.47f, 0.77f},   {1, 1, 1},
                         {0.97f, 0.97f, 0.98f},   {0.79f, 0.86f, 0.96f},   {0.83f, 0.85f, 0.88f},
                         {1, 1, 1},               {0.955f, 0.957f, 0.962f}, {0.981f, 0.984f, 0.989f},
                         {0.96f, 0.84f, 0.75f},   {0.82f, 0.89f, 0.99f},   {0.88f, 0.895f, 0.92f},
                         {0.81f, 0.84f, 0.89f}};
  auto t = theme_tints(light);
  for (std::size_t i = 0; i < 22; ++i) EXPECT_EQ(*t[i], tints[i]) << "tint " << i;
  // Alpha 0: the default menu fill is fully transparent.
  EXPECT_EQ(light.menu_fill, (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(light.document_fill, (Rgba{0.985f, 0.99f, 0.998f, 1.00f}));
}

// Theme equality is the record's own comparison: a NaN metric makes two
// otherwise identical snapshots unequal, even to themselves.
TEST(ThemeStore, ThemeEqualityTreatsNaNAsUnequal) {
  ThemeSnapshot a = builtin_default_theme();
  ThemeSnapshot b = a;
  EXPECT_EQ(a, b);
  b.font_size = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(a, b);
  // A comparison that took a shortcut on equal addresses or compared raw bytes would call b equal
  // to itself. EXPECT_FALSE is used so that operator== itself is what runs.
  EXPECT_FALSE(b == b);
  ThemeSnapshot c = a;
  // Only alpha changes, which shows that it takes part in the comparison.
  c.accent.a = 0.5f;
  EXPECT_NE(a, c);
}

// Readers on other threads see either snapshot whole, never a mixture.
TEST(ThemeStore, ConcurrentReadersSeeWholeSnapshots) {
  // Copies made before the threads start; the readers only read them, so they need no lock of
  // their own.
  const ThemeSnapshot light = builtin_default_theme();
  const ThemeSnapshot dark = builtin_dark_theme();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      // Relaxed order is enough, as the flag carries no other data with it; the joins below order
      // the final counts.
      while (!stop.load(std::memory_order_relaxed)) {
        ThemeSnapshot t = current_theme();
        // The snapshot and the variant are read under two separate locks, and a publication may
        // fall between them. The byte is therefore checked only for its range and not against the
        // snapshot just read.
        std::uint8_t v = current_theme_variant();
        // A mixture of the two records equals neither of them, so it is counted here.
        if (!(t == light || t == dark)) torn.fetch_add(1);
        if (v > 1) torn.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Even rounds publish light with 0 and odd rounds dark with 1; the last round, 1999, leaves dark
  // in the store.
  for (int i = 0; i < 2000; ++i) publish_theme_snapshot(i % 2 ? dark : light, static_cast<std::uint8_t>(i % 2));
  // Let every reader read at least a little after the last publication.
  long seen = reads.load();
  while (reads.load() < seen + 8) std::this_thread::yield();
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  // The loop left the dark snapshot active, so the default is put back.
  publish_theme_snapshot(light, 0);
}

// A function-local static, so the sink's lambda can reach the lines without capturing anything.
std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}

// Collects warnings for one scope. It must exist before the first call whose log lines matter. The
// destructor detaches the sink even when an ASSERT leaves the test early, so later tests do not
// write into the list.
struct LogCapture {
  LogCapture() {
    captured().clear();
    daxo::log::set_filter("daxo::quorrel_theme=warn");
    daxo::log::set_sink([](std::string_view line) { captured().emplace_back(line); });
  }
  ~LogCapture() {
    daxo::log::set_filter("off");
    daxo::log::set_sink(nullptr);
  }
};

// These graphics live at namespace scope because the icon cache is keyed by their address and
// keeps its records for the whole process.
constexpr ThemeGraphic kSquare{"square", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 960 960">
<rect x="0" y="0" width="960" height="960" fill="#F02080"/></svg>)",
                               960, 960};
// A view box of 2:1, to show that the raster follows the graphic's aspect and not the entry's.
constexpr ThemeGraphic kWide{"wide", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20">
<rect width="40" height="20" fill="#2080F0"/></svg>)",
                             40, 20};
// The size is valid, so this entry passes the early checks and fails in the rasteriser, the one
// path that logs.
constexpr ThemeGraphic kBroken{"broken", "<svg this is not a document", 24, 24};
// Width 0 is rejected before rasterising, so nothing is logged for it.
constexpr ThemeGraphic kNoViewBox{"flat", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 0, 24};

TEST(ThemeStore, GraphicsPreparation) {
  LogCapture capture;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // An empty size means the entry must be skipped. The others can be traced: 300 on 960 gives 384
  // / 960 = 0.4 and 384 pixels; 30 x 10 on 40 x 20 gives 60 / 40 = 1.5 and 60 x 30; 0.1 on 40 x 20
  // gives 0.005, whose sides of 0.2 and 0.1 round to 0 and are raised to 1.
  struct Case {
    ThemeOrnament entry;
    std::optional<std::array<std::uint32_t, 2>> size;
  } cases[] = {
      // 300 logical pixels on a 960 view box: 600 capped to 384.
      {{&kSquare, 300, 300, 0.5f, 0.5f, {1, 1, 1, 1}, 1}, std::array<std::uint32_t, 2>{384, 384}},
      // Twice the logical size, aspect kept from the view box.
      {{&kWide, 30, 10, 0, 1, {1, 0.5f, 0.5f, 1}, 1}, std::array<std::uint32_t, 2>{60, 30}},
      // A tiny graphic still gets one pixel.
      {{&kWide, 0.1f, 0.1f, 0, 0, {}, 0}, std::array<std::uint32_t, 2>{1, 1}},
      {{&kSquare, 0, 10, 0, 0, {}, 0}, std::nullopt},
      {{&kSquare, 10, -4, 0, 0, {}, 0}, std::nullopt},
      {{&kSquare, inf, 10, 0, 0, {}, 0}, std::nullopt},
      {{&kSquare, 10, 10, nan, 0, {}, 0}, std::nullopt},
      {{&kSquare, 10, 10, 0, 0, {1, nan, 1, 1}, 0}, std::nullopt},
      {{&kNoViewBox, 10, 10, 0, 0, {}, 0}, std::nullopt},
      {{nullptr, 10, 10, 0, 0, {}, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto prepared = theme_graphic_prepare(c.entry);
    ASSERT_EQ(prepared.has_value(), c.size.has_value()) << c.entry.width;
    // A skipped entry has no image to look at.
    if (!prepared) continue;
    EXPECT_EQ(prepared->image->width, (*c.size)[0]);
    EXPECT_EQ(prepared->image->height, (*c.size)[1]);
    // Kept colours: an ordinary image, not a mask.
    EXPECT_EQ(prepared->image->mask, 0);
    EXPECT_EQ(prepared->width, c.entry.width);
    EXPECT_EQ(prepared->anchor_y, c.entry.anchor_y);
    EXPECT_EQ(prepared->tint, c.entry.tint);
    EXPECT_EQ(prepared->flag, c.entry.flag);
  }
  // Entries rejected for their values are silent. The front() after << is evaluated only when the
  // check fails, so an empty list is no problem.
  EXPECT_TRUE(captured().empty()) << captured().front();

  // The square keeps its own pink: the centre pixel is #F02080, opaque.
  auto square = theme_graphic_prepare({&kSquare, 8, 8, 0, 0, {1, 1, 1, 1}, 1});
  ASSERT_TRUE(square);
  const auto& img = *square->image;
  // Four bytes per pixel, row by row. The 8 x 8 entry becomes a 16 x 16 raster, so the offset is
  // (8 * 16 + 8) * 4 = 544.
  std::size_t mid = (img.height / 2 * img.width + img.width / 2) * 4;
  EXPECT_EQ(img.rgba[mid + 0], 0xF0);
  EXPECT_EQ(img.rgba[mid + 1], 0x20);
  EXPECT_EQ(img.rgba[mid + 2], 0x80);
  EXPECT_EQ(img.rgba[mid + 3], 0xFF);

  // A document that does not parse: logged, skipped, the others kept in order.
  const ThemeOrnament list[] = {{&kWide, 10, 10, 0, 0, {}, 1},
                                {&kBroken, 10, 10, 0, 0, {}, 2},
                                {&kSquare, 10, 10, 0, 0, {}, 3}};
  auto prepared = prepare_theme_graphics(list);
  // Asserted first, as the next lines index both results. The flags 1 and 3 then show which
  // entries were kept and in which order.
  ASSERT_EQ(prepared.size(), 2u);
  EXPECT_EQ(prepared[0].flag, 1);
  EXPECT_EQ(prepared[1].flag, 3);
  // Exactly one line: the failing graphic warns once and its neighbours add nothing.
  ASSERT_EQ(captured().size(), 1u);
  EXPECT_NE(captured()[0].find("Unable to prepare theme graphic 'broken': "), std::string::npos) << captured()[0];

  EXPECT_TRUE(prepare_theme_graphics({}).empty());
}

// Every ornament of the super-pink theme prepares, in order.
TEST(ThemeStore, SuperPinkOrnamentsPrepare) {
  ThemeSnapshot pink = theme_snapshot_for(AppTheme::SuperPink);
  // The pointers lead into the local snapshot, which must stay alive through the loop.
  for (const OrnamentList* list : {&pink.graphics_primary, &pink.graphics_secondary}) {
    auto prepared = prepare_theme_graphics(list->items);
    ASSERT_EQ(prepared.size(), list->items.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      // Matching by index holds only because the sizes were asserted equal, meaning that no entry
      // was dropped.
      EXPECT_EQ(prepared[i].graphic, list->items[i].graphic);
      EXPECT_EQ(prepared[i].image->mask, 0);
      EXPECT_LE(std::max(prepared[i].image->width, prepared[i].image->height), 384u);
    }
  }
  // With empty lists the loop above would pass without checking anything.
  EXPECT_FALSE(pink.graphics_primary.items.empty());
}

}  // namespace
}  // namespace daxo_app_shared::appthemes
