// Presentation to a Wayland window on Vulkan (VK_KHR_wayland_surface) and on
// OpenGL ES (wl_egl_window), against a headless Weston the fixture starts on
// a socket of its own. The window is a bare xdg-shell toplevel: SDL 2.26's
// Wayland driver crashes while starting against this compositor, so these
// tests make the wl_surface (and wl_egl_window) themselves and hand the same
// handles over that SDL's window-manager info carries. The compositor's
// output is not read back: these are smoke tests of surface creation,
// configuration, acquire and present.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"
#include "wayland_window.hpp"

namespace daxo::renderer {
namespace {

constexpr int kW = 64;
constexpr int kH = 48;

// The compositor for the whole program; its start-up failure is the reason
// every test skips.
class Compositor {
 public:
  static Compositor& get() {
    static Compositor c;
    return c;
  }
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      // Weston's own helper clients were handed to this process (a child
      // subreaper); they end once the compositor's socket is gone.
      while (waitpid(-1, &status, 0) > 0) {
      }
    }
  }

 private:
  Compositor() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
      // Weston insists on a private runtime folder.
      owned_runtime_ = std::filesystem::temp_directory_path() / ("daxo-wayland-" + std::to_string(getpid()));
      std::filesystem::create_directories(owned_runtime_);
      chmod(owned_runtime_.c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", owned_runtime_.c_str(), 1);
    }
    socket_ = "daxo-test-" + std::to_string(getpid());
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string socket_arg = "--socket=" + socket_;
    std::vector<std::string> args = {"weston",       "--backend=headless-backend.so",
                                     "--use-pixman", "--idle-time=0",
                                     "--width=320",  "--height=240",
                                     socket_arg};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Weston's own log stays out of the test output, and it ends with this
    // process even when the process is killed.
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execvp("weston", argv.data());
      _exit(127);
    }
    if (pid_ < 0) {
      unavailable_ = "weston could not be started: fork failed";
      return;
    }
    // Ready once a client can connect; bounded at ten seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (wl_display* d = wl_display_connect(socket_.c_str())) {
        wl_display_disconnect(d);
        setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        unavailable_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                           ? "weston is not installed (Debian package weston)"
                           : "headless weston exited at start-up";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    unavailable_ = "headless weston did not accept clients within 10 s";
  }
  ~Compositor() {
    stop();
    if (!owned_runtime_.empty()) std::filesystem::remove_all(owned_runtime_);
  }

  pid_t pid_ = -1;
  std::string socket_;
  std::filesystem::path owned_runtime_;
  std::optional<std::string> unavailable_;
};

class WaylandWindowTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { Compositor::get().stop(); }

  // Opens a window and renders and presents frames through `choice` in
  // every present mode the surface offers.
  void present_frames(gpu::BackendChoice choice, bool opengl, gpu::Backend expected) {
    if (auto why = Compositor::get().unavailable()) GTEST_SKIP() << *why;
    std::string why;
    // Declared before everything drawing into it, so it closes last.
    std::unique_ptr<testing_wayland::Window, void (*)(testing_wayland::Window*)> window(
        testing_wayland::open_window(kW, kH, opengl, &why), &testing_wayland::close_window);
    ASSERT_NE(window, nullptr) << why;
    {
      gpu::NativeWindow native;
      native.wayland = testing_wayland::handle(*window);
      auto opened = gpu::open_window_gpu(choice, native);
      ASSERT_TRUE(opened.ok()) << opened.error().to_string();
      EXPECT_EQ(opened.value().instance->backend(), expected);
      CreateRendererInputs in;
      in.instance = opened.value().instance;
      in.surface = opened.value().surface;
      in.width = kW;
      in.height = kH;
      in.context_id = 0xBEEF;
      in.error_slot = std::make_shared<RenderErrorSlot>();
      in.load_fonts = [] { return std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine>(); };
      auto created = create_renderer_blocking(std::move(in));
      ASSERT_TRUE(created.ok()) << created.error().to_string();
      auto renderer = std::move(created).value();
      // A Wayland surface takes the size it is given.
      EXPECT_EQ(renderer->surface->configuration()->width, static_cast<std::uint32_t>(kW));
      EXPECT_EQ(renderer->surface->configuration()->height, static_cast<std::uint32_t>(kH));
      // Three frames in the chosen mode, then one in every other mode the
      // surface offers (a FIFO present waits for the compositor's frame).
      gpu::RequestAdapterOptions options;
      options.compatible_surface = opened.value().surface.get();
      auto caps = opened.value().surface->capabilities(
          *opened.value().instance->request_adapter(options)->poll()->value());
      std::vector<gpu::PresentMode> modes(3, renderer->surface->configuration()->present_mode);
      for (auto m : caps.present_modes) {
        if (m != modes[0]) modes.push_back(m);
      }
      for (std::size_t frame = 0; frame < modes.size(); ++frame) {
        ASSERT_TRUE(renderer->surface->set_present_mode(*renderer->device, modes[frame], 1).ok())
            << gpu::present_mode_name(modes[frame]);
        auto acquired = renderer->surface->acquire();
        ASSERT_TRUE(acquired.status == gpu::AcquireStatus::Success ||
                    acquired.status == gpu::AcquireStatus::Suboptimal)
            << gpu::acquire_status_name(acquired.status);
        gpu::TextureViewDescriptor vd;
        vd.format = renderer->pipelines.target_format;
        auto view = acquired.texture->texture()->create_view(vd);
        ASSERT_TRUE(view.ok());
        auto encoder = renderer->device->create_command_encoder("daxo test encoder");
        encoder->begin_render_pass("daxo test pass", {view.value(), gpu::Color{0.5, 0, 0, 1}})->end();
        renderer->queue->submit({encoder->finish()});
        auto pixels = renderer->device->read_texture_rgba8(acquired.texture->texture());
        ASSERT_TRUE(pixels.ok());
        EXPECT_NEAR(pixels.value()[0], 188, 1);  // 0.5 encoded once
        acquired.texture->present();
        ASSERT_TRUE(renderer->device->wait(std::nullopt).ok());
        ASSERT_TRUE(testing_wayland::round_trip(*window));
      }
      EXPECT_FALSE(take_render_error(renderer->context.error_slot).has_value());
      drop_renderer(std::move(renderer));
    }
  }
};

TEST_F(WaylandWindowTest, VulkanPresentsToAWaylandSurface) {
  present_frames(gpu::BackendChoice::Vulkan, false, gpu::Backend::Vulkan);
}

TEST_F(WaylandWindowTest, GlPresentsThroughAWaylandEglWindow) {
  present_frames(gpu::BackendChoice::Gl, true, gpu::Backend::Gl);
}

}  // namespace
}  // namespace daxo::renderer
