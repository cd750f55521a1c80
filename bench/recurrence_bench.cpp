// The recurrence engine: a basket of UTC rules expanded to 65,535
// occurrences, and to 2500 against libical's iterator in floating time; the weekly rule in America/New_York against UTC; the sparse
// SECONDLY rule searched to the end of 9999 against a dense 65,535-occurrence
// DAILY expansion; and a cut of a long daily series with 63 date lines
// against expanding the same lines once. Compare the pairs within one run.
// Targets (measured at load 20 on four cores): the basket to 2500 at most half
// libical's iterator over the same rules (8.7 against 360 ms, 0.024); the
// weekly rule in America/New_York at most twice the same in UTC (a zone
// conversion per occurrence; 6.5 against 4.1 ms, 1.59); the sparse SECONDLY
// rule to 9999 at most the dense 65,535-occurrence DAILY expansion (date-level
// skipping; 0.70 against 1.28 ms, 0.55); the cut of the long series at most 1.5
// times expanding its lines once (1.25 against 1.43 ms, 0.87).
#include <benchmark/benchmark.h>

#include <libical/ical.h>

#include <string>
#include <vector>

#include "core/recurrence/date_text.hpp"
#include "core/recurrence/recurrence_lines.hpp"
#include "core/recurrence/rrule.hpp"

namespace {

using namespace daxo_app_shared::recurrence;
namespace qt = daxo::quorrel_time;

constexpr std::int64_t kStart2025 = 1735722000;  // 2025-01-01T09:00:00Z, a Wednesday

ValidatedRule rule_of(const char* text, std::int64_t start, const qt::TimeZone* zone) {
  auto rule = rule_parse(text);
  if (!rule) std::abort();
  auto v = rule_validate(rule.value(), start, zone);
  if (!v) std::abort();
  return v.value();
}

void expand_to_cap(benchmark::State& state, const ValidatedRule& rule) {
  for (auto _ : state) {
    Expansion e = rule_expand(rule, std::nullopt, std::nullopt, 65535);
    benchmark::DoNotOptimize(e.occurrences.data());
  }
}

void BM_UtcBasket(benchmark::State& state) {
  static const std::vector<ValidatedRule> basket = {
      rule_of("FREQ=DAILY", kStart2025, nullptr),
      rule_of("FREQ=WEEKLY;BYDAY=MO,WE,FR", kStart2025, nullptr),
      rule_of("FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", kStart2025, nullptr),
      rule_of("FREQ=YEARLY;BYWEEKNO=1,10,20,30,40,50;BYDAY=WE", kStart2025, nullptr),
  };
  for (auto _ : state) {
    for (const ValidatedRule& rule : basket) {
      Expansion e = rule_expand(rule, std::nullopt, std::nullopt, 65535);
      benchmark::DoNotOptimize(e.occurrences.data());
    }
  }
}
BENCHMARK(BM_UtcBasket)->Unit(benchmark::kMillisecond);

// The same basket through libical's iterator in floating time. Both stop at
// 65,535 occurrences or past 2500 (libical's iterator ends in 2582, so the
// monthly and yearly rules are compared over the same years).
constexpr const char* kBasket[] = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR",
                                   "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
                                   "FREQ=YEARLY;BYWEEKNO=1,10,20,30,40,50;BYDAY=WE"};
constexpr std::int64_t kEnd2500 = 16725225600;  // 2500-01-01T00:00:00Z

void BM_UtcBasketTo2500(benchmark::State& state) {
  std::vector<ValidatedRule> basket;
  for (const char* text : kBasket) basket.push_back(rule_of(text, kStart2025, nullptr));
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const ValidatedRule& rule : basket) {
      Expansion e = rule_expand(rule, std::nullopt, kEnd2500, 65535);
      total += e.occurrences.size();
      benchmark::DoNotOptimize(e.occurrences.data());
    }
  }
  state.counters["occurrences"] = static_cast<double>(total);
}
BENCHMARK(BM_UtcBasketTo2500)->Unit(benchmark::kMillisecond);

