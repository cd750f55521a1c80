// The PDF export: page text, headers, colours, the two layouts, the SVG
// reader and the PDF document, on the real glyph engine and calendar store.

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "calendar_export/event_box_colours.hpp"
#include "calendar_export/export_render.hpp"
#include "calendar_export/page_header.hpp"
#include "calendar_export/pdf_document.hpp"
#include "calendar_export/page_text.hpp"
#include "calendar_export/svg_reader.hpp"
#include "calendar_export/export_samples.hpp"
#include "calendar_export/tests/export_pdf_check.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_export {
namespace {

namespace qt = daxo::quorrel_time;

// The result is dereferenced unchecked, so pass only dates that exist in the calendar.
ExportDay day(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

// One font set serves all the tests. It is created on the first call and kept for the rest of the
// run, so pages from different tests share the same glyph engine.
std::shared_ptr<ExportFonts> shared_fonts() {
  static std::shared_ptr<ExportFonts> fonts = std::make_shared<ExportFonts>();
  return fonts;
}

// A landscape page with an empty svg string. The drawing functions append to that string, so a
// test can clear it and draw again on the same page.
SvgPage blank_page() {
  SvgPage page;
  page.fonts = shared_fonts();
  page.width = 842;
  page.height = 595;
  return page;
}

// Counts matches that do not overlap. The part must not be empty: the search position would then
// never advance and the loop would not end.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + part.size())) ++n;
  return n;
}

// Layout 0 gives the month pages and 1 the agenda pages. Both days are inclusive. Fields not set
// here, such as the colour mode, keep their defaults.
ExportOptions options_for(ExportDay first, ExportDay last, std::uint8_t layout = 0) {
  ExportOptions o;
  o.first_day = first;
  o.last_day = last;
  o.layout = layout;
  o.time_zone = qt::time_zone_index(qt::find_time_zone("Europe/Berlin"));
  o.language = AppLanguage::En;
  return o;
}

// A timed event from local date-times (the instants as if UTC: the layouts
// read the local fields; the month store reads the instants).
ExportEvent timed(std::string id, ExportDay d0, int h0, int m0, ExportDay d1, int h1, int m1,
                  std::string calendar = "c1") {
  // The title is built from the id, so a test can find its event on a page by the id it passed in.
  ExportEvent e;
  e.id = std::move(id);
  e.calendar_id = std::move(calendar);
  e.title = "Event " + e.id;
  e.start = {d0, h0 * 3600 + m0 * 60, 0};
  e.end = {d1, h1 * 3600 + m1 * 60, 0};
  const auto berlin = qt::find_time_zone("Europe/Berlin");
  // The instants are converted through Berlin's clock, so they differ from the local fields: 09:00
  // on 3 March 2026 becomes 08:00 UTC. The zone matches the one options_for() sets.
  e.start_ms = *qt::utc_from_local(berlin, qt::LocalDateTime{d0, e.start.second_of_day, 0});
  e.end_ms = *qt::utc_from_local(berlin, qt::LocalDateTime{d1, e.end.second_of_day, 0});
  return e;
}

// The end is the first day after the event, so a one-day event passes d0 + 1. Only the date fields
// are filled; start_ms and end_ms stay at their defaults.
ExportEvent all_day(std::string id, ExportDay d0, ExportDay d1_exclusive, std::string calendar = "c1") {
  ExportEvent e;
  e.dates_only = true;
  e.all_day = true;
  e.id = std::move(id);
  e.calendar_id = std::move(calendar);
  e.title = "Holiday " + e.id;
  e.start = {d0, 0, 0};
  e.end = {d1_exclusive, 0, 0};
  return e;
}

// c1 is the default calendar of timed() and all_day(). The two colours fall on either side of the
// label rule: white text on c1's blue, black text on c2's yellow.
const std::vector<ExportCalendar> kCalendars{{"c1", "Work", "#4a90d9"}, {"c2", "Home", "#f1c40f"}};

// ----- numbers, escaping, path data -------------------------------------

TEST(ExportPageText, NumbersEscapingAndPathData) {
  // The sixth column's label position is 28 + 6 × 112.2857 + 5 = 706.7143. Negative zero must lose
  // its sign, and 1e7 must be written out, without an exponent.
  const std::vector<std::pair<float, std::string>> numbers{
      {28, "28"}, {8.5f, "8.5"}, {-12.5f, "-12.5"}, {0.6f, "0.6"},
      {28.0f + 6 * kMonthColumnWidth + 5, "706.7143"}, {kMonthColumnWidth, "112.28571"},
      {-0.0f, "0"}, {1e7f, "10000000"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(svg_number(value), text) << value;

  // Input is plain text, not markup, so an ampersand is escaped even where it already looks like
  // an entity. Line feed and tab survive, while carriage return, the other controls and the two
  // non-characters are dropped.
  const std::vector<std::pair<std::string, std::string>> escapes{
      {"A&B", "A&amp;B"},
      {"<\"'>", "&lt;&quot;&apos;&gt;"},
      {"a\r\nb\tc\x01\x7f", "a\nb\tc"},
      {"x\xC2\x85y", "xy"},                    // U+0085, a C1 control
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},  // U+FFFE and U+FFFF: XML refuses them
      {"&amp;", "&amp;amp;"},
      {"Café 🎉", "Café 🎉"}};
  for (const auto& [in, out] : escapes) EXPECT_EQ(escape_xml_text(in), out) << in;

  // Numbers within a command are separated by one space and a command letter follows the last
  // number directly, which keeps the path text short and still unambiguous.
  PathDataBuilder b;
  b.move_to(10, -20.5f);
  b.line_to(30, 40);
  b.quad_to(1, 2, 3, 4);
  b.curve_to(1, 2, 3, 4, 5, 6);
  b.close();
  EXPECT_EQ(b.data(), "M10 -20.5L30 40Q1 2 3 4C1 2 3 4 5 6Z");
}

TEST(ExportPageText, GroupsPathsBaselinesAndEmoji) {
  SvgPage page = blank_page();
  // Text without visible glyphs still writes its labelled group, so the label stays in the page
  // even when no path is drawn.
  draw_page_text(page, "", "#172638", 28, 35, 19);
  EXPECT_EQ(page.svg, "<g aria-label=\"\"></g>");
  page.svg.clear();
  draw_page_text(page, "   ", "#172638", 28, 35, 19);
  EXPECT_EQ(page.svg, "<g aria-label=\"   \"></g>");

  page.svg.clear();
  draw_page_text(page, "A&B", "#172638", 28, 35, 19);
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix.
  EXPECT_EQ(page.svg.rfind("<g aria-label=\"A&amp;B\"><path fill=\"#172638\" transform=\"translate(28 35) scale(", 0),
            0u)
      << page.svg.substr(0, 200);
  // One path for each of the three glyphs. The ampersand is escaped in the label but drawn as the
  // character itself.
  EXPECT_EQ(count_of(page.svg, "<path "), 3u);
  // Scale factors: the size over the face's units per em, the second negated.
  const unsigned upem = shared_fonts()->engine().slot(daxo::quorrel_glyph::EmbeddedFace::SansRegular).units_per_em;
  // Font outlines have y pointing up and SVG has it pointing down, hence the minus sign on the
  // second factor.
  EXPECT_NE(page.svg.find("scale(" + svg_number(19.0f / upem) + " -" + svg_number(19.0f / upem) + ")"),
            std::string::npos);

  // Two lines: the second baseline 1.2 × size below the first, which is at y.
  page.svg.clear();
  // A single glyph per line gives exactly one translate per line, so the collected values are the
  // two baselines.
  draw_page_text(page, "I\nI", "#000000", 10, 100, 10);
  std::smatch m;
  std::vector<std::string> ys;
  std::string rest = page.svg;
  const std::regex translate(R"(translate\(([-0-9.]+) ([-0-9.]+)\))");
  // The match refers to characters inside rest, so the y value must be copied out before rest is
  // replaced by the remainder.
  while (std::regex_search(rest, m, translate)) {
    ys.push_back(m[2]);
    rest = m.suffix();
  }
  ASSERT_EQ(ys.size(), 2u);
  EXPECT_EQ(ys[0], "100");
  EXPECT_NEAR(std::stof(ys[1]) - 100.0f, 12.0f, 0.01f);

  // An emoji sequence shaped as one cluster gives one text element; the
  // family and size are the emoji face's.
  page.svg.clear();
  // Three people joined by zero-width joiners must stay one emoji. The two remaining paths are the
  // letters a and b around it.
  draw_page_text(page, "a👨‍👩‍👧b", "#000000", 0, 20, 9);
  EXPECT_EQ(count_of(page.svg, "<text "), 1u) << page.svg;
  EXPECT_NE(page.svg.find("font-family=\"Noto Color Emoji\" font-size=\"9\">👨‍👩‍👧</text>"), std::string::npos);
  EXPECT_EQ(count_of(page.svg, "<path "), 2u);
}

TEST(ExportPageText, WrappingAtWhiteSpaceAndBetweenClusters) {
  const auto& engine = shared_fonts()->engine();
  // Even empty text gives one empty line, never an empty list. An agenda box therefore keeps a
  // title line when the event has no title.
  EXPECT_EQ(wrap_text_lines(engine, ""), std::vector<std::string>{""});
  EXPECT_EQ(wrap_text_lines(engine, "\n\n"), std::vector<std::string>{""});
  EXPECT_EQ(wrap_text_lines(engine, "a   b"), std::vector<std::string>{"a b"});
  // Line breaks separate lines, blank lines vanish and spaces at either end are trimmed, so text
  // that ends in a newline does not gain an empty line.
  EXPECT_EQ(wrap_text_lines(engine, "  one\r\n\n two  "), (std::vector<std::string>{"one", "two"}));

  // Words move whole to the next line.
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  const auto lines = wrap_text_lines(engine, words);
  ASSERT_GT(lines.size(), 1u);
  for (const auto& line : lines) {
    // 515 is the widest line at size 10. The agenda draws text at x 39 in a box from 28 to 567, so
    // a full line ends at 554 and stays inside the box.
    EXPECT_LE(export_text_width(engine, line, 10), 515.0f) << line;
    EXPECT_EQ(line.find("  "), std::string::npos);
    EXPECT_NE(line.back(), ' ');
  }

  // A word wider than a line is cut between grapheme clusters, never inside
  // one (each "e" + combining acute stays whole).
  std::string long_word;
  // Each round adds one cluster of two code points, an e followed by a combining acute accent,
  // without any white space at which the text could wrap.
  for (int i = 0; i < 200; ++i) long_word += "e\xCC\x81";
  const auto cut = wrap_text_lines(engine, long_word);
  ASSERT_GT(cut.size(), 1u);
  std::string joined;
  for (const auto& line : cut) {
    EXPECT_LE(export_text_width(engine, line, 10), 515.0f);
    // A line starting with the accent would mean that the cut separated it from its letter.
    EXPECT_EQ(line.rfind("e", 0), 0u) << "a line starts inside a cluster";
    joined += line;
  }
  // Joining the pieces gives back the input, so a cut inside a word neither loses characters nor
  // adds a space or hyphen.
  EXPECT_EQ(joined, long_word);
}

// ----- header and dates --------------------------------------------------

TEST(ExportPageHeader, TitleSubtitleWeekdaysAndLocalisedDates) {
  // Both days lie in the same month of the same year, which makes the title the month's name
  // instead of the general word.
  ExportOptions o = options_for(day(2026, 3, 1), day(2026, 3, 31));
  EXPECT_EQ(page_subtitle(o, 2), "01 Mar 2026 - 31 Mar 2026  |  Europe/Berlin  |  Calendar: 2");
  SvgPage page = month_page_header(o, 2, shared_fonts());
  EXPECT_EQ(page.svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"842\" height=\"595\" viewBox=\"0 0 842 "
                           "595\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/><g aria-label=\"March 2026\">",
                           0),
            0u);
  // Label positions are 28 + column × 112.2857 + 5: column 0 gives 33, column 1 gives 145.2857.
  // The number of decimals varies because each value is the shortest text for its float.
  for (const char* x : {"33", "145.2857", "257.5714", "369.85715", "482.14285", "594.4286", "706.7143"})
    EXPECT_NE(page.svg.find(std::string("translate(") + x + " 78)"), std::string::npos) << x;
  EXPECT_NE(page.svg.find("<g aria-label=\"Sun\">"), std::string::npos);

  // Across months, or the same month of another year: "Calendar".
  for (auto [first, last] : {std::pair{day(2026, 3, 15), day(2026, 4, 10)}, {day(2025, 3, 1), day(2026, 3, 1)}}) {
    SvgPage p = month_page_header(options_for(first, last), 1, shared_fonts());
    EXPECT_NE(p.svg.find("aria-label=\"Calendar\""), std::string::npos);
  }

  o.language = AppLanguage::Fr;
  SvgPage fr = month_page_header(o, 1, shared_fonts());
  // The French catalogue's short weekday names, Monday first; its month name.
  EXPECT_NE(fr.svg.find("<g aria-label=\"lun.\">"), std::string::npos);
  EXPECT_LT(fr.svg.find("<g aria-label=\"lun.\">"), fr.svg.find("<g aria-label=\"dim.\">"));
  EXPECT_NE(fr.svg.find("<g aria-label=\"mars 2026\">"), std::string::npos);
  // The short form used for event times leaves the year out, while the day heading below spells
  // out weekday, month and year.
  EXPECT_EQ(format_event_datetime({day(2026, 3, 5), 14 * 3600 + 30 * 60, 0}, AppLanguage::En), "05 Mar 14:30");
  EXPECT_EQ(format_localized_date(day(2026, 3, 4), "%A, %d %B %Y", AppLanguage::En), "Wednesday, 04 March 2026");
}

TEST(ExportColours, ModesGreysAndLabels) {
  // One calendar colour in one mode, with the three colours expected for its box. Mode 0 fills
  // with the colour, 1 only outlines with it, and 2 and 3 do the same in grey.
  struct Case {
    const char* colour;
    std::uint8_t mode;
    const char* fill;
    const char* stroke;
    const char* label;
  };
  // Pure red turns into 7f: its relative luminance 0.2126 encodes in sRGB as 0.498, and 0.498 ×
  // 255 is 127. A colour may lack its hash sign, but a name or a five-digit value falls back to
  // #466994, which is then greyed like any other. Outlined boxes have a white fill and so a black
  // label.
  const Case cases[] = {
      {"#4A90D9", 0, "#4a90d9", "#4a90d9", "#ffffff"}, {"#F1C40F", 0, "#f1c40f", "#f1c40f", "#000000"},
      {"#4A90D9", 1, "#ffffff", "#4a90d9", "#000000"}, {"#FF0000", 2, "#7f7f7f", "#7f7f7f", "#ffffff"},
      {"#FF0000", 3, "#ffffff", "#7f7f7f", "#000000"}, {"blue", 0, "#466994", "#466994", "#ffffff"},
      {"blue", 2, "#666666", "#666666", "#ffffff"},    {"ac725e", 0, "#ac725e", "#ac725e", "#ffffff"},
      {"#ac725", 0, "#466994", "#466994", "#ffffff"},
  };
  for (const Case& c : cases) {
    const EventBoxColours got = event_box_colours(c.colour, c.mode);
    EXPECT_EQ(got.fill, c.fill) << c.colour << " " << int(c.mode);
    EXPECT_EQ(got.stroke, c.stroke) << c.colour << " " << int(c.mode);
    EXPECT_EQ(got.label, c.label) << c.colour << " " << int(c.mode);
  }
  // Outlined boxes carry their colour in the border alone, and mode 3 draws it twice as wide as
  // the filled mode 2.
  EXPECT_EQ(event_border_width(3), 1.2f);
  EXPECT_EQ(event_border_width(2), 0.6f);
}

// ----- renderer: range, selection, calendars -----------------------------

TEST(ExportRender, RangeChecksSelectionAndMissingCalendars) {
  struct Range {
    ExportDay first, last;
    const char* error;  // empty: renders
  };
  // Days are counted inclusively: a last day 365 after the first makes 366 days, which is still
  // accepted, and one more is refused. The years are checked at both ends, with 31 December 2099
  // as the last day allowed.
  const Range ranges[] = {
      {day(2026, 1, 1), day(2026, 1, 1) + 365, ""},
      {day(2026, 1, 1), day(2026, 1, 1) + 366, "Export up to 366 days at a time."},
      {day(2099, 12, 1), day(2099, 12, 31), ""},
      {day(1999, 12, 31), day(2000, 1, 5), "Choose dates between 2000 and 2099."},
      {day(2099, 12, 1), day(2100, 1, 1), "Choose dates between 2000 and 2099."},
      {day(2026, 3, 2), day(2026, 3, 1), "End date must be on or after start date."},
  };
  for (const Range& r : ranges) {
    for (std::uint8_t layout : {0, 1}) {
      // The event list is empty here, so an error can come only from the range, and both layouts
      // must report it with the same text.
      auto pdf = export_render_pdf(options_for(r.first, r.last, layout), kCalendars, {}, "Generated by tovra.cal.");
      if (*r.error == 0) {
        EXPECT_TRUE(pdf.ok()) << (pdf.ok() ? "" : pdf.error().to_string());
      } else {
        ASSERT_FALSE(pdf.ok());
        EXPECT_EQ(pdf.error().to_string(), r.error);
      }
    }
  }

  const ExportOptions o = options_for(day(2026, 3, 10), day(2026, 3, 12));
  // The range starts on 10 March at 00:00. An event that ends at that very moment has no time
  // inside the range and is left out.
  const ExportEvent ends_at_first_midnight = timed("a", day(2026, 3, 9), 22, 0, day(2026, 3, 10), 0, 0);
  ExportEvent ends_just_after = ends_at_first_midnight;
  // One million nanoseconds is one millisecond, which is enough for the event to reach into the
  // first day.
  ends_just_after.end.nanosecond = 1'000'000;
  // Selection needs an overlap, not containment: this event starts in the last minute of the last
  // day and ends after the range, yet it is exported.
  const ExportEvent starts_last_day_late = timed("b", day(2026, 3, 12), 23, 59, day(2026, 3, 13), 1, 0);
  const ExportEvent starts_after = timed("c", day(2026, 3, 13), 0, 0, day(2026, 3, 13), 1, 0);
  EXPECT_FALSE(export_event_selected(ends_at_first_midnight, o));
  EXPECT_TRUE(export_event_selected(ends_just_after, o));
  EXPECT_TRUE(export_event_selected(starts_last_day_late, o));
  EXPECT_FALSE(export_event_selected(starts_after, o));

  // An event of a calendar that is not exported stops both layouts; one left
  // out by the selection does not.
  for (std::uint8_t layout : {0, 1}) {
    auto missing = export_render_pdf(options_for(day(2026, 3, 10), day(2026, 3, 12), layout), kCalendars,
                                     {timed("x", day(2026, 3, 11), 9, 0, day(2026, 3, 11), 10, 0, "gone")}, "f");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "Export calendar missing");
    // The event lies on 1 March, outside the range, so its unknown calendar is never looked up.
    EXPECT_TRUE(export_render_pdf(options_for(day(2026, 3, 10), day(2026, 3, 12), layout), kCalendars,
                                  {timed("x", day(2026, 3, 1), 9, 0, day(2026, 3, 1), 10, 0, "gone")}, "f")
                    .ok());
  }
}

