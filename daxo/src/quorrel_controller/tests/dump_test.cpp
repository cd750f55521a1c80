/*
 * Checks the text form of scene batches by writing them with scene_dump, reading them back with
 * scene_load and comparing the results. Most tests start from rich_batches, and several edit its
 * dump as a plain string to imitate an older format or a damaged one. Those edits depend on exact
 * numbers and spacing in the dump, so the sample values and the search strings must change
 * together. The last test leaves the text form aside and uses the same batches to check how
 * published offsets are added.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// Returns one batch with its chains, clips, mesh and item lists filled in, and a second with
// nothing but an id. Values such as 99, 16, 8, 1 and 4242 on the image are searched for in the
// dump by the version 1 test, so changing them here breaks that test.
std::vector<SceneBatch> rich_batches() {
  SceneBatch b;
  b.id = 42;
  b.content_signature = 7;
  b.layer = -3;
  b.opacity = 0.5f;
  b.transform_chain = std::make_shared<const std::vector<TransformKey>>(
      std::vector<TransformKey>{TransformKey::scoped_child_list(1, 2, 3), TransformKey::widget(4)});
  auto chain = std::make_shared<std::vector<ClipEntry>>();
  // Uses the same widget(4) key as the transform chain above, so a single offset for that key has
  // to move both the batch and this clip entry.
  chain->push_back({std::make_shared<const std::vector<TransformKey>>(1, TransformKey::widget(4)),
                    {0.25f, 0},
                    ClipShape::rounded_rect(rect(0, 0, 1, 1), {1, 2, 3, 4})});
  b.clip_chain = chain;
  b.base_translation = {0.1f, -0.2f};
  b.total_translation_pixels = {12.5f, -3};
  b.transform_clip = ClipShape::rect(rect(0.5f, 0.5f, 1, 1));
  b.fallback_clip = ClipShape::rect(rect(0, 0, 2, 2));
  auto mesh = std::make_shared<SceneMesh>();
  MeshVertex v;
  v.position = {0.1f, 0.2f};
  v.color = {1, 0, 0, 1};
  v.clip_rect = kNoClipRect;
  mesh->vertices = {v, v, v};
  mesh->indices = {0, 1, 2};
  b.mesh = mesh;
  auto rects = std::make_shared<std::vector<PaintRect>>();
  PaintRect r = plain_fill(0, 0, 1, 1, {0.1f, 0.2f, 0.3f, 0.4f});
  r.layer = 3;
  rects->push_back(r);
  b.rect_prims = rects;
  auto images = std::make_shared<std::vector<PaintImage>>();
  PaintImage im;
  auto decoded = std::make_shared<DecodedImage>();
  decoded->id = 99;
  decoded->width = 16;
  decoded->height = 8;
  decoded->mask = 1;
  decoded->texture_id = 4242;
  im.image = decoded;
  im.own_clip = std::array<float, 4>{0, 0, 1, 1};
  im.mode = 1;
  images->push_back(im);
  // An item whose image pointer stays null, to show that loading keeps it null instead of creating
  // an empty image.
  images->push_back(PaintImage{});
  b.image_items = images;
  auto texts = std::make_shared<std::vector<PaintText>>();
  PaintText t;
  // The dump is split by spaces and line breaks, so a quote, a percent sign, a space, a newline
  // and a non-ASCII letter inside the text must not be taken for separators.
  t.text = "Quote \" percent % space\nnewline é";
  StyleRun run;
  run.end = 5;
  run.face = std::array<std::uint32_t, 2>{1, 2};
  run.background = 0x11223344u;
  t.style_runs.push_back(run);
  t.vertical_clip = std::array<float, 2>{1, 20};
  t.colour = 0xff00ff00u;
  t.flags[8] = 3;
  t.full_path = 1;
  texts->push_back(t);
  b.text_items = texts;
  SceneBatch empty;
  empty.id = 1;
  return {b, empty};
}

TEST(SceneDump, RoundTripsEveryField) {
  const std::vector<SceneBatch> batches = rich_batches();
  const std::string text = scene_dump(batches);
  auto loaded = scene_load(text);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  ASSERT_EQ(loaded->size(), 2u);
  // Comparing the two dumps covers every field that is written, but a field scene_dump left out
  // would be missing from both sides and go unnoticed. The direct checks below read loaded values
  // for that reason.
  EXPECT_EQ(scene_dump(*loaded), text);
  const SceneBatch& b = (*loaded)[0];
  EXPECT_EQ((*b.text_items)[0].text, "Quote \" percent % space\nnewline é");
  EXPECT_EQ((*b.text_items)[0].full_path, 1);
  EXPECT_EQ((*b.image_items)[0].image->id, 99u);
  EXPECT_EQ((*b.image_items)[0].image->mask, 1);
  EXPECT_EQ((*b.image_items)[0].image->texture_id, 4242u);
  EXPECT_FALSE((*b.image_items)[1].image);
  EXPECT_EQ((*b.transform_chain)[0], TransformKey::scoped_child_list(1, 2, 3));
  EXPECT_EQ((*b.clip_chain)[0].clip.radii[3], 4.0f);
  EXPECT_FALSE((*loaded)[1].transform_chain);
}

TEST(SceneDump, FirstVersionDumpsStillLoad) {
  // Version 1 had no mask byte or texture id on images and no full-path
  // byte on text items.
  std::string text = scene_dump(rich_batches());
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The prefix is 20 characters long, the length replaced next.
  ASSERT_EQ(text.rfind("quorrel-scene-dump 3", 0), 0u);
  text.replace(0, 20, "quorrel-scene-dump 1");
  const auto item = text.find("\n  t ");
  ASSERT_NE(item, std::string::npos);
  // Starts one past the match because the match itself begins with a newline; otherwise the search
  // would stop at once.
  const auto line_end = text.find('\n', item + 1);
  ASSERT_EQ(text.substr(line_end - 2, 2), " 1");  // the full-path byte
  text.erase(line_end - 2, 2);
  const auto at = text.find(" 99 16 8 1 4242 ");
  ASSERT_NE(at, std::string::npos);
  // Drops the mask 1 and texture id 4242 but keeps the trailing space, so the next value stays
  // separate from the 8.
  text.replace(at, 16, " 99 16 8 ");
  auto loaded = scene_load(text);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  const auto& image = (*(*loaded)[0].image_items)[0].image;
  EXPECT_EQ(image->id, 99u);
  EXPECT_EQ(image->mask, 0);
  EXPECT_EQ(image->texture_id, 0u);
  EXPECT_EQ((*(*loaded)[0].text_items)[0].full_path, 0);
}

// Covers batches produced by the controller itself from a parent and a child with text, where the
// values are not picked by hand.
TEST(SceneDump, ComposedScenesRoundTrip) {
  Controller c(kMetrics);
  c.ui_debug = true;
  auto root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>()).first;
  auto w = std::make_unique<TestWidget>();
  w->text = "hello";
  mount(c, root, rect(0, 0, 1, 1), std::move(w));
  const std::string text = scene_dump(controller_scene_compose(c).batches);
  auto loaded = scene_load(text);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(scene_dump(*loaded), text);
}

TEST(SceneDump, MalformedTextsAreRejected) {
  const std::string good = scene_dump(rich_batches());
  const std::vector<std::string> bad = {
      "",
      "something else",
      good.substr(0, good.size() / 2),
      good + "extra",
      "quorrel-scene-dump 2\nbatches 99999999999\n",
      "quorrel-scene-dump 4\nbatches 0\n",  // a version from the future
      "quorrel-scene-dump 2\nbatches 1\nbatch x",
  };
  for (const std::string& text : bad) {
    auto r = scene_load(text);
    EXPECT_FALSE(r.ok()) << text.substr(0, 40);
    // The error is read only after a failure is confirmed, so a text that is wrongly accepted is
    // reported as a failed check and the loop goes on to the next one.
    if (!r.ok()) {
      EXPECT_NE(r.error().to_string().find("scene dump is malformed"), std::string::npos);
    }
  }
  std::string bad_tag = good;
  // The 2 matches the two keys in the chain, and the number after it is changed from 3 to 9. If
  // the dump stopped containing this string, find would return npos and replace would throw, so
  // the test cannot pass without making the edit.
  bad_tag.replace(bad_tag.find("transform_chain 2 3"), 19, "transform_chain 2 9");
  EXPECT_FALSE(scene_load(bad_tag).ok());
}

TEST(SceneDump, ResolvedFramesApplyOffsets) {
  PublishedFrame f;
  auto batches = std::make_shared<std::vector<SceneBatch>>(rich_batches());
  f.batches = batches;
  // Only widget(4) gets an offset; the chain's other key has no entry and adds nothing. The
  // expected sums are 0.1 + 0.5 = 0.6 for the base, 12.5 + 256 = 268.5 in pixels and 0.25 + 0.5 =
  // 0.75 for the clip entry.
  f.transform_offsets[TransformKey::widget(4)] = {{0.5f, 0}, {256, 0}};
  const auto resolved = resolve_published_batches(f);
  EXPECT_FLOAT_EQ(resolved[0].base_translation.x, 0.6f);
  EXPECT_FLOAT_EQ(resolved[0].total_translation_ndc.x, 0.6f);
  EXPECT_FLOAT_EQ(resolved[0].total_translation_pixels.x, 268.5f);
  EXPECT_FLOAT_EQ((*resolved[0].clip_chain)[0].translation.x, 0.75f);
  EXPECT_FLOAT_EQ((*batches)[0].base_translation.x, 0.1f);  // the shared set is untouched
}

}  // namespace
}  // namespace daxo::quorrel_controller
