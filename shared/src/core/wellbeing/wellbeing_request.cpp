#include "core/wellbeing/wellbeing_request.hpp"

#include <algorithm>

#include "core/ids/uuid.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

constexpr json::FieldSpec kRequestFields[] = {
    {"api", true, json::FieldType::String},
    {"generation", true, json::FieldType::String},
    {"operation_uuid", true, json::FieldType::String},
    {"write_receipt", true, json::FieldType::String},
    {"payload_json", true, json::FieldType::String},
    {"batch", true, json::FieldType::Array},
};

bool batch_items_valid(const WellbeingRequest& request) {
  for (std::size_t i = 0; i < request.batch.size(); ++i) {
    const auto& [uuid, params] = request.batch[i];
    if (!is_canonical_uuid(uuid) || uuid == request.operation_uuid) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (request.batch[j].first == uuid) return false;
    }
    if (!is_json_object_text(params)) return false;
  }
  return true;
}

daxo::Status read_batch_item(json::JsonReader& reader, std::pair<std::string, std::string>& item) {
  if (auto st = reader.begin_array(); !st) return st;
  for (std::string* text : {&item.first, &item.second}) {
    auto more = reader.has_next_element();
    DAXO_TRY_STATUS(more);
    if (!*more) return reader.error_here("a batch item must be two strings");
    if (auto st = reader.read_string(*text); !st) return st;
  }
  auto more = reader.has_next_element();
  DAXO_TRY_STATUS(more);
  if (*more) return reader.error_here("a batch item must be two strings");
  return daxo::ok_status();
}

std::optional<WellbeingRequest> build_request(std::string_view name, std::string_view generation,
                                              const json::JsonValue& params) {
  if (!is_wellbeing_operation_name(name) || !params.is_object()) return std::nullopt;
  WellbeingRequest request;
  request.api = std::string(name);
  request.generation = std::string(generation);
  json::write_json_value(request.payload_json, params);
  return request;
}

}  // namespace

bool is_canonical_uuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  bool nil = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c >= 'a' && c <= 'f')) return false;
    if (c != '0') nil = false;
  }
  return !nil;
}

bool is_non_nil_uuid_any_form(std::string_view text) {
  auto parsed = ids::parse_uuid_any_form(text);
  return parsed.ok() && std::any_of(parsed->begin(), parsed->end(), [](std::uint8_t b) { return b != 0; });
}

