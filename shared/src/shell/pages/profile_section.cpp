/*
 * Builds the own profile page and the peer profile page and keeps both in step with the profile
 * service. Mounting fills the widgets from one snapshot. Each frame then takes a new snapshot, but
 * writes it to the widgets only when take_shown_change finds another version or busy state, or on
 * the own page another language. Clicks and typing go the other way, through callbacks that hold
 * the service weakly, so the widgets may outlive it. Layout runs on every frame, and the peer page
 * ends its frame by fitting the card to its text.
 */
#include "shell/pages/profile_section.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorrel_base/text.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/layout/stack.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_image_box::QuorrelImageBox;
using qw::quorrel_text::QuorrelText;
using qw::quorrel_text_input::QuorrelTextInput;

// The mount functions add these heights up by hand for the content height they give the section,
// so a row added or resized must be changed in those sums too.
constexpr float kHeaderHeight = 132;
constexpr float kInputHeight = 44;
constexpr float kDescriptionHeight = 124;
constexpr float kButtonHeight = 40;
constexpr float kStatusHeight = 15;
constexpr float kSpacing = 10;
constexpr float kCardHeight = 260;
// The card's padding: 14 on the sides, 12 above and below.
constexpr std::array<float, 4> kCardPadding{14, 14, 12, 12};
// The "Working..." of the peer page, which is not translated.
constexpr std::string_view kPeerWorking = "Working...";

std::string tr(AppLanguage language, std::int32_t section, std::uint32_t id) {
  return std::string(translate(language, section, id));
}

qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  // Equal minimum and maximum pin the height, leaving the width to the column.
  p.min_height = p.max_height = h;
  return p;
}

// A column whose children take its width.
qc::WidgetId add_stretch_column(qc::Controller& c, qc::WidgetId parent, float spacing) {
  ov::FlexRecord record;
  record.vertical = true;
  record.spacing = spacing;
  record.cross_alignment = ov::kCrossStretch;
  return qc::controller_add_child_widget(c, parent, {}, {}, std::make_unique<ov::QuorrelColumn>(record));
}

// The header: a stack with the banner filling it and the picture a square
// 10 from its top and left edges.
qc::WidgetId mount_header(qc::Controller& c, qc::WidgetId column) {
  ov::StackChildSpec banner;
  banner.key = "banner";
  banner.rule = ov::StackSizeRule::Fill;
  banner.alignment = 4;
  ov::StackChildSpec avatar;
  avatar.key = "avatar";
  avatar.rule = ov::StackSizeRule::WidthFromHeight;
  avatar.a = 1.0f;
  avatar.margins = ov::Edges{10, 10, 10, 10};
  avatar.alignment = 0;
  // Both mount functions add the banner box first and the picture box second, the same order as
  // these two specs.
  return qc::controller_add_child_widget(c, column, {}, fixed_height(kHeaderHeight),
                                         std::make_unique<ov::QuorrelStack>(std::vector<ov::StackChildSpec>{banner, avatar}));
}

qw::quorrel_image_box::ImageBoxRegion picture_action(std::string key, std::function<void()> action, bool visible,
                                                     std::uint8_t corner) {
  qw::quorrel_image_box::ImageBoxRegion r;
  // The lookup has to come before `key` is moved into the name on the next line. A null icon is
  // kept here and sorted out by mount_image_box.
  r.icon = qw::icons::icon_catalog_lookup(key);
  r.name = std::move(key);
  r.action = std::move(action);
  r.visible = visible;
  r.corner = corner;
  return r;
}

qc::WidgetId mount_image_box(qc::Controller& c, qc::WidgetId stack, const qw::WidgetClock& clock,
                             const ProfilePicture& picture, std::array<float, 2> focus, bool loading,
                             std::vector<qw::quorrel_image_box::ImageBoxRegion> actions) {
  // An unset clock falls back to the system clock. The box's own now() gives the times stored
  // below and in later updates, so they share one time base.
  auto box = std::make_unique<QuorrelImageBox>(clock ? clock : qw::system_clock());
  box->focus = focus;
  if (picture) qw::quorrel_image_box::image_box_set_image(*box, picture);
  if (loading) {
    // With the busy state set before mounting, a first update that is still loading finds no
    // difference and keeps this start time.
    box->busy = true;
    box->busy_since = box->now();
  }
  // An action whose icon the catalogue lacks is dropped.
  for (auto& a : actions) {
    if (a.icon) box->regions.push_back(std::move(a));
  }
  return qc::controller_add_child_widget(c, stack, {}, {}, std::move(box));
}

