/*
 * Fetches a signed-in account's contact lists and keeps them as one immutable snapshot in
 * lock-guarded page state. List work runs as a task on the page's slot; take_contacts_result then
 * collects the outcome, swaps in a new snapshot and starts follow-up work: pictures, a push reload
 * noted meanwhile, the refresh flag. Pictures load in a separate task that writes to the state
 * directly. The generation counter ties a picture load to the lists it was started for, and the
 * revision counter tells readers that the snapshot changed. The lock is released before a task is
 * started or a completion flag is set.
 */
#include "core/relationships/contacts_page/contacts_page.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::relationships {

// contacts_push_arrived asks the slot whether it is idle while holding this lock; the other
// functions here let go of it before they touch the slot.
const daxo::LockRank kContactsPageLockRank{46, "contacts page state"};

namespace {

using Calls = RelationshipsCalls;

std::string number(std::uint64_t v) { return std::to_string(v); }
std::string trimmed(std::string_view text) { return std::string(daxo::trim_unicode_whitespace(text)); }

daxo::async::Task<daxo::Result<RObj>> call(const RelationshipsClient& client, std::string operation,
                                           std::vector<std::string> p3) {
  return relationships_call(client, std::move(operation), std::move(p3));
}
// An empty query lists, any other text searches, so the query must arrive trimmed: a single space
// would be sent as a search. Paging is the same for both operations.
daxo::async::Task<daxo::Result<RObj>> accepted_call(const RelationshipsClient& client, const std::string& query,
                                                    std::uint64_t offset) {
  if (query.empty()) {
    return call(client, "VAPI_Relationships_ListAcceptedContacts", {number(offset), number(kContactsPageSize)});
  }
  return call(client, "VAPI_Relationships_SearchAcceptedContacts", {query, number(offset), number(kContactsPageSize)});
}
// Fetches the first page of one direction; further request pages are not asked for here.
daxo::async::Task<daxo::Result<RObj>> requests_call(const RelationshipsClient& client, const char* direction) {
  return call(client, "VAPI_Relationships_ListContactRequests", {direction, "0", number(kContactsPageSize)});
}

// Carries the call's index with its value, because branches finish in any order and the receiver
// has to put each reply back in its place.
template <class T>
daxo::async::Task<void> send_branch(daxo::async::Task<T> task, daxo::async::ChannelSender<std::pair<std::size_t, T>> out,
                                    std::size_t index) {
  T value = co_await std::move(task);
  out.send(std::pair<std::size_t, T>(index, std::move(value)));
}

}  // namespace

// Runs the calls side by side and returns the replies in call order, which callers rely on when
// they index them. With stop_at_first_failure the first failure to arrive ends the wait; without
// it the replies are collected and the first failure in call order is returned. If calls 0 and 2
// fail and 2 answers first, true reports 2's error and false reports 0's.
daxo::async::Task<daxo::Result<std::vector<RObj>>> relationships_calls_at_once(RelationshipsCalls calls,
                                                                                bool stop_at_first_failure) {
  using Item = std::pair<std::size_t, daxo::Result<RObj>>;
  // An entry stays empty until its branch reports, so a branch that ended without sending can be
  // told from one that failed.
  std::vector<std::optional<daxo::Result<RObj>>> results(calls.size());
  std::shared_ptr<daxo::async::Scheduler> scheduler = co_await daxo::async::current_scheduler();
  daxo::async::Runtime& runtime = scheduler->runtime();
  auto [sender, receiver] = daxo::async::channel<Item>();
  daxo::async::detail::JoinGroup group;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    group.add(runtime.spawn(send_branch<daxo::Result<RObj>>(std::move(calls[i]), sender, i)));
  }
  {
    // Gives up this function's own sender. Only the branches' copies remain, so recv() ends with
    // nothing once they are gone instead of waiting forever for a branch that never sent.
    auto drop = std::move(sender);
  }
  for (std::size_t received = 0; received < results.size(); ++received) {
    std::optional<Item> item = co_await receiver.recv();
    if (!item) break;
    if (stop_at_first_failure && !item->second.ok()) co_return std::move(item->second).error();
    results[item->first].emplace(std::move(item->second));
  }
  std::vector<RObj> replies;
  replies.reserve(results.size());
  for (auto& r : results) {
    // Reached when the channel closed before this call's reply came in.
    if (!r) co_return daxo::make_error_static("contacts request was stopped");
    DAXO_CO_TRY_STATUS(*r);
    replies.push_back(std::move(*r).value());
  }
  co_return replies;
}