// Renders one layout's pages without assembling them.
std::vector<SvgPage> pages_of(const ExportOptions& o, const std::vector<ExportEvent>& events,
                              const std::vector<ExportCalendar>& calendars = kCalendars) {
  // Goes straight to the layout function, so the pages have neither footer nor closing tag until
  // finish_export_page() adds them, and no range check is made.
  ExportPageContext context{o, calendars, {}, shared_fonts(), {}};
  // The map holds pointers into the caller's vector, which must stay alive and unchanged while the
  // layout draws. Only the finished pages leave this function.
  for (const ExportCalendar& c : calendars) context.calendar_map[c.id] = &c;
  const daxo::Status drawn = export_layout(o.layout) == ExportLayout::Agenda ? render_agenda_pages(context, events)
                                                                             : render_month_pages(context, events);
  // A failure is recorded but does not stop the test. The caller then gets whatever pages were
  // drawn before the error.
  EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().to_string());
  // The pages are a member of a local object, which a plain return would copy, so the move is
  // spelled out.
  return std::move(context.pages);
}

// Returns one "fill/height" text per day cell, in drawing order. Cells are recognised by the full
// column width; event bars are narrower by the margin at each side and do not match.
std::vector<std::string> day_cells(const std::string& svg) {
  std::vector<std::string> out;
  // The regex needs a name of its own, because the iterator keeps a pointer to it for as long as
  // the loop runs.
  const std::regex cell(R"re(<rect x="[-0-9.]+" y="[-0-9.]+" width="112.28571" height="([0-9.]+)" rx="2" fill="(#[0-9a-f]{6})")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[2].str() + "/" + (*it)[1].str());
  return out;
}

// ----- month layout --------------------------------------------------------

TEST(ExportMonthPages, OneDayWeeksBarsAndContinuations) {
  // A single Wednesday: one row, only Wednesday white; its label dark, the
  // others grey; an empty week is 76 high.
  const ExportDay wednesday = day(2026, 3, 11);
  // The row is filled up to a whole week from Monday to Sunday, so a range of one day still draws
  // seven cells, six of them in the grey used outside the range.
  auto single = pages_of(options_for(wednesday, wednesday), {timed("0", wednesday, 9, 0, wednesday, 10, 0)});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(day_cells(single[0].svg),
            (std::vector<std::string>{"#f1f3f5/76", "#f1f3f5/76", "#ffffff/76", "#f1f3f5/76", "#f1f3f5/76",
                                      "#f1f3f5/76", "#f1f3f5/76"}));
  EXPECT_NE(single[0].svg.find("<g aria-label=\"11 Mar\"><path fill=\"#172638\""), std::string::npos);
  EXPECT_NE(single[0].svg.find("<g aria-label=\"10 Mar\"><path fill=\"#858f99\""), std::string::npos);
  // The timed bar: a rectangle in the calendar's colours across Wednesday's
  // column (the bar builder gives a timed bar whole days), its title (with
  // its time) clipped to it.
  const std::regex bar(R"re(<rect x="([0-9.]+)" y="112" width="([0-9.]+)" height="18" rx="2" fill="#4a90d9" stroke="#4a90d9" stroke-width="0.6"/><defs><clipPath id="event-[0-9]+">)re");
  // The closing clip path is part of the pattern, so a plain rectangle of the same size and colour
  // without a clipped title would not pass.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(single[0].svg, m, bar)) << single[0].svg.substr(0, 3000);
  const float x0 = std::stof(m[1]), w = std::stof(m[2]);
  // Wednesday is column 2, and the bar keeps a margin of 1 at either side: it runs from 28 + 2 ×
  // 112.2857 + 1 = 253.57 to 363.86.
  EXPECT_NEAR(x0, 28 + 2 * kMonthColumnWidth + 1, 0.01);
  EXPECT_NEAR(x0 + w, 28 + 3 * kMonthColumnWidth - 1, 0.01);
  EXPECT_NE(single[0].svg.find("<g aria-label=\"09:00 Event 0\"><path fill=\"#ffffff\""), std::string::npos);


  // Saturday to the next Tuesday (all day): a pointed right end on the first
  // row, a pointed left end on the next; the all-day title is underlined.
  const ExportDay saturday = day(2026, 3, 14);
  // The end is exclusive, so the event covers Saturday 14 to Tuesday 17 March. The range holds two
  // whole weeks, and the week boundary cuts the bar into Saturday and Sunday on one row, Monday
  // and Tuesday on the next.
  auto spans = pages_of(options_for(day(2026, 3, 9), day(2026, 3, 22)),
                        {all_day("0", saturday, saturday + 4, "c2")});
  ASSERT_EQ(spans.size(), 1u);
  const std::string& svg = spans[0].svg;
  // The groups are the x and y of the first point and the x of the next two. For a bar pointed at
  // the right these are its start, the shoulder and the tip.
  const std::regex continued(R"re(<path data-continuation="true" d="M([0-9.]+) ([0-9.]+) L([0-9.]+) [0-9.]+ L([0-9.]+) [0-9.]+ L[^"]* Z" fill="#f1c40f")re");
  std::vector<std::array<float, 4>> paths;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), continued); it != std::sregex_iterator(); ++it)
    paths.push_back({std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4])});
  ASSERT_EQ(paths.size(), 2u) << svg;
  // Saturday's bar starts at 28 + 5 × 112.2857 + 1 = 590.43, and Sunday's column ends at 814,
  // which puts the tip at 813 and the shoulder 9 before it, at 804.
  const float sat_x = 28 + 5 * kMonthColumnWidth + 1, sun_end = 28 + 7 * kMonthColumnWidth - 1;
  EXPECT_NEAR(paths[0][0], sat_x, 0.01);              // straight start
  EXPECT_NEAR(paths[0][2], sun_end - 9, 0.01);       // the point's shoulder
  EXPECT_NEAR(paths[0][3], sun_end, 0.01);           // the point
  // With a tip on the left the path's first point is the shoulder, 9 to the right of the bar's
  // edge: 28 + 1 + 9 = 38.
  EXPECT_NEAR(paths[1][0], 28 + 1 + 9, 0.01);         // pointed left end on Monday
  EXPECT_GT(paths[1][1], paths[0][1]);                // on the next row
  // The title is drawn again on the second piece, so each piece has an underline of its own.
  EXPECT_EQ(count_of(svg, "stroke=\"#000000\" stroke-width=\"0.6\"/>"), 2u) << "two underlines";

  // A week with more lanes than a page holds (22 from the top) goes on with
  // the same cells, their labels ending in " …".
  std::vector<ExportEvent> many;
  // All thirty events cover the same single day, so no two can share a lane and the week needs
  // thirty of them.
  for (int i = 0; i < 30; ++i) many.push_back(all_day(std::to_string(i), wednesday, wednesday + 1));
  auto tall = pages_of(options_for(day(2026, 3, 9), day(2026, 3, 15)), many);
  ASSERT_EQ(tall.size(), 2u);
  // Counts plain and pointed bars together. The " rx" in the pattern leaves out the clip
  // rectangles, which have the same height but no rounded corners.
  EXPECT_EQ(count_of(tall[0].svg, "data-continuation") + count_of(tall[0].svg, "height=\"18\" rx"), 22u);
  // The 30 - 22 = 8 remaining lanes; no bar is drawn on both pages.
  EXPECT_EQ(count_of(tall[1].svg, "height=\"18\" rx"), 8u);
  // The three bytes are the UTF-8 form of the ellipsis. It marks a week that goes on from the page
  // before, so the first page must not have one.
  EXPECT_NE(tall[1].svg.find("aria-label=\"09 Mar \xE2\x80\xA6\""), std::string::npos);
  EXPECT_EQ(tall[0].svg.find("\xE2\x80\xA6"), std::string::npos);
  EXPECT_EQ(day_cells(tall[0].svg).front(), "#ffffff/470");

  // Weeks that do not fit after others start a new page.
  std::vector<ExportEvent> busy;
  // Eight events on each Monday from 2 to 23 March. March 2026 starts on a Sunday, so the month
  // takes six rows, four of them tall, which is more than one page can hold.
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 8; ++i)
      busy.push_back(all_day(std::to_string(w * 8 + i), day(2026, 3, 2) + 7 * w, day(2026, 3, 2) + 7 * w + 1));
  auto month = pages_of(options_for(day(2026, 3, 1), day(2026, 3, 31)), busy);
  EXPECT_EQ(month.size(), 2u);
  // No ellipsis anywhere means that a week moved to the second page as a whole and was not split.
  for (const auto& page : month) EXPECT_EQ(page.svg.find("\xE2\x80\xA6"), std::string::npos);
}

