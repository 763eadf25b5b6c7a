#include "tarnwick/dates/calendar.h"

#include <gtest/gtest.h>

#include <compare>
#include <optional>
#include <vector>

#include "tarnwick/dates/cutoff.h"
#include "tarnwick/dates/server_years.h"
#include "tarnwick/failure/failures.h"
#include "tarnwick/run/run_state.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

TEST(CutoffDate, CountsBackAcrossMonthsAndYearsAndHoldsAtTheEnds) {
  struct Case {
    CivilDate today;
    std::int32_t days;
    const char* text;
  } cases[] = {
      {{2024, 3, 15}, 0, "Mar 15 2024"},         {{2024, 3, 15}, 30, "Feb 14 2024"},
      {{2024, 3, 15}, -1, "Mar 16 2024"},        {{2024, 1, 5}, 0, "Jan 05 2024"},
      {{2024, 1, 5}, 5, "Dec 31 2023"},          {{2024, 3, 1}, 1, "Feb 29 2024"},
      {{2023, 3, 1}, 1, "Feb 28 2023"},          {{2000, 3, 1}, 1, "Feb 29 2000"},
      {{1900, 3, 1}, 1, "Feb 28 1900"},          {{24, 6, 5}, 0, "Jun 05 0024"},
      {{2024, 3, 15}, INT32_MIN, "Dec 31 9999"}, {{2024, 3, 15}, INT32_MAX, "Jan 01 0001"},
      {{2024, 3, 15}, 739000, "Jan 01 0001"},    {{9999, 12, 31}, -1, "Dec 31 9999"},
      {{2024, 3, 15}, 738959, "Jan 01 0001"},    {{2024, 3, 15}, 738958, "Jan 02 0001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateText(CutoffDate(c.today, c.days)), c.text) << c.days;
  }
}

TEST(NotAfter, MovesADayAfterTodayBackOneYear) {
  constexpr CivilDate kInvalid{0, 0, 0};
  const struct {
    CivilDate date, today, dated;
  } cases[] = {
      {{2025, 12, 30}, {2025, 1, 2}, {2024, 12, 30}},
      {{2025, 1, 2}, {2025, 1, 2}, {2025, 1, 2}},
      {{2025, 1, 3}, {2025, 1, 2}, {2024, 1, 3}},
      {{2024, 6, 1}, {2025, 1, 2}, {2024, 6, 1}},
      {{2028, 2, 29}, {2028, 1, 10}, kInvalid},
      {{2024, 2, 29}, {2025, 3, 1}, {2024, 2, 29}},
      {{1, 5, 1}, {1, 1, 1}, kInvalid},
  };
  for (const auto& c : cases) {
    try {
      const CivilDate dated = NotAfter(c.date, c.today);
      EXPECT_EQ(dated, c.dated) << DateText(c.date);
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.dated, kInvalid) << DateText(c.date);
      EXPECT_EQ(e.message(), "Invalid date");
    }
  }
}

TEST(WithinYearTo, TakesTheYearUpToToday) {
  constexpr CivilDate kInvalid{0, 0, 0};
  const struct {
    int month, day;
    CivilDate today, dated;
  } cases[] = {
      {1, 10, {2025, 1, 15}, {2025, 1, 10}},    {11, 20, {2025, 1, 15}, {2024, 11, 20}},
      {1, 15, {2025, 1, 15}, {2025, 1, 15}},    {1, 16, {2025, 1, 15}, {2024, 1, 16}},
      {12, 31, {2024, 12, 31}, {2024, 12, 31}}, {1, 1, {2024, 12, 31}, {2024, 1, 1}},
      {2, 29, {2024, 3, 1}, {2024, 2, 29}},     {2, 29, {2024, 2, 29}, {2024, 2, 29}},
      {2, 29, {2025, 1, 10}, {2024, 2, 29}},    {2, 29, {2025, 3, 1}, kInvalid},
      {2, 29, {2028, 1, 10}, kInvalid},         {5, 1, {1, 1, 1}, kInvalid},
  };
  for (const auto& c : cases) {
    const std::string what =
        std::to_string(c.month) + "/" + std::to_string(c.day) + " on " + DateText(c.today);
    try {
      EXPECT_EQ(WithinYearTo(c.month, c.day, c.today), c.dated) << what;
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.dated, kInvalid) << what;
      EXPECT_EQ(e.message(), "Invalid date");
    }
  }
}

