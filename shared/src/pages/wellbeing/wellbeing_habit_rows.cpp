/*
 * Builds the wellbeing page's section header and habit rows as trees of widgets owned by the
 * controller, and later brings mounted rows up to date. Mounting hangs a column in a list tile,
 * fills it from the row model and the current theme, and hands back widget ids. Refreshing takes
 * those ids with a newer model, derives colours, heights and grid data through the same helpers,
 * and writes the differences. The two paths therefore have to stay in step: a value derived
 * differently in one would look like a change in the other. A page turned on the grid can be
 * stored in the controller state, from which later models are built.
 */
#include "pages/wellbeing/wellbeing_habit_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/image/image.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_progress_grid.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace fx = daxo::quorrel_overlay::runtime;
using qw::quorrel_card::QuorrelCard;
using qw::quorrel_text::QuorrelText;
using qw::quorrel_button::QuorrelButton;
using qw::wellbeing::progress_grid::QuorrelWellbeingProgressGrid;
using Theme = daxo_app_shared::appthemes::ThemeSnapshot;

constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// Looks a widget up by id and gives it back as a T, or null when the id is 0, the widget is gone
// or its type id is not T's. Callers test the result, so a stale id turns an update into a no-op
// instead of a bad cast.
template <class T>
T* as(qc::Controller& c, qc::WidgetId id) {
  qc::QuorrelWidget* w = id ? c.widget(id) : nullptr;
  if (!w || w->type_id() != qc::widget_type_id<T>()) return nullptr;
  return static_cast<T*>(w);
}

// The sRGB transfer curve for one channel in 0..1: a straight line near black, a power curve above
// it. For example 0.5 becomes about 0.214.
float to_linear(float s) { return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f); }

// Converts the three colour channels and passes alpha through, since alpha is not gamma encoded.
qc::Rgba linear_of(const appthemes::Rgba& srgb) {
  return {to_linear(srgb.r), to_linear(srgb.g), to_linear(srgb.b), srgb.a};
}

// Text widgets take their colour as a packed word, while card fills take linear floats from
// linear_of; the two forms are not interchangeable.
std::uint32_t packed_text(const Theme& theme) { return theme.text.word; }

// With filled false the tag is 0 and the fill value is not meant to show. A negative radius is
// raised to 0.
daxo::quorrel_renderer::SurfaceStyle plain_card(const qc::Rgba& fill, bool filled, float radius) {
  daxo::quorrel_renderer::SurfaceStyle s;
  s.fill_tag = filled ? 1 : 0;
  s.fill = fill;
  s.border.radii.fill(std::max(radius, 0.0f));
  return s;
}

// The controller takes ownership of the widget, so from here on it is reached through the returned
// id.
qc::WidgetId add(qc::Controller& c, qc::WidgetId parent, std::unique_ptr<qc::QuorrelWidget> w,
                 qc::LayoutParams params = {}) {
  return qc::controller_add_child_widget(c, parent, {}, params, std::move(w));
}

// Equal minimum and maximum pin the height. The flex value is for the parent's direction: in a
// row, a flex of 1 gives the child the spare width while its height stays fixed.
qc::LayoutParams fixed_height(float h, float flex = 0) {
  qc::LayoutParams p;
  p.min_height = p.max_height = h;
  p.flex = flex;
  return p;
}

std::unique_ptr<QuorrelText> text_widget(std::string text, float size, float line, std::uint32_t colour) {
  auto t = std::make_unique<QuorrelText>(std::move(text));
  t->font_size = size;
  t->line_height = line;
  t->colour = colour;
  return t;
}

// A card in the theme's card colour with "Error Loading" in it.
std::unique_ptr<QuorrelCard> error_card_widget(const Theme& theme) {
  // The card is returned empty: its label is a child widget and needs the card's id, which exists
  // only after mounting. Callers follow up with add_error_label.
  auto card = std::make_unique<QuorrelCard>();
  card->style = plain_card(linear_of(theme.panel_fill), true, theme.corner_radius);
  return card;
}

