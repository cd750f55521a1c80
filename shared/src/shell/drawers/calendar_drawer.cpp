/*
 * Turns the session's calendars into plain item records, shows the records as drawer rows, and
 * carries out what the user picks on them. build_calendar_drawer_lists makes the records or a
 * status message; build_calendar_drawer mounts the rows in view and build_row_content fills them.
 * calendar_drawer_is_current makes the records again and compares them with the last ones shown.
 * Row callbacks own copies, because a build replaces the rows under them. Locks nest in one order:
 * the drawer state, the items memo, the session cache; the external calendars' cache and slot are
 * locked after the memo is released.
 */
#include "shell/drawers/calendar_drawer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "quorrel_base/wall_clock.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "external_calendars/records.hpp"
#include "host/app/account_data.hpp"
#include "host/app/calendar_tasks.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "shell/placement.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
namespace ovr = daxo::quorrel_overlay::runtime;
using qw::quorrel_text::QuorrelText;
using Kind = CalendarDrawerItemKind;

constexpr TextId kYourCalendars{13, 154}, kSharedWithYou{13, 155}, kNoCalendars{13, 156},
    kNoSharedCalendars{13, 157}, kSignInToLoad{13, 158}, kSignInExplained{13, 159}, kWillAppear{13, 160},
    kNoneLoaded{13, 161}, kRetryByOpening{13, 162};

// Rows are positional texts and may be short: a column past the end reads as empty, just like a
// blank one, so callers index without checking the size. The view points into the row and ends
// with it, or when the row is moved from.
std::string_view col(const CalendarRowTexts& row, std::size_t i) {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}
std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }

// Case and outer spaces are ignored for the match only. A word that is not in the table comes back
// trimmed but with its own spelling, so " Editor " shows as "Editor".
std::string role_word(std::string_view word) {
  const std::string w = daxo::ascii_lowercase(daxo::trim_unicode_whitespace(word));
  if (w == "owned") return ui_string(TextId{15, 12});
  if (w == "owner") return ui_string(TextId{10, 3});
  if (w == "admin") return ui_string(TextId{10, 4});
  if (w == "shared") return ui_string(TextId{15, 14});
  if (w == "writer") return ui_string(TextId{10, 5});
  if (w == "reader") return ui_string(TextId{10, 6});
  if (w == "primary") return ui_string(TextId{15, 13});
  if (w == "free_busy" || w == "free-busy") return ui_string(TextId{10, 7});
  return trimmed(word);
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the result has at least one entry. The pieces are views into the caller's text. `sep` must not
// be empty, or the loop would not advance.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

// Segments at " | ", words at ",", each word in its display text.
std::string translate_tag(std::string_view tag) {
  // "Shared | writer,reader" becomes the text for shared, " | ", then the texts for writer and
  // reader joined by ", ". The segment separator includes its spaces, so "a|b" stays one word and
  // passes through role_word unchanged.
  std::string out;
  bool first_segment = true;
  for (std::string_view segment : split(tag, " | ")) {
    if (!first_segment) out += " | ";
    first_segment = false;
    bool first_word = true;
    for (std::string_view word : split(segment, ",")) {
      if (!first_word) out += ", ";
      first_word = false;
      out += role_word(word);
    }
  }
  return out;
}

// Accepts "true", "yes" and "1" in any case and with outer spaces; blank and everything else count
// as false.
bool truthy(std::string_view v) {
  const std::string t = daxo::ascii_lowercase(daxo::trim_unicode_whitespace(v));
  return t == "true" || t == "yes" || t == "1";
}

// An unsigned whole number with an optional leading "+"; 0 otherwise.
std::uint64_t share_count_of(std::string_view v) {
  std::string_view t = daxo::trim_unicode_whitespace(v);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Covers both a blank column and a lone "+".
  if (t.empty()) return 0;
  std::uint64_t n = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently. n * 10 +
    // d fits exactly when n is at most (UINT64_MAX - d) / 10, so a number too large for 64 bits
    // reads as 0 instead of a small wrong count.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

CalendarDrawerItem message(std::string title, std::string subtitle = {}) {
  CalendarDrawerItem m;
  m.kind = Kind::Message;
  m.title = std::move(title);
  m.subtitle = std::move(subtitle);
  return m;
}
// `first` goes into own_or_first, which has two meanings: on a header it marks the "Your
// calendars" section, the section header with buttons; on a calendar row it marks the user's own
// calendar.
CalendarDrawerItem header(std::string title, bool first, Kind kind = Kind::SectionHeader) {
  CalendarDrawerItem h;
  h.kind = kind;
  h.title = std::move(title);
  h.own_or_first = first;
  return h;
}

// Today's day number in UTC.
std::int64_t utc_today() {
  // floor, not a truncating cast, so that a moment before 1970 would still land on its own day.
  // With the offset added, 1970-01-01 is 719163 and the day after it 719164.
  const auto days = std::chrono::floor<std::chrono::days>(daxo::wall_clock_now());
  return days.time_since_epoch().count() + 719163;
}

// A calendar's colour as the check boxes and swatches take it: the sRGB
// channels as written (they turn it into linear light themselves, so a
// linear value here would be darkened twice).
qc::Rgba item_colour(std::string_view colour, qc::Rgba fallback) {
  const auto rgb = qw::parse_hex_colour(colour);
  // Text that does not parse gives the caller's fallback as it is. A parsed colour is fully
  // opaque, with each byte divided by 255: 51 becomes 0.2.
  if (!rgb) return fallback;
  return {(*rgb)[0] / 255.0f, (*rgb)[1] / 255.0f, (*rgb)[2] / 255.0f, 1.0f};
}

// Equal minimum and maximum pin the size, so the flexible label beside such a widget takes up the
// slack.
qc::LayoutParams fixed(float w, float h) {
  qc::LayoutParams p;
  p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  return p;
}
qc::LayoutParams fill(float min_height) {
  qc::LayoutParams p;
  p.flex = 1;
  p.min_height = min_height;
  return p;
}

std::unique_ptr<QuorrelText> label(std::string t, float size, float line) {
  return make_theme_text(std::move(t), size, line);
}

// The result is used without a null check throughout, so a name missing from the catalogue must
// stop here with its message instead of failing later in drawing.
const qw::icons::CatalogueIcon* icon_or_stop(std::string_view name, const char* message) {
  const qw::icons::CatalogueIcon* icon = qw::icons::icon_catalog_lookup(name);
  if (!icon) daxo::abort_with(message);
  return icon;
}

// The rows' content: the widgets of one item under its row widget.
void build_row_content(qc::Controller& c, qc::WidgetId row, const CalendarDrawerItem& item,
                       const CalendarDrawerContext& ctx, std::optional<qc::WidgetId>& hint_anchor) {
  // Works on a copy of the child ids, because removing a widget changes the list being walked.
  // After this the row is empty, so the same function serves a new row and a rebuilt one.
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, row)) qc::controller_remove_widget(c, child);
  const float h = calendar_drawer_item_height(item);
  // Holds the menu back until the group icon is in, because children are placed in the order they
  // are inserted: box, name, group icon, menu.
  std::vector<std::unique_ptr<qw::quorrel_dropdown::QuorrelDropdown>> row_menus;
  switch (item.kind) {
    case Kind::Calendar: {
      if (!item.row) daxo::abort_with("calendar drawer item must include row");
      // A calendar without an id cannot be looked up in the store, so its box starts unchecked.
      const std::string id = trimmed(col(*item.row, 0));
      auto box = qw::quorrel_checkbox::QuorrelCheckbox::make(
          !id.empty() && qw::calendar::calendar_store_is_calendar_visible(ctx.handles.store, id));
      const qc::Rgba colour = item_colour(item.colour, {1, 1, 1, 1});
      // The three checked states share one fill, so the calendar's colour does not change while
      // the pointer is over the box or pressing it.
      box->style_checked_normal.fill = box->style_checked_hover.fill = box->style_checked_pressed.fill = colour;
      // The callback owns copies: the row may be rebuilt while it waits.
      box->on_change = [handles = ctx.handles, storage = ctx.storage, memo = ctx.memo, account = ctx.account,
                        id](bool shown) {
        // The account is asked for at the click, not when the row is built. With no account source
        // the empty name makes save_calendar_selection refuse, and the refusal is only logged; the
        // drawer then returns to the state in force.
        if (auto refused = save_calendar_selection(handles, storage, memo, account ? account() : "", id, shown))
          DAXO_LOG(Warn, "daxo_app_shared::shell::calendar_drawer", "Could not save calendar selection: " + *refused);
      };
      qc::controller_insert_widget(c, row, {}, fixed(20, 20), std::move(box));
      auto name = label(item.title, 12, 16);
      if (item.primary) name->decoration = 1;
      qc::controller_insert_widget(c, row, {}, fill(16), std::move(name));
      const std::optional<ov::OverlayHandles> overlays = ctx.overlays ? ctx.overlays() : std::nullopt;
      // The button is added only when there is something to choose and a place to open it. A
      // shared calendar the user does not administer has no entries and so gets no button.
      if (const auto entries = calendar_row_menu(item, static_cast<bool>(ctx.open_sharing));
          !entries.empty() && overlays) {
        auto menu = std::make_unique<qw::quorrel_dropdown::QuorrelDropdown>();
        for (const auto& [value, text_label] : entries) menu->items.push_back({value, text_label});
        menu->leading_icon = icon_or_stop("more", "more icon must be registered");
        menu->icon_size = 16;
        menu->compact = true;
        // The entries are commands, not a choice that stays selected, so the menu keeps no current
        // item.
        menu->tracks_selection = false;
        menu->overlay = *overlays;
        // The action keeps the row as it was when the menu was built. Edit and delete look the
        // calendar up again by its id before they rely on it.
        CalendarRowAction action{*item.row,  item.own_or_first, ctx.handles, *overlays,
                                 ctx.session, ctx.picker_ports,  ctx.open_sharing};
        menu->on_select = qw::quorrel_dropdown::SelectCallback(
            [action](const qw::quorrel_dropdown::DropdownSelection& chosen) {
              handle_calendar_row_action(action, chosen.value);
            });
        row_menus.push_back(std::move(menu));
      }
      if (item.shared) {
        auto group = std::make_unique<qw::quorrel_icon::QuorrelIcon>();
        group->icon = icon_or_stop("group", "DAXO group icon must be registered");
        group->size_mode = 1;
        group->size = 16;
        qc::controller_insert_widget(c, row, {}, fixed(16, 16), std::move(group));
      }
      for (auto& menu : row_menus) qc::controller_insert_widget(c, row, {}, fixed(30, 30), std::move(menu));
      break;
    }
    case Kind::Message: {
      // A blank subtitle must not leave an empty second line, so the label then carries the title
      // alone, in the smaller size.
      const bool two_lines = !daxo::trim_unicode_whitespace(item.subtitle).empty();
      auto l = two_lines ? label(item.title + "\n" + item.subtitle, 13, 18) : label(item.title, 12, 16);
      qc::controller_insert_widget(c, row, {}, fill(h), std::move(l));
      break;
    }
    case Kind::SectionHeader:
    case Kind::OtherHeader: {
      qc::controller_insert_widget(c, row, {}, fill(48), label(item.title, 12, 16));
      // The "Shared with you" header ends here with its title only. An "other calendars" header
      // also has own_or_first false but is a different kind, so it goes on to its add button.
      if (item.kind == Kind::SectionHeader && !item.own_or_first) break;
      // "Your calendars" also carries the import button, beside add.
      if (item.kind == Kind::SectionHeader && ctx.open_import) {
        if (const std::optional<ov::OverlayHandles> overlays = ctx.overlays ? ctx.overlays() : std::nullopt) {
          (void)icon_or_stop("calendarimport", "DAXO calendarimport icon must be registered");
          auto import = qw::quorrel_button::QuorrelButton::make_with_icon("", "calendarimport");
          import->on_click = [ctx, overlays = *overlays](qc::Vec2, const qc::LayoutRect&) {
            ctx.open_import(ctx.handles, overlays);
          };
          qc::controller_insert_widget(c, row, {}, fixed(30, 30), std::move(import));
        }
      }
      // "caladd" is preferred and "eventadd" stands in for it. The program stops only when neither
      // is in the catalogue.
      const bool cal_add = qw::icons::icon_catalog_lookup("caladd") != nullptr;
      if (!cal_add) (void)icon_or_stop("eventadd", "Event add icon must be registered");
      auto add = qw::quorrel_button::QuorrelButton::make_with_icon("", cal_add ? "caladd" : "eventadd");
      if (const std::optional<ov::OverlayHandles> overlays = ctx.overlays ? ctx.overlays() : std::nullopt) {
        // `ctx` and the overlay handles are copied into the callback, as the build's references
        // are gone by the time of a click. `other` tells the two headers apart: the form for a new
        // calendar, or the dialog for connecting one.
        add->on_click = [ctx, overlays = *overlays, other = item.kind == Kind::OtherHeader](qc::Vec2,
                                                                                          const qc::LayoutRect&) {
          open_add_other_calendar_menu(ctx, overlays, other);
        };
      }
      const qc::WidgetId id = qc::controller_insert_widget(c, row, {}, fixed(30, 30), std::move(add));
      // Only the button of "Your calendars" becomes the anchor; without this test the later "other
      // calendars" header would overwrite it.
      if (item.kind == Kind::SectionHeader) hint_anchor = id;
      break;
    }
    case Kind::OtherCalendar: {
      auto box = qw::quorrel_checkbox::QuorrelCheckbox::make(
          qw::calendar::calendar_store_is_calendar_visible(ctx.handles.store, item.other_id));
      const qc::Rgba colour = item_colour(item.colour, {0.42f, 0.55f, 0.72f, 1});
      box->style_checked_normal.fill = box->style_checked_hover.fill = box->style_checked_pressed.fill = colour;
      box->on_change = [handles = ctx.handles, storage = ctx.storage, memo = ctx.memo, account = ctx.account,
                        id = item.other_id](bool shown) {
        if (auto refused = save_calendar_selection(handles, storage, memo, account ? account() : "", id, shown))
          DAXO_LOG(Warn, "daxo_app_shared::shell::calendar_drawer", "Could not save calendar selection: " + *refused);
      };
      qc::controller_insert_widget(c, row, {}, fixed(20, 20), std::move(box));
      qc::controller_insert_widget(c, row, {}, fill(16), label(item.title, 12, 16));
      const std::optional<ov::OverlayHandles> overlays = ctx.overlays ? ctx.overlays() : std::nullopt;
      // New events can be started from here only for Google calendars the account may write to;
      // other sources and read-only calendars show just the box and the name.
      if (item.writable && item.other_source == "google" && ctx.open_new_external_event && overlays) {
        auto add = qw::quorrel_button::QuorrelButton::make_with_icon("", "eventadd");
        add->on_click = [ctx, overlays = *overlays, id = item.other_id](qc::Vec2, const qc::LayoutRect&) {
          ctx.open_new_external_event(ctx.handles, overlays, id);
        };
        qc::controller_insert_widget(c, row, {}, fixed(30, 30), std::move(add));
      }
      break;
    }
    case Kind::ImportAction: {
      auto button = qw::quorrel_button::QuorrelButton::make(item.title);
      if (const std::optional<ov::OverlayHandles> overlays = ctx.overlays ? ctx.overlays() : std::nullopt;
          overlays && ctx.open_import) {
        button->on_click = [ctx, overlays = *overlays](qc::Vec2, const qc::LayoutRect&) {
          ctx.open_import(ctx.handles, overlays);
        };
      }
      qc::controller_insert_widget(c, row, {}, fill(36), std::move(button));
      break;
    }
  }
}

