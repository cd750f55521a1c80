// The picture and banner replacement on the real overlay runtime, task slot
// and cropper state, signed in at the stand-in: the chooser's answers, the
// dialog's options and buttons, Upload's refusals, the crop's hand-over to
// the upload (which must not lose the crop) and Save JPG.
#include "pages/profile/profile_cropper.hpp"

#include <gtest/gtest.h>

#include "core/zrCore/public_identity/tests/awaiting_public_identity_fixture.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::pages::profile {
namespace {

namespace st = daxo::standin;
namespace fc = daxo::quorrel_file_chooser;
constexpr const char* kOwner = "owner-ann";

struct Queued {
  std::string title, message;
  std::vector<std::string> buttons;
  bool has_body = false;
};

std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 200);
  auto jpeg = daxo::quorrel_image_processing::encode_jpeg_rgba(rgba, w, h, 95);
  return jpeg.ok() ? std::move(jpeg).value() : std::vector<std::uint8_t>();
}

class ProfileCropper : public zrcore::testing::AwaitingPublicIdentityFixture {
 protected:
  void SetUp() override {
    AwaitingPublicIdentityFixture::SetUp();
    set_client([](ClientState& c) { c.session_token = "cal-token"; });
    standin.http().route("/media/upload/7", [this](const st::RecordedRequest& r) {
      std::lock_guard guard(lock);
      puts.push_back(r);
      return st::ScriptedReply::text(204, "");
    });
    for (const char* op : {"API_ProfilePicEdit", "API_ProfileBannerEdit"})
      standin.on(op, [this, op](const st::ServiceCall&) {
        return st::ServiceReply::success(op, {standin.base_url() + "/media/upload/7?sig=abc"});
      });
    std::lock_guard guard(context.pages.own->lock);
    context.pages.own->value.owner_key = kOwner;
    context.pages.own->value.profile = host::ProfileRecord{};
  }
  // Chooser services that record the pending answer for the test to give.
  ic::CropperServices fake_services() {
    ic::CropperServices s = ic::default_cropper_services();
    s.pick_async = [this](std::function<void(fc::PickOutcome)> answer) {
      ++choosers_opened;
      if (pending_answer) return false;  // one chooser at a time
      pending_answer = std::move(answer);
      return true;
    };
    return s;
  }
  void answer(fc::PickOutcome outcome) {
    ASSERT_TRUE(pending_answer);
    std::exchange(pending_answer, nullptr)(std::move(outcome));
  }
  std::vector<Queued> take_dialogs() {
    std::vector<Queued> out;
    std::lock_guard guard(overlays.runtime->m);
    for (ov::OverlayCommand& command : overlays.runtime->rt.commands) {
      if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&command)) {
        Queued q;
        q.title = (*open)->options.title;
        if (auto* text = std::get_if<std::string>(&(*open)->options.content)) q.message = *text;
        q.has_body = std::holds_alternative<ov::DialogBodyBuilder>((*open)->options.content);
        for (const ov::DialogButtonSpec& b : (*open)->options.buttons)
          if (auto* label = std::get_if<std::string>(&b.label)) q.buttons.push_back(*label);
        out.push_back(std::move(q));
      } else if (auto* close = std::get_if<ov::CloseCommand>(&command)) {
        closed.push_back(close->id);
      }
    }
    overlays.runtime->rt.commands.clear();
    return out;
  }
  host::ProfilePageState page() {
    std::lock_guard guard(context.pages.own->lock);
    return context.pages.own->value;
  }
  // A dialog's cells over a cropper of the target's options, no file given.
  ProfileCropperCellsHandle bare_cells(host::ProfileImageTarget target) {
    auto cells = std::make_shared<ProfileCropperCells>();
    cells->upload = ProfileUploadContext{session_credentials_clone(), context.pages, target};
    cells->cropper = ic::cropper_state_make(profile_cropper_options(target), fake_services());
    cells->dialog = 41;
    return cells;
  }
  std::vector<st::RecordedRequest> taken_puts() {
    std::lock_guard guard(lock);
    return std::exchange(puts, {});
  }
  void set_in_flight(bool on) {
    std::lock_guard guard(context.pages.own_task->lock);
    context.pages.own_task->in_flight = on;
  }

  ov::OverlayHandles overlays = ov::app_runtime_new();
  ProfileActionContext context{host::ProfilePages{}, overlays};
  host::ProfilePagesPort port;
  std::vector<ov::OverlayId> closed;
  std::function<void(fc::PickOutcome)> pending_answer;
  int choosers_opened = 0;
  std::mutex lock;
  std::vector<st::RecordedRequest> puts;
};

