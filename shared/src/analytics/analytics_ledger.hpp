// The desktop analytics ledger (`DesktopLedger`): the persistent queue of usage
// events reported to the identity service, kept as one JSON text in secure
// storage under "tovracal.desktop_analytics.v1".
//
// Memory and store. The ledger is read from the store once and then kept in
// memory for the process, behind `analytics_lock`; every change is made to the
// in-memory ledger and then written, whole, by the ledger writer (thread
// "daxo-analytics"), which coalesces the changes made while it writes. Writes
// reach the store in the order of the changes. A failed write makes the
// in-memory ledger be dropped and read again from the store on next use, so
// the store's previous content stands and the changes since the last good
// write are lost (events recorded meanwhile; removals of uploaded events,
// which are then sent again). The cache is dropped as well when the installed
// secure storage changes.
//
// Recorders use the recording sequence (`analytics_record_events` and the
// helpers below): keyed events are written before the call returns and then
// start the upload; "screen_opened" and the account change, which run on the UI
// thread, return at once and the writer starts the upload after it wrote them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::analytics {

inline constexpr std::string_view kLedgerKey = "tovracal.desktop_analytics.v1";
inline constexpr std::size_t kMaxPendingEvents = 512;
inline constexpr std::size_t kMaxSentKeys = 1024;
// A pause longer than this starts a new analytics session.
inline constexpr std::uint64_t kSessionTimeoutMicros = 1'800'000'000;
inline constexpr std::uint64_t kMaxEngagementMsec = 10'000;

struct PendingEvent {
  std::string id;
  std::string name;
  std::string screen;
  std::string key;
  std::uint64_t timestamp_micros = 0;
  std::uint64_t session_id = 0;
  std::uint64_t engagement_time_msec = 0;
  std::string account_uuid;
  friend bool operator==(const PendingEvent&, const PendingEvent&) = default;
};

struct DesktopLedger {
  std::string client_id;
  std::vector<PendingEvent> pending;   // oldest first
  std::vector<std::string> sent_keys;  // oldest first
  std::string account_uuid;
  std::uint64_t session_id = 0;
  std::uint64_t last_event_micros = 0;
  friend bool operator==(const DesktopLedger&, const DesktopLedger&) = default;
};

// The stored form: compact JSON, keys in field order.
std::string encode_ledger(const DesktopLedger& ledger);
// Reads the stored form (object or array form; required and defaulted fields
// as documented in the .cpp). Any error makes the whole text unreadable.
daxo::Result<DesktopLedger> decode_ledger(std::string_view text);

// "<upper 64 bits>.<lower 64 bits>" of a random version-4 UUID, in decimal.
std::string new_analytics_client_id();

// Wall clock as Unix microseconds (0 before 1970). Tests replace it.
using AnalyticsClock = std::function<std::uint64_t()>;
void set_analytics_clock_for_tests(AnalyticsClock clock);
std::uint64_t analytics_now_micros();

// Called after each successful save to start the upload; set by the upload
// module. Until one is set, saving starts nothing.
using UploadStarter = std::function<void()>;
void set_analytics_upload_starter(UploadStarter starter);

std::mutex& analytics_lock();

// Load, with `analytics_lock` held: a copy of the in-memory ledger, read from
// the store on first use; nullopt when the ledger is unavailable (no native
// services, or a secure-store read error). A missing or unreadable stored
// ledger gives a fresh one; an empty client id is replaced by a new one (kept
// once something is written).
std::optional<DesktopLedger> analytics_ledger_load();
// Save, with `analytics_lock` held: replaces the in-memory ledger and writes it
// at once, on the calling thread; whether the text was written.
bool analytics_ledger_save(const DesktopLedger& ledger);

// Waits until every change made before the call is written or lost; whether
// all were written. Must not be called with `analytics_lock` held. Tests call
// it before reading the store; the host's shutdown may call it so that the
// last screen openings are not left unwritten.
bool analytics_ledger_wait_written();

// Used by the upload, with `analytics_lock` held: the in-memory ledger itself
// (loaded on first use), or nullptr when unavailable. Changes made through it
// are followed by `analytics_ledger_changed`.
DesktopLedger* analytics_ledger_in_memory();
// With `analytics_lock` held: marks the in-memory ledger changed; the number
// of this change, for `analytics_ledger_wait_change_written`.
std::uint64_t analytics_ledger_changed();
// Without `analytics_lock` held: asks the writer to write the in-memory ledger
// (returns at once), or waits until change `change` is written or lost.
void analytics_ledger_request_write();
bool analytics_ledger_wait_change_written(std::uint64_t change);
// How many writes have failed so far in this process.
std::uint64_t analytics_ledger_write_failures() noexcept;

// Test support: waits for pending writes, then forgets the in-memory ledger as
// at process start (for tests that put a stored text in place by hand).
void reset_analytics_ledger_cache_for_tests();

// Appends one event, or nothing (a remembered key; a full queue of keyed
// events). Reads the analytics clock.
void analytics_ledger_enqueue(DesktopLedger& ledger, std::string_view name, std::string_view screen,
                              std::string_view key, std::string_view account);

struct AnalyticsEvent {
  std::string name;
  std::string screen;
  std::string key;
  std::string account;
};

// The recording sequence: lock, load (unavailable: the events are lost),
// enqueue each event in order, unlock, wait until written, and start the upload
// when written.
void analytics_record_events(std::span<const AnalyticsEvent> events);

// "screen_opened" for `screen`, with the ledger's current account. Runs on the
// UI thread: it only changes the in-memory ledger; the writer writes it and
// then starts the upload.
void analytics_record_screen_opened(std::string_view screen);
// "first_calendar_event_created" and "calendar_event_created" in one recording;
// nothing when either text is empty.
void analytics_record_calendar_event_created(std::string_view account, std::string_view event_id);
// "calendar_created"; nothing when either text is empty.
void analytics_record_calendar_created(std::string_view account, std::string_view calendar_id);
// "wellbeing_answer_saved"; nothing when either text is empty.
void analytics_record_wellbeing_answer_saved(std::string_view account, std::string_view answer_id);

enum class AccountEvent { AccountCreated, IdentitySubmitted, VerificationEmailRequested, AccountVerified };
std::string_view account_event_name(AccountEvent event) noexcept;
// One of the four account events, keyed "<account>:<name>"; nothing when the
// account is empty.
void analytics_record_account_event(std::string_view account, AccountEvent event);

// Sets the ledger's account; a different account also resets
// `last_event_micros` so that the next event starts a new session. Runs on the
// UI thread, like a screen opening: the writer writes the ledger (also when
// nothing changed) and starts the upload when written.
void analytics_set_account(std::string_view account);

// The screen name of "screen_opened" for a shell page number; nullopt for the
// posts feed (6) and unknown pages.
std::optional<std::string_view> screen_name_for_shell_page(int page) noexcept;

}  // namespace daxo_app_shared::analytics
