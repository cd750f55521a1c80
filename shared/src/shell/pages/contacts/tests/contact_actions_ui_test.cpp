/*
 * Mounts the contacts section on a bare controller, clicks its widgets at their laid-out positions
 * and compares the overlays, page state and shell commands that follow. Opening a dialog or menu
 * just puts a command in the overlay runtime; a later frame pass turns it into an entry of the
 * overlay stack. A test therefore reads queued() before it calls inputs(), press() or stack_len(),
 * which all run that pass and so empty the queue. Section holds the controller, page, handles and
 * service that these helpers share. The peer profile target lives outside it, in the client state,
 * and outlasts a single click.
 */
#include "shell/pages/contacts/contact_actions_ui.hpp"

#include <gtest/gtest.h>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/chrome/chrome.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "shell/pages/contacts_section.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include <cmath>

namespace daxo_app_shared::shell {
namespace {

namespace qw = daxo::quorrel_widgets;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_list_view::QuorrelListView;

// Columns are found by position, counted from 0, and a short list leaves the later ones absent
// rather than empty. The tests below use 2 for the kind, 3 for "kind:value", 4 for the user UUID,
// 5 for the e-mail, 6 for the phone number, 7 for a name or reason, 9 and 10 for the blocked and
// muted states, 14 for the note and 15 for the tags.
ContactEntry entry_with(std::vector<std::string> texts) {
  ContactEntry e;
  e.texts = std::move(texts);
  return e;
}

// The contacts section with the program's service over a page holding
// `snapshot`, laid out in a 700 by 800 window, its overlays a runtime of its
// own.
struct Section {
  // The snapshot is stored before the section is mounted, and the handles are filled before the
  // service is made from them. A test that changes `handles` afterwards makes the service again,
  // and mounts again if it goes on to use the rows.
  explicit Section(RelationshipsSnapshot snapshot) {
    page = std::make_shared<relationships::ContactsPage>();
    {
      std::lock_guard guard(page->state->lock);
      page->state->value.snapshot = std::make_shared<const RelationshipsSnapshot>(std::move(snapshot));
      // Snapshot and revision are written under one lock, so a reader that takes it sees the two
      // together. A test that swaps the snapshot raises the revision as well.
      page->state->value.revision = 1;
    }
    overlays = ov::app_runtime_new();
    handles.page = page;
    // Held weakly, as the program's view slot does: the runtime's menus and
    // dialogs hold these handles, so a strong copy here would keep the
    // runtime alive through itself.
    handles.overlays = [runtime = std::weak_ptr(overlays.runtime), selection = std::weak_ptr(overlays.selection),
                        completions = std::weak_ptr(overlays.completions),
                        dismissals = std::weak_ptr(overlays.dismissals),
                        published = std::weak_ptr(overlays.published)]() -> std::optional<ov::OverlayHandles> {
      // The runtime alone decides whether there are handles: once it is gone the provider gives
      // nothing, whatever the other four pointers still hold.
      ov::OverlayHandles o{runtime.lock(), selection.lock(), completions.lock(), dismissals.lock(), published.lock()};
      if (!o.runtime) return std::nullopt;
      return o;
    };
    // No session by default, so a row action that needs one ends in a notice and no task starts.
    // Tests that must get past that check put their own provider here.
    handles.session = [] { return std::optional<zrcore::SessionCredentials>(); };
    service = make_contacts_service(handles);
    // The root covers the whole window: frames are a centre and a size in units where the window
    // is 2 wide and 2 high. One unit is thus 350 pixels across and 400 down, the factors the size
    // checks multiply by.
    root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                        std::make_unique<qc::testing::TestWidget>("root"));
    widgets = mount_contacts_section(c, root, cells, service, AppLanguage::En, false);
    frame();
  }
  // One frame: the section brings its widgets up to date, layout runs if that left it dirty, then
  // the scene is composed. Call it after changing page state, before looking for buttons or
  // clicking.
  void frame() {
    contacts_section_frame(c, widgets, cells, service.get(), AppLanguage::En, PixelRect{0, 0, 700, 800}, {700, 800});
    if (c.needs_layout) qc::controller_flush_layout(c);
    qc::controller_scene_compose(c);
  }
  void tab(std::uint8_t t) {
    auto* view = dynamic_cast<qw::quorrel_tab_view::QuorrelTabView*>(c.node(widgets.tabs)->widget.get());
    {
      // The mutable borrow ends with this block, before frame() works on the same view.
      auto st = view->state.borrow_mut();
      st->current = t;
      st->relayout = true;
    }
    // The section keeps the selected tab in its own cell besides the view's state; setting just
    // one would leave the two disagreeing.
    cells.selected_tab->store(t);
    qc::controller_mark_layout_dirty(c, widgets.tabs);
    frame();
  }
  // The buttons under `list` labelled `label` ("" for icon buttons).
  std::vector<qc::WidgetId> buttons(qc::WidgetId under, const std::string& label) {
    // Walks the subtree with an explicit stack. Labels are compared exactly, so "" finds just the
    // buttons that have no label.
    std::vector<qc::WidgetId> out;
    std::vector<qc::WidgetId> todo{under};
    while (!todo.empty()) {
      const qc::WidgetId id = todo.back();
      todo.pop_back();
      const qc::WidgetNode* n = c.node(id);
      if (!n) continue;
      if (auto* b = dynamic_cast<QuorrelButton*>(n->widget.get()); b && b->label == label) out.push_back(id);
      // Children are pushed last to first, so the first child is popped first and the result is in
      // tree order. The long-list test relies on this when it takes rows[0] as the top row and
      // rows.back() as the bottom one.
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(*it);
    }
    return out;
  }
  // Clicks the centre of the widget's frame. The events carry a point and not the id, so this also
  // tests that the widget can be reached there. False when the widget has no frame or nothing took
  // the click.
  bool tap(qc::WidgetId id) {
    const std::optional<qc::LayoutRect> f = qc::controller_widget_frame(c, id);
    return f && click(f->center);
  }
  // As the window runs a click: the press, its release, then the tap.
  bool click(qc::Vec2 p) {
    qc::controller_dispatch_pointer_down(c, p, 0);
    // A release that a widget handles ends the click here; the tap is tried just for one that
    // nobody took, so a click is not acted on twice.
    if (qc::controller_dispatch_mouse_up(c, p, 0)) return true;
    return qc::controller_dispatch_release_tap(c, p);
  }

