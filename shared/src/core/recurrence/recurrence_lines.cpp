/*
 * Splits the property lines of a recurring series at a boundary occurrence, moves the later part
 * to an edited start, and checks that given slots belong to a series. A line is cut at its colon;
 * rule values go through read_rule and are expanded into instants, date lists go through
 * recurrence_dates_parse. recurrence_split_lines comes before recurrence_lines_reanchor, which
 * needs its new_lines and source_lines paired by index. All-day series work with a null zone, so a
 * date is midnight UTC. The first line that fails ends the work with its error.
 */
#include "core/recurrence/recurrence_lines.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/recurrence/date_text.hpp"
#include "core/recurrence/rrule.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/civil_math.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::recurrence {

namespace qt = daxo::quorrel_time;
using daxo::Error;
using daxo::Result;
using qt::detail::floor_div;

namespace {

Error fail(const char* message) { return daxo::make_error_static(message); }

// For "RDATE;VALUE=DATE:20240101" the head is "RDATE;VALUE=DATE", the name "RDATE" and the value
// "20240101". All three are views into the line, which must outlive them.
struct CutLine {
  std::string_view head, value, name;
};

std::optional<CutLine> cut_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  CutLine cut{line.substr(0, colon), line.substr(colon + 1), {}};
  // Without a ';' the find gives npos and the name is the whole head, so head == name means that
  // the line has no parameters.
  cut.name = cut.head.substr(0, cut.head.find(';'));
  return cut;
}

template <class T>
std::variant<T, Error> parsed_or_error(DateParsed<T> parsed) {
  if (auto* kind = std::get_if<DateParseKind>(&parsed)) return date_parse_error(*kind);
  return std::get<T>(parsed);
}

// Unlike instant_of_wall, this leaves a wall time in a gap without an instant, so that callers can
// refuse it. A null zone gives exactly one. The instants are in milliseconds.
qt::LocalResolution resolve(const qt::TimeZone* zone, std::int64_t wall) {
  const WallTime w = WallTime::of_seconds(wall);
  if (zone == nullptr) {
    qt::LocalResolution r;
    r.count = 1;
    r.instants[0] = wall * 1000;
    return r;
  }
  return qt::resolve_local(zone, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
}

bool has_field(const std::vector<RuleField>& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [&](const RuleField& f) { return f.name == name; });
}

bool is_time_field(std::string_view name) { return name == "BYHOUR" || name == "BYMINUTE" || name == "BYSECOND"; }

// A rule line read for the expansion: its fields as written and the rule
// validated against the series start (an all-day bare-date UNTIL read as the
// end of that day in UTC).
struct ReadRule {
  std::vector<RuleField> fields;
  ValidatedRule rule;
};

// Only the copy given to the parser gets the longer UNTIL; the returned fields stay as written, so
// lines built from them keep "UNTIL=20240105" and not "20240105T235959Z".
Result<ReadRule> read_rule(std::string_view value, const RecurrenceSlot& start, const qt::TimeZone* zone,
                           bool all_day) {
  auto fields = recurrence_rule_fields_parse(value);
  DAXO_TRY_STATUS(fields);
  std::vector<RuleField> copy = fields.value();
  if (all_day) {
    for (RuleField& f : copy) {
      if (f.name == "UNTIL" && f.value.size() == 8) f.value += "T235959Z";
    }
  }
  auto rule = rule_parse(recurrence_rule_fields_join(copy));
  DAXO_TRY_STATUS(rule);
  auto validated = rule_validate(rule.value(), start.instant(), all_day ? nullptr : zone);
  DAXO_TRY_STATUS(validated);
  return ReadRule{std::move(fields.value()), std::move(validated.value())};
}

