// The settings page's flows end to end: the real tasks against the services
// stand-in on loopback, the real slots, the page's result step with a real
// overlay runtime's queue, and the linked devices page in a real controller.
#include <gtest/gtest.h>

#include <algorithm>

#include "appthemes/app_themes.hpp"
#include "core/ids/uuid.hpp"
#include "core/usersettings/user_settings.hpp"
#include "core/vessa/vessa_client.hpp"
#include "core/zrCore/account/tests/account_test_session.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "local_settings/local_settings.hpp"
#include "pages/settings_page.hpp"
#include "pages/settings_tasks.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::pages {
namespace {

namespace ov = daxo::quorrel_overlay::runtime;
namespace st = daxo::standin;
using daxo::quorrel_widgets::quorrel_button::QuorrelButton;

// The parts of a queued open command the tests look at. `message` stays empty when the dialog's
// content is not plain text.
struct QueuedDialog {
  std::string title;
  std::string message;
  std::vector<ov::DialogButtonSpec> buttons;
};

class SettingsFlows : public zrcore::testing::AccountTestSession {
 protected:
  void SetUp() override {
    AccountTestSession::SetUp();
    // This runs before each test, so registering the same catalogue again in one process has to
    // answer ok as well.
    ASSERT_TRUE(daxo::quorrel_widgets::icons::icon_catalog_register(
                    daxo::quorrel_widgets::icons::builtin_icon_catalogue())
                    .ok());
    {
      // The previous client is kept for TearDown(). The block ends the session lock before the
      // following steps, which take other locks.
      SessionStateLock session = lock_session_state();
      saved_client_ = session->service_client;
      session->service_client = std::make_shared<const ServiceClient>(standin.base_url());
    }
    // The address is captured as a copy, so the source does not refer back to the fixture. It
    // stays set for the whole process until TearDown() clears it.
    vessa::set_vessa_address_source([url = standin.base_url()] { return url + "/api"; });
    ctx.shell = shell::shell_state_new();
    // Hands out a copy of the test's overlay handles on each call, so dialogs opened by way of the
    // port land in the queue take_dialogs() reads.
    ctx.ports.overlays = [h = overlays] { return std::optional<ov::OverlayHandles>(h); };
    ctx.ports.local_settings = [] { return local_settings(); };
    // The device id given here makes "dev-this" the current device. The last part of the device
    // test relies on it.
    sign_in(ready_checkpoint(), R"({"device_id":"dev-this"})");
    ClientStateLock client = lock_client_state();
    // The blanks around the key are deliberate: the sign-out test expects the header to carry it
    // trimmed.
    client->vessa_session_key = " vessa-key ";
  }
  void TearDown() override {
    vessa::set_vessa_address_source(nullptr);
    {
      SessionStateLock session = lock_session_state();
      session->service_client = saved_client_;
    }
    AccountTestSession::TearDown();
  }

  template <class T>
  void wait(const ClientTaskSlotHandle<T>& slot) {
    // Returns when the slot holds an outcome. Nothing of it reaches the page before the next
    // settings_page_update().
    host::wait_for_outcome(slot, *services->waker);
  }
  // The dialogs queued since the last call, oldest first.
  std::vector<QueuedDialog> take_dialogs() {
    std::vector<QueuedDialog> out;
    // Held over both the reading and the clearing, so no command is lost between them. Commands
    // other than opens are dropped here as well.
    std::lock_guard guard(overlays.runtime->m);
    for (ov::OverlayCommand& command : overlays.runtime->rt.commands) {
      if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&command)) {
        QueuedDialog d;
        d.title = (*open)->options.title;
        if (auto* text = std::get_if<std::string>(&(*open)->options.content)) d.message = *text;
        d.buttons = (*open)->options.buttons;
        out.push_back(std::move(d));
      }
    }
    overlays.runtime->rt.commands.clear();
    return out;
  }
  // Runs a button's action as a press would, without a dialog on screen. A button that has no
  // action fails the test here instead of being called.
  void press(const ov::DialogButtonSpec& b) {
    ASSERT_TRUE(b.action);
    b.action(overlays, 1, 0);
  }
  // Takes the commands out of the ring, so each call answers only those posted since the one
  // before. The per-case counts in the sign-out tests depend on that.
  std::vector<shell::ShellCommand> commands() {
    shell::ShellCommandRing ring = shell::take_shell_commands(ctx.shell);
    std::vector<shell::ShellCommand> out;
    while (auto c = ring.pop_front()) out.push_back(*c);
    return out;
  }
  // The status message left for the login page, or none when it is empty.
  std::optional<std::string> notice() {
    ClientStateLock client = lock_client_state();
    if (client->status_message.empty()) return std::nullopt;
    return client->status_message;
  }

  static st::ServiceReply sign_out_ok() { return st::ServiceReply::success("VHAPI_Auth_SignOut"); }

  ov::OverlayHandles overlays = ov::app_runtime_new();
  SettingsPageContext ctx;

 private:
  // The client that was in place before the test, put back by TearDown().
  std::shared_ptr<const ServiceClient> saved_client_;
};

