/*
 * Turns a split record into compact JSON and back, and keeps that text in secure storage under a
 * key built from the owner. Writers append member by member to one buffer; readers walk a field
 * table and use the position in it to pick the destination. Because a record may also arrive as a
 * bare array of values, the writers, the tables and the switch cases have to keep one common
 * member order. A save checks the text it wrote before storing it, and a load checks the signed-in
 * owner before it touches storage and sets aside an entry it cannot use.
 */
#include "external_calendars/google_series/series_operation.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "external_calendars/google_event_write.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

namespace ns = daxo::quorrel_app::native_services;
using json::FieldSpec;
using json::FieldType;
using json::JsonReader;
using json::JsonTextBuffer;
using json::JsonValue;
using json::NullRule;
using json::StoredJsonValue;
using json::TokenKind;

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// The largest save buffer a thread keeps for its next save.
constexpr std::size_t kKeptRecordBuffer = std::size_t{4} << 20;

// ----- writing ---------------------------------------------------------------

// Member names are plain ASCII: written as they are, with their quotation
// marks, colon and (except for the first member) the comma before them, in
// one step of a known length.
template <std::size_t N>
void key(JsonTextBuffer& out, const char (&name)[N], bool first = false) {
  // N includes the literal's closing zero, so the name has N - 1 characters and two quotes plus a
  // colon bring it to N + 2; the comma adds one more. For "id", N is 3: five bytes as the first
  // member, six as a later one.
  const std::size_t count = N + (first ? 2 : 3);
  char* to = out.room(count);
  // Stepping past the comma here lets the offsets below be the same for first and later members.
  if (!first) *to++ = ',';
  to[0] = '"';
  std::memcpy(to + 1, name, N - 1);
  to[N] = '"';
  to[N + 1] = ':';
  out.commit(count);
}
template <std::size_t N>
void text(JsonTextBuffer& out, const char (&name)[N], std::string_view value, bool first = false) {
  // Only the name skips escaping; the value goes through the JSON string writer because it can
  // hold quotes or control characters.
  key(out, name, first);
  json::write_json_string(out, value);
}
template <std::size_t N, class Value>
void value(JsonTextBuffer& out, const char (&name)[N], const Value& v) {
  key(out, name);
  json::write_json_value(out, v);
}
template <std::size_t N>
void optional_value(JsonTextBuffer& out, const char (&name)[N], const std::optional<JsonValue>& v) {
  // An absent value still gets its member, written as null, so the positions of the members after
  // it never shift. A present value that is itself JSON null is written the same way and comes
  // back from read_optional as absent.
  key(out, name);
  if (v) {
    json::write_json_value(out, *v);
  } else {
    out.append("null", 4);
  }
}
template <std::size_t N>
void flag(JsonTextBuffer& out, const char (&name)[N], bool v) {
  key(out, name);
  json::write_json_bool(out, v);
}

// A member holding an array: each item written by `write`, commas between.
template <std::size_t N, class Items, class Write>
void array(JsonTextBuffer& out, const char (&name)[N], const Items& items, Write write) {
  // The writer callback receives only the item, so it has to append to this same buffer through
  // its own capture. No items give an empty pair of brackets.
  key(out, name);
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(item);
  }
  out.push_back(']');
}

// Member order follows kMoveFields, and inside the target kTargetFields. A move whose target has
// not been found yet carries null there, which read_target turns back into an empty optional.
void write_move(JsonTextBuffer& out, const ExceptionMove& move) {
  out.push_back('{');
  text(out, "source_id", move.source_id, true);
  value(out, "original_start", move.original_start);
  value(out, "body", move.body);
  key(out, "target");
  if (move.target) {
    out.push_back('{');
    text(out, "id", move.target->id, true);
    text(out, "etag", move.target->etag);
    value(out, "patch", move.target->patch);
    out.push_back('}');
  } else {
    out.append("null", 4);
  }
  out.push_back('}');
}

// Writes the members in the order of kOperationFields, which is also the case order in
// read_operation. A new member has to be added in all three places at the same position, and the
// element count in the reader's message changes with it.
void write_operation(JsonTextBuffer& out, const SeriesSplitOperation& op) {
  out.push_back('{');
  text(out, "request_key", op.request_key, true);
  text(out, "summary", op.summary);
  text(out, "original_summary", op.original_summary);
  value(out, "boundary", op.boundary);
  flag(out, "abandoned", op.abandoned);
  text(out, "owner", op.owner);
  text(out, "account", op.account);
  text(out, "calendar_id", op.calendar_id);
  text(out, "operation_id", op.operation_id);
  text(out, "master_id", op.master_id);
  text(out, "master_etag", op.master_etag);
  array(out, "source_versions", op.source_versions,
        [&](const StoredJsonValue& v) { json::write_json_value(out, v); });
  value(out, "trim_patch", op.trim_patch);
  optional_value(out, "successor_body", op.successor_body);
  array(out, "moves", op.moves, [&](const ExceptionMove& move) { write_move(out, move); });
  array(out, "retire", op.retire, [&](const auto& retired) {
    out.push_back('{');
    text(out, "id", retired.id, true);
    text(out, "etag", retired.etag);
    out.push_back('}');
  });
  flag(out, "trimmed", op.trimmed);
  optional_value(out, "successor", op.successor);
  // The two counters hold the executor's progress through the moves and retirements, so they are
  // stored with the lists they belong to.
  key(out, "next_exception");
  json::write_json_u64(out, op.next_exception);
  key(out, "next_retirement");
  json::write_json_u64(out, op.next_retirement);
  flag(out, "complete", op.complete);
  out.push_back('}');
}

// ----- reading ---------------------------------------------------------------

// A record given as an array must hold exactly its fields' values; the
// count is taken on a copy of the reader before the values are read.
daxo::Status read_record(JsonReader& reader, std::span<const FieldSpec> fields, std::string_view expected,
                         const std::function<daxo::Status(std::size_t)>& on_field) {
  if (reader.peek() == TokenKind::Array) {
    // Copying the reader lets the count run to the end of the array while the real reader still
    // stands at its start, ready for the values to be read.
    JsonReader probe = reader;
    if (auto st = probe.begin_array(); !st) return st;
    std::size_t count = 0;
    while (true) {
      auto more = probe.has_next_element();
      if (!more) return more.error();
      if (!*more) break;
      if (auto st = probe.skip_value(); !st) return st;
      ++count;
    }
    // The count is compared with the whole table, so in array form even a member whose flag is
    // false needs its place, as null if it has no value. A target given as two values fails with
    // "invalid length 2, expected struct ExceptionTarget with 3 elements". The object form is not
    // counted here.
    if (count != fields.size())
      return reader.error_here("invalid length " + std::to_string(count) + ", expected " + std::string(expected));
  }
  return json::read_object_or_array_fields(reader, fields, on_field);
}

daxo::Status read_text(JsonReader& reader, std::string& out) { return reader.read_string(out); }
daxo::Status read_flag(JsonReader& reader, bool& out) {
  auto v = reader.read_bool();
  if (!v) return v.error();
  out = *v;
  return daxo::ok_status();
}
// Serves both plain and stored JSON members; the destination is assigned only after the whole
// value has parsed.
template <class Value>
daxo::Status read_any(JsonReader& reader, Value& out) {
  auto v = json::read_json_value(reader);
  if (!v) return v.error();
  out = std::move(v).value();
  return daxo::ok_status();
}
// Null means absent.
daxo::Status read_optional(JsonReader& reader, std::optional<JsonValue>& out) {
  // The null has to be consumed as well as recognised, since peeking leaves the reader standing in
  // front of it.
  if (reader.peek() == TokenKind::Null) {
    out.reset();
    return reader.read_null();
  }
  // Parsing into a local first means a failed read leaves the caller's optional as it was.
  JsonValue v;
  if (auto st = read_any(reader, v); !st) return st;
  out = std::move(v);
  return daxo::ok_status();
}
daxo::Status read_counter(JsonReader& reader, std::uint64_t& out) {
  auto v = reader.read_u64();
  if (!v) return v.error();
  out = *v;
  return daxo::ok_status();
}

// The index handed to the callback is the position in this table, so the switch in read_target
// depends on this order.
constexpr std::array<FieldSpec, 3> kTargetFields{{
    {"id", true, FieldType::String},
    {"etag", true, FieldType::String},
    {"patch", true, FieldType::Any},
}};
daxo::Status read_target(JsonReader& reader, std::optional<ExceptionTarget>& out) {
  if (reader.peek() == TokenKind::Null) {
    out.reset();
    return reader.read_null();
  }
  // The target is assembled here and moved out only when all its members were read, so a half-read
  // target never appears in a move.
  ExceptionTarget t;
  auto st = read_record(reader, kTargetFields, "struct ExceptionTarget with 3 elements", [&](std::size_t i) {
    switch (i) {
      case 0: return read_text(reader, t.id);
      case 1: return read_text(reader, t.etag);
      default: return read_any(reader, t.patch);
    }
  });
  if (!st) return st;
  out = std::move(t);
  return daxo::ok_status();
}

