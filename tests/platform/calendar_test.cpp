// Day numbers against dates known from outside the algorithm, both ways.
#include <cstdint>

#include <gtest/gtest.h>

#include <skiff/platform/calendar.h>

namespace skiff {
namespace {

TEST(CalendarTest, DayNumbersOfKnownDatesBothWays) {
  struct TCase {
    std::int64_t Year;
    unsigned Month, Day;
    std::int64_t Days;
  };
  const TCase cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},  {1899, 12, 30, -25569},
      {2000, 2, 29, 11016}, {2000, 3, 1, 11017}, {1900, 3, 1, -25508},
      {2038, 1, 19, 24855}, {1, 1, 1, -719162},  {-1, 12, 31, -719529},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
    EXPECT_EQ(DaysFromCivil(c.Year, c.Month, c.Day), c.Days);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(c.Days, y, m, d);
    EXPECT_EQ(y, c.Year);
    EXPECT_EQ(m, c.Month);
    EXPECT_EQ(d, c.Day);
  }
  // A day past the month's end runs on into the next month.
  EXPECT_EQ(DaysFromCivil(2001, 2, 29), DaysFromCivil(2001, 3, 1));
}

} // namespace
} // namespace skiff
