#include "shell/pages/contacts_section.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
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

constexpr float kHeaderHeight = 44;
constexpr float kNoFrameWidth = 360;

std::string tr(AppLanguage language, std::int32_t section, std::uint32_t id) {
  return std::string(translate(language, section, id));
}

// Text n (from 1) of a list, empty when it has fewer.
const std::string& text_at(const std::vector<std::string>& texts, std::size_t n) {
  static const std::string kEmpty;
  return n >= 1 && n <= texts.size() ? texts[n - 1] : kEmpty;
}

// Puts the values into the "{}" places in order; places without a value
// stay as they are.
std::string fill_placeholders_in_order(std::string_view pattern, const std::vector<std::string>& values) {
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

std::string accepted_key(const AcceptedContact& a) {
  std::string key;
  for (std::size_t n : {1u, 2u, 3u, 4u, 11u}) key += text_at(a.texts, n) + ":";
  key += std::to_string(a.second ? a.second->size() : 0) + ":" + std::to_string(a.flag);
  return key;
}

// The list's laid-out width in logical pixels (at least 1; 360 without a
// frame yet).
float list_width(qc::Controller& c, qc::WidgetId list) {
  if (c.needs_layout) qc::controller_flush_layout(c);
  const std::optional<qc::LayoutRect> frame = qc::controller_widget_frame(c, list);
  if (!frame) return kNoFrameWidth;
  const float px = std::fabs(frame->size.x) * std::max(c.metrics.width_px, 1.0f) / (2 * std::max(c.metrics.scale, 1e-6f));
  return std::max(px, 1.0f);
}

// Stores `key` in `cached` when it differs; answers whether it did.
bool take_changed_key(std::string& cached, std::string key) {
  if (cached == key) return false;
  cached = std::move(key);
  return true;
}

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

qc::LayoutParams sized(float w, float h) {
  qc::LayoutParams p;
  p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  return p;
}

}  // namespace

std::vector<ContactEntry> contacts_blocked_or_muted(const std::vector<ContactEntry>& relationships) {
  std::vector<ContactEntry> kept;
  for (const ContactEntry& e : relationships) {
    if (text_at(e.texts, 10) == "blocked" || text_at(e.texts, 11) == "muted") kept.push_back(e);
  }
  return kept;
}

std::array<std::string, 3> contacts_titles(const RelationshipsSnapshot& s, AppLanguage language) {
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::uint64_t total = s.accepted_total;
  total = total > std::numeric_limits<std::uint64_t>::max() - s.saved_total ? std::numeric_limits<std::uint64_t>::max()
                                                                            : total + s.saved_total;
  return {fill_placeholders_in_order(translate(language, 6, 70), {n(s.accepted.size() + s.saved.size()), n(total)}),
          fill_placeholders_in_order(translate(language, 6, 71), {n(s.incoming.size() + s.outgoing.size())}),
          fill_placeholders_in_order(translate(language, 6, 72), {n(contacts_blocked_or_muted(s.relationships).size())})};
}

std::string contact_rows_signature(const std::vector<ContactEntry>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += "|";
    bool first = true;
    for (std::size_t n : {1u, 4u, 9u, 10u, 11u, 20u}) {
      if (!first) out += ":";
      first = false;
      out += text_at(entries[i].texts, n);
    }
  }
  return out;
}

std::string contacts_list_key(const RelationshipsSnapshot& s) {
  std::string accepted;
  for (std::size_t i = 0; i < s.accepted.size(); ++i) {
    if (i) accepted += "|";
    accepted += accepted_key(s.accepted[i]);
  }
  return "contacts:" + accepted + ":" + contact_rows_signature(s.saved);
}

std::string requests_list_key(const RelationshipsSnapshot& s, float width) {
  return "requests:" + rounded_width(width) + ":" + contact_rows_signature(s.incoming) + ":" +
         contact_rows_signature(s.outgoing);
}

std::string safety_list_key(const std::vector<ContactEntry>& kept, float width) {
  return "safety:" + rounded_width(width) + ":" + contact_rows_signature(kept);
}

std::vector<ContactsRowItem> contacts_row_items(const RelationshipsSnapshot& s, AppLanguage language) {
  std::vector<ContactsRowItem> items;
  for (const AcceptedContact& a : s.accepted) items.emplace_back(a);
  if (!s.saved.empty()) {
    if (!s.accepted.empty()) items.emplace_back(ContactsHeaderRow{tr(language, 6, 13)});
    for (const ContactEntry& e : s.saved) items.emplace_back(ContactsSavedRow{e});
  }
  if (items.empty()) items.emplace_back(ContactsInfoRow{tr(language, 6, 8)});
  return items;
}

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