// The drawer's row width: the drawer width (0.42 of the available width,
// 320 to 420, not past it) less 32, at most 248.
float drawer_row_width(const qc::Controller& c) {
  // A scale that is not positive yet is taken as 1, which avoids a division by zero before the
  // window has real metrics.
  const float scale = c.metrics.scale > 0 ? c.metrics.scale : 1;
  const float available = std::max(c.metrics.width_px / scale, 0.0f);
  // The last minimum keeps the drawer inside a window narrower than 320. At 1000 wide the drawer
  // is 420 and the row is capped at 248; at 250 the drawer is 250 and the row 218. Rows fall below
  // 248 only when less than 280 is available.
  const float drawer = std::min(std::min(std::max(0.42f * available, 320.0f), 420.0f), available);
  return std::min(std::max(drawer - 32, 0.0f), 248.0f);
}

qc::LayoutParams row_params(const CalendarDrawerItem& item) {
  qc::LayoutParams p;
  p.min_width = 220;
  p.max_width = 248;
  p.min_height = p.max_height = calendar_drawer_item_height(item);
  return p;
}

std::unique_ptr<ovr::QuorrelRow> row_widget() {
  ovr::FlexRecord r;
  r.spacing = 8;
  r.cross_alignment = ovr::kCrossCentre;
  return std::make_unique<ovr::QuorrelRow>(r);
}

void message_dialog(const ov::OverlayHandles& overlays, TextId title, std::string body) {
  (void)host::open_message_dialog(overlays, ui_string(title), std::move(body));
}

// The confirmation's Delete (code 3): a ready session, then the delete task;
// Cancel (code 2) does nothing.
void delete_calendar_confirmed(const CalendarRowAction& a, const std::string& calendar_id, int code) {
  if (code != 3) return;
  // Asked for when the button is pressed, since the session may have ended while the confirmation
  // stood open. No session and a refused task both end in a message, so a press on Delete does not
  // fail silently.
  const std::optional<zrcore::SessionCredentials> session = a.session ? a.session() : std::nullopt;
  if (!session) {
    message_dialog(a.overlays, TextId{9, 14}, ui_string(TextId{9, 15}));
    return;
  }
  if (auto refused = host::start_delete_calendar_task(a.handles.calendar_action, *session, calendar_id))
    message_dialog(a.overlays, TextId{9, 16}, *refused);
}

// A dialog body of one column: it takes the body's width, and the body
// takes the column's height (each only when it changed).
qc::WidgetId mount_body_column(ov::DialogContext& d, float spacing) {
  ovr::FlexRecord record;
  record.spacing = spacing;
  record.cross_alignment = ovr::kCrossStretch;
  const qc::WidgetId column =
      qc::controller_add_child_widget(d.controller, d.body, {}, {}, std::make_unique<ovr::QuorrelColumn>(record));
  d.cells.borrow_mut()->content_root = column;
  return column;
}
ov::DialogRefresher body_column_refresher(qc::WidgetId column) {
  // The lambda is mutable because the last width and the last reported height live in its own
  // captures. An example: at width 400 it reports 520; later frames at 400 return at once; at 380
  // it measures again, and if the height is still 520 only the frame is updated.
  return [column, reported = std::optional<float>(), measured_width = std::optional<float>()](
             qc::Controller& c, const ov::DialogFrameContext& f) mutable {
    const float width = std::max(f.body_size.w, 1.0f);
    // The content is fixed: measured again only for a new width.
    if (reported && measured_width == width) return;
    // Recorded before the result is known. A measurement that fails or gives nothing leaves
    // `reported` empty, so the next frame measures again even at the same width.
    measured_width = width;
    qc::VisitingSet visiting;
    const std::optional<float> height = qc::measure_widget_content_height(c, column, visiting, width);
    if (const qc::WidgetNode* n = c.node(column)) {
      const qc::LayoutRect frame{{0, 0},
                                 {qc::logical_to_ndc_x(width, c.metrics),
                                  qc::logical_to_ndc_y(std::max(height.value_or(f.body_size.h), 0.0f), c.metrics)}};
      if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, column, frame);
    }
    // The dialog's cells are written only for a new, positive height. Writing an unmeasured or
    // unchanged one would disturb the dialog's size on frames where nothing happened.
    if (!height || *height <= 0 || reported == *height) return;
    reported = *height;
    auto cells = f.cells.borrow_mut();
    cells->content_height = *height;
    cells->preferred_height = *height;
    // The dialog sizes itself from the reported content height, so it must not be treated as
    // fixed.
    cells->fixed_height = false;
  };
}

}  // namespace