std::unique_ptr<QuorrelText> page_text(std::string text, float font_size, float line_height, bool wrap) {
  auto t = std::make_unique<QuorrelText>(std::move(text));
  t->font_size = font_size;
  t->line_height = line_height;
  // The colour is taken from the theme once, at creation; set_label_text later replaces only the
  // text.
  t->colour = appthemes::current_theme().text.word;
  t->wrap = wrap ? 1 : 0;
  return t;
}

bool same_picture(const ProfilePicture& a, const ProfilePicture& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // The cheap fields are compared first, so the pixel data is read only for two separate pictures
  // that agree in everything else.
  return a->width == b->width && a->height == b->height && a->mask == b->mask && a->texture_id == b->texture_id &&
         a->rgba == b->rgba;
}

// Writes and invalidates even when the text is equal, unlike replace_string_if_changed, so the
// frame functions call it only after take_shown_change has answered true.
void set_label_text(qc::Controller& c, qc::WidgetId id, std::string_view text) {
  auto* label = widget_as<QuorrelText>(c, id);
  if (!label) return;
  label->text = std::string(text);
  qc::controller_invalidate_widget(c, id);
}

std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }

// `n` counts from 1: n = 1 is texts[0], and 0 or a number past the end gives the empty string.
// That string is static because a reference is returned; otherwise the reference points into the
// caller's vector and lives only as long as it.
const std::string& text_at(const std::vector<std::string>& texts, std::size_t n) {
  static const std::string kEmpty;
  return n >= 1 && n <= texts.size() ? texts[n - 1] : kEmpty;
}

std::optional<std::array<float, 2>> loaded_focus(const std::optional<LoadedProfile>& p) {
  if (!p) return std::nullopt;
  return p->banner_focus;
}

// Stores what the page is to show; answers whether it differs from what it
// showed. A new controller has shown nothing: the cache starts over.
bool take_shown_change(ProfileFrameCache& cache, std::uint64_t serial, std::uint64_t version, bool busy,
                       AppLanguage language) {
  // Comparison and update happen under one lock, so of two callers with the same change only one
  // is told to refresh.
  std::lock_guard guard(cache.lock);
  // After this reset a snapshot of version 0, idle and in English still counts as shown; the
  // widgets then keep what mounting gave them.
  if (cache.controller_serial != serial) {
    cache.controller_serial = serial;
    cache.shown_version = 0;
    cache.shown_language = AppLanguage::En;
    cache.shown_busy = false;
  }
  if (cache.shown_version == version && cache.shown_busy == busy && cache.shown_language == language) return false;
  cache.shown_version = version;
  cache.shown_busy = busy;
  cache.shown_language = language;
  return true;
}

}  // namespace

float profile_focus_coordinate(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.5f; }

std::array<float, 2> profile_banner_focus(const std::optional<std::array<float, 2>>& focus) {
  if (!focus) return {0.5f, 0.5f};
  return {profile_focus_coordinate((*focus)[0]), profile_focus_coordinate((*focus)[1])};
}

std::string peer_profile_title(const PeerProfile& profile) {
  // The first text that is not blank wins, tried in the order 7, 2, 1. With two texts, "Ann" and a
  // blank one, 7 is past the end, 2 trims to nothing and 1 gives "Ann".
  for (std::size_t n : {7u, 2u, 1u}) {
    std::string t = trimmed(text_at(profile.texts, n));
    if (!t.empty()) return t;
  }
  return {};
}

std::string profile_public_details_text(const PeerProfile& p, AppLanguage language) {
  // The table points at the strings inside `p` without copying them, and its order is the order of
  // the lines.
  const std::pair<TextId, const std::string*> details[] = {{TextId{11, 48}, &p.headline},
                                                           {TextId{11, 51}, &p.public_email},
                                                           {TextId{11, 49}, &p.telephone},
                                                           {TextId{11, 50}, &p.website},
                                                           {TextId{8, 29}, &p.description}};
  std::string out;
  for (const auto& [label, value] : details) {
    const std::string v = trimmed(*value);
    if (v.empty()) continue;
    // The break is added only before a second or later line, so skipped blank values leave no
    // empty lines and the text neither starts nor ends with one.
    if (!out.empty()) out += "\n";
    out += std::string(translate(language, label)) + ": " + v;
  }
  return out;
}

