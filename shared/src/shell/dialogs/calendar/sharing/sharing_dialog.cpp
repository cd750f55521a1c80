/*
 * Shows who may use a calendar and lets changes to that access be staged and saved. Opening starts
 * the load job, then opens an overlay whose builder creates the widgets once and returns a
 * refresher that runs with each frame. The refresher takes finished jobs into the shared records,
 * compares them with what the widgets were last built from, and rebuilds or patches the parts that
 * differ. Button and menu handlers write only to those records or start jobs, so their effect
 * appears through a later frame. The state lock is released before widgets are built, so builders
 * work on copies.
 */
#include "shell/dialogs/calendar/sharing/sharing_dialog.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/relationships/client/relationship_records.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "host/app/account_data.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icon_widget/icon_widget.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/util/colour.hpp"
#include "shell/dialogs/calendar/sharing/contact_picker.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "shell/drawers/calendar_form.hpp"
#include "shell/pages/owned_page_parts.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell::sharing {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace qr = daxo::quorrel_renderer;
namespace vt = daxo_app_shared::veltan;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
using relationships::AcceptedContactRow;

// The sum of what sharing_header_build stacks: a 20 high name line, the column's gap of 4 and a 16
// high owner line make 40. Changing one of them means changing this too.
constexpr float kHeaderHeight = 40.0f;
// Only the height at opening: it goes into the dialog options and into the body's cells, and the
// per-frame fit takes over from there.
constexpr float kBodyHeight = 360.0f;
constexpr float kStatusHeight = 18.0f;
// Given both to the list model as its row height and to each row's tile; the two must agree, or
// the computed row positions no longer match the tiles.
constexpr float kShareRowHeight = 52.0f;
constexpr float kShareRowGap = 4.0f;
constexpr float kShareListInset = 8.0f;

// Rows may be shorter than the columns asked for, and a missing column reads as empty: with six
// texts, column 5 is the last one and column 7 gives "". The result points into the row, so the
// row must outlive it.
std::string_view col(const CalendarRowTexts& row, std::size_t i) {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}

// Minimum and maximum are set to the same value, which leaves the layout no room to stretch or
// shrink the widget.
qc::LayoutParams fixed(float w, float h) {
  qc::LayoutParams p;
  p.min_width = p.max_width = w;
  p.min_height = p.max_height = h;
  return p;
}
qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  p.min_height = p.max_height = h;
  return p;
}
qc::LayoutParams flexible() {
  qc::LayoutParams p;
  p.flex = 1.0f;
  return p;
}

// Walks a copied list of ids, because each removal changes the parent's own list of children.
void clear_children(qc::Controller& c, qc::WidgetId parent) {
  for (qc::WidgetId child : qc::controller_copy_child_ids(c, parent)) qc::controller_remove_widget(c, child);
}

// The calendar's row as the account's list now holds it, else the one the
// dialog was opened with.
CalendarRowTexts current_row(const CalendarSharingContext& context) {
  // Looked up by the row's first text, the calendar id; a row without texts is looked up with an
  // empty id instead of reading past its end.
  std::optional<CalendarRowTexts> listed =
      calendar_access_cache_take(context.handles, context.row.empty() ? std::string_view() : context.row.front());
  return listed ? std::move(*listed) : context.row;
}

// The person's id is the third text of an entry; a shorter entry has none and gives an empty view.
// The view points into the entry, so the entry must stay alive while it is used.
std::string_view entry_id(const vt::AccessEntry& entry) {
  return entry.texts.size() > 2 ? daxo::trim_unicode_whitespace(entry.texts[2]) : std::string_view();
}

// The snapshot's first access entry of the person (trimmed id against the
// row's id as it is), copied under the state lock.
std::optional<vt::AccessEntry> access_entry_of(const vt::SharingRecords& records, const std::string& id) {
  std::lock_guard guard(records.state->lock);
  const std::optional<vt::SharingSnapshot>& snapshot = records.state->state.snapshot;
  // Until a load has delivered a snapshot there is no entry to find, and the row's card falls back
  // on what the staged row itself carries.
  if (!snapshot) return std::nullopt;
  for (const vt::AccessEntry& entry : snapshot->access)
    if (entry_id(entry) == id) return entry;
  return std::nullopt;
}

// Used when a card is built, when its row changes in place and on the Current tab, so a role is
// worded the same in all three.
std::string permission_text(std::string_view role) {
  return fill_placeholder(ui_text(TextId{20, 117}), "{permission}", vt::access_role_label(role));
}

