// The image cropper's shared state and its back end: the options a page
// passes in, the state record the widget and the page both hold, the
// one-message channels of the worker threads (preview decode, crop output,
// JPEG save), and the API pages call. Everything here runs on the UI thread
// except the worker bodies, which touch only their channel, the shared
// source bytes, logging and the UI wake.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorrel_async/sync.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_controller/paint_list.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_file_chooser/file_chooser.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/layout/containers.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {

inline constexpr const char* kLogTarget = "daxo::quorrel_widgets::quorrel_image_cropper::state";

using quorrel_image_processing::ColourMatrix;
using quorrel_image_processing::CropGeometry;
using quorrel_image_processing::CropOutputResult;
using quorrel_image_processing::ImageFilter;
using quorrel_image_processing::OutputFormat;

// Widget-local logical pixels: x to the right, y downwards.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
using Point = std::array<float, 2>;

struct CropperOptions {
  std::string title = "Select & Crop Image";
  std::optional<float> fixed_aspect;
  std::optional<float> preview_inset_min_width;
  std::optional<std::pair<float, float>> aspect_range;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  std::uint8_t show_select = 1;
  std::uint8_t show_edit_tools = 1;
  std::uint8_t show_cancel = 1;
  std::uint8_t show_confirm = 1;
  std::uint8_t lock_aspect = 0;
  std::uint8_t show_grid = 1;
  std::uint8_t show_focus_point = 1;
  std::array<std::uint8_t, 2> show_filters{1, 1};
  std::uint8_t show_preview_inset = 1;
  OutputFormat output_format = OutputFormat::Png;
  std::uint8_t fit_target = 0;
  std::optional<std::array<std::uint8_t, 4>> background;
  std::uint8_t jpeg_quality = 90;
};

// Target kinds; all bits set is "none".
inline constexpr std::uint64_t kTargetNone = ~std::uint64_t{0};
enum TargetKind : std::uint64_t {
  kSelect = 0, kReset = 1, kSnap = 2, kFill = 3, kCancel = 4, kConfirm = 5,
  kZoomOut = 6, kZoomIn = 7, kAngleLock = 8, kFilterTile = 9,
};
struct CropperTarget {
  std::uint64_t kind = kTargetNone;
  std::uint64_t index = 0;
  bool none() const { return kind == kTargetNone; }
  bool operator==(const CropperTarget&) const = default;
};

enum class CropperDrag : std::uint8_t {
  None = 255, MoveFrame = 0, ResizeCorner = 1, MoveFocus = 2, PanImage = 3, ZoomSlider = 4, RotationRuler = 5,
};
struct DragState {
  CropperDrag kind = CropperDrag::None;
  std::uint8_t corner = 0;  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
  Point press{};
  Rect start_frame;
  Point start_point{};  // focal point or pan at the press
};

// The filter strip's press: pressed (not yet dragging), dragging, or idle.
enum class StripPress : std::uint8_t { Pressed = 0, Dragging = 1, Idle = 2 };
struct StripScroll {
  quorrel_overlay::runtime::ScrollAxis axis;
  float press_x = 0;
  float offset_at_press = 0;
  StripPress press = StripPress::Idle;
};

struct ToolEntry {
  std::uint64_t kind = 0;
  Rect rect;
};

struct CropperLayout {
  std::array<ToolEntry, 6> tools{};
  Rect image_area, viewport, angle_readout, lock_button, controls, ruler, zoom_out, zoom_in, zoom_slider,
      filter_strip;
  std::array<Rect, 9> filter_tiles{}, filter_images{}, filter_labels{};
  std::array<std::uint8_t, 4> options{};  // show_select, show_edit_tools, show_cancel, show_confirm
};

struct CropperImage {
  quorrel_image::SharedImage display;
  std::shared_ptr<const std::vector<std::uint8_t>> preview_pixels;  // straight alpha, sRGB
  std::uint32_t source_width = 0, source_height = 0, preview_width = 0, preview_height = 0;
};

struct CropperFilter {
  ImageFilter kind = ImageFilter::Original;
  ColourMatrix custom{};
};

// What the preview worker sends: the pixels with both sizes, or an error text.
struct CropperPreviewPixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t source_width = 0, source_height = 0, preview_width = 1, preview_height = 1;
};
using CropperPreviewMessage = std::variant<CropperPreviewPixels, std::string>;

struct CropperOutputSpec {
  std::uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  Point focal_point{0.5f, 0.5f};
  float rotation = 0;
  CropperFilter filter;
  CropGeometry geometry = CropGeometry::Rectangle;
  Point frame_top_left{}, frame_top_right{}, frame_bottom_left{};
  std::uint32_t output_width = 0, output_height = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;
  std::uint8_t jpeg_quality = 90;
  std::optional<std::array<std::uint8_t, 4>> background;
  std::uint8_t fit_target = 0;
  OutputFormat format = OutputFormat::Png;
};

struct CropJob {
  CropperOutputSpec spec;
};
struct JpegSaveJob {
  std::string file_name;
  CropperOutputSpec spec;
};
using CropperOutputJob = std::variant<CropJob, JpegSaveJob>;

struct Cropped {
  CropOutputResult result;
};
struct Failed {
  std::string error;
};
// A save's answer: written (no error, not cancelled), cancelled by the user in
// the chooser (no error), or failed (the error text).
struct JpegSaved {
  std::string file_name;
  std::optional<std::string> error;
  bool cancelled = false;
};
using CropperOutcome = std::variant<Cropped, Failed, JpegSaved>;