  // Declared first and so destroyed last: the page, overlays, handles and service go while the
  // controller still exists. The size must match the 700 by 800 given in frame().
  qc::Controller c{qc::ViewportMetrics{700, 800, 1}};
  std::shared_ptr<relationships::ContactsPage> page;
  ov::OverlayHandles overlays;
  ContactsPageHandles handles;
  std::shared_ptr<ContactsService> service;
  ContactsSectionCells cells;
  ContactsSectionWidgets widgets;
  qc::WidgetId root = 0;
};


// What the overlay runtime was asked to open, in order, before its pass.
struct Opened {
  std::string title;  // a dialog's
  std::string message;
  std::vector<std::string> labels;  // its buttons, or a menu's rows
  float width = 0, height = 0;  // a menu's
  // Comes last so that the dialog cases can leave the size and this flag out of their braces.
  bool menu = false;
};
// Reads the commands without taking them out, so calling it twice gives the same answer. Commands
// of other kinds, such as closing, are passed over.
std::vector<Opened> queued(const ov::OverlayHandles& o) {
  std::vector<Opened> out;
  std::lock_guard guard(o.runtime->m);
  for (const ov::OverlayCommand& command : o.runtime->rt.commands) {
    if (const auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&command)) {
      Opened d;
      d.title = (*open)->options.title;
      // Content that is not plain text leaves the message empty, which is why the "Edit Contact"
      // case expects "".
      if (const auto* text = std::get_if<std::string>(&(*open)->options.content)) d.message = *text;
      // std::get throws when the label is of another type, so an unexpected button fails the test
      // and is not silently left out. The menu rows below are read the same way.
      for (const ov::DialogButtonSpec& b : (*open)->options.buttons) d.labels.push_back(std::get<std::string>(b.label));
      out.push_back(std::move(d));
    } else if (const auto* menu = std::get_if<std::unique_ptr<ov::OpenMenuCommand>>(&command)) {
      Opened m;
      m.menu = true;
      m.width = (*menu)->spec.placement.size.w;
      m.height = (*menu)->spec.placement.size.h;
      for (const ov::MenuItem& item : (*menu)->menu.items) m.labels.push_back(std::get<ov::MenuActionRow>(item).label);
      out.push_back(std::move(m));
    }
  }
  return out;
}