float peer_card_height(std::optional<float> measured) {
  // No measurement, or one that is not finite, gives the base height of 260. A measured 300
  // becomes 300 + 12 + 12 = 324, while 200 would be 224 and is raised to 260.
  if (!measured || !std::isfinite(*measured)) return kCardHeight;
  return std::max(*measured + kCardPadding[2] + kCardPadding[3], kCardHeight);
}

// Brings a mounted box to the given state in four steps and invalidates it once at the end, if
// something changed. An absent focus or delete_enabled leaves that part alone. The answer is false
// when nothing changed and also when `id` is not an image box.
bool profile_image_box_update(qc::Controller& c, qc::WidgetId id, const ImageBoxUpdate& u) {
  auto* box = widget_as<QuorrelImageBox>(c, id);
  if (!box) return false;
  bool changed = false;
  // 1. Picture: an equal one only swaps the handle.
  if (same_picture(box->image, u.picture)) {
    // Taking the new handle lets the next comparison stop at equal pointers instead of going
    // through the pixels again.
    box->image = u.picture;
  } else {
    // A new picture is stamped with its time of arrival; removing the picture clears the stamp.
    box->image_set = u.picture ? std::optional<qc::Instant>(box->now()) : std::nullopt;
    box->image = u.picture;
    changed = true;
  }
  // 2. Focus.
  if (u.focus) {
    // Cleaning the focus again keeps NaN out of the comparison below: NaN never equals itself, so
    // the box would count as changed on every update.
    const std::array<float, 2> f = profile_banner_focus(u.focus);
    if (f != box->focus) {
      box->focus = f;
      changed = true;
    }
  }
  // 3. Loading: entering keeps an earlier start and drops the hover and
  // press of the actions; leaving over a picture starts its reveal.
  if (u.loading != box->busy) {
    const bool was_loading = box->busy;
    box->busy = u.loading;
    if (u.loading) {
      if (!box->busy_since) box->busy_since = box->now();
      box->busy_ended.reset();
      box->hovered_region.reset();
      box->pressed_region.reset();
    } else {
      box->busy_since.reset();
      // Step 1 has already stored the new picture, so box->image here is the one just loaded. Run
      // before step 1, this would test the picture from the loading time, which the page passes as
      // null.
      if (was_loading && box->image) box->busy_ended = box->now();
    }
    changed = true;
  }
  // 4. The delete action follows the picture; a disabled action is hidden.
  if (u.delete_enabled) {
    for (auto& r : box->regions) {
      if (r.name == "delete" && r.visible != *u.delete_enabled) {
        r.visible = *u.delete_enabled;
        changed = true;
      }
    }
  }
  // Runs after step 4, which may just have hidden the action under the pointer. The bounds test
  // stands before the indexing, so an index past the end is dropped, not read.
  const auto gone = [&](const std::optional<std::size_t>& i) { return i && (*i >= box->regions.size() || !box->regions[*i].visible); };
  if (gone(box->hovered_region)) box->hovered_region.reset();
  if (gone(box->pressed_region)) box->pressed_region.reset();
  if (changed) qc::controller_invalidate_widget(c, id);
  return changed;
}