// ----- agenda layout -------------------------------------------------------

TEST(ExportAgendaPages, WhenTextsOrderBoxesAndPages) {
  const ExportDay d = day(2026, 3, 3);
  // One event, the day it is listed under, and the text expected beside its title.
  struct When {
    ExportEvent event;
    ExportDay listed;
    const char* text;
  };
  const When whens[] = {
      {timed("a", d, 22, 0, d + 1, 2, 0), d, "22:00 - 04 Mar 02:00"},
      {timed("a", d, 22, 0, d + 1, 0, 0), d, "22:00 - 00:00"},
      {timed("a", d - 2, 9, 0, d + 1, 10, 0), d, "01 Mar 09:00 - 04 Mar 10:00"},
      {timed("a", d, 9, 0, d, 10, 30), d, "09:00 - 10:30"},
      {all_day("a", d, d + 1), d, "All day"},
      {all_day("a", d, d + 3), d, "All day, 03 Mar - 05 Mar"},
  };
  // The listed day matters only when the event began earlier, as in the third case, where the
  // start gets its date as well.
  for (const When& w : whens) EXPECT_EQ(agenda_when_text(w.event, w.listed, AppLanguage::En), w.text);

  // Same start: by id, bytewise, a prefix first; longer lists the same way.
  std::vector<ExportEvent> same;
  // Capital letters have lower byte values than small ones, so B comes before a, and a comes
  // before ab because it is a prefix of it.
  for (const char* id : {"b", "ab", "a", "B"}) same.push_back(timed(id, d, 9, 0, d, 10, 0));
  std::vector<const ExportEvent*> list;
  // The pointers refer to elements of same, which is complete by now; growing it later could move
  // the events and leave the pointers dangling.
  for (const auto& e : same) list.push_back(&e);
  sort_day_events(list);
  std::string order;
  for (const auto* e : list) order += e->id + ",";
  EXPECT_EQ(order, "B,a,ab,b,");

  // No event: one page with "No events" (in the export's language).
  ExportOptions o = options_for(d, d + 6, 1);
  auto empty = pages_of(o, {});
  // An export without events still has a page with its header, so the document never ends up
  // without pages.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_NE(empty[0].svg.find("<g aria-label=\"No events\">"), std::string::npos);
  EXPECT_NE(empty[0].svg.find("<g aria-label=\"Agenda\">"), std::string::npos);
  o.language = AppLanguage::De;
  EXPECT_EQ(pages_of(o, {})[0].svg.find("No events"), std::string::npos);
  o.language = AppLanguage::En;

  // An event that began before the range is listed once, under the first
  // day; a multi-day one only under its first day.
  auto listed = pages_of(o, {timed("x", d - 1, 9, 0, d + 2, 9, 0)});
  EXPECT_EQ(count_of(listed[0].svg, "<g aria-label=\"Tuesday, 03 March 2026\">"), 1u);
  EXPECT_EQ(count_of(listed[0].svg, "aria-label=\"Wednesday"), 0u);
  // (wrapping joins words with single spaces)
  EXPECT_NE(listed[0].svg.find("02 Mar 09:00 - 05 Mar 09:00 | Work"), std::string::npos);

  // A ten-line box with room for three: three here, seven on the next page
  // under the heading repeated at 91. A two-line box with room for one moves
  // whole.
  auto lines = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "line" + std::to_string(i) + "\n";
    return t;
  };
  // Two-line boxes (title, when) take 47 points each from 103, under the
  // heading at 78; a first box of three lines moves the rest down by 14, so
  // the fourteenth box starts at 103 + 61 + 12 × 47 = 728, where three lines
  // fit (795 − 728 − 12 = 55).
  std::vector<ExportEvent> fill;
  // These start an hour before the tall event added below, so they are sorted ahead of it and fill
  // the page first. Without a location each has just a title line and a when line.
  for (int i = 0; i < 13; ++i) fill.push_back(timed("f" + std::to_string(i), d, 8, 0, d, 8, 30));
  // Two title lines and the when line give 3 × 14 + 12 + 7 = 61 instead of 47. The id f0 sorts
  // first, so this is also the top box.
  fill[0].title = "first\nsecond";
  ExportEvent tall = timed("g", d, 9, 0, d, 10, 0);
  tall.title = lines(9);  // 9 title lines + the when line = 10
  fill.push_back(tall);
  auto split = pages_of(o, fill);
  ASSERT_EQ(split.size(), 2u);
  // Three lines make a box of 3 × 14 + 12 = 54, which ends at 782, above the limit of 795.
  EXPECT_NE(split[0].svg.find("<rect x=\"28\" y=\"728\" width=\"539\" height=\"54\""), std::string::npos)
      << "three lines on the first page";
  EXPECT_NE(split[1].svg.find("<g aria-label=\"Tuesday, 03 March 2026\"><path fill=\"#172638\" "
                              "transform=\"translate(28 91)"),
            std::string::npos);
  // The other seven lines make 7 × 14 + 12 = 110, and the box starts at 103 like a first box under
  // a normal heading.
  EXPECT_NE(split[1].svg.find("<rect x=\"28\" y=\"103\" width=\"539\" height=\"110\""), std::string::npos)
      << "seven lines under the repeated heading";

  // Fifteen two-line boxes: the fifteenth starts at 103 + 14 × 47 = 761 with
  // room for one line only, and moves whole.
  std::vector<ExportEvent> two_lines;
  // Adding 10 gives all ids two digits, so their bytewise order is also their numeric order.
  for (int i = 0; i < 15; ++i) two_lines.push_back(timed("t" + std::to_string(i + 10), d, 8, 0, d, 8, 30));
  auto moved = pages_of(o, two_lines);
  ASSERT_EQ(moved.size(), 2u);
  // Only event boxes have this width, so the count is the number of boxes on the page.
  EXPECT_EQ(count_of(moved[0].svg, "width=\"539\""), 14u);
  // The full height of 2 × 14 + 12 = 40 shows that both lines moved together.
  EXPECT_NE(moved[1].svg.find("<rect x=\"28\" y=\"103\" width=\"539\" height=\"40\""), std::string::npos);
}