// One row of each kind, so each button label the row test looks for occurs exactly once on its
// tab. Adding a row here breaks that count.
RelationshipsSnapshot demo() {
  RelationshipsSnapshot s;
  AcceptedContact a;
  a.texts = {"u-1", "Ann", "@ann"};
  s.accepted.push_back(a);
  s.accepted_total = 1;
  s.incoming.push_back(entry_with({"r1", "", "user", "user:u-7", "u-7"}));
  s.outgoing.push_back(entry_with({"r2", "", "email", "email:sam@x", "", "sam@x"}));
  s.saved.push_back(entry_with({"s1", "", "external_email", "external_email:s@x", "", "s@x"}));
  s.saved_total = 1;
  // Both column 9 ("blocked") and column 10 ("muted") are set, so this row's menu offers both
  // "Unblock" and "Unmute".
  s.relationships.push_back(
      entry_with({"b1", "", "user", "user:u-8", "u-8", "", "", "Spam", "none", "blocked", "muted", "0"}));
  return s;
}

TEST(ContactRowsUi, EveryRowButtonOpensItsDialogOrMenu) {
  const float h = appthemes::current_theme().control_height;
  struct Case {
    std::uint8_t tab;
    std::string button;
    Opened expected;
  };
  // Cancel, Edit and Remove open without a session because they ask first and start nothing yet.
  // The last menu height is written out instead of calling contact_menu_height, as a check on it:
  // two rows, one gap of 6 and 24 of padding give 2h + 30, or 110 for a row height of 40.
  const Case cases[] = {
      // Without a session the row actions are refused in their notice.
      {1, "Accept", {"Accept Contact Request", "Contacts require a ready signed-in session.", {"Close"}}},
      {1, "Decline", {"Decline Contact Request", "Contacts require a ready signed-in session.", {"Close"}}},
      {1, "Cancel", {"Cancel Contact Request", "Cancel the contact request to sam@x?", {"Keep Request", "Cancel Request"}}},
      {0, "Edit", {"Edit Contact", "", {"Cancel", "Save"}}},
      {0, "Remove", {"Remove Contact", "Remove s@x from contacts?", {"Cancel", "Remove"}}},
      // The "more" buttons: an accepted contact's menu, a safety entry's.
      {0, "", {"", "", {"Remove Contact", "Block Contact", "Mute Contact"}, 204, contact_menu_height(3, h), true}},
      {2, "", {"", "", {"Unblock", "Unmute"}, 204, 2 * std::max(h, 1.0f) + 30, true}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.button);
    // A new Section for each case keeps the queue to the one command the press adds.
    Section s(demo());
    s.tab(k.tab);
    const auto found = s.buttons(s.widgets.lists[k.tab], k.button);
    ASSERT_EQ(found.size(), 1u);
    // Every row button is 78 by 30 (the "more" buttons 30 by 30).
    const qc::LayoutRect f = *qc::controller_widget_frame(s.c, found[0]);
    // Turns units into pixels: a 78 pixel button has a width of about 0.223, and 0.223 * 350 is
    // 78.
    EXPECT_NEAR(f.size.x * 350, k.button.empty() ? 30 : 78, 0.5);
    EXPECT_NEAR(f.size.y * 400, 30, 0.5);
    ASSERT_TRUE(s.tap(found[0]));
    const std::vector<Opened> opened = queued(s.overlays);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, k.expected.title);
    EXPECT_EQ(opened[0].message, k.expected.message);
    EXPECT_EQ(opened[0].labels, k.expected.labels);
    EXPECT_EQ(opened[0].menu, k.expected.menu);
    if (k.expected.menu) {
      EXPECT_FLOAT_EQ(opened[0].width, 204);
      EXPECT_FLOAT_EQ(opened[0].height, k.expected.height);
    }
  }
}

