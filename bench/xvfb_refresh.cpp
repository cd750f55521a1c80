// Gives the X server's screen (a private Xvfb, whose own mode has no refresh
// rate) a mode of the same size that refreshes HZ times a second: the
// program on that server is then paced for a display of that rate, as on a
// monitor.
//
//   xvfb_refresh HZ      (on $DISPLAY; prints the rate the screen shows)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorrel_app/runtime/window_runtime/tests/x11_refresh_mode.hpp"

int main(int argc, char** argv) {
  namespace rt = daxo::quorrel_app::runtime::testing;
  const double hz = argc == 2 ? std::atof(argv[1]) : 0.0;
  if (!(hz >= 1.0 && hz <= 1000.0)) {
    std::fprintf(stderr, "usage: xvfb_refresh HZ (1 to 1000)\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "xvfb_refresh: cannot open the display\n");
    return 1;
  }
  const std::string failed = rt::x11_show_refresh(d, hz);
  const double shown = rt::x11_shown_refresh(d);
  XCloseDisplay(d);
  if (!failed.empty()) {
    std::fprintf(stderr, "xvfb_refresh: %s\n", failed.c_str());
    return 1;
  }
  std::printf("the screen shows %.3f Hz\n", shown);
  return 0;
}
