#include "shell/dialogs/events/event_editor_open.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "quorrel_base/wall_clock.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "core/ids/uuid.hpp"
#include "quorrel_texts/translations.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/events/reminder_definitions_load.hpp"

namespace daxo_app_shared::shell::events {

namespace {
constexpr float kEditorWidth = 436.0f;  // what the form measures in a roomy window


std::mutex g_delete_mutex;
EventEditorDelete g_delete;

EventEditorDelete delete_action() {
  std::lock_guard lock(g_delete_mutex);
  return g_delete;
}


std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(
      daxo::wall_clock_ms());
}

ovr::DialogButtonSpec editor_button(TextId label, const appthemes::ThemeSnapshot& theme,
                                    std::function<void(const ovr::OverlayHandles&, ovr::OverlayId)> action) {
  ovr::DialogButtonSpec b;
  b.label = ui_string(label);
  b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  b.action = [action = std::move(action)](const ovr::OverlayHandles& h, ovr::OverlayId id, qc::WidgetId) {
    action(h, id);
  };
  return b;
}

}  // namespace

void set_event_editor_delete(EventEditorDelete action) {
  std::lock_guard lock(g_delete_mutex);
  g_delete = std::move(action);
}

daxo::Result<EventEditorContext> event_editor_context_for(const EventEditorOpening& opening) {
  daxo::Result<std::string> identity = ids::new_uuid_v7_text(unix_ms_now());
  if (!identity) return identity.error();
  opening.draft.write([&](EventDraft& d) { d.save_request_id = std::move(identity.value()); });

  EventEditorContext editor;
  editor.calendars = opening.calendars;
  editor.overlay_handles = opening.handles;
  editor.draft = opening.draft;
  editor.calendar_store = opening.calendar_store;
  const AppLanguage language = cached_local_settings_language().value_or(AppLanguage::En);
  editor.help_texts =
      daxo::quorrel_widgets::quorrel_helper::HelpRegistry(event_dialog_help_state(language, opening.handles));
  // The session as it is now, ready or not: the save refuses another user.
  editor.reminder_state = daxo::quorrel_widgets::SharedCell<ReminderEditorState>(
      reminder_editor_state_for(session_credentials_clone().user_uuid, opening.event_row));
  editor.reminder_load_slot = make_client_task_slot<ReminderDefinitions>();
  editor.save_slot = make_client_task_slot<veltan::EventSaveOutcome>();
  editor.save_in_progress = make_shared_flag(false);
  editor.close_after_save = make_shared_flag(false);
  editor.close_gate = ovr::shared_flag_new(true);
  start_reminder_definitions_load(editor.reminder_state, editor.reminder_load_slot);
  return editor;
}

ovr::DialogOptions event_editor_dialog_options(const EventEditorContext& editor) {
  const bool existing = editor.draft.read([](const EventDraft& d) { return d.event_id.has_value(); });
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();

  ovr::DialogOptions options;
  options.title = ui_string(existing ? TextId{8, 2} : TextId{8, 1});
  options.content = event_form_content_builder(editor);
  options.size_mode = ovr::kDialogSizeContentHeight;
  options.padding = ovr::Edges{12, 12, 12, 12};
  // Kept off the window's edges; a form taller than what is left scrolls its
  // page inside the dialog.
  options.margins = ovr::Edges{12, 12, 12, 12};
  // As wide as a fresh editor measures, also when it replaces a narrower
  // dialog (the event view, the loading hand-off) before its form was
  // measured; a narrower window caps it. The height follows the form.
  options.explicit_size = ovr::Size2{kEditorWidth, 0};
  options.buttons.push_back(editor_button(TextId{1, 2}, theme, [editor](const ovr::OverlayHandles& h, ovr::OverlayId id) {
    if (!editor_saving(editor)) ovr::overlay_close(h, id);
  }));
  if (existing) {
    if (EventEditorDelete remove = delete_action()) {
      options.buttons.push_back(editor_button(TextId{1, 4}, theme, [editor, remove](const ovr::OverlayHandles& h,
                                                                                  ovr::OverlayId id) {
        remove(editor, h, id);
      }));
    }
  }
  ovr::DialogButtonSpec save =
      editor_button(existing ? TextId{1, 12} : TextId{1, 3}, theme, [editor](const ovr::OverlayHandles& h, ovr::OverlayId) {
        if (std::optional<std::string> message = run_event_editor_save(editor, true))
          (void)show_editor_message(h, ui_string(TextId{8, 3}), std::move(*message));
      });
  save.is_default = true;
  options.buttons.push_back(std::move(save));
  return options;
}

daxo::Result<ovr::OverlayId> open_event_editor_dialog(const EventEditorOpening& opening) {
  daxo::Result<EventEditorContext> made = event_editor_context_for(opening);
  if (!made) return made.error();
  const EventEditorContext editor = std::move(made.value());
  ovr::DialogOptions options = event_editor_dialog_options(editor);

  ovr::OverlaySpec spec = editor_dialog_spec();
  spec.close_gate = editor.close_gate;
  if (opening.substitute) {
    ovr::overlay_replace(opening.handles, *opening.substitute, std::move(spec), std::move(options));
    return *opening.substitute;
  }
  return ovr::overlay_open(opening.handles, std::move(spec), std::move(options));
}

}  // namespace daxo_app_shared::shell::events
