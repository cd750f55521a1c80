/*
 * Backs the calendar import dialogs with coroutine tasks that load the possible sources and
 * destinations, connect a Google account, run or resume an import, and cancel an unfinished one. A
 * fresh run reads the Google events page by page, converts and reviews them, packs the accepted
 * records into a ledger and hands that to the upload, while a resumed run goes to the upload
 * without a new ledger. The stored ledger, read by owner, is what lets a later task find an import
 * that did not finish. Running and cancelling share one process-wide permit, so they exclude each
 * other, and both reload the calendar list after giving it back. Failures travel as error results,
 * which the wrapper task turns into an outcome that also tells the state of the stored ledger.
 */
#include "calendar_import/dialog_tasks.hpp"

#include <deque>
#include <set>
#include <utility>

#include "core/ids/uuid.hpp"
#include "core/pendrix/workspace.hpp"
#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "external_calendars/google_connect.hpp"
#include "external_calendars/google_listings.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::calendar_import {

namespace {

namespace ns = daxo::quorrel_app::native_services;
namespace qt = daxo::quorrel_time;
using veltan::Row;
using veltan::Rows;

using TaskResult = daxo::Result<ImportTaskResult>;

// Copies the text into the error, so the caller's buffer need not outlive it.
daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// Reads a column without a bounds risk: an index past the end gives an empty view, so a short row
// looks like one with blank columns. The view points into the row and must not outlive it.
std::string_view col(const Row& row, std::size_t i) { return i < row.size() ? std::string_view(row[i]) : std::string_view(); }

// Returns an empty string when no UUID could be generated; the failure itself is not passed on.
std::string new_request_uuid() {
  auto id = ids::new_uuid_v4();
  return id ? ids::uuid_text(*id) : std::string();
}

// The process-wide import permit: one, only ever tried.
std::atomic<bool> g_import_permit_taken{false};

// Gives the permit back when it goes out of scope (every path of a task).
struct PermitHold {
  // True only while this task owns the permit. A task whose attempt failed keeps it false, so
  // leaving its scope cannot free the permit another task holds.
  bool held = false;
  ~PermitHold() {
    if (held) import_permit_release();
  }
};

SourceCalendar source_of(const ec::ExternalCalendar& c) {
  return SourceCalendar{c.account, c.remote_id, c.name, c.color_hex, c.kind};
}

}  // namespace

// Built from kind, account and remote id alone, so a changed name or colour leaves the id as it
// was.
std::string source_local_id(const SourceCalendar& source) {
  return ec::external_calendar_local_id(source.kind, "calendar", source.account, source.remote_id);
}

// A ledger without a job counts as unfinished, because its start was not confirmed. With a job,
// only the status "open" does.
bool ledger_has_unfinished_import(const ImportLedger& ledger) { return !ledger.job || ledger.job->status == "open"; }

// Passes a success through and turns an error into an ImportFailed value, so the result is ok
// either way. The ledger is looked up only on failure: no stored ledger, or one that cannot be
// read, leaves the state at None, and a read error does not replace the original message.
ImportTaskResult import_task_outcome(TaskResult outcome, std::string_view owner, bool with_causes) {
  if (outcome.ok()) return std::move(outcome).value();
  ImportFailed failed{with_causes ? outcome.error().to_string() : std::string(outcome.error().message()),
                      FailureLedger::None};
  if (auto stored = import_ledger_read(owner); stored.ok() && stored.value())
    failed.ledger = ledger_has_unfinished_import(**stored) ? FailureLedger::Unfinished : FailureLedger::Closed;
  return failed;
}

daxo::async::Task<TaskResult> import_task(daxo::async::Task<TaskResult> body, std::string owner, bool with_causes) {
  TaskResult outcome = co_await std::move(body);
  // The finished body is let go before the ledger is read, so what its frame held does not linger
  // during that read.
  body.reset();
  co_return import_task_outcome(std::move(outcome), owner, with_causes);
}

// ----- destination loading ----------------------------------------------------

