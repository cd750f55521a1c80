/*
 * Builds a three-tab contacts page and keeps its titles and lists in step with a service's
 * relationship data. One function mounts the tabs, headers, buttons and empty lists; another runs
 * per frame, compares revision, language and widths with a shared cache under its lock, and
 * rebuilds a list only when its text key changed. Changed data is turned into row items, which go
 * to the service's row builder. The program's own service, in the second half, measures those
 * items and installs a builder that creates widgets for a row when the list asks for it. Replaced
 * snapshots and items are parked in the cache and freed in a later frame. Mounting has to come
 * first, since the frame function works on the widget ids it returns.
 */
#include "shell/pages/contacts_section.hpp"

#include <cmath>
#include <unordered_map>
#include <limits>
#include <utility>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/pages/owned_page_parts.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_list_view::QuorrelListView;
using qw::quorrel_tab_view::QuorrelTabView;

// Used both for the tab bar and for the header row inside each page.
constexpr float kHeaderHeight = 44;
// Logical pixels assumed for a list that has no frame yet, so its rows can still be measured.
constexpr float kNoFrameWidth = 360;


std::string tr(AppLanguage language, std::int32_t section, std::uint32_t id) {
  return std::string(translate(language, section, id));
}

// Puts the values into the "{}" places in order; places without a value
// stay as they are.
std::string fill_placeholders_in_order(std::string_view pattern, const std::vector<std::string>& values) {
  // Walks the pattern once and appends values to a separate string, so braces inside a value are
  // not filled again. For example "{} of {}" with 3 and 10 gives "3 of 10"; with only one value
  // the second "{}" stays.
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < values.size()) {
      out += values[next++];
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// The width rounded half away from zero and saturated to 32 bits.
std::string rounded_width(float width) {
  // The limits are tested before the cast because converting NaN or an out-of-range double to an
  // integer is undefined. 359.5 becomes "360" and NaN becomes "0". Rounding also keeps the list
  // keys steady while a width moves by a fraction of a pixel.
  const double r = std::round(static_cast<double>(width));
  std::int64_t v = 0;
  if (std::isnan(r)) {
    v = 0;
  } else if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    v = std::numeric_limits<std::int32_t>::max();
  } else if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    v = std::numeric_limits<std::int32_t>::min();
  } else {
    v = static_cast<std::int64_t>(r);
  }
  return std::to_string(v);
}

// The list's laid-out width in logical pixels (at least 1; 360 without a
// frame yet).
float list_width(qc::Controller& c, qc::WidgetId list) {
  // Pending layout is flushed first, otherwise the frame read next could be the one from before
  // the change.
  if (c.needs_layout) qc::controller_flush_layout(c);
  const std::optional<qc::LayoutRect> frame = qc::controller_widget_frame(c, list);
  if (!frame) return kNoFrameWidth;
  // The frame's width is in units where 2 spans the whole window, so half of it times the window's
  // pixels gives device pixels, and the scale turns those into logical ones. With size.x 1, a 1600
  // pixel window and scale 2: 1 * 1600 / (2 * 2) = 400. The lower bounds keep a zero scale from
  // dividing by zero.
  const float px = std::fabs(frame->size.x) * std::max(c.metrics.width_px, 1.0f) / (2 * std::max(c.metrics.scale, 1e-6f));
  return std::max(px, 1.0f);
}

// Stores `key` in `cached` when it differs; answers whether it did.
bool take_changed_key(std::string& cached, std::string key) {
  // Both strings are compared in full, so an equal key leaves the cache untouched. The cached
  // strings live in the shared cache, so callers hold its lock.
  if (cached == key) return false;
  cached = std::move(key);
  return true;
}

// Makes an icon button when the catalogue knows the icon, and falls back to the label otherwise.
// The label is dropped for an icon button. An empty action leaves a button that does nothing when
// clicked.
std::unique_ptr<QuorrelButton> header_button(const std::string& label, std::string_view icon, std::function<void()> action) {
  std::unique_ptr<QuorrelButton> b;
  if (!icon.empty() && qw::icons::icon_catalog_lookup(icon)) {
    b = QuorrelButton::make_with_icon("", icon);
    b->icon_size = {16, 16};
  } else {
    b = QuorrelButton::make(label);
  }
  b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) {
    if (action) action();
  };
  return b;
}

// Equal minimum and maximum pin the size, so the layout can neither stretch nor shrink the widget.
qc::LayoutParams sized(float w, float h) {
  qc::LayoutParams p;
  p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  return p;
}

}  // namespace

// The one selection behind the third tab: its key and its rows are both made from this result, so
// they cannot disagree.
std::vector<ContactEntry> contacts_blocked_or_muted(const std::vector<ContactEntry>& relationships) {
  return relationships::safety_entries(relationships);
}

// Builds the three header titles from the snapshot. The first shows loaded and total counts: 20
// accepted loaded of 50, plus 5 saved of 5, fills in 25 and 55. The other two show a single count.
std::array<std::string, 3> contacts_titles(const RelationshipsSnapshot& s, AppLanguage language) {
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::uint64_t total = s.accepted_total;
  // The room left is tested before adding, so two huge totals saturate at the maximum instead of
  // wrapping round to a small number.
  total = total > std::numeric_limits<std::uint64_t>::max() - s.saved_total ? std::numeric_limits<std::uint64_t>::max()
                                                                            : total + s.saved_total;
  return {fill_placeholders_in_order(translate(language, 6, 70), {n(s.accepted.size() + s.saved.size()), n(total)}),
          fill_placeholders_in_order(translate(language, 6, 71), {n(s.incoming.size() + s.outgoing.size())}),
          fill_placeholders_in_order(translate(language, 6, 72), {n(relationships::safety_entry_count(s.relationships))})};
}

