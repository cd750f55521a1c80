/*
 * Gathers the signed-in user's label, login identifier and picture into a plain snapshot, and
 * paints that snapshot as a themed panel. build_drawer_profile_header reads the session cache
 * under its lock and the remaining parts after releasing it; the widget then works from its copies
 * alone. Only the theme is read anew at each paint, so a theme change needs no new data. Picture
 * and text lines are painted as child lists around their own origin and placed by box_below_top.
 */
#include "shell/drawers/profile_header.hpp"

#include <algorithm>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/image/image.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace qr = daxo::quorrel_renderer;

// Logical pixels from the widget's top edge: the avatar takes 12 to 92, the name 110 to 134 and
// the subtitle 140 to 158.
constexpr float kAvatarSize = 80, kAvatarTop = 12, kNameTop = 110, kSubtitleTop = 140, kSideMargin = 12;

std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }

// The theme's colours are sRGB; the renderer's fills and borders are in
// linear light.
qr::Rgba rgba_of(const appthemes::Rgba& c) { return qw::linear_rgba({c.r, c.g, c.b, c.a}); }

// The weights add up to 1, so white gives 1 and black 0; paint compares the result with 0.5 to
// tell a dark theme from a light one.
float lightness(const appthemes::Rgba& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// A box `w` x `h` logical pixels, centred horizontally, its top `top` below
// the widget's top edge.
qc::LayoutRect box_below_top(const qc::LayoutRect& local, float top, float w, float h, const qc::ViewportMetrics& m) {
  const float hw = qc::logical_to_ndc_x(w, m), hh = qc::logical_to_ndc_y(h, m);
  // y grows upwards in these units, so the top edge is centre plus half the height, and moving
  // down subtracts.
  const float y_top = local.center.y + local.size.y / 2 - qc::logical_to_ndc_y(top, m);
  return {{local.center.x, y_top - hh / 2}, {hw, hh}};
}

// The child owns its list; `at` gives its centre and size within the parent list.
void push_child(qc::PaintList& list, qc::PaintList content, const qc::LayoutRect& at) {
  qc::PaintChild child;
  child.list = std::make_unique<qc::PaintList>(std::move(content));
  child.placement = {at.center.x, at.center.y, at.size.x, at.size.y};
  list.children.push_back(std::move(child));
}

}  // namespace

// The picture is compared by id alone, never by its pixels.
bool profile_header_data_eq(const ProfileHeaderData& a, const ProfileHeaderData& b) {
  return a.label == b.label && a.subtitle == b.subtitle && a.avatar_identity == b.avatar_identity;
}

// A display name of only spaces counts as none. Without one, " @@ann " gives "@ann", and a handle
// of only at-signs gives an empty label instead of a lone "@".
std::string profile_header_label(std::string_view handle, std::string_view display_name) {
  if (std::string name = trimmed(display_name); !name.empty()) return name;
  std::string_view h = daxo::trim_unicode_whitespace(handle);
  while (!h.empty() && h.front() == '@') h.remove_prefix(1);
  if (h.empty()) return {};
  return "@" + std::string(h);
}

ProfileHeaderData build_drawer_profile_header(const host::PageContext& context) {
  ProfileHeaderData data;
  std::optional<std::pair<std::string, std::string>> names;
  bool header_present = false;
  {
    // Only copies are taken under the lock; the session callback and the avatar lookup below run
    // after it is released.
    std::lock_guard guard(context.session.cache->lock);
    const host::SessionCache& c = context.session.cache->value;
    names = c.public_identity;
    header_present = c.account_header.has_value();
  }
  if (names) data.label = profile_header_label(names->first, names->second);
  // The subtitle stays empty unless the cache holds an account header, the callback is set and it
  // returns a session whose identifier is not blank. The identifier itself is stored untrimmed.
  if (header_present && context.ready_session) {
    if (std::optional<zrcore::SessionCredentials> session = context.ready_session();
        session && !trimmed(session->primary_login_identifier).empty())
      data.subtitle = session->primary_login_identifier;
  }
  data.avatar = host::header_profile_avatar(context);
  // The optional can be set and still hold a null image, so both are tested; the identity then
  // stays empty.
  if (data.avatar && *data.avatar) data.avatar_identity = (*data.avatar)->id;
  return data;
}

