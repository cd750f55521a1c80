#include "pages/profile/profile_cropper.hpp"

#include <cmath>
#include <utility>

#include "core/user_profile/profile_upload.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::pages::profile {

namespace {

namespace fc = daxo::quorrel_file_chooser;
namespace qb = daxo::quorrel_widgets::quorrel_button;
namespace qtx = daxo::quorrel_widgets::quorrel_text;
using user_profile::kProfileLogTarget;

void log_at(daxo::log::Level level, const std::string& line) {
  if (daxo::log::enabled(kProfileLogTarget, level)) daxo::log::write(kProfileLogTarget, level, line);
}
void log_info(const std::string& line) { log_at(daxo::log::Level::Info, line); }
void log_warn(const std::string& line) { log_at(daxo::log::Level::Warn, line); }

void show_message(const ov::OverlayHandles& overlays, TextId title, std::string text) {
  if (!overlays.runtime) return;
  (void)host::open_message_dialog(overlays, std::string(ui_text(title)), std::move(text));
}

std::string with_error(TextId text, std::string_view error) {
  std::string out(ui_text(text));
  constexpr std::string_view kSlot = "{error}";
  for (std::size_t at = out.find(kSlot); at != std::string::npos; at = out.find(kSlot, at + error.size()))
    out.replace(at, kSlot.size(), error);
  return out;
}

const char* target_name(host::ProfileImageTarget target) {
  return target == host::ProfileImageTarget::Banner ? "Banner" : "Avatar";
}

std::uint8_t colour_byte(float v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Draws the cropper anew in the next frame.
void redraw_cropper(const ProfileCropperCells& cells, const ov::OverlayHandles& overlays) {
  if (cells.cropper_widget && overlays.runtime) ov::overlay_enqueue_handle_command(overlays, *cells.cropper_widget);
}

bool cropper_busy(const ic::CropperHandle& cropper) { return cropper.borrow()->busy(); }

daxo::async::Task<daxo::Result<host::ProfileTaskResult>> upload_task(zrcore::SessionCredentials session,
                                                                     user_profile::ProfileUploadJob job,
                                                                     host::ProfileImageTarget target) {
  daxo::Status done = co_await user_profile::upload_profile_image(std::move(session), std::move(job));
  if (!done.ok()) co_return done.error();
  host::ProfileTaskResult result{host::ProfileImageUpdatePending{target}};
  co_return result;
}

void end_chooser_mode(const host::ProfilePages& pages) {
  std::lock_guard guard(pages.own->lock);
  pages.own->value.mode = host::kProfileModeIdle;
  pages.own->value.pending_chooser.reset();
}

// One tool button over the cropper: its label, the catalogue icon of the
// name when there is one, and the cropper operation it runs.
std::unique_ptr<qb::QuorrelButton> tool_button(TextId label, std::string_view icon, bool toggle, bool selected) {
  auto b = qb::QuorrelButton::make_text(std::string(ui_text(label)));
  b->icon = daxo::quorrel_widgets::icons::icon_catalog_lookup(icon);
  b->icon_size = {16, 16};
  b->toggles = toggle ? 1 : 0;
  b->selected = selected ? 1 : 0;
  return b;
}

}  // namespace

ic::CropperOptions profile_cropper_options(host::ProfileImageTarget target) {
  const bool banner = target == host::ProfileImageTarget::Banner;
  ic::CropperOptions o;
  o.title = std::string(ui_text(banner ? TextId{20, 10} : TextId{20, 9}));
  o.fixed_aspect.reset();
  o.preview_inset_min_width = 500.0f;
  const float aspect = banner ? 3.0f : 1.0f;
  o.aspect_range = std::make_pair(aspect, aspect);
  o.output_size = banner ? std::make_pair(1800u, 600u) : std::make_pair(800u, 800u);
  o.show_select = 1;
  o.show_edit_tools = 1;
  o.show_cancel = 0;
  o.show_confirm = 0;
  o.lock_aspect = 1;
  o.show_grid = 1;
  o.show_focus_point = banner ? 1 : 0;
  o.show_filters = {1, 1};
  o.show_preview_inset = 1;
  o.output_format = ic::OutputFormat::Jpeg;
  // The output is always the target's size: a crop frame a pixel off the
  // exact aspect (the source's whole pixels) is scaled to it, not fitted
  // inside it (which sent a 1796 × 600 banner).
  o.fit_target = 0;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  o.background = std::array<std::uint8_t, 4>{colour_byte(theme.surface.r), colour_byte(theme.surface.g),
                                             colour_byte(theme.surface.b), colour_byte(theme.surface.a)};
  o.jpeg_quality = kCropperJpegQuality;
  return o;
}

bool profile_open_image_picker(const ProfileActionContext& context, host::ProfileImageTarget target,
                               ic::CropperServices services) {
  if (context.pages.own_task->busy() || !services.pick_async) return false;
  {
    std::lock_guard guard(context.pages.own->lock);
    host::ProfilePageState& s = context.pages.own->value;
    if (s.mode != host::kProfileModeIdle) return false;
    s.mode = static_cast<std::uint8_t>(target);
    s.pending_chooser = static_cast<std::uint8_t>(target);
  }
  const auto pick = services.pick_async;
  const bool opened = pick([context, target, services = std::move(services)](fc::PickOutcome outcome) {
    profile_image_chosen(context, target, std::move(outcome), services);
  });
  if (!opened) end_chooser_mode(context.pages);
  return opened;
}

void profile_image_chosen(const ProfileActionContext& context, host::ProfileImageTarget target,
                          fc::PickOutcome outcome, const ic::CropperServices& services) {
  end_chooser_mode(context.pages);
  if (auto* failed = std::get_if<daxo::Error>(&outcome)) {
    show_message(context.overlays, kImagePickerTitle, failed->to_string());
  } else if (auto* picked = std::get_if<fc::PickedFile>(&outcome)) {
    (void)profile_cropper_dialog_open(context, target, std::move(picked->bytes), services);
  }
}

std::optional<ProfileCropperCellsHandle> profile_cropper_dialog_open(const ProfileActionContext& context,
                                                                     host::ProfileImageTarget target,
                                                                     std::vector<std::uint8_t> bytes,
                                                                     ic::CropperServices services) {
  std::optional<zrcore::SessionCredentials> session = profile_signed_in_session();
  if (!session || !context.overlays.runtime) return std::nullopt;
  ic::CropperOptions options = profile_cropper_options(target);
  const std::string title = options.title;
  auto cells = std::make_shared<ProfileCropperCells>();
  cells->upload = ProfileUploadContext{std::move(*session), context.pages, target};
  cells->cropper = ic::cropper_state_make(options, std::move(services));
  ic::cropper_spawn_decode_worker(cells->cropper, std::move(bytes));

  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const auto button = [&](TextId label, bool closes) {
    ov::DialogButtonSpec b;
    b.label = std::string(ui_text(label));
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.closes_dialog = closes;
    return b;
  };
  // The dialog's buttons and body own the cells (they live while the dialog
  // does); the cropper's completion and the tool buttons hold them weakly.
  ov::DialogButtonSpec cancel = button(TextId{1, 2}, true);
  ov::DialogButtonSpec save = button(TextId{20, 5}, false);
  save.action = [cells](const ov::OverlayHandles& overlays, ov::OverlayId, qc::WidgetId) {
    profile_cropper_save_jpg_action(cells, overlays);
  };
  ov::DialogButtonSpec upload = button(TextId{20, 4}, false);
  upload.is_default = true;
  upload.action = [cells](const ov::OverlayHandles& overlays, ov::OverlayId, qc::WidgetId) {
    profile_cropper_upload_action(cells, overlays);
  };
  ov::DialogOptions o = host::standard_dialog_frame(title, {std::move(cancel), std::move(save), std::move(upload)});
  o.padding = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  o.min_size = ov::Size2{200.0f, 240.0f};
  o.max_size = ov::Size2{980.0f, 760.0f};
  o.content = ov::DialogBodyBuilder([cells, options = std::move(options)](ov::DialogContext& ctx) -> ov::DialogRefresher {
    qc::Controller& c = ctx.controller;
    ic::CropperToolSlots slots;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    // The cropper over its status line.
    ov::FlexRecord record;
    record.spacing = 6.0f;
    record.cross_alignment = ov::kCrossStretch;
    const qc::WidgetId column =
        qc::controller_add_child_widget(c, ctx.body, qc::LayoutRect{}, fill, std::make_unique<ov::QuorrelColumn>(record));
    const qc::WidgetId cropper = qc::controller_add_child_widget(
        c, column, qc::LayoutRect{}, fill, std::make_unique<ic::QuorrelImageCropper>(options, cells->cropper, slots));
    cells->cropper_widget = cropper;
    {
      const appthemes::ThemeSnapshot now = appthemes::current_theme();
      auto status = std::make_unique<qtx::QuorrelText>(cells->status);
      status->font_size = 12.0f;
      status->line_height = kCropperStatusHeight;
      status->colour = now.text.word;
      qc::LayoutParams line;
      line.min_height = line.max_height = kCropperStatusHeight;
      cells->status_widget = qc::controller_add_child_widget(c, column, {}, line, std::move(status));
    }
    const ov::OverlayHandles overlays = ctx.handles;
    auto select = tool_button(TextId{1, 10}, "imageadd", false, false);
    select->on_click = [weak = std::weak_ptr<ProfileCropperCells>(cells), overlays](qc::Vec2, const qc::LayoutRect&) {
      if (ProfileCropperCellsHandle live = weak.lock()) profile_cropper_replace_image(live, overlays);
    };
    bool snap_on = false, fill_on = false;
    {
      auto s = cells->cropper.borrow();
      snap_on = s->snap_guides != 0;
      fill_on = s->fill_picker != 0;
    }
    // Reset, Snap and Fill run their cropper operation; a change is drawn in
    // the next frame.
    const auto tool = [&](TextId label, std::string_view icon, bool toggle, bool selected, bool (*op)(const ic::CropperHandle&)) {
      auto b = tool_button(label, icon, toggle, selected);
      b->on_click = [weak = std::weak_ptr<ProfileCropperCells>(cells), overlays, op](qc::Vec2, const qc::LayoutRect&) {
        ProfileCropperCellsHandle live = weak.lock();
        if (!live || !op(live->cropper)) return;
        daxo::quorrel_app::runtime::request_ui_wake();
        redraw_cropper(*live, overlays);
      };
      return b;
    };
    std::array<std::unique_ptr<qb::QuorrelButton>, 4> buttons{
        std::move(select), tool(TextId{20, 1}, "refresh", false, false, ic::cropper_reset_view),
        tool(TextId{20, 2}, "toline", true, snap_on, ic::cropper_toggle_snap),
        tool(TextId{20, 3}, "fill", true, fill_on, ic::cropper_toggle_fill_picker)};
    {
      auto ids = slots.borrow_mut_named("image cropper tool slots");
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        const qc::WidgetId id = qc::controller_add_child_widget(c, cropper, {}, {}, std::move(buttons[i]));
        cells->tools[i] = id;
        (*ids)[i] = id;
      }
    }
    {
      auto dialog_cells = ctx.cells.borrow_mut();
      dialog_cells->content_root = column;
      dialog_cells->preferred_width = kCropperDialogWidth;
      dialog_cells->preferred_height = kCropperDialogHeight;
    }
    // Every pass: the cropper and its status line fill the body at the
    // offered width and their height is reported to the frame; the status
    // line shows the cells' status; Snap and Fill show selected exactly
    // while the cropper's switch is on.
    return [cells, column, fit = ov::DialogContentFit()](qc::Controller& controller,
                                                         const ov::DialogFrameContext& frame) mutable {
      if (frame.body_size.w > 0)
        ov::dialog_fit_content_height(controller, column, frame, fit, std::max(frame.body_size.w, 1.0f));
      if (cells->status_widget) {
        auto* line = dynamic_cast<qtx::QuorrelText*>(controller.widget(*cells->status_widget));
        if (line && line->text != cells->status) {
          line->text = cells->status;
          qc::controller_invalidate_widget(controller, *cells->status_widget);
        }
      }
      bool on[2] = {false, false};
      {
        auto s = cells->cropper.borrow();
        on[0] = s->snap_guides != 0;
        on[1] = s->fill_picker != 0;
      }
      for (int k = 0; k < 2; ++k) {
        const std::optional<qc::WidgetId> id = cells->tools[2 + k];
        if (!id) continue;
        auto* b = dynamic_cast<qb::QuorrelButton*>(controller.widget(*id));
        if (!b || (b->selected != 0) == on[k]) continue;
        b->selected = on[k] ? 1 : 0;
        qc::controller_invalidate_widget(controller, *id);
      }
    };
  });
  cells->dialog = ov::overlay_open(context.overlays, host::dialog_style_from_theme(), std::move(o));
  daxo::quorrel_app::runtime::request_ui_wake();
  return cells;
}

