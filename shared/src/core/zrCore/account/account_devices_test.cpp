// The device record reader, the same-device rule and the device actions
// against the services stand-in, including this device signing itself out.
#include "core/zrCore/account/account_devices.hpp"

#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include "core/zrCore/account/tests/account_test_session.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;

// Each case compares the whole record through the defaulted ==, so a field that is filled by
// mistake fails a case just as a missing one does.
TEST(DeviceReader, KeysValuesAndFallbacks) {
  struct Case {
    const char* json;
    AccountDevice expected;
  };
  // Builds an expected record from an all-empty one plus one change, so a case names just the
  // fields it expects to be filled.
  auto with = [](auto change) {
    AccountDevice d;
    change(d);
    return d;
  };
  // In the first case device_id is blank after trimming, so uuid is used and trimmed to "abc", and
  // UUID is not reached. The same fallback skips a value of the wrong type (7 for a text) or form
  // (1.5 or "3.0" for an integer). 9223372036854775808 is one above the signed 64-bit maximum and
  // is refused both as number and as text, while -9223372036854775808 still fits. Valid JSON that
  // is not an object gives the empty record, not an error.
  const Case cases[] = {
      {R"({"device_id":" ","uuid":"  abc  ","UUID":"zzz"})",
       with([](AccountDevice& d) { d.device_id = "abc"; })},
      {R"({"device_id":7,"UUID":"u"})", with([](AccountDevice& d) { d.device_id = "u"; })},
      {R"({"last_seen_at_ms":1.5,"LastSeenAtMS":" 1700000000123 "})",
       with([](AccountDevice& d) { d.last_seen_at_ms = 1700000000123; })},
      {R"({"active_session_count":-2})", with([](AccountDevice& d) { d.active_session_count = -2; })},
      {R"({"active_session_count":"+3"})", with([](AccountDevice& d) { d.active_session_count = 3; })},
      {R"({"active_session_count":"+"})", AccountDevice{}},
      {R"({"active_session_count":"3.0","ActiveSessionCount":"-9223372036854775808"})",
       with([](AccountDevice& d) { d.active_session_count = INT64_MIN; })},
      {R"({"active_session_count":"9223372036854775808"})", AccountDevice{}},
      {R"({"active_session_count":9223372036854775808,"ActiveSessionCount":true})", AccountDevice{}},
      {R"({"last_seen_at_ms":null,"LastSeenAtMS":"12a"})", AccountDevice{}},
      {R"([{"device_id":"abc"}])", AccountDevice{}},
      {R"("abc")", AccountDevice{}},
      {R"({"DeviceInstallID":"i","PhysicalDeviceID":"p","AppID":"a","DeviceLabel":"Laptop","DeviceType":"desktop",
          "DeviceOS":"linux","AppVersion":"2.4.4","DeviceState":"active"})",
       with([](AccountDevice& d) {
         // Each of these fields is read here through its second spelling alone; the next case
         // holds both spellings of the install id and shows that the snake_case key is tried
         // first.
         d.device_install_id = "i";
         d.physical_device_id = "p";
         d.app_id = "a";
         d.device_label = "Laptop";
         d.device_type = "desktop";
         d.device_os = "linux";
         d.app_version = "2.4.4";
         d.device_state = "active";
       })},
      {R"({"device_install_id":"first","DeviceInstallID":"second"})",
       with([](AccountDevice& d) { d.device_install_id = "first"; })},
  };
  for (const Case& c : cases) {
    auto device = parse_device_records(c.json);
    ASSERT_TRUE(device.ok()) << c.json << ": " << device.error().to_string();
    EXPECT_EQ(*device, c.expected) << c.json;
  }
  // Unlike a wrong kind of value, these are syntax errors: an unfinished object, an empty text,
  // and a complete object followed by further characters.
  for (const char* broken : {"{", "", "{\"device_id\":\"a\"} x"}) {
    auto device = parse_device_records(broken);
    ASSERT_FALSE(device.ok()) << broken;
    // message() is the fixed text alone, while to_string() adds a colon and the reader's message.
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix without fixing the
    // reader's own words.
    EXPECT_EQ(device.error().message(), "failed to decode EAAPI device JSON");
    EXPECT_EQ(device.error().to_string().rfind("failed to decode EAAPI device JSON: ", 0), 0u);
    EXPECT_NE(device.error().source(), nullptr);
  }
}

