// Strict JSON: the one reader and writer layer that every stored record and
// every service envelope goes through.
//
// The reader is a pull reader over UTF-8 text: a record decoder asks for the
// value it expects next and fills its fields straight from the text, so no
// document tree is built for records. It accepts RFC 8259 JSON only (no
// comments, no trailing commas, no leading zeros, no bare control characters
// in strings, no invalid UTF-8, no lone surrogate escapes), limits nesting, and
// reports every failure with the line and column (both from 1, columns counted
// in bytes) where it was found. Per-record rules (object only or object or
// array, defaulted or required fields, duplicate keys) are parameters of the
// helpers below.
//
// The writer appends compact JSON straight to a byte buffer with a fixed set of
// escapes, so every record has one exact byte form.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorrel_base/error.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::json {

// Depth limit of the readers: the outermost value is level one, and an array
// or object that would open the level after `max_depth` fails.
inline constexpr std::size_t kDefaultMaxDepth = 127;
// The largest limit a reader can be given; larger requests are clamped.
inline constexpr std::size_t kMaxSupportedDepth = 1024;

// Invalid: the next byte cannot start a JSON value.
enum class TokenKind { Object, Array, String, Number, True, False, Null, End, Invalid };

// The JSON type name of a token kind ("object", "string", ...), for messages.
std::string_view token_kind_name(TokenKind kind) noexcept;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text, std::size_t max_depth = kDefaultMaxDepth) noexcept;

  // The kind of the next value, after skipping white space (space, tab, line
  // feed and carriage return only). End means the text is used up.
  TokenKind peek();

  // Containers. begin_* consumes the opening bracket (checking the depth
  // limit); next_key / has_next_element consume the separators and return false
  // at the closing bracket, which they consume too.
  daxo::Status begin_object();
  // Reads the next member key into `key`; false at "}".
  daxo::Result<bool> next_key(std::string& key);
  daxo::Status begin_array();
  daxo::Result<bool> has_next_element();

  daxo::Status read_string(std::string& out);
  daxo::Result<bool> read_bool();
  daxo::Status read_null();
  // Exact integers: a number with a fraction or an exponent, or one that does
  // not fit the type, fails instead of being rounded.
  daxo::Result<std::int64_t> read_i64();
  daxo::Result<std::uint64_t> read_u64();
  // Any JSON number as a double (finite; an out-of-range literal fails).
  daxo::Result<double> read_double();
  // The text of the next number, syntax-checked but not converted.
  daxo::Result<std::string_view> read_number_text();
  // Skips one value of any shape, still checking its syntax and depth.
  daxo::Status skip_value();
  // After the top-level value: only white space may follow.
  daxo::Status expect_end();

  // An error "<message> at line L column C" at the current position.
  daxo::Error error_here(std::string_view message) const;
  // An error for a value of the wrong JSON type: "invalid type: <found>,
  // expected <expected> at line L column C".
  daxo::Error type_error(std::string_view expected);

  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return pos_ - line_start_ + 1; }

 private:
  void skip_ws() noexcept;
  daxo::Status expect_literal(std::string_view word);
  daxo::Status push_level();
  // skip_value's one pass over the bytes, with the same rules but no
  // messages: true with the value consumed, false with the reader unchanged
  // when the value breaks any rule.
  bool scan_value() noexcept;
  // skip_value one step at a time, reporting the first fault.
  daxo::Status skip_value_reporting();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  // Per open container level: set while no member or element has been read.
  std::bitset<kMaxSupportedDepth + 1> at_first_;
};

// The JSON type a field's value must have. Any: the field's reader decides.
// Integer: a number token (the reader checks it is whole and fits).
enum class FieldType : std::uint8_t { Any, String, Bool, Integer, Number, Object, Array };

// What a JSON null in a field means. Refuse: a null is a wrong type (unless
// the type is Any, when the reader sees it). AsDefault: the null is consumed,
// the field counts as given and keeps the value it had before reading (its
// default).
enum class NullRule : std::uint8_t { Refuse, AsDefault };

// One field of a record read from a JSON object: a field table is an array
// of these in declared order (the array form's order). The readers check
// `type` and apply `null_rule` before they call the field's reader, so a
// field's reader only runs on a value of its type. A field's default is the
// value it holds before reading; it stays when the field is absent.
struct FieldSpec {
  std::string_view key;
  bool required = false;
  FieldType type = FieldType::Any;
  NullRule null_rule = NullRule::Refuse;
};

// Reads an object whose keys are compared exactly (with case) against
// `fields`. For a known key `on_field(index)` must read its value; an unknown
// key's value is skipped whatever its shape. A known key given twice fails
// with "duplicate field `key`"; a required key that never occurs fails with
// "missing field `key`". At most 64 fields.
daxo::Status read_object_fields(JsonReader& reader, std::span<const FieldSpec> fields,
                                const std::function<daxo::Status(std::size_t)>& on_field);

// The same record read from an object (as above) or from an array holding the
// fields' values in field order; a shorter array leaves the later fields to
// their defaults (a required field must still be present), a longer one fails.
daxo::Status read_object_or_array_fields(JsonReader& reader, std::span<const FieldSpec> fields,
                                         const std::function<daxo::Status(std::size_t)>& on_field);