void profile_cropper_replace_image(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays) {
  if (cells->upload.pages.own_task->busy() || cells->chooser_open) return;
  std::function<bool(std::function<void(fc::PickOutcome)>)> pick;
  {
    auto s = cells->cropper.borrow();
    pick = s->services.pick_async;
  }
  if (!pick) return;
  cells->chooser_open = true;
  // The answer comes on the UI thread; it is dropped when the dialog is gone.
  const bool opened = pick([weak = std::weak_ptr<ProfileCropperCells>(cells), overlays](fc::PickOutcome outcome) {
    if (ProfileCropperCellsHandle live = weak.lock()) profile_cropper_image_chosen(live, overlays, std::move(outcome));
  });
  if (!opened) cells->chooser_open = false;
}

void profile_cropper_image_chosen(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays,
                                  fc::PickOutcome outcome) {
  cells->chooser_open = false;
  if (auto* failed = std::get_if<daxo::Error>(&outcome)) {
    show_message(overlays, kImagePickerTitle, failed->to_string());
    return;
  }
  if (auto* picked = std::get_if<fc::PickedFile>(&outcome)) {
    cells->status.clear();
    ic::cropper_spawn_decode_worker(cells->cropper, std::move(picked->bytes));
  } else {
    const std::string_view cancelled = ui_text(kImageSelectionCancelled);
    if (cells->status == cancelled) return;
    cells->status = std::string(cancelled);
  }
  // The status line is written in the dialog's next pass.
  if (cells->status_widget && overlays.runtime) ov::overlay_enqueue_handle_command(overlays, *cells->status_widget);
  redraw_cropper(*cells, overlays);
  daxo::quorrel_app::runtime::request_ui_wake();
}

