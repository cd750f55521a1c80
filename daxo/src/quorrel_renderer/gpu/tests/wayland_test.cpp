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

using WindowPtr = std::unique_ptr<testing_wayland::Window, void (*)(testing_wayland::Window*)>;

class WaylandWindowTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { Compositor::get().stop(); }

  // Opens a kW x kH window and its renderer through `choice`.
  void open(gpu::BackendChoice choice, bool opengl, gpu::Backend expected) {
    std::string why;
    window_.reset(testing_wayland::open_window(kW, kH, opengl, &why));
    ASSERT_NE(window_, nullptr) << why;
    gpu::NativeWindow native;
    native.wayland = testing_wayland::handle(*window_);
    auto opened = gpu::open_window_gpu(choice, native);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    gpu_ = std::move(opened).value();
    EXPECT_EQ(gpu_.instance->backend(), expected);
    CreateRendererInputs in;
    in.instance = gpu_.instance;
    in.surface = gpu_.surface;
    in.width = kW;
    in.height = kH;
    in.context_id = 0xBEEF;
    in.error_slot = std::make_shared<RenderErrorSlot>();
    in.load_fonts = [] { return std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine>(); };
    auto created = create_renderer_blocking(std::move(in));
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    renderer_ = std::move(created).value();
    // A Wayland surface takes the size it is given.
    EXPECT_EQ(renderer_->surface->configuration()->width, static_cast<std::uint32_t>(kW));
    EXPECT_EQ(renderer_->surface->configuration()->height, static_cast<std::uint32_t>(kH));
  }

  void TearDown() override {
    if (renderer_) {
      EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
      drop_renderer(std::move(renderer_));
    }
    gpu_ = {};
    // The window closes after everything that draws into it.
    window_.reset();
  }

  // Clears the acquired image to half red and checks it holds that.
  void draw(const gpu::SurfaceTexture& image) {
    gpu::TextureViewDescriptor vd;
    vd.format = renderer_->pipelines.target_format;
    auto view = image.texture()->create_view(vd);
    ASSERT_TRUE(view.ok());
    auto encoder = renderer_->device->create_command_encoder("daxo test encoder");
    encoder->begin_render_pass("daxo test pass", {view.value(), gpu::Color{0.5, 0, 0, 1}})->end();
    renderer_->queue->submit({encoder->finish()});
    auto pixels = renderer_->device->read_texture_rgba8(image.texture());
    ASSERT_TRUE(pixels.ok());
    EXPECT_NEAR(pixels.value()[0], 188, 1);  // 0.5 encoded once
  }

  void present(gpu::SurfaceTexture& image) {
    image.present();
    ASSERT_TRUE(renderer_->device->wait(std::nullopt).ok());
    ASSERT_TRUE(testing_wayland::round_trip(*window_));
  }

  // Renders and presents frames in every present mode the surface offers.
  void present_frames(gpu::BackendChoice choice, bool opengl, gpu::Backend expected) {
    if (auto why = Compositor::get().unavailable()) GTEST_SKIP() << *why;
    open(choice, opengl, expected);
    if (HasFatalFailure()) return;
    // Three frames in the chosen mode, then one in every other mode the
    // surface offers (a FIFO present waits for the compositor's frame).
    gpu::RequestAdapterOptions options;
    options.compatible_surface = gpu_.surface.get();
    auto caps = gpu_.surface->capabilities(*gpu_.instance->request_adapter(options)->poll()->value());
    std::vector<gpu::PresentMode> modes(3, renderer_->surface->configuration()->present_mode);
    for (auto m : caps.present_modes) {
      if (m != modes[0]) modes.push_back(m);
    }
    for (std::size_t frame = 0; frame < modes.size(); ++frame) {
      ASSERT_TRUE(renderer_->surface->set_present_mode(*renderer_->device, modes[frame], 1).ok())
          << gpu::present_mode_name(modes[frame]);
      auto acquired = renderer_->surface->acquire();
      ASSERT_TRUE(acquired.status == gpu::AcquireStatus::Success ||
                  acquired.status == gpu::AcquireStatus::Suboptimal)
          << gpu::acquire_status_name(acquired.status);
      draw(*acquired.texture);
      present(*acquired.texture);
    }
  }

  WindowPtr window_{nullptr, &testing_wayland::close_window};
  gpu::WindowGpu gpu_;
  std::unique_ptr<Renderer> renderer_;
};

TEST_F(WaylandWindowTest, VulkanPresentsToAWaylandSurface) {
  present_frames(gpu::BackendChoice::Vulkan, false, gpu::Backend::Vulkan);
}

TEST_F(WaylandWindowTest, GlPresentsThroughAWaylandEglWindow) {
  present_frames(gpu::BackendChoice::Gl, true, gpu::Backend::Gl);
}

// The toolkit resizes the wl_egl_window on its own thread whenever the
// compositor asks, also between frames and while a frame is drawn or was
// dropped unpresented. EGL takes a new size only while it holds no back
// buffer, so a surface configured to the new size must still hand out an
// image (at worst once, Suboptimal, through the held buffer) and then reach
// the new size: an acquire that answered Outdated until the sizes agreed
// never released the held buffer and stopped every later frame.
TEST_F(WaylandWindowTest, GlSurfaceReachesEachNewSizeOfTheEglWindow) {
  if (auto why = Compositor::get().unavailable()) GTEST_SKIP() << *why;
  open(gpu::BackendChoice::Gl, true, gpu::Backend::Gl);
  if (HasFatalFailure()) return;
  // How the window's previous frame ended before the resize.
  enum class Before { Presented, DroppedUnpresented, DrawnAndDropped };
  struct Step {
    int width, height;
    Before before;
  };
  const Step steps[] = {{96, 64, Before::Presented},           {40, 30, Before::Presented},
                        {80, 30, Before::DroppedUnpresented},  {80, 72, Before::DrawnAndDropped},
                        {33, 47, Before::DrawnAndDropped},     {64, 48, Before::Presented}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
    {
      auto acquired = renderer_->surface->acquire();
      ASSERT_EQ(acquired.status, gpu::AcquireStatus::Success) << gpu::acquire_status_name(acquired.status);
      if (step.before != Before::DroppedUnpresented) draw(*acquired.texture);
      if (step.before == Before::Presented) {
        present(*acquired.texture);
      } else {
        acquired.texture->drop_unpresented();
      }
    }
    testing_wayland::resize_egl_window(*window_, step.width, step.height);
    gpu::SurfaceConfiguration c = *renderer_->surface->configuration();
    c.width = static_cast<std::uint32_t>(step.width);
    c.height = static_cast<std::uint32_t>(step.height);
    ASSERT_TRUE(renderer_->surface->configure(*renderer_->device, c).ok());
    // At most one frame through a buffer of the old size, then the new size.
    bool reached = false;
    for (int attempt = 0; attempt < 2 && !reached; ++attempt) {
      auto acquired = renderer_->surface->acquire();
      ASSERT_TRUE(acquired.texture) << "attempt " << attempt << ": " << gpu::acquire_status_name(acquired.status);
      EXPECT_EQ(acquired.texture->texture()->descriptor().size.width, c.width);
      EXPECT_EQ(acquired.texture->texture()->descriptor().size.height, c.height);
      reached = acquired.status == gpu::AcquireStatus::Success;
      EXPECT_EQ(acquired.texture->suboptimal(), !reached);
      draw(*acquired.texture);
      present(*acquired.texture);
    }
    EXPECT_TRUE(reached) << "the surface kept an old size";
  }
}

}  // namespace
}  // namespace daxo::renderer