TEST(DeviceReader, SameDeviceRule) {
  // The arguments are device id, install id, physical id and app id, in that order; an empty
  // string means the field is absent.
  auto device = [](const char* id, const char* install, const char* physical, const char* app) {
    AccountDevice d;
    d.device_id = id;
    d.device_install_id = install;
    d.physical_device_id = physical;
    d.app_id = app;
    return d;
  };
  struct Case {
    AccountDevice a, b;
    bool same;
  };
  // Two empty fields do not count as equal, so two blank records are different devices, and an
  // install id without an app id proves nothing. Differing device ids do not rule a match out: d1
  // and d2 are the same device because install id "i" and app id "a" agree.
  const Case cases[] = {
      {device("d", "", "", ""), device("d", "x", "y", "z"), true},
      {device("", "", "", ""), device("", "", "", ""), false},
      {device("", "i", "", "a"), device("", "i", "", "a"), true},
      {device("", "i", "", "a"), device("", "i", "", "b"), false},
      {device("", "i", "", ""), device("", "i", "", ""), false},
      {device("", "", "p", "a"), device("", "", "p", "a"), true},
      {device("", "", "p", "a"), device("", "", "p", "other"), false},
      {device("d1", "i", "", "a"), device("d2", "i", "", "a"), true},
      {device("D", "", "", ""), device("d", "", "", ""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_same_device(c.a, c.b), c.same) << c.a.device_id << "/" << c.a.device_install_id;
    // The rule must not depend on which record comes first, so each pair is also checked the other
    // way round.
    EXPECT_EQ(is_same_device(c.b, c.a), c.same);
  }
}

class DeviceActionTest : public testing::AccountTestSession {
 protected:
  // The device id is left empty so that a match with a reply has to come from the install id or
  // the physical id, each together with the app id.
  static constexpr const char* kThisDevice =
      R"({"device_id":"","device_install_id":"inst-1","physical_device_id":"phys-1","app_id":"tovra-client-cal"})";

  // Queues one success reply whose only list entry is the device record; call it before the action
  // that is to receive it.
  void serve(const std::string& operation, const std::string& device_json) {
    standin.push_reply(operation, ServiceReply::success(operation, {device_json}));
  }
  // Waits, woken by the UI wake-ups, until the slot holds an outcome; the
  // operation itself wakes the UI too, so the count alone says nothing.
  template <class T>
  bool wait_for_outcome(const ClientTaskSlotHandle<T>& slot) {
    for (int i = 0; i < 100; ++i) {
      // The count is read before the outcome is checked. A wake-up that arrives between the check
      // and the wait then already satisfies wakes + 1; read afterwards, it would be missed and the
      // wait could run out.
      const std::size_t wakes = services->waker->wakes();
      if (slot->has_outcome()) return true;
      if (!services->waker->wait_for_wakes(wakes + 1)) return slot->has_outcome();
    }
    return slot->has_outcome();
  }
  // True while either record is left, so expecting false proves that both the session and the
  // checkpoint were removed.
  bool stored_records_present() {
    return storage->stored(kSessionKey).has_value() || storage->stored(kCheckpointKey).has_value();
  }
};

TEST_F(DeviceActionTest, RevokingAnotherDeviceSendsTheRequestAndReturnsItsRecord) {
  sign_in(ready_checkpoint(), kThisDevice);
  serve("EAAPI_RevokeDevice", R"({"device_id":"dev-9","device_state":"revoked"})");
  // The blanks around the id show that it is trimmed before it is sent: the request below must
  // carry exactly "dev-9".
  auto device =
      run(run_device_action(daxo_app_shared::session_credentials_clone(), "  dev-9 ", DeviceAction::Revoke));
  ASSERT_TRUE(device.ok()) << device.error().to_string();
  EXPECT_EQ(device->device_id, "dev-9");
  EXPECT_EQ(device->device_state, "revoked");
  // The reply has only a device id and this device's own is empty, so no rule matches and the
  // sign-in stays.
  EXPECT_TRUE(signed_in());
  auto calls = standin.calls_of("EAAPI_RevokeDevice");
  ASSERT_EQ(calls.size(), 1u);
  const RObj& sent = *calls[0].request;
  EXPECT_EQ(sent.p1, "u-1");
  EXPECT_EQ(sent.p2, testing::credential_expiring_at(testing::kNow + 3600));
  ASSERT_EQ(sent.p3.size(), 2u);
  EXPECT_EQ(sent.p3[0], "dev-9");
  // The second value differs from call to call, so only its shape is checked: 36 characters as in
  // a hyphenated UUID, with the version digit 7 at index 14.
  ASSERT_EQ(sent.p3[1].size(), 36u);
  EXPECT_EQ(sent.p3[1][14], '7');
  EXPECT_TRUE(sent.p4.empty());
}

TEST_F(DeviceActionTest, RevokingThisDeviceSignsThisClientOut) {
  sign_in(ready_checkpoint(), kThisDevice);
  // Device ids empty on both sides; install id and app id match.
  serve("EAAPI_RevokeDevice", R"({"device_install_id":"inst-1","app_id":"tovra-client-cal"})");
  // Takes any change flag left over from signing in, so that the flag expected below must have
  // been raised during the action.
  const bool changed_before = take_auth_state_changed();
  (void)changed_before;
  // The id sent matches nothing in this device's record; the sign-out is decided by comparing the
  // record in the reply.
  auto device =
      run(run_device_action(daxo_app_shared::session_credentials_clone(), "whatever", DeviceAction::Revoke));
  ASSERT_TRUE(device.ok()) << device.error().to_string();
  EXPECT_EQ(device->device_install_id, "inst-1");
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(stored_records_present());
  EXPECT_TRUE(take_auth_state_changed());
  // Locked only after signed_in() has returned, because that helper takes the same lock itself.
  ClientStateLock client = lock_client_state();
  EXPECT_FALSE(client->checkpoint.has_value());
}

TEST_F(DeviceActionTest, OnlyRevokeAndBlockOfThisVeryDeviceSignOut) {
  struct Case {
    const char* what;
    DeviceAction action;
    const char* reply_device;
    bool signed_out;
  };
  // The first reply has no install id and matches through the physical id. The second shares that
  // id but has another app id, so it is a different device. The third matches fully, yet
  // unblocking never signs out.
  const Case cases[] = {
      {"block by physical id and app", DeviceAction::Block,
       R"({"physical_device_id":"phys-1","app_id":"tovra-client-cal"})", true},
      {"revoke sharing only the physical id", DeviceAction::Revoke,
       R"({"physical_device_id":"phys-1","app_id":"other-app"})", false},
      {"unblock this very device", DeviceAction::Unblock,
       R"({"device_install_id":"inst-1","app_id":"tovra-client-cal"})", false},
  };
  for (const Case& c : cases) {
    // Signs in afresh for each case, since a case that signs out would leave the next one without
    // a session.
    sign_in(ready_checkpoint(), kThisDevice);
    const std::string operation(device_action_operation(c.action));
    serve(operation, c.reply_device);
    auto device = run(run_device_action(daxo_app_shared::session_credentials_clone(), "dev", c.action));
    ASSERT_TRUE(device.ok()) << c.what << ": " << device.error().to_string();
    EXPECT_EQ(signed_in(), !c.signed_out) << c.what;
  }
  // Without a record of this device nothing is the same device.
  sign_in(ready_checkpoint(), "");
  // Given this device's record, this reply would match by install id and app id and sign the
  // client out.
  serve("EAAPI_BlockDevice", R"({"device_install_id":"inst-1","app_id":"tovra-client-cal"})");
  ASSERT_TRUE(
      run(run_device_action(daxo_app_shared::session_credentials_clone(), "dev", DeviceAction::Block)).ok());
  EXPECT_TRUE(signed_in());
}

TEST_F(DeviceActionTest, AReplyAfterANewSignInLeavesTheNewSignInAlone) {
  sign_in(ready_checkpoint(), kThisDevice);
  // The gate holds the reply back, which leaves room for a new sign-in between the request and its
  // answer.
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("EAAPI_RevokeDevice",
                     ServiceReply::success("EAAPI_RevokeDevice",
                                           {R"({"device_install_id":"inst-1","app_id":"tovra-client-cal"})"})
                         .held_by(gate));
  std::optional<daxo::Result<AccountDevice>> result;
  // The credentials and the result reference are parameters, not captures: parameters live in the
  // coroutine frame, while captures would die with the temporary lambda at the end of this
  // statement. The result itself outlives the task because it is joined before being read.
  daxo::async::JoinHandle action = runtime->spawn(
      [](SessionCredentials c, std::optional<daxo::Result<AccountDevice>>& out) -> daxo::async::Task<void> {
        out.emplace(co_await run_device_action(std::move(c), "dev", DeviceAction::Revoke));
      }(daxo_app_shared::session_credentials_clone(), result));
  // The request must have reached the service before the next sign-in; otherwise the action could
  // be refused before sending, which is a different path.
  ASSERT_TRUE(gate->wait_until_held(1));
  // Same user and same values as before; only the sign-in generation differs.
  sign_in(ready_checkpoint(), kThisDevice);
  gate->release();
  action.join_blocking();
  ASSERT_TRUE(result.has_value());
  // The service did report success and the record is this very device, but the page's sign-in is
  // over, so the action fails and the new session is kept.
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().message(), ui_text(kSignInChangedMessage));
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(stored_records_present());
}

