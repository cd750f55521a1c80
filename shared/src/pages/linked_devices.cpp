// The linked devices page: one card per device of the loaded account, built
// every frame but rebuilt only when a device, the working time zone or the
// physical width changed; cards are reused by device id.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "host/app/date_labels.hpp"
#include "pages/settings_page.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::pages {

namespace {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qw = daxo::quorrel_widgets;
namespace qt = daxo::quorrel_time;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_card::QuorrelCard;
using qw::quorrel_icon::QuorrelIcon;
using qw::quorrel_text::QuorrelText;


// Labels and states of the device cards.
constexpr TextId kNoDevices{13, 363};
// The title of a card whose device has a blank label, a blank type and a blank operating system.
constexpr TextId kDeviceFallbackTitle{13, 364};
constexpr TextId kUnknown{13, 365};
// Indexed by the numeric value of a DeviceAction, so the entries must stay in the order of that
// enum. device_button_width measures each of them, so a longer label here widens the buttons of
// every card.
constexpr TextId kActionLabels[] = {{13, 369}, {6, 7}, {6, 26}};  // Delink, Block, Unblock
constexpr TextId kPlatform{13, 372}, kApp{13, 373}, kState{13, 374}, kSessions{13, 375}, kLastSeen{13, 376};
constexpr TextId kDelinked{13, 377}, kBlocked{6, 90};

// Theme colours are sRGB; card paint is linear.
template <class Colour>
qc::Rgba linear(const Colour& c) {
  // Only the three colour channels carry the sRGB curve; alpha is a plain fraction and passes
  // through as it is.
  return {appthemes::srgb_to_linear(c.r), appthemes::srgb_to_linear(c.g), appthemes::srgb_to_linear(c.b), c.a};
}

std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }

// Snaps a length to quarter pixels, halves away from zero: 13.3 becomes 53.2 quarters, then 53,
// then 13.25. Close inputs therefore give the same measuring request and the same stored width.
// Non-finite values and those from a million up are returned untouched.
float quarter(float v) {
  if (!std::isfinite(v) || v >= 1'000'000.0f) return v;
  const float q = v * 4.0f;
  return (q < 0 ? -std::round(-q) : std::round(q)) / 4.0f;
}

// Null both for an id the controller does not know and for a widget of another type. The type ids
// are compared first because static_cast checks nothing at run time.
template <class T>
T* widget_of(qc::Controller& c, qc::WidgetId id) {
  qc::QuorrelWidget* w = c.widget(id);
  if (!w || w->type_id() != qc::widget_type_id<T>()) return nullptr;
  return static_cast<T*>(w);
}

// Reorders a packed 0xAARRGGBB word into red, green, blue, alpha bytes: 0xFF336699 gives 51, 102,
// 153, 255.
std::array<std::uint8_t, 4> tint_of(std::uint32_t argb) {
  return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb),
          static_cast<std::uint8_t>(argb >> 24)};
}

// The order of this list is the order of the buttons on the card, and its length sets the height
// of the button column. Every state other than the exact text "blocked" gets the two-button set.
std::vector<zrcore::DeviceAction> action_set(const zrcore::AccountDevice& d) {
  if (d.device_state == "blocked") return {zrcore::DeviceAction::Unblock};
  return {zrcore::DeviceAction::Revoke, zrcore::DeviceAction::Block};
}

// Never returns null: each name device_kind_icon can give must be in the icon catalogue, and a
// missing one stops the program here instead of leaving a card without its icon.
const qw::icons::CatalogueIcon* icon_for(const zrcore::AccountDevice& d) {
  const qw::icons::CatalogueIcon* icon = qw::icons::icon_catalog_lookup(device_kind_icon(d));
  if (!icon) daxo::abort_with("linked device icon must be registered");
  return icon;
}

