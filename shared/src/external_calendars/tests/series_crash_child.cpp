// A separate process for the series split's crash loop: signed in as "u-1",
// the Calendar API at argv[1], file secure storage under argv[2] (the same
// folder in every run of a trial). argv[3] "new" saves the edited event read
// from argv[6] through the coordinator; "resume" does what the start-up
// recovery does (lock, load, transport, resume) and exits 0 when nothing is
// left to do. argv[4] "before" or "inside" with the save number argv[5]
// kills the process with SIGKILL as that save begins or once its text is
// written but not yet renamed into place; "none" runs to the end. Exit
// status 0 when the split is complete.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_series_coordinator/series_coordinator.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"

namespace ec = daxo_app_shared::external_calendars;
namespace ns = daxo::quorrel_app::native_services;

namespace {

ns::SecureStorageWriteStep g_kill_step = ns::SecureStorageWriteStep::TemporaryOpened;
int g_kill_at = 0;
int g_saves = 0;

void at_step(ns::SecureStorageWriteStep step) {
  if (step == ns::SecureStorageWriteStep::TemporaryOpened) ++g_saves;
  if (g_kill_at > 0 && g_saves == g_kill_at && step == g_kill_step) std::raise(SIGKILL);
}

ec::ExternalEvent read_edited(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json j = nlohmann::json::parse(text.str());
  ec::ExternalEvent e;
  e.remote_id = j["remote_id"];
  e.title = j["title"];
  e.description = j["description"];
  ec::TimedTime t;
  t.start_utc = ec::UtcInstant{j["start"].get<std::int64_t>(), 0};
  t.end_utc = ec::UtcInstant{j["end"].get<std::int64_t>(), 0};
  t.source_time_zone = j["zone"];
  e.time = t;
  e.source_json = j["source_json"];
  return e;
}

daxo::async::Task<daxo::Status> resume(std::string owner, ec::GoogleAccess access) {
  daxo::async::Permit held = co_await ec::series_split_lock().lock();
  auto stored = ec::series_operation_load(owner);
  if (!stored) co_return stored.error();
  if (!*stored || (*stored)->complete) co_return daxo::ok_status();
  ec::SeriesSplitOperation operation = std::move(**stored);
  auto transport = ec::series_transport_new(std::move(access), operation.calendar_id, owner);
  if (!transport) co_return transport.error();
  co_return co_await ec::series_resume(*transport, owner, operation);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const std::string api = argv[1], home = argv[2], mode = argv[3], kill = argv[4];
  g_kill_at = std::stoi(argv[5]);
  if (kill == "inside") g_kill_step = ns::SecureStorageWriteStep::TemporaryFilled;
  if (kill == "none") g_kill_at = 0;
  ns::set_secure_storage_write_hook_for_tests(at_step);

  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [home]() -> std::optional<std::string> { return home; };
  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->executor = ns::make_native_executor(ns::native_runtime());
  bundle->secure_storage = ns::make_file_secure_storage(settings);
  daxo_app_shared::install_native_services(std::move(bundle));
  daxo_app_shared::ServiceSettings service;
  service.google_client_id = "1234-test.apps.googleusercontent.com";
  service.google_client_secret = "GOCSPX-test_secret-0123456789abcdefgh";
  service.google_calendar_api_base = api;
  daxo_app_shared::set_service_settings_for_tests(service);
  {
    daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
    client->sign_in_generation += 1;
    client->primary_login_identifier = "u-1@example.com";
    client->session_token = "tok-u-1";
    client->user_uuid = "u-1";
  }
  const ec::GoogleAccess access{"me@example.com", "access-me@example.com"};
  daxo::Status status = daxo::ok_status();
  if (mode == "new") {
    auto done = daxo::async::block_on(*ns::native_runtime(),
                                      ec::series_coordinator_run("u-1", "team@group.calendar.google.com", access,
                                                                 read_edited(argv[6]), false));
    status = done ? daxo::ok_status() : daxo::Status(done.error());
  } else {
    status = daxo::async::block_on(*ns::native_runtime(), resume("u-1", access));
  }
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().to_string().c_str());
    return 1;
  }
  auto stored = ec::series_operation_load("u-1");
  return stored && *stored && (*stored)->complete ? 0 : 1;
}
