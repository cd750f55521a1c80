/*
 * Turns calendar service replies into event windows and pages those windows to their end. A load
 * sends the held windows and parses the reply into per-calendar statuses and windows, each with
 * its first page already expanded. A window with more to give then goes through
 * complete_event_window, which advances the cursor stored in the window and keeps one request
 * ahead of the page being read. The recurrence projection is fetched one page at a time and
 * returned separately, leaving the window as it was. Fields are read by position, and a short row
 * reads as empty texts, so parsing falls back to defaults instead of failing.
 */
#include "core/veltan/sync/event_windows.hpp"

#include <algorithm>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "core/veltan/sync/unified_listing.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace {

// text_at returns a reference, so its result for a missing position must refer to an object that
// outlives the call.
const std::string kEmpty;

const std::string& text_at(const std::vector<std::string>& texts, std::size_t i) {
  return i < texts.size() ? texts[i] : kEmpty;
}

// Trimming is off, so a number with spaces around it gives the fallback, as an absent one does.
std::uint64_t unsigned_or(std::string_view text, std::uint64_t fallback) {
  return value_or(read_u64(text, NumberRules{.trim = false, .allow_plus = true}), fallback);
}

bool flag(std::string_view text) { return text == "1"; }

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

std::uint64_t clamp_u64(std::uint64_t v, std::uint64_t low, std::uint64_t high) { return std::clamp(v, low, high); }

// Blank texts are dropped, but the kept ones go into their rows untrimmed. An empty result is what
// the paging functions test to skip their requests.
Rows single_column_rows(const std::vector<std::string>& texts) {
  Rows rows;
  for (const auto& t : texts) {
    if (!daxo::trim_ascii_whitespace(t).empty()) rows.push_back(Row{t});
  }
  return rows;
}

}  // namespace

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `<=` lets a trailing comma end cleanly: for "a,b," the last round starts at 4, the text's
  // size, finds an empty piece and leaves through the npos break.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view piece = daxo::trim_ascii_whitespace(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::int64_t parse_i64_or(std::string_view text, std::int64_t fallback) noexcept {
  return value_or(read_i64(text, NumberRules{.trim = false, .allow_plus = true}), fallback);
}

// Only ASCII case is ignored here; spaces around the status are already gone because
// parse_window_status trims it.
bool status_is(const CalendarWindowStatus& row, std::string_view word) noexcept {
  return daxo::ascii_eq_ignore_case(row.status, word);
}

CalendarWindowStatus parse_window_status(const Row& row) {
  CalendarWindowStatus s;
  s.descriptor = unsigned_or(text_at(row, 0), 0);
  s.calendar_id = text_at(row, 1);
  s.start = parse_i64_or(text_at(row, 2), 0);
  s.end = parse_i64_or(text_at(row, 3), 0);
  s.text4 = text_at(row, 4);
  s.status = std::string(daxo::trim_ascii_whitespace(text_at(row, 5)));
  s.flag6 = flag(text_at(row, 6));
  s.version = text_at(row, 7);
  s.text8 = text_at(row, 8);
  s.flag9 = flag(text_at(row, 9));
  s.text10 = text_at(row, 10);
  return s;
}

// The only failure is an envelope whose rows don't expand. Descriptor pieces that aren't unsigned
// numbers are left out, so descriptor_ids can be shorter than the list sent.
daxo::Result<EventWindow> parse_event_window(const RObj& envelope) {
  const auto& p3 = envelope.p3;
  EventWindow w;
  w.start_ms = parse_i64_or(text_at(p3, 2), 0);
  w.end_ms = parse_i64_or(text_at(p3, 3), 0);
  w.calendar_ids = split_comma_list(text_at(p3, 5));
  for (const auto& piece : split_comma_list(text_at(p3, 6))) {
    auto n = read_u64(piece, NumberRules{.trim = false, .allow_plus = true});
    if (n.ok()) w.descriptor_ids.push_back(*n);
  }
  w.has_more = flag(text_at(p3, 8));
  w.cursor = text_at(p3, 9);
  w.cursor_token = text_at(p3, 10);
  w.page_size = unsigned_or(text_at(p3, 11), 120);
  w.projection_version = text_at(p3, 14);
  w.projection_status = text_at(p3, 15);
  auto rows = expand_unified_rows(envelope);
  DAXO_TRY_STATUS(rows);
  w.rows = std::move(rows).value();
  return w;
}

