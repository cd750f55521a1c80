// The series engine end to end against the Google stand-in: the coordinator's
// paths, a run interrupted and resumed, a remote edit between steps, and two
// saves at once. The successor's occurrences at the stand-in come from the
// recurrence oracle (dateutil), never from the engine.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/recurrence/date_text.hpp"
#include "external_calendars/external_time.hpp"
#include "external_calendars/google_series_coordinator/series_coordinator.hpp"
#include "external_calendars/google_series_plan/series_plan.hpp"
#include "external_calendars/tests/google_series_support.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

using Json = nlohmann::json;
using test_series::kAccount;
using test_series::kCalendar;

class SeriesRun : public test_series::SeriesStandIn {
 protected:
  daxo::Result<SeriesSplitOperation> save(const ExternalEvent& edited, bool deletion = false) {
    return run(series_coordinator_run("u-1", kCalendar, access(), edited, deletion));
  }
};

TEST_F(SeriesRun, SplitsTheTailOntoASuccessor) {
  auto done = save(edited());
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_TRUE(done->complete);
  ASSERT_TRUE(done->successor);
  const std::string successor = done->operation_id;
  EXPECT_EQ((*done->successor)["id"], successor);
  expect_final_state(successor);
  // The stored record is the finished one.
  auto stored = series_operation_load("u-1");
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_EQ(**stored, *done);
  expect_no_write_twice();
}

TEST_F(SeriesRun, CoordinatorPaths) {
  const ExternalEvent event = edited();
  auto key = series_request_key(kCalendar, event, false);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(*series_request_key(kCalendar, event, false), *key);  // stable
  ExternalEvent renamed = event;
  renamed.title = "Other";
  EXPECT_NE(*series_request_key(kCalendar, renamed, false), *key);
  EXPECT_NE(*series_request_key(kCalendar, event, true), *key);
  ExternalEvent rescoped = edited("dddddddddddddddddddddddddddddddd");
  EXPECT_NE(*series_request_key(kCalendar, rescoped, false), *key);

  SeriesSplitOperation stored_record;
  stored_record.owner = "u-1";
  stored_record.operation_id = "0123456789abcdef0123456789abcdef";
  stored_record.account = kAccount;
  stored_record.calendar_id = kCalendar;
  const auto store = [&](std::string request_key, bool complete, bool abandoned) {
    stored_record.request_key = std::move(request_key);
    stored_record.complete = complete;
    stored_record.abandoned = abandoned;
    ASSERT_TRUE(series_operation_save("u-1", stored_record).ok());
  };
  // Closed, same key: refused before anything is sent.
  store(*key, true, true);
  std::size_t before = google.requests().size();
  EXPECT_EQ(save(event).error().to_string(), kChangeClosed);
  EXPECT_EQ(google.requests().size(), before);
  // Complete, same key: the stored record again.
  store(*key, true, false);
  auto again = save(event);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->operation_id, stored_record.operation_id);
  EXPECT_EQ(google.requests().size(), before);
  // Unfinished, another key: refused and published for review, flag clear.
  store("other", false, false);
  EXPECT_EQ(save(event).error().to_string(), kEarlierChangeUnfinished);
  EXPECT_EQ(google.requests().size(), before);
  auto review = series_review_take("u-1");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->operation.operation_id, stored_record.operation_id);
  EXPECT_FALSE(review->conflict);
  // Complete (or closed), another key: a new split replaces it.
  store("other", true, true);
  auto fresh = save(event);
  ASSERT_TRUE(fresh.ok()) << fresh.error().to_string();
  EXPECT_NE(fresh->operation_id, stored_record.operation_id);
  expect_final_state(fresh->operation_id);
  // And saving it once more sends nothing.
  before = google.requests().size();
  ASSERT_TRUE(save(event).ok());
  EXPECT_EQ(google.requests().size(), before);
}

