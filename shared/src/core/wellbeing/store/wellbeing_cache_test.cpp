// The view cache's readers and writers: the accepted and refused forms of
// every member, the byte-ordered compact writer checked against Python's, and
// seeded random caches through write, split rows, join and read.
#include <gtest/gtest.h>

#include <functional>

#include "core/wellbeing/store/tests/store_test_support.hpp"
#include "core/wellbeing/store/wellbeing_snapshot.hpp"
#include "core/wellbeing/tests/python_json.hpp"

namespace daxo_app_shared::wellbeing::store {
namespace {

using testing::RandomCaches;

// A JSON object's text from (name, raw value) members in the order given.
using Members = std::vector<std::pair<std::string, std::string>>;
// Nothing is escaped: names and values go in as they stand, so a string value brings its own
// quotes. A name listed twice is written twice.
std::string object_text(const Members& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // More than the opening brace in `out` means a member was written before this one, so the
    // first member gets no comma in front.
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":" + value;
  }
  return out + "}";
}
// `base` with `name` set to `value` (added at the end when absent), or
// dropped when `value` is empty.
Members with(Members base, const std::string& name, const std::string& value) {
  // `base` is a copy, so the shared constants stay as they are. The empty text means "drop"; an
  // empty JSON string has to be passed as two quote characters.
  bool found = false;
  for (auto it = base.begin(); it != base.end();) {
    if (it->first == name) {
      found = true;
      if (value.empty()) {
        // `erase` returns the iterator to the next member. The `continue` skips the increment
        // below, which would otherwise jump over that member or step past the end.
        it = base.erase(it);
        continue;
      }
      // The new value takes the old one's place. `array_of` writes by position, so a member moved
      // to the end would land in the wrong slot of the array form.
      it->second = value;
    }
    ++it;
  }
  if (!found && !value.empty()) base.emplace_back(name, value);
  return base;
}

// The members stand in the order of the positional form, so this one list serves both
// `object_text` and `array_of`. Progress is the eleventh of the 16 values; reordering the list
// would break the array cases while the object cases went on passing.
const Members kCell = {{"habit_uuid", "\"h\""},     {"date", "\"2026-01-05\""}, {"period_start", "\"\""},
                       {"period_end", "\"\""},      {"state", "\"success\""},   {"value", "\"1\""},
                       {"goal", "null"},            {"unit", "\"\""},           {"currency", "\"\""},
                       {"flags", "0"},              {"progress", "0.5"},        {"version", "3"},
                       {"policy_uuid", "\"p\""},    {"next_boundary_ms", "0"},  {"active_timer_uuid", "\"\""},
                       {"answer_kind", "\"boolean\""}};
// Eight members in positional order. The body has "b" before "a" on purpose: a reader that kept
// the text as given would write it back in that order and miss `kRecordOut`.
const Members kRecord = {{"kind", "\"habit\""}, {"uuid", "\"u\""},        {"version", "2"},
                         {"revision", "\"r\""}, {"deleted", "false"},     {"parent_uuid", "\"\""},
                         {"date", "\"\""},      {"body", "{\"b\":1,\"a\":[2]}"}};
// Coverage, `next_boundary_ms` and `settings_uuid` are left out, so reading this text also shows
// the defaults of those three. With 14 of the 17 members, it cannot be handed to `array_of` for
// the array form; the cache arrays below are spelled out by hand.
const Members kCache = {{"generation", "\"g\""},   {"receipt", "\"r\""},        {"sync_cursor", "\"\""},
                        {"server_now_ms", "0"},    {"from_date", "\"\""},       {"to_date", "\"\""},
                        {"catalogue_cursor", "\"\""}, {"catalogue_complete", "false"}, {"order", "[]"},
                        {"records", "[]"},         {"cells", "[]"},             {"periods", "[]"},
                        {"deleted_habits", "[]"},  {"policy_ids", "{}"}};

// A `count` below the member count cuts the tail, one above it pads with `filler`. For `kCell`, 15
// loses the answer kind and 17 adds a null, one step either side of the accepted length.
std::string array_of(const Members& members, std::size_t count, const std::string& filler = "null") {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += i < members.size() ? members[i].second : filler;
  }
  return out + "]";
}

// Each reader reads one value and writes it back; nullopt when it refuses.
using Reader = std::function<std::optional<std::string>(std::string_view)>;
// Turns a read and a write function into one text-to-text function, so that readers of different
// value types fit in one case table. `read` must return something that tests as a bool and
// dereferences to the value; `write` appends to a string.
template <class Read, class Write>
Reader reader_of(Read read, Write write) {
  // Both functions are captured by value, because the returned `Reader` outlives this call and its
  // parameters.
  return [read, write](std::string_view text) -> std::optional<std::string> {
    json::JsonReader reader(text);
    auto value = read(reader);
    // A value followed by more text counts as refused too. The end is looked at after a successful
    // read, since a failed one leaves no value to check behind.
    if (!value || !reader.expect_end()) return std::nullopt;
    std::string out;
    write(out, *value);
    return out;
  };
}

