// Test support of the wellbeing store: environments over a temp folder, the
// sqlite3 and sha256sum programs as oracles, sample and seeded random caches.
#pragma once

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_db.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::wellbeing::store::testing {

// The closure owns its map, so the environment outlives the argument. A name that is not listed
// gives none instead of the process's real variable, which keeps tests apart from the machine they
// run on.
inline ServiceEnvironment env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// What a shell command prints on its standard output.
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed start comes back as text, so a comparison with expected output fails visibly.
  if (!pipe) return "<no shell>";
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The exit status is dropped; a failing command shows only through what it printed.
  pclose(pipe);
  return out;
}

// Inside single quotes the shell treats every character literally except the quote itself. That
// one is written by closing the quotes, adding an escaped quote and opening them again: it's
// becomes 'it'\''s'.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The sqlite3 program's answer to `sql` on the file at `path` (list mode,
// "|" between columns, one line per row).
inline std::string sqlite_cli(const std::string& path, const std::string& sql) {
  // Error output is merged into the answer, so a failed statement appears in the compared text.
  return shell("sqlite3 -batch " + quoted(path) + " " + quoted(sql) + " 2>&1");
}

// A store folder in a temp dir with its environment.
struct StoreHome {
  // Must stay declared before env: members are initialised in order of declaration, and the
  // initialiser of env reads dir.path().
  daxo::standin::TempDir dir;
  ServiceEnvironment env = env_of({{"XDG_DATA_HOME", (dir.path() / "data").string()}});
  std::string path_of(const std::string& account) const { return *wellbeing_database_path(account, env); }
};

// Revision, date and the deleted mark keep the defaults of Record; tests that need them set them
// on the result.
inline Record record_of(std::string kind, std::string uuid, std::int64_t version = 1, std::string parent = "",
                        std::string body = "{}") {
  Record r;
  r.kind = std::move(kind);
  r.uuid = std::move(uuid);
  r.version = version;
  r.parent_uuid = std::move(parent);
  r.body = std::move(body);
  return r;
}

// Leaves period_start unset, so a cell meant for the periods of cache_with needs it filled in
// first.
inline Cell cell_of(std::string habit, std::string date, std::string state = "success") {
  Cell c;
  c.habit_uuid = std::move(habit);
  c.date = std::move(date);
  c.state = std::move(state);
  c.answer_kind = "boolean";
  return c;
}

// Keys are derived from the values, so of two items with the same key the later one stays. Periods
// are keyed by period_start where cells are keyed by date.
inline WellbeingCache cache_with(std::string generation, const std::vector<Record>& records = {},
                                 const std::vector<Cell>& cells = {}, const std::vector<Cell>& periods = {}) {
  WellbeingCache cache;
  cache.generation = std::move(generation);
  cache.from_date = "2026-01-01";
  cache.to_date = "2026-02-01";
  RecordMap& r = unique_map(cache.records);
  for (const Record& rec : records) r.insert_or_assign(TextPair{rec.kind, rec.uuid}, rec);
  CellMap& c = unique_map(cache.cells);
  for (const Cell& cell : cells) c.insert_or_assign(TextPair{cell.habit_uuid, cell.date}, cell);
  CellMap& p = unique_map(cache.periods);
  for (const Cell& cell : periods) p.insert_or_assign(TextPair{cell.habit_uuid, cell.period_start}, cell);
  return cache;
}

// Seeded random caches in their canonical form (bodies and goals canonical,
// progress finite or none), with texts that need escapes and non-ASCII.
class RandomCaches {
 public:
  // A seed repeats its caches only for the same sequence of calls on the same toolchain, since the
  // standard leaves open the results of uniform_int_distribution and the order in which arguments
  // are evaluated.
  explicit RandomCaches(std::uint32_t seed, bool ascii_only = false) : rng_(seed), ascii_(ascii_only) {}

