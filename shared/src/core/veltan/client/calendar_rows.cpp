/*
 * Fetches a paged calendar listing and tidies the result, forwards questions about single rows to
 * the calendar model, and keeps a canonical list of requested time windows. The paging loop sends
 * an offset, checks the reply's metadata against it, and gathers rows until the reported total is
 * reached; blank and duplicate rows are dropped only afterwards. The window list is guarded by its
 * own mutex, and its generation moves only when its content does.
 */
#include "core/veltan/client/calendar_rows.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_calendar_model/calendar_record.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace model = daxo::quorrel_calendar_model;

namespace {

constexpr std::string_view kPageSize = "200";

std::string_view trim(std::string_view text) noexcept { return daxo::trim_ascii_whitespace(text); }

}  // namespace

// The calendar rows' layouts are read by the calendar model.
std::uint64_t calendar_row_owner_number(const Row& row) { return model::calendar_row_owner_number(row); }
bool calendar_row_is_owner(const Row& row) { return model::calendar_row_is_owner(row); }
bool calendar_row_is_shared(const Row& row) { return model::calendar_row_is_shared(row); }
std::string_view calendar_row_owner_name(const Row& row) { return model::calendar_row_owner_name(row); }
Row veltan_normalize_calendar_row(const Row& row) { return model::normalize_own_calendar_row(row); }
Row veltan_normalize_shared_calendar_row(const Row& row) { return model::normalize_shared_calendar_row(row); }
Row merge_calendar_row_ownership(Row row, const Row& earlier) {
  return model::merge_calendar_row_ownership(std::move(row), earlier);
}
Row merge_calendar_row_owner_name(Row row, const Row& earlier) {
  return model::merge_calendar_row_owner_name(std::move(row), earlier);
}

daxo::Result<PageMetadata> parse_page_metadata(const std::vector<std::string>& p3) {
  // Texts beyond the third are ignored; a failure in one of the first three rejects the whole
  // metadata.
  if (p3.size() < 3) return daxo::make_error_owned("Calendar pagination metadata is missing");
  std::uint64_t values[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = read_u64(p3[i]);
    if (!v.ok()) return daxo::make_error_with_context("Calendar pagination metadata is invalid", v.error());
    values[i] = *v;
  }
  return PageMetadata{values[0], values[1], values[2]};
}

daxo::async::Task<daxo::Result<Rows>> veltan_fetch_calendar_pages(VeltanClient client, std::string operation) {
  std::uint64_t offset = 0;
  Rows collected;
  for (std::uint64_t page = 0;; ++page) {
    // The page counter ends the loop even if the reported total keeps growing from reply to reply.
    if (page >= kVeltanPageLimit) co_return daxo::make_error_owned(std::string(kTooManyPages));
    std::vector<std::string> p3{std::to_string(offset), std::string(kPageSize)};
    daxo::Result<RObj> reply = co_await veltan_send_request(client, operation, std::move(p3), Rows{}, Tables{});
    DAXO_CO_TRY_STATUS(reply);
    auto meta = parse_page_metadata(reply->p3);
    DAXO_CO_TRY_STATUS(meta);
    const std::uint64_t k = reply->p4.size();
    // The echoed limit may differ from the 200 asked for, since the next offset is taken from the
    // rows received: 150 rows at offset 200 lead to offset 350. Accepting a page for another
    // offset could skip or repeat calendars.
    if (meta->offset != offset || meta->limit == 0 || k > meta->limit) {
      co_return daxo::make_error_owned("Calendar pagination response does not match the request");
    }
    if (offset > UINT64_MAX - k) co_return daxo::make_error_owned("Calendar pagination overflow");
    const std::uint64_t next = offset + k;
    // An empty page short of the total would make the loop ask for the same offset again, so it is
    // an error rather than a partial listing.
    if (next < meta->total && k == 0) {
      co_return daxo::make_error_owned("Calendar listing stopped before all calendars were returned; retry");
    }
    for (Row& row : reply->p4) collected.push_back(std::move(row));
    if (next >= meta->total) break;
    offset = next;
  }
  // Filtering waits until all pages are in, because the offset has to count the rows as served,
  // including those dropped here.
  std::unordered_set<std::string> seen;
  Rows out;
  out.reserve(collected.size());
  for (Row& row : collected) {
    if (row.empty()) continue;
    if (!seen.insert(row[0]).second) continue;
    out.push_back(std::move(row));
  }
  co_return out;
}

// ----- requested windows ------------------------------------------------

void normalize_requested_windows(RequestedWindowList& list, std::vector<RequestedWindow> windows) {
  std::erase_if(windows, [](const RequestedWindow& w) { return trim(w.key).empty() || w.start >= w.end; });
  std::sort(windows.begin(), windows.end(), [](const RequestedWindow& a, const RequestedWindow& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  // Sorting and removing repeats work on this call's own copy, so the lock covers only the
  // comparison and the replacement.
  std::lock_guard guard(list.lock);
  // A list stored by an earlier call is in the same order, so the same windows requested in
  // another order compare equal and leave the generation alone.
  if (list.windows == windows) return;
  list.windows = std::move(windows);
  if (list.generation != UINT64_MAX) ++list.generation;
}

}  // namespace daxo_app_shared::veltan
