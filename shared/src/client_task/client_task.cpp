#include "client_task/client_task.hpp"

#include "async_runtime/client_runtime.hpp"
#include "async_runtime/ui_wake.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"

namespace daxo_app_shared {

ClientTaskError client_task_error(const daxo::Error& error) {
  ClientTaskError out{error.to_string(), nullptr};
  for (const daxo::Error* e = &error; e != nullptr && out.kind == nullptr; e = e->source()) out.kind = e->kind();
  return out;
}

}  // namespace daxo_app_shared

namespace daxo_app_shared::detail {

void client_task_wake_ui() { wake_ui_thread(); }

void client_task_spawn(daxo::async::Task<void> task) {
  if (auto services = native_services(); services && services->executor) {
    services->executor->spawn_on_native_runtime(std::move(task));
    return;
  }
  (void)lazy_init_client_runtime()->spawn(std::move(task));  // detached
}

}  // namespace daxo_app_shared::detail