// An all-day series takes date-based rules only.
daxo::Status all_day_rule_check(const ReadRule& read, bool all_day) {
  // The comparison relies on the frequencies finer than a day being ordered after Daily. The BY
  // fields are looked up in the written fields, so time values that validation may add do not
  // count against the line.
  if (all_day && (read.rule.rule.frequency > Frequency::Daily || has_field(read.fields, "BYHOUR") ||
                  has_field(read.fields, "BYMINUTE") || has_field(read.fields, "BYSECOND"))) {
    return fail("All-day recurrence must use date-based rules");
  }
  return daxo::ok_status();
}

// Whole frequency periods from the start's wall time to the boundary's.
std::int64_t periods_between(const Rule& rule, std::int64_t start_wall, std::int64_t boundary_wall) {
  const std::int64_t start_day = floor_div(start_wall, 86400), boundary_day = floor_div(boundary_wall, 86400);
  const qt::CivilDate a = qt::detail::civil_from_unix_days(start_day);
  const qt::CivilDate b = qt::detail::civil_from_unix_days(boundary_day);
  auto week_first = [&](std::int64_t day) {
    const int weekday = static_cast<int>(qt::weekday_of(day + qt::kUnixEpochDay));
    // Steps back to the day the rule's week starts on; the + 7 keeps the remainder from going
    // negative. Weekday 0 with a week start of 6 goes back (0 - 6 + 7) % 7 = 1 day.
    return day - (weekday - rule.week_start + 7) % 7;
  };
  switch (rule.frequency) {
    case Frequency::Yearly: return b.year - a.year;
    case Frequency::Monthly: return 12 * (b.year - a.year) + (static_cast<std::int64_t>(b.month) - a.month);
    // Both days are first days of a week, so their distance is a multiple of 7 and the division is
    // exact.
    case Frequency::Weekly: return (week_first(boundary_day) - week_first(start_day)) / 7;
    case Frequency::Daily: return boundary_day - start_day;
    case Frequency::Hourly: return floor_div(boundary_wall, 3600) - floor_div(start_wall, 3600);
    case Frequency::Minutely: return floor_div(boundary_wall, 60) - floor_div(start_wall, 60);
    case Frequency::Secondly: return boundary_wall - start_wall;
  }
  return 0;
}

std::string write_slot(const RecurrenceSlot& slot, bool all_day) {
  return all_day ? write_basic_date(slot.day - qt::kUnixEpochDay) : write_basic_utc(slot.instant());
}

std::string join(const std::vector<std::string>& items, char separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

// The nanosecond part is left out, so two slots within one second give the same instant.
std::int64_t RecurrenceSlot::instant() const { return (day - qt::kUnixEpochDay) * 86400 + second_of_day; }

// A slot's day uses the time library's day count while WallTime counts from 1970, hence the offset
// added here and taken off in instant().
RecurrenceSlot RecurrenceSlot::of_instant(std::int64_t instant) {
  const WallTime w = WallTime::of_seconds(instant);
  return RecurrenceSlot{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0};
}

// An empty value or a trailing ';' gives an empty part without '=', which is malformed. Names are
// compared exactly as written, and the order of the fields is kept for writing them back.
Result<std::vector<RuleField>> recurrence_rule_fields_parse(std::string_view value) {
  std::vector<RuleField> fields;
  for (std::string_view part : split_text(value, ';')) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return fail("Malformed recurrence rule");
    RuleField field{std::string(part.substr(0, eq)), std::string(part.substr(eq + 1))};
    if (has_field(fields, field.name)) return daxo::make_error_owned("Duplicate recurrence rule field: " + field.name);
    fields.push_back(std::move(field));
  }
  if (has_field(fields, "COUNT") && has_field(fields, "UNTIL")) {
    return fail("Recurrence cannot contain both COUNT and UNTIL");
  }
  return fields;
}

std::string recurrence_rule_fields_join(const std::vector<RuleField>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ';';
    out += fields[i].name;
    out += '=';
    out += fields[i].value;
  }
  return out;
}