TEST(ContactRowsUi, SafetyMenusOfferOnlyExactStates) {
  Section s(demo());
  // The anchor's widget is never set, as if the "more" button were not mounted; the menu must open
  // all the same.
  const MenuAnchor anchor = std::make_shared<MenuAnchorCell>();
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> items;
  };
  // The second case differs from a match by a capital letter and a leading space, which is enough
  // to offer nothing. The last has 2 columns, too few to be read at all.
  const Case cases[] = {
      {{"", "", "user", "user:x", "x", "", "", "", "", "blocked"}, {"Unblock"}},  // 10 columns: mute not read
      {{"", "", "user", "user:x", "x", "", "", "", "", "Blocked", " muted"}, {}},
      {{"", "", "user", "user:x", "x", "", "", "", "", "none", "muted"}, {"Unmute"}},
      {{"", ""}, {}},
  };
  for (const Case& k : cases) {
    const ov::OverlayId id = open_safety_actions_menu(s.overlays, s.handles, entry_with(k.texts), anchor);
    const std::vector<Opened> opened = queued(s.overlays);
    // An id of 0 stands for "no menu", so it has to go with an empty item list and with nothing
    // else.
    EXPECT_EQ(id != 0, !k.items.empty());
    if (!k.items.empty()) {
      ASSERT_FALSE(opened.empty());
      EXPECT_EQ(opened.back().labels, k.items);
      EXPECT_FLOAT_EQ(opened.back().height, contact_menu_height(1, appthemes::current_theme().control_height));
    }
    // Takes the opened menu off the queue, so the next case finds its own command there.
    ov::overlay_runtime_frame_pass(s.overlays, s.c);
  }
  // A 0 or NaN row height counts as 1.
  EXPECT_FLOAT_EQ(contact_menu_height(3, 0), 3 + 12 + 24);
  // Comparisons with NaN are false, so std::max(row_height, 1.0f) would hand the NaN back; this
  // case keeps the limit from being written that way round. Two rows of 1, one gap of 6 and 24 of
  // padding make 32.
  EXPECT_FLOAT_EQ(contact_menu_height(2, std::nanf("")), 2 + 6 + 24);
}

// The text inputs of the topmost overlay, in tree order (the order they
// were registered for focus).
std::vector<const qw::quorrel_text_input::QuorrelTextInput*> inputs(Section& s) {
  std::vector<const qw::quorrel_text_input::QuorrelTextInput*> out;
  // The pass mounts what was queued and the layout gives it frames. The pointers returned belong
  // to mounted widgets, so fetch them again after a dialog closes and another opens.
  ov::overlay_runtime_frame_pass(s.overlays, s.c);
  if (s.c.needs_layout) qc::controller_flush_layout(s.c);
  std::lock_guard guard(s.overlays.runtime->m);
  // No open overlay gives an empty list, just as a dialog without fields does.
  if (s.overlays.runtime->rt.stack.empty()) return out;
  std::vector<qc::WidgetId> todo{s.overlays.runtime->rt.stack.back().surface};
  while (!todo.empty()) {
    const qc::WidgetId id = todo.back();
    todo.pop_back();
    const qc::WidgetNode* n = s.c.node(id);
    if (!n) continue;
    if (auto* t = dynamic_cast<const qw::quorrel_text_input::QuorrelTextInput*>(n->widget.get())) out.push_back(t);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(*it);
  }
  return out;
}

// Replaces the field's text as typing does (its change handler is told).
void type(const qw::quorrel_text_input::QuorrelTextInput* field, std::string_view text) {
  auto* input = const_cast<qw::quorrel_text_input::QuorrelTextInput*>(field);
  // insert_text adds to what the field already holds, so the field is emptied first.
  input->set_text_value("");
  input->insert_text(text);
}

