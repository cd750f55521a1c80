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
// The space, slash and at sign are there on purpose: they must be encoded wherever the id enters a
// request path. ReadsOneEvent expects "team+cal%2F1%40group.calendar.google.com", so changing this
// id means changing the expected paths below as well.
constexpr const char* kCalendar = "team cal/1@group.calendar.google.com";

// Builds a record whose values are awkward to write and read back: quotes, a line break, a
// non-ASCII letter, a control character, a null inside embedded JSON and a fraction. One move has
// no target and the other has one, so both forms appear in the text. The owner has to stay "u-1",
// because the tests save it under that user and a save refuses a record of another owner.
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
  // A value other than zero lets the written text show that this counter and next_retirement,
  // which stays 0, are not swapped.
  op.next_exception = 1;
  return op;
}

// A record's JSON with one member replaced or removed (raw text kept for
// the cases a tree cannot express).
std::string with_member(const std::string& name, const std::optional<std::string>& raw) {
  // Parsing into the default Json sorts the members by key, so the text built here is not in the
  // record's field order. The reader cases that use it therefore also depend on members being
  // accepted in any order.
  Json record = Json::parse(series_operation_json(sample_operation()));
  std::string out = "{";
  bool first = true;
  for (auto it = record.begin(); it != record.end(); ++it) {
    // Skipping before the comma is written keeps the text well formed whichever member is removed,
    // the first included. It also guarantees that raw holds a value when it is dereferenced below.
    if (it.key() == name && !raw) continue;
    if (!first) out += ",";
    first = false;
    // The replacement goes in verbatim and is never parsed here, so a case can supply text such as
    // 128 nested arrays without a JSON tree having to hold it first.
    out += "\"" + it.key() + "\":" + (it.key() == name ? *raw : it->dump());
  }
  return out + "}";
}

// A depth of 3 gives "[[[]]]": the innermost array is empty and counts as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class SeriesRecords : public GoogleFakeSession {};

TEST_F(SeriesRecords, SaveWritesOneByteFormThatLoadsEqual) {
  const SeriesSplitOperation op = sample_operation();
  ASSERT_TRUE(series_operation_save("u-1", op).ok());
  const auto stored = storage->stored("tovracal.google-series.v1.u-1");
  ASSERT_TRUE(stored);
  // The store must hold exactly the writer's text, with no wrapper or extra whitespace; the
  // following checks on parts of the text therefore describe the stored bytes too.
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
  // A load has two layers: the result says whether reading worked, and the optional inside says
  // whether there was a record. Both need checking before the double dereference.
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, op);

  // An empty list is written as [] and not as null, unlike the optional members, which are null
  // when absent.
  SeriesSplitOperation empty = op;
  empty.moves.clear();
  EXPECT_NE(series_operation_json(empty).find("\"moves\":[],"), std::string::npos);
}

// The record's text field by field, built independently of the writer: the
// fields in their order through nlohmann's ordered dump, whose escapes and
// key-ordered members are the record's.
std::string reference_text(const SeriesSplitOperation& op) {
  using Ordered = nlohmann::ordered_json;
  // The default Json dumps its members sorted by key, and the ordered parser keeps the order it
  // reads. Embedded values therefore stay sorted while the record around them keeps its field
  // order.
  auto any = [](const Json& v) { return Ordered::parse(v.dump()); };
  auto maybe = [&](const std::optional<Json>& v) { return v ? any(*v) : Ordered(nullptr); };
  Ordered moves = Ordered::array();
  for (const ExceptionMove& m : op.moves) {
    Ordered move;
    move["source_id"] = m.source_id;
    move["original_start"] = any(m.original_start);
    move["body"] = any(m.body);
    // Assigning null first puts the key in the move even when there is no target, since the record
    // writes "target":null and does not leave the member out.
    move["target"] = nullptr;
    if (m.target) move["target"] = Ordered{{"id", m.target->id}, {"etag", m.target->etag}, {"patch", any(m.target->patch)}};
    moves.push_back(move);
  }
  Ordered retire = Ordered::array();
  for (const RetiredEvent& r : op.retire) retire.push_back(Ordered{{"id", r.id}, {"etag", r.etag}});
  Ordered versions = Ordered::array();
  for (const Json& v : op.source_versions) versions.push_back(any(v));
  Ordered record;
  // An ordered object writes members in the order they were first assigned, so the sequence of
  // these lines is the expected field order. Moving a line changes the expected bytes. A new field
  // needs a line here at its place, and an entry in the order list of ReaderRules.
  record["request_key"] = op.request_key;
  record["summary"] = op.summary;
  record["original_summary"] = op.original_summary;
  record["boundary"] = any(op.boundary);
  record["abandoned"] = op.abandoned;
  record["owner"] = op.owner;
  record["account"] = op.account;
  record["calendar_id"] = op.calendar_id;
  record["operation_id"] = op.operation_id;
  record["master_id"] = op.master_id;
  record["master_etag"] = op.master_etag;
  record["source_versions"] = versions;
  record["trim_patch"] = any(op.trim_patch);
  record["successor_body"] = maybe(op.successor_body);
  record["moves"] = moves;
  record["retire"] = retire;
  record["trimmed"] = op.trimmed;
  record["successor"] = maybe(op.successor);
  record["next_exception"] = op.next_exception;
  record["next_retirement"] = op.next_retirement;
  record["complete"] = op.complete;
  return record.dump();
}