// ----- SVG reader, PDF document ----------------------------------------------

TEST(ExportSvgReader, ReadsWhatTheExportWritesAndRefusesTheRest) {
  // A small document with each construct the checks below look at: percentage sizes, a clip path
  // used by reference, combined transforms, absolute and relative path commands, and text with an
  // entity.
  auto doc = read_export_svg(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"842\" height=\"595\" viewBox=\"0 0 842 595\">"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/><defs><clipPath id=\"event-9\"><rect x=\"1\" "
      "y=\"2\" width=\"3\" height=\"18\"/></clipPath></defs><g clip-path=\"url(#event-9)\"><path "
      "fill=\"#0a0b0c\" transform=\"translate(28 35) scale(0.5 -0.5)\" d=\"M1 2L3 4Q5 6 7 8C1 2 3 4 5 6Z\"/>"
      "<path d=\"M1 2 h7.5\" stroke=\"#000000\" stroke-width=\"0.6\"/><text x=\"1\" y=\"2\" "
      "font-family=\"Noto Color Emoji\" font-size=\"9\">&amp;🎉</text></g></svg>");
  ASSERT_TRUE(doc.ok()) << doc.error().to_string();
  const SvgNode& root = doc.value().root;
  // The definitions make no node of their own, so only the background rectangle and the group are
  // children of the root.
  ASSERT_EQ(root.children.size(), 2u);
  // Percentages are resolved while reading, against the size of the svg element.
  EXPECT_EQ(root.children[0].rect.width, 842);
  EXPECT_EQ(root.children[0].rect.height, 595);
  const SvgNode& group = root.children[1];
  // The reference is replaced by the clip rectangle itself, so later steps need no lookup by id.
  ASSERT_TRUE(group.clip.has_value());
  EXPECT_EQ(group.clip->width, 3);
  ASSERT_EQ(group.children.size(), 3u);
  // The translation and the scale are folded into one matrix: the scale factors stand first and
  // fourth, the offsets last.
  EXPECT_EQ(group.children[0].transform, (SvgAffine{0.5, 0, 0, -0.5, 28, 35}));
  EXPECT_EQ(group.children[0].fill.rgb, (std::array<std::uint8_t, 3>{10, 11, 12}));
  EXPECT_EQ(group.children[0].path.size(), 5u);
  // The relative command is stored as an absolute position: starting at x = 1, a step of 7.5 ends
  // at 8.5.
  EXPECT_EQ(group.children[1].path[1].v[0], 8.5);
  EXPECT_EQ(group.children[2].text, "&🎉");

  // Each text has one thing the reader must refuse: an unknown element, a paint reference, an
  // undefined clip, an arc, a path that does not begin with a move, a forbidden character,
  // unclosed elements and a foreign root.
  const char* refused[] = {
      "<svg width=\"1\" height=\"1\"><circle r=\"1\"/></svg>",
      "<svg width=\"1\" height=\"1\"><rect fill=\"url(#x)\"/></svg>",
      "<svg width=\"1\" height=\"1\"><g clip-path=\"url(#nope)\"></g></svg>",
      "<svg width=\"1\" height=\"1\"><path d=\"M1 2 A1 1 0 0 1 3 4\"/></svg>",
      "<svg width=\"1\" height=\"1\"><path d=\"L1 2\"/></svg>",
      "<svg width=\"1\" height=\"1\"><text>\xEF\xBF\xBE</text></svg>",
      "<svg width=\"1\" height=\"1\"><g>",
      "<html/>",
  };
  for (const char* svg : refused) EXPECT_FALSE(read_export_svg(svg).ok()) << svg;
  // Every group is closed again, so the depth alone is wrong with this document.
  std::string deep = "<svg width=\"1\" height=\"1\">";
  for (int i = 0; i < 100; ++i) deep += "<g>";
  for (int i = 0; i < 100; ++i) deep += "</g>";
  deep += "</svg>";
  auto too_deep = read_export_svg(deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().to_string(), "too deep nesting");
}

