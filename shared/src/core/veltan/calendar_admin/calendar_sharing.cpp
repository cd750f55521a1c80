/*
 * Holds the logic behind a calendar's sharing dialog: it loads contacts and direct user grants,
 * lets the user stage changes, and sends the difference to the service as one batch. Work runs as
 * tasks on two slots, one for loads and one shared by saves and further access pages; the start
 * functions fill a slot and the matching take functions move its outcome into the locked state.
 * The counter `edits` travels with each load and save, so a late snapshot can tell whether the
 * user changed rows meanwhile. The state lock may be held while a slot is asked for its flags, so
 * no slot lock may be held when the state lock is taken.
 */
#include "core/veltan/calendar_admin/calendar_sharing.hpp"

#include <algorithm>
#include <unordered_set>

#include "async_runtime/ui_wake.hpp"
#include "core/ids/uuid.hpp"
#include "core/relationships/client/relationships_client.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

// The rank places this lock among the others; the slots' locks come after it.
const daxo::LockRank kSharingDialogStateLockRank{47, "sharing dialog state"};

namespace {

constexpr const char* kLogTarget = "daxo_app_shared::veltan::calendar_sharing";

// The result is a view into the argument, so it must not outlive the text passed in.
std::string_view trim(std::string_view text) { return daxo::trim_unicode_whitespace(text); }

// Two absent pictures are equal, and one absent picture differs from any present one. Otherwise
// the bytes decide, so a picture downloaded again still counts as the same.
bool same_picture(const PictureBytes& a, const PictureBytes& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// Whether the service answered and refused, anywhere along the chain.
bool refused_by_service(const daxo::Error& error) {
  for (const daxo::Error* e = &error; e != nullptr; e = e->source())
    if (e->is(kVeltanReplyRefused)) return true;
  // False does not mean that the change failed, only that no refusal is known; the save then
  // reloads to find out what happened.
  return false;
}

// Reads texts 0 and 2 without a size check, so callers first test the entry with
// is_direct_user_grant. The row gets no details, since a grant brings none.
StagedAccessRow staged_from_grant(const AccessEntry& entry) {
  return StagedAccessRow{std::string(trim(entry.texts[2])), std::string(trim(entry.texts[0])), std::nullopt};
}

// Room for `more` further elements, at least doubling the capacity when it
// has to grow.
template <class T>
void reserve_room(std::vector<T>& list, std::size_t more) {
  // With 50 elements at capacity 50 and 10 more to come, 60 are wanted and 100 are reserved.
  const std::size_t wanted = list.size() + more;
  if (wanted > list.capacity()) list.reserve(std::max(wanted, 2 * list.capacity()));
}

// ---- the merge's id index ----

using IndexSlot = SharingMergeIndex::Slot;

// The id's 64-bit hash folded to the 32 bits a slot keeps; its low bits
// pick the home slot.
std::uint32_t id_hash(std::string_view id) noexcept {
  // Folding mixes the upper half into the low bits that choose the slot. Different ids can share
  // the result, so a match always needs the id comparison as well.
  const std::uint64_t h = std::hash<std::string_view>{}(id);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// An entry with fewer than three texts has an empty id, which the merge skips. The view points
// into the entry and must not be read after the entry was moved away.
std::string_view held_id(const AccessEntry& entry) {
  return entry.texts.size() > 2 ? trim(entry.texts[2]) : std::string_view();
}

// The ids of the held entries and of the staged rows by position.
auto held_ids(const std::vector<AccessEntry>& held) {
  // Captures the list itself and no element, so the function stays usable when the list grows and
  // its elements move.
  return [&held](std::size_t i) { return held_id(held[i]); };
}
auto staged_ids(const std::vector<StagedAccessRow>& rows) {
  return [&rows](std::size_t i) { return std::string_view(rows[i].principal_id); };
}

// The slot of the record whose id (`id_at(position)`) equals `id`, else the
// empty slot where it would go (the record is read only when its slot holds
// the same hash). The table is never full.
template <class IdAt>
std::size_t index_find(const std::vector<IndexSlot>& slots, std::string_view id, std::uint32_t hash,
                       const IdAt& id_at) {
  // Table sizes are powers of two, which makes the mask work as a remainder. An empty table would
  // break this, so index_reserve has to run first.
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const IndexSlot& slot = slots[i];
    // Position 0 marks a free slot, which is why records are stored as their position plus one.
    if (slot.position == 0) return i;
    if (slot.hash == hash && id_at(slot.position - 1) == id) return i;
  }
}

// Places a record without looking for an equal id, so an id listed twice takes two slots. That is
// enough here, since the merge only asks whether an id is present. The caller must have reserved
// room, or the search for a free slot would not end.
void index_place(std::vector<IndexSlot>& slots, std::uint32_t hash, std::size_t position) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = hash & mask;
  while (slots[i].position != 0) i = (i + 1) & mask;
  slots[i] = IndexSlot{hash, static_cast<std::uint32_t>(position + 1)};
}

// Room for `more` further records, the table at most two thirds full; a
// grown table doubles (at least), its slots placed again by their kept
// hashes.
void index_reserve(std::vector<IndexSlot>& slots, std::size_t count, std::size_t more) {
  // Ten records want 10 + 5 + 1 = 16 slots and fit the smallest table; eleven want 17 and move to
  // 32. Even with no records the result is 1, so an empty table always becomes one of 16.
  const std::size_t wanted = (count + more) + (count + more) / 2 + 1;
  if (wanted <= slots.size()) return;
  std::size_t size = std::max<std::size_t>(16, slots.size());
  while (size < wanted) size *= 2;
  std::vector<IndexSlot> grown(size);
  // The kept hashes are enough to place the records again, so no id is read while growing.
  for (const IndexSlot& slot : slots)
    if (slot.position != 0) index_place(grown, slot.hash, slot.position - 1);
  slots = std::move(grown);
}

// The index valid for the state's lists, with room for `more` records in
// each table; built again from the lists when it is not valid.
void refresh_merge_index(SharingDialogState& state, std::size_t more) {
  // The state must hold a snapshot, as its entries are read without a check.
  SharingMergeIndex& index = state.merge_index;
  const std::vector<AccessEntry>& held = state.snapshot->access;
  const std::vector<StagedAccessRow>& rows = state.staged_rows;
  const auto held_id_at = held_ids(held);
  const auto staged_id_at = staged_ids(rows);
  // The edit counter catches staged changes that keep the number of rows, such as a new role, and
  // the counts catch lists that grew or shrank elsewhere.
  if (!index.built || index.edits != state.edits || index.held_count != held.size() ||
      index.staged_count != rows.size()) {
    index.held.clear();
    index.staged.clear();
    index.held_count = index.staged_count = 0;
    // The tables were cleared just above, so this always makes a new, empty one with room for the
    // lists and the coming page together.
    index_reserve(index.held, 0, held.size() + more);
    // Entries with a blank id are placed too, which keeps held_count equal to the list's size; no
    // lookup ever asks for a blank id.
    for (std::size_t i = 0; i < held.size(); ++i) index_place(index.held, id_hash(held_id_at(i)), i);
    index.held_count = held.size();
    index_reserve(index.staged, 0, rows.size() + more);
    for (std::size_t i = 0; i < rows.size(); ++i) index_place(index.staged, id_hash(staged_id_at(i)), i);
    index.staged_count = rows.size();
    index.edits = state.edits;
    index.built = true;
    return;
  }
  // The index still fits the lists, so only the room for the coming page is added.
  index_reserve(index.held, index.held_count, more);
  index_reserve(index.staged, index.staged_count, more);
}

}  // namespace

std::string access_role_label(std::string_view role_code) {
  const std::string_view code = daxo::trim_unicode_whitespace(role_code);
  // Also the answer for an empty or unknown code, so an unfamiliar role is shown as a reader and
  // not with greater rights.
  std::uint32_t id = 6;  // "Reader"
  if (daxo::ascii_eq_ignore_case(code, "admin")) id = 4;
  if (daxo::ascii_eq_ignore_case(code, "writer")) id = 5;
  if (daxo::ascii_eq_ignore_case(code, "freebusy")) id = 7;
  return std::string(ui_text(10, id));
}

bool is_direct_user_grant(const AccessEntry& entry) {
  // The size test comes first and protects the reads after it. Callers also rely on it when they
  // read texts 0 and 2 of an entry that passed.
  return entry.texts.size() >= 5 && daxo::ascii_eq_ignore_case(entry.texts[1], "user") && daxo::ascii_eq_ignore_case(entry.texts[4], "direct");
}

// Of the details only texts and picture are compared. A row with details never equals one without,
// and access_changes then sends it as a grant even when id and role agree.
bool operator==(const StagedAccessRow& a, const StagedAccessRow& b) {
  if (a.principal_id != b.principal_id || a.role != b.role) return false;
  if (!a.details || !b.details) return !a.details && !b.details;
  return a.details->texts == b.details->texts && same_picture(a.details->picture, b.details->picture);
}

// Keeps grants whose id is blank, unlike visible_direct_access, which drops them.
std::vector<StagedAccessRow> current_direct_access(const std::vector<AccessEntry>& entries) {
  std::vector<StagedAccessRow> out;
  for (const AccessEntry& entry : entries)
    if (is_direct_user_grant(entry)) out.push_back(staged_from_grant(entry));
  return out;
}

// Gives both the rows the user sees and the baseline of a save, so a grant that is not shown
// cannot be revoked by accident.
std::vector<StagedAccessRow> visible_direct_access(const std::vector<AccessEntry>& entries) {
  std::vector<StagedAccessRow> out;
  for (const AccessEntry& entry : entries)
    if (is_direct_user_grant(entry) && !trim(entry.texts[2]).empty()) out.push_back(staged_from_grant(entry));
  return out;
}

// Returns a copy of the first match, so the result does not depend on the list afterwards.
std::optional<AccessEntry> find_direct_access_entry(const std::vector<AccessEntry>& entries) {
  for (const AccessEntry& entry : entries)
    if (is_direct_user_grant(entry) && !trim(entry.texts[2]).empty()) return entry;
  return std::nullopt;
}

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  // The standard 64-bit FNV-1a starting value, which is also the result for an empty text.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    // The cast keeps bytes from 0x80 upwards positive; a signed char would be widened with ones
    // and change the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    // Overflow is intended: unsigned multiplication wraps at 64 bits, as the algorithm requires.
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Hashes the first text, or an empty one when the row has none. A contact row and a staged row get
// the same key when that text equals the principal id.
std::uint64_t sharing_row_key(const AcceptedContactRow& row) noexcept {
  return fnv1a64(row.texts.empty() ? std::string_view() : std::string_view(row.texts.front()));
}
std::uint64_t sharing_row_key(const StagedAccessRow& row) noexcept { return fnv1a64(row.principal_id); }

namespace {

// Rows by principal id in one flat open-addressing table: each slot holds a
// row index and its id's hash, rows with the same id are chained through
// `next`, so a lookup touches one slot run and the rows of that id only.
class RowsById {
 public:
  // Only a reference to the rows is kept, so the list must outlive this object and stay unchanged.
  explicit RowsById(const std::vector<StagedAccessRow>& rows) : rows_(rows), next_(rows.size(), kNone) {
    std::size_t size = 16;
    while (size < rows.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    // Walking backwards leaves the lowest row in the slot and chains the others in rising order.
    // If rows 0 and 3 share an id, 3 is placed first; then row 0 records 3 as its successor and
    // takes over the slot.
    for (std::size_t i = rows.size(); i-- > 0;) {
      const std::string_view id = rows[i].principal_id;
      const std::uint64_t hash = fnv1a64(id);
      Slot& slot = find(id, hash);
      if (slot.row != kNone) next_[i] = slot.row;
      slot = Slot{hash, static_cast<std::uint32_t>(i)};
    }
  }
  // The first row with this id (kNone when there is none); `next` walks on.
  std::uint32_t first(std::string_view id) const { return find(id, fnv1a64(id)).row; }
  // The argument must be a real row index; kNone would read past the end, so loops test for it
  // first.
  std::uint32_t next(std::uint32_t row) const { return next_[row]; }
  static constexpr std::uint32_t kNone = 0xffffffffu;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t row = kNone;
  };
  // Returns the slot of this id or the free slot where it belongs, which lets the constructor and
  // the lookups share one search. It always ends because the table is never full.
  Slot& find(std::string_view id, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.row == kNone || (slot.hash == hash && rows_[slot.row].principal_id == id)) return slot;
    }
  }
  const std::vector<StagedAccessRow>& rows_;
  std::vector<std::uint32_t> next_;
  // Mutable only so that the const search can hand the constructor a slot to write; the lookups
  // just read it.
  mutable std::vector<Slot> slots_;
};

}  // namespace

// With A as reader and B as writer now, and A as writer and C as reader staged, the result is:
// revoke B, grant A as writer, grant C as reader. Revokes come first, each group in the order of
// its list, and equal lists give an empty result.
std::vector<AccessMutation> access_changes(const std::vector<StagedAccessRow>& current,
                                           const std::vector<StagedAccessRow>& staged) {
  const RowsById staged_by_id(staged);
  const RowsById current_by_id(current);
  // No change names a blank id: the service would read it as nobody.
  const auto blank = [](const StagedAccessRow& row) { return trim(row.principal_id).empty(); };
  std::vector<AccessMutation> out;
  // Upper bound: each current row gives at most one revoke and each staged row at most one grant.
  out.reserve(current.size() + staged.size());
  for (const StagedAccessRow& row : current)
    if (!blank(row) && staged_by_id.first(row.principal_id) == RowsById::kNone)
      out.push_back({"revoke", "user", row.principal_id, "", ""});
  // A changed role is sent as a grant with the new role, without a revoke before it.
  for (const StagedAccessRow& row : staged) {
    if (blank(row)) continue;
    // Unchanged when some current row with its id equals it.
    bool unchanged = false;
    for (std::uint32_t i = current_by_id.first(row.principal_id); i != RowsById::kNone && !unchanged;
         i = current_by_id.next(i))
      unchanged = current[i] == row;
    if (!unchanged) out.push_back({"grant", "user", row.principal_id, "", row.role});
  }
  return out;
}

Rows batch_apply_rows(const std::vector<AccessMutation>& mutations) {
  Rows rows;
  rows.reserve(mutations.size());
  for (const AccessMutation& m : mutations) {
    // The first four fields are always sent, empty ones included, so their positions stay fixed.
    Row row(m.begin(), m.begin() + 4);
    // The role is added only when there is one: a revoke becomes a row of four columns, a grant
    // with a role one of five.
    if (!trim(m[4]).empty()) row.push_back(m[4]);
    rows.push_back(std::move(row));
  }
  return rows;
}

daxo::async::Task<daxo::Result<std::vector<AccessEntry>>> veltan_batch_apply_calendar_access(
    VeltanClient client, std::string calendar_id, std::vector<AccessMutation> mutations, MemberPictureLimits limits) {
  // Refused here, before an identifier is made or a request is sent.
  if (mutations.empty()) co_return daxo::make_error_static("at least one calendar access mutation is required");
  // Each call makes its own identifier, so sending the same changes again counts as another
  // request.
  auto request_id = ids::new_uuid_v7_text(0);
  DAXO_CO_TRY_STATUS(request_id);
  std::vector<std::string> p3{std::move(calendar_id), std::move(request_id).value()};
  Rows rows = batch_apply_rows(mutations);
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), "VAPI_BatchApplyCalendarAccess",
                                                          std::move(p3), std::move(rows), Tables{});
  DAXO_CO_TRY_STATUS(reply);
  // The zeros are only the fallbacks for offset and limit, neither of which is used here.
  CalendarAccessPage page = read_calendar_access_page(*reply, 0, 0);
  // Fills pictures into the entries in place. Nothing is checked afterwards, so a picture that
  // could not be fetched does not turn an applied batch into an error.
  co_await load_member_avatars(page.entries, limits);
  co_return std::move(page.entries);
}

daxo::async::Task<daxo::Result<SharingSnapshot>> load_sharing_snapshot(zrcore::SessionCredentials session,
                                                                      std::string calendar_id,
                                                                      MemberPictureLimits limits) {
  // The session is copied for this client because it is still needed for the second one, which
  // then takes it over.
  relationships::RelationshipsClient contacts_client = relationships::relationships_client_for(session);
  daxo::Result<relationships::ContactListPage> contacts = co_await relationships::relationships_list_accepted_contacts(
      std::move(contacts_client), 0, kSharingFirstPageSize);
  // A failure ends the load here, before the grants are requested; a snapshot is whole or not
  // returned at all.
  DAXO_CO_TRY_STATUS(contacts);
  VeltanClient client = veltan_client_for(std::move(session));
  daxo::Result<AccessPage> access = co_await veltan_list_calendar_access(
      std::move(client), std::move(calendar_id), "user", "direct", 0, kSharingFirstPageSize, limits);
  DAXO_CO_TRY_STATUS(access);
  SharingSnapshot snapshot;
  snapshot.contacts = std::move(contacts->rows);
  // Totals come from the service and can exceed the rows of this first page. sharing_paging
  // compares them to decide whether more can be loaded.
  snapshot.contacts_total = contacts->total;
  snapshot.access = std::move(access->entries);
  snapshot.access_total = access->total;
  co_return snapshot;
}

namespace {

daxo::async::Task<daxo::Result<SharingLoaded>> sharing_load_task(zrcore::SessionCredentials session,
                                                                std::string calendar_id, std::uint64_t edits,
                                                                MemberPictureLimits limits) {
  daxo::Result<SharingSnapshot> snapshot = co_await load_sharing_snapshot(std::move(session), std::move(calendar_id), limits);
  DAXO_CO_TRY_STATUS(snapshot);
  // The counter from before the load goes back with the result, for the comparison in
  // apply_snapshot.
  co_return SharingLoaded{std::move(snapshot).value(), edits};
}

// Takes the state lock itself, so it must not be called with that lock held.
std::uint64_t edits_now(const SharingRecords& records) {
  std::lock_guard guard(records.state->lock);
  return records.state->state.edits;
}

// The state's rows follow a fresh snapshot unless the user edited them
// since the job that brought it started: then a save's snapshot leaves the
// rows alone, and a load's takes the service's rows plus the staged rows
// whose id they lack. The state lock is held.
enum class SnapshotFrom { Load, Save };
void apply_snapshot(SharingDialogState& state, SharingSnapshot snapshot, std::uint64_t edits_at_start,
                    SnapshotFrom from) {
  // Only a blank permission is replaced; one the user already chose survives every snapshot.
  if (trim(state.chosen_permission).empty()) state.chosen_permission = "reader";
  // Nothing was edited since the job started, so the service's rows can replace the staged ones
  // without losing anything.
  if (state.edits == edits_at_start) {
    state.staged_rows = visible_direct_access(snapshot.access);
    state.rows_changed = true;
  } else if (from == SnapshotFrom::Load) {
    std::vector<StagedAccessRow> rows = visible_direct_access(snapshot.access);
    std::unordered_set<std::string> ids;
    // If the service lists A and B while B and C are staged, the result is A, B, C, with B as the
    // service has it: its id is already in the set, and only C is added.
    for (const StagedAccessRow& row : rows) ids.insert(row.principal_id);
    for (StagedAccessRow& row : state.staged_rows)
      if (ids.insert(row.principal_id).second) rows.push_back(std::move(row));
    state.staged_rows = std::move(rows);
    state.rows_changed = true;
  }
  // Stored last, because the rows above were still being read from it.
  state.snapshot = std::move(snapshot);
  // The index holds positions in the replaced lists, so the next merge has to build it anew.
  state.merge_index.reset();
}

// Uses the same filters and page size as the first page, so the offset counts positions in the
// same list.
daxo::async::Task<daxo::Result<SharingTaskResult>> access_page_task(zrcore::SessionCredentials session,
                                                                   std::string calendar_id, std::uint64_t offset,
                                                                   MemberPictureLimits limits) {
  VeltanClient client = veltan_client_for(std::move(session));
  daxo::Result<AccessPage> page = co_await veltan_list_calendar_access(
      std::move(client), std::move(calendar_id), "user", "direct", offset, kSharingFirstPageSize, limits);
  DAXO_CO_TRY_STATUS(page);
  co_return SharingTaskResult(std::move(page).value());
}

}  // namespace

daxo::async::Task<daxo::Result<SharingTaskResult>> calendar_access_apply_task(SharingApplyJob job) {
  VeltanClient client = veltan_client_for(job.session);
  // The mutations are moved because they are used once, while session and calendar id are copied
  // for the two reads that follow.
  daxo::Result<std::vector<AccessEntry>> applied = co_await veltan_batch_apply_calendar_access(
      std::move(client), job.calendar_id, std::move(job.mutations), job.limits);
  SharingApplyOutcome outcome;
  outcome.edits = job.edits;
  if (!applied.ok()) {
    // The service answered and refused: nothing changed, nothing to reload.
    if (refused_by_service(applied.error())) co_return std::move(applied).error();
    DAXO_LOG(Info, kLogTarget, "access batch: no reply; reloading");
  }
  // Set even when no reply came, because the service may have carried out the batch before the
  // connection failed. Only a refusal leaves the function earlier.
  outcome.applied = true;
  // Once the batch was sent both reads run; one failing does not skip the other.
  VeltanClient list_client = veltan_client_for(job.session);
  daxo::Result<CalendarListing> listing =
      co_await veltan_load_calendar_list(session_owner_key(job.session), std::move(list_client));
  daxo::Result<SharingSnapshot> snapshot = co_await load_sharing_snapshot(job.session, job.calendar_id, job.limits);
  // A failed read just leaves its field empty; the status chosen below reports it.
  if (listing.ok()) outcome.listing = std::move(listing).value();
  if (snapshot.ok()) outcome.snapshot = std::move(snapshot).value();

  // The first matching case decides: an unanswered batch outweighs a failed snapshot, which
  // outweighs a failed listing. The plain success text needs all three to have worked.
  if (!applied.ok()) {
    outcome.status = std::string(ui_text(13, 684));
  } else if (!outcome.snapshot) {
    outcome.status = fill_placeholder(ui_text(13, 683), "{error}", snapshot.error().to_string());
  } else if (!outcome.listing) {
    outcome.status = fill_placeholder(ui_text(13, 685), "{error}", listing.error().to_string());
  } else {
    outcome.status = std::string(ui_text(10, 40));
  }
  co_return SharingTaskResult(std::move(outcome));
}

daxo::Status start_sharing_load(const SharingRecords& records, zrcore::SessionCredentials session,
                                std::string calendar_id, MemberPictureLimits limits) {
  // Read before the task starts, so any edit made while it runs makes the counters differ.
  const std::uint64_t edits = edits_now(records);
  // A busy load slot refuses the task, and the caller learns of it through the returned status.
  return spawn_client_task<SharingLoaded>(records.load_slot, std::string(ui_text(10, 29)),
                                          sharing_load_task(std::move(session), std::move(calendar_id), edits, limits));
}

void save_calendar_access_changes(const SharingRecords& records, const std::vector<std::string>& calendar_row,
                                  const std::optional<zrcore::SessionCredentials>& session,
                                  MemberPictureLimits limits) {
  if (!session) return;
  std::vector<StagedAccessRow> current;
  std::vector<StagedAccessRow> staged;
  std::uint64_t edits = 0;
  {
    // Flags, lists and counter are read under one lock, so they describe the same moment; the
    // comparison then works on copies without blocking the dialog.
    std::lock_guard guard(records.state->lock);
    // The slots' flags are read with the state held (state before slot).
    if (!records.load_slot->is_idle() || !records.task_slot->is_idle()) return;
    const SharingDialogState& state = records.state->state;
    // A grant with a blank id is no row the user sees: never revoked.
    if (state.snapshot) current = visible_direct_access(state.snapshot->access);
    staged = state.staged_rows;
    edits = state.edits;
  }
  std::vector<AccessMutation> changes = access_changes(current, staged);
  // Nothing differs, so only the status text changes and no request is sent.
  if (changes.empty()) {
    {
      std::lock_guard guard(records.state->lock);
      records.state->state.status_text = std::string(ui_text(10, 38));
    }
    // Called after the block has released the lock, so the woken thread does not run into it.
    wake_ui_thread();
    return;
  }
  // The first column is the calendar's id; an empty row gives an empty id.
  const std::string calendar_id = calendar_row.empty() ? std::string() : calendar_row.front();
  // Refused (the slot is busy): the computed changes are dropped, no message.
  (void)spawn_client_task<SharingTaskResult>(
      records.task_slot, std::string(ui_text(10, 39)),
      calendar_access_apply_task(SharingApplyJob(*session, calendar_id, std::move(changes), edits, limits)));
}

// With a role the row's staged role changes; without one the row is removed from the list. The
// service hears of neither until the next save.
void stage_access_change(const SharingRecords& records, const StagedAccessRow& row, std::optional<std::string> role) {
  {
    std::lock_guard guard(records.state->lock);
    SharingDialogState& state = records.state->state;
    // Dropped before any change, since a removal shifts the positions the index holds.
    state.merge_index.reset();
    if (role) {
      auto it = std::find_if(state.staged_rows.begin(), state.staged_rows.end(),
                             [&](const StagedAccessRow& r) { return r.principal_id == row.principal_id; });
      // If no row has this id, neither rows, status nor counter change; the UI is woken all the
      // same.
      if (it != state.staged_rows.end()) {
        it->role = std::move(*role);
        state.status_text = std::string(ui_text(13, 681));
        // Tells a running load or save that its snapshot is older than the user's change.
        ++state.edits;
      }
    } else {
      // Removes every row with this id, whereas a role change touches only the first. A removal
      // counts as an edit even when nothing matched.
      std::erase_if(state.staged_rows, [&](const StagedAccessRow& r) { return r.principal_id == row.principal_id; });
      state.rows_changed = true;
      state.status_text = std::string(ui_text(13, 682));
      ++state.edits;
    }
  }
  wake_ui_thread();
}

void permission_menu_choose(const SharingRecords& records, const StagedAccessRow& row, std::string_view role) {
  // Choosing the role the row already has is no edit: the counter stays, so a running job's
  // snapshot can still replace the rows.
  if (daxo::ascii_eq_ignore_case(role, daxo::trim_unicode_whitespace(row.role))) return;
  stage_access_change(records, row, std::string(role));
}

// Returns true whenever an outcome was taken, including a failed load.
bool sharing_take_load_outcome(const SharingRecords& records) {
  // Taken out first: the slot's lock is released before the state's.
  std::optional<ClientTaskOutcome<SharingLoaded>> outcome = records.load_slot->take_outcome();
  if (!outcome) return false;
  std::lock_guard guard(records.state->lock);
  SharingDialogState& state = records.state->state;
  if (auto* loaded = std::get_if<SharingLoaded>(&*outcome)) {
    apply_snapshot(state, std::move(loaded->snapshot), loaded->edits, SnapshotFrom::Load);
  } else {
    // A failed load changes the text only; rows and snapshot stay as they were.
    state.status_text = std::get<ClientTaskError>(*outcome).text;
  }
  return true;
}

SharingApplyTaken sharing_take_apply_outcome(const SharingRecords& records, const std::string& calendar_id,
                                             const std::optional<zrcore::SessionCredentials>& session,
                                             MemberPictureLimits limits) {
  SharingApplyTaken taken;
  std::optional<ClientTaskOutcome<SharingTaskResult>> outcome;
  {
    // An access page stays for its own reader.
    SharingTaskSlot& slot = *records.task_slot;
    // The slot is inspected under its own lock instead of being emptied with take_outcome, because
    // it may hold a page that sharing_take_page_outcome must still find.
    std::lock_guard guard(slot.lock);
    if (!slot.completed) return taken;
    const auto* value = std::get_if<SharingTaskResult>(&slot.completed->outcome);
    if (value && std::holds_alternative<AccessPage>(*value)) return taken;
    outcome = std::move(slot.completed->outcome);
    // Clearing the outcome frees the slot for the next save or page.
    slot.completed.reset();
  }
  // Only noted while the state lock is held; the reload itself calls edits_now, which takes that
  // lock again and would block.
  bool reload = false;
  {
    std::lock_guard guard(records.state->lock);
    SharingDialogState& state = records.state->state;
    // Also receives the error of a failed page task, since the page reader leaves errors in the
    // slot. No reload follows.
    if (auto* error = std::get_if<ClientTaskError>(&*outcome)) {
      state.status_text = error->text;
    } else {
      // The variant cannot hold a page at this point, as that case returned above.
      SharingApplyOutcome& applied = std::get<SharingApplyOutcome>(std::get<SharingTaskResult>(*outcome));
      taken.applied = applied.applied;
      state.status_text = std::move(applied.status);
      taken.listing = std::move(applied.listing);
      if (applied.snapshot) {
        // As a save's snapshot it renews the baseline but leaves the rows alone if the user went
        // on editing during the save.
        apply_snapshot(state, std::move(*applied.snapshot), applied.edits, SnapshotFrom::Save);
      } else {
        reload = applied.applied;
      }
    }
  }
  // Without a fresh snapshot the baseline is stale: load again. A busy load
  // slot refuses, and its own outcome brings a fresh snapshot anyway.
  if (reload && session) {
    // Read afresh, since edits made during the save belong before this reload and not after its
    // start.
    const std::uint64_t edits = edits_now(records);
    taken.reload_started =
        spawn_client_task<SharingLoaded>(records.load_slot, std::string(ui_text(10, 29)),
                                         sharing_load_task(*session, calendar_id, edits, limits))
            .ok();
  }
  return taken;
}

// Must be called with the state lock held. Adds a page to the held entries and to the staged rows,
// skipping people already known.
void sharing_merge_access_page(SharingDialogState& state, AccessPage page) {
  if (!state.snapshot) return;
  std::vector<AccessEntry>& held = state.snapshot->access;
  std::vector<StagedAccessRow>& rows = state.staged_rows;
  // Room for the whole page is made in both tables beforehand, so neither grows inside the loop
  // and a slot number found there stays valid until it is written.
  refresh_merge_index(state, page.entries.size());
  SharingMergeIndex& index = state.merge_index;
  // The room grows geometrically: an exact reserve would move every held
  // entry at each page of a list loaded page by page.
  reserve_room(held, page.entries.size());
  reserve_room(rows, page.entries.size());
  const auto held_id_at = held_ids(held);
  const auto staged_id_at = staged_ids(rows);
  for (AccessEntry& entry : page.entries) {
    const std::string_view id = held_id(entry);
    // Without an id an entry could be neither recognised again nor changed, so it is not held.
    if (id.empty()) continue;
    const std::uint32_t hash = id_hash(id);
    const std::size_t held_slot = index_find(index.held, id, hash, held_id_at);
    // The entry held first stays as it is, also when an id comes twice in one page. A person the
    // user removed is still held, so a page listing them again does not bring the row back.
    if (index.held[held_slot].position != 0) continue;
    // Only the people this page brings in join the rows; a row the user
    // removed or changed stays as the user left it.
    std::size_t staged_slot = 0;
    // Other grants are held as well but never become staged rows.
    bool joins = is_direct_user_grant(entry);
    if (joins) {
      staged_slot = index_find(index.staged, id, hash, staged_id_at);
      joins = index.staged[staged_slot].position == 0;
    }
    // From here on `id` must not be read, as it points into the moved entry; the hash and the slot
    // numbers are all that is needed.
    held.push_back(std::move(entry));
    // After the push the size is the new position plus one, exactly what a slot stores.
    index.held[held_slot] = IndexSlot{hash, static_cast<std::uint32_t>(held.size())};
    ++index.held_count;
    if (!joins) continue;
    // Built from the stored entry, because the page's own has just been emptied by the move.
    rows.push_back(staged_from_grant(held.back()));
    index.staged[staged_slot] = IndexSlot{hash, static_cast<std::uint32_t>(rows.size())};
    ++index.staged_count;
  }
  // The newest total replaces the old one, so a list that changed at the service corrects the
  // paging.
  state.snapshot->access_total = page.total;
  // The edit counter is left alone: a page is no change by the user, the index stays valid, and a
  // running load may still replace the rows.
  state.rows_changed = true;
}

bool sharing_take_page_outcome(const SharingRecords& records) {
  std::optional<AccessPage> page;
  {
    SharingTaskSlot& slot = *records.task_slot;
    std::lock_guard guard(slot.lock);
    if (!slot.completed) return false;
    auto* value = std::get_if<SharingTaskResult>(&slot.completed->outcome);
    // The result of a save and any error stay in the slot for sharing_take_apply_outcome.
    if (!value || !std::holds_alternative<AccessPage>(*value)) return false;
    page = std::move(std::get<AccessPage>(*value));
    slot.completed.reset();
  }
  // The slot's lock ended with the block above, which keeps the order of state before slot.
  std::lock_guard guard(records.state->lock);
  sharing_merge_access_page(records.state->state, std::move(*page));
  return true;
}

SharingPaging sharing_paging(const SharingRecords& records) {
  SharingPaging paging;
  std::lock_guard guard(records.state->lock);
  const SharingDialogState& state = records.state->state;
  if (state.snapshot) {
    // The next page starts behind the entries already held: with 50 held and a total of 120, the
    // offset is 50 and more can be loaded.
    paging.offset = state.snapshot->access.size();
    paging.has_more = paging.offset < state.snapshot->access_total;
  }
  // True while a save or another page uses the slot. Loads run on the other slot and do not count
  // here.
  paging.busy = !records.task_slot->is_idle();
  return paging;
}

void start_access_page(const SharingRecords& records, const std::optional<zrcore::SessionCredentials>& session,
                       std::string calendar_id, MemberPictureLimits limits) {
  // The lock is released again on return, so the offset is a value from that moment and is passed
  // to the task as such.
  const SharingPaging paging = sharing_paging(records);
  if (!paging.has_more) return;
  // Checked after the paging, so a signed-out user sees the message only when there was something
  // left to load.
  if (!session) {
    {
      std::lock_guard guard(records.state->lock);
      records.state->state.status_text = std::string(ui_text(13, 804));
    }
    wake_ui_thread();
    return;
  }
  // The busy flag is not tested before this; the slot itself refuses a second task.
  daxo::Status started = spawn_client_task<SharingTaskResult>(
      records.task_slot, std::string(ui_text(13, 803)),
      access_page_task(*session, std::move(calendar_id), paging.offset, limits));
  if (!started.ok()) {
    {
      std::lock_guard guard(records.state->lock);
      // The refusal's own text becomes the status, unlike in a save, where a refused start stays
      // silent.
      records.state->state.status_text = started.error().to_string();
    }
    wake_ui_thread();
  }
}

}  // namespace daxo_app_shared::veltan
