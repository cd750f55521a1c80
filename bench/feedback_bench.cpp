// Feedback delivery, as ratios within one run:
//   - SaveAndSend: one feedback save and send (the request saved in the file
//     secure storage, then sent to the stand-in on loopback) against the bare
//     durable atomic replace of the same bytes in the same folder, in plain
//     system calls (open, write, fsync, rename, folder fsync), plus the same
//     send. Target <= 1.3 (`ratio`). The two are measured in turn, their order
//     alternating, so a busy disk or machine weighs on both alike.
//     `save_send_ms` and `replace_send_ms` are their means per iteration;
//     `bare_send_ms` (the send alone) and `send_ratio` (the save and send
//     against it) are reported for reference, not targets: one disk flush
//     alone may take longer than a loopback send.
//   - ProbePolls: the host's two feedback lists with 16 open dialogs' probes
//     each (half of them closed, then all open): allocations and lock pairs
//     per poll (`allocs_per_poll` target 0; `lock_pairs_per_poll` at most
//     twice the 2 + 16 locks a bare walk of the same entries takes).
// Measured and reported (counters), not asserted.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "host/app/dialog_registry.hpp"
#include "lock_counter.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/tests/test_sign_in.hpp"
#include "shell/dialogs/feedback/feature_survey.hpp"
#include "shell/dialogs/feedback/feedback_dialog.hpp"
#include "shell/dialogs/feedback/feedback_pending.hpp"
#include "shell/dialogs/feedback/feedback_request.hpp"
#include "standin/services/feedback_standin.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace {

namespace fb = daxo_app_shared::shell::feedback;
namespace ns = daxo::quorrel_app::native_services;
using Clock = std::chrono::steady_clock;

struct Services {
  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
  daxo::standin::FeedbackStandIn feedback{standin};

  Services() {
    daxo_app_shared::install_native_services(test.services);
    daxo_app_shared::testing::point_service_client_at(standin.base_url());
    daxo_app_shared::testing::sign_in_for_tests("u-1", "tok-1");
    feedback.add_session("u-1", "tok-1");
    standin.keep_calls(false);
  }
  ~Services() {
    standin.stop();
    {
      daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
      *client = daxo_app_shared::ClientState{};
    }
    daxo_app_shared::clear_native_services();
  }
  fb::FeedbackSubmitOutcome send(const fb::FeedbackRequest& r) {
    daxo_app_shared::veltan::VeltanClient client =
        daxo_app_shared::veltan::veltan_client_for(*daxo_app_shared::ready_session_credentials());
    return daxo::async::block_on(*ns::native_runtime(), fb::veltan_submit_feedback(std::move(client), r));
  }
};

// The durable atomic replace in plain system calls: a new file beside the
// target, every byte written, the file synchronised, renamed onto the target,
// the folder synchronised. False on any failure.
bool bare_durable_replace(const std::string& folder, const std::string& target, const std::string& temp,
                          const std::string& bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  if (::close(fd) != 0 || !synced) return false;
  if (::rename(temp.c_str(), target.c_str()) != 0) return false;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool dir_synced = ::fsync(dir) == 0;
  return ::close(dir) == 0 && dir_synced;
}