TEST_F(ProfileCropper, TheDialogsOptionsFollowTheTarget) {
  struct Case {
    host::ProfileImageTarget target;
    float aspect;
    std::uint32_t w, h;
    std::uint8_t focus_point;
    TextId title;
  };
  for (const Case& c : {Case{host::ProfileImageTarget::Avatar, 1.0f, 800, 800, 0, TextId{20, 9}},
                        Case{host::ProfileImageTarget::Banner, 3.0f, 1800, 600, 1, TextId{20, 10}}}) {
    const ic::CropperOptions o = profile_cropper_options(c.target);
    EXPECT_EQ(o.title, ui_text(c.title));
    EXPECT_EQ(o.aspect_range, std::make_pair(c.aspect, c.aspect));
    EXPECT_EQ(o.output_size, std::make_pair(c.w, c.h));
    EXPECT_EQ(o.show_focus_point, c.focus_point);
    EXPECT_EQ(o.lock_aspect, 1);
    EXPECT_EQ(o.output_format, ic::OutputFormat::Jpeg);
    EXPECT_EQ(o.jpeg_quality, 95);
    EXPECT_EQ(o.show_cancel + o.show_confirm, 0);
  }
}

// A crop frame whose whole pixels miss the exact aspect (1196 × 399 of a
// 1200 × 900 picture) still gives the target's size, read back from the
// encoded JPEG.
TEST_F(ProfileCropper, TheOutputHasTheTargetsSizeWhateverTheFramesPixels) {
  std::vector<std::uint8_t> rgba(std::size_t(1200) * 900 * 4, 180);
  auto png = daxo::quorrel_image_processing::encode_png_rgba(rgba, 1200, 900);
  ASSERT_TRUE(png.ok());
  const auto source = std::make_shared<const std::vector<std::uint8_t>>(std::move(png).value());
  struct Case {
    host::ProfileImageTarget target;
    std::uint32_t crop_w, crop_h, w, h;
  };
  for (const Case& c : {Case{host::ProfileImageTarget::Banner, 1196, 399, 1800, 600},
                        Case{host::ProfileImageTarget::Avatar, 899, 900, 800, 800}}) {
    const ic::CropperOptions o = profile_cropper_options(c.target);
    ic::CropperOutputSpec spec;
    spec.crop_x = 2;
    spec.crop_width = c.crop_w;
    spec.crop_height = c.crop_h;
    spec.source = source;
    spec.output_width = c.crop_w;
    spec.output_height = c.crop_h;
    spec.target_size = o.output_size;
    spec.fit_target = o.fit_target;
    spec.jpeg_quality = o.jpeg_quality;
    spec.background = o.background;
    spec.format = o.output_format;
    auto out = ic::cropper_render_output(spec);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    auto decoded = daxo::quorrel_image::image_decode_with_colour(out->bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
    EXPECT_EQ(std::string(out->mime_type), "image/jpeg");
  }
}

TEST_F(ProfileCropper, TheChoosersAnswers) {
  // A task of the page running: no chooser.
  set_in_flight(true);
  EXPECT_FALSE(profile_open_image_picker(context, host::ProfileImageTarget::Avatar, fake_services()));
  EXPECT_EQ(choosers_opened, 0);
  set_in_flight(false);

  // Open: the mode is pending and a second press does nothing.
  ASSERT_TRUE(profile_open_image_picker(context, host::ProfileImageTarget::Banner, fake_services()));
  EXPECT_EQ(page().pending_chooser, std::optional<std::uint8_t>(1));
  EXPECT_FALSE(profile_open_image_picker(context, host::ProfileImageTarget::Avatar, fake_services()));
  EXPECT_EQ(choosers_opened, 1);
  answer(fc::Cancelled{});
  EXPECT_EQ(page().mode, host::kProfileModeIdle);
  EXPECT_TRUE(take_dialogs().empty());

  // A failure: "Image Picker" with the error's text.
  ASSERT_TRUE(profile_open_image_picker(context, host::ProfileImageTarget::Avatar, fake_services()));
  answer(daxo::make_error_static("file chooser unavailable: no portal"));
  std::vector<Queued> opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(kImagePickerTitle));
  EXPECT_EQ(opened[0].message, "file chooser unavailable: no portal");

  // Bytes: the cropper dialog with its three buttons.
  ASSERT_TRUE(profile_open_image_picker(context, host::ProfileImageTarget::Banner, fake_services()));
  answer(fc::PickedFile{jpeg_of(30, 10)});
  opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(TextId{20, 10}));
  EXPECT_TRUE(opened[0].has_body);
  EXPECT_EQ(opened[0].buttons, (std::vector<std::string>{std::string(ui_text(TextId{1, 2})),
                                                         std::string(ui_text(TextId{20, 5})),
                                                         std::string(ui_text(TextId{20, 4}))}));
  EXPECT_EQ(page().mode, host::kProfileModeIdle);

  // Signed out when the file arrives: no dialog.
  ASSERT_TRUE(profile_open_image_picker(context, host::ProfileImageTarget::Avatar, fake_services()));
  set_client([](ClientState& c) { c.session_token.clear(); });
  answer(fc::PickedFile{jpeg_of(8, 8)});
  EXPECT_TRUE(take_dialogs().empty());
}