// The "more" button opens the row's permission menu.
void wire_permission_button(qc::Controller& c, qc::WidgetId button, const CalendarSharingContext& context,
                            const WeakOverlayHandles& overlays, const vt::StagedAccessRow& row) {
  auto* b = widget_as<qw::quorrel_button::QuorrelButton>(c, button);
  if (!b) return;
  // The handler owns a copy of the row, so the menu opens with the role known at wiring time;
  // refresh_share_rows wires the button again when the staged row changes. The overlay handles are
  // held weakly: once they are gone a click does nothing.
  b->on_click = [context, row, button, overlays](qc::Vec2, const qc::LayoutRect&) {
    if (auto h = overlays.lock()) (void)open_permission_menu(*h, context, row, button);
  };
  qc::controller_invalidate_widget(c, button);
}

// The ids are views into the rows, so the result must not outlive them. Order counts in a
// comparison: the same people in another order give a different list.
std::vector<std::string_view> principal_ids(const std::vector<vt::StagedAccessRow>& rows) {
  std::vector<std::string_view> out;
  out.reserve(rows.size());
  for (const vt::StagedAccessRow& row : rows) out.push_back(row.principal_id);
  return out;
}

std::unique_ptr<qw::quorrel_text::QuorrelText> sized_text(std::string text, float size, float line) {
  return make_theme_text(std::move(text), size, line);
}

// A card in the theme's panel colours and radius with `inset` above and
// below (12 at the sides).
std::unique_ptr<qw::quorrel_card::QuorrelCard> panel_card(float inset) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto card = std::make_unique<qw::quorrel_card::QuorrelCard>();
  card->padding = {12, 12, inset, inset};
  card->fit_height_to_content = true;
  card->style.fill_tag = 1;
  card->style.fill = linear_rgba(theme.panel_fill, theme.panel_fill.a);
  card->style.border = qr::solid_box_border(linear_rgba(theme.panel_border, theme.panel_border.a), 1.0f,
                                            std::max(theme.corner_radius, 0.0f));
  return card;
}

qc::WidgetId text_card(qc::Controller& c, qc::WidgetId parent, const std::vector<std::pair<std::string, bool>>& lines) {
  auto card = panel_card(8);
  // The card is as high as its lines (the column does not size its parent).
  float height = 8 + 8 + 2;
  // For a title and two plain lines, as on the Current tab: 18 + 18.8 + 16.4 + 16.4 = 69.6.
  for (const auto& line : lines) height += (line.second ? 16.8f : 14.4f) + 2.0f;
  const qc::WidgetId id = qc::controller_add_child_widget(c, parent, {}, fixed_height(height), std::move(card));
  ov::FlexRecord record;
  record.spacing = 2.0f;
  record.cross_alignment = ov::kCrossStretch;
  const qc::WidgetId column = qc::controller_add_child_widget(c, id, {}, {}, std::make_unique<ov::QuorrelColumn>(record));
  for (const auto& [text, title] : lines)
    qc::controller_add_child_widget(c, column, {}, {}, title ? sized_text(text, 14, 16.8f) : sized_text(text, 12, 14.4f));
  return id;
}

}  // namespace

// ---- header ----

qc::Rgba sharing_swatch_colour(std::string_view colour) { return calendar_form_swatch_colour(colour); }

// The icon is left out in one case only: text 15 says "owner" (trimmed, in either case) while
// calendar_row_is_owner denies it. A row with fewer than 16 texts has no text 15 and shows the
// icon.
bool sharing_header_shows_group_icon(const CalendarRowTexts& row) {
  if (row.size() < 16) return true;
  return !(daxo::ascii_eq_ignore_case(daxo::trim_unicode_whitespace(row[15]), "owner") && !veltan::calendar_row_is_owner(row));
}

// Joins every value of the row that sharing_header_build draws from: name, colour, owner label and
// the two inputs of the icon rule, for example "Work|red|Ann|owner|true". Something new shown in
// the header must be added here as well, or a change to it leaves the old header standing.
std::string sharing_header_signature(const CalendarRowTexts& row) {
  std::string out;
  for (std::string_view part : {col(row, 5), col(row, 7)}) {
    out += part;
    out += "|";
  }
  out += calendar_owner_label(row) + "|" + std::string(col(row, 15)) + "|" +
         (veltan::calendar_row_is_owner(row) ? "true" : "false");
  return out;
}