bool calendar_role_allows_writing(const Row& row) {
  // The role sits in column 15, so a row needs at least 16 columns; a shorter one is treated as
  // not writable.
  if (row.size() < 16) return false;
  const std::string_view role = daxo::trim_ascii_whitespace(row[15]);
  return daxo::ascii_eq_ignore_case(role, "writer") || daxo::ascii_eq_ignore_case(role, "owner") ||
         daxo::ascii_eq_ignore_case(role, "admin");
}

// Merges own and shared calendars, then keeps those an import may write to. Own rows go first and
// claim their ids, so a calendar present in both lists keeps its own row: own A, B and shared B, C
// give A, B, C. Shared rows are normalized before their id is read, since the filter below expects
// the same columns for both lists.
std::vector<Row> import_destinations(const Rows& own, const Rows& shared) {
  std::vector<Row> listed(own.begin(), own.end());
  std::set<std::string, std::less<>> ids;
  for (const Row& row : listed) ids.emplace(col(row, 0));
  for (const Row& raw : shared) {
    Row row = veltan::veltan_normalize_shared_calendar_row(raw);
    if (!ids.emplace(col(row, 0)).second) continue;
    listed.push_back(std::move(row));
  }
  std::vector<Row> out;
  for (Row& row : listed) {
    // The role and size tests come first because they guard the direct indexing after them. A row
    // must be active, must not be a resource and must not carry an id starting with "external:".
    if (!calendar_role_allows_writing(row) || row.size() < 11 || row[10] != "active" || row[3] == "resource" ||
        row[0].starts_with("external:"))
      continue;
    out.push_back(std::move(row));
  }
  return out;
}

// Gathers what the dialog needs, one step after another; the first failing step ends the load with
// its error, so a partly filled result is not returned.
daxo::async::Task<TaskResult> import_destination_load_task(zrcore::SessionCredentials session,
                                                           ec::ExternalCalendarStore store) {
  ImportLoaded loaded;
  {
    auto stored = ec::external_calendar_list(store);
    if (!stored) co_return stored.error();
    for (const ec::ExternalCalendar& c : *stored) loaded.sources.push_back(source_of(c));
  }
  // The store is released once the sources are copied out, so it is not held through the network
  // calls that follow.
  store = {};
  const std::string owner = session.user_uuid;
  veltan::VeltanClient client = veltan::veltan_client_for(session);
  auto own = co_await veltan::veltan_list_calendars(client);
  if (!own) co_return own.error();
  auto shared = co_await veltan::veltan_list_shared_calendars(client);
  if (!shared) co_return shared.error();
  loaded.destinations = import_destinations(*own, *shared);
  auto zone = co_await veltan::veltan_get_working_time_zone(client);
  if (!zone) co_return zone.error();
  loaded.working_time_zone = qt::find_time_zone(zone->zone_name);
  // The lookup must give a zone of exactly the requested name. One that resolves to a differently
  // named zone is refused just like an unknown one.
  if (!loaded.working_time_zone || qt::time_zone_name(loaded.working_time_zone) != zone->zone_name)
    co_return daxo::make_error_owned("Unknown working time zone: " + zone->zone_name);
  auto ledger = import_ledger_read(owner);
  if (!ledger) co_return std::move(ledger).error();
  // With no stored ledger there is nothing to resume; a stored one qualifies by the same test that
  // classifies failures.
  loaded.resume_available = ledger->has_value() && ledger_has_unfinished_import(**ledger);
  co_return ImportTaskResult(std::move(loaded));
}

// ----- Google connection ------------------------------------------------------

namespace {

// The account is copied into each entry because all of them share it, while the other texts are
// moved out of the listing.
daxo::async::Task<TaskResult> connect_and_list() {
  auto access = co_await ec::google_calendar_connect();
  if (!access) co_return access.error();
  auto listed = co_await ec::google_list_calendars(*access);
  if (!listed) co_return listed.error();
  ImportGoogleCalendars out;
  for (ec::GoogleCalendarInfo& c : *listed)
    out.calendars.push_back(SourceCalendar{access->account, std::move(c.id), std::move(c.name), std::move(c.color),
                                           ec::ExternalCalendarKind::Google});
  co_return ImportTaskResult(std::move(out));
}

// Turns the cancel signal into an ordinary failed result, so it can compete with the connection as
// an equal branch. What the receiver yields is ignored: ending without a value counts as a cancel
// too.
daxo::async::Task<TaskResult> wait_for_cancel(daxo::async::OneshotReceiver<std::monostate> cancel) {
  (void)co_await cancel;
  co_return err(kAuthorizationCancelled);
}

}  // namespace

