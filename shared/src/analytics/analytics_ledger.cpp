#include "analytics/analytics_ledger.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "host/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"

namespace daxo_app_shared::analytics {

namespace {

using json::FieldSpec;
using json::JsonReader;

// Stored form. Ledger: client_id, pending and sent_keys are required; the
// account reads as empty and the numbers as 0 when missing. Event: id, name
// and screen are required; key and account empty, numbers 0 when missing.
// Both also read from an array of their values in field order; unknown keys
// are skipped and a repeated key fails.
constexpr std::array<FieldSpec, 6> kLedgerFields = {{
    {"client_id", true},
    {"pending", true},
    {"sent_keys", true},
    {"account_uuid"},
    {"session_id"},
    {"last_event_micros"},
}};

constexpr std::array<FieldSpec, 8> kEventFields = {{
    {"id", true},
    {"name", true},
    {"screen", true},
    {"key"},
    {"timestamp_micros"},
    {"session_id"},
    {"engagement_time_msec"},
    {"account_uuid"},
}};

void key(std::string& out, std::string_view name, bool first) {
  out.push_back(first ? '{' : ',');
  json::write_json_string(out, name);
  out.push_back(':');
}

void encode_event(std::string& out, const PendingEvent& e) {
  key(out, "id", true);
  json::write_json_string(out, e.id);
  key(out, "name", false);
  json::write_json_string(out, e.name);
  key(out, "screen", false);
  json::write_json_string(out, e.screen);
  key(out, "key", false);
  json::write_json_string(out, e.key);
  key(out, "timestamp_micros", false);
  json::write_json_u64(out, e.timestamp_micros);
  key(out, "session_id", false);
  json::write_json_u64(out, e.session_id);
  key(out, "engagement_time_msec", false);
  json::write_json_u64(out, e.engagement_time_msec);
  key(out, "account_uuid", false);
  json::write_json_string(out, e.account_uuid);
  out.push_back('}');
}

daxo::Status read_u64_into(JsonReader& reader, std::uint64_t& out) {
  auto value = reader.read_u64();
  if (!value) return value.error();
  out = *value;
  return daxo::ok_status();
}

daxo::Status read_event(JsonReader& reader, PendingEvent& e) {
  return json::read_object_or_array_fields(reader, kEventFields, [&](std::size_t index) -> daxo::Status {
    switch (index) {
      case 0:
        return reader.read_string(e.id);
      case 1:
        return reader.read_string(e.name);
      case 2:
        return reader.read_string(e.screen);
      case 3:
        return reader.read_string(e.key);
      case 4:
        return read_u64_into(reader, e.timestamp_micros);
      case 5:
        return read_u64_into(reader, e.session_id);
      case 6:
        return read_u64_into(reader, e.engagement_time_msec);
      default:
        return reader.read_string(e.account_uuid);
    }
  });
}


std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

AnalyticsClock& clock_override() {
  static AnalyticsClock clock;
  return clock;
}

std::mutex& starter_lock() {
  static std::mutex lock;
  return lock;
}

UploadStarter& upload_starter() {
  static UploadStarter starter;
  return starter;
}

void start_upload() {
  UploadStarter starter;
  {
    std::lock_guard<std::mutex> guard(starter_lock());
    starter = upload_starter();
  }
  if (starter) starter();
}

bool contains_key(const DesktopLedger& ledger, std::string_view key) {
  if (std::find(ledger.sent_keys.begin(), ledger.sent_keys.end(), key) != ledger.sent_keys.end()) return true;
  return std::any_of(ledger.pending.begin(), ledger.pending.end(),
                     [&](const PendingEvent& e) { return e.key == key; });
}

std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto piece : pieces) out += piece;
  return out;
}

}  // namespace

std::string encode_ledger(const DesktopLedger& ledger) {
  std::string out;
  out.reserve(128 + ledger.pending.size() * 256 + ledger.sent_keys.size() * 64);
  key(out, "client_id", true);
  json::write_json_string(out, ledger.client_id);
  key(out, "pending", false);
  out.push_back('[');
  for (std::size_t i = 0; i < ledger.pending.size(); ++i) {
    if (i != 0) out.push_back(',');
    encode_event(out, ledger.pending[i]);
  }
  out.push_back(']');
  key(out, "sent_keys", false);
  out.push_back('[');
  for (std::size_t i = 0; i < ledger.sent_keys.size(); ++i) {
    if (i != 0) out.push_back(',');
    json::write_json_string(out, ledger.sent_keys[i]);
  }
  out.push_back(']');
  key(out, "account_uuid", false);
  json::write_json_string(out, ledger.account_uuid);
  key(out, "session_id", false);
  json::write_json_u64(out, ledger.session_id);
  key(out, "last_event_micros", false);
  json::write_json_u64(out, ledger.last_event_micros);
  out.push_back('}');
  return out;
}