constexpr std::array<FieldSpec, 4> kMoveFields{{
    {"source_id", true, FieldType::String},
    {"original_start", true, FieldType::Any},
    {"body", true, FieldType::Any},
    {"target", false, FieldType::Any},
}};
// Fills the move in place, so a failure can leave it partly filled. That does no harm in a record
// read, because series_operation_read drops the whole operation on an error.
daxo::Status read_move(JsonReader& reader, ExceptionMove& m) {
  return read_record(reader, kMoveFields, "struct ExceptionMove with 4 elements", [&](std::size_t i) {
    switch (i) {
      case 0: return read_text(reader, m.source_id);
      case 1: return read_any(reader, m.original_start);
      case 2: return read_any(reader, m.body);
      default: return read_target(reader, m.target);
    }
  });
}

constexpr std::array<FieldSpec, 2> kRetiredFields{{
    {"id", true, FieldType::String},
    {"etag", true, FieldType::String},
}};
daxo::Status read_retired(JsonReader& reader, RetiredEvent& r) {
  return read_record(reader, kRetiredFields, "struct RetiredEvent with 2 elements", [&](std::size_t i) {
    return i == 0 ? read_text(reader, r.id) : read_text(reader, r.etag);
  });
}

// The position of each entry is the case number in read_operation, and the order is that of
// write_operation. The members that may be null, successor_body and successor, are listed as Any
// and read by read_optional, which tells null from a value.
constexpr std::array<FieldSpec, 21> kOperationFields{{
    {"request_key", true, FieldType::String},
    {"summary", true, FieldType::String},
    {"original_summary", false, FieldType::String},
    {"boundary", true, FieldType::Any},
    {"abandoned", true, FieldType::Bool},
    {"owner", true, FieldType::String},
    {"account", true, FieldType::String},
    {"calendar_id", true, FieldType::String},
    {"operation_id", true, FieldType::String},
    {"master_id", true, FieldType::String},
    {"master_etag", true, FieldType::String},
    {"source_versions", true, FieldType::Array},
    {"trim_patch", true, FieldType::Any},
    {"successor_body", false, FieldType::Any},
    {"moves", true, FieldType::Array},
    {"retire", true, FieldType::Array},
    {"trimmed", true, FieldType::Bool},
    {"successor", false, FieldType::Any},
    {"next_exception", true, FieldType::Integer},
    {"next_retirement", true, FieldType::Integer},
    {"complete", true, FieldType::Bool},
}};

daxo::Status read_operation(JsonReader& reader, SeriesSplitOperation& op) {
  return read_record(reader, kOperationFields, "struct Operation with 21 elements", [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0: return read_text(reader, op.request_key);
      case 1: return read_text(reader, op.summary);
      case 2: return read_text(reader, op.original_summary);
      case 3: return read_any(reader, op.boundary);
      case 4: return read_flag(reader, op.abandoned);
      case 5: return read_text(reader, op.owner);
      case 6: return read_text(reader, op.account);
      case 7: return read_text(reader, op.calendar_id);
      case 8: return read_text(reader, op.operation_id);
      case 9: return read_text(reader, op.master_id);
      case 10: return read_text(reader, op.master_etag);
      // The template argument has to be spelled out: read_any is a template, and its bare name
      // would give read_array no single function to call.
      case 11: return json::read_array(reader, op.source_versions, read_any<StoredJsonValue>);
      case 12: return read_any(reader, op.trim_patch);
      case 13: return read_optional(reader, op.successor_body);
      case 14: return json::read_array(reader, op.moves, read_move);
      case 15: return json::read_array(reader, op.retire, read_retired);
      case 16: return read_flag(reader, op.trimmed);
      case 17: return read_optional(reader, op.successor);
      case 18: return read_counter(reader, op.next_exception);
      case 19: return read_counter(reader, op.next_retirement);
      default: return read_flag(reader, op.complete);
    }
  });
}

}  // namespace

// The owner is appended unchanged, so a save and a later load meet at the same entry only when
// both pass exactly the same owner text.
std::string series_operation_key(std::string_view owner) {
  std::string key_text(kSeriesOperationKeyPrefix);
  key_text += owner;
  return key_text;
}