TEST(ExportPdfDocument, RenumberingInFirstMetOrder) {
  // Numbers are given out as they are met: object 1 becomes 3, its references to 3 and 2 become 4
  // and 5, and the mask 4, met inside object 2, becomes 6. The objects keep their places in the
  // list; only their numbers change.
  PdfGroup group;
  group.objects.push_back({1, "<< /XObject << /A 3 0 R /B 2 0 R >> >>", "x", true});
  group.objects.push_back({2, "<< /SMask 4 0 R >>", "", true});
  group.objects.push_back({3, "<< >>", "", true});
  group.objects.push_back({4, "<< >>", "", true});
  // Passed by reference and left at the first unused number, so a following group can carry on
  // from it. Four objects from 3 leave it at 7.
  std::uint32_t next = 3;
  const PdfGroup out = renumber_pdf_group(group, next);
  EXPECT_EQ(next, 7u);
  EXPECT_EQ(out.objects[0].number, 3u);
  EXPECT_EQ(out.objects[0].dict, "<< /XObject << /A 4 0 R /B 5 0 R >> >>");
  EXPECT_EQ(out.objects[1].number, 5u);
  EXPECT_EQ(out.objects[1].dict, "<< /SMask 6 0 R >>");
  EXPECT_EQ(out.objects[2].number, 4u);
  // Doubles, unlike the floats of the SVG text, need up to 17 significant digits to read back
  // unchanged.
  EXPECT_EQ(pdf_number(1.0 / 842), "0.0011876484560570072");
  EXPECT_EQ(pdf_number(595), "595");
}

struct PdfObjects {
  std::vector<std::pair<std::uint32_t, std::size_t>> in_file_order;  // number, offset
  std::map<std::uint32_t, std::size_t> xref;
  std::string trailer;
};

// Collects the object positions by scanning the bytes and, separately, the positions the
// cross-reference table claims, so that a test can compare the two.
PdfObjects read_structure(const std::string& pdf) {
  PdfObjects out;
  const std::regex object(R"((?:^|\n)(\d+) 0 obj\n)");
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), object); it != std::sregex_iterator(); ++it) {
    // Position 1 is the object number itself. The whole match may start with the newline before
    // it, while the table must point at the number.
    const std::size_t offset = static_cast<std::size_t>(it->position(1));
    out.in_file_order.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])), offset});
  }
  const std::size_t startxref = pdf.rfind("startxref\n");
  // The text "startxref" and its newline take 10 characters; the number after them is the byte
  // offset of the table.
  const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  std::istringstream table(pdf.substr(xref + 5));
  std::uint32_t first = 0, count = 0;
  table >> first >> count;
  // Skips the newline left behind by the number, or the first getline would return an empty line
  // and shift every entry by one.
  table.ignore(1);
  for (std::uint32_t n = 0; n < count; ++n) {
    std::string line;
    std::getline(table, line);
    // An entry is ten digits of offset, a space, five digits of generation, a space and a letter
    // at index 17. Only entries in use, marked n, are kept, so the free entry 0 is left out.
    if (line.size() >= 18 && line[17] == 'n') out.xref[n] = std::stoul(line.substr(0, 10));
  }
  out.trailer = pdf.substr(pdf.find("trailer\n"));
  return out;
}

TEST(ExportPdfDocument, ObjectOrderXrefTrailerAndDeterminism) {
  const ExportDay d = day(2026, 3, 3);
  std::vector<ExportEvent> events{timed("1", d, 9, 0, d, 10, 0), timed("2", d + 1, 9, 0, d + 1, 10, 0, "c2")};
  events[0].title = "Café & <Bar> 🎉";
  auto agenda = export_render_pdf(options_for(d, d + 2, 1), kCalendars, events, "Generated by tovra.cal.");
  ASSERT_TRUE(agenda.ok()) << agenda.error().to_string();
  const std::string& pdf = agenda.value();
  // The header line has 9 bytes, the comment 5, and two newlines make 16. Bytes above 127 in the
  // comment are the customary sign that a PDF holds binary data.
  EXPECT_EQ(pdf.substr(0, 16), std::string("%PDF-1.7\n%\x80\x80\x80\x80\n\n"));
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  const PdfObjects s = read_structure(pdf);
  // Catalog first, the page tree last; between them the page, its content
  // stream and the page's group, whose numbers come before the page's two.
  ASSERT_GE(s.in_file_order.size(), 5u);
  EXPECT_EQ(s.in_file_order.front().first, 1u);
  EXPECT_EQ(s.in_file_order.back().first, 2u);
  const std::uint32_t page = s.in_file_order[1].first, content = s.in_file_order[2].first;
  EXPECT_EQ(content, page + 1);
  // Starts after the page and its content stream and stops before the last object, the page tree.
  for (std::size_t i = 3; i + 1 < s.in_file_order.size(); ++i) EXPECT_LT(s.in_file_order[i].first, page);
  EXPECT_EQ(s.in_file_order[3].first, 3u) << "the form object is the group's first";
  // The emoji became an image with its soft mask.
  EXPECT_NE(pdf.find("/Subtype /Image"), std::string::npos);
  EXPECT_NE(pdf.find("/SMask"), std::string::npos);
  // A wrong offset would leave a reader unable to find the object, and at() throws if the table
  // lacks the number altogether.
  for (const auto& [number, offset] : s.in_file_order) EXPECT_EQ(s.xref.at(number), offset) << number;
  // These two entries are the usual home of dates and generated identifiers, which would make two
  // exports of the same request differ.
  EXPECT_EQ(s.trailer.find("/Info"), std::string::npos);
  EXPECT_EQ(s.trailer.find("/ID"), std::string::npos);
  // The size is the highest object number plus one, because the free entry 0 is counted too.
  EXPECT_NE(s.trailer.find("<< /Size " + std::to_string(s.in_file_order.size() + 1) + " /Root 1 0 R >>"),
            std::string::npos);
  EXPECT_NE(pdf.find("/MediaBox [0 0 595 842]"), std::string::npos);
  EXPECT_NE(pdf.find("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>"), std::string::npos);
  // The same request gives the same bytes.
  auto again = export_render_pdf(options_for(d, d + 2, 1), kCalendars, events, "Generated by tovra.cal.");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), pdf);

  auto month = export_render_pdf(options_for(d, d + 2, 0), kCalendars, events, "Generated by tovra.cal.");
  ASSERT_TRUE(month.ok());
  // The form is drawn in a unit square, and this matrix stretches it to the page: 842 wide and 595
  // high for the landscape month.
  EXPECT_NE(month.value().find("stream\n842 0 0 595 0 0 cm\n/Calendar Do\n\nendstream"), std::string::npos);
  EXPECT_NE(month.value().find("/MediaBox [0 0 842 595]"), std::string::npos);

  // Page numbers and the footer of a three-page document.
  std::vector<SvgPage> pages(3, blank_page());
  for (std::size_t p = 0; p < 3; ++p) {
    // Takes the page number counted from 1 and closes the svg element, so it must be the last step
    // on a page and run just once.
    finish_export_page(pages[p], p + 1, 3, "Generated by tovra.cal. https://tovra.example");
    EXPECT_NE(pages[p].svg.find("<g aria-label=\"" + std::to_string(p + 1) + " / 3\"><path fill=\"#536170\" "
                                "transform=\"translate(747 578)"),
              std::string::npos);
    EXPECT_EQ(pages[p].svg.substr(pages[p].svg.size() - 6), "</svg>");
  }
}

