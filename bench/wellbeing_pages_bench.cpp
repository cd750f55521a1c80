// The wellbeing pages, ratios in one run:
// - reading a habit creation's parameters of 1 MB (the habit and its policy
//   among large unknown nested members) with the one-pass record readers
//   against parse_json_value of the same bytes;
// - opening "Pending changes" (the view of the journal, the dialog opened and
//   built in one overlay pass, then closed) with 500 pending changes against
//   100 (half of them habit creations, read for their titles).
// Targets (measured at load 19 on four cores): the one-pass read of a 1 MB
// creation at most 0.25 of parse_json_value of the same bytes (no tree is built
// for the unknown members; 0.6 against 15.8 ms, 0.04); "Pending changes" with
// 500 changes at most 1.3 times with 100 (only the shown rows' titles are read;
// 185 against 184 us, 1.00).
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "pages/wellbeing/wellbeing_page_actions.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::wellbeing;

std::string habit_json(int n) {
  Habit h;
  h.uuid = "aaaaaaaa-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
  h.title = "Habit " + std::to_string(n);
  h.start_date = "2024-01-01";
  std::string out;
  json::write_json_value(out, habit_to_json(h));
  return out;
}

std::string policy_json(int n) {
  Policy p = policy_starting_values();
  p.uuid = "bbbbbbbb-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
  p.habit_uuid = "aaaaaaaa-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
  p.effective_from = "2024-01-01";
  p.time_zone = "UTC";
  std::string out;
  json::write_json_value(out, policy_to_json(p));
  return out;
}

// {"a_unknown": [nested objects and arrays of texts and numbers ...],
//  "habit": ..., "policy": ..., "z_unknown": ...}, about 1 MB in all.
const std::string& large_create_text() {
  static const std::string text = [] {
    std::string nested = "[";
    for (int i = 0; nested.size() < 500'000; ++i) {
      if (i) nested += ',';
      nested += "{\"k\":\"value " + std::to_string(i) + "\",\"n\":[" + std::to_string(i) + ",1.5,true,null],\"d\":{\"e\":[[\"x\"],{\"y\":\"z\"}]}}";
    }
    nested += "]";
    return "{\"a_unknown\":" + nested + ",\"habit\":" + habit_json(1) + ",\"policy\":" + policy_json(1) +
           ",\"z_unknown\":" + nested + "}";
  }();
  return text;
}

void BM_CreateHabitTextRead1MB(benchmark::State& state) {
  const std::string& text = large_create_text();
  if (!parse_create_habit_text(text).ok()) {
    state.SkipWithError("the creation does not read");
    return;
  }
  for (auto _ : state) {
    daxo::Result<CreateHabit> read = parse_create_habit_text(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CreateHabitTextRead1MB)->Unit(benchmark::kMillisecond);

void BM_ParseJsonValue1MB(benchmark::State& state) {
  const std::string& text = large_create_text();
  for (auto _ : state) {
    auto value = json::parse_json_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJsonValue1MB)->Unit(benchmark::kMillisecond);

WellbeingPageHandles handles_with_pending(int count) {
  WellbeingPageHandles h;
  WellbeingController& c = h.controller->state;
  c.account_key = "cccccccc-0000-4000-8000-000000000001";
  c.signin_generation = 1;
  c.cache.generation = "g1";
  c.section = kSectionJournal;
  MutationJournal journal;
  journal.owner_uuid = c.account_key;
  journal.generation = "g1";
  for (int i = 0; i < count; ++i) {
    PendingMutation m;
    if (i % 2 == 0) {
      m.request = *wellbeing_request_with_operation_uuid(
          "VAPI_CreateWellbeingHabit", "g1",
          *json::parse_json_value("{\"habit\":" + habit_json(i) + ",\"policy\":" + policy_json(i) + "}"));
    } else {
      m.request = *wellbeing_request_with_operation_uuid(
          "VAPI_PutMyThreeGoodThings", "g1", json::JsonValue{{"date", "2024-05-14"}, {"n", i}});
    }
    journal.pending.push_back(std::move(m));
  }
  c.journal = std::move(journal);
  return h;
}

void BM_PendingChangesDialog(benchmark::State& state) {
  daxo_app_shared::shell::handoff::testing::DialogStack stack;
  const WellbeingPageHandles handles = handles_with_pending(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    open_pending_changes_dialog(stack.overlays, handles);
    stack.pass();
    if (stack.open_count() != 1) {
      state.SkipWithError("the dialog did not open");
      return;
    }
    stack.close_all();
  }
}
BENCHMARK(BM_PendingChangesDialog)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
