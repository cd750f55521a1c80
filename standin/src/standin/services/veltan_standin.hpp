// The calendar service on the services stand-in: calendars (in any row
// layout), events with versions, recurring series, reminders, search and the
// working time zone, kept in memory and served on "/api/veltan/".
//
// Journaled changes are idempotent the way the service is: a request whose
// identity (the operation's identity text) was seen before gets the first
// reply again and changes nothing.
//
// Rights are the service's own: events are written only in a calendar the
// caller owns (its own list, role blank or "owner") or holds as "writer",
// "owner" or "admin" (any other gets "Fail" with "200008"); a calendar with
// no row here (a fixture that only adds events) counts as the caller's own.
// Reminders are set on any event, and only the audiences the caller may
// manage are replaced ("group" needs the calendar's owner or admin; the
// stored group reminders stay otherwise). Every applied event change gives the
// calendar a new version, so a window load after it is never a reuse.
//
// Faults, besides the stand-in's queued replies (malformed bodies, wrong
// echoes, any status, rejection codes): the next request of an operation can
// be applied and then held behind a gate, or applied and then answered by a
// dropped connection; a listing can report a total that never ends; event
// window pages can repeat their cursor, never end, or lack a cursor token.
// Also served: working-zone changes, calendar patches, access grants, import
// jobs and the edit context of an event. Deleting a series removes its
// occurrences; deleting the following ones removes those scheduled from the
// boundary on; a cancelled occurrence is no longer listed.
//
// Series are kept the way the service keeps them: a series' row (its rule
// in column 17, its zone, local times and the instants of its first
// occurrence) stands for its first occurrence; later occurrences come from
// the rule, or from stored rows (generated copies, exceptions, cancelled
// occurrences) that take their scheduled start's place. A change of all
// events moves the series' instants with its local times, lists its
// generated occurrences from the changed series again, keeps its exceptions
// (their unchanged fields follow the series) and moves an UNTIL along with a
// series moved in time; a split ends the series the second before the
// boundary and starts a new series there with the change (the rest of a
// COUNT, the old rule when none is sent, one event on "stop"); an exception
// is stored with its own texts and times; the edit context answers an
// occurrence the rule schedules.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "standin/services/services_standin.hpp"

namespace daxo::standin {

class VeltanStandIn {
 public:
  using Row = std::vector<std::string>;

  // Installs the calendar operations on `services` (which must outlive this).
  explicit VeltanStandIn(ServicesStandIn& services);

  // Requests must carry this user and token, else "Fail" with "200003".
  void set_session(std::string user_uuid, std::string token);
  // One more accepted user and token beside set_session's (the calendar
  // data stays the one set).
  void add_session(std::string user_uuid, std::string token);

  // The display name of a user (as the service keeps its accounts' names):
  // a calendar that user creates, directly or by an import, names them as
  // its owner (column 22; owner kind "user" and the user in columns 3 and
  // 4). A user without a name gives an empty owner name.
  void set_user_name(const std::string& user_uuid, std::string name);

  void add_calendar(Row row);
  void add_shared_calendar(Row row);
  void set_working_time_zone(std::vector<std::string> p3);
  // Stores a 36-column event row (column 23 its version) and returns its id.
  std::string add_event(Row row);
  // The same as a change made elsewhere (another device, the service's
  // own console): the calendar's version moves and the sync feed carries
  // the event, so a client's next sync and load find it.
  std::string add_changed_event(Row row);
  std::optional<Row> event(const std::string& id) const;
  // The own and the shared calendar rows as they now are.
  std::vector<Row> calendars() const;
  std::vector<Row> shared_calendars() const;
  // Every stored event row, by id.
  std::vector<Row> events() const;
  // Every event's reminder definition rows, by event id.
  std::map<std::string, std::vector<Row>> all_reminder_definitions() const;
  // Forgets calendars, events, reminders, recurrence details, access grants
  // and the remembered change identities (the session and faults stay).
  void clear_data();
  std::size_t event_count() const;
  // Reminder definition rows (12 texts) of an event.
  void set_reminder_definitions(const std::string& event_id, std::vector<Row> rows);
  std::vector<Row> reminder_definitions(const std::string& event_id) const;
  // The recurrence details (11 texts) answered for an event; by default its
  // id followed by ten empty texts. The edit context answers them as its
  // detail table for a series; by default its id, kind, zone (column 14) and
  // start (column 15, or 30 for a special day).
  void set_recurrence_details(const std::string& event_id, std::vector<std::string> p3);

