// Renderer creation against the recording fake, and the render-context
// services: error slot, health reports, registries and phase timers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/gpu/fake.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"

namespace daxo::renderer {
namespace {

using gpu::TextureFormat;
namespace rt = quorrel_app::runtime;

// Render contexts are registered process-wide and a key registered twice stops the program, so
// each rig and context draws a fresh id. The increment comes first: the first id handed out is
// 1001.
std::atomic<std::uint64_t> g_next_id{1000};

// Captures runtime events posted while it lives.
struct EventCapture {
  // Optional because the receiver exists only once the constructor body has made the channel.
  std::optional<rt::RuntimeEventReceiver> receiver;
  EventCapture() {
    auto [sender, rx] = rt::make_runtime_event_channel([] {});
    receiver.emplace(std::move(rx));
    rt::runtime_event_proxy_install(std::move(sender));
  }
  // Uninstalls the sender, so events posted by later tests do not go to a channel whose receiver
  // is gone.
  ~EventCapture() { rt::runtime_event_proxy_install(std::nullopt); }
  // Never waits: it takes what is queued now and stops at the first empty answer. A second call
  // therefore returns only events posted since the first.
  std::vector<rt::RuntimeUserEvent> drain() {
    std::vector<rt::RuntimeUserEvent> out;
    while (auto e = receiver->try_recv()) out.push_back(*e);
    return out;
  }
};

// Instance and surface share one fake world. A test changes world->config before create() and
// reads world->recording afterwards.
struct CreationRig {
  std::shared_ptr<gpu::fake::FakeWorld> world = std::make_shared<gpu::fake::FakeWorld>();
  std::uint64_t id = ++g_next_id;
  std::shared_ptr<RenderErrorSlot> slot = std::make_shared<RenderErrorSlot>();

