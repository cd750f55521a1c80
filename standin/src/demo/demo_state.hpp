// The demo services' persistent state: the demo account's credentials
// (generated per state, never built in) and the calendar service's rows, in
// one text file under $XDG_DATA_HOME/tovracal-demo/.
//
// The file is one record a line, fields separated by tabs, with "\\", "\t",
// "\n" and "\r" escaped; it is written atomically (a temporary file, fsync,
// rename, fsync of the folder), so a kill never leaves it torn. A file that
// cannot be read is set aside under a ".unreadable" name and the seed starts
// again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_seed.hpp"
#include "quorrel_base/error.hpp"

namespace daxo::standin::demo {

inline constexpr std::string_view kStateFileName = "state.txt";

// An account made through the sign-up road (EAAPI_CreateAccount), kept
// with its state so a later start still knows it. Its calendar session sees
// the demo calendars: the demo serves one calendar data set.
struct DemoAccount {
  std::string email;  // trimmed, lower case
  std::string password;
  std::string user_uuid;
  std::string identity_session_uuid;
  std::string refresh_token;
  std::string session_token;
  // "pending_account_identity" (awaiting its names), "pending_verification"
  // (a code mailed), "pending_public_identity" or "active".
  std::string account_state;
  std::string first_name;
  std::string last_name;
  // The last mailed code (six digits), empty once used.
  std::string code;
  friend bool operator==(const DemoAccount&, const DemoAccount&) = default;
};

struct DemoState {
  // The day number the rows were placed for; a later start moves every event
  // by the days since then, so the demo stays around today.
  std::int64_t placed_on = 0;
  std::string password;
  std::string session_token;
  std::string refresh_token;
  std::string identity_session_uuid;
  std::string vessa_session_key;
  // The demo account's state as the console set it; empty: "active".
  std::string demo_account_state;
  // "1" after the demo account signed out in the program: the next start
  // writes no stored session (a reset clears it).
  std::string signed_out;
  std::vector<Row> calendars;
  std::vector<Row> shared_calendars;
  std::vector<Row> events;
  std::map<std::string, std::vector<Row>> reminders;
  std::vector<DemoAccount> accounts;
  friend bool operator==(const DemoState&, const DemoState&) = default;
};

std::string encode_state(const DemoState& state);
// Fails on anything but what encode_state writes (a missing credential, an
// unknown record, a bad escape, a short row).
daxo::Result<DemoState> decode_state(std::string_view text);

// A fresh state from seeded rows, with newly generated credentials.
DemoState state_from_seed(SeededData seeded, std::int64_t today);

// Moves every event by the local days from `placed_on` to `today` (wall-clock
// times kept in `zone`) and sets `placed_on`.
void move_to_today(DemoState& state, std::int64_t today, const quorrel_time::TimeZone* zone);

// Writes `text` to `folder`/`name` atomically; the folder is created (0700)
// when missing and the file is made readable by its owner only. The
// temporary file is "<name>.tmp-<writer's process id>".
daxo::Status write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view text);

// Removes the temporary files of `name` that writers killed before their
// rename left in `folder`: regular files named "<name>.tmp-<process id>" whose
// process no longer exists. A file of a process still running (this one
// included) and every other name are left. The number removed.
std::size_t sweep_abandoned_temp_files(const std::filesystem::path& folder, std::string_view name);

struct LoadedState {
  DemoState state;
  bool seeded = false;                // the state came from the seed
  std::optional<std::string> notice;  // the one message about a set-aside file
};

// The state in `folder`: read and moved to today, or (reset, no file, or an
// unreadable file, which is renamed to "<name>.unreadable") made from the
// seed and written; the temporary files of killed writers are swept first.
// Fails only when the seed does not expand or the state cannot be written.
daxo::Result<LoadedState> load_or_seed_state(const std::filesystem::path& folder, bool reset, const Seed& seed,
                                             std::int64_t today, const quorrel_time::TimeZone* zone);

// 32 lower-case hexadecimal digits from the system's random source.
std::string random_hex();
// A random version 4 UUID, lower case with hyphens.
std::string random_uuid();

}  // namespace daxo::standin::demo
