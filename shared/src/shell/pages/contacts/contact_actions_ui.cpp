/*
 * Builds the rows of the contacts page with their buttons, and opens the menus and dialogs those
 * buttons lead to. A click first asks the page handles for the window's overlays, then opens a
 * menu or dialog or starts a contact action directly. Contact actions go through one helper, which
 * reads the session at that moment and turns a refusal into a notice. Dialog fields and their
 * confirm handler share text through locked cells, so the handler reads the last edit. The click
 * closures hold their own copies of handles and entries and do not refer back to the row.
 */
#include "shell/pages/contacts/contact_actions_ui.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/chrome/chrome.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/layout/stack.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::shell {

// The lock of a text cell and the lock of a menu anchor are held just long enough to copy or store
// one value. No overlay, controller or action call is made under either, so they never nest here;
// keep it so when adding code.
const daxo::LockRank kContactFormLockRank{44, "contact dialog form"};
const daxo::LockRank kContactMenuAnchorLockRank{43, "contact menu anchor"};

namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_text::QuorrelText;
using qw::quorrel_text_input::QuorrelTextInput;
using relationships::column;

constexpr float kButtonWidth = 78;
constexpr float kButtonHeight = 30;
constexpr float kInputHeight = 40;

std::string tr(std::int32_t section, std::uint32_t id) { return std::string(ui_text(section, id)); }
std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }
// True for empty text and for text of nothing but Unicode whitespace. The dialogs use it to refuse
// a confirm without a value.
bool blank(std::string_view s) { return daxo::trim_unicode_whitespace(s).empty(); }

// Replaces the first "{}" only, and does not look at the inserted name again, so a name that
// itself holds "{}" stays as it is. "Remove {}?" with "Ann" gives "Remove Ann?"; a pattern without
// "{}" comes back unchanged.
std::string with_name(std::string pattern, const std::string& name) {
  const std::size_t at = pattern.find("{}");
  if (at != std::string::npos) pattern.replace(at, 2, name);
  return pattern;
}

// Pins an axis by giving it the same least and greatest size. An axis passed as none keeps the
// default limits, so the parent's layout decides it.
qc::LayoutParams sized(std::optional<float> w, std::optional<float> h) {
  qc::LayoutParams p;
  if (w) p.min_width = p.max_width = *w;
  if (h) p.min_height = p.max_height = *h;
  return p;
}
qc::LayoutParams flex1() {
  qc::LayoutParams p;
  p.flex = 1;
  return p;
}

qc::WidgetId add(qc::Controller& c, qc::WidgetId parent, qc::LayoutParams p, std::unique_ptr<qc::QuorrelWidget> w) {
  return qc::controller_add_child_widget(c, parent, {}, p, std::move(w));
}

qc::WidgetId add_flex(qc::Controller& c, qc::WidgetId parent, qc::LayoutParams p, bool vertical, float spacing,
                      std::uint8_t cross = ov::kCrossStretch) {
  ov::FlexRecord f;
  f.vertical = vertical;
  f.spacing = spacing;
  f.cross_alignment = cross;
  if (vertical) return add(c, parent, p, std::make_unique<ov::QuorrelColumn>(f));
  return add(c, parent, p, std::make_unique<ov::QuorrelRow>(f));
}

// The colour is copied from the theme current at this call; the widget holds no link to the theme,
// so a text made earlier keeps its old colour until it is built again.
std::unique_ptr<QuorrelText> text(std::string s, float size, float line, bool muted, bool wrap = false) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto t = std::make_unique<QuorrelText>(std::move(s));
  t->font_size = size;
  t->line_height = line;
  t->wrap = wrap ? 3 : 0;  // at words, a word too long at glyphs
  t->colour = muted ? theme.text_muted.word : theme.text.word;
  return t;
}

// Runs `action` with the window's overlays when they exist.
std::function<void()> with_overlays(const ContactsPageHandles& h,
                                    std::function<void(const ov::OverlayHandles&)> action) {
  // The provider is asked on each click, not when the row is built, so a row may be built before
  // the overlays exist. With no provider, no overlays or no runtime the click does nothing.
  return [provider = h.overlays, action = std::move(action)] {
    if (!provider) return;
    std::optional<ov::OverlayHandles> o = provider();
    if (o && o->runtime) action(*o);
  };
}

std::unique_ptr<QuorrelButton> row_button(std::string label, std::function<void()> action) {
  auto b = QuorrelButton::make(std::move(label));
  b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) {
    if (action) action();
  };
  return b;
}

