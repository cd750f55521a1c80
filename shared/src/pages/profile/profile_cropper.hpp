// The own profile page's picture and banner replacement: the desktop's file
// chooser, the cropper dialog ("Profile Picture" 1 : 1 at 800 × 800,
// "Banner Picture" 3 : 1 at 1800 × 600), its Upload (the crop, then the
// upload task on the page's slot) and its Save JPG ("cropped-image.jpg").
//
// Threads: everything here runs on the UI thread, outside any overlay
// builder or refresher (the chooser's answer comes through the UI job queue,
// the crop's through the cropper's frame step). The crop and the JPEG save
// run on the cropper's workers, the upload as the page's client task. The
// dialog's cells are used on the UI thread only; the page state's, the
// slot's and the session's locks are taken one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/profile/public_details.hpp"
#include "quorrel_widgets/quorrelImageCropper/state.hpp"

namespace daxo_app_shared::pages::profile {

namespace ic = daxo::quorrel_widgets::quorrel_image_cropper;
namespace qc = daxo::quorrel_controller;

inline constexpr TextId kImagePickerTitle{20, 7};
inline constexpr TextId kImageCropperTitle{20, 8};
inline constexpr TextId kImageSelectionCancelled{20, 30};
inline constexpr TextId kUploadingProfileImage{20, 27};
inline constexpr TextId kUnableToSaveJpg{20, 106};
inline constexpr TextId kUnableToPrepareUpload{20, 107};
inline constexpr const char* kCroppedFileName = "cropped-image.jpg";
inline constexpr std::uint8_t kCropperJpegQuality = 95;
inline constexpr float kCropperDialogWidth = 720.0f;
inline constexpr float kCropperDialogHeight = 560.0f;
inline constexpr float kCropperStatusHeight = 16.0f;

// The options the dialog's cropper gets for a target.
ic::CropperOptions profile_cropper_options(host::ProfileImageTarget target);

// What the upload needs once the dialog is gone.
struct ProfileUploadContext {
  zrcore::SessionCredentials session;
  host::ProfilePages pages;
  host::ProfileImageTarget target = host::ProfileImageTarget::Avatar;
};

// The open dialog's cells (UI thread only), shared by its body and actions.
struct ProfileCropperCells {
  std::optional<ov::OverlayId> dialog;
  std::optional<qc::WidgetId> cropper_widget;
  std::array<std::optional<qc::WidgetId>, 4> tools;  // Select, Reset, Snap, Fill
  // The status line under the cropper ("Image selection cancelled." after a
  // Select whose chooser was closed without a file) and its widget.
  std::string status;
  std::optional<qc::WidgetId> status_widget;
  bool chooser_open = false;  // Select's chooser is showing
  bool upload_busy = false;
  ProfileUploadContext upload;
  ic::CropperHandle cropper;
};
using ProfileCropperCellsHandle = std::shared_ptr<ProfileCropperCells>;

// The picture's and the banner's edit action: nothing while a task of the
// page runs or a chooser is open; otherwise the chooser opens (its mode
// marked pending on the page) and its answer, on the UI thread, opens the
// cropper dialog with the file's bytes, shows a failure in an "Image Picker"
// message, or (cancelled) does nothing. Answers whether a chooser opened.
bool profile_open_image_picker(const ProfileActionContext& context, host::ProfileImageTarget target,
                               ic::CropperServices services = ic::default_cropper_services());
// The chooser's answer for a page action (the pending mode ends).
void profile_image_chosen(const ProfileActionContext& context, host::ProfileImageTarget target,
                          daxo::quorrel_file_chooser::PickOutcome outcome, const ic::CropperServices& services);

// Opens the cropper dialog over the bytes (decoded at once on the cropper's
// worker): nothing without a signed-in session. Answers its cells.
std::optional<ProfileCropperCellsHandle> profile_cropper_dialog_open(
    const ProfileActionContext& context, host::ProfileImageTarget target, std::vector<std::uint8_t> bytes,
    ic::CropperServices services = ic::default_cropper_services());

// The dialog's buttons (the overlay runtime given when pressed).
void profile_cropper_upload_action(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays);
void profile_cropper_save_jpg_action(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays);
// The Select tool: a new file into the open dialog's cropper (nothing while
// a task of the page runs or its chooser is showing).
void profile_cropper_replace_image(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays);
// Select's chooser answer for the open dialog: bytes replace the cropper's
// picture, a failure opens an "Image Picker" message, a cancellation shows
// "Image selection cancelled." on the dialog's status line.
void profile_cropper_image_chosen(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays,
                                  daxo::quorrel_file_chooser::PickOutcome outcome);

// The crop's completion: a crop starts the upload and only then closes the
// dialog; when the upload cannot start (another task of the page), the
// dialog and its crop stay and a "Profile" message says why.
void profile_cropper_completion(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays,
                                ic::CropperOutcome outcome);

// Starts the upload of the encoded crop on the page's slot ("Uploading
// profile image..."): "task already in progress" while another runs.
daxo::Status begin_upload_image_async(const ProfileUploadContext& upload, std::vector<std::uint8_t> bytes,
                                      float anchor_x, float anchor_y);

}  // namespace daxo_app_shared::pages::profile
