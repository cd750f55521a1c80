// The month view drawn from a real controller's published frame through the
// whole frame path, on lavapipe (Vulkan) and llvmpipe (GLES), and compared
// with goldens: light and dark with bars, a "+n more" cue at 64 px rows, a
// focus caught mid-transition with the star, and a range drawn with dots and
// with the super-pink sprites. DAXO_UPDATE_GOLDENS=1 rewrites the Vulkan
// goldens; the GL drawing is compared with them too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "appthemes/app_themes.hpp"
#include "golden_support/golden_support.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_golden.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
namespace themes = daxo_app_shared::appthemes;

// The 26 px left over above the grid hold the weekday header; month_frame subtracts the same 26 px
// when it works out where to press.
constexpr std::uint32_t kW = 700, kH = 410;  // a 384 px grid: six 64 px rows
const Day kMar01 = *qt::days_from_civil(2026, 3, 1);
const std::string kGoldens = std::string(DAXO_MONTH_VIEW_GOLDENS) + "/";

using testing_rows::utc_ms;

// Puts every event in calendar c; an event for another calendar has to have its row changed
// afterwards.
EventRow event(const std::string& id, const std::string& title, std::int64_t start, std::int64_t end,
               bool all_day = false) {
  return testing_rows::event(id, start, end, "c", title, all_day);
}

// A star drawn for the tests: five points, turning a little every frame.
class TestStarFrames : public StarFrameSource {
 public:
  // Builds a size's frames on the first request and hands out the same shared set from then on.
  // The slot is a reference into a std::map, so it stays valid while the frames are drawn.
  std::shared_ptr<const StarFrames> lottie_frames_for_size(std::uint32_t w, std::uint32_t h) override {
    auto& slot = cache_[{w, h}];
    if (slot) return slot;
    auto frames = std::make_shared<StarFrames>();
    frames->frame_rate = 60.0f;
    frames->first_frame = 0;
    frames->last_frame = 106;
    // Both ends count, so there are 107 images. At 0.03 radians a step the last one is turned by
    // 3.18 radians, about half a circle.
    for (int f = 0; f <= 106; ++f) {
      auto image = std::make_shared<qc::DecodedImage>();
      image->id = qc::next_image_id();
      image->width = w;
      image->height = h;
      image->rgba.assign(std::size_t{w} * h * 4, 0);
      const float turn = 0.03f * static_cast<float>(f);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          // Samples the pixel centre on a scale from -0.5 to 0.5, so the star keeps its
          // proportions whatever the requested size.
          const float dx = (x + 0.5f) / w - 0.5f, dy = (y + 0.5f) / h - 0.5f;
          const float r = std::hypot(dx, dy), a = std::atan2(dy, dx) + turn;
          // The outline's radius swings between 0.10 and 0.46, with five peaks per turn. It stays
          // below 0.5, so no tip is cut off by the image border.
          const float edge = 0.28f + 0.18f * std::cos(5.0f * a);
          const std::uint8_t v = r < edge ? 255 : 0;
          const std::size_t i = (std::size_t{y} * w + x) * 4;
          // Pixels are either fully opaque (255, 204, 51) or all zero. With no partial alpha,
          // premultiplied and straight colour are the same bytes here.
          image->rgba[i] = v;
          image->rgba[i + 1] = static_cast<std::uint8_t>(v * 0.8f);
          image->rgba[i + 2] = static_cast<std::uint8_t>(v * 0.2f);
          image->rgba[i + 3] = v;
        }
      }
      frames->frames.push_back(std::move(image));
    }
    slot = frames;
    return slot;
  }

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const StarFrames>> cache_;
};

// The two range scenes go through the same gestures and differ only in the theme published for
// them.
enum class Scene { Light, Dark, Focus, RangeDots, RangeSprites };

// The name serves twice: as the golden's file name and, with its dashes replaced, as the test's
// suffix.
struct SceneSetup {
  const char* name;
  Scene scene;
};