  // May be called repeatedly: each call makes a new fake instance and surface but reuses the same
  // context id and error slot. The drop test and the death test depend on that. The font loader
  // yields a null engine, so creation runs without fonts.
  CreateRendererInputs inputs() {
    CreateRendererInputs in;
    in.instance = gpu::fake::make_fake_instance(world);
    in.surface = gpu::fake::make_fake_surface(world);
    in.width = 640;
    in.height = 480;
    in.context_id = id;
    in.error_slot = slot;
    in.load_fonts = [] { return std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine>(); };
    return in;
  }
  Result<std::unique_ptr<Renderer>> create() { return create_renderer_blocking(inputs()); }
};

TEST(CreateRenderer, BuildsPipelinesResourcesAndRegistersTheContext) {
  CreationRig s;
  EventCapture events;
  auto r = s.create();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  Renderer& renderer = *r.value();
  auto& rec = s.world->recording;

  // Surface: bgra8unorm-srgb listed first; COPY_DST offered, so asked for.
  EXPECT_EQ(renderer.surface_config.format, TextureFormat::Bgra8UnormSrgb);
  // The chosen format is already sRGB, so no second view format is needed; the next test covers
  // the other case.
  EXPECT_TRUE(renderer.surface_config.view_formats.empty());
  EXPECT_EQ(renderer.surface_config.usage,
            gpu::texture_usage::RENDER_ATTACHMENT | gpu::texture_usage::COPY_DST);
  EXPECT_EQ(renderer.pipelines.target_format, TextureFormat::Bgra8UnormSrgb);

  // Device: the reduced limits, labelled.
  ASSERT_EQ(rec.device_requests.size(), 1u);
  EXPECT_EQ(rec.device_requests[0].label, "daxo device");
  // The same 80 bytes as the transform table's binding, checked further down.
  EXPECT_EQ(rec.device_requests[0].required_limits.max_uniform_buffer_binding_size, 80u);

  // The pipelines are made on first use, none at creation; made, they are
  // twelve, each with its format, record stride and blend.
  EXPECT_TRUE(rec.pipelines.empty());
  // Asking in enum order makes the index in rec.pipelines equal to the kind's number, which the
  // table below relies on. Each kind is requested twice; the count of twelve afterwards shows that
  // the second request built nothing.
  for (std::size_t i = 0; i < kPipelineKindCount; ++i) {
    const auto kind = static_cast<PipelineKind>(i);
    ASSERT_TRUE(ensure_render_pipeline(*renderer.device, renderer.pipelines, kind).ok());
    ASSERT_TRUE(ensure_render_pipeline(*renderer.device, renderer.pipelines, kind).ok());  // made once
    EXPECT_TRUE(renderer.pipelines.pipeline(kind));
  }
  ASSERT_EQ(rec.pipelines.size(), 12u);
  struct Expect {
    const char* label;
    std::uint64_t stride;
    gpu::PrimitiveTopology topology;
  };
  // Rows follow the numeric order of PipelineKind, so a reordered enum needs reordered rows. The
  // 192-byte rectangle records are drawn as strips, the others as lists.
  const Expect expected[] = {
      {"daxo render pipeline", 56, gpu::PrimitiveTopology::TriangleList},
      {"daxo image render pipeline", 128, gpu::PrimitiveTopology::TriangleList},
      {"daxo filtered image render pipeline", 208, gpu::PrimitiveTopology::TriangleList},
      {"daxo alpha mask render pipeline", 128, gpu::PrimitiveTopology::TriangleList},
      {"daxo phased glyph rgba render pipeline", 160, gpu::PrimitiveTopology::TriangleList},
      {"daxo phased glyph alpha mask render pipeline", 160, gpu::PrimitiveTopology::TriangleList},
      {"daxo rounded rect render pipeline", 192, gpu::PrimitiveTopology::TriangleStrip},
      {"daxo solid rect render pipeline", 192, gpu::PrimitiveTopology::TriangleStrip},
      {"daxo rectangular solid render pipeline", 192, gpu::PrimitiveTopology::TriangleStrip},
      {"daxo rounded decoration render pipeline", 192, gpu::PrimitiveTopology::TriangleStrip},
      {"daxo rectangular image render pipeline", 128, gpu::PrimitiveTopology::TriangleList},
      {"daxo rectangular alpha mask render pipeline", 128, gpu::PrimitiveTopology::TriangleList},
  };
  for (std::size_t i = 0; i < 12; ++i) {
    const auto& p = rec.pipelines[i];
    EXPECT_EQ(p.label, expected[i].label);
    // Fatal on mismatch, because buffers[0] is read next.
    ASSERT_EQ(p.buffers.size(), 1u);
    EXPECT_EQ(p.buffers[0].array_stride, expected[i].stride) << p.label;
    EXPECT_EQ(p.topology, expected[i].topology) << p.label;
    EXPECT_EQ(p.color_format, TextureFormat::Bgra8UnormSrgb);
    ASSERT_TRUE(p.blend.has_value());
    // Only the first pipeline, the plain scene one, blends straight alpha; the other eleven expect
    // premultiplied colour.
    EXPECT_EQ(*p.blend, i == 0 ? straight_alpha_blend() : premultiplied_blend()) << p.label;
    // Every attribute of the record is listed and inside the stride.
    for (const auto& a : p.buffers[0].attributes) {
      // Float32x2 takes 8 bytes and any other format is counted as 16. In the 56-byte record a
      // Float32x2 at offset 48 ends exactly at 56 and passes, while a 16-byte attribute there
      // would end at 64 and fail.
      EXPECT_LE(a.offset + (a.format == gpu::VertexFormat::Float32x2 ? 8 : 16), p.buffers[0].array_stride);
    }
  }
  // If the records are packed, the counts fit the strides: 208 bytes hold ten 16-byte and six
  // 8-byte attributes, 160 hold seven and six, and 192 hold twelve of 16.
  EXPECT_EQ(rec.pipelines[2].buffers[0].attributes.size(), 16u);
  EXPECT_EQ(rec.pipelines[4].buffers[0].attributes.size(), 13u);
  EXPECT_EQ(rec.pipelines[6].buffers[0].attributes.size(), 12u);
  // Modules compiled with the sRGB switch on for an sRGB target.
  ASSERT_EQ(rec.shader_modules.size(), 3u);
  // Three modules serve all twelve pipelines, since several entry points live in one module.
  EXPECT_EQ(rec.shader_modules[0].label, "daxo square shader");
  EXPECT_EQ(rec.shader_modules[1].label, "daxo image shader");
  EXPECT_EQ(rec.shader_modules[2].label, "daxo rounded rect shader");
  for (const auto& m : rec.shader_modules) EXPECT_TRUE(m.output_target_is_srgb);
  // The order counts as well as the names: the image group comes first, the mesh transform group
  // second.
  EXPECT_EQ(
      rec.pipeline_layout_groups[1],
      (std::vector<std::string>{"daxo image bind group layout", "daxo mesh transform bind group layout"}));

  // Transform table: 256-byte slot, 80-byte binding with a dynamic offset.
  EXPECT_EQ(renderer.transform_table.slot_size, 256u);
  EXPECT_EQ(rec.bind_group_layouts[0].entries[0].min_binding_size, 80u);
  EXPECT_TRUE(rec.bind_group_layouts[0].entries[0].has_dynamic_offset);
  // Looked up by label, so the order in which groups are created is free. Without the flag a
  // missing group would pass, as the loop would then check nothing.
  bool found_table_group = false;
  for (const auto& g : rec.bind_groups) {
    if (g.label == "daxo retained transform table bind group") {
      found_table_group = true;
      EXPECT_EQ(g.entries[0].size, 80u);
      // The whole buffer is 256 bytes, so the table starts with room for one slot.
      EXPECT_EQ(g.entries[0].buffer->size(), 256u);
    }
  }
  EXPECT_TRUE(found_table_group);

  // The six buffers, one record each, and the atlas page.
  std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> buffers;
  // Keyed by label, so a later buffer with the same label replaces an earlier one. A label that
  // was never recorded reads as size 0 and usage 0, and fails its comparison instead of crashing.
  for (const auto& b : rec.buffers) buffers[b.label] = {b.size, b.usage};
  const std::uint32_t vertex = gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST;
  // Each starting size is the stride of the matching pipeline above, and the index buffer holds a
  // single 4-byte index. COPY_DST is what lets data be copied in later.
  EXPECT_EQ(buffers["daxo image instances"], std::make_pair(std::uint64_t{128}, vertex));
  EXPECT_EQ(buffers["daxo filtered image instances"], std::make_pair(std::uint64_t{208}, vertex));
  EXPECT_EQ(buffers["daxo phased glyph instances"], std::make_pair(std::uint64_t{160}, vertex));
  EXPECT_EQ(buffers["daxo scene vertices"], std::make_pair(std::uint64_t{56}, vertex));
  EXPECT_EQ(buffers["daxo rounded rect instances"], std::make_pair(std::uint64_t{192}, vertex));
  EXPECT_EQ(buffers["daxo scene indices"],
            std::make_pair(std::uint64_t{4}, gpu::buffer_usage::INDEX | gpu::buffer_usage::COPY_DST));
  ASSERT_FALSE(rec.textures.empty());
  bool found_atlas = false;
  for (const auto& t : rec.textures) {
    if (t.label != "daxo glyph alpha atlas texture") continue;
    found_atlas = true;
    EXPECT_EQ(t.size.width, 2048u);
    EXPECT_EQ(t.format, TextureFormat::R8Unorm);
    EXPECT_EQ(t.usage, gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST);
  }
  EXPECT_TRUE(found_atlas);
  ASSERT_EQ(rec.samplers.size(), 1u);
  EXPECT_EQ(rec.samplers[0].label, "daxo linear image sampler");
  EXPECT_EQ(rec.samplers[0].mipmap_filter, gpu::FilterMode::Linear);
  EXPECT_EQ(renderer.glyph_atlas.alpha_page.shelf_x, 1u);
  EXPECT_EQ(renderer.image_assets.page_side, 2048u);
  EXPECT_TRUE(renderer.plan_dirty);

  // Registered, and the "created" event posted.
  EXPECT_TRUE(render_context_is_registered(s.id));
  auto posted = events.drain();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].kind, rt::RuntimeUserEventKind::RenderContext);
  // Flag 1 marks a creation; the error report in the DeviceHealth tests arrives with flag 0.
  EXPECT_EQ(posted[0].flag, 1);
  EXPECT_EQ(posted[0].id, s.id);