// The user's own primary calendar gets edit, sharing and delete; another own calendar also gets
// make_primary; a shared one gets the first three only when column 15 says admin. Sharing appears
// only when its opener is set. An empty result means the row has no menu.
std::vector<std::pair<std::string, std::string>> calendar_row_menu(const CalendarDrawerItem& item, bool sharing) {
  std::vector<std::pair<std::string, std::string>> out;
  if (item.kind != Kind::Calendar || !item.row) return out;
  const bool admin = daxo::ascii_eq_ignore_case(daxo::trim_unicode_whitespace(col(*item.row, 15)), "admin");
  if (!item.own_or_first && !admin) return out;
  out.emplace_back("edit", ui_string(TextId{9, 2}));
  if (sharing) out.emplace_back("sharing", ui_string(TextId{10, 1}));
  out.emplace_back("delete", ui_string(TextId{9, 12}));
  if (item.own_or_first && !item.primary) out.emplace_back("make_primary", ui_string(TextId{9, 22}));
  return out;
}

// Finds the calendar's present row by trimmed id, the own calendars before the shared ones. The
// found row is moved out of the local snapshot, which is dropped on return. Empty when the id is
// blank, no list is loaded or the calendar is no longer in it.
std::optional<CalendarRowTexts> calendar_access_cache_take(const host::HostHandles& handles, std::string_view id) {
  const std::string wanted = trimmed(id);
  if (wanted.empty()) return std::nullopt;
  std::optional<host::SessionCalendarList> list = host::calendar_list_snapshot(handles.session.cache);
  if (!list) return std::nullopt;
  for (auto* rows : {&list->own_calendars, &list->shared_calendars}) {
    for (CalendarRowTexts& row : *rows)
      if (trimmed(col(row, 0)) == wanted) return std::move(row);
  }
  return std::nullopt;
}

void handle_calendar_row_action(const CalendarRowAction& a, std::string_view id) {
  const std::string calendar_id(col(a.row, 0));
  if (id == "edit") {
    // The row as it is now: it may have changed since the menu was built.
    std::optional<CalendarRowTexts> current = calendar_access_cache_take(a.handles, calendar_id);
    (void)open_calendar_form(a.handles, a.overlays, CalendarFormRow{current ? std::move(*current) : a.row, a.own},
                             a.session, a.picker_ports);
    return;
  }
  if (id == "sharing") {
    // Without a session the user gets a message. With one but no sharing opener set, nothing
    // happens; calendar_row_menu does not offer the entry in that case.
    if (!(a.session && a.session())) {
      message_dialog(a.overlays, TextId{10, 27}, ui_string(TextId{10, 51}));
    } else if (a.open_sharing) {
      a.open_sharing(a.row, a.handles, a.overlays);
    }
    return;
  }
  if (id == "delete") {
    // The account's primary calendar (as the list holds it now: another may
    // have been made primary since the menu was built) is not deleted.
    const std::optional<CalendarRowTexts> current = calendar_access_cache_take(a.handles, calendar_id);
    // The menu offers delete on the primary calendar too, so the refusal has to happen here. For a
    // calendar that is not the user's own the primary mark does not block the deletion.
    if (a.own && calendar_row_is_primary(current ? *current : a.row)) {
      message_dialog(a.overlays, TextId{9, 16}, ui_string(TextId{13, 863}));
      return;
    }
    const std::string name(col(a.row, 5));
    // A blank name is replaced by the untitled text, the same one the drawer row shows, so the
    // question still names something.
    const std::string shown = daxo::trim_unicode_whitespace(name).empty() ? ui_string(TextId{9, 17}) : name;
    ov::DialogOptions o;
    o.title = ui_string(TextId{9, 12});
    o.content = shown + "\n\n" + ui_string(TextId{9, 13});
    o.first_value = 14;
    o.second_value = 0;
    o.margins = ov::Edges{12, 12, 12, 12};
    o.title_font_size = 15;
    o.wrap_buttons = false;
    o.size_mode = ov::kDialogSizeContent;
    const appthemes::ThemeSnapshot theme = appthemes::current_theme();
    // Both buttons share one callback that owns its copies of the action and the id; the drawer
    // row may be rebuilt while the dialog is open.
    auto confirmed = std::make_shared<const std::function<void(int)>>(
        [a, calendar_id](int code) { delete_calendar_confirmed(a, calendar_id, code); });
    // The code is what tells delete_calendar_confirmed which button was pressed: 3 deletes, 2 does
    // nothing. The dialog closes after either.
    for (const auto& [label_id, code] : {std::pair{TextId{1, 4}, 3}, std::pair{TextId{1, 2}, 2}}) {
      ov::DialogButtonSpec b;
      b.label = ui_string(label_id);
      b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
      b.closes_dialog = true;
      b.action = [confirmed, code = code](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) { (*confirmed)(code); };
      o.buttons.push_back(std::move(b));
    }
    (void)ov::overlay_open(a.overlays, host::dialog_style_from_theme(), std::move(o));
    return;
  }
  if (id == "make_primary") {
    // The tests run from the cheapest refusal to the task itself: not the user's own calendar,
    // already primary (which ends quietly, as there is nothing to change), no session, then the
    // patch task, which may refuse as well.
    std::optional<std::string> failure;
    if (!a.own) {
      failure = ui_string(TextId{13, 163});
    } else if (calendar_row_is_primary(a.row)) {
      return;
    } else if (const std::optional<zrcore::SessionCredentials> session = a.session ? a.session() : std::nullopt;
               !session) {
      failure = ui_string(TextId{13, 164});
    } else {
      failure = host::start_patch_calendar_task(a.handles.calendar_action, *session, make_primary_patch(a.row));
    }
    if (failure) message_dialog(a.overlays, TextId{9, 24}, *failure);
  }
}

// `primary` is the caller's decision and sets the row's look. The tag reads the row's own mark
// instead, so a calendar that is primary only because it comes first is shown as such without
// "Primary" in its subtitle.
CalendarDrawerItem build_calendar_drawer_row(std::string_view owner_user, CalendarRowTexts row, bool own,
                                             bool primary) {
  CalendarDrawerItem item;
  item.kind = Kind::Calendar;
  const std::string name(col(row, 5));
  item.title = daxo::trim_unicode_whitespace(name).empty() ? ui_string(TextId{9, 17}) : name;
  std::string tag;
  const std::string role = trimmed(col(row, 15));
  // "Owned" needs a blank role and the signed-in user as the owner. Otherwise column 16, when
  // filled, wins over the role: role "reader" with access "writer" gives "Shared | writer". With
  // both blank the tag is just "Shared".
  if (role.empty() && col(row, 3) == "user" && col(row, 4) == owner_user) {
    tag = calendar_row_is_primary(row) ? "Owned | Primary" : "Owned";
  } else if (const std::string access = trimmed(col(row, 16)); !access.empty()) {
    tag = "Shared | " + access;
  } else if (!role.empty()) {
    tag = "Shared | " + role;
  } else {
    tag = "Shared";
  }
  // Only the tag is translated. The group text and the description are added afterwards, because a
  // description containing a comma or the word "admin" must appear as the user wrote it.
  std::vector<std::string> parts{translate_tag(tag)};
  if (col(row, 3) == "group" && !daxo::trim_unicode_whitespace(col(row, 4)).empty()) parts.push_back(ui_string(TextId{15, 11}));
  if (const std::string d = trimmed(col(row, 6)); !d.empty()) parts.push_back(d);
  for (std::size_t i = 0; i < parts.size(); ++i) item.subtitle += (i ? " | " : "") + parts[i];
  item.colour = std::string(col(row, 7));
  item.own_or_first = own;
  item.primary = primary;
  if (own) {
    const bool owner = daxo::ascii_eq_ignore_case(role, "owner");
    // Share details count only for the role owner. For an owner either sign is enough: with column
    // 20 blank and column 21 holding "+2" the count is 2 and the row is marked as shared.
    item.share_count = owner ? share_count_of(col(row, 21)) : 0;
    item.shared = owner && (truthy(col(row, 20)) || item.share_count > 0);
  } else {
    item.shared = true;
  }
  // The row is moved last, since the lines above read its columns through views.
  item.row = std::move(row);
  return item;
}

