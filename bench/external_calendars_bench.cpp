// The connected-calendar cache, each figure a ratio of two measurements made
// alternately in one run:
// - replacing a window of 5,000 events (delete + JSON upsert, one transaction)
//   against a prepared-statement loop writing the same rows (target <= 2);
// - a replacement with the change guard that finds nothing changed against
//   one where all 5,000 changed (target <= 0.6);
// - building the rows of 50,000 cached events for the views against a bare
//   SELECT of the same columns into strings (target <= 2.5);
// - an open answered from the slot against `connected_calendars_owner` alone
//   (target <= 2);
// - a sync of 20 calendars with 20 ms added per Google request, at most 4 in
//   flight per group against at most 1 (target <= 0.35).
#include <benchmark/benchmark.h>

#include <chrono>

#include "external_calendars/projection.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/replace.hpp"
#include "external_calendars/store.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/sync.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/google_standin.hpp"
#include "quorrel_time/civil.hpp"
#include "session_cache/client_state.hpp"
#include "standin/temp_dir.hpp"

namespace {

using namespace daxo_app_shared::external_calendars;
namespace qt = daxo::quorrel_time;
using Clock = std::chrono::steady_clock;

// Members are destroyed in reverse order, so the store and its slot go before `home`, which keeps
// the folder in place until the database handle is gone.
struct Rig {
  daxo::standin::TempDir home;
  ExternalCalendarStoreSlot slot = external_calendar_store_slot_new();
  ExternalCalendarStore store;
  EnvironmentReader env;

  Rig() {
    const std::string data = (home.path() / "data").string();
    // The reader copies `data`, so it stays valid after the constructor returns and can be passed
    // again with later opens. Variables other than XDG_DATA_HOME read as unset, which keeps the
    // real environment out of the run.
    env = [data](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "XDG_DATA_HOME") return data;
      return std::nullopt;
    };
    // The result is dereferenced without a check, so the rig relies on this open succeeding.
    store = *external_calendar_store_open_with(slot, std::string("bench-owner"), env);
    // The connection's lock is held for direct SQL here and in the other blocks that use `db`
    // themselves. The row added under it has the calendar id that `events_of` gives its events.
    std::lock_guard g(store.connection->lock);
    store.connection->db.exec(
        "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) "
        "VALUES('external:google:calendar:bench','google','ann@example.com','c','Bench','#4285f4',1)");
  }
};

// Gives the same span twice, as day numbers and as UTC instants. Subtracting `kUnixEpochDay` turns
// a day number into days since 1970: 1 January 2024 is day 19723, times 86400 is 1704067200
// seconds; the end, 1 January 2025, becomes 1735689600.
ExternalEventWindow year_window() {
  const std::int64_t start = *qt::days_from_civil(2024, 1, 1);
  const std::int64_t end = *qt::days_from_civil(2025, 1, 1);
  return ExternalEventWindow{start, end, UtcInstant{(start - qt::kUnixEpochDay) * 86400, 0},
                             UtcInstant{(end - qt::kUnixEpochDay) * 86400, 0}};
}

// Builds `count` timed events whose ids depend only on their index. Two sets made with different
// tags therefore name the same rows and differ in title and `source_json`, so replacing one with
// the other updates every row instead of adding new ones.
std::vector<ExternalEvent> events_of(std::size_t count, const std::string& tag) {
  std::vector<ExternalEvent> out;
  out.reserve(count);
  const std::int64_t base = (*qt::days_from_civil(2024, 1, 1) - qt::kUnixEpochDay) * 86400;
  for (std::size_t i = 0; i < count; ++i) {
    ExternalEvent e;
    e.id = "external:google:event:" + std::to_string(i);
    e.calendar_id = "external:google:calendar:bench";
    e.remote_id = "r" + std::to_string(i);
    e.title = "Event " + std::to_string(i) + " " + tag;
    e.description = "A description of some length for event " + std::to_string(i);
    e.location = "Room " + std::to_string(i % 40);
    // Starts are 100 minutes apart and each event lasts an hour, so none overlap. With 5,000
    // events the last starts about 347 days after 1 January 2024, still inside `year_window`; with
    // 50,000 it starts in early July 2033.
    const std::int64_t start = base + static_cast<std::int64_t>(i) * 6000;
    e.time = TimedTime{UtcInstant{start, 0}, UtcInstant{start + 3600, 0}, "Europe/Berlin"};
    // The etag value carries its own quotes, hence the double escaping: index 7 with tag "a" gives
    // {"etag":"\"7a\"","id":"r7"}.
    e.source_json = "{\"etag\":\"\\\"" + std::to_string(i) + tag + "\\\"\",\"id\":\"r" + std::to_string(i) + "\"}";
    out.push_back(std::move(e));
  }
  return out;
}