  // Ownership moves out of the result here, so the reference `renderer` must not be used after
  // this line.
  drop_renderer(std::move(r).value());
  EXPECT_FALSE(render_context_is_registered(s.id));
}

TEST(CreateRenderer, UnormSurfaceGetsAnSrgbViewAndSrgbPipelines) {
  CreationRig s;
  // The float format is listed first yet passed over, because it has no sRGB counterpart. The
  // surface keeps bgra8unorm, and drawing goes through an sRGB view of it, which is why the
  // pipelines target the view's format.
  s.world->config.surface_capabilities.formats = {TextureFormat::Rgba16Float, TextureFormat::Bgra8Unorm};
  auto r = s.create();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->surface_config.format, TextureFormat::Bgra8Unorm);
  EXPECT_EQ(r.value()->surface_config.view_formats,
            std::vector<TextureFormat>{TextureFormat::Bgra8UnormSrgb});
  EXPECT_EQ(r.value()->pipelines.target_format, TextureFormat::Bgra8UnormSrgb);
  auto caps = s.world->config.surface_capabilities;
  auto line =
      renderer_init_line(r.value()->adapter_info, caps, r.value()->surface_config, gpu::PresentMode::Fifo);
  // surface_srgb describes the surface's own format, so it is false here even though the pipelines
  // write sRGB. The list of available formats keeps the surface's order.
  EXPECT_NE(line.find(" surface_format=bgra8unorm surface_srgb=false "), std::string::npos) << line;
  EXPECT_NE(line.find("available_formats=[rgba16float, bgra8unorm]"), std::string::npos) << line;
}