namespace {

daxo::async::Task<daxo::Result<std::vector<RObj>>> run_calls(Calls calls, bool stop_at_first_failure) {
  return relationships_calls_at_once(std::move(calls), stop_at_first_failure);
}

// Merges a push kind into the waiting one, keeping the wider: an accepted reload followed by a
// full one leaves full. Kinds above kPushReloadFull count as full. kNoPushReload is tested apart
// so that it never takes part in the maximum. The caller holds the state lock.
void record_push_kind(ContactsPageState& s, std::uint8_t kind) {
  kind = std::min<std::uint8_t>(kind, kPushReloadFull);
  s.pending_push_reload = s.pending_push_reload == kNoPushReload ? kind : std::max(s.pending_push_reload, kind);
}

// Accepts an empty flag, so callers need not check whether anyone is waiting.
void set_done(const RefreshDone& done) {
  if (done) done->store(true);
}

// The snapshot's parts a push reload keeps.
struct Kept {
  std::shared_ptr<const RelationshipsSnapshot> snapshot;
  // The query the kept lists were fetched with, which can differ from the one last typed while a
  // search is still loading.
  std::string query;
};

// Wraps the reload for the slot. The incoming and outgoing lists passed in end up in the new
// snapshot unless reload_requests is set. A failure ends the task with its error and leaves the
// held snapshot alone.
daxo::async::Task<daxo::Result<ContactsTaskResult>> load_task(RelationshipsClient client,
                                                                std::vector<ContactEntry> incoming,
                                                                std::vector<ContactEntry> outgoing, std::string query,
                                                                std::string done_text, bool reload_requests) {
  daxo::Result<RelationshipsSnapshot> snapshot = co_await relationships_reload(
      std::move(client), std::move(incoming), std::move(outgoing), std::move(query), reload_requests);
  DAXO_CO_TRY_STATUS(snapshot);
  co_return ContactsTaskResult(ContactsLoaded{std::move(snapshot).value(), std::move(done_text)});
}

// Fetches the next page of accepted and of saved contacts. Both are asked for even if one list is
// already complete; the merge in take_contacts_result drops rows already held. The query travels
// back with the result so that the merge can tell whether the page still belongs to the held
// lists.
daxo::async::Task<daxo::Result<ContactsTaskResult>> more_task(RelationshipsClient client, std::string query,
                                                                std::uint64_t accepted_offset,
                                                                std::uint64_t saved_offset) {
  Calls calls;
  calls.push_back(accepted_call(client, query, accepted_offset));
  calls.push_back(call(client, "VAPI_Relationships_ListAddressBookContacts",
                       {"external", query, number(saved_offset), number(kContactsPageSize)}));
  daxo::Result<std::vector<RObj>> replies = co_await run_calls(std::move(calls), false);
  DAXO_CO_TRY_STATUS(replies);
  ContactListPage accepted = relationships_parse_contacts(std::move((*replies)[0]));
  EntryListPage saved = relationships_parse_entries(std::move((*replies)[1]));
  ContactsMore more;
  // Read before the next line moves the whole page away.
  more.accepted_total = accepted.total;
  more.accepted = accepted_contacts_with_pictures(std::move(accepted));
  more.saved = std::move(saved.entries);
  more.saved_total = saved.total;
  more.status = std::string(ui_text(TextId{6, 85}));
  more.query = std::move(query);
  co_return ContactsTaskResult(std::move(more));
}

// Builds the complete next snapshot for a push. A full reload fetches all lists again; the
// narrower kinds start from a copy of the kept snapshot and replace the requests, plus the
// accepted list for kPushReloadAccepted. The relationships and saved lists then stay as they were
// held.
daxo::async::Task<daxo::Result<ContactsTaskResult>> push_task(RelationshipsClient client, Kept kept,
                                                                std::uint8_t kind) {
  RelationshipsSnapshot next;
  if (kind >= kPushReloadFull) {
    daxo::Result<RelationshipsSnapshot> full =
        co_await relationships_reload(std::move(client), {}, {}, kept.query, true);
    DAXO_CO_TRY_STATUS(full);
    next = std::move(full).value();
  } else {
    if (kept.snapshot) next = *kept.snapshot;
    next.query = kept.query;
    Calls calls;
    calls.push_back(requests_call(client, "incoming"));
    calls.push_back(requests_call(client, "outgoing"));
    // The accepted list is fetched with the query it was held with, so a
    // search stays a search.
    if (kind == kPushReloadAccepted) calls.push_back(accepted_call(client, kept.query, 0));
    // One failed call makes the whole update useless, so there is no point in waiting for the
    // others.
    daxo::Result<std::vector<RObj>> replies = co_await run_calls(std::move(calls), true);
    DAXO_CO_TRY_STATUS(replies);
    next.incoming = relationships_parse_entries(std::move((*replies)[0])).entries;
    next.outgoing = relationships_parse_entries(std::move((*replies)[1])).entries;
    if (kind == kPushReloadAccepted) {
      // Reply 2 exists just for this kind, as the third call was added under the same condition.
      ContactListPage accepted = relationships_parse_contacts(std::move((*replies)[2]));
      next.accepted_total = accepted.total;
      next.accepted = accepted_contacts_with_pictures(std::move(accepted));
    }
  }
  co_return ContactsTaskResult(ContactsLoaded{std::move(next), std::string(ui_text(TextId{6, 83}))});
}

}  // namespace

