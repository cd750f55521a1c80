// The onboarding dialog and its sign-out against the identity stand-in, with
// a real overlay runtime's queue, and the own profile's replies put into the
// client state for the signed-in owner only.
#include <gtest/gtest.h>

#include "core/zrCore/public_identity/tests/awaiting_public_identity_fixture.hpp"
#include "host/app/account_data.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "pages/onboarding_public_identity.hpp"
#include "pages/own_profile_result.hpp"
#include "pages/settings_tasks.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::pages {
namespace {

namespace st = daxo::standin;
constexpr const char* kAnn = zrcore::testing::kAwaitingUser;

// Drives the dialog through its port and free functions while no overlay frame pass runs, so open
// commands stay in the runtime's queue until take_opened collects them. A test starts work, calls
// finish to wait for and apply the outcome, then reads the queue.
class Onboarding : public zrcore::testing::AwaitingPublicIdentityFixture {
 protected:
  void SetUp() override {
    AwaitingPublicIdentityFixture::SetUp();
    standin.on("EAAPI_SignOut", [](const st::ServiceCall&) { return st::ServiceReply::success("EAAPI_SignOut"); });
    // The callback holds a copy of the handles that shares its runtime with the fixture's own,
    // which is why dialogs opened through the port turn up in the queue take_opened reads.
    port = public_identity_dialog_port(dialog, [h = overlays] { return std::optional<ov::OverlayHandles>(h); });
    port.serve(host::PublicIdentityTarget{generation(), kAnn});
  }

  // The titles and messages of the dialogs queued since the last call.
  std::vector<std::pair<std::string, std::string>> take_opened() {
    // The lock is held for the whole walk and the clear, so a command queued meanwhile is neither
    // missed nor dropped. The buttons field is overwritten by each open command and left as it was
    // when there is none.
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard guard(overlays.runtime->m);
    for (ov::OverlayCommand& command : overlays.runtime->rt.commands) {
      if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&command)) {
        // Content that is not plain text, such as a form, is reported as an empty message.
        const auto* message = std::get_if<std::string>(&(*open)->options.content);
        out.emplace_back((*open)->options.title, message ? *message : std::string());
        buttons = (*open)->options.buttons;
      }
    }
    // Drops the other kinds of command too; without the clear the next call would report the same
    // dialogs again.
    overlays.runtime->rt.commands.clear();
    return out;
  }
  // Waiting alone changes nothing in the tests' view: the outcome lies in the slot until the port
  // takes it, and taking it is what opens the follow-up dialog or lets the served target go.
  void finish() {
    host::wait_for_outcome(dialog.slot, *services->waker);
    port.take_save_outcome();
  }

  // Members are destroyed in reverse order, so the port goes before the dialog it was made from.
  ov::OverlayHandles overlays = ov::app_runtime_new();
  PublicIdentityDialog dialog;
  host::PublicIdentityDialogPort port;
  // Buttons of the last dialog taken. Tests clear it before an action whose buttons they count, or
  // an earlier dialog's could be counted instead.
  std::vector<ov::DialogButtonSpec> buttons;
};

TEST_F(Onboarding, LoadShowsTheFormAndTheSaveFollowsTheTexts) {
  public_identity.set_identity({kAnn, "", "Server Name", 1, false});
  port.resume_pending();
  // The load occupies the same slot as a save, so the port reports it as running too.
  EXPECT_TRUE(port.save_running());
  finish();
  auto opened = take_opened();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back().first, ui_text(TextId{14, 38}));
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(std::get<std::string>(buttons[0].label), ui_text(TextId{0, 8}));
  EXPECT_EQ(std::get<std::string>(buttons[1].label), ui_text(TextId{14, 17}));
  EXPECT_FALSE(dialog.save_enabled->get());  // no handle yet
  public_identity_field_changed(dialog, PublicIdentityField::Handle, "@Root");
  EXPECT_FALSE(dialog.save_enabled->get());  // reserved
  public_identity_field_changed(dialog, PublicIdentityField::Handle, "@Nora_Q");
  EXPECT_TRUE(dialog.save_enabled->get());

  // A later load keeps what the user typed.
  start_public_identity_load(dialog, overlays);
  finish();
  {
    std::lock_guard guard(dialog.state->lock);
    // The text stays as typed, with its @ and capitals, although the save below clashes with the
    // handle taken as "nora_q".
    EXPECT_EQ(dialog.state->value.handle, "@Nora_Q");
    EXPECT_EQ(dialog.state->value.display_name, "Server Name");
  }
  // A handle taken elsewhere: the form stays, one Close button.
  public_identity.take_handle("nora_q");
  buttons.clear();
  (void)take_opened();
  start_public_identity_save(dialog, overlays);
  start_public_identity_save(dialog, overlays);  // a second press starts nothing
  finish();
  opened = take_opened();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back().second, ui_text(TextId{14, 41}));
  ASSERT_EQ(buttons.size(), 1u);
  // One request for two presses: the second is turned away before it reaches the service, not
  // answered with an error by it.
  EXPECT_EQ(standin.calls_of("EAAPI_CompletePublicIdentity").size(), 1u);

  // Another handle: saved, the services connected, the dialog let go.
  public_identity_field_changed(dialog, PublicIdentityField::Handle, "nora_quill");
  start_public_identity_save(dialog, overlays);
  finish();
  EXPECT_EQ(client_copy().session_phase, zrcore::kSessionPhaseReady);
  EXPECT_FALSE(port.served().has_value());
  // The fourth field goes from 1 to 2, a single step, so the refused save left no trace. The
  // display name came from the load and was sent back unedited.
  EXPECT_EQ(public_identity.identity(kAnn), (st::PublicIdentityStandIn::Identity{kAnn, "nora_quill", "Server Name", 2,
                                                                                 true}));
}