// Each block has its own rig, so one failure's settings, recording and context id cannot affect
// the next.
TEST(CreateRenderer, FailuresCarryTheirContextAndReleaseTheRenderContext) {
  {
    CreationRig s;
    s.world->config.surface_capabilities.formats = {TextureFormat::Rgba16Float};
    auto r = s.create();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "surface exposes no sRGB-compatible texture format");
    EXPECT_FALSE(render_context_is_registered(s.id));
  }
  {
    CreationRig s;
    s.world->config.adapter_available = false;
    auto r = s.create();
    ASSERT_FALSE(r.ok());
    // message() gives just the outer context, so the underlying cause is checked separately and
    // its wording is left open.
    EXPECT_EQ(r.error().message(), "failed to request GPU adapter");
    EXPECT_NE(r.error().source(), nullptr);
  }
  {
    CreationRig s;
    // Offsets in steps of 1024 do not suit 256-byte transform slots, as the second slot would
    // start at 256. The adapter is still found, so the error has to come from device creation.
    s.world->config.adapter_limits.min_uniform_buffer_offset_alignment = 1024;
    auto r = s.create();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "failed to create GPU device");
    EXPECT_FALSE(render_context_is_registered(s.id));
  }
  {
    // A device error reported while configuring ends creation with its
    // text before any pipeline is built.
    CreationRig s;
    s.world->config.error_on_configure = gpu::GpuError{gpu::ErrorKind::OutOfMemory, "no surface memory"};
    auto r = s.create();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "GPU error: Out of Memory: no surface memory");
    EXPECT_TRUE(s.world->recording.pipelines.empty());
    EXPECT_FALSE(render_context_is_registered(s.id));
  }
  {
    // A validation error while configuring is logged and counted; it does
    // not end creation.
    CreationRig s;
    // The counter is shared by the whole process and other tests raise it too, so only the
    // difference is compared.
    std::uint64_t validations = render_validation_error_count();
    s.world->config.error_on_configure = gpu::GpuError{gpu::ErrorKind::Validation, "bad surface usage"};
    auto r = s.create();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(render_validation_error_count(), validations + 1);
  }
}

TEST(CreateRenderer, RunWalksItsStatesAndCanBeDropped) {
  CreationRig s;
  GpuInitFuture future = create_renderer(s.inputs());
  EXPECT_EQ(future.state(), CreateState::NotStarted);
  // A future that was never polled has registered nothing. The second run below reuses the same id
  // and would stop the program if a registration were left behind.
  drop_gpu_init_future(std::move(future));
  EXPECT_FALSE(render_context_is_registered(s.id));

  GpuInitFuture run = create_renderer(s.inputs());
  // Against the fake, one poll carries creation from start to finish. The result is handed out
  // once, so polling a finished run yields nothing.
  auto result = run.poll();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(run.state(), CreateState::Finished);
  EXPECT_FALSE(run.poll().has_value());
}

