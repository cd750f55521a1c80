// A small reference model of the overlay stack, written from the rules of
// the command queue and the pass alone, run against the real runtime on
// random command sequences queued from several threads.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"

namespace daxo::quorrel_overlay::runtime {
namespace {

namespace qct = daxo::quorrel_controller::testing;

// What the model keeps of an open overlay. Entries sit in a vector from bottom to top, so the last
// one is the topmost.
struct ModelEntry {
  OverlayId id;
  bool dismissible;
  // Null means no gate, which counts as open. The flag is shared with the runtime's spec, so a
  // later set() is seen by both sides.
  SharedFlagHandle gate;
};

class Model {
 public:
  void open(OverlayId id, bool dismissible, SharedFlagHandle gate) { queue_.push_back({'o', id, dismissible, std::move(gate)}); }
  void close(OverlayId id) { queue_.push_back({'c', id, false, nullptr}); }
  void replace(OverlayId id, bool dismissible, SharedFlagHandle gate) {
    queue_.push_back({'r', id, dismissible, std::move(gate)});
  }
  void dismiss() { queue_.push_back({'d', 0, false, nullptr}); }
  // Takes effect at once instead of passing through queue_: a label added after a queued close of
  // the same id is still collected when the next pass carries out that close.
  void on_dismiss(OverlayId id, std::string label) { callbacks_[id].push_back(std::move(label)); }
  // Goes straight into expected_, which is why posted labels come before those of overlays closed
  // in the next pass, wherever the post fell among the commands.
  void post(std::string label) { expected_.push_back(std::move(label)); }

  // Whether `id` is on the stack once the queue is carried out (gates as they are now).
  bool is_open(OverlayId id) const {
    std::vector<ModelEntry> stack = stack_;
    // Works on a copy and passes no model, so asking leaves the stack, the callbacks and the
    // expected labels as they were.
    for (const Cmd& c : queue_) apply(stack, c, nullptr);
    return std::any_of(stack.begin(), stack.end(), [&](const ModelEntry& e) { return e.id == id; });
  }
  // A pass: the queue in order, then the completions: jobs posted so far,
  // then the dismissal callbacks of the overlays closed, in close order.
  std::vector<std::string> pass() {
    for (const Cmd& c : queue_) apply(stack_, c, this);
    queue_.clear();
    // Hands the labels over and leaves expected_ empty, so the next pass starts a fresh list.
    return std::exchange(expected_, {});
  }
  const std::vector<ModelEntry>& stack() const { return stack_; }