PictureFetch cached_picture_fetch() {
  // The settings are read at each fetch, not when the function object is made, so a change applies
  // to the next picture.
  return [](MediaCdnRequest request) { return fetch_profile_picture(std::move(request), service_settings()); };
}

// The returned snapshot can be read without the lock: updates build a new one and swap the
// pointer, and the caller's copy stays alive and unchanged.
std::shared_ptr<const RelationshipsSnapshot> contacts_snapshot(const ContactsPage& page) {
  std::lock_guard guard(page.state->lock);
  return page.state->value.snapshot;
}

// Rises whenever the snapshot is replaced or cleared: a load, a merged page, new picture data, a
// reset. A change of status text alone does not move it.
std::uint64_t contacts_revision(const ContactsPage& page) {
  std::lock_guard guard(page.state->lock);
  return page.state->value.revision;
}

bool contacts_load_busy(const ContactsPage& page) { return page.slot->busy(); }

// The caller holds the state lock. With 100 of 130 accepted rows and all saved rows held there is
// more to fetch; at 130 there is not.
bool contacts_has_more(const ContactsPageState& s) {
  if (!s.snapshot) return false;
  const std::uint64_t a = s.snapshot->accepted.size();
  const std::uint64_t b = s.snapshot->saved.size();
  if (a >= s.snapshot->accepted_total && b >= s.snapshot->saved_total) return false;
  // The last request started from exactly these offsets, so it is still running, failed, or
  // brought no new rows. Asking again would repeat the same page, possibly without end. If it grew
  // a list from 100 to 110 rows, the offsets differ and the next page may be asked for.
  if (s.last_more_request && s.last_more_request->query == s.snapshot->query &&
      s.last_more_request->accepted_offset == a)
    return s.last_more_request->saved_offset != b;
  return true;
}