void sharing_header_build(qc::Controller& c, qc::WidgetId header, const CalendarRowTexts& row) {
  clear_children(c, header);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::FlexRecord record;
  record.spacing = 8.0f;
  record.cross_alignment = ov::kCrossStretch;
  const qc::WidgetId line =
      qc::controller_add_child_widget(c, header, {}, fixed_height(20), std::make_unique<ov::QuorrelRow>(record));
  qc::controller_add_child_widget(c, line, {}, fixed(20, 20),
                                  colour_swatch(sharing_swatch_colour(col(row, 7)), std::max(theme.corner_radius, 0.0f)));
  if (sharing_header_shows_group_icon(row)) {
    const qw::icons::CatalogueIcon* group = qw::icons::icon_catalog_lookup("group");
    // The icon catalogue has to be registered before a sharing dialog is opened; a missing entry
    // stops the program instead of drawing a header without its icon.
    if (!group) daxo::abort_with("DAXO group icon must be registered");
    auto icon = std::make_unique<qw::quorrel_icon::QuorrelIcon>(group, theme.text.bytes());
    icon->size_mode = 1;
    icon->size = 16;
    qc::controller_add_child_widget(c, line, {}, fixed(16, 16), std::move(icon));
  }
  const std::string_view name = daxo::trim_unicode_whitespace(col(row, 5));
  // A name that is blank after trimming is replaced by a translated text, so the line is not left
  // empty.
  qc::controller_add_child_widget(c, line, {}, flexible(),
                                  make_theme_text(name.empty() ? ui_string(TextId{10, 28}) : std::string(name), 14, 16.8f));
  qc::controller_add_child_widget(c, header, {}, fixed_height(16),
                                  make_theme_text(ui_string(TextId{9, 20}) + ": " + calendar_owner_label(row), 12, 14.4f));
}

// Covers whether the two jobs run and what they report, for example "true|Loading|false|" for a
// running load beside an idle task without a status. The snapshot is not part of it, which is why
// the frame step also looks at whether an outcome was applied.
std::string sharing_body_signature(const vt::SharingRecords& records) {
  std::lock_guard guard(records.state->lock);
  const ClientTaskStatusSnapshot load = shared_status_snapshot(*records.load_slot);
  const ClientTaskStatusSnapshot task = shared_status_snapshot(*records.task_slot);
  return std::string(load.in_flight ? "true" : "false") + "|" + load.status + "|" + (task.in_flight ? "true" : "false") +
         "|" + task.status;
}

// A running load comes first, then a running task, and only with both idle the state's own text. A
// message set while staging rows therefore stays hidden until the running job ends.
std::string sharing_status_line(const vt::SharingRecords& records) {
  std::lock_guard guard(records.state->lock);
  const ClientTaskStatusSnapshot load = shared_status_snapshot(*records.load_slot);
  if (load.in_flight) return load.status;
  const ClientTaskStatusSnapshot task = shared_status_snapshot(*records.task_slot);
  if (task.in_flight) return task.status;
  return records.state->state.status_text;
}

// ---- information block ----

qc::WidgetId info_block_widget(qc::Controller& c, qc::WidgetId parent, std::string title, std::string body) {
  auto card = panel_card(12);
  qc::LayoutParams at_least;
  at_least.min_height = 84;
  const qc::WidgetId card_id = qc::controller_add_child_widget(c, parent, {}, at_least, std::move(card));
  ov::FlexRecord record;
  record.spacing = 6.0f;
  record.cross_alignment = ov::kCrossStretch;
  const qc::WidgetId column =
      qc::controller_add_child_widget(c, card_id, {}, {}, std::make_unique<ov::QuorrelColumn>(record));
  qc::controller_add_child_widget(c, column, {}, {}, make_theme_text(std::move(title), 14, 16.8f));
  return qc::controller_add_child_widget(c, column, {}, {}, make_theme_text(std::move(body), 12, 14.4f));
}

// ---- permission menu ----

float permission_menu_height(float item_height) {
  const float h = item_height >= 1.0f ? item_height : 1.0f;  // also NaN
  // Five rows plus a fixed 56: a row height of 36 gives 180 + 56 = 236, and 0.5 is raised to 1 and
  // gives 61. The sum does not look at kAccessRoleCodes, so a change in the number of menu rows
  // has to be made here too.
  return 5.0f * h + 24.0f + 20.0f + 12.0f;
}