void profile_cropper_upload_action(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays) {
  if (cells->upload_busy || cropper_busy(cells->cropper)) {
    log_info("profile: cropper upload action ignored because cropper is busy");
    return;
  }
  cells->upload_busy = true;
  log_info("profile: cropper upload action tapped");
  daxo::quorrel_app::runtime::request_ui_wake();
  daxo::Status queued = ic::cropper_request_crop_output(
      cells->cropper, [weak = std::weak_ptr<ProfileCropperCells>(cells), overlays](ic::CropperOutcome outcome) {
        if (ProfileCropperCellsHandle live = weak.lock()) profile_cropper_completion(live, overlays, std::move(outcome));
      });
  if (queued.ok()) {
    if (cells->cropper_widget)
      redraw_cropper(*cells, overlays);
    else
      log_warn("profile: cropper upload action has no cropper widget id");
    return;
  }
  cells->upload_busy = false;
  show_message(overlays, kImageCropperTitle, with_error(kUnableToPrepareUpload, queued.error().to_string()));
}

void profile_cropper_completion(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays,
                                ic::CropperOutcome outcome) {
  if (std::holds_alternative<ic::JpegSaved>(outcome)) return;
  if (auto* failed = std::get_if<ic::Failed>(&outcome)) {
    cells->upload_busy = false;
    log_warn("profile: cropper completion returned error: " + failed->error);
    show_message(overlays, kImageCropperTitle, failed->error);
    return;
  }
  ic::CropOutputResult& crop = std::get<ic::Cropped>(outcome).result;
  const float x = crop.focal_point[0], y = crop.focal_point[1];
  log_info("profile: cropper completion success bytes=" + std::to_string(crop.bytes.size()) + " anchor=(" +
           user_profile::upload_anchor_text(x) + "," + user_profile::upload_anchor_text(y) + ")");
  // The upload starts first: a dialog closed before a refused start would
  // lose the crop.
  daxo::Status started = begin_upload_image_async(cells->upload, std::move(crop.bytes), x, y);
  if (!started.ok()) {
    cells->upload_busy = false;
    show_message(overlays, kProfileTitle, started.error().to_string());
    return;
  }
  if (cells->dialog) {
    log_info("profile: cropper completion requesting dialog dismiss");
    ov::overlay_close(overlays, *cells->dialog);
  } else {
    log_warn("profile: cropper completion has no dialog id to dismiss");
  }
}