daxo::Result<WindowLoadReply> parse_window_load_reply(const RObj& reply) {
  WindowLoadReply out;
  const auto& p3 = reply.p3;
  out.sync_token = text_at(p3, 0);
  out.retry_hint = unsigned_or(text_at(p3, 3), 0);
  out.load_limit = unsigned_or(text_at(p3, 10), 200);
  const std::uint64_t radius = unsigned_or(text_at(p3, 11), 2);
  // The range test must come before the narrowing: 4294967296 would otherwise be cut to 0, while
  // here it gives the default 2.
  out.window_radius = radius > UINT32_MAX ? 2 : static_cast<std::uint32_t>(radius);
  out.statuses.reserve(reply.p4.size());
  for (const Row& row : reply.p4) out.statuses.push_back(parse_window_status(row));
  out.windows.reserve(reply.p6.size());
  for (const RObj& envelope : reply.p6) {
    auto window = parse_event_window(envelope);
    // One window that fails to parse fails the whole reply, so a caller never gets part of the
    // windows.
    DAXO_TRY_STATUS(window);
    out.windows.push_back(std::move(window).value());
  }
  return out;
}

// Ids are positions in `held`: with three held windows, ids 0, 2 and 3 give the first and the
// third. The pointers lead into the caller's vector, so it must outlive them and must not be
// reordered or resized meanwhile.
std::vector<const HeldWindow*> map_window_descriptors(const EventWindow& window, const std::vector<HeldWindow>& held) {
  std::vector<const HeldWindow*> out;
  for (std::uint64_t id : window.descriptor_ids) {
    if (id < held.size()) out.push_back(&held[id]);
  }
  return out;
}

daxo::async::Task<daxo::Result<WindowLoadReply>> veltan_load_event_windows(VeltanClient client,
                                                                         std::string client_text,
                                                                         std::vector<HeldWindow> held,
                                                                         std::uint64_t page_size,
                                                                         std::uint64_t window_count) {
  std::vector<std::string> p3{std::string(daxo::trim_ascii_whitespace(client_text)),
                              std::to_string(clamp_u64(page_size, 1, 300)),
                              std::to_string(clamp_u64(window_count, 1, 24))};
  // Rows keep the order of `held`, since map_window_descriptors later finds windows by position.
  // The day numbers aren't sent.
  Rows p4;
  p4.reserve(held.size());
  for (const HeldWindow& h : held) {
    p4.push_back(Row{h.key, std::to_string(h.start_ms), std::to_string(h.end_ms), h.version});
  }
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), "VAPI_LoadVeltanEventWindows",
                                                          std::move(p3), std::move(p4), Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return parse_window_load_reply(*reply);
}

namespace {

// One page's request on its own task, so it is on its way while the page
// before is read; the reply comes back through `out`.
daxo::async::Task<void> send_page(VeltanClient client, std::vector<std::string> p3, Rows calendars,
                                  daxo::async::OneshotSender<daxo::Result<RObj>> out) {
  out.send(co_await veltan_send_request(std::move(client), "VAPI_ListEventsUnified", std::move(p3),
                                        std::move(calendars), Tables{}));
}

// A page asked for and not yet read; a page no longer wanted (the listing
// failed or was dropped) is called off.
struct PageInFlight {
  daxo::async::JoinHandle task;
  // Holds a receiver exactly while a page is outstanding; the destructor reads that as the sign
  // that the task still has to be aborted.
  std::optional<daxo::async::OneshotReceiver<daxo::Result<RObj>>> reply;
  PageInFlight() = default;
  // A copy would abort the same task a second time. With copying deleted there is no implicit move
  // either, hence the unique_ptr in the paging loop.
  PageInFlight(const PageInFlight&) = delete;
  PageInFlight& operator=(const PageInFlight&) = delete;
  ~PageInFlight() {
    if (reply) task.abort();
  }
};

}  // namespace