// Text that stands for the content of the Contacts list; equal keys mean its rows are kept. The
// "contacts:" prefix is cut off again in sync_contacts_lists, so the two literals have to change
// together.
std::string contacts_list_key(const RelationshipsSnapshot& s) {
  std::string key = "contacts:";
  relationships::append_accepted_signature(key, s.accepted);
  key += ':';
  relationships::append_entry_signature(key, s.saved);
  return key;
}

// The rounded width is part of the key because the height of a request row depends on where its
// text wraps. The colon between the signatures marks where the incoming entries end and the
// outgoing ones begin.
std::string requests_list_key(const RelationshipsSnapshot& s, float width) {
  std::string key = "requests:" + rounded_width(width) + ":";
  relationships::append_entry_signature(key, s.incoming);
  key += ':';
  relationships::append_entry_signature(key, s.outgoing);
  return key;
}

// Takes the already selected entries rather than the snapshot, and includes the width for the same
// reason as the requests key.
std::string safety_list_key(const std::vector<ContactEntry>& kept, float width) {
  std::string key = "safety:" + rounded_width(width) + ":";
  relationships::append_entry_signature(key, kept);
  return key;
}

// Accepted contacts come first, then the saved ones. The heading is only there to part the two
// groups, so it is left out when there are no accepted contacts: two accepted and one saved give
// four rows, one saved alone gives one.
std::vector<ContactsRowItem> contacts_row_items(const RelationshipsSnapshot& s, AppLanguage language) {
  std::vector<ContactsRowItem> items;
  for (const AcceptedContact& a : s.accepted) items.emplace_back(a);
  if (!s.saved.empty()) {
    if (!s.accepted.empty()) items.emplace_back(ContactsHeaderRow{tr(language, 6, 13)});
    for (const ContactEntry& e : s.saved) items.emplace_back(ContactsSavedRow{e});
  }
  // An empty list still gets one row that says so; callers can rely on at least one item.
  if (items.empty()) items.emplace_back(ContactsInfoRow{tr(language, 6, 8)});
  return items;
}

// Unlike the contacts rows, each group that has entries gets its heading even when it is alone.
// One incoming request and no outgoing ones give two rows. The flag in a row records its
// direction, which later picks its text and the button count used for its height.
std::vector<ContactsRowItem> requests_row_items(const RelationshipsSnapshot& s, AppLanguage language) {
  std::vector<ContactsRowItem> items;
  if (!s.incoming.empty()) {
    items.emplace_back(ContactsHeaderRow{tr(language, 6, 11)});
    for (const ContactEntry& e : s.incoming) items.emplace_back(ContactsRequestRow{e, true});
  }
  if (!s.outgoing.empty()) {
    items.emplace_back(ContactsHeaderRow{tr(language, 6, 12)});
    for (const ContactEntry& e : s.outgoing) items.emplace_back(ContactsRequestRow{e, false});
  }
  if (items.empty()) items.emplace_back(ContactsInfoRow{tr(language, 6, 9)});
  return items;
}

// No headings here: the rows are the entries in the order given, or a single info row when there
// are none.
std::vector<ContactsRowItem> safety_row_items(const std::vector<ContactEntry>& kept, AppLanguage language) {
  std::vector<ContactsRowItem> items;
  for (const ContactEntry& e : kept) items.emplace_back(ContactsSafetyRow{e});
  if (items.empty()) items.emplace_back(ContactsInfoRow{tr(language, 6, 10)});
  return items;
}