TEST_F(Onboarding, ErrorDialogMessagesAndButtons) {
  struct Case {
    bool loaded;
    std::string error;
    TextId message;
    std::size_t buttons;
  };
  // The error text picks the message, and both the service's wording and the translated text are
  // recognised. With no identity loaded the failure counts as one of loading, as for "HTTP 503";
  // other unknown texts get the general message with one button.
  const Case cases[] = {
      {true, "Identity: handle is unavailable", {14, 41}, 1},
      {true, std::string(ui_text(TextId{14, 41})), {14, 41}, 1},
      {true, std::string(ui_text(zrcore::kPublicDetailsChangedElsewhere)), {14, 42}, 2},
      {true, "Identity: conflict: the public identity changed", {14, 42}, 2},
      {false, "HTTP 503", {14, 44}, 2},
      {true, "task already in progress", {14, 43}, 1},
      {true, "Identity: Handle Is Unavailable", {14, 43}, 1},  // matched with case
  };
  for (const Case& c : cases) {
    {
      std::lock_guard guard(dialog.state->lock);
      dialog.state->value.loaded =
          c.loaded ? std::optional<zrcore::PublicIdentity>(zrcore::PublicIdentity{kAnn, "", "", 1, false})
                   : std::nullopt;
    }
    buttons.clear();
    (void)take_opened();
    // Called directly with an error and no task, so exactly one dialog must be queued for each
    // case.
    apply_public_identity_result(dialog, overlays, c.error);
    auto opened = take_opened();
    ASSERT_EQ(opened.size(), 1u) << c.error;
    EXPECT_EQ(opened[0].first, ui_text(TextId{14, 19}));
    EXPECT_EQ(opened[0].second, ui_text(c.message)) << c.error;
    EXPECT_EQ(buttons.size(), c.buttons) << c.error;
  }
}

TEST_F(Onboarding, SignOutForgetsTheSessionEvenUnconfirmedButNeverANewerSignIn) {
  // Refused by the server: forgotten all the same, the login page says so.
  standin.push_reply("EAAPI_SignOut", st::ServiceReply::fail("EAAPI_SignOut", "Sign out failed"));
  start_onboarding_sign_out(dialog, overlays);
  finish();
  ClientState c = client_copy();
  EXPECT_TRUE(c.user_uuid.empty());
  EXPECT_EQ(c.status_message, fill_placeholder(ui_text(kSignOutUnconfirmedNotice), "{error}", "Sign out failed"));
  EXPECT_EQ(c.status_message.find(kRefresh), std::string::npos);
  // The stored session has to go along with the one in memory, even though the server refused the
  // sign-out.
  EXPECT_FALSE(storage->stored(zrcore::kSessionKey).has_value());
  EXPECT_FALSE(port.served().has_value());  // Completed: the dialog was reset
  const auto calls = standin.calls_of("EAAPI_SignOut");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].request->p3.size(), 2u);
  EXPECT_EQ(calls[0].request->p3[0], "");
  EXPECT_EQ(calls[0].request->p3[1].size(), 36u);

  // A newer sign-in while the sign-out waited: nothing is forgotten.
  SetUp();
  // SetUp has signed the user in again after the sign-out above. The credentials are copied before
  // the generation is raised, so the task runs with those of an outdated sign-in.
  const zrcore::SessionCredentials before = daxo_app_shared::session_credentials_clone();
  set_client([](ClientState& c) { ++c.sign_in_generation; });
  // Run directly instead of through the dialog, so the task's own error can be read.
  daxo::Result<PublicIdentityTaskResult> r = run(onboarding_sign_out_task(before));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), ui_text(kSignInChangedMessage));
  EXPECT_EQ(client_copy().user_uuid, kAnn);

  // The identity service unreachable: signed out on this device all the same.
  SetUp();
  standin.stop();
  start_onboarding_sign_out(dialog, overlays);
  finish();
  c = client_copy();
  EXPECT_TRUE(c.user_uuid.empty());
  // Only checked for being present, since the wording depends on how the connection failed.
  EXPECT_FALSE(c.status_message.empty());
  EXPECT_FALSE(port.served().has_value());
}