// Fetches the first page of each list and builds a new snapshot. The query is stored trimmed, so "
// ann " becomes "ann", and later pages are requested and matched with that same text. Without
// reload_requests the requests passed in are carried over unchanged.
daxo::async::Task<daxo::Result<RelationshipsSnapshot>> relationships_reload(RelationshipsClient client,
                                                                            std::vector<ContactEntry> incoming,
                                                                            std::vector<ContactEntry> outgoing,
                                                                            std::string query, bool reload_requests) {
  query = trimmed(query);
  Calls calls;
  // The order of these calls fixes the reply indexes used below: 0 accepted, 1 relationships, 2
  // saved, then 3 incoming and 4 outgoing when requests are reloaded.
  calls.push_back(accepted_call(client, query, 0));
  calls.push_back(call(client, "VAPI_Relationships_ListRelationships", {"all", "0", number(kContactsPageSize)}));
  calls.push_back(call(client, "VAPI_Relationships_ListAddressBookContacts",
                       {"external", query, "0", number(kContactsPageSize)}));
  if (reload_requests) {
    calls.push_back(requests_call(client, "incoming"));
    calls.push_back(requests_call(client, "outgoing"));
  }
  daxo::Result<std::vector<RObj>> replies = co_await run_calls(std::move(calls), false);
  DAXO_CO_TRY_STATUS(replies);
  RelationshipsSnapshot s;
  ContactListPage accepted = relationships_parse_contacts(std::move((*replies)[0]));
  s.accepted_total = accepted.total;
  s.accepted = accepted_contacts_with_pictures(std::move(accepted));
  s.relationships = relationships_parse_entries(std::move((*replies)[1])).entries;
  EntryListPage saved = relationships_parse_entries(std::move((*replies)[2]));
  s.saved = std::move(saved.entries);
  s.saved_total = saved.total;
  if (reload_requests) {
    s.incoming = relationships_parse_entries(std::move((*replies)[3])).entries;
    s.outgoing = relationships_parse_entries(std::move((*replies)[4])).entries;
  } else {
    s.incoming = std::move(incoming);
    s.outgoing = std::move(outgoing);
  }
  s.query = std::move(query);
  co_return s;
}

// Copies what the task needs under the lock and starts it afterwards. It uses the page's current
// query, not the snapshot's, which is how a new search takes effect. If requests are not reloaded
// and no snapshot is held, the new one gets empty request lists. The slot's refusal is returned to
// the caller.
daxo::Status start_contacts_load(const ContactsPage& page, zrcore::SessionCredentials session,
                                 std::string done_text, bool reload_requests) {
  std::vector<ContactEntry> incoming;
  std::vector<ContactEntry> outgoing;
  std::string query;
  {
    std::lock_guard guard(page.state->lock);
    const ContactsPageState& s = page.state->value;
    if (!reload_requests && s.snapshot) {
      incoming = s.snapshot->incoming;
      outgoing = s.snapshot->outgoing;
    }
    query = s.query;
  }
  return spawn_client_task<ContactsTaskResult>(
      page.slot, "Loading contacts...",
      load_task(relationships_client_for(std::move(session)), std::move(incoming), std::move(outgoing),
                std::move(query), std::move(done_text), reload_requests));
}

// Starts the load when an account's page is first shown, and returns true if a task began. A
// different owner clears the page first; for the same owner, a held snapshot or an earlier attempt
// makes this a no-op.
bool contacts_first_load(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                         std::string_view owner) {
  if (!session || owner.empty()) return false;
  {
    std::unique_lock guard(page.state->lock);
    const bool other_owner = page.state->value.owner != owner;
    if (!other_owner && (page.state->value.snapshot || page.state->value.loaded)) return false;
    if (other_owner) {
      // contacts_page_reset takes this same lock, so it has to be released around the call.
      guard.unlock();
      contacts_page_reset(page, std::string(owner));
      guard.lock();
    }
    ContactsPageState& s = page.state->value;
    // Marks the attempt before the result exists, so that repeated calls for the same owner do not
    // try to start another load.
    s.loaded = true;
    s.status = std::string(ui_text(TextId{6, 81}));
  }
  return start_contacts_load(page, *session, std::string(ui_text(TextId{6, 82})), true).ok();
}

// The done flag is set when the next result is taken, successful or not, or when the page is
// reset. If the load cannot start it is set at once, so nobody waits for a task that does not
// exist.
bool contacts_refresh(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                      bool reload_requests, RefreshDone done) {
  if (!session || !start_contacts_load(page, *session, std::string(ui_text(TextId{6, 84})), reload_requests).ok()) {
    set_done(done);
    return false;
  }
  if (!done) return true;
  RefreshDone replaced;
  {
    std::lock_guard guard(page.state->lock);
    // The page holds one flag. An earlier one that is displaced gets set below, so its waiter is
    // not left hanging.
    replaced = std::exchange(page.state->value.pending_refresh_done, std::move(done));
  }
  set_done(replaced);
  return true;
}

// Stores the query even when no load can start, so the next load uses it. Until a load lands, the
// snapshot keeps its old query and further pages continue the old list. The requests do not depend
// on the query and are carried over.
bool contacts_search(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                     std::string_view query) {
  {
    std::lock_guard guard(page.state->lock);
    page.state->value.query = trimmed(query);
    page.state->value.last_more_request.reset();
  }
  if (!session) return false;
  return start_contacts_load(page, *session, std::string(ui_text(TextId{6, 84})), false).ok();
}

// Takes the held row counts as the next offsets, together with the snapshot's own query, so the
// page continues the lists on show and not a search still being typed.
bool start_contacts_load_more(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session) {
  MoreRequest request;
  {
    std::lock_guard guard(page.state->lock);
    const ContactsPageState& s = page.state->value;
    if (!contacts_has_more(s)) return false;
    request = MoreRequest{s.snapshot->query, s.snapshot->accepted.size(), s.snapshot->saved.size()};
  }
  if (!session) return false;
  if (!spawn_client_task<ContactsTaskResult>(
           page.slot, "Loading more contacts...",
           more_task(relationships_client_for(*session), request.query, request.accepted_offset, request.saved_offset))
           .ok())
    return false;
  std::lock_guard guard(page.state->lock);
  // Recorded after a successful start; a refused start therefore does not make contacts_has_more
  // report the end of the lists.
  page.state->value.last_more_request = std::move(request);
  return true;
}

// Starts the reload right away if there is a snapshot to update and the slot is idle. Otherwise it
// notes the kind, and take_contacts_result starts the reload after the next outcome. Several
// pushes during one task thus merge into a single reload.
void contacts_push_arrived(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                           std::uint8_t kind) {
  {
    std::lock_guard guard(page.state->lock);
    ContactsPageState& s = page.state->value;
    if (!s.snapshot || !page.slot->is_idle()) {
      record_push_kind(s, kind);
      return;
    }
  }
  start_contacts_push_reload(page, session, kind);
}

void start_contacts_push_reload(const ContactsPage& page, const std::optional<zrcore::SessionCredentials>& session,
                                std::uint8_t kind) {
  if (!session) return;
  Kept kept;
  {
    std::lock_guard guard(page.state->lock);
    const ContactsPageState& s = page.state->value;
    kept.snapshot = s.snapshot;
    // The lists kept were fetched with the snapshot's query.
    kept.query = s.snapshot ? s.snapshot->query : s.query;
  }
  if (spawn_client_task<ContactsTaskResult>(page.slot, "Updating contacts...",
                                            push_task(relationships_client_for(*session), std::move(kept), kind))
          .ok())
    return;
  std::lock_guard guard(page.state->lock);
  // The slot refused the task, so the kind waits for the next outcome.
  record_push_kind(page.state->value, kind);
}

// Applies a finished task's outcome, if there is one, and starts what was waiting for it. Swaps
// happen under the lock; freeing the old snapshot, starting tasks and setting the flag come after
// it, since the started functions take the same lock.
ContactsApplied take_contacts_result(const ContactsPage& page, std::string_view owner,
                                     const std::optional<zrcore::SessionCredentials>& session) {
  ContactsApplied out;
  std::optional<ClientTaskOutcome<ContactsTaskResult>> outcome = page.slot->take_outcome();
  if (!outcome) return out;
  out.applied = true;
  bool pictures = false;
  std::shared_ptr<const RelationshipsSnapshot> released;  // freed after the lock
  std::uint8_t push = kNoPushReload;
  RefreshDone done;
  {
    std::lock_guard guard(page.state->lock);
    ContactsPageState& s = page.state->value;
    // A failure changes nothing but the status: the lists stay, and a running picture load keeps
    // its generation and may still apply.
    if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
      s.status = failure->text;
      out.failure = failure->text;
    } else if (auto* loaded = std::get_if<ContactsLoaded>(&std::get<ContactsTaskResult>(*outcome))) {
      released = std::exchange(s.snapshot, std::make_shared<const RelationshipsSnapshot>(std::move(loaded->snapshot)));
      s.last_more_request.reset();
      s.owner = std::string(owner);
      s.loaded = true;
      s.status = std::move(loaded->status);
      // Makes a picture load started for the older lists drop its result; clearing request_pending
      // then lets a new one start.
      s.generation = detail::saturating_increment(s.generation);
      s.request_pending = false;
      s.revision += 1;
      pictures = true;
    } else {
      auto& more = std::get<ContactsMore>(std::get<ContactsTaskResult>(*outcome));
      // A page fetched for another query than the held lists' is dropped.
      if (s.snapshot && more.query == s.snapshot->query) {
        // Works on a copy, because readers may still hold the current snapshot.
        auto next = std::make_shared<RelationshipsSnapshot>(*s.snapshot);
        // Rows are matched by column 0. The set holds views into row texts, so new rows are
        // gathered apart and the held lists grow only after both checks. With A and B held and a
        // page of B and C, just C is added.
        std::unordered_set<std::string_view> held;
        held.reserve(next->accepted.size() + more.accepted.size());
        for (const AcceptedContact& a : next->accepted) held.insert(column(a.texts, 0));
        std::vector<AcceptedContact> added;
        for (AcceptedContact& a : more.accepted) {
          if (held.insert(column(a.texts, 0)).second) added.push_back(std::move(a));
        }
        held.clear();
        for (const ContactEntry& e : next->saved) held.insert(column(e.texts, 0));
        std::vector<ContactEntry> added_saved;
        for (ContactEntry& e : more.saved) {
          if (held.insert(column(e.texts, 0)).second) added_saved.push_back(std::move(e));
        }
        for (AcceptedContact& a : added) next->accepted.push_back(std::move(a));
        for (ContactEntry& e : added_saved) next->saved.push_back(std::move(e));
        // The totals come from the newest reply, as the lists may have changed size since the
        // first page.
        next->accepted_total = more.accepted_total;
        next->saved_total = more.saved_total;
        released = std::exchange(s.snapshot, std::move(next));
        s.revision += 1;
      }
      s.status = std::move(more.status);
      s.generation = detail::saturating_increment(s.generation);
      s.request_pending = false;
      pictures = true;
    }
    // Taken after a failure too, so a noted push or a waiting refresh is not tied to the task
    // having succeeded.
    push = std::exchange(s.pending_push_reload, kNoPushReload);
    done = std::move(s.pending_refresh_done);
    s.pending_refresh_done.reset();
  }
  released.reset();
  if (pictures) start_contact_picture_load(page);
  if (push != kNoPushReload) start_contacts_push_reload(page, session, push);
  set_done(done);
  return out;
}

// Empties the page for another owner. The old snapshot is moved out first so it is freed outside
// the lock, and a waiting refresh flag is set because its result will not come.
void contacts_page_reset(const ContactsPage& page, std::string owner) {
  std::shared_ptr<const RelationshipsSnapshot> released;
  RefreshDone done;
  {
    std::lock_guard guard(page.state->lock);
    ContactsPageState& s = page.state->value;
    released = std::move(s.snapshot);
    done = std::move(s.pending_refresh_done);
    // Both counters survive the wipe. Restarting them could make an old picture load match the new
    // account's generation, or hide the change from a reader comparing revisions: 7 becomes 8, not
    // 0.
    const std::uint64_t generation = detail::saturating_increment(s.generation);
    const std::uint64_t revision = s.revision + 1;
    s = ContactsPageState{};
    s.owner = std::move(owner);
    s.generation = generation;
    s.revision = revision;
  }
  released.reset();
  set_done(done);
  client_task_slot_reset(*page.slot);
  // Pictures of the previous account are never shown for this one.
  profile_picture_cache_clear();
}