// The same rows through one prepared INSERT per row, in one transaction.
void prepared_loop(StoreConnection& c, const std::vector<ExternalEvent>& events) {
  // Taken before the statement is declared, so the statement is finalised first and the lock
  // released last.
  std::lock_guard g(c.lock);
  c.db.exec("BEGIN DEFERRED");
  // Clears the whole table, not a window. That matches the measured replacement only because the
  // rig holds a single calendar whose events all lie in the window.
  c.db.exec("DELETE FROM events");
  SqlStatement st;
  c.db.prepare("INSERT OR REPLACE INTO events (id,calendar_id,remote_id,title,description,location,all_day,start_date,"
               "end_date_exclusive,start_utc,end_utc,source_time_zone,source_json) VALUES(?1,?2,?3,?4,?5,?6,0,NULL,NULL,"
               "?7,?8,?9,?10)",
               st);
  for (const ExternalEvent& e : events) {
    // Throws for an all-day event. The SQL above also fixes `all_day` to 0 and both dates to NULL,
    // so this loop suits only the timed events of `events_of`.
    const auto& t = std::get<TimedTime>(e.time);
    st.bind_text(1, e.id);
    st.bind_text(2, e.calendar_id);
    st.bind_text(3, e.remote_id);
    st.bind_text(4, e.title);
    st.bind_text(5, e.description);
    st.bind_text(6, e.location);
    st.bind_text(7, utc_to_rfc3339(t.start_utc));
    st.bind_text(8, utc_to_rfc3339(t.end_utc));
    st.bind_text(9, t.source_time_zone);
    st.bind_text(10, e.source_json);
    (void)st.run();
    // SQLite refuses new bindings on a statement that has been stepped since its last reset, so
    // this must come before the next row's binds.
    st.reset();
  }
  c.db.exec("COMMIT");
}

