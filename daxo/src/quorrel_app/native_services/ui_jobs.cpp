#include "quorrel_app/native_services/ui_jobs.hpp"

#include <deque>
#include <mutex>

#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_app::native_services {

namespace {

struct UiJobQueue {
  std::mutex lock;
  std::deque<UiJob> jobs;
};

UiJobQueue& queue() {
  static UiJobQueue* q = new UiJobQueue();  // one per process, never destroyed
  return *q;
}

}  // namespace

void post_to_ui_thread(UiJob job) {
  UiJobQueue& q = queue();
  {
    std::lock_guard guard(q.lock);
    q.jobs.push_back(std::move(job));
  }
  runtime::request_ui_wake();
}

std::size_t drain_ui_jobs() {
  UiJobQueue& q = queue();
  std::size_t ran = 0;
  for (;;) {
    UiJob job;
    {
      std::lock_guard guard(q.lock);
      if (q.jobs.empty()) return ran;
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    job();
    ++ran;
  }
}

std::size_t pending_ui_jobs() {
  UiJobQueue& q = queue();
  std::lock_guard guard(q.lock);
  return q.jobs.size();
}

}  // namespace daxo::quorrel_app::native_services