void build_other_calendars_section(const external_calendars::ExternalCalendarStoreSlot& slot, bool signed_in,
                                   OtherCalendarsCache& cache, std::vector<CalendarDrawerItem>& items) {
  // The header is added before any early return, so its button for connecting a calendar is there
  // even when nothing can be listed.
  items.push_back(header(ui_string(TextId{15, 15}), false, Kind::OtherHeader));
  // Signed out (or not yet known to the client state) there is no owner and
  // nothing to list.
  if (!signed_in || !slot || !external_calendars::connected_calendars_owner().ok()) return;
  std::lock_guard guard(cache.lock);
  daxo::Result<external_calendars::ExternalCalendarStore> store = external_calendars::external_calendar_store_open(slot);
  if (!store.ok()) {
    // Forgetting the key makes the next successful opening list the calendars again, which
    // replaces the error kept here.
    cache.read_at.reset();
    cache.items = {message(ui_string(TextId{15, 8}), store.error().to_string())};
  } else {
    std::string owner;
    {
      // A second, short lock, held only to copy the owner. It is taken while cache.lock is held,
      // so code that holds the slot's lock must not call into this section.
      std::lock_guard slot_guard(slot->lock);
      if (slot->held) owner = slot->held->first;
    }
    // The kept items hold for one owner at one change count. A different account or any change in
    // the store gives another key and so a new listing; otherwise the copy from last time is used
    // and the store is not read.
    const std::pair<std::string, std::uint64_t> key{owner, store->changes()};
    if (cache.read_at != key) {
      // An empty result means the store is busy, and read_at keeps its old key so the next call
      // tries again. The UI does not wait. A listing that came back with an error does store the
      // key, so its message stays until the owner or the change count moves.
      if (auto listed = external_calendars::external_calendar_list_try(*store)) {
        ++cache.reads;
        cache.read_at = key;
        cache.items.clear();
        if (!listed->ok()) {
          cache.items.push_back(message(ui_string(TextId{15, 8}), listed->error().to_string()));
        } else {
          for (const external_calendars::ExternalCalendar& cal : listed->value()) {
            CalendarDrawerItem item;
            item.kind = Kind::OtherCalendar;
            item.title = cal.name;
            item.subtitle = cal.account;
            item.colour = cal.color_hex;
            item.other_id = cal.id;
            item.other_source = std::string(external_calendars::external_calendar_kind_text(cal.kind));
            item.writable = cal.writable;
            cache.items.push_back(std::move(item));
          }
        }
      } else if (cache.read_at && cache.read_at->first != owner) {
        // Busy, and what is kept belongs to another owner: show nothing of it.
        cache.items.clear();
      }
    }
  }
  // Copied, not moved: the cache must still hold the items for the next call.
  items.insert(items.end(), cache.items.begin(), cache.items.end());
}

namespace {

// The own and shared sections of a loaded calendar list.
std::vector<CalendarDrawerItem> calendar_list_items(host::SessionCalendarList& list) {
  std::vector<CalendarDrawerItem> items;
  // The 4 covers the two headers and the message that stands in for each empty section.
  items.reserve(list.own_calendars.size() + list.shared_calendars.size() + 4);
  std::string primary;
  for (const CalendarRowTexts& row : list.own_calendars) {
    // The first own calendar marked as primary wins. If none is marked, or the marked one has no
    // id, the first own calendar takes its place, so a list with ids has a primary row.
    if (calendar_row_is_primary(row)) {
      primary = trimmed(col(row, 0));
      break;
    }
  }
  if (primary.empty() && !list.own_calendars.empty()) primary = trimmed(col(list.own_calendars.front(), 0));
  items.push_back(header(ui_string(kYourCalendars), true));
  for (CalendarRowTexts& row : list.own_calendars) {
    // Worked out before the row is moved away. A blank id is excluded, or calendars without ids
    // would all match an empty `primary`.
    const bool is_primary = !primary.empty() && trimmed(col(row, 0)) == primary;
    items.push_back(build_calendar_drawer_row(list.owner_uuid, std::move(row), true, is_primary));
  }
  // Still correct after the loop above: moving the rows out empties the rows, not the vector, so
  // its size is unchanged.
  if (list.own_calendars.empty()) items.push_back(message(ui_string(kNoCalendars)));
  items.push_back(header(ui_string(kSharedWithYou), false));
  for (CalendarRowTexts& row : list.shared_calendars)
    items.push_back(build_calendar_drawer_row(list.owner_uuid, std::move(row), false, false));
  if (list.shared_calendars.empty()) items.push_back(message(ui_string(kNoSharedCalendars)));
  return items;
}

}  // namespace

