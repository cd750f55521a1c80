// Window operations a widget asks of the event loop (close, minimise,
// maximise, move, resize, ...), posted to it as runtime events.
#pragma once

#include <cstdint>

namespace daxo::quorrel_app::runtime {

// A window operation requested by a widget, carried to the loop as an event.
struct NativeWindowRequest {
  std::uint8_t kind = 0;  // 0 exit, 1 minimise, 2 maximise, 3 restore, 4 toggle on top, 5 size, 6 move, 7 resize; >7 minimise
  std::uint8_t edge = 0;  // kind 7: 0 left, 1 right, 2 top, 3 bottom, 4 top-left, 5 top-right, 6 bottom-left, 7 bottom-right
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Posts the request to the event loop; nothing happens without a loop.
void native_window_request(const NativeWindowRequest& request);

}  // namespace daxo::quorrel_app::runtime