// The rounded text height at scale `s` for `width` logical pixels.
float text_height(LinkedDevicesPageState& counts, const std::string& value, float size, float line, float s,
                  float width, std::uint8_t weight) {
  // Counted in the caller's local state, which build_linked_devices_page adds to the shared total
  // once the cards are done.
  ++counts.measurements;
  const float font = quarter(std::max(size * s, 1.0f));
  const float line_px = quarter(std::max(std::max(line * s, size * s), 1.0f));
  daxo::quorrel_renderer::text::TextMeasureRequest r;
  r.text = value;
  r.font_size = font;
  r.line_height = line_px;
  r.width_limit = quarter(std::max(width * s, 1.0f));
  r.unbounded_height = 1;
  r.face_d = weight;
  const float measured = daxo::quorrel_renderer::text::measure_text_size_cached(r);
  // The text is measured in physical pixels and the result divided by the scale to be logical
  // again. Taking at least one line keeps the height of a title or details block from collapsing
  // when its text is empty.
  return std::max(measured, line_px) / s;
}

struct CardSizes {
  float title = 0, details = 0, row = 0, card = 0;
};

// Works out the heights before any widget exists, so the numbers here must match those in
// mount_card and mount_buttons: font sizes and line heights, the gap of 3 between the texts, the
// 40 icon box, buttons 34 high with gaps of 8, and the padding of 12 above and below.
CardSizes card_sizes(LinkedDevicesPageState& counts, const std::string& title, const std::string& details,
                     std::size_t buttons, float s, float text_width) {
  CardSizes z;
  z.title = text_height(counts, title, 13, 18, s, text_width, 2);
  z.details = text_height(counts, details, 12, 16, s, text_width, 0);
  // The icon box of 40 is the floor, so a short text does not squeeze the icon. An 18 title and
  // five detail lines of 16 give 18 + 3 + 80 = 101.
  const float text_block = std::max(z.title + 3 + z.details, 40.0f);
  const float n = static_cast<float>(buttons);
  // Gaps lie between buttons only: two buttons take 34 * 2 + 8 = 76, one takes 34, and none would
  // take 0 because the gap count is held at zero.
  const float button_block = 34 * n + 8 * std::max(n - 1, 0.0f);
  z.row = std::max(button_block, text_block);
  // The card's height is rounded to a whole physical pixel. With a row of 101 at scale 1.5, 125 *
  // 1.5 = 187.5 rounds to 188, which is 125.33 logical pixels.
  z.card = std::max(std::round((z.row + 24) * s), 1.0f) / s;
  return z;
}

qc::LayoutParams min_height(float h) {
  qc::LayoutParams p;
  p.min_height = h;
  return p;
}

struct DeviceView;
qc::LayoutParams button_column_params(const DeviceView& v);

// What one card shows, worked out once per device and handed to either update_card or mount_card,
// so a reused card and a new one end up with the same content.
struct DeviceView {
  std::string id, title, details;
  const qw::icons::CatalogueIcon* icon = nullptr;
  std::vector<zrcore::DeviceAction> actions;
  CardSizes sizes;
};

// The handler captures its own copies by value, because the DeviceView it is made from is gone
// after the build while the button stays and may be tapped much later.
qw::quorrel_button::ButtonClick click_for(const SettingsPageContext& ctx, const std::string& device_id,
                                     zrcore::DeviceAction action) {
  return [ctx, device_id, action](qc::Vec2, const qc::LayoutRect&) { start_device_action(ctx, device_id, action); };
}

// The width of the cards' buttons in the language shown now.
float shown_device_button_width() {
  // The cached language is preferred; the settings are asked only when there is none yet.
  const std::optional<AppLanguage> cached_language = cached_local_settings_language();
  const AppLanguage language = cached_language ? *cached_language : local_settings_language();
  // Measuring builds a button for each label, so the width is kept per thread and worked out again
  // only when the language differs from the one it was measured for.
  static thread_local std::optional<std::pair<AppLanguage, float>> cached;
  if (!cached || cached->first != language) cached = std::pair{language, device_button_width(language)};
  return cached->second;
}

}  // namespace

// The width all action buttons share in one language: the widest label rounded up, but at least
// 84. Preferred widths of 71.2, 90.3 and 88 would give 91. A label that reports no preferred width
// counts as 0.
float device_button_width(AppLanguage language) {
  float widest = 84.0f;
  // Measured at scale 1, so the result is in logical pixels.
  const qc::ViewportMetrics one{1000.0f, 1000.0f, 1.0f};
  for (TextId id : kActionLabels) {
    auto b = QuorrelButton::make(std::string(translate(language, id)));
    widest = std::max(widest, std::ceil(b->preferred_width(one).value_or(0.0f)));
  }
  return widest;
}