TEST(CreateRenderer, MetricsLinesOnlyWithTheSwitch) {
  // Static, so the sink lambda can reach it without a capture; cleared because a repeated run
  // would find the earlier lines.
  static std::vector<std::string> lines;
  lines.clear();
  log::set_sink([](std::string_view l) { lines.emplace_back(l); });
  log::set_filter("info");
  // One creation without metrics and one with: a count of one for each line over both shows that
  // the switch matters.
  for (bool metrics : {false, true}) {
    CreationRig s;
    auto in = s.inputs();
    in.metrics_enabled = metrics;
    auto r = create_renderer_blocking(std::move(in));
    ASSERT_TRUE(r.ok());
  }
  log::set_filter("off");
  // The sink goes before the lines are searched, so nothing is added to the vector during the
  // loop.
  log::set_sink(nullptr);
  std::size_t init = 0, cache = 0;
  for (const auto& l : lines) {
    if (l.find("daxo-renderer init: backend=Fake gpu=\"fake adapter\" driver=\"fake driver 1.0\"") !=
        std::string::npos)
      ++init;
    if (l.find("renderer cache config: text_soft_limit=1024 text_retention_epochs=16 "
               "text_layout_quantum_physical=2.00 gpu_image_soft_limit=256 gpu_image_retention_epochs=1200 "
               "gpu_glyph_soft_limit=4096 gpu_glyph_retention_epochs=180 resource_cleanup_poll=true "
               "drain_polls=2") != std::string::npos)
      ++cache;
  }
  EXPECT_EQ(init, 1u);
  EXPECT_EQ(cache, 1u);
}

TEST(CreateRendererDeathTest, SecondRegistrationOfAKeyStops) {
  // The threadsafe style runs the test again from its start in a new process, so the child builds
  // its own first renderer before reaching the statement that must die.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CreationRig s;
  // Has to stay alive until the end: dropping this renderer would release the id, and the second
  // creation would then succeed.
  auto r = s.create();
  ASSERT_TRUE(r.ok());
  EXPECT_DEATH((void)create_renderer_blocking(s.inputs()), "render context already registered");
}

// ----- render context services ---------------------------------------------

struct Context {
  RenderContext ctx;
  Context() {
    ctx.active = std::make_shared<std::atomic<bool>>(true);
    ctx.error_slot = std::make_shared<RenderErrorSlot>();
    ctx.context_id = ++g_next_id;
  }
};

// A validation error is counted but never fills the slot, so a device loss
// after it is still reported (and recovered); the first real report wins and
// is posted once.
TEST(DeviceHealth, FirstMessageWinsAndIsPostedOnce) {
  Context c;
  EventCapture events;
  std::uint64_t validations = render_validation_error_count();
  report_gpu_error(c.ctx.reporter(), {gpu::ErrorKind::Validation, "bad bind"});
  EXPECT_EQ(render_validation_error_count(), validations + 1);
  EXPECT_FALSE(take_render_error(c.ctx.error_slot).has_value());
  EXPECT_TRUE(events.drain().empty());
  report_device_lost(c.ctx.reporter(), gpu::DeviceLostReason::Destroyed, "gone");
  report_gpu_error(c.ctx.reporter(), {gpu::ErrorKind::OutOfMemory, "later"});
  // Despite its name, taking the error leaves it in the slot: both calls return the device loss,
  // and the out-of-memory report that came second is discarded.
  auto first = take_render_error(c.ctx.error_slot);
  auto second = take_render_error(c.ctx.error_slot);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (RenderError{"GPU device lost (Destroyed): gone", true}));
  EXPECT_EQ(first, second);
  auto posted = events.drain();
  // Two reports reached a slot that holds one, and one event came out: posting goes with filling
  // the slot.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].flag, 0);
  EXPECT_EQ(posted[0].id, c.ctx.context_id);
}

