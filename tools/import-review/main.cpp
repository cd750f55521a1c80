// import-review: try the calendar import on saved Google event-list pages.
//
//   import-review [--zone NAME] FILE...
//   import-review [--zone NAME] --upload local FILE...
//   import-review [--zone NAME] --upload URL --user UUID --token TOKEN
//                 [--calendar ID] [--state DIR] FILE...
//
// Each FILE is one page of a Google Calendar events listing as the API
// returns it ({"items":[...]}), read in order. Prints the accepted and
// excluded counts, each exclusion with its reason, and the batch plan
// (batches, documents, bytes). --upload uploads the accepted records and
// prints each checkpoint as the ledger is written: "local" to a calendar
// service stand-in on loopback started here, or a service at URL as the
// given user (into calendar ID, else into a new calendar "Imported"). The
// ledger lives in DIR's secure storage (default: a new temporary folder).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar_import/google.hpp"
#include "calendar_import/review.hpp"
#include "calendar_import/tests/loopback_sign_in.hpp"
#include "calendar_import/upload.hpp"
#include "core/ids/uuid.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_cache.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/veltan_standin.hpp"
#include "standin/temp_dir.hpp"

namespace ci = daxo_app_shared::calendar_import;
namespace ns = daxo::quorrel_app::native_services;
namespace qt = daxo::quorrel_time;

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "import-review: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: import-review [--zone NAME] [--upload local|URL [--user UUID --token TOKEN]\n"
               "                     [--calendar ID] [--state DIR]] FILE...\n");
  std::exit(2);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "import-review: %s\n", what.c_str());
  std::exit(1);
}

// Secure storage that prints the checkpoint of every ledger it stores.
class PrintingStorage final : public ns::SecureStorage {
 public:
  explicit PrintingStorage(std::shared_ptr<ns::SecureStorage> inner) : inner_(std::move(inner)) {}
  daxo::Status write(std::string_view key, std::string_view value) override {
    daxo::Status written = inner_->write(key, value);
    auto ledger = ci::parse_import_ledger(value);
    if (written.ok() && ledger.ok()) {
      if (!ledger->job) {
        std::printf("checkpoint: no job yet (%zu bytes stored)\n", value.size());
      } else {
        const ci::CalendarImportJob& j = *ledger->job;
        std::printf("checkpoint: %s %s next batch %llu, %llu imported%s%s\n", j.import_uuid.c_str(), j.status.c_str(),
                    static_cast<unsigned long long>(j.next_batch_index),
                    static_cast<unsigned long long>(j.imported_count), ledger->configured ? ", configured" : "",
                    ledger->cancel_requested ? ", cancel asked" : "");
      }
    }
    return written;
  }
  daxo::Result<std::optional<std::string>> read(std::string_view key) override { return inner_->read(key); }
  daxo::Status remove(std::string_view key) override { return inner_->remove(key); }

 private:
  std::shared_ptr<ns::SecureStorage> inner_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string uuid() { return daxo_app_shared::ids::uuid_text(*daxo_app_shared::ids::new_uuid_v4()); }

}  // namespace

int main(int argc, char** argv) {
  std::string zone_name = "UTC", upload, user, token, calendar, state;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--zone") zone_name = value();
    else if (arg == "--upload") upload = value();
    else if (arg == "--user") user = value();
    else if (arg == "--token") token = value();
    else if (arg == "--calendar") calendar = value();
    else if (arg == "--state") state = value();
    else if (arg.starts_with("--")) usage("unknown option " + arg);
    else files.push_back(arg);
  }
  if (files.empty()) usage("no event pages given");
  const qt::TimeZone* zone = qt::find_time_zone(zone_name);
  if (!zone) usage("unknown zone " + zone_name);

  std::vector<ci::GoogleEvent> events;
  for (const std::string& file : files) {
    auto token_read = ci::read_google_events_page(read_file(file), events);
    if (!token_read.ok()) fail(file + ": " + token_read.error().to_string());
  }
  const std::size_t listed = events.size();
  auto records = ci::google_event_to_canonical(std::move(events), zone);
  if (!records.ok()) fail("conversion failed: " + records.error().to_string());
  auto review = ci::review_import_records(std::move(records).value());
  if (!review.ok()) fail("review failed: " + review.error().to_string());
  std::printf("%zu events listed; %zu records to import; %zu excluded.\n", listed, review->accepted.size(),
              review->excluded.size());
  for (const ci::ExcludedEvent& e : review->excluded)
    std::printf("  excluded %s \"%s\" (%s to %s): %s\n", e.source_id.c_str(), e.title.c_str(), e.start_label.c_str(),
                e.end_label.c_str(), e.reason.c_str());
  auto batches = ci::build_import_batches(std::move(review->accepted));
  if (!batches.ok()) fail("planning failed: " + batches.error().to_string());
  std::size_t documents = 0, bytes = 0;
  for (const ci::CalendarImportBatch& b : *batches) {
    std::size_t batch_bytes = 0;
    for (const std::string& d : b.documents) batch_bytes += d.size();
    std::printf("  batch %llu: %zu documents, %zu bytes\n", static_cast<unsigned long long>(b.index),
                b.documents.size(), batch_bytes);
    documents += b.documents.size();
    bytes += batch_bytes;
  }
  std::printf("plan: %zu batches, %zu documents, %zu bytes\n", batches->size(), documents, bytes);
  if (upload.empty()) return 0;

  // The upload: a signed-in client state against the service.
  std::optional<daxo::standin::ServicesStandIn> local;
  std::optional<daxo::standin::VeltanStandIn> veltan;
  if (upload == "local") {
    local.emplace();
    veltan.emplace(*local);
    user = "00000000-0000-4000-8000-00000000d0c5";
    token = "local-token";
    veltan->set_session(user, token);
    upload = local->base_url();
  } else if (user.empty() || token.empty()) {
    usage("--upload URL needs --user and --token");
  }
  std::optional<daxo::standin::TempDir> temporary;
  if (state.empty()) state = temporary.emplace().path().string();
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [state]() -> std::optional<std::string> { return state; };
  daxo::standin::TestNativeServices services(std::make_shared<PrintingStorage>(ns::make_file_secure_storage(settings)));
  ci::testing::sign_in_at(services, upload, user, token);
  ci::ImportLedger ledger;
  ledger.owner = user;
  const std::string mode = calendar.empty() ? "create" : "existing";
  ledger.begin = {uuid(), "google", uuid(), mode, calendar, calendar.empty() ? "Imported" : "", "#3f7fbf",
                  files.front(), zone_name};
  ledger.description = "Imported from Google Calendar";
  ledger.batches = std::move(batches).value();
  ledger.finish_request_uuid = uuid();
  ledger.cancel_request_uuid = uuid();
  ci::ImportUploadContext context;
  context.session = daxo_app_shared::session_credentials_clone();
  auto job = daxo::async::block_on(*ns::native_runtime(), ci::import_upload(context, std::move(ledger)));
  daxo_app_shared::clear_native_services();
  if (!job.ok()) fail("upload failed: " + job.error().to_string());
  std::printf("import %s: %s, %llu documents imported into %s\n", job->import_uuid.c_str(), job->status.c_str(),
              static_cast<unsigned long long>(job->imported_count), job->calendar_uuid.c_str());
  return 0;
}