ov::OverlayId open_permission_menu(const ov::OverlayHandles& overlays, const CalendarSharingContext& context,
                                   const vt::StagedAccessRow& row, qc::WidgetId anchor) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  // The same lower bound as in permission_menu_height, so that the rows and the height reserved
  // for them rest on one value.
  const float item = theme.control_height >= 1.0f ? theme.control_height : 1.0f;
  qr::ButtonStyle style = qr::button_style_from_theme(theme);
  ov::MenuSpec menu;
  menu.row_gap = 6.0f;
  for (std::string_view code : vt::kAccessRoleCodes) {
    ov::MenuActionRow entry;
    entry.label = vt::access_role_label(code);
    entry.style = style;
    entry.row_height = item;
    // Compared trimmed and without regard to case, so " Writer " still marks the "writer" row; a
    // role outside the list marks none.
    entry.selected = daxo::ascii_eq_ignore_case(code, daxo::trim_unicode_whitespace(row.role));
    // The action owns its copies of the row and the role, since it runs long after this function
    // has returned. It only stages the choice; the list shows it when a later frame reads the
    // staged rows.
    entry.action = [records = context.records, row, role = std::string(code)](const ov::OverlayHandles&, ov::OverlayId,
                                                                              ov::WidgetId) {
      vt::permission_menu_choose(records, row, role);
    };
    menu.items.emplace_back(std::move(entry));
  }
  menu.items.emplace_back(ov::MenuSeparator{12.0f});
  ov::MenuActionRow unshare;
  unshare.label = ui_string(TextId{13, 35});
  unshare.style = style;
  unshare.row_height = item;
  unshare.action = [records = context.records, row](const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId) {
    // An empty role in place of a code stages the removal of the person's access.
    vt::stage_access_change(records, row, std::nullopt);
  };
  menu.items.emplace_back(std::move(unshare));

  ov::Anchor at;
  at.kind = ov::kAnchorWidget;
  at.widget = anchor;
  const ov::Size2 size{kPermissionMenuWidth, permission_menu_height(theme.control_height)};
  ov::OverlaySpec spec;
  spec.placement = ov::Placement::anchored(at, size, ov::kSideBelow, ov::kAlignStart, 4.0f,
                                           ov::Edges{12.0f, 12.0f, 12.0f, 12.0f}, size);
  spec.surface_kind = ov::kSurfaceContextMenu;
  spec.content_insets = ov::Edges{12.0f, 12.0f, 12.0f, 12.0f};
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {theme.surface.r, theme.surface.g, theme.surface.b, theme.surface.a};
  spec.surface_style.border = qr::solid_box_border(
      {theme.menu_border.r, theme.menu_border.g, theme.menu_border.b, theme.menu_border.a}, 1.0f, 12.0f);
  spec.z_base = 1000;
  spec.dismiss_on_outside_tap = true;
  spec.dismissible = true;
  return ov::overlay_open_menu(overlays, std::move(spec), std::move(menu));
}

// ---- body ----

std::shared_ptr<SharingDialogBody> sharing_dialog_open(CalendarSharingContext context, ov::DialogContext& d) {
  qc::Controller& c = d.controller;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto body = std::make_shared<SharingDialogBody>();
  body->context = std::move(context);
  body->overlays = WeakOverlayHandles(d.handles);

  ov::FlexRecord outer;
  outer.spacing = 8.0f;
  outer.cross_alignment = ov::kCrossStretch;
  qc::LayoutParams fill = flexible();
  fill.clip = true;
  body->outer = qc::controller_add_child_widget(c, d.body, {}, fill, std::make_unique<ov::QuorrelColumn>(outer));
  {
    // Opened at this height; the frames after it follow the content.
    auto cells = d.cells.borrow_mut();
    cells->content_root = body->outer;
    cells->preferred_height = kBodyHeight;
    cells->fixed_height = true;
  }

  ov::FlexRecord header;
  header.spacing = 4.0f;
  header.cross_alignment = ov::kCrossStretch;
  body->header = qc::controller_add_child_widget(c, body->outer, {}, fixed_height(kHeaderHeight),
                                                 std::make_unique<ov::QuorrelColumn>(header));
  const CalendarRowTexts row = current_row(body->context);
  sharing_header_build(c, body->header, row);
  // Taken from the very row the header was just built from, so the first frame rebuilds the header
  // only if the listed row has changed since.
  body->header_signature = sharing_header_signature(row);

  auto tabs = dialog_tab_view(theme, {ui_string(TextId{10, 1}), ui_string(TextId{13, 680})});
  tabs->measure_tallest_page = true;  // a switch of tabs leaves the dialog's height alone
  // A handle to the tab view's page list, taken before the view is moved into the controller. The
  // pages need the view's id as their parent, so the list can be filled only after both have been
  // created.
  const qw::quorrel_tab_view::PagesCell pages = tabs->pages;
  body->tabs = qc::controller_add_child_widget(c, body->outer, {}, fill, std::move(tabs));
  ov::FlexRecord page;
  page.padding = ov::Edges{0, 8, 0, 8};
  page.spacing = 6.0f;
  page.cross_alignment = ov::kCrossStretch;
  body->share_tab = qc::controller_add_child_widget(c, body->tabs, {}, {}, std::make_unique<ov::QuorrelColumn>(page));
  // The Current tab stacks its cards in a list, which scrolls once they
  // outgrow the body.
  auto current = std::make_unique<lv::QuorrelListView>();
  current->insets = {0, 0, 8, 8};
  current->item_gap = page.spacing;
  current->content_height_bounds = std::array<float, 2>{0.0f, kSharingBodyMaxHeight};
  body->current_tab = qc::controller_add_child_widget(c, body->tabs, {}, {}, std::move(current));
  *pages.borrow_mut() = {std::optional<qc::WidgetId>(body->share_tab), std::optional<qc::WidgetId>(body->current_tab)};

  body->status_line = qc::controller_add_child_widget(c, body->outer, {}, fixed_height(kStatusHeight),
                                                      make_theme_text(sharing_status_line(body->context.records), 12, 14.4f));
  {
    std::lock_guard guard(body->context.records.state->lock);
    // Cleared before the Share tab copies the staged rows: a change that lands between the two
    // steps is copied and also sets the flag again, so it is not lost.
    body->context.records.state->state.rows_changed = false;
  }
  sharing_share_tab_build(c, *body);
  sharing_current_tab_build(c, *body);
  body->body_signature = sharing_body_signature(body->context.records);
  return body;
}