// The catalogue's "more", else its "menu", else no icon.
std::unique_ptr<QuorrelButton> more_button(std::function<void()> action) {
  // The first name the catalogue knows wins and ends the loop. When neither is known `b` is still
  // null after it, and a button with an empty label takes its place, so the click handler below
  // always has a button to go on.
  std::unique_ptr<QuorrelButton> b;
  for (std::string_view name : {"more", "menu"}) {
    if (qw::icons::icon_catalog_lookup(name)) {
      b = QuorrelButton::make_with_icon("", name);
      b->icon_size = {16, 16};
      break;
    }
  }
  if (!b) b = QuorrelButton::make("");
  b->on_click = [action = std::move(action)](qc::Vec2, const qc::LayoutRect&) {
    if (action) action();
  };
  return b;
}

// The row's title over its subtitle, taking the width left.
void build_texts(qc::Controller& c, qc::WidgetId row, const std::string& title, const std::string& subtitle,
                 float subtitle_height) {
  // The 26 is the title's 22 plus the gap of 4 between the two lines, so a subtitle of 32 makes
  // the column 58 high. A negative subtitle height counts as 0, here and for the subtitle itself;
  // the two must agree or the text would not fit its column.
  qc::LayoutParams p = flex1();
  p.min_height = p.max_height = 26 + std::max(subtitle_height, 0.0f);
  const qc::WidgetId col = add_flex(c, row, p, true, 4);
  add(c, col, sized(std::nullopt, 22), text(title, 14, 18, false));
  add(c, col, sized(std::nullopt, std::max(subtitle_height, 0.0f)), text(subtitle, 12, 16, true, true));
}

// `n` buttons of 30, 6 apart, in a column 78 wide.
qc::WidgetId button_column(qc::Controller& c, qc::WidgetId row, std::size_t n) {
  // Two buttons give 2 * 30 + 6 = 66. The test for `n > 0` matters because `n` is unsigned:
  // without it `n - 1` would wrap to a huge number for an empty column. The caller must add
  // exactly `n` buttons of this height to fill the column.
  const float h = static_cast<float>(n) * kButtonHeight + static_cast<float>(n > 0 ? n - 1 : 0) * 6;
  return add_flex(c, row, sized(kButtonWidth, h), true, 6);
}

// The caller's `open` closure already shares `anchor` before the button exists. The widget id is
// only known once the button is added, so it is put into the cell afterwards, and the closure
// finds it there when clicked.
void mount_more(qc::Controller& c, qc::WidgetId parent, const MenuAnchor& anchor, std::function<void()> open) {
  const qc::WidgetId col = add_flex(c, parent, sized(30, 30), true, 0, ov::kCrossCentre);
  const qc::WidgetId button = add(c, col, sized(30, 30), more_button(std::move(open)));
  std::lock_guard guard(anchor->lock);
  anchor->widget = button;
}

// The refusal notice over whatever asked.
void notice(const ov::OverlayHandles& o, std::string title, const std::string& message) {
  (void)host::open_message_dialog(o, std::move(title), message);
}

// Starts `action`; closes `dialog` once it started, else shows the refusal
// over it.
void start_from_dialog(const ov::OverlayHandles& o, ov::OverlayId dialog, const ContactsPageHandles& h,
                       relationships::ContactAction action, std::string title) {
  // The session is read when the action starts, not when the row or dialog was built, so a dialog
  // left open for a while still uses the current one. A missing session is passed on as none, and
  // `start_contact_action` decides what that means. `h.page` must be set, as it is dereferenced
  // unchecked.
  const std::optional<zrcore::SessionCredentials> session = h.session ? h.session() : std::nullopt;
  const std::optional<std::string> refused = relationships::start_contact_action(*h.page, session, std::move(action));
  // Returning before the close keeps the form open under the notice, so what was typed is not lost
  // and the user can try again.
  if (refused) {
    notice(o, std::move(title), *refused);
    return;
  }
  // An id of 0 means that no dialog asked, as for the accept and decline buttons and the safety
  // menu, so there is nothing to close.
  if (dialog) ov::overlay_close(o, dialog);
}

// With `closes` set the dialog closes by itself on this button and `action` may be null, as for
// the dismiss buttons. Without it, closing is left to `action`.
ov::DialogButtonSpec dialog_button(std::string label, bool closes,
                                   std::function<void(const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId)> action) {
  ov::DialogButtonSpec b;
  b.label = std::move(label);
  b.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  b.closes_dialog = closes;
  b.action = std::move(action);
  return b;
}