TEST(DayNumber, RoundTripsEveryDayOfFourCenturies) {
  for (std::int64_t day = DayNumber({1999, 12, 1}); day < DayNumber({2401, 3, 1}); ++day) {
    ASSERT_EQ(DayNumber(DateOfDay(day)), day);
  }
  EXPECT_EQ(DayNumber({1, 1, 1}), 0);
  EXPECT_EQ(DateOfDay(DayNumber({9999, 12, 31})), (CivilDate{9999, 12, 31}));
}

struct ReadCase {
  const char* text;
  const char* rebuilt;
  CivilDate date;       // {0,0,0} for a failure
  const char* failure;  // message, or nullptr
};

TEST(DateText, RebuildsAndReadsAsTheTableSays) {
  const char* kFormat = "format";
  const ReadCase cases[] = {
      {"Jun 05 2024", "06/05/2024", {2024, 6, 5}, nullptr},
      {"Jun 10 ", "06/10/", {2024, 6, 10}, nullptr},
      {"", "//", {}, kFormat},
      {"2024", "4//", {}, kFormat},
      {"Jun 10 20/4", "06/10/20/4", {}, kFormat},
      {"Feb 30 2024", "02/30/2024", {}, "Invalid date"},
      {"Jun 00 2024", "06/00/2024", {}, "Invalid date"},
      {"Feb 29 2023", "02/29/2023", {}, "Invalid date"},
      {"Feb 29 2024", "02/29/2024", {2024, 2, 29}, nullptr},
      {"Jun 10 74", "06/10/74", {1974, 6, 10}, nullptr},
      {"Jun 10 73", "06/10/73", {2073, 6, 10}, nullptr},
      {"Jun 10 0024", "06/10/0024", {24, 6, 10}, nullptr},
      {"Jun 10 0000", "06/10/0000", {}, "Invalid date"},
      {"jun 10 2024", " 1/ 2/24", {2024, 1, 2}, nullptr},
      {"Jun  5 2024", "06/ 5/2024", {2024, 6, 5}, nullptr},
      {"Oct 03 2017", "10/03/2017", {2017, 10, 3}, nullptr},
      {"Dec 19 ", "12/19/", {2024, 12, 19}, nullptr},
      {"Jun 05 2024 \t", "06/05/2024 \t", {2024, 6, 5}, nullptr},
      {"Jun 05 2O24", "06/05/2O24", {}, kFormat},
      {"Jun 05 12345", "06/05/12345", {}, "Invalid date"},
      {"Xyz 05 2024", " 0/ 2/24", {}, "Invalid date"},
      {"Jun", "06//", {}, kFormat},
      {"Jun 1", "06/1/", {2024, 6, 1}, nullptr},
  };
  for (const ReadCase& c : cases) {
    const std::string rebuilt = RebuildDate(c.text);
    EXPECT_EQ(rebuilt, c.rebuilt) << c.text;
    const std::optional<std::int64_t> tried = TryReadDate(rebuilt, [] { return 2024; });
    EXPECT_EQ(tried.has_value(), c.failure == nullptr) << c.text;
    if (tried) {
      EXPECT_EQ(DateOfDay(*tried), c.date) << c.text;
    }
    try {
      const std::int64_t day = ReadDate(rebuilt, [] { return 2024; });
      EXPECT_EQ(c.failure, nullptr) << c.text << " was read";
      if (c.failure == nullptr) {
        EXPECT_EQ(DateOfDay(day), c.date) << c.text;
      }
    } catch (const EConvertError& e) {
      ASSERT_NE(c.failure, nullptr) << c.text << ": " << e.message();
      const std::string expected = c.failure == kFormat
                                       ? "\"" + rebuilt + "\" is not a valid date format"
                                       : std::string(c.failure);
      EXPECT_EQ(e.message(), expected) << c.text;
    }
  }
}