// Creates the widgets once per view and returns their ids; the lists stay without rows until the
// first frame call fills them. The cells' selected_tab is handed to the tab view and is read again
// by the paging check.
ContactsSectionWidgets mount_contacts_section(qc::Controller& c, qc::WidgetId root, const ContactsSectionCells& cells,
                                              std::shared_ptr<ContactsService> service, AppLanguage language,
                                              bool animate) {
  ContactsSectionWidgets w;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  w.tabs = mount_page_tabs(c, root, {tr(language, 6, 1), tr(language, 6, 2), tr(language, 6, 3)}, 240'000'000,
                           cells.selected_tab, animate);
  if (auto* view = widget_as<QuorrelTabView>(c, w.tabs)) {
    view->bar_height = kHeaderHeight;
    view->indicator_thickness = 3;
  }
  w.column = w.tabs;

  // The callbacks hold the service weakly. The widgets therefore do not keep it alive, and a click
  // that comes after it is gone does nothing.
  const std::weak_ptr<ContactsService> weak = service;
  // Wraps a member function without arguments as a click action, locking the service for the
  // length of the call.
  const auto call = [weak](void (ContactsService::*op)()) {
    return [weak, op] {
      if (const auto s = weak.lock()) ((*s).*op)();
    };
  };
  // The reload buttons pass a fresh done marker that nobody looks at, because only a pull gesture
  // has to be told when the reload ends. The flag says whether requests are reloaded too, which
  // only the second tab's button asks for.
  const auto reload = [weak](bool reload_requests) {
    return [weak, reload_requests] {
      if (const auto s = weak.lock()) (void)s->reload(reload_requests, std::make_shared<std::atomic<bool>>(false));
    };
  };
  // A wide button has room for its label; the others are squares meant for an icon.
  struct Button {
    std::string label;
    std::string_view icon;
    std::function<void()> action;
    bool wide = false;
  };
  const std::array<std::vector<Button>, 3> buttons = {
      std::vector<Button>{{tr(language, 6, 4), "refresh", reload(false)},
                          {tr(language, 6, 5), "personadd", call(&ContactsService::open_request_dialog)},
                          {tr(language, 1, 9), "search", call(&ContactsService::open_search_dialog)}},
      std::vector<Button>{{tr(language, 6, 4), "refresh", reload(true)},
                          {tr(language, 6, 5), "personadd", call(&ContactsService::open_request_dialog)}},
      std::vector<Button>{{tr(language, 6, 4), "refresh", reload(false)},
                          {tr(language, 6, 7), "", call(&ContactsService::open_block_dialog), true}}};
  // The plain tab names stand in as page titles until the first frame writes the ones with counts.
  const std::array<std::string, 3> names = {tr(language, 6, 1), tr(language, 6, 2), tr(language, 6, 3)};
  // Filled in tab order, since the tab view gets these ids by position at the end.
  std::vector<std::optional<qc::WidgetId>> pages;
  for (std::size_t t = 0; t < 3; ++t) {
    ov::FlexRecord col;
    col.vertical = true;
    col.cross_alignment = ov::kCrossStretch;
    const qc::WidgetId page =
        qc::controller_add_child_widget(c, w.tabs, {}, {}, std::make_unique<ov::QuorrelColumn>(col));
    pages.emplace_back(page);
    ov::FlexRecord row;
    row.spacing = 6;
    // The two sevens leave 30 of the header's 44 units, which is exactly the height of its
    // buttons.
    row.padding = {12, 12, 7, 7};
    row.cross_alignment = ov::kCrossCentre;
    qc::LayoutParams header_params;
    header_params.min_height = header_params.max_height = kHeaderHeight;
    const qc::WidgetId header =
        qc::controller_add_child_widget(c, page, {}, header_params, std::make_unique<ov::QuorrelRow>(row));
    auto title = std::make_unique<qw::quorrel_text::QuorrelText>(names[t]);
    title->font_size = 16;
    title->line_height = 20;
    title->colour = theme.text.word;
    qc::LayoutParams title_params;
    // The title takes the width the buttons leave over, which pushes them to the far end of the
    // row.
    title_params.flex = 1;
    title_params.min_height = title_params.max_height = 20;
    w.titles[t] = qc::controller_add_child_widget(c, header, {}, title_params, std::move(title));
    for (const Button& b : buttons[t]) {
      qc::controller_add_child_widget(c, header, {}, sized(b.wide ? 68 : 30, 30), header_button(b.label, b.icon, b.action));
    }
    auto list = std::make_unique<QuorrelListView>();
    // The list's own empty text is not wanted, because the row items already include an info row
    // when there is nothing to show.
    list->empty_text.clear();
    // Rows line up with the header's title.
    list->insets = {12, 12, 0, 8};
    qc::LayoutParams list_params;
    // The list fills the rest of the page below the header, and clipping keeps rows that are
    // partly scrolled out from being painted over it.
    list_params.flex = 1;
    list_params.clip = true;
    w.lists[t] = qc::controller_add_child_widget(c, page, {}, list_params, std::move(list));
  }
  // Pull to refresh on the Contacts list only: a reload that cannot start
  // ends the pull at once.
  if (auto* list = widget_as<QuorrelListView>(c, w.lists[0])) {
    list->refresh = service_pull_to_refresh<ContactsService>(
        weak, [](ContactsService& s, qw::quorrel_list_view::RefreshDoneFlag done) {
          if (!s.reload(false, done)) done->store(true);
        });
    qc::controller_invalidate_widget(c, w.lists[0]);
    qc::controller_mark_layout_dirty(c, w.lists[0]);
  }
  // The pages are handed over only now, when all three exist. The ids are moved out here, so the
  // local vector is not to be used afterwards.
  if (auto* view = widget_as<QuorrelTabView>(c, w.tabs); view && view->tabs.size() >= 3) {
    *view->pages.borrow_mut() = std::move(pages);
  }
  return w;
}