ProfilePageViews mount_profile_section(qc::Controller& c, qc::WidgetId root, const ProfileMountArgs& args) {
  // Without a service the page is still built, from an empty snapshot and not busy.
  const ProfileSnapshot s = args.service ? args.service->profile_snapshot() : ProfileSnapshot{};
  const bool busy = args.service && args.service->profile_busy();
  const AppLanguage language = args.language;
  ProfilePageViews w;
  // The column has ten children (header, six inputs, two buttons, status), hence nine gaps: 132 +
  // 220 + 124 + 80 + 15 + 90 + 32 = 693.
  const float content_height = kHeaderHeight + 5 * kInputHeight + kDescriptionHeight + 2 * kButtonHeight +
                               kStatusHeight + 9 * kSpacing + 32;
  w.section = list_section_mount(c, root, {640.0f, 760.0f, content_height, kSpacing}, args.content, args.window);
  const qc::WidgetId column = add_stretch_column(c, w.section.content, kSpacing);
  w.header = mount_header(c, column);

  const std::weak_ptr<ProfileService> weak = args.service;
  // Wraps a service operation into an action without arguments. The service is locked for the
  // length of the call, so it cannot go away halfway; once it is gone the action does nothing.
  const auto call = [weak](auto op) {
    return [weak, op] {
      if (const auto s = weak.lock()) op(*s);
    };
  };
  const auto picker = [&](ProfileImageTarget t) { return call([t](ProfileService& s) { s.open_image_picker(t); }); };
  const auto remove = [&](ProfileImageTarget t) {
    return call([t](ProfileService& s) { s.open_image_delete_dialog(t); });
  };
  const std::optional<LoadedProfile>& loaded = s.profile;
  const ProfilePicture banner = loaded ? loaded->banner_picture : nullptr;
  const ProfilePicture avatar = loaded ? loaded->avatar_picture : nullptr;
  // While the banner loads, the box gets no picture and shows as busy. A busy page without a
  // banner counts as loading too. The delete action looks at the loaded banner itself, so it stays
  // visible while a replacement loads.
  w.banner = mount_image_box(c, w.header, args.clock, s.banner_loading ? nullptr : banner,
                             profile_banner_focus(loaded_focus(loaded)), s.banner_loading || (!banner && busy),
                             {picture_action("edit", picker(ProfileImageTarget::Banner), true, 1),
                              picture_action("delete", remove(ProfileImageTarget::Banner), banner != nullptr, 3)});
  w.avatar = mount_image_box(c, w.header, args.clock, s.avatar_loading ? nullptr : avatar, {0.5f, 0.5f},
                             s.avatar_loading || (!avatar && busy),
                             {picture_action("edit", picker(ProfileImageTarget::Avatar), true, 1),
                              picture_action("delete", remove(ProfileImageTarget::Avatar), avatar != nullptr, 3)});

  struct Input {
    ProfileField field;
    const std::string* text;
    TextId placeholder;
  };
  // The order must match the `texts` array in profile_section_frame: both reach the widgets
  // through the index in w.inputs, so swapping two entries in one place only would put texts into
  // the wrong fields.
  const Input inputs[] = {{ProfileField::DisplayName, &s.display_name, TextId{6, 19}},
                          {ProfileField::Headline, &s.headline, TextId{11, 48}},
                          {ProfileField::Telephone, &s.telephone, TextId{11, 49}},
                          {ProfileField::Website, &s.website, TextId{11, 50}},
                          {ProfileField::PublicEmail, &s.public_email, TextId{11, 51}},
                          {ProfileField::Description, &s.description, TextId{8, 29}}};
  for (std::size_t i = 0; i < 6; ++i) {
    const Input& in = inputs[i];
    QuorrelTextInput input = QuorrelTextInput()
                                 .with_placeholder(std::string(translate(language, in.placeholder)))
                                 .with_text(*in.text)
                                 .with_multiline(in.field == ProfileField::Description)
                                 .with_on_change([weak, field = in.field](std::string text) {
                                   // Typing goes straight to the service; the page keeps no copy
                                   // of its own, and the text comes back with a later snapshot.
                                   if (const auto svc = weak.lock()) svc->edit_text(field, std::move(text));
                                 });
    input.font_size_override = 18;
    const float height = in.field == ProfileField::Description ? kDescriptionHeight : kInputHeight;
    w.inputs[i] = qc::controller_add_child_widget(c, column, {}, fixed_height(height),
                                                  std::make_unique<QuorrelTextInput>(std::move(input)));
  }
  auto save = QuorrelButton::make(tr(language, 16, 1));
  (void)qw::quorrel_button::button_set_state(*save, s.save_button_state);
  save->on_click = [run = call([](ProfileService& svc) { svc.save(); })](qc::Vec2, const qc::LayoutRect&) { run(); };
  w.save_button = qc::controller_add_child_widget(c, column, {}, fixed_height(kButtonHeight), std::move(save));
  auto reload = QuorrelButton::make(tr(language, 20, 15));
  // Without the catalogue icon the button keeps just its label.
  if (const auto* icon = qw::icons::icon_catalog_lookup("refresh")) {
    reload->leading_icon = icon;
    reload->icon_size = {18, 18};
  }
  reload->on_click = [run = call([](ProfileService& svc) { svc.reload(); })](qc::Vec2, const qc::LayoutRect&) { run(); };
  w.reload_button = qc::controller_add_child_widget(c, column, {}, fixed_height(kButtonHeight), std::move(reload));
  w.status_label = qc::controller_add_child_widget(c, column, {}, fixed_height(kStatusHeight),
                                                   page_text(s.status_text, 12, 14.4f, false));
  return w;
}

