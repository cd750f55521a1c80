#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_app/runtime/render_dispatch/executor_config.hpp"
#include "quorrel_app/runtime/render_dispatch/render_mailbox.hpp"

namespace rd = daxo::quorrel_app::runtime::render_dispatch;

namespace {

TEST(ExecutorConfig, ModeTable) {
  EXPECT_EQ(*rd::parse_render_executor_mode(std::nullopt), rd::RenderExecutorMode::Threaded);
  EXPECT_EQ(*rd::parse_render_executor_mode(std::string("inline")), rd::RenderExecutorMode::Inline);
  EXPECT_EQ(*rd::parse_render_executor_mode(std::string("threaded")), rd::RenderExecutorMode::Threaded);
  for (const char* bad : {"", "Inline", "THREADED", " inline", "inline ", "bogus"}) {
    auto r = rd::parse_render_executor_mode(std::string(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().to_string(),
              std::string("unsupported runtime DAXO_RENDER_EXECUTOR=") + bad + "; expected inline or threaded");
  }
  EXPECT_EQ(rd::parse_render_executor_mode(std::string("\xff")).error().to_string(),
            "failed to read DAXO_RENDER_EXECUTOR: environment variable was not valid unicode");
  // The selection line names the build's default, the mode, who chose it
  // and the window number.
  EXPECT_EQ(rd::executor_selection_line(rd::RenderExecutorMode::Threaded, false, 3),
            "DAXO_RENDER_EXECUTOR_BUILD=threaded; DAXO renderer selected=threaded source=build window=3");
  EXPECT_EQ(rd::executor_selection_line(rd::RenderExecutorMode::Inline, true, 12),
            "DAXO_RENDER_EXECUTOR_BUILD=threaded; DAXO renderer selected=inline source=runtime window=12");
}

TEST(ExecutorConfig, MaxFpsTable) {
  struct Case {
    std::optional<std::string> value;
    std::int64_t interval_ns;  // -1 syntax error, -2 range error
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0},       {"display", 0},          {"\xff", 0},           {"60", 16'666'667},
      {"+60", 16'666'667},     {"6e1", 16'666'667},     {"60.0", 16'666'667},  {"6E+1", 16'666'667},
      {".5e2", 20'000'000},    {"1", 1'000'000'000},    {"10000", 100'000},    {"30.", 33'333'333},
      {" 60", -1},             {"60 ", -1},             {"\t60", -1},          {"0x3C", -1},
      {"0x1p4", -1},           {"", -1},                {"abc", -1},           {"1e", -1},
      {"e5", -1},              {"--5", -1},             {"+-5", -1},           {".", -1},
      {"nan(1)", -1},          {"60fps", -1},           {"1,5", -1},           {"Display", -1},
      {"inf", -2},             {"-Infinity", -2},       {"NaN", -2},           {"0", -2},
      {"0.999", -2},           {"10000.5", -2},         {"-60", -2},           {"1e400", -2},
      {"1e-400", -2},
  };
  for (const auto& c : cases) {
    auto r = rd::parse_max_fps_interval(c.value);
    std::string shown = c.value.value_or("<unset>");
    if (c.interval_ns >= 0) {
      ASSERT_TRUE(r.ok()) << shown;
      EXPECT_EQ(r->count(), c.interval_ns) << shown;
    } else if (c.interval_ns == -1) {
      ASSERT_FALSE(r.ok()) << shown;
      EXPECT_EQ(r.error().to_string(), "invalid DAXO_MAX_FPS=" + *c.value);
    } else {
      ASSERT_FALSE(r.ok()) << shown;
      EXPECT_EQ(r.error().to_string(), "DAXO_MAX_FPS must be finite and between 1 and 10000") << shown;
    }
  }
}

TEST(ExecutorConfig, ReadsBothThroughTheSource) {
  static std::vector<std::pair<std::string, std::string>> env;
  auto source = [](const char* name) -> std::optional<std::string> {
    for (auto& [k, v] : env)
      if (k == name) return v;
    return std::nullopt;
  };
  env = {{"DAXO_RENDER_EXECUTOR", "inline"}, {"DAXO_MAX_FPS", "120"}};
  auto ok = rd::read_executor_config(source);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->mode, rd::RenderExecutorMode::Inline);
  EXPECT_EQ(ok->cap.count(), 8'333'333);
  env = {{"DAXO_MAX_FPS", "0x10"}};
  EXPECT_EQ(rd::read_executor_config(source).error().to_string(), "invalid DAXO_MAX_FPS=0x10");
  env = {{"DAXO_RENDER_EXECUTOR", "x"}, {"DAXO_MAX_FPS", "0x10"}};
  EXPECT_EQ(rd::read_executor_config(source).error().to_string(),
            "unsupported runtime DAXO_RENDER_EXECUTOR=x; expected inline or threaded");
}