namespace {

// Titles and lists from the service's lists: titles written when their text
// changed, lists rebuilt when their keys changed.
// Answers whether the Contacts rows were rebuilt.
bool sync_contacts_lists(qc::Controller& c, const ContactsSectionWidgets& w, const ContactsSectionCells& cells,
                         ContactsService* service, AppLanguage language, const std::array<float, 3>& widths) {
  static const RelationshipsSnapshot kNone;
  // The held pointer keeps the snapshot alive while it is read here, even if the service replaces
  // its own meanwhile. Without a service or a snapshot, the shared empty one stands in, so the
  // titles still get their zero counts.
  const std::shared_ptr<const RelationshipsSnapshot> held = service ? service->relationships() : nullptr;
  const RelationshipsSnapshot& s = held ? *held : kNone;

  // Titles: written only when their text changed.
  const std::array<std::string, 3> titles = contacts_titles(s, language);
  for (std::size_t t = 0; t < 3; ++t) put_label_text(c, w.titles[t], titles[t]);

  const std::vector<ContactEntry> kept = contacts_blocked_or_muted(s.relationships);
  // One flag per list, decided under the lock and acted on after it is let go.
  std::array<bool, 3> rebuild{};
  {
    std::lock_guard guard(cells.cache->lock);
    ContactsListCache& cache = *cells.cache;
    std::string key = contacts_list_key(s);
    // Written out instead of using take_changed_key because the key is stored twice, once whole
    // and once without its prefix. The substring has to be taken before the key is moved.
    if (cache.contacts_key != key) {
      cache.contacts_rows_key = key.substr(std::string_view("contacts:").size());
      cache.contacts_key = std::move(key);
      rebuild[0] = true;
    }
    cache.list_width = widths[0];
    rebuild[1] = take_changed_key(cache.requests_key, requests_list_key(s, widths[1]));
    rebuild[2] = take_changed_key(cache.safety_key, safety_list_key(kept, widths[2]));
  }
  // The lock is not held while rows are built, as that calls into the service and changes widgets.
  // A slot stays null for a list that was not rebuilt, which is how the swap below tells them
  // apart.
  std::array<ContactsRowItems, 3> built{};
  if (service) {
    for (std::size_t t = 0; t < 3; ++t) {
      if (!rebuild[t]) continue;
      built[t] = std::make_shared<const std::vector<ContactsRowItem>>(
          t == 0 ? contacts_row_items(s, language) : t == 1 ? requests_row_items(s, language) : safety_row_items(kept, language));
      service->build_rows(c, w.lists[t], built[t], widths[t]);
    }
  }
  // The replaced lists and rows wait for a quiet frame; at most one set
  // waits, so an earlier one is freed now (after the lock is let go).
  std::vector<std::shared_ptr<const void>> released;
  // This guard is declared after `released` and so is destroyed before it; that order is what lets
  // the old lists be freed outside the lock.
  std::lock_guard guard(cells.cache->lock);
  ContactsListCache& cache = *cells.cache;
  std::vector<std::shared_ptr<const void>> retiring;
  // Compared by pointer: the same snapshot object is not retired, while a new one takes its place
  // and the old one waits.
  if (cache.shown != held) retiring.push_back(std::exchange(cache.shown, held));
  for (std::size_t t = 0; t < 3; ++t) {
    if (built[t]) retiring.push_back(std::exchange(cache.shown_items[t], std::move(built[t])));
  }
  // The first build replaces empty slots, which yield null pointers. Dropping them keeps a set
  // with nothing in it from pushing out one that is still waiting.
  std::erase(retiring, nullptr);
  if (!retiring.empty()) released = std::exchange(cache.retired, std::move(retiring));
  // Only the first list matters to the caller, because it is the only one that pages.
  return rebuild[0] && service;
}

}  // namespace

// Called for each frame, in a fixed order: place the tabs, measure the lists, sync what changed,
// then consider loading more. Measuring has to follow placing, since the lists take their width
// from the tabs.
void contacts_section_frame(qc::Controller& c, const ContactsSectionWidgets& w, const ContactsSectionCells& cells,
                            ContactsService* service, AppLanguage language, const PixelRect& content,
                            LogicalWindow win) {
  place_widget_px(c, w.tabs, {0, 0, content.w, content.h}, win);
  std::array<float, 3> widths{};
  for (std::size_t t = 0; t < 3; ++t) widths[t] = list_width(c, w.lists[t]);
  // Read before the snapshot is fetched in the sync. If the data changes in between, the newer
  // snapshot is shown under the older revision and the next frame syncs again; the other way
  // round, a change could be marked as seen without being shown.
  const std::uint64_t revision = service ? service->relationships_revision() : 0;
  bool unchanged = false;
  // Freed after the lock is let go.
  std::vector<std::shared_ptr<const void>> released;
  {
    std::lock_guard guard(cells.cache->lock);
    ContactsListCache& cache = *cells.cache;
    // A rebuilt view has new list views without rows: their keys start over.
    if (cache.controller_serial != c.controller_serial || cache.list_ids != w.lists) {
      cache.contacts_key.clear();
      cache.contacts_rows_key.clear();
      cache.requests_key.clear();
      cache.safety_key.clear();
      cache.list_width = 0;
      // An empty optional equals no revision, not even 0, so the comparison below fails and a sync
      // is certain to follow.
      cache.seen_revision.reset();
      cache.controller_serial = c.controller_serial;
      cache.list_ids = w.lists;
    }
    // A cheap test that spares building titles and keys in a quiet frame. Widths are compared
    // exactly here but rounded in the keys, so a move from 400.1 to 400.2 runs the sync without
    // changing a key through its width.
    unchanged = cache.seen_revision == revision && cache.seen_language == language && cache.seen_widths == widths;
    // Replaced lists are freed in a frame with nothing else to do.
    if (unchanged) released = std::move(cache.retired);
    cache.seen_revision = revision;
    cache.seen_language = language;
    cache.seen_widths = widths;
  }
  // New rows are not laid out yet: the list's scroll range is the old
  // one's, so the paging check waits for the next frame.
  if (!unchanged && sync_contacts_lists(c, w, cells, service, language, widths)) return;

  // More contacts when the Contacts tab is scrolled within half a screen of
  // its end.
  if (!service || cells.selected_tab->load() != 0 || service->load_busy()) return;
  const auto* list = widget_as<QuorrelListView>(c, w.lists[0]);
  if (!list) return;
  const daxo::quorrel_overlay::runtime::ScrollAxis& axis = list->scroll_axis;
  // A list not laid out yet has no viewport and no end to be near.
  if (!(axis.viewport_extent > 0)) return;
  // With a viewport of 600 and a maximum offset of 1000, an offset of 650 leaves 350 and does
  // nothing, while 720 leaves 280, under the limit of 300, and loads. A maximum of 0 passes too,
  // so a list too short to scroll can still fetch more.
  if (axis.maximum - axis.offset > axis.viewport_extent / 2) return;
  if (service->more_to_load()) service->load_more();
}

}  // namespace daxo_app_shared::shell