// The upper four bits of byte 6 hold a uuid's version: 0x7c >> 4 is 7. Writing the bytes out again
// and comparing also rejects a text that parses but is not in the usual spelling. ok() has to come
// first, as value() is only there for a parsed text.
bool is_v7(const std::string& text) {
  const auto bytes = ids::parse_uuid_text(text);
  return bytes.ok() && (bytes.value()[6] >> 4) == 7 && ids::uuid_text(bytes.value()) == text;
}

TEST_F(SettingsFlows, SignOutUnregistersThenRevokesAndEndsOnTheLoginPage) {
  standin.on("VESSAAPI_UnregisterPush", [](const st::ServiceCall&) {
    RObj ok;
    ok.req = "VESSAAPI_UnregisterPush";
    ok.p1 = "SUCCESS";
    return st::ServiceReply::envelope(ok);
  });
  standin.on("VHAPI_Auth_SignOut", [](const st::ServiceCall&) { return sign_out_ok(); });
  open_sign_out_dialog(ctx, overlays);
  std::vector<QueuedDialog> dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Sign Out");
  EXPECT_EQ(dialogs[0].message, "Revoke the current session on this device and return to the login screen?");
  ASSERT_EQ(dialogs[0].buttons.size(), 2u);
  press(dialogs[0].buttons[0]);
  // A second confirmation while the first runs starts nothing.
  press(dialogs[0].buttons[0]);
  // Sign-out shares the account slot with the account load, the deletion and the device actions.
  // That is why the second press above finds it taken, and why every one of these tests waits on
  // the same slot.
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);

  const auto unregister = standin.calls_of("VESSAAPI_UnregisterPush");
  ASSERT_EQ(unregister.size(), 1u);
  std::string header;
  // Header names are not case-sensitive in HTTP, so both common spellings are looked for.
  for (const auto& h : unregister[0].http.headers)
    if (h.name == "Authorization" || h.name == "authorization") header = h.value;
  // " vessa-key " from SetUp() arrives without its blanks.
  EXPECT_EQ(header, "VessaSession vessa-key");
  const auto revoke = standin.calls_of("VHAPI_Auth_SignOut");
  ASSERT_EQ(revoke.size(), 1u);
  // The request's single text is an id made for this one sign-out; a later check makes sure the
  // next sign-out does not use it again.
  ASSERT_EQ(revoke[0].request->p3.size(), 1u);
  EXPECT_TRUE(is_v7(revoke[0].request->p3[0])) << revoke[0].request->p3[0];
  // Unregistration before revocation.
  const auto all = standin.calls();
  // Finds an operation's first call in the recorded order. `all` is a copy kept in the test
  // because the iterators point into it.
  const auto at = [&](const char* op) {
    return std::find_if(all.begin(), all.end(), [&](const st::ServiceCall& c) { return c.operation == op; });
  };
  // Both operations were counted once above, so neither search ends at end() and the comparison is
  // between two real positions. The order matters because the unregistration should go out before
  // the session is revoked.
  EXPECT_LT(at("VESSAAPI_UnregisterPush"), at("VHAPI_Auth_SignOut"));

  EXPECT_FALSE(signed_in());
  // Both stored entries must be gone, or a restart could find the ended session again.
  EXPECT_FALSE(storage->stored(zrcore::kSessionKey));
  EXPECT_FALSE(storage->stored(zrcore::kCheckpointKey));
  // A confirmed sign-out leaves no message; the next test covers the notice for an unconfirmed
  // one.
  EXPECT_FALSE(notice());
  const auto posted = commands();
  // Exactly two commands, in this order: the page number travels in `byte` of the first, and the
  // drawer is closed after it.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].kind, shell::ShellCommandKind::NavigateTo);
  EXPECT_EQ(posted[0].byte, static_cast<std::uint8_t>(shell::ShellPage::Login));
  EXPECT_EQ(posted[1].kind, shell::ShellCommandKind::CloseDrawer);
  EXPECT_TRUE(take_dialogs().empty());

  // Signed out, Sign Out opens nothing.
  open_sign_out_dialog(ctx, overlays);
  EXPECT_TRUE(take_dialogs().empty());
  // The next sign-out sends another id; without a notification key no
  // unregistration is sent.
  sign_in(ready_checkpoint());
  open_sign_out_dialog(ctx, overlays);
  // at(0) throws when no dialog was queued, which fails the test cleanly where [0] would read past
  // the end.
  press(take_dialogs().at(0).buttons[0]);
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);
  ASSERT_EQ(standin.calls_of("VHAPI_Auth_SignOut").size(), 2u);
  EXPECT_NE(standin.calls_of("VHAPI_Auth_SignOut")[1].request->p3[0], revoke[0].request->p3[0]);
  // Still the one call of the first sign-out.
  EXPECT_EQ(standin.calls_of("VESSAAPI_UnregisterPush").size(), 1u);
  EXPECT_FALSE(signed_in());
}

