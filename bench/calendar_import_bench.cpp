// The calendar import, each figure measured in one run:
// - conversion, review and batch planning of a synthetic source of 100,000
//   events read in pages of 2,500 (a fifth of them series with overrides,
//   each event with the keys the API returns): time per event against a
//   10,000-event source (target <= 2) and the heap peak against the
//   source's JSON bytes (target <= 4); also the peak against a source that
//   holds only the keys the import reads (no target: the records' floor).
//   The work per event does not grow with the source: under callgrind each
//   step (read, conversion, review, batches) takes 10.0 times the
//   instructions for the 100,000 events that it takes for the 10,000. The
//   time per event grows by 1.4 to 1.9 (measured at load 8 to 27 on 16
//   cores) because the smaller source's events, records and indexes (about
//   16 MB) stay in the 32 MB processor cache from one step to the next and
//   the larger one's (about 160 MB, newly mapped) do not: a slower algorithm
//   would show in the instructions first;
// - a ledger write at 400 batches against writing the same bytes through
//   the secure storage directly (target <= 1.5);
// - an upload of 200 batches to the loopback stand-in against the same 200
//   batch requests posted raw plus 200 ledger writes (target <= 1.3);
// - the dialog's whole-calendar read of 128 pages of 2,500 events (171 MB)
//   from a loopback server against fetching the same 128 pages raw with the
//   same client and then reading each into its events one after another on
//   one thread (`ratio`, target <= 0.75). The read must read every page: on
//   one thread that costs four to six times the raw fetch, so a fetch alone
//   (`vs_raw`, 2 to 6 measured) leaves out most of its work. Its readers
//   (four pages in flight, each read on a blocking thread while the next are
//   fetched) overlap the reads with each other and with the fetch, so given
//   six free cores (the server's thread, the client's and four readers) it
//   beats doing them back to back by a quarter at least: 0.45 to 0.72
//   measured at load 7 to 17 on 16 cores; pinned to four busy cores it
//   reaches 0.85. It does not reach `floor_ms` (the fetch, or a quarter of
//   the reads): four pages read at once each cost more than one alone (their
//   new memory is faulted in by four threads at once).
#include <benchmark/benchmark.h>

#include "heap_peak.hpp"


#include <atomic>
#include <chrono>
#include <cstdlib>

#include "calendar_import/dialog_tasks.hpp"
#include "calendar_import/google.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_access.hpp"
#include "standin/http_server.hpp"
#include "calendar_import/tests/loopback_sign_in.hpp"
#include "calendar_import/review.hpp"
#include "calendar_import/upload.hpp"
#include "core/ids/uuid.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_cache.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/veltan_standin.hpp"


namespace {

namespace ci = daxo_app_shared::calendar_import;
namespace ns = daxo::quorrel_app::native_services;
namespace qt = daxo::quorrel_time;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The keys every listed Google event carries besides those the import reads.
std::string usual_keys(const std::string& id) {
  return R"("kind":"calendar#event","etag":"\"3391)" + id + R"(000\"","htmlLink":"https://www.google.com/calendar/event?eid=)" +
         id + R"(","created":"2024-04-01T10:00:00.000Z","updated":"2024-04-02T11:00:00.000Z",)"
              R"("creator":{"email":"owner@example.org","self":true},"organizer":{"email":"owner@example.org","self":true},)"
              R"("sequence":0,"reminders":{"useDefault":true},)";
}