 private:
  // A queued command: 'o' opens, 'c' closes, 'r' replaces and 'd' dismisses the topmost. 'd'
  // ignores the other fields, and 'c' reads just the id.
  struct Cmd {
    char op;
    OverlayId id;
    bool dismissible;
    SharedFlagHandle gate;
  };
  // Carries out one command on `stack`. Gates are read here and not when the command was queued. A
  // command that meets a shut gate or an unknown id does nothing and is not retried. `closing` is
  // null for a trial run, otherwise the model that collects the callbacks of closed overlays.
  static void apply(std::vector<ModelEntry>& stack, const Cmd& c, Model* closing) {
    auto open_gate = [](const SharedFlagHandle& g) { return !g || g->get(); };
    auto close_at = [&](std::vector<ModelEntry>::iterator it) {
      if (closing) {
        auto& cbs = closing->callbacks_[it->id];
        for (auto& l : cbs) closing->expected_.push_back(l);
        // Erased with the overlay, so its labels are expected once.
        closing->callbacks_.erase(it->id);
      }
      stack.erase(it);
    };
    auto find = [&](OverlayId id) {
      return std::find_if(stack.begin(), stack.end(), [&](const ModelEntry& e) { return e.id == id; });
    };
    switch (c.op) {
      case 'o': stack.push_back({c.id, c.dismissible, c.gate}); break;
      case 'c': {
        auto it = find(c.id);
        if (it != stack.end() && open_gate(it->gate)) close_at(it);
        break;
      }
      case 'r': {
        auto it = find(c.id);
        if (it != stack.end() && open_gate(it->gate)) {
          // The id, the place in the stack and the callbacks stay. The old gate decides whether
          // the replace happens; a later close in the same pass is judged by the new one.
          it->dismissible = c.dismissible;
          it->gate = c.gate;
        }
        break;
      }
      case 'd':
        // Walks down from the top. An entry that is not dismissible is skipped, but a shut gate
        // ends the walk even there. With a plain entry above a dismissible one, the lower closes;
        // if the upper one's gate is false, nothing does.
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
          if (!open_gate(it->gate)) break;
          if (it->dismissible) {
            // base() of a reverse iterator points one past its element, so it is advanced first.
            // For the middle of three entries, base() gives index 2 and next(it).base() gives
            // index 1.
            close_at(std::next(it).base());
            break;
          }
        }
        break;
    }
  }
  std::vector<ModelEntry> stack_;
  std::vector<Cmd> queue_;
  std::map<OverlayId, std::vector<std::string>> callbacks_;
  std::vector<std::string> expected_;
};

OverlaySpec spec(bool dismissible, SharedFlagHandle gate) {
  OverlaySpec s;
  s.placement = Placement::rect({0, 0}, {50, 50});
  s.dismissible = dismissible;
  s.close_gate = std::move(gate);
  return s;
}

TEST(OverlayModel, RandomSequencesFromSeveralThreadsMatchTheModel) {
  constexpr int kThreads = 4, kRounds = 25, kOpsPerThread = 12;
  // The runtime and the model outlive the rounds, so each round's 48 operations act on whatever
  // the earlier ones left open.
  OverlayHandles h = app_runtime_new();
  qc::Controller c(qct::kMetrics);
  Model model;
  std::mutex order_m;  // makes the queue order and the model's order one
  std::vector<SharedFlagHandle> gates;
  for (int i = 0; i < 6; ++i) gates.push_back(shared_flag_new(true));
  std::vector<std::string> ran;  // UI thread only
  // Atomic because the reader and the choice of targets load it without order_m.
  std::atomic<OverlayId> highest{0};
  int label_counter = 0;
  std::mt19937 ui_rng(7);

  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> stop_reader{false};
    // A reader on another thread queries while the workers queue.
    std::thread reader([&] {
      while (!stop_reader.load()) {
        (void)overlay_is_open(h, highest.load() / 2 + 1);
        (void)has_pending_overlay_commands(h);
        (void)overlay_has_open(h);
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        // Fixed seeds, different for each thread and round. The order in which threads get the
        // lock still varies between runs.
        std::mt19937 rng(static_cast<unsigned>(round * 131 + t));
        for (int k = 0; k < kOpsPerThread; ++k) {
          const int op = static_cast<int>(rng() % 10);
          // Gives -3 to 5: three values in nine mean no gate, the rest index the six gates.
          const int g = static_cast<int>(rng() % 9) - 3;  // < 0: no gate
          SharedFlagHandle gate = g < 0 ? nullptr : gates[static_cast<std::size_t>(g)];
          const bool dismissible = rng() % 3 != 0;
          // Ranges from 1 to highest + 2, so some commands name an id that is closed or not yet
          // opened.
          const OverlayId target = 1 + rng() % (highest.load() + 2);
          std::lock_guard lock(order_m);
          switch (op) {
            case 0:
            case 1: {
              const OverlayId id = overlay_open_popup(h, spec(dismissible, gate), nullptr);
              model.open(id, dismissible, gate);
              const std::string l = "d" + std::to_string(id) + "." + std::to_string(label_counter++);
              overlay_on_dismiss(h, id, [&ran, l] { ran.push_back(l); });
              model.on_dismiss(id, l);
              // Load and store are separate steps; this holds because writers have order_m.
              highest.store(std::max(highest.load(), id));
              break;
            }
            case 2: {
              const OverlayId id = overlay_open(h, spec(dismissible, gate), DialogOptions{});
              model.open(id, dismissible, gate);
              highest.store(std::max(highest.load(), id));
              break;
            }
            case 3: {
              const OverlayId id = overlay_open_menu(h, spec(dismissible, gate), MenuSpec{});
              model.open(id, dismissible, gate);
              highest.store(std::max(highest.load(), id));
              break;
            }
            case 4: {
              const OverlayId id =
                  overlay_open_sized_content(h, std::make_unique<qct::TestWidget>(), {10, 10}, {40, 40}, false, 1, {});
              // This call takes no spec, so the model expects a dismissible overlay without a
              // gate.
              model.open(id, true, nullptr);
              highest.store(std::max(highest.load(), id));
              break;
            }
            case 5:
            case 6:
              overlay_close(h, target);
              model.close(target);
              break;
            case 7:
              overlay_replace(h, target, spec(dismissible, gate), DialogOptions{});
              model.replace(target, dismissible, gate);
              break;
            case 8:
              overlay_dismiss_topmost(h);
              model.dismiss();
              break;
            default: {
              const std::string l = "j" + std::to_string(label_counter++);
              overlay_post_completion(h, [&ran, l](const OverlayHandles&) { ran.push_back(l); });
              model.post(l);
              break;
            }
          }
        }
      });
    }
    // Workers end before the reader is stopped, so queries overlap all the queueing. After the
    // joins this thread uses the model and the gates without the lock.
    for (auto& w : workers) w.join();
    stop_reader.store(true);
    reader.join();

    // Gates flipped between queueing and the pass count at the pass.
    for (auto& g : gates) {
      if (ui_rng() % 4 == 0) g->set(!g->get());
    }
    // Asked before the pass, while the commands are still queued, so the runtime's answer must
    // already count them. The last id, highest + 1, was never returned by an open.
    for (OverlayId id = 1; id <= highest.load() + 1; ++id) {
      ASSERT_EQ(overlay_is_open(h, id), model.is_open(id)) << "round " << round << " id " << id;
    }
    ran.clear();
    overlay_runtime_frame_pass(h, c);
    const std::vector<std::string> expected = model.pass();
    ASSERT_EQ(ran, expected) << "round " << round;
    const auto& real = h.runtime->rt.stack;
    // Must stop the test on a mismatch, since the loop below indexes both stacks by the same i.
    ASSERT_EQ(real.size(), model.stack().size()) << "round " << round;
    for (std::size_t i = 0; i < real.size(); ++i) {
      ASSERT_EQ(real[i].id, model.stack()[i].id);
      ASSERT_EQ(real[i].spec.dismissible, model.stack()[i].dismissible);
      ASSERT_EQ(real[i].spec.close_gate, model.stack()[i].gate);
    }
  }
}

