#include "core/relationships/contacts_page/contact_actions.hpp"

#include <utility>

#include "core/json/strict_json.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::relationships {

namespace {

bool blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }
std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

ContactAction subject_action(std::string operation, const ContactEntry& entry, TextId busy, TextId done) {
  return ContactAction{std::move(operation), {subject_kind_of(entry), relationship_subject_value(entry.texts)},
                       ContactRelist::All, busy, done};
}

// What a relist keeps of the page as the start found it.
struct Held {
  RelationshipsSnapshot snapshot;
  // The page's query (the full relist's).
  std::string query;
};

daxo::async::Task<daxo::Result<ContactsTaskResult>> action_task(RelationshipsClient client, ContactAction action,
                                                                  Held held, std::string done_text) {
  // The relist's own copy: the change's client is moved into its call.
  RelationshipsClient relist = client;
  daxo::Status changed =
      co_await relationships_change(std::move(client), std::move(action.operation), std::move(action.texts));
  DAXO_CO_TRY_STATUS(changed);
  RelationshipsSnapshot next;
  switch (action.relist) {
    case ContactRelist::All: {
      std::vector<ContactEntry> incoming;
      std::vector<ContactEntry> outgoing;
      daxo::Result<RelationshipsSnapshot> all = co_await relationships_reload(
          std::move(relist), std::move(incoming), std::move(outgoing), std::move(held.query), true);
      DAXO_CO_TRY_STATUS(all);
      next = std::move(all).value();
      break;
    }
    case ContactRelist::AcceptedAndIncoming: {
      next = std::move(held.snapshot);
      RelationshipsCalls calls;
      const std::string limit = std::to_string(kContactsPageSize);
      std::vector<std::string> accepted_texts{"0", limit};
      std::string accepted_operation = "VAPI_Relationships_ListAcceptedContacts";
      if (!next.query.empty()) {
        accepted_operation = "VAPI_Relationships_SearchAcceptedContacts";
        accepted_texts.insert(accepted_texts.begin(), next.query);
      }
      std::vector<std::string> incoming_texts{"incoming", "0", limit};
      calls.push_back(relationships_call(relist, std::move(accepted_operation), std::move(accepted_texts)));
      calls.push_back(relationships_call(relist, "VAPI_Relationships_ListContactRequests", std::move(incoming_texts)));
      daxo::Result<std::vector<RObj>> replies = co_await relationships_calls_at_once(std::move(calls), false);
      DAXO_CO_TRY_STATUS(replies);
      ContactListPage accepted = relationships_parse_contacts(std::move((*replies)[0]));
      next.accepted_total = accepted.total;
      next.accepted = accepted_contacts_with_pictures(std::move(accepted));
      next.incoming = relationships_parse_entries(std::move((*replies)[1])).entries;
      break;
    }
    case ContactRelist::Outgoing: {
      next = std::move(held.snapshot);
      daxo::Result<EntryListPage> outgoing =
          co_await relationships_list_contact_requests(std::move(relist), "outgoing", 0, kContactsPageSize);
      DAXO_CO_TRY_STATUS(outgoing);
      next.outgoing = std::move(outgoing).value().entries;
      break;
    }
  }
  co_return ContactsTaskResult(ContactsLoaded{std::move(next), std::move(done_text)});
}

}  // namespace

std::string subject_kind_of(const ContactEntry& entry) { return column(entry.texts, 2); }

