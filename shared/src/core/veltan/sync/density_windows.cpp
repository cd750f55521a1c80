/*
 * Loads day-by-day density windows in chunks of rows and accepts a reply only if it agrees exactly
 * with what was asked. Each chunk is checked, sent, and its reply read into one shared result
 * before the next chunk goes out. The order of rows matters, because the snapshots of a reply are
 * matched to the chunk by position. The first failure ends the whole load with an error, so a
 * caller gets no partly filled result.
 */
#include "core/veltan/sync/density_windows.hpp"

#include <unordered_set>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace cal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;

namespace {

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

bool valid_authority(const std::string& a) {
  return a == "owner" || a == "admin" || a == "writer" || a == "reader" || a == "freebusy";
}

// An unsigned decimal of at most `max`; the integer-parse errors otherwise.
daxo::Result<std::uint64_t> bounded(std::string_view text, std::uint64_t max) {
  auto value = read_u64(text, NumberRules{.trim = false, .allow_plus = true});
  DAXO_TRY_STATUS(value);
  if (*value > max) return err(kIntTooLarge);
  return value;
}

}  // namespace

daxo::Status check_density_chunk(const Rows& chunk) {
  if (chunk.empty() || chunk.size() > kDensityChunkRows) return err("invalid density selectors");
  // This pass finishes before the duplicate search, which may then read `row[0]` freely. Two rows
  // with empty identifiers are thereby reported as invalid, not as duplicates.
  for (const Row& row : chunk) {
    if (row.empty() || row[0].empty()) return err("invalid density selectors");
  }
  // The set holds views into the chunk's own strings, which stay unchanged and outlive it, so no
  // identifier is copied.
  std::unordered_set<std::string_view> ids;
  ids.reserve(chunk.size());
  for (const Row& row : chunk) {
    if (!ids.insert(row[0]).second) return err("duplicate density selector");
  }
  return daxo::ok_status();
}

