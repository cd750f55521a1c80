// The contacts page's action widgets: the request, saved-contact, safety and
// contact rows with their buttons, the actions menus, the confirmations, the
// contact editor, the block, request and search dialogs, and the hand-over
// to the peer profile page. The actions themselves run on the page's slot
// (core/relationships/contacts_page/contact_actions.hpp); a start that is
// refused shows its text in a close-only notice over the dialog that asked,
// which stays open with what was typed. A confirming button closes its
// dialog only once its task started.
//
// Dialog and menu closures use the overlay handles they are called with;
// rows ask the page handles' provider for them when pressed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/relationships/contacts_page/contact_actions.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "session_cache/session_cache.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
using relationships::AcceptedContact;
using relationships::ContactEntry;

struct ContactsPageHandles {
  std::shared_ptr<relationships::ContactsPage> page{};
  // The window's overlay runtime, when it exists.
  std::function<std::optional<ov::OverlayHandles>()> overlays{};
  // The shell, for the hand-over to the peer profile page (none: nothing is
  // posted).
  ShellHandle shell{};
  // The session the actions run for (the ready signed-in one).
  std::function<std::optional<zrcore::SessionCredentials>()> session{};
};

// Lock ranks: a dialog's form texts (44) before the contacts page state
// (46) and then the page's slot; a row's menu anchor (43) is read alone.
extern const daxo::LockRank kContactFormLockRank;
extern const daxo::LockRank kContactMenuAnchorLockRank;

// The anchor of a row's menu: its "more" button once mounted.
struct MenuAnchorCell {
  daxo::RankedMutex lock{kContactMenuAnchorLockRank};
  std::optional<qc::WidgetId> widget;
};
using MenuAnchor = std::shared_ptr<MenuAnchorCell>;

// Every menu of the page is this wide; its height is n rows of the theme's
// menu row height (at least 1), 6 between them and 12 inside on each side.
inline constexpr float kContactMenuWidth = 204;
float contact_menu_height(std::size_t items, float row_height);

// ----- rows --------------------------------------------------------------------------

// A request row: its texts, then Accept over Decline (incoming) or Cancel
// (outgoing), 78 by 30 each in a 78 wide column.
void build_request_row(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h, const ContactEntry& entry,
                       bool incoming, const std::string& subtitle, float subtitle_height);
// A saved contact: its texts, then Edit over Remove.
void build_saved_contact_row(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h,
                             const ContactEntry& entry, const std::string& detail, float detail_height);
// A blocked or muted relationship: its texts, then its "more" button.
void build_safety_row(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h, const ContactEntry& entry,
                      const std::string& title, const std::string& text);
// An accepted contact: the picture, name and line (a click opens the peer
// profile) and the "more" button of its actions menu.
void contact_row_build(qc::Controller& c, qc::WidgetId card, const ContactsPageHandles& h, const AcceptedContact& contact,
                       daxo::quorrel_image::SharedImage picture);

// The entry the actions menu's dialogs are given for an accepted contact.
ContactEntry accepted_contact_entry(const AcceptedContact& contact);

// ----- menus -----------------------------------------------------------------------------

// "Unblock" (column 9 exactly "blocked"), "Unmute" (column 10 exactly
// "muted"); none, or fewer than 3 columns: no menu (gives 0).
ov::OverlayId open_safety_actions_menu(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                       const ContactEntry& entry, const MenuAnchor& anchor);
// "Remove Contact", "Block Contact", "Mute Contact".
ov::OverlayId contact_actions_menu_open(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                        const ContactEntry& entry, const MenuAnchor& anchor);

// ----- dialogs -------------------------------------------------------------------------

ov::OverlayId open_remove_contact_confirm(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                          const ContactEntry& entry);
ov::OverlayId open_cancel_request_confirm(const ov::OverlayHandles& o, const ContactsPageHandles& h,
                                          const ContactEntry& entry);
ov::OverlayId mute_confirm_open(const ov::OverlayHandles& o, const ContactsPageHandles& h, const ContactEntry& entry);
// The first field is read-only when the entry names its subject; from the
// Safety tab (`entry` of kind "user" and no value) it is typed.
ov::OverlayId block_dialog_open(const ov::OverlayHandles& o, const ContactsPageHandles& h, const ContactEntry& entry);
ov::OverlayId contact_editor_open(const ov::OverlayHandles& o, const ContactsPageHandles& h, const ContactEntry& entry);
ov::OverlayId open_request_contact_dialog(const ov::OverlayHandles& o, const ContactsPageHandles& h);
ov::OverlayId search_dialog_open(const ov::OverlayHandles& o, const ContactsPageHandles& h);

// The Safety tab's "Block": a subject to type, of kind "user".
ContactEntry typed_block_subject();

// The subject value placeholder: "User UUID" for "user", "Phone number" for
// "phone" and "external_phone", "Email address" otherwise.
std::string subject_value_placeholder(std::string_view kind);

// Stores the contact as the peer profile page's target (under the client
// state's lock) and asks the shell for that page; a contact without a user
// UUID does nothing.
void peer_profile_open(const AcceptedContact& contact, const ShellHandle& shell);

}  // namespace daxo_app_shared::shell
