// The machine's zone: TZ, then /etc/localtime's link target, then /etc/timezone.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_time/log_once.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo::quorrel_time {

namespace detail {

void log_once(const std::string& key, const std::string& message) {
  static std::mutex mutex;
  // Allocated once and never freed, so the set still exists if a warning comes while static
  // objects are being destroyed at exit.
  static auto* seen = new std::set<std::string>();
  {
    std::lock_guard lock(mutex);
    // `second` is false when the key was already present. The lock covers only this insert, and
    // the message is logged after it is released.
    if (!seen->insert(key).second) return;
  }
  DAXO_LOG(Warn, "daxo::quorrel_time", message);
}

}  // namespace detail

namespace {

// The zone name of a path below the zone folder ("/usr/share/zoneinfo/Europe/Berlin"
// gives "Europe/Berlin"); the text itself when it is not an absolute path.
std::optional<std::string> name_below_folder(const std::string& path, const std::string& folder) {
  if (path.empty() || path[0] != '/') return path;
  // Folds "." and ".." by text alone, without reading the disk.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  std::string base = std::filesystem::path(folder).lexically_normal().string();
  // The closing slash stops a sibling such as "/usr/share/zoneinfo2/X" from matching as a prefix.
  if (!base.empty() && base.back() != '/') base += '/';
  if (normal.size() > base.size() && normal.compare(0, base.size(), base) == 0)
    return normal.substr(base.size());
  return std::nullopt;
}

std::optional<std::string> link_target(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without an error, so a full buffer is treated as a failure. It
  // adds no terminator either, hence the explicit length below.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string target(buffer, static_cast<std::size_t>(n));
  // A relative target is resolved from the link's own folder: "../usr/x" at "/etc/localtime"
  // becomes "/etc/../usr/x", which name_below_folder later folds.
  if (target[0] != '/') target = (std::filesystem::path(path).parent_path() / target).string();
  return target;
}

std::string trimmed(std::string text) {
  const char* space = " \t\r\n\v\f";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

// A set TZ decides alone: an unknown value gives null and the files are not tried. Null also means
// that no source named a known zone, but that case logs nothing.
const TimeZone* local_time_zone(const ZoneDatabase& database, const LocalZoneSource& source) {
  if (source.tz) {
    std::string value = *source.tz;
    // glibc reads an empty TZ as UTC.
    if (value.empty()) return database.find("UTC");
    if (value[0] == ':') value.erase(0, 1);
    if (auto name = name_below_folder(value, database.folder())) {
      if (const TimeZone* zone = database.find(*name)) return zone;
    }
    // The key holds the value, so each different bad TZ is reported once.
    detail::log_once("TZ:" + *source.tz, "TZ is not a known zone name, using UTC: TZ=" + *source.tz);
    return nullptr;
  }
  if (auto target = link_target(source.localtime_path)) {
    if (auto name = name_below_folder(*target, database.folder())) {
      if (const TimeZone* zone = database.find(*name)) return zone;
    }
  }
  std::ifstream in(source.timezone_path);
  std::string line;
  // Only the first line is read, and blanks around the name are dropped.
  if (in && std::getline(in, line)) {
    if (const TimeZone* zone = database.find(trimmed(line))) return zone;
  }
  return nullptr;
}

const TimeZone* local_time_zone() {
  LocalZoneSource source;
  source.tz = env_text("TZ");
  return local_time_zone(system_zone_database(), source);
}

}  // namespace daxo::quorrel_time