// Select in the open dialog: one chooser at a time, none while a task of the
// page runs; a cancellation writes the status line once, a failure opens
// "Image Picker", a file clears the line and loads; an answer arriving after
// the dialog is gone is dropped.
TEST_F(ProfileCropper, SelectsAnswersReachTheOpenDialog) {
  ProfileCropperCellsHandle cells = bare_cells(host::ProfileImageTarget::Avatar);
  set_in_flight(true);
  profile_cropper_replace_image(cells, overlays);
  EXPECT_EQ(choosers_opened, 0);
  set_in_flight(false);

  profile_cropper_replace_image(cells, overlays);
  profile_cropper_replace_image(cells, overlays);
  EXPECT_EQ(choosers_opened, 1);
  answer(fc::Cancelled{});
  EXPECT_EQ(cells->status, "Image selection cancelled.");
  EXPECT_FALSE(cells->chooser_open);
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_EQ(page().mode, host::kProfileModeIdle);

  profile_cropper_replace_image(cells, overlays);
  answer(daxo::make_error_static("file chooser unavailable: no portal"));
  std::vector<Queued> opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(kImagePickerTitle));
  EXPECT_EQ(opened[0].message, "file chooser unavailable: no portal");
  EXPECT_EQ(cells->status, "Image selection cancelled.");

  profile_cropper_replace_image(cells, overlays);
  answer(fc::PickedFile{jpeg_of(12, 12)});
  EXPECT_TRUE(cells->status.empty());
  EXPECT_TRUE(cells->cropper.borrow()->busy());

  profile_cropper_replace_image(cells, overlays);
  std::weak_ptr<ProfileCropperCells> gone = cells;
  cells.reset();
  EXPECT_TRUE(gone.expired());
  answer(fc::Cancelled{});
  EXPECT_TRUE(take_dialogs().empty());
}

TEST_F(ProfileCropper, UploadAndSaveRefusalsKeepTheDialog) {
  const std::string no_image = "no image is loaded in the cropper";
  ProfileCropperCellsHandle cells = bare_cells(host::ProfileImageTarget::Avatar);
  profile_cropper_upload_action(cells, overlays);
  std::vector<Queued> opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(kImageCropperTitle));
  EXPECT_EQ(opened[0].message, "Unable to prepare upload image: " + no_image);
  EXPECT_FALSE(cells->upload_busy);
  profile_cropper_save_jpg_action(cells, overlays);
  opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].message, "Unable to save JPG: " + no_image);

  // A busy cropper: Upload only logs it, Save JPG says so.
  cells->cropper.borrow_mut()->loading = 1;
  profile_cropper_upload_action(cells, overlays);
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_FALSE(cells->upload_busy);
  profile_cropper_save_jpg_action(cells, overlays);
  opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].message, "Unable to save JPG: cropper is busy");
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(context.pages.own_task->busy());
}

