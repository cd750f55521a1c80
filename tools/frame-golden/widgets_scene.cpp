/*
 * Builds a window of basic widgets in many looks and returns it as one published frame, the same
 * for a given theme and clock. The theme is published first and read back, since the colours set
 * by hand must match those the widgets use. Each widget is configured while its unique_ptr is
 * still held, then add() gives it to the controller, above a page sheet at the lowest level. Looks
 * that would need a pointer are set as fields, and those that need time come from a hand-driven
 * clock. That clock and the ring clock are shared, and the frame is published at the time they
 * have reached.
 */
#include "widgets_scene.hpp"

#include <functional>
#include <memory>

#include "quorrel_controller/controller.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/chips/chips_panel.hpp"
#include "quorrel_widgets/chrome/chrome.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/day_of_week/day_of_week.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/render_stats/render_stats.hpp"
#include "quorrel_widgets/spinner/spinner.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace frame_golden {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace themes = daxo_app_shared::appthemes;

namespace {

// A frame (centre and size in window units) from pixel edges.
qc::LayoutRect at(float l, float t, float r, float b) { return frame_from_pixels(l, t, r, b, kGalleryW, kGalleryH); }

// Gives the widget to the controller as a top-level one and returns a plain pointer, which is good
// only while the controller keeps the widget. The default level 1 puts it above the page sheet,
// which is added at 0.
template <class W>
W* add(qc::Controller& c, const qc::LayoutRect& frame, std::unique_ptr<W> w, std::int32_t z = 1) {
  // Read before the move, which leaves w empty.
  W* raw = w.get();
  qc::LayoutParams p;
  p.z_index = z;
  qc::controller_insert_widget(c, std::nullopt, frame, p, std::move(w));
  return raw;
}

}  // namespace