void profile_section_frame(qc::Controller& c, ProfilePageViews& w, ProfileFrameCache& cache, ProfileService* service,
                           AppLanguage language, const PixelRect& content, LogicalWindow win) {
  const bool busy = service && service->profile_busy();
  const ProfileSnapshot s = service ? service->profile_snapshot() : ProfileSnapshot{};
  if (take_shown_change(cache, c.controller_serial, s.version, busy, language)) {
    // An input the user typed in already holds the state's text, so its
    // caret and selection stay.
    const std::string* texts[] = {&s.display_name, &s.headline,     &s.telephone,
                                  &s.website,      &s.public_email, &s.description};
    // Matched by index with the inputs of mount_profile_section.
    for (std::size_t i = 0; i < 6; ++i) put_input_text(c, w.inputs[i], *texts[i]);
    const ProfilePicture banner = s.profile ? s.profile->banner_picture : nullptr;
    const ProfilePicture avatar = s.profile ? s.profile->avatar_picture : nullptr;
    // The same loading and delete conditions as at mounting, so an unchanged snapshot leaves the
    // box untouched.
    profile_image_box_update(c, w.banner,
                             {s.banner_loading ? nullptr : banner, profile_banner_focus(loaded_focus(s.profile)),
                              s.banner_loading || (!banner && busy), banner != nullptr});
    // No focus is passed, so the picture keeps the centre focus it was mounted with.
    profile_image_box_update(c, w.avatar,
                             {s.avatar_loading ? nullptr : avatar, std::nullopt, s.avatar_loading || (!avatar && busy),
                              avatar != nullptr});
    // The working text covers the status while busy. The end of the work changes the busy flag,
    // which brings this block round again and restores the status text.
    set_label_text(c, w.status_label, busy ? tr(language, 16, 7) : s.status_text);
    if (auto* b = widget_as<QuorrelButton>(c, w.save_button)) {
      bool changed = qw::quorrel_button::button_set_state(*b, s.save_button_state);
      // The replacement stands left of || so that it runs even when the state has already changed;
      // the other way round, the short circuit would skip the label.
      changed = replace_string_if_changed(b->label, tr(language, 16, 1)) || changed;
      if (changed) qc::controller_invalidate_widget(c, w.save_button);
    }
  }
  list_section_layout(c, w.section, content, win);
}

PeerProfilePageViews mount_peer_profile_section(qc::Controller& c, qc::WidgetId root, const ProfileMountArgs& args) {
  const PeerProfileSnapshot s = args.service ? args.service->peer_snapshot() : PeerProfileSnapshot{};
  const bool busy = args.service && args.service->peer_busy();
  PeerProfilePageViews w;
  // Three children (header, card, status) make two gaps: 132 + 260 + 16 + 20 + 32 = 460. The card
  // counts here at its base height and may grow later.
  const float content_height = kHeaderHeight + kCardHeight + 16 + 2 * kSpacing + 32;
  w.section = list_section_mount(c, root, {640.0f, 760.0f, content_height, kSpacing}, args.content, args.window);
  const qc::WidgetId column = add_stretch_column(c, w.section.content, kSpacing);
  const qc::WidgetId header = mount_header(c, column);
  const std::optional<PeerProfile>& p = s.profile;
  const ProfilePicture banner = p ? p->banner_picture : nullptr;
  const ProfilePicture avatar = p ? p->avatar_picture : nullptr;
  w.banner = mount_image_box(c, header, args.clock, banner,
                             profile_banner_focus(p ? std::optional(p->banner_focus) : std::nullopt), busy && !banner, {});
  w.avatar = mount_image_box(c, header, args.clock, avatar, {0.5f, 0.5f}, busy && !avatar, {});

  auto card = std::make_unique<qw::quorrel_card::QuorrelCard>();
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  card->style.fill_tag = 1;
  card->style.fill = linear_rgba(theme.panel_fill, theme.panel_fill.a);
  // A negative theme radius is treated as square corners.
  const float radius = std::max(theme.corner_radius, 0.0f);
  card->style.border.radii = {radius, radius, radius, radius};
  card->padding = kCardPadding;
  w.card = qc::controller_add_child_widget(c, column, {}, fixed_height(kCardHeight), std::move(card));
  w.card_column = add_stretch_column(c, w.card, 6);
  w.title = qc::controller_add_child_widget(c, w.card_column, {}, {},
                                            page_text(p ? peer_profile_title(*p) : "", 28, 36, false));
  // The title is mounted even without a profile, only hidden, so that the frame step can fill and
  // show it once one arrives.
  qc::controller_set_visible(c, w.title, p.has_value());
  w.details = qc::controller_add_child_widget(
      c, w.card_column, {}, {},
      page_text(p ? profile_public_details_text(*p, args.language) : tr(args.language, 13, 21), 13, 18, true));
  w.status = qc::controller_add_child_widget(c, column, {}, fixed_height(16), page_text(s.status_text, 12, 16, false));
  qc::controller_set_visible(c, w.status, busy || !s.status_text.empty());
  return w;
}

