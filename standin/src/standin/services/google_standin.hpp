// A Google stand-in on its own loopback port (plain HTTP): the OAuth token
// endpoint's refresh grant, user-info, the Calendar API's calendar list and
// events listing in the public v3 shapes, with scripted faults, latency,
// held replies, a request log and the peak of requests in flight per route.
//
// Accounts: a refresh token "refresh-<account>" is granted the access token
// "access-<account>" (unless scripted otherwise); Calendar API requests are
// answered for the account whose access token they carry, else 401.
//
// The authorization endpoint ("/auth") checks its nine pairs and their
// order and remembers the challenge, redirect and client of each code it
// hands out; the code grant checks them (S256) and grants the consenting
// account. It redirects at once, or with `set_consent_page(true)` serves a
// page a person answers (Allow, Deny).
//
// One event can be read, inserted (a client-chosen "id" once only: 409 when
// reused), patched and deleted; If-Match must equal the current etag (412
// "conditionNotMet"), a deleted event reads back "cancelled" and deletes
// again with 410, and a calendar the account may only read answers 403.
//
// For the series engine: a listing by "iCalUID" (every event of that iCal
// id, cancelled ones with showDeleted), an event's "/instances" at one
// "originalStart" answered from the occurrence list a test gives per series
// (an occurrence stored as its own event answers as stored, and a PATCH of
// an occurrence not yet stored stores it), purged events that answer 410,
// and PATCH that merges objects member by member and replaces arrays (or,
// switched, replaces objects too).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/http_server.hpp"

namespace daxo::standin {

class GoogleStandIn {
 public:
  enum class TokenReply {
    Grant,            // {"access_token":..., "expires_in":3599, "token_type":"Bearer"}
    InvalidGrant,     // 400 {"error":"invalid_grant","error_description":"Token has been expired or revoked."}
    InvalidClient,    // 401 {"error":"invalid_client"}
    Html502,          // 502 with an HTML page
    NoAccessToken,    // 200 {"token_type":"Bearer"}
    DuplicateMember,  // 200 with "access_token" twice
    Rotate,           // Grant plus a new "refresh_token" (the old one stays valid too)
  };
  // A scripted failure of a Calendar API route for one calendar (or the list).
  struct Fault {
    unsigned status = 500;
    std::string body{};  // sent as is; empty for no body
    std::string content_type = "application/json; charset=UTF-8";
    bool drop_connection = false;
    bool endless_pages = false;   // answers 200 with an empty page and a fresh token, forever
    bool repeated_token = false;  // answers 200 with an empty page and the same token
  };

  GoogleStandIn();
  ~GoogleStandIn();
  GoogleStandIn(const GoogleStandIn&) = delete;
  GoogleStandIn& operator=(const GoogleStandIn&) = delete;

  std::string token_endpoint() const;     // .../token
  std::string userinfo_endpoint() const;  // .../userinfo
  std::string calendar_api_base() const;  // .../calendar/v3
  HttpServer& server() { return server_; }

  // Google's error body: {"error":{"errors":[{"domain","reason","message"}],"code","message"}}.
  static std::string error_body(unsigned code, std::string_view reason, std::string_view message);

  void set_token_reply(std::string account, TokenReply reply);
  // Revokes an account's refresh token (invalid_grant from then on).
  void revoke(std::string account);
  // The refresh token the fake last rotated to for an account.
  std::optional<std::string> rotated_refresh_token(std::string account) const;

