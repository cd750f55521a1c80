/*
 * Builds one person's card as a tree of widgets and keeps its picture in step with a background
 * download. The building call lays out the tree, fills a mutex-guarded slot, starts the download
 * if one is needed and runs the first sync. The download writes only to the slot and then wakes
 * the UI; a later sync copies the slot, decodes the bytes and updates the image box, so widgets
 * are touched only by the build and the sync. Sizes and theme colours are read once, at build
 * time.
 */
#include "shell/dialogs/calendar/sharing/user_card.hpp"

#include <cmath>
#include <span>

#include "client_task/client_task.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrelGlyph/services.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell::sharing {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qr = daxo::quorrel_renderer;
using qw::quorrel_image_box::QuorrelImageBox;

// Saturating, so the count never wraps back to 0, the value a fresh binding holds as not yet
// applied.
std::uint64_t next_version(std::uint64_t v) { return detail::saturating_increment(v); }

// Only the "more" button takes presses: the rest lets them through to the
// row's tile (which selects it).
qc::LayoutParams fixed(std::optional<float> w, std::optional<float> h) {
  qc::LayoutParams p;
  // Equal bounds pin the extent; an absent value leaves that axis unbounded, so the parent's
  // layout decides it.
  p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  p.hit_mode = qc::kHitChildrenOnly;
  return p;
}
qc::LayoutParams passing() {
  qc::LayoutParams p;
  p.hit_mode = qc::kHitChildrenOnly;
  return p;
}

// The 16 line height equals the fixed height given to the name and to a compact subtitle, so each
// holds exactly one line.
std::unique_ptr<qw::quorrel_text::QuorrelText> card_text(std::string text, float size, std::uint32_t colour) {
  auto t = std::make_unique<qw::quorrel_text::QuorrelText>(std::move(text));
  t->font_size = size;
  t->line_height = 16.0f;
  t->colour = colour;
  return t;
}

}  // namespace

// The avatar is the height less both insets: 44 - 2 * 6 = 32 compact, 80 - 2 * 12 = 56 otherwise.
// Changing one number means changing the others with it.
UserCardMeasures user_card_measures(bool compact) {
  return compact ? UserCardMeasures{44, 6, 8, 32} : UserCardMeasures{80, 12, 12, 56};
}

// Words in between are skipped: "Anna Maria Berg" gives "AB". The ends are trimmed of Unicode
// whitespace, but words part only at space, tab and newline, so a no-break space inside a name
// does not split it.
std::string user_card_initials(std::string_view name) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  const std::string_view text = daxo::trim_unicode_whitespace(name);
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    // The last word has no separator after it, so the search gives npos and is clamped to the
    // text's size: "Ben" gives start 0, end 3, and the loop ends.
    const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  // Steps by grapheme, not by byte, so a multi-byte character or a letter with combining marks is
  // not cut. If no boundary is reported, the whole word is used.
  auto first_grapheme = [](std::string_view word) {
    daxo::quorrel_glyph::GraphemeCursor cursor;
    const std::optional<std::size_t> end = daxo::quorrel_glyph::grapheme_cursor_step(word, cursor);
    return std::string(word.substr(0, end.value_or(word.size())));
  };
  if (words.empty()) return {};
  std::string out = first_grapheme(words.front());
  // A single word is both front and back; the check keeps "Ben" from becoming "BB".
  if (words.size() > 1) out += first_grapheme(words.back());
  return out;
}

namespace {

// A standalone card gets a rounded line on all sides, with a negative theme radius clamped to 0. A
// list row gets at most its top edge, so the first row, with no line above, has no border.
qr::BoxStyle user_card_border(const UserCard& card, const appthemes::ThemeSnapshot& theme) {
  const auto line = linear_rgba(theme.panel_border, theme.panel_border.a);
  if (!card.list_row) return qr::solid_box_border(line, 1.0f, std::max(theme.corner_radius, 0.0f));
  qr::BoxStyle border;
  if (card.line_above) border.top = qr::solid_box_border(line, 1.0f, 0.0f).top;
  return border;
}

}  // namespace