void BM_LibicalBasketTo2500(benchmark::State& state) {
  const icaltimetype start = icaltime_from_string("20250101T090000");
  std::vector<icalrecurrencetype> basket;
  for (const char* text : kBasket) basket.push_back(icalrecurrencetype_from_string(text));
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const icalrecurrencetype& rule : basket) {
      icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
      for (std::size_t n = 0; n < 65535; ++n) {
        const icaltimetype t = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(t) || t.year >= 2500) break;
        ++total;
      }
      icalrecur_iterator_free(it);
    }
  }
  state.counters["occurrences"] = static_cast<double>(total);
}
BENCHMARK(BM_LibicalBasketTo2500)->Unit(benchmark::kMillisecond);

void BM_WeeklyUtc(benchmark::State& state) {
  expand_to_cap(state, rule_of("FREQ=WEEKLY;BYDAY=MO,WE,FR", kStart2025, nullptr));
}
BENCHMARK(BM_WeeklyUtc)->Unit(benchmark::kMillisecond);

void BM_WeeklyNewYork(benchmark::State& state) {
  expand_to_cap(state, rule_of("FREQ=WEEKLY;BYDAY=MO,WE,FR", kStart2025, qt::find_time_zone("America/New_York")));
}
BENCHMARK(BM_WeeklyNewYork)->Unit(benchmark::kMillisecond);

void BM_SparseSecondlyTo9999(benchmark::State& state) {
  expand_to_cap(state,
                rule_of("FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=0;BYMINUTE=0;BYSECOND=0", 1704067200, nullptr));
}
BENCHMARK(BM_SparseSecondlyTo9999)->Unit(benchmark::kMillisecond);

void BM_DenseDaily65535(benchmark::State& state) { expand_to_cap(state, rule_of("FREQ=DAILY", kStart2025, nullptr)); }
BENCHMARK(BM_DenseDaily65535)->Unit(benchmark::kMillisecond);

// A daily rule with COUNT=60000 and 63 date lines of 100 values each.
std::vector<std::string> long_series() {
  std::vector<std::string> lines = {"RRULE:FREQ=DAILY;COUNT=60000"};
  for (int l = 0; l < 63; ++l) {
    std::string line = l % 2 ? "EXDATE:" : "RDATE:";
    for (int i = 0; i < 100; ++i) {
      line += (i ? "," : "") + write_basic_utc(kStart2025 + (static_cast<std::int64_t>(l) * 100 + i) * 86400 * 9 + 3600);
    }
    lines.push_back(line);
  }
  return lines;
}

void BM_CutLongSeries(benchmark::State& state) {
  const std::vector<std::string> lines = long_series();
  const RecurrenceSlot start = RecurrenceSlot::of_instant(kStart2025);
  const RecurrenceSlot boundary = RecurrenceSlot::of_instant(kStart2025 + 30000LL * 86400);
  for (auto _ : state) {
    auto split = recurrence_split_lines(lines, start, boundary, nullptr, false, true);
    if (!split) std::abort();
    benchmark::DoNotOptimize(split->new_lines.data());
  }
}
BENCHMARK(BM_CutLongSeries)->Unit(benchmark::kMillisecond);

void BM_ExpandLongSeriesOnce(benchmark::State& state) {
  const std::vector<std::string> lines = long_series();
  const ValidatedRule rule = rule_of("FREQ=DAILY;COUNT=60000", kStart2025, nullptr);
  for (auto _ : state) {
    Expansion e = rule_expand(rule, std::nullopt, std::nullopt, 65535);
    benchmark::DoNotOptimize(e.occurrences.data());
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const std::size_t colon = line.find(':');
      auto slots = recurrence_dates_parse(line.substr(0, colon), line.substr(colon + 1), nullptr, false);
      benchmark::DoNotOptimize(slots.ok());
    }
  }
}
BENCHMARK(BM_ExpandLongSeriesOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
