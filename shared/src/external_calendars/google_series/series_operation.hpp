// The checkpoint of one "this and following" change of a Google recurring
// series: the whole planned split and how far it has got, stored in secure
// storage under one key per signed-in owner. The executor saves it before
// its first request and after every step Google confirmed; the coordinator
// and the start-up recovery load it to resume, refuse or close the change.
//
// The whole Google bodies a split carries and never changes (the moves and
// the listing's versions) keep the text the first save writes for them, so
// the saves after it copy them instead of writing them again.
//
// Loads and saves are made under `series_split_lock`; nothing here takes a
// lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kSeriesOperationKeyPrefix = "tovracal.google-series.v1.";
inline constexpr std::string_view kChangeOfAnotherAccount = "Google change belongs to another account";
inline constexpr std::string_view kChangeStorageUnavailable = "Google change storage is unavailable";
inline constexpr std::string_view kInvalidSplitCheckpoint = "Invalid Google split checkpoint";
// "A pending Google change could not be read and was set aside. Check the
// series in Google Calendar, then save again."
inline constexpr TextId kChangeSetAside{13, 562};
// Nesting limit of a stored record (the record itself is level one).
inline constexpr std::size_t kSeriesRecordMaxDepth = 128;

// The new series' occurrence an edited occurrence is carried over to, and
// the exact patch sent to it.
struct ExceptionTarget {
  std::string id;
  std::string etag;
  json::StoredJsonValue patch;
  friend bool operator==(const ExceptionTarget&, const ExceptionTarget&) = default;
};

// An individually edited occurrence of the old series carried over to the
// new one.
struct ExceptionMove {
  std::string source_id;
  json::StoredJsonValue original_start;  // a Google start object
  json::StoredJsonValue body;
  std::optional<ExceptionTarget> target;  // none until found
  friend bool operator==(const ExceptionMove&, const ExceptionMove&) = default;
};

// An individually stored occurrence of the old series deleted after the trim.
struct RetiredEvent {
  std::string id;
  std::string etag;
  friend bool operator==(const RetiredEvent&, const RetiredEvent&) = default;
};

struct SeriesSplitOperation {
  std::string request_key;  // 64 lower-case hex digits
  std::string summary;
  std::string original_summary;
  json::JsonValue boundary;  // Google's originalStartTime of the selected occurrence
  bool abandoned = false;
  std::string owner;
  std::string account;
  std::string calendar_id;
  std::string operation_id;  // 32 lower-case hex digits: the successor's Google id
  std::string master_id;
  std::string master_etag;
  std::vector<json::StoredJsonValue> source_versions;
  json::JsonValue trim_patch;
  std::optional<json::JsonValue> successor_body;  // none for a deletion
  std::vector<ExceptionMove> moves;
  std::vector<RetiredEvent> retire;
  bool trimmed = false;
  std::optional<json::JsonValue> successor;  // as Google created it
  std::uint64_t next_exception = 0;
  std::uint64_t next_retirement = 0;
  bool complete = false;
  friend bool operator==(const SeriesSplitOperation&, const SeriesSplitOperation&) = default;
};

// "tovracal.google-series.v1." + owner.
std::string series_operation_key(std::string_view owner);

// The record's one byte form: compact, fields in order, every field present.
std::string series_operation_json(const SeriesSplitOperation& operation);
// Reads a record (an object in any member order, or an array of the values
// in field order); the reader's message with line and column on failure.
daxo::Result<SeriesSplitOperation> series_operation_read(std::string_view text);

// The record belongs to `expected`, and `expected` is still signed in.
daxo::Status series_owner_check(std::string_view record_owner, std::string_view expected);

// Writes the whole record under the owner's key (one atomic replace). A
// record whose text would not read back fails with the reader's error and
// writes nothing.
daxo::Status series_operation_save(std::string_view owner, const SeriesSplitOperation& operation);
// The owner's record, or none. A stored text that cannot be read, or that
// names another owner, is set aside (copied to the side key, the entry
// removed) and this call fails with `kChangeSetAside`; a storage error stays
// an error.
daxo::Result<std::optional<SeriesSplitOperation>> series_operation_load(std::string_view owner);

}  // namespace daxo_app_shared::external_calendars
