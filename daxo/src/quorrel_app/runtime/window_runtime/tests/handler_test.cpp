// The window runtime's handler against recording fakes and a settable clock:
// resume and suspend, the idle wait, wheel glide and fling, the settle rule,
// keyboard and focus, occlusion, runtime events and window requests, touch,
// long tap and the input method; the tables of key commands, edges, cursors,
// sizes, input-method areas and prewarm sizes; the list view builder setters.
#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_runtime/handler.hpp"
#include "quorrel_app/runtime/window_runtime/inline_executor.hpp"
#include "quorrel_app/runtime/window_runtime/input_mapping.hpp"
#include "quorrel_app/runtime/window_runtime/list_view_builder.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_app/runtime/window_runtime/tests/runtime_fakes.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_app::runtime {
namespace {

using namespace testing;
using qc::testing::TestWidget;
namespace ws = window_shell;

// ----- tables ----------------------------------------------------------------------

TEST(InputMapping, KeyCommandsShortcutsAndDirections) {
  struct Named {
    NamedKey key;
    bool shift;
    std::optional<std::uint8_t> command;
  } named[] = {
      {NamedKey::Backspace, false, 0}, {NamedKey::Delete, true, 1},    {NamedKey::Enter, true, 2},
      {NamedKey::Escape, false, 4},    {NamedKey::ArrowLeft, false, 5}, {NamedKey::ArrowLeft, true, 11},
      {NamedKey::ArrowDown, true, 14}, {NamedKey::Home, true, 15},      {NamedKey::End, false, 10},
      {NamedKey::Tab, false, {}},      {NamedKey::Other, true, {}},
  };
  for (const auto& k : named) EXPECT_EQ(key_command_for(k.key, k.shift), k.command) << int(k.key) << k.shift;

  struct Shortcut {
    const char* text;
    bool shift;
    std::optional<std::uint8_t> command;
  } shortcuts[] = {
      {"z", true, 22}, {"z", false, 21}, {"Z", true, 22}, {"y", false, 22}, {"a", true, 17}, {"A", false, 17},
      {"c", false, 18}, {"x", false, 19}, {"v", true, 20},
      {"\xd1\x84", false, {}},  // a Cyrillic layout's letter: two bytes, no command
      {"q", false, {}}, {"", false, {}},
  };
  for (const auto& s : shortcuts) EXPECT_EQ(control_shortcut(s.text, s.shift), s.command) << s.text;

  EXPECT_EQ(overlay_direction_for(NamedKey::ArrowUp), 0);
  EXPECT_EQ(overlay_direction_for(NamedKey::ArrowDown), 1);
  EXPECT_EQ(overlay_direction_for(NamedKey::ArrowLeft), 3);
  EXPECT_EQ(overlay_direction_for(NamedKey::ArrowRight), 4);
  EXPECT_EQ(overlay_direction_for(NamedKey::Home), 5);
  EXPECT_EQ(overlay_direction_for(NamedKey::End), 6);
  EXPECT_EQ(overlay_direction_for(NamedKey::Enter), 7);
  EXPECT_EQ(overlay_direction_for(NamedKey::Escape), std::nullopt);
  EXPECT_EQ(tab_overlay_direction(false), 1);
  EXPECT_EQ(tab_overlay_direction(true), 0);
}

TEST(WindowShellTables, EdgesCursorsAndSizes) {
  // Request edge -> shell direction -> EWMH code and xdg edge.
  const std::uint8_t edge_dir[8] = {7, 0, 1, 4, 3, 2, 6, 5};
  const std::uint32_t edge_ewmh[8] = {7, 3, 1, 5, 0, 2, 6, 4};
  const std::uint32_t edge_xdg[8] = {4, 8, 1, 2, 5, 9, 6, 10};
  for (std::uint8_t e = 0; e < 8; ++e) {
    std::uint8_t d = ws::resize_direction_for_edge(e);
    EXPECT_EQ(d, edge_dir[e]);
    EXPECT_EQ(ws::ewmh_moveresize_code(d), edge_ewmh[e]) << int(e);
    EXPECT_EQ(ws::xdg_resize_edge(d), edge_xdg[e]) << int(e);
  }
  EXPECT_STREQ(ws::cursor_name(0), "default");
  EXPECT_STREQ(ws::cursor_name(7), "nesw-resize");
  EXPECT_STREQ(ws::cursor_name(9), "pointer");  // modulo 8
  EXPECT_STREQ(ws::cursor_name(255), "nesw-resize");

  struct Initial {
    std::optional<ws::MonitorInfo> monitor;
    double w, h;
  } initial[] = {
      {ws::MonitorInfo{1920, 1080, 1.0}, 829.44, 972.0},
      {ws::MonitorInfo{3840, 2160, 2.0}, 829.44, 972.0},
      {ws::MonitorInfo{2560, 1600, 1.0}, 1024.0, 1200.0},
      {std::nullopt, 1024.0, 1200.0},
  };
  for (const auto& c : initial) {
    auto size = ws::initial_window_size(std::make_pair(1024.0, 1200.0), c.monitor);
    ASSERT_TRUE(size);
    EXPECT_NEAR(size->first, c.w, 1e-9);
    EXPECT_NEAR(size->second, c.h, 1e-9);
  }
  EXPECT_FALSE(ws::initial_window_size(std::make_pair(0.0, 1200.0), std::nullopt));
  EXPECT_FALSE(ws::initial_window_size(std::make_pair(NAN, 1200.0), std::nullopt));
  EXPECT_FALSE(ws::initial_window_size(std::nullopt, std::nullopt));

  EXPECT_EQ(ws::scaled_dimension(401, 1.5), 602u);
  EXPECT_EQ(ws::scaled_dimension(301, 1.5), 452u);
  EXPECT_EQ(ws::surface_size(800, 0), std::make_pair(1u, 1u));
  EXPECT_EQ(ws::surface_size(0, 600), std::make_pair(1u, 1u));
  EXPECT_EQ(ws::surface_size(800, 600), std::make_pair(800u, 600u));
  EXPECT_DOUBLE_EQ(ws::x11_scale_from_dpi(192.0), 2.0);
  EXPECT_DOUBLE_EQ(ws::x11_scale_from_dpi(std::nullopt), 1.0);
  EXPECT_DOUBLE_EQ(ws::x11_scale_from_dpi(-5.0), 1.0);

  Instant now{10, 0};
  EXPECT_EQ(ws::wait_timeout_ms(now, qc::instant_add_nanos(now, 500'000'000)), 500);
  EXPECT_EQ(ws::wait_timeout_ms(now, qc::instant_add_nanos(now, 1)), 1);  // rounded up
  EXPECT_EQ(ws::wait_timeout_ms(now, now), 0);
}

TEST(Prewarm, PixelSizesAndOneWorker) {
  EXPECT_EQ(prewarm_pixel_size(24, 1.5f), 36u);
  EXPECT_EQ(prewarm_pixel_size(24, 0.0f), 2u);  // 24 x 0.1 = 2.4
  EXPECT_EQ(prewarm_pixel_size(24, NAN), 2u);
  EXPECT_EQ(prewarm_pixel_size(0, 2.0f), 1u);
  EXPECT_EQ(prewarm_pixel_size(-3, 2.0f), 1u);
  EXPECT_EQ(prewarm_pixel_size(24, 1.0f), 24u);
}

namespace startup_icons {
std::vector<std::string> queued;
int registrations = 0;
bool refuse = false;
bool queue(std::string_view name, float w, float h) {
  queued.push_back(std::string(name) + "@" + std::to_string(static_cast<int>(w)) + "x" +
                   std::to_string(static_cast<int>(h)));
  return true;
}
Status register_catalogue() {
  ++registrations;
  if (refuse) return make_error_static("a different icon catalog has already been registered");
  return ok_status();
}
}  // namespace startup_icons

TEST(Prewarm, StartupQueuesNineIconsThenRegistersTheCatalogue) {
  EXPECT_TRUE(prepare_startup_icons().ok());  // no hooks: nothing to do
  set_icon_catalog_hooks({startup_icons::register_catalogue, startup_icons::queue});
  ASSERT_TRUE(prepare_startup_icons().ok());
  EXPECT_EQ(startup_icons::queued,
            (std::vector<std::string>{"deltadown@24x24", "menu@24x24", "calplural@24x24", "calsetting@24x24",
                                      "caltoday@24x24", "caltime@24x24", "resize@24x24", "zoomlock@24x24",
                                      "notifyunread@24x24"}));
  EXPECT_EQ(startup_icons::registrations, 1);
  startup_icons::refuse = true;
  auto refused = prepare_startup_icons();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "a different icon catalog has already been registered");
  set_icon_catalog_hooks({});
}

