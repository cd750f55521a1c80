// The initial application state: the record the host owns from start-up on,
// holding every page's and panel's state before any service, window or task
// exists. Settings reads at this point give the built-in defaults, so texts
// are English and "today" is the UTC date. The cells are shared: a handle
// held in several places of the record refers to one cell.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace daxo::quorrel_app::runtime {

// A shared lock-guarded cell.
template <class T>
struct Cell {
  std::mutex mutex;
  T value{};
};
template <class T>
using SharedCell = std::shared_ptr<Cell<T>>;
template <class T>
SharedCell<T> make_cell() {
  return std::make_shared<Cell<T>>();
}

// The calendar store: its database and display time zone belong to the
// calendar module; the record exists here so that every page shares one.
struct CalendarStore {
  std::mutex mutex;
  std::optional<std::string> display_time_zone;  // none: UTC
};

// An empty client task slot (the host fills it when a task runs).
struct ClientTaskSlot {
  std::uint64_t task = 0;
};

// The four cells of the page-state group.
struct PageStateGroup {
  SharedCell<std::optional<std::uint8_t>> page_state = make_cell<std::optional<std::uint8_t>>();
  SharedCell<std::pair<std::vector<std::string>, std::optional<std::string>>> locked =
      make_cell<std::pair<std::vector<std::string>, std::optional<std::string>>>();
  SharedCell<std::pair<std::uint64_t, std::uint64_t>> zero_pair = make_cell<std::pair<std::uint64_t, std::uint64_t>>();
  SharedCell<std::optional<std::uint8_t>> page_state_2 = make_cell<std::optional<std::uint8_t>>();
};
PageStateGroup page_state_group_new();

// The seven shared cells of the calendar group.
struct CalendarGroup {
  std::array<SharedCell<ClientTaskSlot>, 3> task_slots{make_cell<ClientTaskSlot>(), make_cell<ClientTaskSlot>(),
                                                       make_cell<ClientTaskSlot>()};
  struct Working {
    std::map<std::string, std::string> first, second;
    std::vector<std::string> list_a, list_b;
  };
  SharedCell<Working> working = make_cell<Working>();
  std::array<SharedCell<std::optional<std::string>>, 3> optional_cells{
      make_cell<std::optional<std::string>>(), make_cell<std::optional<std::string>>(),
      make_cell<std::optional<std::string>>()};
};

struct CivilDate {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;
  bool operator==(const CivilDate&) const = default;
};

// The event-type hint: per interface language (two-letter code), the
// "Event type" title and its explanation in that language.
struct EventTypeHint {
  std::string key = "event-dialog.details.chips";
  std::map<std::string, std::pair<std::string, std::string>> by_language;
};

struct ViewSettings {
  float first = 14.0f, second = 10.0f, third = 12.0f;
  bool flag_a = true, flag_b = true;
  std::uint8_t current_page = 7;  // login
  std::uint8_t extra = 1;
};

// Page context and wellbeing cache: empty until their owners fill them.
struct PageContext {
  SharedCell<std::vector<std::string>> entries = make_cell<std::vector<std::string>>();
};
struct WellbeingCache {
  SharedCell<std::map<std::string, std::string>> samples = make_cell<std::map<std::string, std::string>>();
};

struct AppState {
  std::shared_ptr<CalendarStore> calendar_store;
  CalendarGroup calendar_group;
  // Page groups that refer to the store (all the same one).
  std::shared_ptr<CalendarStore> calendar_page_store, dialogs_store, wellbeing_store;
  // A second and a third reference to the calendar group's cells.
  CalendarGroup calendar_group_dialogs, calendar_group_wellbeing;

  std::string app_title = "tovra.cal";
  std::string calendar_title, contacts_title, settings_title, peer_profile_title, sign_in_label;
  std::string test_label = "Test";
  std::string month_label;
  std::array<std::string, 2> wellbeing_status;

  CivilDate today;
  std::uint32_t seconds_of_day = 0;
  std::uint64_t zero_a = 0, zero_b = 0;
  std::uint8_t state_byte = 2;
  std::uint64_t number = 0;
  std::optional<std::string> nothing;

  PageStateGroup page_state;
  EventTypeHint event_type_hint;
  ViewSettings view;
  std::uint8_t shell_page = 7;  // login
  PageContext page_context, page_context_clone;
  WellbeingCache wellbeing;
  SharedCell<std::vector<std::string>> list_cell = make_cell<std::vector<std::string>>();
};

// Builds the record at `now` (the current UTC time by default).
AppState app_state_new(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "%B %Y" with English month names, e.g. "March 2027".
std::string month_label(const CivilDate& date);

}  // namespace daxo::quorrel_app::runtime
