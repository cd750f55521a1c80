/*
 * Takes picked image bytes through a background preview decode, then turns the current crop frame
 * into a background render, with an optional save dialog. CropperState holds the channels, the
 * queued job and the request flags; workers own copies or shared pointers to their input and
 * answer through a channel followed by a wake. The UI side polls these channels in
 * cropper_take_preview and cropper_take_scene_request. An output's completion callback runs once
 * its outcome has arrived and cropper_output_gate has marked the output as presented, in whichever
 * order those two happen.
 */
#include "quorrel_widgets/quorrelImageCropper/state.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

#include "quorrel_base/log.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_image_colour/numbers.hpp"
#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_widgets/quorrelImageCropper/geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {

namespace qic = quorrel_image_colour;
namespace fc = quorrel_file_chooser;

namespace {

constexpr std::uint32_t kPreviewBound = 1536;
// About 8.3 ms, slept by the output worker before it begins to render.
constexpr std::uint64_t kOutputStartDelayNanos = 8'333'333;

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Two decimals are kept, so 12.5 ms with the prefix " elapsed_ms=" gives " elapsed_ms=12.50".
// snprintf truncates at the buffer size and does not write past it.
std::string format_elapsed(const char* prefix, double ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", ms);
  return std::string(prefix) + buf;
}

// Sleeps on the monotonic clock, so a change of wall-clock time does not stretch or shorten the
// wait.
void monotonic_sleep(std::uint64_t nanos) {
  timespec left{static_cast<time_t>(nanos / 1'000'000'000ull), static_cast<long>(nanos % 1'000'000'000ull)};
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += left.tv_sec;
  until.tv_nsec += left.tv_nsec;
  // clock_nanosleep rejects a tv_nsec of a full second or more. Both parts are below one second,
  // so a single carry is enough: 995,000,000 + 8,333,333 = 1,003,333,333 becomes 3,333,333 with
  // one second added.
  if (until.tv_nsec >= 1'000'000'000L) {
    until.tv_nsec -= 1'000'000'000L;
    ++until.tv_sec;
  }
  // An absolute deadline, so an interrupted sleep resumes for what is left.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// The preview decode: bounded to 1536 × 1536, checked against its size.
CropperPreviewMessage decode_preview(const std::vector<std::uint8_t>& bytes) {
  const auto start = std::chrono::steady_clock::now();
  auto fitted = quorrel_image::image_decode_fit(bytes, kPreviewBound);
  // The message is either a string or pixels; the string form is the failure text that
  // cropper_take_preview shows as error_text.
  if (!fitted) return fitted.error().to_string();
  auto& img = fitted->image;
  // Four bytes per pixel, so 100 x 50 needs 20,000 bytes. Two large 32-bit sides times four can
  // wrap 64 bits; dividing back by width and 4 then no longer yields the height. The width test
  // also keeps that division from dividing by zero.
  const std::uint64_t need = std::uint64_t{img.width} * 4u * std::uint64_t{img.height};
  const bool overflow = img.width != 0 && need / img.width / 4u != img.height;
  if (overflow || img.rgba.size() < need) {
    return make_error_static("decoded preview pixels did not match dimensions").to_string();
  }
  CropperPreviewPixels px;
  px.source_width = fitted->source_width;
  px.source_height = fitted->source_height;
  px.preview_width = std::max<std::uint32_t>(img.width, 1);
  px.preview_height = std::max<std::uint32_t>(img.height, 1);
  // The pixels are moved out, so the size check on img.rgba has to come before this.
  px.rgba = std::move(img.rgba);
  DAXO_LOG(Info, kLogTarget,
           "image cropper: preview decode completed bytes=" + std::to_string(bytes.size()) +
               " original=" + std::to_string(px.source_width) + "x" + std::to_string(px.source_height) +
               " preview=" + std::to_string(px.preview_width) + "x" + std::to_string(px.preview_height) +
               format_elapsed(" elapsed_ms=", elapsed_ms(start)));
  return px;
}

// Forgets queued, running and finished output. A running worker is not stopped: it loses its
// receiver, so its outcome is not delivered and it logs the failed send.
void reset_jobs(CropperState& s) {
  s.pending_output.reset();
  s.output_rx.reset();
  s.output_outcome.reset();
  s.outcome_presented = 0;
  s.error_text.reset();
}

// The job has to be in pending_output before cropper_start_output_workers is called, since that is
// where the worker takes it from. If another worker's channel is still open the job stays queued,
// and a later cropper_output_gate call tries again.
void queue_output(CropperState& s, CropperOutputJob job, const char* line) {
  s.pending_output = std::move(job);
  s.output_outcome.reset();
  // Clears the mark left by an earlier output, so this job's callback waits until the gate has run
  // for it.
  s.outcome_presented = 0;
  s.layout_request = 1;
  s.scene_request = 1;
  DAXO_LOG(Info, kLogTarget, line);
  cropper_start_output_workers(s);
  cropper_wake();
}

// Installs the completion and describes the crop, or fails as the request does.
Result<CropperOutputSpec> prepare_request(CropperState& s, CropperCompletion completion) {
  // The busy check comes before the assignment so that a refused request cannot replace the
  // callback of the output in progress. On either error the caller learns of it from the returned
  // value; the completion is not called.
  if (s.busy()) return make_error_static("cropper is busy");
  s.completion = std::move(completion);
  auto spec = cropper_output_request(s);
  if (!spec) return make_error_static("no image is loaded in the cropper");
  return std::move(*spec);
}

std::uint32_t sat_u32(float v) { return qic::round_saturate<std::uint32_t>(static_cast<double>(v)); }
std::uint32_t sat_u32_floor(float v) { return sat_u32(std::floor(v)); }
std::uint32_t sat_u32_ceil(float v) { return sat_u32(std::ceil(v)); }
// Subtraction that stops at zero: sub0(5, 3) is 2 and sub0(3, 5) is 0, where plain unsigned
// arithmetic would wrap to a huge value.
std::uint32_t sub0(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

// Workers call this from their own threads as well as the state functions from theirs, so it must
// not depend on a borrowed CropperState.
void cropper_wake() {
  quorrel_app::runtime::count_wake_request();
  quorrel_app::runtime::request_ui_wake();
}

CropperServices default_cropper_services() {
  CropperServices s;
  // The thread is detached and nobody joins it, so a job must own whatever it uses; it can outlive
  // the cropper. std::thread reports a failed start with std::system_error, which ends the program
  // here.
  s.spawn = [](std::function<void()> job) {
    try {
      std::thread([job = std::move(job)] {
        set_current_thread_name("daxo-cropper");
        job();
      }).detach();
    } catch (const std::system_error&) {
      abort_with("failed to spawn thread");
    }
  };
  s.sleep_nanos = monotonic_sleep;
  s.pick_async = [](std::function<void(fc::PickOutcome)> done) {
    return fc::cropper_pick_image_file_async(std::move(done));
  };
  s.save_with_dialog = [](std::string name, std::string_view mime, std::vector<std::uint8_t> bytes) {
    return fc::save_file_with_dialog(std::move(name), mime, std::move(bytes));
  };
  return s;
}

// A Custom filter brings its own matrix; the other kinds are looked up by kind.
std::optional<ColourMatrix> cropper_filter_matrix(const CropperFilter& filter) {
  if (filter.kind == ImageFilter::Custom) return filter.custom;
  return quorrel_image_processing::image_filter_matrix(filter.kind);
}

// Indexes 0 to 9 are cast directly and larger ones fall back to Original, so 9 is cast while 10
// gives Original. The cast relies on the enumerators keeping their numeric order.
ImageFilter filter_from_index(std::uint64_t index) {
  return index <= 9 ? static_cast<ImageFilter>(index) : ImageFilter::Original;
}

// Returns the view to its starting values for a new or cleared image. With frame_valid at 0,
// cropper_output_request gives nothing until a frame is set again, and without a layout
// cropper_reset_view returns false. The snap guides and the filter are not touched.
void cropper_reset_view_fields(CropperState& s) {
  s.frame_valid = 0;
  s.zoom = 1;
  s.min_zoom = 1;
  s.max_zoom = 6;
  s.fit_zoom = 1;
  s.pivot_valid = 0;
  s.rotation = 0;
  s.angle_on_step = s.angle_lock;
  s.fill_picker = 0;
  s.pan = {0, 0};
  s.focal_point = {0.5f, 0.5f};
  s.drag = DragState{};
  s.hover = CropperTarget{};
  s.pressed = CropperTarget{};
  s.layout.reset();
}

CropperHandle cropper_state_make(CropperOptions options, CropperServices services) {
  CropperHandle h;
  auto s = h.borrow_mut_named("image cropper state");
  s->options = std::move(options);
  s->services = std::move(services);
  return h;
}

// Gives up this one handle. A file picker still open holds a weak reference, so it does not keep
// the state alive.
void cropper_state_release(std::optional<CropperHandle>& handle) { handle.reset(); }

void cropper_spawn_decode_worker(const CropperHandle& state, std::vector<std::uint8_t> bytes) {
  auto s = state.borrow_mut_named("image cropper state");
  s->filter.kind = ImageFilter::Original;
  // Shared and const because the worker reads the bytes while the state keeps them for later
  // output specs. Loading another image replaces the state's pointer without freeing data still in
  // use.
  s->source_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  s->image.reset();
  s->preview_rx.reset();
  s->loading = 0;
  reset_jobs(*s);
  // The counter stops at its maximum instead of wrapping to 0. cropper_take_preview compares it
  // with preview_job to discard a result from an older decode.
  if (s->decode_generation != ~std::uint64_t{0}) ++s->decode_generation;
  auto [tx, rx] = async::channel<CropperPreviewMessage>();
  // std::function needs a copyable callable, and holding the sender through a shared_ptr keeps the
  // closure copyable whatever the sender itself allows.
  auto worker = [tx = std::make_shared<Sender<CropperPreviewMessage>>(std::move(tx)),
                 bytes = s->source_bytes]() mutable {
    try {
      tx->send(decode_preview(*bytes));
    } catch (...) {
      // A throw (an allocation failure) drops the sender unsent: the UI side
      // sees the channel closed and reports the worker as disconnected.
    }
    cropper_wake();
    tx.reset();
    bytes.reset();
  };
  // The receiver and its generation are stored before the job is handed to the spawn service, so
  // the state is already complete however soon the worker answers.
  s->preview_rx.emplace(std::move(rx));
  s->preview_job = s->decode_generation;
  s->services.spawn(std::move(worker));
  cropper_wake();
  cropper_reset_view_fields(*s);
  s->scene_request = 0;
}

void cropper_clear(const CropperHandle& state) {
  auto s = state.borrow_mut_named("image cropper state");
  s->filter.kind = ImageFilter::Original;
  s->image.reset();
  // Dropping the receiver means a decode still under way can no longer install its image.
  s->preview_rx.reset();
  reset_jobs(*s);
  s->loading = 1;
  cropper_reset_view_fields(*s);
  s->scene_request = 1;
  cropper_wake();
}

void cropper_select_image(const CropperHandle& state) {
  std::function<bool(std::function<void(fc::PickOutcome)>)> pick;
  {
    // The picker is copied out and the borrow ends with this block. A picker that answers before
    // returning can then borrow the state mutably in the callback without meeting this borrow.
    auto s = state.borrow_named("image cropper state");
    pick = s->services.pick_async;
  }
  auto weak = state.weak();
  pick([weak](fc::PickOutcome outcome) {
    auto cell = weak.lock();
    if (!cell) return;  // the cropper is gone: the answer is dropped
    if (auto* picked = std::get_if<fc::PickedFile>(&outcome)) {
      // The callee takes its own mutable borrow, so none may be held here. The error branch uses a
      // temporary borrow that ends with its statement, before the one below is taken.
      cropper_spawn_decode_worker(*cell, std::move(picked->bytes));
    } else if (auto* err = std::get_if<Error>(&outcome)) {
      cell->borrow_mut_named("image cropper state")->error_text = err->to_string();
    } else {
      // A cancelled pick leaves the current image and its error text as they were.
      return;
    }
    // The answer comes in a UI job of its own, not in an input or paint pass:
    // ask for a layout and a frame, so the loading screen (or the error) is
    // shown and the busy cropper's repaint deadline is taken up.
    auto s = cell->borrow_mut_named("image cropper state");
    s->layout_request = 1;
    s->scene_request = 1;
  });
}

// Describes the crop in source pixels from a frame held in preview pixels. Gives nullopt without
// an image, a valid frame or a quad.
std::optional<CropperOutputSpec> cropper_output_request(const CropperState& s) {
  if (!s.image || !s.frame_valid) return std::nullopt;
  const auto quad = cropper_frame_quad(s, s.crop_frame);
  if (!quad) return std::nullopt;
  const auto& img = *s.image;
  // The axes are scaled separately because preview sides are whole numbers and may not shrink by
  // exactly the same ratio. A 3000-pixel source side shown as 1500 gives a factor of 2.
  const float sx = static_cast<float>(std::max<std::uint32_t>(img.source_width, 1)) /
                   static_cast<float>(std::max<std::uint32_t>(img.preview_width, 1));
  const float sy = static_cast<float>(std::max<std::uint32_t>(img.source_height, 1)) /
                   static_cast<float>(std::max<std::uint32_t>(img.preview_height, 1));
  float min_x = (*quad)[0][0], max_x = min_x, min_y = (*quad)[0][1], max_y = min_y;
  for (const auto& c : *quad) {
    min_x = qic::min_f(min_x, c[0]);
    max_x = qic::max_f(max_x, c[0]);
    min_y = qic::min_f(min_y, c[1]);
    max_y = qic::max_f(max_y, c[1]);
  }
  // Rounds outwards so partly covered pixels are included. With a factor of 2, an x range of 10.3
  // to 50.2 becomes 20.6 to 100.4, hence x0 = 20, x1 = 101 and a width of 81; a source 100 wide
  // then limits it to 80. The test against ~0u keeps x0 + 1 from wrapping to 0.
  const std::uint32_t x0 = sat_u32_floor(min_x * sx), y0 = sat_u32_floor(min_y * sy);
  const std::uint32_t x1 = std::max(sat_u32_ceil(max_x * sx), x0 == ~0u ? x0 : x0 + 1);
  const std::uint32_t y1 = std::max(sat_u32_ceil(max_y * sy), y0 == ~0u ? y0 : y0 + 1);
  CropperOutputSpec spec;
  spec.crop_x = std::min(x0, sub0(img.source_width, 1));
  spec.crop_y = std::min(y0, sub0(img.source_height, 1));
  spec.crop_width = std::min(sub0(img.source_width, x0), std::max(x1 - x0, 1u));
  spec.crop_height = std::min(sub0(img.source_height, y0), std::max(y1 - y0, 1u));
  // For a rotated frame the box above is just the bounds of the quad, so three corners are passed
  // too and the output size comes from the side lengths. A top edge from (0, 0) to (30, 40) gives
  // an output 50 wide, not 30. Corner 3 is the bottom left, as the quad runs round the frame.
  if (std::fabs(s.rotation) > 0.001f) {
    spec.geometry = CropGeometry::Transformed;
    auto scaled = [&](const Point& p) { return Point{p[0] * sx, p[1] * sy}; };
    spec.frame_top_left = scaled((*quad)[0]);
    spec.frame_top_right = scaled((*quad)[1]);
    spec.frame_bottom_left = scaled((*quad)[3]);
    auto dist = [](const Point& a, const Point& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); };
    spec.output_width = std::max(sat_u32(dist(spec.frame_top_left, spec.frame_top_right)), 1u);
    spec.output_height = std::max(sat_u32(dist(spec.frame_top_left, spec.frame_bottom_left)), 1u);
  }
  // Shares the encoded source bytes, not the preview, so output is rendered from the full image
  // and stays valid if another image is loaded meanwhile.
  spec.source = s.source_bytes;
  spec.focal_point = s.focal_point;
  spec.rotation = s.rotation;
  spec.filter = s.filter;
  spec.target_size = s.options.output_size;
  spec.jpeg_quality = s.options.jpeg_quality;
  spec.background = s.options.background;
  spec.fit_target = s.options.fit_target;
  spec.format = s.options.output_format;
  return spec;
}

Status cropper_request_crop_output(const CropperHandle& state, CropperCompletion completion) {
  auto s = state.borrow_mut_named("image cropper state");
  auto spec = prepare_request(*s, std::move(completion));
  if (!spec) return spec.error();
  queue_output(*s, CropJob{std::move(*spec)}, "image cropper: crop output queued");
  return {};
}

Status cropper_request_jpeg_save(const CropperHandle& state, std::string file_name, CropperCompletion completion) {
  auto s = state.borrow_mut_named("image cropper state");
  auto spec = prepare_request(*s, std::move(completion));
  if (!spec) return spec.error();
  // The configured quality is limited for the save path: 0 becomes 1 and 255 becomes 100. The
  // format is forced to Jpeg whatever the options say, to match the "image/jpeg" type the worker
  // passes to the save dialog.
  spec->jpeg_quality = std::clamp<std::uint8_t>(spec->jpeg_quality, 1, 100);
  spec->format = OutputFormat::Jpeg;
  queue_output(*s, JpegSaveJob{std::move(file_name), std::move(*spec)}, "image cropper: jpeg save output queued");
  return {};
}

// Works from the spec alone and touches no CropperState, which lets the output worker call it off
// the UI thread.
Result<CropOutputResult> cropper_render_output(const CropperOutputSpec& spec) {
  quorrel_image_processing::CropOutputRequest r;
  r.crop_x = spec.crop_x;
  r.crop_y = spec.crop_y;
  r.crop_width = spec.crop_width;
  r.crop_height = spec.crop_height;
  r.source = spec.source;
  r.focal_point = spec.focal_point;
  r.colour_matrix = cropper_filter_matrix(spec.filter);
  r.geometry = spec.geometry;
  r.frame_top_left = spec.frame_top_left;
  r.frame_top_right = spec.frame_top_right;
  r.frame_bottom_left = spec.frame_bottom_left;
  r.output_width = spec.output_width;
  r.output_height = spec.output_height;
  r.target_size = spec.target_size;
  r.jpeg_quality = spec.jpeg_quality;
  r.background = spec.background;
  r.fit_target = spec.fit_target != 0;
  r.format = spec.format;
  return quorrel_image_processing::image_process_output(std::move(r));
}

void cropper_start_output_workers(CropperState& s) {
  // An open output_rx stands for a worker whose answer has not been taken, so at most one output
  // is in flight per state. Calling this with nothing queued is harmless.
  if (s.output_rx || !s.pending_output) return;
  CropperOutputJob job = std::move(*s.pending_output);
  s.pending_output.reset();
  const bool save = std::holds_alternative<JpegSaveJob>(job);
  DAXO_LOG(Info, kLogTarget,
           save ? "image cropper: starting jpeg save output worker" : "image cropper: starting crop output worker");
  auto [tx, rx] = async::channel<CropperOutcome>();
  // The job and both services are captured by value, so the worker does not reach back into the
  // state, which may change or vanish while it runs.
  auto worker = [tx = std::make_shared<Sender<CropperOutcome>>(std::move(tx)), job = std::move(job),
                 sleep = s.services.sleep_nanos, save_with_dialog = s.services.save_with_dialog]() mutable {
    try {
      sleep(kOutputStartDelayNanos);
      const auto start = std::chrono::steady_clock::now();
      if (auto* crop = std::get_if<CropJob>(&job)) {
        auto result = cropper_render_output(crop->spec);
        CropperOutcome outcome = result ? CropperOutcome(Cropped{std::move(*result)})
                                        : CropperOutcome(Failed{result.error().to_string()});
        DAXO_LOG(Info, kLogTarget,
                 format_elapsed("image cropper: crop output worker completed elapsed_ms=", elapsed_ms(start)));
        if (!tx->send(std::move(outcome))) {
          DAXO_LOG(Warn, kLogTarget, "image cropper: crop output completion receiver dropped");
        }
      } else {
        auto& save = std::get<JpegSaveJob>(job);
        // The file name is copied because the dialog call below needs it again. A render error
        // skips the dialog; a cancelled dialog sets the flag and leaves the error empty.
        JpegSaved saved{save.file_name, std::nullopt, false};
        auto result = cropper_render_output(save.spec);
        if (!result) {
          saved.error = result.error().to_string();
        } else {
          auto answer = save_with_dialog(save.file_name, "image/jpeg", std::move(result->bytes));
          if (auto* err = std::get_if<Error>(&answer)) saved.error = err->to_string();
          saved.cancelled = std::holds_alternative<fc::Cancelled>(answer);
        }
        DAXO_LOG(Info, kLogTarget,
                 format_elapsed("image cropper: jpeg save output worker completed elapsed_ms=", elapsed_ms(start)));
        if (!tx->send(CropperOutcome(std::move(saved)))) {
          DAXO_LOG(Warn, kLogTarget, "image cropper: jpeg save output completion receiver dropped");
        }
      }
    } catch (...) {
      // Dropped unsent: the UI side reports "cropper output worker disconnected".
    }
    // The sender goes before the wake, so a UI pass started by it finds either the outcome or a
    // closed channel, not an empty one.
    tx.reset();
    cropper_wake();
  };
  s.output_rx.emplace(std::move(rx));
  s.services.spawn(std::move(worker));
  cropper_wake();
}

// Polls once without waiting. An empty channel leaves the state alone for a later pass; other
// answers close the receiver.
void cropper_take_preview(CropperState& s) {
  if (!s.preview_rx) return;
  auto got = s.preview_rx->poll();
  if (std::holds_alternative<ChannelEmpty>(got)) return;
  auto fail = [&](std::string text) {
    s.loading = 0;
    s.image.reset();
    s.error_text = std::move(text);
    s.layout_request = 1;
    s.preview_rx.reset();
  };
  // A result from an older generation is dropped without touching the image or error text, which
  // belong to a newer load.
  if (s.preview_job != s.decode_generation) {
    s.preview_rx.reset();
    return;
  }
  if (std::holds_alternative<ChannelClosed>(got)) return fail("Image decode worker disconnected");
  auto& msg = std::get<CropperPreviewMessage>(got);
  if (auto* text = std::get_if<std::string>(&msg)) return fail(std::move(*text));
  auto& px = std::get<CropperPreviewPixels>(msg);
  s.loading = 0;
  // This copy must be taken before the next call, which premultiplies px.rgba in place. The image
  // keeps both: the straight pixels and the premultiplied display version.
  auto straight = std::make_shared<const std::vector<std::uint8_t>>(px.rgba);
  qic::premultiply_straight_linear(px.rgba.data(), px.rgba.size());
  auto display = quorrel_image::image_rgba8_from_pixels(px.preview_width, px.preview_height, 0, std::move(px.rgba));
  if (!display) return fail(display.error().to_string());
  s.image = CropperImage{std::move(*display), std::move(straight), px.source_width, px.source_height,
                         px.preview_width, px.preview_height};
  s.layout.reset();
  s.layout_request = 1;
  s.error_text.reset();
  s.preview_rx.reset();
}

// First collects a worker's answer, then dispatches the callback if it can, and both may happen in
// one call. Returns true when the scene needs rebuilding and consumes scene_request in doing so.
bool cropper_take_scene_request(CropperState& s) {
  bool changed = false;
  if (s.output_rx) {
    auto got = s.output_rx->poll();
    if (!std::holds_alternative<ChannelEmpty>(got)) {
      if (auto* outcome = std::get_if<CropperOutcome>(&got)) {
        s.output_outcome = std::move(*outcome);
      } else {
        s.output_outcome = CropperOutcome(Failed{"cropper output worker disconnected"});
      }
      s.layout_request = 1;
      s.scene_request = 1;
      cropper_wake();
      // Closing the channel frees the slot, so cropper_start_output_workers can start a queued
      // job.
      s.output_rx.reset();
      changed = true;
    }
  }
  // Both the outcome and the presented mark are required, so a fast worker cannot have its
  // callback run before the gate has seen the output.
  if (s.completion && s.output_outcome && s.outcome_presented) {
    // The callback and the outcome are moved out and their slots cleared before the call, so one
    // outcome is handed over once and the state no longer refers to it while the callback runs.
    CropperCompletion done = std::move(*s.completion);
    s.completion.reset();
    CropperOutcome outcome = std::move(*s.output_outcome);
    s.output_outcome.reset();
    s.outcome_presented = 0;
    s.layout_request = 1;
    DAXO_LOG(Info, kLogTarget, "image cropper: dispatching output completion callback");
    done(std::move(outcome));
    DAXO_LOG(Info, kLogTarget, "image cropper: output completion callback returned");
    cropper_wake();
    changed = true;
  } else if (!s.completion && s.output_outcome) {
    // The outcome stays in place here, so this warning repeats on later passes until a completion
    // is registered or the outcome is cleared.
    DAXO_LOG(Warn, kLogTarget, "image cropper: output completed but no completion callback is registered");
  }
  changed = changed || s.scene_request;
  s.scene_request = 0;
  return changed;
}

// Marks an active output as presented once, and the scene request asks for another pass in which
// cropper_take_scene_request may dispatch. The mark can precede the outcome; dispatch then waits
// for the worker.
void cropper_output_gate(CropperState& s) {
  if (s.output_active() && !s.outcome_presented) {
    DAXO_LOG(Info, kLogTarget, "image cropper: output scene presented");
    s.outcome_presented = 1;
    s.scene_request = 1;
  }
  cropper_start_output_workers(s);
}

bool cropper_reset_view(const CropperHandle& state) {
  auto s = state.borrow_mut_named("image cropper state");
  // Without a layout there is nothing to fit the frame to, and false tells the caller that nothing
  // changed.
  if (!s->layout) return false;
  cropper_reset_frame(*s);
  return true;
}

bool cropper_toggle_snap(const CropperHandle& state) {
  auto s = state.borrow_mut_named("image cropper state");
  s->snap_guides = s->snap_guides ? 0 : 1;
  return true;
}

// Unlike the snap guides, this flag goes back to 0 whenever the view fields are reset.
bool cropper_toggle_fill_picker(const CropperHandle& state) {
  auto s = state.borrow_mut_named("image cropper state");
  s->fill_picker = s->fill_picker ? 0 : 1;
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