// Gives one slot for each comma-separated item, in the same order and with duplicates kept;
// recurrence_split_lines relies on this to match slots to item texts.
Result<std::vector<RecurrenceSlot>> recurrence_dates_parse(std::string_view head, std::string_view value,
                                                           const qt::TimeZone* zone, bool all_day) {
  bool dates = false;
  const qt::TimeZone* line_zone = all_day ? nullptr : zone;
  const std::vector<std::string_view> params = split_text(head, ';');
  // Part 0 is the property name, so the parameters start at 1. A TZID replaces the series zone for
  // this line, also in an all-day series.
  for (std::size_t i = 1; i < params.size(); ++i) {
    const std::string_view p = params[i];
    if (p == "VALUE=DATE") {
      dates = true;
    } else if (p.starts_with("TZID=")) {
      line_zone = qt::find_time_zone(p.substr(5));
      if (line_zone == nullptr) return fail("failed to parse timezone");
    } else if (p != "VALUE=DATE-TIME") {
      return daxo::make_error_owned("Unsupported recurrence date parameter: " + std::string(p));
    }
  }
  std::vector<RecurrenceSlot> slots;
  std::size_t index = 0;
  for (std::string_view item : split_text(value, ',')) {
    // The count goes up before the test, so exactly kMaxDatesPerLine items pass and the next one
    // fails before it is parsed.
    if (++index > kMaxDatesPerLine) return fail("Too many explicit recurrence dates");
    // In an all-day series an eight-character item is a date even without VALUE=DATE. With
    // VALUE=DATE the items must all be dates, and a timed series refuses them.
    if (dates || (item.size() == 8 && all_day)) {
      if (!all_day) return fail("A timed recurrence cannot contain date-only slots");
      auto day = parsed_or_error(parse_basic_date(item));
      if (auto* e = std::get_if<Error>(&day)) return *e;
      slots.push_back(RecurrenceSlot{std::get<std::int64_t>(day) + qt::kUnixEpochDay, 0, 0});
      continue;
    }
    const bool utc = item.ends_with('Z');
    // The 'Z' is cut off so that one reader serves both forms; with it the seconds already are the
    // instant and no zone applies.
    auto wall = parsed_or_error(parse_basic_datetime(utc ? item.substr(0, item.size() - 1) : item));
    if (auto* e = std::get_if<Error>(&wall)) return *e;
    const std::int64_t seconds = std::get<WallTime>(wall).seconds();
    if (utc) {
      slots.push_back(RecurrenceSlot::of_instant(seconds));
      continue;
    }
    const qt::LocalResolution r = resolve(line_zone, seconds);
    if (r.empty()) return fail("Recurrence date falls in a daylight-saving gap");
    // A wall time that occurs twice takes the first instant; one that does not occur was refused
    // above.
    slots.push_back(RecurrenceSlot::of_instant(floor_div(r.instants[0], 1000)));
  }
  return slots;
}

Result<ValidatedRule> recurrence_rule_read(std::string_view value, const RecurrenceSlot& start,
                                           const qt::TimeZone* zone, bool all_day) {
  auto read = read_rule(value, start, zone, all_day);
  DAXO_TRY_STATUS(read);
  if (auto st = all_day_rule_check(*read, all_day); !st) return st.error();
  return std::move(read->rule);
}

