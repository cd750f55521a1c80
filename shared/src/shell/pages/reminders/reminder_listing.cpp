/*
 * Asks the service for one page of reminders and turns the reply into rows for the page. The
 * request's window and offset are used twice: to build the fields sent, and to judge what comes
 * back. Checking runs fully before any row is moved, so a failed reply keeps its rows.
 */
#include "shell/pages/reminders/reminder_listing.hpp"

#include <utility>

#include "core/ids/uuid.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "host/app/date_labels.hpp"

namespace daxo_app_shared::shell::reminders {

namespace {

namespace vn = veltan;

// Paging numbers take a "+", never a "-"; row numbers take either.
constexpr vn::NumberRules kExact{false, true};

daxo::Error failure(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// The match is exact: "Group" with a capital fails.
bool is_audience(std::string_view text) { return text == "personal" || text == "group"; }

}  // namespace

daxo::Result<EffectiveReminder> parse_effective_reminder_row(const RObj::Row& row, std::int64_t window_start_ms,
                                                             std::int64_t window_end_ms, std::string_view audience) {
  // Must come first, as the column reads below index the row without a bounds check.
  if (row.size() != kReminderRowWidth) return failure(kInvalidAudience);
  const std::string& delivery = row[kDelivery];
  if (delivery != "notification" && delivery != "email") return failure(kInvalidRow);
  // The parsed values are dropped; the ids stay as sent. Calendar and occurrence ids need not be
  // UUIDs.
  if (!ids::parse_uuid_text(row[kScheduleId]).ok() || !ids::parse_uuid_text(row[kEventId]).ok()) return failure(kInvalidIdentity);
  // The numbers in this order: the first that does not read names the fault.
  std::int64_t numbers[4] = {};
  // The indexes into `numbers` below depend on this order: 0 event start, 1 revision, 2 reminder
  // time, 3 column 13.
  const std::size_t columns[4] = {kEventStart, kRevision, kRemindAt, kValue13};
  for (std::size_t i = 0; i < 4; ++i) {
    daxo::Result<std::int64_t> n = vn::read_i64(row[columns[i]], kExact);
    if (!n.ok()) return std::move(n).error();
    numbers[i] = *n;
  }
  const std::int64_t revision = numbers[1], remind_at = numbers[2];
  // The end is exclusive: for a window of 1000 to 2000, 1000 passes and 2000 fails, so adjoining
  // windows never share a reminder. The event's start is not held to the window.
  if (revision < 0 || remind_at < window_start_ms || remind_at >= window_end_ms) return failure(kInvalidRevisionOrTime);
  EffectiveReminder r;
  r.schedule_id = row[kScheduleId];
  r.text_1 = row[kText1];
  r.event_id = row[kEventId];
  r.calendar_id = row[kCalendarId];
  r.occurrence_id = row[kOccurrenceId];
  r.delivery = delivery;
  r.audience = std::string(audience);
  r.event_start_ms = numbers[0];
  r.schedule_revision = revision;
  r.remind_at_ms = remind_at;
  r.value_13 = numbers[3];
  return r;
}

daxo::Result<RemindersPage> check_effective_reminder_reply(RObj& reply, const RemindersLoadRequest& request) {
  if (reply.p3.size() < 3) return failure(kIncompletePagination);
  std::uint64_t paging[3] = {};  // total, offset, limit
  for (std::size_t i = 0; i < 3; ++i) {
    daxo::Result<std::uint64_t> n = vn::read_u64(reply.p3[i], kExact);
    if (!n.ok()) return std::move(n).error();
    paging[i] = *n;
  }
  const std::uint64_t total = paging[0], offset = paging[1], limit = paging[2];
  const std::uint64_t count = reply.p4.size();
  // `count <= total` must stand before `total - count`, which would wrap round in unsigned
  // arithmetic. With total 120, offset 100 and limit 50, 20 rows pass, 21 overrun the total, and
  // none fails because rows remain. Offset 120 with no rows is a valid empty page; offset 130
  // fails.
  const bool consistent = offset == request.offset && limit >= 1 && limit <= kReminderPageLimit && count <= limit &&
                          count <= total && offset <= total - count && (offset >= total || count > 0);
  if (!consistent) return failure(kInvalidPage);
  for (const RObj::Row& row : reply.p4) {
    if (row.size() != kReminderRowWidth || !is_audience(row[kAudience])) return failure(kInvalidAudience);
    // Read only as a check; the result is discarded and the page gets the raw texts.
    daxo::Result<EffectiveReminder> read =
        parse_effective_reminder_row(row, request.window_start_ms, request.window_end_ms, row[kAudience]);
    if (!read.ok()) return std::move(read).error();
  }
  // Every row holds: the page takes the texts as they came.
  RemindersPage page;
  page.total = total;
  page.offset = request.offset;
  page.rows.reserve(reply.p4.size());
  // Moving empties the source rows, so this has to follow the checking loop.
  for (RObj::Row& row : reply.p4) page.rows.push_back(ReminderRow{std::move(row)});
  reply.p4.clear();
  return page;
}

std::vector<std::string> effective_reminder_request_fields(const RemindersLoadRequest& request) {
  // The limit sent is also the highest one accepted in the reply; the service may answer with a
  // lower one.
  return {std::to_string(request.window_start_ms), std::to_string(request.window_end_ms),
          std::to_string(request.offset), std::to_string(kReminderPageLimit)};
}

// Both parameters are taken by value so that they live in the coroutine across the wait; `request`
// is needed again afterwards.
daxo::async::Task<daxo::Result<RemindersPage>> list_my_effective_reminders_task(zrcore::SessionCredentials session,
                                                                              RemindersLoadRequest request) {
  daxo::Result<RObj> reply =
      co_await vn::veltan_send_request(vn::veltan_client_for(std::move(session)), std::string(kListOperation),
                                       effective_reminder_request_fields(request), vn::Rows{}, vn::Tables{});
  if (!reply.ok()) co_return std::move(reply).error();
  co_return check_effective_reminder_reply(*reply, request);
}

std::string reminder_time_text(std::int64_t utc_ms, const daxo::quorrel_time::TimeZone* zone) {
  // `%-d` drops the day's leading zero, while the hour keeps two digits.
  return host::format_local_date_label("%-d %b %Y %H:%M", zone, utc_ms);
}

}  // namespace daxo_app_shared::shell::reminders