// The document numbers its pages from 1: each page's drawing in the
// assembled file is the one of a page finished as "k / 3" (the pages are
// blank, so only the footer tells them apart), in page order.
TEST(ExportPdfDocument, AssembledPagesAreNumberedFromOne) {
  const std::string footer = "Generated by tovra.cal.";
  // A page with nothing on it but its footer.
  const auto open_page = [] {
    // The blank page has no svg text at all, so the opening tag is written by hand; together with
    // the closing tag from finish_export_page() it forms a document the reader accepts.
    SvgPage page = blank_page();
    page.svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"842\" height=\"595\" viewBox=\"0 0 842 595\">";
    return page;
  };
  // Repeats for one page what the assembly does, finish, read and convert, and returns the stream
  // of the group's first object, the form with the page's drawing.
  auto drawing_of = [&](std::size_t number) {
    SvgPage page = open_page();
    finish_export_page(page, number, 3, footer);
    auto document = read_export_svg(page.svg);
    EXPECT_TRUE(document.ok());
    // Returns an empty text after a failure, which the caller asserts against. The fatal
    // assertions cannot be used here, since they return without a value.
    if (!document.ok()) return std::string();
    auto converted = convert_svg_to_pdf_group(document.value(), *page.fonts);
    EXPECT_TRUE(std::holds_alternative<PdfGroup>(converted));
    if (!std::holds_alternative<PdfGroup>(converted)) return std::string();
    return std::get<PdfGroup>(converted).objects.front().stream;
  };
  std::vector<SvgPage> pages(3, open_page());
  auto pdf = assemble_export_pdf(pages, footer);
  ASSERT_TRUE(pdf.ok()) << pdf.error().to_string();
  std::size_t after = 0;
  for (std::size_t number = 1; number <= 3; ++number) {
    const std::string drawing = drawing_of(number);
    ASSERT_FALSE(drawing.empty());
    // Searching with the stream markers on both sides matches only a whole stream, not a drawing
    // that happens to be part of a longer one.
    const std::size_t at = pdf.value().find("stream\n" + drawing + "\nendstream");
    ASSERT_NE(at, std::string::npos) << "no page drawn as " << number << " / 3";
    EXPECT_GT(at, after) << number << " / 3 is out of order";
    // Each drawing must lie further on in the file than the one before, which shows the order of
    // the pages.
    after = at;
  }
  // Counting from 0 would produce this drawing in place of the last one.
  EXPECT_EQ(pdf.value().find("stream\n" + drawing_of(0) + "\nendstream"), std::string::npos)
      << "a page 0 / 3";
}

TEST(ExportPdfDocument, FooterAddressIsASettingAndOnlyHttps) {
  ServiceSettings settings;
  EXPECT_EQ(export_footer_text(settings), "Generated by tovra.cal.");
  settings.export_footer_url = "https://tovra.example/cal";
  EXPECT_EQ(export_footer_text(settings), "Generated by tovra.cal. https://tovra.example/cal");
  // Plain http, even to the local machine, other schemes and an address without a scheme all leave
  // the address out; the footer falls back to its fixed text and the export does not fail.
  for (const char* bad : {"http://tovra.example", "javascript:alert(1)", "http://127.0.0.1:8/", "tovra.example"}) {
    settings.export_footer_url = bad;
    EXPECT_EQ(export_footer_text(settings), "Generated by tovra.cal.") << bad;
  }
}

}  // namespace
}  // namespace daxo_app_shared::calendar_export