// Counts the occurrences before the boundary to end the old rule with a COUNT, then describes the
// rest in one of two ways: as a rule when the boundary fits the interval, else as a list of dates.
// Without a successor only the old rule is filled in.
Result<RuleSplit> recurrence_rule_split(std::string_view value, const RecurrenceSlot& start,
                                        const RecurrenceSlot& boundary, const qt::TimeZone* zone, bool all_day,
                                        bool with_successor, std::optional<RecurrenceSlot> horizon, RuleRole role) {
  auto read = read_rule(value, start, zone, all_day);
  DAXO_TRY_STATUS(read);
  const std::vector<RuleField>& fields = read->fields;
  const ValidatedRule& rule = read->rule;
  const qt::TimeZone* series_zone = all_day ? nullptr : zone;
  if (auto st = all_day_rule_check(*read, all_day); !st) return st.error();
  // An exclusion rule's occurrences are its pattern's alone: the series
  // start is not among them unless the pattern yields it.
  const auto occurrences = [&](std::optional<std::int64_t> earliest, std::optional<std::int64_t> latest,
                               std::size_t cap) {
    return role == RuleRole::Exclusion ? rule_expand_pattern(rule, earliest, latest, cap)
                                       : rule_expand(rule, earliest, latest, cap);
  };
  // The - 1 keeps an occurrence on the boundary itself out of the old part.
  const Expansion before = occurrences(std::nullopt, boundary.instant() - 1, kSplitCountCap);
  // The number found becomes a COUNT, so an expansion that was cut short cannot be used.
  if (before.cap_reached || before.stopped_early) return fail("This series exceeds the safe split calculation limit");
  const std::size_t k = before.occurrences.size();

  RuleSplit split;
  // With nothing before the boundary, old_rule stays unset instead of becoming a rule with
  // COUNT=0.
  if (k > 0) {
    std::vector<RuleField> old_fields;
    for (const RuleField& f : fields) {
      // COUNT and UNTIL may not stand together, so both are taken out before the new COUNT is
      // added. A daily rule with an UNTIL and three earlier occurrences becomes
      // "FREQ=DAILY;COUNT=3".
      if (f.name != "COUNT" && f.name != "UNTIL") old_fields.push_back(f);
    }
    old_fields.push_back(RuleField{"COUNT", std::to_string(k)});
    split.old_rule = recurrence_rule_fields_join(old_fields);
  }
  if (!with_successor) return split;
  // Nothing is left after the split when COUNT is used up, such as COUNT=3 with k = 3, or when
  // UNTIL lies before the boundary. An UNTIL equal to the boundary still goes on.
  if ((rule.rule.count && *rule.rule.count <= k) || (rule.until && *rule.until < boundary.instant())) return split;

  const std::int64_t periods =
      periods_between(rule.rule, wall_of_instant(series_zone, start.instant()), wall_of_instant(series_zone, boundary.instant()));
  const std::int64_t interval = rule.rule.interval;
  // A rule begun at the boundary counts its interval from there. With every second week and a
  // boundary 3 weeks on, 3 % 2 = 1 and it would pick the wrong weeks; 4 weeks on gives 0 and fits.
  // Adding the interval turns a negative remainder positive.
  if (((periods % interval) + interval) % interval != 0) {
    // A list of dates needs an end: COUNT, UNTIL or the horizon of the other lines. An endless
    // rule without one cannot be listed.
    if (!rule.rule.count && !rule.until && !horizon) {
      return fail(
          "This split needs a separately anchored recurrence rule; its interval cannot be re-anchored safely");
    }
    const Expansion after =
        occurrences(boundary.instant(), horizon ? std::optional(horizon->instant()) : std::nullopt, kDatesCap);
    if (after.cap_reached || after.stopped_early || after.occurrences.size() > kMaxDatesPerLine) {
      return fail("Too many explicit recurrence dates after split");
    }
    if (after.occurrences.empty()) return split;
    split.successor = RuleSplit::Successor::Dates;
    for (std::int64_t t : after.occurrences) split.dates.push_back(write_slot(RecurrenceSlot::of_instant(t), all_day));
    return split;
  }

  std::vector<RuleField> successor;
  for (const RuleField& f : fields) {
    if (f.name != "COUNT") successor.push_back(f);
  }
  // The check above returned when COUNT was not larger than k, so this is at least 1: COUNT=10
  // with k = 4 leaves 6. An UNTIL has already been copied unchanged.
  if (has_field(fields, "COUNT")) successor.push_back(RuleField{"COUNT", std::to_string(*rule.rule.count - k)});
  // BY fields that the validated rule writes but the line lacks are added, so the pattern stays
  // spelled out and does not depend on the new start. Time fields are left out for an all-day
  // series, because all_day_rule_check would refuse them when the line is read again.
  auto written = recurrence_rule_fields_parse(rule_write(rule));
  DAXO_TRY_STATUS(written);
  for (const RuleField& f : written.value()) {
    if (!f.name.starts_with("BY") || has_field(successor, f.name) || (all_day && is_time_field(f.name))) continue;
    successor.push_back(f);
  }
  split.successor = RuleSplit::Successor::Rule;
  split.rule = recurrence_rule_fields_join(successor);
  return split;
}