namespace {

// Adds one button per action below `column`, which must have no buttons left: update_card removes
// the old ones before it calls this.
void mount_buttons(const SettingsPageContext& ctx, qc::Controller& c, qc::WidgetId column, const DeviceView& v) {
  std::vector<qc::WidgetId> order;
  for (zrcore::DeviceAction a : v.actions) {
    auto b = QuorrelButton::make(ui_string(kActionLabels[static_cast<std::size_t>(a)]));
    b->on_click = click_for(ctx, v.id, a);
    qc::LayoutParams p;
    // Equal minimum and maximum fix the size, so the buttons of all cards line up whatever their
    // labels are.
    p.min_width = p.max_width = shown_device_button_width();
    p.min_height = p.max_height = 34;
    order.push_back(qc::controller_add_child_widget(c, column, {}, p, std::move(b)));
  }
  // States the order outright, so the buttons follow v.actions.
  qc::controller_reorder_children(c, column, order);
}

// A card in the theme's card fill and outline, `padding` on every side.
std::unique_ptr<QuorrelCard> themed_card(const appthemes::ThemeSnapshot& theme, float padding) {
  auto card = std::make_unique<QuorrelCard>();
  card->padding = {padding, padding, padding, padding};
  card->style.fill_tag = 1;
  card->style.fill = linear(theme.panel_fill);
  // A negative radius from the theme is taken as square corners.
  card->style.border =
      daxo::quorrel_renderer::solid_box_border(linear(theme.panel_border), 1.0f, std::max(theme.panel_radius, 0.0f));
  return card;
}

// The button column is as high as its buttons: a column of no height would
// take no taps.
qc::LayoutParams button_column_params(const DeviceView& v) {
  // The same sum as button_block in card_sizes; the two must change together, or the column and
  // the row around it disagree about the height.
  const float n = static_cast<float>(v.actions.size());
  qc::LayoutParams p;
  p.min_width = p.max_width = shown_device_button_width();
  p.min_height = 34 * n + 8 * std::max(n - 1, 0.0f);
  return p;
}

// Builds the tree card, row, then three children: icon, text column with title and details, button
// column. update_card finds its widgets by these positions, so a change of the order or the
// nesting here has to be made there too.
qc::WidgetId mount_card(const SettingsPageContext& ctx, qc::Controller& c, qc::WidgetId list, const DeviceView& v) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const qc::WidgetId card_id =
      qc::controller_add_child_widget(c, list, {}, min_height(v.sizes.card), themed_card(theme, 12));
  ov::FlexRecord row;
  row.spacing = 12;
  const qc::WidgetId row_id =
      qc::controller_add_child_widget(c, card_id, {}, min_height(v.sizes.row), std::make_unique<ov::QuorrelRow>(row));
  auto icon = std::make_unique<QuorrelIcon>(v.icon, tint_of(theme.text.word));
  icon->size_mode = 1;
  icon->size = 28;
  qc::LayoutParams box;
  // The 28 pixel icon sits in a fixed 40 box, the same 40 that card_sizes uses as the least text
  // height.
  box.min_width = box.max_width = box.min_height = box.max_height = 40;
  qc::controller_add_child_widget(c, row_id, {}, box, std::move(icon));
  ov::FlexRecord texts;
  texts.vertical = true;
  texts.spacing = 3;
  texts.cross_alignment = ov::kCrossStretch;
  qc::LayoutParams flex;
  // Only the text column flexes; it takes the width the fixed icon box and the fixed button column
  // leave.
  flex.flex = 1;
  const qc::WidgetId texts_id =
      qc::controller_add_child_widget(c, row_id, {}, flex, std::make_unique<ov::QuorrelColumn>(texts));
  auto title = std::make_unique<QuorrelText>(v.title);
  // Size, line height and weight repeat the arguments card_sizes measures the title with. If they
  // differ, the reserved height no longer fits the text.
  title->font_size = 13;
  title->line_height = 18;
  title->weight = 2;
  title->colour = theme.text.word;
  qc::controller_add_child_widget(c, texts_id, {}, min_height(v.sizes.title), std::move(title));
  auto details = std::make_unique<QuorrelText>(v.details);
  details->font_size = 12;
  details->line_height = 16;
  details->colour = theme.text_muted.word;
  details->wrap = 3;  // at words, else glyphs
  qc::controller_add_child_widget(c, texts_id, {}, min_height(v.sizes.details), std::move(details));
  ov::FlexRecord buttons;
  buttons.vertical = true;
  buttons.spacing = 8;
  // The column gets its height from the number of actions, before the buttons are mounted into it.
  const qc::WidgetId buttons_id = qc::controller_add_child_widget(c, row_id, {}, button_column_params(v),
                                                                  std::make_unique<ov::QuorrelColumn>(buttons));
  mount_buttons(ctx, c, buttons_id, v);
  return card_id;
}