// ----- the program's contacts service ---------------------------------------------

namespace daxo_app_shared::shell {

namespace {

using relationships::column;
using qw::quorrel_card::QuorrelCard;
using qw::quorrel_image_box::QuorrelImageBox;
using qw::quorrel_text::QuorrelText;
using daxo::quorrel_image::SharedImage;

// Converts the three colour channels to linear light; alpha is not gamma encoded and passes
// through as it is.
template <class Colour>
qc::Rgba linear(const Colour& c) {
  return {appthemes::srgb_to_linear(c.r), appthemes::srgb_to_linear(c.g), appthemes::srgb_to_linear(c.b), c.a};
}

std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }

// The rounded height at scale `s` of `text` wrapped to `width` logical
// pixels, at least one line.
float measured_height(std::string_view text, float width, float s) {
  namespace tx = daxo::quorrel_renderer::text;
  // The scale is used as a divisor below, so it is kept above zero.
  s = std::max(s, 1e-3f);
  tx::TextMeasureRequest r;
  // Measures in device pixels and divides back. At scale 2 a width of 244 becomes 488 and the font
  // 24 on lines of 32; a result of 96 then means 48 logical units, or three lines. The 12 and 16
  // have to match how the text is painted, or rows come out too tall or cut off.
  r.text = text;
  r.font_size = tx::quarter_px(12 * s);
  r.line_height = tx::quarter_px(16 * s);
  r.width_limit = tx::quarter_px(width * s);
  r.unbounded_height = 1;
  return std::max(tx::measure_text_size_cached(r) / s, 16.0f);
}

// The common look of a row. Its padding takes 20 units of the row's height, which the height
// formulas further down have to leave room for.
std::unique_ptr<QuorrelCard> row_card(const appthemes::ThemeSnapshot& theme) {
  auto card = std::make_unique<QuorrelCard>();
  card->padding = {12, 12, 10, 10};
  card->style.fill_tag = 1;
  card->style.fill = linear(theme.panel_fill);
  card->style.border = daxo::quorrel_renderer::solid_box_border(linear(theme.panel_border), 1.0f, 12.0f);
  return card;
}

// Size and line height are given in logical units; a muted text takes the theme's weaker text
// colour.
std::unique_ptr<QuorrelText> row_text(std::string text, float size, float line, bool wrap, bool muted) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto t = std::make_unique<QuorrelText>(std::move(text));
  t->font_size = size;
  t->line_height = line;
  t->wrap = wrap ? 1 : 0;
  t->colour = muted ? theme.text_muted.word : theme.text.word;
  return t;
}

qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  p.min_height = p.max_height = h;
  return p;
}

// A card of `height` holding a column of texts (title first when given).
void mount_text_card(qc::Controller& c, qc::WidgetId parent, float height, const std::string& title,
                     const std::string& text, const appthemes::ThemeSnapshot& theme) {
  // The height is fixed from outside rather than taken from the content, so that the card fills
  // exactly the slot the list has reserved.
  const qc::WidgetId card = qc::controller_add_child_widget(c, parent, {}, fixed_height(height), row_card(theme));
  ov::FlexRecord col;
  col.vertical = true;
  col.spacing = 4;
  col.cross_alignment = ov::kCrossStretch;
  const qc::WidgetId column_id = qc::controller_add_child_widget(c, card, {}, {}, std::make_unique<ov::QuorrelColumn>(col));
  if (!title.empty()) qc::controller_add_child_widget(c, column_id, {}, fixed_height(20), row_text(title, 15, 20, false, false));
  qc::LayoutParams flex;
  flex.flex = 1;
  // The text takes the height left under the title. It is muted only as a second line to a title;
  // alone, as in an info row, it has the full text colour.
  qc::controller_add_child_widget(c, column_id, {}, flex, row_text(text, 12, 16, true, title.empty() ? false : true));
}

// The rows one list shows, as its last build left them: the items, their
// heights and texts, and what they were measured and painted with. Shared
// by the list's item builder and never changed once built.
struct ContactListRows {
  ContactsRowItems items;
  // Per item: its height, and for saved, request and safety rows the text
  // shown (measured once here, not again at each mount).
  std::vector<float> heights;
  // Runs parallel to the items and stays empty for info, heading and accepted rows, which take
  // what they show from the item itself.
  std::vector<std::string> texts;
  // Taken when the rows are built, so cards mounted later by scrolling match those already on
  // screen.
  appthemes::ThemeSnapshot theme;
};

// Builds one row's widgets into the slot a list mounts for it; holds what
// every row of the service's lists shares (the page's handles and the
// decoded pictures). Used on the UI thread only.
class ContactRowMaker {
 public:
  // Takes its own copy of the handles, so row builders that still hold the maker do not depend on
  // the service being alive.
  explicit ContactRowMaker(ContactsPageHandles handles) : handles_(std::move(handles)) {}