std::string series_operation_json(const SeriesSplitOperation& op) {
  // A buffer of its own for each call, unlike the kept one in series_operation_save; the returned
  // string is a copy that outlives it.
  JsonTextBuffer out;
  write_operation(out, op);
  return std::string(out.text());
}

daxo::Result<SeriesSplitOperation> series_operation_read(std::string_view text_in) {
  // The same depth limit is used for the check before a save, so a text that passed that check is
  // not refused here for its nesting.
  JsonReader reader(text_in, kSeriesRecordMaxDepth);
  SeriesSplitOperation op;
  if (auto st = read_operation(reader, op); !st) return st.error();
  // Text after a complete record makes the whole read fail, so two records run together are not
  // taken for the first one.
  if (auto st = reader.expect_end(); !st) return st.error();
  return op;
}

// The two refusals differ on purpose of the caller's message: a record of another owner is
// reported before the signed-in account is looked up at all. series_operation_load passes its
// owner on both sides, which leaves only the question whether that owner is still signed in.
daxo::Status series_owner_check(std::string_view record_owner, std::string_view expected) {
  if (record_owner != expected) return err(kChangeOfAnotherAccount);
  auto signed_in = connected_calendars_owner();
  if (!signed_in) return signed_in.error();
  if (*signed_in != expected) return err(kAccountChangedBeforeSaving);
  return daxo::ok_status();
}

daxo::Status series_operation_save(std::string_view owner, const SeriesSplitOperation& operation) {
  // Compares the record with the key it would be stored under. Who is signed in is not asked here;
  // series_owner_check answers that.
  if (operation.owner != owner) return err(kChangeOfAnotherAccount);
  auto services = native_services();
  if (!services || !services->secure_storage) return err(kChangeStorageUnavailable);
  // One buffer per thread, kept between saves: the executor saves the whole
  // record after every step, and a kept buffer costs no allocation and no
  // fresh pages. It is let go after the last save of a split (a complete
  // record) and after one past kKeptRecordBuffer.
  thread_local JsonTextBuffer record;
  // The buffer still holds the last record this thread saved, whether or not that save succeeded,
  // so it is emptied before writing.
  record.clear();
  write_operation(record, operation);
  // Run on the spot as a lambda so that each return inside it, a failed check included, still
  // passes the release of the buffer below.
  auto saved = [&]() -> daxo::Status {
    // A record is only worth storing when a later load can read it again: the
    // writer gives every field its type, so what could fail is the strict
    // reader's syntax and nesting (a Google body nested past the limit).
    JsonReader again(record.text(), kSeriesRecordMaxDepth);
    if (auto st = again.skip_value(); !st) return st.error();
    if (auto st = again.expect_end(); !st) return st.error();
    return services->secure_storage->write(series_operation_key(owner), record.text());
  }();
  // Comes after the storage write, which reads from this buffer. The limit is 4,194,304 bytes: a
  // buffer that grew to five million bytes is released even in the middle of a split, while a
  // smaller one stays until a complete record has been handled.
  if (operation.complete || record.capacity() > kKeptRecordBuffer) record.release();
  return saved;
}

daxo::Result<std::optional<SeriesSplitOperation>> series_operation_load(std::string_view owner) {
  // Checked before storage is opened, so an owner who is no longer signed in gets an error and the
  // stored entry is neither read nor set aside.
  if (auto st = series_owner_check(owner, owner); !st) return st.error();
  auto services = native_services();
  if (!services || !services->secure_storage) return err(kChangeStorageUnavailable);
  const std::string storage_key = series_operation_key(owner);
  auto stored = services->secure_storage->read(storage_key);
  // Two levels of result: an error means the storage failed and the entry is left alone, while an
  // empty optional means the owner has no record, which is a success.
  if (!stored) return stored.error();
  if (!*stored) return std::optional<SeriesSplitOperation>();
  auto op = series_operation_read(**stored);
  if (op && op->owner == owner) return std::optional<SeriesSplitOperation>(std::move(op).value());
  // An unreadable record (or one naming another owner under this owner's
  // key) would refuse every later split and recovery of this owner: it is
  // kept under the side key and removed.
  if (auto aside = ns::set_aside_unreadable_record(*services->secure_storage, storage_key, **stored); !aside)
    return aside.error();
  // The call still fails once so that the user hears of the lost record; with the entry removed,
  // the next load finds none and a new split can start.
  return err(ui_text(kChangeSetAside));
}

}  // namespace daxo_app_shared::external_calendars
