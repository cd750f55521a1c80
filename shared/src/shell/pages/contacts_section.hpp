// The contacts page's section: a tab view with the Contacts, Requests and
// Safety tabs, each a header row (counted title and buttons) over a list.
//
// The relationship data, its loading, the row widgets and the contact
// dialogs belong to the contacts service (`ContactsService`); the section
// turns its snapshot into titles and row items, rebuilds a list only when
// the key of its rows changes, and asks for the next page of contacts when
// the Contacts list is scrolled near its end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/relationships/client/relationship_records.hpp"
#include "core/relationships/contacts_page/contacts_page.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/pages/contacts/contact_actions_ui.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// The relationship records are the contacts module's.
using relationships::AcceptedContact;
using relationships::ContactEntry;
using relationships::RelationshipsSnapshot;

// One row of a contacts list, as the service's row builder takes it.
struct ContactsInfoRow {
  std::string text;
  friend bool operator==(const ContactsInfoRow&, const ContactsInfoRow&) = default;
};
struct ContactsHeaderRow {
  std::string text;
  friend bool operator==(const ContactsHeaderRow&, const ContactsHeaderRow&) = default;
};
struct ContactsRequestRow {
  ContactEntry entry;
  bool incoming = false;
  friend bool operator==(const ContactsRequestRow&, const ContactsRequestRow&) = default;
};
struct ContactsSavedRow {
  ContactEntry entry;
  friend bool operator==(const ContactsSavedRow&, const ContactsSavedRow&) = default;
};
struct ContactsSafetyRow {
  ContactEntry entry;
  friend bool operator==(const ContactsSafetyRow&, const ContactsSafetyRow&) = default;
};
using ContactsRowItem =
    std::variant<ContactsInfoRow, ContactsHeaderRow, AcceptedContact, ContactsSavedRow, ContactsRequestRow, ContactsSafetyRow>;
using ContactRow = ContactsRowItem;
// A list's rows, shared between the section and the rows it shows.
using ContactsRowItems = std::shared_ptr<const std::vector<ContactsRowItem>>;

// Set by a reload when it has finished (the list's pull-to-refresh waits on
// it).
using ContactsDoneMarker = std::shared_ptr<std::atomic<bool>>;

// What the page reads of and asks from the contacts service.
class ContactsService {
 public:
  virtual ~ContactsService() = default;
  // The loaded relationship lists, shared and never changed; none before
  // the first load.
  virtual std::shared_ptr<const RelationshipsSnapshot> relationships() = 0;
  // Changes whenever the loaded lists change (a load, a page, an edit), so
  // a frame can tell unchanged lists without copying them.
  virtual std::uint64_t relationships_revision() = 0;
  // A load is running, or its result has not been taken yet.
  virtual bool load_busy() = 0;
  // More accepted or saved contacts exist than are loaded, and their next
  // page has not been asked for.
  virtual bool more_to_load() = 0;
  // Starts loading the next page (nothing without a signed-in session).
  virtual void load_more() = 0;
  // Reloads the lists, carrying the loaded requests over unless
  // `reload_requests`; answers whether it started. `done` is set when it
  // ends.
  virtual bool reload(bool reload_requests, ContactsDoneMarker done) = 0;
  virtual void open_request_dialog() = 0;
  virtual void open_search_dialog() = 0;
  virtual void open_block_dialog() = 0;
  // Replaces the rows of `list` with widgets for `items` (logical width).
  // The program's service mounts only the rows in view (and a margin) and
  // builds the others as the list scrolls to them.
  virtual void build_rows(qc::Controller& c, qc::WidgetId list, ContactsRowItems items, float width) = 0;
};

// The keys the three lists were last built from, kept across view builds of
// one controller.
struct ContactsListCache {
  std::mutex lock;
  std::string contacts_key;
  std::string contacts_rows_key;
  std::string requests_key;
  std::string safety_key;
  float list_width = 0;
  // The tree the lists were built in: the controller's serial and the three
  // list views (a rebuilt view has new ones, its rows are gone).
  std::uint64_t controller_serial = 0;
  std::array<qc::WidgetId, 3> list_ids{};
  // What the titles and keys were last taken from: the service's revision,
  // the language and the three lists' widths.
  std::optional<std::uint64_t> seen_revision;
  AppLanguage seen_language = AppLanguage::En;
  std::array<float, 3> seen_widths{};
  // The lists the rows were last built from and each list's rows. Replaced
  // ones wait in `retired` for a frame with nothing else to do (or for the
  // next replacement), so the frame showing new lists does not also free
  // thousands of old contacts.
  std::shared_ptr<const RelationshipsSnapshot> shown;
  std::array<ContactsRowItems, 3> shown_items{};
  std::vector<std::shared_ptr<const void>> retired;
};

