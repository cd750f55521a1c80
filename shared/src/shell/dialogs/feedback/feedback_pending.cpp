/*
 * Keeps an account's unsent or unconfirmed request in secure storage as JSON text and brings it
 * back on the next opening. A load goes from read to strict parse to validation; a record that
 * fails either check is moved aside first and then searched for texts worth offering again. That
 * order matters, since a failed move returns an error with no offer. The functions hold no state
 * of their own: storage and key come from the caller, and a null storage gives the storage text.
 */
#include "shell/dialogs/feedback/feedback_pending.hpp"

#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::shell::feedback {

namespace {

std::string storage_text() { return ui_string(TextId{12, 15}); }

// The kind, title and description of a record that no longer reads whole:
// from its object or array form when those three are still strings.
std::optional<FeedbackRequest> offer_from(std::string_view text) {
  // Looser than the strict reader: `["feature","T","D"]` fails there for want of six strings, yet
  // yields an offer here.
  daxo::Result<json::JsonValue> value = json::parse_json_value(text);
  if (!value.ok()) return std::nullopt;
  const json::JsonValue& v = *value;
  const json::JsonValue *kind = nullptr, *title = nullptr, *description = nullptr;
  if (v.is_object()) {
    const auto member = [&](const char* key) -> const json::JsonValue* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    kind = member("kind");
    title = member("title");
    description = member("description");
  } else if (v.is_array() && v.size() >= 3) {
    kind = &v[0];
    title = &v[1];
    description = &v[2];
  }
  if (!kind || !title || !description || !kind->is_string() || !title->is_string() || !description->is_string())
    return std::nullopt;
  // Starting from a new request replaces the version, platform and uuid, so damage in those fields
  // can't carry over into the offer.
  FeedbackRequest fresh = feedback_request_new();
  fresh.kind = kind->get<std::string>();
  // An unknown kind falls back instead of losing the texts: "Bug" becomes "bug". Title and
  // description lengths are not checked here; the validation before a send meets them.
  if (fresh.kind != kKindBug && fresh.kind != kKindFeature) fresh.kind = std::string(kKindBug);
  fresh.title = title->get<std::string>();
  fresh.description = description->get<std::string>();
  return fresh;
}

}  // namespace

std::string feedback_pending_key(std::string_view account) { return std::string(kFeedbackPendingPrefix) + std::string(account); }
std::string survey_pending_key(std::string_view account) { return std::string(kSurveyPendingPrefix) + std::string(account); }

std::shared_ptr<ns::SecureStorage> pending_storage() {
  const std::shared_ptr<const ns::NativeServices> services = daxo_app_shared::native_services();
  return services ? services->secure_storage : nullptr;
}

std::optional<std::string> feedback_pending_save(ns::SecureStorage* storage, std::string_view key,
                                                 const FeedbackRequest& request) {
  if (!storage) return storage_text();
  if (!storage->write(key, feedback_request_to_json(request)).ok()) return storage_text();
  return std::nullopt;
}

std::optional<std::string> feedback_pending_remove(ns::SecureStorage* storage, std::string_view key) {
  if (!storage) return storage_text();
  if (!storage->remove(key).ok()) return storage_text();
  return std::nullopt;
}

daxo::Result<PendingRead> feedback_pending_load(ns::SecureStorage* storage, std::string_view key) {
  if (!storage) return daxo::make_error_owned(storage_text());
  daxo::Result<std::optional<std::string>> read = storage->read(key);
  if (!read.ok()) return std::move(read).error();
  PendingRead out;
  // Nothing stored is a success with both members empty, not an error.
  if (!*read) return out;
  // Refers into `read`, which lives to the end of the function, so the text can still be searched
  // after the stored record has been moved.
  const std::string& text = **read;
  daxo::Result<FeedbackRequest> parsed = feedback_request_from_json(text);
  // Parsing alone is not enough: a record with the uuid "broken" reads as six strings and fails
  // only in validation.
  if (parsed.ok() && !feedback_request_validate(*parsed)) {
    out.restored = std::move(*parsed);
    return out;
  }
  // A dead end otherwise: every opening would refuse, and no retry could
  // succeed. Kept aside, and what still reads is offered again.
  if (daxo::Status aside = ns::set_aside_unreadable_record(*storage, key, text); !aside.ok())
    return std::move(aside).error();
  out.offered = offer_from(text);
  return out;
}

}  // namespace daxo_app_shared::shell::feedback