// A two-button message dialog: dismiss first, confirm second.
ov::OverlayId confirm(const ov::OverlayHandles& o, std::string title, std::string message, std::string dismiss,
                      std::string confirm_label,
                      std::function<void(const ov::OverlayHandles&, ov::OverlayId)> on_confirm) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = host::message_dialog_options(theme);
  options.title = std::move(title);
  options.content = std::move(message);
  options.buttons.push_back(dialog_button(std::move(dismiss), true, nullptr));
  // The confirm button does not close the dialog by itself. `on_confirm` gets the dialog's id and
  // closes it, normally through `start_from_dialog`, which does so only after the action has
  // started.
  ov::DialogButtonSpec yes = dialog_button(std::move(confirm_label), false,
                                           [on_confirm = std::move(on_confirm)](const ov::OverlayHandles& handles,
                                                                                ov::OverlayId id, qc::WidgetId) {
                                             on_confirm(handles, id);
                                           });
  yes.is_default = true;
  options.buttons.push_back(std::move(yes));
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  const ov::OverlayId id = ov::overlay_open(o, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

// A form dialog: Cancel, then the confirming button; 72 and 72 least body
// heights, 12 margins, `min_width` to `max_width` wide.
ov::OverlayId form_dialog(const ov::OverlayHandles& o, std::string title, std::string confirm_label, float min_width,
                          float max_width, ov::DialogBodyBuilder build,
                          std::function<void(const ov::OverlayHandles&, ov::OverlayId)> on_confirm,
                          float wanted_width = 440) {
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(dialog_button(tr(1, 2), true, nullptr));
  // As in `confirm`, the button leaves closing to `on_confirm`. Form handlers rely on this: they
  // can return early on bad input and the fields stay on screen.
  ov::DialogButtonSpec yes = dialog_button(std::move(confirm_label), false,
                                           [on_confirm = std::move(on_confirm)](const ov::OverlayHandles& handles,
                                                                                ov::OverlayId id, qc::WidgetId) {
                                             on_confirm(handles, id);
                                           });
  yes.is_default = true;
  buttons.push_back(std::move(yes));
  ov::DialogOptions options = host::standard_dialog_frame(std::move(title), std::move(buttons));
  options.margins = ov::Edges{12, 12, 12, 12};
  options.min_size = ov::Size2{min_width, 0};
  options.max_size = ov::Size2{max_width, 0};
  // Wide enough for typed addresses and names, within the frame's limits.
  const float preferred = std::min(std::max(wanted_width, min_width), max_width);
  // The caller's builder runs first and the width is set after it, so this width wins over one the
  // builder may have set. With limits of 260 to 560 a wanted 440 stays 440 and 380 stays 380,
  // while 200 would be raised to 260.
  options.content = ov::DialogBodyBuilder([build = std::move(build), preferred](ov::DialogContext& ctx) {
    ov::DialogRefresher refresher = build(ctx);
    auto cells = ctx.cells.borrow_mut();
    cells->preferred_width = preferred;
    cells->fixed_width = true;
    return refresher;
  });
  const ov::OverlayId id = ov::overlay_open(o, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

// One text cell shared by a field and the button that reads it.
struct TextCell {
  // Guards `text`, which the field's change handler writes and the confirm handler reads. Both
  // hold the cell through a shared pointer, so it lives until the last of them is gone, whichever
  // goes first.
  daxo::RankedMutex lock{kContactFormLockRank};
  std::string text;
};
using SharedText = std::shared_ptr<TextCell>;
SharedText shared_text(std::string initial) {
  // No lock is taken for the first value, because nobody else can hold the cell before it is
  // returned.
  auto cell = std::make_shared<TextCell>();
  cell->text = std::move(initial);
  return cell;
}
// Returns a copy made under the lock, so the caller can check it, show a notice or start an action
// with no lock held.
std::string read(const SharedText& cell) {
  std::lock_guard guard(cell->lock);
  return cell->text;
}

// Adds a field holding `cell`'s text, writing every edit back; registered
// for focus in the order added.
qc::WidgetId add_field(ov::DialogContext& ctx, qc::WidgetId body, const SharedText& cell, std::string placeholder,
                       bool read_only = false, bool multiline = false) {
  // The field starts from the cell, not from the dialog's original value. Since each edit is
  // written back to the cell, a body that is built again shows what was typed so far.
  QuorrelTextInput input = QuorrelTextInput()
                               .with_text(read(cell))
                               .with_placeholder(std::move(placeholder))
                               .with_multiline(multiline)
                               .with_read_only(read_only)
                               .with_on_change([cell](std::string t) {
                                 std::lock_guard guard(cell->lock);
                                 cell->text = std::move(t);
                               });
  input.font_size_override = 18.0f;
  const qc::WidgetId id = ov::dialog_add_child(ctx, ctx.controller, body, std::make_unique<QuorrelTextInput>(std::move(input)),
                                               multiline ? 96.0f : kInputHeight);
  // The order of the `add_field` calls in a body is therefore the order in which focus moves
  // through its fields; reordering the calls changes both the layout and that order.
  ov::dialog_push_focus(ctx, id);
  return id;
}

// Both a null anchor and an anchor whose button was never mounted fall back to a fixed rectangle,
// so a menu can open without a button to hang on. The id is copied under the lock, which is
// released before the result is put together.
ov::Anchor menu_anchor(const MenuAnchor& anchor) {
  std::optional<qc::WidgetId> widget;
  if (anchor) {
    std::lock_guard guard(anchor->lock);
    widget = anchor->widget;
  }
  ov::Anchor at;
  if (widget) {
    at.kind = ov::kAnchorWidget;
    at.widget = *widget;
  } else {
    at.kind = ov::kAnchorRect;
    at.rect = ov::LogicalRect{0, 30, 0, 0};
  }
  return at;
}

ov::OverlayId open_menu(const ov::OverlayHandles& o, std::vector<ov::MenuActionRow> rows, const MenuAnchor& anchor) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  // The same floor of 1 as in `contact_menu_height`, where a NaN also becomes 1. The two must
  // follow one rule, or the menu's panel would be higher or lower than the rows in it.
  const float row_height = theme.control_height >= 1.0f ? theme.control_height : 1.0f;
  ov::MenuSpec menu;
  // This gap and the insets of 12 set below are counted as fixed numbers, 6 and 24, in
  // `contact_menu_height`. Change them together.
  menu.row_gap = 6;
  const std::size_t n = rows.size();
  for (ov::MenuActionRow& r : rows) {
    r.row_height = row_height;
    r.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    menu.items.emplace_back(std::move(r));
  }
  const ov::Size2 size{kContactMenuWidth, contact_menu_height(n, theme.control_height)};
  ov::OverlaySpec spec;
  spec.placement = ov::Placement::anchored(menu_anchor(anchor), size, ov::kSideBelow, ov::kAlignEnd, 4.0f,
                                           ov::Edges{16, 16, 16, 16}, size);
  spec.content_insets = ov::Edges{12, 12, 12, 12};
  spec.surface_kind = ov::kSurfaceContextMenu;
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {theme.surface.r, theme.surface.g, theme.surface.b, theme.surface.a};
  spec.surface_style.border = daxo::quorrel_renderer::solid_box_border(
      {theme.menu_border.r, theme.menu_border.g, theme.menu_border.b, theme.menu_border.a}, 1.0f, 12.0f);
  spec.z_base = 1000;
  spec.dismiss_on_outside_tap = true;
  spec.dismissible = true;
  const ov::OverlayId id = ov::overlay_open_menu(o, std::move(spec), std::move(menu));
  daxo::quorrel_app::runtime::request_ui_wake();
  return id;
}

// The wrapped action gets only the overlay handles; the menu's own id and the tapped widget are
// dropped. An action that opens a dialog thus needs nothing from the menu it came from.
ov::MenuActionRow menu_row(std::string label, std::function<void(const ov::OverlayHandles&)> action) {
  ov::MenuActionRow row;
  row.label = std::move(label);
  row.action = [action = std::move(action)](const ov::OverlayHandles& o, ov::OverlayId, ov::WidgetId) { action(o); };
  return row;
}

}  // namespace

// Rows, the gaps of 6 between them, and 24 for the insets of 12 above and below. Three rows of 30
// give 90 + 12 + 24 = 126. With no rows the gap count would be -1; it is held at 0, which leaves
// just the 24.
float contact_menu_height(std::size_t items, float row_height) {
  const float h = row_height >= 1.0f ? row_height : 1.0f;  // also NaN
  const float n = static_cast<float>(items);
  return n * h + std::max(n - 1, 0.0f) * 6 + 24;
}

// Both phone kinds share one hint. Each kind not tested here, an empty one included, gets the last
// text, so a new kind needs its own line only if that hint does not suit it.
std::string subject_value_placeholder(std::string_view kind) {
  if (kind == "user") return tr(6, 48);
  if (kind == "phone" || kind == "external_phone") return tr(6, 49);
  return tr(6, 50);
}

// Five columns, all empty but the kind in column 2, which `block_dialog_open` reads. The entry is
// too short for the state columns 9 and 10, so `open_safety_actions_menu` finds no item for it and
// opens nothing.
ContactEntry typed_block_subject() {
  ContactEntry e;
  e.texts = {"", "", "user", "", ""};
  return e;
}

// Turns an accepted contact into the entry form that the menus and dialogs take. Entry columns are
// read by position, so their order matters: 2 is the kind, 7 the display name, and 9 and 10 the
// block and mute states, both "none" here. A contact with the id "u1" gets "user:u1" in column 3
// and "u1" in column 4.
ContactEntry accepted_contact_entry(const AcceptedContact& contact) {
  ContactEntry e;
  const std::string& uuid = column(contact.texts, 0);
  e.texts = {"", "", "user", "user:" + uuid, uuid, "", "", relationships::contact_display_name(contact), "accepted",
             "none", "none", "0"};
  return e;
}

// ----- rows ----------------------------------------------------------------------------

void build_request_row(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h, const ContactEntry& entry,
                       bool incoming, const std::string& subtitle, float subtitle_height) {
  // An incoming request gets accept and decline, which start at once without asking again. An
  // outgoing one gets a single cancel button, which asks for confirmation first.
  const qc::WidgetId row = add_flex(c, card, {}, false, 12, ov::kCrossStart);
  build_texts(c, row, relationships::entry_title(entry), subtitle, subtitle_height);
  const qc::WidgetId buttons = button_column(c, row, incoming ? 2 : 1);
  // `make` is a plain function pointer, and the action is built from the copied entry at the
  // click. The 0 says there is no dialog to close; a refusal still shows a notice with `title`.
  const auto start = [h, entry](relationships::ContactAction (*make)(const ContactEntry&), std::string title) {
    return with_overlays(h, [h, entry, make, title](const ov::OverlayHandles& o) {
      start_from_dialog(o, 0, h, make(entry), title);
    });
  };
  if (incoming) {
    add(c, buttons, sized(kButtonWidth, kButtonHeight),
        row_button(tr(6, 22), start(&relationships::accept_request_action, tr(6, 79))));
    add(c, buttons, sized(kButtonWidth, kButtonHeight),
        row_button(tr(6, 23), start(&relationships::decline_request_action, tr(6, 80))));
  } else {
    add(c, buttons, sized(kButtonWidth, kButtonHeight),
        row_button(tr(1, 2), with_overlays(h, [h, entry](const ov::OverlayHandles& o) {
                     (void)open_cancel_request_confirm(o, h, entry);
                   })));
  }
}

void build_saved_contact_row(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h,
                             const ContactEntry& entry, const std::string& detail, float detail_height) {
  const qc::WidgetId row = add_flex(c, card, {}, false, 12, ov::kCrossStart);
  build_texts(c, row, relationships::entry_title(entry), detail, detail_height);
  // The count must match the buttons added below, since it fixes the height of the column. Both of
  // these open a dialog; neither changes the contact directly.
  const qc::WidgetId buttons = button_column(c, row, 2);
  add(c, buttons, sized(kButtonWidth, kButtonHeight),
      row_button(tr(1, 5), with_overlays(h, [h, entry](const ov::OverlayHandles& o) {
                   (void)contact_editor_open(o, h, entry);
                 })));
  add(c, buttons, sized(kButtonWidth, kButtonHeight),
      row_button(tr(1, 7), with_overlays(h, [h, entry](const ov::OverlayHandles& o) {
                   (void)open_remove_contact_confirm(o, h, entry);
                 })));
}

void build_safety_row(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h, const ContactEntry& entry,
                      const std::string& title, const std::string& body) {
  // Stretching across the row gives the text column the row's full height, and the body then takes
  // what is left below the title's 20 and the gap.
  const qc::WidgetId row = add_flex(c, card, {}, false, 12, ov::kCrossStretch);
  const qc::WidgetId col = add_flex(c, row, flex1(), true, 4);
  add(c, col, sized(std::nullopt, 20), text(title, 15, 20, false));
  add(c, col, flex1(), text(body, 12, 16, true, true));
  // Made before the button, so that the click closure and `mount_more` share one cell: the latter
  // fills in the button's id, the former reads it to place the menu.
  auto anchor = std::make_shared<MenuAnchorCell>();
  mount_more(c, row, anchor, with_overlays(h, [h, entry, anchor](const ov::OverlayHandles& o) {
               (void)open_safety_actions_menu(o, h, entry, anchor);
             }));
}

void contact_row_build(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h,
                       const AcceptedContact& contact, daxo::quorrel_image::SharedImage picture) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const qc::WidgetId row = add_flex(c, card, flex1(), false, 12, ov::kCrossCentre);
  // Two layers share one area: picture and texts below, a click box above them. Children are named
  // by index, so the content must be added to the stack first and the click box second; swapping
  // them would swap the layers. The menu button sits in the row outside the stack, so a tap on it
  // does not open the profile.
  auto stack = std::make_unique<ov::QuorrelStack>(std::vector<ov::StackChildSpec>{});
  (void)ov::stack_set_layer(*stack, "content", {});
  (void)ov::stack_set_layer(*stack, "hit", {});
  (void)ov::stack_name_child(*stack, 0, "content");
  (void)ov::stack_name_child(*stack, 1, "hit");
  // As high as the picture: the click area fills it.
  qc::LayoutParams stack_params = flex1();
  stack_params.min_height = stack_params.max_height = 56;
  const qc::WidgetId stack_id = add(c, row, stack_params, std::move(stack));

  const qc::WidgetId content = add_flex(c, stack_id, {}, false, 12, ov::kCrossCentre);
  auto box = std::make_unique<qw::quorrel_image_box::QuorrelImageBox>();
  const std::string name = relationships::contact_display_name(contact);
  if (picture) {
    box->image = picture;
  } else {
    // The name's first letter while the picture is missing or on its way
    // (no spinner: rows are rebuilt whenever their lists change, and the
    // picture load that ends it rebuilds them).
    std::size_t first = 1;
    while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80) ++first;
    // The loop steps over UTF-8 continuation bytes (10xxxxxx), so a letter of several bytes is not
    // cut in half: "É" is C3 89, `first` stops at 2 and both bytes are taken. An empty name gives
    // an empty placeholder, as `substr` from 0 is valid there.
    box->placeholder = name.substr(0, first);
    box->placeholder_font_size = 20;
  }
  // The border colour is converted to linear values before it is scaled by 0.8, and alpha is
  // passed on unscaled, so the disc is darker than the border but no more transparent.
  qc::Rgba disc{appthemes::srgb_to_linear(theme.panel_border.r) * 0.8f,
                appthemes::srgb_to_linear(theme.panel_border.g) * 0.8f,
                appthemes::srgb_to_linear(theme.panel_border.b) * 0.8f, theme.panel_border.a};
  box->background = disc;
  box->surface = daxo::quorrel_renderer::BoxStyle{};
  // A radius of 28 is half the box's 56, which makes the square a full circle.
  box->surface->radii = {28, 28, 28, 28};
  add(c, content, sized(56, 56), std::move(box));
  // The 32 holds the name's 16 and leaves 16 for the line below it, which takes the rest.
  qc::LayoutParams lines = flex1();
  lines.min_height = lines.max_height = 32;
  const qc::WidgetId texts = add_flex(c, content, lines, true, 0);
  add(c, texts, sized(std::nullopt, 16), text(name, 14, 16, false));
  // Column 2 of an accepted contact is the line shown under the name. It is not the kind, as
  // column 2 of a `ContactEntry` is; the two layouts must not be mixed up.
  add(c, texts, flex1(), text(column(contact.texts, 2), 12, 16, true));

  auto hit = std::make_unique<qw::quorrel_clickbox::QuorrelClickbox>(nullptr);
  // The contact is copied into the closure, so the tap opens the profile of the contact this row
  // was built for, even if the list has changed since.
  hit->on_click = [contact, shell = h.shell] { peer_profile_open(contact, shell); };
  const qc::WidgetId hit_id = add(c, stack_id, {}, std::move(hit));
  // Empty, and passing taps on to the click box.
  qc::LayoutParams pass;
  pass.hit_mode = qc::kHitChildrenOnly;
  add_flex(c, hit_id, pass, true, 0);

  auto anchor = std::make_shared<MenuAnchorCell>();
  mount_more(c, row, anchor, with_overlays(h, [h, entry = accepted_contact_entry(contact), anchor](const ov::OverlayHandles& o) {
               (void)contact_actions_menu_open(o, h, entry, anchor);
             }));
}