// ----- mailbox and worker on a real thread -------------------------------------------

// A latch the test opens step by step: the fake renderer blocks in `pass`
// until the test allowed one more frame, and reports each frame it entered.
struct Steps {
  std::mutex mutex;
  std::condition_variable cv;
  int allowed = 0;
  int entered = 0;
  void allow(int n = 1) {
    {
      std::lock_guard l(mutex);
      allowed += n;
    }
    cv.notify_all();
  }
  void pass() {
    std::unique_lock l(mutex);
    ++entered;
    cv.notify_all();
    cv.wait(l, [&] { return allowed > 0; });
    --allowed;
  }
  void wait_entered(int n) {
    std::unique_lock l(mutex);
    cv.wait(l, [&] { return entered >= n; });
  }
};

struct Done {
  int frame = 0;
};

struct Fixture {
  std::mutex wake_mutex;
  int wakes = 0;
  // Transitions are numbers; the worker logs an applied one as its negative.
  rd::RenderMailbox<int, Done, int> mailbox{[this] {
    std::lock_guard l(wake_mutex);
    ++wakes;
  }};
  Steps steps;
  std::vector<int> rendered;  // worker-only until joined
  std::thread worker;

  int wake_count() {
    std::lock_guard l(wake_mutex);
    return wakes;
  }

  // `fail_at`: the frame value whose render fails; `init_error`: fails the
  // start; `hold`: completions keep the worker until consumed.
  void start(int fail_at = -1, std::string init_error = {}, bool hold = false, int fail_transition = -1) {
    worker = std::thread([this, fail_at, init_error, hold, fail_transition] {
      rd::run_render_worker<int, Done, int, int>(
          mailbox,
          [&](std::string& error) -> std::optional<int> {
            if (!init_error.empty()) {
              error = init_error;
              return std::nullopt;
            }
            return 0;
          },
          [&](int& count, int& frame, Done& done, bool& holds, std::string& error) {
            steps.pass();
            if (frame == fail_at) {
              error = "frame failed";
              return false;
            }
            ++count;
            rendered.push_back(frame);
            done.frame = frame;
            holds = hold;
            return true;
          },
          [](int&) {},
          [&](int&, int& transition, std::string& error) {
            if (transition == fail_transition) {
              error = "bind failed";
              return false;
            }
            rendered.push_back(-transition);
            return true;
          });
    });
  }
  void join() {
    if (worker.joinable()) worker.join();
  }
  ~Fixture() {
    mailbox.request_stop();
    steps.allow(100);
    join();
  }
};