TEST_F(Onboarding, OwnProfileRepliesAreKeptOnlyForTheSignedInOwner) {
  set_client([](ClientState& c) { c.session_token = "tok"; });
  // The key is taken while the token is set; the last check of this test reuses it after the token
  // is cleared.
  const std::string owner = host::session_owner_key(daxo_app_shared::session_credentials_clone());
  auto reply = [](std::string req, std::string text) {
    RObj r;
    r.req = std::move(req);
    r.p1 = "Success";
    r.p3 = {std::move(text)};
    return r;
  };
  auto page = host::make_cell<host::ProfilePageState>();
  int synced = 0;
  OwnProfileResultPorts ports;
  ports.page = page;
  ports.sync_header_profile = [&] { ++synced; };
  host::ProfileRecord outcome;
  outcome.header_reply = reply("API_ProfileBasic", "basic-1");
  outcome.small_picture_reply = reply("API_ProfileSmallPic", "pic-1");

  // The identity in the fetched profile, if there is one, must name the signed-in user exactly:
  // the upper-case spelling of the same id is refused, while a profile without an identity is
  // accepted.
  struct Case {
    std::optional<std::string> identity_user;
    bool applied;
  };
  std::string upper = kAnn;
  // The cast to unsigned char is required, as toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // An accepted case has to stay last: each round empties the held replies, and the checks after
  // the loop rely on the picture "pic-1" that the final round put there.
  const Case cases[] = {{"0190d3a0-7c1e-7000-8000-00000000b002", false}, {upper, false}, {std::nullopt, true},
                        {std::string(kAnn), true}};
  for (const Case& c : cases) {
    outcome.fields.public_identity = c.identity_user ? std::optional<zrcore::PublicIdentity>(
                                                           zrcore::PublicIdentity{*c.identity_user})
                                                     : std::nullopt;
    set_client([](ClientState& s) {
      s.profile_basic.reset();
      s.profile_small_picture.reset();
    });
    // Both flags start out set so that a refusal is visible: they must still be pending then, and
    // are cleared only when the replies are applied.
    page->value.avatar_update_pending = page->value.banner_update_pending = true;
    synced = 0;
    EXPECT_EQ(apply_own_profile_replies(ports, outcome, owner), c.applied);
    ClientState s = client_copy();
    EXPECT_EQ(s.profile_basic.has_value(), c.applied);
    EXPECT_EQ(synced, c.applied ? 1 : 0);
    EXPECT_EQ(page->value.avatar_update_pending, !c.applied);
    EXPECT_EQ(page->value.banner_update_pending, !c.applied);
  }
  // A profile without its picture reply keeps the one held.
  outcome.header_reply = reply("API_ProfileBasic", "basic-2");
  outcome.small_picture_reply.reset();
  EXPECT_TRUE(apply_own_profile_replies(ports, outcome, owner));
  ClientState s = client_copy();
  EXPECT_EQ(s.profile_basic->p3.at(0), "basic-2");
  // The new header reply replaces "basic-1", while the missing picture means "not fetched", not
  // "removed".
  ASSERT_TRUE(s.profile_small_picture.has_value());
  EXPECT_EQ(s.profile_small_picture->p3.at(0), "pic-1");
  // Nobody signed in, or another owner: nothing changes.
  EXPECT_FALSE(apply_own_profile_replies(ports, outcome, "someone-else"));
  set_client([](ClientState& c) { c.session_token.clear(); });
  // The owner key is the one accepted before, so it is the missing session token that causes the
  // refusal here.
  EXPECT_FALSE(apply_own_profile_replies(ports, outcome, owner));
}

}  // namespace
}  // namespace daxo_app_shared::pages