  // Picks the row's form from the type held by the item. The index has to be within the rows, as
  // it is not tested here; the item builder has done that before.
  void mount(qc::Controller& c, qc::WidgetId slot, const ContactListRows& rows, std::size_t index) {
    const ContactsRowItem& item = (*rows.items)[index];
    const float height = rows.heights[index];
    const std::string& text = rows.texts[index];
    const appthemes::ThemeSnapshot& theme = rows.theme;
    if (const auto* info = std::get_if<ContactsInfoRow>(&item)) {
      mount_text_card(c, slot, height, "", info->text, theme);
    } else if (const auto* heading = std::get_if<ContactsHeaderRow>(&item)) {
      qc::controller_add_child_widget(c, slot, {}, fixed_height(height), row_text(heading->text, 13, 18, false, true));
    } else if (const auto* a = std::get_if<AcceptedContact>(&item)) {
      // Pictures are decoded only here, when an accepted contact's row is mounted, so contacts
      // that are never scrolled into view cost no decoding.
      contact_row_build(c, mount_card(c, slot, height, theme), handles_, *a, decoded(a->picture));
    } else if (const auto* saved = std::get_if<ContactsSavedRow>(&item)) {
      // Of the row's height, 46 units go to the card's padding and the parts around the text. For
      // a text 64 high, contacts_entry_row_height gives 26 + 64 + 24 = 114, so 68 remain and the
      // text fits.
      build_saved_contact_row(c, mount_card(c, slot, height, theme), handles_, saved->entry, text, height - 46);
    } else if (const auto* request = std::get_if<ContactsRequestRow>(&item)) {
      build_request_row(c, mount_card(c, slot, height, theme), handles_, request->entry, request->incoming, text,
                        height - 46);
    } else if (const auto* safety = std::get_if<ContactsSafetyRow>(&item)) {
      build_safety_row(c, mount_card(c, slot, height, theme), handles_, safety->entry,
                       relationships::entry_title(safety->entry), text);
    }
  }

  // Drops the decoded pictures whose buffers no snapshot holds any more.
  void forget_dropped_pictures() {
    std::erase_if(decoded_, [](const auto& entry) { return entry.second.first.expired(); });
  }

 private:
  // A picture decoded once for its shared buffer (at most 160 pixels).
  SharedImage decoded(const relationships::PictureBytes& bytes) {
    // A contact without picture bytes yields a null image and is not entered in the cache.
    if (!bytes || bytes->empty()) return nullptr;
    auto it = decoded_.find(bytes.get());
    // An address alone does not prove it is the same picture, since a freed buffer's address can
    // be used again. The entry counts only while its own buffer is still alive.
    if (it != decoded_.end() && !it->second.first.expired()) return it->second.second;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    daxo::Result<SharedImage> image = daxo::quorrel_image::image_decode_bounded({data, bytes->size()}, 160);
    SharedImage out = image.ok() ? *image : nullptr;
    // A failed decode is stored as a null image too, so broken bytes are not decoded again at each
    // mount while their buffer lives.
    decoded_[bytes.get()] = {bytes, out};
    return out;
  }
  static qc::WidgetId mount_card(qc::Controller& c, qc::WidgetId slot, float height,
                                 const appthemes::ThemeSnapshot& theme) {
    return qc::controller_add_child_widget(c, slot, {}, fixed_height(height), row_card(theme));
  }

  ContactsPageHandles handles_;
  // Keyed by the buffer's address. The weak pointer notices when the buffer goes away without
  // keeping the undecoded bytes in memory.
  std::unordered_map<const std::string*, std::pair<std::weak_ptr<const std::string>, SharedImage>> decoded_;
};

// The heights and texts of `items` at `width` logical pixels and display
// scale `scale`.
std::shared_ptr<const ContactListRows> contact_list_rows(ContactsRowItems items, float width, float scale,
                                                         AppLanguage language) {
  auto rows = std::make_shared<ContactListRows>();
  // A null list is treated as an empty one, so the result's items can be read without a test.
  if (!items) items = std::make_shared<const std::vector<ContactsRowItem>>();
  rows->theme = appthemes::current_theme();
  rows->heights.reserve(items->size());
  // Sized at once with empty strings, because texts are filled by index and some rows leave theirs
  // empty.
  rows->texts.resize(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const ContactsRowItem& item = (*items)[i];
    std::string& text = rows->texts[i];
    // Accepted contacts match none of the branches below and keep this height.
    float height = 80;
    if (std::holds_alternative<ContactsInfoRow>(item)) {
      height = 92;
    } else if (std::holds_alternative<ContactsHeaderRow>(item)) {
      height = 24;
    } else if (const auto* saved = std::get_if<ContactsSavedRow>(&item)) {
      text = contacts_saved_text(saved->entry, language);
      // The 2 is the number of buttons beside the text. An incoming request is measured with two
      // as well, an outgoing one with a single button.
      height = contacts_entry_row_height(text, 2, width, scale);
    } else if (const auto* request = std::get_if<ContactsRequestRow>(&item)) {
      text = contacts_request_text(request->entry, request->incoming, language);
      height = contacts_entry_row_height(text, request->incoming ? 2 : 1, width, scale);
    } else if (const auto* safety = std::get_if<ContactsSafetyRow>(&item)) {
      text = contacts_safety_text(safety->entry, language);
      height = contacts_safety_row_height(text, width, scale);
    }
    rows->heights.push_back(height);
  }
  // Moved last, as the loop above still reads through this pointer.
  rows->items = std::move(items);
  return rows;
}