// Updates a card of the right shape in place; false for another shape.
bool update_card(const SettingsPageContext& ctx, qc::Controller& c, qc::WidgetId card, const DeviceView& v) {
  // The whole shape is checked before the first change, so a false return leaves the card
  // untouched and the caller can remove it and mount a new one.
  const std::vector<qc::WidgetId> card_children = qc::controller_copy_child_ids(c, card);
  if (!widget_of<QuorrelCard>(c, card) || card_children.size() != 1) return false;
  const qc::WidgetId row = card_children[0];
  const std::vector<qc::WidgetId> parts = qc::controller_copy_child_ids(c, row);
  if (parts.size() != 3 || !widget_of<QuorrelIcon>(c, parts[0])) return false;
  const std::vector<qc::WidgetId> texts = qc::controller_copy_child_ids(c, parts[1]);
  if (texts.size() < 2 || !widget_of<QuorrelText>(c, texts[0]) || !widget_of<QuorrelText>(c, texts[1])) return false;
  // New texts may wrap to other heights, so all the minimum heights are set again along with the
  // content.
  qc::controller_set_layout(c, card, min_height(v.sizes.card));
  qc::controller_set_layout(c, row, min_height(v.sizes.row));
  qc::controller_set_layout(c, texts[0], min_height(v.sizes.title));
  qc::controller_set_layout(c, texts[1], min_height(v.sizes.details));
  qc::controller_set_layout(c, parts[2], button_column_params(v));
  // The icon is repainted only when it is another one, while the texts below are written and
  // repainted on every update.
  if (auto* icon = widget_of<QuorrelIcon>(c, parts[0]); icon->icon != v.icon) {
    icon->icon = v.icon;
    qc::controller_invalidate_widget(c, parts[0]);
  }
  widget_of<QuorrelText>(c, texts[0])->text = v.title;
  widget_of<QuorrelText>(c, texts[1])->text = v.details;
  qc::controller_invalidate_widget(c, texts[0]);
  qc::controller_invalidate_widget(c, texts[1]);
  const std::vector<qc::WidgetId> buttons = qc::controller_copy_child_ids(c, parts[2]);
  // Buttons can be kept when their number equals the number of actions and each child really is a
  // button. A device that becomes blocked goes from two actions to one, so its buttons are built
  // anew.
  bool same_shape = buttons.size() == v.actions.size();
  for (qc::WidgetId b : buttons) same_shape = same_shape && widget_of<QuorrelButton>(c, b);
  if (same_shape) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      auto* b = widget_of<QuorrelButton>(c, buttons[i]);
      std::string label = ui_string(kActionLabels[static_cast<std::size_t>(v.actions[i])]);
      if (b->label != label) b->label = std::move(label);
      // Replaced even under an unchanged label, since the old handler holds the context and the
      // action of an earlier build.
      b->on_click = click_for(ctx, v.id, v.actions[i]);
      qc::controller_invalidate_widget(c, buttons[i]);
    }
  } else {
    // The loop runs over a copy of the child ids, so removing widgets does not disturb it.
    for (qc::WidgetId b : buttons) qc::controller_remove_widget(c, b);
    mount_buttons(ctx, c, parts[2], v);
  }
  return true;
}

