#include "quorrel_app/native_services/native_services.hpp"

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/http_client.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_app/native_services/realtime.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"

namespace daxo::quorrel_app::native_services {

Result<std::shared_ptr<const NativeServices>> build_native_services() {
  auto services = std::make_shared<NativeServices>();
  services->ui_waker = make_native_ui_waker();
  std::shared_ptr<daxo::async::Runtime> runtime = native_runtime();
  services->executor = make_native_executor(runtime);
  auto client = HttpClient::create();
  if (!client.ok()) return make_error_with_context("failed to create the HTTP client", client.error());
  services->network = make_native_network(*client);
  services->realtime = make_native_realtime(runtime);
  services->secure_storage = make_file_secure_storage();
  return std::shared_ptr<const NativeServices>(std::move(services));
}

}  // namespace daxo::quorrel_app::native_services