const Reader kCellReader = reader_of([](json::JsonReader& r) { return parse_cell_json(r); }, write_cell_json);
// `read_record_json` fills an out parameter and returns a status, so this lambda turns it into the
// result form `reader_of` expects. The return type is spelled out because the two returns, an
// error and a record, have different types.
const Reader kRecordReader = reader_of(
    [](json::JsonReader& r) -> daxo::Result<Record> {
      Record out;
      if (auto st = read_record_json(r, out); !st) return st.error();
      return out;
    },
    write_record_json);
// Writes the map as a pair list in iteration order, which is key order. Input in descending order
// therefore shows up sorted in the result.
const Reader kRecordsReader = reader_of([](json::JsonReader& r) { return record_map_from_json(r); },
                                        [](std::string& out, const SharedMap<RecordMap>& m) {
                                          out += "[";
                                          for (const auto& [k, v] : *m) {
                                            // Works because `reader_of` passes an empty `out`: a
                                            // length above 1 then means a pair already follows the
                                            // bracket.
                                            if (out.size() > 1) out += ",";
                                            write_record_pair_json(out, k, v);
                                          }
                                          out += "]";
                                        });
// Writes a short digest in place of JSON: the number of cells, then key and state of each. It is
// enough to see which of two equal keys was kept, as in
// "2;h/2026-01-04=other;h/2026-01-05=second".
const Reader kCellsReader = reader_of([](json::JsonReader& r) { return cell_map_from_json(r); },
                                      [](std::string& out, const SharedMap<CellMap>& m) {
                                        out += std::to_string(m->size());
                                        for (const auto& [k, v] : *m) out += ";" + k.first + "/" + k.second + "=" + v.state;
                                      });
const Reader kSetReader = reader_of([](json::JsonReader& r) { return text_set_from_json(r); }, write_text_set_json);
const Reader kPolicyIdsReader =
    reader_of([](json::JsonReader& r) { return policy_ids_from_json(r); }, write_policy_ids_json);
const Reader kCoverageReader =
    reader_of([](json::JsonReader& r) { return window_coverage_from_json(r); }, write_window_coverage_json);
// Built without `reader_of`, since `parse_wellbeing_cache_json` takes the whole text and itself
// refuses anything but white space after the cache.
const Reader kCacheReader = [](std::string_view text) -> std::optional<std::string> {
  auto cache = parse_wellbeing_cache_json(text);
  if (!cache) return std::nullopt;
  return wellbeing_cache_to_json(*cache);
};

// `reader` points at one of the constants above, so a case copies no function object. Comparing
// the optional texts catches both kinds of failure: a refusal where text was expected, and text
// where a refusal was expected.
struct ReadCase {
  const char* name;
  const Reader* reader;
  std::string text;
  // What the value writes back as, or nullopt when the reader must refuse.
  std::optional<std::string> written;
};

// `kCell` as the writer gives it, with the names in byte order: "value" comes before "version"
// because "a" is below "e".
const std::string kCellOut =
    R"({"active_timer_uuid":"","answer_kind":"boolean","currency":"","date":"2026-01-05","flags":0,"goal":null,)"
    R"("habit_uuid":"h","next_boundary_ms":0,"period_end":"","period_start":"","policy_uuid":"p","progress":0.5,)"
    R"("state":"success","unit":"","value":"1","version":3})";
// Replaces the first place where `from` occurs, so `from` needs enough context to be found there
// first. A bare "1" would hit the date, which is why the value case passes the member name as
// well. A `from` that does not occur makes `replace` throw.
std::string cell_out(const std::string& from, const std::string& to) {
  std::string out = kCellOut;
  out.replace(out.find(from), from.size(), to);
  return out;
}
const std::string kRecordOut =
    R"({"body":{"a":[2],"b":1},"date":"","deleted":false,"kind":"habit","parent_uuid":"","revision":"r","uuid":"u","version":2})";