UserCardWidgets user_card_build(qc::Controller& c, qc::WidgetId parent, const qc::LayoutRect& frame, UserCard card) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const UserCardMeasures m = user_card_measures(card.compact);
  UserCardWidgets w;
  w.compact = card.compact;

  auto box = std::make_unique<qw::quorrel_card::QuorrelCard>();
  box->padding = {m.inset, m.inset, m.inset, m.inset};
  box->style.fill_tag = 1;
  box->style.fill = linear_rgba(theme.panel_fill, theme.panel_fill.a);
  box->style.border = user_card_border(card, theme);
  // A list row fills its row, so the rows touch; a card keeps its height.
  const std::optional<float> height = card.list_row ? std::nullopt : std::optional<float>(m.height);
  w.card = qc::controller_add_child_widget(c, parent, frame, fixed(std::nullopt, height), std::move(box));

  ov::FlexRecord row;
  row.spacing = m.gap;
  row.main_alignment = ov::kMainStart;
  row.cross_alignment = ov::kCrossStretch;
  w.row = qc::controller_add_child_widget(c, w.card, {}, passing(), std::make_unique<ov::QuorrelRow>(row));

  // The picture fills its square (a column's default cross alignment left it
  // no width, so no picture or initials showed).
  ov::FlexRecord square;
  square.vertical = true;
  square.cross_alignment = ov::kCrossStretch;
  w.avatar = qc::controller_add_child_widget(c, w.row, {}, fixed(m.avatar, m.avatar),
                                             std::make_unique<ov::QuorrelColumn>(square));
  auto image = std::make_unique<QuorrelImageBox>();
  image->focus = {0.5f, 0.5f};
  // Until a picture shows (or without one): the name's initials.
  image->placeholder = user_card_initials(card.name);
  // 0.4 of the avatar side, rounded: 32 gives 13 and 56 gives 22.
  image->placeholder_font_size = std::round(m.avatar * 0.4f);
  image->placeholder_colour = theme.text_muted.word;
  image->expanded_min = {200, 200};
  image->expanded_max = {400, 400};
  qc::LayoutParams fill = passing();
  fill.flex = 1;
  w.image_box = qc::controller_add_child_widget(c, w.avatar, {}, fill, std::move(image));

  ov::FlexRecord column;
  column.vertical = true;
  column.main_alignment = ov::kMainCentre;
  column.cross_alignment = ov::kCrossStretch;
  w.texts = qc::controller_add_child_widget(c, w.row, {}, fill, std::make_unique<ov::QuorrelColumn>(column));
  // The name is moved away here, so the initials above have to be taken from it first.
  w.name = qc::controller_add_child_widget(c, w.texts, {}, fixed(std::nullopt, 16.0f),
                                           card_text(std::move(card.name), 14, theme.text.word));
  // Compact: two lines of 16 fill the 32 inside the insets. Otherwise the subtitle stretches over
  // the 40 left below the name (56 - 16).
  qc::LayoutParams subtitle = card.compact ? fixed(std::nullopt, 16.0f) : fill;
  w.subtitle = qc::controller_add_child_widget(c, w.texts, {}, subtitle,
                                               card_text(std::move(card.subtitle), 12, theme.text_muted.word));

  const bool has_text = !daxo::trim_unicode_whitespace(card.trailing).empty();
  // The marker wins over a trailing text. With neither, no box is mounted, both trailing ids stay
  // 0 and the kind stays None.
  if (card.menu_marker || has_text) {
    const float width = card.menu_marker ? kUserCardMarkerWidth : kUserCardTrailingWidth;
    ov::FlexRecord trailing;
    trailing.vertical = true;
    trailing.main_alignment = ov::kMainCentre;
    trailing.cross_alignment = ov::kCrossStretch;
    w.trailing_box = qc::controller_add_child_widget(c, w.row, {}, fixed(width, std::nullopt),
                                                     std::make_unique<ov::QuorrelColumn>(trailing));
    if (card.menu_marker) {
      auto more = qw::quorrel_button::QuorrelButton::make_with_icon("", "more");
      // The button has an empty label, so without its icon it would show nothing.
      if (more->icon == nullptr) daxo::abort_with("DAXO more icon is available");
      more->icon_size = {16, 16};
      qc::LayoutParams button = fixed(width, 30.0f);
      // Overrides the pass-through mode set by fixed(); with that left in place, presses would go
      // on to the row's tile.
      button.hit_mode = qc::kHitStops;
      w.trailing_content = qc::controller_add_child_widget(c, w.trailing_box, {}, button, std::move(more));
      w.trailing = UserCardTrailing::Marker;
    } else {
      w.trailing_content = qc::controller_add_child_widget(c, w.trailing_box, {}, fixed(std::nullopt, 30.0f),
                                                           make_theme_text(std::move(card.trailing), 12, 16));
      w.trailing = UserCardTrailing::Text;
    }
  }

  // Owned jointly by the binding and the download, so the slot outlives a card closed while its
  // picture is still loading.
  auto slot = std::make_shared<UserCardPictureSlot>();
  std::optional<std::pair<MediaCdnRequest, std::uint64_t>> download;
  {
    std::lock_guard guard(slot->lock);
    // Moves from 0 to 1, which differs from the binding's 0 and makes the first sync below apply
    // the initial state.
    slot->version = next_version(slot->version);
    // A picture that is present but empty means no picture: it is stored as null, and the request
    // is dropped without a download.
    if (card.picture) {
      slot->request.reset();
      slot->picture = card.picture->empty() ? nullptr : std::move(card.picture);
      slot->loading = false;
    } else {
      slot->request = std::move(card.picture_request);
      slot->picture = nullptr;
      slot->loading = slot->request && !daxo::trim_unicode_whitespace(slot->request->url).empty();
      // The task gets its own copy of the request; the slot keeps the other to compare against
      // when the bytes arrive.
      if (slot->loading) download.emplace(*slot->request, slot->version);
    }
  }
  // Started after the lock is released, because the task takes the same non-recursive mutex.
  if (download) detail::client_task_spawn(user_card_picture_task(std::move(download->first), slot, download->second));
  w.binding = UserCardBinding{w.image_box, std::move(slot), 0};
  user_card_avatar_sync(w.binding, c);
  return w;
}

