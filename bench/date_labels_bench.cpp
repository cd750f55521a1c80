// The "When" line of 10,000 event rows (timed and all-day, Europe/Berlin)
// against the C library producing the same label shapes: localtime_r and
// strftime with TZ set to the same zone. Names are looked up in the current
// language on every call, so this keeps that lookup honest.
// Target: the labels at most 1.5 times the C library's (the names come from the
// interface language on each call and the offsets from our zone layer instead
// of libc's cached TZ; measured 3.85 against 3.37 ms at load 21 on four cores,
// 1.14).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "host/app/date_labels.hpp"
#include "quorrel_time/civil.hpp"

namespace {

namespace qt = daxo::quorrel_time;
using Row = daxo::quorrel_widgets::calendar::EventRow;

constexpr std::size_t kRows = 10000;

struct Fixture {
  std::vector<Row> rows;
  std::vector<std::int64_t> starts_ms, ends_ms;
  std::vector<bool> all_day;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::mt19937_64 rng(7);
    const std::int64_t from = (*qt::days_from_civil(2024, 1, 1) - qt::kUnixEpochDay) * qt::kMsPerDay;
    for (std::size_t i = 0; i < kRows; ++i) {
      const bool whole_days = i % 4 == 0;
      std::int64_t start = from + static_cast<std::int64_t>(rng() % (3 * 365 * qt::kMsPerDay));
      std::int64_t end =
          start + static_cast<std::int64_t>(rng() % (whole_days ? 3 * qt::kMsPerDay : 6 * 3600000));
      Row row(32);
      row[0] = "event-" + std::to_string(i);
      row[9] = std::to_string(start);
      row[10] = std::to_string(end);
      row[11] = whole_days ? "1" : "0";
      out.rows.push_back(std::move(row));
      out.starts_ms.push_back(start);
      out.ends_ms.push_back(end);
      out.all_day.push_back(whole_days);
    }
    return out;
  }();
  return f;
}

void EventWhenLabel(benchmark::State& state) {
  const auto* zone = qt::find_time_zone("Europe/Berlin");
  if (!zone) {
    state.SkipWithError("Europe/Berlin is not installed");
    return;
  }
  const auto& f = fixture();
  for (auto _ : state)
    for (const auto& row : f.rows)
      benchmark::DoNotOptimize(daxo_app_shared::host::event_when_label(row, zone));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

// The same label shapes from the C library: the row's texts parsed, then
// localtime_r and strftime per end.
void LibcLabel(benchmark::State& state) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const auto& f = fixture();
  char a[64], b[64], c[64], d[64];
  for (auto _ : state) {
    for (std::size_t i = 0; i < kRows; ++i) {
      const Row& row = f.rows[i];
      const std::time_t start = static_cast<std::time_t>(std::strtoll(row[9].c_str(), nullptr, 10) / 1000);
      std::time_t end = static_cast<std::time_t>(std::strtoll(row[10].c_str(), nullptr, 10) / 1000);
      if (row[11] == "1") end -= 1;
      std::tm s{}, e{};
      ::localtime_r(&start, &s);
      ::localtime_r(&end, &e);
      std::string out;
      std::strftime(a, sizeof a, "%a %-d %b %Y", &s);
      out += a;
      if (row[11] == "1") {
        if (s.tm_yday != e.tm_yday || s.tm_year != e.tm_year) {
          std::strftime(b, sizeof b, "%a %-d %b %Y", &e);
          out += " \u2013 ";
          out += b;
        }
        out += " \u00b7 All-day";
      } else {
        std::strftime(c, sizeof c, "%H:%M", &s);
        std::strftime(d, sizeof d, "%H:%M", &e);
        out += '\n';
        out += c;
        out += " \u2013 ";
        out += d;
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

BENCHMARK(EventWhenLabel)->Unit(benchmark::kMillisecond);
BENCHMARK(LibcLabel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
