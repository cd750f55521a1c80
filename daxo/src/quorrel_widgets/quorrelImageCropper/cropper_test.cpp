/*
 * Drives the cropper widget without a window or real dialogs, checking its state, geometry, input
 * handling and paint lists. Most tests share one cycle: a load or an output request queues a
 * worker job, the test runs that job on its own thread, and the widget picks the result up later.
 * A decode result enters the state on the next paint, while an output outcome reaches its callback
 * from take_scene_request, and only after the encoding screen was painted. The order of run, paint
 * and take_scene_request calls in a test is therefore part of what it checks. Input tests mount
 * the same widget in a controller, so that presses and drags pass through its dispatch and layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_base/log.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_image/test_fixtures.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"
#include "quorrel_widgets/quorrelImageCropper/geometry.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "standin/temp_dir.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {
namespace {

namespace fc = quorrel_file_chooser;
using quorrel_controller::LayoutRect;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;

// Workers are held until the test releases them; they then run on the test
// thread. The choosers answer what the test says.
struct Services {
  // Jobs in the order they were spawned. An index stays tied to its job, because running one moves
  // it out but doesn't erase its slot.
  std::vector<std::function<void()>> held;
  // One callback per opened chooser, kept until a test calls it, so an answer can come late, out
  // of order or after the cropper is gone.
  std::vector<std::function<void(fc::PickOutcome)>> picks;
  // Read when a save happens and not when make() is called, so a test may replace it after the
  // fixture was built.
  std::function<fc::SaveOutcome()> save_answer = [] { return fc::SaveOutcome(fc::Saved{"/tmp/x.jpg"}); };
  // Runs wherever a worker sleeps. A test that throws from here makes the job fail midway.
  std::function<void()> before_output = [] {};

  // The returned functions hold a pointer to this object, so it must stay where it is and outlive
  // each cropper and job that uses them.
  CropperServices make() {
    CropperServices s;
    s.spawn = [this](std::function<void()> job) { held.push_back(std::move(job)); };
    s.sleep_nanos = [this](std::uint64_t) { before_output(); };
    s.pick_async = [this](std::function<void(fc::PickOutcome)> done) {
      picks.push_back(std::move(done));
      // Reports that a chooser opened; the answer itself comes later through the stored callback.
      return true;
    };
    // Drops the suggested name, the MIME type and the bytes: tests that use it look only at how
    // the answer is passed on.
    s.save_with_dialog = [this](std::string, std::string_view, std::vector<std::uint8_t>) { return save_answer(); };
    return s;
  }
  // Moves the job out of the list before calling it. A job that spawned another would grow the
  // vector and could move the very function being run. An index past the end throws from at().
  void run(std::size_t i) {
    auto job = std::move(held.at(i));
    job();
  }
  void run_all() {
    // Goes by index and reads the size anew on each turn, so jobs queued by a running job are run
    // too. Slots that test empty, such as those already run, are passed over.
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i]) run(i);
    }
  }
};

// Real PNG bytes, so a held decode job goes through the actual decoder and the picture has exactly
// the size asked for.
std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h) {
  return quorrel_image::test::encode_png(w, h, quorrel_image::test::pattern_rgba(w, h, true), {});
}

const ViewportMetrics kMetrics{800, 600, 1};
// Centre (0, 0) and size 2 × 2 in normalised units: the widget fills the window, so its local
// pixels are window pixels.
const LayoutRect kWhole{{0, 0}, {2, 2}};

// A point in widget-local logical pixels as the controller hands it over
// (normalised, relative to the frame's centre) for an 800 × 600 window.
Vec2 ndc(float x, float y) { return {x / 400.0f - 1.0f, 1.0f - y / 300.0f}; }

// The range has equal ends, which together with the lock leaves a single allowed proportion. The
// 800 × 800 target is independent of the aspect passed in, so a test with another proportion sets
// its own output size.
CropperOptions profile_options(float aspect) {
  CropperOptions o;
  o.preview_inset_min_width = 500;
  o.aspect_range = std::make_pair(aspect, aspect);
  o.output_size = std::make_pair(800u, 800u);
  o.show_cancel = 0;
  o.show_confirm = 0;
  o.lock_aspect = 1;
  o.show_focus_point = 0;
  o.output_format = OutputFormat::Jpeg;
  o.fit_target = 1;
  o.jpeg_quality = 95;
  return o;
}

// A cropper with its services, painted directly. The services are declared first because the
// cropper is built from them, and so they are also destroyed after it.
struct Fixture {
  Services services;
  CropperMade made;
  // Taken before anything can move the owning pointer out of made. It stays valid when a
  // controller becomes the owner, whereas made.widget is then null.
  QuorrelImageCropper* widget;
  // The way paint() draws. InputFixture replaces it, so load() follows the controller's path there
  // without a change.
  std::function<quorrel_controller::PaintList()> painter;
  explicit Fixture(CropperOptions o = CropperOptions{})
      : made(cropper_state_new(std::move(o), services.make())), widget(made.widget.get()) {
    painter = [this] { return widget->paint(kWhole, kMetrics); };
  }
  CropperState& state() { return *made.state.borrow_mut(); }  // short borrows in tests only
  // Brings the cropper to a loaded picture: the decode job just queued is the last one held,
  // running it sends the result, and the paint takes that result into the state. Without the paint
  // the cropper would still be busy.
  void load(std::uint32_t w, std::uint32_t h) {
    cropper_spawn_decode_worker(made.state, png(w, h));
    services.run(services.held.size() - 1);
    paint();
  }
  quorrel_controller::PaintList paint() { return painter(); }
};

// ---- state, API and workers

TEST(CropperState, StaleLoadIsNeverShownAndBusyRequestsFail) {
  Fixture f;
  cropper_spawn_decode_worker(f.made.state, png(40, 30));
  cropper_spawn_decode_worker(f.made.state, png(50, 20));
  ASSERT_EQ(f.services.held.size(), 2u);
  // Right after a load, before the preview arrived, the cropper is busy.
  const Status busy = cropper_request_crop_output(f.made.state, [](CropperOutcome) { FAIL(); });
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), "cropper is busy");
  f.services.run(1);  // the second load finishes first
  f.services.run(0);  // the first one's late result finds its channel closed
  f.paint();
  f.paint();
  {
    auto s = f.made.state.borrow();
    ASSERT_TRUE(s->image);
    EXPECT_EQ(s->image->source_width, 50u);
    EXPECT_EQ(s->image->preview_height, 20u);
    EXPECT_FALSE(s->busy());
    // Counts the loads started and not those shown: both count, though only the second picture
    // arrived.
    EXPECT_EQ(s->decode_generation, 2u);
  }
}

// A refused request still stores its callback. The next request overwrites it, so the first
// callback is never called, even though an output succeeds later.
TEST(CropperState, RequestWithoutPictureKeepsCallbackUntilReplaced) {
  Fixture f;
  int first = 0, second = 0;
  const Status none = cropper_request_crop_output(f.made.state, [&](CropperOutcome) { ++first; });
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no image is loaded in the cropper");
  EXPECT_TRUE(f.made.state.borrow()->completion.has_value());
  f.load(64, 64);
  ASSERT_TRUE(cropper_request_crop_output(f.made.state, [&](CropperOutcome o) {
                ++second;
                EXPECT_TRUE(std::holds_alternative<Cropped>(o));
              }).ok());
  f.paint();  // the encoding screen is shown, then the worker starts
  f.services.run_all();
  EXPECT_TRUE(f.made.widget->take_scene_request());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(CropperState, RotationThresholdChoosesTheGeometry) {
  struct Case {
    float rotation;
    CropGeometry geometry;
  };
  for (const Case c : {Case{0, CropGeometry::Rectangle}, Case{0.0005f, CropGeometry::Rectangle},
                       Case{0.002f, CropGeometry::Transformed}}) {
    Fixture f(profile_options(1));
    f.load(64, 64);
    // Written directly, past cropper_set_rotation, so that neither its angle steps nor its limits
    // can alter the tiny values under test.
    f.state().rotation = c.rotation;
    const auto spec = cropper_output_request(*f.made.state.borrow());
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->geometry, c.geometry) << c.rotation;
    // The crop is counted in source pixels: the square frame covers the whole 64 × 64 picture. The
    // 800 × 800 target travels separately in the request and doesn't change these numbers.
    EXPECT_EQ(spec->crop_width, 64u);
    EXPECT_EQ(spec->crop_height, 64u);
    EXPECT_EQ(spec->target_size, std::make_pair(800u, 800u));
    if (c.geometry == CropGeometry::Transformed) {
      EXPECT_EQ(spec->output_width, 64u);
      EXPECT_EQ(spec->output_height, 64u);
    }
  }
}

// A frame that misses the picture still yields a request with usable unsigned numbers. The origin
// is held between 0 and the last pixel, so for a 64 × 32 picture it ends at (63, 31), and the size
// drops to 0 instead of wrapping below zero.
TEST(CropperState, FrameOutsideThePictureSaturates) {
  Fixture f;
  f.load(64, 32);
  f.state().pan = {-5000, -5000};  // the picture far to the right and below: the frame maps to negatives
  auto spec = cropper_output_request(*f.made.state.borrow());
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->crop_x, 0u);
  EXPECT_EQ(spec->crop_y, 0u);
  f.state().pan = {5000, 5000};
  spec = cropper_output_request(*f.made.state.borrow());
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->crop_x, 63u);
  EXPECT_EQ(spec->crop_y, 31u);
  EXPECT_EQ(spec->crop_width, 0u);  // the processing raises it to 1
  EXPECT_EQ(spec->crop_height, 0u);
}

// An outcome that is ready early stays in the state until the encoding screen has been painted.
// The first take_scene_request returns true without delivering, the one after the paint delivers,
// and the third returns false because nothing is left to do.
TEST(CropperState, OutcomeWaitsForTheEncodingScreen) {
  Fixture f;
  f.load(64, 64);
  int calls = 0;
  ASSERT_TRUE(cropper_request_crop_output(f.made.state, [&](CropperOutcome) { ++calls; }).ok());
  // The request started the worker already; its outcome arrives before any paint.
  f.services.run_all();
  EXPECT_TRUE(f.made.widget->take_scene_request());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(f.made.state.borrow()->output_outcome.has_value());
  f.paint();  // the encoding screen
  EXPECT_TRUE(f.made.widget->take_scene_request());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(f.made.widget->take_scene_request());
  EXPECT_FALSE(f.made.state.borrow()->busy());
}

// Cancelling is not an error: it sets the flag and leaves the error empty, while a failed write
// does the opposite. The reported file name is the one from the request, \"cropped-image.jpg\",
// and not the path \"/tmp/a.jpg\" in the chooser's answer.
TEST(CropperState, SaveOutcomesTellCancelFromWriteAndFailure) {
  struct Case {
    const char* name;
    std::function<fc::SaveOutcome()> answer;
    bool cancelled;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"written", [] { return fc::SaveOutcome(fc::Saved{"/tmp/a.jpg"}); }, false, std::nullopt},
      {"cancelled", [] { return fc::SaveOutcome(fc::Cancelled{}); }, true, std::nullopt},
      {"failed", [] { return fc::SaveOutcome(make_error_static("disk full")); }, false, "disk full"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.services.save_answer = c.answer;
    f.load(32, 32);
    std::optional<JpegSaved> got;
    ASSERT_TRUE(cropper_request_jpeg_save(f.made.state, "cropped-image.jpg", [&](CropperOutcome o) {
                  // std::get throws if the outcome holds another alternative, so a save reported
                  // as a plain crop or a failure can't pass unnoticed.
                  got = std::get<JpegSaved>(std::move(o));
                }).ok());
    f.paint();
    f.services.run_all();
    f.made.widget->take_scene_request();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->file_name, "cropped-image.jpg") << c.name;
    EXPECT_EQ(got->cancelled, c.cancelled) << c.name;
    EXPECT_EQ(got->error, c.error) << c.name;
  }
}

// The exception must not leave the job, since here it would end up in the test itself. What the
// cropper sees is a worker that ended without sending, and it turns this into a Failed outcome so
// that the caller still hears back.
TEST(CropperState, ThrowingWorkerReportsDisconnected) {
  Fixture f;
  // Set before the load, which has to succeed all the same for the request below to be accepted.
  f.services.before_output = [] { throw std::bad_alloc(); };
  f.load(32, 32);
  std::optional<std::string> error;
  ASSERT_TRUE(cropper_request_crop_output(f.made.state, [&](CropperOutcome o) {
                error = std::get<Failed>(o).error;
              }).ok());
  f.paint();
  f.services.run_all();
  f.made.widget->take_scene_request();
  EXPECT_EQ(error, "cropper output worker disconnected");
}

TEST(CropperState, LateResultsAfterTheCropperIsGoneAreDropped) {
  // Outside the inner block, because the held job and the chooser callback have to survive the
  // cropper they belong to.
  Services services;
  int calls = 0;
  {
    auto made = cropper_state_new(CropperOptions{}, services.make());
    cropper_spawn_decode_worker(made.state, png(32, 32));
    services.run(0);
    made.widget->paint(kWhole, kMetrics);
    ASSERT_TRUE(cropper_request_crop_output(made.state, [&](CropperOutcome) { ++calls; }).ok());
    cropper_select_image(made.state);  // a chooser opens and stays open
    // A second handle, as a page would keep one. Both it and the one in made have to go before the
    // state can end.
    std::optional<CropperHandle> page = made.state;
    cropper_state_release(page);
    made = CropperMade{nullptr, CropperHandle{}};  // the widget and the last handle go
  }
  services.run(1);  // the output worker finishes: its send fails quietly
  services.picks.at(0)(fc::PickedFile{png(8, 8)});  // the chooser answers later
  EXPECT_EQ(calls, 0);
  // Slot 0 was the decode and slot 1 the output; a decode started by the late answer would have
  // made a third.
  EXPECT_EQ(services.held.size(), 2u);  // the late answer started no decode
}

// A failed chooser records its text, a cancelled one leaves the earlier text standing, and a
// picture that loads clears it.
TEST(CropperState, SelectToolLoadsOrRecordsTheError) {
  Fixture f;
  cropper_select_image(f.made.state);
  f.services.picks.at(0)(make_error_static("file chooser unavailable: no portal"));
  EXPECT_EQ(f.made.state.borrow()->error_text, "file chooser unavailable: no portal");
  cropper_select_image(f.made.state);
  f.services.picks.at(1)(fc::Cancelled{});
  EXPECT_EQ(f.made.state.borrow()->error_text, "file chooser unavailable: no portal");
  cropper_select_image(f.made.state);
  f.services.picks.at(2)(fc::PickedFile{png(20, 10)});
  // The answer came outside any input or paint pass: it asks for a frame.
  EXPECT_TRUE(f.widget->take_scene_request());
  EXPECT_TRUE(f.widget->take_layout_request());
  // Index 0 although this is the third chooser: the failed and the cancelled answers queued no
  // decode.
  f.services.run(0);
  f.paint();
  EXPECT_TRUE(f.made.state.borrow()->image.has_value());
  EXPECT_FALSE(f.made.state.borrow()->error_text.has_value());
}

// A failed decode also ends the busy state, and its text is painted word for word, so the user can
// read it and choose again.
TEST(CropperState, UndecodableBytesShowTheirErrorOnThePlaceholder) {
  Fixture f;
  cropper_spawn_decode_worker(f.made.state, {1, 2, 3});
  f.services.run(0);
  const auto list = f.paint();
  const auto s = f.made.state.borrow();
  ASSERT_TRUE(s->error_text);
  EXPECT_FALSE(s->busy());
  bool shown = false;
  for (const auto& t : list.texts) shown = shown || t.text.str() == *s->error_text;
  EXPECT_TRUE(shown);
}

TEST(CropperState, WorkersOnThreadsOfTheirOwn) {
  // Real threads (joined here instead of detached, so the test knows when
  // each has sent): the channels and the shared bytes cross threads.
  std::vector<std::thread> threads;
  CropperServices services;
  services.spawn = [&](std::function<void()> job) { threads.emplace_back(std::move(job)); };
  services.sleep_nanos = [](std::uint64_t) {};
  auto made = cropper_state_new(CropperOptions{}, services);
  cropper_spawn_decode_worker(made.state, png(48, 32));
  cropper_spawn_decode_worker(made.state, png(32, 48));  // replaces the first while it may be running
  for (auto& t : threads) t.join();
  // The joined threads are removed, because the loop further down joins all that the vector holds
  // and joining a thread twice throws.
  threads.clear();
  made.widget->paint(kWhole, kMetrics);
  ASSERT_TRUE(made.state.borrow()->image);
  EXPECT_EQ(made.state.borrow()->image->source_width, 32u);
  std::optional<std::uint32_t> width;
  ASSERT_TRUE(cropper_request_crop_output(made.state, [&](CropperOutcome o) {
                width = std::get<Cropped>(o).result.output_width;
              }).ok());
  made.widget->paint(kWhole, kMetrics);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(made.widget->take_scene_request());
  // Without an output size in the options the crop keeps its source size, here the full 32 px
  // width of the second picture.
  EXPECT_EQ(width, 32u);
}

// ---- layout and geometry

TEST(CropperLayout, FramesOfTheParts) {
  Fixture f;
  // Loading counts as content even before a picture exists, so the parts below the picture area
  // get their places already.
  f.state().loading = 1;  // content: the strip and controls are laid out
  const auto l = cropper_compute_layout(*f.made.state.borrow(), 800, 600);
  EXPECT_EQ(l.image_area, (Rect{0, 0, 800, 352}));
  EXPECT_EQ(l.viewport, (Rect{6, 6, 788, 340}));
  // The parts stack downwards: the picture area ends at 352 and the controls start 8 lower, the
  // strip runs from 456 to 548, and the last tool row fills 564 to 600, the bottom edge. The two
  // wide tools end at the right edge: 612 + 90 + 8 = 710 and 710 + 90 = 800.
  EXPECT_EQ(l.controls.y, 360);
  EXPECT_EQ(l.zoom_out.y, 420);
  EXPECT_EQ(l.filter_strip, (Rect{0, 456, 800, 92}));
  EXPECT_EQ(l.tools[4].rect, (Rect{612, 564, 90, 36}));
  EXPECT_EQ(l.tools[5].rect, (Rect{710, 564, 90, 36}));
  EXPECT_EQ(l.filter_images[8], (Rect{629, 456, 62, 62}));

  f.state().loading = 0;  // no content, a tiny frame
  const auto small = cropper_compute_layout(*f.made.state.borrow(), 60, 60);
  // The picture area has a smallest size of 100 × 96, even in a 60 × 60 frame. The last tool is
  // aligned right to that width, 100 - 90 = 10, but to the real height at the bottom, 60 - 36 =
  // 24.
  EXPECT_EQ(small.image_area, (Rect{0, 0, 100, 96}));
  EXPECT_EQ(small.viewport, (Rect{6, 6, 88, 84}));
  // Without content these parts are empty rectangles, so there is nothing of them to draw or hit.
  EXPECT_EQ(small.controls, Rect{});
  EXPECT_EQ(small.zoom_slider, Rect{});
  EXPECT_EQ(small.filter_strip, Rect{});
  EXPECT_EQ(small.tools[5].rect, (Rect{10, 24, 90, 36}));
}

// The first frame is the largest one of the allowed proportion in the displayed picture, centred
// in the viewport. A fixed 3 : 1 on a square keeps the full width and a third of the height; a
// square picture already lies within 0.5 to 2, so that frame covers it whole.
TEST(CropperGeometry, FirstFrameFollowsTheAspectOptions) {
  struct Case {
    const char* name;
    std::optional<std::pair<float, float>> range;
    std::uint8_t lock;
    float w_ratio, h_ratio;  // of the displayed picture
  };
  const Case cases[] = {{"3:1 range on a square picture", std::make_pair(3.0f, 3.0f), 1, 1, 1.0f / 3},
                        {"no aspect options", std::nullopt, 0, 1, 1},
                        {"unlocked range", std::make_pair(0.5f, 2.0f), 0, 1, 1}};
  for (const auto& c : cases) {
    CropperOptions o;
    o.aspect_range = c.range;
    o.lock_aspect = c.lock;
    Fixture f(o);
    f.load(300, 300);
    const auto s = f.made.state.borrow();
    const float shown = 300 * s->fit_zoom;
    EXPECT_NEAR(s->crop_frame.w, shown * c.w_ratio, 1e-3) << c.name;
    EXPECT_NEAR(s->crop_frame.h, shown * c.h_ratio, 1e-3) << c.name;
    const Rect& vp = s->layout->viewport;
    EXPECT_NEAR(s->crop_frame.x + s->crop_frame.w / 2, vp.x + vp.w / 2, 1e-3) << c.name;
    EXPECT_NEAR(s->crop_frame.y + s->crop_frame.h / 2, vp.y + vp.h / 2, 1e-3) << c.name;
  }
}

TEST(CropperGeometry, AngleLockSteps) {
  struct Case {
    std::uint8_t lock;
    float in, out;
  };
  for (const Case c : {Case{1, 7.4f, 0}, Case{1, 7.5f, 15}, Case{1, -172.6f, -180}, Case{0, 7.4f, 7.4f},
                       Case{0, 400, 180}}) {
    Fixture f;
    f.load(64, 64);
    f.state().angle_lock = c.lock;
    cropper_set_rotation(f.state(), c.in);
    EXPECT_FLOAT_EQ(f.made.state.borrow()->rotation, c.out) << c.in;
    // The flag follows the lock here and not the value: unlocked, 180 is a multiple of 15 too, yet
    // the flag stays 0.
    EXPECT_EQ(f.made.state.borrow()->angle_on_step, c.lock) << c.in;
  }
}

TEST(CropperGeometry, ZoomSliderAndTheAnchoredPoint) {
  Fixture f;
  f.load(200, 100);
  auto& s = f.state();
  const float fit = s.fit_zoom;
  struct Case {
    float position, zoom_over_fit;
  };
  // The slider is not one straight line from 0.2 to 6 times the fitted zoom, which would give
  // about 1.71 at 0.26; that position is the fitted zoom itself. It comes last so that the zooming
  // below starts from there.
  for (const Case c : {Case{1, 6}, Case{0, 0.2f}, Case{0.26f, 1}}) {
    cropper_set_zoom_position(s, c.position);
    EXPECT_FLOAT_EQ(s.zoom / fit, c.zoom_over_fit) << c.position;
  }
  // Zooming keeps the picture point under the frame's centre in place.
  const Rect vp = s.layout->viewport;
  // The rotation makes the check stricter: at 30 degrees a mistake along one picture axis shows up
  // in both screen axes.
  const Point centre{s.crop_frame.x + s.crop_frame.w / 2, s.crop_frame.y + s.crop_frame.h / 2};
  cropper_set_rotation(s, 30);
  const Point under = cropper_inverse(s, vp, centre);
  // From the fitted zoom this goes to 2.5 times it, well below the slider's upper end of 6, so the
  // limit can't hide a wrong anchor.
  ASSERT_TRUE(cropper_set_zoom(s, s.zoom * 2.5f));
  const Point again = cropper_forward(s, vp, under);
  EXPECT_NEAR(again[0], centre[0], 1e-3);
  EXPECT_NEAR(again[1], centre[1], 1e-3);
  EXPECT_TRUE(s.pivot_valid);
}

TEST(CropperGeometry, ResizedViewportKeepsThePictureRegion) {
  Fixture f;
  f.load(300, 200);
  auto& s = f.state();
  const Rect before = s.crop_frame;
  // The frame's corners in picture coordinates. The frame itself has to change when the viewport
  // shrinks; what must stay is the part of the picture it encloses.
  const auto region = cropper_frame_quad(s, before);
  // A move of 0.01 or less leaves the frame untouched.
  cropper_store_layout(s, cropper_compute_layout(s, 800.005f, 600));
  EXPECT_EQ(s.crop_frame, before);
  cropper_store_layout(s, cropper_compute_layout(s, 600, 500));
  const auto after = cropper_frame_quad(s, s.crop_frame);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((*after)[i][0], (*region)[i][0], 0.05) << i;
    EXPECT_NEAR((*after)[i][1], (*region)[i][1], 0.05) << i;
  }
}

// ---- input through the widget's entries

// The cropper mounted in a real controller at the window's left edge,
// `width_px` wide; input goes through the controller's dispatch entries in
// normalised window coordinates.
struct InputFixture : Fixture {
  // The controller takes over the widget, so tests reach it through f.widget. As a member of the
  // derived class it is destroyed before the state handle and the services in the base.
  quorrel_controller::Controller c{kMetrics};
  quorrel_controller::WidgetId id = 0;
  explicit InputFixture(CropperOptions o = CropperOptions{}, float width_px = 800) : Fixture(std::move(o)) {
    // Normalised width: 800 px gives 2 with the centre at 0, and 300 px gives 0.75 with the centre
    // at -0.625, so the left edge stays at -1 in both cases.
    const float w = width_px / 400.0f;
    frame = LayoutRect{{-1 + w / 2, 0}, {w, 2}};
    id = quorrel_controller::controller_insert_widget(c, std::nullopt, frame, {}, std::move(made.widget));
    painter = [this] {
      // Publishing is what makes the widget paint here; the invalidation asks for a new paint even
      // if nothing else changed since the last one.
      quorrel_controller::controller_invalidate_widget(c, id);
      quorrel_controller::controller_flush_layout(c);
      quorrel_controller::PublishedFrame p;
      quorrel_controller::publish_scene(p, nullptr, c, quorrel_controller::monotonic_now(), {0, 0, 0, 1});
      // The list is empty, since the controller consumed the real one. Tests that look at painted
      // content use the plain Fixture.
      return quorrel_controller::PaintList{};
    };
    // Has to come after the insertion and the new painter, so that the layout kept in the state is
    // the one for this frame's width.
    load(300, 300);
  }
  LayoutRect frame;
  LayoutRect local() const { return {{0, 0}, frame.size}; }
  // A window point for the widget's own call entries (relative to its centre).
  Vec2 at(float x, float y) const { return {ndc(x, y).x - frame.center.x, ndc(x, y).y - frame.center.y}; }
  bool press(float x, float y) { return quorrel_controller::controller_dispatch_pointer_down(c, ndc(x, y), 1); }
  bool move(float x, float y) { return quorrel_controller::controller_dispatch_pointer_move(c, ndc(x, y)); }
  bool release(float x, float y) { return quorrel_controller::controller_dispatch_mouse_up(c, ndc(x, y), 1); }
  // Sends a single move straight to the end point, so a drag may jump far past its limits in one
  // step.
  bool drag(Point from, Point to) {
    press(from[0], from[1]);
    move(to[0], to[1]);
    return release(to[0], to[1]);
  }
};

// A corner dragged beyond the opposite one neither flips the frame nor moves that corner. Both
// sides stop at 40 px, measured back from the anchor.
TEST(CropperInput, CornerDragStopsAtTheMinimumSide) {
  InputFixture f;
  const Rect fr = f.made.state.borrow()->crop_frame;
  f.drag({fr.x, fr.y}, {fr.x + fr.w + 50, fr.y + fr.h + 50});  // top-left past its anchor
  const Rect out = f.made.state.borrow()->crop_frame;
  EXPECT_FLOAT_EQ(out.w, 40);
  EXPECT_FLOAT_EQ(out.h, 40);
  EXPECT_FLOAT_EQ(out.x + out.w, fr.x + fr.w);  // the anchor stays
  EXPECT_FLOAT_EQ(out.y + out.h, fr.y + fr.h);
}

TEST(CropperInput, CornerGrabRadius) {
  // The offset applies to both axes: 12 px each way is about 17 px from the corner and still grabs
  // it, while 13 px each way, about 18.4 px, does not.
  for (const auto& [d, grabbed] : {std::pair{12.0f, true}, std::pair{13.0f, false}}) {
    InputFixture f;
    f.state().snap_guides = 0;
    // Diagonally outside the bottom-right corner, inside the picture area.
    f.state().crop_frame = Rect{100, 50, 200, 200};
    // The press is accepted in both cases, as it lands inside the picture area; only the kind of
    // drag it starts differs.
    EXPECT_TRUE(f.press(300 + d, 250 + d));
    EXPECT_EQ(f.made.state.borrow()->drag.kind == CropperDrag::ResizeCorner, grabbed) << d;
  }
}

// A tile is chosen on release, and only if the pointer hardly moved. 5 px turns the press into a
// scroll and leaves the filter alone, 3 px still counts as a click and scrolls nothing.
TEST(CropperInput, StripDragScrollsAndAWobbleSelects) {
  for (const auto& [dx, selects] : {std::pair{5.0f, false}, std::pair{3.0f, true}}) {
    InputFixture f(CropperOptions{}, 300);  // 300 wide: the strip scrolls
    const auto l = *f.made.state.borrow()->layout;
    ASSERT_GT(f.made.state.borrow()->filter_scroll.axis.maximum, 0);
    // 30 px into a 62 px square, so the shift of 3 or 5 px still ends on the same tile and only
    // the distance decides.
    const float x = l.filter_images[2].x + 30, y = l.filter_images[2].y + 30;
    EXPECT_TRUE(f.press(x, y));
    f.move(x - dx, y);
    f.release(x - dx, y);
    const auto s = f.made.state.borrow();
    EXPECT_EQ(s->filter.kind == ImageFilter::Sepia, selects) << dx;
    EXPECT_EQ(s->filter_scroll.axis.offset > 0, !selects) << dx;
  }
}

// A tool acts on release, and only if press and release hit the same one. Sliding off before
// letting go is how a user takes a press back, and the tool under the release must not act either.
TEST(CropperInput, ReleaseOverAnotherToolActivatesNothing) {
  InputFixture f;
  const std::uint8_t snap = f.made.state.borrow()->snap_guides;
  f.press(26, 106);     // Snap
  f.release(26, 146);   // over Fill
  EXPECT_EQ(f.made.state.borrow()->snap_guides, snap);
  EXPECT_EQ(f.made.state.borrow()->fill_picker, 0);
  f.press(26, 106);
  f.release(26, 106);
  EXPECT_NE(f.made.state.borrow()->snap_guides, snap);
}

TEST(CropperInput, FillPickerAndCursor) {
  InputFixture f;
  f.state().fill_picker = 1;
  // The crosshair shows even over a tool.
  EXPECT_EQ(f.widget->cursor_at(f.at(26, 26), f.local(), kMetrics), 3);
  // A press beside the picture (inside the picture area) picks nothing.
  EXPECT_TRUE(f.press(20, 200));
  // The press is still taken, but the picker stays on, so a miss doesn't cost the user the tool.
  EXPECT_EQ(f.made.state.borrow()->fill_picker, 1);
  EXPECT_FALSE(f.made.state.borrow()->options.background.has_value());
  // On the picture: the colour under the point, and the picker turns off.
  f.release(20, 200);
  // The middle of the viewport, 6 + 788 / 2 and 6 + 340 / 2, where the centred picture is sure to
  // lie.
  EXPECT_TRUE(f.press(400, 176));
  EXPECT_EQ(f.made.state.borrow()->fill_picker, 0);
  EXPECT_TRUE(f.made.state.borrow()->options.background.has_value());
}

TEST(CropperInput, BusyCropperIgnoresInputAndScroll) {
  InputFixture f;
  // Clearing leaves the cropper waiting for a picture, with no decode queued, so it stays busy for
  // the rest of the test.
  cropper_clear(f.made.state);
  f.paint();
  EXPECT_FALSE(f.press(26, 26));
  EXPECT_FALSE(f.widget->scroll_by(kMetrics, -1));
  // While busy it keeps asking for repaints by itself, since no input will cause one.
  EXPECT_TRUE(f.widget->next_repaint_deadline().has_value());
}

// scroll_by carries no position, so what the wheel does depends on the last wheel_at. Over the
// picture one notch of -1 multiplies the zoom by 1.08; once wheel_at has set pointer_in_strip, the
// same entry scrolls the thumbnails.
TEST(CropperInput, WheelZoomsOrScrollsTheStrip) {
  InputFixture f(CropperOptions{}, 300);
  const float z = f.made.state.borrow()->zoom;
  EXPECT_TRUE(f.widget->scroll_by(kMetrics, -1));
  EXPECT_NEAR(f.made.state.borrow()->zoom, z * 1.08f, 1e-4);
  const auto l = *f.made.state.borrow()->layout;
  f.widget->wheel_at(f.at(30, l.filter_strip.y + 10), f.local(), kMetrics);
  EXPECT_TRUE(f.made.state.borrow()->pointer_in_strip);
  // The distance is converted with the window's 800 px and not the widget's own 300 px.
  EXPECT_TRUE(f.widget->scroll_by(kMetrics, 0.05f));  // 0.05 × 800 / 2 = 20 px
  EXPECT_FLOAT_EQ(f.made.state.borrow()->filter_scroll.axis.offset, 20);
}

TEST(CropperInput, ToolWidgetsArePlacedOnlyWhenIdle) {
  InputFixture f(profile_options(1));
  // Slot 0 stands for the first built-in tool. An item is matched to its tool by this id, not by
  // its place in the item list.
  f.widget->tool_slots().borrow_mut()->at(0) = 7;
  std::vector<quorrel_controller::LayoutItem> items(1);
  items[0].id = 7;
  // A frame far from the tool, so a placed item can be told from one left where it was proposed.
  items[0].assigned_frame = LayoutRect{{0.5f, 0.5f}, {0.1f, 0.1f}};
  auto placed = f.widget->layout_children(kWhole, items, kMetrics);
  ASSERT_TRUE(placed);
  // Select at (10, 10, 32, 32): a 28 square centred in it.
  EXPECT_NEAR((*placed)[0].width * 400, 28, 1e-3);
  EXPECT_NEAR((*placed)[0].center_x, (26.0f / 400 - 1), 1e-5);
  EXPECT_NEAR((*placed)[0].center_y, (1 - 26.0f / 300), 1e-5);
  cropper_clear(f.made.state);  // busy: the proposed frame is kept
  placed = f.widget->layout_children(kWhole, items, kMetrics);
  EXPECT_NEAR((*placed)[0].center_x, 0.5f, 1e-6);
  // Idle again after the next load: placed again.
  f.load(300, 300);
  placed = f.widget->layout_children(kWhole, items, kMetrics);
  EXPECT_NEAR((*placed)[0].width * 400, 28, 1e-3);
  // Going from busy back to idle changes where the tools belong, so the widget has to ask for a
  // layout pass by itself.
  EXPECT_TRUE(f.widget->take_layout_request());
}

// ---- the profile page's use: its own tool widgets, Upload and Save JPG

TEST(CropperPage, ToolWidgetsUploadAndSave) {
  // Walks through the page's whole use in order: registered tools, an upload, then a save on the
  // same cropper. The save also shows that a delivered outcome leaves the cropper ready for
  // another request.
  InputFixture f(profile_options(1));
  // The page mounts four buttons as the cropper's tools and registers them.
  std::array<quorrel_controller::WidgetId, 4> tools{};
  for (std::size_t k = 0; k < 4; ++k) {
    tools[k] = quorrel_controller::controller_add_child_widget(
        f.c, f.id, LayoutRect{{0, 0}, {0.1f, 0.1f}}, {}, quorrel_button::QuorrelButton::make_text("tool"));
    // Registered before the paint, because the layout pass in there reads the slots to place the
    // children.
    f.widget->tool_slots().borrow_mut()->at(k) = tools[k];
  }
  f.paint();
  for (std::size_t k = 0; k < 4; ++k) {
    // Each sits as a 28 px square centred on its built-in tool's square.
    const auto frame = quorrel_controller::controller_widget_frame(f.c, tools[k]);
    ASSERT_TRUE(frame) << k;
    EXPECT_NEAR(frame->size.x * 400, 28, 1e-3) << k;
    EXPECT_NEAR((frame->center.x + 1) * 400, 26, 1e-3) << k;
    EXPECT_NEAR((1 - frame->center.y) * 300, 26 + 40.0f * static_cast<float>(k), 1e-3) << k;
  }
  EXPECT_TRUE(f.made.state.borrow()->external_tools);
  // A press on the built-in Select square is no tool press any more.
  f.press(26, 26);
  // The page's button now owns that spot; if the built-in tool reacted as well, one click would
  // act twice.
  EXPECT_TRUE(f.made.state.borrow()->pressed.none());
  f.release(26, 26);

  // Upload: an 800 × 800 JPEG reaches the page only after the encoding
  // screen was presented.
  std::optional<CropOutputResult> uploaded;
  ASSERT_TRUE(cropper_request_crop_output(f.made.state, [&](CropperOutcome o) {
                uploaded = std::get<Cropped>(std::move(o)).result;
              }).ok());
  // Run before any paint on purpose: the finished upload has to wait, so the first
  // take_scene_request delivers nothing.
  f.services.run_all();
  f.widget->take_scene_request();
  EXPECT_FALSE(uploaded);
  f.paint();
  f.widget->take_scene_request();
  ASSERT_TRUE(uploaded);
  EXPECT_STREQ(uploaded->mime_type, "image/jpeg");
  auto picture = quorrel_image::image_decode_with_colour(uploaded->bytes);
  ASSERT_TRUE(picture.ok());
  // The picture is only 300 × 300, so the crop was scaled up to the requested output size.
  EXPECT_EQ(picture->width, 800u);
  EXPECT_EQ(picture->height, 800u);

  // Save JPG writes the file the chooser names.
  standin::TempDir dir;
  const auto target = dir.path() / "cropped-image.jpg";
  // Replaced in the state's own services, since the fixture's default would throw the bytes away.
  // The function refers to locals of this test and runs inside run_all below, while they still
  // exist.
  f.state().services.save_with_dialog = [&](std::string name, std::string_view mime, std::vector<std::uint8_t> b) {
    EXPECT_EQ(name, "cropped-image.jpg");
    EXPECT_EQ(mime, "image/jpeg");
    const Status st = fc::write_chosen_file(target.string(), b);
    return st.ok() ? fc::SaveOutcome(fc::Saved{target.string()}) : fc::SaveOutcome(st.error());
  };
  std::optional<JpegSaved> saved;
  ASSERT_TRUE(cropper_request_jpeg_save(f.made.state, "cropped-image.jpg", [&](CropperOutcome o) {
                saved = std::get<JpegSaved>(std::move(o));
              }).ok());
  f.paint();
  f.services.run_all();
  f.widget->take_scene_request();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->error);
  EXPECT_FALSE(saved->cancelled);
  auto file = fc::read_chosen_file(target.string());
  ASSERT_TRUE(file.ok());
  auto on_disk = quorrel_image::image_decode_with_colour(*file);
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->width, 800u);
}

// ---- painting

TEST(CropperPaint, ScreensFollowTheState) {
  Fixture f;
  // Searches the nested lists too, as texts may sit in a child list. The type is spelled out
  // because the function calls itself by this name.
  std::function<bool(const quorrel_controller::PaintList&, std::string_view)> has_text =
      [&](const quorrel_controller::PaintList& l, std::string_view t) {
        for (const auto& x : l.texts) {
          if (x.text.str() == t) return true;
        }
        for (const auto& c : l.children) {
          if (c.list && has_text(*c.list, t)) return true;
        }
        return false;
      };
  EXPECT_TRUE(has_text(f.paint(), "Choose an image to begin cropping"));
  // From here on the cropper counts as loading although no bytes were given, and the loading text
  // replaces the invitation.
  cropper_clear(f.made.state);
  EXPECT_TRUE(has_text(f.paint(), "Loading Image..."));
  f.load(64, 64);
  const auto image = f.paint();
  ASSERT_FALSE(image.children.empty());
  ASSERT_EQ(image.children[0].list->images.size(), 1u);
  EXPECT_EQ(image.children[0].list->images[0].mode & 1u, 1u);
  EXPECT_TRUE(has_text(image, "Greyscale"));
  ASSERT_TRUE(cropper_request_crop_output(f.made.state, [](CropperOutcome) {}).ok());
  // The output job is still held here: the screen follows the request and doesn't wait for the
  // worker.
  EXPECT_TRUE(has_text(f.paint(), "Encoding Image..."));
}

// The preview inset and the nine filter thumbnails show a banner's 3 : 1
// crop in its own proportions, centred in their square boxes (they squashed
// it into the square), and every filter's label fits its tile.
TEST(CropperPaint, TheInsetAndThumbnailsKeepTheCropsProportionsAndLabelsFit) {
  for (const float aspect : {3.0f, 1.0f}) {
    CropperOptions o = profile_options(aspect);
    // The output gets the proportion under test, 1800 × 600 for 3 : 1, in place of the square
    // default.
    o.output_size = std::make_pair(aspect > 1 ? 1800u : 800u, 600u);
    Fixture f(std::move(o));
    f.load(600, 300);
    ASSERT_TRUE(f.state().frame_valid);
    const auto list = f.paint();
    std::vector<float> shown;  // width / height of each small image's clip, logical pixels
    std::vector<std::pair<std::string, float>> labels;  // each filter label: free room
    std::function<void(const quorrel_controller::PaintList&)> walk =
        [&](const quorrel_controller::PaintList& l) {
          for (const auto& image : l.images) {
            // Images without a clip of their own are no thumbnails or inset and are left out.
            if (!image.own_clip) continue;
            const float w = logical_from_units_x((*image.own_clip)[2], kMetrics);
            const float h = logical_from_units_y((*image.own_clip)[3], kMetrics);
            // The width limit separates the small images from the main picture, and the height
            // check keeps the division from meeting zero.
            if (w <= 130 && h > 0) shown.push_back(w / h);
          }
          for (const auto& t : l.texts) {
            const std::string text = t.text.str();
            for (const char* name : {"Original", "Greyscale", "Sepia", "Warm", "Cool", "Fade", "Vibrant",
                                     "Noir", "High Contrast"}) {
              if (text != name) continue;
              // Free room is the box width less the measured text width at the size actually
              // painted; a negative value means that the label is cut off or spills over.
              const float room = logical_from_units_x(t.box[2], kMetrics);
              const float wide =
                  measure_text_width_px(text, text_measure_style(t.font_size, t.line_height, kMetrics));
              labels.emplace_back(text, room - wide);
              EXPECT_GE(t.font_size, 9.0f) << text;
            }
          }
          for (const auto& c : l.children)
            if (c.list) walk(*c.list);
        };
    walk(list);
    ASSERT_EQ(shown.size(), 10u) << aspect;  // the inset and nine thumbnails
    for (float ratio : shown) EXPECT_NEAR(ratio, aspect, 0.03f) << aspect;
    ASSERT_EQ(labels.size(), 9u);
    for (const auto& [text, room] : labels) EXPECT_GE(room, 0.0f) << text;
  }
}

// Scales the frame by the smaller of the two side ratios and centres it, ignoring where the frame
// itself lies. 300 × 100 in a 118 square becomes 118 × 39.33, moved down by 39.33; 50 × 100 in a
// 60 square becomes 30 × 60, moved right by 15. With an empty frame or box there is no ratio to
// keep, and the box comes back unchanged.
TEST(CropperGeometry, FitCropCentresTheFramesProportions) {
  const struct {
    Rect frame, box, fitted;
  } cases[] = {
      {{0, 0, 300, 100}, {10, 20, 118, 118}, {10, 20 + (118 - 118 / 3.0f) / 2, 118, 118 / 3.0f}},
      {{5, 5, 50, 100}, {0, 0, 60, 60}, {15, 0, 30, 60}},
      {{0, 0, 40, 40}, {0, 0, 62, 62}, {0, 0, 62, 62}},
      {{0, 0, 0, 100}, {1, 2, 3, 4}, {1, 2, 3, 4}},  // an empty frame: the box
      {{0, 0, 10, 10}, {1, 2, 0, 4}, {1, 2, 0, 4}},  // an empty box: itself
  };
  for (const auto& c : cases) {
    const Rect r = cropper_fit_crop(c.frame, c.box);
    EXPECT_NEAR(r.x, c.fitted.x, 1e-4f);
    EXPECT_NEAR(r.y, c.fitted.y, 1e-4f);
    EXPECT_NEAR(r.w, c.fitted.w, 1e-4f);
    EXPECT_NEAR(r.h, c.fitted.h, 1e-4f);
  }
}

// The default services run each decode or encode job on its own named thread.
TEST(CropperState, DefaultJobsRunOnANamedThread) {
  // Shared, so the detached thread never touches a promise this test has dropped.
  auto name = std::make_shared<std::promise<std::string>>();
  auto named = name->get_future();
  default_cropper_services().spawn([name] { name->set_value(daxo::current_thread_name()); });
  // get() blocks until the job has run, so the test needs no other wait for the detached thread.
  EXPECT_EQ(named.get(), "daxo-cropper");
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
