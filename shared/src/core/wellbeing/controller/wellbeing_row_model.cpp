/*
 * Turns what the controller has cached about one habit into a flat row model, and the model into
 * grid data, a button style and row heights. The builder first settles the habit's today and the
 * days to show, then looks up a cell for each day and, for a full model, adds the long history and
 * the progress bars. Day lists, cells and bars are parallel and joined by index, so an absent cell
 * keeps its place as null. The grid and height functions read only the finished model.
 */
#include "core/wellbeing/controller/wellbeing_row_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;
namespace qww = daxo::quorrel_widgets::wellbeing;
using qww::WellbeingCellState;

// Folds the cell's state text into the few states the widget draws. "unknown" is a known state and
// becomes Undetermined; a text not listed here stays Other.
std::uint8_t cell_outcome_state(const Cell& cell) {
  const std::string& s = cell.state;
  WellbeingCellState state = WellbeingCellState::Other;
  if (s == "future" || s == "not_due") {
    state = WellbeingCellState::NotDue;
  } else if (s == "success" || s == "completed") {
    state = WellbeingCellState::Success;
  } else if (s == "partial") {
    // A yes/no answer has no half-way result, so a partial one is drawn as failed; for other
    // answer kinds it stays partial.
    state = cell.answer_kind == "boolean" ? WellbeingCellState::Failed : WellbeingCellState::Partial;
  } else if (s == "recorded") {
    state = WellbeingCellState::Partial;
  } else if (s == "failed") {
    state = WellbeingCellState::Failed;
  } else if (s == "unknown") {
    state = WellbeingCellState::Undetermined;
  } else if (s == "skipped" || s == "paused" || s == "archived") {
    state = WellbeingCellState::Inactive;
  }
  return qww::cell_state_byte(state);
}

namespace {

// A single lookup that gives null both when no cells are loaded and when the day has none.
const Cell* cell_of(const store::WellbeingCache& view, std::string_view habit, const std::string& day) {
  if (!view.cells) return nullptr;
  auto it = view.cells->find(store::TextPair(std::string(habit), day));
  return it == view.cells->end() ? nullptr : &it->second;
}

// The cells of one habit for days asked in ascending order: one search for
// the first day, then a walk along the map (its keys are ordered by habit,
// then date).
class HabitCellWalk {
 public:
  // Keeps the habit as a view and iterators into the map, so the caller's text and the cell map
  // must both outlive the walk unchanged.
  HabitCellWalk(const store::WellbeingCache& view, std::string_view habit, const std::string& first_day)
      : habit_(habit) {
    if (!view.cells) return;
    it_ = view.cells->lower_bound(store::TextPair(std::string(habit), first_day));
    end_ = view.cells->end();
    live_ = true;
  }
  // Days must not go backwards, because passed cells are not revisited. With cells on the 1st and
  // the 4th, asking for the 2nd moves to the 4th and gives null; asking for the 4th then finds it
  // without moving. Canonical dates order as text the same way as in time.
  const Cell* at(const std::string& day) {
    if (!live_) return nullptr;
    while (it_ != end_ && it_->first.first == habit_ && it_->first.second < day) ++it_;
    // The next habit's cells follow directly in the map; without this test its day could be taken
    // for this habit's.
    if (it_ == end_ || it_->first.first != habit_) return nullptr;
    return it_->first.second == day ? &it_->second : nullptr;
  }