// The page's completion: non-empty by construction (a callable is required).
class CropperCompletion {
 public:
  template <class F>
    requires std::is_invocable_v<F&, CropperOutcome>
  CropperCompletion(F f) : fn_(std::move(f)) {
    if (!fn_) abort_with("image cropper: empty completion callback");
  }
  void operator()(CropperOutcome outcome) { fn_(std::move(outcome)); }

 private:
  std::function<void(CropperOutcome)> fn_;
};

// ---- channels: each job has its own; the UI side polls without waiting

template <class T>
using Sender = async::ChannelSender<T>;
template <class T>
using Receiver = async::ChannelReceiver<T>;
using async::ChannelClosed;
using async::ChannelEmpty;

// ---- the outside world the cropper reaches: threads, sleeping, choosers

struct CropperServices {
  // Starts a detached worker; stops the program ("failed to spawn thread")
  // when the system refuses one.
  std::function<void(std::function<void()>)> spawn;
  // A monotonic sleep of the whole duration (the output workers' start delay).
  std::function<void(std::uint64_t nanos)> sleep_nanos;
  // The open chooser off the UI thread; false when one is already open.
  std::function<bool(std::function<void(quorrel_file_chooser::PickOutcome)>)> pick_async;
  // The save chooser and write, on the save worker.
  std::function<quorrel_file_chooser::SaveOutcome(std::string, std::string_view, std::vector<std::uint8_t>)>
      save_with_dialog;
};
// Real threads, the real clock and the desktop's choosers.
CropperServices default_cropper_services();

struct CropperState {
  // jobs
  std::optional<Receiver<CropperPreviewMessage>> preview_rx;
  std::uint64_t preview_job = 0;
  std::optional<Receiver<CropperOutcome>> output_rx;
  // input
  CropperTarget hover, pressed;
  std::optional<CropperLayout> layout;
  CropperOptions options;
  std::optional<std::string> error_text;
  std::optional<CropperOutputJob> pending_output;
  std::optional<CropperOutcome> output_outcome;
  StripScroll filter_scroll;
  std::uint8_t pointer_in_strip = 0;
  // picture
  std::shared_ptr<const std::vector<std::uint8_t>> source_bytes = std::make_shared<const std::vector<std::uint8_t>>();
  std::optional<CropperImage> image;
  std::uint64_t decode_generation = 0;
  // view
  Point pan{0, 0};
  Point focal_point{0.5f, 0.5f};
  std::optional<CropperCompletion> completion;
  std::uint8_t frame_valid = 0;
  Rect crop_frame;
  std::uint8_t pivot_valid = 0;
  Point pivot{0, 0};
  CropperFilter filter;
  DragState drag;
  float zoom = 1, min_zoom = 1, max_zoom = 6, fit_zoom = 1;
  float rotation = 0;
  // flags
  std::uint8_t loading = 0, outcome_presented = 0, angle_lock = 0, angle_on_step = 0, snap_guides = 1,
               fill_picker = 0, external_tools = 0, cancel_requested = 0, confirm_requested = 0,
               layout_request = 0, scene_request = 0;

  CropperServices services;

  bool output_active() const { return pending_output || output_rx || output_outcome; }
  bool busy() const { return loading || preview_rx || output_active(); }
};

using CropperHandle = SharedCell<CropperState>;

// Four optional page-supplied tool widgets, for tool kinds 0 to 3.
using CropperToolSlots = SharedCell<std::array<std::optional<quorrel_controller::WidgetId>, 4>>;

// ---- the API (UI thread)

CropperHandle cropper_state_make(CropperOptions options, CropperServices services = default_cropper_services());
// Releases one handle; the last one drops the receivers (closing the
// channels), the picture, the job, the outcome and the callback uncalled.
void cropper_state_release(std::optional<CropperHandle>& handle);
void cropper_spawn_decode_worker(const CropperHandle& state, std::vector<std::uint8_t> bytes);
void cropper_clear(const CropperHandle& state);
// The Select tool: the open chooser runs off the UI thread; its answer loads
// the picture or records the error, and is dropped when the cropper is gone.
void cropper_select_image(const CropperHandle& state);
std::optional<CropperOutputSpec> cropper_output_request(const CropperState& state);
Status cropper_request_crop_output(const CropperHandle& state, CropperCompletion completion);
Status cropper_request_jpeg_save(const CropperHandle& state, std::string file_name, CropperCompletion completion);
void cropper_start_output_workers(CropperState& state);
bool cropper_reset_view(const CropperHandle& state);
bool cropper_toggle_snap(const CropperHandle& state);
bool cropper_toggle_fill_picker(const CropperHandle& state);
// Worker side: resolves the filter and runs the output processing.
Result<CropOutputResult> cropper_render_output(const CropperOutputSpec& spec);

// Takes the preview result, if any (start of every paint).
void cropper_take_preview(CropperState& state);
// Output delivery and the completion (every frame); true when something changed.
bool cropper_take_scene_request(CropperState& state);
// The paint's output gate: marks the encoding screen as shown, then starts
// the pending worker.
void cropper_output_gate(CropperState& state);

// The 20-value matrix of a filter: none for `Original`, the built-in matrix,
// or the state's custom values.
std::optional<ColourMatrix> cropper_filter_matrix(const CropperFilter& filter);
// Filter kind i (0..9) from an index.
ImageFilter filter_from_index(std::uint64_t index);
// One wake of the UI loop: counted, then requested.
void cropper_wake();

// The view reset shared by loading and clearing (everything but the filter).
void cropper_reset_view_fields(CropperState& s);

}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