TEST(ExecutorSettings, ModeAndFrameCap) {
  EXPECT_EQ(*render_executor_mode(std::nullopt), RenderExecutorMode::Threaded);
  EXPECT_EQ(*render_executor_mode(std::string("inline")), RenderExecutorMode::Inline);
  auto bad = render_executor_mode(std::string("Inline"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "unsupported runtime DAXO_RENDER_EXECUTOR=Inline; expected inline or threaded");
  EXPECT_FALSE(render_executor_mode(std::string("")).ok());

  EXPECT_EQ(max_fps_interval(std::nullopt)->count(), 0);
  EXPECT_EQ(max_fps_interval(std::string("display"))->count(), 0);
  EXPECT_EQ(max_fps_interval(std::string("60"))->count(), 16'666'667);
  EXPECT_EQ(max_fps_interval(std::string("1"))->count(), 1'000'000'000);
  EXPECT_EQ(max_fps_interval(std::string("10000"))->count(), 100'000);
  EXPECT_EQ(max_fps_interval(std::string(" 60")).error().to_string(), "invalid DAXO_MAX_FPS= 60");
  EXPECT_EQ(max_fps_interval(std::string("abc")).error().to_string(), "invalid DAXO_MAX_FPS=abc");
  for (const char* v : {"0", "0.5", "10001", "inf", "nan"}) {
    auto r = max_fps_interval(std::string(v));
    ASSERT_FALSE(r.ok()) << v;
    EXPECT_EQ(r.error().to_string(), "DAXO_MAX_FPS must be finite and between 1 and 10000") << v;
  }
}

// ----- handler scenarios ----------------------------------------------------------------

struct Handler : ::testing::Test {
  TestClock clock;
  FakeLoop loop;
  std::shared_ptr<HostLog> host_log = std::make_shared<HostLog>();
  std::shared_ptr<WindowLog> window_log = std::make_shared<WindowLog>();
  std::shared_ptr<ExecutorLog> exec_log = std::make_shared<ExecutorLog>();
  std::shared_ptr<FakeOverlay> overlay = std::make_shared<FakeOverlay>();
  ScriptHost* host = nullptr;
  FakeWindow* last_window = nullptr;
  FakeExecutor* last_executor = nullptr;
  std::uint32_t next_window_id = 1;
  std::unique_ptr<HostDrivenApplication> app;
  std::vector<TestWidget*> widgets;
  int focusable = 2;

  void SetUp() override {
    set_native_drag_active(false);
    auto h = std::make_unique<ScriptHost>(host_log);
    host = h.get();
    host->build = [this](qc::Controller& c) {
      widgets.clear();
      auto root = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                               std::make_unique<TestWidget>("root"));
      for (int i = 0; i < focusable; ++i) {
        auto w = std::make_unique<TestWidget>("f" + std::to_string(i));
        w->focusable = true;
        w->takes_text = true;
        w->takes_key_command = true;
        widgets.push_back(w.get());
        qc::controller_add_child_widget(c, root, qc::testing::rect(-0.5f + i * 0.5f, 0, 0.4f, 0.4f),
                                        qc::testing::params(), std::move(w));
      }
    };
    RuntimeDeps deps;
    deps.now = clock.fn();
    deps.first_monitor = [] { return std::optional<ws::MonitorInfo>(ws::MonitorInfo{1920, 1080, 1.0}); };
    deps.create_window = [this](const ws::WindowAttributes& a) -> Result<std::shared_ptr<RuntimeWindow>> {
      window_log->calls.push_back("create " + a.title + " " + std::to_string(a.inner_size->first));
      auto w = std::make_shared<FakeWindow>(window_log, next_window_id++);
      last_window = w.get();
      return std::shared_ptr<RuntimeWindow>(w);
    };
    deps.create_executor = [this](const std::shared_ptr<RuntimeWindow>&,
                                  qc::Controller&) -> Result<std::unique_ptr<RenderExecutor>> {
      exec_log->created++;
      auto e = std::make_unique<FakeExecutor>(exec_log);
      last_executor = e.get();
      return std::unique_ptr<RenderExecutor>(std::move(e));
    };
    auto controller = std::make_unique<qc::Controller>(qc::ViewportMetrics{2, 2, 1});
    host->build_view(*controller, {}, 1.0f);
    app = std::make_unique<HostDrivenApplication>(std::move(h), std::move(controller), WindowRuntimeHandles{overlay, {}},
                                                  std::move(deps));
    // As the run function does: the first theme is published before the loop.
    app->published_theme = daxo_app_shared::appthemes::builtin_default_theme();
  }
  void TearDown() override { set_native_drag_active(false); }

  void resume() { app->on_resumed(loop); }
  void event(const WindowEvent& e) { app->dispatch_window_event(loop, last_window->id(), e); }
  WindowEvent key(NamedKey k, bool pressed, std::string character = {}) {
    WindowEvent e;
    e.kind = WindowEventKind::KeyboardInput;
    e.key = k;
    e.flag = pressed;
    e.character = std::move(character);
    return e;
  }
  WindowEvent mods(std::uint32_t m) {
    WindowEvent e;
    e.kind = WindowEventKind::ModifiersChanged;
    e.modifiers = m;
    return e;
  }
  WindowEvent wheel_lines(double n) {
    WindowEvent e;
    e.kind = WindowEventKind::MouseWheel;
    e.wheel_unit = ws::WheelUnit::Lines;
    e.wheel_dy = n;
    return e;
  }
  int count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
  }
};

TEST_F(Handler, ResumeSuspendResumeMakesTwoWindowsAndKeepsTheTree) {
  resume();
  EXPECT_EQ(app->windows_created, 1u);
  EXPECT_EQ(window_log->calls.front(), "create tovra.cal test 829.440000");
  EXPECT_EQ(app->controller->metrics.width_px, 800.0f);
  EXPECT_EQ(app->view_rebuilds, 1u);
  EXPECT_TRUE(app->first_frame_shown);
  EXPECT_EQ(window_log->first_shows, 1);
  const std::size_t nodes = app->controller->nodes.size();
  EXPECT_EQ(nodes, 3u);

  app->on_suspended(loop);
  EXPECT_FALSE(app->window);
  EXPECT_FALSE(app->executor);
  EXPECT_FALSE(app->first_frame_shown);
  EXPECT_EQ(app->controller->nodes.size(), nodes);  // the tree survives

  resume();
  EXPECT_EQ(app->windows_created, 2u);
  EXPECT_EQ(exec_log->created, 2);
  EXPECT_EQ(count(host_log->calls, "opened"), 2);
  EXPECT_EQ(app->view_rebuilds, 2u);
  EXPECT_EQ(host_log->calls[0], "resume");
  EXPECT_EQ(count(host_log->calls, "suspend"), 1);
  EXPECT_EQ(count(host_log->calls, "close"), 1);

  // A resume with window and executor in place: no window, no executor, no
  // rebuild, one frame request.
  const std::uint64_t requests = app->frame_requests;
  resume();
  EXPECT_EQ(app->windows_created, 2u);
  EXPECT_EQ(exec_log->created, 2);
  EXPECT_EQ(app->view_rebuilds, 2u);
  EXPECT_EQ(app->frame_requests, requests + 1);
}

// Host synchronisation, step by step on one window: what the host is given,
// how many update passes and view builds an answer costs, whether the theme
// is published (a sentinel variant in the store shows it) and whether a
// frame is requested. The published theme carries over between steps. A
// theme holding a NaN never equals itself, so its second pass publishes and
// builds again.
TEST_F(Handler, HostSyncUpdatesPublishesAndRequestsFramesAsTheAnswerAsks) {
  namespace themes = daxo_app_shared::appthemes;
  resume();
  app->controller->metrics = qc::ViewportMetrics{1000, 500, 2.0f};
  last_window->maximized = true;
  app->always_on_top = true;

  ThemeSnapshot nan_theme = themes::builtin_default_theme();
  nan_theme.accent.r = std::nanf("");

  struct Step {
    const char* name;
    bool dirty;
    std::optional<ThemeSnapshot> theme;
    std::uint8_t dark;
    bool rebuild;
    bool relayout;  // the update marks layout dirty
    int updates, builds;
    bool published, frame;
  };
  const std::vector<Step> steps = {
      {"quiet host, nothing owed", false, std::nullopt, 0, false, false, 0, 0, false, false},
      {"same theme, no rebuild", true, std::nullopt, 0, false, false, 1, 0, false, false},
      {"same theme, layout changed", true, std::nullopt, 0, false, true, 1, 0, false, true},
      {"no theme, dark variant", true, std::nullopt, 1, false, false, 2, 1, true, true},
      {"dark again", true, std::nullopt, 1, false, false, 1, 0, false, false},
      {"dark again with a rebuild", true, std::nullopt, 1, true, false, 2, 2, false, true},
      {"host theme with a NaN", true, nan_theme, 0, false, false, 2, 2, true, true},
      {"the same NaN theme", true, nan_theme, 0, false, false, 2, 2, true, true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    host->on_update = [&st](qc::Controller& c, const FrameInfo&) {
      if (st.relayout) qc::controller_mark_layout_dirty(c, c.roots.front());
      return HostUpdate{st.theme, st.dark, st.rebuild};
    };
    themes::publish_theme_snapshot(themes::builtin_default_theme(), 77);
    const int updates = host_log->updates;
    const std::uint64_t builds = app->view_rebuilds;
    const std::uint64_t requests = app->frame_requests;
    app->host_update = st.dirty;
    app->host_sync_main_window();
    EXPECT_EQ(host_log->updates - updates, st.updates);
    EXPECT_EQ(app->view_rebuilds - builds, static_cast<std::uint64_t>(st.builds));
    EXPECT_EQ(themes::current_theme_variant() != 77, st.published);
    EXPECT_EQ(app->frame_requests != requests, st.frame);
    EXPECT_FALSE(app->host_update);
  }
  // The dark step published the built-in dark snapshot with its variant.
  host->on_update = [](qc::Controller&, const FrameInfo&) { return HostUpdate{std::nullopt, 1, false}; };
  app->host_update = true;
  app->host_sync_main_window();
  EXPECT_TRUE(themes::current_theme() == themes::builtin_dark_theme());
  EXPECT_EQ(themes::current_theme_variant(), 1);

  // The update input: logical size, scale, four zeros, the window's flags.
  ASSERT_FALSE(host->update_inputs.empty());
  const FrameInfo& in = host->update_inputs.back();
  EXPECT_EQ(in.width, 500.0f);
  EXPECT_EQ(in.height, 250.0f);
  EXPECT_EQ(in.scale, 2.0f);
  for (float r : in.reserved) EXPECT_EQ(r, 0.0f);
  EXPECT_TRUE(in.maximized);
  EXPECT_TRUE(in.always_on_top);
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
}

// The host's update, its view build and the overlay pass run under the
// window's render context (the fake executor's is 88); the caller's context
// comes back afterwards, also when the host answers nothing. Without an
// executor the caller's context stays.
TEST_F(Handler, HostSyncRunsUnderTheWindowsRenderContext) {
  resume();
  ASSERT_TRUE(app->executor);
  std::vector<std::uint64_t> seen;
  host->on_update = [&seen](qc::Controller&, const FrameInfo&) {
    seen.push_back(renderer::current_render_context_id());
    return HostUpdate{std::nullopt, 0, true};  // asks a view build
  };
  host->build = [&seen](qc::Controller&) { seen.push_back(renderer::current_render_context_id()); };
  const renderer::RenderContextScope caller(7);
  app->host_update = true;
  app->host_sync_main_window();
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{88, 88, 88, 88}));  // two passes, two builds
  EXPECT_EQ(renderer::current_render_context_id(), 7u);
  app->host_update = false;
  app->host_sync_main_window();  // a quiet host: nothing runs
  EXPECT_EQ(renderer::current_render_context_id(), 7u);

  seen.clear();
  app->on_suspended(loop);
  ASSERT_FALSE(app->executor);
  app->host_update = true;
  app->host_sync_main_window();
  ASSERT_FALSE(seen.empty());
  for (std::uint64_t id : seen) EXPECT_EQ(id, 7u);
  EXPECT_EQ(renderer::current_render_context_id(), 7u);
}