// Two ways for the revocation to fail, a reply that is no success and a dropped connection, must
// both end signed out locally. The last part covers the exception, a session that is newer than
// the one being revoked.
TEST_F(SettingsFlows, AnUnconfirmedSignOutStillSignsOutUnlessANewerSignInExists) {
  struct Case {
    const char* name;
    st::ServiceReply reply;
    // A part of the notice, searched for anywhere after its fixed beginning.
    const char* reason;
  };
  RObj refused;
  refused.req = "VHAPI_Auth_SignOut";
  // Any text other than a success will do. The reply carries no code, so the general "Sign out
  // failed." is expected.
  refused.p1 = "Maybe";
  std::vector<Case> cases;
  cases.push_back({"refused", st::ServiceReply::envelope(refused), "VHAPI_Auth_SignOut failed: Sign out failed."});
  // For a dropped connection only the operation's name is checked, not the wording that follows
  // it.
  cases.push_back({"unreachable", st::ServiceReply::dropped(), "VHAPI_Auth_SignOut"});
  // Not const, because the reply is moved out of the case below.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before ended signed out, and without a session the dialog would not open.
    sign_in(ready_checkpoint());
    standin.push_reply("VHAPI_Auth_SignOut", std::move(c.reply));
    open_sign_out_dialog(ctx, overlays);
    press(take_dialogs().at(0).buttons[0]);
    wait(ctx.pages.account_load);
    settings_page_update(ctx, &overlays);
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(storage->stored(zrcore::kSessionKey));
    const auto text = notice();
    ASSERT_TRUE(text);
    // rfind() with position 0 can only match at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(text->rfind("Signed out on this device. The server did not confirm the sign-out: ", 0), 0u) << *text;
    EXPECT_NE(text->find(c.reason), std::string::npos) << *text;
    EXPECT_EQ(text->find("tok-1"), std::string::npos) << "no session text in the notice";
    EXPECT_EQ(commands().size(), 2u);
  }

  // A newer sign-in while the revocation is held: it stays, and the failure
  // is shown instead.
  sign_in(ready_checkpoint());
  // The gate holds the reply back so that the second sign-in certainly falls between the
  // revocation's request and its outcome.
  auto gate = std::make_shared<st::ReplyGate>();
  standin.push_reply("VHAPI_Auth_SignOut", st::ServiceReply::dropped().held_by(gate));
  open_sign_out_dialog(ctx, overlays);
  press(take_dialogs().at(0).buttons[0]);
  // Without this wait the new sign-in could come before the request was sent, and the case tested
  // would be another one.
  ASSERT_TRUE(gate->wait_until_held());
  sign_in(ready_checkpoint());
  gate->release();
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);
  EXPECT_TRUE(signed_in());
  const auto shown = take_dialogs();
  // The outcome belongs to a session that is no longer the current one. So there is no sign-out,
  // no notice and no navigation, only a message.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Settings");
  EXPECT_TRUE(commands().empty());
}

// The last text repeats the id the client sent, so the reply has to be built from the call and
// cannot be a fixed one. The deadline is given in milliseconds since 1970.
st::ServiceReply deletion_success(const st::ServiceCall& call, std::int64_t deadline) {
  return st::ServiceReply::success("EAAPI_RequestAccountDeletion",
                                   {"7d3f8a90-1b2c-4d5e-8f90-a1b2c3d4e5f6", "pending_deletion", "1000",
                                    std::to_string(deadline), call.request->p3.at(0)});
}