void peer_profile_open(const AcceptedContact& contact, const ShellHandle& shell) {
  const auto text = [&](std::size_t n) { return trimmed(column(contact.texts, n)); };
  // A contact whose id is empty after trimming opens nothing: no target is stored and the page
  // stays where it is.
  if (text(0).empty()) return;
  PeerProfileTarget target{text(0), text(1), text(2), text(3), text(10), "x-tovra-token"};
  {
    // The target is stored before the navigation is posted, so it is in place by the time the
    // profile page is shown. The inner block releases the client state's lock first, so the
    // command is never posted while it is held.
    ClientStateLock client = lock_client_state();
    client->pending_peer_profile_target = std::move(target);
  }
  if (shell) post_shell_command(shell, ShellCommand::navigate_to(ShellPage::PeerProfile));
}

// ----- menus -------------------------------------------------------------------------------

ov::OverlayId open_safety_actions_menu(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                       const ContactEntry& entry, const MenuAnchor& anchor) {
  if (entry.texts.size() < 3) return 0;
  std::vector<ov::MenuActionRow> rows;
  // Adds one row whose action is built from the copied entry when it is tapped. The lambda takes
  // `label` by value, as it runs long after this function has returned.
  const auto item = [&](std::uint32_t label, relationships::ContactAction (*make)(const ContactEntry&)) {
    rows.push_back(menu_row(tr(6, label), [h, entry, make, label](const ov::OverlayHandles& handles) {
      // A refused start is told like every other action's, titled with the
      // item's label.
      start_from_dialog(handles, 0, h, make(entry), tr(6, label));
    }));
  };
  // The size is tested before each column is read, so a short entry just offers fewer items. Only
  // the exact states "blocked" and "muted" add a row; an entry with both gets unblock first, then
  // unmute.
  if (entry.texts.size() >= 10 && entry.texts[9] == "blocked") item(26, &relationships::unblock_subject_action);
  if (entry.texts.size() >= 11 && entry.texts[10] == "muted") item(25, &relationships::unmute_subject_action);
  // Returns 0 instead of opening an empty panel. Callers must take 0 as "no menu".
  if (rows.empty()) return 0;
  return open_menu(o, std::move(rows), anchor);
}