ContactAction accept_request_action(const ContactEntry& request) {
  return ContactAction{"VAPI_Relationships_AcceptContactRequest", {column(request.texts, 4)},
                       ContactRelist::AcceptedAndIncoming, TextId{6, 58}, TextId{6, 59}};
}
ContactAction decline_request_action(const ContactEntry& request) {
  return ContactAction{"VAPI_Relationships_DeclineContactRequest", {column(request.texts, 4)}, ContactRelist::All,
                       TextId{6, 60}, TextId{6, 61}};
}
ContactAction unblock_subject_action(const ContactEntry& entry) {
  return subject_action("VAPI_Relationships_UnblockSubject", entry, TextId{6, 86}, TextId{6, 87});
}
ContactAction unmute_subject_action(const ContactEntry& entry) {
  return subject_action("VAPI_Relationships_UnmuteSubject", entry, TextId{6, 88}, TextId{6, 89});
}
ContactAction mute_subject_action(const ContactEntry& entry) {
  ContactAction a = subject_action("VAPI_Relationships_MuteSubject", entry, TextId{6, 64}, TextId{6, 65});
  a.texts.push_back("0");  // indefinitely
  return a;
}
ContactAction block_subject_action(std::string kind, std::string value, std::string reason) {
  return ContactAction{"VAPI_Relationships_BlockSubject",
                       {std::move(kind), std::move(value), std::move(reason)},
                       ContactRelist::All,
                       TextId{6, 62},
                       TextId{6, 63}};
}
ContactAction remove_contact_action(const ContactEntry& entry) {
  return subject_action("VAPI_Relationships_RemoveContact", entry, TextId{6, 66}, TextId{6, 67});
}
ContactAction cancel_request_action(const ContactEntry& request) {
  return subject_action("VAPI_Relationships_RemoveContact", request, TextId{6, 68}, TextId{6, 69});
}
ContactAction upsert_contact_action(std::string kind, std::string value, std::string display_name, std::string notes,
                                    std::string tags_json) {
  if (blank(tags_json)) tags_json = "[]";
  return ContactAction{"VAPI_Relationships_UpsertContact",
                       {std::move(kind), std::move(value), std::move(display_name), std::move(notes),
                        std::move(tags_json), "manual"},
                       ContactRelist::All,
                       TextId{6, 39},
                       TextId{6, 40}};
}
ContactAction request_contact_action(std::string address) {
  return ContactAction{"VAPI_Relationships_RequestContactByUname", {trimmed(address)}, ContactRelist::Outgoing,
                       TextId{6, 31}, TextId{6, 32}};
}

std::optional<std::string> start_contact_action(const ContactsPage& page,
                                                const std::optional<zrcore::SessionCredentials>& session,
                                                ContactAction action) {
  std::string busy(ui_text(action.busy));
  std::string done(ui_text(action.done));
  if (!session) return std::string(kContactsNeedSession);
  Held held;
  {
    std::lock_guard guard(page.state->lock);
    const ContactsPageState& s = page.state->value;
    held.query = s.query;
    if (action.relist != ContactRelist::All) {
      if (s.snapshot) {
        held.snapshot = *s.snapshot;
      } else {
        held.snapshot.query = s.query;
      }
    }
  }
  // The request lists a relist fetches again are not carried.
  if (action.relist == ContactRelist::AcceptedAndIncoming) held.snapshot.incoming.clear();
  if (action.relist == ContactRelist::Outgoing) held.snapshot.outgoing.clear();
  daxo::Status started = spawn_client_task<ContactsTaskResult>(
      page.slot, std::move(busy),
      action_task(relationships_client_for(*session), std::move(action), std::move(held), std::move(done)));
  if (!started.ok()) return std::string(started.error().message());
  return std::nullopt;
}

ContactEditorTexts contact_editor_texts(const ContactEntry& entry) {
  ContactEditorTexts t;
  t.kind = column(entry.texts, 2);
  t.value = relationship_subject_value(entry.texts);
  t.display_name = column(entry.texts, 7);
  t.notes = column(entry.texts, 14);
  t.tags_json = blank(column(entry.texts, 15)) ? std::string("[]") : column(entry.texts, 15);
  return t;
}

std::optional<std::string> contact_editor_check(const ContactEditorTexts& texts) {
  if (blank(texts.value)) return std::string(ui_text(TextId{6, 38}));
  if (blank(texts.tags_json)) return std::nullopt;
  json::JsonReader reader(daxo::trim_unicode_whitespace(texts.tags_json), 128);
  const json::TokenKind kind = reader.peek();
  daxo::Status read = kind == json::TokenKind::End ? daxo::make_error_static("no JSON value") : reader.skip_value();
  if (read.ok()) read = reader.expect_end();
  if (!read.ok()) return std::string(ui_text(TextId{6, 92})) + std::string(read.error().message());
  if (kind != json::TokenKind::Array) return std::string(ui_text(TextId{6, 91}));
  return std::nullopt;
}

}  // namespace daxo_app_shared::relationships