// The record's one byte form for a varied table of records, and each saved in
// turn (a large one before small ones, so a kept save buffer must start
// afresh) stores exactly those bytes and loads equal.
TEST_F(SeriesRecords, RecordTextIsTheFieldOrderedFormForEveryKindOfRecord) {
  std::vector<SeriesSplitOperation> records;
  SeriesSplitOperation large = sample_operation();
  // The run of d's has a length from 0 to 36 (i = 36 gives 36, i = 37 gives 0 again), so the
  // characters that need escaping fall at shifting positions in the text. Dividing by 8 gives
  // fractions that are exact in binary, such as 0.375 for i = 3, so they compare equal after
  // loading.
  for (int i = 0; i < 400; ++i) {
    large.moves.push_back(ExceptionMove{"s1_" + std::to_string(i), Json{{"date", "2024-06-01"}},
                                        Json{{"description", std::string(static_cast<std::size_t>(i % 37), 'd') + "\t\"\u00e9"},
                                             {"n", i}, {"f", i / 8.0}, {"b", i % 2 == 0}},
                                        ExceptionTarget{"t_" + std::to_string(i), "\"" + std::to_string(i) + "\"", Json::array()}});
    large.retire.push_back(RetiredEvent{"r/" + std::to_string(i) + "@x", "\"e\""});
  }
  records.push_back(large);
  records.push_back(sample_operation());
  SeriesSplitOperation empty;
  // Even the otherwise empty record needs its owner, or the save under "u-1" would be refused and
  // the loop below would stop.
  empty.owner = "u-1";
  records.push_back(empty);
  SeriesSplitOperation advanced = sample_operation();
  advanced.abandoned = true;
  advanced.trimmed = true;
  advanced.complete = true;
  advanced.successor = Json{{"id", std::string(32, 'b')}, {"etag", "\"9\""}, {"extendedProperties", {{"private", {{"tovraSplitOperation", "b"}}}}}};
  // With successor set and successor_body cleared, this record is the reverse of the sample, so
  // both optional members are covered as a value and as null.
  advanced.successor_body.reset();
  // The largest unsigned 64-bit number. It must survive as an integer: read as signed or through a
  // double it would come back as a different value.
  advanced.next_exception = 18446744073709551615ull;
  advanced.next_retirement = 7;
  // The literal has 11 bytes, so a length of 12 also takes its terminating zero: the summary holds
  // an embedded NUL next to other control characters, a backslash and a four-byte UTF-8 character.
  // The 40 plain letters put a long stretch without escapes before the final quote, which needs
  // one.
  advanced.summary = std::string("\x01\x1f\x7f/\\ \xf0\x9f\x98\x80 ", 12) + std::string(40, 'x') + "\"";
  // Edge values inside an embedded body: an empty member name, a null, negative zero, which must
  // keep its sign and its fraction in the text, and the smallest signed 64-bit integer.
  advanced.boundary = Json{{"date", "2024-05-10"}, {"x", {{"", nullptr}, {"-0", -0.0}, {"min", INT64_MIN}}}};
  records.push_back(advanced);
  SeriesSplitOperation nested = sample_operation();
  // The empty array is one level and the loop wraps it 126 times, which makes 127. The record's
  // own object adds one, giving the 128 noted below; one more wrap would make the save fail.
  Json deep = Json::array();
  for (int i = 0; i < 126; ++i) deep = Json::array({deep});
  nested.trim_patch = deep;  // level 128 with the record: still readable
  records.push_back(nested);

  for (const SeriesSplitOperation& op : records) {
    const std::string text = series_operation_json(op);
    // Comparing with the independently built text catches a writer and a reader that are wrong in
    // the same way, which the round trip below could not show.
    EXPECT_EQ(text, reference_text(op));
    ASSERT_TRUE(series_operation_save("u-1", op).ok());
    EXPECT_EQ(storage->stored("tovracal.google-series.v1.u-1"), text);
    auto loaded = series_operation_load("u-1");
    // The error may be read only from a failed result, so the message first separates a failed
    // load from one that found no record.
    ASSERT_TRUE(loaded.ok() && *loaded) << (loaded.ok() ? "none" : loaded.error().to_string());
    EXPECT_EQ(**loaded, op);
  }
}