// ---- Share list rows ----

UserCard access_row_card(const vt::StagedAccessRow& row, const std::optional<vt::AccessEntry>& entry) {
  UserCard card;
  card.compact = true;
  card.menu_marker = true;
  const std::string_view card_name = entry ? daxo::trim_unicode_whitespace(entry->card[1]) : std::string_view();
  if (!card_name.empty()) {
    card.name = std::string(card_name);
  } else if (row.details) {
    card.name = relationships::contact_display_name(row.details->texts);
  } else {
    card.name = row.principal_id;
  }
  card.subtitle = permission_text(row.role);
  if (entry) {
    const std::string_view url = daxo::trim_unicode_whitespace(entry->card[3]);
    if (entry->picture) {
      card.picture = entry->picture;
    } else if (!url.empty()) {
      card.picture_request =
          media_cdn_request(std::string(url), std::string(daxo::trim_unicode_whitespace(entry->card[10])));
    }
  } else if (row.details) {
    const std::vector<std::string>& texts = row.details->texts;
    if (row.details->picture) {
      card.picture = row.details->picture;
    } else if (texts.size() >= 4 && !daxo::trim_unicode_whitespace(texts[3]).empty()) {
      // The address is text 3 and the value sent with it text 10, so the two sizes are checked
      // apart: a contact with 4 to 10 texts still gets its request, with that value empty.
      card.picture_request = media_cdn_request(texts[3], texts.size() >= 11 ? texts[10] : std::string());
    }
  }
  return card;
}

void access_row_build_card(qc::Controller& c, qc::WidgetId slot, const vt::StagedAccessRow& row,
                           const CalendarSharingContext& context, const WeakOverlayHandles& overlays,
                           const BoundAccessRows& bound) {
  // Looked up when the row is mounted, not when the list is built, so a row scrolled into view
  // later uses the snapshot held at that moment.
  const std::optional<vt::AccessEntry> entry = access_entry_of(context.records, row.principal_id);
  UserCardWidgets card = user_card_build(c, slot, qc::LayoutRect{{0, 0}, {0.1f, 0.1f}}, access_row_card(row, entry));
  if (card.trailing == UserCardTrailing::Marker)
    wire_permission_button(c, card.trailing_content, context, overlays, row);
  // The row stored last is the one the card now shows. After a role change the list's source still
  // holds the older row, so a card mounted again starts with the old role; refresh_share_rows sees
  // the difference from the staged row and corrects it.
  bound.borrow_mut()->push_back(BoundAccessRow{vt::sharing_row_key(row), slot, std::move(card), row});
}

lv::VirtualListItem access_row_at(const AccessRowSource& source, std::uint64_t index) {
  if (index >= source.rows.size()) daxo::abort_with("access row source: index out of range");
  lv::VirtualListItem item;
  item.tile = qw::quorrel_list_tile::QuorrelListTile::make("");
  item.tile->height = kShareRowHeight;
  item.tile->child_mode = true;
  item.key = vt::sharing_row_key(source.rows[index]);
  // The callback runs when the list mounts the row, so it keeps its own copies of what it needs.
  // The bound cell is shared with the rows binding, which is how the frame step finds the cards
  // built here.
  item.on_mounted = [row = source.rows[index], context = source.context, overlays = source.overlays,
                     bound = source.bound](qc::Controller& c, qc::WidgetId slot) {
    access_row_build_card(c, slot, row, context, overlays, bound);
  };
  return item;
}

// ---- tabs ----

