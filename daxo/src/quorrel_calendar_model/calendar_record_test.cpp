/*
 * Checks calendar rows by width: which cells decide ownership, how older rows are widened to 23
 * columns, and that an unedited record writes back its exact row. Hand-built rows fill just the
 * cells a rule looks at, so an unexpected answer points to one column. The ownership table runs
 * the row readers and the record reader over the same rows, which keeps the two in step. The
 * widening and round-trip tests then rely on those answers.
 */
#include <gtest/gtest.h>

#include "quorrel_calendar_model/calendar_record.hpp"

namespace daxo::quorrel_calendar_model {
namespace {

// Cells not named are empty, which the readers treat like missing text. Columns must be below
// width, as the subscript is unchecked.
CalendarRow row_of(std::size_t width, std::initializer_list<std::pair<std::size_t, const char*>> texts) {
  CalendarRow row(width);
  for (const auto& [column, text] : texts) row[column] = text;
  return row;
}

TEST(CalendarRecord, ReadsTheCurrentLayout) {
  const CalendarRow row = row_of(23, {{0, "cal"},
                                      {3, "user"},
                                      {4, "uuid"},
                                      {5, "Work"},
                                      {6, "About"},
                                      {7, "#336699"},
                                      {8, " Yes"},
                                      {14, "{}"},
                                      {15, "Owner"},
                                      {16, "label"},
                                      {20, "TRUE"},
                                      {21, "+12"},
                                      {22, " Ann "}});
  // The cells are deliberately uneven: " Yes" and "TRUE" must read as true, "Owner" as the owner
  // role and "+12" as 12, while the role text itself stays "Owner".
  const CalendarRecord c = read_calendar_row(row);
  EXPECT_EQ(c.id, "cal");
  EXPECT_EQ(c.owner_kind, "user");
  EXPECT_EQ(c.owner_id, "uuid");
  EXPECT_EQ(c.name, "Work");
  EXPECT_EQ(c.description, "About");
  EXPECT_EQ(c.colour, "#336699");
  EXPECT_TRUE(c.primary);
  EXPECT_EQ(c.text_policy, "{}");
  EXPECT_EQ(c.access_role, "Owner");
  EXPECT_EQ(c.access_label, "label");
  EXPECT_TRUE(c.is_owner);
  EXPECT_EQ(c.owner_number, 12u);
  EXPECT_EQ(c.owner_name, " Ann ") << "the owner name is not trimmed";
}

// Ownership read by width over the older layouts and the current one.
TEST(CalendarRecord, OwnershipByLayout) {
  const struct {
    CalendarRow row;
    bool owner;
    bool shared;
    std::uint64_t number;
    const char* name;
    const char* what;
  } cases[] = {
      {row_of(23, {{15, "Owner"}, {20, "TRUE"}}), true, true, 0, "", "23 columns, flag"},
      {row_of(23, {{15, "owner"}, {20, "0"}, {21, "0"}}), false, false, 0, "", "23 columns, no flag nor number"},
      {row_of(23, {{15, "reader"}, {22, "Bo"}}), false, true, 0, "Bo", "23 columns, another role"},
      {row_of(21, {{15, "owner"}, {18, "yes"}, {19, "9"}, {20, "Cy"}}), true, true, 9, "Cy", "21 columns"},
      {row_of(20, {{3, "User"}, {15, "0"}, {16, "5"}, {17, "42"}}), true, true, 5, "", "20 columns, numeric name"},
      {row_of(20, {{3, "group"}, {15, "1"}, {17, " Di "}}), true, true, 0, " Di ", "20 columns, name kept whole"},
      {row_of(17, {{3, "user"}, {15, "0"}, {16, "x"}}), false, true, 0, "", "17 columns, bad number"},
      {CalendarRow(1, "id"), false, false, 0, "", "a bare id"},
  };
  // In the numeric-name case the flag "0" says no, but "User" makes column 16 the owner number,
  // and 5 makes the row owned; "42" in column 17 is dropped as a name. In the bad-number case "x"
  // reads as 0, so the row is shared through its non-blank role cell but not owned.
  for (const auto& c : cases) {
    EXPECT_EQ(calendar_row_is_owner(c.row), c.owner) << c.what;
    EXPECT_EQ(calendar_row_is_shared(c.row), c.shared) << c.what;
    EXPECT_EQ(calendar_row_owner_number(c.row), c.number) << c.what;
    EXPECT_EQ(calendar_row_owner_name(c.row), c.name) << c.what;
    // The record must carry the same three answers as the free functions, since code may use
    // either.
    const CalendarRecord record = read_calendar_row(c.row);
    EXPECT_EQ(record.is_owner, c.owner) << c.what;
    EXPECT_EQ(record.owner_number, c.number) << c.what;
    EXPECT_EQ(record.owner_name, c.name) << c.what;
  }
}

TEST(CalendarRecord, OlderLayoutsWidenTo23Columns) {
  // Columns 15 and 16 serve twice here. As carried flags they become "0" and "1"; as ownership,
  // "0" is a false flag and "yes" is no number, so columns 20 and 21 both end as "0".
  const CalendarRow own = normalize_own_calendar_row(row_of(17, {{0, "a"}, {3, "user"}, {15, "0"}, {16, "yes"}}));
  ASSERT_EQ(own.size(), 23u);
  EXPECT_EQ(own[15], "owner");
  EXPECT_EQ(own[16], "");
  EXPECT_EQ(own[17], "");
  EXPECT_EQ(own[18], "0");
  EXPECT_EQ(own[19], "1") << "only an exact 0 stays 0";
  EXPECT_EQ(own[20], "0");
  EXPECT_EQ(own[21], "0");
  // At 21 columns the owner name sits in column 20 and has to arrive in column 22, while the role
  // "reader" is left alone.
  const CalendarRow shared = normalize_shared_calendar_row(row_of(21, {{0, "b"}, {15, "reader"}, {20, "Eve"}}));
  ASSERT_EQ(shared.size(), 23u);
  EXPECT_EQ(shared[15], "reader");
  EXPECT_EQ(shared[22], "Eve");
  // A row already past 23 columns must come back untouched, tail included, even though its role
  // cell is not "owner".
  const CalendarRow current = row_of(25, {{0, "c"}, {24, "tail"}});
  EXPECT_EQ(normalize_own_calendar_row(current), current);
  EXPECT_EQ(normalize_shared_calendar_row(current), current);

  // The earlier row has an empty flag in column 18, so the number 3 from column 19 is what makes
  // it owned and puts "1" into column 20.
  const CalendarRow merged = merge_calendar_row_ownership(row_of(20, {{0, "d"}}), row_of(21, {{15, "owner"}, {19, "3"}, {20, "Fay"}}));
  ASSERT_EQ(merged.size(), 23u);
  EXPECT_EQ(merged[20], "1");
  EXPECT_EQ(merged[21], "3");
  EXPECT_EQ(merged[22], "Fay");
  // The new row has a single cell, so this also shows the merge widening it; otherwise there would
  // be no column 22 to read.
  EXPECT_EQ(merge_calendar_row_owner_name(CalendarRow{"e"}, row_of(23, {{22, "Gus"}}))[22], "Gus");
}

TEST(CalendarRecord, ReadThenWriteGivesTheSameRow) {
  const CalendarRow rows[] = {
      CalendarRow(),
      CalendarRow(1, "id"),
      row_of(17, {{0, "a"}, {8, "true"}, {15, "0"}, {16, "yes"}}),
      row_of(20, {{0, "b"}, {16, "5"}, {17, "Name"}}),
      row_of(21, {{0, "c"}, {15, "owner"}, {18, "1"}}),
      row_of(23, {{0, "d"}, {5, " Work "}, {8, "YES"}, {20, "TRUE"}, {21, "+7"}}),
      row_of(26, {{0, "e"}, {25, "tail"}}),
  };
  // The 17-column row holds "yes" in column 16, which is not read as an access label there. It
  // must still survive, as must the widths of the empty and one-cell rows.
  for (const CalendarRow& row : rows) EXPECT_EQ(write_calendar_row(read_calendar_row(row)), row) << row.size();

  // Edits one text, one flag and one ownership field, the three ways the writer decides that a
  // cell has changed.
  CalendarRecord c = read_calendar_row(row_of(23, {{0, "d"}, {5, "Work"}, {8, "yes"}}));
  c.name = "Home";
  c.primary = false;
  c.owner_name = "Hal";
  const CalendarRow written = write_calendar_row(c);
  EXPECT_EQ(written[5], "Home");
  // Turning the flag off replaces "yes" with the plain "0"; had it stayed true, "yes" would have
  // been kept.
  EXPECT_EQ(written[8], "0");
  EXPECT_EQ(written[22], "Hal");
}

}  // namespace
}  // namespace daxo::quorrel_calendar_model