// Whichever branch finishes first decides the result. The index is not needed, because the cancel
// branch already carries its own error text.
daxo::async::Task<TaskResult> import_google_connect_task(daxo::async::OneshotReceiver<std::monostate> cancel) {
  std::vector<daxo::async::Task<TaskResult>> branches;
  branches.push_back(wait_for_cancel(std::move(cancel)));
  branches.push_back(connect_and_list());
  auto [index, result] = co_await daxo::async::race<TaskResult>(std::move(branches));
  (void)index;
  co_return std::move(result);
}

// ----- reading the source -------------------------------------------------------

daxo::Result<std::string> google_source_events_url(std::string_view remote_id,
                                                   const std::optional<std::string>& page_token) {
  auto endpoints = ec::google_endpoints();
  if (!endpoints) return endpoints.error();
  // Recurring events are asked for as series, not as expanded occurrences, and deleted events are
  // included, so cancelled occurrences of a series can be seen. The first page is requested
  // without a token.
  std::vector<std::pair<std::string, std::string>> query{
      {"singleEvents", "false"}, {"showDeleted", "true"}, {"maxResults", "2500"}};
  if (page_token) query.emplace_back("pageToken", *page_token);
  // The id is encoded because it becomes one path segment: a raw "/" or "#" in it would change the
  // address.
  return endpoints->calendar_api_base + "/calendars/" + ec::form_encode(remote_id) + "/events?" +
         ec::form_encode_pairs(query);
}

namespace {

// A guess at a page's next token, read without parsing the page: the text
// of a "nextPageToken" member within the page's first or last kilobytes (the
// API writes it before the items; a page may also end with it), when it is
// a plain string without escapes. It only lets the next page be fetched while
// this one is read; the strict reader's token decides, and a page fetched
// with a wrong guess is dropped.
std::optional<std::string> guess_next_token(std::string_view body) {
  static constexpr std::string_view kKey = "\"nextPageToken\"";
  static constexpr std::size_t kLook = 4096;
  // The head is searched forwards and the tail backwards. For a body of 10000 bytes the tail
  // starts at 5904, so a key found 100 bytes into it is at 6004 in the whole body.
  std::size_t at = body.substr(0, kLook).find(kKey);
  if (at == std::string_view::npos && body.size() > kLook) {
    const std::size_t tail = body.size() - kLook;
    at = body.substr(tail).rfind(kKey);
    if (at != std::string_view::npos) at += tail;
  }
  if (at == std::string_view::npos) return std::nullopt;
  // For a body that begins with "nextPageToken": "abc", the key takes 15 characters, the colon is
  // at 15, the opening quote at 17, and the token is the three characters from 18.
  std::size_t i = at + kKey.size();
  auto skip_space = [&] {
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
  };
  skip_space();
  if (i >= body.size() || body[i] != ':') return std::nullopt;
  ++i;
  skip_space();
  if (i >= body.size() || body[i] != '"') return std::nullopt;
  const std::size_t from = ++i;
  while (i < body.size() && body[i] != '"') {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // mistaken for control characters.
    if (body[i] == '\\' || static_cast<unsigned char>(body[i]) < 0x20) return std::nullopt;
    ++i;
  }
  // A string that never closes gives no guess, and neither does an empty one, since an empty token
  // means there is no next page.
  if (i >= body.size() || i == from) return std::nullopt;
  return std::string(body.substr(from, i - from));
}

// One page as the strict reader left it: its events and next token.
struct PageRead {
  // Starts as an error so that a page nobody read cannot pass for the last one, which is marked by
  // an empty token.
  daxo::Result<std::string> next = daxo::make_error_static("the page was not read");
  std::vector<GoogleEvent> events;
};

// A fetched page: the token it was fetched with, and its request's failure
// or its read, running on a blocking thread.
struct PageInFlight {
  // Empty for the first page. Later it is compared with the token the strict reader found, to tell
  // whether this page belongs to the walk.
  std::optional<std::string> token;
  // The fetch loop sets either this or the read below, so a taken page without a failure has a
  // read to await.
  std::optional<daxo::Error> failure;
  std::optional<daxo::async::OneshotReceiver<PageRead>> read;
};

}  // namespace

