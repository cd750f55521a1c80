// The sign-in back-off read from a Retry-After value.
#include <array>
#include <cctype>
#include <limits>

#include "core/zrCore/eauth/identity_request.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::zrcore {
namespace {

constexpr std::uint64_t kDefaultDelaySecs = 60;
constexpr std::int64_t kMaxZoneOffsetSecs = 86399;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool at_end() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string_view word() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // Up to `max` digits; none when there are fewer than `min`.
  std::optional<std::int64_t> number(std::size_t min, std::size_t max) {
    std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && pos_ - start < max &&
           std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ - start < min) return std::nullopt;
    return value;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Offset east of UTC in seconds of a named zone, or none.
std::optional<std::int64_t> zone_offset(Scanner& s) {
  std::string_view name = s.word();
  struct Named {
    std::string_view name;
    std::int64_t hours;
  };
  constexpr std::array<Named, 12> kNamed = {{{"UT", 0},
                                             {"UTC", 0},
                                             {"GMT", 0},
                                             {"Z", 0},
                                             {"EST", -5},
                                             {"EDT", -4},
                                             {"CST", -6},
                                             {"CDT", -5},
                                             {"MST", -7},
                                             {"MDT", -6},
                                             {"PST", -8},
                                             {"PDT", -7}}};
  for (const auto& zone : kNamed) {
    if (iequals(zone.name, name)) return zone.hours * 3600;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_rfc2822_date(std::string_view text) {
  Scanner s(text);
  s.skip_space();
  std::optional<std::size_t> weekday;
  if (!s.at_end() && std::isalpha(static_cast<unsigned char>(text[s.position()]))) {
    std::string_view name = s.word();
    for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
      if (iequals(kWeekdays[i], name)) weekday = i;
    }
    if (!weekday) return std::nullopt;
    s.skip_space();
    if (!s.take(',')) return std::nullopt;
    s.skip_space();
  }
  auto day = s.number(1, 2);
  if (!day) return std::nullopt;
  s.skip_space();
  std::string_view month_name = s.word();
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (iequals(kMonths[i], month_name)) month = static_cast<unsigned>(i + 1);
  }
  if (month == 0) return std::nullopt;
  s.skip_space();
  std::size_t year_start = s.position();
  auto year = s.number(2, 9);
  if (!year) return std::nullopt;
  std::size_t year_digits = s.position() - year_start;
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;  // obsolete two-digit years
  if (year_digits == 3) *year += 1900;
  s.skip_space();
  auto hour = s.number(2, 2);
  if (!hour || !s.take(':')) return std::nullopt;
  auto minute = s.number(2, 2);
  if (!minute) return std::nullopt;
  std::int64_t second = 0;
  if (s.take(':')) {
    auto sec = s.number(2, 2);
    if (!sec) return std::nullopt;
    second = *sec;
  }
  s.skip_space();
  std::int64_t offset = 0;
  bool sign_plus = s.take('+');
  bool sign_minus = !sign_plus && s.take('-');
  if (sign_plus || sign_minus) {
    auto hhmm = s.number(4, 4);
    if (!hhmm || *hhmm % 100 > 59) return std::nullopt;
    offset = (*hhmm / 100) * 3600 + (*hhmm % 100) * 60;
    if (sign_minus) offset = -offset;
  } else {
    auto named = zone_offset(s);
    if (!named) return std::nullopt;
    offset = *named;
  }
  s.skip_space();
  if (!s.at_end()) return std::nullopt;
  if (offset > kMaxZoneOffsetSecs || offset < -kMaxZoneOffsetSecs) return std::nullopt;

  // A date that does not exist (or lies beyond the supported years) fails.
  auto ordinal = daxo::quorrel_time::days_from_civil(*year, month, static_cast<unsigned>(*day));
  if (!ordinal) return std::nullopt;
  if (*hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = *ordinal - daxo::quorrel_time::kUnixEpochDay;
  if (weekday) {
    // kWeekdays starts on Thursday; weekday_of counts from Monday.
    const unsigned dow = (daxo::quorrel_time::weekday_of(*ordinal) + 4) % 7;
    if (dow != *weekday) return std::nullopt;
  }
  return days * 86400 + *hour * 3600 + *minute * 60 + second - offset;
}

std::uint64_t login_retry_not_before_from(const std::optional<std::string>& retry_after,
                                          std::int64_t now_secs) {
  const std::uint64_t now = now_secs < 0 ? 0 : static_cast<std::uint64_t>(now_secs);
  std::uint64_t delay = kDefaultDelaySecs;
  if (retry_after) {
    std::string_view value = *retry_after;
    std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
    bool all_digits = !digits.empty();
    std::uint64_t seconds = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        all_digits = false;
        break;
      }
      auto d = static_cast<std::uint64_t>(c - '0');
      if (seconds > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        all_digits = false;  // overflows: read it as a date, which fails
        break;
      }
      seconds = seconds * 10 + d;
    }
    if (all_digits) {
      delay = seconds;
    } else if (auto date = parse_rfc2822_date(value)) {
      delay = *date > static_cast<std::int64_t>(std::min<std::uint64_t>(now, INT64_MAX))
                  ? static_cast<std::uint64_t>(*date) - now
                  : 0;
    }
  }
  if (delay > std::numeric_limits<std::uint64_t>::max() - now)
    return std::numeric_limits<std::uint64_t>::max();
  return now + delay;
}

void record_login_retry_after(const std::optional<std::string>& retry_after, std::int64_t now_secs,
                              std::atomic<std::uint64_t>& target) {
  target.store(login_retry_not_before_from(retry_after, now_secs));
}

}  // namespace daxo_app_shared::zrcore
