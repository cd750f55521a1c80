// RObj: the envelope of every request to and reply from the identity,
// calendar and notification services, and its exact JSON form.
//
// Writing gives one compact JSON object with the ten members in field order
// (the optional Token, UserId and Email only when present). Reading accepts the
// object form (unknown keys skipped, duplicates rejected) and the array form
// (fields by position, at most ten), `null` as a field's default, and nesting
// up to 127 levels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared {

struct RObj {
  using Row = std::vector<std::string>;
  using Table = std::vector<Row>;

  // Operation name with its service prefix; in a reply, the operation answered.
  std::string req;
  // In a reply: the outcome, "Success" or "Fail".
  std::string p1;
  // In a reply whose p1 is "Fail": the failure code.
  std::string p2;
  std::vector<std::string> p3;
  std::vector<Row> p4;
  std::vector<Table> p5;
  std::vector<RObj> p6;
  std::optional<std::string> token;
  std::optional<std::string> user_id;
  std::optional<std::string> email;

  friend bool operator==(const RObj&, const RObj&) = default;
};

// Initial capacity of a request body buffer.
inline constexpr std::size_t kRObjBufferCapacity = 128;

// Appends the envelope's JSON text to `out`. Fails only if a text cannot be
// written ("failed to encode RObj to JSON" over the cause); with the escapes
// used here every byte string can be, so this path is defensive.
daxo::Status robj_encode(const RObj& envelope, std::string& out);
// A fresh buffer (128 bytes reserved) holding the envelope's JSON text.
daxo::Result<std::string> robj_encode_to_string(const RObj& envelope);

// Reads one envelope from a reply body: the envelope, then only white space.
// Every failure reads "failed to decode RObj from JSON" over the reader's
// message; no partial envelope is returned.
daxo::Result<RObj> robj_decode(std::string_view body);

// Reads one envelope (object or array form, nested envelopes included) at the
// reader's position, for records that hold an envelope inside a larger JSON
// text. The caller reports the failure in its own terms.
daxo::Status robj_read(json::JsonReader& reader, RObj& out);

// An optional envelope inside a larger record: `null` for none.
daxo::Status robj_write_optional(const std::optional<RObj>& envelope, std::string& out);
daxo::Status robj_read_optional(json::JsonReader& reader, std::optional<RObj>& out);

}  // namespace daxo_app_shared