TEST_F(SeriesRun, SelectedOccurrenceChecks) {
  ExternalEvent no_selected = edited();
  Json source = Json::parse(no_selected.source_json);
  source.erase(std::string(kSplitSelected));
  no_selected.source_json = source.dump();
  const std::size_t before = google.requests().size();
  EXPECT_EQ(save(no_selected).error().to_string(), "Google event has no id");
  EXPECT_EQ(google.requests().size(), before);

  // The selected occurrence was stored as its own event and then deleted at
  // Google: purged answers 410, unknown 404.
  ExternalEvent event = edited();
  google.put_event(kAccount, kCalendar, Json::parse(event.source_json)[std::string(kSplitSelected)]);
  event = edited();  // the snapshot with the stored etag
  google.cancel_event(kAccount, kCalendar, "s1_20240517T070000Z");
  EXPECT_EQ(save(event).error().to_string(), kSelectedChanged);
  google.purge_event(kCalendar, "s1_20240517T070000Z");
  EXPECT_EQ(save(event).error().to_string(), kSelectedChanged);
  EXPECT_FALSE(series_operation_load("u-1")->has_value());
}

// The successor's insert is applied but its answer lost: the run fails, and
// the same save resumes from the checkpoint, adopting the successor Google
// made instead of inserting a second one.
TEST_F(SeriesRun, SameKeyResumesAfterALostAnswer) {
  const ExternalEvent event = edited();
  google.drop_write_answers(1);
  auto lost = save(event);
  ASSERT_FALSE(lost.ok());
  auto review = series_review_take("u-1");
  ASSERT_TRUE(review);
  EXPECT_FALSE(review->operation.successor);
  auto resumed = save(event);
  ASSERT_TRUE(resumed.ok()) << resumed.error().to_string();
  EXPECT_EQ(resumed->operation_id, review->operation.operation_id);
  expect_final_state(resumed->operation_id);
  expect_no_write_twice();
}

// A remote edit of an old occurrence between two steps: the run stops with
// SeriesChanged, the record is published with the flag, the edit stays.
TEST_F(SeriesRun, RemoteEditBetweenStepsIsKept) {
  std::atomic<bool> edited_once{false};
  Json newer;
  google.set_request_hook([&](const daxo::standin::RecordedRequest& r) {
    test_series::SeriesStandIn::oracle_hook(google, r);
    if (r.path.ends_with("/instances") && !edited_once.exchange(true)) {
      Json occurrence = google.event(kCalendar, "s1_0531").value();
      occurrence["summary"] = "Edited elsewhere";
      google.put_event(kAccount, kCalendar, occurrence);
      newer = google.event(kCalendar, "s1_0531").value();
    }
  });
  auto stopped = save(edited());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(is_series_changed(stopped.error())) << stopped.error().to_string();
  auto review = series_review_take("u-1");
  ASSERT_TRUE(review);
  EXPECT_TRUE(review->conflict);
  EXPECT_FALSE(review->operation.trimmed);
  EXPECT_EQ(google.event(kCalendar, "s1_0531").value(), newer);
  EXPECT_EQ(google.event(kCalendar, "s1").value()["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=10"}));
}

// Two saves at once run one after the other: the second finds the first's
// finished record and sends nothing.
TEST_F(SeriesRun, TwoSavesRunInArrivalOrder) {
  const ExternalEvent event = edited();
  std::vector<daxo::Result<SeriesSplitOperation>> results;
  std::mutex results_lock;
  auto one = [&]() -> daxo::async::Task<void> {
    daxo::Result<SeriesSplitOperation> r = co_await series_coordinator_run("u-1", kCalendar, access(), event, false);
    std::lock_guard g(results_lock);
    results.push_back(std::move(r));
  };
  auto first = ns::native_runtime()->spawn(one());
  auto second = ns::native_runtime()->spawn(one());
  first.join_blocking();
  second.join_blocking();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].ok() && results[1].ok());
  EXPECT_EQ(results[0]->operation_id, results[1]->operation_id);
  std::size_t inserts = 0;
  for (const auto& r : google.requests()) inserts += r.method == "POST";
  EXPECT_EQ(inserts, 1u);
  expect_final_state(results[0]->operation_id);
}

TEST_F(SeriesRun, DeletionTrimsAndRetires) {
  auto done = save(edited(), true);
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_FALSE(done->successor);
  EXPECT_EQ(google.event(kCalendar, "s1").value()["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=2"}));
  for (const char* id : {"s1_0524", "s1_0531", "s1_0607"})
    EXPECT_EQ(google.event(kCalendar, id).value()["status"], "cancelled") << id;
  EXPECT_EQ(google.event(kCalendar, "s1_0510").value()["status"], "confirmed");
  std::size_t inserts = 0;
  for (const auto& r : google.requests()) inserts += r.method == "POST";
  EXPECT_EQ(inserts, 0u);
}