TEST_F(DeviceActionTest, FailuresAndTheirTexts) {
  sign_in(ready_checkpoint(), kThisDevice);
  auto blank =
      run(run_device_action(daxo_app_shared::session_credentials_clone(), " \t ", DeviceAction::Block));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "device uuid is empty");
  EXPECT_TRUE(standin.calls().empty());

  struct Case {
    DeviceAction action;
    RObj reply;
    std::string message;
  };
  // A failure without a service text must fall back to the translated default. The copy below
  // changes the operation name to match its own request and adds a text, which then replaces the
  // default.
  RObj silent;
  silent.req = "EAAPI_BlockDevice";
  silent.p1 = "Fail";
  RObj worded = silent;
  worded.req = "EAAPI_RevokeDevice";
  worded.p2 = "device not found";
  // Marked as a success with a readable device, so the operation name is the only reason to refuse
  // it.
  RObj other_operation;
  other_operation.req = "EAAPI_ListDevices";
  other_operation.p1 = "Success";
  other_operation.p3 = {R"({"device_id":"dev"})"};
  // Kept out of the table because its error ends in the JSON reader's own words, so only the
  // beginning can be compared.
  RObj unreadable;
  unreadable.req = "EAAPI_UnblockDevice";
  unreadable.p1 = "Success";
  unreadable.p3 = {"{not json"};
  Case cases[] = {
      {DeviceAction::Block, silent,
       "EAAPI_BlockDevice failed: " + std::string(ui_text(kDeviceActionFallback))},
      {DeviceAction::Revoke, worded, "EAAPI_RevokeDevice failed: device not found"},
      // The identity road itself refuses a reply for another operation.
      {DeviceAction::Unblock, other_operation, "Identity returned a response for another operation"},
  };
  for (Case& c : cases) {
    const std::string operation(device_action_operation(c.action));
    standin.push_reply(operation, ServiceReply::envelope(c.reply));
    auto result = run(run_device_action(daxo_app_shared::session_credentials_clone(), "dev", c.action));
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error().to_string(), c.message);
  }
  standin.push_reply("EAAPI_UnblockDevice", ServiceReply::envelope(unreadable));
  auto result =
      run(run_device_action(daxo_app_shared::session_credentials_clone(), "dev", DeviceAction::Unblock));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string().rfind("failed to decode EAAPI device JSON: ", 0), 0u);
  // None of the failures above ended the session, including the failed block and revoke.
  EXPECT_TRUE(signed_in());
}