ov::OverlayId contact_actions_menu_open(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                        const ContactEntry& entry, const MenuAnchor& anchor) {
  // Each row here opens a dialog that asks first, unlike the safety menu, whose rows start their
  // action at once.
  std::vector<ov::MenuActionRow> rows;
  rows.push_back(menu_row(tr(6, 27), [h, entry](const ov::OverlayHandles& handles) {
    (void)open_remove_contact_confirm(handles, h, entry);
  }));
  rows.push_back(menu_row(tr(6, 28), [h, entry](const ov::OverlayHandles& handles) {
    (void)block_dialog_open(handles, h, entry);
  }));
  rows.push_back(menu_row(tr(6, 29), [h, entry](const ov::OverlayHandles& handles) {
    (void)mute_confirm_open(handles, h, entry);
  }));
  return open_menu(o, std::move(rows), anchor);
}

// ----- dialogs -------------------------------------------------------------------------

ov::OverlayId open_remove_contact_confirm(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                          const ContactEntry& entry) {
  // The action is built from the entry when the dialog opens. Each confirm passes a copy of it on,
  // so after a refusal the same dialog can be confirmed again with the same action.
  return confirm(o, tr(6, 27), with_name(tr(6, 74), relationships::entry_title(entry)), tr(1, 2), tr(1, 7),
                 [h, action = relationships::remove_contact_action(entry)](const ov::OverlayHandles& handles,
                                                                           ov::OverlayId id) {
                   start_from_dialog(handles, id, h, action, tr(6, 27));
                 });
}