qc::WidgetId mount_empty_card(qc::Controller& c, qc::WidgetId list) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const qc::WidgetId id = qc::controller_add_child_widget(c, list, {}, min_height(92), themed_card(theme, 16));
  auto message = std::make_unique<QuorrelText>(ui_string(kNoDevices));
  message->font_size = 14;
  message->line_height = 20;
  message->colour = theme.text.word;
  message->wrap = 3;  // at words, else glyphs
  qc::controller_add_child_widget(c, id, {}, {}, std::move(message));
  return id;
}

// One signature per device, in the order of the input; build_linked_devices_page relies on equal
// positions. A missing session count becomes 0, just as device_details_text prints it, so the two
// cases count as no change.
std::vector<DeviceRowSignature> signatures_of(const std::vector<zrcore::AccountDevice>& devices) {
  std::vector<DeviceRowSignature> out;
  out.reserve(devices.size());
  for (const zrcore::AccountDevice& d : devices)
    out.push_back({d.device_id, d.device_state, d.device_label, d.device_type, d.device_os, d.app_version,
                   d.active_session_count.value_or(0), d.last_seen_at_ms});
  return out;
}

bool is_child_of(const qc::Controller& c, qc::WidgetId parent, qc::WidgetId child) {
  const std::vector<qc::WidgetId> ids = qc::controller_copy_child_ids(c, parent);
  return std::find(ids.begin(), ids.end(), child) != ids.end();
}

}  // namespace

// The label wins when it is not blank and is returned as stored, with its outer blanks. Otherwise
// type and system are joined and trimmed: "Phone" with an empty system gives "Phone" without the
// joining blank.
std::string device_display_title(const zrcore::AccountDevice& d) {
  if (!daxo::trim_unicode_whitespace(d.device_label).empty()) return d.device_label;
  if (!daxo::trim_unicode_whitespace(d.device_type).empty() || !daxo::trim_unicode_whitespace(d.device_os).empty())
    return trimmed(d.device_type + " " + d.device_os);
  return ui_string(kDeviceFallbackTitle);
}

// Looks for words anywhere in the lowercased type and system, the first match winning: "Tablet"
// and "Android 14" give "tablet android 14" and so "android". The views returned are of string
// literals and stay valid.
std::string_view device_kind_icon(const zrcore::AccountDevice& d) {
  const std::string kind = daxo::ascii_lowercase(d.device_type + " " + d.device_os);
  const auto has = [&](std::string_view w) { return kind.find(w) != std::string::npos; };
  if (has("android")) return "android";
  if (has("ios") || has("iphone") || has("ipad")) return "mobile";
  if (has("mac") || has("osx") || has("darwin")) return "desktopmac";
  return "desktop";
}

std::string device_details_text(const zrcore::AccountDevice& d, const std::optional<std::string>& zone_text) {
  // Trimming removes the joining blank when either half is empty; with both empty nothing is left
  // and the unknown text takes over.
  std::string platform = trimmed(d.device_type + " " + d.device_os);
  if (platform.empty()) platform = ui_string(kUnknown);
  const std::string app = daxo::trim_unicode_whitespace(d.app_version).empty() ? ui_string(kUnknown) : d.app_version;
  std::string state = d.device_state;
  // The three known states are translated; any other text from the account is shown as it came.
  if (state == "revoked") state = ui_string(kDelinked);
  else if (state == "blocked") state = ui_string(kBlocked);
  else if (state == "active") state = ui_string(TextId{5, 42});
  std::string seen = ui_string(kUnknown);
  if (d.last_seen_at_ms) {
    // A null zone stands for UTC, which is what a missing, blank, unknown or differently spelled
    // zone name leads to.
    const qt::TimeZone* zone = nullptr;
    std::string zone_name;
    if (zone_text) {
      zone_name = trimmed(*zone_text);
      zone = qt::find_time_zone(zone_name);
      // Zone names are exact: a name found in another letter case is not it.
      if (zone && qt::time_zone_name(zone) != zone_name) zone = nullptr;
    }
    std::string when = host::format_local_date_label("%d %b %Y %H:%M", zone, *d.last_seen_at_ms);
    // The suffix names the zone that was really used, as in "03 Jan 2024 10:00 (Europe/Berlin)".
    // An empty label leaves the unknown text in place.
    if (!when.empty()) seen = when + (zone ? " (" + zone_name + ")" : std::string(" (UTC)"));
  }
  const auto line = [](TextId label, const std::string& value) { return ui_string(label) + ": " + value; };
  return line(kPlatform, platform) + "\n" + line(kApp, app) + "\n" + line(kState, state) + "\n" +
         line(kSessions, std::to_string(d.active_session_count.value_or(0))) + "\n" + line(kLastSeen, seen);
}