TEST_F(Handler, FailedWindowCreationEndsTheLoopWithTheError) {
  app->deps.create_window = [](const ws::WindowAttributes&) -> Result<std::shared_ptr<RuntimeWindow>> {
    return make_error_static("no display");
  };
  resume();
  EXPECT_TRUE(loop.exited);
  ASSERT_TRUE(app->exit_error());
  EXPECT_EQ(app->exit_error()->to_string(), "failed to create application window: no display");
}

TEST_F(Handler, PrepareWaitSleepsUntilTheHostDeadlineThenRequestsAFrame) {
  // Not ready: wait, nothing scheduled, no host call.
  resume();
  last_executor->is_ready = false;
  const int updates = host_log->updates;
  app->prepare_wait(loop);
  EXPECT_FALSE(loop.until);
  EXPECT_EQ(host_log->updates, updates);

  last_executor->is_ready = true;
  const Instant deadline = qc::instant_add_nanos(clock.t, 500'000'000);
  host->deadline = deadline;
  app->prepare_wait(loop);
  ASSERT_TRUE(loop.until);
  EXPECT_EQ(*loop.until, deadline);

  clock.t = deadline;
  const int requests = exec_log->frame_requests;
  app->prepare_wait(loop);
  EXPECT_GT(exec_log->frame_requests, requests);  // the host is due

  // Settled and nothing pending: wait with no deadline.
  host->deadline.reset();
  app->prepare_wait(loop);
  EXPECT_FALSE(loop.until);
}