 private:
  std::string_view habit_;
  store::CellMap::const_iterator it_{};
  store::CellMap::const_iterator end_{};
  bool live_ = false;
};

// "%Y-%m-%d" of a day number, written without the formatted-output path.
std::string date_key(std::int64_t day) {
  const std::optional<qt::CivilDate> d = qt::civil_from_days(day);
  // The digits below have room for exactly four year places; any other day is left to the general
  // formatter.
  if (!d || d->year < 0 || d->year > 9999) return qt::format_date_text(day);
  // Prefilled with dashes, so only the digit places are written and positions 4 and 7 keep theirs.
  // For May 9, 2024 the pairs 20, 24, 05 and 09 go to 0, 2, 5 and 8.
  std::string out(10, '-');
  const auto two = [&](std::size_t at, unsigned v) {
    out[at] = char('0' + v / 10);
    out[at + 1] = char('0' + v % 10);
  };
  two(0, unsigned(d->year / 100));
  two(2, unsigned(d->year % 100));
  two(5, d->month);
  two(8, d->day);
  return out;
}

// The whole text has to be a number: "5 min" gives none, and so do an empty text, "nan" and
// "1e999", which overflows to infinity. The copy supplies the terminating zero strtod needs.
std::optional<double> finite_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string owned(text);
  char* end = nullptr;
  const double v = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Half away from zero; negative or not a number 0; at most 20, at least 1.
std::uint64_t segment_count(double v) {
  // Written as a negated comparison so that a NaN, for which every ordering comparison is false,
  // also ends here.
  if (!(v > 0)) return 1;
  const double r = std::round(v);
  // Limited before the conversion, since casting a double too large for the integer type is
  // undefined. 2.5 gives 3, 0.3 gives 1 and 47 gives 20.
  return static_cast<std::uint64_t>(std::clamp(r, 1.0, 20.0));
}

// A cell that exists decides the state, even on a day before the habit's start. Without one, days
// before the start count as not due and later ones as empty.
qwu::WellbeingDayCell day_cell(const Cell* cell, const std::string& day, const Habit* habit) {
  qwu::WellbeingDayCell out;
  if (cell) {
    out.fraction = cell->progress;
    out.state = cell_outcome_state(*cell);
  } else if (habit && !habit->start_date.empty() && day < habit->start_date) {
    out.state = qww::cell_state_byte(WellbeingCellState::NotDue);
  } else {
    out.state = qww::cell_state_byte(WellbeingCellState::Empty);
  }
  return out;
}

// The bars of the first days of the window: each day's policy (its cell's,
// else the one in force now) read once per build.
std::vector<qwu::WellbeingDayProgress> day_bars(WellbeingController& c, const std::vector<const Cell*>& cells,
                                                const Policy* now_policy) {
  // The keys view the policy ids inside the cells, which stay in the cache for the whole build.
  std::map<std::string_view, const Policy*> policies;
  const auto policy_of = [&](const Cell* cell) -> const Policy* {
    if (!cell) return now_policy;
    // The entry is made before the lookup, so a policy that is absent or unreadable is remembered
    // as null and not searched for again; its days use the current policy.
    auto [it, fresh] = policies.try_emplace(cell->policy_uuid, nullptr);
    if (fresh) {
      if (const Record* r = wellbeing_record_get(c.cache, "policy", cell->policy_uuid)) {
        it->second = c.parsed_bodies.policy(*r);
      }
    }
    return it->second ? it->second : now_policy;
  };
  // Each day's value read once.
  std::vector<std::optional<double>> values;
  // The range search below visits all days for each day, so parsing inside it would repeat the
  // conversion for every pair.
  values.reserve(cells.size());
  for (const Cell* cell : cells) values.push_back(cell ? finite_number(cell->value) : std::nullopt);
  std::vector<qwu::WellbeingDayProgress> out;
  out.reserve(cells.size());
  for (std::size_t day = 0; day < cells.size(); ++day) {
    const Cell* cell = cells[day];
    qwu::WellbeingDayProgress bar;
    const Policy* p = policy_of(cell);
    // The kind stored with the cell comes first, as the habit may have had another kind of answer
    // on that day.
    const std::string_view kind =
        cell && !cell->answer_kind.empty() ? std::string_view(cell->answer_kind)
        : p                                ? std::string_view(p->answer.kind)
                                           : std::string_view();
    if (kind != "rating" && kind != "checklist" && kind != "quantity" && kind != "duration") {
      // Other kinds still get an entry, because the caller matches bars to days by index.
      bar.tag = qww::kNoBar;
      out.push_back(bar);
      continue;
    }
    const std::optional<double> value = values[day];
    // The cell's own goal applies if it parses; after that the policy's day goal, and last its
    // general goal.
    std::optional<Goal> goal;
    if (cell) {
      if (auto g = parse_goal_text(cell->goal); g.ok()) goal = std::move(g).value();
    }
    if (!goal && p) goal = p->day_goal ? *p->day_goal : p->goal;
    // The compared cells: of the same policy, or all of them for a day
    // without its own.
    double lo = 0;
    double top = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Cell* other = cells[i];
      if (!other || (cell && other->policy_uuid != cell->policy_uuid)) continue;
      if (const auto v = values[i]) {
        lo = std::min(lo, *v);
        top = std::max(top, *v);
      }
    }
    if (p) {
      // A readable minimum replaces the lowest value found, even when a cell lies below it.
      if (const auto minimum = finite_number(p->answer.minimum)) lo = *minimum;
    }
    // Keeps the scale from starting above zero. A rating from 1 to 5 is measured from 0, so with
    // step 1 it gets five segments and an answer of 3 fills 0.6.
    lo = std::min(lo, 0.0);
    std::optional<double> hi;
    // A maximum at or below the low end counts as absent, which keeps the later division by hi -
    // lo from meeting zero or a negative range.
    const auto above = [&](std::optional<double> v) { return v && *v > lo ? v : std::nullopt; };
    const auto answer_maximum = [&] { return p ? above(finite_number(p->answer.maximum)) : std::nullopt; };
    if (kind == "rating") {
      hi = answer_maximum();
    } else if (kind == "checklist") {
      if (p) {
        // Only required items make up the full bar. With three required out of five the scale ends
        // at 3; with none required, above() rejects the 0 and the fallback applies.
        const auto required = static_cast<double>(
            std::count_if(p->checklist.begin(), p->checklist.end(), [](const ChecklistItem& i) { return i.required; }));
        hi = above(required);
      }
    } else {
      // A range goal is full at its upper end, other goals at their value. A record_only goal sets
      // no target, so the answer's maximum is tried next.
      if (goal && goal->comparator == "between") {
        hi = above(finite_number(goal->maximum));
      } else if (goal && goal->comparator != "record_only") {
        hi = above(finite_number(goal->value));
      }
      if (!hi) hi = answer_maximum();
    }
    // Without any stated maximum the best value on the compared days fills the bar. With values 3
    // and 8 the scale ends at 8 and the 3 fills 0.375; lo + 1 covers days that are all zero.
    if (!hi) hi = std::max(top, lo + 1);
    std::uint64_t segments = 4;
    if (kind == "rating") {
      const auto step = p ? finite_number(p->answer.step) : std::nullopt;
      segments = step && *step > 0 ? segment_count((*hi - lo) / *step) : 5;
    } else if (kind == "checklist") {
      segments = segment_count(*hi);
    } else if (kind == "quantity") {
      // Small whole targets get one segment per unit: 8 gives eight, while 2.5 or 12 stay at four.
      // Durations keep the four set above.
      segments = lo == 0 && std::floor(*hi) == *hi && *hi <= 10 ? segment_count(*hi) : 4;
    }
    bar.segments = segments;
    if (value) {
      bar.tag = qww::kBarWithFraction;
      // Values beyond either end are cut off: 10 against a target of 8 gives 1, not 1.25.
      bar.fraction = std::clamp((*value - lo) / (*hi - lo), 0.0, 1.0);
    } else {
      bar.tag = qww::kBarWithoutValue;
    }
    out.push_back(bar);
  }
  return out;
}