// Runs the reader over altered record texts. An empty error means the text must load, and then the
// check, if there is one, looks at the result. Otherwise the message must contain the given words
// and a position.
TEST_F(SeriesRecords, ReaderRules) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: loads
    std::function<void(const SeriesSplitOperation&)> check;
  };
  // The same record without member names: the values stand in field order in one array, and the
  // reader takes them by position. The list must name all 21 fields in exactly the writer's order,
  // or values would land in the wrong fields.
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
  // Removing the last value, "complete", leaves 20 elements. The array form has no defaults, so
  // the reader must refuse it and name the 21 it expects.
  Json short_array = Json::parse(array_form);
  short_array.erase(short_array.size() - 1);
  // Absence and null are treated field by field. A missing original_summary becomes empty text,
  // but a missing summary is an error. A successor that is null or missing gives no value. A null
  // boundary stays a JSON null, since that field is not optional, while a null successor_body
  // becomes no value. The duplicate case cuts the opening brace with substr(1) and puts a second
  // request_key in front.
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
         // A move whose target member is missing loads the same way as one written with a null
         // target.
         EXPECT_FALSE(op.moves[0].target);
         EXPECT_TRUE(op.moves[0].original_start->is_null());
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
      // Whatever the rule that was broken, the message must also carry the position in the text,
      // so a bad record can be traced.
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
  // A marker that is not a readable record. The checks below compare it again after refused or
  // failed calls, so any write, removal or setting aside would show.
  storage->put(key, "kept");
  SeriesSplitOperation other = sample_operation();
  // The owner named in the record must match the owner whose key is written. Without this refusal
  // one user's unfinished change could be stored under another's key.
  other.owner = "u-2";
  auto refused = series_operation_save("u-1", other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), kChangeOfAnotherAccount);
  EXPECT_EQ(storage->stored(key), "kept");

  // A body nested past the reader's limit would never load again: refused
  // before anything is written.
  SeriesSplitOperation deep = sample_operation();
  Json nested = Json::array();
  // 201 levels of arrays, well past the limit of 128. The save has to find this itself, because a
  // record that is written but cannot be loaded would lose the state of a running split.
  for (int i = 0; i < 200; ++i) nested = Json::array({nested});
  deep.trim_patch = nested;
  // The counter is read before the refused saves, so comparing it later proves that no write was
  // even tried. Comparing the stored text alone would miss a write that was attempted and failed.
  const int writes = storage->writes;
  auto too_deep = series_operation_save("u-1", deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().to_string().find("recursion limit exceeded"), std::string::npos) << too_deep.error().to_string();
  EXPECT_EQ(storage->writes, writes);

  // So would a text that is not UTF-8, in a field or in a body's key.
  for (int place = 0; place < 2; ++place) {
    SeriesSplitOperation broken = sample_operation();
    // The byte 0xff never occurs in UTF-8. In the next case 0xc3 opens a two-byte sequence that
    // the end of the key cuts off.
    if (place == 0) broken.summary = "Standup \xff";
    if (place == 1) broken.moves[0].body = Json{{"ok", 1}, {std::string("k\xc3"), 2}};
    auto refused_text = series_operation_save("u-1", broken);
    ASSERT_FALSE(refused_text.ok());
    // The line is always 1 because the record is written without raw line breaks. The column is
    // left open since the two cases break at different places.
    EXPECT_NE(refused_text.error().to_string().find("invalid UTF-8 in string at line 1 column"), std::string::npos)
        << refused_text.error().to_string();
    EXPECT_EQ(storage->writes, writes);
  }

  storage->fail_writes = true;
  EXPECT_FALSE(series_operation_save("u-1", sample_operation()).ok());
  storage->fail_writes = false;
  EXPECT_EQ(storage->stored(key), "kept");

  // A read error stays an error and removes nothing.
  storage->fail_reads = true;
  auto unreadable_storage = series_operation_load("u-1");
  // Reads are restored before the assertions, so a failing one cannot leave the fault on and the
  // look at the stored text below is not affected.
  storage->fail_reads = false;
  ASSERT_FALSE(unreadable_storage.ok());
  // The marker would not parse as a record, so this shows that a failed read is told apart from
  // unreadable content. Mixing the two up would remove a good record during a passing storage
  // fault.
  EXPECT_NE(unreadable_storage.error().to_string(), ui_text(kChangeSetAside));
  EXPECT_EQ(storage->stored(key), "kept");

  // Another signed-in user, or nobody.
  sign_in_as("u-2");
  // The owner asked for is "u-1" but "u-2" is signed in now, so the load is refused before the
  // marker under the key can be judged as a record.
  auto switched = series_operation_load("u-1");
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error().to_string(), kAccountChangedBeforeSaving);
  // Here the signed-in user matches the first argument and the second one differs, which gives the
  // other refusal: the change belongs to another account, not that the account was switched.
  EXPECT_EQ(series_owner_check("u-2", "u-1").error().to_string(), kChangeOfAnotherAccount);
  {
    // The lock lives to the end of this block, so the owner checks that follow run without it
    // being held.
    ClientStateLock client = lock_client_state();
    client->user_uuid.clear();
    client->session_token.clear();
  }
  auto signed_out = series_owner_check("u-1", "u-1");
  ASSERT_FALSE(signed_out.ok());
  // Being signed out is reported with the same words as connected_calendars_owner uses, not with
  // one of the two owner messages above.
  EXPECT_EQ(signed_out.error().to_string(), connected_calendars_owner().error().to_string());
}