// The uuid is set both in the key and in the record, so the two agree. These constants are built
// from `kRecord` and must stay below it: within one source file, such objects are initialised in
// the order of their definitions.
const std::string kPairA = "[[\"habit\",\"a\"]," + object_text(with(kRecord, "uuid", "\"a\"")) + "]";
const std::string kPairB = "[[\"habit\",\"b\"]," + object_text(with(kRecord, "uuid", "\"b\"")) + "]";
// `date` is plain text and gets its quotes here, while `state` is raw JSON and must come with its
// own. The date goes into both the key and the cell.
std::string cell_pair(const std::string& date, const std::string& state) {
  return "[[\"h\",\"" + date + "\"]," + object_text(with(with(kCell, "date", "\"" + date + "\""), "state", state)) + "]";
}
// Gives `depth` arrays inside one another, the innermost empty: `nested(2)` is "[[]]". In the
// record cases the record's own brace adds a level, so a body of 126 makes 127 open brackets,
// which is accepted, and a body of 127 makes 128, which is refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(WellbeingCacheRecords, ReadersAcceptAndRefuseTheirForms) {
  const std::string cache_text = object_text(kCache);
  // Some neighbouring cases differ by design. A missing progress reads as null, but a missing goal
  // is refused although a null one is accepted. Flags stop at 65535 and take no sign, while
  // versions may be negative. An integer member refuses "1.0" even though its value is whole. The
  // cases with a member given twice cut the closing brace and append the repeat, because `with`
  // would replace the first one.
  const std::vector<ReadCase> cases = {
      // Cells.
      {"cell as written", &kCellReader, object_text(kCell), kCellOut},
      {"cell without progress", &kCellReader, object_text(with(kCell, "progress", "")), cell_out("0.5", "null")},
      {"cell progress integer", &kCellReader, object_text(with(kCell, "progress", "3")), cell_out("0.5", "3")},
      {"cell progress string", &kCellReader, object_text(with(kCell, "progress", "\"3\"")), std::nullopt},
      {"cell value text 2.5", &kCellReader, object_text(with(kCell, "value", "\"2.5\"")),
       cell_out("\"value\":\"1\"", "\"value\":\"2.5\"")},
      {"cell value number", &kCellReader, object_text(with(kCell, "value", "2.5")), std::nullopt},
      {"cell flags 65535", &kCellReader, object_text(with(kCell, "flags", "65535")), cell_out("\"flags\":0", "\"flags\":65535")},
      {"cell flags 65536", &kCellReader, object_text(with(kCell, "flags", "65536")), std::nullopt},
      {"cell flags -1", &kCellReader, object_text(with(kCell, "flags", "-1")), std::nullopt},
      {"cell flags 1.0", &kCellReader, object_text(with(kCell, "flags", "1.0")), std::nullopt},
      {"cell version 1.0", &kCellReader, object_text(with(kCell, "version", "1.0")), std::nullopt},
      {"cell version -5", &kCellReader, object_text(with(kCell, "version", "-5")), cell_out("\"version\":3", "\"version\":-5")},
      {"cell goal object, keys sorted", &kCellReader, object_text(with(kCell, "goal", "{ \"z\":1, \"a\":{\"y\":0,\"b\":0} }")),
       cell_out("\"goal\":null", R"("goal":{"a":{"b":0,"y":0},"z":1})")},
      {"cell without goal", &kCellReader, object_text(with(kCell, "goal", "")), std::nullopt},
      {"cell with an unknown member", &kCellReader, object_text(with(kCell, "note", "[1,{\"x\":null}]")), kCellOut},
      {"cell member twice", &kCellReader, object_text(kCell).substr(0, object_text(kCell).size() - 1) + ",\"state\":\"x\"}",
       std::nullopt},
      {"cell array of 15", &kCellReader, array_of(kCell, 15), std::nullopt},
      {"cell array of 17", &kCellReader, array_of(kCell, 17), std::nullopt},
      {"cell array of 16, no progress", &kCellReader, array_of(with(kCell, "progress", "null"), 16),
       cell_out("0.5", "null")},
      // Records.
      {"record as written", &kRecordReader, object_text(kRecord), kRecordOut},
      {"record without body", &kRecordReader, object_text(with(kRecord, "body", "")), std::nullopt},
      {"record with null body", &kRecordReader, object_text(with(kRecord, "body", "null")),
       R"({"body":null,"date":"","deleted":false,"kind":"habit","parent_uuid":"","revision":"r","uuid":"u","version":2})"},
      {"record with an unknown member", &kRecordReader, object_text(with(kRecord, "extra", "{}")), kRecordOut},
      {"record array of 7", &kRecordReader, array_of(kRecord, 7), std::nullopt},
      {"record array of 8", &kRecordReader, array_of(kRecord, 8), kRecordOut},
      {"record version fraction", &kRecordReader, object_text(with(kRecord, "version", "1.5")), std::nullopt},
      {"record parent null", &kRecordReader, object_text(with(kRecord, "parent_uuid", "null")), std::nullopt},
      {"record negative version", &kRecordReader, object_text(with(kRecord, "version", "-7")),
       R"({"body":{"a":[2],"b":1},"date":"","deleted":false,"kind":"habit","parent_uuid":"","revision":"r","uuid":"u","version":-7})"},
      {"record body nested 126 deep", &kRecordReader, object_text(with(kRecord, "body", nested(126))),
       R"({"body":)" + nested(126) + R"(,"date":"","deleted":false,"kind":"habit","parent_uuid":"","revision":"r","uuid":"u","version":2})"},
      {"record body nested 127 deep", &kRecordReader, object_text(with(kRecord, "body", nested(127))), std::nullopt},
      // Pair lists.
      {"empty records", &kRecordsReader, "[]", "[]"},
      {"records in descending order", &kRecordsReader, "[" + kPairB + "," + kPairA + "]",
       std::string("[[[\"habit\",\"a\"],") +
           R"({"body":{"a":[2],"b":1},"date":"","deleted":false,"kind":"habit","parent_uuid":"","revision":"r","uuid":"a","version":2})" +
           "],[[\"habit\",\"b\"]," +
           R"({"body":{"a":[2],"b":1},"date":"","deleted":false,"kind":"habit","parent_uuid":"","revision":"r","uuid":"b","version":2})" +
           "]]"},
      {"equal cell keys keep the later", &kCellsReader,
       "[" + cell_pair("2026-01-05", "\"first\"") + "," + cell_pair("2026-01-04", "\"other\"") + "," +
           cell_pair("2026-01-05", "\"second\"") + "]",
       "2;h/2026-01-04=other;h/2026-01-05=second"},
      {"pair key of three strings", &kRecordsReader, "[[[\"habit\",\"a\",\"x\"]," + object_text(kRecord) + "]]",
       std::nullopt},
      {"pair key of one string", &kRecordsReader, "[[[\"habit\"]," + object_text(kRecord) + "]]", std::nullopt},
      {"pair key as object", &kRecordsReader, "[[{\"kind\":\"habit\"}," + object_text(kRecord) + "]]", std::nullopt},
      {"pair with a third item", &kRecordsReader, "[[[\"habit\",\"a\"]," + object_text(kRecord) + ",1]]", std::nullopt},
      {"pair without its value", &kRecordsReader, "[[[\"habit\",\"a\"]]]", std::nullopt},
      {"one bad cell fails the list", &kCellsReader,
       "[" + cell_pair("2026-01-05", "\"ok\"") + ",[[\"h\",\"2026-01-06\"]," + array_of(kCell, 15) + "]]", std::nullopt},
      // Sets, policy ids, coverage.
      {"set with a repeat", &kSetReader, R"(["b","a","b"])", R"(["a","b"])"},
      {"set of a number", &kSetReader, R"(["a",1])", std::nullopt},
      {"policy ids, a name twice takes the later", &kPolicyIdsReader, R"({"h":["p1"],"g":[],"h":["p3","p2"]})",
       R"({"g":[],"h":["p2","p3"]})"},
      {"empty coverage object", &kCoverageReader, "{}", std::nullopt},
      {"coverage of empty ranges", &kCoverageReader, R"({"ranges":{}})", R"({"catalogue_dirty":false,"epochs":{},"ranges":{}})"},
      {"coverage array of an empty object", &kCoverageReader, "[{}]", R"({"catalogue_dirty":false,"epochs":{},"ranges":{}})"},
      {"coverage empty array", &kCoverageReader, "[]", std::nullopt},
      {"coverage array of four", &kCoverageReader, "[{},false,{},1]", std::nullopt},
      {"coverage ranges kept as written, a scope twice takes the later", &kCoverageReader,
       R"({"ranges":{"h":[["2026-01-01","2026-01-02"]],"h":[["2026-03-01","2026-04-01"],["2026-01-01","2026-01-05"]]},"epochs":{"h":1,"h":4},"catalogue_dirty":true})",
       R"({"catalogue_dirty":true,"epochs":{"h":4},"ranges":{"h":[["2026-03-01","2026-04-01"],["2026-01-01","2026-01-05"]]}})"},
      {"epoch -1", &kCoverageReader, R"({"ranges":{},"epochs":{"h":-1}})", std::nullopt},
      {"epoch 1.5", &kCoverageReader, R"({"ranges":{},"epochs":{"h":1.5}})", std::nullopt},
      {"epoch 2^64", &kCoverageReader, R"({"ranges":{},"epochs":{"h":18446744073709551616}})", std::nullopt},
      {"epoch 2^64-1", &kCoverageReader, R"({"ranges":{},"epochs":{"h":18446744073709551615}})",
       R"({"catalogue_dirty":false,"epochs":{"h":18446744073709551615},"ranges":{}})"},
      {"range of three dates", &kCoverageReader, R"({"ranges":{"h":[["a","b","c"]]}})", std::nullopt},
      // The whole cache.
      {"cache without receipt", &kCacheReader, object_text(with(kCache, "receipt", "")), std::nullopt},
      {"cache receipt null", &kCacheReader, object_text(with(kCache, "receipt", "null")), std::nullopt},
      {"cache server time 1.5", &kCacheReader, object_text(with(kCache, "server_now_ms", "1.5")), std::nullopt},
      {"cache server time 2^63", &kCacheReader, object_text(with(kCache, "server_now_ms", "9223372036854775808")),
       std::nullopt},
      {"cache generation twice", &kCacheReader, cache_text.substr(0, cache_text.size() - 1) + ",\"generation\":\"g\"}",
       std::nullopt},
      {"cache array of 16", &kCacheReader, "[{\"ranges\":{}},\"g\",\"r\",\"\",0,0,\"\",\"\",\"\",false,[],[],[],[],[],{}]",
       std::nullopt},
      {"cache array of 18", &kCacheReader,
       "[{\"ranges\":{}},\"g\",\"r\",\"\",0,0,\"\",\"\",\"\",false,[],[],[],[],[],{},null,null]", std::nullopt},
      {"cache of a string", &kCacheReader, "\"g\"", std::nullopt},
      {"cache with trailing text", &kCacheReader, cache_text + " x", std::nullopt},
  };
  // A mismatch does not stop the loop, so one run reports all failing cases, each with its name
  // and input.
  for (const ReadCase& c : cases) {
    EXPECT_EQ((*c.reader)(c.text), c.written) << c.name << "\n" << c.text;
  }

  // The defaults of the cache's optional members, and the array form.
  auto read = [](const std::string& text) {
    // Reports a refused text as a failure and returns an empty cache, so the comparisons after it
    // can still run without dereferencing an error.
    auto cache = parse_wellbeing_cache_json(text);
    // The error is asked for its message just in the failing branch; a successful result holds
    // none.
    EXPECT_TRUE(cache.ok()) << text << "\n" << (cache.ok() ? "" : std::string(cache.error().message()));
    return cache.ok() ? *cache : WellbeingCache{};
  };
  WellbeingCache minimal = read(cache_text);
  WellbeingCache expected = wellbeing_cache_new();
  expected.generation = "g";
  expected.receipt = "r";
  // The two caches hold different map handles, so this equality rests on `operator==` comparing
  // the maps by content.
  EXPECT_EQ(minimal, expected);
  EXPECT_EQ(minimal.next_boundary_ms, 0);
  EXPECT_FALSE(minimal.settings_uuid.has_value());
  EXPECT_EQ(minimal.coverage, WindowCoverage{});
  EXPECT_FALSE(read(object_text(with(kCache, "settings_uuid", "null"))).settings_uuid.has_value());
  EXPECT_EQ(read(object_text(with(kCache, "settings_uuid", "\"s\""))).settings_uuid, "s");
  // The unknown member contains a "generation" of its own. Skipping must pass over the whole
  // value, so the inner name neither counts as a repeat nor overwrites the real one.
  EXPECT_EQ(read(object_text(with(kCache, "mystery", "{\"generation\":[1,2]}"))), minimal);
  // All 17 positions are present. Coverage comes first, the second of the two zeros is
  // `next_boundary_ms`, and the last value is `settings_uuid`, where null means none.
  WellbeingCache from_array =
      read("[{\"ranges\":{}},\"g\",\"r\",\"\",0,0,\"\",\"\",\"\",false,[],[],[],[],[],{},null]");
  EXPECT_EQ(from_array, minimal);
  EXPECT_EQ(read("[{\"ranges\":{}},\"g\",\"r\",\"\",0,0,\"\",\"\",\"\",false,[],[],[],[],[],{},\"s\"]").settings_uuid,
            "s");
  // A value holds no repeated member, so it reads as its text does.
  auto value = json::parse_json_value(cache_text);
  ASSERT_TRUE(value.ok());
  auto from_value = wellbeing_cache_from_value(*value);
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(*from_value, minimal);
  (*value)["receipt"] = nullptr;
  // Null is refused for the receipt here just as in the text form, so both ways in hold to the
  // same rule about required members.
  EXPECT_FALSE(wellbeing_cache_from_value(*value).ok());
}

