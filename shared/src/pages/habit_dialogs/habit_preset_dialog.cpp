#include "pages/habit_dialogs/habit_preset_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "async_runtime/ui_wake.hpp"
#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/habit_dialogs/habit_create_dialog.hpp"
#include "pages/habit_dialogs/habit_create_request.hpp"
#include "pages/habit_dialogs/habit_create_state.hpp"
#include "pages/habit_dialogs/habit_dialog_parts.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_promo.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace qt = daxo::quorrel_time;
namespace qw = daxo::quorrel_widgets;

constexpr TextId kTitle{19, 16}, kCancel{1, 2}, kCustom{19, 144};
constexpr float kPromoButtonHeight = 100.0f;

constexpr HabitPreset kPresets[] = {
    {TextId{19, 145}, TextId{19, 146}, PromoArt::QuitSmoking, false, {2, 0}},
    {TextId{19, 161}, TextId{19, 162}, PromoArt::Exercise, true, {3, 0}},
    {TextId{19, 163}, TextId{19, 164}, PromoArt::Sleep, false, {2, 1}},
};

using Dialog = std::shared_ptr<HabitPresetDialog>;
using Weak = std::weak_ptr<HabitPresetDialog>;

// Sets a flag, waking the UI when it changed.
void set_flag(const ov::SharedFlagHandle& flag, bool value) {
  if (flag->get() == value) return;
  flag->set(value);
  wake_ui_thread();
}

// The draft of suggestion `preset`, dated by the service's clock of the
// last sync in the user's wellbeing zone; or the failure's text.
wellbeing::Outcome<HabitDraft, std::string> preset_draft(const HabitPresetDialog& dialog, const HabitPreset& preset) {
  std::string zone_name, date;
  {
    std::lock_guard guard(dialog.handles.controller->lock);
    const wellbeing::store::WellbeingCache& cache = dialog.handles.controller->state.cache;
    const wellbeing::Record* record =
        cache.settings_uuid ? wellbeing::wellbeing_record_get(cache, "settings", *cache.settings_uuid) : nullptr;
    const std::optional<wellbeing::Settings> settings =
        record ? wellbeing::wellbeing_settings_from_record(*record) : std::nullopt;
    if (!settings) return std::string("settings");
    const qt::TimeZone* zone = qt::find_time_zone(settings->time_zone);
    if (zone == nullptr) return std::string("timezone");
    zone_name = settings->time_zone;
    // Settings never saved on the service name no zone the user chose.
    if (settings->version == 0 && dialog.local_zone) {
      zone = qt::find_time_zone(*dialog.local_zone);
      if (zone == nullptr) return std::string("timezone");
      zone_name = *dialog.local_zone;
    }
    const std::optional<std::int64_t> day = qt::local_date_of_utc_ms(zone, cache.server_now_ms);
    if (!day) return std::string("server clock");
    date = qt::format_date_text(*day);
  }
  HabitDraft draft = habit_draft_new(date, zone_name);
  draft.habit.title = std::string(ui_text(preset.title));
  draft.habit.question = std::string(ui_text(preset.question));
  draft.policy.answer.kind = "boolean";
  draft.policy.goal.expected = true;
  if (preset.weekly_quota) {
    draft.schedule_choice = "weekly_quota";
    draft.weekly_quota = "3";
  }
  return draft;
}

// The pictures' rows as tall as the pictures are at the list's width
// (`shown` keeps the width last fitted), so a picture fills its button.
void promo_rows_fit_width(qc::Controller& c, qc::WidgetId list, float width, float& shown) {
  if (width <= 0 || width == shown) return;
  shown = width;
  const float height = std::max(kPromoButtonHeight, std::round(width * kPromoArtHeight / kPromoArtWidth));
  for (qc::WidgetId row : qc::controller_copy_child_ids(c, list)) {
    qc::WidgetNode* node = c.node(row);
    if (node == nullptr || dynamic_cast<qw::wellbeing::promo_button::QuorrelWellbeingPromoButton*>(node->widget.get()) == nullptr)
      continue;
    node->params.min_height = node->params.max_height = height;
  }
  qc::controller_mark_layout_dirty(c, list);
}

void mount_body(ov::DialogContext& ctx, const Dialog& dialog) {
  qc::Controller& c = ctx.controller;
  {
    auto cells = ctx.cells.borrow_mut();
    cells->content_height = cells->preferred_height = kHabitPresetBodyHeight;
    cells->fixed_height = true;
    // The pictures ask for the dialog's whole width (the frame clamps it).
    cells->preferred_width = 560.0f;
    cells->fixed_width = false;
  }
  auto view = std::make_unique<qw::quorrel_list_view::QuorrelListView>();
  view->item_gap = 8.0f;
  qc::LayoutParams fill;
  fill.flex = 1.0f;
  fill.clip = true;
  const qc::WidgetId list = qc::controller_add_child_widget(c, ctx.body, qc::LayoutRect{}, fill, std::move(view));
  ctx.cells.borrow_mut()->content_root = list;
  dialog->list = list;
  const Weak weak = dialog;
  const ov::WeakOverlayHandles overlays(ctx.handles);
  // A static list places its rows by their fixed heights.
  qc::LayoutParams row;
  row.min_width = 100.0f;
  row.min_height = row.max_height = kPromoButtonHeight;
  for (std::size_t index = 0; index < std::size(kPresets); ++index) {
    const HabitPreset& preset = kPresets[index];
    auto button = std::make_unique<qw::wellbeing::promo_button::QuorrelWellbeingPromoButton>(
        std::string(ui_text(preset.title)), promo_art_image(preset.art),
        [weak, overlays, index] {
          const Dialog d = weak.lock();
          if (!d) return;
          if (std::optional<std::string> failure = habit_preset_apply(*d, index)) {
            overlays.with([&](const ov::OverlayHandles& h) { habit_save_error_dialog_open(h, std::move(*failure)); });
          }
        },
        preset.label_layout);
    ov::dialog_push_focus(ctx, qc::controller_add_child_widget(c, list, {}, row, std::move(button)));
  }
  auto custom = qw::quorrel_button::QuorrelButton::make(std::string(ui_text(kCustom)));
  custom->on_click = [weak, overlays](qc::Vec2, const qc::LayoutRect&) {
    const Dialog d = weak.lock();
    if (!d) return;
    overlays.with([&](const ov::OverlayHandles& h) {
      (void)open_habit_create_dialog(h, d->handles, d->local_zone, {d->preset_pending_operation, d->overlay},
                                     d->open_picker);
    });
  };
  qc::LayoutParams custom_row = wellbeing::wellbeing_control_row();
  custom_row.min_width = 100.0f;
  ov::dialog_push_focus(ctx, qc::controller_add_child_widget(c, list, {}, custom_row, std::move(custom)));
}

}  // namespace