// A record that cannot be read, or that names another owner under this
// owner's key, is set aside once; the next load starts afresh.
TEST_F(SeriesRecords, UnreadableRecordIsSetAside) {
  const std::string key = "tovracal.google-series.v1.u-1";
  SeriesSplitOperation foreign = sample_operation();
  foreign.owner = "u-2";
  // The first text is cut off and cannot be parsed. The second is a well-formed record, but it
  // names "u-2" under the key of "u-1". Both must take the same path.
  for (const std::string& text : {std::string("{\"request_key\":"), series_operation_json(foreign)}) {
    storage->put(key, text);
    auto first = series_operation_load("u-1");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().to_string(), ui_text(kChangeSetAside));
    // The side copy keeps the bytes exactly as they were, so nothing of the record is lost when
    // its own key is cleared. The second load then finds no record and succeeds, which is what
    // lets a new change start.
    EXPECT_EQ(storage->stored(ns::unreadable_record_key(key)), text);
    EXPECT_FALSE(storage->stored(key));
    auto again = series_operation_load("u-1");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
  }
  // When the side copy cannot be written, the record stays where it was.
  storage->put(key, "not json");
  // The side copy has to be written before the original is removed. With writes failing, removing
  // first would destroy the only copy; here the load fails and the text stays under its key.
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

namespace daxo_app_shared::external_calendars {
namespace {

// A weekly series on the stand-in: its master, stored occurrences and what
// the transport asks.
class SeriesRequests : public GoogleFakeSession {
 protected:
  void SetUp() override {
    GoogleFakeSession::SetUp();
    google.add_calendar(kAccount, {{"id", kCalendar}, {"summary", "Team"}, {"accessRole", "owner"}});
    google.put_event(kAccount, kCalendar, master());
    auto made = series_transport_new(GoogleAccess{kAccount, "access-" + std::string(kAccount)}, kCalendar, "u-1");
    ASSERT_TRUE(made.ok()) << made.error().to_string();
    transport = std::move(made).value();
  }
  // The brace depth matters here: nlohmann reads {"RRULE..."} as an array of one text, while
  // {{"dateTime", "..."}} is an object with one member. With a single pair of braces a start would
  // become an array of two texts.
  static Json master() {
    return {{"id", "s1"},
            {"iCalUID", "s1@google.com"},
            {"summary", "Weekly"},
            {"recurrence", {"RRULE:FREQ=WEEKLY"}},
            {"start", {{"dateTime", "2024-05-03T07:00:00Z"}}},
            {"end", {{"dateTime", "2024-05-03T08:00:00Z"}}}};
  }
  // Stores an exception of a series as an event of its own. The series id and the iCal id are
  // separate arguments so that a test can make an event that shares one but not the other. The end
  // equals the start because nothing in these tests reads the length.
  void occurrence(const std::string& id, const std::string& start, const std::string& series = "s1",
                  const std::string& uid = "s1@google.com") {
    google.put_event(kAccount, kCalendar,
                     {{"id", id}, {"iCalUID", uid}, {"recurringEventId", series},
                      {"originalStartTime", {{"dateTime", start}}}, {"start", {{"dateTime", start}}},
                      {"end", {{"dateTime", start}}}});
  }
  // Reads the version at the moment of the call, so it must be called again after each change to
  // the event. It expects the event to exist; a cancelled one still counts.
  std::string etag_of(const std::string& id) { return google.event(kCalendar, id).value()["etag"].get<std::string>(); }
  std::size_t sent_since(std::size_t before) { return google.requests().size() - before; }
  template <class T>
  T go(daxo::async::Task<T> task) {
    return run(std::move(task));
  }
  daxo::Result<std::vector<Json>> list() { return go(google_series_list_instances(transport, "s1")); }
  // A listing that succeeds gives "ok", so a case that expected a failure shows up as a plain
  // mismatch of texts.
  std::string error_of(const daxo::Result<std::vector<Json>>& r) { return r.ok() ? "ok" : r.error().to_string(); }

