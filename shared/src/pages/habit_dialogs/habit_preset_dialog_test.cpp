#include "pages/habit_dialogs/habit_preset_dialog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "local_settings/local_settings.hpp"
#include "pages/habit_dialogs/habit_create_dialog.hpp"
#include "pages/habit_dialogs/promo_art.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_promo.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = wellbeing;
namespace qw = daxo::quorrel_widgets;
using Promo = qw::wellbeing::promo_button::QuorrelWellbeingPromoButton;

// Whether the request body (its parameters are one JSON text inside the
// call's array) holds `part` of the parameters.
bool sent_holds(const std::string& body, std::string part) {
  std::string escaped;
  for (char ch : part) {
    if (ch == '"') escaped += '\\';
    escaped += ch;
  }
  return body.find(escaped) != std::string::npos;
}

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

TEST(HabitPresetArt, EachPictureIsAn8BitRgbPngOf960By260DecodedOnceAndShared) {
  const std::pair<PromoArt, const char*> cases[] = {{PROMO_ART_QUIT_SMOKING, "bundled quit smoking promo PNG"},
                                                    {PROMO_ART_EXERCISE, "bundled exercise promo PNG"},
                                                    {PROMO_ART_SLEEP, "bundled sleep promo PNG"}};
  std::vector<std::size_t> sizes;
  for (const auto& [art, message] : cases) {
    const std::span<const std::uint8_t> png = promo_art_png(art);
    ASSERT_GT(png.size(), 33u);
    sizes.push_back(png.size());
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(big_endian(png.data() + 16), kPromoArtWidth);
    EXPECT_EQ(big_endian(png.data() + 20), kPromoArtHeight);
    EXPECT_EQ(png[24], 8) << "8 bits a channel";
    EXPECT_EQ(png[25], 2) << "RGB without alpha";
    EXPECT_EQ(promo_art_failure_message(art), message);
  }
  // Decoded on the first use from any thread, then the same record for all.
  std::vector<std::shared_ptr<const daxo::quorrel_controller::DecodedImage>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = promo_art_image(static_cast<PromoArt>(i % 3)); });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], promo_art_image(static_cast<PromoArt>(i % 3)));
    EXPECT_EQ(seen[i]->width, kPromoArtWidth);
    EXPECT_EQ(seen[i]->height, kPromoArtHeight);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(sizes[0], sizes[1]);
}

// The dialog on the real kit, outbox, controller and stand-in, with a real
// controller and overlay runtime.
class HabitPresetOnTheService : public wb::testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    settle();
  }
  void TearDown() override {
    (void)update_local_settings(AppLanguage::En);
    WellbeingCycleFixture::TearDown();
  }

  void open(std::optional<std::string> local_zone = std::nullopt) {
    dialog = open_habit_preset_dialog(overlays, handles, std::move(local_zone), {});
    ASSERT_NE(dialog, nullptr);
    id = **dialog->overlay;
    pass();
  }
  void pass() {
    for (int i = 0; i < 3; ++i) {
      ov::overlay_runtime_frame_pass(overlays, *c);
      qc::controller_flush_layout(*c);
    }
  }
  // Passes until `done` or the outbox has had ample time.
  void pass_until(const std::function<bool()>& done) {
    for (int i = 0; i < 10'000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pass();
    }
  }
  std::vector<qc::WidgetId> rows() { return qc::controller_copy_child_ids(*c, dialog->list); }
  Promo* promo(std::size_t index) { return dynamic_cast<Promo*>(c->node(rows().at(index))->widget.get()); }

  // Replaces the cached settings record's zone and version, and the
  // service clock of the last sync.
  void set_view(const std::string& zone, int version, std::int64_t server_now_ms) {
    std::lock_guard guard(handles.controller->lock);
    wb::store::WellbeingCache& cache = handles.controller->state.cache;
    wb::store::RecordMap& records = wb::store::unique_map(cache.records);
    records.at({"settings", settings_uuid}).body =
        R"({"categories":[],"habit_order":[],"notification_privacy":"full",)"
        R"("quiet_hours":{"enabled":false,"end":"07:00","start":"22:00"},"time_zone":")" +
        zone + R"(","version":)" + std::to_string(version) + R"(,"view":"today","week_start":1})";
    cache.server_now_ms = server_now_ms;
  }
  std::string last_sent() {
    const auto sent = standin.calls_of("VAPI_CreateWellbeingHabit");
    return sent.empty() ? std::string() : sent.back().http.body;
  }
  std::size_t journal_entries() {
    std::lock_guard guard(handles.controller->lock);
    const auto& j = handles.controller->state.journal;
    return j ? j->pending.size() : 0;
  }

  std::unique_ptr<qc::Controller> c = std::make_unique<qc::Controller>(qc::ViewportMetrics{900, 1600, 1});
  ov::OverlayHandles overlays = ov::app_runtime_new();
  ov::OverlayId id{};
  std::shared_ptr<HabitPresetDialog> dialog;
};

