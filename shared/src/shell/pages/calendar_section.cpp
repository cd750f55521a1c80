/*
 * Mounts the agenda, day, week, month and year views on their page roots and keeps them current
 * frame by frame. Each mount wires a view to the page's shared cells: store, view state and event
 * requests. The frame functions then compare the store's generation with the last one seen,
 * consume scroll requests or commands, and invalidate the view only when something changed. A day
 * picked in the year view selects its month, queues a jump and navigates to the month page, whose
 * next frame carries out the jump. Month changes go through one helper that also restarts the
 * loading state.
 */
#include "shell/pages/calendar_section.hpp"

#include "async_runtime/ui_wake.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"
#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qt = daxo::quorrel_time;

// The month view fills its page root.
constexpr qc::LayoutRect kFillParent{{0, 0}, {2, 2}};

// Computes relative luminance from the linearised calendar background. The weights sum to 1, with
// green counting most (0.7152) and blue least (0.0722); the calendar library decides which
// luminance is dark.
bool theme_is_dark() {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const float luminance = 0.2126f * appthemes::srgb_to_linear(theme.calendar_background.r) +
                          0.7152f * appthemes::srgb_to_linear(theme.calendar_background.g) +
                          0.0722f * appthemes::srgb_to_linear(theme.calendar_background.b);
  return qcal::calendar_view_style_is_dark(luminance);
}

// Stores a new store generation in `seen`; answers whether it was new.
bool generation_changed(const qcal::CalendarStore& store, const host::CellHandle<std::uint64_t>& seen) {
  const std::uint64_t generation = qcal::calendar_store_generation(store);
  // The exchange stores the new value even as it compares, so a change is reported once: with 4
  // seen and 5 in the store this answers true, and the next call false.
  return seen->exchange(generation) != generation;
}

// Called by mounts before the view is added: existing content doesn't count as a change in the
// first frame, while a change that lands during the mount still does.
void record_generation(const qcal::CalendarStore& store, const host::CellHandle<std::uint64_t>& seen) {
  seen->set(qcal::calendar_store_generation(store));
}

qc::LayoutParams clipped() {
  qc::LayoutParams params;
  params.clip = true;
  return params;
}

// A tapped event's id or busy block joins the page's event requests.
std::function<void(const qcal::MonthGridBarKey&)> event_tap_to(
    const host::CellHandle<std::vector<host::EventOpenRequest>>& event_requests) {
  // The callback keeps its own copy of the handle, so it doesn't depend on the caller's cells
  // object. The lock covers the push because the list is shared.
  return [requests = event_requests](const qcal::MonthGridBarKey& key) {
    std::lock_guard guard(requests->lock);
    requests->value.push_back(key);
  };
}

}  // namespace

// The month view is absent because mount_month_section takes different arguments and is called
// directly.
CalendarViewMounts calendar_view_mounts() {
  CalendarViewMounts m;
  m.agenda = mount_agenda_view;
  m.day = mount_day_view;
  m.week = mount_week_view;
  m.year = mount_year_view;
  return m;
}

namespace {

// A view of type `View` on a page's cells: the page's store and view state,
// its event requests for taps, the context's texts and clocks.
template <class View, class Options>
std::optional<qc::WidgetId> mount_on_page_cells(qc::Controller& c, qc::WidgetId root,
                                                const host::CalendarPageCells& cells, const CalendarMountContext& x) {
  // Works for option types that share the field names used here, as the agenda and week ones do.
  // Day and year need extra setup and have their own mounts.
  Options o;
  o.month_state = cells.view_state;
  o.store = cells.store;
  qcal::calendar_texts_load(o.texts, x.language);
  o.on_event_tap = event_tap_to(cells.event_requests);
  // An empty clock is not copied over, so the option's default stays in force.
  if (x.clock) o.clock = x.clock;
  if (x.wall_clock_ms) o.wall_clock_ms = x.wall_clock_ms;
  record_generation(cells.store, cells.seen_generation);
  return qc::controller_add_child_widget(c, root, kFillParent, clipped(), std::make_unique<View>(std::move(o)));
}

}  // namespace