ov::OverlayId open_cancel_request_confirm(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                          const ContactEntry& entry) {
  // The dismiss button has its own label here; the common Cancel would read like the cancelling of
  // the request itself.
  return confirm(o, tr(6, 75), with_name(tr(6, 76), relationships::entry_title(entry)), tr(6, 77), tr(6, 78),
                 [h, action = relationships::cancel_request_action(entry)](const ov::OverlayHandles& handles,
                                                                           ov::OverlayId id) {
                   start_from_dialog(handles, id, h, action, tr(6, 75));
                 });
}

ov::OverlayId mute_confirm_open(const ov::OverlayHandles& o, const ContactsPageHandles& h, const ContactEntry& entry) {
  return confirm(o, tr(6, 29), with_name(tr(6, 73), relationships::entry_title(entry)), tr(1, 2), tr(6, 24),
                 [h, action = relationships::mute_subject_action(entry)](const ov::OverlayHandles& handles,
                                                                         ov::OverlayId id) {
                   start_from_dialog(handles, id, h, action, tr(6, 29));
                 });
}

ov::OverlayId block_dialog_open(const ov::OverlayHandles& o, const ContactsPageHandles& h, const ContactEntry& entry) {
  // Falls back to "user" when the entry has no third column or an empty one, so the block action
  // always gets a kind.
  const std::string kind =
      entry.texts.size() >= 3 && !entry.texts[2].empty() ? entry.texts[2] : std::string("user");
  SharedText subject = shared_text(relationships::relationship_subject_value(entry.texts));
  SharedText reason = shared_text("");
  ov::DialogBodyBuilder body = [kind, subject, reason](ov::DialogContext& ctx) -> ov::DialogRefresher {
    const qc::WidgetId root = ov::dialog_clear_content(ctx, ctx.controller, 10);
    // A value already in the cell when the body is built makes the field read-only, so the named
    // subject cannot be altered. An empty one leaves the field open for typing.
    const bool known = !blank(read(subject));
    add_field(ctx, root, subject, subject_value_placeholder(kind), known);
    add_field(ctx, root, reason, tr(6, 21));
    return {};
  };
  return form_dialog(o, tr(6, 28), tr(6, 7), 260, 560, std::move(body),
                     [h, kind, subject, reason](const ov::OverlayHandles& handles, ov::OverlayId id) {
                       const std::string value = read(subject);
                       // The blank test only decides whether to go on; the value is passed to the
                       // action as typed, without trimming. The reason is optional and may be
                       // empty.
                       if (blank(value)) {
                         notice(handles, tr(6, 28), tr(6, 38));
                         return;
                       }
                       start_from_dialog(handles, id, h, relationships::block_subject_action(kind, value, read(reason)),
                                         tr(6, 28));
                     });
}

