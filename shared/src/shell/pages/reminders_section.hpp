// The reminders page's section: a list of the user's upcoming reminders
// with pull to refresh and paging, and the cycle that keeps it current. The
// first page covers the next 400 days; further pages are appended while the
// service reports more; a pull, a reminder change pushed or saved anywhere
// (the two change counters) or a new signed-in user starts over from the
// first page. Results that no longer fit the running pages are not merged.
//
// The load task and the row widgets belong to the reminders service
// (`RemindersService`); the page state and the cycle are the shell's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/shell/page_refresh.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;
namespace qlv = daxo::quorrel_widgets::quorrel_list_view;

// One reminder as the service lists it; its first text is its key.
struct ReminderRow {
  std::vector<std::string> texts;
  friend bool operator==(const ReminderRow&, const ReminderRow&) = default;
};

struct RemindersPage {
  std::vector<ReminderRow> rows;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
};
struct RemindersLoadError {
  std::string text;
};
using RemindersResult = std::variant<RemindersPage, RemindersLoadError>;

struct RemindersLoadRequest {
  std::int64_t window_start_ms = 0;
  std::int64_t window_end_ms = 0;
  std::uint64_t offset = 0;
  friend bool operator==(const RemindersLoadRequest&, const RemindersLoadRequest&) = default;
};

// What the page reads of and asks from the reminders service.
class RemindersService {
 public:
  virtual ~RemindersService() = default;
  // The load task is running.
  virtual bool load_busy() = 0;
  // A finished result waits to be taken.
  virtual bool has_result() = 0;
  // The finished result, once.
  virtual std::optional<RemindersResult> take_result() = 0;
  // Starts loading one page of the signed-in user's effective reminders;
  // false when it cannot start (a load is running).
  virtual bool start_load(const RemindersLoadRequest& request) = 0;
  // Forgets the running load: its result is never delivered.
  virtual void invalidate_load() = 0;
  // The widget of one row (`height` logical pixels high).
  virtual qlv::VirtualListItem build_row(const ReminderRow& row, float height) = 0;
};

// The keys of the rows held, for the repeat check of a next page: an
// open-addressed table of (key hash, row position) in one flat array, so a
// look-up costs one probe whatever the number of rows and a hash match is
// confirmed against the row's own key.
class ReminderKeyIndex {
 public:
  void clear();
  // Whether a row of `rows` has the key `key`.
  bool contains(std::string_view key, const std::vector<ReminderRow>& rows) const;
  // Adds the key of `rows[position]` (the table grows at half full).
  void add(const std::vector<ReminderRow>& rows, std::size_t position);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t position_plus_one = 0;  // 0: empty
  };
  void place(std::uint64_t hash, std::size_t position);
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct RemindersPageState {
  std::mutex lock;
  // The user key of the session the rows belong to.
  std::string owner;
  std::vector<ReminderRow> rows;
  // The keys (first texts) of `rows`, kept in step with them, so a page is
  // checked for repeats in its own length however many rows are held.
  ReminderKeyIndex row_keys;
  // An error or notice shown in place of the empty-list text.
  std::string status_text;
  std::uint64_t total = 0;
  std::int64_t window_start_ms = 0;
  std::int64_t window_end_ms = 0;
  // The change counters when the rows were last invalidated, and when the
  // running load started.
  std::array<std::uint64_t, 2> seen_changes{};
  std::array<std::uint64_t, 2> load_changes{};
  // Raised whenever a result was applied; the list follows it.
  std::uint64_t generation = 0;
  bool replace_next = false;
  bool refresh_in_load = false;
  bool refresh_requested = false;
  bool loaded = false;
};

// The done-flag of a waiting pull to refresh.
struct RemindersRefreshSlot {
  std::mutex lock;
  std::optional<qlv::RefreshDoneFlag> handle;
};

struct RemindersSectionCells {
  std::shared_ptr<RemindersPageState> page = std::make_shared<RemindersPageState>();
  std::shared_ptr<RemindersRefreshSlot> refresh = std::make_shared<RemindersRefreshSlot>();
  // UI thread only: the list's model and the generation it last showed.
  std::shared_ptr<std::optional<qlv::VirtualListRef>> list = std::make_shared<std::optional<qlv::VirtualListRef>>();
  std::shared_ptr<std::optional<std::uint64_t>> list_generation = std::make_shared<std::optional<std::uint64_t>>();
};

// What the reminders cycle reads around it.
struct RemindersContext {
  RemindersService* service = nullptr;
  // The user key of a ready session, none without one.
  std::function<std::optional<std::string>()> ready_user_key;
  // The two change counters: calendar changes (pushed or saved) and the
  // page refresh generation.
  std::function<std::array<std::uint64_t, 2>()> change_counters;
  std::function<std::int64_t()> now_ms;
  std::function<void()> wake;
};

// The second reminder change counter is the host's page refresh generation
// (host/shell/page_refresh.hpp), advanced when the application resumes.

// The first page's window: 400 days from now.
inline constexpr std::int64_t kRemindersWindowMs = 34'560'000'000;
inline constexpr float kReminderRowHeight = 104;
inline constexpr float kReminderRowGap = 8;

// Sets the flag and drops the handle.
void complete_refresh(RemindersRefreshSlot& slot);
// Drops the running load, ends a waiting pull and empties the page state
// (its generation moves on, so the list empties too).
void reminders_page_reset(const RemindersSectionCells& cells, RemindersService* service);
// No new row repeats the key of a row shown (always true for a first page).
bool reminder_rows_unique(const std::vector<ReminderRow>& rows, const RemindersPageState& state);
// Takes a page's rows: the first page replaces the rows held, a later one is
// appended; their keys follow. False, with nothing changed, when a row of a
// later page repeats a key held.
bool reminders_take_rows(RemindersPageState& state, std::vector<ReminderRow> rows);
// Starts loading the first or the next page (see the file comment); nothing
// while a load runs or without a ready session.
void reminders_load_page(const RemindersSectionCells& cells, const RemindersContext& context, bool first);
// The list's pull to refresh: with a ready session and no pull waiting,
// keeps the handle and asks for a reload; otherwise ends the pull at once.
void reminders_refresh_callback(const RemindersSectionCells& cells, const RemindersContext& context,
                                qlv::RefreshDoneFlag done);
// Work for the next frame while the reminders page is shown: a result
// waiting, a refresh asked for, or rows older than the change counters.
bool reminders_page_needs_update(bool reminders_shown, const RemindersSectionCells& cells,
                                 const RemindersContext& context);

// Mounts the list (rows 104 high, 8 apart; pull to refresh at the list
// view's own distances) into `root` and makes it the cells' list.
qc::WidgetId mount_reminders_section(qc::Controller& c, qc::WidgetId root, const RemindersSectionCells& cells,
                                     std::function<RemindersContext()> context);
// The page's frame step.
void reminders_section_frame(qc::Controller& c, qc::WidgetId list, const RemindersSectionCells& cells,
                             const RemindersContext& context, AppLanguage language, const PixelRect& content,
                             LogicalWindow win);

}  // namespace daxo_app_shared::shell
