// The wellbeing side of the calendar service on the services stand-in,
// served on "/api/veltan/". It reads wellbeing envelopes (p3: marker "1",
// generation, operation uuid, write receipt, parameters; p4: batch items)
// and answers with the wellbeing reply layout (p3: nine header texts, p4:
// record rows, p5: five tables).
//
// Checks as the service makes them: the user and token must be an accepted
// session, else "Fail" "200003"; the marker and the row shapes must be right,
// else "Fail" "219910"; the generation must be the account's current one,
// else "Fail" "219903" (with the header, so the client sees the current
// generation); a mutation needs a canonical operation uuid.
//
// Mutations are one generic handler of versioned records: the parameters
// {"kind", "uuid", "expected_version", "body"} put a record (without "body"
// on a delete operation: a delete), a stale expected version gives the result
// "conflict". Batch items carry the same parameters, each answered by its own
// result row. Every applied change advances the account's receipt counter.
// VAPI_CreateWellbeingHabit with {"habit", "policy"} creates a habit and its
// first policy (both new, canonical ids, version 0 in the request, the policy
// of that habit, a title, dates) at version 1, listed by the catalogue and
// the Bootstrap from then on; the reply carries both records.
// A mutation is idempotent by operation uuid: a repeat changes nothing and
// answers the first reply again with "replayed" in place of "applied".
//
// Syncs: every applied change (and a change from another device) is logged
// with the receipt it made; "VAPI_SyncMyWellbeing" from the cursor "sync-N"
// answers the invalidations of the changes after receipt N (a habit or its
// policy: "habits" with the habit; an answer: "windows" over its day; a
// timer: "timers"; settings, journal days and affirmations by their
// section), a page at a time, and the cursor of the last one it carries; a
// cursor that is malformed, ahead of the account or older than the kept
// changes is refused with "219906" (the client starts over).
//
// Faults: the next mutation can be answered "validation" or "Fail" with a
// code (both without applying), applied and then held behind a gate, or
// applied and then answered by a dropped connection. Everything else (429,
// rate-limit codes, broken layouts, over-long bodies) goes through the
// stand-in's queued replies; reply_envelope builds a layout to break.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/strict_json.hpp"
#include "standin/services/services_standin.hpp"

namespace daxo::standin {

class WellbeingStandIn {
 public:
  using Row = std::vector<std::string>;

  struct StoredRecord {
    std::string kind{};
    std::string uuid{};
    std::int64_t version = 0;
    std::string revision{};  // 64 lower-case hex digits
    bool deleted = false;
    std::string body = "{}";
    std::string parent_uuid{};
    std::string date{};
  };

  // The wellbeing operations served: every mutation of the family and the
  // reads "VAPI_GetMyThreeGoodThings" (the "three_good_things" records) and
  // "VAPI_GetMyWellbeingHabit" (the habit of {"habit_uuids": [uuid]} with the
  // "policy" records whose parent it is, both sections complete), and the
  // paged listings "VAPI_ListWellbeingHabitPolicies" (section "policies") and
  // "VAPI_ListMyWellbeingHabitLogs" ("entry" records of the habit dated from
  // from_date up to to_date; section "logs"). The view's reads:
  // "VAPI_GetMyWellbeingBootstrap" (any generation; the settings, then up to
  // `limit` live habits with their policies, section "habits", a sync cursor
  // and the next UTC midnight as boundary), "VAPI_ListMyWellbeingHabits"
  // (the same pages by cursor), "VAPI_SyncMyWellbeing" (nothing changed,
  // state "current"), "VAPI_LoadMyWellbeingWindows" (the asked habits'
  // cells of the window derived from their answers and policies, a page of
  // `set_page_size` cells, else 200, by cursor; quota periods on the first
  // page), "VAPI_ListMyThreeGoodThings" (a marker per
  // "reflection" record in the window), "VAPI_GetMyAffirmationAutomation" and
  // "VAPI_PreviewMyAffirmation" (the first enabled text of the given
  // automation as a selection record for the asked delivery time and date,
  // due at that delivery time's wall clock in the automation's zone).
  static const std::vector<std::string>& mutation_operations();