bool is_wellbeing_operation_name(std::string_view name) noexcept {
  if (name.size() < 5 || name.substr(0, 5) != "VAPI_") return false;
  for (std::string_view word : {"Wellbeing", "ThreeGoodThings", "Affirmation"}) {
    if (name.find(word) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

// Reads one value, checking its syntax, depth and keys, without keeping it.
bool check_value(json::JsonReader& reader, std::string& scratch) {
  switch (reader.peek()) {
    case json::TokenKind::Object: {
      if (!reader.begin_object().ok()) return false;
      std::vector<std::string> keys;
      while (true) {
        auto more = reader.next_key(scratch);
        if (!more.ok()) return false;
        if (!*more) return true;
        if (std::find(keys.begin(), keys.end(), scratch) != keys.end()) return false;
        keys.push_back(scratch);
        if (!check_value(reader, scratch)) return false;
      }
    }
    case json::TokenKind::Array: {
      if (!reader.begin_array().ok()) return false;
      while (true) {
        auto more = reader.has_next_element();
        if (!more.ok()) return false;
        if (!*more) return true;
        if (!check_value(reader, scratch)) return false;
      }
    }
    case json::TokenKind::String:
      return reader.read_string(scratch).ok();
    case json::TokenKind::Number:
      return reader.read_number_text().ok();
    case json::TokenKind::True:
    case json::TokenKind::False:
      return reader.read_bool().ok();
    case json::TokenKind::Null:
      return reader.read_null().ok();
    default:
      return false;
  }
}

}  // namespace

bool is_json_text(std::string_view text, bool object_only) {
  json::JsonReader reader(text);
  if (object_only && reader.peek() != json::TokenKind::Object) return false;
  std::string scratch;
  return check_value(reader, scratch) && reader.expect_end().ok();
}

Outcome<WellbeingEnvelope, WellbeingGateError> wellbeing_request_to_envelope(
    const WellbeingRequest& request, const zrcore::SessionCredentials& credentials) {
  if (!is_wellbeing_operation_name(request.api) || request.batch.size() > kMaxBatchItems ||
      !is_json_object_text(request.payload_json)) {
    return WellbeingGateError::Invalid;
  }
  WellbeingEnvelope out;
  out.operation = request.api;
  out.envelope.req = request.api;
  out.envelope.p1 = credentials.user_uuid;
  out.envelope.p2 = credentials.session_token;
  out.envelope.p3 = {std::string(kProtocolMarker), request.generation, request.operation_uuid,
                     request.write_receipt, request.payload_json};
  out.envelope.p4.reserve(request.batch.size());
  for (const auto& [uuid, params] : request.batch) out.envelope.p4.push_back({uuid, params});
  return out;
}

PendingRequestCheck wellbeing_pending_request_check(std::string_view journal_generation,
                                                    const WellbeingRequest& request) {
  if (request.generation != journal_generation) return PendingRequestCheck::GenerationMismatch;
  if (!is_canonical_uuid(request.operation_uuid) || !is_wellbeing_operation_name(request.api) ||
      request.batch.size() > kMaxBatchItems || !is_json_object_text(request.payload_json) ||
      !batch_items_valid(request)) {
    return PendingRequestCheck::Invalid;
  }
  return PendingRequestCheck::Ok;
}

void write_wellbeing_request_json(std::string& out, const WellbeingRequest& request) {
  out += "{\"api\":";
  json::write_json_string(out, request.api);
  out += ",\"generation\":";
  json::write_json_string(out, request.generation);
  out += ",\"operation_uuid\":";
  json::write_json_string(out, request.operation_uuid);
  out += ",\"write_receipt\":";
  json::write_json_string(out, request.write_receipt);
  out += ",\"payload_json\":";
  json::write_json_string(out, request.payload_json);
  out += ",\"batch\":[";
  for (std::size_t i = 0; i < request.batch.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    json::write_json_string(out, request.batch[i].first);
    out += ',';
    json::write_json_string(out, request.batch[i].second);
    out += ']';
  }
  out += "]}";
}

daxo::Status read_wellbeing_request_json(json::JsonReader& reader, WellbeingRequest& out) {
  out = WellbeingRequest{};
  return json::read_object_fields(reader, kRequestFields, [&](std::size_t index) -> daxo::Status {
    switch (index) {
      case 0:
        return reader.read_string(out.api);
      case 1:
        return reader.read_string(out.generation);
      case 2:
        return reader.read_string(out.operation_uuid);
      case 3:
        return reader.read_string(out.write_receipt);
      case 4:
        return reader.read_string(out.payload_json);
      default:
        return json::read_array(reader, out.batch, read_batch_item);
    }
  });
}

daxo::Result<WellbeingRequest> parse_wellbeing_request_json(std::string_view text) {
  json::JsonReader reader(text);
  WellbeingRequest request;
  if (auto st = read_wellbeing_request_json(reader, request); !st) return st.error();
  if (auto st = reader.expect_end(); !st) return st.error();
  return request;
}

std::optional<WellbeingRequest> wellbeing_request_new(std::string_view name, std::string_view generation,
                                                      const json::JsonValue& params) {
  return build_request(name, generation, params);
}

std::optional<WellbeingRequest> wellbeing_request_with_operation_uuid(std::string_view name,
                                                                      std::string_view generation,
                                                                      const json::JsonValue& params) {
  std::optional<WellbeingRequest> request = build_request(name, generation, params);
  if (!request) return std::nullopt;
  auto uuid = ids::new_uuid_v4();
  if (!uuid.ok()) return std::nullopt;
  request->operation_uuid = ids::uuid_text(*uuid);
  return request;
}

RequestSize wellbeing_request_check_size(const WellbeingRequest& request,
                                         const zrcore::SessionCredentials& credentials) {
  auto built = wellbeing_request_to_envelope(request, credentials);
  if (!built) return RequestSize::Invalid;
  std::string encoded;
  if (!robj_encode(built->envelope, encoded).ok()) return RequestSize::Invalid;
  const std::size_t allowance =
      request.write_receipt.size() >= kReceiptAllowance ? 0 : kReceiptAllowance - request.write_receipt.size();
  return encoded.size() + allowance > kMaxEnvelopeBytes ? RequestSize::TooLarge : RequestSize::Ok;
}

}  // namespace daxo_app_shared::wellbeing
