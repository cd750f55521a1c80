// The plain-text clipboard writer that copy and cut use.
//
// Under X11 the program owns the CLIPBOARD selection and a service thread on
// a process-wide connection answers other applications' requests for the
// text, also after the call returned. On Wayland the clipboard needs the
// window shell's seat and input serial, so it is served through the shell;
// without an X display this writer answers false.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace daxo::quorrel_renderer {

// Puts UTF-8 text on the system clipboard, replacing what the program offered
// before (through the installed platform clipboard when there is one). True once the system confirmed the program as the clipboard's
// owner; false on every failure (no display, the service stopped, ownership
// refused). Called on the UI thread; nothing is logged or shown.
bool clipboard_set_text(std::string_view text);

// The clipboard's text, read within `bound`. A text the program itself
// offers is answered without asking the display server. A missing or silent
// owner, a non-text clipboard or no display give no text. On Wayland the
// selection offer is kept by the window shell; until it hands it here this
// answers no text. Called on the UI thread; the text is never logged.
std::optional<std::string> clipboard_get_text(std::chrono::milliseconds bound = std::chrono::milliseconds(250));
// Whether the clipboard holds non-empty text (the same read).
bool clipboard_has_text(std::chrono::milliseconds bound = std::chrono::milliseconds(250));

// A clipboard served elsewhere: on Wayland the window shell holds the seat,
// the input serial and the selection offer, and installs its own writer and
// reader here when its window runs there. nullptr restores the X11 path.
struct ClipboardPlatform {
  bool (*set_text)(std::string_view text);
  std::optional<std::string> (*get_text)(std::chrono::milliseconds bound);
};
void clipboard_install_platform(const ClipboardPlatform* platform);

}  // namespace daxo::quorrel_renderer