// Each round first fills the window of pages in flight, then takes the oldest page, waits for its
// read and checks its real next token against what was fetched after it. A match goes on with the
// pages already there; a mismatch drops them and fetches again from the real token. An empty token
// ends the walk and joins the events.
daxo::async::Task<daxo::Result<std::vector<GoogleEvent>>> read_google_source_events(ec::GoogleAccess access,
                                                                                   std::string remote_id) {
  auto client = ec::google_http_client();
  if (!client) co_return client.error();
  std::shared_ptr<daxo::async::Scheduler> scheduler = co_await daxo::async::current_scheduler();
  daxo::async::Runtime& runtime = scheduler->runtime();
  // Pages are fetched one after another, as before; each page is read on a
  // blocking thread while the next ones are fetched, with the token guessed
  // from its text, and taken in page order. A page's failure counts only
  // once every page before it was read, and only when it was fetched with
  // the token the strict reader found, so the outcome and the events are
  // those of reading page after page. No guess repeats a token or goes past
  // the page limit, so no page is fetched that the plain walk would not
  // fetch, unless a page's text misleads the guess.
  // The pages' events in page order, joined once the last page is read (a
  // vector grown page by page would move every event read so far each time
  // it outgrew its block).
  std::vector<std::vector<GoogleEvent>> taken;
  std::size_t event_count = 0;
  std::set<std::string> seen;      // the strict tokens taken
  // Together with the taken tokens this stops a guess from starting a loop. A token leaves this
  // set when its page is taken, by which time it is among the strict ones.
  std::set<std::string> guessed;   // the tokens of the pages in flight
  std::deque<PageInFlight> pages;
  std::optional<std::string> fetch_token;
  bool fetch_more = true;
  // Limits guessing to what the strict walk allows. With a limit of 3 tokens, pages 1 to 3 may
  // guess a successor and page 4 may not, which matches the walk failing on a fourth token.
  std::size_t chain = 0;  // pages fetched or in flight along the taken tokens
  while (true) {
    while (fetch_more && pages.size() < kGoogleSourcePagesInFlight) {
      PageInFlight page;
      page.token = fetch_token;
      // Cleared before each request and set again only by a usable guess. Without one, fetching
      // pauses until the strict reader supplies the token.
      fetch_more = false;
      chain += 1;
      auto url = google_source_events_url(remote_id, fetch_token);
      if (!url) {
        // The failure is queued in page order instead of returned, because earlier pages may still
        // be unread and their outcome comes first.
        page.failure = url.error();
        pages.push_back(std::move(page));
        break;
      }
      ns::HttpExchangeRequest request = ec::http_request_new("GET", std::move(*url));
      request.headers.emplace_back("Authorization", "Bearer " + access.access_token);
      // Requests are awaited one at a time; what overlaps with them is the reading of pages
      // already fetched.
      ns::HttpExchangeResult result = co_await (*client)->exchange(std::move(request));
      if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result)) {
        page.failure = daxo::make_error_with_context(std::string(ec::kEventsRequestFailed), ec::error_from_http(*failure));
      } else if (auto& response = std::get<ns::HttpExchangeResponse>(result);
                 auto e = ec::google_response_error(response.status, response.body)) {
        page.failure = std::move(*e);
      } else {
        std::optional<std::string> guess = guess_next_token(response.body);
        if (guess && !seen.contains(*guess) && !guessed.contains(*guess) && chain <= ec::kMaxPageTokens) {
          guessed.insert(*guess);
          fetch_token = std::move(guess);
          fetch_more = true;
        }
        auto [sender, receiver] = daxo::async::oneshot<PageRead>();
        page.read.emplace(std::move(receiver));
        // The closure owns the body and the sender, since the response is gone by the time a
        // blocking thread may run it. It is mutable so that both can be given up inside.
        runtime.post_blocking([body = std::move(response.body), sender = std::move(sender)]() mutable {
          PageRead read;
          // Each page's tree is dropped inside the reader: only the compact events stay.
          read.next = read_google_events_page(body, read.events);
          // Frees the page's text before the result is handed over, rather than when the closure
          // is destroyed.
          body = std::string();
          sender.send(std::move(read));
        });
      }
      pages.push_back(std::move(page));
    }
    PageInFlight page = std::move(pages.front());
    pages.pop_front();
    if (page.token) guessed.erase(*page.token);
    if (page.failure) co_return std::move(*page.failure);
    std::optional<PageRead> read = co_await std::move(*page.read);
    // The channel ended without a value, so the read did not deliver and the walk cannot go on.
    if (!read) co_return daxo::make_error_static("the page was not read");
    if (!read->next) co_return daxo::make_error_with_context(std::string(ec::kInvalidData), std::move(read->next).error());
    event_count += read->events.size();
    taken.push_back(std::move(read->events));
    std::string& next = *read->next;
    if (next.empty()) {
      // A single page needs no joining, so its vector is returned as it is.
      if (taken.size() == 1) co_return std::move(taken.front());
      std::vector<GoogleEvent> events;
      events.reserve(event_count);
      for (std::vector<GoogleEvent>& page_events : taken) {
        events.insert(events.end(), std::make_move_iterator(page_events.begin()),
                      std::make_move_iterator(page_events.end()));
        // Each page's storage is freed as soon as its events are moved, so the emptied blocks do
        // not pile up beside the joined vector.
        page_events = std::vector<GoogleEvent>();
      }
      co_return events;
    }
    // A token seen before would send the walk round in a circle. This test precedes the limit, so
    // a repeat is reported as a repeat even when the limit is reached as well.
    if (seen.contains(next)) co_return err(kGoogleRepeatedImportToken);
    if (seen.size() >= ec::kMaxPageTokens) co_return err(ec::kEventsPageLimit);
    seen.insert(next);
    // With other pages in flight, the oldest of them must have been fetched with this token. With
    // none, the guess may still be waiting for its request, which happens when the window was
    // full; it is kept if it matches.
    const bool fetched = pages.empty() ? fetch_more && fetch_token == next : pages.front().token == next;
    if (!fetched) {
      // A wrong guess: what was fetched after this page goes (reads still
      // running end on their own and are dropped).
      pages.clear();
      guessed.clear();
      // Only the confirmed tokens count after a wrong guess. If the first page's guess was wrong,
      // one token is taken, so this becomes 1 and the next fetch makes it 2, the second page.
      chain = seen.size();
      fetch_token = std::move(next);
      fetch_more = true;
    }
  }
}

