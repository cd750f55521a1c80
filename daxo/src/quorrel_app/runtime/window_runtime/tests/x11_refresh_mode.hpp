// Test and bench support: shows an X server's screen in a mode of its own
// size that refreshes `hz` times a second. A private Xvfb's one mode has no
// dot clock, so a window on it has no refresh rate; with this mode it has
// one, as on a monitor.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace daxo::quorrel_app::runtime::testing {

// The rate of the mode the first CRTC shows, in hertz (0 when it has none).
inline double x11_shown_refresh(Display* d) {
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  if (res == nullptr) return 0.0;
  double shown = 0.0;
  if (XRRCrtcInfo* crtc = res->ncrtc > 0 ? XRRGetCrtcInfo(d, res, res->crtcs[0]) : nullptr) {
    for (int i = 0; i < res->nmode; ++i) {
      const XRRModeInfo& m = res->modes[i];
      if (m.id == crtc->mode && m.hTotal > 0 && m.vTotal > 0)
        shown = static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * m.vTotal);
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(res);
  return shown;
}

// Adds the mode to the first output and shows it on the first CRTC. Returns
// what went wrong, or an empty text once the screen shows that rate.
inline std::string x11_show_refresh(Display* d, double hz) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return "the server has no RandR";
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  if (res == nullptr) return "the server lists no screen resources";
  if (res->ncrtc < 1 || res->noutput < 1) {
    XRRFreeScreenResources(res);
    return "the screen has no CRTC or output";
  }
  const int w = DisplayWidth(d, DefaultScreen(d));
  const int h = DisplayHeight(d, DefaultScreen(d));
  char name[64];
  std::snprintf(name, sizeof name, "%dx%d_%.3f", w, h, hz);
  // Blanking as a monitor's timing would have it; the dot clock makes the rate.
  XRRModeInfo mode{};
  mode.width = static_cast<unsigned>(w);
  mode.height = static_cast<unsigned>(h);
  mode.hSyncStart = mode.width + 48;
  mode.hSyncEnd = mode.width + 80;
  mode.hTotal = mode.width + 160;
  mode.vSyncStart = mode.height + 3;
  mode.vSyncEnd = mode.height + 9;
  mode.vTotal = mode.height + 30;
  mode.dotClock = static_cast<unsigned long>(std::llround(static_cast<double>(mode.hTotal) * mode.vTotal * hz));
  mode.name = name;
  mode.nameLength = static_cast<unsigned>(std::char_traits<char>::length(name));
  const RRMode id = XRRCreateMode(d, root, &mode);
  XRRAddOutputMode(d, res->outputs[0], id);
  const Status set = XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0, res->outputs, 1);
  XRRFreeScreenResources(res);
  if (set != RRSetConfigSuccess) return "the server refused the mode (status " + std::to_string(set) + ")";
  const double shown = x11_shown_refresh(d);
  if (std::fabs(shown - hz) > 0.001) return "the screen shows " + std::to_string(shown) + " Hz";
  return {};
}

}  // namespace daxo::quorrel_app::runtime::testing
