// Test support: a wellbeing controller with its real slots, store and outbox
// (a temp home) on the wellbeing stand-in, seeded with settings and two
// habits, and a loop that runs the controller's cycle until it settles.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "core/wellbeing/tests/wellbeing_test_session.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing::testing {

inline const WellbeingInstant kCycleNow = WellbeingInstant{} + std::chrono::hours(1000);
inline constexpr std::int64_t kCycleWall = 1715730000000;  // 2024-05-14 23:40 UTC

// Both clocks handed to the controller return constants, so no time passes for it between cycles,
// however long a test really takes. Tests derive from this and call settle() after each change
// they want carried through.
class WellbeingCycleFixture : public WellbeingTestSession {
 protected:
  void SetUp() override {
    WellbeingTestSession::SetUp();
    set_wellbeing_gate_spacing(std::chrono::milliseconds(0));
    wellbeing.set_server_now_ms(kCycleWall);
    home = test.home->path().string();
    auto services = std::make_shared<WellbeingControllerServices>();
    services->clocks = WellbeingClocks{[] { return kCycleNow; }, [] { return kCycleWall; }};
    // Asks the session again at each call, so a test that changes the credentials is seen by the
    // next one; an empty user uuid is reported as no session.
    services->session = [this]() -> std::optional<zrcore::SessionCredentials> {
      zrcore::SessionCredentials c = session_credentials_clone();
      if (c.user_uuid.empty()) return std::nullopt;
      return c;
    };
    // The home by value: a task still running after its test reads no freed
    // fixture.
    services->environment = [home = home](const char* name) -> std::optional<std::string> {
      // Every other variable reads as unset, so the machine's own environment does not reach the
      // controller through here.
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    handles.services = services;
    seed();
  }

  void seed() {
    const std::string rev(64, 'a');
    wellbeing.put_record(user, {"settings", settings_uuid, 1, rev, false,
                                R"({"categories":[],"habit_order":[],"notification_privacy":"full",)"
                                R"("quiet_hours":{"enabled":false,"end":"07:00","start":"22:00"},)"
                                R"("time_zone":"UTC","version":1,"view":"today","week_start":1})",
                                "", ""});
    for (int i = 0; i < 2; ++i) {
      // The last digit is i + 1, so i = 0 pairs habit ...0001 with policy ...0001. One digit
      // completes the uuid, which holds for at most nine habits.
      const std::string habit = "aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(i + 1);
      const std::string policy = "bbbbbbbb-0000-4000-8000-00000000000" + std::to_string(i + 1);
      Habit h;
      h.uuid = habit;
      h.title = "Habit " + std::to_string(i + 1);
      h.start_date = "2024-01-01";
      h.version = 1;
      std::string body;
      json::write_json_value(body, habit_to_json(h));
      wellbeing.put_record(user, {"habit", habit, 1, rev, false, body, "", ""});
      Policy p = policy_starting_values();
      p.uuid = policy;
      p.habit_uuid = habit;
      p.effective_from = "2024-01-01";
      p.time_zone = "UTC";
      p.version = 1;
      // The string still holds the habit's JSON, so it is emptied before the policy goes in.
      body.clear();
      json::write_json_value(body, policy_to_json(p));
      // The policy names its habit twice, in its body and in the record's parent field, and both
      // must match.
      wellbeing.put_record(user, {"policy", policy, 1, rev, false, body, habit, ""});
    }
  }

  // Runs cycles until nothing is in flight and a cycle starts nothing.
  void settle() {
    // A cycle that moves a generation counter, say from a sum of 5 to 6, never ends the loop, even
    // if its task has already finished: another cycle must first take the outcome and start
    // nothing itself.
    for (int round = 0; round < 2000; ++round) {
      const std::uint64_t before = handles.sync->current_generation() + handles.outbox->current_generation() +
                                   handles.store->current_generation();
      wellbeing_page_controller(handles);
      const std::uint64_t after = handles.sync->current_generation() + handles.outbox->current_generation() +
                                  handles.store->current_generation();
      // One waiting outcome ends the wait even while other tasks run, since the next cycle can
      // take it.
      for (int wait = 0; wait < 10'000 && (wellbeing_tasks_busy(handles) && !any_outcome()); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (before == after && !wellbeing_tasks_busy(handles) && !any_outcome()) return;
    }
    // FAIL returns from settle() only; the calling test goes on unless it checks for a fatal
    // failure.
    FAIL() << "the cycle did not settle";
  }
  bool any_outcome() const {
    return handles.sync->has_outcome() || handles.outbox->has_outcome() || handles.store->has_outcome();
  }

  const std::string settings_uuid = "ffffffff-0000-4000-8000-000000000001";
  std::string home;
  WellbeingPageHandles handles;
};

}  // namespace daxo_app_shared::wellbeing::testing