  SeriesTransport transport;
};

TEST_F(SeriesRequests, ReadsOneEvent) {
  // The calendar id is form-encoded as one path segment: the space becomes a plus and the slash
  // %2F. An unencoded slash would split the id into two segments.
  EXPECT_EQ(transport.events_url,
            google.calendar_api_base() + "/calendars/team+cal%2F1%40group.calendar.google.com/events");
  auto got = go(series_get_event(transport, "s1"));
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ((**got)["summary"], "Weekly");
  auto unknown = go(series_get_event(transport, "a b/c@d"));
  // An event Google does not know (404) is a successful answer without a value, not an error.
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(google.requests().back().path, "/calendar/v3/calendars/team+cal%2F1%40group.calendar.google.com/events/a+b%2Fc%40d");
  EXPECT_EQ(google.requests().back().header("Authorization"), "Bearer access-me@example.com");
  google.purge_event(kCalendar, "s1");
  auto purged = go(series_get_event(transport, "s1"));
  ASSERT_TRUE(purged.ok() && *purged);
  // A purged event (410) has no body to return, so the transport makes a small one from the id and
  // the cancelled status. Callers can then treat it like any other deleted event, and the listing
  // below reports the series as deleted.
  EXPECT_EQ(**purged, (Json{{"id", "s1"}, {"status", "cancelled"}}));
  EXPECT_EQ(error_of(list()), kSeriesDeleted);

  EXPECT_EQ(google_event_required_text(Json{{"id", ""}}, "id").error().to_string(), "Google event has no id");
  EXPECT_EQ(google_event_required_text(Json{{"id", 5}}, "id").error().to_string(), "Google event has no id");
  EXPECT_EQ(google_event_required_text(Json::array(), "etag").error().to_string(), "Google event has no etag");
}

TEST_F(SeriesRequests, ListsTheWholeSeriesPageByPage) {
  occurrence("s1_a", "2024-05-10T07:00:00Z");
  occurrence("s1_b", "2024-05-17T07:00:00Z");
  google.cancel_event(kAccount, kCalendar, "s1_b");
  occurrence("other_a", "2024-05-10T07:00:00Z", "other");  // another series sharing the iCal id
  occurrence("x", "2024-05-10T07:00:00Z", "x", "x@google.com");
  google.set_page_size(1);
  const std::size_t before = google.requests().size();
  auto listed = list();
  ASSERT_TRUE(listed.ok()) << listed.error().to_string();
  std::vector<std::string> ids;
  for (const Json& e : *listed) ids.push_back(e["id"]);
  // The event "other_a" is returned by Google, since it shares the iCal id, and has to be dropped
  // by its recurringEventId. The event "x" has another iCal id and is never returned.
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s1_a", "s1_b"}));
  // Cancelled occurrences must stay in the list, which is why the query asks for showDeleted=true.
  EXPECT_EQ((*listed)[2]["status"], "cancelled");
  // The master read, then one page per event of the iCal id.
  const auto sent = google.requests();
  // Four events share the iCal id (s1, s1_a, s1_b and other_a), which gives four pages of one,
  // plus the first read of the master: 1 + 4 = 5. The page of the dropped event still counts.
  ASSERT_EQ(sent_since(before), 5u);
  EXPECT_EQ(sent[before + 1].query, "iCalUID=s1%40google.com&singleEvents=false&showDeleted=true&maxResults=2500");
  // A following page repeats the whole first query and adds the token.
  EXPECT_EQ(sent[before + 2].query,
            "iCalUID=s1%40google.com&singleEvents=false&showDeleted=true&maxResults=2500&pageToken=events-1");
}

TEST_F(SeriesRequests, ListingLimits) {
  // 129 pages are read, the 130th is refused.
  for (int i = 0; i < 128; ++i) occurrence("s1_" + std::to_string(i), "2024-05-10T07:00:00Z");
  google.set_page_size(1);
  auto pages = list();
  ASSERT_TRUE(pages.ok()) << pages.error().to_string();
  // The 128 occurrences and the master make 129 events, one on each page. The next occurrence
  // makes 130 and crosses the limit.
  EXPECT_EQ(pages->size(), 129u);
  occurrence("s1_128", "2024-05-10T07:00:00Z");
  EXPECT_EQ(error_of(list()), kSeriesPageLimit);

  // The master and 1000 others list; one more is refused.
  google.set_page_size(0);
  // Starts at 129 because s1_0 to s1_128 are already stored. That makes 1000 occurrences, and with
  // the master 1001 events; the master does not count toward the limit of 1000.
  for (int i = 129; i < 1000; ++i) occurrence("s1_" + std::to_string(i), "2024-05-10T07:00:00Z");
  auto full = list();
  ASSERT_TRUE(full.ok()) << full.error().to_string();
  EXPECT_EQ(full->size(), 1001u);
  occurrence("s1_1000", "2024-05-10T07:00:00Z");
  EXPECT_EQ(error_of(list()), kTooManyOverrides);
}

TEST_F(SeriesRequests, ListingFaults) {
  // The scripted pages need the master as stored, etag included. The listing compares it with the
  // version it read first, so a made-up master would end each case as a series that changed while
  // reading.
  const Json stored_master = google.event(kCalendar, "s1").value();
  Json cancelled_master = stored_master;
  cancelled_master["status"] = "cancelled";
  const std::string m = stored_master.dump();
  const std::string item = R"({"id":"s1_a","recurringEventId":"s1"})";
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    std::string error;
  };
  // The cases cover answers that would give a wrong or endless listing. An item that appears on
  // two pages may mean the list shifted between them. A token that is returned again would ask for
  // the same page forever. A missing or cancelled master means the series is not the one that was
  // read before.
  const std::vector<Case> cases = {
      {"repeated item", {R"({"items":[)" + m + "," + item + R"(],"nextPageToken":"t1"})", R"({"items":[)" + item + "]}"},
       std::string(kSeriesRecordRepeated)},
      {"repeated token",
       {R"({"items":[)" + m + R"(],"nextPageToken":"t1"})", R"({"items":[],"nextPageToken":"t1"})"},
       std::string(kSeriesPageLimit)},
      {"no items", {R"({"nextPageToken":"t1"})"}, std::string(kSeriesResponseInvalid)},
      {"item without id", {R"({"items":[)" + m + R"(,{"recurringEventId":"s1"}]})"}, "Google event has no id"},
      {"no master", {R"({"items":[)" + item + "]}"}, std::string(kSeriesChangedWhileReading)},
      {"cancelled master", {R"({"items":[)" + cancelled_master.dump() + "]}"}, std::string(kSeriesChangedWhileReading)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> pages;
    for (const std::string& text : c.pages) pages.push_back(Json::parse(text));
    google.script_listing_pages(kCalendar, pages);
    EXPECT_EQ(error_of(list()), c.error);
  }
  // An empty script returns the calendar to its stored events, which the rest of this test needs.
  google.script_listing_pages(kCalendar, {});

  // A master without an iCal id.
  Json no_uid = master();
  no_uid.erase("iCalUID");
  google.put_event(kAccount, kCalendar, no_uid);
  EXPECT_EQ(error_of(list()), "Google event has no iCalUID");
  google.put_event(kAccount, kCalendar, master());

  // The master edited between its read and the listing.
  bool edited = false;
  // The read of the master has no iCalUID in its query, so the hook lets it pass and acts on the
  // first listing request. Storing the same master again changes nothing but its version, so the
  // error must come from comparing etags and not contents.
  google.set_request_hook([&](const daxo::standin::RecordedRequest& r) {
    if (edited || r.query.find("iCalUID") == std::string::npos) return;
    edited = true;
    google.put_event(kAccount, kCalendar, master());
  });
  EXPECT_EQ(error_of(list()), kSeriesChangedWhileReading);

  // The account switched while a page was answered: the next page is not asked.
  occurrence("s1_a", "2024-05-10T07:00:00Z");
  // Two events on pages of one make sure there is a second page to ask for. The expected two
  // requests are the read of the master and the first page; the owner is checked again before the
  // next one.
  google.set_page_size(1);
  google.set_request_hook([&](const daxo::standin::RecordedRequest& r) {
    if (r.query.find("iCalUID") != std::string::npos) sign_in_as("u-2");
  });
  const std::size_t before = google.requests().size();
  EXPECT_EQ(error_of(list()), kAccountChangedBeforeSaving);
  EXPECT_EQ(sent_since(before), 2u);
  // The hook has to go before "u-1" signs in again, or the next listing would switch the user once
  // more.
  google.set_request_hook(nullptr);
  sign_in_as("u-1");

  // Google's failures.
  daxo::standin::GoogleStandIn::Fault broken;
  // The message joins the status line and the text from Google's error body. In the next case the
  // status is 200 but the body is not JSON, and only the start of the message is compared because
  // the rest is the parser's detail.
  broken.status = 503;
  broken.body = daxo::standin::GoogleStandIn::error_body(503, "backendError", "Backend Error");
  google.set_events_fault(kCalendar, broken);
  EXPECT_EQ(error_of(list()), "Google Calendar returned HTTP 503 Service Unavailable: Backend Error");
  broken.status = 200;
  broken.body = "{not json";
  google.set_events_fault(kCalendar, broken);
  EXPECT_TRUE(error_of(list()).starts_with(kInvalidData));
  google.set_events_fault(kCalendar, std::nullopt);
  // The transport keeps the access it was made with, so a refused token needs a transport of its
  // own.
  auto stale = series_transport_new(GoogleAccess{kAccount, "expired"}, kCalendar, "u-1");
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(go(google_series_list_instances(*stale, "s1")).error().to_string(), kAccessExpired);
}

TEST_F(SeriesRequests, ConditionalWrites) {
  // Kept from before the first patch. That patch gives the event a new version, so this same value
  // serves as the stale etag further down.
  const std::string etag = etag_of("s1");
  // A patch: If-Match, the write query, objects merged and arrays replaced.
  Json patch = {{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=2"}}};
  private_property_set(patch, kSplitOperationProperty, "op1");
  auto patched = go(series_patch_event(transport, "s1", etag, patch));
  ASSERT_TRUE(patched.ok()) << patched.error().to_string();
  const auto sent = google.requests().back();
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.query, "supportsAttachments=true&conferenceDataVersion=1");
  EXPECT_EQ(sent.header("If-Match"), etag);
  EXPECT_EQ(split_operation_marker(*patched), "op1");
  EXPECT_EQ((*patched)["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=2"}));

  // The markers survive a later patch in both merge modes when the patch
  // carries the event's properties under its own.
  for (bool replace : {false, true}) {
    google.set_patch_replaces_objects(replace);
    Json next = {{"summary", replace ? "replaced" : "merged"}};
    private_property_set(next, kSplitExceptionProperty, "op1:1");
    // The patch's own property is set first, and the merge then adds what the event already has.
    // The etag is read anew for each round because the round before changed it.
    extended_properties_merge(next, google.event(kCalendar, "s1").value());
    auto again = go(series_patch_event(transport, "s1", etag_of("s1"), next));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(split_operation_marker(*again), "op1");
    EXPECT_EQ((*again)["extendedProperties"]["private"][std::string(kSplitExceptionProperty)], "op1:1");
  }
  google.set_patch_replaces_objects(false);

  // A stale etag: SeriesChanged, and the newer version stays.
  const Json newer = google.event(kCalendar, "s1").value();
  // The etag no longer matches, so the write must not be applied. The error is of the kind
  // SeriesChanged, which lets a caller tell a change made elsewhere from other failures.
  auto stale = go(series_patch_event(transport, "s1", etag, Json{{"summary", "lost"}}));
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(is_series_changed(stale.error()));
  EXPECT_EQ(stale.error().to_string(), kEventChangedDuringOperation);
  EXPECT_EQ(google.event(kCalendar, "s1").value(), newer);

  // No etag, "*", and one that is no header value: nothing is sent.
  for (const std::string& bad : {std::string(), std::string("*"), std::string("\"1\"\n")}) {
    SCOPED_TRACE(bad);
    const std::size_t before = google.requests().size();
    auto refused = go(series_patch_event(transport, "s1", bad, Json{{"summary", "x"}}));
    ASSERT_FALSE(refused.ok());
    // A missing or malformed etag must not look like a remote edit, since nothing is known to have
    // changed at Google.
    EXPECT_FALSE(is_series_changed(refused.error()));
    auto refused_delete = go(series_delete_event(transport, "s1", bad));
    ASSERT_FALSE(refused_delete.ok());
    // Picks the empty text and "*", which are both reported as a missing etag. For the third value
    // just the refusal and the absence of a request are checked, not the wording.
    if (bad.size() < 2) {
      EXPECT_EQ(refused.error().to_string(), "Google event has no etag");
      EXPECT_EQ(refused_delete.error().to_string(), "Google event has no etag");
    }
    EXPECT_EQ(sent_since(before), 0u);
  }
  EXPECT_EQ(google.event(kCalendar, "s1").value(), newer);
}

TEST_F(SeriesRequests, InsertInstancesAndDelete) {
  // An insert at a planned id: the write query, no If-Match; the id once only.
  const Json body = {{"id", "0123456789abcdef0123456789abcdef"}, {"summary", "Successor"},
                     {"start", {{"dateTime", "2024-05-10T07:00:00Z"}}}, {"end", {{"dateTime", "2024-05-10T08:00:00Z"}}}};
  // A new event has no earlier version to compare, so no If-Match is sent. The planned id takes
  // its place: a second insert with the same id gets a 409, so repeating it cannot create a second
  // successor.
  auto inserted = go(series_insert_event(transport, body));
  ASSERT_TRUE(inserted.ok()) << inserted.error().to_string();
  EXPECT_EQ((*inserted)["id"], body["id"]);
  EXPECT_EQ(google.requests().back().query, "supportsAttachments=true&conferenceDataVersion=1");
  EXPECT_FALSE(google.requests().back().has_header("If-Match"));
  auto twice = go(series_insert_event(transport, body));
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().to_string().find("409 Conflict"), std::string::npos);