ov::OverlayId contact_editor_open(const ov::OverlayHandles& o, const ContactsPageHandles& h, const ContactEntry& entry) {
  const relationships::ContactEditorTexts initial = relationships::contact_editor_texts(entry);
  // Chooses only the hint in the value field. The saved kind comes from `initial.kind` in the
  // confirm handler, so changing this line does not change what is stored.
  const std::string editor_kind = column(entry.texts, 2) == "external_phone" ? "external_phone" : "external_email";
  SharedText value = shared_text(initial.value);
  SharedText name = shared_text(initial.display_name);
  SharedText tags = shared_text(initial.tags_json);
  SharedText notes = shared_text(initial.notes);
  ov::DialogBodyBuilder body = [editor_kind, value, name, tags, notes](ov::DialogContext& ctx) -> ov::DialogRefresher {
    const qc::WidgetId root = ov::dialog_clear_content(ctx, ctx.controller, 10);
    add_field(ctx, root, value, subject_value_placeholder(editor_kind));
    add_field(ctx, root, name, tr(6, 19));
    add_field(ctx, root, tags, tr(6, 36));
    // The only field over several lines, hence 96 high where the others are 40.
    add_field(ctx, root, notes, tr(6, 20), false, true);
    return {};
  };
  return form_dialog(o, tr(6, 34), tr(1, 3), 260, 620, std::move(body),
                     [h, kind = initial.kind, value, name, tags, notes](const ov::OverlayHandles& handles,
                                                                        ov::OverlayId id) {
                       // Filled by position: kind, value, name, notes, tags. Notes come before
                       // tags here, although the fields on screen run the other way round;
                       // swapping the two would compile, as both are strings.
                       relationships::ContactEditorTexts t{kind, read(value), read(name), read(notes), read(tags)};
                       // A message means the texts were not accepted. It is shown over the editor,
                       // which stays open with all four fields as typed, and no action is started.
                       if (std::optional<std::string> message = relationships::contact_editor_check(t)) {
                         notice(handles, tr(6, 37), *message);
                         return;
                       }
                       start_from_dialog(handles, id, h,
                                         relationships::upsert_contact_action(t.kind, t.value, t.display_name, t.notes,
                                                                              t.tags_json),
                                         tr(6, 37));
                     });
}

