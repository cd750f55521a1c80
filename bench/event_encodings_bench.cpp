// A split series' explicit dates: `rebase_explicit_recurrence_dates` of
// 10,000 dates against the strict JSON layer's parse of the same array (the
// target: at most 3x).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json/strict_json.hpp"
#include "quorrel_time/civil.hpp"
#include "shell/dialogs/events/event_encodings.hpp"

namespace {

namespace ev = daxo_app_shared::shell::events;
namespace qt = daxo::quorrel_time;
namespace json = daxo_app_shared::json;

// 10,000 daily dates at 09:00 from 2024-01-01.
const std::string& dates_json() {
  // Built once on the first call and then shared, so both benchmarks read the very same text. Each
  // asks for it before its timing loop, which keeps the building out of the figures.
  static const std::string text = [] {
    std::string out = "[";
    const std::int64_t first = *qt::days_from_civil(2024, 1, 1);
    for (int i = 0; i < 10000; ++i) {
      if (i) out += ',';
      // The first two fields are the day number and the second of the day: i = 31 gives 1 February
      // 2024 at second 32,400, which is 09:00.
      json::write_json_string(out, qt::format_local_datetime_text({first + i, 9 * 3600, 0}));
    }
    return out + "]";
  }();
  return text;
}

void BM_RebaseExplicitDates(benchmark::State& state) {
  ev::EventDraft draft;
  draft.is_series = true;
  draft.repeat_frequency = ev::RepeatFrequency::Daily;
  const std::string& dates = dates_json();
  for (auto _ : state) {
    // The two starts lie 25 hours 30 minutes apart, so the day and the time of day both differ
    // between them.
    auto moved = ev::rebase_explicit_recurrence_dates(draft, "2024-01-01T09:00:00", "2024-01-02T10:30:00", dates);
    if (!moved) state.SkipWithError("rebase failed");
    benchmark::DoNotOptimize(moved);
  }
}

void BM_StrictJsonParseOfTheDates(benchmark::State& state) {
  const std::string& dates = dates_json();
  for (auto _ : state) {
    // The reader moves through its text as it parses, so each pass needs a new one; expect_end
    // below turns leftover text after the array into a failure.
    json::JsonReader reader(dates);
    std::vector<std::string> out;
    auto st = json::read_array(reader, out, [](json::JsonReader& r, std::string& v) { return r.read_string(v); });
    if (!st || !reader.expect_end()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_RebaseExplicitDates);
BENCHMARK(BM_StrictJsonParseOfTheDates);

}  // namespace

BENCHMARK_MAIN();