  // ----- effective reminders ("VAPI_ListMyEffectiveReminders") -----
  // The listing answers, for a window [p3 0, p3 1) and paging (offset p3 2,
  // limit p3 3), the rows whose reminder time (column 11) lies in the window,
  // by that time then schedule id: the rows added here (15 texts each) and
  // one row for every reminder definition of a stored, not cancelled event
  // (its start less the definition's offset; schedule id a UUID made from
  // the event and definition ids). Its total counts them, unless
  // set_listing_total says otherwise.
  void add_effective_reminder(Row row);
  // The rows the listing would answer for the window, in order.
  std::vector<Row> effective_reminders(std::int64_t start_ms, std::int64_t end_ms) const;

  // ----- event windows, free/busy and the sync client -----
  // A window load answers per held window (calendar id, span, known
  // version): "forbidden" for a forbidden calendar; "reuse" when the known
  // version equals the calendar's (default "v1"), with no window; otherwise
  // one window of that calendar's events in the span, paged, with the
  // calendar's version as its projection version and its projection status.
  // Events go out as templates and instances.
  void set_calendar_version(const std::string& calendar_id, std::string version);
  void forbid_calendar(const std::string& calendar_id);
  // A non-empty word other than "current" makes the calendar's windows ask
  // for a projection; the projection then answers with `reply_status` and
  // the calendar's projected events.
  void set_projection(const std::string& calendar_id, std::string window_status, std::string reply_status = "current");
  void add_projected_event(Row row);
  void add_busy(std::string calendar_id, std::int64_t start_ms, std::int64_t end_ms);
  // p3 positions 3 (retry hint), 10 (load limit) and 11 (window radius).
  void set_load_limits(std::string retry_hint, std::string load_limit, std::string radius);
  // Sync tokens are "sync-<n>"; an empty text makes them blank.
  void set_sync_token_prefix(std::string prefix);
  enum class PagingFault { None, RepeatedCursor, EndlessPages, EmptyCursorToken };
  void set_paging_fault(PagingFault fault);
  // Density: a calendar answers "forbidden" when forbidden, "reuse" when
  // the request's token is its token, else "replace" with its runs (rows of
  // offset, count, density, flag) and access.
  void set_density(const std::string& calendar_id, std::string token, std::string access, std::vector<Row> runs);
  // Access grants of a calendar (rows of a member card and grant texts:
  // column 14 the role, 15 the principal kind, 16 its id, 18 the origin).
  // The listing filters by kind and origin when the request names them.
  // "VAPI_BatchApplyCalendarAccess" changes the direct user grants: "grant"
  // sets the role of the person's grant or adds one (with the card set by
  // set_member_card, else a card of the id alone), "revoke" removes it. Only
  // the calendar's owner or an admin may ("200008"); the rows are checked
  // first and a blank id, an unknown role or a malformed row refuses the
  // whole batch ("300400"). Repeats of a request identity get the first
  // reply. The reply lists the calendar's grants.
  void add_access_grant(const std::string& calendar_id, Row row);
  void set_member_card(Row card);
  std::vector<Row> access_grants(const std::string& calendar_id) const;
  // Import jobs: begun, read, given batches, finished and cancelled; a job's
  // texts as replies carry them. Only the user who began a job may use it
  // ("200008" otherwise, "300404" for an unknown job); an existing target
  // needs the caller's "owner", "writer" or "admin" right; a "create" Begin
  // adds an own calendar with the given name and colour. A batch must carry
  // the job's next index and 1 to 50 one-text rows; batches and Finish need
  // an open job; Finish and Cancel of a closed job answer it unchanged
  // (Cancel of a complete job fails "300409"). Begin, Cancel, a batch and
  // Finish are repeated by their request identity: the first reply again.
  std::vector<std::string> import_job(const std::string& import_uuid) const;
  void set_import_job(std::vector<std::string> texts);
  // The documents a job applied, in order (each once).
  std::vector<std::string> import_documents(const std::string& import_uuid) const;
  // The next reply of `operation` (an import operation) carries this
  // checkpoint row in place of the job's (malformed rows for the client's
  // checks); applied as usual otherwise.
  void queue_import_row(const std::string& operation, std::vector<std::string> row);
  // A calendar that Begin creates is listed only after the job's next Get.
  void set_created_import_calendar_late(bool late);
  // Rows of every acknowledgement, in order, and its p3.
  std::vector<Row> acknowledged_rows() const;
  std::vector<std::vector<std::string>> acknowledgements() const;

