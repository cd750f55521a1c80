// The program's host against the local stand-in of the realtime service: the
// real identity core, realtime channel, settings store and controller in a
// temporary home. Pushes travel over "/ws" into the host's update; a theme
// change reaches the settings file; an account switch resets once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json/strict_json.hpp"
#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/realtime_channel/realtime_channel.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "host/app/app_host.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/realtime.hpp"
#include "session_cache/session_end.hpp"
#include "standin/services/realtime_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

namespace ns = daxo::quorrel_app::native_services;
using Json = json::JsonValue;
using shell::ShellCommand;
using shell::ShellCommandKind;

daxo::async::Task<daxo::Status> no_recovery() { co_return daxo::ok_status(); }
daxo::async::Task<void> no_profile_picture(zrcore::SessionCredentials, std::uint64_t) { co_return; }

std::string push(const std::string& api_code, Json payload, const std::string& event_id) {
  return Json{{"apiCode", api_code}, {"payload", std::move(payload)}, {"eventId", event_id}}.dump();
}

class HostWithStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = std::make_shared<ns::NativeServices>(*services_.services);
    bundle->realtime = ns::make_native_realtime(ns::native_runtime());
    ServiceSettings settings;
    // Every other service is a closed loopback port: nothing leaves the machine.
    settings.app_server = "http://127.0.0.1:9";
    settings.identity_server = "http://127.0.0.1:9";
    settings.media_host = "http://127.0.0.1:9";
    settings.notification_websocket = standin_.url();
    set_service_settings_for_tests(settings);

    HostConfig c;
    HostServices& s = c.services;
    // Analytics and the profile picture would reach out; they are recorded.
    s.install_analytics_upload = [this] { ++installs_["analytics"]; };
    s.install_realtime_hooks = [this] {
      ++installs_["hooks"];
      set_reconnect_notifications_hook([] { return no_recovery(); });
      set_profile_small_picture_job_hook(
          [](zrcore::SessionCredentials credentials, std::uint64_t epoch) {
            return no_profile_picture(std::move(credentials), epoch);
          });
    };
    s.install_restore_calls = [this] { ++installs_["restore_calls"]; };
    s.bind_analytics_account = [this](const std::string& key) { bound_.push_back(key); };
    s.screen_opened = [](std::string_view) {};
    s.realtime_effects = [this](const RealtimeDispatchResult& r) {
      if (r.wellbeing_dirty) ++wellbeing_syncs_;
    };
    c.page_resets.export_dialog = [this] { ++resets_; };
    host_ = std::make_unique<AppHost>(std::move(c));

    // What the runtime does at start.
    install_native_services(bundle);
    host_->install_native_services();
    host_->build_view(controller_, handles_, 1.0f);
  }

  void TearDown() override {
    {
      ClientStateLock client = lock_client_state();
      zrcore_forget_session(client);
    }
    host_.reset();
    clear_native_services();
  }

  void sign_in(const std::string& user) {
    ClientStateLock client = lock_client_state();
    ClientState& c = *client;
    c.primary_login_identifier = user + "@example.com";
    c.session_token = "session-" + user;
    c.user_uuid = user;
    c.account_email = user + "@example.com";
    c.identity_refresh_token = "refresh-" + user;
    c.vessa_identity_token = "jwt-" + user;
    c.account_state = "active";
    c.session_phase = zrcore::kSessionPhaseReady;
    // The account key of the reset is the checkpoint's user.
    zrcore::Checkpoint cp;
    cp.version = 1;
    cp.email = c.account_email;
    cp.user_uuid = user;
    cp.refresh_token = c.identity_refresh_token;
    cp.account_state = "active";
    cp.account_status = "active";
    cp.progress = zrcore::SignInProgress::Ready;
    c.checkpoint = cp;
    realtime_sync(*client);
  }

  // One runtime sync: at most two updates, rebuilding between them.
  rt::HostUpdate sync() {
    rt::HostUpdate first = host_->update(controller_, handles_, info_);
    if (!first.rebuild_view) return first;
    host_->build_view(controller_, handles_, 1.0f);
    return host_->update(controller_, handles_, info_);
  }

  // Waits on the UI wake-ups (the channel wakes the UI for each change)
  // until `done` holds.
  template <class F>
  bool wait_until(F done) {
    for (;;) {
      const std::size_t wakes = services_.waker->wakes();
      if (done()) return true;
      if (!services_.waker->wait_for_wakes(wakes + 1)) return false;
    }
  }
  bool host_wants_update() {
    return wait_until([this] { return host_->wants_update(); });
  }
  // The channel acknowledged the handshake and the client state says so.
  bool channel_authenticated() {
    return wait_until([] {
      // One lock at a time: the client state is never taken after the session state.
      const bool authenticated = lock_session_state()->state == kChannelAuthenticated;
      return authenticated && lock_client_state()->service_reachability == ServiceReachability::Online;
    });
  }

  daxo::standin::TestNativeServices services_;
  daxo::standin::RealtimeStandIn standin_;
  std::map<std::string, int> installs_;
  std::vector<std::string> bound_;
  int resets_ = 0;
  int wellbeing_syncs_ = 0;
  std::unique_ptr<AppHost> host_;
  qc::Controller controller_{qc::ViewportMetrics{800, 600, 1}};
  rt::WindowRuntimeHandles handles_;
  rt::FrameInfo info_;
};