void SaveAndSend(benchmark::State& state) {
  Services s;
  const std::shared_ptr<ns::SecureStorage> storage = fb::pending_storage();
  const std::string key = fb::feedback_pending_key("u-1");
  // The storage's own folder (the test home's ".daxo/secure", which the
  // first save creates) holds the bare replace's file too.
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [home = s.test.home]() -> std::optional<std::string> {
    return home->path().string();
  };
  const auto value_path = ns::secure_storage_path(settings, key);
  if (!value_path.ok()) {
    state.SkipWithError("no storage path");
    return;
  }
  const std::string folder = std::filesystem::path(*value_path).parent_path().string();
  const std::string bare_target = folder + "/bare-replace";
  const std::string bare_temp = bare_target + ".tmp";
  fb::FeedbackRequest r = fb::feedback_request_new();
  r.title = "A title";
  r.description = std::string(600, 'd');
  if (fb::feedback_pending_save(storage.get(), key, r)) {
    state.SkipWithError("the first save failed");
    return;
  }
  Clock::duration saved{}, replaced{}, sent{};
  bool failed = false;
  std::size_t round = 0;
  const auto save_and_send = [&] {
    r.request_uuid = fb::new_request_uuid();
    const auto t0 = Clock::now();
    failed |= fb::feedback_pending_save(storage.get(), key, r).has_value();
    benchmark::DoNotOptimize(s.send(r));
    saved += Clock::now() - t0;
  };
  const auto replace_and_send = [&] {
    r.request_uuid = fb::new_request_uuid();
    // The bytes the save writes: the request's text, scrambled.
    const std::string bytes =
        ns::secure_storage_scramble(fb::feedback_request_to_json(r), settings.scrambling_key);
    const auto t0 = Clock::now();
    failed |= !bare_durable_replace(folder, bare_target, bare_temp, bytes);
    benchmark::DoNotOptimize(s.send(r));
    replaced += Clock::now() - t0;
  };
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      save_and_send();
      replace_and_send();
    } else {
      replace_and_send();
      save_and_send();
    }
    r.request_uuid = fb::new_request_uuid();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(s.send(r));
    sent += Clock::now() - t0;
  }
  (void)storage->remove(key);
  ::unlink(bare_target.c_str());
  if (failed) {
    state.SkipWithError("a save or a bare replace failed");
    return;
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = ms(saved) / ms(replaced);
  state.counters["save_send_ms"] = ms(saved) / n;
  state.counters["replace_send_ms"] = ms(replaced) / n;
  state.counters["bare_send_ms"] = ms(sent) / n;
  state.counters["send_ratio"] = ms(saved) / ms(sent);
}
BENCHMARK(SaveAndSend)->Unit(benchmark::kMillisecond)->Iterations(200);

// A probe of the same shape as the dialogs': a slot behind its mutex.
struct Probe : daxo_app_shared::host::DialogProbe {
  daxo_app_shared::ClientTaskSlotHandle<fb::FeedbackSubmitOutcome> slot =
      daxo_app_shared::make_client_task_slot<fb::FeedbackSubmitOutcome>();
  bool has_work() const override { return slot->has_outcome(); }
};

void ProbePolls(benchmark::State& state) {
  const bool half_closed = state.range(0) == 1;
  daxo_app_shared::host::DialogRegistries& lists = daxo_app_shared::host::dialog_registries();
  std::vector<std::shared_ptr<Probe>> open;
  const auto fill = [&](daxo_app_shared::host::DialogRegistry<daxo_app_shared::host::DialogProbe>& list) {
    for (int i = 0; i < 16; ++i) {
      auto p = std::make_shared<Probe>();
      list.add(p);
      if (!half_closed || i % 2 == 0) open.push_back(p);
    }
  };
  fill(lists.feedback);
  fill(lists.feature_survey);
  (void)fb::feedback_has_pending_result();  // the walk's scratch list grows once
  (void)fb::feature_survey_has_pending_result();
  std::uint64_t allocs = 0, locks = 0;
  for (auto _ : state) {
    const std::uint64_t a = daxo::bench::allocations_so_far();
    const std::uint64_t l = daxo::bench::thread_mutex_locks();
    benchmark::DoNotOptimize(fb::feedback_has_pending_result());
    benchmark::DoNotOptimize(fb::feature_survey_has_pending_result());
    allocs += daxo::bench::allocations_so_far() - a;
    locks += daxo::bench::thread_mutex_locks() - l;
  }
  const double polls = static_cast<double>(state.iterations());
  state.counters["allocs_per_poll"] = static_cast<double>(allocs) / polls;
  state.counters["lock_pairs_per_poll"] = static_cast<double>(locks) / polls;
  state.counters["live_probes"] = static_cast<double>(open.size());
  open.clear();
  (void)fb::feedback_has_pending_result();
  (void)fb::feature_survey_has_pending_result();
}
BENCHMARK(ProbePolls)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
