// A separate process for the upload's crash loop: signed in as "u-1" against
// the stand-in at argv[1], with file secure storage under argv[2] (the same
// folder in every run). argv[3] "new" starts a new import of 150 events in
// 30 batches; "resume" resumes the stored one, or starts the new one when
// nothing was stored yet (the run before was killed before its first
// write). Exit status 0 when the job ends "complete"; the parent kills it at
// any point.
#include <cstdio>
#include <memory>
#include <string>

#include "calendar_import/review.hpp"
#include "calendar_import/tests/loopback_sign_in.hpp"
#include "calendar_import/upload.hpp"
#include "core/ids/uuid.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_cache.hpp"
#include "standin/services/test_native_services.hpp"

namespace ci = daxo_app_shared::calendar_import;
namespace ns = daxo::quorrel_app::native_services;

namespace {

ci::ImportLedger fresh_ledger() {
  auto uuid = [] { return daxo_app_shared::ids::uuid_text(*daxo_app_shared::ids::new_uuid_v4()); };
  ci::ImportLedger ledger;
  for (int i = 0; i < 150; ++i) {
    ci::CanonicalEvent e;
    e.source_id = "ev-" + std::to_string(i);
    e.title = "Event " + std::to_string(i);
    e.status = "confirmed";
    e.visibility = "default";
    e.transparency = "opaque";
    e.start = ci::CanonicalDate{"2024-05-01"};
    e.end = ci::CanonicalDate{"2024-05-02"};
    // Five documents a batch: 30 batches, each its own request.
    if (i % 5 == 0) ledger.batches.push_back({static_cast<std::uint64_t>(i / 5), uuid(), {}});
    ledger.batches.back().documents.push_back(ci::canonical_document(e));
  }
  ledger.owner = "u-1";
  ledger.begin = {uuid(), "google", uuid(), "existing", "0189abcd-ef01-7abc-8def-0123456789ac", "", "", "primary", "UTC"};
  ledger.finish_request_uuid = uuid();
  ledger.cancel_request_uuid = uuid();
  return ledger;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[3];
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  const std::string home = argv[2];
  settings.base_folder = [home]() -> std::optional<std::string> { return home; };
  daxo::standin::TestNativeServices test(ns::make_file_secure_storage(settings));
  ci::testing::sign_in_at(test, argv[1], "u-1", "tok-1");
  auto stored = ci::import_ledger_read("u-1");
  if (!stored.ok()) {
    std::fprintf(stderr, "%s\n", stored.error().to_string().c_str());
    return 1;
  }
  std::optional<ci::ImportLedger> new_ledger;
  if (mode == "new" || !stored->has_value()) new_ledger = fresh_ledger();
  ci::ImportUploadContext context;
  context.session = daxo_app_shared::session_credentials_clone();
  auto job = daxo::async::block_on(*ns::native_runtime(), ci::import_upload(context, std::move(new_ledger)));
  if (!job.ok()) {
    std::fprintf(stderr, "%s\n", job.error().to_string().c_str());
    return 1;
  }
  return job->status == "complete" ? 0 : 1;
}
