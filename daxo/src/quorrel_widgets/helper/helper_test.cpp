/*
 * Checks help lookup and the help button built on it, using a registry whose preferred language
 * has no translation. The first test calls the lookup alone. The second mounts a button in a
 * controller and follows one activation through the button to the presenter. The third paints a
 * button that was never mounted.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/helper/helper.hpp"

namespace daxo::quorrel_widgets::quorrel_helper {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;

constexpr float kPx = 2.0f / 1024.0f;

HelpRegistryState registry_with(std::optional<std::string> fallback) {
  HelpRegistryState r;
  // No topic has a "fr" translation, so every lookup has to go past the preferred language.
  r.language = "fr";
  r.fallback_language = std::move(fallback);
  HelpTopic t;
  t.title = "Reminders";
  t.translations["ru"] = {"ru text", std::nullopt};
  t.translations["en"] = {"en text", "more"};
  t.translations["de"] = {"de text", std::nullopt};
  r.topics["reminders"] = t;
  r.topics["empty"] = HelpTopic{"Nothing", {}};
  return r;
}

TEST(HelperButton, LanguageFallbackAndFirstKey) {
  // The expected "de" is the lowest of the keys "de", "en" and "ru", though it was inserted last.
  // A fallback without a translation, "it", ends there just as having no fallback does.
  struct Case {
    std::optional<std::string> fallback;
    std::string language;
  } cases[] = {{"en", "en"}, {std::nullopt, "de"}, {"it", "de"}};
  for (const auto& cs : cases) {
    const auto c = help_lookup(registry_with(cs.fallback), "reminders");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->language, cs.language);
    EXPECT_EQ(c->title, "Reminders");
  }
  // A topic with a title but no translations gives no content, the same as a missing topic.
  EXPECT_FALSE(help_lookup(registry_with(std::nullopt), "empty"));
  EXPECT_FALSE(help_lookup(registry_with(std::nullopt), "unknown"));
}

TEST(HelperButton, ActivationPresentsOnceWithTheRegistryReleased) {
  Controller c{kMetrics};
  const WidgetId root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
  HelpRegistry reg(registry_with("en"));
  std::vector<HelpContent> shown;
  // The presenter takes a mutable borrow of its own, which checks that the activation holds none
  // while it calls.
  reg.borrow_mut()->presenter = std::make_shared<std::function<void(const HelpContent&)>>([&](const HelpContent& h) {
    shown.push_back(h);
    reg.borrow_mut()->language = "de";  // free to change while presenting
  });
  const LayoutRect frame{{0.3f, 0.3f}, {20 * kPx, 20 * kPx}};
  auto [id, w] = mount(c, root, frame, std::make_unique<QuorrelHelperButton>("reminders", reg));
  controller_flush_layout(c);
  EXPECT_TRUE(controller_activate_widget_at(c, id, frame.center));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (HelpContent{"Reminders", "en", "en text", "more"}));
  // Just outside: not handled, flags untouched.
  w->press.hovered = true;
  // The frame is 20 pixels wide, so a point 11 pixels from the centre lies past its half width of
  // 10.
  EXPECT_FALSE(w->on_activate({11 * kPx, 0}, {{0, 0}, frame.size}, kMetrics));
  EXPECT_TRUE(w->press.hovered);
  // An unknown topic still counts as handled.
  w->topic = "unknown";
  EXPECT_TRUE(w->on_activate({0, 0}, {{0, 0}, frame.size}, kMetrics));
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(w->preferred_width(kMetrics), 20.0f);
  EXPECT_EQ(w->cursor_at({0, 0}, {{0, 0}, frame.size}, kMetrics), 1);
}

TEST(HelperButton, TintsOverTheSurfaceUnderTheIconAndIconColours) {
  HelpRegistry reg(registry_with(std::nullopt));
  QuorrelHelperButton b("reminders", reg);
  b.icon_colour = 0xFF0000FFu;
  b.hover_icon_colour = 0xFF00FF00u;
  b.press.pressed = true;
  EXPECT_EQ(b.icon_colour_in_force(), 0xFF00FF00u);  // pressed without its own colour: the hover colour
  b.press.hovered = true;
  b.hover_tint = {1, 0, 0, 0.5f};
  b.pressed_tint = {0, 1, 0, 0.5f};
  const auto list = b.paint({{0, 0}, {20 * kPx, 20 * kPx}}, kMetrics);
  ASSERT_EQ(list.images.size(), 1u);  // the icon, drawn after the boxes of the span
  EXPECT_NEAR(list.images[0].size[0], 12 * kPx, 1e-6f);
  std::size_t tints = 0;
  // Hover and press are set together, and both tints must be drawn: neither replaces the other.
  for (const auto& r : list.rects) tints += (r.fill == b.hover_tint || r.fill == b.pressed_tint) ? 1 : 0;
  EXPECT_EQ(tints, 2u);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_helper
