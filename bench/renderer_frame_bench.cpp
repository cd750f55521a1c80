// The frame path on the CPU: scene sync + frame plan + encode + queue writes
// of a 1,280 x 800 scene with 5,000 boxes and 2,000 mixed-script text runs,
// drawn through Vulkan (lavapipe) into a headless surface. GPU waits happen
// outside the timed region except in BM_TransformScrollDrawn. Run with LP_NUM_THREADS pinned (this program
// sets it to 1 when unset).
//
//   BM_ColdFirstFrame    a fresh renderer's first frame (text layout, rasters, atlas uploads)
//   BM_WarmFullRebuild   a new scene epoch each frame: every batch rebuilt, caches warm
//   BM_TransformScroll   translation only: the stored plan and a transform table write
//   BM_TransformScrollDrawn  the same scroll frame until the driver has drawn it
//                        (wall time, the GPU wait included): with LP_NUM_THREADS
//                        0, 1, 2 or 4 it shows what the software rasteriser's
//                        threads buy on a whole-window frame
//   BM_SyncWarmRebuild / BM_SyncOneChangedText   the scene sync (reconcile) alone
//   BM_PlanOneChangedText                        the plan after one changed text
//   BM_PreparePlanPage / BM_EncodePage           a typical page of 300 batches
// Targets (processor time, measured at load 20 on four cores,
// LP_NUM_THREADS=1): the cold first frame at most 4 times the warm full rebuild
// (text layout, rasters and atlas uploads on top; 50 against 15.4 ms, 3.3); the
// translation scroll at most 0.15 of the warm rebuild (the stored plan and one
// transform table write; 1.0 against 12.7 ms CPU, 0.08); the scene sync of one
// changed text at most 0.05 of a warm rebuild's sync (0.25 against 7.5 ms,
// 0.034) and the plan after it at most 0.2 of the warm rebuild (1.76 ms, 0.11);
// a typical page of 300 batches planned and encoded in at most 1 ms together
// (0.43 + 0.16 ms). BM_TransformScrollDrawn has no target: it shows the
// rasteriser's threads at work (wall time with the GPU wait).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/headless_surface.hpp"

using namespace daxo;
namespace qc = daxo::quorrel_controller;