// Each month name is read as its own month, and each month is named by it.
TEST(DateText, EveryMonthNameIsReadAsItsOwnNumber) {
  const struct {
    const char* text;
    const char* rebuilt;
    int month;
  } months[] = {
      {"Jan 05 2024", "01/05/2024", 1},  {"Feb 05 2024", "02/05/2024", 2},
      {"Mar 05 2024", "03/05/2024", 3},  {"Apr 05 2024", "04/05/2024", 4},
      {"May 05 2024", "05/05/2024", 5},  {"Jun 05 2024", "06/05/2024", 6},
      {"Jul 05 2024", "07/05/2024", 7},  {"Aug 05 2024", "08/05/2024", 8},
      {"Sep 05 2024", "09/05/2024", 9},  {"Oct 05 2024", "10/05/2024", 10},
      {"Nov 05 2024", "11/05/2024", 11}, {"Dec 05 2024", "12/05/2024", 12},
  };
  for (const auto& m : months) {
    const std::string rebuilt = RebuildDate(m.text);
    EXPECT_EQ(rebuilt, m.rebuilt);
    EXPECT_EQ(DateOfDay(ReadDate(rebuilt, [] { return 2024; })), (CivilDate{2024, m.month, 5}))
        << m.text;
    EXPECT_EQ(DateText({2024, m.month, 5}), m.text);
  }
}

// A server line's month and day are read as any date text, but its year is
// given afterwards: only 29 February of a year without it is let through.
TEST(DateText, MonthAndDayReadWhateverTheYear) {
  const struct {
    const char* text;
    CivilDate read;       // as written
    const char* failure;  // message, or nullptr
  } cases[] = {
      {"Feb 29 2023", {2023, 2, 29}, nullptr},
      {"Feb 29 2024", {2024, 2, 29}, nullptr},
      {"Feb 29 ", {2023, 2, 29}, nullptr},
      {"Jan 10 2024", {2024, 1, 10}, nullptr},
      {"Jan 10 ", {2023, 1, 10}, nullptr},
      {"Feb 30 2024", {}, "Invalid date"},
      {"Jun 31 2024", {}, "Invalid date"},
      {"Jun 00 2024", {}, "Invalid date"},
      {"Feb 29 0000", {}, "Invalid date"},
      {"Xyz 05 2024", {}, "Invalid date"},
      {"", {}, "\"//\" is not a valid date format"},
      {"Feb 2x 2024", {}, "\"02/2x/2024\" is not a valid date format"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(ReadMonthDay(RebuildDate(c.text), [] { return 2023; }), c.read) << c.text;
      EXPECT_EQ(c.failure, nullptr) << c.text << " was read";
    } catch (const EConvertError& e) {
      ASSERT_NE(c.failure, nullptr) << c.text << ": " << e.message();
      EXPECT_EQ(e.message(), c.failure) << c.text;
    }
  }
}

// The readers remember the comparison of a full date text; that is only
// right when reading it never asks the clock.
TEST(DateText, FullTextsNeverAskTheClock) {
  const struct {
    const char* text;
    bool full;
    bool asks_clock;
  } cases[] = {
      {"Jun 05 2024", true, false}, {"Dec 31 9999", true, false}, {"Jun  5 2024", true, false},
      {"Jun 05 24", false, true},   {"Jun 05 ", false, true},     {"Xyz 05 2024", false, true},
      {"jun 05 2024", false, true}, {"Jun 05 024", false, false}, {"Jun 05 20245", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFullDateText(c.text), c.full) << c.text;
    bool asked = false;
    try {
      ReadDate(RebuildDate(c.text), [&] {
        asked = true;
        return 2024;
      });
    } catch (const EConvertError&) {
    }
    EXPECT_EQ(asked, c.asks_clock) << c.text;
  }
}

