// The series engine's checkpoint record and its Google requests, against the
// in-memory secure store and the Google stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "external_calendars/google_series/series_operation.hpp"
#include "external_calendars/google_series_transport/series_transport.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

using Json = nlohmann::json;
constexpr const char* kAccount = "me@example.com";
constexpr const char* kCalendar = "team cal/1@group.calendar.google.com";

SeriesSplitOperation sample_operation() {
  SeriesSplitOperation op;
  op.request_key = std::string(64, 'a');
  op.summary = "Standup \"moved\"\n\u00e9";
  op.original_summary = "Standup";
  op.boundary = Json{{"dateTime", "2024-05-10T07:00:00Z"}};
  op.owner = "u-1";
  op.account = kAccount;
  op.calendar_id = kCalendar;
  op.operation_id = std::string(32, 'b');
  op.master_id = "s1";
  op.master_etag = "\"11\"";
  op.source_versions = {Json{{"id", "s1"}, {"etag", "\"11\""}, {"status", "confirmed"}, {"originalStartTime", nullptr}}};
  op.trim_patch = Json{{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=3"}}, {"a", 1.5}};
  op.successor_body = Json{{"zeta", 1}, {"alpha", {{"y", 2}, {"b", "\x01"}}}};
  ExceptionMove moved{"s1_20240517", Json{{"dateTime", "2024-05-17T07:00:00Z"}}, Json{{"summary", "x"}}, std::nullopt};
  ExceptionMove found = moved;
  found.source_id = "s1_20240524";
  found.target = ExceptionTarget{"succ_1", "\"5\"", Json{{"summary", "y"}}};
  op.moves = {moved, found};
  op.retire = {RetiredEvent{"s1_20240531", "\"7\""}};
  op.next_exception = 1;
  return op;
}

// A record's JSON with one member replaced or removed (raw text kept for
// the cases a tree cannot express).
std::string with_member(const std::string& name, const std::optional<std::string>& raw) {
  Json record = Json::parse(series_operation_json(sample_operation()));
  std::string out = "{";
  bool first = true;
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (it.key() == name && !raw) continue;
    if (!first) out += ",";
    first = false;
    out += "\"" + it.key() + "\":" + (it.key() == name ? *raw : it->dump());
  }
  return out + "}";
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class SeriesRecords : public GoogleFakeSession {};

TEST_F(SeriesRecords, SaveWritesOneByteFormThatLoadsEqual) {
  const SeriesSplitOperation op = sample_operation();
  ASSERT_TRUE(series_operation_save("u-1", op).ok());
  const auto stored = storage->stored("tovracal.google-series.v1.u-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, series_operation_json(op));
  // Field order, embedded members in key order, escapes, null for absent values.
  EXPECT_TRUE(stored->starts_with("{\"request_key\":\"" + std::string(64, 'a') +
                                  "\",\"summary\":\"Standup \\\"moved\\\"\\n\u00e9\",\"original_summary\":"));
  EXPECT_NE(stored->find("\"successor_body\":{\"alpha\":{\"b\":\"\\u0001\",\"y\":2},\"zeta\":1}"), std::string::npos);
  EXPECT_NE(stored->find("\"body\":{\"summary\":\"x\"},\"target\":null}"), std::string::npos);
  EXPECT_NE(stored->find("\"successor\":null,\"next_exception\":1,\"next_retirement\":0,\"complete\":false}"),
            std::string::npos);
  auto loaded = series_operation_load("u-1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, op);

  SeriesSplitOperation empty = op;
  empty.moves.clear();
  EXPECT_NE(series_operation_json(empty).find("\"moves\":[],"), std::string::npos);
}

TEST_F(SeriesRecords, ReaderRules) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: loads
    std::function<void(const SeriesSplitOperation&)> check;
  };
  const std::string array_form = [] {
    Json record = Json::parse(series_operation_json(sample_operation()));
    const std::vector<std::string> order = {
        "request_key", "summary", "original_summary", "boundary", "abandoned", "owner", "account",
        "calendar_id", "operation_id", "master_id", "master_etag", "source_versions", "trim_patch",
        "successor_body", "moves", "retire", "trimmed", "successor", "next_exception", "next_retirement", "complete"};
    Json array = Json::array();
    for (const auto& k : order) array.push_back(record[k]);
    return array.dump();
  }();
  Json short_array = Json::parse(array_form);
  short_array.erase(short_array.size() - 1);
  const std::vector<Case> cases = {
      {"no original_summary", with_member("original_summary", std::nullopt), "",
       [](const SeriesSplitOperation& op) { EXPECT_EQ(op.original_summary, ""); }},
      {"no summary", with_member("summary", std::nullopt), "missing field `summary`", nullptr},
      {"null successor", with_member("successor", "null"), "",
       [](const SeriesSplitOperation& op) { EXPECT_FALSE(op.successor); }},
      {"no successor", with_member("successor", std::nullopt), "",
       [](const SeriesSplitOperation& op) { EXPECT_FALSE(op.successor); }},
      {"null boundary", with_member("boundary", "null"), "",
       [](const SeriesSplitOperation& op) { EXPECT_TRUE(op.boundary.is_null()); }},
      {"null successor_body", with_member("successor_body", "null"), "",
       [](const SeriesSplitOperation& op) { EXPECT_FALSE(op.successor_body); }},
      {"null summary", with_member("summary", "null"), "invalid type: null, expected string", nullptr},
      {"extra member", with_member("zz_extra", "[{\"a\":[1,{\"b\":2}]},{}]"), "",
       [](const SeriesSplitOperation& op) { EXPECT_EQ(op, sample_operation()); }},
      {"duplicate", "{\"request_key\":\"x\"," + with_member("summary", "\"s\"").substr(1), "duplicate field `request_key`",
       nullptr},
      {"negative counter", with_member("next_exception", "-1"), "negative integer", nullptr},
      {"fractional counter", with_member("next_retirement", "1.5"), "floating point", nullptr},
      {"huge counter", with_member("next_retirement", "18446744073709551615"), "",
       [](const SeriesSplitOperation& op) { EXPECT_EQ(op.next_retirement, 18446744073709551615ull); }},
      {"trailing text", series_operation_json(sample_operation()) + " x", "trailing", nullptr},
      {"trailing blanks", series_operation_json(sample_operation()) + " \r\n\t", "", nullptr},
      {"array form", array_form, "", [](const SeriesSplitOperation& op) { EXPECT_EQ(op, sample_operation()); }},
      {"short array", short_array.dump(), "struct Operation with 21 elements", nullptr},
      {"move as short array",
       with_member("moves", "[[\"id\",{\"date\":\"2024-05-10\"},{}]]"), "struct ExceptionMove with 4 elements", nullptr},
      {"target as long array",
       with_member("moves", "[[\"id\",{},{},[\"i\",\"e\",{},1]]]"), "struct ExceptionTarget with 3 elements", nullptr},
      {"retired as short array", with_member("retire", "[[\"id\"]]"), "struct RetiredEvent with 2 elements", nullptr},
      {"retired without etag", with_member("retire", "[{\"id\":\"a\"}]"), "missing field `etag`", nullptr},
      {"target without patch", with_member("moves", "[{\"source_id\":\"a\",\"original_start\":1,\"body\":2,"
                                                     "\"target\":{\"id\":\"i\",\"etag\":\"e\"}}]"),
       "missing field `patch`", nullptr},
      {"move without target", with_member("moves", "[{\"source_id\":\"a\",\"original_start\":null,\"body\":null}]"), "",
       [](const SeriesSplitOperation& op) {
         ASSERT_EQ(op.moves.size(), 1u);
         EXPECT_FALSE(op.moves[0].target);
         EXPECT_TRUE(op.moves[0].original_start.is_null());
       }},
      // The record is level one: an embedded value may open 127 more levels.
      {"depth 128", with_member("boundary", nested_arrays(127)), "", nullptr},
      {"depth 129", with_member("boundary", nested_arrays(128)), "recursion limit exceeded", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = series_operation_read(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().to_string();
      if (c.check) c.check(*read);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().to_string().find(c.error), std::string::npos) << read.error().to_string();
      EXPECT_NE(read.error().to_string().find(" at line "), std::string::npos) << read.error().to_string();
    }
  }
  // Saving a record read with an unknown member drops the member.
  auto extra = series_operation_read(with_member("zz_extra", "[{}]"));
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(series_operation_json(*extra).find("zz_extra"), std::string::npos);
}

TEST_F(SeriesRecords, OwnersAndStorageFailures) {
  const std::string key = "tovracal.google-series.v1.u-1";
  storage->put(key, "kept");
  SeriesSplitOperation other = sample_operation();
  other.owner = "u-2";
  auto refused = series_operation_save("u-1", other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), kChangeOfAnotherAccount);
  EXPECT_EQ(storage->stored(key), "kept");

  // A body nested past the reader's limit would never load again: refused
  // before anything is written.
  SeriesSplitOperation deep = sample_operation();
  Json nested = Json::array();
  for (int i = 0; i < 200; ++i) nested = Json::array({nested});
  deep.trim_patch = nested;
  const int writes = storage->writes;
  auto too_deep = series_operation_save("u-1", deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().to_string().find("recursion limit exceeded"), std::string::npos) << too_deep.error().to_string();
  EXPECT_EQ(storage->writes, writes);

  storage->fail_writes = true;
  EXPECT_FALSE(series_operation_save("u-1", sample_operation()).ok());
  storage->fail_writes = false;
  EXPECT_EQ(storage->stored(key), "kept");

  // A read error stays an error and removes nothing.
  storage->fail_reads = true;
  auto unreadable_storage = series_operation_load("u-1");
  storage->fail_reads = false;
  ASSERT_FALSE(unreadable_storage.ok());
  EXPECT_NE(unreadable_storage.error().to_string(), ui_text(kChangeSetAside));
  EXPECT_EQ(storage->stored(key), "kept");

  // Another signed-in user, or nobody.
  sign_in_as("u-2");
  auto switched = series_operation_load("u-1");
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error().to_string(), kAccountChangedBeforeSaving);
  EXPECT_EQ(series_owner_check("u-2", "u-1").error().to_string(), kChangeOfAnotherAccount);
  {
    ClientStateLock client = lock_client_state();
    client->user_uuid.clear();
    client->session_token.clear();
  }
  auto signed_out = series_owner_check("u-1", "u-1");
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().to_string(), connected_calendars_owner().error().to_string());
}

// A record that cannot be read, or that names another owner under this
// owner's key, is set aside once; the next load starts afresh.
TEST_F(SeriesRecords, UnreadableRecordIsSetAside) {
  const std::string key = "tovracal.google-series.v1.u-1";
  SeriesSplitOperation foreign = sample_operation();
  foreign.owner = "u-2";
  for (const std::string& text : {std::string("{\"request_key\":"), series_operation_json(foreign)}) {
    storage->put(key, text);
    auto first = series_operation_load("u-1");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().to_string(), ui_text(kChangeSetAside));
    EXPECT_EQ(storage->stored(ns::unreadable_record_key(key)), text);
    EXPECT_FALSE(storage->stored(key));
    auto again = series_operation_load("u-1");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
  }
  // When the side copy cannot be written, the record stays where it was.
  storage->put(key, "not json");
  storage->fail_writes = true;
  auto kept = series_operation_load("u-1");
  storage->fail_writes = false;
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(storage->stored(key), "not json");
  // A good record saves over the side copy's origin.
  ASSERT_TRUE(series_operation_save("u-1", sample_operation()).ok());
  auto loaded = series_operation_load("u-1");
  ASSERT_TRUE(loaded.ok() && *loaded);
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
