/*
 * Keeps the demo state in one text file and brings it up to date at each start. load_or_seed_state
 * first sweeps leftover temporary files, then decodes the stored text and shifts its events to
 * today, or builds new rows and credentials from the seed; either way it writes the result back
 * before returning it. encode_state and decode_state are two halves of one format, so a record
 * added to one needs its match in the other. The folder is the state shared between runs, and
 * replacement goes through a temporary file and a rename.
 */
#include "demo/demo_state.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "quorrel_time/civil.hpp"

namespace daxo::standin::demo {

namespace qt = daxo::quorrel_time;

namespace {

// decode_state compares the whole first line with this text, so changing the number makes it
// refuse files written before the change, which load_or_seed_state then sets aside.
constexpr std::string_view kHeader = "tovracal-demo-state 1";

// Escapes the two characters that structure the file, tab and newline, and also carriage return
// and the backslash itself. Without the backslash case a text holding a real backslash followed by
// "t" would come back from read_fields as a tab.
void put_field(std::string& out, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
}

// The kind is written unescaped, so it must not hold a tab, newline or backslash. With no fields
// the record is the bare kind, as for "end".
void put_record(std::string& out, std::string_view kind, const std::vector<std::string>& fields) {
  out += kind;
  for (const std::string& f : fields) {
    out.push_back('\t');
    put_field(out, f);
  }
  out.push_back('\n');
}

// Undoes put_field and splits at raw tabs. The list starts with one empty field, so "end" gives
// one field and "calendar" followed by a lone tab gives two, the second empty. An unknown escape
// or a backslash at the end of the line fails the whole line.
std::optional<std::vector<std::string>> read_fields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\') {
      if (++i == line.size()) return std::nullopt;
      switch (line[i]) {
        case '\\': fields.back().push_back('\\'); break;
        case 't': fields.back().push_back('\t'); break;
        case 'n': fields.back().push_back('\n'); break;
        case 'r': fields.back().push_back('\r'); break;
        default: return std::nullopt;
      }
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

// Takes a decimal number that fills the whole text: "12" and "-3" pass, while an empty text,
// "12x", "+3" or a number beyond 64 bits gives nullopt.
std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

daxo::Error unreadable(std::size_t line, const std::string& what) {
  return daxo::make_error_owned("line " + std::to_string(line) + ": " + what);
}

// Reads errno at the moment of the call, so callers build the error before close and unlink, which
// may change errno.
daxo::Error system_error(const std::string& what, const std::filesystem::path& path) {
  return daxo::make_error_owned(what + " " + path.string() + ": " + std::strerror(errno));
}

// The event's start and end moved by `days` local days in `zone`.
void move_instant(std::string& text, std::int64_t days, const qt::TimeZone* zone) {
  auto ms = integer(text);
  if (!ms) return;
  auto local = qt::local_from_utc(zone, *ms);
  if (!local) return;
  // The shift is made on the local date, which keeps the time of day. A 09:00 event moved one day
  // over the start of summer time is then 23 hours later in UTC, still at 09:00.
  local->day += days;
  if (auto moved = qt::utc_from_local(zone, *local)) {
    text = std::to_string(*moved);
  } else {
    // When the shifted local time has no UTC instant, the event moves by whole 24-hour days
    // instead.
    text = std::to_string(*ms + days * qt::kMsPerDay);
  }
}

// Tries a date with a time first, then a plain date. Text that is neither, an empty one for
// instance, stays as it is.
void move_local_text(std::string& text, std::int64_t days) {
  if (auto local = qt::parse_local_datetime_text(text)) {
    local->day += days;
    text = qt::format_local_datetime_text(*local);
  } else if (auto day = qt::parse_date_text(text)) {
    text = qt::format_date_text(*day + days);
  }
}

}  // namespace

// Each of the 8 draws gives four digits from its low 16 bits, lowest first, which makes 32 digits
// in all.
std::string random_hex() {
  std::random_device source;
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    std::uint32_t v = source();
    for (int j = 0; j < 4; ++j) {
      out.push_back(kDigits[v & 0xf]);
      v >>= 4;
    }
  }
  return out;
}

