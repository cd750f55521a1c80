// The typed calendar record: one calendar row of the calendar service read
// once, with the columns it was read from. The current layout has 23
// columns; the own and shared calendar listings of older servers send 17, 20
// or 21 (among others), which the readers here read by width and the
// normalisers widen to 23 (the client normalises every listed row).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorrel_calendar_model/row_text.hpp"

namespace daxo::quorrel_calendar_model {

using CalendarRow = Columns;

inline constexpr std::size_t kCalendarRowWidth = 23;

struct CalendarRecord {
  std::string id;           // column 0: calendar id
  std::string owner_kind;   // column 3: "user" or "group"
  std::string owner_id;     // column 4: owner identifier (the user UUID for a user)
  std::string name;         // column 5: calendar name
  std::string description;  // column 6: description
  std::string colour;       // column 7: "#rrggbb"
  bool primary = false;     // column 8: server boolean
  std::string text_policy;  // column 14: the text policy (JSON)
  std::string access_role;  // column 15: the signed-in user's role ("owner", "freebusy", ...)
  std::string access_label;  // column 16: access label (current layout)
  // Read by width (any layout): the owner flag (column 20 in the current
  // layout), the owner number (column 21) and the owner name (column 22).
  bool is_owner = false;
  std::uint64_t owner_number = 0;
  std::string owner_name;
  // The row the record was read from, whole.
  CalendarRow columns;

  friend bool operator==(const CalendarRecord& a, const CalendarRecord& b) { return a.columns == b.columns; }
};

// Single columns as views into the row (see event_row_id).
inline std::string_view calendar_row_id(const CalendarRow& row) noexcept { return row_column(row, 0); }
inline std::string_view calendar_row_name(const CalendarRow& row) noexcept { return row_column(row, 5); }
inline std::string_view calendar_row_colour(const CalendarRow& row) noexcept { return row_column(row, 7); }
inline std::string_view calendar_row_access_role(const CalendarRow& row) noexcept { return row_column(row, 15); }

// The one reader and the one writer of calendar rows. The reader takes a row
// of any layout; the writer gives back the row it was read from with the
// fields the caller changed (a current-layout row stays whole).
CalendarRecord read_calendar_row(CalendarRow row);
CalendarRow write_calendar_row(const CalendarRecord& calendar);

// Ownership by width, for a row of n columns: the role of column 15 (trimmed,
// any case) "owner" takes its flag from column 20 (n >= 23) or 18 (n = 21);
// another role takes column 15 itself as the flag when 16 <= n <= 20. A true
// flag owns; otherwise a non-zero owner number does.
bool calendar_row_is_owner(const CalendarRow& row);
// Shared: a role other than "owner" (n >= 16, not blank), or the owner flag
// and number of the row's layout.
bool calendar_row_is_shared(const CalendarRow& row);
// Column 21 (n >= 23) or 19 (n = 21) with the role "owner"; column 16 of an
// older 17- to 20-column row whose owner kind is "user"; else 0.
std::uint64_t calendar_row_owner_number(const CalendarRow& row);
// Column 22 (n >= 23), 20 (n = 21), none at n <= 17, else column 17 unless
// it is a decimal number. A view of the row's column, not trimmed.
std::string_view calendar_row_owner_name(const CalendarRow& row);

// Older layouts widened to 23 columns (rows of 23 or more are kept whole):
// the own listing sets column 15 "owner", clears 16 and 17, carries the two
// flags into 18 and 19 and derives 20 to 22; the shared listing clears 17,
// carries the flags and sets the owner name in 22.
CalendarRow normalize_own_calendar_row(const CalendarRow& row);
CalendarRow normalize_shared_calendar_row(const CalendarRow& row);
// The new row widened to 23 columns with its ownership columns (20 to 22), or
// only the owner name (22), derived from the earlier row of the calendar.
CalendarRow merge_calendar_row_ownership(CalendarRow row, const CalendarRow& earlier);
CalendarRow merge_calendar_row_owner_name(CalendarRow row, const CalendarRow& earlier);

}  // namespace daxo::quorrel_calendar_model