void add_error_label(qc::Controller& c, qc::WidgetId card, const Theme& theme) {
  add(c, card, text_widget(std::string(ui_text(19, 157)), 14, 16.8f, packed_text(theme)));
}

// What a habit's colour comes to on screen. When readable is false the fill is not to be drawn,
// but title_colour is still valid.
struct Band {
  bool readable = false;
  qc::Rgba fill{};
  std::uint32_t title_colour = 0;
};

// The colour a row's band is drawn in. The default habit colour is a pale
// blue made for light pages: in a dark theme a habit that keeps it gets the
// theme's card colour tinted a quarter of the way to its accent ("#RRGGBB"),
// not a near-white band; the stored colour is unchanged.
std::string band_colour(const HabitRowModel& m, const Theme& theme) {
  // Both band_of and the settings button's style start from this result, which keeps the button
  // matched to the band it sits on.
  const std::optional<qw::LinearRgb> chosen = qw::hex_colour_to_linear(m.colour);
  const std::optional<qw::LinearRgb> default_colour = qw::hex_colour_to_linear(kDefaultHabitColour);
  // The parsed colours are compared, not the strings, so a different spelling of the default still
  // counts as the default. A colour that does not parse is returned as it came, and band_of then
  // leaves the band clear.
  if (!chosen || !default_colour || *chosen != *default_colour ||
      !qw::wellbeing::wellbeing_theme_is_dark(theme)) {
    return m.colour;
  }
  const appthemes::Rgba& card = theme.panel_fill;
  const appthemes::Rgba& accent = theme.accent;
  // Moves one channel a quarter of the way and scales it to a byte: from 0.1 to 0.5 gives 0.2,
  // which is 51, printed as 33. The clamp keeps the result within 0..255, so it prints as exactly
  // two hex digits.
  const auto byte = [](float from, float to) {
    const float v = std::clamp(from + 0.25f * (to - from), 0.0f, 1.0f);
    return static_cast<unsigned>(std::lround(v * 255.0f));
  };
  // Room for the hash sign, six digits and the terminating null.
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", byte(card.r, accent.r), byte(card.g, accent.g),
                byte(card.b, accent.b));
  return hex;
}

// The progress grid's data in the theme (the palette as the theme shows it).
qwu::ProgressGridData grid_data(const HabitRowModel& m, const Theme& theme) {
  // Mounting and refreshing both come through here, so a refresh compares themed palettes with
  // themed palettes. Comparing against the raw model palette could report a change on every frame
  // in a theme that alters it.
  qwu::ProgressGridData data = progress_grid_from_row_model(m);
  if (data.palette) data.palette = qw::wellbeing::wellbeing_palette_in_theme(*data.palette, theme);
  return data;
}

Band band_of(const HabitRowModel& m, const Theme& theme) {
  Band b;
  const std::optional<qw::LinearRgb> linear = qw::hex_colour_to_linear(band_colour(m, theme));
  // Set before the early return, so a band without a fill has its title in the theme's text
  // colour. A readable fill replaces it with the colour that contrasts with that fill.
  b.title_colour = packed_text(theme);
  if (!linear) return b;
  b.readable = true;
  b.fill = {(*linear)[0], (*linear)[1], (*linear)[2], 1.0f};
  b.title_colour = qw::calendar::contrast_text_colour(*linear);
  return b;
}

// Returns whether the height really changed. A missing node or an equal height returns early,
// which spares the controller a needless call on frames where nothing moved.
bool set_height(qc::Controller& c, qc::WidgetId id, float h) {
  const qc::WidgetNode* n = c.node(id);
  if (!n || (n->params.min_height == h && n->params.max_height == h)) return false;
  qc::controller_set_fixed_height(c, id, h);
  return true;
}

bool set_shown(qc::Controller& c, qc::WidgetId id, bool shown) {
  const qc::WidgetNode* n = c.node(id);
  if (!n || n->visible == shown) return false;
  qc::controller_set_visible(c, id, shown);
  return true;
}

