/*
 * Reads, widens, merges and writes calendar rows whose ownership cells sit in different columns
 * depending on the row's width. Four width-based readers decide owner flag, shared state, owner
 * number and owner name; the normalisers, the merges and read_calendar_row build on them instead
 * of looking at those columns themselves. Writing starts from the row kept in the record and
 * touches a cell only when its field differs from what that row reads as. Functions that widen a
 * row must therefore question the older row at its original width.
 */
#include "quorrel_calendar_model/calendar_record.hpp"

#include <optional>
#include <utility>

namespace daxo::quorrel_calendar_model {

namespace {

bool is_owner_role(const CalendarRow& row) { return equals_ignore_ascii_case(trim_ascii(row_column(row, 15)), "owner"); }

// The two flags older layouts carry into columns 18 and 19.
std::pair<std::string, std::string> carried_flags(const CalendarRow& row) {
  // Widths other than 20 and 17 leave both sources unset, which gives "1" and "1". A 17-column row
  // with "0" and "yes" in columns 15 and 16 gives "0" and "1", since just a trimmed "0" counts as
  // off.
  const std::size_t n = row.size();
  std::optional<std::string_view> first, second;
  if (n == 20) {
    first = row_column(row, 18);
    second = row_column(row, 19);
  } else if (n == 17) {
    first = row_column(row, 15);
    second = row_column(row, 16);
  }
  auto flag = [](std::optional<std::string_view> f) { return (f && trim_ascii(*f) == "0") ? "0" : "1"; };
  return {flag(first), flag(second)};
}

CalendarRow padded(const CalendarRow& row) {
  CalendarRow out = row;
  if (out.size() < kCalendarRowWidth) out.resize(kCalendarRowWidth);
  return out;
}

void put_text(CalendarRow& row, std::size_t column, std::string_view text) {
  // A column past the end reads as empty, so storing empty text there returns early and a short
  // row is not lengthened for nothing.
  if (row_column(row, column) == text) return;
  if (row.size() <= column) row.resize(column + 1);
  row[column].assign(text);
}

}  // namespace

std::uint64_t calendar_row_owner_number(const CalendarRow& row) {
  const std::size_t n = row.size();
  std::optional<std::string_view> source;
  // With the role "owner", widths such as 20 or 22 have no number column and give 0. For other
  // roles column 16 is a number only when the owner kind is "user".
  if (is_owner_role(row)) {
    if (n >= 23) {
      source = row_column(row, 21);
    } else if (n == 21) {
      source = row_column(row, 19);
    }
  } else if (equals_ignore_ascii_case(trim_ascii(row_column(row, 3)), "user") && n >= 17 && n <= 20) {
    source = row_column(row, 16);
  }
  if (!source) return 0;
  // A cell that does not parse also gives 0, so callers cannot tell "no number" from "unreadable
  // number".
  return parse_decimal_u64(trim_ascii(*source)).value_or(0);
}

bool calendar_row_is_owner(const CalendarRow& row) {
  const std::size_t n = row.size();
  std::optional<std::string_view> flag;
  if (is_owner_role(row)) {
    if (n >= 23) {
      flag = row_column(row, 20);
    } else if (n == 21) {
      flag = row_column(row, 18);
    }
  } else if (n >= 16 && n <= 20) {
    flag = row_column(row, 15);
  }
  // A true flag settles it, but a false one does not: a 20-column "user" row with "0" in column 15
  // and "5" in column 16 is still owned through its number.
  if (flag && server_true(*flag)) return true;
  return calendar_row_owner_number(row) != 0;
}

bool calendar_row_is_shared(const CalendarRow& row) {
  const std::size_t n = row.size();
  // Column 15 needs just to be non-blank here, so an older row holding the flag "0" there counts
  // as shared.
  if (!is_owner_role(row)) return n >= 16 && !trim_ascii(row_column(row, 15)).empty();
  std::optional<std::string_view> flag;
  if (n >= 23) {
    flag = row_column(row, 20);
  } else if (n == 21) {
    flag = row_column(row, 18);
  }
  if (flag && server_true(*flag)) return true;
  return calendar_row_owner_number(row) != 0;
}

std::string_view calendar_row_owner_name(const CalendarRow& row) {
  const std::size_t n = row.size();
  if (n >= 23) return row_column(row, 22);
  if (n == 21) return row_column(row, 20);
  // Width 22 gets past these tests as well and is read from column 17, like widths 18 to 20.
  if (n <= 17) return {};
  const std::string_view name = row_column(row, 17);
  // A number in this column is not a name: "42" gives an empty name, while " Di " comes back with
  // its blanks.
  if (parse_decimal_i64(trim_ascii(name))) return {};
  return name;
}

CalendarRow normalize_own_calendar_row(const CalendarRow& row) {
  if (row.size() >= kCalendarRowWidth) return row;
  // Ownership is taken from the row before widening. Once it has 23 cells and the role "owner",
  // the readers would look at columns 20 to 22, which are still blank in a padded 17-column row.
  const bool owner = calendar_row_is_owner(row);
  const std::uint64_t number = calendar_row_owner_number(row);
  const std::string name(calendar_row_owner_name(row));
  auto [first, second] = carried_flags(row);
  CalendarRow out = padded(row);
  out[15] = "owner";
  out[16].clear();
  out[17].clear();
  out[18] = std::move(first);
  out[19] = std::move(second);
  out[20] = owner ? "1" : "0";
  out[21] = std::to_string(number);
  out[22] = name;
  return out;
}

CalendarRow normalize_shared_calendar_row(const CalendarRow& row) {
  if (row.size() >= kCalendarRowWidth) return row;
  const std::string name(calendar_row_owner_name(row));
  auto [first, second] = carried_flags(row);
  CalendarRow out = padded(row);
  // Unlike the own listing, columns 15 and 16 stay as sent, so the user's role on the shared
  // calendar is kept.
  out[17].clear();
  out[18] = std::move(first);
  out[19] = std::move(second);
  out[22] = name;
  return out;
}

CalendarRow merge_calendar_row_ownership(CalendarRow row, const CalendarRow& earlier) {
  const bool owner = calendar_row_is_owner(earlier);
  const std::uint64_t number = calendar_row_owner_number(earlier);
  std::string name(calendar_row_owner_name(earlier));
  // Rows wider than 23 keep their extra cells; narrower ones must grow before columns 20 to 22 can
  // be assigned.
  if (row.size() < kCalendarRowWidth) row.resize(kCalendarRowWidth);
  row[20] = owner ? "1" : "0";
  row[21] = std::to_string(number);
  row[22] = std::move(name);
  return row;
}

CalendarRow merge_calendar_row_owner_name(CalendarRow row, const CalendarRow& earlier) {
  std::string name(calendar_row_owner_name(earlier));
  if (row.size() < kCalendarRowWidth) row.resize(kCalendarRowWidth);
  row[22] = std::move(name);
  return row;
}

CalendarRecord read_calendar_row(CalendarRow row) {
  CalendarRecord c;
  c.id = row_column(row, 0);
  c.owner_kind = row_column(row, 3);
  c.owner_id = row_column(row, 4);
  c.name = row_column(row, 5);
  c.description = row_column(row, 6);
  c.colour = row_column(row, 7);
  c.primary = server_true(row_column(row, 8));
  c.text_policy = row_column(row, 14);
  c.access_role = row_column(row, 15);
  // In narrower rows column 16 can hold an owner number or a flag, so the label is left empty
  // there instead of picking up a foreign value.
  if (row.size() >= kCalendarRowWidth) c.access_label = row_column(row, 16);
  c.is_owner = calendar_row_is_owner(row);
  c.owner_number = calendar_row_owner_number(row);
  c.owner_name = calendar_row_owner_name(row);
  // The row is moved last because everything above still reads from it, the owner name through a
  // view into its cells.
  c.columns = std::move(row);
  return c;
}

CalendarRow write_calendar_row(const CalendarRecord& c) {
  // Reading the kept row again gives the baseline. Flags and numbers are compared by value, so
  // "+7" stays as long as the number is still 7.
  const CalendarRecord as_read = read_calendar_row(c.columns);
  CalendarRow row = c.columns;
  put_text(row, 0, c.id);
  put_text(row, 3, c.owner_kind);
  put_text(row, 4, c.owner_id);
  put_text(row, 5, c.name);
  put_text(row, 6, c.description);
  put_text(row, 7, c.colour);
  if (as_read.primary != c.primary) put_text(row, 8, c.primary ? "1" : "0");
  put_text(row, 14, c.text_policy);
  put_text(row, 15, c.access_role);
  // Compared with the earlier reading, not with the cell: on an older row the label reads empty
  // though column 16 may hold "5", and a plain put_text would wipe it.
  if (c.access_label != as_read.access_label) put_text(row, 16, c.access_label);
  // The ownership columns are those of the current layout; an older row whose
  // ownership changed is padded to it first.
  if (c.is_owner != as_read.is_owner || c.owner_number != as_read.owner_number || c.owner_name != as_read.owner_name) {
    // The three ownership cells are written together, so changing just the name also rewrites the
    // flag and number in plain form.
    if (row.size() < kCalendarRowWidth) row.resize(kCalendarRowWidth);
    row[20] = c.is_owner ? "1" : "0";
    row[21] = std::to_string(c.owner_number);
    row[22] = c.owner_name;
  }
  return row;
}

}  // namespace daxo::quorrel_calendar_model