// Passes run while other threads queue: each thread's commands take effect
// in its own order, and nothing is lost.
TEST(OverlayModel, PerThreadOrderHoldsWhilePassesRun) {
  constexpr int kThreads = 6, kPerThread = 150;
  OverlayHandles h = app_runtime_new();
  qc::Controller c(qct::kMetrics);
  std::vector<std::vector<int>> seen(kThreads);  // written by completion jobs on this thread
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        const OverlayId id = overlay_open_popup(h, spec(true, nullptr), nullptr);
        // Registered before the close is queued. The other way round, a pass on the main thread
        // could close the overlay before its callback existed.
        overlay_on_dismiss(h, id, [&seen, t, k] { seen[static_cast<std::size_t>(t)].push_back(k); });
        overlay_close(h, id);
      }
      // Counted after the thread's last close is queued, so once all are counted no new command
      // can arrive and an empty queue is final.
      done.fetch_add(1);
    });
  }
  while (done.load() < kThreads || has_pending_overlay_commands(h)) overlay_runtime_frame_pass(h, c);
  for (auto& w : workers) w.join();
  overlay_runtime_frame_pass(h, c);
  EXPECT_EQ(overlay_stack_len(h), 0u);
  for (int t = 0; t < kThreads; ++t) {
    // A lost callback gives fewer than 150 entries and a repeated one more. It also guards the
    // indexing below.
    ASSERT_EQ(seen[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(kPerThread));
    for (int k = 0; k < kPerThread; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)], k);
  }
  // Only the surfaces of closed overlays were mounted: nothing remains.
  EXPECT_TRUE(c.nodes.empty());
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime
