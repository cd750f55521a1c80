// The strict reader of wellbeing replies. Every wellbeing operation answers
// with the same layout: p3 nine header texts ("1", generation, receipt, sync
// cursor, server cursor, has-more flag, sync state, server time, metadata
// JSON), p4 record rows of 8 texts, p5 five tables (cells and periods of 16
// texts, results of 6, spans of 5, invalidations of 1), p6 empty. The parse
// is all or nothing: any broken rule gives no response at all.
//
// JSON texts inside the reply (record bodies, goals, span data) are checked
// and kept as their text, trimmed of surrounding white space; a deleted
// record's body is "{}". Every JSON text takes the strict layer's depth
// rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/robj/robj.hpp"

namespace daxo_app_shared::wellbeing {

// The generic wellbeing record (one p4 row).
struct Record {
  std::string kind;
  std::string uuid;
  std::int64_t version = 0;
  // 64 lower-case hexadecimal characters when version > 0, else empty.
  std::string revision;
  bool deleted = false;
  std::string parent_uuid;  // empty: none
  std::string date;         // empty: none
  std::string body = "{}";  // a JSON object's text
  friend bool operator==(const Record&, const Record&) = default;
};

// A habit-by-day or habit-by-period cell.
struct Cell {
  std::string habit_uuid;
  std::string date;
  std::string period_start;
  std::string period_end;
  std::string state;
  std::string value;
  std::string goal = "null";  // any JSON value's text
  std::string unit;
  std::string currency;
  std::uint16_t flags = 0;
  std::optional<double> progress;
  std::int64_t version = 0;
  std::string policy_uuid;
  std::int64_t next_boundary_ms = 0;
  std::string active_timer_uuid;  // empty: no running timer
  std::string answer_kind;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct ObjectRef {
  std::string kind;
  std::string uuid;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

struct Conflict {
  std::string kind;
  std::string uuid;
  std::int64_t version = 0;
  std::string revision;
  bool deleted = false;
  friend bool operator==(const Conflict&, const Conflict&) = default;
};

struct WellbeingMutationResult {
  std::string operation_uuid;
  // "applied", "replayed", "conflict" or "validation".
  std::string result;
  std::string code;
  std::vector<ObjectRef> objects;
  std::vector<Conflict> conflicts;
  std::int64_t value = 0;
  bool done() const noexcept { return result == "applied" || result == "replayed"; }
  friend bool operator==(const WellbeingMutationResult&, const WellbeingMutationResult&) = default;
};

struct WellbeingSpan {
  std::string uuid;
  std::string from_date;
  std::string to_date;
  std::string text;
  std::string data = "null";  // any JSON value's text
  friend bool operator==(const WellbeingSpan&, const WellbeingSpan&) = default;
};

struct EntryRange {
  std::string habit_uuid;
  std::string from_date;
  std::string to_date;
  friend bool operator==(const EntryRange&, const EntryRange&) = default;
};

struct Invalidation {
  std::vector<std::string> sections;
  std::vector<EntryRange> ranges;
  std::vector<std::string> habit_uuids;
  friend bool operator==(const Invalidation&, const Invalidation&) = default;
};

struct SectionMeta {
  bool complete = false;
  std::string next_cursor;
  friend bool operator==(const SectionMeta&, const SectionMeta&) = default;
};

struct WindowPageMeta {
  std::uint64_t index = 0;
  std::string from_date;
  std::string to_date;
  std::vector<std::string> habit_uuids;
  bool complete = false;
  std::string token;
  std::string next_cursor;
  bool unchanged = false;
  friend bool operator==(const WindowPageMeta&, const WindowPageMeta&) = default;
};

struct ResponseMeta {
  std::map<std::string, SectionMeta> sections;
  std::optional<std::string> from_date;
  std::optional<std::string> to_date;
  std::int64_t account_version = 0;
  bool stats_pending = false;
  std::optional<json::JsonValue> capabilities;
  std::optional<std::vector<json::JsonValue>> current_dates;
  std::vector<WindowPageMeta> windows;
  std::optional<bool> reflection_complete;
  std::optional<bool> reset_complete;
  std::optional<json::JsonValue> import_checkpoint;
  friend bool operator==(const ResponseMeta&, const ResponseMeta&) = default;
};

struct WellbeingResponse {
  std::string generation;  // empty when the reply carried none
  std::string receipt;
  std::string sync_cursor;
  // The paged section's next cursor on list replies, the sync cursor on sync
  // replies.
  std::string server_cursor;
  // "current", "pending", "server_behind" or "resync_required".
  std::string sync_state;
  ResponseMeta meta;
  std::vector<Record> records;
  std::vector<Cell> cells;
  std::vector<Cell> periods;
  std::vector<WellbeingMutationResult> results;
  std::vector<WellbeingSpan> spans;
  std::vector<Invalidation> invalidations;
  std::int64_t server_now_ms = 0;
  bool has_more = false;
  friend bool operator==(const WellbeingResponse&, const WellbeingResponse&) = default;
};

// The reply's response, or none when it breaks any rule. Looks at p1 only for
// "Success" (which requires a generation).
std::optional<WellbeingResponse> parse_wellbeing_response(const RObj& reply);

std::optional<ResponseMeta> wellbeing_parse_response_meta(std::string_view text);
std::optional<Cell> parse_cell_row(const RObj::Row& row);
std::optional<std::vector<ObjectRef>> parse_object_ref_list(std::string_view text);
std::optional<std::vector<Conflict>> parse_conflict_list(std::string_view text);
std::optional<Invalidation> parse_invalidation(std::string_view text);

// Exactly 10 bytes "YYYY-MM-DD" that read as a supported date and are written
// back identically (the 30th of February, a one-digit month and a trailing
// blank are not).
bool is_canonical_date(std::string_view text) noexcept;
// The same predicate under the name the affirmation and habit rules use.
inline bool is_canonical_iso_date(std::string_view text) noexcept { return is_canonical_date(text); }
bool is_six_digit_code(std::string_view text) noexcept;
// Optional "+" or "-", then one or more ASCII digits, within 64 bits.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;

}  // namespace daxo_app_shared::wellbeing