namespace daxo_app_shared::calendar_export {
namespace {

// Empties the folder first, so files of an earlier run with more pages cannot be mistaken for new
// ones. Each test needs a name of its own, or it deletes the output of another.
std::filesystem::path output_folder(const std::string& name) {
  // Beside the test program (ctest runs it in its build folder), kept for a
  // person to look at.
  auto folder = std::filesystem::current_path() / "export-output" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Every exported file of these tests goes through the same check.
void expect_sound_pdf(const std::string& pdf, const std::filesystem::path& folder, const std::string& name,
                      std::pair<int, int> size, std::size_t* pages = nullptr,
                      std::vector<std::filesystem::path>* images = nullptr) {
  // Missing tools fail the test instead of skipping it. The assertion returns only from this
  // helper, so the caller continues with its page count and image list unchanged.
  const std::string missing = testing::missing_pdf_tools();
  ASSERT_TRUE(missing.empty()) << "needed: " << missing;
  const auto result = testing::check_export_pdf(pdf, folder, name, {size});
  // Reports every problem found instead of stopping at the first.
  for (const auto& p : result.problems) ADD_FAILURE() << p;
  if (pages != nullptr) *pages = result.pages;
  if (images != nullptr) *images = result.page_images;
}

// An image of three bytes per pixel, row by row from the top. at() does not check its arguments,
// so tests first assert the size.
struct Ppm {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Runs a command that writes a binary PPM to its standard output and parses it. If the output has
// another format, the image stays 0 × 0, which the callers' size checks catch.
Ppm read_ppm_of(const std::string& command) {
  const auto out = testing::run_command(command);
  EXPECT_EQ(out.status, 0) << command << ": " << out.err;
  Ppm image;
  std::istringstream in(out.out);
  auto field = [&] {
    std::string token;
    while (in >> token && token[0] == '#') in.ignore(1 << 20, '\n');
    return token;
  };
  if (field() != "P6") return image;
  image.width = std::stoi(field());
  image.height = std::stoi(field());
  (void)field();
  // Exactly one white-space byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to have a white-space value.
  in.get();
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  return image;
}

// Compares channel by channel; the margin allows for rounding in the renderer without confusing
// the colours the tests look for.
bool near(std::array<int, 3> a, std::array<int, 3> b, int by = 6) {
  return std::abs(a[0] - b[0]) <= by && std::abs(a[1] - b[1]) <= by && std::abs(a[2] - b[2]) <= by;
}

// Poppler draws the exported month page: the bar of the calendar's colour in
// its day's cell, the emoji in colour (an image with its soft mask), the
// grey cell outside the range, white elsewhere.
TEST(ExportPdfDocument, AnIndependentReaderDrawsTheMonthPage) {
  const ExportDay d = day(2026, 12, 1);  // a Tuesday
  ExportEvent e = timed("0", d, 9, 0, d, 10, 0);
  e.title = "Stand-up 🎉";
  auto pdf = export_render_pdf(options_for(d, day(2026, 12, 31)), kCalendars, {e}, "Generated by tovra.cal.");
  ASSERT_TRUE(pdf.ok()) << pdf.error().to_string();
  const auto folder = output_folder("month-emoji");
  // Must come first: this check puts month.pdf into the folder, and the commands below read it
  // from there.
  expect_sound_pdf(pdf.value(), folder, "month", {842, 595});
  const auto images = testing::run_command("pdfimages -list '" + (folder / "month.pdf").string() + "'");
  EXPECT_NE(images.out.find(" image "), std::string::npos) << images.out;
  EXPECT_NE(images.out.find(" smask "), std::string::npos) << images.out;
  // 72 dots per inch: one pixel per point.
  const Ppm page = read_ppm_of("pdftoppm -r 72 '" + (folder / "month.pdf").string() + "'");
  ASSERT_EQ(page.width, 842);
  ASSERT_EQ(page.height, 595);
  // Tuesday is column 1, which starts at 140.3, and its bar runs from y 112 to 130, so the point
  // (144, 128) lies in the lower left corner of the bar.
  const int bar_x = 28 + 113 + 3, bar_y = 112 + 16;
  EXPECT_TRUE(near(page.at(bar_x, bar_y), {0x4a, 0x90, 0xd9})) << page.at(bar_x, bar_y)[0];
  EXPECT_TRUE(near(page.at(28 + 20, 86 + 40), {0xf1, 0xf3, 0xf5})) << "Monday 30 Nov lies outside the range";
  // Below the bar in the same cell, where the white of a day inside the range must show.
  EXPECT_TRUE(near(page.at(28 + 113 + 40, 86 + 60), {255, 255, 255}));
  int coloured = 0;
  for (int x = bar_x; x < 28 + 2 * 112 - 2; ++x)
    for (int y = 113; y < 129; ++y) {
      const auto p = page.at(x, y);
      // Counts pixels that are neither the bar's blue nor nearly white and have clearly more red
      // than blue. Where the white title blends into the bar, blue stays above red, so only the
      // emoji can be counted.
      if (!near(p, {0x4a, 0x90, 0xd9}) && !(p[0] > 200 && p[1] > 200 && p[2] > 200) && p[0] > p[2] + 40) ++coloured;
    }
  EXPECT_GT(coloured, 5) << "the emoji's colours";
}

// The SVG pages (drawn by librsvg) and the PDF (drawn by Poppler) look the
// same at 150 dpi, for both layouts.
TEST(ExportPdfDocument, SvgAndPdfRenderersAgree) {
  SampleEventsSpec spec;
  spec.first_day = day(2026, 3, 1);
  spec.last_day = day(2026, 3, 31);
  spec.events = 60;
  // Without emoji the comparison covers outlines, boxes and lines, and does not depend on how each
  // renderer draws a colour font.
  spec.with_emoji = 0;
  const SampleExport sample = make_sample_export(spec);
  for (std::uint8_t layout : {0, 1}) {
    const ExportOptions o = options_for(spec.first_day, spec.last_day, layout);
    std::vector<SvgPage> pages = pages_of(o, sample.events, sample.calendars);
    ASSERT_FALSE(pages.empty());
    std::vector<std::string> svgs;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      // The assembly below adds the footer and page number itself, so it gets the unfinished pages
      // and only the copies are finished here.
      SvgPage copy = pages[p];
      finish_export_page(copy, p + 1, pages.size(), "Generated by tovra.cal.");
      svgs.push_back(copy.svg);
    }
    auto pdf = assemble_export_pdf(pages, "Generated by tovra.cal.");
    ASSERT_TRUE(pdf.ok()) << pdf.error().to_string();
    const auto folder = output_folder(layout ? "agree-agenda" : "agree-month");
    const std::pair<int, int> size = layout ? std::pair{595, 842} : std::pair{842, 595};
    expect_sound_pdf(pdf.value(), folder, "export", size);
    for (std::size_t p = 0; p < svgs.size(); ++p) {
      const auto svg_file = folder / ("page-" + std::to_string(p + 1) + ".svg");
      // The unnamed stream is closed at the end of the statement, so the file is complete before
      // the converter reads it.
      std::ofstream(svg_file) << svgs[p];
      const Ppm from_pdf = read_ppm_of("pdftoppm -r 150 -f " + std::to_string(p + 1) + " -l " + std::to_string(p + 1) +
                                       " '" + (folder / "export.pdf").string() + "'");
      ASSERT_GT(from_pdf.width, 0);
      // The same scale (150 / 72 pixels per point), not the same pixel
      // count: a stretch to Poppler's rounded width would shift the right
      // side by most of a pixel.
      const Ppm from_svg = read_ppm_of("rsvg-convert -z 2.0833333333 '" + svg_file.string() +
                                       "' | convert png:- -background white -flatten ppm:-");
      // The pixels are compared by index, which makes sense only if both images have the same
      // size.
      ASSERT_EQ(from_svg.width, from_pdf.width);
      ASSERT_EQ(from_svg.height, from_pdf.height);
      double sum = 0;
      std::size_t far = 0;
      for (std::size_t i = 0; i < from_pdf.rgb.size(); i += 3) {
        int diff = 0;
        // A pixel's difference is that of its worst channel, so a shift in a single colour is not
        // averaged away.
        for (int k = 0; k < 3; ++k) diff = std::max(diff, std::abs(from_pdf.rgb[i + k] - from_svg.rgb[i + k]));
        sum += diff;
        // 51 is 20 % of 255.
        far += diff > 51;
      }
      const double pixels = static_cast<double>(from_pdf.rgb.size() / 3);
      EXPECT_LE(sum / pixels, 1.0) << "mean difference, page " << p + 1;
      // An A4 page at 150 dpi has about 2.2 million pixels, so up to some 10,900 may differ
      // strongly, as the edges of glyphs do between two renderers.
      EXPECT_LE(static_cast<double>(far) / pixels, 0.005) << "pixels beyond 20 %, page " << p + 1;
    }
  }
}

// Titles with every control character, the two non-characters, markup
// characters, 4,000 characters, right-to-left and CJK text and joined emoji:
// every page stays well-formed XML and the export succeeds.
TEST(ExportPdfDocument, HostileTitlesKeepEveryPageWellFormed) {
  std::string controls;
  // Starts at 1, since a zero byte is not part of the list, and ends before the space. The line
  // below adds the delete character and the two ends of the C1 range.
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f\xC2\x80\xC2\x9F";
  const std::vector<std::string> titles{controls + "end",
                                        "\xEF\xBF\xBE\xEF\xBF\xBF",
                                        "\"quoted\" 'single' <b>&amp;</b> ]]> <!-- -->",
                                        std::string(4000, 'W'),
                                        "שלום עולם مرحبا بالعالم",
                                        "会議 회의 会议 👨‍👩‍👧‍👦 🏳️‍🌈"};
  const ExportDay d = day(2026, 5, 4);
  std::vector<ExportEvent> events;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Odd events are all-day ones over two days, even ones are timed, so the titles pass through
    // both kinds of bar and of agenda text.
    ExportEvent e = i % 2 ? all_day(std::to_string(i), d + i, d + i + 2) : timed(std::to_string(i), d + i, 9, 0, d + i, 10, 0);
    e.title = titles[i];
    // The location takes the next title, wrapping round at the end, so every text is also tried as
    // a location.
    e.location = titles[(i + 1) % titles.size()];
    events.push_back(e);
  }
  const auto folder = output_folder("hostile");
  for (std::uint8_t layout : {0, 1}) {
    const ExportOptions o = options_for(d, d + 13, layout);
    std::vector<SvgPage> pages = pages_of(o, events);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      SvgPage copy = pages[p];
      finish_export_page(copy, p + 1, pages.size(), "Generated by tovra.cal.");
      const auto file = folder / ("layout" + std::to_string(layout) + "-page" + std::to_string(p + 1) + ".svg");
      std::ofstream(file) << copy.svg;
      const auto lint = testing::run_command("xmllint --noout '" + file.string() + "'");
      EXPECT_EQ(lint.status, 0) << lint.err;
      // The tool can print a warning and still succeed, so its error output has to be empty too.
      EXPECT_TRUE(lint.err.empty()) << lint.err;
    }
    // The same events go through the whole export as well, since well-formed XML alone does not
    // show that the SVG reader accepts it.
    auto pdf = export_render_pdf(o, kCalendars, events, "Generated by tovra.cal.");
    ASSERT_TRUE(pdf.ok()) << pdf.error().to_string();
    expect_sound_pdf(pdf.value(), folder, "layout" + std::to_string(layout),
                     layout ? std::pair{595, 842} : std::pair{842, 595});
  }
}

// The golden exports, rendered to PNG (export-output/goldens) for a person
// to look at: both layouts, the four colour modes, every embedded script
// with emoji (Hindi, Bengali and Punjabi among them), a 500-event month
// (whose busy weeks go on over pages).
TEST(ExportPdfDocument, GoldenExportsAreSoundAndRendered) {
  const auto folder = output_folder("goldens");
  // One export to render: its file name, layout, colour mode, number of events and language. The
  // range and the kind of sample are the same for all.
  struct Golden {
    const char* name;
    std::uint8_t layout, colour_mode;
    std::size_t events;
    AppLanguage language;
  };
  const Golden goldens[] = {
      {"month-colour", 0, 0, 60, AppLanguage::En},   {"month-outline", 0, 1, 60, AppLanguage::Fr},
      {"month-grey", 0, 2, 60, AppLanguage::Hi},     {"month-grey-outline", 0, 3, 60, AppLanguage::Bn},
      {"agenda-colour", 1, 0, 60, AppLanguage::Pa},  {"agenda-grey-outline", 1, 3, 60, AppLanguage::Ru},
      {"month-500", 0, 0, 500, AppLanguage::En},     {"agenda-de", 1, 0, 120, AppLanguage::De},
  };
  for (const Golden& g : goldens) {
    SampleEventsSpec spec;
    spec.first_day = day(2026, 3, 1);
    spec.last_day = day(2026, 3, 31);
    spec.events = g.events;
    // The larger exports spread their events over twelve calendars, the others over four.
    spec.calendars = g.events > 100 ? 12 : 4;
    const SampleExport sample = make_sample_export(spec);
    ExportOptions o = options_for(spec.first_day, spec.last_day, g.layout);
    o.colour_mode = g.colour_mode;
    o.language = g.language;
    auto pdf = export_render_pdf(o, sample.calendars, sample.events, "Generated by tovra.cal. https://tovra.example");
    ASSERT_TRUE(pdf.ok()) << g.name << ": " << pdf.error().to_string();
    std::size_t pages = 0;
    expect_sound_pdf(pdf.value(), folder, g.name, g.layout ? std::pair{595, 842} : std::pair{842, 595}, &pages);
    EXPECT_GE(pages, 1u);
    // Five hundred events in one month cannot fit a single page, so one page here would mean that
    // events were dropped.
    if (g.events == 500) {
      EXPECT_GT(pages, 1u) << g.name;
    }
    if (g.events != 500) continue;
    // Two runs, the same bytes.
    auto again = export_render_pdf(o, sample.calendars, sample.events, "Generated by tovra.cal. https://tovra.example");
    ASSERT_TRUE(again.ok());
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both documents.
    EXPECT_TRUE(again.value() == pdf.value()) << g.name;
  }
}

TEST(ExportPageText, NumbersAreTheShortestRoundTrip) {
  // Against a search of every shorter fixed text: none reads back as the
  // same float.
  std::uint32_t bits = 0x3f800000u;
  for (int i = 0; i < 2000; ++i) {
    // A fixed generator that wraps at 32 bits, so each run tries the same 2000 values and a
    // failure can be repeated.
    bits = bits * 1103515245u + 12345u;
    float value;
    // Sign and mantissa bits are kept and the exponent is replaced by one from 110 to 149, so
    // zero, infinity, NaN and denormal values cannot occur.
    std::uint32_t b = (bits & 0x807fffffu) | (((bits >> 23) % 40 + 110) << 23);  // 2^-17 .. 2^22
    // Copying the bytes is the defined way to read the bit pattern as a float; a pointer cast
    // would break the aliasing rules.
    std::memcpy(&value, &b, sizeof value);
    const std::string text = svg_number(value);
    ASSERT_EQ(text.find('e'), std::string::npos);
    ASSERT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    const std::size_t point = text.find('.');
    // A whole number has no decimals to drop, so there is nothing shorter to try.
    if (point == std::string::npos) continue;
    const std::size_t decimals = text.size() - point - 1;
    char shorter[64];
    // Rounds to the nearest text with one decimal less. If even that reads back as another float,
    // no text with fewer decimals can stand for the value.
    std::snprintf(shorter, sizeof shorter, "%.*f", static_cast<int>(decimals - 1), static_cast<double>(value));
    EXPECT_NE(std::strtof(shorter, nullptr), value) << text << " could be " << shorter;
    EXPECT_NE(text.back(), '0') << text;
  }
}
}  // namespace
}  // namespace daxo_app_shared::calendar_export

