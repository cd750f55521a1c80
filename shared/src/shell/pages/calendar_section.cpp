#include "shell/pages/calendar_section.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "appthemes/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qt = daxo::quorrel_time;

// The month view fills its page root.
constexpr qc::LayoutRect kFillParent{{0, 0}, {2, 2}};

bool theme_is_dark() {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const float luminance = 0.2126f * linear_from_srgb(theme.calendar_background.r) +
                          0.7152f * linear_from_srgb(theme.calendar_background.g) +
                          0.0722f * linear_from_srgb(theme.calendar_background.b);
  return qcal::calendar_view_style_is_dark(luminance);
}

}  // namespace

MonthSectionState make_month_section_state(const host::MonthPageState& month) {
  MonthSectionState s;
  s.view_state = month.view_state;
  return s;
}

std::int64_t first_of_month(std::int64_t day) {
  const std::optional<qt::CivilDate> civil = qt::civil_from_days(day);
  if (!civil) return day;
  return qt::days_from_civil(civil->year, civil->month, 1).value_or(day);
}

bool calendar_set_selected_date_if_changed(const host::MonthPageState& month, std::int64_t date, qc::Instant now) {
  const std::int64_t first = first_of_month(date);
  const std::optional<std::int64_t> old = month.selected_month->exchange(first);
  if (old == first) return false;
  const std::int8_t direction = !old ? 0 : (first > *old ? 1 : -1);
  std::lock_guard guard(month.loading->lock);
  host::MonthPageState::Loading& l = month.loading->value;
  l.auth_failures = 0;
  l.loading = true;
  if (!l.since) l.since = now;
  if (direction != 0) l.change_direction = direction;
  return true;
}

qc::WidgetId mount_month_section(qc::Controller& c, qc::WidgetId root, const host::MonthPageState& month,
                                 const MonthSectionState& section, AppLanguage language, ShellClock clock,
                                 std::function<std::int64_t()> wall_clock_ms) {
  qcal::MonthViewOptions o;
  o.state = section.view_state;
  o.store = month.store;
  qcal::calendar_texts_load(o.texts, language);
  o.selected_date = month.selected_month->get().value_or(first_of_month(qcal::calendar_today(month.store)));
  o.selected_day = month.selected_day->get();
  o.week_start = 0;  // Monday
  o.clock = std::move(clock);
  if (wall_clock_ms) o.wall_clock_ms = std::move(wall_clock_ms);
  qc::LayoutParams params;
  params.clip = true;
  return qc::controller_add_child_widget(c, root, kFillParent, params, std::make_unique<qcal::QuorrelCalendar>(std::move(o)));
}

bool month_section_frame(qc::Controller& c, qc::WidgetId view, const host::MonthPageState& month,
                         MonthSectionState& section, qc::Instant now) {
  auto* calendar = widget_as<qcal::QuorrelCalendar>(c, view);
  if (!calendar) return false;
  bool changed = false;
  bool redraw = false;
  const std::uint64_t generation = qcal::calendar_store_generation(month.store);
  if (month.seen_generation->exchange(generation) != generation) redraw = true;
  const std::uint8_t dark = theme_is_dark() ? 1 : 0;
  if (std::exchange(section.seen_dark, dark) != dark) redraw = true;
  if (const auto tap = qcal::month_view_take_pending_tap(*section.view_state)) {
    changed |= calendar_set_selected_date_if_changed(month, tap->day, now);
  }
  // The queue is taken whole, so commands queued meanwhile wait for the
  // next frame.
  const std::vector<host::MonthPageCommand> commands = month.commands->exchange({});
  for (const host::MonthPageCommand& command : commands) {
    if (command.tag == 0 || command.tag == 1) {
      calendar->request_jump_to_date(command.tag == 0 ? calendar->today() : command.argument);
      redraw = true;
      continue;
    }
    // Commits the view's selected day as the page's selection.
    const qcal::OptDay day = calendar->selected_day();
    if (day && month.selected_day->exchange(day) != day) {
      redraw = true;
    }
  }
  if (redraw) qc::controller_invalidate_widget(c, view);
  return changed || redraw;
}

}  // namespace daxo_app_shared::shell