// ----- the run ------------------------------------------------------------------

bool import_permit_try_take() {
  bool expected = false;
  return g_import_permit_taken.compare_exchange_strong(expected, true);
}
void import_permit_release() { g_import_permit_taken.store(false); }

// Compares the entries in order, so the same exclusions in another order count as a different
// review.
bool same_review(const std::vector<ExcludedEvent>& a, const std::vector<ExcludedEvent>& b) { return a == b; }

namespace {

daxo::async::Task<daxo::Result<std::string>> directory_workspace(zrcore::SessionCredentials session) {
  auto context = co_await pendrix::pendrix_resolve_workspace(std::move(session));
  if (!context) co_return context.error();
  co_return std::move(context->workspace_uuid);
}

// After a failed upload that the user asked to cancel: an open saved import
// is marked as one to cancel. Its own failure replaces the upload's error.
daxo::Status mark_cancel_requested(std::string_view owner) {
  auto stored = import_ledger_read(owner);
  if (!stored) return std::move(stored).error();
  if (!*stored) return daxo::ok_status();
  ImportLedger& ledger = **stored;
  // A ledger without a job is still marked, since its start may have reached the server
  // unconfirmed. A job that is no longer open has nothing left to cancel.
  if (ledger.job && ledger.job->status != "open") return daxo::ok_status();
  ledger.cancel_requested = true;
  return import_ledger_write(ledger);
}

// A failed reload becomes an empty value, so it does not turn a completed import or cancel into a
// failure.
daxo::async::Task<std::optional<veltan::CalendarListing>> reload_or_none(zrcore::SessionCredentials session) {
  auto reloaded = co_await reload_calendar_list(std::move(session));
  if (!reloaded) co_return std::nullopt;
  co_return std::move(*reloaded);
}

}  // namespace