std::string random_uuid() {
  const std::string u = random_hex();
  // Digits 12 and 16 of the 32 are skipped, and the fixed "4" (version) and "8" (variant) stand in
  // their places, so the result has the usual 36 characters.
  return u.substr(0, 8) + "-" + u.substr(8, 4) + "-4" + u.substr(13, 3) + "-8" + u.substr(17, 3) + "-" + u.substr(20, 12);
}

namespace {

constexpr std::size_t kAccountFields = 10;

// This order is the file's column order. account_from reads the same positions, so both change
// together, along with kAccountFields.
std::vector<std::string> account_fields(const DemoAccount& a) {
  return {a.email,         a.password,      a.user_uuid,  a.identity_session_uuid, a.refresh_token,
          a.session_token, a.account_state, a.first_name, a.last_name,             a.code};
}

// The six credential texts must be filled. The names and the code may be empty, since an account
// has none before those steps, and a state other than the four listed is refused.
std::optional<DemoAccount> account_from(const std::vector<std::string>& f) {
  if (f.size() != kAccountFields) return std::nullopt;
  DemoAccount a{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
  for (const std::string* required :
       {&a.email, &a.password, &a.user_uuid, &a.identity_session_uuid, &a.refresh_token, &a.session_token})
    if (required->empty()) return std::nullopt;
  if (a.account_state != "pending_account_identity" && a.account_state != "pending_verification" &&
      a.account_state != "pending_public_identity" && a.account_state != "active")
    return std::nullopt;
  return a;
}

}  // namespace

std::string encode_state(const DemoState& s) {
  std::string out(kHeader);
  out.push_back('\n');
  put_record(out, "placed_on", {std::to_string(s.placed_on)});
  put_record(out, "password", {s.password});
  put_record(out, "session_token", {s.session_token});
  put_record(out, "refresh_token", {s.refresh_token});
  put_record(out, "identity_session_uuid", {s.identity_session_uuid});
  put_record(out, "vessa_session_key", {s.vessa_session_key});
  // These two records are left out when empty, because decode_state refuses them with an empty
  // value; their absence reads back as the empty default.
  if (!s.demo_account_state.empty()) put_record(out, "demo_account_state", {s.demo_account_state});
  if (!s.signed_out.empty()) put_record(out, "signed_out", {s.signed_out});
  for (const Row& r : s.calendars) put_record(out, "calendar", r);
  for (const Row& r : s.shared_calendars) put_record(out, "shared_calendar", r);
  for (const Row& r : s.events) put_record(out, "event", r);
  // Each reminder becomes its own record with its map key in front, so a 12-text reminder row is
  // stored as 13 fields.
  for (const auto& [id, rows] : s.reminders) {
    for (const Row& r : rows) {
      Row with_id{id};
      with_id.insert(with_id.end(), r.begin(), r.end());
      put_record(out, "reminder", with_id);
    }
  }
  for (const DemoAccount& a : s.accounts) put_record(out, "account", account_fields(a));
  // The closing record tells a complete file from one cut at a line boundary.
  put_record(out, "end", {});
  return out;
}

// Only the header and "end" have a fixed place; the records between may come in any order. A
// repeated single-value record overrides the earlier one, while rows are appended in file order,
// so their order survives a round trip.
daxo::Result<DemoState> decode_state(std::string_view text) {
  DemoState s;
  std::size_t at = 0, line_number = 0;
  bool header = false, ended = false, placed = false;
  std::map<std::string, std::string*> texts = {
      {"password", &s.password},
      {"session_token", &s.session_token},
      {"refresh_token", &s.refresh_token},
      {"identity_session_uuid", &s.identity_session_uuid},
      {"vessa_session_key", &s.vessa_session_key},
  };
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // A last line without its newline is refused even if its text looks whole. The line is not
    // counted yet, hence the + 1 in the message.
    if (end == std::string_view::npos) return unreadable(line_number + 1, "the last line is cut short");
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (ended) return unreadable(line_number, "text after the end record");
    if (!header) {
      if (line != kHeader) return daxo::make_error_owned("not a demo state file (or another version)");
      header = true;
      continue;
    }
    auto fields = read_fields(line);
    if (!fields) return unreadable(line_number, "a bad escape");
    const std::string kind = (*fields)[0];
    Row rest(fields->begin() + 1, fields->end());
    if (kind == "end") {
      ended = true;
    } else if (kind == "placed_on") {
      auto day = rest.size() == 1 ? integer(rest[0]) : std::nullopt;
      if (!day || !qt::day_in_range(*day)) return unreadable(line_number, "placed_on needs a day number");
      s.placed_on = *day;
      placed = true;
    } else if (kind == "demo_account_state") {
      // Written only when the console changed it.
      if (rest.size() != 1 || rest[0].empty()) return unreadable(line_number, kind + " needs one value");
      s.demo_account_state = rest[0];
    } else if (auto slot = texts.find(kind); slot != texts.end()) {
      if (rest.size() != 1 || rest[0].empty()) return unreadable(line_number, kind + " needs one value");
      *slot->second = rest[0];
    } else if (kind == "signed_out") {
      // Optional: files from before it have none.
      if (rest.size() != 1 || rest[0] != "1") return unreadable(line_number, "signed_out needs the value 1");
      s.signed_out = rest[0];
    } else if (kind == "calendar" || kind == "shared_calendar") {
      // Longer rows are accepted, shorter ones are not, since other code reads columns by index.
      if (rest.size() < 23 || rest[0].empty()) return unreadable(line_number, "a calendar row needs 23 texts");
      (kind == "calendar" ? s.calendars : s.shared_calendars).push_back(std::move(rest));
    } else if (kind == "event") {
      if (rest.size() < 36 || rest[0].empty()) return unreadable(line_number, "an event row needs 36 texts");
      s.events.push_back(std::move(rest));
    } else if (kind == "reminder") {
      // The event id plus 12 texts, hence 13.
      if (rest.size() < 13 || rest[0].empty()) return unreadable(line_number, "a reminder row needs 12 texts");
      std::string id = rest[0];
      s.reminders[id].push_back(Row(rest.begin() + 1, rest.end()));
    } else if (kind == "account") {
      std::optional<DemoAccount> account = account_from(rest);
      if (!account) return unreadable(line_number, "an account needs 10 texts, its credentials and a known state");
      s.accounts.push_back(std::move(*account));
    } else {
      return unreadable(line_number, "unknown record \"" + kind + "\"");
    }
  }
  if (!ended) return daxo::make_error_owned("the file ends before its end record");
  if (!placed) return daxo::make_error_owned("the file has no placed_on record");
  // A credential record that is missing from the file shows up here as a text that is still empty.
  for (const auto& [kind, slot] : texts)
    if (slot->empty()) return daxo::make_error_owned("the file has no " + kind);
  return s;
}

