#include "analytics/analytics_ledger.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_base/wall_clock.hpp"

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

using daxo::quorrel_app::native_services::SecureStorage;

// The in-memory ledger and its writing.
//
// Changes are numbered (`version`). A write takes a snapshot (the encoded
// ledger and its number) under `analytics_lock`, then writes it under
// `write_lock`; a snapshot older than one already written is not written
// again. The outcome of every change is known by number: written once a write
// of that number or a later one succeeded (`durable`), lost when it falls in a
// lost range (a failed write, or changes dropped with the in-memory ledger).
//
// Locks: `analytics_lock` may be held while taking `write_lock` (only
// `analytics_ledger_save` does) or `persist_lock`; `write_lock` may be held
// while taking `persist_lock`; `persist_lock` is held alone. The writer thread
// never takes `analytics_lock` while it holds `write_lock`.
struct LedgerState {
  // Guarded by analytics_lock.
  std::shared_ptr<SecureStorage> storage;  // the store `ledger` was read from
  std::optional<DesktopLedger> ledger;     // nullopt: not read yet, or dropped
  std::uint64_t generation = 0;            // `failures` when `ledger` was read
  std::uint64_t version = 0;               // number of the latest change
  std::uint64_t snapshot_version = 0;      // newest number handed to a write
  bool start_upload_after_write = false;

  // Guarded by write_lock (read anywhere).
  std::mutex write_lock;
  std::atomic<std::uint64_t> written{0};   // newest number written
  std::atomic<std::uint64_t> failures{0};  // failed writes so far

  // Guarded by persist_lock.
  std::mutex persist_lock;
  std::condition_variable outcome;         // a change was written or lost
  std::condition_variable wake_writer;
  std::uint64_t durable = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> lost;  // (after, through]
  std::uint64_t requests = 0;
  std::uint64_t handled = 0;
  bool writer_started = false;
};

// Never destroyed: the writer thread may still be parked at exit.
LedgerState& state() {
  static LedgerState* s = new LedgerState();
  return *s;
}

// A change whose outcome a waiter can no longer ask about is long gone; the
// ranges kept cover any waiter that exists.
constexpr std::size_t kLostRangesKept = 64;

void mark_lost(LedgerState& s, std::uint64_t after, std::uint64_t through) {
  if (through <= after) return;
  {
    std::lock_guard<std::mutex> guard(s.persist_lock);
    s.lost.emplace_back(after, through);
    while (s.lost.size() > kLostRangesKept) s.lost.pop_front();
  }
  s.outcome.notify_all();
}

bool is_lost(const LedgerState& s, std::uint64_t change) {
  return std::any_of(s.lost.begin(), s.lost.end(),
                     [&](const auto& range) { return change > range.first && change <= range.second; });
}

// With analytics_lock held: drops the in-memory ledger; its unwritten changes
// are lost.
void drop_in_memory(LedgerState& s) {
  if (s.ledger) mark_lost(s, s.written.load(), s.version);
  s.ledger.reset();
  s.storage.reset();
  s.snapshot_version = s.version;
  s.start_upload_after_write = false;
}

// With analytics_lock held: the in-memory ledger of `storage`, read from it
// when not in memory; nullptr on a read error. The ledger in memory is dropped
// first when it belongs to another store or a write failed since it was read.
DesktopLedger* ledger_of(LedgerState& s, const std::shared_ptr<SecureStorage>& storage) {
  const std::uint64_t failures = s.failures.load();
  if (s.ledger && (s.storage != storage || s.generation != failures)) drop_in_memory(s);
  if (!storage) return nullptr;
  if (s.ledger) return &*s.ledger;
  auto stored = storage->read(kLedgerKey);
  if (!stored) return nullptr;
  DesktopLedger ledger;
  if (stored->has_value()) {
    auto decoded = decode_ledger(**stored);
    // An unreadable ledger is replaced by a fresh one on the next write.
    if (decoded) ledger = std::move(*decoded);
  }
  if (ledger.client_id.empty()) ledger.client_id = new_analytics_client_id();
  s.ledger = std::move(ledger);
  s.storage = storage;
  s.generation = failures;
  return &*s.ledger;
}

std::shared_ptr<SecureStorage> installed_storage() {
  auto services = native_services();
  return services ? services->secure_storage : nullptr;
}

struct Snapshot {
  std::shared_ptr<SecureStorage> storage;
  std::string text;
  std::uint64_t version = 0;
  std::uint64_t generation = 0;
  bool start_upload = false;
};

// With analytics_lock held and the ledger in memory.
Snapshot take_snapshot(LedgerState& s) {
  Snapshot snap{s.storage, encode_ledger(*s.ledger), s.version, s.generation,
                std::exchange(s.start_upload_after_write, false)};
  s.snapshot_version = s.version;
  return snap;
}

// Writes a snapshot unless a newer one is written already or a write failed
// after it was taken (then it is lost with the in-memory ledger it came from).
// A failure records its lost range before `write_lock` is released, so no later
// success can be taken for it. Success is published by `publish_written`.
bool write_snapshot(LedgerState& s, const Snapshot& snap) {
  std::lock_guard<std::mutex> guard(s.write_lock);
  if (snap.generation != s.failures.load()) {
    mark_lost(s, s.written.load(), snap.version);
    return false;
  }
  if (snap.version <= s.written.load()) return true;
  if (!snap.storage->write(kLedgerKey, snap.text).ok()) {
    // Counted before the loss is published: a waiter that learns of the loss
    // and records again finds the in-memory ledger stale and reads the store.
    s.failures.fetch_add(1);
    mark_lost(s, s.written.load(), snap.version);
    return false;
  }
  s.written.store(snap.version);
  return true;
}

