// The container widgets' gallery of frame-golden (see widgets_scene.hpp).
#include <memory>
#include <span>

#include "appthemes/app_themes.hpp"
#include "appthemes/theme_graphics.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/cal_select/cal_select.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/drawer/drawer.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text/label.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/window_frame/window_frame.hpp"
#include "widgets_scene.hpp"

namespace frame_golden {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace themes = daxo_app_shared::appthemes;
namespace ov = daxo::quorrel_overlay::runtime;

namespace {

// Builds a single frame showing the container widgets in fixed places and publishes it as a scene.
// The theme and the icons are registered first, because the widgets take their colours and icons
// from them. The helpers turn pixel edges into frames, build cards and texts in theme colours, and
// hand each widget to the controller, which owns it from then on. After a first layout the gallery
// activates a tab and the drop-down field. Time comes from a manual clock, so the animations are
// caught at chosen moments.
qc::LayoutRect at(float l, float t, float r, float b) { return frame_from_pixels(l, t, r, b, kContainersW, kContainersH); }

// A frame relative to the parent's frame (both from pixel edges).
qc::LayoutRect inside(const qc::LayoutRect& parent, const qc::LayoutRect& child) {
  // Subtracts just the centres; the size stays in the same units and is not scaled by the parent.
  // The title row spans 22 to 250 pixels across and its chrome 10 to 250, so the centres are 136
  // and 130 and the child lies 6 pixels to the right of its parent's centre.
  return {{child.center.x - parent.center.x, child.center.y - parent.center.y}, child.size};
}

// Without a parent the widget goes in at the top level. Ownership passes to the controller, so a
// caller that needs the widget later must keep a raw pointer or the returned id.
qc::WidgetId add(qc::Controller& c, std::optional<qc::WidgetId> parent, const qc::LayoutRect& frame,
                 std::unique_ptr<qc::QuorrelWidget> w, std::int32_t z = 1, bool clip = false) {
  qc::LayoutParams p;
  p.z_index = z;
  p.clip = clip;
  return qc::controller_insert_widget(c, parent, frame, p, std::move(w));
}

// The theme and the widget library have separate colour types, so the fields are handed over one
// by one.
qc::Rgba linear(const themes::Rgba& c) { return qw::linear_rgba({c.r, c.g, c.b, c.a}); }

// The border takes the theme's outline colour at width 1 whatever the fill. A radius of 0 gives
// the square pages of the tab view.
std::unique_ptr<qw::quorrel_card::QuorrelCard> card(const themes::ThemeSnapshot& t, const themes::Rgba& fill,
                                                    float radius) {
  auto k = std::make_unique<qw::quorrel_card::QuorrelCard>();
  k->style.fill_tag = 1;
  k->style.fill = linear(fill);
  k->style.border = qw::linear_box(daxo::quorrel_renderer::solid_box_border(
      {t.outline.r, t.outline.g, t.outline.b, t.outline.a}, 1.0f, radius));
  k->padding = {12, 12, 8, 8};
  return k;
}

std::unique_ptr<qw::quorrel_text::QuorrelText> text(const themes::ThemeSnapshot& t, std::string s) {
  auto x = std::make_unique<qw::quorrel_text::QuorrelText>(std::move(s));
  x->colour = t.text.word;
  x->font_size = 14;
  x->line_height = 18;
  return x;
}

}  // namespace

qc::PublishedFrame container_gallery(bool dark) {
  // Publishing replaces the theme that current_theme() returns, so it has to come before the
  // snapshot is read below.
  themes::publish_theme_snapshot(dark ? themes::builtin_dark_theme() : themes::builtin_default_theme(),
                                 dark ? 1 : 0);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  const themes::ThemeSnapshot theme = themes::current_theme();
  // Static, so it is made once and shared by later calls. Each call moves it on by 60 ms and a
  // second one starts at 100.06 s, so the animations depend on time passed, not on the absolute
  // time.
  static qw::ManualClock clock(qc::Instant{100, 0});
  qc::Controller c{qc::ViewportMetrics{float(kContainersW), float(kContainersH), 1.0f}};

  auto page = std::make_unique<qw::quorrel_label::QuorrelLabel>();
  page->background = {theme.surface.r, theme.surface.g, theme.surface.b, 1};
  // z 0 keeps the background beneath the other widgets, which get 1 by default.
  add(c, std::nullopt, at(0, 0, kContainersW, kContainersH), std::move(page), 0);

  // The window chrome with its title row.
  const auto chrome_frame = at(10, 10, 250, 90);
  const qc::WidgetId chrome = add(c, std::nullopt, chrome_frame,
      std::make_unique<qw::quorrel_window_frame::QuorrelWindowFrame>(
          qw::quorrel_window_frame::window_frame_from_theme(theme)));
  auto title = text(theme, "tovra.cal");
  title->font_size = 16;
  add(c, chrome, inside(chrome_frame, at(22, 10, 250, 38)),
      qw::quorrel_window_frame_region::make_move_region(std::move(title)));

  // A card holding a text, and a grid of small cards.
  const auto card_frame = at(10, 110, 250, 160);
  const qc::WidgetId k = add(c, std::nullopt, card_frame, card(theme, theme.surface, 12));
  add(c, k, {{0, 0}, {0.1f, 0.1f}}, text(theme, "Card with padding"));
  auto grid = std::make_unique<qw::quorrel_grid::QuorrelGrid>(3);
  grid->column_gap = 8;
  grid->row_gap = 8;
  grid->padding = {4, 4, 4, 4};
  // The z value is spelled out just to reach the last parameter, which clips the cells to the
  // grid's frame.
  const qc::WidgetId g = add(c, std::nullopt, at(10, 170, 250, 350), std::move(grid), 1, true);
  // Seven cells in three columns fill two rows and leave one cell in the third. The heights run
  // 40, 52 and 64 pixels across a row, so each row has cells of unequal height.
  for (int i = 0; i < 7; ++i) {
    auto cell = card(theme, i % 2 ? theme.accent : theme.outline, 6);
    // The viewport is 2 units high, so a pixel height is multiplied by 2 / kContainersH.
    add(c, g, {{0, 0}, {0.1f, static_cast<float>(40 + 12 * (i % 3)) * 2.0f / kContainersH}}, std::move(cell));
  }

  // A left drawer with the super-pink theme's calendar ornaments and its
  // dismiss button.
  auto drawer = std::make_unique<qw::quorrel_drawer::QuorrelDrawer>();
  drawer->side = 0;
  drawer->clock = clock.clock();
  const auto& alt = theme.window_background_alt;
  drawer->background = qw::linear_rgba({alt.r, alt.g, alt.b, 1});
  // Fetched without being published: just the ornaments come from this theme, and the drawer keeps
  // the colours of the current one.
  const themes::ThemeSnapshot pink = themes::theme_snapshot_for(daxo_app_shared::AppTheme::SuperPink);
  // The span owns nothing and points into the snapshot above, which must live until the graphics
  // are prepared. The primary graphics stand unless the theme has ornaments for the calendars
  // page.
  std::span<const themes::ThemeOrnament> ornaments = pink.graphics_primary.items;
  for (const auto& p : pink.page_ornaments.items) {
    if (p.page == "calendars") ornaments = p.ornaments.items;
  }
  drawer->graphics = themes::prepare_theme_graphics(ornaments);
  const auto drawer_frame = at(260, 10, 400, 220);
  const qc::WidgetId d = add(c, std::nullopt, drawer_frame, std::move(drawer));
  const qc::WidgetId header = add(c, d, {{0, 0}, {2.0f, 20 * 2.0f / kContainersH}}, text(theme, "Calendars"));
  // The header has to be inserted first, because the drawer refers to it by its id.
  qw::quorrel_drawer::drawer_set_header(c, d, header);

  // A tab view in the middle of a slide from the first tab to the third.
  auto tabs = std::make_unique<qw::quorrel_tab_view::QuorrelTabView>(clock.clock());
  tabs->with_tab("Day").with_tab("Week").with_tab("Month");
  tabs->bar_height = 32;
  tabs->slide_duration = 200'000'000;
  tabs->pages_beside = true;
  tabs->label_colours = {theme.text.word, theme.text_muted.word};
  tabs->divider_colour = linear(theme.divider);
  tabs->indicator_colour = linear(theme.accent);
  // Kept because the unique pointer is moved away below. It stays valid as long as the controller
  // holds the widget, and is used to fill in the pages and to activate a tab.
  auto* tv = tabs.get();
  const auto tab_frame = at(260, 230, 510, 350);
  const qc::WidgetId t = add(c, std::nullopt, tab_frame, std::move(tabs), 1, true);
  const char* names[] = {"Day page", "Week page", "Month page"};
  // Pages are written by index, so the three with_tab calls must come first and the names must
  // follow the order of the tabs.
  for (std::size_t i = 0; i < 3; ++i) {
    auto pg = card(theme, i == 0 ? theme.surface : themes::Rgba{alt.r, alt.g, alt.b, 1}, 0);
    const qc::WidgetId id = add(c, t, {{0, 0}, {0.1f, 0.1f}}, std::move(pg));
    add(c, id, {{0, 0}, {0.1f, 0.1f}}, text(theme, names[i]));
    (*tv->pages.borrow_mut())[i] = id;
  }
  // A selector over March 2026 with a range from February into April and a
  // fixed today.
  namespace qt = daxo::quorrel_time;
  // The result is dereferenced unchecked, so pass just dates that exist.
  const auto date = [](unsigned m, unsigned dd) { return *qt::days_from_civil(2026, m, dd); };
  auto sel = std::make_unique<qw::quorrel_cal_select::QuorrelCalSelect>(date(3, 1), [date] { return date(3, 26); });
  sel->mode = 1;
  // The range runs from 20 February to 11 March, so it begins before the month on show, and today,
  // the 26th, lies outside it.
  sel->range_start = date(2, 20);
  sel->range_end = date(3, 11);
  add(c, std::nullopt, at(520, 10, 770, 300), std::move(sel));
  // Image boxes: contain, cover and natural size of one 2:1 picture, and a
  // busy one with its spinner over the dimmed picture.
  static daxo::quorrel_renderer::RingClock ring_clock(clock.clock());
  (void)ring_clock.elapsed_seconds();
  auto pic = std::make_shared<qc::DecodedImage>();
  pic->id = 0x1A6E'B0C5;
  pic->width = 64;
  pic->height = 32;
  pic->rgba.resize(64 * 32 * 4);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* px = &pic->rgba[(y * 64 + x) * 4];
      // Squares of 8 pixels: at x = 8, y = 0 the sum is 1, which is odd, so green is 90 there and
      // 160 in the first square.
      const bool check = ((x / 8) + (y / 8)) % 2 == 0;
      // The factors keep the gradients within a byte: red ends at 63 * 4 = 252 and blue at 255 -
      // 31 * 6 = 69.
      px[0] = static_cast<std::uint8_t>(x * 4);
      px[1] = check ? 160 : 90;
      px[2] = static_cast<std::uint8_t>(255 - y * 6);
      px[3] = 255;
    }
  }
  const std::uint8_t fits[] = {0, 1, 3, 1};
  for (int i = 0; i < 4; ++i) {
    auto ib = std::make_unique<qw::quorrel_image_box::QuorrelImageBox>(clock.clock());
    ib->ring_clock = &ring_clock;
    ib->fit = fits[i];
    // The four boxes share one picture, so what differs between them comes from the fit, the
    // button and the busy state.
    ib->image = pic;
    if (i == 1) ib->regions.push_back({"edit", qw::icons::icon_catalog_lookup("menu"), nullptr, true, 1});
    if (i == 3) qw::quorrel_image_box::image_box_set_busy(*ib, true);
    // Boxes 180 pixels wide at steps of 190 leave gaps of 10; the last one spans 580 to 760.
    const float l = 10.0f + 190.0f * static_cast<float>(i);
    add(c, std::nullopt, at(l, 370, l + 180, 470), std::move(ib));
  }
  // A drop-down field with a calendar colour, and a compact one. The field's
  // items: a header, two calendars with their colours, a row with an icon.
  auto dd = std::make_unique<qw::quorrel_dropdown::QuorrelDropdown>();
  dd->items = {{"h", "Calendars", nullptr, false},
               {"p", "Personal calendar", nullptr, true, true, {46, 160, 140, 255}},
               {"w", "Work", nullptr, true, true, {214, 96, 60, 255}},
               {"t", "Today", qw::icons::icon_catalog_lookup("caltoday"), true}};
  // Index 1 is "Personal calendar", the first row after the header.
  dd->selected.set(1);
  // Held here as well as in the field, because the frame passes below must drive the same runtime
  // in which the field opens its menu.
  const auto overlays = ov::app_runtime_new();
  dd->overlay = overlays;
  const qc::LayoutRect field_frame = at(520, 310, 700, 350);
  const qc::WidgetId field = add(c, std::nullopt, field_frame, std::move(dd));
  auto cd = std::make_unique<qw::quorrel_dropdown::QuorrelDropdown>();
  cd->compact = true;
  cd->leading_icon = qw::icons::icon_catalog_lookup("more");
  add(c, std::nullopt, at(710, 310, 750, 350), std::move(cd));
  // The widgets need their places before the activations below can work on them.
  qc::controller_flush_layout(c);
  const qc::LayoutRect local{{0, 0}, tab_frame.size};
  // Aims at the middle of the third tab, measured from the centre of the view: 2.5 slots from the
  // left edge, or about 208 of 250 pixels, and 16 pixels in from the edge, half the bar's height
  // of 32.
  const float slot = tab_frame.size.x / 3;
  (void)tv->on_activate({-tab_frame.size.x / 2 + 2.5f * slot, tab_frame.size.y / 2 - 16 * 2.0f / kContainersH}, local,
                        c.metrics);
  // 60 ms of the 200 ms slide, so it is caught at 30 percent of its time. The view is then marked
  // dirty so that the layout is worked out again for the new time.
  clock.advance_nanos(60'000'000);
  qc::controller_mark_layout_dirty(c, t);
  qc::controller_flush_layout(c);
  qc::controller_flush_layout(c);
  // The field's menu, open and fully revealed (it flips above the field).
  (void)qc::controller_activate_widget_at(c, field, field_frame.center);
  ov::overlay_runtime_frame_pass(overlays, c);
  qc::controller_advance_frame(c, clock.now());
  // Passes a time one second ahead without moving the clock itself. The menu can finish its reveal
  // while the tab view, which reads the clock, stays in the middle of its slide.
  qc::controller_advance_frame(c, qc::instant_add_nanos(clock.now(), 1'000'000'000));
  ov::overlay_runtime_frame_pass(overlays, c);
  qc::controller_flush_layout(c);

  qc::PublishedFrame out;
  const auto& bg = theme.window_background;
  qc::publish_scene(out, nullptr, c, clock.now(), {bg.r, bg.g, bg.b, 1});
  return out;
}

}  // namespace frame_golden