  // The length counts pieces, not bytes: one emoji piece alone is four bytes in UTF-8. Zero
  // pieces, an empty text, is a possible result.
  std::string text(std::size_t max_len = 8) {
    static const std::vector<std::string> kPieces = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01",
                                                     "\x7f", "é", "日", "😀", "-", ":"};
    std::string out;
    const std::size_t n = pick(max_len + 1);
    for (std::size_t i = 0; i < n; ++i) {
      // The first 11 pieces, "a" to "\x7f", are the ones used in ASCII mode. A piece inserted
      // among them means changing the 11 too.
      const std::string& p = kPieces[pick(ascii_ ? 11 : kPieces.size())];
      out += p;
    }
    return out;
  }
  // Only 40 values exist, so repeated keys and shared habits turn up often.
  std::string uuid() { return "u" + std::to_string(pick(40)); }
  std::string date() {
    char buf[16];
    // Days stop at 28, so every month gives a real date.
    std::snprintf(buf, sizeof buf, "2025-%02zu-%02zu", 1 + pick(12), 1 + pick(28));
    return buf;
  }
  // Half of the draws are the two ends of the 64-bit range and a quarter are zero. The rest run
  // from -1073741824 to 3221225471, so they also pass the 32-bit limits.
  std::int64_t integer() {
    switch (pick(4)) {
      case 0: return 0;
      case 1: return INT64_MIN;
      case 2: return INT64_MAX;
      default: return static_cast<std::int64_t>(rng_()) - (1 << 30);
    }
  }
  // A JSON value's canonical text, nested up to `depth`.
  std::string value(int depth = 3) {
    json::JsonValue v = tree(depth);
    std::string out;
    json::write_json_value(out, v);
    return out;
  }
  Record record() {
    Record r = record_of(pick(2) ? "habit" : text(3), uuid(), integer(), pick(2) ? uuid() : "", value());
    r.revision = text();
    r.deleted = pick(2) == 0;
    r.date = pick(2) ? date() : "";
    return r;
  }
  // Habit and date come from the caller, which uses the same two as the map key.
  Cell cell(const std::string& habit, const std::string& date) {
    Cell c = cell_of(habit, date, text());
    c.period_start = pick(2) ? date : "";
    c.period_end = text();
    c.value = text();
    c.goal = value(2);
    c.unit = text();
    c.currency = text();
    c.flags = static_cast<std::uint16_t>(pick(65536));
    // Two cells in three get a progress. Dividing by 7 gives long fractions that exercise the
    // shortest-form writer, and even the largest integer stays finite.
    if (pick(3)) c.progress = static_cast<double>(integer()) / 7.0;
    c.version = integer();
    c.policy_uuid = uuid();
    c.next_boundary_ms = integer();
    c.active_timer_uuid = text();
    c.answer_kind = text();
    return c;
  }
  WellbeingCache cache() {
    WellbeingCache c;
    c.generation = "g" + text();
    c.receipt = text();
    c.sync_cursor = text();
    c.server_now_ms = integer();
    c.next_boundary_ms = integer();
    c.from_date = date();
    c.to_date = date();
    c.catalogue_cursor = text();
    c.catalogue_complete = pick(2) == 0;
    for (std::size_t i = pick(5); i > 0; --i) c.order.push_back(uuid());
    RecordMap& records = unique_map(c.records);
    // The count is of draws, not entries: a repeated key replaces the earlier record.
    for (std::size_t i = pick(8); i > 0; --i) {
      Record r = record();
      records.insert_or_assign(TextPair{r.kind, r.uuid}, r);
    }
    CellMap& cells = unique_map(c.cells);
    for (std::size_t i = pick(30); i > 0; --i) {
      const std::string habit = uuid(), d = date();
      cells.insert_or_assign(TextPair{habit, d}, cell(habit, d));
    }
    CellMap& periods = unique_map(c.periods);
    for (std::size_t i = pick(6); i > 0; --i) {
      const std::string habit = uuid(), d = date();
      Cell p = cell(habit, d);
      // Overrides the random choice made in cell(), so that the value agrees with its key.
      p.period_start = d;
      periods.insert_or_assign(TextPair{habit, d}, p);
    }
    for (std::size_t i = pick(4); i > 0; --i) c.deleted_habits.insert(uuid());
    for (std::size_t i = pick(4); i > 0; --i) {
      // The entry is created before the inner loop, so a habit with an empty policy set also
      // occurs.
      TextSet& set = c.policy_ids[uuid()];
      for (std::size_t j = pick(3); j > 0; --j) set.insert(uuid());
    }
    if (pick(2)) c.settings_uuid = uuid();
    c.coverage.catalogue_dirty = pick(2) == 0;
    for (std::size_t i = pick(4); i > 0; --i) {
      auto& list = c.coverage.ranges[uuid()];
      // These ranges may be unsorted, overlapping or reversed, unlike the lists
      // coverage_mark_loaded leaves; they serve to be written and read back.
      for (std::size_t j = pick(3); j > 0; --j) list.emplace_back(date(), date());
    }
    for (std::size_t i = pick(4); i > 0; --i) c.coverage.epochs[uuid()] = pick(2) ? UINT64_MAX : pick(1000);
    return c;
  }
  // Gives 0 to n - 1. Zero is caught first because n - 1 would wrap around.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  json::JsonValue tree(int depth) {
    // At depth 0 only the four scalar cases can be drawn, which ends the recursion. Above it, one
    // number in seven gives an array and two give an object.
    switch (depth <= 0 ? pick(4) : pick(7)) {
      case 0: return nullptr;
      case 1: return text();
      case 2: return integer();
      case 3: return pick(2) == 0;
      case 4: {
        json::JsonValue a = json::JsonValue::array();
        for (std::size_t i = pick(4); i > 0; --i) a.push_back(tree(depth - 1));
        return a;
      }
      default: {
        json::JsonValue o = json::JsonValue::object();
        // A name drawn twice overwrites its member, so the tree holds no repeated names.
        for (std::size_t i = pick(4); i > 0; --i) o[text(4)] = tree(depth - 1);
        return o;
      }
    }
  }
  std::mt19937 rng_;
  bool ascii_;
};

}  // namespace daxo_app_shared::wellbeing::store::testing