// A node line whose date is no plain date, and a marker line's, are read as
// date texts against the cutoff: by calendar day, in the clock's year where
// the text has none.
TEST(Cutoff, DateTextsStandAgainstTheCutoffDay) {
  FakePlatform os({2024, 1, 5});
  Cutoff cutoff(os);
  cutoff.Set(4);  // 1 January 2024
  const struct {
    const char* text;
    std::strong_ordering against;
  } cases[] = {
      {"Dec 31 2023", std::strong_ordering::less},  {"Jan 01 2024", std::strong_ordering::equal},
      {"Jan  1 2024", std::strong_ordering::equal}, {"Jan 02 2024", std::strong_ordering::greater},
      {"Dec 19 ", std::strong_ordering::greater},  // 19 December 2024
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutoff.AgainstText(c.text), c.against) << c.text;
    EXPECT_EQ(cutoff.ReachedBy(c.text), c.against >= 0) << c.text;
  }
  // The clock's year is asked each time, not kept from the first.
  os.SetToday({2023, 12, 30});
  EXPECT_EQ(cutoff.AgainstText("Dec 19 "), std::strong_ordering::less);
  EXPECT_THROW(cutoff.AgainstText(""), EConvertError);
  // A marker date that is no date reaches nothing, and ends nothing.
  EXPECT_FALSE(cutoff.ReachedBy(""));
  EXPECT_FALSE(cutoff.ReachedBy("Feb 30 2024"));
}

// Under a year kept, a server line is of the year up to today that has its
// month and day, whatever year it borrowed; from 365 days on, the borrowed
// year holds unless it puts the line after today.
TEST(Cutoff, DatesServerLinesByTheDaysKept) {
  const struct {
    std::int32_t days;
    const char* text;
    CivilDate dated;
    std::strong_ordering ch;
    bool year_moved;
  } cases[] = {
      {30, "Jan 10 2024", {2025, 1, 10}, std::strong_ordering::greater, true},
      {30, "Nov 20 2024", {2024, 11, 20}, std::strong_ordering::less, false},
      {30, "Dec 20 2025", {2024, 12, 20}, std::strong_ordering::greater, true},
      {30, "Jan 10 ", {2025, 1, 10}, std::strong_ordering::greater, false},
      {30, "Dec 20 ", {2024, 12, 20}, std::strong_ordering::greater, true},
      {364, "Jan 10 2024", {2025, 1, 10}, std::strong_ordering::greater, true},
      {365, "Jan 10 2024", {2024, 1, 10}, std::strong_ordering::less, false},
      {365, "Dec 20 2025", {2024, 12, 20}, std::strong_ordering::greater, true},
      {365, "Jan 20 2024", {2024, 1, 20}, std::strong_ordering::greater, false},
  };
  for (const auto& c : cases) {
    FakePlatform os({2025, 1, 15});
    Cutoff cutoff(os);
    cutoff.Set(c.days);
    const Cutoff::ServerDay day = cutoff.DateServerLine(c.text);
    EXPECT_EQ(day.date, c.dated) << c.days << " " << c.text;
    EXPECT_EQ(day.ch, c.ch) << c.days << " " << c.text;
    EXPECT_EQ(day.year_moved, c.year_moved) << c.days << " " << c.text;
  }
}