// The Google client's save, scoped delete and recovery on this engine.
TEST_F(SeriesRun, ClientSaveDeleteAndRecoveryUseTheEngine) {
  ExternalEvent event = edited();
  event.calendar_id = local_calendar;
  auto saved = run(google_event_save(GoogleEventSaveRequest{"u-1", local_calendar, event, store, std::nullopt,
                                                            series_coordinator()}));
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  auto record = series_operation_load("u-1");
  ASSERT_TRUE(record.ok() && *record);
  expect_final_state((*record)->operation_id);

  // The trimmed series' second occurrence deleted "this and following".
  google.set_occurrences(kCalendar, "s1", {});
  test_series::SeriesStandIn::give_occurrences(google, "s1", test_series::kFirst,
                                               google.event(kCalendar, "s1").value()["recurrence"],
                                               google.event(kCalendar, "s1").value());
  const Json master_now = google.event(kCalendar, "s1").value();
  // That day's own edit is stored; it is the selected occurrence.
  const Json selected = google.event(kCalendar, "s1_0510").value();
  Json source;
  source = master_now;
  source[std::string(kSplitMaster)] = master_now;
  source[std::string(kSplitSelected)] = selected;
  source[std::string(kSplitOriginal)] = selected["originalStartTime"];
  source[std::string(kSplitRequest)] = std::string(32, 'e');
  source["tovra_edit_scope"] = "following";
  ExternalEvent doomed = event;
  doomed.source_json = source.dump();
  auto deleted = run(external_event_delete_scoped(ScopedDeleteRequest{local_calendar, doomed, "u-1", store,
                                                                      series_coordinator()}));
  // Nothing of the series would remain before its second occurrence but
  // the first: the old part keeps one.
  ASSERT_TRUE(deleted.ok()) << deleted.error().to_string();
  EXPECT_EQ(google.event(kCalendar, "s1").value()["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=1"}));
  EXPECT_EQ(google.event(kCalendar, "s1_0510").value()["status"], "cancelled");
}

TEST_F(SeriesRun, RecoveryResumesOrStopsAnInterruptedSplit) {
  for (SeriesRecoveryMode mode : {SeriesRecoveryMode::Resume, SeriesRecoveryMode::Stop}) {
    SCOPED_TRACE(mode == SeriesRecoveryMode::Resume ? "resume" : "stop");
    google.drop_write_answers(1);
    ASSERT_FALSE(save(edited(mode == SeriesRecoveryMode::Resume ? std::string(32, 'a') : std::string(32, 'b'))).ok());
    auto review = series_review_take("u-1");
    ASSERT_TRUE(review);
    const std::size_t posts = [&] {
      std::size_t n = 0;
      for (const auto& r : google.requests()) n += r.method == "POST" && r.path.ends_with("/events");
      return n;
    }();
    auto recovered = run(google_series_recovery(
        SeriesRecoveryRequest{series_engine(), "u-1", review->operation.operation_id, store, mode}));
    ASSERT_TRUE(recovered.ok()) << recovered.error().to_string();
    auto record = series_operation_load("u-1");
    ASSERT_TRUE(record.ok() && *record);
    EXPECT_TRUE((*record)->complete);
    EXPECT_EQ((*record)->abandoned, mode == SeriesRecoveryMode::Stop);
    std::size_t posts_after = 0;
    for (const auto& r : google.requests()) posts_after += r.method == "POST" && r.path.ends_with("/events");
    EXPECT_EQ(posts_after, posts);  // the successor Google made is adopted, never inserted again
    if (mode == SeriesRecoveryMode::Resume) {
      expect_final_state((*record)->operation_id);
      // Back to the untouched series for the stop.
      test_series::SeriesStandIn::seed(google);
    } else {
      // Stopped: both series stay as Google holds them.
      EXPECT_TRUE(google.event(kCalendar, (*record)->operation_id));
      EXPECT_EQ(google.event(kCalendar, "s1").value()["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=10"}));
    }
  }
}