// Without a colour the widget keeps the one it has. A widget that is missing or not a text counts
// as unchanged. New text can measure differently, so a change asks for layout as well as a
// repaint.
bool set_text(qc::Controller& c, qc::WidgetId id, const std::string& text, std::optional<std::uint32_t> colour) {
  QuorrelText* t = as<QuorrelText>(c, id);
  if (!t) return false;
  bool changed = false;
  if (t->text != text) {
    t->text = text;
    changed = true;
  }
  if (colour && t->colour != *colour) {
    t->colour = *colour;
    changed = true;
  }
  if (changed) {
    qc::controller_invalidate_widget(c, id);
    qc::controller_mark_layout_dirty(c, id);
  }
  return changed;
}

// Compares the fills, label and icon colours and both borders. Font size is left out because
// mounting and refreshing both set it to 20. A style field that starts to vary with the habit or
// theme has to be added here, or a refresh will not notice it.
bool same_style(const daxo::quorrel_renderer::ButtonStyle& a, const daxo::quorrel_renderer::ButtonStyle& b) {
  const auto same_box = [](const daxo::quorrel_renderer::BoxStyle& x, const daxo::quorrel_renderer::BoxStyle& y) {
    const auto side = [](const qc::BorderSide& p, const qc::BorderSide& q) {
      return p.style.has_value() == q.style.has_value() && p.colour == q.colour && p.line_width == q.line_width;
    };
    return x.radii == y.radii && side(x.top, y.top) && side(x.right, y.right) && side(x.bottom, y.bottom) &&
           side(x.left, y.left);
  };
  return a.fill == b.fill && a.fill_selected == b.fill_selected && a.label_colour.word == b.label_colour.word &&
         a.label_colour_strong.word == b.label_colour_strong.word && a.icon_colour.word == b.icon_colour.word &&
         a.icon_colour_strong.word == b.icon_colour_strong.word && same_box(a.border, b.border) &&
         same_box(a.border_selected, b.border_selected);
}

