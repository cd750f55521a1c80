// Before a stored event of a connected Google calendar is edited: Google's
// current version of it for the chosen scope. This event: the event as
// Google holds it now; all events: the series master marked "all"; this and
// following: the master's identity carrying the occurrence's content and
// timing, marked "following", with the snapshots the series split checks
// its save against. Reads only; nothing is written to Google or the cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "external_calendars/google_access.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

enum class EditScope : std::uint8_t { ThisEvent = 0, AllEvents = 1, ThisAndFollowing = 2 };

inline constexpr std::string_view kDifferentEvent = "Google returned a different event";
inline constexpr std::string_view kSeriesIdentityMissing = "Google series identity is missing";
inline constexpr std::string_view kAccountChangedWhileLoading = "Account changed while loading the series";
inline constexpr std::string_view kNoLongerRecurring = "The selected series is no longer recurring; refresh the calendar";
inline constexpr std::string_view kPrecedesMaster = "Selected occurrence precedes the Google master";

struct EditScopePlanInput {
  ExternalEvent selected;  // the stored event (an occurrence of a series)
  std::string account;
  std::string calendar_remote_id;
  std::string owner;
  bool device = false;
  EditScope scope = EditScope::ThisEvent;
};

// One GET of one event, mapped into a stored event.
daxo::async::Task<daxo::Result<ExternalEvent>> google_event_fetch(GoogleAccess access, std::string calendar_id,
                                                                 std::string event_id);
// The master carrying the occurrence's content, with the split annotations;
// the master unchanged when the occurrence is the series' first.
daxo::Result<ExternalEvent> plan_following_edit(const ExternalEvent& master, const ExternalEvent& occurrence);

daxo::async::Task<daxo::Result<ExternalEvent>> edit_scope_plan(EditScopePlanInput input);

}  // namespace daxo_app_shared::external_calendars
