// Joining tasks: all run at once, values come back in order.
#include "quorrel_async/join_all.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quorrel_async/select.hpp"
#include "quorrel_async/test_runtime.hpp"

namespace daxo::async {
namespace {

using namespace std::chrono_literals;

Runtime& runtime() { return *test_runtime(); }

TEST(JoinAll, TasksRunAtOnceAndValuesKeepTheirOrder) {
  // The first task can only finish after the last one ran: a join that ran
  // them one after another would never finish (the time-out catches that).
  auto [sender, receiver] = oneshot<int>();
  std::vector<Task<std::string>> tasks;
  tasks.push_back([](OneshotReceiver<int> rx) -> Task<std::string> {
    auto v = co_await rx;
    co_return "first saw " + std::to_string(v ? *v : -1);
  }(std::move(receiver)));
  tasks.push_back([]() -> Task<std::string> {
    co_await sleep_for(2ms);
    co_return "second";
  }());
  tasks.push_back([](OneshotSender<int> tx) -> Task<std::string> {
    tx.send(7);
    co_return "third";
  }(std::move(sender)));
  auto joined = block_on(runtime(), timeout(10s, join_all(std::move(tasks))));
  ASSERT_TRUE(joined.has_value()) << "join did not finish";
  ASSERT_EQ(joined->size(), 3u);
  EXPECT_EQ((*joined)[0], "first saw 7");
  EXPECT_EQ((*joined)[1], "second");
  EXPECT_EQ((*joined)[2], "third");

  auto none = block_on(runtime(), join_all(std::vector<Task<int>>{}));
  EXPECT_TRUE(none.empty());
}

TEST(JoinAll, DroppingTheJoinAbortsTheTasksStillRunning) {
  // The branch waits forever; the time-out drops the join, which must abort
  // the branch (its frame is destroyed, so the guard's destructor reports).
  struct Guard {
    std::shared_ptr<OneshotSender<bool>> done;
    ~Guard() {
      if (done) done->send(true);
    }
  };
  auto [done_tx, done_rx] = oneshot<bool>();
  auto [never_tx, never_rx] = oneshot<int>();
  std::vector<Task<int>> tasks;
  tasks.push_back([](OneshotReceiver<int> rx, std::shared_ptr<OneshotSender<bool>> done) -> Task<int> {
    Guard guard{std::move(done)};
    auto v = co_await rx;
    co_return v ? *v : -1;
  }(std::move(never_rx), std::make_shared<OneshotSender<bool>>(std::move(done_tx))));
  auto joined = block_on(runtime(), timeout(20ms, join_all(std::move(tasks))));
  EXPECT_FALSE(joined.has_value());
  auto aborted = block_on(runtime(), timeout(10s, [](OneshotReceiver<bool> rx) -> Task<std::optional<bool>> {
                                                 co_return co_await rx;
                                               }(std::move(done_rx))));
  ASSERT_TRUE(aborted.has_value()) << "the branch was not aborted";
  EXPECT_TRUE(aborted->has_value());
  never_tx.send(1);
}

}  // namespace
}  // namespace daxo::async
