// What a tap on one of the wellbeing page's tiles opens, by the tile's action
// identifier and the page's section: the "Pending changes" dialog (with
// "Send again" and "Discard" for a change that waits for review), a journal
// day's editor, or the scheduled selection. UI thread; the controller lock
// is released before any dialog opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::wellbeing {

namespace ov = daxo::quorrel_overlay::runtime;

// "Send again", "Discard", "Discard this change? It will not be sent."
inline constexpr TextId kSendAgain{13, 1006}, kDiscard{13, 1007}, kDiscardQuestion{13, 1008};

// The most pending changes "Pending changes" lists.
inline constexpr std::size_t kPendingLinesShown = 100;

// The parameters of a habit creation: the habit and its first policy, both
// required, as an object (unknown members skipped, a member given twice
// fails) or as the array of the two.
struct CreateHabit {
  Habit habit;
  Policy policy;
  friend bool operator==(const CreateHabit&, const CreateHabit&) = default;
};

// One JSON text holding one `CreateHabit`, followed only by white space.
daxo::Result<CreateHabit> parse_create_habit_text(std::string_view text);

// The text of "Pending changes": the title with the count of every pending
// change, one line per change for the first 100 (a habit creation by its
// title, any other change as "Pending changes"; "Needs review" and its code
// on a second line), and the operation of the journal's first change when it
// waits for review. None without a journal or without a pending change.
struct PendingChangesView {
  std::string title;
  std::string body;
  std::optional<std::string> review_operation;
  friend bool operator==(const PendingChangesView&, const PendingChangesView&) = default;
};
std::optional<PendingChangesView> wellbeing_pending_changes_view(const WellbeingController& c);

// What an identifier opens in the controller's current section.
struct PageActionTarget {
  enum class Kind : std::uint8_t { Nothing, PendingChanges, JournalDay, Selection, Affirmations };
  Kind kind = Kind::Nothing;
  // The journal day ("%Y-%m-%d") or the affirmation text's UUID (empty: the
  // automation without a text).
  std::string key;
  friend bool operator==(const PageActionTarget&, const PageActionTarget&) = default;
};
PageActionTarget wellbeing_page_action_target(const WellbeingController& c, std::uint64_t id);

// The "Current scheduled selection" text: the selection's date and text, or
// the hint to edit the schedule.
std::string wellbeing_selection_text(const WellbeingController& c);

// Opens what the tile `id` leads to (the automation's tile and a text's open
// the affirmations editor, the text selected).
void wellbeing_page_handle_action(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                                  std::uint64_t id);

// "Pending changes" from the controller's journal now (nothing without a
// pending change): "Close", "Refresh" (asks for a reload), and for a change
// in review "Send again" and "Discard" (asking first).
void open_pending_changes_dialog(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles);

}  // namespace daxo_app_shared::wellbeing
