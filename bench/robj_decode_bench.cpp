// Decoding a 1 MB `RObj` reply with the strict reader, against a plain DOM
// parse of the same bytes with nlohmann-json. The paired benchmark times both
// on the same bytes in the same run, alternating, and reports the ratio.
// Target: the strict decode at most the DOM parse of the same bytes (it builds
// no tree; measured 2.3 against 6.9 ms at load 25 on four cores, 0.34).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "core/robj/robj.hpp"

namespace {

using daxo_app_shared::RObj;

// A reply shaped like a listing: rows of short texts in p4, a few tables in
// p5, nested envelopes in p6, with some escapes and non-ASCII text; grown until
// its JSON text reaches `target` bytes.
const std::string& reply_bytes() {
  static const std::string bytes = [] {
    constexpr std::size_t kTarget = 1 << 20;
    RObj reply;
    reply.req = "calendar.list_events";
    reply.p1 = "Success";
    reply.p3 = {"2026-12-17", "Europe/Berlin", "42"};
    std::size_t n = 0;
    std::string text;
    while (true) {
      RObj::Row row = {"0190f2a4-6c1e-7b3a-9d2e-" + std::to_string(100000000000 + n),
                       "Team meeting \"weekly\" #" + std::to_string(n),
                       "2026-12-17T09:00:00Z",
                       "2026-12-17T10:00:00Z",
                       "Raum 3 – Konferenz, Süd\nFloor 2",
                       "1",
                       ""};
      reply.p4.push_back(row);
      if (n % 64 == 0) reply.p5.push_back(RObj::Table{row, row});
      if (n % 128 == 0) {
        RObj child;
        child.req = "calendar.event";
        child.p1 = "Success";
        child.p4 = {row};
        child.token = "t" + std::to_string(n);
        reply.p6.push_back(child);
      }
      n += 1;
      if (n % 256 == 0) {
        text = daxo_app_shared::robj_encode_to_string(reply).value();
        if (text.size() >= kTarget) break;
      }
    }
    return text;
  }();
  return bytes;
}

void BM_RObjDecode(benchmark::State& state) {
  const std::string& bytes = reply_bytes();
  for (auto _ : state) {
    auto decoded = daxo_app_shared::robj_decode(bytes);
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RObjDecode)->Unit(benchmark::kMillisecond);

void BM_NlohmannDomParse(benchmark::State& state) {
  const std::string& bytes = reply_bytes();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMillisecond);

// One iteration: one RObj decode and one DOM parse of the same bytes, each
// timed; ratio = total decode time / total DOM time (target: at most 1.0).
void BM_RObjDecodeVsDom(benchmark::State& state) {
  const std::string& bytes = reply_bytes();
  double robj_ns = 0;
  double dom_ns = 0;
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    auto decoded = daxo_app_shared::robj_decode(bytes);
    benchmark::DoNotOptimize(decoded);
    auto b = std::chrono::steady_clock::now();
    auto tree = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(tree);
    auto c = std::chrono::steady_clock::now();
    if (!decoded) state.SkipWithError("decode failed");
    robj_ns += std::chrono::duration<double, std::nano>(b - a).count();
    dom_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  auto iterations = static_cast<double>(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes.size());
  state.counters["robj_ms"] = robj_ns / iterations / 1e6;
  state.counters["dom_ms"] = dom_ns / iterations / 1e6;
  state.counters["ratio"] = dom_ns > 0 ? robj_ns / dom_ns : 0;
}
BENCHMARK(BM_RObjDecodeVsDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