TEST_F(Handler, WheelGlideSpreadsNotchesOverTheirRemainingTime) {
  resume();
  const Instant t0 = clock.t;
  event(wheel_lines(1));  // one notch: -0.12
  EXPECT_NEAR(app->glide_distance, -0.12f, 1e-7);
  app->prepare_wait(loop);
  ASSERT_TRUE(loop.until);
  EXPECT_EQ(*loop.until, qc::instant_add_nanos(t0, 16'666'667));

  float moved = 0;
  auto step_to = [&](std::uint64_t ms_from_t0) {
    clock.t = qc::instant_add_nanos(t0, ms_from_t0 * 1'000'000ull);
    host_log->scrolls.clear();
    app->prepare_wait(loop);
    for (float s : host_log->scrolls) moved += s;
  };
  step_to(17);
  EXPECT_NEAR(moved, -0.12f * 17.0f / 140.0f, 1e-4);
  step_to(34);
  step_to(51);
  step_to(70);
  event(wheel_lines(1));  // a second notch 70 ms after the first
  const float remaining = app->glide_distance;
  EXPECT_NEAR(moved + remaining, -0.24f, 1e-5);
  ASSERT_TRUE(app->glide_end);
  EXPECT_EQ(*app->glide_end, qc::instant_add_nanos(clock.t, 140'000'001));
  for (std::uint64_t ms = 87; ms <= 230; ms += 17) step_to(ms);
  EXPECT_NEAR(moved, -0.24f, 1e-5);
  EXPECT_FLOAT_EQ(app->glide_distance, 0.0f);
  app->prepare_wait(loop);
  EXPECT_FALSE(loop.until);  // the glide is over
}

TEST_F(Handler, PixelWheelFlingClampsItsStepAndCutsOffWithGlide) {
  resume();
  WindowEvent e;
  e.kind = WindowEventKind::MouseWheel;
  e.wheel_unit = ws::WheelUnit::Pixels;
  e.wheel_dy = -30;  // 30 px towards the user on a 600 px window
  event(e);
  const float d = 2.0f * 30.0f / 600.0f;
  EXPECT_NEAR(host_log->scrolls.back(), d, 1e-7);
  EXPECT_NEAR(app->fling_velocity, d * 0.65f, 1e-7);
  ASSERT_TRUE(app->fling_step_at);

  // A frame 2 s later advances the fling by 0.25 s only.
  const float v = app->fling_velocity;
  host_log->scrolls.clear();
  clock.advance_ms(2000);
  app->run_main_window_frame();
  ASSERT_FALSE(host_log->scrolls.empty());
  const double ln = std::log(std::pow(0.92, 60.0));
  EXPECT_NEAR(host_log->scrolls.front(), v * std::expm1(0.25 * ln) / ln, 1e-6);

  // With the glide flag the cut-off is 0.000275: a velocity between it and
  // 0.0005 ends the fling but stays stored.
  host->scroll_answer = ScrollOutcome::make(true, false, true);
  app->glide = true;
  app->fling_velocity = 0.0004f / static_cast<float>(std::pow(std::pow(0.92, 60.0 * 0.1), 0.72));
  app->fling_step_at = clock.t;
  clock.advance_ms(100);
  app->run_main_window_frame();
  EXPECT_NEAR(app->fling_velocity, 0.0004f, 2e-6);
  EXPECT_FALSE(app->fling_step_at);
  EXPECT_FALSE(app->glide);

  // A scroll that does not move stops the fling.
  host->scroll_answer = ScrollOutcome::none_taken();
  app->fling_velocity = 0.01f;
  app->run_main_window_frame();
  EXPECT_EQ(app->fling_velocity, 0.0f);
}

TEST_F(Handler, FlingFollowsTheScrollTargetWhileItIsShown) {
  resume();
  qc::Controller& c = *app->controller;
  auto [list_id, list] = qc::testing::mount(c, c.roots.front(), qc::testing::rect(0, 0, 1, 1),
                                            std::make_unique<qc::testing::TestScrollList>());
  c.last_scrolled = list_id;
  auto fling_frame = [&](float v) {
    app->fling_velocity = v;
    app->fling_step_at = clock.t;
    clock.advance_ms(16);
    host_log->scrolls.clear();
    app->run_main_window_frame();
  };

  // The target takes the step; the host is not offered it.
  fling_frame(0.01f);
  EXPECT_EQ(list->drag_count, 1);
  EXPECT_NE(list->offset, 0.0f);
  EXPECT_TRUE(host_log->scrolls.empty());
  EXPECT_GT(app->fling_velocity, 0.0f);

  // A target that takes nothing hands the step to the host.
  list->refuse = true;
  fling_frame(0.01f);
  EXPECT_EQ(host_log->scrolls.size(), 1u);
  list->refuse = false;

  // A hidden target (here through its parent) stops the fling; nobody scrolls.
  qc::controller_set_visible(c, c.roots.front(), false);
  const float offset = list->offset;
  fling_frame(0.01f);
  EXPECT_EQ(app->fling_velocity, 0.0f);
  EXPECT_EQ(list->offset, offset);
  EXPECT_TRUE(host_log->scrolls.empty());

  // Shown again, the target takes a scroll directly; an unknown id takes nothing.
  qc::controller_set_visible(c, c.roots.front(), true);
  EXPECT_EQ(scroll_widget_by_if_shown(c, list_id, 0.0f).first(), 1);
  EXPECT_EQ(scroll_widget_by_if_shown(c, 9999, 0.1f).bits, 0u);
}

TEST_F(Handler, OverlayPassRunsOnceAFrameWhileOverlaysAreOpen) {
  resume();
  auto frame = [&] {
    clock.advance_ms(16);
    app->run_main_window_frame();
  };
  overlay->passes = 0;
  frame();
  EXPECT_EQ(overlay->passes, 0);  // nothing queued, nothing open

  overlay->pending = true;  // queued commands run in the frame
  frame();
  EXPECT_EQ(overlay->passes, 1);

  overlay->open = true;  // an open overlay is passed every frame, once
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(overlay->passes, 4);
  app->host_update = true;  // host sync runs the pass: not again in the same frame
  frame();
  EXPECT_EQ(overlay->passes, 5);

  overlay->open = false;
  frame();
  EXPECT_EQ(overlay->passes, 5);
}

TEST_F(Handler, SettleRuleKeepsFramesFor16msThenOneLastFrame) {
  resume();
  app->scene_changed = true;
  app->scene_change_at = clock.t;
  clock.advance_ms(10);
  int requests = exec_log->frame_requests;
  app->run_main_window_frame();
  EXPECT_TRUE(app->scene_changed);
  EXPECT_GT(exec_log->frame_requests, requests);
  clock.advance_ms(7);  // 17 ms after the change
  requests = exec_log->frame_requests;
  app->run_main_window_frame();
  EXPECT_FALSE(app->scene_changed);
  EXPECT_EQ(exec_log->settles, 1);
  EXPECT_EQ(exec_log->frame_requests, requests + 1);  // the one last frame
  requests = exec_log->frame_requests;
  app->run_main_window_frame();
  EXPECT_EQ(exec_log->frame_requests, requests);  // then quiet
}