  // Instances at one original start, from the occurrences the test gives.
  google.set_occurrences(kCalendar, "s1",
                         {{{"id", "s1_20240510T070000Z"}, {"originalStartTime", {{"dateTime", "2024-05-10T07:00:00+00:00"}}}},
                          {{"id", "s1_20240517T070000Z"}, {"originalStartTime", {{"dateTime", "2024-05-17T07:00:00Z"}}}}});
  // The offset's plus sign must be sent as %2B, because a bare plus in a query is read as a space.
  // Of the two occurrences given, just the one with this original start may come back.
  auto page = go(series_list_occurrence_instances(transport, "s1", "2024-05-10T07:00:00+00:00", std::nullopt));
  ASSERT_TRUE(page.ok()) << page.error().to_string();
  ASSERT_EQ((*page)["items"].size(), 1u);
  EXPECT_EQ((*page)["items"][0]["id"], "s1_20240510T070000Z");
  EXPECT_EQ(google.requests().back().path, "/calendar/v3/calendars/team+cal%2F1%40group.calendar.google.com/events/s1/instances");
  EXPECT_EQ(google.requests().back().query, "originalStart=2024-05-10T07%3A00%3A00%2B00%3A00&showDeleted=true&maxResults=2500");
  (void)go(series_list_occurrence_instances(transport, "s1", "2024-05-17T07:00:00Z", std::string("p 2")));
  EXPECT_EQ(google.requests().back().query,
            "originalStart=2024-05-17T07%3A00%3A00Z&showDeleted=true&maxResults=2500&pageToken=p+2");