TEST(MonthDayLine, OnlyAMonthABlankAndADayOfTwoDigits) {
  const struct {
    const char* line;
    std::optional<MonthDay> month_day;
  } cases[] = {
      {"Feb 14 10:00:00 BINKP", MonthDay{2, 14}},
      {"Dec 31", MonthDay{12, 31}},
      {"Jan 01x", MonthDay{1, 1}},
      {"Feb 29 x", MonthDay{2, 29}},
      {"Feb 31 x", MonthDay{2, 31}},  // no day of any year: dated, then refused
      {"Feb 00 x", std::nullopt},
      {"Feb 32 x", std::nullopt},
      {"Feb 40 x", std::nullopt},
      {"Feb  4 x", std::nullopt},
      {"Feb 4 x", std::nullopt},
      {"Feb-14 x", std::nullopt},
      {"feb 14 x", std::nullopt},
      {"Xyz 14 x", std::nullopt},
      {"Feb 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MonthDayLine(c.line), c.month_day) << c.line;
  }
}

// A log's month-day lines in order, the day it was last written, and the
// date each line is given ("-" for no date of the calendar).
TEST(ServerYears, DatesEachLineFromTheLogsEnd) {
  const struct {
    const char* why;
    std::vector<const char*> lines;
    CivilDate last_written;
    std::vector<const char*> dates;
  } cases[] = {
      {"one New Year",
       {"Dec 30", "Dec 31", "Jan 01", "Jan 02"},
       {2025, 1, 3},
       {"Dec 30 2024", "Dec 31 2024", "Jan 01 2025", "Jan 02 2025"}},
      {"two New Years",
       {"Dec 30", "Jan 02", "Dec 31", "Jan 01"},
       {2025, 1, 1},
       {"Dec 30 2023", "Jan 02 2024", "Dec 31 2024", "Jan 01 2025"}},
      {"a clock set back a few days",
       {"Mar 01", "Mar 05", "Mar 04", "Mar 14"},
       {2025, 3, 15},
       {"Mar 01 2025", "Mar 05 2025", "Mar 04 2025", "Mar 14 2025"}},
      {"set back 7 days, no New Year",
       {"Mar 10", "Mar 03"},
       {2025, 3, 15},
       {"Mar 10 2025", "Mar 03 2025"}},
      {"set back 8 days, a New Year",
       {"Mar 11", "Mar 03"},
       {2025, 3, 15},
       {"Mar 11 2024", "Mar 03 2025"}},
      {"a year's silence",
       {"Mar 20", "Apr 02", "Feb 10", "Mar 14"},
       {2025, 3, 15},
       {"Mar 20 2024", "Apr 02 2024", "Feb 10 2025", "Mar 14 2025"}},
      {"last written a year before",
       {"Feb 20", "Feb 29", "Mar 15"},
       {2024, 3, 15},
       {"Feb 20 2024", "Feb 29 2024", "Mar 15 2024"}},
      {"29 February before a later year's line",
       {"Feb 29", "Jan 06"},
       {2025, 1, 10},
       {"Feb 29 2024", "Jan 06 2025"}},
      {"29 February worked out in a year without it",
       {"Feb 29", "Mar 01"},
       {2025, 3, 1},
       {"-", "Mar 01 2025"}},
      {"a last line 7 days ahead is this year's", {"Mar 22"}, {2025, 3, 15}, {"Mar 22 2025"}},
      {"8 days ahead, last year's", {"Mar 23"}, {2025, 3, 15}, {"Mar 23 2024"}},
      {"a week ahead across New Year",
       {"Dec 20", "Jan 04"},
       {2024, 12, 28},
       {"Dec 20 2024", "Jan 04 2025"}},
      {"a week and a day ahead across New Year", {"Jan 05"}, {2024, 12, 28}, {"Jan 05 2024"}},
      {"29 February counts in the week ahead", {"Mar 01"}, {2024, 2, 23}, {"Mar 01 2024"}},
      // Compared as days of a common year, 29 February and 1 March would be
      // one day, and these 8 days would be 7.
      {"8 days ahead across 29 February, last year's", {"Mar 01"}, {2024, 2, 22}, {"Mar 01 2023"}},
      {"set back 8 days across 29 February, a New Year",
       {"Mar 01", "Feb 22"},
       {2025, 3, 15},
       {"Mar 01 2024", "Feb 22 2025"}},
      {"a day the month lacks", {"Apr 31", "May 02"}, {2025, 5, 2}, {"-", "May 02 2025"}},
      {"before the first year", {"Dec 31", "Jan 01"}, {1, 1, 5}, {"-", "Jan 01 0001"}},
      {"at the last day", {"Dec 31"}, {9999, 12, 30}, {"Dec 31 9999"}},
  };
  auto read = [](const char* text) { return *MonthDayLine(text); };
  auto shown = [](CivilDate date) { return IsValidDate(date) ? DateText(date) : "-"; };
  for (const auto& c : cases) {
    ServerYears years;
    for (const char* line : c.lines) years.Count(read(line));
    years.Anchor(c.last_written);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(shown(years.Date(read(c.lines[i]))), c.dates[i]) << c.why << ": " << c.lines[i];
    }
  }
}