std::size_t stack_len(Section& s) {
  // Runs the pass first, so overlays queued a moment ago count as open and closed ones no longer
  // do. Read queued() before this, since nothing is left in the queue afterwards.
  ov::overlay_runtime_frame_pass(s.overlays, s.c);
  std::lock_guard guard(s.overlays.runtime->m);
  return s.overlays.runtime->rt.stack.size();
}

TEST(ContactDialogsUi, FieldsPlaceholdersAndTheReadOnlyRule) {
  struct Field {
    std::string text, placeholder;
    bool read_only = false;
    bool multiline = false;
  };
  // The editor takes its fields from columns 6, 7, 15 and 14, in that order. The spaces around the
  // tags must come through unchanged.
  ContactEntry phone = entry_with({"s", "", "external_phone", "x", "", "", "+1 5", "Pat", "", "", "", "", "", "",
                                   "note", " [\"a\"] "});
  ContactEntry known = entry_with({"", "", "user", "user:u-8", "u-8"});
  // With no kind, the part of column 3 after the colon is still shown: "email:x" gives "x". The
  // placeholder is then the one for a user, whatever the prefix says.
  ContactEntry no_kind = entry_with({"", "", "", "email:x"});
  struct Case {
    std::string name;
    std::function<ov::OverlayId(const ov::OverlayHandles&, const ContactsPageHandles&)> open;
    std::vector<Field> fields;
  };
  const Case cases[] = {
      {"editor",
       [&](auto& o, auto& h) { return contact_editor_open(o, h, phone); },
       {{"+1 5", "Phone number"}, {"Pat", "Display name"}, {" [\"a\"] ", "Tags JSON, e.g. []"},
        {"note", "Notes", false, true}}},
      {"block a contact",
       [&](auto& o, auto& h) { return block_dialog_open(o, h, known); },
       {{"u-8", "User UUID", true}, {"", "Reason"}}},
      {"block a typed user",
       [&](auto& o, auto& h) { return block_dialog_open(o, h, typed_block_subject()); },
       {{"", "User UUID", false}, {"", "Reason"}}},
      {"block without a kind",
       [&](auto& o, auto& h) { return block_dialog_open(o, h, no_kind); },
       {{"x", "User UUID", true}, {"", "Reason"}}},
      {"request", [&](auto& o, auto& h) { return open_request_contact_dialog(o, h); }, {{"", "E-mail"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section s(demo());
    (void)k.open(s.overlays, s.handles);
    const auto found = inputs(s);
    ASSERT_EQ(found.size(), k.fields.size());
    // Fields are compared by index, so their order in the dialog, which is also their focus order,
    // is part of what is checked.
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i]->text_value(), k.fields[i].text) << i;
      EXPECT_EQ(found[i]->placeholder, k.fields[i].placeholder) << i;
      EXPECT_EQ(found[i]->read_only, k.fields[i].read_only) << i;
      EXPECT_EQ(found[i]->multiline, k.fields[i].multiline) << i;
    }
  }
  EXPECT_EQ(subject_value_placeholder("phone"), "Phone number");
  EXPECT_EQ(subject_value_placeholder("User"), "Email address");  // exact
}

// The confirming button of the topmost dialog, pressed.
void press(Section& s, const std::string& label) {
  // The button needs a frame before it can be clicked, hence the pass and the layout. An overlay
  // must be open, because the top of the stack is read unchecked below.
  ov::overlay_runtime_frame_pass(s.overlays, s.c);
  if (s.c.needs_layout) qc::controller_flush_layout(s.c);
  qc::WidgetId surface = 0;
  {
    // The lock is let go before the tap, since the button's handler may queue another overlay on
    // this runtime.
    std::lock_guard guard(s.overlays.runtime->m);
    surface = s.overlays.runtime->rt.stack.back().surface;
  }
  const auto found = s.buttons(surface, label);
  // A failed ASSERT leaves this helper but not the test that called it, which carries on with its
  // own checks.
  ASSERT_EQ(found.size(), 1u) << label;
  ASSERT_TRUE(s.tap(found[0]));
}

