/*
 * Converts RObj to and from JSON text with two sets of small recursive functions. Writing appends
 * to one string owned by the caller, from write_envelope down through the list writers, and comes
 * back to write_envelope for the envelopes in p6. Reading goes through robj_read, which turns a
 * member name or an array position into an index of kFields and hands it to read_field; p6 leads
 * back to robj_read. The functions share no mutable state: the reader's position and the output
 * object carry all progress.
 */
#include "core/robj/robj.hpp"
#include "quorrel_base/try.hpp"

#include <array>
#include <utility>

namespace daxo_app_shared {

namespace {

using json::FieldSpec;
using json::JsonReader;
using json::TokenKind;

// The order is a contract: an entry's index is both its case number in read_field and its place in
// the array form. Moving or inserting an entry means changing that switch too, and the size is the
// limit on array elements.
constexpr std::array<FieldSpec, 10> kFields = {{
    {"req"},
    {"p1"},
    {"p2"},
    {"p3"},
    {"p4"},
    {"p5"},
    {"p6"},
    {"Token"},
    {"UserId"},
    {"Email"},
}};

// Callers pass the same `first` flag for every member of one object. The first key clears it and
// gets no comma; later keys get one, whichever optional members are left out.
void write_member_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  json::write_json_string(out, key);
  out.push_back(':');
}

void write_string_list(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.push_back(',');
    json::write_json_string(out, list[i]);
  }
  out.push_back(']');
}

void write_table(std::string& out, const RObj::Table& table) {
  out.push_back('[');
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_string_list(out, table[i]);
  }
  out.push_back(']');
}

void write_envelope(std::string& out, const RObj& envelope) {
  out.push_back('{');
  bool first = true;
  write_member_key(out, "req", first);
  json::write_json_string(out, envelope.req);
  write_member_key(out, "p1", first);
  json::write_json_string(out, envelope.p1);
  write_member_key(out, "p2", first);
  json::write_json_string(out, envelope.p2);
  write_member_key(out, "p3", first);
  write_string_list(out, envelope.p3);
  write_member_key(out, "p4", first);
  write_table(out, envelope.p4);
  write_member_key(out, "p5", first);
  out.push_back('[');
  for (std::size_t i = 0; i < envelope.p5.size(); ++i) {
    if (i != 0) out.push_back(',');
    // One element of p5 has the same type as the whole of p4, so write_table serves both.
    write_table(out, envelope.p5[i]);
  }
  out.push_back(']');
  write_member_key(out, "p6", first);
  out.push_back('[');
  for (std::size_t i = 0; i < envelope.p6.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_envelope(out, envelope.p6[i]);
  }
  out.push_back(']');
  // Presence decides, not content: a token holding "" is still written as an empty text.
  if (envelope.token) {
    write_member_key(out, "Token", first);
    json::write_json_string(out, *envelope.token);
  }
  if (envelope.user_id) {
    write_member_key(out, "UserId", first);
    json::write_json_string(out, *envelope.user_id);
  }
  if (envelope.email) {
    write_member_key(out, "Email", first);
    json::write_json_string(out, *envelope.email);
  }
  out.push_back('}');
}

// `null` gives the default; otherwise the value must have the field's shape.
// Returns true when the value was null (and consumed).
daxo::Result<bool> take_null(JsonReader& reader) {
  // On false the value is still unread, so the caller goes on to parse it with the reader for its
  // own type.
  if (reader.peek() != TokenKind::Null) return false;
  if (auto st = reader.read_null(); !st) return st.error();
  return true;
}

daxo::Status read_text_field(JsonReader& reader, std::string& out) {
  auto was_null = take_null(reader);
  DAXO_TRY_STATUS(was_null);
  if (*was_null) {
    out.clear();
    return daxo::ok_status();
  }
  return reader.read_string(out);
}

daxo::Status read_optional_text_field(JsonReader& reader, std::optional<std::string>& out) {
  auto was_null = take_null(reader);
  DAXO_TRY_STATUS(was_null);
  if (*was_null) {
    out.reset();
    return daxo::ok_status();
  }
  // Read into a local first, so a failed read leaves `out` as it was. An empty text ends as a
  // present "", unlike null, which ends as nullopt.
  std::string text;
  if (auto st = reader.read_string(text); !st) return st;
  out = std::move(text);
  return daxo::ok_status();
}