TEST_F(SettingsFlows, AccountDeletionSignsOutAndNamesTheDeadline) {
  // A refusal keeps the session and shows the service's text.
  standin.push_reply("EAAPI_RequestAccountDeletion", st::ServiceReply::fail("EAAPI_RequestAccountDeletion", "",
                                                                            {}));
  open_delete_account_dialog(ctx, overlays);
  auto dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Delete Account");
  ASSERT_EQ(dialogs[0].buttons.size(), 2u);
  EXPECT_FALSE(dialogs[0].buttons[1].action);  // Cancel sends nothing
  // The first button confirms. The refusal queued above answers this request and leaves the
  // session alone.
  press(dialogs[0].buttons[0]);
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);
  EXPECT_TRUE(signed_in());
  dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  // The refusal carries neither a code nor any texts, so the client's own general message is
  // shown.
  EXPECT_EQ(dialogs[0].message, "account deletion request failed");

  standin.on("EAAPI_RequestAccountDeletion",
             [](const st::ServiceCall& call) { return deletion_success(call, 1'700'000'000'000); });
  open_delete_account_dialog(ctx, overlays);
  press(take_dialogs().at(0).buttons[0]);
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);
  // The last of two calls; the first was the refused one.
  const auto sent = standin.calls_of("EAAPI_RequestAccountDeletion").back().request;
  ASSERT_EQ(sent->p3.size(), 3u);
  const auto id = ids::parse_uuid_text(sent->p3[0]);
  ASSERT_TRUE(id.ok());
  // The deletion's id is a version 4 uuid, where the sign-out's is version 7.
  EXPECT_EQ(id.value()[6] >> 4, 4);
  EXPECT_EQ(sent->p3[1], "DELETE");
  EXPECT_EQ(sent->p3[2], "user_requested");
  ASSERT_EQ(sent->p4.size(), 1u);
  EXPECT_EQ(sent->p4[0].at(0), "recent_session");
  EXPECT_FALSE(signed_in());
  // As after a sign-out, the stored session goes too.
  EXPECT_FALSE(storage->stored(zrcore::kSessionKey));
  dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Account Deletion Scheduled");
  // 1'700'000'000'000 ms is 1,700,000,000 s, which is 22:13:20 UTC on that day; the seconds are
  // left out. The two escaped bytes are the UTF-8 form of the middle dot.
  EXPECT_EQ(dialogs[0].message,
            "You have been signed out and the account is scheduled for permanent deletion after 14 Nov 2023 "
            "\xC2\xB7 22:13 UTC. Sign in again before that deadline to restore the account.");
  // The same pair as after a sign-out: to the login page and the drawer closed.
  EXPECT_EQ(commands().size(), 2u);
}

// One device as the service's JSON text. The arguments are pasted in without escaping, so they
// must not hold quotes or backslashes.
std::string device(const char* id, const char* state, const char* label) {
  return std::string("{\"device_id\":\"") + id + "\",\"device_state\":\"" + state + "\",\"device_label\":\"" + label +
         "\",\"device_os\":\"Linux\",\"last_seen_at_ms\":0}";
}

// Answers the id and label of each button on a device card, left to right. It follows the card's
// structure: its first child is the row, and the row's third child holds the buttons. A change to
// that layout has to be made here too.
std::vector<std::pair<qc::WidgetId, std::string>> card_buttons(qc::Controller& c, qc::WidgetId card) {
  std::vector<std::pair<qc::WidgetId, std::string>> out;
  const qc::WidgetId row = qc::controller_copy_child_ids(c, card).at(0);
  // at() throws if the row has fewer than three children. The cast below is unchecked, so this
  // container may hold nothing but buttons.
  const qc::WidgetId buttons = qc::controller_copy_child_ids(c, row).at(2);
  for (qc::WidgetId b : qc::controller_copy_child_ids(c, buttons))
    out.emplace_back(b, static_cast<QuorrelButton*>(c.widget(b))->label);
  return out;
}

