// The wellbeing page: one list of the held period's items (habits,
// reflections or affirmations). The section decides how many items the list
// holds, how high each is, whether the habits show in columns, and whether
// a frame rebuilds the rows, updates the mounted habit cards in place or
// leaves them; it pages and pulls to refresh. It reads a snapshot of the
// wellbeing controller's state (`WellbeingListSnapshot`); the controller,
// the list's item builder, the card parts it draws itself and the dialogs
// belong to the wellbeing subsystem (`WellbeingService`).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_app/runtime/window_runtime/runtime_types.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::shell {

namespace qc = daxo::quorrel_controller;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;
namespace rt = daxo::quorrel_app::runtime;

// The periods of the wellbeing page.
enum class WellbeingPeriod : std::uint8_t { Habits = 0, Reflections = 1, Affirmations = 2 };

// A held habit as its card shows it (the card model with details).
struct WellbeingHabitCard {
  std::string key;
  std::uint32_t days_shown = 0;
  // The weekday offset of the first shown day (taken modulo 7).
  std::uint32_t first_weekday_offset = 0;
  std::optional<std::string> goal_line;
  std::optional<std::string> policy_line;
  std::string title;
  // Packed sRGB bytes R, G, B, A in memory order, as text widgets take them.
  std::uint32_t title_colour = 0xFF362A22u;
  // The habit's colour in linear light; none: the theme's card colour.
  std::optional<qc::Rgba> colour;
  // The month grid carries its label line.
  bool grid_label = false;
  // Which of the card's two alternative widgets is shown (false: the first).
  bool second_alternative = false;
  friend bool operator==(const WellbeingHabitCard&, const WellbeingHabitCard&) = default;
};

// The wellbeing controller state the page reads, copied under the
// controller's lock.
struct WellbeingListSnapshot {
  // The period the user chose, and whether a load of it is running.
  WellbeingPeriod selected_period = WellbeingPeriod::Habits;
  bool selected_busy = false;
  bool load_queued = false;
  // A wellbeing request of the page is in flight.
  bool request_in_flight = false;
  // The period whose data is held.
  WellbeingPeriod held_period = WellbeingPeriod::Habits;
  std::vector<WellbeingHabitCard> habits;
  bool page_pending = false;
  // An error, notice or special card is shown after the habits.
  bool status_marker = false;
  std::uint64_t reflections_count = 0;
  // The number of affirmation texts; none without an affirmation setup.
  std::optional<std::uint64_t> affirmation_texts;
  // The journal's and the affirmations' first item: the status card (112)
  // or the journal's summary strip (158).
  float first_item_height = 112.0f;
  std::uint64_t list_revision = 0;
  std::uint8_t card_format = 0;
  // Paging of the held period.
  bool catalogue_ready = false;
  bool habits_complete = false;
  bool reflections_complete = false;
};

inline constexpr float kWellbeingHeaderHeight = 71.5f;
inline constexpr float kWellbeingStatusHeight = 112.0f;
// A journal day's or an affirmation item's tile.
inline constexpr float kWellbeingEntryHeight = 158.0f;

// ceil((min(days, 28) + offset mod 7) / 7).
std::uint32_t habit_week_rows(std::uint32_t days_shown, std::uint32_t first_weekday_offset);
// The goal and policy lines: 18 per line and 2 between two (0, 18 or 38).
float habit_lines_height(bool goal_line, bool policy_line);
// The month grid: 19 per week row + 26, and 18 for its label line.
float habit_month_grid_height(const WellbeingHabitCard& card);
// 19 per week row + 116, and the lines block + 8 when it is shown.
float habit_card_height(const WellbeingHabitCard& card);
// The card and 48 around it.
float habit_item_height(const WellbeingHabitCard& card);

// The status item follows the habits when there are none and no page is
// pending, or when a status marker is present (habits period only).
bool wellbeing_status_item_shown(const WellbeingListSnapshot& s);
// Habits: the header, the habits and the status item when shown;
// reflections: their count + 1; affirmations: 3, plus the texts.
std::uint64_t wellbeing_item_count(const WellbeingListSnapshot& s);
// The item heights, one per item: on the habits the header, habits and
// status item; on the journal and the affirmations the first item's height
// and the entry tiles'.
std::vector<float> wellbeing_item_heights(const WellbeingListSnapshot& s);

// What the list last showed: revision, loading flag (2: nothing yet) and
// language.
struct WellbeingFrameCache {
  std::uint64_t shown_revision = 0;
  std::uint8_t shown_loading = 2;
  AppLanguage shown_language = AppLanguage::En;
};
// The habit keys the cards were built from (none: not valid) and the card
// format they were taken under.
struct HabitKeysCache {
  std::optional<std::vector<std::string>> keys;
  std::uint8_t card_format = 0;
};

enum class WellbeingRows : std::uint8_t { Leave, UpdateInPlace, Rebuild };
// The rows decision of a frame: nothing shown yet rebuilds; no change of
// revision, loading flag or language leaves the rows; a change in the same
// language updates the habit cards in place when the list still holds
// exactly the cached habits (same keys in order, same card format, the
// habits period, no status item, item count habits + 1); else it rebuilds.
WellbeingRows wellbeing_rows_decision(const WellbeingFrameCache& cache, const WellbeingListSnapshot& s,
                                      std::uint8_t loading_flag, AppLanguage language, std::uint64_t list_items,
                                      const HabitKeysCache& keys);