  // A first patch of an occurrence makes it an event of its own.
  auto moved = go(series_patch_event(transport, "s1_20240517T070000Z", "\"occurrence-s1_20240517T070000Z\"",
                                     Json{{"summary", "Moved"}}));
  ASSERT_TRUE(moved.ok()) << moved.error().to_string();
  EXPECT_EQ((*moved)["recurringEventId"], "s1");

  // Deletes: done, already gone (cancelled, unknown, purged), changed, expired.
  occurrence("s1_a", "2024-05-10T07:00:00Z");
  const std::string etag = etag_of("s1_a");
  ASSERT_TRUE(go(series_delete_event(transport, "s1_a", etag)).ok());
  EXPECT_FALSE(google.requests().back().query.size());
  EXPECT_EQ(google.requests().back().header("If-Match"), etag);
  // The wanted state, no such event, already holds, so an event that is gone counts as deleted.
  // This lets a delete be repeated when the answer to the first one was lost.
  EXPECT_TRUE(go(series_delete_event(transport, "s1_a", etag_of("s1_a"))).ok());  // 410
  EXPECT_TRUE(go(series_delete_event(transport, "nothing", "\"1\"")).ok());         // 404
  google.purge_event(kCalendar, "s1_a");
  EXPECT_TRUE(go(series_delete_event(transport, "s1_a", "\"1\"")).ok());
  // The event still exists but in another version, so the delete is refused. The kind is the same
  // as for a patch, while the text speaks of an occurrence.
  auto changed = go(series_delete_event(transport, "s1", "\"stale\""));
  ASSERT_FALSE(changed.ok());
  EXPECT_TRUE(is_series_changed(changed.error()));
  EXPECT_EQ(changed.error().to_string(), kOccurrenceChangedDuringOperation);
  auto stale = series_transport_new(GoogleAccess{kAccount, "expired"}, kCalendar, "u-1");
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(go(series_delete_event(*stale, "s1", etag_of("s1"))).error().to_string(), kAccessExpired);