TEST_F(Handler, FocusTraversalOrders) {
  resume();
  qc::Controller& c = *app->controller;
  EXPECT_TRUE(focus_traversal(c, false));
  EXPECT_EQ(c.focused, widgets[0]->mounted_id);
  EXPECT_TRUE(focus_traversal(c, false));
  EXPECT_EQ(c.focused, widgets[1]->mounted_id);
  EXPECT_TRUE(focus_traversal(c, false));
  EXPECT_EQ(c.focused, widgets[0]->mounted_id);  // wraps

  qc::controller_clear_focus(c);
  EXPECT_TRUE(focus_traversal(c, true));
  EXPECT_EQ(c.focused, widgets[1]->mounted_id);  // reversed: the last

  // Tab goes to the overlay first; outside an overlay it moves the focus back with Shift.
  event(mods(ws::kModShift));
  event(key(NamedKey::Tab, true));
  EXPECT_EQ(overlay->directions.back(), 0);
  EXPECT_EQ(c.focused, widgets[0]->mounted_id);
}

TEST(HandlerFocus, OneFocusableWidgetKeepsTheFocus) {
  qc::Controller c(qc::ViewportMetrics{800, 600, 1});
  auto root = qc::controller_insert_widget(c, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                                           std::make_unique<TestWidget>("root"));
  auto w = std::make_unique<TestWidget>("only");
  w->focusable = true;
  auto id = qc::controller_add_child_widget(c, root, qc::testing::rect(0, 0, 1, 1), qc::testing::params(),
                                            std::move(w));
  EXPECT_TRUE(focus_traversal(c, false));
  EXPECT_EQ(c.focused, id);
  focus_traversal(c, false);
  EXPECT_EQ(c.focused, id);
  focus_traversal(c, true);
  EXPECT_EQ(c.focused, id);
  qc::Controller empty(qc::ViewportMetrics{800, 600, 1});
  EXPECT_FALSE(focus_traversal(empty, false));
}

TEST_F(Handler, KeyboardShortcutsTextAndOverlayKeys) {
  resume();
  focus_traversal(*app->controller, false);
  TestWidget* w = widgets[0];
  event(mods(ws::kModControl | ws::kModShift));
  event(key(NamedKey::None, true, "z"));
  event(key(NamedKey::None, true, "\xd1\x84"));  // Control + a Cyrillic letter: nothing
  WindowEvent text;
  text.kind = WindowEventKind::Text;
  text.text = "1";  // typed with Control held: dropped
  event(text);
  event(mods(ws::kModShift));
  event(key(NamedKey::Home, true));
  event(key(NamedKey::Enter, true));
  event(mods(0));
  event(key(NamedKey::None, true, " "));
  text.text = " ";  // the space bar's text: the key already went through
  event(text);
  text.text = "Hi \xc3\xa9\xe2\x82\xac";
  event(text);
  EXPECT_EQ(w->key_commands, (std::vector<std::uint8_t>{22, 15, 2, 3}));
  EXPECT_EQ(w->inserted, (std::vector<std::string>{"Hi \xc3\xa9\xe2\x82\xac"}));

  // Released arrows move the overlay focus when the focus takes no text;
  // a key whose press the focused widget used (an arrow, Escape) does
  // nothing more on its release.
  overlay->open = true;
  event(key(NamedKey::ArrowDown, false));
  EXPECT_EQ(overlay->directions.back(), 1);
  const std::size_t moves = overlay->directions.size();
  event(key(NamedKey::ArrowRight, true));
  event(key(NamedKey::ArrowRight, false));
  EXPECT_EQ(w->key_commands.back(), 6);
  EXPECT_EQ(overlay->directions.size(), moves);
  event(key(NamedKey::Escape, true));
  event(key(NamedKey::Escape, false));
  EXPECT_EQ(w->key_commands.back(), 4);
  EXPECT_EQ(overlay->dismissed, 0);
  // Escape that the widget leaves closes the topmost overlay on release,
  // also while the focused widget takes text (its arrows stay its own).
  w->takes_key_command = false;
  w->accepts_text = true;
  const std::size_t directions = overlay->directions.size();
  event(key(NamedKey::ArrowDown, false));
  EXPECT_EQ(overlay->directions.size(), directions);
  event(key(NamedKey::Escape, true));
  EXPECT_EQ(overlay->dismissed, 0);
  event(key(NamedKey::Escape, false));
  EXPECT_EQ(overlay->dismissed, 1);
  EXPECT_EQ(host->escapes, 0);  // the overlay took it
  w->accepts_text = false;
  // With no overlay open the host is offered the key (to close a side
  // panel); pressing it offers nothing.
  overlay->open = false;
  host->take_escape = true;
  event(key(NamedKey::Escape, true));
  EXPECT_EQ(host->escapes, 0);
  event(key(NamedKey::Escape, false));
  EXPECT_EQ(host->escapes, 1);
  EXPECT_EQ(overlay->dismissed, 1);
}

TEST_F(Handler, TwoEqualOcclusionEventsChangeOnce) {
  resume();
  WindowEvent e;
  e.kind = WindowEventKind::Occluded;
  e.flag = true;
  event(e);
  event(e);
  EXPECT_EQ(exec_log->visibility_changes, 1);
  EXPECT_FALSE(last_executor->visible());
  e.flag = false;
  event(e);
  EXPECT_TRUE(last_executor->visible());
  EXPECT_EQ(exec_log->visibility_changes, 2);
}

TEST_F(Handler, WakeDrainRunsJobsPostedByJobsInTheSameDrain) {
  resume();
  std::vector<int> order;
  native_services::post_to_ui_thread([&order] {
    order.push_back(1);
    native_services::post_to_ui_thread([&order] { order.push_back(2); });
  });
  const int updates = host_log->updates;
  app->handle_runtime_event(loop, RuntimeUserEvent::wake());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(native_services::pending_ui_jobs(), 0u);
  EXPECT_FALSE(wake_pending());
  EXPECT_EQ(host_log->updates, updates + 1);  // the host syncs after a wake
}

TEST_F(Handler, RenderNoticesAreRoutedById) {
  resume();
  app->handle_runtime_event(loop, RuntimeUserEvent::render_completion(5));
  EXPECT_EQ(exec_log->drains, 0);
  EXPECT_EQ(app->other_render_notices, 1u);
  EXPECT_EQ(app->last_other_render_notice, 5u);
  app->handle_runtime_event(loop, RuntimeUserEvent::render_completion(77));
  EXPECT_EQ(exec_log->drains, 1);
  EXPECT_EQ(app->other_render_notices, 1u);
  const std::uint64_t layout_gen = app->controller->structure_generation;
  app->handle_runtime_event(loop, RuntimeUserEvent::render_context(true, 1234));
  EXPECT_FALSE(app->host_update);
  app->handle_runtime_event(loop, RuntimeUserEvent::render_context(true, 88));
  EXPECT_TRUE(app->host_update || app->controller->structure_generation != layout_gen);
  EXPECT_TRUE(app->controller->needs_layout);
}

