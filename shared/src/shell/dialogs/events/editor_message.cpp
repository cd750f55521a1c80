/*
 * Opens the event dialogs' notices on a surface that the program can replace at run time. The
 * replacement is kept in one process-wide function behind a mutex, and each dialog asks for it
 * when it opens, so a change reaches only dialogs opened later.
 */
#include "shell/dialogs/events/editor_message.hpp"

#include <mutex>

#include "quorrel_theme/theme_store.hpp"
#include "host/app/host_dialogs.hpp"

namespace daxo_app_shared::shell::events {

namespace {

std::mutex g_style_mutex;
EditorDialogStyle g_style;

}  // namespace

void set_editor_dialog_style(EditorDialogStyle style) {
  std::lock_guard lock(g_style_mutex);
  g_style = std::move(style);
}

ovr::OverlaySpec editor_dialog_spec() {
  EditorDialogStyle style;
  {
    // Copied under the lock but called after it is released: a style that itself calls into these
    // functions would otherwise deadlock on the non-recursive mutex.
    std::lock_guard lock(g_style_mutex);
    style = g_style;
  }
  // Setting an empty function brings the standard surface back.
  if (style) return style();
  return host::standard_dialog_spec(appthemes::current_theme());
}

ovr::DialogOptions editor_message_options(std::string title, std::string text) {
  ovr::DialogOptions options;
  options.title = std::move(title);
  options.content = std::move(text);
  options.first_value = 14.0f;
  options.second_value = 72.0f;
  options.margins = ovr::Edges{12, 12, 12, 12};
  options.title_font_size = 15.0f;
  options.has_title = true;
  options.has_buttons = true;
  options.size_mode = ovr::kDialogSizeContentHeight;
  options.buttons.push_back(host::dialog_close_button(appthemes::current_theme()));
  return options;
}

ovr::OverlayId show_editor_message(const ovr::OverlayHandles& handles, std::string title, std::string text) {
  return ovr::overlay_open(handles, editor_dialog_spec(), editor_message_options(std::move(title), std::move(text)));
}

}  // namespace daxo_app_shared::shell::events