void sharing_share_tab_build(qc::Controller& c, SharingDialogBody& body) {
  clear_children(c, body.share_tab);
  // The binding names widgets that were just removed, so it is dropped with them; a new one is set
  // at the end, once the new list exists.
  body.rows_binding.reset();
  std::vector<vt::StagedAccessRow> rows;
  {
    std::lock_guard guard(body.context.records.state->lock);
    rows = body.context.records.state->state.staged_rows;
  }
  // The source gets its own copy of the rows because the originals move into the binding below,
  // where they serve for comparison. The row callback shares ownership of the source, so it lives
  // as long as the model can ask for rows.
  auto source = std::make_shared<AccessRowSource>(AccessRowSource{rows, body.context, body.overlays, BoundAccessRows{}});
  lv::VirtualListRef model = lv::virtual_list_new(
      rows.size(), kShareRowHeight, [source](std::uint64_t i) { return access_row_at(*source, i); });
  {
    auto v = model.borrow_mut();
    v->initial_window = 12;
    v->overscan = 3;
    v->selection_mode = 0;
  }
  auto view = make_paged_list_view(model, kShareRowGap, {kShareListInset, kShareListInset, kShareListInset, kShareListInset});
  view->content_height_bounds = std::array<float, 2>{0.0f, kSharingBodyMaxHeight};
  const vt::SharingPaging paging = vt::sharing_paging(body.context.records);
  {
    auto v = model.borrow_mut();
    v->paging_enabled = paging.has_more;
    v->page_loading = paging.busy;
  }
  qc::LayoutParams fill = flexible();
  fill.clip = true;
  const qc::WidgetId list = qc::controller_add_child_widget(c, body.share_tab, {}, fill, std::move(view));
  // The id exists only after the view has been added to the tab, so the model learns it here.
  model.borrow_mut()->list_widget = list;

  lv::ButtonRow buttons;
  auto add = qw::quorrel_button::QuorrelButton::make(ui_string(TextId{1, 6}));
  add->on_click = [context = body.context, overlays = body.overlays](qc::Vec2, const qc::LayoutRect&) {
    if (auto h = overlays.lock()) (void)contact_picker_open(*h, context);
  };
  auto save = qw::quorrel_button::QuorrelButton::make(ui_string(TextId{1, 3}));
  save->on_click = [context = body.context](qc::Vec2, const qc::LayoutRect&) {
    // The session is asked for at the click, not when the tab is built, so the save uses the
    // credentials valid at that moment, or none if there is no session.
    vt::save_calendar_access_changes(context.records, context.row, context.session ? context.session() : std::nullopt);
  };
  buttons.buttons.push_back(std::move(add));
  buttons.buttons.push_back(std::move(save));
  buttons.at_bottom = true;
  lv::list_view_set_button_row(c, list, std::move(buttons));
  qc::controller_invalidate_widget(c, list);
  body.rows_binding = SharingRowsBinding{std::move(rows), model, source->bound, list};
}

void sharing_current_tab_build(qc::Controller& c, SharingDialogBody& body) {
  clear_children(c, body.current_tab);
  std::optional<vt::SharingSnapshot> snapshot;
  {
    std::lock_guard guard(body.context.records.state->lock);
    snapshot = body.context.records.state->state.snapshot;
  }
  const ClientTaskStatusSnapshot load = shared_status_snapshot(*body.context.records.load_slot);
  // A snapshot already held takes precedence over a running load: its cards stay up during a
  // reload, and the loading card appears only when there is nothing to show yet.
  if (!snapshot && load.in_flight) {
    (void)text_card(c, body.current_tab, {{ui_string(TextId{1, 15}), true}, {load.status, false}});
    return;
  }
  if (!snapshot) {
    (void)info_block_widget(c, body.current_tab, ui_string(TextId{13, 805}), ui_string(TextId{13, 806}));
    return;
  }
  if (!vt::find_direct_access_entry(snapshot->access)) {
    (void)info_block_widget(c, body.current_tab, ui_string(TextId{13, 807}), ui_string(TextId{13, 808}));
    return;
  }
  for (const vt::AccessEntry& entry : snapshot->access) {
    // A non-empty id also means the entry has at least three texts, which makes reading the role
    // from texts[0] below valid.
    if (!vt::is_direct_user_grant(entry) || entry_id(entry).empty()) continue;
    const std::string_view id = entry_id(entry);
    std::string person(id);
    // The first contact with the same trimmed id supplies the name; a person who is not among the
    // snapshot's contacts is shown by id.
    for (const AcceptedContactRow& contact : snapshot->contacts) {
      if (!contact.texts.empty() && daxo::trim_unicode_whitespace(contact.texts[0]) == id) {
        person = relationships::contact_display_name(contact.texts);
        break;
      }
    }
    (void)text_card(c, body.current_tab,
                    {{std::move(person), true}, {permission_text(entry.texts[0]), false}, {ui_string(TextId{10, 27}), false}});
  }
}