TEST(DeviceHealth, RecoverableKindsAndDeviceLossText) {
  // Each kind needs its own context, because a slot keeps its first message and would hide the
  // following ones.
  Context oom;
  report_gpu_error(oom.ctx.reporter(), {gpu::ErrorKind::OutOfMemory, "VK_ERROR_OUT_OF_DEVICE_MEMORY"});
  EXPECT_EQ(take_render_error(oom.ctx.error_slot),
            (RenderError{"GPU error: Out of Memory: VK_ERROR_OUT_OF_DEVICE_MEMORY", true}));
  Context internal;
  report_gpu_error(internal.ctx.reporter(), {gpu::ErrorKind::Internal, "x"});
  EXPECT_TRUE(take_render_error(internal.ctx.error_slot)->recoverable);
  Context lost;
  report_device_lost(lost.ctx.reporter(), gpu::DeviceLostReason::Destroyed, "device destroyed");
  EXPECT_EQ(take_render_error(lost.ctx.error_slot),
            (RenderError{"GPU device lost (Destroyed): device destroyed", true}));
}

TEST(DeviceHealth, ReportsAfterReleaseAreDropped) {
  Context c;
  render_context_register(c.ctx);
  // Installed before the release, so the empty drain below covers both the release and the late
  // report.
  EventCapture events;
  render_context_release(c.ctx);
  EXPECT_FALSE(render_context_is_registered(c.ctx.context_id));
  report_device_lost(c.ctx.reporter(), gpu::DeviceLostReason::Unknown, "late");
  EXPECT_FALSE(take_render_error(c.ctx.error_slot).has_value());
  EXPECT_TRUE(events.drain().empty());
  render_context_release(c.ctx);  // a second release is harmless
}

TEST(DeviceHealth, ConcurrentReportersKeepExactlyOne) {
  Context c;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The loop index is captured by value, as it changes while threads start; the context is
    // captured by reference, so all threads are joined before it goes away.
    threads.emplace_back(
        [&, i] { report_device_health(c.ctx.reporter(), "error " + std::to_string(i), true); });
  }
  for (auto& t : threads) t.join();
  auto e = take_render_error(c.ctx.error_slot);
  ASSERT_TRUE(e.has_value());
  // Any of the eight may win the race, so only the common prefix is checked.
  EXPECT_EQ(e->message.rfind("error ", 0), 0u);
}

TEST(Registries, ReleaseRemovesOwnedTexturesWithOneGenerationStep) {
  Context owner, other;
  render_context_register(owner.ctx);
  render_context_register(other.ctx);
  // Read after both registrations, so that these do not count as steps.
  auto before = texture_registry_generation();
  render_context_release(other.ctx);  // owns nothing
  EXPECT_EQ(texture_registry_generation(), before);
  texture_registry_insert(900001, {owner.ctx.context_id, nullptr});
  texture_registry_insert(900002, {owner.ctx.context_id, nullptr});
  auto size = texture_registry_size();
  render_context_release(owner.ctx);
  // Two inserts and the release of both textures add up to one step: inserting does not move the
  // generation, and the release moves it once for the whole batch.
  EXPECT_EQ(texture_registry_generation(), before + 1);
  EXPECT_EQ(texture_registry_size(), size - 2);
}

TEST(PhaseTimers, OnlyTheFiveTimedPhasesRecord) {
  // Recording needs both a timed phase name and the switch; the last two cases each lack one of
  // them.
  EXPECT_TRUE(phase_timer_start_with("daxo.frame", true).start.has_value());
  EXPECT_TRUE(phase_timer_start_with("daxo.lifecycle_barrier", true).start.has_value());
  EXPECT_FALSE(phase_timer_start_with("daxo.scene_sync", true).start.has_value());
  EXPECT_FALSE(phase_timer_start_with("daxo.frame", false).start.has_value());
  // Durations are printed with three decimals, and a thread without a name is written as None.
  EXPECT_EQ(phase_line("daxo.frame", 1.5, std::string("main")),
            "event=phase phase=daxo.frame duration_ms=1.500 thread=Some(\"main\")");
  EXPECT_EQ(phase_line("daxo.host_sync", 0.0, std::nullopt),
            "event=phase phase=daxo.host_sync duration_ms=0.000 thread=None");
}

}  // namespace
}  // namespace daxo::renderer