// Has two phases: unless it resumes, it prepares a ledger from the source, and then it uploads
// under the permit. The permit is not held during preparation, so another operation may run while
// events are read and reviewed.
daxo::async::Task<TaskResult> calendar_import_task(ImportRunJob job) {
  const std::string owner = job.account.user_uuid;
  std::optional<ImportLedger> ledger;
  if (!job.resume) {
    if (!job.source) co_return err(job.text_choose_source);
    // A name is required only when a new calendar is to be created; a chosen target makes it
    // irrelevant.
    if (!job.target && daxo::trim_unicode_whitespace(job.new_calendar_name).empty())
      co_return err(job.text_enter_name);
    if (job.source->kind == ec::ExternalCalendarKind::Device) co_return err(kDeviceCalendarsOnAndroid);
    auto access = co_await ec::google_token_refresh(job.source->account);
    if (!access) co_return access.error();
    auto calendars = co_await ec::google_list_calendars(*access);
    if (!calendars) co_return calendars.error();
    // The calendar is looked up again because it may have gone since it was chosen, and because
    // its current time zone is needed to convert the events.
    const ec::GoogleCalendarInfo* listed = nullptr;
    for (const ec::GoogleCalendarInfo& c : *calendars)
      if (c.id == job.source->remote_id) {
        listed = &c;
        break;
      }
    if (!listed) co_return err(kSourceNoLongerReadable);
    const qt::TimeZone* source_zone = qt::find_time_zone(listed->time_zone);
    if (!source_zone || qt::time_zone_name(source_zone) != listed->time_zone)
      co_return daxo::make_error_owned("Unknown time zone: " + listed->time_zone);
    auto events = co_await read_google_source_events(*access, job.source->remote_id);
    if (!events) co_return events.error();
    auto records = google_event_to_canonical(std::move(*events), source_zone);
    if (!records) co_return records.error();
    auto review = review_import_records(std::move(*records));
    if (!review) co_return review.error();
    // Checked after the slow reading and before any ledger is built, so a cancel up to here ends
    // without an upload and leaves nothing to resume.
    if (job.cancel_flag->load()) co_return ImportTaskResult(ImportCancelledBeforeUpload{});
    // Exclusions must have been shown in exactly this form before the run goes on. A first run
    // excluding two events returns them for review; a run given those same two continues; if a
    // third has appeared by then, the new list is returned instead.
    if (!review->excluded.empty() && (!job.shown_review || !same_review(review->excluded, *job.shown_review)))
      co_return ImportTaskResult(ImportNeedsReview{std::move(review->excluded), review->accepted.size()});
    // Comes after the review test, so a calendar whose events are all excluded shows the reasons
    // before it reports that nothing is left.
    if (review->accepted.empty()) co_return err(job.text_nothing_to_import);

    BeginCalendarImport begin;
    begin.request_uuid = new_request_uuid();
    if (job.target) {
      // An existing target supplies its own workspace from its row; only a new calendar needs one
      // resolved.
      begin.workspace_uuid = std::string(col(*job.target, 1));
    } else {
      zrcore::SessionCredentials session = job.account;
      daxo::async::Task<daxo::Result<std::string>> resolving =
          job.resolve_workspace ? job.resolve_workspace(std::move(session)) : directory_workspace(std::move(session));
      daxo::Result<std::string> workspace = co_await std::move(resolving);
      if (!workspace) co_return workspace.error();
      begin.workspace_uuid = std::move(*workspace);
    }
    begin.source_kind = "google";
    begin.source_calendar_id = job.source->remote_id;
    begin.target_mode = job.target ? "existing" : "create";
    begin.target_calendar_uuid = job.target ? std::string(col(*job.target, 0)) : std::string();
    begin.new_calendar_name = job.new_calendar_name;
    begin.new_calendar_color = job.new_calendar_color;
    begin.working_time_zone = std::string(qt::time_zone_name(job.working_time_zone));
    auto batches = build_import_batches(std::move(review->accepted));
    if (!batches) co_return batches.error();
    ImportLedger fresh;
    fresh.owner = owner;
    fresh.begin = std::move(begin);
    fresh.batches = std::move(*batches);
    fresh.description = job.new_calendar_description;
    // Finishing and cancelling get identities of their own, separate from that of the start, fixed
    // before the upload begins.
    fresh.finish_request_uuid = new_request_uuid();
    fresh.cancel_request_uuid = new_request_uuid();
    ledger = std::move(fresh);
  }

  PermitHold permit;
  // The result is stored in the hold at once, so every later return gives the permit back, while a
  // failed attempt leaves it with its owner.
  if (!(permit.held = import_permit_try_take())) co_return err(kImportAlreadyRunning);
  ImportUploadContext context;
  context.session = job.account;
  context.cancel_flag = job.cancel_flag;
  context.progress = job.progress_counters;
  context.first_event_done = job.first_event_done;
  auto uploaded = co_await import_upload(std::move(context), std::move(ledger));
  if (!uploaded) {
    // Runs while the permit is still held, so no other import or cancel task can take it during
    // this ledger update.
    if (job.cancel_flag->load())
      if (auto marked = mark_cancel_requested(owner); !marked.ok()) co_return std::move(marked).error();
    co_return std::move(uploaded).error();
  }
  // Released before the reload so that the next operation need not wait for it. Clearing the flag
  // is essential: otherwise the hold would release again at the end and could free a permit taken
  // by another task in between.
  import_permit_release();
  permit.held = false;
  ImportFinished finished;
  finished.job = std::move(*uploaded);
  finished.calendars = co_await reload_or_none(job.account);
  co_return ImportTaskResult(std::move(finished));
}