  // ----- the change feed ("VAPI_SyncVeltan") -----
  // Every applied event, calendar or working-zone change (and each call
  // below) appends a record; the feed token is "v4:<records seen>". A page
  // answers the records after the token, at most the page size (the
  // request's, or the smaller one set here): change records [sequence,
  // change id, calendar id, kind, operation, entity id] in p4, scope records
  // [kind, calendar id] in table 0, and the own calendars in table 1 when the
  // page carries a scope or calendar record or its status asks for them. A
  // window load's token continues from the feed as it stood at that load; a
  // token of another form answers "resync_required" with the calendars.
  void add_sync_change(std::string calendar_id, std::string kind, std::string operation, std::string entity_id);
  void add_sync_scope(std::string kind, std::string calendar_id);
  // The status word of the next feed reply only ("server_behind",
  // "scope_changed", "resync_required").
  void set_sync_status(std::string word);
  void set_sync_page_size(std::size_t size);
  std::string sync_token() const;

  // The next request of `operation` is applied, then its reply is held by
  // `gate` (or dropped).
  void hold_after_apply(const std::string& operation, std::shared_ptr<ReplyGate> gate);
  // The next `times` requests of `operation` (a repeat too) are applied and
  // their replies dropped.
  void drop_after_apply(const std::string& operation, std::size_t times = 1);
  // The next event change of any kind (create, patch, split, delete, the
  // recurrence exceptions, a following deletion) is applied and its reply
  // dropped, and so are the replies of the repeats the client sends at once
  // (within two seconds); once.
  void drop_next_change();
  // Listing replies report this total whatever rows exist.
  void set_listing_total(const std::string& operation, std::string total);
  // How many requests of `operation` changed the state (repeats excluded).
  std::size_t applied(const std::string& operation) const;

  // An event row of 36 empty texts with the given id, calendar, title and
  // version.
  static Row event_row(std::string id, std::string calendar, std::string title, std::string version = "1");
  // The same with the default visibility and a timed span (UTC milliseconds,
  // not all day).
  static Row timed_event_row(std::string id, std::string calendar, std::string title, std::int64_t start_ms,
                             std::int64_t end_ms);
  // A row of `width` texts with the id in column 0.
  static Row calendar_row(std::string id, std::size_t width);
  // The occurrences after the first that a series row's rule schedules
  // starting in [from_ms - its length, to_ms), as rows of the series'
  // occurrences (kind "recurrence_clone", column 19 the series, column 21
  // the scheduled local start); none for a row without a readable rule.
  static std::vector<Row> series_occurrences(const Row& series, std::int64_t from_ms, std::int64_t to_ms);
  // The occurrence after the first that the series' rule schedules at the
  // local start `scheduled` (column 21's form); none when it schedules none
  // there.
  static std::optional<Row> scheduled_occurrence(const Row& series, const std::string& scheduled);

 private:
  ServiceReply handle(const ServiceCall& call);
  ServiceReply apply(const std::string& op, const RObj& request);
  ServiceReply listing(const std::string& op, const RObj& request, const std::vector<Row>& rows);
  std::string next_id();
  ServiceReply load_windows(const RObj& request);
  ServiceReply list_unified(const RObj& request);
  ServiceReply project_unified(const RObj& request);
  ServiceReply free_busy(const RObj& request);
  ServiceReply list_effective_reminders(const RObj& request);
  std::vector<Row> effective_in(std::int64_t start_ms, std::int64_t end_ms) const;  // the lock held
  ServiceReply density(const RObj& request);
  // The calendar's events overlapping [start, end), by start then id.
  std::vector<Row> events_in(const std::vector<std::string>& calendars, std::int64_t start, std::int64_t end,
                             const std::vector<Row>& source) const;
  // What a listing of `calendars` over [start, end) answers (the lock held):
  // events_in over listed_rows, made once per window until the next change
  // of the events, so each further page of a window costs its own rows only,
  // whatever the calendar holds.
  std::shared_ptr<const std::vector<Row>> window_rows(const std::vector<std::string>& calendars, std::int64_t start,
                                                      std::int64_t end) const;
  // Forgets the windows' rows (the lock held): the events changed.
  void events_changed();
  std::string calendar_version(const std::string& calendar_id) const;
  // Every stored row, and the occurrences the series' rules schedule in the
  // span that no stored row of the series stands for (the lock held).
  std::vector<Row> listed_rows(std::int64_t from_ms, std::int64_t to_ms) const;
  // The edit context of a series: its row, the detail table when it repeats
  // (stored details, a rule or the master kind), and for "occurrence" the
  // stored row of the series with that scheduled start (column 21), or the
  // series' own row when its column 21 is that start.
  ServiceReply edit_context(const RObj& request);
  ServiceReply sync_feed(const RObj& request);
  void record_change(const std::string& op, const RObj& request, const RObj& reply);
  // Appends a change record (the lock held).
  void append_change(std::string calendar_id, std::string kind, std::string operation, std::string entity_id);
  std::map<std::string, Row>::iterator occurrence_of(const std::string& series_id, const std::string& start);
  // The caller's role in a calendar, lower case: an own calendar's column 15
  // ("owner" when blank), a shared one's; "owner" for a calendar without a
  // row.
  std::string role_in(const std::string& calendar_id) const;
  struct Density;
  // The density of a listed calendar over the window's days in the zone,
  // counted from its events (no token: not a calendar of this account).
  Density counted_density(const std::string& calendar_id, const std::string& start, const std::string& end,
                          const std::string& zone_name) const;
  void bump_calendar_version(const std::string& calendar_id);

