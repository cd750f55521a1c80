// The wellbeing page's list items as data: for a position of the list, the
// tile's title, lines, height, chevron and action identifier, built from the
// controller's state (under its lock, held by the caller). The journal's
// summary strip is a model of day cells; habit rows and the header are the
// habit cards' own (the shell's port mounts them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo_app_shared::wellbeing {

// Action identifiers of the page's tiles.
inline constexpr std::uint64_t kHeaderItemId = static_cast<std::uint64_t>(-2);
inline constexpr std::uint64_t kSelectionItemId = 0x4000000000000000ULL;
inline constexpr std::uint64_t kAutomationItemId = 0x4000000000000001ULL;
inline constexpr std::uint64_t kJournalDayBase = 0x8000000000000000ULL;

inline constexpr float kTextCardHeight = 112;
inline constexpr float kEntryTileHeight = 158;
inline constexpr std::size_t kMaxSummaryCells = 42;

// The states a summary cell takes.
enum class DayCellState : std::uint8_t { Empty = 0, Success = 3, Partial = 4, Undetermined = 6 };

struct WellbeingActivityModel {
  std::string title;
  std::string subtitle;
  std::string summary;
  std::vector<DayCellState> cells;
  friend bool operator==(const WellbeingActivityModel&, const WellbeingActivityModel&) = default;
};

struct WellbeingTileModel {
  std::string title;
  std::vector<std::string> lines;
  float height = kEntryTileHeight;
  bool chevron = false;
  std::uint64_t identifier = 0;
  // The journal's summary card instead of a plain tile.
  std::optional<WellbeingActivityModel> activity;
  friend bool operator==(const WellbeingTileModel&, const WellbeingTileModel&) = default;
};

// The first `n` Unicode scalar values of UTF-8 `text`.
std::string first_scalars(std::string_view text, std::size_t n);

// The number of changes waiting in the outbox journal, and whether one waits
// for review.
std::size_t wellbeing_pending_count(const WellbeingController& c);
bool wellbeing_review_pending(const WellbeingController& c);

// The page's status message by its first rule that applies.
std::string wellbeing_status_message(const WellbeingController& c, bool tasks_busy);

// The journal summary: one cell a day from the view's from date, at most 42,
// before its to date; none with a search, an unreadable from date or a day
// past the last supported date.
std::optional<WellbeingActivityModel> build_wellbeing_activity_model(const WellbeingController& c);

// Puts the journal summary's card (its three lines and the compact strip of
// day squares, no taps of its own) into the list tile `tile` in child mode;
// its id, or none when the tile takes no child.
std::optional<daxo::quorrel_controller::WidgetId> wellbeing_mount_activity_card(
    daxo::quorrel_controller::Controller& c, daxo::quorrel_controller::WidgetId tile,
    const WellbeingActivityModel& model);

// The journal day's action identifier (0 for a text that is not a date).
std::uint64_t journal_day_identifier(std::string_view date);

// The tile at `position` of the journal or affirmations section, and of the
// habits section's status row (position: the number of habits + 1); none
// for the habits header and rows, and past the end.
std::optional<WellbeingTileModel> wellbeing_page_tile(const WellbeingController& c, bool tasks_busy,
                                                      std::uint64_t position);

}  // namespace daxo_app_shared::wellbeing
