// Density windows of the year view: per-day busy values of calendars over
// date windows, loaded from the calendar service in chunks of at most 200
// calendars and checked strictly before anything is kept. The host hands a
// successful load to the store's density state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_widgets/quorrelCalendar/density_state.hpp"

namespace daxo_app_shared::veltan {

inline constexpr std::size_t kDensityChunkRows = 200;
inline constexpr std::int64_t kDensityLongestWindow = 1096;

struct DensityLoadRequest {
  zrcore::SessionCredentials session;
  std::string time_zone;
  std::string key;
  // (first day, end day exclusive) in the time layer's day numbers to the
  // selector rows: column 0 the calendar id, column 1 the last token.
  std::map<std::pair<std::int64_t, std::int64_t>, Rows> windows;
  std::uint64_t generation = 0;
  DensityLoadRequest() = default;
};

struct DensityLoad {
  std::string key;
  std::uint64_t generation = 0;
  std::vector<daxo::quorrel_widgets::calendar::DensityWindowUpdate> windows;
  std::vector<std::string> forbidden;
};

// The chunk checks made before a chunk is sent; the reply checks after.
daxo::Status check_density_chunk(const Rows& chunk);
daxo::Status read_density_reply(const RObj& reply, const Rows& chunk, std::int64_t first_day, std::int64_t end_day,
                                const std::string& time_zone, DensityLoad& into);

// The host runs it as a client task in its density slot.
daxo::async::Task<daxo::Result<DensityLoad>> veltan_load_density_windows(DensityLoadRequest request);

}  // namespace daxo_app_shared::veltan