daxo::Result<DesktopLedger> decode_ledger(std::string_view text) {
  JsonReader reader(text);
  DesktopLedger ledger;
  auto st = json::read_object_or_array_fields(reader, kLedgerFields, [&](std::size_t index) -> daxo::Status {
    switch (index) {
      case 0:
        return reader.read_string(ledger.client_id);
      case 1:
        return read_array(reader, ledger.pending, read_event);
      case 2:
        return read_array(reader, ledger.sent_keys,
                         [](JsonReader& r, std::string& item) { return r.read_string(item); });
      case 3:
        return reader.read_string(ledger.account_uuid);
      case 4:
        return read_u64_into(reader, ledger.session_id);
      default:
        return read_u64_into(reader, ledger.last_event_micros);
    }
  });
  if (st) st = reader.expect_end();
  if (!st) return st.error();
  return ledger;
}

std::string new_analytics_client_id() {
  auto uuid = ids::new_uuid_v4();
  ids::UuidBytes bytes{};
  if (uuid) {
    bytes = *uuid;
  } else {
    // No random source: fall back to the clock so the installation still gets
    // an identifier of the documented form.
    std::uint64_t now = analytics_now_micros();
    for (std::size_t i = 0; i < 8; ++i) bytes[i + 8] = static_cast<std::uint8_t>(now >> (8 * i));
    bytes = ids::uuid_v4_from(bytes);
  }
  std::uint64_t high = 0, low = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    high = high << 8 | bytes[i];
    low = low << 8 | bytes[i + 8];
  }
  return std::to_string(high) + "." + std::to_string(low);
}

void set_analytics_clock_for_tests(AnalyticsClock clock) { clock_override() = std::move(clock); }

std::uint64_t analytics_now_micros() {
  if (clock_override()) return clock_override()();
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

void set_analytics_upload_starter(UploadStarter starter) {
  std::lock_guard<std::mutex> guard(starter_lock());
  upload_starter() = std::move(starter);
}

std::mutex& analytics_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<DesktopLedger> analytics_ledger_load() {
  auto services = native_services();
  if (!services || !services->secure_storage) return std::nullopt;
  auto stored = services->secure_storage->read(kLedgerKey);
  if (!stored) return std::nullopt;
  DesktopLedger ledger;
  if (stored->has_value()) {
    auto decoded = decode_ledger(**stored);
    // An unreadable ledger is replaced by a fresh one on the next save.
    if (decoded) ledger = std::move(*decoded);
  }
  if (ledger.client_id.empty()) ledger.client_id = new_analytics_client_id();
  return ledger;
}

bool analytics_ledger_save(const DesktopLedger& ledger) {
  auto services = native_services();
  if (!services || !services->secure_storage) return false;
  return services->secure_storage->write(kLedgerKey, encode_ledger(ledger)).ok();
}

void analytics_ledger_enqueue(DesktopLedger& ledger, std::string_view name, std::string_view screen,
                              std::string_view event_key, std::string_view account) {
  if (!event_key.empty() && contains_key(ledger, event_key)) return;
  if (ledger.pending.size() >= kMaxPendingEvents) {
    auto unkeyed = std::find_if(ledger.pending.begin(), ledger.pending.end(),
                                [](const PendingEvent& e) { return e.key.empty(); });
    // Keyed events are never evicted: with none unkeyed the new event is dropped.
    if (unkeyed == ledger.pending.end()) return;
    ledger.pending.erase(unkeyed);
  }
  std::uint64_t now = analytics_now_micros();
  std::uint64_t elapsed = now > ledger.last_event_micros ? now - ledger.last_event_micros : 0;
  if (ledger.session_id == 0 || elapsed > kSessionTimeoutMicros) {
    ledger.session_id = std::max(now / 1'000'000, saturating_add(ledger.session_id, 1));
  }
  std::uint64_t engagement = 1;
  if (elapsed <= kSessionTimeoutMicros)
    engagement = std::clamp<std::uint64_t>(elapsed / 1000, 1, kMaxEngagementMsec);
  ledger.last_event_micros = now;

  PendingEvent event;
  auto id = ids::new_uuid_v7_text(now / 1000);
  event.id = id ? *id : ids::uuid_text(ids::uuid_v7_from(now / 1000, ids::UuidBytes{}));
  event.name = std::string(name);
  event.screen = std::string(screen);
  event.key = std::string(event_key);
  event.timestamp_micros = now;
  event.session_id = ledger.session_id;
  event.engagement_time_msec = engagement;
  event.account_uuid = std::string(account);
  ledger.pending.push_back(std::move(event));
}

void analytics_record_events(std::span<const AnalyticsEvent> events) {
  bool saved = false;
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    auto ledger = analytics_ledger_load();
    if (!ledger) return;
    for (const auto& e : events) analytics_ledger_enqueue(*ledger, e.name, e.screen, e.key, e.account);
    saved = analytics_ledger_save(*ledger);
  }
  // Starting the upload only hands a task to the runtime; doing it right after
  // the lock is released keeps the starter free to take the lock itself.
  if (saved) start_upload();
}

