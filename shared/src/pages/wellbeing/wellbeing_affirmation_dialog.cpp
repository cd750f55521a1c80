/*
 * Runs the dialog that edits an affirmation automation, from a copy of the controller's loaded
 * automation to the change handed to the outbox. One shared AffirmationDialogState carries it all:
 * button actions alter it, affirmation_dialog_step advances it once per frame, and the refresher
 * then rebuilds the form or updates the status line from it. Save and Preview just start work; its
 * end is noticed by a later step, so code that changes the state also wakes the UI.
 */
#include "pages/wellbeing/wellbeing_affirmation_dialog.hpp"

#include <algorithm>
#include <utility>

#include "core/wellbeing/wellbeing_gate.hpp"
#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "host/app/host_dialogs.hpp"
#include "pages/wellbeing/wellbeing_affirmation_form.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "pages/wellbeing/wellbeing_view_dialog.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

constexpr TextId kTitle{19, 72}, kCancel{1, 2}, kPreview{19, 73}, kSave{1, 3}, kLoading{1, 15},
    kPreviewFailed{19, 74}, kCheckFailed{19, 77}, kTooLarge{19, 78}, kSaveFailed{19, 44};

std::string text(TextId id) { return std::string(ui_text(id)); }
// Puts a code or error text behind the translated sentence, as in "Could not preview this slot.
// (219907)".
std::string with_detail(TextId id, std::string_view detail) { return text(id) + " (" + std::string(detail) + ")"; }

void wake() { daxo::quorrel_app::runtime::request_ui_wake(); }

// Sets the flag, waking the UI when that changed it.
void set_flag(const ov::SharedFlagHandle& flag, bool value) {
  if (flag->get() == value) return;
  flag->set(value);
  wake();
}

// A disabled reminder may have no weekday; an enabled one without any blocks both Preview and
// Save.
bool enabled_reminder_without_weekday(const AffirmationConfig& c) {
  return std::any_of(c.reminders.begin(), c.reminders.end(),
                     [](const Reminder& r) { return r.enabled && r.weekdays.empty(); });
}

// Why a preview of the state may not be asked for (true: refuse).
bool preview_refused(const AffirmationDialogState& s) {
  const AffirmationConfig& c = s.config;
  if (affirmation_config_invalid(c) || enabled_reminder_without_weekday(c) || !c.enabled) return true;
  // Canonical ISO dates have fixed width, so comparing them as text orders them by time:
  // "2023-12-28" sorts before a start date of "2024-01-01" and is refused. The canonical check has
  // to come first for that to hold.
  if (!is_canonical_iso_date(s.preview_date) || std::string_view(s.preview_date) < std::string_view(c.start_date)) {
    return true;
  }
  // The index may be unset or point past the list, so it is checked before it is used to read a
  // reminder.
  if (!s.selected_delivery_time || *s.selected_delivery_time >= c.reminders.size()) return true;
  const Reminder& r = c.reminders[*s.selected_delivery_time];
  if (!r.enabled) return true;
  const std::optional<std::int64_t> day = qt::parse_date_text(s.preview_date);
  if (!day) return true;
  // The weekday is raised by one because the numbering in `weekdays` starts at 1.
  return !weekday_list_contains(static_cast<std::int64_t>(qt::weekday_of(*day)) + 1, r.weekdays);
}

// Builds a new change with its own operation UUID, or none when the configuration fails the
// checks. Unlike a preview, a disabled automation passes here, so it can be saved switched off.
std::optional<WellbeingRequest> save_change(const AffirmationDialogState& s) {
  if (affirmation_config_invalid(s.config) || enabled_reminder_without_weekday(s.config)) return std::nullopt;
  const json::JsonValue params{{"automation", affirmation_config_to_json(s.config)},
                               {"expected_revision", s.expected_revision},
                               {"expected_version", s.expected_version}};
  return wellbeing_request_with_operation_uuid("VAPI_SetMyAffirmationAutomation", s.context.cache_generation, params);
}

}  // namespace

std::optional<std::shared_ptr<AffirmationDialogState>> affirmation_dialog_state_new(
    const WellbeingPageHandles& handles, std::optional<std::string_view> text_uuid) {
  std::optional<MutationContext> context = wellbeing_mutation_context(*handles.controller);
  if (!context) return std::nullopt;
  auto s = std::make_shared<AffirmationDialogState>();
  s->context = std::move(*context);
  s->handles = handles;
  // `loaded` refers into the controller's state, so the lock is held until everything needed has
  // been copied. From then on edits touch the dialog's own copy.
  std::lock_guard guard(handles.controller->lock);
  const std::optional<AffirmationState>& loaded = handles.controller->state.affirmations.affirmation_state;
  if (!loaded) return std::nullopt;
  s->config = loaded->config;
  s->expected_revision = loaded->revision;
  s->expected_version = loaded->version;
  s->preview_date = loaded->today;
  s->selected_delivery_time = loaded->reminder_index;
  if (text_uuid) {
    const auto& texts = s->config.texts;
    // The comparison is exact, including letter case. A UUID that matches no text leaves the
    // selection empty instead of falling back to the controller's index.
    const auto found =
        std::find_if(texts.begin(), texts.end(), [&](const AffirmationText& t) { return t.uuid == *text_uuid; });
    if (found != texts.end()) s->selected_text = static_cast<std::size_t>(found - texts.begin());
  } else {
    s->selected_text = loaded->text_index;
  }
  return s;
}

// Hands one change to the outbox and keeps a copy for a retry. While `saving` is set a second
// press returns at once, so a double click submits one change. Success here means that the outbox
// took the change; affirmation_dialog_step finds out later whether it was recorded.
void affirmation_dialog_save(AffirmationDialogState& s) {
  if (s.saving) return;
  std::optional<WellbeingRequest> change;
  if (s.retained_request) {
    // The same operation again: a retry cannot apply twice.
    change = wellbeing_request_clone(*s.retained_request);
  } else {
    change = save_change(s);
    if (!change) s.message = text(kCheckFailed);
  }
  if (change) {
    // The copy is made first because the submit consumes the request. It carries the same
    // operation UUID, which the step uses to ask after the change.
    WellbeingRequest kept = wellbeing_request_clone(*change);
    if (std::optional<std::string> failed = wellbeing_submit_mutation(s.handles, s.context, std::move(*change))) {
      // A new change is dropped (the form stays editable); a retained one stays.
      s.message = *failed == "too_large" ? text(kTooLarge) : with_detail(kSaveFailed, *failed);
    } else {
      s.retained_request = std::move(kept);
      s.saving = true;
      s.message.clear();
      // Drops a preview still running, so its late answer cannot write into the status line of a
      // saving dialog.
      client_task_slot_reset(*s.preview_slot);
      // Shut at once: an Escape before the next frame must not close it.
      s.enabled->set(false);
      s.close_gate->set(false);
    }
  }
  s.needs_rebuild = true;
  wake();
}

void preview_affirmation(AffirmationDialogState& s) {
  if (s.saving || s.retained_request || !s.preview_slot->is_idle()) return;
  // Every way out below changes what the status line shows.
  struct Redraw {
    // Runs on each return after this point, including the refusals. The early return above changes
    // nothing and so needs no wake.
    ~Redraw() { wake(); }
  } redraw;
  if (preview_refused(s)) {
    s.message = text(kCheckFailed);
    return;
  }
  const Reminder& reminder = s.config.reminders[*s.selected_delivery_time];
  const json::JsonValue params{{"automation", affirmation_config_to_json(s.config)},
                               {"date", s.preview_date},
                               {"reminder_uuid", reminder.uuid}};
  std::optional<WellbeingRequest> request =
      wellbeing_request_new("VAPI_PreviewMyAffirmation", s.context.cache_generation, params);
  if (!request) return;
  Outcome<MutationSession, std::string> session = wellbeing_mutation_session(s.handles, s.context);
  if (!session) {
    s.message = session.error();
    return;
  }
  // Set before the size check, so that the check sees the request with its receipt.
  request->write_receipt = session->write_receipt;
  if (wellbeing_request_check_size(*request, session->session) != RequestSize::Ok) {
    s.message = text(kTooLarge);
    return;
  }
  s.message.clear();
  // An older preview goes away once a new one is really being started; a refused request leaves it
  // in the state, hidden behind the message.
  s.preview.reset();
  daxo::Status started = spawn_client_task(
      s.preview_slot, std::string(),
      affirmation_preview_task(std::move(*request), std::move(session).value(), s.context.cache_generation,
                               s.context.owner_uuid, s.config, s.selected_delivery_time, s.preview_date,
                               s.preview_generation));
  if (!started.ok()) s.message = text(kPreviewFailed);
}

