// Finishing an interrupted "this and following" change of a repeating
// Google event. The series engine stores each change as a
// `SeriesSplitOperation` before every step; a failed step leaves it
// unfinished and published for review. The recovery either resumes the
// remaining steps or stops the change (abandoned, complete: nothing more is
// sent), then marks the calendar's cached months for the next sync and, for
// a finished deletion, drops the series rows from its boundary.
//
// The engine reaches the recovery through `SeriesEngine`; the engine and
// the recovery serialise on `series_split_lock`. The review cell holds at
// most one operation for the whole process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client_task/client_task.hpp"
#include "external_calendars/google_event_write.hpp"
#include "quorrel_async/sync.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kIdentityMissing = "Pending change identity is missing";
inline constexpr std::string_view kChangeReplaced = "The pending Google change was replaced; reopen its review";
// "Finishing pending Google calendar change…"
inline constexpr TextId kFinishingChange{20, 69};

enum class SeriesRecoveryMode : std::uint8_t { Resume, Stop };

// The lock every run of the series engine holds, the recovery's included.
daxo::async::AsyncMutex& series_split_lock();

// The unfinished operation waiting for the user's review, and whether its
// failure was Google's conflict with a newer edit.
struct SeriesReviewEntry {
  SeriesSplitOperation operation;
  bool conflict = false;
};
// Replaces the cell's entry.
void series_review_publish(SeriesSplitOperation operation, bool conflict);
// Takes the entry out when it is `owner`'s; an entry of another owner stays.
std::optional<SeriesReviewEntry> series_review_take(std::string_view owner);

// What the recovery needs of the series engine.
struct SeriesEngine {
  // The owner's stored operation, or none.
  std::function<daxo::Result<std::optional<SeriesSplitOperation>>(std::string_view owner)> load;
  std::function<daxo::Status(const SeriesSplitOperation&)> save;
  // The signed-in owner is still `owner`.
  std::function<daxo::Status(std::string_view owner)> owner_check;
  // Runs the remaining steps with a transport for the operation's calendar
  // and the access, saving before each; a failure publishes the stored
  // operation (while it is still this one). The finished operation.
  std::function<daxo::async::Task<daxo::Result<SeriesSplitOperation>>(std::string owner, SeriesSplitOperation operation,
                                                                    GoogleAccess access)>
      resume;
};

struct SeriesRecoveryRequest {
  SeriesEngine engine;
  std::string owner;
  std::optional<std::string> change_identity;  // none: the start-up resume
  ExternalCalendarStore store;
  SeriesRecoveryMode mode = SeriesRecoveryMode::Resume;
};
daxo::async::Task<daxo::Result<std::monostate>> google_series_recovery(SeriesRecoveryRequest request);

// Opens the signed-in owner's store, claims the slot ("Finishing pending
// Google calendar change…") and starts the recovery; the refusal otherwise.
daxo::Status google_series_recovery_start(const SeriesEngine& engine, const ExternalCalendarStoreSlot& store_slot,
                                          const ClientTaskSlotHandle<std::monostate>& slot,
                                          std::optional<std::string> change_identity, SeriesRecoveryMode mode);

}  // namespace daxo_app_shared::external_calendars