TEST(ServerYears, ALineWrittenAfterTheFirstPassIsDatedAsALastLine) {
  ServerYears years;
  years.Anchor({2025, 3, 15});
  EXPECT_EQ(DateText(years.Date({3, 15})), "Mar 15 2025");
  EXPECT_EQ(DateText(years.Date({12, 30})), "Dec 30 2025");  // a clock set wrong
  ServerYears more;
  more.Count({3, 14});
  more.Anchor({2025, 3, 15});
  EXPECT_EQ(DateText(more.Date({3, 14})), "Mar 14 2025");
  EXPECT_EQ(DateText(more.Date({3, 15})), "Mar 15 2025");
  EXPECT_EQ(DateText(more.Date({1, 2})), "Jan 02 2026");  // one more New Year
}

TEST(Cutoff, ALogIsLastWrittenNoLaterThanToday) {
  const struct {
    CivilDate modified, last_written;
  } cases[] = {
      {{2024, 3, 15}, {2024, 3, 15}}, {{2025, 3, 14}, {2025, 3, 14}},
      {{2025, 3, 15}, {2025, 3, 15}}, {{2025, 3, 16}, {2025, 3, 15}},
      {{2026, 1, 1}, {2025, 3, 15}},  {{0, 0, 0}, {2025, 3, 15}},
  };
  for (const auto& c : cases) {
    FakePlatform os({2025, 3, 15});
    Cutoff cutoff(os);
    EXPECT_EQ(cutoff.LastWritten(c.modified), c.last_written) << DateText(c.modified);
  }
}

TEST(Cutoff, IsTodayLessTheDaysToKeep) {
  FakePlatform os({2024, 3, 15});
  Cutoff cutoff(os);
  cutoff.Set(30);
  EXPECT_EQ(DateText(DateOfDay(cutoff.day())), "Feb 14 2024");
}

// A date written as dates are written here is read as a value; any other
// text is left to reading it as a date text, which says what is wrong.
TEST(PlainDate, ReadsOnlyDatesWrittenInFull) {
  const struct {
    const char* line;
    DateField field;
    const char* year;
    std::optional<CivilDate> date;
  } cases[] = {
      {"Feb 14 2024 10:00 login", kNodeDate, "", CivilDate{2024, 2, 14}},
      {"Dec 31 9999", kNodeDate, "", CivilDate{9999, 12, 31}},
      {"Feb 29 2024 x", kNodeDate, "", CivilDate{2024, 2, 29}},
      {"Feb 29 2023 x", kNodeDate, "", std::nullopt},
      {"Feb 30 2024 x", kNodeDate, "", std::nullopt},
      {"Feb 00 2024 x", kNodeDate, "", std::nullopt},
      {"Feb  4 2024 x", kNodeDate, "", std::nullopt},
      {"Feb 14 24 x", kNodeDate, "", std::nullopt},
      {"Feb 14 0000", kNodeDate, "", std::nullopt},
      {"feb 14 2024", kNodeDate, "", std::nullopt},
      {"Feb 14 202", kNodeDate, "", std::nullopt},
      {"", kNodeDate, "", std::nullopt},
      {"Feb-14/2024", kNodeDate, "", CivilDate{2024, 2, 14}},
      {"Feb 14 10:00:00 BINKP", kServerDate, "2024", CivilDate{2024, 2, 14}},
      {"Feb 29 10:00:00 x", kServerDate, "2023", std::nullopt},
      {"Feb 14 10:00:00 x", kServerDate, "24", std::nullopt},
      {"Feb 14 10:00:00 x", kServerDate, "", std::nullopt},
      {"Feb 14", kServerDate, "2024", std::nullopt},
      {"--------------------------------- MUTIL Feb 14 2024 02:00", kMarkerDate, "",
       CivilDate{2024, 2, 14}},
      {"--------------------------------- MUTIL Feb 14", kMarkerDate, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlainDate(c.line, c.field, c.year), c.date) << c.line << " " << c.year;
  }
}

}  // namespace
}  // namespace tarnwick