TEST_F(SettingsFlows, DeviceActionsUpdateTheirCardInPlaceAndDelinkingThisDeviceSignsOut) {
  standin.on("EAAPI_GetAccountIdentity", [](const st::ServiceCall&) {
    return st::ServiceReply::success("EAAPI_GetAccountIdentity", {R"({"primary_email":"ann@example.com"})", "", "active"});
  });
  standin.on("EAAPI_ListDevices", [](const st::ServiceCall&) {
    // Four texts, but the second is empty and must be skipped; that is why three devices are
    // expected below.
    return st::ServiceReply::success("EAAPI_ListDevices",
                                     {device("dev-this", "active", "Laptop"), "", device("dev-2", "active", "Phone"),
                                      device("dev-3", "blocked", "Tablet")});
  });
  // Answers just the changed device. The other cards have to keep their data from the earlier
  // list.
  standin.on("EAAPI_BlockDevice", [](const st::ServiceCall& call) {
    return st::ServiceReply::success("EAAPI_BlockDevice", {device(call.request->p3.at(0).c_str(), "blocked", "Phone")});
  });
  // The id in the reply is the one that was asked for, so this handler would serve any device.
  standin.on("EAAPI_RevokeDevice", [](const st::ServiceCall& call) {
    return st::ServiceReply::success("EAAPI_RevokeDevice",
                                     {device(call.request->p3.at(0).c_str(), "revoked", "Laptop")});
  });
  // Only starts the load. The snapshot is there after the wait and the page's step.
  refresh_account(ctx);
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);
  ASSERT_TRUE(ctx.pages.account->get().snapshot);
  EXPECT_EQ(ctx.pages.account->get().snapshot->devices.size(), 3u);

  // A real controller without a window: 800 by 1200 at scale 1.
  qc::Controller c(qc::ViewportMetrics{800, 1200, 1});
  ov::FlexRecord record;
  record.vertical = true;
  record.spacing = 8;
  record.cross_alignment = ov::kCrossStretch;
  // The rectangle is given as centre and size, so (400, 600) with 800 by 1200 fills the whole
  // viewport.
  const qc::WidgetId list = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{400, 600}, {800, 1200}}, {},
                                                         std::make_unique<ov::QuorrelColumn>(record));
  build_linked_devices_page(ctx, c, list, 560);
  // A copy, compared later with the rows after the update to show that the cards were not
  // replaced.
  const auto cards = ctx.devices_page->get().rows;
  ASSERT_EQ(cards.size(), 3u);
  // A blocked device offers a single button, an active one two, with "Block" in second place.
  EXPECT_EQ(card_buttons(c, cards[2].second).size(), 1u);
  EXPECT_EQ(card_buttons(c, cards[2].second)[0].second, "Unblock");
  const auto phone = card_buttons(c, cards[1].second);
  ASSERT_EQ(phone.size(), 2u);
  EXPECT_EQ(phone[1].second, "Block");

  // Block the phone through a real tap on its button.
  qc::controller_flush_layout(c);
  // The button only has a usable frame because the layout was flushed just before. Its centre is
  // the point that is tapped.
  const auto frame = qc::controller_widget_frame(c, phone[1].first);
  ASSERT_TRUE(frame);
  // The press, the release and the tap are sent in the order a pointer would produce them.
  EXPECT_TRUE(qc::controller_dispatch_pointer_down(c, frame->center, 0));
  (void)qc::controller_dispatch_mouse_up(c, frame->center, 0);
  EXPECT_TRUE(qc::controller_dispatch_release_tap(c, frame->center));
  // Proves that the tap reached the button's action: the status belongs to the task it started.
  ASSERT_EQ(shared_status_snapshot(*ctx.pages.account_load).status, "Blocking device...");
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);
  // Read after the step but before the build, so the count shows what this one build does.
  const std::uint64_t rebuilds = ctx.devices_page->get().rebuilds;
  build_linked_devices_page(ctx, c, list, 560);
  EXPECT_EQ(ctx.devices_page->get().rebuilds, rebuilds + 1);
  EXPECT_EQ(ctx.devices_page->get().rows, cards);  // the same cards
  // The buttons are read again, since the card now has one where it had two, and the ids in
  // `phone` may no longer exist.
  const auto blocked = card_buttons(c, cards[1].second);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].second, "Unblock");
  // A quiet frame does nothing.
  const std::uint64_t measured = ctx.devices_page->get().measurements;
  // Same state and same width as the call before, so neither the rebuild count nor the measurement
  // count may move.
  build_linked_devices_page(ctx, c, list, 560);
  EXPECT_EQ(ctx.devices_page->get().rebuilds, rebuilds + 1);
  EXPECT_EQ(ctx.devices_page->get().measurements, measured);
  // Blocking another device must not touch this client's session.
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(commands().empty());

  // Delinking this very device signs this client out.
  start_device_action(ctx, "dev-this", zrcore::DeviceAction::Revoke);
  wait(ctx.pages.account_load);
  settings_page_update(ctx, &overlays);
  // The revoked id equals the one given at sign-in, so revoking it ends the session here, unlike
  // the block of "dev-2" before.
  EXPECT_FALSE(signed_in());
  const auto posted = commands();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].byte, static_cast<std::uint8_t>(shell::ShellPage::Login));
  // The account's data goes with the session, so the next user cannot see this one's devices.
  EXPECT_FALSE(ctx.pages.account->get().snapshot);
}

}  // namespace
}  // namespace daxo_app_shared::pages