// Gives text only for quota schedules, as count, target and period name, or without the target for
// record_only goals.
std::string summary_line(const WellbeingController& c, std::string_view habit, const Policy* policy,
                         const std::string& today) {
  if (!policy || policy->schedule.mode != "quota") return {};
  const std::uint32_t period_id = policy->schedule.period == "month"  ? 141
                                  : policy->schedule.period == "year" ? 142
                                                                      : 140;
  const std::string not_loaded = ui_string(TextId{19, 7});
  std::string line = not_loaded;
  if (c.cache.periods && !today.empty()) {
    // Finds the first key after today and steps back to the latest one not after it. With periods
    // keyed 05-01 and 06-01 and today 05-14, the search lands on June and the step gives May.
    auto it = c.cache.periods->upper_bound(store::TextPair(std::string(habit), today));
    if (it != c.cache.periods->begin()) {
      --it;
      const Cell& period = it->second;
      // The step back may land on another habit or on a period that has already ended, so both are
      // checked; the end day itself is excluded.
      if (it->first.first == habit && period.period_start <= today && today < period.period_end) {
        const std::string count = period.value.empty() ? "0" : period.value;
        const std::string_view name = ui_text(19, period_id);
        line = policy->goal.comparator == "record_only"
                   ? count + " " + std::string(name)
                   : count + " / " + policy->goal.value + " " + std::string(name);
      }
    }
  }
  const bool syncable = c.cache_complete && c.cache.catalogue_complete && !c.cache.sync_cursor.empty();
  // A figure from an incomplete cache is kept but prefixed with the not-loaded text. The
  // comparison stops that text from being joined to itself.
  if (!syncable && line != not_loaded) line = not_loaded + " · " + line;
  return line;
}