// Results are appended to `into` while reading, so after an error it may hold entries from earlier
// snapshots and must be dropped.
daxo::Status read_density_reply(const RObj& reply, const Rows& chunk, std::int64_t first_day, std::int64_t end_day,
                                const std::string& time_zone, DensityLoad& into) {
  // The end day is excluded: days 10 to 17 give a span of 7, with day offsets 0 to 6.
  const std::int64_t span = end_day - first_day;
  if (reply.p1 != "Success" || span < 1 || span > kDensityLongestWindow || reply.p3.size() != 7)
    return err("density response window/version mismatch");
  // The reply must repeat the window, zone and span of the request and the three fixed values as
  // exactly these texts; "07" for a span of 7 would fail.
  const std::vector<std::string> expected{qt::format_date_text(first_day), qt::format_date_text(end_day), time_zone,
                                          std::to_string(span), "1", "1096", "200"};
  if (reply.p3 != expected) return err("density response window/version mismatch");
  // Equal sizes make the indexing below valid and ensure that every row gets an answer.
  if (reply.p6.size() != chunk.size()) return err("incomplete density snapshot");

  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const Row& row = chunk[i];
    const RObj& snapshot = reply.p6[i];
    if (snapshot.p1 != "Success" || snapshot.p3.size() != 4 || snapshot.p3[0] != row[0])
      return err("density calendar mismatch");
    const std::string& mode = snapshot.p3[1];
    const std::string& token = snapshot.p3[2];
    const std::string& authority = snapshot.p3[3];
    if (mode == "reuse") {
      if (!snapshot.p4.empty() || !valid_authority(authority)) return err("invalid density reuse authority/data");
      // Reuse is valid only if the row offered a token in its second column and the same one comes
      // back. Nothing is added to `into`, so this calendar appears in neither list.
      if (row.size() < 2 || row[1].empty() || row[1] != token) return err("invalid density reuse token");
    } else if (mode == "forbidden") {
      // A forbidden calendar must come without token, access level or runs; any of them
      // contradicts the mode.
      if (!token.empty() || !authority.empty() || !snapshot.p4.empty()) return err("invalid forbidden density");
      into.forbidden.push_back(row[0]);
    } else if (mode == "replace") {
      if (token.size() < 3 || !token.starts_with("d1:") || !valid_authority(authority))
        return err("invalid density authority");
      cal::DensityWindowUpdate window;
      window.calendar_id = row[0];
      window.time_zone_name = time_zone;
      window.reuse_token = token;
      window.access = authority;
      window.first_date = first_day;
      window.end_date = end_day;
      // End of the last accepted run, which keeps runs in order and free of overlap. With a span
      // of 7, runs 0+3 and 3+2 pass and leave 5 here; a next offset of 4 overlaps, and 5+3 = 8
      // passes the end.
      std::uint64_t previous_end = 0;
      for (const Row& run : snapshot.p4) {
        if (run.size() != 4) return err("invalid density run");
        auto offset = bounded(run[0], UINT16_MAX);
        DAXO_TRY_STATUS(offset);
        auto count = bounded(run[1], UINT16_MAX);
        DAXO_TRY_STATUS(count);
        auto density = bounded(run[2], UINT32_MAX);
        DAXO_TRY_STATUS(density);
        auto flag = bounded(run[3], UINT8_MAX);
        DAXO_TRY_STATUS(flag);
        // Offset and count are at most 65535 each, so their 64-bit sum cannot wrap. Runs may
        // touch, but an empty run or a zero density is refused.
        if (*offset < previous_end || *count == 0 || *density == 0 ||
            *offset + *count > static_cast<std::uint64_t>(span) || *flag >= 2)
          return err("invalid density run bounds");
        // With free/busy access a run may say only that the days are occupied: density 1 and flag
        // 0, without a real count.
        if (authority == "freebusy" && (*density != 1 || *flag != 0)) return err("invalid availability density");
        // The casts lose nothing, since each value was bounded to its target type above.
        window.runs.push_back(cal::DensityRun{static_cast<std::uint32_t>(*density), static_cast<std::uint16_t>(*offset),
                                              static_cast<std::uint16_t>(*count), static_cast<std::uint8_t>(*flag)});
        previous_end = *offset + *count;
      }
      // The window is added only after all its runs have passed, so a bad run never leaves a
      // half-filled window behind.
      into.windows.push_back(std::move(window));
    } else {
      return err("incomplete density window");
    }
  }
  return daxo::ok_status();
}

daxo::async::Task<daxo::Result<DensityLoad>> veltan_load_density_windows(DensityLoadRequest request) {
  VeltanClient client = veltan_client_for(request.session);
  DensityLoad load;
  // Key and generation are carried over unchanged, so the receiver can tell which request the
  // result answers.
  load.key = request.key;
  load.generation = request.generation;
  for (auto& [span, rows] : request.windows) {
    const auto [first_day, end_day] = span;
    // The last chunk takes the remaining rows, and a window without rows sends nothing.
    for (std::size_t start = 0; start < rows.size(); start += kDensityChunkRows) {
      const std::size_t end = std::min(rows.size(), start + kDensityChunkRows);
      Rows chunk(rows.begin() + static_cast<std::ptrdiff_t>(start), rows.begin() + static_cast<std::ptrdiff_t>(end));
      // Checked before sending: a chunk the service would refuse is not sent.
      daxo::Status checked = check_density_chunk(chunk);
      DAXO_CO_TRY_STATUS(checked);
      std::vector<std::string> p3{qt::format_date_text(first_day), qt::format_date_text(end_day), request.time_zone};
      daxo::Result<RObj> reply =
          co_await veltan_send_request(client, "VAPI_LoadVeltanDensityWindows", std::move(p3), chunk, Tables{});
      DAXO_CO_TRY_STATUS(reply);
      daxo::Status read = read_density_reply(*reply, chunk, first_day, end_day, request.time_zone, load);
      DAXO_CO_TRY_STATUS(read);
    }
  }
  co_return load;
}

}  // namespace daxo_app_shared::veltan
