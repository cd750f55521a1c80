// The image cropper's gallery of frame-golden (see widgets_scene.hpp).
#include <memory>

#include "appthemes/app_themes.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"
#include "widgets_scene.hpp"

namespace frame_golden {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace ic = daxo::quorrel_widgets::quorrel_image_cropper;
namespace themes = daxo_app_shared::appthemes;

namespace {

// Shows the image cropper in four states side by side: an edited picture, a decode error, loading
// and encoding. Background jobs are queued instead of started, and the gallery runs the ones it
// wants on its own thread, so each cropper stops in a known state. A first scene is published and
// dropped before the edits, because zoom and scroll build on what that pass works out. The second
// scene is the one returned.
qc::LayoutRect at(float l, float t, float r, float b) { return frame_from_pixels(l, t, r, b, kCropperW, kCropperH); }

// Workers wait until the gallery runs them, on its own thread.
struct HeldWorkers {
  std::vector<std::function<void()>> jobs;
  ic::CropperServices services() {
    ic::CropperServices s;
    s.spawn = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    // Returns at once, so a job run on the gallery's thread is not held up by a delay it asks for.
    s.sleep_nanos = [](std::uint64_t) {};
    // Neither file service opens a dialog: picking reports false, and saving answers as if the
    // user had cancelled.
    s.pick_async = [](std::function<void(daxo::quorrel_file_chooser::PickOutcome)>) { return false; };
    s.save_with_dialog = [](std::string, std::string_view, std::vector<std::uint8_t>) {
      return daxo::quorrel_file_chooser::SaveOutcome(daxo::quorrel_file_chooser::Cancelled{});
    };
    return s;
  }
  // Runs the newest job and needs at least one in the queue. The job is taken out before it runs,
  // because it may spawn another, which would change the vector under it.
  void run_last() {
    auto job = std::move(jobs.back());
    jobs.pop_back();
    job();
  }
};

}  // namespace

static std::vector<std::uint8_t> cropper_gallery_picture() {
  constexpr std::uint32_t w = 240, h = 160;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      const bool check = ((x / 20) + (y / 20)) % 2 == 0;
      // Dividing by w - 1 lets the gradient reach both ends: x = 0 gives 0 and x = 239 gives 255.
      // Blue runs the other way, from 255 in the top row to 0 in the last.
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = check ? 200 : 70;
      p[2] = static_cast<std::uint8_t>(255 - y * 255 / (h - 1));
      p[3] = 255;
    }
  }
  // Encoded as PNG because the croppers are given file bytes and decode them in their own job.
  return daxo::quorrel_image_processing::encode_png_rgba(rgba, w, h).value();
}

qc::PublishedFrame cropper_gallery(bool dark) {
  themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(),
                                 dark ? 1 : 0);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  const themes::ThemeSnapshot theme = themes::current_theme();
  static qw::ManualClock clock(qc::Instant{100, 0});
  static daxo::quorrel_renderer::RingClock ring_clock(clock.clock());
  (void)ring_clock.elapsed_seconds();
  static HeldWorkers workers;
  qc::Controller c{qc::ViewportMetrics{float(kCropperW), float(kCropperH), 1.0f}};
  const std::vector<std::uint8_t> picture = cropper_gallery_picture();

  std::vector<qc::WidgetId> ids;
  auto mount = [&](const qc::LayoutRect& frame) {
    auto made = ic::cropper_state_new(ic::CropperOptions{}, workers.services(), clock.clock());
    made.widget->ring_clock = &ring_clock;
    // The handle is kept when the widget moves into the controller, so the gallery can still reach
    // the state for jobs and edits.
    ic::CropperHandle state = made.state;
    qc::LayoutParams p;
    p.z_index = 1;
    ids.push_back(qc::controller_insert_widget(c, std::nullopt, frame, p, std::move(made.widget)));
    return state;
  };

  // The image screen: rotated, filtered, grid, focal point, inset, the strip scrolled.
  const ic::CropperHandle image = mount(at(4, 4, 644, 636));
  ic::cropper_spawn_decode_worker(image, picture);
  // Called straight after the spawn, so the newest job is the decode of this very cropper.
  workers.run_last();
  // The placeholder with a decode error.
  const ic::CropperHandle failed = mount(at(652, 4, 956, 212));
  // Three bytes cannot hold a whole picture, so the decode job ends in an error.
  ic::cropper_spawn_decode_worker(failed, {0x47, 0x49, 0x46});
  workers.run_last();
  // Loading.
  const ic::CropperHandle loading = mount(at(652, 218, 956, 426));
  ic::cropper_clear(loading);
  // Encoding: an output job whose worker has not run.
  const ic::CropperHandle encoding = mount(at(652, 432, 956, 636));
  // This one is decoded now, so that it has a picture when the output is requested further down.
  // That later job is left in the queue.
  ic::cropper_spawn_decode_worker(encoding, picture);
  workers.run_last();

  qc::controller_flush_layout(c);
  qc::PublishedFrame first;
  qc::publish_scene(first, nullptr, c, clock.now(), {0, 0, 0, 1});  // takes the previews and lays out
  {
    // The block ends the mutable borrow before the following steps work with the croppers again.
    auto s = image.borrow_mut();
    ic::cropper_set_rotation(*s, 12);
    // Reads the zoom after the rotation is set, so the factor of 1.2 applies to whatever zoom is
    // then in force.
    ic::cropper_set_zoom(*s, s->zoom * 1.2f);
    s->filter.kind = ic::ImageFilter::Sepia;
    s->focal_point = {0.3f, 0.4f};
    // Half of the scroll range, which has to be known by now; this is one reason why the first
    // scene comes before the edits.
    s->filter_scroll.axis.offset = s->filter_scroll.axis.maximum / 2;
  }
  (void)ic::cropper_request_crop_output(encoding, [](ic::CropperOutcome) {});
  // The edits went to the state directly, past the widgets, so each one is marked by hand to be
  // drawn afresh.
  for (const qc::WidgetId id : ids) qc::controller_invalidate_widget(c, id);
  qc::controller_flush_layout(c);

  qc::PublishedFrame out;
  const auto& bg = theme.window_background;
  qc::publish_scene(out, nullptr, c, clock.now(), {bg.r, bg.g, bg.b, 1});
  return out;
}

}  // namespace frame_golden