TEST_F(DeviceActionTest, TheTaskDeliversThePageRecordWithItsResult) {
  sign_in(ready_checkpoint(), kThisDevice);
  serve("EAAPI_UnblockDevice", R"({"device_id":"dev-3","device_state":"active"})");
  auto slot = make_client_task_slot<DeviceActionResult<std::string>>();
  ASSERT_TRUE(device_action_task<std::string>(slot, "Unblocking",
                                              daxo_app_shared::session_credentials_clone(), "dev-3",
                                              DeviceAction::Unblock, "row 3")
                  .ok());
  ASSERT_TRUE(wait_for_outcome(slot));
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->index(), 0u);
  // This refers into the outcome, so it must be read before the outcome is assigned again below.
  const DeviceActionResult<std::string>& done = std::get<0>(*outcome);
  EXPECT_EQ(done.record, "row 3");
  ASSERT_TRUE(done.device.has_value());
  EXPECT_EQ(done.device->device_id, "dev-3");
  EXPECT_TRUE(done.error.empty());

  // The slot takes a second task once its first outcome has been taken. Starting still succeeds
  // with a blank id: the failure arrives as the error text inside a normal result, at index 0,
  // together with the page's record.
  ASSERT_TRUE(device_action_task<std::string>(slot, "Blocking", daxo_app_shared::session_credentials_clone(),
                                              "", DeviceAction::Block, "row 4")
                  .ok());
  ASSERT_TRUE(wait_for_outcome(slot));
  outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  const DeviceActionResult<std::string>& failed = std::get<0>(*outcome);
  EXPECT_EQ(failed.record, "row 4");
  EXPECT_FALSE(failed.device.has_value());
  EXPECT_EQ(failed.error, "device uuid is empty");
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