// `window` is held by reference across suspensions, so the caller must keep it alive and leave it
// alone until the task ends. It is updated as pages arrive: after an error it still has the rows
// appended before.
daxo::async::Task<daxo::Status> complete_event_window(VeltanClient client, EventWindow& window,
                                                      std::uint64_t page_limit) {
  const Rows calendars = single_column_rows(window.calendar_ids);
  if (calendars.empty()) {
    window.has_more = false;
    co_return daxo::ok_status();
  }
  std::shared_ptr<daxo::async::Scheduler> scheduler = co_await daxo::async::current_scheduler();
  daxo::async::Runtime& runtime = scheduler->runtime();
  std::set<std::pair<std::string, std::string>> seen;
  std::uint64_t pages = 0;
  // The next page's request, or why none can be sent; checked in the order
  // the pages go, so a fault is reported where it arises.
  const auto ask = [&](PageInFlight& next) -> daxo::Status {
    if (window.cursor.empty() || window.cursor_token.empty()) return err(kLoadEmptyCursor);
    // The pair is recorded when it is asked for, the window's first cursor included, so a service
    // answering A, B, A is stopped at the second A.
    if (!string_pair_set_insert(seen, window.cursor, window.cursor_token)) return err(kLoadRepeatedCursor);
    // Counts requests, not replies: with a limit of 2 the third ask fails before anything is sent,
    // and with 0 the first one does.
    if (++pages > page_limit) return err(kTooManyPages);
    std::vector<std::string> p3{std::to_string(window.start_ms), std::to_string(window.end_ms),
                                std::to_string(clamp_u64(window.page_size, 1, 300)), window.cursor,
                                window.cursor_token};
    auto [sender, receiver] = daxo::async::oneshot<daxo::Result<RObj>>();
    next.reply.emplace(std::move(receiver));
    // The task gets its own copies of the client and the calendar rows, because later pages need
    // them again and the task may outlive this frame.
    next.task = runtime.spawn(send_page(client, std::move(p3), calendars, std::move(sender)));
    return daxo::ok_status();
  };
  const auto wanted = [&] { return window.has_more && status_is_current_or_empty(window.projection_status); };
  if (!wanted()) co_return daxo::ok_status();
  auto in_flight = std::make_unique<PageInFlight>();
  if (daxo::Status asked = ask(*in_flight); !asked.ok()) co_return asked;
  for (;;) {
    std::optional<daxo::Result<RObj>> answered = co_await std::move(*in_flight->reply);
    // Clearing the receiver first marks the page as answered, so destroying the holder doesn't
    // abort its task.
    in_flight->reply.reset();
    in_flight.reset();
    if (!answered) co_return err("ListEventsUnified page request stopped before it was answered");
    daxo::Result<RObj>& reply = *answered;
    DAXO_CO_TRY_STATUS(reply);
    // The cursor first: the next page is asked for before this one's rows
    // are read, so the service works on it meanwhile.
    const auto& r3 = reply->p3;
    window.has_more = flag(text_at(r3, 1));
    window.cursor = text_at(r3, 2);
    window.cursor_token = text_at(r3, 3);
    // With fewer than eight texts the window keeps its version and status. With exactly eight, the
    // status at position 8 reads as empty.
    if (r3.size() >= 8) {
      absorb_projection_state(window.projection_version, window.projection_status, text_at(r3, 7), text_at(r3, 8),
                              false);
    }
    // Must follow the update above: a projection status that is neither empty nor current stops
    // the paging even when the service says there is more.
    const bool more = wanted();
    daxo::Status asked = daxo::ok_status();
    if (more) {
      in_flight = std::make_unique<PageInFlight>();
      asked = ask(*in_flight);
    }
    auto rows = expand_unified_rows(*reply);
    // Returning here destroys in_flight, which aborts the next page's request if one was sent.
    DAXO_CO_TRY_STATUS(rows);
    window.rows.append(std::move(rows).value());
    // A failed ask is reported only now, so the rows of the page that did arrive are kept in the
    // window first.
    DAXO_CO_TRY_STATUS(asked);
    if (!more) co_return daxo::ok_status();
  }
}

// Unlike complete_event_window, this asks for a page only after reading the one before. Any error
// drops the rows gathered so far, so the caller gets the whole projection or none of it.
daxo::async::Task<daxo::Result<UnifiedRows>> project_event_window(VeltanClient client, const EventWindow& window,
                                                           std::vector<std::string> held_keys,
                                                           std::vector<std::string> subjects,
                                                           std::uint64_t page_limit) {
  const Rows keys = single_column_rows(held_keys);
  const Rows subject_rows = single_column_rows(subjects);
  UnifiedRows out;
  if (keys.empty() || subject_rows.empty()) co_return out;
  std::string cursor, token;
  std::set<std::pair<std::string, std::string>> seen;
  for (std::uint64_t pages = 1;; ++pages) {
    if (pages > page_limit) co_return err(kTooManyPages);
    // The first request has an empty cursor and token, which ask for the start. The page size is
    // fixed and does not follow window.page_size.
    std::vector<std::string> p3{std::to_string(window.start_ms), std::to_string(window.end_ms), "300", cursor, token};
    Tables p5{subject_rows};
    daxo::Result<RObj> reply =
        co_await veltan_send_request(client, "VAPI_ProjectEventsUnified", std::move(p3), keys, std::move(p5));
    DAXO_CO_TRY_STATUS(reply);
    const auto& r3 = reply->p3;
    // Checked on each page before its rows are read, since the projection can stop being current
    // between pages.
    if (r3.size() >= 9 && !status_is_current_or_empty(r3[8])) co_return err(kProjectionPending);
    auto rows = expand_unified_rows(*reply);
    DAXO_CO_TRY_STATUS(rows);
    out.append(std::move(rows).value());
    if (!flag(text_at(r3, 1))) break;
    cursor = text_at(r3, 2);
    token = text_at(r3, 3);
    // Tested only after the has-more flag, so the last page may come without a cursor.
    if (cursor.empty() || token.empty()) co_return err(kProjectEmptyCursor);
    if (!string_pair_set_insert(seen, cursor, token)) co_return err(kProjectRepeatedCursor);
  }
  co_return out;
}

}  // namespace daxo_app_shared::veltan