  ServicesStandIn& services_;
  mutable std::mutex lock_;
  std::optional<std::pair<std::string, std::string>> session_;
  std::vector<std::pair<std::string, std::string>> more_sessions_;
  std::vector<Row> calendars_;
  std::vector<Row> shared_calendars_;
  std::vector<std::string> working_zone_;
  std::map<std::string, Row> events_;
  // The windows listed since the events last changed, and the stored rows a
  // listing may answer by calendar (the series' own rows an exception
  // stands for left out), with the (series, scheduled start) pairs of the
  // stored occurrences; built at the first listing after a change.
  struct ListedWindow {
    std::vector<std::string> calendars;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::shared_ptr<const std::vector<Row>> rows;
  };
  struct ListingIndex {
    struct Stored {
      const Row* row;
      bool listed;  // false: a series' own row whose first occurrence an exception stands for
    };
    std::map<std::string, std::vector<Stored>> by_calendar;
    std::set<std::pair<std::string, std::string>> stored_occurrences;
    std::vector<ListedWindow> windows;
  };
  mutable std::optional<ListingIndex> listing_;
  std::map<std::string, std::vector<Row>> reminders_;
  std::vector<Row> effective_;
  std::map<std::string, std::vector<std::string>> recurrence_;
  std::map<std::string, ServiceReply> seen_;  // operation + identity -> first reply
  std::map<std::string, std::shared_ptr<ReplyGate>> hold_next_;
  std::map<std::string, std::size_t> drop_next_;
  bool drop_next_change_ = false;
  std::string dropping_change_;  // the change whose repeats are dropped too
  std::chrono::steady_clock::time_point dropping_until_{};
  std::map<std::string, std::string> totals_;
  std::map<std::string, std::size_t> applied_;
  std::size_t id_counter_ = 0;
  std::size_t definition_counter_ = 0;
  std::map<std::string, std::string> calendar_versions_;
  std::set<std::string> forbidden_;
  std::map<std::string, std::pair<std::string, std::string>> projections_;
  std::vector<Row> projected_;
  struct Busy {
    std::string calendar_id;
    std::int64_t start_ms;
    std::int64_t end_ms;
  };
  std::vector<Busy> busy_;
  std::vector<std::string> limits_{"0", "200", "2"};
  std::string token_prefix_ = "sync-";
  std::size_t token_counter_ = 0;
  PagingFault paging_fault_ = PagingFault::None;
  std::vector<std::vector<std::string>> acks_;
  std::vector<Row> ack_rows_;
  struct Density {
    std::string token;
    std::string access;
    std::vector<Row> runs;
  };
  std::map<std::string, Density> density_;
  std::map<std::string, std::vector<Row>> access_;
  std::map<std::string, std::vector<std::string>> imports_;
  std::map<std::string, std::string> import_owners_;
  std::map<std::string, std::string> user_names_;
  std::map<std::string, std::vector<std::string>> import_documents_;
  std::map<std::string, std::vector<std::vector<std::string>>> import_rows_;
  std::map<std::string, Row> late_calendars_;  // job -> calendar row not yet listed
  bool created_calendar_late_ = false;
  ServiceReply import_operation(const std::string& op, const RObj& request);
  ServiceReply batch_apply_access(const RObj& request);
  std::map<std::string, Row> member_cards_;
  struct FeedRecord {
    bool scope = false;
    Row row;
  };
  std::vector<FeedRecord> feed_;
  std::string next_sync_status_;
  std::size_t sync_page_size_ = 300;
  // Window-load tokens and the feed position each names.
  std::map<std::string, std::size_t> load_tokens_;
};

}  // namespace daxo::standin