// Builds a new store, state and controller for the scene, plays its input and returns the last
// frame. The controller is destroyed on return, so the frame is drawn without it.
qc::PublishedFrame month_frame(Scene scene) {
  const bool dark = scene == Scene::Dark;
  if (scene == Scene::RangeSprites) {
    themes::publish_theme_snapshot(themes::theme_snapshot_for(daxo_app_shared::AppTheme::SuperPink), 0);
  } else {
    themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(), dark);
  }
  // Static, so it starts at 100 s once per process and a later scene continues from where the
  // previous one stopped. Scenes may therefore rely on elapsed time only, not on absolute
  // instants.
  static ManualClock clock(qc::Instant{100, 0});
  CalendarStore store;
  calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner", "#1E88E5"),
                                       testing_rows::calendar("d", "owner", "#E53935")});
  const Day wed = kMar01 + 10;  // 11 March
  calendar_store_upsert_event_row(store, event("1", "Offsite", utc_ms(kMar01 + 8, 0), utc_ms(kMar01 + 11, 0), true));
  calendar_store_upsert_event_row(store, event("2", "Conference", utc_ms(kMar01 + 13, 9), utc_ms(kMar01 + 17, 17)));
  // Dentist, Lunch and Review fall on 11 March, which Offsite covers too, so four events compete
  // for one 64 px row.
  calendar_store_upsert_event_row(store, event("3", "Dentist", utc_ms(wed, 8), utc_ms(wed, 9)));
  calendar_store_upsert_event_row(store, event("4", "Lunch", utc_ms(wed, 12), utc_ms(wed, 13)));
  EventRow review = event("5", "Review", utc_ms(wed, 15), utc_ms(wed, 16));
  // Moves the event to the second calendar, so that one bar takes its colour from there.
  review[1] = "d";
  calendar_store_upsert_event_row(store, review);
  calendar_store_upsert_event_row(store, event("6", "Gym", utc_ms(kMar01 + 3, 18), utc_ms(kMar01 + 3, 19)));

  MonthViewStateHandle state = make_month_view_state(clock.clock());
  // Without this month_view_pointer_down refuses every press and the range scenes would have no
  // long press.
  month_view_set_range_enabled(*state, true);
  MonthViewOptions o;
  o.state = state;
  o.store = store;
  o.selected_date = kMar01;
  o.selected_day = kMar01 + 12;
  o.zoom_mode = scene == Scene::Focus;
  o.clock = clock.clock();
  // A fixed time keeps the highlighted day independent of the date on which the test runs.
  o.wall_clock_ms = [] { return utc_ms(kMar01 + 9, 12); };  // today: 10 March
  if (scene == Scene::Focus) {
    o.star_day = kMar01 + 16;
    o.star_anim_start = clock.now();
    o.star_frames = std::make_shared<TestStarFrames>();
  }
  qc::Controller c{qc::ViewportMetrics{float(kW), float(kH), 1.0f}};
  // The rectangle is centred on the origin and two units wide and high, which is the whole window
  // in normalized coordinates.
  const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{},
                                                       std::make_unique<QuorrelCalendar>(std::move(o)));
  // Read after the scene's theme was published, so the background matches the widget's colours.
  const themes::ThemeSnapshot theme = themes::current_theme();
  const std::array<float, 4> clear{theme.surface.r, theme.surface.g, theme.surface.b, 1};
  auto publish = [&] {
    qc::controller_advance_frame(c, clock.now());
    qc::PublishedFrame out;
    qc::publish_scene(out, nullptr, c, clock.now(), clear);
    return out;
  };
  // This frame is thrown away. It lets the widget be placed and painted once, before any input
  // refers to its cells.
  publish();
  // In normalized units the window is 2 high with y pointing up: a row is 128/410 = 0.312 and the
  // grid's top edge lies at 0.873.
  const float row = 2.0f * 64.0f / kH, top = 1.0f - 2.0f * 26.0f / kH;
  // Aims at the column's middle and 0.7 of the way down the row, about 45 px. Row 0 is the week
  // from Monday 23 February, so cell(1, 4) is Friday 6 March, near (0.286, 0.342).
  auto cell = [&](int r, int col) { return qc::Vec2{-1.0f + (col + 0.5f) * 2.0f / 7.0f, top - (r + 0.7f) * row}; };
  if (scene == Scene::Focus) {
    // Move the focus from Friday 13 to Wednesday 25 March and catch the
    // collapse and the growth at 90 ms.
    qc::controller_activate_widget_at(c, id, cell(4, 2));
    clock.advance_millis(90.0);
  }
  if (scene == Scene::RangeDots || scene == Scene::RangeSprites) {
    // Long-press Friday 6 March, then drag the end handle to Tuesday 17 March.
    qc::controller_dispatch_pointer_down(c, cell(1, 4), 0);
    // Longer than the 550 ms that month_view_promote_long_press asks for, so the press becomes a
    // range holding 6 March alone.
    clock.advance_millis(600.0);
    // The handles are looked up below from what this paint leaves in the state, so it has to come
    // after the long press and before the lookup.
    publish();
    qc::controller_dispatch_mouse_up(c, cell(1, 4), 0);
    const auto end = state->with([](MonthViewStateData& d) { return d.end_handle_rect; });
    // Takes the last hit target for the end handle, so this scene depends on the order in which
    // the targets are listed.
    const auto handle = state->with([](MonthViewStateData& d) { return d.range_targets.back().rect.center; });
    EXPECT_TRUE(end.has_value());
    qc::controller_dispatch_pointer_down(c, handle, 0);
    // The press stores the gap between the handle's centre and the pointer as the drag offset.
    // Shifting the destination by the opposite gap brings pointer plus offset exactly onto cell(3,
    // 1).
    const qc::Vec2 to{cell(3, 1).x + handle.x - end->center.x, cell(3, 1).y + handle.y - end->center.y};
    // A step of 0.05 units is about 10 px, beyond the 4 px at which a press on a handle starts to
    // count as a drag.
    qc::controller_dispatch_pointer_move(c, {handle.x, handle.y - 0.05f});
    qc::controller_dispatch_pointer_move(c, to);
    qc::controller_dispatch_mouse_up(c, to, 0);
    clock.advance_millis(500.0);  // past the intro
  }
  qc::controller_invalidate_widget(c, id);
  return publish();
}