TEST(RenderMailbox, NewestFrameWinsAndWakeUpsCoalesce) {
  Fixture f;
  f.start();
  ASSERT_TRUE(f.mailbox.put_frame(1));
  f.steps.wait_entered(1);  // the worker holds frame 1
  ASSERT_TRUE(f.mailbox.put_frame(2));
  ASSERT_TRUE(f.mailbox.put_frame(3));  // replaces 2, never rendered
  f.steps.allow(2);
  f.steps.wait_entered(2);
  // Both completions were published before any drain: one wake-up, the
  // newest completion.
  ASSERT_TRUE(f.mailbox.wait_completion(std::chrono::hours(1)));
  f.mailbox.request_stop();
  f.join();
  EXPECT_EQ(f.rendered, (std::vector<int>{1, 3}));
  EXPECT_EQ(f.wake_count(), 1);  // the exit status's wake-up coalesces with the completions'
  auto d = f.mailbox.drain();
  ASSERT_TRUE(d.completion);
  EXPECT_EQ(d.completion->frame, 3);
  EXPECT_EQ(d.exit.state, rd::WorkerState::StoppedOnRequest);
  EXPECT_FALSE(f.mailbox.put_frame(4)) << "a stopped worker takes no frames";
}

TEST(RenderMailbox, DrainClearsTheWakeFlagSoTheNextCompletionWakesAgain) {
  Fixture f;
  f.start();
  f.steps.allow(2);
  f.mailbox.put_frame(1);
  ASSERT_TRUE(f.mailbox.wait_completion(std::chrono::hours(1)));
  EXPECT_EQ(f.mailbox.drain().completion->frame, 1);
  f.mailbox.put_frame(2);
  ASSERT_TRUE(f.mailbox.wait_completion(std::chrono::hours(1)));
  EXPECT_EQ(f.mailbox.drain().completion->frame, 2);
  // The notifier runs after the completion is visible: join before counting.
  // The exit status's wake-up comes after the drain, so it is posted too.
  f.mailbox.request_stop();
  f.join();
  EXPECT_EQ(f.wake_count(), 3);
}

TEST(RenderMailbox, WorkerEndsWithItsErrors) {
  {
    Fixture f;
    f.start(-1, "no adapter");
    f.join();
    auto d = f.mailbox.drain();
    EXPECT_EQ(d.exit.state, rd::WorkerState::StoppedWithError);
    EXPECT_EQ(d.exit.error, "render worker initialization: no adapter");
    EXPECT_EQ(f.wake_count(), 1);
    EXPECT_FALSE(f.mailbox.put_frame(1));
  }
  {
    Fixture f;
    f.start(2);
    f.steps.allow(2);
    f.mailbox.put_frame(1);
    ASSERT_TRUE(f.mailbox.wait_completion(std::chrono::hours(1)));
    (void)f.mailbox.drain();
    f.mailbox.put_frame(2);
    f.join();
    auto d = f.mailbox.drain();
    EXPECT_FALSE(d.completion);
    EXPECT_EQ(d.exit.state, rd::WorkerState::StoppedWithError);
    EXPECT_EQ(d.exit.error, "frame failed");
  }
}

TEST(RenderMailbox, HeldCompletionBlocksNewWorkUntilConsumedOrStopped) {
  Fixture f;
  f.start(-1, {}, /*hold=*/true);
  f.steps.allow(10);
  f.mailbox.put_frame(1);
  ASSERT_TRUE(f.mailbox.wait_completion(std::chrono::hours(1)));
  f.mailbox.put_frame(2);  // waits: completion 1 is not consumed yet
  EXPECT_EQ(f.mailbox.drain().completion->frame, 1);
  f.mailbox.release_consumed_completion();
  ASSERT_TRUE(f.mailbox.wait_completion(std::chrono::hours(1)));
  EXPECT_EQ(f.mailbox.drain().completion->frame, 2);
  // The worker now waits for consumption; a stop releases it and the join returns.
  f.mailbox.request_stop();
  f.join();
  EXPECT_EQ(f.rendered, (std::vector<int>{1, 2}));
  EXPECT_EQ(f.mailbox.exit_status().state, rd::WorkerState::StoppedOnRequest);
}

