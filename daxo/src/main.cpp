// tovra.cal program entry.
//
// At this stage of the program the start-up builds the native services (task
// runtime, HTTP client, realtime service, secure storage), installs them in
// the process-wide slot and ends; the application window and its event loop
// are added by the window runtime.
#include <cstdio>

#include "host/native_services_slot.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_renderer/gpu/backend.hpp"

int main() {
  daxo::log::set_filter("off");
  // DAXO_FORCE_GL selects the OpenGL back end when DAXO_GPU_BACKEND is unset.
  daxo::gpu::apply_force_gl_override();

  auto services = daxo::quorrel_app::native_services::build_native_services();
  if (!services.ok()) {
    std::fprintf(stderr, "%s\n", services.error().to_string().c_str());
    return 1;
  }
  daxo_app_shared::install_native_services(*services);
  std::fprintf(stderr, "tovra.cal: native services are ready; the application window is not part of this build yet.\n");
  return 0;
}
