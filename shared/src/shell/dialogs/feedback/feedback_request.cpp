/*
 * Turns a feedback request into stored JSON and back, checks it, and carries it through one send.
 * A single table of six keys drives both JSON directions, with an index picking the matching
 * member. For a send, the start function hands a job to the client task; the job builds a client
 * from the session, and the submit coroutine validates, lays out the envelope, awaits the reply
 * and judges it. The outcome then waits in the slot until it is taken. A reply or error that
 * settles nothing becomes Unconfirmed.
 */
#include "shell/dialogs/feedback/feedback_request.hpp"

#include <array>
#include <utility>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::shell::feedback {

namespace {

namespace js = json;

// The position in this table is the index given to `field_of`, so both lists must change together;
// a swap in one alone would store a title under another key.
constexpr std::array<js::FieldSpec, 6> kFields{{
    {"kind", true, js::FieldType::String},
    {"title", true, js::FieldType::String},
    {"description", true, js::FieldType::String},
    {"client_version", true, js::FieldType::String},
    {"client_platform", true, js::FieldType::String},
    {"request_uuid", true, js::FieldType::String},
}};

// `i` must be below 6, as nothing checks it here; both callers take it from `kFields`. The pointer
// is writable because the JSON reader fills the record through it.
std::string* field_of(FeedbackRequest& r, std::size_t i) {
  std::string* fields[] = {&r.kind, &r.title, &r.description, &r.client_version, &r.client_platform,
                           &r.request_uuid};
  return fields[i];
}

bool blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

}  // namespace

std::string new_request_uuid() {
  daxo::Result<ids::UuidBytes> made = ids::new_uuid_v4();
  // Without randomness no request could be told apart from another.
  if (!made.ok()) daxo::abort_with("feedback request uuid: " + made.error().to_string());
  return ids::uuid_text(*made);
}

FeedbackRequest feedback_request_new() {
  FeedbackRequest r;
  r.kind = std::string(kKindBug);
  r.client_version = std::string(zrcore::kAppVersion);
  r.client_platform = "linux";
  r.request_uuid = new_request_uuid();
  return r;
}

std::string feedback_request_to_json(const FeedbackRequest& request) {
  std::string out = "{";
  // `field_of` needs a mutable record, hence the copy of the const request.
  FeedbackRequest copy = request;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i > 0) out += ',';
    js::write_json_string(out, kFields[i].key);
    out += ':';
    js::write_json_string(out, *field_of(copy, i));
  }
  out += '}';
  return out;
}

daxo::Result<FeedbackRequest> feedback_request_from_json(std::string_view text) {
  js::JsonReader reader(text);
  FeedbackRequest r;
  // Looked up before any field is read, because the form can't be told from the reader afterwards.
  const bool array = reader.peek() == js::TokenKind::Array;
  std::size_t read = 0;
  daxo::Status st = js::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    ++read;
    return reader.read_string(*field_of(r, i));
  });
  // An array that ends early without an error from the field reader is caught by the count: five
  // strings leave `read` at 5 and fail. The count is applied to the array form alone.
  if (st.ok() && array && read != kFields.size())
    st = daxo::make_error_owned("invalid length " + std::to_string(read) + ", expected struct FeedbackRequest with 6 elements");
  // Without this, a complete record followed by more text, such as `[...] x`, would pass.
  if (st.ok()) st = reader.expect_end();
  if (!st.ok()) return daxo::make_error_with_context("struct FeedbackRequest", std::move(st).error());
  return r;
}

std::optional<std::string> feedback_request_validate(const FeedbackRequest& r) {
  if (r.kind != kKindFeature && r.kind != kKindBug) return ui_string(TextId{12, 20});
  // Blankness is judged on the trimmed title but length on the untrimmed one: 239 letters between
  // two spaces are 241 bytes and fail, although the envelope would carry just 239.
  if (blank(r.title) || r.title.size() > kTitleLimit) return ui_string(TextId{12, 12});
  if (blank(r.description) || r.description.size() > kDescriptionLimit) return ui_string(TextId{12, 13});
  // Version and platform have an upper limit only, so empty ones pass.
  if (!ids::parse_uuid_any_form(r.request_uuid).ok() || r.client_version.size() > kClientFieldLimit ||
      r.client_platform.size() > kClientFieldLimit)
    return ui_string(TextId{12, 14});
  return std::nullopt;
}