// The virtual model behind `list`: the one it shows, or a new one it is
// given (a list shown by this service mounts only the rows in view).
std::optional<qw::quorrel_list_view::VirtualListRef> contact_list_model(qc::Controller& c, qc::WidgetId list) {
  namespace lv = qw::quorrel_list_view;
  auto* view = widget_as<QuorrelListView>(c, list);
  if (!view) return std::nullopt;
  // Later builds change the model already in place instead of replacing it.
  if (view->virtual_list) return *view->virtual_list;
  // Rows another owner mounted go first: the list holds the model's alone.
  qc::controller_remove_children(c, list);
  // Starts with no rows and no builder; build_rows supplies both. The 80 equals the height of an
  // accepted contact's row.
  lv::VirtualListRef model = lv::virtual_list_new(0, 80, nullptr);
  // A handle the view already has is kept, so whoever holds it stays connected to the list.
  const lv::ListViewHandle handle = view->handle ? *view->handle : lv::list_view_handle_new();
  {
    auto v = model.borrow_mut_named(lv::VirtualList::kName);
    v->item_spacing = view->item_gap;
    v->handle = handle;
    v->list_widget = list;
    // Three rows beyond the visible ones, so that short scrolls find theirs already mounted.
    v->overscan = 3;
  }
  view->handle = handle;
  view->virtual_list = model;
  return model;
}

// Ties the page's buttons, paging and lists to the relationship functions. It keeps no
// relationship data itself; what it answers is read from the shared page each time.
class ProgramContactsService final : public ContactsService {
 public:
  explicit ProgramContactsService(ContactsPageHandles handles) : handles_(std::move(handles)), page_(handles_.page) {
    // The default session source is set before the row maker copies the handles, so rows get it as
    // well.
    if (!handles_.session) handles_.session = [] { return ready_session_credentials(); };
    rows_ = std::make_shared<ContactRowMaker>(handles_);
  }

  std::shared_ptr<const RelationshipsSnapshot> relationships() override { return relationships::contacts_snapshot(*page_); }
  std::uint64_t relationships_revision() override { return relationships::contacts_revision(*page_); }
  bool load_busy() override { return relationships::contacts_load_busy(*page_); }
  bool more_to_load() override {
    // The page's state is read directly here, so its lock has to be held for the length of the
    // test.
    std::lock_guard guard(page_->state->lock);
    return relationships::contacts_has_more(page_->state->value);
  }
  // The session is fetched anew for each load, so a changed login is picked up. The answer is
  // dropped, since the paging check simply asks again in a later frame.
  void load_more() override { (void)relationships::start_contacts_load_more(*page_, ready_session_credentials()); }
  bool reload(bool reload_requests, ContactsDoneMarker done) override {
    return relationships::contacts_refresh(*page_, ready_session_credentials(), reload_requests, std::move(done));
  }
  void open_request_dialog() override {
    // Without usable overlays there is nowhere to show a dialog, and the click passes without
    // effect. The two dialogs below behave alike.
    if (auto o = overlays()) (void)open_request_contact_dialog(*o, handles_);
  }
  void open_search_dialog() override {
    if (auto o = overlays()) (void)search_dialog_open(*o, handles_);
  }
  void open_block_dialog() override {
    if (auto o = overlays()) (void)block_dialog_open(*o, handles_, typed_block_subject());
  }

  // Measures the items, then gives the list's model the new count, heights and builder. No row
  // widget is made here; that happens when the list asks for a row.
  void build_rows(qc::Controller& c, qc::WidgetId list, ContactsRowItems items, float width) override {
    namespace lv = qw::quorrel_list_view;
    const std::optional<lv::VirtualListRef> model = contact_list_model(c, list);
    if (!model) return;
    // Done before each build, so pictures of contacts that have left the data do not pile up.
    rows_->forget_dropped_pictures();
    std::shared_ptr<const ContactListRows> rows =
        contact_list_rows(std::move(items), width, std::max(c.metrics.scale, 1e-3f), local_settings_language());
    // A copy, because the model takes the heights over while the builder below goes on reading
    // those in the rows.
    std::vector<float> heights = rows->heights;
    lv::virtual_list_set_item_count(*model, heights.size());
    (void)lv::virtual_list_set_item_heights(*model, std::move(heights));
    {
      auto v = model->borrow_mut_named(lv::VirtualList::kName);
      // The builder owns a share of both the rows and the maker. They live until a later build
      // replaces the builder and the last mounted item lets go, so an item never refers to freed
      // rows.
      v->item_builder = [maker = rows_, rows = std::move(rows)](std::uint64_t index) {
        // Row and model counts are set together, so an index past the end is a broken contract and
        // stops the program rather than reading outside the vectors.
        if (index >= rows->heights.size()) daxo::abort_with("contacts list: row index out of range");
        lv::VirtualListItem item;
        item.tile = qw::quorrel_list_tile::QuorrelListTile::make("");
        // The tile is only a frame of the right height; its content is mounted as a child in
        // on_mounted.
        item.tile->child_mode = true;
        item.tile->height = rows->heights[index];
        // Rows are identified by position, not by contact, so after a rebuild the same key can
        // stand for someone else.
        item.key = index;
        item.on_mounted = [maker, rows, index](qc::Controller& c, qc::WidgetId slot) {
          maker->mount(c, slot, *rows, static_cast<std::size_t>(index));
        };
        return item;
      };
      v->pending_empty_state = false;
    }
    qc::controller_mark_layout_dirty(c, list);
    qc::controller_invalidate_widget(c, list);
  }