void publish_written(LedgerState& s, std::uint64_t version) {
  {
    std::lock_guard<std::mutex> guard(s.persist_lock);
    s.durable = std::max(s.durable, version);
  }
  s.outcome.notify_all();
}

// One round of the writer: write the in-memory ledger if it changed since the
// last snapshot; after a failed write, drop the in-memory ledger.
void write_round() {
  LedgerState& s = state();
  Snapshot snap;
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    // Drops a ledger whose store went away or whose write failed; does not
    // read one that is not in memory.
    if (s.ledger && (s.storage != installed_storage() || s.generation != s.failures.load())) {
      drop_in_memory(s);
    }
    if (!s.ledger || s.version == s.snapshot_version) return;
    snap = take_snapshot(s);
  }
  if (write_snapshot(s, snap)) {
    // Started before the change is published as written, so a caller that
    // waited for it sees the upload started.
    if (snap.start_upload) start_upload();
    publish_written(s, snap.version);
  }
}

void writer_main() {
  daxo::set_current_thread_name("daxo-analytics");
  LedgerState& s = state();
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(s.persist_lock);
      s.wake_writer.wait(guard, [&] { return s.requests != s.handled; });
      s.handled = s.requests;
    }
    write_round();
    // After a failure one more round drops the ledger and settles the changes
    // made on it meanwhile.
    bool again = false;
    {
      std::lock_guard<std::mutex> guard(analytics_lock());
      again = s.ledger && s.generation != s.failures.load();
    }
    if (again) write_round();
  }
}

void request_write() {
  LedgerState& s = state();
  {
    std::lock_guard<std::mutex> guard(s.persist_lock);
    s.requests += 1;
    if (!s.writer_started) {
      s.writer_started = true;
      std::thread(writer_main).detach();
    }
  }
  s.wake_writer.notify_one();
}

bool wait_change(std::uint64_t change) {
  LedgerState& s = state();
  request_write();
  std::unique_lock<std::mutex> guard(s.persist_lock);
  s.outcome.wait(guard, [&] { return is_lost(s, change) || s.durable >= change; });
  return !is_lost(s, change);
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
  auto since_epoch = daxo::wall_clock_now().time_since_epoch();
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
  DesktopLedger* ledger = ledger_of(state(), installed_storage());
  if (!ledger) return std::nullopt;
  return *ledger;
}

bool analytics_ledger_save(const DesktopLedger& ledger) {
  LedgerState& s = state();
  auto storage = installed_storage();
  if (!storage) return false;
  if (s.ledger && (s.storage != storage || s.generation != s.failures.load())) drop_in_memory(s);
  s.ledger = ledger;
  s.storage = storage;
  s.generation = s.failures.load();
  s.version += 1;
  Snapshot snap = take_snapshot(s);
  if (!write_snapshot(s, snap)) return false;
  // A screen opening waiting for the writer is written with this save.
  if (snap.start_upload) start_upload();
  publish_written(s, snap.version);
  return true;
}

bool analytics_ledger_wait_written() {
  std::uint64_t change = 0;
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    change = state().version;
  }
  return wait_change(change);
}

DesktopLedger* analytics_ledger_in_memory() { return ledger_of(state(), installed_storage()); }

std::uint64_t analytics_ledger_changed() { return state().version += 1; }

void analytics_ledger_request_write() { request_write(); }

bool analytics_ledger_wait_change_written(std::uint64_t change) { return wait_change(change); }

std::uint64_t analytics_ledger_write_failures() noexcept { return state().failures.load(); }

void reset_analytics_ledger_cache_for_tests() {
  (void)analytics_ledger_wait_written();
  std::lock_guard<std::mutex> guard(analytics_lock());
  LedgerState& s = state();
  s.ledger.reset();
  s.storage.reset();
  s.snapshot_version = s.version;
  s.start_upload_after_write = false;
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
  std::uint64_t change = 0;
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    DesktopLedger* ledger = analytics_ledger_in_memory();
    if (!ledger) return;
    for (const auto& e : events) analytics_ledger_enqueue(*ledger, e.name, e.screen, e.key, e.account);
    // Written also when nothing was added, as every recording is.
    change = analytics_ledger_changed();
  }
  // Keyed events are the once-only ones: they are in the store before the
  // upload can send them. The upload is started after the lock is released,
  // which keeps the starter free to take the lock itself.
  if (wait_change(change)) start_upload();
}

namespace {

// With analytics_lock held: marks the change and has the writer start the
// upload once it is written.
void changed_on_ui_thread() {
  analytics_ledger_changed();
  state().start_upload_after_write = true;
}

}  // namespace

void analytics_record_screen_opened(std::string_view screen) {
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    DesktopLedger* ledger = analytics_ledger_in_memory();
    if (!ledger) return;
    std::string account = ledger->account_uuid;
    analytics_ledger_enqueue(*ledger, "screen_opened", screen, "", account);
    changed_on_ui_thread();
  }
  // The synchronised write happens on the writer thread, not on the UI thread
  // that opened the page.
  request_write();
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
  {
    std::lock_guard<std::mutex> guard(analytics_lock());
    DesktopLedger* ledger = analytics_ledger_in_memory();
    if (!ledger) return;
    if (ledger->account_uuid != account) {
      ledger->account_uuid = std::string(account);
      ledger->last_event_micros = 0;
    }
    // Written also when nothing changed.
    changed_on_ui_thread();
  }
  request_write();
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