void peer_profile_section_frame(qc::Controller& c, PeerProfilePageViews& w, PeerProfileFrameCache& cache,
                                ProfileService* service, AppLanguage language, const PixelRect& content,
                                LogicalWindow win) {
  const bool busy = service && service->peer_busy();
  const PeerProfileSnapshot s = service ? service->peer_snapshot() : PeerProfileSnapshot{};
  if (take_shown_change(cache, c.controller_serial, s.version, busy, AppLanguage::En)) {
    const std::optional<PeerProfile>& p = s.profile;
    const ProfilePicture banner = p ? p->banner_picture : nullptr;
    const ProfilePicture avatar = p ? p->avatar_picture : nullptr;
    // The last, empty member leaves the delete action alone; these boxes were mounted without
    // actions.
    profile_image_box_update(
        c, w.banner, {banner, profile_banner_focus(p ? std::optional(p->banner_focus) : std::nullopt), busy && !banner, {}});
    profile_image_box_update(c, w.avatar, {avatar, std::nullopt, busy && !avatar, {}});
    set_label_text(c, w.details, p ? profile_public_details_text(*p, language) : tr(language, 13, 21));
    put_label_text(c, w.title, p ? peer_profile_title(*p) : "");
    set_widget_visible(c, w.title, p.has_value());
    // The busy text wins over the status, and the label is hidden when there is neither.
    set_label_text(c, w.status, busy ? kPeerWorking : std::string_view(s.status_text));
    set_widget_visible(c, w.status, busy || !s.status_text.empty());
  }
  list_section_layout(c, w.section, content, win);
  // The card grows with its text, never below its own height.
  if (c.needs_layout) qc::controller_flush_layout(c);
  // Read after the pending layout was flushed, so the width belongs to the current window. This
  // part runs on every frame, not only after a new snapshot, because a changed width wraps the
  // details differently.
  const std::optional<qc::LayoutRect> frame = qc::controller_widget_frame(c, w.card);
  if (!frame) return;
  // The frame's width is in units where 2 spans the window. A width of 1.0 in a window of 1600
  // pixels at scale 2 gives 1600 / 2 / 2 = 400. The lower bounds keep a zero scale from dividing
  // and a zero window from giving no width.
  const float width_px = std::fabs(frame->size.x) * std::max(c.metrics.width_px, 1.0f) / 2 / std::max(c.metrics.scale, 1e-6f);
  qc::VisitingSet visiting;
  // 28 is the card's padding of 14 on both sides: a card 400 wide measures its column at 372. The
  // width handed over is at least 1.
  const std::optional<float> measured =
      qc::measure_widget_content_height(c, w.card_column, visiting, std::max(width_px - 28, 1.0f));
  const qc::WidgetNode* n = c.node(w.card);
  if (!n) return;
  // Changing a copy of the card's present params keeps its other settings; only the height is
  // pinned anew.
  qc::LayoutParams params = n->params;
  params.min_height = params.max_height = peer_card_height(measured);
  set_widget_layout(c, w.card, params);
}

}  // namespace daxo_app_shared::shell
