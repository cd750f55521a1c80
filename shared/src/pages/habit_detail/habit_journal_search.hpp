// The journal's "Search journal" dialog: the journal query's two dates and
// its search text as three inputs, prefilled with the query in force. Search
// checks them strictly; a valid query replaces the journal's (the list loads
// its first page again unless the query did not change) and the dialog
// closes, an invalid one keeps it open with "Enter a valid answer." above the
// inputs. Typing never rebuilds the inputs (they keep their caret). A stale
// wellbeing context closes the dialog. UI thread only; the controller lock is
// held only to copy and to apply the query.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::habit_detail {

struct JournalSearchState {
  std::array<std::string, 3> fields;  // from date, until date (excluded), search text
  std::string message;
  bool rebuild = true;
  bool done = false;
};

// "%Y-%m-%d" that is written back exactly so: the day number, else none.
std::optional<std::int64_t> parse_strict_date(std::string_view text);
bool text_has_nul(std::string_view text);
// The longest search text, in Unicode scalar values.
inline constexpr std::size_t kJournalSearchMaxScalars = 240;

// Opens the dialog; nothing without a wellbeing store owner.
std::optional<daxo::quorrel_overlay::runtime::OverlayId> open_journal_search_dialog(
    const daxo::quorrel_overlay::runtime::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles);

// Search: applies the fields as the journal's query or sets the message.
void journal_search_submit(const wellbeing::WellbeingPageHandles& handles, const wellbeing::MutationContext& context,
                           JournalSearchState& state);

}  // namespace daxo_app_shared::habit_detail