  // Calendar list entries of an account, in order (fields as Google names them).
  void add_calendar(std::string account, nlohmann::json entry);
  // Stores an event (its "id" required) in a calendar of an account; gives it
  // a new quoted etag and "updated" on every write.
  void put_event(std::string account, std::string calendar_id, nlohmann::json event);
  // Marks an event cancelled (kept, listed only with showDeleted=true).
  void cancel_event(std::string account, std::string calendar_id, std::string event_id);
  // Sync tokens handed out before this call answer 410 "fullSyncRequired".
  void expire_sync_tokens();
  // Faults: for "calendarList" of an account, or events of one calendar.
  void set_calendar_list_fault(std::string account, std::optional<Fault> fault);
  void set_events_fault(std::string calendar_id, std::optional<Fault> fault);
  // Items per page (default: the request's maxResults).
  void set_page_size(std::size_t size);
  // Delay before every Calendar API reply.
  void set_latency(std::chrono::milliseconds latency);
  // Holds every events reply of the calendar until released; `held()` counts
  // requests now waiting.
  void hold_events(std::string calendar_id);
  void release_events(std::string calendar_id);
  bool wait_until_held(std::string_view calendar_id, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The client identity the OAuth endpoints accept (none set: any).
  void set_client(std::string id, std::string secret);
  // The account that consents at the authorization endpoint.
  void set_consent_account(std::string account);
  // Whether the code grant carries a refresh token (default: yes).
  void set_grant_refresh_token(bool grant);
  // Serve the consent page instead of redirecting at once.
  void set_consent_page(bool page);
  // The next `count` inserts, patches or deletes are done but their answers
  // dropped (an HTTP client may send a request again on a fresh connection
  // when a reused one closed without an answer).
  void drop_write_answers(std::size_t count);
  // Removes an event for good: its id answers 410 from then on.
  void purge_event(std::string calendar_id, std::string event_id);
  // The occurrences of a recurring event (each with "id", "originalStartTime",
  // "start", "end"; "recurringEventId" is set to `series_id`), as a test's
  // oracle computed them.
  void set_occurrences(std::string calendar_id, std::string series_id, std::vector<nlohmann::json> occurrences);
  // The next `count` inserts, patches or deletes answer `status` (Google's
  // error body) without being applied.
  void fail_next_writes(std::size_t count, unsigned status = 503);
  // PATCH replaces nested objects instead of merging them.
  void set_patch_replaces_objects(bool replace);
  // Called with every request before it is answered, outside the fake's
  // lock (so it may change the fake or the client's sign-in).
  void set_request_hook(std::function<void(const RecordedRequest&)> hook);
  // Called with every Calendar API request after the fake applied it and
  // before its reply is sent (outside the fake's lock).
  void set_applied_hook(std::function<void(const RecordedRequest&)> hook);
  // Called with every request and the reply it gets, before that is sent
  // (outside the fake's lock): the demo's request log.
  void set_answered_hook(std::function<void(const RecordedRequest&, const ScriptedReply&)> hook);
  // The next series listings (by iCalUID) of a calendar answer these pages,
  // one a request, in order; then the stored events again.
  void script_listing_pages(std::string calendar_id, std::vector<nlohmann::json> pages);
  // The stored event (cancelled ones too), or none.
  std::optional<nlohmann::json> event(std::string calendar_id, std::string event_id) const;
  // The events stored in a calendar (cancelled ones too), in order.
  std::vector<nlohmann::json> events_of(std::string calendar_id) const;
  // Events stored in a calendar, cancelled ones too.
  std::size_t event_count(std::string calendar_id) const;

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Requests whose path begins with `prefix`.
  std::vector<RecordedRequest> requests_to(std::string_view prefix) const;
  // Most requests in flight at once on a route ("token", "calendarList", "events").
  std::size_t peak_in_flight(std::string_view route) const;

  // "a=b&c=d" → pairs, form-decoded, in order.
  static std::vector<std::pair<std::string, std::string>> decode_form(std::string_view text);
  static std::string decode_component(std::string_view text);

 private:
  struct Calendar {
    std::string account;
    std::vector<nlohmann::json> events;  // in insertion order
    std::vector<std::size_t> written;    // the write counter at each event's last write
  };
  ScriptedReply handle(const RecordedRequest& request);
  ScriptedReply token(const RecordedRequest& request);
  ScriptedReply calendar_list(const std::string& account, const RecordedRequest& request);
  ScriptedReply events(const std::string& account, const std::string& calendar, const RecordedRequest& request);
  ScriptedReply one_event(const std::string& account, const std::string& calendar, const std::string& event_id,
                          const RecordedRequest& request);
  ScriptedReply instances(const std::string& account, const std::string& calendar, const std::string& series_id,
                          const RecordedRequest& request);
  // An occurrence of a given list with that id (not stored as its own event).
  std::optional<nlohmann::json> occurrence_locked(const std::string& calendar_id, const std::string& event_id) const;
  ScriptedReply authorize(const RecordedRequest& request);
  ScriptedReply decide(const RecordedRequest& request);
  ScriptedReply code_grant(const std::vector<std::pair<std::string, std::string>>& form);
  // Stores under the lock; the new etag.
  void put_event_locked(const std::string& account, const std::string& calendar_id, nlohmann::json event);
  std::optional<std::string> account_of(const RecordedRequest& request) const;
  void enter(const std::string& route);
  void leave(const std::string& route);

  std::map<std::string, std::map<std::string, std::vector<nlohmann::json>>> occurrences_;  // calendar -> series
  std::map<std::string, std::vector<std::string>> purged_;
  std::map<std::string, std::vector<nlohmann::json>> scripted_pages_;
  std::function<void(const RecordedRequest&)> request_hook_;
  std::function<void(const RecordedRequest&)> applied_hook_;
  std::function<void(const RecordedRequest&, const ScriptedReply&)> answered_hook_;
  bool patch_replaces_objects_ = false;
  std::size_t failing_writes_ = 0;
  unsigned failing_status_ = 503;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, TokenReply> token_replies_;
  std::map<std::string, bool> revoked_;
  std::map<std::string, std::string> rotated_;
  std::map<std::string, std::vector<nlohmann::json>> calendar_lists_;
  std::map<std::string, Calendar> calendars_;
  std::map<std::string, Fault> list_faults_;
  std::map<std::string, Fault> event_faults_;
  std::map<std::string, bool> holds_;
  std::map<std::string, std::size_t> held_;
  std::map<std::string, std::size_t> in_flight_;
  std::map<std::string, std::size_t> peak_;
  std::size_t page_size_ = 0;
  std::chrono::milliseconds latency_{0};
  std::size_t etag_counter_ = 0;
  std::size_t oldest_sync_token_ = 0;
  std::size_t endless_counter_ = 0;
  bool stopping_ = false;
  struct Consent {
    std::string client_id, redirect_uri, challenge, state, account;
    bool used = false;
  };
  std::map<std::string, Consent> codes_;       // code -> consent
  std::vector<Consent> pending_consents_;      // consent page: index in the decision address
  std::string client_id_, client_secret_;
  std::string consent_account_ = "connect@example.com";
  bool grant_refresh_token_ = true;
  bool consent_page_ = false;
  std::size_t drop_writes_ = 0;
  std::size_t code_counter_ = 0;
  std::size_t insert_counter_ = 0;
  HttpServer server_;
};

}  // namespace daxo::standin