TEST_F(HostWithStandIn, PushesOverTheChannelReachTheUpdateOnce) {
  EXPECT_EQ(installs_, (std::map<std::string, int>{{"analytics", 1}, {"hooks", 1}, {"restore_calls", 1}}));
  sync();
  EXPECT_EQ(resets_, 1);  // the first update always resets
  sign_in("user-1");
  ASSERT_TRUE(channel_authenticated());
  ASSERT_TRUE(standin_.wait_connection(0));
  sync();
  EXPECT_EQ(resets_, 2);
  EXPECT_EQ(bound_, (std::vector<std::string>{"user-1"}));
  // The reset emptied the session cache; the update then noted the new session.
  EXPECT_EQ(host_->pages().handles.session.cache->get().session_user_uuid, "user-1");
  EXPECT_FALSE(host_->pages().handles.session.cache->get().calendar_list);

  const std::uint64_t before = remote_calendar_change_count();
  const std::string own = zrcore::device_install_id();
  Json change = {{"changes", Json::array({Json{{"changeUuid", "c1"}}})}};
  Json own_change = {{"changes", Json::array({Json{{"changeUuid", "c2"}}})}, {"originClientUuid", own}};
  Json grant = {{"originClientUuid", own}};
  Json due = {{"recipientUserUuid", "user-1"}, {"deliveryMethod", "notification"}, {"localScheduleUuid", "s1"},
              {"scheduleRevision", 2}, {"eventUuid", "ev"}, {"eventTitle", "Standup"},
              {"occurrenceStartAtMs", 1'700'000'000'000}};
  standin_.push_event(0, push("VAPI_PatchEvent", change, "e1"));
  standin_.push_event(0, push("VAPI_PatchEvent", own_change, "e2"));
  standin_.push_event(0, push("VAPI_CalendarAccessGranted", grant, "g1"));
  standin_.push_event(0, push("VAPI_VeltanReminderDue", due, "r1"));
  ASSERT_TRUE(standin_.wait_acknowledged(4));
  ASSERT_TRUE(host_wants_update());
  sync();
  // The same change and reminder again: neither counts twice.
  standin_.push_event(0, push("VAPI_PatchEvent", change, "e3"));
  standin_.push_event(0, push("VAPI_VeltanReminderDue", due, "r2"));
  ASSERT_TRUE(standin_.wait_acknowledged(6));
  ASSERT_TRUE(host_wants_update());
  sync();
  // The signed-in account's header profile load, started by the first
  // update with the ready session, ends (here without a profile service)
  // and its result is taken once; then the host is idle.
  const auto& header_profile = host_->pages().handles.session.header_profile;
  ASSERT_TRUE(wait_until([&] { return !shared_status_snapshot(*header_profile).in_flight; }));
  sync();
  EXPECT_FALSE(host_->wants_update());

  EXPECT_EQ(remote_calendar_change_count(), before + 1);
  EXPECT_TRUE(host_->take_notification_count_refresh());
  EXPECT_TRUE(host_->notification_list_refresh()->load());
  {
    std::lock_guard g(host_->due_reminder_queue()->lock);
    ASSERT_EQ(host_->due_reminder_queue()->alerts.size(), 1u);
    EXPECT_EQ(host_->due_reminder_queue()->alerts.front().reminder_key, "s1:2");
  }
}