TEST_F(ProfileCropper, ACropStartsTheUploadBeforeTheDialogCloses) {
  const auto cropped = [](std::vector<std::uint8_t> bytes, float x, float y) {
    daxo::quorrel_image_processing::CropOutputResult r;
    r.bytes = std::move(bytes);
    r.focal_point = {x, y};
    return ic::CropperOutcome(ic::Cropped{std::move(r)});
  };
  ProfileCropperCellsHandle cells = bare_cells(host::ProfileImageTarget::Banner);
  const std::vector<std::uint8_t> jpeg = jpeg_of(18, 6);

  // Another task of the page running: the dialog and its crop stay, the
  // busy flag ends and "Profile" says why (the crop used to be lost).
  set_in_flight(true);
  cells->upload_busy = true;
  profile_cropper_completion(cells, overlays, cropped(jpeg, 0.5f, 0.5f));
  std::vector<Queued> opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, ui_text(kProfileTitle));
  EXPECT_EQ(opened[0].message, ui_text(kTaskAlreadyInProgress));
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(cells->upload_busy);
  EXPECT_TRUE(standin.calls_of("API_ProfileBannerEdit").empty());
  set_in_flight(false);

  // A crop error: "Image Cropper" with its text, the dialog stays.
  cells->upload_busy = true;
  profile_cropper_completion(cells, overlays, ic::CropperOutcome(ic::Failed{"encode failed"}));
  opened = take_dialogs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].message, "encode failed");
  EXPECT_FALSE(cells->upload_busy);

  // Pressed again, the crop uploads: the slot runs "Uploading profile
  // image...", then the dialog closes; the result marks the banner pending.
  cells->upload_busy = true;
  profile_cropper_completion(cells, overlays, cropped(jpeg, 0.5f, 0.5f));
  {
    std::lock_guard guard(context.pages.own_task->lock);
    EXPECT_EQ(context.pages.own_task->status, ui_text(kUploadingProfileImage));
  }
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_EQ(closed, std::vector<ov::OverlayId>{41});
  host::wait_for_outcome(context.pages.own_task, *services->waker);
  ASSERT_TRUE(host::take_profile_results(context.pages, port, &overlays, kOwner));
  EXPECT_TRUE(page().banner_update_pending);
  EXPECT_EQ(page().status_text, ui_text(TextId{20, 23}));
  const std::vector<st::ServiceCall> edits = standin.calls_of("API_ProfileBannerEdit");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].request->p3, (std::vector<std::string>{"0.5", "0.5"}));
  const std::vector<st::RecordedRequest> sent = taken_puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, std::string(jpeg.begin(), jpeg.end()));
  // A JPEG save result reaching the upload completion is ignored.
  profile_cropper_completion(cells, overlays, ic::CropperOutcome(ic::JpegSaved{kCroppedFileName, std::nullopt}));
  EXPECT_TRUE(take_dialogs().empty());
}

TEST_F(ProfileCropper, AStaleUploadChangesNothing) {
  auto gate = std::make_shared<st::ReplyGate>();
  standin.push_reply("API_ProfilePicEdit",
                     st::ServiceReply::success("API_ProfilePicEdit", {standin.base_url() + "/media/upload/7?sig=abc"})
                         .held_by(gate));
  ProfileUploadContext upload{session_credentials_clone(), context.pages, host::ProfileImageTarget::Avatar};
  ASSERT_TRUE(begin_upload_image_async(upload, jpeg_of(8, 8), 0.5f, 0.5f).ok());
  // A second start while it runs is refused.
  EXPECT_FALSE(begin_upload_image_async(upload, jpeg_of(8, 8), 0.5f, 0.5f).ok());
  ASSERT_TRUE(gate->wait_until_held());
  // The page moves on (an account change abandons its task).
  const std::uint64_t before = context.pages.own_task->current_generation();
  client_task_slot_reset(*context.pages.own_task);
  ASSERT_NE(context.pages.own_task->current_generation(), before);
  // The task runs to its end (the PUT is sent) and wakes the UI once it has
  // dropped its result.
  const auto seen = services->waker->wakes();
  gate->release();
  ASSERT_TRUE(services->waker->wait_for_wakes(seen + 1));
  EXPECT_EQ(taken_puts().size(), 1u);
  EXPECT_FALSE(context.pages.own_task->has_outcome());
  EXPECT_FALSE(host::take_profile_results(context.pages, port, &overlays, kOwner));
  EXPECT_FALSE(page().avatar_update_pending);
}

}  // namespace
}  // namespace daxo_app_shared::pages::profile
