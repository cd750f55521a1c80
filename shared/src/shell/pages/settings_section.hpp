// The settings and linked devices pages' sections. Their contents belong to
// the settings service (`SettingsService`): it mounts the settings sections
// (Account, Calendar, Notifications, Shortcuts) and the device rows. The
// shell writes the account text block only when its lines, the account
// load's busy flag or the controller changed, keeps the Save settings
// button's enablement and state in step with the calendar settings and the
// local preferences, and
// hands the device rows their width.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/pages/list_section.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;

// The calendar settings a user edits: the working time zone and two
// switches.
struct CalendarSettingsValues {
  std::string working_time_zone;
  std::array<bool, 2> switches{};
  friend bool operator==(const CalendarSettingsValues&, const CalendarSettingsValues&) = default;
};

// The calendar settings state's part the page keeps in step: the loaded
// values (none until loaded), the Save button's interaction state, the
// redraw mark and the change counters of the three controls last seen.
struct CalendarSettingsMarks {
  std::optional<CalendarSettingsValues> loaded;
  std::uint8_t save_button_state = 0;
  bool redraw = false;
  std::array<std::uint64_t, 3> seen_counters{};
};

// The values being edited, the three controls' change counters (time zone,
// first switch, second switch), and whether the device-local preferences on
// the page (reminder, notification and shortcut switches) differ from the
// stored ones; Save writes those too, so they alone make it worth pressing.
struct CalendarEditedValues {
  CalendarSettingsValues values;
  std::array<std::uint64_t, 3> counters{};
  bool local_preferences_changed = false;
};

struct SettingsPageWidgets {
  qc::WidgetId account_text = 0;
  qc::WidgetId save_button = 0;
  // Time zone, first switch, second switch.
  std::array<qc::WidgetId, 3> calendar_controls{};
};

// What the settings and devices pages read of and ask from the settings
// service.
class SettingsService {
 public:
  virtual ~SettingsService() = default;
  // Mounts the settings sections into `column`.
  virtual SettingsPageWidgets build_settings_page(qc::Controller& c, qc::WidgetId column, AppLanguage language) = 0;
  // The account identity and device list load is running.
  virtual bool account_load_busy() = 0;
  // The account detail lines of the loaded account (the not-loaded form
  // without one).
  virtual std::vector<std::string> account_lines() = 0;
  // Shows the calendar form or its loading line, the note and the message.
  virtual void calendar_section_update(qc::Controller& c, const SettingsPageWidgets& widgets) = 0;
  virtual CalendarEditedValues edited_calendar_values() = 0;
  // Save settings may be pressed (signed in, no load or save running).
  virtual bool calendar_settings_can_save() = 0;
  // Runs `step` on the calendar settings state while holding its lock.
  virtual void with_calendar_settings(const std::function<void(CalendarSettingsMarks&)>& step) = 0;
  // Loads the account identity and the devices when signed in.
  virtual void start_account_load() = 0;
  // Builds or updates the device rows in `rows` (logical row width).
  virtual void build_linked_devices_page(qc::Controller& c, qc::WidgetId rows, float row_width) = 0;
};

// What the account text block last showed, kept across view builds.
struct AccountTextCache {
  std::mutex lock;
  std::uint64_t controller_serial = 0;
  std::string account_lines;
  bool busy = false;
};

struct SettingsSectionCells {
  std::shared_ptr<AccountTextCache> account_text = std::make_shared<AccountTextCache>();
};

struct SettingsPageViews {
  ListSection section;
  SettingsPageWidgets widgets;
};

struct DevicesPageViews {
  ListSection section;
  qc::WidgetId refresh = 0;
  qc::WidgetId rows = 0;
};

// The settings are loaded and the edited values differ from them.
bool settings_calendar_dirty(const CalendarSettingsMarks& marks, const CalendarEditedValues& edited);
// Save settings is enabled: the calendar settings are dirty or the local
// preferences changed.
bool settings_save_enabled(const CalendarSettingsMarks& marks, const CalendarEditedValues& edited);
// A finished save (state 2) becomes idle again once the settings are not
// loaded or differ from the edited values, or the local preferences changed
// again; the controls whose counter moved
// are answered (to be redrawn) and the counters and redraw mark stored.
std::array<bool, 3> settle_calendar_settings_marks(CalendarSettingsMarks& marks, const CalendarEditedValues& edited);
// The device rows' width for a page `page_width` logical pixels wide: the
// page less 40, at most 620, less the card's 28, at least 1.
float linked_devices_row_width(float page_width);

SettingsPageViews mount_settings_section(qc::Controller& c, qc::WidgetId root, SettingsService* service,
                                         AppLanguage language, const PixelRect& content, LogicalWindow win);
DevicesPageViews mount_devices_section(qc::Controller& c, qc::WidgetId root, std::shared_ptr<SettingsService> service,
                                       AppLanguage language, const PixelRect& content, LogicalWindow win);

void settings_section_frame(qc::Controller& c, SettingsPageViews& w, const SettingsSectionCells& cells,
                            SettingsService* service, const PixelRect& content, LogicalWindow win);
void devices_section_frame(qc::Controller& c, DevicesPageViews& w, SettingsService* service, const PixelRect& content,
                           LogicalWindow win);

}  // namespace daxo_app_shared::shell