TEST_F(Handler, WindowRequests) {
  auto request = [&](std::uint8_t kind, std::uint8_t edge = 0, std::uint32_t w = 0, std::uint32_t h = 0) {
    app->handle_runtime_event(
        loop, RuntimeUserEvent::window(std::make_shared<const NativeWindowRequest>(NativeWindowRequest{kind, edge, w, h})));
  };
  resume();
  window_log->calls.clear();
  request(9);
  request(2);
  request(3);
  request(5, 0, 0, 300);
  request(4);
  request(4);
  EXPECT_EQ(window_log->calls, (std::vector<std::string>{"minimize", "maximize", "unminimize", "unmaximize",
                                                          "size 1x300", "above", "normal"}));
  EXPECT_FALSE(app->always_on_top);

  // A move needs the left button down; it arms the drag, whose release is no click.
  window_log->calls.clear();
  request(6);
  EXPECT_TRUE(window_log->calls.empty());
  WindowEvent move;
  move.kind = WindowEventKind::CursorMoved;
  move.x = 200;
  move.y = 300;
  event(move);
  WindowEvent press;
  press.kind = WindowEventKind::MouseInput;
  press.button = ws::MouseButton::Left;
  press.flag = true;
  event(press);
  request(7, 4);
  EXPECT_EQ(window_log->calls, (std::vector<std::string>{"resize 3"}));
  EXPECT_TRUE(native_drag_active());
  const int activations = widgets[0]->activate_count;
  press.flag = false;
  event(press);
  EXPECT_FALSE(native_drag_active());
  EXPECT_EQ(widgets[0]->activate_count, activations);

  // A refused start leaves the flag clear.
  last_window->refuse = true;
  press.flag = true;
  event(press);
  request(6);
  EXPECT_FALSE(native_drag_active());

  // The window manager kept the release: a move with the button up ends the drag.
  last_window->refuse = false;
  request(6);
  EXPECT_TRUE(native_drag_active());
  move.left_down = false;
  event(move);
  EXPECT_FALSE(native_drag_active());

  // Kind 0 ends the loop even while suspended; other kinds are dropped then.
  app->on_suspended(loop);
  request(2);
  EXPECT_FALSE(loop.exited);
  request(0);
  EXPECT_TRUE(loop.exited);
}

TEST_F(Handler, ResizeOnWaylandRunsTheFrameInsideTheEvent) {
  resume();
  last_window->wayland = true;
  last_window->width = 1000;
  last_window->height = 700;
  const int frames = exec_log->frames_run;
  WindowEvent e;
  e.kind = WindowEventKind::Resized;
  e.width = 1000;
  e.height = 700;
  event(e);
  EXPECT_EQ(exec_log->frames_run, frames + 1);
  EXPECT_EQ(app->controller->metrics.width_px, 1000.0f);

  // On X11 several resizes before the redraw request one frame.
  last_window->wayland = false;
  const int redraws = loop.redraws;
  event(e);
  event(e);
  EXPECT_EQ(loop.redraws, redraws + 1);
}

}  // namespace
}  // namespace daxo::quorrel_app::runtime

namespace daxo::quorrel_app::runtime {
namespace {

// The loop's view of a real overlay runtime: a queued open shows as pending
// work until the frame pass mounts it; Escape's dismissal closes it at the
// next pass; with nothing open there is nothing to dismiss.
TEST(WindowOverlay, DrivesTheWindowsOverlayRuntime) {
  namespace ov = daxo::quorrel_overlay::runtime;
  WindowRuntimeHandles handles = make_window_runtime_handles();
  qc::Controller controller(qc::ViewportMetrics{2.0f, 2.0f, 1.0f});
  qc::controller_insert_widget(controller, std::nullopt, qc::testing::rect(0, 0, 2, 2), qc::testing::params(),
                               std::make_unique<qc::testing::TestWidget>("root"));
  OverlayRuntime& overlay = *handles.overlay;
  EXPECT_FALSE(overlay.has_pending_commands());
  EXPECT_TRUE(overlay.stack_empty());
  EXPECT_FALSE(overlay.dismiss_topmost());

  ov::OverlaySpec spec;
  spec.placement = ov::Placement::rect({0, 0}, {200, 100});
  spec.dismissible = true;
  const ov::OverlayId id = ov::overlay_open(handles.overlay_handles, spec, ov::DialogOptions{});
  EXPECT_TRUE(overlay.has_pending_commands());
  overlay.frame_pass(controller);
  EXPECT_FALSE(overlay.has_pending_commands());
  EXPECT_FALSE(overlay.stack_empty());
  EXPECT_TRUE(overlay.has_open());
  EXPECT_TRUE(ov::overlay_is_open(handles.overlay_handles, id));
  // No key handler on a plain overlay: navigation is not taken.
  EXPECT_FALSE(overlay.focus_navigate(controller, 1));

  EXPECT_TRUE(overlay.dismiss_topmost());
  overlay.frame_pass(controller);
  EXPECT_TRUE(overlay.stack_empty());
  EXPECT_FALSE(overlay.has_open());
}

}  // namespace
}  // namespace daxo::quorrel_app::runtime

// ----- touch, long tap and the input method ------------------------------------------