struct ContactsSectionCells {
  std::shared_ptr<ContactsListCache> cache = std::make_shared<ContactsListCache>();
  // The selected tab: 0 Contacts, 1 Requests, 2 Safety.
  std::shared_ptr<std::atomic<std::uint8_t>> selected_tab = std::make_shared<std::atomic<std::uint8_t>>(0);
};

struct ContactsSectionWidgets {
  qc::WidgetId column = 0;
  qc::WidgetId tabs = 0;
  std::array<qc::WidgetId, 3> titles{};
  std::array<qc::WidgetId, 3> lists{};
};

// The relationships counted as blocked or muted (the records' safety
// filter).
std::vector<ContactEntry> contacts_blocked_or_muted(const std::vector<ContactEntry>& relationships);
// The three counted tab titles.
std::array<std::string, 3> contacts_titles(const RelationshipsSnapshot& s, AppLanguage language);
// "contacts:" and the rows' signature of the accepted and saved contacts (the
// width is not part of it).
std::string contacts_list_key(const RelationshipsSnapshot& s);
// "requests:" / "safety:" with the rounded width and the rows' signatures.
std::string requests_list_key(const RelationshipsSnapshot& s, float width);
std::string safety_list_key(const std::vector<ContactEntry>& kept, float width);
std::vector<ContactsRowItem> contacts_row_items(const RelationshipsSnapshot& s, AppLanguage language);
std::vector<ContactsRowItem> requests_row_items(const RelationshipsSnapshot& s, AppLanguage language);
std::vector<ContactsRowItem> safety_row_items(const std::vector<ContactEntry>& kept, AppLanguage language);

// The rows' texts: a saved contact's "{kind} · {value}\n{notes}" (or
// without the notes), a request's "{Incoming|Outgoing}\n{description}", a
// safety row's "{badges}\n{description}"; the description names the
// subject, the three states and, when given, the notes and the tags.
std::string contacts_entry_description(const ContactEntry& e, AppLanguage language);
std::string contacts_saved_text(const ContactEntry& e, AppLanguage language);
std::string contacts_request_text(const ContactEntry& e, bool incoming, AppLanguage language);
std::string contacts_safety_text(const ContactEntry& e, AppLanguage language);
// Row heights (logical pixels) from the text measured at the display scale
// in quarter pixels: saved and request rows with `buttons` buttons, safety
// rows.
float contacts_entry_row_height(std::string_view text, std::size_t buttons, float width, float scale);
float contacts_safety_row_height(std::string_view text, float width, float scale);

// The program's contacts service over the contacts module's page: its
// snapshot and revision, paging, the reloads, the rows (accepted contacts
// with their pictures decoded to 160 pixels, each picture decoded once per
// shared buffer) with their actions, and the Request, Search and Block
// dialogs on the handles' overlays.
std::shared_ptr<ContactsService> make_contacts_service(ContactsPageHandles handles);

// Mounts the tab view, the tabs' header rows and lists into `root`, on the
// selected tab, with the Contacts list's pull-to-refresh (the list view's own
// trigger and maximum pull). Without a service the buttons are inert and the lists stay
// empty.
ContactsSectionWidgets mount_contacts_section(qc::Controller& c, qc::WidgetId root, const ContactsSectionCells& cells,
                                              std::shared_ptr<ContactsService> service, AppLanguage language,
                                              bool animate);

// The page's frame step: places the tab view in `content`; when the
// service's revision, the language or a list's width moved, writes changed
// titles and rebuilds the lists whose keys changed; on the Contacts tab asks
// for more contacts near the list's end.
void contacts_section_frame(qc::Controller& c, const ContactsSectionWidgets& w, const ContactsSectionCells& cells,
                            ContactsService* service, AppLanguage language, const PixelRect& content,
                            LogicalWindow win);

}  // namespace daxo_app_shared::shell
