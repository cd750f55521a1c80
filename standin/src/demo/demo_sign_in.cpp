#include "demo/demo_sign_in.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "core/zrSockets/transport.hpp"
#include "demo/demo_services.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/http_client.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "session_cache/client_state.hpp"

namespace daxo::standin::demo {

namespace ns = daxo::quorrel_app::native_services;
namespace zr = daxo_app_shared::zrcore;

namespace {

// The services have no window to wake.
class NoWindow final : public ns::NativeUiWaker {
 public:
  void request_ui_update() override {}
  void wake_ui() override {}
};

// The sign-in context of one call, removed on every way out.
struct InstalledContext {
  InstalledContext(std::shared_ptr<const ns::NativeServices> services, const std::string& base_url,
                   zr::NativeAuthContext context) {
    daxo_app_shared::install_native_services(std::move(services));
    {
      daxo_app_shared::SessionStateLock session = daxo_app_shared::lock_session_state();
      session->service_client = std::make_shared<const daxo_app_shared::ServiceClient>(base_url);
    }
    zr::set_native_auth_context(std::move(context));
  }
  ~InstalledContext() {
    zr::set_native_auth_context(std::nullopt);
    {
      daxo_app_shared::SessionStateLock session = daxo_app_shared::lock_session_state();
      session->service_client.reset();
    }
    {
      // The services' process keeps no signed-in state of the profile.
      daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
      const std::uint64_t generation = client->sign_in_generation;
      *client = daxo_app_shared::ClientState{};
      client->sign_in_generation = generation + 1;
    }
    daxo_app_shared::clear_native_services();
  }
  InstalledContext(const InstalledContext&) = delete;
  InstalledContext& operator=(const InstalledContext&) = delete;
};

}  // namespace

daxo::Status sign_in_demo_profile(const std::filesystem::path& profile_home, const std::string& base_url,
                                  const std::string& email, const std::string& password) {
  const auto now_ms = static_cast<std::uint64_t>(
      daxo::wall_clock_ms());
  // The install identifier the program finds in the profile (its HOME), not
  // the one of whoever runs the services.
  daxo::Result<zr::InstallIdOutcome> install = zr::load_or_create_install_id(profile_home.string(), now_ms);
  if (!install.ok()) return install.error();

  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->ui_waker = std::make_shared<NoWindow>();
  std::shared_ptr<daxo::async::Runtime> runtime = ns::native_runtime();
  bundle->executor = ns::make_native_executor(runtime);
  auto client = ns::HttpClient::create();
  if (!client.ok()) return client.error();
  bundle->network = ns::make_native_network(*client);
  std::shared_ptr<ns::SecureStorage> storage = profile_secure_storage(profile_home);
  bundle->secure_storage = storage;

  zr::NativeAuthContext context = zr::default_native_auth_context();
  context.endpoint = [base_url]() -> daxo::Result<zr::IdentityEndpoint> { return zr::IdentityEndpoint(base_url); };
  context.request.device_description = [id = install->id, physical = zr::physical_device_id()](std::string_view metadata) {
    return zr::device_description_from(metadata, id, physical);
  };

  InstalledContext installed(std::move(bundle), base_url, std::move(context));
  daxo::Result<zr::SignInSnapshot> signed_in =
      daxo::async::block_on(*runtime, zr::sign_in_or_create_account(email, password, false));
  if (!signed_in.ok()) return signed_in.error();
  if (signed_in->next_stage != zr::NextSignInStage::Calendar)
    return daxo::make_error_owned("the demo account " + email + " did not finish signing in");
  return daxo::ok_status();
}

}  // namespace daxo::standin::demo