TEST(ContactDialogsUi, ARefusalOpensOverTheDialogWhichKeepsWhatWasTyped) {
  struct Case {
    std::string name;
    std::function<void(Section&)> open;
    std::string confirm;
    std::string notice_title;
  };
  // The notice has a title of its own, which need not be the dialog's: "Edit Contact" is refused
  // under "Contact".
  const Case cases[] = {
      {"block", [](Section& s) { (void)block_dialog_open(s.overlays, s.handles, typed_block_subject()); }, "Block",
       "Block Contact"},
      {"request", [](Section& s) { (void)open_request_contact_dialog(s.overlays, s.handles); }, "Submit",
       "Request Contact"},
      {"editor", [](Section& s) { (void)contact_editor_open(s.overlays, s.handles, demo().saved[0]); }, "Save",
       "Contact"},
      {"mute", [](Section& s) { (void)mute_confirm_open(s.overlays, s.handles, demo().relationships[0]); }, "Mute",
       "Mute Contact"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section s(demo());
    // Another contacts task holds the slot.
    s.handles.session = [] { return std::optional<zrcore::SessionCredentials>(zrcore::SessionCredentials{}); };
    s.service = make_contacts_service(s.handles);
    {
      std::lock_guard guard(s.page->slot->lock);
      // Set by hand with no task behind it, so nothing can finish and free the slot during the
      // test.
      s.page->slot->in_flight = true;
    }
    k.open(s);
    const auto fields = inputs(s);
    // Fills the first field of the block and request dialogs, as a blank one would be refused for
    // that reason instead. The editor already shows s@x, and the mute confirmation has no fields.
    if (!fields.empty() && fields[0]->text_value().empty()) type(fields[0], "typed@x.example");
    ASSERT_EQ(stack_len(s), 1u);
    press(s, k.confirm);
    // Read before stack_len(), whose pass would move the notice from the queue to the stack.
    const std::vector<Opened> opened = queued(s.overlays);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, k.notice_title);
    EXPECT_EQ(opened[0].message, "task already in progress");
    ASSERT_EQ(stack_len(s), 2u);  // the notice over the dialog
    {
      std::lock_guard guard(s.page->slot->lock);
      // A refused start must leave the slot to the task that holds it: neither released nor marked
      // completed.
      EXPECT_TRUE(s.page->slot->in_flight);
      EXPECT_FALSE(s.page->slot->completed);
    }
    // The dialog under the notice keeps what was typed.
    if (!fields.empty()) {
      EXPECT_FALSE(fields[0]->text_value().empty());
    }
  }
}

TEST(ContactDialogsUi, ChecksFailBeforeAnythingStarts) {
  Section s(demo());
  (void)block_dialog_open(s.overlays, s.handles, typed_block_subject());
  auto fields = inputs(s);
  ASSERT_EQ(fields.size(), 2u);
  // Spaces and tabs count as blank. This Section has no session either, so getting the "required"
  // text shows that the field is checked before the session.
  type(fields[0], " \t");
  press(s, "Block");
  std::vector<Opened> opened = queued(s.overlays);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "Block Contact");
  EXPECT_EQ(opened[0].message, "Subject identifier is required.");
  EXPECT_EQ(stack_len(s), 2u);
  EXPECT_FALSE(s.page->slot->busy());
}

TEST(ContactDialogsUi, SearchStoresTheTrimmedQueryAndCloses) {
  Section s(demo());
  {
    std::lock_guard guard(s.page->state->lock);
    // Stored before the dialog opens, because the field starts out with the current query.
    s.page->state->value.query = "ann";
  }
  (void)search_dialog_open(s.overlays, s.handles);
  auto fields = inputs(s);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]->text_value(), "ann");
  EXPECT_EQ(fields[0]->placeholder, "Name, username, email or phone");
  // Cancel keeps the query.
  type(fields[0], "zed");
  press(s, "Cancel");
  EXPECT_EQ(stack_len(s), 0u);
  EXPECT_EQ(s.page->state->value.query, "ann");
  (void)search_dialog_open(s.overlays, s.handles);
  // Fetched again: the earlier pointers belonged to the dialog that Cancel closed.
  fields = inputs(s);
  // Ends in a no-break space, so trimming has to handle more than ASCII blanks to arrive at "bo".
  type(fields[0], "  bo \u00a0");
  press(s, "Search");
  EXPECT_EQ(stack_len(s), 0u);  // no session: stored, nothing loaded, closed
  EXPECT_EQ(s.page->state->value.query, "bo");
  EXPECT_FALSE(s.page->slot->busy());
}

