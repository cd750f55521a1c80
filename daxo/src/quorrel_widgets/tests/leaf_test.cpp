/*
 * Checks the small widgets: icon, spinner, button and check box, first by calling them directly
 * and then through a controller that routes pointer and key events. Direct tests call paint and
 * inspect the resulting list of rectangles, images, texts and vertices, whose order is part of
 * what is checked. Anything timed runs on a manual clock that moves only when a test moves it, so
 * deadlines can be compared to the nanosecond. Icons are passed as pointers and have to outlive
 * the widgets that show them. Tests with a controller mount the widget, compose the scene and only
 * then dispatch input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorrel_base/log.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/spinner/spinner.hpp"

namespace daxo::quorrel_widgets {
namespace {

using quorrel_button::QuorrelButton;
using quorrel_checkbox::QuorrelCheckbox;
using quorrel_controller::PaintList;
using quorrel_icon::QuorrelIcon;
using quorrel_spinner::QuorrelSpinner;

// 1000 × 500 are physical pixels; at scale 2 a logical size doubles before it is compared with
// them.
const ViewportMetrics kM{1000, 500, 2};

// Takes physical pixels, not logical ones: with the default metrics, 40 px is 20 logical pixels.
LayoutRect px_rect(float w, float h, const ViewportMetrics& m = kM) {
  return {{0, 0}, {w * 2 / m.width_px, h * 2 / m.height_px}};
}

// The log sink below is a lambda that captures nothing, so the lines it receives are kept in a
// function-local static.
std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}

// Collects log lines while it is in scope. The constructor drops lines left by an earlier capture,
// and the destructor turns the filter off and removes the sink, so later tests do not write here.
// The store is shared, so captures must not overlap.
struct LogCapture {
  explicit LogCapture(const char* filter) {
    captured().clear();
    log::set_filter(filter);
    log::set_sink([](std::string_view line) { captured().emplace_back(line); });
  }
  ~LogCapture() {
    log::set_filter("off");
    log::set_sink(nullptr);
  }
};

// An icon built from path commands: a closed square from 1 to 9 on a 10 × 10 canvas. It is
// allocated once and never freed, so pointers to it stay valid until the program ends.
const icons::CatalogueIcon& outline_square() {
  static const icons::CatalogueIcon* icon = new icons::CatalogueIcon(
      "outline-square", 10, 10,
      std::vector<icons::IconLayer>{{{icons::IconCommand::MoveTo, 1, 1},
                                     {icons::IconCommand::LineTo, 9, 1},
                                     {icons::IconCommand::LineTo, 9, 9},
                                     {icons::IconCommand::LineTo, 1, 9},
                                     {icons::IconCommand::Close}}});
  return *icon;
}

// The last argument marks the icon as multicoloured; the broken icon below passes false.
const icons::CatalogueIcon& multicolour_square() {
  static const icons::CatalogueIcon* icon = new icons::CatalogueIcon(
      "multi-square", 10, 10,
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#20A060"/></svg>)",
      true);
  return *icon;
}

// The SVG text is malformed on purpose, so building the icon succeeds and preparing its image at
// paint time fails.
const icons::CatalogueIcon& broken_icon() {
  static const icons::CatalogueIcon* icon = new icons::CatalogueIcon("broken", 10, 10, "<svg nope", false);
  return *icon;
}

TEST(IconWidget, SizesTintsAndFailures) {
  const auto& tick = icons::builtin_icon("quorrelcheckbox-smalltick");
  QuorrelIcon icon(&tick, {0x22, 0x2A, 0x36, 0x80});
  EXPECT_EQ(icon.type_name(), "daxo::quorrel_widgets::quorrel_icon::QuorrelIcon");
  icon.size_mode = 1;
  icon.size = 24;
  // Fixed 24 at scale 2 in 30 × 100 physical pixels: 30 × 48.
  PaintList list = icon.paint(px_rect(30, 100), kM);
  ASSERT_EQ(list.images.size(), 1u);
  const auto& img = list.images[0];
  EXPECT_EQ(img.image->width, 30u);
  EXPECT_EQ(img.image->height, 48u);
  // Image sizes in the list are in viewport units: 30 px of 1000 give 0.06.
  EXPECT_FLOAT_EQ(img.size[0], 30 * 2 / kM.width_px);
  EXPECT_FLOAT_EQ(img.size[1], 48 * 2 / kM.height_px);
  EXPECT_FLOAT_EQ(img.tint[0], srgb_component_to_linear(0x22 / 255.0f));  // tints are linear light
  // Alpha is only scaled, 128 / 255, and does not go through the sRGB conversion that the colour
  // channels need.
  EXPECT_FLOAT_EQ(img.tint[3], 0x80 / 255.0f);

  // Filling a zero-sized rectangle still asks for one pixel.
  icon.size_mode = 0;
  list = icon.paint(px_rect(0, 0), kM);
  ASSERT_EQ(list.images.size(), 1u);
  EXPECT_EQ(list.images[0].image->width, 1u);
  EXPECT_EQ(list.images[0].image->height, 1u);

  // An outline icon arrives as a mask that the tint colours.
  QuorrelIcon outline(&outline_square(), {0xFF, 0x00, 0x80, 0xFF});
  list = outline.paint(px_rect(20, 20), kM);
  ASSERT_EQ(list.images.size(), 1u);
  EXPECT_EQ(list.images[0].image->mask, 1);
  EXPECT_EQ(list.images[0].tint, linear_rgba({1, 0, 0x80 / 255.0f, 1}));

  // A multicolour icon keeps its colours: white tint, the alpha applies.
  QuorrelIcon multi(&multicolour_square(), {0xFF, 0x00, 0x00, 0x40});
  list = multi.paint(px_rect(20, 20), kM);
  ASSERT_EQ(list.images.size(), 1u);
  EXPECT_EQ(list.images[0].tint, (quorrel_controller::Rgba{1, 1, 1, 0x40 / 255.0f}));

  // No icon, a broken icon, or a canvas over the budget: nothing drawn.
  LogCapture capture("daxo::quorrel_widgets=warn");
  EXPECT_FALSE(QuorrelIcon().paint(px_rect(20, 20), kM).draws_anything());
  // Having no icon is a normal state and logs nothing, unlike the two failures that follow.
  EXPECT_TRUE(captured().empty());
  QuorrelIcon broken(&broken_icon(), {0, 0, 0, 255});
  EXPECT_FALSE(broken.paint(px_rect(20, 20), kM).draws_anything());
  QuorrelIcon huge(&tick, {0, 0, 0, 255});
  EXPECT_FALSE(huge.paint(px_rect(60000, 60000, ViewportMetrics{60000, 60000, 1}),
                          ViewportMetrics{60000, 60000, 1})
                   .draws_anything());
  // One warning for each failed icon, in paint order. Both go through the same capture, so an
  // extra line from the empty icon would show up here.
  ASSERT_EQ(captured().size(), 2u);
  EXPECT_NE(captured()[0].find("failed to prepare icon image for 'broken'"), std::string::npos);
  EXPECT_NE(captured()[1].find("failed to prepare icon image for 'quorrelcheckbox-smalltick'"), std::string::npos);
}

TEST(Spinner, DeadlinesBoxAndSharedPhase) {
  ManualClock clock;
  const Instant t0 = clock.now();
  struct Case {
    std::uint64_t secs;
    std::uint32_t nanos;
    std::uint64_t wait;
  } cases[] = {{0, 10'000'000, 8'333'333},
               {0, 26'999'999, 8'333'333},
               {0, 27'000'000, 9'000'000},
               {0, 72'000'000, 24'000'000},
               {3, 0, 1'000'000'000},
               {2, 999'000'000, 999'000'000}};
  for (const auto& c : cases) {
    auto ring = quorrel_spinner::spinner_ring(44, {0.1f, 0.4f, 0.8f, 1});
    ring.period_secs = c.secs;
    ring.period_nanos = c.nanos;
    QuorrelSpinner s(ring, clock.clock());
    EXPECT_EQ(s.next_repaint_deadline(), checked_add_nanos(t0, c.wait)) << c.secs << "s " << c.nanos;
  }

  // The spinners get a pointer to this clock, so it is declared before them and destroyed after
  // them.
  quorrel_renderer::RingClock phase(clock.clock());
  auto ring = quorrel_spinner::spinner_ring(44, {0.1f, 0.4f, 0.8f, 1});
  // The base colour gets its own alpha of 0.18, although the colour passed in is opaque.
  EXPECT_EQ(ring.base_colour[3], 0.18f);
  QuorrelSpinner a(ring, clock.clock(), &phase);
  EXPECT_EQ(a.type_name(), "daxo::quorrel_widgets::quorrel_spinner::QuorrelSpinner");
  // A 44 px ring in a 20 × 20 px rectangle stays inside it.
  ViewportMetrics one{1000, 500, 1};
  PaintList list = a.paint(px_rect(20, 20, one), one);
  ASSERT_FALSE(list.vertices.empty());
  float max_x = 0;
  // The rectangle is centred on the origin, so the largest distance from zero covers the left and
  // the right side at once.
  for (const auto& v : list.vertices) max_x = std::max(max_x, std::fabs(v.position[0]));
  EXPECT_LE(max_x, 10 * 2 / one.width_px + 1e-6f);
  // The lower bound of 8 px out of 10 makes sure that the ring was fitted to the rectangle and not
  // shrunk to almost nothing.
  EXPECT_GT(max_x, 8 * 2 / one.width_px);

  // Two spinners made at different times show the same phase.
  clock.advance_millis(130);
  QuorrelSpinner b(ring, clock.clock(), &phase);
  PaintList la = a.paint(px_rect(50, 50, one), one);
  PaintList lb = b.paint(px_rect(50, 50, one), one);
  ASSERT_EQ(la.vertices.size(), lb.vertices.size());
  // Both lists are painted at the same instant, so exact equality holds only if the phase comes
  // from the shared clock and not from the time each spinner was made.
  for (std::size_t i = 0; i < la.vertices.size(); ++i) EXPECT_EQ(la.vertices[i].color, lb.vertices[i].color);

  // Zero segments is accepted and draws nothing.
  ring.segments = 0;
  QuorrelSpinner none(ring, clock.clock(), &phase);
  EXPECT_FALSE(none.paint(px_rect(50, 50, one), one).draws_anything());
}

// The busy ring: a nested list of its own that starts a span (drawn after
// the button's body).
bool has_ring(const PaintList& l) {
  // The emptiness test comes first because the rest reads children[0]; a ring in a later child
  // would not be found.
  return !l.children.empty() && l.children[0].list->has_shadow == 1 && !l.children[0].list->vertices.empty();
}

// Registers the built-in icons before each test, so that buttons can find icons by name.
// Registration runs again for every test in the process and has to succeed each time. The clock is
// a fixture member, so it outlives the buttons that the test bodies create.
struct ButtonTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok()); }
  ManualClock clock;
  const LayoutRect r = px_rect(200, 80);
};

TEST_F(ButtonTest, BusyThenDoneAfter50ms) {
  auto b = QuorrelButton::make("Save", clock.clock());
  EXPECT_EQ(b->type_name(), "daxo::quorrel_widgets::quorrel_button::QuorrelButton");
  EXPECT_FALSE(b->next_repaint_deadline());
  // A new button is already idle; setting the state it has reports no change.
  EXPECT_FALSE(quorrel_button::button_set_state(*b, quorrel_button::kIdle));
  b->focused = 1;
  // The press and the focus are set up first, so that the step to busy has something to clear.
  EXPECT_TRUE(b->on_press({0, 0}, r, kM, 0));
  const Instant start = clock.now();
  EXPECT_TRUE(quorrel_button::button_set_state(*b, quorrel_button::kBusy));
  EXPECT_FALSE(b->focused || b->press.hovered || b->press.pressed);
  EXPECT_EQ(b->next_repaint_deadline(), checked_add_nanos(start, 16'000'000));
  clock.advance_millis(50);
  EXPECT_TRUE(quorrel_button::button_set_state(*b, quorrel_button::kDone));
  // Done was set at 50 ms, but the tick waits until 220 ms after the busy start, so the spinner
  // does not just flash by.
  EXPECT_EQ(b->done_at, checked_add_nanos(start, 220'000'000));

  int clicks = 0;
  b->on_click = [&](Vec2, const LayoutRect&) { ++clicks; };
  struct Step {
    double at_ms;  // since the busy start
    // The steps sit on both sides of each border: the spinner until 219 ms, the tick from 220 to
    // 1819, the label from 1820. The tick therefore lasts 1600 ms.
    bool spinner, tick, interactive;
  } steps[] = {{50, true, false, false},     {219, true, false, false},  {220, false, true, false},
               {1819, false, true, false},   {1820, false, false, true}, {5000, false, false, true}};
  for (const auto& s : steps) {
    // Going back to the start makes at_ms absolute; without it the steps would add up.
    clock.set(start);
    clock.advance_millis(s.at_ms);
    PaintList list = b->paint(r, kM);
    EXPECT_EQ(has_ring(list), s.spinner) << s.at_ms;
    EXPECT_EQ(list.images.size(), s.tick ? 1u : 0u) << s.at_ms;
    EXPECT_EQ(list.texts.size(), s.spinner || s.tick ? 0u : 1u) << s.at_ms;
    EXPECT_EQ(b->interactive(), s.interactive) << s.at_ms;
    EXPECT_EQ(b->accepts_focus(), s.interactive);
    EXPECT_EQ(b->on_press({0, 0}, r, kM, 0), s.interactive) << s.at_ms;
    // Drops the press made on the line before, so that it does not reach on_activate or the next
    // step's paint.
    b->press = {};
    EXPECT_EQ(b->on_activate({0, 0}, r, kM), s.interactive) << s.at_ms;
  }
  // Only the steps at 1820 and 5000 ms are interactive, so the six activations give two clicks.
  EXPECT_EQ(clicks, 2);
  // Deadlines: every 16 ms before the tick, then exactly its end, then none.
  clock.set(start);
  clock.advance_millis(100);
  EXPECT_EQ(b->next_repaint_deadline(), checked_add_nanos(clock.now(), 16'000'000));
  clock.set(start);
  clock.advance_millis(500);
  // While the tick stands still there is nothing to animate, so a single wake-up at 220 + 1600 =
  // 1820 ms is enough.
  EXPECT_EQ(b->next_repaint_deadline(), checked_add_nanos(start, 1'820'000'000));
  clock.advance_millis(2000);
  EXPECT_FALSE(b->next_repaint_deadline());
  // Attention needs repaints of its own, 33 ms apart, even when the button is idle again;
  // disabling the button stops them.
  b->attention = 1;
  EXPECT_EQ(b->next_repaint_deadline(), checked_add_nanos(clock.now(), 33'000'000));
  b->enabled = 0;
  EXPECT_FALSE(b->next_repaint_deadline());
}

TEST_F(ButtonTest, DoneWithoutBusyShowsTheSpinnerFirst) {
  auto b = QuorrelButton::make("Send", clock.clock());
  const Instant start = clock.now();
  EXPECT_TRUE(quorrel_button::button_set_state(*b, quorrel_button::kDone));
  // Without a busy phase the call itself counts as the busy start, so the same 220 ms of spinner
  // come first.
  EXPECT_EQ(b->done_at, checked_add_nanos(start, 220'000'000));
  EXPECT_TRUE(has_ring(b->paint(r, kM)));
  clock.advance_millis(221);
  EXPECT_EQ(b->paint(r, kM).images.size(), 1u);
  // Done that starts late (past 220 ms of busy) starts now and keeps focus.
  auto c = QuorrelButton::make("Late", clock.clock());
  quorrel_button::button_set_state(*c, quorrel_button::kBusy);
  clock.advance_millis(400);
  // Focus is given after the step to busy, which would have cleared it, to show that the step to
  // done leaves it alone.
  c->focused = 1;
  quorrel_button::button_set_state(*c, quorrel_button::kDone);
  // The tick starts at the later of now and busy start + 220 ms: here 400 ms have passed, so it
  // starts at once.
  EXPECT_EQ(c->done_at, clock.now());
  EXPECT_EQ(c->focused, 1);
  EXPECT_TRUE(quorrel_button::button_set_state(*c, quorrel_button::kIdle));
  // Going back to idle clears both times; the next busy phase then starts its own count.
  EXPECT_FALSE(c->done_at || c->busy_since);
}

TEST_F(ButtonTest, PaintListsByState) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto count = [](const PaintList& l) { return l.rects.size(); };
  {
    // Plain: the body and one centred label in the theme's text colour.
    auto b = QuorrelButton::make("OK", clock.clock());
    PaintList l = b->paint(r, kM);
    EXPECT_EQ(count(l), 1u);
    ASSERT_EQ(l.texts.size(), 1u);
    EXPECT_EQ(l.texts[0].colour, theme.text.word);
    EXPECT_EQ(l.texts[0].flags[9], 2);
    EXPECT_EQ(l.texts[0].flags[0], 1);
    // Hovered and pressed add the two overlays; focus adds the ring.
    b->press.hovered = b->press.pressed = true;
    b->focused = 1;
    l = b->paint(r, kM);
    // The order is body, hover overlay, pressed overlay, focus ring, and the indices below depend
    // on it.
    EXPECT_EQ(count(l), 4u);
    EXPECT_EQ(l.rects[1].fill[3], theme.accent_hover.a);
    EXPECT_EQ(l.rects[2].fill[3], theme.accent_pressed.a);
    EXPECT_EQ(l.rects[3].border_colour[0], srgb_component_to_linear(theme.accent.r));
    EXPECT_EQ(l.texts[0].colour, theme.text_strong.word);  // focused: the strong label
  }
  {
    // Disabled: grey fill at 55 % alpha, label alpha too.
    auto b = QuorrelButton::make("No", clock.clock());
    b->enabled = 0;
    PaintList l = b->paint(r, kM);
    const auto& f = theme.button_fill;
    // The grey is the mean of the theme's channels, taken before the conversion to linear light;
    // averaging after it would give another shade.
    const float avg = (f.r + f.g + f.b) / 3;
    EXPECT_FLOAT_EQ(l.rects[0].fill[0], srgb_component_to_linear(avg));
    EXPECT_FLOAT_EQ(l.rects[0].fill[2], srgb_component_to_linear(avg));
    EXPECT_FLOAT_EQ(l.rects[0].fill[3], 0.55f);
    EXPECT_EQ(l.texts[0].colour >> 24, 140u);  // 255 × 0.55
    EXPECT_FALSE(b->on_press({0, 0}, r, kM, 0));
    EXPECT_FALSE(b->accepts_focus());
  }
  {
    // Icon-only with an icon box of 32 × 16: drawn 32 × 32, with a badge.
    auto b = QuorrelButton::make_with_icon("Menu", "MENU", clock.clock());
    // The name was given as "MENU" and still finds the icon: letter case is ignored.
    ASSERT_NE(b->icon, nullptr);
    b->icon_size = {32, 16};
    b->badge_enabled = 1;
    b->badge_colour = 0xFF0000FFu;
    PaintList l = b->paint(r, kM);
    ASSERT_EQ(l.images.size(), 1u);
    // The larger side of the 32 × 16 box sets a square of 32, which is 64 physical pixels.
    EXPECT_EQ(l.images[0].image->width, 64u);  // 32 logical at scale 2
    EXPECT_EQ(l.images[0].image->height, 64u);
    EXPECT_TRUE(l.texts.empty());
    ASSERT_EQ(count(l), 2u);  // body and badge
    // The button is centred on the origin and y grows upwards, so two positive coordinates put the
    // badge at the upper right.
    EXPECT_GT(l.rects[1].rect[0], 0.0f);
    EXPECT_GT(l.rects[1].rect[1], 0.0f);
    // Part of a name is no match, and a failed lookup leaves the icon null instead of failing the
    // call.
    EXPECT_EQ(QuorrelButton::make_with_icon("x", "men", clock.clock())->icon, nullptr);
  }
  {
    // A labelled row with a leading icon: the badge sits on the icon (it
    // drew nothing before, so the app menu's unread mark never showed).
    auto b = QuorrelButton::make("Notifications", clock.clock());
    // The temporary button is gone at the end of this statement, so the icon it points to must not
    // belong to it.
    b->leading_icon = QuorrelButton::make_with_icon("Menu", "MENU", clock.clock())->icon;
    ASSERT_NE(b->leading_icon, nullptr);
    // Counting first without the badge means the test does not depend on how many rectangles a
    // labelled row has.
    const std::size_t without = count(b->paint(r, kM));
    b->badge_enabled = 1;
    b->badge_colour = 0xFF0000FFu;
    PaintList l = b->paint(r, kM);
    ASSERT_EQ(count(l), without + 1);
    ASSERT_EQ(l.images.size(), 1u);
    // The dot lies up and to the right of the icon's centre.
    EXPECT_GT(l.rects.back().rect[0], l.images[0].center[0]);
    // The badge is the last rectangle in the list.
    EXPECT_GT(l.rects.back().rect[1], l.images[0].center[1]);
  }
  {
    // The icon outline: eight copies in the outline colour, then the icon.
    auto b = QuorrelButton::make_with_icon("Menu", "menu", clock.clock());
    b->style.icon_outline.kind = 1;
    b->style.icon_outline.width = 1;
    b->style.icon_outline.dark_content = daxo_app_shared::appthemes::PackedColour::from_hex(0xFFFFFF);
    PaintList l = b->paint(r, kM);
    ASSERT_EQ(l.images.size(), 9u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(l.images[i].tint[0], 1.0f);  // the label is dark: the light outline
    // The icon itself comes last, over its copies, and is not shifted.
    EXPECT_EQ(l.images[8].center, (std::array<float, 2>{r.center.x, r.center.y}));
    // The first copy is moved left by the outline width: 1 logical pixel is 2 physical ones, or
    // -0.004 units.
    EXPECT_FLOAT_EQ(l.images[0].center[0], -2 * 2 / kM.width_px);
  }
  {
    // The swatch row: swatch (border and fill), label shortened in its band.
    auto b = QuorrelButton::make("Personal calendar with a long name", clock.clock());
    b->swatch_enabled = 1;
    b->swatch_colour = {0.9f, 0.2f, 0.2f, 1};
    PaintList l = b->paint(px_rect(140, 40), kM);
    ASSERT_EQ(l.texts.size(), 1u);
    const std::string shown = l.texts[0].text.str();
    // The rectangle is 140 physical pixels, just 70 logical ones, too narrow for the whole label.
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(l.texts[0].flags[9], 0);
    bool swatch = false;
    // Looks through all the rectangles, so the swatch's place in the list is not fixed by this
    // test.
    for (const auto& rect : l.rects) swatch |= rect.fill == b->swatch_colour;
    EXPECT_TRUE(swatch);
  }
}

TEST_F(ButtonTest, PreferredWidths) {
  const ViewportMetrics one{1000, 500, 1};
  auto b = QuorrelButton::make("", clock.clock());
  // With no text the width is the padding alone, 24.
  EXPECT_FLOAT_EQ(*b->preferred_width(one), 24.0f);
  b->label = "Label";
  TextMeasureStyle s = text_measure_style(14, 20, one);
  s.layout_flags = 2;
  // The text width depends on the font, so it is measured and not written down; the style has to
  // match the button's label or the sums below would be off.
  const float W = measure_text_width_px("Label", s);
  EXPECT_FLOAT_EQ(*b->preferred_width(one), W + 24);
  b->icon = &icons::builtin_icon("menu");
  // Padding 24, icon 24, the text, and a gap of 10 between icon and text.
  EXPECT_FLOAT_EQ(*b->preferred_width(one), 24 + 24 + W + 10);
  b->icon_only = 1;
  b->icon_size = {32, 16};
  // Icon-only leaves the label out: the 32 of the icon box plus 24 of padding.
  EXPECT_FLOAT_EQ(*b->preferred_width(one), 56.0f);
  b->icon_only = 0;
  b->leading_icon = b->icon;
  b->trailing_icon = b->icon;
  // The leading and trailing icons add 26 each to the text and a base of 48; the swatch then adds
  // another 26.
  EXPECT_FLOAT_EQ(*b->preferred_width(one), W + 48 + 26 + 26);
  b->swatch_enabled = 1;
  EXPECT_FLOAT_EQ(*b->preferred_width(one), W + 48 + 26 + 26 + 26);
}

TEST_F(ButtonTest, TogglesAndEdges) {
  auto b = QuorrelButton::make("On", clock.clock());
  b->toggles = 1;
  // Half the size from the centre is exactly the corner, so the hit test includes its border. The
  // last check uses the full width, which is outside.
  EXPECT_TRUE(b->on_activate({r.size.x / 2, r.size.y / 2}, r, kM));  // the corner counts
  EXPECT_EQ(b->selected, 1);
  PaintList l = b->paint(r, kM);
  const auto theme = daxo_app_shared::appthemes::current_theme();
  EXPECT_EQ(l.rects[0].border_colour[0], srgb_component_to_linear(theme.outline_strong.r));
  EXPECT_TRUE(b->on_activate({0, 0}, r, kM));
  EXPECT_EQ(b->selected, 0);
  EXPECT_FALSE(b->on_activate({r.size.x, 0}, r, kM));
}

using namespace quorrel_controller;
using namespace quorrel_controller::testing;

TEST_F(ButtonTest, OneClickThroughTheControllerRunsOnClickOnce) {
  Controller c{kMetrics};
  auto button = QuorrelButton::make("Go", clock.clock());
  int clicks = 0;
  button->on_click = [&](Vec2, const LayoutRect&) { ++clicks; };
  // The controller takes ownership of the button; the returned pointer is for looking at it
  // afterwards.
  auto [id, bw] = mount(c, std::nullopt, rect(0, 0, 0.5f, 0.25f), std::move(button));
  controller_scene_compose(c);
  EXPECT_TRUE(controller_dispatch_pointer_down(c, {0.1f, 0}, 0));
  EXPECT_TRUE(bw->press.pressed);
  // Releasing the button ends the press but does not run the click; the tap dispatched next does.
  // That is why the count is checked after all three events.
  EXPECT_FALSE(controller_dispatch_mouse_up(c, {0.1f, 0}, 0));
  EXPECT_FALSE(bw->press.pressed);
  // The pointer is still over the button, so the release leaves the hover on.
  EXPECT_TRUE(bw->press.hovered);
  EXPECT_TRUE(controller_dispatch_tap_at_point(c, {0.1f, 0}));
  EXPECT_EQ(clicks, 1);
  (void)id;
}

// Two buttons side by side: a click or a tap runs the button it pressed,
// and only when released over it; sliding onto the other button runs
// neither, and the pressed one is left neither pressed nor hovered.
TEST_F(ButtonTest, PressSlideReleaseClicksOnlyThePressedButton) {
  // Button A spans -0.75 to -0.25 across and -0.125 to 0.125 up, so a_edge is a second point
  // inside it, near its corner.
  const Vec2 a{-0.5f, 0}, b{0.5f, 0}, a_edge{-0.3f, 0.1f};
  // Each case gives the press point, the points moved through, the release point and the clicks
  // expected on A and on B. A height of 0.8 is above both buttons.
  const PressSlideCase cases[] = {
      {"on A", a, {}, a_edge, 1, 0},
      {"A to B", a, {{0, 0}, b}, b, 0, 0},
      {"A out to B and back", a, {b, a_edge}, a_edge, 1, 0},
      {"A to nothing", a, {{0, 0.8f}}, {0, 0.8f}, 0, 0},
      {"nothing to B", {0, 0.8f}, {b}, b, 0, 0},
  };
  for (const PressBy by : {PressBy::Mouse, PressBy::Touch}) {
    for (const PressSlideCase& k : cases) {
      const std::string what = std::string(k.name) + (by == PressBy::Touch ? " (touch)" : "");
      // A new controller for each case, so that a press or hover left by one cannot decide the
      // next.
      Controller c{kMetrics};
      int clicks[2] = {0, 0};
      QuorrelButton* w[2] = {};
      for (int i = 0; i < 2; ++i) {
        auto button = QuorrelButton::make(i == 0 ? "A" : "B", clock.clock());
        // The index is captured by value because the loop variable is gone when the click runs.
        button->on_click = [&clicks, i](Vec2, const LayoutRect&) { ++clicks[i]; };
        w[i] = mount(c, std::nullopt, rect(i == 0 ? -0.5f : 0.5f, 0, 0.5f, 0.25f), std::move(button)).second;
      }
      controller_scene_compose(c);
      press_slide_release(c, by, k.press, k.path, k.release);
      EXPECT_EQ(clicks[0], k.first) << what;
      EXPECT_EQ(clicks[1], k.second) << what;
      for (QuorrelButton* bw : w) EXPECT_FALSE(bw->press.pressed) << what;
      // Hover is checked only where A was not clicked; after a click the pointer ended over A and
      // may still hover it.
      if (k.first == 0) {
        EXPECT_FALSE(w[0]->press.hovered) << what;
      }
      EXPECT_FALSE(c.pressed) << what;
    }
  }
}

TEST_F(ButtonTest, AnEightPixelDragOnAButtonScrollsItsList) {
  Controller c{kMetrics};
  auto [list, lw] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestScrollList>());
  // The button is mounted as a child of the list, which lets the list take over the drag.
  auto [id, bw] = mount(c, list, rect(0, 0, 1, 0.5f), QuorrelButton::make("Row", clock.clock()));
  controller_scene_compose(c);
  // Turns logical pixels into viewport units, two units for 1024 pixels: 8 px are 0.015625.
  auto px = [](float logical) { return 2.0f * logical / 1024; };
  ASSERT_TRUE(controller_dispatch_pointer_down(c, {0, 0}, 0));
  // Moves are measured from the press at the origin, not from the last move. 7 px is still a
  // press; 8 px hands the drag to the list and cancels the button's press, so it cannot end in a
  // click.
  controller_dispatch_pointer_move(c, {0, px(7)});
  EXPECT_EQ(lw->drag_count, 0);
  EXPECT_TRUE(bw->press.pressed);
  controller_dispatch_pointer_move(c, {0, px(8)});
  EXPECT_GT(lw->drag_count, 0);
  EXPECT_FALSE(bw->press.pressed);
  EXPECT_FALSE(c.pressed);
  (void)id;
}

TEST_F(ButtonTest, TextAndIconConstructors) {
  auto plain = QuorrelButton::make("Save", clock.clock());
  auto text = QuorrelButton::make_text("Save", clock.clock());
  // The text constructor is compared with the plain one, so a change to the shared defaults does
  // not break this test.
  EXPECT_EQ(text->label, plain->label);
  EXPECT_EQ(text->selected_label, "Save");  // the on-state text is the label
  EXPECT_EQ(text->style.font_size, plain->style.font_size);
  EXPECT_EQ(text->style.label_colour.word, plain->style.label_colour.word);
  EXPECT_EQ(text->icon_size, (std::array<float, 2>{24, 24}));
  EXPECT_EQ(text->icon, nullptr);
  EXPECT_EQ(text->icon_only, 0);
  // A missing icon keeps the label and the icon-only flag.
  auto missing = QuorrelButton::make_with_icon("Label", "no-such-icon", clock.clock());
  EXPECT_EQ(missing->icon, nullptr);
  // The flag stays set even though there is no icon to show; a caller has to check the icon
  // itself.
  EXPECT_EQ(missing->icon_only, 1);
  EXPECT_EQ(missing->label, "Label");
  // Only A to Z fold: a non-ASCII byte must match exactly.
  EXPECT_EQ(QuorrelButton::make_with_icon("x", "M\xC3\x89NU", clock.clock())->icon, nullptr);
}

TEST(TextValue, ReplacedOnlyWhenItChanged) {
  struct Case {
    std::string stored, next;
    bool replaced;
  };
  // The last case holds a zero byte, with its length given so that it is kept. Compared as C
  // strings, "a\0b" and "a" would look equal and the old text would stay.
  for (const Case& k : {Case{"Label", "Label", false}, Case{"Label", "Lab3l", true}, Case{"Label", "Lab", true},
                        Case{"", "", false}, Case{"", "x", true}, Case{std::string("a\0b", 3), "a", true}}) {
    std::string stored = k.stored;
    // The address is compared only when nothing was replaced, since an assignment may move the
    // text to other storage.
    const char* before = stored.data();
    EXPECT_EQ(quorrel_button::text_value_replace_if_changed(stored, k.next), k.replaced);
    EXPECT_EQ(stored, k.next);
    if (!k.replaced) {
      EXPECT_EQ(stored.data(), before);  // untouched
    }
  }
}

TEST(Checkbox, ConstructorLooksAndInput) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto cb = QuorrelCheckbox::make(true);
  EXPECT_EQ(cb->type_name(), "daxo::quorrel_widgets::quorrel_checkbox::QuorrelCheckbox");
  EXPECT_TRUE(cb->checked);
  EXPECT_EQ(cb->tick_size, 16.0f);
  EXPECT_EQ(cb->tick_colour, theme.text_strong.word);
  EXPECT_EQ(cb->tick_icon->name, "quorrelcheckbox-smalltick");
  EXPECT_EQ(cb->style_normal.fill[0], theme.panel_fill.r);
  EXPECT_EQ(cb->style_hover.border.top.colour[0], theme.panel_border.r);
  EXPECT_EQ(cb->style_checked_pressed.fill[0], theme.button_fill_selected.r);
  EXPECT_EQ(cb->style_checked_normal.border.left.colour[2], theme.outline_strong.b);
  EXPECT_EQ(cb->style_checked_normal.border.radii[1], theme.corner_radius);

  // Without a label: the box is the frame, no content height.
  const LayoutRect r = px_rect(40, 40);
  PaintList l = cb->paint(r, kM);
  ASSERT_GE(l.rects.size(), 1u);
  // A rectangle is stored as centre and size, so a frame at the origin starts with two zeros.
  EXPECT_EQ(l.rects[0].rect, (std::array<float, 4>{0, 0, r.size.x, r.size.y}));
  ASSERT_EQ(l.images.size(), 1u);  // the tick
  // The tick size of 16 logical pixels is 32 at scale 2.
  EXPECT_EQ(l.images[0].image->width, 32u);
  // Without a label there is no text to wrap, so no height is given for a width.
  EXPECT_FALSE(cb->content_height_for_width(kM, 200));

  // With a label: never below 28; a tick that fails still leaves box and label.
  cb->label = "Remind me";
  EXPECT_FLOAT_EQ(*cb->content_height_for_width(kM, 300), 28.0f);
  cb->tick_icon = &broken_icon();
  // 56 physical pixels are 28 logical ones, the least height of a labelled box.
  l = cb->paint(px_rect(300, 56), kM);
  EXPECT_TRUE(l.images.empty());
  EXPECT_EQ(l.texts.size(), 1u);
  EXPECT_EQ(l.texts[0].colour, theme.text.word);

  // Press, drag out, release outside: unchanged; the pressed look shows meanwhile.
  int changes = 0;
  cb->on_change = [&](bool) { ++changes; };
  // Pure red stands out from the theme's fills, and its channels of 0 and 1 stay the same under a
  // conversion to linear light.
  cb->style_checked_pressed.fill = {1, 0, 0, 1};
  EXPECT_TRUE(cb->on_press({0, 0}, r, kM, 0));
  EXPECT_EQ(cb->paint(r, kM).rects[0].fill, (quorrel_controller::Rgba{1, 0, 0, 1}));  // red stays red
  // The move is still handled outside the frame, because the press began inside it.
  EXPECT_TRUE(cb->on_press_move({}, {r.size.x, 0}, r, kM, 0));
  EXPECT_FALSE(cb->on_release({r.size.x, 0}, r, kM, 0));
  // Neither the press nor the release outside touches the value or reports a change.
  EXPECT_TRUE(cb->checked);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(cb->cursor_at({0, 0}, r, kM), 1);
}

TEST(Checkbox, LabelInkIsCentred) {
  // "x" has no ascender: its ink lies lower in the line box than "Hg"'s
  // middle; the item moves so that the ink's middle meets the frame's centre.
  auto cb = QuorrelCheckbox::make(false);
  cb->label = "xxxx";
  const ViewportMetrics one{1000, 500, 1};
  PaintList l = cb->paint(px_rect(300, 40, one), one);
  ASSERT_EQ(l.texts.size(), 1u);
  const auto& t = l.texts[0];
  // Measures the same text on its own, to learn where its ink starts and ends within the line box.
  const auto ink = quorrel_checkbox::label_ink_box("xxxx", 14, 16.75f, 270);
  // The box's top is in units with y upwards; the sign flip and half the viewport height, 250,
  // turn it into pixels downwards, the direction in which the ink is measured.
  const float top_px = -t.box[1] * one.height_px / 2;  // y down from the centre
  // Top of the box plus the middle of the ink has to give the frame's centre, which is zero.
  EXPECT_NEAR(top_px + (ink.top + ink.bottom) / 2, 0.0f, 1e-3f);
  EXPECT_GT(ink.top, 0.0f);
  // The ink lies strictly inside the line box, so the check above is not met by an empty or
  // clipped measurement.
  EXPECT_LT(ink.bottom, ink.height);
}

TEST(Checkbox, SpaceAndEnterThroughTheController) {
  Controller c{kMetrics};
  auto cb = QuorrelCheckbox::make(false);
  std::vector<bool> values;
  cb->on_change = [&](bool v) { values.push_back(v); };
  auto [id, w] = mount(c, std::nullopt, rect(0, 0, 0.5f, 0.1f), std::move(cb));
  controller_scene_compose(c);
  // Keys go to the focused widget, so the check box needs the focus before the first key.
  ASSERT_TRUE(controller_focus_widget(c, id));
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeySpace));
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeyEnter));
  EXPECT_FALSE(controller_dispatch_key_command(c, kKeyEscape));
  // Space turned the box on and Enter turned it off. Escape was not taken and added nothing, and
  // the tap that follows turns it on again.
  EXPECT_EQ(values, (std::vector<bool>{true, false}));
  EXPECT_TRUE(controller_dispatch_tap_at_point(c, {0, 0}));
  EXPECT_TRUE(w->checked);
}

// A disabled check box shows its value dimmed and takes no focus, press,
// tap or key; enabled again, it flips as before.
TEST(Checkbox, ADisabledBoxShowsItsValueAndTakesNoInput) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  Controller c{kMetrics};
  auto made = QuorrelCheckbox::make(true);
  made->label = "Stretch";
  // The enabled look is painted first from the same widget, so the disabled one can be compared
  // with it and not with fixed colours.
  const PaintList enabled_look = made->paint(px_rect(300, 40), kM);
  made->enabled = false;
  const PaintList look = made->paint(px_rect(300, 40), kM);
  // Disabling changes colours only: the same rectangles are drawn, with a lower fill alpha.
  ASSERT_EQ(look.rects.size(), enabled_look.rects.size());
  ASSERT_GE(look.rects.size(), 1u);
  EXPECT_LT(look.rects[0].fill[3], enabled_look.rects[0].fill[3]);
  ASSERT_EQ(look.texts.size(), 1u);
  EXPECT_NE(look.texts[0].colour, theme.text.word);
  EXPECT_EQ(look.images.size(), 1u) << "the tick still shows the value";
  int changes = 0;
  made->on_change = [&](bool) { ++changes; };
  // The controller owns the check box from here on, and made is empty; further access goes through
  // w.
  auto [id, w] = mount(c, std::nullopt, rect(0, 0, 0.5f, 0.1f), std::move(made));
  controller_scene_compose(c);
  EXPECT_FALSE(w->accepts_focus());
  // Input is refused by the widget itself when called directly, as well as on the way through the
  // controller.
  EXPECT_FALSE(w->on_press({0, 0}, px_rect(300, 40), kM, 0));
  EXPECT_FALSE(w->on_key_command(kKeySpace));
  (void)controller_dispatch_tap_at_point(c, {0, 0});
  EXPECT_TRUE(w->checked);
  EXPECT_EQ(changes, 0);
  // The same tap at the same point now works, so it was the flag that held it back. The box goes
  // from checked to unchecked and reports that once.
  w->enabled = true;
  EXPECT_TRUE(controller_dispatch_tap_at_point(c, {0, 0}));
  EXPECT_FALSE(w->checked);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace daxo::quorrel_widgets
