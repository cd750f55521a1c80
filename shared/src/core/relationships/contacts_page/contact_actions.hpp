// The contact actions: each sends one changing relationships operation on the
// contacts page's slot and then shows the page's lists again. Starting one
// needs no widget: the start copies what it needs from the page state (one
// lock), begins the task on the slot (the next lock, never both at once) and
// answers with the refusal text when it cannot start; the row, menu or
// dialog that pressed it shows that text in its notice.
//
// What a successful change lists again:
// - every list, the requests too, with the page's query at the start (block,
//   unblock, mute, unmute, remove, cancel a request, decline, save);
// - Accept: the first accepted page, fetched with the query the held lists
//   were fetched with (the search while one is shown), and the incoming
//   requests, at once; the first failure in that order is reported. The rest
//   is what the page held at the start;
// - Request contact: the first outgoing page; the rest as held at the start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relationships/contacts_page/contacts_page.hpp"

namespace daxo_app_shared::relationships {

// Fixed English, as the slot's own refusals.
inline constexpr std::string_view kContactsNeedSession = "Contacts require a ready signed-in session.";

enum class ContactRelist : std::uint8_t { All = 0, AcceptedAndIncoming = 1, Outgoing = 2 };

struct ContactAction {
  // "VAPI_Relationships_…".
  std::string operation;
  // The operation's texts; the fresh request identity follows them.
  std::vector<std::string> texts;
  ContactRelist relist = ContactRelist::All;
  TextId busy;
  TextId done;
};

// Entry column 2 (the subject kind), empty when the entry is shorter.
std::string subject_kind_of(const ContactEntry& entry);

ContactAction accept_request_action(const ContactEntry& request);
ContactAction decline_request_action(const ContactEntry& request);
ContactAction unblock_subject_action(const ContactEntry& entry);
ContactAction unmute_subject_action(const ContactEntry& entry);
ContactAction mute_subject_action(const ContactEntry& entry);
// Sent as typed (nothing trimmed).
ContactAction block_subject_action(std::string kind, std::string value, std::string reason);
ContactAction remove_contact_action(const ContactEntry& entry);
ContactAction cancel_request_action(const ContactEntry& request);
// Sent untrimmed; tags "[]" when blank, source "manual".
ContactAction upsert_contact_action(std::string kind, std::string value, std::string display_name, std::string notes,
                                    std::string tags_json);
// The address is sent trimmed.
ContactAction request_contact_action(std::string address);

// Begins `action` on the page's slot: nothing when it started, else the
// refusal ("Contacts require a ready signed-in session.", "task already in
// progress"); a refused start changes nothing.
std::optional<std::string> start_contact_action(const ContactsPage& page,
                                                const std::optional<zrcore::SessionCredentials>& session,
                                                ContactAction action);

// ----- the contact editor's check ----------------------------------------------------

struct ContactEditorTexts {
  std::string kind;
  std::string value;
  std::string display_name;
  std::string notes;
  std::string tags_json;
};
// The editor's fields from the edited entry: kind column 2, the subject
// value, display name column 7, notes column 14, tags column 15 when not
// blank (else "[]").
ContactEditorTexts contact_editor_texts(const ContactEntry& entry);
// The first failing check's message: a blank subject value, then tags that
// are not one JSON document ("Tags JSON is invalid: " and the reader's
// description), then tags that are not an array. Blank tags pass.
std::optional<std::string> contact_editor_check(const ContactEditorTexts& texts);

}  // namespace daxo_app_shared::relationships