TEST(ContactRowsUi, ATapOnAContactRowOpensItsPeerProfile) {
  // Enough rows for the list to scroll.
  RelationshipsSnapshot many = demo();
  // Starts at 2 because demo() already holds u-1; 28 more make 29 contacts.
  for (int i = 2; i < 30; ++i) {
    AcceptedContact a;
    a.texts = {"u-" + std::to_string(i), "Contact " + std::to_string(i), ""};
    many.accepted.push_back(a);
  }
  many.accepted_total = many.accepted.size();
  Section s(many);
  s.handles.shell = shell_state_new();
  // The shell was set after Section made its service, so the service and the mounted rows are made
  // again from the new handles.
  s.service = make_contacts_service(s.handles);
  s.widgets = mount_contacts_section(s.c, s.root, s.cells, s.service, AppLanguage::En, false);
  s.frame();
  const auto more = s.buttons(s.widgets.lists[0], "");
  ASSERT_GE(more.size(), 1u);
  // The click area covers the row's picture height.
  bool found_area = false;
  // The click area has no label to look for, so ids are tried upwards until the first clickbox
  // turns up. The upper bound just ends the search if there is none.
  for (qc::WidgetId id = 1; id < 100000 && !found_area; ++id) {
    const qc::WidgetNode* n = s.c.node(id);
    if (!n || !dynamic_cast<const qw::quorrel_clickbox::QuorrelClickbox*>(n->widget.get())) continue;
    found_area = true;
    EXPECT_NEAR(qc::controller_widget_frame(s.c, id)->size.y * 400, 56, 0.5);
  }
  EXPECT_TRUE(found_area);
  // Left of the "more" button, over the name.
  qc::LayoutRect f = *qc::controller_widget_frame(s.c, more[0]);
  // A step of 1.0 is half the window, 350 pixels, which lands well inside the row and away from
  // the button at its right end.
  s.click({f.center.x - 1.0f, f.center.y});
  EXPECT_EQ(take_shell_commands(s.handles.shell).size(), 1u);
  ClientStateLock client = lock_client_state();
  ASSERT_TRUE(client->pending_peer_profile_target);
  EXPECT_EQ(client->pending_peer_profile_target->user_uuid, "u-1");
}

// The peer a click left of the "more" button `more` asks for.
std::string clicked_peer(Section& s, qc::WidgetId more) {
  const qc::LayoutRect f = *qc::controller_widget_frame(s.c, more);
  s.click({f.center.x - 1.0f, f.center.y});
  // Anything but exactly one command gives "", so a click that missed is not mistaken for the
  // target an earlier click left behind. The client lock is taken after the click, because opening
  // a profile needs it too.
  if (take_shell_commands(s.handles.shell).size() != 1) return "";
  ClientStateLock client = lock_client_state();
  return client->pending_peer_profile_target ? client->pending_peer_profile_target->user_uuid : "";
}