void analytics_record_screen_opened(std::string_view screen) {
  bool saved = false;
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    auto ledger = analytics_ledger_load();
    if (!ledger) return;
    std::string account = ledger->account_uuid;
    analytics_ledger_enqueue(*ledger, "screen_opened", screen, "", account);
    saved = analytics_ledger_save(*ledger);
  }
  if (saved) start_upload();
}

void analytics_record_calendar_event_created(std::string_view account, std::string_view event_id) {
  if (account.empty() || event_id.empty()) return;
  const AnalyticsEvent events[] = {
      {"first_calendar_event_created", "", joined({account, ":first_calendar_event_created"}),
       std::string(account)},
      {"calendar_event_created", "", joined({account, ":event:", event_id}), std::string(account)},
  };
  analytics_record_events(events);
}

void analytics_record_calendar_created(std::string_view account, std::string_view calendar_id) {
  if (account.empty() || calendar_id.empty()) return;
  const AnalyticsEvent events[] = {
      {"calendar_created", "", joined({account, ":calendar:", calendar_id}), std::string(account)}};
  analytics_record_events(events);
}

void analytics_record_wellbeing_answer_saved(std::string_view account, std::string_view answer_id) {
  if (account.empty() || answer_id.empty()) return;
  const AnalyticsEvent events[] = {{"wellbeing_answer_saved", "",
                                    joined({account, ":wellbeing-answer:", answer_id}),
                                    std::string(account)}};
  analytics_record_events(events);
}

std::string_view account_event_name(AccountEvent event) noexcept {
  switch (event) {
    case AccountEvent::AccountCreated:
      return "account_created";
    case AccountEvent::IdentitySubmitted:
      return "identity_submitted";
    case AccountEvent::VerificationEmailRequested:
      return "verification_email_requested";
    case AccountEvent::AccountVerified:
      break;
  }
  return "account_verified";
}

void analytics_record_account_event(std::string_view account, AccountEvent event) {
  if (account.empty()) return;
  std::string_view name = account_event_name(event);
  const AnalyticsEvent events[] = {
      {std::string(name), "", joined({account, ":", name}), std::string(account)}};
  analytics_record_events(events);
}

void analytics_set_account(std::string_view account) {
  bool saved = false;
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    auto ledger = analytics_ledger_load();
    if (!ledger) return;
    if (ledger->account_uuid != account) {
      ledger->account_uuid = std::string(account);
      ledger->last_event_micros = 0;
    }
    saved = analytics_ledger_save(*ledger);
  }
  if (saved) start_upload();
}

std::optional<std::string_view> screen_name_for_shell_page(int page) noexcept {
  static constexpr std::string_view kNames[] = {
      "calendar_agenda",
      "calendar_day",
      "calendar",
      "calendar_week",
      "calendar_year",
      "notifications",
      "",  // posts feed: no event
      "login",
      "create_account",
      "verify",
      "onboarding",
      "profile",
      "peer_profile",
      "contacts",
      "settings",
      "linked_devices",
      "reminders",
      "wellbeing",
      "wellbeing_habit_detail",
  };
  if (page < 0 || page >= static_cast<int>(std::size(kNames)) || kNames[page].empty()) return std::nullopt;
  return kNames[page];
}

}  // namespace daxo_app_shared::analytics