// Requires the canonical form before parsing, so an empty key, as for an unknown today, gives
// none.
std::optional<std::int64_t> day_of(std::string_view key) {
  if (!is_canonical_date(key)) return std::nullopt;
  return qt::parse_date_text(key);
}

}  // namespace

// The zone of the policy in force decides; the settings are consulted only when there is no such
// policy. No zone, or one that yields no date, gives an empty key, and the builder then leaves out
// what depends on today.
std::string habit_today_key(WellbeingController& c, std::string_view habit_uuid) {
  std::string zone;
  if (const Policy* p = habit_effective_policy_at(c.cache, c.parsed_bodies, habit_uuid)) {
    zone = p->time_zone;
  } else if (c.cache.settings_uuid) {
    if (const Record* r = wellbeing_record_get(c.cache, "settings", *c.cache.settings_uuid)) {
      if (std::optional<Settings> s = wellbeing_settings_from_record(*r)) zone = s->time_zone;
    }
  }
  if (zone.empty()) return {};
  return local_date_in_zone(c.cache.server_now_ms, zone).value_or(std::string());
}

// Reads state without parsing or building anything. The map addresses identify which maps were
// seen; the stamp does not own them, so they are not meant for reading through later.
HabitRowStamp habit_row_stamp(const WellbeingController& c) {
  HabitRowStamp s;
  s.revision = c.revision;
  s.server_now_ms = c.cache.server_now_ms;
  s.language = cached_local_settings_language().value_or(local_settings_language());
  s.view = c.view;
  s.cache_complete = c.cache_complete;
  s.catalogue_complete = c.cache.catalogue_complete;
  s.cursor_set = !c.cache.sync_cursor.empty();
  s.error_shown = !c.sync_error.empty() || !c.store_error.empty();
  s.from_date = c.cache.from_date;
  s.to_date = c.cache.to_date;
  s.records = c.cache.records.get();
  s.cells = c.cache.cells.get();
  s.periods = c.cache.periods.get();
  return s;
}