// Formats the deadline in UTC, or gives the fallback text when the instant is out of range or the
// formatter returns nothing.
std::string deletion_deadline_text(std::int64_t ms) {
  // Floor division, so instants before 1970 land on the right day.
  const std::int64_t secs = ms / 1000 - ((ms % 1000) < 0 ? 1 : 0);
  // For ms = -1 the quotient 0 is lowered to second -1, and that in turn to day -1, the last day
  // of 1969; plain division would have given day 0.
  const std::int64_t days = secs / 86400 - ((secs % 86400) < 0 ? 1 : 0);
  // Days since 0001-01-01 must fit a signed 32-bit count.
  constexpr std::int64_t kEpochFromYearOne = 719162;
  const std::int64_t since_year_one = days + kEpochFromYearOne;
  std::string when;
  if (since_year_one >= std::numeric_limits<std::int32_t>::min() &&
      since_year_one <= std::numeric_limits<std::int32_t>::max())
    when = host::format_local_date_label("%d %b %Y \xC2\xB7 %H:%M UTC", nullptr, ms);
  return when.empty() ? ui_string(TextId{5, 61}) : when;
}

// Runs each frame in three steps: compare signatures and leave if nothing changed, bring the cards
// up to date without holding a lock, then store what is now shown. Each lock is held only while
// state is copied or written.
void build_linked_devices_page(const SettingsPageContext& ctx, qc::Controller& c, qc::WidgetId list,
                               float content_width) {
  // The quiet frame copies only the signatures (no device record).
  std::vector<DeviceRowSignature> signatures;
  {
    std::lock_guard guard(ctx.pages.account->lock);
    // Without an account snapshot the list stays empty, which leads to the card saying there are
    // no devices.
    if (ctx.pages.account->value.snapshot) signatures = signatures_of(ctx.pages.account->value.snapshot->devices);
  }
  std::optional<std::string> zone;
  if (ctx.ports.session_cache) {
    std::lock_guard guard(ctx.ports.session_cache->lock);
    // The reference is valid only under the lock, so the zone name is copied out before the block
    // ends.
    const auto& l = ctx.ports.session_cache->value.calendar_list;
    if (l && l->working_time_zone) {
      std::string z = trimmed(l->working_time_zone->second);
      if (!z.empty()) zone = std::move(z);
    }
  }
  // A scale of zero or less would break the divisions in text_height and card_sizes, so 1 stands
  // in for it.
  const float s = c.metrics.scale > 0 ? c.metrics.scale : 1.0f;
  // Kept in quarter physical pixels, so layout noise does not cause a rebuild: 400.1 at scale 1 is
  // stored as 400.
  const float physical = quarter(std::max(content_width * s, 1.0f));
  std::vector<std::pair<std::string, qc::WidgetId>> stored_rows;
  std::vector<DeviceRowSignature> stored_signatures;
  std::optional<qc::WidgetId> empty_card;
  bool same_layout = false;
  LinkedDevicesPageState counts;
  {
    std::lock_guard guard(ctx.devices_page->lock);
    LinkedDevicesPageState& st = ctx.devices_page->value;
    // Stored widget ids mean something only in the controller that made them. With another
    // controller everything is forgotten except the two running counters.
    if (st.controller_identity != c.controller_serial) {
      const std::uint64_t rebuilds = st.rebuilds, measurements = st.measurements;
      st = LinkedDevicesPageState{};
      st.controller_identity = c.controller_serial;
      st.rebuilds = rebuilds;
      st.measurements = measurements;
    }
    // The widths are compared by their bits, under which even a NaN equals itself and would not
    // force a rebuild on every frame.
    same_layout = st.time_zone == zone &&
                  std::bit_cast<std::uint32_t>(st.content_width) == std::bit_cast<std::uint32_t>(physical);
    if (same_layout && st.signatures == signatures) return;
    // Copied so that the lock is free again before any widget is touched.
    stored_rows = st.rows;
    stored_signatures = st.signatures;
    empty_card = st.empty_card;
  }
  std::vector<zrcore::AccountDevice> devices;
  {
    std::lock_guard guard(ctx.pages.account->lock);
    if (ctx.pages.account->value.snapshot) devices = ctx.pages.account->value.snapshot->devices;
  }
  // Taken again from the full records, because the account may have changed since the first copy
  // was made. From here on, signatures and devices match index by index.
  signatures = signatures_of(devices);
  // A card whose device and layout inputs are unchanged is kept as it is.
  std::unordered_map<std::string, const DeviceRowSignature*> previous;
  // Left empty after a change of width or zone, so that no card counts as unchanged. The pointers
  // refer to stored_signatures, which is not modified afterwards.
  if (same_layout)
    for (const DeviceRowSignature& sig : stored_signatures) previous[sig.device_id] = &sig;
  // The cards not yet claimed by a device. Each claim erases its entry, so whatever remains after
  // the loop belongs to devices that are gone.
  std::unordered_map<std::string, qc::WidgetId> by_id;
  for (const auto& [id, card] : stored_rows) by_id[id] = card;
  std::vector<std::pair<std::string, qc::WidgetId>> rows;
  if (devices.empty()) {
    for (const auto& [id, card] : by_id) qc::controller_remove_widget(c, card);
    // The remembered empty card is reused only while it is still a child of this list.
    if (!empty_card || !is_child_of(c, list, *empty_card)) empty_card = mount_empty_card(c, list);
    // The empty card goes first and the list's other children keep their order behind it.
    std::vector<qc::WidgetId> order{*empty_card};
    for (qc::WidgetId child : qc::controller_copy_child_ids(c, list))
      if (child != *empty_card) order.push_back(child);
    qc::controller_reorder_children(c, list, order);
  } else {
    if (empty_card) {
      qc::controller_remove_widget(c, *empty_card);
      empty_card.reset();
    }
    const float text_width = std::max(content_width - 172, 1.0f);
    std::vector<qc::WidgetId> order;
    for (const zrcore::AccountDevice& d : devices) {
      qc::WidgetId card = 0;
      // order grows by exactly one on each pass, on the early continue too, so its size is the
      // index of the current device.
      const DeviceRowSignature& sig = signatures[order.size()];
      if (auto it = by_id.find(d.device_id); it != by_id.end() && previous.count(d.device_id) &&
                                              *previous[d.device_id] == sig) {
        card = it->second;
        by_id.erase(it);
        rows.emplace_back(d.device_id, card);
        order.push_back(card);
        continue;
      }
      DeviceView v;
      v.id = d.device_id;
      v.title = device_display_title(d);
      v.details = device_details_text(d, zone);
      v.icon = icon_for(d);
      v.actions = action_set(d);
      v.sizes = card_sizes(counts, v.title, v.details, v.actions.size(), s, text_width);
      if (auto it = by_id.find(d.device_id); it != by_id.end()) {
        card = it->second;
        by_id.erase(it);
        // A card that no longer has the expected tree is replaced rather than repaired.
        if (!update_card(ctx, c, card, v)) {
          qc::controller_remove_widget(c, card);
          card = mount_card(ctx, c, list, v);
        }
      } else {
        card = mount_card(ctx, c, list, v);
      }
      rows.emplace_back(d.device_id, card);
      order.push_back(card);
    }
    for (const auto& [id, card] : by_id) qc::controller_remove_widget(c, card);
    qc::controller_reorder_children(c, list, order);
  }
  std::lock_guard guard(ctx.devices_page->lock);
  LinkedDevicesPageState& st = ctx.devices_page->value;
  // The lock was released during the widget work, so the owner of the state is checked once more
  // before the new ids are stored.
  if (st.controller_identity != c.controller_serial) {
    st = LinkedDevicesPageState{};
    st.controller_identity = c.controller_serial;
  }
  st.signatures = std::move(signatures);
  st.time_zone = std::move(zone);
  st.content_width = physical;
  st.rows = std::move(rows);
  st.empty_card = empty_card;
  ++st.rebuilds;
  st.measurements += counts.measurements;
}

}  // namespace daxo_app_shared::pages