namespace {

// Takes the jobs' outcomes into the state; whether one was applied.
bool take_outcomes(SharingDialogBody& body) {
  const vt::SharingRecords& records = body.context.records;
  bool applied = vt::sharing_take_load_outcome(records);
  // The call stands to the left of the "or" so that it runs even when the load has already
  // reported true; the other way round the page's outcome would be left waiting.
  applied = vt::sharing_take_page_outcome(records) || applied;
  const std::string calendar_id = body.context.row.empty() ? std::string() : body.context.row.front();
  const std::optional<zrcore::SessionCredentials> session = body.context.session ? body.context.session() : std::nullopt;
  vt::SharingApplyTaken taken = vt::sharing_take_apply_outcome(records, calendar_id, session);
  // The account can change while a save is running. A list that belongs to another owner than the
  // present session is not stored, so it cannot replace the current account's calendars.
  if (taken.listing && session && vt::session_owner_key(*session) == taken.listing->owner_key) {
    // The refreshed list of the account signed in now: stored and shown.
    host::SessionCalendarList list;
    list.owner_uuid = taken.listing->owner_key;
    list.own_calendars = std::move(taken.listing->own_calendars);
    list.shared_calendars = std::move(taken.listing->shared_calendars);
    if (taken.listing->working_time_zone)
      list.working_time_zone =
          std::make_pair(taken.listing->working_time_zone->first, taken.listing->working_time_zone->zone_name);
    // Stored before the push, because the push is given the cache and the owner's key, not the
    // list itself.
    host::calendar_list_store(body.context.handles.session.cache, std::move(list));
    host::calendar_list_push_to_views(body.context.handles.session.cache, body.context.handles.store,
                                      taken.listing->owner_key);
  }
  return applied || taken.applied;
}

// The mounted rows follow their staged rows in place: the permission text,
// the button's row (only when the row changed) and the picture.
void refresh_share_rows(qc::Controller& c, SharingDialogBody& body, const std::vector<vt::StagedAccessRow>& staged) {
  if (!body.rows_binding) return;
  SharingRowsBinding& binding = *body.rows_binding;
  const std::vector<std::pair<std::uint64_t, qc::WidgetId>> mounted = lv::virtual_list_mounted_keys(binding.list);
  std::unordered_map<std::uint64_t, const vt::StagedAccessRow*> by_key;
  by_key.reserve(staged.size());
  // Points into the staged rows, so the map is valid for this call only. With two rows of one key
  // the first is kept.
  for (const vt::StagedAccessRow& row : staged) by_key.emplace(vt::sharing_row_key(row), &row);
  auto bound = binding.bound.borrow_mut();
  // Key and slot must both match: a card whose slot went to another row, or whose row was mounted
  // again in another slot, is dropped here before anything is written to its widgets.
  std::erase_if(*bound, [&](const BoundAccessRow& b) {
    return std::find(mounted.begin(), mounted.end(), std::make_pair(b.key, b.slot)) == mounted.end();
  });
  for (BoundAccessRow& b : *bound) {
    auto found = by_key.find(b.key);
    // A row that has left the staged rows, or that equals what its card already shows, is not
    // written again; this keeps the frame step from setting texts and handlers without need.
    if (found != by_key.end() && !(b.applied && *b.applied == *found->second)) {
      const vt::StagedAccessRow& row = *found->second;
      (void)put_label_text(c, b.card.subtitle, permission_text(row.role));
      if (b.card.trailing == UserCardTrailing::Marker)
        wire_permission_button(c, b.card.trailing_content, body.context, body.overlays, row);
      b.applied = row;
    }
    // Runs for each bound card on every frame, outside the check above, because a picture can
    // arrive without its row changing.
    user_card_avatar_sync(b.card.binding, c);
  }
}

// Paging: the list asks for the next page near its end.
void page_share_list(SharingDialogBody& body) {
  if (!body.rows_binding) return;
  const vt::SharingPaging paging = vt::sharing_paging(body.context.records);
  bool requested = false;
  {
    auto v = body.rows_binding->list.borrow_mut();
    v->paging_enabled = paging.has_more;
    v->page_loading = paging.busy;
    v->page_size = vt::kSharingFirstPageSize;
    v->prefetch_distance = 6;
    // A request made while a page is in flight, or after the last one, is discarded; otherwise it
    // would stay in the model and start a page later without a new scroll.
    if (paging.busy || !paging.has_more) v->load_more_request.reset();
    // Reading the request also clears it, so one request starts one page. The page itself is
    // started below, after the borrow of the model has ended.
    requested = std::exchange(v->load_more_request, std::nullopt).has_value();
  }
  if (!requested) return;
  const std::string calendar_id = body.context.row.empty() ? std::string() : body.context.row.front();
  vt::start_access_page(body.context.records, body.context.session ? body.context.session() : std::nullopt,
                        calendar_id);
}

}  // namespace