std::vector<CalendarDrawerItem> build_calendar_drawer_lists(const host::HostHandles& handles,
                                                            const CalendarDrawerInputs& inputs) {
  std::vector<CalendarDrawerItem> items;
  const bool signed_in = inputs.signed_in && inputs.signed_in();
  // The language belongs to the memo's key, because the items hold finished texts; without it a
  // change of language would leave the old words in the drawer.
  const std::optional<AppLanguage> cached_language = cached_local_settings_language();
  const AppLanguage language = cached_language ? *cached_language : local_settings_language();
  // The memo's lock, then the session cache's (held for the revision, and
  // for the copy of a list the memo does not hold).
  CalendarListItemsMemo& memo = *inputs.calendar_items;
  std::unique_lock memo_guard(memo.lock);
  std::optional<host::SessionCalendarList> list;
  bool listed = false;
  CalendarListItemsMemo::Key key;
  {
    std::lock_guard guard(handles.session.cache->lock);
    const host::SessionCache& cache = handles.session.cache->value;
    listed = cache.calendar_list.has_value();
    // The key is the cache object, its list revision and the language. The list is copied only
    // when the key differs from the memo's, so a steady drawer holds the session lock just long
    // enough to compare.
    key = {handles.session.cache.get(), cache.calendar_list_revision, language};
    if (listed && memo.built_at != key) list = cache.calendar_list;
  }
  if (!listed) {
    // Released early, since nothing below touches the memo and the status snapshots and the other
    // section take locks of their own.
    memo_guard.unlock();
    // The drawer's task first, then the list loads: while one runs the list
    // is on its way, not missing.
    ClientTaskStatusSnapshot busy = shared_status_snapshot(*handles.calendar_action);
    for (const auto* load : {&handles.session.session_calendars, &handles.session.calendar_list_load}) {
      // Stops at the first running task, so its status text is the one shown.
      if (busy.in_flight) break;
      busy = shared_status_snapshot(**load);
    }
    std::optional<std::string> error;
    {
      std::lock_guard guard(handles.session.cache->lock);
      error = handles.session.cache->value.calendar_list_error;
    }
    // The order decides what the user reads: a running load comes before "sign in", and a stored
    // error is shown only when signed in with nothing running. An old error therefore does not
    // hide a new attempt.
    if (busy.in_flight) {
      items.push_back(message(busy.status, ui_string(kWillAppear)));
    } else if (!signed_in) {
      items.push_back(message(ui_string(kSignInToLoad), ui_string(kSignInExplained)));
    } else if (error) {
      items.push_back(message(ui_string(TextId{15, 8}), *error));
    } else {
      items.push_back(message(ui_string(kNoneLoaded), ui_string(kRetryByOpening)));
    }
    build_other_calendars_section(handles.external_calendars, signed_in, *inputs.other_calendars, items);
    return items;
  }
  if (list) {
    memo.items = calendar_list_items(*list);
    memo.built_at = key;
    ++memo.builds;
  }
  // The copy is made under the memo's lock, as another caller could rebuild the items. The lock is
  // let go before the other calendars are read, so it is not held across the store.
  items.reserve(memo.items.size() + 1);
  items.assign(memo.items.begin(), memo.items.end());
  memo_guard.unlock();
  build_other_calendars_section(handles.external_calendars, signed_in, *inputs.other_calendars, items);
  // The import row comes last and only under a loaded list; the branch for a missing list has
  // already returned.
  if (inputs.import_row && signed_in) {
    CalendarDrawerItem import;
    import.kind = CalendarDrawerItemKind::ImportAction;
    import.title = ui_string(TextId{18, 1});
    items.push_back(std::move(import));
  }
  return items;
}

std::optional<std::string> save_calendar_selection(const host::HostHandles& handles, const SelectionStorage& storage,
                                                   const std::shared_ptr<host::CalendarSelectionRestoreMemo>& memo,
                                                   std::string_view account, std::string_view calendar_id,
                                                   bool shown) {
  std::optional<std::string> refused;
  const std::shared_ptr<ns::SecureStorage> store = storage ? storage() : nullptr;
  // The account is tested before the storage, so a signed-out user gets the reason that matters.
  // Empty is returned on success, otherwise the reason for the refusal.
  if (account.empty()) {
    refused = "no signed-in account";
  } else if (!store) {
    refused = "secure storage is not available";
  } else {
    std::lock_guard guard(handles.calendar_visibility->lock);
    // Storage is written first and memory follows only if that worked, so a failed write cannot
    // leave the program showing a choice that would be gone at the next start.
    if (daxo::Status st = host::user_metadata_set_calendar_shown(*store, account, calendar_id, shown); !st) {
      refused = st.error().to_string();
    } else {
      host::CalendarVisibility& cache = handles.calendar_visibility->value;
      // The cached choices belong to one account. Clearing them on a change of owner keeps the
      // previous account's choices from being applied to this one.
      if (cache.owner != account) {
        cache.owner = std::string(account);
        cache.shown.clear();
      }
      cache.shown[std::string(calendar_id)] = shown;
    }
  }
  if (!refused) {
    qw::calendar::calendar_store_set_calendar_visible(handles.store, calendar_id, shown);
    // Only after a saved choice, so that what was restored for this account earlier is not taken
    // as still up to date.
    if (memo) host::calendar_selection_restore_forget(*memo, account);
  }
  // Either way the views and the drawer's boxes show the state in force.
  handles.calendar_change_follow_up->store(true);
  return refused;
}

void build_calendar_drawer(qc::Controller& c, const CalendarDrawerContext& ctx, CalendarDrawerState& state,
                           qc::WidgetId list_host) {
  std::lock_guard guard(state.lock);
  // state.lock is held while this call takes the memo's, the session cache's and the external
  // calendars' locks. Code that holds one of those must not wait for state.lock.
  std::vector<CalendarDrawerItem> items = build_calendar_drawer_lists(ctx.handles, ctx.inputs);
  // At least one row, so the viewport is never created with a count of zero;
  // drawer_viewport_is_current is given a count made the same way.
  const std::size_t n = std::max<std::size_t>(items.size(), 1);
  // The scrolling container fills the drawer's content.
  if (!state.list_view || !c.node(*state.list_view)) {
    qc::LayoutParams p;
    p.clip = true;
    p.flex = 1;
    auto view = std::make_unique<lv::QuorrelListView>();
    view->insets = {16, 16, 8, 8};
    state.list_view = qc::controller_add_child_widget(c, list_host, {}, p, std::move(view));
    state.item_count = 0;
    // The old viewport's row ids belong to the list view that is gone. Dropping it and zeroing the
    // count forces a new one for the new view.
    state.viewport.reset();
  }
  if (const qc::WidgetNode* host = c.node(list_host)) {
    const qc::LayoutRect frame{{0, 0}, host->assigned_frame.size};
    if (!(c.node(*state.list_view)->assigned_frame == frame)) qc::controller_set_widget_frame(c, *state.list_view, frame);
  }
  if (!state.viewport || state.item_count != n) {
    // Here the list view still exists, so the old rows are cleared through the controller before
    // the viewport is replaced; otherwise they would stay behind in the list.
    if (state.viewport) viewport_reset(*state.viewport, c);
    state.viewport = std::make_shared<ViewportState>(viewport_state_new(n));
    // The first mount takes at most 18 rows: 5 items give 5, 40 items give 18.
    state.viewport->initial_rows = std::max<std::size_t>(std::min<std::size_t>(n, 18), 1);
    state.viewport->overscan = 1;
    state.item_count = n;
  }
  ViewportState& v = *state.viewport;
  std::vector<float> heights(n, 48.0f);
  for (std::size_t i = 0; i < items.size(); ++i) heights[i] = calendar_drawer_item_height(items[i]);
  (void)viewport_set_row_heights(v, heights);
  const float width_units = qc::logical_to_ndc_x(drawer_row_width(c), c.metrics);
  viewport_mount(v, c, *state.list_view, [&](std::uint64_t i) {
    return ViewportRow{row_widget(), i < items.size() ? row_params(items[i]) : qc::LayoutParams{}, {}};
  }, 0.0f);
  // The rows below get new buttons, so the old id is stale. It stays empty when the "Your
  // calendars" header is scrolled out of the mounted range.
  state.hint_anchor.reset();
  if (v.mounted) {
    for (std::size_t k = 0; k < v.mounted_rows.size(); ++k) {
      const std::size_t i = v.mounted->first + k;
      // A mounted row without an item is the filler row from the minimum count and is left empty.
      if (i >= items.size()) continue;
      const qc::WidgetId w = v.mounted_rows[k];
      // The row keeps its id and gets a fresh widget, then all of its children are built anew. The
      // whole mounted range is redone on each build, which is why calendar_drawer_is_current
      // matters.
      qc::controller_replace_widget(c, w, row_widget());
      build_row_content(c, w, items[i], ctx, state.hint_anchor);
      const qc::WidgetNode* node = c.node(w);
      const float h = qc::logical_to_ndc_y(calendar_drawer_item_height(items[i]), c.metrics);
      // Only the size is set here; the centre is kept, because the viewport decides where a row
      // sits.
      if (node && !(node->assigned_frame.size.x == width_units && node->assigned_frame.size.y == h))
        qc::controller_set_widget_frame(c, w, {node->assigned_frame.center, {width_units, h}});
      set_widget_layout(c, w, row_params(items[i]));
      qc::controller_set_visible(c, w, true);
    }
  }
  // Moved only after the rows are built, since they read from it. These are the items the next
  // current check compares with.
  state.cached_items = std::move(items);
  if (c.needs_layout) qc::controller_flush_layout(c);
}

