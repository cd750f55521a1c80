// The public identity gate: bound to the account in the stage, re-opened when
// dismissed, released on sign-out; no target while a blocking condition
// holds, and the state kept for an account that has just been completed.
#include "host/app/public_identity_gate.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::host {
namespace {

struct RecordingDialog {
  std::optional<PublicIdentityTarget> target;
  bool open = false;
  bool saving = false;
  std::vector<std::string> calls;
  PublicIdentityDialogPort port() {
    PublicIdentityDialogPort p;
    p.served = [this] { return target; };
    p.serve = [this](PublicIdentityTarget t) {
      calls.push_back("serve:" + t.user);
      target = std::move(t);
    };
    p.reset = [this] {
      calls.push_back("reset");
      target.reset();
      open = false;
    };
    p.resume_pending = [this] { calls.push_back("resume"); };
    p.take_save_outcome = [this] { calls.push_back("take"); };
    p.save_running = [this] { return saving; };
    p.dialog_open = [this] { return open; };
    p.open_dialog = [this] {
      calls.push_back("open");
      open = true;
    };
    return p;
  }
};

zrcore::SessionSnapshot in_stage(std::string user, std::uint64_t generation = 3) {
  zrcore::SessionSnapshot s;
  s.sign_in_generation = generation;
  s.checkpoint.emplace();
  s.checkpoint->user_uuid = std::move(user);
  s.checkpoint->account_state = "pending_public_identity";
  s.checkpoint->progress = zrcore::SignInProgress::Pending;
  return s;
}

using Calls = std::vector<std::string>;

TEST(PublicIdentityGate, BindsReopensAndReleases) {
  RecordingDialog d;
  const auto port = d.port();
  public_identity_gate(in_stage("u-1"), port);
  EXPECT_EQ(d.calls, (Calls{"reset", "serve:u-1", "resume", "take", "open"}));
  d.calls.clear();
  public_identity_gate(in_stage("u-1"), port);
  EXPECT_EQ(d.calls, (Calls{"take"}));  // open: nothing more
  // Dismissed by the user: opened again.
  d.open = false;
  d.calls.clear();
  public_identity_gate(in_stage("u-1"), port);
  EXPECT_EQ(d.calls, (Calls{"take", "open"}));
  // While the save runs nothing is re-opened.
  d.open = false;
  d.saving = true;
  d.calls.clear();
  public_identity_gate(in_stage("u-1"), port);
  EXPECT_EQ(d.calls, (Calls{"take"}));
  d.saving = false;
  // A new sign-in re-binds.
  d.calls.clear();
  public_identity_gate(in_stage("u-1", 4), port);
  EXPECT_EQ(d.calls, (Calls{"reset", "serve:u-1", "resume", "take", "open"}));
  // Signed out: released.
  d.calls.clear();
  public_identity_gate(zrcore::SessionSnapshot{}, port);
  EXPECT_EQ(d.calls, (Calls{"reset"}));
  EXPECT_FALSE(d.open);
  d.calls.clear();
  public_identity_gate(zrcore::SessionSnapshot{}, port);
  EXPECT_TRUE(d.calls.empty());
}

TEST(PublicIdentityGate, BlockedStagesAndTheJustCompletedAccount) {
  struct Case {
    const char* what;
    std::function<void(zrcore::SessionSnapshot&)> change;
    bool target;
  } cases[] = {
      {"in the stage", [](zrcore::SessionSnapshot&) {}, true},
      {"resuming", [](zrcore::SessionSnapshot& s) { s.resuming = true; }, false},
      {"checkpoint unsaved", [](zrcore::SessionSnapshot& s) { s.checkpoint_unsaved = true; }, false},
      {"progress ready",
       [](zrcore::SessionSnapshot& s) { s.checkpoint->progress = zrcore::SignInProgress::Ready; }, false},
      {"another stage", [](zrcore::SessionSnapshot& s) { s.checkpoint->account_state = "active"; }, false},
  };
  for (const auto& c : cases) {
    auto s = in_stage("u-1");
    c.change(s);
    EXPECT_EQ(public_identity_target(s).has_value(), c.target) << c.what;
  }
  // Completed while the confirming operation runs: kept for the completion
  // result; once it is done, released.
  RecordingDialog d;
  const auto port = d.port();
  public_identity_gate(in_stage("u-1"), port);
  auto done = in_stage("u-1");
  done.checkpoint->account_state = "active";
  done.auth_operation_busy = true;
  d.calls.clear();
  public_identity_gate(done, port);
  EXPECT_TRUE(d.calls.empty());
  done.auth_operation_busy = false;
  public_identity_gate(done, port);
  EXPECT_EQ(d.calls, (Calls{"reset"}));
}

}  // namespace
}  // namespace daxo_app_shared::host