// Works in two passes. The first finds the horizon, the latest slot that the including lines can
// yield; the second splits each line and gathers the old and new parts.
Result<RecurrenceSplitLines> recurrence_split_lines(const std::vector<std::string>& lines, const RecurrenceSlot& start,
                                                    const RecurrenceSlot& boundary, const qt::TimeZone* zone,
                                                    bool all_day, bool with_successor) {
  if (!(boundary > start)) return fail("The first occurrence must use All events");
  if (start.nanosecond != 0 || boundary.nanosecond != 0) {
    return fail("Recurrence slots must have whole-second precision");
  }
  if (all_day) {
    if (start.second_of_day != 0 || boundary.second_of_day != 0) {
      return fail("All-day recurrence slots must start at midnight");
    }
    // From here on the zone is null for an all-day series, so the helpers work on UTC midnights.
    zone = nullptr;
  }
  if (lines.size() > kMaxRecurrenceLines) return fail("Too many recurrence properties");

  std::optional<RecurrenceSlot> horizon;
  if (with_successor) {
    // Only an EXRULE uses the horizon; without one the pass still reads every
    // line (its failures come first) but expands nothing.
    const bool wanted = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      auto cut = cut_line(line);
      return cut && cut->name == "EXRULE";
    });
    // An empty horizon means a series without a known end; a set one starts at the series start
    // and only moves later.
    horizon = start;
    for (const std::string& line : lines) {
      auto cut = cut_line(line);
      if (!cut) return fail("Malformed recurrence property");
      // An RRULE with parameters does not match here and is left for the second pass, which
      // refuses it.
      if (cut->head == "RRULE") {
        auto read = read_rule(cut->value, start, zone, all_day);
        DAXO_TRY_STATUS(read);
        // One endless rule makes the whole series endless, so the remaining lines cannot change
        // the horizon.
        if (!read->rule.rule.count && !read->rule.until) {
          horizon.reset();
          break;
        }
        if (!wanted) continue;
        const Expansion all = rule_expand(read->rule, std::nullopt, std::nullopt, kDatesCap);
        if (all.cap_reached || all.stopped_early) {
          horizon.reset();
          break;
        }
        // This takes the last occurrence of the expansion as its latest one.
        if (!all.occurrences.empty()) horizon = std::max(*horizon, RecurrenceSlot::of_instant(all.occurrences.back()));
      } else if (cut->name == "RDATE") {
        auto slots = recurrence_dates_parse(cut->head, cut->value, zone, all_day);
        DAXO_TRY_STATUS(slots);
        for (const RecurrenceSlot& s : slots.value()) horizon = std::max(*horizon, s);
      }
    }
  }

  RecurrenceSplitLines out;
  for (const std::string& line : lines) {
    auto cut = cut_line(line);
    if (!cut) return fail("Malformed recurrence property");
    if (cut->name == "RRULE" || cut->name == "EXRULE") {
      if (cut->head != cut->name) return fail("Unsupported recurrence rule parameters");
      const bool exrule = cut->name == "EXRULE";
      // The horizon goes to exclusion rules only. With an RRULE of COUNT=10, an endless EXRULE
      // that does not fit its interval can be listed as dates up to the tenth occurrence, while an
      // endless RRULE in that position fails.
      auto split = recurrence_rule_split(cut->value, start, boundary, zone, all_day, with_successor,
                                         exrule ? horizon : std::nullopt,
                                         exrule ? RuleRole::Exclusion : RuleRole::Inclusion);
      DAXO_TRY_STATUS(split);
      const std::string name(cut->name);
      if (split->old_rule) out.old_lines.push_back(name + ":" + *split->old_rule);
      if (split->successor == RuleSplit::Successor::Rule) {
        out.new_lines.push_back(name + ":" + split->rule);
        // Each new line is stored together with the line it came from; the two lists must stay
        // equally long and in the same order.
        out.source_lines.push_back(line);
      } else if (split->successor == RuleSplit::Successor::Dates) {
        // When a rule turns into a list its property changes too: RRULE becomes RDATE and EXRULE
        // becomes EXDATE.
        out.new_lines.push_back(std::string(exrule ? "EXDATE" : "RDATE") + (all_day ? ";VALUE=DATE" : "") + ":" +
                                join(split->dates, ','));
        out.source_lines.push_back(line);
      }
    } else if (cut->name == "RDATE" || cut->name == "EXDATE") {
      auto slots = recurrence_dates_parse(cut->head, cut->value, zone, all_day);
      DAXO_TRY_STATUS(slots);
      // The value is split just as recurrence_dates_parse splits it, so items[i] is the text of
      // slot i. The texts are copied unchanged under the same head, which keeps their zone and
      // form, and a slot on the boundary goes to the new part.
      const std::vector<std::string_view> items = split_text(cut->value, ',');
      std::vector<std::string> old_items, new_items;
      for (std::size_t i = 0; i < items.size(); ++i) {
        (slots.value()[i] < boundary ? old_items : new_items).emplace_back(items[i]);
      }
      const std::string head(cut->head);
      if (!old_items.empty()) out.old_lines.push_back(head + ":" + join(old_items, ','));
      if (!new_items.empty()) {
        out.new_lines.push_back(head + ":" + join(new_items, ','));
        out.source_lines.push_back(line);
      }
    } else {
      return daxo::make_error_owned("Unsupported recurrence property: " + std::string(cut->name));
    }
  }
  return out;
}

