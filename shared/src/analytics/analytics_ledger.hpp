// The desktop analytics ledger (`DesktopLedger`): the persistent queue of usage
// events reported to the identity service, kept as one JSON text in secure
// storage under "tovracal.desktop_analytics.v1". It is never held in memory
// between operations: each one takes `analytics_lock`, loads, changes, saves
// and releases.
//
// Recorders use the recording sequence (`analytics_record_events` and the
// helpers below). After every successful save the upload is started through
// the upload starter, which the upload module installs.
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

// Load, with `analytics_lock` held: nullopt when the ledger is unavailable (no
// native services, or a secure-store read error). A missing or unreadable
// stored ledger gives a fresh one; an empty client id is replaced by a new one.
std::optional<DesktopLedger> analytics_ledger_load();
// Save, with `analytics_lock` held: whether the text was written.
bool analytics_ledger_save(const DesktopLedger& ledger);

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
// enqueue each event in order, save, start the upload when saved, unlock.
void analytics_record_events(std::span<const AnalyticsEvent> events);

// "screen_opened" for `screen`, with the ledger's current account.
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
// `last_event_micros` so that the next event starts a new session. Saves (also
// when nothing changed) and starts the upload when saved.
void analytics_set_account(std::string_view account);

// The screen name of "screen_opened" for a shell page number; nullopt for the
// posts feed (6) and unknown pages.
std::optional<std::string_view> screen_name_for_shell_page(int page) noexcept;

}  // namespace daxo_app_shared::analytics