ov::OverlayId open_request_contact_dialog(const ov::OverlayHandles& o, const ContactsPageHandles& h) {
  SharedText address = shared_text("");
  ov::DialogBodyBuilder body = [address](ov::DialogContext& ctx) -> ov::DialogRefresher {
    const qc::WidgetId root = ov::dialog_clear_content(ctx, ctx.controller, 10);
    const appthemes::ThemeSnapshot theme = appthemes::current_theme();
    // Lines of 20 in a child 40 high leave room for two lines. A longer text or a narrower dialog
    // needs a larger height below.
    auto intro = std::make_unique<QuorrelText>(tr(6, 93));
    intro->font_size = 14;
    intro->line_height = 20;
    intro->wrap = 3;
    intro->colour = theme.text.word;
    (void)ov::dialog_add_child(ctx, ctx.controller, root, std::move(intro), 40.0f);
    add_field(ctx, root, address, tr(2, 3));
    return {};
  };
  return form_dialog(o, tr(6, 14), tr(6, 16), 260, 560, std::move(body),
                     [h, address](const ov::OverlayHandles& handles, ov::OverlayId id) {
                       const std::string typed = read(address);
                       // Catches an empty address before any action is built; everything else
                       // typed is handed to `request_contact_action` unchanged.
                       if (blank(typed)) {
                         notice(handles, tr(6, 14), tr(6, 30));
                         return;
                       }
                       start_from_dialog(handles, id, h, relationships::request_contact_action(typed), tr(6, 14));
                     },
                     // The intro breaks into two even lines.
                     380);
}

ov::OverlayId search_dialog_open(const ov::OverlayHandles& o, const ContactsPageHandles& h) {
  // The field starts with the page's current query. It is copied in an inner block so that the
  // page state's lock is released before the dialog is opened.
  std::string query;
  {
    std::lock_guard guard(h.page->state->lock);
    query = h.page->state->value.query;
  }
  SharedText field = shared_text(std::move(query));
  ov::DialogBodyBuilder body = [field](ov::DialogContext& ctx) -> ov::DialogRefresher {
    const qc::WidgetId root = ov::dialog_clear_content(ctx, ctx.controller, 8);
    add_field(ctx, root, field, tr(6, 18));
    return {};
  };
  return form_dialog(o, tr(6, 17), tr(1, 9), 280, 560, std::move(body),
                     [h, field](const ov::OverlayHandles& handles, ov::OverlayId id) {
                       // Stored in every case; loaded when the slot is free
                       // (a running task keeps it for the next load).
                       const std::optional<zrcore::SessionCredentials> session =
                           h.session ? h.session() : std::nullopt;
                       (void)relationships::contacts_search(*h.page, session, read(field));
                       // Unlike the other forms, this one closes whatever the search answered and
                       // shows no notice. There is no blank test either, so an empty query is
                       // passed on like any other.
                       ov::overlay_close(handles, id);
                     });
}

}  // namespace daxo_app_shared::shell