TEST(ContactRowsUi, AListOfThousandsMountsOnlyTheRowsInView) {
  RelationshipsSnapshot many;
  for (int i = 0; i < 5000; ++i) {
    AcceptedContact a;
    a.texts = {"u-" + std::to_string(i), "Contact " + std::to_string(i), ""};
    many.accepted.push_back(a);
  }
  // More than the 5,000 contacts held, as when further pages remain. The list's length must follow
  // the rows it has, so its end is still u-4999.
  many.accepted_total = 9000;
  many.saved.push_back(entry_with({"s1", "", "external_email", "external_email:s@x", "", "s@x"}));
  many.saved_total = 1;
  Section s(many);
  s.handles.shell = shell_state_new();
  s.service = make_contacts_service(s.handles);
  s.widgets = mount_contacts_section(s.c, s.root, s.cells, s.service, AppLanguage::En, false);
  s.frame();
  const qc::WidgetId list = s.widgets.lists[0];
  // 800 pixels show about ten rows of 80: a window of them is mounted, not
  // 5,000, yet the list scrolls over all of them.
  auto rows = s.buttons(list, "");
  // 800 / 80 is 10 rows. The lower bound allows for space taken by other parts of the section, the
  // upper one for rows mounted just outside the view.
  EXPECT_GE(rows.size(), 9u);
  EXPECT_LE(rows.size(), 30u);
  auto* view = widget_as<QuorrelListView>(s.c, list);
  ASSERT_NE(view, nullptr);
  EXPECT_GT(view->scroll_axis.maximum, 5000 * 80 - 800);
  EXPECT_EQ(clicked_peer(s, rows[0]), "u-0");
  // At the end: the saved contact under its heading, the last accepted
  // contact above them, and still only a window mounted.
  (void)qc::controller_scroll_by(s.c, list, view->scroll_axis.maximum);
  // Several frames, so the mounted rows can catch up with the new scroll position.
  for (int i = 0; i < 3; ++i) s.frame();
  rows = s.buttons(list, "");
  EXPECT_LE(rows.size(), 30u);
  ASSERT_FALSE(rows.empty());
  // Saved rows have labelled buttons and no "more" button, so the last unlabelled one belongs to
  // the last accepted contact.
  EXPECT_EQ(clicked_peer(s, rows.back()), "u-4999");
  EXPECT_EQ(s.buttons(list, "Edit").size(), 1u);
  // A search's first page replaces the lists while scrolled far down: the
  // list shows that page's rows, in range, and its end is the page's end.
  RelationshipsSnapshot found = many;
  found.accepted.resize(50);
  found.accepted_total = 50;
  found.query = "contact";
  {
    std::lock_guard guard(s.page->state->lock);
    s.page->state->value.snapshot = std::make_shared<const RelationshipsSnapshot>(found);
    // Changed under the same lock as the snapshot, so the section cannot pair the new lists with
    // the old number.
    s.page->state->value.revision += 1;
  }
  for (int i = 0; i < 3; ++i) s.frame();
  // 50 accepted contacts, one heading and one saved contact are 52 rows of at most 80, or 4160
  // pixels; the scroll range is less by the height in view.
  EXPECT_LT(view->scroll_axis.maximum, 52 * 80);
  rows = s.buttons(list, "");
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.size(), 30u);
  EXPECT_EQ(clicked_peer(s, rows.back()), "u-49");
}

TEST(ContactRowsUi, AClickStoresThePeerTargetAndAsksForThePeerPage) {
  ShellHandle shell = shell_state_new();
  AcceptedContact a;
  // Columns 0, 1 and 10 carry spaces that must be gone from the stored target.
  a.texts = {" u-1 ", " Ann ", "@ann", "https://m/p", "", "", "", "", "", "", " tok "};
  peer_profile_open(a, shell);
  {
    // The block gives the client lock back before peer_profile_open is called again, which takes
    // it itself.
    ClientStateLock client = lock_client_state();
    ASSERT_TRUE(client->pending_peer_profile_target);
    EXPECT_EQ(*client->pending_peer_profile_target,
              (PeerProfileTarget{"u-1", "Ann", "@ann", "https://m/p", "tok", "x-tovra-token"}));
  }
  ShellCommandRing commands = take_shell_commands(shell);
  ASSERT_EQ(commands.size(), 1u);
  const ShellCommand navigate = *commands.pop_front();
  EXPECT_EQ(navigate.kind, ShellCommandKind::NavigateTo);
  EXPECT_EQ(navigate.byte, static_cast<std::uint8_t>(ShellPage::PeerProfile));
  // A blank user UUID opens nothing and keeps the stored target.
  a.texts[0] = "   ";
  // A different name, so that a target stored in spite of the blank UUID would show in the last
  // check.
  a.texts[1] = "Other";
  peer_profile_open(a, shell);
  EXPECT_TRUE(take_shell_commands(shell).empty());
  ClientStateLock client = lock_client_state();
  EXPECT_EQ(client->pending_peer_profile_target->display_name, "Ann");
}

}  // namespace
}  // namespace daxo_app_shared::shell