TEST(WellbeingCacheRecords, WrittenTextIsCompactAndByteOrderedAsPythonWritesIt) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    RandomCaches random(seed, /*ascii_only=*/true);
    WellbeingCache cache = random.cache();
    // Covers both shapes of the text: with false the three maps are written as empty arrays, with
    // true in full.
    for (bool with_maps : {false, true}) {
      const std::string text = wellbeing_cache_to_json(cache, with_maps);
      // `rfind` from position 0 can match at the very start and nowhere else, so this is a prefix
      // test. "catalogue_complete" leads because it sorts before "catalogue_cursor", "cells" and
      // "coverage".
      EXPECT_EQ(text.rfind("{\"catalogue_complete\":", 0), 0u);
      EXPECT_NE(text.find("\"coverage\":{\"catalogue_dirty\":"), std::string::npos);
      // Python parses the text and writes it again with sorted keys. Getting the same text back
      // checks spacing, member order and number form at all levels, bodies and goals included,
      // against a second implementation.
      EXPECT_EQ(wellbeing::testing::python_json(text, /*sort_keys=*/true), text) << "seed " << seed;
    }
  }
}

TEST(WellbeingCacheRecords, RandomCachesSurviveWriteSplitJoinAndRead) {
  // Declared before the database handle and therefore destroyed after it. All 40 seeds share this
  // one store and save under the same name, so from the second seed on a save lands on the rows of
  // the seed before, and the join must still give the new cache alone.
  testing::StoreHome home;
  const std::string path = home.path_of("account");
  auto db = wellbeing_db_open(path);
  ASSERT_TRUE(db.ok()) << db.error().message();
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    RandomCaches random(seed);
    const WellbeingCache cache = random.cache();
    // Text form: read then write is a fixed point.
    const std::string text = wellbeing_cache_to_json(cache);
    auto read = parse_wellbeing_cache_json(text);
    ASSERT_TRUE(read.ok()) << "seed " << seed << ": " << read.error().message() << "\n" << text;
    // Both comparisons are needed. A member the writer left out would be missing from both texts,
    // and the text comparison would pass; comparing the caches finds it.
    EXPECT_EQ(*read, cache) << "seed " << seed;
    EXPECT_EQ(wellbeing_cache_to_json(*read), text) << "seed " << seed;

    // Stored rows: split, joined and read back whole; the same save again
    // changes no row.
    auto document = wellbeing_snapshot_document(cache);
    ASSERT_TRUE(document.ok()) << document.error().message();
    ASSERT_TRUE(wellbeing_snapshot_upsert_rows(*db, "today", cache.generation, *document).ok());
    // The slash closes the name in the prefix, so rows of a collection called, say, "today2" would
    // not match.
    auto rows = wellbeing_snapshot_prefix_rows(*db, "collection:today/");
    ASSERT_TRUE(rows.ok());
    auto joined = wellbeing_cache_from_rows(*rows);
    ASSERT_TRUE(joined.ok()) << "seed " << seed;
    EXPECT_EQ(*joined, cache) << "seed " << seed;
    auto again = wellbeing_snapshot_document(*joined);
    ASSERT_TRUE(again.ok());
    // The document made from the joined cache must equal the first one, or the second save below
    // would have real changes to write.
    EXPECT_EQ(*again, *document);
    // SQLite's counter covers rows inserted, updated and deleted on this connection, and it counts
    // an update that stores the same values. An equal count after the save thus shows that no row
    // was written at all, which comparing the rows could not show.
    const int before = sqlite3_total_changes(db->get());
    ASSERT_TRUE(wellbeing_snapshot_upsert_rows(*db, "today", joined->generation, *again).ok());
    EXPECT_EQ(sqlite3_total_changes(db->get()), before) << "seed " << seed;
  }
}

TEST(WellbeingCacheRecords, DocumentMadeWithTheLastOnesMemoIsTheSame) {
  // Lives across all seeds, so the first document of a seed meets the memo of a different cache.
  // Entries that no longer apply must not leak into the result.
  SnapshotDocumentMemo memo;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    RandomCaches random(seed);
    WellbeingCache cache = random.cache();
    for (int change = 0; change < 6; ++change) {
      // The document made without a memo is the reference; the memo may save work but must not
      // change the outcome.
      auto plain = wellbeing_snapshot_document(cache);
      auto with_memo = wellbeing_snapshot_document(cache, memo);
      ASSERT_TRUE(plain.ok() && with_memo.ok());
      EXPECT_EQ(*with_memo, *plain) << "seed " << seed << " change " << change;
      // Small changes of the kinds a merge makes, on a copy as the
      // controller's cache is while a save holds the last one.
      cache = clone_wellbeing_cache(cache);
      // Six rounds take each kind of change twice: a cell edited under its old key, a record added
      // or replaced, and a period removed together with a change outside the maps.
      switch (change % 3) {
        case 0:
          if (!cache.cells->empty()) unique_map(cache.cells).begin()->second.value += "1";
          break;
        case 1: {
          Record r = random.record();
          unique_map(cache.records).insert_or_assign(TextPair{r.kind, r.uuid}, r);
          break;
        }
        default:
          // The call `unique_map` is evaluated before the argument (a rule since C++17), so
          // `begin()` comes from the map that is already this cache's own. An iterator taken
          // beforehand could belong to the shared map, and erasing through it would be undefined.
          if (!cache.periods->empty()) unique_map(cache.periods).erase(cache.periods->begin());
          cache.generation += "x";
          break;
      }
    }
  }
  // A refused document leaves no memo behind that could stand for it.
  WellbeingCache bad = testing::cache_with("g", {}, {testing::cell_of("a", "2026-1")});
  // The memo arrives here from the twenty seeds above. The cell dated "2026-1" makes the document
  // fail, and the next line checks that records, cells and meta text are all cleared.
  EXPECT_FALSE(wellbeing_snapshot_document(bad, memo).ok());
  EXPECT_TRUE(memo.records.empty() && memo.cells.empty() && memo.meta.escaped.empty());
}

TEST(WellbeingCacheRecords, RecordsWhoseRowKeysMeetShareOneRowWithOrWithoutMemo) {
  // ("a", "b/c") and ("a/b", "c") both make the row key "records/a/b/c",
  // with ("a", "d") between them in the map: one row holds both, in map
  // order, and a change of either rewrites it.
  WellbeingCache cache = testing::cache_with(
      "g", {testing::record_of("a", "b/c"), testing::record_of("a", "d"), testing::record_of("a/b", "c")});
  SnapshotDocumentMemo memo;
  // The first round runs with an empty memo. The next three see, in turn, a change to the second
  // record of the shared row, a change to its first record, and a change to the record with a row
  // of its own.
  for (int change = 0; change < 4; ++change) {
    auto plain = wellbeing_snapshot_document(cache);
    auto with_memo = wellbeing_snapshot_document(cache, memo);
    ASSERT_TRUE(plain.ok() && with_memo.ok());
    EXPECT_EQ(*with_memo, *plain) << "change " << change;
    // Three records but two rows, since two of the records share a key.
    EXPECT_EQ(memo.records.size(), 2u);
    const auto shared = memo.records.find("records/a/b/c");
    // Stops the test here if the row is missing, because the lines below dereference `shared`. The
    // size check after it guards the two index reads in the same way.
    ASSERT_NE(shared, memo.records.end());
    ASSERT_EQ(shared->second.first.size(), 2u);
    // Map order compares the first text first: "a" is below "a/b", so ("a", "b/c") leads although
    // the joined keys are equal.
    EXPECT_EQ(shared->second.first[0].first, (TextPair{"a", "b/c"}));
    EXPECT_EQ(shared->second.first[1].first, (TextPair{"a/b", "c"}));
    cache = clone_wellbeing_cache(cache);
    // Taken anew in each round, because `unique_map` may have moved the cache to a new map and
    // left an older reference pointing at the previous one.
    RecordMap& records = unique_map(cache.records);
    switch (change) {
      // `at` throws on a missing key, where `[]` would quietly add an empty record and change the
      // set of rows.
      case 0: records.at(TextPair{"a/b", "c"}).version += 1; break;
      // The body is given in canonical form already, since the writers copy it as it is.
      case 1: records.at(TextPair{"a", "b/c"}).body = R"({"x":1})"; break;
      default: records.at(TextPair{"a", "d"}).version += 1; break;
    }
  }
}

