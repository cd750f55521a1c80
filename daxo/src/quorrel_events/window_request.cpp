#include "quorrel_events/window_request.hpp"

#include <memory>

#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_app::runtime {

void native_window_request(const NativeWindowRequest& request) {
  (void)post_runtime_user_event(RuntimeUserEvent::window(std::make_shared<const NativeWindowRequest>(request)));
}

}  // namespace daxo::quorrel_app::runtime