bool drawer_viewport_is_current(CalendarDrawerState& state, qc::Controller& c, std::size_t count) {
  std::lock_guard guard(state.lock);
  if (state.item_count != count || !state.viewport || !state.list_view || !c.node(*state.list_view)) return false;
  // Brings the visible range up to date with the scroll position first; the wanted range below is
  // worked out from it.
  viewport_refresh_visible(*state.viewport, c, *state.list_view, 0.0f);
  const std::optional<RowRange> want = viewport_mount_range(*state.viewport);
  // The mounted rows must cover the wanted ones but may reach further: with first 0 and last 18
  // mounted, 3 to 12 is current and 10 to 20 is not.
  return want && state.viewport->mounted && state.viewport->mounted->first <= want->first &&
         state.viewport->mounted->last >= want->last;
}

std::size_t CalendarDrawerBuilders::calendar_drawer_item_count() {
  return build_calendar_drawer_lists(ctx_.handles, ctx_.inputs).size();
}

void CalendarDrawerBuilders::build_calendar_drawer(qc::Controller& c, qc::WidgetId list_host) {
  shell::build_calendar_drawer(c, ctx_, *state_, list_host);
}

bool CalendarDrawerBuilders::calendar_drawer_is_current(qc::Controller& c) {
  std::vector<CalendarDrawerItem> items = build_calendar_drawer_lists(ctx_.handles, ctx_.inputs);
  const std::size_t count = std::max<std::size_t>(items.size(), 1);
  {
    // The inner block releases state_->lock before drawer_viewport_is_current takes it again. The
    // items are built before it, so the lock is held just for the comparison.
    std::lock_guard guard(state_->lock);
    if (!state_->cached_items || *state_->cached_items != items) return false;
  }
  return drawer_viewport_is_current(*state_, c, count);
}

// Builds the column, a card, and in it a row with the lock icon and the explanation. No sizes are
// set for the card and the text here: they depend on the body's width, which
// connect_calendar_dialog_relayout gets with each frame.
ConnectCalendarBody connect_calendar_dialog_open(ov::DialogContext& d) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ConnectCalendarBody body;
  body.column = mount_body_column(d, 12);
  auto card = std::make_unique<qw::quorrel_card::QuorrelCard>();
  card->padding = {12, 12, 12, 12};
  card->style.fill_tag = 1;
  card->style.fill = linear_rgba(theme.panel_fill, theme.panel_fill.a);
  card->style.border = daxo::quorrel_renderer::solid_box_border(linear_rgba(theme.panel_border, theme.panel_border.a),
                                                                1.0f, std::max(theme.panel_radius, 0.0f));
  body.card = qc::controller_add_child_widget(d.controller, body.column, {}, {}, std::move(card));
  ovr::FlexRecord r;
  r.spacing = 8;
  const qc::WidgetId row =
      qc::controller_add_child_widget(d.controller, body.card, {}, {}, std::make_unique<ovr::QuorrelRow>(r));
  auto lock = std::make_unique<qw::quorrel_icon::QuorrelIcon>(
      icon_or_stop("lockclosed", "Google Material closed-lock icon must be catalogued"), theme.text.bytes());
  lock->size_mode = 1;
  lock->size = 22;
  qc::controller_add_child_widget(d.controller, row, {}, fixed(22, 22), std::move(lock));
  auto explanation = label(ui_string(TextId{15, 17}), 14, 20);
  explanation->wrap = 3;
  body.text = qc::controller_add_child_widget(d.controller, row, {}, {}, std::move(explanation));
  return body;
}

void connect_calendar_dialog_relayout(ConnectCalendarBody& body, qc::Controller& c, const ov::DialogFrameContext& f) {
  const float w = f.body_size.w;
  // Differences up to 0.1 are treated as the same width, so rounding does not cause a new
  // measurement every frame.
  if (std::fabs(w - body.width) > 0.1f) {
    body.width = w;
    // The card's padding (2 x 12), the icon (22) and the row's spacing (8).
    const float t = std::max(w - 54.0f, 1.0f);
    // A body 406 wide leaves 352 for the text. Text 60 high makes the card 84; a single line of 18
    // is raised to 20, and the card is then 46, because the icon's 22 is the taller. Text that
    // cannot be measured is given 100.
    qc::VisitingSet visiting;
    const std::optional<float> measured = qc::measure_widget_content_height(c, body.text, visiting, t);
    const float h = measured ? std::max(*measured, 20.0f) : 100.0f;
    qc::LayoutParams text_params;
    text_params.min_width = text_params.max_width = t;
    text_params.min_height = text_params.max_height = h;
    (void)qc::controller_set_layout(c, body.text, text_params);
    qc::LayoutParams card_params;
    card_params.min_height = card_params.max_height = std::max(h, 22.0f) + 24.0f;
    (void)qc::controller_set_layout(c, body.card, card_params);
  }
  qc::VisitingSet visiting;
  // Measured after the card's new height is set, since that height is part of the column's. Done
  // on each frame, not just for a new width.
  const std::optional<float> column = qc::measure_widget_content_height(c, body.column, visiting, std::max(w, 1.0f));
  if (const qc::WidgetNode* n = c.node(body.column)) {
    const qc::LayoutRect frame{{0, 0},
                               {qc::logical_to_ndc_x(std::max(w, 1.0f), c.metrics),
                                qc::logical_to_ndc_y(std::max(column.value_or(f.body_size.h), 0.0f), c.metrics)}};
    if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, body.column, frame);
  }
  if (!column || *column <= 0) return;
  auto cells = f.cells.borrow_mut();
  cells->content_height = std::max(*column, 1.0f);
  cells->preferred_height = cells->content_height;
  cells->fixed_height = false;
}