namespace daxo_app_shared::pages {
namespace {

// A complete settings reply for `user`. The second text of `p3` equals the number of rows, and
// toggles are written as "1" or "0". The rows outside the calendar settings are there to show that
// a save does not send them back.
RObj settings_rows(const std::string& user, const std::string& zone, bool sharing, bool group) {
  RObj r;
  r.req = "VHAPI_UserSettings_ListMySettings";
  r.p1 = "Success";
  r.p2 = "200000";
  r.p3 = {user, "8"};
  r.p4 = {{"tovra", "preferred_locale", "en"},
          {"tovra", "theme_mode", "system"},
          {"veltan", "working_time_zone", zone},
          {"veltan", "allow_contact_calendar_direct_share", sharing ? "1" : "0"},
          {"veltan", "allow_group_reminders", group ? "1" : "0"},
          {"messaging", "allow_messages", "none"},
          {"messaging", "message_notifications", "0"},
          {"messaging", "read_receipts", "0"}};
  return r;
}

// Adds the calendar form's load and save to the base fixture. The form's cells are set directly
// instead of through widgets, and host_update() stands for one update of the host.
class CalendarSettingsFlows : public SettingsFlows {
 protected:
  // The host update's share: the page's step, then the loads.
  void host_update() {
    // The page's step comes first: it takes a finished outcome out of the slot, which leaves the
    // slot free for a load started below.
    settings_page_update(ctx, &overlays);
    std::optional<zrcore::SessionCredentials> session;
    {
      // The session is copied out and the client lock released before the loads are started.
      ClientStateLock client = lock_client_state();
      session = zrcore::ready_session_credentials(*client);
    }
    // The calendar settings load only: the account load has tests of its own.
    host::SettingsPagesPort port = settings_pages_port(ctx);
    port.account_settings_job = nullptr;
    // Signed out, nothing is loaded.
    if (session) host::settings_pages_loads(ctx.pages, *session, port, nullptr);
  }
  host::CalendarSettingsState state() { return ctx.pages.calendar->get(); }
  std::string zone() { return *ctx.form->zone.borrow(); }
  void set_zone(const std::string& z) { (void)qib::input_value_set_if_changed(ctx.form->zone, ctx.form->zone_version, z); }
  // Changes a toggle the way the form's input does: the value and its version go together, as in
  // set_zone(). The caller has to pass the counter that belongs to the cell.
  void toggle(const qib::BoolCell& cell, const qib::CounterCell& counter) {
    // Read into a local first, so that this borrow has ended before the cell is borrowed for
    // writing.
    const bool on = *cell.borrow();
    *cell.borrow_mut() = !on;
    ++*counter.borrow_mut();
  }
  // The rows of the newest save. At least one save must have been sent, because back() on an empty
  // list is undefined.
  std::vector<RObj::Row> last_batch() { return standin.calls_of("VHAPI_UserSettings_BatchSetMySettings").back().request->p4; }
};

// Goes through one form's life: an edit during a load, a save of a single change, a save of local
// preferences alone, and a save the service refuses.
TEST_F(CalendarSettingsFlows, ALoadKeepsAnEditAndASaveSendsOnlyWhatChanged) {
  auto gate = std::make_shared<st::ReplyGate>();
  standin.push_reply("VHAPI_UserSettings_ListMySettings",
                     st::ServiceReply::envelope(settings_rows("u-1", "Europe/Berlin", false, false)).held_by(gate));
  host::settings_pages_visit(ctx.pages, true);
  // Starts the load the visit asked for; its reply stays behind the gate.
  host_update();
  EXPECT_FALSE(calendar_settings_can_save(ctx));  // a load runs
  // The request is on its way before the zone is edited, so the edit is certain to fall inside the
  // load.
  ASSERT_TRUE(gate->wait_until_held());
  set_zone("Asia/Tokyo");  // edited while the load runs
  gate->release();
  wait(ctx.pages.calendar_load);
  host_update();
  // The form keeps the typed zone while the snapshot takes the loaded one. The save later works
  // from the difference between the two.
  EXPECT_EQ(zone(), "Asia/Tokyo");
  EXPECT_FALSE(*ctx.form->group_reminders.borrow());  // an untouched toggle follows the reply
  ASSERT_TRUE(state().snapshot);
  EXPECT_EQ(state().snapshot->working_time_zone, "Europe/Berlin");
  EXPECT_TRUE(calendar_settings_can_save(ctx));

  // Back to the loaded zone and sharing on: one row.
  set_zone("Europe/Berlin");
  // Sharing was loaded as off, so this turns it on. The zone equals the snapshot again and must
  // not be sent.
  toggle(ctx.form->sharing, ctx.form->sharing_version);
  standin.on("VHAPI_UserSettings_BatchSetMySettings", [](const st::ServiceCall&) {
    RObj r = settings_rows("u-1", "Europe/Berlin", true, false);
    r.req = "VHAPI_UserSettings_BatchSetMySettings";
    return st::ServiceReply::envelope(r);
  });
  save_calendar_settings(ctx);
  // 1 while the save runs, 2 once it has succeeded.
  EXPECT_EQ(state().compare_result, 1);
  // The slot is taken, so this press only opens a message and the running save is not disturbed.
  save_calendar_settings(ctx);  // a second press while it runs
  wait(ctx.pages.calendar_load);
  auto dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message, "task already in progress");
  host_update();
  // One row out of eight: neither the zone, which was changed and changed back, nor the untouched
  // toggles are in it.
  EXPECT_EQ(last_batch(), (std::vector<RObj::Row>{{"veltan", "allow_contact_calendar_direct_share", "1"}}));
  EXPECT_EQ(state().compare_result, 2);
  EXPECT_TRUE(state().snapshot->allow_contact_calendar_direct_share);

  // Local preferences alone: written (read back) and nothing sent.
  const std::size_t sent = standin.calls_of("VHAPI_UserSettings_BatchSetMySettings").size();
  *ctx.form->local[1].borrow_mut() = false;
  // Only entry 1 of the local preferences differs, which the stored settings below show to be the
  // notification sound.
  save_calendar_settings(ctx);
  wait(ctx.pages.calendar_load);
  host_update();
  // Compared with the count taken before the save, so the earlier batch does not matter.
  EXPECT_EQ(standin.calls_of("VHAPI_UserSettings_BatchSetMySettings").size(), sent);
  // Read from the storage and not from the form, so it proves that the preference was written.
  const auto stored = load_local_settings(*storage);
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->notification_sound);
  EXPECT_TRUE(take_dialogs().empty());