// The console's account state, the signed-out mark and the sign-up accounts stay at their empty
// defaults, so a fresh state holds none of them.
DemoState state_from_seed(SeededData seeded, std::int64_t today) {
  DemoState s;
  s.placed_on = today;
  // A password a person can type: 16 hexadecimal digits in groups of four.
  const std::string digits = random_hex();
  s.password = digits.substr(0, 4) + "-" + digits.substr(4, 4) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4);
  s.session_token = random_hex() + random_hex();
  s.refresh_token = random_hex() + random_hex();
  s.identity_session_uuid = random_uuid();
  s.vessa_session_key = random_hex();
  s.calendars = std::move(seeded.calendars);
  s.shared_calendars = std::move(seeded.shared_calendars);
  s.events = std::move(seeded.events);
  s.reminders = std::move(seeded.reminders);
  return s;
}

// placed_on advances together with the rows, so a second call on the same day moves nothing. If
// today lies before placed_on, the events move back.
void move_to_today(DemoState& state, std::int64_t today, const qt::TimeZone* zone) {
  const std::int64_t days = today - state.placed_on;
  state.placed_on = today;
  if (days == 0) return;
  for (Row& row : state.events) {
    // Makes every column index used below valid, also for a row that did not come through
    // decode_state.
    row.resize(std::max<std::size_t>(row.size(), 36));
    move_instant(row[kEventStart], days, zone);
    move_instant(row[kEventEnd], days, zone);
    for (std::size_t c : {kEventLocalStart, kEventLocalEnd, std::size_t{30}, std::size_t{31}})
      move_local_text(row[c], days);
  }
}