namespace {

constexpr std::uint32_t kW = 1280;
constexpr std::uint32_t kH = 800;
const qc::TransformKey kList = qc::TransformKey::child_list(42, 0);

const char* const kWords[] = {"Meeting", "会议", "встреча", "שלום", "Review", "日程", "Ελληνικά", "12:30"};

std::shared_ptr<gpu::Instance> instance() {
  static auto* made = [] {
    setenv("LP_NUM_THREADS", "1", 0);
    return new Result<std::shared_ptr<gpu::Instance>>(gpu::create_instance(gpu::BackendChoice::Vulkan));
  }();
  if (!*made) std::abort();
  return made->value();
}

std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine> shared_fonts_loader() {
  return quorrel_glyph::load_embedded_font_faces();
}

struct Rig {
  std::shared_ptr<gpu::HeadlessSurface> surface;
  std::unique_ptr<frame::FrameRenderer> r;
  ~Rig() {
    if (r) renderer::drop_renderer(std::move(r->gpu));
  }
};

std::unique_ptr<Rig> make_rig() {
  static std::uint64_t next_id = 0xBE0000;
  auto rig = std::make_unique<Rig>();
  rig->surface = std::make_shared<gpu::HeadlessSurface>(
      std::vector<gpu::TextureFormat>{gpu::TextureFormat::Rgba8UnormSrgb});
  renderer::CreateRendererInputs in;
  in.instance = instance();
  in.surface = rig->surface;
  in.width = kW;
  in.height = kH;
  in.context_id = ++next_id;
  in.error_slot = std::make_shared<renderer::RenderErrorSlot>();
  in.metrics_enabled = false;
  in.load_fonts = shared_fonts_loader;
  auto created = renderer::create_renderer_blocking(std::move(in));
  if (!created) std::abort();
  auto made = frame::create_frame_renderer(std::move(created).value(), frame::FrameRendererOptions{});
  if (!made) std::abort();
  rig->r = std::move(made).value();
  return rig;
}

// `batches` batches of boxes and texts; the second half scrolls with kList.
// `variant` changes the text of batch 0 only.
std::vector<qc::SceneBatch> make_scene(std::size_t batches, std::size_t boxes, std::size_t texts,
                                       int variant = 0) {
  std::vector<qc::SceneBatch> out;
  const std::size_t boxes_per = boxes / batches, texts_per = texts / batches;
  const auto keys =
      std::make_shared<const std::vector<qc::TransformKey>>(std::vector<qc::TransformKey>{kList});
  for (std::size_t i = 0; i < batches; ++i) {
    qc::SceneBatch b;
    b.id = i + 1;
    b.content_signature = (i + 1) * 1000003 + (i == 0 ? static_cast<std::uint64_t>(variant) : 0);
    b.draw_order = i;
    b.group_key = i / 8;
    b.fallback_clip = qc::ClipShape::rect({{0, 0}, {2, 2}});
    if (i >= batches / 2) b.transform_chain = keys;
    const float row = static_cast<float>(i % 40) / 40.0f;
    const float col = static_cast<float>(i / 40) / static_cast<float>((batches + 39) / 40);
    auto rects = std::make_shared<std::vector<qc::PaintRect>>();
    for (std::size_t k = 0; k < boxes_per; ++k) {
      qc::PaintRect p = qc::plain_fill(-0.95f + 1.9f * col + 0.004f * static_cast<float>(k),
                                       0.95f - 1.9f * row, 0.02f, 0.02f, {0.2f, 0.3f, 0.4f, 1.0f});
      if (k % 3 == 1) p.radii = {3, 3, 3, 3};
      rects->push_back(p);
    }
    b.rect_prims = rects;
    auto items = std::make_shared<std::vector<qc::PaintText>>();
    for (std::size_t k = 0; k < texts_per; ++k) {
      qc::PaintText t;
      std::string s = kWords[(i + k) % 8];
      s += " ";
      s += kWords[(i + 3 * k + 1) % 8];
      s += " " + std::to_string(i * 10 + k + (i == 0 ? static_cast<std::size_t>(variant) * 100000 : 0));
      t.text = s;
      t.box = {-0.98f + 1.9f * col, 0.97f - 1.9f * row - 0.012f * static_cast<float>(k), 0.3f, 0.04f};
      t.font_size = 13.0f;
      t.line_height = 16.0f;
      t.colour = 0xFFFFFFFFu;
      items->push_back(std::move(t));
    }
    b.text_items = items;
    out.push_back(std::move(b));
  }
  return out;
}

retained::PublishedFrame published(std::vector<qc::SceneBatch> batches, std::uint64_t epoch) {
  retained::PublishedFrame f;
  f.batches = std::make_shared<const std::vector<qc::SceneBatch>>(std::move(batches));
  f.non_resident_images = std::make_shared<const std::vector<std::uint64_t>>();
  f.transform_offsets = std::make_shared<const retained::TransformOffsets>();
  f.scene_epoch = epoch;
  f.translate_generation = 1;
  return f;
}

void settle(frame::FrameRenderer& r) {
  if (!r.gpu->device->wait(std::nullopt)) std::abort();
}

void BM_ColdFirstFrame(benchmark::State& state) {
  const auto frame = published(make_scene(500, 5000, 2000), 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = make_rig();
    state.ResumeTiming();
    frame::run_frame(*rig->r, frame);
    state.PauseTiming();
    settle(*rig->r);
    rig.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ColdFirstFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_WarmFullRebuild(benchmark::State& state) {
  auto rig = make_rig();
  const auto batches = make_scene(500, 5000, 2000);
  std::uint64_t epoch = 1;
  frame::run_frame(*rig->r, published(batches, epoch));
  settle(*rig->r);
  for (auto _ : state) {
    state.PauseTiming();
    const auto frame = published(batches, ++epoch);
    state.ResumeTiming();
    frame::run_frame(*rig->r, frame);
    state.PauseTiming();
    settle(*rig->r);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WarmFullRebuild)->Iterations(20)->Unit(benchmark::kMillisecond);

// Scroll frames of the big scene: each frame moves the list by a translation
// only. The driver's drawing (the GPU wait) is timed with `drawn`, left out
// otherwise.
void scroll_frames(benchmark::State& state, bool drawn) {
  auto rig = make_rig();
  auto frame = published(make_scene(500, 5000, 2000), 1);
  frame::run_frame(*rig->r, frame);
  settle(*rig->r);
  float y = 0.0f;
  for (auto _ : state) {
    state.PauseTiming();
    y += 0.001f;
    auto offsets = std::make_shared<retained::TransformOffsets>();
    (*offsets)[kList] = qc::SceneTranslation{{0.0f, y}, {0.0f, -y * kH / 2.0f}};
    frame.transform_offsets = offsets;
    ++frame.translate_generation;
    state.ResumeTiming();
    const frame::FrameReport report = frame::run_frame(*rig->r, frame);
    if (drawn) settle(*rig->r);
    state.PauseTiming();
    if (report.plan_built) state.SkipWithError("a scroll rebuilt the plan");
    if (!drawn) settle(*rig->r);
    state.ResumeTiming();
  }
}

void BM_TransformScroll(benchmark::State& state) { scroll_frames(state, false); }
BENCHMARK(BM_TransformScroll)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_TransformScrollDrawn(benchmark::State& state) { scroll_frames(state, true); }
BENCHMARK(BM_TransformScrollDrawn)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reconcile alone: a new epoch (everything rebuilt) or one changed text.
void sync_bench(benchmark::State& state, bool one_changed) {
  auto rig = make_rig();
  const auto a = make_scene(500, 5000, 2000, 0);
  const auto b = make_scene(500, 5000, 2000, 1);
  std::uint64_t epoch = 1;
  frame::run_frame(*rig->r, published(a, epoch));
  settle(*rig->r);
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    flip = !flip;
    const auto frame = one_changed ? published(flip ? b : a, epoch) : published(a, ++epoch);
    state.ResumeTiming();
    retained::scene_sync(rig->r->scene, frame);
  }
}
void BM_SyncWarmRebuild(benchmark::State& state) { sync_bench(state, false); }
void BM_SyncOneChangedText(benchmark::State& state) { sync_bench(state, true); }
BENCHMARK(BM_SyncWarmRebuild)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncOneChangedText)->Iterations(20)->Unit(benchmark::kMillisecond);

// The plan after one changed text, reported apart from the reconcile: the
// sync runs untimed, then the plan is built (glyph work of the unchanged
// batches reused).
void BM_PlanOneChangedText(benchmark::State& state) {
  auto rig = make_rig();
  const auto a = make_scene(500, 5000, 2000, 0);
  const auto b = make_scene(500, 5000, 2000, 1);
  frame::run_frame(*rig->r, published(a, 1));
  settle(*rig->r);
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    flip = !flip;
    retained::scene_sync(rig->r->scene, published(flip ? b : a, 1));
    state.ResumeTiming();
    rig->r->stored_plan = frame::prepare_plan(*rig->r);
    state.PauseTiming();
    rig->r->gpu->queue->submit({});
    settle(*rig->r);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlanOneChangedText)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PreparePlanPage(benchmark::State& state) {
  auto rig = make_rig();
  frame::run_frame(*rig->r, published(make_scene(300, 3000, 600), 1));
  settle(*rig->r);
  for (auto _ : state) {
    rig->r->stored_plan = frame::prepare_plan(*rig->r);
    state.PauseTiming();
    rig->r->gpu->queue->submit({});
    settle(*rig->r);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PreparePlanPage)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_EncodePage(benchmark::State& state) {
  auto rig = make_rig();
  frame::run_frame(*rig->r, published(make_scene(300, 3000, 600), 1));
  settle(*rig->r);
  const frame::FramePlan& plan = *rig->r->stored_plan;
  auto view =
      rig->surface->current_texture()->create_view({"bench view", gpu::TextureFormat::Rgba8UnormSrgb});
  if (!view) std::abort();
  for (auto _ : state) {
    auto encoder = rig->r->gpu->device->create_command_encoder("bench encoder");
    frame::encode_frame(*rig->r, *encoder, view.value(), plan, 0, plan.segment_commands.size(), {0, 0, 0, 1},
                        false);
    auto commands = encoder->finish();
    state.PauseTiming();
    rig->r->gpu->queue->submit({commands});
    settle(*rig->r);
    state.ResumeTiming();
  }
  state.counters["draws"] = static_cast<double>(plan.segment_commands.size());
}
BENCHMARK(BM_EncodePage)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