  // Installs the operations on `services` (which must outlive this).
  explicit WellbeingStandIn(ServicesStandIn& services);

  // Accepts `user_uuid` with `token`; the account gets `generation`.
  void add_account(std::string user_uuid, std::string token, std::string generation);
  // Another token for an account already added (a new sign-in).
  void add_token(const std::string& user_uuid, std::string token);
  // The service replaces the account's data: a new generation, no records.
  void replace_generation(const std::string& user_uuid, std::string generation);
  std::string generation(const std::string& user_uuid) const;

  void put_record(const std::string& user_uuid, StoredRecord record);
  std::vector<StoredRecord> records(const std::string& user_uuid) const;
  // Changes applied for the account (repeats not counted).
  std::size_t applied_changes(const std::string& user_uuid) const;
  std::uint64_t receipt_counter(const std::string& user_uuid) const;

  // One page of a window load as scripted for the next
  // "VAPI_LoadMyWellbeingWindows" call: its day cells (sixteen texts a row),
  // whether the window is complete and its next cursor; the window's dates
  // and the reply's generation are the request's and the account's unless
  // given; a `fail_code` answers "Fail" with that code instead.
  struct WindowPage {
    std::vector<std::vector<std::string>> cells{};
    bool complete = true;
    std::string next_cursor{};
    std::string from_date{}, to_date{};
    std::string generation{};
    std::string fail_code{};
    std::size_t windows = 1;
  };
  // Pages served, in order, to the next window loads (then the usual one
  // complete page without cells); the cursors the loads sent, in order.
  void script_window_pages(std::vector<WindowPage> pages);
  std::vector<std::string> window_cursors() const;

  // The next mutation is answered "Success" with a "validation" result (code
  // "219905") and not applied.
  void validation_next();
  // The next mutation is answered "Fail" with `code` and the header.
  void fail_next(std::string code);
  // The next mutation is applied, then its reply is held behind `gate`.
  void hold_next(std::shared_ptr<ReplyGate> gate);
  // The next view read (habit listing, window, journal or automation page)
  // is answered, then its reply is held behind `gate`.
  void hold_next_read(std::shared_ptr<ReplyGate> gate);
  // The next Bootstrap is answered, then its reply is held behind `gate`.
  void hold_next_bootstrap(std::shared_ptr<ReplyGate> gate);
  // The next mutation is applied, then its connection is dropped.
  void drop_next();
  // While offline every mutation loses its connection before it is applied
  // (reads are answered).
  void set_offline(bool offline);

  // A change made on another device of the account: `record` replaces the
  // stored one at its next version (the record's own version is ignored),
  // the change is logged for the syncs and the change push is sent.
  void change_elsewhere(const std::string& user_uuid, StoredRecord record);
  // Called after a change from another device, outside the lock (the demo
  // pushes "VAPI_WellbeingSyncDirty" to the program).
  void set_change_push(std::function<void(const std::string& user_uuid)> push);
  // The next view read (Bootstrap, catalogue, window, journal or automation
  // pages) serves every record that was replaced at its version before, as
  // a lagging replica would; whether that read is still to come.
  void serve_older_versions_next();
  bool older_versions_pending() const;

  // The server time every reply carries (default 2026-01-01T00:00:00Z).
  void set_server_now_ms(std::int64_t ms);
  // From now on the server time is the system clock's (the demo's).
  void use_system_clock();
  // Listing faults: the next pages say more follow with an empty cursor, or
  // repeat the first page's cursor, or never end.
  enum class ListingFault { None, EmptyCursor, RepeatedCursor, Endless };
  void set_listing_fault(ListingFault fault);
  // Records per listing page (default: the request's limit), and cells per
  // window page.
  void set_page_size(std::size_t size);