// Parameters are taken by value because the coroutine outlives the call and the dialog can be
// edited while it waits. Refusals are returned inside a successful result, as the error of
// `selection`, so the edit count travels with them and an outdated failure can be dropped like an
// outdated answer.
daxo::async::Task<daxo::Result<AffirmationPreviewResult>> affirmation_preview_task(
    WellbeingRequest request, MutationSession session, std::string cache_generation, std::string owner_uuid,
    AffirmationConfig config, std::optional<std::size_t> reminder, std::string date,
    std::uint64_t preview_generation) {
  AffirmationPreviewResult out;
  out.preview_generation = preview_generation;
  const std::string refused(kRecordUnavailable);
  WellbeingGateOutcome sent = co_await wellbeing_request_gate_send(std::move(session.session), std::move(request));
  if (!sent) {
    out.selection = std::string("connection");
    co_return out;
  }
  const WellbeingGateReply& reply = sent.value();
  if (!reply.success) {
    out.selection = reply.code.empty() ? refused : reply.code;
    co_return out;
  }
  // The records are counted before the first is read, and an answer from another cache generation
  // is refused.
  if (!reply.response || reply.response->generation != cache_generation || reply.response->records.size() != 1) {
    out.selection = refused;
    co_return out;
  }
  Outcome<AffirmationSelection, std::string> chosen =
      affirmation_selection_from_record(owner_uuid, config, reply.response->records[0]);
  // The answer must name the date and reminder that were asked for. The index is checked against
  // the list before `config.reminders` is read.
  if (!chosen || !reminder || *reminder >= config.reminders.size() || chosen->date != date ||
      chosen->reminder_uuid != config.reminders[*reminder].uuid) {
    out.selection = refused;
    co_return out;
  }
  out.selection = std::move(chosen);
  co_return out;
}

// Called once per frame by the refresher. The context is checked first, so nothing below acts for
// a context that is no longer current.
bool affirmation_dialog_step(AffirmationDialogState& s) {
  if (!wellbeing_mutation_context_is_current(*s.handles.controller, s.context)) {
    // A save may have shut both flags; they are opened again so that the dialog can go.
    set_flag(s.enabled, true);
    s.close_gate->set(true);
    client_task_slot_reset(*s.preview_slot);
    wake();
    return true;
  }
  if (std::optional<ClientTaskOutcome<AffirmationPreviewResult>> outcome = s.preview_slot->take_outcome()) {
    // Taking the outcome empties the slot, so each result is handled once. An answer counts if its
    // edit count still matches: asked at 3 and edited to 4, it is dropped without a message. The
    // wake follows either way, because the "Loading…" line has to go.
    if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
      if (!s.saving) s.message = with_detail(kPreviewFailed, error->text);
    } else if (AffirmationPreviewResult& result = std::get<AffirmationPreviewResult>(*outcome);
               result.preview_generation == s.preview_generation && !s.saving) {
      if (result.selection) {
        s.preview = std::move(result.selection).value();
        s.message.clear();
      } else {
        s.message = with_detail(kPreviewFailed, result.selection.error());
      }
    }
    wake();
  }
  if (s.saving && s.retained_request) {
    Outcome<bool, std::string> state =
        wellbeing_mutation_pending_state(s.handles, s.context, s.retained_request->operation_uuid);
    // Three answers are possible. An error ends the saving but keeps `retained_request`, so the
    // next Save repeats the same operation; true means recorded and closes the dialog; false means
    // still pending, and the next frame asks again.
    if (!state) {
      s.saving = false;
      s.needs_rebuild = true;
      s.message = with_detail(kSaveFailed, state.error());
    } else if (*state) {
      set_flag(s.enabled, true);
      s.close_gate->set(true);
      return true;
    }
  }
  // Both flags follow `saving`, so a failure found above makes the buttons and the close gate
  // usable again in the same step.
  set_flag(s.enabled, !s.saving);
  set_flag(s.close_gate, !s.saving);
  return false;
}

std::string affirmation_delivery_time_text(std::string_view zone_name, std::int64_t at_ms) {
  const qt::TimeZone* zone = qt::find_time_zone(zone_name);
  if (zone == nullptr) return {};
  // Whole seconds, rounded down (also before 1970).
  const std::int64_t seconds = at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0);
  // Keeps the multiplication below from overflowing. INT64_MIN, for instance, rounds down to one
  // second below the lower limit and yields an empty text.
  if (seconds > INT64_MAX / 1000 || seconds < INT64_MIN / 1000) return {};
  const std::int64_t instant = seconds * 1000;
  const std::optional<qt::LocalDateTime> local = qt::local_from_utc(zone, instant);
  if (!local) return {};
  std::string date = qt::format_date_text(local->day);
  if (date.empty()) return {};
  // The clamp keeps hours and minutes within two digits, as `two` needs. 28,800 seconds into the
  // day give minute 480, shown as "08:00".
  const int minute_of_day = std::clamp(local->second_of_day / 60, 0, 1439);
  const auto two = [](int v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); };
  return date + " " + two(minute_of_day / 60) + ":" + two(minute_of_day % 60) + " " +
         std::string(qt::zone_offset_at(zone, instant).abbreviation());
}