TEST_F(HabitPresetOnTheService, ExerciseTappedTwiceSendsOneQuotaHabitAndTheDialogClosesOnceRecorded) {
  open();
  ASSERT_TRUE(ov::overlay_is_open(overlays, id));
  ASSERT_EQ(rows().size(), 4u);
  const char* titles[] = {"Quit Smoking", "Exercise", "Sleep"};
  const std::array<std::uint8_t, 2> layouts[] = {{2, 0}, {3, 0}, {2, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_NE(promo(i), nullptr);
    EXPECT_EQ(promo(i)->promo_label, titles[i]);
    EXPECT_EQ(promo(i)->label_layout, layouts[i]);
    EXPECT_EQ(promo(i)->art, promo_art_image(habit_presets()[i].art));
    const qc::LayoutRect frame = c->node(rows()[i])->frame;
    const float width_px = c->node(dialog->list)->frame.size.x * 900 / 2;
    EXPECT_NEAR(frame.size.y * 1600 / 2, std::round(width_px * 260 / 960), 0.5f) << "as tall as the picture at that width";
    EXPECT_NEAR(frame.size.x, c->node(dialog->list)->frame.size.x, 1e-4f) << "the picture fills the width";
  }
  auto* custom = dynamic_cast<qw::quorrel_button::QuorrelButton*>(c->node(rows()[3])->widget.get());
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->label, "Add a custom habit");

  const std::weak_ptr<HabitPresetDialog> kept_by_runtime = dialog;
  dialog.reset();
  pass();
  dialog = kept_by_runtime.lock();
  ASSERT_NE(dialog, nullptr) << "the dialog died with the opener's handle";

  // The server's date of the last sync, not the device's: a day later.
  set_view("UTC", 1, wb::testing::kCycleWall + 24 * 3600 * 1000);
  promo(1)->on_tap();
  ASSERT_TRUE(dialog->preset_pending_operation->has_value());
  const std::string operation = **dialog->preset_pending_operation;
  EXPECT_FALSE(dialog->actions_enabled->get()) << "Cancel does nothing while the creation is outstanding";
  promo(1)->on_tap();
  promo(0)->on_tap();
  EXPECT_EQ(**dialog->preset_pending_operation, operation);
  // Read before the next pass: that pass may already close the dialog,
  // since the outbox records the creation on its own thread.
  custom->on_click({}, {});
  EXPECT_TRUE(ov::overlay_is_open(overlays, id)) << "the custom form waits for the creation";
  EXPECT_EQ(**dialog->preset_pending_operation, operation);
  pass();

  pass_until([&] { return !ov::overlay_is_open(overlays, id); });
  EXPECT_FALSE(ov::overlay_is_open(overlays, id)) << "closed once the outbox recorded the habit";
  EXPECT_TRUE(dialog->actions_enabled->get());
  settle();
  const auto sent = standin.calls_of("VAPI_CreateWellbeingHabit");
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].http.body;
  EXPECT_NE(body.find(operation), std::string::npos);
  EXPECT_TRUE(sent_holds(body, R"("title":"Exercise")")) << body;
  EXPECT_TRUE(sent_holds(body, R"("question":"Did you exercise today?")")) << body;
  EXPECT_TRUE(sent_holds(body, R"("start_date":"2024-05-15")")) << body;
  EXPECT_TRUE(sent_holds(body, R"("goal":{"comparator":"at_least","expected":false,"maximum":"","value":"3"})"))
      << body;
  EXPECT_TRUE(sent_holds(body, R"("day_goal":{"comparator":"boolean","expected":true,"maximum":"","value":""})"))
      << body;
  EXPECT_TRUE(sent_holds(body, R"("metric":"successful_days")")) << body;
  EXPECT_TRUE(sent_holds(body, R"("period":"week")")) << body;
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  // The habit shows once the flush's reply is merged.
  std::lock_guard guard(handles.controller->lock);
  std::size_t exercise = 0;
  for (const auto& [key, record] : *handles.controller->state.cache.records) {
    if (key.first == "habit" && record.body.find("\"title\":\"Exercise\"") != std::string::npos) ++exercise;
  }
  EXPECT_EQ(exercise, 1u);
}