daxo::Status begin_upload_image_async(const ProfileUploadContext& upload, std::vector<std::uint8_t> bytes,
                                      float anchor_x, float anchor_y) {
  log_info(std::string("profile: begin_upload_image_async target=") + target_name(upload.target) +
           " bytes=" + std::to_string(bytes.size()) + " anchor=(" + user_profile::upload_anchor_text(anchor_x) + "," +
           user_profile::upload_anchor_text(anchor_y) + ")");
  user_profile::ProfileUploadJob job{upload.target == host::ProfileImageTarget::Banner, std::move(bytes), anchor_x,
                                     anchor_y};
  return spawn_client_task<host::ProfileTaskResult>(upload.pages.own_task, std::string(ui_text(kUploadingProfileImage)),
                                                    upload_task(upload.session, std::move(job), upload.target));
}

void profile_cropper_save_jpg_action(const ProfileCropperCellsHandle& cells, const ov::OverlayHandles& overlays) {
  // Unlike Upload, a busy cropper is reported here.
  daxo::Status queued = ic::cropper_request_jpeg_save(cells->cropper, kCroppedFileName, [overlays](ic::CropperOutcome outcome) {
    auto* saved = std::get_if<ic::JpegSaved>(&outcome);
    if (!saved) return;
    log_info("profile: cropper save jpg completion file=" + saved->file_name +
             " ok=" + (saved->error ? "false" : "true"));
    if (saved->error) show_message(overlays, kImageCropperTitle, with_error(kUnableToSaveJpg, *saved->error));
  });
  if (!queued.ok()) {
    show_message(overlays, kImageCropperTitle, with_error(kUnableToSaveJpg, queued.error().to_string()));
    return;
  }
  redraw_cropper(*cells, overlays);
}

}  // namespace daxo_app_shared::pages::profile