// Lifecycle transitions: taken before a waiting frame, one at a time,
// acknowledged after they are applied; a held presentation does not block
// them and one finished while a transition is pending is not published.
TEST(RenderMailbox, TransitionsGoFirstOneAtATimeAndAreAcknowledged) {
  Fixture f;
  f.start(-1, {}, /*hold=*/true);
  ASSERT_TRUE(f.mailbox.put_frame(1));
  f.steps.wait_entered(1);  // the worker renders frame 1
  ASSERT_TRUE(f.mailbox.put_frame(2));
  int release = 7, bind = 8;
  auto ack = f.mailbox.post_transition(release);
  ASSERT_TRUE(ack);
  EXPECT_FALSE(f.mailbox.post_transition(bind)) << "a second transition waits for the first";
  EXPECT_EQ(bind, 8) << "a refused transition is given back";
  EXPECT_FALSE(ack->answer());
  f.steps.allow(2);
  ASSERT_EQ(ack->wait_for(std::chrono::hours(1)), std::string());
  // Frame 1's held presentation finished while the transition was pending:
  // released unpublished, so frame 2 was not blocked by it.
  ASSERT_TRUE(f.mailbox.wait_completion(std::chrono::hours(1)));
  EXPECT_EQ(f.mailbox.drain().completion->frame, 2);
  // Frame 2 now holds the worker; a transition releases that hold.
  auto ack2 = f.mailbox.post_transition(bind);
  ASSERT_TRUE(ack2);
  EXPECT_EQ(ack2->wait_for(std::chrono::hours(1)), std::string());
  f.mailbox.request_stop();
  f.join();
  EXPECT_EQ(f.rendered, (std::vector<int>{1, -7, 2, -8}));
}

TEST(RenderMailbox, TransitionFailuresAndStopsAnswerTheWaiter) {
  {
    // A failed transition is acknowledged with its error; the worker then
    // stops with the same text.
    Fixture f;
    f.start(-1, {}, false, /*fail_transition=*/5);
    int t = 5;
    auto ack = f.mailbox.post_transition(t);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->wait_for(std::chrono::hours(1)), "bind failed");
    f.join();
    EXPECT_EQ(f.mailbox.exit_status().error, "bind failed");
    int again = 6;
    EXPECT_FALSE(f.mailbox.post_transition(again)) << "a stopped worker takes no transitions";
  }
  {
    // Stopped before it took the transition: the waiter learns it.
    Fixture f;
    f.start();
    ASSERT_TRUE(f.mailbox.put_frame(1));
    f.steps.wait_entered(1);
    int t = 3;
    auto ack = f.mailbox.post_transition(t);
    ASSERT_TRUE(ack);
    f.mailbox.request_stop();
    EXPECT_EQ(ack->wait_for(std::chrono::hours(1)), rd::kStoppedBeforeAck);
    f.steps.allow();
    f.join();
    EXPECT_EQ(f.rendered, (std::vector<int>{1}));
  }
  {
    // A worker that could not start answers a transition posted before it
    // left in the same way.
    Fixture f;
    int t = 4;
    auto ack = f.mailbox.post_transition(t);
    ASSERT_TRUE(ack);
    f.start(-1, "no adapter");
    f.join();
    EXPECT_EQ(ack->wait_for(std::chrono::hours(1)), rd::kStoppedBeforeAck);
  }
}

TEST(RenderMailbox, BoundedWaitsExpireOnAStuckWorker) {
  Fixture f;
  f.start();
  f.mailbox.put_frame(1);
  f.steps.wait_entered(1);  // stuck inside its frame until allowed
  f.mailbox.request_stop();
  EXPECT_FALSE(f.mailbox.wait_exited(std::chrono::milliseconds(1)));
  EXPECT_FALSE(f.mailbox.wait_completion(std::chrono::milliseconds(1)));
  f.steps.allow();
  EXPECT_TRUE(f.mailbox.wait_exited(std::chrono::hours(1)));
  f.join();
}

}  // namespace