std::vector<std::uint8_t> draw(gpu::BackendChoice backend, const qc::PublishedFrame& published) {
  return testing_golden::draw_published(backend, published, kW, kH);
}

class MonthViewGolden : public testing::TestWithParam<SceneSetup> {};

TEST_P(MonthViewGolden, MatchesOnVulkanAndGles) {
  const SceneSetup setup = GetParam();
  // One published frame feeds both backends, so a difference between the drawings comes from
  // rendering and not from the scene.
  const qc::PublishedFrame published = month_frame(setup.scene);
  const std::string path = kGoldens + setup.name + ".png";
  const auto vulkan = draw(gpu::BackendChoice::Vulkan, published);
  ASSERT_EQ(vulkan.size(), std::size_t{kW} * kH * 4);
  // Runs before the comparisons, so in an update run both drawings are measured against the file
  // just written.
  if (std::getenv("DAXO_UPDATE_GOLDENS")) {
    ASSERT_TRUE(golden::write_png_rgba(path, kW, kH, vulkan));
  }
  EXPECT_EQ(golden::compare_with_golden("month-view vulkan", path, kW, kH, vulkan), 0);
  const auto gl = draw(gpu::BackendChoice::Gl, published);
  ASSERT_EQ(gl.size(), std::size_t{kW} * kH * 4);
  // The variable's value is a path prefix; the scene's name and "-gl.png" are appended to it.
  if (const char* out = std::getenv("DAXO_MONTH_VIEW_PNG")) {
    golden::write_png_rgba(std::string(out) + "-" + setup.name + "-gl.png", kW, kH, gl);
  }
  EXPECT_EQ(golden::compare_with_golden("month-view gl", path, kW, kH, gl), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, MonthViewGolden,
                         testing::Values(SceneSetup{"month-light", Scene::Light},
                                         SceneSetup{"month-dark", Scene::Dark},
                                         SceneSetup{"month-focus-star", Scene::Focus},
                                         SceneSetup{"month-range-dots", Scene::RangeDots},
                                         SceneSetup{"month-range-sprites", Scene::RangeSprites}),
                         [](const testing::TestParamInfo<SceneSetup>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names: month-range-dots becomes month_range_dots.
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