  // A failed save shows its text and asks for a reload.
  standin.push_reply("VHAPI_UserSettings_BatchSetMySettings",
                     st::ServiceReply::fail("VHAPI_UserSettings_BatchSetMySettings", "Zone rejected"));
  // Any zone other than the loaded one makes a row to send; the refusal comes from the queued
  // reply.
  set_zone("Mars/Olympus");
  save_calendar_settings(ctx);
  wait(ctx.pages.calendar_load);
  // The page's step alone, without the loads of host_update(), so the request for a reload can be
  // seen before a load acts on it.
  settings_page_update(ctx, &overlays);
  dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Settings");
  EXPECT_EQ(dialogs[0].message, "VHAPI_UserSettings_BatchSetMySettings failed");
  EXPECT_TRUE(state().reload_requested);
}

TEST_F(CalendarSettingsFlows, WithoutLoadedSettingsSaveWritesTheLocalPreferencesOnly) {
  standin.push_reply("VHAPI_UserSettings_ListMySettings",
                     st::ServiceReply::fail("VHAPI_UserSettings_ListMySettings", "Unavailable"));
  host::settings_pages_visit(ctx.pages, true);
  host_update();
  wait(ctx.pages.calendar_load);
  // Again without the loads, so the failed load is not tried a second time here.
  settings_page_update(ctx, &overlays);
  EXPECT_TRUE(state().reload_hint);
  EXPECT_FALSE(state().snapshot);
  // Drops whatever the failed load has queued; the count at the end is then about the save alone.
  take_dialogs();
  // A missing snapshot does not block saving, because the local preferences do not depend on the
  // service.
  EXPECT_TRUE(calendar_settings_can_save(ctx));
  *ctx.form->local[0].borrow_mut() = false;
  save_calendar_settings(ctx);
  wait(ctx.pages.calendar_load);
  settings_page_update(ctx, &overlays);
  // With no snapshot there is nothing to compare the form with, so no settings are sent, and the
  // message below says so.
  EXPECT_TRUE(standin.calls_of("VHAPI_UserSettings_BatchSetMySettings").empty());
  const auto stored = load_local_settings(*storage);
  ASSERT_TRUE(stored.ok());
  // Entry 0 of the local preferences is the automatic handling of reminders.
  EXPECT_FALSE(stored->auto_manage_reminders);
  const auto dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message,
            "Local preference saved. Reload calendar settings before changing Veltan preferences.");
}

// The user changes while a load for the old one is held. The old reply, and the edit typed for the
// old user, must not reach the new user's form.
TEST_F(CalendarSettingsFlows, AReplyForAnotherAccountIsDropped) {
  auto gate = std::make_shared<st::ReplyGate>();
  standin.push_reply("VHAPI_UserSettings_ListMySettings",
                     st::ServiceReply::envelope(settings_rows("u-1", "Europe/Berlin", true, false)).held_by(gate));
  host::settings_pages_visit(ctx.pages, true);
  host_update();
  ASSERT_TRUE(gate->wait_until_held());
  // An edit that would normally survive a load, as the first test shows. Here it has to go with
  // its owner.
  set_zone("Asia/Tokyo");
  {
    // Changes the user in place, without a sign-out, so the page can only notice it by comparing
    // owners.
    ClientStateLock client = lock_client_state();
    client->user_uuid = "u-2";
    client->primary_login_identifier = "bo@example.com";
  }
  standin.push_reply("VHAPI_UserSettings_ListMySettings",
                     st::ServiceReply::envelope(settings_rows("u-2", "America/Lima", false, true)));
  settings_page_update(ctx, &overlays);  // binds the new owner: form and slot reset
  // The empty zone and the two toggles are the form's starting values, neither "u-1"'s reply nor
  // the edit.
  EXPECT_EQ(zone(), "");
  EXPECT_FALSE(*ctx.form->sharing.borrow());
  EXPECT_TRUE(*ctx.form->group_reminders.borrow());
  // Taken before the reply is released, so the wake it causes is counted even if it comes at once.
  const std::uint64_t seen = services->waker->wakes();
  gate->release();
  // Waits for the wake and not for the slot: the slot was reset, so the old task leaves no outcome
  // there to wait for.
  ASSERT_TRUE(services->waker->wait_for_wakes(seen + 1));
  EXPECT_FALSE(ctx.pages.calendar_load->has_outcome());  // the old account's reply went
  // Starts the new user's load; the second call, after the wait, applies it.
  host_update();
  wait(ctx.pages.calendar_load);
  host_update();
  ASSERT_TRUE(state().snapshot);
  EXPECT_EQ(state().snapshot->working_time_zone, "America/Lima");
  // The form follows the reply because nothing has been edited since the reset.
  EXPECT_EQ(zone(), "America/Lima");
}