// ----- the crash loop ----------------------------------------------------------

int run_child(const std::vector<std::string>& arguments, const std::function<void(pid_t)>& started) {
  std::vector<std::string> args{SERIES_CRASH_CHILD};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -2;
  started(pid);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process runs the split and is killed with SIGKILL at every point:
// after each remote change is applied but before its answer arrives, as
// each save begins (after the answer it records), and inside each save (its
// text written, not yet in place). Fresh processes then resume through the
// recovery's steps until the split is complete. Google ends as after an
// uninterrupted run, with no conditional write sent twice for one version.
TEST_F(SeriesRun, CrashLoopEndsAsAnUninterruptedRun) {
  constexpr int kRemoteWrites = 8;  // insert, three moves, trim, three deletions
  constexpr int kSaves = 13;        // start, successor, two per move, trim, three retirements, complete
  struct Trial {
    std::string kill;
    int at;
  };
  std::vector<Trial> trials;
  for (int n = 1; n <= kRemoteWrites; ++n) trials.push_back({"remote", n});
  for (int n = 1; n <= kSaves; ++n) trials.push_back({"before", n});
  for (int n = 1; n <= kSaves; ++n) trials.push_back({"inside", n});
  int killed = 0;
  for (const Trial& trial : trials) {
    SCOPED_TRACE(trial.kill + " " + std::to_string(trial.at));
    daxo::standin::GoogleStandIn fake;
    fake.add_calendar(kAccount, {{"id", kCalendar}, {"summary", "Team"}, {"accessRole", "owner"}});
    SeriesStandIn::seed(fake);
    daxo::standin::TempDir home;
    const ExternalEvent event = SeriesStandIn::edited_at(fake);
    const std::string edited_file = (home.path() / "edited.json").string();
    {
      const auto& t = std::get<TimedTime>(event.time);
      std::ofstream(edited_file) << Json{{"remote_id", event.remote_id}, {"title", event.title},
                                         {"description", event.description}, {"start", t.start_utc.seconds},
                                         {"end", t.end_utc.seconds}, {"zone", t.source_time_zone},
                                         {"source_json", event.source_json}}
                                        .dump();
    }
    std::atomic<pid_t> child{0};
    std::atomic<int> writes{0};
    if (trial.kill == "remote")
      fake.set_applied_hook([&](const daxo::standin::RecordedRequest& r) {
        if (r.method != "GET" && ++writes == trial.at) ::kill(child.load(), SIGKILL);
      });
    const std::string kill = trial.kill == "remote" ? "none" : trial.kill;
    const auto started = [&](pid_t pid) { child = pid; };
    int status = run_child({fake.calendar_api_base(), home.path().string(), "new", kill, std::to_string(trial.at),
                            edited_file},
                           started);
    fake.set_applied_hook(nullptr);
    if (status == -1) ++killed;
    EXPECT_EQ(status, -1) << "the run was not stopped";
    // A fresh process resumes what is stored; killed before its first save,
    // the change left nothing, and the save is made anew.
    ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
    settings.base_folder = [dir = home.path().string()]() -> std::optional<std::string> { return dir; };
    auto storage = ns::make_file_secure_storage(settings);
    auto text = storage->read(series_operation_key("u-1"));
    for (int again = 0; status != 0 && again < 3; ++again) {
      const bool stored = text.ok() && text->has_value();
      status = run_child({fake.calendar_api_base(), home.path().string(), stored ? "resume" : "new", "none", "0",
                          edited_file},
                         started);
      text = storage->read(series_operation_key("u-1"));
    }
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(text.ok() && text->has_value());
    auto record = series_operation_read(**text);
    ASSERT_TRUE(record.ok()) << record.error().to_string();
    EXPECT_TRUE(record->complete);
    SeriesStandIn::final_state(fake, record->operation_id);
    SeriesStandIn::no_write_twice(fake);
    std::size_t inserts = 0;
    for (const auto& r : fake.requests()) inserts += r.method == "POST";
    EXPECT_EQ(inserts, 1u);
    EXPECT_EQ(fake.event_count(kCalendar), 6u + 1u + 3u);  // master, five old occurrences; successor, three moved
  }
  EXPECT_EQ(killed, static_cast<int>(trials.size()));
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