void open_add_other_calendar_menu(const CalendarDrawerContext& ctx, const ov::OverlayHandles& overlays, bool other) {
  // Without a row the form opens for a new calendar.
  if (!other) {
    (void)open_calendar_form(ctx.handles, overlays, std::nullopt, ctx.session, ctx.picker_ports);
    return;
  }
  ov::DialogOptions o = host::standard_dialog_frame(ui_string(TextId{15, 16}), {});
  o.content = ov::DialogBodyBuilder([ctx](ov::DialogContext& d) -> ov::DialogRefresher {
    ConnectCalendarBody body = connect_calendar_dialog_open(d);
    auto google = qw::quorrel_button::QuorrelButton::make(ui_string(TextId{18, 29}));
    google->leading_icon = icon_or_stop("googlecalendar", "Google Calendar icon must be registered");
    google->icon_size = {38, 38};
    // Connecting runs in the drawer's task; its offer opens the chooser.
    google->on_click = [ctx, handles = d.handles, id = d.id](qc::Vec2, const qc::LayoutRect&) {
      // The session is read at the click, as the user may have signed out while the dialog was
      // open.
      const std::optional<zrcore::SessionCredentials> session = ctx.session ? ctx.session() : std::nullopt;
      std::optional<std::string> refused;
      if (!session) {
        refused = ui_string(TextId{9, 15});
      } else if (!ctx.google_connect) {
        refused = ui_string(TextId{13, 324});
      } else {
        refused = host::start_offer_google_calendars_task(ctx.handles.calendar_action, ctx.google_connect,
                                                          session->user_uuid);
      }
      // The dialog closes whatever the outcome, and before any message opens, so the message does
      // not stand on top of it.
      ov::overlay_close(handles, id);
      if (refused) message_dialog(handles, TextId{18, 29}, *refused);
    };
    qc::LayoutParams p;
    p.min_height = p.max_height = 70;
    qc::controller_add_child_widget(d.controller, body.column, {}, p, std::move(google));
    // Mutable, because the relayout keeps the last width in this copy of `body`.
    return [body](qc::Controller& c, const ov::DialogFrameContext& f) mutable {
      connect_calendar_dialog_relayout(body, c, f);
    };
  });
  o.buttons.push_back(closing_dialog_button(ui_string(TextId{1, 2})));
  o.first_value = o.second_value = 72;
  o.margins = ov::Edges{12, 12, 12, 12};
  o.explicit_size = ov::Size2{430, 0};
  o.max_size = ov::Size2{430, 0};
  o.title_font_size = 15;
  o.wrap_buttons = false;
  o.size_mode = ov::kDialogSizeContent;
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
}

// Uses the same fallback as the drawer's row for an other calendar, so a calendar without a
// readable colour looks the same in the chooser and in the drawer.
qc::Rgba google_choice_swatch_colour(std::string_view colour) { return item_colour(colour, {0.42f, 0.55f, 0.72f, 1}); }

void open_google_calendar_chooser(const host::HostHandles& handles, const ov::OverlayHandles& overlays,
                                  veltan::GoogleCalendarsOffered offered) {
  ov::DialogOptions o = host::standard_dialog_frame(ui_string(TextId{20, 41}), {});
  o.min_size = ov::Size2{360, 0};
  // One constant offer serves the body and every row's callback. Each holds a share of it, so it
  // lives as long as the last of them and the list is not copied per row.
  auto shared_offer = std::make_shared<const veltan::GoogleCalendarsOffered>(std::move(offered));
  o.content = ov::DialogBodyBuilder([handles, shared_offer](ov::DialogContext& d) -> ov::DialogRefresher {
    const qc::WidgetId column = mount_body_column(d, 8);
    const qw::icons::CatalogueIcon* icon = icon_or_stop("googlecalendar", "Google Calendar icon must be registered");
    for (const veltan::GoogleCalendarChoice& choice : shared_offer->calendars) {
      ovr::FlexRecord r;
      r.spacing = 10;
      r.cross_alignment = ovr::kCrossCentre;
      qc::LayoutParams row_params;
      row_params.min_height = row_params.max_height = 44;
      const qc::WidgetId row =
          qc::controller_add_child_widget(d.controller, column, {}, row_params, std::make_unique<ovr::QuorrelRow>(r));
      qc::controller_add_child_widget(d.controller, row, {}, fixed(22, 22),
                                      colour_swatch(google_choice_swatch_colour(choice.colour), 5));
      auto button = qw::quorrel_button::QuorrelButton::make(choice.name);
      button->leading_icon = icon;
      button->icon_size = {26, 26};
      // The row's action owns its copies; the chooser closes first.
      button->on_click = [handles, offer = shared_offer, choice, overlays = d.handles, id = d.id](qc::Vec2,
                                                                                                const qc::LayoutRect&) {
        ov::overlay_close(overlays, id);
        // The store is opened at the click, not with the chooser. A store that does not open and a
        // task that does not start lead to the same message, shown after the chooser has closed.
        std::optional<std::string> failure;
        daxo::Result<external_calendars::ExternalCalendarStore> store =
            external_calendars::external_calendar_store_open(handles.external_calendars);
        if (!store.ok()) {
          failure = store.error().to_string();
        } else {
          // Everything the task needs is handed over by value, the opened store included, so it
          // does not depend on the closed dialog.
          host::AddGoogleCalendarRequest request{{offer->account, offer->access_token},
                                                 choice.remote_id,
                                                 choice.name,
                                                 choice.colour,
                                                 choice.writable,
                                                 std::move(store).value(),
                                                 utc_today()};
          failure = host::start_add_external_calendar_task(handles.calendar_action, std::move(request));
        }
        if (failure) message_dialog(overlays, TextId{18, 29}, *failure);
      };
      qc::LayoutParams rest;
      rest.flex = 1;
      rest.min_height = rest.max_height = 40;
      qc::controller_add_child_widget(d.controller, row, {}, rest, std::move(button));
    }
    return body_column_refresher(column);
  });
  o.buttons.push_back(closing_dialog_button(ui_string(TextId{1, 2})));
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(o));
}

std::optional<qc::WidgetId> CalendarDrawerBuilders::create_calendar_button() {
  // Creates nothing: it returns the add button that the last build left in hint_anchor, or empty
  // when that header row is not mounted. Each build replaces the button, so the id should not be
  // kept.
  std::lock_guard guard(state_->lock);
  return state_->hint_anchor;
}

}  // namespace daxo_app_shared::shell