// The service reads these by position: the uuid is the ninth text, index 8, and the empty text
// before it has to stay to keep it there.
std::vector<std::string> feedback_envelope_texts(const FeedbackRequest& r) {
  return {r.kind,
          std::string(daxo::trim_unicode_whitespace(r.title)),
          std::string(daxo::trim_unicode_whitespace(r.description)),
          std::string(kClientIdentification),
          std::string(kClientIdentification),
          r.client_version,
          r.client_platform,
          std::string(),
          r.request_uuid};
}

FeedbackSubmitOutcome feedback_outcome_of(const daxo::Result<RObj>& sent) {
  if (!sent.ok()) {
    // Only this error ends the request. Any other, a network failure for instance, doesn't tell
    // whether the service took the record.
    if (sent.error().is(veltan::kVeltanApiRejection))
      return {FeedbackOutcomeKind::Rejected, sent.error().to_string()};
    return {FeedbackOutcomeKind::Unconfirmed, {}};
  }
  const RObj& reply = *sent;
  // The size test comes before `p3[0]`, so an empty reply is never indexed.
  if (reply.p2 == "200000" && reply.p3.size() == 12 && ids::parse_uuid_any_form(reply.p3[0]).ok())
    return {FeedbackOutcomeKind::Confirmed, {}};
  return {FeedbackOutcomeKind::Unconfirmed, {}};
}

// Client and request are taken by value: a coroutine keeps its parameters in its own frame, so
// they last across the suspension whatever the caller does meanwhile.
daxo::async::Task<FeedbackSubmitOutcome> veltan_submit_feedback(veltan::VeltanClient client, FeedbackRequest request) {
  if (std::optional<std::string> refused = feedback_request_validate(request))
    co_return FeedbackSubmitOutcome{FeedbackOutcomeKind::Rejected, std::move(*refused)};
  std::vector<std::string> p3 = feedback_envelope_texts(request);
  std::string operation(kSubmitFeedbackOperation);
  veltan::Rows rows;
  veltan::Tables tables;
  daxo::Result<RObj> sent =
      co_await veltan::veltan_send_request(std::move(client), std::move(operation), std::move(p3), std::move(rows),
                                           std::move(tables));
  co_return feedback_outcome_of(sent);
}

namespace {

// Wraps the plain outcome in a Result, the form the client task is given. Rejections and unclear
// sends travel as values, not as errors.
daxo::async::Task<daxo::Result<FeedbackSubmitOutcome>> submit_job(zrcore::SessionCredentials session,
                                                                  FeedbackRequest request) {
  veltan::VeltanClient client = veltan::veltan_client_for(std::move(session));
  FeedbackSubmitOutcome outcome = co_await veltan_submit_feedback(std::move(client), std::move(request));
  co_return outcome;
}

}  // namespace

daxo::Status feedback_submit_start(const FeedbackTaskSlot& slot, zrcore::SessionCredentials session,
                                   FeedbackRequest request) {
  return spawn_client_task(slot, ui_string(TextId{12, 9}), submit_job(std::move(session), std::move(request)));
}

bool client_task_slot_has_result(const FeedbackTaskSlot& slot) { return slot && slot->has_outcome(); }

std::optional<FeedbackSubmitOutcome> client_task_slot_take_result(const FeedbackTaskSlot& slot) {
  // A null slot and a slot with no outcome yet look the same to the caller.
  if (!slot) return std::nullopt;
  std::optional<ClientTaskOutcome<FeedbackSubmitOutcome>> taken = slot->take_outcome();
  if (!taken) return std::nullopt;
  // An error in place of an outcome reads as an unclear send.
  if (auto* outcome = std::get_if<FeedbackSubmitOutcome>(&*taken)) return std::move(*outcome);
  // The default kind is Unconfirmed with an empty message, so the request isn't treated as ended.
  return FeedbackSubmitOutcome{};
}

}  // namespace daxo_app_shared::shell::feedback