TEST(WellbeingCacheRecords, CopiesShareTheirMapsUntilOneChanges) {
  WellbeingCache cache = testing::cache_with("g", {testing::record_of("habit", "a")}, {testing::cell_of("a", "2026-01-02")});
  const std::string before = wellbeing_cache_to_json(cache);
  WellbeingCache copy = clone_wellbeing_cache(cache);
  // Compares addresses, not contents: the clone must point at the very same maps.
  EXPECT_EQ(copy.records.get(), cache.records.get());
  EXPECT_EQ(copy.cells.get(), cache.cells.get());
  // The handle is held twice here, so `unique_map` copies the map first and the clear empties that
  // copy. Without that step the clone would lose its cells as well.
  unique_map(cache.cells).clear();
  unique_map(cache.records).insert_or_assign(TextPair{"habit", "b"}, testing::record_of("habit", "b"));
  EXPECT_NE(copy.cells.get(), cache.cells.get());
  EXPECT_EQ(wellbeing_cache_to_json(copy), before);
  // A sole holder changes its map in place.
  const CellMap* own = cache.cells.get();
  unique_map(cache.cells).clear();
  EXPECT_EQ(cache.cells.get(), own);
}

TEST(WellbeingCoverage, InvalidateSubtractAndMarkLoaded) {
  using Ranges = std::vector<DateRange>;
  struct SubtractCase {
    Ranges ranges;
    DateRange window;
    Ranges expected;
  };
  // In order: a window inside a range splits it in two; a window starting on a range's excluded
  // end takes nothing, as they share no day; a range wholly inside the window vanishes; a window
  // over a gap trims the end of one range and the start of the next.
  const std::vector<SubtractCase> subtract = {
      {{{"2026-01-01", "2026-02-01"}}, {"2026-01-10", "2026-01-20"},
       {{"2026-01-01", "2026-01-10"}, {"2026-01-20", "2026-02-01"}}},
      {{{"2026-01-01", "2026-01-10"}}, {"2026-01-10", "2026-01-20"}, {{"2026-01-01", "2026-01-10"}}},
      {{{"2026-01-12", "2026-01-15"}}, {"2026-01-10", "2026-01-20"}, {}},
      {{{"2026-01-01", "2026-01-12"}, {"2026-01-15", "2026-02-01"}}, {"2026-01-10", "2026-01-20"},
       {{"2026-01-01", "2026-01-10"}, {"2026-01-20", "2026-02-01"}}},
  };
  for (const auto& c : subtract) {
    EXPECT_EQ(coverage_subtract_window(c.ranges, c.window.first, c.window.second), c.expected);
  }

  WindowCoverage coverage;
  coverage.ranges["h"] = {{"2026-01-01", "2026-02-01"}};
  coverage_invalidate(coverage, "h");
  // A scope with no epoch yet counts as 0, so its first invalidation gives 1.
  EXPECT_EQ(coverage.epochs["h"], 1u);
  // Without a window the scope's entry itself goes, unlike the case of "k" below, where an empty
  // list remains.
  EXPECT_FALSE(coverage.ranges.contains("h"));
  coverage_invalidate(coverage, "g", DateRange{"2026-01-05", "2026-01-05"});  // empty window: epoch only
  EXPECT_EQ(coverage.epochs["g"], 1u);
  EXPECT_FALSE(coverage.ranges.contains("g"));
  coverage_invalidate(coverage, "k", DateRange{"2026-01-05", "2026-01-06"});  // no ranges: an empty list stays
  // The text below shows all three outcomes side by side: "g", "h" and "k" each have epoch 1, but
  // "k" alone appears under ranges.
  ASSERT_TRUE(coverage.ranges.contains("k"));
  std::string written;
  write_window_coverage_json(written, coverage);
  EXPECT_EQ(written, R"({"catalogue_dirty":false,"epochs":{"g":1,"h":1,"k":1},"ranges":{"k":[]}})");

  struct MarkCase {
    Ranges ranges;
    DateRange window;
    Ranges expected;
  };
  // In order: a window that starts where a range ends joins it; a window overlapping two ranges
  // merges them into one, from 05-01 to 06-01; a window before a range, with days between, stays
  // separate and is put in front, which keeps the list sorted.
  const std::vector<MarkCase> mark = {
      {{{"2024-05-01", "2024-05-10"}}, {"2024-05-10", "2024-05-20"}, {{"2024-05-01", "2024-05-20"}}},
      {{{"2024-05-01", "2024-05-05"}, {"2024-05-25", "2024-06-01"}}, {"2024-05-04", "2024-05-26"},
       {{"2024-05-01", "2024-06-01"}}},
      {{{"2024-05-20", "2024-05-25"}}, {"2024-05-01", "2024-05-10"},
       {{"2024-05-01", "2024-05-10"}, {"2024-05-20", "2024-05-25"}}},
  };
  for (const auto& c : mark) {
    // A new map for each case, so ranges loaded in one case cannot merge into the next.
    CoverageRanges ranges{{"h", c.ranges}};
    coverage_mark_loaded(ranges, {"h"}, c.window.first, c.window.second);
    EXPECT_EQ(ranges["h"], c.expected);
  }
  CoverageRanges none;
  coverage_mark_loaded(none, {"h"}, "2024-05-10", "2024-05-10");
  coverage_mark_loaded(none, {}, "2024-05-10", "2024-05-11");
  // Neither call may leave an entry: not even an empty list for "h" after the empty window.
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing::store