#include "calendar_export/export_events.hpp"
#include "core/recurrence/date_text.hpp"

namespace daxo_app_shared::calendar_export {
namespace {

// A row of 36 empty columns with the given ones filled in; each index must be below the size. The
// tests use 0 for the id, 1 the calendar, 6 the title, 8 the location, 9 and 10 the start and end
// instants, 11 the all-day flag, 30 and 31 the dates.
daxo::quorrel_widgets::calendar::EventRow row_with(std::initializer_list<std::pair<std::size_t, std::string>> cells,
                                                  std::size_t size = 36) {
  daxo::quorrel_widgets::calendar::EventRow row(size);
  for (const auto& [i, text] : cells) row[i] = text;
  return row;
}

std::uint16_t zone_index(const char* name) { return qt::time_zone_index(qt::find_time_zone(name)); }

TEST(ExportEventTimes, DatesAndInstantsForms) {
  const std::uint16_t utc = zone_index("UTC");
  // Dates form, whatever columns 9 to 11 hold.
  auto dates = event_row_to_export_event(
      row_with({{0, "e"}, {1, "c"}, {6, "T"}, {8, "L"}, {9, "5"}, {11, "0"}, {30, "2025-03-01"}, {31, "2025-03-02"}}),
      utc);
  ASSERT_TRUE(dates.ok());
  EXPECT_TRUE(dates.value().dates_only);
  EXPECT_TRUE(dates.value().all_day);
  EXPECT_EQ(dates.value().start, (ExportDateTime{day(2025, 3, 1), 0, 0}));
  EXPECT_EQ(dates.value().end, (ExportDateTime{day(2025, 3, 2), 0, 0}));
  // Joining the four texts checks in one step that each came from its own column.
  EXPECT_EQ(dates.value().id + dates.value().calendar_id + dates.value().title + dates.value().location, "ecTL");
  // Column 31 empty: the instants form.
  auto instants = event_row_to_export_event(row_with({{9, "86400000"}, {30, "2025-03-01"}}), utc);
  ASSERT_TRUE(instants.ok());
  EXPECT_FALSE(instants.value().dates_only);
  // 86,400,000 ms is exactly one day after the epoch, so the start is midnight on 2 January 1970
  // in UTC.
  EXPECT_EQ(instants.value().start, (ExportDateTime{day(1970, 1, 2), 0, 0}));
  EXPECT_EQ(instants.value().end, instants.value().start) << "a missing end is the start";
  // A thirteenth month is the date parser's error; only after column 30 read.
  auto bad = event_row_to_export_event(row_with({{30, "2025-13-01"}, {31, "x"}}), utc);
  ASSERT_FALSE(bad.ok());
  // Column 31 is unreadable as well, so the out-of-range error shows that column 30 is parsed
  // first.
  EXPECT_EQ(bad.error().to_string(), recurrence::date_parse_error(recurrence::DateParseKind::OutOfRange).to_string());

  struct Start {
    const char* column9;
    ExportDateTime start;
  };
  // One millisecond before the epoch must fall on the previous day at 23:59:59.999, so the
  // division rounds down and not towards zero. A plus sign is accepted; an exponent, a leading
  // space and an empty text are not whole numbers and count as 0.
  const Start starts[] = {
      {"-1", {day(1969, 12, 31), 86399, 999'000'000}},
      {"+1000", {day(1970, 1, 1), 1, 0}},
      {"1e3", {day(1970, 1, 1), 0, 0}},
      {" 1000", {day(1970, 1, 1), 0, 0}},
      {"", {day(1970, 1, 1), 0, 0}},
  };
  for (const Start& s : starts) {
    auto e = event_row_to_export_event(row_with({{9, s.column9}}), utc);
    ASSERT_TRUE(e.ok()) << s.column9;
    EXPECT_EQ(e.value().start, s.start) << s.column9;
  }
  for (const char* all_day : {"1", "true", " 1"}) {
    auto e = event_row_to_export_event(row_with({{11, all_day}}), utc);
    // Only the exact text 1 sets the flag; a word or a leading space leaves the event timed.
    EXPECT_EQ(e.value().all_day, std::string(all_day) == "1") << all_day;
  }
  // A row with no columns at all must read like one with empty columns, without reaching past its
  // end.
  auto empty = event_row_to_export_event({}, utc);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().start_ms, 0);
  EXPECT_EQ(empty.value().end_ms, 0);
  EXPECT_FALSE(empty.value().all_day);
  EXPECT_TRUE(empty.value().title.empty());
  // Two hours east: start 0 is 02:00 local.
  auto east = event_row_to_export_event(row_with({{9, "0"}}), zone_index("Africa/Cairo"));
  EXPECT_EQ(east.value().start, (ExportDateTime{day(1970, 1, 1), 7200, 0}));
  // Instants whose dates cannot be represented: the start is reported first.
  auto far = event_row_to_export_event(row_with({{9, "9223372036854775807"}, {10, "-9223372036854775807"}}), utc);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error().to_string(), "Invalid event start");
  auto far_end = event_row_to_export_event(row_with({{9, "0"}, {10, "9223372036854775807"}}), utc);
  ASSERT_FALSE(far_end.ok());
  EXPECT_EQ(far_end.error().to_string(), "Invalid event end");

  // The walk stops at the first bad row.
  std::vector<std::vector<daxo::quorrel_widgets::calendar::EventRow>> lists{
      {row_with({{0, "a"}})}, {row_with({{0, "b"}}), row_with({{30, "2025-02-30"}, {31, "2025-03-01"}})}};
  // The last row names 30 February. A single bad row fails the whole call, although the two rows
  // before it are valid.
  EXPECT_FALSE(export_events(lists, utc).ok());
  // Without that row the lists are joined into one, in list order, so b comes second.
  lists[1].pop_back();
  auto walked = export_events(lists, utc);
  ASSERT_TRUE(walked.ok());
  ASSERT_EQ(walked.value().size(), 2u);
  EXPECT_EQ(walked.value()[1].id, "b");
}

TEST(ExportEventTimes, LocalDayStartsAcrossClockChanges) {
  // Santiago moved its clocks from 00:00 to 01:00 on 2022-09-11; the day
  // begins at 01:00 local (04:00 UTC, at −03:00).
  const std::uint16_t santiago = zone_index("America/Santiago");
  // The subtraction turns the day number into days since 1 January 1970, and the 4 hours are 01:00
  // local at three hours behind UTC, as 00:00 did not exist that day.
  EXPECT_EQ(local_day_start_utc(day(2022, 9, 11), santiago),
            (day(2022, 9, 11) - qt::kUnixEpochDay) * qt::kMsPerDay + 4 * 3600'000);
  // Havana fell back from 01:00 to 00:00 on 2022-11-06: 00:00 happened
  // twice; the day begins at the earlier one (04:00 UTC, at −04:00).
  EXPECT_EQ(local_day_start_utc(day(2022, 11, 6), zone_index("America/Havana")),
            (day(2022, 11, 6) - qt::kUnixEpochDay) * qt::kMsPerDay + 4 * 3600'000);
  // An ordinary day for comparison: Berlin is one hour ahead in winter, so its midnight is 23:00
  // UTC on the day before.
  EXPECT_EQ(local_day_start_utc(day(2026, 3, 1), zone_index("Europe/Berlin")),
            (day(2026, 3, 1) - qt::kUnixEpochDay) * qt::kMsPerDay - 3600'000);
}

}  // namespace
}  // namespace daxo_app_shared::calendar_export
