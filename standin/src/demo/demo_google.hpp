// The Google side of the local demo services: the Google stand-in's
// addresses for the program, the demo account's calendars and a week of
// events at the fake (connected from "Add other calendar" through its consent
// page), and with --google that account already connected (its refresh token
// in the demo profile's secure storage, its three calendars in the demo user's
// connected-calendar cache).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "demo/demo_seed.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"
#include "standin/services/google_standin.hpp"

namespace daxo::standin::demo {

// The demo's Google client identity: values the stand-in accepts, handed to
// the program by scripts/run.sh; not a real Google client.
inline constexpr const char* kDemoGoogleClientId = "tovra-demo.apps.googleusercontent.com";
inline constexpr const char* kDemoGoogleClientSecret = "tovra-demo-client-secret";
inline constexpr const char* kDemoGoogleAccount = "demo.google@tovra.local";

// " google_authorization_endpoint=... google_token_endpoint=...
// google_userinfo_endpoint=... google_calendar_api_base=..." for the
// addresses line.
std::string demo_google_addresses(const GoogleStandIn& google);

// Serves the demo account's two calendars with a week of events from
// `today` and a weekly series (whose occurrences the fake keeps current as
// the series changes), a third calendar it offers when one is added, and the
// consent page a person answers when the program connects an account.
void serve_demo_google(GoogleStandIn& google, std::int64_t today, const daxo::quorrel_time::TimeZone* zone);
// The calendar the import dialog reads: 120 events, 119 of them importable.
void serve_demo_archive(GoogleStandIn& google, std::int64_t today, const daxo::quorrel_time::TimeZone* zone);
// Connects the demo account: its refresh token in the profile and its
// calendars (the two above and the archive) in the user's connected-calendar cache under
// `profile/.local/share`. A cache the program's store finds unreadable is set
// aside by that store and a new one is made: that is no failure, and the
// result is then the one message that tells of it (none otherwise).
Result<std::optional<std::string>> seed_demo_google(const std::filesystem::path& profile, const SeedUser& user);

// A stopped "this and following" change of the weekly series: next week's
// occurrence moved an hour later and renamed, run through the series engine
// against `google` until the new series was created, its checkpoint left in
// the profile's secure storage. The fake then answers its next write 503
// once, so the program's start-up resume fails and offers the review, whose
// "Try again" completes the change.
Status prepare_stopped_google_split(GoogleStandIn& google, const std::filesystem::path& profile, const SeedUser& user,
                                    std::int64_t today, const daxo::quorrel_time::TimeZone* zone);
// Every request the Google stand-in answers, as one line for `log`: the
// time, "GOOGLE", the method, the path (no query: the authorization pairs
// stay out of the log), the status and "dropped" when the connection is
// closed without the reply.
void log_demo_google(GoogleStandIn& google, std::function<void(const std::string&)> log);
// Console commands of the Google stand-in ("google-change", "google-add",
// "google-drop-next"); none for a line that is not one of them.
std::optional<std::string> demo_google_command(GoogleStandIn& google, const std::string& line);

}  // namespace daxo::standin::demo