// Request and slot are taken by value, so the coroutine holds them itself while it is suspended.
daxo::async::Task<void> user_card_picture_task(MediaCdnRequest request, UserCardPictureSlotHandle slot,
                                               std::uint64_t version) {
  PictureBytes picture = co_await fetch_profile_picture(request, service_settings());
  {
    std::lock_guard guard(slot->lock);
    // Byte for byte: a header name differing only in case is another request.
    if (slot->version == version && slot->request && slot->request->url == request.url &&
        slot->request->token == request.token && slot->request->header_name == request.header_name) {
      slot->picture = std::move(picture);
      slot->loading = false;
      // Without this step the sync would see a version it has already applied and skip the new
      // picture.
      slot->version = next_version(slot->version);
    }
  }
  picture.reset();
  detail::client_task_wake_ui();
}

void user_card_avatar_sync(UserCardBinding& binding, qc::Controller& c) {
  if (!binding.slot) return;
  PictureBytes picture;
  std::uint64_t version = 0;
  bool loading = false;
  {
    // The three values are copied together so they belong to one version; decoding happens after
    // the lock is released and does not hold up the download.
    std::lock_guard guard(binding.slot->lock);
    picture = binding.slot->picture;
    version = binding.slot->version;
    loading = binding.slot->loading;
  }
  if (version == binding.applied_version) return;
  std::shared_ptr<const qc::DecodedImage> image;
  if (picture && !picture->empty()) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(picture->data());
    daxo::Result<daxo::quorrel_image::SharedImage> decoded =
        daxo::quorrel_image::image_decode_bounded(std::span<const std::uint8_t>(data, picture->size()),
                                                  kUserCardPictureBound);
    // A failed decode leaves the image null, the same as having no picture.
    if (decoded.ok()) image = *decoded;
  }
  if (auto* box = widget_as<QuorrelImageBox>(c, binding.image_box)) {
    // Compares pointers, not pixels: null against null is no change, while a fresh decode counts
    // as one.
    const bool image_changed = box->image != image;
    const bool busy_changed = box->busy != loading;
    if (image_changed) qw::quorrel_image_box::image_box_set_image(*box, std::move(image));
    if (busy_changed) qw::quorrel_image_box::image_box_set_busy(*box, loading);
    if (image_changed || busy_changed) qc::controller_invalidate_widget(c, binding.image_box);
  }
  // Records the version that was copied, not the slot's current one, so a picture stored during
  // decoding is still picked up by the next sync. Bytes that failed to decode are not tried again
  // each frame.
  binding.applied_version = version;
}

}  // namespace daxo_app_shared::shell::sharing