 private:
  // Handles whose runtime is missing count as none, so callers need only one test.
  std::optional<ov::OverlayHandles> overlays() const {
    if (!handles_.overlays) return std::nullopt;
    std::optional<ov::OverlayHandles> o = handles_.overlays();
    if (!o || !o->runtime) return std::nullopt;
    return o;
  }

  // Has to stay declared before page_, whose initialiser reads handles_.page: members are
  // initialised in the order of their declaration.
  ContactsPageHandles handles_;
  std::shared_ptr<relationships::ContactsPage> page_;
  std::shared_ptr<ContactRowMaker> rows_;
};

}  // namespace

// Builds the text lines that request and safety rows share: kind and value, then the three states
// on one line, then notes and tags where there are any.
std::string contacts_entry_description(const ContactEntry& e, AppLanguage language) {
  const auto t = [&](std::uint32_t id) { return std::string(translate(language, 6, id)); };
  const auto state = [&](std::size_t n) { return std::string(relationships::relationship_state_label(column(e.texts, n), language)); };
  // The kind is read by direct index, so an entry with fewer than three texts gets a stock label
  // instead.
  std::string kind_label = e.texts.size() < 3 ? t(47) : std::string(relationships::subject_kind_label(e.texts[2], language));
  std::string out = kind_label + ": " + relationships::relationship_subject_value(e.texts);
  out += "\n" + t(37) + ": " + state(8) + "  " + t(7) + ": " + state(9) + "  " + t(24) + ": " + state(10);
  // Trimming serves only the test for blank notes; the notes are shown as they were stored.
  if (!trimmed(column(e.texts, 14)).empty()) out += "\n" + t(20) + ": " + column(e.texts, 14);
  const std::string& tags = column(e.texts, 15);
  // Tags are kept as text, and "[]" is an empty list written out, so it counts as having none.
  if (!trimmed(tags).empty() && tags != "[]") out += "\n" + t(43) + ": " + tags;
  return out;
}

std::string contacts_saved_text(const ContactEntry& e, AppLanguage language) {
  const std::string kind = e.texts.size() < 3 ? std::string(translate(language, 6, 47))
                                              : std::string(relationships::subject_kind_label(e.texts[2], language));
  const std::string value = relationships::relationship_subject_value(e.texts);
  const std::string& notes = column(e.texts, 14);
  // With notes, kind and value share the first line to make room for them; without, each has its
  // own. Either way the text has at least two lines, which the row height is measured from.
  if (!trimmed(notes).empty()) return kind + " · " + value + "\n" + notes;
  return kind + "\n" + value;
}

std::string contacts_request_text(const ContactEntry& e, bool incoming, AppLanguage language) {
  // The first line repeats the list's group heading, so a request still tells its direction when
  // the heading is scrolled away.
  return std::string(translate(language, 6, incoming ? 11 : 12)) + "\n" + contacts_entry_description(e, language);
}

// Puts the badges on the first line and the shared description below. An entry that is both
// blocked and muted shows both, two spaces apart.
std::string contacts_safety_text(const ContactEntry& e, AppLanguage language) {
  std::string badges;
  if (column(e.texts, 9) == "blocked") badges = std::string(translate(language, 6, 7));
  if (column(e.texts, 10) == "muted") {
    const std::string end = trimmed(column(e.texts, 11));
    // An empty end or "0" means the mute has no end and gets the plain label; anything else is
    // appended to the other label as it is stored.
    const std::string muted = end.empty() || end == "0" ? std::string(translate(language, 6, 56))
                                                        : std::string(translate(language, 6, 57)) + " " + end;
    badges = badges.empty() ? muted : badges + "  " + muted;
  }
  return badges + "\n" + contacts_entry_description(e, language);
}

float contacts_entry_row_height(std::string_view text, std::size_t buttons, float width, float scale) {
  // The 116 units are the part of the row's width the text cannot use: a list 360 wide measures
  // its text at 244. Below a list width of 236 the floor of 120 takes over.
  const float h = measured_height(text, std::max(width - 116, 120.0f), scale);
  const float n = static_cast<float>(buttons);
  // The taller of text and button stack decides, plus 24, with 104 as the least. Two buttons need
  // 30 * 2 + 6 = 66, so 90, which the floor covers; three would need 126. Three text lines (48)
  // also stay at 104, while four (64) give 114. The inner maximum keeps the gap from turning
  // negative for zero buttons.
  return std::max(std::max(26 + h, 30 * n + 6 * std::max(n - 1, 0.0f)) + 24, 104.0f);
}

float contacts_safety_row_height(std::string_view text, float width, float scale) {
  const float h = measured_height(text, std::max(width - 68, 120.0f), scale);
  // Five text lines (80) give 80 + 16 + 24 = 120 and are raised to 128, while six (96) give 136.
  // The smaller 68 taken from the width leaves this text wider than that of the other rows.
  return std::max(std::max(h + 16, 30.0f) + 24, 128.0f);
}

// Returned as a shared pointer because the page's callbacks hold the service weakly; the caller
// has to keep this one for as long as the buttons should work.
std::shared_ptr<ContactsService> make_contacts_service(ContactsPageHandles handles) {
  return std::make_shared<ProgramContactsService>(std::move(handles));
}

}  // namespace daxo_app_shared::shell