Result<bool> recurrence_overrides_check(const std::vector<std::string>& lines, const RecurrenceSlot& start,
                                        const std::vector<RecurrenceSlot>& slots, const qt::TimeZone* zone,
                                        bool all_day) {
  // Without slots the answer is true before any line is read, so broken lines are not reported in
  // that case.
  if (slots.empty()) return true;
  // No rule is expanded past the latest slot asked about, which is what makes endless rules usable
  // here.
  const RecurrenceSlot latest = *std::max_element(slots.begin(), slots.end());
  if (all_day) zone = nullptr;
  // Slots of one set are compared by their whole-second instant and their
  // nanosecond part (always 0 for what the lines produce).
  struct SlotHash {
    std::size_t operator()(const RecurrenceSlot& s) const {
      return std::hash<std::int64_t>()(s.instant() * 1'000'000'007LL + s.nanosecond);
    }
  };
  std::unordered_set<RecurrenceSlot, SlotHash> included, excluded;
  for (const std::string& line : lines) {
    auto cut = cut_line(line);
    if (!cut) return fail("Malformed recurrence property");
    if (cut->name == "RRULE" || cut->name == "EXRULE") {
      auto read = read_rule(cut->value, start, zone, all_day);
      DAXO_TRY_STATUS(read);
      // An exclusion rule removes what its pattern yields, the series start
      // only when the pattern yields it.
      const Expansion e = cut->name == "RRULE"
                              ? rule_expand(read->rule, std::nullopt, latest.instant(), kSplitCountCap)
                              : rule_expand_pattern(read->rule, std::nullopt, latest.instant(), kSplitCountCap);
      if (e.cap_reached || e.stopped_early) return fail("This series exceeds the safe override validation limit");
      auto& into = cut->name == "RRULE" ? included : excluded;
      for (std::int64_t t : e.occurrences) into.insert(RecurrenceSlot::of_instant(t));
    } else {
      auto dates = recurrence_dates_parse(cut->head, cut->value, zone, all_day);
      DAXO_TRY_STATUS(dates);
      auto& into = cut->name == "RDATE" ? included : excluded;
      for (const RecurrenceSlot& s : dates.value()) into.insert(s);
    }
  }
  if (included.empty()) return false;
  // Exclusion wins whatever the order of the lines: a slot given by an RDATE and also by an EXDATE
  // is not part of the series.
  return std::all_of(slots.begin(), slots.end(),
                     [&](const RecurrenceSlot& s) { return included.contains(s) && !excluded.contains(s); });
}

// A rule that cannot be read gives its error, not false.
Result<bool> rule_produces_start(std::string_view rule_value, const RecurrenceSlot& start, const qt::TimeZone* zone,
                                 bool all_day) {
  auto read = read_rule(rule_value, start, zone, all_day);
  DAXO_TRY_STATUS(read);
  return rule_generates_start(read->rule);
}

// Shifts the later part by the distance the boundary was moved. Rules keep what their source line
// wrote and have only the added BY fields recomputed; dates are moved one by one and written anew
// in UTC or as bare dates.
Result<std::vector<std::string>> recurrence_lines_reanchor(const RecurrenceSplitLines& split,
                                                           const RecurrenceSlot& series_start,
                                                           const RecurrenceSlot& boundary,
                                                           const RecurrenceSlot& edited_start,
                                                           const qt::TimeZone* zone, bool old_all_day,
                                                           bool new_all_day) {
  if (split.new_lines.size() != split.source_lines.size()) return fail("Recurrence split lost its source properties");
  const qt::TimeZone* old_zone = old_all_day ? nullptr : zone;
  const qt::TimeZone* new_zone = new_all_day ? nullptr : zone;
  // The shift is measured in wall time, so moving 09:00 to 10:30 is 5400 seconds even if the
  // zone's offset differs between the two instants.
  const std::int64_t shift = wall_of_instant(new_zone, edited_start.instant()) - wall_of_instant(old_zone, boundary.instant());
  // The anchor is the series start moved by the shift, not the edited start. With a start on
  // Monday 1 January 2024 at 09:00 and the boundary moved from Wednesday 09:00 to Thursday 10:00,
  // the shift is 90000 and the anchor is Tuesday 10:00.
  const std::int64_t anchor = wall_of_instant(old_zone, series_start.instant()) + shift;
  const WallTime anchor_wall = WallTime::of_seconds(anchor);
  if (!unix_day_in_four_digit_years(anchor_wall.unix_day)) return fail("Edited recurrence anchor is out of range");
  const qt::CivilDate anchor_date = qt::detail::civil_from_unix_days(anchor_wall.unix_day);
  const int anchor_weekday = static_cast<int>(qt::weekday_of(anchor_wall.unix_day + qt::kUnixEpochDay));

  std::vector<std::string> rules, rdates, exdates;
  for (std::size_t i = 0; i < split.new_lines.size(); ++i) {
    auto cut = cut_line(split.new_lines[i]);
    if (!cut) return fail("Malformed recurrence property");
    if (cut->head == "RRULE" || cut->head == "EXRULE") {
      const std::string prefix = std::string(cut->head) + ":";
      const std::string& source = split.source_lines[i];
      // The source must be the same kind of rule. A rule that was turned into dates has an RDATE
      // or EXDATE head by now and takes the path for dates below.
      if (!source.starts_with(prefix)) return fail("The recurrence rule's source is missing");
      auto source_fields = recurrence_rule_fields_parse(std::string_view(source).substr(prefix.size()));
      DAXO_TRY_STATUS(source_fields);
      auto fields = recurrence_rule_fields_parse(cut->value);
      DAXO_TRY_STATUS(fields);
      std::vector<RuleField> out;
      for (RuleField f : fields.value()) {
        // A field missing from the source was added by the split and follows the anchor; one
        // written in the source stays. Plain "FREQ=WEEKLY" that was given BYDAY=MO gets the
        // anchor's weekday, while a written BYDAY=MO remains.
        if (!has_field(source_fields.value(), f.name)) {
          if (f.name == "BYDAY") f.value = std::string(weekday_code_text(anchor_weekday));
          else if (f.name == "BYHOUR") f.value = std::to_string(anchor_wall.second_of_day / 3600);
          else if (f.name == "BYMINUTE") f.value = std::to_string(anchor_wall.second_of_day / 60 % 60);
          else if (f.name == "BYSECOND") f.value = std::to_string(anchor_wall.second_of_day % 60);
          else if (f.name == "BYMONTH") f.value = std::to_string(anchor_date.month);
          else if (f.name == "BYMONTHDAY") f.value = std::to_string(anchor_date.day);
        }
        if (new_all_day && is_time_field(f.name)) continue;
        // UNTIL is converted only when the series changes between timed and all-day; otherwise it
        // passes through as it is, without the shift.
        if (f.name == "UNTIL" && new_all_day && !old_all_day) {
          auto wall = parsed_or_error(parse_basic_utc(f.value));
          if (auto* e = std::get_if<Error>(&wall)) return *e;
          // The day is taken in the series zone: 20240105T230000Z at an offset of +2 hours is
          // 01:00 on the 6th and becomes "20240106".
          f.value = write_basic_date(floor_div(wall_of_instant(zone, std::get<WallTime>(wall).seconds()), 86400));
        } else if (f.name == "UNTIL" && !new_all_day && old_all_day) {
          auto day = parsed_or_error(parse_basic_date(f.value));
          if (auto* e = std::get_if<Error>(&day)) return *e;
          // The end is 23:59:59 of the day in the zone. If that second occurs twice the later
          // instant is taken, so that the whole day stays inside the rule. The reader above takes
          // a bare date only.
          const qt::LocalResolution r = resolve(zone, std::get<std::int64_t>(day) * 86400 + 86399);
          if (r.empty()) return fail("Repeat end falls in a clock gap");
          f.value = write_basic_utc(floor_div(r.instants[r.count - 1], 1000));
        }
        out.push_back(std::move(f));
      }
      rules.push_back(prefix + recurrence_rule_fields_join(out));
      continue;
    }
    if (cut->name != "RDATE" && cut->name != "EXDATE") return fail("Unsupported recurrence property");
    // These texts still belong to the series before the edit, so they are read with the old zone
    // and all-day setting; the new ones apply only after the shift.
    auto slots = recurrence_dates_parse(cut->head, cut->value, old_zone, old_all_day);
    DAXO_TRY_STATUS(slots);
    auto& into = cut->name == "RDATE" ? rdates : exdates;
    for (const RecurrenceSlot& slot : slots.value()) {
      const WallTime moved = WallTime::of_seconds(wall_of_instant(old_zone, slot.instant()) + shift);
      if (!unix_day_in_four_digit_years(moved.unix_day)) return fail("Edited recurrence date is out of range");
      if (new_all_day) {
        into.push_back(write_basic_date(moved.unix_day));
        continue;
      }
      const qt::LocalResolution r = resolve(new_zone, moved.seconds());
      // A moved date is refused when its new wall time does not exist, rather than put at a
      // neighbouring time.
      if (r.empty()) return fail("Edited recurrence date falls in a daylight-saving gap");
      into.push_back(write_basic_utc(floor_div(r.instants[0], 1000)));
    }
  }
  std::vector<std::string> out = std::move(rules);
  for (auto* values : {&rdates, &exdates}) {
    // The texts are of fixed width with four-digit years, so sorting them as text puts them in
    // time order, and unique() needs equal ones side by side. Two timed slots on one day become a
    // single date in an all-day series.
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
    // Dates from several lines end up in one, so the limit is checked again on the merged list,
    // after duplicates are gone.
    if (values->size() > kMaxDatesPerLine) return fail("Too many explicit recurrence dates");
    if (values->empty()) continue;
    out.push_back(std::string(values == &rdates ? "RDATE" : "EXDATE") + (new_all_day ? ";VALUE=DATE" : "") + ":" +
                  join(*values, ','));
  }
  return out;
}

}  // namespace daxo_app_shared::recurrence