// The wellbeing service's push to sync travels over the channel to the
// wellbeing pages' effect once; the same event again is not a second sync.
TEST_F(HostWithStandIn, AWellbeingSyncPushReachesTheWellbeingEffectOnce) {
  sync();
  sign_in("user-1");
  ASSERT_TRUE(channel_authenticated());
  ASSERT_TRUE(standin_.wait_connection(0));
  sync();
  EXPECT_EQ(wellbeing_syncs_, 0);
  standin_.push_event(0, push("VAPI_WellbeingSyncDirty", Json::object(), "w1"));
  standin_.push_event(0, push("VAPI_WellbeingSyncDirty", Json::object(), "w1"));
  ASSERT_TRUE(standin_.wait_acknowledged(2));
  ASSERT_TRUE(host_wants_update());
  sync();
  EXPECT_EQ(wellbeing_syncs_, 1);
  standin_.push_event(0, push("VAPI_WellbeingSyncDirty", Json::object(), "w2"));
  ASSERT_TRUE(standin_.wait_acknowledged(3));
  ASSERT_TRUE(host_wants_update());
  sync();
  EXPECT_EQ(wellbeing_syncs_, 2);
}

TEST_F(HostWithStandIn, ThemeChangeIsStoredAndAnAccountSwitchResetsOnce) {
  sign_in("user-a");
  sync();
  EXPECT_EQ(host_->shell()->state.page, ShellPage::CalendarMonth);  // the first start's landing page
  shell::post_shell_command(host_->shell(), ShellCommand::with_byte(ShellCommandKind::SetTheme, 2));
  rt::HostUpdate first = host_->update(controller_, handles_, info_);
  EXPECT_TRUE(first.rebuild_view);
  EXPECT_EQ(first.dark, 1);
  host_->build_view(controller_, handles_, 1.0f);
  EXPECT_FALSE(host_->update(controller_, handles_, info_).rebuild_view);
  reset_local_settings_cache_for_tests();
  EXPECT_EQ(local_settings().theme, AppTheme::GraphiteDark);

  const int resets = resets_;
  host_->pages().handles.calendar_visibility->set(CalendarVisibility{"user-a", {{"cal-a", true}}});
  sign_in("user-b");
  shell::post_shell_command(host_->shell(), ShellCommand::navigate_to(ShellPage::Settings));
  sync();
  EXPECT_EQ(resets_, resets + 1);
  EXPECT_NE(host_->shell()->state.page, ShellPage::Settings);  // that update's commands are dropped
  EXPECT_TRUE(host_->pages().handles.calendar_visibility->get().owner.empty());
  sync();
  EXPECT_EQ(resets_, resets + 1);

  // Suspending writes the checkpoint to the secure storage and leaves the
  // client inactive.
  host_->on_suspend();
  daxo::Result<std::optional<zrcore::Checkpoint>> stored = zrcore::checkpoint_from_store();
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored.value().has_value());
  EXPECT_EQ(stored.value()->user_uuid, "user-b");
  EXPECT_TRUE(lock_session_state()->inactive);
  host_->on_resume();
  EXPECT_FALSE(lock_session_state()->inactive);
}

}  // namespace
}  // namespace daxo_app_shared::host