TEST_F(HabitPresetOnTheService, TheZoneAndDateFollowTheSettingsTheDeviceZoneAndTheServiceClock) {
  constexpr std::int64_t wall = wb::testing::kCycleWall;  // 2024-05-14 23:40 UTC
  const struct {
    const char* name;
    const char* settings_zone;
    int version;
    std::optional<std::string> device_zone;
    std::int64_t server_now_ms;
    const char* zone;  // or the failure
    const char* date;
  } cases[] = {
      {"saved settings keep their zone", "Asia/Tokyo", 1, "America/Los_Angeles", wall, "Asia/Tokyo", "2024-05-15"},
      {"unsaved settings take the device zone", "Asia/Tokyo", 0, "America/Los_Angeles", wall, "America/Los_Angeles",
       "2024-05-14"},
      {"unsaved settings without a device zone", "Asia/Tokyo", 0, std::nullopt, wall, "Asia/Tokyo", "2024-05-15"},
      {"an unknown zone fails even unsaved", "Mars/Olympus", 0, "UTC", wall, "timezone", nullptr},
      {"an unknown zone fails", "Mars/Olympus", 1, std::nullopt, wall, "timezone", nullptr},
      {"a clock beyond the dates", "UTC", 1, std::nullopt, std::numeric_limits<std::int64_t>::max(), "server clock",
       nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    open(k.device_zone);
    set_view(k.settings_zone, k.version, k.server_now_ms);
    const std::optional<std::string> failure = habit_preset_apply(*dialog, 0);
    if (k.date == nullptr) {
      EXPECT_EQ(failure, std::optional<std::string>(k.zone));
      EXPECT_FALSE(dialog->preset_pending_operation->has_value());
      EXPECT_TRUE(dialog->actions_enabled->get());
    } else {
      ASSERT_EQ(failure, std::nullopt);
      settle();
      const std::string body = last_sent();
      EXPECT_TRUE(sent_holds(body, std::string(R"("time_zone":")") + k.zone + "\"")) << body;
      EXPECT_TRUE(sent_holds(body, std::string(R"("start_date":")") + k.date + "\"")) << body;
      EXPECT_TRUE(sent_holds(body, R"("title":"Quit Smoking")")) << body;
    }
    ov::overlay_close(overlays, id);
    pass();
  }
  EXPECT_EQ(standin.calls_of("VAPI_CreateWellbeingHabit").size(), 3u);
}

TEST_F(HabitPresetOnTheService, FailuresShowTheSaveErrorAndKeepTheDialogOpen) {
  open();
  // Another change's enqueue is in flight: the outbox refuses with "busy".
  HabitPresetDialog other = *dialog;
  other.preset_pending_operation = std::make_shared<std::optional<std::string>>();
  other.actions_enabled = ov::shared_flag_new(true);
  ASSERT_EQ(habit_preset_apply(other, 2), std::nullopt);
  promo(1)->on_tap();
  pass();
  EXPECT_FALSE(dialog->preset_pending_operation->has_value());
  EXPECT_TRUE(dialog->actions_enabled->get());
  EXPECT_TRUE(ov::overlay_is_open(overlays, id));
  EXPECT_EQ(ov::overlay_stack_len(overlays), 2u) << "the save error dialog is on top";
  pass_until([&] {
    const auto state = wb::wellbeing_mutation_pending_state(handles, dialog->context, **other.preset_pending_operation);
    return !state || *state;
  });
  // Without settings nothing is sent.
  {
    std::lock_guard guard(handles.controller->lock);
    handles.controller->state.cache.settings_uuid.reset();
  }
  EXPECT_EQ(habit_preset_apply(*dialog, 0), std::optional<std::string>("settings"));
  EXPECT_EQ(journal_entries(), 1u);
}

TEST_F(HabitPresetOnTheService, TheTitleFollowsTheLanguageAtTheTapAndAnAccountChangeCloses) {
  open();
  ASSERT_TRUE(update_local_settings(AppLanguage::De).ok());
  ASSERT_EQ(habit_preset_apply(*dialog, 1), std::nullopt);
  settle();
  EXPECT_TRUE(sent_holds(last_sent(), "\"title\":\"" + std::string(translate(AppLanguage::De, TextId{19, 161})) + "\""))
      << last_sent();
  ASSERT_TRUE(update_local_settings(AppLanguage::En).ok());

  open();
  ASSERT_TRUE(ov::overlay_is_open(overlays, id));
  {
    std::lock_guard guard(handles.controller->lock);
    handles.controller->state.signin_generation += 1;
  }
  pass();
  EXPECT_FALSE(ov::overlay_is_open(overlays, id)) << "a stale context closes the dialog without a word";
  EXPECT_TRUE(dialog->actions_enabled->get());
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