// After a rebuild: the habits' keys on the habits period without the status
// item, else not valid.
HabitKeysCache habit_keys_after_rebuild(const WellbeingListSnapshot& s);

// The list's paging for a frame: more items exist (the catalogue is ready,
// no page is pending and the held period is not complete; affirmations
// never page) and a request is in flight.
struct WellbeingPaging {
  bool has_more = false;
  bool loading = false;
};
WellbeingPaging wellbeing_paging(const WellbeingListSnapshot& s);
// The loading flag the rows decision compares: a request in flight while
// another period than habits is held, or no habits are held.
std::uint8_t wellbeing_loading_flag(const WellbeingListSnapshot& s);
// The column layout of the held period: on the habits period the header and
// the item after the last habit span the width, columns 280 to 440 wide with
// gaps of 12; none on the other periods.
std::optional<lv::StackSettings> wellbeing_columns(const WellbeingListSnapshot& s);

// The widgets of one mounted habit card, as its builder reports them (0:
// the card has no such part).
struct HabitCardParts {
  qc::WidgetId card = 0;    // QuorrelCard
  qc::WidgetId title = 0;   // QuorrelText
  qc::WidgetId goal = 0;    // QuorrelText
  qc::WidgetId policy = 0;  // QuorrelText
  // The block holding the goal and policy lines.
  qc::WidgetId lines = 0;
  qc::WidgetId month_grid = 0;
  std::array<qc::WidgetId, 2> alternatives{};
};

// What the page reads of and asks from the wellbeing subsystem.
class WellbeingService {
 public:
  virtual ~WellbeingService() = default;
  // The controller's per-frame step: starts syncs, applies results.
  virtual void controller_frame() = 0;
  // Advances the open check-in and habit manage dialogs.
  virtual void dialog_frames(const rt::WindowRuntimeHandles& ui) = 0;
  // The controller state (refreshing whether a request is in flight).
  virtual WellbeingListSnapshot state() = 0;
  // Asks for a full reload; the controller runs it on a later frame.
  virtual void request_reload() = 0;
  // Sets the period's load-more flag when no page request is outstanding
  // and the period's next page is not being fetched (one check under the
  // controller's lock); answers whether it did.
  virtual bool request_next_page(WellbeingPeriod period) = 0;
  // Builds list item `index` of the held period (header, habit card,
  // reflection, affirmation or status item) with its actions.
  virtual lv::VirtualListItem build_item(std::uint64_t index, const rt::WindowRuntimeHandles& ui) = 0;
  // The parts of the habit card mounted as `item`; none when it is not one.
  virtual std::optional<HabitCardParts> habit_card_parts(qc::WidgetId item) = 0;
  // Brings the parts of a card the wellbeing subsystem draws itself (the
  // month grid's style, the progress cells) up to `card`, each only when it
  // changed.
  virtual void update_card_extras(qc::Controller& c, const HabitCardParts& parts, const WellbeingHabitCard& card) = 0;
  // For a new account: cancels the controller's loads and empties its
  // cached views.
  virtual void reset_controller() = 0;
};

// Brings a mounted habit card's colour, title, goal and policy lines,
// heights and alternative up to `card`, touching only what changed. Parts
// that are missing or of another type are skipped.
void update_habit_card(qc::Controller& c, const HabitCardParts& parts, const WellbeingHabitCard& card);

// A pull-to-refresh waiting for the wellbeing reload.
struct WellbeingRefreshSlot {
  std::mutex lock;
  std::optional<lv::RefreshDoneFlag> pending;
};

// The page's cells, kept in the shell view across view builds. The list
// model and the caches belong to the controller they were mounted in.
struct WellbeingSectionCells {
  std::shared_ptr<WellbeingRefreshSlot> refresh = std::make_shared<WellbeingRefreshSlot>();
  // The UI context handles the dialogs open their overlays with.
  std::optional<rt::WindowRuntimeHandles> ui;
  std::optional<lv::VirtualListRef> model;
  std::uint64_t controller_serial = 0;
  WellbeingFrameCache shown;
  HabitKeysCache keys;
};

// For a new account: the next frame rebuilds the rows, and a pull waiting
// for the old account's reload ends.
void wellbeing_section_reset(WellbeingSectionCells& cells);

struct WellbeingSectionWidgets {
  qc::WidgetId list = 0;
};

// Mounts the list into `root`: gap 10, insets 16, default item height 286,
// loading 50 items with a prefetch of 6, pull to refresh (the list's own distances)
// asking for a reload. Without a service the list shows "Waiting for data.".
WellbeingSectionWidgets mount_wellbeing_section(qc::Controller& c, qc::WidgetId root, WellbeingSectionCells& cells,
                                                const std::shared_ptr<WellbeingService>& service,
                                                const rt::WindowRuntimeHandles& ui, AppLanguage language);

// The page's frame step (see the file comment).
void wellbeing_section_frame(qc::Controller& c, const WellbeingSectionWidgets& w, WellbeingSectionCells& cells,
                             WellbeingService* service, AppLanguage language, const PixelRect& content,
                             LogicalWindow win);

}  // namespace daxo_app_shared::shell
