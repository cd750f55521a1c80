/*
 * Saves a calendar import's progress as one JSON text per owner in secure storage and reads it
 * back. Writing goes from the ledger struct through a hand-built encoder to the store; reading
 * goes through strict field tables and then compares the owner inside the text with the one asked
 * for. Encoder and reader must agree on the key names. The encoded batches are cached on the
 * ledger and carried over from a parsed text, which spares encoding the documents again at each
 * write.
 */
#include "calendar_import/ledger.hpp"

#include <array>

#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::calendar_import {

namespace ns = daxo::quorrel_app::native_services;

namespace {

constexpr const char* kLogTarget = "daxo_app_shared::calendar_import::ledger";
// A saved ledger is found by this prefix plus its owner, so under another prefix the ledgers
// already stored would no longer be found.
constexpr std::string_view kKeyPrefix = "tovracal.calendar-import.v1.";

daxo::Error err(std::string text) { return daxo::make_error_owned(std::move(text)); }

// Leaves the text right after the colon, so the caller must append the value next. The key is
// copied without escaping and has to be free of quotes and backslashes.
void member(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void text_member(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  member(out, key, first);
  json::write_json_string(out, value);
}

// Encodes the batches in the shape read_batch reads back. A document is JSON text kept as a
// string, so it is escaped once more: index 0, request_uuid "u" and the document {"a":1} give
// [{"index":0,"request_uuid":"u","documents":["{\"a\":1}"]}]. No batches give [].
std::string batches_json(const std::vector<CalendarImportBatch>& batches) {
  std::string out = "[";
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const CalendarImportBatch& b = batches[i];
    if (i) out += ',';
    out += '{';
    member(out, "index", true);
    json::write_json_u64(out, b.index);
    text_member(out, "request_uuid", b.request_uuid);
    member(out, "documents");
    out += '[';
    for (std::size_t d = 0; d < b.documents.size(); ++d) {
      if (d) out += ',';
      json::write_json_string(out, b.documents[d]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

// The reader's byte position: the stored text is written on one line, so
// the column tells it; a text with line breaks gives none.
std::optional<std::size_t> position_of(const json::JsonReader& reader) {
  // From the second line on, the column is no longer an offset into the whole text. Columns count
  // from 1, hence the subtraction below.
  if (reader.line() != 1) return std::nullopt;
  return reader.column() - 1;
}

daxo::Status read_begin(json::JsonReader& r, BeginCalendarImport& b) {
  static constexpr std::array<json::FieldSpec, 9> kFields{{{"request_uuid", true},
                                                           {"source_kind", true},
                                                           {"workspace_uuid", true},
                                                           {"target_mode", true},
                                                           {"target_calendar_uuid", true},
                                                           {"new_calendar_name", true},
                                                           {"new_calendar_color", true},
                                                           {"source_calendar_id", true},
                                                           {"working_time_zone", true}}};
  // Parallel to kFields: field i is read into slots[i], so both lists must keep the same order.
  // All the values are strings, so a swap would compile and silently mix them up.
  std::string* const slots[] = {&b.request_uuid,         &b.source_kind,        &b.workspace_uuid,
                                &b.target_mode,          &b.target_calendar_uuid, &b.new_calendar_name,
                                &b.new_calendar_color,   &b.source_calendar_id, &b.working_time_zone};
  return json::read_object_fields(r, kFields, [&](std::size_t i) { return r.read_string(*slots[i]); });
}

daxo::Status read_batch(json::JsonReader& r, CalendarImportBatch& b) {
  static constexpr std::array<json::FieldSpec, 3> kFields{{{"index", true}, {"request_uuid", true}, {"documents", true}}};
  return json::read_object_fields(r, kFields, [&](std::size_t i) -> daxo::Status {
    if (i == 0) {
      auto index = r.read_u64();
      if (!index.ok()) return std::move(index).error();
      b.index = *index;
      return daxo::ok_status();
    }
    if (i == 1) return r.read_string(b.request_uuid);
    return json::read_array(r, b.documents, [](json::JsonReader& rr, std::string& d) { return rr.read_string(d); });
  });
}

daxo::Status read_job(json::JsonReader& r, CalendarImportJob& j) {
  static constexpr std::array<json::FieldSpec, 8> kFields{{{"import_uuid", true},
                                                           {"calendar_uuid", true},
                                                           {"status", true},
                                                           {"next_batch_index", true},
                                                           {"imported_count", true},
                                                           {"working_time_zone", true},
                                                           {"source_kind", true},
                                                           {"target_mode", true}}};
  return json::read_object_fields(r, kFields, [&](std::size_t i) -> daxo::Status {
    // The case numbers are positions in kFields, so a field inserted there shifts the cases after
    // it; the last one, target_mode, falls to default.
    switch (i) {
      case 0: return r.read_string(j.import_uuid);
      case 1: return r.read_string(j.calendar_uuid);
      case 2: return r.read_string(j.status);
      case 3:
      case 4: {
        auto n = r.read_u64();
        if (!n.ok()) return std::move(n).error();
        (i == 3 ? j.next_batch_index : j.imported_count) = *n;
        return daxo::ok_status();
      }
      case 5: return r.read_string(j.working_time_zone);
      case 6: return r.read_string(j.source_kind);
      default: return r.read_string(j.target_mode);
    }
  });
}

daxo::Status read_flag(json::JsonReader& r, bool& out) {
  auto value = r.read_bool();
  if (!value.ok()) return std::move(value).error();
  out = *value;
  return daxo::ok_status();
}

std::string set_aside_notice() { return std::string(ui_text(kImportLedgerSetAside)); }

}  // namespace

std::string import_ledger_key(std::string_view owner) {
  std::string key(kKeyPrefix);
  key += owner;
  return key;
}

std::string import_ledger_json(const ImportLedger& l) {
  // The cache is filled even though the ledger is const, and once set it is used as it stands.
  // Code that changes `batches` on a ledger already encoded or parsed has to reset `batches_text`,
  // or the old batches are written again.
  if (!l.batches_text) l.batches_text = std::make_shared<const std::string>(batches_json(l.batches));
  const BeginCalendarImport& b = l.begin;
  std::string out;
  out.reserve(l.batches_text->size() + 1024);
  out += '{';
  text_member(out, "owner", l.owner, true);
  member(out, "begin");
  out += '{';
  text_member(out, "request_uuid", b.request_uuid, true);
  text_member(out, "source_kind", b.source_kind);
  text_member(out, "workspace_uuid", b.workspace_uuid);
  text_member(out, "target_mode", b.target_mode);
  text_member(out, "target_calendar_uuid", b.target_calendar_uuid);
  text_member(out, "new_calendar_name", b.new_calendar_name);
  text_member(out, "new_calendar_color", b.new_calendar_color);
  text_member(out, "source_calendar_id", b.source_calendar_id);
  text_member(out, "working_time_zone", b.working_time_zone);
  out += '}';
  text_member(out, "description", l.description);
  member(out, "batches");
  out += *l.batches_text;
  member(out, "job");
  if (!l.job) {
    out += "null";
  } else {
    const CalendarImportJob& j = *l.job;
    out += '{';
    text_member(out, "import_uuid", j.import_uuid, true);
    text_member(out, "calendar_uuid", j.calendar_uuid);
    text_member(out, "status", j.status);
    member(out, "next_batch_index");
    json::write_json_u64(out, j.next_batch_index);
    member(out, "imported_count");
    json::write_json_u64(out, j.imported_count);
    text_member(out, "working_time_zone", j.working_time_zone);
    text_member(out, "source_kind", j.source_kind);
    text_member(out, "target_mode", j.target_mode);
    out += '}';
  }
  member(out, "configured");
  json::write_json_bool(out, l.configured);
  text_member(out, "finish_request_uuid", l.finish_request_uuid);
  text_member(out, "cancel_request_uuid", l.cancel_request_uuid);
  member(out, "cancel_requested");
  json::write_json_bool(out, l.cancel_requested);
  out += '}';
  return out;
}

daxo::Result<ImportLedger> parse_import_ledger(std::string_view text) {
  static constexpr std::array<json::FieldSpec, 9> kFields{{{"owner", true},
                                                           {"begin", true},
                                                           {"description", true},
                                                           {"batches", true},
                                                           {"job", false},
                                                           {"configured", true},
                                                           {"finish_request_uuid", true},
                                                           {"cancel_request_uuid", true},
                                                           {"cancel_requested", false}}};
  json::JsonReader r(text);
  ImportLedger l;
  std::shared_ptr<const std::string> slice;
  daxo::Status read = json::read_object_fields(r, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0: return r.read_string(l.owner);
      case 1: return read_begin(r, l.begin);
      case 2: return r.read_string(l.description);
      case 3: {
        // The token kind is not used; the peek is there so that `from` is taken at the array
        // itself and not before blanks in front of it.
        r.peek();
        const std::optional<std::size_t> from = position_of(r);
        if (auto st = json::read_array(r, l.batches, read_batch); !st.ok()) return st;
        const std::optional<std::size_t> to = position_of(r);
        // In {"batches":[]} the array starts at column 12 and the reader stops at column 14, so
        // the slice is text.substr(11, 2), the two bytes []. Without both positions the slice
        // stays null and import_ledger_json encodes the batches anew.
        if (from && to) slice = std::make_shared<const std::string>(text.substr(*from, *to - *from));
        return daxo::ok_status();
      }
      case 4:
        // Null has to be tested first, because read_job expects an object; it leaves the same
        // empty job as a missing key.
        if (r.peek() == json::TokenKind::Null) {
          l.job.reset();
          return r.read_null();
        }
        l.job.emplace();
        return read_job(r, *l.job);
      case 5: return read_flag(r, l.configured);
      case 6: return r.read_string(l.finish_request_uuid);
      case 7: return r.read_string(l.cancel_request_uuid);
      default: return read_flag(r, l.cancel_requested);
    }
  });
  if (!read.ok()) return std::move(read).error();
  // Anything but blanks after the closing brace makes the whole ledger unreadable, even though its
  // fields were read.
  if (auto end = r.expect_end(); !end.ok()) return std::move(end).error();
  // The slice is the array the reader just checked, so it is spliced back in
  // as it stands (whatever escapes its writer chose).
  l.batches_text = std::move(slice);
  return l;
}

daxo::Result<std::optional<ImportLedger>> import_ledger_read(std::string_view owner) {
  auto services = native_services();
  if (!services || !services->secure_storage) return err("Import storage unavailable");
  ns::SecureStorage& storage = *services->secure_storage;
  const std::string key = import_ledger_key(owner);
  auto stored = storage.read(key);
  if (!stored.ok()) return std::move(stored).error();
  // Nothing stored is a success with an empty optional, which callers can tell apart from a
  // storage failure.
  if (!stored->has_value()) return std::optional<ImportLedger>();
  auto parsed = parse_import_ledger(**stored);
  if (!parsed.ok()) {
    // A ledger that cannot be read must not lock the account's imports out.
    if (auto aside = ns::set_aside_unreadable_record(storage, key, **stored); !aside.ok()) {
      // The caller gets the parse error, so the reason why the text could not be set aside goes to
      // the log only.
      DAXO_LOG(Warn, kLogTarget, "an unreadable calendar import could not be set aside: " + aside.error().to_string());
      return std::move(parsed).error();
    }
    // The notice is the outer message and the parse error its cause. The call fails although the
    // slot is now empty, so the caller learns of the lost import; the next call finds nothing
    // stored.
    return daxo::make_error_with_context(set_aside_notice(), std::move(parsed).error());
  }
  // The key already contains the owner, so this catches a text whose inner owner differs from its
  // key. It is refused but neither set aside nor removed.
  if (parsed->owner != owner) return err("Import belongs to another account");
  return std::optional<ImportLedger>(std::move(parsed).value());
}

// The key comes from the ledger's own owner, which lets the owner check in import_ledger_read pass
// later. What is already stored is not looked at, so a caller starting a new import has to ask
// import_slot_is_free first.
daxo::Status import_ledger_write(const ImportLedger& ledger) {
  auto services = native_services();
  if (!services || !services->secure_storage) return err("Import storage unavailable");
  return services->secure_storage->write(import_ledger_key(ledger.owner), import_ledger_json(ledger));
}

bool import_slot_is_free(const std::optional<ImportLedger>& stored) {
  if (!stored) return true;
  // A ledger without a job holds the slot too; replacing it would lose the request ids and batches
  // saved in it.
  if (!stored->job) return false;
  return stored->job->status != "open";
}

daxo::Result<ImportLedger> take_unfinished_import(std::optional<ImportLedger> stored) {
  if (!stored) return err("No unfinished calendar import");
  return std::move(*stored);
}

}  // namespace daxo_app_shared::calendar_import