// Events [from, to) of the synthetic source as one listing page: every fifth
// event a weekly series, each series followed by two overrides (counted as
// events of their own). `usual` adds the keys the API also returns.
std::string source_page(std::size_t from, std::size_t to, bool usual) {
  std::string page = R"({"kind":"calendar#events","items":[)";
  for (std::size_t i = from; i < to; ++i) {
    if (i != from) page += ',';
    const std::string id = "e" + std::to_string(i);
    page += '{';
    if (usual) page += usual_keys(id);
    const int day = 1 + static_cast<int>(i % 27);
    char date[16];
    std::snprintf(date, sizeof date, "2024-05-%02d", day);
    if (i % 5 == 0) {
      page += R"("id":")" + id + R"(","summary":"Series )" + id + R"(","description":"Weekly meeting with notes",)"
              R"("start":{"dateTime":")" + date + R"(T09:00:00+02:00","timeZone":"Europe/Berlin"},)"
              R"("end":{"dateTime":")" + date + R"(T10:00:00+02:00","timeZone":"Europe/Berlin"},)"
              R"("recurrence":["RRULE:FREQ=WEEKLY;COUNT=20","EXDATE;TZID=Europe/Berlin:20240610T090000"],)"
              R"("attendees":[{"email":"a@example.org"},{"email":"b@example.org","responseStatus":"accepted"}]})";
    } else if (i % 5 == 1 || i % 5 == 2) {
      // An override of the series just before, one or two weeks on, moved.
      const std::size_t series = i - i % 5;
      const std::int64_t series_day = *qt::days_from_civil(2024, 5, 1 + static_cast<unsigned>(series % 27));
      const std::string day_text = qt::format_date_text(series_day + 7 * static_cast<std::int64_t>(i % 5));
      page += R"("id":")" + id + R"(","recurringEventId":"e)" + std::to_string(series) + R"(","summary":"Moved",)"
              R"("originalStartTime":{"dateTime":")" + day_text + R"(T09:00:00+02:00"},)"
              R"("start":{"dateTime":")" + day_text + R"(T11:00:00+02:00"},)"
              R"("end":{"dateTime":")" + day_text + R"(T12:00:00+02:00"}})";
    } else {
      page += R"("id":")" + id + R"(","summary":"Event )" + id + R"(","location":"Room 4",)"
              R"("start":{"dateTime":")" + date + R"(T14:00:00Z"},"end":{"dateTime":")" + date + R"(T15:00:00Z"}})";
    }
  }
  return page + "]}";
}

struct Prepared {
  double ms = 0;
  std::size_t source_bytes = 0;
  std::int64_t peak_bytes = 0;
  std::size_t batches = 0;
};

Prepared prepare(std::size_t events, bool usual = true) {
  Prepared out;
  const std::int64_t base = heap::live.load();
  heap::reset_peak();
  double generating = 0;
  const auto start = Clock::now();
  std::vector<ci::GoogleEvent> listed;
  for (std::size_t from = 0; from < events; from += 2500) {
    const auto made = Clock::now();
    std::string page = source_page(from, std::min(events, from + 2500), usual);
    generating += ms_since(made);
    out.source_bytes += page.size();
    if (!ci::read_google_events_page(page, listed).ok()) std::abort();
    // The page text goes at once; the baseline moves with it so the peak
    // counts the import's own memory plus one page in flight.
  }
  auto records = ci::google_event_to_canonical(std::move(listed), daxo::quorrel_time::find_time_zone("UTC"));
  if (!records.ok()) std::abort();
  auto review = ci::review_import_records(std::move(records).value());
  if (!review.ok() || !review->excluded.empty()) std::abort();
  auto batches = ci::build_import_batches(std::move(review->accepted));
  if (!batches.ok()) std::abort();
  out.ms = ms_since(start) - generating;
  out.batches = batches->size();
  out.peak_bytes = heap::peak.load() - base;
  return out;
}