// There is no null branch at element level: "p3":null gives an empty list, but "p3":["a",null]
// fails.
daxo::Status read_string_element(JsonReader& reader, std::string& out) { return reader.read_string(out); }

daxo::Status read_row(JsonReader& reader, RObj::Row& out) {
  return read_array(reader, out, read_string_element);
}

daxo::Status read_table(JsonReader& reader, RObj::Table& out) { return read_array(reader, out, read_row); }

template <class T, class ReadElement>
daxo::Status read_list_field(JsonReader& reader, std::vector<T>& out, ReadElement element) {
  auto was_null = take_null(reader);
  DAXO_TRY_STATUS(was_null);
  if (*was_null) {
    out.clear();
    return daxo::ok_status();
  }
  return read_array(reader, out, element);
}

// `index` must be below 10, because anything past 8 falls to the default case and is read as the
// email.
daxo::Status read_field(JsonReader& reader, RObj& out, std::size_t index) {
  switch (index) {
    case 0:
      return read_text_field(reader, out.req);
    case 1:
      return read_text_field(reader, out.p1);
    case 2:
      return read_text_field(reader, out.p2);
    case 3:
      return read_list_field(reader, out.p3, read_string_element);
    case 4:
      return read_list_field(reader, out.p4, read_row);
    case 5:
      return read_list_field(reader, out.p5, read_table);
    case 6:
      // With robj_read as the element reader, each nested envelope may use the object or the array
      // form on its own, and a null element is a type error.
      return read_list_field(reader, out.p6, robj_read);
    case 7:
      return read_optional_text_field(reader, out.token);
    case 8:
      return read_optional_text_field(reader, out.user_id);
    default:
      return read_optional_text_field(reader, out.email);
  }
}

}  // namespace

daxo::Status robj_read(JsonReader& reader, RObj& out) {
  // Starting from defaults keeps values of an earlier use of `out` from surviving where the text
  // omits a field. After a failure `out` may hold the fields read so far.
  out = RObj{};
  TokenKind kind = reader.peek();
  if (kind == TokenKind::Object) {
    return json::read_object_fields(reader, kFields,
                                    [&](std::size_t index) { return read_field(reader, out, index); });
  }
  if (kind == TokenKind::Array) {
    if (auto st = reader.begin_array(); !st) return st;
    std::size_t index = 0;
    while (true) {
      auto more = reader.has_next_element();
      DAXO_TRY_STATUS(more);
      if (!*more) return daxo::ok_status();
      // Checked once an element is known to exist but before it is read: the tenth has index 9 and
      // passes, an eleventh meets index 10 and is rejected. A shorter array has already returned
      // above, its remaining fields at their defaults.
      if (index == kFields.size())
        return reader.error_here("invalid length, expected struct RObj with 10 elements");
      if (auto st = read_field(reader, out, index); !st) return st;
      index += 1;
    }
  }
  return reader.type_error("struct RObj");
}

daxo::Status robj_encode(const RObj& envelope, std::string& out) {
  write_envelope(out, envelope);
  return daxo::ok_status();
}

daxo::Result<std::string> robj_encode_to_string(const RObj& envelope) {
  std::string out;
  out.reserve(kRObjBufferCapacity);
  if (auto st = robj_encode(envelope, out); !st) {
    return daxo::make_error_with_context("failed to encode RObj to JSON", st.error());
  }
  return out;
}

daxo::Result<RObj> robj_decode(std::string_view body) {
  JsonReader reader(body);
  RObj envelope;
  daxo::Status st = robj_read(reader, envelope);
  // The end check runs only after a successful read, so the first failure is the one reported.
  if (st) st = reader.expect_end();
  if (!st) return daxo::make_error_with_context("failed to decode RObj from JSON", st.error());
  return envelope;
}

daxo::Status robj_write_optional(const std::optional<RObj>& envelope, std::string& out) {
  if (!envelope) {
    out += "null";
    return daxo::ok_status();
  }
  return robj_encode(*envelope, out);
}

daxo::Status robj_read_optional(JsonReader& reader, std::optional<RObj>& out) {
  if (reader.peek() == TokenKind::Null) {
    out.reset();
    return reader.read_null();
  }
  // A local envelope keeps a half-read one out of `out`: on failure the caller's previous value
  // stays.
  RObj envelope;
  if (auto st = robj_read(reader, envelope); !st) return st;
  out = std::move(envelope);
  return daxo::ok_status();
}

}  // namespace daxo_app_shared