  // A reply in the wellbeing layout: header (generation, receipt, cursors,
  // has-more "0", state "current", time, meta "{}") and five empty tables.
  static RObj reply_envelope(std::string operation, std::string status, std::string code,
                             std::string generation, std::string receipt = {});

 private:
  struct Account {
    std::set<std::string> tokens;
    std::string generation;
    std::map<std::pair<std::string, std::string>, StoredRecord> records;
    std::map<std::string, RObj> answered;  // by operation uuid
    std::size_t applied = 0;
    std::uint64_t receipts = 0;
    // The invalidation each logged change gives the syncs after it, by the
    // receipt number it made (the latest kKeptChanges).
    std::deque<std::pair<std::uint64_t, std::string>> changes;
    // Each replaced record as it was before its latest change.
    std::map<std::pair<std::string, std::string>, StoredRecord> previous;
  };
  static constexpr std::size_t kKeptChanges = 256;
  // Logs the invalidation of a change to `record` made with the account's
  // latest receipt.
  static void log_change(Account& account, const StoredRecord& record);
  // The changes after the cursor "sync-N", a page of them, as a sync reply.
  ServiceReply sync_reply(const Account& account, const RObj& request);
  ServiceReply handle(const ServiceCall& call);
  ServiceReply answer(const ServiceCall& call);
  ServiceReply mutate(Account& account, const RObj& request);
  // Applies one record change; the result row (6 texts).
  // VAPI_CreateWellbeingHabit's {"habit","policy"}: a new habit and its
  // first policy, both at version 1.
  Row create_habit(Account& account, const std::string& result_uuid, const std::string& params_text);
  Row apply_change(Account& account, const std::string& operation, const std::string& result_uuid,
                   const std::string& params);
  // VAPI_PatchWellbeingHabit (the sent texts, tags and policy onto the live
  // habit at its expected version and revision; a policy in place at its own,
  // or a new version with 0 and "") and VAPI_DeleteWellbeingHabit (the habit
  // and its policies marked deleted); stale versions give "conflict".
  Row change_habit(Account& account, const std::string& operation, const std::string& result_uuid,
                   const daxo_app_shared::json::JsonValue& params);
  // VAPI_SetMyAffirmationAutomation's {"automation","expected_revision",
  // "expected_version"}: a valid configuration replaces the account's stored
  // one when the expected version and revision are the stored ones (0 and
  // empty for none); it is stored at the next version and the scheduled
  // selections of the old one are dropped.
  Row set_affirmations(Account& account, const std::string& user_uuid, const std::string& result_uuid,
                       const std::string& params_text);

  ServicesStandIn& services_;
  mutable std::mutex lock_;
  std::map<std::string, Account> accounts_;
  std::optional<std::string> fail_next_;
  bool validation_next_ = false;
  std::shared_ptr<ReplyGate> hold_next_;
  std::shared_ptr<ReplyGate> hold_next_read_;
  std::shared_ptr<ReplyGate> hold_next_bootstrap_;
  bool drop_next_ = false;
  std::deque<WindowPage> window_pages_;
  std::vector<std::string> window_cursors_;
  bool offline_ = false;
  bool older_next_ = false;
  std::function<void(const std::string&)> change_push_;
  // The records each applied change wrote, by its result uuid.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> changed_;
  std::int64_t server_now_ms_ = 1767225600000;
  bool system_clock_ = false;
  // The server time of a reply (the lock held).
  std::int64_t now_ms() const;
  ListingFault listing_fault_ = ListingFault::None;
  std::size_t page_size_ = 0;
  ServiceReply listing(const Account& account, const RObj& request);
  // The view's reads: Bootstrap, catalogue pages, sync, window loads, the
  // journal's markers and the affirmation automation.
  ServiceReply view_read(const Account& account, const RObj& request);
};

}  // namespace daxo::standin