namespace daxo::quorrel_app::runtime {
namespace {

// On the 800 x 600 fake window the first widget spans x 120..280, y 240..360.
class Touch : public Handler {
 protected:
  void finger(TouchPhase phase, double x, double y) {
    WindowEvent e;
    e.kind = WindowEventKind::Touch;
    e.touch_phase = phase;
    e.x = x;
    e.y = y;
    event(e);
  }
  void down(double x, double y) { finger(TouchPhase::Started, x, y); }
  void move(double x, double y) { finger(TouchPhase::Moved, x, y); }
  void up(double x, double y) { finger(TouchPhase::Ended, x, y); }
};

TEST_F(Touch, VerticalTravelDecidesWhenThePressedWidgetIsAskedToScroll) {
  resume();
  TestWidget* w = widgets[0];
  w->take_press = true;
  w->yields_scroll = true;
  down(200, 300);
  EXPECT_EQ(w->press_count, 1);
  move(200, 309);  // 9 px: still a press
  EXPECT_EQ(w->cancel_count, 0);
  EXPECT_FALSE(app->drag_scroll);
  EXPECT_TRUE(host_log->scrolls.empty());
  move(200, 310);  // 10 px: the widget yields, the drag scrolls
  EXPECT_EQ(w->cancel_count, 1);
  EXPECT_TRUE(app->drag_scroll);
  ASSERT_EQ(host_log->scrolls.size(), 1u);
  EXPECT_NEAR(host_log->scrolls[0], -2.0f * 1.0f / 600.0f, 1e-7);  // one pixel since the last sample
  up(200, 310);
  EXPECT_EQ(w->activate_count, 0);  // a scroll is no tap

  // A widget that keeps its press keeps the drag: no scroll.
  host_log->scrolls.clear();
  w->yields_scroll = false;
  down(200, 300);
  move(200, 330);
  EXPECT_FALSE(app->drag_scroll);
  EXPECT_TRUE(host_log->scrolls.empty());
  up(200, 330);
}

TEST_F(Touch, TapOnlyBelow18PixelsOfTravelAndNeverWhenCancelled) {
  resume();
  TestWidget* w = widgets[0];
  w->take_activate = true;
  struct Case {
    double dx;
    TouchPhase end;
    int taps;
  } cases[] = {{17, TouchPhase::Ended, 1}, {18, TouchPhase::Ended, 0}, {0, TouchPhase::Cancelled, 0}};
  for (const Case& c : cases) {
    const int before = w->activate_count;
    down(150, 300);
    move(150 + c.dx, 300);
    finger(c.end, 150 + c.dx, 300);
    EXPECT_EQ(w->activate_count - before, c.taps) << c.dx;
    EXPECT_FALSE(app->touch_active);
    EXPECT_FALSE(app->touch.known);
  }
}

// Press, slide, release, by the left button and by a finger: the click goes
// only to the widget the press went to, released over it (f0 spans x
// 120..280, f1 320..480, y 240..360, on the root). A button takes its press
// and leaves the release to the tap; other widgets only tap.
TEST_F(Touch, AClickOrTapActivatesOnlyThePressedWidgetReleasedOverIt) {
  resume();
  qc::Controller& c = *app->controller;
  auto* root = static_cast<TestWidget*>(c.widget(c.roots.front()));
  auto mouse = [&](WindowEventKind kind, double x, double y, bool down) {
    WindowEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.left_down = down;
    e.button = ws::MouseButton::Left;
    e.flag = down;
    event(e);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> path;  // press, moves..., release
    int f0, f1;
  } mouse_cases[] = {
      {"on f0", {{200, 300}, {205, 300}}, 1, 0},
      {"f0 to f1", {{200, 300}, {300, 300}, {400, 300}}, 0, 0},
      {"f0 out to f1 and back", {{200, 300}, {400, 300}, {250, 310}}, 1, 0},
      {"f0 to the root", {{200, 300}, {300, 300}}, 0, 0},
      {"the root to f1", {{300, 300}, {400, 300}}, 0, 0},
  };
  for (const bool button_like : {false, true}) {
    for (TestWidget* w : widgets) {
      w->take_activate = true;
      w->take_press = button_like;
      w->takes_release = !button_like;
    }
    for (const Case& k : mouse_cases) {
      const std::string what = std::string(k.name) + (button_like ? " (button)" : "");
      const int f0 = widgets[0]->activate_count, f1 = widgets[1]->activate_count, r = root->activate_count;
      mouse(WindowEventKind::CursorMoved, k.path.front().first, k.path.front().second, false);
      mouse(WindowEventKind::MouseInput, k.path.front().first, k.path.front().second, true);
      for (const auto& [x, y] : k.path) mouse(WindowEventKind::CursorMoved, x, y, true);
      mouse(WindowEventKind::MouseInput, k.path.back().first, k.path.back().second, false);
      EXPECT_EQ(widgets[0]->activate_count - f0, k.f0) << what;
      EXPECT_EQ(widgets[1]->activate_count - f1, k.f1) << what;
      // The root is tapped only where it was pressed and released.
      EXPECT_EQ(root->activate_count - r, 0) << what;
      EXPECT_FALSE(c.pressed) << what;
    }
  }
  // A finger's tap (under 18 px of travel) follows the same rule.
  const Case touch_cases[] = {
      {"on f0", {{270, 300}, {275, 300}}, 1, 0},
      {"off f0's edge", {{270, 300}, {285, 300}}, 0, 0},
      {"off f0's edge and back", {{270, 300}, {285, 300}, {276, 300}}, 1, 0},
  };
  for (const bool button_like : {false, true}) {
    for (TestWidget* w : widgets) {
      w->take_press = button_like;
      w->takes_touch_release = !button_like;
    }
    for (const Case& k : touch_cases) {
      const std::string what = std::string(k.name) + (button_like ? " (button)" : "");
      const int f0 = widgets[0]->activate_count, r = root->activate_count;
      down(k.path.front().first, k.path.front().second);
      for (const auto& [x, y] : k.path) move(x, y);
      up(k.path.back().first, k.path.back().second);
      EXPECT_EQ(widgets[0]->activate_count - f0, k.f0) << what;
      EXPECT_EQ(root->activate_count - r, 0) << what;
    }
  }
  EXPECT_EQ(widgets[1]->activate_count, 0);
  // A press on the root released on it still taps it.
  mouse(WindowEventKind::CursorMoved, 300, 100, false);
  mouse(WindowEventKind::MouseInput, 300, 100, true);
  mouse(WindowEventKind::MouseInput, 305, 100, false);
  EXPECT_EQ(root->activate_count, 1);
}

TEST_F(Touch, DragSamplesAndTheFlingReleaseWindow) {
  resume();
  down(200, 300);
  clock.advance_ms(10);
  move(200, 320);  // 20 px in 10 ms
  const float d1 = -2.0f * 20.0f / 600.0f;
  const float v1 = d1 / 0.01f * 0.075f * 0.65f;
  EXPECT_NEAR(app->fling_velocity, v1, 1e-5);
  clock.advance_ms(1);
  move(200, 321);  // 1 ms later: the sample is taken over 1/240 s
  const float d2 = -2.0f / 600.0f;
  const float v2 = d2 * 240.0f * 0.075f * 0.65f + v1 * 0.35f;
  EXPECT_NEAR(app->fling_velocity, v2, 1e-5);
  up(200, 321);
  EXPECT_TRUE(app->fling_step_at);  // released at once: the fling starts
  EXPECT_NEAR(app->fling_velocity, v2, 1e-5);

  // Release after the last move, with the travel and velocity set as given.
  struct Case {
    std::uint64_t after_ms;
    double travel;
    float velocity;
    TouchPhase end;
    bool flings;
  } cases[] = {
      {100, 20, 0.05f, TouchPhase::Ended, true},   {150, 20, 0.05f, TouchPhase::Ended, false},
      {100, 17, 0.05f, TouchPhase::Ended, false},  {100, 20, 0.04f, TouchPhase::Ended, false},
      {0, 20, 0.05f, TouchPhase::Cancelled, false},
  };
  for (const Case& c : cases) {
    app->fling_velocity = 0.0f;
    down(200, 300);
    clock.advance_ms(5);
    move(200, 300 + c.travel);
    app->fling_velocity = c.velocity;
    clock.advance_ms(c.after_ms);
    finger(c.end, 200, 300 + c.travel);
    EXPECT_EQ(app->fling_step_at.has_value(), c.flings) << c.after_ms << " " << c.travel << " " << c.velocity;
    EXPECT_EQ(app->fling_velocity != 0.0f, c.flings) << c.after_ms << " " << c.travel;
  }
}

TEST_F(Touch, LongTapWakesAt420msSelectsAndResetsTheTouch) {
  resume();
  TestWidget* w = widgets[0];
  w->takes_long = true;
  w->take_press = true;
  const Instant start = clock.t;
  down(200, 300);
  app->prepare_wait(loop);
  ASSERT_TRUE(loop.until);
  EXPECT_EQ(*loop.until, qc::instant_add_nanos(start, 420'000'000));
  clock.advance_ms(419);
  app->prepare_wait(loop);
  EXPECT_EQ(w->long_press_count, 0);
  clock.advance_ms(1);
  app->prepare_wait(loop);
  EXPECT_EQ(w->long_press_count, 1);
  EXPECT_EQ(overlay->selection_menus, 1);
  EXPECT_EQ(app->controller->focused, w->mounted_id);
  EXPECT_FALSE(app->touch_active);
  EXPECT_EQ(w->cancel_count, 1);  // the press ends without a click
  const int releases = w->release_count;
  up(200, 300);  // the touch was reset: no release, no tap
  EXPECT_EQ(w->release_count, releases);
  EXPECT_EQ(w->activate_count, 0);

  // Elsewhere the long tap focuses the widget under the finger; no menu.
  TestWidget* other = widgets[1];
  other->take_secondary = true;
  down(400, 300);
  clock.advance_ms(420);
  app->prepare_wait(loop);
  EXPECT_EQ(app->controller->focused, other->mounted_id);
  EXPECT_EQ(overlay->selection_menus, 1);
  up(400, 300);
}

TEST_F(Touch, LongTapSlopDragScrollAndMissingPress) {
  resume();
  TestWidget* w = widgets[0];
  w->takes_long = true;
  struct Case {
    double dx;
    int fires;
  } cases[] = {{18.0, 1}, {18.1, 0}};
  for (const Case& c : cases) {
    const int before = w->long_press_count;
    down(150, 300);
    move(150 + c.dx, 300);
    move(150, 300);  // back at the start: a cancelled candidate stays cancelled
    clock.advance_ms(420);
    app->prepare_wait(loop);
    EXPECT_EQ(w->long_press_count - before, c.fires) << c.dx;
    up(150, 300);
  }

  // A touch that became a scroll never fires.
  down(200, 300);
  move(200, 330);
  move(200, 300);
  ASSERT_TRUE(app->drag_scroll);
  clock.advance_ms(2000);
  app->prepare_wait(loop);
  EXPECT_EQ(w->long_press_count, 1);
  EXPECT_FALSE(loop.until);
  up(200, 300);

  // No press position: the touch is reset and nothing else happens.
  down(200, 300);
  app->press.known = false;
  clock.advance_ms(420);
  app->check_long_tap();
  EXPECT_EQ(w->long_press_count, 1);
  EXPECT_FALSE(app->touch_active);
  EXPECT_FALSE(app->controller->focused);
}

TEST(InputMethodArea, RoundingAndZeroSize) {
  struct Case {
    qc::LayoutRect area;
    double w, h;
    std::array<std::int32_t, 4> px;
  } cases[] = {
      {{{0, 0}, {0, 0}}, 800, 600, {400, 300, 1, 1}},             // zero size: 1 x 1
      {{{-0.5f, 0.5f}, {0.25f, 0.1f}}, 800, 600, {150, 135, 100, 30}},
      {{{0, 0}, {0, 0}}, 801, 601, {401, 301, 1, 1}},             // halves away from zero
      {{{0, 0}, {0.001f, 0.001f}}, 800, 600, {400, 300, 1, 1}},   // a sliver rounds up
  };
  for (const Case& c : cases) EXPECT_EQ(ime_area_pixels(c.area, c.w, c.h), c.px);

  // To SDL's units: logical pixels at the Wayland scale.
  EXPECT_EQ(ws::ime_area_in_sdl_units({10, 11, 3, 3}, 2.0), (std::array<std::int32_t, 4>{5, 5, 2, 2}));
  EXPECT_EQ(ws::ime_area_in_sdl_units({0, 0, 1, 1}, 1.5), (std::array<std::int32_t, 4>{0, 0, 1, 1}));
  EXPECT_EQ(ws::ime_area_in_sdl_units({7, 9, 20, 10}, 1.0), (std::array<std::int32_t, 4>{7, 9, 20, 10}));

  // Preedit cursors arrive in characters and become byte offsets.
  EXPECT_EQ(ws::preedit_cursor_bytes("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 1, 1),
            (std::array<std::uint32_t, 2>{3, 6}));
  EXPECT_EQ(ws::preedit_cursor_bytes("abc", 5, 0), (std::array<std::uint32_t, 2>{3, 3}));
  EXPECT_EQ(ws::preedit_cursor_bytes("\xc3\xa9x", 2, -1), (std::array<std::uint32_t, 2>{3, 3}));
  EXPECT_FALSE(ws::preedit_cursor_bytes("abc", -1, 0));
}

TEST_F(Handler, MaskedFieldGetsNoInputMethodButKeepsTyping) {
  bool secret = true;
  app->deps.focused_holds_secret = [&secret](qc::Controller&) { return secret; };
  resume();
  // A new window starts with text input really stopped.
  ASSERT_FALSE(window_log->ime.empty());
  EXPECT_EQ(window_log->ime.front(), "off");
  TestWidget* w = widgets[0];
  w->accepts_text = true;
  w->ime_area = qc::LayoutRect{{0, 0}, {0.1f, 0.1f}};
  focus_traversal(*app->controller, false);
  app->update_input_method();
  EXPECT_EQ(window_log->ime, (std::vector<std::string>{"off", "secret"}));  // no area
  EXPECT_FALSE(app->ime_area);

  WindowEvent preedit;
  preedit.kind = WindowEventKind::Preedit;
  preedit.text = "nihon";
  event(preedit);
  WindowEvent text;
  text.kind = WindowEventKind::Text;
  text.text = "nihongo";
  event(text);
  EXPECT_EQ(w->inserted, (std::vector<std::string>{"nihongo"}));  // typed text, no preedit

  // The query switched off: the input method comes back with its area; an
  // unchanged state asks nothing of the window.
  secret = false;
  app->update_input_method();
  app->update_input_method();
  EXPECT_EQ(window_log->ime, (std::vector<std::string>{"off", "secret", "on", "area 180 285 40 30"}));
  preedit.preedit_cursor = std::array<std::uint32_t, 2>{5, 5};
  event(preedit);
  EXPECT_EQ(w->inserted.back(), "preedit:nihon");

  // Focus on a widget without text: text input off.
  focus_traversal(*app->controller, false);
  app->update_input_method();
  EXPECT_EQ(window_log->ime.back(), "off");
  EXPECT_FALSE(app->ime_area);
}

}  // namespace
}  // namespace daxo::quorrel_app::runtime

// ----- list view builder setters -------------------------------------------------------

namespace daxo::quorrel_app::runtime {
namespace {

// A builder shaped like the list view's, until that lands.
struct FakeListItem {
  std::string key, label;
  std::uint32_t a = 0, b = 0;
  std::uint8_t flag = 0;
};
struct FakeSelection {
  std::int32_t selected = -1;
};
struct FakeListBuilder {
  std::vector<FakeListItem> items;
  std::shared_ptr<FakeSelection> selection = std::make_shared<FakeSelection>();
  std::optional<WindowRuntimeHandles> runtime_handles;
};

std::vector<FakeListItem> languages(std::size_t n) {
  const char* codes[] = {"en", "de", "ru"};
  std::vector<FakeListItem> items;
  for (std::size_t i = 0; i < n; ++i) items.push_back({codes[i % 3], std::string("Language ") + codes[i % 3], 0, 0, 1});
  return items;
}

TEST(ListViewBuilder, SettingItemsKeepsOrClearsTheSelection) {
  struct Case {
    std::int32_t selected;
    std::size_t count;
    std::int32_t after;
  } cases[] = {{2, 2, -1}, {2, 3, 2}, {0, 0, -1}, {-1, 3, -1}, {-5, 3, -1}, {1, 3, 1}};
  for (const Case& c : cases) {
    FakeListBuilder b;
    b.items = languages(4);
    b.selection->selected = c.selected;
    auto shared = b.selection;
    b = list_view_builder_set_items(std::move(b), languages(c.count));
    EXPECT_EQ(b.items.size(), c.count);
    EXPECT_EQ(shared->selected, c.after) << c.selected << " of " << c.count;  // the owner's cell
  }
}

TEST(ListViewBuilder, RuntimeHandlesReplaceThePreviousOnes) {
  auto first = std::make_shared<FakeOverlay>();
  auto second = std::make_shared<FakeOverlay>();
  std::weak_ptr<FakeOverlay> watch = first;
  FakeListBuilder b;
  b = list_view_builder_set_runtime_handles(std::move(b), WindowRuntimeHandles{first, {}});
  first.reset();
  EXPECT_FALSE(watch.expired());  // held by the builder
  b = list_view_builder_set_runtime_handles(std::move(b), WindowRuntimeHandles{second, {}});
  EXPECT_TRUE(watch.expired());  // released on replacement
  ASSERT_TRUE(b.runtime_handles);
  EXPECT_EQ(b.runtime_handles->overlay, second);
}

}  // namespace
}  // namespace daxo::quorrel_app::runtime
