// A calendar client that sends one journaled event creation and waits for its
// reply for as long as it takes: the process the recovery test kills while
// the service holds the applied request's reply.
//
// journal-crash-child <service base URL> <secure storage folder> <request id>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ids/uuid.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/test_native_services.hpp"
#include "session_cache/tests/test_sign_in.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: journal-crash-child <base url> <storage folder> <request id>\n");
    return 2;
  }
  namespace ns = daxo::quorrel_app::native_services;
  using namespace daxo_app_shared;
  const std::string base = argv[1], folder = argv[2], request = argv[3];
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [folder]() -> std::optional<std::string> { return folder; };
  daxo::standin::TestNativeServices test(ns::make_file_secure_storage(settings));
  install_native_services(test.services);
  daxo_app_shared::testing::point_service_client_at(base);
  daxo_app_shared::testing::sign_in_for_tests("u-1", "tok-1");
  std::vector<std::string> fields(24);
  fields[0] = "cal-1";
  fields[1] = "Dentist";
  fields[14] = *ids::new_uuid_v7_text(0);
  auto sent = daxo::async::block_on(
      *ns::native_runtime(),
      veltan::veltan_send_request(veltan::veltan_client_for(*ready_session_credentials(), request), "VAPI_CreateEvent",
                                  fields, {}, {}));
  // Reached only when the service answers after all.
  std::fprintf(stderr, "the reply arrived: %s\n", sent.ok() ? "ok" : sent.error().to_string().c_str());
  return 1;
}