qc::TypeId128 DrawerProfileHeaderWidget::type_id() const { return qc::widget_type_id<DrawerProfileHeaderWidget>(); }

qc::PaintList DrawerProfileHeaderWidget::paint(const qc::LayoutRect& local, const qc::ViewportMetrics& m) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  qc::PaintList list;
  // The themed surface under everything.
  qr::SurfaceStyle surface;
  surface.fill_tag = 1;
  surface.fill = rgba_of(theme.panel_fill);
  surface.border = qr::solid_box_border(rgba_of(theme.panel_border), 1.0f, std::max(theme.panel_radius, 0.0f));
  qr::paint_push_box_shadow(list, local, m, surface);
  qw::paint_surface_border(list, local, m, surface);
  qw::paint_surface_fill(list, local, m, surface);

  const qc::LayoutRect avatar_box = box_below_top(local, kAvatarTop, kAvatarSize, kAvatarSize, m);
  // The child paints around its own origin; push_child moves it to avatar_box. Painting at
  // avatar_box directly would apply the offset twice.
  const qc::LayoutRect at_origin{{0, 0}, avatar_box.size};
  if (avatar && *avatar) {
    qw::quorrel_image::QuorrelImage image(*avatar);
    image.stretch = true;
    image.style.fill_tag = 1;
    image.style.fill = rgba_of(theme.panel_fill);
    // A radius of half the side, 40, rounds the square into a circle.
    image.style.border = qr::solid_box_border(rgba_of(theme.outline_strong), 2.0f, kAvatarSize / 2);
    push_child(list, image.paint(at_origin, m), avatar_box);
  } else if (const auto* mark = qw::icons::icon_catalog_lookup("tovra")) {
    // Light grey on a dark surface, dark grey on a light one. If the catalogue lacks the mark, the
    // space stays empty and the text keeps its place.
    const bool dark = lightness(theme.surface) < 0.5f;
    const std::array<std::uint8_t, 4> tint = dark ? std::array<std::uint8_t, 4>{0xEE, 0xEE, 0xEE, 0xFF}
                                                  : std::array<std::uint8_t, 4>{0x1F, 0x1F, 0x1F, 0xFF};
    qw::quorrel_icon::QuorrelIcon icon(mark, tint);
    push_child(list, qw::quorrel_icon::icon_widget_paint(icon, at_origin, m), avatar_box);
  }

  // The window is 2 units wide, so a width of 0.5 in a 1280 pixel window at scale 2 is 320 pixels,
  // 160 logical, and 136 after both margins. A scale of 0 or a very narrow widget gives 0, not a
  // negative width.
  const float text_w = std::max(m.scale > 0 ? local.size.x * std::max(m.width_px, 1.0f) / 2 / m.scale - 2 * kSideMargin
                                            : 0.0f,
                                0.0f);
  const std::string name = trimmed(label);
  // The text widgets are members reused from paint to paint, so every property set here is written
  // again each time.
  const auto line = [&](qw::quorrel_text::QuorrelText& text, std::string shown, float top, float size, float height,
                        std::uint32_t colour) {
    text.text = std::move(shown);
    text.font_size = size;
    text.line_height = height;
    text.colour = colour;
    text.align = 2;
    text.overflow = 3;
    const qc::LayoutRect box = box_below_top(local, top, text_w, height, m);
    push_child(list, qw::quorrel_text::text_widget_paint(text, {{0, 0}, box.size}, m), box);
  };
  if (!name.empty()) line(name_text_, name, kNameTop, 18, 24, theme.text.word);
  // Without a name the subtitle moves up into the name's place.
  if (!trimmed(subtitle).empty())
    line(subtitle_text_, subtitle, name.empty() ? kNameTop : kSubtitleTop, 13, 18, theme.text_muted.word);
  return list;
}

}  // namespace daxo_app_shared::shell