  // Signed out between two steps: nothing is sent.
  {
    ClientStateLock client = lock_client_state();
    client->user_uuid.clear();
    client->session_token.clear();
  }
  // Counted after signing out. The insert reuses a body whose id is already taken, so without this
  // count a 409 from Google would also look like the refusal expected here.
  const std::size_t before = google.requests().size();
  EXPECT_FALSE(go(series_insert_event(transport, body)).ok());
  EXPECT_FALSE(go(series_get_event(transport, "s1")).ok());
  EXPECT_EQ(sent_since(before), 0u);
}

TEST(SeriesMarkers, JsonHelpers) {
  Json patch = {{"extendedProperties", {{"private", {{"a", "1"}}}}}};
  // Merging fills gaps and never overwrites: "a" keeps the patch's "1" although the event has "2",
  // "b" is added, and the missing "shared" group is copied whole.
  extended_properties_merge(patch, Json{{"extendedProperties", {{"private", {{"a", "2"}, {"b", "3"}}},
                                                                {"shared", {{"s", "4"}}}}}});
  EXPECT_EQ(patch, (Json{{"extendedProperties", {{"private", {{"a", "1"}, {"b", "3"}}}, {"shared", {{"s", "4"}}}}}}));
  Json bare = {{"summary", "x"}};
  // With no extended properties on either side, none are created, and other members such as the
  // summary are not carried over.
  extended_properties_merge(bare, Json{{"summary", "y"}});
  EXPECT_EQ(bare, (Json{{"summary", "x"}}));

  Json odd = {{"extendedProperties", "text"}};
  // Where extendedProperties is not an object, the text is replaced by one, so the marker is
  // always stored at the expected place.
  private_property_set(odd, kSplitExceptionProperty, "op:1");
  EXPECT_EQ(odd, (Json{{"extendedProperties", {{"private", {{"tovraSplitException", "op:1"}}}}}}));

  // Just the exact text "cancelled" counts as cancelled. Another spelling, null or a number is
  // taken as a live event.
  EXPECT_FALSE(google_event_not_cancelled(Json("cancelled")));
  for (const Json& other : {Json("Cancelled"), Json(), Json("confirmed"), Json(1)})
    EXPECT_TRUE(google_event_not_cancelled(other)) << other.dump();
  EXPECT_EQ(split_operation_marker(Json{{"extendedProperties", {{"private", {{"tovraSplitOperation", "op"}}}}}}), "op");
  // The marker is read only when it is text in the private group. A number, a marker in the shared
  // group and a value that is no object all give no marker and no exception.
  EXPECT_FALSE(split_operation_marker(Json{{"extendedProperties", {{"private", {{"tovraSplitOperation", 1}}}}}}));
  EXPECT_FALSE(split_operation_marker(Json{{"extendedProperties", {{"shared", {{"tovraSplitOperation", "op"}}}}}}));
  EXPECT_FALSE(split_operation_marker(Json::array()));
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