// The selected tab lives in the page's context and not in the view, so it outlasts a rebuild and
// can be set from outside.
TEST_F(CalendarSettingsFlows, OpenSettingsReturnsToTheAccountTab) {
  auto service = make_settings_service(ctx);
  qc::Controller c(qc::ViewportMetrics{800, 1200, 1});
  const qc::WidgetId column = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{400, 600}, {800, 1200}},
                                                           {}, std::make_unique<ov::QuorrelColumn>());
  const shell::SettingsPageWidgets w = service->build_settings_page(c, column, AppLanguage::En);
  // The tab view is the column's first child; the unchecked cast below relies on that.
  const qc::WidgetId tabs_id = qc::controller_copy_child_ids(c, column).at(0);
  auto* tabs = static_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(c.widget(tabs_id));
  ASSERT_EQ(tabs->state.borrow()->current, 0u);
  // The tab view's change is written back; a rebuild starts on it.
  tabs->on_change->get()(1);
  EXPECT_EQ(ctx.selected_tab->get(), 1u);
  // A second controller stands for a rebuild of the page, with nothing carried over but `ctx`.
  qc::Controller again(qc::ViewportMetrics{800, 1200, 1});
  const qc::WidgetId column2 = qc::controller_insert_widget(again, std::nullopt,
                                                            qc::LayoutRect{{400, 600}, {800, 1200}}, {},
                                                            std::make_unique<ov::QuorrelColumn>());
  (void)service->build_settings_page(again, column2, AppLanguage::En);
  auto* tabs2 = static_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(
      again.widget(qc::controller_copy_child_ids(again, column2).at(0)));
  EXPECT_EQ(tabs2->state.borrow()->current, 1u);
  // The "open settings" command's reset reaches the shown tab view.
  ctx.selected_tab->set(0);
  service->calendar_section_update(again, w);
  EXPECT_EQ(tabs2->state.borrow()->current, 0u);
}

// The tabs' indicator and divider take the theme's colours: in every theme
// the indicator stands out from the page (the tab view's own black one was
// lost on a dark page).
TEST_F(CalendarSettingsFlows, TheTabIndicatorStandsOutInEveryTheme) {
  // The usual weights for relative luminance. They hold for linear values only, hence the
  // conversion beside it.
  const auto luminance = [](float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; };
  const auto linear = [](float c) { return appthemes::srgb_to_linear(c); };
  for (const AppTheme theme : {AppTheme::ClassicDark, AppTheme::CoastalLight, AppTheme::GraphiteDark,
                               AppTheme::SuperPink, AppTheme::ClassicLight}) {
    const appthemes::ThemeSnapshot snapshot = appthemes::theme_snapshot_for(theme);
    // Published before the page is built, because the tab view gets its colours during the build.
    appthemes::publish_theme_snapshot(snapshot, static_cast<std::uint8_t>(theme));
    auto service = make_settings_service(ctx);
    qc::Controller c(qc::ViewportMetrics{800, 1200, 1});
    const qc::WidgetId column = qc::controller_insert_widget(
        c, std::nullopt, qc::LayoutRect{{400, 600}, {800, 1200}}, {}, std::make_unique<ov::QuorrelColumn>());
    (void)service->build_settings_page(c, column, AppLanguage::En);
    auto* tabs = static_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(
        c.widget(qc::controller_copy_child_ids(c, column).at(0)));
    const auto& i = tabs->indicator_colour;
    const float page =
        luminance(linear(snapshot.surface.r), linear(snapshot.surface.g), linear(snapshot.surface.b));
    // The indicator's colour is used as it is, while the surface's had to be converted to linear
    // values first.
    const float mark = luminance(i[0], i[1], i[2]);
    // The contrast ratio, lighter over darker: equal colours give 1. A black mark on a page of
    // luminance 0.01 gives 0.06 / 0.05 = 1.2, which is below the limit, so a black indicator fails
    // on a dark page.
    const float contrast = (std::max(page, mark) + 0.05f) / (std::min(page, mark) + 0.05f);
    EXPECT_GE(contrast, 1.5f) << static_cast<int>(theme);
    // The divider only has to be visible at all, so its alpha must be above zero.
    EXPECT_GT(tabs->divider_colour[3], 0.0f) << static_cast<int>(theme);
  }
  // The theme is shared by the whole process, so the default is put back for the tests that
  // follow. The checks above do not leave the loop when they fail, so this line is still reached.
  appthemes::publish_theme_snapshot(appthemes::builtin_default_theme(), 0);
}

}  // namespace
}  // namespace daxo_app_shared::pages