void BM_ReplaceWindowVsPreparedLoop(benchmark::State& state) {
  Rig rig;
  const auto a = events_of(5000, "a");
  const auto b = events_of(5000, "b");
  double replace_ns = 0, loop_ns = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const auto t0 = Clock::now();
    // The `std::nullopt` leaves out the change count that the next benchmark passes as its guard.
    auto r = external_events_replace(rig.store, {"external:google:calendar:bench"}, year_window(), flip ? a : b,
                                     std::nullopt, {});
    const auto t1 = Clock::now();
    prepared_loop(*rig.store.connection, flip ? b : a);
    const auto t2 = Clock::now();
    // Checked after the last clock reading, so building an error text is not counted in either
    // figure.
    if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
    replace_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    loop_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // Nanoseconds summed over the run become mean milliseconds: 4e8 ns over 20 iterations is 2e7 ns
  // each, or 20 ms.
  state.counters["replace_ms"] = replace_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["loop_ms"] = loop_ns / static_cast<double>(state.iterations()) / 1e6;
  // Divides total by total, so a slow iteration weighs by its length; a zero divisor reports 0
  // instead of infinity.
  state.counters["ratio"] = loop_ns > 0 ? replace_ns / loop_ns : 0;
}
// The time the library prints covers both halves of the loop, so the result is read from the
// counters.
BENCHMARK(BM_ReplaceWindowVsPreparedLoop)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UnchangedReplaceVsChanged(benchmark::State& state) {
  Rig rig;
  const auto a = events_of(5000, "a");
  const auto b = events_of(5000, "b");
  // Filling the cache with `a` before the loop is what makes the first timed replacement an
  // unchanged one, since `flip` starts false.
  const std::vector<std::string> ids{"external:google:calendar:bench"};
  (void)external_events_replace(rig.store, ids, year_window(), a, std::nullopt, {});
  double same_ns = 0, changed_ns = 0;
  bool flip = false;
  for (auto _ : state) {
    // The cache holds `current`; the same again finds nothing changed, the
    // other set changes every row.
    const auto& current = flip ? b : a;
    // Round one writes `a` over `a`, then `b`; round two writes `b` over `b`, then `a`. Each round
    // leaves in the cache the set the next one treats as current, so the order of the two calls
    // matters.
    const auto& other = flip ? a : b;
    flip = !flip;
    const auto t0 = Clock::now();
    (void)external_events_replace(rig.store, ids, year_window(), current, rig.store.changes(), {});
    // The change count is read afresh as an argument of each call, so the second guard takes in
    // whatever the first call did, and both reads are part of the timed spans.
    const auto t1 = Clock::now();
    (void)external_events_replace(rig.store, ids, year_window(), other, rig.store.changes(), {});
    const auto t2 = Clock::now();
    same_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    changed_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["unchanged_ms"] = same_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["changed_ms"] = changed_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio"] = changed_ns > 0 ? same_ns / changed_ns : 0;
}
BENCHMARK(BM_UnchangedReplaceVsChanged)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ProjectionRowsVsBareSelect(benchmark::State& state) {
  Rig rig;
  // These events run over nine years, so the window stored with them reaches to 2034 instead of
  // using `year_window`.
  const auto events = events_of(50000, "p");
  (void)external_events_replace(rig.store, {"external:google:calendar:bench"},
                                ExternalEventWindow{*qt::days_from_civil(2024, 1, 1), *qt::days_from_civil(2034, 1, 1),
                                                    UtcInstant{0, 0}, UtcInstant{4000000000LL, 0}},
                                events, std::nullopt, {});
  double rows_ns = 0, select_ns = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto rows = external_calendar_projection_rows(rig.store, nullptr);
    const auto t1 = Clock::now();
    // Declared outside the inner block so that freeing the strings is not timed, while finalising
    // the statement and releasing the lock are.
    std::vector<std::vector<std::string>> bare;
    {
      std::lock_guard g(rig.store.connection->lock);
      SqlStatement st;
      std::string sql = "SELECT ";
      sql += kEventColumns;
      // Timed events have no `start_date`, so COALESCE falls back to `start_utc`; the id settles
      // equal starts.
      sql += " FROM events ORDER BY COALESCE(start_date, start_utc), id";
      rig.store.connection->db.prepare(sql, st);
      // `std::get<bool>` throws if the step yields anything but a bool, so a failed read cannot
      // pass for the end of the rows.
      while (std::get<bool>(st.step())) {
        // The 13 must match the number of columns in `kEventColumns`. Null columns and column 6
        // are not read as text and leave an empty string in their place.
        std::vector<std::string> row(13);
        for (int i = 0; i < 13; ++i) {
          if (!st.column_is_null(i) && i != 6) row[static_cast<std::size_t>(i)] = *st.column_text(i);
        }
        bare.push_back(std::move(row));
      }
    }
    const auto t2 = Clock::now();
    // Both results stay alive up to here, past the last clock reading, so neither the reads nor
    // the vectors can be optimised away.
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(bare);
    rows_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    select_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["rows_ms"] = rows_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["select_ms"] = select_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio"] = select_ns > 0 ? rows_ns / select_ns : 0;
}
BENCHMARK(BM_ProjectionRowsVsBareSelect)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SlotHitVsOwnerRead(benchmark::State& state) {
  Rig rig;
  {
    // The client state lock ends with this block, before `connected_calendars_owner` is called.
    // The user id equals the owner the rig opened its store for, so the opens below ask for the
    // same owner.
    auto client = daxo_app_shared::lock_client_state();
    client->primary_login_identifier = "bench@example.com";
    client->session_token = "tok";
    client->user_uuid = "bench-owner";
  }
  (void)external_calendar_store_open_with(rig.slot, connected_calendars_owner(), rig.env);
  double open_ns = 0, owner_ns = 0;
  // A thousand calls share one pair of clock readings, which makes the cost of the clock itself
  // negligible per call.
  constexpr int kInner = 1000;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The owner is read again for each open, so the ratio is owner plus slot over owner. At 150 ns
    // for the owner and 240 ns for the open it is 1.6; a ratio of 2 means the slot costs as much
    // as the owner read.
    for (int i = 0; i < kInner; ++i) benchmark::DoNotOptimize(external_calendar_store_open_with(rig.slot, connected_calendars_owner(), rig.env));
    const auto t1 = Clock::now();
    for (int i = 0; i < kInner; ++i) benchmark::DoNotOptimize(connected_calendars_owner());
    const auto t2 = Clock::now();
    open_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    owner_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // Divided by `kInner` as well, so this is nanoseconds per call and not per iteration.
  state.counters["open_ns"] = open_ns / static_cast<double>(state.iterations()) / kInner;
  state.counters["owner_ns"] = owner_ns / static_cast<double>(state.iterations()) / kInner;
  state.counters["ratio"] = owner_ns > 0 ? open_ns / owner_ns : 0;
}
// No fixed count here: the library picks enough iterations to fill at least one second.
BENCHMARK(BM_SlotHitVsOwnerRead)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_SyncFourInFlightVsOne(benchmark::State& state) {
  namespace ns = daxo::quorrel_app::native_services;
  Rig rig;
  daxo::standin::GoogleStandIn google;
  // Kept as a local as well as in the bundle, so the token put in below lands in the storage the
  // installed services use.
  auto storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->executor = ns::make_native_executor(ns::native_runtime());
  bundle->secure_storage = storage;
  daxo_app_shared::install_native_services(bundle);
  daxo_app_shared::ServiceSettings settings;
  settings.google_client_id = "bench.apps.googleusercontent.com";
  settings.google_client_secret = "GOCSPX-bench";
  settings.google_token_endpoint = google.token_endpoint();
  settings.google_calendar_api_base = google.calendar_api_base();
  daxo_app_shared::set_service_settings_for_tests(settings);
  {
    auto client = daxo_app_shared::lock_client_state();
    client->primary_login_identifier = "bench@example.com";
    client->session_token = "tok";
    client->user_uuid = "bench-owner";
  }
  const std::string account = "ann@example.com";
  {
    std::lock_guard g(rig.store.connection->lock);
    rig.store.connection->db.exec("DELETE FROM calendars");  // the rig's own calendar is not at Google
  }
  // The key joins the owner, client id and account; they must equal the signed-in user id, the
  // configured client id and the account of the calendar rows.
  storage->put(google_refresh_token_key("bench-owner", settings.google_client_id, account), "refresh-" + account);
  for (int i = 0; i < 20; ++i) {
    const std::string remote = "cal-" + std::to_string(i);
    google.add_calendar(account, {{"id", remote}, {"summary", remote}, {"accessRole", "owner"}});
    google.put_event(account, remote,
                     {{"id", "e"}, {"start", {{"dateTime", "2024-05-10T08:00:00Z"}}}, {"end", {{"dateTime", "2024-05-10T09:00:00Z"}}}});
    std::lock_guard g(rig.store.connection->lock);
    SqlStatement st;
    rig.store.connection->db.prepare(
        "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) VALUES(?1,'google',?2,?3,?3,'#000000',1)", st);
    // The local id is derived from the kind, account and remote id instead of written out, so it
    // follows the scheme the library itself uses.
    st.bind_text(1, external_calendar_local_id(ExternalCalendarKind::Google, "calendar", account, remote));
    st.bind_text(2, account);
    st.bind_text(3, remote);
    (void)st.run();
  }
  // Set only after the seeding, so the delay applies to the syncs.
  google.set_latency(std::chrono::milliseconds(20));
  const std::int64_t start = *qt::days_from_civil(2024, 5, 1);
  const std::int64_t end = *qt::days_from_civil(2024, 6, 1);
  // Blocks until the sync has finished, so the clock readings around a call span all its requests.
  // `limit` is the only thing that differs between the two measurements.
  auto run_sync = [&](std::size_t limit) {
    auto r = daxo::async::block_on(*ns::native_runtime(),
                                   external_calendars_sync_limited(rig.store, start, end, nullptr, limit));
    if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
  };
  double four_ns = 0, one_ns = 0;
  for (auto _ : state) {
    // If each calendar took one request, 20 requests of 20 ms would need at least 400 ms one at a
    // time and 100 ms four at a time, a ratio of 0.25. The target of 0.35 leaves room for work
    // that does not run in parallel.
    const auto t0 = Clock::now();
    run_sync(4);
    const auto t1 = Clock::now();
    run_sync(1);
    const auto t2 = Clock::now();
    four_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    one_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["four_ms"] = four_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["one_ms"] = one_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio"] = one_ns > 0 ? four_ns / one_ns : 0;
  daxo_app_shared::set_service_settings_for_tests(std::nullopt);
  daxo_app_shared::clear_native_services();
}
// Few iterations, as the added delay makes every one of them slow.
BENCHMARK(BM_SyncFourInFlightVsOne)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