qc::PublishedFrame widget_gallery(bool dark) {
  themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(),
                                 dark ? 1 : 0);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  // Must follow the publishing above, or the colours taken from it would belong to the theme set
  // before.
  const themes::ThemeSnapshot theme = themes::current_theme();
  // A fixed clock, so the feedback looks and the spinner's phase are the
  // same in every run.
  static qw::ManualClock clock(qc::Instant{100, 0});
  // Static like the clock it is built from, and declared after it, so the clock exists first. The
  // spinner and the busy button hold its address, which therefore stays valid beyond this call.
  static daxo::quorrel_renderer::RingClock ring_clock(clock.clock());
  (void)ring_clock.elapsed_seconds();
  clock.advance_millis(0);

  qc::Controller c{qc::ViewportMetrics{float(kGalleryW), float(kGalleryH), 1.0f}};

  // A surface behind everything, in the page colour.
  auto page = std::make_unique<qw::quorrel_label::QuorrelLabel>();
  // Full alpha over the whole window, so the sheet hides the background colour passed to
  // publish_scene.
  page->background = {theme.surface.r, theme.surface.g, theme.surface.b, 1};
  add(c, at(0, 0, kGalleryW, kGalleryH), std::move(page), 0);

  // Row 1: buttons.
  add(c, at(10, 10, 100, 46), qw::quorrel_button::QuorrelButton::make("Save", clock.clock()));
  auto hovered = qw::quorrel_button::QuorrelButton::make("Focused", clock.clock());
  // Focus and hover are two separate marks, and this button shows both at once. No pointer event
  // is sent in this gallery.
  hovered->focused = 1;
  hovered->press.hovered = true;
  add(c, at(110, 10, 210, 46), std::move(hovered));
  auto disabled = qw::quorrel_button::QuorrelButton::make("Disabled", clock.clock());
  disabled->enabled = 0;
  add(c, at(220, 10, 320, 46), std::move(disabled));
  auto toggled = qw::quorrel_button::QuorrelButton::make("On", clock.clock());
  toggled->toggles = 1;
  toggled->selected = 1;
  add(c, at(330, 10, 400, 46), std::move(toggled));
  auto menu = qw::quorrel_button::QuorrelButton::make_with_icon("Menu", "menu", clock.clock());
  menu->badge_enabled = 1;
  // The badge takes a packed colour word, while the swatch in the next row takes four floats.
  menu->badge_colour = themes::PackedColour::from_hex(0xE0245E).word;
  add(c, at(410, 10, 470, 46), std::move(menu));

  // Row 2: a calendar choice with a swatch and a shortened name, a done
  // button showing its tick, a spinner, an icon.
  auto choice = qw::quorrel_button::QuorrelButton::make("Personal calendar with a long name", clock.clock());
  // The swatch and the trailing icon share the 190 px width with the name, which leaves less room
  // for it.
  choice->swatch_enabled = 1;
  choice->swatch_colour = {0.12f, 0.48f, 0.55f, 1};
  choice->trailing_icon = qw::icons::icon_catalog_lookup("deltadown");
  add(c, at(10, 56, 200, 92), std::move(choice));
  auto done = qw::quorrel_button::QuorrelButton::make("Send", clock.clock());
  // The button passes through busy and becomes done 300 ms later. The clock does not move again
  // before publishing, so done is drawn at its first instant, while the buttons of row 1 are 300
  // ms old.
  qw::quorrel_button::button_set_state(*done, qw::quorrel_button::kBusy);
  clock.advance_millis(300);
  qw::quorrel_button::button_set_state(*done, qw::quorrel_button::kDone);
  add(c, at(210, 56, 300, 92), std::move(done));
  const auto& a = theme.accent;
  add(c, at(310, 52, 354, 96),
      std::make_unique<qw::quorrel_spinner::QuorrelSpinner>(qw::quorrel_spinner::spinner_ring(40, {a.r, a.g, a.b, 1}),
                                                           clock.clock(), &ring_clock));
  // The icon takes its colour as four separate bytes, so the packed text colour is taken apart.
  const auto tb = theme.text.bytes();
  add(c, at(370, 58, 402, 90),
      std::make_unique<qw::quorrel_icon::QuorrelIcon>(qw::icons::icon_catalog_lookup("calplural"),
                                                      std::array<std::uint8_t, 4>{tb[0], tb[1], tb[2], tb[3]}));
  // Adding 0.5 before the cut to a byte rounds to the nearest value: 0.999 × 255 = 254.7 becomes
  // 255, not 254. Packing and unpacking gives the bytes in the same order as for the text colour
  // above.
  const auto ab = themes::PackedColour::from_rgba_bytes(std::uint8_t(a.r * 255 + 0.5f), std::uint8_t(a.g * 255 + 0.5f),
                                                        std::uint8_t(a.b * 255 + 0.5f), 255)
                      .bytes();
  add(c, at(420, 58, 452, 90),
      std::make_unique<qw::quorrel_icon::QuorrelIcon>(qw::icons::icon_catalog_lookup("menu"),
                                                      std::array<std::uint8_t, 4>{ab[0], ab[1], ab[2], ab[3]}));

  // Row 3: texts and a label.
  auto title = std::make_unique<qw::quorrel_text::QuorrelText>("Quarterly planning meeting with the design team");
  title->colour = theme.text.word;
  title->overflow = 3;
  title->padding = {6, 0};
  add(c, at(10, 104, 200, 128), std::move(title));
  auto para = std::make_unique<qw::quorrel_text::QuorrelText>(
      "Review the roadmap, agree on the milestones for spring and assign owners to every open item.");
  para->colour = theme.text_muted.word;
  para->wrap = 2;
  para->overflow = 3;
  para->font_size = 12;
  // The box is 34 px high, so two 16 px lines fit whole and a third does not.
  para->line_height = 16;
  para->vertical_align = 0;
  add(c, at(10, 130, 200, 164), std::move(para));
  auto label = std::make_unique<qw::quorrel_label::QuorrelLabel>("One two three four five six");
  label->limit_mode = 2;
  label->limit = 4;
  label->ellipsis = 1;
  label->colour = theme.text_strong.word;
  label->padding = {10, 10, 6, 6};
  // The fill and the border are built from the theme's panel values with alpha 1, so the page does
  // not show through.
  label->background = {theme.panel_fill.r, theme.panel_fill.g, theme.panel_fill.b, 1};
  label->border = daxo::quorrel_renderer::solid_box_border(
      {theme.panel_border.r, theme.panel_border.g, theme.panel_border.b, 1}, 1, theme.panel_radius);
  add(c, at(220, 104, 470, 140), std::move(label));

  // Row 4: check boxes.
  auto unchecked = qw::quorrel_checkbox::QuorrelCheckbox::make(false);
  unchecked->label = "Remind me";
  add(c, at(10, 176, 200, 204), std::move(unchecked));
  auto checked = qw::quorrel_checkbox::QuorrelCheckbox::make(true);
  checked->label = "Show week numbers";
  add(c, at(220, 176, 470, 204), std::move(checked));
  // No label, so this 24 × 24 px frame shows the box alone.
  add(c, at(10, 214, 34, 238), qw::quorrel_checkbox::QuorrelCheckbox::make(true));
  auto pressed = qw::quorrel_checkbox::QuorrelCheckbox::make(false);
  // Set by hand, as no press is sent; the look then lasts until the frame is published.
  pressed->press.pressed = true;
  // The one half-transparent fill set here: the surface behind it shows through by half.
  pressed->style_pressed.fill = {theme.accent_pressed.r, theme.accent_pressed.g, theme.accent_pressed.b, 0.5f};
  add(c, at(44, 214, 68, 238), std::move(pressed));

  auto busy = qw::quorrel_button::QuorrelButton::make("Busy", clock.clock());
  // The same ring clock as the spinner in row 2, so both rings read one time.
  busy->ring_clock = &ring_clock;
  qw::quorrel_button::button_set_state(*busy, qw::quorrel_button::kBusy);
  add(c, at(100, 210, 200, 244), std::move(busy));

  // The text colour probe: heavy glyphs in the theme's text colour on white.
  auto probe = std::make_unique<qw::quorrel_label::QuorrelLabel>("\u2588\u2588 Ink");
  // The full block characters fill their cells, so inside them pixels carry the pure text colour
  // without edge blending. The background is the opposite extreme, which makes that colour the
  // farthest from it.
  probe->background = dark ? qc::Rgba{0, 0, 0, 1} : qc::Rgba{1, 1, 1, 1};
  probe->colour = theme.text.word;
  probe->font_size = 28;
  // One 34 px line fits the 54 px high box with room for the padding.
  probe->line_height = 34;
  probe->wrap = 0;
  probe->vertical_align = 2;
  probe->padding = {6, 6, 4, 4};
  // The place comes from the header's constant, so code that reads the probe from the picture and
  // this code cannot drift apart.
  add(c, at(kTextProbe[0], kTextProbe[1], kTextProbe[2], kTextProbe[3]), std::move(probe));

  // Row 5: list tiles (the second selected) and a chips panel.
  qw::quorrel_list_tile::ListTileSelection selection;
  // Set before the loop hands the selection to both tiles.
  selection.borrow_mut()->mode = 1;
  for (int i = 0; i < 2; ++i) {
    auto tile = qw::quorrel_list_tile::QuorrelListTile::make(i == 0 ? "Team sync with the design group" : "Dentist");
    tile->subtitle = i == 0 ? "09:30" : "14:00";
    tile->icon = qw::icons::icon_catalog_lookup("calplural");
    tile->show_chevron = true;
    tile->selection = selection;
    // Only the second tile gets the callback, and it answers true at once, so no tap is needed to
    // select it.
    if (i == 1) tile->is_selected = std::make_shared<std::function<bool()>>([] { return true; });
    // Tiles are 44 px high on a 46 px step: the first spans 300 to 344 and the second 346 to 390,
    // with 2 px between.
    add(c, at(10, 300 + 46 * i, 300, 344 + 46 * i), std::move(tile));
  }
  auto chips = qw::quorrel_chips_panel::QuorrelChipsPanel::make();
  const char* chip_labels[] = {"Work", "Family", "Sport", "Travel"};
  for (std::uint64_t k = 0; k < 4; ++k) {
    qw::quorrel_chips_panel::Chip chip;
    // Ids start at 1, so the selection {2} below means "Family", not the chip at index 2.
    chip.id = k + 1;
    chip.label = chip_labels[k];
    // Index 2 is "Sport", the one chip with a remove icon; the size set below the loop applies to
    // it.
    if (k == 2) chip.remove_icon = qw::icons::icon_catalog_lookup("menu");
    chips->chips.push_back(std::move(chip));
  }
  chips->selection = {2};
  chips->chip_height = 28;
  chips->chip_padding = 10;
  chips->remove_icon_size = 12;
  add(c, at(310, 300, 470, 392), std::move(chips));

  // Row 6: the day-of-week selector and an app bar.
  auto days = qw::quorrel_day_of_week_selector::QuorrelDayOfWeekSelector::make();
  qw::quorrel_day_of_week_selector::day_of_week_set_days(*days, {1, 3});
  add(c, at(10, 402, 300, 438), std::move(days));
  add(c, at(310, 402, 470, 438), std::make_unique<qw::quorrel_app_bar::QuorrelAppBar>("Calendar"));

  // Row 7: the render statistics panel with a fixed run of samples.
  auto stats = std::make_shared<qw::quorrel_render_stats::RenderStatsState>();
  for (int i = 0; i < 40; ++i) {
    // Times cycle from 8 to 14 ms, except sample 30, which is 27 ms where the cycle would give 10.
    // The single spike makes any change in how peaks are drawn visible.
    const float ms = i == 30 ? 27.0f : 8.0f + static_cast<float>(i % 7);
    qw::quorrel_render_stats::render_stats_push(*stats, 0, 59.9f, 61.0f, 37.0f, ms);
  }
  // Shares the samples with the panel; all 40 are pushed before it is made.
  add(c, at(10, 448, 302, 576), std::make_unique<qw::quorrel_render_stats::QuorrelRenderStats>(stats));

  qc::PublishedFrame out;
  const auto& bg = theme.window_background;
  // Publishing comes last, at the clock's final time, since button states and the spinner are
  // drawn relative to it.
  qc::publish_scene(out, nullptr, c, clock.now(), {bg.r, bg.g, bg.b, 1});
  return out;
}

}  // namespace frame_golden