// Reads an array into `out` (cleared first), each element through
// `element(reader, value)`, which must read exactly one value.
template <class T, class ReadElement>
daxo::Status read_array(JsonReader& reader, std::vector<T>& out, ReadElement element) {
  out.clear();
  if (auto st = reader.begin_array(); !st) return st;
  while (true) {
    auto more = reader.has_next_element();
    DAXO_TRY_STATUS(more);
    if (!*more) return daxo::ok_status();
    T value{};
    if (auto st = element(reader, value); !st) return st;
    out.push_back(std::move(value));
  }
}

// One integer or boolean into `out` (unchanged on failure): the element and
// member readers of records.
inline daxo::Status read_i64_into(JsonReader& reader, std::int64_t& out) {
  auto value = reader.read_i64();
  DAXO_TRY_STATUS(value);
  out = *value;
  return daxo::ok_status();
}
inline daxo::Status read_bool_into(JsonReader& reader, bool& out) {
  auto value = reader.read_bool();
  DAXO_TRY_STATUS(value);
  out = *value;
  return daxo::ok_status();
}

// A byte buffer that JSON text is written into, meant to be kept between
// texts: once it has grown to the largest text written, writing allocates
// nothing. The writer functions below take it as they take a std::string and
// give the same bytes.
class JsonTextBuffer {
 public:
  std::string_view text() const noexcept { return {data_.get(), size_}; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { size_ = 0; }
  // Lets the memory go (for a buffer kept after an unusually large text).
  void release() noexcept;

  void push_back(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void append(const char* bytes, std::size_t count) {
    if (count == 0) return;
    std::memcpy(room(count), bytes, count);
    size_ += count;
  }
  // Room for `count` more bytes: up to `count` bytes may be written from the
  // returned pointer, then `commit` adds the ones written to the text.
  char* room(std::size_t count) {
    if (capacity_ - size_ < count) grow(count);
    return data_.get() + size_;
  }
  void commit(std::size_t count) noexcept { size_ += count; }

 private:
  void grow(std::size_t more);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends `text` as a JSON string: quotation mark and backslash escaped, the
// short escapes \b \t \n \f \r, every other character below U+0020 as \u00XX
// in lower-case hex; everything else (solidus, U+007F, non-ASCII UTF-8) as it
// is.
void write_json_string(std::string& out, std::string_view text);
void write_json_string(JsonTextBuffer& out, std::string_view text);
inline void write_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void write_json_bool(JsonTextBuffer& out, bool value) {
  if (value) {
    out.append("true", 4);
  } else {
    out.append("false", 5);
  }
}
void write_json_i64(std::string& out, std::int64_t value);
void write_json_i64(JsonTextBuffer& out, std::int64_t value);
void write_json_u64(std::string& out, std::uint64_t value);
void write_json_u64(JsonTextBuffer& out, std::uint64_t value);

// A JSON value read as a tree, for payloads whose shape is not one record
// (push envelopes, change keys). Object members are kept sorted by key, so a
// lookup stays cheap however many members a hostile payload holds.
using JsonValue = nlohmann::json;

// What a key given twice in one object of a tree means: a failure, or the
// later value replacing the earlier one.
enum class DuplicateKeys : std::uint8_t { Fail, KeepLast };

// Reads one value into a tree with the same strictness as the record readers:
// duplicate keys fail (unless `duplicates` keeps the last), integers stay
// exact (an integer literal beyond 64 bits fails), and nesting is limited.
daxo::Result<JsonValue> read_json_value(JsonReader& reader, DuplicateKeys duplicates = DuplicateKeys::Fail);
// A whole text: one value and nothing but white space after it.
daxo::Result<JsonValue> parse_json_value(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);
// Compact text of a tree with the writer's escapes; object members in key order.
void write_json_value(std::string& out, const JsonValue& value);
void write_json_value(JsonTextBuffer& out, const JsonValue& value);

// A tree that keeps its text as write_json_value writes it, for a value that
// a record writes again and again unchanged (a stored record is saved whole
// after every step): the text is written on the first call of text() and
// kept, so a later write is a copy. The tree is only read through it; a new
// value is given whole, which lets the kept text go. text() may be called
// from several threads at once (one text is kept, the same bytes either
// way). Equal when the trees are equal.
class StoredJsonValue {
 public:
  StoredJsonValue() = default;
  StoredJsonValue(JsonValue value) noexcept : value_(std::move(value)) {}  // NOLINT: given where a tree is
  StoredJsonValue(const StoredJsonValue& other);
  StoredJsonValue(StoredJsonValue&& other) noexcept;
  StoredJsonValue& operator=(const StoredJsonValue& other);
  StoredJsonValue& operator=(StoredJsonValue&& other) noexcept;
  StoredJsonValue& operator=(JsonValue value) noexcept;
  ~StoredJsonValue();

  const JsonValue& value() const noexcept { return value_; }
  operator const JsonValue&() const noexcept { return value_; }  // NOLINT: read where a tree is
  const JsonValue* operator->() const noexcept { return &value_; }
  // The compact text of the tree: the bytes write_json_value gives.
  std::string_view text() const;

  friend bool operator==(const StoredJsonValue& a, const StoredJsonValue& b) { return a.value_ == b.value_; }
  friend bool operator==(const StoredJsonValue& a, const JsonValue& b) { return a.value_ == b; }

 private:
  JsonValue value_;
  // Set once, by the first text(); owned.
  mutable std::atomic<const std::string*> text_{nullptr};
};

// Writes a stored value: its kept text.
inline void write_json_value(JsonTextBuffer& out, const StoredJsonValue& value) {
  const std::string_view text = value.text();
  out.append(text.data(), text.size());
}

}  // namespace daxo_app_shared::json