std::string affirmation_status_text(const AffirmationDialogState& s) {
  // The message wins over a running or finished preview, which is why preview_affirmation clears
  // it before starting the job.
  if (!s.message.empty()) return s.message;
  if (!s.preview_slot->is_idle()) return text(kLoading);
  if (!s.preview) return {};
  return text(kPreview) + " \u00b7 " + affirmation_delivery_time_text(s.config.time_zone, s.preview->at_ms) + "\n" +
         s.preview->text;
}

std::optional<ov::OverlayId> open_affirmation_dialog(const ov::OverlayHandles& overlays,
                                                     const WellbeingPageHandles& handles,
                                                     std::optional<std::string> text_uuid) {
  std::optional<std::shared_ptr<AffirmationDialogState>> made =
      affirmation_dialog_state_new(handles, text_uuid ? std::optional<std::string_view>(*text_uuid) : std::nullopt);
  if (!made) {
    // Without a context because a change waits for review: say where to go.
    return open_changes_await_review_dialog(overlays, handles, text(kTitle));
  }
  return open_affirmation_dialog(overlays, std::move(*made));
}

ov::OverlayId open_affirmation_dialog(const ov::OverlayHandles& overlays,
                                      std::shared_ptr<AffirmationDialogState> state) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  using Weak = std::weak_ptr<AffirmationDialogState>;
  // Button actions hold the state weakly and do nothing once it is gone; the content builder and
  // its refresher below hold it strongly and keep it alive.
  const Weak weak = state;
  auto button = [&](TextId label, bool closes, bool is_default, void (*action)(AffirmationDialogState&)) {
    ov::DialogButtonSpec b;
    b.label = text(label);
    b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    b.enabled = state->enabled;
    b.closes_dialog = closes;
    b.is_default = is_default;
    if (action != nullptr) {
      b.action = [weak, action](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
        if (const auto s = weak.lock()) action(*s);
      };
    }
    return b;
  };
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(button(kCancel, true, false, nullptr));
  buttons.push_back(button(kPreview, false, false, preview_affirmation));
  // Save does not close the dialog itself. The refresher does so after the step has seen the
  // change recorded.
  buttons.push_back(button(kSave, false, true, affirmation_dialog_save));
  ov::DialogOptions o = host::standard_dialog_frame(text(kTitle), std::move(buttons));
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{260, 0};
  o.max_size = ov::Size2{600, 0};
  o.content = ov::DialogBodyBuilder([state](ov::DialogContext& ctx) -> ov::DialogRefresher {
    state->body = wellbeing_dialog_column(ctx);
    state->column = state->body.column;
    return [state](qc::Controller& c, const ov::DialogFrameContext& f) {
      if (affirmation_dialog_step(*state)) {
        // The close is posted instead of done here, as this code is still running inside the
        // dialog's own refresher.
        ov::overlay_post_completion(*f.handles, [id = f.id](const ov::OverlayHandles& h) { ov::overlay_close(h, id); });
        wake();
        return;
      }
      if (state->needs_rebuild) {
        // Cleared before the build, so a rebuild asked for during it is kept for the next frame.
        state->needs_rebuild = false;
        affirmation_dialog_build(c, *f.handles, state);
      }
      // The status line follows every change without a rebuild.
      if (state->status_label) {
        qc::QuorrelWidget* w = c.widget(*state->status_label);
        // The widget is looked up anew each frame and its type checked before the cast, so an id
        // that no longer names a text widget is skipped.
        if (w != nullptr && w->type_id() == qc::widget_type_id<daxo::quorrel_widgets::quorrel_text::QuorrelText>()) {
          auto* label = static_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(w);
          std::string shown = affirmation_status_text(*state);
          // Compared first, so an unchanged line causes no repaint or layout.
          if (label->text != shown) {
            label->text = std::move(shown);
            qc::controller_invalidate_widget(c, *state->status_label);
            qc::controller_mark_layout_dirty(c, *state->status_label);
          }
        }
      }
      // Comes after the rebuild and the status text, since both can change the height of the
      // content.
      wellbeing_fit_body_height(c, state->body, state->fit, f);
    };
  });
  ov::OverlaySpec spec = host::dialog_style_from_theme();
  // The overlay shares this flag with the state, so a shut gate takes effect without telling the
  // overlay.
  spec.close_gate = state->close_gate;
  return ov::overlay_open(overlays, spec, std::move(o));
}

}  // namespace daxo_app_shared::wellbeing