// The header's art: a dusk sky over two hills with a low sun, drawn once.
std::vector<std::uint8_t> promo_pixels(std::uint32_t w, std::uint32_t h) {
  // Four bytes a pixel, rows packed without gaps. Widening before the multiplication keeps the
  // size from wrapping in 32 bits; at 720 by 384 it is 1,105,920 bytes.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  const auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float fy = float(y) / float(h), fx_ = float(x) / float(w);
      float r = mix(0.36f, 0.98f, fy), g = mix(0.52f, 0.78f, fy), b = mix(0.86f, 0.62f, fy);
      // Both offsets are measured in picture widths; scaling the vertical one by h / w keeps the
      // sun round. At a width of 720 the limit of 0.09 is a radius of about 65 pixels.
      const float sun = std::hypot(fx_ - 0.72f, (fy - 0.55f) * float(h) / float(w));
      if (sun < 0.09f) {
        r = 1.0f;
        g = 0.86f;
        b = 0.45f;
      }
      const float hill1 = 0.70f + 0.08f * std::sin(fx_ * 5.2f + 0.4f);
      const float hill2 = 0.80f + 0.06f * std::sin(fx_ * 7.9f + 2.1f);
      // The paint order gives the depth: sky, sun, far hill, near hill, with later colours
      // overwriting earlier ones. Below the sun's centre the far hill starts at about 0.63 of the
      // height, while the sun reaches down to about 0.72, so its lower edge is hidden.
      if (fy > hill1) {
        r = 0.30f;
        g = 0.58f;
        b = 0.42f;
      }
      if (fy > hill2) {
        r = 0.20f;
        g = 0.45f;
        b = 0.33f;
      }
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(std::lround(r * 255));
      p[1] = std::uint8_t(std::lround(g * 255));
      p[2] = std::uint8_t(std::lround(b * 255));
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace

std::shared_ptr<const qc::DecodedImage> wellbeing_promo_art() {
  static std::once_flag once;
  static std::shared_ptr<const qc::DecodedImage> art;
  // Callers arriving together wait for the one that draws, then share its picture. A failure ends
  // the process, so the function does not return a null picture.
  std::call_once(once, [] {
    auto made = qc::image_rgba8_from_pixels(720, 384, 0, promo_pixels(720, 384));
    if (!made.ok()) {
      std::fprintf(stderr, "the wellbeing promotion art could not be made\n");
      std::abort();
    }
    art = std::move(made).value();
  });
  return art;
}

std::optional<qc::WidgetId> wellbeing_page_build_my_habits_header(qc::Controller& c, qc::WidgetId tile,
                                                                  bool error_card) {
  const Theme theme = appthemes::current_theme();
  if (error_card) {
    auto [ok, card] = qw::quorrel_list_tile::list_tile_set_child(c, tile, error_card_widget(theme));
    if (!ok) return std::nullopt;
    add_error_label(c, card, theme);
    return card;
  }
  // The header fill: the theme's habit header colour, else its soft accent
  // darkened to 45 %.
  qc::Rgba fill{};
  if (theme.posts_accent_alt.present) {
    fill = linear_of(theme.posts_accent_alt.colour);
  } else {
    // The scaling is done on linear values after conversion, so a channel of 0.5 becomes 0.225,
    // and the fill is made opaque whatever the source alpha was.
    const qc::Rgba soft = linear_of(theme.outline_strong);
    fill = {soft[0] * 0.45f, soft[1] * 0.45f, soft[2] * 0.45f, 1.0f};
  }
  auto header = std::make_unique<QuorrelCard>();
  header->style = plain_card(fill, true, theme.corner_radius);
  auto [ok, card] = qw::quorrel_list_tile::list_tile_set_child(c, tile, std::move(header));
  if (!ok) return std::nullopt;
  fx::FlexRecord row_record;
  row_record.padding = {16, 16, 8, 8};
  row_record.spacing = 12;
  row_record.cross_alignment = fx::kCrossCentre;
  const qc::WidgetId row = add(c, card, std::make_unique<fx::QuorrelRow>(row_record));
  add(c, row, text_widget(std::string(ui_text(19, 156)), 22, 30, kOpaqueWhite), fixed_height(30, 1));
  qc::LayoutParams art;
  // The 720 by 384 picture at a width of 104 is about 55.5 high, so the box keeps its proportions.
  // With 8 above and below it comes to kHabitsHeaderHeight, 71.5.
  art.min_width = art.max_width = 104;
  art.min_height = art.max_height = 55.5f;
  add(c, row, std::make_unique<qw::quorrel_image::QuorrelImage>(wellbeing_promo_art()), art);
  return card;
}

std::optional<HabitRowWidgets> wellbeing_page_build_habit_rows(qc::Controller& c, qc::WidgetId tile,
                                                               HabitRowItem item) {
  const Theme theme = appthemes::current_theme();
  // A reference into the item, which stays valid because the code below moves only the actions out
  // of the item, not the model.
  const HabitRowModel& m = item.model;
  HabitRowWidgets w;
  // The columns stretch their children across the row's width.
  fx::FlexRecord stretched;
  stretched.cross_alignment = fx::kCrossStretch;
  auto [ok, root] = qw::quorrel_list_tile::list_tile_set_child(c, tile, std::make_unique<fx::QuorrelColumn>(stretched));
  if (!ok) return std::nullopt;
  w.root = root;
  // The band: the habit's colour, top corners rounded.
  const Band band = band_of(m, theme);
  auto band_card = std::make_unique<QuorrelCard>();
  band_card->style = plain_card(band.fill, band.readable, 0);
  band_card->style.border.radii = {std::max(theme.corner_radius, 0.0f), std::max(theme.corner_radius, 0.0f), 0, 0};
  // 48 is the 32 high settings button plus the row's padding of 8 above and below.
  w.band = add(c, root, std::move(band_card), fixed_height(48));
  fx::FlexRecord band_row;
  band_row.padding = {12, 12, 8, 8};
  band_row.spacing = 8;
  band_row.cross_alignment = fx::kCrossCentre;
  const qc::WidgetId row = add(c, w.band, std::make_unique<fx::QuorrelRow>(band_row));
  w.title = add(c, row, text_widget(m.title, 17, 22, band.title_colour), fixed_height(22, 1));
  auto settings = QuorrelButton::make_text("\u2699");
  // Assigning the style replaces all of it, so the font size has to be set afterwards. The refresh
  // repeats both steps in this order.
  settings->style = habit_settings_button_style(band_colour(m, theme), theme);
  settings->style.font_size = 20;
  // If the catalogue has no such icon, the gear character given as the label stays visible
  // instead.
  if (const auto* icon = qw::icons::icon_catalog_lookup("settings")) {
    settings->icon = icon;
    settings->icon_only = 1;
  }
  // The handler is set only for a real action, because calling an empty std::function throws. The
  // other actions are guarded in the same way.
  if (item.manage_action) settings->on_click = [a = std::move(item.manage_action)](qc::Vec2, const qc::LayoutRect&) { a(); };
  qc::LayoutParams square;
  square.min_width = square.max_width = 32;
  square.min_height = square.max_height = 32;
  w.settings = add(c, row, std::move(settings), square);
  // The body.
  fx::FlexRecord body;
  body.padding = {12, 12, 8, 12};
  body.spacing = 8;
  body.cross_alignment = fx::kCrossStretch;
  // The heights are worked out from the model, not measured. In the tests' five-week case with one
  // line of text the body is 237: padding 20, text 18, grid 139, two gaps of 8 and 44 for the
  // buttons. Changing a padding or spacing here means changing habit_row_body_height too.
  w.body = add(c, root, std::make_unique<fx::QuorrelColumn>(body), fixed_height(habit_row_body_height(m)));
  fx::FlexRecord texts;
  texts.spacing = 2;
  texts.cross_alignment = fx::kCrossStretch;
  w.texts = add(c, w.body, std::make_unique<fx::QuorrelColumn>(texts), fixed_height(habit_row_text_height(m)));
  w.question = add(c, w.texts, text_widget(m.question, 13, 18, packed_text(theme)), fixed_height(18));
  w.summary = add(c, w.texts, text_widget(m.summary, 13, 18, packed_text(theme)), fixed_height(18));
  // Empty lines are mounted but hidden, so a refresh can show them later without adding widgets or
  // changing the stored ids.
  set_shown(c, w.question, !m.question.empty());
  set_shown(c, w.summary, !m.summary.empty());
  set_shown(c, w.texts, habit_row_text_height(m) > 0);
  auto grid_card = std::make_unique<QuorrelCard>();
  grid_card->style = plain_card({}, false, 0);
  w.grid_card = add(c, w.body, std::move(grid_card), fixed_height(habit_row_grid_height(m)));
  auto grid = std::make_unique<QuorrelWellbeingProgressGrid>();
  grid->data = grid_data(m, theme);
  // The index of the tapped cell is dropped: a tap anywhere on the grid runs the same action.
  if (item.grid_tap_action) grid->on_cell_tap = [a = std::move(item.grid_tap_action)](std::size_t) { a(); };
  if (item.grid_page_action) {
    // Turns the grid's flag into the page number that set_habit_grid_page stores: 1 for history, 0
    // for recent.
    grid->on_page_change = [a = std::move(item.grid_page_action)](bool history) { a(history ? 1 : 0); };
  }
  w.grid = add(c, w.grid_card, std::move(grid), fixed_height(habit_row_grid_height(m)));
  // The grid and the error card are both mounted in the same holder, and show_error picks which is
  // visible. Switching between them is then a change of visibility that keeps the grid widget and
  // its handlers.
  w.error_card = add(c, w.grid_card, error_card_widget(theme));
  add_error_label(c, w.error_card, theme);
  set_shown(c, w.grid, !m.show_error);
  set_shown(c, w.error_card, m.show_error);
  fx::FlexRecord actions;
  actions.spacing = 8;
  actions.cross_alignment = fx::kCrossStretch;
  // As high as the theme's buttons.
  w.actions = add(c, w.body, std::make_unique<fx::QuorrelRow>(actions), fixed_height(theme.control_height));
  auto answer = QuorrelButton::make(m.answer_label);
  if (item.check_in_action) answer->on_click = [a = std::move(item.check_in_action)](qc::Vec2, const qc::LayoutRect&) { a(); };
  // The two buttons share the row.
  qc::LayoutParams half;
  half.flex = 1;
  add(c, w.actions, std::move(answer), half);
  auto view = QuorrelButton::make(std::string(ui_text(19, 143)));
  if (item.view_action) view->on_click = [a = std::move(item.view_action)](qc::Vec2, const qc::LayoutRect&) { a(); };
  add(c, w.actions, std::move(view), half);
  return w;
}

bool wellbeing_page_refresh_habit_row(qc::Controller& c, const HabitRowWidgets& w, const HabitRowModel& m) {
  const Theme theme = appthemes::current_theme();
  bool changed = false;
  const Band band = band_of(m, theme);
  if (QuorrelCard* card = as<QuorrelCard>(c, w.band)) {
    const std::uint32_t tag = band.readable ? 1 : 0;
    // The fill is compared only when it will be drawn, so an unreadable colour does not cause
    // repaints over a value nobody sees. A new fill leaves the size alone, hence no layout
    // request.
    if (card->style.fill_tag != tag || (band.readable && card->style.fill != band.fill)) {
      card->style.fill_tag = tag;
      card->style.fill = band.fill;
      qc::controller_invalidate_widget(c, w.band);
      changed = true;
    }
  }
  // The |= form runs its right-hand call even when changed is already true. Writing changed ||
  // set_text(...) would skip the remaining updates after the first difference.
  changed |= set_text(c, w.title, m.title, band.title_colour);
  if (QuorrelButton* settings = as<QuorrelButton>(c, w.settings)) {
    daxo::quorrel_renderer::ButtonStyle style = habit_settings_button_style(band_colour(m, theme), theme);
    style.font_size = 20;
    if (!same_style(settings->style, style)) {
      settings->style = style;
      qc::controller_invalidate_widget(c, w.settings);
      changed = true;
    }
  }
  changed |= set_text(c, w.question, m.question, std::nullopt);
  changed |= set_text(c, w.summary, m.summary, std::nullopt);
  changed |= set_shown(c, w.question, !m.question.empty());
  changed |= set_shown(c, w.summary, !m.summary.empty());
  const float text_height = habit_row_text_height(m);
  changed |= set_shown(c, w.texts, text_height > 0);
  // A hidden text block keeps its last height; the new one is set once there is text to show
  // again.
  if (text_height > 0) changed |= set_height(c, w.texts, text_height);
  changed |= set_height(c, w.body, habit_row_body_height(m));
  changed |= set_height(c, w.grid_card, habit_row_grid_height(m));
  changed |= set_height(c, w.grid, habit_row_grid_height(m));
  if (QuorrelWellbeingProgressGrid* grid = as<QuorrelWellbeingProgressGrid>(c, w.grid)) {
    // Replaces the grid's data only when it differs. The data includes which page shows, taken
    // from the model, so a page the user turned to has to be stored in the controller state before
    // the next model is built.
    if (qw::progress_grid_set_if_changed(grid->data, grid_data(m, theme))) {
      qc::controller_invalidate_widget(c, w.grid);
      changed = true;
    }
  }
  changed |= set_shown(c, w.grid, !m.show_error);
  changed |= set_shown(c, w.error_card, m.show_error);
  return changed;
}

void set_habit_grid_page(WellbeingControllerCell& controller, std::string_view habit_uuid, std::uint8_t page) {
  std::lock_guard guard(controller.lock);
  auto& pages = controller.state.grid_pages;
  // The lookup works on the view directly; a string is allocated only the first time a habit's
  // page is stored. Later calls overwrite that entry.
  if (auto it = pages.find(habit_uuid); it != pages.end()) {
    it->second = page;
  } else {
    pages.emplace(std::string(habit_uuid), page);
  }
}

}  // namespace daxo_app_shared::wellbeing
