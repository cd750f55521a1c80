/*
 * Mounts the settings and linked devices sections and brings them up to date on each frame call. A
 * mount function returns its widget ids in a views struct that the matching frame function works
 * on, so mounting has to come first. Contents and edited values come from the settings service;
 * without one, mounting shows a waiting line instead and the frame functions do nothing but lay
 * the section out. The calendar helpers are plain comparisons on values handed to them, and the
 * marks they settle are reached through the service's locked callback.
 */
#include "shell/pages/settings_section.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
using qw::quorrel_button::QuorrelButton;
using qw::quorrel_text::QuorrelText;

constexpr float kHeaderHeight = 40;

// Setting the minimum and maximum to the same value pins the height; the other layout parameters
// keep their defaults.
qc::LayoutParams fixed_height(float h) {
  qc::LayoutParams p;
  p.min_height = p.max_height = h;
  return p;
}

// The page's line while its service is not there.
void mount_waiting_line(qc::Controller& c, qc::WidgetId column, AppLanguage language) {
  qc::controller_add_child_widget(c, column, {}, fixed_height(20),
                                  make_theme_text(std::string(translate(language, 13, 22)), 14, 20));
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line except the first, so "a" and "b" join without a trailing
    // break, and an empty list gives an empty string.
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

// Until something has been loaded there is nothing to differ from, so the answer is false whatever
// has been typed.
bool settings_calendar_dirty(const CalendarSettingsMarks& marks, const CalendarEditedValues& edited) {
  return marks.loaded && *marks.loaded != edited.values;
}

bool settings_save_enabled(const CalendarSettingsMarks& marks, const CalendarEditedValues& edited) {
  return settings_calendar_dirty(marks, edited) || edited.local_preferences_changed;
}

std::array<bool, 3> settle_calendar_settings_marks(CalendarSettingsMarks& marks, const CalendarEditedValues& edited) {
  if (marks.save_button_state == 2 &&
      (!marks.loaded || *marks.loaded != edited.values || edited.local_preferences_changed))
    marks.save_button_state = 0;
  std::array<bool, 3> redraw{};
  // The comparison must run before the counters are stored below, or no change would ever show.
  // With seen counters {3, 4, 5} and edited counters {3, 5, 5} only the second control is
  // answered. A repeat call with the same values answers none, so the caller has to act on the
  // result it gets.
  for (std::size_t i = 0; i < 3; ++i) redraw[i] = edited.counters[i] != marks.seen_counters[i];
  marks.redraw = false;
  marks.seen_counters = edited.counters;
  return redraw;
}

// A page 700 wide gives 660, capped to 620, so rows of 592; a page 400 wide gives 332. At 50 the
// subtraction ends at -18, and the outer maximum lifts it to 1 so that a row never gets a zero or
// negative width.
float linked_devices_row_width(float page_width) {
  return std::max(std::clamp(page_width - 40, 0.0f, 620.0f) - 28, 1.0f);
}

SettingsPageViews mount_settings_section(qc::Controller& c, qc::WidgetId root, SettingsService* service,
                                         AppLanguage language, const PixelRect& content, LogicalWindow win) {
  SettingsPageViews w;
  w.section = list_section_mount(c, root, {720.0f, std::nullopt, std::nullopt, 10}, content, win);
  if (service) {
    w.widgets = service->build_settings_page(c, w.section.content, language);
  } else {
    // The widget ids stay 0 on this path.
    mount_waiting_line(c, w.section.content, language);
  }
  return w;
}

DevicesPageViews mount_devices_section(qc::Controller& c, qc::WidgetId root, std::shared_ptr<SettingsService> service,
                                       AppLanguage language, const PixelRect& content, LogicalWindow win) {
  DevicesPageViews w;
  w.section = list_section_mount(c, root, {620.0f, std::nullopt, std::nullopt, 10}, content, win);
  ov::FlexRecord row;
  row.spacing = 8;
  row.cross_alignment = ov::kCrossCentre;
  const qc::WidgetId header =
      qc::controller_add_child_widget(c, w.section.content, {}, fixed_height(kHeaderHeight), std::make_unique<ov::QuorrelRow>(row));
  qc::LayoutParams title;
  title.flex = 1;
  // The title's line height is 1.3 times its font, rounded to a quarter pixel: a theme size of 14
  // gives a font of 17.5 and a height of 22.75.
  const float font = std::max(appthemes::current_theme().font_size * 1.25f, 1.0f);
  qc::controller_add_child_widget(c, header, {}, title,
                                  make_theme_text(std::string(translate(language, 5, 6)), font, std::round(font * 1.3f * 4) / 4));
  auto refresh = QuorrelButton::make_with_icon("", "refresh");
  refresh->icon_size = {24, 24};
  // The click handler holds the service weakly, so the button does not keep it alive; a click
  // after the service has gone does nothing.
  refresh->on_click = [weak = std::weak_ptr<SettingsService>(service)](qc::Vec2, const qc::LayoutRect&) {
    if (const auto s = weak.lock()) s->start_account_load();
  };
  qc::LayoutParams button;
  button.min_width = button.max_width = 36;
  button.min_height = button.max_height = 36;
  w.refresh = qc::controller_add_child_widget(c, header, {}, button, std::move(refresh));
  ov::FlexRecord rows;
  rows.vertical = true;
  rows.spacing = 8;
  rows.cross_alignment = ov::kCrossStretch;
  w.rows = qc::controller_add_child_widget(c, w.section.content, {}, {}, std::make_unique<ov::QuorrelColumn>(rows));
  // The rows column is mounted in both cases, so its id can be used whether or not a service
  // exists.
  if (!service) mount_waiting_line(c, w.rows, language);
  return w;
}

void settings_section_frame(qc::Controller& c, SettingsPageViews& w, const SettingsSectionCells& cells,
                            SettingsService* service, const PixelRect& content, LogicalWindow win) {
  if (service) {
    const bool busy = service->account_load_busy();
    std::string lines = joined_lines(service->account_lines());
    bool push = false;
    {
      std::lock_guard guard(cells.account_text->lock);
      AccountTextCache& cache = *cells.account_text;
      // The cache outlives a view build, so a new controller's text block may not show what the
      // cache remembers. Resetting the cache makes any non-empty text or running load count as a
      // change again.
      if (cache.controller_serial != c.controller_serial) {
        cache.controller_serial = c.controller_serial;
        cache.account_lines.clear();
        cache.busy = false;
      }
      if (cache.account_lines != lines || cache.busy != busy) {
        // The lines are copied here because the same string is moved into the widget after the
        // lock is released.
        cache.account_lines = lines;
        cache.busy = busy;
        push = true;
      }
    }
    if (push) {
      if (auto* block = widget_as<QuorrelText>(c, w.widgets.account_text)) {
        block->text = std::move(lines);
        qc::controller_invalidate_widget(c, w.widgets.account_text);
      }
    }
    service->calendar_section_update(c, w.widgets);
    // The edited values and the save permission are fetched before the marks are locked, so the
    // step below makes no call back into the service.
    const CalendarEditedValues edited = service->edited_calendar_values();
    bool dirty = false;
    std::uint8_t save_state = 0;
    std::array<bool, 3> redraw{};
    const bool can_save = service->calendar_settings_can_save();
    service->with_calendar_settings([&](CalendarSettingsMarks& marks) {
      dirty = can_save;
      redraw = settle_calendar_settings_marks(marks, edited);
      // Read after settling, so a finished state that no longer applies reaches the button as 0 in
      // this same frame.
      save_state = marks.save_button_state;
    });
    for (std::size_t i = 0; i < 3; ++i) {
      // An id of 0 means the control was not mounted and is skipped.
      if (redraw[i] && w.widgets.calendar_controls[i]) qc::controller_request_redraw(c, w.widgets.calendar_controls[i]);
    }
    if (auto* b = widget_as<QuorrelButton>(c, w.widgets.save_button)) {
      const std::uint8_t enabled = dirty ? 1 : 0;
      if (b->enabled != enabled) {
        b->enabled = enabled;
        // Disabling drops a press in progress. The enablement change already forces a repaint
        // here, so the result of setting the state is ignored; in the other branch that result
        // alone decides whether to repaint.
        if (!enabled) b->press = {};
        (void)qw::quorrel_button::button_set_state(*b, save_state);
        qc::controller_invalidate_widget(c, w.widgets.save_button);
      } else if (qw::quorrel_button::button_set_state(*b, save_state)) {
        qc::controller_invalidate_widget(c, w.widgets.save_button);
      }
    }
  }
  list_section_layout(c, w.section, content, win);
}

void devices_section_frame(qc::Controller& c, DevicesPageViews& w, SettingsService* service, const PixelRect& content,
                           LogicalWindow win) {
  // The rows are updated before the layout call, so the section is laid out with this frame's
  // rows.
  if (service) service->build_linked_devices_page(c, w.rows, linked_devices_row_width(content.w));
  list_section_layout(c, w.section, content, win);
}

}  // namespace daxo_app_shared::shell