// Works with whatever is present: without a readable habit the texts stay empty and the default
// colour is used. With full unset, history and bars stay empty while day cells and summary are
// still filled.
HabitRowModel build_habit_row_model(WellbeingController& c, std::string_view habit_uuid, bool full) {
  HabitRowModel m;
  const Habit* habit = nullptr;
  if (const Record* r = wellbeing_record_get(c.cache, "habit", habit_uuid)) habit = c.parsed_bodies.habit(*r);
  if (habit) {
    m.title = habit->title;
    m.question = habit->question;
  }
  m.today = habit_today_key(c, habit_uuid);
  m.today_mode = c.view == WellbeingView::Today;
  // The window's days.
  if (m.today_mode) {
    if (const auto today = day_of(m.today)) {
      // Today and the 27 days before it, oldest first, so today is the last entry; the grid relies
      // on that position.
      for (std::int64_t d = *today - 27; d <= *today; ++d) m.day_keys.push_back(date_key(d));
    }
  } else if (const auto from = day_of(c.cache.from_date)) {
    // The cached window is half-open and its end is tested on the key's text below. The limit of
    // 42 days bounds the row however wide the window is.
    for (std::int64_t d = *from; m.day_keys.size() < 42 && qt::day_in_range(d); ++d) {
      std::string key = date_key(d);
      if (!(key < c.cache.to_date)) break;
      m.day_keys.push_back(std::move(key));
    }
  }
  std::vector<const Cell*> cells;
  cells.reserve(m.day_keys.size());
  m.day_cells.reserve(m.day_keys.size());
  if (!m.day_keys.empty()) {
    HabitCellWalk walk(c.cache, habit_uuid, m.day_keys.front());
    for (const std::string& day : m.day_keys) {
      // Null is stored for a day without a cell, keeping this list in step with day_keys.
      cells.push_back(walk.at(day));
      m.day_cells.push_back(day_cell(cells.back(), day, habit));
    }
  }
  const Policy* now_policy = habit_effective_policy_at(c.cache, c.parsed_bodies, habit_uuid);
  if (full) {
    if (const auto today = day_of(m.today)) {
      m.history_cells.reserve(kHistoryDays);
      // One less than the count, because today itself is part of the history.
      const std::int64_t first = *today - std::int64_t(kHistoryDays - 1);
      // The history begins on another day than the window, and a walk cannot go back, so it needs
      // its own.
      HabitCellWalk walk(c.cache, habit_uuid, date_key(first));
      for (std::int64_t d = first; d <= *today; ++d) {
        const std::string day = date_key(d);
        m.history_cells.push_back(day_cell(walk.at(day), day, habit));
      }
    }
    // Shortened after day_cells is complete, so the bars, and the values they are scaled against,
    // cover the recent days only.
    cells.resize(std::min(cells.size(), kRecentDays));
    m.day_progress = day_bars(c, cells, now_policy);
  }
  m.summary = summary_line(c, habit_uuid, now_policy, m.today);
  m.colour = habit && !habit->colour.empty() ? habit->colour : std::string(kDefaultHabitColour);
  m.palette = qww::wellbeing_habit_palette(habit ? std::string_view(habit->colour2) : std::string_view(),
                                           habit ? std::string_view(habit->colour3) : std::string_view());
  if (!c.sync_error.empty() || !c.store_error.empty()) {
    // A sync or store error is shown only while today's cell cannot be found; a row that has it
    // keeps its normal look.
    m.show_error = m.today.empty() || cell_of(c.cache, habit_uuid, m.today) == nullptr;
  }
  if (auto page = c.grid_pages.find(habit_uuid); page != c.grid_pages.end()) m.grid_page = page->second;
  if (!m.day_keys.empty()) {
    if (const auto first = day_of(m.day_keys.front())) m.first_weekday = qt::weekday_of(*first);
  }
  m.answer_label = ui_string(TextId{19, 47});
  m.weekday_labels.reserve(7);
  for (std::uint32_t id = 32; id <= 38; ++id) m.weekday_labels.emplace_back(ui_text(11, id));
  return m;
}