void BM_PrepareHundredThousandVsTenThousand(benchmark::State& state) {
  Prepared big, small, bare;
  for (auto _ : state) {
    // The smaller run is short: the best of three, after a warm-up (zone
    // files, first allocations), against the best of two larger runs.
    (void)prepare(10000);
    for (int i = 0; i < 3; ++i) {
      Prepared run = prepare(10000);
      if (i == 0 || run.ms < small.ms) small = run;
    }
    for (int i = 0; i < 2; ++i) {
      Prepared run = prepare(100000);
      if (i == 0 || run.ms < big.ms) big = run;
    }
    bare = prepare(100000, false);
  }
  state.counters["ms_100k"] = big.ms;
  state.counters["ms_10k"] = small.ms;
  state.counters["per_event_ratio"] = (big.ms / 100000) / (small.ms / 10000);
  state.counters["peak_vs_source"] = static_cast<double>(big.peak_bytes) / static_cast<double>(big.source_bytes);
  state.counters["batches_100k"] = static_cast<double>(big.batches);
  state.counters["source_bytes_per_event"] = static_cast<double>(big.source_bytes) / 100000;
  // The same source with only the keys the import reads: the records' own
  // size against the smallest possible JSON.
  state.counters["peak_vs_bare_source"] = static_cast<double>(bare.peak_bytes) / static_cast<double>(bare.source_bytes);
}
BENCHMARK(BM_PrepareHundredThousandVsTenThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

// A signed-in client state against a stand-in, file storage in a temporary home.
struct Session {
  daxo::standin::ServicesStandIn standin;
  daxo::standin::VeltanStandIn veltan{standin};
  daxo::standin::TestNativeServices test;
  Session() {
    standin.keep_calls(false);
    veltan.set_session("u-1", "tok-1");
    ci::testing::sign_in_at(test, standin.base_url(), "u-1", "tok-1");
  }
  ~Session() {
    standin.stop();
    daxo_app_shared::clear_native_services();
  }
};

std::string uuid() { return daxo_app_shared::ids::uuid_text(*daxo_app_shared::ids::new_uuid_v4()); }

ci::ImportLedger ledger_of(std::size_t batches, std::size_t per_batch) {
  ci::ImportLedger ledger;
  ledger.owner = "u-1";
  ledger.begin = {uuid(), "google", uuid(), "existing", "0189abcd-ef01-7abc-8def-0123456789ac", "", "", "primary", "UTC"};
  for (std::size_t b = 0; b < batches; ++b) {
    ci::CalendarImportBatch batch{b, uuid(), {}};
    for (std::size_t d = 0; d < per_batch; ++d) {
      ci::CanonicalEvent e;
      e.source_id = "ev-" + std::to_string(b) + "-" + std::to_string(d);
      e.title = "Imported \"event\" " + e.source_id;
      e.description = std::string(300, 'd');
      e.status = "confirmed";
      e.start = ci::CanonicalDate{"2024-05-01"};
      e.end = ci::CanonicalDate{"2024-05-02"};
      batch.documents.push_back(ci::canonical_document(e));
    }
    ledger.batches.push_back(std::move(batch));
  }
  ledger.finish_request_uuid = uuid();
  ledger.cancel_request_uuid = uuid();
  return ledger;
}

void BM_LedgerWriteVsStorageWrite(benchmark::State& state) {
  Session session;
  ci::ImportLedger ledger = ledger_of(400, 50);
  ledger.job = ci::CalendarImportJob{uuid(), "0189abcd-ef01-7abc-8def-0123456789ac", "open", 0, 0, "UTC", "google",
                                     "existing"};
  if (!ci::import_ledger_write(ledger).ok()) std::abort();  // the batches are encoded once, as in an upload
  const std::string text = ci::import_ledger_json(ledger);
  const std::string key = ci::import_ledger_key("u-1") + ".direct";
  constexpr int kRounds = 20;
  double ledger_ms = 0, direct_ms = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      auto start = Clock::now();
      ledger.job->next_batch_index = static_cast<std::uint64_t>(i % 2);  // a checkpoint moves
      ledger.job->imported_count = ledger.job->next_batch_index * 50;
      if (!ci::import_ledger_write(ledger).ok()) std::abort();
      ledger_ms += ms_since(start);
      start = Clock::now();
      if (!session.test.storage->write(key, text).ok()) std::abort();
      direct_ms += ms_since(start);
    }
  }
  state.counters["ledger_mb"] = static_cast<double>(text.size()) / 1e6;
  state.counters["ledger_ms"] = ledger_ms / kRounds;
  state.counters["direct_ms"] = direct_ms / kRounds;
  state.counters["ratio"] = ledger_ms / direct_ms;
}
BENCHMARK(BM_LedgerWriteVsStorageWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UploadVsRawRequests(benchmark::State& state) {
  Session session;
  double upload_ms = 0, raw_ms = 0;
  for (auto _ : state) {
    // Raw: a job begun, then the 200 batch requests and 200 ledger writes.
    ci::ImportLedger raw = ledger_of(200, 10);
    auto& runtime = *ns::native_runtime();
    daxo_app_shared::veltan::VeltanClient client =
        daxo_app_shared::veltan::veltan_client_for(daxo_app_shared::session_credentials_clone());
    auto job = daxo::async::block_on(runtime, daxo_app_shared::veltan::veltan_begin_calendar_import(client, raw.begin));
    if (!job.ok()) std::abort();
    auto start = Clock::now();
    for (const ci::CalendarImportBatch& batch : raw.batches) {
      daxo_app_shared::veltan::Rows rows;
      for (const std::string& d : batch.documents) rows.push_back({d});
      std::vector<std::string> p3{job->import_uuid, std::to_string(batch.index), batch.request_uuid};
      auto reply = daxo::async::block_on(
          runtime, daxo_app_shared::veltan::veltan_send_request(client, "VAPI_ImportCalendarBatch", std::move(p3),
                                                                std::move(rows), daxo_app_shared::veltan::Tables{}));
      if (!reply.ok()) std::abort();
      if (!ci::import_ledger_write(raw).ok()) std::abort();
    }
    raw_ms = ms_since(start);
    // The upload of a ledger of the same shape, from Begin to Finish.
    ci::ImportLedger ledger = ledger_of(200, 10);
    ci::ImportUploadContext context;
    context.session = daxo_app_shared::session_credentials_clone();
    (void)session.test.storage->remove(ci::import_ledger_key("u-1"));
    start = Clock::now();
    auto done = daxo::async::block_on(runtime, ci::import_upload(context, std::move(ledger)));
    upload_ms = ms_since(start);
    if (!done.ok() || done->status != "complete") std::abort();
  }
  state.counters["upload_ms"] = upload_ms;
  state.counters["raw_ms"] = raw_ms;
  state.counters["ratio"] = upload_ms / raw_ms;
}
BENCHMARK(BM_UploadVsRawRequests)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GoogleSourceReadVsRawFetch(benchmark::State& state) {
  constexpr std::size_t kPages = 128;
  Session session;
  // One page body of 2,500 events served 128 times, each naming the next.
  std::string items = source_page(0, 2500, true);
  items.pop_back();  // the closing brace
  daxo::standin::HttpServer server;
  server.set_fallback([&items](const daxo::standin::RecordedRequest& request) {
    std::size_t page = 0;
    if (const std::size_t at = request.query.find("pageToken=p"); at != std::string::npos)
      page = std::stoul(request.query.substr(at + 11));
    std::string body = items;
    if (page + 1 < kPages) body += R"(,"nextPageToken":"p)" + std::to_string(page + 1) + '"';
    return daxo::standin::ScriptedReply::text(200, body + '}', "application/json");
  });
  daxo_app_shared::ServiceSettings settings;
  settings.google_client_id = "bench.apps.googleusercontent.com";
  settings.google_client_secret = "bench-secret";
  settings.google_token_endpoint = server.url("/token");
  settings.google_calendar_api_base = server.url("/calendar/v3");
  daxo_app_shared::set_service_settings_for_tests(settings);
  auto& runtime = *ns::native_runtime();
  auto client = daxo_app_shared::external_calendars::google_http_client();
  if (!client) std::abort();
  const auto fetch = [&](std::size_t page) {
    auto url = ci::google_source_events_url("bench@group.calendar.google.com",
                                            page == 0 ? std::nullopt : std::optional<std::string>("p" + std::to_string(page)));
    if (!url.ok()) std::abort();
    ns::HttpExchangeRequest request = daxo_app_shared::external_calendars::http_request_new("GET", std::move(*url));
    request.headers.emplace_back("Authorization", "Bearer token");
    ns::HttpExchangeResult result = daxo::async::block_on(runtime, (*client)->exchange(std::move(request)));
    auto* response = std::get_if<ns::HttpExchangeResponse>(&result);
    if (!response || response->status != 200) std::abort();
    return std::move(response->body);
  };
  // Warm-up: the first bodies of this size (the allocator's first large
  // blocks, the server's and the client's buffers), which would otherwise
  // fall on whichever side runs first.
  for (std::size_t page = 0; page < 8; ++page) {
    std::vector<ci::GoogleEvent> warm;
    if (!ci::read_google_events_page(fetch(page), warm).ok()) std::abort();
  }
  double read_ms = 0, raw_ms = 0, parse_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::size_t bytes = 0;
    for (std::size_t page = 0; page < kPages; ++page) bytes += fetch(page).size();
    raw_ms = ms_since(start);
    state.counters["source_mb"] = static_cast<double>(bytes) / (1 << 20);
    // The same pages read one after another on this thread, only the reads timed.
    parse_ms = 0;
    for (std::size_t page = 0; page < kPages; ++page) {
      const std::string body = fetch(page);
      std::vector<ci::GoogleEvent> events;
      start = Clock::now();
      if (!ci::read_google_events_page(body, events).ok()) std::abort();
      parse_ms += ms_since(start);
    }
    start = Clock::now();
    auto events = daxo::async::block_on(
        runtime, ci::read_google_source_events({"bench@example.org", "token"}, "bench@group.calendar.google.com"));
    read_ms = ms_since(start);
    if (!events.ok() || events->size() != kPages * 2500) std::abort();
  }
  daxo_app_shared::set_service_settings_for_tests(std::nullopt);
  state.counters["read_ms"] = read_ms;
  state.counters["raw_ms"] = raw_ms;
  state.counters["parse_ms"] = parse_ms;
  // No read is faster than the fetch alone, nor than the pages' reads
  // shared evenly by its readers.
  state.counters["floor_ms"] = std::max(raw_ms, parse_ms / static_cast<double>(ci::kGoogleSourcePagesInFlight));
  state.counters["vs_raw"] = read_ms / raw_ms;
  state.counters["ratio"] = read_ms / (raw_ms + parse_ms);
}
BENCHMARK(BM_GoogleSourceReadVsRawFetch)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