void sharing_dialog_build(SharingDialogBody& body, qc::Controller& c, const ov::DialogFrameContext& f) {
  // The outer column fills the body the dialog gives it.
  if (const qc::WidgetNode* n = c.node(body.outer)) {
    // The size arrives in logical units and the widget frame is in normalised device units, hence
    // the conversion; negative sizes are raised to 0 first.
    const qc::LayoutRect frame{{0, 0},
                               {qc::logical_to_ndc_x(std::max(f.body_size.w, 0.0f), c.metrics),
                                qc::logical_to_ndc_y(std::max(f.body_size.h, 0.0f), c.metrics)}};
    if (!(n->assigned_frame == frame)) qc::controller_set_widget_frame(c, body.outer, frame);
  }
  const vt::SharingRecords& records = body.context.records;
  // Outcomes are taken before anything is drawn, so the status line, the tabs and the paging below
  // already see the new state in this frame.
  const bool applied = take_outcomes(body);

  (void)put_label_text(c, body.status_line, sharing_status_line(records));
  std::vector<vt::StagedAccessRow> staged;
  bool rows_changed = false;
  {
    std::lock_guard guard(records.state->lock);
    // The flag and the rows are read under one lock, so a change is seen either with both or with
    // neither; a later one sets the flag again for the next frame.
    rows_changed = std::exchange(records.state->state.rows_changed, false);
    staged = records.state->state.staged_rows;
  }
  // Each tab on its own inputs: the Current tab on the snapshot and the
  // load, the Share list on the staged people (a role change is written
  // into its row in place).
  std::string signature = sharing_body_signature(records);
  // An applied outcome forces the rebuild, since it can replace the snapshot while the status
  // texts stay the same.
  if (applied || signature != body.body_signature) sharing_current_tab_build(c, body);
  body.body_signature = std::move(signature);
  // Only a change in the people or their order rebuilds the list. Turning u-1 from reader to
  // writer leaves the ids equal and is patched in place, which keeps the list's widgets; adding
  // u-3 changes the ids and builds the list anew.
  if (!body.rows_binding || principal_ids(staged) != principal_ids(body.rows_binding->rows)) {
    sharing_share_tab_build(c, body);
  } else if (rows_changed || staged != body.rows_binding->rows) {
    body.rows_binding->rows = staged;
  }
  // Has to follow the step above, which may have replaced the binding and its list.
  refresh_share_rows(c, body, staged);
  page_share_list(body);

  const CalendarRowTexts row = current_row(body.context);
  std::string header = sharing_header_signature(row);
  if (header != body.header_signature) {
    sharing_header_build(c, body.header, row);
    qc::controller_mark_layout_dirty(c, body.header);
    body.header_signature = std::move(header);
  }
  // The body follows its content within its bounds; measured again only
  // when something that sizes it changed or its width did.
  ov::dialog_fit_content_height(c, body.outer, f, body.fit, std::nullopt,
                                ov::DialogHeightBounds{kSharingBodyMinHeight, kSharingBodyMaxHeight});
}

// ---- opening ----

ov::DialogOptions sharing_dialog_options(CalendarSharingContext context) {
  ov::DialogOptions o;
  o.title = ui_string(TextId{10, 27});
  o.content = ov::DialogBodyBuilder([context = std::move(context)](ov::DialogContext& d) -> ov::DialogRefresher {
    // The builder keeps its context and passes on a copy. The refresher shares ownership of the
    // body, so the body lives as long as the overlay holds the refresher.
    std::shared_ptr<SharingDialogBody> body = sharing_dialog_open(context, d);
    return [body](qc::Controller& c, const ov::DialogFrameContext& f) { sharing_dialog_build(*body, c, f); };
  });
  o.buttons.push_back(closing_dialog_button(ui_string(TextId{1, 1})));
  o.first_value = kBodyHeight;
  o.second_value = kBodyHeight;
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{220, 0};
  o.max_size = ov::Size2{600, 0};
  o.title_font_size = 15;
  o.size_mode = ov::kDialogSizeExplicit;
  return o;
}

std::optional<ov::OverlayId> open_calendar_sharing(const ov::OverlayHandles& overlays, const CalendarRowTexts& row,
                                                   const host::HostHandles& handles, SessionSource session) {
  // Read before the session source is moved into the context. Without credentials nothing can be
  // loaded, so a message is opened in place of the dialog and no id is returned.
  const std::optional<zrcore::SessionCredentials> ready = session ? session() : std::nullopt;
  if (!ready) {
    (void)host::open_message_dialog(overlays, ui_string(TextId{10, 27}), ui_string(TextId{10, 51}));
    return std::nullopt;
  }
  CalendarSharingContext context{row, host::host_handles_clone(handles), vt::SharingRecords{}, std::move(session)};
  // Refused only by a load already in flight, which a fresh slot never has.
  (void)vt::start_sharing_load(context.records, *ready, std::string(col(row, 0)));
  // The context moves into the dialog together with the records the load was started on, so the
  // frame step finds that load's outcome there.
  return ov::overlay_open(overlays, host::dialog_style_from_theme(), sharing_dialog_options(std::move(context)));
}

}  // namespace daxo_app_shared::shell::sharing