std::optional<qc::WidgetId> mount_agenda_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& x) {
  // Without page cells there is nothing to bind to, so no widget is added and the caller gets an
  // empty result.
  if (!x.pages) return std::nullopt;
  return mount_on_page_cells<qcal::QuorrelCalendarAgenda, qcal::AgendaViewOptions>(c, root, x.pages->agenda, x);
}

std::optional<qc::WidgetId> mount_week_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& x) {
  if (!x.pages) return std::nullopt;
  return mount_on_page_cells<qcal::QuorrelCalendarWeek, qcal::WeekViewOptions>(c, root, x.pages->week, x);
}

std::optional<qc::WidgetId> mount_day_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& x) {
  if (!x.pages) return std::nullopt;
  const host::CalendarPageCells& day = x.pages->day;
  qcal::DayViewOptions o;
  // Falls back to the store's today when no day has been selected, the same rule day_page_frame
  // follows on a scroll request.
  o.date = day.selected_day->get().value_or(qcal::calendar_today(day.store));
  o.month_state = day.view_state;
  o.store = day.store;
  qcal::calendar_texts_load(o.texts, x.language);
  o.on_event_tap = event_tap_to(day.event_requests);
  if (x.clock) o.clock = x.clock;
  if (x.wall_clock_ms) o.wall_clock_ms = x.wall_clock_ms;
  auto view = std::make_unique<qcal::QuorrelCalendarDay>(std::move(o));
  // Done while this function still owns the view; the pointer is moved into the controller below.
  view->scroll_to_first_event();
  record_generation(day.store, day.seen_generation);
  return qc::controller_add_child_widget(c, root, kFillParent, clipped(), std::move(view));
}

std::optional<qc::WidgetId> mount_year_view(qc::Controller& c, qc::WidgetId root, const CalendarMountContext& x) {
  if (!x.pages) return std::nullopt;
  const host::MonthPageState& month = x.pages->month;
  qcal::YearViewOptions o;
  // A state passed in is the one year_page_frame can send refresh requests through; without it the
  // view gets a private state.
  o.month_state = x.year_view_state ? x.year_view_state : qcal::make_month_view_state();
  o.store = month.store;
  qcal::calendar_texts_load(o.texts, x.language);
  // Captures the month page state by value, since the callback outlives this call. Without a clock
  // the pick carries a default Instant.
  o.on_day_tapped = [month, shell = x.shell, clock = x.clock](std::int64_t day) {
    year_view_pick(month, shell, day, clock ? clock() : qc::Instant{});
  };
  // The shown years reach the connected calendars' year window.
  o.on_visible_years = [years = x.pages->year.visible_years](std::int32_t first, std::int32_t last) {
    // An unchanged range stops here. Otherwise a view that reports the same years repeatedly would
    // wake the UI thread each time.
    if (years->get() == std::make_optional(std::make_pair(first, last))) return;
    years->set(std::make_pair(first, last));
    wake_ui_thread();
  };
  if (x.clock) o.clock = x.clock;
  if (x.wall_clock_ms) o.wall_clock_ms = x.wall_clock_ms;
  record_generation(month.store, x.pages->year.seen_generation);
  return qc::controller_add_child_widget(c, root, kFillParent, clipped(),
                                         std::make_unique<qcal::QuorrelCalendarYear>(std::move(o)));
}

bool calendar_page_frame(qc::Controller& c, qc::WidgetId view, const host::CalendarPageCells& cells) {
  const bool changed = generation_changed(cells.store, cells.seen_generation);
  // Both exchanges run as separate statements, so a new generation can't short-circuit past the
  // scroll request and leave it pending. They also run before the view check, so both are consumed
  // even without a view.
  const bool scroll = cells.scroll_request->exchange(false);
  if (!view || !c.node(view)) return false;
  if (changed || scroll) qc::controller_invalidate_widget(c, view);
  return changed || scroll;
}

bool day_page_frame(qc::Controller& c, qc::WidgetId view, const host::CalendarPageCells& day) {
  auto* d = widget_as<qcal::QuorrelCalendarDay>(c, view);
  // Returning before the exchanges leaves the generation and the scroll request pending until a
  // day view exists, unlike calendar_page_frame.
  if (!d) return false;
  const bool changed = generation_changed(day.store, day.seen_generation);
  const bool scroll = day.scroll_request->exchange(false);
  if (scroll) {
    // The date is set first because the scroll looks for the first event of the date being shown.
    d->set_date(day.selected_day->get().value_or(d->today()));
    d->scroll_to_first_event();
  }
  if (changed || scroll) qc::controller_invalidate_widget(c, view);
  return changed || scroll;
}

bool year_page_frame(qc::Controller& c, qc::WidgetId view, const qcal::CalendarStore& store,
                     const host::YearPageCells& year, const qcal::MonthViewStateHandle& year_view_state) {
  if (!widget_as<qcal::QuorrelCalendarYear>(c, view)) return false;
  const bool changed = generation_changed(store, year.seen_generation);
  const bool scroll = year.scroll_request->exchange(false);
  // The view takes the request in its next paint: today's year, today
  // selected and revealed.
  if (scroll && year_view_state) qcal::month_view_request_refresh(*year_view_state);
  // A scroll request needs this repaint too, since the refresh queued above is only picked up
  // while painting.
  if (changed || scroll) qc::controller_invalidate_widget(c, view);
  return changed || scroll;
}

void year_view_pick(const host::MonthPageState& month, const ShellHandle& shell, std::int64_t day, qc::Instant now) {
  // Selection and jump are in place before the navigation is posted, so the month page finds both
  // when it is shown. The command lock is released before the shell is called.
  calendar_set_selected_date(month, day, now);
  {
    std::lock_guard guard(month.commands->lock);
    month.commands->value.push_back(host::MonthPageCommand{1, day});
  }
  if (shell) post_shell_command(shell, ShellCommand::navigate_to(ShellPage::CalendarMonth));
}

std::string month_title_text(std::int64_t date, AppLanguage language) {
  const std::optional<qt::CivilDate> civil = qt::civil_from_days(date);
  // A day number outside the convertible range gives an empty title.
  if (!civil) return {};
  qcal::CalendarTexts texts;
  qcal::calendar_texts_load(texts, language);
  // Months count from 1 and the name array from 0, so month 3 reads index 2.
  return std::string(texts.month_names[civil->month - 1]) + " " + std::to_string(civil->year);
}

const std::string& month_section_title(MonthSectionState& section, const host::MonthPageState& month,
                                       AppLanguage language) {
  const std::int64_t shown = month.selected_month->get().value_or(first_of_month(qcal::calendar_today(month.store)));
  // The text is rebuilt only when the month or language differs from the cached pair. The returned
  // reference points into `section`, so it must not outlive it, and a later call may change its
  // text.
  if (section.title_month != shown || section.title_language != language) {
    section.title_month = shown;
    section.title_language = language;
    section.title = month_title_text(shown, language);
  }
  return section.title;
}

MonthSectionState make_month_section_state(const host::MonthPageState& month) {
  MonthSectionState s;
  s.view_state = month.view_state;
  return s;
}

// Maps any day of a month to its first, so 17 March and 31 March both give 1 March and can be
// compared as months. A day that can't be converted comes back unchanged.
std::int64_t first_of_month(std::int64_t day) {
  const std::optional<qt::CivilDate> civil = qt::civil_from_days(day);
  if (!civil) return day;
  return qt::days_from_civil(civil->year, civil->month, 1).value_or(day);
}

namespace {

bool select_month(const host::MonthPageState& month, std::int64_t date, qc::Instant now, bool always_reset) {
  const std::int64_t first = first_of_month(date);
  // The exchange publishes the new month and returns the old one in a single step, before the
  // loading lock is taken.
  const std::optional<std::int64_t> old = month.selected_month->exchange(first);
  if (old == first && !always_reset) return false;
  // Going from March to May gives 1 and then back to April gives -1. With no earlier month, or the
  // same one, it is 0, and the stored direction is kept below.
  const std::int8_t direction = !old || *old == first ? 0 : (first > *old ? 1 : -1);
  std::lock_guard guard(month.loading->lock);
  host::MonthPageState::Loading& l = month.loading->value;
  l.auth_failures = 0;
  l.loading = true;
  // A start time already running is kept, so paging quickly through several months measures from
  // the first change.
  if (!l.since) l.since = now;
  if (direction != 0) l.change_direction = direction;
  return old != first;
}

}  // namespace