// ----- cancel -------------------------------------------------------------------

daxo::async::Task<TaskResult> calendar_import_cancel_task(zrcore::SessionCredentials session) {
  PermitHold permit;
  if (!(permit.held = import_permit_try_take())) co_return err(kWaitForImportOperation);
  const std::string owner = session.user_uuid;
  if (auto st = import_account_check(owner); !st.ok()) co_return std::move(st).error();
  auto stored = import_ledger_read(owner);
  if (!stored) co_return std::move(stored).error();
  if (!*stored) co_return err(kNoUnfinishedImport);
  ImportLedger ledger = std::move(**stored);
  // The wish to cancel is saved before any request is sent, so it remains in the ledger if the
  // network calls below fail.
  ledger.cancel_requested = true;
  if (auto st = import_ledger_write(ledger); !st.ok()) co_return std::move(st).error();
  veltan::VeltanClient client = veltan::veltan_client_for(session);
  // A start never confirmed is sent again with its own request identity.
  daxo::async::Task<daxo::Result<CalendarImportJob>> reading =
      ledger.job ? veltan::veltan_get_calendar_import(client, ledger.job->import_uuid)
                 : veltan::veltan_begin_calendar_import(client, ledger.begin);
  daxo::Result<CalendarImportJob> current = co_await std::move(reading);
  if (!current) co_return current.error();
  // The server's answer must fit the ledger before it is saved. The job is dereferenced just below
  // and may have been absent until now, so a successful validation has to leave it in the ledger.
  if (auto st = veltan::import_checkpoint_validate(ledger, *current); !st.ok()) co_return std::move(st).error();
  if (auto st = import_ledger_write(ledger); !st.ok()) co_return std::move(st).error();
  CalendarImportJob outcome = *ledger.job;
  // Only an open job is asked to cancel. One that closed in the meantime is reported with the
  // status it has, so the result need not be a cancelled import.
  if (outcome.status == "open") {
    auto cancelled = co_await import_request_cancel(session, ledger);
    if (!cancelled) co_return cancelled.error();
    outcome = std::move(*cancelled);
  }
  import_permit_release();
  permit.held = false;
  ImportFinished finished;
  finished.job = std::move(outcome);
  finished.calendars = co_await reload_or_none(session);
  co_return ImportTaskResult(std::move(finished));
}

}  // namespace daxo_app_shared::calendar_import
