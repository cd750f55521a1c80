/*
 * Checks the functions that queue overlay work and what the frame pass then makes of that work.
 * Opens, closes, replacements and dismissals wait behind a handles object, queries such as
 * overlay_is_open answer as if the queue had already been applied, and overlay_runtime_frame_pass
 * applies it against a controller. Content builders run while the pass holds the runtime, whereas
 * completion jobs run once it is released. The wake tests point a process-wide event proxy at a
 * local channel and detach it before they end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/progress.hpp"

namespace daxo::quorrel_overlay::runtime {
namespace {

namespace qct = daxo::quorrel_controller::testing;

// A null gate means the overlay has no close gate at all, which differs from a gate that exists
// and is shut.
OverlaySpec spec(bool dismissible = true, SharedFlagHandle gate = nullptr) {
  OverlaySpec s;
  s.placement = Placement::rect({0, 0}, {100, 50});
  s.dismissible = dismissible;
  s.close_gate = std::move(gate);
  return s;
}

TEST(OverlayApi, IdsCountFromOnePerRuntimeAcrossKinds) {
  OverlayHandles a = app_runtime_new();
  OverlayHandles b = app_runtime_new();
  // Popup, dialog, menu and sized content draw from one counter, so the ids run 1 to 4 whatever
  // the kind. Runtime b has its own counter and starts again at 1.
  EXPECT_EQ(overlay_open_popup(a, spec(), nullptr), 1u);
  EXPECT_EQ(overlay_open(a, spec(), DialogOptions{}), 2u);
  EXPECT_EQ(overlay_open_menu(a, spec(), MenuSpec{}), 3u);
  EXPECT_EQ(overlay_open_sized_content(a, nullptr, {10, 10}, {20, 20}, false, 1, {}), 4u);
  EXPECT_EQ(overlay_open_popup(b, spec(), nullptr), 1u);
  OverlayHandles a2 = a;  // a clone shares the counter
  EXPECT_EQ(overlay_open_popup(a2, spec(), nullptr), 5u);
}

// The replay of the queue, one sequence per row; each row checks the answer
// for every id after queueing, and the stack after one pass.
TEST(OverlayApi, IsOpenReplaysTheQueue) {
  // For 'o' the id is the one the open must return; for 'd' it is unused, since the dismissal
  // picks its own target. Only 'o' and 'r' read dismissible and gate.
  struct Step {
    char op;  // o open, c close, r replace, d dismiss topmost
    OverlayId id;
    bool dismissible;
    int gate;  // -1 none, 0 shut, 1 open
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<OverlayId> open_after;
  };
  // The two "dismiss" rows with a non-dismissible overlay 2 on top show the order of the checks.
  // With no gate, 2 is skipped and 1 goes, leaving {2}; with a shut gate the walk ends at 2 and
  // both stay. In the row where a gated-shut overlay is replaced, the close after it still fails,
  // so the replacement's open gate was not taken over.
  const std::vector<Case> cases = {
      {"close never opened", {{'c', 9, true, -1}}, {}},
      {"open then close before a frame", {{'o', 1, true, -1}, {'c', 1, true, -1}}, {}},
      {"close of a gated-shut overlay", {{'o', 1, true, 0}, {'c', 1, true, -1}}, {1}},
      {"replace of a gated-shut overlay keeps it", {{'o', 1, true, 0}, {'r', 1, true, 1}, {'c', 1, true, -1}}, {1}},
      {"replace takes the command's gate", {{'o', 1, true, -1}, {'r', 1, true, 0}, {'c', 1, true, -1}}, {1}},
      {"replace takes the command's dismissible", {{'o', 1, true, -1}, {'r', 1, false, -1}, {'d', 0, true, -1}}, {1}},
      {"dismiss stops at a gated-shut entry", {{'o', 1, true, -1}, {'o', 2, false, 0}, {'d', 0, true, -1}}, {1, 2}},
      {"dismiss skips non-dismissible entries",
       {{'o', 1, true, -1}, {'o', 2, false, -1}, {'d', 0, true, -1}},
       {2}},
      {"dismiss twice", {{'o', 1, true, -1}, {'o', 2, true, -1}, {'d', 0, true, -1}, {'d', 0, true, -1}}, {}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    OverlayHandles h = app_runtime_new();
    std::vector<SharedFlagHandle> gates;
    for (const Step& s : cs.steps) {
      SharedFlagHandle gate = s.gate < 0 ? nullptr : shared_flag_new(s.gate == 1);
      gates.push_back(gate);
      switch (s.op) {
        case 'o': EXPECT_EQ(overlay_open_popup(h, spec(s.dismissible, gate), nullptr), s.id); break;
        case 'c': overlay_close(h, s.id); break;
        case 'r': overlay_replace(h, s.id, spec(s.dismissible, gate), DialogOptions{}); break;
        case 'd': overlay_dismiss_topmost(h); break;
      }
    }
    // Ids 1 to 9 cover every id in the table, including 9, which is closed but never opened.
    for (OverlayId id = 1; id <= 9; ++id) {
      const bool expect = std::find(cs.open_after.begin(), cs.open_after.end(), id) != cs.open_after.end();
      EXPECT_EQ(overlay_is_open(h, id), expect) << "id " << id;
    }
    qc::Controller c(qct::kMetrics);
    overlay_runtime_frame_pass(h, c);
    // A single pass must apply the whole queue, and the answers given before it must still hold
    // afterwards.
    EXPECT_EQ(overlay_stack_len(h), cs.open_after.size());
    for (OverlayId id = 1; id <= 9; ++id) {
      const bool expect = std::find(cs.open_after.begin(), cs.open_after.end(), id) != cs.open_after.end();
      EXPECT_EQ(overlay_is_open(h, id), expect) << "after the pass, id " << id;
    }
  }
}

TEST(OverlayApi, PendingCountsCompletionJobsAndHasOpenReadsFlags) {
  OverlayHandles h = app_runtime_new();
  qc::Controller c(qct::kMetrics);
  EXPECT_FALSE(has_pending_overlay_commands(h));
  int ran = 0;
  // A posted job alone counts as pending work, with no overlay open or queued; the pass runs it
  // once and empties the queue.
  overlay_post_completion(h, [&](const OverlayHandles&) { ++ran; });
  EXPECT_TRUE(has_pending_overlay_commands(h));
  overlay_runtime_frame_pass(h, c);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(has_pending_overlay_commands(h));

  // Neither modal, nor closing on outside taps, nor dismissible: Escape has
  // nothing to dismiss.
  overlay_open_popup(h, spec(false), nullptr);
  overlay_runtime_frame_pass(h, c);
  EXPECT_FALSE(overlay_has_open(h));
  // The first popup is still open here, so only the modal flag of the second can turn the answer
  // to true.
  OverlaySpec modal = spec(false);
  modal.modal = true;
  overlay_open_popup(h, modal, nullptr);
  overlay_runtime_frame_pass(h, c);
  EXPECT_TRUE(overlay_has_open(h));
}

TEST(OverlayApi, QueueingWakesTheUiLoop) {
  quorrel_app::runtime::runtime_event_proxy_init_once();
  auto [sender, receiver] = quorrel_app::runtime::make_runtime_event_channel([] {});
  quorrel_app::runtime::runtime_event_proxy_install(sender);
  // Starts with no wake outstanding, so that the event received below comes from overlay_close.
  quorrel_app::runtime::clear_wake_pending();
  OverlayHandles h = app_runtime_new();
  // No overlay 3 exists; queueing the close wakes the loop all the same, because the id is not
  // resolved before the wake.
  overlay_close(h, 3);
  auto ev = receiver.try_recv();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->kind, quorrel_app::runtime::RuntimeUserEventKind::Wake);
  quorrel_app::runtime::clear_wake_pending();
  overlay_on_dismiss(h, 3, [] {});  // registration does not wake
  EXPECT_FALSE(receiver.try_recv().has_value());
  // The proxy belongs to the process and not to this runtime, so it is detached to keep later
  // tests from sending into this channel.
  quorrel_app::runtime::runtime_event_proxy_install(std::nullopt);
  quorrel_app::runtime::clear_wake_pending();
}

TEST(OverlayApi, ProgressStatusWakesOnlyOnAChange) {
  quorrel_app::runtime::runtime_event_proxy_init_once();
  auto [sender, receiver] = quorrel_app::runtime::make_runtime_event_channel([] {});
  quorrel_app::runtime::runtime_event_proxy_install(sender);
  ProgressStatus status;
  // Each pair is set twice, and the repeat must stay silent. Between pairs only one half changes,
  // first busy and then the message, so either one alone is enough to wake.
  struct Step {
    const char* message;
    bool busy;
    bool wakes;
  } steps[] = {
      {"Reading events.ics", true, true},  {"Reading events.ics", true, false},
      {"Reading events.ics", false, true}, {"Reading events.ics", false, false},
      {"Saving", false, true},             {"Saving", false, false},
  };
  for (const Step& k : steps) {
    quorrel_app::runtime::clear_wake_pending();
    status.set(k.message, k.busy);
    // try_recv also takes the event out, which leaves the channel empty for the next step.
    EXPECT_EQ(receiver.try_recv().has_value(), k.wakes) << k.message << " busy=" << k.busy;
    EXPECT_EQ(status.get(), std::make_pair(std::string(k.message), k.busy));
  }
  quorrel_app::runtime::runtime_event_proxy_install(std::nullopt);
  quorrel_app::runtime::clear_wake_pending();
}

TEST(OverlayApi, SelectionClaimTokens) {
  OverlayHandles h = app_runtime_new();
  const std::uint64_t t1 = text_selection_begin_claim(h, 5);
  EXPECT_EQ(t1, 1u);
  EXPECT_TRUE(text_selection_owned_by(h, 5, t1));
  EXPECT_TRUE(text_selection_set_menu(h, 5, t1, 42));
  const std::uint64_t t2 = text_selection_begin_claim(h, 6);
  // The stale token of the first claim no longer owns anything; its open
  // menu waits to be closed.
  EXPECT_FALSE(text_selection_owned_by(h, 5, t1));
  EXPECT_FALSE(text_selection_set_menu(h, 5, t1, 43));
  // Only 42 is listed: the refused attempt to set menu 43 with the stale token left no trace.
  EXPECT_EQ(h.selection->sel.to_close, std::vector<OverlayId>{42});
  text_selection_forget_overlay(h, 42);
  EXPECT_TRUE(h.selection->sel.to_close.empty());
  EXPECT_TRUE(text_selection_set_menu(h, 6, t2, 44));
  // Forgetting 42 only took it off the closing list, and claim t2 could still set its menu.
  // Forgetting 44, the menu of the current claim, ends the claim itself.
  text_selection_forget_overlay(h, 44);
  EXPECT_EQ(h.selection->sel.state, kSelectionNone);
}

// Builders and hooks run while the pass holds the runtime: calling an
// operation that locks it would wait forever, so it stops the program.
TEST(OverlayApiDeathTest, LockingOperationFromInsideThePassStops) {
  // The threadsafe style runs the test binary anew for each death check instead of going on in a
  // forked copy of this process, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](std::function<void(const OverlayHandles&)> inner) {
    OverlayHandles h = app_runtime_new();
    qc::Controller c(qct::kMetrics);
    // The builder is only stored here. It runs in the frame pass below, which is what puts the
    // inner call under the held runtime.
    overlay_open_popup(h, spec(), [inner](PopupBuildContext& ctx) -> OverlayFrameHook {
      inner(ctx.handles);
      return nullptr;
    });
    overlay_runtime_frame_pass(h, c);
  };
  EXPECT_DEATH(run([](const OverlayHandles& h) { overlay_close(h, 1); }),
               "overlay_close called while the overlay pass holds this window's runtime");
  EXPECT_DEATH(run([](const OverlayHandles& h) { (void)overlay_is_open(h, 1); }),
               "overlay_is_open called while the overlay pass holds this window's runtime");
  EXPECT_DEATH(run([](const OverlayHandles& h) { overlay_open(h, spec(), DialogOptions{}); }),
               "overlay_open called while the overlay pass holds this window's runtime");
  // An exception leaving a builder also ends the program, with its what() text in the message.
  EXPECT_DEATH(run([](const OverlayHandles&) { throw std::runtime_error("boom"); }),
               "uncaught exception in an overlay content builder: boom");
}

TEST(OverlayApi, CompletionAndDismissalRegistrationStayAllowedInsideThePass) {
  OverlayHandles h = app_runtime_new();
  qc::Controller c(qct::kMetrics);
  std::vector<int> order;
  overlay_open_popup(h, spec(), [&](PopupBuildContext& ctx) -> OverlayFrameHook {
    // The id is copied because the job runs after the builder has returned, when ctx may no longer
    // be used; order outlives both passes.
    overlay_post_completion(ctx.handles, [&order, id = ctx.id](const OverlayHandles& hh) {
      order.push_back(1);
      overlay_close(hh, id);  // jobs run unlocked and may use every operation
    });
    overlay_on_dismiss(ctx.handles, ctx.id, [&] { order.push_back(2); });
    return nullptr;
  });
  // The first pass builds the popup and then runs the job, whose close is only queued, so order
  // holds just 1. The second pass carries out the close and calls the dismissal callback, which
  // adds 2.
  overlay_runtime_frame_pass(h, c);
  EXPECT_EQ(order, std::vector<int>{1});
  overlay_runtime_frame_pass(h, c);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(overlay_is_open(h, 1));
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime
