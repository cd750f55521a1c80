// Calendar sharing: the records of one open sharing dialog, the rule that
// turns its staged rows into access changes, the batch apply on the calendar
// service, the snapshot load (first contacts page and first direct-access
// page) and the two jobs that hand their outcomes to the dialog.
//
// Only direct grants to single people are edited (`is_direct_user_grant`);
// other access is shown but never staged or changed.
//
// Locks: the dialog state may be held while a slot's lock is taken, never
// the reverse; a slot's outcome is taken out (its lock released) before the
// state lock is taken. No other lock is held with either.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/relationships/client/relationship_records.hpp"
#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "quorrel_base/lock_order.hpp"

namespace daxo_app_shared::veltan {

using AccessEntry = CalendarAccessEntry;
using AccessPage = CalendarAccessPage;
using relationships::AcceptedContactRow;

inline constexpr std::uint64_t kSharingFirstPageSize = 50;

// "Admin", "Writer", "Reader", "Free/Busy" for the trimmed, ASCII
// lower-cased code; anything else (the empty code too) is "Reader".
std::string access_role_label(std::string_view role_code);
// The role codes in menu order.
inline constexpr std::array<std::string_view, 4> kAccessRoleCodes{"admin", "writer", "reader", "freebusy"};

// At least 5 access texts, kind (text 1) "user" and origin (text 4)
// "direct", ASCII case ignored, blanks not trimmed.
bool is_direct_user_grant(const AccessEntry& entry);

// The contact's texts and picture as the picker copied them.
struct StagedContactDetails {
  std::vector<std::string> texts;
  PictureBytes picture;
};

struct StagedAccessRow {
  std::string principal_id;
  std::string role;
  std::optional<StagedContactDetails> details;
  // Ids and roles byte for byte; details both absent, or both present with
  // equal texts and pictures both absent or both present with equal bytes.
  friend bool operator==(const StagedAccessRow& a, const StagedAccessRow& b);
};

// A staged row for every direct user grant, in order (blank ids too); the
// same without blank ids; the first grant with a non-blank id.
std::vector<StagedAccessRow> current_direct_access(const std::vector<AccessEntry>& entries);
std::vector<StagedAccessRow> visible_direct_access(const std::vector<AccessEntry>& entries);
std::optional<AccessEntry> find_direct_access_entry(const std::vector<AccessEntry>& entries);

// 64-bit FNV-1a over the bytes; a row's key hashes its first text (a staged
// row its principal id); no texts hash as the empty text.
std::uint64_t fnv1a64(std::string_view bytes) noexcept;
std::uint64_t sharing_row_key(const AcceptedContactRow& row) noexcept;
std::uint64_t sharing_row_key(const StagedAccessRow& row) noexcept;

// [action, "user", principal id, "", role]; the role is empty for "revoke".
using AccessMutation = std::array<std::string, 5>;

// Revokes first (a current id no staged row has), then grants (a staged row
// no current row equals), each in input order. Hash sets keyed by principal
// id keep it linear in the rows.
std::vector<AccessMutation> access_changes(const std::vector<StagedAccessRow>& current,
                                           const std::vector<StagedAccessRow>& staged);

struct SharingSnapshot {
  std::vector<AcceptedContactRow> contacts;
  std::uint64_t contacts_total = 0;
  std::vector<AccessEntry> access;
  std::uint64_t access_total = 0;
};

// The id index the merge of further access pages keeps between pages, so a
// list loaded page by page costs each page its own entries only. Two open
// addressing tables of record positions: the held entries by trimmed id and
// the staged rows by principal id. A slot keeps the position and a 32-bit
// hash of the id (eight bytes, so a table of 10,000 ids stays within a few
// hundred KiB) and a lookup compares the record's id itself, so records may
// move (their list grow) and a copy of the state keeps a valid index. The
// merge builds it again when it was reset, or when the rows were edited or
// the lists changed length since; whoever replaces the snapshot or the
// staged rows resets it.
struct SharingMergeIndex {
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = 0;  // the record's position + 1; 0 is an empty slot
  };
  std::vector<Slot> held;
  std::vector<Slot> staged;
  std::size_t held_count = 0;    // records indexed in each table
  std::size_t staged_count = 0;
  std::uint64_t edits = 0;       // the state's edit count when indexed
  bool built = false;
  void reset() noexcept { built = false; }
};

// The dialog's editable state, behind `SharingDialogStateCell::lock`. A copy
// of the record is a deep copy (every text, row and snapshot).
struct SharingDialogState {
  std::string chosen_permission = "reader";
  std::vector<StagedAccessRow> staged_rows;
  std::string status_text;
  std::optional<SharingSnapshot> snapshot;
  bool rows_changed = false;
  // Counts the user's staging edits; a job carries the count it started
  // from, so an outcome can tell whether the rows were edited meanwhile.
  std::uint64_t edits = 0;
  SharingMergeIndex merge_index;
};
// Ranked above the overlay runtime (the dialog's frame hook may take it
// there) and below every lock taken under it: none is.
extern const daxo::LockRank kSharingDialogStateLockRank;  // 47
struct SharingDialogStateCell {
  mutable daxo::RankedMutex lock{kSharingDialogStateLockRank};
  SharingDialogState state;
};

// A snapshot load's outcome with the edit count the load started from.
struct SharingLoaded {
  SharingSnapshot snapshot;
  std::uint64_t edits = 0;
};

// What the save's apply task brings back. `applied` is false only when the
// service refused the batch (then nothing changed and `status` is its
// error); a batch whose reply never came may have been applied and is
// reloaded like a saved one. `snapshot` is none when the reload failed:
// the dialog then loads again in its load slot.
struct SharingApplyOutcome {
  bool applied = false;
  std::string status;
  std::optional<SharingSnapshot> snapshot;
  std::optional<CalendarListing> listing;
  std::uint64_t edits = 0;
};
// The later jobs' outcomes: an access page (paging) or an apply outcome.
using SharingTaskResult = std::variant<AccessPage, SharingApplyOutcome>;

using SharingLoadSlot = ClientTaskSlot<SharingLoaded>;
using SharingTaskSlot = ClientTaskSlot<SharingTaskResult>;

// The three records of one open dialog; jobs hold them while they run, so
// they outlive a dialog closed meanwhile.
struct SharingRecords {
  std::shared_ptr<SharingDialogStateCell> state = std::make_shared<SharingDialogStateCell>();
  ClientTaskSlotHandle<SharingLoaded> load_slot = make_client_task_slot<SharingLoaded>();
  ClientTaskSlotHandle<SharingTaskResult> task_slot = make_client_task_slot<SharingTaskResult>();
};

// The batch operation: one p4 row per mutation (texts 0 to 3, then text 4
// when not blank), p3 [calendar id, fresh version 7 request id]; the reply
// rows as access entries with their pictures. An empty list fails at once.
daxo::async::Task<daxo::Result<std::vector<AccessEntry>>> veltan_batch_apply_calendar_access(
    VeltanClient client, std::string calendar_id, std::vector<AccessMutation> mutations,
    MemberPictureLimits limits = {});
// The p4 rows the batch sends.
Rows batch_apply_rows(const std::vector<AccessMutation>& mutations);

// The accepted contacts (offset 0, limit 50), then the direct user grants
// of the calendar (offset 0, limit 50); the first failure's text.
daxo::async::Task<daxo::Result<SharingSnapshot>> load_sharing_snapshot(zrcore::SessionCredentials session,
                                                                      std::string calendar_id,
                                                                      MemberPictureLimits limits = {});

struct SharingApplyJob {
  zrcore::SessionCredentials session;
  std::string calendar_id;
  std::vector<AccessMutation> mutations;
  std::uint64_t edits = 0;
  MemberPictureLimits limits;
  SharingApplyJob() = default;
  SharingApplyJob(zrcore::SessionCredentials s, std::string id, std::vector<AccessMutation> m, std::uint64_t e,
                  MemberPictureLimits l)
      : session(std::move(s)), calendar_id(std::move(id)), mutations(std::move(m)), edits(e), limits(l) {}
};
// The batch; once it was sent (answered or not), the calendar list refresh
// and the snapshot reload both run, one failing does not skip the other.
daxo::async::Task<daxo::Result<SharingTaskResult>> calendar_access_apply_task(SharingApplyJob job);

// Starts the initial load in the load slot ("Loading sharing…").
daxo::Status start_sharing_load(const SharingRecords& records, zrcore::SessionCredentials session,
                                std::string calendar_id, MemberPictureLimits limits = {});

// The save button: nothing without a session, while the load slot is in
// flight (its baseline would be stale) or while a task runs; "No access
// changes to save." when there is nothing to send; otherwise the apply task
// starts ("Saving calendar access…"). A poisoned state saves nothing.
void save_calendar_access_changes(const SharingRecords& records, const std::vector<std::string>& calendar_row,
                                  const std::optional<zrcore::SessionCredentials>& session,
                                  MemberPictureLimits limits = {});

// Stages a role (the first row with the principal id gets it; none found:
// nothing changes) or, without a role, the removal of every row with that id
// (status and `rows_changed` set even when none matched). Counts an edit.
void stage_access_change(const SharingRecords& records, const StagedAccessRow& row,
                         std::optional<std::string> role);
// The permission menu's choice: nothing when the role equals the row's
// (trimmed, ASCII case ignored), else stage_access_change.
void permission_menu_choose(const SharingRecords& records, const StagedAccessRow& row, std::string_view role);

// The load slot's finished outcome moved into the state: a snapshot
// replaces the staged rows with its visible direct access unless the rows
// were edited since the load started; a failure becomes the status text.
// Whether something was applied.
bool sharing_take_load_outcome(const SharingRecords& records);
// The task slot's apply outcome moved into the state (status; snapshot as
// above). Returns the refreshed calendar list for the caller to store, and
// whether the dialog must load again (saved, but no fresh snapshot); that
// load is started here when the load slot is idle and a session is given.
struct SharingApplyTaken {
  bool applied = false;
  std::optional<CalendarListing> listing;
  bool reload_started = false;
};
SharingApplyTaken sharing_take_apply_outcome(const SharingRecords& records, const std::string& calendar_id,
                                             const std::optional<zrcore::SessionCredentials>& session,
                                             MemberPictureLimits limits = {});

// ---- further access pages ----

// Merges a further page of direct user grants into the snapshot (dropped
// without one): entries with a blank or already held trimmed id are
// skipped, the others appended in order; the total becomes the page's. Only
// the people it appended join the staged rows (unless staged already), so
// a removal or a role change the user staged stays. Sets `rows_changed`.
void sharing_merge_access_page(SharingDialogState& state, AccessPage page);
// The task slot's access page (an apply outcome or an error stays for
// `sharing_take_apply_outcome`) merged into the state. Whether one was.
bool sharing_take_page_outcome(const SharingRecords& records);

struct SharingPaging {
  bool has_more = false;  // a snapshot holds fewer grants than its total
  bool busy = false;      // the task slot is in flight
  std::uint64_t offset = 0;
};
SharingPaging sharing_paging(const SharingRecords& records);
// The next page in the task slot ("Loading shared users…"), when there is
// more: without a session "Sign in again before loading shared users." and
// a busy slot "task already in progress" become the status text.
void start_access_page(const SharingRecords& records, const std::optional<zrcore::SessionCredentials>& session,
                       std::string calendar_id, MemberPictureLimits limits = {});

}  // namespace daxo_app_shared::veltan