// Choosing a day in the month already shown leaves the loading state alone and answers false.
bool calendar_set_selected_date_if_changed(const host::MonthPageState& month, std::int64_t date, qc::Instant now) {
  return select_month(month, date, now, false);
}

// Restarts loading even for the month already shown: failures return to 0 and loading is set, but
// the direction stays.
void calendar_set_selected_date(const host::MonthPageState& month, std::int64_t date, qc::Instant now) {
  (void)select_month(month, date, now, true);
}

qc::WidgetId mount_month_section(qc::Controller& c, qc::WidgetId root, const host::MonthPageState& month,
                                 const MonthSectionState& section, AppLanguage language, ShellClock clock,
                                 std::function<std::int64_t()> wall_clock_ms) {
  qcal::MonthViewOptions o;
  o.state = section.view_state;
  o.store = month.store;
  qcal::calendar_texts_load(o.texts, language);
  // The selected month is a first-of-month day, so the fallback from today is brought to the same
  // form.
  o.selected_date = month.selected_month->get().value_or(first_of_month(qcal::calendar_today(month.store)));
  o.selected_day = month.selected_day->get();
  o.week_start = 0;  // Monday
  o.event_callback = event_tap_to(month.event_requests);
  o.clock = std::move(clock);
  if (wall_clock_ms) o.wall_clock_ms = std::move(wall_clock_ms);
  return qc::controller_add_child_widget(c, root, kFillParent, clipped(), std::make_unique<qcal::QuorrelCalendar>(std::move(o)));
}

bool month_section_frame(qc::Controller& c, qc::WidgetId view, const host::MonthPageState& month,
                         MonthSectionState& section, qc::Instant now) {
  auto* calendar = widget_as<qcal::QuorrelCalendar>(c, view);
  // Without a calendar widget the generation, tap and commands all stay untouched for a later
  // frame.
  if (!calendar) return false;
  bool changed = false;
  bool redraw = false;
  const std::uint64_t generation = qcal::calendar_store_generation(month.store);
  if (month.seen_generation->exchange(generation) != generation) redraw = true;
  const std::uint8_t dark = theme_is_dark() ? 1 : 0;
  // Remembers the last dark state so that a theme switch repaints once, even when the store hasn't
  // changed.
  if (std::exchange(section.seen_dark, dark) != dark) redraw = true;
  if (const auto tap = qcal::month_view_take_pending_tap(*section.view_state)) {
    // A tap on a day of a neighbouring month moves the page there: with March shown, 1 April
    // selects April, while 12 March changes nothing.
    changed |= calendar_set_selected_date_if_changed(month, tap->day, now);
  }
  // The queue is taken whole, so commands queued meanwhile wait for the
  // next frame.
  const std::vector<host::MonthPageCommand> commands = month.commands->exchange({});
  for (const host::MonthPageCommand& command : commands) {
    // Tag 0 jumps to today and ignores the argument; tag 1 jumps to the day in the argument, as
    // year_view_pick queues it. Other tags fall through to the commit below.
    if (command.tag == 0 || command.tag == 1) {
      calendar->request_jump_to_date(command.tag == 0 ? calendar->today() : command.argument);
      redraw = true;
      continue;
    }
    // Commits the view's selected day as the page's selection.
    const qcal::OptDay day = calendar->selected_day();
    // An empty view selection never clears the page's, and committing the same day again causes no
    // repaint.
    if (day && month.selected_day->exchange(day) != day) {
      redraw = true;
    }
  }
  if (redraw) qc::controller_invalidate_widget(c, view);
  // A month change alone also answers true, although it doesn't invalidate the view here.
  return changed || redraw;
}

}  // namespace daxo_app_shared::shell