std::vector<ContactsRowItem> safety_row_items(const std::vector<ContactEntry>& kept, AppLanguage language) {
  std::vector<ContactsRowItem> items;
  for (const ContactEntry& e : kept) items.emplace_back(ContactsSafetyRow{e});
  if (items.empty()) items.emplace_back(ContactsInfoRow{tr(language, 6, 10)});
  return items;
}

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

  const std::weak_ptr<ContactsService> weak = service;
  const auto call = [weak](void (ContactsService::*op)()) {
    return [weak, op] {
      if (const auto s = weak.lock()) ((*s).*op)();
    };
  };
  const auto reload = [weak](bool reload_requests) {
    return [weak, reload_requests] {
      if (const auto s = weak.lock()) (void)s->reload(reload_requests, std::make_shared<std::atomic<bool>>(false));
    };
  };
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
  const std::array<std::string, 3> names = {tr(language, 6, 1), tr(language, 6, 2), tr(language, 6, 3)};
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
    title_params.flex = 1;
    title_params.min_height = title_params.max_height = 20;
    w.titles[t] = qc::controller_add_child_widget(c, header, {}, title_params, std::move(title));
    for (const Button& b : buttons[t]) {
      qc::controller_add_child_widget(c, header, {}, sized(b.wide ? 68 : 30, 30), header_button(b.label, b.icon, b.action));
    }
    auto list = std::make_unique<QuorrelListView>();
    list->empty_text.clear();
    // Rows line up with the header's title.
    list->insets = {12, 12, 0, 8};
    qc::LayoutParams list_params;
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
  if (auto* view = widget_as<QuorrelTabView>(c, w.tabs); view && view->tabs.size() >= 3) {
    *view->pages.borrow_mut() = std::move(pages);
  }
  return w;
}

namespace {

// Titles and lists from the service's lists: titles written when their text
// changed, lists rebuilt when their keys changed.
void sync_contacts_lists(qc::Controller& c, const ContactsSectionWidgets& w, const ContactsSectionCells& cells,
                         ContactsService* service, AppLanguage language, const std::array<float, 3>& widths) {
  const RelationshipsSnapshot s = service ? service->relationships().value_or(RelationshipsSnapshot{}) : RelationshipsSnapshot{};

  // Titles: written only when their text changed.
  const std::array<std::string, 3> titles = contacts_titles(s, language);
  for (std::size_t t = 0; t < 3; ++t) put_label_text(c, w.titles[t], titles[t]);

  const std::vector<ContactEntry> kept = contacts_blocked_or_muted(s.relationships);
  std::array<bool, 3> rebuild{};
  {
    std::lock_guard guard(cells.cache->lock);
    ContactsListCache& cache = *cells.cache;
    std::string key = contacts_list_key(s);
    if (cache.contacts_key != key) {
      cache.contacts_rows_key = key.substr(std::string_view("contacts:").size());
      cache.contacts_key = std::move(key);
      rebuild[0] = true;
    }
    cache.list_width = widths[0];
    rebuild[1] = take_changed_key(cache.requests_key, requests_list_key(s, widths[1]));
    rebuild[2] = take_changed_key(cache.safety_key, safety_list_key(kept, widths[2]));
  }
  if (service) {
    if (rebuild[0]) service->build_rows(c, w.lists[0], contacts_row_items(s, language), widths[0]);
    if (rebuild[1]) service->build_rows(c, w.lists[1], requests_row_items(s, language), widths[1]);
    if (rebuild[2]) service->build_rows(c, w.lists[2], safety_row_items(kept, language), widths[2]);
  }
}

}  // namespace

void contacts_section_frame(qc::Controller& c, const ContactsSectionWidgets& w, const ContactsSectionCells& cells,
                            ContactsService* service, AppLanguage language, const PixelRect& content,
                            LogicalWindow win) {
  place_widget_px(c, w.tabs, {0, 0, content.w, content.h}, win);
  std::array<float, 3> widths{};
  for (std::size_t t = 0; t < 3; ++t) widths[t] = list_width(c, w.lists[t]);
  const std::uint64_t revision = service ? service->relationships_revision() : 0;
  bool unchanged = false;
  {
    std::lock_guard guard(cells.cache->lock);
    ContactsListCache& cache = *cells.cache;
    if (cache.controller_serial != c.controller_serial) {
      cache.contacts_key.clear();
      cache.contacts_rows_key.clear();
      cache.requests_key.clear();
      cache.safety_key.clear();
      cache.list_width = 0;
      cache.seen_revision.reset();
      cache.controller_serial = c.controller_serial;
    }
    unchanged = cache.seen_revision == revision && cache.seen_language == language && cache.seen_widths == widths;
    cache.seen_revision = revision;
    cache.seen_language = language;
    cache.seen_widths = widths;
  }
  if (!unchanged) sync_contacts_lists(c, w, cells, service, language, widths);

  // More contacts when the Contacts tab is scrolled within half a screen of
  // its end.
  if (!service || cells.selected_tab->load() != 0 || service->load_busy()) return;
  const auto* list = widget_as<QuorrelListView>(c, w.lists[0]);
  if (!list) return;
  const daxo::quorrel_overlay::runtime::ScrollAxis& axis = list->scroll_axis;
  // A list not laid out yet has no viewport and no end to be near.
  if (!(axis.viewport_extent > 0)) return;
  if (axis.maximum - axis.offset > axis.viewport_extent / 2) return;
  if (service->more_to_load()) service->load_more();
}

}  // namespace daxo_app_shared::shell