daxo::Status write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return daxo::make_error_owned("cannot create " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
  const std::filesystem::path target = folder / name;
  // The temporary file lies in the target's own folder so that rename stays on one file system,
  // and its process id lets sweep_abandoned_temp_files tell whether the writer is still running.
  const std::filesystem::path temp = folder / (std::string(name) + ".tmp-" + std::to_string(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return system_error("cannot create", temp);
  // write may take only part of the text, so the loop goes on from what was taken. An interrupted
  // call is repeated.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      daxo::Error error = system_error("cannot write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename; otherwise a power loss could leave the
  // final name on an incomplete file.
  if (::fsync(fd) != 0) {
    daxo::Error error = system_error("cannot flush", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    daxo::Error error = system_error("cannot replace", target);
    ::unlink(temp.c_str());
    return error;
  }
  // Flushing the folder makes the rename itself durable. An error from here on is reported
  // although the new file already carries the final name.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return system_error("cannot open", folder);
  const int synced = ::fsync(dir);
  ::close(dir);
  if (synced != 0) return system_error("cannot flush", folder);
  return daxo::ok_status();
}

// A folder that is missing or cannot be listed ends the loop at once, and 0 is returned.
std::size_t sweep_abandoned_temp_files(const std::filesystem::path& folder, std::string_view name) {
  const std::string prefix = std::string(name) + ".tmp-";
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(file).substr(prefix.size());
    // A process id: 1 to 9 decimal digits, no sign, no leading zero.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::error_code type_ec;
    // symlink_status looks at the entry itself, so a link with a matching name is left alone,
    // whatever it points to.
    if (!std::filesystem::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    // The limit of nine digits keeps the value, at most 999999999, within a 32-bit pid_t.
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Only a writer that is gone: a signal 0 to a live process (or one of
    // another user, EPERM) answers otherwise.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(it->path(), remove_ec)) ++removed;
  }
  return removed;
}

daxo::Result<LoadedState> load_or_seed_state(const std::filesystem::path& folder, bool reset, const Seed& seed,
                                             std::int64_t today, const qt::TimeZone* zone) {
  LoadedState loaded;
  (void)sweep_abandoned_temp_files(folder, kStateFileName);
  const std::filesystem::path path = folder / kStateFileName;
  if (!reset) {
    std::ifstream file(path, std::ios::binary);
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      // A failed read is treated like undecodable text: the file is set aside, not overwritten.
      daxo::Result<DemoState> decoded = file.bad() ? daxo::Result<DemoState>(daxo::make_error_owned("read error"))
                                                   : decode_state(text.str());
      if (decoded.ok()) {
        loaded.state = std::move(decoded).value();
        move_to_today(loaded.state, today, zone);
        // Saved even when no day has passed, so a folder that cannot be written shows itself at
        // the start.
        if (daxo::Status st = write_file_atomically(folder, kStateFileName, encode_state(loaded.state)); !st.ok())
          return st.error();
        return loaded;
      }
      // rename replaces an earlier file of this name, so only the latest unreadable state is kept.
      const std::filesystem::path aside = folder / (std::string(kStateFileName) + ".unreadable");
      std::error_code ec;
      std::filesystem::rename(path, aside, ec);
      // Never written over: a file that cannot be set aside stops the start.
      if (ec) {
        return daxo::make_error_owned("the demo state " + path.string() + " cannot be read (" +
                                      decoded.error().to_string() + ") and cannot be set aside: " + ec.message());
      }
      loaded.notice = "the demo state " + path.string() + " cannot be read (" + decoded.error().to_string() +
                      "); set aside as " + aside.string() + "; starting again from the seed";
    } else if (errno != ENOENT) {
      // Only a missing file leads to the seed. A file that exists but cannot be opened, for lack
      // of permission for instance, stops the start so that it is not replaced.
      return daxo::make_error_owned("cannot open " + path.string() + ": " + std::strerror(errno));
    }
  }
  daxo::Result<SeededData> seeded = expand_seed(seed, today, zone);
  if (!seeded.ok()) return seeded.error();
  loaded.state = state_from_seed(std::move(seeded).value(), today);
  loaded.seeded = true;
  if (daxo::Status st = write_file_atomically(folder, kStateFileName, encode_state(loaded.state)); !st.ok())
    return st.error();
  return loaded;
}

}  // namespace daxo::standin::demo