// Picks the rows that still wait for a picture and name one in column 3. The key is column 0, by
// which load_contact_pictures finds the row again.
std::vector<ContactPictureRequest> contact_picture_requests(const std::vector<AcceptedContact>& accepted) {
  std::vector<ContactPictureRequest> out;
  for (const AcceptedContact& a : accepted) {
    if (!a.picture_pending || a.picture) continue;
    const std::string reference = trimmed(column(a.texts, 3));
    if (reference.empty()) continue;
    out.push_back(ContactPictureRequest{column(a.texts, 0), media_cdn_request(reference, trimmed(column(a.texts, 10)))});
  }
  return out;
}

// Starts at most one picture load for the current lists. It runs outside the page's slot, so list
// tasks need not wait for pictures.
bool start_contact_picture_load(const ContactsPage& page) {
  std::vector<ContactPictureRequest> requests;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(page.state->lock);
    ContactsPageState& s = page.state->value;
    if (!s.snapshot || s.request_pending) return false;
    requests = contact_picture_requests(s.snapshot->accepted);
    if (requests.empty()) return false;
    s.request_pending = true;
    // Read under the same lock as the rows, so the number belongs to exactly the lists these
    // requests were made from.
    generation = s.generation;
  }
  // The task shares ownership of the state, which therefore outlives the page object if the load
  // is still running.
  detail::client_task_spawn(load_contact_pictures(std::move(requests), page.state, generation, page.fetch_picture));
  return true;
}

namespace {

using PictureOutcome = std::pair<std::string, PictureBytes>;

daxo::async::Task<PictureOutcome> fetch_one(std::shared_ptr<daxo::async::Semaphore> gate, PictureFetch fetch,
                                            ContactPictureRequest request) {
  // Held until the coroutine ends, so the permit covers the whole fetch and bounds how many run at
  // once.
  daxo::async::Permit permit = co_await gate->acquire();
  PictureBytes bytes = co_await fetch(std::move(request.request));
  co_return PictureOutcome(std::move(request.key), std::move(bytes));
}

}  // namespace

// Waits for all fetches, then applies them in one swap, so readers see one revision step instead
// of one per picture. The lock is taken after the last co_await and is not held across a
// suspension.
daxo::async::Task<void> load_contact_pictures(std::vector<ContactPictureRequest> requests,
                                              std::shared_ptr<ContactsPageCell> state, std::uint64_t generation,
                                              PictureFetch fetch) {
  auto gate = std::make_shared<daxo::async::Semaphore>(kPictureFetchesAtOnce);
  std::vector<daxo::async::Task<PictureOutcome>> fetches;
  fetches.reserve(requests.size());
  for (ContactPictureRequest& r : requests) fetches.push_back(fetch_one(gate, fetch, std::move(r)));
  std::vector<std::optional<PictureOutcome>> outcomes = co_await daxo::async::join_all(std::move(fetches));
  bool changed = false;
  std::shared_ptr<const RelationshipsSnapshot> released;
  {
    std::lock_guard guard(state->lock);
    ContactsPageState& s = state->value;
    // Leaves request_pending untouched here, since it may already belong to a newer load.
    if (s.generation != generation) co_return;  // newer data: nothing of this load applies
    if (s.snapshot) {
      auto next = std::make_shared<RelationshipsSnapshot>(*s.snapshot);
      for (std::optional<PictureOutcome>& o : outcomes) {
        if (!o) continue;
        auto it = std::find_if(next->accepted.begin(), next->accepted.end(),
                               [&](const AcceptedContact& a) { return column(a.texts, 0) == o->first; });
        if (it == next->accepted.end()) continue;
        if (it->picture_pending) {
          // Cleared even when the fetch brought no bytes, so a missing picture is not requested
          // again until the lists are fetched anew.
          it->picture_pending = false;
          changed = true;
        }
        if (o->second && (!it->picture || *it->picture != *o->second)) {
          it->picture = std::move(o->second);
          changed = true;
        }
      }
      if (changed) {
        released = std::exchange(s.snapshot, std::move(next));
        s.revision += 1;
      }
    }
    s.request_pending = false;
  }
  released.reset();
  // This result does not pass through the slot, so the UI is woken here, and just when something
  // visible to readers changed.
  if (changed) detail::client_task_wake_ui();
}

}  // namespace daxo_app_shared::relationships