std::span<const HabitPreset> habit_presets() { return kPresets; }

std::shared_ptr<HabitPresetDialog> open_habit_preset_dialog(const ov::OverlayHandles& overlays,
                                                            const wellbeing::WellbeingPageHandles& handles,
                                                            std::optional<std::string> local_zone,
                                                            HabitColourPickerOpen open_picker) {
  std::optional<wellbeing::MutationContext> context = wellbeing::wellbeing_mutation_context(*handles.controller);
  if (!context) {
    habit_dialog_unavailable_open(overlays, handles, std::string(ui_text(kTitle)));
    return nullptr;
  }
  auto dialog = std::make_shared<HabitPresetDialog>();
  dialog->context = std::move(*context);
  dialog->handles = handles;
  dialog->local_zone = std::move(local_zone);
  dialog->open_picker = std::move(open_picker);
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(habit_dialog_button(appthemes::current_theme(), kCancel, dialog->actions_enabled, true, false));
  ov::DialogOptions o = habit_dialog_options(std::string(ui_text(kTitle)), std::move(buttons), 560);
  o.first_value = o.second_value = kHabitPresetBodyHeight;
  o.content = ov::DialogBodyBuilder([dialog](ov::DialogContext& ctx) -> ov::DialogRefresher {
    mount_body(ctx, dialog);
    const qc::WidgetId list = dialog->list;
    // The hook owns the dialog while it is open; the dialog holds no
    // overlay handles, so no cycle.
    return [d = dialog, list, shown = 0.0f](qc::Controller& c, const ov::DialogFrameContext& f) mutable {
      ov::dialog_fill_body(c, list, f);
      promo_rows_fit_width(c, list, f.body_size.w, shown);
      habit_preset_dialog_frame(*d, *f.handles, f.id);
    };
  });
  const ov::OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
  *dialog->overlay = id;
  wake_ui_thread();
  return dialog;
}

std::optional<std::string> habit_preset_apply(HabitPresetDialog& dialog, std::size_t index) {
  if (dialog.preset_pending_operation->has_value()) return std::nullopt;
  if (index >= std::size(kPresets)) return std::string("invalid preset");
  const std::optional<wellbeing::MutationContext> context =
      wellbeing::wellbeing_mutation_context(*dialog.handles.controller);
  if (!context) return std::string("unavailable");
  wellbeing::Outcome<HabitDraft, std::string> draft = preset_draft(dialog, kPresets[index]);
  if (!draft) return draft.error();
  const std::optional<CreateHabit> created = habit_draft_to_create(*draft);
  if (!created) return std::string("invalid preset");
  std::optional<wellbeing::WellbeingRequest> request =
      create_wellbeing_habit_request(context->cache_generation, *created);
  if (!request) return std::string("request");
  if (std::optional<std::string> refused =
          wellbeing::wellbeing_submit_mutation(dialog.handles, *context, wellbeing::wellbeing_request_clone(*request))) {
    return refused;
  }
  *dialog.preset_pending_operation = request->operation_uuid;
  set_flag(dialog.actions_enabled, false);
  return std::nullopt;
}

void habit_preset_dialog_frame(HabitPresetDialog& dialog, const ov::OverlayHandles& overlays, ov::OverlayId id) {
  const auto close = [&] {
    set_flag(dialog.actions_enabled, true);
    ov::overlay_post_completion(overlays, [id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
    wake_ui_thread();
  };
  if (!wellbeing::wellbeing_mutation_context_is_current(*dialog.handles.controller, dialog.context)) {
    close();
    return;
  }
  if (!dialog.preset_pending_operation->has_value()) return;
  wellbeing::Outcome<bool, std::string> state = wellbeing::wellbeing_mutation_pending_state(
      dialog.handles, dialog.context, **dialog.preset_pending_operation);
  if (state && *state) {
    close();
  } else if (!state) {
    dialog.preset_pending_operation->reset();
    set_flag(dialog.actions_enabled, true);
    ov::overlay_post_completion(overlays, [message = state.error()](const ov::OverlayHandles& h) {
      habit_save_error_dialog_open(h, message);
    });
    wake_ui_thread();
  }
}

void habit_save_error_dialog_open(const ov::OverlayHandles& overlays, std::string message) {
  (void)host::open_message_dialog(overlays, std::string(ui_text(kHabitSaveFailed)), std::move(message));
}

}  // namespace daxo_app_shared::habit_dialogs