// Cuts the model's lists to the sizes the grid draws. A model built without the full part simply
// yields no bars.
qwu::ProgressGridData progress_grid_from_row_model(const HabitRowModel& m) {
  qwu::ProgressGridData g;
  const std::size_t recent = std::min(m.day_cells.size(), kRecentDays);
  g.recent_cells.assign(m.day_cells.begin(), m.day_cells.begin() + static_cast<std::ptrdiff_t>(recent));
  g.day_progress.assign(m.day_progress.begin(),
                        m.day_progress.begin() + static_cast<std::ptrdiff_t>(std::min(recent, m.day_progress.size())));
  const std::size_t history = std::min(m.history_cells.size(), kHistoryDays);
  g.history_cells.assign(m.history_cells.begin(), m.history_cells.begin() + static_cast<std::ptrdiff_t>(history));
  // Brings the history to its fixed length even when none was built, so that the index of today
  // set below exists.
  g.history_cells.resize(kHistoryDays, qwu::WellbeingDayCell{});
  // Today is the last day, so its index is only meaningful when the list was not cut: 28 days that
  // fit give index 27.
  if (m.today_mode && recent > 0 && m.day_cells.size() <= kRecentDays) g.recent_today = m.day_cells.size() - 1;
  g.history_today = kHistoryDays - 1;
  g.weekday_labels = m.weekday_labels;
  g.first_weekday_offset = m.first_weekday % 7;
  g.palette = m.palette;
  g.showing_history = m.grid_page != 0;
  return g;
}

daxo::quorrel_renderer::ButtonStyle habit_settings_button_style(std::string_view colour,
                                                                const daxo::quorrel_renderer::ThemeSnapshot& theme) {
  using daxo::quorrel_renderer::BorderSide;
  daxo::quorrel_renderer::ButtonStyle style = daxo::quorrel_renderer::button_style_from_theme(theme);
  // The theme's corners are set before the colour is read, so they also apply when the text is not
  // a colour and the theme's own fill is kept.
  style.border.radii.fill(theme.corner_radius);
  style.border_selected.radii.fill(theme.corner_radius);
  const std::optional<qwu::LinearRgb> linear = qwu::hex_colour_to_linear(colour);
  if (!linear) return style;
  style.fill = {(*linear)[0], (*linear)[1], (*linear)[2]};
  style.fill_selected = style.fill;
  for (auto* box : {&style.border, &style.border_selected}) {
    box->top = box->right = box->bottom = box->left = BorderSide{};
  }
  // The label is chosen by contrast with the fill, as the theme's text colour could be unreadable
  // on a habit's own colour.
  const daxo_app_shared::appthemes::PackedColour label{daxo::quorrel_widgets::calendar::contrast_text_colour(
      {(*linear)[0], (*linear)[1], (*linear)[2]})};
  style.label_colour = style.label_colour_strong = style.icon_colour = style.icon_colour_strong = label;
  return style;
}

// Blank places before the first day count as well, and the sum is rounded up. 28 days starting at
// offset 3 take 31 places and so 5 rows; at offset 0 they take 4.
std::uint32_t habit_row_week_rows(const HabitRowModel& m) {
  const std::size_t days = std::min(m.day_cells.size(), kRecentDays) + m.first_weekday % 7;
  return static_cast<std::uint32_t>((days + 6) / 7);
}

// One line takes 18 and two take 38, not 36, so the second line brings 2 of extra space.
float habit_row_text_height(const HabitRowModel& m) {
  const int lines = int(!m.question.empty()) + int(!m.summary.empty());
  return lines == 0 ? 0.0f : lines == 1 ? 18.0f : 38.0f;
}

float habit_row_grid_height(const HabitRowModel& m) { return 19.0f * float(habit_row_week_rows(m)) + 26.0f + 18.0f; }

// The 8 of spacing is added only when there is text. Five week rows and one text line give 95 +
// 116 + 26 = 237, and the item height below makes that 285.
float habit_row_body_height(const HabitRowModel& m) {
  const float text = habit_row_text_height(m);
  return 19.0f * float(habit_row_week_rows(m)) + 116.0f + (text > 0 ? text + 8.0f : 0.0f);
}

float habit_row_item_height(const HabitRowModel& m) { return std::max(1.0f, habit_row_body_height(m) + 48.0f); }

}  // namespace daxo_app_shared::wellbeing
